/*
 * Turns nine bar positions into three lookup tables and maps an unprocessed copy of the still
 * image through them into the image buffer. A bar change runs BuildStillLUTs, which refills the
 * global tables, updates the labels and curves and restarts a timer; the fourth tick calls
 * ApplyToStillImage. Presets and stored settings take the same path, because they move bars
 * instead of writing tables. OK stores the bar positions, while Cancel stops the timer and hands
 * over to the filter window.
 */
#include "viewer/still/Unitcolorcorrection.h"

#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Stilllaterforms.h"
#include "viewer/still/Unitfiltertest.h"
#include "viewer/still/Unitrawlut.h"
#include "viewer/still/Unitsuperimage.h"

// Zero until the form's constructor moves the bars and so runs BuildStillLUTs for the first time.
std::array<std::uint16_t, 256> StillLutRed{};
std::array<std::uint16_t, 256> StillLutGreen{};
std::array<std::uint16_t, 256> StillLutBlue{};
// Whoever starts the timer must set this to 0 first: it stands at 4 after an application, and the
// next run would then apply on its first tick.
int ColorCorrectTicks = 0;
TFormColorCorrection* FormColorCorrection = nullptr;

namespace {

// Setting names of the nine bars, in the order of Bars().
constexpr const char* kBarSettings[9] = {"GainRed",   "GainGreen",   "GainBlue",
                                         "RedOffset", "GreenOffset", "BlueOffset",
                                         "GammaRed",  "GammaGreen",  "GammaBlue"};
// Indexed like Series and the tables: 0 red, 1 green, 2 blue.
const QColor kCurveColours[3] = {Qt::red, Qt::green, Qt::blue};

// The preset grids' texts: rows red, green, blue by columns red, green, blue.
constexpr const char* kDefaultCoefficients[3][3] = {{"1,727", "-0,508", "-0,219"},
                                                    {"-0,418", "1,516", "-0,098"},
                                                    {"0,230", "-0,266", "1,4"}};

}  // namespace

// Expects tightly packed 3-byte pixels without row padding; both buffers must hold 3 * pixels
// bytes. Each output byte depends only on the input byte at the same index, so source and target
// may be the same buffer.
void MapStillImage(const BYTE* source, BYTE* target, std::size_t pixels,
                   const std::array<std::uint16_t, 256>& red,
                   const std::array<std::uint16_t, 256>& green,
                   const std::array<std::uint16_t, 256>& blue) {
  BYTE b8[256], g8[256], r8[256];
  // Narrows the tables once, so that the pixel loop needs one byte lookup per channel. The cast
  // keeps the low 8 bits and does not clamp: 255 stays 255, but 256 would become 0.
  for (int i = 0; i < 256; ++i) {
    b8[i] = BYTE(blue[std::size_t(i)]);
    g8[i] = BYTE(green[std::size_t(i)]);
    r8[i] = BYTE(red[std::size_t(i)]);
  }
  for (std::size_t i = 0; i < pixels; ++i) {
    target[3 * i] = b8[source[3 * i]];
    target[3 * i + 1] = g8[source[3 * i + 1]];
    target[3 * i + 2] = r8[source[3 * i + 2]];
  }
}

