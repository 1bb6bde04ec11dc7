/*
 * Converts between what the camera windows show (slider positions, menu items, template text) and
 * the numbers behind it, with no state kept between calls. Slider and gain positions are
 * thousandths of the value, cut to integers by TruncInt. Template text goes through
 * ParseColorTemplate, which reads numbers with ParseDotNumber and hands back the start matrix on
 * an error. ClosestGainPosition differs from the rest: it searches by writing and reading back
 * through its callbacks.
 */
#include "viewer/camera/Camerawindows.h"

#include <charconv>
#include <cmath>

#include "viewer/camera/Camerasettings.h"

namespace {

// trunc(v) as an int, clamped to the int range (NaN gives 0).
int TruncInt(double v) {
  if (!(v == v)) return 0;
  if (v > 2.0e9) return 2000000000;
  if (v < -2.0e9) return -2000000000;
  return int(std::trunc(v));
}

}  // namespace

// ---- Floating camera window ----------------------------------------------------------------

float GammaCurve(float x, float range, float gamma) {
  // The ends stay fixed for a positive gamma and the middle is bent: with range 255 and gamma 2, x
  // = 63.75 gives 127.5.
  if (range == 0 || gamma == 0) return 0;
  return float(double(range) * std::pow(double(x) / double(range), 1.0 / double(gamma)));
}

std::string LabelWithValue(std::string_view caption, float value) {
  const auto colon = caption.find(':');
  if (colon == std::string_view::npos) return std::string(caption);
  // Everything after the first colon is replaced, so a label that already carries a value can be
  // passed in again.
  return std::string(caption.substr(0, colon + 1)) + FloatToFixedPrecisionText(value, 4, 3);
}

SliderSetup FloatSliderSetup(FloatSlider slider, float min, float max, float def, int cameraModel) {
  SliderSetup s;
  switch (slider) {
    case FloatSlider::Contrast:
      // The camera's maximum is replaced by 20, times 1000 x 0.1.
      s = {TruncInt(double(min) * 1000), 2000, TruncInt(double(def) * 1000)};
      break;
    case FloatSlider::Gamma:
      s = {100, 3000, 1000};
      break;
    case FloatSlider::Hue:
      // Only the two ends are halved; the default keeps the full factor of 1000.
      s = {TruncInt(double(min) * 1000 * 0.5), TruncInt(double(max) * 1000 * 0.5),
           TruncInt(double(def) * 1000)};
      break;
    case FloatSlider::Gain: {
      const bool high = cameraModel == HighGainModel;
      // The high-gain model ignores the reported minimum and uses 1500 and 2000 where others use
      // min x 1000 and 1000.
      s = {TruncInt(double(high ? 1.5f : min) * 1000), TruncInt(double(max) * 1000),
           high ? 2000 : 1000};
      break;
    }
    case FloatSlider::Brightness:
    case FloatSlider::Saturation:
      s = {TruncInt(double(min) * 1000), TruncInt(double(max) * 1000),
           TruncInt(double(def) * 1000)};
      break;
  }
  return s;
}

// ---- Colour matrix window ------------------------------------------------------------------

namespace {

// Indexed by item in ColorModeOfItem and searched in ColorItemOfMode, so an edit here moves both
// mappings: item 1 is mode 2, and mode 2 gives item 1.
constexpr int kItemModes[6] = {5, 2, 1, 0, CmModeTemplate1, CmModeTemplate2};

}  // namespace

int ColorModeOfItem(int item) {
  return item >= 0 && item < 6 ? kItemModes[item] : -1;
}

int ColorItemOfMode(int mode) {
  for (int i = 0; i < 6; ++i)
    if (kItemModes[i] == mode) return i;
  return -1;
}

bool IsKnownColorMode(int mode) {
  return (mode >= 0 && mode <= 5) || mode == CmModeTemplate2 || mode == CmModeTemplate1;
}

int ColorModeSent(int mode) {
  // Both templates go out as the custom mode, so the result no longer tells which one was chosen.
  return mode == CmModeTemplate2 || mode == CmModeTemplate1 ? CmModeCustom : mode;
}

