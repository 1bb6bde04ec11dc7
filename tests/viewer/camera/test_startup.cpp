// The start-up sequence against simulated cameras: choice, open, interface,
// checks, menus per model, log lines, run counters, first use, splash steps.
#include <QToolButton>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "sensorshift/EepromImage.h"
#include "tests/viewer/camera/StartupFixture.h"
#include "viewer/frame/Buttonbar.h"
#include "viewer/camera/Unitcm.h"

namespace {

using StartupTest = StartupFixture;

// The stored values are seeded with leftovers of an earlier session before the start, so the later
// checks tell a value that the start reset (TwainAcquire 3 to 0, TwainCloseDS 1 to 0) from one
// that was simply absent.
TEST_F(StartupTest, NoCamera) {
  Cameras("none");
  TFormRegistry::WriteInteger("RunCount", 41);
  TFormRegistry::WriteInteger("TwainAcquire", 3);
  TFormRegistry::WriteInteger("TwainCloseDS", 1);
  TFormRegistry::WriteInteger("ApplicatiomsRunning", 0);
  Start();
  EXPECT_EQ(CameraPanel(), "No Camera");
  EXPECT_EQ(FormMain->CameraStatusImageIndex, 0);
  EXPECT_EQ(Caption(), " QvxView  - ");
  EXPECT_TRUE(FormMain->isEnabled());
  EXPECT_TRUE(FormMain->InstallDriver1->isVisible());
  EXPECT_FALSE(FormBanner4->isVisible());
  EXPECT_EQ(BannerProgress, 0);  // the splash never ran
  EXPECT_TRUE(StartupComplete);
  // Without a camera the start counts as complete, yet the TWAIN polling timer stays off and the
  // running mark further down stays at the seeded 0.
  EXPECT_FALSE(FormMain->TimerTWAIN->isActive());
  // Counters and mailbox values.
  EXPECT_EQ(RunCount, 42);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("RunCount", 0), 42);
  // The memo shows the count as read before this start, 41, while the global and the stored value
  // already hold 42.
  EXPECT_EQ(FormApplicationInfo->MemoRunCnt->Lines().at(1), "Run Count: 41");
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainAcquire", -1), 0);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainCloseDS", -1), 0);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", -1), 0);
  // The whole log is compared, so an additional line or a changed order fails as well as a missing
  // line.
  EXPECT_EQ(Log(), (std::vector<std::string>{"cwd is : " + ReadWorkingDirectory(),
                                             "InstallDir is : " + path("install"),
                                             "  PIXEL RANGE : 0 - 1023 (8bit/pix)"}));
  EXPECT_TRUE(FormApplicationInfo->MemoCameraInfo->Lines().empty());
  // The streamed text is evaluated only when the check fails, so front() is not reached while no
  // message is recorded.
  EXPECT_TRUE(vcl::RecordedMessages().empty()) << MessageTexts().front();
}

