// Building a Texture: the specimen's and the slides' elements, and the
// per-texel arithmetic that fills one band. Nothing here is shared between
// threads: a band is filled under the texture's generation lock and published
// by Texture::ensure (Scene.cpp).
#include "platform/camsim/TextureBuild.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <initializer_list>
#include <cmath>
#include <numbers>

#include "platform/camsim/Random.h"

namespace platform::camsim {

namespace {

constexpr double kFine = 0.5;          // point samples every half pixel
constexpr double kOpticsSigma = 0.25;  // blur of the focused optics, pixels
constexpr std::uint64_t kSlideSeed = 0x51DE5EEDull;

// A value in [0, 1) for an integer lattice point.
double latticeValue(std::int64_t x, std::int64_t y) {
  // Conversion to unsigned wraps in a defined way, so negative lattice points work too.
  std::uint64_t s =
      std::uint64_t(x) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(y) * 0xC2B2AE3D27D4EB4Full;
  return unitInterval(s);
}

// Maps 0 to 0 and 1 to 1 with zero slope at both ends, so interpolated noise shows no creases at
// the lattice lines.
double smooth(double t) {
  return t * t * (3.0 - 2.0 * t);
}

// exp(-a) for a >= 0 to about 1e-7, in plain arithmetic the compiler can vectorise.
inline float expNegative(float a) {
  // The cap keeps the exponent in range: 80 gives t of about -115.4 and fl = -116, and -116 + 127
  // = 11 is still the exponent of a normal float.
  const float t = std::min(a, 80.0f) * -1.44269504f;  // log2(e)
  const float fl = std::floor(t);
  const float f = t - fl;  // 0 ... 1
  // 2^f on [0, 1]
  const float p =
      1.0f +
      f * (0.693147182f +
           f * (0.240226507f + f * (0.0555041087f + f * (0.00961812911f + f * 0.00133335581f))));
  // Builds 2^fl directly from exponent bits. For a = 1, t is about -1.443, fl = -2 and f = 0.557,
  // so the result is 1.4715 * 0.25 = 0.3679.
  const std::uint32_t bits = std::uint32_t(int(fl) + 127) << 23;
  return p * std::bit_cast<float>(bits);
}

// The 1-D kernel applied along each axis to the point samples: the optics'
// Gaussian convolved with one pixel's aperture (a box two samples wide).
std::vector<float> makeKernel(double defocus) {
  // Both blurs add in quadrature, and the result is in samples, not pixels. In focus it is 0.25 /
  // 0.5 = 0.5, so r = 2; the Gaussian has 5 taps and the box widens it to 7.
  const double sigma = std::sqrt(kOpticsSigma * kOpticsSigma + defocus * defocus) / kFine;
  const int r = std::max(1, int(std::ceil(3.0 * sigma)));
  std::vector<double> g(2 * r + 1);
  for (int k = -r; k <= r; ++k) g[k + r] = std::exp(-0.5 * k * k / (sigma * sigma));
  std::vector<double> k2(g.size() + 2, 0.0);
  const double box[3] = {0.25, 0.5, 0.25};
  for (std::size_t i = 0; i < g.size(); ++i)
    for (int j = 0; j < 3; ++j) k2[i + j] += g[i] * box[j];
  // Scaled to a sum of 1, so blurring leaves an even area at its level.
  double sum = 0;
  for (double v : k2) sum += v;
  std::vector<float> out(k2.size());
  for (std::size_t i = 0; i < k2.size(); ++i) out[i] = float(k2[i] / sum);
  return out;
}

using Object = Texture::Object;

// Stores reciprocal radii and the rotation's cosine and sine, so that generateBand() needs no
// division or trigonometry per sample.
void addEllipse(std::vector<Object>& out, double cx, double cy, double rx, double ry, double angle,
                const float (&absorb)[3], double density, bool dome) {
  Object o;
  o.kind = Object::Ellipse;
  o.cx = cx;
  o.cy = cy;
  o.irx = 1.0 / rx;
  o.iry = 1.0 / ry;
  o.c = std::cos(angle);
  o.s = std::sin(angle);
  // A fraction of the smaller radius, because generateBand() measures distance in radii: for radii
  // 14 and 10 it is 0.07.
  o.edge = 0.7 / std::min(rx, ry);  // about 0.7 pixel of soft edge
  o.dome = dome;
  for (int i = 0; i < 3; ++i) o.absorb[i] = float(absorb[i] * density);
  // The larger radius covers any rotation. The box must enclose the soft edge as well, since
  // samples outside it are not visited.
  const double r = std::max(rx, ry) * (1 + o.edge) + 1;
  o.x0 = cx - r;
  o.x1 = cx + r;
  o.y0 = cy - r;
  o.y1 = cy + r;
  out.push_back(o);
}

// A bar target: for each period a 32 x 64 patch of vertical bars at (x, y)
// with one of horizontal bars 80 below it, the next period 40 to the right.
void addBarTarget(std::vector<Object>& out, std::initializer_list<double> periods, double x,
                  double y) {
  for (double p : periods) {
    for (int dir = 0; dir < 2; ++dir) {
      Object o;
      o.kind = dir == 0 ? Object::VerticalBars : Object::HorizontalBars;
      o.period = p;
      o.x0 = x;
      o.x1 = x + 32;
      o.y0 = y + dir * 80;
      o.y1 = o.y0 + 64;
      for (float& v : o.absorb) v = 0.9f;
      out.push_back(o);
    }
    x += 40;
  }
}

}  // namespace

std::vector<Object> makeSpecimen(double xMin, double yMin, double xMax, double yMax) {
  std::vector<Object> out;
  std::uint64_t s = kSlideSeed;
  const float cytoplasm[3] = {0.12f, 0.55f, 0.22f};
  const float nucleus[3] = {0.70f, 0.82f, 0.28f};
  const float granule[3] = {0.45f, 0.65f, 0.40f};
  const float fibre[3] = {0.10f, 0.42f, 0.22f};
  const double cell = 60.0;
  // Starts on a multiple of the cell size, so different areas share the same lattice: yMin = -50
  // starts at -60.
  for (double gy = std::floor(yMin / cell) * cell; gy < yMax + cell; gy += cell) {
    for (double gx = std::floor(xMin / cell) * cell; gx < xMax + cell; gx += cell) {
      // Each lattice cell draws from its own stream, so the slide does not
      // depend on the area generated.
      std::uint64_t c = kSlideSeed ^ (std::uint64_t(std::int64_t(gx)) * 0x9E3779B97F4A7C15ull) ^
                        (std::uint64_t(std::int64_t(gy)) * 0xD1B54A32D192ED03ull);
      // All draws of a cell come from c in sequence, so adding, removing or moving one changes
      // everything drawn after it in that cell.
      if (uniform(c, 0, 1) < 0.15) continue;
      const double cx = gx + cell / 2 + uniform(c, -18, 18);
      const double cy = gy + cell / 2 + uniform(c, -18, 18);
      const double rx = uniform(c, 14, 24);
      const double ry = rx * uniform(c, 0.65, 1.0);
      const double angle = uniform(c, 0, std::numbers::pi);
      addEllipse(out, cx, cy, rx, ry, angle, cytoplasm, uniform(c, 0.6, 1.1), true);
      const double nr = uniform(c, 0.35, 0.5);
      const double ncx = cx + uniform(c, -0.25, 0.25) * rx;
      const double ncy = cy + uniform(c, -0.25, 0.25) * ry;
      addEllipse(out, ncx, ncy, rx * nr, ry * nr * uniform(c, 0.85, 1.1), angle, nucleus,
                 uniform(c, 0.8, 1.2), true);
      const double nd = uniform(c, 1.0, 1.8);
      addEllipse(out, ncx + uniform(c, -2, 2), ncy + uniform(c, -2, 2), nd, nd, 0, nucleus, 0.9,
                 false);
      const int granules = int(uniform(c, 4, 11));
      for (int g = 0; g < granules; ++g) {
        const double a = uniform(c, 0, 2 * std::numbers::pi);
        // As a share of the cell's radii, which scatters the granules between the middle and the
        // rim.
        const double d = uniform(c, 0.55, 0.9);
        const double gr = uniform(c, 0.6, 1.2);
        addEllipse(out, cx + std::cos(a) * d * rx, cy + std::sin(a) * d * ry, gr, gr, 0, granule,
                   uniform(c, 0.7, 1.3), false);
      }
    }
  }
  const double area = (xMax - xMin) * (yMax - yMin);
  // One fibre per 30000 square pixels, at least four: 1500 x 1200 gives 60. They draw from the
  // single stream s and are placed within the given bounds, so unlike the cells they change with
  // the area.
  const int fibres = std::max(4, int(area / 30000));
  for (int f = 0; f < fibres; ++f) {
    Object o;
    o.kind = Object::Segment;
    o.cx = uniform(s, xMin, xMax);
    o.cy = uniform(s, yMin, yMax);
    const double a = uniform(s, 0, std::numbers::pi);
    const double len = uniform(s, 80, 300);
    o.ex = o.cx + std::cos(a) * len;
    o.ey = o.cy + std::sin(a) * len;
    o.halfWidth = uniform(s, 0.5, 1.2);
    const double d = uniform(s, 0.5, 1.0);
    for (int i = 0; i < 3; ++i) o.absorb[i] = float(fibre[i] * d);
    // generateBand() draws a segment out to 1.5 half widths. With at most about 1.2 that is 0.6
    // beyond the half width, within this margin of 1.
    const double m = o.halfWidth + 1;
    o.x0 = std::min(o.cx, o.ex) - m;
    o.x1 = std::max(o.cx, o.ex) + m;
    o.y0 = std::min(o.cy, o.ey) - m;
    o.y1 = std::max(o.cy, o.ey) + m;
    out.push_back(o);
  }
  // A bar target near the top-left corner: groups of fine sinusoidal bars.
  addBarTarget(out, {6, 4, 3, 2.4, 2, 1.6, 1.3}, 48, 48);
  return out;
}

// The calibration slide of a sensor of the given size.
std::vector<Object> makeCalibrationSlide(int sensorWidth, int sensorHeight) {
  std::vector<Object> out;
  std::uint64_t s = kSlideSeed ^ 0xCA11B8A7Eull;
  const double cx = sensorWidth / 2.0, cy = sensorHeight / 2.0;
  constexpr double kArm = 72;    // half height (width) of the line bands
  constexpr double kClear = 12;  // no line this close to the centre row or column
  constexpr float kInk = 2.3f;
  // Width and ink come from the same stream as the steps between lines, so a line left out near
  // the centre also shifts the values of those after it.
  auto line = [&](double x0, double y0, double x1, double y1) {
    Object o;
    o.kind = Object::Segment;
    o.cx = x0;
    o.cy = y0;
    o.ex = x1;
    o.ey = y1;
    o.halfWidth = uniform(s, 1.1, 2.4);
    // Absorbance 2.3 lets through exp(-2.3), about 10 percent, and 0.8 of it about 16 percent, so
    // the lines differ slightly in darkness.
    for (float& a : o.absorb) a = kInk * float(uniform(s, 0.8, 1.0));
    const double m = o.halfWidth * 1.5 + 1;
    o.x0 = std::min(x0, x1) - m;
    o.x1 = std::max(x0, x1) + m;
    o.y0 = std::min(y0, y1) - m;
    o.y1 = std::max(y0, y1) + m;
    out.push_back(o);
  };
  // Lines across the horizontal band, at irregular steps along x.
  for (double x = -Texture::kMargin; x < sensorWidth + Texture::kMargin; x += uniform(s, 6, 19))
    if (std::fabs(x - cx) >= kClear) line(x, cy - kArm, x, cy + kArm);
  // Lines across the vertical band.
  for (double y = -Texture::kMargin; y < sensorHeight + Texture::kMargin; y += uniform(s, 6, 19))
    if (std::fabs(y - cy) >= kClear) line(cx - kArm, y, cx + kArm, y);
  // Groups of fine bars in one quadrant.
  addBarTarget(out, {4, 3, 2.4, 2, 1.6, 1.3}, cx + 120, cy + 120);
  return out;
}

// Works in three stages: point samples of the transmittance go into the scratch planes, a blur
// along x is done in place, and a blur along y writes the texels. Each band also samples the rows
// its kernel reaches above and below, so bands filled separately meet without a seam.
void Texture::generateBand(int band) {
  const int step = int(std::lround(spacing_ / kFine));  // point samples per texel
  // The last texel lies on the last sample: 5 texels at 2 samples each need 9 samples, not 10.
  const int fineWidth = (width_ - 1) * step + 1;
  const int fineHeight = (height_ - 1) * step + 1;
  const std::vector<float> kernel = makeKernel(scene_spec_.defocus);
  const int kr = int(kernel.size() / 2);
  const int outRow0 = band * bandRows_;
  const int outRow1 = std::min(height_, outRow0 + bandRows_);
  // Sample rows the band needs, kernel reach included, with f1 exclusive. For texel rows 64 to
  // 127, step 2 and kr 3 they are 125 to 257, unless the texture ends earlier.
  const int f0 = std::max(0, outRow0 * step - kr);
  const int f1 = std::min(fineHeight, (outRow1 - 1) * step + kr + 1);
  const int rows = f1 - f0;
  const std::size_t n = std::size_t(rows) * fineWidth;

  // Point samples of the transmittance over rows f0 ... f1 - 1.
  std::vector<float>* plane = scratch_;  // reused: fresh pages are slow to come by
  for (int c = 0; c < 3; ++c) {
    // The planes grow but do not shrink and keep the samples of earlier bands, so each branch
    // below must assign every sample before anything is added to it.
    if (plane[c].size() < n) plane[c].resize(n);
  }
  bands_[std::size_t(band)].assign(std::size_t(3) * (outRow1 - outRow0) * width_, 0);
  auto xAt = [&](int i) { return origin_ + i * kFine; };
  auto yAt = [&](int j) { return origin_ + j * kFine; };
  if (scene_spec_.kind == SceneKind::Grating) {
    const double a = scene_spec_.angle * std::numbers::pi / 180.0;
    const double kx = std::cos(a) * 2 * std::numbers::pi / scene_spec_.period;
    const double ky = std::sin(a) * 2 * std::numbers::pi / scene_spec_.period;
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < fineWidth; ++i) {
        // Already a transmittance, so this branch skips the exponential that ends the other one.
        const double v = scene_spec_.level *
                         (1 + scene_spec_.contrast * std::cos(kx * xAt(i) + ky * yAt(f0 + j)));
        for (int c = 0; c < 3; ++c) plane[c][std::size_t(j) * fineWidth + i] = float(v);
      }
  } else {
    // Absorbance: background with a faint mottle, then the objects.
    const float glass[3] = {0.05f, 0.07f, 0.04f};
    struct Noise {
      double cell, amplitude;
      std::int64_t x0;
      std::vector<double> top, bottom;  // lattice values of the rows around y
      // No real row has this number, so the first sample row fills the lattice values.
      std::int64_t row = INT64_MIN;
    };
    Noise noises[2] = {{48.0, 0.04, 0, {}, {}}, {13.0, 0.02, 0, {}, {}}};
    for (Noise& nz : noises) {
      nz.x0 = std::int64_t(std::floor(xAt(0) / nz.cell));
      // One entry for each lattice cell touched, plus one because the interpolation reads k + 1.
      const std::size_t count = std::size_t(std::floor(xAt(fineWidth - 1) / nz.cell) - nz.x0) + 2;
      nz.top.resize(count);
      nz.bottom.resize(count);
    }
    std::vector<float> mottle(fineWidth);
    for (int j = 0; j < rows; ++j) {
      const double y = yAt(f0 + j);
      std::fill(mottle.begin(), mottle.end(), 0.0f);
      for (Noise& nz : noises) {
        const double fy = y / nz.cell;
        const auto Y = std::int64_t(std::floor(fy));
        // Lattice values are computed again when y enters another cell; with cell 48 and
        // half-pixel samples, 96 rows share them.
        if (Y != nz.row) {
          nz.row = Y;
          for (std::size_t k = 0; k < nz.top.size(); ++k) {
            nz.top[k] = latticeValue(nz.x0 + std::int64_t(k), Y);
            nz.bottom[k] = latticeValue(nz.x0 + std::int64_t(k), Y + 1);
          }
        }
        const double ty = smooth(fy - double(Y));
        for (int i = 0; i < fineWidth; ++i) {
          const double fx = xAt(i) / nz.cell;
          const double X = std::floor(fx);
          const std::size_t k = std::size_t(std::int64_t(X) - nz.x0);
          const double tx = smooth(fx - X);
          const double a = nz.top[k] + (nz.top[k + 1] - nz.top[k]) * tx;
          const double b = nz.bottom[k] + (nz.bottom[k + 1] - nz.bottom[k]) * tx;
          mottle[i] += float(nz.amplitude * (a + (b - a) * ty));
        }
      }
      for (int c = 0; c < 3; ++c) {
        float* row = plane[c].data() + std::size_t(j) * fineWidth;
        // Assigns rather than adds, which clears what an earlier band left in the plane.
        for (int i = 0; i < fineWidth; ++i) row[i] = glass[c] + mottle[i];
      }
    }
    const double yLo = yAt(f0), yHi = yAt(f1 - 1);
    for (const Object& o : objects_) {
      // The limits include the kernel's extra rows, so an object just outside the band still blurs
      // into it.
      if (o.y1 < yLo || o.y0 > yHi) continue;
      // Slide coordinates become sample indices, rounded outwards and clipped to the plane: with
      // origin -10, x0 = 3.2 gives 26.4 and so 26.
      const int i0 = std::max(0, int(std::floor((o.x0 - origin_) / kFine)));
      const int i1 = std::min(fineWidth - 1, int(std::ceil((o.x1 - origin_) / kFine)));
      const int j0 = std::max(f0, int(std::floor((o.y0 - origin_) / kFine)));
      const int j1 = std::min(f1 - 1, int(std::ceil((o.y1 - origin_) / kFine)));
      for (int j = j0; j <= j1; ++j) {
        const double y = yAt(j);
        float* row[3];
        for (int c = 0; c < 3; ++c) row[c] = plane[c].data() + std::size_t(j - f0) * fineWidth;
        for (int i = i0; i <= i1; ++i) {
          const double x = xAt(i);
          double w = 0;
          switch (o.kind) {
            case Object::Ellipse: {
              const double dx = x - o.cx, dy = y - o.cy;
              // Turns the offset into the ellipse's axes and scales it by the radii, so that d is
              // 1 on the rim whatever the shape.
              const double u = (o.c * dx + o.s * dy) * o.irx;
              const double v = (-o.s * dx + o.c * dy) * o.iry;
              const double d = std::sqrt(u * u + v * v);
              if (d >= 1 + o.edge) continue;
              // Falls from 1 at d = 1 - edge to 0 at 1 + edge; on the rim itself t and w are both
              // 0.5.
              const double t = std::clamp((1 + o.edge - d) / (2 * o.edge), 0.0, 1.0);
              w = smooth(t);
              // Full weight in the middle, 0.7 of it at the rim, like a body thicker at its
              // centre.
              if (o.dome) w *= 0.7 + 0.3 * std::max(0.0, 1 - d * d);
              break;
            }
            case Object::Segment: {
              const double vx = o.ex - o.cx, vy = o.ey - o.cy;
              // Position of the nearest point along the segment, held to its ends. It divides by
              // the squared length, so a segment must not have length zero.
              const double t =
                  std::clamp(((x - o.cx) * vx + (y - o.cy) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
              const double dx = x - (o.cx + t * vx), dy = y - (o.cy + t * vy);
              const double d = std::sqrt(dx * dx + dy * dy) / o.halfWidth;
              // Cut off where the Gaussian profile has dropped to exp(-2.25), about 0.11. The
              // boxes built for segments rely on this limit.
              if (d >= 1.5) continue;
              w = std::exp(-d * d);
              break;
            }
            case Object::VerticalBars:
            case Object::HorizontalBars: {
              if (x < o.x0 || x > o.x1 || y < o.y0 || y > o.y1) continue;
              // The phase counts from the patch's own edge, so each patch starts on a dark bar
              // with w = 1.
              const double d = o.kind == Object::VerticalBars ? x - o.x0 : y - o.y0;
              w = 0.5 + 0.5 * std::cos(2 * std::numbers::pi * d / o.period);
              break;
            }
          }
          // Absorbances add up, so where objects overlap their transmittances multiply and the
          // order of the objects does not matter.
          for (int c = 0; c < 3; ++c) row[c][i] += float(w) * o.absorb[c];
        }
      }
    }
    // Done once, after the last object; objects added later would be mixing absorbance into
    // transmittance.
    for (int c = 0; c < 3; ++c)
      for (std::size_t i = 0; i < n; ++i) plane[c][i] = expNegative(plane[c][i]);
  }

  // Optics and aperture: along x for every row, then along y into the texels.
  std::vector<float> tmp(fineWidth);
  for (int c = 0; c < 3; ++c) {
    for (int j = 0; j < rows; ++j) {
      float* r = plane[c].data() + std::size_t(j) * fineWidth;
      // Interior first (vectorised across i), then the edges with clamping.
      std::fill(tmp.begin(), tmp.end(), 0.0f);
      // Sample i takes r[i + k - kr]; starting at kr and stopping kr before the end keeps that
      // inside the row without a clamp.
      for (int k = 0; k <= 2 * kr; ++k) {
        const float kw = kernel[std::size_t(k)];
        const float* q = r + k - kr;
        for (int i = kr; i < fineWidth - kr; ++i) tmp[i] += kw * q[i];
      }
      for (int i = 0; i < fineWidth; ++i) {
        // Near the ends the first or last sample is repeated. A row no wider than the kernel's
        // reach on both sides is done entirely here.
        if (i >= kr && i < fineWidth - kr) continue;
        float acc = 0;
        for (int k = -kr; k <= kr; ++k)
          acc += kernel[std::size_t(k + kr)] * r[std::clamp(i + k, 0, fineWidth - 1)];
        tmp[i] = acc;
      }
      // Copied back after the whole row is done, because the sums still read the unblurred
      // samples.
      std::copy(tmp.begin(), tmp.end(), r);
    }
  }
  std::vector<float> acc(width_);
  for (int c = 0; c < 3; ++c) {
    for (int t = outRow0; t < outRow1; ++t) {
      const int fj = t * step;
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (int k = -kr; k <= kr; ++k) {
        // Above and below the texture the edge row is repeated, as along x. The second clamp keeps
        // the index within the rows this band holds.
        const int src = std::clamp(fj + k, 0, fineHeight - 1);
        const float* r =
            plane[c].data() + std::size_t(std::clamp(src, f0, f1 - 1) - f0) * fineWidth;
        const float kw = kernel[k + kr];
        // Reads just the samples that lie on texels, so the blur along y costs nothing for the
        // columns in between.
        for (int i = 0; i < width_; ++i) acc[i] += kw * r[i * step];
      }
      // Writes into the band's storage, which the assign() above must have sized already.
      std::uint16_t* out = const_cast<std::uint16_t*>(row(c, t));
      // Maps 0 ... 1 to 0 ... 65535 with rounding: 0.5 becomes 32768. The clamp matters because a
      // sum slightly above 1 would not fit 16 bits.
      for (int i = 0; i < width_; ++i)
        out[i] = std::uint16_t(std::clamp(acc[i], 0.0f, 1.0f) * 65535.0f + 0.5f);
    }
  }
}

}  // namespace platform::camsim
