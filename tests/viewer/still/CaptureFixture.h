// The viewer started on simulated cameras with a small sensor region, for the
// capture flow and the still-image window. Simulated time runs fast.
#pragma once

#include <unistd.h>

#include <QAction>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "platform/camsim/Camera.h"
#include "platform/camsim/Clock.h"
#include "tests/viewer/camera/StartupFixture.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitworkerthread.h"
#include "viewer/still/Unitsuperimage.h"

class CaptureFixture : public StartupFixture {
 protected:
  void SetUp() override {
    StartupFixture::SetUp();
    platform::camsim::setTimeSpeed(200);
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) oldCwd_ = cwd;
    std::filesystem::create_directories(dir_ / "work");
    ASSERT_EQ(::chdir((dir_ / "work").c_str()), 0);
  }
  void TearDown() override {
    if (!oldCwd_.empty()) (void)::chdir(oldCwd_.c_str());
    StartupFixture::TearDown();
    platform::camsim::setTimeSpeed(1);
  }

  std::shared_ptr<platform::camsim::Camera> Camera() {
    return platform::brcamapi::cameraOf(CurrentCameraHandle);
  }

  // Starts the viewer on the cameras of `sim` with the sensor region of
  // SelectSensorRegion's `region` (0: 160 x 120).
  void StartOn(const char* sim, int region = 0) {
    Cameras(sim);
    TFormRegistry::WriteInteger("FormatXY", region);
    Start();
    ASSERT_NE(CurrentCameraHandle, 0u);
    // The format change at start blocks captures for a while; end the block.
    FormMain->TimerDisableCaptureWhileChanfeImageSizeTimer();
    vcl::ClearRecordedMessages();
  }

  // Chooses the index and grabs through the grab item; true once a worker
  // build has been completed (at once for the single still of index 0).
  bool Grab(int index, int timeoutMs = 60000) {
    FormMain->SetCaptureResolution(index);
    const int before = WorkerJobsDone();
    FormMain->GrabHiResImage1->trigger();
    if (index == 0) return true;
    return PumpUntil([&] { return WorkerJobsDone() > before; }, timeoutMs);
  }

  // Runs fn once the next modal loop is running.
  static void WhenModal(std::function<void()> fn) { QTimer::singleShot(0, std::move(fn)); }

  // Mean of one byte (0 B, 1 G, 2 R) over the still image.
  static double StillMean(int byte) {
    const std::size_t n = std::size_t(HighResImageWidth) * HighResImageHeight;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += HighResImageBuffer[i * 3 + std::size_t(byte)];
    return n ? sum / double(n) : 0;
  }

  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "work"))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string oldCwd_;
};
