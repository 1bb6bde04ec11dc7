// The twain-acquire program against the data source QuenforTwainDS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the program with the arguments; its output goes to *output.
int RunTool(const std::vector<std::string>& args, const fs::path& dir, std::string* output) {
  const fs::path log = dir / "output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> all = {QUENFOR_TWAIN_ACQUIRE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, QUENFOR_TWAIN_ACQUIRE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(log);
  std::stringstream s;
  s << in.rdbuf();
  *output = s.str();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TwainAcquire : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("twain-acquire-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(TwainAcquire, OpensNegotiatesEnablesAndClosesTheSource) {
  const fs::path bmp = dir / "image.bmp";
  std::string out;
  // The source beside the program is the default.
  const int code = RunTool({"--out", bmp.string(), "--timeout", "0.3", "--units", "centimeters",
                            "--resolution", "118.11", "--pixeltype", "gray"},
                           dir, &out);
  for (const char* line :
       {"Manufacturer: Quenfor\n", "Product family: TWAIN Driver\n",
        "Product name: Quenfor Camera\n", "Protocol: 1.8\n", "Units: centimeters\n",
        "Resolution: 118.1 x 118.1\n", "Pixel type: gray\n", "Transfer: native\n",
        "Enabled without user interface", "Closed the data source\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // The data source delivers no image yet, and the program says so.
  EXPECT_EQ(code, 3) << out;
  EXPECT_NE(out.find("image came"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(bmp));
}

TEST_F(TwainAcquire, DefaultNegotiationInInches) {
  std::string out;
  const int code =
      RunTool({"--source", QUENFOR_TWAIN_DS, "--out", (dir / "x.bmp").string(), "--timeout", "0"},
              dir, &out);
  EXPECT_EQ(code, 3) << out;
  EXPECT_NE(out.find("Units: inches\nResolution: 300 x 300\nPixel type: rgb\n"), std::string::npos)
      << out;
}

TEST_F(TwainAcquire, ReportsWhatItCannotUse) {
  std::string out;
  EXPECT_EQ(RunTool({"--units", "furlongs"}, dir, &out), 1);
  EXPECT_NE(out.find("unknown units: furlongs"), std::string::npos) << out;
  EXPECT_EQ(RunTool({"--timeout", "-1"}, dir, &out), 1);

  const fs::path notADs = dir / "empty.ds";
  std::ofstream(notADs) << "not a library";
  EXPECT_EQ(RunTool({"--source", notADs.string()}, dir, &out), 2);
  EXPECT_NE(out.find("Cannot load the data source"), std::string::npos) << out;
  EXPECT_EQ(RunTool({"--source", "relative.ds"}, dir, &out), 2);
}

}  // namespace
