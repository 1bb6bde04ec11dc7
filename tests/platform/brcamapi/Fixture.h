// Common set-up of the device library tests: a fresh state folder, the
// cameras of $QUENFOR_SIM built again, an empty journal.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/brcamapi/Journal.h"
#include "platform/brcamapi/SimControl.h"
#include "platform/brcamapi/brcamapi.h"
#include "platform/camsim/Clock.h"

class BrcamTest : public ::testing::Test {
 protected:
  void SetUp() override { useCameras("160c:1234567"); }
  void TearDown() override {
    platform::brcamapi::resetSimulator();
    platform::camsim::setTimeSpeed(1);
    std::filesystem::remove_all(dir_);
  }
  // Rebuilds the simulator with these cameras and a fresh state folder.
  void useCameras(const std::string& sim, bool freshState = true) {
    if (freshState) {
      if (!dir_.empty()) std::filesystem::remove_all(dir_);
      char tmpl[] = "/tmp/brcam-test-XXXXXX";
      ASSERT_NE(::mkdtemp(tmpl), nullptr);
      dir_ = tmpl;
      ::setenv("QUENFOR_SIM_STATE", dir_.c_str(), 1);
    }
    ::setenv("QUENFOR_SIM", sim.c_str(), 1);
    platform::brcamapi::resetSimulator();
    platform::brcamapi::clearJournal();
  }
  static BRCAM_FRAME_FORMAT window(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t sub = 1,
                                   bool bin = false) {
    BRCAM_FRAME_FORMAT f{};
    f.xOffset = x;
    f.yOffset = y;
    f.width = w;
    f.height = h;
    f.subSampleX = f.subSampleY = sub;
    f.flagsX = f.flagsY = bin ? 1 : 0;
    return f;
  }
  BRCAM_HANDLE open(uint32_t n = 1) {
    const BRCAM_HANDLE h = BrcamCameraOpen(n);
    EXPECT_NE(h, 0u);
    return h;
  }
  std::string dir_;
};
