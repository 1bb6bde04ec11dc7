/*
 * Interactive contrast and brightness for a 24-bit still image, worked out from histograms and
 * applied through one 256-entry table per channel. BuildInputHistogram measures FilterLastCopy and
 * leaves centroids and scaled histograms in the globals; ApplyContrast turns these and the two
 * scroll bars into tables, plots and new pixels in HighResImageBuffer, so the first has to run
 * before the second gives meaningful results. Controls don't apply anything directly: they call
 * ScheduleUpdate, which restarts a 50 ms timer whose first tick applies the contrast and whose
 * last tick refreshes the still window. Since pixels are mapped from the copy and not from the
 * displayed buffer, repeated adjustments don't accumulate.
 */
#include "viewer/still/Unitbrightnessandcontrast.h"

#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/still/Stilllaterforms.h"
#include "viewer/still/Unitfiltertest.h"
#include "viewer/still/Unitsuperimage.h"

// After BuildInputHistogram these hold heights scaled to 0..256, not pixel counts, so nothing that
// needs real counts can be computed from them later.
Histogram256 InputHistogramRed{};
Histogram256 InputHistogramGreen{};
Histogram256 InputHistogramBlue{};
// Intensity 0..255 around which each channel's window is placed; taken from the raw counts and
// kept here because scaling then overwrites those counts.
int CentroidRed = 0;
int CentroidGreen = 0;
int CentroidBlue = 0;
Histogram256 OutputHistogramRed{};
Histogram256 OutputHistogramGreen{};
Histogram256 OutputHistogramBlue{};
// Indexed by the unprocessed byte of the channel, giving the byte to display. ApplyContrast
// rewrites all three on each run.
std::array<BYTE, 256> ContrastLutRed{};
std::array<BYTE, 256> ContrastLutGreen{};
std::array<BYTE, 256> ContrastLutBlue{};
// Ticks since the last ScheduleUpdate, 0 to 12. Zero means the contrast hasn't been applied yet
// for the latest change.
int ArrowMoveCount = 0;
TFormBrightnessAndContrast* FormBrightnessAndContrast = nullptr;

namespace {

constexpr int kBorder = 8;
constexpr int kArrowLeft = 8;
const QColor kChannelColours[3] = {Qt::red, Qt::green, Qt::blue};

// A chart that reports its mouse presses, telling a double click apart.
class TChartView : public QChartView {
 public:
  // The callback stands in for a signal, so the class needs no meta-object. It gets false for a
  // plain press and true for a double click.
  TChartView(QChart* chart, QWidget* parent, std::function<void(bool)> onMouseDown)
      : QChartView(chart, parent), onMouseDown_(std::move(onMouseDown)) {
    setToolTip("Double Click Chart to Update");
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (onMouseDown_) onMouseDown_(false);
    QChartView::mousePressEvent(event);
  }
  // Qt delivers the second press of a double click here instead of to mousePressEvent, so one
  // double click gives the callback false first and then true.
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (onMouseDown_) onMouseDown_(true);
    QChartView::mouseDoubleClickEvent(event);
  }

 private:
  std::function<void(bool)> onMouseDown_;
};

// Fills `series` in red, green, blue order, the order Plot relies on. The chart owns the axes and
// series added to it, so the stored pointers are valid only as long as the chart.
QChart* MakeChart(const char* title, std::array<QLineSeries*, 3>& series) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->legend()->hide();
  auto* input = new QValueAxis;
  input->setTitleText("Input Intensity");
  input->setRange(0, 255);
  auto* output = new QValueAxis;
  output->setTitleText("Output Intensity");
  output->setRange(0, 255);
  chart->addAxis(input, Qt::AlignBottom);
  chart->addAxis(output, Qt::AlignLeft);
  for (int c = 0; c < 3; ++c) {
    auto* s = new QLineSeries;
    s->setColor(kChannelColours[c]);
    // The series has to belong to the chart before it can be attached to the chart's axes.
    chart->addSeries(s);
    s->attachAxis(input);
    s->attachAxis(output);
    series[std::size_t(c)] = s;
  }
  return chart;
}

}  // namespace

