/*
 * Maps 8-bit raw colour-mosaic frames in place through one lookup table per colour, built from
 * gamma, gain, offset and colour factors. The setters store their parameters in the globals, build
 * a complete new table set and publish it through LiveRawLuts. ApplyRawLUT fetches the current set
 * once per frame, so a set published meanwhile does not mix into that frame. While no set is
 * published, frames stay unchanged.
 */
#include "viewer/still/Unitrawlut.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

RawLutPublisher LiveRawLuts;

// The colour factors multiply the gain; they reach the tables only when BuildRawLUTs runs.
double RawFactorRed = 1.0;
double RawFactorGreen = 1.0;
double RawFactorBlue = 1.0;
double RawLutGamma = 1.0;
double RawLutGain = 1.0;
double RawLutOffset = 0.0;

// With gamma 2, gain 1 and offset 0, entry 128 is the root of 0.5 times 255, about 180.3, stored
// as 180. The index is divided by 256, so even neutral settings map 128 to 127.
std::uint16_t LutEntry(int i, double gamma, double gain, int offset) {
  const double x = std::pow(double(i) * (1.0 / 256.0), 1.0 / gamma);
  double scaled = x * gain * 255.0;
  // Out-of-range parameters (gamma 0 or below, huge gains) must not reach the
  // integer conversion as infinities or NaNs.
  if (!(scaled > -1e9)) scaled = std::isnan(scaled) ? 0.0 : -1e9;
  if (scaled > 1e9) scaled = 1e9;
  long long v = static_cast<long long>(scaled);  // truncates toward zero
  // The offset is added after the gain, so it shifts the output by whole steps; the result is then
  // held to 0..255.
  v += offset;
  if (v > 255) v = 255;
  if (v < 0) v = 0;
  return std::uint16_t(v);
}

void BuildLutTable(std::uint16_t* table, double gamma, double gain, int offset) {
  for (int i = 0; i < 256; ++i) table[i] = LutEntry(i, gamma, gain, offset);
}

// Call after the 16-bit tables are filled, since the row mappers read only these byte copies.
// LutEntry's 0..255 range makes the narrowing lossless.
void RawLutSet::Finish() {
  for (int i = 0; i < 256; ++i) {
    red8[i] = BYTE(red[i]);
    green8[i] = BYTE(green[i]);
    blue8[i] = BYTE(blue[i]);
  }
}

std::shared_ptr<RawLutSet> MakeRawLutSet(double gamma, double gain, int offset, double red,
                                         double green, double blue) {
  auto set = std::make_shared<RawLutSet>();
  BuildLutTable(set->red.data(), gamma, gain * red, offset);
  BuildLutTable(set->green.data(), gamma, gain * green, offset);
  BuildLutTable(set->blue.data(), gamma, gain * blue, offset);
  set->Finish();
  return set;
}

void BuildRawLUTs(double gamma, double gain, int offset) {
  // The gamma track bar's position 0 means gamma 0: it counts as its smallest step.
  if (!(gamma >= RawLutMinimumGamma)) gamma = RawLutMinimumGamma;
  RawLutGamma = gamma;
  RawLutGain = gain;
  RawLutOffset = offset;
  LiveRawLuts.Publish(
      MakeRawLutSet(gamma, gain, offset, RawFactorRed, RawFactorGreen, RawFactorBlue));
}

void SetRawRGBFactors(double red, double green, double blue) {
  RawFactorRed = red;
  RawFactorGreen = green;
  RawFactorBlue = blue;
  // Rebuilds with the stored settings and publishes, so mapping is active again even after
  // ResetRawLUTs.
  BuildRawLUTs(RawLutGamma, RawLutGain, int(RawLutOffset));
}

void GetRawRGBFactors(double* red, double* green, double* blue) {
  *red = RawFactorRed;
  *green = RawFactorGreen;
  *blue = RawFactorBlue;
}

void ResetRawLUTs() {
  RawFactorRed = RawFactorGreen = RawFactorBlue = 1.0;
  RawLutGamma = RawLutGain = 1.0;
  RawLutOffset = 0.0;
  // Publishing null turns mapping off; a table built from the neutral values would still alter
  // samples.
  LiveRawLuts.Publish(nullptr);
}

