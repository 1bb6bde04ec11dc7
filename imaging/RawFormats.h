// Raw video formats shared by the camera driver, the colour filter and the
// device library: the media subtypes of the raw sensor frames, the FOURCC codes
// carried in biCompression (the mosaic pattern) and what each mosaic code says
// about the frame.
// No platform dependency: the GUIDs are plain values with the Windows layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rawformats {

// Same layout as a Windows GUID (16 bytes, Data1..Data3 little-endian in memory).
struct Guid {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];

  friend constexpr bool operator==(const Guid& a, const Guid& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};
static_assert(sizeof(Guid) == 16);

// {F6E72551-EEC1-4018-8AFB-8BBD05350601}: 8-bit raw sensor samples.
inline constexpr Guid MEDIASUBTYPE_BRCAM_RAW8 = {
    0xF6E72551, 0xEEC1, 0x4018, {0x8A, 0xFB, 0x8B, 0xBD, 0x05, 0x35, 0x06, 0x01}};
// {53723BDE-1892-4EA8-9FA9-0F9B40A541DA}: 16-bit samples, the kernels use the low byte.
inline constexpr Guid MEDIASUBTYPE_BRCAM_RAW16 = {
    0x53723BDE, 0x1892, 0x4EA8, {0x9F, 0xA9, 0x0F, 0x9B, 0x40, 0xA5, 0x41, 0xDA}};
// {65FC077C-A4BC-471D-8990-CB87487EA99B}: 16-bit samples, the kernels use the high byte.
inline constexpr Guid MEDIASUBTYPE_BRCAM_RAW16_HIGH = {
    0x65FC077C, 0xA4BC, 0x471D, {0x89, 0x90, 0xCB, 0x87, 0x48, 0x7E, 0xA9, 0x9B}};
// {7B5FE90B-BF66-43D2-8A49-D8780312D8E8}: 16-bit samples, FOURCC "IYrb".
inline constexpr Guid MEDIASUBTYPE_BRCAM_IYRB = {
    0x7B5FE90B, 0xBF66, 0x43D2, {0x8A, 0x49, 0xD8, 0x78, 0x03, 0x12, 0xD8, 0xE8}};
// {0ACE3A01-809E-4A51-83F3-F0619861CE84}: FOURCC "Cnt ", 4-byte samples.
inline constexpr Guid MEDIASUBTYPE_BRCAM_CNT = {
    0x0ACE3A01, 0x809E, 0x4A51, {0x83, 0xF3, 0xF0, 0x61, 0x98, 0x61, 0xCE, 0x84}};
// {DD14F0E3-2E0F-4AB9-A63A-E1D24E30112A}: FOURCC "Fltr", samples of variable size.
inline constexpr Guid MEDIASUBTYPE_BRCAM_FLTR = {
    0xDD14F0E3, 0x2E0F, 0x4AB9, {0xA6, 0x3A, 0xE1, 0xD2, 0x4E, 0x30, 0x11, 0x2A}};

// First character in the lowest byte, as stored in biCompression.
constexpr std::uint32_t MakeFourcc(char a, char b, char c, char d) {
  return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
         std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}