// ---- Pure helpers ----------------------------------------------------------------------------

int ContrastWindowWidth(int position) {
  // Position 0 gives 256 (the full range), 50 gives 128, and 100 would give 0 but is raised to 1,
  // because the width is later a divisor.
  return std::max(1, ((100 - position) * 256) / 100);
}

// Position -100 gives 0 (black), 0 gives 100 (unchanged) and 100 gives 200 (doubled).
int BrightnessPercent(int position) {
  return (100 + position) * 100 / 100;
}

// The histograms are cleared before the arguments are checked, so a null image or an empty size
// leaves them all zero and returns 0, which HistogramCentroid handles.
std::uint64_t CountHistograms(const BYTE* image, int width, int height, Histogram256& red,
                              Histogram256& green, Histogram256& blue) {
  red.fill(0);
  green.fill(0);
  blue.fill(0);
  if (!image || width <= 0 || height <= 0) return 0;
  // Images without an inner region are counted whole.
  const int border = width > 2 * kBorder && height > 2 * kBorder ? kBorder : 0;
  // A 640 x 480 image counts 624 x 464 = 289536 pixels.
  std::uint64_t pixels = 0;
  for (int y = border; y < height - border; ++y) {
    // Rows are taken as packed, 3 bytes per pixel with no padding at the end. The offset is
    // computed in size_t so that large images don't overflow int.
    const BYTE* p = image + (std::size_t(y) * std::size_t(width) + std::size_t(border)) * 3;
    for (int x = border; x < width - border; ++x, p += 3) {
      ++blue[p[0]];
      ++green[p[1]];
      ++red[p[2]];
    }
    pixels += std::uint64_t(width - 2 * border);
  }
  return pixels;
}

// `out` must not overlap `in`: the mean at j still needs the original values of bins before j, so
// callers smooth from a separate copy.
void SmoothHistogram(std::uint32_t* out, const std::uint32_t* in, int count, int taps) {
  if ((taps != 7 && taps != 5) || count < taps) {
    std::copy(in, in + std::max(count, 0), out);
    return;
  }
  const int half = taps / 2;
  for (int j = 0; j < half; ++j) out[j] = in[j];
  // With 256 bins and 7 taps this covers bins 3 to 252; bins 0..2 and 253..255 lack a full
  // neighbourhood and are copied.
  for (int j = half; j <= count - half - 1; ++j) {
    std::uint64_t sum = 0;
    for (int k = -half; k <= half; ++k) sum += in[j + k];
    out[j] = std::uint32_t(sum / std::uint64_t(taps));
  }
  for (int j = count - half; j < count; ++j) out[j] = in[j];
}

int HistogramCentroid(const Histogram256& histogram, std::uint64_t pixels) {
  if (pixels == 0) return 128;
  std::uint64_t sum = 0;
  for (int m = 0; m < 256; ++m) sum += std::uint64_t(m) * histogram[std::size_t(m)];
  return int(sum / pixels);
}

void ContrastWindow(int centre, int width, int* lo, int* hi) {
  const int half = width / 2;
  int l = centre - half;
  int h = centre + half;
  if (l < 0) {
    h += -l;
    l = 0;
  }
  if (h > 255) {
    l -= h - 255;
    h = 255;
  }
  *hi = std::min(h, 255);
  *lo = std::max(l, 0);
}

