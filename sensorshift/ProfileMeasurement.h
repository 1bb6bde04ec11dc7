// Profile measurement of the actuator calibration: two brightness profiles
// through the centre of each live 8-bit frame (640 samples along a band of four
// rows, 480 along a band of four columns), smoothed over time, their contrast,
// a focus figure, x20 up-sampled references and the shift of the current
// profiles against them in twentieths of a pixel.
//
// ProfileMeasurement::ProcessFrame runs on the camera's thread; everything else
// on one other thread (the viewer's main thread). The two share only the raw
// profiles, their counts and the trace lines, under the profile lock; the
// switches are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sensorshift {

inline constexpr int kProfileWidth = 640;   // horizontal samples
inline constexpr int kProfileHeight = 480;  // vertical samples
inline constexpr int kProfileUpsampling = 20;
inline constexpr int kShiftSearchRange = 10;  // pixels

// The raw profiles of one frame of width x height bytes, rows one after
// another. False, with nothing written, for frames narrower than 640 or lower
// than 480. greenOnly keeps the samples whose row plus column parity matches
// the sample's (the green sites of a G R / B G mosaic).
bool MeasureFrameProfiles(const std::uint8_t* frame, int width, int height, bool greenOnly,
                          std::int16_t* horizontal, std::int16_t* vertical);
// The dotted two-pixel rectangle around the measured region, for frames wider
// than 640 and higher than 480; pixels outside the frame are left out.
void MarkCalibrationArea(std::uint8_t* frame, int width, int height);
// "green : <i>,<row>" for each row that adds to horizontal samples 0 ... 3
// with green only, for a frame of the given height.
std::vector<std::string> GreenTraceLines(int height);

// smoothed[i] = ((d - 1) x smoothed[i] + raw[i] + d / 2) / d for i < n; a
// divisor below 1 counts as 1.
void SmoothProfile(std::int16_t* smoothed, const std::int16_t* raw, int n, int divisor);

struct ContrastEstimate {
  int contrast = 0;  // largest minus smallest sample
  bool under = false;  // more than an eighth of the samples read 1
  bool over = false;   // more than an eighth read 508 (two pixels at 254)
};
ContrastEstimate EstimateProfileContrast(const std::int16_t* horizontal, int horizontalLength,
                                         const std::int16_t* vertical, int verticalLength);

// Sum of (norm[k - 1] - norm[k + 1])^2 over k = 2 ... n - 3 with the samples
// scaled to 256 at their maximum; false (figure untouched) when the maximum of
// the n samples is not above 0.
bool FocusFigure(const std::int16_t* profile, int n, std::uint64_t* figure);

// Sorts the five values ascending in place and returns the middle one.
int MedianOfFive(std::int32_t (&samples)[5]);

// "<dx>:<dy> pix": each shift (twentieths of a pixel) in pixels, rounded to
// three significant digits and shown with two decimals; `decimalPoint` is
// the separator.
std::string ShiftLabelText(int dx, int dy, char decimalPoint = '.');

class ProfileMeasurement {
 public:
  ProfileMeasurement();

  // ---- Camera thread
  // Measures a frame while active; may mark the calibration area in it.
  void ProcessFrame(std::uint8_t* frame, int width, int height);

  // ---- Switches (any thread)
  std::atomic<bool> Active{false};
  std::atomic<bool> UseOnlyGreen{true};
  std::atomic<bool> MarkArea{true};
  // Frames measured so far.
  std::atomic<std::uint64_t> FramesMeasured{0};

  // ---- Main thread
  struct Taken {
    bool horizontal = false;
    bool vertical = false;
  };
  // Takes the waiting raw profiles into the smoothed ones.
  Taken TakeProfiles(int divisor);
  // The trace lines the camera thread has left since the last call.
  std::vector<std::string> TakeTraceLines();

  ContrastEstimate EstimateContrast() const;
  // Updates FocusMax; false when there was nothing to measure.
  bool MeasureFocus(std::uint64_t* figure);
  void CaptureReference();
  // Shift of the smoothed profiles against the references, twentieths of a
  // pixel; magnitudes when asked.
  void MeasureShift(int& dx, int& dy, bool absX, bool absY);

  std::array<std::int16_t, kProfileWidth> SmoothedHorizontal{};
  std::array<std::int16_t, kProfileHeight> SmoothedVertical{};
  int HorizontalLength = 0;
  int VerticalLength = 0;
  int FocusLength = 0;
  std::uint32_t FocusMax = 100;
  std::vector<std::int16_t> ReferenceHorizontal20;
  std::vector<std::int16_t> ReferenceVertical20;

 private:
  mutable std::mutex lock_;  // the profile lock
  std::array<std::int16_t, kProfileWidth> rawHorizontal_{};
  std::array<std::int16_t, kProfileHeight> rawVertical_{};
  int horizontalCount_ = 0;
  int verticalCount_ = 0;
  std::vector<std::string> traceLines_;
  std::atomic<bool> trace_{true};
  std::vector<std::int16_t> work_;
};

}  // namespace sensorshift
