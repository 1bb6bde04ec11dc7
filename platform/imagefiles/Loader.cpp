// Loading of the two libraries, their shared memory blocks, open streams and
// the test hooks.
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "platform/imagefiles/ImageLibraries.h"
#include "platform/imagefiles/Internal.h"
#include "platform/win/Errors.h"

namespace platform::imagefiles {
namespace {

// The address of an entry in gLibraries doubles as its LibraryHandle. loads counts open loads;
// available is switched only by the test hooks.
struct LibraryInfo {
  const char* name;
  const detail::ExportEntry* (*exports)();
  void (*reset)();
  int loads = 0;
  bool available = true;
};

// Guards the library table, the hidden names, the stream set and the block count. It is not
// recursive, and the reset and exports callbacks run while it is held, so they must not call
// functions here that lock it.
std::mutex gMutex;
LibraryInfo gLibraries[] = {
    {kImageLibraryName, detail::imageLibraryExports, detail::resetImageLibraryState},
    {kJ2kLibraryName, detail::j2kLibraryExports, detail::resetJ2kLibraryState},
};
std::set<std::string, std::less<>> gHiddenExports;
std::set<detail::Stream*> gStreams;
std::size_t gLiveBlocks = 0;
// One per thread, so it needs no lock and a failure on one thread does not disturb another.
thread_local UINT tLastError = kErrNone;

// Names compare as Windows compares module names: case-insensitively, with
// or without ".dll".
std::string moduleKey(std::string_view name) {
  std::string key;
  for (char c : name) key += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // "FOO.DLL" becomes "foo". A name that is just ".dll" is kept, since stripping it would leave an
  // empty key.
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0) key.resize(key.size() - 4);
  return key;
}

LibraryInfo* find(std::string_view name) {
  const std::string key = moduleKey(name);
  for (auto& lib : gLibraries)
    if (moduleKey(lib.name) == key) return &lib;
  return nullptr;
}

// Compares addresses and never dereferences the handle, so an arbitrary value simply gives null.
LibraryInfo* fromHandle(LibraryHandle handle) {
  for (auto& lib : gLibraries)
    if (reinterpret_cast<LibraryHandle>(&lib) == handle) return &lib;
  return nullptr;
}

// Blocks carry their size in front of the data, a cache line before it.
struct alignas(64) BlockHeader {
  std::size_t size;
  // Set by allocBlock, then checked and cleared by freeBlock before the memory goes back.
  std::size_t magic;
  void* mapping;  // start of the mapping, null for a heap block
  std::size_t mapped;
};
constexpr std::size_t kBlockMagic = 0x51564246424c4b31ull;
// Large blocks (decoded images) are mapped on huge-page boundaries with huge
// pages requested: filling millions of fresh small pages (codecs write them
// with streaming stores) costs more than the decoding itself.
constexpr std::size_t kMapThreshold = std::size_t(4) << 20;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

}  // namespace

// Each successful load returns the same handle and needs its own freeLibrary. State is reset only
// when the count goes from 0 to 1, so a library that was fully released starts afresh while a
// nested load leaves it alone.
LibraryHandle loadLibrary(std::string_view name) {
  std::lock_guard lock(gMutex);
  LibraryInfo* lib = find(name);
  if (!lib || !lib->available) return 0;
  if (lib->loads++ == 0) lib->reset();
  return reinterpret_cast<LibraryHandle>(lib);
}

// The hidden set is consulted on each lookup and applies to both libraries; an address handed out
// earlier keeps working. The export table ends at an entry with a null name.
void* libraryExport(LibraryHandle library, std::string_view exportName) {
  std::lock_guard lock(gMutex);
  LibraryInfo* lib = fromHandle(library);
  if (!lib || lib->loads == 0) return nullptr;
  if (gHiddenExports.count(exportName)) return nullptr;
  for (const detail::ExportEntry* e = lib->exports(); e->name; ++e)
    if (exportName == e->name) return e->address;
  return nullptr;
}

// Surplus calls and unknown handles are ignored, so the count does not drop below zero.
void freeLibrary(LibraryHandle library) {
  std::lock_guard lock(gMutex);
  LibraryInfo* lib = fromHandle(library);
  if (lib && lib->loads > 0) --lib->loads;
}