// Stretches the window starting at lo over the output range, then applies the brightness. With lo
// 64, width 128, k 256 and brightness 100, entry 96 becomes 32 x 256 / 128 = 64, entries up to 64
// become 0, and entry 192 reaches 256 and is clamped to 255. At brightness 150 entry 96 becomes
// 96.
void BuildContrastTable(BYTE* table, int lo, int width, int k, int brightness) {
  width = std::max(width, 1);
  for (int e = 0; e < 256; ++e) {
    long long t = (static_cast<long long>(e - lo) * k) / width;
    t = static_cast<long long>(brightness) * t / 100;
    // The clamp comes last: entries below the window are negative and those above it exceed 255,
    // and either would wrap around in a byte.
    table[e] = BYTE(std::clamp<long long>(t, 0, 255));
  }
}

// With maxima 1000, 500 and 250, `same` gives peaks of 256, 128 and 64, which keeps the channels
// comparable; without it each peak becomes 256.
void ScaleHistograms(Histogram256& red, Histogram256& green, Histogram256& blue, bool same) {
  auto maximum = [](const Histogram256& h) { return *std::max_element(h.begin(), h.end()); };
  std::uint64_t m[3] = {maximum(red), maximum(green), maximum(blue)};
  if (same) m[0] = m[1] = m[2] = std::max({m[0], m[1], m[2]});
  Histogram256* hs[3] = {&red, &green, &blue};
  for (int c = 0; c < 3; ++c) {
    const std::uint64_t d = m[c] ? m[c] : 1;
    for (auto& v : *hs[c]) v = std::uint32_t(std::uint64_t(v) * 256 / d);
  }
}

// ---- The window ------------------------------------------------------------------------------

