// The source window as a controller: the hand-over with the viewer through
// the mailbox, the start and close of the viewer, the window's commands and
// its image loads. Time is virtual: the tests call the timers' handlers.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "platform/messaging/Messaging.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Paths.h"
#include "tests/twain_source/InProcess.h"
#include "twain_source/Udsregistry.h"
#include "twain_source/Udsuserinterface.h"

namespace {

using Clock = std::chrono::steady_clock;

class SourceWindow : public InProcessSource {
 protected:
  void SetUp() override {
    InProcessSource::SetUp();
    ViewerShownToggle = false;
    CameraTypeShown = false;
    HotkeysRegistered = false;
    ViewerSizeText.clear();
    CaptionScroll = SctText_T{};
    vcl::Responder r;
    r.onMessage = [this](const vcl::Message& m) {
      auto it = answers.find(m.text);
      return it != answers.end()                ? it->second
             : (m.flags & 0xF) == vcl::MB_YESNO ? vcl::IDYES
                                                : vcl::IDOK;
    };
    vcl::InstallResponder(r);
    vcl::ClearRecordedMessages();
  }
  void TearDown() override {
    vcl::RemoveResponder();
    InProcessSource::TearDown();
  }

  // A window with the test's environment; its notifications are counted.
  std::unique_ptr<TFormSource> Make() {
    TFormSource::Environment e;
    e.Sleep = [this](std::chrono::milliseconds ms) {
      slept.push_back(int(ms.count()));
      if (onSleep) onSleep();
    };
    e.Now = [this] { return now; };
    e.ViewerProgram = [] { return std::string("/opt/quenfor/bin/quenfor-viewer"); };
    e.StartProgram = [this](const std::vector<std::string>& commandLine) {
      std::string line;
      for (const std::string& a : commandLine) line += (line.empty() ? "" : " ") + a;
      started.push_back(line);
      return startWorks;
    };
    e.QuitApplication = [this] { events.push_back("quit"); };
    e.OpenDialog = [this](std::string* name) {
      if (dialogFile.empty()) return false;
      *name = dialogFile;
      return true;
    };
    e.ColorDialog = [this](COLORREF* colour) {
      dialogColourOffered = *colour;
      *colour = 0x123456;
      return true;
    };
    auto form = std::make_unique<TFormSource>(e);
    form->NotifyXferReady = [this] { events.push_back("xferready"); };
    form->NotifyCloseDSReq = [this] { events.push_back("closedsreq"); };
    return form;
  }
  static int Reg(const char* name, int def = -99) { return ReadRegistryInteger(name, def); }
  static void Set(const char* name, int value) { WriteRegistryInteger(name, value); }
  std::vector<vcl::Message> Messages() const { return vcl::RecordedMessages(); }
  // The viewer's side of a hand-over: the bitmap, the drive, then state 5.
  void ViewerHandsOver(const TDibBitmap& image, const std::string& drive = "C:") {
    ASSERT_EQ(platform::win::writeFileAtomic(HandOverBitmapPath(drive), image.SaveToStream()),
              ERROR_SUCCESS);
    WriteRegistryString("TwainDrive", drive);
    Set("TwainAcquire", 5);
  }

  std::map<std::string, int> answers;
  std::vector<std::string> events;
  std::vector<std::string> started;
  std::vector<int> slept;
  std::function<void()> onSleep;
  bool startWorks = true;
  std::string dialogFile;
  COLORREF dialogColourOffered = 0;
  Clock::time_point now = Clock::time_point(std::chrono::seconds(1000));
};

TEST_F(SourceWindow, ConstructionAsksForAViewerThatIsNotRunning) {
  struct Case {
    const char* name;
    int running, silent, autoDs;
    int answer;  // to the start question
    bool asked, pending, deviceReady, acquiring;
    TImageRect layout;
  } cases[] = {
      {"viewer running", 1, 0, 0, 0, false, false, true, false, {0, 0, 32767, 32767}},
      {"silent start", 0, 1, 0, 0, false, true, true, false, {0, 0, 32767, 32767}},
      {"start confirmed", 0, 0, 1, vcl::IDOK, true, true, true, true, {0, 0, 32767, 32767}},
      {"start declined", 0, 0, 1, vcl::IDCANCEL, true, false, false, false, {0, 0, 0, 0}},
      {"automatic acquire", 1, 0, 1, 0, false, false, true, true, {0, 0, 32767, 32767}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::registry::deleteKeyTree(platform::registry::Root::CurrentUser, "Software\\Quenfor");
    vcl::ClearRecordedMessages();
    Set("ApplicatiomsRunning", c.running);
    Set("TwainOpenCloseSilentDS", c.silent);
    Set("TwainAutoDS", c.autoDs);
    answers[kStartViewerQuestion] = c.answer;
    auto form = Make();
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(messages[0].caption, " QvxView ");
      EXPECT_EQ(messages[0].flags, vcl::MB_ICONWARNING | vcl::MB_OKCANCEL);
    }
    EXPECT_EQ(form->StartViewerPending, c.pending);
    EXPECT_EQ(form->OpenViewerEnabled, c.pending);
    EXPECT_EQ(form->DeviceReady, c.deviceReady);
    EXPECT_EQ(form->WaitingForViewer, c.acquiring);
    EXPECT_EQ(Reg("TwainDsReady"), c.acquiring ? 0 : -99);
    EXPECT_EQ(form->ImageLayoutRect, c.layout);
    EXPECT_EQ(form->Caption, "Quenfor TWAIN");
    EXPECT_EQ(form->Version1Caption, "Software : 1.11");
  }
}

TEST_F(SourceWindow, CreationReadsTheWindowsOptions) {
  Set("ApplicatiomsRunning", 1);
  Set("TwainFormTop", 40);
  Set("TwainFormLeft", 50);
  Set("TwainNeverOpenViewer", 1);
  Set("TwainSourceStayOpen", 1);
  Set("BarColor", 0x00FF00);
  auto form = Make();
  EXPECT_EQ(form->Top, 40);
  EXPECT_EQ(form->Left, 50);
  EXPECT_TRUE(form->NeverOpenViewerChecked);
  EXPECT_FALSE(form->ToolButton1Enabled);
  EXPECT_TRUE(form->LeaveViewerOpenChecked);
  EXPECT_FALSE(form->UseNewMethodChecked);
  EXPECT_TRUE(form->OpensViewerMinimizedChecked);  // "TwainWinMode" absent reads 1
  EXPECT_EQ(form->GaugeColor, 0x00FF00u);
  EXPECT_EQ(form->Width, 139);
  EXPECT_EQ(form->Height, 90);
  EXPECT_FALSE(form->SettingsVisible);
  form->TimerStatusTimer();
  EXPECT_EQ(form->ToolButton1Hint, "File Source");
  // Its position is stored when it closes.
  form->Left = 60;
  form->Close();
  EXPECT_EQ(Reg("TwainFormLeft"), 60);
  EXPECT_EQ(Reg("TwainFormTop"), 40);
}

TEST_F(SourceWindow, TheViewerWaitEndsOnThe502ndPollThatFindsNoAnswer) {
  Set("ApplicatiomsRunning", 1);
  auto form = Make();
  form->StartAcquire();
  for (int poll = 1; poll <= 501; ++poll) form->TimerStatusTimer();
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(form->WaitingForViewer);
  form->TimerStatusTimer();
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text,
            "Timed out waiting for Viewer Data Source.\nOpen Viewer manually now.");
  EXPECT_EQ(messages[0].caption, " QvxView ");
  EXPECT_EQ(messages[0].flags, vcl::MB_ICONWARNING);
  EXPECT_FALSE(form->WaitingForViewer);
  // No retry: the mailbox stays as it was, and no second message comes.
  for (int poll = 0; poll < 600; ++poll) form->TimerStatusTimer();
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Reg("TwainDsReady"), 0);
  EXPECT_EQ(Reg("TwainAcquire"), -99);
  EXPECT_TRUE(events.empty());
  // An application without user interface is told that nothing will come.
  form->AcquireWithoutUI();
  for (int poll = 0; poll < 502; ++poll) form->TimerStatusTimer();
  EXPECT_EQ(events, std::vector<std::string>{"closedsreq"});
}

