// The image-file binding: writers, readers, queries, the library loading and
// its failures, and the quality and JPEG 2000 progress windows.
#include <sys/mman.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/imagefiles/ImageLibraries.h"
#include "platform/vcl/Hyperlabel.h"
#include "tests/viewer/still/StillFixture.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Unitsavequality.h"
#include "viewer/still/Unitworkingjpeg2000.h"
#include "viewer/still/Unitwrapsaj2k.h"

namespace imf = platform::imagefiles;
using namespace stilltest;

namespace {

// Jpeg2000WarningsFollowTheSetting compares this text in full with the first recorded message, so
// a changed word, line break or blank line in the form's own text fails that test.
constexpr const char* kSaveWarning =
    "This file format does not support saving of the calibration information.\nYou should use "
    "another format to maintain the calibration information.\n\nNote: This message can be "
    "permanently disabled in the Settings | Options menu";
constexpr const char* kLoadWarning =
    "This file format does not support load of the calibration information.\nYou should use "
    "another format to maintain the calibration information.\n\nNote: This message can be "
    "permanently disabled in the Settings | Options menu";

// Picks the writer and reader of TWrapSAJ2k that Write and Read call, so one loop over kFormats
// can put all four formats through the same checks.
enum class Fmt { Bmp, Jpeg, Tiff, J2k };

// Gives each test a fresh TWrapSAJ2k and, once the test is over, checks that the image libraries,
// streams and memory blocks it used were given back.
class WrapTest : public StillTest {
 protected:
  // The base set-up comes first because it points the settings at the test's own database; the
  // value written next must land there. With that value at 0 the JPEG 2000 calls show no
  // calibration warning, so tests can expect an empty message list.
  void SetUp() override {
    StillTest::SetUp();
    TFormRegistry::WriteInteger("WarnLoadingNonPersistentCal", 0);
    wrap_ = new TWrapSAJ2k;
  }
  void TearDown() override {
    // The form is deleted before the counters are read, so anything it held until its destructor
    // does not count as a leak. The counters must also be read before StillTest::TearDown, which
    // calls resetTestHooks.
    delete wrap_;
    // Every operation frees both libraries and closes what it opened.
    EXPECT_EQ(imf::loadCount(imf::kImageLibraryName), 0);
    EXPECT_EQ(imf::loadCount(imf::kJ2kLibraryName), 0);
    EXPECT_EQ(imf::openStreamCount(), 0);
    EXPECT_EQ(imf::liveBlockCount(), 0u);
    StillTest::TearDown();
  }

