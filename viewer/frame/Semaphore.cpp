/*
 * Guards a count and an interrupt flag with one mutex, while a condition variable lets Wait sleep
 * until Release or Interrupt changes them.
 */
#include "viewer/frame/Semaphore.h"

TSemaphore::TSemaphore(int initial, int maximum)
    : count_(initial), initial_(initial), maximum_(maximum) {}

bool TSemaphore::Release() {
  {
    std::lock_guard lock(mutex_);
    if (count_ >= maximum_) return false;
    ++count_;
  }
  cv_.notify_one();
  return true;
}

bool TSemaphore::Wait() {
  std::unique_lock lock(mutex_);
  // The predicate is checked under the lock, so a release made before the wait is not lost.
  cv_.wait(lock, [this] { return count_ > 0 || interrupted_; });
  // An interrupt wins over a pending signal, whose count stays untaken.
  if (interrupted_) return false;
  --count_;
  return true;
}

void TSemaphore::Interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

void TSemaphore::Reset() {
  std::lock_guard lock(mutex_);
  count_ = initial_;
  interrupted_ = false;
}

bool TSemaphore::Interrupted() const {
  std::lock_guard lock(mutex_);
  return interrupted_;
}

int TSemaphore::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}
