/*
 * Simulates one camera: its properties, timing, sensor image, automatic adjustment, registers and
 * stored parameters. A frame starts as a RenderJob; render copies the settings under mutex_, then,
 * under renderMutex_, takes the scene as seen by each pixel from a small cache and adds light,
 * gains, noise, hot pixels and the tag. The automatic adjustments measure such frames and write
 * new exposure and gain values, which the next job picks up. Methods ending in Locked expect
 * mutex_ to be held, and render takes mutex_ itself, so it must be called without it.
 */
#include "platform/camsim/Camera.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "platform/camsim/Clock.h"
#include "platform/camsim/Factory.h"
#include "platform/camsim/Random.h"
#include "platform/camsim/StateFile.h"
#include "platform/win/Paths.h"

namespace platform::camsim {

namespace {

// Radiometry: a transmittance of 1 at `kReferenceExposureMs` and gain 1 gives
// full scale (255) on a green site.
constexpr double kReferenceExposureMs = 25.0;
// Added to each signal before the output lookup. The exposure and one-shot white balance
// corrections subtract it again, so that their ratios compare light and not light plus offset.
constexpr double kDarkOffset = 4.0;                          // DN
constexpr double kElectronsPerDn = 30.0;                     // at gain 1
constexpr double kAmbient = 30.0;                            // sensor temperature without cooling
constexpr double kCoolingTau = 90.0;                         // seconds
constexpr double kQuantumEfficiency[3] = {0.72, 1.0, 0.62};  // red, green, blue
constexpr double kMonoWeights[3] = {0.30, 0.59, 0.11};
constexpr double kReadNoise[4] = {1.2, 0.8, 0.6, 0.45};      // DN at gain 1, per sensor clock
constexpr double kPixelClock[4] = {64e6, 48e6, 32e6, 16e6};  // per sensor clock
constexpr double kVignetting = 0.28;                         // relative loss at the corners
constexpr double kBrightnessDn = 64.0;                       // DN of brightness 1

// Quarter-DN steps of the output lookup: DN 0 ... 1023.75.
constexpr int kLutSize = 4096;

// 4096 standard normal values, evenly spread over the distribution and shuffled.
const float* normalTable() {
  // Never destroyed (see Texture::get).
  static const std::vector<float>& table = *new std::vector<float>([] {
    std::vector<float> t(4096);
    for (int i = 0; i < 4096; ++i) {
      // Inverse of the normal distribution by bisection on erfc.
      const double p = (i + 0.5) / 4096.0;
      // Sixty halvings of a range 16 wide go below the precision of a double. As p runs from
      // 0.5/4096 to 4095.5/4096, the values end near plus and minus 3.7, which bounds the noise of
      // a pixel.
      double lo = -8, hi = 8;
      for (int k = 0; k < 60; ++k) {
        const double mid = 0.5 * (lo + hi);
        (0.5 * std::erfc(-mid / std::numbers::sqrt2) < p ? lo : hi) = mid;
      }
      t[i] = float(0.5 * (lo + hi));
    }
    // A fixed seed gives the same shuffled order in every run. Without the shuffle the table would
    // be sorted, and neighbouring indexes would give nearly equal noise.
    std::uint64_t s = 0x5EEDull;
    for (int i = 4095; i > 0; --i) std::swap(t[i], t[splitmix64(s) % std::uint64_t(i + 1)]);
    return t;
  }());
  return table.data();
}

// Channel of a site: 0 red, 1 green, 2 blue. Row parity first.
inline int channelOf(int u, int v) {
  // Even rows read G R, odd rows B G: (1, 0) is red, (0, 1) is blue. The test on the lowest bit
  // also holds for the negative indexes of a border, where a remainder by 2 would give -1.
  if ((v & 1) == 0) return (u & 1) ? 0 : 1;
  return (u & 1) ? 1 : 2;
}

// Sensor columns (or rows) read for output column u of a window starting at
// `origin` with reduction s: one column, or s columns of the same colour when
// binning. Pairs of columns are kept together so that the mosaic survives.
void sitesOf(int u, int origin, int s, bool bin, int* out, int* count) {
  if (s <= 1) {
    out[0] = origin + u;
    *count = 1;
    return;
  }
  const int q = u >> 1;  // floor, also for the border's negative indexes
  // With s = 2 and origin 0, outputs 0, 1, 2, 3 start at sensor columns 0, 1, 4, 5. Binning adds
  // the next site of the same colour, two columns on: output 0 reads 0 and 2, output 1 reads 1 and
  // 3. The caller's array needs room for s entries.
  const int base = origin + 2 * s * q + (u & 1);
  if (!bin) {
    out[0] = base;
    *count = 1;
    return;
  }
  for (int k = 0; k < s; ++k) out[k] = base + 2 * k;
  *count = s;
}

// One settable property. The flags are the mask of those a caller may set, not the state after a
// reset, which starts with no flag set.
struct RangeDef {
  std::uint32_t id;
  float min, max, def;
  std::int32_t flags;
};

// Serves both as the list of known ids and as the source of the reset values. A property whose
// minimum equals its maximum, such as DefectCorrection, carries its meaning in the flag alone.
constexpr RangeDef kRanges[] = {
    {prop::Brightness, -1, 1, 0, 0},  // x 64 DN
    {prop::Contrast, 0, 4, 1, 0},     // factor
    {prop::Hue, -180, 180, 0, 0},     // degrees
    {prop::Saturation, 0, 2, 1, 0},   // factor
    {prop::Exposure, 0.05f, 60000, 20, prop::FlagAuto},
    {prop::Gain, 1, 32, 1, 0},
    {prop::RedGain, 0.25f, 8, 1.4f, prop::FlagAuto},
    {prop::BlueGain, 0.25f, 8, 1.6f, 0},
    {prop::Green1Gain, 0.25f, 8, 1, 0},
    {prop::Green2Gain, 0.25f, 8, 1, 0},
    {prop::ColourCorrection, 0, 15, 0, 0},
    {prop::Flip, 0, 3, 0, 0},
    {prop::ColourFormat, 0, 9, 9, 0},
    {prop::AutoExposureTarget, 32, 224, 128, 0},
    {prop::SensorClock, 0, 3, 1, 0},
    {prop::MaxAutoExposure, 1, 60000, 1000, 0},
    {prop::Cooling, -10, 30, 30, prop::FlagOn},
    {prop::DefectCorrection, 0, 0, 0, prop::FlagOn},
};

const RangeDef* findRange(std::uint32_t id) {
  for (const RangeDef& r : kRanges)
    if (r.id == id) return &r;
  return nullptr;
}

// An unset variable and an empty one look the same to the caller.
std::string envVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

// ---- Render caches --------------------------------------------------------------------

// What a pixel collects before exposure and gains: the scene at its sites,
// through the vignetting, for one window, reduction, border, shift and flip.
struct Camera::BaseCache {
  // The format, border, shift, flip and texture together form the key; a change of any of them
  // needs a new base. Exposure, gains and light colour are left out because render applies them
  // afterwards.
  FrameFormat format;
  int border = 0;
  double shiftX = 0, shiftY = 0;
  bool flipX = false, flipY = false;
  // Holding the texture keeps it alive, so a new texture cannot appear at the same address and be
  // taken for this one.
  std::shared_ptr<Texture> texture;
  // One value per output pixel, row by row, border included.
  std::vector<float> base;
  std::uint64_t lastUse = 0;
};

// Builds the camera from its configuration, so that the same model and serial number give the same
// actuators and the same hot pixels. The actuator must exist before loadState, which hands it to
// the factory state.
Camera::Camera(const CameraConfig& config)
    : config_(config),
      model_(modelInfo(config.model)),
      actuator_(std::uint64_t(config.serial) * 0x100000001B3ull + config.model) {
  // The added 1 gives serial number 0 a non-zero start; an xorshift generator at 0 would stay
  // there and repeat one noise value.
  rng_ = std::uint64_t(config.serial) * 0x9E3779B97F4A7C15ull + 1;
  // A few hot pixels, about one in 25,000.
  std::uint64_t s = std::uint64_t(config.serial) ^ 0x407E17ull;
  // A sensor of 2560 x 2048 sites gets 209 hot pixels; a very small one still gets 4. A site drawn
  // twice stays in the list twice.
  const int count = std::max(4, model_.sensorWidth * model_.sensorHeight / 25000);
  for (int i = 0; i < count; ++i) {
    HotPixel h;
    h.x = int(splitmix64(s) % std::uint64_t(model_.sensorWidth));
    h.y = int(splitmix64(s) % std::uint64_t(model_.sensorHeight));
    // The rate is in DN per second at gain 1 and 25 degrees, from 100 to 4099; render scales it by
    // exposure, gain and temperature.
    h.rate = float(100.0 + double(splitmix64(s) % 4000));
    hot_.push_back(h);
  }
  std::sort(hot_.begin(), hot_.end(), [](const HotPixel& a, const HotPixel& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  loadState();
  // A sensor-shift camera waiting for its calibration has the calibration slide under it.
  if (config.slide || (config.uncalibrated && model_.sensorShift))
    scene_.kind = SceneKind::CalibrationSlide;
  std::lock_guard lock(mutex_);
  resetVolatileLocked();
}

Camera::~Camera() = default;

// Resets what a real power cycle would lose: properties, format, registers, actuator position and
// cooling. The parameter block, the descriptor table and the scene stay as they are.
void Camera::powerOn() {
  std::lock_guard lock(mutex_);
  resetVolatileLocked();
}

// The caller holds mutex_. Clearing the whole array first also covers ids without an entry in the
// range table.
void Camera::resetVolatileLocked() {
  for (auto& p : props_) p = {0, 0};
  for (const RangeDef& r : kRanges) props_[r.id] = {r.def, 0};
  props_[prop::ColourFormat].value = config_.monochrome ? 0.0f : 9.0f;
  if (config_.monochrome) {
    // Monochrome cameras refuse these gains in propertyRange, so the colour defaults of 1.4 and
    // 1.6 could never be changed back; they are set to neutral here.
    for (std::uint32_t id : {prop::RedGain, prop::BlueGain}) props_[id].value = 1.0f;
  }
  // Full sensor, 8 bits, fastest rate.
  format_ = FrameFormat{};
  format_.width = std::uint32_t(model_.sensorWidth);
  format_.height = std::uint32_t(model_.sensorHeight);
  // Zero stands for no request: frameRate then gives the fastest rate of the format.
  requestedRate_ = 0;
  fpga_.fill(0);
  fpga_[fpga::VersionHigh] = std::uint8_t(fpgaVersion() >> 24);
  fpga_[fpga::VersionLow] = std::uint8_t(fpgaVersion() >> 16);
  fpga_[fpga::Tag] = 0xFF;
  const double now = simNow();
  actuator_.powerOn(now);
  // Cooling restarts from the ambient temperature at the same moment as the actuators start cold,
  // so both warm-up curves share one origin.
  coolingStart_ = now;
  coolingStartTemp_ = kAmbient;
}

// ---- Properties ------------------------------------------------------------------------

PropertyStatus Camera::propertyRange(std::uint32_t id, PropertyRange* range) const {
  // getProperty and setProperty index props_ by id only after this lookup has accepted it, so the
  // check for an unknown id has to come first. No lock is taken here; oneShotExposure calls this
  // with mutex_ held.
  const RangeDef* r = findRange(id);
  if (!r) return PropertyStatus::Unknown;
  if (id == prop::Cooling && !model_.cooling) return PropertyStatus::NotSupported;
  if (config_.monochrome && id >= prop::RedGain && id <= prop::Green2Gain)
    return PropertyStatus::NotSupported;
  range->min = r->min;
  range->max = r->max;
  range->def = r->def;
  range->flags = r->flags;
  // The colour format is fixed by the camera type, so its range shrinks to the one value it has.
  if (id == prop::ColourFormat) range->def = range->min = range->max = props_[id].value;
  return PropertyStatus::Ok;
}

// An exponential approach from the temperature at the last change to the present target. Cooling
// from 30 to 0 degrees, the sensor is at about 11 degrees after 90 seconds. The caller holds
// mutex_.
double Camera::temperatureLocked(double now) const {
  const bool on = (props_[prop::Cooling].flags & prop::FlagOn) != 0;
  const double target = on ? props_[prop::Cooling].value : kAmbient;
  const double t = std::max(0.0, now - coolingStart_);
  return target + (coolingStartTemp_ - target) * std::exp(-t / kCoolingTau);
}

double Camera::temperature() const {
  std::lock_guard lock(mutex_);
  return temperatureLocked(simNow());
}

// For Cooling the value is the sensor's present temperature, not the target that was set; the
// other properties give back what is stored.
PropertyStatus Camera::getProperty(std::uint32_t id, float* value, std::int32_t* flags) {
  PropertyRange range;
  const PropertyStatus st = propertyRange(id, &range);
  if (st != PropertyStatus::Ok) return st;
  std::lock_guard lock(mutex_);
  *value = id == prop::Cooling ? float(temperatureLocked(simNow())) : props_[id].value;
  *flags = props_[id].flags;
  return PropertyStatus::Ok;
}

// A value outside the range is not an error: it is limited and the result is still Ok, so a gain
// of 50 is stored as 32. Flags the property does not offer are dropped silently.
PropertyStatus Camera::setProperty(std::uint32_t id, float value, std::int32_t flags) {
  PropertyRange range;
  const PropertyStatus st = propertyRange(id, &range);
  if (st != PropertyStatus::Ok) return st;
  if (id == prop::ColourFormat) return PropertyStatus::ReadOnly;
  // NaN would pass through the clamp unchanged and spoil later frames. Infinities take the default
  // too, not the nearest limit.
  if (!std::isfinite(value)) value = range.def;
  std::lock_guard lock(mutex_);
  if (id == prop::Cooling) {
    const double now = simNow();
    // The present temperature has to be taken before the start time, the target or the flag
    // changes; otherwise the curve would be evaluated with the new values and the temperature
    // would jump.
    coolingStartTemp_ = temperatureLocked(now);
    coolingStart_ = now;
  }
  // These are read back with a cast to int, which cuts off: without rounding, a flip of 1.9 would
  // act as 1.
  if (id == prop::Flip || id == prop::SensorClock || id == prop::ColourCorrection)
    value = std::round(value);
  props_[id].value = std::clamp(value, range.min, range.max);
  props_[id].flags = flags & range.flags;
  return PropertyStatus::Ok;
}

// Takes all six values under one lock, so a frame never mixes gains from before and after a single
// change.
ExposureSettings Camera::exposureSettings() const {
  std::lock_guard lock(mutex_);
  ExposureSettings e;
  e.exposureMs = props_[prop::Exposure].value;
  e.gain = props_[prop::Gain].value;
  e.red = props_[prop::RedGain].value;
  e.blue = props_[prop::BlueGain].value;
  e.green1 = props_[prop::Green1Gain].value;
  e.green2 = props_[prop::Green2Gain].value;
  return e;
}

// ---- Format and timing -------------------------------------------------------------------

bool Camera::formatFits(const FrameFormat& f, int /*border*/) const {
  auto factorOk = [](std::uint16_t s, std::uint16_t flags) {
    return (s == 1 || s == 2 || s == 4) && (flags & ~1u) == 0;
  };
  if (f.width == 0 || f.height == 0 || f.pixelFormat > 1) return false;
  // This check must precede the remainders below: a reduction of 0 would divide by zero there.
  if (!factorOk(f.subSampleX, f.flagsX) || !factorOk(f.subSampleY, f.flagsY)) return false;
  if (f.width % f.subSampleX || f.height % f.subSampleY) return false;
  // The sums are made in 64 bits. In 32 bits, an offset of 4294967295 plus a width of 2 would wrap
  // to 1 and seem to fit.
  return std::uint64_t(f.xOffset) + f.width <= std::uint64_t(model_.sensorWidth) &&
         std::uint64_t(f.yOffset) + f.height <= std::uint64_t(model_.sensorHeight);
}

// A format that does not fit leaves the old format and rate in place. A rate that is zero,
// negative or not finite asks for the fastest one.
bool Camera::setFormat(const FrameFormat& format, float frameRate) {
  if (!formatFits(format)) return false;
  std::lock_guard lock(mutex_);
  format_ = format;
  requestedRate_ = std::isfinite(frameRate) && frameRate > 0 ? frameRate : 0;
  return true;
}

FrameFormat Camera::format() const {
  std::lock_guard lock(mutex_);
  return format_;
}

// The size a buffer for render must have. For 640 x 480 output samples, a border of 4 and 2 bytes
// per sample it is 648 x 488 x 2 = 632,448 bytes.
std::size_t Camera::frameBytes(const FrameFormat& f, int border) {
  return std::size_t(f.outWidth() + 2 * border) * std::size_t(f.outHeight() + 2 * border) *
         std::size_t(f.bytesPerSample());
}

// Locks mutex_ for the clock setting, so the timing methods that lead here release their own lock
// before the call.
double Camera::readoutTime(const FrameFormat& f) const {
  int clock;
  {
    std::lock_guard lock(mutex_);
    clock = std::clamp(int(props_[prop::SensorClock].value), 0, 3);
  }
  // The 64 and 16 add blanking to each line and frame. For 640 x 480 at clock setting 1 this is
  // 704 x 496 / 48e6, about 7.3 ms.
  return double(f.outWidth() + 64) * double(f.outHeight() + 16) / kPixelClock[clock];
}

float Camera::maxFrameRate(const FrameFormat& f) const {
  const double usb = config_.usb1 ? 1.0e6 : 40.0e6;  // bytes a second
  const double transfer = double(frameBytes(f)) / usb;
  // The slower of sensor and bus sets the rate. A 640 x 480 frame of 8 bits at clock setting 1
  // needs 7.3 ms to read and 7.7 ms to send, which gives about 130 frames a second; on USB 1
  // sending takes 307 ms, about 3.3 a second.
  const double t = std::max(readoutTime(f), transfer);
  return t > 0 ? float(1.0 / t) : 1.0f;
}

float Camera::frameRate() const {
  const FrameFormat f = format();
  const float max = maxFrameRate(f);
  float requested;
  {
    std::lock_guard lock(mutex_);
    requested = requestedRate_;
  }
  return requested > 0 ? std::min(requested, max) : max;
}

std::vector<float> Camera::availableFrameRates() const {
  const float max = maxFrameRate(format());
  std::vector<float> rates{max};
  constexpr float kSteps[] = {120,   90, 60,   50, 30,    25,   20,     15,
                              12.5f, 10, 7.5f, 5,  3.75f, 2.5f, 1.875f, 1};
  // Steps close to the maximum are left out, as they would hardly differ from the first entry:
  // with a maximum of 31, the step 30 is dropped and 25 comes next. The list stays ordered,
  // fastest first.
  for (float r : kSteps)
    if (r < max * 0.95f) rates.push_back(r);
  return rates;
}

double Camera::frameInterval() const {
  double exposure;
  {
    std::lock_guard lock(mutex_);
    exposure = props_[prop::Exposure].value / 1000.0;
  }
  // A long exposure stretches the interval: 100 ms at a rate of 30 gives 0.1 s, not 0.033 s.
  return std::max(1.0 / frameRate(), exposure);
}

// ---- Rendering ---------------------------------------------------------------------------

RenderJob Camera::liveJob() const {
  RenderJob job;
  job.format = format();
  job.exposure = exposureSettings();
  return job;
}

// Returns the scene part of a frame, from the cache when the whole key matches. The caller holds
// renderMutex_ for as long as it uses the pointer, because a later call may refill the same slot.
const float* Camera::baseFor(const RenderJob& job, double shiftX, double shiftY, bool flipX,
                             bool flipY, std::shared_ptr<Texture> texture) {
  const std::uint64_t useCounter = ++cacheUses_;
  for (auto& c : cache_) {
    // The shifts are compared exactly; this works because render has rounded them to a
    // ten-thousandth of a pixel.
    if (c && c->format == job.format && c->border == job.border && c->shiftX == shiftX &&
        c->shiftY == shiftY && c->flipX == flipX && c->flipY == flipY && c->texture == texture) {
      c->lastUse = useCounter;
      return c->base.data();
    }
  }
  // Empty slots are filled first, then the one used longest ago is replaced. Two slots let two
  // jobs alternate, such as a live frame and a bordered one, without recomputing either.
  auto& slot = !cache_[0]   ? cache_[0]
               : !cache_[1] ? cache_[1]
                            : (cache_[0]->lastUse < cache_[1]->lastUse ? cache_[0] : cache_[1]);
  if (!slot) slot = std::make_unique<BaseCache>();
  BaseCache& c = *slot;
  c.format = job.format;
  c.border = job.border;
  c.shiftX = shiftX;
  c.shiftY = shiftY;
  c.flipX = flipX;
  c.flipY = flipY;
  c.texture = texture;
  c.lastUse = useCounter;

  const FrameFormat& f = job.format;
  const int b = job.border;
  const int w = f.outWidth() + 2 * b, h = f.outHeight() + 2 * b;
  const int sx = f.subSampleX, sy = f.subSampleY;
  const bool binX = (f.flagsX & 1) && sx > 1, binY = (f.flagsY & 1) && sy > 1;
  const double sw = model_.sensorWidth, sh = model_.sensorHeight;
  // Scene position and vignetting term of every site column and row.
  struct Site {
    double scene;
    double v2;  // squared distance from the optical axis, normalised
    int n;
  };
  const double cx = sw / 2 + 11.0, cy = sh / 2 - 7.0;
  // The square of half the sensor's diagonal, so a corner comes out near 1 and loses about 28
  // percent of its light. The axis lies a little off the centre, so the four corners differ
  // slightly.
  const double r2 = (sw * sw + sh * sh) / 4;
  // Positions depend on the column or the row alone, so they are worked out once for each, not for
  // each pixel. Four entries are enough because a reduction is at most 4.
  std::vector<std::array<double, 4>> colScene(w), rowScene(h), colV(w), rowV(h);
  std::vector<int> colN(w), rowN(h);
  int sites[4];
  int n;
  double yMin = 1e30, yMax = -1e30;
  for (int u = 0; u < w; ++u) {
    sitesOf(u - b, int(f.xOffset), sx, binX, sites, &n);
    colN[u] = n;
    for (int k = 0; k < n; ++k) {
      const double c = sites[k] + 0.5;
      // The shift is added after mirroring, so a move has the same direction in the scene whether
      // the image is flipped or not. On a sensor 640 wide, flipped column 0 looks at 639.5.
      colScene[u][k] = (flipX ? sw - c : c) + shiftX;
      // Vignetting uses the sensor position, without flip or shift: it stays with the sensor while
      // the scene moves.
      colV[u][k] = (c - cx) * (c - cx) / r2;
    }
  }
  for (int v = 0; v < h; ++v) {
    sitesOf(v - b, int(f.yOffset), sy, binY, sites, &n);
    rowN[v] = n;
    for (int k = 0; k < n; ++k) {
      const double r = sites[k] + 0.5;
      rowScene[v][k] = (flipY ? sh - r : r) + shiftY;
      rowV[v][k] = (r - cy) * (r - cy) / r2;
      yMin = std::min(yMin, rowScene[v][k]);
      yMax = std::max(yMax, rowScene[v][k]);
    }
  }
  // Asks for the scene rows this window covers before they are sampled, with a pixel to spare on
  // both sides because sampling also reads neighbouring rows.
  texture->ensure(yMin - 1, yMax + 1);
  c.base.resize(std::size_t(w) * h);
  const bool mono = config_.monochrome;
  // One site per column and row (no binning), colour: each column's and each
  // row's texel position once, the same samples as below.
  bool single = !mono && !texture->flat();
  for (int u = 0; u < w && single; ++u) single = colN[u] == 1;
  for (int v = 0; v < h && single; ++v) single = rowN[v] == 1;
  if (single) {
    std::vector<Texture::Texel> colTexel(w);
    for (int u = 0; u < w; ++u) colTexel[u] = texture->texelX(colScene[u][0]);
    for (int v = 0; v < h; ++v) {
      float* out = c.base.data() + std::size_t(v) * w;
      const Texture::Texel rowTexel = texture->texelY(rowScene[v][0]);
      const std::uint16_t* upper[3];
      const std::uint16_t* lower[3];
      for (int plane = 0; plane < 3; ++plane) {
        upper[plane] = texture->texelRow(plane, rowTexel.index);
        lower[plane] = texture->texelRow(plane, rowTexel.index + 1);
      }
      for (int u = 0; u < w; ++u) {
        // Coordinates count from the window's corner, not the sensor's, so the mosaic starts with
        // G R for any window offset. Subtracting the border keeps the same start for the image
        // inside it.
        const int ch = channelOf(u - b, v - b);
        const double t = Texture::blend(upper[ch], lower[ch], colTexel[u], rowTexel);
        // The steps follow those of the general loop below, so both paths give the same value; a
        // change to one belongs in the other.
        double sum = 0;
        sum += t * (1.0 - kVignetting * (colV[u][0] + rowV[v][0]));
        out[u] = float(sum / (rowN[v] * colN[u]));
      }
    }
    return c.base.data();
  }
  for (int v = 0; v < h; ++v) {
    float* out = c.base.data() + std::size_t(v) * w;
    for (int u = 0; u < w; ++u) {
      const int ch = channelOf(u - b, v - b);
      double sum = 0;
      for (int ky = 0; ky < rowN[v]; ++ky) {
        for (int kx = 0; kx < colN[u]; ++kx) {
          const double x = colScene[u][kx], y = rowScene[v][ky];
          double t;
          if (mono) {
            // The weights add up to 1, so a grey scene gives the same level as one of its planes.
            t = kMonoWeights[0] * texture->sample(0, x, y) +
                kMonoWeights[1] * texture->sample(1, x, y) +
                kMonoWeights[2] * texture->sample(2, x, y);
          } else {
            t = texture->sample(ch, x, y);
          }
          sum += t * (1.0 - kVignetting * (colV[u][kx] + rowV[v][ky]));
        }
      }
      // Binned sites are averaged, not summed, so the brightness does not change with the
      // reduction.
      out[u] = float(sum / (rowN[v] * colN[u]));
    }
  }
  return c.base.data();
}

// Draws one frame into a buffer of frameBytes(job.format, job.border) bytes. Setters wait only for
// the short copy of the settings, not for the drawing, since mutex_ is released before
// renderMutex_ is taken.
void Camera::render(const RenderJob& job, std::uint8_t* out) {
  // The render's processor time, for measurements of what surrounds it.
  struct CpuTime {
    std::atomic<std::uint64_t>& total;
    std::uint64_t start = now();
    static std::uint64_t now() {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      return std::uint64_t(t.tv_sec) * 1000000000u + std::uint64_t(t.tv_nsec);
    }
    // The destructor adds the time on every way out, the early return included. The clock counts
    // this thread's processor time, so waiting for renderMutex_ does not count.
    ~CpuTime() { total.fetch_add(now() - start, std::memory_order_relaxed); }
  } cpuTime{renderCpuNs_};
  // Settings of this frame, read once.
  bool flipX, flipY, defectCorrection;
  int clock;
  double brightness, contrast, temp;
  SceneSpec scene;
  double shiftX = 0, shiftY = 0;
  {
    std::lock_guard lock(mutex_);
    // Bit 0 mirrors the columns and bit 1 the rows; 3 does both.
    const int flip = int(props_[prop::Flip].value);
    flipX = flip & 1;
    flipY = flip & 2;
    defectCorrection = props_[prop::DefectCorrection].flags & prop::FlagOn;
    clock = std::clamp(int(props_[prop::SensorClock].value), 0, 3);
    brightness = props_[prop::Brightness].value * kBrightnessDn;
    contrast = props_[prop::Contrast].value;
    scene = scene_;
    const double now = simNow();
    temp = temperatureLocked(now);
    if (model_.sensorShift) actuator_.position(now, &shiftX, &shiftY);
  }
  const FrameFormat& f = job.format;
  const int b = job.border;
  const int w = f.outWidth() + 2 * b, h = f.outHeight() + 2 * b;
  if (w <= 2 * b || h <= 2 * b) return;

  // One frame at a time: the base cache and the noise generator's state are shared between
  // renders.
  std::lock_guard renderLock(renderMutex_);
  // The light's colour scales the signal; the specimen's texture does not depend on it.
  const std::array<double, 3> light = scene.illuminant;
  scene.illuminant = {1.0, 1.0, 1.0};
  const std::shared_ptr<Texture> texture =
      Texture::get(scene, model_.sensorWidth, model_.sensorHeight, model_.sensorShift);
  // Quantise the shift so that a camera at rest keeps hitting its cache.
  shiftX = std::round(shiftX * 1e4) / 1e4;
  shiftY = std::round(shiftY * 1e4) / 1e4;
  const float* base = baseFor(job, shiftX, shiftY, flipX, flipY, texture);

  // Per-site scale (parity index: row parity * 2 + column parity) and noise.
  const ExposureSettings& e = job.exposure;
  // At 25 ms and gain 1 a fully transparent green site gives 255 DN; at the default exposure of 20
  // ms it gives 204, before the dark offset and vignetting.
  const double exposureScale = 255.0 * e.exposureMs / kReferenceExposureMs;
  double siteGain[4];
  int siteChannel[4];
  // The index runs over the 2 x 2 mosaic cell: 0 is green 1, 1 red, 2 blue and 3 green 2. The row
  // bit separates the two greens, which channelOf does not.
  for (int p = 0; p < 4; ++p) {
    const int ch = channelOf(p & 1, p >> 1);
    siteChannel[p] = ch;
    double colourGain = 1.0;
    if (!config_.monochrome)
      colourGain = ch == 0 ? e.red : ch == 2 ? e.blue : (p >> 1) == 0 ? e.green1 : e.green2;
    siteGain[p] = e.gain * colourGain;
  }
  float k[4];
  const double monoLight =
      kMonoWeights[0] * light[0] + kMonoWeights[1] * light[1] + kMonoWeights[2] * light[2];
  for (int p = 0; p < 4; ++p) {
    const double qe = config_.monochrome ? 1.0 : kQuantumEfficiency[siteChannel[p]];
    const double lamp = config_.monochrome ? monoLight : light[std::size_t(siteChannel[p])];
    // Everything that scales a site is folded into one factor per mosaic position, so the pixel
    // loop needs a single multiplication for light and gain.
    k[p] = float(exposureScale * qe * lamp * siteGain[p]);
  }
  const double read = kReadNoise[clock];
  // sigma[p][i]: noise at signal i / 4 DN.
  static thread_local std::vector<float> sigma;
  // The table is kept per thread, so later frames reuse its memory. It reaches 511.75 DN; brighter
  // signals use the last entry.
  sigma.resize(4 * 2048);
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 2048; ++i) {
      const double s = i / 4.0;
      // Shot noise grows with the signal, read noise with the master gain. At gain 1, clock
      // setting 1 and 120 DN the variance is 120 / 30 + 0.64 = 4.64, so sigma is about 2.2 DN.
      sigma[p * 2048 + i] =
          float(std::sqrt(s * siteGain[p] / kElectronsPerDn + read * read * e.gain * e.gain));
    }
  // Output map from quarter DN: brightness and contrast, then the sample format.
  static thread_local std::vector<std::uint16_t> lut;
  lut.resize(kLutSize);
  const bool wide = f.pixelFormat == 1;
  const long white8 = config_.clip254 ? 254 : 255;
  const long white10 = config_.clip254 ? 1016 : 1023;
  // A 10-bit sample; an 8-bit one is its 8 most significant bits, so that both
  // formats show the same picture.
  for (int i = 0; i < kLutSize; ++i) {
    // Contrast turns around mid-grey, which it leaves alone: a contrast of 2 takes 100 DN to 72. A
    // brightness of 0.5 then adds 32 DN.
    const double dn = (i / 4.0 - 128.0) * contrast + 128.0 + brightness;
    const long sample = std::clamp(std::lround(dn * 4.0), 0L, white10);
    lut[i] = wide ? std::uint16_t(sample) : std::uint16_t(std::min(sample >> 2, white8));
  }
  const float* normal = normalTable();
  const float dark = float(kDarkOffset);
  // A local copy serves the pixel loops and is written back after the last draw. Carrying the
  // state over gives successive frames different noise.
  std::uint64_t rng = rng_;
  auto next = [&rng]() { return xorshift64star(rng); };
  // Reached once: each use of a thread_local in a shared library is a call.
  const std::uint16_t* const lutData = lut.data();
  auto pixel = [&](float signal, const float* sig, unsigned noiseIndex) {
    // The signal picks the noise level, and the low 12 bits of noiseIndex pick the normal value.
    // Both table indexes are limited, so very bright, negative or noisy values stay inside the
    // tables.
    const int si = std::min(int(signal * 4.0f), 2047);
    const float value = signal + dark + sig[si < 0 ? 0 : si] * normal[noiseIndex & 4095];
    const int q = std::clamp(int(value * 4.0f), 0, kLutSize - 1);
    return lutData[q];
  };
  for (int v = 0; v < h; ++v) {
    const float* src = base + std::size_t(v) * w;
    const int rowParity = (v - b) & 1;
    // Even and odd refer to buffer columns; the border is taken off so that the parity is that of
    // the image. Flipping the lowest bit moves to the other colour on the same row.
    const int pEven = rowParity * 2 + ((0 - b) & 1), pOdd = pEven ^ 1;
    const float kEven = k[pEven], kOdd = k[pOdd];
    const float* sigEven = sigma.data() + pEven * 2048;
    const float* sigOdd = sigma.data() + pOdd * 2048;
    int u = 0;
    if (!wide) {
      std::uint8_t* dst = out + std::size_t(v) * w;
      for (; u + 3 < w; u += 4) {
        // One 64-bit draw serves four pixels, each using the low 12 bits of its own 16-bit part.
        const std::uint64_t r = next();
        dst[u] = std::uint8_t(pixel(src[u] * kEven, sigEven, unsigned(r)));
        dst[u + 1] = std::uint8_t(pixel(src[u + 1] * kOdd, sigOdd, unsigned(r >> 16)));
        dst[u + 2] = std::uint8_t(pixel(src[u + 2] * kEven, sigEven, unsigned(r >> 32)));
        dst[u + 3] = std::uint8_t(pixel(src[u + 3] * kOdd, sigOdd, unsigned(r >> 48)));
      }
      // Up to three pixels remain when the width is no multiple of 4, with one draw each. Here u
      // starts at a multiple of 4, so its lowest bit still gives the colour.
      for (; u < w; ++u) {
        const bool odd = u & 1;
        dst[u] = std::uint8_t(
            pixel(src[u] * (odd ? kOdd : kEven), odd ? sigOdd : sigEven, unsigned(next())));
      }
    } else {
      // The noise of the 8-bit loop, sample for sample.
      std::uint8_t* dst = out + std::size_t(v) * w * 2;
      // Samples are stored low byte first, whatever the byte order of the machine.
      auto put = [dst](int at, std::uint16_t val) {
        dst[2 * at] = std::uint8_t(val);
        dst[2 * at + 1] = std::uint8_t(val >> 8);
      };
      for (; u + 3 < w; u += 4) {
        const std::uint64_t r = next();
        put(u, pixel(src[u] * kEven, sigEven, unsigned(r)));
        put(u + 1, pixel(src[u + 1] * kOdd, sigOdd, unsigned(r >> 16)));
        put(u + 2, pixel(src[u + 2] * kEven, sigEven, unsigned(r >> 32)));
        put(u + 3, pixel(src[u + 3] * kOdd, sigOdd, unsigned(r >> 48)));
      }
      for (; u < w; ++u) {
        const bool odd = u & 1;
        put(u, pixel(src[u] * (odd ? kOdd : kEven), odd ? sigOdd : sigEven, unsigned(next())));
      }
    }
  }

  // Hot pixels: dark current that doubles every 6 degrees.
  const double darkScale = e.exposureMs / 1000.0 * e.gain * std::exp2((temp - 25.0) / 6.0);
  const int sx = f.subSampleX, sy = f.subSampleY;
  const bool binX = (f.flagsX & 1) && sx > 1, binY = (f.flagsY & 1) && sy > 1;
  // The reverse of sitesOf, and it must stay in step with it. With s = 2, sensor offset 5 belongs
  // to output 3; offset 7 belongs to output 3 too, but only when binning, since otherwise that
  // site is skipped.
  auto outIndex = [](int d, int s, bool bin, int* o) {
    // The output column of sensor offset d (from the window's origin), if read.
    if (s <= 1) {
      *o = d;
      return true;
    }
    const int block = 2 * s;
    // Division rounded down, for hot pixels left of or above the window that fall into the border:
    // offset -1 with a block of 4 gives -1, not 0.
    const int q = (d >= 0 ? d : d - block + 1) / block;
    const int rem = d - q * block;
    if (!bin && rem > 1) return false;
    *o = 2 * q + (rem & 1);
    return true;
  };
  std::vector<std::pair<std::size_t, int>> fixedHot;
  for (const HotPixel& hp : hot_) {
    int ou, ov;
    if (!outIndex(hp.x - int(f.xOffset), sx, binX, &ou) ||
        !outIndex(hp.y - int(f.yOffset), sy, binY, &ov))
      continue;
    ou += b;
    ov += b;
    if (ou < 0 || ov < 0 || ou >= w || ov >= h) continue;
    const std::size_t i = std::size_t(ov) * w + ou;
    const int p = ((ov - b) & 1) * 2 + ((ou - b) & 1);
    // A hot site is averaged with the others of its bin: in 2 x 2 binning a quarter of its charge
    // remains.
    const float extra = float(hp.rate * darkScale / ((binX ? sx : 1) * (binY ? sy : 1)));
    // The pixel is worked out again from the base, with its own noise, and replaces the one drawn
    // before. Adding to the finished sample would bypass the limits and the contrast curve.
    const std::uint16_t val =
        pixel(base[i] * k[p] + extra, sigma.data() + p * 2048, unsigned(next()));
    if (wide) {
      out[2 * i] = std::uint8_t(val);
      out[2 * i + 1] = std::uint8_t(val >> 8);
    } else {
      out[i] = std::uint8_t(val);
    }
    // Only noted here; the correction waits until the hot pixels have been drawn, so it is not
    // overwritten by a second entry for the same site.
    if (defectCorrection) fixedHot.emplace_back(i, ou);
  }
  // In-camera defect correction: a known hot pixel takes the mean of its
  // same-colour neighbours on the row.
  for (const auto& [i, ou] : fixedHot) {
    // Sites of the same colour are two columns apart. These tests keep the neighbours on the same
    // row; at an edge the single neighbour is copied, and a row too narrow for either is left
    // alone.
    const bool left = ou >= 2, right = ou + 2 < w;
    if (!left && !right) continue;
    if (wide) {
      auto at = [&](std::size_t j) { return int(out[2 * j]) | int(out[2 * j + 1]) << 8; };
      // The added 1 rounds halves up: 100 and 103 give 102.
      const int m = left && right ? (at(i - 2) + at(i + 2) + 1) / 2 : at(left ? i - 2 : i + 2);
      out[2 * i] = std::uint8_t(m);
      out[2 * i + 1] = std::uint8_t(m >> 8);
    } else {
      out[i] = left && right ? std::uint8_t((out[i - 2] + out[i + 2] + 1) / 2)
                             : out[left ? i - 2 : i + 2];
    }
  }
  // Stored only now, because the hot pixels draw from the generator as well.
  rng_ = rng;

  // The tag in the least significant bits of the last 8 samples.
  if (job.tag >= 0) {
    // Written last, so that noise and defect correction cannot change it. The highest bit comes
    // first: tag 5 sets the bit in the third sample from the end and in the last one. Only the low
    // 8 bits of a tag are kept, and a negative tag means none.
    const std::size_t total = std::size_t(w) * h;
    for (int bit = 0; bit < 8 && total >= 8; ++bit) {
      const std::size_t i = total - 8 + std::size_t(bit);
      const int value = (job.tag >> (7 - bit)) & 1;
      if (wide)
        out[2 * i] = std::uint8_t((out[2 * i] & ~1) | value);
      else
        out[i] = std::uint8_t((out[i] & ~1) | value);
    }
  }
}

// ---- Automatic exposure and white balance -------------------------------------------------

namespace {

// The result of measuring a window. The channel index is that of channelOf, and valid stays false
// when no sample was read.
struct SiteMeans {
  double mean = 0;  // all sites
  double channel[3] = {0, 0, 0};
  bool valid = false;
};

// Means over a window of a plain 8-bit or 16-bit frame (16-bit scaled to 8).
SiteMeans measure(const std::uint8_t* frame, int w, int bytes, int x0, int y0, int x1, int y1,
                  int step) {
  SiteMeans m;
  double sum[3] = {0, 0, 0};
  double count[3] = {0, 0, 0};
  // Reads pairs of neighbours and jumps between them, so that both mosaic parities are seen: a
  // step of 4 reads offsets 0, 1, 4, 5, 8, 9, and a step of 2 reads all. The step must be even; an
  // odd one would break the pairs.
  for (int y = y0; y < y1; y += (y - y0) % 2 == 0 ? 1 : step - 1) {
    for (int x = x0; x < x1; x += (x - x0) % 2 == 0 ? 1 : step - 1) {
      const std::size_t i = std::size_t(y) * w + x;
      const double v = bytes == 2 ? (frame[2 * i] | frame[2 * i + 1] << 8) / 4.0 : frame[i];
      const int ch = channelOf(x, y);
      sum[ch] += v;
      count[ch] += 1;
    }
  }
  const double n = count[0] + count[1] + count[2];
  if (n == 0) return m;
  m.mean = (sum[0] + sum[1] + sum[2]) / n;
  // A window too small to hold a colour takes the overall mean for it, which avoids a division by
  // zero.
  for (int c = 0; c < 3; ++c) m.channel[c] = count[c] ? sum[c] / count[c] : m.mean;
  m.valid = true;
  return m;
}

}  // namespace

// Makes one damped correction from a streamed frame, so exposure and white balance settle over
// several frames. The gain properties and exposure change only for frames still to be rendered.
void Camera::afterLiveFrame(const std::uint8_t* frame, std::size_t length) {
  const FrameFormat f = format();
  // A frame whose size differs from the present format's was made before a format change, or has a
  // border, and would be read at wrong positions.
  if (length != frameBytes(f)) return;
  bool autoExposure, autoWhite;
  {
    std::lock_guard lock(mutex_);
    autoExposure = props_[prop::Exposure].flags & prop::FlagAuto;
    autoWhite = !config_.monochrome && (props_[prop::RedGain].flags & prop::FlagAuto);
  }
  if (!autoExposure && !autoWhite) return;
  const int w = f.outWidth(), h = f.outHeight();
  // Sampling is thinned for large frames: 1280 x 1024 gives a step of 16, so 2 of 16 columns and
  // rows are read. Clearing the lowest bit keeps the step even, as measure needs.
  const int step = std::max(2, std::min(w, h) / 64) & ~1;
  const SiteMeans m = measure(frame, w, f.bytesPerSample(), 0, 0, w, h, std::max(step, 2));
  if (!m.valid) return;
  std::lock_guard lock(mutex_);
  if (autoExposure) {
    Property& e = props_[prop::Exposure];
    const double target = props_[prop::AutoExposureTarget].value;
    const double longest = std::max(0.05f, props_[prop::MaxAutoExposure].value);
    // Inside this band nothing changes, so noise does not make the exposure hunt. For a target of
    // 128 it is 3.2 DN.
    const double deadband = std::max(3.0, 0.025 * target);
    if (std::abs(m.mean - target) > deadband) {
      // Near saturation the mean no longer tells how much light there is, so the exposure is
      // halved. Otherwise the exponent makes the step smaller than the full correction: target 128
      // and mean 66 give a ratio of 2 and a factor of about 1.74.
      double factor;
      if (m.mean >= 250)
        factor = 0.5;
      else
        factor = std::clamp(
            std::pow((target - kDarkOffset) / std::max(0.5, m.mean - kDarkOffset), 0.8), 0.25, 4.0);
      e.value = float(std::clamp(e.value * factor, 0.05, longest));
    }
  }
  // The automatic flag of the red gain drives both colour gains. Green is the reference and must
  // stand clear of the dark level, or the ratios would be mostly noise.
  if (autoWhite && m.channel[1] > 8) {
    for (int c : {0, 2}) {
      const double ratio = m.channel[c] / m.channel[1];
      if (std::abs(ratio - 1.0) <= 0.02 || ratio <= 0) continue;
      Property& g = props_[c == 0 ? prop::RedGain : prop::BlueGain];
      // Damped like the exposure: red at 80 percent of green raises its gain by about 20 percent,
      // not 25. The result stays within the range of the gain properties.
      g.value = float(std::clamp(g.value * std::pow(1.0 / ratio, 0.8), 0.25, 8.0));
    }
  }
}

// Repeats render, measure and correct up to eight times until the window's mean is near the
// target. Ok tells that the window could be measured; at a limit of the exposure range the target
// may still be missed.
AdjustResult Camera::oneShotExposure(int target, int x, int y, int width, int height) {
  const FrameFormat f = format();
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > f.outWidth() ||
      y + height > f.outHeight())
    return AdjustResult::BadWindow;
  std::vector<std::uint8_t> frame(frameBytes(f));
  for (int pass = 0; pass < 8; ++pass) {
    RenderJob job = liveJob();
    render(job, frame.data());
    const SiteMeans m =
        measure(frame.data(), f.outWidth(), f.bytesPerSample(), x, y, x + width, y + height, 2);
    if (!m.valid) return AdjustResult::BadWindow;
    if (std::abs(m.mean - target) <= std::max(2.0, 0.02 * target)) break;
    // The lock starts only here because render takes mutex_ itself.
    std::lock_guard lock(mutex_);
    Property& e = props_[prop::Exposure];
    // The full ratio is used, undamped, because the next pass measures the effect: a mean of 34
    // for a target of 128 gives 124 / 30, about 4.1. A saturated window shortens the exposure to
    // 40 percent.
    const double factor =
        m.mean >= 250
            ? 0.4
            : std::clamp((target - kDarkOffset) / std::max(0.5, m.mean - kDarkOffset), 0.1, 10.0);
    PropertyRange r;
    propertyRange(prop::Exposure, &r);
    e.value = float(std::clamp(e.value * factor, double(r.min), double(r.max)));
  }
  return AdjustResult::Ok;
}

// Works from a single frame and sets the red and blue gains directly; the green gains stay. A
// monochrome camera has nothing to balance and reports success once the window has been checked.
AdjustResult Camera::oneShotWhiteBalance(double redOverGreen, double blueOverGreen, int x, int y,
                                         int width, int height) {
  const FrameFormat f = format();
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > f.outWidth() ||
      y + height > f.outHeight())
    return AdjustResult::BadWindow;
  if (config_.monochrome) return AdjustResult::Ok;
  std::vector<std::uint8_t> frame(frameBytes(f));
  render(liveJob(), frame.data());
  const SiteMeans m =
      measure(frame.data(), f.outWidth(), f.bytesPerSample(), x, y, x + width, y + height, 2);
  if (!m.valid) return AdjustResult::BadWindow;
  const double hi = std::max({m.channel[0], m.channel[1], m.channel[2]});
  const double lo = std::min({m.channel[0], m.channel[1], m.channel[2]});
  // The darkest channel must reach at least 16 DN. This also keeps the divisors below at 12 or
  // more.
  if (lo - kDarkOffset < 12) return AdjustResult::TooDark;
  if (hi > 245) return AdjustResult::TooLight;
  // Written as a negated comparison so that NaN is refused too.
  if (!(redOverGreen > 0) || !(blueOverGreen > 0) || !std::isfinite(redOverGreen) ||
      !std::isfinite(blueOverGreen))
    return AdjustResult::BadWindow;
  std::lock_guard lock(mutex_);
  // With both wanted ratios at 1, a green mean of 104 and a red mean of 54 leave signals of 100
  // and 50, so the red gain doubles.
  const double g = m.channel[1] - kDarkOffset;
  Property& red = props_[prop::RedGain];
  Property& blue = props_[prop::BlueGain];
  red.value =
      float(std::clamp(red.value * redOverGreen * g / (m.channel[0] - kDarkOffset), 0.25, 8.0));
  blue.value =
      float(std::clamp(blue.value * blueOverGreen * g / (m.channel[2] - kDarkOffset), 0.25, 8.0));
  return AdjustResult::Ok;
}

// ---- FPGA and actuators --------------------------------------------------------------------

std::uint8_t Camera::fpgaRead(std::uint8_t address) const {
  std::lock_guard lock(mutex_);
  return fpga_[address];
}

void Camera::fpgaWrite(std::uint8_t address, std::uint8_t value) {
  std::lock_guard lock(mutex_);
  // The version registers keep their reset values; a write to them is dropped without an error.
  if (address == fpga::VersionHigh || address == fpga::VersionLow) return;
  const std::uint8_t old = fpga_[address];
  fpga_[address] = value;
  // Only the change of bit 1 from 0 to 1 starts a move. The position registers have to be written
  // first, and the bit must be cleared before the next move can start.
  if (address == fpga::Control && !(old & 2) && (value & 2)) latchLocked();
}

void Camera::latchLocked() {
  if (!model_.sensorShift) return;
  // Each position is two registers, high byte first. Larger values are limited: bytes 5 and 0 make
  // 1280, which counts as 1023.
  auto word = [&](int high) { return std::min(1023, fpga_[high] << 8 | fpga_[high + 1]); };
  actuator_.move(word(fpga::FirstX), word(fpga::FirstY), word(fpga::FinalX), word(fpga::FinalY));
}

void Camera::moveActuators(int firstX, int firstY, int finalX, int finalY) {
  std::lock_guard lock(mutex_);
  if (!model_.sensorShift) return;
  actuator_.move(firstX, firstY, finalX, finalY);
}

void Camera::moveActuatorsInSequence(int firstX, int firstY, int finalX, int finalY) {
  std::lock_guard lock(mutex_);
  if (!model_.sensorShift) return;
  actuator_.moveSequence(firstX, firstY, finalX, finalY);
}

// Drift is worked out for the moment of the call, so two readings can differ without a move in
// between.
void Camera::actuatorPosition(double* x, double* y) const {
  std::lock_guard lock(mutex_);
  if (!model_.sensorShift) {
    *x = *y = 0;
    return;
  }
  actuator_.position(simNow(), x, y);
}

void Camera::actuatorPwm(int* x, int* y) const {
  std::lock_guard lock(mutex_);
  *x = actuator_.pwmX();
  *y = actuator_.pwmY();
}

// ---- Parameter block and persistence ------------------------------------------------------

std::string Camera::stateFolder() {
  // The simulator's own variable wins and is used as it stands; the other sources get a subfolder
  // added. An empty result means that there is nowhere to keep state.
  if (std::string state = envVar("QUENFOR_SIM_STATE"); !state.empty()) return state;
  std::string xdg = envVar("XDG_STATE_HOME");
  // A relative path counts as unset, since it would depend on the working directory.
  if (xdg.empty() || xdg[0] != '/') {
    const std::string home = win::homeFolder();
    if (home.empty()) {
      // No home at all: this user's private folder, never a shared one.
      std::string folder;
      return win::privateFolder(&folder) == ERROR_SUCCESS ? folder + "/sim" : std::string();
    }
    xdg = home + "/.local/state";
  }
  while (xdg.size() > 1 && xdg.back() == '/') xdg.pop_back();
  return xdg + "/quenfor/sim";
}

// Model and serial number are both in the name, so different cameras do not overwrite each other's
// state. Empty when there is no folder.
std::string Camera::stateFile() const {
  const std::string folder = stateFolder();
  if (folder.empty()) return {};
  return folder + "/camera-" + std::to_string(config_.model) + "-" +
         std::to_string(config_.serial) + ".state";
}

// Sets the factory values first and replaces them only after a stored file has been read and
// accepted as a whole, so a missing or damaged file leaves a complete factory state.
void Camera::loadState() {
  const FactoryState factory = factoryState(config_, actuator_);
  eeprom_ = factory.eeprom;
  descriptor_ = factory.descriptor;
  timing1_ = factory.timing1;
  timing2_ = factory.timing2;
  const std::string path = stateFile();
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // One byte more than a valid file holds, so a file that is too long shows up as a wrong length
  // instead of being cut to fit.
  std::vector<std::uint8_t> data(kStateFileSize + 1);
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t r = ::read(fd, data.data() + got, data.size() - got);
    // A read interrupted by a signal is tried again; the end of the file or another error ends the
    // loop with what has arrived.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += std::size_t(r);
  }
  ::close(fd);
  const std::optional<StoredState> stored =
      parseStateFile(data.data(), got, config_.model, config_.serial);
  if (!stored) {
    std::fprintf(stderr, "camsim: ignoring damaged state file %s\n", path.c_str());
    return;
  }
  timing1_ = stored->timing1;
  timing2_ = stored->timing2;
  eeprom_ = stored->eeprom;
  descriptor_ = stored->descriptor;
}