  // The meaning of quality depends on the format: WriteBmp does not receive it, WriteJpeg gets it
  // on the 0 to 100 scale, and WriteJ2K expects the small step that J2kQualityFromSetting gives, 1
  // for setting 0 and 11 for setting 100.
  bool Write(Fmt f, const std::string& file, std::vector<std::uint8_t>& img, int w, int h, int dpi,
             int quality = 95) {
    switch (f) {
      case Fmt::Bmp:
        return wrap_->WriteBmp(file, img.data(), 24, w, h, dpi);
      case Fmt::Jpeg:
        return wrap_->WriteJpeg(file, img.data(), 24, w, h, quality, dpi);
      case Fmt::Tiff:
        return wrap_->WriteTiff(file, img.data(), 24, w, h, quality, dpi);
      case Fmt::J2k:
        return wrap_->WriteJ2K(file, img.data(), 24, w, h, quality, dpi);
    }
    // The switch covers all enumerators, so this is reached just for a value cast from outside
    // them; it keeps a return on that path.
    return false;
  }
  // On entry *size is the capacity of dst in bytes; on return it is the size the image needs, also
  // when the read is refused for lack of room. dst is not resized here, so the caller must
  // allocate it first and set *size again before each read.
  bool Read(Fmt f, const std::string& file, std::vector<std::uint8_t>& dst, int* size, int* w,
            int* h, int* dpi) {
    switch (f) {
      case Fmt::Bmp:
        return wrap_->ReadBmp(file, dst.data(), size, 24, w, h, dpi);
      case Fmt::Jpeg:
        return wrap_->ReadJpeg(file, dst.data(), size, 24, w, h, dpi);
      case Fmt::Tiff:
        return wrap_->ReadTiff(file, dst.data(), size, 24, w, h, dpi);
      case Fmt::J2k:
        return wrap_->ReadJ2K(file, dst.data(), size, 24, w, h, dpi);
    }
    return false;
  }
  // Splitting keeps empty parts, so a cleared memo gives one empty line and not an empty list.
  std::vector<std::string> MemoLines() const {
    std::vector<std::string> lines;
    for (const QString& l : wrap_->Memo1->toPlainText().split('\n'))
      lines.push_back(l.toStdString());
    return lines;
  }
  // Compares whole lines; a line that merely contains the text does not count.
  bool MemoHas(const std::string& line) const {
    const auto lines = MemoLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Owned by the fixture: made in SetUp and deleted in TearDown, so a test must not delete it.
  TWrapSAJ2k* wrap_ = nullptr;
};

// Peak signal-to-noise ratio in decibels over all samples; higher means closer. Equal images would
// divide by zero, so they give 99. A mean squared error of about 65 gives 30 dB, since 255 * 255 /
// 65 is about 1000. b must be at least as long as a.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::pow(double(a[i]) - b[i], 2);
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

// Reads four bytes, lowest first: 23 2E 00 00 gives 0x2E23, which is 11811. The top byte is made
// unsigned before its shift because a value of 0x80 or more would otherwise reach the sign bit of
// an int. There is no bounds check; f must hold at + 4 bytes.
std::uint32_t Le32(const std::vector<std::uint8_t>& f, std::size_t at) {
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | std::uint32_t(f[at + 3]) << 24;
}

// exact says whether the pixels must come back byte for byte; where it is false the round trip is
// judged by Psnr.
struct FormatCase {
  const char* file;
  Fmt format;
  bool exact;
};
// Each name is one letter followed by the extension. CorruptAndTruncatedFilesAreRefused relies on
// that when it skips the first character to build its own names.
const FormatCase kFormats[] = {{"s.bmp", Fmt::Bmp, true},
                               {"s.jpg", Fmt::Jpeg, false},
                               {"s.tif", Fmt::Tiff, true},
                               {"s.jp2", Fmt::J2k, true}};

TEST_F(WrapTest, EveryFormatRoundTripsPixelsAndResolution) {
  TFormRegistry::WriteInteger("AddDPIinfo", 1);
  // An odd width makes a row 61 * 3 = 183 bytes, which BMP pads to 184 in the file. A reader or
  // writer that mishandled the padding would shift the rows and fail the comparison.
  const int w = 61, h = 37;
  const auto original = TestImage(w, h);
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.file);
    auto img = original;
    // Step 11 is what the top setting of 100 maps to, and the JPEG 2000 case is expected to come
    // back exact with it.
    ASSERT_TRUE(Write(c.format, Path(c.file), img, w, h, 300, c.format == Fmt::J2k ? 11 : 95));
    EXPECT_EQ(img, original);  // B and R exchanged back after the write
    // Seven spare bytes filled with 0xAB stand behind the image. The capacity passed in includes
    // them, so size has to come back reduced to 61 * 37 * 3 = 6771, and the first spare byte must
    // keep its value.
    std::vector<std::uint8_t> back(img.size() + 7, 0xAB);
    int size = int(back.size()), rw = 0, rh = 0, dpi = -1;
    ASSERT_TRUE(Read(c.format, Path(c.file), back, &size, &rw, &rh, &dpi));
    EXPECT_EQ(size, w * h * 3);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(back[img.size()], 0xAB);  // nothing beyond the image
    back.resize(img.size());
    if (c.exact) {
      EXPECT_EQ(back, original);
    } else {
      EXPECT_GT(Psnr(back, original), 30);
    }
    const auto file = ReadFile(Path(c.file));
    switch (c.format) {
      case Fmt::Bmp:  // pixels per metre, rounded, and read back as 300, not 299
        // Bytes 38 and 42 of a BMP file hold the horizontal and vertical pixels per metre. 300 /
        // 0.0254 is 11811.02, stored as 11811; going back gives 299.9994, which is why the reader
        // has to round and not truncate.
        EXPECT_EQ(Le32(file, 38), 11811u);
        EXPECT_EQ(Le32(file, 42), 11811u);
        EXPECT_EQ(dpi, 300);
        break;
      case Fmt::Jpeg: {      // JFIF density unit 1
        EXPECT_EQ(dpi, -1);  // the reader leaves it; the query gives it
        int jpegDpi = 0;
        EXPECT_TRUE(wrap_->GetJpegDpi(Path(c.file), &jpegDpi));
        EXPECT_EQ(jpegDpi, 300);
        // The unit byte follows the start marker, the APP0 marker and length, the five bytes of
        // the JFIF name and two version bytes: 2 + 2 + 2 + 5 + 2 = 13. The value 1 means dots per
        // inch.
        EXPECT_EQ(file[13], 1);
        break;
      }
      case Fmt::Tiff:
        EXPECT_EQ(dpi, 300);
        break;
      case Fmt::J2k: {
        EXPECT_EQ(dpi, -1);  // the JPEG 2000 reader gives no resolution back
        const auto res = imf::readJp2Resolution(file);
        ASSERT_TRUE(res.has_value());
        EXPECT_EQ(res->x, 300u);
        EXPECT_EQ(res->y, 300u);
        break;
      }
    }
  }
  // Files sorts the names, so jp2 comes before jpg. The full list also shows that no temporary
  // file stayed behind.
  EXPECT_EQ(Files(), (std::vector<std::string>{"s.bmp", "s.jp2", "s.jpg", "s.tif"}));
}

TEST_F(WrapTest, BmpResolutionRoundTripsForEveryDpi) {
  TFormRegistry::WriteInteger("AddDPIinfo", 1);
  auto img = TestImage(2, 2);
  // Small values are the hard ones: 1 dpi is 39.37 pixels per metre, stored as 39, which converts
  // back to 0.99 and gives 1 again if rounded. 72 dpi becomes 2835 and comes back as 72.009.
  for (int dpi : {1, 72, 96, 150, 299, 300, 600, 1200, 2400, 9999}) {
    ASSERT_TRUE(wrap_->WriteBmp(Path("r.bmp"), img.data(), 24, 2, 2, dpi));
    std::vector<std::uint8_t> back(12);
    int size = 12, w, h, got = 0;
    ASSERT_TRUE(wrap_->ReadBmp(Path("r.bmp"), back.data(), &size, 24, &w, &h, &got));
    EXPECT_EQ(got, dpi);
  }
}

