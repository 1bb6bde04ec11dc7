// The still-image filter kernels against plain reference loops written from
// the filters' definitions, on both copies of the row loops, and the numeric
// cases the filters are known by.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "viewer/still/Filterkernels.h"

using namespace filterkernels;

namespace {

using Image = std::vector<BYTE>;

Image RandomImage(int w, int h, unsigned seed, int levels = 256) {
  std::mt19937 rng(seed);
  Image image(std::size_t(w) * h * 3);
  for (auto& b : image) b = BYTE(rng() % unsigned(levels) * (255 / std::max(levels - 1, 1)));
  return image;
}

Image Flat(int w, int h, BYTE v) {
  return Image(std::size_t(w) * h * 3, v);
}

BYTE& At(Image& image, int w, int x, int y, int c) {
  return image[(std::size_t(y) * w + x) * 3 + std::size_t(c)];
}

// Runs a test body once per copy of the row loops the processor has.
template <typename Body>
void ForEachInstructionSet(Body&& body) {
  for (InstructionSet set : {InstructionSet::Baseline, InstructionSet::Avx2}) {
    if (set > ProcessorInstructionSet()) continue;
    LimitInstructionSet(set);
    SCOPED_TRACE(InstructionSetName(set));
    body();
  }
  LimitInstructionSet(InstructionSet::Avx2);
}

// The convolution as defined: 32-bit sums over the 7 x 7 window of the source,
// optional channel average, truncating division, bias, clamp.
Image ReferenceConvolve(const Image& src, int w, int h, const Kernel7x7& k, int bias, int divisor,
                        bool separate) {
  Image out = src;
  for (int y = 3; y < h - 3; ++y)
    for (int x = 3; x < w - 3; ++x) {
      std::int64_t sum[3] = {0, 0, 0};
      for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c)
          for (int ch = 0; ch < 3; ++ch)
            sum[ch] += std::int64_t(k[std::size_t(r * 7 + c)]) *
                       src[(std::size_t(y + r - 3) * w + (x + c - 3)) * 3 + std::size_t(ch)];
      if (!separate) sum[0] = sum[1] = sum[2] = (sum[0] + sum[1] + sum[2]) / 3;
      for (int ch = 0; ch < 3; ++ch) {
        const std::int64_t v = sum[ch] / divisor + bias;
        out[(std::size_t(y) * w + x) * 3 + std::size_t(ch)] = BYTE(std::clamp<std::int64_t>(v, 0, 255));
      }
    }
  return out;
}

}  // namespace

TEST(FilterKernels, ConvolutionMatchesDefinitionForEveryKernelAndMode) {
  // Wide enough for several chunks of the row loops and an odd remainder.
  const int w = 301, h = 23;
  const Image src = RandomImage(w, h, 7);
  struct Case {
    const char* name;
    Kernel7x7 kernel;
    int bias, divisor;
  };
  std::vector<Case> cases;
  for (int id = 0; id < FixedKernelCount; ++id) {
    const FixedKernel& k = BuiltInKernel(id);
    cases.push_back({"fixed", k.coefficients, k.bias, k.divisor});
  }
  // User kernels: large coefficients (32-bit sums), odd and even divisors,
  // negative bias, all zeros.
  Kernel7x7 big{};
  std::mt19937 rng(3);
  for (auto& c : big) c = std::int32_t(rng() % (2 * MaxUserCoefficient + 1)) - MaxUserCoefficient;
  cases.push_back({"big", big, 0, 1});
  cases.push_back({"big/7", big, 0, 7});
  cases.push_back({"big/1024", big, 0, 1024});
  Kernel7x7 small{};
  small[24] = 5;
  small[10] = -3;
  small[40] = 2;
  cases.push_back({"small/3 bias", small, -40, 3});
  cases.push_back({"small/16", small, 7, 16});
  cases.push_back({"zeros", Kernel7x7{}, 100, 1});
  Kernel7x7 edge = {};  // the corners of the window
  edge[0] = 1;
  edge[6] = -1;
  edge[42] = 2;
  edge[48] = -2;
  cases.push_back({"corners", edge, 128, 1});

  ForEachInstructionSet([&] {
    for (const Case& c : cases)
      for (bool separate : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (separate ? " separate" : " together"));
        Image image = src;
        ASSERT_TRUE(Convolve7x7(image.data(), w, h, c.kernel, c.bias, c.divisor, separate));
        EXPECT_EQ(image, ReferenceConvolve(src, w, h, c.kernel, c.bias, c.divisor, separate));
      }
  });
}

