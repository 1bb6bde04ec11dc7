// TFormMain: the button-bar mask and its menus, the tool-button pictures, the
// tool windows' switches, full screen, the window header and stay on top.
#include <QAction>
#include <QGroupBox>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

#include "platform/vcl/Screen.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/frame/Buttonbar.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Toolicons.h"
#include "viewer/frame/Unitlockapp.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/still/Unitvideocapture.h"

int SavedWindowTop = 0;
int SavedWindowHeight = 0;
int SavedWindowLeft = 0;
int SavedWindowWidth = 0;

namespace {

// The groups and buttons sit in rows of their own: hiding one closes its gap
// and leaves its enabled state alone.
void SetToolBarWidgetShown(QWidget* widget, bool visible) {
  if (widget) widget->setVisible(visible);
}

// Routes presses on the tool bar's free space to the button-bar menu.
class ToolBarPressFilter : public QObject {
 public:
  explicit ToolBarPressFilter(TFormMain* form) : QObject(form), form_(form) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* press = static_cast<QMouseEvent*>(event);
      const QPoint p = press->position().toPoint();
      form_->ToolBarButtonsMouseDown(press->button(), p.x(), p.y());
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TFormMain* form_;
};

}  // namespace

namespace {

// The handler of each bit's item in the button-bar menu.
using Handler = void (TFormMain::*)();
constexpr Handler kButtonBarHandlers[ButtonBarBits] = {
    &TFormMain::GrabAndProcess1Click,
    &TFormMain::CameraToolbar1Click,
    &TFormMain::AVICaptureToolbar1Click,
    &TFormMain::HighResolutionStillImage1Click,
    &TFormMain::AutoExposureOnOff1Click,
    &TFormMain::OpticsCalibrate1Click,
    &TFormMain::ExposureConverge1Click,
    &TFormMain::ExposureRescue1Click,
    &TFormMain::AutoWhiteBalanceOnOff1Click,
    &TFormMain::WhiteBalanceSpot1Click,
    &TFormMain::SaveSnapshot1Click,
    &TFormMain::PrintSnapshot1Click,
    &TFormMain::SnapshotToolbar1Click,
    &TFormMain::Exit2Click,
    &TFormMain::FileMenuVisibleClick,
    &TFormMain::ButtonToolbar1Click,
    &TFormMain::SupportMail1Click,
    &TFormMain::SaveorOpenProfile1Click,
    &TFormMain::LivePreview1Click,
    &TFormMain::Microscope1Click,
    &TFormMain::ExposureBar1Click,
    &TFormMain::Magnification2Click,
    &TFormMain::StatusBar1Click,
    &TFormMain::FocusAid1Click,
    &TFormMain::AutohideButtonbar3Click,
    &TFormMain::Windowheader1Click,
    &TFormMain::Buttonsonoff1Click,
    &TFormMain::ViewfinderFastUpdate1Click,
    &TFormMain::VisualizerMode1Click,
    &TFormMain::BlackFrameCompensate1Click,
    &TFormMain::ShadeCorrect1Click,
    &TFormMain::CameraCoolingOnOff1Click,
};

}  // namespace

