// Pure logic of the capture flow and the still-image window: mode captions,
// capture codes and sizes, build windows, row and column flips, file names and
// the mapping of window points to image pixels.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/still/Capturemodes.h"
#include "viewer/still/Unitsuperimage.h"

namespace {

TEST(CaptureModeTexts, MenuCaptionsAndTrayText) {
  struct Case {
    int width, height, index, override;
    bool mono;
    int model;
    unsigned sub;
    int item;  // which item text to look at
    std::string itemText;
    std::string tray;
    bool picture;
  };
  const Case cases[] = {
      // The size of index 4 from the region, colour and subsampled.
      {1280, 1024, 4, 0, false, 160, 1, 4, "5120 x 4096 Marlo color", "5120 x 4096 Marlo color", true},
      {1280, 1024, 4, 0, false, 160, 2, 4, "2560 x 2048 Marlo color subsampled x2",
       "2560 x 2048 Marlo color subsampled x2", true},
      {1280, 1024, 2, 0, false, 160, 1, 2, "2560 x 2048 Marlo color", "2560 x 2048 Marlo color", true},
      // Index 5 says KelvoEx in both; index 6 only in the menu.
      {640, 512, 5, 0, false, 160, 1, 5, "1920 x 1536 KelvoEx color", "1920 x 1536 KelvoEx color", true},
      {640, 512, 6, 0, false, 160, 1, 6, "1280 x 1024 KelvoEx color", "1280 x 1024 Marlo color", true},
      // Mono: the menu drops " color" for 1 .. 7; the tray only for index 7.
      {640, 512, 2, 0, true, 160, 1, 2, "1280 x 1024 Marlo", "1280 x 1024 Marlo color", true},
      {640, 512, 7, 0, true, 160, 1, 7, "640 x 512 KelvoNr", "640 x 512 KelvoNr", true},
      {640, 512, 7, 0, false, 160, 1, 7, "640 x 512 KelvoNr color", "640 x 512 KelvoNr color", true},
      // Index 0: " Demosaic" on the colour sensor-shift camera; the tray on any model 160.
      {640, 512, 0, 0, false, 160, 1, 0, "640 x 512 Demosaic", "640 x 512 Demosaic", false},
      {640, 512, 0, 0, true, 160, 1, 0, "640 x 512", "640 x 512 Demosaic", false},
      {1600, 1200, 0, 0, false, 423, 1, 0, "1600 x 1200", "1600 x 1200", false},
      // An override changes the tray text only.
      {640, 512, 2, 36, false, 160, 1, 2, "1280 x 1024 Marlo color", "1600 x 1280 KelvoEx5 color",
       true},
      {640, 512, 2, 71, false, 160, 1, 2, "1280 x 1024 Marlo color", "1920 x 1536 KelvoEx9 color",
       true},
      // No region chosen yet: sizes read 0.
      {0, 0, 3, 0, false, 160, 1, 3, "0 x 0 Marlo color", "0 x 0 Marlo color", true},
  };
  for (const Case& c : cases) {
    const CaptureModeTexts t =
        ComputeCaptureModeTexts(c.width, c.height, c.index, c.override, c.mono, c.model, c.sub);
    SCOPED_TRACE(c.itemText);
    EXPECT_EQ(t.items[std::size_t(c.item)], c.itemText);
    EXPECT_EQ(t.tray, c.tray);
    EXPECT_EQ(t.modePicture, c.picture);
  }
  // Every index has its own text.
  const CaptureModeTexts all = ComputeCaptureModeTexts(640, 480, 0, 0, false, 160, 1);
  EXPECT_EQ(all.items[1], "640 x 480 Marlo color");
  EXPECT_EQ(all.items[3], "1920 x 1440 Marlo color");
  EXPECT_EQ(all.items[6], "1280 x 960 KelvoEx color");
}

TEST(CaptureCodes, IndexOverrideAndMonoMapping) {
  // Index to the code handed over.
  const std::pair<int, int> colourIndexes[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 39}, {6, 35}, {7, 66}};
  for (auto [index, code] : colourIndexes) EXPECT_EQ(CaptureCodeForIndex(index, 0), code) << index;
  EXPECT_EQ(CaptureCodeForIndex(5, 0x10), 71);

  struct Case {
    int argument, override;
    bool mono;
    int code;
  };
  const Case cases[] = {
      {1, 0, false, 1}, {2, 0, false, 2}, {3, 0, false, 4},  {4, 0, false, 8},
      {35, 0, false, 35}, {39, 0, false, 39}, {66, 0, false, 66}, {71, 0, false, 71},
      {5, 0, false, 0},   {0, 0, false, 0},   {36, 0, false, 0},   // not a flow argument
      {1, 0, true, 0},    {2, 0, true, 35},   {3, 0, true, 71},    {4, 0, true, 39},
      {2, 36, false, 36}, {4, 36, true, 36},  {1, 71, false, 0},   {3, 0x120 | 33, false, 33},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HighResBuildCode(c.argument, c.override, c.mono), c.code)
        << c.argument << " " << c.override << " " << c.mono;
}

