/*
 * Builds the Qt widgets of the source window and keeps them in step with a TFormSource. Button
 * clicks, menu items, shortcuts, two timers and the channel's socket each call a form method, and
 * Refresh carries the result back by copying the form's public fields into the widgets. The window
 * position goes the other way: moveEvent writes it into the form. While the view exists it drives
 * the form's timing, which it marks with EventLoopDriven. CreateSourceView is the way in and gives
 * nothing unless it runs on the QApplication's own thread.
 */
#include "twain_source/Udsview.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QShortcut>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

#include "platform/vcl/Hyperlabel.h"
#include "platform/win/QtColor.h"

// The tool bar's image list.
QIcon SourceToolImage(int index) {
  QStyle::StandardPixmap pixmap;
  switch (index) {
    case 0:
      pixmap = QStyle::SP_DialogCloseButton;
      break;
    case 8:
      pixmap = QStyle::SP_TitleBarMaxButton;
      break;
    case 9:
      pixmap = QStyle::SP_TitleBarMinButton;
      break;
    case 10:
      pixmap = QStyle::SP_MediaPlay;
      break;
    default:
      // An index outside the list gives a null icon, so the button stays blank.
      return QIcon();
  }
  return QApplication::style()->standardIcon(pixmap);
}

namespace {

// The length is passed along, so a zero byte inside the text does not cut it short.
QString qs(const std::string& s) {
  return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The source bitmap as a Qt image (a copy), for painting.
QImage toQImage(const TDibBitmap& b) {
  // Format_RGB32 holds one QRgb per pixel, which is why the loop can write each scan line through
  // a QRgb pointer. All depths are widened to it here, so painting needs no palette.
  QImage image(b.Width(), b.Height(), QImage::Format_RGB32);
  const auto& palette = b.Palette();
  for (int y = 0; y < b.Height(); ++y) {
    const std::uint8_t* row = b.Row(y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < b.Width(); ++x) {
      unsigned index = 0;
      switch (b.BitCount()) {
        case 1:
          // The leftmost pixel sits in the top bit: x = 10 reads byte 1 and shifts by 7 - 2 = 5.
          index = (row[x >> 3] >> (7 - (x & 7))) & 1u;
          break;
        case 4:
          // Two pixels share a byte, the even x in the high half: x = 5 reads the low half of byte
          // 2.
          index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u;
          break;
        case 8:
          index = row[x];
          break;
        case 16: {
          // Two bytes, low one first, hold five bits each of red, green and blue from the top
          // down, with the highest bit ignored. Each part is stretched from 0..31 to 0..255, so 31
          // becomes 255 and 16 becomes 131.
          const unsigned v = row[x * 2] | (unsigned(row[x * 2 + 1]) << 8);
          out[x] =
              qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31);
          // This continues the x loop, not the switch: the pixel is already written and must not
          // go through the palette lookup below.
          continue;
        }
        default: {
          // Whole-byte pixels are stored blue, green, red. At 32 bits the step is 4 and the fourth
          // byte is skipped.
          const int bpp = int(b.BitCount() / 8);
          out[x] = qRgb(row[x * bpp + 2], row[x * bpp + 1], row[x * bpp]);
          continue;
        }
      }
      // Palette entries take four bytes, blue first, so index 5 starts at byte 20. An index beyond
      // a short palette gives black instead of reading past its end: with 64 bytes, index 16
      // starts at 64 and fails the test.
      const std::size_t e = std::size_t(index) * 4;
      out[x] =
          e + 2 < palette.size() ? qRgb(palette[e + 2], palette[e + 1], palette[e]) : qRgb(0, 0, 0);
    }
  }
  return image;
}

// The client area under the tool bar: draws the source bitmap (FormPaint).
class TImageArea : public QWidget {
 public:
  TImageArea(TFormSource* form, QWidget* parent) : QWidget(parent), form_(form) {}
  void ImageChanged() {
    // Converting a bitmap touches each pixel, so it is done only when the form's image generation
    // has moved on. Refresh can therefore call this on each pass at little cost.
    if (form_->ImageGeneration() == shown_) return;
    shown_ = form_->ImageGeneration();
    image_ = form_->SourceBitmap().Empty() ? QImage() : toQImage(form_->SourceBitmap());
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter p(this);
    // Drawn unscaled from the top left corner; whatever exceeds the widget is clipped.
    p.drawImage(0, 0, image_);
  }

