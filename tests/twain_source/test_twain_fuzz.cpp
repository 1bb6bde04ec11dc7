// Random triplets and containers through the source manager: the source never
// crashes, and after every call its state is one it can be in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <random>
#include <vector>

#include "tests/twain_source/TwainTestSupport.h"
#include "tests/support/TwainFuzzing.h"

namespace {

using platform::twain::SourceManager;

using namespace quenfor::twainfuzz;
// Beside the source's messages, the manager's own.
constexpr TW_UINT16 kManagerMsgs[] = {MSG_OPENDSM, MSG_CLOSEDSM};

// One generator drives every choice, so the same seed replays the same sequence of draws. Adding,
// removing or reordering a draw changes what a given seed exercises from that point on.
class Fuzz : public ::testing::Test {
 protected:
  // Files the random transfers write land in a folder of the test's own: the
  // current folder and the private folder.
  void SetUp() override {
    ASSERT_TRUE(module.ok());
    ASSERT_TRUE(UseSource(QUENFOR_SCRIPTED_SOURCE));
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenfor-fuzz-XXXXXX").string();
    // mkdtemp replaces the X characters in the string's own buffer, so dir_ can take the folder's
    // final name only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    oldDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    // The value is copied into a string because the setenv below may invalidate the pointer that
    // getenv returned.
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = v;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // The process leaves the folder before it is deleted, and the environment is put back so that
    // later tests in the same process don't point at a removed path.
    std::filesystem::current_path(oldDir_);
    if (oldRuntime_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::filesystem::path oldDir_;
  std::string oldRuntime_;

  template <class T, std::size_t N>
  T pick(const T (&list)[N]) {
    return list[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
  }
  // Draws one index over both tables laid end to end, so each entry has the same chance whichever
  // table holds it. With n entries in all, indexes n - 2 and n - 1 fall past kMsgs and become
  // MSG_OPENDSM and MSG_CLOSEDSM.
  TW_UINT16 pickMessage() {
    constexpr std::size_t n = std::size(kMsgs) + std::size(kManagerMsgs);
    const std::size_t i = std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    return i < std::size(kMsgs) ? kMsgs[i] : kManagerMsgs[i - std::size(kMsgs)];
  }
  // The range is 0 to 99, so "percent() < 90" holds in 90 of 100 draws.
  int percent() { return std::uniform_int_distribution<int>(0, 99)(rng); }
  std::uint32_t any() { return std::uniform_int_distribution<std::uint32_t>()(rng); }

  // A global block: random bytes, or a header that looks right with random
  // counts and items.
  HGLOBAL randomBlock() {
    // Both ends are included: a block of 0 bytes is a wanted case, and the null checks on p below
    // cover a lock that fails.
    const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 80)(rng);
    HGLOBAL h = GlobalAlloc(GHND, size);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
    for (std::size_t i = 0; p && i < size; ++i) p[i] = std::uint8_t(any());
    // The header is a 2-byte type followed directly by a 4-byte count, hence at least 6 bytes. The
    // count starts at offset 2, where a 32-bit store would be misaligned, so it is copied
    // bytewise.
    if (p && size >= 6 && percent() < 70) {
      const TW_UINT16 type = TW_UINT16(std::uniform_int_distribution<int>(0, 13)(rng));
      std::memcpy(p, &type, 2);
      // Four in five counts are 0 to 11. The others are any 32-bit value, mostly far more items
      // than a block of at most 80 bytes can hold.
      const TW_UINT32 n = percent() < 80 ? any() % 12 : any();
      std::memcpy(p + 2, &n, 4);
    }
    if (p) GlobalUnlock(h);
    return h;
  }

  // Makes one random call as app. The test ignores the returned code, since a refusal is as good
  // an answer as a success; what counts is the state probed afterwards.
  TW_UINT16 step(pTW_IDENTITY dest) {
    // Two draws decide: about 63% control (0.9 x 0.7), 27% image and 10% any value. The weights
    // keep most calls plausible enough to get past the first checks.
    const TW_UINT32 dg = percent() < 90 ? (percent() < 70 ? DG_CONTROL : DG_IMAGE) : any();
    const TW_UINT16 dat = percent() < 95 ? pick(kDats) : TW_UINT16(any());
    const TW_UINT16 msg = percent() < 95 ? pickMessage() : TW_UINT16(any());
    // The buffer is cast to several TWAIN structures below, so it is aligned for them and filled
    // with noise first. Fields not set afterwards stay random.
    alignas(16) std::uint8_t data[2048];
    for (auto& b : data) b = std::uint8_t(any());
    TW_MEMREF pointer = percent() < 5 ? nullptr : data;
    HGLOBAL mine = nullptr;
    TW_WINDOWMSG windowMsg{};
    std::vector<std::uint8_t> buffer(256);
    // Pointer fields hold only what an application could pass: null or real
    // memory.
    if (msg == MSG_PROCESSEVENT || dat == DAT_EVENT) {
      auto* event = reinterpret_cast<TW_EVENT*>(data);
      const ScriptedProbe p = module.probe();
      // Handles come from the live probe, so some events name a window the source knows; the rest
      // carry a made-up value.
      windowMsg.hwnd = percent() < 60 ? p.handles[any() % 3]
                                      : reinterpret_cast<TW_HANDLE>(std::uintptr_t(any()) << 4);
      windowMsg.message = any() % 6;
      windowMsg.wParam = any();
      event->pEvent = percent() < 90 ? &windowMsg : nullptr;
    } else if (dat == DAT_CAPABILITY) {
      auto* cap = reinterpret_cast<TW_CAPABILITY*>(data);
      cap->Cap = percent() < 90 ? pick(kCaps) : TW_UINT16(any());
      // Four in five draws give 3, 4, 5 or 6; the rest may be any 16-bit value.
      cap->ConType = percent() < 80 ? TW_UINT16(3 + any() % 4) : TW_UINT16(any());
      // Kept in mine as well as in the structure, because the call may overwrite hContainer and
      // the block must still be freed exactly once.
      mine = percent() < 90 ? randomBlock() : nullptr;
      cap->hContainer = mine;
    } else if (dat == DAT_IMAGEMEMXFER) {
      auto* x = reinterpret_cast<TW_IMAGEMEMXFER*>(data);
      x->Memory.TheMem = buffer.data();
      x->Memory.Length = TW_UINT32(buffer.size());
    } else if (dat == DAT_IMAGENATIVEXFER) {
      // The handle starts as null, so a non-null value after the call was written during it and is
      // not leftover noise.
      std::memset(data, 0, sizeof(TW_HANDLE));
    } else if (dat == DAT_SETUPFILEXFER) {
      // Random names stay inside the test's folders.
      for (std::size_t i = 0; i < sizeof(TW_STR255); ++i)
        if (data[i] == '/') data[i] = '_';
    } else if (dat == DAT_USERINTERFACE) {
      reinterpret_cast<TW_USERINTERFACE*>(data)->hParent = nullptr;
    }
    const TW_UINT16 rc = DSM_Entry(&app, dest, dg, dat, msg, pointer);
    // A random open that the manager took: remember the source it opened.
    if (!dest && dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_OPENDS && rc == TWRC_SUCCESS)
      std::memcpy(&source, data, sizeof source);
    FreeWhatTheSourceHandedBack(dat, msg, pointer, data, mine);
    if (mine) GlobalFree(mine);
    return rc;
  }

  ScriptedModule module;
  // A fixed seed; QUENFOR_FUZZ_SEED runs another one.
  std::mt19937 rng{std::getenv("QUENFOR_FUZZ_SEED")
                       ? std::uint32_t(std::strtoul(std::getenv("QUENFOR_FUZZ_SEED"), nullptr, 10))
                       : 20261217u};
  TW_IDENTITY app{};
  // Stays zeroed until the first successful open and keeps the old identity after a close, so
  // random steps also address a source that isn't open.
  TW_IDENTITY source{};
};

TEST_F(Fuzz, RandomTripletsLeaveAConsistentSource) {
  std::strcpy(app.ProductName, "Fuzz");
  ASSERT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_SUCCESS);
  TW_IDENTITY stranger{};
  std::strcpy(stranger.ProductName, "Stranger");
  ASSERT_EQ(DSM_Entry(&stranger, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr),
            TWRC_SUCCESS);

  int opened = 0;
  for (int i = 0; i < 20000; ++i) {
    SCOPED_TRACE(i);
    // This probe only chooses the action. The state is probed again after the call, because the
    // checks must see what the call left behind.
    ScriptedProbe p = module.probe();
    // The branches fall through: in state 300 a failed 30% draw still leads to the stranger's call
    // or a random step, so a closed source gets random calls too.
    if (p.state == 300 && percent() < 30) {
      TW_IDENTITY wanted{};
      if (DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &wanted) == TWRC_SUCCESS) {
        source = wanted;
        ++opened;
      }
    } else if (p.state >= 400 && percent() < 2) {
      // A close by the owner must succeed from each open state, 400, 500 or 600, whatever the
      // random steps did before.
      EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source),
                TWRC_SUCCESS);
    } else if (percent() < 3) {
      // Another application tries the same source.
      TW_STATUS status{};
      // The answer is ignored. The owner check below shows that the stranger's call did not take
      // the source over.
      DSM_Entry(&stranger, &source, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    } else {
      step(percent() < 90 ? &source : nullptr);
    }
    p = module.probe();
    ASSERT_TRUE(p.loaded);
    ASSERT_TRUE(p.state == 300 || p.state == 400 || p.state == 500 || p.state == 600) << p.state;
    // From state 400 up the source counts as open, and every resource below must agree with that
    // one flag.
    const bool open = p.state >= 400;
    ASSERT_EQ(p.window, open);
    ASSERT_EQ(p.owner != 0, open);
    if (open) {
      // The test never fills in app.Id; since the owner is also checked to be non-zero, the id
      // must have been written through &app by an earlier call.
      ASSERT_EQ(p.owner, app.Id);
    }
    ASSERT_EQ(p.dialogHandles, open ? 3 : 0);
    // The counters run over the whole test, so a window leaked in one session would still show in
    // the difference many sessions later.
    ASSERT_EQ(p.windowsCreated - p.windowsDestroyed, open ? 1 : 0);
    ASSERT_LE(p.queuedEvents, 10);
    ASSERT_EQ(SourceManager::instance().openSources(), open ? 1u : 0u);
    // Notifications pile up only to the manager's bound.
    platform::twain::Notification n;
    while (SourceManager::instance().takeNotification(app.Id, &n)) {
    }
  }
  // Counts only the opens made by the loop itself, not those a random step happened to make.
  // Without this floor the run could pass while the source stayed closed and nothing deep was
  // tried.
  EXPECT_GT(opened, 20) << "the run should open the source several times";

  // The loop can end with the source open or closed, so it is closed here before the two
  // applications leave the manager.
  if (module.probe().state >= 400) {
    EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source),
              TWRC_SUCCESS);
  }
  EXPECT_EQ(DSM_Entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_SUCCESS);
  EXPECT_EQ(DSM_Entry(&stranger, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr),
            TWRC_SUCCESS);
  const ScriptedProbe p = module.probe();
  EXPECT_EQ(p.state, 300);
  EXPECT_FALSE(p.window);
  EXPECT_EQ(p.dialogHandles, 0);
}

}  // namespace
