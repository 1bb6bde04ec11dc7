// The AVI writer and reader, checked against ffprobe and ffmpeg as independent
// readers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/avifile/AviFile.h"
#include "tests/support/PeerTool.h"
#include "tests/support/RunProgram.h"

namespace fs = std::filesystem;
using namespace platform::avifile;

namespace {

// A picture whose top rows are bright and bottom rows dark, with a frame
// number in the green channel: orientation and order both show.
std::vector<std::uint8_t> Picture(int width, int height, int frame, bool topDown) {
  // Rows are packed at width * 3 bytes with no DIB padding. Every comparison in these tests relies
  // on that layout.
  std::vector<std::uint8_t> img(std::size_t(width) * height * 3);
  for (int row = 0; row < height; ++row) {
    const int pictureRow = topDown ? row : height - 1 - row;  // 0 = top of the picture
    // An upside-down frame of even height differs by 210 in this channel at every pixel, a mean of
    // 70 over the three channels, far above any tolerance used below.
    const std::uint8_t level = std::uint8_t(pictureRow < height / 2 ? 230 : 20);
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &img[(std::size_t(row) * width + x) * 3];
      p[0] = level;
      // Neighbouring frames differ by 20 here, a mean of 20 / 3 = 6.7 per sample, which still
      // exceeds the JPEG tolerances of 3.0 and 4.0. The value wraps from frame 11 on (40 + 220 =
      // 260), so keep clips shorter than that.
      p[1] = std::uint8_t(40 + frame * 20);
      // A ramp from 0 at the left edge to 255 at the right, which also shows mirrored or sheared
      // rows. The width must be at least 2, or this divides by zero.
      p[2] = std::uint8_t(x * 255 / (width - 1));
    }
  }
  return img;
}

// The same picture as top-down rows.
std::vector<std::uint8_t> Upright(int width, int height, int frame) {
  return Picture(width, height, frame, true);
}

// Mean difference per sample. Buffers of different size, or empty ones, give 1e9, so a missing or
// truncated picture fails each tolerance check instead of passing as a match.
double MeanAbsDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

// A file that cannot be opened yields an empty vector, which MeanAbsDifference then turns into a
// failure.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class AviFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place and creates the directory, so the name has to be in a
    // writable string. Each test gets its own directory, which lets tests run side by side and
    // lets them check that nothing was left in it.
    std::string tmpl = (fs::temp_directory_path() / "quenfor-avi-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Records `frames` frames of width x height; the status of the last call.
  LONG Record(const std::string& path, std::uint32_t handler, int width, int height, int frames,
              bool topDown, std::uint32_t rate = 1000, std::uint32_t scale = 100) {
    // The calls follow the order the writer is used in throughout: open, create the stream, set
    // the compression, write frames, close. The first failure returns at once without Close, so
    // what happens to the unfinished file is left to the writer going out of scope;
    // RefusalsLeaveNoFile depends on that.
    AviWriter w;
    LONG rc = w.Open(path);
    if (rc != ERROR_SUCCESS) return rc;
    StreamInfo info;
    // Frames per second are rate / scale: the defaults 1000 / 100 give 10.
    info.scale = scale;
    info.rate = rate;
    info.suggestedBufferSize = std::uint32_t(width * height);
    info.frameRight = width;
    info.frameBottom = height;
    if ((rc = w.CreateVideoStream(info)) != ERROR_SUCCESS) return rc;
    CompressOptions options;
    options.fccType = kStreamTypeVideo;
    options.fccHandler = handler;
    options.quality = 9000;
    options.flags = kCompressValid;
    BitmapInfoHeader input;
    input.width = width;
    input.height = height;
    // The size given here counts padded DIB rows, while the buffers passed to WriteFrame are
    // unpadded. At width 66 a row is 200 bytes here and 198 in the buffer.
    input.sizeImage = std::uint32_t(DibStride(width) * height);
    if ((rc = w.SetCompression(options, input)) != ERROR_SUCCESS) return rc;
    for (int f = 0; f < frames; ++f) {
      const auto img = Picture(width, height, f, topDown);
      if ((rc = w.WriteFrame(img.data(), img.size(), topDown)) != ERROR_SUCCESS) return rc;
    }
    return w.Close();
  }

  std::string dir_;
};

