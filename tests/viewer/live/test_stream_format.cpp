/*
 * Checks the path from a chosen sensor region to the camera's frame format, and the stream changes
 * made around it. A region's caption is parsed back into a window size, ComputeVideoFormat fits
 * that size to the camera model, and ApplyVideoFormat sends the result between a stop and a
 * restart of the stream. FakeLiveBinding stands in for the camera and records its calls as
 * strings, so the tests compare the order of calls as well as the results. A camera handle of 0 in
 * the fake means that no camera is there.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "FakeLiveBinding.h"
#include "viewer/camera/Unitstreamformat.h"

namespace {

using R = SensorRegion;
using Calls = std::vector<std::string>;

// The window size of a region's caption, as the sensor-region click reads it.
void RequestOf(SensorRegion region, int* w, int* h) {
  // The size comes from the shown caption and not from a number in the region table, so a change
  // to a caption's wording or digits also changes the requested window.
  const std::string caption =
      std::string(SensorRegionCaptionPrefix()) + SensorRegionInfo(region).shownCaption;
  ParseRegionCaption(caption, w, h);
}

TEST(SensorFormat, PerModel) {
  struct Case {
    int model;
    R region;
    ULONG x, y, w, h;
    USHORT factor, flags;
    int imageWidth, imageHeight;
  };
  // A window smaller than the sensor is centred: for model 179, 640 x 480 starts at (2048 - 640) /
  // 2 = 704 and (1536 - 480) / 2 = 528. One larger than the sensor is cut to it: model 160 turns
  // 1600 x 1200 into 1280 x 1024 at 0,0. The image size is the window divided by the factor, so
  // 1616 x 1216 binned by 4 gives 404 x 304. In these rows flags is 1 for binning and 0 for
  // subsampling or full resolution.
  for (const Case c : {
           Case{423, R::N1616x1216Binning4, 0, 0, 1616, 1216, 4, 1, 404, 304},
           Case{423, R::N1616x1216Binning2, 0, 0, 1616, 1216, 2, 1, 808, 608},
           Case{179, R::N2048x1536Subsampled, 0, 0, 2048, 1536, 2, 0, 1024, 768},
           Case{180, R::N2048x1536Binning4, 0, 0, 2048, 1536, 4, 1, 512, 384},
           Case{160, R::N1600x1200, 0, 0, 1280, 1024, 1, 0, 1280, 1024},
           Case{160, R::N640x480, 320, 272, 640, 480, 1, 0, 640, 480},
           Case{179, R::N640x480, 704, 528, 640, 480, 1, 0, 640, 480},
           Case{141, R::N2048x1536, 0, 0, 1600, 1200, 1, 0, 1600, 1200},
           Case{141, R::N800x600, 400, 300, 800, 600, 1, 0, 800, 600},
           Case{178, R::N1392x1040Binning2, 0, 0, 1392, 1040, 2, 1, 696, 520},
           Case{410, R::N1280x1024Subsampled, 56, 8, 1280, 1024, 2, 0, 640, 512},
           Case{439, R::N1024x768, 296, 224, 1024, 768, 1, 0, 1024, 768},
           Case{160, R::N2048x1536Subsampled, 0, 0, 1280, 1024, 2, 0, 640, 512},
       }) {
    int w = 0, h = 0;
    RequestOf(c.region, &w, &h);
    const VideoFormatResult r = ComputeVideoFormat(w, h, c.region, c.model);
    const std::string where = std::to_string(c.model) + " " + SensorRegionInfo(c.region).caption;
    EXPECT_EQ(r.format.xOffset, c.x) << where;
    EXPECT_EQ(r.format.yOffset, c.y) << where;
    EXPECT_EQ(r.format.width, c.w) << where;
    EXPECT_EQ(r.format.height, c.h) << where;
    EXPECT_EQ(r.format.pixelFormat, 0u) << where;
    EXPECT_EQ(r.format.subSampleX, c.factor) << where;
    EXPECT_EQ(r.format.subSampleY, c.factor) << where;
    EXPECT_EQ(r.format.flagsX, c.flags) << where;
    EXPECT_EQ(r.format.flagsY, c.flags) << where;
    EXPECT_EQ(r.imageWidth, c.imageWidth) << where;
    EXPECT_EQ(r.imageHeight, c.imageHeight) << where;
  }
}

TEST(SensorFormat, CaptionParsing) {
  struct Case {
    const char* caption;
    int w, h;
  };
  // The first two numbers count, so the digits of "(4x4 binning)" do no harm. An ampersand inside
  // a number is skipped, and a number that is not there reads as 0.
  for (const Case c : {Case{"Sensor region is 2048 x 1536 (4x4 binning)", 2048, 1536},
                       Case{"Sensor region is 1616 x 1216 (x4 binning)", 1616, 1216},
                       Case{"Sensor region is 1&280 x 1&024", 1280, 1024},
                       Case{"Sensor region is 160 x 120", 160, 120}, Case{"Sensor Region", 0, 0},
                       Case{"", 0, 0}, Case{"Sensor region is 800 x", 800, 0}}) {
    // Starting from -1 proves that both outputs are written even when the caption holds no number.
    int w = -1, h = -1;
    ParseRegionCaption(c.caption, &w, &h);
    EXPECT_EQ(w, c.w) << c.caption;
    EXPECT_EQ(h, c.h) << c.caption;
  }
  struct Number {
    const char* text;
    int value;
  };
  // Leading blanks and one sign are accepted and reading stops at the first other character. A
  // blank between sign and digits gives 0, and values beyond the int range stop at INT_MAX or
  // INT_MIN instead of wrapping.
  for (const Number n :
       {Number{"  42abc", 42}, Number{"-7 x", -7}, Number{"+3", 3}, Number{"abc", 0}, Number{"", 0},
        Number{"\t 9", 9}, Number{"99999999999", INT_MAX}, Number{"-99999999999", INT_MIN},
        Number{"- 5", 0}}) {
    EXPECT_EQ(StrToIntOrZero(n.text), n.value) << n.text;
  }
}

TEST(SensorRegions, ItemsIndexesAndSteps) {
  // Indexes 8 and 9 both give the subsampled 2048 x 1536 region, but the way back gives 9. Values
  // outside the table, such as 42 and -1, fall back to 1280 x 1024.
  EXPECT_EQ(SensorRegionOfIndex(8), R::N2048x1536Subsampled);
  EXPECT_EQ(SensorRegionOfIndex(9), R::N2048x1536Subsampled);
  EXPECT_EQ(SensorRegionOfIndex(42), R::N1280x1024);
  EXPECT_EQ(SensorRegionOfIndex(-1), R::N1280x1024);
  EXPECT_EQ(SensorRegionOfIndex(5), R::N1280x1024);
  EXPECT_EQ(SensorRegionIndex(R::N2048x1536Subsampled), 9);
  EXPECT_EQ(SensorRegionIndex(std::nullopt), -1);
  // The region values must run from 0 without gaps and in table order, as the loop casts its
  // counter to a region. The index must lead back to the same region, which the stored formatXY
  // need not do.
  for (int i = 0; i < SensorRegionCount; ++i) {
    const R region = R(i);
    EXPECT_EQ(SensorRegionInfo(region).region, region);
    EXPECT_EQ(SensorRegionOfIndex(SensorRegionIndex(region)), region) << i;
  }
  // Both x2-subsampled regions store 8 and restore the 2048 x 1536 one.
  EXPECT_EQ(SensorRegionInfo(R::N1280x1024Subsampled).formatXY, 8);
  EXPECT_EQ(SensorRegionOfIndex(SensorRegionInfo(R::N1280x1024Subsampled).formatXY),
            R::N2048x1536Subsampled);
  EXPECT_STREQ(SensorRegionInfo(R::N1280x1024Subsampled).shownCaption, "1280 x 1024");
  EXPECT_EQ(SensorRegionInfo(R::N1280x1024Subsampled).regionSubsampling, 2u);
  EXPECT_EQ(SensorRegionInfo(R::N1616x1216Binning4).snapshotSizeFactor, 4u);
  EXPECT_EQ(SensorRegionInfo(R::N320x240).popupName, nullptr);
  EXPECT_EQ(std::string(SensorRegionCaptionPrefix()) +
                SensorRegionInfo(R::N2048x1536Binning4).shownCaption,
            "Sensor region is 2048 x 1536 (4x4 binning)");

  // The steps go through the unreduced sizes and end with nullopt at 320 x 240 and 1280 x 1024
  // instead of wrapping round.
  EXPECT_EQ(HigherRegion(R::N320x240), R::N640x480);
  EXPECT_EQ(HigherRegion(R::N800x600), R::N1280x1024);
  EXPECT_EQ(HigherRegion(R::N1280x1024), std::nullopt);
  EXPECT_EQ(LowerRegion(R::N1280x1024), R::N800x600);
  EXPECT_EQ(LowerRegion(R::N320x240), std::nullopt);

  EXPECT_EQ(FastFocusRegionIndex(180), 10);
  EXPECT_EQ(FastFocusRegionIndex(160), 6);
  EXPECT_EQ(ViewfinderDefaultRegionIndex(180), 8);
  EXPECT_EQ(ViewfinderDefaultRegionIndex(423), 5);
}

TEST(StreamModes, States) {
  struct Case {
    int mode;
    Calls calls;
    const char* text;
  };
  // The expected call carries the window style in decimal, so 0x50000000 appears as 1342177280.
  const std::string window = "CreateWindow '' " + std::to_string(0x50000000) + " 4,30 640x480";
  for (const Case& c : {
           Case{0, {"Stream 0", "DestroyWindow"}, "Disconnected"},
           Case{1, {"Stream 0", "DestroyWindow", "Stream 1"}, "Connected"},
           Case{2, {"Stream 0", window, "Stream 2"}, "Live"},
           Case{3, {"Stream 3"}, "   Camera Paused"},
           Case{8, {"Stream 0"}, "Still"},
       }) {
    // Each row gets a new binding and starts from mode 1, so the calls belong to one change alone.
    // Pausing (3) is the one row that does not stop the stream first; going live (2) creates the
    // window between the stop and the start.
    FakeLiveBinding binding;
    int streamMode = 1;
    const char* text = nullptr;
    EXPECT_EQ(SetStreamMode(c.mode, binding, {4, 30}, 640, 480, streamMode, &text), c.mode);
    EXPECT_EQ(streamMode, c.mode);
    EXPECT_EQ(binding.calls, c.calls) << c.mode;
    EXPECT_STREQ(text, c.text);
    EXPECT_STREQ(StreamStateText(c.mode), c.text);
  }

  FakeLiveBinding binding;
  int streamMode = 1;
  const char* text = "x";
  // A refused mode returns 0, which is also what a successful change to mode 0 returns. The caller
  // has to look at streamMode, left unchanged here, to tell them apart; the text pointer is
  // cleared to null.
  EXPECT_EQ(SetStreamMode(4, binding, {}, 640, 480, streamMode, &text), 0);
  EXPECT_EQ(streamMode, 1);
  EXPECT_EQ(text, nullptr);
  EXPECT_TRUE(binding.calls.empty());
  binding.camera = 0;
  EXPECT_EQ(SetStreamMode(1, binding, {}, 640, 480, streamMode), 0);
  EXPECT_EQ(streamMode, 1);
  EXPECT_TRUE(binding.calls.empty());
}

// Holds the format, image size and mode that ApplyVideoFormat updates in place, so a second Apply
// in a test starts from what the first one left.
class ApplyFormatTest : public ::testing::Test {
 protected:
  FormatOutcome Apply(R region, int model) {
    int w = 0, h = 0;
    RequestOf(region, &w, &h);
    return ApplyVideoFormat(w, h, region, model, binding, {0, 0}, videoFormat, imageWidth,
                            imageHeight, streamMode, &text);
  }
  FakeLiveBinding binding;
  QvcamFrameFormat videoFormat;
  int imageWidth = 640;
  int imageHeight = 480;
  int streamMode = 1;
  const char* text = nullptr;
};

TEST_F(ApplyFormatTest, StreamStoppedAroundTheChange) {
  EXPECT_EQ(Apply(R::N1616x1216Binning4, 423), FormatOutcome::Sent);
  // The stop pair appears twice: once before SetFormat, and once more because returning to mode 1
  // itself stops the stream and destroys the window before "Stream 1".
  const Calls expected = {"Stream 0", "DestroyWindow", "SetFormat",
                          "Stream 0", "DestroyWindow", "Stream 1"};
  EXPECT_EQ(binding.calls, expected);
  EXPECT_EQ(binding.lastRate, 5.0f);
  EXPECT_EQ(binding.lastFormat.subSampleX, 4);
  EXPECT_EQ(videoFormat.width, 1616u);
  EXPECT_EQ(imageWidth, 404);
  EXPECT_EQ(imageHeight, 304);
  EXPECT_EQ(streamMode, 1);
  EXPECT_STREQ(text, "Connected");
}

TEST_F(ApplyFormatTest, FailedFormatKeepsThePreviousOne) {
  // A first successful change provides a known format to fall back on: 640 x 480 at offset
  // 320,272. Its calls are then cleared so that the failing attempt is recorded alone.
  ASSERT_EQ(Apply(R::N640x480, 160), FormatOutcome::Sent);
  const QvcamFrameFormat before = videoFormat;
  binding.calls.clear();
  binding.setFormatResult = false;
  // Paused differs from the mode 1 the fixture starts with, so a restart in a fixed mode would
  // show up.
  streamMode = 3;
  EXPECT_EQ(Apply(R::N1616x1216Binning4, 423), FormatOutcome::Failed);
  EXPECT_STREQ(FailedToSetVideoFormatText, "Failed to set the video format.");
  const Calls expected = {"Stream 0", "DestroyWindow", "SetFormat", "GetLastError", "Stream 3"};
  EXPECT_EQ(binding.calls, expected) << "the paused state comes back";
  EXPECT_EQ(streamMode, 3);
  EXPECT_EQ(videoFormat.width, before.width);
  EXPECT_EQ(videoFormat.xOffset, before.xOffset);
  EXPECT_EQ(videoFormat.subSampleX, before.subSampleX);
  EXPECT_EQ(imageWidth, 640);
  EXPECT_EQ(imageHeight, 480);
}

TEST_F(ApplyFormatTest, WithoutCameraOnlyComputes) {
  binding.camera = 0;
  // The format and image size are still stored, 2048 / 2 = 1024 wide, while the binding is left
  // untouched and the stream mode stays as it was.
  EXPECT_EQ(Apply(R::N2048x1536Subsampled, 179), FormatOutcome::Computed);
  EXPECT_TRUE(binding.calls.empty());
  EXPECT_EQ(imageWidth, 1024);
  EXPECT_EQ(imageHeight, 768);
  EXPECT_EQ(videoFormat.subSampleY, 2);
  EXPECT_EQ(streamMode, 1);
}

}  // namespace
