// A simulated camera's state file: magic, model, serial number, timing
// values, parameter block, descriptor table and an FNV-1a checksum of what
// comes before it, integers little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/camsim/Camera.h"

namespace platform::camsim {

struct StoredState {
  std::uint8_t timing1 = 0;
  std::uint16_t timing2 = 0;
  std::array<std::uint8_t, kEepromSize> eeprom{};
  std::array<std::uint8_t, kDescriptorSize> descriptor{};
  friend bool operator==(const StoredState&, const StoredState&) = default;
};

inline constexpr std::size_t kStateFileSize = 8 + 4 + 4 + 4 + kEepromSize + kDescriptorSize + 4;

// The state held by a state file's bytes for the camera of `model` and
// `serial`; nothing for a file of another size, magic, camera or checksum.
std::optional<StoredState> parseStateFile(const std::uint8_t* data, std::size_t size,
                                          std::uint32_t model, std::uint32_t serial);
// The bytes of the state file of that camera (kStateFileSize).
std::vector<std::uint8_t> stateFileBytes(const StoredState& state, std::uint32_t model,
                                         std::uint32_t serial);

}  // namespace platform::camsim