// Builds the widgets first, connects the signals next and calls FormCreate last. FormCreate moves
// the bars, and the BuildStillLUTs calls this causes write to the labels, the curves and the
// timer, which must exist by then.
TFormColorCorrection::TFormColorCorrection(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("FormColorCorrection");
  setWindowTitle("Gamma and Color Correction");
  setSizeGripEnabled(true);

  auto* group = new QGroupBox(" Color Correction ", this);
  auto* bars = new QGridLayout(group);
  using Handler = void (TFormColorCorrection::*)();
  // target points at the member that will receive the bar, because the widget does not exist yet
  // when the table is filled. The connect loop further down reads the finished bar through the
  // same pointer.
  struct ScrollBarSetup {
    QScrollBar** target;
    const char* name;
    int min, max;
    Handler change;
  };
  // The row order must match Bars() and kBarSettings, which share the index. Positions 0 to 40
  // give gains from 4.1 down to 0.1, and positions 2 to 50 give gammas from 4.9 down to 0.1.
  const ScrollBarSetup scrollBars[9] = {
      {&ScrollBarGainRed, "ScrollBarGainRed", 0, 40,
       &TFormColorCorrection::ScrollBarGainRedChange},
      {&ScrollBarGainGreen, "ScrollBarGainGreen", 0, 40,
       &TFormColorCorrection::ScrollBarGainGreenChange},
      {&ScrollBarGainBlue, "ScrollBarGainBlue", 0, 40,
       &TFormColorCorrection::ScrollBarGainBlueChange},
      {&ScrollBarRedOffset, "ScrollBarRedOffset", -99, 99,
       &TFormColorCorrection::ScrollBarRedOffsetChange},
      {&ScrollBarGreenOffset, "ScrollBarGreenOffset", -99, 99,
       &TFormColorCorrection::ScrollBarGreenOffsetChange},
      {&ScrollBarBlueOffset, "ScrollBarBlueOffset", -99, 99,
       &TFormColorCorrection::ScrollBarBlueOffsetChange},
      {&ScrollBarGammaRed, "ScrollBarGammaRed", 2, 50,
       &TFormColorCorrection::ScrollBarGammaRedChange},
      {&ScrollBarGammaGreen, "ScrollBarGammaGreen", 2, 50,
       &TFormColorCorrection::ScrollBarGammaGreenChange},
      {&ScrollBarGammaBlue, "ScrollBarGammaBlue", 2, 50,
       &TFormColorCorrection::ScrollBarGammaBlueChange},
  };
  const char* headings[3] = {"Gain", "Offset", "Gamma"};
  for (int kind = 0; kind < 3; ++kind)
    bars->addWidget(new QLabel(headings[kind], group), 0, kind * 3, 1, 3, Qt::AlignCenter);
  for (int i = 0; i < 9; ++i) {
    auto* bar = new QScrollBar(Qt::Vertical, group);
    bar->setObjectName(scrollBars[i].name);
    bar->setRange(scrollBars[i].min, scrollBars[i].max);
    bar->setMinimumHeight(160);
    *scrollBars[i].target = bar;
    ValueLabels[std::size_t(i)] = new QLabel(group);
    ValueLabels[std::size_t(i)]->setMinimumWidth(32);
    // Puts three bars under each heading, which spans three columns: bar 7 gives 2 * 3 + 1 = 7,
    // the green bar under Gamma.
    const int column = (i / 3) * 3 + i % 3;
    bars->addWidget(ValueLabels[std::size_t(i)], 1, column, Qt::AlignCenter);
    bars->addWidget(bar, 2, column, Qt::AlignCenter);
  }

  Chart1 = new QChart;
  Chart1->legend()->hide();
  auto* input = new QValueAxis;
  input->setTitleText("Input Intensity");
  input->setRange(0, 255);
  auto* output = new QValueAxis;
  output->setTitleText("Output Intensity");
  output->setRange(0, 255);
  Chart1->addAxis(input, Qt::AlignBottom);
  Chart1->addAxis(output, Qt::AlignLeft);
  for (int c = 0; c < 3; ++c) {
    auto* series = new QLineSeries;
    series->setColor(kCurveColours[c]);
    // Series and axes must both belong to the chart before attachAxis can link them.
    Chart1->addSeries(series);
    series->attachAxis(input);
    series->attachAxis(output);
    Series[std::size_t(c)] = series;
  }
  auto* chartView = new QChartView(Chart1, this);
  chartView->setMinimumSize(260, 180);

  RadioGroupGraph = new QGroupBox(" Graph ", this);
  RadioGroupGraph->setObjectName("RadioGroupGraph");
  RadioGroupGraphItems = new QButtonGroup(RadioGroupGraph);
  auto* graph = new QVBoxLayout(RadioGroupGraph);
  for (int i = 0; i < 2; ++i) {
    auto* b = new QRadioButton(i == 0 ? "Pixel Transformation" : "Image Histogram", RadioGroupGraph);
    // The id is what BuildStillLUTs tests: it leaves the curves alone while id 1 is checked.
    RadioGroupGraphItems->addButton(b, i);
    graph->addWidget(b);
  }
  RadioGroupGraphItems->button(0)->setChecked(true);

  GroupBoxMatrix = new QGroupBox(" Color Correction ", this);
  GroupBoxMatrix->setObjectName("GroupBoxMatrix");
  StringGridCoefficients = new QTableWidget(4, 4, GroupBoxMatrix);
  StringGridCoefficients->setObjectName("StringGridCoefficients");
  StringGridOffsets = new QTableWidget(3, 2, GroupBoxMatrix);
  StringGridOffsets->setObjectName("StringGridOffsets");
  // QTableWidget::item returns null for a cell that was never given an item, so each cell gets an
  // empty one. FormCreate and the presets call setText on the items without a null check.
  for (QTableWidget* grid : {StringGridCoefficients, StringGridOffsets}) {
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setDefaultSectionSize(52);
    for (int r = 0; r < grid->rowCount(); ++r)
      for (int c = 0; c < grid->columnCount(); ++c) grid->setItem(r, c, new QTableWidgetItem);
  }
  auto* matrix = new QGridLayout(GroupBoxMatrix);
  matrix->addWidget(new QLabel("Coefficients (Float)", GroupBoxMatrix), 0, 0);
  matrix->addWidget(StringGridCoefficients, 1, 0);
  matrix->addWidget(new QLabel("Offset (Fix)", GroupBoxMatrix), 0, 1);
  matrix->addWidget(StringGridOffsets, 1, 1);

  // Takes the member by reference in order to fill it; a null hint leaves the button without a
  // tooltip.
  auto button = [this](QPushButton*& b, const char* name, const char* text, const char* hint) {
    b = new QPushButton(text, this);
    b->setObjectName(name);
    if (hint) b->setToolTip(hint);
  };
  button(BitBtnGammaDefault, "BitBtnGammaDefault", "Default", "Default");
  button(BitBtnGamma121, "BitBtnGamma121", "1 : 1", "1 : 1 Transfer");
  button(BitBtnOK, "BitBtnOK", "Ok", nullptr);
  button(BitBtnCancel, "BitBtnCancel", "Cancel", nullptr);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {BitBtnGammaDefault, BitBtnGamma121}) buttons->addWidget(b);
  buttons->addStretch();
  for (QPushButton* b : {BitBtnOK, BitBtnCancel}) buttons->addWidget(b);

  auto* layout = new QGridLayout(this);
  layout->addWidget(chartView, 0, 0);
  layout->addWidget(group, 1, 0);
  layout->addWidget(RadioGroupGraph, 0, 1);
  layout->addWidget(GroupBoxMatrix, 1, 1);
  layout->addLayout(buttons, 2, 0, 1, 2);

  TimerRunColorCorrect = new QTimer(this);
  TimerRunColorCorrect->setObjectName("TimerRunColorCorrect");
  TimerRunColorCorrect->setInterval(50);
  QObject::connect(TimerRunColorCorrect, &QTimer::timeout, [this] { TimerRunColorCorrectTimer(); });
  // Connected only after the ranges are set: setRange(2, 50) moves a new gamma bar from 0 to 2,
  // and that signal would otherwise reach BuildStillLUTs before the chart exists.
  for (const ScrollBarSetup& setup : scrollBars)
    QObject::connect(*setup.target, &QScrollBar::valueChanged, this, setup.change);
  // idClicked reports user clicks only, so the setChecked above causes no rebuild.
  QObject::connect(RadioGroupGraphItems, &QButtonGroup::idClicked, [this] { BuildStillLUTs(); });
  for (QTableWidget* grid : {StringGridCoefficients, StringGridOffsets})
    QObject::connect(grid, &QTableWidget::cellClicked, [this] { BuildStillLUTs(); });
  QObject::connect(BitBtnGammaDefault, &QPushButton::clicked, [this] { BitBtnGammaDefaultClick(); });
  QObject::connect(BitBtnGamma121, &QPushButton::clicked, [this] { BitBtnGamma121Click(); });
  QObject::connect(BitBtnOK, &QPushButton::clicked, [this] { BitBtnOKClick(); });
  QObject::connect(BitBtnCancel, &QPushButton::clicked, [this] { BitBtnCancelClick(); });
  FormCreate();
}

