// TFormBrightnessAndContrast (global FormBrightnessAndContrast): the
// interactive brightness and contrast of the still image. Measures the
// per-channel histograms and centroids of the unprocessed copy of the still
// image (FilterLastCopy), places a contrast window of adjustable width around
// each centroid, builds one table per channel from the window and a
// brightness percentage, and maps the copy through them into the still image.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <string>

#include "platform/win/WinTypes.h"

class QButtonGroup;
class QChart;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QScrollBar;
class QSpinBox;
class QTimer;

using Histogram256 = std::array<std::uint32_t, 256>;

// ---- Pure helpers ----------------------------------------------------------------------------
// Window width of the contrast bar position: ((100 - p) x 256) / 100, at least 1.
int ContrastWindowWidth(int position);
// Brightness percentage of the brightness bar position: 100 + p.
int BrightnessPercent(int position);
// Counts the B, G, R bytes of the image's inner region (a border of 8 pixels
// left out; the whole image when it is 16 pixels or less in width or height).
// Returns the number of pixels counted.
std::uint64_t CountHistograms(const BYTE* image, int width, int height, Histogram256& red,
                              Histogram256& green, Histogram256& blue);
// 7 or 5 taps: the moving mean with the end bins copied; other counts copy.
void SmoothHistogram(std::uint32_t* out, const std::uint32_t* in, int count, int taps);
// sum(m x count[m]) / pixels (64-bit sums); 128 when no pixel was counted.
int HistogramCentroid(const Histogram256& histogram, std::uint64_t pixels);
// The window of width W around centre c, moved to fit 0..255.
void ContrastWindow(int centre, int width, int* lo, int* hi);
// Table entry e: t = ((e - lo) x k) / W, t = b x t / 100, clamped to 0..255.
void BuildContrastTable(BYTE* table, int lo, int width, int k, int brightness);
// value x 256 / maximum in place for the three, by their own maxima or (same)
// their common one; a maximum of 0 counts as 1.
void ScaleHistograms(Histogram256& red, Histogram256& green, Histogram256& blue, bool same);

// ---- Module globals --------------------------------------------------------------------------
extern Histogram256 InputHistogramRed;
extern Histogram256 InputHistogramGreen;
extern Histogram256 InputHistogramBlue;
extern int CentroidRed;
extern int CentroidGreen;
extern int CentroidBlue;
extern Histogram256 OutputHistogramRed;
extern Histogram256 OutputHistogramGreen;
extern Histogram256 OutputHistogramBlue;
extern std::array<BYTE, 256> ContrastLutRed;
extern std::array<BYTE, 256> ContrastLutGreen;
extern std::array<BYTE, 256> ContrastLutBlue;
extern int ArrowMoveCount;

class TFormBrightnessAndContrast : public QDialog {
 public:
  explicit TFormBrightnessAndContrast(QWidget* parent = nullptr);
  ~TFormBrightnessAndContrast() override;

  void FormCreate();
  // Fresh snapshot, histograms and tables; the still window then shows this window.
  void Start();
  // Shows the window modally; the dialog result (OK or Cancel).
  int ShowModal();
  void BuildInputHistogram();
  void ApplyContrast();
  void ScheduleUpdate();
  void TimerArrowMoveTimer();
  void ScrollBarBrightnessChange();
  void ScrollBarContrastChange();
  void UpDownIgnoreSaturatedClick();
  void CheckBoxSmoothInputHistogramClick();
  void RadioGroupOutputViewClick();
  // A press on a chart; a double click rebuilds (input) or applies (output).
  void Chart1MouseDown(bool doubleClick);
  void Chart2MouseDown(bool doubleClick);
  void FormShow();
  void BitBtnOKClick();
  void BitBtnCancelClick();

  QGroupBox* GroupBoxContrast = nullptr;  // " Contrast : "
  QScrollBar* ScrollBarContrast = nullptr;
  QGroupBox* GroupBoxBrightness = nullptr;  // " Brightness : "
  QScrollBar* ScrollBarBrightness = nullptr;
  QCheckBox* CheckBoxRed = nullptr;
  QCheckBox* CheckBoxGrn = nullptr;
  QCheckBox* CheckBoxBlu = nullptr;
  QCheckBox* CheckBoxRGBNormalize = nullptr;  // "Same"
  QCheckBox* CheckBoxKeepRGBBalance = nullptr;
  QCheckBox* CheckBoxSmoothInputHistogram = nullptr;
  QCheckBox* CheckBoxMedianFilteredHistogram = nullptr;
  QCheckBox* CheckBoxUnderSaturate = nullptr;
  QCheckBox* CheckBoxOverSaturate = nullptr;
  QSpinBox* UpDownIgnoreSaturated = nullptr;
  QLabel* LabelIgnoreSaturated = nullptr;
  QGroupBox* RadioGroupOutputView = nullptr;  // " View "
  QButtonGroup* RadioGroupOutputViewItems = nullptr;
  QGroupBox* RadioGroupContrastCenter = nullptr;  // " Center " (always the centroid)
  QChart* Chart1 = nullptr;
  QChart* Chart2 = nullptr;
  std::array<QLineSeries*, 3> InputSeries{};   // red, green, blue
  std::array<QLineSeries*, 3> OutputSeries{};  // red, green, blue
  QLabel* LabelCentroid = nullptr;
  QLabel* LabelContrastWidth = nullptr;
  QLabel* LabelRGBMinMax = nullptr;
  QLabel* ImageArrow1 = nullptr;
  QTimer* TimerArrowMove = nullptr;
  QPushButton* BitBtnOK = nullptr;
  QPushButton* BitBtnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Plot(const std::array<QLineSeries*, 3>& series, const Histogram256& red,
            const Histogram256& green, const Histogram256& blue, bool allChannels = false);
  bool starting_ = false;
};

extern TFormBrightnessAndContrast* FormBrightnessAndContrast;
