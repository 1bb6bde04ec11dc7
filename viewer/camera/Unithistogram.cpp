/*
 * Draws a live chart of the image's colour histogram or of a brightness profile through it. Frames
 * enter through FrameOffered, which drops them while the window is hidden, switched off or too
 * soon after the last one; Update then computes the curves for HistogramMode, copies them into the
 * chart's three series and requests a repaint. The buttons only change the mode, so new curves
 * appear with the next frame. Showing the window selects the image histogram and closing it
 * selects off, while the main window's methods at the end keep menu item, tool button and window
 * in step.
 */
#include "viewer/camera/Unithistogram.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/vcl/Screen.h"
#include "viewer/frame/Unitmain.h"

TFormHistogram* FormHistogram = nullptr;

namespace {

QColor ColourOf(int colour) {
  // The lowest byte is red and the third is blue, so 0x0000FF is pure red and 0xFF0000 pure blue.
  return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

}  // namespace

// ---- Chart ---------------------------------------------------------------------------------

THistogramChart::THistogramChart(QWidget* parent) : QWidget(parent) {
  setObjectName("ChartHistogram");
  setMinimumSize(120, 80);
  // paintEvent draws no background of its own; the fill with the palette's white also removes the
  // previous curves.
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
}

void THistogramChart::ClearSeries() {
  // Colours stay; an empty series is skipped when painting.
  for (int i = 0; i < 3; ++i) SeriesAt(i).values.clear();
}

double THistogramChart::AxisMaximum() const {
  if (!AutomaticMaximum) return Maximum;
  // Starting at 1 keeps the automatic maximum positive when the series are empty or all zero, so
  // the scaling never divides by 0.
  double m = 1;
  for (int i = 0; i < 3; ++i)
    for (double v : SeriesAt(i).values) m = std::max(m, v);
  return m;
}

void THistogramChart::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  // The margins leave room for the rotated title on the left and the point numbers below.
  const QRect area = rect().adjusted(22, 6, -6, -18);
  if (area.width() < 2 || area.height() < 2) return;
  painter.setPen(Qt::gray);
  painter.drawRect(area);
  // Left axis title, no labels.
  painter.save();
  // After the turn by -90 degrees the text runs upwards, so moving back by half its width centres
  // it on the axis.
  painter.translate(4, area.center().y());
  painter.rotate(-90);
  painter.setPen(Qt::black);
  const QString title = "Frequency";
  painter.drawText(-painter.fontMetrics().horizontalAdvance(title) / 2,
                   painter.fontMetrics().ascent(), title);
  // Without this, everything below would be drawn in the rotated coordinates.
  painter.restore();

  std::size_t points = 0;
  // The longest series sets the horizontal scale. A 256-bin histogram is labelled 0 and 255.
  for (int i = 0; i < 3; ++i) points = std::max(points, SeriesAt(i).values.size());
  if (points == 0) return;
  // Bottom axis: the point numbers at the ends.
  painter.setPen(Qt::black);
  painter.drawText(area.left(), height() - 4, "0");
  const QString last = QString::number(points - 1);
  painter.drawText(area.right() - painter.fontMetrics().horizontalAdvance(last), height() - 4,
                   last);

  const double maximum = AxisMaximum();
  // The logarithm of 1 is 0, so the floor just above 1 keeps this divisor positive.
  const double logTop = std::log10(std::max(maximum, 1.0 + 1e-9));
  auto yOf = [&](double v) {
    double f;
    // In the logarithmic view, values of 0 and 1 both sit on the bottom line. With a maximum of
    // 1000, a value of 10 reaches a third of the height.
    if (Logarithmic)
      f = v <= 1 ? 0.0 : std::log10(v) / logTop;
    else
      f = maximum > 0 ? v / maximum : 0.0;
    // A fixed maximum can be smaller than a value; such points are held at the top edge instead of
    // leaving the frame.
    f = std::clamp(f, 0.0, 1.0);
    return area.bottom() - f * area.height();
  };
  // Zero for a single point, which avoids dividing by 0.
  const double dx = points > 1 ? double(area.width()) / double(points - 1) : 0.0;
  // Smoothing costs drawing time, so series of 1024 points or more go without it.
  painter.setRenderHint(QPainter::Antialiasing, points < 1024);
  for (int i = 0; i < 3; ++i) {
    const TLineSeries& s = SeriesAt(i);
    if (s.values.empty()) continue;
    QPainterPath path;
    path.moveTo(area.left(), yOf(s.values[0]));
    for (std::size_t k = 1; k < s.values.size(); ++k)
      path.lineTo(area.left() + dx * double(k), yOf(s.values[k]));
    painter.setPen(QPen(ColourOf(s.colour), 1));
    painter.drawPath(path);
  }
}

// ---- Window --------------------------------------------------------------------------------

