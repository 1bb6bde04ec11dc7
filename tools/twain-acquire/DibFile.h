// A device-independent bitmap in global memory (BITMAPINFOHEADER, colour
// table, pixel rows: what a TWAIN native transfer delivers) written as a BMP
// file.
#pragma once

#include <cstdint>
#include <string>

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

// Writes the DIB as a BMP file (written to a temporary name and renamed). No
// file is left behind on failure.
bool WriteDibAsBmp(HGLOBAL dib, const std::string& path, std::string* error);

}  // namespace twain_acquire
