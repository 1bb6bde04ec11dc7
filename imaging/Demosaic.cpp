#include "imaging/Demosaic.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "imaging/RawFormats.h"
#include "imaging/SimdRows.h"

static_assert(std::endian::native == std::endian::little, "RGB32 stores assume little endian");

namespace imaging {
namespace {

using u8 = std::uint8_t;
using std::ptrdiff_t;

constexpr int Step(SampleDepth d) {
  return d == SampleDepth::Bits8 ? 1 : 2;
}
constexpr int Abs(int v) {
  return v < 0 ? -v : v;
}

// Source row of row r of the frame rebuilt from two fields.
inline int FieldRow(int r, int h) {
  return (r & 1) ? (h + 1) / 2 + (r >> 1) : (r >> 1);
}

// The mosaic a kernel works on: sample (x, y) is row(y)[x * S]. S is the byte
// step between samples (2 for 16-bit input, negative to read a row backwards).
template <int S>
struct Mosaic {
  const u8* src;
  int w, h;
  bool fields;       // rows come from two fields
  bool reverseRows;  // row y is frame row h - 1 - y

  const u8* row(int y) const {
    int r = reverseRows ? h - 1 - y : y;
    if (fields) r = FieldRow(r, h);
    const u8* p = src + ptrdiff_t(r) * w * Abs(S);
    if constexpr (S < 0) p += ptrdiff_t(w - 1) * -S;
    return p;
  }
  // Neighbours outside the frame (frames narrower or lower than 2) read the
  // nearest sample inside it.
  int at(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return row(y)[ptrdiff_t(x) * S];
  }
};

// Output rows: pixel x of row y is row(y) + x * O (O negative: mirrored).
template <int O>
struct OutRows {
  u8* out;
  int w, h;
  bool reverseRows;

