/*
 * Measures a packed B, G, R image for display: a sparse histogram of each colour and the colour
 * profiles along the middle column and row. Both profiles share Walk, which differs between them
 * only in start, count and byte step. A null or empty image gives zero bins or empty profiles,
 * never those of an earlier image.
 */
#include "viewer/camera/Histogramdata.h"

#include <cstddef>

void SampleHistogram(const BYTE* bgr, unsigned width, unsigned height, HistogramBins& bins) {
  bins = HistogramBins{};
  if (!bgr || width == 0 || height == 0) return;
  // Two sets of tables take alternate samples, so that runs of equal values
  // do not wait on one counter; they are summed at the end.
  std::array<std::array<std::uint32_t, 256>, 3> a{};
  std::array<std::array<std::uint32_t, 256>, 3> b{};
  const std::size_t stride = std::size_t(width) * 3;
  const std::size_t step = HistogramSampleStep * 3;
  const std::size_t rowEnd = stride;
  for (unsigned y = 0; y < height; y += HistogramSampleStep) {
    const BYTE* row = bgr + std::size_t(y) * stride;
    std::size_t x = 0;
    // Each turn takes two samples 24 bytes apart. With width 20 a row has 60 bytes: the first turn
    // takes offsets 0 and 24, then 48 + 24 is past the end and the loop stops.
    for (; x + step < rowEnd; x += 2 * step) {
      const BYTE* p = row + x;
      const BYTE* q = p + step;
      ++a[0][p[0]];
      ++a[1][p[1]];
      ++a[2][p[2]];
      ++b[0][q[0]];
      ++b[1][q[1]];
      ++b[2][q[2]];
    }
    // An odd number of samples leaves one over, in the example the one at offset 48.
    if (x < rowEnd) {
      const BYTE* p = row + x;
      ++a[0][p[0]];
      ++a[1][p[1]];
      ++a[2][p[2]];
    }
  }
  for (int i = 0; i < 256; ++i) {
    bins.blue[std::size_t(i)] = a[0][std::size_t(i)] + b[0][std::size_t(i)];
    bins.green[std::size_t(i)] = a[1][std::size_t(i)] + b[1][std::size_t(i)];
    bins.red[std::size_t(i)] = a[2][std::size_t(i)] + b[2][std::size_t(i)];
  }
}

namespace {

// With a count of 0 the profile is emptied and p is not read, so it may be null.
void Walk(const BYTE* p, unsigned count, std::size_t step, ColourProfile& profile) {
  profile.red.resize(count);
  profile.green.resize(count);
  profile.blue.resize(count);
  for (unsigned i = 0; i < count; ++i, p += step) {
    profile.blue[i] = p[0];
    profile.green[i] = p[1];
    profile.red[i] = p[2];
  }
}

}  // namespace

void VerticalProfile(const BYTE* bgr, unsigned width, unsigned height, ColourProfile& profile) {
  if (!bgr || width == 0 || height == 0) {
    Walk(bgr, 0, 0, profile);
    return;
  }
  const std::size_t stride = std::size_t(width) * 3;
  // The division rounds down: width 5 starts at column 2, byte 6, and each step of one stride goes
  // down a row.
  Walk(bgr + std::size_t(width / 2) * 3, height, stride, profile);
}

void HorizontalProfile(const BYTE* bgr, unsigned width, unsigned height, ColourProfile& profile) {
  if (!bgr || width == 0 || height == 0) {
    Walk(bgr, 0, 0, profile);
    return;
  }
  const std::size_t stride = std::size_t(width) * 3;
  Walk(bgr + std::size_t(height / 2) * stride, width, 3, profile);
}
