// The high-resolution build: shots at the positions of a movement sequence,
// passed through the streaming callbacks, then combined on a finer grid.
//
// Every shot's samples are placed at their scene position on the output grid
// (sensor offset of the shot's nominal position, as the sequence was calibrated
// for), one colour at a time; samples that land on one output pixel are
// averaged, and output pixels that no sample reached are filled from coarser
// levels of a pyramid (push-pull), so that any shot pattern and size factor
// gives a complete image.
#include <algorithm>
#include <cmath>
#include <vector>

#include "colour_filter/ColorMatrix.h"
#include "platform/brcamapi/Internal.h"
#include "platform/camsim/Clock.h"
#include "platform/camsim/Factory.h"

namespace platform::brcamapi {

namespace {

constexpr std::uint64_t kMaxOutputPixels = 5120ull * 4096ull;
constexpr int kDescriptorEntries = 18;
constexpr int kRows = 324;

// Output size factor of a capture code, in tenths; 0 for codes without one.
int factorTenths(std::uint32_t code, bool monochrome) {
  switch (code) {
    case 1:
    case 33:
    case 66:
      return 10;
    case 34:
    case 37:
      return 15;
    case 2:
    case 35:
    case 38:
    case 65:
      return 20;
    case 36:
    case 68:
      return 25;
    case 4:
    case 69:
    case 71:
      return 30;
    case 39:
      return monochrome ? 40 : 30;
    case 8:
    case 67:
    case 70:
      return 40;
    default:
      return 0;
  }
}

struct Row {
  std::uint16_t d01, d0, x0, y0, x1, y1;
  bool empty() const { return d0 == 0 && d01 == 0; }
};

Row rowAt(const std::array<std::uint8_t, camsim::kEepromSize>& e, int r) {
  auto u16 = [&](int field) {
    const std::size_t o = std::size_t(r) * 12 + std::size_t(field) * 2;
    return std::uint16_t(e[o] | e[o + 1] << 8);
  };
  return {u16(0), u16(1), u16(2), u16(3), u16(4), u16(5)};
}

inline int channelOf(int x, int y) {
  if ((y & 1) == 0) return (x & 1) ? 0 : 1;
  return (x & 1) ? 1 : 2;
}

// Fills the pixels of weight 0 from coarser levels. v holds values, w weights
// in [0, 1].
void pushPull(std::vector<float>& v, std::vector<float>& w, int width, int height) {
  bool holes = false;
  for (float x : w)
    if (x < 1.0f) {
      holes = true;
      break;
    }
  if (!holes) return;
  if (width == 1 && height == 1) return;
  const int w2 = (width + 1) / 2, h2 = (height + 1) / 2;
  std::vector<float> cv(std::size_t(w2) * h2), cw(std::size_t(w2) * h2);
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) {
      float sumVW = 0, sumW = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int fx = 2 * x + dx, fy = 2 * y + dy;
          if (fx >= width || fy >= height) continue;
          const std::size_t i = std::size_t(fy) * width + fx;
          sumVW += v[i] * w[i];
          sumW += w[i];
        }
      const std::size_t j = std::size_t(y) * w2 + x;
      cv[j] = sumW > 0 ? sumVW / sumW : 0.0f;
      cw[j] = std::min(sumW, 1.0f);
    }
  pushPull(cv, cw, w2, h2);
  for (int y = 0; y < height; ++y) {
    const float cy = std::clamp((y + 0.5f) / 2 - 0.5f, 0.0f, float(h2 - 1));
    const int y0 = int(cy), y1 = std::min(y0 + 1, h2 - 1);
    const float ty = cy - y0;
    for (int x = 0; x < width; ++x) {
      const std::size_t i = std::size_t(y) * width + x;
      if (w[i] >= 1.0f) continue;
      const float cx = std::clamp((x + 0.5f) / 2 - 0.5f, 0.0f, float(w2 - 1));
      const int x0 = int(cx), x1 = std::min(x0 + 1, w2 - 1);
      const float tx = cx - x0;
      auto at = [&](int xx, int yy) { return cv[std::size_t(yy) * w2 + xx]; };
      const float up = (at(x0, y0) * (1 - tx) + at(x1, y0) * tx) * (1 - ty) +
                       (at(x0, y1) * (1 - tx) + at(x1, y1) * tx) * ty;
      v[i] = w[i] * v[i] + (1 - w[i]) * up;
    }
  }
}

