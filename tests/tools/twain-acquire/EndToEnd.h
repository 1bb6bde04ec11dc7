// Two processes, the real viewer on the simulated camera and a TWAIN
// application, each in folders of the test's own: settings database, private
// folder, simulator state, the Windows folder and the XDG folders. The
// settings journal records every write of both.
#pragma once

#include <fcntl.h>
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
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/twain/TwainApp.h"

extern char** environ;

namespace endtoend {

namespace fs = std::filesystem;

// The pixels of a BMP file, rows bottom-up as stored; empty when not a BMP.
struct BmpPixels {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bitsPerPixel = 0;
  std::vector<std::uint8_t> rows;
  bool operator==(const BmpPixels&) const = default;
};
inline BmpPixels ReadBmp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  BmpPixels b;
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return b;
  std::uint32_t offset;
  std::uint16_t bits;
  std::memcpy(&offset, d.data() + 10, 4);
  std::memcpy(&b.width, d.data() + 18, 4);
  std::memcpy(&b.height, d.data() + 22, 4);
  std::memcpy(&bits, d.data() + 28, 2);
  b.bitsPerPixel = bits;
  const std::uint64_t rowBytes = (std::uint64_t(b.width) * bits + 31) / 32 * 4;
  const std::uint64_t size = rowBytes * std::uint64_t(b.height < 0 ? -b.height : b.height);
  if (b.width <= 0 || offset > d.size() || size > d.size() - offset) return BmpPixels{};
  b.rows.assign(d.begin() + offset, d.begin() + offset + std::ptrdiff_t(size));
  return b;
}

