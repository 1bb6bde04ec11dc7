/*
 * Filters packed 24-bit images in place, blue byte first, with rows of exactly width * 3 bytes.
 * The convolutions and 3 x 3 medians arrange the neighbouring rows here and leave the inner loops
 * to the table that rows::Active() picks for the processor; as the output overwrites the input,
 * they keep copies of rows still needed or delay the writing. Auto contrast is a chain in which
 * statistics give limits, limits give tables and tables are applied to the pixels. Many of the
 * filters leave a margin of 3 pixels alone. The instruction set limit is the one piece of
 * changeable shared state.
 */
#include "viewer/still/Filterkernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "viewer/still/Filterrows.h"

namespace filterkernels {

namespace {

// A kernel from its centred block of side n (rows top to bottom).
template <std::size_t N>
constexpr Kernel7x7 Block(int n, const std::array<int, N>& values) {
  Kernel7x7 k{};
  // For n = 3 this is 2, so the block fills rows and columns 2 to 4 and the rest of the kernel
  // stays 0. An odd n is needed for a true centre.
  const int first = 3 - n / 2;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) k[std::size_t((first + r) * 7 + first + c)] = values[std::size_t(r * n + c)];
  return k;
}

// The position in this array is the id BuiltInKernel takes, so entries must keep their order. The
// coefficients decide what happens to flat areas: those of kernel 13 sum to 9 - 8 = 1, which keeps
// brightness at divisor 1, and those of kernel 12 sum to 8.
const std::array<FixedKernel, FixedKernelCount> kFixed = {{
    // 0 "Big Edge "
    {Block(5, std::array<int, 25>{-2, -2, -2, -2, -2, -2, -3, -3, -3, -2, -2, -3, 53, -3, -2,
                                  -2, -3, -3, -3, -2, -2, -2, -2, -2, -2}),
     0, 1},
    // 1 "Borderize"
    {Block(5, std::array<int, 25>{0, 1, 2, 1, 0, 1, 2, 3, 2, 1, 2, 3, -35, 3, 2,
                                  1, 2, 3, 2, 1, 0, 1, 2, 1, 0}),
     0, 1},
    // 2 "Define  "
    {Block(7, std::array<int, 49>{-5, -2, 0, 0, 0, 0, 0,  //
                                  -2, 0,  0, 0, 0, 0, 0,  //
                                  0,  0,  0, 0, 0, 0, 0,  //
                                  0,  0,  0, 0, 0, 0, 0,  //
                                  0,  0,  0, 0, 0, 0, 0,  //
                                  0,  0,  0, 0, 0, 0, 2,  //
                                  0,  0,  0, 0, 0, 2, 6}),
     0, 1},
    // 3 (no caption)
    {Block(3, std::array<int, 9>{1, 1, 1, 1, -7, 1, 1, 1, 1}), 0, 1},
    // 4 "Edge Detect"
    {Block(3, std::array<int, 9>{-5, -5, -5, -5, 39, -5, -5, -5, -5}), 50, 1},
    // 5 "Highlight"
    {Block(5, std::array<int, 25>{-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 2}),
     0, 1},
    // 6 "NW Light"
    {Block(3, std::array<int, 9>{-4, -4, -4, -4, 20, 0, -4, 0, 0}), 0, 1},
    // 7 "Old Stone" 1
    {Block(5, std::array<int, 25>{-4, -3, -2, -1, 0, -3, 0, 0, 0, 1, -2, 0, 0, 0, 2,
                                  -1, 0,  0,  0,  3, 0, 1, 2, 3, 4}),
     0, 1},
    // 8 "Old Stone" 2
    {Block(5, std::array<int, 25>{-1, -1, -1, -1, 0, -1, -1, -1, 0, 1, -1, -1, 0, 1, 1,
                                  -1, 0,  1,  1,  1, 0,  1,  1,  1, 1}),
     90, 1},
    // 9 "Old Stone" 3
    {Block(5, std::array<int, 25>{-11, -9, -13, -8, 0,  -12, -11, -10, 0,  11, -10, -9, 1,
                                  9,   10, -9,  0,  11, 10,  11,  0,   11, 10,  9,  10}),
     0, 1},
    // 10 "Outline"
    {Block(7, std::array<int, 49>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0,
                                  0, 0, 0, 1, 1, 0, 0, -23, 0, 0, 1, 1, 0, 0, 0, 0, 0,
                                  1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}),
     0, 1},
    // 11 "Emboss"
    {Block(3, std::array<int, 9>{-1, -1, 0, -1, 0, 1, 0, 1, 1}), 128, 1},
    // 12 "Sharpen" "Normal..."
    {Block(5, std::array<int, 25>{-1, -1, -1, -1, -1, -1, 2, 2, 2, -1, -1, 2, 8, 2, -1,
                                  -1, 2,  2,  2,  -1, -1, -1, -1, -1, -1}),
     0, 8},
    // 13 "Sharpen" "More..."
    {Block(3, std::array<int, 9>{-1, -1, -1, -1, 9, -1, -1, -1, -1}), 0, 1},
    // 14 "Sharpen" "Even More"
    {Block(3, std::array<int, 9>{-1, -2, -1, -2, 13, -2, -1, -2, -1}), 0, 1},
    // 15 identity
    {Block(1, std::array<int, 1>{1}), 0, 1},
}};