TFormHistogram::TFormHistogram(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("FormHistogram");
  setWindowTitle("Profile & Histogram");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  ChartHistogram = new THistogramChart(this);
  layout->addWidget(ChartHistogram, 1);

  auto* row = new QHBoxLayout;
  auto button = [&](QPushButton*& b, const char* name, QStyle::StandardPixmap icon,
                    const char* hint) {
    b = new QPushButton(style()->standardIcon(icon), "", this);
    b->setObjectName(name);
    b->setToolTip(hint);
    row->addWidget(b);
  };
  button(BitBtnOff, "BitBtnOff", QStyle::SP_DialogCancelButton, "Off");
  button(BitBtnHor, "BitBtnHor", QStyle::SP_ArrowRight, "Horisontal Profile");
  button(BitBtnVer, "BitBtnVer", QStyle::SP_ArrowDown, "Vertical Profile");
  button(BitBtnImg, "BitBtnImg", QStyle::SP_FileDialogInfoView, "Image Histogram");
  auto check = [&](QCheckBox*& c, const char* name, const char* caption) {
    c = new QCheckBox(caption, this);
    c->setObjectName(name);
    row->addWidget(c);
  };
  check(CheckBoxR, "CheckBoxR", "R");
  check(CheckBoxG, "CheckBoxG", "G");
  check(CheckBoxB, "CheckBoxB", "B");
  // The channel boxes start ticked but locked; SetMode unlocks them once a mode is active on a
  // colour camera.
  for (QCheckBox* c : {CheckBoxR, CheckBoxG, CheckBoxB}) {
    c->setChecked(true);
    c->setEnabled(false);
  }
  layout->addLayout(row);
  CheckBoxLogarithmic = new QCheckBox("Logarithmic view", this);
  CheckBoxLogarithmic->setObjectName("CheckBoxLogarithmic");
  layout->addWidget(CheckBoxLogarithmic);

  // The cancel button: Escape switches the drawing off.
  BitBtnOff->setShortcut(Qt::Key_Escape);
  QObject::connect(BitBtnOff, &QPushButton::clicked, [this] { BitBtnOffClick(); });
  QObject::connect(BitBtnHor, &QPushButton::clicked, [this] { BitBtnHorClick(); });
  QObject::connect(BitBtnVer, &QPushButton::clicked, [this] { BitBtnVerClick(); });
  QObject::connect(BitBtnImg, &QPushButton::clicked, [this] { BitBtnImgClick(); });
  QObject::connect(CheckBoxLogarithmic, &QCheckBox::clicked,
                   [this] { CheckBoxLogarithmicClick(); });
  QObject::connect(CheckBoxR, &QCheckBox::clicked, [this] { CheckBoxRClick(); });
  QObject::connect(CheckBoxG, &QCheckBox::clicked, [this] { CheckBoxGClick(); });
  QObject::connect(CheckBoxB, &QCheckBox::clicked, [this] { CheckBoxBClick(); });
  FormCreate();
}

void TFormHistogram::FormCreate() {
  // A starting scale only: Update and the logarithmic box both replace it.
  ChartHistogram->Maximum = 715;
  ChartHistogram->AutomaticMaximum = false;
  resize(301, 262);
  // Uses the window's own size, so it has to follow resize. At 301 by 262 the window's centre is
  // (150, 130), which is placed on the main window's centre.
  if (FormMain) move(FormMain->frameGeometry().center() - rect().center());
  vcl::KeepOnScreen(this);
}

void TFormHistogram::SetMode(BYTE mode, const char* caption) {
  // 0 is off, 1 the image histogram, 2 the vertical and 3 the horizontal profile. Switching off
  // leaves the last curves on the chart, since Update returns before clearing them.
  HistogramMode = mode;
  setWindowTitle(caption);
  // A mono camera gets one grey curve whatever the boxes say, so they stay locked.
  for (QCheckBox* c : {CheckBoxR, CheckBoxG, CheckBoxB}) c->setEnabled(mode != 0 && !MonoCamera);
}

void TFormHistogram::BitBtnImgClick() {
  SetMode(1, "Image Histogram");
}
void TFormHistogram::BitBtnVerClick() {
  SetMode(2, "Vertical Profile");
}
void TFormHistogram::BitBtnHorClick() {
  SetMode(3, "Horisontal Profile");
}
void TFormHistogram::BitBtnOffClick() {
  SetMode(0, "[Disabled]");
}

void TFormHistogram::CheckBoxLogarithmicClick() {
  const bool on = CheckBoxLogarithmic->isChecked();
  ChartHistogram->Logarithmic = on;
  // Linear profiles hold byte values, so a fixed top of 256 fits them and keeps the scale steady.
  // Histogram counts and logarithmic views scale to their data. Update applies the same rule per
  // frame; doing it here changes the curves already shown at once.
  if (!on && HistogramMode != 1) {
    ChartHistogram->AutomaticMaximum = false;
    ChartHistogram->Maximum = 256;
  } else {
    ChartHistogram->AutomaticMaximum = true;
  }
  ChartHistogram->update();
}

