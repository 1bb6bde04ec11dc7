// The still-image filters as plain functions over B, G, R images (rows back to
// back, pixel (x, y) at byte (y * width + x) * 3), working in place. No state,
// no Qt: the filter engine's window calls them on HighResImageBuffer.
//
// Every function that needs working memory returns false, with the image
// unchanged, when it cannot have it. Progress, when given, is called with the
// row's percentage each time that value changes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win/WinTypes.h"

namespace filterkernels {

using Progress = std::function<void(int percent)>;

// ---- Convolution ---------------------------------------------------------------------------

// 49 coefficients, row r and column c at r * 7 + c, weighing the pixel at
// vertical offset r - 3 and horizontal offset c - 3.
using Kernel7x7 = std::array<std::int32_t, 49>;

struct FixedKernel {
  Kernel7x7 coefficients;
  int bias;
  int divisor;
};
// The built-in kernels 0 .. 15 (3 and 15 have no menu item; 15 is the identity).
inline constexpr int FixedKernelCount = 16;
const FixedKernel& BuiltInKernel(int id);
// Filter 16 runs the kernel of filter 12 after the min/max contrast.
inline constexpr int ClarifyKernelId = 12;

// A user kernel's coefficients lie within +-MaxUserCoefficient, so that every
// sum of the convolution (three channels together included) fits 32 bits.
inline constexpr std::int32_t MaxUserCoefficient = 32767;
bool KernelInRange(const Kernel7x7& kernel);

// For every pixel with 3 <= y < height - 3 and 3 <= x < width - 3: per channel
// the sum of coefficient x value over the 7 x 7 neighbourhood of the image as
// it was; without separateChannels all three become (SB + SG + SR) / 3. Each
// result is sum / divisor + bias (integer division toward zero), clamped to
// 0 .. 255. The outer three rows and columns keep their pixels. A divisor
// below 1 counts as 1. False (nothing changed) for a kernel out of range.
// Progress: y * 100 / (height - 3).
bool Convolve7x7(BYTE* image, int width, int height, const Kernel7x7& kernel, int bias,
                 int divisor, bool separateChannels, const Progress& progress = {});

// ---- Medians -------------------------------------------------------------------------------

// For every pixel with border <= y < height - border and border <= x < width -
// border, from the image as it was (progress y * 100 / (height - border)).
// Each channel on its own: the middle of its nine values (filter 18, border 3).
bool MedianChannels3x3(BYTE* image, int width, int height, const Progress& progress = {});

// The whole pixel whose key is the middle one: the nine pixels of the 3 x 3
// neighbourhood, gathered column by column (column offsets -1, 0, +1, within
// each the row offsets -1, 0, +1), are sorted by key with a stable exchange
// sort and the fifth is taken (filters 19 to 22, border 3; the custom filter
// window's median by sum, border 1).
enum class MedianKey { Red, Green, Blue, Sum };
bool MedianPixels3x3(BYTE* image, int width, int height, MedianKey key, int border = 3,
                     const Progress& progress = {});

// Sorts values[0 .. n) ascending with an exchange sort that swaps only strictly
// greater neighbours, carrying their positions along; returns the position
// that the middle value (index n / 2) had before sorting. -1 for n < 1.
int MedianPosition(int values[], int n);

// ---- Contrast, statistics and black clamp ---------------------------------------------------

// Per-channel statistics of the pixels with 3 <= y < height - 3 and 3 <= x <
// width - 3, channels in B, G, R order. Sums in 64 bits.
struct ChannelStatistics {
  std::int64_t count = 0;
  std::array<int, 3> minimum{};
  std::array<int, 3> maximum{};
  std::array<std::int64_t, 3> sum{};
  std::array<std::int64_t, 3> sumSquares{};  // of the differences from the integer mean
  std::array<int, 3> mean{};                 // sum / count, truncated
  std::array<int, 3> deviation{};            // sample standard deviation, truncated
};
ChannelStatistics InteriorStatistics(const BYTE* image, int width, int height);

// The stretch of each channel: values up to lo map to 0, from hi up to 255.
struct ContrastLimits {
  std::array<int, 3> lo{};
  std::array<int, 3> hi{};
};
// Mode 0: smallest and largest value; mode 1: mean - deviation and mean + 2
// deviations, clamped to 0 .. 255; a channel with lo = hi gets 0 and 255.
// False when there are too few pixels: none for mode 0, fewer than two for
// mode 1 (the deviation divides by the count - 1).
bool ContrastLimitsOf(const ChannelStatistics& statistics, int mode, ContrastLimits& limits);
using ChannelTables = std::array<std::array<BYTE, 256>, 3>;
ChannelTables ContrastTables(const ContrastLimits& limits);

// Maps the channels of the pixels with 3 <= y < height - 3 and 3 <= x < width
// - 3 through the tables (B, G, R).
void ApplyChannelTables(BYTE* image, int width, int height, const ChannelTables& tables,
                        const Progress& progress = {});

// The automatic contrast stretch (mode 0 min/max, 1 standard deviation). False
// when there are too few pixels (nothing changed).
bool AutoContrast(BYTE* image, int width, int height, int mode, const Progress& progress = {});

// Every pixel with 3 <= y < height and 3 <= x < width whose red, green and blue
// are at most 1.5 times those of the reference (truncated) becomes black.
// Progress: y * 100 / (height - 3).
void BlackClamp(BYTE* image, int width, int height, COLORREF reference,
                const Progress& progress = {});

// ---- Whole-image operations -----------------------------------------------------------------

// Every pixel grey 64, except those with 7W/16 < x < 9W/16 and 7H/16 < y <
// 9H/16, which become grey 182.
void DrawTestTarget(BYTE* image, int width, int height);
// Every byte b becomes 255 - b.
void InvertImage(BYTE* image, std::size_t bytes);
// Every pixel's three bytes become (B + G + R) / 3.
void ConvertToGrey(BYTE* image, int width, int height);

// The engineering test image: with left = real - side / 2, top = imaginary -
// 0.375 side and step side / width (single precision), pixel (x, y) iterates
// z <- (zr^2 - zi^2 - cr, 2 zr zi + ci) from 0 for at most 256 steps with cr =
// left + x step, ci = top + y step; escaping (|z|^2 reaching 4) after step k
// gives blue 4k, green 16k, red 32k (mod 256); never escaping gives blue 0,
// green 200, red 255. Progress: y * 100 / height.
void DrawFractal(BYTE* image, int width, int height, float real, float imaginary, float side,
                 const Progress& progress = {});

// ---- Instruction sets (tests and benchmarks) --------------------------------------------------

// The vector loops exist for the baseline x86-64 set and for AVX2; the best the
// processor has is used unless limited.
enum class InstructionSet { Baseline, Avx2 };
InstructionSet ProcessorInstructionSet();
InstructionSet ActiveInstructionSet();
void LimitInstructionSet(InstructionSet limit);
const char* InstructionSetName(InstructionSet set);

}  // namespace filterkernels
