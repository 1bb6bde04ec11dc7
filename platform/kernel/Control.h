// Controls of the kernel layer for the host, the simulated devices and tests:
// the virtual clock, pool statistics and failure injection, the work queue,
// device registry keys and the bug check.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/Io.h"

namespace platform::kernel {

// Stops the process with a message: a driver broke a rule of the kernel.
[[noreturn]] void bugCheck(const std::string& what);

// ---- Virtual clock ----------------------------------------------------------------
// Kernel waits with a time-out and delays run on a virtual system time. When every
// participating thread (see ParticipantScope) is blocked in a kernel wait and at
// least one wait has a deadline, the clock jumps to the nearest deadline after a
// short real grace period. Threads that are not participants never hold the clock.
namespace clock {
LONGLONG now();  // 100 ns units
void advance(LONGLONG ticks);
void setAutoAdvance(bool on);
void setGrace(std::chrono::microseconds grace);
// On: the clock follows the real clock from now on (deadlines are met in real
// time, never jumped to); off: back to the virtual clock.
void setRealTime(bool on);
// 100 ns units from seconds and milliseconds.
constexpr LONGLONG seconds(LONGLONG s) {
  return s * 10'000'000;
}
constexpr LONGLONG milliseconds(LONGLONG ms) {
  return ms * 10'000;
}
}  // namespace clock

// Marks the calling thread as running driver or device code while it lives:
// the clock does not advance while such a thread is not blocked in a kernel wait.
// Nested scopes count once.
class ParticipantScope {
 public:
  struct Reserved {};
  ParticipantScope();
  // For a thread whose count was reserved by its creator with reserveParticipant().
  explicit ParticipantScope(Reserved);
  ~ParticipantScope();
  ParticipantScope(const ParticipantScope&) = delete;
  ParticipantScope& operator=(const ParticipantScope&) = delete;
};

// Counts a thread that is about to be started as running, so that the clock does
// not move before it reaches its ParticipantScope(Reserved).
void reserveParticipant();
// Gives back a reservation that no thread took up (work handed to a client that
// has finished it).
void releaseParticipant();

// Keeps the clock from advancing automatically while it lives.
class ClockHold {
 public:
  ClockHold();
  ~ClockHold();
  ClockHold(const ClockHold&) = delete;
  ClockHold& operator=(const ClockHold&) = delete;
};

// Marks the calling thread as running the request of a caller that holds every
// privilege (an administrator's tool), for SeSinglePrivilegeCheck.
class PrivilegedCallerScope {
 public:
  explicit PrivilegedCallerScope(bool privileged = true);
  ~PrivilegedCallerScope();
  PrivilegedCallerScope(const PrivilegedCallerScope&) = delete;
  PrivilegedCallerScope& operator=(const PrivilegedCallerScope&) = delete;

 private:
  bool previous_;
};

// ---- Pool ------------------------------------------------------------------------------
namespace pool {
std::size_t outstanding();      // blocks allocated and not freed (IRPs and MDLs included)
std::uint64_t attempts();       // allocation calls so far, failed ones included
void failNth(std::uint64_t n);  // the n-th allocation from now fails (1: the next)
void failNone();
std::vector<std::string> describeOutstanding();  // "tag size" of each live block
}  // namespace pool

// ---- Work queue ----------------------------------------------------------------------------
// Returns once the queue is empty and the worker idle (real time, up to the limit).
bool drainWorkQueue(std::chrono::milliseconds limit = std::chrono::seconds(30));

// ---- Device registry keys ------------------------------------------------------------------
// The driver key of a device: a key path under HKEY_LOCAL_MACHINE.
void setDeviceRegistryKey(DEVICE_OBJECT* device, const std::string& path);
void clearDeviceRegistryKey(DEVICE_OBJECT* device);
std::size_t openRegistryHandles();

// ---- MDLs owned by the host -------------------------------------------------------------
// Describes a caller's buffer (pages locked, not mapped); not pool memory, never
// freed by IoFreeMdl. Free with freeHostMdl.
MDL* makeHostMdl(void* buffer, ULONG length);
void freeHostMdl(MDL* mdl);

}  // namespace platform::kernel
