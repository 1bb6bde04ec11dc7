// The hand-over repeated against the real viewer by TWAIN applications that
// keep the source open, disable it again while the viewer is still capturing
// for it, or give a request up in the middle of the capture. Every enable must
// bring a capture taken for it. Before each request whose answer could be an
// older capture the viewer's capture resolution is switched (as the source's
// Higher and Lower commands do), so an older image shows by its width.
#include <cstring>

#include "platform/imagefiles/BmpWriter.h"
#include "platform/twain/SourceManager.h"
#include "platform/twain/TwainApp.h"
#include "platform/win/GlobalMemory.h"
#include "tests/tools/twain-acquire/EndToEnd.h"

namespace endtoend {
namespace {

using platform::twain::Application;
using platform::twain::SourceManager;

constexpr auto kDeadline = std::chrono::seconds(60);

class ReEnable : public EndToEnd {
 protected:
  static bool PumpUntil(Application& app, const std::function<bool()>& condition) {
    return EndToEnd::PumpUntil(app, condition, kDeadline);
  }
  // The notifications that came while pumping for that long.
  static std::vector<TW_UINT16> PumpFor(Application& app, std::chrono::milliseconds time) {
    std::vector<TW_UINT16> taken;
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      Pump(app);
      for (TW_UINT16 n = MSG_NULL; app.takeNotification(&n);) taken.push_back(n);
    }
    return taken;
  }
  // The first notification, MSG_NULL when none came in time.
  static TW_UINT16 AwaitNotification(Application& app) {
    TW_UINT16 n = MSG_NULL;
    PumpUntil(app, [&] { return app.takeNotification(&n); });
    return n;
  }
  // The native transfer: the image's width (0 when none came), then MSG_ENDXFER.
  static std::int32_t TransferWidth(Application& app) {
    TW_HANDLE dib = nullptr;
    std::int32_t width = 0;
    if (app.toSource(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib) == TWRC_XFERDONE && dib) {
      std::memcpy(&width, static_cast<const std::uint8_t*>(GlobalLock(dib)) + 4, 4);
      GlobalUnlock(dib);
      GlobalFree(dib);
    }
    TW_PENDINGXFERS pending{};
    app.toSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    return width;
  }
  // The source's resolution command, carried out by the viewer's next poll.
  static bool SwitchResolution(const char* command) {
    SetReg("TwainCommandToApp", command);
    return WaitFor([] { return Reg("TwainCommandToApp") == "0"; }, kDeadline);
  }
  // A small bitmap of nothing under the hand-over name, as a leftover lies there.
  void PlantStaleBitmap() const {
    std::vector<std::uint8_t> pixels(16 * 8 * 3, 0x7f);
    platform::imagefiles::BmpImage image;
    image.pixels = pixels.data();
    image.width = 16;
    image.height = 8;
    ASSERT_EQ(platform::imagefiles::WriteBmpFile((dir / "run/quenfor/twswp.bmp").string(), image),
              ERROR_SUCCESS);
  }
  std::string MailboxJournal() const {
    std::ostringstream s;
    for (const auto& line : Journal())
      if (line.name == "TwainAcquire" || line.name == "TwainDsReady" ||
          line.name == "TwainCommandToApp")
        s << line.pid << " " << line.name << "=" << line.value << "\n";
    return s.str();
  }
  static void Open(Application& app) {
    ASSERT_EQ(app.openManager(), TWRC_SUCCESS);
    ASSERT_EQ(app.openSource(), TWRC_SUCCESS);
  }
  static void Close(Application& app) {
    EXPECT_EQ(app.disable(), TWRC_SUCCESS);
    EXPECT_EQ(app.closeSource(), TWRC_SUCCESS);
    EXPECT_EQ(app.closeManager(), TWRC_SUCCESS);
  }
};

TEST_F(ReEnable, EveryEnableGetsACaptureOfItsOwn) {
  setenv("QUENFOR_SIM_TIMESCALE", "20", 1);
  const pid_t viewer = Spawn({QUENFOR_VIEWER, "-banner"}, "viewer.log");
  ASSERT_GT(viewer, 0);
  spawned.push_back(viewer);
  ASSERT_TRUE(WaitFor([] { return Reg("TwainDsReady") == "1"; }, kDeadline))
      << ReadText(dir / "viewer.log");
  auto& manager = SourceManager::instance();
  manager.forgetSources();
  std::string error;
  ASSERT_TRUE(manager.addSource(QUENFOR_TWAIN_DS, &error)) << error;

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Application app("re-enable");
    ASSERT_NO_FATAL_FAILURE(Open(app));
    ASSERT_EQ(app.enable(false), TWRC_SUCCESS);
    ASSERT_EQ(AwaitNotification(app), MSG_XFERREADY) << MailboxJournal();
    const std::int32_t low = TransferWidth(app);
    ASSERT_GT(low, 16);

    // A stale image lies in the mailbox while the source is enabled and idle.
    SetReg("TwainAcquire", "5");
    PlantStaleBitmap();
    ASSERT_TRUE(PumpFor(app, std::chrono::milliseconds(1500)).empty())
        << "the idle source took a stale image";
    ASSERT_EQ(app.disable(), TWRC_SUCCESS);

    // Enabled again, and disabled while the viewer captures: the disabled
    // source announces nothing, also once the viewer has answered.
    ASSERT_EQ(app.enable(false), TWRC_SUCCESS);
    ASSERT_TRUE(PumpUntil(app, [] { return Reg("TwainAcquire") == "3"; })) << MailboxJournal();
    ASSERT_EQ(app.disable(), TWRC_SUCCESS);
    std::vector<TW_UINT16> whileDisabled;
    ASSERT_TRUE(PumpUntil(app, [&] {
      for (TW_UINT16 n = MSG_NULL; app.takeNotification(&n);) whileDisabled.push_back(n);
      return !whileDisabled.empty() || Reg("TwainAcquire") == "5";
    })) << MailboxJournal();
    const auto later = PumpFor(app, std::chrono::milliseconds(300));
    whileDisabled.insert(whileDisabled.end(), later.begin(), later.end());
    ASSERT_TRUE(whileDisabled.empty()) << "the disabled source announced an image\n"
                                       << MailboxJournal();

    // The next enable gets a capture of its own, in the new resolution.
    ASSERT_TRUE(SwitchResolution("1"));
    ASSERT_EQ(app.enable(false), TWRC_SUCCESS) << "condition " << app.sourceCondition();
    ASSERT_EQ(AwaitNotification(app), MSG_XFERREADY) << MailboxJournal();
    const std::int32_t high = TransferWidth(app);
    EXPECT_GT(high, low) << "not the capture asked for\n" << MailboxJournal();

    // The application asks once more and gives the request up while the
    // viewer captures; the next application gets a capture of its own.
    ASSERT_EQ(app.disable(), TWRC_SUCCESS);
    ASSERT_EQ(app.enable(false), TWRC_SUCCESS);
    ASSERT_TRUE(PumpUntil(app, [] { return Reg("TwainAcquire") == "3"; })) << MailboxJournal();
    Close(app);
    ASSERT_TRUE(SwitchResolution("2"));
    Application next("asks-next");
    ASSERT_NO_FATAL_FAILURE(Open(next));
    ASSERT_EQ(next.enable(false), TWRC_SUCCESS);
    ASSERT_EQ(AwaitNotification(next), MSG_XFERREADY) << MailboxJournal();
    EXPECT_EQ(TransferWidth(next), low) << "not the capture asked for\n" << MailboxJournal();
    Close(next);
  }

  // A separate application on the same viewer gets its own capture.
  std::string output;
  EXPECT_EQ(Run({QUENFOR_TWAIN_ACQUIRE, "--source", QUENFOR_TWAIN_DS, "--timeout", "60",
                 "--transfer", "native", (dir / "after.bmp").string()},
                "acquire.log", &output),
            0)
      << output << MailboxJournal();
  EXPECT_GT(ReadBmp(dir / "after.bmp").width, 16);
  EXPECT_EQ(ViewerPids(), std::vector<pid_t>{viewer});
}

}  // namespace
}  // namespace endtoend