// The fresh settings database has no AddDPIinfo value, and absent must count as off: the 300
// handed to each writer is dropped.
TEST_F(WrapTest, WithoutEmbeddingNoResolutionIsWritten) {
  const int w = 9, h = 5;
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.file);
    auto img = TestImage(w, h);
    ASSERT_TRUE(Write(c.format, Path(c.file), img, w, h, 300));
    std::vector<std::uint8_t> back(img.size());
    int size = int(back.size()), rw, rh, dpi = -1;
    ASSERT_TRUE(Read(c.format, Path(c.file), back, &size, &rw, &rh, &dpi));
    // These two readers report the resolution themselves, with 0 for none. JPEG and JPEG 2000 are
    // checked after the loop, through GetJpegDpi and readJp2Resolution.
    if (c.format == Fmt::Bmp || c.format == Fmt::Tiff) {
      EXPECT_EQ(dpi, 0);
    }
  }
  int dpi = 0;
  EXPECT_FALSE(wrap_->GetJpegDpi(Path("s.jpg"), &dpi));
  EXPECT_EQ(Le32(ReadFile(Path("s.bmp")), 38), 0u);
  EXPECT_FALSE(imf::readJp2Resolution(ReadFile(Path("s.jp2"))).has_value());
}

TEST_F(WrapTest, CapacityOneByteShortIsRefusedWithTheNeededSize) {
  const int w = 13, h = 7;
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.file);
    auto img = TestImage(w, h);
    ASSERT_TRUE(Write(c.format, Path(c.file), img, w, h, 0));
    std::vector<std::uint8_t> dst(img.size(), 0xCD);
    // The image needs 13 * 7 * 3 = 273 bytes and the capacity given is 272, the largest that must
    // still be refused.
    int size = w * h * 3 - 1, rw = 0, rh = 0, dpi = 0;
    const int decoderRuns = imf::j2kDecoderRuns();
    EXPECT_FALSE(Read(c.format, Path(c.file), dst, &size, &rw, &rh, &dpi));
    EXPECT_EQ(imf::j2kDecoderRuns(), decoderRuns);  // refused before decoding
    EXPECT_EQ(size, w * h * 3);
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(dst, std::vector<std::uint8_t>(img.size(), 0xCD));  // nothing copied
    // The other side of the limit: a capacity of exactly the needed size is accepted.
    size = w * h * 3;
    EXPECT_TRUE(Read(c.format, Path(c.file), dst, &size, &rw, &rh, &dpi));
  }
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

TEST_F(WrapTest, LargeJpeg2000IsRefusedByItsDeclaredSize) {
  // A file of ours with its SIZ made to declare 5200 x 4100 in one tile: the
  // tile data no longer fit, but the size alone refuses it.
  auto img = TestImage(8, 8);
  ASSERT_TRUE(wrap_->WriteJ2K(Path("s.jp2"), img.data(), 24, 8, 8, 5, 0));
  auto file = ReadFile(Path("s.jp2"));
  // The codestream starts with the SOC marker FF4F followed at once by SIZ, FF51. It is searched
  // for because the JP2 boxes in front of it push it away from the start of the file.
  const std::uint8_t siz[] = {0xFF, 0x4F, 0xFF, 0x51};
  const auto at = std::search(file.begin(), file.end(), std::begin(siz), std::end(siz));
  ASSERT_NE(at, file.end());
  const std::size_t p = std::size_t(at - file.begin());
  // Overwrites a big-endian 32-bit field counted from the SOC marker: 5200, or 0x1450, becomes 00
  // 00 14 50. The fields at 8 and 12 are the image width and height, those at 24 and 28 the tile
  // width and height.
  auto be32 = [&](std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[p + offset + i] = std::uint8_t(v >> (24 - 8 * i));
  };
  be32(8, 5200);
  be32(12, 4100);
  be32(24, 5200);
  be32(28, 4100);
  WriteFile(Path("big.jp2"), file);
  // Room for 62,914,560 bytes, while the declared image needs 5200 * 4100 * 3 = 63,960,000. The
  // refusal therefore comes from the capacity, and the decoder run count must stay the same.
  const int capacity = 5120 * 4096 * 3;
  std::vector<std::uint8_t> dst(capacity);
  int size = capacity, w = 0, h = 0, dpi = 0;
  const int decoderRuns = imf::j2kDecoderRuns();
  EXPECT_FALSE(wrap_->ReadJ2K(Path("big.jp2"), dst.data(), &size, 24, &w, &h, &dpi));
  EXPECT_EQ(imf::j2kDecoderRuns(), decoderRuns);
  EXPECT_EQ(size, 5200 * 4100 * 3);
  EXPECT_EQ(w, 5200);
  EXPECT_EQ(h, 4100);
}

