/*
 * Shows the shortcut list in a read-and-dismiss window and copies or prints it. The constructor
 * builds the widgets and ends in FormCreate, which fills the memo through Fill from the text
 * tables below. From then on the memo is the single source: copying and printing take their text
 * from it, so they give whatever Fill last put there. Printing runs in two steps, a pure layout
 * function that assigns a page and position to each line, and PrintTo, which draws by that layout.
 */
#include "viewer/frame/Unitshortref.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <iterator>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Memo.h"

TFormShortReference* FormShortReference = nullptr;

namespace {

// Each section: its heading, then its lines.
constexpr const char* kEngineering[] = {
    "______________ Engineering ______________",
    "Ctrl-Alt-E     : Show EEPROM Viewer",
    "Ctrl-Alt-F     : Show FPGA Viewer",
    "Ctrl-Alt-O     : Analyze and Optimize Movement Scheme",
    "Ctrl-Shift-F12 : Calibrate - no questions...",
    "Alt-Shift-BkSp : Engineering password",
    "Shift+Alt-BkSp : Show/Hide Engineering Menu",
};
constexpr const char* kMainWindow[] = {
    "____________ Main Window ____________",
    "F1         : Capture high resolution image",
    "F2         : Open high resolution image window",
    "F3         : Increase high-res resolution",
    "F4         : Decrease high-res resolution",
    "F5         : Save application profile",
    "F6         : Load application profile",
    "F7         : FastFocus mode on/off",
    "F8         : Visualizer mode on/off",
    "F9         : Full screen mode on/off",
    "F10        : Loop through high-res resolutions",
    "Ctrl-B     : Toggle Black Frame Compensation on/off",
    "Ctrl-C     : Copy Image to Clipboard",
    "Ctrl-E     : Toggle Auto Exposure on/off",
    "Ctrl-F     : Fit to window",
    "Ctrl-G     : Gain RGB adjust",
    "Ctrl-M     : Magnification Calibration",
    "Ctrl-P     : Toggle Preview on/off",
    "Ctrl-Q     : Questions and Answers - Help",
    "Ctrl-S     : Toggle Shading Correction on/off",
    "Ctrl-T     : Camera Settings Toolbar on/off",
    "Ctrl-X     : Place Spot White Balance",
    "Ctrl-V     : Viewfinder on/off",
    "Ctrl-W     : Toggle Auto White Balance on/off",
    "Ctrl-Alt-A : Color Correction",
    "Ctrl-Alt-B : Capture Black Frame",
    "Ctrl-Alt-C : Snapshot settings (Only for CCD Cameras)",
    "Ctrl-Alt-D : Mini DICOM Image Viewer (ezDICOM)",
    "Ctrl-Alt-F : Focus Aid tool restart",
    "Ctrl-Alt-S : Capture Shading Correction Frame",
    "Ctrl-Alt-T : Toggle 'TWAIN Data Source' on/off",
    "Ctrl-Alt-X : Exit Program",
    "Ins        : Increase Exposure",
    "Del        : Decrease Exposure",
    "Ctrl+Ins   : Fast Increase Exposure",
    "Ctrl+Del   : Fast Decrease Exposure",
};
constexpr const char* kOutputWindow[] = {
    "___________ Output Window ___________",
    "F1         : Acquire high resolution image",
    "F2         : Open camera image window",
    "F5         : Invert Image",
    "F6         : Force Image to Mono",
    "F12        : Make 'Main Window' the current window",
    "Ctrl-S     : Save Image",
    "Ctrl-O     : Open Image",
    "Ctrl-C     : Show standard camera image.",
    "Ctrl-Z     : Undo Last operation",
    "Ctrl-Alt-Z : Undo All - revert to unprocessed image",
    "Alt-Click         : Place annotation text",
    "Ctrl-Shift-Click  : Black level clamp",
};
constexpr const char* kGeneral[] = {
    "______________ General ______________",
    "Ctrl-F     : Fit to window",
    "Ctrl-U     : Pan Up",
    "Ctrl-D     : Pan Down",
    "Ctrl-L     : Pan Left",
    "Ctrl-R     : Pan Right",
    "Ctrl-Alt-U : Pan Fast Up",
    "Ctrl-Alt-D : Pan Fast Down",
    "Ctrl-Alt-L : Pan Fast Left",
    "Ctrl-Alt-R : Pan Fast Right",
};
constexpr const char* kHotkeys[] = {
    "______________ Hotkeys ______________", "Alt-F5     : Ext Focus, Mark Z1",
    "Alt-F6     : Ext Focus, Mark Z2",       "Alt-F7     : Ext Focus, Process",
    "Alt-F9     : Macro Stand Up",           "Alt-F9     : Macro Stand Down",
};

// The memo: any key hides the window.
class TReferenceMemo : public TMemo {
 public:
  using TMemo::TMemo;
  std::function<void()> OnKeyDown;

