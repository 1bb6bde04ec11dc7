/*
 * Turns camera frames into a horizontal and a vertical brightness profile and derives contrast,
 * focus and image shift from them. ProcessFrame sums a few centre rows and columns of a frame and
 * stores the raw sums under lock_; TakeProfiles consumes them under the same lock and blends them
 * into the smoothed profiles. EstimateContrast, MeasureFocus, CaptureReference and MeasureShift
 * read those smoothed profiles without the lock, so they must not run at the same time as
 * TakeProfiles. CaptureReference has to come before MeasureShift, because the reference starts out
 * as zeros.
 */
#include "sensorshift/ProfileMeasurement.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sensorshift/ShiftSearch.h"
#include "sensorshift/SubpixKernels.h"

namespace sensorshift {

bool MeasureFrameProfiles(const std::uint8_t* frame, int width, int height, bool greenOnly,
                          std::int16_t* horizontal, std::int16_t* vertical) {
  if (width < kProfileWidth || height < kProfileHeight) return false;
  const std::ptrdiff_t w = width;
  const int c = height / 2;
  const int x0 = (width - kProfileWidth) / 2;
  const int cx = width / 2;
  const int y0 = (height - kProfileHeight) / 2;

  // Four rows around the centre; with green only, a sample takes the rows of
  // its own parity.
  const std::uint8_t* rows[4];
  for (int k = 0; k < 4; ++k) rows[k] = frame + (c - 2 + k) * w + x0;
  if (greenOnly) {
    // Rows c - 2 + k with (c - 2 + k) even go with even samples.
    const int firstEven = (c & 1) ? 1 : 0;  // the k of the first even row
    // With c = 241 the rows are 239 ... 242 and firstEven is 1, so e0 and e1 are rows 240 and 242,
    // o0 and o1 rows 239 and 241.
    const std::uint8_t* e0 = rows[firstEven];
    const std::uint8_t* e1 = rows[firstEven + 2];
    const std::uint8_t* o0 = rows[1 - firstEven];
    const std::uint8_t* o1 = rows[3 - firstEven];
    for (int i = 0; i < kProfileWidth; i += 2) {
      horizontal[i] = std::int16_t(e0[i] + e1[i]);
      horizontal[i + 1] = std::int16_t(o0[i + 1] + o1[i + 1]);
    }
  } else {
    for (int i = 0; i < kProfileWidth; ++i)
      horizontal[i] = std::int16_t(rows[0][i] + rows[1][i] + rows[2][i] + rows[3][i]);
  }

  // Four columns around the centre, likewise by the parity of the row index.
  const int q0 = cx - 2;
  for (int k = 0; k < kProfileHeight; ++k) {
    const std::uint8_t* row = frame + (y0 + k) * w + q0;
    if (greenOnly) {
      // Columns q0 + j whose parity equals k's.
      const int first = ((q0 ^ k) & 1) ? 1 : 0;
      vertical[k] = std::int16_t(row[first] + row[first + 2]);
    } else {
      vertical[k] = std::int16_t(row[0] + row[1] + row[2] + row[3]);
    }
  }
  return true;
}

// Draws into the frame itself, so it must run after the profiles have been measured from it. The
// loops go one step past the area, and mark drops whatever falls outside the frame.
void MarkCalibrationArea(std::uint8_t* frame, int width, int height) {
  if (width <= kProfileWidth || height <= kProfileHeight) return;
  const std::ptrdiff_t w = width;
  const int c = height / 2;
  const int x0 = (width - kProfileWidth) / 2;
  const int cx = width / 2;
  const int y0 = (height - kProfileHeight) / 2;
  auto mark = [&](int row, int column) {
    if (row < 0 || row >= height || column < 0 || column >= width) return;
    frame[row * w + column] = ((row ^ column) & 1) ? 0 : 255;
  };
  for (int row : {c - 240, c - 239, c + 240, c + 241})
    for (int column = x0; column <= x0 + kProfileWidth; ++column) mark(row, column);
  for (int column : {cx - 320, cx - 319, cx + 320, cx + 321})
    for (int row = y0; row <= y0 + kProfileHeight; ++row) mark(row, column);
}

// Lists, for samples 0 ... 3, the two rows that the green-only sum reads: height 480 gives c =
// 240, so sample 0 yields "green : 0,238" and "green : 0,240".
std::vector<std::string> GreenTraceLines(int height) {
  std::vector<std::string> lines;
  const int c = height / 2;
  for (int i = 0; i < 4; ++i)
    for (int r = c - 2; r <= c + 1; ++r)
      if ((r & 1) == (i & 1))
        lines.push_back("green : " + std::to_string(i) + "," + std::to_string(r));
  return lines;
}

// Running average: smoothed holds the earlier result and moves by about 1/d of its difference to
// raw. With d = 4, an old 100 and a raw 108 give (300 + 108 + 2) / 4 = 102. A divisor of 1 or less
// simply copies raw.
void SmoothProfile(std::int16_t* smoothed, const std::int16_t* raw, int n, int divisor) {
  const std::int32_t d = std::max(divisor, 1);
  for (int i = 0; i < n; ++i)
    smoothed[i] = std::int16_t(((d - 1) * std::int32_t(smoothed[i]) + raw[i] + d / 2) / d);
}

ContrastEstimate EstimateProfileContrast(const std::int16_t* horizontal, int horizontalLength,
                                         const std::int16_t* vertical, int verticalLength) {
  int maximum = 0, minimum = 99999, ones = 0, full = 0;
  auto scan = [&](const std::int16_t* p, int n) {
    for (int i = 0; i < n; ++i) {
      maximum = std::max<int>(maximum, p[i]);
      minimum = std::min<int>(minimum, p[i]);
      ones += p[i] == 1;
      full += p[i] == 508;
    }
  };
  scan(vertical, verticalLength);
  scan(horizontal, horizontalLength);
  ContrastEstimate e;
  // The counts cover both profiles together: 800 and 400 samples give 150, so at least 151 samples
  // must hold the value before its flag is set.
  const int eighth = (horizontalLength + verticalLength) / 8;
  e.under = ones > eighth;
  e.over = full > eighth;
  e.contrast = maximum - minimum;
  return e;
}

// Scales the profile to a peak of 256, so that overall brightness largely cancels out, and sums
// squared differences between samples two apart. For 0, 0, 50, 100, 100 only k = 2 is visited and
// gives (0 - 256)^2 = 65536. Fewer than five samples give 0; with no sample above 0 it returns
// false and leaves figure alone.
bool FocusFigure(const std::int16_t* profile, int n, std::uint64_t* figure) {
  std::int32_t m = 0;
  for (int i = 0; i < n; ++i) m = std::max<std::int32_t>(m, profile[i]);
  if (m <= 0) return false;
  std::vector<std::int64_t> norm(std::size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) norm[std::size_t(i)] = std::int64_t(profile[i]) * 256 / m;
  std::uint64_t f = 0;
  for (int k = 2; k <= n - 3; ++k) {
    const std::int64_t d = norm[std::size_t(k - 1)] - norm[std::size_t(k + 1)];
    f += std::uint64_t(d * d);
  }
  *figure = f;
  return true;
}

int MedianOfFive(std::int32_t (&samples)[5]) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (int i = 0; i < 4; ++i)
      if (samples[i] > samples[i + 1]) {
        std::swap(samples[i], samples[i + 1]);
        swapped = true;
      }
  }
  return samples[2];
}

