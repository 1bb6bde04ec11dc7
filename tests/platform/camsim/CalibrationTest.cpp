// A whole static calibration of an uncalibrated simulated camera on its
// calibration slide: the sweeps measured from live frames, the record fitted,
// and the movement tables built from it move the sensor in whole pixels as the
// factory's do. The camera is warmed up first in simulated time, as the
// calibration window does before it calibrates, so that the actuators' thermal
// drift has settled and the frames do not depend on how fast the machine
// renders them. About 1,700 frames are rendered and matched: the program has a
// time limit of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/camsim/Camera.h"
#include "platform/camsim/Clock.h"
#include "platform/camsim/Simulator.h"
#include "sensorshift/ActuatorCalibration.h"
#include "sensorshift/MovementTables.h"
#include "sensorshift/ProfileMeasurement.h"

namespace camsim = platform::camsim;
using camsim::Camera;
using camsim::CameraConfig;

namespace {

class SlideCalibration : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/camsim-cal-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("QUENFOR_SIM_STATE", dir_.c_str(), 1);
  }
  void TearDown() override {
    camsim::setTimeSpeed(1);
    std::filesystem::remove_all(dir_);
  }
  // Renders a live frame into `out`, reused from frame to frame.
  static void frame(Camera& cam, std::vector<std::uint8_t>& out) {
    camsim::RenderJob job = cam.liveJob();
    out.resize(Camera::frameBytes(job.format, 0));
    cam.render(job, out.data());
  }
  std::string dir_;
};

TEST_F(SlideCalibration, StaticCalibrationGivesWorkingTables) {
  namespace ss = sensorshift;
  CameraConfig c;
  c.model = 160;
  c.serial = 1234567;
  c.uncalibrated = true;
  Camera cam(c);
  camsim::FrameFormat window;
  window.xOffset = 320;
  window.yOffset = 272;
  window.width = 640;
  window.height = 480;
  window.subSampleX = window.subSampleY = 1;
  cam.setFormat(window, 0);
  cam.setProperty(camsim::prop::Exposure, 20, 0);
  camsim::setTimeSpeed(1e5);
  camsim::sleepSim(10 * cam.actuator().warmUpTime());

  struct Rig : ss::ShiftProbe, ss::ActuatorDrive, ss::Questions, ss::CalibrationRecordStore,
               ss::CalibrationWindow {
    Camera& cam;
    ss::ProfileMeasurement m;
    ss::EepromImage image;
    int downloads = 0;
    std::vector<std::string> asked;
    explicit Rig(Camera& c) : cam(c) { m.Active = true; }
    std::vector<std::uint8_t> f;
    void Grab() {
      frame(cam, f);
      m.ProcessFrame(f.data(), 640, 480);
      m.TakeProfiles(1);
    }
    void MeasureShift(int& dx, int& dy, bool ax, bool ay) override {
      Grab();
      m.MeasureShift(dx, dy, ax, ay);
    }
    void CaptureReference() override {
      Grab();
      m.CaptureReference();
    }
    int EstimateContrast(bool& u, bool& o) override {
      Grab();
      const auto e = m.EstimateContrast();
      u = e.under;
      o = e.over;
      return e.contrast;
    }
    void SetPwm(int x, int y) override { cam.moveActuators(0, 0, x, y); }
    int Ask(const std::string& text, unsigned flags) override {
      asked.push_back(text);
      return (flags & 0xF) == ss::box::YesNo ? ss::box::IdNo : ss::box::IdOk;
    }
    ss::EepromImage& Image() override { return image; }
    void SetCrossTalkEdits(int, int) override {}
    void Calculate() override {
      ss::PwmTableDesc desc;
      ss::InitDescriptorTable(desc);
      ss::PwmBuildSettings s;
      s.magicCoef = camsim::Actuator::kSequenceCoef;
      ASSERT_TRUE(ss::BuildPwmTable(image, desc, s));
    }
    bool DownloadToCamera(bool, bool, bool) override { return ++downloads > 0; }
    void ActuatorCoefficients(int& x, int& y) override { x = 170, y = 100; }
    void SetActuatorCoefficients(int, int) override {}
    int ReadSetting(const char*, int def) override { return def; }
  } rig(cam);

  ss::ActuatorCalibration machine(rig, rig, rig, rig, rig);
  machine.FocusDetermination = false;
  machine.CalibrateIntervalMs = 100;
  ASSERT_TRUE(machine.CheckCalibrationContrast());
  machine.StartCalibration();
  int ticks = 0;
  while (machine.CalibrationState != 0 && ticks < 10000) {
    machine.CalibrateTick();
    ++ticks;
  }
  ASSERT_EQ(machine.CalibrationState, 0);
  EXPECT_EQ(rig.downloads, 1);
  ASSERT_FALSE(rig.asked.empty());
  EXPECT_EQ(rig.asked.front().rfind("Calibration complete...", 0), 0u) << rig.asked.front();
  EXPECT_GT(machine.XQuality, 0.99);
  EXPECT_GT(machine.YQuality, 0.99);

  // The 2 x 2 and 8 x 8 rasters, relative to their first shot.
  const camsim::Actuator& act = cam.actuator();
  auto row = [&](int r, int field) { return int(rig.image.u16(std::size_t(r) * 12 + 2 * std::size_t(field))); };
  auto reached = [&](int axis, int value) {
    return act.response(axis, camsim::Actuator::sequenceDrive(value));
  };
  const double x0 = reached(0, row(0, 4)), y0 = reached(1, row(0, 5));
  const double want[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int r = 0; r < 4; ++r) {
    EXPECT_NEAR(reached(0, row(r, 4)) - x0, want[r][0], 0.08) << r;
    EXPECT_NEAR(reached(1, row(r, 5)) - y0, want[r][1], 0.08) << r;
  }
  const double q0 = reached(0, row(62, 4)), r0 = reached(1, row(62, 5));
  for (int p = 0; p < 64; ++p) {
    EXPECT_NEAR(reached(0, row(62 + p, 4)) - q0, (p % 8) * 0.25, 0.08) << p;
    EXPECT_NEAR(reached(1, row(62 + p, 5)) - r0, (p / 8) * 0.25, 0.08) << p;
  }
}

}  // namespace
