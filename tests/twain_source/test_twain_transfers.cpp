// Transfers, image information, layout and palette of the TWAIN layer, called
// directly in the test's process.
#include <cmath>
#include <cstring>
#include <random>

#include "platform/win/GlobalMemory.h"
#include "tests/twain_source/InProcess.h"

namespace {

using Transfers = InProcessSource;

// A field of a packed record as a value (gtest binds references otherwise).
template <class T>
T Value(T v) {
  return v;
}

// The image as the memory transfer should deliver it: top row first, 24-bit
// pixels R, G, B (other depths as stored).
std::vector<std::uint8_t> TopDownRgb(const TDibBitmap& b) {
  // Row(0) is the top row. The padding at the end of a row is kept, as the transfer delivers it
  // too: 1001 pixels of 24 bits are 3003 bytes, stored as 3004.
  std::vector<std::uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) {
    const std::uint8_t* row = b.Row(y);
    std::vector<std::uint8_t> r(row, row + b.RowBytes());
    // A 24-bit DIB stores blue, green, red. For pixel x the bytes at 3x and 3x + 2 change places
    // and green stays; the loop ends before the padding.
    if (b.BitCount() == 24)
      for (int x = 0; x < b.Width(); ++x) std::swap(r[x * 3], r[x * 3 + 2]);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// The answer to one call together with the record as it came back, kept so that the first strip
// and the number of calls can be checked after the loop.
struct Strip {
  TW_UINT16 rc;
  TW_IMAGEMEMXFER x;
};

TEST_F(Transfers, MemorySetUpAnswersOneRowAndTheWholeImage) {
  Ready(Gradient(1280, 1024, 24));
  TW_SETUPMEMXFER setup{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  // A row is 1280 * 3 = 3840 bytes and needs no padding; 1024 such rows make 3932160, which is
  // both the largest and the preferred size.
  EXPECT_EQ(Value(setup.MinBufSize), 3840u);
  EXPECT_EQ(Value(setup.MaxBufSize), 3932160u);
  EXPECT_EQ(Value(setup.Preferred), 3932160u);
  // Without a window's image: the fixed sizes.
  FormSource->ResetImage();
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  EXPECT_EQ(Value(setup.MinBufSize), 1024u);
  EXPECT_EQ(Value(setup.MaxBufSize), 32768u);
}

TEST_F(Transfers, MemoryStripsCoverTheImageTopRowFirstInRgb) {
  // A strip holds as many whole rows as fit. 40000 bytes take 10 rows of 3840, so 1024 rows need
  // 103 calls, the last with 4 rows. In the third case the buffer is one byte short of three rows
  // of 3004, so the five rows come as 2, 2 and 1.
  struct Case {
    int width, height;
    std::uint32_t buffer;
    int calls;           // until TWRC_XFERDONE
    std::uint32_t rows;  // of the first strip
  } cases[] = {
      {1280, 1024, 3932160, 1, 1024},
      {1280, 1024, 40000, 103, 10},
      {1001, 5, 3004 * 2 + 3003, 3, 2},
      // One row per call and more than 1000 rows: the whole image comes.
      {16, 1100, 48, 1100, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " in " +
                 std::to_string(c.buffer));
    const TDibBitmap image = Gradient(c.width, c.height, 24);
    const auto expected = TopDownRgb(image);
    Ready(image);
    TW_SETUPMEMXFER setup{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
    std::vector<std::uint8_t> buffer(c.buffer), got;
    std::vector<Strip> strips;
    // The one extra pass lets a transfer that ends too late show up as a wrong number of strips,
    // and still bounds the loop.
    for (int i = 0; i < c.calls + 1; ++i) {
      TW_IMAGEMEMXFER x{};
      x.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
      x.Memory.Length = c.buffer;
      x.Memory.TheMem = buffer.data();
      const TW_UINT16 rc = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
      ASSERT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << Condition();
      strips.push_back({rc, x});
      // YOffset counts rows. Before a strip is appended its offset must equal what has arrived so
      // far, so gaps and overlaps are both caught: in the 40000 byte case the second strip starts
      // at row 10, and 10 * 3840 = 38400.
      ASSERT_EQ(x.YOffset * x.BytesPerRow, got.size());
      // Only BytesWritten bytes are new. The buffer is used again for each call, and behind a
      // short last strip it still holds rows of the one before.
      got.insert(got.end(), buffer.begin(), buffer.begin() + x.BytesWritten);
      if (rc == TWRC_XFERDONE) break;
    }
    ASSERT_EQ(int(strips.size()), c.calls);
    EXPECT_EQ(Value(strips.front().x.Rows), c.rows);
    EXPECT_EQ(Value(strips.front().x.BytesPerRow), DibRowBytes(c.width, 24));
    EXPECT_EQ(Value(strips.front().x.Columns), std::uint32_t(c.width));
    EXPECT_EQ(Value(strips.front().x.Compression), TWCP_NONE);
    EXPECT_EQ(got, expected);
    // The first byte is the top-left pixel's red.
    EXPECT_EQ(got[0], image.Row(0)[2]);
    // The end of the transfer empties the prepared image; another call answers done again.
    EXPECT_TRUE(FormSource->PreparedImage.empty());
    TW_IMAGEMEMXFER again{};
    again.Memory.Length = c.buffer;
    again.Memory.TheMem = buffer.data();
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &again), TWRC_XFERDONE);
    EXPECT_EQ(Value(again.BytesWritten), 0u);
    // The source has to be closed again before Ready() prepares the next case.
    EndXfer();
    TW_IDENTITY ds{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &ds), TWRC_SUCCESS);
  }
}

TEST_F(Transfers, MemoryBuffersThatCannotTakeARow) {
  Ready(Gradient(100, 10, 24));
  TW_SETUPMEMXFER setup{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  // A row of 100 pixels is exactly 300 bytes, so 300 is the smallest buffer that works and 299 is
  // one too few.
  std::vector<std::uint8_t> buffer(300);
  TW_IMAGEMEMXFER x{};
  x.Memory.TheMem = buffer.data();
  // Below the minimum of the set-up: failure, no condition code.
  x.Memory.Length = 299;
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_SUCCESS);
  // No buffer at all.
  x.Memory.Length = 300;
  x.Memory.TheMem = nullptr;
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_BADVALUE);
  // A buffer given as a global memory handle is bounded by its size.
  HGLOBAL h = GlobalAlloc(GHND, 600);
  x.Memory.Flags = TWMF_HANDLE;
  x.Memory.TheMem = h;
  x.Memory.Length = 100000;  // more than the block: the block's size rules
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS);
  EXPECT_EQ(Value(x.Rows), 2u);
  EXPECT_EQ(Value(x.BytesWritten), 600u);
  // The source has to lock the block to write to it, and must have released that lock by the time
  // the call returns.
  EXPECT_EQ(platform::win::globalLockCount(h), 0);
  GlobalFree(h);
}

