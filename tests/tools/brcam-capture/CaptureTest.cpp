// brcam-capture: its arguments, the format list, frames written to files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using UCHAR = unsigned char;

#include "tools/brcam-capture/Capture.h"

#ifdef QUENFOR_BRTF
#include <algorithm>
#include <cmath>

#include "platform/com/Com.h"
#include "platform/win/Library.h"
#include "tests/platform/com/TempRegistry.h"
#endif

namespace {

using ::testing::HasSubstr;

// Drives the capture tool in-process: Run parses an argument list as the command line would, hands
// the options to the tool's core and keeps its text in out_ and err_, while Read fetches the
// picture files it wrote. Each test works in its own temporary folder dir_, made in SetUp and
// deleted with its contents in TearDown. The tests judge a run by three things together: the exit
// status, the printed text and the exact bytes of the files.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/brcam-capture-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable array; dir_ keeps a
    // copy once the array is gone.
    dir_ = mkdtemp(pattern);
    // Both variables are settled before any run, so a value inherited from the caller's
    // environment cannot steer the tests.
    setenv("QUENFOR_SIM_STATE", dir_.c_str(), 1);
    unsetenv("QUENFOR_SIM");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the tool's core with these arguments.
  int Run(const std::vector<std::string>& args) {
    brcamcapture::Options options;
    std::string error;
    // Emptied on each call, so the two streams hold the text of the latest run only; a test that
    // needs earlier output must copy it first.
    out_.str("");
    err_.str("");
    if (!brcamcapture::parseArguments(args, &options, &error)) {
      err_ << error;
      // Rejected arguments give 2, which keeps them apart from the 1 that the tests expect when
      // run itself fails.
      return 2;
    }
    return brcamcapture::run(options, out_, err_);
  }
  // A file that cannot be opened reads as an empty string, so the callers' size checks also catch
  // a missing frame.
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
  }

  std::string dir_;
  std::ostringstream out_, err_;
};

TEST_F(CaptureTest, Arguments) {
  struct Case {
    std::vector<std::string> args;
    bool good;
  };
  const Case cases[] = {
      {{}, true},
      {{"--list", "--camera", "179m"}, true},
      {{"--size", "320x240", "--fps", "7.5", "--frames", "3", "--buffers", "2"}, true},
      {{"--size", "320"}, false},
      {{"--frames", "0"}, false},
      {{"--fps", "fast"}, false},
      {{"--buffers"}, false},
      {{"--colour"}, false},
      {{"--rgb", "--frames", "2"}, true},
      {{"--rgb", "--still"}, false},
  };
  for (const Case& k : cases) {
    brcamcapture::Options options;
    std::string error;
    EXPECT_EQ(brcamcapture::parseArguments(k.args, &options, &error), k.good)
        << ::testing::PrintToString(k.args);
    // The error text must be filled exactly when parsing fails: a refusal without a message fails
    // here, and so does a message on success.
    EXPECT_EQ(error.empty(), k.good);
  }
  brcamcapture::Options options;
  std::string error;
  ASSERT_TRUE(brcamcapture::parseArguments({"--size", "320x240", "--fps", "7.5"}, &options, &error));
  EXPECT_EQ(options.width, 320);
  EXPECT_EQ(options.height, 240);
  EXPECT_DOUBLE_EQ(options.fps, 7.5);
}

TEST_F(CaptureTest, ListsTheFormatsOfBothPins) {
  // The part after the colon comes back as the serial number, and model 179 is printed again in
  // hexadecimal as its id: 11 * 16 + 3 = 179, or 0xB3.
  ASSERT_EQ(Run({"--list", "--camera", "179c:12345678"}), 0) << err_.str();
  // A copy, since the second Run below clears out_.
  const std::string out = out_.str();
  EXPECT_THAT(out, HasSubstr("Camera model 179: id 0x00B3, serial 12345678"));
  EXPECT_THAT(out, HasSubstr("Pin 0 (capture), 3 formats:"));
  EXPECT_THAT(out, HasSubstr("Pin 1 (still), 3 formats:"));
  EXPECT_THAT(out, HasSubstr("#0  RAW8       GRBG  2048 x 1536"));
  // Two bytes a sample: 2048 * 1536 * 2 = 6291456.
  EXPECT_THAT(out, HasSubstr("#1  RAW16      GRBG  2048 x 1536  16 bits,   6291456 bytes"));
  EXPECT_THAT(out, HasSubstr("#2  RAW8       GRBG  1024 x 768"));
  ASSERT_EQ(Run({"--list", "--camera", "160m"}), 0) << err_.str();
  EXPECT_THAT(out_.str(), HasSubstr("#1  RAW16      mono  1280 x 1024"));
}