 protected:
  // The base handler is not called, so keys neither scroll the memo nor copy from it; accepting
  // the event keeps it from travelling on to the parent widget.
  void keyPressEvent(QKeyEvent* event) override {
    event->accept();
    if (OnKeyDown) OnKeyDown();
  }
};

}  // namespace

std::vector<std::string> ShortReferenceLines(bool engineering) {
  std::vector<std::string> lines;
  // The table is taken by reference so that it stays an array with a known size; std::end would
  // not work on a plain pointer.
  auto section = [&lines](const auto& table, bool last) {
    lines.insert(lines.end(), std::begin(table), std::end(table));
    if (!last) lines.emplace_back();
  };
  // Without the engineering block the list has 68 lines, counting the three empty separators; the
  // block adds its 7 lines and a separator, which makes 76.
  if (engineering) section(kEngineering, false);
  section(kMainWindow, false);
  section(kOutputWindow, false);
  section(kGeneral, false);
  section(kHotkeys, true);
  return lines;
}

std::vector<PrintedLine> ShortReferencePrintLayout(std::size_t lineCount, int memoFontHeight,
                                                   int pageHeight) {
  // The absolute value lets a height given as a negative number produce the same step.
  const int step = std::abs(memoFontHeight) + PrintLineGap;
  std::vector<PrintedLine> layout;
  layout.reserve(lineCount);
  int page = 0;
  int y = PrintTop;
  for (std::size_t i = 0; i < lineCount; ++i) {
    // A line that would end below the page starts the next page (one line
    // always goes on a page, however small the page).
    if (y != PrintTop && y + step > pageHeight) {
      ++page;
      y = PrintTop;
    }
    layout.push_back({page, PrintLeft, y});
    y += step;
  }
  return layout;
}

