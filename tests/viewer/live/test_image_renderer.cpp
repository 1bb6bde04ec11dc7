/*
 * Checks how an image view is placed, scaled, stamped and painted, and how lines, pixels and
 * rectangles are set in a raw buffer. A test sets up a DISPLAY_T, then either calls
 * ComputeViewGeometry for the numbers alone or lets DrawImageView paint through a QPainter into a
 * small QImage. Both write the adjusted source, centre and destination back into the view, so a
 * test that reuses a view starts from what the last call left. Colour buffers hold blue, green and
 * red bytes in that order, in rows without padding. Text and painting need the test program's Qt
 * GUI application.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <vector>

#include "viewer/still/Unitimagerenderer.h"

namespace {

// Sets the four sizes only; image, zoom, centre and fit keep their defaults until the test sets
// them.
DISPLAY_T View(int width, int height, int destWidth, int destHeight) {
  DISPLAY_T v;
  v.Width = width;
  v.Height = height;
  v.DestWidth = destWidth;
  v.DestHeight = destHeight;
  return v;
}

TEST(RendererGeometry, ZoomClampsTheSourceAndWritesBack) {
  struct Case {
    int width, destWidth, zoom, centreX;
    int srcWidth, srcX, centreOut, destX;
  };
  // The source width is destWidth / zoom, and its start is centreX less half of that, held first
  // at 0 or above and then at width - srcWidth or below. The first case gives 400 and 100 - 200 =
  // -100, so the start is 0 and the centre moves to 200. In the second the source of 800 is wider
  // than the image, so the second limit wins: 640 - 800 = -160, which also becomes DestX.
  for (const Case c : {
           Case{1280, 800, 2, 100, 400, 0, 200, 0},
           Case{640, 800, 1, 200, 800, -160, 240, -160},
           Case{1280, 800, 4, 5000, 200, 1080, 1180, 0},
           Case{1280, 800, 1, 640, 800, 240, 640, 0},
           Case{1280, 800, 32, 600, 25, 588, 600, 0},
       }) {
    DISPLAY_T v = View(c.width, 600, c.destWidth, 480);
    v.Image = reinterpret_cast<BYTE*>(&v);  // only the geometry is computed
    v.Zoom = c.zoom;
    v.CentreX = c.centreX;
    v.CentreY = 300;
    // A value that no case expects, to prove that DestX is written.
    v.DestX = 12345;
    const ViewGeometry g = ComputeViewGeometry(v);
    EXPECT_EQ(v.SrcWidth, c.srcWidth) << c.centreX;
    EXPECT_EQ(v.SrcX, c.srcX) << c.centreX;
    EXPECT_EQ(v.CentreX, c.centreOut) << c.centreX;
    EXPECT_EQ(v.DestX, c.destX) << c.centreX;
    EXPECT_EQ(g.x, c.destX);
    EXPECT_EQ(g.width, c.destWidth) << "zoom draws the whole destination";
    EXPECT_TRUE(g.draw);
  }
}

// With zoom 0 the function returns early: the odd values set here must come back unchanged, not
// clamped.
TEST(RendererGeometry, ZoomZeroDrawsNothing) {
  DISPLAY_T v = View(640, 480, 800, 600);
  v.Zoom = 0;
  v.SrcX = 11;
  v.CentreX = 99;
  v.DestX = 7;
  EXPECT_FALSE(ComputeViewGeometry(v).draw);
  EXPECT_EQ(v.SrcX, 11);
  EXPECT_EQ(v.CentreX, 99);
  EXPECT_EQ(v.DestX, 7);
}

TEST(RendererGeometry, FitKeepsTheAspect) {
  struct Case {
    int width, height, destWidth, destHeight, drawnWidth, drawnHeight;
  };
  // The tighter side fills the destination and the other follows, rounded down. For 1600 x 1200 in
  // 800 x 400 the height limits, so the width is 400 * 1600 / 1200 = 533; for 1000 x 100 in 800 x
  // 600 the width limits, so the height is 800 * 100 / 1000 = 80.
  for (const Case c : {Case{1600, 1200, 800, 400, 533, 400}, Case{1600, 1200, 800, 600, 800, 600},
                       Case{2048, 1536, 1200, 800, 1066, 800}, Case{640, 480, 800, 200, 266, 200},
                       Case{1000, 100, 800, 600, 800, 80}}) {
    DISPLAY_T v = View(c.width, c.height, c.destWidth, c.destHeight);
    v.Image = reinterpret_cast<BYTE*>(&v);
    v.FitToWindow = true;
    // Leftovers of an earlier zoomed view: a fit must reset DestX to 0 and put the centre in the
    // middle of the image.
    v.DestX = 50;
    v.CentreX = 5;
    const ViewGeometry g = ComputeViewGeometry(v);
    EXPECT_EQ(g.width, c.drawnWidth) << c.width << "x" << c.height;
    EXPECT_EQ(g.height, c.drawnHeight) << c.width << "x" << c.height;
    EXPECT_EQ(v.SrcX, 0);
    EXPECT_EQ(v.SrcWidth, c.width);
    EXPECT_EQ(v.SrcHeight, c.height);
    EXPECT_EQ(v.DestX, 0);
    EXPECT_EQ(v.CentreX, c.width / 2);
  }
}

TEST(RendererGeometry, FitIntoNothingDrawsNothing) {
  // One side of 0 is enough to draw nothing, and the aspect computation must cope with it.
  for (auto [w, h] : {std::pair{0, 0}, std::pair{800, 0}, std::pair{0, 600}}) {
    DISPLAY_T v = View(640, 480, w, h);
    v.Image = reinterpret_cast<BYTE*>(&v);
    v.FitToWindow = true;
    EXPECT_FALSE(ComputeViewGeometry(v).draw) << w << "x" << h;
  }
}

TEST(Stamps, Text) {
  DISPLAY_T v;
  v.UserText = "Sample 4";
  struct Case {
    BYTE time, date, user;
    const char* text;
  };
  // A flag counts as on only when it is 1, so three flags of 2 give an empty text. Time and date
  // are joined by a slash and the user text follows a dash, with no separator left over when a
  // part is off.
  for (const Case c : {Case{0, 1, 1, "D - Sample 4"}, Case{0, 0, 1, "Sample 4"},
                       Case{1, 1, 1, "T / D - Sample 4"}, Case{1, 0, 1, "T - Sample 4"},
                       Case{1, 1, 0, "T / D"}, Case{2, 2, 2, ""}, Case{1, 2, 0, "T"}}) {
    v.StampTime = c.time;
    v.StampDate = c.date;
    v.StampUserText = c.user;
    EXPECT_EQ(BuildStampText(v, "T", "D"), c.text);
  }
}

// Buffer rows that carry the stamp colour.
std::vector<int> RowsWithColour(const std::vector<BYTE>& img, int w, int h, COLORREF c) {
  // A row is listed once, at its first pixel of exactly this colour; blended pixels at the edge of
  // a letter do not count. The colour has blue in its third byte and red in its lowest, while the
  // buffer stores blue first.
  std::vector<int> rows;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const BYTE* p = &img[(std::size_t(y) * w + x) * 3];
      if (p[0] == BYTE(c >> 16) && p[1] == BYTE(c >> 8) && p[2] == BYTE(c)) {
        rows.push_back(y);
        break;
      }
    }
  return rows;
}

TEST(Stamps, RasterisedFlippedAndKeptInside) {
  constexpr int w = 200, h = 60;
  std::vector<BYTE> upright(std::size_t(w) * h * 3, 0), flipped = upright;
  ASSERT_TRUE(RenderTextIntoBuffer(10, 0, "Lp 1/2", 0x00FF00, upright.data(), w, h, false, true,
                                   "Sans", 14));
  ASSERT_TRUE(RenderTextIntoBuffer(10, 0, "Lp 1/2", 0x00FF00, flipped.data(), w, h, true, true,
                                   "Sans", 14));
  const auto rows = RowsWithColour(upright, w, h, 0x00FF00);
  ASSERT_FALSE(rows.empty());
  // One past the last row with a full-colour pixel. The text's box may be higher, with blank rows
  // below the letters, so this is only the least height it can have.
  int textHeight = 0;
  for (int y = 0; y < h; ++y)
    if (!RowsWithColour(std::vector<BYTE>(upright.begin() + std::ptrdiff_t(y) * w * 3,
                                          upright.begin() + std::ptrdiff_t(y + 1) * w * 3),
                        w, 1, 0x00FF00)
             .empty())
      textHeight = y + 1;
  // Flipping reverses the rows within the text's box (rows 0 .. box height - 1).
  bool mirrored = false;
  // The box height is not known here, so each candidate from textHeight up is tried: upright row y
  // must equal flipped row box - 1 - y for the whole box.
  for (int box = textHeight; box <= h && !mirrored; ++box) {
    bool all = true;
    for (int y = 0; y < box && all; ++y)
      all = std::equal(upright.begin() + std::ptrdiff_t(y) * w * 3,
                       upright.begin() + std::ptrdiff_t(y + 1) * w * 3,
                       flipped.begin() + std::ptrdiff_t(box - 1 - y) * w * 3);
    mirrored = all;
  }
  EXPECT_TRUE(mirrored);
  // Rules out a text that looks the same either way, for which the mirror check would prove
  // nothing.
  EXPECT_NE(upright, flipped);

  // Keep inside: a text past the right edge ends 8 pixels before it.
  std::vector<BYTE> narrow(std::size_t(60) * 30 * 3, 0);
  ASSERT_TRUE(RenderTextIntoBuffer(50, 0, "WWWW", 0xFFFFFF, narrow.data(), 60, 30, false, true,
                                   "Sans", 12));
  bool anyLeft = false;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 60; ++x) {
      // One channel is enough here, since the text is white on black.
      if (narrow[(std::size_t(y) * 60 + x) * 3] == 0) continue;
      EXPECT_LT(x, 52) << "inside";
      anyLeft = anyLeft || x < 50;
    }
  EXPECT_TRUE(anyLeft) << "moved left";
}

TEST(Stamps, FlippedOnlyForBottomUpBuffers) {
  constexpr int w = 160, h = 40;
  // A global that DrawImageView reads for its stamps. It must match the font, size and colour of
  // the two reference texts, and it is put back at the end because other tests share it.
  RendererStampStyle = StampStyle{"Sans", 14, 0x0000FF};
  std::vector<BYTE> expectUpright(std::size_t(w) * h * 3, 0), expectFlipped = expectUpright;
  RenderTextIntoBuffer(10, 0, "Ab", 0x0000FF, expectUpright.data(), w, h, false, true, "Sans", 14);
  RenderTextIntoBuffer(10, 0, "Ab", 0x0000FF, expectFlipped.data(), w, h, true, true, "Sans", 14);

  for (bool topDown : {true, false}) {
    std::vector<BYTE> img(std::size_t(w) * h * 3, 0);
    // The view has the image's own size, and the reference texts start at 10, 0, which pins where
    // the stamp is placed.
    DISPLAY_T v = View(w, h, 160, 40);
    v.Image = img.data();
    v.TopDown = topDown;
    v.StampUserText = 1;
    v.UserText = "Ab";
    v.FitToWindow = true;
    DrawImageView(v);  // no device context: stamps only
    EXPECT_EQ(img, topDown ? expectUpright : expectFlipped) << topDown;
  }
  RendererStampStyle = StampStyle{};
}

// A 4 x 2 image whose pixels all differ: (x, y) has blue x, green y, red 9.
std::vector<BYTE> SmallImage() {
  std::vector<BYTE> img(4 * 2 * 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      BYTE* p = &img[(std::size_t(y) * 4 + x) * 3];
      p[0] = BYTE(x * 10);
      p[1] = BYTE(y * 100);
      p[2] = 9;
    }
  return img;
}

// The colour expected for image pixel (x, y), with red first as qRgb takes it: (3, 1) is red 9,
// green 100, blue 30.
QRgb Pixel(int x, int y) {
  return qRgb(9, y * 100, x * 10);
}

// Paints the view over a background of (1, 2, 3), a colour that the test images here do not
// contain, so untouched pixels can be told apart. The view is changed by the call, and Dc is
// cleared because the painter ends with this function.
QImage Draw(DISPLAY_T& v, int width, int height) {
  QImage dest(width, height, QImage::Format_RGB32);
  dest.fill(qRgb(1, 2, 3));
  QPainter painter(&dest);
  v.Dc = &painter;
  DrawImageView(v);
  v.Dc = nullptr;
  return dest;
}

TEST(RendererDrawing, OrientationZoomAndClipping) {
  std::vector<BYTE> img = SmallImage();
  DISPLAY_T v = View(4, 2, 8, 4);
  v.Image = img.data();
  // An 8 x 4 destination at zoom 2 shows the whole 4 x 2 image, each pixel as a 2 x 2 block.
  v.Zoom = 2;
  v.CentreX = 2;
  v.CentreY = 1;

  v.TopDown = true;
  QImage out = Draw(v, 8, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(out.pixel(x, y), Pixel(x / 2, y / 2)) << x << "," << y;

  v.TopDown = false;  // memory row 0 at the bottom
  out = Draw(v, 8, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(out.pixel(x, y), Pixel(x / 2, 1 - y / 2)) << x << "," << y;

  // Zoom 1 into a wider destination: the image at the left, the rest untouched.
  v.Zoom = 1;
  v.TopDown = true;
  v.DestWidth = 8;
  v.DestHeight = 2;
  // The target is larger than the 8 x 2 view, so drawing past its right or lower edge would show.
  // The source of 8 is wider than the image, so its start is 4 - 8 = -4.
  out = Draw(v, 10, 3);
  EXPECT_EQ(v.SrcX, -4);
  EXPECT_EQ(v.DestX, -4);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(out.pixel(x, 0), Pixel(x, 0));
  for (int x = 4; x < 10; ++x) EXPECT_EQ(out.pixel(x, 0), qRgb(1, 2, 3)) << x;
  EXPECT_EQ(out.pixel(0, 2), qRgb(1, 2, 3));
}

TEST(RendererDrawing, PanAndOddRowLength) {
  // 5 x 3: 15 bytes a row, not a multiple of four.
  std::vector<BYTE> img(5 * 3 * 3);
  // Blue holds ten times the pixel's running number, so pixel (3, 2) is number 13 and has 130.
  for (int i = 0; i < 15; ++i) {
    img[std::size_t(i) * 3] = BYTE(i * 10);
    img[std::size_t(i) * 3 + 1] = 0;
    img[std::size_t(i) * 3 + 2] = 0;
  }
  DISPLAY_T v = View(5, 3, 4, 2);
  v.Image = img.data();
  v.TopDown = true;
  v.Zoom = 2;  // 2 x 1 source pixels
  v.CentreX = 4;
  // Rows count from the bottom: centre row 0 is the last row in memory, row 2 the first.
  v.CentreY = 0;
  QImage out = Draw(v, 4, 2);
  // The source is 2 wide, so its start is 4 - 1 = 3, which is also the last start that fits: 5 -
  // 2.
  EXPECT_EQ(v.SrcX, 3);
  EXPECT_EQ(v.SrcY, 0);
  EXPECT_EQ(v.CentreX, 4);
  EXPECT_EQ(out.pixel(0, 0), qRgb(0, 0, 130)) << "pixel (3, 2)";
  EXPECT_EQ(out.pixel(3, 1), qRgb(0, 0, 140)) << "pixel (4, 2)";
  v.CentreY = 2;
  out = Draw(v, 4, 2);
  EXPECT_EQ(v.SrcY, 2);
  EXPECT_EQ(out.pixel(0, 0), qRgb(0, 0, 30)) << "pixel (3, 0)";
  EXPECT_EQ(out.pixel(3, 1), qRgb(0, 0, 40)) << "pixel (4, 0)";
}

TEST(RendererDrawing, FitAndGreyImages) {
  std::vector<BYTE> grey = {0, 50, 100, 150, 200, 250};  // 3 x 2
  DISPLAY_T v = View(3, 2, 6, 8);
  v.Image = grey.data();
  v.BitsPerPixel = 8;
  v.TopDown = true;
  v.FitToWindow = true;
  QImage out = Draw(v, 6, 8);
  // a = 15000 > b = 7500: 6 wide, 4 high, from the top left.
  EXPECT_EQ(out.pixel(0, 0), qRgb(0, 0, 0));
  // Each grey byte fills all three channels. Drawn at twice its size, (5, 3) comes from image
  // pixel (2, 1), the last byte.
  EXPECT_EQ(out.pixel(5, 3), qRgb(250, 250, 250));
  EXPECT_EQ(out.pixel(0, 4), qRgb(1, 2, 3)) << "below the drawn height";
}

TEST(BufferPrimitives, LinesPixelsRectangles) {
  constexpr int w = 6, h = 4;
  // Collects the points whose red byte is full, row by row from the top, so the expected lists
  // must be in that order.
  auto lit = [&](const std::vector<BYTE>& b) {
    std::vector<std::pair<int, int>> points;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (b[(std::size_t(y) * w + x) * 3 + 2] == 0xFF) points.emplace_back(x, y);
    return points;
  };
  std::vector<std::pair<int, int>> order;
  // A step moves along one axis only, so a line of 3 by 1 has 5 points and no diagonal gaps. The
  // path depends on the direction: from this end the line passes (1, 1), from the other end (2,
  // 0).
  WalkLine(3, 1, 0, 0, [&](int x, int y) { order.emplace_back(x, y); });
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{3, 1}, {2, 1}, {1, 1}, {1, 0}, {0, 0}}));
  order.clear();
  WalkLine(0, 0, 3, 1, [&](int x, int y) { order.emplace_back(x, y); });
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {3, 1}}));
  order.clear();
  WalkLine(2, 2, 2, 2, [&](int x, int y) { order.emplace_back(x, y); });
  // A line without length still visits its point, and only once.
  EXPECT_EQ(order.size(), 1u);

  std::vector<BYTE> buffer(std::size_t(w) * h * 3, 0);
  // The return value is the byte offset of the pixel, here (6 + 2) * 3 = 24.
  EXPECT_EQ(SetBufferPixel(buffer.data(), w, 2, 1, 0x123456), (1 * w + 2) * 3);
  EXPECT_EQ(buffer[(1 * w + 2) * 3 + 0], 0x12) << "blue";
  EXPECT_EQ(buffer[(1 * w + 2) * 3 + 2], 0x56) << "red";

  std::fill(buffer.begin(), buffer.end(), 0);
  // Both corners belong to the outline, so 1 to 3 gives eight points and leaves (2, 2) empty.
  DrawBufferRectangle(buffer.data(), w, 1, 1, 3, 3, 0x0000FF);
  EXPECT_EQ(lit(buffer), (std::vector<std::pair<int, int>>{
                             {1, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}}));
}

// The picture written straight into the painter's image shows exactly the
// pixels of the scaled copy drawn through the painter (forced here by a clip
// that covers the whole destination), for both pixel sizes and orientations,
// fit and zoom, pans, and painters moved so that the picture runs past the
// destination's edges; the rest of the destination keeps its contents.
TEST(RendererDrawing, StraightIntoTheImageMatchesTheCopyDrawnThroughThePainter) {
  constexpr int w = 37, h = 23;
  // The rows have 111 and 37 bytes, neither a multiple of four, so code that assumes padded rows
  // would slant the picture.
  std::vector<BYTE> rgb(std::size_t(w) * h * 3), grey(std::size_t(w) * h);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = BYTE(i * 7 + i / 5);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = BYTE(i * 11);
  struct Case {
    bool fit;
    int zoom, centreX, centreY, destW, destH;
    QPoint moved;
  };
  // The last case moves the picture to x = 60 in a target 24 pixels wide, so nothing of it may be
  // drawn; negative moves cut it at the left or top.
  const Case cases[] = {
      {true, 1, 0, 0, 64, 40, {0, 0}},   {true, 1, 0, 0, 24, 48, {3, 2}},
      {false, 1, 5, 5, 40, 24, {0, 0}},  {false, 2, 10, 8, 48, 32, {-7, 5}},
      {false, 3, 30, 20, 56, 40, {9, -6}}, {false, 5, 18, 11, 64, 64, {-20, -30}},
      {false, 1, 0, 0, 16, 16, {60, 0}},
  };
  int straight = 0;
  for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied})
    for (const int bits : {24, 8})
      for (const bool topDown : {true, false})
        for (const Case& c : cases) {
          auto draw = [&](bool throughCopy) {
            // Eight pixels larger each way than the view, so that a write beyond the picture is
            // seen.
            QImage dest(c.destW + 8, c.destH + 8, format);
            dest.fill(qRgb(1, 2, 3));
            // A new view for each draw, because DrawImageView writes its clamped centre back and
            // the second drawing would start from other values.
            DISPLAY_T v = View(w, h, c.destW, c.destH);
            v.Image = bits == 24 ? rgb.data() : grey.data();
            v.BitsPerPixel = bits;
            v.TopDown = topDown;
            v.FitToWindow = c.fit;
            v.Zoom = c.zoom;
            v.CentreX = c.centreX;
            v.CentreY = c.centreY;
            QPainter painter(&dest);
            painter.translate(c.moved);
            // Covers the whole target even after the largest move, so it alters no pixel and only
            // keeps the painter from being written past.
            if (throughCopy) painter.setClipRect(QRect(-100, -100, 400, 400));
            if (!throughCopy && DrawsStraightInto(painter)) ++straight;
            EXPECT_EQ(DrawsStraightInto(painter), !throughCopy);
            v.Dc = &painter;
            DrawImageView(v);
            return dest;
          };
          const QImage copied = draw(true), written = draw(false);
          EXPECT_EQ(copied, written) << format << " " << bits << " " << topDown << " zoom "
                                     << c.zoom << " fit " << c.fit << " moved " << c.moved.x()
                                     << "," << c.moved.y();
        }
  EXPECT_GT(straight, 0);
}

// A painter that moves by part of a pixel, scales, draws translucently or
// blends, and a destination of another pixel format, get the copy drawn
// through the painter.
TEST(RendererDrawing, StraightOnlyWhereThePixelsLandUnchanged) {
  QImage dest(32, 32, QImage::Format_RGB32);
  dest.fill(0);
  {
    QPainter painter(&dest);
    EXPECT_TRUE(DrawsStraightInto(painter));
    painter.translate(0.5, 0);
    EXPECT_FALSE(DrawsStraightInto(painter)) << "half-pixel move";
    // Each property is put back before the next is set, so that every refusal has a single cause.
    painter.resetTransform();
    painter.scale(2, 2);
    EXPECT_FALSE(DrawsStraightInto(painter)) << "scaled";
    painter.resetTransform();
    painter.setOpacity(0.5);
    EXPECT_FALSE(DrawsStraightInto(painter)) << "translucent";
    painter.setOpacity(1);
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    EXPECT_FALSE(DrawsStraightInto(painter)) << "blended";
  }
  QImage grey(32, 32, QImage::Format_Grayscale8);
  QPainter greyPainter(&grey);
  EXPECT_FALSE(DrawsStraightInto(greyPainter)) << "other pixel format";
}

}  // namespace
