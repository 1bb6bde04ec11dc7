// The high-resolution build: shots at the positions of a movement sequence,
// passed through the streaming callbacks, then combined on a finer grid.
//
// Every shot's samples are placed at their scene position on the output grid
// (sensor offset of the shot's nominal position, as the sequence was calibrated
// for), each colour on its own; samples that land on one output pixel are
// averaged, and output pixels that no sample reached are filled from their
// neighbours or, for wide gaps, from coarser levels of a pyramid (push-pull),
// so that any shot pattern and size factor gives a complete image.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/ColorMatrix.h"
#include "platform/brcamapi/HighResPlan.h"
#include "platform/brcamapi/Internal.h"
#include "platform/camsim/Clock.h"
#include "platform/camsim/Factory.h"
#include "sensorshift/MovementTables.h"

namespace platform::brcamapi {

namespace {

constexpr std::uint64_t kMaxOutputPixels = 5120ull * 4096ull;
constexpr int kDescriptorEntries = 18;
constexpr int kRows = 324;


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
  for (int y = 0; y < h2; ++y) {
    const int fy0 = 2 * y, fy1 = std::min(2 * y + 1, height - 1);
    const bool twoRows = fy1 != fy0;
    const float* v0 = v.data() + std::size_t(fy0) * width;
    const float* w0 = w.data() + std::size_t(fy0) * width;
    const float* v1 = v.data() + std::size_t(fy1) * width;
    const float* w1 = w.data() + std::size_t(fy1) * width;
    float* cvRow = cv.data() + std::size_t(y) * w2;
    float* cwRow = cw.data() + std::size_t(y) * w2;
    for (int x = 0; x < w2; ++x) {
      const int fx0 = 2 * x, fx1 = std::min(2 * x + 1, width - 1);
      float sumVW = v0[fx0] * w0[fx0], sumW = w0[fx0];
      if (fx1 != fx0) {
        sumVW += v0[fx1] * w0[fx1];
        sumW += w0[fx1];
      }
      if (twoRows) {
        sumVW += v1[fx0] * w1[fx0];
        sumW += w1[fx0];
        if (fx1 != fx0) {
          sumVW += v1[fx1] * w1[fx1];
          sumW += w1[fx1];
        }
      }
      cvRow[x] = sumW > 0 ? sumVW / sumW : 0.0f;
      cwRow[x] = std::min(sumW, 1.0f);
    }
  }
  pushPull(cv, cw, w2, h2);
  // Bilinear positions on the coarse grid, per column and per row.
  const std::size_t columns = std::size_t(width);
  std::vector<int> cx0(columns), cx1(columns);
  std::vector<float> ctx(columns);
  for (int x = 0; x < width; ++x) {
    const float c = std::clamp((x + 0.5f) / 2 - 0.5f, 0.0f, float(w2 - 1));
    cx0[std::size_t(x)] = int(c);
    cx1[std::size_t(x)] = std::min(int(c) + 1, w2 - 1);
    ctx[std::size_t(x)] = c - float(int(c));
  }
  for (int y = 0; y < height; ++y) {
    float* vRow = v.data() + std::size_t(y) * width;
    const float* wRow = w.data() + std::size_t(y) * width;
    const float cy = std::clamp((y + 0.5f) / 2 - 0.5f, 0.0f, float(h2 - 1));
    const int y0 = int(cy), y1 = std::min(y0 + 1, h2 - 1);
    const float ty = cy - float(y0);
    const float* r0 = cv.data() + std::size_t(y0) * w2;
    const float* r1 = cv.data() + std::size_t(y1) * w2;
    for (int x = 0; x < width; ++x) {
      if (wRow[x] >= 1.0f) continue;
      const std::size_t i0 = std::size_t(cx0[std::size_t(x)]), i1 = std::size_t(cx1[std::size_t(x)]);
      const float tx = ctx[std::size_t(x)];
      const float up = (r0[i0] * (1 - tx) + r0[i1] * tx) * (1 - ty) + (r1[i0] * (1 - tx) + r1[i1] * tx) * ty;
      vRow[x] = wRow[x] * vRow[x] + (1 - wRow[x]) * up;
    }
  }
}

// The output pixels that no sample reached, as a list and as marks.
struct Holes {
  std::vector<std::uint32_t> index;
  std::vector<std::uint64_t> marks;  // one bit a pixel
  void add(std::uint32_t i) {
    index.push_back(i);
    marks[i / 64] |= std::uint64_t(1) << (i % 64);
  }
  bool marked(std::size_t i) const { return marks[i / 64] >> (i % 64) & 1; }
};

// Fills the holes of one byte of a B, G, R image (all three for mono) from
// coarser levels of the pyramid of the other pixels.
void fillFromPyramid(std::uint8_t* image, int byte, bool mono, const Holes& holes, int width,
                     int height) {
  const int w2 = (width + 1) / 2, h2 = (height + 1) / 2;
  std::vector<float> cv(std::size_t(w2) * h2), cw(std::size_t(w2) * h2, 1.0f);
  // The coarse level as if there were no holes ...
  for (int y = 0; y < h2; ++y) {
    const int fy0 = 2 * y, fy1 = std::min(2 * y + 1, height - 1);
    const std::uint8_t* r0 = image + std::size_t(fy0) * width * 3 + byte;
    const std::uint8_t* r1 = image + std::size_t(fy1) * width * 3 + byte;
    float* out = cv.data() + std::size_t(y) * w2;
    for (int x = 0; x < width / 2; ++x)
      out[x] = (float(r0[6 * x]) + float(r0[6 * x + 3]) + float(r1[6 * x]) + float(r1[6 * x + 3])) *
               0.25f;
    if (width & 1) out[w2 - 1] = (float(r0[3 * (width - 1)]) + float(r1[3 * (width - 1)])) * 0.5f;
  }
  // ... then the cells that hold holes again, from their other pixels.
  for (const std::uint32_t i : holes.index) {
    const int x = int(i % unsigned(width)) / 2, y = int(i / unsigned(width)) / 2;
    float sumV = 0, sumW = 0;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const int fx = 2 * x + dx, fy = 2 * y + dy;
        if (fx >= width || fy >= height) continue;
        const std::size_t f = std::size_t(fy) * width + fx;
        if (holes.marked(f)) continue;
        sumV += image[3 * f + std::size_t(byte)];
        sumW += 1.0f;
      }
    const std::size_t j = std::size_t(y) * w2 + x;
    cv[j] = sumW > 0 ? sumV / sumW : 0.0f;
    cw[j] = std::min(sumW, 1.0f);
  }
  pushPull(cv, cw, w2, h2);
  for (const std::uint32_t i : holes.index) {
    const int x = int(i % unsigned(width)), y = int(i / unsigned(width));
    const float cy = std::clamp((y + 0.5f) / 2 - 0.5f, 0.0f, float(h2 - 1));
    const int y0 = int(cy), y1 = std::min(y0 + 1, h2 - 1);
    const float ty = cy - float(y0);
    const float cx = std::clamp((x + 0.5f) / 2 - 0.5f, 0.0f, float(w2 - 1));
    const int x0 = int(cx), x1 = std::min(x0 + 1, w2 - 1);
    const float tx = cx - float(x0);
    auto c = [&](int xx, int yy) { return cv[std::size_t(yy) * w2 + xx]; };
    const float up = (c(x0, y0) * (1 - tx) + c(x1, y0) * tx) * (1 - ty) +
                     (c(x0, y1) * (1 - tx) + c(x1, y1) * tx) * ty;
    const std::uint8_t v = std::uint8_t(std::clamp(up + 0.5f, 0.0f, 255.0f));
    std::uint8_t* p = image + 3 * std::size_t(i);
    if (mono)
      p[0] = p[1] = p[2] = v;
    else
      p[byte] = v;
  }
}

