// Row loops of the demosaicing kernels and the colour matrix with explicit
// vector instructions, written once over an instruction-set tag (Sse2, Ssse3,
// Avx2) and compiled in one translation unit per set (SimdSse2.cpp, ...),
// each with that set enabled. Only <immintrin.h> and plain C types here: no
// inline library function may be compiled for a set the processor lacks.
//
// Channels are handled as planes of N pixels: K (the row's own colour), G
// and L (the column colour), then interleaved to B, G, R. Results are exact
// copies of the per-pixel rules in Demosaic.cpp and ColorMatrix.cpp.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "imaging/SimdRows.h"

namespace imaging::simd {
namespace {

using u8 = std::uint8_t;
using std::ptrdiff_t;

struct Sse2 {};
struct Ssse3 {};
struct Avx2 {};

// ---- 128-bit operations --------------------------------------------------------

template <class I>
struct Ops128 {
  using V = __m128i;
  static constexpr int N = 16;

  static V Load(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void Store(u8* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static V Zero() { return _mm_setzero_si128(); }
  static V Set8(int v) { return _mm_set1_epi8(char(v)); }
  static V Set16(int v) { return _mm_set1_epi16(short(v)); }
  static V Set32(int v) { return _mm_set1_epi32(v); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }  // ~a & b
  static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
  static V Avg(V a, V b) { return _mm_avg_epu8(a, b); }
  static V SubSat(V a, V b) { return _mm_subs_epu8(a, b); }
  static V Add8(V a, V b) { return _mm_add_epi8(a, b); }
  static V Sub8(V a, V b) { return _mm_sub_epi8(a, b); }
  static V Gt8(V a, V b) { return _mm_cmpgt_epi8(a, b); }
  static V Shl16(V a, int n) { return _mm_slli_epi16(a, n); }
  static V Shr16(V a, int n) { return _mm_srli_epi16(a, n); }
  static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
  static V Gt16(V a, V b) { return _mm_cmpgt_epi16(a, b); }
  static V Max16(V a, V b) { return _mm_max_epi16(a, b); }
  static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
  static V Sra32(V a, int n) { return _mm_srai_epi32(a, n); }
  static V Madd(V a, V b) { return _mm_madd_epi16(a, b); }
  static V Lo8(V a, V b) { return _mm_unpacklo_epi8(a, b); }
  static V Hi8(V a, V b) { return _mm_unpackhi_epi8(a, b); }
  static V Lo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  static V Hi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  static V PackS32(V a, V b) { return _mm_packs_epi32(a, b); }
  static V PackU16(V a, V b) { return _mm_packus_epi16(a, b); }
};

#ifdef __AVX2__
// ---- 256-bit operations (per 128-bit lane where the instruction works so) -----

struct Ops256 {
  using V = __m256i;
  static constexpr int N = 32;

  static V Load(const u8* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void Store(u8* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static V Zero() { return _mm256_setzero_si256(); }
  static V Set8(int v) { return _mm256_set1_epi8(char(v)); }
  static V Set16(int v) { return _mm256_set1_epi16(short(v)); }
  static V Set32(int v) { return _mm256_set1_epi32(v); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
  static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  static V Avg(V a, V b) { return _mm256_avg_epu8(a, b); }
  static V SubSat(V a, V b) { return _mm256_subs_epu8(a, b); }
  static V Add8(V a, V b) { return _mm256_add_epi8(a, b); }
  static V Sub8(V a, V b) { return _mm256_sub_epi8(a, b); }
  static V Gt8(V a, V b) { return _mm256_cmpgt_epi8(a, b); }
  static V Shl16(V a, int n) { return _mm256_slli_epi16(a, n); }
  static V Shr16(V a, int n) { return _mm256_srli_epi16(a, n); }
  static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
  static V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V Gt16(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
  static V Max16(V a, V b) { return _mm256_max_epi16(a, b); }
  static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
  static V Sra32(V a, int n) { return _mm256_srai_epi32(a, n); }
  static V Madd(V a, V b) { return _mm256_madd_epi16(a, b); }
  static V Lo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
  static V Hi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
  static V Lo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  static V Hi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  static V PackS32(V a, V b) { return _mm256_packs_epi32(a, b); }
  static V PackU16(V a, V b) { return _mm256_packus_epi16(a, b); }
};

#endif

// ---- Shared byte arithmetic ----------------------------------------------------------

template <class O>
struct Math : O {
  using V = typename O::V;
  // (a + b) >> 1: the rounding-up average less the lost half.
  static V Half(V a, V b) { return O::Sub8(O::Avg(a, b), O::And(O::Xor(a, b), O::Set8(1))); }
  // |a| of 16-bit words.
  static V Abs16(V a) { return O::Max16(a, O::Sub16(O::Zero(), a)); }
  // mask ? a : b
  static V Select(V mask, V a, V b) { return O::Or(O::And(mask, a), O::AndNot(mask, b)); }
  // Even lanes from a, odd lanes from b.
  static V EvenOdd(V a, V b) {
    const V odd = O::Set16(0xFF00);
    return O::Or(O::AndNot(odd, a), O::And(odd, b));
  }
  // Each even lane copied into the odd lane after it.
  static V DupEven(V a) {
    const V even = O::And(a, O::Set16(0x00FF));
    return O::Or(even, O::Shl16(even, 8));
  }
};

// ---- Planes to and from pixels ------------------------------------------------------

// Shuffle masks: byte q of the 48 bytes of 16 RGB24 pixels is channel q % 3 of pixel q / 3.
struct Masks24 {
  alignas(16) std::int8_t gather[3][3][16];   // [channel][source vector][byte]
  alignas(16) std::int8_t scatter[3][3][16];  // [output vector][channel][byte]
  // Each plane rotated so that byte i holds what byte i of one of the three
  // output vectors needs from it, and which plane each output byte takes.
  alignas(16) std::int8_t rotate[3][16];  // [channel][byte]
  alignas(16) std::int8_t pick[3][2][16];  // [output vector][first or second choice][byte]
};
constexpr Masks24 MakeMasks24() {
  Masks24 m{};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 3; ++v)
      for (int i = 0; i < 16; ++i) {
        const int q = 3 * i + c;  // pixel i, channel c
        m.gather[c][v][i] = std::int8_t(q / 16 == v ? q % 16 : -128);
        const int o = 16 * v + i;  // output byte
        m.scatter[v][c][i] = std::int8_t(o % 3 == c ? o / 3 : -128);
      }
  // Output byte i of vector v is channel (16 v + i) % 3 of pixel (16 v + i) / 3;
  // all three vectors agree on which pixel a channel's byte i is.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 16; ++i)
      for (int v = 0; v < 3; ++v)
        if ((16 * v + i) % 3 == c) m.rotate[c][i] = std::int8_t((16 * v + i) / 3);
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 16; ++i) {
      const int c = (16 * v + i) % 3;
      m.pick[v][0][i] = std::int8_t(c >= 1 ? -128 : 0);  // G or R over B
      m.pick[v][1][i] = std::int8_t(c == 2 ? -128 : 0);  // R over the first choice
    }
  return m;
}
inline constexpr Masks24 kMasks24 = MakeMasks24();

template <class I>
struct Pixels;

// Without byte shuffles: pixels go through 32-bit B, G, R, 0 form.
template <>
struct Pixels<Sse2> : Math<Ops128<Sse2>> {
  // Four BGR0 vectors of 16 pixels to planes (a 4 x 4 byte transpose).
  static void Transpose(V v0, V v1, V v2, V v3, V* b, V* g, V* r, V* x) {
    const V t0 = Lo8(v0, v1), t1 = Hi8(v0, v1), t2 = Lo8(v2, v3), t3 = Hi8(v2, v3);
    const V u0 = Lo8(t0, t1), u1 = Hi8(t0, t1), u2 = Lo8(t2, t3), u3 = Hi8(t2, t3);
    const V w0 = Lo8(u0, u1), w1 = Hi8(u0, u1), w2 = Lo8(u2, u3), w3 = Hi8(u2, u3);
    *b = _mm_unpacklo_epi64(w0, w2);
    *g = _mm_unpackhi_epi64(w0, w2);
    *r = _mm_unpacklo_epi64(w1, w3);
    if (x) *x = _mm_unpackhi_epi64(w1, w3);
  }
  // 12 bytes (4 pixels) at the start of v to B, G, R, 0 words.
  static V Expand(V v) {
    const V x = _mm_unpacklo_epi64(v, _mm_srli_si128(v, 6));
    const V lo = _mm_set1_epi64x(0x0000000000FFFFFFLL);
    const V hi = _mm_set1_epi64x(0x00FFFFFF00000000LL);
    return Or(And(x, lo), And(_mm_slli_epi64(x, 8), hi));
  }
  static void Load24(const u8* p, V* b, V* g, V* r) {
    Transpose(Expand(Load(p)), Expand(Load(p + 12)), Expand(Load(p + 24)),
              Expand(_mm_srli_si128(Load(p + 32), 4)), b, g, r, nullptr);
  }
  // Planes to four BGRx vectors; x is the fourth byte of each pixel.
  static void Interleave(V b, V g, V r, V x, V* v) {
    const V bgLo = Lo8(b, g), bgHi = Hi8(b, g), rxLo = Lo8(r, x), rxHi = Hi8(r, x);
    v[0] = Lo16(bgLo, rxLo);
    v[1] = Hi16(bgLo, rxLo);
    v[2] = Lo16(bgHi, rxHi);
    v[3] = Hi16(bgHi, rxHi);
  }
  // Pixels to B, G, R, 0 words, then two pixels (6 bytes) packed at the start
  // of each 64-bit half. Streamed: the halves joined into three whole
  // vectors by byte shifts. Otherwise written with 8-byte stores, each
  // store's last two bytes rewritten by the next; the last pair exactly.
  template <bool Stream = false>
  static void Store24(u8* p, V b, V g, V r) {
    V v[4];
    Interleave(b, g, r, Zero(), v);
    const V first = _mm_set1_epi64x(0x00000000FFFFFFFFLL);
    V q[4];
    for (int k = 0; k < 4; ++k)
      q[k] = Or(And(v[k], first), _mm_slli_epi64(_mm_srli_epi64(v[k], 32), 24));
    if constexpr (Stream) {
      V c[4];  // the 12 bytes of four pixels at the start
      for (int k = 0; k < 4; ++k)
        c[k] = Or(_mm_move_epi64(q[k]), _mm_slli_si128(_mm_srli_si128(q[k], 8), 6));
      auto* out = reinterpret_cast<__m128i*>(p);
      _mm_stream_si128(out, Or(c[0], _mm_slli_si128(c[1], 12)));
      _mm_stream_si128(out + 1, Or(_mm_srli_si128(c[1], 4), _mm_slli_si128(c[2], 8)));
      _mm_stream_si128(out + 2, Or(_mm_srli_si128(c[2], 8), _mm_slli_si128(c[3], 4)));
    } else {
      for (int k = 0; k < 4; ++k) {
        u8* at = p + 12 * k;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), q[k]);
        const V pair = _mm_unpackhi_epi64(q[k], q[k]);
        if (k < 3) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 6), pair);
        } else {
          const int four = _mm_cvtsi128_si32(pair);
          const std::uint16_t two = std::uint16_t(_mm_extract_epi16(pair, 2));
          __builtin_memcpy(at + 6, &four, 4);
          __builtin_memcpy(at + 10, &two, 2);
        }
      }
    }
  }
  static void Load32(const u8* p, V* b, V* g, V* r, V* x) {
    Transpose(Load(p), Load(p + 16), Load(p + 32), Load(p + 48), b, g, r, x);
  }
  static void Store32(u8* p, V b, V g, V r, V x) {
    V v[4];
    Interleave(b, g, r, x, v);
    for (int k = 0; k < 4; ++k) Store(p + 16 * k, v[k]);
  }
};

template <>
struct Pixels<Ssse3> : Math<Ops128<Ssse3>> {
  static V Mask(const std::int8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }
  static V Shuffle(V v, const std::int8_t* m) { return _mm_shuffle_epi8(v, Mask(m)); }
  static void Load24(const u8* p, V* b, V* g, V* r) {
    const V s[3] = {Load(p), Load(p + 16), Load(p + 32)};
    V* out[3] = {b, g, r};
    for (int c = 0; c < 3; ++c)
      *out[c] = Or(Or(Shuffle(s[0], kMasks24.gather[c][0]), Shuffle(s[1], kMasks24.gather[c][1])),
                   Shuffle(s[2], kMasks24.gather[c][2]));
  }
  template <bool Stream = false>
  static void Store24(u8* p, V b, V g, V r) {
    for (int v = 0; v < 3; ++v) {
      const V o = Or(Or(Shuffle(b, kMasks24.scatter[v][0]), Shuffle(g, kMasks24.scatter[v][1])),
                     Shuffle(r, kMasks24.scatter[v][2]));
      if constexpr (Stream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + 16 * v), o);
      else
        Store(p + 16 * v, o);
    }
  }
  static void Load32(const u8* p, V* b, V* g, V* r, V* x) {
    Pixels<Sse2>::Transpose(Load(p), Load(p + 16), Load(p + 32), Load(p + 48), b, g, r, x);
  }
  static void Store32(u8* p, V b, V g, V r, V x) { Pixels<Sse2>::Store32(p, b, g, r, x); }
};