// Each frame lands in a PGM file of the format's size; nothing is lost.
TEST_F(CaptureTest, StreamsFramesToFiles) {
  const std::string folder = dir_ + "/frames";
  ASSERT_EQ(Run({"--size", "320x240", "--frames", "5", "--out", folder}), 0) << err_.str();
  EXPECT_THAT(out_.str(), HasSubstr("Streaming pin 0: RAW8 GRBG 320 x 240"));
  EXPECT_THAT(out_.str(), HasSubstr("Captured 5 frames"));
  EXPECT_THAT(out_.str(), HasSubstr("Lost requests: 0, frames without data: 0"));
  EXPECT_THAT(out_.str(), HasSubstr("Dropped frames: 0"));
  const std::string header = "P5\n320 240\n255\n";
  for (int i = 1; i <= 5; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.pgm", i);
    const std::string file = Read(folder + name);
    // The header takes 15 bytes and the samples one byte each, so a whole frame is 15 + 76800 =
    // 76815 bytes.
    ASSERT_EQ(file.size(), header.size() + 320 * 240) << name;
    EXPECT_EQ(file.substr(0, header.size()), header);
  }
  // Numbering starts at 1, so a sixth file would mean that the run went past --frames.
  EXPECT_FALSE(std::filesystem::exists(folder + "/frame-0006.pgm"));

  // 16-bit samples: big-endian with a maximum that holds them.
  const std::string wide = dir_ + "/wide";
  ASSERT_EQ(Run({"--format", "1", "--size", "64x48", "--frames", "2", "--out", wide}), 0)
      << err_.str();
  const std::string file = Read(wide + "/frame-0001.pgm");
  int width = 0, height = 0, maximum = 0, offset = 0;
  // The %n stores where the samples begin but is not counted in the result, hence 3 and not 4.
  ASSERT_EQ(std::sscanf(file.c_str(), "P5\n%d %d\n%d\n%n", &width, &height, &maximum, &offset), 3);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  ASSERT_EQ(file.size(), std::size_t(offset) + 64 * 48 * 2);
  // Such a maximum shares no bit with its successor: 1023 & 1024 is 0, while 1000 & 1001 is not.
  EXPECT_EQ((maximum + 1) & maximum, 0);  // 2^k - 1
  int largest = 0;
  for (std::size_t i = std::size_t(offset); i + 1 < file.size(); i += 2)
    largest = std::max(largest, UCHAR(file[i]) << 8 | UCHAR(file[i + 1]));
  EXPECT_LE(largest, maximum);
  // Some sample must use the top bit: with a maximum of 1023 one has to exceed 511, so 8-bit
  // values merely stored in two bytes, at most 255, would fail.
  EXPECT_GT(largest, maximum / 2);
  EXPECT_LE(maximum, 1023);  // 10 significant bits
}