// Calls the progress sink when the percentage changes.
class Gauge {
 public:
  // Keeps a reference, so the callback must outlive the gauge.
  explicit Gauge(const Progress& progress) : progress_(progress) {}
  void Show(long long part, long long whole) {
    if (!progress_ || whole <= 0) return;
    // Repeated percentages are dropped: with a whole of 597, rows 3 to 5 give 0 and cause one
    // call, and row 6 gives 1 and causes the next. Starting last_ at -1 lets the 0 through.
    const int percent = int(part * 100 / whole);
    if (percent == last_) return;
    last_ = percent;
    progress_(percent);
  }

 private:
  const Progress& progress_;
  int last_ = -1;
};

template <typename T>
std::unique_ptr<T[]> TryAllocate(std::size_t count) {
  // Returns null when memory runs out instead of throwing, which the filters turn into a false
  // result. The elements are not initialised.
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

rows::Division DivisionFor(int divisor, int& shift) {
  shift = 0;
  if (divisor == 1) return rows::Division::One;
  // A power of two has a single bit set, so 8 gives shift 3 while 6 falls through to a real
  // division. The divisor must be at least 1: 0 would pass this test and the loop would find no
  // matching shift.
  if ((divisor & (divisor - 1)) == 0) {
    while ((1 << shift) != divisor) ++shift;
    return rows::Division::Shift;
  }
  return rows::Division::Divide;
}

std::atomic<int> instructionLimit{int(InstructionSet::Avx2)};

}  // namespace

const FixedKernel& BuiltInKernel(int id) {
  // An id out of range gives the nearest entry, the first or the last, instead of an access
  // outside the array.
  return kFixed[std::size_t(std::clamp(id, 0, FixedKernelCount - 1))];
}

bool KernelInRange(const Kernel7x7& kernel) {
  return std::all_of(kernel.begin(), kernel.end(), [](std::int32_t c) {
    return c >= -MaxUserCoefficient && c <= MaxUserCoefficient;
  });
}