// Progressive mosaics: the 2 x 2 pattern row by row.
inline constexpr std::uint32_t FOURCC_RGGB = MakeFourcc('R', 'G', 'G', 'B');
inline constexpr std::uint32_t FOURCC_GRBG = MakeFourcc('G', 'R', 'B', 'G');
inline constexpr std::uint32_t FOURCC_GBRG = MakeFourcc('G', 'B', 'R', 'G');
inline constexpr std::uint32_t FOURCC_BGGR = MakeFourcc('B', 'G', 'G', 'R');
inline constexpr std::uint32_t FOURCC_MYYC = MakeFourcc('M', 'Y', 'Y', 'C');
inline constexpr std::uint32_t FOURCC_YMCY = MakeFourcc('Y', 'M', 'C', 'Y');
inline constexpr std::uint32_t FOURCC_YCMY = MakeFourcc('Y', 'C', 'M', 'Y');
inline constexpr std::uint32_t FOURCC_CYYM = MakeFourcc('C', 'Y', 'Y', 'M');
// Interlaced mosaics: row 0 of the frame rebuilt from its two fields, twice.
inline constexpr std::uint32_t FOURCC_RGRG = MakeFourcc('R', 'G', 'R', 'G');
inline constexpr std::uint32_t FOURCC_GRGR = MakeFourcc('G', 'R', 'G', 'R');
inline constexpr std::uint32_t FOURCC_GBGB = MakeFourcc('G', 'B', 'G', 'B');
inline constexpr std::uint32_t FOURCC_BGBG = MakeFourcc('B', 'G', 'B', 'G');
inline constexpr std::uint32_t FOURCC_MYMY = MakeFourcc('M', 'Y', 'M', 'Y');
inline constexpr std::uint32_t FOURCC_YMYM = MakeFourcc('Y', 'M', 'Y', 'M');
inline constexpr std::uint32_t FOURCC_YCYC = MakeFourcc('Y', 'C', 'Y', 'C');
inline constexpr std::uint32_t FOURCC_CYCY = MakeFourcc('C', 'Y', 'C', 'Y');
// Interlaced monochrome frame; progressive monochrome frames carry 0.
inline constexpr std::uint32_t FOURCC_INTR = MakeFourcc('I', 'n', 't', 'r');
inline constexpr std::uint32_t FOURCC_MONOCHROME = 0;
// Other formats of the driver.
inline constexpr std::uint32_t FOURCC_IYRB = MakeFourcc('I', 'Y', 'r', 'b');
inline constexpr std::uint32_t FOURCC_CNT = MakeFourcc('C', 'n', 't', ' ');
inline constexpr std::uint32_t FOURCC_FLTR = MakeFourcc('F', 'l', 't', 'r');

// The FOURCC of an interlaced mode: the progressive code's first two characters
// repeated (RGGB gives RGRG). Codes other than the eight progressive mosaics
// have no such form: monochrome (0) becomes "Intr", anything else is returned as is.
constexpr std::uint32_t InterlacedFourcc(std::uint32_t progressive) {
  switch (progressive) {
    case FOURCC_MONOCHROME:
      return FOURCC_INTR;
    case FOURCC_RGGB:
    case FOURCC_GRBG:
    case FOURCC_GBRG:
    case FOURCC_BGGR:
    case FOURCC_MYYC:
    case FOURCC_YMCY:
    case FOURCC_YCMY:
    case FOURCC_CYYM:
      return (progressive & 0xFFFF) | (progressive & 0xFFFF) << 16;
    default:
      return progressive;
  }
}

// What a mosaic code says about the frame. For 0 and "Intr" (monochrome) the
// phase is not given: keepsPhase is set and the three phase flags are false.
struct MosaicCode {
  std::uint32_t code;
  bool blueRowFirst;  // row 0 is a blue-like row
  bool greenFirst;    // the sample at (0, 0) is green-like
  bool cmy;           // cyan, magenta and yellow mosaic
  bool fields;        // two fields stored one after the other
  bool monochrome;    // no mosaic
  bool keepsPhase;    // the phase flags are left as they were
};

inline constexpr MosaicCode kMosaicCodes[] = {
    {FOURCC_MONOCHROME, false, false, false, false, true, true},
    {FOURCC_RGGB, false, false, false, false, false, false},
    {FOURCC_GRBG, false, true, false, false, false, false},
    {FOURCC_GBRG, true, true, false, false, false, false},
    {FOURCC_BGGR, true, false, false, false, false, false},
    {FOURCC_MYYC, false, false, true, false, false, false},
    {FOURCC_YMCY, false, true, true, false, false, false},
    {FOURCC_YCMY, true, true, true, false, false, false},
    {FOURCC_CYYM, true, false, true, false, false, false},
    {FOURCC_RGRG, false, false, false, true, false, false},
    {FOURCC_GRGR, false, true, false, true, false, false},
    {FOURCC_GBGB, true, true, false, true, false, false},
    {FOURCC_BGBG, true, false, false, true, false, false},
    {FOURCC_MYMY, false, false, true, true, false, false},
    {FOURCC_YMYM, false, true, true, true, false, false},
    {FOURCC_YCYC, true, true, true, true, false, false},
    {FOURCC_CYCY, true, false, true, true, false, false},
    {FOURCC_INTR, false, false, false, true, true, true},
};

