// The viewer's side of the TWAIN hand-over: the mailbox poll, the commands of
// the data source, enabling the data source by renaming its file, and the
// WM_COPYDATA sender.
#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/messaging/Messaging.h"
#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/frame/Unitwmcopy.h"

namespace {

// Runs the viewer against a Windows folder made up inside the test directory. The tests play the
// data source: they write its registry values and files, call the poll by hand and read back what
// the viewer answered.
class TwainViewer : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    // Set before CreateForms(), so the forms find the test folder from the start. The last
    // argument replaces a value that is already there.
    setenv("windir", (dir_ / "windows").c_str(), 1);
    std::filesystem::create_directories(dir_ / "windows/twain_32/Quenfor");
    CreateForms();
  }
  void TearDown() override {
    // The environment belongs to the whole process; left in place, the variable would point tests
    // that run later to this test's folder.
    unsetenv("windir");
    ViewerFixture::TearDown();
  }
  // The default -99 is a value none of the tests stores, so a missing entry cannot pass for a real
  // 0 or 1.
  static int Reg(const char* name) { return TFormRegistry::ReadIntegerDef(name, -99); }
  static void Set(const char* name, int v) { TFormRegistry::WriteInteger(name, v); }
  // Counts the triggers of an item.
  static std::shared_ptr<std::vector<std::string>> Spy(
      QAction* a, const char* name, std::shared_ptr<std::vector<std::string>> log) {
    // The connection holds its own share of the log, which therefore lives as long as the item can
    // fire. The name is kept as a bare pointer, so pass a string literal. Several items may write
    // to one log, which then shows their order.
    QObject::connect(a, &QAction::triggered, [log, name] { log->push_back(name); });
    return log;
  }
  std::string File(bool enabled) const { return TFormMain::TwainSourceFile(enabled); }
  // The stream is a temporary and closes at the end of the statement, so the file is complete on
  // return. Its folder has to exist, as a stream does not create one.
  void Touch(const std::string& path) const { std::ofstream(path) << "source"; }
};

TEST_F(TwainViewer, ThePollAnswersPresenceAndTakesACaptureRequest) {
  auto log = std::make_shared<std::vector<std::string>>();
  Spy(FormMain->GrabHiResImage1, "grab", log);
  Set("TwainDsReady", 0);
  Set("TwainAcquire", 1);
  // While the grab command cannot run, the request waits.
  FormMain->GrabHiResImage1->setEnabled(false);
  // The timer handler is called directly, so each call is exactly one tick and nothing depends on
  // elapsed time.
  FormMain->TimerTWAINTimer();
  EXPECT_EQ(Reg("TwainDsReady"), 1);
  // Presence is answered but the request stays at 1. Triggering a disabled item does nothing, so
  // marking the request as taken now would lose it.
  EXPECT_EQ(Reg("TwainAcquire"), 1);
  EXPECT_TRUE(log->empty());
  FormMain->GrabHiResImage1->setEnabled(true);
  FormMain->TimerTWAINTimer();
  // The value 3 marks the request as taken; left at 1, it would start another capture on the next
  // tick.
  EXPECT_EQ(Reg("TwainAcquire"), 3);
  EXPECT_EQ(*log, std::vector<std::string>{"grab"});
  // Only a value of 1 is a request.
  FormMain->TimerTWAINTimer();
  Set("TwainAcquire", 5);
  FormMain->TimerTWAINTimer();
  // Still the one grab from before: neither the 3 left by the viewer nor the foreign value 5
  // starts another, and the 5 is not overwritten.
  EXPECT_EQ(log->size(), 1u);
  EXPECT_EQ(Reg("TwainAcquire"), 5);
}

