// The state a camera leaves the factory with: the parameter block (EEPROM
// image), its two timing values and the movement-sequence descriptor table.
// A sensor-shift camera is calibrated against its own actuators: transfer
// polynomials fitted to the actuator response, movement tables for every
// capture code built from them, descriptor table, mode mask and checksum.
// Other models, and a sensor-shift camera configured "uncalibrated", carry a
// blank block and an empty descriptor table.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/camsim/Actuator.h"
#include "platform/camsim/Camera.h"

namespace platform::camsim {

struct FactoryState {
  std::array<std::uint8_t, kEepromSize> eeprom{};
  std::array<std::uint8_t, kDescriptorSize> descriptor{};
  // The delays as the viewer's download writes its defaults: the low byte of
  // D0 = 300 and D01 = 10,000.
  std::uint8_t timing1 = 44;
  std::uint16_t timing2 = 10000;
};

FactoryState factoryState(const CameraConfig& config, const Actuator& actuator);

// The sensor offsets (pixels, x and y, relative to the sequence's base
// position) of the shots of descriptor entry `entry`: the n x n rasters of
// entries 0 ... 3 (n = 2, 4, 6, 8, row by row, steps of 2 / n pixel) and the
// offset patterns of the multi-shot entries 4 ... 17. Empty for other entries.
std::vector<std::pair<double, double>> nominalShots(int entry, bool monochrome);

// Base position of the factory tables, hundredths of a pixel on each axis.
inline constexpr int kFactoryBasePosition = 50;

}  // namespace platform::camsim