void TFormMain::BuildButtonBarMenus() {
  PopupMenuSettings = new QMenu(this);
  PopupMenuSettings->setObjectName("PopupMenuSettings");
  for (int bit = 0; bit < ButtonBarBits; ++bit) {
    const ButtonBarItemInfo& info = ButtonBarItem(bit);
    QAction* item = PopupMenuSettings->addAction(
        QString::fromUtf8(info.caption.data(), qsizetype(info.caption.size())));
    item->setObjectName(QString::fromUtf8(info.itemName.data(), qsizetype(info.itemName.size())));
    item->setCheckable(true);
    ButtonBarItems[std::size_t(bit)] = item;
    // The apply sets every tick from the mask.
    QObject::connect(item, &QAction::triggered, this, kButtonBarHandlers[bit]);
    if (bit == bbExit || bit == bbFocusGroup) PopupMenuSettings->addSeparator();
  }
  ButtonToolbar1 = ButtonBarItems[bbButtonToolbar];
  AutoWhiteBalanceOnOff1 = ButtonBarItems[bbAutoWhiteBalance];
  WhiteBalanceSpot1 = ButtonBarItems[bbWhiteBalanceSpot];
  ViewfinderFastUpdate1 = ButtonBarItems[bbFastFocus];
  VisualizerMode1 = ButtonBarItems[bbVisualizer];
  CameraCoolingOnOff1 = ButtonBarItems[bbCooling];

  // Copies in the View menu and the preview pop-up click the button-bar menu's item.
  auto copy = [this](QMenu* menu, QAction*& target, const char* name, int bit, Handler handler) {
    const ButtonBarItemInfo& info = ButtonBarItem(bit);
    target = menu->addAction(QString::fromUtf8(info.caption.data(), qsizetype(info.caption.size())));
    target->setObjectName(name);
    target->setCheckable(true);
    QObject::connect(target, &QAction::triggered, this, handler);
  };
  View1->addSeparator();
  copy(View1, WindowsMenu, "WindowsMenu", bbMainMenu, &TFormMain::WindowsMenuClick);
  copy(View1, ButtonToolbarVisible, "ButtonToolbarVisible", bbButtonToolbar,
       &TFormMain::ButtonToolbarVisibleClick);
  copy(View1, StatusBarVisible, "StatusBarVisible", bbStatusBar, &TFormMain::StatusBarVisibleClick);
  copy(View1, AutohideButtonbar1, "AutohideButtonbar1", bbAutoHide,
       &TFormMain::AutohideButtonbar1Click);
  copy(View1, Windowheader2, "Windowheader2", bbNoWindowFrame, &TFormMain::Windowheader2Click);
  FullScreen1 = View1->addAction("Full Screen");
  FullScreen1->setObjectName("FullScreen1");
  FullScreen1->setShortcut(QKeySequence(Qt::Key_F9));
  QObject::connect(FullScreen1, &QAction::triggered, [this] { FullScreen1Click(); });
  PopupMenuPreview->addSeparator();
  copy(PopupMenuPreview, FilemenuVisible1, "FilemenuVisible1", bbMainMenu,
       &TFormMain::FilemenuVisible1Click);
  copy(PopupMenuPreview, AutohideButtonbar2, "AutohideButtonbar2", bbAutoHide,
       &TFormMain::AutohideButtonbar2Click);
  FullScteen1 = PopupMenuPreview->addAction("Full Screen");
  FullScteen1->setObjectName("FullScteen1");
  QObject::connect(FullScteen1, &QAction::triggered, this, &TFormMain::FullScteen1Click);

  // The menu button and the tool bar's free space open the button-bar menu;
  // the button's arrow opens it too.
  ToolButtonMenu->setMenu(PopupMenuSettings);
  ToolButtonMenu->setPopupMode(QToolButton::MenuButtonPopup);
  QObject::connect(ToolButtonMenu, &QToolButton::clicked, [this] { ToolButtonMenuClick(); });
  ToolBarButtons->installEventFilter(new ToolBarPressFilter(this));
  // A right press opens the button-bar menu only: no menu of Qt's own, whose
  // item would hide the bar behind "ButtonBar"'s back.
  ToolBarButtons->setContextMenuPolicy(Qt::PreventContextMenu);

  // The video capture window's switch.
  QObject::connect(ToolButtonViodeoCaptureToolbarVisible, &QToolButton::clicked, this,
                   &TFormMain::ToolButtonViodeoCaptureToolbarVisibleClick);

  // Stay on top.
  QObject::disconnect(StayonTop1, &QAction::triggered, nullptr, nullptr);
  QObject::connect(StayonTop1, &QAction::triggered, [this] {
    StayonTop1->setChecked(!StayonTop1->isChecked());  // the handler toggles
    StayonTop1Click();
  });
  ApplyToolButtonIcons();
}

