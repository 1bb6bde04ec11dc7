// TFormMarloExt (global FormMarloExt): the "Marlo Ext" coefficient editor of
// the Marlo Ext enhancement filter. Holds a 4 x 4 grid of coefficients, the
// kernel size, gamma and low-pass banks and three options, which the filter
// reads each time it runs; shows the gain (the sum of the active
// coefficients) and keeps the grid and the kernel size in the settings.
//
// Cells are stored with "." as the decimal separator and read with either "."
// or ",", so the settings mean the same under any locale.
#pragma once

#include <QWidget>
#include <array>
#include <string>
#include <string_view>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QTableWidget;

// What a cell that is not a number reads as.
inline constexpr float MarloNotANumber = 3.4028235e38f;
// A cell's number: "." or "," as the separator, blanks around it allowed;
// MarloNotANumber for any other text.
float ParseMarloCoefficient(std::string_view text);
// The text a cell is written with: fixed notation, one decimal, ".".
std::string MarloCellText(double value);
// The value name of cell (column, row): "mrext" + column digit + row digit.
std::string MarloSettingName(int column, int row);

struct MarloGain {
  float gain = 0;
  bool valid = true;  // every active cell is a number
  bool inRange = false;  // 0.99 < gain < 1.01
};
// The gain of the top-left k x k cells of `cells` (cells[column][row]).
MarloGain ComputeMarloGain(const std::array<std::array<std::string, 4>, 4>& cells, int kernelSize);

class TFormMarloExt : public QWidget {
 public:
  explicit TFormMarloExt(QWidget* parent = nullptr);
  ~TFormMarloExt() override;

  void FormCreate();
  void Show();
  // Validates the grid, shows the gain and stores the cells and the kernel size.
  void CheckCoefficients();
  void StringGridMarloExtCoefKeyUp();
  void RadioGroupKernelSizeClick();
  void BitBtnVarnetDefaultClick();
  void BitBtn1Click();
  void BitBtnUndoClick();
  void BitBtnTestImageClick();
  void BitBtnGrabClick();

  // What the filter reads.
  int KernelSize() const;  // 0 (off) .. 4
  float Coefficient(int column, int row) const;
  std::string CellText(int column, int row) const;
  void SetCellText(int column, int row, const std::string& text);
  float Gamma() const;  // the spinner x 0.1
  int BanksToLP() const;
  bool MultiBank() const;
  bool FakeColor() const;
  bool DoAutoChecked() const;  // "Apply when Acquiring"

  QTableWidget* StringGridMarloExtCoef = nullptr;
  QGroupBox* RadioGroupKernelSize = nullptr;  // " Kernel Size "
  QButtonGroup* RadioGroupKernelSizeItems = nullptr;
  QSpinBox* CSpinEditGamma = nullptr;
  QSpinBox* CSpinEditBanksToLP = nullptr;
  QCheckBox* CheckBoxMultiBank = nullptr;
  QCheckBox* CheckBoxFakeCol = nullptr;
  QCheckBox* CheckBoxDoAuto = nullptr;
  QLabel* LabelGain = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QStatusBar* StatusBar2 = nullptr;
  QProgressBar* ProgressBarDynamic = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtnUndo = nullptr;
  QPushButton* BitBtnTestImage = nullptr;
  QPushButton* BitBtnGrab = nullptr;
  QPushButton* BitBtnVarnetDefault = nullptr;

 private:
  bool loading_ = false;
  bool gridValid_ = true;
};

extern TFormMarloExt* FormMarloExt;
