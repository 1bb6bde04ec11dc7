// Set-up shared by the camera library tests. The library keeps its own copy of
// the registry code, which opens the database named by $QUENFOR_REGISTRY at
// its first use; so the whole process uses one database and one state folder,
// made before any test runs, and every test starts by removing the values and
// state it looks at.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "camlib/qvcamapi.h"
#include "platform/brcamapi/Journal.h"
#include "platform/brcamapi/SimControl.h"

// The process's folder for the registry database and the cameras' state.
const std::string& testFolder();
// The REG_SZ value "DirPWMXYZ" under HKCU\Software\Quenfor, "" when absent.
std::string stageDirectionValue();

class QvcamTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Builds the simulator with these cameras; their state starts from the factory.
  void useCameras(const std::string& sim);
  static QvcamFrameFormat window(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    QvcamFrameFormat f{};
    f.xOffset = x;
    f.yOffset = y;
    f.width = w;
    f.height = h;
    f.subSampleX = f.subSampleY = 1;
    return f;
  }
};