TEST(CaptureCodes, FactorsWindowsAndBufferLimit) {
  EXPECT_EQ(HighResFactorTenths(4, false), 30);
  EXPECT_EQ(HighResFactorTenths(39, false), 30);
  EXPECT_EQ(HighResFactorTenths(39, true), 40);
  EXPECT_EQ(HighResFactorTenths(36, false), 25);
  EXPECT_EQ(HighResFactorTenths(66, true), 10);
  EXPECT_EQ(HighResFactorTenths(99, false), 0);
  // Override 36 on a 640-wide frame: 1600 pixels.
  EXPECT_EQ(unsigned(HighResFactorTenths(36, false)) * 640u / 10u, 1600u);

  // A 640 x 480 frame subsampled by 2: window 1280 x 960 at 0, 32.
  const QvcamFrameFormat w = HighResWindow(640 * 2, 480 * 2, 0);
  EXPECT_EQ(w.xOffset, 0u);
  EXPECT_EQ(w.yOffset, 32u);
  EXPECT_EQ(w.width, 1280u);
  EXPECT_EQ(w.height, 960u);
  EXPECT_EQ(w.subSampleX, 1);
  const QvcamFrameFormat small = HighResWindow(160, 120, 1);
  EXPECT_EQ(small.xOffset, 560u);
  EXPECT_EQ(small.yOffset, 452u);
  EXPECT_EQ(small.pixelFormat, 1u);

  // The buffer holds 5120 x 4096 pixels.
  EXPECT_TRUE(HighResBuildFits(1280, 1024, 1280, 1024, 40));
  EXPECT_TRUE(HighResBuildFits(1280, 1024, 640, 512, 40));
  EXPECT_FALSE(HighResBuildFits(1280, 1024, 1280, 1025, 40));
  EXPECT_FALSE(HighResBuildFits(2048, 1536, 2048, 1536, 30));  // beyond the sensor, beyond the buffer
  EXPECT_FALSE(HighResBuildFits(1280, 1024, 1280, 1024, 0));
  EXPECT_FALSE(HighResBuildFits(0, 1024, 0, 1024, 20));
}

TEST(CaptureCodes, SizeFactorFollowsTheBuiltSize) {
  EXPECT_EQ(BuiltSizeFactor(640, 640), 1);
  EXPECT_EQ(BuiltSizeFactor(2560, 640), 4);
  EXPECT_EQ(BuiltSizeFactor(1920, 640), 3);  // index 5: 3 even where a table says otherwise
  EXPECT_EQ(BuiltSizeFactor(960, 640), 2);   // 1.5 rounds up
  EXPECT_EQ(BuiltSizeFactor(0, 640), 1);
  EXPECT_EQ(BuiltSizeFactor(640, 0), 1);
}

TEST(StillImageHelpers, FlipsRowsAndColumns) {
  // 3 x 2 pixels of 3 bytes, every byte different.
  std::vector<BYTE> image(18);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = BYTE(i);
  std::vector<BYTE> rows = image;
  FlipRowsInPlace(rows.data(), 3, 2, 3);
  EXPECT_EQ(std::vector<BYTE>(rows.begin(), rows.begin() + 9),
            std::vector<BYTE>(image.begin() + 9, image.end()));
  FlipRowsInPlace(rows.data(), 3, 2, 3);
  EXPECT_EQ(rows, image);
  std::vector<BYTE> columns = image;
  FlipColumnsInPlace(columns.data(), 3, 2, 3);
  const std::vector<BYTE> expected = {6, 7, 8, 3, 4, 5, 0, 1, 2, 15, 16, 17, 12, 13, 14, 9, 10, 11};
  EXPECT_EQ(columns, expected);
  // Odd heights keep the middle row.
  std::vector<BYTE> three = {1, 2, 3};
  FlipRowsInPlace(three.data(), 1, 3, 1);
  EXPECT_EQ(three, (std::vector<BYTE>{3, 2, 1}));
}

TEST(StillImageHelpers, NumberedNamesRestartAfterTheHash) {
  struct Case {
    std::string name;
    std::set<std::string> existing;
    std::string next;
  };
  const Case cases[] = {
      {"/img/a.bmp", {"/img/a.bmp", "/img/a#0.bmp"}, "/img/a#1.bmp"},
      {"/img/a#7.bmp", {"/img/a#7.bmp"}, "/img/a#0.bmp"},
      {"OutputImage.bmp", {"OutputImage.bmp"}, "OutputImage#0.bmp"},
      {"/a.b/noext", {"/a.b/noext"}, "/a.b/noext#0"},
      {"x#1#2.tif", {"x#0.tif"}, "x#1.tif"},
  };
  for (const Case& c : cases) {
    const std::string next =
        NumberedFileName(c.name, [&](const std::string& n) { return c.existing.count(n) != 0; });
    EXPECT_EQ(next, c.next) << c.name;
  }
}