#ifdef QUENFOR_BRTF
// PPM files of the whole path: the driver, the capture filter and the colour
// filter, which must be registered first.
TEST_F(CaptureTest, ThroughTheColourFilterToRgb) {
  test_support::ProcessRegistry();
  HMODULE brtf = LoadLibraryA(std::filesystem::canonical(QUENFOR_BRTF).c_str());
  ASSERT_NE(brtf, nullptr);
  auto entry = [&](const char* name) {
    return reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(brtf, name));
  };
  // Unregistering first makes the missing-filter run below independent of what was registered
  // before; the same command must then succeed once the filter is registered.
  ASSERT_EQ(entry("DllUnregisterServer")(), S_OK);
  const std::string folder = dir_ + "/rgb";
  EXPECT_EQ(Run({"--rgb", "--size", "320x256", "--frames", "3", "--out", folder}), 1);
  EXPECT_THAT(err_.str(), HasSubstr("\"Bayer To RGB\" is not registered"));

  ASSERT_EQ(entry("DllRegisterServer")(), S_OK);
  ASSERT_EQ(Run({"--rgb", "--size", "320x256", "--frames", "3", "--out", folder}), 0)
      << err_.str();
  EXPECT_THAT(out_.str(), HasSubstr("Streaming pin 0 through \"Bayer To RGB\": RAW8 GRBG 320 x 256"));
  EXPECT_THAT(out_.str(), HasSubstr("to RGB24 320 x 256; demosaicing 1, correction matrix 1"));
  EXPECT_THAT(out_.str(), HasSubstr("Captured 3 RGB frames"));
  EXPECT_THAT(out_.str(), HasSubstr("lost requests: 0"));
  const std::string header = "P6\n320 256\n255\n";
  for (int i = 1; i <= 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.ppm", i);
    const std::string file = Read(folder + name);
    ASSERT_EQ(file.size(), header.size() + 320 * 256 * 3) << name;
    EXPECT_EQ(file.substr(0, header.size()), header);
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/frame-0004.ppm"));

  // Rows top-down as in the raw frame: the profile of row means follows the
  // raw frame's, and not upside down.
  ASSERT_EQ(Run({"--size", "320x256", "--frames", "1", "--out", dir_ + "/raw"}), 0) << err_.str();
  const std::string raw = Read(dir_ + "/raw/frame-0001.pgm");
  const std::string rgb = Read(folder + "/frame-0001.ppm");
  // 15 is the length of the raw file's header, "P5\n320 256\n255\n", and is used again below as
  // the offset of its first sample.
  ASSERT_EQ(raw.size(), 15 + 320 * 256u);
  std::vector<double> rawRows(256), rgbRows(256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 320; ++x) {
      rawRows[std::size_t(y)] += UCHAR(raw[15 + std::size_t(y) * 320 + std::size_t(x)]);
      // The + 1 picks the green byte of each RGB triple: pixel 2 of row 0 lies at header + 2 * 3 +
      // 1 = header + 7.
      rgbRows[std::size_t(y)] += UCHAR(rgb[header.size() + (std::size_t(y) * 320 + std::size_t(x)) * 3 + 1]);
    }
  // Pearson's correlation of two row profiles. It ignores offset and scale, so row sums serve as
  // well as means and the filter may change the brightness. b is taken by value, because flipping
  // reverses it.
  auto correlation = [](const std::vector<double>& a, std::vector<double> b, bool flip) {
    if (flip) std::reverse(b.begin(), b.end());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) ma += a[i] / double(a.size()), mb += b[i] / double(a.size());
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      ab += (a[i] - ma) * (b[i] - mb);
      aa += (a[i] - ma) * (a[i] - ma);
      bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
  };
  EXPECT_GT(correlation(rawRows, rgbRows, false), 0.9);
  // The flipped comparison guards the one above: a picture whose profile is nearly symmetric from
  // top to bottom would pass either way up and prove nothing.
  EXPECT_LT(correlation(rawRows, rgbRows, true), 0.5);
}

