/*
 * Converts a camera's stored state to and from a byte image of fixed size. Both directions share
 * the offsets below, so a change of layout must be made in both. stateFileBytes() computes the
 * checksum last, over everything before it, and parseStateFile() yields a state when every check
 * has passed.
 */
#include "platform/camsim/StateFile.h"

#include <cstring>

namespace platform::camsim {

namespace {

constexpr char kMagic[8] = {'Q', 'S', 'I', 'M', 'E', 'E', 'P', '1'};
// Magic, model and serial number take 8 + 4 + 4 = 16 bytes. The timing slot holds timing1, a zero
// byte and the two bytes of timing2, which puts the parameter block at 20.
constexpr std::size_t kTimingAt = 16;
constexpr std::size_t kEepromAt = 20;
constexpr std::size_t kDescriptorAt = kEepromAt + kEepromSize;
constexpr std::size_t kChecksumAt = kStateFileSize - 4;

std::uint32_t fnv1a(const std::uint8_t* p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

}  // namespace

std::optional<StoredState> parseStateFile(const std::uint8_t* data, std::size_t size,
                                          std::uint32_t model, std::uint32_t serial) {
  // The size is tested before any byte is read, so the fixed offsets stay inside the buffer.
  if (!data || size != kStateFileSize || std::memcmp(data, kMagic, 8) != 0 ||
      get32(data + 8) != model || get32(data + 12) != serial ||
      get32(data + kChecksumAt) != fnv1a(data, kChecksumAt))
    return std::nullopt;
  StoredState s;
  s.timing1 = data[kTimingAt];
  s.timing2 = std::uint16_t(data[kTimingAt + 2] | data[kTimingAt + 3] << 8);
  std::memcpy(s.eeprom.data(), data + kEepromAt, kEepromSize);
  std::memcpy(s.descriptor.data(), data + kDescriptorAt, kDescriptorSize);
  return s;
}

std::vector<std::uint8_t> stateFileBytes(const StoredState& state, std::uint32_t model,
                                         std::uint32_t serial) {
  std::vector<std::uint8_t> bytes(kStateFileSize);
  std::uint8_t* p = bytes.data();
  std::memcpy(p, kMagic, 8);
  put32(p + 8, model);
  put32(p + 12, serial);
  p[kTimingAt] = state.timing1;
  p[kTimingAt + 1] = 0;
  p[kTimingAt + 2] = std::uint8_t(state.timing2);
  p[kTimingAt + 3] = std::uint8_t(state.timing2 >> 8);
  std::memcpy(p + kEepromAt, state.eeprom.data(), kEepromSize);
  std::memcpy(p + kDescriptorAt, state.descriptor.data(), kDescriptorSize);
  put32(p + kChecksumAt, fnv1a(p, kChecksumAt));
  return bytes;
}

}  // namespace platform::camsim
