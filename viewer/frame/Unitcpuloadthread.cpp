/*
 * Samples the processor load about once a second on a thread of its own and publishes it in
 * CpuLoadPercent. Execute feeds the text of /proc/stat to CpuUsage, which compares the last two
 * readings, then queues a display update for the main thread. The stop flag is guarded by the
 * mutex, and the condition variable cuts the wait short when Terminate sets it.
 */
#include "viewer/frame/Unitcpuloadthread.h"

#include <algorithm>
#include <chrono>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Unitwindows.h"

std::atomic<int> CpuLoadPercent{0};

bool CpuUsage::Collect(const std::string& procStat) {
  // The load shown is the first processor's.
  const auto times = platform::sysinfo::parseProcStat(procStat, 0);
  // A text that cannot be parsed leaves the two stored readings unchanged.
  if (!times) return false;
  previous_ = current_;
  current_ = times;
  return true;
}

int CpuUsage::LoadPercent() const {
  if (!previous_ || !current_) return 0;
  const auto& before = *previous_;
  const auto& after = *current_;
  // Equal totals would divide by zero, and a counter that went back would wrap in unsigned
  // arithmetic.
  if (after.total <= before.total || after.busy < before.busy) return 0;
  const std::uint64_t busy = after.busy - before.busy;
  const std::uint64_t total = after.total - before.total;
  // Readings of 300 busy of 1000 and 345 of 1100 give 45 * 100 / 100 = 45 percent.
  return int(std::min<std::uint64_t>(busy * 100 / total, 100));
}

CpuLoadThread::CpuLoadThread() {
  thread_ = std::thread([this] { Execute(); });
}

CpuLoadThread::~CpuLoadThread() {
  Stop();
}

void CpuLoadThread::Terminate() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the change cannot fall between the thread's test and its wait and be
    // missed.
    terminated_ = true;
  }
  cv_.notify_all();
}

void CpuLoadThread::Stop() {
  Terminate();
  // After the join the thread is no longer joinable, so the destructor may call Stop again.
  if (thread_.joinable()) thread_.join();
}

void CpuLoadThread::UpdateCpuDisplay() {
  if (FormWindows) FormWindows->ShowCpuLoad(CpuLoadPercent.load());
}

void CpuLoadThread::Execute() {
  CpuUsage usage;
  std::unique_lock lock(mutex_);
  while (!terminated_) {
    // The wait comes first and one reading gives 0, so a real figure appears after about two
    // seconds.
    if (cv_.wait_for(lock, std::chrono::milliseconds(1000), [this] { return terminated_; })) break;
    // A system without /proc/stat ends the sampling; the display keeps its values.
    const auto text = platform::sysinfo::readTextFile("/proc/stat");
    if (!text || !usage.Collect(*text)) break;
    CpuLoadPercent.store(usage.LoadPercent());
    cycles_.fetch_add(1);
    // Queued, not waited for: the main thread may be waiting for this thread to end.
    vcl::Queue([] { CpuLoadThread::UpdateCpuDisplay(); });
  }
  finished_.store(true);
}
