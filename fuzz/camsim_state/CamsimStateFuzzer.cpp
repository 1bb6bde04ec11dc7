// The simulated camera's persisted state file (its EEPROM image, timing values
// and movement-sequence table), read as the camera reads it when it is made,
// then used as the device library uses it for a high-resolution build: the
// table's entry for a capture code leads to the EEPROM's movement rows, which
// drive the sensor-shift actuators. No camera is made.
//
// Input: one byte, then the file. When the byte is odd the harness writes the
// magic, the camera's model and serial number and the checksum into the file
// (the file's layout: magic 8, model 4, serial 4, timing 4, EEPROM, table,
// FNV-1a 4), so that inputs reach what lies behind those checks; its bits 1 to
// 3 choose the capture code planned, bit 4 plans it for a monochrome camera.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/brcamapi/HighResPlan.h"
#include "platform/camsim/Actuator.h"
#include "platform/camsim/StateFile.h"

namespace {

namespace camsim = platform::camsim;

constexpr std::uint32_t kModel = 160;
constexpr std::uint32_t kSerial = 1234567;

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

void Mend(std::vector<std::uint8_t>& file) {
  file.resize(camsim::kStateFileSize);
  std::memcpy(file.data(), "QSIMEEP1", 8);
  Put32(file.data() + 8, kModel);
  Put32(file.data() + 12, kSerial);
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < camsim::kStateFileSize - 4; ++i) h = (h ^ file[i]) * 16777619u;
  Put32(file.data() + camsim::kStateFileSize - 4, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> file(data + 1, data + size);
  if (data[0] & 1) Mend(file);
  const std::optional<camsim::StoredState> state =
      camsim::parseStateFile(file.data(), file.size(), kModel, kSerial);
  if (!state) return 0;
  // What the camera writes back reads as what it read.
  const std::vector<std::uint8_t> saved = camsim::stateFileBytes(*state, kModel, kSerial);
  if (camsim::parseStateFile(saved.data(), saved.size(), kModel, kSerial) != state)
    __builtin_trap();

  const std::uint32_t codes[] = {1, 2, 4, 8, 0x21, 0x27, 0x41, 0x47};
  const bool mono = (data[0] >> 4) & 1;
  platform::brcamapi::HighResPlan plan;
  if (!platform::brcamapi::planHighRes(state->descriptor, state->eeprom, codes[(data[0] >> 1) & 7],
                                       mono, &plan))
    return 0;
  if (plan.steps.empty()) __builtin_trap();
  camsim::Actuator actuator(std::uint64_t(kSerial) * 0x100000001B3ull + kModel);
  double t = 0;
  for (const platform::brcamapi::HighResStep& step : plan.steps) {
    // Offsets from the sequence's base position, inverted axes included.
    if (!(step.x >= 0 && step.y >= 0 && std::isfinite(step.x) && std::isfinite(step.y)))
      __builtin_trap();
    if (step.skip) continue;
    actuator.moveSequence(step.firstX, step.firstY, step.finalX, step.finalY);
    t += step.settleSeconds;
    double x = 0, y = 0;
    actuator.position(t, &x, &y);
    if (!std::isfinite(x) || !std::isfinite(y)) __builtin_trap();
  }
  return 0;
}
