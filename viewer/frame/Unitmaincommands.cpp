// TFormMain: event sounds, the tray icon and the clock, the minimise hooks,
// the commands that open windows or forward to another command, the launchers,
// the engineering switches, the workspace and registry profile commands and
// the settings reset.
#include <unistd.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <utility>

#include "platform/vcl/Dialogs.h"
#include "platform/win/Paths.h"
#include "viewer/camera/Unitgainrgb.h"
#include "viewer/camera/Unitsnapshot.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Buttonbar.h"
#include "viewer/frame/Eventsound.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Timetext.h"
#include "viewer/frame/Toolicons.h"
#include "viewer/frame/Unitlockapp.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/Unitwindows.h"
#include "viewer/frame/Unitwmcopy.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/still/Stilllaterforms.h"
#include "viewer/still/Unitdicom.h"
#include "viewer/still/Unitwrapsaj2k.h"

// Builds the main window's command menus and handles what they start, with the registry, reached
// through TFormRegistry, as the store for options and profiles. BuildCommandMenus must run before
// LoadCommandSettings, which ticks items created there. Popup and toolbar handlers such as
// Load2Click only trigger the matching menu action, so the work stays in one handler. AppMinimize
// and AppRestore work as a pair through PausedByMinimize, and ShowToolWindow queues windows that
// AppRestore shows later. Saving and loading a profile copies the settings between the registry
// and a file, while frame processing is held by a PauseFrames object.
int LastSoundKind = 0;
// True only when AppMinimize itself switched the preview off. AppRestore then switches it on
// again, while a preview that was already off stays off.
bool PausedByMinimize = false;
// Home key presses counted by FormKeyDown; the fifth reveals UpgradeCamera1.
int HomeKeyCount = 0;
// Set when PausePreviewForMdi has run its phase 0 action and cleared by its phase 1 action, so
// phase 0 acts at most once between two phase 1 actions.
bool PreviewPausedForMdi = false;

