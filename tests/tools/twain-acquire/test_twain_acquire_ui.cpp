// twain-acquire with the source's window, in this process: the window's "Exit"
// asks the application to quit, and the program ends while it waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "platform/registry/Registry.h"
#include "tools/twain-acquire/Acquire.h"

namespace {

namespace fs = std::filesystem;

constexpr double kGenerousSeconds = 120;

// Ends this program when twain-acquire goes on after the Exit past the
// deadline, or sooner when its memory runs away: a wait that spins on without
// end piles up work that is never run.
class Watchdog {
 public:
  void Arm(double seconds) {
    thread_ = std::thread([this, seconds] {
      const long start = ResidentBytes();
      const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      std::unique_lock lock(mutex_);
      while (!done_) {
        if (std::chrono::steady_clock::now() > end || ResidentBytes() - start > (1L << 30)) {
          std::fprintf(stderr, "twain-acquire did not end after the Exit\n");
          std::_Exit(1);
        }
        wake_.wait_for(lock, std::chrono::milliseconds(100));
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static long ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
  }
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
};

// The item of the source's window, once the window shows.
QAction* ShownSourceItem(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "FormSource" && w->isVisible())
      if (auto* item = w->findChild<QAction*>(name)) return item;
  return nullptr;
}

class TwainAcquireWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_twain_acquire";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    dir = fs::temp_directory_path() / ("twain-acquire-ui-" + std::to_string(::getpid()));
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    setenv("QUENFOR_REGISTRY", (dir / "registry.db").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    // The viewer runs: the source neither asks nor starts it.
    platform::registry::writeString(platform::registry::Root::CurrentUser, "Software\\Quenfor",
                                    "ApplicatiomsRunning", "1");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(TwainAcquireWindow, TheWindowsExitEndsTheProgramWhileItWaits) {
  twain_acquire::Options options;
  options.source = QUENFOR_TWAIN_DS;
  options.output = (dir / "out.bmp").string();
  options.showUI = true;
  options.gui = twain_acquire::Gui::On;
  options.timeoutSeconds = 2 * kGenerousSeconds;
  // "Exit" of the exit button's menu, as soon as the window shows.
  int clicked = 0;
  Watchdog watchdog;
  QTimer click;
  QObject::connect(&click, &QTimer::timeout, [&] {
    if (QAction* exit = ShownSourceItem("Quit1"); exit && clicked == 0) {
      ++clicked;
      watchdog.Arm(kGenerousSeconds);
      exit->trigger();
    }
  });
  click.start(50);
  std::ostringstream out;
  const int code = twain_acquire::Run(options, out);
  click.stop();
  EXPECT_EQ(clicked, 1) << out.str();
  EXPECT_EQ(code, twain_acquire::kNoImage) << out.str();
  EXPECT_NE(out.str().find("The application was asked to quit; no image came.\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("Closed the data source\n"), std::string::npos) << out.str();
  EXPECT_FALSE(fs::exists(dir / "out.bmp"));
}

}  // namespace
