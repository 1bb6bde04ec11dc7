#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "sensorshift/SubpixKernels.h"

namespace sensorshift {
namespace {

TEST(Subpix, CubicKernel) {
  struct Case {
    int i, n;
    double value;
  };
  const Case cases[] = {{0, 20, 1},         {20, 20, 0},         {-20, 20, 0},
                        {40, 20, 0},        {-40, 20, 0},        {10, 20, 0.625},
                        {-10, 20, 0.625},   {30, 20, -0.125},    {5, 20, 0.890625},
                        {15, 20, 0.296875}, {25, 20, -0.140625}, {60, 20, 0},
                        {1, 1, 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(CubicKernel(c.i, c.n), c.value) << c.i;

  BuildCubicKernelTable();
  EXPECT_EQ(CubicKernelTable[40], 1.0f);
  EXPECT_EQ(CubicKernelTable[0], 0.0f);
  EXPECT_EQ(CubicKernelTable[80], 0.0f);
  EXPECT_EQ(CubicKernelTable[50], 0.625f);
  // Weights of the four neighbours add up to one at every fraction.
  for (int f = 0; f < 20; ++f) {
    const double sum = CubicKernelTable[std::size_t(40 - f - 20 + 40) - 40] +
                       CubicKernelTable[std::size_t(40 - f)] +
                       CubicKernelTable[std::size_t(60 - f)] +
                       CubicKernelTable[std::size_t(80 - f)];
    EXPECT_NEAR(sum, 1.0, 1e-6) << f;
  }
}

std::vector<std::int16_t> Upsample(const std::vector<std::int16_t>& in) {
  std::vector<std::int16_t> out(in.size() * 20, std::int16_t(-7777));
  UpsampleProfile(out.data(), in.data(), int(in.size()), 20);
  return out;
}

TEST(Subpix, ConstantProfileStaysConstantInside) {
  const std::vector<std::int16_t> in(640, 345);
  const auto out = Upsample(in);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i < 40 || i >= 20 * 638)
      ASSERT_EQ(out[i], 0) << i;
    else
      ASSERT_EQ(out[i], 345) << i;
  }
}

TEST(Subpix, StepProfile) {
  std::vector<std::int16_t> in(32, 100);
  for (int k = 17; k < 32; ++k) in[std::size_t(k)] = 200;
  const auto out = Upsample(in);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(out[std::size_t(i)], 0);
  for (int i = 600; i < 640; ++i) EXPECT_EQ(out[std::size_t(i)], 0);
  for (int k = 2; k < 30; ++k) EXPECT_EQ(out[std::size_t(20 * k)], in[std::size_t(k)]) << k;
  // Between samples 16 and 17 the output rises; the kernel under- and overshoots around it.
  for (int i = 320; i < 340; ++i) EXPECT_LE(out[std::size_t(i)], out[std::size_t(i + 1)]) << i;
  int low = 1000, high = 0;
  for (int i = 40; i < 600; ++i) {
    low = std::min<int>(low, out[std::size_t(i)]);
    high = std::max<int>(high, out[std::size_t(i)]);
  }
  EXPECT_LT(low, 100);
  EXPECT_GT(high, 200);
  EXPECT_EQ(out[330], 150);  // halfway, by symmetry
}

TEST(Subpix, NegativeSamplesAndRounding) {
  std::vector<std::int16_t> in = {5, -3, 8, -1, 0, 12, -9, 4, 4, -32768, 32767, 1, 0};
  const auto out = Upsample(in);
  for (std::size_t k = 2; k + 2 < in.size(); ++k) {
    const int v = in[k];
    // +0.5 then truncation toward zero: -v comes out as -v + 1.
    EXPECT_EQ(out[20 * k], v < 0 ? v + 1 : v) << k;
  }
  // The kernel's overshoot beside full-scale samples is limited to the 16-bit range, never
  // wrapped: below the negative sample (between 8 and 9) and above the positive one (between 10
  // and 11).
  bool lowLimited = false, highLimited = false;
  for (std::size_t i = 161; i < 180; ++i) {
    EXPECT_LT(out[i], 0) << i;
    lowLimited = lowLimited || out[i] == -32768;
  }
  for (std::size_t i = 201; i < 220; ++i) {
    EXPECT_GT(out[i], 0) << i;
    highLimited = highLimited || out[i] == 32767;
  }
  EXPECT_TRUE(lowLimited);
  EXPECT_TRUE(highLimited);
}

TEST(Subpix, ShortProfilesStayZero) {
  for (int n : {1, 2, 3, 4}) {
    const auto out = Upsample(std::vector<std::int16_t>(std::size_t(n), 50));
    for (auto v : out) ASSERT_EQ(v, 0) << n;
  }
  const auto five = Upsample(std::vector<std::int16_t>(5, 50));
  for (int i = 40; i < 60; ++i) EXPECT_EQ(five[std::size_t(i)], 50);
  std::int16_t untouched = 1;
  UpsampleProfile(&untouched, &untouched, 1, 0);
  EXPECT_EQ(untouched, 1);
}

// A smooth profile and the same profile shifted by a known fraction of a sample: matching the
// up-sampled profiles recovers the shift to within a twentieth, exactly at whole and half
// samples where the kernel is symmetric.
TEST(Subpix, RecoversAnalyticShifts) {
  const int n = 160;
  auto profile = [&](double shift) {
    std::vector<std::int16_t> p(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
      const double t = k - 80 + shift;
      p[std::size_t(k)] =
          std::int16_t(std::lround(1000 + 800 * std::exp(-t * t / 50.0) +
                                   300 * std::sin(t * 0.21) * std::exp(-t * t / 800.0)));
    }
    return p;
  };
  const auto a = Upsample(profile(0));
  for (int expected : {0, 3, 7, 10, 13, 19, 20, 26, 30, -9, -10}) {
    const auto b = Upsample(profile(expected / 20.0));
    long long bestSad = std::numeric_limits<long long>::max();
    int best = 999;
    for (int lag = -40; lag <= 40; ++lag) {
      long long sad = 0;
      for (int i = 400; i < 20 * n - 400; ++i)
        sad += std::llabs(long(a[std::size_t(i)]) - b[std::size_t(i - lag)]);
      if (sad < bestSad) {
        bestSad = sad;
        best = lag;
      }
    }
    if (expected % 10 == 0) {
      EXPECT_EQ(best, expected);
    } else {
      EXPECT_LE(std::abs(best - expected), 1) << expected;
    }
  }
  // Between samples the up-sampled value follows the analytic profile closely.
  const auto p = profile(0);
  double worst = 0;
  for (int i = 400; i < 20 * n - 400; ++i) {
    const double t = i / 20.0 - 80;
    const double truth =
        1000 + 800 * std::exp(-t * t / 50.0) + 300 * std::sin(t * 0.21) * std::exp(-t * t / 800.0);
    worst = std::max(worst, std::fabs(a[std::size_t(i)] - truth));
  }
  EXPECT_LT(worst, 25);
}

}  // namespace
}  // namespace sensorshift