TEST_F(StartupTest, OneSensorShiftCameraFirstUse) {
  // A simulated camera is written as its model number, then c for colour or m for monochrome, then
  // an optional serial number after a colon. Other tests separate several cameras by commas and
  // add a behaviour after a slash, such as noopen or usb1.
  Cameras("160c:1234567");
  Start();
  EXPECT_EQ(CameraPanel(), "Connected");  // the stream state entered last
  EXPECT_EQ(FormMain->CameraStatusImageIndex, 1);
  EXPECT_EQ(Caption(), " QvxView  - Zenthe X");
  EXPECT_EQ(CameraModelId, 160);
  EXPECT_EQ(CameraModelText, "Zenthe X");
  EXPECT_NE(CurrentCameraHandle, 0u);
  EXPECT_TRUE(FormMain->isEnabled());
  EXPECT_FALSE(FormMain->InstallDriver1->isVisible());
  EXPECT_TRUE(StartupComplete);
  // The log lines of the sequence.
  for (const char* line :
       {"  INTERFACE is USB2", "  CameraId is 0xA0 (Zenthe X)", "  AUTO_EXP is supported"})
    EXPECT_TRUE(LogHas(line)) << line;
  const auto log = Log();
  // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
  // The measured figure behind the prefix is left open.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.rfind("  Framerate3 is ", 0) == 0;
  }));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.rfind("Actual Framerate is ", 0) == 0;
  }));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.rfind("  GAIN_GREEN2 = ", 0) == 0 && l != "  GAIN_GREEN2 = ???";
  }));
  // The serial number appears in decimal and as eight hexadecimal digits with leading zeros:
  // 1234567 is 0x12D687.
  EXPECT_EQ(FormApplicationInfo->MemoCameraInfo->Lines().at(0), "Camera SN: 1234567  [0012D687]");
  // Registry values.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("MostRecentCamera", 0), 160);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainCameraType", 0), 160);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", 0), 1);
  EXPECT_TRUE(FormMain->TimerTWAIN->isActive());
  // First use: the factory configuration was saved, then the camera counted.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("RunCnt1234567", 0), 1);
  const std::string backup = path("data/quenfor/Factory-1234567.cfg");
  sensorshift::EepromImage image;
  // This must succeed before the comparison below means anything, since a failed load leaves no
  // usable image to hold against the camera.
  ASSERT_EQ(sensorshift::LoadImageFromFile(backup, image), sensorshift::BackupStatus::Ok);
  const auto camera = platform::brcamapi::cameraOf(CurrentCameraHandle);
  ASSERT_TRUE(camera);
  // The backup is read back through the loader and compared byte for byte with the EEPROM of the
  // simulated camera behind the open handle, so both the saving and the file format are covered.
  EXPECT_EQ(image.bytes, camera->eeprom());
  EXPECT_EQ(
      CountMessages("It looks like this is the first time you use this camera.\nFactory camera "
                    "configuration has been saved to\n" +
                    backup),
      1);
  // Nothing is written into the installation folder.
  EXPECT_FALSE(std::filesystem::exists(path("install/Factory-1234567.cfg")));
  // The splash ran to 100, showed the camera and hid.
  EXPECT_EQ(BannerProgress, 100);
  EXPECT_FALSE(FormBanner4->Timer1->isActive());
  EXPECT_FALSE(FormBanner4->isVisible());
  EXPECT_EQ(FormBanner4->CGauge1->value(), 100);
  EXPECT_EQ(FormBanner4->LabelProduct->text().toStdString(), "Zenthe X");
  EXPECT_EQ(FormBanner4->LabelCamSn->text().toStdString(), "SN1234567");
  EXPECT_EQ(FormBanner4->LabelTWAINEnabled->text().toStdString(), "TWAIN Off");
}

// The first run is ended without resetting the stored values. The second start therefore finds
// both the camera's own counter and the running mark, and has to treat the camera as known and the
// earlier viewer as possibly still open.
TEST_F(StartupTest, SecondStartCountsAndWarnsAboutARunningViewer) {
  Cameras("160c:1234567");
  Start();
  EndRun();
  Start();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("RunCnt1234567", 0), 2);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("RunCount", 0), 2);
  // The first start did raise this notice, so the check relies on the recorded messages being
  // emptied between the two runs.
  EXPECT_FALSE(HasMessageStartingWith("It looks like this is the first time"));
  // "ApplicatiomsRunning" was left at 1: the single-instance warning at step 100.
  const std::string warning =
      "It looks like  QvxView  already is running in another window (...or the program was not "
      "closed properly last time...)\nIf this program already is running in another window, "
      "please close it now....";
  ASSERT_EQ(CountMessages(warning), 1);
  EXPECT_EQ(FlagsOf(warning), vcl::MB_OK | vcl::MB_ICONQUESTION | vcl::MB_TOPMOST);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", 0), 1);
}