TEST_F(TwainViewer, CommandsAreBitsCarriedOutInOrder) {
  auto log = std::make_shared<std::vector<std::string>>();
  Spy(FormMain->Higherresulution1, "higher", log);
  Spy(FormMain->Lowerresolution1, "lower", log);
  // 3 is 1 + 2, so both commands go into one tick, the lower bit first. The value is then cleared
  // to 0, or the next tick would repeat them.
  Set("TwainCommandToApp", 3);
  FormMain->TimerTWAINTimer();
  EXPECT_EQ(*log, (std::vector<std::string>{"higher", "lower"}));
  EXPECT_EQ(Reg("TwainCommandToApp"), 0);
  // 4: top-most and restored; 8: minimised.
  FormMain->showMinimized();
  Set("TwainCommandToApp", 4);
  FormMain->TimerTWAINTimer();
  EXPECT_TRUE(FormMain->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(FormMain->windowState() & Qt::WindowMinimized);
  Set("TwainCommandToApp", 8);
  FormMain->TimerTWAINTimer();
  EXPECT_TRUE(FormMain->windowState() & Qt::WindowMinimized);
  // The window commands 4 and 8 have not set off the resolution items again.
  EXPECT_EQ(log->size(), 2u);
}

TEST_F(TwainViewer, ACloseRequestKeepsTheGeometryAndEndsTheTick) {
  auto log = std::make_shared<std::vector<std::string>>();
  Spy(FormMain->GrabHiResImage1, "grab", log);
  FormMain->resize(700, 500);
  Set("ApplicatiomsRunning", 1);
  Set("TwainCloseDS", 1);
  // These two values are pending work for the rest of the tick; finding them unchanged below
  // proves that the handler left after the close request.
  Set("TwainDsReady", 0);
  Set("TwainAcquire", 1);
  // Started so that the later check for a stopped timer means something.
  FormMain->TimerTWAIN->start();
  FormMain->TimerTWAINTimer();
  EXPECT_EQ(Reg("ApplicationFormWidth"), 700);
  EXPECT_EQ(Reg("ApplicationFormHeight"), 500);
  EXPECT_EQ(Reg("ApplicatiomsRunning"), 0);
  // The request is used up. A 1 left behind would be taken as a new close request by the next
  // poll.
  EXPECT_EQ(Reg("TwainCloseDS"), 0);
  // The handler sets a flag instead of ending the process, so the test can go on checking.
  EXPECT_TRUE(ApplicationTerminateRequested);
  EXPECT_FALSE(FormMain->TimerTWAIN->isActive());
  // The rest of the tick did not run.
  EXPECT_EQ(Reg("TwainDsReady"), 0);
  EXPECT_EQ(Reg("TwainAcquire"), 1);
  EXPECT_TRUE(log->empty());
}

TEST_F(TwainViewer, TheLiveButtonBlinksEveryThirdTick) {
  FormMain->PreviewOn1->setChecked(true);
  FormMain->ToolButtonLivePreview->setChecked(true);
  std::vector<bool> states;
  for (int tick = 0; tick < 7; ++tick) {
    FormMain->TimerTWAINTimer();
    states.push_back(FormMain->ToolButtonLivePreview->isChecked());
  }
  // The button starts checked and flips on ticks 0, 3 and 6, holding its state for three ticks
  // each time: off for 0 to 2, on for 3 to 5, off again at 6.
  EXPECT_EQ(states, (std::vector<bool>{false, false, false, true, true, true, false}));
  FormMain->PreviewOn1->setChecked(false);
  FormMain->TimerTWAINTimer();
  EXPECT_FALSE(FormMain->ToolButtonLivePreview->isChecked());
}

TEST_F(TwainViewer, EnableRenamesTheSourceBetweenItsTwoNames) {
  struct Step {
    const char* name;
    // ds is the file under its enabled name, dstmp the one under its disabled name.
    bool ds, dstmp;  // files before the click
    std::vector<std::string> messages;
    bool dsAfter, dstmpAfter, checked;
  } steps[] = {
      {"both present",
       true,
       true,
       {"Cleaning up TWAIN directory...", "TWAIN Data Source is now DISABLED"},
       false,
       true,
       false},
      {"disabled", false, true, {"TWAIN Data Source is now ENABLED"}, true, false, true},
      {"enabled", true, false, {"TWAIN Data Source is now DISABLED"}, false, true, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Clears what the step before left behind; removing a file that is not there is no error.
    std::filesystem::remove(File(true));
    std::filesystem::remove(File(false));
    if (s.ds) Touch(File(true));
    if (s.dstmp) Touch(File(false));
    // A leftover close request must be cleared by the command; otherwise the poll it starts would
    // end the viewer on its first tick.
    Set("TwainCloseDS", 1);
    vcl::ClearRecordedMessages();
    FormMain->TwainEnable1->trigger();
    EXPECT_EQ(MessageTexts(), s.messages);
    EXPECT_EQ(std::filesystem::exists(File(true)), s.dsAfter);
    EXPECT_EQ(std::filesystem::exists(File(false)), s.dstmpAfter);
    // trigger() flips the mark by itself, but the expected state is the one that fits the file
    // after the move. The stored value and the timer have to go along with it.
    EXPECT_EQ(FormMain->TwainEnable1->isChecked(), s.checked);
    EXPECT_EQ(Reg("TWAINaware"), s.checked ? 1 : 0);
    EXPECT_EQ(FormMain->TimerTWAIN->isActive(), s.checked);
    EXPECT_EQ(Reg("TwainCloseDS"), 0);
    EXPECT_EQ(FormMain->TwainSourceInstalled(), s.dsAfter);
  }
  // Neither file: the message says where it looked, and the poll runs.
  std::filesystem::remove(File(true));
  std::filesystem::remove(File(false));
  FormMain->TwainEnable1->setChecked(false);
  vcl::ClearRecordedMessages();
  FormMain->TwainEnable1->trigger();
  const auto texts = MessageTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "TWAIN Data Source was not found!\nSearched in " +
                          (dir_ / "windows").string() + "/twain'_32");
  // Here the mark does not stand for a file that was found: with neither name present the item
  // ends up checked and the timer runs all the same.
  EXPECT_TRUE(FormMain->TwainEnable1->isChecked());
  EXPECT_TRUE(FormMain->TimerTWAIN->isActive());
  EXPECT_EQ(FormMain->TwainEnable1->shortcut(), QKeySequence("Ctrl+Alt+T"));
}

TEST_F(TwainViewer, TheOptionsSitInTheirOwnMenuAndStoreTheirChecks) {
  QMenu* const menu = FormMain->Twain1;
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title().toStdString(), "TWAIN Data Source");
  EXPECT_TRUE(FormMain->Options1->actions().contains(menu->menuAction()));
  struct Option {
    QAction* item;
    const char* caption;
    const char* value;  // nullptr: the command of its own
  } const options[] = {
      {FormMain->TwainEnable1, "Enable", nullptr},
      {FormMain->TwainRunautomatic1, "Acquire automatic", "TwainAutoDS"},
      {FormMain->TwainOpenandclosesilently1, "Open and close silently", "TwainOpenCloseSilentDS"},
      {FormMain->TwainRunminimized1, "Run minimized", "TwainWinMode"},
      {FormMain->Swapfile1, "Use swap file", "TwainTx"},
  };
  QList<QAction*> items = menu->actions();
  // Drops entries that open a submenu, from this copy of the list alone. The rest must match the
  // options in number and order, so an added item or separator fails the count.
  items.removeIf([](QAction* a) { return a->menu() != nullptr; });
  ASSERT_EQ(items.size(), qsizetype(std::size(options)));
  for (std::size_t i = 0; i < std::size(options); ++i) {
    const Option& o = options[i];
    SCOPED_TRACE(o.caption);
    EXPECT_EQ(items[qsizetype(i)], o.item);
    EXPECT_EQ(o.item->text().toStdString(), o.caption);
    // The enable item stores its state by moving the source file and has a test of its own.
    if (!o.value) continue;
    // The start state is read, not assumed, so the check does not depend on the defaults. Two
    // triggers test both directions and leave the option as it was.
    const bool before = o.item->isChecked();
    o.item->trigger();
    EXPECT_EQ(Reg(o.value), before ? 0 : 1);
    o.item->trigger();
    EXPECT_EQ(Reg(o.value), before ? 1 : 0);
  }
  // The pause after a hand-over is not offered.
  EXPECT_FALSE(FormMain->TwainPausePreview1->menuAction()->isVisible());
  EXPECT_EQ(FormMain->TwainPausePreview1->title().toStdString(), "Pause preview ...");
}

