// A value replaced whole by one thread and read by others: readers take a
// reference once (for example once a frame) and keep it while they use it.
// The lock is held only to copy or swap the pointer (not
// std::atomic<std::shared_ptr>: libstdc++ 12's load releases its internal lock
// with relaxed order, a race with the next store).
#pragma once

#include <memory>
#include <mutex>

template <class T>
class Published {
 public:
  std::shared_ptr<const T> Current() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void Publish(std::shared_ptr<const T> value) {
    {
      std::lock_guard lock(mutex_);
      value_.swap(value);
    }
    // The previous value is released outside the lock.
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};
