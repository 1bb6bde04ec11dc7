// The twain-acquire program against the data source QuenforTwainDS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "tests/support/CutLibrary.h"

// Handed to posix_spawn, so that the child sees the variables which the fixture and the tests
// change with setenv.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the program with the arguments; its output goes to *output.
int RunTool(const std::vector<std::string>& args, const fs::path& dir, std::string* output) {
  const fs::path log = dir / "output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order counts: standard output is opened on the log first, then standard error is made a
  // duplicate of it. Both share one file offset and do not overwrite each other. O_TRUNC drops the
  // output of the run before.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> all = {QUENFOR_TWAIN_ACQUIRE};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of `all`, which must not change or go away before the
  // spawn. The null pointer ends the list.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, QUENFOR_TWAIN_ACQUIRE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // When the program cannot be started, *output keeps its former text.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(log);
  std::stringstream s;
  s << in.rdbuf();
  *output = s.str();
  // Death by a signal gives -1, which no exit status can equal, so a crash fails a check for 1, 2
  // or 3.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TwainAcquire : public ::testing::Test {
 protected:
  // The program's settings and private folder are the test's own.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("twain-acquire-" + std::to_string(::getpid()));
    fs::create_directories(dir / "run");
    // The runtime folder is meant for its owner alone, whatever the umask gave it.
    fs::permissions(dir / "run", fs::perms::owner_all);
    // The old values are copied before they are overwritten. An unset variable is stored as "", so
    // TearDown unsets a variable that was set but empty.
    for (const char* name : {"QUENFOR_REGISTRY", "XDG_RUNTIME_DIR"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? v : "");
    }
    setenv("QUENFOR_REGISTRY", (dir / "registry.db").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved)
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(dir);
  }
  std::vector<std::pair<std::string, std::string>> saved;
  fs::path dir;
};

// Negotiates values other than the defaults from end to end. 118.11 dots per centimetre are 300
// per inch (118.11 x 2.54 = 299.9994), and the report shows one decimal, hence 118.1.
TEST_F(TwainAcquire, OpensNegotiatesEnablesAndClosesTheSource) {
  const fs::path bmp = dir / "image.bmp";
  std::string out;
  // The source beside the program is the default.
  const int code = RunTool({"--out", bmp.string(), "--timeout", "0.3", "--units", "centimeters",
                            "--resolution", "118.11", "--pixeltype", "gray"},
                           dir, &out);
  // The lines are looked for one by one, so neither their order nor text between them matters.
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
  // One string for the three lines: here they must follow each other directly and in this order.
  EXPECT_NE(out.find("Units: inches\nResolution: 300 x 300\nPixel type: rgb\n"), std::string::npos)
      << out;
}

// Two kinds of failure are told apart by the exit code: 1 for an argument that makes no sense, 2
// for a data source that cannot be opened.
TEST_F(TwainAcquire, ReportsWhatItCannotUse) {
  std::string out;
  EXPECT_EQ(RunTool({"--units", "furlongs"}, dir, &out), 1);
  EXPECT_NE(out.find("unknown units: furlongs"), std::string::npos) << out;
  EXPECT_EQ(RunTool({"--timeout", "-1"}, dir, &out), 1);

  const fs::path notADs = dir / "empty.ds";
  // The temporary stream closes with the statement, so the text is in the file before the program
  // tries to load it.
  std::ofstream(notADs) << "not a library";
  EXPECT_EQ(RunTool({"--source", notADs.string()}, dir, &out), 2);
  EXPECT_NE(out.find("Cannot load the data source"), std::string::npos) << out;
  EXPECT_EQ(RunTool({"--source", "relative.ds"}, dir, &out), 2);
}

}  // namespace

namespace {

TEST_F(TwainAcquire, TransferAndOutputArguments) {
  std::string out;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--transfer", "fax"}, "unknown transfer: fax"},
      {{"one.bmp", "two.bmp"}, "more than one output file: two.bmp"},
      {{"--buffer", "0"}, "bad buffer size: 0"},
      {{"--buffer", "1.5"}, "bad buffer size: 1.5"},
      {{"--frobnicate"}, "unknown argument: --frobnicate"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunTool(c.args, dir, &out), 1) << c.message;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find("Usage: twain-acquire"), std::string::npos);
  }
}

