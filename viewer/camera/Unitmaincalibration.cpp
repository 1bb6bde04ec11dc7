// The main window's calibration and service commands of the sensor-shift camera.
#include "viewer/camera/Unitmaincalibration.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "platform/vcl/Dialogs.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/camera/Unitwrapqvdll.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/service/Unitautocalibration.h"
#include "viewer/service/Unitcameraserialno.h"
#include "viewer/service/Uniteeprom.h"
#include "viewer/service/Unitlowlevelregisterstuff.h"
#include "viewer/still/Unitsuperimage.h"

// AcquireTestImage sets this together with TestImageKind when it starts a grab.
bool TestImageRequested = false;
// Kind 1 makes HandOverCalibrationImage pass true to the image check. It has no effect there while
// calibration runs are left.
BYTE TestImageKind = 0;

// Held in a variable so that the way of opening a document can be replaced. The path goes through
// a file URL, which takes care of spaces and other special characters, and the result tells
// whether the open request was accepted.
std::function<bool(const std::string& path)> OpenDocumentFile = [](const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
};

namespace {

// Four digits are the minimum, not a limit: 26 gives 001A, and 74565 gives 12345. The cast makes
// the argument fit the format whatever type ULONG is.
std::string Hex4(ULONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04lX", static_cast<unsigned long>(value));
  return text;
}

constexpr const char* kSerialMismatch = "The serial number does not match the camera...";

}  // namespace

// Takes over a finished image in one of two ways. While calibration runs are left it is checked as
// a calibration image, no flicker values are asked for, and the next run starts. Otherwise it is a
// single test image whose verdict and flicker values are stored. The output window button is
// enabled even when there is no FormSuperImage to check the image.
void HandOverCalibrationImage() {
  if (FormMainFloat && FormMainFloat->BitBtnOutputWindow)
    FormMainFloat->BitBtnOutputWindow->setEnabled(true);
  if (!FormSuperImage) return;
  if (CalibrationRunsLeft() > 0) {
    FormSuperImage->CheckCalibrationImage(true, nullptr, nullptr);
    StartNextCalibration();
    return;
  }
  // Start at 0 so that the values stored below are defined even if the check sets neither.
  int flickerH = 0, flickerV = 0;
  const bool ok = FormSuperImage->CheckCalibrationImage(TestImageKind == 1, &flickerH, &flickerV);
  StoreTestImageResult(ok, flickerH, flickerV);
}

// The engineering items that open the service windows and panels.
void TFormMain::EEPROM1Click() {
  ShowCommandWindow(FormEEPROM, true);
}

void TFormMain::FPGA1Click() {
  ShowCommandWindow(FormLowLevelRegisterStuff, true);
}

void TFormMain::QV1Click() {
  ShowCommandWindow(WrapQvDLL, true);
}

// ---- Menus -----------------------------------------------------------------------------------

