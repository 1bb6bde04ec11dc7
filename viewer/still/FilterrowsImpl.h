// The row loops of the still-image filters, written for the loop vectoriser:
// contiguous rows, chunks that stay in the first-level cache, no branch on a
// setting inside a loop. Included once per instruction set by a file compiled
// for that set; everything here has internal linkage, so no copy leaks into
// another set's file.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "viewer/still/Filterrows.h"

namespace filterkernels::rows {
namespace {

template <typename T>
inline T Min(T a, T b) {
  return b < a ? b : a;
}
template <typename T>
inline T Max(T a, T b) {
  return a < b ? b : a;
}
template <typename T>
inline T Median3(T a, T b, T c) {
  return Max(Min(a, b), Min(Max(a, b), c));
}

constexpr std::ptrdiff_t kChunk = 512;

// Sums of one chunk: acc[i] = sum over the taps of coefficient x rows[row][x0 + i + offset].
template <typename Acc, typename Sample>
inline void AccumulateChunk(Acc* __restrict acc, const Sample* const* rows, const Tap* taps,
                            int tapCount, std::ptrdiff_t x0, int n) {
  if (tapCount == 0) {
    for (int i = 0; i < n; ++i) acc[i] = 0;
    return;
  }
  {
    const Sample* __restrict s = rows[taps[0].row] + x0 + taps[0].offset;
    const Acc c = Acc(taps[0].coefficient);
    for (int i = 0; i < n; ++i) acc[i] = Acc(c * s[i]);
  }
  // Two taps per pass halve the traffic through the accumulator.
  int k = 1;
  for (; k + 1 < tapCount; k += 2) {
    const Sample* __restrict s0 = rows[taps[k].row] + x0 + taps[k].offset;
    const Sample* __restrict s1 = rows[taps[k + 1].row] + x0 + taps[k + 1].offset;
    const Acc c0 = Acc(taps[k].coefficient), c1 = Acc(taps[k + 1].coefficient);
    for (int i = 0; i < n; ++i) acc[i] = Acc(acc[i] + c0 * s0[i] + c1 * s1[i]);
  }
  if (k < tapCount) {
    const Sample* __restrict s = rows[taps[k].row] + x0 + taps[k].offset;
    const Acc c = Acc(taps[k].coefficient);
    for (int i = 0; i < n; ++i) acc[i] = Acc(acc[i] + c * s[i]);
  }
}

template <Division D>
void Convolve16(const ConvolveArgs& a) {
  alignas(64) std::int16_t acc[kChunk];
  const std::int16_t mask = std::int16_t((1 << a.shift) - 1);
  const int shift = a.shift;
  const float divisor = float(a.divisor);
  const std::int16_t bias = std::int16_t(a.bias);
  for (std::ptrdiff_t x0 = a.begin; x0 < a.end; x0 += kChunk) {
    const int n = int(Min(kChunk, a.end - x0));
    AccumulateChunk(acc, a.rows, a.taps, a.tapCount, x0, n);
    BYTE* __restrict out = a.out + x0;
    for (int i = 0; i < n; ++i) {
      std::int16_t q = acc[i];
      if constexpr (D == Division::Shift)
        q = std::int16_t((q + ((q >> 15) & mask)) >> shift);
      else if constexpr (D == Division::Divide)
        q = std::int16_t(float(q) / divisor);  // exact: |q| < 2^24
      // Beyond -512 .. 512 the bias cannot bring a value back into range.
      q = Min<std::int16_t>(Max<std::int16_t>(q, -512), 512);
      std::int16_t v = std::int16_t(q + bias);
      v = Min<std::int16_t>(Max<std::int16_t>(v, 0), 255);
      out[i] = BYTE(v);
    }
  }
}

template <Division D>
inline std::int32_t Divide32(std::int32_t q, int shift, std::int32_t mask, double divisor) {
  if constexpr (D == Division::Shift)
    return (q + ((q >> 31) & mask)) >> shift;
  else if constexpr (D == Division::Divide)
    return std::int32_t(double(q) / divisor);  // exact for 32-bit operands
  else
    return q;
}

inline BYTE Clamp32(std::int32_t q, std::int32_t bias) {
  q = Min(Max(q, -512), 512);
  return BYTE(Min(Max(q + bias, 0), 255));
}

template <Division D>
void Convolve32(const ConvolveArgs& a) {
  alignas(64) std::int32_t acc[kChunk];
  const std::int32_t mask = (std::int32_t(1) << a.shift) - 1;
  const double divisor = double(a.divisor);
  for (std::ptrdiff_t x0 = a.begin; x0 < a.end; x0 += kChunk) {
    const int n = int(Min(kChunk, a.end - x0));
    AccumulateChunk(acc, a.rows, a.taps, a.tapCount, x0, n);
    BYTE* __restrict out = a.out + x0;
    for (int i = 0; i < n; ++i) out[i] = Clamp32(Divide32<D>(acc[i], a.shift, mask, divisor), a.bias);
  }
}

template <Division D>
void ConvolveSum(const ConvolveSumArgs& a) {
  alignas(64) std::int32_t acc[kChunk];
  alignas(64) BYTE value[kChunk];
  const std::int32_t mask = (std::int32_t(1) << a.shift) - 1;
  const double divisor = double(a.divisor);
  for (std::ptrdiff_t x0 = a.begin; x0 < a.end; x0 += kChunk) {
    const int n = int(Min(kChunk, a.end - x0));
    AccumulateChunk(acc, a.rows, a.taps, a.tapCount, x0, n);
    for (int i = 0; i < n; ++i)
      value[i] = Clamp32(Divide32<D>(acc[i] / 3, a.shift, mask, divisor), a.bias);
    BYTE* __restrict out = a.out + x0 * 3;
    for (int i = 0; i < n; ++i) {
      out[3 * i] = value[i];
      out[3 * i + 1] = value[i];
      out[3 * i + 2] = value[i];
    }
  }
}

void Convolve16Any(const ConvolveArgs& a) {
  switch (a.division) {
    case Division::One: return Convolve16<Division::One>(a);
    case Division::Shift: return Convolve16<Division::Shift>(a);
    case Division::Divide: return Convolve16<Division::Divide>(a);
  }
}
void Convolve32Any(const ConvolveArgs& a) {
  switch (a.division) {
    case Division::One: return Convolve32<Division::One>(a);
    case Division::Shift: return Convolve32<Division::Shift>(a);
    case Division::Divide: return Convolve32<Division::Divide>(a);
  }
}
void ConvolveSumAny(const ConvolveSumArgs& a) {
  switch (a.division) {
    case Division::One: return ConvolveSum<Division::One>(a);
    case Division::Shift: return ConvolveSum<Division::Shift>(a);
    case Division::Divide: return ConvolveSum<Division::Divide>(a);
  }
}

void PixelSums(const BYTE* __restrict row, std::uint16_t* __restrict sums, int width) {
  for (int x = 0; x < width; ++x)
    sums[x] = std::uint16_t(row[3 * x] + row[3 * x + 1] + row[3 * x + 2]);
}

// ---- Per-channel median ------------------------------------------------------------------
// Each column of three sorted once; the median of the nine is the median of
// the largest low, the middle middle and the smallest high of three columns.
// Whole vectors with explicit instructions (unsigned byte minimum and maximum
// exist in SSE2 and AVX2), one element at a time at the ends.

struct ByteLanes {
#ifdef __AVX2__
  using V = __m256i;
  static constexpr int N = 32;
  static V Load(const BYTE* p) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
  }
  static void Store(BYTE* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
  }
  static V Min(V a, V b) {
    return _mm256_min_epu8(a, b);
  }
  static V Max(V a, V b) {
    return _mm256_max_epu8(a, b);
  }
#else
  using V = __m128i;
  static constexpr int N = 16;
  static V Load(const BYTE* p) {
    return _mm_loadu_si128(reinterpret_cast<const V*>(p));
  }
  static void Store(BYTE* p, V v) {
    _mm_storeu_si128(reinterpret_cast<V*>(p), v);
  }
  static V Min(V a, V b) {
    return _mm_min_epu8(a, b);
  }
  static V Max(V a, V b) {
    return _mm_max_epu8(a, b);
  }
#endif
};

struct OneByte {
  using V = BYTE;
  static constexpr int N = 1;
  static V Load(const BYTE* p) { return *p; }
  static void Store(BYTE* p, V v) { *p = v; }
  static V Min(V a, V b) { return filterkernels::rows::Min(a, b); }
  static V Max(V a, V b) { return filterkernels::rows::Max(a, b); }
};

// Sorted columns of three (lowest, middle, highest) for one or two output
// rows. Index t of a chunk's columns is element x0 - 3 + t of the row.
template <int Rows>
struct MedianColumns {
  static constexpr int kSize = int(kChunk) + 6 + 32;  // room for a whole vector past the end
  alignas(64) BYTE lo[Rows][kSize];
  alignas(64) BYTE mid[Rows][kSize];
  alignas(64) BYTE hi[Rows][kSize];
};

// The rows of a pass: above (the original of the row above the first output
// row), the output rows in place and the rows below them, all as they were.
struct MedianRowSet {
  BYTE* above;        // Rows == 2: left holding the original of the second output row
  BYTE* first;        // first output row
  BYTE* second;       // row below it (the second output row when Rows == 2)
  const BYTE* third;  // Rows == 2: the row below the second output row
};

// Columns of elements [e, e + count) into indices [t, t + count). Rows == 2
// shares the order of the two middle rows between the two windows and keeps
// the second output row's original in `above`, where the next pass needs it.
template <class O, int Rows>
inline void SortMedianColumns(const MedianRowSet& r, MedianColumns<Rows>& c, std::ptrdiff_t e,
                              int t, int count) {
  using V = typename O::V;
  for (int k = 0; k + O::N <= count; k += O::N, e += O::N, t += O::N) {
    const V a = O::Load(r.above + e), b = O::Load(r.first + e), d = O::Load(r.second + e);
    if constexpr (Rows == 2) O::Store(r.above + e, d);
    const V l = O::Min(b, d), h = O::Max(b, d);
    O::Store(c.lo[0] + t, O::Min(l, a));
    O::Store(c.hi[0] + t, O::Max(h, a));
    O::Store(c.mid[0] + t, O::Max(l, O::Min(h, a)));
    if constexpr (Rows == 2) {
      const V f = O::Load(r.third + e);
      O::Store(c.lo[1] + t, O::Min(l, f));
      O::Store(c.hi[1] + t, O::Max(h, f));
      O::Store(c.mid[1] + t, O::Max(l, O::Min(h, f)));
    }
  }
}

template <int Rows>
inline void SortMedianColumnsAll(const MedianRowSet& r, MedianColumns<Rows>& c, std::ptrdiff_t e,
                                 int t, int count) {
  const int whole = count / ByteLanes::N * ByteLanes::N;
  SortMedianColumns<ByteLanes, Rows>(r, c, e, t, whole);
  SortMedianColumns<OneByte, Rows>(r, c, e + whole, t + whole, count - whole);
}

// out[i] for i in [0, count): the median of the nine values of the columns at
// indices i, i + 3 and i + 6: the largest lowest, the middle middle and the
// smallest highest, and the middle of those three.
template <class O>
inline void CombineMedianColumns(const BYTE* lo, const BYTE* mid, const BYTE* hi, BYTE* out,
                                 int from, int count) {
  using V = typename O::V;
  for (int i = from; i + O::N <= count; i += O::N) {
    const V low = O::Max(O::Max(O::Load(lo + i), O::Load(lo + i + 3)), O::Load(lo + i + 6));
    const V high = O::Min(O::Min(O::Load(hi + i), O::Load(hi + i + 3)), O::Load(hi + i + 6));
    const V m0 = O::Load(mid + i), m1 = O::Load(mid + i + 3), m2 = O::Load(mid + i + 6);
    const V middle = O::Max(O::Min(m0, m1), O::Min(O::Max(m0, m1), m2));
    O::Store(out + i, O::Max(O::Min(low, middle), O::Min(O::Max(low, middle), high)));
  }
}

template <int Rows>
void MedianChannelRows(const MedianRowSet& r, std::ptrdiff_t begin, std::ptrdiff_t end) {
  MedianColumns<Rows> c;
  // The columns left of the first chunk; later chunks carry them over from
  // the one before, whose outputs have replaced those elements by then.
  SortMedianColumnsAll<Rows>(r, c, begin - 3, 0, 6);
  BYTE* out[2] = {r.first, r.second};
  for (std::ptrdiff_t x0 = begin; x0 < end; x0 += kChunk) {
    const int n = int(Min(kChunk, end - x0));
    SortMedianColumnsAll<Rows>(r, c, x0 + 3, 6, n);
    for (int j = 0; j < Rows; ++j) {
      const int whole = n / ByteLanes::N * ByteLanes::N;
      CombineMedianColumns<ByteLanes>(c.lo[j], c.mid[j], c.hi[j], out[j] + x0, 0, whole);
      CombineMedianColumns<OneByte>(c.lo[j], c.mid[j], c.hi[j], out[j] + x0, whole, n);
      for (int t = 0; t < 6; ++t) {
        c.lo[j][t] = c.lo[j][n + t];
        c.mid[j][t] = c.mid[j][n + t];
        c.hi[j][t] = c.hi[j][n + t];
      }
    }
  }
}

void MedianChannels(BYTE* above, BYTE* first, std::ptrdiff_t stride, int rows, std::ptrdiff_t begin,
                    std::ptrdiff_t end) {
  const MedianRowSet r{above, first, first + stride, first + 2 * stride};
  if (rows == 2)
    MedianChannelRows<2>(r, begin, end);
  else
    MedianChannelRows<1>(r, begin, end);
}

// Keys made distinct in the stable order: key x 16 + column x 4 + row, column
// and row 0 .. 2 in the gathering order. Each column of three is sorted once by
// key x 16 + row; adding 4 or 8 for the column's place keeps its order.
void MedianChoice(const std::uint16_t* above, const std::uint16_t* at, const std::uint16_t* below,
                  BYTE* choice, std::ptrdiff_t begin, std::ptrdiff_t end) {
  // Signed lanes: their minimum and maximum exist in every instruction set.
  using K = std::int16_t;
  alignas(64) K lo[kChunk + 2], mid[kChunk + 2], hi[kChunk + 2];
  for (std::ptrdiff_t x0 = begin; x0 < end; x0 += kChunk) {
    const int n = int(Min(kChunk, end - x0));
    {
      const std::uint16_t* __restrict a = above + x0 - 1;
      const std::uint16_t* __restrict b = at + x0 - 1;
      const std::uint16_t* __restrict c = below + x0 - 1;
      for (int i = 0; i < n + 2; ++i) {
        const K ka = K(a[i] << 4), kb = K(K(b[i] << 4) | 1), kc = K(K(c[i] << 4) | 2);
        const K l1 = Min(ka, kb), h1 = Max(ka, kb);
        const K t = Max(l1, kc);
        lo[i] = Min(l1, kc);
        mid[i] = Min(h1, t);
        hi[i] = Max(h1, t);
      }
    }
    BYTE* __restrict out = choice + x0;
    for (int i = 0; i < n; ++i) {
      const K low = Max(Max(lo[i], K(lo[i + 1] + 4)), K(lo[i + 2] + 8));
      const K high = Min(Min(hi[i], K(hi[i + 1] + 4)), K(hi[i + 2] + 8));
      const K middle = Median3(mid[i], K(mid[i + 1] + 4), K(mid[i + 2] + 8));
      const K m = Median3(low, middle, high);
      out[i] = BYTE(((m >> 2) & 3) * 3 + (m & 3));
    }
  }
}

// Pixels [begin, end) of a row: each takes its three bytes from the source
// its choice names (sources[j] + 3 x is pixel x's bytes in source j). One pass
// of byte-wise selects over all nine sources.
void SelectPixels(const BYTE* const* sources, const BYTE* choice, BYTE* out, std::ptrdiff_t begin,
                  std::ptrdiff_t end) {
  alignas(64) BYTE expanded[kChunk * 3];
  for (std::ptrdiff_t x0 = begin; x0 < end; x0 += kChunk) {
    const int n = int(Min(kChunk, end - x0));
    const BYTE* __restrict c = choice + x0;
    for (int i = 0; i < n; ++i) {
      expanded[3 * i] = c[i];
      expanded[3 * i + 1] = c[i];
      expanded[3 * i + 2] = c[i];
    }
    const std::ptrdiff_t first = 3 * x0;
    const BYTE* __restrict s0 = sources[0] + first;
    const BYTE* __restrict s1 = sources[1] + first;
    const BYTE* __restrict s2 = sources[2] + first;
    const BYTE* __restrict s3 = sources[3] + first;
    const BYTE* __restrict s4 = sources[4] + first;
    const BYTE* __restrict s5 = sources[5] + first;
    const BYTE* __restrict s6 = sources[6] + first;
    const BYTE* __restrict s7 = sources[7] + first;
    const BYTE* __restrict s8 = sources[8] + first;
    BYTE* __restrict o = out + first;
    const int bytes = 3 * n;
    // Masks rather than conditions: a chain of comparisons with constants
    // would become a branching switch.
    for (int i = 0; i < bytes; ++i) {
      const BYTE k = expanded[i];
      BYTE r = s0[i];
      auto pick = [&](BYTE j, BYTE v) {
        const BYTE m = BYTE(-BYTE(k == j));
        r = BYTE((r & ~m) | (v & m));
      };
      pick(1, s1[i]);
      pick(2, s2[i]);
      pick(3, s3[i]);
      pick(4, s4[i]);
      pick(5, s5[i]);
      pick(6, s6[i]);
      pick(7, s7[i]);
      pick(8, s8[i]);
      o[i] = r;
    }
  }
}

constexpr Table MakeTable() {
  return Table{Convolve16Any, Convolve32Any, ConvolveSumAny, PixelSums, MedianChannels,
               MedianChoice,   SelectPixels};
}

}  // namespace
}  // namespace filterkernels::rows