TFormBrightnessAndContrast::TFormBrightnessAndContrast(QWidget* parent)
    : QDialog(parent, Qt::Tool) {
  setObjectName("FormBrightnessAndContrast");
  setWindowTitle("Quenfor -Still Image Brightness & Contrast");
  setSizeGripEnabled(true);

  // Group box and scroll bar get Qt parents, so the dialog deletes them. The range is set here,
  // before the signals are connected.
  auto bar = [this](QGroupBox*& group, QScrollBar*& target, const char* groupName,
                    const char* title, const char* name, int min, int max) {
    group = new QGroupBox(title, this);
    group->setObjectName(groupName);
    target = new QScrollBar(Qt::Horizontal, group);
    target->setObjectName(name);
    target->setRange(min, max);
    (new QVBoxLayout(group))->addWidget(target);
  };
  bar(GroupBoxContrast, ScrollBarContrast, "GroupBoxContrast", " Contrast : ", "ScrollBarContrast",
      0, 100);
  bar(GroupBoxBrightness, ScrollBarBrightness, "GroupBoxBrightness", " Brightness : ",
      "ScrollBarBrightness", -100, 100);

  auto check = [this](QCheckBox*& c, const char* name, const char* text, bool on) {
    c = new QCheckBox(text, this);
    c->setObjectName(name);
    c->setChecked(on);
  };
  check(CheckBoxRed, "CheckBoxRed", "R", true);
  check(CheckBoxGrn, "CheckBoxGrn", "G", true);
  check(CheckBoxBlu, "CheckBoxBlu", "B", true);
  check(CheckBoxRGBNormalize, "CheckBoxRGBNormalize", "Same", true);
  check(CheckBoxKeepRGBBalance, "CheckBoxKeepRGBBalance", "Keep RGB Balance", true);
  check(CheckBoxSmoothInputHistogram, "CheckBoxSmoothInputHistogram", "Smooth", false);
  check(CheckBoxMedianFilteredHistogram, "CheckBoxMedianFilteredHistogram", "Smooth", false);
  check(CheckBoxUnderSaturate, "CheckBoxUnderSaturate", "Ignore Under", true);
  check(CheckBoxOverSaturate, "CheckBoxOverSaturate", "Ignore Over", true);
  UpDownIgnoreSaturated = new QSpinBox(this);
  UpDownIgnoreSaturated->setObjectName("UpDownIgnoreSaturated");
  UpDownIgnoreSaturated->setRange(1, 32);
  UpDownIgnoreSaturated->setValue(8);
  LabelIgnoreSaturated = new QLabel("8", this);
  LabelIgnoreSaturated->setObjectName("LabelIgnoreSaturated");
  auto* saturation = new QGroupBox(" Saturation ", this);
  auto* saturationLayout = new QGridLayout(saturation);
  saturationLayout->addWidget(CheckBoxUnderSaturate, 0, 0);
  saturationLayout->addWidget(CheckBoxOverSaturate, 1, 0);
  saturationLayout->addWidget(UpDownIgnoreSaturated, 0, 1);
  saturationLayout->addWidget(LabelIgnoreSaturated, 1, 1);

  // Button ids follow the caption order from 0, and the first is selected. Code that tests
  // checkedId() == 1 depends on this order.
  auto radio = [this](QGroupBox*& group, QButtonGroup*& items, const char* name, const char* title,
                      std::initializer_list<const char*> captions) {
    group = new QGroupBox(title, this);
    group->setObjectName(name);
    items = new QButtonGroup(group);
    auto* layout = new QVBoxLayout(group);
    int id = 0;
    for (const char* caption : captions) {
      auto* b = new QRadioButton(caption, group);
      items->addButton(b, id++);
      layout->addWidget(b);
    }
    items->button(0)->setChecked(true);
  };
  radio(RadioGroupOutputView, RadioGroupOutputViewItems, "RadioGroupOutputView", " View ",
        {"Histogram", "Transfer function"});
  QButtonGroup* centerItems = nullptr;
  radio(RadioGroupContrastCenter, centerItems, "RadioGroupContrastCenter", " Center ",
        {"Automatic Centroid", "User Defined"});
  // The choice is disabled because ApplyContrast takes its window centres from the centroids
  // alone; the button group is therefore not kept in a member.
  RadioGroupContrastCenter->setEnabled(false);

  Chart1 = MakeChart("Input Image Histogram", InputSeries);
  Chart2 = MakeChart("Output Image Histogram", OutputSeries);
  auto* view1 = new TChartView(Chart1, this, [this](bool twice) { Chart1MouseDown(twice); });
  auto* view2 = new TChartView(Chart2, this, [this](bool twice) { Chart2MouseDown(twice); });
  view1->setMinimumSize(260, 180);
  view2->setMinimumSize(260, 180);

  LabelCentroid = new QLabel(this);
  LabelCentroid->setObjectName("LabelCentroid");
  LabelContrastWidth = new QLabel(this);
  LabelContrastWidth->setObjectName("LabelContrastWidth");
  LabelRGBMinMax = new QLabel(this);
  LabelRGBMinMax->setObjectName("LabelRGBMinMax");
  ImageArrow1 = new QLabel(this);
  ImageArrow1->setObjectName("ImageArrow1");
  ImageArrow1->setPixmap(style()->standardIcon(QStyle::SP_ArrowRight).pixmap(16, 16));
  ImageArrow1->setFixedSize(16, 16);
  auto* arrowTrack = new QWidget(this);
  arrowTrack->setFixedHeight(18);
  // Room for the whole run: the arrow starts at 8 and moves 12 times by 8 pixels, so its right
  // edge ends at 120 of 128.
  arrowTrack->setMinimumWidth(kArrowLeft + 13 * 8 + 16);
  ImageArrow1->setParent(arrowTrack);
  ImageArrow1->move(kArrowLeft, 1);

  BitBtnOK = new QPushButton("Ok", this);
  BitBtnOK->setObjectName("BitBtnOK");
  BitBtnCancel = new QPushButton("Cancel", this);
  BitBtnCancel->setObjectName("BitBtnCancel");

  auto* channels = new QHBoxLayout;
  for (QCheckBox* c : {CheckBoxRed, CheckBoxGrn, CheckBoxBlu, CheckBoxRGBNormalize,
                       CheckBoxKeepRGBBalance})
    channels->addWidget(c);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(arrowTrack);
  buttons->addStretch();
  buttons->addWidget(BitBtnOK);
  buttons->addWidget(BitBtnCancel);
  auto* layout = new QGridLayout(this);
  layout->addWidget(view1, 0, 0);
  layout->addWidget(view2, 0, 1);
  layout->addWidget(CheckBoxSmoothInputHistogram, 1, 0);
  layout->addWidget(CheckBoxMedianFilteredHistogram, 1, 1);
  layout->addWidget(GroupBoxContrast, 2, 0);
  layout->addWidget(GroupBoxBrightness, 2, 1);
  layout->addLayout(channels, 3, 0);
  layout->addWidget(saturation, 3, 1);
  layout->addWidget(RadioGroupOutputView, 4, 0);
  layout->addWidget(RadioGroupContrastCenter, 4, 1);
  layout->addWidget(LabelCentroid, 5, 0);
  layout->addWidget(LabelContrastWidth, 5, 1);
  layout->addWidget(LabelRGBMinMax, 6, 0, 1, 2);
  layout->addLayout(buttons, 7, 0, 1, 2);

  TimerArrowMove = new QTimer(this);
  TimerArrowMove->setObjectName("TimerArrowMove");
  TimerArrowMove->setInterval(50);
  QObject::connect(TimerArrowMove, &QTimer::timeout, [this] { TimerArrowMoveTimer(); });
  // valueChanged also fires when code sets the bar, which is why FormCreate and Start raise
  // starting_ around their resets.
  QObject::connect(ScrollBarBrightness, &QScrollBar::valueChanged,
                   [this] { ScrollBarBrightnessChange(); });
  QObject::connect(ScrollBarContrast, &QScrollBar::valueChanged, [this] { ScrollBarContrastChange(); });
  // clicked fires for user action only, so setting these boxes from code schedules nothing.
  for (QCheckBox* c : {CheckBoxRed, CheckBoxGrn, CheckBoxBlu, CheckBoxRGBNormalize,
                       CheckBoxKeepRGBBalance, CheckBoxMedianFilteredHistogram,
                       CheckBoxUnderSaturate, CheckBoxOverSaturate})
    QObject::connect(c, &QCheckBox::clicked, [this] { ScheduleUpdate(); });
  QObject::connect(UpDownIgnoreSaturated, &QSpinBox::valueChanged,
                   [this] { UpDownIgnoreSaturatedClick(); });
  QObject::connect(CheckBoxSmoothInputHistogram, &QCheckBox::clicked,
                   [this] { CheckBoxSmoothInputHistogramClick(); });
  QObject::connect(RadioGroupOutputViewItems, &QButtonGroup::idClicked,
                   [this] { RadioGroupOutputViewClick(); });
  QObject::connect(BitBtnOK, &QPushButton::clicked, [this] { BitBtnOKClick(); });
  QObject::connect(BitBtnCancel, &QPushButton::clicked, [this] { BitBtnCancelClick(); });
  // Has to come last, as it uses the scroll bars and the arrow created above.
  FormCreate();
}