bool Convolve7x7(BYTE* image, int width, int height, const Kernel7x7& kernel, int bias,
                 int divisor, bool separateChannels, const Progress& progress) {
  if (!KernelInRange(kernel)) return false;
  // An image without any interior counts as done. False is left for a coefficient out of range or
  // failed memory, and in both cases the image is unchanged.
  if (!image || width < 7 || height < 7) return true;
  divisor = std::max(divisor, 1);
  // Past +-1024 the bias fixes every result at 0 or 255 anyway.
  bias = std::clamp(bias, -1024, 1024);
  int shift = 0;
  const rows::Division division = DivisionFor(divisor, shift);
  // Tap offsets are counted in elements of the row they read: bytes with three per pixel, or one
  // pixel sum. Kernel column 5 thus lies at +6 or at +2.
  const std::ptrdiff_t element = separateChannels ? 3 : 1;
  std::vector<rows::Tap> taps;
  // Totals of the coefficient magnitudes by sign. They bound every partial sum, in whatever order
  // the taps are added.
  long long positive = 0, negative = 0;
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c)
      if (const std::int32_t k = kernel[std::size_t(r * 7 + c)]; k != 0) {
        // Zero coefficients get no tap, so the cost follows the number of nonzero ones.
        taps.push_back({r, (c - 3) * element, k});
        (k > 0 ? positive : negative) += std::abs(k);
      }
  const rows::Table& loops = rows::Active();
  const std::size_t rowBytes = std::size_t(width) * 3;
  Gauge gauge(progress);

  if (separateChannels) {
    // Four saved rows are enough: the current one and the three above it, which have been
    // overwritten by then. The three rows below are still original in the image.
    auto ring = TryAllocate<BYTE>(rowBytes * 4);
    if (!ring) return false;
    // 16-bit sums do as long as neither total exceeds 128, as 128 * 255 = 32640 still fits and 129
    // * 255 does not. Kernel 13 has totals 9 and 8 and so takes the 16-bit loop.
    const bool narrow = std::max(positive, negative) * 255 <= 32767 && std::abs(bias) <= 255;
    for (int r = 0; r < 3; ++r) std::memcpy(&ring[rowBytes * r], image + rowBytes * r, rowBytes);
    const BYTE* window[7];
    rows::ConvolveArgs args{window, taps.data(), int(taps.size()), nullptr, 9,
                            std::ptrdiff_t(width - 3) * 3, division, divisor, shift, bias};
    for (int y = 3; y < height - 3; ++y) {
      gauge.Show(y, height - 3);
      BYTE* row = image + rowBytes * std::size_t(y);
      // The row must be saved before the loop below replaces it. Its slot held row y - 4, which is
      // no longer needed: at y = 7 slot 3 passes from row 3 to row 7, and the window takes rows 4
      // to 7 from the ring and 8 to 10 from the image.
      std::memcpy(&ring[rowBytes * (y & 3)], row, rowBytes);
      for (int r = 0; r < 4; ++r) window[r] = &ring[rowBytes * ((y - 3 + r) & 3)];
      for (int r = 4; r < 7; ++r) window[r] = row + rowBytes * std::size_t(r - 3);
      args.out = row;
      (narrow ? loops.convolve16 : loops.convolve32)(args);
    }
    return true;
  }

  // Three channels together: one convolution of the pixel sums B + G + R.
  auto ring = TryAllocate<std::uint16_t>(std::size_t(width) * 7);
  if (!ring) return false;
  // Seven rows of sums, reused in turn. A sum is at most 3 * 255 = 765 and fits 16 bits.
  auto sums = [&](int y) { return &ring[std::size_t(width) * std::size_t(y % 7)]; };
  // Rows 0 to 5 are prepared here, and the loop adds row 6 at its first step, y = 3.
  for (int r = 0; r < 6; ++r) loops.pixelSums(image + rowBytes * r, sums(r), width);
  const std::uint16_t* window[7];
  rows::ConvolveSumArgs args{window, taps.data(), int(taps.size()), nullptr, 3, width - 3,
                             division, divisor, shift, bias};
  for (int y = 3; y < height - 3; ++y) {
    gauge.Show(y, height - 3);
    // Row y + 3 is summed while it is still original and takes the slot of row y - 4. The
    // convolution reads sums alone, so replacing image rows does not disturb later steps.
    loops.pixelSums(image + rowBytes * std::size_t(y + 3), sums(y + 3), width);
    for (int r = 0; r < 7; ++r) window[r] = sums(y - 3 + r);
    args.out = image + rowBytes * std::size_t(y);
    loops.convolveSum(args);
  }
  return true;
}

