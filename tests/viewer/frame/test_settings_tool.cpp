// The settings store seen from outside: what TFormRegistry writes, quenfor-reg
// shows, and the other way round.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "tests/viewer/frame/RegistryFixture.h"

namespace {

// Runs the tool (no shell); gives its exit code and standard output.
int runTool(std::vector<std::string> args, std::string* out) {
  // The tool's path comes first because it is both the program to run and its own argument zero.
  args.insert(args.begin(), QUENFOR_REG_TOOL);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which live until execv replaces the process.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached when execv fails. _exit ends the child without running the exit handlers or flushing
    // the buffers copied from the test process.
    _exit(127);
  }
  // While the parent holds a write end open, read never reports the end of the output and the loop
  // would hang.
  close(pipeFds[1]);
  char buf[4096];
  ssize_t n;
  out->clear();
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out->append(buf, std::size_t(n));
  close(pipeFds[0]);
  int status = 0;
  // Comes after the pipe is drained; a child with more output than the pipe holds would otherwise
  // block while the parent waits for it.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SettingsWithTool : public RegistryFixture {};

TEST_F(SettingsWithTool, StoreAndToolSeeEachOthersValues) {
  ASSERT_TRUE(TFormRegistry::WriteString("Name", "written by the viewer"));
  ASSERT_TRUE(TFormRegistry::WriteFloat("GainRed", 1.3f));
  std::string out;
  ASSERT_EQ(runTool({"query", "HKCU\\Software\\Quenfor", "/v", "Name"}, &out), 0);
  EXPECT_EQ(
      out,
      "\nHKEY_CURRENT_USER\\Software\\Quenfor\n    Name    REG_SZ    written by the viewer\n\n");
  ASSERT_EQ(runTool({"query", "HKCU\\Software\\Quenfor", "/v", "GainRed"}, &out), 0);
  EXPECT_NE(out.find("REG_SZ    1.29999995231628\n"), std::string::npos) << out;

  ASSERT_EQ(runTool({"add", "HKCU\\Software\\Quenfor", "/v", "Zoom", "/d", "4", "/f"}, &out), 0);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 3), 4);
  ASSERT_EQ(
      runTool({"add", "HKCU\\Software\\Quenfor", "/v", "Zoom", "/t", "REG_DWORD", "/d", "4", "/f"},
              &out),
      0);
  // The add with /f replaced the text by a DWORD, which the typed reads refuse.
  EXPECT_THROW(TFormRegistry::ReadIntegerDef("Zoom", 3), ERegistryException);

  struct stat st {};
  ASSERT_EQ(stat(platform::registry::databasePath().c_str(), &st), 0);
  // The database must be readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