#ifdef __AVX2__
template <>
struct Pixels<Avx2> : Math<Ops256> {
  static V Mask(const std::int8_t* m) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
  }
  static V Shuffle(V v, const std::int8_t* m) { return _mm256_shuffle_epi8(v, Mask(m)); }
  static V Load2(const u8* lo, const u8* hi) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
  }
  // Lane 0: pixels 0 .. 15, lane 1: pixels 16 .. 31.
  static void Load24(const u8* p, V* b, V* g, V* r) {
    const V s[3] = {Load2(p, p + 48), Load2(p + 16, p + 64), Load2(p + 32, p + 80)};
    V* out[3] = {b, g, r};
    for (int c = 0; c < 3; ++c)
      *out[c] = Or(Or(Shuffle(s[0], kMasks24.gather[c][0]), Shuffle(s[1], kMasks24.gather[c][1])),
                   Shuffle(s[2], kMasks24.gather[c][2]));
  }
  template <bool Stream = false>
  static void Store24(u8* p, V b, V g, V r) {
    const V rb = Shuffle(b, kMasks24.rotate[0]), rg = Shuffle(g, kMasks24.rotate[1]),
            rr = Shuffle(r, kMasks24.rotate[2]);
    V o[3];
    for (int v = 0; v < 3; ++v)
      o[v] = _mm256_blendv_epi8(_mm256_blendv_epi8(rb, rg, Mask(kMasks24.pick[v][0])), rr,
                                Mask(kMasks24.pick[v][1]));
    const V w[3] = {_mm256_permute2x128_si256(o[0], o[1], 0x20),
                    _mm256_permute2x128_si256(o[2], o[0], 0x30),
                    _mm256_permute2x128_si256(o[1], o[2], 0x31)};
    for (int v = 0; v < 3; ++v) {
      if constexpr (Stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p + 32 * v), w[v]);
      else
        Store(p + 32 * v, w[v]);
    }
  }
  // Planes with lane 0 holding pixels 0 .. 15 (natural order).
  static void Store32(u8* p, V b, V g, V r, V x) {
    const V bgLo = Lo8(b, g), bgHi = Hi8(b, g), rxLo = Lo8(r, x), rxHi = Hi8(r, x);
    const V v0 = Lo16(bgLo, rxLo), v1 = Hi16(bgLo, rxLo), v2 = Lo16(bgHi, rxHi), v3 = Hi16(bgHi, rxHi);
    Store(p, _mm256_permute2x128_si256(v0, v1, 0x20));
    Store(p + 32, _mm256_permute2x128_si256(v2, v3, 0x20));
    Store(p + 64, _mm256_permute2x128_si256(v0, v1, 0x31));
    Store(p + 96, _mm256_permute2x128_si256(v2, v3, 0x31));
  }
};
#endif

