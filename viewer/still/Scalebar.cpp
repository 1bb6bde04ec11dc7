/*
 * Picks a round bar length that fits the image, formats its label and paints the bar into a B, G,
 * R buffer. The pixel length found by ChooseScaleBar is what LayoutScaleBar needs to place the
 * ends, and DrawScaleBar paints from that layout. Every write ends in SetPixelClipped, so a layout
 * may reach beyond the image.
 */
#include "viewer/still/Scalebar.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "viewer/still/Unitimagerenderer.h"

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kBlack = 0x000000;

// The negated comparisons also catch NaN, which ends up as 2000000000. Such a length exceeds the
// 500-pixel limit and stops the walk in ChooseScaleBar.
int PixelLength(int sizeFactor, float length, float calFactor) {
  const float p = float(sizeFactor) * length / calFactor;
  if (!(p < 2.0e9f)) return 2000000000;
  if (!(p > -2.0e9f)) return -2000000000;
  return int(p);
}

// Text with '.' whatever the locale, then the separator.
std::string WithSeparator(std::string text, std::string_view separator) {
  if (const auto dot = text.find('.'); dot != std::string::npos) text.replace(dot, 1, separator);
  return text;
}

}  // namespace

std::optional<ScaleBarChoice> ChooseScaleBar(int sizeFactor, float calFactor, int widthLimit) {
  if (!std::isfinite(calFactor) || calFactor <= 0) return std::nullopt;
  std::size_t i = 0;
  int pixels = PixelLength(sizeFactor, ScaleBarLengths[0], calFactor);
  // With sizeFactor 1, calFactor 0.5 and limit 320, length 100 gives 200 pixels and 250 gives 500.
  // The walk stops on 250 and the entry before it, 100, is chosen. A negative limit stops it at
  // once, leaving i at 0.
  while (ScaleBarLengths[i] != -1.0f && pixels <= 500 && pixels <= widthLimit) {
    ++i;
    // Leaves i on the end mark without measuring it, so i - 1 is the longest length, 5000.
    if (ScaleBarLengths[i] == -1.0f) break;
    pixels = PixelLength(sizeFactor, ScaleBarLengths[i], calFactor);
  }
  const std::size_t chosen = i > 0 ? i - 1 : 0;
  ScaleBarChoice choice;
  choice.length = ScaleBarLengths[chosen];
  choice.pixels = PixelLength(sizeFactor, choice.length, calFactor);
  return choice;
}

std::string ScaleBarLabel(float length, float ratio, std::string_view unit,
                          std::string_view separator) {
  if (!std::isfinite(ratio) || ratio <= 0) ratio = 1.0f;
  const double value = double(length / ratio);
  const double magnitude = std::fabs(value);
  char text[64];
  std::string number;
  if (magnitude >= 10000) {
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 3);
    number = std::string(text, r.ptr);
  } else {
    int decimals = 1;
    // 0.25 has 0 integer digits, so 3 decimals give "0.250", trimmed to "0.25" below. Zero skips
    // the logarithm and prints as "0.0".
    if (magnitude > 0 && magnitude < 100)
      decimals = std::max(1, 3 - (int(std::floor(std::log10(magnitude))) + 1));
    const auto r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    number = std::string(text, r.ptr);
    // Keep one decimal, drop trailing zeros beyond it.
    const auto dot = number.find('.');
    while (number.size() > dot + 2 && number.back() == '0') number.pop_back();
  }
  // The separator goes in last because the trimming above searches for '.'.
  return WithSeparator(number, separator) + " " + std::string(unit);
}

ScaleBarLayout LayoutScaleBar(int width, int height, int pixels, int style, int fontHeight) {
  ScaleBarLayout l;
  const int font = std::abs(fontHeight);
  l.right = width - 10;
  l.left = width - pixels - 10;
  l.baseY = height - 8;
  // Rounding down to a multiple of 4 keeps the half and quarter used for drawing whole: a font
  // height of -18 gives 16, and one below 4 gives 0.
  l.thickness = style == 3 ? 8 : font / 4 * 4;
  l.labelX = pixels / 3 + l.left;
  l.labelY = l.baseY - l.thickness / 2 - font - 4;
  return l;
}

void SetPixelClipped(BYTE* buffer, int width, int height, int x, int y, COLORREF colour) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  BYTE* p = buffer + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
  p[0] = GetBValue(colour);
  p[1] = GetGValue(colour);
  p[2] = GetRValue(colour);
}

void DrawLineClipped(BYTE* buffer, int width, int height, int x0, int y0, int x1, int y1,
                     COLORREF colour) {
  WalkLine(x0, y0, x1, y1,
           [&](int x, int y) { SetPixelClipped(buffer, width, height, x, y, colour); });
}

void DrawRectangleClipped(BYTE* buffer, int width, int height, int x0, int y0, int x1, int y1,
                          COLORREF colour) {
  DrawLineClipped(buffer, width, height, x0, y0, x1, y0, colour);
  DrawLineClipped(buffer, width, height, x0, y0, x0, y1, colour);
  DrawLineClipped(buffer, width, height, x1, y1, x0, y1, colour);
  DrawLineClipped(buffer, width, height, x1, y1, x1, y0, colour);
}

void DrawScaleBar(BYTE* buffer, int width, int height, const ScaleBarLayout& l, int style,
                  COLORREF colour) {
  if (!buffer || width <= 0 || height <= 0) return;
  const int y = l.baseY;
  const int t = l.thickness;
  const int half = t / 2;
  if (style == 1 || style == 2) {
    // Fills the rows from y - half to y - 1. With thickness 0 the loop does not run, so the
    // remainders by half and 2 * t are not reached.
    for (int row = std::max(y - half, 0); row <= y - 1 && row < height; ++row) {
      // Rows and columns are counted from the image's origin, not the bar's. With t = 16 the
      // colours swap every 16 columns, and rows whose remainder by 8 is 0 to 4 start with white.
      const COLORREF a = row % half <= t / 4 ? kWhite : kBlack;
      const COLORREF b = a == kWhite ? kBlack : kWhite;
      for (int column = std::max(l.left, 0); column <= l.right && column < width; ++column) {
        const COLORREF pixel = style == 2 ? colour : column % (2 * t) < t ? a : b;
        SetPixelClipped(buffer, width, height, column, row, pixel);
      }
    }
    // Drawn after the fill, so the white outline covers its edges in both styles.
    DrawRectangleClipped(buffer, width, height, l.left, y, l.right, y - half, kWhite);
  } else if (style == 3) {
    DrawLineClipped(buffer, width, height, l.left, y - 5, l.left, y + 4, colour);
    DrawLineClipped(buffer, width, height, l.right, y - 5, l.right, y + 4, colour);
    DrawLineClipped(buffer, width, height, l.left, y, l.right, y, colour);
    DrawLineClipped(buffer, width, height, l.left, y - 1, l.right, y - 1, colour);
    // Ticks stand 10 pixels apart from the left end; a 200-pixel bar gets 21, the outer two
    // falling on the taller end marks.
    for (int i = 0; i <= l.right - l.left; i += 10)
      DrawLineClipped(buffer, width, height, l.left + i, y - 2, l.left + i, y + 1, colour);
  }
}