// Clears the global only if it refers to this object, so destroying another instance leaves it
// intact.
TFormBrightnessAndContrast::~TFormBrightnessAndContrast() {
  if (FormBrightnessAndContrast == this) FormBrightnessAndContrast = nullptr;
}

// starting_ keeps the resets from starting the timer; the group titles are still updated by the
// change handlers.
void TFormBrightnessAndContrast::FormCreate() {
  starting_ = true;
  ScrollBarContrast->setValue(0);
  ScrollBarBrightness->setValue(0);
  starting_ = false;
  ImageArrow1->move(kArrowLeft, 1);
}

int TFormBrightnessAndContrast::ShowModal() {
  return vcl::ExecModal(this);
}

// Puts both bars back to neutral, then runs filter, measurement and mapping in that order, as each
// step reads what the previous one left. The mapping is done at once here, without waiting for the
// timer.
void TFormBrightnessAndContrast::Start() {
  starting_ = true;
  ScrollBarContrast->setValue(0);
  ScrollBarBrightness->setValue(0);
  starting_ = false;
  if (FormFilterTest) FormFilterTest->ApplyFilter(17);
  BuildInputHistogram();
  ApplyContrast();
}

// A channel that isn't shown gets an empty point list, which erases its old curve. The R, G and B
// boxes affect only what is drawn here, not which channels of the image are mapped.
void TFormBrightnessAndContrast::Plot(const std::array<QLineSeries*, 3>& series,
                                      const Histogram256& red, const Histogram256& green,
                                      const Histogram256& blue, bool allChannels) {
  const Histogram256* data[3] = {&red, &green, &blue};
  const bool shown[3] = {CheckBoxRed->isChecked(), CheckBoxGrn->isChecked(),
                         CheckBoxBlu->isChecked()};
  for (int c = 0; c < 3; ++c) {
    QList<QPointF> points;
    if (allChannels || shown[c]) {
      points.reserve(256);
      for (int i = 0; i < 256; ++i) points.append(QPointF(i, (*data[c])[std::size_t(i)]));
    }
    series[std::size_t(c)]->replace(points);
  }
}

