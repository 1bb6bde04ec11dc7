/*
 * Turns preset text into combo box entries and a magnification into caption text and dots per
 * inch. ParseOpticsPreset cuts the text into bounded lines and sorts them by their first
 * character. MagnificationCaption wraps MagnificationValueText, which rounds first and leaves the
 * printing to Fixed. The functions share no state, so they can be called in any order.
 */
#include "viewer/still/Opticspresets.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Fixed notation with '.' whatever the locale, then the separator.
std::string Fixed(double value, int decimals, std::string_view separator) {
  // The largest float, about 3.4e38, prints 39 digits, so 64 characters hold every value passed in
  // here.
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  std::string out(text, r.ptr);
  if (const auto dot = out.find('.'); dot != std::string::npos) out.replace(dot, 1, separator);
  return out;
}

}  // namespace

OpticsPreset ParseOpticsPreset(std::string_view content, std::string_view separator) {
  OpticsPreset preset;
  std::size_t at = 0;
  while (at < content.size()) {
    // One buffer: up to 63 characters, ending after a newline.
    std::size_t length = 0;
    while (length < 63 && at + length < content.size()) {
      if (content[at + length++] == '\n') break;
    }
    const std::string_view line = content.substr(at, length);
    at += length;
    // The loop above took at least one character, so line[0] exists. An empty line has its own
    // newline as marker and yields an empty item.
    const char marker = line[0];
    std::string_view text = line.substr(1);
    text = text.substr(0, text.find_first_of("/\r\n"));
    if (marker == '/') continue;
    if (marker == '%') {
      preset.hintSet = true;
      preset.hint = std::string(text);
      continue;
    }
    text = text.substr(0, text.find_first_of(" \t"));
    std::string item;
    for (const char c : text) {
      if (c == '.' || c == ',')
        item += separator;
      else
        item += c;
    }
    preset.items.push_back(std::move(item));
  }
  return preset;
}

std::string MagnificationValueText(float magnification, std::string_view separator) {
  const double m = magnification;
  if (!std::isfinite(m)) return m > 0 ? "INF" : m < 0 ? "-INF" : "NAN";
  if (m == std::floor(m) && std::fabs(m) < 1e15) return Fixed(m, 0, separator);
  // At most 3 significant digits, shown with 2 decimals.
  const double magnitude = std::fabs(m);
  // 15.83 has 2 integer digits, so it keeps 1 decimal: 158.3 rounds to 158 and prints as "15.80".
  const int integerDigits = magnitude >= 1 ? int(std::floor(std::log10(magnitude))) + 1 : 0;
  if (integerDigits > 3) return Fixed(std::round(m), 0, separator);
  const int decimals = std::min(2, 3 - integerDigits);
  const double scale = std::pow(10.0, decimals);
  return Fixed(std::round(m * scale) / scale, 2, separator);
}

std::string MagnificationCaption(std::string_view caption, float magnification,
                                 std::string_view separator) {
  return std::string(caption) + " [x " + MagnificationValueText(magnification, separator) + "]";
}

float UsableCalibrationMagnification(float calibrationMagnification) {
  return std::isfinite(calibrationMagnification) && calibrationMagnification > 0
             ? calibrationMagnification
             : 1.0f;
}

int MagnificationDpi(int dpiX100, int sizeFactor, float magnification,
                     float calibrationMagnification) {
  const float ratio =
      float(sizeFactor) * magnification / UsableCalibrationMagnification(calibrationMagnification);
  const double dpi = double(dpiX100) * double(ratio) * 0.01;
  // The range is tested before the cast because converting an out-of-range double to int is
  // undefined.
  if (!std::isfinite(dpi) || dpi <= 0) return 0;
  if (dpi >= 2147483647.0) return 2147483647;
  return int(dpi);
}
