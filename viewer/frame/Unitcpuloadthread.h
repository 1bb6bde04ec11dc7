// CpuLoadThread: samples the processor load every 1000 ms from /proc/stat and
// hands it to the "Windows" window on the main thread, until it is asked to
// terminate (it ends at its next cycle).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/sysinfo/Sysinfo.h"

// The load of processor 0 between the last two samples, in percent
// (truncated); 0 until two samples were taken or when no time passed.
class CpuUsage {
 public:
  // One sample from the text of /proc/stat; false when it cannot be parsed
  // (the samples so far stay).
  bool Collect(const std::string& procStat);
  int LoadPercent() const;

 private:
  std::optional<platform::sysinfo::CpuTimes> previous_;
  std::optional<platform::sysinfo::CpuTimes> current_;
};

// The last sampled load, written by the thread.
extern std::atomic<int> CpuLoadPercent;

class CpuLoadThread {
 public:
  CpuLoadThread();
  ~CpuLoadThread();
  CpuLoadThread(const CpuLoadThread&) = delete;
  CpuLoadThread& operator=(const CpuLoadThread&) = delete;

  // The loop ends at its next cycle.
  void Terminate();
  void Stop();  // Terminate and join
  int Cycles() const { return cycles_.load(); }
  bool Finished() const { return finished_.load(); }

  // The display step on the main thread: the window's bar, caption and graph;
  // nothing while the window does not exist.
  static void UpdateCpuDisplay();

 private:
  void Execute();
  std::mutex mutex_;
  std::condition_variable cv_;
  bool terminated_ = false;
  std::atomic<int> cycles_{0};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};