// The entry of a code, or null when the colour filter does not know it.
constexpr const MosaicCode* FindMosaicCode(std::uint32_t code) {
  for (const MosaicCode& m : kMosaicCodes)
    if (m.code == code) return &m;
  return nullptr;
}

// The raw subtypes that carry sensor frames; None for formats without one.
enum class RawSubtype : std::uint8_t { None, Raw8, Raw16, Raw16High, Iyrb, Cnt, Fltr, Rgb24 };

// GUID of a subtype; null for None and for RGB24 (a standard subtype).
constexpr const Guid* SubtypeGuid(RawSubtype s) {
  switch (s) {
    case RawSubtype::Raw8:
      return &MEDIASUBTYPE_BRCAM_RAW8;
    case RawSubtype::Raw16:
      return &MEDIASUBTYPE_BRCAM_RAW16;
    case RawSubtype::Raw16High:
      return &MEDIASUBTYPE_BRCAM_RAW16_HIGH;
    case RawSubtype::Iyrb:
      return &MEDIASUBTYPE_BRCAM_IYRB;
    case RawSubtype::Cnt:
      return &MEDIASUBTYPE_BRCAM_CNT;
    case RawSubtype::Fltr:
      return &MEDIASUBTYPE_BRCAM_FLTR;
    default:
      return nullptr;
  }
}

// The camera's format codes (low byte of a mode's code registers): bits per
// pixel, subtype and progressive FOURCC. bits 0 means an unknown code.
struct CameraFormat {
  std::uint8_t bits;
  RawSubtype subtype;
  std::uint32_t fourcc;
};

constexpr CameraFormat CameraFormatOfCode(std::uint32_t code) {
  constexpr std::uint32_t rgb[4] = {FOURCC_RGGB, FOURCC_GRBG, FOURCC_GBRG, FOURCC_BGGR};
  constexpr std::uint32_t cmy[4] = {FOURCC_CYYM, FOURCC_YCMY, FOURCC_YMCY, FOURCC_MYYC};
  switch (code) {
    case 0:
      return {8, RawSubtype::Raw8, FOURCC_MONOCHROME};
    case 1:
      return {12, RawSubtype::None, 0};
    case 2:
      return {16, RawSubtype::Iyrb, FOURCC_IYRB};
    case 3:
    case 4:
      return {24, RawSubtype::None, 0};
    case 5:
      return {16, RawSubtype::Raw16, FOURCC_MONOCHROME};
    case 6:
      return {16, RawSubtype::Raw16High, FOURCC_MONOCHROME};
    case 7:
      return {24, RawSubtype::Rgb24, 0};
    case 128:
      return {8, RawSubtype::Cnt, FOURCC_CNT};
    case 129:
      return {8, RawSubtype::Fltr, FOURCC_FLTR};
    default:
      break;
  }
  if (code >= 8 && code <= 11) return {8, RawSubtype::Raw8, rgb[code - 8]};
  if (code >= 12 && code <= 15) return {16, RawSubtype::Raw16, rgb[code - 12]};
  if (code >= 16 && code <= 19) return {8, RawSubtype::Raw8, cmy[code - 16]};
  if (code >= 20 && code <= 23) return {16, RawSubtype::Raw16, cmy[code - 20]};
  if (code >= 24 && code <= 27) return {16, RawSubtype::Raw16High, rgb[code - 24]};
  if (code >= 28 && code <= 31) return {16, RawSubtype::Raw16High, cmy[code - 28]};
  return {0, RawSubtype::None, 0};
}

}  // namespace rawformats
