/*
 * Checks how colour settings become twelve Q12 words, and how those words are applied to pixels.
 * The expected matrices come from a second composition in plain 3 x 3 arrays, which is compared
 * with the library word by word within one unit; the default matrix is compared exactly. Words are
 * stored in reverse order, blue row and blue column first, with a fourth word of zero in each
 * group, so the tests convert between that layout and ordinary RGB rows. The pixel tests then run
 * the words over RGB24 and RGB32 buffers and compare with exact integer arithmetic, including the
 * pixels at the end that do not fill a group.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "imaging/ColorMatrix.h"

namespace imaging {
namespace {

using M3 = std::array<std::array<double, 3>, 3>;

// Row-major: v[5] becomes m[1][2].
M3 FromRows(const double* v) {
  M3 m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = v[3 * i + j];
  return m;
}

// Applied to a column vector, the right factor acts first, so Mul(step, p) adds a step after those
// already in p.
M3 Mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

// Inverse by cofactors divided by the determinant. The determinant is not checked, so the matrix
// must be regular; the only use is on YuvMatrix.
M3 Inv(const M3& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Rows are derived from j and columns from i, which gives the transpose the inverse needs.
      // Counting cyclically also brings the sign along: r[0][1] comes out as (m[2][1] m[0][2] -
      // m[2][2] m[0][1]) / det, with no separate minus.
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      r[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
    }
  return r;
}

// The composition written out directly, for comparison within one unit.
Q12Matrix Compose(const M3& base, double hue, double wbU, double wbV, double gain, double satU,
                  double satV) {
  // The order matters: base matrix, conversion to YUV, hue, white balance, gain and saturation,
  // and back. The middle steps do not commute, so swapping two of them gives other words.
  const M3 y = FromRows(YuvMatrix);
  M3 p = Mul(y, base);
  const double t = hue * 3.1415926535 / 180.0;
  // Turns the U/V plane by the hue angle and leaves Y alone.
  p = Mul(M3{{{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}}}, p);
  // Adds a share of Y to U and V, so the shift grows with brightness and black stays black. With
  // wbU = 0.2, U gains 0.1 Y.
  p = Mul(M3{{{1, 0, 0}, {0.5 * wbU, 1, 0}, {0.5 * wbV, 0, 1}}}, p);
  // Gain scales Y only; U and V have factors of their own.
  p = Mul(M3{{{gain, 0, 0}, {0, satU, 0}, {0, 0, satV}}}, p);
  p = Mul(Inv(y), p);
  // Zeroed because the loop never reaches words 3, 7 and 11.
  Q12Matrix q{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      q[4 * (2 - i) + (2 - j)] = std::int16_t(std::clamp(p[i][j], -8.0, 7.999) * 4096.0);
  return q;
}

// Storing truncates, so a tiny floating-point difference can move a word by one; more than that is
// an error.
void ExpectNear(const Q12Matrix& got, const Q12Matrix& want) {
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(got[i], want[i], 1) << "word " << i;
}

TEST(ComputeColorMatrix, DefaultsGiveTheDocumentedWords) {
  Q12Matrix q{};
  ASSERT_TRUE(ComputeColorMatrix(ColorSettings{}, &q));
  // Each group adds up to 4095 or 4096, about 1.0, so grey input stays grey to within rounding.
  const Q12Matrix expected = {7458, -3571, 208, 0, -385, 5193, -712, 0, -516, -413, 5025, 0};
  EXPECT_EQ(q, expected);
  // Index 0 with an RGB sensor composes the same default matrix.
  ColorSettings s;
  s.matrixIndex = 0;
  ASSERT_TRUE(ComputeColorMatrix(s, &q));
  EXPECT_EQ(q, expected);
}

TEST(ComputeColorMatrix, ZeroSaturationGivesTheLumaRowEverywhere) {
  ColorSettings s;
  // With U and V gone only Y is left, and it contributes equally to red, green and blue, so the
  // three groups become the same.
  s.saturationU = s.saturationV = 0.0;
  Q12Matrix q{};
  ASSERT_TRUE(ComputeColorMatrix(s, &q));
  // Luma row of RgbMatrixDefault in BGR order: 0.299 m[0] + 0.587 m[1] + 0.114 m[2].
  const M3 m = FromRows(RgbMatrixDefault);
  for (int group = 0; group < 3; ++group)
    for (int j = 0; j < 3; ++j) {
      // Column 2 - j, because the words of a group run blue, green, red while m has its columns in
      // red, green, blue order.
      const double luma = 0.299 * m[0][2 - j] + 0.587 * m[1][2 - j] + 0.114 * m[2][2 - j];
      EXPECT_NEAR(q[4 * group + j], luma * 4096.0, 1.0);
    }
  // The tolerance above would let the groups differ by one; they must be exactly equal.
  EXPECT_EQ(q[0], q[4]);
  EXPECT_EQ(q[4], q[8]);
}

TEST(ComputeColorMatrix, ClampsBeforeStoring) {
  // Identity base with gain and saturations k: the composed matrix is k I.
  ColorSettings s;
  s.matrixIndex = 14;
  // 9.5 lies above the upper limit, so the diagonal words 0, 5 and 10 stop at 32763. Without the
  // clamp 9.5 x 4096 = 38912 would not fit the 16-bit word.
  s.gain = s.saturationU = s.saturationV = 9.5;
  Q12Matrix q{};
  ASSERT_TRUE(ComputeColorMatrix(s, &q));
  EXPECT_EQ(q[0], 32763);
  EXPECT_EQ(q[5], 32763);
  EXPECT_EQ(q[10], 32763);
  // -8.2 x 4096 is about -33587, below the range, and stops at -32768.
  s.gain = s.saturationU = s.saturationV = -8.2;
  ASSERT_TRUE(ComputeColorMatrix(s, &q));
  EXPECT_EQ(q[0], -32768);
  EXPECT_EQ(q[5], -32768);
  EXPECT_EQ(q[10], -32768);
  for (int i : {1, 2, 4, 6, 8, 9}) EXPECT_EQ(q[i], 0);
}

TEST(ComputeColorMatrix, BaseMatrixPerIndexAndSensor) {
  // Index 14 is the identity for both sensor kinds. With a CMY sensor, indices 1 to 5 choose among
  // three matrices and the others tried give the identity; an RGB sensor gets its default matrix
  // at 13 as well.
  struct Row {
    int index;
    bool cmy;
    const double* base;  // null: identity
  } rows[] = {
      {14, false, nullptr},          {14, true, nullptr},          {1, true, CmyMatrixFluorescent},
      {2, true, CmyMatrixDaylight},  {3, true, CmyMatrixDaylight}, {4, true, CmyMatrixXenon},
      {5, true, CmyMatrixXenon},     {0, true, nullptr},           {9, true, nullptr},
      {13, false, RgbMatrixDefault},
  };
  for (const Row& r : rows) {
    ColorSettings s;
    s.matrixIndex = r.index;
    s.cmySensor = r.cmy;
    Q12Matrix q{};
    ASSERT_TRUE(ComputeColorMatrix(s, &q));
    const M3 base = r.base ? FromRows(r.base) : M3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    // ExpectNear reports only the word number, so the trace adds which index failed.
    SCOPED_TRACE(r.index);
    ExpectNear(q, Compose(base, 0, 0, 0, 1, 1, 1));
  }
}

// The values are all different and none is neutral, so steps in the wrong order or U and V
// exchanged would show in the words.
TEST(ComputeColorMatrix, HueWhiteBalanceAndGainFollowTheLumaSpace) {
  ColorSettings s;
  s.hue = 30.0;
  s.whiteBalanceU = 0.2;
  s.whiteBalanceV = -0.1;
  s.gain = 1.3;
  s.saturationU = 0.8;
  s.saturationV = 1.2;
  Q12Matrix q{};
  ASSERT_TRUE(ComputeColorMatrix(s, &q));
  ExpectNear(q, Compose(FromRows(RgbMatrixDefault), 30.0, 0.2, -0.1, 1.3, 0.8, 1.2));
  // Hue 180 negates U and V: m' = Y^-1 diag(1, -1, -1) Y m.
  s = ColorSettings{};
  s.hue = 180.0;
  ASSERT_TRUE(ComputeColorMatrix(s, &q));
  ExpectNear(q, Compose(FromRows(RgbMatrixDefault), 0, 0, 0, 1, -1, -1));
}

TEST(ComputeColorMatrix, CustomAndRegistryMatrices) {
  // In stored order word 0 is blue, word 5 green and word 10 red, so the equivalent RGB rows below
  // read 0.25, 0.5, 1 from red to blue.
  Q12Matrix custom = {4096, 0, 0, 0, 0, 2048, 0, 0, 0, 0, 1024, 0};
  ColorSettings s;
  s.matrixIndex = 15;
  s.customMatrix = custom.data();
  Q12Matrix q{};
  ASSERT_TRUE(ComputeColorMatrix(s, &q));
  // Blue kept, green halved, red quartered.
  ExpectNear(q, Compose(M3{{{0.25, 0, 0}, {0, 0.5, 0}, {0, 0, 1}}}, 0, 0, 0, 1, 1, 1));

  // Without a custom matrix at index 15 the previous words stay.
  s.customMatrix = nullptr;
  // The failing call must not touch its output: a caller that ignores the result goes on with the
  // previous matrix.
  const Q12Matrix before = q;
  EXPECT_FALSE(ComputeColorMatrix(s, &q));
  EXPECT_EQ(q, before);

  // A registry slot replaces the built-in matrix of its index, but not 14 or 15.
  RegistryMatrices slots;
  slots[3] = Q12Matrix{0, 0, 4096, 0, 0, 4096, 0, 0, 4096, 0, 0, 0};  // swap red and blue
  // Filled so that the check at index 14 means something: if the slot were used, the result would
  // be custom's diagonal and not the identity.
  slots[14] = custom;
  s = ColorSettings{};
  s.registryMatrices = &slots;
  s.matrixIndex = 3;
  ASSERT_TRUE(ComputeColorMatrix(s, &q));
  ExpectNear(q, Compose(M3{{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}}, 0, 0, 0, 1, 1, 1));
  s.matrixIndex = 14;
  ASSERT_TRUE(ComputeColorMatrix(s, &q));
  ExpectNear(q, Compose(M3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0, 0, 0, 1, 1, 1));
}

TEST(MatrixType, LoadQ12InverseAndProduct) {
  // The zero at the end of each group is skipped on loading, so word 10, the value 9, becomes
  // element (0, 0).
  const std::int16_t words[12] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  const Matrix m = LoadQ12Matrix(words);
  // m[i][j] = word[4 (2 - i) + (2 - j)] / 4096
  EXPECT_DOUBLE_EQ(m.at(0, 0), 9 / 4096.0);
  EXPECT_DOUBLE_EQ(m.at(0, 2), 7 / 4096.0);
  EXPECT_DOUBLE_EQ(m.at(2, 0), 3 / 4096.0);
  EXPECT_DOUBLE_EQ(m.at(1, 1), 5 / 4096.0);

  const Matrix y(YuvMatrix);
  Matrix inv, prod;
  ASSERT_TRUE(y.Inverse(&inv));
  ASSERT_TRUE(Matrix::Product(y, inv, &prod));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(prod.at(i, j), i == j ? 1.0 : 0.0, 1e-12);

  // The second row is twice the first, and with small integers the determinant is exactly 0. z
  // starts as the identity to show that a failed Inverse overwrites its output with zeros.
  const double singular[9] = {1, 2, 3, 2, 4, 6, 1, 1, 1};
  Matrix z = Matrix::Identity3();
  EXPECT_FALSE(Matrix(singular).Inverse(&z));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(z.at(i, j), 0.0);

  // Three columns cannot meet two rows. Product leaves r as it was when it fails, where Inverse
  // clears its output.
  Matrix a, b, r = Matrix::Identity3();
  a.Assign(2, 3);
  b.Assign(2, 2);
  EXPECT_FALSE(Matrix::Product(a, b, &r));
  EXPECT_FALSE(Matrix::Product(Matrix(), b, &r));
  EXPECT_EQ(r.rows(), 3);  // untouched
  EXPECT_EQ(Matrix().Row(0), nullptr);

  // Larger matrices allocate their storage; copies are deep.
  Matrix big;
  std::vector<double> v(16);
  // The four indices are the diagonal of a 4 x 4 matrix, so this is 2 I: determinant 2^4 = 16 and
  // inverse 0.5 I.
  for (int i = 0; i < 16; ++i) v[i] = i == 0 || i == 5 || i == 10 || i == 15 ? 2.0 : 0.0;
  big.Assign(4, 4, v.data());
  EXPECT_TRUE(big.ownsStorage());
  EXPECT_DOUBLE_EQ(big.Determinant(), 16.0);
  // The write to copy must not show in big, which it would if the two shared one allocation.
  Matrix copy = big;
  copy.at(0, 0) = 5.0;
  EXPECT_DOUBLE_EQ(big.at(0, 0), 2.0);
  Matrix bigInv;
  ASSERT_TRUE(big.Inverse(&bigInv));
  EXPECT_DOUBLE_EQ(bigInv.at(3, 3), 0.5);
  EXPECT_FALSE(Matrix::Zero3().ownsStorage());
}

// ---- Applying the words -------------------------------------------------------------

const std::int16_t kDefault[12] = {7458, -3571, 208, 0, -385, 5193, -712, 0, -516, -413, 5025, 0};

// First case, blue: (7458 x 100 - 3571 x 150 + 208 x 200) / 4096 = 61.46, stored as 61. White
// gives 254 in blue because that group adds up to 4095. Pure green gives a negative blue, clamped
// to 0, and a green of about 323, clamped to 255.
TEST(ApplyColorMatrix, DocumentedPixels) {
  struct {
    std::uint8_t in[3], out[3];
  } cases[] = {
      {{100, 150, 200}, {61, 146, 217}},
      {{255, 255, 255}, {254, 255, 255}},
      {{0, 255, 0}, {0, 255, 0}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> px;
    // Four pixels are the smallest RGB24 group that is corrected; for RGB32 below, two are enough.
    for (int i = 0; i < 4; ++i) px.insert(px.end(), c.in, c.in + 3);
    ApplyColorMatrixRgb24(kDefault, px.data(), 4);
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(px[i * 3 + k], c.out[k]);
    std::vector<std::uint8_t> px32;
    for (int i = 0; i < 2; ++i) {
      px32.insert(px32.end(), c.in, c.in + 3);
      px32.push_back(0x77);
    }
    ApplyColorMatrixRgb32(kDefault, px32.data(), 2);
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(px32[i * 4 + k], c.out[k]);
      EXPECT_EQ(px32[i * 4 + 3], c.out[1]);  // the green result
    }
  }
}

// RGB24 is corrected in groups of four, so 8 of 10 pixels change. RGB32 goes in pairs, so 2 of 3
// change, and the last pixel keeps its fourth byte too.
TEST(ApplyColorMatrix, TrailingPixelsAreLeftUncorrected) {
  std::vector<std::uint8_t> px(30);
  for (int i = 0; i < 10; ++i) {
    px[i * 3] = 100;
    px[i * 3 + 1] = 150;
    px[i * 3 + 2] = 200;
  }
  ApplyColorMatrixRgb24(kDefault, px.data(), 10);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(px[i * 3], 61) << i;
  for (int i = 8; i < 10; ++i) EXPECT_EQ(px[i * 3], 100) << i;

  std::vector<std::uint8_t> px32(12);
  for (int i = 0; i < 3; ++i) {
    px32[i * 4] = 100;
    px32[i * 4 + 1] = 150;
    px32[i * 4 + 2] = 200;
    px32[i * 4 + 3] = 9;
  }
  ApplyColorMatrixRgb32(kDefault, px32.data(), 3);
  EXPECT_EQ(px32[4], 61);
  EXPECT_EQ(px32[8], 100);
  EXPECT_EQ(px32[11], 9);

  // Frames of fewer pixels than a group are left alone (exact-size buffers).
  for (int n = 0; n < 4; ++n) {
    auto buf = std::make_unique<std::uint8_t[]>(std::size_t(n) * 3 + 1);
    std::fill(buf.get(), buf.get() + n * 3, 100);
    ApplyColorMatrixRgb24(kDefault, buf.get(), n);
    for (int i = 0; i < n * 3; ++i) EXPECT_EQ(buf[i], 100);
  }
  auto one = std::make_unique<std::uint8_t[]>(4);
  std::fill(one.get(), one.get() + 4, 100);
  ApplyColorMatrixRgb32(kDefault, one.get(), 1);
  EXPECT_EQ(one[0], 100);
}

TEST(ApplyColorMatrix, ExactIntegerResultsOverTheWholeCoefficientRange) {
  // A fixed seed, so a failing round can be repeated.
  std::mt19937 rng(42);
  for (int round = 0; round < 200; ++round) {
    std::int16_t q[12] = {};
    for (int i = 0; i < 12; ++i)
      if (i % 4 != 3) {
        // Half of the words sit at the two ends of the range, where sums are largest: 3 x 32768 x
        // 255 is about 25 million, far beyond 16 bits.
        const int pick = rng() % 4;
        q[i] = pick == 0 ? -32768 : pick == 1 ? 32763 : std::int16_t(rng());
      }
    // Both counts are multiples of four, so no pixel is left uncorrected and the comparison can
    // cover the whole frame.
    const int n = round % 2 ? 64 : 84;  // whole vector chunks, or a tail after them
    std::vector<std::uint8_t> px(n * 3), px32(n * 4);
    for (auto& e : px) e = std::uint8_t(rng());
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) px32[i * 4 + k] = px[i * 3 + k];
    // The correction works in place, so the inputs must be kept for the reference sum.
    const std::vector<std::uint8_t> orig = px;
    ApplyColorMatrixRgb24(q, px.data(), n);
    ApplyColorMatrixRgb32(q, px32.data(), n);
    for (int i = 0; i < n; ++i)
      for (int ch = 0; ch < 3; ++ch) {
        std::int64_t s = 0;
        for (int k = 0; k < 3; ++k) s += std::int64_t(q[4 * ch + k]) * orig[i * 3 + k];
        // C++ division rounds toward zero, so negative sums are rounded down by hand: s = -1 gives
        // -((1 + 4095) / 4096) = -1.
        const std::int64_t floor = s >= 0 ? s / 4096 : -((-s + 4095) / 4096);
        const int want = int(std::clamp<std::int64_t>(floor, 0, 255));
        ASSERT_EQ(px[i * 3 + ch], want) << "pixel " << i << " channel " << ch;
        ASSERT_EQ(px32[i * 4 + ch], want);
      }
  }
}

}  // namespace
}  // namespace imaging
