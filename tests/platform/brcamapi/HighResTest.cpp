#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <semaphore>
#include <string>
#include <thread>
#include <complex>
#include <numbers>
#include <numeric>
#include <vector>

#include "Fixture.h"
#include "platform/brcamapi/HighResPlan.h"
#include "platform/camsim/Actuator.h"
#include "platform/camsim/Camera.h"
#include "platform/camsim/Factory.h"

namespace brcam = platform::brcamapi;
namespace camsim = platform::camsim;

namespace {

class HighResTest : public BrcamTest {
 protected:
  void SetUp() override {
    BrcamTest::SetUp();
    camsim::setTimeSpeed(200);
  }
};

struct Progress {
  std::vector<std::pair<int, int>> calls;
  int cancelStage = -1;
  int cancelAt = 101;
  static int32_t callback(void* context, int32_t stage, int32_t percent) {
    auto* p = static_cast<Progress*>(context);
    p->calls.emplace_back(stage, percent);
    return stage == p->cancelStage && percent >= p->cancelAt ? 0 : 1;
  }
};

TEST_F(HighResTest, OutputSizePerCode) {
  struct Case {
    uint32_t code;
    int tenths;      // colour camera
    int tenthsMono;  // monochrome camera
  };
  const Case cases[] = {{1, 10, 10},  {2, 20, 20},  {4, 30, 30},  {8, 40, 40},  {33, 10, 10},
                        {34, 15, 15}, {35, 20, 20}, {36, 25, 25}, {37, 15, 15}, {38, 20, 20},
                        {39, 30, 40}, {65, 20, 20}, {66, 10, 10}, {67, 40, 40}, {68, 25, 25},
                        {69, 30, 30}, {70, 40, 40}, {71, 30, 30}};
  for (const char* sim : {"160c:1", "160m:2"}) {
    useCameras(sim);
    const bool mono = sim[3] == 'm';
    const BRCAM_HANDLE h = open();
    const BRCAM_FRAME_FORMAT w = window(600, 480, 42, 34);
    for (const Case& c : cases) {
      const int tenths = mono ? c.tenthsMono : c.tenths;
      const std::size_t outW = std::size_t(tenths) * 42 / 10, outH = std::size_t(tenths) * 34 / 10;
      std::vector<uint8_t> out(outW * outH * 3 + 64, 0xEE);
      ASSERT_TRUE(BrcamBuildHighResImage(h, &w, out.data(), c.code)) << sim << " " << c.code;
      EXPECT_EQ(out[outW * outH * 3], 0xEE) << c.code;  // nothing beyond the image
      EXPECT_NE(out[outW * outH * 3 - 1], 0xEE) << c.code;
      const double mean =
          std::accumulate(out.begin(), out.end() - 64, 0.0) / double(outW * outH * 3);
      EXPECT_GT(mean, 20) << c.code;  // a real image, not an empty buffer
    }
    BrcamCameraClose(h);
  }
}

TEST_F(HighResTest, WindowIsDividedByTheCurrentReduction) {
  const BRCAM_HANDLE h = open();
  BRCAM_FRAME_FORMAT live = window(0, 0, 1280, 1024, 2);
  ASSERT_TRUE(BrcamSetFormat(h, &live, 0));
  const BRCAM_FRAME_FORMAT w = window(560, 448, 160, 128);
  std::vector<uint8_t> out(2 * 80 * 2 * 64 * 3 + 1, 0xEE);
  ASSERT_TRUE(BrcamBuildHighResImage(h, &w, out.data(), 2));
  EXPECT_EQ(out.back(), 0xEE);
  // Beyond 5120 x 4096 pixels a build is refused.
  BRCAM_FRAME_FORMAT full = window(0, 0, 1280, 1024);
  ASSERT_TRUE(BrcamSetFormat(h, &full, 0));
  EXPECT_FALSE(BrcamBuildHighResImage(h, &full, out.data(), 0x99));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_NOT_CONFIGURED);
}

struct Shots {
  std::vector<uint32_t> lengths;
  std::vector<int> tags;
  int width = 0, height = 0;
  static void callback(void* context, uint8_t* data, uint32_t length) {
    auto* s = static_cast<Shots*>(context);
    s->lengths.push_back(length);
    int tag = 0;
    for (int i = 0; i < 8; ++i) tag = tag << 1 | (data[length - 8 + i] & 1);
    s->tags.push_back(tag);
    // A correction in place: the image area becomes mid grey.
    const int stride = s->width + 8;
    for (int y = 4; y < s->height + 4; ++y)
      for (int x = 4; x < s->width + 4; ++x) data[y * stride + x] = 100;
  }
};