void TFormMain::BuildCalibrationMenus() {
  // The target is a reference to the window's member, so the pointer is set by this call. An item
  // must therefore be made before it is handed to on().
  auto item = [this](QMenu* parent, QAction*& target, const char* name, const char* caption,
                     bool checkable = false) {
    target = parent->addAction(QString::fromUtf8(caption));
    target->setObjectName(name);
    target->setCheckable(checkable);
    addAction(target);  // shortcuts work while the item is hidden
  };
  // The handler takes no argument, so the checked state that the signal carries is dropped. The
  // connection has no context object and lasts as long as the action.
  auto on = [](QAction* action, std::function<void()> fn) {
    QObject::connect(action, &QAction::triggered, std::move(fn));
  };

  // Calibrate.
  item(Calibrate1, Recalibrate1, "Recalibrate1", "Calibrate Camera");
  item(Calibrate1, AcquireTestImage1, "AcquireTestImage1", "Acquire Test Image");
  item(Calibrate1, BackupCalibrationData1, "BackupCalibrationData1",
       "Backup Calibration - Camera to file");
  item(Calibrate1, RestoreCalibrationData1, "RestoreCalibrationData1",
       "Restore Calibration - File to camera");
  // Hidden: in no menu, reached by its shortcut once the engineering level enables it.
  CalibrateCameraFast1 =
      AddHiddenItem(this, "CalibrateCameraFast1", "Calibrate Camera (Fast)", "Ctrl+Shift+F12");
  CalibrateCameraFast1->setEnabled(false);
  on(Recalibrate1, [this] { Recalibrate1Click(); });
  on(AcquireTestImage1, [this] { AcquireTestImage1Click(); });
  on(BackupCalibrationData1, [this] { BackupCalibrationData1Click(); });
  on(RestoreCalibrationData1, [this] { RestoreCalibrationData1Click(); });
  on(CalibrateCameraFast1, [this] { CalibrateCameraFast1Click(); });
  QMenu* calibrationSettings = Calibrate1->addMenu("Settings");
  calibrationSettings->setObjectName("CalibrationSettings");
  // Menu and menu entry are two objects. Both get the name, so a lookup by object name finds
  // either one.
  calibrationSettings->menuAction()->setObjectName("CalibrationSettings");
  item(calibrationSettings, DontaskforSerialnumber1, "DontaskforSerialnumber1",
       "Don't ask any questions before Calibration", true);
  item(calibrationSettings, ShowifCameraalreadycalibrated1, "ShowifCameraalreadycalibrated1",
       "Show if Camera already Calibrated", true);

  // Settings > Options > Advanced > "Calibrate Camera".
  QMenu* calibrate3 = Advanced1->addMenu("Calibrate Camera");
  calibrate3->setObjectName("Calibrate3");
  Calibrate3 = calibrate3->menuAction();
  Calibrate3->setObjectName("Calibrate3");
  item(calibrate3, CalibrateCamera2, "CalibrateCamera2", "Calibrate Camera");
  CalibrateCamera2->setVisible(false);
  item(calibrate3, BackupCalibration2, "BackupCalibration2", "Backup Calibration");
  item(calibrate3, RestoreCalibration2, "RestoreCalibration2", "Restore Calibration");

  // Engineering: shown as a whole at the engineering access level only.
  Calibrate2 = Enginnering1->addMenu("Calibrate");
  Calibrate2->setObjectName("Calibrate2");
  Calibrate2->menuAction()->setObjectName("Calibrate2");
  item(Calibrate2, CalibrateCamera1, "CalibrateCamera1", "Calibrate Camera");
  item(Calibrate2, BackupCalibration1, "BackupCalibration1", "Backup Calibration");
  item(Calibrate2, RestoreCalibration1, "RestoreCalibration1", "Restore Calibration");
  // Hidden: in no menu, reached by its shortcut.
  OptimizeMovementScheme1 = AddHiddenItem(this, "OptimizeMovementScheme1",
                                          "Enable Optimize Movement Scheme", "Ctrl+Alt+O", true);
  item(Enginnering1, BasibEEPROMInfo1, "BasibEEPROMInfo1", "Basic Calibration Info");
  item(Enginnering1, Saveallcamerainformation1, "Saveallcamerainformation1",
       "Save all factory settings");
  item(Enginnering1, SimulateZenthe11, "SimulateZenthe11", "Make this a Zenthe1 application only",
       true);
  qvcamapidll1 = Enginnering1->addMenu("qvcamapi.dll");
  qvcamapidll1->setObjectName("qvcamapidll1");
  qvcamapidll1->menuAction()->setObjectName("qvcamapidll1");
  item(qvcamapidll1, Banner1, "Banner1", "Banner");
  item(qvcamapidll1, Modes1, "Modes1", "Modes");

  on(CalibrateCamera1, [this] { CalibrateCamera1Click(); });
  on(CalibrateCamera2, [this] { CalibrateCamera2Click(); });
  on(BackupCalibration1, [this] { BackupCalibration1Click(); });
  on(BackupCalibration2, [this] { BackupCalibration2Click(); });
  on(RestoreCalibration1, [this] { RestoreCalibration1Click(); });
  on(RestoreCalibration2, [this] { RestoreCalibration2Click(); });
  // The handlers toggle the ticks themselves; a triggered item has toggled already.
  const std::pair<QAction*, void (TFormMain::*)()> toggles[] = {
      {DontaskforSerialnumber1, &TFormMain::DontaskforSerialnumber1Click},
      {ShowifCameraalreadycalibrated1, &TFormMain::ShowifCameraalreadycalibrated1Click},
      {OptimizeMovementScheme1, &TFormMain::OptimizeMovementScheme1Click},
      {SimulateZenthe11, &TFormMain::SimulateZenthe11Click}};
  // The lambda copies the action and the handler, because the array and the loop's names are gone
  // by the time an item is clicked.
  for (const auto& [action, handler] : toggles)
    on(action, [this, action = action, handler = handler] {
      // Undoes the toggle that Qt has just made. Clicking an unticked item: Qt ticks it, this line
      // unticks it, and the handler ticks it again and stores 1. Without this line the handler
      // would store 0 and the tick would never change.
      action->setChecked(!action->isChecked());
      (this->*handler)();
    });
  on(BasibEEPROMInfo1, [this] { BasibEEPROMInfo1Click(); });
  on(Saveallcamerainformation1, [this] { Saveallcamerainformation1Click(); });
  on(Banner1, [this] { Banner1Click(); });
  on(Modes1, [this] { Modes1Click(); });
  // This item is not created here. It must exist before this method runs, as must the menus
  // Calibrate1, Advanced1, Enginnering1 and Help1 and the tool bar ToolBarButtons.
  on(UpgradeCamera1, [this] { UpgradeCamera1Click(); });

  // Help.
  HelpFile = new QAction("Questions and Answers", this);
  HelpFile->setObjectName("HelpFile");
  HelpFile->setShortcut(QKeySequence("Ctrl+Q"));
  // Goes in before the entry at index 1 and so becomes the second one. With fewer than two entries
  // value(1) is null, and the item is appended.
  Help1->insertAction(Help1->actions().value(1), HelpFile);
  addAction(HelpFile);
  on(HelpFile, [this] { HelpFileClick(); });

  // Tool buttons, hidden at design and not in the button-bar mask.
  auto button = [this](QToolButton*& target, const char* name, const char* hint) {
    target = new QToolButton(ToolBarButtons);
    target->setObjectName(name);
    target->setToolTip(hint);
    target->setCheckable(true);
    target->hide();
  };
  button(ToolButtonCalibrateCameraMech, "ToolButtonCalibrateCameraMech",
         "Calibrate Camera Mechanics");
  button(ToolButtonAcquireTestImage, "ToolButtonAcquireTestImage", "Acquire Test Image");
  QObject::connect(ToolButtonCalibrateCameraMech, &QToolButton::clicked,
                   [this] { ToolButtonCalibrateCameraMechClick(); });
  QObject::connect(ToolButtonAcquireTestImage, &QToolButton::clicked,
                   [this] { ToolButtonAcquireTestImageClick(); });
}

