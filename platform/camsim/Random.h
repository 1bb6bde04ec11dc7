// The simulator's random numbers: small seeded generators that give the same
// values on every host, so a camera of a given serial number is always the
// same camera.
#pragma once

#include <cstdint>

namespace platform::camsim {

// splitmix64: advances the state and returns a well-mixed value; any state,
// also 0, is fine. For parameters drawn once (actuators, hot pixels, scenes).
inline std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A value in [0, 1) from the top 53 bits.
inline double unitInterval(std::uint64_t& state) {
  return double(splitmix64(state) >> 11) * 0x1.0p-53;
}

// A value in [lo, hi).
inline double uniform(std::uint64_t& state, double lo, double hi) {
  return lo + (hi - lo) * unitInterval(state);
}

// xorshift64*: the fast stream behind per-pixel noise. The state must not be 0.
inline std::uint64_t xorshift64star(std::uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1Dull;
}

}  // namespace platform::camsim