TEST_F(SourceWindow, OneAcquisitionThroughTheMailbox) {
  Set("ApplicatiomsRunning", 1);
  auto form = Make();
  form->ToolButton1Click();
  EXPECT_EQ(Reg("TwainAcquireProgress"), 0);
  EXPECT_EQ(Reg("TwainAcquireProcess"), 0);
  EXPECT_EQ(Reg("TwainDsReady"), 0);
  form->TimerStatusTimer();
  EXPECT_EQ(Reg("TwainAcquire"), -99) << "no request before the viewer answered";
  EXPECT_EQ(form->StatusPanel[1], "Ready...");
  // The viewer answers the alive hand-shake.
  Set("TwainDsReady", 1);
  form->TimerStatusTimer();
  EXPECT_EQ(Reg("TwainAcquire"), 1);
  EXPECT_EQ(form->StatusPanel[1], "Config...");
  // It captures and reports progress.
  Set("TwainAcquire", 3);
  Set("TwainAcquireProgress", 40);
  form->TimerStatusTimer();
  EXPECT_EQ(form->StatusPanel[1], "Acquire...");
  EXPECT_EQ(form->Gauge, 40);
  Set("TwainAcquireProcess", 70);
  form->TimerStatusTimer();
  EXPECT_EQ(form->StatusPanel[1], "Marlo...");
  EXPECT_EQ(form->Gauge, 70);
  // The bitmap is handed over.
  const TDibBitmap image = Gradient(64, 48, 24);
  ViewerHandsOver(image, "D:");
  form->TimerStatusTimer();
  EXPECT_EQ(events, std::vector<std::string>{"xferready"});
  EXPECT_EQ(Reg("TwainAcquire"), 0);
  EXPECT_EQ(form->Gauge, 100);
  EXPECT_EQ(form->StatusPanel[1], "Ready...");
  EXPECT_EQ(form->SourceBitmap().Bits(), image.Bits());
  // The file was taken: its copy stays while the viewer runs, and a second
  // "5" with no new request delivers nothing.
  EXPECT_FALSE(std::filesystem::exists(Private("twswp.bmp")));
  EXPECT_TRUE(std::filesystem::exists(Private("twswp-taken.bmp")));
  ViewerHandsOver(Gradient(8, 8, 24));
  for (int poll = 0; poll < 5; ++poll) form->TimerStatusTimer();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(Reg("TwainAcquire"), 5);
}

TEST_F(SourceWindow, TheTakenCopyGoesWithTheSourceOnceNoViewerRuns) {
  for (const bool viewerRuns : {true, false}) {
    SCOPED_TRACE(viewerRuns ? "viewer running" : "no viewer");
    Set("ApplicatiomsRunning", 1);
    auto form = Make();
    form->StartAcquire();
    Set("TwainDsReady", 1);
    form->TimerStatusTimer();
    ASSERT_EQ(Reg("TwainAcquire"), 1);
    ViewerHandsOver(Gradient(16, 12, 24));
    form->TimerStatusTimer();
    ASSERT_TRUE(std::filesystem::exists(Private("twswp-taken.bmp")));
    Set("ApplicatiomsRunning", viewerRuns ? 1 : 0);
    form->FormClose();
    // A running viewer removes it when it ends.
    EXPECT_EQ(std::filesystem::exists(Private("twswp-taken.bmp")), viewerRuns);
    std::filesystem::remove(Private("twswp-taken.bmp"));
  }
}

TEST_F(SourceWindow, ALeftoverImageIsNotAFreshOne) {
  Set("ApplicatiomsRunning", 1);
  ViewerHandsOver(Gradient(8, 8, 24));
  auto form = Make();
  for (int poll = 0; poll < 5; ++poll) form->TimerStatusTimer();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(form->SourceBitmap().Empty());
  EXPECT_TRUE(std::filesystem::exists(Private("twswp.bmp")));
  // The new request's answer is what counts.
  form->StartAcquire();
  Set("TwainDsReady", 1);
  form->TimerStatusTimer();
  EXPECT_EQ(Reg("TwainAcquire"), 1);
  ViewerHandsOver(Gradient(9, 9, 24));
  form->TimerStatusTimer();
  EXPECT_EQ(events, std::vector<std::string>{"xferready"});
  EXPECT_EQ(form->SourceBitmap().Width(), 9);
}

TEST_F(SourceWindow, StateFiveWithoutABitmapOrWithABrokenOne) {
  Set("ApplicatiomsRunning", 1);
  auto form = Make();
  form->StartAcquire();
  Set("TwainDsReady", 1);
  form->TimerStatusTimer();
  Set("TwainAcquire", 5);
  form->TimerStatusTimer();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(Reg("TwainAcquire"), 0);
  EXPECT_EQ(form->StatusPanel[1], "Ready...");
  // A file that is not a bitmap: the loader's message, no notification.
  form->StartAcquire();
  Set("TwainDsReady", 1);
  form->TimerStatusTimer();
  std::ofstream(Private("twswp.bmp")) << "not a bitmap";
  Set("TwainAcquire", 5);
  form->TimerStatusTimer();
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text.rfind("Bitmap image is not valid", 0), 0u);
}

TEST_F(SourceWindow, TheDriveIsALetterAndAColonOrTheDefault) {
  struct Case {
    std::string stored, drive;
  } cases[] = {{"D:", "D:"}, {"c:", "c:"}, {"", "C:"},  {"C:\\x", "C:"},
               {"..", "C:"}, {"1:", "C:"}, {"D", "C:"}, {"/tmp/evil", "C:"}};
  for (const auto& c : cases) EXPECT_EQ(HandOverDrive(c.stored), c.drive) << c.stored;
  EXPECT_EQ(HandOverBitmapPath("Z:"), Private("twswp.bmp"));
  EXPECT_EQ(HandOverBitmapPath("../../etc"), Private("twswp.bmp"));
  EXPECT_EQ(TakenBitmapPath(Private("twswp.bmp")), Private("twswp-taken.bmp"));
}

TEST_F(SourceWindow, CameraModelsInThePanelAndTheMenu) {
  struct Case {
    int id;
    std::string panel, menu;
    bool resolution;
  } cases[] = {{161, "Zenthe 1", "Camera : QV 200", false},
               {160, "Zenthe X", "Camera : Zenthe X", true},
               {179, "QV 300", "Camera : QV 300", false},
               {439, "QV 450", "Camera : QV 200", false},
               {999, "???", "Camera : QV 200", false}};
  Set("ApplicatiomsRunning", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Set("TwainCameraType", c.id);
    CameraTypeShown = false;  // a fresh load of the source
    auto form = Make();
    form->TimerStatusTimer();
    EXPECT_EQ(form->StatusPanel[0], c.panel);
    EXPECT_EQ(CameraTypeShown, c.panel != "???");
    form->PopupMenu1Popup();
    EXPECT_EQ(form->Camera1Caption, c.menu);
    EXPECT_EQ(form->ResolutionVisible, c.resolution);
  }
  // An unknown id is read again until a known one comes.
  Set("TwainCameraType", 0);
  CameraTypeShown = false;
  auto form = Make();
  form->TimerStatusTimer();
  Set("TwainCameraType", 153);
  form->TimerStatusTimer();
  EXPECT_EQ(form->StatusPanel[0], "QV Edu");
}