struct Shot {
  std::vector<std::uint8_t> image8;    // the image area, W x H samples (8-bit frames)
  std::vector<std::uint16_t> image16;  // the same for 16-bit frames (10 significant bits)
  double x, y;                         // nominal offset in frame pixels
};

}  // namespace

bool buildHighRes(Device& device, const BRCAM_FRAME_FORMAT& window, std::uint8_t* rgbOut,
                  std::uint32_t code, BRCAM_PROGRESS_CALLBACK progress, void* context,
                  std::uint32_t* error) {
  camsim::Camera& cam = device.camera();
  const bool mono = cam.monochrome();
  if (!cam.model().sensorShift) {
    *error = BRCAM_ERR_NOT_CONFIGURED;
    return false;
  }
  // The sequence of the code: its descriptor entry and first row.
  const std::uint8_t* desc = cam.descriptorTable();
  int entry = -1, firstRow = 0;
  for (int t = 0; t < kDescriptorEntries && code <= 255; ++t) {
    if (desc[4 * t] == code) {
      entry = t;
      firstRow = desc[4 * t + 2] | desc[4 * t + 3] << 8;
      break;
    }
  }
  const int tenths = factorTenths(code, mono);
  const auto nominal = camsim::nominalShots(entry, mono);
  if (entry < 0 || tenths == 0 || nominal.empty() || firstRow + int(nominal.size()) > kRows) {
    *error = BRCAM_ERR_NOT_CONFIGURED;
    return false;
  }
  // Shots of the window at the current format's reduction.
  const camsim::FrameFormat live = cam.format();
  camsim::FrameFormat f;
  f.xOffset = window.xOffset;
  f.yOffset = window.yOffset;
  f.width = window.width;
  f.height = window.height;
  f.pixelFormat = window.pixelFormat;
  f.subSampleX = live.subSampleX;
  f.flagsX = live.flagsX;
  f.subSampleY = live.subSampleY;
  f.flagsY = live.flagsY;
  if (!cam.formatFits(f)) {
    *error = BRCAM_ERR_BAD_ARGUMENT;
    return false;
  }
  const int w = f.outWidth(), h = f.outHeight();
  const int outW = int(std::uint32_t(tenths) * std::uint32_t(w) / 10u);
  const int outH = int(std::uint32_t(tenths) * std::uint32_t(h) / 10u);
  if (outW <= 0 || outH <= 0 || std::uint64_t(outW) * std::uint64_t(outH) > kMaxOutputPixels) {
    *error = BRCAM_ERR_BAD_ARGUMENT;
    return false;
  }
  auto report = [&](int stage, int percent) {
    return !progress || progress(context, stage, percent) != 0;
  };
  const auto eeprom = cam.eeprom();
  // A raster calibrated with inverted axes runs its columns (rows) backwards.
  bool invX = false, invY = false;
  if (entry <= 3) {
    const int n = 2 * (entry + 1);
    invX = rowAt(eeprom, firstRow).x1 > rowAt(eeprom, firstRow + 1).x1;
    invY = rowAt(eeprom, firstRow).y1 > rowAt(eeprom, firstRow + n).y1;
  }
  double maxX = 0, maxY = 0;
  for (const auto& [x, y] : nominal) {
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
  }

  if (!report(0, 0)) {
    *error = BRCAM_ERR_CANCELLED;
    return false;
  }
  // ---- Stage 0: acquisition.
  std::vector<Shot> shots;
  {
    std::lock_guard sensorLock(device.sensor);
    int restX, restY;
    cam.actuatorPwm(&restX, &restY);
    auto restore = [&] { cam.moveActuators(0, 0, restX, restY); };
    camsim::RenderJob job;
    job.format = f;
    job.exposure = cam.exposureSettings();
    job.border = 4;
    std::vector<std::uint8_t> frame(camsim::Camera::frameBytes(f, job.border));
    const int stride = w + 8;
    const int count = int(nominal.size());
    for (int k = 0; k < count; ++k) {
      const Row row = rowAt(eeprom, firstRow + k);
      if (!row.empty()) {
        if (!device.usable()) {
          restore();
          *error = BRCAM_ERR_NO_CAMERA;
          return false;
        }
        if (cam.takeTimeout()) {
          restore();
          *error = BRCAM_ERR_TIMEOUT;
          return false;
        }
        cam.moveActuators(row.x0, row.y0, row.x1, row.y1);
        cam.fpgaWrite(camsim::fpga::Tag, std::uint8_t(k));
        camsim::sleepSim(row.d0 * 0.05e-3 + row.d01 * 0.016e-3 + job.exposure.exposureMs / 1000.0);
        job.tag = k & 0xFF;
        cam.render(job, frame.data());
        device.streaming.deliver(frame.data(), std::uint32_t(frame.size()));
        Shot s;
        if (f.pixelFormat == 1)
          s.image16.resize(std::size_t(w) * h);
        else
          s.image8.resize(std::size_t(w) * h);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y + 4) * stride + std::size_t(x + 4);
            const std::size_t o = std::size_t(y) * w + x;
            if (f.pixelFormat == 1)
              s.image16[o] = std::uint16_t(frame[2 * i] | frame[2 * i + 1] << 8);
            else
              s.image8[o] = frame[i];
          }
        double nx = nominal[std::size_t(k)].first, ny = nominal[std::size_t(k)].second;
        if (invX) nx = maxX - nx;
        if (invY) ny = maxY - ny;
        s.x = nx / f.subSampleX;
        s.y = ny / f.subSampleY;
        shots.push_back(std::move(s));
      }
      if (!report(0, 100 * (k + 1) / count)) {
        restore();
        *error = BRCAM_ERR_CANCELLED;
        return false;
      }
    }
    restore();
  }
  if (shots.empty()) {
    *error = BRCAM_ERR_NOT_CONFIGURED;
    return false;
  }

  // ---- Stage 1: combination.
  if (!report(1, 0)) {
    *error = BRCAM_ERR_CANCELLED;
    return false;
  }
  const double factor = tenths / 10.0;
  const std::size_t outPixels = std::size_t(outW) * outH;
  std::vector<std::uint8_t> image(outPixels * 3);
  std::vector<float> sum(outPixels), weight(outPixels);
  const int channels = mono ? 1 : 3;
  for (int c = 0; c < channels; ++c) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    std::fill(weight.begin(), weight.end(), 0.0f);
    for (const Shot& s : shots) {
      for (int y = 0; y < h; ++y) {
        const long oy = std::lround((y + s.y) * factor);
        if (oy < 0 || oy >= outH) continue;
        // The columns of this colour on this row.
        int x0 = 0, step = 1;
        if (!mono) {
          if (c == 1) {
            x0 = (y & 1) ? 1 : 0;
            step = 2;
          } else if (channelOf(0, y) == c) {
            x0 = 0;
            step = 2;
          } else if (channelOf(1, y) == c) {
            x0 = 1;
            step = 2;
          } else {
            continue;
          }
        }
        const std::size_t rowStart = std::size_t(y) * w;
        float* sumRow = sum.data() + std::size_t(oy) * outW;
        float* weightRow = weight.data() + std::size_t(oy) * outW;
        for (int x = x0; x < w; x += step) {
          const long ox = std::lround((x + s.x) * factor);
          if (ox < 0 || ox >= outW) continue;
          sumRow[ox] += s.image8.empty() ? s.image16[rowStart + x] / 4.0f : s.image8[rowStart + x];
          weightRow[ox] += 1.0f;
        }
      }
    }
    for (std::size_t i = 0; i < outPixels; ++i) {
      if (weight[i] > 0) {
        sum[i] /= weight[i];
        weight[i] = 1.0f;
      }
    }
    pushPull(sum, weight, outW, outH);
    const int byte = mono ? 0 : 2 - c;  // B, G, R
    for (std::size_t i = 0; i < outPixels; ++i) {
      const std::uint8_t v = std::uint8_t(std::clamp(std::lround(sum[i]), 0L, 255L));
      if (mono) {
        image[3 * i] = image[3 * i + 1] = image[3 * i + 2] = v;
      } else {
        image[3 * i + std::size_t(byte)] = v;
      }
    }
    if (!report(1, 100 * (c + 1) / (channels + 1))) {
      *error = BRCAM_ERR_CANCELLED;
      return false;
    }
  }
  std::int16_t words[12];
  if (correctionWords(device, -1, words))
    colour_filter::ApplyColorMatrixRgb24(words, image.data(), std::int64_t(outPixels));
  if (!report(1, 100)) {
    *error = BRCAM_ERR_CANCELLED;
    return false;
  }
  std::copy(image.begin(), image.end(), rgbOut);
  return true;
}

}  // namespace platform::brcamapi
