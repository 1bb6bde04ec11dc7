#include "viewer/still/Unitrawlut.h"

#include <cmath>
#include <cstddef>

RawLutPublisher LiveRawLuts;

double RawFactorRed = 1.0;
double RawFactorGreen = 1.0;
double RawFactorBlue = 1.0;
double RawLutGamma = 1.0;
double RawLutGain = 1.0;
double RawLutOffset = 0.0;

std::uint16_t LutEntry(int i, double gamma, double gain, int offset) {
  const double x = std::pow(double(i) * (1.0 / 256.0), 1.0 / gamma);
  double scaled = x * gain * 255.0;
  // Out-of-range parameters (gamma 0 or below, huge gains) must not reach the
  // integer conversion as infinities or NaNs.
  if (!(scaled > -1e9)) scaled = std::isnan(scaled) ? 0.0 : -1e9;
  if (scaled > 1e9) scaled = 1e9;
  long long v = static_cast<long long>(scaled);  // truncates toward zero
  v += offset;
  if (v > 255) v = 255;
  if (v < 0) v = 0;
  return std::uint16_t(v);
}

void BuildLutTable(std::uint16_t* table, double gamma, double gain, int offset) {
  for (int i = 0; i < 256; ++i) table[i] = LutEntry(i, gamma, gain, offset);
}

void RawLutSet::Finish() {
  for (int i = 0; i < 256; ++i) {
    red8[i] = BYTE(red[i]);
    green8[i] = BYTE(green[i]);
    blue8[i] = BYTE(blue[i]);
  }
  for (int hi = 0; hi < 256; ++hi)
    for (int lo = 0; lo < 256; ++lo) {
      evenPairs[std::size_t(hi) << 8 | lo] = std::uint16_t(green8[lo] | red8[hi] << 8);
      oddPairs[std::size_t(hi) << 8 | lo] = std::uint16_t(blue8[lo] | green8[hi] << 8);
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
  LiveRawLuts.Publish(nullptr);
}

namespace {

// One row, two samples per lookup; a last odd sample through `even`.
inline void MapRow(BYTE* __restrict row, int width, const std::uint16_t* __restrict pairs,
                   const BYTE* __restrict even) {
  int x = 0;
  for (; x + 1 < width; x += 2) {
    const std::uint16_t mapped = pairs[row[x] | row[x + 1] << 8];
    row[x] = BYTE(mapped);
    row[x + 1] = BYTE(mapped >> 8);
  }
  if (x < width) row[x] = even[row[x]];
}

}  // namespace

void MapRawFrame(const RawLutSet& tables, BYTE* data, int width, int height) {
  if (width <= 0 || height <= 0) return;
  for (int y = 0; y < height; ++y) {
    BYTE* row = data + std::ptrdiff_t(y) * width;
    if (y & 1)
      MapRow(row, width, tables.oddPairs.data(), tables.blue8.data());
    else
      MapRow(row, width, tables.evenPairs.data(), tables.green8.data());
  }
}

void ApplyRawLUTFrom(const RawLutPublisher& publisher, BYTE* data, ULONG length, int width,
                     int height) {
  if (width <= 0 || height <= 0) return;
  if (std::uint64_t(length) != std::uint64_t(width) * std::uint64_t(height)) return;
  const std::shared_ptr<const RawLutSet> tables = publisher.Current();
  if (!tables) return;
  MapRawFrame(*tables, data, width, height);
}

void ApplyRawLUT(void* /*context*/, BYTE* data, ULONG length, int width, int height) {
  ApplyRawLUTFrom(LiveRawLuts, data, length, width, height);
}
