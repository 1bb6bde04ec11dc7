// The movement sequence of a high-resolution build, read from a camera's
// descriptor table and parameter block (EEPROM) alone.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/brcamapi/brcamapi.h"
#include "platform/camsim/Camera.h"

namespace platform::brcamapi {

// One shot: the movement row that places the sensor for it and its nominal
// offset (sensor pixels) on the output grid.
struct HighResStep {
  bool skip = false;  // an empty row: no shot
  int firstX = 0, firstY = 0, finalX = 0, finalY = 0;
  double settleSeconds = 0;  // before the exposure starts
  double x = 0, y = 0;
};

struct HighResPlan {
  int entry = -1;    // descriptor table entry of the capture code
  int firstRow = 0;  // its first movement row
  int tenths = 0;    // output size factor, tenths
  std::vector<HighResStep> steps;
};

// The plan of capture code `code`; false when the table has no entry for it,
// the code has no size factor or its rows run past the block.
BRCAM_EXPORT bool planHighRes(const std::array<std::uint8_t, camsim::kDescriptorSize>& table,
                              const std::array<std::uint8_t, camsim::kEepromSize>& eeprom,
                              std::uint32_t code, bool monochrome, HighResPlan* plan);

}  // namespace platform::brcamapi