void TFormHistogram::AddSeries(int index, bool on, int colour, const std::uint32_t* counts) {
  if (!on) return;
  THistogramChart::TLineSeries& s = ChartHistogram->SeriesAt(index);
  s.colour = colour;
  // The caller must supply 256 counts. They are copied, so the chart does not depend on the buffer
  // that the next frame refills.
  s.values.assign(counts, counts + 256);
}

void TFormHistogram::AddProfile(const ColourProfile& profile) {
  const bool mono = MonoCamera;
  const std::vector<BYTE>* lines[3] = {&profile.red, &profile.green, &profile.blue};
  const QCheckBox* switches[3] = {CheckBoxR, CheckBoxG, CheckBoxB};
  const int colours[3] = {HistogramRed, HistogramGreen, HistogramBlue};
  for (int i = 0; i < 3; ++i) {
    const bool grey = mono && i == 2;
    // For a mono camera only index 2 gets through, drawn in grey from the blue line; for a colour
    // camera each ticked channel does.
    if (!grey && (mono || !switches[i]->isChecked())) continue;
    THistogramChart::TLineSeries& s = ChartHistogram->SeriesAt(i);
    s.colour = grey ? HistogramGrey : colours[i];
    s.values.assign(lines[i]->begin(), lines[i]->end());
  }
}

void TFormHistogram::Update(const BYTE* bgr, unsigned width, unsigned height) {
  if (HistogramMode == 0) return;
  const bool mono = MonoCamera;
  // Cleared first because AddSeries and AddProfile skip channels that are off, whose old curves
  // would otherwise remain.
  ChartHistogram->ClearSeries();
  if (HistogramMode == 1) {
    ChartHistogram->AutomaticMaximum = true;
    SampleHistogram(bgr, width, height, bins_);
    AddSeries(0, !mono && CheckBoxR->isChecked(), HistogramRed, bins_.red.data());
    AddSeries(1, !mono && CheckBoxG->isChecked(), HistogramGreen, bins_.green.data());
    AddSeries(2, !mono && CheckBoxB->isChecked(), HistogramBlue, bins_.blue.data());
    // The three calls above add nothing for a mono camera; the blue bins stand for its single
    // channel.
    if (mono) AddSeries(2, true, HistogramGrey, bins_.blue.data());
  } else {
    // Set again for each frame, since an earlier histogram leaves the automatic maximum on.
    if (CheckBoxLogarithmic->isChecked()) {
      ChartHistogram->AutomaticMaximum = true;
    } else {
      ChartHistogram->AutomaticMaximum = false;
      ChartHistogram->Maximum = 256;
    }
    if (HistogramMode == 2)
      VerticalProfile(bgr, width, height, profile_);
    else
      HorizontalProfile(bgr, width, height, profile_);
    AddProfile(profile_);
  }
  ChartHistogram->update();
}

void TFormHistogram::FrameOffered(const BYTE* bgr, unsigned width, unsigned height) {
  if (HistogramMode == 0 || !isVisible()) return;
  // The timer is invalid until its first start, so the first frame passes at once. Later frames
  // are dropped, not queued, until FrameIntervalMs has gone by.
  if (lastFrame_.isValid() && lastFrame_.elapsed() < FrameIntervalMs) return;
  lastFrame_.start();
  Update(bgr, width, height);
}

void TFormHistogram::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each showing by the program starts in image histogram mode; restoring a minimised window keeps
  // the current mode.
  if (!event->spontaneous()) BitBtnImg->click();
}

void TFormHistogram::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  BitBtnOff->click();
  // Takes the marks off the menu item and tool button when the window is closed by its own frame.
  // ShowHistogram clicks Off again, which just sets mode 0 a second time.
  if (FormMain) FormMain->ShowHistogram(false);
}

// ---- The main window's switch of the window ------------------------------------------------

void TFormMain::Histogram1Click() {
  ShowHistogram(!Histogram1->isChecked());
}

void TFormMain::ToolButtonHistogramClick() {
  // Goes through the menu action, so button and menu share one path.
  Histogram1->trigger();
}

void TFormMain::ShowHistogram(bool show) {
  Histogram1->setChecked(show);
  // Copies the action's resulting state, so the button cannot differ from the menu item.
  ToolButtonHistogram->setChecked(Histogram1->isChecked());
  // Both marks are already set at this point, even when there is no window to show.
  if (!FormHistogram) return;
  ShowToolWindow(FormHistogram, show);
  if (!show) FormHistogram->BitBtnOff->click();
}
