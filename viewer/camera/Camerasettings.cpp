/*
 * Computes the values and texts of the camera settings from plain arguments and keeps no state
 * between calls. White balance passes through the spot record: ReferenceColorRatiosOf or
 * MeasureSpotRatiosOf fills its ratios and level, and DigitalWhiteBalanceFactor turns one ratio
 * into a multiplier. The frame-rate menu is built in one pass that cleans the rates, decides which
 * items show and then derives the two picks from those.
 */
#include "viewer/camera/Camerasettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Unitregistry.h"

// ---- Number texts ------------------------------------------------------------------------

std::string FloatToFixedPrecisionText(double value, int precision, int decimals) {
  // Zero, NaN and infinity have no significant digits to round, so they go straight to the fixed
  // format.
  if (!std::isfinite(value) || value == 0 || precision < 1)
    return FloatToFixedText(value, decimals);
  // Round to the significant digits first (locale-free), then write the decimals.
  char text[64];
  // Scientific notation has one digit before the point, hence precision - 1 after it: 1234.5 with
  // precision 3 becomes 1.23e+03 and is read back as 1230.
  const auto written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, precision - 1);
  double rounded = value;
  std::from_chars(text, written.ptr, rounded);
  return FloatToFixedText(rounded, decimals);
}

std::string WithoutAmpersands(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '&') out.push_back(c);
  return out;
}

float TextToFloatDef(std::string_view text, float def) {
  float value = 0;
  // A text that parses to infinity or NaN also counts as no number.
  if (!ParseSettingFloat(text, LocaleDecimalSeparator(), value) || !std::isfinite(value))
    return def;
  return value;
}

// ---- Exposure ----------------------------------------------------------------------------

float ManualExposureMs(int position, int maxExpTime) {
  const double m = maxExpTime > 0 ? maxExpTime : 1;  // a stored 0 must not divide
  return float(double(position) * double(position) / m);
}

int ManualPositionForExposure(float ms, int maxExpTime) {
  // Inverse of ManualExposureMs: with a maximum of 1000, position 500 gives 250 ms, and sqrt(250 x
  // 1000) gives 500 back. Negative inputs become 0, which keeps the root defined.
  const double product = double(std::max(ms, 0.0f)) * double(std::max(maxExpTime, 0));
  return int(std::trunc(std::sqrt(product)));
}

int ManualRangeMaximum(int maxExpTime, bool wide) {
  return wide ? maxExpTime : maxExpTime / 5;
}

std::string ExposureCaptionText(bool autoMode, float ms) {
  std::string text = autoMode ? "Auto Exposure : " : "Exposure : ";
  // Exactly 5 ms still gets two decimals and exactly 1000 ms stays in ms; 1234 ms becomes 1.23 s.
  if (ms <= 5) return text + FloatToFixedPrecisionText(ms, 4, 2) + "ms ";
  if (ms > 1000) return text + FloatToFixedPrecisionText(ms / 1000.0, 3, 2) + "s ";
  return text + FloatToFixedPrecisionText(ms, 4, 0) + "ms ";
}

int FrameRateTimerInterval(float ms) {
  // Written as a negation so that NaN also takes the 5000 ms default.
  if (!(ms > 2000)) return 5000;
  const double seconds = std::floor((2.0 * double(ms) + 1000.0) * 0.001);
  // The cap keeps the product at 2,000,000,000, inside int. For 2700 ms the sum is 6400, so 6
  // whole seconds give 6000.
  return int(std::min(seconds, 2.0e6)) * 1000;
}

std::string ModeStatusText(bool autoExposure, bool autoWhiteBalance, bool blackFrame, bool shading,
                           bool sensorCorrection) {
  std::string text = "        ";
  if (autoExposure) text += "AE";
  if (autoWhiteBalance) text += " AWB";
  if (blackFrame) text += " BC";
  if (shading) text += " SC";
  if (sensorCorrection) text += " CC";
  return text;
}

int MaxAutoExposureRow(float ms) {
  // The comparison is exact, which works because these integers are exact as floats; 100.5 matches
  // no row.
  for (std::size_t i = 0; i < MaxAutoExposureValues.size(); ++i)
    if (ms == float(MaxAutoExposureValues[i])) return int(i);
  return -1;
}

// ---- White balance -----------------------------------------------------------------------

void ReferenceColorRatiosOf(int colour, SpotWhiteBalanceRecord& job) {
  const int r = colour & 0xFF;
  const int g = (colour >> 8) & 0xFF;
  const int b = (colour >> 16) & 0xFF;
  if (g != 0) {
    job.redOverGreen = float(r) / float(g);
    job.blueOverGreen = float(b) / float(g);
  } else {
    // Without green a ratio is 0 or the largest float, never a division by zero: pure red 255
    // gives LargestFloat for red, 0 for blue and a level of 85.
    job.redOverGreen = r == 0 ? 0.0f : LargestFloat;
    job.blueOverGreen = b == 0 ? 0.0f : LargestFloat;
  }
  job.meanLevel = float(r + g + b) / 3.0f;
}

