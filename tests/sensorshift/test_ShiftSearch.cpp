#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "sensorshift/ShiftSearch.h"

namespace {

using sensorshift::FindBestShift;

// A smooth bump of the given height whose peak lies at `centre`.
std::vector<std::int16_t> Bump(int n, double centre, double height) {
  std::vector<std::int16_t> p(std::size_t(n), 0);
  for (int i = 0; i < n; ++i) {
    const double d = (i - centre) / 40.0;
    p[std::size_t(i)] = std::int16_t(std::lround(height * std::exp(-d * d)));
  }
  return p;
}

TEST(ShiftSearch, FindsTheDisplacementOfAProfile) {
  struct Case {
    double moved;  // samples, positive towards higher indexes
    int expected;
  };
  for (const Case c : {Case{0, 0}, Case{60, 60}, Case{-37, -37}, Case{199, 199}}) {
    const auto ref = Bump(12800, 6400, 20000);
    const auto cur = Bump(12800, 6400 + c.moved, 20000);
    EXPECT_EQ(FindBestShift(ref.data(), cur.data(), 0, 12800, 200), c.expected) << c.moved;
  }
}

TEST(ShiftSearch, SumsDoNotOverflowOnFullScaleProfiles) {
  // Samples at the 16-bit extremes in a pseudo-random order, and a current
  // profile moved by 3 samples and pulled 1000 towards zero: one squared
  // difference is about 2^32 and even the best sum exceeds 32 bits. With
  // 32-bit sums a wrong shift wins.
  const int n = 12800;
  std::vector<std::int16_t> ref(n), cur(n);
  unsigned x = 12345;
  for (int i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    ref[std::size_t(i)] = (x >> 16) & 1 ? 32767 : -32768;
  }
  for (int i = 0; i < n; ++i) {
    const std::int16_t v = ref[std::size_t((i + n - 3) % n)];
    cur[std::size_t(i)] = std::int16_t(v > 0 ? v - 1000 : v + 1000);
  }
  EXPECT_EQ(FindBestShift(ref.data(), cur.data(), 0, n, 200), 3);
}

TEST(ShiftSearch, EqualSumsGiveTheMostNegativeShift) {
  // Flat profiles score the same everywhere.
  const std::vector<std::int16_t> flat(400, 100);
  EXPECT_EQ(FindBestShift(flat.data(), flat.data(), 0, 400, 20), -20);
  // Profiles never taken (length 0) leave the first candidate.
  EXPECT_EQ(FindBestShift(flat.data(), flat.data(), 0, 0, 200), -200);
}

// The search against its definition, on random profiles of random lengths,
// starts and ranges: samples within +-16384 (the calibration's profiles), up to
// the 16-bit extremes, and mixed, with current profiles that are displaced,
// noisy copies of the reference.
TEST(ShiftSearch, MatchesTheDefinitionOnRandomProfiles) {
  std::mt19937 rng(7);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto reference = [](const std::int16_t* ref, const std::int16_t* cur, int start, int n, int r) {
    int best = -r;
    std::uint64_t bestSum = 0;
    for (int s = -r; s < r; ++s) {
      std::uint64_t sum = 0;
      for (int j = start + r; j < n - r; ++j) {
        const std::int64_t d = std::int64_t(ref[j]) - cur[j + s];
        sum += std::uint64_t(d * d);
      }
      if (s == -r || sum < bestSum) {
        bestSum = sum;
        best = s;
      }
    }
    return best;
  };
  for (int trial = 0; trial < 300; ++trial) {
    const int n = pick(0, 700), r = pick(1, 40), start = pick(0, 20);
    const int limit = trial % 3 == 0 ? 16383 : trial % 3 == 1 ? 32767 : 600;
    const int moved = pick(-r, r);
    std::vector<std::int16_t> ref(std::size_t(n) + 64), cur(ref.size());
    for (auto& v : ref) v = std::int16_t(pick(-limit - 1, limit));
    for (std::size_t i = 0; i < cur.size(); ++i) {
      const long k = std::clamp<long>(long(i) - moved, 0, long(ref.size()) - 1);
      cur[i] = std::int16_t(std::clamp(ref[std::size_t(k)] + pick(-50, 50), -32768, 32767));
    }
    if (trial % 7 == 0) cur[std::size_t(pick(0, n))] = -32768;  // one sample out of range
    ASSERT_EQ(FindBestShift(ref.data(), cur.data(), start, n, r),
              reference(ref.data(), cur.data(), start, n, r))
        << trial << ": n " << n << " start " << start << " r " << r << " limit " << limit;
  }
}

}  // namespace
