/*
 * Exercises the render step of the live view: a raw mosaic becomes a 24-bit picture, the focus is
 * measured, overlays are drawn and a view record goes to the painter. The plain tests call the
 * conversion and drawing functions directly on small buffers. The fixture's tests pass one request
 * through RenderPreview, with a fake conversion that records its calls. View, picture and focus
 * values last from one render to the next within a test, so later checks build on what earlier
 * calls left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "FakeLiveBinding.h"
#include "viewer/camera/Unitliverender.h"

namespace {

using Points = std::set<std::pair<int, int>>;

// Pixels of a canvas holding the colour's red byte.
Points Lit(const std::vector<BYTE>& rgb, int w, int h, BYTE red = 0xFF) {
  // Pixels are stored B, G, R, so red is byte 2; a colour of 0xFF has red in its low byte and
  // lights exactly that one.
  Points p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (rgb[(std::size_t(y) * w + x) * 3 + 2] == red) p.emplace(x, y);
  return p;
}

TEST(LiveRender, BayerMosaicToRgb24) {
  const std::vector<BYTE> raw = {1, 2, 3, 4, 5, 6, 7, 8};
  // The 0xEE fill shows that the two unused colours of each pixel are written as 0 and not left
  // alone.
  std::vector<BYTE> rgb(4 * 2 * 3, 0xEE);
  BayerMosaicToRgb24(rgb.data(), raw.data(), 4, 2);
  const std::vector<BYTE> expected = {0, 1, 0, 0, 0, 2, 0, 3, 0, 0, 0, 4,
                                      5, 0, 0, 0, 6, 0, 7, 0, 0, 0, 8, 0};
  EXPECT_EQ(rgb, expected);
}

TEST(LiveRender, LinesRulersAndClipping) {
  constexpr int w = 50, h = 40;
  std::vector<BYTE> rgb(std::size_t(w) * h * 3, 0);
  const PreviewCanvas canvas{rgb.data(), w, h};

  DrawPreviewLine(canvas, 0, 0, 3, 1, 0xFF);
  // The line changes row at x = 2 by plotting both (2, 0) and (2, 1), so successive pixels share
  // an edge and not just a corner.
  EXPECT_EQ(Lit(rgb, w, h), (Points{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {3, 1}}));

  std::fill(rgb.begin(), rgb.end(), 0);
  DrawPreviewRuler(canvas, 10, 20, 40, 20, 0xFF);
  Points expected;
  for (int x = 10; x <= 40; ++x) expected.emplace(x, 20);
  // The ticks reach 8 pixels to each side of the end points: 20 - 8 = 12 to 20 + 8 = 28.
  for (int y = 12; y <= 28; ++y) {
    expected.emplace(10, y);
    expected.emplace(40, y);
  }
  EXPECT_EQ(Lit(rgb, w, h), expected);

  // Plots outside the image are dropped.
  std::fill(rgb.begin(), rgb.end(), 0);
  DrawPreviewLine(canvas, -5, 2, 3, 2, 0xFF);
  DrawPreviewRectangle(canvas, 45, 35, 55, 45, 0xFF);
  Points clipped;
  for (int x = 0; x <= 3; ++x) clipped.emplace(x, 2);
  // Of the rectangle only the parts of the top and left edges inside 50 x 40 remain; its right
  // edge at 55 and bottom edge at 45 lie outside.
  for (int x = 45; x < w; ++x) clipped.emplace(x, 35);
  for (int y = 35; y < h; ++y) clipped.emplace(45, y);
  EXPECT_EQ(Lit(rgb, w, h), clipped);

  BYTE r = 0, g = 0, b = 0;
  // Colours carry red in the low byte: 0x112233 is red 0x33, green 0x22 and blue 0x11.
  PutPreviewPixel(canvas, 1, 1, 0x112233);
  ASSERT_TRUE(GetPreviewPixel(canvas, 1, 1, &r, &g, &b));
  EXPECT_EQ(r, 0x33);
  EXPECT_EQ(g, 0x22);
  EXPECT_EQ(b, 0x11);
  EXPECT_FALSE(GetPreviewPixel(canvas, w, 0, &r, &g, &b));
}

// The draw callback stores a copy of the view in drawn, whose size therefore counts the draws
// since the test began.
class RenderPreviewTest : public ::testing::Test {
 protected:
  static constexpr int W = 64, H = 48;
  void SetUp() override {
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = BYTE(i * 7);
    request.raw = raw.data();
    request.rgb = rgb.data();
    request.width = W;
    request.height = H;
    request.cameraOpen = true;
    request.panelWidth = 1001;
    request.panelHeight = 542;
    request.focusAidOn = true;
  }
  RenderOutcome Render(bool draw, bool render) {
    return RenderPreview(draw, render, request, view, focusValue, focusMax,
                         ConversionThroughBinding(binding),
                         [this](DISPLAY_T& v) { drawn.push_back(v); });
  }

  FakeLiveBinding binding;
  std::vector<BYTE> raw = std::vector<BYTE>(std::size_t(W) * H);
  std::vector<BYTE> rgb = std::vector<BYTE>(std::size_t(W) * H * 3, 0);
  LiveRenderRequest request;
  DISPLAY_T view;
  std::uint32_t focusValue = 0, focusMax = 0;
  std::vector<DISPLAY_T> drawn;
};

TEST_F(RenderPreviewTest, ResetAndNoCamera) {
  view.Zoom = 5;
  view.FitToWindow = true;
  view.CentreX = 1;
  view.SrcX = 33;
  view.TopDown = true;
  EXPECT_EQ(Render(true, false), RenderOutcome::Reset);
  EXPECT_EQ(view.Image, nullptr);
  EXPECT_EQ(view.Width, W);
  EXPECT_EQ(view.Zoom, 1);
  EXPECT_FALSE(view.FitToWindow);
  EXPECT_EQ(view.CentreX, 200);
  EXPECT_EQ(view.CentreY, 200);
  EXPECT_EQ(view.DestWidth, 1001) << "unrounded at the reset";
  EXPECT_EQ(view.SrcX, 33) << "untouched";
  EXPECT_TRUE(view.TopDown) << "untouched";

  request.cameraOpen = false;
  EXPECT_EQ(Render(true, true), RenderOutcome::NoCamera);
  EXPECT_TRUE(binding.calls.empty());
  EXPECT_TRUE(drawn.empty());
  EXPECT_EQ(rgb, std::vector<BYTE>(rgb.size(), 0));
}

TEST_F(RenderPreviewTest, LibraryConversionFillsTheRecord) {
  request.demosaicMethod = 2;
  request.correctionMatrix = 15;
  view.Zoom = 3;
  EXPECT_EQ(Render(true, true), RenderOutcome::Rendered);
  ASSERT_EQ(binding.calls.size(), 1u);
  EXPECT_EQ(binding.calls[0], "Convert 64x48 0");
  EXPECT_EQ(binding.lastParams.demosaicMethod, 2u);
  EXPECT_EQ(binding.lastParams.correctionMatrix, 15);
  EXPECT_FALSE(view.TopDown);
  EXPECT_EQ(view.Image, rgb.data());
  EXPECT_EQ(view.BitsPerPixel, 24);
  // The panel size is rounded down to a multiple of 8: 1001 becomes 125 * 8 = 1000 and 542 becomes
  // 67 * 8 = 536.
  EXPECT_EQ(view.DestWidth, 1000);
  EXPECT_EQ(view.DestHeight, 536);
  EXPECT_EQ(view.Zoom, 3) << "zoom belongs to the mouse tools";
  EXPECT_EQ(drawn.size(), 1u);

  request.monoCamera = true;
  request.demosaicMethod = 3;
  Render(true, true);
  EXPECT_EQ(binding.lastParams.demosaicMethod, 0u) << "monochrome cameras convert with 0";
}

TEST_F(RenderPreviewTest, BayerDisplayIsTopDown) {
  request.demosaicMethod = PreviewDemosaicBayer;
  view.TopDown = false;
  Render(true, true);
  EXPECT_TRUE(binding.calls.empty());
  EXPECT_TRUE(view.TopDown);
  // Green is byte 1 of pixel 0. Pixel 1 starts at byte 3, so its red is byte 5.
  EXPECT_EQ(rgb[1], raw[0]) << "green of the first sample";
  EXPECT_EQ(rgb[5], raw[1]) << "red of the second";
}

TEST_F(RenderPreviewTest, FailedConversionStillDraws) {
  binding.convertResult = false;
  EXPECT_EQ(Render(true, true), RenderOutcome::ConversionFailed);
  EXPECT_STREQ(FailedToConvertText, "Failed to convert to RGB24");
  EXPECT_EQ(drawn.size(), 1u);
  EXPECT_EQ(view.Image, rgb.data());
}

TEST_F(RenderPreviewTest, FocusAndOverlays) {
  Render(false, true);
  const std::uint32_t uniform = focusValue;
  EXPECT_EQ(uniform, 0u) << "the fake converts to a uniform image";
  EXPECT_TRUE(drawn.empty()) << "draw false";
  EXPECT_EQ(Lit(rgb, W, H).size(), 0u);

  request.overlays.calibrationState = 2;
  request.overlays.rulerStartX = 5;
  request.overlays.rulerStartY = 30;
  request.overlays.rulerEndX = 50;
  request.overlays.rulerEndY = 30;
  request.overlays.rulerColour = 0xFF;
  request.overlays.placeSpot = true;
  request.overlays.cursorX = 30;
  request.overlays.cursorY = 12;
  request.captureInProgress = 1;
  // A marker value, to show that a capture leaves the maximum alone while the current value is set
  // to 0.
  focusMax = 12345;
  Render(true, true);
  EXPECT_EQ(focusValue, 0u) << "no measure during a capture";
  EXPECT_EQ(focusMax, 12345u);
  const Points lit = Lit(rgb, W, H);
  EXPECT_TRUE(lit.count({5, 30}) && lit.count({50, 30}) && lit.count({5, 22}) &&
              lit.count({50, 38}))
      << "ruler and its ticks";
  // The squares lie 8 and 9 pixels around the cursor (30, 12): corners (22, 4) and (38, 20), then
  // (21, 3) and (39, 21).
  EXPECT_TRUE(lit.count({22, 4}) && lit.count({38, 20}) && lit.count({21, 3}) &&
              lit.count({39, 21}))
      << "both spot squares";
  EXPECT_FALSE(lit.count({30, 12}));

  // The measure is taken of the converted frame, before this frame's overlays.
  request.captureInProgress = 0;
  // The 99 shows that the measure runs again once no capture is in progress: it has to be
  // overwritten with 0.
  focusValue = 99;
  Render(true, true);
  EXPECT_EQ(focusValue, 0u);
  EXPECT_EQ(focusMax, 12345u);
}

TEST(LiveRender, ColourKernelConversionIsBottomUp) {
  constexpr int w = 16, h = 8;
  std::vector<BYTE> raw(std::size_t(w) * h, 0);
  std::fill(raw.begin(), raw.begin() + 2 * w, 200);  // the top two rows bright
  std::vector<BYTE> rgb(std::size_t(w) * h * 3, 0);
  for (ULONG method : {0u, 1u, 2u, 3u}) {
    QvcamConversionParams params;
    params.demosaicMethod = method;
    ASSERT_TRUE(ConvertRawWithColourKernels(rgb.data(), raw.data(), w, h, params)) << method;
    const BYTE* firstRow = rgb.data();
    const BYTE* lastRow = rgb.data() + std::size_t(h - 1) * w * 3;
    // Output row 0 comes from the last raw row, dark and well away from the bright pair; the
    // bright rows end up at the buffer's end.
    EXPECT_EQ(*std::max_element(firstRow, firstRow + w * 3), 0) << method;
    EXPECT_GT(*std::max_element(lastRow, lastRow + w * 3), 100) << method;
  }
  QvcamConversionParams bad;
  bad.demosaicMethod = 9;
  EXPECT_FALSE(ConvertRawWithColourKernels(rgb.data(), raw.data(), w, h, bad));
}

// The overlays' rows count from the bottom of the picture as shown: in the
// raw mosaic display (a top-down buffer) they land on the mirrored rows.
TEST_F(RenderPreviewTest, OverlaysSitWhereThePointerWasInBothRowOrders) {
  // With a black mosaic, a red byte of 0xFF can only come from an overlay.
  std::fill(raw.begin(), raw.end(), 0);
  request.overlays.calibrationState = 2;
  request.overlays.rulerStartX = 5;
  request.overlays.rulerStartY = 30;
  request.overlays.rulerEndX = 50;
  // The ruler slants from 30 to 34 so that a mirrored picture differs from one merely shifted.
  request.overlays.rulerEndY = 34;
  request.overlays.rulerColour = 0xFF;
  request.overlays.placeSpot = true;
  request.overlays.cursorX = 30;
  request.overlays.cursorY = 12;
  request.demosaicMethod = 2;
  Render(true, true);
  ASSERT_FALSE(view.TopDown);
  const Points bottomUp = Lit(rgb, W, H);
  ASSERT_TRUE(bottomUp.count({5, 30}) && bottomUp.count({22, 4}) && bottomUp.count({39, 21}));

  std::fill(rgb.begin(), rgb.end(), 0);
  request.demosaicMethod = PreviewDemosaicBayer;
  Render(true, true);
  ASSERT_TRUE(view.TopDown);
  Points mirrored;
  // Row 30 moves to 48 - 1 - 30 = 17 and row 4 to 43.
  for (const auto& [x, y] : bottomUp) mirrored.emplace(x, H - 1 - y);
  EXPECT_EQ(Lit(rgb, W, H), mirrored);

  // Reading goes the same way.
  const PreviewCanvas canvas{rgb.data(), W, H, true};
  BYTE r = 0, g = 0, b = 0;
  ASSERT_TRUE(GetPreviewPixel(canvas, 22, 4, &r, &g, &b));
  EXPECT_EQ(r, 0xFF);
  // On the top-down canvas row 43 is buffer row 4, which holds no overlay at this column.
  ASSERT_TRUE(GetPreviewPixel(canvas, 22, H - 1 - 4, &r, &g, &b));
  EXPECT_EQ(r, 0);
}

}  // namespace