// The model name and the hot keys are done once per loaded source: a second
// window of the same load shows no model name and does not read the hot keys.
TEST_F(SourceWindow, SecondWindowOfTheSameLoad) {
  Set("ApplicatiomsRunning", 1);
  Set("TwainCameraType", 160);
  Set("TwainHotkeys", 0);
  {
    auto first = Make();
    first->TimerStatusTimer();
    first->Timer1Timer();
    EXPECT_EQ(first->StatusPanel[0], "Zenthe X");
    EXPECT_FALSE(first->HotkeyChecked[0] || first->HotkeyChecked[1] || first->HotkeyChecked[2]);
  }
  auto second = Make();
  second->TimerStatusTimer();
  second->Timer1Timer();
  EXPECT_EQ(second->StatusPanel[0], "???");
  EXPECT_TRUE(second->HotkeyChecked[0] && second->HotkeyChecked[1] && second->HotkeyChecked[2]);
}

TEST_F(SourceWindow, CaptionMarqueeOfThirtyCharacters) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123";
  ASSERT_EQ(text.size(), 30u);
  SctText_T scroll;
  for (int tick = 1; tick <= 24; ++tick) {
    const std::string shown = ScrollCaption(scroll, text);
    ASSERT_EQ(shown, std::string(24 - tick, ' ') + text.substr(0, tick)) << tick;
  }
  for (int tick = 25; tick <= 52; ++tick) {
    const std::string shown = ScrollCaption(scroll, text);
    ASSERT_EQ(shown, text.substr(tick - 24, 24)) << tick;
  }
  EXPECT_EQ(ScrollCaption(scroll, text), std::string(24, ' '));
  std::string lastLetter(23, ' ');
  lastLetter += 'a';
  EXPECT_EQ(ScrollCaption(scroll, text), lastLetter);
  // The window's caption shows "Quenfor - " and the size text without "Capture ".
  Set("ApplicatiomsRunning", 1);
  WriteRegistryString("TwainSzStr", "Capture 2560x2048");
  auto form = Make();
  form->TimerStatusTimer();
  for (int tick = 0; tick < 24; ++tick) form->Timer1Timer();
  EXPECT_EQ(form->Caption, "Quenfor - 2560x2048");
  EXPECT_EQ(form->ToolButton1Hint, "Alt-F1: Capture 2560x2048");
}

TEST_F(SourceWindow, CommandsToTheViewerAndHotKeys) {
  Set("ApplicatiomsRunning", 1);
  Set("TwainHotkeys", 0);
  auto form = Make();
  form->Timer1Timer();
  EXPECT_EQ(form->HotkeyChecked[0] || form->HotkeyChecked[1] || form->HotkeyChecked[2], false);
  form->Higher1Click();
  EXPECT_EQ(Reg("TwainCommandToApp"), 1);
  form->Lower1Click();
  EXPECT_EQ(Reg("TwainCommandToApp"), 2);
  // Show and minimise alternate, starting with show.
  form->ToolButton3Click();
  EXPECT_EQ(Reg("TwainCommandToApp"), 4);
  EXPECT_TRUE(form->ToolButton3Down);
  EXPECT_EQ(form->ToolButton3Image, 9);
  form->MenuShortcut(3);  // F3 toggles too; it does not exit
  EXPECT_EQ(Reg("TwainCommandToApp"), 8);
  EXPECT_FALSE(form->ToolButton3Down);
  EXPECT_TRUE(events.empty());
  // With the hot keys unchecked nothing acts.
  for (int id : {101, 102, 112}) form->WMHotKey(id);
  EXPECT_EQ(Reg("TwainCommandToApp"), 8);
  EXPECT_EQ(Reg("TwainDsReady"), -99);
  EXPECT_TRUE(events.empty());
  // Checked one by one, each writes its bit and acts.
  form->HotkeyItemClick(1);
  EXPECT_EQ(Reg("TwainHotkeys"), 2);
  form->WMHotKey(102);
  EXPECT_EQ(Reg("TwainCommandToApp"), 4);
  form->HotkeyItemClick(0);
  form->HotkeyItemClick(2);
  EXPECT_EQ(Reg("TwainHotkeys"), 7);
  form->WMHotKey(101);
  EXPECT_EQ(Reg("TwainDsReady"), 0);
  form->WMHotKey(112);
  EXPECT_EQ(events, std::vector<std::string>{"closedsreq"});
  // The same hot key routed as a window message through MSG_PROCESSEVENT's test.
  TW_WINDOWMSG msg{form->Handle(), WM_HOTKEY_, 112, 0};
  EXPECT_TRUE(IsDialogMessageA(form->Handle(), &msg));
  EXPECT_EQ(events.size(), 2u);
}

