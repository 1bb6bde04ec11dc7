/*
 * Exercises least-squares fitting from the linear algebra up to packed calibration bytes.
 * NormalEquations builds the square system, GaussJordan solves it and leaves the inverse in its
 * place, and PolyFit turns x and y into coefficients plus a quality figure r. PolyFitSamples does
 * the same for 16-bit samples and writes the coefficients as 80-bit values. LinearFitSamples fits
 * a straight line over the sample index. The failure cases also pin down what is left in the
 * output: untouched for PolyFit and GaussJordan, zeros for PolyFitSamples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "sensorshift/EepromImage.h"
#include "sensorshift/Extended80.h"
#include "sensorshift/MovementTables.h"
#include "sensorshift/Polyfit.h"

namespace sensorshift {
namespace {

TEST(Polyfit, ExactPolynomialsAreRecovered) {
  const std::vector<std::vector<long double>> polynomials = {
      {3},                           // constant: SST = 0, r = 1
      {-2, 0.5},                     // line
      {1, -0.25, 0.003},             // quadratic
      {5, 0.3, -1e-3, 2e-6, -1e-9},  // degree 4, the calibration's shape
  };
  for (const auto& p : polynomials) {
    SCOPED_TRACE(p.size());
    PolyVector x, y;
    for (int i = 0; i < 60; ++i) {
      const long double xi = i * 17;  // 0 ... 1003, like PWM sweeps
      long double yi = 0, power = 1;
      for (long double c : p) {
        yi += c * power;
        power *= xi;
      }
      x.push_back(xi);
      y.push_back(yi);
    }
    // Five terms are requested even for the shorter polynomials, so the surplus coefficients must
    // come back as zero.
    PolyVector coef = ZeroVector(5);
    const long double r = PolyFit(x, y, coef);
    EXPECT_NEAR(double(r), 1.0, 1e-9);
    for (std::size_t j = 0; j < 5; ++j) {
      const long double want = j < p.size() ? p[j] : 0;
      // An error in coefficient j is multiplied by x^j, with x up to 1003, so the first part of
      // the tolerance shrinks by 1000 per degree: 1e-9 for j = 0, 1e-12 for j = 1. The added 1e-12
      // is a floor that dominates from j = 2 on.
      EXPECT_NEAR(double(coef[j]), double(want), 1e-9 * std::pow(1000.0, -double(j)) + 1e-12) << j;
    }
  }
}

TEST(Polyfit, NoisySamplesFitWithinTheNoise) {
  // The seed is fixed, but the standard leaves the algorithm of normal_distribution to the
  // library, so the bounds below need enough slack for other sequences.
  std::mt19937 rng(2024);
  std::normal_distribution<double> noise(0, 0.5);
  // The curve climbs from 10 to about 50 over the sampled range, far more than the noise deviation
  // of 0.5, so r stays high but below 1.
  const double truth[3] = {10, 0.08, -4e-5};
  PolyVector x, y;
  for (int i = 0; i < 400; ++i) {
    const double xi = i * 2.5;
    x.push_back(xi);
    y.push_back(truth[0] + truth[1] * xi + truth[2] * xi * xi + noise(rng));
  }
  PolyVector coef = ZeroVector(3);
  const long double r = PolyFit(x, y, coef);
  EXPECT_GT(r, 0.95L);
  EXPECT_LT(r, 1.0L);
  EXPECT_NEAR(double(coef[0]), truth[0], 0.2);
  EXPECT_NEAR(double(coef[1]), truth[1], 1e-3);
  EXPECT_NEAR(double(coef[2]), truth[2], 1e-6);

  // Pure noise around a constant fits badly: r near 0.
  PolyVector flat;
  for (int i = 0; i < 400; ++i) flat.push_back(noise(rng));
  PolyVector line = ZeroVector(2);
  EXPECT_LT(PolyFit(x, flat, line), 0.2L);
}

TEST(Polyfit, ArgumentErrorsReturnMinusOneAndKeepCoefficients) {
  struct Case {
    std::size_t terms, xs, ys;
    const char* why;
  };
  // The first case breaks two rules at once, no terms and a single point; the expected text shows
  // that the term count is checked first. The last two pass the argument checks and fail in the
  // solver, because n distinct points give a normal matrix of rank n at most.
  const Case cases[] = {
      {0, 1, 1, "PolyFit called with less than one term"},
      {3, 1, 1, "PolyFit called with less than two points"},
      {3, 5, 4, "PolyFit called with x and y of unequal size"},
      {5, 4, 4, "Error in GaussJordan: matrix is singular"},  // 4 points, 5 terms
      {3, 2, 2, "Error in GaussJordan: matrix is singular"},
  };
  for (const auto& c : cases) {
    PolyVector x(c.xs), y(c.ys);
    for (std::size_t i = 0; i < c.xs; ++i) x[i] = i;
    // The value 42 is a marker: a failed fit must not have written even part of a result over it.
    PolyVector coef(c.terms, 42.0L);
    const char* why = nullptr;
    EXPECT_EQ(PolyFit(x, y, coef, &why), -1.0L);
    EXPECT_STREQ(why, c.why);
    EXPECT_EQ(coef, PolyVector(c.terms, 42.0L));
  }
}

TEST(Polyfit, GaussJordanSolvesAndInverts) {
  // Equal magnitudes everywhere: the first candidate in row-major order is the pivot.
  PolyMatrix A = {{0, 2}, {2, 0}};
  PolyMatrix B = ZeroMatrix(2, 2);
  IntMatrix pivots = ZeroIntMatrix(2, 3);
  ASSERT_TRUE(GaussJordan2(A, {4, 6}, B, pivots));
  EXPECT_EQ(pivots[0][0], 0);
  EXPECT_EQ(pivots[0][1], 1);
  EXPECT_EQ(pivots[1][0], 0);  // after the exchange the only candidate left is (0, 0)
  EXPECT_EQ(pivots[1][1], 0);
  PolyMatrix tie = {{1, -1}, {1, 1}};
  pivots = ZeroIntMatrix(2, 3);
  ASSERT_TRUE(GaussJordan2(tie, {0, 2}, B, pivots));
  EXPECT_EQ(pivots[0][0], 0);
  EXPECT_EQ(pivots[0][1], 0);

  PolyMatrix M = {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}};
  // GaussJordan overwrites M with its inverse, so the product check below needs this copy.
  const PolyMatrix original = M;
  PolyVector x;
  ASSERT_TRUE(GaussJordan(M, {3, 5, 5}, x));
  EXPECT_NEAR(double(x[0]), 1, 1e-15);
  EXPECT_NEAR(double(x[1]), 1, 1e-15);
  EXPECT_NEAR(double(x[2]), 1, 1e-15);
  // A ends as the inverse of A.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      long double s = 0;
      for (int k = 0; k < 3; ++k) s += original[i][k] * M[k][j];
      EXPECT_NEAR(double(s), i == j ? 1 : 0, 1e-15);
    }

  // The second row is twice the first and the right side {1, 2} fits that, so solutions exist but
  // no unique one. This still counts as failure.
  PolyMatrix singular = {{1, 2}, {2, 4}};
  PolyVector untouched = {7, 7};
  EXPECT_FALSE(GaussJordan(singular, {1, 2}, untouched));
  EXPECT_EQ(untouched, (PolyVector{7, 7}));
  PolyMatrix zero = ZeroMatrix(3, 3);
  EXPECT_FALSE(GaussJordan(zero, {0, 0, 0}, untouched));
}

TEST(Polyfit, NormalEquations) {
  // One row per sample, holding 1 and x for x = 0, 1, 2. The product of X transposed with X is
  // {{n, sum x}, {sum x, sum x^2}} = {{3, 3}, {3, 5}}, and b is {sum y, sum x*y} = {9, 0 + 3 +
  // 10}. Small integers are exact, so equality can be tested.
  const PolyMatrix X = {{1, 0}, {1, 1}, {1, 2}};
  PolyMatrix A = ZeroMatrix(2, 2);
  PolyVector b = ZeroVector(2);
  NormalEquations(X, {1, 3, 5}, A, 2, 3, b);
  EXPECT_EQ(A, (PolyMatrix{{3, 3}, {3, 5}}));
  EXPECT_EQ(b, (PolyVector{9, 13}));
}

TEST(Polyfit, SamplesFitPacksCoefficientsForTheCalibrationRecord) {
  // Shifts in 1/20 pixel of a sweep, one sample per step, on a degree-4 curve.
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 200; ++i)
    samples.push_back(std::int16_t(std::lround(-40 + 1.5 * i - 4e-3 * i * i + 5e-6 * i * i * i)));
  EepromImage image;
  const double r = PolyFitSamples(samples.data(), int(samples.size()), image.data() + calib::PFX,
                                  calib::kPolynomialTerms);
  EXPECT_GT(r, 0.9999);
  EXPECT_LE(r, 1.0);
  EXPECT_NEAR(UnpackExtended80(image.pfx(), 1), 1.5, 0.01);
  // The stored polynomial reproduces the samples.
  for (int i = 0; i < 200; i += 13)
    EXPECT_NEAR(EvaluatePolynomial(image.pfx(), 5, i), samples[std::size_t(i)], 0.6) << i;
  // Nothing written beyond the five coefficients.
  EXPECT_EQ(image.bytes[calib::PFX + 50], 0);

  // Too few samples for five terms: -1 and zero coefficients.
  for (int n : {0, 1, 2, 4}) {
    std::uint8_t out[50];
    // The fill makes the zeros below prove that the function wrote them; an early return without
    // output would leave 0xAB.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(PolyFitSamples(samples.data(), n, out, 5), -1.0) << n;
    for (std::uint8_t b : out) ASSERT_EQ(b, 0) << n;
  }
  // Constant samples: r = 1.
  const std::int16_t flat[6] = {9, 9, 9, 9, 9, 9};
  std::uint8_t out[20];
  EXPECT_EQ(PolyFitSamples(flat, 6, out, 2), 1.0);
  EXPECT_NEAR(UnpackExtended80(out, 0), 9, 1e-12);
  EXPECT_NEAR(UnpackExtended80(out, 1), 0, 1e-12);
}

TEST(Polyfit, LinearFitSamples) {
  struct Case {
    std::vector<std::int16_t> y;
    float slope, intercept, tolerance;
  };
  std::vector<Case> cases;
  {
    Case c{{}, 3, 2, 0};
    for (int i = 0; i < 10; ++i) c.y.push_back(std::int16_t(3 * i + 2));
    cases.push_back(c);
  }
  {  // negative samples
    Case c{{}, -5, -100, 1e-4f};
    for (int i = 0; i < 50; ++i) c.y.push_back(std::int16_t(-5 * i - 100));
    cases.push_back(c);
  }
  {  // sums of i^2 and i * y beyond 32 bits
    // The sum of i^2 for i up to 4999 is 41,654,167,500, about ten times the range of 32 bits,
    // while y stays within -3000 to 6998 and so fits 16 bits.
    Case c{{}, 2, -3000, 0.05f};
    for (int i = 0; i < 5000; ++i) c.y.push_back(std::int16_t(2 * i - 3000));
    cases.push_back(c);
  }
  // One sample determines no slope, so the line is flat through it; with no samples both results
  // become 0 instead of keeping the caller's -99.
  cases.push_back({{7}, 0, 7, 0});
  cases.push_back({{}, 0, 0, 0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y.size());
    float slope = -99, intercept = -99;
    LinearFitSamples(c.y.data(), std::uint16_t(c.y.size()), slope, intercept);
    EXPECT_NEAR(slope, c.slope, 1e-6);
    EXPECT_NEAR(intercept, c.intercept, c.tolerance);
  }
}

}  // namespace
}  // namespace sensorshift
