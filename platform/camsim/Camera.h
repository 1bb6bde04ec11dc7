// One simulated camera: its model, properties, sensor format, frame rendering,
// automatic exposure and white balance, FPGA registers, sensor-shift
// actuators and its persisted parameter block (EEPROM) and descriptor table.
// Every public member is safe to call from any thread; renders of one camera
// run one at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/camsim/Actuator.h"
#include "platform/camsim/Models.h"
#include "platform/camsim/Scene.h"

namespace platform::camsim {

struct CameraConfig {
  std::uint32_t model = kSensorShiftModel;
  bool monochrome = false;
  std::uint32_t serial = 0;
  bool uncalibrated = false;  // sensor-shift camera with a blank parameter block
  bool usb1 = false;          // connected at USB 1.x speed
  bool noOpen = false;        // every open fails
  // Factory movement tables that drive an axis with decreasing PWM values, as
  // for actuators mounted the other way round.
  bool reversedX = false;
  bool reversedY = false;
  bool slide = false;         // the calibration slide under the camera (also when uncalibrated)
  bool clip254 = false;       // 8-bit samples saturate at 254 (10-bit ones at 1016)
  friend bool operator==(const CameraConfig&, const CameraConfig&) = default;
};

// The sensor window and sample format (same fields as the camera library's record).
struct FrameFormat {
  std::uint32_t xOffset = 0;
  std::uint32_t yOffset = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pixelFormat = 0;  // 0: 8 bits a sample; 1: 16 bits (10 significant)
  std::uint16_t subSampleX = 1;
  std::uint16_t flagsX = 0;  // bit 0: binning
  std::uint16_t subSampleY = 1;
  std::uint16_t flagsY = 0;
  friend bool operator==(const FrameFormat&, const FrameFormat&) = default;

  int outWidth() const { return subSampleX ? int(width / subSampleX) : 0; }
  int outHeight() const { return subSampleY ? int(height / subSampleY) : 0; }
  int bytesPerSample() const { return pixelFormat == 1 ? 2 : 1; }
};

// Camera property ids and flags.
namespace prop {
inline constexpr std::uint32_t Brightness = 0;
inline constexpr std::uint32_t Contrast = 1;
inline constexpr std::uint32_t Hue = 2;
inline constexpr std::uint32_t Saturation = 3;
inline constexpr std::uint32_t Exposure = 20;  // milliseconds
inline constexpr std::uint32_t Gain = 40;
inline constexpr std::uint32_t RedGain = 41;
inline constexpr std::uint32_t BlueGain = 42;
inline constexpr std::uint32_t Green1Gain = 43;  // green on the red rows
inline constexpr std::uint32_t Green2Gain = 44;  // green on the blue rows
inline constexpr std::uint32_t ColourCorrection = 65;
inline constexpr std::uint32_t Flip = 66;
inline constexpr std::uint32_t ColourFormat = 80;  // read only: 0 monochrome, 9 G R / B G mosaic
inline constexpr std::uint32_t AutoExposureTarget = 103;
inline constexpr std::uint32_t SensorClock = 106;       // 0 fastest ... 3 slowest
inline constexpr std::uint32_t MaxAutoExposure = 107;   // milliseconds
inline constexpr std::uint32_t Cooling = 108;           // set: target; read: temperature
inline constexpr std::uint32_t DefectCorrection = 109;  // flag On
inline constexpr std::int32_t FlagAuto = 0x40000000;
inline constexpr std::int32_t FlagOn = std::int32_t(0x80000000u);
}  // namespace prop

enum class PropertyStatus { Ok, Unknown, NotSupported, ReadOnly };

struct PropertyRange {
  float min = 0;
  float max = 0;
  float def = 0;
  std::int32_t flags = 0;  // the flags the property accepts
};

// Exposure and gains of one frame.
struct ExposureSettings {
  double exposureMs = 20.0;
  double gain = 1.0;
  double red = 1.0;
  double blue = 1.0;
  double green1 = 1.0;
  double green2 = 1.0;
};

struct RenderJob {
  FrameFormat format;
  ExposureSettings exposure;
  int border = 0;  // samples of sensor around the window on each side
  int tag = -1;    // 0 ... 255: written into the last 8 samples (8-bit frames)
};

// Errors of the one-shot adjustments.
enum class AdjustResult { Ok, BadWindow, TooDark, TooLight };

inline constexpr std::size_t kEepromSize = 3888;
inline constexpr std::size_t kDescriptorSize = 72;
inline constexpr int kFpgaRegisters = 256;

// FPGA registers the simulator gives a meaning.
namespace fpga {
inline constexpr int VersionHigh = 0;  // read only
inline constexpr int VersionLow = 1;   // read only
inline constexpr int Led = 2;          // bit 0
inline constexpr int Control = 32;     // bit 0 tag on, bit 1 position latch
inline constexpr int FirstX = 35;      // high byte; low byte at 36 (first phase)
inline constexpr int FirstY = 37;      // high byte; low byte at 38
inline constexpr int FinalX = 39;      // high byte; low byte at 40
inline constexpr int FinalY = 41;      // high byte; low byte at 42
inline constexpr int Tag = 43;
}  // namespace fpga

class Camera {
 public:
  explicit Camera(const CameraConfig& config);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  const CameraConfig& config() const { return config_; }
  const ModelInfo& model() const { return model_; }
  bool monochrome() const { return config_.monochrome; }
  std::uint32_t serial() const { return config_.serial; }