// Files whose resolution a reader does not accept, written with the library
// directly.
TEST_F(WrapTest, ResolutionsTheReadersRefuse) {
  // The test loads the library itself and must free it again before it ends, because TearDown
  // expects a load count of zero.
  const imf::LibraryHandle is3 = imf::loadLibrary(imf::kImageLibraryName);
  auto open =
      reinterpret_cast<imf::PFN_IS3OpenFileDest>(imf::libraryExport(is3, "_IS3OpenFileDest"));
  auto close = reinterpret_cast<imf::PFN_IS3CloseDest>(imf::libraryExport(is3, "_IS3CloseDest"));
  auto tiff = reinterpret_cast<imf::PFN_IS3WriteTIFF>(imf::libraryExport(is3, "_IS3WriteTIFF"));
  auto bmp = reinterpret_cast<imf::PFN_IS3WriteBMP>(imf::libraryExport(is3, "_IS3WriteBMP"));
  auto jpg = reinterpret_cast<imf::PFN_IS3WriteJPG>(imf::libraryExport(is3, "_IS3WriteJPG"));
  const auto img = TestImage(4, 4);
  // kind chooses the writer: 0 for TIFF, 1 for BMP, 2 for JPEG. A failed ASSERT in here leaves the
  // lambda and not the whole test.
  auto write = [&](const std::string& name, int kind, imf::ResolutionInfo res) {
    imf::DestHandle d = open(Path(name).c_str(), 0);
    if (kind == 0) tiff(d, img.data(), 4, 4, 24, nullptr, 1, &res, 0);
    if (kind == 1) bmp(d, img.data(), 4, 4, 24, 0, nullptr, &res, 0);
    if (kind == 2) jpg(d, img.data(), 4, 4, 80, 24, &res, 0);
    ASSERT_TRUE(close(d));
  };
  // The third number is the unit in each format's own numbering: 3 is centimetre for TIFF but 2 is
  // centimetre for JFIF. 118 per centimetre is close to 300 dpi. The two xy files differ between
  // the axes: 11811 by 7874 per metre is about 300 by 200 dpi.
  write("cm.tif", 0, {118, 118, 3});
  write("xy.tif", 0, {300, 200, 2});
  write("xy.bmp", 1, {11811, 7874, 1});
  write("cm.jpg", 2, {118, 118, 2});
  imf::freeLibrary(is3);

  std::vector<std::uint8_t> dst(48);
  int size = 48, w, h, dpi;
  EXPECT_FALSE(wrap_->ReadTiff(Path("cm.tif"), dst.data(), &size, 24, &w, &h, &dpi));
  EXPECT_FALSE(wrap_->ReadTiff(Path("xy.tif"), dst.data(), &size, 24, &w, &h, &dpi));
  EXPECT_FALSE(wrap_->ReadBmp(Path("xy.bmp"), dst.data(), &size, 24, &w, &h, &dpi));
  EXPECT_TRUE(vcl::RecordedMessages().empty());
  // A JPEG with another unit reads; only its dots-per-inch query fails.
  EXPECT_TRUE(wrap_->ReadJpeg(Path("cm.jpg"), dst.data(), &size, 24, &w, &h, &dpi));
  EXPECT_FALSE(wrap_->GetJpegDpi(Path("cm.jpg"), &dpi));
}

TEST_F(WrapTest, MissingJ2kLibraryStopsOnlyJpeg2000) {
  imf::setLibraryAvailable(imf::kJ2kLibraryName, false);
  // The constructor already wrote to the memo, so it is emptied to make the later checks see just
  // the lines of this test's calls.
  wrap_->Memo1->clear();
  auto img = TestImage(8, 8);
  const auto original = img;
  EXPECT_TRUE(wrap_->WriteBmp(Path("a.bmp"), img.data(), 24, 8, 8, 0));
  EXPECT_TRUE(wrap_->WriteJpeg(Path("a.jpg"), img.data(), 24, 8, 8, 40, 0));
  EXPECT_TRUE(wrap_->WriteTiff(Path("a.tif"), img.data(), 24, 8, 8, 0, 0));
  EXPECT_EQ(wrap_->GuessFileType(Path("a.bmp")), 1);
  EXPECT_FALSE(MemoHas("DLL SAJ2k: Not loaded..."));
  EXPECT_FALSE(wrap_->WriteJ2K(Path("a.jp2"), img.data(), 24, 8, 8, 5, 0));
  EXPECT_TRUE(MemoHas("DLL SAJ2k: Not loaded..."));
  EXPECT_EQ(img, original);
  std::vector<std::uint8_t> dst(img.size());
  int size = int(dst.size()), w, h, dpi;
  EXPECT_FALSE(wrap_->ReadJ2K(Path("a.bmp"), dst.data(), &size, 24, &w, &h, &dpi));
  EXPECT_EQ(wrap_->GetJ2kLibraryVersion(), "");
  EXPECT_NE(wrap_->GetImageLibraryVersion(), "");
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.bmp", "a.jpg", "a.tif"}));

  // Created without the library, the window shows the line from the start.
  TWrapSAJ2k fresh;
  EXPECT_EQ(fresh.Memo1->toPlainText().split('\n').first(), "DLL SAJ2k: Not loaded...");
}

