// Raw frames to 24-bit colour with the colour filter's kernels and matrices.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/ColorMatrix.h"
#include "imaging/Demosaic.h"
#include "imaging/RawFormats.h"
#include "platform/brcamapi/Internal.h"

namespace platform::brcamapi {

namespace {

// The device library's methods on the filter's: none, fast, good (average), best.
int filterMethod(std::uint32_t method) {
  switch (method) {
    case 0:
      return imaging::kMethodNone;
    case 1:
      return imaging::kMethodFast;
    case 2:
      return imaging::kMethodAverage;
    case 3:
      return imaging::kMethodHighQuality;
    default:
      return -1;
  }
}

// The camera's colour-correction mode on the filter's matrix index: mode 0 is
// no correction (the filter's identity, 14); 15 the custom matrix.
int matrixIndex(int mode) {
  return mode == 0 ? 14 : mode;
}

std::int16_t toQ12(double x) {
  if (!(x > -8.0)) x = -8.0;
  if (x >= 7.999) x = 7.999;
  return std::int16_t(x * 4096.0);
}

}  // namespace

bool correctionWords(Device& device, std::int32_t mode, std::int16_t (&words)[12],
                     bool pictureControls) {
  camsim::Camera& cam = device.camera();
  if (cam.monochrome()) return false;
  float value;
  std::int32_t flags;
  if (mode < 0) {
    cam.getProperty(camsim::prop::ColourCorrection, &value, &flags);
    mode = int(value);
  }
  float hue = 0, saturation = 1;
  if (pictureControls) {
    cam.getProperty(camsim::prop::Hue, &hue, &flags);
    cam.getProperty(camsim::prop::Saturation, &saturation, &flags);
  }

  imaging::ColorSettings settings;
  settings.matrixIndex = matrixIndex(std::clamp(int(mode), 0, 15));
  std::int16_t custom[12] = {};
  {
    std::lock_guard lock(device.colourMutex);
    if (device.hasCustomMatrix) {
      // Q12 words: blue, green, red output rows, each with blue, green, red inputs and a 0.
      const auto& m = device.customMatrix;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          custom[4 * (2 - i) + (2 - j)] = toQ12(m[std::size_t(3 * i + j)]);
      settings.customMatrix = custom;
    }
  }
  settings.hue = hue;
  settings.saturationU = settings.saturationV = saturation;
  imaging::Q12Matrix q;
  if (!imaging::ComputeColorMatrix(settings, &q)) {
    settings.matrixIndex = 14;  // the custom matrix is not set: no correction
    imaging::ComputeColorMatrix(settings, &q);
  }
  std::copy(q.begin(), q.end(), words);
  return true;
}

void currentMatrix(Device& device, float (&matrix)[9]) {
  std::int16_t words[12];
  if (!correctionWords(device, -1, words, false)) {
    for (int i = 0; i < 9; ++i) matrix[i] = i % 4 == 0 ? 1.0f : 0.0f;
    return;
  }
  const imaging::Matrix m = imaging::LoadQ12Matrix(words);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) matrix[3 * i + j] = float(m.at(i, j));
}

bool convertFrame(Device& device, std::uint8_t* rgbOut, const std::uint8_t* raw,
                  std::uint32_t width, std::uint32_t height, std::uint32_t pixelFormat,
                  const BRCAM_CONVERSION_PARAMS& params, std::uint32_t* error) {
  const int method = filterMethod(params.demosaicMethod);
  if (method < 0 || pixelFormat > 1 || params.correctionMatrix < -1 ||
      params.correctionMatrix > 15 || width > 65535 || height > 65535) {
    *error = BRCAM_ERR_BAD_ARGUMENT;
    return false;
  }
  if (width == 0 || height == 0) return true;
  const bool mono = device.camera().monochrome();
  // 16-bit samples carry 10 bits: the kernels get them as 8-bit samples.
  std::vector<std::uint8_t> narrowed;
  if (pixelFormat == 1) {
    const std::size_t n = std::size_t(width) * height;
    narrowed.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      narrowed[i] = std::uint8_t(std::min(255, (raw[2 * i] | raw[2 * i + 1] << 8) >> 2));
    raw = narrowed.data();
  }
  imaging::KernelChoice choice;
  const std::uint32_t code = mono ? rawformats::FOURCC_MONOCHROME : rawformats::FOURCC_GRBG;
  if (!imaging::ChooseKernelForCode(code, method, imaging::SampleDepth::Bits8,
                                    imaging::PixelFormat::Rgb24, false, false, &choice) ||
      !choice.run) {
    *error = BRCAM_ERR_BAD_ARGUMENT;
    return false;
  }
  choice.run(rgbOut, raw, int(width), int(height), choice.flags);
  std::int16_t words[12];
  if (!mono && correctionWords(device, params.correctionMatrix, words))
    imaging::ApplyColorMatrixRgb24(words, rgbOut, std::int64_t(width) * height);
  return true;
}

}  // namespace platform::brcamapi
