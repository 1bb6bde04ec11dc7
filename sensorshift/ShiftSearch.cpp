#include "sensorshift/ShiftSearch.h"

namespace sensorshift {

int FindBestShift(const std::int16_t* ref, const std::int16_t* cur, int start, int n, int r) {
  int best = -r;
  std::uint64_t bestSum = 0;
  for (int s = -r; s < r; ++s) {
    std::uint64_t sum = 0;
    for (int j = start + r; j < n - r; ++j) {
      const std::int64_t d = std::int64_t(ref[j]) - std::int64_t(cur[j + s]);
      sum += std::uint64_t(d * d);
    }
    if (s == -r || sum < bestSum) {
      bestSum = sum;
      best = s;
    }
  }
  return best;
}

}  // namespace sensorshift