TEST_F(WrapTest, MissingImageLibraryFailsEveryOperation) {
  imf::setLibraryAvailable(imf::kImageLibraryName, false);
  wrap_->Memo1->clear();
  auto img = TestImage(8, 8);
  EXPECT_FALSE(wrap_->WriteBmp(Path("a.bmp"), img.data(), 24, 8, 8, 0));
  EXPECT_TRUE(MemoHas("DLL IS3: Not loaded..."));
  EXPECT_FALSE(MemoHas("DLL SAJ2k: Not loaded..."));  // not tried after the first failure
  EXPECT_FALSE(wrap_->WriteJ2K(Path("a.jp2"), img.data(), 24, 8, 8, 5, 0));
  EXPECT_EQ(wrap_->GuessFileType(Path("a.bmp")), 0);
  int dpi;
  EXPECT_FALSE(wrap_->GetJpegDpi(Path("a.jpg"), &dpi));
  EXPECT_EQ(wrap_->GetImageLibraryVersion(), "");
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

TEST_F(WrapTest, MissingExportIsReportedAndTheOldFileKept) {
  auto img = TestImage(8, 8);
  ASSERT_TRUE(wrap_->WriteTiff(Path("keep.tif"), img.data(), 24, 8, 8, 0, 0));
  const auto before = ReadFile(Path("keep.tif"));
  imf::setExportHidden("_IS3WriteTIFF", true);
  auto other = TestImage(4, 4);
  // The second image has another size, so had it replaced the first, the byte comparison with
  // before would show it.
  EXPECT_FALSE(wrap_->WriteTiff(Path("keep.tif"), other.data(), 24, 4, 4, 0, 0));
  const auto messages = vcl::RecordedMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "'_IS3WriteTIFF' not found!");
  EXPECT_EQ(messages[0].caption, " QvxView ");
  EXPECT_EQ(messages[0].flags, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  EXPECT_EQ(ReadFile(Path("keep.tif")), before);
  EXPECT_EQ(Files(), std::vector<std::string>{"keep.tif"});  // no temporary file left

  // The hook query is looked up without the message; the writer stops there.
  vcl::ClearRecordedMessages();
  imf::setExportHidden("_IS3GetExtHook", true);
  EXPECT_FALSE(wrap_->WriteJ2K(Path("h.jp2"), img.data(), 24, 8, 8, 5, 0));
  EXPECT_TRUE(vcl::RecordedMessages().empty());
  std::vector<std::uint8_t> dst(img.size());
  int size = int(dst.size()), w, h, dpi;
  EXPECT_FALSE(wrap_->ReadJ2K(Path("h.jp2"), dst.data(), &size, 24, &w, &h, &dpi));
  ASSERT_EQ(vcl::RecordedMessages().size(), 1u);  // the reader's lookup shows it
  EXPECT_EQ(vcl::RecordedMessages()[0].text, "'_IS3GetExtHook' not found!");
}

TEST_F(WrapTest, FailedWritesReturnFalseAndLeaveNoFile) {
  // The cases below fail for different reasons: a folder that does not exist, 32 bits per pixel, a
  // width of zero and a null pixel pointer.
  auto img = TestImage(8, 8);
  EXPECT_FALSE(wrap_->WriteBmp(Path("no/such/folder/a.bmp"), img.data(), 24, 8, 8, 0));
  EXPECT_FALSE(wrap_->WriteJpeg(Path("a.jpg"), img.data(), 32, 8, 8, 40, 0));
  EXPECT_FALSE(wrap_->WriteJpeg(Path("a.jpg"), img.data(), 24, 0, 8, 40, 0));
  EXPECT_FALSE(wrap_->WriteTiff(Path("a.tif"), nullptr, 24, 8, 8, 0, 0));
  EXPECT_TRUE(Files().empty());
}

TEST_F(WrapTest, CorruptAndTruncatedFilesAreRefused) {
  auto img = TestImage(32, 16);
  ASSERT_TRUE(wrap_->WriteTiff(Path("g.tif"), img.data(), 24, 32, 16, 0, 0));
  ASSERT_TRUE(wrap_->WriteJpeg(Path("g.jpg"), img.data(), 24, 32, 16, 80, 0));
  ASSERT_TRUE(wrap_->WriteBmp(Path("g.bmp"), img.data(), 24, 32, 16, 0));
  ASSERT_TRUE(wrap_->WriteJ2K(Path("g.jp2"), img.data(), 24, 32, 16, 5, 0));
  std::vector<std::uint8_t> dst(img.size());
  int w, h, dpi;
  for (const auto& c : kFormats) {
    // Skipping the first letter turns s.bmp into .bmp, so this opens the g files written above.
    const auto good = ReadFile(Path(std::string("g") + (c.file + 1)));
    // One cut ends inside the header, one after a third of the file, and one drops the last two
    // bytes, which in a JPEG are its end marker. Even the smallest loss must be refused.
    for (std::size_t cut : {std::size_t(5), good.size() / 3, good.size() - 2}) {
      SCOPED_TRACE(std::string(c.file) + " cut at " + std::to_string(cut));
      WriteFile(Path("cut"), {good.begin(), good.begin() + std::ptrdiff_t(cut)});
      int size = int(dst.size());
      EXPECT_FALSE(Read(c.format, Path("cut"), dst, &size, &w, &h, &dpi));
    }
  }
  // Drops whatever the cut files recorded, so the single message expected further down belongs to
  // strip.tif.
  vcl::ClearRecordedMessages();
  // A TIFF whose strip lies beyond the end of the file: the header reads, the
  // decoding fails, and the TIFF reader alone tells why.
  auto tif = ReadFile(Path("g.tif"));
  // Bytes 4 to 7 of a TIFF hold the offset of its first directory. Reading them with Le32 relies
  // on the writer using little-endian order.
  const std::uint32_t ifd = Le32(tif, 4);
  const int entries = tif[ifd] | tif[ifd + 1] << 8;
  for (int i = 0; i < entries; ++i) {
    // The directory is a two-byte entry count followed by entries of 12 bytes, so entry 3 starts
    // at ifd + 2 + 36. In an entry the tag comes first and the value sits at byte 8.
    const std::size_t e = ifd + 2 + std::size_t(i) * 12;
    if ((tif[e] | tif[e + 1] << 8) == 273) {  // StripOffsets, one LONG
      const std::uint32_t bad = std::uint32_t(tif.size()) + 100000;
      std::memcpy(&tif[e + 8], &bad, 4);
    }
  }
  WriteFile(Path("strip.tif"), tif);
  int size = int(dst.size());
  EXPECT_FALSE(wrap_->ReadTiff(Path("strip.tif"), dst.data(), &size, 24, &w, &h, &dpi));
  const auto messages = vcl::RecordedMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Failed to open image.\nIS3 reason code = 5");
  EXPECT_EQ(messages[0].flags, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  EXPECT_FALSE(wrap_->ReadBmp(Path("missing.bmp"), dst.data(), &size, 24, &w, &h, &dpi));
}

TEST_F(WrapTest, GuessFileTypeGivesTheViewersCodes) {
  auto img = TestImage(4, 4);
  wrap_->WriteBmp(Path("a.bmp"), img.data(), 24, 4, 4, 0);
  wrap_->WriteJpeg(Path("a.jpg"), img.data(), 24, 4, 4, 40, 0);
  wrap_->WriteTiff(Path("a.tif"), img.data(), 24, 4, 4, 0, 0);
  wrap_->WriteJ2K(Path("a.jp2"), img.data(), 24, 4, 4, 5, 0);
  // 200 zero bytes carry no image signature. The expected code 0 is the same one a missing file
  // gives, so callers cannot tell the two apart by it.
  WriteFile(Path("a.dcm"), std::vector<std::uint8_t>(200, 0));
  EXPECT_EQ(wrap_->GuessFileType(Path("a.bmp")), 1);
  EXPECT_EQ(wrap_->GuessFileType(Path("a.jpg")), 3);
  EXPECT_EQ(wrap_->GuessFileType(Path("a.tif")), 6);
  EXPECT_EQ(wrap_->GuessFileType(Path("a.jp2")), 17);
  EXPECT_EQ(wrap_->GuessFileType(Path("a.dcm")), 0);
  EXPECT_EQ(wrap_->GuessFileType(Path("none.bmp")), 0);
}

// The JPEG save only reads the caller's B, G, R buffer (here a read-only
// mapping, which any write into it would fault on), and the file holds the
// picture's own colours: red comes back red, blue blue.
TEST_F(WrapTest, JpegSaveLeavesTheBufferAloneAndKeepsTheColours) {
  const int w = 32, h = 16;
  const std::size_t bytes = std::size_t(w) * h * 3;
  // mprotect works on whole pages and needs a page-aligned address, which mmap gives and a
  // vector's storage need not.
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* pixels = static_cast<BYTE*>(map);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {  // left half red, right half blue
      BYTE* p = pixels + (std::size_t(y) * w + x) * 3;
      p[0] = x < w / 2 ? 0 : 255;
      p[1] = 0;
      p[2] = x < w / 2 ? 255 : 0;
    }
  const std::vector<std::uint8_t> original(pixels, pixels + bytes);
  ASSERT_EQ(mprotect(map, bytes, PROT_READ), 0);
  // The result is kept and asserted after munmap, since an ASSERT that fails at this point would
  // return with the mapping still in place.
  const bool saved = wrap_->WriteJpeg(Path("rb.jpg"), pixels, 24, w, h, 90, 0);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), pixels));
  munmap(map, bytes);
  ASSERT_TRUE(saved);

  std::vector<std::uint8_t> back(bytes);
  int size = int(back.size()), rw = 0, rh = 0, dpi = 0;
  ASSERT_TRUE(wrap_->ReadJpeg(Path("rb.jpg"), back.data(), &size, 24, &rw, &rh, &dpi));
  ASSERT_EQ(rw, w);
  ASSERT_EQ(rh, h);
  // Columns 4 and 28 lie well inside the halves, away from the edge at 16 where JPEG compression
  // may mix the colours. The limits 230 and 25 leave room for its loss.
  for (int x : {4, w - 4}) {  // B, G, R as the viewer holds them
    SCOPED_TRACE(x);
    const std::uint8_t* p = &back[(std::size_t(h / 2) * w + std::size_t(x)) * 3];
    const bool red = x < w / 2;
    EXPECT_GE(p[red ? 2 : 0], 230);
    EXPECT_LE(p[red ? 0 : 2], 25);
    EXPECT_LE(p[1], 25);
  }
}

