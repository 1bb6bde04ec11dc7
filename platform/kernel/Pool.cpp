// Pool memory with a count of live blocks and fail-the-n-th injection.
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/Control.h"
#include "platform/kernel/Ke.h"

namespace platform::kernel {
namespace {

// One record per live block, keyed by its address in Pool::live. The free path needs the size to
// overwrite the contents and the type to check the interrupt level again.
struct Block {
  SIZE_T size;
  POOL_TYPE type;
  ULONG tag;
};

struct Pool {
  std::mutex mutex;
  std::unordered_map<void*, Block> live;
  // Counts failed attempts too and is not reset, so failNth() can turn a relative n into an
  // absolute attempt number.
  std::uint64_t attempts = 0;
  std::uint64_t failAt = 0;  // 0: no failure armed
};

Pool& thePool() {
  static Pool* p = new Pool;
  return *p;
}

bool isPaged(POOL_TYPE type) {
  return (type & 1) != 0;
}

// Takes the low byte first, so tag 0x41424344 prints as "DCBA"; a byte outside printable ASCII
// becomes a dot.
std::string tagText(ULONG tag) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char c = char((tag >> (8 * i)) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '.';
  }
  return s;
}

}  // namespace

namespace pool {
std::size_t outstanding() {
  std::lock_guard lock(thePool().mutex);
  return thePool().live.size();
}
std::uint64_t attempts() {
  std::lock_guard lock(thePool().mutex);
  return thePool().attempts;
}
void failNth(std::uint64_t n) {
  std::lock_guard lock(thePool().mutex);
  // With 5 attempts made so far, n = 1 arms attempt 6, which is the next allocation.
  thePool().failAt = n == 0 ? 0 : thePool().attempts + n;
}
void failNone() {
  std::lock_guard lock(thePool().mutex);
  thePool().failAt = 0;
}
std::vector<std::string> describeOutstanding() {
  std::lock_guard lock(thePool().mutex);
  std::vector<std::string> out;
  for (auto& [p, b] : thePool().live) out.push_back(tagText(b.tag) + " " + std::to_string(b.size));
  return out;
}
}  // namespace pool
}  // namespace platform::kernel

using namespace platform::kernel;

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
  if (isPaged(type) && KeGetCurrentIrql() > APC_LEVEL)
    bugCheck("paged pool allocated at DISPATCH_LEVEL");
  Pool& p = thePool();
  std::lock_guard lock(p.mutex);
  ++p.attempts;
  if (p.failAt != 0 && p.attempts == p.failAt) {
    // Disarmed before returning, so one failNth() fails one allocation.
    p.failAt = 0;
    return nullptr;
  }
  // A zero-byte request still gets a distinct address, which the live map needs as its key.
  void* block = std::malloc(bytes ? bytes : 1);
  if (!block) return nullptr;
  std::memset(block, 0xCC, bytes);
  p.live.emplace(block, Block{bytes, type, tag});
  return block;
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes) {
  return ExAllocatePoolWithTag(type, bytes, 0x656E6F4E);
}

void ExFreePoolWithTag(PVOID block, ULONG) {
  if (block == nullptr) bugCheck("ExFreePool of a null pointer");
  Pool& p = thePool();
  {
    std::lock_guard lock(p.mutex);
    auto it = p.live.find(block);
    if (it == p.live.end()) bugCheck("ExFreePool of a block that is not allocated (freed twice?)");
    if (isPaged(it->second.type) && KeGetCurrentIrql() > APC_LEVEL)
      bugCheck("paged pool freed at DISPATCH_LEVEL");
    std::memset(block, 0xDD, it->second.size);
    p.live.erase(it);
  }
  // Freed after the map entry is erased. If the order were reversed, another thread could be given
  // the same address while the old entry was still in the map, and its emplace() would not insert.
  std::free(block);
}

void ExFreePool(PVOID block) {
  ExFreePoolWithTag(block, 0);
}