namespace {

// The one player shared by all event sounds. PlayEventSound creates it on first use unless
// SetEventSoundPlayer supplied one before.
std::unique_ptr<platform::sound::EventPlayer> SoundPlayer;

// An option item: its click ticks it and stores 1 or 0 at once.
void StoredOption(QAction* item, const char* value) {
  // Qt changes the tick before it emits triggered, so isChecked() is already the new state. The
  // lambda keeps the pointer and not the text, so the value name must outlive the item; a string
  // literal does.
  QObject::connect(item, &QAction::triggered, [item, value] {
    TFormRegistry::WriteInteger(value, item->isChecked() ? 1 : 0);
  });
}

// The workspace file's extension: ".QVX", unless the name already ends in it
// in any letter case (file names are case-sensitive here).
std::string ProfileFileName(const std::string& chosen) {
  // Anything after the last dot counts as the extension and is replaced: "Profile" becomes
  // "Profile.QVX" and "scan.v2" becomes "scan.QVX", while "scan.qvx" is returned unchanged.
  std::filesystem::path p(chosen);
  std::string ext = p.extension().string();
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII letters,
  // hence the cast to unsigned char.
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (ext == ".QVX") return chosen;
  p.replace_extension(".QVX");
  return p.string();
}

bool IsEngineering() {
  return TFormLockApp::GetAccessLevel() == EngineeringCode;
}

// A helper program of the suite, by absolute path: beside the viewer, else in
// the installation folder; "" when neither has it.
std::string HelperProgram(const std::string& name) {
  for (const std::string& folder :
       {platform::win::executableFolder(), platform::win::installationFolder()}) {
    // An empty folder would turn the path into "/" plus the name, a file in the root directory.
    if (folder.empty()) continue;
    const std::string path = folder + "/" + name;
    // With an error_code the test does not throw on an unreadable folder; it returns false and the
    // search goes on.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return {};
}

// Runs the tool synchronously and reports the outcome in a message box. The caller is blocked
// meanwhile, for at most 5 seconds until the start and 30 more until the end.
void RunRegistrationTool(bool unregister) {
  const std::string tool = HelperProgram("regsvr32");
  if (tool.empty()) {
    vcl::MessageBox(
        "The registration tool regsvr32 was not found beside this program or in the "
        "installation folder.\nThe colour filter brtf.ax can not be " +
            std::string(unregister ? "unregistered." : "registered."),
        vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
    return;
  }
  QStringList args;
  if (unregister) args << "/u";
  args << "brtf.ax";
  QProcess process;
  process.start(QString::fromStdString(tool), args);
  // The exit status and code mean something only after the process has finished, so this result is
  // tested before them. The QProcess is local, so a tool still running after the time limit is
  // killed when the function returns.
  const bool finished = process.waitForStarted(5000) && process.waitForFinished(30000);
  const std::string entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
    vcl::MessageBox(entry + " in brtf.ax succeeded.", vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
  } else {
    // The tool's own error text is preferred; the exit code is shown only when standard error is
    // empty.
    std::string detail = process.readAllStandardError().trimmed().toStdString();
    if (detail.empty()) detail = "exit code " + std::to_string(process.exitCode());
    vcl::MessageBox(entry + " in brtf.ax failed.\n" + detail, vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
  }
}

}  // namespace

// ---- Event sounds --------------------------------------------------------------------------

const char* EventSoundFile(unsigned kind) {
  static const char* const files[] = {"CAMERA.WAV",  "SOUND111.WAV", "SOUND136.WAV",
                                      "SOUND22.WAV", "SOUND49.WAV",  "SOUND16.WAV"};
  // Kinds count from 1 and the table from 0, so kind 1 gives CAMERA.WAV and kind 3 SOUND136.WAV.
  // Kind 0 and kinds above 6 give a null pointer, which the caller must test.
  return kind >= 1 && kind <= 6 ? files[kind - 1] : nullptr;
}

// Takes ownership of the player. Clearing LastSoundKind makes the next PlayEventSound open its
// file in the new player, which has none of the earlier player's files loaded. After a null
// player, PlayEventSound creates the default one again.
void SetEventSoundPlayer(std::unique_ptr<platform::sound::EventPlayer> player) {
  SoundPlayer = std::move(player);
  LastSoundKind = 0;
}

// Returns false only when InstallDir is not set. An unknown kind or a file that can't be opened
// still returns true, so the result does not tell whether a sound was heard.
bool TFormMain::PlayEventSound(unsigned kind, bool keepPlaying) {
  if (!InstallDir) return false;
  if (!SoundPlayer) SoundPlayer = platform::sound::makeEventPlayer();
  if (!keepPlaying) SoundPlayer->stop();
  // A repeated kind skips the lookup and the opening: calling with 2 twice opens SOUND111.WAV once
  // and plays it twice.
  if (int(kind) != LastSoundKind) {
    const char* file = EventSoundFile(kind);
    if (!file) return true;
    // The installation folder's own file, else the suite's in data/.
    std::string path = *InstallDir + "/" + file;
    std::error_code error;
    if (!std::filesystem::exists(path, error))
      if (std::string shipped = *InstallDir + "/data/" + file;
          std::filesystem::exists(shipped, error))
        path = shipped;
    if (!SoundPlayer->open(path)) return true;
    // Stored only after a successful open, so a kind whose file failed to open is tried afresh on
    // the next call.
    LastSoundKind = int(kind);
  }
  SoundPlayer->play();
  return true;
}

// ---- Menus ---------------------------------------------------------------------------------

void TFormMain::BuildCommandMenus() {
  // The connection has no context object, so it lasts as long as the item does. Most of the
  // lambdas capture this, so the items must not fire after the form is gone.
  auto on = [](QAction* item, auto fn) { QObject::connect(item, &QAction::triggered, fn); };

  // File: the workspace commands.
  Load1->setShortcut(QKeySequence(Qt::Key_F6));
  Save1->setShortcut(QKeySequence(Qt::Key_F5));
  on(Load1, [this] { Load1Click(); });
  on(Save1, [this] { Save1Click(); });
  PopupMenuProfile = new QMenu(this);
  PopupMenuProfile->setObjectName("PopupMenuProfile");
  on(AddItem(PopupMenuProfile, Load2, "Load2", "Open"), [this] { Load2Click(); });
  on(AddItem(PopupMenuProfile, Save2, "Save2", "Save"), [this] { Save2Click(); });
  ToolButtonProfile->setMenu(PopupMenuProfile);
  // The button has two parts in this mode: the main part emits clicked, which loads a profile, and
  // the arrow opens the popup with Open and Save.
  ToolButtonProfile->setPopupMode(QToolButton::MenuButtonPopup);
  QObject::connect(ToolButtonProfile, &QToolButton::clicked, this,
                   &TFormMain::ToolButtonProfileClick);

  // View: tools, the video capture window and its switch.
  on(AddItem(View1, VideoCapture, "VideoCapture", "Video Capture"), [this] { VideoCaptureClick(); });
  AddItem(View1, VideoCaptureToolbar1, "VideoCaptureToolbar1", "Video Capture Toolbar", true);
  ConnectClick(VideoCaptureToolbar1, [this] { VideoCaptureToolbar1Click(); });
  AddMenu(View1, Tools1, "Tools1", "Tools");
  on(AddItem(Tools1, DICOM1, "DICOM1", "DICOM Viewer"), [this] { DICOM1Click(); });
  // The submenu is hidden, but DICOM1 must still exist: MiniDICOMViewer1Click triggers it from the
  // preview popup.
  Tools1->menuAction()->setVisible(false);
  AddItem(PopupMenuPreview, VideoCaptureToolbarVisible1, "VideoCaptureToolbarVisible1",
          "Video Capture Toolbar", true);
  ConnectClick(VideoCaptureToolbarVisible1, [this] { VideoCaptureToolbarVisible1Click(); });
  QMenu* tools2 = nullptr;
  AddMenu(PopupMenuPreview, tools2, "Tools2", "Tools");
  QAction* miniDicom = nullptr;
  on(AddItem(tools2, miniDicom, "MiniDICOMViewer1", "Mini DICOM Viewer"),
     [this] { MiniDICOMViewer1Click(); });
  QAction* exit3 = nullptr;
  on(AddItem(PopupMenuPreview, exit3, "Exit3", "Exit program"), [this] { Exit3Click(); });

  // Camera > Reset > "All".
  on(AddItem(Reset1, All1, "All1", "All"), [this] { All1Click(); });

  // Settings.
  on(Windows1, [this] { Windows1Click(); });
  on(ApplicationTrayicon1, [this] { ApplicationTrayicon1Click(); });
  AddItem(Advanced1, SaveProfilesasflatfiles1, "SaveProfilesasflatfiles1", "Save Profiles as ASCII",
          true);
  on(SaveProfilesasflatfiles1, [this] { SaveProfilesasflatfiles1Click(); });
  AddMenu(Advanced1, DirectXSupport1, "DirectXSupport1", "DirectX Support");
  on(AddItem(DirectXSupport1, RegisterDirectShow1, "RegisterDirectShow1", "Register"),
     [this] { RegisterDirectShow1Click(); });
  on(AddItem(DirectXSupport1, Deregister1, "Deregister1", "Deregister"),
     [this] { Deregister1Click(); });
  AddItem(Options1, StopPreviewwhendeactivatingCameraWindow1,
          "StopPreviewwhendeactivatingCameraWindow1",
          "Stop Preview when deactivating Camera Window", true);
  on(StopPreviewwhendeactivatingCameraWindow1, [this] {
    // Qt has already flipped the tick and the click method flips it too, so it is first put back
    // here. From unticked: Qt ticks it, this line unticks it, and the method ticks it and stores
    // 1. Without this line each click would end where it began.
    StopPreviewwhendeactivatingCameraWindow1->setChecked(
        !StopPreviewwhendeactivatingCameraWindow1->isChecked());
    StopPreviewwhendeactivatingCameraWindow1Click();
  });
  AddItem(Options1, Warnwhenloadingfileswithnonpersistentcalibrationinformation1,
          "Warnwhenloadingfileswithnonpersistentcalibrationinformation1",
          "Warn when saving files with non-persistent calibration information", true);
  StoredOption(Warnwhenloadingfileswithnonpersistentcalibrationinformation1,
               "WarnLoadingNonPersistentCal");
  // TWAIN options, after "Enable".
  ConnectClick(AddItem(Twain1, TwainRunautomatic1, "TwainRunautomatic1", "Acquire automatic", true),
               [this] { TwainRunautomatic1Click(); });
  ConnectClick(AddItem(Twain1, TwainOpenandclosesilently1, "TwainOpenandclosesilently1",
                       "Open and close silently", true),
               [this] { TwainOpenandclosesilently1Click(); });
  ConnectClick(AddItem(Twain1, TwainRunminimized1, "TwainRunminimized1", "Run minimized", true),
               [this] { TwainRunminimized1Click(); });
  ConnectClick(AddItem(Twain1, Swapfile1, "Swapfile1", "Use swap file", true),
               [this] { Swapfile1Click(); });
  // Hidden, yet LoadCommandSettings still gives it the stored "TwainTx" state.
  Swapfile1->setVisible(false);
  // The pause after a hand-over keeps its stored value; its menu is not offered.
  AddMenu(Twain1, TwainPausePreview1, "TwainPausePreview1", "Pause preview ...");
  TwainPausePreview1->menuAction()->setVisible(false);
  // A QActionGroup is exclusive by default, so ticking one pause unticks the other four.
  auto* pauseGroup = new QActionGroup(this);
  const std::tuple<QAction**, const char*, const char*, int> pauses[] = {
      {&N0sec1, "N0sec1", "0 sec", 0},
      {&N2sec1, "N2sec1", "2 sec", 2},
      {&N4sec1, "N4sec1", "4 sec", 4},
      {&N6sec1, "N6sec1", "6 sec", 6},
      {&N8sec1, "N8sec1", "8 sec", 8}};
  for (const auto& [target, name, caption, seconds] : pauses) {
    AddItem(TwainPausePreview1, *target, name, caption, true);
    pauseGroup->addAction(*target);
    // The menu items outlive the local table, so each lambda carries its own copy of the number.
    const int value = seconds;
    on(*target, [value] { TFormRegistry::WriteInteger("TwainPausePreview", value); });
  }
  // setChecked does not emit triggered, so this initial tick writes nothing to the registry.
  // LoadCommandSettings later sets the tick from the stored value.
  N2sec1->setChecked(true);

  // Help: the driver notice.
  on(InstallDriver1, [this] { InstallDriver1Click(); });
  InstallDriver1->setText("Camera Driver...");

  // Engineering.
  Enginnering1->addSeparator();
  on(AddItem(Enginnering1, BrcamAPI1, "BrcamAPI1", "BrcamAPI"), [this] { BrcamAPI1Click(); });
  on(AddItem(Enginnering1, QV1, "QV1", "QV"), [this] { QV1Click(); });
  // The image-file binding's test window; enabled at the engineering level.
  on(AddItem(Enginnering1, JPEG2k1, "JPEG2k1", "JPEG2k"), [this] { ShowCommandWindow(WrapSAJ2k); });
  on(AddItem(Enginnering1, FPGA1, "FPGA1", "FPGA"), [this] { FPGA1Click(); });
  on(AddItem(Enginnering1, EEPROM1, "EEPROM1", "EEPROM"), [this] { EEPROM1Click(); });
  FPGA1->setEnabled(false);
  on(AddItem(Enginnering1, WMCOPY1, "WMCOPY1", "WM_COPY"), [this] { WMCOPY1Click(); });
  AddMenu(Enginnering1, Registry1, "Registry1", "Registry");
  on(AddItem(Registry1, Backup1, "Backup1", "Backup"), [this] { Backup1Click(); });
  on(AddItem(Registry1, Restore1, "Restore1", "Restore"), [this] { Restore1Click(); });
  on(AddItem(Registry1, NewRegSave1, "NewRegSave1", "New RegSave"), [this] { NewRegSave1Click(); });
  on(AddItem(Registry1, NewRegLoad1, "NewRegLoad1", "New RegLoad"), [this] { NewRegLoad1Click(); });
  on(AddItem(Enginnering1, ShowHideEngineering1, "ShowHideEngineering1",
             "Show / Hide Engineering menu (this)"),
     [this] { ShowHideEngineering1Click(); });
  AddItem(Enginnering1, ThemedPainting1, "ThemedPainting1", "Themed Painting", true);
  ThemedPainting1->setChecked(true);
  on(ThemedPainting1, [this] {
    // Same double flip as for the stop-preview option above: the click method does the real
    // toggle.
    ThemedPainting1->setChecked(!ThemedPainting1->isChecked());
    ThemedPainting1Click();
  });
  on(AddItem(Enginnering1, Photomatrix1, "Photomatrix1", "Photomatrix"),
     [this] { Photomatrix1Click(); });
  on(AddItem(Enginnering1, Terminate1, "Terminate1", "Terminate"), [this] { ShutDown(true); });
  AddItem(Enginnering1, AddCallback1, "AddCallback1", "Add Callback", true);
  AddCallback1->setVisible(false);
  on(AddCallback1, [this] {
    AddCallback1->setChecked(!AddCallback1->isChecked());
    AddCallback1Click();
  });

  // Calibrate > "Settings".
  // The submenu and its two calibration options come with the calibration commands.
  QMenu* calibrationSettings = Calibrate1->findChild<QMenu*>("CalibrationSettings");
  // The lookup goes by object name, so the name here must match the one under which the
  // calibration commands create the submenu.
  if (!calibrationSettings)
    AddMenu(Calibrate1, calibrationSettings, "CalibrationSettings", "Settings");
  Amnesia1 = new QAction(QStringLiteral("Flush registry settings"), calibrationSettings);
  Amnesia1->setObjectName("Amnesia1");
  // Puts the item at the top of the submenu. On an empty submenu value(0, nullptr) yields null,
  // and insertAction then appends.
  calibrationSettings->insertAction(calibrationSettings->actions().value(0, nullptr), Amnesia1);
  on(Amnesia1, [this] { Amnesia1Click(); });

  // "Move Stuff": hidden, its items work by their shortcuts.
  MoveStuff1 = menuBar()->addMenu("Move Stuff");
  MoveStuff1->setObjectName("MoveStuff1");
  MoveStuff1->menuAction()->setObjectName("MoveStuff1");
  AddItem(MoveStuff1, Enginneringlogin1, "Enginneringlogin1", "Enginnering login")
      ->setShortcut(QKeySequence("Shift+Alt+Backspace"));
  on(Enginneringlogin1, [this] { Enginneringlogin1Click(); });
  on(AddItem(MoveStuff1, Who1, "Who1", "Who"), [this] { Who1Click(); });
  Who1->setShortcut(QKeySequence("Alt+Backspace"));
  AddItem(MoveStuff1, Flushregistry1, "Flushregistry1", "Flush registry");
  on(Flushregistry1, [this] { Flushregistry1Click(); });
  MoveStuff1->menuAction()->setVisible(false);
  // Shortcuts of actions that live only in a hidden menu would not fire; adding the actions to the
  // main window keeps them active.
  addActions(MoveStuff1->actions());

  // The clock.
  TimerClock = new QTimer(this);
  TimerClock->setObjectName("TimerClock");
  TimerClock->setInterval(1000);
  QObject::connect(TimerClock, &QTimer::timeout, [this] { TimerClockTimer(); });
  // From the first tick on, TimerClockTimer uses TrayIcon1 and StatusBar, so both must exist by
  // the time events are processed.
  TimerClock->start();
}

// ---- Tray icon and clock -------------------------------------------------------------------

void TFormMain::ConnectTrayIcon() {
  // The main window hides while minimised with the tray icon in use, and while
  // the Mini GUI stands in for it: the program ends through the main window's
  // close or ShutDown, never because no window is visible.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // A right press captures, a double click restores the window.
  QObject::connect(TrayIcon1, &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Context) TrayIcon1MouseDown(true);
                     if (reason == QSystemTrayIcon::DoubleClick) {
                       showNormal();
                       raise();
                       activateWindow();
                     }
                   });
}

// Blinks the tray icon and refreshes the clock panel, once per TimerClock tick.
void TFormMain::TimerClockTimer() {
  static const char* const pictures[] = {"tray-blank", "tray-on", "tray-off"};
  int index = TrayIcon1->property("imageIndex").toInt();
  // Any picture is followed by the blank one, and the blank one by the picture for the camera
  // state. With a camera open the index runs 0, 1, 0, 1; without one 0, 2, 0, 2. A property never
  // set reads as 0.
  index = index != 0 ? 0 : (CurrentCameraHandle != 0 ? 1 : 2);
  TrayIcon1->setProperty("imageIndex", index);
  TrayIcon1->setIcon(ToolIcon(pictures[index]));
  if (CurrentCameraHandle == 0) TrayIcon1->setToolTip("No Camera");
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale locale;
  StatusBar->SetPanelText(
      7, std::string(10, ' ') + LongTimeText(now.time()) + "  " +
             locale.toString(now.date(), QLocale::ShortFormat).toStdString());
}

// Goes through the action and not its handler, so a disabled GrabHiResImage1 ignores the press.
void TFormMain::TrayIcon1MouseDown(bool rightButton) {
  if (rightButton && GrabHiResImage1) GrabHiResImage1->trigger();
}

void TFormMain::ApplicationTrayicon1Click() {
  // The item ticked itself.
  const bool on = ApplicationTrayicon1->isChecked();
  TFormRegistry::WriteInteger("ApplicationTrayicon", on ? 1 : 0);
  // The choice is stored even on a desktop without a system tray; only the icon's visibility
  // depends on one being available.
  TrayIcon1->setVisible(on && QSystemTrayIcon::isSystemTrayAvailable());
}

// ---- Minimise and restore ------------------------------------------------------------------

void TFormMain::AppMinimize() {
  // Cleared first so that a flag from an earlier minimise can't restart a preview that is off this
  // time.
  PausedByMinimize = false;
  if (PreviewOn1->isChecked()) {
    PausedByMinimize = true;
    PreviewOn1->trigger();
  }
}

void TFormMain::AppRestore() {
  // The tool windows asked for while minimised come now, over the main window.
  const auto waiting = std::exchange(toolWindowsAtRestore_, {});
  for (const auto& [window, place] : waiting) ShowToolWindow(window, true, place);
  if (!PausedByMinimize) return;
  PausedByMinimize = false;
  PreviewOn1->trigger();
}

// Shows or hides a tool window; while the main window is minimised a show request is queued for
// AppRestore. The optional place callback runs just before the window is shown, so it appears at
// its final position.
void TFormMain::ShowToolWindow(QWidget* window, bool show, std::function<void()> place) {
  if (!window) return;
  // Drops an earlier request for the same window, so the latest call wins: a hide while minimised
  // cancels a queued show, and a second show replaces the first one's place callback.
  std::erase_if(toolWindowsAtRestore_, [window](const auto& w) { return w.first == window; });
  if (!show) {
    window->hide();
    return;
  }
  // A tool window shown over a minimised main window would stand alone on
  // the desktop (and take the keyboard).
  if (isMinimized()) {
    toolWindowsAtRestore_.emplace_back(window, std::move(place));
    return;
  }
  if (place) place();
  window->show();
  window->raise();
}

// Does nothing unless the stored CameraMDI is 0, startup is complete and the option is ticked.
// Phase 1 acts on a ticked preview and phase 0 on an unticked one. After phase 0 has acted once, a
// preview the user then switches off stays off at further phase 0 calls, until phase 1 finds it
// ticked again.
void TFormMain::PausePreviewForMdi(char phase) {
  if (TFormRegistry::ReadIntegerDef("CameraMDI", 0) != 0 || !StartupComplete ||
      !StopPreviewwhendeactivatingCameraWindow1 ||
      !StopPreviewwhendeactivatingCameraWindow1->isChecked())
    return;
  if (phase == 1 && PreviewOn1->isChecked()) {
    PreviewPausedForMdi = false;
    PreviewOn1Click();
  } else if (phase == 0 && !PreviewOn1->isChecked() && !PreviewPausedForMdi) {
    PreviewOn1Click();
    PreviewPausedForMdi = true;
  }
}

// Toggles the tick itself and stores the result, so a caller must pass the item in its state
// before the click.
void TFormMain::StopPreviewwhendeactivatingCameraWindow1Click() {
  QAction* item = StopPreviewwhendeactivatingCameraWindow1;
  item->setChecked(!item->isChecked());
  TFormRegistry::WriteInteger("StopPreviewwhendeactivatingCameraWindow", item->isChecked() ? 1 : 0);
}

// ---- Windows and forwarding commands -------------------------------------------------------

void TFormMain::ShowCommandWindow(QWidget* window, bool activate) {
  if (!window) return;
  window->show();
  window->raise();
  if (activate) window->activateWindow();
}

void TFormMain::Windows1Click() {
  ShowCommandWindow(FormWindows);
}

void TFormMain::DICOM1Click() {
  ShowCommandWindow(FormDICOM);
}

void TFormMain::BrcamAPI1Click() {
  ShowCommandWindow(WrapBrcam);
}

void TFormMain::MiniDICOMViewer1Click() {
  // Triggering the menu action, as the forwarding commands below do too, respects its enabled
  // state and runs everything connected to it.
  DICOM1->trigger();
}

void TFormMain::Exit3Click() {
  Exit1->trigger();
}

void TFormMain::ToolButtonExitClick() {
  Exit1->trigger();
}

void TFormMain::Load2Click() {
  Load1->trigger();
}

void TFormMain::ToolButtonProfileClick() {
  Load1->trigger();
}

void TFormMain::Save2Click() {
  Save1->trigger();
}

void TFormMain::Amnesia1Click() {
  // Deletes the settings but leaves the camera connection alone; All1Click passes true to
  // reconnect as well.
  ResetSettings(false);
}

void TFormMain::Who1Click() {}

void TFormMain::Photomatrix1Click() {}

void TFormMain::Enginneringlogin1Click() {
  if (FormLockApp) vcl::ExecModal(FormLockApp);
}

void TFormMain::AddCallback1Click() {
  AddCallback1->setChecked(!AddCallback1->isChecked());
  if (CurrentCameraHandle == 0) return;
  // The direction follows the callback id and not the tick: -1 asks for callbacks to be switched
  // on, any other id for off.
  EnableFrameCallbacks(StreamingCallbackId == -1);
}

// The WM_COPYDATA test window: "Tx" sends the still image to the TWAIN source.
void TFormMain::WMCOPY1Click() {
  if (FormWM_COPY) vcl::ExecModal(FormWM_COPY);
}

void TFormMain::ShowHideEngineering1Click() {
  Enginnering1->menuAction()->setVisible(!Enginnering1->menuAction()->isVisible());
}

void TFormMain::ThemedPainting1Click() {
  // The toolkit themes every control itself; the switch only keeps its tick.
  ThemedPainting1->setChecked(!ThemedPainting1->isChecked());
}

// Returns true once the settings are deleted and false when the user declines. Unlike
// ResetSettings it writes no start values afterwards.
bool TFormMain::Flushregistry1Click() {
  if (vcl::MessageBox("Preparing to delete registry settings!\nContinue?", vcl::kViewerCaption,
                      vcl::MB_YESNO | vcl::MB_ICONQUESTION | vcl::MB_TOPMOST) != vcl::IDYES)
    return false;
  TFormRegistry::DeleteSettings();
  return true;
}

void TFormMain::FormKeyDown(int key) {
  if (key != Qt::Key_Home) return;
  // Other keys return before the count and don't reset it, so the five presses need not be
  // consecutive. The item appears on the fifth.
  if (++HomeKeyCount >= 5 && UpgradeCamera1) UpgradeCamera1->setVisible(true);
}

void TFormMain::keyPressEvent(QKeyEvent* event) {
  FormKeyDown(event->key());
  // The base class still gets the event, so counting the key does not consume it.
  QMainWindow::keyPressEvent(event);
}

// ---- Launchers -----------------------------------------------------------------------------

void TFormMain::RegisterDirectShow1Click() {
  RunRegistrationTool(false);
}

void TFormMain::Deregister1Click() {
  RunRegistrationTool(true);
}

void TFormMain::InstallDriver1Click() {
  // The notice tells the user how to get a camera connected, so it is skipped when one is already
  // open.
  if (CurrentCameraHandle != 0) return;
  vcl::MessageBox(
      "No camera driver needs to be copied on Linux:\nthe camera is reached through the device "
      "library libbrcamapi.so beside this program.\n - Close this application\n - Plug camera\n - "
      "Restart this application",
      vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
}

// ---- Profiles ------------------------------------------------------------------------------

namespace {
// Holds frame processing for the lifetime of the object, so every early return of Save1Click and
// Load1Click releases it. The former value is put back instead of false: if frames were already
// paused, they stay paused afterwards.
class PauseFrames {
 public:
  PauseFrames() : was_(FrameProcessingPaused.load()) { FrameProcessingPaused.store(true); }
  ~PauseFrames() { FrameProcessingPaused.store(was_); }

 private:
  bool was_;
};
}  // namespace

void TFormMain::Save1Click() {
  PauseFrames pause;
  vcl::FileDialog dialog;
  dialog.owner = this;
  dialog.kind = vcl::FileDialog::Kind::Save;
  dialog.title = "Save Application Profile as";
  dialog.fileName = TFormRegistry::ReadStringDef("FileSaveProfileName", "Profile.qvx");
  dialog.filter = " Profile (*.qvx)|*.QVX";
  dialog.filterIndex = 1;
  // The camera's gains become part of the profile.
  if (FormFloatGainRGB) FormFloatGainRGB->SaveGains();
  if (!dialog.Execute()) return;
  const std::string name = ProfileFileName(dialog.fileName);
  // Remembered before the save is attempted; the next dialog proposes this name even after a
  // failed save.
  TFormRegistry::WriteString("FileSaveProfileName", name);
  if (SaveProfilesasflatfiles1->isChecked()) {
    // Written under a temporary name and renamed: a failed save keeps the old file.
    if (!TFormRegistry::SaveFlatProfile(name))
      vcl::MessageBox("Can't save profile.", vcl::kViewerCaption,
                      vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
    return;
  }
  // The hive writer refuses an existing file: the profile is written beside the
  // old one and renamed over it, so a failed save keeps the old file.
  const std::string fresh = name + ".~" + std::to_string(getpid()) + ".new";
  std::error_code ec;
  // A leftover of the same name would make the hive writer refuse; a missing file is no error
  // here.
  std::filesystem::remove(fresh, ec);
  int rc = TFormRegistry::SaveKeyToFile(SettingsSubKey, fresh);
  if (rc == 0) {
    std::filesystem::rename(fresh, name, ec);
    // A failed rename is turned into an error code so that it reaches the same clean-up and
    // message as a failed write.
    if (ec) rc = ERROR_CANTWRITE;
  }
  if (rc != 0) {
    std::filesystem::remove(fresh, ec);
    vcl::MessageBox("Can't save profile.\n[Reason = " + std::to_string(rc) + "]",
                    vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
  }
}

// Replaces the current settings with those of a chosen profile file and reconnects the camera.
// Frame processing stays paused until the method returns, so also during ReconnectCamera.
void TFormMain::Load1Click() {
  PauseFrames pause;
  vcl::FileDialog dialog;
  dialog.owner = this;
  dialog.kind = vcl::FileDialog::Kind::Open;
  dialog.title = "Load Application Profile from";
  dialog.fileName = TFormRegistry::ReadStringDef("FileSaveProfileName", "Profile.qvx");
  dialog.filter = "Quenfor Profile (*.qvx)|*.QVX";
  dialog.filterIndex = 1;
  // A name typed without its extension is accepted; the file is looked for below.
  dialog.fileMustExist = false;
  if (!dialog.Execute()) return;
  const std::string name = ProfileFileName(dialog.fileName);
  std::error_code ec;
  // Tested on the completed name: typing "night" looks for "night.QVX". Letter case counts on
  // Linux, but a typed "night.qvx" is kept as it is.
  if (!std::filesystem::is_regular_file(name, ec)) {
    vcl::MessageBox("File not found.", vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
    return;
  }
  // Stored before the question below, so the name is remembered even if the user declines the
  // restore.
  TFormRegistry::WriteString("FileSaveProfileName", name);
  const std::string stem = std::filesystem::path(name).stem().string();
  if (vcl::MessageBox("Preparing to restore settings from " + stem +
                          " profile\nCurrent settings will be lost, continue anyway?",
                      vcl::kViewerCaption,
                      vcl::MB_YESNO | vcl::MB_ICONQUESTION | vcl::MB_TOPMOST) != vcl::IDYES)
    return;
  SetExposureMode(3);
  SetWhiteBalanceMode(3);
  // The tick, not the file's content, decides how the file is read, so it must match the format
  // the profile was saved in.
  if (SaveProfilesasflatfiles1->isChecked()) {
    if (!TFormRegistry::LoadFlatProfile(name))
      vcl::MessageBox("Can't restore profile.", vcl::kViewerCaption,
                      vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
  } else {
    // A refused file leaves the settings as they were.
    TFormRegistry::RestoreSettingsFromFile(name, IsEngineering());
  }
  // From here on the steps run whether or not the file was accepted, and the reconnect comes last,
  // when the registry already holds its final values.
  UpdateButtonBar(0, false, false, false);
  if (FormSnapshot) FormSnapshot->LoadSettings();
  ReconnectCamera();
}

void TFormMain::SaveProfilesasflatfiles1Click() {
  // The item ticked itself.
  TFormRegistry::WriteInteger("SaveProfilesAsFlatFiles",
                              SaveProfilesasflatfiles1->isChecked() ? 1 : 0);
}

void TFormMain::Backup1Click() {
  std::error_code ec;
  // The hive writer refuses an existing file, so the previous backup must go first. The name is
  // relative: Backup1Click and Restore1Click meet in the same file only if the working directory
  // is the same.
  std::filesystem::remove("registry.prf", ec);
  TFormRegistry::SaveKeyToFile(SettingsSubKey, "registry.prf");
}

void TFormMain::Restore1Click() {
  if (vcl::MessageBox("Preparing to restore registry settings...\nContinue?", vcl::kViewerCaption,
                      vcl::MB_YESNO | vcl::MB_ICONQUESTION | vcl::MB_TOPMOST) != vcl::IDYES)
    return;
  // Passes false whatever the access level, whereas Load1Click passes the result of
  // IsEngineering().
  TFormRegistry::RestoreSettingsFromFile("registry.prf", false);
  ReconnectCamera();
}

void TFormMain::NewRegSave1Click() {
  // Uses the flat format regardless of the SaveProfilesasflatfiles1 tick; NewRegLoad1Click reads
  // the same file back from the working directory.
  TFormRegistry::SaveFlatProfile("NewReg.qvx");
}

void TFormMain::NewRegLoad1Click() {
  TFormRegistry::LoadFlatProfile("NewReg.qvx");
}

// Asks, deletes the stored settings and writes the start values; with reconnect the camera is
// reopened too. Declining leaves everything untouched.
void TFormMain::ResetSettings(bool reconnect) {
  if (vcl::MessageBox("Preparing to reset camera and delete registry settings!\nContinue?",
                      vcl::kViewerCaption,
                      vcl::MB_YESNO | vcl::MB_ICONQUESTION | vcl::MB_TOPMOST) != vcl::IDYES)
    return;
  TFormRegistry::DeleteSettings();
  // Both values must be written after the deletion, which would otherwise remove them. A CameraMDI
  // of 1 also makes PausePreviewForMdi return at once.
  TFormRegistry::WriteInteger("CameraMDI", 1);
  // The run count is kept per camera: serial number 123 gives the value name "RunCnt123".
  TFormRegistry::WriteInteger("RunCnt" + std::to_string(CameraSerialNumber()), 1);
  if (reconnect) ReconnectCamera();
  UpdateButtonBar(0, false, false, false);
}

void TFormMain::All1Click() {
  ResetSettings(true);
}

// ---- Settings load -------------------------------------------------------------------------

void TFormMain::LoadCommandSettings() {
  auto tick = [](QAction* item, const char* name, int def) {
    item->setChecked(TFormRegistry::ReadIntegerDef(name, def) != 0);
  };
  tick(TwainRunautomatic1, "TwainAutoDS", 0);
  tick(Swapfile1, "TwainTx", 1);
  switch (TFormRegistry::ReadIntegerDef("TwainPausePreview", 2)) {
    case 0:
      N0sec1->setChecked(true);
      break;
    case 4:
      N4sec1->setChecked(true);
      break;
    case 6:
      N6sec1->setChecked(true);
      break;
    case 8:
      N8sec1->setChecked(true);
      break;
    // Covers 2, the default for a missing value, and numbers without a menu item: a stored 3 shows
    // as "2 sec" while the registry keeps the 3.
    default:
      N2sec1->setChecked(true);
      break;
  }
  tick(TwainRunminimized1, "TwainWinMode", 1);
  tick(TwainOpenandclosesilently1, "TwainOpenCloseSilentDS", 1);
}
