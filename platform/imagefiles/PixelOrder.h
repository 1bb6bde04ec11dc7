// B, G, R <-> R, G, B: exchanging the first and third byte of each pixel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::imagefiles {

// In place, over `pixels` three-byte groups.
void exchangeRedBlue(std::uint8_t* data, std::size_t pixels);
// Copies `pixels` three-byte groups with the first and third byte exchanged;
// the two buffers must not overlap.
void copyExchangeRedBlue(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels);

}  // namespace platform::imagefiles
