// Sub-pixel interpolation: the cubic convolution kernel (a = -1), its table sampled in
// twentieths of a sample, and the up-sampling of one-dimensional 16-bit profiles.
#pragma once

#include <array>
#include <cstdint>

namespace sensorshift {

inline constexpr int kSubpixFactor = 20;
inline constexpr int kCubicKernelTableSize = 4 * kSubpixFactor + 1;  // x = -2 ... +2

// Entry m holds the kernel at x = (m - 40) / 20.
extern std::array<float, kCubicKernelTableSize> CubicKernelTable;

// The kernel at x = i / n.
double CubicKernel(int i, int n);
// Fills CubicKernelTable with CubicKernel(i, 20), i = -40 ... 40.
void BuildCubicKernelTable();

// Reads n samples of in and writes n x factor samples to out: the cubic interpolation of
// the input at every 1/factor of a sample, rounded (+0.5, truncated toward zero) and
// limited to the 16-bit range. The first and last 2 x factor outputs are 0; n < 5 leaves
// every output 0. factor < 1 writes nothing.
void UpsampleProfile(std::int16_t* out, const std::int16_t* in, int n, int factor);

}  // namespace sensorshift