struct RoundTrip {
  const char* name;
  std::uint32_t handler;
  int width;
  int height;
  bool topDown;
  double tolerance;  // mean absolute difference allowed per sample
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of RoundTrip.
// Failures then show the case name rather than the bytes of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os) {
  *os << c.name;
}

class AviRoundTrip : public AviFile, public ::testing::WithParamInterface<RoundTrip> {};

// Frames come back upright and in order, whatever the row order they were
// given in; DIB rows exactly, JPEG within its loss. Width 66 needs row padding.
TEST_P(AviRoundTrip, FramesReadBackUprightAndInOrder) {
  const RoundTrip c = GetParam();
  const std::string file = Path("clip.avi");
  ASSERT_EQ(Record(file, c.handler, c.width, c.height, 3, c.topDown), ERROR_SUCCESS);
  AviReader r;
  ASSERT_EQ(r.Open(file), ERROR_SUCCESS);
  EXPECT_EQ(r.FrameCount(), 3u);
  EXPECT_EQ(r.TotalFrames(), 3u);
  EXPECT_EQ(r.Format().width, c.width);
  EXPECT_EQ(r.Format().height, c.height);
  EXPECT_EQ(r.Stream().rate, 1000u);
  EXPECT_EQ(r.Stream().scale, 100u);
  // 1,000,000 * scale / rate = 1,000,000 * 100 / 1000.
  EXPECT_EQ(r.MicroSecPerFrame(), 100000u);
  for (int f = 0; f < 3; ++f) {
    std::vector<std::uint8_t> bgr;
    ASSERT_EQ(r.ReadFrame(std::uint32_t(f), bgr), ERROR_SUCCESS);
    // The expected picture is top-down even when the input was bottom-up, so a reader or writer
    // that forgets to flip fails one half of the cases.
    EXPECT_LE(MeanAbsDifference(bgr, Upright(c.width, c.height, f)), c.tolerance) << "frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Compressors, AviRoundTrip,
    ::testing::Values(RoundTrip{"DibBottomUp", kHandlerDib, 64, 48, false, 0.0},
                      RoundTrip{"DibTopDown", kHandlerDib, 64, 48, true, 0.0},
                      RoundTrip{"DibPaddedRows", kHandlerDib, 66, 50, true, 0.0},
                      RoundTrip{"MjpegBottomUp", kHandlerMjpeg, 64, 48, false, 3.0},
                      RoundTrip{"MjpegTopDown", kHandlerMjpeg, 66, 50, true, 3.0}),
    [](const auto& info) { return std::string(info.param.name); });

// One compressor with the codec name and frame rate ffprobe should print for it. The rate is
// expected as a reduced fraction: 1250 / 100 is 12.5 frames per second, printed as 25/2.
struct ProbeCase {
  const char* name;
  std::uint32_t handler;
  const char* codec;
  std::uint32_t rate;
  std::uint32_t scale;
  const char* frameRate;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

class AviProbe : public AviFile, public ::testing::WithParamInterface<ProbeCase> {};

// ffprobe sees the codec, size, frame rate and every frame; ffmpeg decodes
// them without complaint and its first frame shows the picture upright.
TEST_P(AviProbe, PeerToolsReadTheFile) {
  QUENFOR_PEER_TOOL(ffprobe, "ffprobe");
  QUENFOR_PEER_TOOL(ffmpeg, "ffmpeg");
  const ProbeCase c = GetParam();
  const std::string file = Path("probe.avi");
  const int width = 160, height = 120, frames = 7;
  ASSERT_EQ(Record(file, c.handler, width, height, frames, true, c.rate, c.scale), ERROR_SUCCESS);

  // With -count_frames ffprobe decodes the stream and counts what it gets, so nb_read_frames does
  // not just echo a number from the headers. The output is one key=value per line.
  const auto probe = quenfor::test::RunProgram(
      {ffprobe, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
       "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "default=nw=1", file});
  ASSERT_EQ(probe.status, 0) << probe.err;
  EXPECT_EQ(probe.err, "");
  // The newline is part of each search text, so that a longer value with the same beginning, such
  // as width=1600, does not match.
  EXPECT_NE(probe.out.find(std::string("codec_name=") + c.codec + "\n"), std::string::npos)
      << probe.out;
  EXPECT_NE(probe.out.find("width=160\n"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("height=120\n"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find(std::string("r_frame_rate=") + c.frameRate + "\n"), std::string::npos)
      << probe.out;
  EXPECT_NE(probe.out.find("nb_read_frames=7\n"), std::string::npos) << probe.out;

  // Raw bgr24 output has no header and no row padding and runs top-down, so it can be compared
  // with Upright byte for byte.
  const std::string raw = Path("first.bgr");
  const auto decode = quenfor::test::RunProgram({ffmpeg, "-v", "error", "-nostdin", "-i", file,
                                                 "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                                                 "bgr24", "-y", raw});
  ASSERT_EQ(decode.status, 0) << decode.err;
  EXPECT_EQ(decode.err, "");
  const auto first = ReadFile(raw);
  EXPECT_LE(MeanAbsDifference(first, Upright(width, height, 0)), 4.0);

  // Decodes the whole clip and throws the pictures away. At this log level only errors are
  // printed, so an empty error stream means that every frame decoded without one.
  const auto all = quenfor::test::RunProgram(
      {ffmpeg, "-v", "error", "-nostdin", "-i", file, "-f", "null", "-"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.err, "");
}

INSTANTIATE_TEST_SUITE_P(Compressors, AviProbe,
                         ::testing::Values(ProbeCase{"Dib", kHandlerDib, "rawvideo", 1000, 100,
                                                     "10/1"},
                                           ProbeCase{"Mjpeg", kHandlerMjpeg, "mjpeg", 1250, 100,
                                                     "25/2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The writer refuses what it cannot write, and leaves nothing behind.
TEST_F(AviFile, RefusalsLeaveNoFile) {
  EXPECT_EQ(Record(Path("rate0.avi"), kHandlerMjpeg, 32, 32, 1, true, 0, 100),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Record(Path("scale0.avi"), kHandlerMjpeg, 32, 32, 1, true, 10, 0),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Record(Path("codec.avi"), MakeFourcc('c', 'v', 'i', 'd'), 32, 32, 1, true),
            ERROR_NOT_SUPPORTED);
  // A handler of 0 is refused like an unknown codec, not replaced by the default compressor.
  EXPECT_EQ(Record(Path("codec0.avi"), 0, 32, 32, 1, true), ERROR_NOT_SUPPORTED);
  // Only failure is required here, since the code comes from the attempt to create a file in a
  // directory that does not exist.
  EXPECT_NE(Record(Path("missing/clip.avi"), kHandlerDib, 32, 32, 1, true), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_empty(dir_));

  // Record passes buffers of the full size, so the short buffer needs a writer driven by hand.
  AviWriter w;
  ASSERT_EQ(w.Open(Path("short.avi")), ERROR_SUCCESS);
  StreamInfo info;
  info.rate = 10;
  ASSERT_EQ(w.CreateVideoStream(info), ERROR_SUCCESS);
  BitmapInfoHeader input;
  input.width = 32;
  input.height = 32;
  CompressOptions options;
  options.fccHandler = kHandlerDib;
  ASSERT_EQ(w.SetCompression(options, input), ERROR_SUCCESS);
  // One byte less than the 3072 that an unpadded 32 x 32 picture takes.
  std::vector<std::uint8_t> small(32 * 32 * 3 - 1);
  EXPECT_EQ(w.WriteFrame(small.data(), small.size(), false), ERROR_INVALID_PARAMETER);
  // The refused frame leaves the writer open; Discard abandons the file, where Close would finish
  // it.
  w.Discard();
  EXPECT_TRUE(fs::is_empty(dir_));
}

// A file stops before its size limit: the frame that would pass it is refused
// and the file closes with the frames before it, within the limit.
TEST_F(AviFile, StopsBeforeTheSizeLimit) {
  const int width = 64, height = 48;
  const std::uint64_t frameChunk = 8 + std::uint64_t(width) * height * 3;
  // 224 bytes come before the first frame chunk, and the index takes an 8-byte chunk header plus
  // 16 bytes per frame. That makes 224 + 5 * 9224 + 8 + 80 = 46432, and 10 spare bytes cannot hold
  // a sixth frame. The writer has to reserve room for the index while it accepts frames, or Close
  // would pass the limit.
  const std::uint64_t limit = 224 + 5 * frameChunk + 8 + 5 * 16 + 10;  // room for 5 frames
  const std::string file = Path("limit.avi");
  AviWriter w;
  ASSERT_EQ(w.Open(file), ERROR_SUCCESS);
  w.SetSizeLimit(limit);
  StreamInfo info;
  info.rate = 10;
  ASSERT_EQ(w.CreateVideoStream(info), ERROR_SUCCESS);
  BitmapInfoHeader input;
  input.width = width;
  input.height = height;
  CompressOptions options;
  options.fccHandler = kHandlerDib;
  ASSERT_EQ(w.SetCompression(options, input), ERROR_SUCCESS);
  const auto img = Picture(width, height, 0, false);
  // Counts accepted frames until the first refusal. DIB frames are all the same size, which makes
  // the count predictable.
  int written = 0;
  LONG rc = ERROR_SUCCESS;
  while ((rc = w.WriteFrame(img.data(), img.size(), false)) == ERROR_SUCCESS) ++written;
  EXPECT_EQ(rc, kErrorFileTooLarge);
  EXPECT_EQ(written, 5);
  ASSERT_EQ(w.Close(), ERROR_SUCCESS);
  EXPECT_LE(fs::file_size(file), limit);
  AviReader r;
  ASSERT_EQ(r.Open(file), ERROR_SUCCESS);
  EXPECT_EQ(r.FrameCount(), 5u);
}

// A write that fails half-way (the process's file size limit) is reported;
// the partial frame is cut off and the file still closes with the frames
// written before it.
TEST_F(AviFile, FailedWriteKeepsTheFramesBefore) {
  const int width = 64, height = 48;
  const std::uint64_t frameChunk = 8 + std::uint64_t(width) * height * 3;
  const std::string file = Path("full.avi");
  ::signal(SIGXFSZ, SIG_IGN);
  // Kept so that the limit can be put back; it applies to the whole process and would otherwise
  // hit later tests. With SIGXFSZ ignored, a write past the limit returns an error instead of
  // ending the process.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  AviWriter w;
  ASSERT_EQ(w.Open(file), ERROR_SUCCESS);
  StreamInfo info;
  info.rate = 10;
  ASSERT_EQ(w.CreateVideoStream(info), ERROR_SUCCESS);
  BitmapInfoHeader input;
  input.width = width;
  input.height = height;
  CompressOptions options;
  options.fccHandler = kHandlerDib;
  ASSERT_EQ(w.SetCompression(options, input), ERROR_SUCCESS);
  rlimit small = old;
  // Ends in the middle of the third frame: 224 + 2 * 9224 + 4612 = 23284 bytes. Only the soft
  // limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = rlim_t(224 + 2 * frameChunk + frameChunk / 2);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto img = Picture(width, height, 0, false);
  EXPECT_EQ(w.WriteFrame(img.data(), img.size(), false), ERROR_SUCCESS);
  EXPECT_EQ(w.WriteFrame(img.data(), img.size(), false), ERROR_SUCCESS);
  EXPECT_NE(w.WriteFrame(img.data(), img.size(), false), ERROR_SUCCESS);
  EXPECT_EQ(w.FramesWritten(), 2u);
  // Closed while the limit still holds: the index of 8 + 2 * 16 = 40 bytes fits only because the
  // partial frame's space is freed. The result is asserted after the limit is restored, since an
  // ASSERT that fails returns from the test at once.
  const LONG closed = w.Close();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_EQ(closed, ERROR_SUCCESS);
  AviReader r;
  ASSERT_EQ(r.Open(file), ERROR_SUCCESS);
  EXPECT_EQ(r.FrameCount(), 2u);
  std::vector<std::uint8_t> bgr;
  // Frame 1 is the last complete one, right before the cut.
  EXPECT_EQ(r.ReadFrame(1, bgr), ERROR_SUCCESS);
}

// Damaged files: refused when they are no AVI; read as far as they go when
// cut short; frames outside the file never read.
TEST_F(AviFile, ReaderSurvivesDamagedFiles) {
  const std::string good = Path("good.avi");
  ASSERT_EQ(Record(good, kHandlerDib, 32, 24, 4, false), ERROR_SUCCESS);
  const auto bytes = ReadFile(good);
  // One frame chunk: an 8-byte header and 2304 bytes of pixels, 2312 in all.
  const std::uint64_t chunk = 8 + 32 * 24 * 3;
  auto write = [&](const std::string& name, std::vector<std::uint8_t> data) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader opens it.
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return Path(name);
  };
  // One damaged file, with the status Open should return and the number of frames that should
  // remain readable.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    LONG open;
    std::uint32_t frames;
  };
  std::vector<std::uint8_t> notRiff = bytes;
  notRiff[0] = 'X';
  // The index is the last thing in the file, with 16 bytes for each of the 4 frames, so the first
  // entry starts 64 bytes before the end. Its length field is at offset 12, low byte first, and
  // byte 3 of that is the highest: 0x40 there adds 0x40000000. All 4 frames must still be
  // readable.
  std::vector<std::uint8_t> hugeIndex = bytes;
  // The index says its first frame is 1 GiB long.
  hugeIndex[bytes.size() - 4 * 16 + 12 + 3] = 0x40;
  // The cut at 150 bytes falls inside the 224 bytes of headers. The one at 224 + 2 * 2312 + 1156 =
  // 6004 falls inside the third frame and also removes the index, so the reader has to find the
  // two whole frames without it.
  const std::vector<Case> cases = {
      {"empty", {}, ERROR_INVALID_DATA, 0},
      {"notriff", notRiff, ERROR_INVALID_DATA, 0},
      {"headersonly", {bytes.begin(), bytes.begin() + 150}, ERROR_INVALID_DATA, 0},
      {"twoandahalf",
       {bytes.begin(), bytes.begin() + std::ptrdiff_t(224 + 2 * chunk + chunk / 2)},
       ERROR_SUCCESS, 2},
      {"hugeindex", hugeIndex, ERROR_SUCCESS, 4},
  };
  for (const Case& c : cases) {
    AviReader r;
    EXPECT_EQ(r.Open(write(c.name, c.data)), c.open) << c.name;
    EXPECT_EQ(r.FrameCount(), c.frames) << c.name;
    std::vector<std::uint8_t> bgr;
    for (std::uint32_t f = 0; f < c.frames; ++f)
      EXPECT_EQ(r.ReadFrame(f, bgr), ERROR_SUCCESS) << c.name << " frame " << f;
    // Frame numbers start at 0, so this asks for the one just past the end. For the refused files
    // it asks a reader whose Open failed for frame 0, which must return an error too.
    EXPECT_NE(r.ReadFrame(c.frames, bgr), ERROR_SUCCESS) << c.name;
  }
}

TEST(AviCompressors, ListAndAcceptance) {
  const auto list = InstalledCompressors();
  ASSERT_FALSE(list.empty());
  // The default compressor is the first in the list.
  EXPECT_EQ(list.front().handler, DefaultCompressor());
  BitmapInfoHeader f;
  f.width = 2048;
  f.height = 1536;
  EXPECT_TRUE(CompressorAccepts(kHandlerMjpeg, f));
  EXPECT_TRUE(CompressorAccepts(kHandlerDib, f));
  BitmapInfoHeader grey = f;
  grey.bitCount = 8;
  EXPECT_FALSE(CompressorAccepts(kHandlerMjpeg, grey));
  BitmapInfoHeader wide = f;
  // JPEG stores width and height in 16 bits, so 65535 is the most it can hold.
  wide.width = 70000;
  EXPECT_FALSE(CompressorAccepts(kHandlerMjpeg, wide));
  EXPECT_EQ(FourccText(kHandlerMjpeg), "MJPG");
  // DIB rows are rounded up to a multiple of 4 bytes: 66 * 3 = 198 becomes 200, while 640 * 3 =
  // 1920 already fits.
  EXPECT_EQ(DibStride(66), 200u);
  EXPECT_EQ(DibStride(640), 1920u);
}

}  // namespace