TEST_F(HighResTest, ShotsPassThroughTheStreamingCallbacksAsTaggedBorderedFrames) {
  const BRCAM_HANDLE h = open();
  Shots shots;
  shots.width = 40;
  shots.height = 30;
  ASSERT_GE(BrcamAddStreamingCallback(h, &Shots::callback, &shots), 1);
  const BRCAM_FRAME_FORMAT w = window(620, 500, 40, 30);
  std::vector<uint8_t> out(80 * 60 * 3);
  ASSERT_TRUE(BrcamBuildHighResImage(h, &w, out.data(), 2));
  ASSERT_EQ(shots.lengths.size(), 16u);
  for (std::size_t k = 0; k < 16; ++k) {
    EXPECT_EQ(shots.lengths[k], 48u * 38u);
    EXPECT_EQ(shots.tags[k], int(k));
  }
  // The build combines the corrected shots: a flat grey image.
  for (std::size_t i = 0; i < out.size(); i += 3) {
    ASSERT_NEAR(out[i], out[i + 1], 1) << i;
    ASSERT_NEAR(out[i + 1], 100, 2) << i;
  }
  // Code 39 skips the empty rows of its table: 9 shots and the return to base.
  shots.lengths.clear();
  std::vector<uint8_t> out39(120 * 90 * 3);
  ASSERT_TRUE(BrcamBuildHighResImage(h, &w, out39.data(), 39));
  EXPECT_EQ(shots.lengths.size(), 10u);
}