 private:
  TFormSource* form_;
  QImage image_;
  // Starts at the highest value so that the first call sees a difference even when the form's
  // generation is still 0.
  std::uint64_t shown_ = ~0ull;
};

// Child widgets, menus and timers belong to this window through Qt parentage, so the raw pointers
// below need no delete. The form is not owned and must outlive the view, because the destructor
// still writes to it.
class TSourceWindowView : public QWidget, public TSourceView {
 public:
  explicit TSourceWindowView(TFormSource* form) : form_(form) {
    setObjectName("FormSource");
    // CustomizeWindowHint with only the title hint leaves out the close button, so the user leaves
    // through the exit button, the menu or a shortcut.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Toolbar = new QToolBar(this);
    Toolbar->setObjectName("Toolbar");
    Toolbar->setMovable(false);
    Toolbar->setFixedHeight(form_->ToolBarHeight);
    Toolbar->setIconSize(QSize(32, 32));
    ToolButton1 = button("ToolButton1", 10);
    ToolButton3 = button("ToolButton3", form_->ToolButton3Image);
    shownImage3_ = form_->ToolButton3Image;
    ToolButton3->setToolTip("Alt-F2 : Click to Show / Hide Quenfor Viewer...");
    ToolButton2 = button("ToolButton2", 0);
    ToolButton2->setToolTip("Alt-F12 : Click to Exit  [...or Ctrl+Click to Force Exit].");
    ToolButton2->setPopupMode(QToolButton::MenuButtonPopup);
    QObject::connect(ToolButton1, &QToolButton::clicked, [this] { form_->ToolButton1Click(); });
    QObject::connect(ToolButton3, &QToolButton::clicked, [this] { form_->ToolButton3Click(); });
    // The exit runs on mouse-up of the button part; the arrow opens the menu.
    QObject::connect(ToolButton2, &QToolButton::clicked, [this] { form_->ToolButton2Click(); });
    // Slots run in the order they were connected, so ToolButton2Click comes first and this one
    // then does the exit, with Ctrl read at the moment of the click.
    QObject::connect(ToolButton2, &QToolButton::clicked, [this] {
      form_->ToolButton2MouseUp(QApplication::keyboardModifiers() & Qt::ControlModifier);
    });
    layout->addWidget(Toolbar);

    CGaugeProcess = new QProgressBar(this);
    CGaugeProcess->setObjectName("CGaugeProcess");
    CGaugeProcess->setRange(0, 100);
    CGaugeProcess->setTextVisible(false);
    CGaugeProcess->setFixedSize(127, 6);
    layout->addWidget(CGaugeProcess, 0, Qt::AlignHCenter);

    ImageArea = new TImageArea(form_, this);
    layout->addWidget(ImageArea, 1);

    HyperLabelQuenfor = new THyperLabel(this);
    HyperLabelQuenfor->setObjectName("HyperLabelQuenfor");
    HyperLabelQuenfor->SetLinkType(ltInternet);
    // The address is taken once, here, so the form's WebCaption must be filled before the view is
    // created; Refresh updates only the menu text. The label stays hidden and serves OpenWebLink.
    HyperLabelQuenfor->SetAddress(form_->WebCaption);
    HyperLabelQuenfor->hide();

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->hide();

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    for (int i = 0; i < 2; ++i) {
      Panels[i] = new QLabel(StatusBar1);
      Panels[i]->setAlignment(Qt::AlignCenter);
      Panels[i]->setFixedWidth(i == 0 ? 60 : 50);
      StatusBar1->addWidget(Panels[i]);
    }
    layout->addWidget(StatusBar1);

    BuildPopupMenu();
    BuildMainMenu();

    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setToolTip("Zenthe - TWAIN");
    TrayIcon1->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    QObject::connect(TrayIcon1, &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       if (reason == QSystemTrayIcon::DoubleClick) {
                         showNormal();
                         raise();
                       }
                     });
    if (QSystemTrayIcon::isSystemTrayAvailable()) TrayIcon1->show();

