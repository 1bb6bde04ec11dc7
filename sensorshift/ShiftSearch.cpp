#include "sensorshift/ShiftSearch.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sensorshift {

namespace {

// Sum of (a[j] - b[j])^2 over j < count.
std::uint64_t SquaredDifferences(const std::int16_t* a, const std::int16_t* b, int count) {
  std::uint64_t sum = 0;
  for (int j = 0; j < count; ++j) {
    const std::int64_t d = std::int64_t(a[j]) - std::int64_t(b[j]);
    sum += std::uint64_t(d * d);
  }
  return sum;
}

// The same for samples within -16384 ... 16383: differences fit 16 bits and a
// pair of squares 31, so eight samples take one subtraction and one
// multiply-add, widened into 64-bit sums.
std::uint64_t SquaredDifferencesNarrow(const std::int16_t* a, const std::int16_t* b, int count) {
  int j = 0;
  std::uint64_t sum = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (; j + 8 <= count; j += 8) {
    const __m128i d = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j)));
    const __m128i pairs = _mm_madd_epi16(d, d);
    acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_unpacklo_epi32(pairs, zero),
                                           _mm_unpackhi_epi32(pairs, zero)));
  }
  alignas(16) std::uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
  sum = lanes[0] + lanes[1];
#endif
  return sum + SquaredDifferences(a + j, b + j, count - j);
}

bool Narrow(const std::int16_t* p, int count) {
  return std::all_of(p, p + count, [](std::int16_t v) { return v >= -16384 && v <= 16383; });
}

}  // namespace

int FindBestShift(const std::int16_t* ref, const std::int16_t* cur, int start, int n, int r) {
  const int first = start + r, count = n - r - first;
  // All the samples the sums read.
  const bool narrow =
      count <= 0 || (Narrow(ref + first, count) && Narrow(cur + start, n - start));
  int best = -r;
  std::uint64_t bestSum = 0;
  for (int s = -r; s < r; ++s) {
    std::uint64_t sum = 0;
    if (count > 0)
      sum = narrow ? SquaredDifferencesNarrow(ref + first, cur + first + s, count)
                   : SquaredDifferences(ref + first, cur + first + s, count);
    if (s == -r || sum < bestSum) {
      bestSum = sum;
      best = s;
    }
  }
  return best;
}

}  // namespace sensorshift