// ---- Preconditions -------------------------------------------------------------------------

bool TFormMain::GammaInRange(float centre, float above, float below) {
  // Without the slider the gamma counts as out of range, so the calibration check asks its gamma
  // question.
  if (!FormMainFloat || !FormMainFloat->TrackBarGamma) return false;
  // The gamma as a single-precision value; the bounds in double precision.
  const float gamma = float(FormMainFloat->TrackBarGamma->value() * 0.001);
  // The bounds are exclusive, but rounding to single precision lets the end values in. With centre
  // 1 and 0.01 each way, slider value 990 becomes 0.9900000095, just above the lower bound
  // 0.9900000002, and 1010 passes in the same way. In double precision throughout, 990 would fail.
  return double(gamma) > double(centre) - double(below) &&
         double(gamma) < double(centre) + double(above);
}

// Asks about sensor area, image flip and gamma in this order and stops at the first refusal. True
// means that the caller may go on at once. Settings changed on the way are not put back when a
// later question is refused.
bool TFormMain::CheckCalibrationPreconditions() {
  if (!N800x6001->isChecked()) {
    if (vcl::MessageBox("To do calibration, sensor area must be changed to 800 x 600!\nContinue?",
                        vcl::kViewerCaption,
                        vcl::MB_TOPMOST | vcl::MB_ICONQUESTION | vcl::MB_YESNO) == vcl::IDYES)
      N800x6001->trigger();
    // Also reached after Yes: the area is switched, but this attempt ends, and the command has to
    // be given again.
    return false;
  }
  if (!None4->isChecked()) {
    if (vcl::MessageBox("To do calibration, image flip must be off!\nDisable image flip and "
                        "continue?",
                        vcl::kViewerCaption,
                        vcl::MB_TOPMOST | vcl::MB_ICONQUESTION | vcl::MB_YESNO) != vcl::IDYES)
      return false;
    // Unlike the sensor area, the flip is switched off and the same attempt carries on.
    None4->trigger();
  }
  // Nothing is changed here. Yes means calibrating with the gamma as it is.
  if (!GammaInRange(1.0f, 0.01f, 0.01f) &&
      vcl::MessageBox("Calibration performs best with gamma = 1.0\nContinue calibration anyway?",
                      vcl::kViewerCaption,
                      vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION | vcl::MB_YESNO) != vcl::IDYES)
    return false;
  return true;
}

