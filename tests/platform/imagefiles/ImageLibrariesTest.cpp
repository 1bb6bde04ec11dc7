// The image-file libraries through their exports, as a caller that loads them
// by name sees them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/imagefiles/ImageLibraries.h"
#include "platform/imagefiles/PixelOrder.h"
#include "tests/support/PeerTool.h"

namespace fs = std::filesystem;
using namespace platform::imagefiles;

namespace {

// Red grows across, green grows down and blue grows along the diagonal, so swapped channels,
// flipped rows or exchanged axes change the picture. The inner conditions avoid dividing by zero
// when a side is one pixel long.
std::vector<std::uint8_t> testImage(UINT width, UINT height) {
  std::vector<std::uint8_t> img(std::size_t(width) * height * 3);
  for (UINT y = 0; y < height; ++y)
    for (UINT x = 0; x < width; ++x) {
      std::uint8_t* p = &img[(std::size_t(y) * width + x) * 3];
      p[0] = std::uint8_t(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = std::uint8_t(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = std::uint8_t((x + y) * 255 / (width + height));
    }
  return img;
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers that
// care must check the size.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Peak signal-to-noise ratio in decibels: an error of 1 in each sample gives a mean square of 1
// and about 48.1. Identical data would divide by zero and gets 99 instead, which the round-trip
// table uses to mean exact. `b` must hold at least as many bytes as `a`.
double psnr(const std::vector<std::uint8_t>& a, const std::uint8_t* b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::pow(double(a[i]) - b[i], 2);
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program with arguments that are our own temporary paths.
ToolResult run(const std::string& dir, const std::vector<std::string>& argv) {
  std::string cmd;
  // Single quotes keep spaces in a path from splitting it into two arguments; an argument must not
  // contain a single quote itself.
  for (const auto& a : argv) cmd += "'" + a + "' ";
  const std::string out = dir + "/tool.out", err = dir + "/tool.err";
  cmd += ">'" + out + "' 2>'" + err + "'";
  ToolResult r;
  // This is the raw status from system(), not an exit code, but 0 still means that the program ran
  // and succeeded. Both output files are complete by the time it returns.
  r.status = std::system(cmd.c_str());
  const auto o = readFile(out), e = readFile(err);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  return r;
}

// The cast is unchecked, so F must match the signature of the named export. An unknown or hidden
// name gives null, and calling the result would then crash the test.
template <typename F>
F fn(LibraryHandle lib, const char* name) {
  return reinterpret_cast<F>(libraryExport(lib, name));
}

// Fixture that loads both libraries for each test and works through their exports by name. Format
// is public because the RoundTrip table outside the class uses it.
class ImageLibraries : public ::testing::Test {
 public:
  enum class Format { Bmp, Jpeg, Tiff, Jp2, J2c };

 protected:
  void SetUp() override {
    // The hooks are reset before loading, so a library or export hidden by an earlier test cannot
    // make this setup fail.
    resetTestHooks();
    std::string tmpl = (fs::temp_directory_path() / "quenfor-imagefiles-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    is3_ = loadLibrary(kImageLibraryName);
    j2k_ = loadLibrary(kJ2kLibraryName);
    ASSERT_NE(is3_, 0u);
    ASSERT_NE(j2k_, 0u);
    // The image library supplies a hook block that the JPEG 2000 library needs before it can work
    // on the image library's handles. The block belongs to this caller and is freed here, since
    // TearDown expects no live blocks.
    Block hooks = fn<PFN_IS3GetExtHook>(is3_, "_IS3GetExtHook")(0);
    ASSERT_TRUE(fn<PFN_SAJ2K_SetImgSourceHooks>(j2k_, "_SAJ2K_SetImgSourceHooks")(hooks));
    freeBlock(hooks);
  }
  // Both libraries are released before the counts are checked, so a test that opens a stream,
  // receives a block or loads a library once more must give it back itself. The hooks are reset
  // after the checks.
  void TearDown() override {
    freeLibrary(j2k_);
    freeLibrary(is3_);
    EXPECT_EQ(openStreamCount(), 0);
    EXPECT_EQ(liveBlockCount(), 0u);
    EXPECT_EQ(loadCount(kImageLibraryName), 0);
    resetTestHooks();
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Writes through the format's export; true when the write and the close succeeded.
  bool write(Format f, const std::string& file, const std::vector<std::uint8_t>& img, UINT w,
             UINT h, const ResolutionInfo* res, UINT quality = 90) {
    // A handle of 0 means that the destination could not be opened; there is then nothing to
    // close.
    DestHandle d = fn<PFN_IS3OpenFileDest>(is3_, "_IS3OpenFileDest")(file.c_str(), 0);
    if (!d) return false;
    bool ok = false;
    switch (f) {
      case Format::Bmp:
        ok = fn<PFN_IS3WriteBMP>(is3_, "_IS3WriteBMP")(d, img.data(), w, h, 24, 0, nullptr, res, 0);
        break;
      case Format::Jpeg:
        // Quality matters to the JPEG and JPEG 2000 branches alone, and their scales differ: the
        // tests pass 90 or 95 for JPEG, while 11 is the lossless setting for JPEG 2000.
        ok = fn<PFN_IS3WriteJPG>(is3_, "_IS3WriteJPG")(d, img.data(), w, h, quality, 24, res, 0);
        break;
      case Format::Tiff:
        ok = fn<PFN_IS3WriteTIFF>(is3_, "_IS3WriteTIFF")(d, img.data(), w, h, 24, nullptr, 1, res,
                                                         0);
        break;
      case Format::Jp2:
      case Format::J2c: {
        // Unlike the other writers this one returns a block, with null for failure. The block
        // serves only as a success flag here but still has to be freed.
        Block r = fn<PFN_SAJ2K_WriteJ2K>(j2k_, "_SAJ2K_WriteJ2K")(
            d, img.data(), w, h, 24, quality, 6, res,
            f == Format::Jp2 ? kJ2kFormatJp2 : kJ2kFormatCodestream);
        ok = r != nullptr;
        freeBlock(r);
        break;
      }
    }
    // The destination is closed even after a failed write, or its stream would stay open. The
    // result of the close counts too, because buffered data may reach the disk only at that point.
    const bool closed = fn<PFN_IS3CloseDest>(is3_, "_IS3CloseDest")(d);
    return ok && closed;
  }

  // Decodes through the format's export; an empty vector on failure.
  std::vector<std::uint8_t> read(Format f, const std::string& file, UINT* w, UINT* h) {
    SourceHandle s = fn<PFN_IS3OpenFileSource>(is3_, "_IS3OpenFileSource")(file.c_str());
    if (!s) return {};
    Block b = nullptr;
    switch (f) {
      case Format::Bmp: {
        // The reader's signature takes a palette buffer of 256 entries; the pixels are requested
        // as 24-bit, so its contents are ignored.
        RgbQuad pal[256];
        b = fn<PFN_IS3ReadBMP>(is3_, "_IS3ReadBMP")(s, w, h, 24, pal, 0);
        break;
      }
      case Format::Jpeg:
        b = fn<PFN_IS3ReadJPG>(is3_, "_IS3ReadJPG")(s, w, h, 24, 0);
        break;
      case Format::Tiff: {
        RgbQuad pal[256];
        b = fn<PFN_IS3ReadTIFF>(is3_, "_IS3ReadTIFF")(s, w, h, 24, pal, 0, 0);
        break;
      }
      case Format::Jp2:
      case Format::J2c:
        b = fn<PFN_SAJ2K_ReadJ2K>(j2k_, "_SAJ2K_ReadJ2K")(s, w, h, 24, 1.0, 0);
        break;
    }
    // The source is closed before the result is examined, so a failed decode leaves no stream
    // open.
    fn<PFN_IS3CloseSource>(is3_, "_IS3CloseSource")(s);
    if (!b) return {};
    const auto* p = static_cast<const std::uint8_t*>(b);
    // The vector takes its length from the block, not from the reported width and height, so tests
    // can compare the two independently. The pixels are copied because the block must go back
    // through freeBlock.
    std::vector<std::uint8_t> out(p, p + blockSize(b));
    freeBlock(b);
    return out;
  }

  // Handles BMP, JPEG and TIFF; for the JPEG 2000 formats no branch runs and the result is false.
  // A depth other than 24 also counts as failure, because the files measured here were all written
  // as 24-bit.
  bool dims(Format f, const std::string& file, UINT* w, UINT* h, ResolutionInfo* res) {
    SourceHandle s = fn<PFN_IS3OpenFileSource>(is3_, "_IS3OpenFileSource")(file.c_str());
    if (!s) return false;
    UINT depth = 0;
    BOOL ok = 0;
    if (f == Format::Bmp) ok = fn<PFN_IS3GetBMPDims>(is3_, "_IS3GetBMPDims")(s, w, h, &depth, res);
    if (f == Format::Jpeg) ok = fn<PFN_IS3GetJPGDims>(is3_, "_IS3GetJPGDims")(s, w, h, &depth, res);
    if (f == Format::Tiff)
      ok = fn<PFN_IS3GetTIFFDims>(is3_, "_IS3GetTIFFDims")(s, 0, w, h, &depth, res);
    fn<PFN_IS3CloseSource>(is3_, "_IS3CloseSource")(s);
    return ok && depth == 24;
  }

  // Returns -1 when the file cannot be opened, which keeps that case apart from 0, the answer for
  // a file of no known type.
  int guess(const std::string& file) {
    SourceHandle s = fn<PFN_IS3OpenFileSource>(is3_, "_IS3OpenFileSource")(file.c_str());
    if (!s) return -1;
    const int type = fn<PFN_IS3GuessFileType>(is3_, "_IS3GuessFileType")(s);
    fn<PFN_IS3CloseSource>(is3_, "_IS3CloseSource")(s);
    return type;
  }

  // The test's own temporary directory, without a trailing slash; path() adds the separator.
  std::string dir_;
  LibraryHandle is3_ = 0;
  LibraryHandle j2k_ = 0;
};

// Written and expected resolution are separate because a bare codestream has no place for one and
// must report nothing back.
struct RoundTrip {
  const char* name;
  ImageLibraries::Format format;
  ResolutionInfo written;   // handed to the writer
  ResolutionInfo expected;  // what the file reports back
  double minPsnr;           // 99: exact
};

TEST_F(ImageLibraries, EveryFormatRoundTripsPixelsAndResolution) {
  using F = Format;
  // The BMP figures are pixels per metre: 300 dots per inch divided by 0.0254 is 11811. The second
  // JP2 case has unequal values, so exchanged axes would show.
  const RoundTrip cases[] = {
      {"a.bmp", F::Bmp, {11811, 11811, 1}, {11811, 11811, 1}, 99},
      {"a.jpg", F::Jpeg, {300, 300, 1}, {300, 300, 1}, 30},
      {"a.tif", F::Tiff, {300, 300, 2}, {300, 300, 2}, 99},
      {"a.jp2", F::Jp2, {300, 300, 2}, {300, 300, 2}, 99},
      {"b.jp2", F::Jp2, {72, 1200, 2}, {72, 1200, 2}, 99},
      {"a.j2c", F::J2c, {300, 300, 2}, {}, 99},
  };
  // Odd sizes: BMP rows need padding, JPEG and JPEG 2000 partial blocks.
  const UINT w = 67, h = 45;
  const auto img = testImage(w, h);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name);
    // Cases that must come back exact ask for quality 11, which makes JPEG 2000 lossless and has
    // no effect on BMP or TIFF. JPEG gets 90.
    ASSERT_TRUE(write(c.format, file, img, w, h, &c.written, c.minPsnr == 99 ? 11 : 90));
    UINT rw = 0, rh = 0;
    const auto back = read(c.format, file, &rw, &rh);
    // This has to stop the test on a mismatch, since psnr reads img.size() bytes from the decoded
    // data without checking.
    ASSERT_EQ(back.size(), img.size());
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    if (c.minPsnr == 99) {
      EXPECT_EQ(back, img);
    } else {
      EXPECT_GE(psnr(img, back.data()), c.minPsnr);
    }
    ResolutionInfo res{};
    // dims has no JPEG 2000 branch, so the resolution is parsed from the file's bytes. For the
    // bare codestream it must be absent, and `res` keeps the zeros that the table expects.
    if (c.format == F::Jp2 || c.format == F::J2c) {
      const auto got = readJp2Resolution(readFile(file));
      ASSERT_EQ(got.has_value(), c.format == F::Jp2);
      if (got) res = *got;
    } else {
      UINT dw = 0, dh = 0;
      ASSERT_TRUE(dims(c.format, file, &dw, &dh, &res));
      EXPECT_EQ(dw, w);
      EXPECT_EQ(dh, h);
    }
    EXPECT_EQ(res.x, c.expected.x);
    EXPECT_EQ(res.y, c.expected.y);
    EXPECT_EQ(res.unit, c.expected.unit);
  }
}

// A null resolution shows up differently in each format: zeros in BMP, a unit other than inches in
// JPEG, a zero value beside the default unit in TIFF, and no resolution at all in JP2.
TEST_F(ImageLibraries, WithoutResolutionTheFilesCarryNone) {
  const auto img = testImage(8, 8);
  ASSERT_TRUE(write(Format::Bmp, path("n.bmp"), img, 8, 8, nullptr));
  ASSERT_TRUE(write(Format::Jpeg, path("n.jpg"), img, 8, 8, nullptr));
  ASSERT_TRUE(write(Format::Tiff, path("n.tif"), img, 8, 8, nullptr));
  ASSERT_TRUE(write(Format::Jp2, path("n.jp2"), img, 8, 8, nullptr));
  UINT w, h;
  ResolutionInfo r;
  ASSERT_TRUE(dims(Format::Bmp, path("n.bmp"), &w, &h, &r));
  EXPECT_EQ(r.x, 0u);
  EXPECT_EQ(r.y, 0u);
  ASSERT_TRUE(dims(Format::Jpeg, path("n.jpg"), &w, &h, &r));
  EXPECT_NE(r.unit, 1u);  // JFIF aspect ratio only
  ASSERT_TRUE(dims(Format::Tiff, path("n.tif"), &w, &h, &r));
  EXPECT_EQ(r.x, 0u);
  EXPECT_EQ(r.unit, 2u);  // TIFF's default unit is the inch
  EXPECT_FALSE(readJp2Resolution(readFile(path("n.jp2"))).has_value());
}

TEST_F(ImageLibraries, J2kQualityTradesSizeForFidelity) {
  const UINT w = 128, h = 96;
  auto img = testImage(w, h);
  // Mixes repeatable noise into the smooth gradient by XOR with bits of the multiplied index:
  // index 0 gives 0 and index 1 gives 19. Fine detail is costly to compress, which gives the
  // quality steps something to trade away.
  for (std::size_t i = 0; i < img.size(); ++i) img[i] ^= std::uint8_t((i * 2654435761u) >> 27);
  std::uintmax_t lastSize = 0;
  double lastPsnr = 0;
  for (UINT q : {1u, 5u, 10u, 11u}) {
    SCOPED_TRACE(q);
    const std::string file = path("q" + std::to_string(q) + ".jp2");
    ASSERT_TRUE(write(Format::Jp2, file, img, w, h, nullptr, q));
    const auto size = fs::file_size(file);
    // Size must grow strictly from step to step, while fidelity below may stay level. At 11 the
    // pixels are identical, so psnr returns its ceiling of 99.
    EXPECT_GT(size, lastSize);
    UINT rw, rh;
    const auto back = read(Format::Jp2, file, &rw, &rh);
    ASSERT_EQ(back.size(), img.size());
    const double p = psnr(img, back.data());
    EXPECT_GE(p, lastPsnr);
    if (q == 11) {
      EXPECT_EQ(back, img);
    }
    lastSize = size;
    lastPsnr = p;
  }
  // A ratio of 0 stands for lossless. Otherwise a lower quality means a higher ratio, and quality
  // 0 is treated like 1.
  EXPECT_EQ(j2kCompressionRatio(11), 0);
  EXPECT_GT(j2kCompressionRatio(1), j2kCompressionRatio(10));
  EXPECT_EQ(j2kCompressionRatio(0), j2kCompressionRatio(1));
}

TEST_F(ImageLibraries, GuessFileTypeByMagicBytes) {
  const auto img = testImage(4, 4);
  ASSERT_TRUE(write(Format::Bmp, path("x.bmp"), img, 4, 4, nullptr));
  ASSERT_TRUE(write(Format::Jpeg, path("x.jpg"), img, 4, 4, nullptr));
  ASSERT_TRUE(write(Format::Tiff, path("x.tif"), img, 4, 4, nullptr));
  ASSERT_TRUE(write(Format::Jp2, path("x.jp2"), img, 4, 4, nullptr));
  ASSERT_TRUE(write(Format::J2c, path("x.j2c"), img, 4, 4, nullptr));
  // The extension plays no part: a JPEG named .bmp is a JPEG.
  fs::copy_file(path("x.jpg"), path("jpeg.bmp"));
  // A big-endian TIFF header alone, with 42 stored high byte first. No directory follows, so the
  // type must be recognised from these eight bytes.
  writeFile(path("big.tif"), {'M', 'M', 0, 42, 0, 0, 0, 8});
  writeFile(path("png.bmp"), {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  writeFile(path("empty"), {});
  // One byte is too short for even the two-letter BMP mark, so the guess must check the length
  // before comparing.
  writeFile(path("short"), {'B'});
  const std::pair<const char*, int> cases[] = {
      {"x.bmp", kFileTypeBmp},
      {"x.jpg", kFileTypeJpeg},
      {"x.tif", kFileTypeTiff},
      {"x.jp2", kFileTypeJ2k},
      {"x.j2c", kFileTypeJ2k},
      {"jpeg.bmp", kFileTypeJpeg},
      {"big.tif", kFileTypeTiff},
      {"png.bmp", 0},
      {"empty", 0},
      {"short", 0},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(guess(path(name)), code) << name;
  EXPECT_EQ(fn<PFN_IS3OpenFileSource>(is3_, "_IS3OpenFileSource")(path("none").c_str()), 0u);
  // A number that was not handed out as a handle must yield the unknown type, not be used as a
  // pointer.
  EXPECT_EQ(fn<PFN_IS3GuessFileType>(is3_, "_IS3GuessFileType")(12345), 0);
}

// Every prefix of a valid file, and files with damaged headers, are refused
// or decoded without reading outside the file (the sanitizer build checks).
TEST_F(ImageLibraries, TruncatedAndCorruptFilesAreRefused) {
  const UINT w = 40, h = 30;
  const auto img = testImage(w, h);
  const std::pair<Format, const char*> formats[] = {{Format::Bmp, "c.bmp"},
                                                    {Format::Jpeg, "c.jpg"},
                                                    {Format::Tiff, "c.tif"},
                                                    {Format::Jp2, "c.jp2"},
                                                    {Format::J2c, "c.j2c"}};
  for (const auto& [format, name] : formats) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write(format, path(name), img, w, h, nullptr, 11));
    const auto good = readFile(path(name));
    // Cut-off files: never a success with made-up pixels.
    for (std::size_t cut : {std::size_t(0), std::size_t(2), std::size_t(10), std::size_t(30),
                            good.size() / 2, good.size() - 3}) {
      writeFile(path("cut"), {good.begin(), good.begin() + std::ptrdiff_t(cut)});
      // Both start at 1 so that the zero expected below proves that the reader cleared the width
      // on failure.
      UINT rw = 1, rh = 1;
      EXPECT_TRUE(read(format, path("cut"), &rw, &rh).empty()) << "cut at " << cut;
      EXPECT_EQ(rw, 0u);
    }
    // Damaged headers: each of the first 64 bytes replaced by 0xFF in turn.
    for (std::size_t i = 0; i < 64 && i < good.size(); ++i) {
      auto bad = good;
      bad[i] = 0xFF;
      writeFile(path("bad"), bad);
      UINT rw = 0, rh = 0;
      const auto out = read(format, path("bad"), &rw, &rh);
      // Some header bytes do not affect decoding, so success is allowed here. The block must then
      // match the reported dimensions at three bytes per pixel.
      if (!out.empty()) {
        EXPECT_EQ(out.size(), std::size_t(rw) * rh * 3);
      }
    }
  }
}

TEST_F(ImageLibraries, AbsurdDimensionsAreRefusedBeforeDecoding) {
  const auto img = testImage(4, 4);
  ASSERT_TRUE(write(Format::Bmp, path("s.bmp"), img, 4, 4, nullptr));
  auto bmp = readFile(path("s.bmp"));
  // Stores a little-endian value in `bmp`, which is captured by reference, so the helper also
  // works on the file assigned to that variable later. Offsets 18 and 22 are the width and the
  // height.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = std::uint8_t(v >> (8 * i));
  };
  // 60000 x 60000 with 48 bytes of pixel data: the size check refuses it.
  put32(18, 60000);
  put32(22, 60000);
  writeFile(path("huge.bmp"), bmp);
  UINT w = 0, h = 0;
  EXPECT_TRUE(read(Format::Bmp, path("huge.bmp"), &w, &h).empty());
  // A negative width and a zero height are not images.
  put32(18, 0xFFFFFFF0u);
  put32(22, 4);
  writeFile(path("neg.bmp"), bmp);
  EXPECT_TRUE(read(Format::Bmp, path("neg.bmp"), &w, &h).empty());
  put32(18, 4);
  put32(22, 0);
  writeFile(path("zero.bmp"), bmp);
  EXPECT_TRUE(read(Format::Bmp, path("zero.bmp"), &w, &h).empty());
  // Top-down bitmaps (negative height) are read the right way up.
  ASSERT_TRUE(write(Format::Bmp, path("t.bmp"), img, 4, 4, nullptr));
  // `td` stays unchanged as the source while `bmp` is rewritten. Row y receives row 3 - y; doing
  // this within a single buffer would overwrite rows still to be copied.
  auto td = readFile(path("t.bmp"));
  bmp = td;
  put32(22, std::uint32_t(-4));
  for (int y = 0; y < 4; ++y)  // rows of 12 bytes, no padding at width 4
    std::memcpy(&bmp[54 + y * 12], &td[54 + (3 - y) * 12], 12);
  writeFile(path("td.bmp"), bmp);
  EXPECT_EQ(read(Format::Bmp, path("td.bmp"), &w, &h), img);
  // Writers refuse what no reader would take.
  EXPECT_FALSE(write(Format::Jpeg, path("w.jpg"), img, 70000, 1, nullptr));
  EXPECT_FALSE(write(Format::Bmp, path("w.bmp"), img, 0, 4, nullptr));
}

// A codestream of SOC and SIZ (no offsets) for the given sizes and components
// (Ssiz, XRsiz, YRsiz each), padded with zeros to `length` bytes.
std::vector<std::uint8_t> sizCodestream(std::uint32_t xsiz, std::uint32_t ysiz,
                                        std::uint32_t xtsiz, std::uint32_t ytsiz,
                                        const std::vector<std::array<std::uint8_t, 3>>& comps,
                                        std::size_t length = 0) {
  // The two markers, FF4F for SOC and FF51 for SIZ. The segment's length field follows at bytes 4
  // and 5, which a later test alters.
  std::vector<std::uint8_t> c = {0xFF, 0x4F, 0xFF, 0x51};
  auto be16 = [&](std::uint32_t v) {
    c.push_back(std::uint8_t(v >> 8));
    c.push_back(std::uint8_t(v));
  };
  auto be32 = [&](std::uint32_t v) {
    be16(v >> 16);
    be16(v & 0xFFFF);
  };
  // The segment length counts itself but not the marker: three components give 38 + 9 = 47, and
  // the whole codestream is then 51 bytes.
  be16(std::uint32_t(38 + 3 * comps.size()));
  be16(0);
  // The order is fixed by the format: image size, image offset, tile size, tile offset. The
  // offsets are zero, so the image size is also the width and height.
  for (std::uint32_t v : {xsiz, ysiz, 0u, 0u, xtsiz, ytsiz, 0u, 0u}) be32(v);
  be16(std::uint32_t(comps.size()));
  for (const auto& k : comps) c.insert(c.end(), k.begin(), k.end());
  // Padding only lengthens; a smaller `length`, including the default 0, leaves the header whole.
  if (c.size() < length) c.resize(length, 0);
  return c;
}

// The codestream in a JP2 file: signature, file type and the codestream box.
std::vector<std::uint8_t> jp2Around(const std::vector<std::uint8_t>& codestream) {
  std::vector<std::uint8_t> f = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A,
                                 0, 0, 0, 20, 'f', 't', 'y', 'p', 'j',  'p',  '2',  ' ',
                                 0, 0, 0, 0,  'j', 'p', '2', ' '};
  // The box length includes its own 8-byte header, so 51 bytes of codestream give 59. The two
  // boxes before it take 12 + 20 bytes, which puts this length at bytes 32 to 35 and the type at
  // 36.
  const std::uint32_t box = std::uint32_t(8 + codestream.size());
  f.insert(f.end(), {std::uint8_t(box >> 24), std::uint8_t(box >> 16), std::uint8_t(box >> 8),
                     std::uint8_t(box), 'j', 'p', '2', 'c'});
  f.insert(f.end(), codestream.begin(), codestream.end());
  return f;
}

TEST_F(ImageLibraries, J2kSizeIsReadFromTheCodestreamOrItsBox) {
  const auto img = testImage(50, 20);
  ASSERT_TRUE(write(Format::Jp2, path("t.jp2"), img, 50, 20, nullptr, 5));
  ASSERT_TRUE(write(Format::J2c, path("t.j2c"), img, 50, 20, nullptr, 5));
  for (const char* name : {"t.jp2", "t.j2c"}) {
    SCOPED_TRACE(name);
    const auto size = readJ2kSize(readFile(path(name)));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 50u);
    EXPECT_EQ(size->height, 20u);
    EXPECT_EQ(size->tiles, 1u);
    EXPECT_EQ(size->components, 3u);
    EXPECT_EQ(size->precision[2], 8u);
    EXPECT_FALSE(size->subsampled);
  }
  // The first number of each component is the sample depth minus one, so 7 means 8 bits; the steps
  // of 1 mean no subsampling.
  const std::vector<std::array<std::uint8_t, 3>> rgb = {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}};
  const auto tiled = sizCodestream(5200, 4100, 1024, 1024, rgb);
  ASSERT_TRUE(readJ2kSize(tiled));
  // Partly filled tiles count as whole ones: 5200 / 1024 rounds up to 6 and 4100 / 1024 to 5.
  EXPECT_EQ(readJ2kSize(tiled)->tiles, 30u);  // 6 x 5
  EXPECT_EQ(readJ2kSize(jp2Around(tiled))->width, 5200u);

  // What is not a consistent SIZ gives nothing.
  auto cut = tiled;
  // Drops the last component's vertical step, so the segment claims one byte more than the file
  // has.
  cut.pop_back();
  auto badLength = tiled;
  // Raises the segment length from 47 to 50, which would fit four components while the count still
  // says three.
  badLength[5] += 3;
  auto longBox = jp2Around(tiled);
  longBox[35] += 1;  // the codestream box runs one byte past the end
  auto noCodestream = jp2Around(tiled);
  // Renames the box type and leaves its length intact, so the boxes can be walked to the end
  // without finding a codestream.
  std::memcpy(&noCodestream[36], "jp2x", 4);
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
  } bad[] = {
      {"empty", {}},
      {"cut inside the components", cut},
      {"Lsiz not matching Csiz", badLength},
      {"no components", sizCodestream(10, 10, 10, 10, {})},
      {"zero tile width", sizCodestream(10, 10, 0, 10, rgb)},
      {"zero image width", sizCodestream(0, 10, 10, 10, rgb)},
      {"component step of zero", sizCodestream(10, 10, 10, 10, {{7, 0, 1}})},
      {"box past the end", longBox},
      {"no codestream box", noCodestream},
  };
  for (const auto& b : bad) EXPECT_FALSE(readJ2kSize(b.file)) << b.name;
}

TEST_F(ImageLibraries, AbsurdJ2kHeadersNeverReachTheCodec) {
  // Errors raised by the JPEG 2000 library are read through the image library's export, so the two
  // share one last error.
  auto lastError = fn<PFN_IS3GetLastError>(is3_, "_IS3GetLastError");
  auto getDims = fn<PFN_SAJ2K_GetJ2KDims>(j2k_, "_SAJ2K_GetJ2KDims");
  ASSERT_NE(getDims, nullptr);
  const std::vector<std::array<std::uint8_t, 3>> grey = {{7, 1, 1}};
  const std::vector<std::array<std::uint8_t, 3>> rgb = {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}};
  // A tile part needs at least 14 bytes, 12 for its SOT segment and 2 for SOD. The 4097-tile case
  // is padded to 57,458 bytes, so its length cannot be the cause of refusal; the 64-tile case has
  // 882 bytes, room for 63. `{5, {7, 1, 1}}` builds five equal components.
  const struct {
    const char* name;
    std::vector<std::uint8_t> codestream;
    UINT error;
  } cases[] = {
      // 87 bytes declaring 65,280 tiles of one pixel.
      {"65280 tiles in 87 bytes", sizCodestream(65280, 1, 1, 1, grey, 87), kErrFormat},
      {"more tiles than allowed", sizCodestream(4097, 1, 1, 1, grey, 4097 * 14 + 100), kErrFormat},
      {"more tiles than bytes", sizCodestream(64, 64, 8, 8, rgb, 63 * 14), kErrFormat},
      {"beyond the largest side", sizCodestream(70000, 10, 70000, 10, rgb, 200), kErrTooLarge},
      {"beyond the largest image", sizCodestream(60000, 60000, 60000, 60000, rgb, 200),
       kErrTooLarge},
      {"two components", sizCodestream(10, 10, 10, 10, {{7, 1, 1}, {7, 1, 1}}, 200),
       kErrUnsupported},
      {"five components", sizCodestream(10, 10, 10, 10, {5, {7, 1, 1}}, 200), kErrUnsupported},
      {"17-bit samples", sizCodestream(10, 10, 10, 10, {{16, 1, 1}}, 200), kErrUnsupported},
      {"subsampled colour", sizCodestream(10, 10, 10, 10, {{7, 1, 1}, {7, 2, 2}, {7, 2, 2}}, 200),
       kErrUnsupported},
  };
  for (const auto& c : cases) {
    // Each header is tried bare and inside a JP2 file, since the checks must hold whichever way
    // the codestream is reached.
    for (bool boxed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (boxed ? " (JP2)" : " (codestream)"));
      writeFile(path("x"), boxed ? jp2Around(c.codestream) : c.codestream);
      // The counter is compared with its value from before the read, because earlier decodes may
      // already have raised it.
      const int runs = j2kDecoderRuns();
      UINT w = 1, h = 1;
      EXPECT_TRUE(read(Format::Jp2, path("x"), &w, &h).empty());
      EXPECT_EQ(lastError(), c.error);
      EXPECT_EQ(w, 0u);
      EXPECT_EQ(j2kDecoderRuns(), runs);  // refused before the codec saw it

      SourceHandle s = fn<PFN_IS3OpenFileSource>(is3_, "_IS3OpenFileSource")(path("x").c_str());
      ASSERT_NE(s, 0u);
      // Starts at a value that is neither 0 nor a real count here, so the check below shows that
      // failure clears it.
      UINT comps = 9;
      EXPECT_FALSE(getDims(s, &w, &h, &comps));
      EXPECT_EQ(lastError(), c.error);
      EXPECT_EQ(comps, 0u);
      fn<PFN_IS3CloseSource>(is3_, "_IS3CloseSource")(s);
    }
  }
  // A file of ours reaches the codec, and its size is told without decoding.
  const auto img = testImage(50, 20);
  ASSERT_TRUE(write(Format::Jp2, path("t.jp2"), img, 50, 20, nullptr, 5));
  SourceHandle s = fn<PFN_IS3OpenFileSource>(is3_, "_IS3OpenFileSource")(path("t.jp2").c_str());
  UINT w = 0, h = 0, comps = 0;
  // Taken after the file is written and before its size is queried: the query must leave the count
  // alone, and the full read below must raise it by exactly one.
  const int runs = j2kDecoderRuns();
  EXPECT_TRUE(getDims(s, &w, &h, &comps));
  EXPECT_EQ(j2kDecoderRuns(), runs);
  fn<PFN_IS3CloseSource>(is3_, "_IS3CloseSource")(s);
  EXPECT_EQ(w, 50u);
  EXPECT_EQ(h, 20u);
  EXPECT_EQ(comps, 3u);
  EXPECT_EQ(read(Format::Jp2, path("t.jp2"), &w, &h).size(), img.size());
  EXPECT_EQ(j2kDecoderRuns(), runs + 1);
}