namespace {

// Even columns through `even`, odd columns through `odd`; eight samples a
// step, read and written as one word.
void MapRowPortable(BYTE* row, int width, const BYTE* __restrict even,
                    const BYTE* __restrict odd) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    std::uint64_t v;
    // memcpy allows any row alignment. On a little-endian machine the low byte is column x, which
    // is even because x moves in eights.
    std::memcpy(&v, row + x, 8);
    const std::uint64_t m =
        std::uint64_t(even[v & 255]) | std::uint64_t(odd[(v >> 8) & 255]) << 8 |
        std::uint64_t(even[(v >> 16) & 255]) << 16 | std::uint64_t(odd[(v >> 24) & 255]) << 24 |
        std::uint64_t(even[(v >> 32) & 255]) << 32 | std::uint64_t(odd[(v >> 40) & 255]) << 40 |
        std::uint64_t(even[(v >> 48) & 255]) << 48 | std::uint64_t(odd[v >> 56]) << 56;
    std::memcpy(row + x, &m, 8);
  }
  for (; x < width; ++x) row[x] = (x & 1) ? odd[row[x]] : even[row[x]];
}

#if defined(__x86_64__)
// The same with byte permutes: each table is four 64-byte registers, one
// two-register permute per half, the sample's top bit picks the half.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void MapRowVbmi(BYTE* row, int width,
                                                                const BYTE* even,
                                                                const BYTE* odd) {
  const __m512i e0 = _mm512_loadu_si512(even), e1 = _mm512_loadu_si512(even + 64);
  const __m512i e2 = _mm512_loadu_si512(even + 128), e3 = _mm512_loadu_si512(even + 192);
  const __m512i o0 = _mm512_loadu_si512(odd), o1 = _mm512_loadu_si512(odd + 64);
  const __m512i o2 = _mm512_loadu_si512(odd + 128), o3 = _mm512_loadu_si512(odd + 192);
  // Bits 1, 3, 5 and so on are set, one for each odd column.
  const __mmask64 oddColumns = 0xAAAAAAAAAAAAAAAAull;
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    const __m512i v = _mm512_loadu_si512(row + x);
    // The permutes use the low seven bits. Sample 200 has its top bit set and leaves 72, which
    // picks byte 8 of the fourth register: entry 192 + 8 = 200.
    const __mmask64 high = _mm512_movepi8_mask(v);
    const __m512i e = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(e0, v, e1),
                                             _mm512_permutex2var_epi8(e2, v, e3));
    const __m512i o = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(o0, v, o1),
                                             _mm512_permutex2var_epi8(o2, v, o3));
    _mm512_storeu_si512(row + x, _mm512_mask_blend_epi8(oddColumns, e, o));
  }
  // x is a multiple of 64, so the remaining columns keep their even or odd place.
  MapRowPortable(row + x, width - x, even, odd);
}

// Checked once at start-up; MapRowVbmi would raise an illegal instruction on a processor without
// these extensions.
const bool kHaveVbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                       __builtin_cpu_supports("avx512vbmi");
#endif

}  // namespace

// Even rows alternate green and red, odd rows blue and green, each starting at column 0.
void MapRawRow(const RawLutSet& tables, BYTE* row, int width, bool oddRow) {
  if (width <= 0) return;
  const BYTE* even = oddRow ? tables.blue8.data() : tables.green8.data();
  const BYTE* odd = oddRow ? tables.green8.data() : tables.red8.data();
#if defined(__x86_64__)
  if (kHaveVbmi) {
    MapRowVbmi(row, width, even, odd);
    return;
  }
#endif
  MapRowPortable(row, width, even, odd);
}

// Uses the portable loop on every processor and must give the same bytes as MapRawRow.
void MapRawRowPortable(const RawLutSet& tables, BYTE* row, int width, bool oddRow) {
  if (width <= 0) return;
  MapRowPortable(row, width, oddRow ? tables.blue8.data() : tables.green8.data(),
                 oddRow ? tables.green8.data() : tables.red8.data());
}

void MapRawFrame(const RawLutSet& tables, BYTE* data, int width, int height) {
  if (width <= 0 || height <= 0) return;
  // Rows lie back to back without padding. The offset is widened before multiplying so that large
  // frames do not overflow an int.
  for (int y = 0; y < height; ++y) MapRawRow(tables, data + std::ptrdiff_t(y) * width, width, y & 1);
}

void ApplyRawLUTFrom(const RawLutPublisher& publisher, BYTE* data, ULONG length, int width,
                     int height) {
  if (width <= 0 || height <= 0) return;
  // Compared in 64 bits; a buffer that is not exactly one byte per pixel is left untouched.
  if (std::uint64_t(length) != std::uint64_t(width) * std::uint64_t(height)) return;
  // This shared pointer keeps the set alive until the frame is done, even if another is published.
  const std::shared_ptr<const RawLutSet> tables = publisher.Current();
  if (!tables) return;
  MapRawFrame(*tables, data, width, height);
}

void ApplyRawLUT(void* /*context*/, BYTE* data, ULONG length, int width, int height) {
  ApplyRawLUTFrom(LiveRawLuts, data, length, width, height);
}
