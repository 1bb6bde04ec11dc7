// TFormShortReference (global FormShortReference): the list of the viewer's
// keyboard shortcuts as text, with an engineering block in front at the
// engineering level; copied to the clipboard or printed. The text only
// describes the keys: each window binds its own.
#pragma once

#include <QWidget>
#include <cstddef>
#include <string>
#include <vector>

class QFont;
class QPrinter;
class QPushButton;
class QToolButton;
class TMemo;

// The list: engineering section (when asked for), main window, output window,
// general and hotkeys, each a heading and its lines; every section but the
// last ends with an empty line.
std::vector<std::string> ShortReferenceLines(bool engineering);

// Printing, in printer pixels at PrintResolution dots per inch: line i at
// x = PrintLeft, y = PrintTop + i * (|memo font height| + PrintLineGap); a
// line that would end below the page goes to the top of the next page.
inline constexpr int PrintResolution = 300;
inline constexpr int PrintLeft = 400;
inline constexpr int PrintTop = 150;
inline constexpr int PrintLineGap = 35;
struct PrintedLine {
  int page = 0;  // from 0
  int x = 0;
  int y = 0;  // top of the line
};
std::vector<PrintedLine> ShortReferencePrintLayout(std::size_t lineCount, int memoFontHeight,
                                                   int pageHeight);

class TFormShortReference : public QWidget {
 public:
  explicit TFormShortReference(QWidget* parent = nullptr);

  void FormCreate();
  // Clears the memo and fills it, with the engineering section when asked.
  void Fill(bool engineering);
  void Memo1KeyDown();
  void SpeedButton1Click();
  // Asks for the printer, then prints the memo.
  void BitBtnPrintClick();
  // Prints the memo's lines on a printer already chosen; false when the
  // printer refused.
  bool PrintTo(QPrinter& printer);
  void BitBtnFontClick();
  void FontDialog1Apply(const QFont& font);
  // The memo font's height in pixels.
  int MemoFontHeight() const;

  TMemo* Memo1 = nullptr;
  QPushButton* BitBtnPrint = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QPushButton* BitBtnFont = nullptr;
};

extern TFormShortReference* FormShortReference;
