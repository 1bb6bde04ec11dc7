/*
 * Pins down the byte layout of the 3,888-byte image, the checksum over its front part and the
 * backup file that wraps it. Values go in through typed setters or a whole calibration record, and
 * the raw bytes are then compared with fixed offsets, so a matching mistake in writer and reader
 * still shows. The descriptor tests do the same for the 72-byte table that gives each command code
 * its first row. The backup tests encode an image, decode it from memory and from disk, and check
 * that a refused file leaves the target image as it was.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "sensorshift/EepromImage.h"

namespace sensorshift {
namespace {

namespace fs = std::filesystem;

// Since 7 is odd, any 256 neighbouring bytes all differ (3, 10, 17, ...; byte 37 wraps to 6), so
// data copied to a slightly wrong offset does not compare equal.
EepromImage PatternImage() {
  EepromImage image;
  for (std::size_t i = 0; i < image.bytes.size(); ++i) image.bytes[i] = std::uint8_t(i * 7 + 3);
  return image;
}

TEST(EepromImage, RowsAreTwelveLittleEndianBytes) {
  EepromImage image;
  // The fields are stored in the order d01, d0, x0, y0, x1, y1, two bytes each, low byte first:
  // 0x1234 becomes 0x34, 0x12.
  image.setRow(0, PwmTableRow{0x1234, 0x0056, 1, 2, 0x3FF, 0x0102});
  const std::uint8_t expected[12] = {0x34, 0x12, 0x56, 0x00, 1, 0, 2, 0, 0xFF, 0x03, 0x02, 0x01};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), image.bytes.begin()));

  // Row 196 is the first row of table 2 at byte 2352; row 323 ends the image.
  image.setRow(kTable2FirstRow, PwmTableRow{1, 2, 3, 4, 5, 6});
  EXPECT_EQ(image.bytes[kTable2Offset], 1);
  EXPECT_EQ(image.bytes[kTable2Offset + 10], 6);
  // Row 323 starts at 323 x 12 = 3876, and y1 is its last word, hence bytes 3886 and 3887.
  image.setRow(323, PwmTableRow{0, 0, 0, 0, 0, 0xABCD});
  EXPECT_EQ(image.bytes[3886], 0xCD);
  EXPECT_EQ(image.bytes[3887], 0xAB);
  EXPECT_EQ(image.row(323).y1, 0xABCD);

  // Each access misses by the smallest step: one row past either end, a word whose second byte
  // would be 3888, and a text whose ninth byte would be 3888.
  EXPECT_THROW(image.row(324), std::out_of_range);
  EXPECT_THROW(image.setRow(-1, {}), std::out_of_range);
  EXPECT_THROW(image.u16(3887), std::out_of_range);
  EXPECT_THROW(image.text(3880, 9), std::out_of_range);

  // A zero-filled row counts as an empty shot. A cleared row carries d0 = 1, which keeps the two
  // states distinguishable.
  EXPECT_TRUE(PwmTableRow{}.isEmptyShot());
  EXPECT_FALSE(PwmTableRow::cleared().isEmptyShot());
  EXPECT_EQ(PwmTableRow::cleared().d0, 1);
}

// The checksum is the 16-bit sum of the little-endian words in bytes 0 to 2343, wrapping at
// 65,536.
TEST(EepromImage, ChecksumCoversTheFirst2344Bytes) {
  EepromImage image;
  EXPECT_EQ(ComputeChecksum(image), 0);

  image = PatternImage();
  const std::uint16_t base = ComputeChecksum(image);
  // Bytes 2344 and 2345 hold the checksum itself and must stay out of the sum, or storing it would
  // invalidate it. The other offsets show that table 2, from its first byte to its last, is not
  // covered either.
  for (std::size_t offset : {std::size_t{2344}, std::size_t{2345}, std::size_t{2352},
                             std::size_t{3000}, std::size_t{3887}}) {
    EepromImage changed = image;
    changed.bytes[offset] ^= 0x5A;
    EXPECT_EQ(ComputeChecksum(changed), base) << offset;
  }
  EepromImage serial = image;
  // The serial number starts at an even offset, so it is exactly one word of the sum. Adding 1
  // raises the sum by 1, even if the word wraps from 0xFFFF to 0.
  serial.setU16(calib::SerialNo, std::uint16_t(serial.u16(calib::SerialNo) + 1));
  EXPECT_EQ(ComputeChecksum(serial), std::uint16_t(base + 1));
  // High byte of a word counts 256, low byte 1.
  EepromImage word = image;
  // Byte 2343 is the last one covered and the high half of its word, so this also fixes the end of
  // the range.
  word.bytes[2343] = std::uint8_t(word.bytes[2343] + 1);
  EXPECT_EQ(ComputeChecksum(word), std::uint16_t(base + 256));

  // 1,172 words of 0xFFFF sum to 1,172 x 65,535, modulo 65,536.
  EepromImage ones;
  std::fill(ones.bytes.begin(), ones.bytes.end(), 0xFF);
  // Modulo 65,536 each 0xFFFF counts as -1, which leaves -1,172, or 0xFB6C.
  EXPECT_EQ(ComputeChecksum(ones), std::uint16_t(65536 - 1172));

  // The checksum field still holds 0xFFFF from the fill, not 0xFB6C. Storing then writes 0x6C at
  // 2344 and 0xFB at 2345.
  EXPECT_FALSE(ChecksumMatches(ones));
  StoreChecksum(ones);
  EXPECT_TRUE(ChecksumMatches(ones));
  EXPECT_EQ(ones.bytes[2344], std::uint8_t(65536 - 1172));
  EXPECT_EQ(ones.bytes[2345], std::uint8_t((65536 - 1172) >> 8));
}

TEST(EepromImage, FastModesMaskAtByte1780) {
  struct Case {
    bool original, nine, four, three, mono;
    std::uint16_t mask;
  };
  // The nine-image mode sets two bits, 0x10 and 0x02; the other colour modes set one each, and
  // together they give 0x1F. With mono set the result is the fixed value 0x0708, decimal 1800,
  // whatever the other flags say.
  const Case cases[] = {
      {true, true, true, true, false, 0x001F},    {false, false, false, false, false, 0x0000},
      {false, true, false, false, false, 0x0012}, {true, false, false, false, false, 0x0001},
      {false, false, true, false, false, 0x0004}, {false, false, false, true, false, 0x0008},
      {true, true, true, true, true, 0x0708},     {false, false, false, false, true, 1800},
  };
  for (const auto& c : cases) {
    EepromImage image;
    image.setFastModes(ComposeFastModes(c.original, c.nine, c.four, c.three, c.mono));
    EXPECT_EQ(image.fastModes(), c.mask);
    EXPECT_EQ(image.bytes[OFFSET_TO_EXISTINGMODEMASK], c.mask & 0xFF);
    // Only the monochrome value reaches the high byte: 0x0708 puts 0x08 at 1780 and 0x07 here.
    EXPECT_EQ(image.bytes[1781], c.mask >> 8);
  }
}

TEST(EepromImage, CalibrationRecordFieldsSitAtTheirOffsets) {
  EepromImage image;
  // A non-zero fill makes a stray write visible, even one that writes zeros into a gap between
  // fields.
  std::fill(image.bytes.begin(), image.bytes.end(), 0xAA);
  CalibrationRecord r;
  // Each array element gets its own value, so swapped or shifted coefficients are caught. PFX runs
  // from 0.5 to 4.5, PFY from 0 down to -4.
  for (int i = 0; i < 5; ++i) {
    r.PFX[i] = Extended80::fromDouble(i + 0.5);
    r.PFY[i] = Extended80::fromDouble(-i);
  }
  r.LmsXSlope = 0.25;
  r.LmsXIntercept = -3;
  r.LmsYSlope = 1e-3;
  r.LmsYIntercept = 7;
  r.CalibrationDate = "17.12.2026 02:46:29";
  r.StaticCalibrated = 1;
  r.QX = 0.999f;
  r.QY = -1;
  r.PwmXMin = 12;
  r.PwmXMax = 1023;
  r.PwmYMin = 34;
  r.PwmYMax = 987;
  r.Valid = 1;
  r.SerialNo = 0xBEEF;
  r.CX2Y = -250;
  r.CY2X = 125;
  r.EX2Y = -7;
  r.EY2X = 8;
  r.Fixed100 = 100;
  r.MAX = 170;
  r.MBX = -5;
  r.MBY = 42;
  r.MAY = 100;
  r.FastModes = 0x001F;
  r.ConfigMarker = 0x5151;
  r.SwVersion = "1.11";
  WriteCalibrationRecord(image, r);

  // The offsets are written as plain numbers rather than taken from the calib constants, so a
  // changed constant fails here instead of moving both sides together.
  EXPECT_EQ(image.bytes[1758], 0xEF);
  EXPECT_EQ(image.bytes[1759], 0xBE);
  EXPECT_EQ(image.bytes[1772], 0xFB);  // MBX = -5
  EXPECT_EQ(image.bytes[1773], 0xFF);
  EXPECT_EQ(image.bytes[1736], 1);
  EXPECT_EQ(image.bytes[1780], 0x1F);
  // Coefficients are packed ten bytes apart without padding. PFX starts at 1560, so element 1 is
  // at 1570; PFY starts at 1616, so element 4 is at 1656.
  EXPECT_EQ(image.ext80(1570), Extended80::fromDouble(1.5));  // PFX[1]
  EXPECT_EQ(image.ext80(1656).toDouble(), -4.0);              // PFY[4]
  EXPECT_EQ(image.f64(1672), 0.25);
  EXPECT_EQ(image.f32(1740), 0.999f);
  EXPECT_EQ(image.i16(1760), -250);
  EXPECT_EQ(image.u16(1770), 170);
  EXPECT_EQ(image.u16(1776), 100);
  EXPECT_EQ(image.text(1704, 32), "17.12.2026 02:46:29");
  EXPECT_EQ(image.text(1788, 8), "1.11");
  // The bytes the record does not use keep what they held.
  for (std::size_t offset : {1610, 1615, 1666, 1671, 1778, 1779, 1784, 1787})
    EXPECT_EQ(image.bytes[offset], 0xAA) << offset;
  // Bytes 1559 and 1796 lie directly before the first coefficient and directly after the version
  // text, so they catch a write that runs over either end.
  EXPECT_EQ(image.bytes[1559], 0xAA);
  EXPECT_EQ(image.bytes[1796], 0xAA);

  const CalibrationRecord back = ReadCalibrationRecord(image);
  EXPECT_EQ(back.PFX, r.PFX);
  EXPECT_EQ(back.PFY, r.PFY);
  EXPECT_EQ(back.LmsYSlope, r.LmsYSlope);
  EXPECT_EQ(back.CalibrationDate, r.CalibrationDate);
  EXPECT_EQ(back.QY, -1.0f);
  EXPECT_EQ(back.PwmYMax, 987);
  EXPECT_EQ(back.MBX, -5);
  EXPECT_EQ(back.ConfigMarker, 0x5151);
  EXPECT_EQ(back.SwVersion, "1.11");
}

TEST(EepromImage, DateAndVersionTexts) {
  EepromImage image;
  std::fill(image.bytes.begin(), image.bytes.end(), 'x');
  // The date field has 32 bytes, and the last is reserved for the terminator: 40 characters are
  // cut to 31, with the zero at byte 1735.
  image.setCalibrationDate(std::string(40, '7'));
  EXPECT_EQ(image.calibrationDate(), std::string(31, '7'));
  EXPECT_EQ(image.bytes[1704 + 31], 0);
  // Eight characters fill 1704 to 1711 and the terminator follows at 1712. Byte 1736, the first
  // one after the field, must keep its fill.
  image.setCalibrationDate("1.1.2027");
  EXPECT_EQ(image.calibrationDate(), "1.1.2027");
  EXPECT_EQ(image.bytes[1704 + 8], 0);
  EXPECT_EQ(image.bytes[1735], 0);
  EXPECT_EQ(image.bytes[1736], 'x');

  // A version of eight characters without terminator reads as eight; clearing byte 1795
  // cuts it to seven.
  for (int i = 0; i < 8; ++i) image.bytes[1788 + i] = std::uint8_t('a' + i);
  // Unlike the date, the version may fill its whole field, so reading has to stop at eight bytes
  // even when no zero is found.
  EXPECT_EQ(image.swVersion(), "abcdefgh");
  image.bytes[1795] = 0;
  EXPECT_EQ(image.swVersion(), "abcdefg");
}

TEST(PwmTableDesc, DefaultAndInitialisedTable) {
  struct Row {
    std::uint8_t cmd, storedFlag;
    std::uint16_t stored, absolute;
  };
  // A stored row flagged 'u' counts from the start of table 2. Initialising adds 196 and clears
  // the flag, so code 0x22 goes from 4 to 200, while unflagged rows keep their number.
  const Row rows[18] = {
      {0x01, 0, 0, 0},      {0x02, 0, 6, 6},      {0x04, 0, 24, 24},    {0x08, 0, 62, 62},
      {0x21, 'u', 0, 196},  {0x22, 'u', 4, 200},  {0x23, 'u', 9, 205},  {0x24, 'u', 15, 211},
      {0x25, 'u', 22, 218}, {0x26, 'u', 30, 226}, {0x27, 'u', 40, 236}, {0x41, 'u', 58, 254},
      {0x42, 'u', 62, 258}, {0x43, 'u', 67, 263}, {0x44, 'u', 73, 269}, {0x45, 'u', 80, 276},
      {0x46, 'u', 88, 284}, {0x47, 'u', 98, 294},
  };
  PwmTableDesc desc;
  EXPECT_TRUE(InitDescriptorTable(desc));
  for (int i = 0; i < 18; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(DefaultPwmTableDesc.entries[i],
              (PwmTableDescEntry{rows[i].cmd, rows[i].storedFlag, rows[i].stored}));
    EXPECT_EQ(desc.entries[i], (PwmTableDescEntry{rows[i].cmd, 0, rows[i].absolute}));
  }
  // The lookup returns the index of the entry, not its row, and -1 for a code that is not in the
  // table.
  EXPECT_EQ(desc.findCmd(0x42), 12);
  EXPECT_EQ(desc.findCmd(0x10), -1);

  // 72 bytes: Cmd, flag, first row (16-bit).
  const auto bytes = DefaultPwmTableDesc.toBytes();
  ASSERT_EQ(bytes.size(), 72u);
  const std::uint8_t entry4[4] = {0x21, 'u', 0, 0};
  const std::uint8_t entry17[4] = {0x47, 'u', 98, 0};
  EXPECT_TRUE(std::equal(entry4, entry4 + 4, bytes.begin() + 16));
  EXPECT_TRUE(std::equal(entry17, entry17 + 4, bytes.begin() + 68));
  // Row 294 is 0x0126 and does not fit in one byte, so this entry exercises both halves of the
  // 16-bit field.
  EXPECT_EQ(desc.toBytes()[4 * 17 + 2], 294 & 0xFF);
  EXPECT_EQ(desc.toBytes()[4 * 17 + 3], 294 >> 8);
  EXPECT_EQ(PwmTableDesc::fromBytes(desc.toBytes()), desc);
}

TEST(PwmTableDesc, AShorterTableReplacesOnlyItsPrefix) {
  PwmTableDesc desc;
  InitDescriptorTable(desc);
  // Nine bytes make two complete entries and the first byte of a third.
  const std::vector<std::uint8_t> camera = {0x01, 0, 0, 0, 0x02, 0x7F, 0x34, 0x12, 0x09};
  desc.assignBytes(camera);
  EXPECT_EQ(desc.entries[1], (PwmTableDescEntry{0x02, 0x7F, 0x1234}));
  EXPECT_EQ(desc.entries[2].Cmd, 0x09);  // a partial entry changes byte by byte
  EXPECT_EQ(desc.entries[2].firstRow, 24);
  EXPECT_EQ(desc.entries[17].firstRow, 294);
  // A longer one is cut to 72 bytes.
  desc.assignBytes(std::vector<std::uint8_t>(100, 0));
  // All 72 bytes were overwritten with zeros, and the 28 surplus ones were dropped.
  EXPECT_EQ(desc, PwmTableDesc{});
}

// Gives each test a new temporary directory and removes it with its contents afterwards, so runs
// cannot see each other's files.
class BackupFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quenfor-eeprom-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The stream closes when the function returns, so the data is flushed before a test opens the
  // file for reading.
  void WriteAll(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  fs::path dir_;
};

TEST_F(BackupFile, EncodedByteExactAndReadBack) {
  const EepromImage image = PatternImage();
  const auto encoded = EncodeBackupFile(image);
  // 8 header bytes plus 3,888 image bytes. The header is a four-byte magic followed by version 1
  // as a little-endian 32-bit number.
  ASSERT_EQ(encoded.size(), 3896u);
  const std::uint8_t header[8] = {0x60, 0x12, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_TRUE(std::equal(header, header + 8, encoded.begin()));
  EXPECT_TRUE(std::equal(image.bytes.begin(), image.bytes.end(), encoded.begin() + 8));

  const fs::path file = dir_ / "eeprom123.cfg";
  WriteAll(file, {encoded.begin(), encoded.end()});
  EepromImage loaded;
  EXPECT_EQ(LoadImageFromFile(file.string(), loaded), BackupStatus::Ok);
  EXPECT_EQ(loaded, image);
}

// The checks run in the order magic, version, size, and the first failure decides. Four correct
// magic bytes alone therefore report a wrong version, and a complete header without data reports a
// wrong size.
TEST_F(BackupFile, ReaderRefusesForeignFilesAndKeepsTheImage) {
  const auto good = EncodeBackupFile(PatternImage());
  std::vector<std::uint8_t> base(good.begin(), good.end());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    BackupStatus status;
  };
  // Returns a changed copy, so base stays valid for the cases that follow.
  auto with = [&](std::size_t offset, std::uint8_t value) {
    auto b = base;
    b[offset] = value;
    return b;
  };
  std::vector<Case> cases = {
      {"magic", with(0, 0x61), BackupStatus::NotOurType},
      {"empty", {}, BackupStatus::NotOurType},
      {"three bytes", {0x60, 0x12, 0x12}, BackupStatus::NotOurType},
      {"version", with(4, 2), BackupStatus::WrongVersion},
      {"magic only", {0x60, 0x12, 0x12, 0x00}, BackupStatus::WrongVersion},
      {"short", std::vector<std::uint8_t>(base.begin(), base.end() - 1), BackupStatus::WrongSize},
      {"header only", std::vector<std::uint8_t>(base.begin(), base.begin() + 8),
       BackupStatus::WrongSize},
  };
  auto longer = base;
  longer.insert(longer.end(), 50, 0xEE);
  cases.push_back({"trailing bytes ignored", longer, BackupStatus::Ok});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EepromImage image;
    // The fill differs from the pattern image, so a decoder that copied part of the data before
    // refusing would be noticed.
    image.bytes.fill(0x11);
    const EepromImage before = image;
    EXPECT_EQ(DecodeBackupFile(c.bytes, image), c.status);
    if (c.status == BackupStatus::Ok)
      EXPECT_EQ(image, PatternImage());
    else
      EXPECT_EQ(image, before);

    const fs::path file = dir_ / "case.cfg";
    WriteAll(file, c.bytes);
    // An accepted case has just overwritten the image, so it is reset; otherwise the load from
    // disk would start from the decoded result.
    image = before;
    EXPECT_EQ(LoadImageFromFile(file.string(), image), c.status);
  }
  EXPECT_STREQ(BackupStatusText(BackupStatus::NotOurType), " is not an Zenthe file type....");
  EXPECT_STREQ(BackupStatusText(BackupStatus::WrongVersion), " is wrong version....");
  EXPECT_STREQ(BackupStatusText(BackupStatus::WrongSize), " is wrong size....");
  EXPECT_STREQ(BackupStatusText(BackupStatus::ReadError), ", exception....");
  EepromImage image;
  // A path that does not exist and a path that names a directory both end in a status rather than
  // an exception.
  EXPECT_EQ(LoadImageFromFile((dir_ / "missing.cfg").string(), image), BackupStatus::ReadError);
  EXPECT_EQ(LoadImageFromFile(dir_.string(), image), BackupStatus::ReadError);
}

}  // namespace
}  // namespace sensorshift