// The contents are not cleared on the heap path. Zero bytes still gives a non-null block, because
// the header is always allocated.
Block allocBlock(std::size_t bytes) {
  if (bytes > kMaxImageBytes + 4096) return nullptr;
  const std::size_t total = sizeof(BlockHeader) + bytes;
  BlockHeader* header = nullptr;
  void* mapping = nullptr;
  std::size_t mapped = 0;
  if (total >= kMapThreshold) {
    // The spare 2 MiB leaves room for rounding up. A mapping at 0x7f0000001000 starts its header
    // at 0x7f0000200000, and total bytes still fit behind it.
    mapped = total + kHugePage;
    mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    const auto start =
        (reinterpret_cast<std::uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
    // Only a hint, so its result is ignored: if it is refused, the block works with small pages.
    madvise(reinterpret_cast<void*>(start), total, MADV_HUGEPAGE);
    header = reinterpret_cast<BlockHeader*>(start);
  } else {
    // aligned_alloc wants a multiple of the alignment: 100 bytes plus the 64-byte header make 164,
    // rounded up to 192.
    header =
        static_cast<BlockHeader*>(std::aligned_alloc(alignof(BlockHeader), (total + 63) / 64 * 64));
    if (!header) return nullptr;
  }
  header->size = bytes;
  header->magic = kBlockMagic;
  header->mapping = mapping;
  header->mapped = mapped;
  std::lock_guard lock(gMutex);
  ++gLiveBlocks;
  return header + 1;
}

// Takes exactly the pointer allocBlock returned, since the header is found 64 bytes before it.
// Null is ignored.
void freeBlock(Block block) {
  if (!block) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  if (header->magic != kBlockMagic) std::abort();  // not one of ours: a caller's bug
  header->magic = 0;
  // munmap needs the original start and length, which differ from the aligned header address and
  // the requested size.
  if (header->mapping)
    munmap(header->mapping, header->mapped);
  else
    std::free(header);
  std::lock_guard lock(gMutex);
  --gLiveBlocks;
}

// Gives the size asked for, without header or rounding, and 0 for null. The magic is not checked
// here.
std::size_t blockSize(Block block) {
  return block ? (static_cast<BlockHeader*>(block) - 1)->size : 0;
}

// Affects later loads only; handles already given out go on working.
void setLibraryAvailable(std::string_view name, bool available) {
  std::lock_guard lock(gMutex);
  if (LibraryInfo* lib = find(name)) lib->available = available;
}

// Export names must match exactly, case included, unlike library names.
void setExportHidden(std::string_view exportName, bool hidden) {
  std::lock_guard lock(gMutex);
  if (hidden)
    gHiddenExports.emplace(exportName);
  else if (auto it = gHiddenExports.find(exportName); it != gHiddenExports.end())
    gHiddenExports.erase(it);
}

// Load counts, open streams and live blocks are left as they are.
void resetTestHooks() {
  std::lock_guard lock(gMutex);
  for (auto& lib : gLibraries) lib.available = true;
  gHiddenExports.clear();
}

int loadCount(std::string_view name) {
  std::lock_guard lock(gMutex);
  LibraryInfo* lib = find(name);
  return lib ? lib->loads : 0;
}

int openStreamCount() {
  std::lock_guard lock(gMutex);
  return int(gStreams.size());
}

std::size_t liveBlockCount() {
  std::lock_guard lock(gMutex);
  return gLiveBlocks;
}

namespace detail {

void setLastError(UINT code) {
  tLastError = code;
}
UINT lastError() {
  return tLastError;
}

// Sets the last error itself, so callers just return. The sides are tested before the product is
// formed, which keeps oversized values out of the multiplication. An empty image counts as a
// format error, not as too large.
bool checkDimensions(std::uint64_t width, std::uint64_t height, std::uint64_t bytesPerPixel) {
  if (width == 0 || height == 0) {
    setLastError(kErrFormat);
    return false;
  }
  if (width > kMaxDimension || height > kMaxDimension ||
      width * height * bytesPerPixel > kMaxImageBytes) {
    setLastError(kErrTooLarge);
    return false;
  }
  return true;
}

Stream::~Stream() {
  if (file_) std::fclose(file_);
}

// A short count can mean end of file or a read error; the two are not told apart.
std::size_t Stream::read(void* data, std::size_t bytes) {
  if (!file_ || writable_) return 0;
  return std::fread(data, 1, bytes, file_);
}

// A failure sticks: later writes are refused and close reports false, so a caller may check only
// at the end. errno is recorded just for the first failure.
bool Stream::write(const void* data, std::size_t bytes) {
  if (!file_ || !writable_ || failed_) return false;
  if (bytes && std::fwrite(data, 1, bytes, file_) != bytes) {
    failed_ = true;
    platform::win::recordWriteFailure(errno);
  }
  return !failed_;
}

bool Stream::seek(std::int64_t offset, int origin) {
  return file_ && fseeko(file_, off_t(offset), origin) == 0;
}

std::int64_t Stream::tell() {
  return file_ ? std::int64_t(ftello(file_)) : -1;
}

// Measures the whole file, not what remains, and puts the position back afterwards.
std::int64_t Stream::length() {
  if (!file_) return -1;
  const off_t here = ftello(file_);
  if (here < 0 || fseeko(file_, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(file_);
  fseeko(file_, here, SEEK_SET);
  return end;
}

// Buffered data may fail only now, so the flush comes first while its errno is fresh. The file is
// closed even after a failure, and clearing file_ keeps the destructor from closing it twice. For
// a source, a failing fclose does not count.
bool Stream::close() {
  if (!file_) return false;
  bool ok = !failed_;
  // The first failure's reason is the one kept.
  auto failed = [&ok] {
    if (ok) platform::win::recordWriteFailure(errno);
    ok = false;
  };
  if (writable_ && std::fflush(file_) != 0) failed();
  if (writable_ && std::ferror(file_)) failed();
  if (std::fclose(file_) != 0 && writable_) failed();
  file_ = nullptr;
  return ok;
}

namespace {

// Takes over the file and closes it if no Stream can be made. Null passes through as handle 0, so
// openers can hand in a failed fopen. setvbuf has to come before any other operation on the file.
std::uintptr_t registerStream(std::FILE* file, bool writable) {
  if (!file) return 0;
  setvbuf(file, nullptr, _IOFBF, 1 << 18);
  auto* stream = new (std::nothrow) Stream(file, writable);
  if (!stream) {
    std::fclose(file);
    return 0;
  }
  std::lock_guard lock(gMutex);
  gStreams.insert(stream);
  return reinterpret_cast<std::uintptr_t>(stream);
}

// Membership is tested first, so an unknown handle is never dereferenced. A handle of the other
// kind also gives null. The lock ends on return, so the caller must not let another thread close
// the stream while it is in use.
Stream* lookup(std::uintptr_t handle, bool writable) {
  std::lock_guard lock(gMutex);
  auto* stream = reinterpret_cast<Stream*>(handle);
  if (!gStreams.count(stream) || stream->writable() != writable) return nullptr;
  return stream;
}

// The handle leaves the set before the stream is closed, so it stops resolving at once. Closing
// happens outside the lock because flushing can be slow. False means an unknown handle or lost
// data.
bool closeStream(std::uintptr_t handle, bool writable) {
  Stream* stream = lookup(handle, writable);
  if (!stream) return false;
  {
    std::lock_guard lock(gMutex);
    gStreams.erase(stream);
  }
  const bool ok = stream->close();
  delete stream;
  return ok;
}

}  // namespace

Stream* source(SourceHandle handle) {
  return lookup(handle, false);
}
Stream* dest(DestHandle handle) {
  return lookup(handle, true);
}

// The "e" in the mode closes the descriptor on exec, so child programs do not inherit it.
SourceHandle openSource(const char* fileName) {
  if (!fileName) return 0;
  std::FILE* f = std::fopen(fileName, "rbe");
  if (!f) setLastError(kErrOpen);
  return registerStream(f, false);
}

// Without append an existing file is emptied at once. errno is passed on before other calls can
// change it.
DestHandle openDest(const char* fileName, BOOL append) {
  if (!fileName) return 0;
  std::FILE* f = std::fopen(fileName, append ? "abe" : "wbe");
  if (!f) {
    platform::win::recordWriteFailure(errno);
    setLastError(kErrOpen);
  }
  return registerStream(f, true);
}

BOOL closeSource(SourceHandle handle) {
  return closeStream(handle, false) ? 1 : 0;
}
// The handle is gone even when this returns 0, so a failed close cannot be retried.
BOOL closeDest(DestHandle handle) {
  if (!closeStream(handle, true)) {
    setLastError(kErrWrite);
    return 0;
  }
  return 1;
}

}  // namespace detail
}  // namespace platform::imagefiles