// The sixteen built-in kernels: bias, divisor and the centred block, rows top
// to bottom; every coefficient outside the block is 0.
TEST(FilterKernels, BuiltInKernelsAreTheMenuEffects) {
  struct Case {
    int id;
    int bias, divisor;
    const char* rows;
  } cases[] = {
      {0, 0, 1, "-2 -2 -2 -2 -2 / -2 -3 -3 -3 -2 / -2 -3 53 -3 -2 / -2 -3 -3 -3 -2 / -2 -2 -2 -2 -2"},
      {1, 0, 1, "0 1 2 1 0 / 1 2 3 2 1 / 2 3 -35 3 2 / 1 2 3 2 1 / 0 1 2 1 0"},
      {2, 0, 1,
       "-5 -2 0 0 0 0 0 / -2 0 0 0 0 0 0 / 0 0 0 0 0 0 0 / 0 0 0 0 0 0 0 / 0 0 0 0 0 0 0 / "
       "0 0 0 0 0 0 2 / 0 0 0 0 0 2 6"},
      {3, 0, 1, "1 1 1 / 1 -7 1 / 1 1 1"},
      {4, 50, 1, "-5 -5 -5 / -5 39 -5 / -5 -5 -5"},
      {5, 0, 1, "-1 0 0 0 0 / 0 0 0 0 0 / 0 0 0 0 0 / 0 0 0 0 0 / 0 0 0 0 2"},
      {6, 0, 1, "-4 -4 -4 / -4 20 0 / -4 0 0"},
      {7, 0, 1, "-4 -3 -2 -1 0 / -3 0 0 0 1 / -2 0 0 0 2 / -1 0 0 0 3 / 0 1 2 3 4"},
      {8, 90, 1, "-1 -1 -1 -1 0 / -1 -1 -1 0 1 / -1 -1 0 1 1 / -1 0 1 1 1 / 0 1 1 1 1"},
      {9, 0, 1,
       "-11 -9 -13 -8 0 / -12 -11 -10 0 11 / -10 -9 1 9 10 / -9 0 11 10 11 / 0 11 10 9 10"},
      {10, 0, 1,
       "1 1 1 1 1 1 1 / 1 0 0 0 0 0 1 / 1 0 0 0 0 0 1 / 1 0 0 -23 0 0 1 / 1 0 0 0 0 0 1 / "
       "1 0 0 0 0 0 1 / 1 1 1 1 1 1 1"},
      {11, 128, 1, "-1 -1 0 / -1 0 1 / 0 1 1"},
      {12, 0, 8, "-1 -1 -1 -1 -1 / -1 2 2 2 -1 / -1 2 8 2 -1 / -1 2 2 2 -1 / -1 -1 -1 -1 -1"},
      {13, 0, 1, "-1 -1 -1 / -1 9 -1 / -1 -1 -1"},
      {14, 0, 1, "-1 -2 -1 / -2 13 -2 / -1 -2 -1"},
      {15, 0, 1, "1"},
  };
  ASSERT_EQ(std::size(cases), std::size_t(FixedKernelCount));
  for (const Case& c : cases) {
    SCOPED_TRACE("kernel " + std::to_string(c.id));
    std::vector<int> values;
    int side = 1;
    for (const char* p = c.rows; *p;) {
      if (*p == ' ') {
        ++p;
      } else if (*p == '/') {
        ++side;
        ++p;
      } else {
        char* end = nullptr;
        values.push_back(int(std::strtol(p, &end, 10)));
        p = end;
      }
    }
    ASSERT_EQ(values.size(), std::size_t(side * side));
    Kernel7x7 expected{};
    const int first = 3 - side / 2;
    for (int r = 0; r < side; ++r)
      for (int col = 0; col < side; ++col)
        expected[std::size_t((first + r) * 7 + first + col)] = values[std::size_t(r * side + col)];
    const FixedKernel& k = BuiltInKernel(c.id);
    EXPECT_EQ(k.coefficients, expected);
    EXPECT_EQ(k.bias, c.bias);
    EXPECT_EQ(k.divisor, c.divisor);
  }
}