    TimerStatus = new QTimer(this);
    TimerStatus->setObjectName("TimerStatus");
    // The form counts its waits in ticks, so this interval sets their length: the limit of 3000
    // polls for a started viewer is 3000 x 20 ms = 60 s.
    TimerStatus->setInterval(20);
    QObject::connect(TimerStatus, &QTimer::timeout, [this] { form_->TimerStatusTimer(); });
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(200);
    QObject::connect(Timer1, &QTimer::timeout, [this] { form_->Timer1Timer(); });
    // A negative descriptor means there is no channel to watch. Channel then stays null, which
    // Refresh has to check.
    if (form_->ReceiverFd() >= 0) {
      Channel = new QSocketNotifier(form_->ReceiverFd(), QSocketNotifier::Read, this);
      QObject::connect(Channel, &QSocketNotifier::activated, [this] { form_->PumpMessages(); });
    }
    form_->EventLoopDriven = true;
    TimerStatus->start();
    Timer1->start();

    move(form_->Left, form_->Top);
    setFixedSize(form_->Width, form_->Height);
  }

  ~TSourceWindowView() override {
    UnregisterHotKeys();
    // The timers end with this view, so the form must stop counting on them.
    form_->EventLoopDriven = false;
  }

  void Refresh() override {
    // Setting sizes, texts or visibility can raise events that lead back here. The nested call
    // returns at once, and a field changed after it was copied shows at the next Refresh.
    if (refreshing_) return;
    refreshing_ = true;
    setWindowTitle(qs(form_->Caption));
    Panels[0]->setText(qs(form_->StatusPanel[0]));
    Panels[1]->setText(qs(form_->StatusPanel[1]));
    // QProgressBar ignores a value outside its range and would keep the old one, so 130 is shown
    // as 100.
    CGaugeProcess->setValue(std::clamp(form_->Gauge, 0, 100));
    // A new style sheet makes Qt restyle the bar, so it is set only when the colour differs from
    // the one shown.
    if (form_->GaugeColor != shownColour_) {
      shownColour_ = form_->GaugeColor;
      const QColor c = platform::win::toQColor(form_->GaugeColor);
      CGaugeProcess->setStyleSheet(
          QString("QProgressBar { border: none; background: palette(button); }"
                  "QProgressBar::chunk { background: %1; }")
              .arg(c.name()));
    }
    ToolButton1->setToolTip(qs(form_->ToolButton1Hint));
    ToolButton1->setEnabled(form_->ToolButton1Enabled && form_->ControlsEnabled);
    ToolButton3->setEnabled(form_->ControlsEnabled);
    ToolButton2->setEnabled(form_->ControlsEnabled);
    // The button is not checkable, so its pressed look is lost on release and has to be put back
    // from the form's state. setDown raises no click.
    ToolButton3->setDown(form_->ToolButton3Down);
    if (form_->ToolButton3Image != shownImage3_) {
      shownImage3_ = form_->ToolButton3Image;
      ToolButton3->setIcon(SourceToolImage(shownImage3_));
    }
    // Qt flips a checkable item by itself on a click; these lines put back what the form decided.
    // setChecked does not emit triggered, the signal the items are connected to, so copying the
    // state never runs a click handler.
    TwainRunautomatic->setChecked(form_->CaptureAutomaticChecked);
    Alwaysreturnanimage1->setChecked(form_->AlwaysReturnChecked);
    OpensViewerminimized1->setChecked(form_->OpensViewerMinimizedChecked);
    LeaveViewerOpen1->setChecked(form_->LeaveViewerOpenChecked);
    NeveropenViewer1->setChecked(form_->NeverOpenViewerChecked);
    Usenewmethod1->setChecked(form_->UseNewMethodChecked);
    // The order matches the bit numbers given to HotkeyItemClick: 0 for Alt-F1, 1 for Alt-F2, 2
    // for Alt-F12.
    QAction* const hotkeys[3] = {AltF1Acquire1, AltF2Previewonoff1, AltF12Exit1};
    for (int i = 0; i < 3; ++i) hotkeys[i]->setChecked(form_->HotkeyChecked[i]);
    OpenViewer1->setEnabled(form_->OpenViewerEnabled);
    // A submenu's entry is hidden through its menuAction; setVisible on the QMenu itself would act
    // on the popup.
    Resolution1->menuAction()->setVisible(form_->ResolutionVisible);
    Resolution1->menuAction()->setEnabled(form_->ResolutionVisible);
    N3->setVisible(form_->ResolutionVisible);
    Settings1->menuAction()->setVisible(form_->SettingsVisible);
    Camera1->setText(qs(form_->Camera1Caption));
    Version1->setText(qs(form_->Version1Caption));
    QuenforWeb->setText(qs(form_->WebCaption));
    while (Memo1->blockCount() - 1 < int(form_->Memo1.size()) && shownLines_ < form_->Memo1.size())
      Memo1->appendPlainText(qs(form_->Memo1[shownLines_++]));
    // The form's maximum wins: a Width of 200 with MaxWidth 139 gives 139. The fixed size also
    // keeps the user from resizing.
    setFixedSize(std::min(form_->Width, form_->MaxWidth),
                 std::min(form_->Height, form_->MaxHeight));
    ImageArea->ImageChanged();
    // The channel closes with the window.
    if (Channel && form_->ReceiverFd() < 0) Channel->setEnabled(false);
    // Done after the widgets are updated, so a window that appears already has its current
    // contents.
    if (form_->Visible() != isVisible()) setVisible(form_->Visible());
    refreshing_ = false;
  }

