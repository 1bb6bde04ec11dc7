// Little-endian building blocks of RIFF files.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace platform::avifile {

// Shifts instead of copying memory, so the file bytes come out the same on any host and p needs no
// alignment.
inline void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}
// Each byte is widened before its shift; p[3] << 24 in plain int could reach the sign bit.
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
inline std::uint16_t LoadLe16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | (p[1] << 8));
}

class RiffBuilder {
 public:
  // The array type admits only four-character literals; their terminating zero is left out.
  RiffBuilder& Fourcc(const char (&code)[5]) {
    bytes_.insert(bytes_.end(), code, code + 4);
    return *this;
  }
  RiffBuilder& U32(std::uint32_t v) {
    std::uint8_t b[4];
    StoreLe32(b, v);
    bytes_.insert(bytes_.end(), b, b + 4);
    return *this;
  }
  RiffBuilder& U16(std::uint16_t v) {
    bytes_.push_back(std::uint8_t(v));
    bytes_.push_back(std::uint8_t(v >> 8));
    return *this;
  }
  // Moves the bytes out, so it should be the last call.
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace platform::avifile