TEST_F(ImageLibraries, ReadersOfOtherBitmapDepths) {
  // 8-bit palette and 32-bit bitmaps come back as 24-bit RGB.
  const std::uint8_t header8[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 8, 0, 0, 0,  // offset 62
                                  40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0, 4, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                                  // palette: index 0 = blue, index 1 = red (B, G, R, 0)
                                  255, 0, 0, 0, 0, 0, 255, 0,
                                  // one row: 1, 0, padding
                                  1, 0, 0, 0};
  writeFile(path("p8.bmp"), {std::begin(header8), std::end(header8)});
  UINT w = 0, h = 0;
  // The row holds indices 1 and 0, so red comes first and blue second, turned from the palette's
  // B, G, R order into R, G, B.
  EXPECT_EQ(read(Format::Bmp, path("p8.bmp"), &w, &h),
            (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 255}));
  // An index beyond the palette gives palette entry 0, not memory past it.
  auto over = std::vector<std::uint8_t>(std::begin(header8), std::end(header8));
  // The last four bytes are the padded row, so this changes its first pixel to index 200, far
  // beyond the two entries. Both pixels then come out blue.
  over[over.size() - 4] = 200;
  writeFile(path("p8o.bmp"), over);
  EXPECT_EQ(read(Format::Bmp, path("p8o.bmp"), &w, &h),
            (std::vector<std::uint8_t>{0, 0, 255, 0, 0, 255}));
}