TEST_F(Transfers, MemoryProgressStartsAfreshAfterEndAndForANewImage) {
  Ready(Gradient(10, 20, 24));
  TW_SETUPMEMXFER setup{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
  // Ten pixels are 30 bytes, padded to 32, so the buffer takes two rows and the twenty rows would
  // need ten strips.
  std::vector<std::uint8_t> buffer(32 * 2);
  // The record is cleared before each call, so a YOffset read afterwards comes from that call and
  // not from the previous one.
  auto strip = [&](TW_IMAGEMEMXFER* x) {
    *x = TW_IMAGEMEMXFER{};
    x->Memory.Length = TW_UINT32(buffer.size());
    x->Memory.TheMem = buffer.data();
    return Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, x);
  };
  TW_IMAGEMEMXFER x{};
  ASSERT_EQ(strip(&x), TWRC_SUCCESS);
  ASSERT_EQ(strip(&x), TWRC_SUCCESS);
  EXPECT_EQ(Value(x.YOffset), 2u);
  // The application ends the transfer half-way: the next one starts at row 0.
  EndXfer();
  // The same image is announced again. Had the progress survived the end of the transfer, the next
  // strip would start at row 4.
  TWAINSource->OnNotifyXferReady();
  ASSERT_EQ(strip(&x), TWRC_SUCCESS);
  EXPECT_EQ(Value(x.YOffset), 0u);
  // A new image arrives under a transfer: that transfer stops and starts over.
  ASSERT_EQ(strip(&x), TWRC_SUCCESS);
  // The new image has the same size and depth as the old one, so the source must notice its
  // arrival and cannot go by the dimensions. One strip fails to tell the application, and the call
  // after it begins the new image.
  FormSource->SetSourceBitmap(Gradient(10, 20, 24));
  EXPECT_EQ(strip(&x), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_SEQERROR);
  ASSERT_EQ(strip(&x), TWRC_SUCCESS);
  EXPECT_EQ(Value(x.YOffset), 0u);
  // MSG_RESET ends it as well.
  TW_PENDINGXFERS p{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p), TWRC_SUCCESS);
  // One strip had been delivered before the reset, so 0 here means that the progress was cleared.
  EXPECT_EQ(TWAINSource->MemXferOffset, 0);
}

