// Units of the frame that need no camera: the command line, number texts, the
// information window and Info.txt, the log hand-over, the main window's design
// and creation, and the large buffers.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/frame/Closesignals.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitapplicationinfo.h"

namespace {

// Each row passes the argument vector as main would get it. A match needs the whole word with its
// single dash, so "-bannerx" and "--banner" both miss, while the case of the letters does not
// count.
TEST(CommandLine, BannerMatchesAWholeArgumentInAnyCase) {
  const struct {
    std::vector<const char*> args;
    bool banner;
  } cases[] = {
      {{"viewer"}, false},
      {{"viewer", "-banner"}, true},
      {{"viewer", "-BANNER"}, true},
      {{"viewer", "x", "-BaNnEr"}, true},
      {{"-banner"}, true},  // the 0th argument counts too
      {{"viewer", "-bannerx"}, false},
      {{"viewer", "--banner"}, false},
      {{"viewer", "banner"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CommandLineHasBanner(int(c.args.size()), c.args.data()), c.banner) << c.args.back();
}

// Precision counts significant digits, not decimals. 6000 has four digits before the point, so at
// precision 3 it turns into "6E3" and at 4 it stays "6000". 999.7 rounds to 1000 at three digits
// and so becomes "1E3". Small values stay plain down to 0.00001, while 0.000001234 takes the
// exponent form.
TEST(NumberText, GeneralAndFixedFormats) {
  // The numeric locale belongs to the whole process, so it is pinned here: these texts expect a
  // point, whatever locale was set before.
  std::setlocale(LC_NUMERIC, "C");
  const struct {
    double value;
    int precision;
    const char* text;
  } general[] = {
      {0.1, 3, "0.1"},   {6000, 3, "6E3"},        {6000, 4, "6000"}, {1.0, 3, "1"},
      {0.0, 3, "0"},     {12.345, 3, "12.3"},     {999.7, 3, "1E3"}, {0.000001234, 3, "1.23E-6"},
      {-2.5, 3, "-2.5"}, {0.00001, 3, "0.00001"}, {123.0, 3, "123"}};
  for (const auto& c : general)
    EXPECT_EQ(FloatToGeneralText(c.value, c.precision), c.text) << c.value;
  EXPECT_EQ(FloatToFixedText(12.0, 2), "12.00");
  EXPECT_EQ(FloatToFixedText(1.0, 1), "1.0");
  // Fixed text rounds to the asked decimals and keeps trailing zeros: 7.499 gives "7.50", not
  // "7.49" or "7.5".
  EXPECT_EQ(FloatToFixedText(7.499, 2), "7.50");
}

TEST(NumberText, FollowsTheLocaleSeparator) {
  // A locale with a decimal comma: the installed one, else one built for the test.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    // The process id in the folder name keeps test processes that run at the same time from
    // building or deleting each other's locale.
    const auto dir =
        std::filesystem::temp_directory_path() / ("quenfor-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // LOCPATH tells the C library where to look for locales, so it must be set before the next
    // setlocale call. It is needed only for that one lookup and is removed right after.
    if (std::system(cmd.c_str()) == 0) setenv("LOCPATH", dir.c_str(), 1);
    const bool usable = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    if (!usable) {
      // GTEST_SKIP leaves the test at once, so the folder has to go first.
      std::filesystem::remove_all(dir);
      GTEST_SKIP() << "no locale with a decimal comma can be had";
    }
    // A locale that is loaded no longer needs its files, so the folder can be deleted before the
    // texts are checked.
    std::filesystem::remove_all(dir);
  }
  EXPECT_EQ(FloatToFixedText(1.0, 1), "1,0");
  EXPECT_EQ(FloatToGeneralText(0.25, 3), "0,25");
  // Left in place, the decimal comma would leak into later tests of this process. The checks above
  // are EXPECTs, so this line is reached even when they fail.
  std::setlocale(LC_NUMERIC, "C");
}

// Each memo gives a line of 29 dashes, its own lines and one blank line, and a last line of dashes
// closes the text. Four memos therefore make five dash lines, and an empty memo still keeps its
// dashes and its blank line. Line ends are CR LF throughout.
TEST(InfoText, LayoutOfTheFourMemos) {
  const std::string sep(29, '-');
  EXPECT_EQ(BuildInfoText({}, {}, {}, {}), sep + "\r\n" + "\r\n" + sep + "\r\n" + "\r\n" + sep +
                                               "\r\n" + "\r\n" + sep + "\r\n" + "\r\n" + sep +
                                               "\r\n");
  EXPECT_EQ(BuildInfoText({"SN"}, {"a", "b"}, {}, {"log"}),
            sep + "\r\nSN\r\n\r\n" + sep + "\r\na\r\nb\r\n\r\n" + sep + "\r\n\r\n" + sep +
                "\r\nlog\r\n\r\n" + sep + "\r\n");
}

TEST(BuildStamp, MonthDayYearAndTime) {
  // "Mar 6 2006" / "Mar 16 2006" and "10:26:48".
  const std::string date = BuildDateText();
  std::istringstream in(date);
  std::string month, day, year;
  in >> month >> day >> year;
  EXPECT_EQ(month.size(), 3u);
  EXPECT_TRUE(day.size() == 1 || day.size() == 2) << date;
  // A one-digit day carries no leading zero: "6", not "06".
  EXPECT_NE(day[0], '0');
  EXPECT_EQ(year.size(), 4u);
  // Extraction with >> swallows any run of blanks, so joining the parts with single blanks and
  // comparing catches padding: "Mar  6 2006", with two blanks, would pass the checks above and
  // fail here.
  EXPECT_EQ(month + " " + day + " " + year, date);
  const std::string time = BuildTimeText();
  // An ASSERT, because the next checks index positions 2 and 5.
  ASSERT_EQ(time.size(), 8u);
  EXPECT_EQ(time[2], ':');
  EXPECT_EQ(time[5], ':');
}

class FrameTest : public ViewerFixture {};

// Signals reach the main thread in the order they came; one that was ignored
// at start (as under nohup) stays ignored, and the old actions come back.
TEST_F(FrameTest, CloseSignalsReachTheMainThread) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  // SIGHUP must be ignored before the routing starts, since that is the state the routing has to
  // respect. The action found here is kept and put back at the end of the test.
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  std::vector<int> seen;
  std::vector<bool> onMainThread;
  ASSERT_TRUE(RouteCloseSignals([&](int signal) {
    seen.push_back(signal);
    onMainThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
  }));
  // A signal that arrives on another thread; that thread stays until the close ran.
  std::atomic<bool> handled{false};
  // pthread_kill on the thread itself makes SIGINT arrive there and not on the main thread, so the
  // hand-over between threads is really exercised.
  std::thread other([&] {
    ::pthread_kill(::pthread_self(), SIGINT);
    while (!handled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_TRUE(PumpUntil([&] { return !seen.empty(); }));
  // Lets the other thread leave its loop; join would wait forever without it. The check before it
  // is an EXPECT so that a failure still gets here and does not abandon a running thread.
  handled = true;
  other.join();
  ::raise(SIGHUP);
  ::raise(SIGTERM);
  EXPECT_TRUE(PumpUntil([&] { return seen.size() >= 2; }));
  // SIGHUP was raised before SIGTERM, so had it been routed it would stand second in this list.
  EXPECT_EQ(seen, (std::vector<int>{SIGINT, SIGTERM}));
  EXPECT_EQ(onMainThread, (std::vector<bool>{true, true}));
  UnrouteCloseSignals();
  // A sigaction call with a null new action only reads the current one, so these lines inspect
  // without changing anything.
  struct sigaction now {};
  ::sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  ::sigaction(SIGHUP, &before, nullptr);
}

TEST_F(FrameTest, InformationWindowSavesAndClears) {
  CreateForms();
  auto* info = FormApplicationInfo;
  EXPECT_EQ(info->windowTitle().toStdString(), " QvxView Application Info");
  EXPECT_FALSE(info->BitBtnScrutinizeParams->isVisibleTo(info));
  info->MemoRunCnt->Add("run");
  info->Memo1->Add("one");
  info->Memo1->Add("two");
  // Cancelled dialog: nothing written, nothing shown.
  EXPECT_FALSE(info->BitBtnSaveClick());
  // The dialog is recorded even though it was cancelled, which lets the test check what the user
  // was offered.
  const auto dialogs = vcl::RecordedMessages();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].fileName, "Info.txt");
  EXPECT_EQ(dialogs[0].filter, "Notepad (*.txt)|*.TXT");
  EXPECT_EQ(dialogs[0].filterIndex, 1);

  const std::string target = path("Info.txt");
  // Plays a user who picks a file: it fills in the path and returns true to accept.
  responder_.onFileDialog = [&](vcl::FileDialog& d) {
    d.fileName = target;
    return true;
  };
  vcl::InstallResponder(responder_);
  ASSERT_TRUE(info->BitBtnSaveClick());
  const std::string sep(29, '-');
  // "run" lands in the second block and the log in the fourth; the other two memos are empty. The
  // log begins with the port line that creating the forms wrote, ahead of the lines added here.
  EXPECT_EQ(readFile(target), sep + "\r\n\r\n" + sep + "\r\nrun\r\n\r\n" + sep + "\r\n\r\n" + sep +
                                  "\r\n" + kPortLogLine + "\r\none\r\ntwo\r\n\r\n" + sep + "\r\n");
  // A file that cannot be written is reported.
  vcl::ClearRecordedMessages();
  // This folder does not exist, so the save fails after the dialog was accepted. The recorded
  // messages were cleared first so that the check below sees only this attempt.
  responder_.onFileDialog = [&](vcl::FileDialog& d) {
    d.fileName = path("missing/folder/Info.txt");
    return true;
  };
  vcl::InstallResponder(responder_);
  EXPECT_FALSE(info->BitBtnSaveClick());
  EXPECT_TRUE(HasMessageStartingWith("Could not write "));

  // Clearing the log leaves the other memos.
  info->Memo1->OnDblClick();
  EXPECT_EQ(info->Memo1->LineCount(), 0);
  EXPECT_EQ(info->MemoRunCnt->Lines(), std::vector<std::string>{"run"});
}

TEST_F(FrameTest, LogLinesFromOtherThreadsArriveInOrderOnTheMainThread) {
  CreateForms();
  std::thread writer([] {
    for (int i = 0; i < 100; ++i) LogLine("line " + std::to_string(i));
  });
  // The writer has finished before the main thread handles any event, so all 100 lines are still
  // waiting at the next check.
  writer.join();
  // Only the creation's port line is there until the main thread runs the hand-overs.
  EXPECT_EQ(FormApplicationInfo->Memo1->Lines(), std::vector<std::string>{kPortLogLine});
  // 101 is the port line plus the 100 written ones. The port line holds index 0, which is why line
  // i is looked up at i + 1 below.
  ASSERT_TRUE(PumpUntil([] { return FormApplicationInfo->Memo1->LineCount() == 101; }));
  const auto lines = FormApplicationInfo->Memo1->Lines();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(lines[std::size_t(i) + 1], "line " + std::to_string(i));
}

TEST_F(FrameTest, MainWindowDesignAndCreation) {
  // Both values start out nonzero, so the zeros read back later prove that creation reset them.
  TFormRegistry::WriteInteger("TwainAcquire", 3);
  TFormRegistry::WriteInteger("TwainCloseDS", 1);
  CreateForms();
  // The design place, 999 x 618 at 563, 102, where the screen holds it; on a
  // smaller screen moved and shrunk onto it.
  const QRect design(563, 102, 999, 618);
  const QRect area = FormMain->screen()->availableGeometry();
  const QRect frame = FormMain->frameGeometry();
  // size() leaves the window manager's frame out while pos() is the frame's corner, so the borders
  // must be added before the design place is compared with the screen.
  const QSize borders = frame.size() - FormMain->size();
  if (area.contains(QRect(design.topLeft(), design.size() + borders))) {
    EXPECT_EQ(FormMain->size(), design.size());
    EXPECT_EQ(FormMain->pos(), design.topLeft());
  } else {
    EXPECT_TRUE(area.contains(frame));
    // boundedTo takes the smaller value of each dimension. On a screen 1280 wide the design
    // reaches 563 + 999 = 1562, so the window is moved left but keeps its width; it shrinks only
    // where it is larger than the area.
    EXPECT_EQ(frame.size(), (design.size() + borders).boundedTo(area.size()));
  }
  EXPECT_EQ(FormMain->windowTitle().toStdString(), "QvxView");
  // The default of -1 tells a missing entry from a stored 0.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainAcquire", -1), 0);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainCloseDS", -1), 0);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("DebugQvDLL", -1), 0);
  EXPECT_EQ(FormMain->ResolutionMin, 0);
  EXPECT_EQ(FormMain->ResolutionMax, 7);
  EXPECT_TRUE(ShowBanner);
  EXPECT_EQ(InstallDir, path("install"));
  // The table repeats 0 to 255 four times, so entry 300 holds 44. ASSERT stops at the first wrong
  // entry instead of reporting up to 1024.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(FrameAverageLut[std::size_t(i)], BYTE(i % 256));
  ASSERT_NE(RawPreviewBuffer, nullptr);
  // A panel's left edge is the sum of the widths before it, here 790 for panels 0 to 5, which puts
  // the camera picture at 794.
  EXPECT_EQ(FormMain->StatusBar->PanelLeft(6), 180 + 150 + 100 + 80 + 200 + 80);
  EXPECT_EQ(FormMain->CameraStatusImage->geometry().left(), FormMain->StatusBar->PanelLeft(6) + 4);
  // The gauge sits inside panel 1, which spans 180 to 330: it starts 3 pixels in and ends at 183 +
  // 145 = 328.
  EXPECT_EQ(FormMain->StatusProgressGauge->geometry().left(), 183);
  EXPECT_EQ(FormMain->StatusProgressGauge->width(), 145);
  EXPECT_TRUE(CpuLoadThreadInstance && WorkerThreadInstance && PreviewThreadInstance);
  EXPECT_TRUE(FormMain->TwainEnable1->isChecked());
  EXPECT_EQ(LightFrequency, 50);
  EXPECT_TRUE(FormMain->N50Hz1->isChecked());
  EXPECT_TRUE(FormMain->Quality2->isChecked());
}

// Captions, shortcuts and places of the main window's items.
TEST_F(FrameTest, MenuItemsAsDesigned) {
  CreateForms();
  TFormMain& f = *FormMain;
  const struct {
    QAction* item;
    const char* caption;
    QKeySequence shortcut;
    bool visible;  // at the locked access level
  } items[] = {
      {f.ViewfinderMode1, "FastFocus Mode", QKeySequence(Qt::Key_F7), true},
      {f.VisualizerMode2, "Visualizer Mode", QKeySequence(Qt::Key_F8), true},
      {f.None2, "None", {}, false},
      {f.Fast1, "Fast Low Quality", {}, true},
      {f.Quality1, "Good Quality", {}, true},
      {f.Quality2, "Best Quality", {}, true},
      {f.Bayer1, "Bayer Color", {}, false},
      {f.Preview1, "Live Image", {}, true},
      {f.PreviewOn1, "Live Image", QKeySequence("Ctrl+L"), true},
  };
  for (const auto& i : items) {
    SCOPED_TRACE(i.item->objectName().toStdString());
    EXPECT_EQ(i.item->text().toStdString(), i.caption);
    // Rows with an empty key sequence check that the item has no shortcut at all.
    EXPECT_EQ(i.item->shortcut(), i.shortcut);
    // This is the action's own flag, not whether a menu is open, so no window has to be shown.
    EXPECT_EQ(i.item->isVisible(), i.visible);
  }
  EXPECT_EQ(f.Advanced1->title().toStdString(), "Advanced...");
  // "Live Image" of the preview's pop-up menu.
  EXPECT_TRUE(f.PopupMenuPreview->actions().contains(f.Preview1));
  EXPECT_FALSE(f.View1->actions().contains(f.Preview1));
  // Each top menu has an Alt key of its own.
  std::vector<QChar> keys;
  for (QAction* top : f.menuBar()->actions()) {
    const QString text = top->text();
    const qsizetype amp = text.indexOf('&');
    // Skips titles without an "&" and those that end in one, since neither names a key. "&File"
    // would give 'f', in lower case because Alt keys ignore case.
    if (amp < 0 || amp + 1 >= text.size()) continue;
    const QChar key = text[amp + 1].toLower();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 0) << "Alt+" << key.toLatin1();
    keys.push_back(key);
  }
  // Guards against an empty pass: if the loop skipped every title, no duplicate could be found.
  EXPECT_GE(keys.size(), 6u);
}

// The status bar's pictures keep clear of the texts, which are not cut off.
TEST_F(FrameTest, StatusTextsFitBesideTheirPictures) {
  CreateForms();
  // Showing the window makes its layouts run, so the labels have the real sizes that are measured
  // below.
  FormMain->show();
  auto fits = [](int panel) {
    const auto* label = FormMain->StatusBar->findChild<QLabel*>(QString("Panel%1").arg(panel));
    // The indent is taken off because it shifts the text to the right and leaves less room for it.
    const int room = label->contentsRect().width() - label->indent();
    return label->fontMetrics().horizontalAdvance(label->text()) <= room;
  };
  for (int zoom : {0, 2, 32}) {
    FormMain->SetZoom(zoom);
    EXPECT_TRUE(fits(3)) << FormMain->StatusBar->PanelText(3);
  }
  // The stream states, the camera's state and the clock
  // show whole, whatever the font.
  const struct {
    int panel;
    std::function<void()> show;
  } texts[] = {
      {6, [] { FormMain->StatusBar->SetPanelText(6, "Disconnected"); }},
      {6, [] { FormMain->StatusBar->SetPanelText(6, "No Camera"); }},
      {7, [] { FormMain->TimerClockTimer(); }},
  };
  for (const auto& t : texts) {
    t.show();
    EXPECT_TRUE(fits(t.panel)) << FormMain->StatusBar->PanelText(t.panel);
  }
  // A text without leading blanks starts right of its picture; the pictures
  // and the gauge move with their panels when an earlier panel widens.
  FormMain->StatusBar->SetPanelText(0, std::string(60, 'W'));
  // Sixty wide letters outgrow the panel's design width, so this holds only if the panel widens
  // with its text, which also pushes the later panels right.
  EXPECT_TRUE(fits(0));
  FormMain->StatusBar->SetPanelText(6, "Camera On");
  const auto* panel6 = FormMain->StatusBar->findChild<QLabel*>("Panel6");
  // The left side is where the text itself begins: the label's edge plus its margin and indent. It
  // must not lie under the picture.
  EXPECT_GE(panel6->geometry().left() + panel6->contentsRect().left() + panel6->indent(),
            FormMain->CameraStatusImage->geometry().right());
  EXPECT_EQ(FormMain->CameraStatusImage->geometry().left(), FormMain->StatusBar->PanelLeft(6) + 4);
  EXPECT_EQ(FormMain->StatusProgressGauge->geometry().left(), FormMain->StatusBar->PanelLeft(1) + 3);
}

TEST_F(FrameTest, StoredGeometryAndBannerSwitch) {
  // Only width and left are stored, so height 618 and top 102 must still come from the design:
  // each value falls back on its own.
  TFormRegistry::WriteInteger("ApplicationFormWidth", 640);
  TFormRegistry::WriteInteger("ApplicationFormLeft", 10);
  TFormRegistry::WriteInteger("LightFrequency", 60);
  unsetenv("QVXDIR");
  CreateForms({"viewer", "-Banner"});
  EXPECT_EQ(FormMain->width(), 640);
  EXPECT_EQ(FormMain->height(), 618);
  EXPECT_EQ(FormMain->pos(), QPoint(10, 102));
  EXPECT_FALSE(ShowBanner);
  EXPECT_EQ(LightFrequency, 60);
  // Without "QVXDIR" the folder the program is installed in.
  ASSERT_TRUE(InstallDir.has_value());
  EXPECT_FALSE(InstallDir->empty());
}

// The large buffers, taken from an allocator the test controls. The test
// saves and restores the process's own buffers around it.
class BufferTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    saved_[0] = FrameAverageBuffer;
    saved_[1] = HighResImageBuffer;
    saved_[2] = CorrectionTable;
    // With null pointers, creating the forms has to ask the allocator installed below for every
    // buffer.
    FrameAverageBuffer = HighResImageBuffer = CorrectionTable = nullptr;
    allocations = 0;
    failAt = 0;
    AllocateImageBuffer = [](std::size_t bytes, bool zeroed) -> BYTE* {
      // The count goes up before the comparison, so a failAt of 0 never matches and the first call
      // is number 1. A refused call is counted as well.
      if (++allocations == failAt) return nullptr;
      auto* block = static_cast<BYTE*>(std::malloc(bytes));
      // The 0xAB fill makes a block that was not asked to be zeroed recognisable, where fresh
      // memory might happen to hold zeros.
      if (block) std::memset(block, zeroed ? 0 : 0xAB, bytes);
      return block;
    };
    releases = 0;
    ReleaseImageBuffer = [](BYTE* data) {
      ++releases;
      std::free(data);
    };
  }
  void TearDown() override {
    // The base class must end the run first, because the checks below are about what that leaves
    // behind. The test's release function also has to stay installed until then, as it counts the
    // blocks and frees them the way they were allocated.
    FrameTest::TearDown();
    EXPECT_EQ(FrameAverageBuffer, nullptr);
    EXPECT_EQ(HighResImageBuffer, nullptr);
    EXPECT_EQ(CorrectionTable, nullptr);
    // A refused allocation has nothing to release: with failAt 2 there are two calls, one block
    // and so one release.
    EXPECT_EQ(releases, allocations - (failAt != 0 ? 1 : 0));
    FrameAverageBuffer = saved_[0];
    HighResImageBuffer = saved_[1];
    CorrectionTable = saved_[2];
    AllocateImageBuffer = DefaultAllocateImageBuffer;
    ReleaseImageBuffer = DefaultReleaseImageBuffer;
  }
  // The counters are static so that the two allocator lambdas reach them without a capture; SetUp
  // resets them for each test.
  static inline int allocations = 0;
  static inline int failAt = 0;
  static inline int releases = 0;
  BYTE* saved_[3] = {};
};

