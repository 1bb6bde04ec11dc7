/*
 * Maps up to three numbered parallel ports to ppdev devices or to an in-memory recorder, and sends
 * single bytes to them by base address. The first call that needs the ports runs choose, which
 * fixes the set until reset. The port table and folder settings sit in one shared State behind a
 * mutex, while the last error is a separate atomic. Callers usually ask parallelPortBase for an
 * address and then pass it to writePort.
 */
#include "platform/ports/Ports.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>

namespace platform::ports {
namespace {

// Classic ISA addresses of LPT1..3, used when the kernel does not tell.
constexpr std::array<std::uint16_t, kMaxParallelPorts> kClassicBase = {0x378, 0x278, 0x3BC};
// At 1,048,576 recorded bytes writePort drops the oldest 524,288 at once, so the costly shift
// happens once in many writes rather than on each.
constexpr std::size_t kRecordLimit = std::size_t(1) << 20;

// Only a Device port holds an open fd. Absent and Inaccessible ports keep base 0, which writePort
// relies on to skip them.
struct Port {
  enum class Kind { Absent, Inaccessible, Device, Simulated } kind = Kind::Absent;
  std::uint16_t base = 0;
  int fd = -1;
  bool claimed = false;
  std::vector<std::uint8_t> recorded;
};

struct State {
  std::mutex mutex;
  bool chosen = false;
  std::array<Port, kMaxParallelPorts> ports;
  std::string deviceFolder = "/dev";
  // setDeviceFolder changes only this one; choose copies it to deviceFolder, so a set already
  // chosen is not affected.
  std::string nextDeviceFolder = "/dev";
};

State& state() {
  static State s;
  return s;
}

// Atomic because lastError reads it without the mutex. It is one value for the whole process, not
// one per thread.
std::atomic<int> gLastError{kNoError};

void setError(int error) {
  gLastError.store(error, std::memory_order_relaxed);
}

// The first number of /proc/sys/dev/parport/parportN/base-addr, when the
// kernel gives one that fits 16 bits.
std::optional<std::uint16_t> kernelBaseAddress(int index) {
  std::ifstream in("/proc/sys/dev/parport/parport" + std::to_string(index) + "/base-addr");
  unsigned long value = 0;
  // A missing file, a zero or a value above 0xFFFF gives no address, and choose then takes the
  // classic one. A file starting with "888" gives 0x378.
  if (!(in >> value) || value == 0 || value > 0xFFFF) return std::nullopt;
  return std::uint16_t(value);
}

void closePort(Port& port) {
  if (port.fd >= 0) {
    // The release needs the descriptor, so it comes before close.
    if (port.claimed) ::ioctl(port.fd, PPRELEASE);
    ::close(port.fd);
  }
  port = Port{};
}

// Chooses the ports; the state's mutex is held.
void choose(State& s) {
  if (s.chosen) return;
  // Set before the early returns, so that "none" and "sim" also hold until reset.
  s.chosen = true;
  s.deviceFolder = s.nextDeviceFolder;
  const char* env = std::getenv("QUENFOR_PARPORT");
  // Any value other than "none" and "sim" leads to the device search below.
  const std::string_view mode = env ? env : "";
  if (mode == "none") return;
  if (mode == "sim") {
    s.ports[0].kind = Port::Kind::Simulated;
    s.ports[0].base = kSimulatedBaseAddress;
    return;
  }
  bool anyNode = false;
  for (int i = 0; i < kMaxParallelPorts; ++i) {
    Port& port = s.ports[std::size_t(i)];
    const std::string node = s.deviceFolder + "/parport" + std::to_string(i);
    struct stat st {};
    // A missing node leaves its slot Absent and the others do not move up: with parport1 alone,
    // port 2 is present and port 1 is not.
    if (::stat(node.c_str(), &st) != 0) continue;
    // Set before the open, so a node that exists but cannot be opened still prevents the simulated
    // fallback.
    anyNode = true;
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      port.kind = Port::Kind::Inaccessible;
      continue;
    }
    port.kind = Port::Kind::Device;
    port.fd = fd;
    port.base = kernelBaseAddress(i).value_or(kClassicBase[std::size_t(i)]);
  }
  if (!anyNode) {
    s.ports[0].kind = Port::Kind::Simulated;
    s.ports[0].base = kSimulatedBaseAddress;
  }
}

}  // namespace

std::uint16_t libraryVersion() {
  setError(kNoError);
  return 1;
}

std::uint16_t parallelPortBase(int n) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  choose(s);
  if (n < 1 || n > kMaxParallelPorts) {
    setError(kNotAPort);
    return 0;
  }
  const Port& port = s.ports[std::size_t(n - 1)];
  // Absent and inaccessible ports both answer 0; only the error state tells them apart.
  if (port.kind == Port::Kind::Inaccessible) {
    setError(kPortInaccessible);
    return 0;
  }
  setError(kNoError);
  return port.kind == Port::Kind::Absent ? 0 : port.base;
}

bool writePort(std::uint16_t address, std::uint8_t value) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  choose(s);
  for (Port& port : s.ports) {
    // Address 0 is never matched, since it is the base of every unused slot.
    if (port.base != address || address == 0) continue;
    if (port.kind == Port::Kind::Simulated) {
      // The record keeps the newest bytes within a bound.
      if (port.recorded.size() >= kRecordLimit)
        port.recorded.erase(port.recorded.begin(),
                            port.recorded.begin() + std::ptrdiff_t(kRecordLimit / 2));
      port.recorded.push_back(value);
      setError(kNoError);
      return true;
    }
    if (port.kind != Port::Kind::Device) break;
    // The port is claimed at its first write and kept until reset.
    if (!port.claimed) {
      // ppdev requires the claim before the data register can be written. After a failed claim the
      // flag stays false, so the next write tries again.
      if (::ioctl(port.fd, PPCLAIM) != 0) {
        setError(kWriteFailed);
        return false;
      }
      port.claimed = true;
    }
    unsigned char data = value;
    if (::ioctl(port.fd, PPWDATA, &data) != 0) {
      setError(kWriteFailed);
      return false;
    }
    setError(kNoError);
    return true;
  }
  setError(kNotAPort);
  return false;
}

int lastError() {
  // Reads without changing the state, so repeated calls agree until another call sets it.
  return gLastError.load(std::memory_order_relaxed);
}

bool isSimulated(int n) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // This query can itself trigger the choice of ports, but it leaves the last error alone.
  choose(s);
  return n >= 1 && n <= kMaxParallelPorts &&
         s.ports[std::size_t(n - 1)].kind == Port::Kind::Simulated;
}

std::vector<std::uint8_t> simulatedBytes(int n) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (n < 1 || n > kMaxParallelPorts) return {};
  // Returns a copy made under the lock. It does not choose ports, so before first use it is empty,
  // as it is for real ports, which record nothing.
  return s.ports[std::size_t(n - 1)].recorded;
}

void clearSimulatedBytes() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (Port& port : s.ports) port.recorded.clear();
}

void reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Closing a port also discards its recorded bytes. The folder given to setDeviceFolder is kept
  // for the next choice.
  for (Port& port : s.ports) closePort(port);
  s.chosen = false;
  setError(kNoError);
}

void setDeviceFolder(const std::string& folder) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.nextDeviceFolder = folder;
}

}  // namespace platform::ports
