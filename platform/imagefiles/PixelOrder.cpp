/*
 * Swaps the first and third byte of packed 3-byte pixels, in place or while copying, which turns
 * RGB into BGR and back. The public functions pick the SSSE3 or the scalar path by a flag set at
 * startup, and both paths give the same bytes. The vector path handles 16 pixels per step and
 * leaves the rest to the scalar loop, so zero and odd counts work. Pixels must be contiguous:
 * padded rows need one call each.
 */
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

// The buffers must not overlap: d[0] is written before s[0] is read, so copying onto itself would
// lose a byte.
void copyScalar(std::uint8_t* d, const std::uint8_t* s, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, d += 3, s += 3) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
}

#ifdef QF_HAVE_X86
// Sixteen pixels (48 bytes, three vectors) per step: each output vector is
// shuffled together from the input vectors it needs bytes of.
struct Masks {
  __m128i a0, a1, b0, b1, b2, c1, c2;
};

// An index of -1 yields a zero byte, which lets the parts be joined with OR. Pixel 5 lies across
// two vectors at bytes 15 to 17: output byte 15 comes from b[1] through a1, and output byte 17
// from a[15] through b0.
__attribute__((target("ssse3"))) Masks SwapMasks() {
  return {_mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, -1),
          _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1),
          _mm_setr_epi8(-1, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
          _mm_setr_epi8(0, -1, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, -1, 15),
          _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1),
          _mm_setr_epi8(14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
          _mm_setr_epi8(-1, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13)};
}

__attribute__((target("ssse3"))) inline void Swap16Pixels(const Masks& m, const std::uint8_t* s,
                                                          std::uint8_t* d) {
  // All three inputs are loaded before anything is stored, which is what lets exchangeSsse3 pass
  // the same pointer twice.
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
  const __m128i oa = _mm_or_si128(_mm_shuffle_epi8(a, m.a0), _mm_shuffle_epi8(b, m.a1));
  const __m128i ob =
      _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m.b0), _mm_shuffle_epi8(b, m.b1)),
                   _mm_shuffle_epi8(c, m.b2));
  const __m128i oc = _mm_or_si128(_mm_shuffle_epi8(b, m.c1), _mm_shuffle_epi8(c, m.c2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), oa);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), ob);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), oc);
}

__attribute__((target("ssse3"))) void exchangeSsse3(std::uint8_t* p, std::size_t pixels) {
  const Masks m = SwapMasks();
  std::size_t i = 0;
  // For 40 pixels this runs twice, and the scalar call takes the last 8.
  for (; i + 16 <= pixels; i += 16, p += 48) Swap16Pixels(m, p, p);
  exchangeScalar(p, pixels - i);
}

__attribute__((target("ssse3"))) void copySsse3(std::uint8_t* d, const std::uint8_t* s,
                                                std::size_t pixels) {
  const Masks m = SwapMasks();
  std::size_t i = 0;
  for (; i + 16 <= pixels; i += 16, d += 48, s += 48) Swap16Pixels(m, s, d);
  copyScalar(d, s, pixels - i);
}

// The functions marked ssse3 may run only behind this flag; on a processor without it they would
// hit an illegal instruction.
const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");

#else
const bool kHaveSsse3 = false;
// Keeps the dispatch below compiling on other processors, where the flag is false.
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
