// A semaphore local to the process with a maximum count. A release that would
// exceed the maximum fails, so with maximum 1 a second signal while one is
// pending is refused. Interrupt() wakes every waiter for good (used at exit);
// Reset() makes it usable again for a new waiter.
#pragma once

#include <condition_variable>
#include <mutex>

class TSemaphore {
 public:
  TSemaphore(int initial, int maximum);
  TSemaphore(const TSemaphore&) = delete;
  TSemaphore& operator=(const TSemaphore&) = delete;

  // One release; false when the count is already at its maximum.
  bool Release();
  // Waits for a signal and takes it; false when interrupted instead.
  bool Wait();
  void Interrupt();
  bool Interrupted() const;
  // Back to the initial count and not interrupted.
  void Reset();
  int Count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int count_;
  const int initial_;
  const int maximum_;
  bool interrupted_ = false;
};