TEST_F(Transfers, NativeDibIsTheBottomUpImage) {
  for (unsigned bits : {8u, 24u}) {
    SCOPED_TRACE(bits);
    // The width of 33 gives padded rows in both depths: 36 bytes at 8 bits and 100 at 24 bits.
    const TDibBitmap image = Gradient(33, 9, bits);
    Ready(image);
    // A memory transfer left half-way does not turn the native image around.
    TW_SETUPMEMXFER setup{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
    // The buffer takes one row of nine, which leaves the memory transfer unfinished with its
    // top-down, red-first order in use. The native image must still equal the stored bits.
    std::vector<std::uint8_t> buffer(DibRowBytes(33, bits));
    TW_IMAGEMEMXFER x{};
    x.Memory.Length = TW_UINT32(buffer.size());
    x.Memory.TheMem = buffer.data();
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS);
    TW_HANDLE dib = nullptr;
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
    // The header takes 40 bytes. At 8 bits the colour table of 256 entries of four bytes follows
    // it, so the pixels begin at 1064.
    const std::size_t header = bits == 8 ? 40 + 1024 : 40;
    ASSERT_EQ(GlobalSize(dib), header + image.Bits().size());
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(dib));
    std::uint32_t width, size;
    // Offsets 4 and 20 in a BITMAPINFOHEADER are the width and the size of the pixel data.
    std::memcpy(&width, p + 4, 4);
    std::memcpy(&size, p + 20, 4);
    EXPECT_EQ(width, 33u);
    EXPECT_EQ(size, image.Bits().size());
    EXPECT_EQ(std::memcmp(p + header, image.Bits().data(), image.Bits().size()), 0);
    if (bits == 8) {
      EXPECT_EQ(std::memcmp(p + 40, image.Palette().data(), 1024), 0);
    }
    GlobalUnlock(dib);
    // The handle belongs to the receiver once the transfer is done, so the test unlocks and frees
    // it.
    GlobalFree(dib);
    EXPECT_TRUE(FormSource->PreparedImage.empty());
    EndXfer();
    TW_IDENTITY ds{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &ds), TWRC_SUCCESS);
  }
  // No image: no handle, no condition code.
  Ready(Gradient(2, 2, 24));
  FormSource->ResetImage();
  TW_HANDLE none = nullptr;
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &none), TWRC_FAILURE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(Condition(), TWCC_SUCCESS);
}