// Fills the holes of one byte of a B, G, R image (all three for mono): a hole
// next to other pixels takes their mean, in a few passes from the edges of the
// holes inwards; what is left after them (wide holes) is filled from the
// pyramid.
void fillHoles(std::uint8_t* image, int byte, bool mono, Holes& holes, int width, int height) {
  constexpr int kPasses = 4;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> filled;
  std::vector<std::uint32_t> left;
  for (int pass = 0; pass < kPasses && !holes.index.empty(); ++pass) {
    filled.clear();
    left.clear();
    for (const std::uint32_t i : holes.index) {
      const int x = int(i % unsigned(width)), y = int(i / unsigned(width));
      int sum = 0, n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const std::size_t f = std::size_t(ny) * width + nx;
          if (holes.marked(f)) continue;
          sum += image[3 * f + std::size_t(byte)];
          ++n;
        }
      if (n)
        filled.emplace_back(i, std::uint8_t((2 * sum + n) / (2 * n)));
      else
        left.push_back(i);
    }
    for (const auto& [i, v] : filled) {
      std::uint8_t* p = image + 3 * std::size_t(i);
      if (mono)
        p[0] = p[1] = p[2] = v;
      else
        p[byte] = v;
      holes.marks[i / 64] &= ~(std::uint64_t(1) << (i % 64));
    }
    holes.index.swap(left);
  }
  if (!holes.index.empty()) fillFromPyramid(image, byte, mono, holes, width, height);
}

