// The Marlo Ext filter: its banks, pixel classes and the filter's known cases.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "viewer/still/Marloext.h"

using namespace marlo;

namespace {

using Image = std::vector<BYTE>;

// std::mt19937 yields the same sequence everywhere for a given seed, so a failing image can be
// reproduced. Rows are packed, 3 bytes per pixel without padding.
Image RandomImage(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Image image(std::size_t(w) * h * 3);
  for (auto& b : image) b = BYTE(rng());
  return image;
}

// Channel c counts in stored order: 0 blue, 1 green, 2 red. There is no range check, so callers
// keep x and y inside the image.
BYTE& At(Image& image, int w, int x, int y, int c) {
  return image[(std::size_t(y) * w + x) * 3 + std::size_t(c)];
}

MarloExtSettings Only(int k, float centre) {
  MarloExtSettings s;
  s.kernelSize = k;
  s.grid[0][0] = centre;
  return s;
}

}  // namespace

// A bank is the identity plus a graded share of the grid's deviation from it. The grid here
// deviates by 1 at [0][0] (2 instead of 1) and at [1][0] (1 instead of 0), so both entries show
// the share itself: bank 0 holds 1 + 0.125, bank 7 the full grid.
TEST(MarloExt, BanksGradeTheGridsDeviationFromIdentity) {
  MarloExtSettings s;
  s.grid[0][0] = 2.0f;
  s.grid[1][0] = 1.0f;
  const MarloBanks banks = BuildMarloBanks(s);
  const float expected[8] = {0.125f, 0.135f, 0.153f, 0.179f, 0.221f, 0.294f, 0.449f, 1.0f};
  for (int b = 0; b < 8; ++b) {
    SCOPED_TRACE(b);
    EXPECT_NEAR(banks[std::size_t(b)][1][0], expected[b], 0.0015);
    EXPECT_NEAR(banks[std::size_t(b)][0][0], 1.0f + expected[b], 0.0015);
    EXPECT_EQ(banks[std::size_t(b)][0][1], 0.0f);
  }
  EXPECT_EQ(banks[0][0][0], 1.125f);
  EXPECT_EQ(banks[7][0][0], 2.0f);

  // Low-pass banks: the plain mean of the k x k window.
  s.banksToLowPass = 3;
  for (auto [k, mean] : {std::pair{2, 0.25f}, {3, 1.0f / 9.0f}, {4, 0.0625f}}) {
    s.kernelSize = k;
    // With banksToLowPass = 3, banks 0 to 2 hold 1 / (k * k) and bank 3 stays graded. Entry [3][3]
    // has the mean even at k = 2, so the fill does not stop at the window's edge.
    const MarloBanks lp = BuildMarloBanks(s);
    EXPECT_EQ(lp[2][3][3], mean);
    EXPECT_EQ(lp[0][0][0], mean);
    EXPECT_NE(lp[3][0][0], mean);
  }
  // A 1 x 1 window has nothing to average: banksToLowPass is still 3, yet bank 0 keeps its graded
  // weight.
  s.kernelSize = 1;
  EXPECT_EQ(BuildMarloBanks(s)[0][0][0], 1.125f);
}

TEST(MarloExt, IdentityAndOffLeaveTheImage) {
  const int w = 37, h = 29;
  const Image src = RandomImage(w, h, 3);
  // Size 0 switches the filter off; size 1 with centre 1 has no deviation to grade, so the pixel's
  // class makes no difference.
  for (int k : {0, 1}) {
    Image image = src;
    MarloExtFilter(image.data(), w, h, Only(k, 1.0f));
    EXPECT_EQ(image, src) << k;
  }
}

TEST(MarloExt, CentreWeightByBank) {
  // A flat image has class 0 everywhere (bank 0, x 1.125); without multiple
  // banks the grid itself (x 2) applies.
  struct Case {
    bool multiBank;
    BYTE level, result;
  } cases[] = {{true, 80, 90}, {false, 80, 160}, {false, 200, 255}};
  // 80 x 1.125 = 90, 80 x 2 = 160, and 200 x 2 = 400 is clamped to 255. The first k rows and
  // columns lack a full window and keep their level.
  for (const Case& c : cases) {
    const int w = 12, h = 9;
    Image image(std::size_t(w) * h * 3, c.level);
    MarloExtSettings s = Only(2, 2.0f);
    s.multiBank = c.multiBank;
    MarloExtFilter(image.data(), w, h, s);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(At(image, w, x, y, 1), x >= 2 && y >= 2 ? c.result : c.level) << x << "," << y;
  }
}

