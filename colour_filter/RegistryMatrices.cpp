/*
 * Builds a camera's registry path and copies the matrices found there into the caller's empty
 * slots, widening nine stored words to the twelve of a Q12 matrix.
 */
#include "colour_filter/RegistryMatrices.h"

#include "platform/registry/Registry.h"

namespace colour_filter {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string RegistryMatrixKeyPath(std::uint32_t cameraId) {
  std::string path = "Software\\Brantel Corporation\\Brcam\\Matrices\\0000";
  static const char kDigits[] = "0123456789ABCDEF";
  const std::size_t end = path.size();
  // Overwrites the trailing zeros from the right, lowest digit first: id 0x12AB34 gives "AB34".
  for (int i = 0; i < 4; ++i) path[end - 1 - i] = kDigits[(cameraId >> (4 * i)) & 0xF];
  return path;
}

void LoadRegistryMatrices(std::uint32_t cameraId, imaging::RegistryMatrices* slots) {
  namespace reg = platform::registry;
  reg::Key key;
  if (key.open(reg::Root::LocalMachine, RegistryMatrixKeyPath(cameraId)) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    char name[51];
    // Set again on each turn, since the call replaces the capacity with the actual length.
    DWORD nameSize = sizeof name;
    DWORD type = 0;
    std::uint8_t data[18];
    DWORD dataSize = sizeof data;
    // Ends at the last value, and at a name or data too large for the buffers.
    if (key.enumValue(index, name, &nameSize, &type, data, &dataSize) != ERROR_SUCCESS) break;
    // Shorter data would leave words unset: refused like longer data.
    if (dataSize != sizeof data) break;
    const int slot = nameSize > 0 ? HexDigit(name[0]) : -1;
    // Names starting with "A" and "a" both mean slot 10, so the second one ends the loading.
    if (slot < 0 || (*slots)[slot]) break;
    imaging::Q12Matrix words{};
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) {
        const int at = 2 * (3 * row + col);
        // Low byte first: 0x00, 0xF0 become 0xF000, which is -4096 or -1.0. Every fourth word
        // keeps its initial 0.
        words[4 * row + col] = std::int16_t(std::uint16_t(data[at] | data[at + 1] << 8));
      }
    (*slots)[slot] = words;
  }
  key.close();
}

}  // namespace colour_filter