// The first `bytes` of the built data source: a library cut inside its segments.
// The data source cut inside its loadable segments, early or late.
void WriteTruncatedSource(const fs::path& to, bool early) {
  const std::string whole = quenfor::test::ReadWholeFile(QUENFOR_TWAIN_DS);
  const auto cuts = quenfor::test::CutsInsideSegments(whole);
  // A failed ASSERT leaves only this helper. The calling test is marked as failed but runs on.
  ASSERT_GT(cuts.early, 0u);
  quenfor::test::WriteCut(whole, early ? cuts.early : cuts.late, to);
}

TEST_F(TwainAcquire, ATruncatedSourceIsRefusedWithAMessage) {
  for (bool early : {true, false}) {
    SCOPED_TRACE(early ? "cut early" : "cut late");
    const fs::path broken = dir / "broken.ds";
    WriteTruncatedSource(broken, early);
    std::string out;
    // An exit, not a signal.
    EXPECT_EQ(RunTool({"--source", broken.string(), "--timeout", "0"}, dir, &out), 2) << out;
    // The message must name the file as well as the reason, so the whole path is part of the text.
    EXPECT_NE(out.find("Cannot load the data source: cannot load " + broken.string() +
                       ": not a whole library"),
              std::string::npos)
        << out;
  }
}

TEST_F(TwainAcquire, TruncatedInstalledSourcesAreSkippedForAWholeOne) {
  // The value is copied at once, because setenv may invalidate the pointer from getenv. After that
  // `old` only tells whether the variable was set.
  const char* old = std::getenv("windir");
  const std::string saved = old ? old : "";
  setenv("windir", (dir / "windows").c_str(), 1);
  const fs::path folder = dir / "windows/twain_32";
  fs::create_directories(folder / "Quenfor");
  // In name order the broken ones come first.
  WriteTruncatedSource(folder / "A-broken.ds", true);
  // One broken source lies in the folder itself and one in a subfolder, so the search has to
  // survive a failure on both levels.
  WriteTruncatedSource(folder / "Quenfor/A-broken.ds", false);
  fs::copy_file(QUENFOR_TWAIN_DS, folder / "Quenfor/QuenforTwainDS.ds");
  std::string out;
  // Code 3 rather than 2 shows that a source was opened in the end and merely delivered no image.
  EXPECT_EQ(RunTool({"--timeout", "0", (dir / "x.bmp").string()}, dir, &out), 3) << out;
  EXPECT_NE(out.find("Product name: Quenfor Camera\n"), std::string::npos) << out;
  for (const fs::path& broken : {folder / "A-broken.ds", folder / "Quenfor/A-broken.ds"})
    EXPECT_NE(out.find("Skipped a data source: cannot load " + broken.string()),
              std::string::npos)
        << out;
  // The fixture does not save windir, so it is put back here. The checks of this test body are
  // EXPECTs, which do not return early and skip this.
  if (old)
    setenv("windir", saved.c_str(), 1);
  else
    unsetenv("windir");
}

TEST_F(TwainAcquire, InstalledSourcesAreFoundInTheWindowsFolder) {
  const char* old = std::getenv("windir");
  const std::string saved = old ? old : "";
  setenv("windir", (dir / "windows").c_str(), 1);
  std::string out;
  // The folder exists but holds only a disabled source.
  fs::create_directories(dir / "windows/twain_32/Quenfor");
  // The same library under another extension: found by its content it would be opened, so the exit
  // code 2 below shows that the name decides.
  fs::copy_file(QUENFOR_TWAIN_DS, dir / "windows/twain_32/Quenfor/QuenforTwainDS.dstmp");
  EXPECT_EQ(RunTool({"--timeout", "0"}, dir, &out), 2);
  EXPECT_NE(out.find("No data source is installed in " + (dir / "windows/twain_32").string()),
            std::string::npos)
      << out;
  // Enabled, it is the one opened.
  fs::rename(dir / "windows/twain_32/Quenfor/QuenforTwainDS.dstmp",
             dir / "windows/twain_32/Quenfor/QuenforTwainDS.ds");
  // The renamed file is the only change to the folder between the two runs, so going from code 2
  // to 3 is due to the extension.
  EXPECT_EQ(RunTool({"--timeout", "0", "--show-ui", "--no-gui", "--transfer", "file",
                     (dir / "x.bmp").string()},
                    dir, &out),
            3);
  EXPECT_NE(out.find("Product name: Quenfor Camera\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Transfer: file\n"), std::string::npos) << out;
  if (old)
    setenv("windir", saved.c_str(), 1);
  else
    unsetenv("windir");
}