TEST_F(Transfers, FileTransferWritesTheNameInForce) {
  const TDibBitmap image = Gradient(12, 5, 24);
  Ready(image);
  TW_SETUPFILEXFER setup{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup), TWRC_SUCCESS);
  EXPECT_STREQ(setup.FileName, "c:\\twain.bmp");
  EXPECT_EQ(Value(setup.Format), TWFF_BMP);
  // Without a set name: the default file, in the private folder.
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
  TDibBitmap back;
  ASSERT_TRUE(back.LoadFromFile(Private("twain.bmp")));
  EXPECT_EQ(back.Bits(), image.Bits());

  struct Case {
    std::string name;
    TW_UINT16 rc;
    TW_UINT16 condition;
    bool written;
  } cases[] = {
      {"set.bmp", TWRC_XFERDONE, TWCC_SUCCESS, true},
      {"SET.BMP", TWRC_XFERDONE, TWCC_SUCCESS, true},
      {"noextension", TWRC_XFERDONE, TWCC_SUCCESS, true},
      // Not written, and not reported as done.
      {"other.tif", TWRC_FAILURE, TWCC_BADVALUE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A finished transfer empties the prepared image, so the image is given again for each name.
    FormSource->SetSourceBitmap(image);
    TW_SETUPFILEXFER set{};
    // The record was zeroed, so the byte after the copied name ends the string.
    std::memcpy(set.FileName, c.name.data(), c.name.size());
    ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &set), TWRC_SUCCESS);
    // MSG_SET created the file empty; MSG_GET still answers the default.
    EXPECT_TRUE(std::filesystem::exists(c.name));
    ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup), TWRC_SUCCESS);
    EXPECT_STREQ(setup.FileName, "c:\\twain.bmp");
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), c.rc);
    EXPECT_EQ(Condition(), c.condition);
    // MSG_SET has already created the file, so its existence proves nothing. A size above 0 shows
    // that the transfer wrote it; for other.tif the empty file remains.
    EXPECT_EQ(std::filesystem::file_size(c.name) > 0, c.written);
  }
  // A name of 255 characters and no terminator in its field: read within it.
  TW_SETUPFILEXFER full{};
  // The field is filled to its last byte, and the name kept is 255 characters long. The set-up
  // succeeds although Format is not TWFF_BMP.
  std::memset(full.FileName, 'n', sizeof(full.FileName));
  full.Format = 0x4142;
  ASSERT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &full), TWRC_SUCCESS);
  EXPECT_EQ(TWAINSource->FileName, std::string(255, 'n'));
  // A name that cannot be created.
  TW_SETUPFILEXFER bad{};
  std::strcpy(bad.FileName, "no/such/folder/x.bmp");
  // As MSG_SET creates the file at once, a path that cannot be made is reported here and not at
  // the later transfer.
  EXPECT_EQ(Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &bad), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_BADVALUE);
}

TEST_F(Transfers, ImageInfoDescribesThePreparedImage) {
  // The samples need not add up to the depth: 16-bit pixels have three samples of 5 bits, and
  // 32-bit pixels three of 8. Images with a colour table have one sample, and for 8 bits the table
  // decides between TWPT_GRAY and TWPT_PALETTE.
  struct Case {
    unsigned bits;
    bool greyTable;
    TW_INT16 samples, bitsPerSample0, bitsPerSample1, pixelType;
  } cases[] = {{24, true, 3, 8, 8, TWPT_RGB},     {32, true, 3, 8, 8, TWPT_RGB},
               {16, true, 3, 5, 5, TWPT_RGB},     {8, true, 1, 8, 0, TWPT_GRAY},
               {8, false, 1, 8, 0, TWPT_PALETTE}, {4, true, 1, 4, 0, TWPT_GRAY},
               {1, true, 1, 1, 0, TWPT_GRAY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.greyTable ? " grey" : " coloured"));
    Ready(Gradient(1280, 1024, c.bits, c.greyTable));
    TW_IMAGEINFO info{};
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(Value(info.XResolution.Whole), 300);
    EXPECT_EQ(Value(info.XResolution.Frac), 0);
    EXPECT_EQ(Value(info.YResolution.Whole), 300);
    EXPECT_EQ(Value(info.ImageWidth), 1280);
    EXPECT_EQ(Value(info.ImageLength), 1024);
    EXPECT_EQ(Value(info.SamplesPerPixel), c.samples);
    EXPECT_EQ(Value(info.BitsPerSample[0]), c.bitsPerSample0);
    EXPECT_EQ(Value(info.BitsPerSample[1]), c.bitsPerSample1);
    EXPECT_EQ(Value(info.BitsPerSample[3]), 0);
    EXPECT_EQ(Value(info.BitsPerPixel), TW_INT16(c.bits));
    EXPECT_EQ(Value(info.Planar), 0);
    EXPECT_EQ(Value(info.PixelType), c.pixelType);
    EXPECT_EQ(Value(info.Compression), TWCP_NONE);
    TW_IDENTITY ds{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &ds), TWRC_SUCCESS);
  }
  // State 5 and no image.
  Open();
  Enable(true);
  TW_IMAGEINFO info{};
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_SEQERROR);
  // The source now accepts the triplet, but there is still no image. The call fails as before,
  // this time without a condition code.
  TWAINSource->OnNotifyXferReady();
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_SUCCESS);
}

