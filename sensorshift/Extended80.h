// 80-bit extended reals as the camera's configuration stores them: 10 bytes, little-endian,
// 64-bit mantissa with an explicit integer bit, 15-bit exponent (bias 16383), sign bit.
// Packed and unpacked by integer code, so the bytes are the same on every host whatever
// its long double is.
//
// Conversions:
// - fromDouble is exact (every double, its subnormals, infinities and NaN payloads included).
// - toDouble rounds to nearest, ties to even; values beyond the double range become
//   infinities, values below its smallest subnormal become signed zeros.
// - Encodings the x87 refuses as operands (pseudo-infinities, pseudo-NaNs, unnormals) read as
//   a quiet NaN with the stored sign; 80-bit denormals read as their (tiny) value.
// - toDouble keeps a NaN's sign and the top 52 payload bits and sets the quiet bit;
//   fromLongDouble makes a NaN the default quiet NaN with its sign.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sensorshift {

struct Extended80 {
  static constexpr std::size_t kSize = 10;
  std::array<std::uint8_t, kSize> bytes{};

  static Extended80 fromBytes(const std::uint8_t* src);
  void toBytes(std::uint8_t* dst) const;

  static Extended80 fromDouble(double value);
  double toDouble() const;

  // Through the host's long double, by arithmetic (frexpl/ldexpl), never by its bytes.
  // Exact when the host's long double has a 64-bit or wider mantissa; otherwise as toDouble.
  static Extended80 fromLongDouble(long double value);
  long double toLongDouble() const;

  bool sign() const { return (bytes[9] & 0x80) != 0; }
  std::uint16_t biasedExponent() const;
  std::uint64_t mantissa() const;
  static Extended80 fromParts(bool sign, std::uint16_t biasedExponent, std::uint64_t mantissa);

  friend bool operator==(const Extended80&, const Extended80&) = default;
};

// Packed arrays of 80-bit reals, 10 bytes apart (coefficient arrays of the transfer polynomials).
double UnpackExtended80(const std::uint8_t* packed, int index);
long double UnpackExtended80Long(const std::uint8_t* packed, int index);
void PackExtended80(std::uint8_t* packed, int index, long double value);

}  // namespace sensorshift