// "Never open Viewer" disables the acquire button, but its hot key and F1
// click it from the program, which acquires all the same.
TEST_F(SourceWindow, HotKeyAndF1AcquireWhileTheButtonIsDisabled) {
  Set("ApplicatiomsRunning", 1);
  Set("TwainNeverOpenViewer", 1);
  auto form = Make();
  form->Timer1Timer();
  ASSERT_FALSE(form->ToolButton1Enabled);
  struct Case {
    const char* name;
    std::function<void()> press;
  } cases[] = {
      {"Alt+F1", [&] { form->WMHotKey(101); }},
      {"F1", [&] { form->MenuShortcut(1); }},
      {"F1 as a window message",
       [&] {
         TW_WINDOWMSG msg{form->Handle(), WM_KEYDOWN_, VK_F1_, 0};
         EXPECT_TRUE(IsDialogMessageA(form->Handle(), &msg));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("TwainDsReady", 1);
    form->WaitingForViewer = false;
    c.press();
    EXPECT_EQ(Reg("TwainDsReady"), 0);
    EXPECT_TRUE(form->WaitingForViewer);
    EXPECT_EQ(form->ViewerWaitCounter, 0);
  }
  EXPECT_TRUE(started.empty()) << "the viewer is never started";
}

TEST_F(SourceWindow, MenuOptionsAreStored) {
  Set("ApplicatiomsRunning", 1);
  auto form = Make();
  form->TwainRunautomaticClick();
  EXPECT_EQ(Reg("TwainAutoDS"), 1);
  form->Alwaysreturnanimage1Click();
  EXPECT_EQ(Reg("TwainAlwaysReturnBmp"), 1);
  form->LeaveViewerOpen1Click();
  EXPECT_EQ(Reg("TwainSourceStayOpen"), 1);
  form->Usenewmethod1Click();
  EXPECT_EQ(Reg("TwainReturnMethod"), 1);
  form->NeveropenViewer1Click();
  EXPECT_EQ(Reg("TwainNeverOpenViewer"), 1);
  EXPECT_FALSE(form->ToolButton1Enabled);
  // "Opens Viewer minimized": absent reads 1, so the first click writes 0.
  form->OpensViewerminimized1Click();
  EXPECT_EQ(Reg("TwainWinMode"), 0);
  EXPECT_FALSE(form->OpensViewerMinimizedChecked);
  form->OpensViewerminimized1Click();
  EXPECT_EQ(Reg("TwainWinMode"), 1);
  // The gauge colour: the dialog opens with the stored colour (absent: 0xFFFF00).
  form->BarColor1Click();
  EXPECT_EQ(dialogColourOffered, 0xFFFF00u);
  EXPECT_EQ(form->GaugeColor, 0x123456u);
  EXPECT_EQ(Reg("BarColor"), 0x123456);
  // The automatic-capture check follows the stored value at every 200 ms tick.
  Set("TwainAutoDS", 0);
  form->Timer1Timer();
  EXPECT_FALSE(form->CaptureAutomaticChecked);
}

TEST_F(SourceWindow, StartingTheViewer) {
  Set("ApplicatiomsRunning", 0);
  Set("TwainOpenCloseSilentDS", 1);
  {
    auto form = Make();
    EXPECT_TRUE(started.empty());
    form->Timer1Timer();
    EXPECT_EQ(started, std::vector<std::string>{"/opt/quenfor/bin/quenfor-viewer -minimized"});
    EXPECT_TRUE(form->ViewerStartedBySource);
    EXPECT_FALSE(form->StartViewerPending);
    EXPECT_FALSE(form->OpenViewerEnabled);
    EXPECT_EQ(Reg("TwainCameraType"), 0);
    EXPECT_EQ(Reg("TWAINaware"), 1);
    form->Timer1Timer();
    EXPECT_EQ(started.size(), 1u);
  }
  // "Opens Viewer minimized" off; "TwainWinMode" 1 leaves the viewer's options alone.
  started.clear();
  platform::registry::deleteKeyTree(platform::registry::Root::CurrentUser, "Software\\Quenfor");
  Set("ApplicatiomsRunning", 0);
  Set("TwainOpenCloseSilentDS", 1);
  Set("TwainWinMode", 1);
  auto form = Make();
  form->OpensViewerminimized1Click();  // now 0: shown normally
  Set("TwainWinMode", 1);
  form->Timer1Timer();
  EXPECT_EQ(started, std::vector<std::string>{"/opt/quenfor/bin/quenfor-viewer -noactivate"});
  EXPECT_EQ(Reg("TWAINaware"), -99);
  // A start that fails is reported; the viewer counts as started all the same.
  startWorks = false;
  started.clear();
  auto failing = Make();
  failing->Timer1Timer();
  EXPECT_EQ(started.size(), 1u);
  EXPECT_TRUE(failing->ViewerStartedBySource);
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages().back().text, "Cannot start the viewer program quenfor-viewer.");
  EXPECT_EQ(Messages().back().flags, vcl::MB_ICONERROR);
  // "Never open Viewer": no start even when it was confirmed.
  startWorks = true;
  started.clear();
  Set("TwainNeverOpenViewer", 1);
  auto never = Make();
  never->Timer1Timer();
  EXPECT_TRUE(started.empty());
  never->AcquireWithoutUI();
  EXPECT_EQ(events, std::vector<std::string>{"closedsreq"});
}

// The real start: the program gets exactly the switch of the window's option,
// without a shell in between.
TEST_F(SourceWindow, TheViewerProgramGetsItsStartSwitch) {
  const std::string program = dir_ + "/fake viewer";
  std::ofstream(program)
      << "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  for (bool minimized : {true, false}) {
    SCOPED_TRACE(minimized);
    std::filesystem::remove(program + ".args");
    ASSERT_TRUE(StartDetachedProgram(ViewerCommandLine(program, minimized)));
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(program + ".args") && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(program + ".args");
    std::string args;
    std::getline(in, args);
    EXPECT_EQ(args, minimized ? "-minimized|" : "-noactivate|");
  }
  EXPECT_FALSE(StartDetachedProgram({dir_ + "/no such program", "-minimized"}));
  EXPECT_FALSE(StartDetachedProgram({}));
}

TEST_F(SourceWindow, WithoutUserInterfaceTheAcquisitionWaitsForTheViewerItStarts) {
  Set("ApplicatiomsRunning", 0);
  Set("TwainOpenCloseSilentDS", 1);
  auto form = Make();
  form->AcquireWithoutUI();
  EXPECT_TRUE(form->AwaitingStartedViewer);
  form->Timer1Timer();  // starts the viewer
  ASSERT_EQ(started.size(), 1u);
  // The viewer takes its time: no alive wait runs out meanwhile.
  for (int poll = 0; poll < 1000; ++poll) form->TimerStatusTimer();
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Reg("TwainDsReady"), -99);
  // Once it runs, the acquisition starts.
  Set("ApplicatiomsRunning", 1);
  form->TimerStatusTimer();
  EXPECT_FALSE(form->AwaitingStartedViewer);
  EXPECT_TRUE(form->WaitingForViewer);
  EXPECT_EQ(Reg("TwainDsReady"), 0);
  // A viewer that never comes: after a minute of polls the alive wait starts
  // and ends with its message and the close request.
  Set("ApplicatiomsRunning", 0);
  auto slow = Make();
  slow->AcquireWithoutUI();
  slow->Timer1Timer();
  for (int poll = 0; poll < 3001 + 502; ++poll) slow->TimerStatusTimer();
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(events, std::vector<std::string>{"closedsreq"});
  // A viewer that cannot be started ends the session at once.
  events.clear();
  startWorks = false;
  auto failing = Make();
  failing->AcquireWithoutUI();
  failing->Timer1Timer();
  EXPECT_EQ(events, std::vector<std::string>{"closedsreq"});
  // Asked after a failed start, the acquisition waits for no viewer to come up:
  // the alive wait starts at once.
  auto later = Make();
  later->Timer1Timer();
  ASSERT_TRUE(later->ViewerStartedBySource);
  later->AcquireWithoutUI();
  EXPECT_FALSE(later->AwaitingStartedViewer);
  EXPECT_TRUE(later->WaitingForViewer);
}

// After a failed start the user may start the viewer by hand: closing the
// source still asks it to close, silently or with the question.
TEST_F(SourceWindow, AViewerStartedByHandAfterAFailedStartIsAskedToClose) {
  for (int silent : {1, 0}) {
    SCOPED_TRACE(silent);
    platform::registry::deleteKeyTree(platform::registry::Root::CurrentUser, "Software\\Quenfor");
    Set("ApplicatiomsRunning", 0);
    Set("TwainOpenCloseSilentDS", 1);
    startWorks = false;
    auto form = Make();
    form->Timer1Timer();
    ASSERT_EQ(started.size(), 1u);
    started.clear();
    // The viewer the user started answers the close request.
    Set("ApplicatiomsRunning", 1);
    Set("TwainOpenCloseSilentDS", silent);
    vcl::ClearRecordedMessages();
    slept.clear();
    onSleep = [this] { Set("TwainCloseDS", 0); };
    answers[kCloseViewerQuestion] = vcl::IDYES;
    form->Close();
    onSleep = nullptr;
    EXPECT_EQ(slept, silent ? std::vector<int>({50, 250}) : std::vector<int>({500}));
    const auto messages = Messages();
    if (silent) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, kCloseViewerQuestion);
    }
    EXPECT_FALSE(form->ViewerStartedBySource);
  }
}