// ---- Demosaicing rows ---------------------------------------------------------------

// ---- Shuffles of the sets that have them --------------------------------------

struct Masks {
  alignas(16) std::int8_t dupEven[16];
  alignas(16) std::int8_t pairs24[2][16];  // 4 RGB24 pixels: (b, g) words, (r, 0) words
  alignas(16) std::int8_t pairs32[2][16];  // 4 RGB32 pixels: the same
  alignas(16) std::int8_t out24[16];       // B0..3 G0..3 R0..3 to 4 RGB24 pixels
  alignas(16) std::int8_t out32[16];       // the same to RGB32, green in the fourth byte
};
constexpr Masks MakeMasks() {
  Masks m{};
  for (int i = 0; i < 16; ++i) {
    m.dupEven[i] = std::int8_t(i & ~1);
    const int px = i / 4, k = i % 4;  // word pair k / 2 of pixel px, its low or high byte
    m.pairs24[0][i] = std::int8_t(k % 2 ? -128 : 3 * px + k / 2);
    m.pairs24[1][i] = std::int8_t(k == 0 ? 3 * px + 2 : -128);
    m.pairs32[0][i] = std::int8_t(k % 2 ? -128 : 4 * px + k / 2);
    m.pairs32[1][i] = std::int8_t(k == 0 ? 4 * px + 2 : -128);
    m.out24[i] = std::int8_t(i < 12 ? (i % 3) * 4 + i / 3 : -128);
    const int ch = i % 4 == 3 ? 1 : i % 4;
    m.out32[i] = std::int8_t(ch * 4 + i / 4);
  }
  return m;
}
inline constexpr Masks kMasks = MakeMasks();