TEST_F(Transfers, LayoutInUnitsAndPixels) {
  Ready(Gradient(640, 480, 24));
  TW_IMAGELAYOUT layout{};
  // Before any reset or set the numbers are 0.
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
  EXPECT_EQ(Value(layout.DocumentNumber), 0u);
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, &layout), TWRC_SUCCESS);
  EXPECT_EQ(Value(layout.Frame.Left.Whole), 0);
  // Fractions count in 65536ths: 32767 pixels at 300 dots are 109.2233 inches, which gives 109 and
  // 14636.
  EXPECT_EQ(Value(layout.Frame.Right.Whole), 109);
  EXPECT_EQ(Value(layout.Frame.Right.Frac), 14636);
  EXPECT_EQ(Value(layout.Frame.Bottom.Whole), 109);
  EXPECT_EQ(Value(layout.DocumentNumber), 1u);
  EXPECT_EQ(Value(layout.PageNumber), 1u);
  EXPECT_EQ(Value(layout.FrameNumber), 1u);
  // Inches at 300 dots: 2.5 x 2 inches are 750 x 600 pixels, and read back the same.
  TW_IMAGELAYOUT set{};
  set.Frame.Right = FloatToFIX32(2.5);
  set.Frame.Bottom = FloatToFIX32(2);
  // PageNumber is left at 0 in this record. After the transfer below it reads 1, while the
  // document number goes from 7 to 8, so both are seen to count.
  set.DocumentNumber = 7;
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &set), TWRC_SUCCESS);
  EXPECT_EQ(TWAINSource->LayoutPixels, (TImageRect{0, 0, 750, 600}));
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
  EXPECT_EQ(Value(layout.Frame.Right.Whole), 2);
  // Half an inch is 32768 of 65536.
  EXPECT_EQ(Value(layout.Frame.Right.Frac), 32768);
  EXPECT_EQ(Value(layout.Frame.Bottom.Whole), 2);
  EXPECT_EQ(Value(layout.DocumentNumber), 7u);
  // A completed transfer counts the numbers up.
  TW_HANDLE dib = nullptr;
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
  GlobalFree(dib);
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
  EXPECT_EQ(Value(layout.DocumentNumber), 8u);
  EXPECT_EQ(Value(layout.PageNumber), 1u);
  // Pixels: whole parts.
  SetCapNumber(ICAP_UNITS, TWUN_PIXELS);
  // The fraction of 10.75 is cut off, not rounded, so the left edge is pixel 10.
  set.Frame = {FloatToFIX32(10.75), FloatToFIX32(20), FloatToFIX32(110), FloatToFIX32(220)};
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &set), TWRC_SUCCESS);
  EXPECT_EQ(TWAINSource->LayoutPixels, (TImageRect{10, 20, 110, 220}));
  TImageRect r;
  FormSource->GetImageLayout(&r);
  EXPECT_EQ(r, (TImageRect{10, 20, 110, 220}));
  // The layout crops the next preparation.
  TW_IMAGEINFO info{};
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  // The frame runs from 10 to 110 and from 20 to 220, which leaves 100 x 200 pixels of the 640 x
  // 480 image.
  EXPECT_EQ(Value(info.ImageWidth), 100);
  EXPECT_EQ(Value(info.ImageLength), 200);
}