TEST_F(SourceWindow, CloseHandShake) {
  struct Case {
    const char* name;
    bool startedBySource;
    int silent, stayOpen;
    int ackAfter;  // sleeps until the viewer acknowledges; -1 never
    int answer;    // to the close question
    int closeDs;   // "TwainCloseDS" afterwards (-99 absent)
    std::vector<int> slept;
    std::string message;
  } cases[] = {
      {"not started here", false, 1, 0, 0, 0, -99, {}, ""},
      {"silent, acknowledged", true, 1, 0, 3, 0, 0, {50, 50, 50, 250}, ""},
      {"silent, no answer", true, 1, 0, -1, 0, 1, std::vector<int>(100, 50), kCloseProblemText},
      {"silent, viewer stays open", true, 1, 1, -1, 0, -99, {}, ""},
      {"asked, yes", true, 0, 1, -1, vcl::IDYES, 1, {500}, kCloseViewerQuestion},
      {"asked, no", true, 0, 0, -1, vcl::IDNO, -99, {}, kCloseViewerQuestion},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ackAfter == -1 && c.silent && !c.stayOpen) c.slept.push_back(250);
    platform::registry::deleteKeyTree(platform::registry::Root::CurrentUser, "Software\\Quenfor");
    Set("ApplicatiomsRunning", c.startedBySource ? 0 : 1);
    Set("TwainOpenCloseSilentDS", 1);
    auto form = Make();
    form->Timer1Timer();
    ASSERT_EQ(form->ViewerStartedBySource, c.startedBySource);
    Set("TwainOpenCloseSilentDS", c.silent);
    Set("TwainSourceStayOpen", c.stayOpen);
    answers[kCloseViewerQuestion] = c.answer;
    vcl::ClearRecordedMessages();
    slept.clear();
    onSleep = [&] {
      if (c.ackAfter > 0 && int(slept.size()) == c.ackAfter) Set("TwainCloseDS", 0);
    };
    EXPECT_EQ(form->Close(), caFree);
    EXPECT_EQ(Reg("TwainCloseDS"), c.closeDs);
    EXPECT_EQ(slept, c.slept);
    const auto messages = Messages();
    if (c.message.empty()) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].text, c.message);
    }
    EXPECT_FALSE(form->ControlsEnabled);
    onSleep = nullptr;
  }
}

TEST_F(SourceWindow, ExitsAndTheReturnDecision) {
  Set("ApplicatiomsRunning", 1);
  auto form = Make();
  // The exit button's click does nothing; its exit runs on mouse-up.
  form->SetSourceBitmap(Gradient(4, 4, 24));
  form->ToolButton2Click();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(form->SourceBitmap().Width(), 4);
  form->ResetImage();
  form->ReturnandExit1Click();
  EXPECT_EQ(events, std::vector<std::string>{"closedsreq"});
  events.clear();
  form->SetSourceBitmap(Gradient(4, 4, 24));
  form->ReturnandExit1Click();
  EXPECT_EQ(events, std::vector<std::string>{"xferready"});
  events.clear();
  // Ctrl+click on exit: the quit request first, then the close request.
  form->ToolButton2MouseUp(true);
  EXPECT_EQ(events, (std::vector<std::string>{"quit", "closedsreq"}));
  events.clear();
  form->Quit1Click();
  EXPECT_EQ(events, std::vector<std::string>{"quit"});
  events.clear();
  // "Always return an image": the fallback image in the installation folder
  // (named without its trailing separator), returned, then the close request.
  Set("TwainAlwaysReturnBmp", 1);
  std::filesystem::create_directory("install");
  setenv("QVXDIR", (dir_ + "/install").c_str(), 1);
  EXPECT_EQ(FallbackImagePath(), dir_ + "/install/twdefault.bmp");
  form->ResetImage();
  form->ExitSource();
  EXPECT_EQ(events, std::vector<std::string>{"closedsreq"}) << "no fallback file yet";
  events.clear();
  ASSERT_EQ(platform::win::writeFileAtomic(FallbackImagePath(), Gradient(5, 5, 8).SaveToStream()),
            ERROR_SUCCESS);
  form->ExitSource();
  EXPECT_EQ(events, (std::vector<std::string>{"xferready", "closedsreq"}));
  EXPECT_EQ(form->SourceBitmap().Width(), 5);
  // Without "QVXDIR" the file is the installation folder's, never one in the
  // application's current folder.
  unsetenv("QVXDIR");
  EXPECT_EQ(FallbackImagePath(), platform::win::installationFolder() + "/twdefault.bmp");
  EXPECT_EQ(FallbackImagePath().front(), '/');
  ASSERT_EQ(std::filesystem::current_path(), std::filesystem::path(dir_));
  std::filesystem::rename(dir_ + "/install/twdefault.bmp", dir_ + "/twdefault.bmp");
  form->ResetImage();
  events.clear();
  form->ExitSource();
  EXPECT_EQ(events, std::vector<std::string>{"closedsreq"}) << "the current folder's file";
  EXPECT_TRUE(form->SourceBitmap().Empty());
  // A source whose viewer start was declined never returns an image.
  Set("ApplicatiomsRunning", 0);
  answers[kStartViewerQuestion] = vcl::IDCANCEL;
  auto declined = Make();
  declined->SetSourceBitmap(Gradient(4, 4, 24));
  events.clear();
  declined->ReturnandExit1Click();
  EXPECT_EQ(events, std::vector<std::string>{"closedsreq"});
}

TEST_F(SourceWindow, FileSourceKeepsTheRealNameAndTheLayout) {
  Set("ApplicatiomsRunning", 1);
  auto form = Make();
  form->SetImageLayout(1, 2, 3, 4);
  ASSERT_EQ(platform::win::writeFileAtomic(dir_ + "/Pic.bmp", Gradient(20, 10, 24).SaveToStream()),
            ERROR_SUCCESS);
  dialogFile = dir_ + "/Pic.bmp";
  form->OpenFile1Click();
  EXPECT_EQ(form->SourceBitmap().Width(), 20);
  EXPECT_EQ(form->ImageLayoutRect, (TImageRect{1, 2, 3, 4}));
  EXPECT_TRUE(events.empty()) << "the user returns the image";
  form->ReturnandExit1Click();
  EXPECT_EQ(events, std::vector<std::string>{"xferready"});
  // A name without ".bmp" leaves an empty image.
  dialogFile = dir_ + "/picture.png";
  form->OpenFile1Click();
  EXPECT_TRUE(form->SourceBitmap().Empty());
}

TEST_F(SourceWindow, TheNewMethodShowsAndReturnsTheImage) {
  Set("ApplicatiomsRunning", 1);
  Set("TwainReturnMethod", 1);
  auto form = Make();
  form->SetImageLayout(5, 5, 50, 50);
  form->StartAcquire();
  Set("TwainDsReady", 1);
  form->TimerStatusTimer();
  ViewerHandsOver(Gradient(300, 200, 24));
  form->TimerStatusTimer();
  EXPECT_EQ(events, std::vector<std::string>{"xferready"});
  EXPECT_EQ(form->ImageLayoutRect, (TImageRect{5, 5, 50, 50}));
  EXPECT_EQ(form->Width, 139);
  EXPECT_EQ(form->Height, 90);
}