namespace {

void AddMenuItemsTo(QWidget* window, QMenu* menu) {
  for (QAction* a : menu->actions()) {
    if (a->menu())
      AddMenuItemsTo(window, a->menu());
    else if (!a->isSeparator())
      window->addAction(a);
  }
}

}  // namespace

// Qt ignores the shortcuts of items that only live in a hidden menu bar: every
// item of the main menu is also the window's, so its shortcut works whether the
// bar is shown (full screen, "Main Menu" off) or not. The key of an item under
// a disabled menu does nothing.
void TFormMain::AddMainMenuShortcuts() {
  for (QAction* top : menuBar()->actions())
    if (top->menu()) AddMenuItemsTo(this, top->menu());
  FollowMenuStates(this);
}

void TFormMain::ApplyToolButtonIcons() {
  const std::pair<QToolButton*, std::pair<const char*, const char*>> icons[] = {
      {ToolButtonLivePreview, {"live", nullptr}},
      {ToolButtonVievFinder, {"fastfocus", nullptr}},
      {ToolButtonVisualizer, {"visualizer", nullptr}},
      {ToolButtonGrabAndProcess, {"grab", nullptr}},
      {ToolButtonCameraToolbarVisible, {"camera-settings", nullptr}},
      {ToolButtonViodeoCaptureToolbarVisible, {"video", nullptr}},
      {ToolButtonHighResolutionStilImage, {"still", nullptr}},
      {ToolButtonAutoExposureOn, {"autoexposure", nullptr}},
      {ToolButtonExposureConverge, {"converge", nullptr}},
      {ToolButtonReset, {"exposure-reset", nullptr}},
      {ToolButtonAutoWhiteBalanceOn, {"autowb", nullptr}},
      {ToolButtonWhiteBalanceSpot, {"wbspot", nullptr}},
      {ToolButtonBlackFrameComp, {"blackframe", nullptr}},
      {ToolButtonShadeCorrect, {"shading", nullptr}},
      {ToolButtonOpticsCalibrate, {"optics", nullptr}},
      {ToolButtonProfile, {"profile", "document-open"}},
      {ToolButtonSaveSnapshot, {"save", "document-save"}},
      {ToolButtonPrintSnapshot, {"print", "document-print"}},
      {ToolButtonMenu, {"buttonbar-menu", nullptr}},
      {ToolButtonHistogram, {"histogram", nullptr}},
      {ToolButtonSnapshotSettings, {"snapshot-settings", nullptr}},
      {ToolButtonMicroscope, {"microscope", nullptr}},
      {ToolButtonExit, {"exit", "application-exit"}},
      {ToolButtonEnableCooling, {"cooling", nullptr}},
      {ToolButtonCalibrateCameraMech, {"calibrate", nullptr}},
      {ToolButtonAcquireTestImage, {"testimage", nullptr}},
  };
  for (const auto& [button, names] : icons)
    if (button) button->setIcon(ToolIcon(names.first, names.second));
  if (Load1) Load1->setIcon(ToolIcon("open", "document-open"));
  if (Save1) Save1->setIcon(ToolIcon("save", "document-save"));
  if (Exit1) Exit1->setIcon(ToolIcon("exit", "application-exit"));
}