TEST_F(ImageLibraries, LoaderFailsForAbsentLibrariesAndHiddenExports) {
  // The fixture already holds this library loaded; the switch must make new loads fail, and
  // TearDown still releases the earlier handle.
  setLibraryAvailable(kJ2kLibraryName, false);
  EXPECT_EQ(loadLibrary(kJ2kLibraryName), 0u);
  EXPECT_EQ(loadLibrary("_SAJ2K10.DLL"), 0u);
  EXPECT_EQ(loadLibrary("unknown"), 0u);
  // Another spelling of a loaded library's name gives the same handle and raises its count to 2.
  // It must be freed once more below, or the count would not be 0 in TearDown.
  const LibraryHandle again = loadLibrary("_isource30.dll");
  EXPECT_EQ(again, is3_);
  EXPECT_EQ(loadCount(kImageLibraryName), 2);
  freeLibrary(again);
  EXPECT_NE(libraryExport(is3_, "_IS3WriteBMP"), nullptr);
  // Hiding an export affects later lookups by name until resetTestHooks, which TearDown calls.
  setExportHidden("_IS3WriteBMP", true);
  EXPECT_EQ(libraryExport(is3_, "_IS3WriteBMP"), nullptr);
  // Each library answers only for its own exports, so a name belonging to the other one gives
  // null, as does a handle of 0.
  EXPECT_EQ(libraryExport(is3_, "_SAJ2K_WriteJ2K"), nullptr);
  EXPECT_EQ(libraryExport(0, "_IS3WriteBMP"), nullptr);
}

