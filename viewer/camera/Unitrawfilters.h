// Small integer kernels over live frames: the software-binning filters applied
// to the raw 8-bit colour mosaic on the camera thread, and the focus measure
// taken of the 24-bit preview image on the main thread. No state of their own.
//
// Raw frames are width x height samples, row stride width, mosaic G R G R ... on
// even rows and B G B G ... on odd rows.
#pragma once

#include <cstdint>

#include "platform/win/WinTypes.h"

// The largest live frame the binning scratch frame has to hold.
inline constexpr unsigned BinningScratchMaxWidth = 2048;
inline constexpr unsigned BinningScratchMaxHeight = 1536;

// Each filter computes, for every interior sample (4 <= y < height - 4,
// 4 <= x < width - 4), a sum from the frame as it was before the pass, writes
// min(sum, 250) into scratch and then copies the interior back into the frame;
// the four outermost rows and columns keep their samples. scratch must hold
// width x height bytes and must not alias frame.
//   Green (mode 1): green sites 2p + the four distance-1 neighbours, others 0.
//   Red (mode 2), Blue (mode 0): their sites 2p + the four distance-2 samples of
//   their own colour, others 0.
//   All (mode 3): green sites as Green, red and blue sites as Red and Blue.
void BinningFilterBlue(BYTE* scratch, BYTE* frame, unsigned width, unsigned height);
void BinningFilterGreen(BYTE* scratch, BYTE* frame, unsigned width, unsigned height);
void BinningFilterRed(BYTE* scratch, BYTE* frame, unsigned width, unsigned height);
void BinningFilterAll(BYTE* scratch, BYTE* frame, unsigned width, unsigned height);

// Sharpness of a B, G, R image (row stride width x 3): the sum of squared byte
// differences of neighbouring pixels over a sparse grid of rows and columns in
// the centre half of the image, modulo 2^32. Larger is sharper; 0 for a
// uniform image.
std::uint32_t FocusMeasure(const BYTE* rgb, unsigned width, unsigned height);