struct Shot {
  // The image area, W x H samples: 8-bit frames, or 16-bit ones with 10
  // significant bits. Left uninitialised until the frame is copied in.
  std::unique_ptr<std::uint8_t[]> image8;
  std::unique_ptr<std::uint16_t[]> image16;
  double x, y;                         // nominal offset in frame pixels
};

}  // namespace

bool planHighRes(const std::array<std::uint8_t, camsim::kDescriptorSize>& table,
                 const std::array<std::uint8_t, camsim::kEepromSize>& eeprom, std::uint32_t code,
                 bool monochrome, HighResPlan* plan) {
  *plan = HighResPlan{};
  // The code's descriptor entry and first row.
  int entry = -1, firstRow = 0;
  for (int t = 0; t < kDescriptorEntries && code <= 255; ++t) {
    if (table[std::size_t(4 * t)] == code) {
      entry = t;
      firstRow = table[std::size_t(4 * t + 2)] | table[std::size_t(4 * t + 3)] << 8;
      break;
    }
  }
  const int tenths = sensorshift::CaptureFactorTenths(int(code), monochrome);
  const auto nominal = camsim::nominalShots(entry, monochrome);
  if (entry < 0 || tenths == 0 || nominal.empty() || firstRow + int(nominal.size()) > kRows)
    return false;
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
  plan->entry = entry;
  plan->firstRow = firstRow;
  plan->tenths = tenths;
  plan->steps.reserve(nominal.size());
  for (std::size_t k = 0; k < nominal.size(); ++k) {
    const Row row = rowAt(eeprom, firstRow + int(k));
    HighResStep step;
    step.skip = row.empty();
    step.firstX = row.x0;
    step.firstY = row.y0;
    step.finalX = row.x1;
    step.finalY = row.y1;
    step.settleSeconds = row.d0 * 0.05e-3 + row.d01 * 0.016e-3;
    step.x = invX ? maxX - nominal[k].first : nominal[k].first;
    step.y = invY ? maxY - nominal[k].second : nominal[k].second;
    plan->steps.push_back(step);
  }
  return true;
}