TEST_F(ImageLibraries, WriteErrorsAreReported) {
  const auto img = testImage(16, 16);
  // A full device: the close reports the lost data.
  if (fs::is_character_file("/dev/full")) {
    for (Format f : {Format::Bmp, Format::Jpeg, Format::Tiff, Format::Jp2})
      EXPECT_FALSE(write(f, "/dev/full", img, 16, 16, nullptr));
  }
  EXPECT_EQ(fn<PFN_IS3OpenFileDest>(is3_, "_IS3OpenFileDest")((dir_ + "/no/such/x.bmp").c_str(), 0),
            0u);
  EXPECT_EQ(fn<PFN_IS3GetLastError>(is3_, "_IS3GetLastError")(), UINT(kErrOpen));
  // The JPEG 2000 codec needs the hook block first.
  freeLibrary(j2k_);
  j2k_ = loadLibrary(kJ2kLibraryName);
  DestHandle d = fn<PFN_IS3OpenFileDest>(is3_, "_IS3OpenFileDest")(path("h.jp2").c_str(), 0);
  EXPECT_EQ(fn<PFN_SAJ2K_WriteJ2K>(j2k_, "_SAJ2K_WriteJ2K")(d, img.data(), 16, 16, 24, 5, 6,
                                                            nullptr, kJ2kFormatJp2),
            nullptr);
  // The refused write leaves the destination open and owned by the test; without this close
  // TearDown would count an open stream.
  fn<PFN_IS3CloseDest>(is3_, "_IS3CloseDest")(d);
}

