/*
 * Pins the raw-format tables to literal values, so an edit that shifts a code, flag or GUID byte
 * fails here. Mosaic codes are looked up by FOURCC and checked flag by flag, then mapped to their
 * interlaced counterparts. Numeric camera codes are checked for the bit depth, subtype and FOURCC
 * they yield, and subtypes for the GUID they lead to. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/RawFormats.h"

namespace rawformats {
namespace {

TEST(RawFormats, FourccFirstLetterInLowestByte) {
  EXPECT_EQ(FOURCC_RGGB, 0x42474752u);
  // The code's text is "Intr" in mixed case: 0x49 is 'I' in the lowest byte, 0x72 is 'r' in the
  // highest.
  EXPECT_EQ(FOURCC_INTR, 0x72746E49u);
  // Copying the text's bytes into an integer gives the same constant only on a little-endian
  // machine.
  const char* text = "GRBG";
  std::uint32_t stored;
  std::memcpy(&stored, text, 4);
  EXPECT_EQ(stored, FOURCC_GRBG);
}

TEST(RawFormats, MosaicCodeTable) {
  struct Row {
    std::uint32_t code;
    bool brf, gf, cmy, fields, mono;
  } rows[] = {
      {FOURCC_RGGB, 0, 0, 0, 0, 0}, {FOURCC_GRBG, 0, 1, 0, 0, 0}, {FOURCC_GBRG, 1, 1, 0, 0, 0},
      {FOURCC_BGGR, 1, 0, 0, 0, 0}, {FOURCC_MYYC, 0, 0, 1, 0, 0}, {FOURCC_YMCY, 0, 1, 1, 0, 0},
      {FOURCC_YCMY, 1, 1, 1, 0, 0}, {FOURCC_CYYM, 1, 0, 1, 0, 0}, {FOURCC_RGRG, 0, 0, 0, 1, 0},
      {FOURCC_GRGR, 0, 1, 0, 1, 0}, {FOURCC_GBGB, 1, 1, 0, 1, 0}, {FOURCC_BGBG, 1, 0, 0, 1, 0},
      {FOURCC_MYMY, 0, 0, 1, 1, 0}, {FOURCC_YMYM, 0, 1, 1, 1, 0}, {FOURCC_YCYC, 1, 1, 1, 1, 0},
      {FOURCC_CYCY, 1, 0, 1, 1, 0},
  };
  for (const Row& r : rows) {
    const MosaicCode* m = FindMosaicCode(r.code);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->blueRowFirst, r.brf);
    EXPECT_EQ(m->greenFirst, r.gf);
    EXPECT_EQ(m->cmy, r.cmy);
    EXPECT_EQ(m->fields, r.fields);
    EXPECT_EQ(m->monochrome, r.mono);
    EXPECT_FALSE(m->keepsPhase);
  }
  // Code 0 is a real entry meaning monochrome, so a lookup of 0 must not be treated as "not
  // found".
  const MosaicCode* mono = FindMosaicCode(0);
  ASSERT_NE(mono, nullptr);
  EXPECT_TRUE(mono->monochrome && mono->keepsPhase && !mono->fields);
  const MosaicCode* intr = FindMosaicCode(FOURCC_INTR);
  ASSERT_NE(intr, nullptr);
  EXPECT_TRUE(intr->monochrome && intr->keepsPhase && intr->fields);
  EXPECT_EQ(FindMosaicCode(FOURCC_IYRB), nullptr);
  // The 16 colour rows above plus 0 and FOURCC_INTR make 18; a new table entry needs a row here
  // too.
  EXPECT_EQ(std::size(kMosaicCodes), 18u);
}

TEST(RawFormats, InterlacedCodesRepeatTheFirstTwoLetters) {
  EXPECT_EQ(InterlacedFourcc(FOURCC_RGGB), FOURCC_RGRG);
  EXPECT_EQ(InterlacedFourcc(FOURCC_GRBG), FOURCC_GRGR);
  EXPECT_EQ(InterlacedFourcc(FOURCC_CYYM), FOURCC_CYCY);
  EXPECT_EQ(InterlacedFourcc(FOURCC_MYYC), FOURCC_MYMY);
  EXPECT_EQ(InterlacedFourcc(0), FOURCC_INTR);
  // A code without a mosaic entry comes back unchanged.
  EXPECT_EQ(InterlacedFourcc(FOURCC_IYRB), FOURCC_IYRB);
}

TEST(RawFormats, CameraFormatCodes) {
  struct Row {
    std::uint32_t code;
    int bits;
    RawSubtype subtype;
    std::uint32_t fourcc;
  } rows[] = {
      {0, 8, RawSubtype::Raw8, 0},
      {1, 12, RawSubtype::None, 0},
      {2, 16, RawSubtype::Iyrb, FOURCC_IYRB},
      {5, 16, RawSubtype::Raw16, 0},
      {6, 16, RawSubtype::Raw16High, 0},
      {7, 24, RawSubtype::Rgb24, 0},
      {9, 8, RawSubtype::Raw8, FOURCC_GRBG},
      {13, 16, RawSubtype::Raw16, FOURCC_GRBG},
      {16, 8, RawSubtype::Raw8, FOURCC_CYYM},
      {23, 16, RawSubtype::Raw16, FOURCC_MYYC},
      {27, 16, RawSubtype::Raw16High, FOURCC_BGGR},
      {30, 16, RawSubtype::Raw16High, FOURCC_YMCY},
      {128, 8, RawSubtype::Cnt, FOURCC_CNT},
      {129, 8, RawSubtype::Fltr, FOURCC_FLTR},
      {32, 0, RawSubtype::None, 0},
  };
  for (const Row& r : rows) {
    const CameraFormat f = CameraFormatOfCode(r.code);
    EXPECT_EQ(f.bits, r.bits) << r.code;
    EXPECT_EQ(f.subtype, r.subtype) << r.code;
    EXPECT_EQ(f.fourcc, r.fourcc) << r.code;
  }
}

TEST(RawFormats, SubtypeGuidsHaveTheWindowsLayout) {
  // A GUID's first three fields are stored low byte first and its last eight bytes in order, so
  // comparing memory checks the layout as well as the value.
  const std::uint8_t raw8[16] = {0x51, 0x25, 0xE7, 0xF6, 0xC1, 0xEE, 0x18, 0x40,
                                 0x8A, 0xFB, 0x8B, 0xBD, 0x05, 0x35, 0x06, 0x01};
  EXPECT_EQ(std::memcmp(&MEDIASUBTYPE_BRCAM_RAW8, raw8, 16), 0);
  EXPECT_EQ(SubtypeGuid(RawSubtype::Raw16High), &MEDIASUBTYPE_BRCAM_RAW16_HIGH);
  EXPECT_EQ(SubtypeGuid(RawSubtype::Rgb24), nullptr);
  EXPECT_FALSE(MEDIASUBTYPE_BRCAM_RAW16 == MEDIASUBTYPE_BRCAM_RAW16_HIGH);
}

}  // namespace
}  // namespace rawformats