TEST(FilterKernels, FlatImagesGiveTheKnownLevels) {
  // Edge Detect sums to -1 with bias 50, Emboss to 0 with bias 128.
  struct Case {
    int id;
    BYTE level;
    BYTE interior;
  } cases[] = {{4, 20, 30}, {4, 100, 0}, {11, 20, 128}, {11, 200, 128}};
  ForEachInstructionSet([&] {
    for (const Case& c : cases) {
      const int w = 40, h = 12;
      Image image = Flat(w, h, c.level);
      const FixedKernel& k = BuiltInKernel(c.id);
      ASSERT_TRUE(Convolve7x7(image.data(), w, h, k.coefficients, k.bias, k.divisor, true));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool inside = x >= 3 && x < w - 3 && y >= 3 && y < h - 3;
          EXPECT_EQ(At(image, w, x, y, 1), inside ? c.interior : c.level) << x << "," << y;
        }
    }
  });
}

TEST(FilterKernels, SmallImagesAreLeftUnchanged) {
  const std::pair<int, int> sizes[] = {{1, 1}, {6, 6}, {6, 50}, {50, 6}, {3, 9}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Image src = RandomImage(w, h, 11);
    Image image = src;
    const FixedKernel& k = BuiltInKernel(13);
    EXPECT_TRUE(Convolve7x7(image.data(), w, h, k.coefficients, k.bias, k.divisor, true));
    EXPECT_TRUE(Convolve7x7(image.data(), w, h, k.coefficients, 0, 1, false));
    EXPECT_TRUE(MedianChannels3x3(image.data(), w, h));
    EXPECT_TRUE(MedianPixels3x3(image.data(), w, h, MedianKey::Red));
    AutoContrast(image.data(), w, h, 0);
    EXPECT_EQ(image, src);
  }
}

TEST(FilterKernels, UserKernelsOutOfRangeAndDivisorsBelowOne) {
  const int w = 20, h = 20;
  const Image src = RandomImage(w, h, 5);
  Kernel7x7 k{};
  k[24] = MaxUserCoefficient + 1;
  Image image = src;
  EXPECT_FALSE(Convolve7x7(image.data(), w, h, k, 0, 1, true));
  EXPECT_EQ(image, src);
  k[24] = -MaxUserCoefficient - 1;
  EXPECT_FALSE(Convolve7x7(image.data(), w, h, k, 0, 1, false));
  EXPECT_EQ(image, src);
  // Divisor 0 or below counts as 1: the identity stays the identity.
  k = {};
  k[24] = 1;
  for (int divisor : {0, -5}) {
    EXPECT_TRUE(Convolve7x7(image.data(), w, h, k, 0, divisor, true));
    EXPECT_EQ(image, src);
  }
}

namespace {

Image ReferenceMedianChannels(const Image& src, int w, int h) {
  Image out = src;
  for (int y = 3; y < h - 3; ++y)
    for (int x = 3; x < w - 3; ++x)
      for (int c = 0; c < 3; ++c) {
        std::array<BYTE, 9> v{};
        int n = 0;
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy)
            v[std::size_t(n++)] = src[(std::size_t(y + dy) * w + x + dx) * 3 + std::size_t(c)];
        std::sort(v.begin(), v.end());
        out[(std::size_t(y) * w + x) * 3 + std::size_t(c)] = v[4];
      }
  return out;
}