// A copy of the data source damaged inside, its headers whole: its DS_Entry
// traps (SIGILL) when it is called.
void WriteDamagedSource(const fs::path& to) {
  const std::string damaged =
      quenfor::test::TrapAtExport(quenfor::test::ReadWholeFile(QUENFOR_TWAIN_DS), "DS_Entry");
  // An empty result means that there was no entry point to damage. Writing it out would test an
  // empty file instead of a crashing library.
  ASSERT_FALSE(damaged.empty()) << "no DS_Entry found in the source's symbols";
  std::ofstream(to, std::ios::binary) << damaged;
}

// One damaged source does not take TWAIN away: the listing skips it with what
// became of its first load and opens the good one beside it; named on the
// command line it is refused with the same reason. An exit, never a signal.
TEST_F(TwainAcquire, ADamagedSourceIsSkippedWithItsReasonAndTheGoodOneUsed) {
  const char* old = std::getenv("windir");
  const std::string saved = old ? old : "";
  setenv("windir", (dir / "windows").c_str(), 1);
  const fs::path folder = dir / "windows/twain_32";
  fs::create_directories(folder / "Quenfor");
  // In name order the damaged one comes first.
  WriteDamagedSource(folder / "A-damaged.ds");
  fs::copy_file(QUENFOR_TWAIN_DS, folder / "Quenfor/QuenforTwainDS.ds");
  std::string out;
  EXPECT_EQ(RunTool({"--timeout", "0", (dir / "x.bmp").string()}, dir, &out), 3) << out;
  // Both runs must give the same reason, once in the line about the skipped source and once in the
  // refusal, so the text is built in one place.
  const std::string reason =
      (folder / "A-damaged.ds").string() + ": crashed with SIGILL while loading";
  EXPECT_NE(out.find("Skipped a data source: " + reason + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Product name: Quenfor Camera\n"), std::string::npos) << out;
  // Named directly, the damaged source has no substitute: the good one in the subfolder must not
  // be used, and the code is 2.
  EXPECT_EQ(RunTool({"--source", (folder / "A-damaged.ds").string(), "--timeout", "0"}, dir, &out),
            2)
      << out;
  EXPECT_NE(out.find("Cannot load the data source: " + reason + "\n"), std::string::npos) << out;
  if (old)
    setenv("windir", saved.c_str(), 1);
  else
    unsetenv("windir");
}

// This test plays the viewer: it answers the alive hand-shake and, for the
// request, puts something that is no whole bitmap under the hand-over name.
// twain-acquire, waiting without user interface, ends promptly (long before
// its time-out) with the source's reason and its condition code.
TEST_F(TwainAcquire, AHandOverThatIsNoWholeBitmapEndsTheWaitWithItsReason) {
  // This process now uses the registry itself, after SetUp has pointed it to a new database, so
  // the reset comes before the first access.
  platform::registry::reset();
  // The outcome of the read is not looked at. The polling below simply compares the text with the
  // value it waits for and tries again later.
  auto reg = [](const char* name) {
    std::string v;
    platform::registry::readString(platform::registry::Root::CurrentUser, "Software\\Quenfor", name,
                                   &v);
    return v;
  };
  auto setReg = [](const char* name, const std::string& value) {
    platform::registry::writeString(platform::registry::Root::CurrentUser, "Software\\Quenfor",
                                    name, value);
  };
  // Lies below the XDG_RUNTIME_DIR set by the fixture. The test creates only `run`, not the folder
  // `quenfor` in it, so nothing can be placed here before the spawned program is under way.
  const fs::path handOver = dir / "run/quenfor/twswp.bmp";
  // An 8 x 8 bitmap of 8 bits with a full table: 14 + 40 + 1024 + 64 = 1142 bytes. Apart from the
  // colour count set below, its dimensions fit its length, so that the count is what gets it
  // refused.
  std::vector<std::uint8_t> hugePalette(14 + 40 + 256 * 4 + 8 * 8, 0);
  hugePalette[0] = 'B';
  hugePalette[1] = 'M';
  const std::uint32_t header[] = {40, 8, 8};
  std::memcpy(hugePalette.data() + 14, header, sizeof header);
  // The planes and the depth are 16-bit little-endian fields; the zeroed vector already supplies
  // their high bytes.
  hugePalette[14 + 12] = 1;  // planes
  hugePalette[14 + 14] = 8;  // bits per pixel
  // The pixels start at 14 + 40 + 1024 = 1078, as for a table of 256 entries, while the header
  // claims 1000000000.
  const std::uint32_t entries = 1000000000, offset = 14 + 40 + 256 * 4;
  std::memcpy(hugePalette.data() + 14 + 32, &entries, 4);
  std::memcpy(hugePalette.data() + 10, &offset, 4);
  const struct {
    const char* name;
    std::function<void()> place;
    std::string reason;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(handOver.c_str(), 0600), 0); }, "is a FIFO, not a file"},
      {"folder", [&] { fs::create_directory(handOver); }, "is a folder, not a file"},
      {"huge colour table",
       [&] {
         std::ofstream(handOver, std::ios::binary)
             .write(reinterpret_cast<const char*>(hugePalette.data()),
                    std::streamsize(hugePalette.size()));
       },
       "colour table too large (1000000000 entries for 8 bits per pixel)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The registry keeps the answers of the case before, which the loop below would take for those
    // of the new program. The key is cleared first, since clearing it later would also remove the
    // running mark.
    platform::registry::deleteKeyTree(platform::registry::Root::CurrentUser, "Software\\Quenfor");
    setReg("ApplicatiomsRunning", "1");  // the source neither asks for nor starts a viewer
    fs::remove_all(handOver);
    const fs::path log = dir / "acquire.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The time-out of an hour lies far beyond the two minutes this test waits, so a program that
    // ends in time cannot have ended by its time-out.
    std::vector<std::string> all = {
        QUENFOR_TWAIN_ACQUIRE, "--source", QUENFOR_TWAIN_DS,        "--no-gui",
        "--timeout",           "3600",     (dir / "x.bmp").string()};
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    bool ended = false;
    bool placed = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      // The viewer's part of the hand-shake: a "0" asks whether it is alive, and "1" is the
      // answer. It is repeated because the question can come more than once.
      if (reg("TwainDsReady") == "0") setReg("TwainDsReady", "1");
      // The object must be in place before "5" is written, as that value sends the waiting program
      // to look at it. `placed` keeps a second request from placing it again, where mkfifo would
      // fail on the existing name.
      if (!placed && reg("TwainAcquire") == "1") {
        c.place();
        setReg("TwainAcquire", "5");
        placed = true;
      }
      // With WNOHANG the call returns 0 while the program runs and its pid once it has ended. That
      // also reaps it, so it must not be waited for again.
      ended = waitpid(pid, &status, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A program that hangs is killed and reaped, so that it does not outlive the test. Its log can
    // then still be shown with the failure.
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    std::ifstream in(log);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked first and without leaving the test: if the request never came, the later failures
    // follow from that.
    EXPECT_TRUE(placed) << out;
    ASSERT_TRUE(ended) << "twain-acquire went on waiting\n" << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << out;
    EXPECT_NE(out.find("[ QvxView ] Bitmap image is not valid (" + handOver.string() + ": " +
                       c.reason + ")\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("The source asked to be closed; no image came (condition code 5: the "
                       "source reported why).\n"),
              std::string::npos)
        << out;
    // The program must also put the request back to "0" when the hand-over failed; a leftover "5"
    // would look like an answer to the next request.
    EXPECT_EQ(reg("TwainAcquire"), "0");
  }
}

}  // namespace