TEST(MarloExt, LowPassBanksGiveTheCausalMean) {
  const int w = 41, h = 23;
  const Image src = RandomImage(w, h, 8);
  MarloExtSettings s = Only(2, 1.0f);
  // All eight banks become the mean, so the result no longer depends on pixel classes.
  s.banksToLowPass = 8;
  Image image = src;
  MarloExtFilter(image.data(), w, h, s);
  // The same in integers: each pixel the mean of itself and its three
  // neighbours above and to the left, as already filtered.
  Image expected = src;
  // Scan order matters: rows downwards, pixels left to right, in place, because each result feeds
  // the next ones. The division truncates, as the filter does.
  for (int y = 2; y < h; ++y)
    for (int x = 2; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        At(expected, w, x, y, c) =
            BYTE((At(expected, w, x, y, c) + At(expected, w, x - 1, y, c) +
                  At(expected, w, x, y - 1, c) + At(expected, w, x - 1, y - 1, c)) / 4);
  EXPECT_EQ(image, expected);
}

TEST(MarloExt, FakeColourPaintsClassGroups) {
  const int w = 10, h = 8;
  Image image(std::size_t(w) * h * 3, 77);
  MarloExtSettings s = Only(3, 1.0f);
  s.fakeColour = true;
  MarloExtFilter(image.data(), w, h, s);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool processed = x >= 3 && y >= 3;
      EXPECT_EQ(At(image, w, x, y, 0), processed ? 0 : 77);
      EXPECT_EQ(At(image, w, x, y, 1), processed ? 0 : 77);
      EXPECT_EQ(At(image, w, x, y, 2), processed ? 255 : 77);
    }
  // Without multiple banks every pixel is class 7: green.
  image.assign(image.size(), 77);
  // The image was refilled first because the previous call painted it in place.
  s.multiBank = false;
  MarloExtFilter(image.data(), w, h, s);
  EXPECT_EQ(At(image, w, 5, 5, 1), 255);
  EXPECT_EQ(At(image, w, 5, 5, 2), 0);
}

TEST(MarloExt, PixelClassReadout) {
  const int w = 8, h = 8;
  Image image(std::size_t(w) * h * 3, 0);
  // k = 2 at (3, 3): samples (5, 5), (3, 5), (5, 3), (3, 3).
  auto set = [&](int x, int y, BYTE r, BYTE g, BYTE b) {
    At(image, w, x, y, 2) = r;
    At(image, w, x, y, 1) = g;
    At(image, w, x, y, 0) = b;
  };
  set(3, 3, 10, 7, 20);
  set(5, 5, 50, 7, 20);
  set(3, 5, 30, 7, 20);
  set(5, 3, 30, 7, 20);
  set(4, 4, 255, 255, 255);  // not a sample
  const PixelClassReadout r = MarloPixelClass(image.data(), w, h, 2, 3, 3);
  EXPECT_EQ(r.pixelClass, 1);  // (40 + 0 + 0) / 3 = 13, / 8 = 1
  EXPECT_EQ(r.meanRange, 13);
  EXPECT_EQ(PixelClassRangeText(r), "Range RGB:10-50, 7-7, 20-20");
  EXPECT_EQ(PixelClassPixelText(r), "RGB: (10,7,20) => 40 - 0 - 0[1]");

  EXPECT_EQ(MarloPixelClass(image.data(), w, h, 0, 3, 3).pixelClass, -1);
  // The window stays inside the image at every corner; a busy image is class 7.
  const Image noise = RandomImage(w, h, 2);
  for (int k = 1; k <= 4; ++k)
    for (auto [x, y] : {std::pair{0, 0}, {w - 1, h - 1}, {w - 1, 0}, {0, h - 1}}) {
      const int c = MarloPixelClass(noise.data(), w, h, k, x, y).pixelClass;
      EXPECT_GE(c, 0);
      EXPECT_LE(c, 7);
    }
  Image busy(std::size_t(w) * h * 3, 0);
  // At k = 4 the window of (2, 2) has its far sample at (6, 6). That one white pixel gives each
  // channel a range of 255; 255 / 8 = 31 is capped at class 7.
  At(busy, w, 6, 6, 0) = At(busy, w, 6, 6, 1) = At(busy, w, 6, 6, 2) = 255;
  EXPECT_EQ(MarloPixelClass(busy.data(), w, h, 4, 2, 2).pixelClass, 7);
}