// A TWAIN source that starts acquiring the moment the viewer says it runs must
// not see the viewer's presence answer come after its own request.
TEST_F(StartupTest, PresenceIsAnsweredBeforeTheViewerSaysItRuns) {
  Cameras("160c:1234567");
  TFormRegistry::WriteInteger("TwainDsReady", 0);
  // The journal has to be switched on before the start, because the final stored values alone
  // cannot show which of the two was written first.
  const std::string journal = path("journal.txt");
  ASSERT_EQ(::setenv("QUENFOR_REGISTRY_JOURNAL", journal.c_str(), 1), 0);
  Start();
  ::unsetenv("QUENFOR_REGISTRY_JOURNAL");
  ASSERT_TRUE(FormMain->TimerTWAIN->isActive());
  std::ifstream in(journal);
  std::vector<std::string> order;
  // Each journal line that names one of the two values is cut down to the part after the
  // backslash, for example to "TwainDsReady=1". The order of the lines is kept, so positions in
  // the vector stand for the order of the writes.
  for (std::string line; std::getline(in, line);)
    for (const char* name : {"\\TwainDsReady=", "\\ApplicatiomsRunning="})
      if (line.find(name) != std::string::npos) order.push_back(line.substr(line.find(name) + 1));
  const auto ready = std::find(order.begin(), order.end(), "TwainDsReady=1");
  const auto running = std::find(order.begin(), order.end(), "ApplicatiomsRunning=1");
  ASSERT_NE(running, order.end());
  // Only the running mark needs its own check for presence. If "TwainDsReady=1" is missing, its
  // iterator is end() and its distance is the size of the vector, which is larger than any valid
  // position, so this comparison fails too.
  EXPECT_LT(ready - order.begin(), running - order.begin());
}

// Two starts on one camera: the first cannot write the backup and must leave the camera uncounted,
// so that the second still takes the first-use path and makes the backup.
TEST_F(StartupTest, FailedFactoryBackupIsReportedAndTriedAgain) {
  Cameras("160c:1234567");
  // The per-user data folder lies below a plain file: it cannot be made.
  std::ofstream(path("blocked")) << "a file, not a folder";
  // Creating a folder below a plain file fails with ENOTDIR whatever rights the user has, which
  // gives the message a predictable reason text.
  setenv("XDG_DATA_HOME", path("blocked/data").c_str(), 1);
  Start();
  const std::string failed =
      "It looks like this is the first time you use this camera.\nThe factory camera "
      "configuration could not be saved to\n" +
      path("blocked/data/quenfor/Factory-1234567.cfg") + "\nThe file could not be written: " +
      std::strerror(ENOTDIR) + ".";
  EXPECT_EQ(CountMessages(failed), 1) << ::testing::PrintToString(MessageTexts());
  EXPECT_FALSE(HasMessageStartingWith(
      "It looks like this is the first time you use this camera.\nFactory camera configuration "
      "has been saved"));
  int count = 0;
  // ReadInteger returns false when nothing is stored under the name, so this asks for no counter
  // at all rather than for a counter of 0.
  EXPECT_FALSE(TFormRegistry::ReadInteger("RunCnt1234567", count));
  EXPECT_FALSE(std::filesystem::exists(path("install/Factory-1234567.cfg")));
  // The folder can be made at the next start: the backup is made then.
  EndRun();
  setenv("XDG_DATA_HOME", path("data").c_str(), 1);
  Start();
  // The count is 1 and not 2, because the failed attempt was not counted.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("RunCnt1234567", 0), 1);
  EXPECT_TRUE(std::filesystem::exists(path("data/quenfor/Factory-1234567.cfg")));
  EXPECT_FALSE(std::filesystem::exists(path("install/Factory-1234567.cfg")));
}