bool MedianChannels3x3(BYTE* image, int width, int height, const Progress& progress) {
  if (!image || width < 7 || height < 7) return true;
  const std::size_t rowBytes = std::size_t(width) * 3;
  // The original of the row above the rows being replaced.
  auto above = TryAllocate<BYTE>(rowBytes);
  if (!above) return false;
  const rows::Table& loops = rows::Active();
  Gauge gauge(progress);
  // Row 2 lies above the first row replaced. Nothing here refreshes this buffer afterwards, so
  // medianChannels has to leave in it the original of the last row it replaced.
  std::memcpy(&above[0], image + rowBytes * 2, rowBytes);
  auto row = [&](int y) { return image + rowBytes * std::size_t(y); };
  const std::ptrdiff_t begin = 9, end = std::ptrdiff_t(width - 3) * 3;
  int y = 3;
  // Rows are done in pairs, with a single one left when their number is odd: height 12 gives 3-4,
  // 5-6 and 7-8, while height 11 leaves row 7 for the call below.
  for (; y + 1 < height - 3; y += 2) {
    gauge.Show(y, height - 3);
    gauge.Show(y + 1, height - 3);
    loops.medianChannels(above.get(), row(y), std::ptrdiff_t(rowBytes), 2, begin, end);
  }
  if (y < height - 3) {
    gauge.Show(y, height - 3);
    loops.medianChannels(above.get(), row(y), std::ptrdiff_t(rowBytes), 1, begin, end);
  }
  return true;
}

bool MedianPixels3x3(BYTE* image, int width, int height, MedianKey key, int border,
                     const Progress& progress) {
  // A 3 x 3 neighbourhood needs one pixel on every side, so a smaller border would read outside
  // the image.
  border = std::max(border, 1);
  if (!image || width <= 2 * border || height <= 2 * border) return true;
  const std::size_t rowBytes = std::size_t(width) * 3;
  // Each output row waits in a staging row until the next one is done, so the
  // three source rows are always the image's own.
  auto stage = TryAllocate<BYTE>(rowBytes * 2);
  auto keys = TryAllocate<std::uint16_t>(std::size_t(width) * 3);
  auto choice = TryAllocate<BYTE>(std::size_t(width));
  if (!stage || !keys || !choice) return false;
  const rows::Table& loops = rows::Active();
  // Byte offset of the key channel within a pixel; for the sum key it is not used.
  const int channel = key == MedianKey::Red ? 2 : key == MedianKey::Green ? 1 : 0;
  auto keyRow = [&](int y) { return &keys[std::size_t(width) * std::size_t(y % 3)]; };
  auto fillKeys = [&](int y) {
    const BYTE* p = image + rowBytes * std::size_t(y);
    std::uint16_t* k = keyRow(y);
    if (key == MedianKey::Sum)
      loops.pixelSums(p, k, width);
    else
      for (int x = 0; x < width; ++x) k[x] = p[3 * x + channel];
  };
  const std::size_t interior = std::size_t(width - 2 * border) * 3;
  auto writeBack = [&](int y) {
    std::memcpy(image + rowBytes * std::size_t(y) + std::size_t(border) * 3,
                &stage[rowBytes * std::size_t(y & 1) + std::size_t(border) * 3], interior);
  };
  Gauge gauge(progress);
  // Keys for the first two rows of the neighbourhood; the loop adds the row below at each step, in
  // the slot of the row no longer needed.
  fillKeys(border - 1);
  fillKeys(border);
  for (int y = border; y < height - border; ++y) {
    gauge.Show(y, height - border);
    fillKeys(y + 1);
    loops.medianChoice(keyRow(y - 1), keyRow(y), keyRow(y + 1), choice.get(), border,
                       width - border);
    // Pixel 0 of the row each choice takes its pixel from, shifted by its column.
    const BYTE* base[9];
    // A choice counts down the columns, left to right: j % 3 selects the row and j / 3 the column.
    // Choice 5 gives row +1 and column 0, the pixel directly below. Whole pixels are copied, so no
    // new colours appear.
    for (int j = 0; j < 9; ++j)
      base[j] = image + rowBytes * std::size_t(y + j % 3 - 1) + (j / 3 - 1) * 3;
    loops.selectPixels(base, choice.get(), &stage[rowBytes * std::size_t(y & 1)], border,
                       width - border);
    // Row y - 1 may be replaced only now, because the choice for row y still took pixels from its
    // original.
    if (y > border) writeBack(y - 1);
  }
  // The last row has no successor to trigger its write. The size check above guarantees that the
  // loop ran at least once.
  writeBack(height - border - 1);
  return true;
}