TEST_F(SourceWindow, CopyDataCompletesARequestedAcquisition) {
  Set("ApplicatiomsRunning", 1);
  auto form = Make();
  const int width = 7, height = 5;
  std::vector<std::uint8_t> header(24, 0), pixels(width * height * 3);
  const std::uint32_t words[6] = {0, 0x5754, height, width, 24, 300};
  std::memcpy(header.data(), words, 24);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 11);
  auto send = [&](const std::vector<std::uint8_t>& d) {
    platform::messaging::CopyDataMessage m;
    m.data = d;
    return form->WMCopyData(m);
  };
  // Not asked for: only logged.
  send(header);
  send(pixels);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(form->Memo1, (std::vector<std::string>{"Rx : 24 bytes...", "Rx : 105 bytes..."}));
  // Asked for: the image is built, rows top first.
  form->StartAcquire();
  Set("TwainDsReady", 1);
  form->TimerStatusTimer();
  Set("TwainAcquire", 3);
  send(header);
  send(pixels);
  EXPECT_EQ(events, std::vector<std::string>{"xferready"});
  EXPECT_EQ(Reg("TwainAcquire"), 0);
  ASSERT_EQ(form->SourceBitmap().Width(), width);
  for (int y = 0; y < height; ++y)
    ASSERT_EQ(std::memcmp(form->SourceBitmap().Row(y), pixels.data() + y * width * 3, width * 3),
              0);

  // Through the channel from another thread, as the viewer sends it.
  form->StartAcquire();
  Set("TwainDsReady", 1);
  form->TimerStatusTimer();
  ASSERT_TRUE(form->AcquireRequested);
  std::atomic<bool> done{false};
  std::thread viewer([&] {
    const auto window = platform::messaging::FindWindow("Quenfor TWAIN");
    if (window) {
      platform::messaging::SendCopyData(*window, window->handle, 0, header);
      platform::messaging::SendCopyData(*window, window->handle, 0, pixels);
    }
    done = true;
  });
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!done && Clock::now() < deadline) {
    form->PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  viewer.join();
  EXPECT_EQ(events.size(), 2u);

  // Random and truncated messages never build an image or crash.
  events.clear();
  form->StartAcquire();
  Set("TwainDsReady", 1);
  form->TimerStatusTimer();
  ASSERT_TRUE(form->AcquireRequested);
  std::mt19937 rng(99);
  for (int i = 0; i < 4000; ++i) {
    std::vector<std::uint8_t> d(rng() % 3 ? 24 : rng() % 200);
    for (auto& b : d) b = std::uint8_t(rng());
    if (d.size() == 24 && rng() % 2) {
      const std::uint32_t w[6] = {std::uint32_t(rng()),
                                  0x5754,
                                  std::uint32_t(rng() % 70000),
                                  std::uint32_t(rng()),
                                  rng() % 2 ? 24u : std::uint32_t(rng()),
                                  300};
      std::memcpy(d.data(), w, 24);
    }
    send(d);
  }
  // A header claiming more than the pixels that follow.
  const std::uint32_t big[6] = {0, 0x5754, 100000, 100000, 24, 300};
  std::memcpy(header.data(), big, 24);
  send(header);
  send(pixels);
  EXPECT_TRUE(events.empty());
}

TEST_F(SourceWindow, IdleRunsTheTimersWithoutAnEventLoop) {
  Set("ApplicatiomsRunning", 1);
  auto form = Make();
  form->StartAcquire();
  form->Idle();
  EXPECT_EQ(form->ViewerWaitCounter, 1);
  EXPECT_EQ(CaptionScroll.count, 1);
  now += std::chrono::milliseconds(10);
  form->Idle();
  EXPECT_EQ(form->ViewerWaitCounter, 1);
  now += std::chrono::milliseconds(10);
  form->Idle();
  EXPECT_EQ(form->ViewerWaitCounter, 2);
  EXPECT_EQ(CaptionScroll.count, 1);
  now += std::chrono::milliseconds(180);
  form->Idle();
  EXPECT_EQ(form->ViewerWaitCounter, 3);
  EXPECT_EQ(CaptionScroll.count, 2);
  // A window whose event loop drives the timers does nothing here.
  form->EventLoopDriven = true;
  now += std::chrono::seconds(1);
  form->Idle();
  EXPECT_EQ(form->ViewerWaitCounter, 3);
}

TEST_F(SourceWindow, EnablingWithoutUserInterfaceStartsTheAcquisition) {
  Set("ApplicatiomsRunning", 1);
  MakeTestWindow = [this] { return Make(); };
  Open();
  Enable(false);
  EXPECT_EQ(Reg("TwainDsReady"), 0);
  auto* form = dynamic_cast<TFormSource*>(FormSource);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->WaitingForViewer);
  // MSG_PROCESSEVENT runs the window's timers.
  TW_EVENT event{};
  TW_WINDOWMSG none{};
  event.pEvent = &none;
  Set("TwainDsReady", 1);
  EXPECT_EQ(Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
  EXPECT_EQ(Reg("TwainAcquire"), 1);
}

// The application disables the source while the acquisition is under way,
// before the viewer answered the alive hand-shake or after the request went
// out: the disabled source takes no answer, times nothing out and stays in
// state 4; enabled again, it asks afresh and takes only the new answer.
TEST_F(SourceWindow, DisablingEndsTheAcquisitionUnderWay) {
  Set("ApplicatiomsRunning", 1);
  MakeTestWindow = [this] { return Make(); };
  Open();
  auto* form = dynamic_cast<TFormSource*>(FormSource);
  ASSERT_NE(form, nullptr);
  const struct {
    const char* stage;
    bool viewerAnswered;
  } stages[] = {{"waiting for the viewer", false}, {"requested", true}};
  for (const auto& s : stages) {
    SCOPED_TRACE(s.stage);
    Enable(false);
    if (s.viewerAnswered) {
      Set("TwainDsReady", 1);
      form->TimerStatusTimer();
      ASSERT_EQ(Reg("TwainAcquire"), 1);
    }
    TW_USERINTERFACE ui{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    ViewerHandsOver(Gradient(8, 8, 24));
    for (int poll = 0; poll < 600; ++poll) form->TimerStatusTimer();
    EXPECT_EQ(TWAINSource->State, 400);
    EXPECT_EQ(Reg("TwainAcquire"), 5);
    EXPECT_TRUE(std::filesystem::exists(Private("twswp.bmp")));
    EXPECT_TRUE(Messages().empty());
    // Enabled again: the answer lying there is not this request's.
    Enable(false);
    EXPECT_EQ(Reg("TwainDsReady"), 0);
    form->TimerStatusTimer();
    EXPECT_EQ(TWAINSource->State, 500);
    Set("TwainDsReady", 1);
    form->TimerStatusTimer();
    EXPECT_EQ(Reg("TwainAcquire"), 1);
    ViewerHandsOver(Gradient(9, 9, 24));
    form->TimerStatusTimer();
    ASSERT_EQ(TWAINSource->State, 600);
    EXPECT_EQ(form->SourceBitmap().Width(), 9);
    EndXfer();
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  }
}

// Two windows acquire at once through one mailbox: the slot serves one of
// them at a time, each image goes to the window whose request it answers, and
// the second asks as soon as the first has read its image.
TEST_F(SourceWindow, TwoWindowsTakeTurnsAtTheMailbox) {
  Set("ApplicatiomsRunning", 1);
  auto a = Make();
  auto b = Make();
  std::vector<std::string> got;
  a->NotifyXferReady = [&] {
    got.push_back("a");
    // The slot is the first window's until it has read its bitmap.
    b->TimerStatusTimer();
    EXPECT_FALSE(b->AcquireRequested);
    EXPECT_EQ(Reg("TwainAcquire"), 5);
  };
  b->NotifyXferReady = [&] { got.push_back("b"); };
  a->StartAcquire();
  b->StartAcquire();
  Set("TwainDsReady", 1);
  a->TimerStatusTimer();
  b->TimerStatusTimer();
  EXPECT_TRUE(a->AcquireRequested);
  EXPECT_FALSE(b->AcquireRequested);
  EXPECT_TRUE(b->WaitingForSlot);
  EXPECT_EQ(Reg("TwainAcquire"), 1);
  // The viewer captures for the first; the second neither asks over the
  // capture nor takes its image.
  Set("TwainAcquire", 3);
  b->TimerStatusTimer();
  EXPECT_EQ(Reg("TwainAcquire"), 3);
  ViewerHandsOver(Gradient(10, 6, 24));
  b->TimerStatusTimer();
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(Reg("TwainAcquire"), 5);
  a->TimerStatusTimer();
  EXPECT_EQ(got, std::vector<std::string>{"a"});
  EXPECT_EQ(Reg("TwainAcquire"), 0);
  EXPECT_EQ(ReadRegistryString(kTwainAcquireOwner), "");
  // The slot is free: the second asks and gets a capture of its own.
  b->TimerStatusTimer();
  EXPECT_TRUE(b->AcquireRequested);
  EXPECT_EQ(Reg("TwainAcquire"), 1);
  ViewerHandsOver(Gradient(11, 6, 24));
  a->TimerStatusTimer();
  b->TimerStatusTimer();
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a->SourceBitmap().Width(), 10);
  EXPECT_EQ(b->SourceBitmap().Width(), 11);
  EXPECT_EQ(Reg("TwainAcquire"), 0);
}

