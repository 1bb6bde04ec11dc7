// CpuLoadThread: wakes every 1000 ms to sample the processor load for the
// operating-system window, until it is asked to terminate. The sampling and
// its display come with the processor-load feature; until then a cycle only
// counts itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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

 private:
  void Execute();
  std::mutex mutex_;
  std::condition_variable cv_;
  bool terminated_ = false;
  std::atomic<int> cycles_{0};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};
