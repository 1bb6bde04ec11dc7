// The hand-over end to end: the real viewer on the simulated camera and a
// TWAIN application with the data source QuenforTwainDS, two processes that
// meet only in the settings database and the private folder.
#include <cstring>

#include "platform/twain/SourceManager.h"
#include "platform/twain/TwainApp.h"
#include "tests/tools/twain-acquire/EndToEnd.h"

namespace endtoend {
namespace {

using platform::twain::Application;
using platform::twain::SourceManager;

// This test program is the TWAIN application: it drives the source with
// MSG_PROCESSEVENT every 20 ms, as an application without windows does.
class HandOver : public EndToEnd {
 protected:
  void Pump(Application& app) {
    TW_UINT16 msg = MSG_NULL;
    app.processEvent(nullptr, &msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool PumpUntil(Application& app, const std::function<bool()>& condition,
                 std::chrono::seconds deadline = std::chrono::seconds(180)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump(app);
    }
    return true;
  }
};

TEST_F(HandOver, TheSourceStartsTheViewerAsksForACaptureAndClosesItAgain) {
  // The viewer is started and closed without asking.
  SetReg("TwainOpenCloseSilentDS", "1");
  auto& manager = SourceManager::instance();
  manager.forgetSources();
  std::string error;
  ASSERT_TRUE(manager.addSource(QUENFOR_TWAIN_DS, &error)) << error;
  Application app("end-to-end");
  ASSERT_EQ(app.openManager(), TWRC_SUCCESS);
  ASSERT_EQ(app.openSource(), TWRC_SUCCESS);
  EXPECT_TRUE(ViewerPids().empty());

  // The window's first 200 ms tick starts the viewer program by its path.
  ASSERT_TRUE(PumpUntil(app, [] { return Reg("ApplicatiomsRunning") == "1"; }))
      << ReadText(dir / "journal.txt");
  const auto viewers = ViewerPids();
  ASSERT_EQ(viewers.size(), 1u);
  const pid_t viewer = viewers[0];

  // Enabled without user interface, the source asks the viewer for a capture.
  ASSERT_EQ(app.enable(false), TWRC_SUCCESS);
  ASSERT_TRUE(PumpUntil(app, [] { return Reg("TwainAcquire") == "3"; }));
  EXPECT_TRUE(InOrder({{'S', "TwainAcquireProgress", "0"},
                       {'S', "TwainAcquireProcess", "0"},
                       {'S', "TwainDsReady", "0"},
                       {'V', "TwainDsReady", "1"},
                       {'S', "TwainAcquire", "1"},
                       {'V', "TwainAcquire", "3"}},
                      getpid(), viewer));

  // Closing the source asks the viewer to close and waits for its answer.
  ASSERT_EQ(app.disable(), TWRC_SUCCESS);
  ASSERT_EQ(app.closeSource(), TWRC_SUCCESS);
  EXPECT_TRUE(WaitFor([this] { return ViewerPids().empty(); }));
  EXPECT_EQ(Reg("ApplicatiomsRunning"), "0");
  EXPECT_EQ(Reg("TwainCloseDS"), "0");
  EXPECT_TRUE(InOrder(
      {{'S', "TwainCloseDS", "1"}, {'V', "ApplicatiomsRunning", "0"}, {'V', "TwainCloseDS", "0"}},
      getpid(), viewer));
  EXPECT_EQ(app.closeManager(), TWRC_SUCCESS);
}

TEST_F(HandOver, AViewerTheSourceDidNotStartIsNotAskedToClose) {
  const pid_t viewer = Spawn({QUENFOR_VIEWER, "-banner"}, "viewer.log");
  ASSERT_GT(viewer, 0);
  spawned.push_back(viewer);
  ASSERT_TRUE(WaitFor([] { return Reg("TwainDsReady") == "1"; })) << ReadText(dir / "viewer.log");
  std::string out;
  // With its user interface and nobody to press acquire, no image comes.
  EXPECT_EQ(Run({QUENFOR_TWAIN_ACQUIRE, "--source", QUENFOR_TWAIN_DS, "--show-ui", "--no-gui",
                 "--timeout", "1", (dir / "none.bmp").string()},
                "acquire.log", &out),
            3)
      << out;
  // The application went; the viewer runs on.
  EXPECT_EQ(Reg("TwainCloseDS"), "0");
  EXPECT_EQ(ViewerPids(), std::vector<pid_t>{viewer});
  // A close request written by hand ends it, its geometry kept.
  SetReg("TwainCloseDS", "1");
  int status = 0;
  ASSERT_EQ(waitpid(viewer, &status, 0), viewer);
  spawned.clear();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(Reg("ApplicationFormWidth").empty());
  EXPECT_EQ(Reg("ApplicatiomsRunning"), "0");
}

}  // namespace
}  // namespace endtoend