template <class I>
struct Shuffles;

template <>
struct Shuffles<Ssse3> : Pixels<Ssse3> {
  static V DupEven(V a) { return Shuffle(a, kMasks.dupEven); }
  static V Abs16(V a) { return _mm_abs_epi16(a); }
  template <int Bytes>
  static V Align(V hi, V lo) { return _mm_alignr_epi8(hi, lo, Bytes); }
  template <int Bytes>
  static V ShiftRight(V a) { return _mm_srli_si128(a, Bytes); }
  template <int Bytes>
  static V ShiftLeft(V a) { return _mm_slli_si128(a, Bytes); }
  static void Source24(const u8* p, V* s) {
    s[0] = Load(p);
    s[1] = Load(p + 16);
    s[2] = Load(p + 32);
  }
  static void Store48(u8* p, V v0, V v1, V v2) {
    Store(p, v0);
    Store(p + 16, v1);
    Store(p + 32, v2);
  }
};

#ifdef __AVX2__
template <>
struct Shuffles<Avx2> : Pixels<Avx2> {
  static V DupEven(V a) { return Shuffle(a, kMasks.dupEven); }
  static V Abs16(V a) { return _mm256_abs_epi16(a); }
  static V EvenOdd(V a, V b) { return _mm256_blendv_epi8(a, b, Set16(0xFF00)); }
  static V Select(V mask, V a, V b) { return _mm256_blendv_epi8(b, a, mask); }
  template <int Bytes>
  static V Align(V hi, V lo) { return _mm256_alignr_epi8(hi, lo, Bytes); }
  template <int Bytes>
  static V ShiftRight(V a) { return _mm256_srli_si256(a, Bytes); }
  template <int Bytes>
  static V ShiftLeft(V a) { return _mm256_slli_si256(a, Bytes); }
  // Lane 0: bytes 0 .. 47, lane 1: bytes 48 .. 95.
  static void Source24(const u8* p, V* s) {
    s[0] = Load2(p, p + 48);
    s[1] = Load2(p + 16, p + 64);
    s[2] = Load2(p + 32, p + 80);
  }
  static void Store48(u8* p, V v0, V v1, V v2) {
    Store(p, _mm256_permute2x128_si256(v0, v1, 0x20));
    Store(p + 32, _mm256_permute2x128_si256(v2, v0, 0x30));
    Store(p + 64, _mm256_permute2x128_si256(v1, v2, 0x31));
  }
};
#endif