void ClampSpotWindow(SpotWhiteBalanceRecord& job, int imageWidth, int imageHeight) {
  // A window larger than the image gives an upper bound of 0 instead of a negative one, which
  // std::clamp does not allow.
  const int right = std::max(0, imageWidth - job.width);
  const int top = std::max(0, imageHeight - job.height);
  job.x2 = std::clamp(job.x2, 0, right);
  job.y2 = std::clamp(job.y2, 0, top);
  // Evenness comes after the clamp and only rounds down, so the window stays inside: 5 becomes 4.
  job.x = std::clamp(job.x, 0, right) & ~1;
  job.y = std::clamp(job.y, 0, top) & ~1;
}

bool MeasureSpotRatiosOf(const BYTE* rgb, int imageWidth, int imageHeight,
                         SpotWhiteBalanceRecord& job, bool topDown) {
  if (!rgb || job.width <= 0 || job.height <= 0 || imageWidth < job.width ||
      imageHeight < job.height)
    return false;
  ClampSpotWindow(job, imageWidth, imageHeight);
  std::uint64_t sum[3] = {0, 0, 0};  // B, G, R
  // With 480 rows, a 16-row window and y2 = 100, a top-down buffer is read from row 364, a
  // bottom-up one from row 100.
  const int first = topDown ? imageHeight - job.height - job.y2 : job.y2;
  for (int row = first; row < first + job.height; ++row) {
    // Rows are taken as packed, exactly imageWidth x 3 bytes each; padding would shift the window.
    const BYTE* p = rgb + (std::size_t(row) * std::size_t(imageWidth) + std::size_t(job.x2)) * 3;
    for (int col = 0; col < job.width; ++col, p += 3) {
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
    }
  }
  const std::uint64_t samples = std::uint64_t(job.width) * std::uint64_t(job.height) * 3;
  // Integer division drops the fraction before the conversion. The level averages all three
  // channels together.
  job.meanLevel = float((sum[0] + sum[1] + sum[2]) / samples);
  // A green sum of 0 is replaced by 1, which keeps both ratios finite.
  const double green = sum[1] == 0 ? 1.0 : double(sum[1]);
  job.redOverGreen = float(double(sum[2]) / green);
  job.blueOverGreen = float(double(sum[0]) / green);
  return true;
}

double DigitalWhiteBalanceFactor(float ratio) {
  return ratio > 0 ? 1.0 / double(ratio) : 999.0;
}

// ---- Frame rates -------------------------------------------------------------------------

FrameRateMenu FrameRateMenuOf(const std::array<float, 5>& offered) {
  FrameRateMenu items;
  items.captions[0] = FloatToFixedPrecisionText(offered[0], 7, 2);
  for (std::size_t i = 0; i < offered.size(); ++i)
    items.rates[i] = offered[i] < 0.01f ? 0.0f : offered[i];
  const auto& r = items.rates;
  items.shown[0] = true;
  // An item shows only if it differs from the rate just before it. For 15, 7.5, 7.5, 3.75 the
  // third is hidden, so the picks are the captions of 3.75 and 7.5.
  items.shown[1] = r[0] > r[1] && r[1] > 0.01f;
  items.shown[2] = r[2] != r[1] && r[2] > 0.01f;
  items.shown[3] = r[3] != r[2] && r[3] > 0.01f;
  for (std::size_t i = 1; i < 4; ++i)
    if (items.shown[i]) items.captions[i] = FloatToFixedPrecisionText(r[i], 7, 2);
  // The last shown item, and the shown item before it.
  int last = 0;
  // Stays 0 when fewer than two items show, so both picks are then the first caption.
  int beforeLast = 0;
  for (int i = 1; i < 4; ++i)
    if (items.shown[std::size_t(i)]) {
      beforeLast = last;
      last = i;
    }
  items.pickLast = items.captions[std::size_t(last)];
  items.pickSecondLast = items.captions[std::size_t(beforeLast)];
  return items;
}

bool AdaptivePickApplies(float currentRate, float pick) {
  return currentRate > 0.1f && pick < 100.0f && std::fabs(currentRate - pick) > 0.25f;
}

std::string FrameRateText(float fps) {
  return FloatToFixedPrecisionText(fps, 7, fps >= 10 ? 0 : 1) + " fps";
}

std::string TemperatureText(bool read, float celsius) {
  return std::string("Temperature : ") +
         (read ? FloatToFixedPrecisionText(celsius, 3, 2) + "'C" : std::string("Unknown"));
}
