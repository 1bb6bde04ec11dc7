// Optics preset files, the magnification's text and resolution, and the scale
// bar's choice, label and graphics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/still/Opticspresets.h"
#include "viewer/still/Scalebar.h"

// The first character of a line decides: "%" sets the hint, "/" makes a comment, and anything else
// is a marker that is dropped. The item then runs up to the first blank or "/", so "x20 Plan Apo"
// gives "20" and "c40/comment" gives "40". An empty line still yields an empty item and so keeps
// its place in the indices.
TEST(OpticsPresets, LinesByMarker) {
  const std::string file =
      "/ objectives of the left port\n"
      "%Objective /ignored\n"
      "x20 Plan Apo\n"
      "a2.5 more text\n"
      "b1,25\r\n"
      "\n"
      "c40/comment";
  const OpticsPreset dot = ParseOpticsPreset(file, ".");
  EXPECT_TRUE(dot.hintSet);
  EXPECT_EQ(dot.hint, "Objective ");  // up to the "/", trailing blank included
  // Either decimal sign in the file is turned into the requested one: "1,25" becomes "1.25" here,
  // and "2.5" becomes "2,5" below. The "\r" is not part of the item.
  EXPECT_EQ(dot.items, (std::vector<std::string>{"20", "2.5", "1.25", "", "40"}));
  const OpticsPreset comma = ParseOpticsPreset(file, ",");
  EXPECT_EQ(comma.items, (std::vector<std::string>{"20", "2,5", "1,25", "", "40"}));

  const OpticsPreset none = ParseOpticsPreset("/only a comment\n", ".");
  EXPECT_FALSE(none.hintSet);
  EXPECT_TRUE(none.items.empty());
  // A later "%" line replaces the hint of an earlier one.
  EXPECT_EQ(ParseOpticsPreset("%first\n%second\n", ".").hint, "second");
}

TEST(OpticsPresets, LongLinesAreReadInPiecesOf63) {
  // 70 characters: 63, then the rest, each losing its first as the marker.
  const std::string line = "x" + std::string(62, '1') + "y234567\n";
  // 1 + 62 characters fill the first piece; the remaining "y234567" is treated as a line of its
  // own, so its "y" is lost as the marker. The newline makes 71.
  ASSERT_EQ(line.size(), 71u);
  const OpticsPreset p = ParseOpticsPreset(line, ".");
  EXPECT_EQ(p.items, (std::vector<std::string>{std::string(62, '1'), "234567"}));
}

TEST(Magnification, ValueTextAndCaption) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{1.0f, "1"}, {12.5f, "12.50"}, {2.25f, "2.25"}, {15.75f, "15.80"},
               {0.5f, "0.50"}, {100.0f, "100"}, {123.4f, "123.00"}};
  // Whole values are printed without decimals. Others are rounded to three significant digits and
  // then given two decimals: 15.75 becomes 15.8 and prints "15.80", 123.4 becomes 123 and prints
  // "123.00".
  for (const Case& c : cases) EXPECT_EQ(MagnificationValueText(c.value, "."), c.text) << c.value;
  EXPECT_EQ(MagnificationCaption("Optics", 2.5f * 5.0f, "."), "Optics [x 12.50]");
  EXPECT_EQ(MagnificationCaption("Optics", 1.0f, ","), "Optics [x 1]");
  EXPECT_EQ(MagnificationValueText(12.5f, ","), "12,50");
}

