#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