namespace {

// A value rounded to three significant digits, in fixed notation with two decimals.
std::string ThreeDigitsTwoDecimals(double v, char decimalPoint) {
  // Zero is skipped because its logarithm is not finite. For 123.35, digits is 3 and scale 1, so
  // the value becomes 123 and prints as 123.00.
  if (v != 0) {
    const int digits = int(std::floor(std::log10(std::fabs(v)))) + 1;
    const double scale = std::pow(10.0, 3 - digits);
    v = std::round(v * scale) / scale;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2);
  std::string text(buffer, result.ptr);
  if (text == "-0.00") text = "0.00";
  std::replace(text.begin(), text.end(), '.', decimalPoint);
  return text;
}

}  // namespace

// dx and dy count twentieths of a pixel: 3 and -10 give "0.15:-0.50 pix".
std::string ShiftLabelText(int dx, int dy, char decimalPoint) {
  return ThreeDigitsTwoDecimals(dx * 0.05, decimalPoint) + ":" +
         ThreeDigitsTwoDecimals(dy * 0.05, decimalPoint) + " pix";
}

// ---- ProfileMeasurement ---------------------------------------------------------------------

ProfileMeasurement::ProfileMeasurement()
    : ReferenceHorizontal20(std::size_t(kProfileWidth) * kProfileUpsampling, 0),
      ReferenceVertical20(std::size_t(kProfileHeight) * kProfileUpsampling, 0),
      work_(std::size_t(kProfileWidth) * kProfileUpsampling, 0) {}

