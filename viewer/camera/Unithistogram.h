// TFormHistogram (global FormHistogram): for the displayed live frames, a
// sparse histogram of the 24-bit preview image or the intensity profile along
// its middle column or row, as red, green and blue curves (one grey curve for
// a monochrome camera). The live path offers it each rendered frame; it takes
// one at its own rate, and none while it is off.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "platform/win/WinTypes.h"
#include "viewer/camera/Histogramdata.h"

class QCheckBox;
class QCloseEvent;
class QPushButton;
class QShowEvent;

// Colours of the curves (R + G x 256 + B x 65536).
inline constexpr int HistogramRed = 255;
inline constexpr int HistogramGreen = 32768;
inline constexpr int HistogramBlue = 16711680;
inline constexpr int HistogramGrey = 8421504;

// A small line chart: three series of points drawn left to right, a left axis
// titled "Frequency" without labels, linear or logarithmic, with a fixed or an
// automatic maximum.
class THistogramChart : public QWidget {
 public:
  explicit THistogramChart(QWidget* parent = nullptr);

  struct TLineSeries {
    std::vector<double> values;
    int colour = 0;  // of the points added last
  };
  TLineSeries Series1;  // red
  TLineSeries Series2;  // green
  TLineSeries Series3;  // blue or grey
  TLineSeries& SeriesAt(int index) { return index == 0 ? Series1 : index == 1 ? Series2 : Series3; }
  const TLineSeries& SeriesAt(int index) const {
    return index == 0 ? Series1 : index == 1 ? Series2 : Series3;
  }
  bool Logarithmic = false;
  bool AutomaticMaximum = false;
  double Maximum = 715;  // the fixed maximum
  // The maximum in effect: the fixed one, or the largest point (at least 1).
  double AxisMaximum() const;
  void ClearSeries();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TFormHistogram : public QWidget {
 public:
  explicit TFormHistogram(QWidget* parent = nullptr);

  void FormCreate();
  // One displayed frame (B, G, R bytes, rows of width x 3 bytes).
  void Update(const BYTE* bgr, unsigned width, unsigned height);
  // The live path's hand-over: passed on to Update while the window is on and
  // at most once per FrameInterval.
  void FrameOffered(const BYTE* bgr, unsigned width, unsigned height);
  static constexpr int FrameIntervalMs = 40;

  void BitBtnOffClick();
  void BitBtnHorClick();
  void BitBtnVerClick();
  void BitBtnImgClick();
  void CheckBoxLogarithmicClick();
  // The channel switches act through their ticks, read by Update.
  void CheckBoxRClick() {}
  void CheckBoxGClick() {}
  void CheckBoxBClick() {}

  BYTE HistogramMode = 0;  // 0 off, 1 image histogram, 2 vertical, 3 horizontal profile
  THistogramChart* ChartHistogram = nullptr;
  QPushButton* BitBtnOff = nullptr;
  QPushButton* BitBtnHor = nullptr;
  QPushButton* BitBtnVer = nullptr;
  QPushButton* BitBtnImg = nullptr;
  QCheckBox* CheckBoxR = nullptr;
  QCheckBox* CheckBoxG = nullptr;
  QCheckBox* CheckBoxB = nullptr;
  QCheckBox* CheckBoxLogarithmic = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetMode(BYTE mode, const char* caption);
  void AddSeries(int index, bool on, int colour, const std::uint32_t* counts);
  void AddProfile(const ColourProfile& profile);

  HistogramBins bins_;
  ColourProfile profile_;
  QElapsedTimer lastFrame_;
};

extern TFormHistogram* FormHistogram;