// Clears the global only if it refers to this object, so that destroying another instance leaves
// it valid.
TFormColorCorrection::~TFormColorCorrection() {
  if (FormColorCorrection == this) FormColorCorrection = nullptr;
}

// The index carries the meaning: for channel c, entry c is the gain bar, 3 + c the offset bar and
// 6 + c the gamma bar.
std::array<QScrollBar*, 9> TFormColorCorrection::Bars() const {
  return {ScrollBarGainRed,    ScrollBarGainGreen,   ScrollBarGainBlue,
          ScrollBarRedOffset,  ScrollBarGreenOffset, ScrollBarBlueOffset,
          ScrollBarGammaRed,   ScrollBarGammaGreen,  ScrollBarGammaBlue};
}

void TFormColorCorrection::FormCreate() {
  setWindowTitle(" QvxView Gamma and Color Correction");
  // Gives the live raw tables a start at gamma 2.0, gain 1.0 and offset 0, independent of the
  // bars.
  BuildRawLUTs(2.0, 1.0, 0);
  // Narrows the range before the settings are read, so a stored offset position of 80 ends up at
  // 63.
  for (QScrollBar* bar : {ScrollBarRedOffset, ScrollBarGreenOffset, ScrollBarBlueOffset})
    bar->setRange(-63, 63);
  // Must run before the settings are read, because the positions it sets serve as the defaults for
  // settings that are missing.
  BitBtnGamma121Click();
  const char* columns[4] = {"", "x Red", "x Green", "x Blue"};
  const char* rows[4] = {"", "Red  =", "Green=", "Blue ="};
  // Row 0 and column 0 hold the headings, so the loop starts at 1 and the presets write their
  // values at r + 1, c + 1.
  for (int i = 1; i < 4; ++i) {
    StringGridCoefficients->item(0, i)->setText(columns[i]);
    StringGridCoefficients->item(i, 0)->setText(rows[i]);
  }
  for (int r = 0; r < 3; ++r) StringGridOffsets->item(r, 0)->setText(QString::number(r));
  const auto bars = Bars();
  for (std::size_t i = 0; i < bars.size(); ++i)
    bars[i]->setValue(TFormRegistry::ReadIntegerDef(kBarSettings[i], bars[i]->value()));
  ApplyAccessLevel();
}

