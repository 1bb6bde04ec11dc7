// The settings store stays shared between processes while a camera is open:
// the camera library's own copy of the registry code connects in the same
// process as the program's copy, and neither may cost the process its locks on
// the database (without them another process's close removes the -wal and
// -shm files, and from then on the two processes no longer see each other's
// writes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry/Registry.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

const char* const kSettings = "Software\\Quenfor";

// A process running settings_peer, talked to through its stdin and stdout.
class CameraProcess {
 public:
  CameraProcess() {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      ::close(toChild[0]);
      ::close(toChild[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    const std::string program =
        (fs::read_symlink("/proc/self/exe").parent_path() / "settings_peer").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = fdopen(toChild[1], "w");
    out_ = fdopen(fromChild[0], "r");
  }
  ~CameraProcess() {
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  pid_t pid() const { return pid_; }

  // The next line the process printed ("" when it ended).
  std::string line() {
    char buf[4096];
    if (!out_ || !std::fgets(buf, sizeof buf, out_)) return {};
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::string ask(const std::string& command) {
    if (!in_) return {};
    std::fprintf(in_, "%s\n", command.c_str());
    std::fflush(in_);
    return line();
  }
  // Ends the process with "quit"; its exit status.
  int quit() {
    if (in_) {
      std::fputs("quit\n", in_);
      std::fclose(in_);
      in_ = nullptr;
    }
    int status = -1;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

// True when /proc/locks lists a POSIX lock of process pid on file.
bool holdsPosixLock(pid_t pid, const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: POSIX  ADVISORY  READ 1234 08:01:56789 1073741826 1073742335"
    std::istringstream in(line);
    std::string id, kind, mode, access, device;
    long owner = 0;
    if (!(in >> id >> kind >> mode >> access >> owner >> device)) continue;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
    if (kind == "POSIX" && owner == pid && inode == st.st_ino && major == ::major(st.st_dev) &&
        minor == ::minor(st.st_dev))
      return true;
  }
  return false;
}

std::string readValue(const std::string& name) {
  std::string v;
  const LONG rc = reg::readString(reg::Root::CurrentUser, kSettings, name, &v);
  return rc == ERROR_SUCCESS ? v : "error " + std::to_string(rc);
}

class SharedSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quenfor-shared-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    db_ = dir_ + "/registry.db";
    setenv("QUENFOR_REGISTRY", db_.c_str(), 1);
    setenv("QUENFOR_SIM_STATE", (dir_ + "/sim").c_str(), 1);
    setenv("QUENFOR_SIM", "160c:1234567", 1);
    reg::reset();
  }
  void TearDown() override {
    reg::reset();
    unsetenv("QUENFOR_SIM");
    fs::remove_all(dir_);
  }

  std::string dir_, db_;
};

TEST_F(SharedSettings, AProcessWithACameraOpenAndAnotherSeeEachOthersValues) {
  CameraProcess viewer;
  ASSERT_GT(viewer.pid(), 0);
  ASSERT_EQ(viewer.line(), "ready");
  ASSERT_EQ(viewer.ask("write ViewerFirst 1"), "ok");
  // Both copies of the registry code in that process are connected; the
  // process still holds its lock on the database.
  EXPECT_TRUE(holdsPosixLock(viewer.pid(), db_));

  // Read here at once, including what the camera library wrote there.
  EXPECT_EQ(readValue("ViewerFirst"), "1");
  EXPECT_EQ(readValue("DirPWMXYZ"), "0");
  ASSERT_EQ(reg::writeString(reg::Root::CurrentUser, kSettings, "Outside1", "a"), ERROR_SUCCESS);
  // This process closes its connection while the other still holds one: the
  // shared files stay.
  reg::reset();
  EXPECT_TRUE(fs::exists(db_ + "-wal"));
  EXPECT_TRUE(fs::exists(db_ + "-shm"));

  // Writes still cross in both directions.
  ASSERT_EQ(viewer.ask("write ViewerSecond 2"), "ok");
  EXPECT_EQ(readValue("ViewerSecond"), "2");
  EXPECT_EQ(viewer.ask("read Outside1"), "value a");
  // Nor is anything lost when this process lets go of the database.
  ASSERT_EQ(reg::writeString(reg::Root::CurrentUser, kSettings, "Outside2", "b"), ERROR_SUCCESS);
  reg::reset();
  EXPECT_EQ(viewer.ask("read Outside2"), "value b");

  // Nothing is lost when the camera process ends.
  const int status = viewer.quit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (const auto& [name, value] : {std::pair{"ViewerFirst", "1"},
                                    {"ViewerSecond", "2"},
                                    {"Outside1", "a"},
                                    {"Outside2", "b"},
                                    {"DirPWMXYZ", "0"}})
    EXPECT_EQ(readValue(name), value) << name;
}

}  // namespace