TEST_F(HighResTest, ProgressStagesAndCancel) {
  const BRCAM_HANDLE h = open();
  const BRCAM_FRAME_FORMAT w = window(600, 480, 64, 48);
  std::vector<uint8_t> out(128 * 96 * 3, 0x80);
  Progress p;
  ASSERT_TRUE(BrcamBuildHighResImageEx(h, &w, out.data(), 2, &Progress::callback, &p));
  ASSERT_GE(p.calls.size(), 4u);
  EXPECT_EQ(p.calls.front(), std::make_pair(0, 0));
  EXPECT_EQ(p.calls.back(), std::make_pair(1, 100));
  bool inStage1 = false;
  int last = -1;
  for (const auto& [stage, percent] : p.calls) {
    ASSERT_TRUE(stage == 0 || stage == 1);
    if (stage == 1 && !inStage1) {
      inStage1 = true;
      EXPECT_EQ(last, 100);  // acquisition finished first
      last = -1;
    }
    EXPECT_GE(percent, last);
    EXPECT_LE(percent, 100);
    last = percent;
  }
  // Cancelling in either stage fails with 48 and leaves the buffer alone.
  for (int stage : {0, 1}) {
    std::vector<uint8_t> untouched(128 * 96 * 3, 0x80);
    Progress c;
    c.cancelStage = stage;
    c.cancelAt = stage == 0 ? 50 : 1;
    EXPECT_FALSE(BrcamBuildHighResImageEx(h, &w, untouched.data(), 2, &Progress::callback, &c));
    EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_CANCELLED);
    EXPECT_TRUE(
        std::all_of(untouched.begin(), untouched.end(), [](uint8_t v) { return v == 0x80; }));
    EXPECT_EQ(c.calls.back().first, stage);
    if (stage == 0) {
      EXPECT_LT(c.calls.back().second, 100);
    }
  }
  // The actuators are back where they were.
  int x, y;
  brcam::cameraOf(h)->actuatorPwm(&x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

// Amplitude of the component of a row with `cycles` periods over its length.
double amplitude(const std::vector<double>& row, double cycles) {
  std::complex<double> acc = 0;
  const double n = double(row.size());
  const double mean = std::accumulate(row.begin(), row.end(), 0.0) / n;
  for (std::size_t i = 0; i < row.size(); ++i)
    acc += (row[i] - mean) * std::polar(1.0, -2 * std::numbers::pi * cycles * double(i) / n);
  return 2 * std::abs(acc) / n / mean;
}

TEST_F(HighResTest, ResolvesAFinePatternBetterThanOneFrame) {
  const BRCAM_HANDLE h = open();
  // Vertical bars 1.6 pixels apart: beyond what one frame can sample.
  const double period = 1.6;
  brcam::cameraOf(h)->setScene({camsim::SceneKind::Grating, 0.45, period, 0, 0.9});
  ASSERT_TRUE(BrcamSetProperty(h, 20, 20, 0));
  const int w = 128, hgt = 32;
  const BRCAM_FRAME_FORMAT win = window(576, 496, w, hgt);
  ASSERT_TRUE(BrcamSetFormat(h, &win, 0));
  std::vector<uint8_t> built(2 * w * 2 * hgt * 3);
  ASSERT_TRUE(BrcamBuildHighResImage(h, &win, built.data(), 2));

  std::vector<uint8_t> raw(w * hgt), rgb(w * hgt * 3);
  ASSERT_TRUE(BrcamTakeVideo(h, 1, raw.data()));
  BRCAM_CONVERSION_PARAMS p{3, 14};
  ASSERT_TRUE(BrcamConvertFrameToRgb24(h, rgb.data(), raw.data(), w, hgt, 0, &p));

  // Mean green profiles along x. The bars have w / period cycles over the
  // window; one frame samples them at the alias frequency 1 - 1 / period
  // cycles a pixel instead.
  const double trueCycles = w / period;
  const double aliasCycles = w * (1 - 1 / period);
  std::vector<double> builtRow(2 * w, 0.0), frameRow(w, 0.0);
  for (int y = 8; y < 2 * hgt - 8; ++y)
    for (int x = 0; x < 2 * w; ++x) builtRow[x] += built[(std::size_t(y) * 2 * w + x) * 3 + 1];
  for (int y = 4; y < hgt - 4; ++y)
    for (int x = 0; x < w; ++x) frameRow[x] += rgb[(std::size_t(y) * w + x) * 3 + 1];
  const double buildTrue = amplitude(builtRow, trueCycles);
  const double buildAlias = amplitude(builtRow, aliasCycles);
  const double frameAlias = amplitude(frameRow, aliasCycles);
  EXPECT_GT(buildTrue, 0.1);
  EXPECT_GT(buildTrue, 4 * buildAlias) << buildTrue << " " << buildAlias;
  EXPECT_GT(frameAlias, 0.5 * buildTrue) << frameAlias;  // the frame shows false bars
}

TEST_F(HighResTest, UncalibratedCameraRefusesBuilds) {
  useCameras("160c:42/uncalibrated");
  const BRCAM_HANDLE h = open();
  const BRCAM_FRAME_FORMAT w = window(600, 480, 64, 48);
  std::vector<uint8_t> out(64 * 48 * 3);
  EXPECT_FALSE(BrcamBuildHighResImage(h, &w, out.data(), 1));
  EXPECT_EQ(BrcamGetLastError(), BRCAM_ERR_NOT_CONFIGURED);
}

// The plan read from a table and block alone, against the factory's calibration
// of a colour camera.
class HighResPlanTest : public ::testing::Test {
 protected:
  HighResPlanTest() {
    camsim::CameraConfig config;
    config.model = 160;
    config.serial = 1234567;
    const camsim::Actuator actuator(std::uint64_t(config.serial) * 0x100000001B3ull + config.model);
    const camsim::FactoryState f = camsim::factoryState(config, actuator);
    table_ = f.descriptor;
    eeprom_ = f.eeprom;
  }
  // The table entry of a code and its first row.
  int entryOf(uint32_t code, int* firstRow) const {
    for (int t = 0; t < 18; ++t)
      if (table_[std::size_t(4 * t)] == code) {
        *firstRow = table_[std::size_t(4 * t + 2)] | table_[std::size_t(4 * t + 3)] << 8;
        return t;
      }
    return -1;
  }
  uint16_t field(int row, int f) const {
    const std::size_t o = std::size_t(row) * 12 + std::size_t(f) * 2;
    return uint16_t(eeprom_[o] | eeprom_[o + 1] << 8);
  }
  void setField(int row, int f, uint16_t v) {
    const std::size_t o = std::size_t(row) * 12 + std::size_t(f) * 2;
    eeprom_[o] = uint8_t(v);
    eeprom_[o + 1] = uint8_t(v >> 8);
  }

  std::array<uint8_t, camsim::kDescriptorSize> table_{};
  std::array<uint8_t, camsim::kEepromSize> eeprom_{};
};

TEST_F(HighResPlanTest, FollowsTheTableToTheMovementRows) {
  const std::pair<uint32_t, int> codes[] = {{1, 10},    {2, 20},    {8, 40},
                                            {0x21, 10}, {0x27, 30}, {0x47, 30}};
  for (const auto& [code, tenths] : codes) {
    int firstRow = 0;
    const int entry = entryOf(code, &firstRow);
    ASSERT_GE(entry, 0) << code;
    brcam::HighResPlan plan;
    ASSERT_TRUE(brcam::planHighRes(table_, eeprom_, code, false, &plan)) << code;
    EXPECT_EQ(plan.entry, entry);
    EXPECT_EQ(plan.firstRow, firstRow);
    EXPECT_EQ(plan.tenths, tenths);
    const auto nominal = camsim::nominalShots(entry, false);
    ASSERT_EQ(plan.steps.size(), nominal.size()) << code;
    for (std::size_t k = 0; k < nominal.size(); ++k) {
      const brcam::HighResStep& s = plan.steps[k];
      const int row = firstRow + int(k);
      EXPECT_EQ(s.skip, field(row, 0) == 0 && field(row, 1) == 0);
      EXPECT_EQ(s.firstX, field(row, 2));
      EXPECT_EQ(s.firstY, field(row, 3));
      EXPECT_EQ(s.finalX, field(row, 4));
      EXPECT_EQ(s.finalY, field(row, 5));
      EXPECT_DOUBLE_EQ(s.settleSeconds, field(row, 1) * 0.05e-3 + field(row, 0) * 0.016e-3);
      EXPECT_DOUBLE_EQ(s.x, nominal[k].first) << code << " " << k;
      EXPECT_DOUBLE_EQ(s.y, nominal[k].second) << code << " " << k;
    }
  }
}

TEST_F(HighResPlanTest, RefusesCodesWithoutAUsableSequence) {
  brcam::HighResPlan plan;
  EXPECT_FALSE(brcam::planHighRes(table_, eeprom_, 0x99, false, &plan));   // no entry
  EXPECT_FALSE(brcam::planHighRes(table_, eeprom_, 0x101, false, &plan));  // not a table code
  EXPECT_TRUE(plan.steps.empty());
  // Rows up to the block's last one are taken; one more runs past it.
  int firstRow = 0;
  const int entry = entryOf(8, &firstRow);
  ASSERT_GE(entry, 0);
  const int count = int(camsim::nominalShots(entry, false).size());
  for (const int first : {324 - count, 324 - count + 1, 0xFFFF}) {
    table_[std::size_t(4 * entry + 2)] = uint8_t(first);
    table_[std::size_t(4 * entry + 3)] = uint8_t(first >> 8);
    EXPECT_EQ(brcam::planHighRes(table_, eeprom_, 8, false, &plan), first == 324 - count) << first;
  }
}

TEST_F(HighResPlanTest, RasterCalibratedWithInvertedAxesRunsBackwards) {
  int firstRow = 0;
  const int entry = entryOf(2, &firstRow);  // a 4 x 4 raster
  ASSERT_EQ(entry, 1);
  const int n = 4;
  // Columns (rows) of the raster step towards lower PWM values.
  for (int k = 0; k < n * n; ++k) {
    setField(firstRow + k, 4, uint16_t(800 - 100 * (k % n)));
    setField(firstRow + k, 5, uint16_t(800 - 100 * (k / n)));
  }
  setField(firstRow + 5, 0, 0);  // an empty row: no shot
  setField(firstRow + 5, 1, 0);
  brcam::HighResPlan plan;
  ASSERT_TRUE(brcam::planHighRes(table_, eeprom_, 2, false, &plan));
  ASSERT_EQ(plan.steps.size(), std::size_t(n * n));
  const auto nominal = camsim::nominalShots(entry, false);
  for (int k = 0; k < n * n; ++k) {
    EXPECT_DOUBLE_EQ(plan.steps[std::size_t(k)].x, 1.5 - nominal[std::size_t(k)].first) << k;
    EXPECT_DOUBLE_EQ(plan.steps[std::size_t(k)].y, 1.5 - nominal[std::size_t(k)].second) << k;
    EXPECT_EQ(plan.steps[std::size_t(k)].skip, k == 5) << k;
  }
}

}  // namespace