  // Plugged in; an unplugged camera keeps its state.
  bool attached() const { return attached_.load(); }
  void setAttached(bool on) { attached_.store(on); }

  // Resets the volatile state as a power cycle does: properties, format, FPGA
  // registers, actuators (which then warm up again), cooling.
  void powerOn();

  // Version words (one component per byte, most significant first).
  std::uint32_t firmwareVersion() const { return 0x01020003; }
  std::uint32_t fpgaVersion() const { return 0x02050000 | (model_.canonical & 0xFFFF); }
  std::uint32_t driverVersion() const { return 0x01010002; }

  // ---- Properties
  PropertyStatus getProperty(std::uint32_t id, float* value, std::int32_t* flags);
  // Values are clamped into the property's range; flags the property does not
  // take are dropped.
  PropertyStatus setProperty(std::uint32_t id, float value, std::int32_t flags);
  PropertyStatus propertyRange(std::uint32_t id, PropertyRange* range) const;
  ExposureSettings exposureSettings() const;  // the live exposure and gains
  double temperature() const;                 // sensor temperature, degrees Celsius

  // ---- Format and timing
  // False (nothing changed) for a window that does not fit the sensor or an
  // unsupported reduction or sample format. frameRate <= 0 asks for the fastest.
  bool setFormat(const FrameFormat& format, float frameRate);
  FrameFormat format() const;
  bool formatFits(const FrameFormat& format, int border = 0) const;
  float frameRate() const;  // the rate asked for, limited to what the format allows
  float maxFrameRate(const FrameFormat& format) const;
  // The rates the format offers, fastest first.
  std::vector<float> availableFrameRates() const;
  // Seconds (simulated) from one streamed frame to the next: the frame rate or
  // the exposure, whichever is slower.
  double frameInterval() const;
  // Time to read a frame of the format out of the sensor.
  double readoutTime(const FrameFormat& format) const;
  static std::size_t frameBytes(const FrameFormat& format, int border = 0);

  // ---- Frames
  // Renders a frame of the job's format and exposure into out
  // (frameBytes(job.format, job.border) bytes). The colour mosaic is G R G R
  // on even rows and B G B G on odd rows, counted from the frame's first row.
  void render(const RenderJob& job, std::uint8_t* out);
  // Processor time spent in render() so far, on all threads (seconds).
  double renderCpuSeconds() const { return double(renderCpuNs_.load()) * 1e-9; }
  // A live frame: the current format and exposure.
  RenderJob liveJob() const;
  // Automatic exposure and white balance, from a live frame just rendered.
  void afterLiveFrame(const std::uint8_t* frame, std::size_t length);
  // One-shot adjustments over a window of the live frame (frame coordinates).
  AdjustResult oneShotExposure(int target, int x, int y, int width, int height);
  AdjustResult oneShotWhiteBalance(double redOverGreen, double blueOverGreen, int x, int y,
                                   int width, int height);