// One write of the settings journal.
struct JournalLine {
  pid_t pid = 0;
  std::string name;
  std::string value;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quenfor-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    for (const char* sub : {"run", "config", "state", "data", "windows", "sim"})
      fs::create_directories(dir / sub);
    fs::permissions(dir / "run", fs::perms::owner_all);
    env_ = {{"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_RUNTIME_DIR", (dir / "run").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_STATE_HOME", (dir / "state").string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"QUENFOR_REGISTRY", (dir / "registry.db").string()},
            {"QUENFOR_REGISTRY_JOURNAL", (dir / "journal.txt").string()},
            {"QUENFOR_SIM_STATE", (dir / "sim").string()},
            {"windir", (dir / "windows").string()}};
    for (const auto& [name, value] : env_) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name.c_str(), value.c_str(), 1);
    }
    for (const char* name : {"QVXDIR", "QUENFOR_SIM", "QUENFOR_SIM_TIMESCALE"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(name);
    }
    platform::registry::reset();
  }

  void TearDown() override {
    StopViewers();
    platform::registry::reset();
    for (const auto& [name, value] : saved_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    fs::remove_all(dir);
  }

  static std::string Reg(const char* name) {
    std::string v;
    platform::registry::readString(platform::registry::Root::CurrentUser, "Software\\Quenfor", name,
                                   &v);
    return v;
  }
  static void SetReg(const char* name, const std::string& value) {
    platform::registry::writeString(platform::registry::Root::CurrentUser, "Software\\Quenfor",
                                    name, value);
  }

  // Waits for the condition, checking every 20 ms, up to a generous deadline.
  static bool WaitFor(const std::function<bool()>& condition,
                      std::chrono::seconds deadline = std::chrono::seconds(180)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The TWAIN application's message loop: MSG_PROCESSEVENT every 20 ms, as an
  // application without windows does.
  static void Pump(platform::twain::Application& app) {
    TW_UINT16 msg = MSG_NULL;
    app.processEvent(nullptr, &msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Pumps until the condition holds, up to a generous deadline.
  static bool PumpUntil(platform::twain::Application& app, const std::function<bool()>& condition,
                        std::chrono::seconds deadline = std::chrono::seconds(180)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump(app);
    }
    return true;
  }

  // The environment of the child processes.
  std::vector<std::string> ChildEnvironment() const {
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) all.emplace_back(*e);
    return all;  // the fixture's variables are set in this process
  }

  // Starts a program; its output goes to dir/<log>.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logPath = (dir / log).string();
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, a[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  // Runs a program to its end; its exit code, or -1.
  int Run(const std::vector<std::string>& args, const std::string& log, std::string* output,
          pid_t* ran = nullptr) {
    const pid_t pid = Spawn(args, log);
    if (ran) *ran = pid;
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    *output = ReadText(dir / log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The hand-over files left in the private folder, by name ("" when none).
  std::string HandOverFilesLeft() const {
    std::string left;
    for (const char* name : {"twswp.bmp", "twswp-taken.bmp", "prswp.bmp", "cb.bmp", "filetoftp.jpg"})
      if (fs::exists(fs::symlink_status(dir / "run/quenfor" / name))) left += std::string(" ") + name;
    return left;
  }

  static std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Viewer processes of this test: the viewer program, with this test's database.
  std::vector<pid_t> ViewerPids() const {
    std::vector<pid_t> pids;
    const std::string marker = "QUENFOR_REGISTRY=" + (dir / "registry.db").string();
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      const fs::path exe = fs::read_symlink(e.path() / "exe", ec);
      if (ec || exe.filename() != "quenfor-viewer") continue;
      const std::string environment = ReadText(e.path() / "environ");
      std::size_t at = 0;
      bool ours = false;
      while (at < environment.size()) {
        const std::size_t end = environment.find('\0', at);
        const std::string entry = environment.substr(at, end == std::string::npos ? end : end - at);
        if (entry == marker) ours = true;
        if (end == std::string::npos) break;
        at = end + 1;
      }
      // A zombie of an ended viewer has no environment left.
      if (ours) pids.push_back(pid_t(std::stoi(name)));
    }
    return pids;
  }

  // Ends viewers still running: the close request first, a signal at last.
  void StopViewers() {
    if (ViewerPids().empty()) return;
    SetReg("TwainCloseDS", "1");
    if (!WaitFor([this] { return ViewerPids().empty(); }, std::chrono::seconds(30)))
      for (pid_t pid : ViewerPids()) kill(pid, SIGKILL);
    for (pid_t pid : spawned)
      if (pid > 0) waitpid(pid, nullptr, 0);
    spawned.clear();
  }

  std::vector<JournalLine> Journal() const {
    std::vector<JournalLine> lines;
    std::ifstream in(dir / "journal.txt");
    for (std::string line; std::getline(in, line);) {
      const std::size_t space = line.find(' ');
      const std::size_t slash = line.rfind('\\', line.find('='));
      const std::size_t eq = line.find('=');
      if (space == std::string::npos || slash == std::string::npos || eq == std::string::npos)
        continue;
      lines.push_back({pid_t(std::stol(line.substr(0, space))),
                       line.substr(slash + 1, eq - slash - 1), line.substr(eq + 1)});
    }
    return lines;
  }

  // Whether `expected` occurs in the journal in this order (other writes may
  // come between); 'S' marks the source's process, 'V' the viewer's.
  ::testing::AssertionResult InOrder(
      const std::vector<std::tuple<char, std::string, std::string>>& expected, pid_t source,
      pid_t viewer) const {
    const auto journal = Journal();
    std::size_t next = 0;
    for (const auto& line : journal) {
      if (next == expected.size()) break;
      const auto& [who, name, value] = expected[next];
      if (line.pid == (who == 'S' ? source : viewer) && line.name == name &&
          (value == "*" || line.value == value))
        ++next;
    }
    if (next == expected.size()) return ::testing::AssertionSuccess();
    std::ostringstream s;
    s << "missing from step " << next << " (" << std::get<0>(expected[next]) << " "
      << std::get<1>(expected[next]) << "=" << std::get<2>(expected[next]) << "); journal:\n";
    for (const auto& line : journal)
      if (line.name.rfind("Twain", 0) == 0 || line.name == "ApplicatiomsRunning")
        s << line.pid << " " << line.name << "=" << line.value << "\n";
    return ::testing::AssertionFailure() << s.str();
  }

  fs::path dir;
  std::vector<pid_t> spawned;

 private:
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace endtoend