// Gathers the nine pixels column by column, bubble-sorts them by key (swaps
// only where strictly greater) and takes the fifth.
Image ReferenceMedianPixels(const Image& src, int w, int h, MedianKey key, int border) {
  Image out = src;
  auto keyOf = [&](const BYTE* p) {
    switch (key) {
      case MedianKey::Red: return int(p[2]);
      case MedianKey::Green: return int(p[1]);
      case MedianKey::Blue: return int(p[0]);
      case MedianKey::Sum: return p[0] + p[1] + p[2];
    }
    return 0;
  };
  for (int y = border; y < h - border; ++y)
    for (int x = border; x < w - border; ++x) {
      std::array<const BYTE*, 9> p{};
      int n = 0;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) p[std::size_t(n++)] = &src[(std::size_t(y + dy) * w + x + dx) * 3];
      for (bool swapped = true; swapped;) {
        swapped = false;
        for (std::size_t i = 0; i + 1 < 9; ++i)
          if (keyOf(p[i]) > keyOf(p[i + 1])) {
            std::swap(p[i], p[i + 1]);
            swapped = true;
          }
      }
      std::copy(p[4], p[4] + 3, &out[(std::size_t(y) * w + x) * 3]);
    }
  return out;
}

}  // namespace

TEST(FilterKernels, MediansMatchSortingTheNeighbourhood) {
  // Odd and even numbers of filtered rows (the rows go two at a time), rows
  // shorter than a vector and rows of several chunks with a ragged end.
  const struct {
    int w, h;
  } sizes[] = {{7, 7}, {8, 8}, {11, 9}, {19, 12}, {61, 13}, {179, 10}, {531, 17}, {1031, 8}};
  // Few levels: many ties, where the order of the stable sort decides.
  for (const auto& size : sizes)
    for (int levels : {256, 4}) {
      const int w = size.w, h = size.h;
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", " + std::to_string(levels) +
                   " levels");
      const Image src = RandomImage(w, h, unsigned(19 + w * h), levels);
      ForEachInstructionSet([&] {
        Image image = src;
        ASSERT_TRUE(MedianChannels3x3(image.data(), w, h));
        EXPECT_EQ(image, ReferenceMedianChannels(src, w, h));
        for (MedianKey key : {MedianKey::Red, MedianKey::Green, MedianKey::Blue, MedianKey::Sum})
          for (int border : {3, 1}) {
            SCOPED_TRACE(int(key) * 10 + border);
            image = src;
            ASSERT_TRUE(MedianPixels3x3(image.data(), w, h, key, border));
            EXPECT_EQ(image, ReferenceMedianPixels(src, w, h, key, border));
          }
      });
    }
}

TEST(FilterKernels, MedianPositionReturnsWhereTheMiddleValueWas) {
  struct Case {
    std::vector<int> values;
    int position;
  } cases[] = {
      {{9, 8, 7, 6, 5, 4, 3, 2, 1}, 4},
      {{1, 2, 3, 4, 50, 6, 7, 8, 9}, 5},   // sorted middle 6 was at 5
      {{5, 5, 5, 5, 5, 5, 5, 5, 5}, 4},    // ties keep their order
      {{3, 1, 3, 1, 3, 1, 3, 1, 3}, 0},    // 1 1 1 1 then the first 3
      {{42}, 0},
      {{2, 1}, 0},                         // index 1 of (1, 2) is the 2, which was at 0
  };
  for (auto& c : cases) {
    std::vector<int> v = c.values;
    EXPECT_EQ(MedianPosition(v.data(), int(v.size())), c.position);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  }
  EXPECT_EQ(MedianPosition(nullptr, 0), -1);
}