// The holder of the slot that goes (its process ended, or it gave the
// acquisition up) leaves it to the next window, which asks afresh whatever
// state the mailbox was left in; a holder that runs keeps it.
TEST_F(SourceWindow, AHolderThatWentLeavesTheSlotToTheNextWindow) {
  // A process that ended and was reaped, one that ended and was not (a
  // zombie), and one that runs and holds a claim of its own.
  const pid_t reaped = fork();
  if (reaped == 0) _exit(0);
  ASSERT_GT(reaped, 0);
  ASSERT_EQ(waitpid(reaped, nullptr, 0), reaped);
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  ASSERT_GT(zombie, 0);
  int tokenPipe[2], holdPipe[2];
  ASSERT_EQ(pipe(tokenPipe), 0);
  ASSERT_EQ(pipe(holdPipe), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const std::string token = NewSlotToken();
    if (write(tokenPipe[1], token.data(), token.size()) != ssize_t(token.size())) _exit(1);
    close(tokenPipe[1]);
    char c;
    close(holdPipe[1]);
    while (read(holdPipe[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  ASSERT_GT(holder, 0);
  close(tokenPipe[1]);
  close(holdPipe[0]);
  char buffer[128] = {};
  ASSERT_GT(read(tokenPipe[0], buffer, sizeof buffer - 1), 0);
  close(tokenPipe[0]);
  const std::string running = buffer;
  ASSERT_TRUE(SlotHolderAlive(running)) << running;
  // Its id with another start time: a later process under the same id.
  const std::string reused = running.substr(0, running.find(':')) + ":1:1";
  const std::string mine = NewSlotToken();  // of this process, held by no window
  siginfo_t ended{};
  ASSERT_EQ(waitid(P_PID, id_t(zombie), &ended, WEXITED | WNOWAIT), 0);  // ended, not reaped

  struct Case {
    const char* what;
    std::optional<std::string> owner;  // none: no value
    bool claims;
  } cases[] = {
      {"no value", std::nullopt, true},
      {"free", std::string(), true},
      {"a reaped process", std::to_string(reaped) + ":1:1", true},
      {"a zombie", std::to_string(zombie) + ":1:1", true},
      {"a later process under the id", reused, true},
      {"this process, no window", mine, true},
      {"not a token", std::string("garbage"), true},
      {"two fields", std::string("12:34"), true},
      {"a letter in the id", std::string("1x:0:1"), true},
      {"a negative id", std::string("-5:0:1"), true},
      {"an id beyond range", std::string("99999999999999:0:1"), true},
      {"a running process", running, false},
  };
  for (const char* left : {"1", "3", "5", "0"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", state " + left);
      platform::registry::deleteKeyTree(platform::registry::Root::CurrentUser, "Software\\Quenfor");
      Set("ApplicatiomsRunning", 1);
      WriteRegistryString("TwainAcquire", left);
      if (c.owner) WriteRegistryString(kTwainAcquireOwner, *c.owner);
      auto form = Make();
      form->StartAcquire();
      Set("TwainDsReady", 1);
      form->TimerStatusTimer();
      EXPECT_EQ(form->AcquireRequested, c.claims);
      EXPECT_EQ(form->WaitingForSlot, !c.claims);
      const std::string owner = ReadRegistryString(kTwainAcquireOwner);
      if (c.claims) {
        EXPECT_EQ(Reg("TwainAcquire"), 1);
        EXPECT_TRUE(SlotHolderAlive(owner)) << owner;
        EXPECT_NE(owner, c.owner.value_or(""));
        // Given up, the slot is free again; the state stays as it is.
        form->EndAcquisition();
        EXPECT_EQ(ReadRegistryString(kTwainAcquireOwner), "");
        EXPECT_FALSE(SlotHolderAlive(owner));
        EXPECT_EQ(Reg("TwainAcquire"), 1);
      } else {
        EXPECT_EQ(ReadRegistryString("TwainAcquire"), left);
        EXPECT_EQ(owner, *c.owner);
      }
    }
  }
  close(holdPipe[1]);
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  ASSERT_EQ(waitpid(zombie, nullptr, 0), zombie);
  // Ended, the running one holds nothing any more.
  EXPECT_FALSE(SlotHolderAlive(running));
}

// The holder's request vanishes without an image when the viewer starts
// afresh, or the slot is taken from it: it asks again. Closed, the window
// gives the slot back.
TEST_F(SourceWindow, TheHolderAsksAgainWhenItsRequestVanished) {
  Set("ApplicatiomsRunning", 1);
  auto form = Make();
  form->StartAcquire();
  Set("TwainDsReady", 1);
  form->TimerStatusTimer();
  Set("TwainAcquire", 3);
  form->TimerStatusTimer();
  EXPECT_EQ(Reg("TwainAcquire"), 3);
  Set("TwainAcquire", 0);  // the viewer's start
  form->TimerStatusTimer();
  EXPECT_EQ(Reg("TwainAcquire"), 1);
  // Taken from it by a source that found it gone (here a token of no process,
  // so the slot is free for it again): it waits for the slot, and gets it back.
  const std::string token = ReadRegistryString(kTwainAcquireOwner);
  WriteRegistryString(kTwainAcquireOwner, "0:0:0");
  form->TimerStatusTimer();
  EXPECT_FALSE(form->AcquireRequested);
  EXPECT_TRUE(form->WaitingForSlot);
  EXPECT_FALSE(SlotHolderAlive(token));
  form->TimerStatusTimer();
  EXPECT_TRUE(form->AcquireRequested);
  EXPECT_TRUE(SlotHolderAlive(ReadRegistryString(kTwainAcquireOwner)));
  EXPECT_EQ(Reg("TwainAcquire"), 1);
  ViewerHandsOver(Gradient(12, 6, 24));
  form->TimerStatusTimer();
  EXPECT_EQ(events, std::vector<std::string>{"xferready"});
  // A new request, then the window closes with it out.
  form->StartAcquire();
  Set("TwainDsReady", 1);
  form->TimerStatusTimer();
  ASSERT_TRUE(form->AcquireRequested);
  EXPECT_FALSE(ReadRegistryString(kTwainAcquireOwner).empty());
  form->Close();
  EXPECT_EQ(ReadRegistryString(kTwainAcquireOwner), "");
  EXPECT_FALSE(form->AcquireRequested);
}

// Runs fn on a thread of its own; false when it has not returned within a
// generous deadline. A thread blocked opening a FIFO at one of `fifos` is then
// let go by opening the FIFO for writing, so that the test ends either way.
constexpr int kGenerousMs = 120000;
bool ReturnsPromptly(const std::function<void()>& fn, const std::vector<std::string>& fifos) {
  std::packaged_task<void()> task(fn);
  std::future<void> done = task.get_future();
  std::thread worker(std::move(task));
  const bool prompt =
      done.wait_for(std::chrono::milliseconds(kGenerousMs)) == std::future_status::ready;
  while (!prompt && done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    for (const std::string& fifo : fifos) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  worker.join();
  return prompt;
}

// A bitmap file cut in the middle of its rows, and one whose header declares a
// colour table of a thousand million entries.
std::vector<std::uint8_t> TruncatedBitmap() {
  std::vector<std::uint8_t> file = Gradient(64, 48, 24).SaveToStream();
  file.resize(file.size() / 2);
  return file;
}
std::vector<std::uint8_t> HugePaletteBitmap() {
  std::vector<std::uint8_t> file = Gradient(8, 8, 8).SaveToStream();
  const std::uint32_t entries = 1000000000;
  std::memcpy(file.data() + 14 + 32, &entries, 4);
  return file;
}

// What the viewer's side may find under the hand-over name instead of a
// bitmap: each is refused at once with its reason, the application without
// user interface is told that nothing comes (and why, by its condition code),
// and nothing the source took stays behind.
TEST_F(SourceWindow, AHandOverThatIsNoWholeBitmapIsRefusedWithItsReason) {
  Set("ApplicatiomsRunning", 1);
  const std::string handOver = HandOverBitmapPath("C:");  // creates the private folder
  ASSERT_EQ(handOver, Private("twswp.bmp"));
  ASSERT_EQ(
      platform::win::writeFileAtomic(dir_ + "/elsewhere.bmp", Gradient(8, 8, 24).SaveToStream()),
      ERROR_SUCCESS);
  const struct Case {
    const char* name;
    std::function<void()> place;
    std::string reason;
    bool showUI;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(handOver.c_str(), 0600), 0); }, "is a FIFO, not a file",
       false},
      {"folder", [&] { std::filesystem::create_directory(handOver); }, "is a folder, not a file",
       false},
      {"symbolic link", [&] { std::filesystem::create_symlink(dir_ + "/elsewhere.bmp", handOver); },
       "is a symbolic link, not a file", false},
      {"truncated file",
       [&] {
         ASSERT_EQ(platform::win::writeFileAtomic(handOver, TruncatedBitmap()), ERROR_SUCCESS);
       },
       "truncated pixel data", false},
      {"huge colour table",
       [&] {
         ASSERT_EQ(platform::win::writeFileAtomic(handOver, HugePaletteBitmap()), ERROR_SUCCESS);
       },
       "colour table too large (1000000000 entries for 8 bits per pixel)", false},
      {"FIFO, with the window shown", [&] { ASSERT_EQ(::mkfifo(handOver.c_str(), 0600), 0); },
       "is a FIFO, not a file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(handOver);
    vcl::ClearRecordedMessages();
    events.clear();
    auto form = Make();
    form->NotifyCondition = [this](TW_UINT16 code) {
      events.push_back("condition " + std::to_string(code));
    };
    if (c.showUI)
      form->StartAcquire();
    else
      form->AcquireWithoutUI();
    Set("TwainDsReady", 1);
    form->TimerStatusTimer();
    ASSERT_EQ(Reg("TwainAcquire"), 1);
    c.place();
    Set("TwainAcquire", 5);
    EXPECT_TRUE(
        ReturnsPromptly([&] { form->TimerStatusTimer(); }, {handOver, TakenBitmapPath(handOver)}))
        << "the hand-over blocked the source";
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Bitmap image is not valid (" + handOver + ": " + c.reason + ")");
    EXPECT_EQ(messages[0].caption, kSourceCaption);
    const std::vector<std::string> told =
        c.showUI ? std::vector<std::string>{}
                 : std::vector<std::string>{"condition 5", "closedsreq"};
    EXPECT_EQ(events, told);
    EXPECT_TRUE(form->SourceBitmap().Empty());
    EXPECT_EQ(Reg("TwainAcquire"), 0);
    // A file the source took is moved aside; what is no file is not the source's to remove.
    const bool regular = std::string(c.name).find("file") != std::string::npos ||
                         std::string(c.name).find("colour") != std::string::npos;
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(handOver)), !regular);
  }
}