  // ---- FPGA registers
  std::uint8_t fpgaRead(std::uint8_t address) const;
  // A rising edge of the latch bit moves the actuators to the position registers.
  void fpgaWrite(std::uint8_t address, std::uint8_t value);

  // ---- Actuators (sensor-shift model; the others never move)
  void moveActuators(int firstX, int firstY, int finalX, int finalY);
  // A step of a movement sequence (see Actuator::moveSequence).
  void moveActuatorsInSequence(int firstX, int firstY, int finalX, int finalY);
  void actuatorPosition(double* x, double* y) const;
  void actuatorPwm(int* x, int* y) const;
  const Actuator& actuator() const { return actuator_; }

  // ---- Parameter block and descriptor table, persisted per camera
  void readEeprom(std::uint8_t* timing1, std::uint16_t* timing2, std::uint8_t* block,
                  std::size_t size) const;
  // False when size is above the block's size or the state cannot be saved.
  bool programEeprom(std::uint8_t timing1, std::uint16_t timing2, const std::uint8_t* block,
                     std::size_t size);
  // The table held by the camera; the address stays valid for the camera's life.
  const std::uint8_t* descriptorTable() const { return descriptor_.data(); }
  // The table as it is now, read under the camera's lock.
  std::array<std::uint8_t, kDescriptorSize> descriptorTableCopy() const;
  bool writeDescriptorTable(const std::uint8_t* table, std::size_t size);
  std::array<std::uint8_t, kEepromSize> eeprom() const;
  // The file that holds this camera's persisted state; "" when there is no
  // state folder (the camera then keeps its state in memory only).
  std::string stateFile() const;
  // Where persisted state lives: $QUENFOR_SIM_STATE, else
  // ${XDG_STATE_HOME:-~/.local/state}/quenfor/sim with the home from the
  // password database when HOME is unset, else <private folder>/sim (see
  // platform/win/Paths.h).
  static std::string stateFolder();

  // ---- Test hooks
  void setScene(const SceneSpec& sceneSpec);
  SceneSpec scene() const;
  // Sensor coordinates of the hot pixels.
  std::vector<std::pair<int, int>> hotPixels() const;
  // The next `count` captures time out (TakeVideo, TakeSnapshot); consumed by takeTimeout().
  void injectTimeouts(int count) { timeouts_.store(count); }
  bool takeTimeout();

 private:
  struct Property {
    float value;
    std::int32_t flags;
  };
  struct BaseCache;
  struct HotPixel {
    int x, y;
    float rate;  // DN per second at gain 1 and 25 degrees
  };

  void resetVolatileLocked();
  void loadState();
  bool saveStateLocked() const;
  void latchLocked();
  double temperatureLocked(double now) const;
  const float* baseFor(const RenderJob& job, double shiftX, double shiftY, bool flipX, bool flipY,
                       std::shared_ptr<Texture> texture);

  const CameraConfig config_;
  const ModelInfo model_;
  std::atomic<bool> attached_{true};
  std::atomic<int> timeouts_{0};

  mutable std::mutex mutex_;  // everything below but the render state
  std::array<Property, 110> props_{};
  FrameFormat format_;
  float requestedRate_ = 0;
  std::array<std::uint8_t, kFpgaRegisters> fpga_{};
  Actuator actuator_;
  std::array<std::uint8_t, kEepromSize> eeprom_{};
  std::uint8_t timing1_ = 0;
  std::uint16_t timing2_ = 0;
  std::array<std::uint8_t, kDescriptorSize> descriptor_{};
  SceneSpec scene_;
  double coolingStart_ = 0;       // time of the last cooling change
  double coolingStartTemp_ = 30;  // temperature then
  std::vector<HotPixel> hot_;

  std::mutex renderMutex_;  // one render at a time
  std::unique_ptr<BaseCache> cache_[2];
  std::uint64_t cacheUses_ = 0;
  std::atomic<std::uint64_t> renderCpuNs_{0};
  std::uint64_t rng_ = 0;
};

}  // namespace platform::camsim
