// The scale bar burnt into still images and snapshots, as plain functions: the
// choice of the bar's length from the calibration, its label and its graphics
// on a B, G, R buffer (rows back to back, 24 bits). Every pixel it writes lies
// inside the buffer, whatever its size.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

// Candidate lengths in the calibration unit, ended by -1.
inline constexpr std::array<float, 23> ScaleBarLengths = {
    0.0f,  0.001f, 0.002f, 0.005f, 0.01f, 0.02f,  0.05f,  0.1f,  0.2f,   0.5f,   1.0f, 2.0f,
    5.0f,  10.0f,  25.0f,  50.0f,  100.0f, 250.0f, 500.0f, 1000.0f, 2500.0f, 5000.0f, -1.0f};

struct ScaleBarChoice {
  float length = 0;  // in the calibration unit
  int pixels = 0;    // trunc(sizeFactor x length / calFactor)
};

// The longest candidate whose pixel length is at most 500 and at most
// widthLimit (the walk stops at the first that exceeds either); the first
// candidate (0) when even the shortest non-zero length is too long. None when
// the calibration factor is not a positive number (no bar can be measured).
std::optional<ScaleBarChoice> ChooseScaleBar(int sizeFactor, float calFactor, int widthLimit);
// Width limits: a snapshot's bar is at most half the image wide; a still
// image's bar only has to fit between the left edge and its 10-pixel margin.
inline int SnapshotScaleBarLimit(int imageWidth) { return imageWidth / 2; }
inline int StillScaleBarLimit(int imageWidth) { return imageWidth - 10; }

// The label: length / ratio, then " " and the unit. Below 10000 in fixed
// notation with at least one decimal and as many more as three significant
// digits need (trailing zeros dropped): "50.0", "0.25", "0.005"; from 10000 up
// in scientific notation. A ratio that cannot divide (0, negative, not
// finite) counts as 1.
std::string ScaleBarLabel(float length, float ratio, std::string_view unit,
                          std::string_view separator);

// Styles: 0 none, 1 chequered, 2 solid colour bar, 3 ruler in colour.
struct ScaleBarLayout {
  int left = 0, right = 0;  // columns of the bar's ends
  int baseY = 0;            // height - 8
  int thickness = 0;        // (|fontHeight| / 4) x 4, or 8 for the ruler
  int labelX = 0, labelY = 0;
};
ScaleBarLayout LayoutScaleBar(int width, int height, int pixels, int style, int fontHeight);

// The bar's graphics (no label); nothing for styles other than 1, 2 and 3.
void DrawScaleBar(BYTE* buffer, int width, int height, const ScaleBarLayout& layout, int style,
                  COLORREF colour);

// Primitives that skip the points outside the buffer.
void SetPixelClipped(BYTE* buffer, int width, int height, int x, int y, COLORREF colour);
// The 4-connected line of the image renderer.
void DrawLineClipped(BYTE* buffer, int width, int height, int x0, int y0, int x1, int y1,
                     COLORREF colour);
// (x0, y0)-(x1, y0), (x0, y0)-(x0, y1), (x1, y1)-(x0, y1), (x1, y1)-(x1, y0).
void DrawRectangleClipped(BYTE* buffer, int width, int height, int x0, int y0, int x1, int y1,
                          COLORREF colour);
