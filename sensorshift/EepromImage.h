// The sensor-shift camera's configuration image (3,888 bytes), its movement rows, the
// calibration record inside it, the checksum, the 18-entry descriptor table and the backup
// file. Every multi-byte value is little-endian and is read and written byte by byte, so the
// image is the same on any host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sensorshift/Extended80.h"

namespace sensorshift {

inline constexpr std::size_t kEepromImageSize = 3888;
inline constexpr std::size_t kPwmRowSize = 12;
inline constexpr int kPwmRowCount = 324;  // 3888 / 12

// Table 1: raster builds (capture codes 1, 2, 4, 8), rows 0 ... 129.
inline constexpr int kTable1FirstRow = 0;
inline constexpr int kTable1RowCount = 130;
// Table 2: multi-shot capture modes (codes 0x21 ... 0x27, 0x41 ... 0x47), rows 196 ... 323.
inline constexpr std::size_t kTable2Offset = 2352;
inline constexpr int kTable2FirstRow = 196;  // 2352 / 12

// Bytes 0 ... 2343 are covered by the checksum stored at 2344.
inline constexpr std::size_t kChecksumOffset = 2344;
inline constexpr std::size_t kChecksumCoveredBytes = 2344;

// Offset of FastModes, the mask of the capture modes that table 2 provides.
inline constexpr std::size_t OFFSET_TO_EXISTINGMODEMASK = 1780;

// Fields of the calibration record: byte offsets in the image.
namespace calib {
inline constexpr std::size_t RecordFirst = 1560;
inline constexpr std::size_t RecordEnd = 1796;  // one past the last byte
inline constexpr std::size_t PFX = 1560;        // 5 x 80-bit real, x^0 first
inline constexpr std::size_t PFY = 1616;        // 5 x 80-bit real
inline constexpr int kPolynomialTerms = 5;
inline constexpr std::size_t LmsXSlope = 1672;        // 64-bit float
inline constexpr std::size_t LmsXIntercept = 1680;    // 64-bit float
inline constexpr std::size_t LmsYSlope = 1688;        // 64-bit float
inline constexpr std::size_t LmsYIntercept = 1696;    // 64-bit float
inline constexpr std::size_t CalibrationDate = 1704;  // 32 bytes, zero-terminated text
inline constexpr std::size_t CalibrationDateSize = 32;
inline constexpr std::size_t StaticCalibrated = 1736;  // signed 32-bit
inline constexpr std::size_t QX = 1740;                // 32-bit float
inline constexpr std::size_t QY = 1744;                // 32-bit float
inline constexpr std::size_t PwmXMin = 1748;           // unsigned 16-bit
inline constexpr std::size_t PwmXMax = 1750;
inline constexpr std::size_t PwmYMin = 1752;
inline constexpr std::size_t PwmYMax = 1754;
inline constexpr std::size_t Valid = 1756;     // unsigned 16-bit
inline constexpr std::size_t SerialNo = 1758;  // unsigned 16-bit
inline constexpr std::size_t CX2Y = 1760;      // signed 16-bit, ppm
inline constexpr std::size_t CY2X = 1762;
inline constexpr std::size_t EX2Y = 1764;  // signed 16-bit, thousandths
inline constexpr std::size_t EY2X = 1766;
inline constexpr std::size_t Fixed100 = 1768;
inline constexpr std::size_t MAX = 1770;  // signed 16-bit, percent
inline constexpr std::size_t MBX = 1772;  // signed 16-bit, hundredths of a pixel
inline constexpr std::size_t MBY = 1774;
inline constexpr std::size_t MAY = 1776;
inline constexpr std::size_t FastModes = OFFSET_TO_EXISTINGMODEMASK;  // 16-bit mask
inline constexpr std::size_t ConfigMarker = 1782;                     // unsigned 16-bit
inline constexpr std::size_t SwVersion = 1788;  // 8 bytes, zero-terminated text
inline constexpr std::size_t SwVersionSize = 8;
}  // namespace calib

// FastModes bits.
inline constexpr std::uint16_t kFastModeOriginalMarlo = 0x0001;
inline constexpr std::uint16_t kFastModeNine3x3 = 0x0012;  // both bits together
inline constexpr std::uint16_t kFastModeFour2x2 = 0x0004;
inline constexpr std::uint16_t kFastModeThreeNoise = 0x0008;
inline constexpr std::uint16_t kFastModesMonochrome = 0x0708;

// The mask written at commit from the image-mode menu items; a monochrome camera always
// gets 0x0708.
std::uint16_t ComposeFastModes(bool originalMarlo, bool nine3x3, bool four2x2, bool threeNoise,
                               bool monochrome);

// One movement row (12 bytes): d01, d0, x0, y0, x1, y1, each unsigned 16-bit.
struct PwmTableRow {
  std::uint16_t d01 = 0;  // settle time of the step
  std::uint16_t d0 = 0;   // first-phase time of the step
  std::uint16_t x0 = 0;   // first-phase X PWM value, 0 = no first phase
  std::uint16_t y0 = 0;   // first-phase Y PWM value
  std::uint16_t x1 = 0;   // final X PWM value
  std::uint16_t y1 = 0;   // final Y PWM value

