#include "platform/imagefiles/PixelOrder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QF_HAVE_X86 1
#endif

namespace platform::imagefiles {
namespace {

void exchangeScalar(std::uint8_t* p, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, p += 3) {
    const std::uint8_t t = p[0];
    p[0] = p[2];
    p[2] = t;
  }
}

void copyScalar(std::uint8_t* d, const std::uint8_t* s, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, d += 3, s += 3) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
}

#ifdef QF_HAVE_X86
// Five pixels (15 bytes) per 16-byte shuffle; the 16th byte passes unchanged
// and is handled by the next step.
__attribute__((target("ssse3"))) __m128i swapMask() {
  return _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
}

__attribute__((target("ssse3"))) void exchangeSsse3(std::uint8_t* p, std::size_t pixels) {
  const __m128i mask = swapMask();
  std::size_t i = 0;
  // Six pixels (18 bytes) must remain so that the 16-byte access stays inside.
  for (; i + 6 <= pixels; i += 5, p += 15) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(v, mask));
  }
  exchangeScalar(p, pixels - i);
}

__attribute__((target("ssse3"))) void copySsse3(std::uint8_t* d, const std::uint8_t* s,
                                                std::size_t pixels) {
  const __m128i mask = swapMask();
  std::size_t i = 0;
  for (; i + 6 <= pixels; i += 5, d += 15, s += 15) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(v, mask));
  }
  copyScalar(d, s, pixels - i);
}

const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");

#else
const bool kHaveSsse3 = false;
void exchangeSsse3(std::uint8_t* p, std::size_t n) {
  exchangeScalar(p, n);
}
void copySsse3(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
  copyScalar(d, s, n);
}
#endif

}  // namespace

void exchangeRedBlue(std::uint8_t* data, std::size_t pixels) {
  if (kHaveSsse3)
    exchangeSsse3(data, pixels);
  else
    exchangeScalar(data, pixels);
}

void copyExchangeRedBlue(std::uint8_t* dst, const std::uint8_t* src, std::size_t pixels) {
  if (kHaveSsse3)
    copySsse3(dst, src, pixels);
  else
    copyScalar(dst, src, pixels);
}

}  // namespace platform::imagefiles
