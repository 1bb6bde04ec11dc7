// The viewer started on a simulated sensor-shift camera, with the service
// windows created as the program creates them. Simulated time runs fast.
#pragma once

#include <unistd.h>

#include <QTableWidget>
#include <array>
#include <cstring>
#include <memory>

#include "platform/brcamapi/Journal.h"
#include "platform/camsim/Camera.h"
#include "platform/camsim/Clock.h"
#include "sensorshift/EepromImage.h"
#include "tests/viewer/camera/StartupFixture.h"
#include "viewer/frame/Unitinfo.h"
#include "viewer/service/Unitcameraserialno.h"
#include "viewer/service/Uniteeprom.h"
#include "viewer/service/Unitlowlevelregisterstuff.h"

class ServiceFixture : public StartupFixture {
 protected:
  static constexpr ULONG kSerial = 1234567;

  void SetUp() override {
    StartupFixture::SetUp();
    platform::camsim::setTimeSpeed(200);
    TFormInfo::ModalResponder = nullptr;
    TFormCameraSerialNo::ModalResponder = nullptr;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) oldCwd_ = cwd;
    std::filesystem::create_directories(dir_ / "work");
    ASSERT_EQ(::chdir((dir_ / "work").c_str()), 0);
  }
  void TearDown() override {
    TFormInfo::ModalResponder = nullptr;
    TFormCameraSerialNo::ModalResponder = nullptr;
    if (!oldCwd_.empty()) (void)::chdir(oldCwd_.c_str());
    StartupFixture::TearDown();
    platform::camsim::setTimeSpeed(1);
  }

  // Starts the viewer on the cameras of `sim` in the small sensor region.
  void StartOn(const char* sim, int region = 0) {
    Cameras(sim);
    TFormRegistry::WriteInteger("FormatXY", region);
    Start();
    FormMain->TimerDisableCaptureWhileChanfeImageSizeTimer();
    vcl::ClearRecordedMessages();
    platform::brcamapi::clearJournal();
  }

  std::shared_ptr<platform::camsim::Camera> Camera() {
    return platform::brcamapi::cameraOf(CurrentCameraHandle);
  }
  sensorshift::EepromImage CameraImage() {
    sensorshift::EepromImage image;
    const auto bytes = Camera()->eeprom();
    std::copy(bytes.begin(), bytes.end(), image.bytes.begin());
    return image;
  }
  std::array<std::uint8_t, 72> CameraDescriptor() {
    std::array<std::uint8_t, 72> d{};
    std::memcpy(d.data(), Camera()->descriptorTable(), d.size());
    return d;
  }

  // File dialogs answer with this path (empty: cancelled); the dialogs asked are recorded.
  void AnswerFileDialogs(std::string chosen) {
    responder_.onFileDialog = [chosen](vcl::FileDialog& dialog) {
      if (chosen.empty()) return false;
      dialog.fileName = chosen;
      return true;
    };
    vcl::InstallResponder(responder_);
  }

  static std::string Cell(QTableWidget* grid, int row, int column) {
    return grid->item(row, column)->text().toStdString();
  }

  std::string oldCwd_;
};
