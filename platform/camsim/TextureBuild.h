// The pieces of a Texture that only build it: the drawn elements of the
// specimen and the slides, and the generation of a band of texels.
#pragma once

#include <vector>

#include "platform/camsim/Scene.h"

namespace platform::camsim {

struct Texture::Object {
  enum Kind : std::uint8_t { Ellipse, Segment, VerticalBars, HorizontalBars } kind = Ellipse;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding box, sensor pixels
  float absorb[3] = {0, 0, 0};
  // Ellipse
  double cx = 0, cy = 0, irx = 1, iry = 1, c = 1, s = 0, edge = 0.1;
  bool dome = false;
  // Segment: from (cx, cy) to (ex, ey), half width
  double ex = 0, ey = 0, halfWidth = 1;
  // Bars: period
  double period = 2;
};

// The stained section over the given area, and the calibration slide of a
// sensor of the given size (sensor pixels).
std::vector<Texture::Object> makeSpecimen(double xMin, double yMin, double xMax, double yMax);
std::vector<Texture::Object> makeCalibrationSlide(int sensorWidth, int sensorHeight);

}  // namespace platform::camsim
