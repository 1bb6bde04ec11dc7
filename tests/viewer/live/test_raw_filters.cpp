#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "viewer/camera/Unitrawfilters.h"

namespace {

using Frame = std::vector<BYTE>;
using Filter = void (*)(BYTE*, BYTE*, unsigned, unsigned);

enum class Site { Green, Red, Blue };
Site SiteAt(int x, int y) {
  if ((x & 1) == (y & 1)) return Site::Green;
  return (y & 1) ? Site::Blue : Site::Red;
}

bool Interior(int x, int y, int w, int h) {
  return x >= 4 && y >= 4 && x < w - 4 && y < h - 4;
}

// The filters written out sample by sample from their definition.
Frame Reference(const Frame& in, int w, int h, int mode) {
  Frame out = in;
  auto at = [&](int x, int y) { return int(in[std::size_t(y) * w + x]); };
  for (int y = 4; y < h - 4; ++y)
    for (int x = 4; x < w - 4; ++x) {
      const int nearSum = 2 * at(x, y) + at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1);
      const int farSum = 2 * at(x, y) + at(x - 2, y) + at(x + 2, y) + at(x, y - 2) + at(x, y + 2);
      const Site site = SiteAt(x, y);
      int s = 0;
      switch (mode) {
        case 0:
          s = site == Site::Blue ? farSum : 0;
          break;
        case 1:
          s = site == Site::Green ? nearSum : 0;
          break;
        case 2:
          s = site == Site::Red ? farSum : 0;
          break;
        case 3:
          s = site == Site::Green ? nearSum : farSum;
          break;
      }
      out[std::size_t(y) * w + x] = BYTE(std::min(s, 250));
    }
  return out;
}

constexpr Filter kFilters[4] = {BinningFilterBlue, BinningFilterGreen, BinningFilterRed,
                                BinningFilterAll};

TEST(BinningFilters, UniformFrames) {
  constexpr int w = 20, h = 14;
  Frame scratch(std::size_t(w) * h);
  struct Case {
    int mode;
    BYTE value;
    BYTE onSite;  // interior sites of the filter's colour
  };
  for (const Case c : {Case{1, 40, 240}, Case{1, 60, 250}, Case{0, 40, 240}, Case{2, 41, 246},
                       Case{3, 10, 60}, Case{3, 42, 250}}) {
    Frame f(std::size_t(w) * h, c.value);
    kFilters[c.mode](scratch.data(), f.data(), w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const BYTE v = f[std::size_t(y) * w + x];
        if (!Interior(x, y, w, h)) {
          ASSERT_EQ(v, c.value) << "border " << x << "," << y;
          continue;
        }
        const Site site = SiteAt(x, y);
        const bool mine = c.mode == 3 || (c.mode == 1 && site == Site::Green) ||
                          (c.mode == 2 && site == Site::Red) || (c.mode == 0 && site == Site::Blue);
        ASSERT_EQ(v, mine ? c.onSite : 0) << "mode " << c.mode << " at " << x << "," << y;
      }
  }
}

TEST(BinningFilters, MatchTheirDefinitionOnNoise) {
  std::mt19937 rng(7);
  for (auto [w, h] : {std::pair{33, 21}, std::pair{24, 16}, std::pair{9, 9}}) {
    Frame in(std::size_t(w) * h);
    for (BYTE& v : in) v = BYTE(rng() % 70);
    Frame scratch(in.size());
    for (int mode = 0; mode < 4; ++mode) {
      Frame f = in;
      kFilters[mode](scratch.data(), f.data(), unsigned(w), unsigned(h));
      EXPECT_EQ(f, Reference(in, w, h, mode)) << "mode " << mode << " " << w << "x" << h;
    }
  }
}

TEST(BinningFilters, SmallFramesHaveNoInterior) {
  for (auto [w, h] : {std::pair{8, 8}, std::pair{8, 20}, std::pair{20, 8}, std::pair{3, 2}}) {
    Frame f(std::size_t(w) * h, 77);
    Frame scratch(f.size(), 5);
    for (Filter filter : kFilters) {
      filter(scratch.data(), f.data(), unsigned(w), unsigned(h));
      EXPECT_EQ(f, Frame(f.size(), 77)) << w << "x" << h;
    }
  }
}

// B, G, R image with one colour left of column `edge` and another from it on.
Frame EdgeImage(int w, int h, int edge, BYTE left, BYTE right) {
  Frame img(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) img[(std::size_t(y) * w + x) * 3 + c] = x < edge ? left : right;
  return img;
}

TEST(FocusMeasure, UniformAndEdges) {
  EXPECT_EQ(FocusMeasure(EdgeImage(64, 48, 0, 90, 90).data(), 64, 48), 0u);

  // 16 x 16: the centre half is 4 .. 11 with steps of 1. An edge between
  // columns 9 and 10 adds 3 v^2 on each of the 8 rows, and once more at the
  // first row of column 9, whose partner is (10, 4).
  EXPECT_EQ(FocusMeasure(EdgeImage(16, 16, 10, 0, 10).data(), 16, 16), 27u * 100);
  EXPECT_EQ(FocusMeasure(EdgeImage(16, 16, 2, 0, 10).data(), 16, 16), 0u)
      << "an edge outside the centre half";

  // 15 x 15: W / 16 is raised to a step of 1; centre 3 .. 10.
  const std::uint32_t fine = FocusMeasure(EdgeImage(15, 15, 6, 0, 1).data(), 15, 15);
  EXPECT_EQ(fine, 8u * 3 + 3) << "8 rows and the first row of column 5";

  // A sharper edge scores higher.
  EXPECT_GT(FocusMeasure(EdgeImage(64, 48, 30, 0, 200).data(), 64, 48),
            FocusMeasure(EdgeImage(64, 48, 30, 0, 100).data(), 64, 48));
}

TEST(FocusMeasure, OnlySparseRowsAndColumns) {
  // 64 x 64: rows 16, 20, ... 44 and columns likewise. A horizontal edge
  // between rows 17 and 18 lies between measured rows and is seen only by
  // the 8 measured columns, once each.
  constexpr int w = 64, h = 64;
  Frame img(std::size_t(w) * h * 3, 0);
  for (int y = 18; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) img[(std::size_t(y) * w + x) * 3 + c] = 2;
  EXPECT_EQ(FocusMeasure(img.data(), w, h), 8u * 3 * 4);
}

}  // namespace