TEST_F(WrapTest, QualityReachesTheEncoders) {
  // The JPEG writer hands the quality on unchanged: same bytes as the
  // library's own encoder at that quality.
  auto img = TestImage(40, 30);
  ASSERT_TRUE(wrap_->WriteJpeg(Path("q40.jpg"), img.data(), 24, 40, 30, 40, 0));
  {
    const imf::LibraryHandle is3 = imf::loadLibrary(imf::kImageLibraryName);
    auto open =
        reinterpret_cast<imf::PFN_IS3OpenFileDest>(imf::libraryExport(is3, "_IS3OpenFileDest"));
    auto close = reinterpret_cast<imf::PFN_IS3CloseDest>(imf::libraryExport(is3, "_IS3CloseDest"));
    auto jpg = reinterpret_cast<imf::PFN_IS3WriteJPG>(imf::libraryExport(is3, "_IS3WriteJPG"));
    auto rgb = img;
    // The library's encoder takes R, G, B, while TestImage gives B, G, R. Without this exchange
    // the two files would differ in colour and the comparison would say nothing about quality.
    for (std::size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
    imf::DestHandle d = open(Path("direct.jpg").c_str(), 0);
    jpg(d, rgb.data(), 40, 30, 40, 24, nullptr, 0);
    close(d);
    imf::freeLibrary(is3);
  }
  EXPECT_EQ(ReadFile(Path("q40.jpg")), ReadFile(Path("direct.jpg")));

  // The setting's value / 10 + 1 for JPEG 2000; a noisy image so that every
  // step shows in the size.
  img = TestImage(64, 64);
  // With a 64-bit size_t the product is not cut at 32 bits, so the byte kept after the shift comes
  // from bits 27 to 34 and can flip any bit of a sample.
  for (std::size_t i = 0; i < img.size(); ++i) img[i] ^= std::uint8_t((i * 2654435761u) >> 27);
  // Integer division makes steps of ten: 9 / 10 + 1 is 1, 10 / 10 + 1 is 2 and 99 / 10 + 1 is 10,
  // so just the full 100 reaches 11.
  const std::pair<int, int> mapping[] = {{40, 5}, {0, 1}, {100, 11}, {9, 1}, {10, 2}, {99, 10}};
  for (const auto& [setting, q] : mapping) EXPECT_EQ(J2kQualityFromSetting(setting), q);
  std::uintmax_t last = 0;
  for (int setting : {0, 40, 100}) {
    const std::string name = Path("q" + std::to_string(setting) + ".jp2");
    ASSERT_TRUE(wrap_->WriteJ2K(name, img.data(), 24, 64, 64, J2kQualityFromSetting(setting), 0));
    // Each file must be strictly larger than the one before, as the settings 0, 40 and 100 become
    // steps 1, 5 and 11.
    EXPECT_GT(std::filesystem::file_size(name), last);
    last = std::filesystem::file_size(name);
  }
}

TEST_F(WrapTest, Jpeg2000WarningsFollowTheSetting) {
  auto img = TestImage(4, 4);
  std::vector<std::uint8_t> dst(img.size());
  int size, w, h, dpi;
  TFormRegistry::WriteInteger("WarnLoadingNonPersistentCal", 0);
  ASSERT_TRUE(wrap_->WriteJ2K(Path("a.jp2"), img.data(), 24, 4, 4, 5, 0));
  size = int(dst.size());
  ASSERT_TRUE(wrap_->ReadJ2K(Path("a.jp2"), dst.data(), &size, 24, &w, &h, &dpi));
  EXPECT_TRUE(vcl::RecordedMessages().empty());

  TFormRegistry::DeleteSettings();  // absent: warn
  ASSERT_TRUE(wrap_->WriteJ2K(Path("a.jp2"), img.data(), 24, 4, 4, 5, 0));
  size = int(dst.size());
  ASSERT_TRUE(wrap_->ReadJ2K(Path("a.jp2"), dst.data(), &size, 24, &w, &h, &dpi));
  // One message from the write and one from the read, in that order; the recorder was still empty
  // before them.
  const auto messages = vcl::RecordedMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, kSaveWarning);
  EXPECT_EQ(messages[1].text, kLoadWarning);
  for (const auto& m : messages) {
    EXPECT_EQ(m.caption, " QvxView ");
    EXPECT_EQ(m.flags, vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
  }
}

TEST_F(WrapTest, TestWindowListsVersionsAndReadsJ2k) {
  const auto lines = MemoLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], wrap_->GetJ2kLibraryVersion());
  EXPECT_EQ(lines[1], wrap_->GetImageLibraryVersion());
  EXPECT_NE(lines[0].find("openjpeg"), std::string::npos);
  // Strictly smaller, so the text and its terminating null fit a buffer of kVersionBufferSize.
  EXPECT_LT(lines[0].size(), imf::kVersionBufferSize);

  auto img = TestImage(20, 10);
  ASSERT_TRUE(wrap_->WriteJ2K(Path("t.jp2"), img.data(), 24, 20, 10, 5, 0));
  vcl::FileDialog seen;
  vcl::Responder answer;
  // Stands in for the user: it copies the dialog as the form prepared it, before changing it, then
  // enters the file name and returns true to confirm.
  answer.onFileDialog = [&](vcl::FileDialog& d) {
    seen = d;
    d.fileName = Path("t.jp2");
    return true;
  };
  vcl::InstallResponder(answer);
  wrap_->BitBtnTestRead1->click();
  EXPECT_EQ(seen.fileName, "*.*");
  EXPECT_EQ(seen.filter, "*.j2c *.jp2|All files (*.*)|*.*");
  // The byte count is the decoded image, 20 * 10 * 3 = 600, and the name is shown without its
  // folder.
  EXPECT_EQ(MemoLines().back(), "JPG2K Open : t.jp2 - 20 x 10 , 600 bytes...");

  wrap_->Memo1DblClick();
  EXPECT_EQ(wrap_->Memo1->toPlainText(), "");
  // Returning false cancels the dialog, and the click must then add nothing to the memo.
  answer.onFileDialog = [](vcl::FileDialog&) { return false; };
  vcl::InstallResponder(answer);
  wrap_->BitBtnTestRead1->click();
  EXPECT_EQ(wrap_->Memo1->toPlainText(), "");
}

