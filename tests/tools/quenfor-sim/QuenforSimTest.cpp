// quenfor-sim: its commands, what it writes into the state folder and how it
// refuses what it cannot do.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/camsim/PlugControl.h"
#include "tests/support/RunProgram.h"

namespace {

namespace camsim = platform::camsim;
using Serials = std::set<std::uint32_t>;

class QuenforSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/quenfor-sim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    folder_ = dir_ + "/state/sim";  // made by the first change
    ::setenv("QUENFOR_SIM_STATE", folder_.c_str(), 1);
    ::setenv("QUENFOR_SIM", "160c:11,423m:22", 1);
  }
  void TearDown() override {
    ::unsetenv("QUENFOR_SIM");
    std::filesystem::remove_all(dir_);
  }
  // The arguments carry only the command; the state folder and the two cameras, 11 and 22, come
  // from the environment set in SetUp.
  static quenfor::test::ProgramResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), QUENFOR_SIM_TOOL);
    return quenfor::test::RunProgram(args);
  }
  std::string dir_, folder_;
};

TEST_F(QuenforSimTest, CommandsChangeTheUnpluggedFile) {
  struct Step {
    std::vector<std::string> args;
    int status;
    Serials out;  // the file's serial numbers afterwards
  };
  // The steps build on each other, so their order matters. Plug and unplug without a number apply
  // to both cameras. The refused steps all run while exactly 22 is unplugged, so a wrong change in
  // either direction would show.
  const Step steps[] = {
      {{"unplug", "22"}, 0, {22}},
      {{"unplug", "22"}, 0, {22}},
      {{"unplug"}, 0, {11, 22}},
      {{"plug", "11"}, 0, {22}},
      {{"plug", "33"}, 2, {22}},       // no such camera in QUENFOR_SIM
      {{"unplug", "1x"}, 2, {22}},     // not a serial number
      {{"unplug", "0"}, 2, {22}},
      {{"unplug", "11", "33"}, 2, {22}},  // nothing changes when one is unknown
      {{"eject"}, 2, {22}},
      {{}, 2, {22}},
      {{"list", "11"}, 2, {22}},
      {{"plug"}, 0, {}},
  };
  for (const Step& step : steps) {
    const auto result = Run(step.args);
    EXPECT_EQ(result.status, step.status) << ::testing::PrintToString(step.args) << result.err;
    // Messages on the error stream and a non-zero status must always come together.
    EXPECT_EQ(result.err.empty(), step.status == 0) << result.err;
    EXPECT_EQ(camsim::readUnplugged(folder_), step.out) << ::testing::PrintToString(step.args);
  }
}

TEST_F(QuenforSimTest, ListsTheCamerasAndWhetherEachIsIn) {
  ASSERT_EQ(Run({"unplug", "22"}).status, 0);
  const auto result = Run({"list"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "11  model 160c  plugged\n22  model 423m  unplugged\n");
  EXPECT_EQ(Run({"--help"}).status, 0);
}

// Status 1 stands for a state that cannot be saved, apart from the 2 for commands that are
// refused.
TEST_F(QuenforSimTest, AStateFolderThatCannotBeMadeFails) {
  std::filesystem::create_directories(dir_);
  // A plain file as the parent makes creating the folder fail even for root, whom folder
  // permissions would not stop.
  const std::string file = dir_ + "/plain";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ::setenv("QUENFOR_SIM_STATE", (file + "/sim").c_str(), 1);
  const auto result = Run({"unplug"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot create"), std::string::npos) << result.err;
}

}  // namespace
