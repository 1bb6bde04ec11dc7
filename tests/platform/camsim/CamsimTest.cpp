/*
 * Exercises the simulated cameras of platform::camsim and checks their images, properties, stored
 * state and plug events against worked numbers. A typical test builds a Camera from config(), sets
 * scene, format and properties, renders with frame() and reduces the bytes with mean() or
 * siteMean(). The fixture gives each of its tests an empty state folder through QUENFOR_SIM_STATE,
 * so a stored block can come only from the test itself. Environment variables, the time speed and
 * the Simulator instance belong to the whole process: a test sets the variables first, then calls
 * reload(), and puts things back at its end. The last tests feed rendered frames to
 * sensorshift::ProfileMeasurement and compare its result with the actuators' true position.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>

#include "platform/camsim/Clock.h"
#include "platform/camsim/Factory.h"
#include "platform/camsim/PlugControl.h"
#include "platform/camsim/Simulator.h"
#include "platform/camsim/StateFile.h"
#include "sensorshift/MovementTables.h"
#include "sensorshift/ProfileMeasurement.h"

namespace camsim = platform::camsim;
using camsim::Camera;
using camsim::CameraConfig;
using camsim::FrameFormat;

namespace {

// Each test keeps its persisted camera state in a fresh folder.
class CamsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/camsim-test-XXXXXX";
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a folder
    // that was not made.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("QUENFOR_SIM_STATE", dir_.c_str(), 1);
  }
  // The variable keeps naming the removed folder until the next SetUp overwrites it.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Stored state is found again by serial number, so two cameras of one test with the same serial
  // share it. Tests that need independent cameras pass a serial of their own.
  static CameraConfig config(std::uint32_t model = 160, bool mono = false,
                             std::uint32_t serial = 1234567) {
    CameraConfig c;
    c.model = model;
    c.monochrome = mono;
    c.serial = serial;
    return c;
  }
  // Position and size are in sensor pixels, before subsampling: window(0, 0, 640, 480, 2) yields
  // an image of 320 x 240. The same step and binning flag go to both axes.
  static FrameFormat window(int x, int y, int w, int h, int sub = 1, bool bin = false) {
    FrameFormat f;
    f.xOffset = std::uint32_t(x);
    f.yOffset = std::uint32_t(y);
    f.width = std::uint32_t(w);
    f.height = std::uint32_t(h);
    f.subSampleX = f.subSampleY = std::uint16_t(sub);
    f.flagsX = f.flagsY = bin ? 1 : 0;
    return f;
  }
  // A live frame of the camera's current format.
  static std::vector<std::uint8_t> frame(Camera& cam, int border = 0, int tag = -1) {
    // The job is a copy of the camera's current settings, so border and tag apply to this one
    // frame. The buffer has to be sized with the same border that render() gets: 640 x 480 with
    // border 4 needs 648 x 488 bytes, and 16-bit samples double the size.
    camsim::RenderJob job = cam.liveJob();
    job.border = border;
    job.tag = tag;
    std::vector<std::uint8_t> out(Camera::frameBytes(job.format, border));
    cam.render(job, out.data());
    return out;
  }
  // Mean of the sites of one mosaic position (row parity, column parity).
  static double siteMean(const std::vector<std::uint8_t>& f, int w, int h, int rp, int cp) {
    // Steps of two stay on one of the four mosaic positions: in 320 x 240 that is 160 x 120 =
    // 19200 samples. The width must be that of the stored row, borders included, and the samples
    // must be 8-bit.
    double sum = 0;
    int n = 0;
    for (int y = rp; y < h; y += 2)
      for (int x = cp; x < w; x += 2) {
        sum += f[std::size_t(y) * w + x];
        ++n;
      }
    return sum / n;
  }
  static double mean(const std::vector<std::uint8_t>& f) {
    // The start value 0.0 makes accumulate add in double; an integer 0 would make it add in int.
    return std::accumulate(f.begin(), f.end(), 0.0) / double(f.size());
  }

  std::string dir_;
};

TEST_F(CamsimTest, ParsesTheCameraList) {
  auto d = camsim::parseSimConfig("");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].model, 160u);
  EXPECT_FALSE(d[0].monochrome);
  // A camera listed without a serial gets model * 100000 plus its place in the list, here 160 *
  // 100000 + 1. The third entry below gets 16000003 in the same way.
  EXPECT_EQ(d[0].serial, 16000001u);

  EXPECT_TRUE(camsim::parseSimConfig("none").empty());

  std::string errors;
  auto l = camsim::parseSimConfig(
      " 160c:1234567 , 423m:2000001/usb1, 160/uncalibrated/noopen,"
      "abc, 178:1234567, 179/bogus, 160:11/reversed, 160:12/reversedy, 160:55/slide/clip254",
      &errors);
  // Nine entries go in and three are dropped whole: "abc", the 178 that repeats serial 1234567,
  // and 179 with its unknown option. The later entries move up, so l[3] is 160:11 and l[5] is
  // 160:55.
  ASSERT_EQ(l.size(), 6u);
  EXPECT_TRUE(l[5].slide);
  EXPECT_TRUE(l[5].clip254);
  EXPECT_FALSE(l[0].slide || l[0].clip254 || l[2].slide || l[3].slide);
  EXPECT_EQ(l[0].serial, 1234567u);
  EXPECT_EQ(l[1].model, 423u);
  EXPECT_TRUE(l[1].monochrome);
  EXPECT_TRUE(l[1].usb1);
  EXPECT_TRUE(l[2].uncalibrated);
  EXPECT_TRUE(l[2].noOpen);
  EXPECT_EQ(l[2].serial, 16000003u);
  EXPECT_FALSE(l[2].reversedX || l[2].reversedY);
  // "reversed" turns both axes round, "reversedy" only the second.
  EXPECT_TRUE(l[3].reversedX && l[3].reversedY);
  EXPECT_TRUE(!l[4].reversedX && l[4].reversedY);
  // The bad model, the repeated serial and the unknown option are reported.
  EXPECT_NE(errors.find("'abc'"), std::string::npos);
  EXPECT_NE(errors.find("used twice"), std::string::npos);
  EXPECT_NE(errors.find("bogus"), std::string::npos);
}

TEST_F(CamsimTest, ModelsHaveTheirSensorSizes) {
  struct Case {
    std::uint32_t id;
    int w, h;
    bool shift, snapshot, cooling;
  };
  // Among these rows only 160 has sensor shift and only 186 has cooling, which is why the actuator
  // and cooling tests pick those models.
  const Case cases[] = {
      {160, 1280, 1024, true, false, false},  {141, 1600, 1200, false, false, false},
      {178, 1392, 1040, false, true, false},  {394, 1392, 1040, false, true, false},
      {179, 2048, 1536, false, false, false}, {163, 2048, 1536, false, true, false},
      {423, 1616, 1216, false, true, false},  {186, 1392, 1040, false, true, true},
      {999, 1280, 1024, false, false, false}};
  for (const Case& c : cases) {
    const auto m = camsim::modelInfo(c.id);
    EXPECT_EQ(m.sensorWidth, c.w) << c.id;
    EXPECT_EQ(m.sensorHeight, c.h) << c.id;
    EXPECT_EQ(m.sensorShift, c.shift) << c.id;
    EXPECT_EQ(m.snapshot, c.snapshot) << c.id;
    EXPECT_EQ(m.cooling, c.cooling) << c.id;
  }
}

TEST_F(CamsimTest, ExposureAndGainResponseIsMonotonic) {
  Camera cam(config());
  cam.setScene({camsim::SceneKind::Flat, 0.5});
  ASSERT_TRUE(cam.setFormat(window(320, 256, 320, 240), 0));
  // Starting at -1 with a margin of 1 asks the first mean to be above 0 and each later one to rise
  // by more than a full grey level, so noise cannot pass for a response.
  double last = -1;
  for (float e : {0.5f, 2.f, 5.f, 10.f, 20.f, 40.f}) {
    cam.setProperty(camsim::prop::Exposure, e, 0);
    const double m = mean(frame(cam));
    EXPECT_GT(m, last + 1) << "exposure " << e;
    last = m;
  }
  // The sweep ended at 40 ms, so the exposure goes back down to leave room for gain. If gain
  // scales the signal, gain 4 at 5 ms matches 20 ms at gain 1, which the sweep showed to lie below
  // saturation.
  cam.setProperty(camsim::prop::Exposure, 5, 0);
  last = -1;
  for (float g : {1.f, 1.5f, 2.f, 3.f, 4.f}) {
    cam.setProperty(camsim::prop::Gain, g, 0);
    const double m = mean(frame(cam));
    EXPECT_GT(m, last + 1) << "gain " << g;
    last = m;
  }
  // Far beyond full scale the frame saturates.
  cam.setProperty(camsim::prop::Exposure, 5000, 0);
  // Gain is still 4 from the loop, on top of the long exposure.
  EXPECT_GT(mean(frame(cam)), 250);
}

TEST_F(CamsimTest, SixteenBitFramesCarryTenBits) {
  Camera cam(config());
  cam.setScene({camsim::SceneKind::Flat, 0.5});
  cam.setProperty(camsim::prop::Exposure, 10, 0);
  FrameFormat f = window(320, 256, 320, 240);
  ASSERT_TRUE(cam.setFormat(f, 0));
  const double narrow = mean(frame(cam));
  // The rest of the format stays the same, so the two means differ only by sample depth and noise.
  f.pixelFormat = 1;
  ASSERT_TRUE(cam.setFormat(f, 0));
  const auto wide = frame(cam);
  ASSERT_EQ(wide.size(), 320u * 240u * 2u);
  double sum = 0;
  int highest = 0;
  for (std::size_t i = 0; i < wide.size(); i += 2) {
    // Samples are stored low byte first: the bytes 0xFF, 0x03 give 1023.
    const int v = wide[i] | wide[i + 1] << 8;
    sum += v;
    highest = std::max(highest, v);
  }
  // Dividing by 4 brings ten bits to the 8-bit scale. Dropping the two low bits costs the 8-bit
  // mean about 0.375 on average, (0 + 1 + 2 + 3) / 4 / 4, which the tolerance of 1 covers.
  EXPECT_NEAR(sum / (320 * 240) / 4, narrow, 1.0);
  EXPECT_LE(highest, 1023);
}

// Two cameras alike, one sending 8-bit and one 16-bit samples: every 8-bit
// sample is the 10-bit one's 8 most significant bits, noise included.
TEST_F(CamsimTest, EightBitSamplesAreTheTopOfTheTenBitOnes) {
  for (const bool clip : {false, true}) {
    SCOPED_TRACE(clip ? "clip254" : "full scale");
    CameraConfig c = config(161);
    c.clip254 = clip;
    // Both cameras come from one configuration and render one frame each per round, which keeps
    // their noise in step. An extra frame from either one would shift its noise against the
    // other's.
    Camera narrow(c), wide(c);
    FrameFormat f = window(100, 80, 322, 241);  // rows of a width that is no multiple of 4
    for (Camera* cam : {&narrow, &wide}) {
      cam->setProperty(camsim::prop::Exposure, 60, 0);  // the brightest parts saturate
      f.pixelFormat = cam == &wide ? 1 : 0;
      ASSERT_TRUE(cam->setFormat(f, 0));
    }
    for (int round = 0; round < 2; ++round) {  // and again with the generators moved on
      const auto a = frame(narrow), b = frame(wide);
      ASSERT_EQ(b.size(), 2 * a.size());
      std::size_t differ = 0;
      int top = 0;
      for (std::size_t i = 0; i < a.size(); ++i) {
        // The shift binds tighter than the comparison, so each sample adds 0 or 1. For example
        // 1023 >> 2 is 255 and must equal the 8-bit sample.
        differ += (b[2 * i] | b[2 * i + 1] << 8) >> 2 != a[i];
        top = std::max(top, int(a[i]));
      }
      EXPECT_EQ(differ, 0u);
      // The peak must be reached exactly, which shows that the comparison above also covered
      // saturated samples.
      EXPECT_EQ(top, clip ? 254 : 255);
    }
  }
}

TEST_F(CamsimTest, MosaicPhaseIsGreenRedThenBlueGreen) {
  Camera cam(config());
  cam.setScene({camsim::SceneKind::Flat, 0.5});
  cam.setProperty(camsim::prop::Exposure, 8, 0);
  // Strongly unequal gains pull red up and blue down, so the means alone tell which colour sits at
  // which position.
  cam.setProperty(camsim::prop::RedGain, 4, 0);
  cam.setProperty(camsim::prop::BlueGain, 0.25f, 0);
  struct Fmt {
    FrameFormat f;
    int border;
  };
  const Fmt formats[] = {{window(100, 100, 320, 240), 0},
                         {window(101, 99, 320, 240), 0},  // odd offsets keep the phase
                         {window(0, 0, 640, 480, 2), 0},
                         {window(0, 0, 640, 480, 2, true), 0},
                         {window(200, 200, 320, 240), 4}};
  for (const Fmt& c : formats) {
    ASSERT_TRUE(cam.setFormat(c.f, 0));
    const auto f = frame(cam, c.border);
    // The stride is the output width plus the border on both sides: 320 + 2 * 4 = 328. An even
    // border leaves the row and column parities as they were.
    const int w = c.f.outWidth() + 2 * c.border, h = c.f.outHeight() + 2 * c.border;
    // Row 0 holds green then red, row 1 blue then green; hence (0, 1) is read as red and (1, 0) as
    // blue.
    const double g1 = siteMean(f, w, h, 0, 0), r = siteMean(f, w, h, 0, 1);
    const double b = siteMean(f, w, h, 1, 0), g2 = siteMean(f, w, h, 1, 1);
    // The bounds are much looser than the gain factors 4 and 0.25. They only have to tell the
    // colours apart, with room for the dark offset and for saturation.
    EXPECT_GT(r, 1.8 * g1) << c.f.xOffset << " " << c.f.subSampleX;
    EXPECT_LT(b, 0.5 * g2);
    EXPECT_NEAR(g1, g2, 0.1 * g1);
  }
  // A monochrome camera has no mosaic: all four positions alike.
  Camera mono(config(160, true, 7));
  mono.setScene({camsim::SceneKind::Flat, 0.5});
  mono.setFormat(window(0, 0, 320, 240), 0);
  const auto f = frame(mono);
  // These are the positions that hold red and blue on a colour camera, so leftover mosaic or
  // colour gain would show here first.
  EXPECT_NEAR(siteMean(f, 320, 240, 0, 1), siteMean(f, 320, 240, 1, 0), 2.0);
}

TEST_F(CamsimTest, PropertiesAreClampedAndChecked) {
  Camera cam(config());
  float v;
  std::int32_t flags;
  struct Case {
    std::uint32_t id;
    float set;
    float expect;
  };
  // Values outside a property's range are moved to the nearest limit: 1e9 becomes 60000 and -4
  // becomes 0.05. Flip also rounds to a whole number, so 2.4 reads back as 2.
  const Case cases[] = {{camsim::prop::Exposure, 1e9f, 60000},
                        {camsim::prop::Exposure, -4, 0.05f},
                        {camsim::prop::Gain, 0, 1},
                        {camsim::prop::Gain, 100, 32},
                        {camsim::prop::AutoExposureTarget, 10, 32},
                        {camsim::prop::AutoExposureTarget, 300, 224},
                        {camsim::prop::Flip, 2.4f, 2},
                        {camsim::prop::Flip, 7, 3},
                        {camsim::prop::RedGain, 20, 8}};
  for (const Case& c : cases) {
    // An out-of-range value still answers Ok; callers learn the value in force only by reading it
    // back.
    ASSERT_EQ(cam.setProperty(c.id, c.set, 0), camsim::PropertyStatus::Ok);
    ASSERT_EQ(cam.getProperty(c.id, &v, &flags), camsim::PropertyStatus::Ok);
    EXPECT_FLOAT_EQ(v, c.expect) << c.id << " " << c.set;
  }
  // Flags a property does not take are dropped.
  cam.setProperty(camsim::prop::Gain, 2, camsim::prop::FlagAuto);
  cam.getProperty(camsim::prop::Gain, &v, &flags);
  EXPECT_EQ(flags, 0);
  cam.setProperty(camsim::prop::Exposure, 10, camsim::prop::FlagAuto | 1);
  cam.getProperty(camsim::prop::Exposure, &v, &flags);
  EXPECT_EQ(flags, camsim::prop::FlagAuto);

  // Three refusals are kept apart: Unknown for an id that is no property, ReadOnly for one that
  // cannot be set, and NotSupported for one that this model or variant lacks.
  EXPECT_EQ(cam.getProperty(55, &v, &flags), camsim::PropertyStatus::Unknown);
  EXPECT_EQ(cam.setProperty(camsim::prop::ColourFormat, 0, 0), camsim::PropertyStatus::ReadOnly);
  cam.getProperty(camsim::prop::ColourFormat, &v, &flags);
  EXPECT_EQ(v, 9.0f);  // G R first row
  // Cooling only on model 186; colour gains not on a monochrome camera.
  EXPECT_EQ(cam.getProperty(camsim::prop::Cooling, &v, &flags),
            camsim::PropertyStatus::NotSupported);
  Camera mono(config(160, true, 8));
  EXPECT_EQ(mono.getProperty(camsim::prop::RedGain, &v, &flags),
            camsim::PropertyStatus::NotSupported);
  mono.getProperty(camsim::prop::ColourFormat, &v, &flags);
  EXPECT_EQ(v, 0.0f);
}

TEST_F(CamsimTest, CoolingApproachesItsTarget) {
  // At this speed the 600 simulated seconds below pass in about 0.6 real seconds.
  camsim::setTimeSpeed(1000);
  Camera cam(config(186, false, 9));
  float v;
  std::int32_t flags;
  ASSERT_EQ(cam.getProperty(camsim::prop::Cooling, &v, &flags), camsim::PropertyStatus::Ok);
  // Before cooling is switched on the reading sits near 30; FlagOn together with a target value
  // starts the approach.
  EXPECT_NEAR(v, 30, 0.5);
  cam.setProperty(camsim::prop::Cooling, -5, camsim::prop::FlagOn);
  camsim::sleepSim(600);
  cam.getProperty(camsim::prop::Cooling, &v, &flags);
  EXPECT_NEAR(v, -5, 0.5);
  EXPECT_EQ(flags, camsim::prop::FlagOn);
  // The speed holds for the whole process, so later tests would run fast without this.
  camsim::setTimeSpeed(1);
}

TEST_F(CamsimTest, AutomaticExposureSettles) {
  Camera cam(config());
  cam.setScene({camsim::SceneKind::Flat, 0.6});
  ASSERT_TRUE(cam.setFormat(window(320, 256, 640, 480), 0));
  for (float target : {80.f, 180.f}) {
    cam.setProperty(camsim::prop::AutoExposureTarget, target, 0);
    // Each target starts again from 200 with the flag set, so the control has to find its way from
    // a known exposure and does not start from the previous result.
    cam.setProperty(camsim::prop::Exposure, 200, camsim::prop::FlagAuto);
    std::vector<float> history;
    std::vector<std::uint8_t> f;
    for (int i = 0; i < 40; ++i) {
      f = frame(cam);
      // The control works on finished frames: this call measures the frame just rendered and may
      // change the exposure, which the next frame() then uses.
      cam.afterLiveFrame(f.data(), f.size());
      float v;
      std::int32_t flags;
      cam.getProperty(camsim::prop::Exposure, &v, &flags);
      history.push_back(v);
    }
    // The last ten readings must be identical, so a control that keeps hunting around its target
    // fails even when its average is right.
    for (std::size_t i = history.size() - 10; i < history.size(); ++i)
      EXPECT_EQ(history[i], history.back()) << "target " << target;
    // The exposure no longer changes by now, so the last frame was taken with the settled value.
    // Five percent allows 4 levels at target 80 and 9 at target 180.
    EXPECT_NEAR(mean(f), target, 0.05 * target);
  }
  // Never beyond the longest automatic exposure.
  cam.setProperty(camsim::prop::MaxAutoExposure, 3, 0);
  // Automatic exposure is still on from the loop above; only the limit and the target change.
  cam.setProperty(camsim::prop::AutoExposureTarget, 224, 0);
  for (int i = 0; i < 20; ++i) {
    const auto f = frame(cam);
    cam.afterLiveFrame(f.data(), f.size());
  }
  float v;
  std::int32_t flags;
  cam.getProperty(camsim::prop::Exposure, &v, &flags);
  EXPECT_LE(v, 3.0f);
}

TEST_F(CamsimTest, AutomaticWhiteBalanceBalancesAGreyScene) {
  Camera cam(config());
  cam.setScene({camsim::SceneKind::Flat, 0.6});
  cam.setFormat(window(320, 256, 640, 480), 0);
  cam.setProperty(camsim::prop::Exposure, 6, 0);
  cam.setProperty(camsim::prop::BlueGain, 0.5f, 0);
  // The automatic flag is given with the red gain alone, yet the checks below expect blue to be
  // balanced as well. One flag therefore drives both gains, starting from a red that is too strong
  // and a blue that is too weak.
  cam.setProperty(camsim::prop::RedGain, 3, camsim::prop::FlagAuto);
  std::vector<std::uint8_t> f;
  for (int i = 0; i < 30; ++i) {
    f = frame(cam);
    cam.afterLiveFrame(f.data(), f.size());
  }
  const double g = siteMean(f, 640, 480, 0, 0);
  EXPECT_NEAR(siteMean(f, 640, 480, 0, 1), g, 0.04 * g);
  EXPECT_NEAR(siteMean(f, 640, 480, 1, 0), g, 0.04 * g);
}

// A tinted lamp scales each colour's signal above the dark offset; a grey
// balance on it neutralises the frame again.
TEST_F(CamsimTest, TintedLightScalesItsColours) {
  Camera cam(config());
  cam.setFormat(window(320, 256, 640, 480), 0);
  cam.setProperty(camsim::prop::Exposure, 10, 0);
  camsim::SceneSpec white{camsim::SceneKind::Flat, 0.6};
  cam.setScene(white);
  const auto neutral = frame(cam);
  camsim::SceneSpec tinted = white;
  // The factors are in the order red, green, blue, as the three checks below show.
  tinted.illuminant = {1.5, 1.0, 0.5};
  cam.setScene(tinted);
  const auto warm = frame(cam);
  // The lamp scales light, not the offset that a frame has without any, so the offset comes off
  // before ratios are taken. A red site at 104 becomes 4 + 1.5 * 100 = 154, not 156.
  const double dark = 4;
  const double g0 = siteMean(neutral, 640, 480, 0, 0) - dark;
  const double g1 = siteMean(warm, 640, 480, 0, 0) - dark;
  // Green has the factor 1.0 and serves as the control: it must stay where it was.
  EXPECT_NEAR(g1, g0, 0.03 * g0);
  const double r0 = siteMean(neutral, 640, 480, 0, 1) - dark;
  const double r1 = siteMean(warm, 640, 480, 0, 1) - dark;
  EXPECT_NEAR(r1, 1.5 * r0, 0.05 * r1);
  const double b0 = siteMean(neutral, 640, 480, 1, 0) - dark;
  const double b1 = siteMean(warm, 640, 480, 1, 0) - dark;
  EXPECT_NEAR(b1, 0.5 * b0, 0.05 * b0);
  // The window counts from the corner of the current image, not of the sensor; 0, 0, 640, 480 is
  // the whole frame here although the format starts at 320, 256.
  ASSERT_EQ(cam.oneShotWhiteBalance(1.0, 1.0, 0, 0, 640, 480), camsim::AdjustResult::Ok);
  const auto balanced = frame(cam);
  const double g = siteMean(balanced, 640, 480, 0, 0);
  EXPECT_NEAR(siteMean(balanced, 640, 480, 0, 1), g, 0.05 * g);
  EXPECT_NEAR(siteMean(balanced, 640, 480, 1, 0), g, 0.05 * g);
}

TEST_F(CamsimTest, OneShotAdjustments) {
  Camera cam(config());
  cam.setScene({camsim::SceneKind::Flat, 0.6});
  cam.setFormat(window(320, 256, 640, 480), 0);
  cam.setProperty(camsim::prop::Exposure, 2, 0);
  ASSERT_EQ(cam.oneShotExposure(128, 100, 100, 64, 64), camsim::AdjustResult::Ok);
  // Only a 64 x 64 patch was measured, but the scene is flat, so the mean of the whole frame has
  // to land on the target too.
  EXPECT_NEAR(mean(frame(cam)), 128, 8);
  // The patch would end at column 600 + 64 = 664, beyond the image width of 640.
  EXPECT_EQ(cam.oneShotExposure(128, 600, 100, 64, 64), camsim::AdjustResult::BadWindow);

  ASSERT_EQ(cam.oneShotWhiteBalance(1.0, 1.0, 0, 0, 640, 480), camsim::AdjustResult::Ok);
  auto f = frame(cam);
  const double g = siteMean(f, 640, 480, 0, 0);
  EXPECT_NEAR(siteMean(f, 640, 480, 0, 1), g, 0.05 * g);
  // Towards a target colour: red twice green.
  ASSERT_EQ(cam.oneShotWhiteBalance(2.0, 1.0, 0, 0, 640, 480), camsim::AdjustResult::Ok);
  f = frame(cam);
  // The requested ratio holds for the signal without the dark offset, so 4 is taken off both sides
  // before they are compared.
  EXPECT_NEAR(siteMean(f, 640, 480, 0, 1) - 4, 2 * (siteMean(f, 640, 480, 0, 0) - 4), 0.1 * g);

  // This is the shortest exposure the camera accepts. With hardly any signal, or at 500 ms with
  // saturated samples, the ratio between the colours is lost, so the balance must refuse with a
  // result that names the cause.
  cam.setProperty(camsim::prop::Exposure, 0.05f, 0);
  EXPECT_EQ(cam.oneShotWhiteBalance(1, 1, 0, 0, 640, 480), camsim::AdjustResult::TooDark);
  cam.setProperty(camsim::prop::Exposure, 500, 0);
  EXPECT_EQ(cam.oneShotWhiteBalance(1, 1, 0, 0, 640, 480), camsim::AdjustResult::TooLight);
}

TEST_F(CamsimTest, FormatsAndFrameRates) {
  Camera cam(config(179, false, 5));
  // Offset 1 plus width 2048 ends at 2049, one column beyond the sensor.
  EXPECT_FALSE(cam.setFormat(window(1, 0, 2048, 1536), 5));  // beyond the sensor
  // A subsampling step of 3 is refused, while 2 and 4 are accepted elsewhere in these tests.
  EXPECT_FALSE(cam.setFormat(window(0, 0, 2048, 1536, 3), 5));
  FrameFormat bad = window(0, 0, 640, 480);
  // Set by hand because window() produces only the flag values 0 and 1.
  bad.flagsX = 2;
  EXPECT_FALSE(cam.setFormat(bad, 5));
  // A requested rate of 0 asks for the fastest the link allows; a lower positive rate, such as the
  // 5 below, is kept as given.
  ASSERT_TRUE(cam.setFormat(window(0, 0, 2048, 1536), 0));
  // About 13 frames a second over USB 2.0 at full size.
  EXPECT_NEAR(cam.frameRate(), 12.7, 0.3);
  ASSERT_TRUE(cam.setFormat(window(0, 0, 2048, 1536), 5));
  EXPECT_FLOAT_EQ(cam.frameRate(), 5);
  cam.setProperty(camsim::prop::Exposure, 10, 0);
  // The interval is the longer of the frame period and the exposure: 1 / 5 s against 10 ms gives
  // 0.2 s, and 700 ms then overrides it.
  EXPECT_NEAR(cam.frameInterval(), 0.2, 1e-6);
  cam.setProperty(camsim::prop::Exposure, 700, 0);
  EXPECT_NEAR(cam.frameInterval(), 0.7, 1e-6);  // the exposure sets the pace
  ASSERT_TRUE(cam.setFormat(window(0, 0, 2048, 1536, 4, true), 0));
  // A step of 4 leaves 2048 / 4 by 1536 / 4 samples of one byte each.
  EXPECT_EQ(Camera::frameBytes(cam.format()), 512u * 384u);
  const auto rates = cam.availableFrameRates();
  ASSERT_GE(rates.size(), 4u);
  // The rates come fastest first and without duplicates.
  for (std::size_t i = 1; i < rates.size(); ++i) EXPECT_LT(rates[i], rates[i - 1]);
  // A slow link limits the rate.
  CameraConfig c = config(179, false, 6);
  c.usb1 = true;
  Camera slow(c);
  slow.setFormat(window(0, 0, 2048, 1536), 0);
  EXPECT_LT(slow.frameRate(), 0.5);
}

TEST_F(CamsimTest, HotPixelsAndDefectCorrection) {
  Camera cam(config());
  // With no light at all, what is left in the frame is offset, noise and the charge that hot
  // pixels gather over the long exposure.
  cam.setScene({camsim::SceneKind::Flat, 0.0});
  cam.setFormat(window(0, 0, 1280, 1024), 0);
  cam.setProperty(camsim::prop::Exposure, 1000, 0);
  auto f = frame(cam);
  int bright = 0;
  for (auto [x, y] : cam.hotPixels())
    if (f[std::size_t(y) * 1280 + x] > 40) ++bright;
  // Half of them is enough, since not each one has to pass the threshold of 40 at this exposure.
  EXPECT_GE(bright, int(cam.hotPixels().size()) / 2);
  EXPECT_LT(mean(f), 8);  // the rest is dark
  cam.setProperty(camsim::prop::DefectCorrection, 0, camsim::prop::FlagOn);
  f = frame(cam);
  // The same positions are checked again, this time without exception: correction must bring each
  // below the threshold that counted as bright.
  for (auto [x, y] : cam.hotPixels()) EXPECT_LT(f[std::size_t(y) * 1280 + x], 40) << x << "," << y;
}

TEST_F(CamsimTest, BorderedFramesCarryTheirTag) {
  Camera cam(config());
  cam.setFormat(window(320, 256, 640, 480), 0);
  const auto f = frame(cam, 4, 0xA5);
  ASSERT_EQ(f.size(), 648u * 488u);
  int tag = 0;
  // The tag sits in the lowest bits of the last eight bytes, highest bit first: 0xA5 reads 1, 0,
  // 1, 0, 0, 1, 0, 1. Those bytes lie in the bottom border row, so the picture itself is
  // untouched.
  for (int i = 0; i < 8; ++i) tag = tag << 1 | (f[f.size() - 8 + std::size_t(i)] & 1);
  EXPECT_EQ(tag, 0xA5);
}

TEST_F(CamsimTest, FpgaLatchMovesTheActuators) {
  Camera cam(config());
  double x, y;
  cam.actuatorPosition(&x, &y);
  EXPECT_NEAR(x, 0, 0.1);
  // A PWM value spans two registers, high byte at the lower address: 1023 goes out as 0x03, 0xFF
  // and 600 as 0x02, 0x58.
  auto writeWord = [&](int high, int v) {
    cam.fpgaWrite(std::uint8_t(high), std::uint8_t(v >> 8));
    cam.fpgaWrite(std::uint8_t(high + 1), std::uint8_t(v));
  };
  // The latch must be low before the values are loaded, because the move starts on the edge from 1
  // to 3.
  cam.fpgaWrite(camsim::fpga::Control, 1);  // latch clear
  for (int r : {camsim::fpga::FirstX, camsim::fpga::FinalX}) writeWord(r, 1023);
  for (int r : {camsim::fpga::FirstY, camsim::fpga::FinalY}) writeWord(r, 600);
  int px, py;
  cam.actuatorPwm(&px, &py);
  EXPECT_EQ(px, 0);  // nothing moves before the latch edge
  cam.fpgaWrite(camsim::fpga::Control, 3);
  cam.actuatorPwm(&px, &py);
  // First and final registers hold the same value, so the drive reads the same whichever of the
  // two is in force.
  EXPECT_EQ(px, 1023);
  EXPECT_EQ(py, 600);
  cam.actuatorPosition(&x, &y);
  EXPECT_GT(x, 3.4);
  EXPECT_LT(x, 4.0);
  EXPECT_GT(y, 0.5);
  EXPECT_LT(y, x);
  // Version registers are read only.
  const std::uint8_t version = cam.fpgaRead(camsim::fpga::VersionHigh);
  // Writing the current value plus one guarantees a different byte, so a write that went through
  // would show in the next read.
  cam.fpgaWrite(camsim::fpga::VersionHigh, std::uint8_t(version + 1));
  EXPECT_EQ(cam.fpgaRead(camsim::fpga::VersionHigh), version);
  EXPECT_EQ(cam.fpgaRead(camsim::fpga::Control), 3);
}

TEST_F(CamsimTest, ActuatorResponseIsMonotonicWithLittlePlay) {
  camsim::Actuator a(42);
  for (int axis = 0; axis < 2; ++axis) {
    double last = -1;
    // 33 steps of 31 end exactly on 1023, so the sweep includes both ends of the range.
    for (int p = 0; p <= 1023; p += 31) {
      const double s = a.response(axis, p);
      EXPECT_GT(s, last);
      last = s;
    }
    // Three pixels and more of travel above PWM 200, for the calibration's sweeps.
    EXPECT_GT(a.response(axis, 1023) - a.response(axis, 200), 3.1);
    EXPECT_LT(a.response(axis, 1023) - a.response(axis, 200), 3.8);
  }
  // Approaching one PWM value from above and from below lands within the play.
  a.powerOn(0);
  // Reaching 500 once from 800 and once from 200 exposes the play: coming down, the actuator stays
  // slightly further out than coming up.
  a.move(0, 0, 800, 0);
  a.move(0, 0, 500, 0);
  double fromAbove, y;
  a.position(0, &fromAbove, &y);
  a.move(0, 0, 200, 0);
  a.move(0, 0, 500, 0);
  double fromBelow;
  a.position(0, &fromBelow, &y);
  EXPECT_GT(fromAbove, fromBelow);
  EXPECT_LT(fromAbove - fromBelow, 0.05);
  // A sequence step goes further than the steady drive, by what the tables'
  // MagicCoef scaling takes back.
  for (int v = 0; v <= 716; v += 13) {
    const int u = camsim::Actuator::sequenceDrive(v);
    // The drive must be the smallest one whose scaled value still reaches v; the check on u - 1
    // proves that one less falls short. It is left out for u = 0, where u - 1 would be negative.
    EXPECT_GE(sensorshift::ScalePwmValue(u, camsim::Actuator::kSequenceCoef), v) << v;
    if (u > 0) {
      EXPECT_LT(sensorshift::ScalePwmValue(u - 1, camsim::Actuator::kSequenceCoef), v);
    }
  }
  double steady, stepped;
  a.move(0, 0, 600, 0);
  a.position(0, &steady, &y);
  // Same PWM value as the steady move above, so the whole difference in position comes from the
  // sequence drive.
  a.moveSequence(0, 0, 600, 0);
  a.position(0, &stepped, &y);
  EXPECT_GT(stepped - steady, 0.3);
  // The warm-up drift settles.
  double early, late;
  // There is no move between these readings, so what changes is drift alone. Going from ten to
  // twenty warm-up times must alter the position by no more than a thousandth of a pixel.
  a.position(1, &early, &y);
  a.position(10 * a.warmUpTime(), &late, &y);
  EXPECT_GT(late, early);
  double later;
  a.position(20 * a.warmUpTime(), &later, &y);
  EXPECT_NEAR(later, late, 1e-3);
}

std::uint16_t u16(const std::array<std::uint8_t, camsim::kEepromSize>& e, std::size_t o) {
  // Words are stored low byte first and o is a byte offset, so the caller must leave room for o +
  // 1.
  return std::uint16_t(e[o] | e[o + 1] << 8);
}

TEST_F(CamsimTest, FactoryCalibrationMatchesTheActuators) {
  Camera cam(config());
  const auto e = cam.eeprom();
  // Checksum over the first 2,344 bytes.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 2344; i += 2) sum += u16(e, i);
  // The sum runs over the 16-bit words before the checksum, and only its low 16 bits are stored.
  EXPECT_EQ(std::uint16_t(sum), u16(e, 2344));
  EXPECT_EQ(u16(e, 1780), 0x001F);
  // Only the low half of the serial fits in this word: 1234567 is 0x12D687, so 0xD687 is stored.
  EXPECT_EQ(u16(e, 1758), 1234567 & 0xFFFF);
  // The 2 x 2 raster: rows 0 ... 3 one pixel apart, starting at the base position.
  const camsim::Actuator& act = cam.actuator();
  // A row is six words, 12 bytes. Row 62, field 4 starts at byte 62 * 12 + 8 = 752; fields 4 and 5
  // hold the x and y drive checked below.
  auto row = [&](int r, int field) { return u16(e, std::size_t(r) * 12 + 2 * std::size_t(field)); };
  // Where a table value puts the sensor in a movement sequence.
  auto reached = [&](int axis, int value) {
    // Table values are applied in a sequence, which pushes further than a steady move. Passing the
    // raw value to response() would give a different position from the one the table aims at.
    return act.response(axis, camsim::Actuator::sequenceDrive(value));
  };
  // The constant is in hundredths of a pixel, the actuator response in whole ones.
  const double base = camsim::kFactoryBasePosition / 100.0;
  const double want[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int r = 0; r < 4; ++r) {
    EXPECT_NEAR(reached(0, row(r, 4)) - base, want[r][0], 0.02) << r;
    EXPECT_NEAR(reached(1, row(r, 5)) - base, want[r][1], 0.02) << r;
    EXPECT_NE(row(r, 1), 0);  // a shot, not an empty row
  }
  // The 8 x 8 raster in quarter pixels (rows 62 ... 125).
  for (int p = 0; p < 64; ++p) {
    EXPECT_NEAR(reached(0, row(62 + p, 4)) - base, (p % 8) * 0.25, 0.02) << p;
    EXPECT_NEAR(reached(1, row(62 + p, 5)) - base, (p / 8) * 0.25, 0.02) << p;
  }
  // Descriptor: the default made absolute.
  const std::uint8_t* d = cam.descriptorTable();
  EXPECT_EQ(d[0], 0x01);
  EXPECT_EQ(d[4 * 4], 0x21);
  EXPECT_EQ(d[4 * 4 + 2] | d[4 * 4 + 3] << 8, 196);
  EXPECT_EQ(d[17 * 4], 0x47);
  EXPECT_EQ(d[17 * 4 + 2] | d[17 * 4 + 3] << 8, 294);

  // Uncalibrated, and other models: blank.
  CameraConfig c = config(160, false, 77);
  c.uncalibrated = true;
  Camera blank(c);
  const auto b = blank.eeprom();
  EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(blank.descriptorTable()[0], 0);
  Camera other(config(423, false, 78));
  // Byte 8 is field 4 of row 0, a drive value that is filled in on a calibrated 160.
  EXPECT_EQ(u16(other.eeprom(), 8), 0);
  // Monochrome mode mask.
  Camera mono(config(160, true, 79));
  EXPECT_EQ(u16(mono.eeprom(), 1780), 0x0708);

  // Reversed axes: the same positions reached with decreasing PWM values along that axis.
  CameraConfig r = config(160, false, 80);
  r.reversedX = true;
  Camera reversed(r);
  const auto re = reversed.eeprom();
  auto rrow = [&](int n, int field) {
    return u16(re, std::size_t(n) * 12 + 2 * std::size_t(field));
  };
  const camsim::Actuator& ract = reversed.actuator();
  for (int n = 0; n < 4; ++n) {
    // The x positions run backwards from the far end: row 0 reaches base + 1 and row 1 reaches
    // base. That makes row 0 the larger PWM value, while y keeps its usual order.
    EXPECT_NEAR(ract.response(0, camsim::Actuator::sequenceDrive(rrow(n, 4))) - base,
                1 - want[n][0], 0.02) << n;
    EXPECT_NEAR(ract.response(1, camsim::Actuator::sequenceDrive(rrow(n, 5))) - base,
                want[n][1], 0.02) << n;
  }
  EXPECT_GT(rrow(0, 4), rrow(1, 4));
  EXPECT_LT(rrow(0, 5), rrow(2, 5));
}

TEST_F(CamsimTest, ParameterBlockPersistsPerCamera) {
  std::vector<std::uint8_t> block(3888);
  // The pattern wraps at 256 and puts 7 in block[1], the byte that the later checks use to tell
  // this block from factory content.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::uint8_t(i * 7);
  std::uint8_t desc[72];
  for (int i = 0; i < 72; ++i) desc[i] = std::uint8_t(200 - i);
  {
    // This camera is gone at the end of the scope, so the next one with the same serial can know
    // the block only from the file.
    Camera cam(config());
    ASSERT_TRUE(cam.programEeprom(9, 4321, block.data(), block.size()));
    ASSERT_TRUE(cam.writeDescriptorTable(desc, 72));
    // One byte more than the block holds is refused outright, and the data programmed before must
    // survive, as the read below confirms.
    EXPECT_FALSE(cam.programEeprom(9, 4321, block.data(), 3889));
  }
  Camera again(config());
  std::vector<std::uint8_t> read(3888);
  std::uint8_t t1 = 0;
  std::uint16_t t2 = 0;
  again.readEeprom(&t1, &t2, read.data(), read.size());
  EXPECT_EQ(read, block);
  EXPECT_EQ(t1, 9);
  EXPECT_EQ(t2, 4321);
  EXPECT_EQ(std::memcmp(again.descriptorTable(), desc, 72), 0);
  // Another serial number keeps its own state.
  Camera other(config(160, false, 7654321));
  EXPECT_NE(other.eeprom()[1], block[1]);

  // A damaged file is ignored: the camera comes up with its factory state.
  {
    std::fstream file(again.stateFile(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    // One byte changes while the stored checksum does not, which is enough to have the whole file
    // rejected.
    file.put('x');
  }
  Camera damaged(config());
  // The camera compared with reads the same damaged file, so this line alone would also hold if
  // both had loaded it. The check against block[1] rules that out.
  EXPECT_EQ(damaged.eeprom(), Camera(config(160, false, 1234567)).eeprom());
  EXPECT_NE(damaged.eeprom()[1], block[1]);
}

// The state file's bytes without a camera: what is written reads back, and a
// file of another size, magic, camera or checksum holds nothing.
TEST(StateFileTest, ReadsWhatIsWrittenAndNothingElse) {
  camsim::StoredState state;
  state.timing1 = 7;
  state.timing2 = 0xBEEF;
  for (std::size_t i = 0; i < state.eeprom.size(); ++i) state.eeprom[i] = std::uint8_t(i * 13);
  for (std::size_t i = 0; i < state.descriptor.size(); ++i) state.descriptor[i] = std::uint8_t(i);
  const std::vector<std::uint8_t> bytes = camsim::stateFileBytes(state, 160, 1234567);
  ASSERT_EQ(bytes.size(), camsim::kStateFileSize);
  EXPECT_EQ(std::memcmp(bytes.data(), "QSIMEEP1", 8), 0);
  EXPECT_EQ(camsim::parseStateFile(bytes.data(), bytes.size(), 160, 1234567), state);

  // The checksum over the rest, as a file of the camera's own writes it.
  auto mended = [](std::vector<std::uint8_t> b) {
    // This is 32-bit FNV-1a over all bytes but the last four, which then take the result low byte
    // first. The multiplication relies on unsigned wrap-around, and writing i + 4 on the left
    // avoids an underflow for short input.
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i + 4 < b.size(); ++i) h = (h ^ b[i]) * 16777619u;
    for (int i = 0; i < 4; ++i) b[b.size() - 4 + std::size_t(i)] = std::uint8_t(h >> (8 * i));
    return b;
  };
  // The padding byte after the first timing value is not part of the state.
  std::vector<std::uint8_t> padded = bytes;
  // The first parse fails because the checksum covers the padding too. Once the checksum is mended
  // the same byte is accepted and ignored, so it never reaches the state.
  padded[17] = 0x55;
  EXPECT_EQ(camsim::parseStateFile(padded.data(), padded.size(), 160, 1234567), std::nullopt);
  padded = mended(padded);
  EXPECT_EQ(camsim::parseStateFile(padded.data(), padded.size(), 160, 1234567), state);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    std::uint32_t model, serial;
  };
  std::vector<std::uint8_t> shorter(bytes.begin(), bytes.end() - 1);
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  std::vector<std::uint8_t> magic = bytes;
  // This file gets a matching checksum below, so that the magic is the only reason left to reject
  // it.
  magic[7] = '2';
  std::vector<std::uint8_t> block = bytes;
  // Here the checksum is left stale on purpose, since that is what has to catch the change.
  block[100] ^= 1;
  // The two rows with another model or serial pass the intact bytes and change only what is asked
  // for, so they show that both numbers are compared with those in the file.
  const Case cases[] = {
      {"empty", {}, 160, 1234567},
      {"a byte short", shorter, 160, 1234567},
      {"a byte long", longer, 160, 1234567},
      {"another magic", mended(magic), 160, 1234567},
      {"another model", bytes, 161, 1234567},
      {"another serial", bytes, 160, 1234568},
      {"a changed block", block, 160, 1234567},
  };
  for (const Case& c : cases)
    EXPECT_EQ(camsim::parseStateFile(c.file.data(), c.file.size(), c.model, c.serial), std::nullopt)
        << c.what;
  // A null pointer is refused even with the right size, before a byte is read.
  EXPECT_EQ(camsim::parseStateFile(nullptr, camsim::kStateFileSize, 160, 1234567), std::nullopt);
}

TEST_F(CamsimTest, UnwritableStateFolderFailsTheWrite) {
  ::setenv("QUENFOR_SIM_STATE", "/proc/no-such-folder", 1);
  // Nothing can be created under /proc, yet the camera still has to come up; only saving fails.
  Camera cam(config());
  std::vector<std::uint8_t> block(48, 1);
  // The memory may change only once the file is written. Otherwise the camera would show a block
  // that is gone at its next start.
  EXPECT_FALSE(cam.programEeprom(1, 2, block.data(), block.size()));
  EXPECT_NE(cam.eeprom()[0], 1);  // unchanged
}

// Without HOME the state goes to the user's home from the password database,
// else to the private folder; never to a folder that other users share.
TEST_F(CamsimTest, StateFolderFollowsTheEnvironment) {
  // The optional keeps "not set" apart from "set but empty", and the string copy is needed because
  // a later setenv may invalidate what getenv returned.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* v = ::getenv(name);
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  const passwd* pw = ::getpwuid(::getuid());
  // The lookup may find no entry or one without a home folder; an empty string then selects the
  // XDG_RUNTIME_DIR fallback below.
  const std::string passwdHome = pw && pw->pw_dir && *pw->pw_dir ? pw->pw_dir : "";
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  const std::string withoutHome =
      passwdHome.empty() ? dir_ + "/quenfor/sim" : passwdHome + "/.local/state/quenfor/sim";
  // The order of precedence is QUENFOR_SIM_STATE as it stands, then XDG_STATE_HOME, then HOME with
  // .local/state added. A relative XDG_STATE_HOME is passed over, so the state never depends on
  // the working directory.
  const struct {
    const char *state, *xdg, *home;
    std::string expected;
  } cases[] = {
      {"/s/state", "/x", "/h", "/s/state"},
      {nullptr, "/x", "/h", "/x/quenfor/sim"},
      {nullptr, nullptr, "/h", "/h/.local/state/quenfor/sim"},
      {nullptr, "relative", "/h", "/h/.local/state/quenfor/sim"},
      {"", "", "", withoutHome},
      {nullptr, nullptr, nullptr, withoutHome},
  };
  for (const auto& c : cases) {
    // A null pointer means the variable is absent, and setenv must not be given null, so it is
    // unset instead.
    auto put = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
    put("QUENFOR_SIM_STATE", c.state);
    put("XDG_STATE_HOME", c.xdg);
    put("HOME", c.home);
    EXPECT_EQ(Camera::stateFolder(), c.expected)
        << (c.state ? c.state : "-") << " " << (c.xdg ? c.xdg : "-") << " "
        << (c.home ? c.home : "-");
  }
  // Variables that were absent before are removed again, not left empty, so later tests see the
  // environment as it was.
  for (const auto& [name, value] : saved)
    value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  ::setenv("QUENFOR_SIM_STATE", dir_.c_str(), 1);
}

TEST_F(CamsimTest, TimeScaleSpeedsUpSleeps) {
  // Two simulated seconds take about 20 ms of real time; the limit of 0.5 s leaves room for a busy
  // machine.
  camsim::setTimeSpeed(100);
  const double before = camsim::simNow();
  const auto start = std::chrono::steady_clock::now();
  camsim::sleepSim(2.0);
  const double real =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(real, 0.5);
  EXPECT_GE(camsim::simNow() - before, 2.0);
  camsim::setTimeSpeed(-1);  // ignored
  // A speed that is not valid leaves the last one in force.
  EXPECT_EQ(camsim::timeSpeed(), 100);
  camsim::setTimeSpeed(1);
}

TEST_F(CamsimTest, SimulatorListsAndUnplugsCameras) {
  ::setenv("QUENFOR_SIM", "160c:11,423m:22", 1);
  auto& sim = camsim::Simulator::instance();
  // The simulator outlives the tests and builds its cameras from the variable in reload(), so the
  // variable has to be set before this call.
  sim.reload();
  ASSERT_EQ(sim.attachedCount(), 2);
  EXPECT_EQ(sim.attached()[1]->serial(), 22u);
  EXPECT_TRUE(sim.unplug(0));
  ASSERT_EQ(sim.attachedCount(), 1);
  EXPECT_EQ(sim.attached()[0]->serial(), 22u);
  EXPECT_FALSE(sim.unplug(5));
  // Plug and unplug count in the configured list, not in the attached one. Index 0 still means
  // serial 11 while it is out, and the camera returns to its old place ahead of 22.
  EXPECT_TRUE(sim.plug(0));
  EXPECT_EQ(sim.attached()[0]->serial(), 11u);
  EXPECT_EQ(sim.findBySerial(22)->model().id, 423u);
  ::unsetenv("QUENFOR_SIM");
  sim.reload();
  // Without the variable the simulator falls back to a single camera, which is also the state
  // later tests start from.
  EXPECT_EQ(sim.attachedCount(), 1);
}

// The plug listeners of the process's simulator, as events "unplug <serial>"
// and "plug <serial>" in arrival order.
class PlugEvents {
 public:
  PlugEvents() {
    // The callback can arrive on another thread, as it does when the unplugged file changes while
    // the test waits, so the list is touched only under the lock.
    id_ = camsim::Simulator::instance().addPlugListener([this](std::uint32_t serial, bool on) {
      std::lock_guard lock(mutex_);
      events_.push_back((on ? "plug " : "unplug ") + std::to_string(serial));
      changed_.notify_all();
    });
  }
  // The callback captured this object's address, so it must be removed before the members go away.
  // A second removal after a test's own only returns false.
  ~PlugEvents() { camsim::Simulator::instance().removePlugListener(id_); }
  int id() const { return id_; }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits, with a generous deadline, until `count` events have come.
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    // On timeout the events that did come are returned, so the caller's comparison shows what is
    // missing. More than count may come back too.
    changed_.wait_for(lock, std::chrono::seconds(120), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  int id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

TEST_F(CamsimTest, PlugListenersHearEachChangeOnce) {
  ::setenv("QUENFOR_SIM", "160c:11,423m:22", 1);
  auto& sim = camsim::Simulator::instance();
  sim.reload();
  PlugEvents heard;
  struct Step {
    bool plug;
    int index;
    bool known;
    Events after;
  };
  // Each row holds the whole log so far, so a repeated step that announces anything shows as an
  // extra entry. The known field says whether the index exists, not whether something changed:
  // taking out a camera that is already out still returns true.
  const Step steps[] = {
      {false, 0, true, {"unplug 11"}},
      {false, 0, true, {"unplug 11"}},  // already out
      {false, 1, true, {"unplug 11", "unplug 22"}},
      {true, 0, true, {"unplug 11", "unplug 22", "plug 11"}},
      {true, 0, true, {"unplug 11", "unplug 22", "plug 11"}},  // already in
      {true, 7, false, {"unplug 11", "unplug 22", "plug 11"}},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.plug ? sim.plug(step.index) : sim.unplug(step.index), step.known);
    // The log is read without waiting, so plug() and unplug() must have told the listeners by the
    // time they return.
    EXPECT_EQ(heard.events(), step.after) << (step.plug ? "plug " : "unplug ") << step.index;
  }
  // Building cameras again announces nothing; a removed listener hears no more.
  sim.reload();
  // The listener stays registered across the reload, which brings both cameras back in silence.
  EXPECT_EQ(heard.events().size(), 3u);
  {
    PlugEvents second;
    EXPECT_TRUE(sim.removePlugListener(second.id()));
    EXPECT_FALSE(sim.removePlugListener(second.id()));
    // Both cameras are in again after the reload, so this is a real change: the first listener
    // hears it and the removed one does not.
    sim.unplug(1);
    EXPECT_TRUE(second.events().empty());
    EXPECT_EQ(heard.events().back(), "unplug 22");
    sim.plug(1);
  }
  ::unsetenv("QUENFOR_SIM");
  sim.reload();
}

TEST(PlugControlTest, ReadsSerialNumbersOnly) {
  struct Case {
    const char* text;
    std::set<std::uint32_t> serials;
  };
  // Each line must be one whole number from 1 to 4294967295 once blanks and line ends are trimmed.
  // "12x", "7 8" and 4294967296 are therefore dropped entirely and not cut short, while repeats
  // merge and a last line without a newline still counts.
  const Case cases[] = {
      {"", {}},
      {"16000001\n", {16000001}},
      {"22\n11\n22\n", {11, 22}},
      {"  33 \r\n\n# a note\n44", {33, 44}},
      {"0\n-5\n12x\n4294967296\n 7 8\n", {}},
      {"4294967295", {4294967295u}},
  };
  for (const Case& c : cases) EXPECT_EQ(camsim::parseUnplugged(c.text), c.serials) << c.text;
  const std::set<std::uint32_t> some{5, 123456789};
  // What unpluggedText() writes must read back as the same set.
  EXPECT_EQ(camsim::parseUnplugged(camsim::unpluggedText(some)), some);
}

// The state folder's "unplugged" file, as another process writes it, reaches
// this process's cameras and listeners.
TEST_F(CamsimTest, UnpluggedFileUnplugsAndPlugsFromOutside) {
  ::setenv("QUENFOR_SIM", "160c:11,423m:22", 1);
  auto& sim = camsim::Simulator::instance();
  sim.reload();
  PlugEvents heard;
  std::string error;
  ASSERT_TRUE(camsim::markUnplugged(dir_, {22}, true, &error)) << error;
  // The file is noticed on another thread some time after the write, so the test has to wait here
  // and cannot read the log at once.
  EXPECT_EQ(heard.waitFor(1), Events({"unplug 22"}));
  EXPECT_EQ(sim.attachedCount(), 1);
  // Serial numbers of cameras this process does not have change nothing here.
  ASSERT_TRUE(camsim::markUnplugged(dir_, {11, 99}, true, &error)) << error;
  EXPECT_EQ(heard.waitFor(2), Events({"unplug 22", "unplug 11"}));
  // Marking adds to the list already in the file: 22 from the first call stays, and 99 is kept
  // although no camera here has it.
  EXPECT_EQ(camsim::readUnplugged(dir_), (std::set<std::uint32_t>{11, 22, 99}));
  ASSERT_TRUE(camsim::markUnplugged(dir_, {22}, false, &error)) << error;
  EXPECT_EQ(heard.waitFor(3), Events({"unplug 22", "unplug 11", "plug 22"}));
  EXPECT_EQ(sim.attachedCount(), 1);

  // Cameras built while the file lists them are out from the start.
  sim.reload();
  EXPECT_EQ(sim.attachedCount(), 1);
  // A camera that is out can still be found by its serial; only its attached state differs.
  EXPECT_FALSE(sim.findBySerial(11)->attached());
  // A file removed puts every camera back.
  std::filesystem::remove(camsim::unpluggedFile(dir_));
  // The listener has lived through the reload and now hears 11 return. Serial 99 leaves the list
  // as well but brings no event, which the final count of four confirms.
  EXPECT_EQ(heard.waitFor(4).back(), "plug 11");
  EXPECT_EQ(sim.attachedCount(), 2);
  EXPECT_EQ(heard.events().size(), 4u);
  ::unsetenv("QUENFOR_SIM");
  sim.reload();
}

// A state folder that appears only after the cameras were built is watched
// once it is there.
TEST_F(CamsimTest, UnpluggedFileOfAFolderMadeLater) {
  // Neither level exists yet; markUnplugged() has to create both before it can write the file.
  const std::string later = dir_ + "/later/sim";
  ::setenv("QUENFOR_SIM_STATE", later.c_str(), 1);
  ::setenv("QUENFOR_SIM", "160c:11", 1);
  auto& sim = camsim::Simulator::instance();
  sim.reload();
  PlugEvents heard;
  std::string error;
  ASSERT_TRUE(camsim::markUnplugged(later, {11}, true, &error)) << error;
  EXPECT_EQ(heard.waitFor(1), Events({"unplug 11"}));
  EXPECT_EQ(sim.attachedCount(), 0);
  ::unsetenv("QUENFOR_SIM");
  ::setenv("QUENFOR_SIM_STATE", dir_.c_str(), 1);
  // Comes after both variables are put back, so that the shared simulator stops using the later
  // folder and drops camera 11.
  sim.reload();
}

TEST_F(CamsimTest, UnpluggedFileInAFolderThatCannotBeMade) {
  // A regular file stands where a folder is needed. The temporary stream closes at the end of the
  // statement, so the file is there before the next call.
  std::ofstream(dir_ + "/plain") << "x";
  std::string error;
  EXPECT_FALSE(camsim::markUnplugged(dir_ + "/plain/sim", {11}, true, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(CamsimTest, SpecimenHasDetail) {
  Camera cam(config());
  cam.setFormat(window(0, 0, 1280, 1024), 0);
  cam.setProperty(camsim::prop::Exposure, 20, 0);
  const auto f = frame(cam);
  // Stained cells: a wide spread of green-site values.
  std::vector<int> hist(256);
  // Even rows and columns are green sites only, so the spread measured is detail in the scene and
  // not the difference between colours.
  for (int y = 0; y < 1024; y += 2)
    for (int x = 0; x < 1280; x += 2) ++hist[f[std::size_t(y) * 1280 + x]];
  int lo = 0, hi = 255, acc = 0;
  // That is 327680 sites, and n / 20 = 16384 of them may be skipped at each end. The two loops
  // thus find about the 5th and 95th percentile, which a few extreme pixels cannot move.
  const int n = 640 * 512;
  while (acc + hist[lo] < n / 20) acc += hist[lo++];
  acc = 0;
  while (acc + hist[hi] < n / 20) acc += hist[hi--];
  EXPECT_GT(hi - lo, 60);
}

// The calibration measures the sensor's movement from green profiles through
// the frame's centre; on the calibration slide they follow the actuators to a
// twentieth of a pixel.
TEST_F(CamsimTest, CalibrationSlideShowsTheActuatorsMovement) {
  for (std::uint32_t serial : {1234567u, 555u}) {
    CameraConfig c = config(160, false, serial);
    c.uncalibrated = true;  // the slide comes with it
    Camera cam(c);
    EXPECT_EQ(cam.scene().kind, camsim::SceneKind::CalibrationSlide);
    // The window is centred on the 1280 x 1024 sensor: 240 + 400 = 640 and 212 + 300 = 512.
    cam.setFormat(window(240, 212, 800, 600), 0);
    cam.setProperty(camsim::prop::Exposure, 20, 0);
    sensorshift::ProfileMeasurement m;
    m.Active = true;
    // A measurement needs these steps in this order: render, hand over the frame with its true
    // size, then take the profiles.
    auto measure = [&] {
      auto f = frame(cam);
      m.ProcessFrame(f.data(), 800, 600);
      m.TakeProfiles(1);
    };
    measure();
    const sensorshift::ContrastEstimate e = m.EstimateContrast();
    EXPECT_GE(e.contrast, 297);
    EXPECT_FALSE(e.under || e.over);
    // Keeps the current profiles as the zero point. The actuator position is read right after, so
    // both sides of the comparison below start from the same place.
    m.CaptureReference();
    double x0, y0;
    cam.actuatorPosition(&x0, &y0);
    for (int p = 0; p <= 1023; p += 41) {
      // x climbs while y falls, so exchanged axes would show up as a wrong sign.
      cam.moveActuators(0, 0, p, 1023 - p);
      measure();
      int dx = 0, dy = 0;
      m.MeasureShift(dx, dy, false, false);
      double x, y;
      cam.actuatorPosition(&x, &y);
      // The image moves the other way round.
      EXPECT_NEAR(-dx / 20.0, x - x0, 0.06) << serial << " " << p;
      EXPECT_NEAR(-dy / 20.0, y - y0, 0.06) << serial << " " << p;
    }
  }
}

TEST_F(CamsimTest, Clip254SaturatesBelowFullScale) {
  for (bool clip : {false, true}) {
    CameraConfig c = config();
    c.clip254 = clip;
    c.slide = true;
    Camera cam(c);
    cam.setFormat(window(240, 212, 800, 600), 0);
    cam.setProperty(camsim::prop::Exposure, 200, 0);  // overexposed
    auto f = frame(cam);
    const int top = *std::max_element(f.begin(), f.end());
    // The plain run must reach 255, which proves that the exposure saturates and that 254 in the
    // other run is the clipping at work.
    EXPECT_EQ(top, clip ? 254 : 255);
    sensorshift::ProfileMeasurement m;
    m.Active = true;
    m.ProcessFrame(f.data(), 800, 600);
    m.TakeProfiles(1);
    // Two saturated green pixels sum to 508 only when they stop at 254.
    EXPECT_EQ(m.EstimateContrast().over, clip);
  }
}

}  // namespace