// The vendor link is a hyperlink label: a click runs its Execute, which opens
// the page and tells when that fails.
TEST_F(WrapTest, VendorLinkIsAHyperlinkLabel) {
  auto* label = wrap_->findChild<THyperLabel*>("HyperLabelSmalleAnimals");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->LinkType(), ltInternet);
  std::vector<std::string> opened;
  bool opens = true;
  // The opener replaces the browser and holds references to opened and opens, so it has to be
  // removed again before this test's locals go away. Switching opens to false makes the second
  // click take the failure path.
  THyperLabel::SetLinkOpener([&](const std::string& link) {
    opened.push_back(link);
    return opens;
  });
  Q_EMIT label->clicked();
  EXPECT_TRUE(vcl::RecordedMessages().empty());
  opens = false;
  Q_EMIT label->clicked();
  THyperLabel::SetLinkOpener(nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>{"http://www.openjpeg.org", "http://www.openjpeg.org"}));
  const auto messages = vcl::RecordedMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Could not run computers default Browser");
}

TEST_F(WrapTest, QualityDialogStartsFromTheSettingAndStoresEveryChange) {
  {
    TFormSaveQuality dialog;
    // With no stored setting the slider starts at 40.
    EXPECT_EQ(dialog.TrackBar1->value(), 40);
    EXPECT_EQ(dialog.windowTitle(), "Quality");
    // Moving the slider stores the value at once, without a button being pressed; the second
    // dialog below starts from it.
    dialog.TrackBar1->setValue(75);
    EXPECT_EQ(dialog.windowTitle(), "Quality 75");
    EXPECT_EQ(TFormRegistry::ReadString("QualityJPEG"), "75");
  }
  TFormSaveQuality again;
  EXPECT_EQ(again.TrackBar1->value(), 75);
  EXPECT_EQ(again.TrackBar1->maximum(), 100);
  EXPECT_EQ(again.TrackBar1->tickInterval(), 10);
  // exec blocks until the dialog closes, so the click must be queued beforehand; it runs once the
  // modal loop is up. Without it the test would hang.
  WhenModal([&] { again.BitBtn2->click(); });
  again.exec();
  EXPECT_FALSE(again.isVisible());
}