TEST_F(TwainViewer, AMoveThatFailsIsSaidAndTheCheckFollowsTheFile) {
  // The disabled name is taken by a folder that holds something: the source
  // cannot be moved there.
  Touch(File(true));
  // The inner folder matters: a plain remove deletes an empty folder but refuses one that holds
  // something, so the name stays taken.
  std::filesystem::create_directories(File(false) + "/occupied");
  FormMain->TwainEnable1->setChecked(true);
  vcl::ClearRecordedMessages();
  FormMain->TwainEnable1->trigger();
  const auto texts = MessageTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Cleaning up TWAIN directory...");
  // rfind() with position 0 tests the start of the text alone; what follows in the message is left
  // open.
  EXPECT_EQ(texts[1].rfind("TWAIN Data Source could not be disabled", 0), 0u) << texts[1];
  EXPECT_TRUE(std::filesystem::is_regular_file(File(true)));
  // The trigger had switched the mark off, and it must come back on because the source still has
  // its enabled name.
  EXPECT_TRUE(FormMain->TwainEnable1->isChecked());
  EXPECT_EQ(Reg("TWAINaware"), 1);
}

TEST_F(TwainViewer, WmCopyDataSendsTheHeaderAndThePixels) {
  const TwainCopyDataHeader h = MakeTwainCopyDataHeader(1280, 1024);
  std::uint32_t words[6];
  // The header is six 32-bit words. Copying them out avoids reading the byte array through a
  // pointer of another type.
  std::memcpy(words, h.bytes, 24);
  EXPECT_EQ(words[0], 0u);
  // On a little-endian machine 0x5754 lies in memory as 0x54, 0x57, the letters "T" and "W"
  // checked at bytes 4 and 5 below.
  EXPECT_EQ(words[1], 0x5754u);
  // Height comes before width in the header, the reverse of the argument order of
  // MakeTwainCopyDataHeader.
  EXPECT_EQ(words[2], 1024u);
  EXPECT_EQ(words[3], 1280u);
  EXPECT_EQ(words[4], 24u);
  EXPECT_EQ(words[5], 300u);
  EXPECT_EQ(h.bytes[4], 'T');
  EXPECT_EQ(h.bytes[5], 'W');

  // No receiver: the warning, nothing sent.
  platform::messaging::WindowRef none;
  vcl::ClearRecordedMessages();
  EXPECT_FALSE(FormWM_COPY->FindReceiver(&none));
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Receiver not running"});
  // A top-most warning of the viewer with a single Cancel button.
  ASSERT_EQ(vcl::RecordedMessages().size(), 1u);
  EXPECT_EQ(vcl::RecordedMessages()[0].caption, vcl::kViewerCaption);
  EXPECT_TRUE(vcl::RecordedMessages()[0].onTop);
  EXPECT_EQ(FlagsOf("Receiver not running"),
            vcl::MB_ICONWARNING | vcl::MB_CANCELONLY | vcl::MB_TOPMOST);
  EXPECT_FALSE(FormWM_COPY->SendImage());

  // A receiver: two messages, each with the receiver's handle and dwData 0.
  platform::messaging::Receiver receiver;
  // Filled by the callback while the other thread pumps and read after join(), so no lock is
  // needed.
  std::vector<std::vector<std::uint8_t>> got;
  std::vector<std::uint64_t> wParams;
  ASSERT_EQ(receiver.open(TwainReceiverCaption,
                          [&](const platform::messaging::CopyDataMessage& m) {
                            got.emplace_back(m.data.begin(), m.data.end());
                            wParams.push_back(m.wParam);
                            return 1;
                          }),
            ERROR_SUCCESS);
  std::atomic<bool> stop{false};
  // A thread of its own has to pump the receiver, because this one is busy inside SendPixels while
  // the messages are being handled.
  std::thread serve([&] {
    while (!stop) {
      receiver.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  platform::messaging::WindowRef window;
  ASSERT_TRUE(FormWM_COPY->FindReceiver(&window));
  // 5 wide, 3 high and 3 bytes a pixel make 45 bytes. Their values 0 to 44 all differ, so a
  // swapped or missing byte shows.
  std::vector<BYTE> pixels(5 * 3 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = BYTE(i);
  EXPECT_TRUE(TFormWM_COPY::SendPixels(window, pixels.data(), 5, 3));
  stop = true;
  serve.join();
  ASSERT_EQ(got.size(), 2u);
  std::uint32_t sent[6];
  std::memcpy(sent, got[0].data(), 24);
  EXPECT_EQ(sent[2], 3u);
  EXPECT_EQ(sent[3], 5u);
  // The second message is the bare pixels: 45 bytes with no header in front and no padding at the
  // row ends, which would make 48 with rows filled up to 16.
  EXPECT_EQ(got[1], pixels);
  EXPECT_EQ(wParams, (std::vector<std::uint64_t>{receiver.handle(), receiver.handle()}));
}

// The data source starts the viewer with "-minimized" or "-noactivate": the
// main window shows minimised or normally, and it leaves the focus either way.
struct StartShowCase {
  // The complete command line, with the program's name first.
  std::vector<std::string> args;
  TStartShow show;
  bool minimized;
};

class ViewerStartShow : public ViewerFixture,
                        public ::testing::WithParamInterface<StartShowCase> {};

TEST_P(ViewerStartShow, TheMainWindowShowsAsTheArgumentsSay) {
  const StartShowCase& c = GetParam();
  // Holds pointers into the strings of the test case, which outlive this vector. There is no
  // closing null pointer, so the count must be passed along.
  std::vector<const char*> argv;
  for (const std::string& a : c.args) argv.push_back(a.c_str());
  // Checks the parsing alone before the window is created, so a failure tells whether the
  // arguments or the showing is wrong.
  EXPECT_EQ(CommandLineStartShow(int(argv.size()), argv.data()), c.show);
  CreateForms(c.args);
  EXPECT_TRUE(FormMain->isVisible());
  EXPECT_EQ(bool(FormMain->windowState() & Qt::WindowMinimized), c.minimized);
  EXPECT_EQ(FormMain->isMinimized(), c.minimized);
  // Later shows (a restore asked by the source) activate as usual.
  EXPECT_FALSE(FormMain->testAttribute(Qt::WA_ShowWithoutActivating));
}

// The cases fix these rules: an option counts at any place behind the program's name and in either
// case, "-minimized" wins over "-noactivate" when both are given, two dashes are not an option,
// and the first argument is skipped even if it looks like one.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ViewerStartShow,
    ::testing::Values(
        StartShowCase{{"quenfor-viewer"}, TStartShow::Normal, false},
        StartShowCase{{"quenfor-viewer", "-minimized"}, TStartShow::MinimizedNoActivate, true},
        StartShowCase{
            {"quenfor-viewer", "-banner", "-MINIMIZED"}, TStartShow::MinimizedNoActivate, true},
        StartShowCase{{"quenfor-viewer", "-noactivate"}, TStartShow::NoActivate, false},
        StartShowCase{
            {"quenfor-viewer", "-noactivate", "-minimized"}, TStartShow::MinimizedNoActivate, true},
        StartShowCase{{"quenfor-viewer", "--minimized"}, TStartShow::Normal, false},
        StartShowCase{{"-minimized"}, TStartShow::Normal, false}));  // the program's own name

}  // namespace