// Under the name the source moves a bitmap to while it reads it: a FIFO is
// replaced, a folder is left alone; the image comes all the same and nothing
// of it stays.
TEST_F(SourceWindow, WhateverLiesUnderTheTakenNameTheImageComes) {
  Set("ApplicatiomsRunning", 1);
  const std::string taken = TakenBitmapPath(HandOverBitmapPath("C:"));
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    std::filesystem::remove_all(taken);
    if (fifo)
      ASSERT_EQ(::mkfifo(taken.c_str(), 0600), 0);
    else
      std::filesystem::create_directory(taken);
    events.clear();
    auto form = Make();
    form->StartAcquire();
    Set("TwainDsReady", 1);
    form->TimerStatusTimer();
    ViewerHandsOver(Gradient(12, 10, 24));
    EXPECT_TRUE(ReturnsPromptly([&] { form->TimerStatusTimer(); }, {taken}));
    EXPECT_EQ(events, std::vector<std::string>{"xferready"});
    EXPECT_EQ(form->SourceBitmap().Width(), 12);
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(std::filesystem::exists(Private("twswp.bmp")));
    // A FIFO is replaced by the copy; a folder stays as it was.
    EXPECT_EQ(std::filesystem::is_directory(taken), !fifo);
    EXPECT_EQ(std::filesystem::is_regular_file(taken), fifo);
  }
}

// The application reads the condition code of a refused hand-over through
// DAT_STATUS, after the close request.
TEST_F(SourceWindow, ARefusedImageLeavesTheOperationErrorForTheApplication) {
  Set("ApplicatiomsRunning", 1);
  MakeTestWindow = [this] { return Make(); };
  Open();
  Enable(false);
  auto* form = dynamic_cast<TFormSource*>(FormSource);
  ASSERT_NE(form, nullptr);
  Set("TwainDsReady", 1);
  form->TimerStatusTimer();
  ASSERT_EQ(platform::win::writeFileAtomic(HandOverBitmapPath("C:"), TruncatedBitmap()),
            ERROR_SUCCESS);
  Set("TwainAcquire", 5);
  form->TimerStatusTimer();
  EXPECT_EQ(TWAINSource->State, 500);
  EXPECT_EQ(Condition(), TWCC_OPERATIONERROR);
  EXPECT_EQ(Condition(), TWCC_SUCCESS);
}

// The fallback picture and a file the user opens: a FIFO or folder under the
// name is refused at once with its reason; a link to a bitmap is taken.
TEST_F(SourceWindow, TheFallbackAndTheFileSourceOpenOnlyFiles) {
  Set("ApplicatiomsRunning", 1);
  Set("TwainAlwaysReturnBmp", 1);
  std::filesystem::create_directory("install");
  setenv("QVXDIR", (dir_ + "/install").c_str(), 1);
  const std::string fallback = FallbackImagePath();
  ASSERT_EQ(platform::win::writeFileAtomic(dir_ + "/real.bmp", Gradient(7, 3, 24).SaveToStream()),
            ERROR_SUCCESS);
  const struct Case {
    const char* name;
    std::function<void(const std::string&)> place;
    std::string reason;  // "" when the image comes
  } cases[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "is a FIFO, not a file"},
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
       "is a folder, not a file"},
      {"link to a bitmap",
       [this](const std::string& p) { std::filesystem::create_symlink(dir_ + "/real.bmp", p); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool fileSource : {false, true}) {
      SCOPED_TRACE(fileSource ? "file source" : "fallback");
      const std::string path = fileSource ? dir_ + "/Opened.bmp" : fallback;
      std::filesystem::remove_all(path);
      c.place(path);
      vcl::ClearRecordedMessages();
      events.clear();
      auto form = Make();
      dialogFile = path;
      EXPECT_TRUE(ReturnsPromptly([&] { fileSource ? form->OpenFile1Click() : form->ExitSource(); },
                                  {path}));
      const auto messages = Messages();
      if (c.reason.empty()) {
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(form->SourceBitmap().Width(), 7);
      } else {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, "Bitmap image is not valid (" + path + ": " + c.reason + ")");
        EXPECT_TRUE(form->SourceBitmap().Empty());
      }
      const std::vector<std::string> told =
          c.reason.empty() ? std::vector<std::string>{"xferready", "closedsreq"}
                           : std::vector<std::string>{"closedsreq"};
      if (!fileSource) {
        EXPECT_EQ(events, told);
      }
      std::filesystem::remove_all(path);
    }
  }
}

}  // namespace
