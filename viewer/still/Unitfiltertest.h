// The filter engine TFormFilterTest (global FormFilterTest): the one entry for
// every undoable change of the still image (ApplyFilter with a filter id 0 ..
// 37), its two undo copies, and the small "Custom Filter" tool window where the
// user edits the 7 x 7 user kernel. Behind the grid it also carries the
// controls of an engineering test image and a second 3 x 3 median. Main
// thread only. The filters themselves are the plain functions of
// Filterkernels.h and Marloext.h.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "platform/win/WinTypes.h"
#include "viewer/still/Filterkernels.h"
#include "viewer/still/Marloext.h"

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;

// ---- Undo copies -----------------------------------------------------------------------------
// FilterLastCopy: the image as it was before the most recent filter (also the
// unprocessed source of the brightness-and-contrast and colour tools);
// FilterOriginalCopy: the starting image. Each holds an image of the size given
// beside it (0 x 0: it holds none), and undo gives the image that size back.
// Both are allocated at the first filter and kept (grown with what they hold
// for a larger image); opening a file drops what they hold, a capture does not.
extern BYTE* FilterLastCopy;
extern BYTE* FilterOriginalCopy;
extern int FilterLastWidth;
extern int FilterLastHeight;
extern int FilterOriginalWidth;
extern int FilterOriginalHeight;
// FilterOriginalCopy holds the starting image; cleared by filter 31, by a
// completed build and when a file is opened.
extern bool FilterOriginalTaken;
// Reference colour of the black clamp (filter 37), R | G << 8 | B << 16.
extern COLORREF BlackClampReference;
// Allocation of an undo copy (bytes, freed with delete[]); null when it cannot
// be had. Tests replace it to reach the refusal.
extern BYTE* (*AllocateFilterCopy)(std::size_t bytes);

// The Marlo Ext settings of the run: the kernel size and the grid from the
// settings the coefficient window stores ("mrextdim", "mrext<row><col>", read
// with either decimal separator), the window's options as they stand. False,
// with the text of the cell, when a cell is not a number.
bool ReadMarloExtSettings(marlo::MarloExtSettings& settings, std::string& badCell);

// The user kernel's texts: a cell holds an integer within
// +-filterkernels::MaxUserCoefficient; the divisor edit an integer, 1 when it
// does not, at least 1.
bool ParseUserKernel(const std::string (&cells)[7][7], const std::string& divisorText,
                     filterkernels::Kernel7x7& kernel, int& divisor);

class TFormFilterTest : public QWidget {
 public:
  explicit TFormFilterTest(QWidget* parent = nullptr);
  ~TFormFilterTest() override;

  void FormCreate();

  // ==== The engine ====
  // False when nothing was done: no image, a user kernel that does not parse,
  // or no memory for the undo copy (the image is left as it was).
  bool ApplyFilter(int id);
  // Both copies large enough for the still image; false when one cannot be had.
  bool AllocateUndoCopies();
  // Another image is in the window: the copies hold nothing any more.
  void DropUndoCopies();
  void AutoContrast(int mode);  // 0 min/max, 1 standard deviation; no undo copy
  void Convolve7x7(int bias, int divisor);
  void MedianFilter(int id);  // 18 .. 22
  void BlackClamp();
  void MarloExtFilter();
  // The Marlo Ext class of a still-image pixel, -1 with kernel size 0; with
  // show, the coefficient window's read-outs show it.
  int PixelClass(int x, int y, bool show);
  void DrawTestTarget();
  // Filter 28's kernel from the grid into FilterKernel; false (after a message)
  // when a cell is not an integer in range.
  bool LoadUserKernel(int& divisor);

  // ==== The custom filter window ====
  void SaveUserFilter();
  void StringGridImageFilterKeyUp();
  void BitBtnTryFilterClick();
  void BitBtnUserFilterUndoClick();
  void BitBtnUserFilterResetClick();
  void BitBtnSharpenNormalClick();
  void RadioGroupMandelbrotViewClick();
  void BitBtnColorMedianImgCornerClick();  // the test image
  void BitBtnRunFilterClick();             // 3 x 3 median by sum, no undo copy
  std::string CellText(int column, int row) const;
  void SetCellText(int column, int row, const std::string& text);

  // 49 coefficients, row r and column c at r * 7 + c.
  filterkernels::Kernel7x7 FilterKernel{};

  // ---- Components
  QTableWidget* StringGridImageFilter = nullptr;  // 7 x 7, column c and row r
  QLineEdit* EditUserFilterDivisor = nullptr;
  QLineEdit* EditUserFilterBias = nullptr;
  QPushButton* BitBtnTryFilter = nullptr;
  QPushButton* BitBtnUserFilterUndo = nullptr;
  QPushButton* BitBtnUserFilterReset = nullptr;
  QPushButton* BitBtnSharpenNormal = nullptr;  // hidden
  QComboBox* ComboBoxLoadUserFilter = nullptr;  // hidden
  QPlainTextEdit* Memo1 = nullptr;              // hidden
  // Behind the grid.
  QLineEdit* EditRealCorner = nullptr;
  QLineEdit* EditImgCorner = nullptr;
  QLineEdit* EditSide = nullptr;
  QGroupBox* RadioGroupMandelbrotView = nullptr;
  QRadioButton* MandelbrotView1 = nullptr;  // "1'st"
  QRadioButton* MandelbrotView2 = nullptr;  // "2'nd"
  QPushButton* BitBtnColorMedianImgCorner = nullptr;
  QPushButton* BitBtnRunFilter = nullptr;
  QProgressBar* ProgressBarImage = nullptr;
  QProgressBar* ProgressBarMedian = nullptr;

 private:
  // The still window's gauge, painted at once.
  filterkernels::Progress Gauge() const;
  void Refresh() const;
  bool creating_ = false;
  std::unique_ptr<BYTE[]> lastStorage_;
  std::unique_ptr<BYTE[]> originalStorage_;
  std::size_t lastCapacity_ = 0;
  std::size_t originalCapacity_ = 0;
};

extern TFormFilterTest* FormFilterTest;