// Reads the level once per call, so a later change of level shows only after another call. Hiding
// the graph group does not change its checked button, which BuildStillLUTs goes on using.
void TFormColorCorrection::ApplyAccessLevel() {
  const bool engineering = TFormLockApp::GetAccessLevel() == EngineeringCode;
  RadioGroupGraph->setVisible(engineering);
  GroupBoxMatrix->setVisible(engineering);
}

void TFormColorCorrection::Show() {
  show();
  raise();
}

// The leading :: selects the free function of the same name; without it the method would call
// itself. The same holds for the two forwarders below.
void TFormColorCorrection::BuildRawLUTs(double gamma, double gain, int offset) {
  ::BuildRawLUTs(gamma, gain, offset);
}
void TFormColorCorrection::SetRawRGBFactors(double red, double green, double blue) {
  ::SetRawRGBFactors(red, green, blue);
}
void TFormColorCorrection::GetRawRGBFactors(double* red, double* green, double* blue) {
  ::GetRawRGBFactors(red, green, blue);
}

int TFormColorCorrection::ShowModal() {
  return vcl::ExecModal(this);
}

// Starts the timer without a bar change: the tables stay as they are and are applied on the fourth
// tick.
void TFormColorCorrection::Start() {
  if (FormFilterTest) FormFilterTest->ApplyFilter(17);
  ColorCorrectTicks = 0;
  TimerRunColorCorrect->start();
}

// Reads from the untouched copy each time instead of the last result, so successive corrections
// replace each other and do not add up. Without a copy or a target buffer it does nothing.
void TFormColorCorrection::ApplyToStillImage() {
  if (!FilterLastCopy || !HighResImageBuffer) return;
  // A copy of another size is not this image's.
  if (FilterLastWidth != HighResImageWidth || FilterLastHeight != HighResImageHeight) return;
  // Negative dimensions are raised to 0 first, since they would turn into huge counts when
  // converted to size_t.
  const std::size_t pixels =
      std::size_t(std::max(HighResImageWidth, 0)) * std::size_t(std::max(HighResImageHeight, 0));
  MapStillImage(FilterLastCopy, HighResImageBuffer, pixels, StillLutRed, StillLutGreen,
                StillLutBlue);
  if (FormSuperImage) FormSuperImage->RefreshImage();
}

// Recomputes all three channels from all nine bars, so it does not matter which bar moved.
void TFormColorCorrection::BuildStillLUTs() {
  const auto bars = Bars();
  std::array<std::uint16_t, 256>* tables[3] = {&StillLutRed, &StillLutGreen, &StillLutBlue};
  const bool plot = RadioGroupGraphItems->checkedId() != 1;
  for (int c = 0; c < 3; ++c) {
    // Bars run opposite to their values. Gain position 31 gives (40 - 31 + 1) * 0.1 = 1.0, offset
    // position -20 gives +20, and gamma position 31 gives (50 - 31 + 1) * 0.1 = 2.0.
    const double gain = ColorGainOfPosition(bars[std::size_t(c)]->value());
    const int offset = ColorOffsetOfPosition(bars[std::size_t(3 + c)]->value());
    const double gamma = ColorGammaOfPosition(bars[std::size_t(6 + c)]->value());
    BuildLutTable(tables[c]->data(), gamma, gain, offset);
    if (plot) {
      // Collects the points and swaps them in with one replace, so the chart updates once per
      // curve and not 256 times.
      QList<QPointF> points;
      points.reserve(256);
      for (int i = 0; i < 256; ++i) points.append(QPointF(i, (*tables[c])[std::size_t(i)]));
      Series[std::size_t(c)]->replace(points);
    }
    ValueLabels[std::size_t(c)]->setText(QString::fromStdString(FloatToGeneralText(gain, 15)));
    ValueLabels[std::size_t(3 + c)]->setText(QString::number(offset));
    ValueLabels[std::size_t(6 + c)]->setText(QString::fromStdString(FloatToGeneralText(gamma, 15)));
  }
  // Resets the count and restarts the interval, so dragging a bar keeps putting the mapping off
  // until the bar rests.
  ColorCorrectTicks = 0;
  TimerRunColorCorrect->start();
}

