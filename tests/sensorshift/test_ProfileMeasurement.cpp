/*
 * Drives the measurement of image shift from brightness profiles of synthetic frames. ProcessFrame
 * sums a central band of 640 columns and one of 480 rows into raw profiles, then may mark the area
 * in the frame; TakeProfiles blends the waiting profiles into the smoothed ones. CaptureReference
 * keeps those for comparison, and MeasureShift reports the displacement from them in 1/20 pixel.
 * The order therefore matters: process, take, capture, then process and take again before
 * measuring. The helper functions for smoothing, contrast, focus, median and label are also tested
 * directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sensorshift/ProfileMeasurement.h"

namespace {

using namespace sensorshift;

// A frame of w x h bytes whose value at (x, y) is f(x, y).
template <typename F>
std::vector<std::uint8_t> Frame(int w, int h, F f) {
  // Rows follow each other without padding, so the pixel at (x, y) sits at y * w + x. Results of f
  // have to stay within 0 to 255, since the byte conversion wraps.
  std::vector<std::uint8_t> frame(std::size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) frame[std::size_t(y) * w + x] = std::uint8_t(f(x, y));
  return frame;
}

// Irregular structure along one coordinate: a few soft bars of different widths.
double Structure(double t) {
  // The spacings and widths are uneven so that the bars line up with a moved copy at one shift; a
  // regular grid would match at several.
  const double centres[] = {60, 135, 150, 260, 300, 410, 520, 590, 700, 770};
  const double widths[] = {4, 2, 6, 3, 9, 2.5, 5, 3, 7, 4};
  double v = 200;
  for (int i = 0; i < 10; ++i) {
    const double d = (t - centres[i]) / widths[i];
    v -= 150 * std::exp(-d * d);
  }
  return v;
}

TEST(ProfileMeasurement, FramesTooSmallGiveNoProfile) {
  struct Case {
    int w, h;
    bool measured;
  };
  for (const Case c : {Case{639, 480, false}, Case{640, 479, false}, Case{640, 480, true},
                       Case{641, 481, true}, Case{642, 482, true}}) {
    ProfileMeasurement m;
    m.Active = true;
    auto frame = Frame(c.w, c.h, [](int, int) { return 7; });
    m.ProcessFrame(frame.data(), c.w, c.h);
    // With divisor 1 the smoothed profile equals the raw one, so the tests can compare exact sums.
    const auto taken = m.TakeProfiles(1);
    EXPECT_EQ(taken.horizontal, c.measured) << c.w << " x " << c.h;
    EXPECT_EQ(taken.vertical, c.measured) << c.w << " x " << c.h;
    EXPECT_EQ(m.FramesMeasured.load(), c.measured ? 1u : 0u);
    if (c.measured) {
      EXPECT_EQ(m.HorizontalLength, 640);
      EXPECT_EQ(m.VerticalLength, 480);
      EXPECT_EQ(m.SmoothedHorizontal[5], 14);  // two green pixels of 7
    }
  }
}

TEST(ProfileMeasurement, InactiveMeasuresNothing) {
  ProfileMeasurement m;
  auto frame = Frame(800, 600, [](int, int) { return 9; });
  m.ProcessFrame(frame.data(), 800, 600);
  const auto taken = m.TakeProfiles(1);
  EXPECT_FALSE(taken.horizontal || taken.vertical);
  // This is the top left corner of the marked area in an 800 x 600 frame, the first place where a
  // mark would show.
  EXPECT_EQ(frame[60 * 800 + 80], 9);  // not marked either
}

TEST(ProfileMeasurement, BandsAndGreenSitesOfALargeFrame) {
  // 1280 x 1024: the horizontal profile covers columns 320 ... 959 of rows
  // 510 ... 513; the vertical one rows 272 ... 751 of columns 638 ... 641.
  auto value = [](int x, int y) {
    // The ramps give neighbouring rows and columns different values, and the pixels just outside
    // the bands carry extra brightness, so a band displaced by one changes the sums. The total
    // stays below 256.
    int v = 0;
    if (y >= 505 && y <= 515) v += y - 505;
    if (x == 320) v += 100;
    if (x == 319 || x == 960) v += 50;  // outside the band
    if (x >= 636 && x <= 643) v += (x - 636) * 3;
    if (y == 272) v += 40;
    if (y == 271 || y == 752) v += 20;  // outside the band
    return v;
  };
  auto frame = Frame(1280, 1024, value);
  std::int16_t h[640], v[480];
  ASSERT_TRUE(MeasureFrameProfiles(frame.data(), 1280, 1024, true, h, v));
  // Even samples: rows 510 and 512; odd ones: rows 511 and 513.
  EXPECT_EQ(h[0], value(320, 510) + value(320, 512));
  // Row 510 adds 5 and row 512 adds 7, and column 320 adds 100 in both rows, giving 212.
  EXPECT_EQ(h[0], 5 + 7 + 200);
  EXPECT_EQ(h[1], value(321, 511) + value(321, 513));
  EXPECT_EQ(h[639], value(959, 511) + value(959, 513));
  // Even samples take columns 638 and 640, odd ones 639 and 641.
  EXPECT_EQ(v[0], value(638, 272) + value(640, 272));
  EXPECT_EQ(v[1], value(639, 273) + value(641, 273));
  EXPECT_EQ(v[479], value(639, 751) + value(641, 751));

  // Without the green restriction, four pixels contribute to a sample instead of two: h[0] becomes
  // 105 + 106 + 107 + 108 = 426.
  ASSERT_TRUE(MeasureFrameProfiles(frame.data(), 1280, 1024, false, h, v));
  EXPECT_EQ(h[0], value(320, 510) + value(320, 511) + value(320, 512) + value(320, 513));
  EXPECT_EQ(h[639], value(959, 510) + value(959, 511) + value(959, 512) + value(959, 513));
  EXPECT_EQ(v[0], value(638, 272) + value(639, 272) + value(640, 272) + value(641, 272));
}

TEST(ProfileMeasurement, GreenTraceIsLeftOnceForTheMainThread) {
  ProfileMeasurement m;
  m.Active = true;
  auto frame = Frame(1280, 1024, [](int, int) { return 1; });
  m.UseOnlyGreen = false;
  // A frame measured without the green restriction must not use up the single trace, which is
  // still expected further down.
  m.ProcessFrame(frame.data(), 1280, 1024);
  EXPECT_TRUE(m.TakeTraceLines().empty());  // only with green only
  m.UseOnlyGreen = true;
  m.ProcessFrame(frame.data(), 1280, 1024);
  m.ProcessFrame(frame.data(), 1280, 1024);
  // The first number is the index in the profile, not the frame column (index 0 is column 320);
  // the second is the frame row. Two frames were processed, yet one set of lines is expected.
  const std::vector<std::string> expected = {"green : 0,510", "green : 0,512", "green : 1,511",
                                             "green : 1,513", "green : 2,510", "green : 2,512",
                                             "green : 3,511", "green : 3,513"};
  EXPECT_EQ(m.TakeTraceLines(), expected);
  m.ProcessFrame(frame.data(), 1280, 1024);
  EXPECT_TRUE(m.TakeTraceLines().empty());
}

TEST(ProfileMeasurement, MarksTheAreaAroundTheBands) {
  ProfileMeasurement m;
  m.Active = true;
  auto frame = Frame(800, 600, [](int, int) { return 100; });
  m.ProcessFrame(frame.data(), 800, 600);
  auto at = [&](int x, int y) { return int(frame[std::size_t(y) * 800 + x]); };
  // Rows 60, 61, 540, 541 over columns 80 ... 720; columns 80, 81, 720, 721
  // over rows 60 ... 540. Same parity 255, else 0.
  EXPECT_EQ(at(80, 60), 255);
  EXPECT_EQ(at(81, 60), 0);
  EXPECT_EQ(at(81, 61), 255);
  EXPECT_EQ(at(720, 540), 255);
  EXPECT_EQ(at(721, 539), 255);
  EXPECT_EQ(at(721, 541), 100);
  EXPECT_EQ(at(400, 61), 0);
  EXPECT_EQ(at(81, 300), 0);
  EXPECT_EQ(at(79, 60), 100);
  EXPECT_EQ(at(722, 300), 100);
  EXPECT_EQ(at(400, 300), 100);
  EXPECT_EQ(at(400, 542), 100);
  int marked = 0;
  for (std::uint8_t b : frame) marked += b != 100;
  // 4,488 writes, of which nine pixels twice.
  EXPECT_EQ(marked, 4 * 641 + 4 * 481 - 9);

  // The profiles of the frame were taken before the mark.
  m.TakeProfiles(1);
  // Column 80 carries the mark, so a profile taken afterwards would read 2 * 255 = 510 here
  // instead of 2 * 100.
  EXPECT_EQ(m.SmoothedHorizontal[0], 200);

  // Without the switch, and at exactly 640 columns, nothing is marked.
  auto plain = Frame(800, 600, [](int, int) { return 100; });
  m.MarkArea = false;
  m.ProcessFrame(plain.data(), 800, 600);
  auto narrow = Frame(640, 600, [](int, int) { return 100; });
  m.MarkArea = true;
  m.ProcessFrame(narrow.data(), 640, 600);
  for (auto* f : {&plain, &narrow})
    for (std::uint8_t b : *f) ASSERT_EQ(b, 100);
}

TEST(ProfileMeasurement, MarkStaysInsideFramesOneOrTwoPixelsLarger) {
  for (int extra : {1, 2}) {
    // The margin (w - 640) / 2 is 0 or 1 here, so the second line at the right or bottom would
    // fall just outside the frame and has to be left out.
    const int w = 640 + extra, h = 480 + extra;
    // Exactly the frame's bytes, so that a write past the end is caught.
    std::vector<std::uint8_t> frame(std::size_t(w) * h, 100);
    MarkCalibrationArea(frame.data(), w, h);
    // Pixel (1, 1) belongs to the mark for both sizes and has equal parity, hence 255.
    EXPECT_EQ(frame[std::size_t(w) + 1], 255);
  }
}

TEST(ProfileMeasurement, SmoothingIsARunningAverageRoundedHalfUp) {
  struct Case {
    int divisor;
    std::int16_t before, raw, after;
  };
  // The new value is (before * (divisor - 1) + raw) / divisor: for 32, 1000 and 0 that is 31000 /
  // 32 = 968.75, rounded to 969. Rounding half up makes 6 stay at 6 when the raw value is 5, so a
  // falling profile can settle one above its target. Divisor 0 acts like 1.
  for (const Case c : {Case{2, 0, 5, 3}, Case{2, 3, 5, 4}, Case{2, 4, 5, 5}, Case{2, 6, 5, 6},
                       Case{1, 100, 7, 7}, Case{3, 9, 0, 6}, Case{32, 1000, 0, 969},
                       Case{0, 100, 7, 7}}) {
    std::int16_t s = c.before;
    const std::int16_t raw = c.raw;
    SmoothProfile(&s, &raw, 1, c.divisor);
    EXPECT_EQ(s, c.after) << c.divisor << " " << c.before << " " << c.raw;
  }
}

TEST(ProfileMeasurement, ContrastAndSaturation) {
  std::vector<std::int16_t> h(640), v(480);
  for (int i = 0; i < 640; ++i) h[std::size_t(i)] = std::int16_t(100 + i * 296 / 639);
  for (int i = 0; i < 480; ++i) v[std::size_t(i)] = 200;
  // Contrast is the largest sample minus the smallest over both profiles: the ramp runs from 100
  // to 396, and the constant 200 lies inside that.
  ContrastEstimate e = EstimateProfileContrast(h.data(), 640, v.data(), 480);
  EXPECT_EQ(e.contrast, 296);
  EXPECT_FALSE(e.under);
  EXPECT_FALSE(e.over);
  // More than an eighth of the 1,120 samples (140) at 508 or at 1.
  for (int i = 0; i < 141; ++i) h[std::size_t(i)] = 508;
  // Exactly 140 dark samples do not yet count as underexposed, since the limit has to be exceeded;
  // the one added below tips it.
  for (int i = 0; i < 140; ++i) v[std::size_t(i)] = 1;
  e = EstimateProfileContrast(h.data(), 640, v.data(), 480);
  EXPECT_TRUE(e.over);
  EXPECT_FALSE(e.under);
  EXPECT_EQ(e.contrast, 507);
  v[140] = 1;
  EXPECT_TRUE(EstimateProfileContrast(h.data(), 640, v.data(), 480).under);
}

TEST(ProfileMeasurement, FocusFigure) {
  std::vector<std::int16_t> p(640, 0);
  std::uint64_t f = 77;
  // An all-zero profile has no peak to scale by, so the call fails and leaves the output as it
  // was.
  EXPECT_FALSE(FocusFigure(p.data(), 640, &f));
  EXPECT_EQ(f, 77u);
  // One step from 100 to 200: two terms of (128 - 256)^2.
  for (int i = 320; i < 640; ++i) p[std::size_t(i)] = 200;
  for (int i = 0; i < 320; ++i) p[std::size_t(i)] = 100;
  // Values are scaled so that the peak becomes 256, which turns 100 and 200 into 128 and 256. The
  // figure then does not depend on overall brightness.
  ASSERT_TRUE(FocusFigure(p.data(), 640, &f));
  EXPECT_EQ(f, 2u * 128 * 128);

  ProfileMeasurement m;
  EXPECT_FALSE(m.MeasureFocus(&f));  // nothing taken yet
  EXPECT_EQ(m.FocusMax, 100u);
  m.Active = true;
  // Two green pixels per sample turn 50 and 100 into 100 and 200, and column 400 is index 320, so
  // this frame repeats the step above and must give the same figure.
  auto frame = Frame(800, 600, [](int x, int) { return x < 400 ? 50 : 100; });
  m.ProcessFrame(frame.data(), 800, 600);
  m.TakeProfiles(1);
  ASSERT_TRUE(m.MeasureFocus(&f));
  EXPECT_EQ(f, 2u * 128 * 128);
  EXPECT_EQ(m.FocusMax, 2u * 128 * 128);
}

TEST(ProfileMeasurement, MedianOfFive) {
  // The array is reordered in place, so callers lose the original sequence; the end values checked
  // below show the sorting.
  std::int32_t q[5] = {50, 40, 45, 30, 60};
  EXPECT_EQ(MedianOfFive(q), 45);
  EXPECT_EQ(q[0], 30);
  EXPECT_EQ(q[4], 60);
  std::int32_t same[5] = {7, 7, -1, 7, 9};
  EXPECT_EQ(MedianOfFive(same), 7);
}

TEST(ProfileMeasurement, ShiftLabel) {
  struct Case {
    int dx, dy;
    char point;
    const char* text;
  };
  // The inputs are in 1/20 pixel, so 60 reads 3.00 and -7 reads -0.35. The minus sign must survive
  // when the whole part is 0, as in -0.05.
  for (const Case c : {Case{0, 0, '.', "0.00:0.00 pix"}, Case{60, -7, '.', "3.00:-0.35 pix"},
                       Case{-200, 201, '.', "-10.00:10.10 pix"}, Case{1, 199, ',', "0,05:9,95 pix"},
                       Case{-1, 0, '.', "-0.05:0.00 pix"}}) {
    EXPECT_EQ(ShiftLabelText(c.dx, c.dy, c.point), c.text);
  }
}

// Frames whose structure runs along x and y; the current one is moved by
// (sx, sy) pixels towards higher indexes.
std::vector<std::uint8_t> StructuredFrame(double sx, double sy) {
  return Frame(800, 600, [&](int x, int y) {
    // The offset of 100 lets the vertical band, rows 60 to 539, see positions 160 to 639 of the
    // structure, so the two profiles differ. Values stay between about 70 and 220 and fit a byte.
    return std::lround(0.5 * Structure(x - sx) + 0.5 * Structure(y + 100 - sy) + 20);
  });
}

TEST(ProfileMeasurement, ShiftAgainstTheReference) {
  struct Case {
    double sx, sy;
    int dx, dy;
  };
  for (const Case c : {Case{0, 0, 0, 0}, Case{3, 0, 60, 0}, Case{0, -3, 0, -60},
                       Case{1.5, 2, 30, 40}, Case{-0.25, 0.5, -5, 10}}) {
    ProfileMeasurement m;
    m.Active = true;
    m.MarkArea = false;
    auto reference = StructuredFrame(0, 0);
    m.ProcessFrame(reference.data(), 800, 600);
    m.TakeProfiles(1);
    // The reference comes from the smoothed profiles, so a frame has to be processed and taken
    // first.
    m.CaptureReference();
    auto moved = StructuredFrame(c.sx, c.sy);
    m.ProcessFrame(moved.data(), 800, 600);
    m.TakeProfiles(1);
    int dx = 0, dy = 0;
    m.MeasureShift(dx, dy, false, false);
    // Whole-pixel moves reproduce the same samples and must match exactly; fractional ones change
    // the rounded brightness and may be off by one step of 1/20 pixel.
    EXPECT_NEAR(dx, c.dx, c.sx == std::trunc(c.sx) ? 0 : 1) << c.sx;
    EXPECT_NEAR(dy, c.dy, c.sy == std::trunc(c.sy) ? 0 : 1) << c.sy;
    // The two flags drop the sign of the x and y result.
    m.MeasureShift(dx, dy, true, true);
    EXPECT_GE(dx, 0);
    EXPECT_GE(dy, 0);
  }
}

TEST(ProfileMeasurement, SmoothedProfilesFollowTheFrames) {
  // With the window's divisor 2 the profile settles within a sample of the
  // frame's after a few frames, and the shift with it.
  ProfileMeasurement m;
  m.Active = true;
  auto reference = StructuredFrame(0, 0);
  for (int i = 0; i < 12; ++i) {
    m.ProcessFrame(reference.data(), 800, 600);
    m.TakeProfiles(2);
  }
  m.CaptureReference();
  auto moved = StructuredFrame(3, 0);
  int dx = 0, dy = 0;
  // One frame at divisor 2 leaves the profile halfway between the old and the new position, so the
  // shift found is not yet the full 60.
  m.ProcessFrame(moved.data(), 800, 600);
  m.TakeProfiles(2);
  m.MeasureShift(dx, dy, false, false);
  EXPECT_GE(dx, 0);
  EXPECT_LT(dx, 60);  // not there yet: a running average
  // With the frame above this makes 13 passes. Each halves the remaining difference, which starts
  // below 512, so rounding alone is left at the end.
  for (int i = 0; i < 12; ++i) {
    m.ProcessFrame(moved.data(), 800, 600);
    m.TakeProfiles(2);
  }
  m.MeasureShift(dx, dy, false, false);
  EXPECT_EQ(dx, 60);
  EXPECT_EQ(dy, 0);
}

TEST(ProfileMeasurement, EmptyProfilesGiveTheEndOfTheSearch) {
  ProfileMeasurement m;
  int dx = 0, dy = 0;
  m.MeasureShift(dx, dy, false, false);
  // With no profiles the result is the search limit, -200 or -10 pixels, and not 0, so it cannot
  // be read as an image at rest.
  EXPECT_EQ(dx, -200);
  EXPECT_EQ(dy, -200);
  m.MeasureShift(dx, dy, true, true);
  EXPECT_EQ(dx, 200);
  EXPECT_EQ(dy, 200);
}

TEST(ProfileMeasurement, AProfileWaitingIsReplacedByTheNext) {
  ProfileMeasurement m;
  m.Active = true;
  auto a = Frame(800, 600, [](int, int) { return 10; });
  auto b = Frame(800, 600, [](int, int) { return 20; });
  m.ProcessFrame(a.data(), 800, 600);
  m.ProcessFrame(b.data(), 800, 600);
  m.TakeProfiles(1);
  // Two pixels of 20 give 40, so the first frame has left no trace: a blend of both would be
  // lower. The frame counter still includes it.
  EXPECT_EQ(m.SmoothedHorizontal[100], 40);
  EXPECT_EQ(m.SmoothedVertical[100], 40);
  EXPECT_EQ(m.FramesMeasured.load(), 2u);
  const auto again = m.TakeProfiles(1);
  EXPECT_FALSE(again.horizontal || again.vertical);
}

}  // namespace