void ProfileMeasurement::ProcessFrame(std::uint8_t* frame, int width, int height) {
  if (!Active.load(std::memory_order_relaxed)) return;
  if (!frame || width < kProfileWidth || height < kProfileHeight) return;
  const bool green = UseOnlyGreen.load(std::memory_order_relaxed);
  std::int16_t horizontal[kProfileWidth];
  std::int16_t vertical[kProfileHeight];
  // The size test above makes this call succeed, so its result needs no check. Measuring into
  // local arrays keeps the lock for the copies only.
  MeasureFrameProfiles(frame, width, height, green, horizontal, vertical);
  {
    std::lock_guard lock(lock_);
    std::memcpy(rawHorizontal_.data(), horizontal, sizeof horizontal);
    horizontalCount_ = kProfileWidth;
    std::memcpy(rawVertical_.data(), vertical, sizeof vertical);
    verticalCount_ = kProfileHeight;
    // The order of the tests matters: a trace request is used up only by a green-only frame and
    // stays pending otherwise.
    if (green && trace_.exchange(false, std::memory_order_relaxed)) {
      for (std::string& line : GreenTraceLines(height)) traceLines_.push_back(std::move(line));
    }
  }
  FramesMeasured.fetch_add(1, std::memory_order_release);
  if (MarkArea.load(std::memory_order_relaxed)) MarkCalibrationArea(frame, width, height);
}

// A count above 0 marks a raw profile not yet used; resetting it lets each stored profile enter
// the average at most once. Smoothing under the lock keeps ProcessFrame from replacing the raw
// data halfway.
ProfileMeasurement::Taken ProfileMeasurement::TakeProfiles(int divisor) {
  Taken taken;
  std::lock_guard lock(lock_);
  if (horizontalCount_ > 0) {
    HorizontalLength = horizontalCount_;
    FocusLength = HorizontalLength;
    SmoothProfile(SmoothedHorizontal.data(), rawHorizontal_.data(), HorizontalLength, divisor);
    horizontalCount_ = 0;
    taken.horizontal = true;
  }
  if (verticalCount_ > 0) {
    VerticalLength = verticalCount_;
    SmoothProfile(SmoothedVertical.data(), rawVertical_.data(), VerticalLength, divisor);
    verticalCount_ = 0;
    taken.vertical = true;
  }
  return taken;
}

std::vector<std::string> ProfileMeasurement::TakeTraceLines() {
  std::lock_guard lock(lock_);
  std::vector<std::string> lines;
  lines.swap(traceLines_);
  return lines;
}

ContrastEstimate ProfileMeasurement::EstimateContrast() const {
  return EstimateProfileContrast(SmoothedHorizontal.data(), HorizontalLength,
                                 SmoothedVertical.data(), VerticalLength);
}

bool ProfileMeasurement::MeasureFocus(std::uint64_t* figure) {
  std::uint64_t f = 0;
  if (!FocusFigure(SmoothedHorizontal.data(), FocusLength, &f)) return false;
  // Keeps the highest figure so far, held at UINT32_MAX because a plain cast of a larger sum would
  // wrap to a small number.
  if (f > FocusMax) FocusMax = std::uint32_t(std::min<std::uint64_t>(f, UINT32_MAX));
  *figure = f;
  return true;
}

void ProfileMeasurement::CaptureReference() {
  UpsampleProfile(ReferenceHorizontal20.data(), SmoothedHorizontal.data(), HorizontalLength,
                  kProfileUpsampling);
  UpsampleProfile(ReferenceVertical20.data(), SmoothedVertical.data(), VerticalLength,
                  kProfileUpsampling);
}

void ProfileMeasurement::MeasureShift(int& dx, int& dy, bool absX, bool absY) {
  const int r = kShiftSearchRange * kProfileUpsampling;
  UpsampleProfile(work_.data(), SmoothedHorizontal.data(), HorizontalLength, kProfileUpsampling);
  // work_ serves both axes, so dx must be found before the vertical profile overwrites it. The
  // search range is passed in upsampled steps, not pixels.
  dx = FindBestShift(ReferenceHorizontal20.data(), work_.data(), 0,
                     HorizontalLength * kProfileUpsampling, r);
  if (absX) dx = std::abs(dx);
  UpsampleProfile(work_.data(), SmoothedVertical.data(), VerticalLength, kProfileUpsampling);
  dy = FindBestShift(ReferenceVertical20.data(), work_.data(), 0,
                     VerticalLength * kProfileUpsampling, r);
  if (absY) dy = std::abs(dy);
}

}  // namespace sensorshift