TEST_F(Transfers, LayoutConversionsNeverDivideByZeroAndSaturate) {
  Open();
  // From pixels to a frame edge: 600 at 300 dots is 2 inches. The largest edge is 32767 and
  // 65535/65536, the smallest -32768, and results beyond them stay there. NaN has a case of its
  // own because comparisons such as "not above 0" behave differently for it than for 0 or -5.
  struct Case {
    std::int32_t pixels;
    double resolution;
    int units;
    TW_INT16 whole;
    TW_UINT16 frac;
  } toFrame[] = {
      {600, 300, TWUN_INCHES, 2, 0},
      {600, 0, TWUN_INCHES, 600, 0},  // no usable resolution: pixels
      {600, -5, TWUN_CENTIMETERS, 600, 0},
      {600, std::nan(""), TWUN_INCHES, 600, 0},
      {70000, 1, TWUN_INCHES, 32767, 65535},  // saturated
      {-70000, 1, TWUN_INCHES, -32768, 0},
      {70000, 7, TWUN_PIXELS, 32767, 65535},
  };
  for (const auto& c : toFrame) {
    const TW_FIX32 f = TWAINSource->LayoutEdge(c.pixels, c.resolution, c.units);
    EXPECT_EQ(f.Whole, c.whole) << c.pixels << " at " << c.resolution;
    EXPECT_EQ(f.Frac, c.frac) << c.pixels << " at " << c.resolution;
  }
  // The way back multiplies: 2.5 * 300 = 750. Without a usable resolution the edge is taken as
  // pixels and cut to 2. Products beyond 32 bits stop at the ends of the range; the lowest value
  // is written as a difference because 2147483648 does not fit an int.
  struct Back {
    double edge;
    double resolution;
    int units;
    std::int32_t pixels;
  } toPixels[] = {
      {2.5, 300, TWUN_INCHES, 750},
      {2.5, 0, TWUN_INCHES, 2},
      {-1.5, 300, TWUN_INCHES, -450},
      {32767.99, 1e9, TWUN_INCHES, 2147483647},
      {-32768, 1e9, TWUN_INCHES, -2147483647 - 1},
      {10.75, 300, TWUN_PIXELS, 10},
  };
  for (const auto& c : toPixels)
    EXPECT_EQ(TWAINSource->LayoutPixel(FloatToFIX32(c.edge), c.resolution, c.units), c.pixels)
        << c.edge << " at " << c.resolution;
}

TEST_F(Transfers, PaletteOfEightBitAndRgbImages) {
  Ready(Gradient(16, 4, 8, false));
  TW_PALETTE8 palette{};
  ASSERT_EQ(Call(DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette), TWRC_SUCCESS);
  ASSERT_EQ(Value(palette.NumColors), 256);
  EXPECT_EQ(Value(palette.PaletteType), TWPA_RGB);
  for (int i = 0; i < 256; ++i) {
    // A colour table entry is four bytes in the order blue, green, red, reserved, so Channel1, the
    // red of TWPA_RGB, is e[2].
    const std::uint8_t* e = FormSource->SourceBitmap().Palette().data() + i * 4;
    ASSERT_EQ(Value(palette.Colors[i].Index), i);
    ASSERT_EQ(Value(palette.Colors[i].Channel1), e[2]);
    ASSERT_EQ(Value(palette.Colors[i].Channel2), e[1]);
    ASSERT_EQ(Value(palette.Colors[i].Channel3), e[0]);
  }
  // The native DIB then states the count it answered.
  TW_HANDLE dib = nullptr;
  ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib), TWRC_XFERDONE);
  std::uint32_t used = 0;
  // Offset 32 of the header is the number of colours used.
  std::memcpy(&used, static_cast<std::uint8_t*>(GlobalLock(dib)) + 32, 4);
  GlobalUnlock(dib);
  GlobalFree(dib);
  EXPECT_EQ(used, 256u);
  EndXfer();
  FormSource->SetSourceBitmap(Gradient(16, 4, 24));
  palette = TW_PALETTE8{};
  // 99 shows whether the source writes the count. For a 24-bit image it becomes 0; without an
  // image, further down, it stays 99.
  palette.NumColors = 99;
  ASSERT_EQ(Call(DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette), TWRC_SUCCESS);
  EXPECT_EQ(Value(palette.NumColors), 0);
  EXPECT_EQ(Call(DG_IMAGE, DAT_PALETTE8, MSG_GETCURRENT, &palette), TWRC_FAILURE);
  EXPECT_EQ(Condition(), TWCC_BADPROTOCOL);
  // Without an image nothing is written, and the answer is success.
  FormSource->ResetImage();
  palette.NumColors = 99;
  EXPECT_EQ(Call(DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette), TWRC_SUCCESS);
  EXPECT_EQ(Value(palette.NumColors), 99);
}

