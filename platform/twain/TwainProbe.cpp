// quenfor-twain-probe: loads one data source in a process of its own, asks
// its identity, unloads it and writes what came of it for the source manager
// (Probe.h). A source that crashes here crashes this process only.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/twain/Probe.h"
#include "platform/win/Library.h"

// A crash of the source must end this process by its own signal, which the
// manager names: the sanitizers of a test build neither catch it nor check
// for leaks here.
#define QUENFOR_PROBE_SANITIZER_OPTIONS \
  "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0"
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return QUENFOR_PROBE_SANITIZER_OPTIONS;
}
extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return QUENFOR_PROBE_SANITIZER_OPTIONS;
}
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0";
}

namespace {

using namespace platform::twain;

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Started by the manager only: the record descriptor is open.
  if (argc != 2 || argv[1][0] != '/' || ::fcntl(kProbeRecordFd, F_GETFD) < 0) return 2;
  ProbeRecord record{};
  std::memcpy(record.magic, kProbeMagic, sizeof record.magic);
  HMODULE module = LoadLibraryA(argv[1]);
  if (!module) {
    record.outcome = kProbeNotLoaded;
    record.code = GetLastError();
    const std::string why = platform::win::lastLoadFailure();
    std::memcpy(record.text, why.data(), std::min(why.size(), sizeof record.text - 1));
  } else {
    auto entry = reinterpret_cast<DSENTRYPROC>(GetProcAddress(module, "DS_Entry"));
    if (!entry) {
      record.outcome = kProbeNoEntry;
    } else {
      // Asked as an application of its own that never opens the source.
      TW_IDENTITY asker{};
      asker.Id = 0xFFFFFFFFu;
      TW_IDENTITY identity{};
      TW_UINT16 rc = TWRC_FAILURE;
      try {
        rc = entry(&asker, DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity);
      } catch (...) {
        rc = TWRC_FAILURE;
      }
      record.outcome = rc == TWRC_SUCCESS ? kProbeIdentity : kProbeNoIdentity;
      record.code = rc;
      record.identity = identity;
    }
  }
  if (!writeAll(kProbeRecordFd, &record, sizeof record)) return 3;
  ::close(kProbeRecordFd);
  // The unload, and the end of the static objects of a library that stays
  // loaded: a crash here still counts, as one while unloading.
  if (module) FreeLibrary(module);
  return 0;
}
