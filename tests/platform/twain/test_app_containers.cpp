/*
 * Checks the conversion between CapContainer values and the global-memory blocks that carry them.
 * Encoding is compared with literal little-endian bytes, so a change of layout shows up even if
 * the decoder changes with it. Decoding is then given blocks whose contents disagree with their
 * size, and finally both directions are joined in a round trip. The blocks under test are held by
 * Block, which frees them at the end of its scope.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/twain/TwainApp.h"

namespace {

using platform::twain::CapContainer;
using platform::twain::DecodeContainer;
using platform::twain::EncodeContainer;

// Owns one handle. The lock taken by bytes() is never released, which the destructor can ignore
// because GlobalFree accepts a locked block.
struct Block {
  HGLOBAL h;
  explicit Block(HGLOBAL handle) : h(handle) {}
  ~Block() { GlobalFree(h); }
  const std::uint8_t* bytes() { return static_cast<const std::uint8_t*>(GlobalLock(h)); }
};

TEST(AppContainers, EncodeToTheProtocolLayouts) {
  {
    // The fraction counts upward from the whole part: -3 + 0x8000/65536 = -2.5.
    Block b(EncodeContainer(CapContainer::OneValue(TWTY_FIX32, -2.5)));
    ASSERT_NE(b.h, nullptr);
    EXPECT_EQ(GlobalSize(b.h), sizeof(TW_ONEVALUE));
    const std::uint8_t expect[] = {7, 0, 0xFD, 0xFF, 0x00, 0x80};  // Whole -3, Frac 0x8000
    EXPECT_EQ(std::memcmp(b.bytes(), expect, sizeof expect), 0);
  }
  {
    // The last two arguments are the current and default positions, not values. The header takes 2
    // bytes for the type and 4 each for count, current and default, 14 in all.
    Block b(EncodeContainer(CapContainer::Enumeration(TWTY_UINT16, {2, 0, 1}, 2, 1)));
    EXPECT_EQ(GlobalSize(b.h), 14u + 3 * 2);
    const std::uint8_t expect[] = {4, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0};
    EXPECT_EQ(std::memcmp(b.bytes(), expect, sizeof expect), 0);
  }
  {
    Block b(EncodeContainer(CapContainer::Array(TWTY_UINT8, {1, 255})));
    EXPECT_EQ(GlobalSize(b.h), 6u + 2);
    const std::uint8_t expect[] = {3, 0, 2, 0, 0, 0, 1, 255};
    EXPECT_EQ(std::memcmp(b.bytes(), expect, sizeof expect), 0);
  }
  {
    Block b(EncodeContainer(CapContainer::Range(TWTY_INT32, -1000, 1000, 1, 0, -5)));
    EXPECT_EQ(GlobalSize(b.h), sizeof(TW_RANGE));
    TW_RANGE r;
    // Copied out instead of read in place, so the packed block's alignment does not matter. The
    // final argument, -5, is the current value.
    std::memcpy(&r, b.bytes(), sizeof r);
    EXPECT_EQ(TW_INT32(r.MinValue), -1000);
    EXPECT_EQ(TW_INT32(r.CurrentValue), -5);
  }
  {
    Block b(EncodeContainer(CapContainer::OneText(TWTY_STR32, std::string(40, 'x'))));
    EXPECT_EQ(GlobalSize(b.h), 2u + 34);
    // The text starts after the 2-byte type and has 34 bytes, so index 33 is its last.
    EXPECT_EQ(b.bytes()[2 + 33], 0) << "texts are cut to fit with their zero";
  }
  // An unknown item type gives no block at all.
  EXPECT_EQ(EncodeContainer(CapContainer::OneValue(99, 1)), nullptr);
}

TEST(AppContainers, DecodeChecksEverySizeAgainstTheBlock) {
  // An enumeration with no items is still valid.
  Block good(EncodeContainer(CapContainer::Enumeration(TWTY_STR32, {}, 0, 0)));
  CapContainer c;
  EXPECT_TRUE(DecodeContainer(TWON_ENUMERATION, good.h, &c));

  // NumItems claims more items than the block holds.
  Block bad(GlobalAlloc(GHND, 14 + 4));
  auto* p = static_cast<std::uint8_t*>(GlobalLock(bad.h));
  p[0] = TWTY_UINT16;
  // Sets the low byte of the count; GHND left the others zero. Three 2-byte items need 14+6 = 20
  // bytes but the block has 18, while two items fit exactly.
  p[2] = 3;
  GlobalUnlock(bad.h);
  EXPECT_FALSE(DecodeContainer(TWON_ENUMERATION, bad.h, &c));
  p = static_cast<std::uint8_t*>(GlobalLock(bad.h));
  p[2] = 2;
  GlobalUnlock(bad.h);
  ASSERT_TRUE(DecodeContainer(TWON_ENUMERATION, bad.h, &c));
  EXPECT_EQ(c.items.size(), 2u);

  EXPECT_FALSE(DecodeContainer(TWON_RANGE, bad.h, &c)) << "18 bytes are no range";
  EXPECT_FALSE(DecodeContainer(9, bad.h, &c));
  EXPECT_FALSE(DecodeContainer(TWON_ONEVALUE, nullptr, &c));
}

TEST(AppContainers, RoundTripKeepsValuesOfEveryItemType) {
  struct Case {
    TW_UINT16 type;
    // Values lie far out in each type's range, so a wrong width or sign would show: 4000000000
    // does not fit a signed 32-bit integer, and 150.25 has an exact fixed-point form.
    double value;
  } cases[] = {{TWTY_INT8, -100}, {TWTY_INT16, -30000}, {TWTY_INT32, -2000000000},
               {TWTY_UINT8, 200}, {TWTY_UINT16, 60000}, {TWTY_UINT32, 4000000000.0},
               {TWTY_BOOL, 1},    {TWTY_FIX32, 150.25}};
  for (const auto& k : cases) {
    Block b(EncodeContainer(CapContainer::Array(k.type, {k.value, 0})));
    CapContainer c;
    ASSERT_TRUE(DecodeContainer(TWON_ARRAY, b.h, &c)) << k.type;
    EXPECT_EQ(c.number(0), k.value) << k.type;
  }
}

}  // namespace