TEST_F(BufferTest, AllocatedOnceAcrossSettingsLoads) {
  CreateForms();
  ASSERT_EQ(allocations, 3);
  BYTE* const buffers[] = {FrameAverageBuffer, HighResImageBuffer, CorrectionTable};
  // The last byte is read to show that the clearing covers the full size.
  EXPECT_EQ(FrameAverageBuffer[FrameAverageBufferSize - 1], 0);
  EXPECT_EQ(CorrectionTable[CorrectionTableSize - 1], 0);
  EXPECT_EQ(HighResImageBuffer[0], 0xAB);  // not cleared
  // A mark in the buffer: loading the settings again must neither replace the block nor overwrite
  // its contents.
  HighResImageBuffer[0] = 7;
  FormMain->LoadSettings();
  FormMain->LoadSettings();
  EXPECT_EQ(allocations, 3);
  EXPECT_EQ(FrameAverageBuffer, buffers[0]);
  EXPECT_EQ(HighResImageBuffer, buffers[1]);
  EXPECT_EQ(CorrectionTable, buffers[2]);
  EXPECT_EQ(HighResImageBuffer[0], 7);
  EXPECT_TRUE(vcl::RecordedMessages().empty());
  EXPECT_FALSE(ApplicationTerminateRequested);
}

TEST_F(BufferTest, AllocationFailureEndsTheProgram) {
  // The buffers are requested in a fixed order: the first succeeds, the second is refused and the
  // third is never requested, which is why the count ends at 2.
  failAt = 2;
  // Starts at 1 so that the 0 expected at the end shows that the entry is reset even when start-up
  // fails.
  TFormRegistry::WriteInteger("ApplicatiomsRunning", 1);
  CreateForms();
  const auto messages = vcl::RecordedMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Can't allocate framebuffers, terminating now....");
  EXPECT_EQ(messages[0].caption, " QvxView ");
  EXPECT_EQ(messages[0].flags, vcl::MB_ICONERROR | vcl::MB_TOPMOST);
  EXPECT_TRUE(ApplicationTerminateRequested);
  EXPECT_NE(FrameAverageBuffer, nullptr);
  EXPECT_EQ(HighResImageBuffer, nullptr);
  EXPECT_EQ(CorrectionTable, nullptr);  // no later buffer is touched
  EXPECT_EQ(allocations, 2);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", -1), 0);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainCloseDS", -1), 0);
}

}  // namespace
