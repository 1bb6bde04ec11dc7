/*
 * Filters a B, G, R image in place with a recursive kernel of 1 x 1 to 4 x 4 coefficients that
 * reaches up and to the left, so later pixels are computed from results already written. Eight
 * coefficient banks are derived from one grid. With several banks in use, the local value range
 * around a pixel sorts it into a class 0 .. 7, which picks its bank; otherwise bank 7 serves the
 * whole image. The readout functions compute the same class for a single pixel and format it as
 * text.
 */
#include "viewer/still/Marloext.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

namespace marlo {

MarloBanks BuildMarloBanks(const MarloExtSettings& s) {
  MarloBanks banks{};
  for (int b = 0; b < 8; ++b) {
    // The divisor falls from 8 in bank 0 to 1 in bank 7, so bank 7 is the grid itself and lower
    // banks lie closer to the identity.
    const float d = 8.0f - 7.0f * std::pow(float(b) / 7.0f, 1.25f);
    for (int m = 0; m < 4; ++m)
      for (int n = 0; n < 4; ++n) {
        const float g = s.grid[std::size_t(m)][std::size_t(n)];
        // Only the centre's distance from 1 is scaled, so a grid summing to 1 gives banks summing
        // to 1. In bank 0 a centre of 3 becomes 1 + 2 / 8 = 1.25 and a neighbour of -1 becomes
        // -0.125.
        banks[std::size_t(b)][std::size_t(m)][std::size_t(n)] =
            (m == 0 && n == 0) ? 1.0f + (g - 1.0f) / d : g / d;
      }
  }
  float mean = 0.0f;
  switch (s.kernelSize) {
    case 2: mean = 0.25f; break;
    case 3: mean = 1.0f / 9.0f; break;
    case 4: mean = 0.0625f; break;
    // Size 1 has no neighbours to average, so the low-pass setting has no effect on it.
    default: return banks;
  }
  const int lowPass = std::clamp(s.banksToLowPass, 0, 8);
  // The lowest banks, used where the range is small, become a plain average. Bank 7 is replaced
  // only when the setting reaches 8.
  for (int b = 0; b < lowPass; ++b)
    for (auto& column : banks[std::size_t(b)]) column.fill(mean);
  return banks;
}

namespace {

// The sample offsets k, k - 2, ..., -k + 2.
template <int K>
struct Lattice {
  static constexpr int count = K;
  // Every second pixel, not centred: K = 3 gives 3, 1, -1 and K = 4 gives 4, 2, 0, -2.
  static constexpr int offset(int i) { return K - 2 * i; }
};

template <int K>
PixelClassReadout ClassOf(const BYTE* image, int width, int height, int x, int y) {
  PixelClassReadout r;
  r.minimum.fill(INT_MAX);
  r.maximum.fill(0);
  const std::size_t rowBytes = std::size_t(width) * 3;
  for (int j = 0; j < K; ++j) {
    // Clamped at both ends, because a readout may ask for a pixel in the first rows or columns,
    // where negative offsets leave the image.
    const int sy = std::clamp(y + Lattice<K>::offset(j), 0, height - 1);
    const BYTE* row = image + rowBytes * std::size_t(sy);
    for (int i = 0; i < K; ++i) {
      const int sx = std::clamp(x + Lattice<K>::offset(i), 0, width - 1);
      const BYTE* p = row + std::size_t(sx) * 3;
      for (int c = 0; c < 3; ++c) {
        const int v = p[2 - c];  // R, G, B
        r.minimum[std::size_t(c)] = std::min(r.minimum[std::size_t(c)], v);
        r.maximum[std::size_t(c)] = std::max(r.maximum[std::size_t(c)], v);
      }
    }
  }
  int total = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    r.range[c] = r.maximum[c] - r.minimum[c];
    total += r.range[c];
  }
  r.meanRange = total / 3;
  // Eight grey levels per class, with 56 and above in class 7: ranges 40, 30 and 20 average 30,
  // which is class 3.
  r.pixelClass = std::min(r.meanRange / 8, 7);
  const BYTE* p = image + rowBytes * std::size_t(y) + std::size_t(x) * 3;
  r.pixel = {p[2], p[1], p[0]};
  return r;
}

// The class alone, for the filter's inner loop.
template <int K>
inline int FastClass(const BYTE* image, int width, int height, int x, int y) {
  int lo[3] = {INT_MAX, INT_MAX, INT_MAX}, hi[3] = {0, 0, 0};
  const std::size_t rowBytes = std::size_t(width) * 3;
  for (int j = 0; j < K; ++j) {
    // Only the upper end is clamped, so callers must pass x and y of at least K - 2.
    const int sy = std::min(y + Lattice<K>::offset(j), height - 1);
    const BYTE* row = image + rowBytes * std::size_t(sy);
    for (int i = 0; i < K; ++i) {
      const int sx = std::min(x + Lattice<K>::offset(i), width - 1);
      const BYTE* p = row + std::size_t(sx) * 3;
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], int(p[c]));
        hi[c] = std::max(hi[c], int(p[c]));
      }
    }
  }
  const int mean = (hi[0] - lo[0] + hi[1] - lo[1] + hi[2] - lo[2]) / 3;
  return std::min(mean / 8, 7);
}

