// TFormPrintImage (global FormPrintImage): the "Print Image" window. Prints the
// hand-over file "prswp.bmp" of the private folder over one or more pages
// across and down, scaled to the pages or at one printer pixel per image
// pixel, centred or not, with an optional title and page numbers.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPrinter;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace platform::printing {
class AbortDialog;
}

// Where the image goes on the virtual sheet of pages across x pages down.
struct PrintLayout {
  int pagesAcross = 1;
  int pagesDown = 1;
  double scaleX = 1.0;
  double scaleY = 1.0;
  int drawnWidth = 0;
  int drawnHeight = 0;
  int offsetX = 0;  // of the image on the sheet; may be negative
  int offsetY = 0;
};
// "Auto page" gives image / printable + 1 pages each way (integer division).
PrintLayout ComputePrintLayout(int imageWidth, int imageHeight, int printableWidth,
                               int printableHeight, int pagesAcross, int pagesDown, bool autoPage,
                               bool center, bool scaleToPage);
// The destination rectangle's corner on the page of column and row (1-based).
inline int PrintTileX(const PrintLayout& l, int column, int printableWidth) {
  return l.offsetX - (column - 1) * printableWidth;
}
inline int PrintTileY(const PrintLayout& l, int row, int printableHeight) {
  return l.offsetY - (row - 1) * printableHeight;
}
// The text at the top left of each page: the title, then "  (column/row)".
std::string PrintPageText(bool includeTitle, const std::string& title, bool pageNumbers, int column,
                          int row);
// "Printing Page <column>:<row> - <percent>%".
std::string PrintProgressText(int column, int row, long long done, long long total);
// The drawing call's error texts; "" for codes without one.
std::string PrintErrorText(int code);

class TFormPrintImage : public QWidget {
 public:
  explicit TFormPrintImage(QWidget* parent = nullptr);
  ~TFormPrintImage() override;

  void FormCreate();
  // Shows the window (not modal).
  void Show();
  // "Print": asks before multi-page jobs, then PrintImage.
  void BitBtn1Click();
  void BitBtnSetupClick();
  // Prints the hand-over file; true when every page was printed.
  bool PrintImage();
  // Progress of the page being drawn: shows it in the abort dialog; 0 (stop)
  // once Cancel was pressed, else 1.
  int PrintProgressCallback(long long done, long long total);
  void CSpinEditWidthPagesChange();
  void CSpinEditHeightPagesChange();
  // The hand-over file printed.
  static std::string HandOverPath();
  // Removes the hand-over file: its print is over (never a folder that holds the name).
  static void RemoveHandOver();

  // The printer the window prints on (its setup dialog changes it).
  QPrinter* Printer = nullptr;
  // While a job runs: its abort dialog and the page being drawn.
  platform::printing::AbortDialog* AbortDialog = nullptr;
  int CurrentColumn = 0;
  int CurrentRow = 0;
  // Called at every progress report of a page, after the report's check of
  // Cancel (tests press Cancel here, as a user between two checks would).
  std::function<void(long long done, long long total)> OnProgress;

  QGroupBox* GroupBoxLayout = nullptr;  // " Layout "
  QSpinBox* CSpinEditWidthPages = nullptr;
  QSpinBox* CSpinEditHeightPages = nullptr;
  QCheckBox* CheckBoxAutopage = nullptr;
  QCheckBox* CheckBoxCenterOnPage = nullptr;
  QCheckBox* CheckBoxScale = nullptr;
  QCheckBox* CheckBoxpageNumbers = nullptr;
  QCheckBox* CheckBoxTitle = nullptr;
  QLineEdit* EditTitle = nullptr;
  QGroupBox* RadioGroupOrientation = nullptr;  // " Orientation "
  QRadioButton* OrientationPortrait = nullptr;
  QRadioButton* OrientationLandscape = nullptr;
  QPushButton* BitBtn1 = nullptr;  // "Print"
  QPushButton* BitBtnSetup = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::unique_ptr<QPrinter> printer_;
};

extern TFormPrintImage* FormPrintImage;
