/*
 * Runs the registration tool as a separate process on real library files and checks its exit
 * status, its messages and what it leaves in the registry. RunTool starts the tool in a given
 * folder and collects both output streams through files there. The fixture empties the CLSID tree
 * before each test, so a registration found afterwards comes from that test's own runs. The tool
 * and the test must share one registry, since the test reads directly what the tool wrote.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "colour_filter/IBayerToRgb.h"
#include "platform/registry/Registry.h"
#include "tests/platform/com/TempRegistry.h"
#include "tests/support/CutLibrary.h"
#include "tests/support/Unprivileged.h"

extern char** environ;

namespace {

namespace reg = platform::registry;

// The status stays -1 when the tool cannot be started or is ended by a signal.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs the tool with argv (no shell), in a scratch folder as working directory.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<std::string> all{QUENFOR_REGSVR32};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Files take any amount of output without blocking the tool, so it is enough to wait for its end
  // and read them afterwards.
  const std::string outFile = folder + "/out.txt", errFile = folder + "/err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in the order they were added, so the output files are opened before the change
  // of folder. The new folder is what gives a path such as ./brtf.ax a meaning.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  ToolRun run;
  pid_t pid;
  // posix_spawn returns an error number instead of setting errno, so 0 is the only success.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  auto slurp = [](const std::string& f) {
    std::ifstream in(f);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  run.out = slurp(outFile);
  run.err = slurp(errFile);
  return run;
}

class Regsvr32 : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test_support::ProcessRegistry();
    reg::deleteKeyTree(reg::Root::ClassesRoot, "CLSID");
    // The path is made absolute and free of links because the tests compare it letter by letter
    // with the tool's output and the registered server path.
    brtf_ = std::filesystem::canonical(QUENFOR_BRTF).string();
  }
  bool FilterRegistered() {
    return reg::keyExists(reg::Root::ClassesRoot,
                          "CLSID\\" + platform::com::GuidToString(CLSID_BayerToRgb));
  }
  std::string folder_, brtf_;
};

TEST_F(Regsvr32, RegistersAndUnregistersByAbsolutePath) {
  ToolRun r = RunTool({brtf_}, folder_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "DllRegisterServer in " + brtf_ + " succeeded.\n");
  EXPECT_TRUE(FilterRegistered());
  std::string server;
  // The empty name reads the default value of InprocServer32, which must hold the library's own
  // path.
  ASSERT_EQ(reg::readString(reg::Root::ClassesRoot,
                            "CLSID\\" + platform::com::GuidToString(CLSID_BayerToRgb) +
                                "\\InprocServer32",
                            "", &server),
            ERROR_SUCCESS);
  EXPECT_EQ(server, brtf_);

  r = RunTool({"/s", "/u", brtf_}, folder_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");  // silent
  EXPECT_FALSE(FilterRegistered());
}

TEST_F(Regsvr32, Refusals) {
  const std::string failing = QUENFOR_FAILING_SERVER;
  // A copy in the working folder must not be found by a relative path.
  std::filesystem::copy_file(brtf_, folder_ + "/brtf.ax",
                             std::filesystem::copy_options::overwrite_existing);
  // Copies cut inside their segments.
  {
    const std::string whole = quenfor::test::ReadWholeFile(brtf_);
    const auto cuts = quenfor::test::CutsInsideSegments(whole);
    ASSERT_GT(cuts.early, 0u);
    quenfor::test::WriteCut(whole, cuts.early, folder_ + "/cut-early.ax");
    quenfor::test::WriteCut(whole, cuts.late, folder_ + "/cut-late.ax");
  }
  // The statuses tell the stages apart: 1 for the command line, 3 for a library that does not
  // load, 4 for a missing entry point and 5 for one that reports failure. The failing server
  // exports only DllRegisterServer, so with /u it ends in 4 and without it in 5.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"no library", {}, 1},
      {"two libraries", {brtf_, brtf_}, 1},
      {"unknown switch", {"/x", brtf_}, 1},
      {"relative path", {"./brtf.ax"}, 1},
      {"bare name not beside the tool", {"no-such-library.ax"}, 3},
      {"missing file", {folder_ + "/missing.ax"}, 3},
      {"not a library", {folder_ + "/out.txt"}, 3},
      {"library cut early", {folder_ + "/cut-early.ax"}, 3},
      {"library cut late", {"/u", folder_ + "/cut-late.ax"}, 3},
      {"no entry point", {"/u", failing}, 4},
      {"failing entry point", {failing}, 5},
  };
  // RunTool creates out.txt anew before the tool starts, so the case that is not a library finds
  // an existing file there.
  for (const Case& c : cases) {
    const ToolRun r = RunTool(c.args, folder_);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err, "") << c.what;
  }
  // Checked after all the cases, so a registration by any of them would show, including those
  // given the good library with bad arguments.
  EXPECT_FALSE(FilterRegistered());
  for (const char* cut : {"/cut-early.ax", "/cut-late.ax"}) {
    const ToolRun r = RunTool({folder_ + cut}, folder_);
    EXPECT_EQ(r.err, "The module \"" + folder_ + cut +
                         "\" failed to load: not a whole library of this machine (error 193).\n");
  }
  // The code the entry point returned must reach the user in hex.
  const ToolRun r = RunTool({failing}, folder_);
  EXPECT_NE(r.err.find("0x80070005"), std::string::npos) << r.err;
}

TEST_F(Regsvr32, AnUnreadableLibraryIsReportedWithTheSystemsReason) {
  // The tool runs as a user that file modes apply to, its output in a folder
  // that user may write.
  namespace fs = std::filesystem;
  const fs::path open = fs::path(folder_) / "unprivileged";
  fs::create_directories(open);
  // Others may pass through the folder but not list it, which is enough to reach the open folder
  // inside it.
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(open, fs::perms::all);
  const std::string locked = (open / "locked.ax").string();
  fs::copy_file(brtf_, locked, fs::copy_options::overwrite_existing);
  // The mode is removed only after the copy. Root would read the file all the same, hence the run
  // without root's rights.
  fs::permissions(locked, fs::perms::none);
  // Status and message are joined into one string so that a single comparison covers both.
  const auto err = quenfor::test::RunWhereFileModesApply([&] {
    const ToolRun r = RunTool({locked}, open.string());
    return std::to_string(r.status) + " " + r.err;
  });
  ASSERT_TRUE(err.has_value()) << "the tool could not run without root's rights";
  EXPECT_EQ(*err, "3 The module \"" + locked + "\" failed to load: Permission denied (error 5).\n");
  EXPECT_FALSE(FilterRegistered());
}

}  // namespace
