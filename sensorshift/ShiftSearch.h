// The shift search of the actuator calibration: the displacement that best
// aligns a current profile with a reference, by the least sum of squared
// differences. Sums are 64-bit: one squared difference of two 16-bit samples
// already exceeds 32 bits.
#pragma once

#include <cstdint>

namespace sensorshift {

// For every s from -r up to r - 1: S(s) = sum of (ref[j] - cur[j + s])^2 over
// j = start + r ... n - r - 1. Returns the s with the smallest S; among equal
// sums the most negative s. Both arrays hold at least n samples; r >= 1. A
// positive result means that cur is ref displaced towards higher indexes.
int FindBestShift(const std::int16_t* ref, const std::int16_t* cur, int start, int n, int r);

}  // namespace sensorshift
