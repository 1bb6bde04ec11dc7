// TFormColorCorrection (global FormColorCorrection): the "Gamma and Color
// Correction" window. Nine bars (gain, offset and gamma of red, green and blue)
// define three still-image tables, which a short debounce after the last
// change maps the unprocessed copy of the still image (FilterLastCopy) through
// into the still image. The window also fronts the live raw lookup tables of
// Unitrawlut, which the camera controls drive.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>

#include "platform/win/WinTypes.h"

class QButtonGroup;
class QChart;
class QGroupBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QScrollBar;
class QTableWidget;
class QTimer;

// What a bar position stands for.
inline double ColorGainOfPosition(int p) {
  return (40 - p + 1) * 0.1;
}
inline int ColorOffsetOfPosition(int p) {
  return -p;
}
inline double ColorGammaOfPosition(int p) {
  return (50 - p + 1) * 0.1;
}
// Bar positions of the settings' defaults and the presets.
inline constexpr int ColorGainOnePosition = 31;       // gain 1.0
inline constexpr int ColorGammaOnePosition = 41;      // gamma 1.0
inline constexpr int ColorGammaDefaultPosition = 31;  // gamma 2.0

// The still-image tables (entries 0..255; the mapping uses their low byte).
extern std::array<std::uint16_t, 256> StillLutRed;
extern std::array<std::uint16_t, 256> StillLutGreen;
extern std::array<std::uint16_t, 256> StillLutBlue;
// Debounce counter of the still-image application.
extern int ColorCorrectTicks;

// Maps `pixels` B, G, R pixels of `source` through the three tables into `target`.
void MapStillImage(const BYTE* source, BYTE* target, std::size_t pixels,
                   const std::array<std::uint16_t, 256>& red,
                   const std::array<std::uint16_t, 256>& green,
                   const std::array<std::uint16_t, 256>& blue);

class TFormColorCorrection : public QDialog {
 public:
  explicit TFormColorCorrection(QWidget* parent = nullptr);
  ~TFormColorCorrection() override;

  void FormCreate();
  // Shows the window (not modal).
  void Show();
  // The live tables (forwarded to Unitrawlut).
  void BuildRawLUTs(double gamma, double gain, int offset);
  void SetRawRGBFactors(double red, double green, double blue);
  void GetRawRGBFactors(double* red, double* green, double* blue);
  // Takes the undo snapshot and applies the current tables once.
  void Start();
  // Shows the window modally; the dialog result (OK or Cancel).
  int ShowModal();
  void ApplyToStillImage();
  void BuildStillLUTs();
  // The bars' changes; each rebuilds the still tables.
  void ScrollBarGainRedChange();
  void ScrollBarGainGreenChange();
  void ScrollBarGainBlueChange();
  void ScrollBarRedOffsetChange();
  void ScrollBarGreenOffsetChange();
  void ScrollBarBlueOffsetChange();
  void ScrollBarGammaRedChange();
  void ScrollBarGammaGreenChange();
  void ScrollBarGammaBlueChange();
  void TimerRunColorCorrectTimer();
  void BitBtnGammaDefaultClick();
  void BitBtnGamma121Click();
  void BitBtnOKClick();
  void BitBtnCancelClick();
  // Shows the engineering controls at the engineering access level.
  void ApplyAccessLevel();

  // Gain, offset and gamma bars, red, green, blue.
  QScrollBar* ScrollBarGainRed = nullptr;
  QScrollBar* ScrollBarGainGreen = nullptr;
  QScrollBar* ScrollBarGainBlue = nullptr;
  QScrollBar* ScrollBarRedOffset = nullptr;
  QScrollBar* ScrollBarGreenOffset = nullptr;
  QScrollBar* ScrollBarBlueOffset = nullptr;
  QScrollBar* ScrollBarGammaRed = nullptr;
  QScrollBar* ScrollBarGammaGreen = nullptr;
  QScrollBar* ScrollBarGammaBlue = nullptr;
  // Value labels above the bars, in the same order.
  std::array<QLabel*, 9> ValueLabels{};
  QChart* Chart1 = nullptr;
  std::array<QLineSeries*, 3> Series{};  // red, green, blue
  QGroupBox* RadioGroupGraph = nullptr;  // " Graph " (engineering)
  QButtonGroup* RadioGroupGraphItems = nullptr;
  QGroupBox* GroupBoxMatrix = nullptr;   // " Color Correction " grids (engineering)
  QTableWidget* StringGridCoefficients = nullptr;  // "Coefficients (Float)"
  QTableWidget* StringGridOffsets = nullptr;       // "Offset (Fix)"
  QPushButton* BitBtnGammaDefault = nullptr;
  QPushButton* BitBtnGamma121 = nullptr;
  QPushButton* BitBtnOK = nullptr;
  QPushButton* BitBtnCancel = nullptr;
  QTimer* TimerRunColorCorrect = nullptr;

 private:
  std::array<QScrollBar*, 9> Bars() const;
};

extern TFormColorCorrection* FormColorCorrection;