void TFormBrightnessAndContrast::BuildInputHistogram() {
  // The counting loop walks the copy with the still image's dimensions, so a copy of another size
  // could be read past its end. Passing null instead gives empty histograms and centroids of 128.
  const bool copyFits = FilterLastCopy && FilterLastWidth == HighResImageWidth &&
                        FilterLastHeight == HighResImageHeight;
  const std::uint64_t pixels =
      CountHistograms(copyFits ? FilterLastCopy : nullptr, HighResImageWidth, HighResImageHeight,
                      InputHistogramRed, InputHistogramGreen, InputHistogramBlue);
  Histogram256* hs[3] = {&InputHistogramRed, &InputHistogramGreen, &InputHistogramBlue};
  // The spin box keeps n within 1..32, so the two cleared ranges stay inside the 256 bins and
  // can't meet.
  const int n = UpDownIgnoreSaturated->value();
  for (Histogram256* h : hs) {
    if (CheckBoxSmoothInputHistogram->isChecked()) {
      // Smoothing runs before the end bins are cleared; the other way round, neighbouring counts
      // would leak back into the ignored bins.
      const Histogram256 in = *h;
      SmoothHistogram(h->data(), in.data(), 256, 7);
    }
    if (CheckBoxUnderSaturate->isChecked()) std::fill(h->begin(), h->begin() + n, 0);
    if (CheckBoxOverSaturate->isChecked()) std::fill(h->end() - n, h->end(), 0);
  }
  // Must precede ScaleHistograms: the centroid divides by the number of pixels, which only fits
  // the unscaled counts.
  CentroidRed = HistogramCentroid(InputHistogramRed, pixels);
  CentroidGreen = HistogramCentroid(InputHistogramGreen, pixels);
  CentroidBlue = HistogramCentroid(InputHistogramBlue, pixels);
  LabelCentroid->setText(QString::fromStdString(
      "RGB Centroid : " + std::to_string(CentroidRed) + ":" + std::to_string(CentroidGreen) + ":" +
      std::to_string(CentroidBlue)));
  ScaleHistograms(InputHistogramRed, InputHistogramGreen, InputHistogramBlue,
                  CheckBoxRGBNormalize->isChecked());
  Plot(InputSeries, InputHistogramRed, InputHistogramGreen, InputHistogramBlue);
}

