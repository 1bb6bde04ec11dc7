// The specimen under the microscope and how the optics present it to the
// sensor. A Texture holds the scene's transmittance per colour (red, green,
// blue) as it reaches the sensor: blurred by the optics and integrated over one
// pixel's aperture, sampled on a regular grid in sensor coordinates (pixels,
// origin at the sensor's top-left corner). Sampling it at a pixel's centre
// gives what that pixel collects; sub-pixel positions are interpolated.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::camsim {

enum class SceneKind : std::uint8_t {
  Specimen,  // a stained tissue section: cells, nuclei, granules, fibres and a bar target
  Flat,      // uniform transmittance `level`
  Grating,   // level * (1 + contrast * cos(2 pi d / period)), d along `angle` degrees from x
  // A calibration slide: a cross of irregularly spaced dark lines through the
  // sensor's centre (lines across a horizontal band and across a vertical
  // band, none crossing the centre row or column), and groups of fine bars.
  CalibrationSlide,
};

struct SceneSpec {
  SceneKind kind = SceneKind::Specimen;
  double level = 0.8;
  double period = 2.0;
  double angle = 0.0;
  double contrast = 0.8;
  double defocus = 0.0;  // extra blur (sigma in pixels) on top of the optics' own
  // Colour of the light: relative red, green and blue intensity (a tinted lamp).
  std::array<double, 3> illuminant{1.0, 1.0, 1.0};
  friend bool operator==(const SceneSpec&, const SceneSpec&) = default;
};

class Texture {
 public:
  // A texture for a sensor of the given size; `fine` samples every half pixel
  // (sensor-shift cameras), else every pixel. Textures are shared and built
  // lazily, a band of rows at a time, as renders need them.
  static std::shared_ptr<Texture> get(const SceneSpec& sceneSpec, int sensorWidth, int sensorHeight,
                                      bool fine);

  Texture(const SceneSpec& sceneSpec, int sensorWidth, int sensorHeight, bool fine);
  ~Texture();

  const SceneSpec& sceneSpec() const { return scene_spec_; }
  // Makes sure that samples with y in [yMin, yMax] can be taken.
  void ensure(double yMin, double yMax);
  // Transmittance of plane 0 (red), 1 (green) or 2 (blue) at (x, y); positions
  // beyond the covered area take the nearest edge value. Only after ensure().
  // Inline: a render takes one per sensor site.
  float sample(int plane, double x, double y) const;
  // The same in two steps, so that a render works out each column's and each
  // row's texel position once: sample(plane, x, y) equals
  // sampleAt(plane, texelX(x), texelY(y)) for every scene but a flat one.
  struct Texel {
    int index = 0;
    float fraction = 0;
  };
  Texel texelX(double x) const;
  Texel texelY(double y) const;
  float sampleAt(int plane, Texel x, Texel y) const;
  // The texel rows of plane at texel row y.index and the next, for blend().
  const std::uint16_t* texelRow(int plane, int index) const { return row(plane, index); }
  // The bilinear blend sampleAt() takes, from its two texel rows.
  static float blend(const std::uint16_t* upper, const std::uint16_t* lower, Texel x, Texel y);
  bool flat() const { return scene_spec_.kind == SceneKind::Flat; }
  // Margin around the sensor that the texture covers, in pixels.
  static constexpr double kMargin = 32.0;

  struct Object;  // a drawn element of the specimen

 private:
  void generateBand(int band);
  const std::uint16_t* row(int plane, int r) const {
    const int b = r / bandRows_;
    const int rows = std::min(bandRows_, height_ - b * bandRows_);
    return bands_[std::size_t(b)].data() +
           (std::size_t(plane) * rows + std::size_t(r - b * bandRows_)) * std::size_t(width_);
  }

  SceneSpec scene_spec_;
  double spacing_;  // sensor pixels per texel
  double origin_;   // sensor coordinate of texel 0 (both axes)
  int width_ = 0;   // texels
  int height_ = 0;
  int bandRows_ = 64;
  // Per band of rows: the three planes one after the other, each row width_ texels.
  std::vector<std::vector<std::uint16_t>> bands_;
  std::unique_ptr<std::atomic<bool>[]> bandReady_;
  int bandCount_ = 0;
  std::mutex generateMutex_;
  std::vector<Object> objects_;
  std::vector<float> scratch_[3];  // point samples of the band being generated
};

inline Texture::Texel Texture::texelX(double x) const {
  const double fx = std::clamp((x - origin_) / spacing_, 0.0, double(width_ - 1) - 1e-9);
  const int ix = int(fx);
  return {ix, float(fx - ix)};
}

inline Texture::Texel Texture::texelY(double y) const {
  const double fy = std::clamp((y - origin_) / spacing_, 0.0, double(height_ - 1) - 1e-9);
  const int iy = int(fy);
  return {iy, float(fy - iy)};
}

inline float Texture::blend(const std::uint16_t* upper, const std::uint16_t* lower, Texel x,
                            Texel y) {
  const std::uint16_t* p = upper + x.index;
  const std::uint16_t* q = lower + x.index;
  const float a = p[0], b = p[1], c = q[0], d = q[1];
  const float top = a + (b - a) * x.fraction;
  const float bottom = c + (d - c) * x.fraction;
  return (top + (bottom - top) * y.fraction) * (1.0f / 65535.0f);
}

inline float Texture::sampleAt(int plane, Texel x, Texel y) const {
  return blend(row(plane, y.index), row(plane, y.index + 1), x, y);
}

inline float Texture::sample(int plane, double x, double y) const {
  if (scene_spec_.kind == SceneKind::Flat) return float(scene_spec_.level);
  return sampleAt(plane, texelX(x), texelY(y));
}

}  // namespace platform::camsim