TEST(FilterKernels, MinMaxContrastStretchesEachChannel) {
  const int w = 13, h = 13;
  Image image = Flat(w, h, 90);
  // Interior red runs 50 .. 150; a border pixel of 0 does not count.
  At(image, w, 3, 3, 2) = 50;
  At(image, w, 4, 3, 2) = 100;
  At(image, w, 5, 3, 2) = 150;
  At(image, w, 0, 0, 2) = 0;
  At(image, w, 12, 12, 2) = 255;
  ASSERT_TRUE(AutoContrast(image.data(), w, h, 0));
  EXPECT_EQ(At(image, w, 3, 3, 2), 0);
  EXPECT_EQ(At(image, w, 4, 3, 2), 127);
  EXPECT_EQ(At(image, w, 5, 3, 2), 255);
  EXPECT_EQ(At(image, w, 6, 3, 2), (90 - 50) * 255 / 100);
  EXPECT_EQ(At(image, w, 0, 0, 2), 0);     // border kept
  EXPECT_EQ(At(image, w, 12, 12, 2), 255);  // border kept
  // A flat channel gets lo 0, hi 255: the identity but for 0 and 255 themselves.
  EXPECT_EQ(At(image, w, 6, 6, 1), 90 * 255 / 255);
}

TEST(FilterKernels, StandardDeviationContrast) {
  const int w = 8, h = 8;  // 2 x 2 interior pixels
  Image image = Flat(w, h, 0);
  const BYTE green[4] = {10, 20, 30, 40};  // mean 25, deviation sqrt(500/3) = 12
  int i = 0;
  for (int y = 3; y < 5; ++y)
    for (int x = 3; x < 5; ++x) At(image, w, x, y, 1) = green[i++];
  const ChannelStatistics s = InteriorStatistics(image.data(), w, h);
  EXPECT_EQ(s.count, 4);
  EXPECT_EQ(s.mean[1], 25);
  EXPECT_EQ(s.sumSquares[1], 500);
  EXPECT_EQ(s.deviation[1], 12);
  ContrastLimits limits;
  ASSERT_TRUE(ContrastLimitsOf(s, 1, limits));
  EXPECT_EQ(limits.lo[1], 13);
  EXPECT_EQ(limits.hi[1], 49);
  EXPECT_EQ(limits.lo[0], 0);  // flat blue: 0 .. 255
  EXPECT_EQ(limits.hi[0], 255);
  ASSERT_TRUE(AutoContrast(image.data(), w, h, 1));
  EXPECT_EQ(At(image, w, 3, 3, 1), 0);
  EXPECT_EQ(At(image, w, 4, 3, 1), (20 - 13) * 255 / 36);
  EXPECT_EQ(At(image, w, 4, 4, 1), (40 - 13) * 255 / 36);

  // One interior pixel has no deviation: nothing changes.
  Image single = RandomImage(7, 7, 2);
  const Image before = single;
  EXPECT_FALSE(AutoContrast(single.data(), 7, 7, 1));
  EXPECT_EQ(single, before);
  EXPECT_TRUE(AutoContrast(single.data(), 7, 7, 0));
}

TEST(FilterKernels, StatisticsOfTheLargestImageUseWideSums) {
  const int w = 5120, h = 4096;
  Image image = Flat(w, h, 255);
  const ChannelStatistics s = InteriorStatistics(image.data(), w, h);
  EXPECT_EQ(s.count, std::int64_t(w - 6) * (h - 6));
  EXPECT_EQ(s.sum[2], s.count * 255);
  EXPECT_EQ(s.mean[2], 255);
  EXPECT_EQ(s.deviation[2], 0);
}

