// The viewer program itself on a simulated camera: a termination signal ends
// it through the main window's close, so the next start finds
// "ApplicatiomsRunning" at 0 and the private folder without hand-over files.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "viewer/frame/Unitregistry.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class ViewerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quenfor-process-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* sub : {"install", "sim", "run", "config", "state", "data"})
      fs::create_directories(dir_ / sub);
    ::chmod((dir_ / "run").c_str(), 0700);
    // The test reads the viewer's values through one connection that stays open
    // while the viewer runs.
    setenv("QUENFOR_REGISTRY", (dir_ / "registry.db").c_str(), 1);
    platform::registry::reset();
    // A known processor clock: no measurement, no slow-processor notice.
    TFormRegistry::WriteInteger("CpuMhz", 3000);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    platform::registry::reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Starts the viewer without its splash on one simulated colour camera.
  bool StartViewer() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["QT_QPA_PLATFORM"] = "offscreen";
    // Whole stacks in a leak report of the program (Qt has no frame pointers),
    // so that the suppressions can name Qt's own functions.
    std::string& asan = env["ASAN_OPTIONS"];
    asan += (asan.empty() ? "" : ":") + std::string("fast_unwind_on_malloc=0");
    env["QUENFOR_SIM"] = "423c:3333333";
    env["QUENFOR_REGISTRY"] = (dir_ / "registry.db").string();
    env["QUENFOR_SIM_STATE"] = (dir_ / "sim").string();
    env["QVXDIR"] = (dir_ / "install").string();
    env["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
    env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
    env["XDG_STATE_HOME"] = (dir_ / "state").string();
    env["XDG_DATA_HOME"] = (dir_ / "data").string();
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = QUENFOR_VIEWER_PROGRAM;
    std::string banner = "-banner";
    char* argv[] = {program.data(), banner.data(), nullptr};
    return ::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) == 0;
  }

  // Waits for the viewer to end; false (and the process killed) past the deadline.
  bool WaitForExit(int* status, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t done = ::waitpid(pid_, status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool Running() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

  fs::path dir_;
  pid_t pid_ = -1;
};

TEST_F(ViewerProcessTest, TerminationSignalsRunTheNormalClose) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TFormRegistry::WriteInteger("ApplicatiomsRunning", 0);
    TFormRegistry::WriteInteger("ApplicationFormWidth", -5);
    ASSERT_TRUE(StartViewer());
    // The start-up's last step marks the viewer as running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", 0) != 1 && Running() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", 0), 1) << "viewer not started";

    // Hand-over files of the run (none offered to a TWAIN source).
    const fs::path privateDir = dir_ / "run" / "quenfor";
    fs::create_directories(privateDir);
    ::chmod(privateDir.c_str(), 0700);
    const char* handOvers[] = {"prswp.bmp", "filetoftp.jpg", "cb.bmp", "twswp.bmp"};
    for (const char* name : handOvers) std::ofstream(privateDir / name) << name;
    ASSERT_TRUE(fs::exists(privateDir / "prswp.bmp"));

    ASSERT_EQ(::kill(pid_, sig), 0);
    int status = 0;
    ASSERT_TRUE(WaitForExit(&status, std::chrono::seconds(120))) << "viewer did not end";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", -1), 0);
    // The close-time saving ran.
    EXPECT_GT(TFormRegistry::ReadIntegerDef("ApplicationFormWidth", -5), 0);
    for (const char* name : handOvers) EXPECT_FALSE(fs::exists(privateDir / name)) << name;
  }
}

}  // namespace