// The full sensor's 8-bit and 16-bit formats show the same scene with the same
// noise: the same raw picture and, through the colour filter, the same RGB.
TEST_F(CaptureTest, SixteenBitFullSensorGivesTheEightBitPicture) {
  test_support::ProcessRegistry();
  HMODULE brtf = LoadLibraryA(std::filesystem::canonical(QUENFOR_BRTF).c_str());
  ASSERT_NE(brtf, nullptr);
  auto entry = [&](const char* name) {
    return reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(brtf, name));
  };
  // Registered here too, so that this test does not rely on another having run before it.
  ASSERT_EQ(entry("DllRegisterServer")(), S_OK);
  struct Picture {
    int width = 0, height = 0, maximum = 0;
    std::string bytes;
  };
  auto read = [](const std::string& file) {
    Picture p;
    const std::string text = Read(file);
    int offset = 0;
    char kind = 0;
    // Reads both P5 and P6 headers. When the header does not parse, bytes stays empty and the size
    // assertions below fail.
    if (std::sscanf(text.c_str(), "P%c\n%d %d\n%d\n%n", &kind, &p.width, &p.height, &p.maximum,
                    &offset) == 4)
      p.bytes = text.substr(std::size_t(offset));
    return p;
  };
  // A camera without sensor-shift actuators: their warm-up would move the
  // picture between the runs by the time each took.
  const std::vector<std::string> camera = {"--camera", "161c", "--frames", "1"};
  auto run = [&](const std::string& format, bool rgb) {
    std::vector<std::string> args = camera;
    // Format and kind name the folder, as in 0raw or 1rgb, so the four runs do not overwrite one
    // another's frame-0001.
    args.insert(args.end(), {"--format", format, "--out", dir_ + "/" + format + (rgb ? "rgb" : "raw")});
    if (rgb) args.push_back("--rgb");
    EXPECT_EQ(Run(args), 0) << err_.str();
    return read(dir_ + "/" + format + (rgb ? "rgb" : "raw") + "/frame-0001." + (rgb ? "ppm" : "pgm"));
  };
  // The order matters: the wide run comes last, so out_ holds its text for the check that follows.
  const Picture narrow = run("0", false), wide = run("1", false);
  EXPECT_THAT(out_.str(), HasSubstr("RAW16 GRBG 1280 x 1024, 16 bits"));
  ASSERT_EQ(narrow.bytes.size(), 1280u * 1024u);
  ASSERT_EQ(wide.bytes.size(), 2u * narrow.bytes.size());
  EXPECT_EQ(wide.maximum, 1023);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < narrow.bytes.size(); ++i) {
    const int sample = UCHAR(wide.bytes[2 * i]) << 8 | UCHAR(wide.bytes[2 * i + 1]);
    // Dropping the two low bits brings 10-bit samples to 8 bits: 1023 >> 2 is 255, and 512 to 515
    // all give 128. The comparison adds 1 for each sample that differs.
    differ += sample >> 2 != UCHAR(narrow.bytes[i]);
  }
  EXPECT_EQ(differ, 0u);

  const Picture rgb8 = run("0", true), rgb16 = run("1", true);
  EXPECT_THAT(out_.str(), HasSubstr("through \"Bayer To RGB\": RAW16 GRBG 1280 x 1024"));
  ASSERT_EQ(rgb8.bytes.size(), 1280u * 1024u * 3u);
  ASSERT_EQ(rgb16.bytes.size(), rgb8.bytes.size());
  std::size_t off = 0;
  int largest = 0;
  for (std::size_t i = 0; i < rgb8.bytes.size(); ++i) {
    const int d = std::abs(int(UCHAR(rgb8.bytes[i])) - int(UCHAR(rgb16.bytes[i])));
    off += d != 0;
    largest = std::max(largest, d);
  }
  // The RGB pictures must match byte for byte; the largest difference is gathered only to tell a
  // rounding slip from a different picture when this fails.
  EXPECT_EQ(off, 0u) << "largest difference " << largest;
}
#endif

TEST_F(CaptureTest, TakesStills) {
  // Without --out, the frames are judged by the printed report alone.
  ASSERT_EQ(Run({"--still", "--size", "64x64", "--frames", "3"}), 0) << err_.str();
  EXPECT_THAT(out_.str(), HasSubstr("Streaming pin 1"));
  EXPECT_THAT(out_.str(), HasSubstr("Captured 3 frames"));
}

TEST_F(CaptureTest, Failures) {
  // These arguments parse, so the failure comes from run and the status is 1, not 2.
  EXPECT_EQ(Run({"--format", "7"}), 1);
  EXPECT_THAT(err_.str(), HasSubstr("no format #7 on pin 0"));
  EXPECT_EQ(Run({"--size", "321x240"}), 1);  // off the size granularity
  EXPECT_THAT(err_.str(), HasSubstr("the pin takes no such format"));
  EXPECT_EQ(Run({"--camera", "fancy"}), 1);
  const std::string file = dir_ + "/file";
  std::ofstream(file) << "x";
  // A regular file stands where the output folder should be, so the run must report failure.
  EXPECT_EQ(Run({"--frames", "1", "--out", file}), 1);
}

}  // namespace