bool buildHighRes(Device& device, const BRCAM_FRAME_FORMAT& window, std::uint8_t* rgbOut,
                  std::uint32_t code, BRCAM_PROGRESS_CALLBACK progress, void* context,
                  std::uint32_t* error) {
  camsim::Camera& cam = device.camera();
  const bool mono = cam.monochrome();
  // The stream yields the sensor from the request on, through the acquisition.
  std::optional<Device::SensorLock> sensorLock;
  sensorLock.emplace(device);
  if (!cam.model().sensorShift) {
    *error = BRCAM_ERR_NOT_CONFIGURED;
    return false;
  }
  HighResPlan plan;
  if (!planHighRes(cam.descriptorTableCopy(), cam.eeprom(), code, mono, &plan)) {
    *error = BRCAM_ERR_NOT_CONFIGURED;
    return false;
  }
  const int tenths = plan.tenths;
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
  if (!report(0, 0)) {
    *error = BRCAM_ERR_CANCELLED;
    return false;
  }
  // ---- Stage 0: acquisition.
  std::vector<Shot> shots;
  {
    int restX, restY;
    cam.actuatorPwm(&restX, &restY);
    auto restore = [&] { cam.moveActuators(0, 0, restX, restY); };
    camsim::RenderJob job;
    job.format = f;
    job.exposure = cam.exposureSettings();
    job.border = 4;
    std::vector<std::uint8_t> frame(camsim::Camera::frameBytes(f, job.border));
    const int stride = w + 8;
    const int count = int(plan.steps.size());
    for (int k = 0; k < count; ++k) {
      const HighResStep& step = plan.steps[std::size_t(k)];
      if (!step.skip) {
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
        cam.moveActuatorsInSequence(step.firstX, step.firstY, step.finalX, step.finalY);
        cam.fpgaWrite(camsim::fpga::Tag, std::uint8_t(k));
        camsim::sleepSim(step.settleSeconds + job.exposure.exposureMs / 1000.0);
        job.tag = k & 0xFF;
        cam.render(job, frame.data());
        device.streaming.deliver(frame.data(), std::uint32_t(frame.size()));
        Shot s;
        if (f.pixelFormat == 1)
          s.image16.reset(new std::uint16_t[std::size_t(w) * h]);
        else
          s.image8.reset(new std::uint8_t[std::size_t(w) * h]);
        for (int y = 0; y < h; ++y) {
          const std::size_t i = std::size_t(y + 4) * stride + 4;
          const std::size_t o = std::size_t(y) * w;
          if (f.pixelFormat == 1) {
            for (int x = 0; x < w; ++x)
              s.image16[o + std::size_t(x)] =
                  std::uint16_t(frame[2 * (i + std::size_t(x))] | frame[2 * (i + std::size_t(x)) + 1] << 8);
          } else {
            std::memcpy(s.image8.get() + o, frame.data() + i, std::size_t(w));
          }
        }
        s.x = step.x / f.subSampleX;
        s.y = step.y / f.subSampleY;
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
  sensorLock.reset();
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
  const int channels = mono ? 1 : 3;
  // Where each column and row of each shot lands on the output grid (-1: outside);
  // rows land in increasing order.
  std::vector<std::vector<int>> columns(shots.size()), rows(shots.size());
  // Where the columns land a whole step apart: output column = step x column +
  // offset for the columns first .. last - 1.
  struct Span {
    bool affine = false;
    int step = 0, offset = 0, first = 0, last = 0;
  };
  std::vector<Span> spans(shots.size());
  for (std::size_t k = 0; k < shots.size(); ++k) {
    columns[k].resize(std::size_t(w));
    rows[k].resize(std::size_t(h));
    for (int x = 0; x < w; ++x) {
      const long o = std::lround((x + shots[k].x) * factor);
      columns[k][std::size_t(x)] = o < 0 || o >= outW ? -1 : int(o);
    }
    if (tenths % 10 == 0) {
      Span& span = spans[k];
      span.step = tenths / 10;
      span.offset = int(std::lround(shots[k].x * factor));
      span.first = w;
      span.last = 0;
      bool affine = true;
      for (int x = 0; x < w && affine; ++x) {
        const int o = columns[k][std::size_t(x)];
        if (o < 0) continue;
        affine = o == span.step * x + span.offset;
        span.first = std::min(span.first, x);
        span.last = x + 1;
      }
      span.affine = affine && span.first < span.last;
    }
    for (int y = 0; y < h; ++y) {
      const long o = std::lround((y + shots[k].y) * factor);
      rows[k][std::size_t(y)] = o < 0 || o >= outH ? -1 : int(o);
    }
  }
  // 16-bit frames are summed as their 10 significant bits, a quarter of which is
  // the 8-bit value.
  const bool wide = f.pixelFormat == 1;
  const float unit = wide ? 0.25f : 1.0f;

  // A band of output rows at a time, all colours at once, so that the sums stay
  // in the cache; pixels no sample reached are marked and filled afterwards.
  // Every byte is written below; no need to clear it first.
  std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[outPixels * 3]);
  std::vector<Holes> hole(static_cast<std::size_t>(channels));
  constexpr int kBand = 8;
  const std::size_t bandPixels = std::size_t(kBand) * outW;
  std::vector<std::uint32_t> sum(bandPixels * std::size_t(channels));
  std::vector<std::uint16_t> count(bandPixels * std::size_t(channels));
  std::vector<std::uint8_t> values(bandPixels);
  std::vector<int> cursor(shots.size(), 0);
  int lastPercent = 0;
  for (int by0 = 0; by0 < outH; by0 += kBand) {
    const int by1 = std::min(by0 + kBand, outH);
    std::fill(sum.begin(), sum.end(), 0u);
    std::fill(count.begin(), count.end(), std::uint16_t(0));
    for (std::size_t k = 0; k < shots.size(); ++k) {
      const Shot& s = shots[k];
      const int* rowMap = rows[k].data();
      const int* col = columns[k].data();
      int& y = cursor[k];
      while (y < h && rowMap[y] < by0) ++y;
      for (int yy = y; yy < h && rowMap[yy] >= 0 && rowMap[yy] < by1; ++yy) {
        const std::size_t r = std::size_t(rowMap[yy] - by0) * outW;
        for (int x0 = 0; x0 < (mono ? 1 : 2); ++x0) {
          const int c = mono ? 0 : channelOf(x0, yy);
          const int step = mono ? 1 : 2;
          std::uint32_t* sumRow = sum.data() + std::size_t(c) * bandPixels + r;
          std::uint16_t* countRow = count.data() + std::size_t(c) * bandPixels + r;
          const Span& span = spans[k];
          if (wide) {
            const std::uint16_t* in = s.image16.get() + std::size_t(yy) * w;
            for (int x = x0; x < w; x += step) {
              const int ox = col[x];
              if (ox < 0) continue;
              sumRow[ox] += in[x];
              ++countRow[ox];
            }
          } else if (span.affine) {
            const std::uint8_t* in = s.image8.get() + std::size_t(yy) * w;
            const int start = span.first + ((span.first - x0) & (step - 1));
            std::uint32_t* sums = sumRow + span.offset;
            std::uint16_t* counts = countRow + span.offset;
            const int outStep = span.step;
            for (int x = start; x < span.last; x += step) {
              sums[outStep * x] += in[x];
              ++counts[outStep * x];
            }
          } else {
            const std::uint8_t* in = s.image8.get() + std::size_t(yy) * w;
            for (int x = x0; x < w; x += step) {
              const int ox = col[x];
              if (ox < 0) continue;
              sumRow[ox] += in[x];
              ++countRow[ox];
            }
          }
        }
      }
    }
    const std::size_t first = std::size_t(by0) * outW;
    const std::size_t n = std::size_t(by1 - by0) * outW;
    for (int c = 0; c < channels; ++c) {
      const std::uint32_t* sums = sum.data() + std::size_t(c) * bandPixels;
      const std::uint16_t* counts = count.data() + std::size_t(c) * bandPixels;
      // The rounded means; 0 where no sample landed.
      for (std::size_t i = 0; i < n; ++i) {
        const int samples = counts[i] ? counts[i] : 1;
        const int v = int(float(int(sums[i])) * unit / float(samples) + 0.5f);
        values[i] = std::uint8_t(v < 255 ? v : 255);
      }
      int empty = 0;
      for (std::size_t i = 0; i < n; ++i) empty |= counts[i] == 0;
      const bool holes = empty != 0;
      std::uint8_t* out = image.get() + first * 3 + std::size_t(mono ? 0 : 2 - c);  // B, G, R
      if (mono) {
        for (std::size_t i = 0; i < n; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = values[i];
      } else {
        for (std::size_t i = 0; i < n; ++i) out[3 * i] = values[i];
      }
      if (holes) {
        Holes& list = hole[std::size_t(c)];
        if (list.marks.empty()) list.marks.resize((outPixels + 63) / 64);
        for (std::size_t i = 0; i < n; ++i)
          if (counts[i] == 0) list.add(std::uint32_t(first + i));
      }
    }
    const int percent = int(std::int64_t(100) * by1 / outH * channels / (channels + 1));
    if (percent != lastPercent) {
      lastPercent = percent;
      if (!report(1, percent)) {
        *error = BRCAM_ERR_CANCELLED;
        return false;
      }
    }
  }
  for (int c = 0; c < channels; ++c)
    if (!hole[std::size_t(c)].index.empty())
      fillHoles(image.get(), mono ? 0 : 2 - c, mono, hole[std::size_t(c)], outW, outH);
  std::int16_t words[12];
  if (correctionWords(device, -1, words))
    imaging::ApplyColorMatrixRgb24(words, image.get(), std::int64_t(outPixels));
  if (!report(1, 100)) {
    *error = BRCAM_ERR_CANCELLED;
    return false;
  }
  std::memcpy(rgbOut, image.get(), outPixels * 3);
  return true;
}

}  // namespace platform::brcamapi