// A backup of the camera that exists already is the factory state and is kept:
// this user's first, else the one an older version left in the installation
// folder. The camera counts as seen either way.
TEST_F(StartupTest, ExistingFactoryBackupIsFoundAndKept) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;  // files there before the first start
    std::string found;
  };
  // With both files present, the message must name the one in the user's data folder. With only
  // the installation folder's file, it must name that one and not a new path.
  const Case cases[] = {
      {"installation folder only", {"install/Factory-1234567.cfg"}, "install/Factory-1234567.cfg"},
      {"both", {"install/Factory-1234567.cfg", "data/quenfor/Factory-1234567.cfg"},
       "data/quenfor/Factory-1234567.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one registry and one set of folders, so the data folder is emptied here to
    // keep the first case from supplying files to the second.
    std::filesystem::remove_all(path("data"));
    std::filesystem::create_directories(path("data/quenfor"));
    // Each file's text contains its own relative path, so the comparison after the start would
    // reveal an overwritten file as well as one copied over the other.
    for (const std::string& file : c.existing) std::ofstream(path(file)) << "old backup " << file;
    // The first case leaves the counter at 1. A stored 0 makes the camera count as unseen again,
    // and the first-use message appears once more.
    TFormRegistry::WriteInteger("RunCnt1234567", 0);
    vcl::ClearRecordedMessages();
    Cameras("160c:1234567");
    Start();
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("RunCnt1234567", 0), 1);
    EXPECT_EQ(CountMessages("It looks like this is the first time you use this camera.\nFactory "
                            "camera configuration has been saved to\n" +
                            path(c.found)),
              1)
        << ::testing::PrintToString(MessageTexts());
    for (const std::string& file : c.existing)
      EXPECT_EQ(readFile(path(file)), "old backup " + file);
    EndRun();
    // The emptying at the top of the loop covers only the data folder, so the files put into the
    // installation folder have to be removed one by one.
    for (const std::string& file : c.existing) std::filesystem::remove(path(file));
  }
}

TEST_F(StartupTest, TwoCamerasAreChosenFrom) {
  Cameras("160c:1111111,423m:2222222");
  std::vector<std::string> entries;
  // The responder plays the user in the modal chooser. It selects a row, calls the list's click
  // handler so that the chooser takes the selection over, and then presses OK.
  TFormSelectCamera::ModalResponder = [&](TFormSelectCamera& chooser) {
    entries = chooser.EntryTexts();
    chooser.CheckListBoxCameras->setCurrentRow(1);
    chooser.CheckListBoxCamerasClick();
    chooser.BitBtn1Click();
  };
  Start();
  EXPECT_EQ(entries,
            (std::vector<std::string>{" Zenthe X [sn : 1111111]", " Zenthe 2.2M [sn : 2222222]"}));
  EXPECT_EQ(CameraModelId, 423);
  EXPECT_EQ(CameraSerialNumberOf(), 2222222u);
  // The chooser marks the monochrome camera with an M, "Zenthe 2.2M", but the caption uses the
  // plain model name.
  EXPECT_EQ(Caption(), " QvxView  - Zenthe 2.2");
  // Model 423 has its own set-up, without the common one's log line.
  EXPECT_FALSE(LogHas("  CameraId is 0x1A7"));
  EXPECT_TRUE(LogHas("  COLOR_FORMAT = CF_MONO"));
  EXPECT_TRUE(MonoCamera);
  EXPECT_FALSE(FormMain->WhiteBalance1->isVisible());
  EXPECT_TRUE(FormMain->N1600x12001->isVisible());
  EXPECT_FALSE(FormMain->N1280x1024x1->isVisible());
}

// The responder presses OK without touching the list, which checks the chooser's preselection.
TEST_F(StartupTest, OkWithoutChangeOpensTheFirstCamera) {
  Cameras("160c:1111111,423c:2222222");
  bool shown = false;
  TFormSelectCamera::ModalResponder = [&](TFormSelectCamera& chooser) {
    shown = true;
    chooser.BitBtn1Click();
  };
  Start();
  // Without this flag the model check would also pass if the chooser had been skipped and the
  // first camera opened directly.
  EXPECT_TRUE(shown);
  EXPECT_EQ(CameraModelId, 160);
}