// A preset can trigger up to nine of these rebuilds in a row, but the restarted timer still leads
// to only one mapping of the image.
void TFormColorCorrection::ScrollBarGainRedChange() { BuildStillLUTs(); }
void TFormColorCorrection::ScrollBarGainGreenChange() { BuildStillLUTs(); }
void TFormColorCorrection::ScrollBarGainBlueChange() { BuildStillLUTs(); }
void TFormColorCorrection::ScrollBarRedOffsetChange() { BuildStillLUTs(); }
void TFormColorCorrection::ScrollBarGreenOffsetChange() { BuildStillLUTs(); }
void TFormColorCorrection::ScrollBarBlueOffsetChange() { BuildStillLUTs(); }
void TFormColorCorrection::ScrollBarGammaRedChange() { BuildStillLUTs(); }
void TFormColorCorrection::ScrollBarGammaGreenChange() { BuildStillLUTs(); }
void TFormColorCorrection::ScrollBarGammaBlueChange() { BuildStillLUTs(); }

// The count is compared before it is raised: 0, 1 and 2 pass by and 3 applies. At 50 ms a tick
// that is about 200 ms after the last change.
void TFormColorCorrection::TimerRunColorCorrectTimer() {
  // The fourth tick after the last change applies the tables.
  if (ColorCorrectTicks++ > 2) {
    TimerRunColorCorrect->stop();
    ApplyToStillImage();
  }
}

// Goes through the bars, whose signals rebuild the tables. A bar already in place sends no signal,
// so pressing the button twice does not start a second mapping.
void TFormColorCorrection::BitBtnGammaDefaultClick() {
  for (QScrollBar* bar : {ScrollBarGammaRed, ScrollBarGammaGreen, ScrollBarGammaBlue})
    bar->setValue(ColorGammaDefaultPosition);
  for (QScrollBar* bar : {ScrollBarGainRed, ScrollBarGainGreen, ScrollBarGainBlue})
    bar->setValue(ColorGainOnePosition);
  for (QScrollBar* bar : {ScrollBarRedOffset, ScrollBarGreenOffset, ScrollBarBlueOffset})
    bar->setValue(0);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      StringGridCoefficients->item(r + 1, c + 1)->setText(kDefaultCoefficients[r][c]);
    StringGridOffsets->item(r, 1)->setText("0");
  }
}

// Sets gain 1.0, offset 0 and gamma 1.0 (position 41 gives 10 * 0.1), with the identity matrix in
// the grid. FormCreate also uses it to set the starting state.
void TFormColorCorrection::BitBtnGamma121Click() {
  for (QScrollBar* bar : {ScrollBarGammaRed, ScrollBarGammaGreen, ScrollBarGammaBlue})
    bar->setValue(ColorGammaOnePosition);
  for (QScrollBar* bar : {ScrollBarGainRed, ScrollBarGainGreen, ScrollBarGainBlue})
    bar->setValue(ColorGainOnePosition);
  for (QScrollBar* bar : {ScrollBarRedOffset, ScrollBarGreenOffset, ScrollBarBlueOffset})
    bar->setValue(0);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c)
      StringGridCoefficients->item(r + 1, c + 1)->setText(r == c ? "1,0" : "0,0");
    StringGridOffsets->item(r, 1)->setText("0");
  }
}

// Stores positions, not gains or gammas, so changing a conversion or a range would change what
// stored settings mean. The timer keeps running, so a change made just before OK is still applied.
void TFormColorCorrection::BitBtnOKClick() {
  const auto bars = Bars();
  for (std::size_t i = 0; i < bars.size(); ++i)
    TFormRegistry::WriteInteger(kBarSettings[i], bars[i]->value());
  hide();
  if (isModal()) accept();
}

void TFormColorCorrection::BitBtnCancelClick() {
  // Stopped first, so that a pending mapping cannot overwrite the image after the filter call.
  TimerRunColorCorrect->stop();
  if (FormFilterTest) FormFilterTest->ApplyFilter(29);
  hide();
  if (isModal()) reject();
}
