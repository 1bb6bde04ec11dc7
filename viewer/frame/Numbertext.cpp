/*
 * Formats doubles in two stages: CFormat produces digits with a '.', whatever the locale, and
 * WithSeparator puts the user's separator in at the end. The steps between, such as stripping
 * zeros or reading the exponent, can therefore rely on '.'. The overload with a precision rounds
 * first and then hands over to one of the other two functions.
 */
#include "viewer/frame/Numbertext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "viewer/frame/Unitregistry.h"

namespace {

// Replaces the first occurrence of `from` by `to`.
std::string ReplaceFirst(const std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (from.empty() || at == std::string::npos) return text;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

// Replaces the C locale's '.' by the user's separator.
std::string WithSeparator(const std::string& text) {
  return ReplaceFirst(text, ".", LocaleDecimalSeparator());
}

// printf with the C locale's '.', whatever LC_NUMERIC says.
std::string CFormat(const char* format, int digits, double value) {
  char text[128];
  std::snprintf(text, sizeof text, format, digits, value);
  // snprintf follows LC_NUMERIC; bring its separator back to '.'.
  const std::string separator = LocaleDecimalSeparator();
  return separator == "." ? std::string(text) : ReplaceFirst(text, separator, ".");
}

std::string StripZeros(std::string digits) {
  // Without a point the zeros are part of the integer, so "6000" must stay whole; "12.50" becomes
  // "12.5" and "3.00" becomes "3".
  if (digits.find('.') == std::string::npos) return digits;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (!digits.empty() && digits.back() == '.') digits.pop_back();
  return digits;
}

}  // namespace

std::string FloatToFixedText(double value, int decimals) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
  return WithSeparator(CFormat("%.*f", decimals, value));
}

std::string FloatToGeneralText(double value, int precision) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value > 0 ? "INF" : "-INF");
  if (precision < 1) precision = 1;
  if (value == 0) return "0";
  // Round to the precision first; the exponent is that of the rounded value.
  const std::string scientific = CFormat("%.*e", precision - 1, value);
  const auto e = scientific.find('e');
  // Rounding can raise the exponent: 999.6 with precision 3 is "1.00e+03", so the exponent is 3
  // and the result "1E3".
  const int exponent = std::atoi(scientific.c_str() + e + 1);
  const double magnitude = std::fabs(value);
  if (exponent + 1 <= precision && magnitude >= 0.00001) {
    // Leaves just the decimals that the precision still allows: 12.5 with precision 4 has exponent
    // 1, so 2 decimals give "12.50" before stripping.
    const int decimals = std::max(0, precision - 1 - exponent);
    return WithSeparator(StripZeros(CFormat("%.*f", decimals, value)));
  }
  return WithSeparator(StripZeros(scientific.substr(0, e))) + "E" + std::to_string(exponent);
}

std::string FloatToFixedText(double value, int precision, int decimals) {
  if (!std::isfinite(value) || value == 0) return FloatToFixedText(value, decimals);
  if (precision < 1) precision = 1;
  const std::string scientific = CFormat("%.*e", precision - 1, value);
  const auto e = scientific.find('e');
  // An exponent of 3 means four integer digits, so 1234.567 with precision 3 goes to the general
  // format and gives "1.23E3".
  if (std::atoi(scientific.c_str() + e + 1) >= precision) return FloatToGeneralText(value, precision);
  double rounded = value;
  // from_chars expects '.' in any locale, which CFormat guarantees; strtod would follow
  // LC_NUMERIC.
  std::from_chars(scientific.data(), scientific.data() + scientific.size(), rounded);
  return FloatToFixedText(rounded, decimals);
}
