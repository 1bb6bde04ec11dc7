/*
 * Drives the source manager, a process-wide singleton, through Application sessions and a fake
 * data source library that keeps a record of the calls it gets. Each test begins with that one
 * source listed; tests about other files forget it and add copies from a temporary folder. A
 * session runs in a fixed order: openManager, openSource, requests to the manager or the source,
 * closeSource, closeManager. The tests check the return code first and then the condition code it
 * left, since reading the condition clears it. Settings of the singleton, such as the probe
 * program and its time limit, outlast a test, so a test that changes them sets them again at its
 * end.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/twain/SourceManager.h"
#include "platform/twain/TwainApp.h"
#include "tests/support/CutLibrary.h"
#include "tests/support/Unprivileged.h"

// Must agree field by field with the record inside the fake source: the pointer comes through
// dlsym and a cast, so no compiler compares the two layouts.
struct FakeReport {
  int calls;
  int depth;
  // Stays at 1 as long as no call into the source is made while another is still running.
  int maxDepth;
  TW_UINT32 appId;
  TW_UINT32 ownId;
  // What the source itself was told when it called the manager back, first to notify and then to
  // re-enter; the application never sees these two results directly.
  TW_UINT16 notifyResult;
  TW_UINT16 reenterResult;
  TW_UINT16 condition;
  // Written by a test, unlike the fields it reads: the condition code with which the source is to
  // fail its next open.
  int failNextOpen;
};

namespace {

using platform::twain::Application;
using platform::twain::SourceManager;

// RTLD_NOLOAD gives a handle just when the library is already in this process, but that handle
// still counts as a reference. Without the dlclose the check itself would keep the library loaded,
// and later checks that it was unloaded would fail.
bool loaded(const char* path) {
  void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

class SourceManagerTest : public ::testing::Test {
 protected:
  // The singleton keeps its list from one test to the next, so it is emptied before the fake
  // source is added. If the add fails, the fatal assertion keeps the test body from running.
  void SetUp() override {
    auto& m = SourceManager::instance();
    m.forgetSources();
    std::string error;
    ASSERT_TRUE(m.addSource(QUENFOR_FAKE_SOURCE, &error)) << error;
  }
  // The fake source's record; valid while the manager keeps it loaded.
  static FakeReport* report() {
    // Gives back its own reference before returning, so the record lives on the manager's
    // reference alone. Null when the library is not loaded or does not export the function.
    void* h = dlopen(QUENFOR_FAKE_SOURCE, RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    auto get = reinterpret_cast<FakeReport* (*)()>(dlsym(h, "FakeSourceReport"));
    FakeReport* r = get ? get() : nullptr;
    dlclose(h);
    return r;
  }
};

// Three refusals: a relative path, a path with no file, and a file whose error names DS_Entry.
TEST_F(SourceManagerTest, AddSourceTakesOnlyAbsolutePathsOfDataSources) {
  auto& m = SourceManager::instance();
  EXPECT_FALSE(m.addSource("FakeSource.ds"));
  EXPECT_FALSE(m.addSource("/nonexistent/Fake.ds"));
  std::string error;
  EXPECT_FALSE(m.addSource(QUENFOR_GLOBAL_COPY, &error));
  EXPECT_NE(error.find("DS_Entry"), std::string::npos) << error;
  // The one entry is the source added by SetUp, so none of the refused paths left anything in the
  // list.
  ASSERT_EQ(m.knownSources().size(), 1u);
  EXPECT_STREQ(m.knownSources()[0].ProductName, "Fake Source");
  EXPECT_FALSE(loaded(QUENFOR_FAKE_SOURCE)) << "reading the identity leaves the file unloaded";
}

// Two sessions are open at once to show that Ids and conditions belong to a session and not to the
// manager as a whole.
TEST_F(SourceManagerTest, ManagerSessionsGetTheirOwnIds) {
  Application a("A"), b("B");
  EXPECT_EQ(a.toManager(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, nullptr), TWRC_FAILURE)
      << "nothing before MSG_OPENDSM";
  ASSERT_EQ(a.openManager(), TWRC_SUCCESS);
  ASSERT_EQ(b.openManager(), TWRC_SUCCESS);
  EXPECT_NE(a.identity().Id, 0u);
  EXPECT_NE(a.identity().Id, b.identity().Id);
  // A second MSG_OPENDSM in an open session is a sequence error; it does not end the session, as
  // the successful close further down shows.
  EXPECT_EQ(a.toManager(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_FAILURE);
  EXPECT_EQ(a.managerCondition(), TWCC_SEQERROR);
  EXPECT_EQ(a.managerCondition(), TWCC_SUCCESS) << "reading the status clears it";
  EXPECT_EQ(a.closeManager(), TWRC_SUCCESS);
  // The first close ended the session, so there is nothing left to close.
  EXPECT_EQ(a.closeManager(), TWRC_FAILURE);
}

TEST_F(SourceManagerTest, ListsTheKnownSources) {
  Application a;
  ASSERT_EQ(a.openManager(), TWRC_SUCCESS);
  TW_IDENTITY id{};
  ASSERT_EQ(a.toManager(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "Fake Source");
  EXPECT_STREQ(id.Manufacturer, "Tests");
  // With one source listed, GETFIRST has already given the last entry. GETDEFAULT still succeeds
  // afterwards, although no source was ever chosen.
  EXPECT_EQ(a.toManager(DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id), TWRC_ENDOFLIST);
  EXPECT_EQ(a.toManager(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id), TWRC_SUCCESS);
}

TEST_F(SourceManagerTest, AFolderScanTakesOnlyDataSourceFiles) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer;
  // the string holds the real folder name afterwards.
  std::string pattern = (fs::temp_directory_path() / "quenfor-scan-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "Vendor" / "deeper" / "deepest");
  // Disabled, renamed, and not sources at all: none is taken.
  for (const char* name :
       {"Vendor/Fake.dstmp", "Vendor/Fake.ds.bak", "Vendor/deeper/deepest/Fake.ds"})
    fs::copy_file(QUENFOR_FAKE_SOURCE, root / name);
  // The name ends in ".ds" but it is a folder, so matching the name alone would wrongly count it.
  fs::create_directory(root / "Folder.ds");
  auto& m = SourceManager::instance();
  m.forgetSources();
  EXPECT_EQ(m.addSourcesIn(root.string()), 0u);
  EXPECT_TRUE(m.knownSources().empty());
  // Enabled: the ".ds" name, one and two levels down.
  fs::rename(root / "Vendor/Fake.dstmp", root / "Vendor/Fake.ds");
  // Now Vendor/Fake.ds lies one level down and Vendor/deeper/Other.ds two, which makes 2. The copy
  // in "deepest" has a proper name too but lies three levels down and stays out of the count.
  fs::copy_file(QUENFOR_FAKE_SOURCE, root / "Vendor/deeper/Other.ds");
  EXPECT_EQ(m.addSourcesIn(root.string()), 2u);
  EXPECT_EQ(m.knownSources().size(), 2u);
  // A folder that does not exist counts as one without sources.
  EXPECT_EQ(m.addSourcesIn((root / "missing").string()), 0u);
  fs::remove_all(root);
}

// The whole file sorts between the two cut ones, so the scan has to go on after a broken source
// and also cope with one at the end.
TEST_F(SourceManagerTest, ATruncatedSourceIsSkippedWithItsMessageAndTheOthersListed) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "quenfor-broken-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const std::string whole = quenfor::test::ReadWholeFile(QUENFOR_FAKE_SOURCE);
  const auto cuts = quenfor::test::CutsInsideSegments(whole);
  ASSERT_GT(cuts.early, 0u);
  // Cut inside their segments, around a whole one.
  quenfor::test::WriteCut(whole, cuts.early, root / "A-cut.ds");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the scan reads it.
  std::ofstream(root / "B-whole.ds", std::ios::binary) << whole;
  quenfor::test::WriteCut(whole, cuts.late, root / "C-cut.ds");
  auto& m = SourceManager::instance();
  m.forgetSources();
  std::vector<std::string> skipped;
  EXPECT_EQ(m.addSourcesIn(root.string(), &skipped), 1u);
  ASSERT_EQ(skipped.size(), 2u);
  for (const char* name : {"A-cut.ds", "C-cut.ds"}) {
    // Messages come in the order of the file names: A-cut.ds is at index 0 and C-cut.ds at index
    // 1, with nothing for B-whole.ds.
    const std::string& why = skipped[name[0] == 'A' ? 0 : 1];
    EXPECT_NE(why.find((root / name).string()), std::string::npos) << why;
    EXPECT_NE(why.find("not a whole library"), std::string::npos) << why;
  }
  Application a;
  ASSERT_EQ(a.openManager(), TWRC_SUCCESS);
  TW_IDENTITY id{};
  ASSERT_EQ(a.toManager(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "Fake Source");
  EXPECT_EQ(a.toManager(DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id), TWRC_ENDOFLIST);
  ASSERT_EQ(a.openSource("Fake Source"), TWRC_SUCCESS);
  EXPECT_EQ(a.closeSource(), TWRC_SUCCESS);
  EXPECT_EQ(a.closeManager(), TWRC_SUCCESS);
  fs::remove_all(root);
}

// File modes do not hold root back, so the check runs through a helper that gives no value when it
// cannot get rid of root's rights.
TEST_F(SourceManagerTest, AnUnreadableSourceIsSkippedWithTheSystemsReason) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "quenfor-locked-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  // mkdtemp makes the folder accessible to its owner alone. Others get the right to pass through
  // it, so that the refusal comes from the file's mode and not from the folder's, whichever user
  // runs the check.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string locked = (root / "Locked.ds").string();
  fs::copy_file(QUENFOR_FAKE_SOURCE, locked);
  fs::permissions(locked, fs::perms::none);
  const auto error = quenfor::test::RunWhereFileModesApply([&] {
    // An unexpected success is turned into the text "added", so it shows up in the comparison
    // below instead of passing as an empty reason.
    std::string why;
    if (SourceManager::instance().addSource(locked, &why)) return std::string("added");
    return why;
  });
  // Comes before the assertion, which would return from the test and leave the folder behind.
  fs::remove_all(root);
  ASSERT_TRUE(error.has_value()) << "the check could not run without root's rights";
  EXPECT_EQ(*error, "cannot load " + locked + ": Permission denied (error 5)");
}

// Follows one source through its whole life: an unknown name loads nothing, opening loads the
// library and hands out Ids, and closing unloads it again.
TEST_F(SourceManagerTest, OpensByNameGivesIdsAndUnloadsAtClose) {
  Application a;
  ASSERT_EQ(a.openManager(), TWRC_SUCCESS);
  EXPECT_EQ(a.openSource("No Such Source"), TWRC_FAILURE);
  EXPECT_EQ(a.managerCondition(), TWCC_NODS);
  EXPECT_FALSE(loaded(QUENFOR_FAKE_SOURCE));

  ASSERT_EQ(a.openSource("Fake Source"), TWRC_SUCCESS);
  EXPECT_TRUE(loaded(QUENFOR_FAKE_SOURCE));
  FakeReport* r = report();
  ASSERT_NE(r, nullptr);
  EXPECT_NE(a.source().Id, 0u);
  EXPECT_NE(a.source().Id, a.identity().Id);
  // ownId is what the source saw during its open, a.source().Id what the application holds
  // afterwards; they have to be the same number.
  EXPECT_EQ(r->ownId, a.source().Id) << "the source was given its Id before MSG_OPENDS";
  EXPECT_EQ(r->appId, a.identity().Id);
  EXPECT_STREQ(a.source().ProductName, "Fake Source");

  // Read beforehand because the count already includes the calls made while opening; the status
  // request must add exactly one.
  const int before = r->calls;
  EXPECT_EQ(a.sourceCondition(), TWCC_SUCCESS);
  EXPECT_EQ(r->calls, before + 1) << "DAT_STATUS with a destination goes to the source";
  EXPECT_EQ(a.closeManager(), TWRC_FAILURE) << "a source is still open";

  // After this r points into a library that is no longer loaded and must not be read.
  ASSERT_EQ(a.closeSource(), TWRC_SUCCESS);
  EXPECT_FALSE(loaded(QUENFOR_FAKE_SOURCE));
  EXPECT_EQ(SourceManager::instance().openSources(), 0u);
}

TEST_F(SourceManagerTest, RoutesOnlyForTheApplicationThatOpened) {
  Application a("A"), b("B");
  ASSERT_EQ(a.openManager(), TWRC_SUCCESS);
  ASSERT_EQ(b.openManager(), TWRC_SUCCESS);
  ASSERT_EQ(a.openSource(), TWRC_SUCCESS);
  TW_STATUS status{};
  // Calls DSM_Entry directly to pair B's identity with A's source, a pair the Application objects
  // do not form by themselves.
  EXPECT_EQ(DSM_Entry(&b.identity(), &a.source(), DG_CONTROL, DAT_STATUS, MSG_GET, &status),
            TWRC_FAILURE);
  EXPECT_EQ(b.managerCondition(), TWCC_BADDEST);
  // The source is open in A: B's own open is passed on and refused by it.
  EXPECT_EQ(b.openSource(), TWRC_FAILURE);
  EXPECT_EQ(b.managerCondition(), TWCC_SEQERROR);
  EXPECT_FALSE(b.sourceOpen());
  // A's session is unharmed by B's two failed attempts.
  EXPECT_EQ(a.sourceCondition(), TWCC_SUCCESS);
}

TEST_F(SourceManagerTest, QueuesNotificationsAndNeverReentersTheSource) {
  Application a;
  ASSERT_EQ(a.openManager(), TWRC_SUCCESS);
  ASSERT_EQ(a.openSource(), TWRC_SUCCESS);
  FakeReport* r = report();
  ASSERT_NE(r, nullptr);
  // This request makes the fake source call the manager back twice while it is still inside the
  // call: once to post a notification, once to reach itself again. The first is accepted, the
  // second refused, so maxDepth stays at 1.
  ASSERT_EQ(a.toSource(DG_CONTROL, DAT_XFERGROUP, MSG_SET, nullptr), TWRC_SUCCESS);
  EXPECT_EQ(r->notifyResult, TWRC_SUCCESS);
  EXPECT_EQ(r->reenterResult, TWRC_FAILURE);
  EXPECT_EQ(r->maxDepth, 1);
  TW_UINT16 msg = MSG_NULL;
  ASSERT_TRUE(a.takeNotification(&msg));
  EXPECT_EQ(msg, MSG_XFERREADY);
  // Taking a notification removes it, so the single one posted above is gone.
  EXPECT_FALSE(a.takeNotification(&msg));

  // The queue is bounded.
  for (std::size_t i = 0; i < SourceManager::kMaxQueued + 5; ++i)
    a.toSource(DG_CONTROL, DAT_XFERGROUP, MSG_SET, nullptr);
  // The loop posts kMaxQueued + 5 notifications into an empty queue: the first kMaxQueued stay and
  // the last 5 are refused, which is why notifyResult ends as a failure.
  EXPECT_EQ(SourceManager::instance().queuedNotifications(a.identity().Id),
            SourceManager::kMaxQueued);
  EXPECT_EQ(r->notifyResult, TWRC_FAILURE);

  // Closing the source drops what it left in the queue.
  ASSERT_EQ(a.closeSource(), TWRC_SUCCESS);
  EXPECT_EQ(SourceManager::instance().queuedNotifications(a.identity().Id), 0u);
}

TEST_F(SourceManagerTest, FailedOpenReportsTheSourcesConditionAndLeavesNothingOpen) {
  // The test's own handle keeps one copy of the library in the process, so the manager's load
  // finds the same record. Without it failNextOpen would be lost when the library is loaded
  // afresh.
  void* hold = dlopen(QUENFOR_FAKE_SOURCE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(hold, nullptr);
  auto* r = reinterpret_cast<FakeReport* (*)()>(dlsym(hold, "FakeSourceReport"))();
  r->failNextOpen = TWCC_LOWMEMORY;
  {
    // Lives in an inner block so that the session is destroyed before the test gives up its handle
    // on the library.
    Application a;
    ASSERT_EQ(a.openManager(), TWRC_SUCCESS);
    EXPECT_EQ(a.openSource(), TWRC_FAILURE);
    EXPECT_EQ(a.managerCondition(), TWCC_LOWMEMORY);
    EXPECT_EQ(a.source().Id, 0u) << "the application's record is untouched";
    // The failed open leaves no entry behind; otherwise the closeManager below would be refused,
    // as it is while a source is open.
    EXPECT_EQ(SourceManager::instance().openSources(), 0u);
    EXPECT_EQ(a.closeManager(), TWRC_SUCCESS);
  }
  dlclose(hold);
}

TEST_F(SourceManagerTest, AnExceptionOfASourceStopsAtTheManager) {
  Application a;
  ASSERT_EQ(a.openManager(), TWRC_SUCCESS);
  ASSERT_EQ(a.openSource(), TWRC_SUCCESS);
  TW_UINT32 group = 0;
  // This request makes the fake source throw. The manager turns the exception into a failure with
  // TWCC_BUMMER instead of letting it pass through to the application.
  EXPECT_EQ(a.toSource(DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), TWRC_FAILURE);
  EXPECT_EQ(a.managerCondition(), TWCC_BUMMER);
  EXPECT_EQ(a.sourceCondition(), TWCC_SUCCESS) << "the manager stays usable";
}

// A folder of the test's own, removed at the end.
struct Folder {
  // If mkdtemp fails, path stays empty, which a test can check for and the destructor takes as
  // nothing to remove.
  Folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quenfor-probe-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  // Also runs when a fatal assertion returns early from the test.
  ~Folder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  // Gives a string, not a path, and binds tighter than +, so folder / "A.ds" + ": text" joins the
  // full file name and the text.
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  std::filesystem::path path;
};

// A copy of the fake source whose DS_Entry traps (SIGILL) when it is called.
std::string TrappedFakeSource() {
  // An empty string means that the export was not found.
  return quenfor::test::TrapAtExport(quenfor::test::ReadWholeFile(QUENFOR_FAKE_SOURCE), "DS_Entry");
}

// Rewrites an existing file in place and has it closed on return. A test that needs a different
// file under the same name has to write elsewhere and rename.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sources damaged inside, their headers whole, beside a good one: each is
// tried in a process of its own and skipped with what became of it; the good
// one is listed and opens, and this process lives on.
TEST_F(SourceManagerTest, DamagedSourcesAreSkippedWithTheirReasonAndTheGoodOneListed) {
  Folder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string whole = quenfor::test::ReadWholeFile(QUENFOR_FAKE_SOURCE);
  const std::string trapped = TrappedFakeSource();
  ASSERT_FALSE(trapped.empty()) << "no DS_Entry found in the fake source's symbols";
  // Four of the five rows share the bytes of the good file, so the fake source must tell by its
  // file name how to misbehave; Trapped.ds is the one with altered bytes. The rows are in
  // alphabetical order because the messages are compared by index.
  const struct {
    const char* file;
    const std::string& bytes;
    const char* reason;
  } cases[] = {
      {"Crash.ds", whole, ": crashed with SIGSEGV while loading"},
      {"Exit.ds", whole, ": ended with exit code 3 while loading"},
      {"Garbage.ds", whole, ": its load gave no answer the source manager understands"},
      {"Trapped.ds", trapped, ": crashed with SIGILL while loading"},
      {"Unload.ds", whole, ": crashed with SIGSEGV while unloading"},
  };
  for (const auto& c : cases) Write(folder / c.file, c.bytes);
  Write(folder / "Whole.ds", whole);
  auto& m = SourceManager::instance();
  m.forgetSources();
  std::vector<std::string> skipped;
  EXPECT_EQ(m.addSourcesIn(folder.path.string(), &skipped), 1u);
  ASSERT_EQ(skipped.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(skipped[i], folder / cases[i].file + cases[i].reason);
  // A symbol name damaged into bytes that are no text: the loader's refusal,
  // with those bytes made readable.
  std::string renamed = whole;
  // The length 7 is given because the text contains zero bytes, which would otherwise end it at
  // once. They also make sure the whole symbol name is matched and not a part of a longer one.
  const std::size_t name = renamed.find(std::string("\0dlsym\0", 7));
  ASSERT_NE(name, std::string::npos);
  // The match begins at the zero byte, so offset 3 is the "s" of "dlsym". The byte put there is
  // not valid text, and the message shows it as "dl?ym".
  renamed[name + 3] = '\xDD';
  Write(folder / "Renamed.ds", renamed);
  std::string why;
  EXPECT_FALSE(m.addSource(folder / "Renamed.ds", &why));
  const std::string loader = "cannot load " + folder / "Renamed.ds" + ": " + folder / "Renamed.ds" +
                             ": undefined symbol: dl?ym";
  // Compares just the beginning, which leaves room for what the loader may add between the symbol
  // name and the closing error number.
  EXPECT_EQ(why.substr(0, loader.size()), loader);
  EXPECT_TRUE(why.ends_with(" (error 193)")) << why;
  // Named directly, each is refused with the same reason.
  std::string error;
  EXPECT_FALSE(m.addSource(folder / "Trapped.ds", &error));
  EXPECT_EQ(error, folder / "Trapped.ds: crashed with SIGILL while loading");
  Application a;
  ASSERT_EQ(a.openManager(), TWRC_SUCCESS);
  TW_IDENTITY id{};
  ASSERT_EQ(a.toManager(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "Fake Source");
  EXPECT_EQ(a.toManager(DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id), TWRC_ENDOFLIST);
  ASSERT_EQ(a.openSource("Fake Source"), TWRC_SUCCESS);
  // Shows that the good file is the one behind the name "Fake Source", and that opening it brings
  // it into this process.
  EXPECT_TRUE(loaded((folder / "Whole.ds").c_str()));
  EXPECT_EQ(a.closeSource(), TWRC_SUCCESS);
  EXPECT_EQ(a.closeManager(), TWRC_SUCCESS);
}

// A listed source whose file is replaced by a damaged one before it is opened
// is tried again first: the open fails with TWCC_NODS, the application learns
// why, and nothing is loaded here.
TEST_F(SourceManagerTest, ASourceDamagedAfterTheListingIsNotOpened) {
  Folder folder;
  const std::string path = folder / "Fake.ds";
  Write(path, quenfor::test::ReadWholeFile(QUENFOR_FAKE_SOURCE));
  auto& m = SourceManager::instance();
  m.forgetSources();
  std::string error;
  ASSERT_TRUE(m.addSource(path, &error)) << error;
  // Replaced under the same name: another file.
  Write(path + ".new", TrappedFakeSource());
  // The rename puts a new file in the place of the old one in a single step, so the path never
  // holds a half-written library.
  std::filesystem::rename(path + ".new", path);
  Application a;
  ASSERT_EQ(a.openManager(), TWRC_SUCCESS);
  EXPECT_EQ(a.openSource("Fake Source"), TWRC_FAILURE);
  // The reason is kept per application and looked up by its Id.
  EXPECT_EQ(m.failureReason(a.identity().Id), path + ": crashed with SIGILL while loading");
  EXPECT_EQ(a.managerCondition(), TWCC_NODS);
  EXPECT_FALSE(a.sourceOpen());
  EXPECT_FALSE(loaded(path.c_str()));
  EXPECT_EQ(m.openSources(), 0u);
  EXPECT_EQ(a.closeManager(), TWRC_SUCCESS);
}

// The probe runs once per file while the file stays as it is; a changed file
// is tried again. The probe program is a counting wrapper around the real one.
TEST_F(SourceManagerTest, TheVerdictOnAFileHoldsUntilTheFileChanges) {
  Folder folder;
  const std::string count = folder / "runs";
  const std::string wrapper = folder / "probe";
  // The script adds a line to the count file and then replaces itself with the real probe, passing
  // on its arguments, so the manager gets the real probe's output and exit code.
  std::ofstream(wrapper) << "#!/bin/sh\necho run >> '" << count << "'\nexec '"
                         << QUENFOR_TWAIN_PROBE << "' \"$@\"\n";
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  // One line per run; before the first run the file does not exist and the count is 0.
  auto runs = [&] {
    std::ifstream in(count);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  const std::string path = folder / "Fake.ds";
  Write(path, quenfor::test::ReadWholeFile(QUENFOR_FAKE_SOURCE));
  auto& m = SourceManager::instance();
  m.setProbe(wrapper, std::chrono::seconds(30));
  m.forgetSources();
  // Three adds of an unchanged file share one verdict, so the count stays at 1.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(m.addSource(path));
  EXPECT_EQ(runs(), 1);
  Application a;
  ASSERT_EQ(a.openManager(), TWRC_SUCCESS);
  ASSERT_EQ(a.openSource(), TWRC_SUCCESS);
  EXPECT_EQ(a.closeSource(), TWRC_SUCCESS);
  EXPECT_EQ(runs(), 1) << "the open takes the listing's verdict";
  // Bytes after the end of a library do not keep it from loading, but they change the file, so the
  // old verdict no longer holds and a second run is due.
  Write(path, quenfor::test::ReadWholeFile(QUENFOR_FAKE_SOURCE) + "appended");
  EXPECT_TRUE(m.addSource(path));
  EXPECT_EQ(runs(), 2);
  EXPECT_EQ(a.closeManager(), TWRC_SUCCESS);
  m.setProbe("", std::chrono::seconds(30));
}

// A source that never finishes loading is given up at the time limit, and the
// probe's process is ended.
TEST_F(SourceManagerTest, ASourceThatHangsIsGivenUpAtTheTimeLimit) {
  Folder folder;
  const std::string path = folder / "Hang.ds";
  Write(path, quenfor::test::ReadWholeFile(QUENFOR_FAKE_SOURCE));
  auto& m = SourceManager::instance();
  // Shortened from 30 s so that the test waits about one second; the number comes back in the
  // expected message as "1 s".
  m.setProbe("", std::chrono::seconds(1));
  std::string error;
  EXPECT_FALSE(m.addSource(path, &error));
  EXPECT_EQ(error, path + ": gave no answer within 1 s while loading");
  // Without this, later tests would run with the limit of one second.
  m.setProbe("", std::chrono::seconds(30));
}

// Without the probe program a source is loaded here, as before, and stderr
// says so once.
TEST_F(SourceManagerTest, WithoutTheProbeProgramSourcesLoadHereAndItIsSaidOnce) {
  Folder folder;
  auto& m = SourceManager::instance();
  const std::string missing = folder / "quenfor-twain-probe";
  m.setProbe(missing, std::chrono::seconds(30));
  ::testing::internal::CaptureStderr();
  // Two different files, so that a note written for each load would appear twice and fail the
  // exact comparison below.
  for (const char* name : {"One.ds", "Two.ds"}) {
    Write(folder / name, quenfor::test::ReadWholeFile(QUENFOR_FAKE_SOURCE));
    EXPECT_TRUE(m.addSource(folder / name)) << name;
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  m.setProbe("", std::chrono::seconds(30));
  const std::string note = "TWAIN source manager: " + missing +
                           " cannot be started; data sources are loaded into this program "
                           "untested\n";
  EXPECT_EQ(said, note);
}

}  // namespace
