// The source window's bitmap, the preparation of the image and the layout.
#include <cstring>
#include <random>

#include "platform/twain/Twain.h"
#include "platform/win/Paths.h"
#include "tests/twain_source/InProcess.h"

namespace {

// Copies the bytes because header fields are read at offsets such as 2 and 10, which need not be
// aligned. The value has the host's byte order, which matches the file's on a little-endian
// machine.
std::uint32_t rd32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint16_t rd16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The row's bits are rounded up to whole 32-bit words. 1001 pixels of 24 bits are 3003 bytes and
// become 3004; 33 pixels of 1 bit need two words, so 8 bytes; 9 pixels of 4 bits are 36 bits, also
// 8 bytes.
TEST(DibArithmetic, RowBytesArePaddedToFourBytes) {
  struct Case {
    std::uint64_t width;
    std::uint32_t bits;
    std::uint64_t rowBytes;
  } cases[] = {{1280, 24, 3840}, {1001, 24, 3004}, {2560, 24, 7680}, {1, 1, 4},   {33, 1, 8},
               {7, 4, 4},        {9, 4, 8},        {3, 8, 4},        {5, 16, 12}, {3, 32, 12}};
  for (const auto& c : cases)
    EXPECT_EQ(DibRowBytes(c.width, c.bits), c.rowBytes) << c.width << " x " << c.bits;
}

// Inches divide by 0.0254 and drop the fraction: 72 gives 2834.6 and so 2834, not 2835.
// Centimetres multiply by 100. For pixels, picas and points the resolution has no effect and the
// result is 11811, while twips give back the saved value, here 777.
TEST(DibArithmetic, PixelsPerMetreByUnits) {
  struct Case {
    int units;
    double resolution;
    std::int32_t saved;
    std::int32_t expected;
  } cases[] = {
      {TWUN_INCHES, 300, 0, 11811},
      {TWUN_INCHES, 72, 0, 2834},
      {TWUN_CENTIMETERS, 300, 0, 30000},
      {TWUN_CENTIMETERS, 118.11, 0, 11811},
      {TWUN_PIXELS, 1234, 0, 11811},
      {TWUN_PICAS, 6, 0, 11811},
      {TWUN_POINTS, 72, 0, 11811},
      {TWUN_TWIPS, 1440, 777, 777},
      // Saturated, never an undefined conversion.
      {TWUN_CENTIMETERS, 1e300, 0, 2147483647},
      {TWUN_INCHES, -1e300, 0, -2147483647 - 1},
      {TWUN_INCHES, std::nan(""), 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PixelsPerMeter(c.units, c.resolution, c.saved), c.expected)
        << c.units << " " << c.resolution;
}

// Rectangles are left, top, right, bottom, with right and bottom exclusive. When right and bottom
// are 0 there is no crop and the rectangle comes back untouched, even {-5, -5, 0, 0}. Otherwise
// each edge is limited to 640 x 480: {700, 10, 900, 20} collapses to left = right = 640 and is
// empty. An inverted rectangle is reported empty, not swapped, and a strip of one row is still a
// valid crop.
TEST(DibArithmetic, LayoutIsClampedIntoTheImage) {
  struct Case {
    TImageRect layout;
    bool crop, empty;
    TImageRect clamped;
  } cases[] = {
      {{0, 0, 0, 0}, false, false, {0, 0, 0, 0}},
      {{-5, -5, 0, 0}, false, false, {-5, -5, 0, 0}},
      {{100, 50, 99999, 99999}, true, false, {100, 50, 640, 480}},
      {{0, 0, 32767, 32767}, true, false, {0, 0, 640, 480}},
      {{-20, -30, 10, 20}, true, false, {0, 0, 10, 20}},
      {{700, 10, 900, 20}, true, true, {640, 10, 640, 20}},
      {{50, 50, 40, 60}, true, true, {50, 50, 40, 60}},
      {{0, 479, 640, 480}, true, false, {0, 479, 640, 480}},
  };
  for (const auto& c : cases) {
    const TCropResult r = ClampLayout(c.layout, 640, 480);
    EXPECT_EQ(r.crop, c.crop) << c.layout.Left << "," << c.layout.Top;
    EXPECT_EQ(r.empty, c.empty) << c.layout.Left << "," << c.layout.Top;
    EXPECT_EQ(r.rect, c.clamped) << c.layout.Left << "," << c.layout.Top;
  }
}

TEST(DibBitmap, EveryDepthSurvivesSaveAndLoad) {
  // A width of 13 leaves a partly used last byte at 1 bit and padded rows at each depth but 32, so
  // mistakes in the row length show up.
  for (unsigned bits : {1u, 4u, 8u, 16u, 24u, 32u}) {
    SCOPED_TRACE(bits);
    TDibBitmap a = Gradient(13, 7, bits, false);
    a.XPelsPerMeter = 1000;
    a.YPelsPerMeter = 2000;
    const auto file = a.SaveToStream();
    // Up to 8 bits the table has 2^bits entries of 4 bytes: 8 bytes at 1 bit, 64 at 4 bits, 1024
    // at 8 bits. Deeper images have none, so their pixels start at 54, after the 14-byte file
    // header and the 40-byte info header.
    const std::uint32_t table = bits <= 8 ? (4u << bits) : 0;
    ASSERT_EQ(file.size(), 54 + table + a.Bits().size());
    EXPECT_EQ(rd32(file.data() + 10), 54 + table);
    EXPECT_EQ(rd32(file.data() + 2), file.size());
    TDibBitmap b;
    std::string error;
    ASSERT_TRUE(b.Load(file, &error)) << error;
    EXPECT_EQ(b.Width(), 13);
    EXPECT_EQ(b.Height(), 7);
    EXPECT_EQ(b.BitCount(), bits);
    EXPECT_EQ(b.Bits(), a.Bits());
    EXPECT_EQ(b.Palette(), a.Palette());
    EXPECT_EQ(b.XPelsPerMeter, 1000);
  }
}

TEST(DibBitmap, TopDownFilesAndShortColourTablesLoad) {
  TDibBitmap a = Gradient(5, 3, 8, false);
  auto file = a.SaveToStream();
  // The same rows stored top-down.
  std::vector<std::uint8_t> topDown(file.begin(), file.end());
  // The height field is at offset 22, and a negative height marks rows stored from the top down.
  const std::int32_t negative = -3;
  std::memcpy(topDown.data() + 22, &negative, 4);
  const std::size_t off = rd32(file.data() + 10);
  // Five 8-bit pixels take 5 bytes, padded to 8. Row r is taken from row 2 - r, so the file
  // describes the same picture and must load to the same bottom-up bits.
  const std::size_t row = 8;
  for (std::size_t r = 0; r < 3; ++r)
    std::memcpy(topDown.data() + off + r * row, file.data() + off + (2 - r) * row, row);
  TDibBitmap b;
  ASSERT_TRUE(b.Load(topDown));
  EXPECT_EQ(b.Bits(), a.Bits());
  // A colour table of 3 entries: the rest of the 256 read as black.
  std::vector<std::uint8_t> shortTable(file.begin(), file.begin() + 54 + 12);
  shortTable.insert(shortTable.end(), file.begin() + off, file.end());
  // Cutting the table moves the pixels, so both the colour count at offset 46 and the pixel offset
  // at 10 must change together. The file size at offset 2 keeps its old value, and the file has to
  // load all the same.
  const std::uint32_t used = 3, offBits = 54 + 12;
  std::memcpy(shortTable.data() + 46, &used, 4);
  std::memcpy(shortTable.data() + 10, &offBits, 4);
  ASSERT_TRUE(b.Load(shortTable));
  // The loaded palette has its full 256 entries of 4 bytes whatever the file stored, so an 8-bit
  // pixel can't index past its end.
  EXPECT_EQ(b.Palette().size(), 1024u);
  EXPECT_EQ(std::vector<std::uint8_t>(b.Palette().begin(), b.Palette().begin() + 12),
            std::vector<std::uint8_t>(a.Palette().begin(), a.Palette().begin() + 12));
  // Byte 20 is the start of entry 5, beyond the 3 entries in the file.
  EXPECT_EQ(b.Palette()[20], 0);
}

TEST(DibBitmap, DamagedFilesAreRefusedAndNeverReadOutside) {
  const auto good = Gradient(9, 9, 24).SaveToStream();
  // Both helpers patch a fresh copy of the good file, so a case is refused for its own change and
  // not for damage left by another.
  auto patch32 = [&](std::size_t at, std::uint32_t v) {
    auto f = good;
    std::memcpy(f.data() + at, &v, 4);
    return f;
  };
  auto patch16 = [&](std::size_t at, std::uint16_t v) {
    auto f = good;
    std::memcpy(f.data() + at, &v, 2);
    return f;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"empty", {}},
      {"signature", patch16(0, 0x4142)},
      {"core header", patch32(14, 12)},
      {"header beyond the file",
       [&] {
         auto f = patch32(14, 124);
         f.resize(120);
         return f;
       }()},
      {"pixels beyond the file", patch32(10, 0xFFFFFF00u)},
      {"width 0", patch32(18, 0)},
      {"negative width", patch32(18, 0xFFFFFFF0u)},
      {"huge width", patch32(18, 70000)},
      {"height of the smallest int", patch32(22, 0x80000000u)},
      {"depth 7", patch16(28, 7)},
      {"two planes", patch16(26, 2)},
      {"run-length compression", patch32(30, 1)},
      {"bit fields on 24 bits", patch32(30, 3)},
      {"truncated rows", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
  };
  for (const auto& c : cases) {
    TDibBitmap b;
    // The bitmap holds a 2 x 2 image beforehand so that a failed load can be shown to leave the
    // old contents in place.
    b.Create(2, 2, 24);
    std::string error;
    EXPECT_FALSE(b.Load(c.file, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(b.Width(), 2) << c.name << ": the bitmap is unchanged";
  }
  // Random damage: every outcome is a clean answer (the sanitizers watch the reads).
  std::mt19937 rng(77);
  // The seed is constant, so the same 3000 files come up on each run.
  for (int i = 0; i < 3000; ++i) {
    auto f = good;
    const int hits = 1 + int(rng() % 6);
    // The first 70 bytes are the 54 header bytes and the start of the pixels, where damage matters
    // most. The hits come before the cut below, while the file still has its full 306 bytes, so
    // the index stays in range.
    for (int k = 0; k < hits; ++k) f[rng() % 70] = std::uint8_t(rng());
    if (rng() % 3 == 0) f.resize(rng() % f.size());
    TDibBitmap b;
    // Some damage is harmless, such as a changed pixel, so loading may succeed; it must then yield
    // a real image.
    if (b.Load(f)) {
      EXPECT_FALSE(b.Empty());
    }
  }
}

TEST(DibBitmap, CropCopiesTheRectangleAtEveryDepth) {
  for (unsigned bits : {1u, 4u, 8u, 24u, 32u}) {
    SCOPED_TRACE(bits);
    const TDibBitmap a = Gradient(19, 11, bits);
    // Right and bottom are exclusive: 17 - 3 = 14 columns and 9 - 2 = 7 rows. The left edge of 3
    // falls inside a byte at 1 and 4 bits, so the crop has to shift bits there and can't simply
    // copy bytes.
    const TDibBitmap c = a.Crop(3, 2, 17, 9);
    ASSERT_EQ(c.Width(), 14);
    ASSERT_EQ(c.Height(), 7);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 14; ++x) {
        // Compare pixel by pixel through the bit position of each depth.
        auto pixel = [bits](const TDibBitmap& b, int px, int py) {
          const std::uint8_t* row = b.Row(py);
          const std::uint64_t bit = std::uint64_t(px) * bits;
          std::uint64_t v = 0;
          for (unsigned k = 0; k < bits; ++k) {
            const std::uint64_t at = bit + k;
            // Pixels are packed from the highest bit down. At 4 bits, pixel 3 covers bits 12 to
            // 15, the low half of byte 1.
            v = (v << 1) | ((row[at / 8] >> (7 - at % 8)) & 1u);
          }
          return v;
        };
        ASSERT_EQ(pixel(c, x, y), pixel(a, x + 3, y + 2)) << x << "," << y;
      }
  }
}

class SourceImage : public InProcessSource {
 protected:
  // PrepareImage builds PreparedImage from the bitmap, layout, units and resolution set before it.
  // DibHeader and DibBits point into that buffer, so tests read them afresh after each
  // preparation.
  THeadlessSourceWindow window;
};

TEST_F(SourceImage, PreparedHeaderOfALargeImage) {
  window.SetSourceBitmap(Gradient(2560, 2048, 24));
  ASSERT_TRUE(window.PrepareImage());
  const std::uint8_t* p = window.PreparedImage.data();
  EXPECT_EQ(window.DibHeader, p + 14);
  EXPECT_EQ(rd32(p + 10), 54u);
  EXPECT_EQ(window.DibBits, p + 54);
  const std::uint8_t* bi = window.DibHeader;
  EXPECT_EQ(rd32(bi), 40u);
  EXPECT_EQ(rd32(bi + 4), 2560u);
  EXPECT_EQ(rd32(bi + 8), 2048u);
  EXPECT_EQ(rd16(bi + 12), 1);
  EXPECT_EQ(rd16(bi + 14), 24);
  EXPECT_EQ(rd32(bi + 16), 0u);
  // The size of the pixel data: 2560 x 3 = 7680 bytes a row, already a multiple of four, times
  // 2048 rows.
  EXPECT_EQ(rd32(bi + 20), 15728640u);
  EXPECT_EQ(rd32(bi + 24), 11811u);
  EXPECT_EQ(rd32(bi + 28), 11811u);
  EXPECT_EQ(rd32(bi + 32), 0u);
  EXPECT_EQ(rd32(bi + 36), 0u);
  EXPECT_EQ(window.PreparedImage.size(), 54u + 15728640u);
}

TEST_F(SourceImage, ResolutionFollowsTheUnits) {
  window.SetSourceBitmap(Gradient(4, 4, 8));
  struct Case {
    int units;
    float xres, yres;
    std::uint32_t x, y;
  } cases[] = {{TWUN_INCHES, 300, 300, 11811, 11811},
               {TWUN_CENTIMETERS, 300, 150, 30000, 15000},
               {TWUN_PIXELS, 17, 4, 11811, 11811}};
  // The same bitmap is prepared again for each case, so changed units and resolutions must take
  // effect without setting the image anew. The two axes are converted separately, as 300 and 150
  // per centimetre show.
  for (const auto& c : cases) {
    window.Units = c.units;
    window.XResolution = c.xres;
    window.YResolution = c.yres;
    ASSERT_TRUE(window.PrepareImage());
    EXPECT_EQ(rd32(window.DibHeader + 24), c.x) << c.units;
    EXPECT_EQ(rd32(window.DibHeader + 28), c.y) << c.units;
    // A palette image: the full table sits between header and rows.
    EXPECT_EQ(window.DibBits - window.DibHeader, 40 + 1024);
  }
}

TEST_F(SourceImage, TheSourceIsCroppedAsACopyNeverTwice) {
  window.SetSourceBitmap(Gradient(640, 480, 24));
  window.SetImageLayout(100, 50, 99999, 99999);
  ASSERT_TRUE(window.PrepareImage());
  // The far edges are cut to the image, leaving 640 - 100 = 540 columns and 480 - 50 = 430 rows.
  EXPECT_EQ(rd32(window.DibHeader + 4), 540u);
  EXPECT_EQ(rd32(window.DibHeader + 8), 430u);
  TImageRect r;
  window.GetImageLayout(&r);
  EXPECT_EQ(r, (TImageRect{100, 50, 640, 480}));
  // A second preparation gives the same image: the bitmap was not cropped.
  const auto first = window.PreparedImage;
  ASSERT_TRUE(window.PrepareImage());
  EXPECT_EQ(window.PreparedImage, first);
  EXPECT_EQ(window.SourceBitmap().Width(), 640);
  // The crop's top-left pixel is the source's (100, 50).
  const std::uint8_t* topRow = window.DibBits + std::size_t(429) * 1620;
  EXPECT_EQ(std::memcmp(topRow, window.SourceBitmap().Row(50) + 300, 1620), 0);

  // A layout that leaves nothing prepares nothing and keeps the image.
  window.SetImageLayout(700, 0, 800, 10);
  EXPECT_FALSE(window.PrepareImage());
  EXPECT_EQ(window.DibHeader, nullptr);
  EXPECT_FALSE(window.SourceBitmap().Empty());
  // A new image drops the prepared stream; no image prepares nothing.
  window.ResetImageLayout(&r);
  // The default layout reaches far beyond the image, so the clamp turns it into the whole picture
  // and preparation works again.
  EXPECT_EQ(r, (TImageRect{0, 0, 32767, 32767}));
  ASSERT_TRUE(window.PrepareImage());
  window.ResetImage();
  EXPECT_TRUE(window.PreparedImage.empty());
  EXPECT_EQ(window.DibBits, nullptr);
  EXPECT_FALSE(window.PrepareImage());
}

// A second image in the same session (a higher resolution chosen in between)
// is cropped by the layout the application asked for, not by the first
// image's clamped one.
TEST_F(SourceImage, ANewImageStartsFromTheLayoutLastSetNotFromTheLastClamp) {
  struct Case {
    const char* name;
    bool reset;  // else the application's layout below
    TImageRect set;
    std::int32_t firstW, firstH;
    TImageRect secondClamped;
  } cases[] = {
      {"reset layout", true, {}, 640, 480, {0, 0, 1280, 1024}},
      {"application's layout", false, {100, 50, 99999, 99999}, 540, 430, {100, 50, 1280, 1024}},
  };
  // Both cases use the same window, so the second one also shows that a new layout replaces what
  // the first case left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reset)
      window.ResetImageLayout(nullptr);
    else
      window.SetImageLayout(c.set.Left, c.set.Top, c.set.Right, c.set.Bottom);
    // The layout is set before the image arrives, so it has to survive SetSourceBitmap.
    window.SetSourceBitmap(Gradient(640, 480, 24));
    ASSERT_TRUE(window.PrepareImage());
    EXPECT_EQ(rd32(window.DibHeader + 4), std::uint32_t(c.firstW));
    EXPECT_EQ(rd32(window.DibHeader + 8), std::uint32_t(c.firstH));

    // Had the clamped rectangle replaced the requested one, this larger image would be cut at 640
    // x 480 again. Instead a requested right edge of 99999 becomes 640 for the first image and
    // 1280 for this one.
    window.SetSourceBitmap(Gradient(1280, 1024, 24));
    ASSERT_TRUE(window.PrepareImage());
    const TImageRect& r = c.secondClamped;
    EXPECT_EQ(rd32(window.DibHeader + 4), std::uint32_t(r.Right - r.Left));
    EXPECT_EQ(rd32(window.DibHeader + 8), std::uint32_t(r.Bottom - r.Top));
    TImageRect now;
    window.GetImageLayout(&now);
    EXPECT_EQ(now, r);
  }
}

TEST_F(SourceImage, SaveImageToFileByExtension) {
  window.SetSourceBitmap(Gradient(32, 16, 24));
  // Cuts the 32 columns down to 24 - 8 = 16, so the width of a file read back tells whether the
  // crop was applied.
  window.SetImageLayout(8, 0, 24, 16);
  struct Case {
    std::string name;
    LONG rc;
    std::string written;  // "" when nothing may be written
  } cases[] = {
      {"out.tif", ERROR_INVALID_NAME, ""},
      {"plain", ERROR_SUCCESS, "plain"},
      {"UPPER.BMP", ERROR_SUCCESS, "UPPER.BMP"},
      {"c:\\twain.bmp", ERROR_SUCCESS, Private("twain.bmp")},
      {"dir.tif/name", ERROR_SUCCESS, ""},  // no extension in the last part: written (folder
                                            // missing)
      {"c:\\..\\x.bmp", ERROR_BAD_PATHNAME, ""},
  };
  // Names without an extension and upper-case BMP are accepted, .tif is refused, and a name on
  // drive c: lands in the private folder unless it climbs out with "..".
  for (const auto& c : cases) {
    const LONG rc = window.SaveImageToFile(c.name);
    // The dot belongs to the folder, so the name isn't refused for its extension. The write then
    // fails because the folder doesn't exist, and this row's rc is not compared.
    if (c.name == "dir.tif/name") {
      EXPECT_EQ(rc, ERROR_PATH_NOT_FOUND) << c.name;
      continue;
    }
    EXPECT_EQ(rc, c.rc) << c.name;
    if (c.written.empty()) {
      // A refused name must not leave even an empty file behind.
      EXPECT_FALSE(std::filesystem::exists(c.name)) << c.name;
      continue;
    }
    // The cropped image as the preparation makes it.
    TDibBitmap back;
    ASSERT_TRUE(back.LoadFromFile(c.written)) << c.name;
    EXPECT_EQ(back.Width(), 16);
    EXPECT_EQ(back.Height(), 16);
    // Comparing with a fresh crop of the source bitmap checks the pixels as well as the size.
    EXPECT_EQ(back.Bits(), window.SourceBitmap().Crop(8, 0, 24, 16).Bits());
  }
  window.ResetImage();
  // Without an image the save fails with its own error before a file is created, although the name
  // itself would be accepted.
  EXPECT_EQ(window.SaveImageToFile("none.bmp"), ERROR_INVALID_DATA);
  EXPECT_FALSE(std::filesystem::exists("none.bmp"));
}

}  // namespace
