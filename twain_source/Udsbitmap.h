// The source window's bitmap: a device-independent bitmap held as a Windows
// bitmap file holds it (rows bottom-up, each padded to four bytes; a colour
// table of 2^n entries B, G, R, 0 for 1, 4 and 8 bits), with the BMP file
// reader and writer and the crop the image preparation uses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

inline constexpr std::size_t kBmpFileHeaderBytes = 14;
inline constexpr std::size_t kBmpInfoHeaderBytes = 40;
// Images beyond these are refused before anything is allocated.
inline constexpr std::uint32_t kDibMaxDimension = 65535;
inline constexpr std::uint64_t kDibMaxPixelBytes = std::uint64_t(1) << 30;
// The longest bitmap file taken: the pixel limit, headers and a colour table.
inline constexpr std::uint64_t kDibMaxFileBytes = kDibMaxPixelBytes + 4096;

// Bytes of one padded row: ((width x bitCount + 31) / 32) x 4.
std::uint64_t DibRowBytes(std::uint64_t width, std::uint32_t bitCount);

// Pixels per metre of a resolution in dots per `units` (TWUN_...), truncated
// toward zero and saturated to 32 bits: inches x 100 / 2.54 (as x 100 x
// 0.3937...), centimetres x 100, picas, points and pixels 11811 (300 dots per
// inch), twips `saved` (what the bitmap carried).
std::int32_t PixelsPerMeter(int units, double resolution, std::int32_t saved);

class TDibBitmap {
 public:
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::uint32_t BitCount() const { return bitCount_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  std::uint64_t RowBytes() const { return DibRowBytes(std::uint64_t(width_), bitCount_); }
  // Rows bottom-up, padded.
  const std::vector<std::uint8_t>& Bits() const { return bits_; }
  // B, G, R, 0 per entry; 2^bitCount entries for 8 bits or fewer, else none.
  const std::vector<std::uint8_t>& Palette() const { return palette_; }
  std::int32_t XPelsPerMeter = 0;
  std::int32_t YPelsPerMeter = 0;

  // A zeroed image of 1, 4, 8, 16, 24 or 32 bits (a grey colour table for
  // 8 bits or fewer); false (and empty) for a size or depth refused above.
  bool Create(std::int32_t width, std::int32_t height, std::uint32_t bitCount);
  void Clear();
  // Row y counted from the top.
  std::uint8_t* Row(std::int32_t y);
  const std::uint8_t* Row(std::int32_t y) const;
  std::vector<std::uint8_t>& PaletteData() { return palette_; }

  // A BMP file: BITMAPINFOHEADER or a later header, uncompressed (or
  // BI_BITFIELDS with the plain masks of 16 and 32 bits), 1, 4, 8, 16, 24 or
  // 32 bits, rows either way up. Every size is checked against the data.
  // False with *error set and the bitmap unchanged otherwise.
  bool Load(std::span<const std::uint8_t> file, std::string* error = nullptr);
  // Load of a regular file, opened without blocking (RegularFile.h); a
  // symbolic link only with followLinks. *error says why a file was refused.
  bool LoadFromFile(const std::string& path, std::string* error = nullptr,
                    bool followLinks = false);
  // The image as a complete BMP file (14 + 40 byte headers, full colour table).
  std::vector<std::uint8_t> SaveToStream() const;

  // The rectangle (right and bottom exclusive) as a new bitmap; the caller
  // keeps 0 <= left < right <= Width() and 0 <= top < bottom <= Height().
  TDibBitmap Crop(std::int32_t left, std::int32_t top, std::int32_t right,
                  std::int32_t bottom) const;

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::uint32_t bitCount_ = 24;
  std::vector<std::uint8_t> bits_;
  std::vector<std::uint8_t> palette_;
};
