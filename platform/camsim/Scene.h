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
  float sample(int plane, double x, double y) const;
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

}  // namespace platform::camsim
