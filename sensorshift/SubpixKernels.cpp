#include "sensorshift/SubpixKernels.h"

#include <cmath>
#include <vector>

namespace sensorshift {

std::array<float, kCubicKernelTableSize> CubicKernelTable{};

double CubicKernel(int i, int n) {
  const double x = double(i) / n;
  const double c = std::fabs(x);
  if (c < 1) return 1 - 2 * c * c + c * c * c;
  if (c < 2) return 4 - 8 * c + 5 * c * c - c * c * c;
  return 0;
}

void BuildCubicKernelTable() {
  for (int m = 0; m < kCubicKernelTableSize; ++m)
    CubicKernelTable[std::size_t(m)] = float(CubicKernel(m - 2 * kSubpixFactor, kSubpixFactor));
}

void UpsampleProfile(std::int16_t* out, const std::int16_t* in, int n, int factor) {
  if (factor < 1 || n < 1) return;
  const int f = factor;
  const long long total = static_cast<long long>(n) * f;
  // A table of the call's own (the same values as CubicKernelTable for factor 20), so that
  // concurrent calls share nothing.
  std::vector<float> table(std::size_t(4 * f + 1));
  for (int m = 0; m <= 4 * f; ++m) table[std::size_t(m)] = float(CubicKernel(m - 2 * f, f));

  for (long long i = 0; i < total; ++i) out[i] = 0;
  const long long end = static_cast<long long>(f) * (n - 2);
  for (long long i = 2LL * f; i < end; ++i) {
    // Only the spread input samples (multiples of f) within 2f of i are non-zero.
    double s = 0;
    const long long kFirst = (i - 2LL * f + f - 1) / f;
    const long long kLast = (i + 2LL * f) / f;
    for (long long k = kFirst; k <= kLast; ++k) {
      if (in[k] == 0) continue;
      const long long j = k * f - i;
      s = double(s + static_cast<long double>(in[k]) * table[std::size_t(2 * f + j)]);
    }
    const double v = std::trunc(s + 0.5);
    out[i] = std::int16_t(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
  }
}

}  // namespace sensorshift