TFormShortReference::TFormShortReference(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("FormShortReference");
  setWindowTitle("Short Reference");
  resize(480, 560);

  auto* memo = new TReferenceMemo(this);
  // Set through the local pointer because Memo1 is a plain TMemo, which does not have the callback
  // declared above.
  memo->OnKeyDown = [this] { Memo1KeyDown(); };
  Memo1 = memo;
  Memo1->setObjectName("Memo1");
  QFont font("Courier New");
  font.setStyleHint(QFont::TypeWriter);
  font.setBold(true);
  font.setPixelSize(13);
  Memo1->setFont(font);
  QPalette face = Memo1->palette();
  // A text field paints its background with the Base colour, so this gives the memo the colour of
  // a button face.
  face.setColor(QPalette::Base, face.color(QPalette::Button));
  Memo1->setPalette(face);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);

  BitBtnPrint = new QPushButton("Print", this);
  BitBtnPrint->setObjectName("BitBtnPrint");
  SpeedButton1 = new QToolButton(this);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton1->setText("Copy");
  SpeedButton1->setToolTip("Copy to clipboard");
  BitBtnFont = new QPushButton("Font", this);
  BitBtnFont->setObjectName("BitBtnFont");
  // Hidden but still connected and in the layout, so showing the button is enough to offer the
  // font choice.
  BitBtnFont->hide();
  QObject::connect(BitBtnPrint, &QPushButton::clicked, [this] { BitBtnPrintClick(); });
  QObject::connect(SpeedButton1, &QToolButton::clicked, [this] { SpeedButton1Click(); });
  QObject::connect(BitBtnFont, &QPushButton::clicked, [this] { BitBtnFontClick(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Memo1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(SpeedButton1);
  buttons->addWidget(BitBtnFont);
  buttons->addStretch(1);
  buttons->addWidget(BitBtnPrint);
  layout->addLayout(buttons);

  // Must follow the building of the memo, which FormCreate fills, and the setting of the window
  // title, which it extends.
  FormCreate();
}

void TFormShortReference::FormCreate() {
  // Puts the caption in front of the present title, so a second call would add it twice.
  setWindowTitle(QString(vcl::kViewerCaption) + windowTitle());
  Fill(false);
}

void TFormShortReference::Fill(bool engineering) {
  Memo1->Clear();
  for (const std::string& line : ShortReferenceLines(engineering)) Memo1->Add(line);
  // Returns the cursor to the first line after the lines have been added, so the list is shown
  // from its top.
  Memo1->moveCursor(QTextCursor::Start);
}

void TFormShortReference::Memo1KeyDown() {
  hide();
}

void TFormShortReference::SpeedButton1Click() {
  Memo1->selectAll();
  // Takes the whole text whatever is selected; the selection made before it just shows the user
  // what was copied.
  QApplication::clipboard()->setText(Memo1->toPlainText());
}

int TFormShortReference::MemoFontHeight() const {
  // QFontInfo reports the font really in use and gives pixels even when the font was set in
  // points, where QFont::pixelSize would return -1.
  return QFontInfo(Memo1->font()).pixelSize();
}

bool TFormShortReference::PrintTo(QPrinter& printer) {
  const std::vector<std::string> lines = Memo1->Lines();
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // Gives one layout entry per line, so both can share the index i below.
  const auto layout = ShortReferencePrintLayout(lines.size(), MemoFontHeight(), printer.height());
  int page = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Beginning to paint already opens page 0. The layout raises the page by at most one from line
    // to line, so a single newPage per change is enough.
    if (layout[i].page != page) {
      if (!printer.newPage()) {
        painter.end();
        return false;
      }
      page = layout[i].page;
    }
    // The layout gives the top of each line.
    painter.drawText(layout[i].x, layout[i].y + painter.fontMetrics().ascent(),
                     QString::fromStdString(lines[i]));
  }
  return painter.end();
}

void TFormShortReference::BitBtnPrintClick() {
  QPrinter printer;
  // Set before the dialog and the painting, because the layout constants count dots at this
  // resolution: PrintLeft of 400 is 1 1/3 inches and PrintTop of 150 is half an inch.
  printer.setResolution(PrintResolution);
  QPrintDialog dialog(&printer, this);
  // Cancelling the dialog ends quietly; the message below is kept for a print that fails.
  if (vcl::ExecModal(&dialog) != QDialog::Accepted) return;
  if (!PrintTo(printer))
    vcl::MessageBox("The short reference could not be printed.", vcl::kViewerCaption,
                    vcl::MB_ICONERROR | vcl::MB_TOPMOST);
}

void TFormShortReference::BitBtnFontClick() {
  QFontDialog dialog(Memo1->font(), this);
  // Connected before the dialog runs, so each font tried in it shows in the memo at once;
  // accepting applies the final choice.
  QObject::connect(&dialog, &QFontDialog::currentFontChanged,
                   [this](const QFont& font) { FontDialog1Apply(font); });
  if (vcl::ExecModal(&dialog) == QDialog::Accepted) FontDialog1Apply(dialog.selectedFont());
}

// The font also affects printing, since its pixel height sets the line step through
// MemoFontHeight.
void TFormShortReference::FontDialog1Apply(const QFont& font) {
  Memo1->setFont(font);
}
