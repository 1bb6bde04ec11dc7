// The one writer of Windows bitmap files (BI_RGB, bottom-up rows padded to
// four bytes), shared by the image-file libraries, the device library and the
// TWAIN application. No outside libraries: users link only this.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/win/WinTypes.h"

namespace platform::imagefiles {

inline constexpr std::size_t kBmpFileHeaderSize = 14;
inline constexpr std::size_t kBmpInfoHeaderSize = 40;

// BITMAPFILEHEADER: "BM", the file's size and where its pixel rows start.
std::array<std::uint8_t, kBmpFileHeaderSize> BmpFileHeader(std::uint32_t fileSize,
                                                           std::uint32_t pixelOffset);

struct BmpImage {
  const std::uint8_t* pixels = nullptr;  // top row first
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bitsPerPixel = 24;        // 24, or 8 with a colour table
  std::uint64_t rowStride = 0;            // bytes from one row to the next; 0: packed
  bool rgbOrder = false;                  // 24 bits: samples R, G, B (else B, G, R as in the file)
  const std::uint8_t* palette = nullptr;  // 8 bits: 256 entries B, G, R, x; null: grey ramp
  std::uint32_t xPelsPerMeter = 0;
  std::uint32_t yPelsPerMeter = 0;
};

// The file's size; 0 when the image cannot be a BMP file (no pixels, a size of
// 0, a depth other than 8 or 24, a stride shorter than a row, 4 GB or more).
std::uint64_t BmpFileSize(const BmpImage& image);

// Writes the whole file through sink, headers first; false when the image is
// refused (BmpFileSize 0) or sink returns false.
using BmpSink = std::function<bool(std::span<const std::uint8_t>)>;
bool WriteBmp(const BmpImage& image, const BmpSink& sink);

// Writes the file under a temporary name and renames it into place (see
// platform::win::AtomicFile); ERROR_INVALID_PARAMETER for a refused image.
LONG WriteBmpFile(const std::string& path, const BmpImage& image, unsigned mode = 0666);

}  // namespace platform::imagefiles