void TFormMain::UpdateButtonBar(int bits, bool setMode, bool on, bool store) {
  const ButtonBarChange change = ChangeButtonBarMask(ReadButtonBarMask(), std::uint32_t(bits),
                                                     setMode, on, store, CameraModelId);
  if (change.write) TFormRegistry::WriteInteger("ButtonBar", int(change.mask));
  const std::uint32_t mask = change.mask;
  auto shows = [mask](int bit) { return ButtonBarShows(mask, bit); };

  QWidget* const elements[ButtonBarBits] = {
      ToolButtonGrabAndProcess, ToolButtonCameraToolbarVisible,
      ToolButtonViodeoCaptureToolbarVisible, ToolButtonHighResolutionStilImage,
      ToolButtonAutoExposureOn, ToolButtonOpticsCalibrate, ToolButtonExposureConverge,
      ToolButtonReset, ToolButtonAutoWhiteBalanceOn, ToolButtonWhiteBalanceSpot,
      ToolButtonSaveSnapshot, ToolButtonPrintSnapshot, ToolButtonSnapshotSettings, ToolButtonExit,
      nullptr, nullptr, ToolButtonHistogram, ToolButtonProfile, ToolButtonLivePreview,
      ToolButtonMicroscope, GroupBoxExposure, GroupBoxMagnification, nullptr, GroupBoxFocus,
      nullptr, nullptr, ToolButtonMenu, ToolButtonVievFinder, ToolButtonVisualizer,
      ToolButtonBlackFrameComp, ToolButtonShadeCorrect, ToolButtonEnableCooling};
  for (int bit = 0; bit < ButtonBarBits; ++bit) {
    bool visible = shows(bit);
    // A monochrome camera has no white balance.
    if (MonoCamera && (bit == bbAutoWhiteBalance || bit == bbWhiteBalanceSpot)) visible = false;
    SetToolBarWidgetShown(elements[bit], visible);
    if (QAction* item = ButtonBarItems[std::size_t(bit)])
      item->setChecked(bit == bbNoWindowFrame ? !visible : visible);
  }
  // The bars, the main menu and their copies.
  menuBar()->setVisible(shows(bbMainMenu));
  for (QAction* item : {WindowsMenu, FilemenuVisible1}) item->setChecked(shows(bbMainMenu));
  // The engineering menus go with the main menu, at the engineering level only.
  if (TFormLockApp::GetAccessLevel() == EngineeringCode) {
    Enginnering1->menuAction()->setVisible(shows(bbMainMenu));
    EnableMenu(Enginnering1, shows(bbMainMenu));
    Calibrate1->menuAction()->setVisible(shows(bbMainMenu));
  }
  ToolBarButtons->setVisible(shows(bbButtonToolbar));
  ButtonToolbarVisible->setChecked(shows(bbButtonToolbar));
  for (QAction* item : {ButtonBarItems[bbAutoHide], AutohideButtonbar1, AutohideButtonbar2}) {
    item->setEnabled(shows(bbButtonToolbar));
    item->setChecked(shows(bbAutoHide));
  }
  StatusBar->setVisible(shows(bbStatusBar));
  StatusBarVisible->setChecked(shows(bbStatusBar));
  Windowheader2->setChecked(!shows(bbNoWindowFrame));
  FocusAidOn = shows(bbFocusGroup);
  ToolbarHideCountdown = ButtonBarHideCountdown(mask);
  // The frame: none when the bit is set.
  const bool frameless = shows(bbNoWindowFrame);
  if (bool(windowFlags() & Qt::FramelessWindowHint) != frameless) {
    const bool visible = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, frameless);
    if (visible) show();
  }
}

// ---- Tool windows --------------------------------------------------------------------------

void TFormMain::ShowVideoToolbar(bool show) {
  for (QAction* item : {VideoCaptureToolbar1, VideoCaptureToolbarVisible1}) item->setChecked(show);
  ToolButtonViodeoCaptureToolbarVisible->setChecked(show);
  TFormRegistry::WriteInteger("VideoCaptureToolbarVisible", show ? 1 : 0);
  ShowVideoCaptureWindow(show);
}

void TFormMain::VideoCaptureToolbar1Click() {
  ShowVideoToolbar(!VideoCaptureToolbar1->isChecked());
}

void TFormMain::ToolButtonViodeoCaptureToolbarVisibleClick() {
  ShowVideoToolbar(!VideoCaptureToolbar1->isChecked());
}

void TFormMain::VideoCaptureToolbarVisible1Click() {
  ShowVideoToolbar(!VideoCaptureToolbarVisible1->isChecked());
}