// Told that the pixels are B, G, R, the JPEG writer encodes them as the same
// picture given R, G, B: same file, red comes back red and blue blue.
TEST_F(ImageLibraries, JpegWriterTakesBgrPixelsWhenTold) {
  // Left half pure red, right half pure blue, in either byte order.
  const UINT w = 32, h = 16;
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3, 0), bgr = rgb;
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      const std::size_t i = (std::size_t(y) * w + x) * 3;
      // With w = 32, columns 0 to 15 set the first byte in R, G, B order and the third in B, G, R
      // order, which is red in both. The right half does the reverse for blue.
      rgb[i + (x < w / 2 ? 0 : 2)] = 255;
      bgr[i + (x < w / 2 ? 2 : 0)] = 255;
    }
  const struct {
    const char* file;
    const std::vector<std::uint8_t>* pixels;
    UINT flags;
  } cases[] = {{"rgb.jpg", &rgb, 0}, {"bgr.jpg", &bgr, kWriteJpgBgr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    DestHandle d = fn<PFN_IS3OpenFileDest>(is3_, "_IS3OpenFileDest")(path(c.file).c_str(), 0);
    ASSERT_NE(d, 0u);
    EXPECT_TRUE(fn<PFN_IS3WriteJPG>(is3_, "_IS3WriteJPG")(d, c.pixels->data(), w, h, 90, 24,
                                                          nullptr, c.flags));
    ASSERT_TRUE(fn<PFN_IS3CloseDest>(is3_, "_IS3CloseDest")(d));
    UINT rw = 0, rh = 0;
    const auto back = read(Format::Jpeg, path(c.file), &rw, &rh);  // R, G, B
    ASSERT_EQ(back.size(), rgb.size());
    // Columns 4 and 28 lie well away from the colour edge at 16, where JPEG's blocks and reduced
    // colour resolution can blend red into blue.
    for (UINT x : {UINT(4), w - 4}) {
      SCOPED_TRACE(x);
      const std::uint8_t* p = &back[(std::size_t(h / 2) * w + x) * 3];
      const bool red = x < w / 2;
      // JPEG is lossy even on flat colour, so the bounds leave 25 levels of room; exchanged
      // channels would miss them by far.
      EXPECT_GE(p[red ? 0 : 2], 230);
      EXPECT_LE(p[red ? 2 : 0], 25);
      EXPECT_LE(p[1], 25);
    }
  }
  // The same bytes, not just similar colours, show that the flag changes only the order in which
  // samples are read.
  EXPECT_EQ(readFile(path("bgr.jpg")), readFile(path("rgb.jpg")));
}