// The result is dpiX100 / 100 x factor x magnification / calibration magnification: 30000 / 100 x
// 1 x 40 / 20 = 600. A magnification of zero or below gives 0.
TEST(Magnification, DpiFollowsMagnificationAndSizeFactor) {
  struct Case {
    int dpiX100, factor;
    float magnification, calibration;
    int dpi;
  } cases[] = {
      {5080000, 1, 20, 20, 50800},  // at the calibration magnification
      {5080000, 2, 20, 20, 101600},
      {30000, 1, 40, 20, 600},
      {100, 1, 2, 0, 2},  // calibration magnification 0 counts as 1
      {100, 1, 0, 10, 0},
      {100, 1, -3, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MagnificationDpi(c.dpiX100, c.factor, c.magnification, c.calibration), c.dpi)
        << c.dpiX100 << " " << c.factor << " " << c.magnification << " " << c.calibration;
  EXPECT_EQ(UsableCalibrationMagnification(0.0f), 1.0f);
  EXPECT_EQ(UsableCalibrationMagnification(2.5f), 2.5f);
}

TEST(ScaleBar, LongestLengthWithinTheLimits) {
  struct Case {
    int factor;
    float calFactor;
    int limit;
    float length;
    int pixels;
  } cases[] = {
      {1, 0.5f, SnapshotScaleBarLimit(5120), 250, 500},
      {2, 0.5f, SnapshotScaleBarLimit(5120), 100, 400},  // 250 would be 1000 pixels
      {1, 0.5f, SnapshotScaleBarLimit(600), 100, 200},   // half the width is 300
      {1, 0.5f, StillScaleBarLimit(600), 250, 500},      // a still image: only the 500
      {1, 0.5f, StillScaleBarLimit(510), 250, 500},      // just fits
      {1, 0.5f, StillScaleBarLimit(509), 100, 200},      // would reach past the left edge
      {1, 100.0f, SnapshotScaleBarLimit(5120), 5000, 50},  // the last candidate
      {1, 1e-6f, SnapshotScaleBarLimit(5120), 0, 0},  // nothing short enough: the first entry
      {1, 0.5f, StillScaleBarLimit(30), 10, 20},      // a small opened image
      {1, 0.5f, SnapshotScaleBarLimit(30), 5, 10},
  };
  for (const Case& c : cases) {
    // A candidate's width is length x factor / calFactor, and the longest one within the limit
    // wins: 250 x 1 / 0.5 = 500 fits, while factor 2 would need 1000, so 100 with 400 pixels is
    // taken. The still limit leaves the 10 pixels of the right margin free, hence 510 is the
    // narrowest image for a 500 pixel bar.
    const auto choice = ChooseScaleBar(c.factor, c.calFactor, c.limit);
    ASSERT_TRUE(choice) << c.calFactor;
    EXPECT_EQ(choice->length, c.length) << c.factor << " " << c.calFactor << " " << c.limit;
    EXPECT_EQ(choice->pixels, c.pixels);
  }
  // An unusable calibration gives no choice at all, unlike the tiny but valid 1e-6 above, which
  // gives a choice of length 0.
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_FALSE(ChooseScaleBar(1, bad, SnapshotScaleBarLimit(5120))) << bad;
}

TEST(ScaleBar, LabelShowsEnoughDecimals) {
  struct Case {
    float length, ratio;
    const char* separator;
    const char* label;
  } cases[] = {
      {250, 1, ".", "250.0 um"},  {50, 1, ".", "50.0 um"},    {250, 2, ".", "125.0 um"},
      {250, 1, ",", "250,0 um"},  {0, 1, ".", "0.0 um"},      {0.005f, 1, ".", "0.005 um"},
      {0.25f, 1, ".", "0.25 um"}, {0.5f, 2, ".", "0.25 um"},  {25, 2, ".", "12.5 um"},
      {100, 3, ".", "33.3 um"},   {1000, 1, ".", "1000.0 um"}, {250, 0, ".", "250.0 um"},
  };
  // The shown value is length / ratio, with a ratio of 0 counting as 1. At least one decimal is
  // printed, and small values get more: 0.25 and 0.005 keep their digits, whereas 100 / 3 stops at
  // 33.3.
  for (const Case& c : cases)
    EXPECT_EQ(ScaleBarLabel(c.length, c.ratio, "um", c.separator), c.label)
        << c.length << " / " << c.ratio;
}

TEST(ScaleBar, Layout) {
  // The bar ends 10 pixels from the right edge and its base lies 8 above the bottom: 1000 - 10 =
  // 990, 990 - 500 = 490, 800 - 8 = 792. The label starts a third of the bar in and sits above
  // half the thickness, the font height and a gap of 4.
  const ScaleBarLayout l = LayoutScaleBar(1000, 800, 500, 1, -12);
  EXPECT_EQ(l.right, 990);
  EXPECT_EQ(l.left, 490);
  EXPECT_EQ(l.baseY, 792);
  EXPECT_EQ(l.thickness, 12);
  EXPECT_EQ(l.labelX, 500 / 3 + 490);
  EXPECT_EQ(l.labelY, 792 - 6 - 12 - 4);
  // The font height may come with either sign; -14 and 14 give the same thickness.
  EXPECT_EQ(LayoutScaleBar(1000, 800, 500, 2, -14).thickness, 12);
  EXPECT_EQ(LayoutScaleBar(1000, 800, 500, 2, 14).thickness, 12);
  const ScaleBarLayout ruler = LayoutScaleBar(1000, 800, 500, 3, -12);
  EXPECT_EQ(ruler.thickness, 8);
  EXPECT_EQ(ruler.labelY, 792 - 4 - 12 - 4);
}

namespace {

// A black image between two bands of 0x5A. Drawing code gets only the pointer to the image, so a
// write up to 300 bytes before or after it changes a band and shows up in GuardsIntact.
struct Canvas {
  int w, h;
  std::vector<BYTE> bytes;  // guard bands of 300 bytes on both sides
  Canvas(int width, int height) : w(width), h(height), bytes(std::size_t(width) * height * 3 + 600, 0x5A) {
    std::fill(bytes.begin() + 300, bytes.end() - 300, 0);
  }
  BYTE* data() { return bytes.data() + 300; }
  // Pixels are stored blue, green, red, while RGB takes red first, hence the reversed indices.
  COLORREF At(int x, int y) {
    const BYTE* p = data() + (std::size_t(y) * w + x) * 3;
    return RGB(p[2], p[1], p[0]);
  }
  bool GuardsIntact() const {
    return std::all_of(bytes.begin(), bytes.begin() + 300, [](BYTE b) { return b == 0x5A; }) &&
           std::all_of(bytes.end() - 300, bytes.end(), [](BYTE b) { return b == 0x5A; });
  }
};

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kRed = RGB(255, 0, 0);

}  // namespace

TEST(ScaleBar, Graphics) {
  Canvas c(1000, 800);
  const ScaleBarLayout l = LayoutScaleBar(1000, 800, 500, 2, -12);
  DrawScaleBar(c.data(), c.w, c.h, l, 2, kRed);
  // Base 792 and half thickness 6 put the white outline on rows 786 and 792, with the colour
  // filling rows 787 to 791 between them.
  EXPECT_EQ(c.At(600, 791), kRed);
  EXPECT_EQ(c.At(600, 787), kRed);
  EXPECT_EQ(c.At(600, 786), kWhite);  // outline at y - half
  EXPECT_EQ(c.At(600, 792), kWhite);  // outline at y
  EXPECT_EQ(c.At(490, 789), kWhite);  // outline's ends
  EXPECT_EQ(c.At(990, 789), kWhite);
  EXPECT_EQ(c.At(600, 785), 0u);
  EXPECT_EQ(c.At(489, 789), 0u);

  Canvas q(1000, 800);
  DrawScaleBar(q.data(), q.w, q.h, LayoutScaleBar(1000, 800, 500, 1, -12), 1, kRed);
  // Rows 786 .. 791: row mod 6 <= 3 starts white; columns alternate every 12.
  EXPECT_EQ(q.At(600, 787), kWhite);
  // 790 mod 6 = 4, so this row starts black where row 787 (remainder 1) starts white. Column 612
  // is one step of 12 further on and swaps both.
  EXPECT_EQ(q.At(600, 790), 0u);
  EXPECT_EQ(q.At(612, 787), 0u);
  EXPECT_EQ(q.At(612, 790), kWhite);

  Canvas r(1000, 800);
  const ScaleBarLayout rl = LayoutScaleBar(1000, 800, 500, 3, -12);
  DrawScaleBar(r.data(), r.w, r.h, rl, 3, kRed);
  // The end tick reaches below the base into the 8 pixel bottom margin. The ticks are counted from
  // the bar's left end at 490, so 500 has one and 505 shows only the two lines.
  EXPECT_EQ(r.At(490, 796), kRed);  // end tick to y + 4
  EXPECT_EQ(r.At(490, 787), kRed);  // from y - 5
  EXPECT_EQ(r.At(500, 793), kRed);  // tick every 10 from y - 2 to y + 1
  EXPECT_EQ(r.At(500, 790), kRed);
  EXPECT_EQ(r.At(505, 793), 0u);
  EXPECT_EQ(r.At(505, 792), kRed);  // the two lines
  EXPECT_EQ(r.At(505, 791), kRed);
  EXPECT_EQ(r.At(505, 790), 0u);
}

TEST(ScaleBar, EveryStyleStaysInsideSmallImages) {
  const std::pair<int, int> sizes[] = {{30, 12}, {5, 5}, {1, 1}, {600, 3}};
  for (auto [w, h] : sizes)
    for (int style = 0; style <= 3; ++style)
      for (int font : {-12, -2, 40}) {
        // A new canvas for each combination ties a damaged band to one size, style and font. The
        // 500 pixel bar starts far outside the narrow images, at 30 - 10 - 500 = -480 for the
        // first, and in the 600 x 3 image the base lies above the top row at 3 - 8 = -5.
        Canvas c(w, h);
        DrawScaleBar(c.data(), w, h, LayoutScaleBar(w, h, 500, style, font), style, kRed);
        EXPECT_TRUE(c.GuardsIntact()) << w << "x" << h << " style " << style << " font " << font;
      }
  Canvas c(40, 40);
  DrawLineClipped(c.data(), 40, 40, -100, -50, 200, 300, kRed);
  DrawRectangleClipped(c.data(), 40, 40, -10, -10, 50, 50, kRed);
  // The width itself is already outside: valid columns here run from 0 to 39.
  SetPixelClipped(c.data(), 40, 40, 40, 0, kRed);
  SetPixelClipped(c.data(), 40, 40, -1, 39, kRed);
  EXPECT_TRUE(c.GuardsIntact());
  // Black here shows that the rectangle is drawn as an outline only: its edges at -10 and 50 lie
  // outside, and a filled one would have covered this pixel.
  EXPECT_EQ(c.At(0, 0), 0u);
}
