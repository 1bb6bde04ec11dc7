// The Marlo Ext enhancement filter as plain functions over B, G, R images (rows
// back to back): an adaptive causal k x k filter in place, whose weights come
// from one of eight coefficient banks chosen per pixel by a pixel class that
// measures how much the colours vary around the pixel.
#pragma once

#include <array>
#include <string>

#include "platform/win/WinTypes.h"
#include "viewer/still/Filterkernels.h"

namespace marlo {

// What the filter reads from its coefficient window at the start of a run.
struct MarloExtSettings {
  int kernelSize = 2;        // k: 0 switches the filter off, 1 .. 4
  bool multiBank = true;     // bank per pixel class; else bank 7 everywhere
  bool fakeColour = false;   // paint the class groups instead
  int banksToLowPass = 0;    // 0 .. 8 lowest banks replaced by plain means
  float gamma = 0.8f;        // read with the rest; the bank exponent stays 1.25
  // grid[c][r]: the weight of the pixel c columns to the left and r rows above.
  std::array<std::array<float, 4>, 4> grid{};
};

// bank[m][n]: the weight of pixel (x - m, y - n).
using MarloBank = std::array<std::array<float, 4>, 4>;
using MarloBanks = std::array<MarloBank, 8>;

// Bank b is the identity plus the grid's deviation from identity divided by
// D(b) = 8 - 7 (b / 7)^1.25 (single precision); the lowest banksToLowPass banks
// become the k x k mean (k = 2, 3, 4).
MarloBanks BuildMarloBanks(const MarloExtSettings& settings);

// The class of a pixel and what the coefficient window shows of it. Channels
// in R, G, B order.
struct PixelClassReadout {
  int pixelClass = -1;  // 0 .. 7; -1 when k = 0
  std::array<int, 3> minimum{};
  std::array<int, 3> maximum{};
  std::array<int, 3> range{};
  int meanRange = 0;
  std::array<int, 3> pixel{};
};

// The samples are the pixels (x + i, y + j) for i, j in k, k - 2, ..., -k + 2,
// moved to the nearest pixel inside the image where they would lie outside;
// class = (sum of the three channel ranges / 3) / 8, at most 7.
PixelClassReadout MarloPixelClass(const BYTE* image, int width, int height, int kernelSize, int x,
                                  int y);
// "Range RGB:" with each channel's minimum-maximum, separated by ", ".
std::string PixelClassRangeText(const PixelClassReadout& readout);
// "RGB: (" r,g,b ") => " the three ranges separated by " - ", the class in "[" "]".
std::string PixelClassPixelText(const PixelClassReadout& readout);

// For every pixel with k <= y and k <= x, in row order: the sum over m, n < k of
// bank[m][n] x pixel (x - m, y - n) per channel in single precision (pixels
// already filtered take part with their new values), truncated and clamped to
// 0 .. 255. With fakeColour the blue byte carries a tag in its two low bits (1
// for classes 6, 7; 2 for 0, 1; else 0) and a second pass paints tag 0 blue,
// 1 green, 2 red. Progress: y * 100 / height.
void MarloExtFilter(BYTE* image, int width, int height, const MarloExtSettings& settings,
                    const filterkernels::Progress& progress = {});

}  // namespace marlo