float ColorOffsetAmount(int position, int minimum, int maximum) {
  const double middle = (double(maximum) + double(minimum)) / 2.0;
  if (middle == 0) return 0;
  // For a range of 0 to 200 the middle is 100: position 150 gives 0.05 and the ends give -0.1 and
  // 0.1.
  return float((double(position) - middle) / middle * 0.1);
}

ColorMatrix OffsetColorMatrix(const ColorMatrix& base, const ColorMatrix& current, float x) {
  ColorMatrix out = current;
  for (int i = 0; i < 3; ++i) {
    // Scaling starts from base, not current, so repeated slider moves do not compound. The middle
    // entry of each row keeps its current value.
    out[std::size_t(3 * i)] = (1 + x) * base[std::size_t(3 * i)];
    out[std::size_t(3 * i + 2)] = (1 - x) * base[std::size_t(3 * i + 2)];
  }
  return out;
}

bool ParseDotNumber(std::string_view text, float* value) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // std::from_chars accepts no leading plus sign, so one is removed here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  float v = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // The whole text must be used up, so "1.5x" and "1,5" fail, and *value is then left alone.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

ColorTemplate ParseColorTemplate(std::string_view text, const ColorMatrix& start, bool readValues) {
  ColorTemplate t;
  t.matrix = start;
  // Values collect in a copy that reaches t.matrix only at the end; an error half-way therefore
  // leaves the start matrix, and a short template keeps its remaining entries.
  ColorMatrix values = start;
  int lineNumber = 0;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // Blank and comment lines count too, so errorLine is the line's place in the text.
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const char marker = line.front();
    // The first character is a marker and never part of the number; a slash after the number
    // starts a remark.
    const std::string_view content = line.substr(1);
    if (marker == '/') continue;
    if (marker == '>') {
      t.named = true;
      t.name = std::string(content);
      continue;
    }
    // Lines after the ninth value are not even checked, but a later name line still takes effect.
    if (t.values >= 9) continue;
    if (readValues) {
      const std::string_view number = content.substr(0, content.find('/'));
      float v = 0;
      if (!ParseDotNumber(number, &v)) {
        t.valid = false;
        t.errorLine = lineNumber;
        std::string_view shown = number;
        while (!shown.empty() && (shown.front() == ' ' || shown.front() == '\t'))
          shown.remove_prefix(1);
        while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\t'))
          shown.remove_suffix(1);
        t.errorValue = std::string(shown);
        return t;
      }
      values[std::size_t(t.values)] = v;
    }
    ++t.values;
  }
  if (readValues) t.matrix = values;
  return t;
}

std::string TemplateErrorText(std::string_view fileName, const ColorTemplate& parsed) {
  return "Colour template \"" + std::string(fileName) + "\", line " +
         std::to_string(parsed.errorLine) + ": '" + parsed.errorValue +
         "' is not a number.\nThe colour matrix is left as it was.";
}

// ---- Colour gain window --------------------------------------------------------------------

double DigitalFactorOfPosition(int position) {
  // The small addition survives the truncation on the way back: 1234 becomes 1.2340005, and
  // DigitalPositionOfFactor returns 1234 even if the product rounds slightly low.
  return (double(position) + 0.0005) / 1000.0;
}

int DigitalPositionOfFactor(double factor) {
  return TruncInt(factor * 1000.0);
}

std::optional<float> RestoredGain(bool present, float stored) {
  if (!present) return std::nullopt;
  // Values below 1, and NaN, become 1.
  return stored >= 1.0f ? stored : 1.0f;
}

int ClosestGainPosition(float x, const std::function<void(float)>& write,
                        const std::function<float()>& readBack) {
  const double target = double(x) * 1000.0;
  const int first = TruncInt(target) - 4;
  int kept = first;
  double best = 1000.0;
  // For x = 1.5 this tries 1496 to 1503. The last write is the last trial, not necessarily the
  // position returned.
  for (int i = first; double(i) < target + 4; ++i) {
    write(float(i) / 1000.0f);
    const double distance = std::fabs(double(x) - double(readBack()));
    // The strict comparison keeps the lowest position when several read back equally close.
    if (distance < best) {
      best = distance;
      kept = i;
    }
  }
  return kept;
}
