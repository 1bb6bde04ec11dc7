/*
 * Brightens a raw mosaic frame by weighted neighbour sums and scores how sharp a 24-bit image is.
 * The four exported filters are thin wrappers round one template, whose site argument is settled
 * at compile time, so the inner loop tests only row and column parity. A pass reads the frame,
 * writes to scratch and copies back at the end, so no sum sees a sample already replaced.
 * FocusMeasure stands apart from the filters and only reads its image.
 */
#include "viewer/camera/Unitrawfilters.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

enum class Sites { Blue, Green, Red, All };

// One pass of a binning filter; see the header.
template <Sites S>
void BinningPass(BYTE* __restrict scratch, BYTE* __restrict frame, unsigned width,
                 unsigned height) {
  // The bounds are unsigned: without this test a height of 3 would make height - 4 wrap to a huge
  // value, and width - 8 in the copy would wrap too.
  if (width <= 8 || height <= 8) return;  // no interior
  const std::ptrdiff_t w = width;
  for (unsigned y = 4; y < height - 4; ++y) {
    const BYTE* r = frame + std::ptrdiff_t(y) * w;
    const BYTE* up1 = r - w;
    const BYTE* dn1 = r + w;
    const BYTE* up2 = r - 2 * w;
    const BYTE* dn2 = r + 2 * w;
    BYTE* o = scratch + std::ptrdiff_t(y) * w;
    const unsigned oddRow = y & 1;
    for (unsigned x = 4; x < width - 4; ++x) {
      const unsigned oddCol = x & 1;
      // Equal parity means green: columns 0, 2, 4 on even rows and 1, 3, 5 on odd rows. Red is
      // then even row with odd column, and blue odd row with even column.
      const bool green = oddRow == oddCol;
      const unsigned p2 = 2u * r[x];
      unsigned s = 0;
      if constexpr (S == Sites::Green || S == Sites::All) {
        const unsigned nearSum = p2 + r[x - 1] + r[x + 1] + up1[x] + dn1[x];
        if constexpr (S == Sites::Green) {
          s = green ? nearSum : 0;
        } else {
          const unsigned farSum = p2 + r[x - 2] + r[x + 2] + up2[x] + dn2[x];
          s = green ? nearSum : farSum;
        }
      } else {
        const bool mine = S == Sites::Red ? (!oddRow && oddCol) : (oddRow && !oddCol);
        const unsigned farSum = p2 + r[x - 2] + r[x + 2] + up2[x] + dn2[x];
        s = mine ? farSum : 0;
      }
      // The sum can reach 6 x 255 = 1530, so it is capped before narrowing: a sample of 40 with
      // four neighbours of 45 gives 260, stored as 250, where a bare cast would store 4.
      o[x] = BYTE(std::min(s, 250u));
    }
  }
  // Copying waits until all rows are summed, because each row still needs the original samples of
  // the two rows above it.
  for (unsigned y = 4; y < height - 4; ++y) {
    const std::ptrdiff_t at = std::ptrdiff_t(y) * w + 4;
    std::memcpy(frame + at, scratch + at, width - 8);
  }
}

inline std::uint32_t SquaredDifference(const BYTE* a, const BYTE* b) {
  std::uint32_t sum = 0;
  for (int c = 0; c < 3; ++c) {
    const int d = int(a[c]) - int(b[c]);
    sum += std::uint32_t(d * d);
  }
  return sum;
}

}  // namespace

void BinningFilterBlue(BYTE* scratch, BYTE* frame, unsigned width, unsigned height) {
  BinningPass<Sites::Blue>(scratch, frame, width, height);
}

void BinningFilterGreen(BYTE* scratch, BYTE* frame, unsigned width, unsigned height) {
  BinningPass<Sites::Green>(scratch, frame, width, height);
}

void BinningFilterRed(BYTE* scratch, BYTE* frame, unsigned width, unsigned height) {
  BinningPass<Sites::Red>(scratch, frame, width, height);
}

void BinningFilterAll(BYTE* scratch, BYTE* frame, unsigned width, unsigned height) {
  BinningPass<Sites::All>(scratch, frame, width, height);
}

std::uint32_t FocusMeasure(const BYTE* rgb, unsigned width, unsigned height) {
  const unsigned x0 = width / 4;
  const unsigned x1 = (3 * width) / 4;
  const unsigned y0 = height / 4;
  const unsigned y1 = (3 * height) / 4;
  // The steps are at least 1, or a side under 16 pixels would never advance the loops. A width of
  // 640 gives x0 = 160, x1 = 480 and a step of 40, so 8 columns are sampled.
  const unsigned sx = std::max(width / 16, 1u);
  const unsigned sy = std::max(height / 16, 1u);
  const std::size_t stride = std::size_t(width) * 3;
  auto pixel = [&](unsigned x, unsigned y) { return rgb + y * stride + std::size_t(x) * 3; };

  std::uint32_t score = 0;
  for (unsigned y = y0; y < y1; y += sy) {
    for (unsigned x = x0; x < x1; ++x) {
      // The first pixel has no left partner inside the window and takes its right one, so that
      // pair counts twice in the row.
      const unsigned partner = x == x0 ? x0 + 1 : x - 1;
      score += SquaredDifference(pixel(x, y), pixel(partner, y));
    }
  }
  for (unsigned x = x0; x < x1; x += sx) {
    for (unsigned y = y0; y < y1; ++y) {
      const BYTE* partner = y == y0 ? pixel(x + 1, y0) : pixel(x, y - 1);
      score += SquaredDifference(pixel(x, y), partner);
    }
  }
  return score;
}