void TFormMain::VideoCaptureClick() {
  if (!FormVideoCapture) return;
  FormVideoCapture->show();
  FormVideoCapture->raise();
  FormVideoCapture->activateWindow();
}

// ---- Frame, full screen, stay on top -------------------------------------------------------

void TFormMain::FullScreen1Click() {
  // The floating tool windows are owned top-level windows: they keep their
  // owner when its native window is re-created for the new frame.
  const bool frameless = bool(windowFlags() & Qt::FramelessWindowHint);
  if (frameless) {
    // The saved place is the frame's: given to the frameless window, it is
    // where the frame goes when the frame comes back.
    resize(std::max(SavedWindowWidth, minimumWidth()), std::max(SavedWindowHeight, minimumHeight()));
    move(SavedWindowLeft, SavedWindowTop);
    UpdateButtonBar(int(AllButtonBarBits), true, true, false);
    if (windowFlags() & Qt::FramelessWindowHint) {
      setWindowFlag(Qt::FramelessWindowHint, false);
      show();
    }
    StatusBar->setVisible(true);
    // Fitted with the frame it gets, title bar included.
    vcl::KeepOnScreen(this);
  } else {
    ShowCameraToolbar(false);
    // The frame's place and the client area's size, as move and resize put them back.
    SavedWindowTop = y();
    SavedWindowHeight = height();
    SavedWindowLeft = x();
    SavedWindowWidth = width();
    const QRect screenArea = screen() ? screen()->geometry() : QRect(0, 0, 1024, 768);
    UpdateButtonBar(int(AllButtonBarBits), true, false, false);
    setWindowFlag(Qt::FramelessWindowHint, true);
    setGeometry(0, 0, screenArea.width(), screenArea.height());
    show();
    StatusBar->setVisible(false);
  }
}

void TFormMain::FullScteen1Click() {
  FullScreen1->trigger();
}

void TFormMain::Windowheader1Click() {
  ToggleButtonBarBit(bbNoWindowFrame);
}

void TFormMain::StayonTop1Click() {
  StayonTop1->setChecked(!StayonTop1->isChecked());
  TFormRegistry::WriteInteger("MainFormStayOnTop", StayonTop1->isChecked() ? 1 : 0);
  ApplyStayOnTop();
}

// ---- The button-bar menu -------------------------------------------------------------------

void TFormMain::ToggleButtonBarBit(int bit) {
  UpdateButtonBar(int(ButtonBarBit(bit)), false, false, true);
}

void TFormMain::ClickButtonBarItem(int bit) {
  ButtonBarItems[std::size_t(bit)]->trigger();
}

void TFormMain::GrabAndProcess1Click() {
  ToggleButtonBarBit(bbGrabAndProcess);
}

void TFormMain::CameraToolbar1Click() {
  ToggleButtonBarBit(bbCameraToolbar);
}

void TFormMain::AVICaptureToolbar1Click() {
  ToggleButtonBarBit(bbVideoCaptureToolbar);
}

void TFormMain::HighResolutionStillImage1Click() {
  ToggleButtonBarBit(bbHighResolutionStillImage);
}

void TFormMain::AutoExposureOnOff1Click() {
  ToggleButtonBarBit(bbAutoExposure);
}

void TFormMain::OpticsCalibrate1Click() {
  ToggleButtonBarBit(bbOpticsCalibrate);
}

void TFormMain::ExposureConverge1Click() {
  ToggleButtonBarBit(bbExposureConverge);
}

void TFormMain::ExposureRescue1Click() {
  ToggleButtonBarBit(bbExposureReset);
}

void TFormMain::AutoWhiteBalanceOnOff1Click() {
  ToggleButtonBarBit(bbAutoWhiteBalance);
}

void TFormMain::WhiteBalanceSpot1Click() {
  ToggleButtonBarBit(bbWhiteBalanceSpot);
}

