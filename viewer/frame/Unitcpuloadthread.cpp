#include "viewer/frame/Unitcpuloadthread.h"

#include <chrono>

CpuLoadThread::CpuLoadThread() {
  thread_ = std::thread([this] { Execute(); });
}

CpuLoadThread::~CpuLoadThread() {
  Stop();
}

void CpuLoadThread::Terminate() {
  {
    std::lock_guard lock(mutex_);
    terminated_ = true;
  }
  cv_.notify_all();
}

void CpuLoadThread::Stop() {
  Terminate();
  if (thread_.joinable()) thread_.join();
}

void CpuLoadThread::Execute() {
  std::unique_lock lock(mutex_);
  while (!terminated_) {
    if (cv_.wait_for(lock, std::chrono::milliseconds(1000), [this] { return terminated_; })) break;
    cycles_.fetch_add(1);
  }
  finished_.store(true);
}