TEST_F(ImageLibraries, VersionTextsFitTheirBuffer) {
  // Eight spare bytes past the promised size, filled with 'x', reveal a write beyond the buffer.
  // The length must stay below the size to leave room for the terminator.
  char a[kVersionBufferSize + 8], b[kVersionBufferSize + 8];
  std::memset(a, 'x', sizeof a);
  std::memset(b, 'x', sizeof b);
  fn<PFN_IS3GetLibVersion>(is3_, "_IS3GetLibVersion")(a);
  fn<PFN_SAJ2K_GetLibVersion>(j2k_, "_SAJ2K_GetLibVersion")(b);
  EXPECT_LT(std::strlen(a), kVersionBufferSize);
  EXPECT_LT(std::strlen(b), kVersionBufferSize);
  EXPECT_EQ(a[kVersionBufferSize], 'x');
  EXPECT_NE(std::string(a).find("jpeg"), std::string::npos);
  EXPECT_NE(std::string(b).find("openjpeg"), std::string::npos);
}

TEST(PixelOrder, ExchangeAndCopyMatchAPlainLoop) {
  // Lengths from 0 to 55 pixels cover the empty case as well as whole blocks with different
  // remainders, should the functions work on several pixels at a time.
  for (std::size_t n = 0; n < 56; ++n) {
    std::vector<std::uint8_t> a(n * 3 + 1);
    // Multiplying by an odd number makes up to 256 consecutive values distinct. The longest buffer
    // has 166 bytes, so a sample taken from the wrong place cannot match by chance.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::uint8_t(i * 37 + 1);
    auto expect = a;
    for (std::size_t i = 0; i < n; ++i) std::swap(expect[i * 3], expect[i * 3 + 2]);
    std::vector<std::uint8_t> copy(a.size(), 0xEE);
    copyExchangeRedBlue(copy.data(), a.data(), n);
    auto inPlace = a;
    exchangeRedBlue(inPlace.data(), n);
    EXPECT_EQ(inPlace, expect) << n;  // the byte after the pixels stays as it was
    // Compares the pixels alone, because the spare last byte differs by design: the copy must
    // leave its own 0xEE there and not take the source's byte.
    EXPECT_TRUE(std::equal(copy.begin(), copy.begin() + std::ptrdiff_t(n * 3), expect.begin()));
    EXPECT_EQ(copy.back(), 0xEE) << n;
  }
}