// The first of three cameras does not open and is left out of the list, so row numbers and camera
// positions differ. Row 1 is the third camera, model 161. Taking the row as a position among all
// cameras would open the second one, model 423.
TEST_F(StartupTest, ACameraThatDoesNotOpenShiftsNoChoice) {
  Cameras("160c:1111111/noopen,423c:2222222,161c:3333333");
  std::vector<std::string> entries;
  TFormSelectCamera::ModalResponder = [&](TFormSelectCamera& chooser) {
    entries = chooser.EntryTexts();
    chooser.CheckListBoxCameras->setCurrentRow(1);  // the second entry: camera 3
    chooser.CheckListBoxCamerasClick();
    chooser.BitBtn1Click();
  };
  Start();
  EXPECT_EQ(entries,
            (std::vector<std::string>{" Zenthe 2.2 [sn : 2222222]", " Zenthe 1 [sn : 3333333]"}));
  EXPECT_EQ(CameraModelId, 161);
  EXPECT_EQ(CameraSerialNumberOf(), 3333333u);
  EXPECT_TRUE(LogHas("  CameraId is 0xA1"));
}

TEST_F(StartupTest, OneCameraNeverShowsTheChooser) {
  Cameras("423c");
  bool shown = false;
  // This responder only notes that it was called and makes no choice, since the chooser is
  // expected not to appear.
  TFormSelectCamera::ModalResponder = [&](TFormSelectCamera&) { shown = true; };
  Start();
  EXPECT_FALSE(shown);
  EXPECT_EQ(CameraModelId, 423);
}

// Models 423 and 439 hide the button-bar menu's FastFocus and Visualizer
// toggles; the Camera menu keeps its own FastFocus and Visualizer items.
TEST_F(StartupTest, ModelsWithoutFastFocusButtons) {
  // The 160 is the counter-example: without it the test would pass even if the toggles were hidden
  // for every model.
  for (const char* sim : {"423c", "439c", "160c"}) {
    SCOPED_TRACE(sim);
    Cameras(sim);
    Start();
    const bool hidden = CameraModelId == 423 || CameraModelId == 439;
    for (int bit : {bbFastFocus, bbVisualizer}) {
      EXPECT_EQ(FormMain->ButtonBarItems[std::size_t(bit)]->isVisible(), !hidden) << bit;
      // The lookup by object name must return the same action as the array does, so these names
      // belong to the button-bar toggles and not to the similar items of the Camera menu.
      EXPECT_EQ(FormMain->findChild<QAction*>(
                    bit == bbFastFocus ? "ViewfinderFastUpdate1" : "VisualizerMode1"),
                FormMain->ButtonBarItems[std::size_t(bit)]);
    }
    EXPECT_TRUE(FormMain->CameraMenuFastFocus->isVisible());
    EXPECT_TRUE(FormMain->CameraMenuVisualizer->isVisible());
    EndRun();
  }
}

// The simulated camera is a 163, but the viewer goes on with 179. The log line (0xB3 is 179), the
// caption and the resolution menus must all follow the replaced number.
TEST_F(StartupTest, VariantModelIsRemapped) {
  Cameras("163c");
  Start();
  EXPECT_EQ(CameraModelId, 179);
  EXPECT_TRUE(LogHas("  CameraId is 0xB3"));
  EXPECT_EQ(Caption(), " QvxView  - QV 300");
  EXPECT_FALSE(FormMain->Res1x->isVisible());
  EXPECT_FALSE(FormMain->Higherresulution1->isVisible());
  EXPECT_TRUE(FormMain->N2048x15361->isVisible());
}

TEST_F(StartupTest, UsbOneCameraEndsTheProgram) {
  Cameras("160c/usb1");
  Start();
  EXPECT_EQ(CountMessages("The Quenfor camera is a high speed USB2 device....\nThe camera will not "
                          "function when plugged into a USB1 port.\nProgram will be closed now!"),
            1);
  EXPECT_TRUE(ApplicationTerminateRequested);
  // The interface line is missing because the sequence stops at the USB1 check, before the line
  // would be logged.
  EXPECT_FALSE(LogHas("  INTERFACE is USB2"));
}

