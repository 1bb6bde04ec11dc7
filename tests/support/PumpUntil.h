// Runs the Qt event loop until a condition holds or a generous deadline
// passes (never a measure of the machine's pace); false on the deadline.
#pragma once

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

inline constexpr int kGenerousPumpMs = 120000;

inline bool PumpUntil(const std::function<bool()>& condition, int milliseconds = kGenerousPumpMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace test_support