TEST(StillImageHelpers, ExtensionsAndRemoteNames) {
  EXPECT_EQ(ForceExtension("picture.bmp", ".jpg"), "picture.jpg");
  EXPECT_EQ(ForceExtension("/a.b/picture", ".tif"), "/a.b/picture.tif");
  EXPECT_EQ(ForceExtension("OutputImage", ".bmp"), "OutputImage.bmp");
  const char* extensions[] = {".bmp", ".bmp", ".jpg", ".jp2", ".tif", ".dcm", ".bmp"};
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(StillFileExtension(i), extensions[i]) << i;

  struct Case {
    std::string typed;
    std::optional<std::string> remote;
  };
  const Case cases[] = {
      {"dir\\shot.png", "shot.jpg"},
      {"a/b/c/shot", "shot.jpg"},
      {"FtpImage", "FtpImage.jpg"},
      {"x", std::nullopt},        // one character
      {"", std::nullopt},
      {"..", std::nullopt},
      {"up/..", std::nullopt},
      {"dir/", std::nullopt},     // no name left
      {"a\nb", std::nullopt},     // control characters
      {"tab\tname", std::nullopt},
      {".profile", ".profile.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(FtpRemoteName(c.typed, ".jpg"), c.remote) << c.typed;
}

TEST(StillImageHelpers, ViewPointsMapOntoImagePixels) {
  DISPLAY_T view;
  std::vector<BYTE> pixels(100 * 50 * 3);
  view.Image = pixels.data();
  view.Width = 100;
  view.Height = 50;
  view.TopDown = true;
  view.DestWidth = 400;
  view.DestHeight = 200;
  view.Zoom = 4;
  view.CentreX = 50;
  view.CentreY = 25;
  int x = -1, y = -1;
  ASSERT_TRUE(ViewPointToImage(view, 0, 0, &x, &y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  ASSERT_TRUE(ViewPointToImage(view, 399, 199, &x, &y));
  EXPECT_EQ(x, 99);
  EXPECT_EQ(y, 49);
  ASSERT_TRUE(ViewPointToImage(view, 9, 13, &x, &y));
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 3);
  EXPECT_FALSE(ViewPointToImage(view, 400, 10, &x, &y));
  EXPECT_FALSE(ViewPointToImage(view, -1, 10, &x, &y));
  // At zoom 1 the image covers only the top left of the destination: points
  // beyond it show no pixel.
  view.Zoom = 1;
  ASSERT_TRUE(ViewPointToImage(view, 99, 49, &x, &y));
  EXPECT_EQ(x, 99);
  EXPECT_EQ(y, 49);
  ASSERT_TRUE(ViewPointToImage(view, 0, 0, &x, &y));
  EXPECT_EQ(y, 0);
  EXPECT_FALSE(ViewPointToImage(view, 150, 40, &x, &y));
  EXPECT_FALSE(ViewPointToImage(view, 20, 50, &x, &y));
  EXPECT_FALSE(ViewPointToImage(view, 99, 199, &x, &y));
  // Fit: the whole image in the destination, aspect kept.
  view.FitToWindow = true;
  ASSERT_TRUE(ViewPointToImage(view, 399, 199, &x, &y));
  EXPECT_EQ(x, 99);
  EXPECT_EQ(y, 49);
  // Bottom-up buffers count rows from the bottom.
  view.TopDown = false;
  ASSERT_TRUE(ViewPointToImage(view, 0, 0, &x, &y));
  EXPECT_EQ(y, 49);
  // A top-down image taller than the destination: the centre counts from the
  // bottom row, so centre 200 of 500 rows shows rows 299 .. 100 from the bottom
  // (memory rows 200 .. 399) at zoom 1 and rows 249 .. 150 (250 .. 349) at zoom 2.
  std::vector<BYTE> tall(100 * 500 * 3);
  view.Image = tall.data();
  view.Height = 500;
  view.TopDown = true;
  view.FitToWindow = false;
  view.CentreY = 200;
  for (const int zoom : {1, 2}) {
    SCOPED_TRACE(zoom);
    view.Zoom = zoom;
    ASSERT_TRUE(ViewPointToImage(view, 0, 0, &x, &y));
    EXPECT_EQ(y, zoom == 1 ? 200 : 250);
    ASSERT_TRUE(ViewPointToImage(view, 0, 199, &x, &y));
    EXPECT_EQ(y, zoom == 1 ? 399 : 349);
  }
  // No image, nothing to map.
  view.Image = nullptr;
  EXPECT_FALSE(ViewPointToImage(view, 0, 0, &x, &y));
}

TEST(StillImageHelpers, ZoomStatusText) {
  EXPECT_EQ(ZoomStatusText(0), "      Window");
  EXPECT_EQ(ZoomStatusText(-3), "      Window");
  EXPECT_EQ(ZoomStatusText(1), "      100%");
  EXPECT_EQ(ZoomStatusText(33), "      3300%");
}

}  // namespace