TEST_F(StartupTest, SlowProcessorNoticeUntilCancelled) {
  Cameras("none");
  TFormRegistry::WriteInteger("CpuMhz", 1000);
  // Cancel is answered to the processor notice alone and OK to any other message, so that only
  // this notice is switched off.
  SetAnswer([](const vcl::Message& m) {
    return m.text.rfind("The  QvxView  requires", 0) == 0 ? vcl::IDCANCEL : vcl::IDOK;
  });
  Start();
  const std::string notice =
      "The  QvxView  requires a CPU running at 1.3 GHz.\nYour CPU runs only at approximately 1.0 "
      "GHz.\nIf you use a mobile CPU, make sure that is is not in any power save low speed "
      "mode.\nThis may cause problems. Please contact your distributor.\n\n (Cancel = Never show "
      "this message again)";
  EXPECT_EQ(CountMessages(notice), 1);
  // Bit 0 of BitMask stores the Cancel answer. The other bits are masked out, so they do not
  // affect the check.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("BitMask", 0) & 1, 1);
  EndRun();
  Start();
  // The next start must stay quiet because of the stored bit, as the test does not raise the
  // seeded clock of 1000 MHz in between.
  EXPECT_EQ(CountMessages(notice), 0);
}

TEST_F(StartupTest, ModelChangeSinceTheLastSession) {
  Cameras("160c");
  // The stored model 423 differs from the connected 160, which triggers the notice. Afterwards 160
  // is stored, and the next session is compared with that.
  TFormRegistry::WriteInteger("MostRecentCamera", 423);
  Start();
  EXPECT_EQ(CountMessages(
                "You are now using a Zenthe X camera - most recent session used a Zenthe 2.2 "
                "camera.\nSome of the stored Zenthe 2.2 settings may not match the Zenthe X "
                "camera.\nIt is recommended that the camera settings are reset to default, or a "
                "Zenthe X matching workspace is loaded.\n\nNote: Reset settings can be done later "
                "from the 'Camera | Reset | All' menu."),
            1);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("MostRecentCamera", 0), 160);
}

TEST_F(StartupTest, MonochromeSensorShiftCamera) {
  Cameras("160m:7654321");
  Start();
  EXPECT_TRUE(MonoCamera);
  EXPECT_TRUE(LogHas("  COLOR_FORMAT = CF_MONO"));
  EXPECT_FALSE(FormMain->Res1x->isEnabled());
  EXPECT_FALSE(FormMain->AutoWhiteBalanceOnOff1->isVisible());
  // No white-balance tool button either, once the tool bar is laid out.
  FormMain->show();
  Pump(50);
  EXPECT_FALSE(FormMain->ToolButtonAutoWhiteBalanceOn->isVisibleTo(FormMain));
  EXPECT_FALSE(FormMain->ToolButtonWhiteBalanceSpot->isVisibleTo(FormMain));
  // The exposure button is the control: it shows that the bar is laid out, so the two hidden
  // buttons above are not hidden merely because the whole bar is.
  EXPECT_TRUE(FormMain->ToolButtonAutoExposureOn->isVisibleTo(FormMain));
  EXPECT_EQ(FormBanner4->LabelProduct->text().toStdString(), "Zenthe XM");
  // No colour correction: the identity runs as the custom matrix, nothing is stored.
  EXPECT_EQ(CmBaseMatrix, IdentityColorMatrix);
  EXPECT_EQ(CameraCorrectionMatrix, 15);
  int stored = 0;
  EXPECT_FALSE(TFormRegistry::ReadInteger("ColorCorrection", stored));
}

TEST_F(StartupTest, BannerSwitchKeepsTheStepsRunning) {
  Cameras("160c");
  // The switch suppresses only the splash window. Its timer still has to run, because the steps it
  // drives enable the main window and set the running mark.
  CreateForms({"quenfor-viewer", "-banner"});
  FormMain->TimerWhenEverythingRunsTimer();
  EXPECT_TRUE(FormBanner4->Timer1->isActive());
  EXPECT_FALSE(FormBanner4->isVisible());
  EXPECT_FALSE(FormMain->isEnabled());
  // The real 20 ms timer drives the steps.
  ASSERT_TRUE(PumpUntil([] { return !FormBanner4->Timer1->isActive(); }));
  EXPECT_EQ(BannerProgress, 100);
  EXPECT_FALSE(FormBanner4->isVisible());
  EXPECT_TRUE(FormMain->isEnabled());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", 0), 1);
}