// Recomputes everything that depends on the bars, from the stored centroids and input histograms;
// it doesn't measure the image again.
void TFormBrightnessAndContrast::ApplyContrast() {
  const int w = ContrastWindowWidth(ScrollBarContrast->value());
  const int b = BrightnessPercent(ScrollBarBrightness->value());
  LabelContrastWidth->setText(QString::fromStdString(
      "Contrast (W,H) : (" + std::to_string(w) + "," + FloatToFixedText(b / 100.0, 2) + ")"));
  int lo[3], hi[3];
  const int centroids[3] = {CentroidRed, CentroidGreen, CentroidBlue};
  for (int c = 0; c < 3; ++c) ContrastWindow(centroids[c], w, &lo[c], &hi[c]);
  // One shared window shifts all channels equally, so their relation is kept. With centroids 100,
  // 120, 140 and width 128, the separate windows 36..164, 56..184 and 76..204 become 36..204. The
  // tables use only lo and the width; hi goes to the label.
  if (CheckBoxKeepRGBBalance->isChecked()) {
    const int l = std::min({lo[0], lo[1], lo[2]});
    const int h = std::max({hi[0], hi[1], hi[2]});
    for (int c = 0; c < 3; ++c) lo[c] = l, hi[c] = h;
  }
  std::string minMax = "RGBMinMax : ";
  for (int c = 0; c < 3; ++c)
    minMax += (c ? "  " : "") + std::to_string(lo[c]) + "->" + std::to_string(hi[c]);
  LabelRGBMinMax->setText(QString::fromStdString(minMax));

  const Histogram256* inputs[3] = {&InputHistogramRed, &InputHistogramGreen, &InputHistogramBlue};
  Histogram256* outputs[3] = {&OutputHistogramRed, &OutputHistogramGreen, &OutputHistogramBlue};
  std::array<BYTE, 256>* tables[3] = {&ContrastLutRed, &ContrastLutGreen, &ContrastLutBlue};
  const int k[3] = {255, 256, 256};  // red 255, green and blue 256
  for (int c = 0; c < 3; ++c) {
    // A local copy, so that output smoothing doesn't alter the stored input histogram, which the
    // next run starts from again.
    Histogram256 copy = *inputs[c];
    if (CheckBoxMedianFilteredHistogram->isChecked()) SmoothHistogram(copy.data(), inputs[c]->data(), 256, 7);
    BuildContrastTable(tables[c]->data(), lo[c], w, k[c], b);
    // Looks up, for each output bin, the input bin that the window stretch brings there: with
    // width 128 and lo 64, bin 128 shows input bin 128 and bin 0 shows input bin 64. Brightness
    // plays no part in this curve. The clamp keeps the index inside the array.
    for (int e = 0; e < 256; ++e)
      (*outputs[c])[std::size_t(e)] = copy[std::size_t(std::clamp((e * w) / 256 + lo[c], 0, 255))];
  }
  ScaleHistograms(OutputHistogramRed, OutputHistogramGreen, OutputHistogramBlue,
                  CheckBoxRGBNormalize->isChecked());
  if (RadioGroupOutputViewItems->checkedId() == 1) {
    Histogram256 t[3];
    for (int c = 0; c < 3; ++c)
      for (int e = 0; e < 256; ++e) t[c][std::size_t(e)] = (*tables[c])[std::size_t(e)];
    // The transfer functions are shown for all three channels.
    Plot(OutputSeries, t[0], t[1], t[2], true);
  } else {
    Plot(OutputSeries, OutputHistogramRed, OutputHistogramGreen, OutputHistogramBlue);
  }
  // The still image from its unprocessed copy (a copy of another size is not its own).
  if (!FilterLastCopy || !HighResImageBuffer || FilterLastWidth != HighResImageWidth ||
      FilterLastHeight != HighResImageHeight)
    return;
  // Negative dimensions count as 0, so they can't turn into a huge size_t and a runaway loop.
  const std::size_t n =
      std::size_t(std::max(HighResImageWidth, 0)) * std::size_t(std::max(HighResImageHeight, 0));
  // Maps every pixel, including the border left out of the histograms. Bytes are in B, G, R order,
  // hence the blue table first.
  for (std::size_t i = 0; i < n; ++i) {
    HighResImageBuffer[3 * i] = ContrastLutBlue[FilterLastCopy[3 * i]];
    HighResImageBuffer[3 * i + 1] = ContrastLutGreen[FilterLastCopy[3 * i + 1]];
    HighResImageBuffer[3 * i + 2] = ContrastLutRed[FilterLastCopy[3 * i + 2]];
  }
}

