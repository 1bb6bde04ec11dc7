/*
 * Exercises the global-memory calls on ordinary blocks first: lock counting, zero filling, refusal
 * of bad handles and sizes, and the way back from data to handle. The last error is shared state
 * that outlives a call, so tests set it to a known value before the call whose error they check.
 * The SeparateCopy fixture then loads a module with its own copy of the same functions and passes
 * handles both ways, which works only if what describes a block can be found from the handle by
 * either copy.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/win/Errors.h"
#include "platform/win/GlobalMemory.h"

namespace {

TEST(GlobalMemory, MoveableZeroFilledBlockWithLockCount) {
  HGLOBAL h = GlobalAlloc(GHND, 100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 100u);
  EXPECT_EQ(platform::win::globalLockCount(h), 0);

  auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h) << "a moveable handle is not its data pointer";
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;
  std::memset(p, 0xAB, 100);
  // A second lock returns the same address and only raises the count.
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_EQ(platform::win::globalLockCount(h), 2);

  // The count goes from 2 to 1, and a non-zero result means still locked.
  EXPECT_NE(GlobalUnlock(h), FALSE_);
  // The unlock that reaches zero also returns FALSE_, so only the last error tells it from a
  // failure. The odd starting value proves that success is actually written; one unlock more
  // reports ERROR_NOT_LOCKED.
  SetLastError(12345);
  EXPECT_EQ(GlobalUnlock(h), FALSE_);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(GlobalUnlock(h), FALSE_);
  EXPECT_EQ(GetLastError(), DWORD(platform::win::ERROR_NOT_LOCKED));

  // The data stays where it was written.
  auto* again = static_cast<std::uint8_t*>(GlobalLock(h));
  EXPECT_EQ(again[99], 0xAB);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, LockedBlockCanBeFreedAndEmptyBlockLocksToNull) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(GlobalLock(h), nullptr);
  // A null result means the block was freed, even with a lock outstanding.
  EXPECT_EQ(GlobalFree(h), nullptr);

  // A block of no bytes has a valid handle but no data to point at, so locking gives null although
  // nothing is wrong with the handle.
  HGLOBAL empty = GlobalAlloc(GHND, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalSize(empty), 0u);
  EXPECT_EQ(GlobalLock(empty), nullptr);
  EXPECT_EQ(GlobalFree(empty), nullptr);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(GlobalMemory, RefusesWhatIsNotAHandle) {
  HGLOBAL h = GlobalAlloc(GHND, 64);
  void* data = GlobalLock(h);
  alignas(16) std::uint8_t stack[64];
  std::memset(stack, 0x47, sizeof stack);
  // Four kinds of wrong value: null, the data pointer in place of its handle, aligned readable
  // memory that is no block, and an address one byte into a real handle.
  for (void* bad : {static_cast<void*>(nullptr), data, static_cast<void*>(stack),
                    static_cast<void*>(static_cast<std::uint8_t*>(h) + 1)}) {
    SetLastError(0);
    EXPECT_EQ(GlobalSize(bad), 0u);
    EXPECT_EQ(GlobalLock(bad), nullptr);
    EXPECT_EQ(GlobalUnlock(bad), FALSE_);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // A refused free returns the handle it was given. For null that looks the same as success, so
    // it would prove nothing here.
    if (bad) {
      EXPECT_EQ(GlobalFree(bad), bad);
    }
  }
  EXPECT_EQ(GlobalSize(h), 64u) << "the real block is untouched";
  GlobalFree(h);
}

TEST(GlobalMemory, ZeroFilledEvenWhereAFreedBlockWasWritten) {
  // An allocator may hand the freed memory straight back, still full of 0xCD, so zeroing cannot
  // rely on fresh pages. The sizes run from 48 bytes to 8 MiB because allocators commonly serve
  // small and large requests differently.
  for (SIZE_T bytes : {SIZE_T(48), SIZE_T(4096), SIZE_T(8) << 20}) {
    HGLOBAL dirty = GlobalAlloc(GMEM_FIXED, bytes);
    std::memset(GlobalLock(dirty), 0xCD, bytes);
    GlobalFree(dirty);
    HGLOBAL h = GlobalAlloc(GPTR, bytes);
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    // Counting first gives one failure per size instead of one per byte.
    SIZE_T nonZero = 0;
    for (SIZE_T i = 0; i < bytes; ++i) nonZero += p[i] != 0;
    EXPECT_EQ(nonZero, 0u) << bytes;
    GlobalFree(h);
  }
}

TEST(GlobalMemory, HandleOfItsData) {
  HGLOBAL h = GlobalAlloc(GPTR, 256);
  auto* data = static_cast<std::uint8_t*>(GlobalLock(h));
  EXPECT_EQ(GlobalHandle(data), h);
  alignas(64) std::uint8_t stack[64] = {};
  HGLOBAL empty = GlobalAlloc(GHND, 0);
  // Only the exact start of the data maps back to a handle. An address 16 bytes further in does
  // not, nor does one near an empty block, which has no data. The stack address has 32 readable
  // bytes in front of it, so looking just before the pointer stays inside the array.
  for (const void* bad : {static_cast<const void*>(nullptr), static_cast<const void*>(stack + 32),
                          static_cast<const void*>(data + 16),
                          static_cast<const void*>(static_cast<std::uint8_t*>(empty) + 32)}) {
    SetLastError(0);
    EXPECT_EQ(GlobalHandle(bad), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  }
  GlobalFree(empty);
  GlobalFree(h);
}

TEST(GlobalMemory, SizeBeyondAddressSpaceFails) {
  SetLastError(0);
  // Adding any bookkeeping to the largest SIZE_T would wrap round to a small number, so the
  // request must fail instead of yielding a tiny block.
  EXPECT_EQ(GlobalAlloc(GHND, std::numeric_limits<SIZE_T>::max()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
}

// An application and a data source each link their own copy of the code and
// still lock, size and free each other's handles.
class SeparateCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_LOCAL keeps the module's symbols out of the lookup scope of libraries loaded later.
    module_ = dlopen(QUENFOR_GLOBAL_COPY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    alloc_ = reinterpret_cast<HGLOBAL (*)(UINT, SIZE_T)>(dlsym(module_, "CopyGlobalAlloc"));
    lock_ = reinterpret_cast<void* (*)(HGLOBAL)>(dlsym(module_, "CopyGlobalLock"));
    unlock_ = reinterpret_cast<BOOL (*)(HGLOBAL)>(dlsym(module_, "CopyGlobalUnlock"));
    free_ = reinterpret_cast<HGLOBAL (*)(HGLOBAL)>(dlsym(module_, "CopyGlobalFree"));
    size_ = reinterpret_cast<SIZE_T (*)(HGLOBAL)>(dlsym(module_, "CopyGlobalSize"));
    auto address = reinterpret_cast<void* (*)()>(dlsym(module_, "CopyGlobalAllocAddress"));
    ASSERT_TRUE(alloc_ && lock_ && unlock_ && free_ && size_ && address);
    // If the loader had bound the module to the program's GlobalAlloc, the tests would pass
    // without crossing between two copies.
    ASSERT_NE(address(), reinterpret_cast<void*>(&GlobalAlloc)) << "not a separate copy";
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when the module may never have loaded. The function
    // pointers are dead once it is closed.
    if (module_) dlclose(module_);
  }
  void* module_ = nullptr;
  HGLOBAL (*alloc_)(UINT, SIZE_T) = nullptr;
  void* (*lock_)(HGLOBAL) = nullptr;
  BOOL (*unlock_)(HGLOBAL) = nullptr;
  HGLOBAL (*free_)(HGLOBAL) = nullptr;
  SIZE_T (*size_)(HGLOBAL) = nullptr;
};

TEST_F(SeparateCopy, HandlesCrossBothWays) {
  // The source allocates an answer, the application reads and frees it.
  HGLOBAL fromSource = alloc_(GHND, 22);
  ASSERT_NE(fromSource, nullptr);
  auto* p = static_cast<std::uint8_t*>(lock_(fromSource));
  // The last of the 22 bytes, so the whole length has to survive the crossing.
  p[21] = 0x5A;
  unlock_(fromSource);
  EXPECT_EQ(GlobalSize(fromSource), 22u);
  auto* q = static_cast<std::uint8_t*>(GlobalLock(fromSource));
  ASSERT_EQ(q, p);
  EXPECT_EQ(q[21], 0x5A);
  // FALSE_ here means the count reached zero, so the module's own lock and unlock were counted on
  // the same block.
  EXPECT_EQ(GlobalUnlock(fromSource), FALSE_);
  EXPECT_EQ(GlobalFree(fromSource), nullptr);

  // The application allocates a container, the source locks it and sees the
  // lock count the application left.
  HGLOBAL fromApp = GlobalAlloc(GHND, 6);
  // This lock is left in place on purpose: the module's lock makes the count 2, its unlock returns
  // to 1 and so gives non-zero, and its free must work with the application's lock still held.
  GlobalLock(fromApp);
  EXPECT_EQ(size_(fromApp), 6u);
  ASSERT_NE(lock_(fromApp), nullptr);
  EXPECT_EQ(platform::win::globalLockCount(fromApp), 2);
  EXPECT_NE(unlock_(fromApp), FALSE_);
  EXPECT_EQ(free_(fromApp), nullptr);
}

}  // namespace