// Without shuffles the generic helpers serve.
template <>
struct Shuffles<Sse2> : Pixels<Sse2> {};

template <class I>
inline constexpr bool kHasShuffles = true;
template <>
inline constexpr bool kHasShuffles<Sse2> = false;

// ---- Demosaicing rows ---------------------------------------------------------------

template <class I>
struct Rows : Shuffles<I> {
  using P = Shuffles<I>;
  using V = typename P::V;
  static constexpr int N = P::N;

  // N pixels of planes K, G, L to the output at o (RGB32 keeps the fourth byte).
  template <bool KIsBlue, int B, bool Stream = false>
  static void Put(u8* o, V k, V g, V l) {
    const V b = KIsBlue ? k : l, r = KIsBlue ? l : k;
    if constexpr (B == 3) {
      P::template Store24<Stream>(o, b, g, r);
    } else {
      const V alpha = P::Set32(int(0xFF000000u));
      const V z = P::Zero();
      const V bgLo = P::Lo8(b, g), bgHi = P::Hi8(b, g), rzLo = P::Lo8(r, z), rzHi = P::Hi8(r, z);
      V w[4] = {P::Lo16(bgLo, rzLo), P::Hi16(bgLo, rzLo), P::Lo16(bgHi, rzHi), P::Hi16(bgHi, rzHi)};
      if constexpr (sizeof(V) == 32) {
        // Lane-wise unpacking pairs pixels 0-3 with 16-19 and so on: reorder.
        const V v0 = w[0], v1 = w[1], v2 = w[2], v3 = w[3];
        w[0] = _mm256_permute2x128_si256(v0, v1, 0x20);
        w[1] = _mm256_permute2x128_si256(v2, v3, 0x20);
        w[2] = _mm256_permute2x128_si256(v0, v1, 0x31);
        w[3] = _mm256_permute2x128_si256(v2, v3, 0x31);
      }
      constexpr int step = int(sizeof(V));
      for (int i = 0; i < 4; ++i)
        P::Store(o + step * i, P::Or(w[i], P::And(P::Load(o + step * i), alpha)));
    }
  }

