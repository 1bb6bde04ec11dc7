// The vector row loops of the colour kernels, one table per instruction set
// (SimdKernels.h has their code).
#pragma once

#include <cstdint>

#include "imaging/InstructionSet.h"

namespace imaging::simd {

// One output row of a demosaicing method: pixels [x, end) in chunks of 16 (32
// with AVX2) pixels, the last chunk overlapping the one before; nothing when
// the range is shorter than a chunk. x and end even, x at least 1. greenEven: green-like sites
// at even columns; kIsBlue: the row's own colour is blue-like. p, c, n: column
// 0 of the rows above, at and below (8-bit samples); out: pixel 0 of the output
// row, bytesPerPixel 3 or 4 (the fourth byte is kept). Reads columns x - 1 ..
// end - 1 (high quality: x - 2 .. end + 1). Returns the first pixel not written.
// stream: write RGB24 output past the caches where the address allows (the
// caller ends the frame with StoreFence()).
struct RowArgs {
  const std::uint8_t* p;
  const std::uint8_t* c;
  const std::uint8_t* n;
  std::uint8_t* out;
  int x, end;
  bool greenEven, kIsBlue;
  int bytesPerPixel;
  bool stream;
};

// Whether a frame output of this many bytes should bypass the caches: more
// than three quarters of this core's share of the last-level cache, as the C
// library decides for large copies.
bool StreamOutput(std::int64_t bytes);
// Orders the streamed stores before what follows.
void StoreFence();

struct Table {
  int (*fast)(const RowArgs&);
  int (*average)(const RowArgs&);
  int (*highQuality)(const RowArgs&);  // interior rows
  // The colour matrix over whole chunks of pixels; returns how many were done.
  std::int64_t (*matrix24)(const std::int16_t* q12, std::uint8_t* pixels, std::int64_t count);
  std::int64_t (*matrix32)(const std::int16_t* q12, std::uint8_t* pixels, std::int64_t count);
};

extern const Table kSse2;
extern const Table kSsse3;
extern const Table kAvx2;

// The table of the active instruction set.
const Table& Active();

}  // namespace imaging::simd
