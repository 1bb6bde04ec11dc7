/*
 * Hands out memory blocks whose bookkeeping lies in a 32-byte header directly before the data.
 * Each call that takes a handle first turns it into a header through blockOf(), which recomputes
 * the check value, and works on that header alone; no table of blocks exists. GlobalLock() and
 * GlobalUnlock() change the lock count atomically, so threads may lock the same block together,
 * but freeing must not overlap with other use.
 */
#include "platform/win/GlobalMemory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/win/Errors.h"

namespace {

// The layout is shared by every copy of this code in a process: never change
// it without changing the magic.
struct BlockHeader {
  std::uint32_t magic;
  std::uint32_t lockCount;
  std::uint64_t size;
  std::uint64_t check;  // size ^ address ^ salt, so that stray bytes rarely pass
  std::uint64_t reserved;
};
// The data starts right after the header, so 32 bytes, a multiple of 16, keep it on the 16-byte
// boundary that malloc gives the block on common 64-bit systems.
static_assert(sizeof(BlockHeader) == 32);

constexpr std::uint32_t kLiveMagic = 0x4C424D47;   // "GMBL"
constexpr std::uint32_t kFreedMagic = 0x44454546;  // "FEED"
constexpr std::uint64_t kSalt = 0x9E3779B97F4A7C15ull;
constexpr std::size_t kAlignment = alignof(std::max_align_t);

std::uint64_t checkOf(const BlockHeader* h) {
  return h->size ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h)) ^ kSalt;
}

BlockHeader* blockOf(HGLOBAL mem) {
  // Alignment is tested before the header is read, as a misaligned address cannot come from the
  // allocator.
  if (!mem || reinterpret_cast<std::uintptr_t>(mem) % kAlignment != 0) return nullptr;
  auto* h = static_cast<BlockHeader*>(mem);
  if (h->magic != kLiveMagic || h->check != checkOf(h)) return nullptr;
  return h;
}

std::uint8_t* dataOf(BlockHeader* h) {
  return reinterpret_cast<std::uint8_t*>(h) + sizeof(BlockHeader);
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // Without this test header plus data could wrap round to a small number, and the allocation
  // would succeed with too little room.
  if (bytes > std::numeric_limits<SIZE_T>::max() - sizeof(BlockHeader)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // calloc: a large zeroed block is fresh pages from the system, not a fill.
  void* raw = (flags & GMEM_ZEROINIT) ? std::calloc(1, sizeof(BlockHeader) + bytes)
                                      : std::malloc(sizeof(BlockHeader) + bytes);
  if (!raw) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* h = static_cast<BlockHeader*>(raw);
  h->magic = kLiveMagic;
  h->lockCount = 0;
  h->size = bytes;
  h->reserved = 0;
  h->check = checkOf(h);
  return h;
}

void* GlobalLock(HGLOBAL mem) {
  BlockHeader* h = blockOf(mem);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Neither the lock count nor the last error changes here, so a null answer alone does not tell
  // an empty block from a bad handle.
  if (h->size == 0) return nullptr;
  std::atomic_ref<std::uint32_t> count(h->lockCount);
  std::uint32_t old = count.load();
  // The count sticks at its maximum instead of wrapping to 0, which would make a locked block look
  // unlocked.
  while (old != std::numeric_limits<std::uint32_t>::max() &&
         !count.compare_exchange_weak(old, old + 1)) {
  }
  return dataOf(h);
}

BOOL GlobalUnlock(HGLOBAL mem) {
  BlockHeader* h = blockOf(mem);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  std::atomic_ref<std::uint32_t> count(h->lockCount);
  std::uint32_t old = count.load();
  // A failed exchange reloads the count into old, so the test for 0 runs again on each round and
  // the count cannot drop below 0.
  do {
    if (old == 0) {
      SetLastError(platform::win::ERROR_NOT_LOCKED);
      return FALSE_;
    }
  } while (!count.compare_exchange_weak(old, old - 1));
  // After two locks, the first unlock answers TRUE_, the second FALSE_ with ERROR_SUCCESS, and a
  // third FALSE_ with ERROR_NOT_LOCKED.
  if (old == 1) {
    SetLastError(ERROR_SUCCESS);
    return FALSE_;
  }
  return TRUE_;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  if (!mem) return nullptr;
  BlockHeader* h = blockOf(mem);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;
  }
  h->magic = kFreedMagic;
  h->check = 0;
  std::free(h);
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL mem) {
  BlockHeader* h = blockOf(mem);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<SIZE_T>(h->size);
}

namespace platform::win {

int globalLockCount(HGLOBAL mem) {
  BlockHeader* h = blockOf(mem);
  if (!h) return -1;
  const std::uint32_t count = std::atomic_ref<std::uint32_t>(h->lockCount).load();
  // Clamped, so that a huge count does not turn negative and read as the -1 of an invalid handle.
  return count > std::uint32_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                : int(count);
}

}  // namespace platform::win

HGLOBAL GlobalHandle(const void* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* mem = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(data)) - sizeof(BlockHeader);
  BlockHeader* h = blockOf(mem);
  if (!h || h->size == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return h;
}
