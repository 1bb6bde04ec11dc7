// Little-endian field access inside TWAIN containers, which are packed and
// may put a 32-bit item at any byte offset.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/twain/Twain.h"

namespace platform::twain {

inline TW_UINT16 rd16(const std::uint8_t* p) {
  TW_UINT16 v;
  std::memcpy(&v, p, 2);
  return v;
}
inline TW_UINT32 rd32(const std::uint8_t* p) {
  TW_UINT32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void wr16(std::uint8_t* p, TW_UINT16 v) { std::memcpy(p, &v, 2); }
inline void wr32(std::uint8_t* p, TW_UINT32 v) { std::memcpy(p, &v, 4); }

}  // namespace platform::twain