namespace {

// The scheduling state of a thread of this process ('R' running, 'S' asleep).
char threadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = all.rfind(')');
  return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
}

// Another user of the sensor (a build, a snapshot), asked for from inside a
// live frame's callback: no live frame can come between the request and the
// moment the user waits for the sensor. It runs on the stream's processor at
// the lowest priority, so that a stream which takes the sensor back at once
// leaves it no turn. Counts the live frames until the user's first frame
// (a build's tagged shot, a snapshot) comes.
struct SensorTurns {
  std::function<void()> request;
  uint32_t liveLength = 0;
  std::atomic<int> live{0};
  std::atomic<int> requestedAt{-1};
  std::atomic<int> servedAt{-1};
  std::atomic<bool> starved{false};
  std::atomic<pid_t> userTid{0};
  std::atomic<bool> calling{false};
  std::binary_semaphore go{0};
  std::thread user;

  void start() {
    user = std::thread([this] {
      userTid = pid_t(::syscall(SYS_gettid));
      ::setpriority(PRIO_PROCESS, 0, 19);  // this thread only (Linux)
      go.acquire();
      calling = true;
      request();
    });
    while (userTid.load() == 0) std::this_thread::yield();
  }
  static void streamed(void* context, uint8_t*, uint32_t length) {
    auto* t = static_cast<SensorTurns*>(context);
    if (length != t->liveLength) {
      t->served();
      return;
    }
    const int n = ++t->live;
    if (n == 20) {
      t->requestedAt = n;
      t->go.release();
      // Until the user waits for the sensor: asleep in its call for a while,
      // not for a moment on a lock of its own (or a generous while).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (int asleep = 0; asleep < 20 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        asleep = t->calling.load() && threadState(t->userTid.load()) == 'S' ? asleep + 1 : 0;
      }
    }
    // The frame callback does real work in the viewer: the stream keeps the
    // sensor for most of its time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
    while (std::chrono::steady_clock::now() < until) {
    }
    const int asked = t->requestedAt.load();
    if (asked >= 0 && t->servedAt.load() < 0 && n - asked > 300) t->starved = true;
  }
  static void snapshot(void* context, uint8_t*, uint32_t) {
    static_cast<SensorTurns*>(context)->served();
  }
  void served() {
    int none = -1;
    servedAt.compare_exchange_strong(none, live.load());
  }
};

