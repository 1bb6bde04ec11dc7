/*
 * Converts 80-bit reals held as ten bytes to and from the host's floating types by handling sign,
 * exponent and mantissa separately. Values going in are split up and handed to fromParts, which
 * lays down the bytes; values coming out are taken apart by sign, biasedExponent and mantissa and
 * rebuilt. The long double pair falls back on the double pair where the host's type is too narrow,
 * a choice made at compile time. The packed-array helpers at the end locate an element and use the
 * same conversions.
 */
#include "sensorshift/Extended80.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

namespace sensorshift {

namespace {

constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kFraction52 = (std::uint64_t{1} << 52) - 1;
constexpr int kBias80 = 16383;
constexpr std::uint16_t kMaxExponent80 = 0x7FFF;

// The host's long double can hold every 80-bit value exactly.
constexpr bool kWideLongDouble =
    LDBL_MANT_DIG >= 64 && LDBL_MAX_EXP >= 16384 && LDBL_MIN_EXP <= -16381;

// m / 2^shift rounded to nearest, ties to even.
std::uint64_t RoundShiftRight(std::uint64_t m, int shift) {
  if (shift <= 0) return m;
  // m is below 2^64, so a shift of 65 or more leaves less than one half and rounds to 0. A shift
  // of 64 needs its own line because C++ does not define shifting a 64-bit value by its full
  // width; there only m above 2^63 rounds to 1, and the exact tie goes to the even 0.
  if (shift > 64) return 0;
  if (shift == 64) return m > kIntegerBit ? 1 : 0;
  const std::uint64_t q = m >> shift;
  const std::uint64_t rem = m & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  // A tie goes up only from an odd q: m = 11 with shift 1 gives q = 5 and rem = half = 1, so 6,
  // while m = 9 gives q = 4 and stays 4.
  return (rem > half || (rem == half && (q & 1))) ? q + 1 : q;
}

double DoubleFromBits(bool sign, std::uint64_t bits) {
  return std::bit_cast<double>(bits | (sign ? std::uint64_t{1} << 63 : 0));
}

constexpr std::uint64_t kDoubleInfBits = std::uint64_t{0x7FF} << 52;
constexpr std::uint64_t kDoubleQuietNanBits = kDoubleInfBits | (std::uint64_t{1} << 51);

}  // namespace

Extended80 Extended80::fromBytes(const std::uint8_t* src) {
  Extended80 v;
  for (std::size_t i = 0; i < kSize; ++i) v.bytes[i] = src[i];
  return v;
}

void Extended80::toBytes(std::uint8_t* dst) const {
  for (std::size_t i = 0; i < kSize; ++i) dst[i] = bytes[i];
}

std::uint16_t Extended80::biasedExponent() const {
  return std::uint16_t((bytes[8] | (bytes[9] << 8)) & 0x7FFF);
}

std::uint64_t Extended80::mantissa() const {
  std::uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | bytes[i];
  return m;
}

// Bits of biasedExponent above the low 15 are dropped so they cannot reach the sign bit. The
// mantissa is stored as given, so the caller supplies the integer bit.
Extended80 Extended80::fromParts(bool sign, std::uint16_t biasedExponent, std::uint64_t mantissa) {
  Extended80 v;
  for (int i = 0; i < 8; ++i) v.bytes[i] = std::uint8_t(mantissa >> (8 * i));
  const std::uint16_t top = std::uint16_t((biasedExponent & 0x7FFF) | (sign ? 0x8000 : 0));
  v.bytes[8] = std::uint8_t(top);
  v.bytes[9] = std::uint8_t(top >> 8);
  return v;
}

Extended80 Extended80::fromDouble(double value) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const bool sign = (bits >> 63) != 0;
  const int exponentField = int((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & kFraction52;
  if (exponentField == 0x7FF)
    return fromParts(sign, kMaxExponent80, kIntegerBit | (fraction << 11));
  if (exponentField == 0) {
    if (fraction == 0) return fromParts(sign, 0, 0);
    // Subnormal: value = fraction * 2^-1074; normalise the integer bit to bit 63.
    const int lz = std::countl_zero(fraction);
    // fraction << lz times 2^(unbiased - 63) must equal fraction * 2^-1074, which gives -1011 -
    // lz. The smallest subnormal has fraction 1 and lz 63, so unbiased is -1074 and the stored
    // exponent 15309, an ordinary normal value here.
    const int unbiased = -1011 - lz;
    return fromParts(sign, std::uint16_t(unbiased + kBias80), fraction << lz);
  }
  // A double leaves its integer bit implied; here it is set explicitly and the 52 fraction bits go
  // directly below it. 1.0 has exponent field 1023 and becomes exponent 16383 with mantissa 2^63.
  return fromParts(sign, std::uint16_t(exponentField - 1023 + kBias80),
                   kIntegerBit | (fraction << 11));
}

double Extended80::toDouble() const {
  const bool s = sign();
  const int e = biasedExponent();
  const std::uint64_t m = mantissa();
  if (e == kMaxExponent80) {
    if (m == kIntegerBit) return DoubleFromBits(s, kDoubleInfBits);
    if (m & kIntegerBit) return DoubleFromBits(s, kDoubleQuietNanBits | ((m >> 11) & kFraction52));
    return DoubleFromBits(s, kDoubleQuietNanBits);  // pseudo-infinity or pseudo-NaN
  }
  if (e == 0) return DoubleFromBits(s, 0);  // at most 2^-16382: far below any double
  if (!(m & kIntegerBit)) return DoubleFromBits(s, kDoubleQuietNanBits);  // unnormal
  int unbiased = e - kBias80;  // value = m * 2^(unbiased - 63)
  if (unbiased > 1023) return DoubleFromBits(s, kDoubleInfBits);
  if (unbiased >= -1022) {
    std::uint64_t q = RoundShiftRight(m, 11);
    // A mantissa of all ones rounds up to 2^53, one bit too many, so it is halved and the exponent
    // raised, which can itself pass the double range.
    if (q == (std::uint64_t{1} << 53)) {
      q >>= 1;
      ++unbiased;
      if (unbiased > 1023) return DoubleFromBits(s, kDoubleInfBits);
    }
    return DoubleFromBits(s, (std::uint64_t(unbiased + 1023) << 52) | (q & kFraction52));
  }
  // Subnormal double: q * 2^-1074 (a carry into bit 52 yields the smallest normal).
  return DoubleFromBits(s, RoundShiftRight(m, -unbiased - 1011));
}

Extended80 Extended80::fromLongDouble(long double value) {
  if constexpr (!kWideLongDouble) {
    return fromDouble(double(value));
  } else {
    const bool s = std::signbit(value);
    if (std::isnan(value)) return fromParts(s, kMaxExponent80, kIntegerBit | (kIntegerBit >> 1));
    if (std::isinf(value)) return fromParts(s, kMaxExponent80, kIntegerBit);
    if (value == 0) return fromParts(s, 0, 0);
    const long double magnitude = std::fabs(value);
    int ex = 0;
    const long double fraction = std::frexp(magnitude, &ex);  // magnitude = fraction * 2^ex
    // frexp gives a fraction in [0.5, 1), while the stored mantissa has its integer bit worth 1,
    // hence one less.
    int unbiased = ex - 1;
    if (unbiased < 1 - kBias80) {
      // 80-bit denormal: magnitude / 2^-16445 as an integer.
      const long double scaled = std::nearbyint(std::ldexp(magnitude, kBias80 - 1 + 63));
      const auto m = static_cast<std::uint64_t>(scaled);
      // Rounding can lift the largest denormal to 2^63, which is the smallest normal value and
      // needs exponent field 1.
      return fromParts(s, (m & kIntegerBit) ? 1 : 0, m);
    }
    long double scaled = std::nearbyint(std::ldexp(fraction, 64));
    std::uint64_t m;
    // A host type with more than 64 mantissa bits can round up to 2^64, which does not fit the
    // integer; 2^63 with the next exponent is the same value.
    if (scaled >= std::ldexp(1.0L, 64)) {
      m = kIntegerBit;
      ++unbiased;
    } else {
      m = static_cast<std::uint64_t>(scaled);
    }
    if (unbiased + kBias80 >= kMaxExponent80) return fromParts(s, kMaxExponent80, kIntegerBit);
    return fromParts(s, std::uint16_t(unbiased + kBias80), m);
  }
}

long double Extended80::toLongDouble() const {
  if constexpr (!kWideLongDouble) {
    return toDouble();
  } else {
    const bool s = sign();
    const int e = biasedExponent();
    const std::uint64_t m = mantissa();
    long double magnitude;
    if (e == kMaxExponent80) {
      magnitude = m == kIntegerBit ? std::numeric_limits<long double>::infinity()
                                   : std::numeric_limits<long double>::quiet_NaN();
    } else if (e == 0) {
      // Exponent field 0 uses the scale of field 1, 2^-16445 per mantissa unit, so 1 stands where
      // e would.
      magnitude = std::ldexp(static_cast<long double>(m), 1 - kBias80 - 63);
    } else if (!(m & kIntegerBit)) {
      magnitude = std::numeric_limits<long double>::quiet_NaN();
    } else {
      magnitude = std::ldexp(static_cast<long double>(m), e - kBias80 - 63);
    }
    return s ? -magnitude : magnitude;
  }
}

// index counts whole 10-byte elements and is not checked; it must lie inside the array at packed.
double UnpackExtended80(const std::uint8_t* packed, int index) {
  return Extended80::fromBytes(packed + std::size_t(index) * Extended80::kSize).toDouble();
}

long double UnpackExtended80Long(const std::uint8_t* packed, int index) {
  return Extended80::fromBytes(packed + std::size_t(index) * Extended80::kSize).toLongDouble();
}

void PackExtended80(std::uint8_t* packed, int index, long double value) {
  Extended80::fromLongDouble(value).toBytes(packed + std::size_t(index) * Extended80::kSize);
}

}  // namespace sensorshift
