// The main window's calibration and service commands and the engineering panels,
// against the simulated model-160 camera.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSlider>
#include <filesystem>
#include <fstream>

#include "tests/viewer/service/ServiceFixture.h"
#include "viewer/camera/Unitmaincalibration.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitwrapipp.h"
#include "viewer/camera/Unitwrapqvdll.h"
#include "viewer/frame/Memo.h"
#include "viewer/service/Uniteeprom.h"
#include "viewer/service/Unitautocalibration.h"
#include "viewer/service/Unitlowlevelregisterstuff.h"

namespace {

// The helpers work on the global forms, and the tests judge a command by the window it shows, the
// state it leaves and the message boxes on record. The record keeps growing during a test, so a
// step that checks messages first clears what earlier steps left there.
class CalibrationCommandsTest : public ServiceFixture {
 protected:
  // Answers message boxes starting with `prefix` with `answer`, others with the default.
  void Answer(const std::string& prefix, int answer) {
    // Both values are captured by copy because the responder runs long after this call has
    // returned. Searching from position 0 matches only at the start of the text, so a prefix found
    // further inside a message does not count.
    SetAnswer([prefix, answer](const vcl::Message& m) {
      if (m.text.rfind(prefix, 0) == 0) return answer;
      // The flags may carry icon or topmost bits as well, so the button bits are masked out before
      // comparing. A yes/no question that the test did not name is agreed to.
      return (m.flags & vcl::MB_YESNO) == vcl::MB_YESNO ? vcl::IDYES : vcl::IDOK;
    });
  }
  // Slider positions are gamma in thousandths: 1000 stands for 1.000 and 989 for 0.989.
  static void SetGamma(int position) { FormMainFloat->TrackBarGamma->setValue(position); }
  // The window pointer may be null, which counts as not shown.
  static bool CalibrationShown() { return FormAutoCalibration && FormAutoCalibration->isVisible(); }
  static void HideCalibration() {
    if (FormAutoCalibration) FormAutoCalibration->hide();
  }
};

TEST_F(CalibrationCommandsTest, PreconditionsOfACalibration) {
  // Region 640 x 480: only the switch to 800 x 600, even when the user agrees.
  StartOn("160c:1234567", 2);
  ASSERT_FALSE(FormMain->N800x6001->isChecked());
  // The check fails although the default answer is Yes: it changes the region and makes the caller
  // start again. The calls below therefore begin with 800 x 600 already selected and get as far as
  // the flip question.
  EXPECT_FALSE(FormMain->CheckCalibrationPreconditions());
  EXPECT_TRUE(HasMessageStartingWith("To do calibration, sensor area must be changed"));
  EXPECT_TRUE(FormMain->N800x6001->isChecked());
  vcl::ClearRecordedMessages();

  // A flip is switched off on Yes; No stops.
  FormMain->X1->trigger();
  ASSERT_FALSE(FormMain->None4->isChecked());
  Answer("To do calibration, image flip must be off!", vcl::IDNO);
  EXPECT_FALSE(FormMain->CheckCalibrationPreconditions());
  EXPECT_FALSE(FormMain->None4->isChecked());
  Answer("To do calibration, image flip must be off!", vcl::IDYES);
  // With gamma at 1.0 the flip is the only condition left to ask about, so the result below
  // depends on that answer alone.
  SetGamma(1000);
  EXPECT_TRUE(FormMain->CheckCalibrationPreconditions());
  EXPECT_TRUE(FormMain->None4->isChecked());

  // Gamma: 0.990 .. 1.010 pass (single precision), just outside asks.
  struct Case {
    int position;
    bool inRange;
  };
  // Positions 990 and 1010 sit exactly on the limits 1.0 - 0.01 and 1.0 + 0.01, where rounding
  // could tip the comparison either way. 989 and 1011 are one slider step outside.
  for (const Case c : {Case{989, false}, Case{990, true}, Case{1000, true}, Case{1010, true},
                       Case{1011, false}, Case{2000, false}}) {
    SetGamma(c.position);
    EXPECT_EQ(FormMain->GammaInRange(1.0f, 0.01f, 0.01f), c.inRange) << c.position;
    vcl::ClearRecordedMessages();
    // Answering No makes the return value mirror the range test: inside the range nothing is asked
    // and the check passes, outside it the refusal makes the check fail.
    Answer("Calibration performs best with gamma = 1.0", vcl::IDNO);
    EXPECT_EQ(FormMain->CheckCalibrationPreconditions(), c.inRange) << c.position;
    EXPECT_EQ(HasMessageStartingWith("Calibration performs best"), !c.inRange) << c.position;
  }
}

TEST_F(CalibrationCommandsTest, CalibrateCameraAsksAndConfirmsTheSerialNumber) {
  StartOn("160c:1234567", 3);
  SetGamma(1000);
  // Starting from automatic exposure gives the later check for manual mode something to prove.
  if (ExposureMode != ExposureModeAuto) FormMain->SetExposureMode(ExposureModeAuto);

  // No to the re-calibration question: no serial number, no window; exposure left manual.
  int serialAsked = 0;
  // The responder takes the user's place in the modal dialog: it counts the opening and presses
  // the button that cancels. It stays installed for the CalibrateCamera1 step below.
  TFormCameraSerialNo::ModalResponder = [&](TFormCameraSerialNo& f) {
    ++serialAsked;
    f.BitBtn1->click();
  };
  Answer("You are attempting to re-calibrate", vcl::IDNO);
  FormMain->Recalibrate1->trigger();
  EXPECT_EQ(serialAsked, 0);
  EXPECT_FALSE(CalibrationShown());
  // The change to manual exposure is not undone when the user declines.
  EXPECT_EQ(ExposureMode, ExposureModeManual);

  // Yes, then the serial number: cancelled does nothing, wrong says so, right shows the window.
  Answer("", vcl::IDYES);
  FormMain->CalibrateCamera1->trigger();
  EXPECT_EQ(serialAsked, 1);
  EXPECT_FALSE(CalibrationShown());
  EXPECT_FALSE(HasMessageStartingWith("The serial number does not match"));

  struct Case {
    const char* typed;
    bool shown;
  };
  for (const Case c : {Case{"7654321", false}, Case{"1234567", true}}) {
    vcl::ClearRecordedMessages();
    // The window stays visible once opened, so a window left from an earlier step would otherwise
    // pass for one opened by this command.
    HideCalibration();
    TFormCameraSerialNo::ModalResponder = [&](TFormCameraSerialNo& f) {
      f.EditSerNo->setText(c.typed);
      // The button gets a real mouse press instead of click(). sendEvent delivers it at once and
      // does not take ownership, so the event can live on the stack.
      QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(f.BitBtnOK, &press);
    };
    FormMain->CalibrateCamera2->trigger();
    EXPECT_EQ(CalibrationShown(), c.shown) << c.typed;
    EXPECT_EQ(HasMessageStartingWith("The serial number does not match the camera..."), !c.shown)
        << c.typed;
  }

  // "Don't ask any questions": straight to the window; the fast item asks nothing either.
  for (QAction* item : {FormMain->Recalibrate1, FormMain->CalibrateCameraFast1}) {
    vcl::ClearRecordedMessages();
    HideCalibration();
    // setChecked changes the state without emitting triggered, so no calibration starts here. The
    // option stays on for the second pass as well.
    if (item == FormMain->Recalibrate1) FormMain->DontaskforSerialnumber1->setChecked(true);
    serialAsked = 0;
    TFormCameraSerialNo::ModalResponder = [&](TFormCameraSerialNo&) { ++serialAsked; };
    if (item == FormMain->CalibrateCameraFast1)
      FormMain->CalibrateCameraFast1Click();
    else
      item->trigger();
    EXPECT_EQ(serialAsked, 0);
    EXPECT_TRUE(CalibrationShown());
    EXPECT_TRUE(MessageTexts().empty());
  }
}

TEST_F(CalibrationCommandsTest, TestImageNeedsTheCalibrationRegion) {
  StartOn("160c:1234567", 2);
  // Cleared first, so that the check below shows the refused command did not raise the request
  // itself.
  TestImageRequested = false;
  FormMain->AcquireTestImage1->trigger();
  EXPECT_FALSE(TestImageRequested);
  EXPECT_TRUE(HasMessageStartingWith("Test image must be acquired in 800 x 600 pixels"));
  EXPECT_TRUE(FormMain->N800x6001->isChecked());
}

TEST_F(CalibrationCommandsTest, CalibrationInfoAndFactoryFiles) {
  StartOn("160c:1234567", 3);
  FormMain->BasibEEPROMInfo1->trigger();
  const auto texts = MessageTexts();
  // This must stop the test on failure, because the next lines index the first message.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("Camera has been calibrated before:\nDate: ", 0), 0u) << texts[0];
  EXPECT_NE(texts[0].find("\nSoftware: "), std::string::npos);

  // The image, the information file and the transfer-function graph are written.
  vcl::ClearRecordedMessages();
  FormMain->Saveallcamerainformation1->trigger();
  const std::string s = std::to_string(kSerial);
  sensorshift::EepromImage saved;
  EXPECT_EQ(sensorshift::LoadImageFromFile(s + "-eeprom.cfg", saved), sensorshift::BackupStatus::Ok);
  EXPECT_EQ(saved, CameraImage());
  EXPECT_TRUE(std::filesystem::exists(s + "-info.txt"));
  EXPECT_TRUE(std::filesystem::exists(s + "-transfer.bmp"));
  EXPECT_FALSE(HasMessageStartingWith("These factory files could not be written"));
  // The graph draws X blue and Y green.
  ASSERT_NE(FormAutoCalibration, nullptr);
  QLineSeries* const* graph = FormAutoCalibration->Chart2Series;
  EXPECT_GT(graph[0]->count(), 0);
  EXPECT_GT(graph[1]->count(), 0);
  EXPECT_EQ(graph[0]->color(), QColor(0, 0, 255));
  EXPECT_EQ(graph[1]->color(), QColor(0, 160, 0));
  // The first run is ended before a second camera is started in the same test.
  EndRun();

  // A camera without a descriptor table.
  StartOn("423c:2000001", 3);
  FormMain->BasibEEPROMInfo1->trigger();
  EXPECT_EQ(MessageTexts().back(), "Camera is not calibrated...");
}

TEST_F(CalibrationCommandsTest, OptionsAndSingleModelSwitch) {
  StartOn("160c:1234567", 3);
  struct Case {
    QAction* item;
    const char* setting;
  };
  // Each item is triggered twice, so both directions are covered whatever its initial state. An
  // item that starts unchecked must store 1, then 0.
  for (const Case c : {Case{FormMain->DontaskforSerialnumber1, "DontAskForSerialNumber"},
                       Case{FormMain->ShowifCameraalreadycalibrated1,
                            "ShowIfCameraAlreadyCalibrated"},
                       Case{FormMain->OptimizeMovementScheme1, "DontAskAgain1"}}) {
    const bool before = c.item->isChecked();
    c.item->trigger();
    EXPECT_EQ(c.item->isChecked(), !before) << c.setting;
    // The default of -1 tells a setting that was never written from a stored 0.
    EXPECT_EQ(TFormRegistry::ReadIntegerDef(c.setting, -1), before ? 0 : 1) << c.setting;
    c.item->trigger();
    EXPECT_EQ(c.item->isChecked(), before) << c.setting;
    EXPECT_EQ(TFormRegistry::ReadIntegerDef(c.setting, -1), before ? 1 : 0) << c.setting;
  }

  ASSERT_EQ(CameraModelId, 160);
  FormMain->SimulateZenthe11->trigger();
  EXPECT_TRUE(FormMain->SimulateZenthe11->isChecked());
  EXPECT_EQ(CameraModelId, 177);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("SimulateZenthe1", -1), 1);
  FormMain->SimulateZenthe11->trigger();
  EXPECT_EQ(CameraModelId, 160);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("SimulateZenthe1", -1), 0);
}