  bool isEmptyShot() const { return d0 == 0 && d01 == 0; }
  static PwmTableRow cleared() { return PwmTableRow{0, 1, 0, 0, 0, 0}; }
  friend bool operator==(const PwmTableRow&, const PwmTableRow&) = default;
};

struct EepromImage {
  std::array<std::uint8_t, kEepromImageSize> bytes{};

  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
  static constexpr std::size_t size() { return kEepromImageSize; }

  // Rows 0 ... 323; an index outside throws std::out_of_range.
  PwmTableRow row(int index) const;
  void setRow(int index, const PwmTableRow& value);

  // Typed little-endian access at a byte offset; a range outside the image throws
  // std::out_of_range.
  std::uint16_t u16(std::size_t offset) const;
  void setU16(std::size_t offset, std::uint16_t value);
  std::int16_t i16(std::size_t offset) const { return std::int16_t(u16(offset)); }
  void setI16(std::size_t offset, std::int16_t value) { setU16(offset, std::uint16_t(value)); }
  std::uint32_t u32(std::size_t offset) const;
  void setU32(std::size_t offset, std::uint32_t value);
  std::int32_t i32(std::size_t offset) const { return std::int32_t(u32(offset)); }
  void setI32(std::size_t offset, std::int32_t value) { setU32(offset, std::uint32_t(value)); }
  float f32(std::size_t offset) const;
  void setF32(std::size_t offset, float value);
  double f64(std::size_t offset) const;
  void setF64(std::size_t offset, double value);
  Extended80 ext80(std::size_t offset) const;
  void setExt80(std::size_t offset, const Extended80& value);

  // Zero-terminated text in a field of fieldSize bytes; reading stops at the field's end
  // when there is no terminator.
  std::string text(std::size_t offset, std::size_t fieldSize) const;
  // Writes at most fieldSize - 1 characters and a terminator, zero-filling the rest.
  void setText(std::size_t offset, std::size_t fieldSize, std::string_view value);

  // The transfer polynomials' packed coefficients (5 x 10 bytes).
  const std::uint8_t* pfx() const { return bytes.data() + calib::PFX; }
  const std::uint8_t* pfy() const { return bytes.data() + calib::PFY; }
  void setPfx(std::span<const double, 5> coefficients);
  void setPfy(std::span<const double, 5> coefficients);

  std::string calibrationDate() const;
  // Cut to 31 characters and terminated.
  void setCalibrationDate(std::string_view value);
  std::string swVersion() const;  // at most 8 characters

  std::uint16_t fastModes() const { return u16(calib::FastModes); }
  void setFastModes(std::uint16_t mask) { setU16(calib::FastModes, mask); }

  std::uint16_t storedChecksum() const { return u16(kChecksumOffset); }
  void setStoredChecksum(std::uint16_t value) { setU16(kChecksumOffset, value); }

