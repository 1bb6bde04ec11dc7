// The procedures of the automatic actuator calibration as state machines
// stepped tick by tick: the static calibration (sweeps of each actuator, fits,
// cross talk, record), the warm-up with closed-loop positioning at the fix
// point, the fix-point cross-talk estimate and the dynamic optimisation of the
// actuator coefficients on test images.
//
// The machines see the camera and the window only through the small interfaces
// below: the shift probe (profiles of live frames), the actuators, the
// questions, the calibration record with the table build and download, and
// the window (display, timers, test images). The calibration window steps
// them on its timers; a test steps them with a fake camera.
//
// Units: PWM values 0 ... 1023 per axis; shifts in twentieths of a pixel;
// positions in thousandths of a pixel.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sensorshift/EepromImage.h"

namespace sensorshift {

// Message box kinds and answers, valued as the Win32 ones.
namespace box {
inline constexpr unsigned Ok = 0x0;
inline constexpr unsigned OkCancel = 0x1;
inline constexpr unsigned YesNo = 0x4;
inline constexpr unsigned IconStop = 0x10;
inline constexpr unsigned IconQuestion = 0x20;
inline constexpr unsigned IconWarning = 0x30;
inline constexpr unsigned IconInformation = 0x40;
inline constexpr unsigned Topmost = 0x40000;
inline constexpr int IdOk = 1;
inline constexpr int IdCancel = 2;
inline constexpr int IdYes = 6;
inline constexpr int IdNo = 7;
}  // namespace box

// The image shift seen in live frames.
class ShiftProbe {
 public:
  virtual ~ShiftProbe() = default;
  // Shift of the current profiles against the reference; magnitudes when asked.
  virtual void MeasureShift(int& dx, int& dy, bool absX, bool absY) = 0;
  virtual void CaptureReference() = 0;
  // Contrast of the current profiles and their saturation flags.
  virtual int EstimateContrast(bool& under, bool& over) = 0;
  virtual void MeasureFocus() {}
};

class ActuatorDrive {
 public:
  virtual ~ActuatorDrive() = default;
  virtual void SetPwm(int x, int y) = 0;
};

class Questions {
 public:
  virtual ~Questions() = default;
  // A modal box with the caption " QvxView "; flags from `box`.
  virtual int Ask(const std::string& text, unsigned flags) = 0;
};

// The calibration record (the EEPROM window's image), the table build and the
// download, and the settings.
class CalibrationRecordStore {
 public:
  virtual ~CalibrationRecordStore() = default;
  virtual EepromImage& Image() = 0;
  // The EEPROM window's cross-talk edits (their settings follow them).
  virtual void SetCrossTalkEdits(int x2y, int y2x) = 0;
  // "Calculate": descriptor table, movement tables from the record, shown.
  virtual void Calculate() = 0;
  virtual bool DownloadToCamera(bool stampDate, bool ask, bool silent) = 0;
  // The actuator coefficient edits ("MagicActX", "MagicActY").
  virtual void ActuatorCoefficients(int& x, int& y) = 0;
  virtual void SetActuatorCoefficients(int x, int y) = 0;
  virtual int ReadSetting(const char* name, int def) = 0;
};

// Chart series of the calibration window.
enum class CalibrationSeries { LineSeries1, LineSeries2, Series1, Series2, Series3, Series6 };
// Their colours change with what they show: green and blue as the X and Y
// gauges while sweeping, other pairs at the finish.
enum class SeriesColour { Green, Blue, Magenta };
enum class CalibrationGauge { CalX, CalY, PreheatCoils, WarmUp };

// What the window and the main window do for the machines; all optional.
class CalibrationWindow {
 public:
  virtual ~CalibrationWindow() = default;
  virtual void ShowState(int /*state*/) {}
  virtual void ClearSeries(CalibrationSeries /*series*/) {}
  virtual void SetSeriesColour(CalibrationSeries /*series*/, SeriesColour /*colour*/) {}
  virtual void AddPoint(CalibrationSeries /*series*/, double /*x*/, double /*y*/) {}
  virtual void SetGauge(CalibrationGauge /*gauge*/, int /*percent*/) {}
  virtual void SetProgressText(const std::string& /*text*/) {}
  virtual void SetWarmUpTime(const std::string& /*text*/) {}
  virtual void SetDrift(const std::string& /*text*/) {}
  virtual void Memo(const std::string& /*line*/) {}
  virtual void InfoLog(const std::string& /*line*/) {}
  // The download notice; hidden when show is false.
  virtual void Notice(bool /*show*/, const std::string& /*l1*/ = {},
                      const std::string& /*l2*/ = {}, const std::string& /*l3*/ = {}) {}
  virtual void CalibrateTimerEnabled(bool /*on*/) {}
  virtual void WarmUpTimerEnabled(bool /*on*/) {}
  // The main window's "Acquire Test Image" command.
  virtual void AcquireTestImage() {}
  // A test image for the optimisation; its completion sets the test-image flag.
  virtual void AcquireCalibrationImage(int /*kind*/) {}
  virtual void ClearTestImageFlag() {}
  // True once the requested test image has been built and checked.
  virtual bool TestImageFlag() { return false; }
  virtual void FlickerFigures(int& horizontal, int& vertical) { horizontal = vertical = 0; }
};

class ActuatorCalibration {
 public:
  ActuatorCalibration(ShiftProbe& probe, ActuatorDrive& drive, Questions& questions,
                      CalibrationRecordStore& store, CalibrationWindow& window);