// Starting from a model other than 160 catches an untick that restores a fixed number instead of
// the connected camera's model.
TEST_F(CalibrationCommandsTest, UnticksTheSingleModelSwitchToTheCamerasOwnModel) {
  StartOn("165c:1234567", 3);
  const int own = CameraModelId;
  ASSERT_NE(own, 177);
  FormMain->SimulateZenthe11->trigger();
  EXPECT_EQ(CameraModelId, 177);
  FormMain->SimulateZenthe11->trigger();
  EXPECT_EQ(CameraModelId, own);
}

TEST_F(CalibrationCommandsTest, BannersAndHelpFile) {
  StartOn("160c:1234567", 3);
  FormMain->Banner1->trigger();
  FormMain->Modes1->trigger();
  const auto texts = MessageTexts();
  ASSERT_EQ(texts.size(), 2u);
  // Pads to at least four digits, so 0x12 becomes "0012"; larger values keep all their digits. The
  // cast makes the argument match %lX whatever type ULONG is.
  auto hex4 = [](ULONG v) {
    char t[16];
    std::snprintf(t, sizeof t, "%04lX", static_cast<unsigned long>(v));
    return std::string(t);
  };
  EXPECT_EQ(texts[0], "qvcamapi.dll version is : 0x" + hex4(WrapBrcam->VersionAPI()));
  EXPECT_EQ(texts[1], "qvcamapi.dll mode-mask is : 0x" + hex4(WrapBrcam->AskModeExt()));

  // The help file opens when it exists; a missing one is ignored.
  std::vector<std::string> opened;
  // The opener is a global, and its replacement refers to a local vector, so it has to be put back
  // before the test returns. The checks in between are EXPECTs, which let a failing test still
  // reach the restoring lines.
  const auto oldOpen = OpenDocumentFile;
  OpenDocumentFile = [&](const std::string& path) {
    opened.push_back(path);
    return true;
  };
  const auto oldDir = InstallDir;
  InstallDir = (dir_ / "install/").string();
  std::filesystem::create_directories(dir_ / "install");
  FormMain->HelpFile->trigger();
  EXPECT_TRUE(opened.empty());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command looks for it.
  std::ofstream(dir_ / "install" / "Quenfor_HelpFile.hlp") << "help";
  FormMain->HelpFile->trigger();
  EXPECT_EQ(opened, std::vector<std::string>{(dir_ / "install" / "Quenfor_HelpFile.hlp").string()});
  InstallDir = oldDir;
  OpenDocumentFile = oldOpen;
}