TEST_F(WrapTest, ProgressWindowWithAndWithoutAnimation) {
  const char* saved = std::getenv("QVXDIR");
  // Copied because setenv may invalidate the text that getenv returned. Afterwards saved serves
  // just to tell whether the variable existed.
  const std::string old = saved ? saved : "";
  setenv("QVXDIR", dir_.c_str(), 1);
  {
    TFormWorkingJPEG2000 window;
    window.LoadAnimation();
    EXPECT_FALSE(window.AnimationLoaded());
    window.StartWorking("image.jp2");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.LabelFileName->text(), "image.jp2");
    EXPECT_FALSE(window.Animate1->Active());
    window.StopWorking();
    EXPECT_FALSE(window.isVisible());
  }
  // Four bytes are enough for the window to count the animation as loaded; the test needs no
  // playable file.
  WriteFile(Path("folder.avi"), {'R', 'I', 'F', 'F'});
  {
    TFormWorkingJPEG2000 window;
    window.LoadAnimation();
    EXPECT_TRUE(window.AnimationLoaded());
    EXPECT_EQ(window.Animate1->FileName.toStdString(), Path("folder.avi"));
    window.StartWorking("image.jp2");
    EXPECT_TRUE(window.Animate1->Active());
    window.StopWorking();
    EXPECT_FALSE(window.Animate1->Active());
    EXPECT_FALSE(window.isVisible());
  }
  // The environment belongs to the whole process, so the former value is put back for later tests.
  // A variable that was absent is removed, not set to an empty text.
  if (saved)
    setenv("QVXDIR", old.c_str(), 1);
  else
    unsetenv("QVXDIR");
}

}  // namespace