// ---- Calibration ---------------------------------------------------------------------------

// The other "Calibrate Camera" items and the tool button click "Calibrate Camera".
void TFormMain::CalibrateCamera1Click() {
  // Triggering the menu item instead of calling its handler keeps the routes alike: while
  // Recalibrate1 is disabled, this does nothing either.
  Recalibrate1->trigger();
}

void TFormMain::CalibrateCamera2Click() {
  Recalibrate1->trigger();
}

void TFormMain::ToolButtonCalibrateCameraMechClick() {
  Recalibrate1->trigger();
}

// The full route to calibration: preconditions, exposure and white balance, a warning, the serial
// number check, then the calibration window. The exposure and white balance steps come before the
// warning, so answering No there does not take them back.
void TFormMain::Recalibrate1Click() {
  if (!CheckCalibrationPreconditions()) return;
  // Manual at the exposure the automatic one reached.
  if (ExposureMode == ExposureModeAuto) SetExposureMode(ExposureModeToggle);
  if (SetWhiteBalanceMode(WhiteBalanceQuery) == WhiteBalanceAuto)
    SetWhiteBalanceMode(WhiteBalanceAuto);
  // With this option ticked both the warning and the serial number check are left out. The
  // questions of the precondition check are still asked where they apply.
  if (DontaskforSerialnumber1->isChecked()) {
    ShowAutoCalibrationWindow();
    return;
  }
  if (vcl::MessageBox("You are attempting to re-calibrate the camera!\nThis may change the averall "
                      "performance of the camera.\nIt is recommended to backup the current "
                      "configuration.\n\nDo you want to continue?",
                      vcl::kViewerCaption,
                      vcl::MB_TOPMOST | vcl::MB_ICONQUESTION | vcl::MB_YESNO) != vcl::IDYES)
    return;
  // On this route no calibration starts without the serial number window.
  if (!FormCameraSerialNo) return;
  FormCameraSerialNo->ConfirmSerialNumber();
  // The result is valid only after ConfirmSerialNumber. 0 reports a mismatch, 1 goes on, and any
  // other value ends the command without a message.
  if (FormCameraSerialNo->SerialCheckResult == 0)
    vcl::MessageBox(kSerialMismatch, vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  else if (FormCameraSerialNo->SerialCheckResult == 1)
    ShowAutoCalibrationWindow();
}

// The short route keeps the preconditions but leaves exposure and white balance alone and asks for
// neither confirmation nor serial number.
void TFormMain::CalibrateCameraFast1Click() {
  if (CheckCalibrationPreconditions()) ShowAutoCalibrationWindow();
}

void TFormMain::AcquireTestImage(BYTE kind) {
  // The index is read again below instead of trusting the switch. If only the resolution was wrong
  // and the switch took effect, the grab follows in this same call.
  if (ResolutionIndex != 3) SetCaptureResolution(3);
  if (N800x6001->isChecked() && ResolutionIndex == 3) {
    // Both values are set before the trigger, because the item's handler can run inside that call.
    TestImageRequested = true;
    TestImageKind = kind;
    GrabHiResImage1->trigger();
    return;
  }
  vcl::MessageBox(
      "Test image must be acquired in 800 x 600 pixels resolution.\nMarlo mode must be "
      "2400 x 1800.\nChanges has been applied now, please try again.",
      vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
  // Done once the message is closed. No request has been set on this path, so the user has to ask
  // for the test image again.
  if (!N800x6001->isChecked()) N800x6001->trigger();
}

void TFormMain::AcquireCalibrationImage(int kind) {
  // While calibration runs are left the image has to serve them, so the caller's kind gives way to
  // 1: the menu item passes 0, but with two runs left kind 1 is taken.
  AcquireTestImage(BYTE(CalibrationRunsLeft() > 0 ? 1 : kind));
}

void TFormMain::AcquireTestImage1Click() {
  AcquireCalibrationImage(0);
}

void TFormMain::ToolButtonAcquireTestImageClick() {
  AcquireTestImage1->trigger();
  // The button is checkable, so a second click would release it. This keeps it down after every
  // click.
  ToolButtonAcquireTestImage->setChecked(true);
}

// ---- Backup, restore, report, upgrade ----------------------------------------------------

void TFormMain::BackupCalibrationData1Click() {
  // Goes through the window's own button, so its handler does the work, and nothing happens while
  // that button is disabled.
  if (FormEEPROM) FormEEPROM->BitBtnSave->click();
}

void TFormMain::RestoreCalibrationData1Click() {
  if (FormEEPROM) FormEEPROM->BitBtnLoad->click();
}

void TFormMain::BackupCalibration1Click() {
  BackupCalibrationData1Click();
}

void TFormMain::BackupCalibration2Click() {
  BackupCalibrationData1Click();
}

void TFormMain::RestoreCalibration1Click() {
  RestoreCalibrationData1Click();
}

void TFormMain::RestoreCalibration2Click() {
  RestoreCalibrationData1Click();
}

void TFormMain::BasibEEPROMInfo1Click() {
  // This text stands both when the identification cannot be read and when there is no EEPROM
  // window. The two strings are used only after a successful read.
  std::string text = "Camera is not calibrated...";
  std::string date, software;
  if (FormEEPROM && FormEEPROM->ReadIdentStrings(date, software))
    text = "Camera has been calibrated before:\nDate: " + date + "\nSoftware: " + software;
  vcl::MessageBox(text, vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
}

// Uses the same serial number check as Recalibrate1Click, but without preconditions or a warning.
// Only result 1 leads to the download, and only if the EEPROM window exists.
void TFormMain::UpgradeCamera1Click() {
  if (!FormCameraSerialNo) return;
  FormCameraSerialNo->ConfirmSerialNumber();
  if (FormCameraSerialNo->SerialCheckResult == 0)
    vcl::MessageBox(kSerialMismatch, vcl::kViewerCaption, vcl::MB_ICONERROR);
  else if (FormCameraSerialNo->SerialCheckResult == 1 && FormEEPROM)
    FormEEPROM->RecalculateAndDownload();
}

void TFormMain::Saveallcamerainformation1Click() {
  QvcamVersionInfo info;
  WrapBrcam->QueryVersion(0, &info);
  // The serial number starts each file name: 1234 gives 1234-eeprom.cfg, 1234-transfer.bmp and
  // 1234-info.txt.
  const std::string s = std::to_string(info.serialNumber);
  std::string failed;
  // Failures are collected, so one file that cannot be written does not keep the others from being
  // tried. A missing EEPROM window counts as a failure of this file.
  if (!FormEEPROM || !FormEEPROM->SaveImageToFile(s + "-eeprom.cfg")) failed += "\n" + s + "-eeprom.cfg";
  if (!SaveTransferFunctionGraph(s + "-transfer.bmp")) failed += "\n" + s + "-transfer.bmp";
  // The information file reports its own failure.
  if (FormEEPROM) FormEEPROM->SaveInfoFile(s + "-info.txt");
  if (!failed.empty())
    vcl::MessageBox("These factory files could not be written:" + failed, vcl::kViewerCaption,
                    vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
}

// ---- Options and engineering items -----------------------------------------------------------

void TFormMain::DontaskforSerialnumber1Click() {
  // Toggles the tick itself, so a direct call works as well. A click on the menu arrives here with
  // Qt's own toggle already undone.
  DontaskforSerialnumber1->setChecked(!DontaskforSerialnumber1->isChecked());
  TFormRegistry::WriteInteger("DontAskForSerialNumber", DontaskforSerialnumber1->isChecked() ? 1 : 0);
}

void TFormMain::ShowifCameraalreadycalibrated1Click() {
  ShowifCameraalreadycalibrated1->setChecked(!ShowifCameraalreadycalibrated1->isChecked());
  TFormRegistry::WriteInteger("ShowIfCameraAlreadyCalibrated",
                              ShowifCameraalreadycalibrated1->isChecked() ? 1 : 0);
}

void TFormMain::OptimizeMovementScheme1Click() {
  OptimizeMovementScheme1->setChecked(!OptimizeMovementScheme1->isChecked());
  // The stored name does not follow the item's name, so a search for the item will not find it.
  // Changing it would lose the saved setting.
  TFormRegistry::WriteInteger("DontAskAgain1", OptimizeMovementScheme1->isChecked() ? 1 : 0);
}

void TFormMain::SimulateZenthe11Click() {
  SimulateZenthe11->setChecked(!SimulateZenthe11->isChecked());
  TFormRegistry::WriteInteger("SimulateZenthe1", SimulateZenthe11->isChecked() ? 1 : 0);
  if (SimulateZenthe11->isChecked()) {
    // Replaces the model of whatever camera is connected. The early return keeps the camera's own
    // id from overwriting it.
    CameraModelId = 177;
    return;
  }
  // The camera's own model comes back (none without a camera).
  ULONG id = 0;
  // The handle is tested first, so the library is not asked without a camera. After a failed query
  // the id is set back to 0, whatever the call left in it.
  if (!CurrentCameraHandle || !WrapBrcam->GetCameraId(CurrentCameraHandle, &id)) id = 0;
  CameraModelId = int(id);
}

void TFormMain::Banner1Click() {
  // Shown with at least four hex digits, so a version value of 26 reads 0x001A.
  vcl::MessageBox("qvcamapi.dll version is : 0x" + Hex4(WrapBrcam->VersionAPI()),
                  vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
}

void TFormMain::Modes1Click() {
  vcl::MessageBox("qvcamapi.dll mode-mask is : 0x" + Hex4(WrapBrcam->AskModeExt()),
                  vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
}

void TFormMain::HelpFileClick() {
  if (!InstallDir) return;
  std::string path = *InstallDir;
  // A separator is added only where one is missing. An empty directory gets none, which leaves the
  // bare file name instead of a path from the root.
  if (!path.empty() && path.back() != '/') path += '/';
  path += "Quenfor_HelpFile.hlp";
  std::error_code error;
  // The error_code form reports a file system error as false instead of throwing. A missing help
  // file therefore means that nothing opens and no message appears.
  if (std::filesystem::is_regular_file(path, error) && OpenDocumentFile) OpenDocumentFile(path);
}