TEST_F(CalibrationCommandsTest, OutsideLibrariesAreNotFound) {
  StartOn("160c:1234567", 3);
  // An arbitrary starting value shows that a failed query leaves the caller's variable untouched.
  ULONG version = 0xABCD;
  EXPECT_FALSE(WrapQvDLL->GetVersion(&version));
  EXPECT_EQ(version, 0xABCDu);
  WrapQvDLL->CheckBoxDebugPrint->setChecked(true);
  for (QPushButton* b : {WrapQvDLL->BitBtnInit, WrapQvDLL->BitBtnSupported,
                         WrapQvDLL->BitBtnVersion, WrapQvDLL->BitBtnIsThisFunctionSupported})
    b->click();
  EXPECT_TRUE(WrapQvDLL->Memo1->Lines().empty());
  // The test picture is written even without the library: all black.
  WrapQvDLL->BitBtnKelvoPolate->click();
  // Three bytes for each of 2560 x 2048 pixels make 15,728,640 bytes; the file must be larger
  // because the bitmap headers come on top.
  EXPECT_GT(std::filesystem::file_size("dlltest.bmp"), std::uintmax_t(2560) * 2048 * 3);

  // The parameter block is read and reported here before the library is looked for.
  WrapQvDLL->Memo1->Clear();
  WrapQvDLL->BitBtnSetMode->click();
  EXPECT_EQ(WrapQvDLL->Memo1->Lines(), std::vector<std::string>{"EEPROM upload complete ...."});

  WrapIpp->BitBtnJPEG->click();
  EXPECT_EQ(WrapIpp->Memo1->Lines(), std::vector<std::string>{"DLL ippjpx: Not loaded..."});

  // The bad-pixel maps: the camera library lacks the reader, both sizes are 0.
  vcl::ClearRecordedMessages();
  WrapBrcam->Memo1->Clear();
  WrapBrcam->ReadBadPixMaps1Click();
  int notFound = 0;
  for (const auto& text : MessageTexts())
    if (text == "'_BrInternalReadVpdSection@16' not found!") ++notFound;
  // One message is expected for each of the two maps, so a failure on the first must not keep the
  // second from being tried.
  EXPECT_EQ(notFound, 2);
  const auto lines = WrapBrcam->Memo1->Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "hwBadPixMapSize = 0"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "swBadPixMapSize = 0"), lines.end());
}

}  // namespace

TEST_F(CalibrationCommandsTest, EngineeringItemsOpenTheServiceWindows) {
  StartOn("160c:1234567", 3);
  // Qt ignores trigger() on a disabled action, so without this the register window would never
  // open.
  FormMain->FPGA1->setEnabled(true);  // as the open engineering lock leaves it
  // The pointers are copied into the table here, so it has to be built after StartOn.
  const std::pair<QAction*, QWidget*> items[] = {
      {FormMain->EEPROM1, FormEEPROM},
      {FormMain->FPGA1, FormLowLevelRegisterStuff},
      {FormMain->QV1, WrapQvDLL}};
  for (const auto& [item, window] : items) {
    ASSERT_NE(window, nullptr) << item->objectName().toStdString();
    // Hiding first ties the visibility check to this action and not to an earlier opening.
    window->hide();
    item->trigger();
    EXPECT_TRUE(window->isVisible()) << item->objectName().toStdString();
    window->hide();
  }
}