// Sorts the caller's array in place and returns where the median stood before: {30, 10, 20}
// becomes {10, 20, 30} and the result is 2. Equal values keep their order, an even n takes the
// upper of the two middle values, and n below 1 gives -1.
int MedianPosition(int values[], int n) {
  if (n < 1) return -1;
  std::vector<int> position(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) position[std::size_t(i)] = i;
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int i = 0; i + 1 < n; ++i)
      if (values[i] > values[i + 1]) {
        std::swap(values[i], values[i + 1]);
        std::swap(position[std::size_t(i)], position[std::size_t(i) + 1]);
        swapped = true;
      }
  }
  return position[std::size_t(n / 2)];
}

namespace {
std::int64_t SquareRootFloor(std::int64_t v) {
  if (v <= 0) return 0;
  // The double can be rounded for large v, so the loops below correct the root in exact integers.
  auto r = std::int64_t(std::sqrt(double(v)));
  while (r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}
}  // namespace

ChannelStatistics InteriorStatistics(const BYTE* image, int width, int height) {
  ChannelStatistics s;
  s.minimum.fill(255);
  s.maximum.fill(0);
  // The count stays 0 here, which ContrastLimitsOf uses to refuse such an image.
  if (!image || width < 7 || height < 7) return s;
  std::array<std::array<std::int64_t, 256>, 3> histogram{};
  const std::size_t rowBytes = std::size_t(width) * 3;
  for (int y = 3; y < height - 3; ++y) {
    const BYTE* p = image + rowBytes * std::size_t(y) + 9;
    for (int x = 3; x < width - 3; ++x, p += 3) {
      ++histogram[0][p[0]];
      ++histogram[1][p[1]];
      ++histogram[2][p[2]];
    }
  }
  s.count = std::int64_t(width - 6) * (height - 6);
  for (std::size_t c = 0; c < 3; ++c) {
    const auto& h = histogram[c];
    // Both searches end because the interior has at least one pixel, so some bin is not empty.
    int lo = 0, hi = 255;
    while (h[std::size_t(lo)] == 0) ++lo;
    while (h[std::size_t(hi)] == 0) --hi;
    s.minimum[c] = lo;
    s.maximum[c] = hi;
    std::int64_t sum = 0;
    for (int v = 0; v < 256; ++v) sum += h[std::size_t(v)] * v;
    s.sum[c] = sum;
    // Rounded down, and the squares below are taken around this whole number: values 1 and 2 give
    // mean 1, squares 1 and deviation 1.
    s.mean[c] = int(sum / s.count);
    std::int64_t squares = 0;
    for (int v = 0; v < 256; ++v) {
      const std::int64_t d = v - s.mean[c];
      squares += h[std::size_t(v)] * d * d;
    }
    s.sumSquares[c] = squares;
    // The sample deviation divides by count - 1, so a single pixel is given 0 instead of a
    // division by zero.
    s.deviation[c] = s.count >= 2 ? int(SquareRootFloor(squares / (s.count - 1))) : 0;
  }
  return s;
}

bool ContrastLimitsOf(const ChannelStatistics& s, int mode, ContrastLimits& limits) {
  // Mode 1 relies on the deviation and so needs two pixels; the other modes need one.
  if (s.count < (mode == 1 ? 2 : 1)) return false;
  for (std::size_t c = 0; c < 3; ++c) {
    int lo = s.minimum[c], hi = s.maximum[c];
    if (mode == 1) {
      // Mode 1 reaches one deviation below the mean and two above: mean 100 and deviation 20 give
      // 80 to 140.
      lo = std::clamp(s.mean[c] - s.deviation[c], 0, 255);
      hi = std::clamp(s.mean[c] + 2 * s.deviation[c], 0, 255);
    }
    // A channel without spread gets the full range, whose table maps each value to itself.
    if (lo == hi) {
      lo = 0;
      hi = 255;
    }
    limits.lo[c] = lo;
    limits.hi[c] = hi;
  }
  return true;
}

ChannelTables ContrastTables(const ContrastLimits& limits) {
  ChannelTables tables{};
  for (std::size_t c = 0; c < 3; ++c) {
    // With limits 80 and 140 a value of 110 becomes 30 * 255 / 60 = 127. The division is reached
    // only for lo < v < hi, so its divisor cannot be 0.
    const int lo = limits.lo[c], hi = limits.hi[c];
    for (int v = 0; v < 256; ++v) {
      int out;
      if (v <= lo)
        out = 0;
      else if (v >= hi)
        out = 255;
      else
        out = (v - lo) * 255 / (hi - lo);
      tables[c][std::size_t(v)] = BYTE(out);
    }
  }
  return tables;
}

void ApplyChannelTables(BYTE* image, int width, int height, const ChannelTables& t,
                        const Progress& progress) {
  if (!image || width < 7 || height < 7) return;
  const std::size_t rowBytes = std::size_t(width) * 3;
  Gauge gauge(progress);
  for (int y = 3; y < height - 3; ++y) {
    gauge.Show(y, height - 3);
    BYTE* p = image + rowBytes * std::size_t(y) + 9;
    for (int x = 3; x < width - 3; ++x, p += 3) {
      p[0] = t[0][p[0]];
      p[1] = t[1][p[1]];
      p[2] = t[2][p[2]];
    }
  }
}

bool AutoContrast(BYTE* image, int width, int height, int mode, const Progress& progress) {
  ContrastLimits limits;
  // On false the image is untouched. The limits are separate for each channel, so stretching can
  // shift the colour balance.
  if (!ContrastLimitsOf(InteriorStatistics(image, width, height), mode, limits)) return false;
  ApplyChannelTables(image, width, height, ContrastTables(limits), progress);
  return true;
}

void BlackClamp(BYTE* image, int width, int height, COLORREF reference,
                const Progress& progress) {
  if (!image) return;
  // One and a half times the reference, kept as int: 40 gives 60, and 200 gives 300, a threshold
  // that every byte meets.
  const int tr = GetRValue(reference) * 3 / 2;
  const int tg = GetGValue(reference) * 3 / 2;
  const int tb = GetBValue(reference) * 3 / 2;
  const std::size_t rowBytes = std::size_t(width) * 3;
  Gauge gauge(progress);
  for (int y = 3; y < height; ++y) {
    gauge.Show(y, height - 3);
    BYTE* p = image + rowBytes * std::size_t(y) + 9;
    for (int x = 3; x < width; ++x, p += 3) {
      // All three channels must be at or below their thresholds; one brighter channel keeps the
      // whole pixel.
      const bool dark = p[2] <= tr && p[1] <= tg && p[0] <= tb;
      const BYTE keep = dark ? 0 : 0xFF;
      p[0] &= keep;
      p[1] &= keep;
      p[2] &= keep;
    }
  }
}

void DrawTestTarget(BYTE* image, int width, int height) {
  if (!image || width <= 0 || height <= 0) return;
  // The target covers the middle eighth of each dimension, both bounds excluded: width 160 gives
  // 70 and 90, so columns 71 to 89 are bright. At width 8 the bounds are 3 and 4 and no target is
  // drawn.
  const long long x0 = 7LL * width / 16, x1 = 9LL * width / 16;
  const long long y0 = 7LL * height / 16, y1 = 9LL * height / 16;
  const std::size_t rowBytes = std::size_t(width) * 3;
  for (int y = 0; y < height; ++y) {
    BYTE* row = image + rowBytes * std::size_t(y);
    std::memset(row, 64, rowBytes);
    if (y > y0 && y < y1 && x1 > x0 + 1)
      std::memset(row + std::size_t(x0 + 1) * 3, 182, std::size_t(x1 - x0 - 1) * 3);
  }
}

void InvertImage(BYTE* image, std::size_t bytes) {
  if (!image) return;
  // Works byte by byte, so pixel layout does not matter, and a second pass restores the image.
  for (std::size_t i = 0; i < bytes; ++i) image[i] = BYTE(255 - image[i]);
}

void ConvertToGrey(BYTE* image, int width, int height) {
  if (!image || width <= 0 || height <= 0) return;
  const std::size_t count = std::size_t(width) * std::size_t(height);
  for (std::size_t i = 0; i < count; ++i) {
    BYTE* p = image + i * 3;
    // A plain average without colour weights, rounded down: 10, 20 and 31 give 20.
    const BYTE g = BYTE((p[0] + p[1] + p[2]) / 3);
    p[0] = g;
    p[1] = g;
    p[2] = g;
  }
}

void DrawFractal(BYTE* image, int width, int height, float real, float imaginary, float side,
                 const Progress& progress) {
  if (!image || width <= 0 || height <= 0) return;
  const float left = real - side / 2.0f;
  // The step is the same on both axes, so at a 4:3 size the height spans 0.75 * side and half of
  // that centres the view on the given point.
  const float top = imaginary - 0.375f * side;
  const float step = side / float(width);
  Gauge gauge(progress);
  for (int y = 0; y < height; ++y) {
    gauge.Show(y, height);
    const float ci = top + float(y) * step;
    BYTE* p = image + std::size_t(y) * std::size_t(width) * 3;
    for (int x = 0; x < width; ++x, p += 3) {
      const float cr = left + float(x) * step;
      float zr = 0.0f, zi = 0.0f;
      int escaped = 0;
      for (int k = 1; k <= 256; ++k) {
        // Squares z and adds (-cr, ci), which draws the Mandelbrot set with its real axis
        // reversed.
        const float nr = zr * zr - zi * zi - cr;
        const float ni = 2.0f * zr * zi + ci;
        zr = nr;
        zi = ni;
        // Compares the squared magnitude with 4, which saves a square root; beyond a radius of 2
        // the point is bound to escape.
        if (zr * zr + zi * zi >= 4.0f) {
          escaped = k;
          break;
        }
      }
      if (escaped) {
        // The products wrap at 256 and so give colour bands: an escape at step 20 yields 80, 64
        // and 128. Points still bounded after 256 steps get the fixed colour below.
        p[0] = BYTE(escaped * 4);
        p[1] = BYTE(escaped * 16);
        p[2] = BYTE(escaped * 32);
      } else {
        p[0] = 0;
        p[1] = 200;
        p[2] = 255;
      }
    }
  }
}

InstructionSet ProcessorInstructionSet() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return InstructionSet::Avx2;
#endif
  return InstructionSet::Baseline;
}

InstructionSet ActiveInstructionSet() {
  static const InstructionSet processor = ProcessorInstructionSet();
  // The processor is asked once, but the limit is read at each call, so a change applies to the
  // next filter started. A running filter keeps the table it fetched. Taking the minimum relies on
  // the order of the enum and means a limit can lower the choice but never raise it above what the
  // processor supports.
  return InstructionSet(std::min(int(processor), instructionLimit.load(std::memory_order_relaxed)));
}

void LimitInstructionSet(InstructionSet limit) {
  instructionLimit.store(int(limit), std::memory_order_relaxed);
}

const char* InstructionSetName(InstructionSet set) {
  return set == InstructionSet::Avx2 ? "AVX2" : "baseline";
}

namespace rows {
const Table& Active() {
  return ActiveInstructionSet() == InstructionSet::Avx2 ? kAvx2 : kBaseline;
}
}  // namespace rows

}  // namespace filterkernels
