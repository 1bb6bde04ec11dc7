// The camera models the simulator knows: sensor size and what each model can do.
#pragma once

#include <cstdint>

namespace platform::camsim {

// The sensor-shift model.
inline constexpr std::uint32_t kSensorShiftModel = 160;

struct ModelInfo {
  std::uint32_t id = 0;         // the id the camera reports
  std::uint32_t canonical = 0;  // the model this id is a variant of (itself when none)
  const char* name = "Unknown";
  int sensorWidth = 1280;
  int sensorHeight = 1024;
  bool sensorShift = false;  // actuators, movement tables, high-resolution builds
  bool snapshot = false;     // a separate snapshot path (TakeSnapshot)
  bool cooling = false;      // Peltier cooling with a temperature read-out
};

// Any id: unknown ids get a 1280 x 1024 sensor and no special function.
ModelInfo modelInfo(std::uint32_t id);

}  // namespace platform::camsim