TEST(FilterKernels, BlackClampThresholdsAndRange) {
  const int w = 10, h = 10;
  Image image = Flat(w, h, 0);
  auto set = [&](int x, int y, BYTE r, BYTE g, BYTE b) {
    At(image, w, x, y, 2) = r;
    At(image, w, x, y, 1) = g;
    At(image, w, x, y, 0) = b;
  };
  set(5, 5, 15, 30, 45);  // at the thresholds: black
  set(6, 5, 16, 30, 45);  // red above: kept
  set(9, 9, 1, 1, 1);     // right and bottom edges take part
  set(2, 5, 1, 1, 1);     // x < 3 does not
  set(5, 2, 1, 1, 1);     // y < 3 does not
  BlackClamp(image.data(), w, h, RGB(10, 20, 30));
  EXPECT_EQ(At(image, w, 5, 5, 2), 0);
  EXPECT_EQ(At(image, w, 5, 5, 0), 0);
  EXPECT_EQ(At(image, w, 6, 5, 2), 16);
  EXPECT_EQ(At(image, w, 6, 5, 0), 45);
  EXPECT_EQ(At(image, w, 9, 9, 0), 0);
  EXPECT_EQ(At(image, w, 2, 5, 0), 1);
  EXPECT_EQ(At(image, w, 5, 2, 0), 1);
}

TEST(FilterKernels, WholeImageOperations) {
  // Test target: 7W/16 < x < 9W/16 and the same for rows.
  const int w = 32, h = 16;
  Image image(std::size_t(w) * h * 3, 1);
  DrawTestTarget(image.data(), w, h);
  EXPECT_EQ(At(image, w, 14, 7, 0), 64);  // x = 7W/16 is outside
  EXPECT_EQ(At(image, w, 15, 8, 0), 182);
  EXPECT_EQ(At(image, w, 17, 8, 2), 182);
  EXPECT_EQ(At(image, w, 18, 8, 1), 64);  // x = 9W/16
  EXPECT_EQ(At(image, w, 15, 9, 1), 64);  // y = 9H/16

  // Invert twice is the identity; grey of one pixel.
  const Image src = RandomImage(5, 3, 4);
  image = src;
  InvertImage(image.data(), image.size());
  EXPECT_EQ(image[0], 255 - src[0]);
  InvertImage(image.data(), image.size());
  EXPECT_EQ(image, src);
  BYTE pixel[3] = {10, 20, 33};
  ConvertToGrey(pixel, 1, 1);
  EXPECT_EQ(pixel[0], 21);
  EXPECT_EQ(pixel[1], 21);
  EXPECT_EQ(pixel[2], 21);
}

TEST(FilterKernels, FractalTestImage) {
  // left -2, top -1.5, step 0.01.
  const int w = 400, h = 300;
  Image image(std::size_t(w) * h * 3);
  DrawFractal(image.data(), w, h, 0.0f, 0.0f, 4.0f);
  // c = (-2, -1.5): z1 = (2, -1.5) escapes at once.
  EXPECT_EQ(At(image, w, 0, 0, 0), 4);
  EXPECT_EQ(At(image, w, 0, 0, 1), 16);
  EXPECT_EQ(At(image, w, 0, 0, 2), 32);
  // c = (-0.5, 0): z runs 0.5, 0.75, 1.0625, 1.63, 3.15 and escapes at step 5.
  EXPECT_EQ(At(image, w, 150, 150, 0), 20);
  EXPECT_EQ(At(image, w, 150, 150, 1), 80);
  EXPECT_EQ(At(image, w, 150, 150, 2), 160);
  // c = 0 and c = (1.9, 0) never escape.
  for (int x : {200, 390}) {
    EXPECT_EQ(At(image, w, x, 150, 0), 0);
    EXPECT_EQ(At(image, w, x, 150, 1), 200);
    EXPECT_EQ(At(image, w, x, 150, 2), 255);
  }
}

TEST(FilterKernels, ProgressReportsEachPercentOnce) {
  const int w = 20, h = 503;
  Image image = RandomImage(w, h, 1);
  std::vector<int> seen;
  const FixedKernel& k = BuiltInKernel(13);
  Convolve7x7(image.data(), w, h, k.coefficients, 0, 1, true, [&](int p) { seen.push_back(p); });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 3 * 100 / (h - 3));
  EXPECT_EQ(seen.back(), (h - 4) * 100 / (h - 3));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}