TEST_F(StartupTest, SplashShowsAndHides) {
  Cameras("161c");
  CreateForms();
  FormMain->TimerWhenEverythingRunsTimer();
  EXPECT_TRUE(FormBanner4->isVisible());
  // From here the test calls the tick handler by hand, so the number of steps no longer depends on
  // the speed of the machine.
  FormBanner4->Timer1->stop();
  ASSERT_LE(BannerProgress, 78);  // the real timer may have ticked on a loaded machine
  while (BannerProgress < 78) FormBanner4->Timer1Timer();
  // The loop ends at the first value that is not below 78, so equality also shows that the steps
  // land on 78 exactly.
  EXPECT_EQ(BannerProgress, 78);
  EXPECT_FALSE(FormMain->isEnabled());  // enabled at 80
  FormBanner4->Timer1Timer();
  EXPECT_TRUE(FormMain->isEnabled());
  // The main window is usable before the splash goes: one tick enables it while the splash is
  // still up, and the splash hides within the ten ticks that follow.
  EXPECT_TRUE(FormBanner4->isVisible());
  for (int tick = 0; tick < 10; ++tick) FormBanner4->Timer1Timer();
  EXPECT_FALSE(FormBanner4->isVisible());
}

// One stored value turns the viewer into a calibration tool: the caption has another form with the
// serial number in it, and menus other than Calibrate disappear.
TEST_F(StartupTest, CalibrationOnlyMode) {
  Cameras("160c:1234567");
  TFormRegistry::WriteInteger("CalibrationApplicationOnly", 1);
  Start();
  EXPECT_EQ(Caption(), "Zenthe X - Calibration   [Camera #1234567]");
  EXPECT_TRUE(LogHas("  Calibration Application"));
  // A QMenu is shown or hidden in the menu bar through its menuAction(), so that action is asked
  // and not the menu itself, which is visible only while popped up.
  EXPECT_FALSE(FormMain->File1->menuAction()->isVisible());
  EXPECT_FALSE(FormMain->HighResolutionImage1->menuAction()->isVisible());
  EXPECT_FALSE(FormMain->ApplicationInfo1->isVisible());
  EXPECT_TRUE(FormMain->Calibrate1->menuAction()->isVisible());
}

TEST_F(StartupTest, ReconnectRunsTheSequenceAgain) {
  Cameras("161c:3333333");
  Start();
  const QvcamHandle first = CurrentCameraHandle;
  // The buffer's address is kept for the comparison at the end: the second run has to go on using
  // the same buffer and not allocate a new one.
  const BYTE* buffer = HighResImageBuffer;
  ASSERT_NE(first, 0u);
  // The first start raised the first-use notice. It is cleared here so that the final check covers
  // the reconnect alone.
  vcl::ClearRecordedMessages();
  // The click closes the camera at once, leaving the handle at 0, and only arms the start timer.
  // The sequence itself runs from that timer's handler, which the test calls directly below.
  FormMain->Camera2Click();
  EXPECT_EQ(CurrentCameraHandle, 0u);
  EXPECT_TRUE(FormMain->TimerWhenEverythingRuns->isActive());
  // The reconnect cleared the running mark, so step 100 does not warn.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", -1), 0);
  FormMain->TimerWhenEverythingRunsTimer();
  RunSplash();
  EXPECT_NE(CurrentCameraHandle, 0u);
  EXPECT_EQ(CameraSerialNumberOf(), 3333333u);
  EXPECT_EQ(CameraPanel(), "Connected");  // the stream state entered last
  // A reconnect goes through the full sequence, so it counts as another run although the program
  // was not restarted.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("RunCount", 0), 2);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", 0), 1);
  EXPECT_EQ(HighResImageBuffer, buffer);
  EXPECT_TRUE(vcl::RecordedMessages().empty()) << MessageTexts().front();
}

}  // namespace