  // Runs chunk(x) over [a.x, a.end) in steps of N; a last partial step is done
  // as a whole chunk ending at a.end, which rewrites some pixels with the same
  // values. Returns the first pixel not written.
  // chunk(x, stream) over [from, to) exactly (to - from >= N), regular stores.
  template <class Chunk>
  static void Cover(int from, int to, Chunk& chunk) {
    int x = from;
    for (; x + N <= to; x += N) chunk(x, false);
    if (x < to) chunk(to - N, false);
  }

  // Streamed stores go to whole cache lines that no other store touches: a
  // run of 64 pixels (192 bytes, whole chunks) from a line boundary, with
  // regular chunks before and after it.
  template <int B, class Chunk>
  static int Chunks(const RowArgs& a, Chunk chunk) {
    const int end = a.end;
    if (end - a.x < N) return a.x;
    if constexpr (B == 3) {
      if (a.stream) {
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(a.out);
        int first = -1;
        for (int x = a.x + N; x < a.x + N + 64; x += 2)
          if ((base + std::uintptr_t(3 * x)) % 64 == 0) {
            first = x;
            break;
          }
        const int last = first < 0 ? -1 : first + (end - N - first) / 64 * 64;
        if (first >= 0 && last > first) {
          Cover(a.x, first, chunk);
          for (int x = first; x < last; x += N) chunk(x, true);
          Cover(last, end, chunk);
          return end;
        }
      }
    }
    Cover(a.x, end, chunk);
    return end;
  }

  template <bool KIsBlue, int B>
  static void PutAt(bool stream, u8* o, V k, V g, V l) {
    if (stream)
      Put<KIsBlue, B, true>(o, k, g, l);
    else
      Put<KIsBlue, B, false>(o, k, g, l);
  }

  template <bool GreenEven, bool KIsBlue, int B>
  static int FastRow(RowArgs a) {
    const u8* const c = a.c;
    const u8* const p = a.p;
    u8* const out = a.out;
    return Chunks<B>(a, [&](int x, bool stream) {
      const V cm = P::Load(c + x - 1), c0 = P::Load(c + x);
      if constexpr (GreenEven) {
        const V p0 = P::Load(p + x);
        PutAt<KIsBlue, B>(stream, out + x * B, P::EvenOdd(cm, c0), P::DupEven(c0), P::DupEven(p0));
      } else {
        const V pm = P::Load(p + x - 1), p0 = P::Load(p + x);
        PutAt<KIsBlue, B>(stream, out + x * B, P::DupEven(c0), P::EvenOdd(cm, c0), P::EvenOdd(pm, p0));
      }
    });
  }

  template <bool GreenEven, bool KIsBlue, int B>
  static int AverageRow(RowArgs a) {
    const u8* const c = a.c;
    const u8* const p = a.p;
    u8* const out = a.out;
    return Chunks<B>(a, [&](int x, bool stream) {
      const V cm = P::Load(c + x - 1), c0 = P::Load(c + x);
      const V pm = P::Load(p + x - 1), p0 = P::Load(p + x);
      if constexpr (GreenEven)
        PutAt<KIsBlue, B>(stream, out + x * B, P::EvenOdd(cm, c0),
                        P::Half(P::DupEven(c0), P::EvenOdd(pm, p0)), P::DupEven(p0));
      else
        PutAt<KIsBlue, B>(stream, out + x * B, P::DupEven(c0), P::Half(P::EvenOdd(cm, c0), P::DupEven(p0)),
                        P::EvenOdd(pm, p0));
    });
  }