void TFormMain::SaveSnapshot1Click() {
  ToggleButtonBarBit(bbSaveSnapshot);
}

void TFormMain::PrintSnapshot1Click() {
  ToggleButtonBarBit(bbPrintSnapshot);
}

void TFormMain::SnapshotToolbar1Click() {
  ToggleButtonBarBit(bbSnapshotSettings);
}

void TFormMain::Exit2Click() {
  ToggleButtonBarBit(bbExit);
}

void TFormMain::FileMenuVisibleClick() {
  ToggleButtonBarBit(bbMainMenu);
}

void TFormMain::ButtonToolbar1Click() {
  ToggleButtonBarBit(bbButtonToolbar);
}

void TFormMain::SupportMail1Click() {
  ToggleButtonBarBit(bbHistogram);
}

void TFormMain::SaveorOpenProfile1Click() {
  ToggleButtonBarBit(bbProfile);
}

void TFormMain::LivePreview1Click() {
  ToggleButtonBarBit(bbLivePreview);
}

void TFormMain::Microscope1Click() {
  ToggleButtonBarBit(bbMicroscope);
}

void TFormMain::ExposureBar1Click() {
  ToggleButtonBarBit(bbExposureGroup);
}

void TFormMain::Magnification2Click() {
  ToggleButtonBarBit(bbMagnificationGroup);
}

void TFormMain::StatusBar1Click() {
  ToggleButtonBarBit(bbStatusBar);
}

void TFormMain::FocusAid1Click() {
  ToggleButtonBarBit(bbFocusGroup);
}

void TFormMain::AutohideButtonbar3Click() {
  ToggleButtonBarBit(bbAutoHide);
}

void TFormMain::Buttonsonoff1Click() {
  ToggleButtonBarBit(bbMenuButton);
}

void TFormMain::ViewfinderFastUpdate1Click() {
  ToggleButtonBarBit(bbFastFocus);
}

void TFormMain::VisualizerMode1Click() {
  ToggleButtonBarBit(bbVisualizer);
}

void TFormMain::BlackFrameCompensate1Click() {
  ToggleButtonBarBit(bbBlackFrame);
}

void TFormMain::ShadeCorrect1Click() {
  ToggleButtonBarBit(bbShading);
}

// The copies in the View menu and the preview pop-up.
void TFormMain::WindowsMenuClick() {
  ClickButtonBarItem(bbMainMenu);
}

void TFormMain::FilemenuVisible1Click() {
  ClickButtonBarItem(bbMainMenu);
}

void TFormMain::ButtonToolbarVisibleClick() {
  ClickButtonBarItem(bbButtonToolbar);
}

void TFormMain::StatusBarVisibleClick() {
  ClickButtonBarItem(bbStatusBar);
}

void TFormMain::AutohideButtonbar1Click() {
  ClickButtonBarItem(bbAutoHide);
}

void TFormMain::AutohideButtonbar2Click() {
  ClickButtonBarItem(bbAutoHide);
}

void TFormMain::Windowheader2Click() {
  ClickButtonBarItem(bbNoWindowFrame);
}

void TFormMain::ToolBarButtonsMouseDown(Qt::MouseButton button, int x, int y) {
  if (button != Qt::RightButton) return;
  PopupMenuSettings->popup(
      QPoint(this->x() + ToolBarButtons->x() + x, this->y() + ToolBarButtons->y() + y));
}

QPoint TFormMain::ToolButtonMenuPoint() const {
  // The button's position on the tool bar, taken as screen coordinates as the
  // original did, would put the menu anywhere; the same offsets are applied to
  // the button's real place on the screen.
  const QPoint corner = ToolButtonMenu->mapToGlobal(QPoint(0, 0));
  return QPoint(corner.x() - 40, corner.y() + ToolButtonMenu->height() + 16);
}

void TFormMain::ToolButtonMenuClick() {
  PopupMenuSettings->popup(ToolButtonMenuPoint());
}