  friend bool operator==(const EepromImage&, const EepromImage&) = default;
};

// Sum of the 1,172 unsigned 16-bit words at bytes 0 ... 2343, modulo 65,536.
std::uint16_t ComputeChecksum(const EepromImage& image);
// Stores ComputeChecksum into the checksum field.
void StoreChecksum(EepromImage& image);
bool ChecksumMatches(const EepromImage& image);

// The calibration record decoded field by field.
struct CalibrationRecord {
  std::array<Extended80, 5> PFX{};
  std::array<Extended80, 5> PFY{};
  double LmsXSlope = 0, LmsXIntercept = 0, LmsYSlope = 0, LmsYIntercept = 0;
  std::string CalibrationDate;
  std::int32_t StaticCalibrated = 0;
  float QX = 0, QY = 0;
  std::uint16_t PwmXMin = 0, PwmXMax = 0, PwmYMin = 0, PwmYMax = 0;
  std::uint16_t Valid = 0;
  std::uint16_t SerialNo = 0;
  std::int16_t CX2Y = 0, CY2X = 0, EX2Y = 0, EY2X = 0;
  std::int16_t Fixed100 = 0;
  std::int16_t MAX = 0, MBX = 0, MBY = 0, MAY = 0;
  std::uint16_t FastModes = 0;
  std::uint16_t ConfigMarker = 0;
  std::string SwVersion;
};

CalibrationRecord ReadCalibrationRecord(const EepromImage& image);
// Writes every named field; the unused bytes of the record keep their values.
void WriteCalibrationRecord(EepromImage& image, const CalibrationRecord& record);

// ---- Descriptor table ------------------------------------------------------------------

struct PwmTableDescEntry {
  std::uint8_t Cmd = 0;        // capture code the entry serves
  std::uint8_t flag = 0;       // 'u' in the default: first row relative to table 2
  std::uint16_t firstRow = 0;  // row number in the image
  friend bool operator==(const PwmTableDescEntry&, const PwmTableDescEntry&) = default;
};

inline constexpr int kPwmTableDescEntries = 18;
inline constexpr std::size_t kPwmTableDescSize = 72;

struct PwmTableDesc {
  std::array<PwmTableDescEntry, kPwmTableDescEntries> entries{};

  std::array<std::uint8_t, kPwmTableDescSize> toBytes() const;
  static PwmTableDesc fromBytes(std::span<const std::uint8_t, kPwmTableDescSize> bytes);
  // Copies min(size, 72) bytes over this table's bytes (a shorter table replaces a prefix).
  void assignBytes(std::span<const std::uint8_t> bytes);
  // The entry serving a capture code, or -1.
  int findCmd(std::uint8_t cmd) const;

  friend bool operator==(const PwmTableDesc&, const PwmTableDesc&) = default;
};

// The built-in default, first rows of the multi-shot entries relative to table 2.
extern const PwmTableDesc DefaultPwmTableDesc;

// Copies the default and makes every 'u' entry absolute (flag 0, first row + 196).
bool InitDescriptorTable(PwmTableDesc& desc);

// ---- Backup file -----------------------------------------------------------------------

inline constexpr std::uint32_t kEepromBackupMagic = 0x00121260;
inline constexpr std::uint32_t kEepromBackupVersion = 1;
inline constexpr std::size_t kEepromBackupHeaderSize = 8;
inline constexpr std::size_t kEepromBackupFileSize = kEepromBackupHeaderSize + kEepromImageSize;

std::array<std::uint8_t, kEepromBackupFileSize> EncodeBackupFile(const EepromImage& image);

enum class BackupStatus {
  Ok,
  NotOurType,    // magic is not 0x00121260 (or the file is too short to hold it)
  WrongVersion,  // version is not 1
  WrongSize,     // fewer than 3,888 image bytes
  ReadError,     // the file could not be opened or read
};

// What the restore command logs after the file name for a refused file ("" for Ok).
const char* BackupStatusText(BackupStatus status);

// Bytes after the first 3,896 are ignored. image is changed only on Ok.
BackupStatus DecodeBackupFile(std::span<const std::uint8_t> file, EepromImage& image);

// Reads a backup file. Writing one is the caller's: EncodeBackupFile gives its
// bytes, and the caller writes them with its platform's file writer.
BackupStatus LoadImageFromFile(const std::string& fileName, EepromImage& image);

}  // namespace sensorshift