// Writes timing, parameter block and descriptor table together, so changing one of them stores the
// others again unchanged. The caller holds mutex_ and undoes its change when this returns false.
bool Camera::saveStateLocked() const {
  const std::string folder = stateFolder();
  if (folder.empty() || win::createFolders(folder) != ERROR_SUCCESS) return false;
  StoredState state;
  state.timing1 = timing1_;
  state.timing2 = timing2_;
  state.eeprom = eeprom_;
  state.descriptor = descriptor_;
  const std::vector<std::uint8_t> data = stateFileBytes(state, config_.model, config_.serial);
  return win::writeFileAtomic(stateFile(), data, true, 0600) == ERROR_SUCCESS;
}

void Camera::readEeprom(std::uint8_t* timing1, std::uint16_t* timing2, std::uint8_t* block,
                        std::size_t size) const {
  std::lock_guard lock(mutex_);
  if (timing1) *timing1 = timing1_;
  if (timing2) *timing2 = timing2_;
  // Copies no more than the block holds; bytes of a larger buffer beyond that are left untouched.
  if (block) std::memcpy(block, eeprom_.data(), std::min(size, kEepromSize));
}

bool Camera::programEeprom(std::uint8_t timing1, std::uint16_t timing2, const std::uint8_t* block,
                           std::size_t size) {
  // A size of 0 with a null block is allowed and changes the timing values only.
  if (size > kEepromSize || (size && !block)) return false;
  std::lock_guard lock(mutex_);
  // Copies for undoing the change: when saving fails, the camera goes back to its former contents,
  // so memory does not hold values that would be gone at the next start.
  const auto oldBlock = eeprom_;
  const auto oldT1 = timing1_;
  const auto oldT2 = timing2_;
  timing1_ = timing1;
  timing2_ = timing2;
  if (size) std::memcpy(eeprom_.data(), block, size);
  if (saveStateLocked()) return true;
  eeprom_ = oldBlock;
  timing1_ = oldT1;
  timing2_ = oldT2;
  return false;
}

