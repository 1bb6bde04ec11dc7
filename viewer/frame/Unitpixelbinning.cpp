/*
 * Builds a tool window in its constructor: a chart of three straight curves above a grid of nine
 * scroll bars. A local chart view subclass passes each mouse press to the form through a callback,
 * and the form turns the position into its caption. The form ends up owning the widgets through
 * Qt's parent links, so there is no cleanup code.
 */
#include "viewer/frame/Unitpixelbinning.h"

#include <QChart>
#include <QChartView>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QScrollBar>
#include <QValueAxis>
#include <functional>

#include "platform/vcl/Dialogs.h"

TFormPixelBinning* FormPixelBinning = nullptr;

namespace {

// The chart view hands its clicks to the form.
class TClickChartView : public QChartView {
 public:
  using QChartView::QChartView;
  // Stays empty until the form sets it, which is why the press handler tests it before the call.
  std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, int, int)> OnClick;

 protected:
  // The callback runs first, then the base class gets the same event, so the chart's own mouse
  // handling stays in force.
  void mousePressEvent(QMouseEvent* event) override {
    const QPoint p = event->position().toPoint();
    if (OnClick) OnClick(event->button(), event->modifiers(), p.x(), p.y());
    QChartView::mousePressEvent(event);
  }
};

}  // namespace

TFormPixelBinning::TFormPixelBinning(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("FormPixelBinning");
  // Only the tail of the caption: FormCreate puts the viewer's name in front of it, so this must
  // be set before that call.
  setWindowTitle(" - Pixel Binning");
  resize(560, 440);

  auto* chart = new QChart;
  chart->legend()->hide();
  auto* inputAxis = new QValueAxis;
  inputAxis->setTitleText("Input Intensity");
  inputAxis->setRange(0, 255);
  auto* outputAxis = new QValueAxis;
  outputAxis->setTitleText("Output Intensity");
  outputAxis->setRange(0, 255);
  chart->addAxis(inputAxis, Qt::AlignBottom);
  chart->addAxis(outputAxis, Qt::AlignLeft);
  // The curves of the scroll bars' starting positions: gain and offset 0, gamma 1.
  for (const QColor& colour : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
    auto* series = new QLineSeries;
    series->setColor(colour);
    series->append(0, 0);
    series->append(255, 255);
    // The series must belong to the chart before attachAxis, and the axes were added above for the
    // same reason. The chart takes ownership of the series.
    chart->addSeries(series);
    series->attachAxis(inputAxis);
    series->attachAxis(outputAxis);
  }
  auto* view = new TClickChartView(chart, this);
  view->setObjectName("Chart1");
  view->setRenderHint(QPainter::Antialiasing);
  view->OnClick = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
    Chart1ClickBackground(b, m, x, y);
  };
  Chart1 = view;

  // target is a reference to the member pointer, so one call both creates the bar and stores it.
  // The range is set before the position because setValue clamps to the range in force.
  auto bar = [this](QScrollBar*& target, const char* name, int min, int max, int position) {
    target = new QScrollBar(Qt::Horizontal, this);
    target->setObjectName(name);
    target->setRange(min, max);
    target->setValue(position);
    target->setMinimumWidth(90);
  };
  bar(ScrollBarGainRed, "ScrollBarGainRed", 0, 40, 0);
  bar(ScrollBarGainGreen, "ScrollBarGainGreen", 0, 40, 0);
  bar(ScrollBarGainBlue, "ScrollBarGainBlue", 0, 40, 0);
  bar(ScrollBarRedOffset, "ScrollBarRedOffset", -99, 99, 0);
  bar(ScrollBarGreenOffset, "ScrollBarGreenOffset", -99, 99, 0);
  bar(ScrollBarBlueOffset, "ScrollBarBlueOffset", -99, 99, 0);
  // Scroll bars hold whole numbers, so the start position 10 stands for the gamma 1 of the drawn
  // curves.
  bar(ScrollBarGammaRed, "ScrollBarGammaRed", 2, 50, 10);
  bar(ScrollBarGammaGreen, "ScrollBarGammaGreen", 2, 50, 10);
  bar(ScrollBarGammaBlue, "ScrollBarGammaBlue", 2, 50, 10);

  auto* group = new QGroupBox(" Color Correction ", this);
  auto* grid = new QGridLayout(group);
  grid->addWidget(Chart1, 0, 0, 1, 4);
  const char* letters[] = {"R", "G", "B"};
  for (int c = 0; c < 3; ++c)
    grid->addWidget(new QLabel(letters[c], group), 1, c + 1, Qt::AlignCenter);
  // The table copies the member pointers, so it has to come after the bars are created.
  const struct {
    const char* caption;
    QScrollBar* bars[3];
  } rows[] = {{"Gain", {ScrollBarGainRed, ScrollBarGainGreen, ScrollBarGainBlue}},
              {"Offset", {ScrollBarRedOffset, ScrollBarGreenOffset, ScrollBarBlueOffset}},
              {"Gamma", {ScrollBarGammaRed, ScrollBarGammaGreen, ScrollBarGammaBlue}}};
  int row = 2;
  for (const auto& r : rows) {
    grid->addWidget(new QLabel(r.caption, group), row, 0);
    for (int c = 0; c < 3; ++c) grid->addWidget(r.bars[c], row, c + 1);
    ++row;
  }
  // Only the chart's row stretches; extra window height goes to the chart and not to the bars.
  grid->setRowStretch(0, 1);
  auto* layout = new QGridLayout(this);
  layout->addWidget(group);
  FormCreate();
}

void TFormPixelBinning::FormCreate() {
  setWindowTitle(QString(vcl::kViewerCaption) + windowTitle());
}

// Replaces the whole caption, viewer name included: a press at (12, 34) leaves "12:34".
void TFormPixelBinning::Chart1ClickBackground(Qt::MouseButton /*button*/,
                                              Qt::KeyboardModifiers /*shift*/, int x, int y) {
  setWindowTitle(QString("%1:%2").arg(x).arg(y));
}