  void RegisterHotKeys() override {
    // Qt treats two shortcuts on the same keys as ambiguous and then does not emit activated, so a
    // repeated registration must drop the old set first.
    UnregisterHotKeys();
    // The id is all that WMHotKey receives, so it must stay paired with its keys.
    const struct {
      int id;
      QKeySequence keys;
    } keys[] = {{101, QKeySequence(Qt::ALT | Qt::Key_F1)},
                {102, QKeySequence(Qt::ALT | Qt::Key_F2)},
                {112, QKeySequence(Qt::ALT | Qt::Key_F12)}};
    for (const auto& k : keys) {
      auto* s = new QShortcut(k.keys, this);
      // Works while any window of this application is active, but not when another program has the
      // focus.
      s->setContext(Qt::ApplicationShortcut);
      // Captured by value, since the keys table is gone by the time the shortcut fires.
      const int id = k.id;
      QObject::connect(s, &QShortcut::activated, [this, id] { form_->WMHotKey(id); });
      HotKeys.push_back(s);
    }
  }

  void UnregisterHotKeys() override {
    // Deleted here rather than left to the parent, so the keys stop working at once and a later
    // registration starts from an empty list.
    for (QShortcut* s : HotKeys) delete s;
    HotKeys.clear();
  }

  void OpenWebLink() override { HyperLabelQuenfor->Execute(); }

  bool ChooseColour(COLORREF* colour) override {
    // The dialog runs its own event loop, so the timers go on calling the form while it is open.
    // Cancelling gives an invalid colour and leaves *colour unchanged.
    const QColor chosen = QColorDialog::getColor(platform::win::toQColor(*colour), this);
    if (!chosen.isValid()) return false;
    *colour = platform::win::fromQColor(chosen);
    return true;
  }