template <int K, bool MultiBank, bool FakeColour>
void Run(BYTE* image, int width, int height, const MarloBanks& banks,
         const filterkernels::Progress& progress) {
  const std::size_t rowBytes = std::size_t(width) * 3;
  int lastPercent = -1;
  // The first K rows and columns are left as they were; starting there keeps the kernel's reach of
  // K - 1 inside the image.
  for (int y = K; y < height; ++y) {
    if (progress) {
      const int percent = int(static_cast<long long>(y) * 100 / height);
      if (percent != lastPercent) progress(lastPercent = percent);
    }
    BYTE* row = image + rowBytes * std::size_t(y);
    for (int x = K; x < width; ++x) {
      // The class window sees the image as the filter has left it so far; its
      // negative offsets stay inside the image, since x, y >= K.
      int cls = 7;
      if constexpr (MultiBank) cls = FastClass<K>(image, width, height, x, y);
      const MarloBank& bank = banks[std::size_t(cls)];
      BYTE* out = row + std::size_t(x) * 3;
      for (int c = 0; c < 3; ++c) {
        float sum = 0.0f;
        // m steps left and n steps up, so the grid's first index is horizontal. Apart from the
        // pixel itself, the values read are already filtered wherever they lie beyond the
        // untouched border.
        for (int m = 0; m < K; ++m)
          for (int n = 0; n < K; ++n)
            sum += bank[std::size_t(m)][std::size_t(n)] *
                   float(out[c - std::ptrdiff_t(n) * std::ptrdiff_t(rowBytes) - m * 3]);
        // The fraction is dropped before clamping, and the stored byte is what later pixels read.
        const int v = int(sum);
        out[c] = BYTE(std::clamp(v, 0, 255));
      }
      if constexpr (FakeColour) {
        // The class group is kept in blue's two lowest bits until the filter has finished;
        // painting at once would feed the paint into later sums and windows. A blue of 200 in
        // class 7 is stored as 201.
        const BYTE tag = cls >= 6 ? 1 : cls <= 1 ? 2 : 0;
        out[0] = BYTE((out[0] & ~3) | tag);
      }
    }
  }
  if constexpr (FakeColour) {
    // In B, G, R order: classes 2 .. 5 turn blue, 6 and 7 green, 0 and 1 red. Tag 3 is never
    // written; its entry only completes the range of the mask. With a single bank the class stays
    // 7, so all painted pixels are green.
    static constexpr BYTE paint[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 0, 0}};
    for (int y = K; y < height; ++y) {
      BYTE* p = image + rowBytes * std::size_t(y) + std::size_t(K) * 3;
      for (int x = K; x < width; ++x, p += 3) {
        const BYTE* colour = paint[p[0] & 3];
        p[0] = colour[0];
        p[1] = colour[1];
        p[2] = colour[2];
      }
    }
  }
}

// Turns the two settings into template arguments once per image, so the pixel loop does not test
// them.
template <int K>
void RunK(BYTE* image, int width, int height, const MarloExtSettings& s, const MarloBanks& banks,
          const filterkernels::Progress& progress) {
  if (s.multiBank)
    s.fakeColour ? Run<K, true, true>(image, width, height, banks, progress)
                 : Run<K, true, false>(image, width, height, banks, progress);
  else
    s.fakeColour ? Run<K, false, true>(image, width, height, banks, progress)
                 : Run<K, false, false>(image, width, height, banks, progress);
}

}  // namespace

PixelClassReadout MarloPixelClass(const BYTE* image, int width, int height, int kernelSize, int x,
                                  int y) {
  if (!image || width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height)
    return {};
  switch (kernelSize) {
    case 1: return ClassOf<1>(image, width, height, x, y);
    case 2: return ClassOf<2>(image, width, height, x, y);
    case 3: return ClassOf<3>(image, width, height, x, y);
    case 4: return ClassOf<4>(image, width, height, x, y);
    default: return {};
  }
}

std::string PixelClassRangeText(const PixelClassReadout& r) {
  std::string text = "Range RGB:";
  for (std::size_t c = 0; c < 3; ++c) {
    if (c) text += ", ";
    text += std::to_string(r.minimum[c]) + "-" + std::to_string(r.maximum[c]);
  }
  return text;
}

// Pixel (10, 20, 30) with ranges 28, 22 and 15 averages 21, class 2, and reads "RGB: (10,20,30) =>
// 28 - 22 - 15[2]".
std::string PixelClassPixelText(const PixelClassReadout& r) {
  return "RGB: (" + std::to_string(r.pixel[0]) + "," + std::to_string(r.pixel[1]) + "," +
         std::to_string(r.pixel[2]) + ") => " + std::to_string(r.range[0]) + " - " +
         std::to_string(r.range[1]) + " - " + std::to_string(r.range[2]) + "[" +
         std::to_string(r.pixelClass) + "]";
}

void MarloExtFilter(BYTE* image, int width, int height, const MarloExtSettings& s,
                    const filterkernels::Progress& progress) {
  if (!image || width <= 0 || height <= 0) return;
  const MarloBanks banks = BuildMarloBanks(s);
  switch (s.kernelSize) {
    case 1: return RunK<1>(image, width, height, s, banks, progress);
    case 2: return RunK<2>(image, width, height, s, banks, progress);
    case 3: return RunK<3>(image, width, height, s, banks, progress);
    case 4: return RunK<4>(image, width, height, s, banks, progress);
    // Any other kernel size leaves the image unchanged.
    default: return;
  }
}

}  // namespace marlo