// Independent readers of our output: the codecs' own command-line tools.
class ImageTools : public ImageLibraries {};

TEST_F(ImageTools, DjpegDecodesOurJpeg) {
  QUENFOR_PEER_TOOL(djpeg, "djpeg");
  const UINT w = 33, h = 17;
  const auto img = testImage(w, h);
  const ResolutionInfo res{300, 300, 1};
  ASSERT_TRUE(write(Format::Jpeg, path("t.jpg"), img, w, h, &res, 95));
  const auto r = run(dir_, {djpeg, "-pnm", "-outfile", path("t.ppm"), path("t.jpg")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto ppm = readFile(path("t.ppm"));
  // A binary PPM has this text header followed directly by R, G, B rows from the top, the same
  // layout as the test image. The header must match exactly, or the pixel offset below would be
  // wrong.
  const std::string head = "P6\n33 17\n255\n";
  ASSERT_GT(ppm.size(), head.size());
  ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + std::ptrdiff_t(head.size())), head);
  ASSERT_EQ(ppm.size() - head.size(), img.size());
  EXPECT_GE(psnr(img, ppm.data() + head.size()), 30);
  // JFIF: version 1.x, unit 1 (dots per inch), 300 x 300.
  const auto jpg = readFile(path("t.jpg"));
  ASSERT_GT(jpg.size(), 20u);
  // The identifier follows the start marker, the APP0 marker and its length, two bytes each. The
  // explicit count of 5 keeps the closing zero byte in the string.
  EXPECT_EQ(std::string(jpg.begin() + 6, jpg.begin() + 11), std::string("JFIF\0", 5));
  EXPECT_EQ(jpg[13], 1);
  // Densities are stored high byte first: 300 is 1 and 44, since 256 + 44 = 300.
  EXPECT_EQ(jpg[14] << 8 | jpg[15], 300);
  EXPECT_EQ(jpg[16] << 8 | jpg[17], 300);
}