  // Components.
  QToolBar* Toolbar = nullptr;
  QToolButton* ToolButton1 = nullptr;
  QToolButton* ToolButton2 = nullptr;
  QToolButton* ToolButton3 = nullptr;
  QProgressBar* CGaugeProcess = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QLabel* Panels[2] = {nullptr, nullptr};
  THyperLabel* HyperLabelQuenfor = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QSystemTrayIcon* TrayIcon1 = nullptr;
  QTimer* TimerStatus = nullptr;
  QTimer* Timer1 = nullptr;
  QSocketNotifier* Channel = nullptr;
  TImageArea* ImageArea = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QMenu* Resolution1 = nullptr;
  QAction* Higher1 = nullptr;
  QAction* Lower1 = nullptr;
  QAction* N3 = nullptr;
  QAction* TwainRunautomatic = nullptr;
  QMenu* Options1 = nullptr;
  QAction* BarColor1 = nullptr;
  QMenu* File1 = nullptr;
  QAction* OpenFile1 = nullptr;
  QAction* ReturnandExit1 = nullptr;
  QAction* Alwaysreturnanimage1 = nullptr;
  QAction* OpensViewerminimized1 = nullptr;
  QAction* LeaveViewerOpen1 = nullptr;
  QMenu* UseHotkeys1 = nullptr;
  QAction* AltF1Acquire1 = nullptr;
  QAction* AltF2Previewonoff1 = nullptr;
  QAction* AltF12Exit1 = nullptr;
  QAction* OpenViewer1 = nullptr;
  QMenu* Settings1 = nullptr;
  QAction* NeveropenViewer1 = nullptr;
  QMenu* Test1 = nullptr;
  QAction* Usenewmethod1 = nullptr;
  QAction* Quit1 = nullptr;
  QMenu* Info1 = nullptr;
  QAction* Camera1 = nullptr;
  QAction* Version1 = nullptr;
  QAction* QuenforWeb = nullptr;
  std::vector<QShortcut*> HotKeys;

