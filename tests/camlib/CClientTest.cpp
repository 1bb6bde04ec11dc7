// Runs the C client in its own process, as an outside program would use the
// library, and checks what it leaves in the registry.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Fixture.h"

// POSIX leaves the declaration of environ to the program. run() walks it to build the child's
// environment.
extern char** environ;

namespace {

// The link resolves to the running test binary, so the client and the registry tool are looked for
// beside it, whatever the working directory is.
std::string binFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

struct ChildRun {
  // The raw wait status, not an exit code. It stays -1 when the spawn fails, which exitedWith
  // never takes for an exit.
  int status = -1;
  std::string out, err;
};

// Runs program with args and extra environment entries, capturing its output.
ChildRun run(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
  ChildRun r;
  // Files rather than pipes: the child cannot block on a full pipe, so run() can wait for it first
  // and read afterwards. Each run truncates the same two files, which is why the text is copied
  // into the result.
  const std::string outFile = testFolder() + "/out.txt", errFile = testFolder() + "/err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers refer to the strings in `all`, which must not change from here until the spawn.
  // The program path comes first and a null pointer ends the list.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // This process's environment with the given entries replacing their names.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so that replacing "QUENFOR_SIM=" leaves an inherited
    // "QUENFOR_SIM_STATE=..." alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : env) replaced = replaced || x.rfind(name, 0) == 0;
    if (!replaced) envStrings.push_back(entry);
  }
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
    waitpid(pid, &r.status, 0);
  posix_spawn_file_actions_destroy(&actions);
  auto slurp = [](const std::string& f) {
    std::ifstream in(f);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  r.out = slurp(outFile);
  r.err = slurp(errFile);
  return r;
}

// A child ended by a signal has no exit code, so a crash fails this check for every code.
bool exitedWith(const ChildRun& r, int code) {
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
}

TEST_F(QvcamTest, CClientDrivesTheSimulatedCamera) {
  // Only QUENFOR_SIM is replaced. The child inherits QUENFOR_REGISTRY and so writes to the
  // database that stageDirectionValue() reads below; SetUp removed the value, so it can only come
  // from the child.
  const ChildRun r = run(binFolder() + "/qvcam_c_client", {}, {"QUENFOR_SIM="});
  ASSERT_TRUE(exitedWith(r, 0)) << r.out << r.err;
  EXPECT_NE(r.out.find("id 160 serial 16000001"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("build ok mode mask 0x1F"), std::string::npos) << r.out;
  // The library recorded the stage direction where the settings tool sees it.
  const std::string tool = binFolder() + "/quenfor-reg";
  // The tool may be absent from the folder; the direct check below still covers the value then.
  if (std::filesystem::exists(tool)) {
    const ChildRun q = run(tool, {"query", "HKCU\\Software\\Quenfor", "/v", "DirPWMXYZ"}, {});
    EXPECT_TRUE(exitedWith(q, 0)) << q.err;
    EXPECT_NE(q.out.find("DirPWMXYZ"), std::string::npos) << q.out;
    EXPECT_NE(q.out.find("REG_SZ"), std::string::npos) << q.out;
  }
  EXPECT_EQ(stageDirectionValue(), "0");
}

TEST_F(QvcamTest, CClientSeesTwoCamerasWithTheirSerialNumbers) {
  const ChildRun r =
      run(binFolder() + "/qvcam_c_client", {"2"}, {"QUENFOR_SIM=160c:1111,160m:2222"});
  ASSERT_TRUE(exitedWith(r, 0)) << r.out << r.err;
  EXPECT_NE(r.out.find("camera 1: id 160 serial 1111"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("camera 2: id 160 serial 2222"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mode mask 0x709"), std::string::npos) << r.out;  // monochrome
}

TEST_F(QvcamTest, RegistryFailureIsLoggedAndTheOpenStillWorks) {
  // No folder can be created under /proc, so the database cannot be opened there. The client must
  // still exit with 0 and only report the failure on its error output.
  const ChildRun r = run(binFolder() + "/qvcam_c_client", {},
                         {"QUENFOR_SIM=", "QUENFOR_REGISTRY=/proc/no-such-folder/registry.db"});
  ASSERT_TRUE(exitedWith(r, 0)) << r.out << r.err;
  EXPECT_NE(r.err.find("qvcamapi.dll: RegCreateKeyEx failed"), std::string::npos) << r.err;
}

TEST_F(QvcamTest, CClientMayExitWhileStreaming) {
  // The client ends with the stream running, so an exit code of 0 also shows that the shutdown
  // neither crashed nor was killed.
  const ChildRun r = run(binFolder() + "/qvcam_c_client", {"--exit-streaming"}, {"QUENFOR_SIM="});
  EXPECT_TRUE(exitedWith(r, 0)) << r.out << r.err;
  EXPECT_NE(r.out.find("leaving camera 1 streaming"), std::string::npos) << r.out;
}

}  // namespace