// A build or a still asked for while the camera streams at full speed gets the
// sensor once the frame in flight is out, at any time scale.
TEST_F(HighResTest, OtherUsersOfTheSensorGetItWhileTheCameraStreams) {
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  struct Restore {
    cpu_set_t set;
    ~Restore() { sched_setaffinity(0, sizeof set, &set); }
  } restore{all};
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // threads started from now on
  for (const char* sim : {"160c:11", "178c:12"}) {
    SCOPED_TRACE(sim);
    useCameras(sim);
    camsim::setTimeSpeed(1e4);
    const bool build = sim[2] == '0';
    const BRCAM_HANDLE h = open();
    BRCAM_FRAME_FORMAT live = window(480, 392, 320, 240);
    ASSERT_TRUE(BrcamSetFormat(h, &live, 0));
    ASSERT_TRUE(BrcamSetProperty(h, 20, 1, 0));
    SensorTurns turns;
    turns.liveLength = 320 * 240;
    std::atomic<BRCAM_BOOL> ok{0};
    std::vector<uint8_t> out(80 * 60 * 3), raw(640 * 480);
    turns.request = [&] {
      if (build) {
        const BRCAM_FRAME_FORMAT w = window(600, 480, 40, 30);
        ok = BrcamBuildHighResImageEx(h, &w, out.data(), 2, nullptr, nullptr);
      } else {
        BRCAM_SNAPSHOT_SETTINGS s{};
        s.exposure = 4;
        s.gain = 1;
        s.format = window(0, 0, 640, 480);
        ok = BrcamTakeSnapshot(h, &s, raw.data());
      }
    };
    turns.start();
    ASSERT_GE(BrcamAddStreamingCallback(h, &SensorTurns::streamed, &turns), 1);
    ASSERT_GE(BrcamAddSnapshotCallback(h, &SensorTurns::snapshot, &turns), 1);
    ASSERT_TRUE(BrcamStreamVideoControl(h, 1, nullptr));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (turns.servedAt.load() < 0 && !turns.starved.load() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A starved user is freed by stopping the stream.
    if (turns.servedAt.load() < 0) EXPECT_TRUE(BrcamStreamVideoControl(h, 0, nullptr));
    turns.user.join();
    EXPECT_TRUE(ok.load());
    ASSERT_GE(turns.servedAt.load(), 0) << "live frames while it waited: "
                                        << turns.live.load() - turns.requestedAt.load();
    // Only the frame in flight.
    EXPECT_EQ(turns.servedAt.load(), turns.requestedAt.load());
    // Once it is done the stream goes on.
    const int after = turns.live.load();
    while (turns.live.load() < after + 5 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(turns.live.load(), after + 5);
    ASSERT_TRUE(BrcamStreamVideoControl(h, 0, nullptr));
    BrcamCameraClose(h);
  }
}

}  // namespace
