// The hand-over end to end: the real viewer on the simulated camera and a
// TWAIN application with the data source QuenforTwainDS, two processes that
// meet only in the settings database and the private folder.
#include <cstring>

#include "platform/twain/SourceManager.h"
#include "platform/twain/TwainApp.h"
#include "platform/win/GlobalMemory.h"
#include "tests/tools/twain-acquire/EndToEnd.h"

namespace endtoend {
namespace {

using platform::twain::Application;
using platform::twain::SourceManager;

// This test program is the TWAIN application: it drives the source with
// MSG_PROCESSEVENT every 20 ms, as an application without windows does.
class HandOver : public EndToEnd {};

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

  // Enabled without user interface, the source asks the viewer for a capture
  // and tells the application when the image came.
  ASSERT_EQ(app.enable(false), TWRC_SUCCESS);
  TW_UINT16 notification = MSG_NULL;
  ASSERT_TRUE(PumpUntil(app, [&] { return app.takeNotification(&notification); }));
  EXPECT_EQ(notification, MSG_XFERREADY);
  EXPECT_TRUE(InOrder({{'S', "TwainAcquireProgress", "0"},
                       {'S', "TwainAcquireProcess", "0"},
                       {'S', "TwainDsReady", "0"},
                       {'V', "TwainDsReady", "1"},
                       {'S', "TwainAcquire", "1"},
                       {'V', "TwainAcquire", "3"},
                       {'V', "TwainDrive", "*"},
                       {'V', "TwainAcquire", "5"},
                       {'S', "TwainAcquire", "0"}},
                      getpid(), viewer));
  // The native transfer gives the bitmap the viewer wrote, which the source took.
  TW_HANDLE dib = nullptr;
  ASSERT_EQ(app.toSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
  const BmpPixels still = ReadBmp(dir / "run/quenfor/twswp-taken.bmp");
  ASSERT_FALSE(still.rows.empty());
  EXPECT_FALSE(fs::exists(dir / "run/quenfor/twswp.bmp"));
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(dib));
  std::int32_t width, height;
  std::memcpy(&width, p + 4, 4);
  std::memcpy(&height, p + 8, 4);
  EXPECT_EQ(width, still.width);
  EXPECT_EQ(height, still.height);
  ASSERT_EQ(GlobalSize(dib), 40 + still.rows.size());
  EXPECT_EQ(std::memcmp(p + 40, still.rows.data(), still.rows.size()), 0);
  GlobalUnlock(dib);
  GlobalFree(dib);
  TW_PENDINGXFERS pending{};
  EXPECT_EQ(app.toSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);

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
  // Nothing of the hand-over outlives the viewer.
  EXPECT_EQ(HandOverFilesLeft(), "");
}

// Each transfer kind through twain-acquire gives exactly the pixels of the
// viewer's still (the hand-over bitmap that the source took).
class AcquireByTransfer : public EndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(AcquireByTransfer, GivesThePixelsOfTheViewersStill) {
  setenv("QUENFOR_SIM_TIMESCALE", "20", 1);
  const pid_t viewer = Spawn({QUENFOR_VIEWER, "-banner"}, "viewer.log");
  ASSERT_GT(viewer, 0);
  spawned.push_back(viewer);
  ASSERT_TRUE(WaitFor([] { return Reg("TwainDsReady") == "1"; })) << ReadText(dir / "viewer.log");
  const std::string kind = GetParam();
  const fs::path out = dir / ("out-" + kind + ".bmp");
  std::vector<std::string> args = {
      QUENFOR_TWAIN_ACQUIRE, "--source", QUENFOR_TWAIN_DS, "--timeout", "240", "--transfer", kind};
  // Strips of a quarter of a megabyte: many calls for one image.
  if (kind == "memory") args.insert(args.end(), {"--buffer", "250000"});
  args.push_back(out.string());
  std::string output;
  pid_t tool = 0;
  ASSERT_EQ(Run(args, "acquire.log", &output, &tool), 0) << output << ReadText(dir / "viewer.log");
  const BmpPixels got = ReadBmp(out);
  // The copy of the bitmap the source took stays while the viewer runs.
  const BmpPixels still = ReadBmp(dir / "run/quenfor/twswp-taken.bmp");
  ASSERT_FALSE(still.rows.empty());
  EXPECT_FALSE(fs::exists(dir / "run/quenfor/twswp.bmp"));
  EXPECT_EQ(got.width, still.width);
  EXPECT_EQ(got.height, still.height);
  EXPECT_EQ(got.bitsPerPixel, 24);
  EXPECT_TRUE(got.rows == still.rows) << "the pixels differ";
  if (kind == "memory") {
    EXPECT_NE(output.find("Received "), std::string::npos);
  }
  EXPECT_TRUE(InOrder({{'S', "TwainDsReady", "0"},
                       {'V', "TwainDsReady", "1"},
                       {'S', "TwainAcquire", "1"},
                       {'V', "TwainAcquire", "3"},
                       {'V', "TwainAcquire", "5"},
                       {'S', "TwainAcquire", "0"}},
                      tool, viewer));
  // Ended, the viewer leaves nothing of the hand-over behind.
  ASSERT_EQ(kill(viewer, SIGTERM), 0);
  EXPECT_TRUE(WaitFor([this] { return ViewerPids().empty(); }));
  EXPECT_EQ(HandOverFilesLeft(), "");
}

INSTANTIATE_TEST_SUITE_P(EachKind, AcquireByTransfer,
                         ::testing::Values("native", "memory", "file"));

TEST_F(HandOver, WithoutTheSwapFileTheImageComesAsTwoMessages) {
  setenv("QUENFOR_SIM_TIMESCALE", "20", 1);
  SetReg("TwainTx", "0");
  const pid_t viewer = Spawn({QUENFOR_VIEWER, "-banner"}, "viewer.log");
  ASSERT_GT(viewer, 0);
  spawned.push_back(viewer);
  ASSERT_TRUE(WaitFor([] { return Reg("TwainDsReady") == "1"; })) << ReadText(dir / "viewer.log");
  const fs::path out = dir / "copydata.bmp";
  std::string output;
  pid_t tool = 0;
  ASSERT_EQ(Run({QUENFOR_TWAIN_ACQUIRE, "--source", QUENFOR_TWAIN_DS, "--timeout", "240",
                 "--transfer", "memory", out.string()},
                "acquire.log", &output, &tool),
            0)
      << output;
  const BmpPixels got = ReadBmp(out);
  EXPECT_GT(got.width, 0);
  EXPECT_EQ(got.bitsPerPixel, 24);
  // No bitmap went through the private folder, and the source took the image.
  EXPECT_FALSE(fs::exists(dir / "run/quenfor/twswp.bmp"));
  EXPECT_FALSE(fs::exists(dir / "run/quenfor/twswp-taken.bmp"));
  EXPECT_TRUE(
      InOrder({{'S', "TwainAcquire", "1"}, {'V', "TwainAcquire", "3"}, {'S', "TwainAcquire", "0"}},
              tool, viewer));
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
