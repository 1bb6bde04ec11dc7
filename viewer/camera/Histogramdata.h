// The histogram and profile window's measurements of a 24-bit live image
// (B, G, R bytes, rows of width x 3 bytes): a sparse histogram of every 8th
// pixel of every 8th row, and the profiles along the middle column and row.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/win/WinTypes.h"

inline constexpr unsigned HistogramSampleStep = 8;

struct HistogramBins {
  std::array<std::uint32_t, 256> red{};
  std::array<std::uint32_t, 256> green{};
  std::array<std::uint32_t, 256> blue{};
};
// Counts the sampled pixels (rows 0, 8, 16 ... and columns 0, 8, 16 ...).
void SampleHistogram(const BYTE* bgr, unsigned width, unsigned height, HistogramBins& bins);

struct ColourProfile {
  std::vector<BYTE> red;
  std::vector<BYTE> green;
  std::vector<BYTE> blue;
};
// Column x = width / 2 from row 0 to height - 1.
void VerticalProfile(const BYTE* bgr, unsigned width, unsigned height, ColourProfile& profile);
// Row y = height / 2 from column 0 to width - 1.
void HorizontalProfile(const BYTE* bgr, unsigned width, unsigned height, ColourProfile& profile);
