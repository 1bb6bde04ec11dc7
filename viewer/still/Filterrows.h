// The row loops of the still-image filters, one table per instruction set
// (FilterrowsImpl.h has their code, compiled once per set).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"

namespace filterkernels::rows {

// One non-zero coefficient: source row 0 .. 6 of the window and the element
// offset from the output element.
struct Tap {
  int row;
  std::ptrdiff_t offset;
  std::int32_t coefficient;
};

// How a sum becomes a quotient: divisor 1, a shift (power of two) or a
// division in floating point (exact for the sums each path allows).
enum class Division { One, Shift, Divide };

// Output elements [begin, end) of one row of samples: out[i] = clamp(sum over
// the taps of coefficient x rows[row][i + offset], divided, + bias).
struct ConvolveArgs {
  const BYTE* const* rows;
  const Tap* taps;
  int tapCount;
  BYTE* out;
  std::ptrdiff_t begin, end;
  Division division;
  int divisor;  // Divide
  int shift;    // Shift
  int bias;
};

// The same over rows of per-pixel sums B + G + R: pixels [begin, end), each
// result (sum / 3, divided, + bias) written to all three bytes of the pixel.
struct ConvolveSumArgs {
  const std::uint16_t* const* rows;
  const Tap* taps;
  int tapCount;
  BYTE* out;  // pixel 0 of the output row
  std::ptrdiff_t begin, end;
  Division division;
  int divisor;
  int shift;
  int bias;
};

struct Table {
  // 16-bit sums: every partial sum within +-32767, bias within +-255.
  void (*convolve16)(const ConvolveArgs&);
  // 32-bit sums.
  void (*convolve32)(const ConvolveArgs&);
  void (*convolveSum)(const ConvolveSumArgs&);
  // B + G + R of each pixel of a row.
  void (*pixelSums)(const BYTE* row, std::uint16_t* sums, int width);
  // Per-channel 3 x 3 median of elements [begin, end) of `rows` (1 or 2)
  // rows in place, from `first` on (rows `stride` bytes apart): `above` holds
  // the original of the row above `first`, the rows below are as they were.
  // With two rows `above` is left holding the original of the second.
  void (*medianChannels)(BYTE* above, BYTE* first, std::ptrdiff_t stride, int rows,
                         std::ptrdiff_t begin, std::ptrdiff_t end);
  // Pixels [begin, end) of rows of keys (at most 4095): which of the nine
  // pixels (gathered column by column) a stable sort by key puts fifth, 0 .. 8.
  void (*medianChoice)(const std::uint16_t* above, const std::uint16_t* at,
                       const std::uint16_t* below, BYTE* choice, std::ptrdiff_t begin,
                       std::ptrdiff_t end);
  // Pixels [begin, end) of a row, each copied from the source its choice names
  // (sources[j] + 3 x holds pixel x's bytes in source j).
  void (*selectPixels)(const BYTE* const* sources, const BYTE* choice, BYTE* out,
                       std::ptrdiff_t begin, std::ptrdiff_t end);
};

extern const Table kBaseline;
extern const Table kAvx2;

const Table& Active();

}  // namespace filterkernels::rows