  // Interior rows; reads columns x - 2 .. end + 1. The terms of the
  // red-like and blue-like sites (gradients, the green along the smaller one,
  // the diagonal mean) are computed one site per 16-bit word: the high byte's
  // column in green-even rows, the low byte's otherwise.
  template <bool GreenEven, bool KIsBlue, int B>
  static int HighQualityRow(RowArgs a) {
    const u8* const c = a.c;
    const u8* const p = a.p;
    const u8* const n = a.n;
    u8* const out = a.out;
    const V one = P::Set8(1), low = P::Set16(0x00FF);
    return Chunks<B>(a, [&](int x, bool stream) {
      const V cm = P::Load(c + x - 1), c0 = P::Load(c + x), cp = P::Load(c + x + 1);
      const V p0 = P::Load(p + x), n0 = P::Load(n + x);
      // Means of the horizontal and of the vertical neighbours, every site.
      const V h = P::Sub8(P::Avg(cm, cp), P::And(P::Xor(cm, cp), one));
      const V v = P::Sub8(P::Avg(p0, n0), P::And(P::Xor(p0, n0), one));
      V l, r, up, down, diagonal;
      if constexpr (GreenEven) {  // sites 2j + 1
        const V c2 = P::Load(c + x + 2), p2 = P::Load(p + x + 2), n2 = P::Load(n + x + 2);
        l = P::And(c0, low);
        r = P::And(c2, low);
        up = P::Shr16(p0, 8);
        down = P::Shr16(n0, 8);
        diagonal = P::Add16(P::Add16(P::And(p0, low), P::And(p2, low)),
                            P::Add16(P::And(n0, low), P::And(n2, low)));
      } else {  // sites 2j
        const V c2 = P::Load(c + x - 2), p2 = P::Load(p + x - 2), n2 = P::Load(n + x - 2);
        l = P::Shr16(c2, 8);
        r = P::Shr16(c0, 8);
        up = P::And(p0, low);
        down = P::And(n0, low);
        diagonal = P::Add16(P::Add16(P::Shr16(p2, 8), P::Shr16(p0, 8)),
                            P::Add16(P::Shr16(n2, 8), P::Shr16(n0, 8)));
      }
      diagonal = P::Shr16(diagonal, 2);
      const V sumH = P::Add16(l, r), sumV = P::Add16(up, down);
      const V gradH = P::Abs16(P::Sub16(r, l)), gradV = P::Abs16(P::Sub16(down, up));
      const V green = P::Select(P::Gt16(gradV, gradH), P::Shr16(sumH, 1),
                                P::Select(P::Gt16(gradH, gradV), P::Shr16(sumV, 1),
                                          P::Shr16(P::Add16(sumH, sumV), 2)));
      if constexpr (GreenEven)
        PutAt<KIsBlue, B>(stream, out + x * B, P::EvenOdd(h, c0), P::EvenOdd(c0, P::Shl16(green, 8)),
                          P::EvenOdd(v, P::Shl16(diagonal, 8)));
      else
        PutAt<KIsBlue, B>(stream, out + x * B, P::EvenOdd(c0, h), P::EvenOdd(green, c0),
                          P::EvenOdd(diagonal, v));
    });
  }

#define QF_ROW_ENTRY(Name, Row)                                                          \
  static int Name(const RowArgs& a) {                                                    \
    if (a.bytesPerPixel == 3) {                                                          \
      if (a.greenEven) return a.kIsBlue ? Row<true, true, 3>(a) : Row<true, false, 3>(a); \
      return a.kIsBlue ? Row<false, true, 3>(a) : Row<false, false, 3>(a);               \
    }                                                                                    \
    if (a.greenEven) return a.kIsBlue ? Row<true, true, 4>(a) : Row<true, false, 4>(a);   \
    return a.kIsBlue ? Row<false, true, 4>(a) : Row<false, false, 4>(a);                 \
  }
  QF_ROW_ENTRY(Fast, FastRow)
  QF_ROW_ENTRY(Average, AverageRow)
  QF_ROW_ENTRY(HighQuality, HighQualityRow)
#undef QF_ROW_ENTRY

  // ---- Colour matrix ----------------------------------------------------------------

  struct Coefficients {
    V bg[3], r[3];  // per output channel: (cb, cg) word pairs, (cr, 0)
  };
  static Coefficients LoadCoefficients(const std::int16_t* q) {
    Coefficients k;
    for (int c = 0; c < 3; ++c) {
      k.bg[c] = P::Set32(int(std::uint32_t(std::uint16_t(q[4 * c])) |
                             std::uint32_t(std::uint16_t(q[4 * c + 1])) << 16));
      k.r[c] = P::Set32(int(std::uint16_t(q[4 * c + 2])));
    }
    return k;
  }
  // One channel of 4 pixels (8 in AVX2) from their (b, g) and (r, 0) words:
  // (cb b + cg g + cr r) >> 12, exact in 32 bits.
  static V Channel(const Coefficients& k, int c, V bg, V rz) {
    return P::Sra32(P::Add32(P::Madd(bg, k.bg[c]), P::Madd(rz, k.r[c])), 12);
  }

