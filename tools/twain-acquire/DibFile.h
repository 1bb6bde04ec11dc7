// A device-independent bitmap in global memory (BITMAPINFOHEADER, colour
// table, pixel rows: what a TWAIN native transfer delivers) written as a BMP
// file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/GlobalMemory.h"

namespace twain_acquire {

struct DibInfo {
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: top-down rows
  int bitsPerPixel = 0;
  std::uint32_t colours = 0;      // entries of the colour table
  std::uint64_t headerBytes = 0;  // header and colour table
  std::uint64_t imageBytes = 0;   // padded pixel rows
};

// Reads and checks the header of a DIB: an uncompressed image of 1, 4, 8,
// 16, 24 or 32 bits per pixel whose header, colour table and rows all lie
// within GlobalSize. False with *error set otherwise.
bool InspectDib(HGLOBAL dib, DibInfo* info, std::string* error);

// Reads and checks a BMP file as a file transfer leaves it: a regular file
// (never a FIFO, folder or link, and opened without blocking) holding a file
// header and a DIB whose header, colour table and rows lie within the file,
// the rows where the file header says. False with *error set otherwise.
bool InspectBmpFile(const std::string& path, DibInfo* info, std::string* error);

// Writes the DIB as a BMP file (written to a temporary name and renamed). No
// file is left behind on failure.
bool WriteDibAsBmp(HGLOBAL dib, const std::string& path, std::string* error);

// An image as a memory transfer delivers it: rows top first, each
// bytesPerRow long; 24-bit pixels R, G, B, other depths as in a DIB; for 8
// bits or fewer the colours of DAT_PALETTE8 (R, G, B each).
struct MemoryImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bitsPerPixel = 24;
  std::uint32_t bytesPerRow = 0;
  std::vector<std::uint8_t> rows;  // height x bytesPerRow
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
};

// Places one strip (rows of bytesPerRow at row yOffset); false when it does
// not fit the image.
bool AddStrip(MemoryImage* image, std::uint32_t yOffset, std::uint32_t rows,
              std::uint32_t bytesPerRow, const std::uint8_t* data, std::uint64_t bytes);

// Writes the image as a BMP file (bottom-up rows, B, G, R); false with *error
// set for an image whose sizes do not agree, and no file left behind.
bool WriteMemoryImageAsBmp(const MemoryImage& image, const std::string& path, std::string* error);

}  // namespace twain_acquire