  u8* row(int y) const {
    int r = reverseRows ? h - 1 - y : y;
    u8* p = out + ptrdiff_t(r) * w * Abs(O);
    if constexpr (O < 0) p += ptrdiff_t(w - 1) * -O;
    return p;
  }
};

// The phase of one row: green-like sites at columns of parity gpar; the other
// sites hold the row's colour K (blue-like in a blue-like row, else red-like);
// the column colour L is the other one.
struct RowPhase {
  int gpar;
  bool kIsBlue;
};

inline RowPhase PhaseOfRow(int y, bool blueRowFirst, bool greenFirst) {
  return {(y + (greenFirst ? 0 : 1)) & 1, ((y & 1) == 0) == blueRowFirst};
}
inline bool IsGreen(int x, RowPhase ph) {
  return ((x ^ ph.gpar) & 1) == 0;
}

// A pixel's three channels: the row colour, green, the column colour.
struct KGL {
  int k, g, l;
};

inline void PutPixel(u8* p, KGL v, bool kIsBlue) {
  p[kIsBlue ? 0 : 2] = u8(v.k);
  p[1] = u8(v.g);
  p[kIsBlue ? 2 : 0] = u8(v.l);
}

// ---- Per-pixel rules (borders, small frames, the standalone passes) ----------

// Fast: every missing channel is a copy of one neighbour. Red-like and
// blue-like come from the 2 x 2 block whose lower right corner is the pixel
// (column 1 instead of column -1, row 1 instead of row -1); green at a
// red-like or blue-like site is the left neighbour, in column 0 the sample
// above, at (0, 0) the right neighbour.
template <class A>
KGL FastPixel(const A& m, int x, int y, bool isG) {
  const int px = x == 0 ? 1 : x - 1;
  const int py = y == 0 ? 1 : y - 1;
  if (isG) return {m.at(px, y), m.at(x, y), m.at(x, py)};
  const int g = x > 0 ? m.at(x - 1, y) : y > 0 ? m.at(x, y - 1) : m.at(1, 0);
  return {m.at(x, y), g, m.at(px, py)};
}

// Two-by-two average: as fast, but green is the mean of the two green-like
// samples of the 2 x 2 block whose lower right corner is the pixel.
template <class A>
KGL AveragePixel(const A& m, int x, int y, bool isG) {
  KGL v = FastPixel(m, x, y, isG);
  if (x >= 1 && y >= 1)
    v.g = isG ? (m.at(x, y) + m.at(x - 1, y - 1)) >> 1 : (m.at(x - 1, y) + m.at(x, y - 1)) >> 1;
  else if (x == 0 && y == 0 && !isG)
    v.g = (m.at(1, 0) + m.at(0, 1)) >> 1;
  return v;
}

// High quality: bilinear for red-like and blue-like, green along the smaller
// gradient. halfSumCorner: green of this corner site is (h >> 1) + (v >> 1).
template <class A>
KGL HighQualityPixel(const A& m, int x, int y, bool isG, bool halfSumCorner) {
  const bool firstRow = y == 0, lastRow = y == m.h - 1;
  const bool firstCol = x == 0, lastCol = x == m.w - 1;
  const bool rowEdge = firstRow || lastRow, colEdge = firstCol || lastCol;
  const int own = m.at(x, y);
  if (isG) {
    const int hz = firstCol  ? m.at(x + 1, y)
                   : lastCol ? m.at(x - 1, y)
                             : (m.at(x - 1, y) + m.at(x + 1, y)) >> 1;
    const int vt = firstRow  ? m.at(x, y + 1)
                   : lastRow ? m.at(x, y - 1)
                             : (m.at(x, y - 1) + m.at(x, y + 1)) >> 1;
    return {hz, own, vt};
  }
  int d, g;
  if (rowEdge && colEdge) {
    const int dx = firstCol ? x + 1 : x - 1, dy = firstRow ? y + 1 : y - 1;
    d = m.at(dx, dy);
    const int hz = m.at(dx, y), vt = m.at(x, dy);
    g = halfSumCorner ? (hz >> 1) + (vt >> 1) : (hz + vt) >> 1;
    return {own, g, d};
  }
  if (firstRow)
    d = (m.at(x - 1, y + 1) + m.at(x + 1, y + 1)) >> 1;
  else if (lastRow)
    d = (m.at(x - 1, y - 1) + m.at(x + 1, y - 1)) >> 1;
  else if (firstCol)
    d = (m.at(x + 1, y - 1) + m.at(x + 1, y + 1)) >> 1;
  else if (lastCol)
    d = (m.at(x - 1, y - 1) + m.at(x - 1, y + 1)) >> 1;
  else
    d = (m.at(x - 1, y - 1) + m.at(x + 1, y - 1) + m.at(x - 1, y + 1) + m.at(x + 1, y + 1)) >> 2;
  if (rowEdge) {
    g = (m.at(x - 1, y) + m.at(x + 1, y)) >> 1;
  } else if (colEdge) {
    g = (m.at(x, y - 1) + m.at(x, y + 1)) >> 1;
  } else {
    const int l = m.at(x - 1, y), r = m.at(x + 1, y), a = m.at(x, y - 1), b = m.at(x, y + 1);
    const int gradH = std::abs(r - l), gradV = std::abs(b - a);
    g = gradH < gradV ? (l + r) >> 1 : gradV < gradH ? (a + b) >> 1 : (a + b + l + r) >> 2;
  }
  return {own, g, d};
}

// ---- Row loops (vectorised) ----------------------------------------------------
// The loops work on pairs of pixels: pair i is columns 2i and 2i + 1, so the
// site of each pixel is fixed (Gpar: the parity of the green-like columns) and
// there is no per-pixel choice. A chunk of pairs is computed into three small planes (the
// row colour K, green, the column colour L) with plain contiguous stores, then
// interleaved into the output row; both loops vectorise well.

inline unsigned Load16(const u8* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline std::uint32_t Load32(const u8* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(u8* p, std::uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Samples at columns 2i (a) and 2i + 1 (b) of a row whose column 0 is at p.
template <int S>
inline void LoadPair(const u8* __restrict p, ptrdiff_t i, std::uint16_t& a, std::uint16_t& b) {
  if constexpr (S == 1) {
    const unsigned v = Load16(p + 2 * i);
    a = std::uint16_t(v & 0xFF);
    b = std::uint16_t(v >> 8);
  } else if constexpr (S == -1) {
    const unsigned v = Load16(p - 2 * i - 1);
    a = std::uint16_t(v >> 8);
    b = std::uint16_t(v & 0xFF);
  } else {
    a = p[2 * i * S];
    b = p[(2 * i + 1) * S];
  }
}

constexpr ptrdiff_t kChunkPairs = 128;

struct Planes {
  alignas(32) u8 k[2 * kChunkPairs];
  alignas(32) u8 g[2 * kChunkPairs];
  alignas(32) u8 l[2 * kChunkPairs];
};

inline void Store16(u8* p, unsigned v) {
  const std::uint16_t w = std::uint16_t(v);
  std::memcpy(p, &w, 2);
}

// Pixels 2j and 2j + 1 into the planes, each pair as one 16-bit store. All
// values are bytes; 16-bit arithmetic keeps the vector lanes narrow.
inline void PutPlanes(u8* __restrict K, u8* __restrict G, u8* __restrict L, ptrdiff_t j,
                      std::uint16_t k0, std::uint16_t g0, std::uint16_t l0, std::uint16_t k1,
                      std::uint16_t g1, std::uint16_t l1) {
  Store16(K + 2 * j, std::uint16_t(k0 | k1 << 8));
  Store16(G + 2 * j, std::uint16_t(g0 | g1 << 8));
  Store16(L + 2 * j, std::uint16_t(l0 | l1 << 8));
}

// n pixels from the planes to d, d[0] first. RGB32 keeps the fourth byte.
template <int B, int KB>
void Interleave(u8* __restrict d, ptrdiff_t n, const u8* __restrict K, const u8* __restrict G,
                const u8* __restrict L) {
  for (ptrdiff_t j = 0; j < n; ++j) {
    const unsigned k = K[j], g = G[j], l = L[j];
    const unsigned b = KB == 0 ? k : l, r = KB == 0 ? l : k;
    if constexpr (B == 3) {
      d[3 * j] = u8(b);
      d[3 * j + 1] = u8(g);
      d[3 * j + 2] = u8(r);
    } else {
      Store32(d + 4 * j, (Load32(d + 4 * j) & 0xFF000000u) | b | g << 8 | r << 16);
    }
  }
}

void Reverse(u8* __restrict to, const u8* __restrict from, ptrdiff_t n) {
  for (ptrdiff_t j = 0; j < n; ++j) to[j] = from[n - 1 - j];
}

// Runs fill(planes, firstPair, pairCount) over pairs [i0, i1) in chunks and
// writes each chunk to the row whose pixel 0 is at o. A mirrored row (O < 0)
// is written from its lowest address with the planes reversed.
template <int O, class Fill>
void PairsToRow(u8* o, ptrdiff_t i0, ptrdiff_t i1, bool kIsBlue, Fill fill) {
  constexpr int B = Abs(O);
  Planes pl;
  [[maybe_unused]] Planes reversed;
  for (ptrdiff_t c = i0; c < i1; c += kChunkPairs) {
    const ptrdiff_t n = 2 * std::min(kChunkPairs, i1 - c);  // pixels 2c .. 2c + n - 1
    fill(pl, c, n / 2);
    const Planes* src = &pl;
    u8* d = o + 2 * c * B;
    if constexpr (O < 0) {
      Reverse(reversed.k, pl.k, n);
      Reverse(reversed.g, pl.g, n);
      Reverse(reversed.l, pl.l, n);
      src = &reversed;
      d = o - (2 * c + n - 1) * B;
    }
    if (kIsBlue)
      Interleave<B, 0>(d, n, src->k, src->g, src->l);
    else
      Interleave<B, 2>(d, n, src->k, src->g, src->l);
  }
}

// P, C, N: the rows above, at and below (P: row 1 in row 0 for fast);
// pairs i0 .. i0 + n - 1 with i0 >= 1 into plane slots 0 .. 2n - 1.
template <int S, int Gpar>
void FastPlanes(Planes& pl, const u8* __restrict P, const u8* __restrict C, ptrdiff_t i0,
                ptrdiff_t n) {
  for (ptrdiff_t j = 0; j < n; ++j) {
    const ptrdiff_t i = i0 + j;
    std::uint16_t c0, c1, cm, cl, p0, p1, pm, pl1;
    LoadPair<S>(C, i, c0, c1);
    LoadPair<S>(C, i - 1, cm, cl);  // cl: column 2i - 1
    LoadPair<S>(P, i, p0, p1);
    LoadPair<S>(P, i - 1, pm, pl1);
    (void)cm, (void)pm;
    if constexpr (Gpar == 0)  // green at 2i
      PutPlanes(pl.k, pl.g, pl.l, j, cl, c0, p0, c1, c0, p0);
    else
      PutPlanes(pl.k, pl.g, pl.l, j, c0, cl, pl1, c0, c1, p1);
  }
}

template <int S, int Gpar>
void AveragePlanes(Planes& pl, const u8* __restrict P, const u8* __restrict C, ptrdiff_t i0,
                   ptrdiff_t n) {
  for (ptrdiff_t j = 0; j < n; ++j) {
    const ptrdiff_t i = i0 + j;
    std::uint16_t c0, c1, cm, cl, p0, p1, pm, pl1;
    LoadPair<S>(C, i, c0, c1);
    LoadPair<S>(C, i - 1, cm, cl);
    LoadPair<S>(P, i, p0, p1);
    LoadPair<S>(P, i - 1, pm, pl1);
    (void)cm, (void)pm;
    if constexpr (Gpar == 0)
      PutPlanes(pl.k, pl.g, pl.l, j, cl, (c0 + pl1) >> 1, p0, c1, (c0 + p1) >> 1, p0);
    else
      PutPlanes(pl.k, pl.g, pl.l, j, c0, (cl + p0) >> 1, pl1, c0, (c1 + p0) >> 1, p1);
  }
}

// Green at a red-like or blue-like site along the smaller gradient. 16-bit
// arithmetic throughout (sums of four samples fit), so the loops keep 16
// lanes per 256-bit vector.
inline std::uint16_t GradientGreen(std::uint16_t l, std::uint16_t r, std::uint16_t a,
                                   std::uint16_t b) {
  using u16 = std::uint16_t;
  const u16 gradH = u16(std::max(l, r) - std::min(l, r));
  const u16 gradV = u16(std::max(a, b) - std::min(a, b));
  const u16 hs = u16(l + r), vs = u16(a + b);
  const u16 h = u16(hs >> 1), v = u16(vs >> 1), both = u16(u16(hs + vs) >> 2);
  return gradH < gradV ? h : gradV < gradH ? v : both;
}

template <int S, int Gpar>
void HighQualityPlanes(Planes& pl, const u8* __restrict P, const u8* __restrict C,
                       const u8* __restrict N, ptrdiff_t i0, ptrdiff_t n) {
  using u16 = std::uint16_t;
  for (ptrdiff_t j = 0; j < n; ++j) {
    const ptrdiff_t i = i0 + j;
    std::uint16_t c0, c1, cm, cl, cn, cx, p0, p1, pm, pl1, pn, px, n0, n1, nm, nl, nn, nx;
    LoadPair<S>(C, i, c0, c1);
    LoadPair<S>(C, i - 1, cm, cl);  // cl: column 2i - 1
    LoadPair<S>(C, i + 1, cn, cx);  // cn: column 2i + 2
    LoadPair<S>(P, i, p0, p1);
    LoadPair<S>(P, i - 1, pm, pl1);
    LoadPair<S>(P, i + 1, pn, px);
    LoadPair<S>(N, i, n0, n1);
    LoadPair<S>(N, i - 1, nm, nl);
    LoadPair<S>(N, i + 1, nn, nx);
    (void)cm, (void)cx, (void)pm, (void)px, (void)nm, (void)nx;
    if constexpr (Gpar == 0)  // green at 2i, K at 2i + 1
      PutPlanes(pl.k, pl.g, pl.l, j, u16(cl + c1) >> 1, c0, u16(p0 + n0) >> 1, c1,
                GradientGreen(u16(c0), u16(cn), u16(p1), u16(n1)), u16(p0 + pn + n0 + nn) >> 2);
    else  // K at 2i, green at 2i + 1
      PutPlanes(pl.k, pl.g, pl.l, j, c0, GradientGreen(u16(cl), u16(c1), u16(p0), u16(n0)),
                u16(pl1 + p1 + nl + n1) >> 2, u16(c0 + cn) >> 1, c1, u16(p1 + n1) >> 1);
  }
}

// High quality in the first or last row: V is the one neighbouring row.
template <int S, int Gpar>
void HighQualityEdgePlanes(Planes& pl, const u8* __restrict V, const u8* __restrict C, ptrdiff_t i0,
                           ptrdiff_t n) {
  using u16 = std::uint16_t;
  for (ptrdiff_t j = 0; j < n; ++j) {
    const ptrdiff_t i = i0 + j;
    std::uint16_t c0, c1, cm, cl, cn, cx, v0, v1, vm, vl, vn, vx;
    LoadPair<S>(C, i, c0, c1);
    LoadPair<S>(C, i - 1, cm, cl);
    LoadPair<S>(C, i + 1, cn, cx);
    LoadPair<S>(V, i, v0, v1);
    LoadPair<S>(V, i - 1, vm, vl);
    LoadPair<S>(V, i + 1, vn, vx);
    (void)cm, (void)cx, (void)vm, (void)vx;
    if constexpr (Gpar == 0)
      PutPlanes(pl.k, pl.g, pl.l, j, u16(cl + c1) >> 1, c0, v0, c1, u16(c0 + cn) >> 1,
                u16(v0 + vn) >> 1);
    else
      PutPlanes(pl.k, pl.g, pl.l, j, c0, u16(cl + c1) >> 1, u16(vl + v1) >> 1, u16(c0 + cn) >> 1,
                c1, v1);
  }
}

// ---- Frames -----------------------------------------------------------------------

// The vector loops take what they can of a row (8-bit samples read forwards,
// output written forwards), from pixel 2 on; returns the first pair left.
template <int S, int O>
ptrdiff_t VectorPairs(int (*row)(const simd::RowArgs&), const u8* P, const u8* C, const u8* N,
                      u8* o, ptrdiff_t pairs, RowPhase ph, bool stream) {
  if constexpr (S == 1 && O > 0)
    return row(simd::RowArgs{P, C, N, o, 2, int(2 * pairs), ph.gpar == 0, ph.kIsBlue, O,
                             stream}) /
           2;
  return 1;
}

// Large outputs are written past the caches.
template <int O>
bool Stream(int w, int h) {
  return simd::StreamOutput(std::int64_t(w) * h * Abs(O));
}

// Pairs [i0, i1) of a row through the plane loop for its phase.
#define QF_PAIRS(Loop, ph, i0, i1, ...)                                            \
  PairsToRow<O>(o, i0, i1, ph.kIsBlue, [&](Planes& pl, ptrdiff_t c, ptrdiff_t n) { \
    if (ph.gpar == 0)                                                              \
      Loop<S, 0>(pl, __VA_ARGS__, c, n);                                           \
    else                                                                           \
      Loop<S, 1>(pl, __VA_ARGS__, c, n);                                           \
  })

struct FastMethod {
  template <int S, int O>
  static void Frame(const Mosaic<S>& m, const OutRows<O>& out, bool brf, bool gf, bool) {
    const simd::Table& vec = simd::Active();
    const bool stream = Stream<O>(m.w, m.h);
    const ptrdiff_t pairs = m.w / 2;  // whole pairs; an odd last column per pixel
    for (int y = 0; y < m.h; ++y) {
      const RowPhase ph = PhaseOfRow(y, brf, gf);
      const u8* C = m.row(y);
      const u8* P = m.row(std::min(y == 0 ? 1 : y - 1, m.h - 1));
      u8* o = out.row(y);
      const ptrdiff_t first = VectorPairs<S, O>(vec.fast, P, C, nullptr, o, pairs, ph, stream);
      QF_PAIRS(FastPlanes, ph, first, pairs, P, C);
      // The border pixels after the row: their cache lines are in by now.
      for (int x : {0, 1, m.w - 1})
        if (x < m.w && (x < 2 || x >= 2 * pairs))
          PutPixel(o + ptrdiff_t(x) * O, FastPixel(m, x, y, IsGreen(x, ph)), ph.kIsBlue);
    }
  }
};

struct AverageMethod {
  template <int S, int O>
  static void Frame(const Mosaic<S>& m, const OutRows<O>& out, bool brf, bool gf, bool) {
    const simd::Table& vec = simd::Active();
    const bool stream = Stream<O>(m.w, m.h);
    const ptrdiff_t pairs = m.w / 2;
    for (int y = 0; y < m.h; ++y) {
      const RowPhase ph = PhaseOfRow(y, brf, gf);
      const u8* C = m.row(y);
      u8* o = out.row(y);
      if (y == 0) {  // row 0 as the fast method, with row 1 as the row above
        const u8* P = m.row(std::min(1, m.h - 1));
        const ptrdiff_t first = VectorPairs<S, O>(vec.fast, P, C, nullptr, o, pairs, ph, stream);
        QF_PAIRS(FastPlanes, ph, first, pairs, P, C);
      } else {
        const u8* P = m.row(y - 1);
        const ptrdiff_t first = VectorPairs<S, O>(vec.average, P, C, nullptr, o, pairs, ph, stream);
        QF_PAIRS(AveragePlanes, ph, first, pairs, P, C);
      }
      for (int x : {0, 1, m.w - 1})
        if (x < m.w && (x < 2 || x >= 2 * pairs))
          PutPixel(o + ptrdiff_t(x) * O, AveragePixel(m, x, y, IsGreen(x, ph)), ph.kIsBlue);
    }
  }
};

struct HighQualityMethod {
  // halfSum: the 8-bit direct kernel's rounding of a blue-like corner's green.
  template <int S, int O>
  static void Frame(const Mosaic<S>& m, const OutRows<O>& out, bool brf, bool gf, bool halfSum) {
    // Pairs whose neighbours (columns 2i - 1 .. 2i + 2) are inside; the loop
    // loads whole pairs, so it reads up to column 2i + 3.
    const ptrdiff_t pairs = std::max(1, (m.w - 2) / 2);
    const simd::Table& vec = simd::Active();
    // Its arithmetic hides the cache fills: streaming does not pay here.
    const bool stream = false;
    auto pixel = [&](u8* o, int x, int y, RowPhase ph) {
      PutPixel(o + ptrdiff_t(x) * O,
               HighQualityPixel(m, x, y, IsGreen(x, ph), halfSum && ph.kIsBlue), ph.kIsBlue);
    };
    for (int y = 0; y < m.h; ++y) {
      const RowPhase ph = PhaseOfRow(y, brf, gf);
      u8* o = out.row(y);
      const u8* C = m.row(y);
      if (m.h < 2) {
        for (int x = 2; x < 2 * pairs; ++x) pixel(o, x, y, ph);
      } else if (y == 0 || y == m.h - 1) {
        const u8* V = m.row(y == 0 ? 1 : y - 1);
        QF_PAIRS(HighQualityEdgePlanes, ph, 1, pairs, V, C);
      } else {
        const u8 *P = m.row(y - 1), *N = m.row(y + 1);
        const ptrdiff_t first = VectorPairs<S, O>(vec.highQuality, P, C, N, o, pairs, ph, stream);
        QF_PAIRS(HighQualityPlanes, ph, first, pairs, P, C, N);
      }
      for (int x = 0; x < m.w; ++x) {
        if (x == 2 && pairs > 1) x = int(2 * pairs);
        if (x < m.w) pixel(o, x, y, ph);
      }
    }
  }
};

#undef QF_PAIRS

// AVX2 copies of the frame loops, chosen at run time; the default copy is the
// baseline instruction set.
bool HasAvx2() {
  return ActiveInstructionSet() == InstructionSet::Avx2;
}

template <class M, int S, int O>
void FrameBaseline(const Mosaic<S>& m, const OutRows<O>& out, bool brf, bool gf, bool q) {
  M::template Frame<S, O>(m, out, brf, gf, q);
}

template <class M, int S, int O>
[[gnu::target("avx2"), gnu::flatten]] void FrameAvx2(const Mosaic<S>& m, const OutRows<O>& out,
                                                     bool brf, bool gf, bool q) {
  M::template Frame<S, O>(m, out, brf, gf, q);
}

template <class M, int S, int O>
void RunFrame(const Mosaic<S>& m, const OutRows<O>& out, bool brf, bool gf, bool q) {
  if (HasAvx2())
    FrameAvx2<M, S, O>(m, out, brf, gf, q);
  else
    FrameBaseline<M, S, O>(m, out, brf, gf, q);
  simd::StoreFence();
}

// Direct kernel: source orientation, stored at the flipped place.
template <class M, SampleDepth In, PixelFormat Out>
void Direct(u8* out, const u8* src, int w, int h, bool brf, bool gf, bool flipX, bool flipY,
            bool q) {
  if (w <= 0 || h <= 0) return;
  constexpr int S = Step(In), B = BytesPerPixel(Out);
  const Mosaic<S> m{src, w, h, false, false};
  if (flipX)
    RunFrame<M, S, -B>(m, OutRows<-B>{out, w, h, !flipY}, brf, gf, q);
  else
    RunFrame<M, S, B>(m, OutRows<B>{out, w, h, !flipY}, brf, gf, q);
}

// Two-pass kernel, both passes in one sweep: the completion rules work on the
// mosaic as it lies in the buffer, which is the source read in flipped order.
template <class M, SampleDepth In, PixelFormat Out>
void TwoPass(u8* out, const u8* src, int w, int h, bool brf, bool gf, bool flipX, bool flipY,
             bool fields) {
  if (w <= 0 || h <= 0) return;
  constexpr int S = Step(In), B = BytesPerPixel(Out);
  bool bufBrf, bufGf;
  BufferPhase(w, h, brf, gf, flipX, flipY, &bufBrf, &bufGf);
  const OutRows<B> o{out, w, h, false};
  if (flipX)
    RunFrame<M, -S, B>(Mosaic<-S>{src, w, h, fields, !flipY}, o, bufBrf, bufGf, false);
  else
    RunFrame<M, S, B>(Mosaic<S>{src, w, h, fields, !flipY}, o, bufBrf, bufGf, false);
}

// Replicate and grey copy: every output byte is the pixel's own sample.
template <int S, int O, bool AllFour>
void ReplicateRow(u8* __restrict o, const u8* __restrict s, int w) {
  for (int x = 0; x < w; ++x) {
    const unsigned v = s[x * S];
    if constexpr (Abs(O) == 1) {
      o[x * O] = u8(v);
    } else if constexpr (Abs(O) == 3) {
      o[x * O] = o[x * O + 1] = o[x * O + 2] = u8(v);
    } else if constexpr (AllFour) {
      Store32(o + x * O, v * 0x01010101u);
    } else {  // keeps the fourth byte
      Store32(o + x * O, (Load32(o + x * O) & 0xFF000000u) | v * 0x010101u);
    }
  }
}

template <int S, int O, bool AllFour>
void ReplicateFrame(const Mosaic<S>& m, const OutRows<O>& out) {
  for (int y = 0; y < m.h; ++y) ReplicateRow<S, O, AllFour>(out.row(y), m.row(y), m.w);
}

template <int S, int O, bool AllFour>
[[gnu::target("avx2"), gnu::flatten]] void ReplicateFrameAvx2(const Mosaic<S>& m,
                                                              const OutRows<O>& out) {
  ReplicateFrame<S, O, AllFour>(m, out);
}

template <int S, int B, bool AllFour>
void Replicate(u8* out, const u8* src, int w, int h, bool flipX, bool flipY, bool fields) {
  if (w <= 0 || h <= 0) return;
  const Mosaic<S> m{src, w, h, fields, false};
  if (flipX) {
    const OutRows<-B> o{out, w, h, !flipY};
    HasAvx2() ? ReplicateFrameAvx2<S, -B, AllFour>(m, o) : ReplicateFrame<S, -B, AllFour>(m, o);
  } else {
    const OutRows<B> o{out, w, h, !flipY};
    HasAvx2() ? ReplicateFrameAvx2<S, B, AllFour>(m, o) : ReplicateFrame<S, B, AllFour>(m, o);
  }
}

// ---- The standalone completion passes (in place on the output buffer) -----------

// The buffer seen as a mosaic: the byte holding each pixel's own sample.
template <int B>
struct BufferMosaic {
  const u8* buf;
  int w, h;
  bool brf, gf;
  int at(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    const RowPhase ph = PhaseOfRow(y, brf, gf);
    const int ch = IsGreen(x, ph) ? 1 : ph.kIsBlue ? 0 : 2;
    return buf[(ptrdiff_t(y) * w + x) * B + ch];
  }
};

// In place. Only the two-by-two average changes a byte that others read (the
// green of a green-like site off row 0 and column 0, read by pixels below and
// to the right of it); running from the last pixel backwards, every pixel is
// computed from the scattered samples, as the one-sweep kernels do.
template <int B, class Rule>
void Complete(u8* buf, int w, int h, bool brf, bool gf, Rule rule) {
  if (w <= 0 || h <= 0) return;
  const BufferMosaic<B> m{buf, w, h, brf, gf};
  for (int y = h - 1; y >= 0; --y) {
    const RowPhase ph = PhaseOfRow(y, brf, gf);
    for (int x = w - 1; x >= 0; --x)
      PutPixel(buf + (ptrdiff_t(y) * w + x) * B, rule(m, x, y, IsGreen(x, ph)), ph.kIsBlue);
  }
}

}  // namespace

void BufferPhase(int w, int h, bool blueRowFirst, bool greenFirst, bool flipX, bool flipY,
                 bool* bufBlueRowFirst, bool* bufGreenFirst) {
  // Buffer row 0 is frame row h - 1 (flipY clear); buffer column 0 is frame
  // column w - 1 (flipX set). An odd distance moves the phase by one.
  const bool rowShift = !flipY && ((h - 1) & 1) != 0;
  const bool colShift = flipX && ((w - 1) & 1) != 0;
  *bufBlueRowFirst = blueRowFirst != rowShift;
  *bufGreenFirst = (greenFirst != rowShift) != colShift;
}

template <SampleDepth In, PixelFormat Out>
void DemosaicReplicate(u8* out, const u8* src, int w, int h, bool flipX, bool flipY) {
  static_assert(Out != PixelFormat::Grey8);
  Replicate<Step(In), BytesPerPixel(Out), In == SampleDepth::Bits8>(out, src, w, h, flipX, flipY,
                                                                    false);
}

template <SampleDepth In>
void CopyGrey(u8* out, const u8* src, int w, int h, bool flipX, bool flipY, bool fields) {
  Replicate<Step(In), 1, false>(out, src, w, h, flipX, flipY, fields);
}

template <SampleDepth In, PixelFormat Out>
void DemosaicFast(u8* out, const u8* src, int w, int h, bool blueRowFirst, bool greenFirst,
                  bool flipX, bool flipY) {
  Direct<FastMethod, In, Out>(out, src, w, h, blueRowFirst, greenFirst, flipX, flipY, false);
}

template <SampleDepth In, PixelFormat Out>
void DemosaicHighQuality(u8* out, const u8* src, int w, int h, bool blueRowFirst, bool greenFirst,
                         bool flipX, bool flipY) {
  Direct<HighQualityMethod, In, Out>(out, src, w, h, blueRowFirst, greenFirst, flipX, flipY,
                                     In == SampleDepth::Bits8);
}

template <SampleDepth In, PixelFormat Out>
void DemosaicFieldsReplicate(u8* out, const u8* src, int w, int h, bool flipX, bool flipY,
                             bool fields) {
  static_assert(Out != PixelFormat::Grey8);
  Replicate<Step(In), BytesPerPixel(Out), false>(out, src, w, h, flipX, flipY, fields);
}

template <SampleDepth In, PixelFormat Out>
void DemosaicFieldsFast(u8* out, const u8* src, int w, int h, bool blueRowFirst, bool greenFirst,
                        bool flipX, bool flipY, bool fields) {
  TwoPass<FastMethod, In, Out>(out, src, w, h, blueRowFirst, greenFirst, flipX, flipY, fields);
}

template <SampleDepth In, PixelFormat Out>
void DemosaicFieldsHighQuality(u8* out, const u8* src, int w, int h, bool blueRowFirst,
                               bool greenFirst, bool flipX, bool flipY, bool fields) {
  TwoPass<HighQualityMethod, In, Out>(out, src, w, h, blueRowFirst, greenFirst, flipX, flipY,
                                      fields);
}

template <SampleDepth In, PixelFormat Out>
void DemosaicAverage(u8* out, const u8* src, int w, int h, bool blueRowFirst, bool greenFirst,
                     bool flipX, bool flipY, bool fields) {
  TwoPass<AverageMethod, In, Out>(out, src, w, h, blueRowFirst, greenFirst, flipX, flipY, fields);
}

template <SampleDepth In, PixelFormat Out>
void ScatterMosaic(u8* out, const u8* src, int w, int h, bool blueRowFirst, bool greenFirst,
                   bool flipX, bool flipY, bool fields) {
  if (w <= 0 || h <= 0) return;
  constexpr int S = Step(In), B = BytesPerPixel(Out);
  const Mosaic<S> m{src, w, h, fields, false};
  const OutRows<B> o{out, w, h, !flipY};
  for (int y = 0; y < h; ++y) {
    const RowPhase ph = PhaseOfRow(y, blueRowFirst, greenFirst);
    const u8* s = m.row(y);
    u8* row = o.row(y);
    for (int x = 0; x < w; ++x) {
      const int ch = IsGreen(x, ph) ? 1 : ph.kIsBlue ? 0 : 2;
      row[ptrdiff_t(flipX ? w - 1 - x : x) * B + ch] = s[ptrdiff_t(x) * S];
    }
  }
}

template <PixelFormat Out>
void CompleteReplicate(u8* buf, int w, int h, bool bufBlueRowFirst, bool bufGreenFirst) {
  Complete<BytesPerPixel(Out)>(buf, w, h, bufBlueRowFirst, bufGreenFirst,
                               [](const auto& m, int x, int y, bool) {
                                 const int v = m.at(x, y);
                                 return KGL{v, v, v};
                               });
}

template <PixelFormat Out>
void CompleteFast(u8* buf, int w, int h, bool bufBlueRowFirst, bool bufGreenFirst) {
  Complete<BytesPerPixel(Out)>(
      buf, w, h, bufBlueRowFirst, bufGreenFirst,
      [](const auto& m, int x, int y, bool isG) { return FastPixel(m, x, y, isG); });
}

template <PixelFormat Out>
void CompleteHighQuality(u8* buf, int w, int h, bool bufBlueRowFirst, bool bufGreenFirst) {
  Complete<BytesPerPixel(Out)>(
      buf, w, h, bufBlueRowFirst, bufGreenFirst,
      [](const auto& m, int x, int y, bool isG) { return HighQualityPixel(m, x, y, isG, false); });
}

template <PixelFormat Out>
void CompleteAverage(u8* buf, int w, int h, bool bufBlueRowFirst, bool bufGreenFirst) {
  Complete<BytesPerPixel(Out)>(
      buf, w, h, bufBlueRowFirst, bufGreenFirst,
      [](const auto& m, int x, int y, bool isG) { return AveragePixel(m, x, y, isG); });
}

// ---- Kernel choice ------------------------------------------------------------------

Kernel ChooseKernel(bool monochrome, bool fields, int method, PixelFormat out) {
  if (monochrome) {
    if (out == PixelFormat::Grey8) return Kernel::CopyGrey;
    return fields ? Kernel::DemosaicFieldsReplicate : Kernel::DemosaicReplicate;
  }
  if (out == PixelFormat::Grey8) return Kernel::None;
  switch (method) {
    case kMethodNone:
      return fields ? Kernel::DemosaicFieldsReplicate : Kernel::DemosaicReplicate;
    case kMethodFast:
      return fields ? Kernel::DemosaicFieldsFast : Kernel::DemosaicFast;
    case kMethodHighQuality:
      return fields ? Kernel::DemosaicFieldsHighQuality : Kernel::DemosaicHighQuality;
    case kMethodAverage:
      return Kernel::DemosaicAverage;
    default:
      return Kernel::None;
  }
}

namespace {

template <SampleDepth In, PixelFormat Out>
struct Entries {
  static void Replicate(u8* o, const u8* s, int w, int h, const KernelFlags& f) {
    DemosaicReplicate<In, Out>(o, s, w, h, f.flipX, f.flipY);
  }
  static void Fast(u8* o, const u8* s, int w, int h, const KernelFlags& f) {
    DemosaicFast<In, Out>(o, s, w, h, f.blueRowFirst, f.greenFirst, f.flipX, f.flipY);
  }
  static void HighQuality(u8* o, const u8* s, int w, int h, const KernelFlags& f) {
    DemosaicHighQuality<In, Out>(o, s, w, h, f.blueRowFirst, f.greenFirst, f.flipX, f.flipY);
  }
  static void FieldsReplicate(u8* o, const u8* s, int w, int h, const KernelFlags& f) {
    DemosaicFieldsReplicate<In, Out>(o, s, w, h, f.flipX, f.flipY, f.fields);
  }
  static void FieldsFast(u8* o, const u8* s, int w, int h, const KernelFlags& f) {
    DemosaicFieldsFast<In, Out>(o, s, w, h, f.blueRowFirst, f.greenFirst, f.flipX, f.flipY,
                                f.fields);
  }
  static void FieldsHighQuality(u8* o, const u8* s, int w, int h, const KernelFlags& f) {
    DemosaicFieldsHighQuality<In, Out>(o, s, w, h, f.blueRowFirst, f.greenFirst, f.flipX, f.flipY,
                                       f.fields);
  }
  static void Average(u8* o, const u8* s, int w, int h, const KernelFlags& f) {
    DemosaicAverage<In, Out>(o, s, w, h, f.blueRowFirst, f.greenFirst, f.flipX, f.flipY, f.fields);
  }

  static KernelFunction Get(Kernel k) {
    switch (k) {
      case Kernel::DemosaicReplicate:
        return &Replicate;
      case Kernel::DemosaicFast:
        return &Fast;
      case Kernel::DemosaicHighQuality:
        return &HighQuality;
      case Kernel::DemosaicFieldsReplicate:
        return &FieldsReplicate;
      case Kernel::DemosaicFieldsFast:
        return &FieldsFast;
      case Kernel::DemosaicFieldsHighQuality:
        return &FieldsHighQuality;
      case Kernel::DemosaicAverage:
        return &Average;
      default:
        return nullptr;
    }
  }
};

template <SampleDepth In>
void GreyEntry(u8* o, const u8* s, int w, int h, const KernelFlags& f) {
  CopyGrey<In>(o, s, w, h, f.flipX, f.flipY, f.fields);
}

}  // namespace

KernelFunction KernelEntry(Kernel kernel, SampleDepth in, PixelFormat out) {
  const bool b8 = in == SampleDepth::Bits8;
  if (kernel == Kernel::CopyGrey) {
    if (out != PixelFormat::Grey8) return nullptr;
    return b8 ? &GreyEntry<SampleDepth::Bits8> : &GreyEntry<SampleDepth::Bits16>;
  }
  switch (out) {
    case PixelFormat::Rgb24:
      return b8 ? Entries<SampleDepth::Bits8, PixelFormat::Rgb24>::Get(kernel)
                : Entries<SampleDepth::Bits16, PixelFormat::Rgb24>::Get(kernel);
    case PixelFormat::Rgb32:
      return b8 ? Entries<SampleDepth::Bits8, PixelFormat::Rgb32>::Get(kernel)
                : Entries<SampleDepth::Bits16, PixelFormat::Rgb32>::Get(kernel);
    default:
      return nullptr;
  }
}

bool ChooseKernelForCode(std::uint32_t mosaicCode, int method, SampleDepth in, PixelFormat out,
                         bool flipX, bool flipY, KernelChoice* choice) {
  *choice = KernelChoice{};
  const rawformats::MosaicCode* code = rawformats::FindMosaicCode(mosaicCode);
  if (!code) return false;
  const Kernel kernel = ChooseKernel(code->monochrome, code->fields, method, out);
  const KernelFunction run = KernelEntry(kernel, in, out);
  if (!run) return false;
  choice->kernel = kernel;
  choice->run = run;
  choice->flags = KernelFlags{code->blueRowFirst, code->greenFirst, flipX, flipY, code->fields};
  choice->monochrome = code->monochrome;
  choice->cmy = code->cmy;
  return true;
}

// ---- Instantiations ----------------------------------------------------------------

#define QF_INSTANTIATE(In, Out)                                                                   \
  template void DemosaicReplicate<In, Out>(u8*, const u8*, int, int, bool, bool);                 \
  template void DemosaicFast<In, Out>(u8*, const u8*, int, int, bool, bool, bool, bool);          \
  template void DemosaicHighQuality<In, Out>(u8*, const u8*, int, int, bool, bool, bool, bool);   \
  template void DemosaicFieldsReplicate<In, Out>(u8*, const u8*, int, int, bool, bool, bool);     \
  template void DemosaicFieldsFast<In, Out>(u8*, const u8*, int, int, bool, bool, bool, bool,     \
                                            bool);                                                \
  template void DemosaicFieldsHighQuality<In, Out>(u8*, const u8*, int, int, bool, bool, bool,    \
                                                   bool, bool);                                   \
  template void DemosaicAverage<In, Out>(u8*, const u8*, int, int, bool, bool, bool, bool, bool); \
  template void ScatterMosaic<In, Out>(u8*, const u8*, int, int, bool, bool, bool, bool, bool);

QF_INSTANTIATE(SampleDepth::Bits8, PixelFormat::Rgb24)
QF_INSTANTIATE(SampleDepth::Bits8, PixelFormat::Rgb32)
QF_INSTANTIATE(SampleDepth::Bits16, PixelFormat::Rgb24)
QF_INSTANTIATE(SampleDepth::Bits16, PixelFormat::Rgb32)
#undef QF_INSTANTIATE

template void CopyGrey<SampleDepth::Bits8>(u8*, const u8*, int, int, bool, bool, bool);
template void CopyGrey<SampleDepth::Bits16>(u8*, const u8*, int, int, bool, bool, bool);

template void CompleteReplicate<PixelFormat::Rgb24>(u8*, int, int, bool, bool);
template void CompleteReplicate<PixelFormat::Rgb32>(u8*, int, int, bool, bool);
template void CompleteFast<PixelFormat::Rgb24>(u8*, int, int, bool, bool);
template void CompleteFast<PixelFormat::Rgb32>(u8*, int, int, bool, bool);
template void CompleteHighQuality<PixelFormat::Rgb24>(u8*, int, int, bool, bool);
template void CompleteHighQuality<PixelFormat::Rgb32>(u8*, int, int, bool, bool);
template void CompleteAverage<PixelFormat::Rgb24>(u8*, int, int, bool, bool);
template void CompleteAverage<PixelFormat::Rgb32>(u8*, int, int, bool, bool);

}  // namespace imaging