  // Planes (the sets without shuffles).
  static void MatrixPlanes(const Coefficients& k, V b, V g, V r, V* nb, V* ng, V* nr) {
    const V z = P::Zero();
    const V b16[2] = {P::Lo8(b, z), P::Hi8(b, z)};
    const V g16[2] = {P::Lo8(g, z), P::Hi8(g, z)};
    const V r16[2] = {P::Lo8(r, z), P::Hi8(r, z)};
    V bg[4], rz[4];
    for (int h = 0; h < 2; ++h) {
      bg[2 * h] = P::Lo16(b16[h], g16[h]);
      bg[2 * h + 1] = P::Hi16(b16[h], g16[h]);
      rz[2 * h] = P::Lo16(r16[h], z);
      rz[2 * h + 1] = P::Hi16(r16[h], z);
    }
    V* out[3] = {nb, ng, nr};
    for (int c = 0; c < 3; ++c)
      *out[c] = P::PackU16(P::PackS32(Channel(k, c, bg[0], rz[0]), Channel(k, c, bg[1], rz[1])),
                           P::PackS32(Channel(k, c, bg[2], rz[2]), Channel(k, c, bg[3], rz[3])));
  }

  // Four pixels (per lane) from their word pairs to B0..3 G0..3 R0..3 R0..3.
  static V Group(const Coefficients& k, V bg, V rz) {
    const V r = Channel(k, 2, bg, rz);
    return P::PackU16(P::PackS32(Channel(k, 0, bg, rz), Channel(k, 1, bg, rz)), P::PackS32(r, r));
  }

  static std::int64_t Matrix24(const std::int16_t* q, u8* px, std::int64_t count) {
    const Coefficients k = LoadCoefficients(q);
    std::int64_t i = 0;
    for (; i + N <= count; i += N) {
      u8* const at = px + 3 * i;
      if constexpr (!kHasShuffles<I>) {
        V b, g, r, nb, ng, nr;
        P::Load24(at, &b, &g, &r);
        MatrixPlanes(k, b, g, r, &nb, &ng, &nr);
        P::Store24(at, nb, ng, nr);
      } else {
        // Four groups of four pixels (per lane), each group's 12 bytes at its start.
        V s[3];
        P::Source24(at, s);
        const V groups[4] = {s[0], P::template Align<12>(s[1], s[0]),
                             P::template Align<8>(s[2], s[1]), P::template ShiftRight<4>(s[2])};
        V o[4];
        for (int j = 0; j < 4; ++j)
          o[j] = P::Shuffle(Group(k, P::Shuffle(groups[j], kMasks.pairs24[0]),
                                  P::Shuffle(groups[j], kMasks.pairs24[1])),
                            kMasks.out24);
        P::Store48(at, P::Or(o[0], P::template ShiftLeft<12>(o[1])),
                   P::Or(P::template ShiftRight<4>(o[1]), P::template ShiftLeft<8>(o[2])),
                   P::Or(P::template ShiftRight<8>(o[2]), P::template ShiftLeft<4>(o[3])));
      }
    }
    return i;
  }

  static std::int64_t Matrix32(const std::int16_t* q, u8* px, std::int64_t count) {
    const Coefficients k = LoadCoefficients(q);
    std::int64_t i = 0;
    for (; i + N <= count; i += N) {
      u8* const at = px + 4 * i;
      if constexpr (!kHasShuffles<I>) {
        V b, g, r, x, nb, ng, nr;
        P::Load32(at, &b, &g, &r, &x);
        MatrixPlanes(k, b, g, r, &nb, &ng, &nr);
        P::Store32(at, nb, ng, nr, ng);  // green into the fourth byte
      } else {
        constexpr int step = int(sizeof(V));
        for (int j = 0; j < 4; ++j) {
          const V v = P::Load(at + step * j);
          P::Store(at + step * j,
                   P::Shuffle(Group(k, P::Shuffle(v, kMasks.pairs32[0]), P::Shuffle(v, kMasks.pairs32[1])),
                              kMasks.out32));
        }
      }
    }
    return i;
  }
};

template <class I>
constexpr Table MakeTable() {
  return Table{&Rows<I>::Fast, &Rows<I>::Average, &Rows<I>::HighQuality, &Rows<I>::Matrix24,
               &Rows<I>::Matrix32};
}

}  // namespace
}  // namespace imaging::simd
