// Pure logic of the camera settings: exposure mappings and captions, the
// frame-rate timer, white-balance ratios and the spot window, frame-rate
// items and picks, and the snapshot window's mappings and record.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <vector>

#include "viewer/camera/Camerasettings.h"
#include "viewer/camera/Unitsnapshot.h"

namespace {

// Feeds fixed inputs to the free functions behind the camera and snapshot windows and checks the
// texts, slider positions and records they return. Most tests walk a table of cases with non-fatal
// checks, so a bad row is reported and the rest still run. No camera is opened and the tests share
// no data; the fixture sets only the numeric locale. Tolerances stand where a value passes through
// a whole slider position or a rounded constant, since such a round trip is not exact.
class CameraSettingsUnits : public ::testing::Test {
 protected:
  // The expected texts hold a decimal point, as in "3.50ms"; a locale with a decimal comma could
  // change what the C library prints and parses.
  void SetUp() override { std::setlocale(LC_NUMERIC, "C"); }
};

// The format depends on size: two decimals at 5 ms, whole milliseconds from 41.67 (shown as 42) up
// to and including 1000, then seconds with two decimals. The trailing space belongs to the
// caption.
TEST_F(CameraSettingsUnits, ExposureCaptions) {
  const struct {
    bool autoMode;
    float ms;
    const char* text;
  } cases[] = {
      {false, 3.5f, "Exposure : 3.50ms "},   {true, 3.5f, "Auto Exposure : 3.50ms "},
      {false, 5.0f, "Exposure : 5.00ms "},   {false, 250.0f, "Exposure : 250ms "},
      {false, 41.67f, "Exposure : 42ms "},   {false, 1000.0f, "Exposure : 1000ms "},
      {false, 1500.0f, "Exposure : 1.50s "}, {true, 60000.0f, "Auto Exposure : 60.00s "},
      {false, -1.0f, "Exposure : -1.00ms "},  // a failed read-back
  };
  for (const auto& c : cases) EXPECT_EQ(ExposureCaptionText(c.autoMode, c.ms), c.text) << c.ms;
}

TEST_F(CameraSettingsUnits, FrameRateTimerFollowsLongExposures) {
  // The intervals fit twice the exposure plus one second, cut to whole seconds and never under
  // 5000 ms: 3200 ms gives 7400, hence 7000, and 2500 ms gives 6000. The failed reading of -1
  // falls under the same minimum.
  const struct {
    float ms;
    int interval;
  } cases[] = {{-1, 5000},   {20, 5000},   {2000, 5000},  {2000.5f, 5000},
               {2500, 6000}, {3200, 7000}, {6000, 13000}, {60000, 121000}};
  for (const auto& c : cases) EXPECT_EQ(FrameRateTimerInterval(c.ms), c.interval) << c.ms;
}

TEST_F(CameraSettingsUnits, ManualExposureSquareLaw) {
  // Toggling from auto at 41.67 ms stores position 500, which gives 41.67 ms back.
  EXPECT_EQ(ManualPositionForExposure(41.67f, 6000), 500);
  // Exposure is position squared over the full range: 500 * 500 / 6000 = 41.67 ms. The inverse
  // takes the root, so the position is rounded to a whole number.
  EXPECT_NEAR(ManualExposureMs(500, 6000), 41.67f, 0.01f);
  // Without "Ext." the range ends at a fifth: 1200, the longest exposure 240 ms.
  EXPECT_EQ(ManualRangeMaximum(6000, false), 1200);
  EXPECT_FLOAT_EQ(ManualExposureMs(1200, 6000), 240.0f);
  EXPECT_EQ(ManualRangeMaximum(6000, true), 6000);
  EXPECT_FLOAT_EQ(ManualExposureMs(6000, 6000), 6000.0f);
  EXPECT_EQ(FastExposureStep(1, 1200), 37);
  // A stored maximum of 0 gives a finite exposure.
  EXPECT_TRUE(std::isfinite(ManualExposureMs(10, 0)));
}

TEST_F(CameraSettingsUnits, MaxAutoExposureRowsAndModeStatus) {
  // Only an exact value selects a row. 250 lies between two rows and still gives -1, as does 0.
  const std::vector<std::pair<float, int>> rows = {{50, 0},   {100, 1},  {500, 2}, {1000, 3},
                                                   {6000, 4}, {250, -1}, {0, -1}};
  for (const auto& [ms, row] : rows) EXPECT_EQ(MaxAutoExposureRow(ms), row) << ms;
  // Eight spaces always lead, and each mark but AE brings its own space, which is why the next
  // text starts with nine.
  EXPECT_EQ(ModeStatusText(true, true, false, true, false), "        AE AWB SC");
  EXPECT_EQ(ModeStatusText(false, false, true, false, true), "         BC CC");
  EXPECT_EQ(ModeStatusText(false, false, false, false, false), "        ");
}

TEST_F(CameraSettingsUnits, ReferenceColourRatios) {
  const struct {
    // Packed with red in the lowest byte, then green, then blue: 200 + 100 * 256 + 50 * 65536 is
    // red 200, green 100, blue 50, so the ratios are 2.0 and 0.5.
    int colour;
    float red, blue, mean;
  } cases[] = {
      {DefaultReferenceColor, 1.0f, 1.0f, 128.0f},
      {200 + 100 * 256 + 50 * 65536, 2.0f, 0.5f, 350.0f / 3},
      {80, LargestFloat, 0.0f, 80.0f / 3},  // green 0, red not
      {0 + 0 * 256 + 90 * 65536, 0.0f, LargestFloat, 30.0f},
      {0, 0.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SpotWhiteBalanceRecord job;
    ReferenceColorRatiosOf(c.colour, job);
    EXPECT_FLOAT_EQ(job.redOverGreen, c.red) << c.colour;
    EXPECT_FLOAT_EQ(job.blueOverGreen, c.blue) << c.colour;
    EXPECT_FLOAT_EQ(job.meanLevel, c.mean) << c.colour;
  }
  EXPECT_DOUBLE_EQ(DigitalWhiteBalanceFactor(0.5f), 2.0);
  // The factor is the reciprocal of the ratio; zero and negative ratios give 999 instead of a
  // division by zero or a negative gain.
  EXPECT_DOUBLE_EQ(DigitalWhiteBalanceFactor(0.0f), 999.0);
  EXPECT_DOUBLE_EQ(DigitalWhiteBalanceFactor(-1.0f), 999.0);
}

// A B, G, R image whose right 16 columns of the first 16 rows hold one colour:
// a spot placed past that corner measures exactly that colour.
TEST_F(CameraSettingsUnits, SpotAtTheEdgeReadsInsideTheImage) {
  constexpr int W = 64, H = 48;
  // The grey background has ratios of 1 and a mean of 100, so a window reaching even one pixel
  // outside the corner would miss the expected 1.5, 0.5 and 60.
  std::vector<BYTE> rgb(std::size_t(W) * H * 3, 100);
  for (int y = 0; y < 16; ++y)
    for (int x = W - 16; x < W; ++x) {
      BYTE* p = &rgb[(std::size_t(y) * W + x) * 3];
      p[0] = 30;  // B
      p[1] = 60;  // G
      p[2] = 90;  // R
    }
  // With a 16-pixel window the largest valid x is 48: 60 and 164 are pulled back to it, 48 stays,
  // and negative y becomes 0.
  const struct { int x2, y2; } spots[] = {{W - 4, -5}, {W + 100, 0}, {W - 16, -1000}};
  for (const auto& s : spots) {
    // The call writes the corrected positions back into the record, so each spot starts with a
    // fresh one.
    SpotWhiteBalanceRecord job;
    job.x2 = s.x2;
    job.y2 = s.y2;
    job.x = s.x2;
    job.y = 1000;
    ASSERT_TRUE(MeasureSpotRatiosOf(rgb.data(), W, H, job));
    EXPECT_EQ(job.x2, W - 16);
    EXPECT_EQ(job.y2, 0);
    EXPECT_FLOAT_EQ(job.redOverGreen, 1.5f);
    EXPECT_FLOAT_EQ(job.blueOverGreen, 0.5f);
    EXPECT_FLOAT_EQ(job.meanLevel, 60.0f);
    // The camera's window is inside the frame and even.
    EXPECT_EQ(job.x, W - 16);
    EXPECT_EQ(job.y, H - 16);
  }
  // An image smaller than the window is not measured.
  SpotWhiteBalanceRecord job;
  EXPECT_FALSE(MeasureSpotRatiosOf(rgb.data(), 8, 8, job));
  // A black spot counts its green sum as 1.
  std::vector<BYTE> black(std::size_t(W) * H * 3, 0);
  EXPECT_TRUE(MeasureSpotRatiosOf(black.data(), W, H, job));
  EXPECT_FLOAT_EQ(job.redOverGreen, 0.0f);
}

TEST_F(CameraSettingsUnits, FrameRateItemsAndPicks) {
  const struct {
    // A rate equal to its predecessor or close to zero hides its item. The picks skip hidden
    // items, and with a single item left both picks name it.
    std::array<float, 5> offered;
    std::array<bool, 4> shown;
    const char* last;
    const char* secondLast;
  } cases[] = {
      {{30, 15, 7.5f, 7.5f, 0}, {true, true, true, false}, "7.50", "15.00"},
      {{30, 0.005f, 0, 0, 0}, {true, false, false, false}, "30.00", "30.00"},
      {{30, 15, 0, 0, 0}, {true, true, false, false}, "15.00", "30.00"},
      {{60, 30, 15, 7.5f, 0}, {true, true, true, true}, "7.50", "15.00"},
      {{30, 30, 15, 7.5f, 0}, {true, false, true, true}, "7.50", "15.00"},
  };
  for (const auto& c : cases) {
    const FrameRateMenu menu = FrameRateMenuOf(c.offered);
    EXPECT_EQ(menu.shown, c.shown) << c.offered[1];
    EXPECT_EQ(menu.pickLast, c.last) << c.offered[1];
    EXPECT_EQ(menu.pickSecondLast, c.secondLast) << c.offered[1];
    EXPECT_EQ(menu.captions[0], c.offered[0] == 60 ? "60.00" : "30.00");
  }
  EXPECT_FLOAT_EQ(FrameRateMenuOf({30, 0.005f, 0, 0, 0}).rates[1], 0.0f);

  // Adaptive picks: a rate must be known, the pick below 100 and not within 0.25.
  EXPECT_TRUE(AdaptivePickApplies(30, 15));
  EXPECT_FALSE(AdaptivePickApplies(30, 120));
  EXPECT_FALSE(AdaptivePickApplies(15.1f, 15));
  // A current rate of 0.05 counts as unknown, so the pick is refused although the two differ by
  // far more than 0.25.
  EXPECT_FALSE(AdaptivePickApplies(0.05f, 15));
  EXPECT_TRUE(AdaptivePickApplies(15.5f, 15));
}

TEST_F(CameraSettingsUnits, RateAndTemperatureTexts) {
  EXPECT_EQ(FrameRateText(15), "15 fps");
  EXPECT_EQ(FrameRateText(7.5f), "7.5 fps");
  EXPECT_EQ(FrameRateText(29.97f), "30 fps");
  // The number of decimals is chosen before rounding: 9.96 is still below ten, so it keeps one
  // decimal and reads 10.0, not 10.
  EXPECT_EQ(FrameRateText(9.96f), "10.0 fps");
  EXPECT_EQ(TemperatureText(true, -4.87f), "Temperature : -4.87'C");
  // Three significant digits are kept and two decimals printed: 29.54 becomes 29.5, then 29.50,
  // while -4.87 is unchanged.
  EXPECT_EQ(TemperatureText(true, 29.54f), "Temperature : 29.50'C");
  EXPECT_EQ(TemperatureText(false, 12.0f), "Temperature : Unknown");
  EXPECT_FLOAT_EQ(TextToFloatDef("12.5", -1), 12.5f);
  EXPECT_FLOAT_EQ(TextToFloatDef(WithoutAmpersands("1&5.00"), -1), 15.0f);
  EXPECT_FLOAT_EQ(TextToFloatDef("fps", -1), -1);
  EXPECT_FLOAT_EQ(TextToFloatDef("", -1), -1);
  // The C library's float parsing accepts "NAN" as a number, so this text needs the default as
  // much as unreadable text does.
  EXPECT_FLOAT_EQ(TextToFloatDef("NAN", -1), -1);
}

TEST_F(CameraSettingsUnits, SnapshotExposureMapping) {
  // This slider follows a fourth power, not the square of the manual exposure: half way gives
  // 60000 / 16 = 3750 ms.
  EXPECT_FLOAT_EQ(SnapshotExposureOfPosition(30000, 60000), 3750.0f);
  EXPECT_FLOAT_EQ(SnapshotExposureOfPosition(60000, 60000), 60000.0f);
  EXPECT_NEAR(SnapshotPositionOfExposure(3750, 60000), 30000, 1);
  // At 50 Hz a half period is 10 ms: 25 rounds up to 30, 24.9 down to 20, and 3 is raised to one
  // full half period. At 60 Hz, 20 ms is 2.4 half periods, hence 2 or 16.6667 ms. Other
  // frequencies leave the value alone.
  const struct {
    float ms;
    int hz;
    float snapped;
  } snaps[] = {{3, 50, 10},        {27, 50, 30}, {25, 50, 30}, {24.9f, 50, 20},
               {20, 60, 16.6667f}, {27, 0, 27},  {27, 55, 27}, {3750, 50, 3750}};
  for (const auto& c : snaps)
    EXPECT_NEAR(SnapToHalfPeriods(c.ms, c.hz), c.snapped, 0.001) << c.ms << " at " << c.hz;
  EXPECT_EQ(LabelWithValue(" Snapshot  Exposure : ", 1.5f) + "s", " Snapshot  Exposure :1.500s");
  // Everything after the colon is replaced, so an old value does not pile up; a text without a
  // colon comes back unchanged.
  EXPECT_EQ(LabelWithValue("Gain : 2.000", 1.0f), "Gain :1.000");
  EXPECT_EQ(LabelWithValue(" Snapshot  Exposure :", 16.6667f), " Snapshot  Exposure :16.670");
  EXPECT_EQ(LabelWithValue("no colon", 1.0f), "no colon");
}

TEST_F(CameraSettingsUnits, SnapshotDerivation) {
  const int max = 60000;
  // "Qulality" on a 2 x 2 binned view: gain 2, 10 ms, snapshot gain 1 -> 80 ms.
  SnapshotTargets t = SnapshotTargetsFor(SnapshotFavor::Quality, 2.0, 10.0, 2, 1.0, 10.0, max);
  // Binning counts squared: 2 * 10 ms * 2 * 2 / 1 = 80 ms.
  EXPECT_NEAR(SnapshotExposureOfPosition(t.exposurePosition, max), 80.0, 0.05);
  // "Speed": keeps the snapshot exposure (40 ms) and adapts the gain to 2.0.
  t = SnapshotTargetsFor(SnapshotFavor::Speed, 2.0, 10.0, 2, 1.0, 40.0, max);
  // The same product of 80 over 40 ms is gain 2.0, and the slider has ten positions per unit of
  // gain.
  EXPECT_EQ(t.gainPosition, 20);
  // "As preview": the live gain and exposure.
  t = SnapshotTargetsFor(SnapshotFavor::AsPreview, 2.5, 3750.0, 4, 1.0, 40.0, max);
  // The binning of 4 does not enter here; gain 2.5 is simply position 25.
  EXPECT_EQ(t.gainPosition, 25);
  EXPECT_NEAR(t.exposurePosition, 30000, 1);
}

TEST_F(CameraSettingsUnits, SnapshotRecord) {
  // The order is red, blue, green 1, green 2; four different values make a swapped pair show up.
  const float gains[4] = {1.4f, 1.6f, 1.0f, 1.1f};
  const QvcamSnapshotSettings r = SnapshotRecordOf(80.0f, 2.0f, gains, 640, 512, 2);
  EXPECT_FLOAT_EQ(r.exposure, 80.0f);
  EXPECT_FLOAT_EQ(r.gain, 2.0f);
  EXPECT_FLOAT_EQ(r.gainRed, 1.4f);
  EXPECT_FLOAT_EQ(r.gainBlue, 1.6f);
  EXPECT_FLOAT_EQ(r.gainGreen1, 1.0f);
  EXPECT_FLOAT_EQ(r.gainGreen2, 1.1f);
  // 5160 is 5000 plus twice the 80 ms exposure.
  EXPECT_FLOAT_EQ(r.timeout, 5160.0f);
  // The view size is multiplied by its binning, 640 * 2 and 512 * 2, because the snapshot is taken
  // without subsampling.
  EXPECT_EQ(r.format.width, 1280u);
  EXPECT_EQ(r.format.height, 1024u);
  EXPECT_EQ(r.format.xOffset, 0u);
  EXPECT_EQ(r.format.subSampleX, 1);
  EXPECT_EQ(r.format.subSampleY, 1);
  EXPECT_EQ(r.format.flagsX, 0);
  EXPECT_EQ(r.control0, 0u);
  EXPECT_EQ(r.control2, 0u);
  for (ULONG w : r.reserved) EXPECT_EQ(w, 0u);
}

}  // namespace
