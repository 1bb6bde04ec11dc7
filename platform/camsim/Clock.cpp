/*
 * Maps real time to simulated time along a straight line, held as a real anchor, the simulated
 * time at that anchor and a speed. Reading the time evaluates the line, and sleeping inverts it to
 * find a real deadline. All threads share the one line, so its values are read and changed under
 * one mutex.
 */
#include "platform/camsim/Clock.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace platform::camsim {

namespace {

using Steady = std::chrono::steady_clock;

struct ClockState {
  std::mutex mutex;
  Steady::time_point realAnchor = Steady::now();
  double simAnchor = 0.0;
  double speed = 1.0;

  ClockState() {
    if (const char* s = std::getenv("QUENFOR_SIM_TIMESCALE")) {
      char* end = nullptr;
      const double v = std::strtod(s, &end);
      if (end != s && std::isfinite(v) && v > 0) speed = v;
    }
  }

  double nowLocked(Steady::time_point real) const {
    return simAnchor + std::chrono::duration<double>(real - realAnchor).count() * speed;
  }
};

// Never destroyed: streaming threads may still ask for the time while the
// process exits.
ClockState& state() {
  static ClockState* s = new ClockState;
  return *s;
}

}  // namespace

double simNow() {
  ClockState& s = state();
  std::lock_guard lock(s.mutex);
  return s.nowLocked(Steady::now());
}

double timeSpeed() {
  ClockState& s = state();
  std::lock_guard lock(s.mutex);
  return s.speed;
}

void setTimeSpeed(double speed) {
  if (!std::isfinite(speed) || speed <= 0) return;
  ClockState& s = state();
  std::lock_guard lock(s.mutex);
  const Steady::time_point now = Steady::now();
  // The old speed must still apply here, or simulated time would jump. Going from speed 1 to 10
  // after 5 real seconds anchors at 5, and one real second later the time is 15.
  s.simAnchor = s.nowLocked(now);
  s.realAnchor = now;
  s.speed = speed;
}

Steady::time_point realDeadline(double simTime) {
  ClockState& s = state();
  std::lock_guard lock(s.mutex);
  const double realSeconds = (simTime - s.simAnchor) / s.speed;
  // Far deadlines are cut to a day so that the duration cannot overflow.
  const double clamped = std::fmin(realSeconds, 86400.0);
  return s.realAnchor +
         std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(clamped));
}

void sleepSim(double simSeconds) {
  // Written as a negation so that NaN returns here too.
  if (!(simSeconds > 0)) return;
  std::this_thread::sleep_until(realDeadline(simNow() + simSeconds));
}

}  // namespace platform::camsim
