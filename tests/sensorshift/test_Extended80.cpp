/*
 * Checks the conversion of double and long double to and from the ten-byte extended format, which
 * is built from a sign, a 15-bit exponent and a 64-bit mantissa. Fixed encodings and byte
 * positions come first, then random round trips, rounding cases and encodings that must read as
 * NaN. Where the host's long double has the same format, the processor's own conversions serve as
 * the reference. Most results are compared as bit patterns, because ordinary equality cannot tell
 * -0.0 from 0.0 and fails for NaN.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "sensorshift/Extended80.h"

namespace sensorshift {
namespace {

// The integer bit of the mantissa. This format stores the leading 1 explicitly, whereas a double
// implies it, so a normal number must have it set.
constexpr std::uint64_t kOne = std::uint64_t{1} << 63;

// The exponent is the biased one without the sign bit; the bias is 0x3FFF.
struct Encoding {
  double value;
  bool sign;
  std::uint16_t exponent;
  std::uint64_t mantissa;
};

TEST(Extended80, KnownEncodingsOfDoubles) {
  const double inf = std::numeric_limits<double>::infinity();
  // As an example, -2.5 is -1.25 x 2^1: exponent 0x3FFF + 1, and mantissa bits for 1 and 1/4.
  // Subnormal doubles become normal here because the exponent range is wider: 2^-1074 gets 0x3FFF
  // - 1074 = 0x3BCD.
  const Encoding cases[] = {
      {0.0, false, 0, 0},
      {-0.0, true, 0, 0},
      {1.0, false, 0x3FFF, kOne},
      {-2.5, true, 0x4000, kOne | (kOne >> 2)},
      {0.1, false, 0x3FFB, 0xCCCCCCCCCCCCD000},
      {inf, false, 0x7FFF, kOne},
      {-inf, true, 0x7FFF, kOne},
      {DBL_MAX, false, 0x43FE, 0xFFFFFFFFFFFFF800},
      {DBL_MIN, false, 0x3C01, kOne},
      {std::ldexp(1.0, -1074), false, 0x3BCD, kOne},  // smallest subnormal
      {std::ldexp(3.0, -1074), false, 0x3BCE, kOne | (kOne >> 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Extended80 e = Extended80::fromDouble(c.value);
    EXPECT_EQ(e.sign(), c.sign);
    EXPECT_EQ(e.biasedExponent(), c.exponent);
    EXPECT_EQ(e.mantissa(), c.mantissa);
    EXPECT_EQ(e, Extended80::fromParts(c.sign, c.exponent, c.mantissa));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(e.toDouble()), std::bit_cast<std::uint64_t>(c.value));
  }
}

TEST(Extended80, BytesAreLittleEndianMantissaThenSignAndExponent) {
  const Extended80 e = Extended80::fromDouble(-1.0);
  // The last two bytes are 0xBFFF, low byte first: the sign bit 0x8000 together with the exponent
  // 0x3FFF.
  const std::array<std::uint8_t, 10> expected = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xBF};
  EXPECT_EQ(e.bytes, expected);
  std::uint8_t packed[30] = {};
  // The index counts ten-byte values, so index 2 fills bytes 20 to 29. 3.0 is 1.5 x 2, which puts
  // 0xC0 in the top mantissa byte and 0x4000 in the exponent.
  PackExtended80(packed, 2, 3.0L);
  EXPECT_EQ(packed[27], 0xC0);
  EXPECT_EQ(packed[28], 0x00);
  EXPECT_EQ(packed[29], 0x40);
  EXPECT_EQ(UnpackExtended80(packed, 2), 3.0);
  EXPECT_EQ(UnpackExtended80(packed, 0), 0.0);
}

TEST(Extended80, EveryDoubleRoundTripsExactly) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = rng();
    // The mask clears the 11 exponent bits and keeps sign and fraction. Random bits alone would
    // hardly ever give a subnormal.
    if (i % 4 == 0) bits &= 0x800FFFFFFFFFFFFFull;  // subnormals
    const double d = std::bit_cast<double>(bits);
    const double back = Extended80::fromDouble(d).toDouble();
    if (std::isnan(d)) {
      ASSERT_TRUE(std::isnan(back));
      ASSERT_EQ(std::signbit(back), std::signbit(d));
      // Payload kept, quiet bit set.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(back), bits | (std::uint64_t{1} << 51));
    } else {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(back), bits) << d;
    }
  }
}

TEST(Extended80, ToDoubleRoundsToNearestEven) {
  struct Case {
    std::uint16_t exponent;
    std::uint64_t mantissa;
    double expected;
  };
  // A double keeps 53 of the 64 mantissa bits, so the low 11 are rounded away. One ulp at 1.0 is
  // 0x800 in the mantissa and half an ulp is 0x400; 0xC00 is thus 1.5 ulps and goes to the even
  // neighbour, 2.
  const double ulp1 = std::ldexp(1.0, -52);
  const Case cases[] = {
      {0x3FFF, kOne | 0x400, 1.0},                           // exactly half an ulp, even stays
      {0x3FFF, kOne | 0x401, 1.0 + ulp1},                    // above half
      {0x3FFF, kOne | 0x3FF, 1.0},                           // below half
      {0x3FFF, kOne | 0xC00, 1.0 + 2 * ulp1},                // half, odd rounds up
      {0x3FFF, ~std::uint64_t{0}, 2.0},                      // carry into the exponent
      {0x43FE, ~std::uint64_t{0}, HUGE_VAL},                 // rounds beyond DBL_MAX
      {0x43FE, 0xFFFFFFFFFFFFFBFF, DBL_MAX},                 // just below the rounding point
      {0x43FF, kOne, HUGE_VAL},                              // 2^1024
      {0x3BCC, kOne, 0.0},                                   // 2^-1075: tie between 0 and 2^-1074
      {0x3BCC, kOne | 1, std::ldexp(1.0, -1074)},            // just above the tie
      {0x3BCD, kOne | (kOne >> 1), std::ldexp(2.0, -1074)},  // 1.5 x 2^-1074: tie to even
      {0x3C00, ~std::uint64_t{0}, DBL_MIN},  // subnormal rounding up to the smallest normal
      {0x0001, kOne, 0.0},                   // smallest 80-bit normal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.exponent << " " << c.mantissa);
    EXPECT_EQ(Extended80::fromParts(false, c.exponent, c.mantissa).toDouble(), c.expected);
    // Rounding to nearest even depends on the magnitude alone, so the negative value must mirror
    // the positive one.
    EXPECT_EQ(Extended80::fromParts(true, c.exponent, c.mantissa).toDouble(), -c.expected);
  }
}

// All three have a non-zero exponent but a clear integer bit, a combination the x87 treats as
// invalid.
TEST(Extended80, EncodingsTheFpuRefusesReadAsNan) {
  const Extended80 refused[] = {
      Extended80::fromParts(false, 0x7FFF, 0),                   // pseudo-infinity
      Extended80::fromParts(true, 0x7FFF, 0x4000000000000000),   // pseudo-NaN
      Extended80::fromParts(false, 0x3FFF, 0x4000000000000000),  // unnormal
  };
  for (const auto& e : refused) {
    EXPECT_TRUE(std::isnan(e.toDouble()));
    EXPECT_TRUE(std::isnan(e.toLongDouble()));
  }
  // The sign survives the change to NaN; this is the entry built with the sign set.
  EXPECT_TRUE(std::signbit(refused[1].toDouble()));
  // Denormals of the 80-bit format are far below any double: signed zero.
  const double tiny = Extended80::fromParts(true, 0, 0x123456789).toDouble();
  EXPECT_EQ(tiny, 0.0);
  EXPECT_TRUE(std::signbit(tiny));
}

#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
// On x86 the host's long double is this format: its bytes and the FPU's conversions are an
// independent reference for our integer code.
long double HostLongDouble(const Extended80& e) {
  // long double takes up more than ten bytes in memory, so starting from zero gives the bytes that
  // memcpy does not reach a defined value.
  long double v = 0;
  std::memcpy(&v, e.bytes.data(), 10);
  return v;
}

TEST(Extended80, MatchesTheX87Format) {
  std::mt19937_64 rng(777);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t m = rng() | kOne;  // valid encodings only
    // The mask also drops the lowest bit, so the exponent never becomes 0x7FFF and no infinity or
    // NaN enters the comparison.
    std::uint16_t exponent = std::uint16_t(rng() & 0x7FFE);
    // Uniform exponents would mostly overflow or underflow a double. This window reaches from
    // 2^-1100 to 2^1099 and so covers both edges of the double range.
    if (i % 3 == 0) exponent = std::uint16_t(0x3FFF - 1100 + rng() % 2200);  // near doubles
    if (i % 11 == 0) exponent = 0;                                           // denormals
    // With exponent 0 the integer bit has to be clear for a denormal. The random shift varies how
    // many leading zeros the mantissa has.
    const std::uint64_t mantissa = exponent == 0 ? (m >> (rng() % 64)) & ~kOne : m;
    const Extended80 e = Extended80::fromParts(rng() & 1, exponent, mantissa);
    const long double host = HostLongDouble(e);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(e.toDouble()),
              std::bit_cast<std::uint64_t>(static_cast<double>(host)));
    const long double ours = e.toLongDouble();
    // Only the ten value bytes are compared, since the padding after them is unspecified.
    ASSERT_EQ(std::memcmp(&ours, &host, 10), 0);
    ASSERT_EQ(Extended80::fromLongDouble(host), e);
  }
}

TEST(Extended80, LongDoubleSpecialValues) {
  // The list covers both zeros, both infinities, the smallest denormal, the smallest normal and
  // the largest value. 1/3 fills all 64 mantissa bits, so a detour through double would lose its
  // low bits.
  const long double values[] = {0.0L,
                                -0.0L,
                                std::numeric_limits<long double>::infinity(),
                                -std::numeric_limits<long double>::infinity(),
                                std::numeric_limits<long double>::denorm_min(),
                                -std::numeric_limits<long double>::min(),
                                std::numeric_limits<long double>::max(),
                                1.0L / 3};
  for (long double v : values) {
    const Extended80 e = Extended80::fromLongDouble(v);
    EXPECT_EQ(std::memcmp(e.bytes.data(), &v, 10), 0);
    const long double back = e.toLongDouble();
    EXPECT_EQ(std::memcmp(&back, &v, 10), 0);
  }
  // Negating the NaN sets its sign bit, which has to survive the conversion.
  const Extended80 nan = Extended80::fromLongDouble(-std::numeric_limits<long double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(nan.toLongDouble()));
  EXPECT_TRUE(nan.sign());
}
#endif

}  // namespace
}  // namespace sensorshift
