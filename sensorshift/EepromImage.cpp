/*
 * Holds the EEPROM contents as one flat byte array and converts between it and typed values, in
 * little-endian order whatever the host. The numeric accessors build on u16 and u32, whose range
 * check throws std::out_of_range. On top of them sit the PWM rows, the calibration record, which
 * is copied field by field to and from a plain struct, and the word-sum checksum. Writing a field
 * or a record does not refresh the checksum, so StoreChecksum has to run after the last change.
 * The descriptor table has its own byte form, and a backup file is a magic number and a version
 * followed by the raw image.
 */
#include "sensorshift/EepromImage.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace sensorshift {

namespace {

// Accepts an access of width bytes only if it lies wholly inside the image. An offset equal to the
// image size passes only with width 0.
void CheckRange(std::size_t offset, std::size_t width) {
  // The offset is tested first so that the subtraction cannot wrap; writing offset + width instead
  // could overflow for a huge offset and pass.
  if (offset > kEepromImageSize || width > kEepromImageSize - offset)
    throw std::out_of_range("EepromImage: offset outside the image");
}

// The index is signed, so a negative one must be refused here before callers turn it into a size_t
// offset.
void CheckRow(int index) {
  if (index < 0 || index >= kPwmRowCount) throw std::out_of_range("EepromImage: row outside");
}

std::uint32_t ReadLe32(const std::uint8_t* p) {
  // Each byte is widened before the shift; as a promoted int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

void WriteLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

}  // namespace

std::uint16_t ComposeFastModes(bool originalMarlo, bool nine3x3, bool four2x2, bool threeNoise,
                               bool monochrome) {
  // Monochrome replaces the whole mask: the other four flags are ignored, not combined with it.
  if (monochrome) return kFastModesMonochrome;
  std::uint16_t mask = 0;
  if (originalMarlo) mask |= kFastModeOriginalMarlo;
  if (nine3x3) mask |= kFastModeNine3x3;
  if (four2x2) mask |= kFastModeFour2x2;
  if (threeNoise) mask |= kFastModeThreeNoise;
  return mask;
}

// ---- EepromImage -------------------------------------------------------------------------

PwmTableRow EepromImage::row(int index) const {
  // Rows lie back to back from offset 0 of the image, so row 2 starts at 2 * kPwmRowSize.
  CheckRow(index);
  const std::size_t base = std::size_t(index) * kPwmRowSize;
  // The values are assigned by position, so their order has to stay in step with the members of
  // PwmTableRow and with the offsets in setRow.
  return PwmTableRow{u16(base),     u16(base + 2), u16(base + 4),
                     u16(base + 6), u16(base + 8), u16(base + 10)};
}

void EepromImage::setRow(int index, const PwmTableRow& value) {
  CheckRow(index);
  const std::size_t base = std::size_t(index) * kPwmRowSize;
  setU16(base, value.d01);
  setU16(base + 2, value.d0);
  setU16(base + 4, value.x0);
  setU16(base + 6, value.y0);
  setU16(base + 8, value.x1);
  setU16(base + 10, value.y1);
}

std::uint16_t EepromImage::u16(std::size_t offset) const {
  CheckRange(offset, 2);
  // Low byte first: the bytes 0x34 0x12 give 0x1234.
  return std::uint16_t(bytes[offset] | (bytes[offset + 1] << 8));
}

void EepromImage::setU16(std::size_t offset, std::uint16_t value) {
  CheckRange(offset, 2);
  bytes[offset] = std::uint8_t(value);
  bytes[offset + 1] = std::uint8_t(value >> 8);
}

std::uint32_t EepromImage::u32(std::size_t offset) const {
  CheckRange(offset, 4);
  return ReadLe32(bytes.data() + offset);
}

void EepromImage::setU32(std::size_t offset, std::uint32_t value) {
  CheckRange(offset, 4);
  WriteLe32(bytes.data() + offset, value);
}

float EepromImage::f32(std::size_t offset) const {
  // The stored bits are reinterpreted, not converted as a number, so the value comes back with the
  // same bit pattern that setF32 wrote.
  return std::bit_cast<float>(u32(offset));
}

void EepromImage::setF32(std::size_t offset, float value) {
  setU32(offset, std::bit_cast<std::uint32_t>(value));
}

double EepromImage::f64(std::size_t offset) const {
  // The low word comes first, matching setF64; both halves are 64 bits wide so that the high one
  // can be shifted by 32.
  const std::uint64_t lo = u32(offset);
  const std::uint64_t hi = u32(offset + 4);
  return std::bit_cast<double>(lo | (hi << 32));
}

void EepromImage::setF64(std::size_t offset, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  setU32(offset, std::uint32_t(bits));
  setU32(offset + 4, std::uint32_t(bits >> 32));
}

Extended80 EepromImage::ext80(std::size_t offset) const {
  // fromBytes gets a bare pointer without a length, so the whole width is checked beforehand.
  CheckRange(offset, Extended80::kSize);
  return Extended80::fromBytes(bytes.data() + offset);
}

void EepromImage::setExt80(std::size_t offset, const Extended80& value) {
  CheckRange(offset, Extended80::kSize);
  value.toBytes(bytes.data() + offset);
}

std::string EepromImage::text(std::size_t offset, std::size_t fieldSize) const {
  CheckRange(offset, fieldSize);
  std::string out;
  // Stops at the first zero byte or at the end of the field, so a field filled completely without
  // a terminator is still read within its bounds.
  for (std::size_t i = 0; i < fieldSize && bytes[offset + i] != 0; ++i)
    out.push_back(char(bytes[offset + i]));
  return out;
}

// Writes the complete field: the text, then zeros, so nothing of a longer earlier text remains.
// Text that does not fit is cut; "ABCDE" in a field of 4 is stored as "ABC" and a zero.
void EepromImage::setText(std::size_t offset, std::size_t fieldSize, std::string_view value) {
  CheckRange(offset, fieldSize);
  // Without this return, fieldSize - 1 below would wrap to a huge number.
  if (fieldSize == 0) return;
  const std::size_t n = std::min(value.size(), fieldSize - 1);
  for (std::size_t i = 0; i < fieldSize; ++i)
    bytes[offset + i] = i < n ? std::uint8_t(value[i]) : std::uint8_t{0};
}

// Stores the five coefficients one after another, widened from double to the 80-bit form that
// ReadCalibrationRecord reads back from the same offsets.
void EepromImage::setPfx(std::span<const double, 5> coefficients) {
  for (int i = 0; i < 5; ++i)
    setExt80(calib::PFX + std::size_t(i) * Extended80::kSize,
             Extended80::fromDouble(coefficients[i]));
}

void EepromImage::setPfy(std::span<const double, 5> coefficients) {
  for (int i = 0; i < 5; ++i)
    setExt80(calib::PFY + std::size_t(i) * Extended80::kSize,
             Extended80::fromDouble(coefficients[i]));
}

std::string EepromImage::calibrationDate() const {
  return text(calib::CalibrationDate, calib::CalibrationDateSize);
}

void EepromImage::setCalibrationDate(std::string_view value) {
  setText(calib::CalibrationDate, calib::CalibrationDateSize, value);
}

std::string EepromImage::swVersion() const {
  return text(calib::SwVersion, calib::SwVersionSize);
}

// ---- Checksum ------------------------------------------------------------------------------

std::uint16_t ComputeChecksum(const EepromImage& image) {
  // Adds the covered bytes as little-endian 16-bit words and keeps the low 16 bits: the words
  // 0xFFFF and 0x0002 sum to 0x10001 and give 0x0001.
  std::uint32_t sum = 0;
  // The step of 2 with the access to i + 1 relies on the covered length being even.
  for (std::size_t i = 0; i < kChecksumCoveredBytes; i += 2)
    sum += std::uint32_t(image.bytes[i] | (image.bytes[i + 1] << 8));
  return std::uint16_t(sum & 0xFFFF);
}

void StoreChecksum(EepromImage& image) {
  image.setStoredChecksum(ComputeChecksum(image));
}

bool ChecksumMatches(const EepromImage& image) {
  return ComputeChecksum(image) == image.storedChecksum();
}

// ---- Calibration record -----------------------------------------------------------------

CalibrationRecord ReadCalibrationRecord(const EepromImage& image) {
  // Fields are copied as stored; neither the Valid field nor the checksum is consulted, so a
  // caller that depends on them has to test them itself.
  CalibrationRecord r;
  for (std::size_t i = 0; i < 5; ++i) {
    r.PFX[i] = image.ext80(calib::PFX + i * Extended80::kSize);
    r.PFY[i] = image.ext80(calib::PFY + i * Extended80::kSize);
  }
  r.LmsXSlope = image.f64(calib::LmsXSlope);
  r.LmsXIntercept = image.f64(calib::LmsXIntercept);
  r.LmsYSlope = image.f64(calib::LmsYSlope);
  r.LmsYIntercept = image.f64(calib::LmsYIntercept);
  r.CalibrationDate = image.calibrationDate();
  r.StaticCalibrated = image.i32(calib::StaticCalibrated);
  r.QX = image.f32(calib::QX);
  r.QY = image.f32(calib::QY);
  r.PwmXMin = image.u16(calib::PwmXMin);
  r.PwmXMax = image.u16(calib::PwmXMax);
  r.PwmYMin = image.u16(calib::PwmYMin);
  r.PwmYMax = image.u16(calib::PwmYMax);
  r.Valid = image.u16(calib::Valid);
  r.SerialNo = image.u16(calib::SerialNo);
  r.CX2Y = image.i16(calib::CX2Y);
  r.CY2X = image.i16(calib::CY2X);
  r.EX2Y = image.i16(calib::EX2Y);
  r.EY2X = image.i16(calib::EY2X);
  r.Fixed100 = image.i16(calib::Fixed100);
  r.MAX = image.i16(calib::MAX);
  r.MBX = image.i16(calib::MBX);
  r.MBY = image.i16(calib::MBY);
  r.MAY = image.i16(calib::MAY);
  r.FastModes = image.u16(calib::FastModes);
  r.ConfigMarker = image.u16(calib::ConfigMarker);
  r.SwVersion = image.swVersion();
  return r;
}

// Mirror of ReadCalibrationRecord: a field added to one must be added to the other at the same
// offset and width, or it is lost on a read and write back. Image bytes outside the record's
// fields keep their values.
void WriteCalibrationRecord(EepromImage& image, const CalibrationRecord& r) {
  for (std::size_t i = 0; i < 5; ++i) {
    image.setExt80(calib::PFX + i * Extended80::kSize, r.PFX[i]);
    image.setExt80(calib::PFY + i * Extended80::kSize, r.PFY[i]);
  }
  image.setF64(calib::LmsXSlope, r.LmsXSlope);
  image.setF64(calib::LmsXIntercept, r.LmsXIntercept);
  image.setF64(calib::LmsYSlope, r.LmsYSlope);
  image.setF64(calib::LmsYIntercept, r.LmsYIntercept);
  image.setCalibrationDate(r.CalibrationDate);
  image.setI32(calib::StaticCalibrated, r.StaticCalibrated);
  image.setF32(calib::QX, r.QX);
  image.setF32(calib::QY, r.QY);
  image.setU16(calib::PwmXMin, r.PwmXMin);
  image.setU16(calib::PwmXMax, r.PwmXMax);
  image.setU16(calib::PwmYMin, r.PwmYMin);
  image.setU16(calib::PwmYMax, r.PwmYMax);
  image.setU16(calib::Valid, r.Valid);
  image.setU16(calib::SerialNo, r.SerialNo);
  image.setI16(calib::CX2Y, r.CX2Y);
  image.setI16(calib::CY2X, r.CY2X);
  image.setI16(calib::EX2Y, r.EX2Y);
  image.setI16(calib::EY2X, r.EY2X);
  image.setI16(calib::Fixed100, r.Fixed100);
  image.setI16(calib::MAX, r.MAX);
  image.setI16(calib::MBX, r.MBX);
  image.setI16(calib::MBY, r.MBY);
  image.setI16(calib::MAY, r.MAY);
  image.setU16(calib::FastModes, r.FastModes);
  image.setU16(calib::ConfigMarker, r.ConfigMarker);
  image.setText(calib::SwVersion, calib::SwVersionSize, r.SwVersion);
}

// ---- Descriptor table -------------------------------------------------------------------

std::array<std::uint8_t, kPwmTableDescSize> PwmTableDesc::toBytes() const {
  // Packs four bytes per entry: command, flag, then the first row with its low byte first. The
  // entry {0x02, 0, 6} becomes 02 00 06 00. Writing the fields singly keeps the layout independent
  // of struct padding and host byte order.
  std::array<std::uint8_t, kPwmTableDescSize> out{};
  for (int i = 0; i < kPwmTableDescEntries; ++i) {
    std::uint8_t* p = out.data() + 4 * i;
    p[0] = entries[i].Cmd;
    p[1] = entries[i].flag;
    p[2] = std::uint8_t(entries[i].firstRow);
    p[3] = std::uint8_t(entries[i].firstRow >> 8);
  }
  return out;
}

PwmTableDesc PwmTableDesc::fromBytes(std::span<const std::uint8_t, kPwmTableDescSize> bytes) {
  PwmTableDesc d;
  for (int i = 0; i < kPwmTableDescEntries; ++i) {
    const std::uint8_t* p = bytes.data() + 4 * i;
    d.entries[i] = PwmTableDescEntry{p[0], p[1], std::uint16_t(p[2] | (p[3] << 8))};
  }
  return d;
}

void PwmTableDesc::assignBytes(std::span<const std::uint8_t> bytes) {
  // Starting from the current bytes lets a short input replace just a prefix: 5 bytes change entry
  // 0 and the command of entry 1, and the rest stays. Input beyond the table size is ignored.
  auto raw = toBytes();
  const std::size_t n = std::min(bytes.size(), raw.size());
  for (std::size_t i = 0; i < n; ++i) raw[i] = bytes[i];
  *this = fromBytes(raw);
}

// Gives the index of the first entry with this command, or -1. In the default table 0x21 is found
// at index 4.
int PwmTableDesc::findCmd(std::uint8_t cmd) const {
  for (int i = 0; i < kPwmTableDescEntries; ++i)
    if (entries[i].Cmd == cmd) return i;
  return -1;
}

// Entries flagged 'u' hold row numbers counted from the start of the second table, so they are not
// usable as image rows until InitDescriptorTable has shifted them. The entries with flag 0 are
// already final.
const PwmTableDesc DefaultPwmTableDesc = {{{
    {0x01, 0, 0},
    {0x02, 0, 6},
    {0x04, 0, 24},
    {0x08, 0, 62},
    {0x21, 'u', 0},
    {0x22, 'u', 4},
    {0x23, 'u', 9},
    {0x24, 'u', 15},
    {0x25, 'u', 22},
    {0x26, 'u', 30},
    {0x27, 'u', 40},
    {0x41, 'u', 58},
    {0x42, 'u', 62},
    {0x43, 'u', 67},
    {0x44, 'u', 73},
    {0x45, 'u', 80},
    {0x46, 'u', 88},
    {0x47, 'u', 98},
}}};

bool InitDescriptorTable(PwmTableDesc& desc) {
  // Restarting from the defaults makes repeated calls harmless, since the row offset is never
  // added twice. Earlier contents of desc are lost.
  desc = DefaultPwmTableDesc;
  for (int i = 0; i < kPwmTableDescEntries; ++i) {
    // Clears the mark and makes the row absolute: command 0x22 goes from row 4 to kTable2FirstRow
    // + 4.
    if (DefaultPwmTableDesc.entries[i].flag == 'u') {
      desc.entries[i].flag = 0;
      desc.entries[i].firstRow = std::uint16_t(desc.entries[i].firstRow + kTable2FirstRow);
    }
  }
  return true;
}

// ---- Backup file --------------------------------------------------------------------------

std::array<std::uint8_t, kEepromBackupFileSize> EncodeBackupFile(const EepromImage& image) {
  std::array<std::uint8_t, kEepromBackupFileSize> out{};
  WriteLe32(out.data(), kEepromBackupMagic);
  WriteLe32(out.data() + 4, kEepromBackupVersion);
  std::copy(image.bytes.begin(), image.bytes.end(), out.begin() + kEepromBackupHeaderSize);
  return out;
}

// Checks type, version and size in that order and touches the image only when all three pass. The
// first failing check decides the status, so a 6-byte file with the right magic number reports
// WrongVersion, not WrongSize.
BackupStatus DecodeBackupFile(std::span<const std::uint8_t> file, EepromImage& image) {
  // The length test stands before the read, so a file too short to hold the magic number is
  // rejected without reading past its end.
  if (file.size() < 4 || ReadLe32(file.data()) != kEepromBackupMagic)
    return BackupStatus::NotOurType;
  if (file.size() < 8 || ReadLe32(file.data() + 4) != kEepromBackupVersion)
    return BackupStatus::WrongVersion;
  // Only a shortfall is an error; bytes after the expected size are ignored.
  if (file.size() < kEepromBackupFileSize) return BackupStatus::WrongSize;
  std::copy(file.begin() + kEepromBackupHeaderSize, file.begin() + kEepromBackupFileSize,
            image.bytes.begin());
  return BackupStatus::Ok;
}

// The messages begin with a space or a comma so that they read on from text placed before them,
// such as a file name.
const char* BackupStatusText(BackupStatus status) {
  switch (status) {
    case BackupStatus::Ok:
      return "";
    case BackupStatus::NotOurType:
      return " is not an Zenthe file type....";
    case BackupStatus::WrongVersion:
      return " is wrong version....";
    case BackupStatus::WrongSize:
      return " is wrong size....";
    case BackupStatus::ReadError:
      return ", exception....";
  }
  return "";
}

BackupStatus LoadImageFromFile(const std::string& fileName, EepromImage& image) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return BackupStatus::ReadError;
  // At most one backup file's worth is read, so a longer file costs no extra memory and its tail
  // is never seen.
  std::vector<std::uint8_t> content(kEepromBackupFileSize);
  in.read(reinterpret_cast<char*>(content.data()), std::streamsize(content.size()));
  // A file shorter than the buffer sets the fail and end-of-file bits but not the bad bit, so it
  // passes here and is judged by its length below.
  if (in.bad()) return BackupStatus::ReadError;
  // Trimming to the bytes actually read lets DecodeBackupFile see the true length; an empty file
  // then yields NotOurType.
  content.resize(std::size_t(in.gcount()));
  return DecodeBackupFile(content, image);
}

}  // namespace sensorshift
