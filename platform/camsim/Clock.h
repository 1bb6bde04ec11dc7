// The simulator's time: simulated seconds that run `speed` times as fast as real
// time, so that long exposures, settle times and warm-ups pass quickly in tests.
// The speed starts at $QUENFOR_SIM_TIMESCALE (default 1) and can be changed at
// any time; simulated time stays continuous across a change.
#pragma once

#include <chrono>

namespace platform::camsim {

// Simulated seconds since the first use of the clock.
double simNow();
// Simulated seconds per real second.
double timeSpeed();
// Values <= 0 or not finite are ignored.
void setTimeSpeed(double speed);
// The real instant at which simNow() reaches simTime (at the current speed).
std::chrono::steady_clock::time_point realDeadline(double simTime);
// Sleeps for the real time that `simSeconds` take at the current speed.
void sleepSim(double simSeconds);

}  // namespace platform::camsim