// Restarting a running timer begins its interval again, so while a bar is dragged with changes
// less than 50 ms apart nothing is applied until the movement pauses. Resetting the counter makes
// the next tick apply the new values even if an earlier run was under way.
void TFormBrightnessAndContrast::ScheduleUpdate() {
  if (starting_) return;
  ArrowMoveCount = 0;
  ImageArrow1->move(kArrowLeft, 1);
  TimerArrowMove->start();
}

// One run takes 13 ticks, about 650 ms: the first applies the contrast and moves the arrow, the
// next eleven only move it, and the thirteenth hides it, stops the timer and refreshes the still
// window. The new pixels are thus in the buffer well before that refresh is requested.
void TFormBrightnessAndContrast::TimerArrowMoveTimer() {
  if (ArrowMoveCount == 0) {
    ImageArrow1->show();
    ApplyContrast();
  }
  const int before = ArrowMoveCount++;
  if (before < 12) {
    ImageArrow1->move(ImageArrow1->x() + 8, ImageArrow1->y());
    return;
  }
  ImageArrow1->move(kArrowLeft, 1);
  ImageArrow1->hide();
  ArrowMoveCount = 0;
  TimerArrowMove->stop();
  if (FormSuperImage) {
    FormSuperImage->RefreshImage();
    if (FormSuperImage->TimerFormPaintDelayed) FormSuperImage->TimerFormPaintDelayed->start();
  }
}

void TFormBrightnessAndContrast::ScrollBarBrightnessChange() {
  GroupBoxBrightness->setTitle(" Brightness : " + QString::number(ScrollBarBrightness->value()));
  ScheduleUpdate();
}

void TFormBrightnessAndContrast::ScrollBarContrastChange() {
  GroupBoxContrast->setTitle(" Contrast : " + QString::number(ScrollBarContrast->value()));
  ScheduleUpdate();
}

void TFormBrightnessAndContrast::UpDownIgnoreSaturatedClick() {
  LabelIgnoreSaturated->setText(QString::number(UpDownIgnoreSaturated->value()));
  ScheduleUpdate();
}

// The scheduled update only calls ApplyContrast, so the input histogram and centroids have to be
// rebuilt here first.
void TFormBrightnessAndContrast::CheckBoxSmoothInputHistogramClick() {
  BuildInputHistogram();
  ScheduleUpdate();
}

void TFormBrightnessAndContrast::RadioGroupOutputViewClick() {
  Chart2->setTitle(RadioGroupOutputViewItems->checkedId() == 1 ? "Output Image LUT"
                                                               : "Output Image Histogram");
  ScheduleUpdate();
}

// Updates the centroids and the input plot only; tables and image follow at the next
// ApplyContrast.
void TFormBrightnessAndContrast::Chart1MouseDown(bool doubleClick) {
  if (doubleClick) BuildInputHistogram();
}

void TFormBrightnessAndContrast::Chart2MouseDown(bool doubleClick) {
  if (doubleClick) ApplyContrast();
}

void TFormBrightnessAndContrast::FormShow() {
  ScheduleUpdate();
}

// Runs on each show event, so reopening the window applies the current settings again after the
// usual delay.
void TFormBrightnessAndContrast::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Leaves the timer running, so a change made just before Ok is still applied and refreshed after
// the window is hidden.
void TFormBrightnessAndContrast::BitBtnOKClick() {
  hide();
  if (isModal()) accept();
}

void TFormBrightnessAndContrast::BitBtnCancelClick() {
  // Stopped first, so that a pending tick can't map the image again after the filter call below.
  TimerArrowMove->stop();
  if (FormFilterTest) FormFilterTest->ApplyFilter(29);
  hide();
  if (isModal()) reject();
}