TEST_F(Transfers, RandomAndTruncatedRecordsNeverCrash) {
  // Every record of the new triplets filled with random bytes; pointer fields
  // hold what an application can pass: null, or memory of the stated size.
  const TW_UINT16 kDats[] = {
      DAT_SETUPMEMXFER, DAT_SETUPFILEXFER, DAT_PENDINGXFERS,    DAT_XFERGROUP,     DAT_IMAGEINFO,
      DAT_IMAGELAYOUT,  DAT_IMAGEMEMXFER,  DAT_IMAGENATIVEXFER, DAT_IMAGEFILEXFER, DAT_PALETTE8};
  const TW_UINT16 kMsgs[] = {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT,
                             MSG_SET, MSG_RESET,      MSG_ENDXFER};
  // The fixed seed repeats the same rounds in each run of one build, so a failure can be
  // reproduced.
  std::mt19937 rng(4242);
  std::filesystem::create_directory("files");
  for (int round = 0; round < 3000; ++round) {
    // Rounds go on with the same image while the source stays in state 600. Once a triplet has
    // taken it lower, it is closed if it is open and set up with a new random image.
    if (TWAINSource->State < 600) {
      if (TWAINSource->State >= 400) {
        TW_IDENTITY ds{};
        Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &ds);
      }
      const unsigned bits[] = {1, 4, 8, 16, 24, 32};
      Ready(Gradient(1 + int(rng() % 40), 1 + int(rng() % 40), bits[rng() % 6], rng() % 2));
      if (rng() % 4 == 0)
        FormSource->SetImageLayout(int(rng() % 60) - 10, int(rng() % 60) - 10, int(rng() % 60) - 10,
                                   int(rng() % 60) - 10);
    }
    alignas(16) std::uint8_t data[1100];
    for (auto& b : data) b = std::uint8_t(rng());
    const TW_UINT16 dat = kDats[rng() % std::size(kDats)];
    const TW_UINT16 msg = kMsgs[rng() % std::size(kMsgs)];
    std::vector<std::uint8_t> buffer(rng() % 5000 + 64);
    if (dat == DAT_IMAGEMEMXFER) {
      auto* x = reinterpret_cast<TW_IMAGEMEMXFER*>(data);
      // Random bytes are no valid memory handle, so the buffer is passed as a pointer. The length
      // may be less than the buffer but not more, since the source has no means to check it.
      x->Memory.Flags &= ~TWMF_HANDLE;
      x->Memory.Length = TW_UINT32(rng() % 2 ? buffer.size() : rng() % buffer.size());
      x->Memory.TheMem = rng() % 10 ? buffer.data() : nullptr;
    } else if (dat == DAT_SETUPFILEXFER) {
      // Names stay in the test's folder.
      for (std::size_t i = 0; i < 256; ++i)
        if (data[i] == '/' || data[i] == '\\' || data[i] == ':') data[i] = '_';
      // The prefix goes in after the separators were replaced, or its own slash would be lost. The
      // folder was created before the loop.
      std::memcpy(data, "files/", 6);
    }
    TW_MEMREF pointer = rng() % 20 ? data : nullptr;
    const TW_UINT16 rc = Call(DG_IMAGE, dat, msg, pointer);
    // The data holds a handle only after a completed transfer with a real pointer; in other cases
    // these are the random bytes and must not be freed.
    if (dat == DAT_IMAGENATIVEXFER && rc == TWRC_XFERDONE && pointer) {
      TW_HANDLE h;
      std::memcpy(&h, data, sizeof h);
      GlobalFree(h);
    }
    // DG_CONTROL triplets go the same way.
    if (dat <= DAT_XFERGROUP) Call(DG_CONTROL, dat, msg, pointer);
    ASSERT_TRUE(TWAINSource->State >= 400 && TWAINSource->State <= 600);
  }
}

}  // namespace