TEST_F(ImageTools, TiffinfoReadsOurTiff) {
  QUENFOR_PEER_TOOL(tiffinfo, "tiffinfo");
  const auto img = testImage(31, 7);
  const ResolutionInfo res{300, 300, 2};
  ASSERT_TRUE(write(Format::Tiff, path("t.tif"), img, 31, 7, &res));
  // The -D option makes the tool read the image data as well as the tags, so damaged strips would
  // also be reported. The empty error output below rules out warnings.
  const auto r = run(dir_, {tiffinfo, "-D", path("t.tif")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Image Width: 31 Image Length: 7"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Photometric Interpretation: RGB color"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Samples/Pixel: 3"), std::string::npos) << r.out;
}

TEST_F(ImageTools, OpjDumpReadsOurJp2AndCodestream) {
  QUENFOR_PEER_TOOL(opjdump, "opj_dump");
  const auto img = testImage(50, 20);
  const ResolutionInfo res{300, 300, 2};
  ASSERT_TRUE(write(Format::Jp2, path("t.jp2"), img, 50, 20, &res, 5));
  // Named .j2k, an extension that opj_dump accepts for a bare codestream.
  ASSERT_TRUE(write(Format::J2c, path("t.j2k"), img, 50, 20, nullptr, 5));
  for (const char* name : {"t.jp2", "t.j2k"}) {
    SCOPED_TRACE(name);
    const auto r = run(dir_, {opjdump, "-i", path(name)});
    ASSERT_EQ(r.status, 0) << r.err;
    // The tool's messages are checked as well as its status, since a warning alone need not make
    // it fail.
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
    // With a zero image offset, x1 and y1 are the width and height themselves.
    EXPECT_NE(r.out.find("x1=50, y1=20"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("numcomps=3"), std::string::npos) << r.out;
  }
}

}  // namespace