// Unlike programEeprom this refuses a size of 0. A shorter table replaces the beginning and leaves
// the rest; a failed save restores the old table.
bool Camera::writeDescriptorTable(const std::uint8_t* table, std::size_t size) {
  if (!table || size == 0 || size > kDescriptorSize) return false;
  std::lock_guard lock(mutex_);
  const auto old = descriptor_;
  std::memcpy(descriptor_.data(), table, size);
  if (saveStateLocked()) return true;
  descriptor_ = old;
  return false;
}

// Returns a copy, so the caller can read it without the lock while the camera goes on.
std::array<std::uint8_t, kEepromSize> Camera::eeprom() const {
  std::lock_guard lock(mutex_);
  return eeprom_;
}

std::array<std::uint8_t, kDescriptorSize> Camera::descriptorTableCopy() const {
  std::lock_guard lock(mutex_);
  return descriptor_;
}

// ---- Test hooks ---------------------------------------------------------------------------

void Camera::setScene(const SceneSpec& sceneSpec) {
  // A frame being drawn keeps the scene it copied at its start; the next one sees the new scene.
  std::lock_guard lock(mutex_);
  scene_ = sceneSpec;
}

SceneSpec Camera::scene() const {
  std::lock_guard lock(mutex_);
  return scene_;
}

// Sensor coordinates, ordered by row and then column. The list is filled in the constructor, so it
// is read without a lock.
std::vector<std::pair<int, int>> Camera::hotPixels() const {
  std::vector<std::pair<int, int>> out;
  for (const HotPixel& h : hot_) out.emplace_back(h.x, h.y);
  return out;
}

// Uses up one pending timeout, if there is one: with 2 pending, two calls return true and the
// third false. A failed exchange reloads n, so concurrent callers cannot take the same one or push
// the count below 0.
bool Camera::takeTimeout() {
  int n = timeouts_.load();
  while (n > 0)
    if (timeouts_.compare_exchange_weak(n, n - 1)) return true;
  return false;
}

}  // namespace platform::camsim
