// Several TWAIN applications acquire through one viewer at once: three
// twain-acquire programs in turn on three threads, each started again as soon
// as the one before it ended. Every run must get an image of its own, and
// every capture of the viewer must go to one of them. One whose application
// is killed meanwhile leaves its turn to the next.
#include <thread>

#include "tests/tools/twain-acquire/EndToEnd.h"

namespace endtoend {
namespace {

class Concurrent : public EndToEnd {
 protected:
  void StartViewer() {
    setenv("QUENFOR_SIM_TIMESCALE", "8", 1);
    viewer = Spawn({QUENFOR_VIEWER, "-banner"}, "viewer.log");
    ASSERT_GT(viewer, 0);
    spawned.push_back(viewer);
    ASSERT_TRUE(WaitFor([] { return Reg("TwainDsReady") == "1"; })) << ReadText(dir / "viewer.log");
  }
  pid_t viewer = -1;
};

TEST_F(Concurrent, EveryApplicationGetsAnImageOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(StartViewer());

  constexpr int kApplications = 3, kRuns = 2;
  struct Result {
    int exitCode = -1;
    std::string output;
    fs::path image;
  };
  std::vector<std::vector<Result>> results(kApplications, std::vector<Result>(kRuns));
  std::vector<std::thread> applications;
  for (int a = 0; a < kApplications; ++a)
    applications.emplace_back([this, a, &results] {
      for (int r = 0; r < kRuns; ++r) {
        const std::string name = "app" + std::to_string(a) + "-run" + std::to_string(r);
        Result& result = results[std::size_t(a)][std::size_t(r)];
        result.image = dir / (name + ".bmp");
        // A generous time-out: the runs of the others come first.
        result.exitCode = Run({QUENFOR_TWAIN_ACQUIRE, "--source", QUENFOR_TWAIN_DS, "--no-gui",
                               "--timeout", "120", "--transfer", "native", result.image.string()},
                              name + ".log", &result.output);
      }
    });
  for (auto& t : applications) t.join();

  std::ostringstream mailbox;
  for (const auto& line : Journal())
    if (line.name == "TwainAcquire" || line.name == "TwainAcquireOwner")
      mailbox << line.pid << " " << line.name << "=" << line.value << "\n";
  std::vector<BmpPixels> images;
  for (int a = 0; a < kApplications; ++a)
    for (int r = 0; r < kRuns; ++r) {
      const Result& result = results[std::size_t(a)][std::size_t(r)];
      SCOPED_TRACE("application " + std::to_string(a) + ", run " + std::to_string(r));
      EXPECT_EQ(result.exitCode, 0) << result.output;
      const BmpPixels image = ReadBmp(result.image);
      EXPECT_GT(image.width, 16);
      if (!image.rows.empty()) images.push_back(image);
    }
  // No image went to two applications: each is a capture of its own.
  for (std::size_t i = 0; i < images.size(); ++i)
    for (std::size_t k = i + 1; k < images.size(); ++k)
      EXPECT_FALSE(images[i] == images[k]) << "images " << i << " and " << k << " are one";
  // Nobody gave a request up, so every capture answered one run.
  int captures = 0;
  for (const auto& line : Journal())
    if (line.pid == viewer && line.name == "TwainAcquire" && line.value == "5") ++captures;
  EXPECT_EQ(captures, kApplications * kRuns) << mailbox.str();
  EXPECT_EQ(ViewerPids(), std::vector<pid_t>{viewer});
}

// An application killed while the viewer captures for it leaves the request
// to the next one, which gets a capture of its own.
TEST_F(Concurrent, AnApplicationKilledWhileItHoldsTheRequestLeavesItToTheNext) {
  ASSERT_NO_FATAL_FAILURE(StartViewer());
  const pid_t killed = Spawn({QUENFOR_TWAIN_ACQUIRE, "--source", QUENFOR_TWAIN_DS, "--no-gui",
                              "--timeout", "120", (dir / "killed.bmp").string()},
                             "killed.log");
  ASSERT_GT(killed, 0);
  const std::string prefix = std::to_string(killed) + ":";
  ASSERT_TRUE(WaitFor([&] {
    return Reg("TwainAcquireOwner").rfind(prefix, 0) == 0 && Reg("TwainAcquire") == "3";
  })) << ReadText(dir / "killed.log");
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);
  std::string output;
  EXPECT_EQ(Run({QUENFOR_TWAIN_ACQUIRE, "--source", QUENFOR_TWAIN_DS, "--no-gui", "--timeout",
                 "120", (dir / "next.bmp").string()},
                "next.log", &output),
            0)
      << output;
  EXPECT_GT(ReadBmp(dir / "next.bmp").width, 16);
}

}  // namespace
}  // namespace endtoend