  // ---- Static calibration
  void StartCalibration();
  void ResetCalibrationState(bool storeResults);
  void FastCheck();
  void CancelCalibration();
  // One tick of the calibration timer.
  void CalibrateTick();
  bool CheckMovement(const char* axis, int shift);
  bool CheckDynamicRange(const char* axis);
  void SetPwm(int x, int y);

  // ---- Warm-up and fix point
  bool CheckCalibrationContrast();
  // "Calibrate Static Behaviour": checks, settings, warm-up started.
  void CalibrateNow();
  // One tick (second) of the warm-up timer.
  void WarmUpTick();
  void LoadActuatorLimits();
  bool TrackFixPoint(int& targetX, int& targetY, int tolX, int tolY, int& pwmXOut, int& pwmYOut);
  // The fix-point cross-talk estimate.
  void StartCrossTalkEstimate() { CalibrationState = 34; }

  // ---- Dynamic optimisation
  void StartOptimization();
  int OptimizeStep(int state);

  // ---- Timers as the window runs them
  int CalibrateIntervalMs = 500;
  bool CalibrateTimerRunning = true;
  bool WarmUpTimerRunning = false;

  // ---- Settings of the window's menus
  bool FocusDetermination = true;
  bool CheckMovementScheme = true;
  bool CheckSuspensionCrossTalk = true;
  bool PreheatCoils = false;            // CheckBoxPrehheatcoils
  bool CrossTalkEstimateFast = true;    // SuspensionCrossTalkEstimateFast
  int LoopCount = 0;                    // CSpinEditCalCnt
  std::string DecimalPoint = ".";       // of the texts with decimals (the user's locale)

  // ---- State of the static calibration
  static constexpr int kShiftLimit = 60;
  static constexpr int kSweepSamples = 1024;
  int CalibrationState = 0;
  int StateAfterSettle = 0;
  int StateAfterReference = 0;
  std::uint16_t SettleCounter = 0;
  // The idle state counts as shown: the caption stays plain until a run starts.
  int LastShownState = 0;
  int SweepOffset = 0;
  std::uint16_t PwmStep = 1;
  bool StoreResults = false;
  int PwmX = 0, PwmY = 0;
  int BasePwmX = 100, BasePwmY = 100;
  std::array<std::int16_t, kSweepSamples> XSweepShifts{};
  std::array<std::int16_t, kSweepSamples> YSweepShifts{};
  std::array<std::int16_t, kSweepSamples> CrossShifts{};
  std::uint16_t XCount = 0, YCount = 0;
  // The last offset of each sweep (the PWM range's end).
  int LastSweepOffsetX = 0, LastSweepOffsetY = 0;
  std::array<std::uint8_t, 50> CrossPolynomialX{};  // 5 packed 80-bit reals
  std::array<std::uint8_t, 50> CrossPolynomialY{};
  float XQuality = 0, YQuality = 0;
  int MBX = 100, MBY = 100;
  int PreheatCounter = 0;
  int SavedState = 0;
  // Cross talk of the last finish, per mille of the swept movement.
  int CrossX2Y = 0, CrossY2X = 0;

  // ---- State of the warm-up
  int WarmUpTarget = 0;  // seconds
  int WarmUpCounter = 0;
  float Tolerance = 0.1f;  // pixels
  int BasePosition = 1000;
  bool Adaptive = true;
  bool FixPointReached = false;
  float LastDriftX = 10.0f, LastDriftY = 10.0f;
  int ActuatorTotalLimit = 2048;
  int ActuatorMinimum = 0;
  // Sign of the measured shift when an axis's PWM rises: +1 or -1, 0 while
  // not known. Learned from the first movement of half a pixel.
  int OrientationX = 0, OrientationY = 0;
  // Sign given to the cross shifts of the X and Y sweep: the other axis's
  // orientation when the sweep ran, +1 while it was not known.
  int CrossSignX = 1, CrossSignY = 1;

  // ---- State of the optimisation
  int OptimizationStep = 2000;
  int ChangeX = 0, ChangeY = 0;
  std::int32_t QualitySamples[5] = {};
  int SampleIndex = 0;
  int PreviousFigures[2] = {};
  int InitialQuality = 0;

 private:
  void SweepStep(bool xSweep);
  void Finish();
  void Preheat();
  void CrossTalkEstimateStep();
  // A measured shift as a position along the axis's movement; learns the
  // orientation when unknown.
  int Oriented(int& orientation, int shift, bool driven);
  // Brings a cross polynomial fitted with sign `used` to the axis's orientation
  // as now known.
  static void Resign(std::array<std::uint8_t, 50>& polynomial, int& used, int orientation);
  void SetRanges();
  void ClearChartSeries();
  // Colours the series for the points that follow.
  void Colour(CalibrationSeries series, SeriesColour colour) {
    window_.SetSeriesColour(series, colour);
  }
  void CaptureReference();
  std::string Fixed2(double value) const;

  // The PWM pair last set, and the pair when the reference was taken.
  int lastSetX_ = 0, lastSetY_ = 0;
  int refPwmX_ = 0, refPwmY_ = 0;

  ShiftProbe& probe_;
  ActuatorDrive& drive_;
  Questions& questions_;
  CalibrationRecordStore& store_;
  CalibrationWindow& window_;
};

// The PWM-range end and quality of a failed fit are stored like any other.
// Cross talk of one sweep in the record's units: trunc(20000 x d) / (20 x
// limit - base); 0 when the divisor is 0.
int CrossTalkFigure(float d, int shiftLimit, int base);
// Improvement of the optimisation in percent; an initial quality of 0 gives 0
// when the final one is 0 too and -100 otherwise.
int ImprovementPercent(int initialQuality, int finalQuality);

}  // namespace sensorshift