 protected:
  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    // Left and Top place the window once, in the constructor. From then on they only follow it, as
    // Refresh never moves the window.
    form_->Left = x();
    form_->Top = y();
  }

 private:
  // Buttons appear in the order of these calls, and Toolbar must already exist.
  QToolButton* button(const char* name, int image) {
    auto* b = new QToolButton(Toolbar);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setFixedSize(39, 38);
    b->setIcon(SourceToolImage(image));
    Toolbar->addWidget(b);
    return b;
  }

  QAction* item(QMenu* menu, const char* name, const char* caption, bool checkable,
                std::function<void()> onClick) {
    auto* a = menu->addAction(caption);
    a->setObjectName(name);
    a->setCheckable(checkable);
    // Items without an action pass nullptr; calling an empty std::function would throw, so nothing
    // is connected for them.
    if (onClick) QObject::connect(a, &QAction::triggered, [onClick] { onClick(); });
    return a;
  }

  QMenu* submenu(QMenu* menu, const char* name, const char* caption) {
    QMenu* m = menu->addMenu(caption);
    m->setObjectName(name);
    return m;
  }

  void BuildPopupMenu() {
    // Items appear in the order they are made. Refresh uses them without null checks, so even
    // those that stay hidden must be created here, and ToolButton2 must exist before the menu is
    // attached to it at the end.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    // Lets the form bring its state up to date just before the menu is shown.
    QObject::connect(PopupMenu1, &QMenu::aboutToShow, [this] { form_->PopupMenu1Popup(); });
    Resolution1 = submenu(PopupMenu1, "Resolution1", "Resolution");
    Higher1 = item(Resolution1, "Higher1", "Higher", false, [this] { form_->Higher1Click(); });
    Lower1 = item(Resolution1, "Lower1", "Lower", false, [this] { form_->Lower1Click(); });
    // A line of dashes as a text item (not a separator), with no action.
    N3 = item(PopupMenu1, "N3", "-----------------------", false, nullptr);
    // Disabled so that it cannot be picked; Refresh hides it together with the Resolution submenu
    // it divides off.
    N3->setEnabled(false);
    TwainRunautomatic = item(PopupMenu1, "TwainRunautomatic", "Capture Automatic", true,
                             [this] { form_->TwainRunautomaticClick(); });
    Options1 = submenu(PopupMenu1, "Options1", "Options");
    BarColor1 =
        item(Options1, "BarColor1", "Bar Color", false, [this] { form_->BarColor1Click(); });
    File1 = submenu(Options1, "File1", "File");
    OpenFile1 = item(File1, "OpenFile1", "Open", false, [this] { form_->OpenFile1Click(); });
    ReturnandExit1 = item(File1, "ReturnandExit1", "Return and Exit", false,
                          [this] { form_->ReturnandExit1Click(); });
    Alwaysreturnanimage1 = item(Options1, "Alwaysreturnanimage1", "Always return an image", true,
                                [this] { form_->Alwaysreturnanimage1Click(); });
    Alwaysreturnanimage1->setToolTip("Return fake image if no images acquired....");
    OpensViewerminimized1 = item(Options1, "OpensViewerminimized1", "Opens Viewer minimized", true,
                                 [this] { form_->OpensViewerminimized1Click(); });
    LeaveViewerOpen1 = item(Options1, "LeaveViewerOpen1", "Leave Viewer Open", true,
                            [this] { form_->LeaveViewerOpen1Click(); });
    UseHotkeys1 = submenu(Options1, "UseHotkeys1", "Hotkeys");
    AltF1Acquire1 = item(UseHotkeys1, "AltF1Acquire1", "Alt-F1 = Acquire", true,
                         [this] { form_->HotkeyItemClick(0); });
    AltF2Previewonoff1 = item(UseHotkeys1, "AltF2Previewonoff1", "Alt-F2 = Preview on/off", true,
                              [this] { form_->HotkeyItemClick(1); });
    AltF12Exit1 = item(UseHotkeys1, "AltF12Exit1", "Alt-F12 = Exit", true,
                       [this] { form_->HotkeyItemClick(2); });
    OpenViewer1 =
        item(Options1, "OpenViewer1", "Open Viewer", false, [this] { form_->OpenViewer1Click(); });
    // Refresh changes only whether this item is enabled, so it stays hidden.
    OpenViewer1->setVisible(false);
    Settings1 = submenu(Options1, "Settings1", "Settings...");
    NeveropenViewer1 = item(Settings1, "NeveropenViewer1", "Never open Viewer", true,
                            [this] { form_->NeveropenViewer1Click(); });
    Test1 = submenu(Settings1, "Test1", "Test");
    // Hiding the submenu puts "Use new method" out of the user's reach, while Refresh still keeps
    // its check mark current.
    Test1->menuAction()->setVisible(false);
    Usenewmethod1 = item(Test1, "Usenewmethod1", "Use new method", true,
                         [this] { form_->Usenewmethod1Click(); });
    Quit1 = item(PopupMenu1, "Quit1", "Exit", false, [this] { form_->Quit1Click(); });
    Info1 = submenu(PopupMenu1, "Info1", "Info");
    QuenforWeb = item(Info1, "QuenforWeb", "", false, [this] { OpenWebLink(); });
    Camera1 = item(Info1, "Camera1", "", false, nullptr);
    Camera1->setEnabled(false);
    Version1 = item(Info1, "Version1", "", false, nullptr);
    Version1->setEnabled(false);
    ToolButton2->setMenu(PopupMenu1);
  }

  void BuildMainMenu() {
    // The hidden main menu: only its shortcuts act.
    const struct {
      const char* caption;
      Qt::Key key;
      int functionKey;
    } entries[] = {{"Acquire", Qt::Key_F1, 1}, {"Toggle", Qt::Key_F2, 2}, {"Exit", Qt::Key_F3, 3}};
    for (const auto& e : entries) {
      auto* a = new QAction(e.caption, this);
      a->setShortcut(QKeySequence(e.key));
      // Limited to this window, so plain F1 to F3 are not taken from the host application's other
      // windows.
      a->setShortcutContext(Qt::WindowShortcut);
      const int key = e.functionKey;
      QObject::connect(a, &QAction::triggered, [this, key] { form_->MenuShortcut(key); });
      // An action's shortcut works only once the action belongs to a widget; no menu holds these,
      // so the window itself does.
      addAction(a);
    }
  }

 private:
  TFormSource* form_;
  bool refreshing_ = false;
  // A COLORREF has a zero top byte, so this matches no real colour and the first Refresh sets the
  // style sheet.
  COLORREF shownColour_ = 0xFFFFFFFF;
  int shownImage3_ = -1;
  std::size_t shownLines_ = 0;
};

}  // namespace

// The cast fails both without an application object and with a plain QCoreApplication, which
// cannot show widgets. Widgets must also live on the application's thread. In these cases, or
// without a form, the caller gets null and has to go on without a view.
std::unique_ptr<TSourceView> CreateSourceView(TFormSource* form) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!form || !app || QThread::currentThread() != app->thread()) return nullptr;
  return std::make_unique<TSourceWindowView>(form);
}
