/*
 * Calibrates a two-axis actuator: raises the drive (PWM) of one axis at a time, measures the image
 * shift, and fits polynomials that go into the calibration record. Two timer entry points do the
 * work in small steps. WarmUpTick moves the sensor to a fix point, waits for the drift to settle
 * and hands over to CalibrateTick, a state machine held in CalibrationState. The sweeps use the
 * base PWMs the warm-up found, and may lead on to optimisation states that tune two coefficients
 * from test images. Ticks can arrive while a box is open, so the tick steps park the state or stop
 * the timer before they ask.
 */
#include "sensorshift/ActuatorCalibration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sensorshift/Extended80.h"
#include "sensorshift/MovementTables.h"
#include "sensorshift/Polyfit.h"
#include "sensorshift/ProfileMeasurement.h"

namespace sensorshift {

namespace {

constexpr unsigned kWarning = box::Topmost | box::IconWarning;
constexpr int kSettleMs = 2500;
constexpr int kPreheatTicks = 30;
constexpr int kDefaultActX = 170;
constexpr int kDefaultActY = 100;

std::string Str(long long v) {
  return std::to_string(v);
}

}  // namespace

// Scales a shift difference to the ppm figure shown to the user: 20000 * d over (20 * shiftLimit -
// base), truncated towards zero. With d = 3, shiftLimit = 100 and base = 100 that is 60000 / 1900
// = 31. A zero divisor or a d that is not finite gives 0.
int CrossTalkFigure(float d, int shiftLimit, int base) {
  const int divisor = 20 * shiftLimit - base;
  if (divisor == 0) return 0;
  const float scaled = 20000.0f * d;
  // Clamped before the conversion, because converting a float beyond the integer's range is
  // undefined; 2e9 also keeps the quotient within int.
  const long long t = std::isfinite(scaled) ? (long long)std::trunc(std::clamp(scaled, -2e9f, 2e9f)) : 0;
  return int(t / divisor);
}

// Lower quality figures are better: 200 down to 150 gives 25, 200 up to 250 gives -25. An initial
// 0 allows no ratio, so any other final figure counts as -100.
int ImprovementPercent(int initialQuality, int finalQuality) {
  if (initialQuality == 0) return finalQuality == 0 ? 0 : -100;
  return int((long long)(initialQuality - finalQuality) * 100 / initialQuality);
}

ActuatorCalibration::ActuatorCalibration(ShiftProbe& probe, ActuatorDrive& drive,
                                         Questions& questions, CalibrationRecordStore& store,
                                         CalibrationWindow& window)
    : probe_(probe), drive_(drive), questions_(questions), store_(store), window_(window) {}

std::string ActuatorCalibration::Fixed2(double value) const {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  std::string text(buffer, r.ptr);
  const std::size_t point = text.find('.');
  if (point != std::string::npos) text.replace(point, 1, DecimalPoint);
  return text;
}

// Remembers the pair limited to 0..1023 and passes the values on as given. CaptureReference saves
// the remembered pair, and the callers of Oriented compare against it, so a drive set past this
// method would spoil their test for a risen drive.
void ActuatorCalibration::SetPwm(int x, int y) {
  lastSetX_ = std::clamp(x, 0, 1023);
  lastSetY_ = std::clamp(y, 0, 1023);
  drive_.SetPwm(x, y);
}

// Saves the drive along with the reference, since a later shift tells a direction only when the
// drive is known to have risen from here.
void ActuatorCalibration::CaptureReference() {
  probe_.CaptureReference();
  refPwmX_ = lastSetX_;
  refPwmY_ = lastSetY_;
}

// Turns a raw shift into movement along the axis's own direction. While orientation is 0 (unknown)
// it returns the magnitude; the first shift of 10 or more under a risen drive fixes the sign. A
// shift of -12 then sets -1 and returns 12, and a later shift of 4 returns -4. The sign holds
// until LoadActuatorLimits clears it.
int ActuatorCalibration::Oriented(int& orientation, int shift, bool driven) {
  if (orientation != 0) return orientation * shift;
  // Half a pixel of movement while the drive has risen since the reference
  // tells which way the axis moves.
  if (driven && std::abs(shift) >= 10) {
    orientation = shift > 0 ? 1 : -1;
    return orientation * shift;
  }
  return std::abs(shift);
}

// Brings a polynomial fitted with the sign in `used` to the orientation known now; an unknown one
// counts as 1, as in SweepStep. `used` is updated, so a second call with the same orientation
// changes nothing.
void ActuatorCalibration::Resign(std::array<std::uint8_t, 50>& polynomial, int& used,
                                 int orientation) {
  const int wanted = orientation != 0 ? orientation : 1;
  if (wanted == used) return;
  // The fit is linear in the samples: negating every coefficient (its sign
  // bit) is the fit of the negated samples.
  for (std::size_t k = 0; k < 5; ++k) polynomial[k * Extended80::kSize + 9] ^= 0x80;
  used = wanted;
}

// Opens both PWM ranges in the record to 0..1023. When Finish stores its results, it replaces the
// maxima with the drive at which each sweep ended.
void ActuatorCalibration::SetRanges() {
  EepromImage& image = store_.Image();
  image.setU16(calib::PwmXMin, 0);
  image.setU16(calib::PwmYMin, 0);
  image.setU16(calib::PwmXMax, 1023);
  image.setU16(calib::PwmYMax, 1023);
}

void ActuatorCalibration::ClearChartSeries() {
  for (CalibrationSeries s :
       {CalibrationSeries::LineSeries1, CalibrationSeries::LineSeries2, CalibrationSeries::Series1,
        CalibrationSeries::Series2, CalibrationSeries::Series3, CalibrationSeries::Series6})
    window_.ClearSeries(s);
}

// ---- Static calibration ---------------------------------------------------------------------

void ActuatorCalibration::StartCalibration() {
  // With preheating on, both coils are driven at 256 while state 70 counts down, and Preheat then
  // does the set-up below itself.
  if (PreheatCoils) {
    PreheatCounter = kPreheatTicks;
    CalibrationState = 70;
    SetPwm(256, 256);
    return;
  }
  SetRanges();
  PwmStep = 1;
  ResetCalibrationState(true);
}

// Queues the X sweep: state 1 sets the drive, 2 settles, 3 takes the reference, 2 settles again,
// 11 sweeps. X starts at 0 while Y is held at the base PWM from the warm-up. PwmStep is not
// touched here, so the caller sets it.
void ActuatorCalibration::ResetCalibrationState(bool storeResults) {
  StoreResults = storeResults;
  XCount = YCount = 0;
  StateAfterSettle = 3;
  StateAfterReference = 11;
  PwmX = 0;
  PwmY = BasePwmY;
  CalibrationState = 1;
}

// Runs the same sweeps at 25 PWM per sample. The step, not StoreResults, is what keeps Finish from
// storing the fits and downloading them.
void ActuatorCalibration::FastCheck() {
  SetRanges();
  PwmStep = 25;
  ResetCalibrationState(true);
}

// State 0 makes the next CalibrateTick idle, so no sweep step drives the coils again after they
// are switched off here.
void ActuatorCalibration::CancelCalibration() {
  WarmUpTimerRunning = false;
  window_.WarmUpTimerEnabled(false);
  CalibrationState = 0;
  window_.Notice(false);
  SetPwm(0, 0);
}

// One timer tick runs one state. A full run goes 1, 2, 3, 2, 11 for X, then 1, 2, 3, 2, 10 for Y,
// then 2 and 99. State 70 is the preheat and 30 to 35 the cross-talk estimate; numbers not listed
// go to OptimizeStep, whose return value is the next state.
void ActuatorCalibration::CalibrateTick() {
  if (CalibrationState != LastShownState) {
    window_.ShowState(CalibrationState);
    LastShownState = CalibrationState;
  }
  if (FocusDetermination) probe_.MeasureFocus();
  switch (CalibrationState) {
    case 0:
      break;
    case 1:
      CalibrationState = 2;
      SettleCounter = 0;
      SweepOffset = 0;
      // Both registers are written even when the pair was set already.
      SetPwm(PwmX + 1, PwmY + 1);
      SetPwm(PwmX, PwmY);
      ClearChartSeries();
      MBX = MBY = store_.ReadSetting("MagicBase", 100);
      break;
    case 2: {
      // With a 100 ms interval, 25 * 100 is not above 2500 but 26 * 100 is, so the 27th tick from
      // a count of 0 moves on.
      const int n = SettleCounter++;
      if (n * CalibrateIntervalMs > kSettleMs) CalibrationState = StateAfterSettle;
      break;
    }
    case 3:
      CaptureReference();
      CalibrationState = 2;
      // Changing the follow-up lets state 2 serve twice: first before the reference, then before
      // the sweep (11 for X, 10 for Y).
      StateAfterSettle = StateAfterReference;
      SettleCounter = 0;
      SweepOffset = 0;
      break;
    // Marks an aborted run: it sweeps nothing and falls to idle, even when the tick comes while
    // the message is still open.
    case 9:
      CalibrationState = 0;
      break;
    case 11:
      SweepStep(true);
      break;
    case 10:
      SweepStep(false);
      break;
    case 99:
      Finish();
      break;
    case 70:
      Preheat();
      break;
    case 30:
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
      CrossTalkEstimateStep();
      break;
    default:
      CalibrationState = OptimizeStep(CalibrationState);
      break;
  }
}

// Takes one sample: measures the shift at the drive the previous tick set, stores the swept and
// cross movement, then either raises the drive by PwmStep or, past kShiftLimit, fits the curves
// and sets up the next phase. Measuring before raising gives the sensor a tick to move.
void ActuatorCalibration::SweepStep(bool xSweep) {
  int dx = 0, dy = 0;
  probe_.MeasureShift(dx, dy, false, false);
  int swept, cross;
  // dx green and dy blue in both sweeps.
  Colour(CalibrationSeries::LineSeries1, SeriesColour::Green);
  Colour(CalibrationSeries::LineSeries2, SeriesColour::Blue);
  // The other axis keeps its orientation through the sweep; the finish re-signs
  // the cross talk when it is learned later (no fix-point movement before).
  if (xSweep) {
    swept = Oriented(OrientationX, dx, lastSetX_ > refPwmX_);
    // The sign used for the cross samples is kept, so that Finish can tell whether the fitted
    // polynomial must be negated.
    CrossSignX = OrientationY != 0 ? OrientationY : 1;
    cross = CrossSignX * dy;
    window_.AddPoint(CalibrationSeries::LineSeries1, SweepOffset, swept);
    window_.AddPoint(CalibrationSeries::LineSeries2, SweepOffset, cross);
  } else {
    swept = Oriented(OrientationY, dy, lastSetY_ > refPwmY_);
    CrossSignY = OrientationX != 0 ? OrientationX : 1;
    cross = CrossSignY * dx;
    window_.AddPoint(CalibrationSeries::LineSeries1, SweepOffset, cross);
    window_.AddPoint(CalibrationSeries::LineSeries2, SweepOffset, swept);
  }
  // Samples are indexed by step: at step 1 the index equals the PWM value, while at step 25 offset
  // 250 is sample 10. The max guards the division against a step of 0.
  const int i = std::clamp(SweepOffset / std::max<int>(PwmStep, 1), 0, kSweepSamples - 1);
  auto& sweep = xSweep ? XSweepShifts : YSweepShifts;
  sweep[std::size_t(i)] = std::int16_t(std::clamp(swept, -32768, 32767));
  CrossShifts[std::size_t(i)] = std::int16_t(std::clamp(cross, -32768, 32767));
  std::uint16_t& count = xSweep ? XCount : YCount;
  // The count is this sample's own index, so the fits take the samples before it and leave out the
  // one that passed the limit.
  count = std::uint16_t(i);

  if (!CheckMovement(xSweep ? "x" : "y", swept)) return;
  if (swept > kShiftLimit && SweepOffset < 300) {
    (xSweep ? MBX : MBY) = store_.ReadSetting("MagicBase2", 100);
  }
  if (swept > kShiftLimit) {
    std::uint8_t coef[50];
    PolyFitSamples(sweep.data(), count, coef, 5);
    window_.ClearSeries(CalibrationSeries::Series6);
    Colour(CalibrationSeries::Series6, SeriesColour::Blue);
    for (int k = 0; k < count; ++k)
      window_.AddPoint(CalibrationSeries::Series6, k, EvaluatePolynomial(coef, 5, k));
    auto& crossPolynomial = xSweep ? CrossPolynomialX : CrossPolynomialY;
    // This fit cannot wait for Finish: CrossShifts serves both sweeps, and the Y sweep overwrites
    // what the X sweep left there.
    PolyFitSamples(CrossShifts.data(), count, crossPolynomial.data(), 5);
    window_.ClearSeries(CalibrationSeries::Series2);
    Colour(CalibrationSeries::Series2, SeriesColour::Magenta);
    for (int k = 0; k < count; ++k)
      window_.AddPoint(CalibrationSeries::Series2, k,
                       EvaluatePolynomial(crossPolynomial.data(), 5, k));
    // Judged by SweepOffset, so it must run before the offset is cleared below.
    const bool ok = CheckDynamicRange(xSweep ? "x" : "y");
    (xSweep ? LastSweepOffsetX : LastSweepOffsetY) = SweepOffset;
    SweepOffset = 0;
    SetPwm(PwmX, PwmY);
    if (!ok) {
      CalibrationState = 9;
      return;
    }
    // After X the roles swap: X is held at its base PWM, Y starts at 0, and state 1 leads to a new
    // reference and state 10. After Y the run goes on to Finish.
    if (xSweep) {
      StateAfterSettle = 3;
      StateAfterReference = 10;
      PwmX = BasePwmX;
      PwmY = 0;
      CalibrationState = 1;
    } else {
      CalibrationState = 2;
      StateAfterSettle = 99;
      window_.SetGauge(CalibrationGauge::CalX, 100);
      window_.SetGauge(CalibrationGauge::CalY, 100);
    }
    window_.ClearSeries(CalibrationSeries::LineSeries1);
    window_.ClearSeries(CalibrationSeries::LineSeries2);
    return;
  }
  SweepOffset += PwmStep;
  if (xSweep) {
    SetPwm(SweepOffset, PwmY);
    window_.SetGauge(CalibrationGauge::CalX, swept * 100 / kShiftLimit);
  } else {
    SetPwm(PwmX, SweepOffset);
    window_.SetGauge(CalibrationGauge::CalY, swept * 100 / kShiftLimit);
    window_.SetGauge(CalibrationGauge::CalX, 100);
  }
}

// Fails the sweep in two cases: under CheckMovementScheme, less than 5 units (a quarter pixel) of
// movement at offset 256 or later, or an offset that has reached 1023. State 9 is set before the
// box opens, so ticks arriving meanwhile do not go on sweeping.
bool ActuatorCalibration::CheckMovement(const char* axis, int shift) {
  if (CheckMovementScheme && shift < 5 && SweepOffset >= 256) {
    CalibrationState = 9;
    questions_.Ask(std::string("Failed\nSensor not moving i ") + axis + "-direction\nAborting...",
                   kWarning);
    SetPwm(PwmX, PwmY);
    return false;
  }
  if (SweepOffset < 1023) return true;
  CalibrationState = 9;
  questions_.Ask(
      "CALIBRATION FAILED!\nNOT ENOUGH POWER TO MOVE!\nCALIBRATION NOT VALID!\nAborting "
      "Calibration...",
      kWarning);
  SetPwm(PwmX, PwmY);
  return false;
}

// Reaching the shift limit with an offset below 200 leaves the decision to the user. The timer is
// stopped around the question because the state is still the sweep's, and a tick would take
// another sample.
bool ActuatorCalibration::CheckDynamicRange(const char* axis) {
  if (SweepOffset >= 200) return true;
  CalibrateTimerRunning = false;
  window_.CalibrateTimerEnabled(false);
  const int answer = questions_.Ask(
      std::string("Potential problem, dynamic range too tight in ") + axis +
          "-direction!\nIt is recommended that the camera is inspected and repaired.\n\n"
          "Continue calibration anyway?",
      kWarning | box::YesNo);
  bool ok = true;
  if (answer != box::IdYes) {
    CalibrationState = 9;
    ok = false;
  }
  CalibrateTimerRunning = true;
  window_.CalibrateTimerEnabled(true);
  return ok;
}

// Turns the two sweeps into results: fits both axes, works out the cross talk and, for a full run,
// writes the record, downloads it and offers the next step. If the user declines at the cross-talk
// warning, it returns before a result is written to the record.
void ActuatorCalibration::Finish() {
  CalibrationState = 0;
  SetPwm(0, 0);
  EepromImage& image = store_.Image();

  // X results.
  float slopeX = 0, interceptX = 0;
  LinearFitSamples(XSweepShifts.data(), XCount, slopeX, interceptX);
  std::uint8_t pfx[50];
  XQuality = float(PolyFitSamples(XSweepShifts.data(), XCount, pfx, 5));
  for (CalibrationSeries s :
       {CalibrationSeries::LineSeries1, CalibrationSeries::LineSeries2, CalibrationSeries::Series1})
    window_.ClearSeries(s);
  Colour(CalibrationSeries::LineSeries1, SeriesColour::Green);
  Colour(CalibrationSeries::LineSeries2, SeriesColour::Blue);
  Colour(CalibrationSeries::Series1, SeriesColour::Blue);
  for (int i = 0; i < XCount; ++i) {
    window_.AddPoint(CalibrationSeries::LineSeries1, i, XSweepShifts[std::size_t(i)]);
    window_.AddPoint(CalibrationSeries::LineSeries2, i, i * double(slopeX) + interceptX);
    window_.AddPoint(CalibrationSeries::Series1, i, EvaluatePolynomial(pfx, 5, i));
  }

  // Cross talk, in each actuator's own direction.
  Resign(CrossPolynomialX, CrossSignX, OrientationY);
  Resign(CrossPolynomialY, CrossSignY, OrientationX);
  // Takes the cross movement between sample `base` and the last fitted sample from the smooth
  // curve, so noise in a single reading counts for less.
  auto cross = [&](const std::array<std::uint8_t, 50>& polynomial, int count, int base) {
    const float a = float(EvaluatePolynomial(polynomial.data(), 5, count - 1));
    const float b = float(EvaluatePolynomial(polynomial.data(), 5, base));
    const float d = a - b;
    return CrossTalkFigure(d, kShiftLimit, base);
  };
  CrossX2Y = cross(CrossPolynomialX, XCount, MBX);
  CrossY2X = cross(CrossPolynomialY, YCount, MBY);

  if (std::abs(CrossX2Y) >= 60 || std::abs(CrossY2X) >= 60) {
    std::string text =
        "I looks like there is suspension cross talk between x- and y-direction!\nThis "
        "potentially degrades the performance of the camera.\n\n";
    if (std::abs(CrossX2Y) >= 60) text += "X to Y : " + Str(CrossX2Y) + "ppm\n";
    if (std::abs(CrossY2X) >= 60) text += "Y to X : " + Str(CrossY2X) + "ppm\n";
    text += "\nIt is recommended that the camera is inspected and repaired.\n\nContinue calibration anyway?";
    if (CheckSuspensionCrossTalk) {
      // A LoopCount of 1 or more sends the figures to the log instead, and the run carries on
      // without waiting for an answer.
      if (LoopCount < 1) {
        SavedState = CalibrationState;
        CalibrationState = 9;
        if (questions_.Ask(text, kWarning | box::OkCancel) != box::IdOk) return;
        CalibrationState = SavedState;
      } else {
        window_.InfoLog("===== " + Str(LoopCount) + " =====");
        window_.InfoLog("(X->Y),(Y->X) = (" + Str(CrossX2Y) + "," + Str(CrossY2X) + ") ppm");
      }
    }
  }

  // Needs step 1, where sample index and PWM value agree; a fit over samples 25 apart would run on
  // another scale.
  const bool store = StoreResults && PwmStep == 1;
  if (store) {
    // changed: the cross-talk settings follow an accepted full calibration only; written
    // before the question (or by a fast check) they would pair the old record's polynomials
    // with new, or coarse, cross talk at the next table build.
    store_.SetCrossTalkEdits(CrossX2Y, CrossY2X);
    std::copy(pfx, pfx + 50, image.data() + calib::PFX);
    image.setI16(calib::CX2Y, std::int16_t(std::clamp(CrossX2Y, -32768, 32767)));
    image.setI16(calib::CY2X, std::int16_t(std::clamp(CrossY2X, -32768, 32767)));
    image.setF64(calib::LmsXSlope, slopeX);
    image.setF64(calib::LmsXIntercept, interceptX);
    image.setF32(calib::QX, XQuality);
    image.setU16(calib::PwmXMax, std::uint16_t(std::clamp(LastSweepOffsetX, 0, 1023)));
    image.setI16(calib::MBX, std::int16_t(std::clamp(MBX, -32768, 32767)));
  }

  // Y results.
  float slopeY = 0, interceptY = 0;
  LinearFitSamples(YSweepShifts.data(), YCount, slopeY, interceptY);
  std::uint8_t pfy[50];
  YQuality = float(PolyFitSamples(YSweepShifts.data(), YCount, pfy, 5));
  for (CalibrationSeries s :
       {CalibrationSeries::Series2, CalibrationSeries::Series3, CalibrationSeries::Series6})
    window_.ClearSeries(s);
  Colour(CalibrationSeries::Series2, SeriesColour::Green);
  Colour(CalibrationSeries::Series3, SeriesColour::Magenta);
  Colour(CalibrationSeries::Series6, SeriesColour::Blue);
  for (int i = 0; i < YCount; ++i) {
    window_.AddPoint(CalibrationSeries::Series2, i, YSweepShifts[std::size_t(i)]);
    window_.AddPoint(CalibrationSeries::Series3, i, i * double(slopeY) + interceptY);
    window_.AddPoint(CalibrationSeries::Series6, i, EvaluatePolynomial(pfy, 5, i));
  }
  if (store) {
    std::copy(pfy, pfy + 50, image.data() + calib::PFY);
    image.setF64(calib::LmsYSlope, slopeY);
    image.setF64(calib::LmsYIntercept, interceptY);
    image.setF32(calib::QY, YQuality);
    image.setU16(calib::PwmYMax, std::uint16_t(std::clamp(LastSweepOffsetY, 0, 1023)));
    image.setI16(calib::MBY, std::int16_t(std::clamp(MBY, -32768, 32767)));
  }

  // A fast check ends here, before Calculate and the download.
  if (PwmStep != 1) {
    questions_.Ask("Fast check completed succesfully...\n Ready to do full calibration now",
                   box::Topmost);
    return;
  }
  if (LoopCount < 1) {
    questions_.Ask("Calibration complete...\n\nSuspension crosstalk was:\n  X to Y : " +
                       Str(CrossX2Y) + "ppm\n  Y to X : " + Str(CrossY2X) +
                       "ppm\n\n\nNow ready to download new configuration to camera.",
                   box::Topmost);
  }
  // Calculate runs once the new fits are in the image, and the flag is set before the download so
  // that it goes along.
  store_.Calculate();
  store_.Image().setI32(calib::StaticCalibrated, 1);
  store_.DownloadToCamera(true, true, LoopCount > 0);
  if (LoopCount >= 1) {
    window_.AcquireTestImage();
    return;
  }
  if (questions_.Ask("Run optimization now?", box::Topmost | box::YesNo) == box::IdYes) {
    StartOptimization();
  } else if (questions_.Ask("Acquire test image now?\nThis process may take a while...\nContinue?",
                            box::Topmost | box::YesNo) == box::IdYes) {
    window_.AcquireTestImage();
  }
}

// Counts one tick of coil heating and at 0 makes the same set-up as StartCalibration without
// preheating. The first tick takes the count from 30 to 29, and the gauge shows 100 - 96 = 4.
// While PreheatCoils is off the count stands still.
void ActuatorCalibration::Preheat() {
  if (!PreheatCoils) return;
  --PreheatCounter;
  window_.SetGauge(CalibrationGauge::PreheatCoils, 100 - PreheatCounter * 100 / kPreheatTicks);
  window_.SetProgressText("Preheat : " + Str(PreheatCounter));
  if (PreheatCounter == 0) {
    CalibrationState = 0;
    SetRanges();
    PwmStep = 1;
    ResetCalibrationState(true);
  }
}

// ---- Warm-up and fix point --------------------------------------------------------------

bool ActuatorCalibration::CheckCalibrationContrast() {
  bool under = false, over = false;
  const int contrast = probe_.EstimateContrast(under, over);
  // OK gives up and returns false, while Cancel goes on with the calibration; both questions work
  // this way round.
  if (contrast < 297 &&
      questions_.Ask("Contrast in calibration image is too low!\nCan not perform "
                     "calibration.\n(Cancel to calibrate anyway...)",
                     kWarning | box::OkCancel) == box::IdOk)
    return false;
  if ((under || over) &&
      questions_.Ask("Calibration image is under- or over-saturated!\nCan not perform "
                     "calibration.\n(Cancel to calibrate anyway...)",
                     kWarning | box::OkCancel) == box::IdOk)
    return false;
  return true;
}

void ActuatorCalibration::CalibrateNow() {
  if (!CheckCalibrationContrast()) return;
  // Minutes become seconds, with 0 standing for half a minute.
  switch (store_.ReadSetting("TemperatureSettleTime", 5)) {
    case 0: WarmUpTarget = 30; break;
    case 1: WarmUpTarget = 60; break;
    case 5: WarmUpTarget = 300; break;
    case 10: WarmUpTarget = 600; break;
    case 15: WarmUpTarget = 900; break;
    case 30: WarmUpTarget = 1800; break;
    case 45: WarmUpTarget = 2700; break;
    case 60: WarmUpTarget = 3600; break;
    default: break;  // unchanged
  }
  // A value outside the list before any valid one: the default five minutes.
  if (WarmUpTarget <= 0) WarmUpTarget = 300;
  // Thousandths of a pixel become pixels: 100 gives 0.1.
  Tolerance = float(store_.ReadSetting("PixelTolerance", 100) * 0.001);
  // Hundredths of a pixel become the thousandths TrackFixPoint works in: 150 gives 1500. A value
  // not listed keeps the present position.
  switch (store_.ReadSetting("CalibrationBasePosition", 100)) {
    case 0: BasePosition = 0; break;
    case 50: BasePosition = 500; break;
    case 100: BasePosition = 1000; break;
    case 150: BasePosition = 1500; break;
    case 200: BasePosition = 2000; break;
    default: break;
  }
  Adaptive = store_.ReadSetting("TemperatureSettleTimeAdaptive", 1) != 0;
  window_.Memo("m_TimerInitTarget : " + Str(WarmUpTarget));
  window_.Memo("m_PixelTolerance : " + Fixed2(Tolerance));
  window_.Memo("m_BasePosXY : " + Str(BasePosition));
  if (Adaptive) window_.Memo("Adaptive on");
  WarmUpCounter = 0;
  SetPwm(0, 0);
  WarmUpTimerRunning = true;
  window_.WarmUpTimerEnabled(true);
}

// Starts from undriven coils and forgets both orientations, so the next movement teaches them
// anew. The total limit applies to the sum of the two PWMs.
void ActuatorCalibration::LoadActuatorLimits() {
  PwmX = PwmY = 0;
  SetPwm(0, 0);
  ActuatorTotalLimit = store_.ReadSetting("ActuatorMaxTotalPWM", 2048);
  ActuatorMinimum = store_.ReadSetting("ActuatorMinPWMPixPWM", 0);
  OrientationX = OrientationY = 0;
}

// One step of a control loop that moves both axes towards targets in thousandths of a pixel; it is
// called once a tick until it returns true. A target of -1 leaves that axis's drive alone and
// counts as reached. On return the targets hold the measured positions, so the caller must set
// them again before the next call.
bool ActuatorCalibration::TrackFixPoint(int& targetX, int& targetY, int tolX, int tolY,
                                        int& pwmXOut, int& pwmYOut) {
  int dx = 0, dy = 0;
  probe_.MeasureShift(dx, dy, false, false);
  // Positions along each axis's movement: a displacement the other way is no
  // progress towards the target.
  const int measuredX = Oriented(OrientationX, dx, lastSetX_ > refPwmX_) * 50;
  // One unit of shift is 0.05 pixel, so times 50 gives thousandths. Positions thus come in steps
  // of 50, and a tolerance of 20 around 1000 is met by exactly 1000.
  const int measuredY = Oriented(OrientationY, dy, lastSetY_ > refPwmY_) * 50;
  auto axis = [](int target, int measured, int tolerance, int& pwm) {
    if (target == -1) return true;
    const int e = target - measured;
    if (std::abs(e) < tolerance) return true;
    // The step shrinks with the error: 1000 away moves the PWM by 40, 50 away by 2, and the
    // minimum of 1 keeps small errors moving.
    const int step = std::max(1, std::abs(e / 25));
    pwm += e > 0 ? step : -step;
    if (pwm < 0) pwm = 0;
    return false;
  };
  const bool doneX = axis(targetX, measuredX, tolX, PwmX);
  pwmXOut = PwmX;
  targetX = measuredX;
  const bool doneY = axis(targetY, measuredY, tolY, PwmY);
  pwmYOut = PwmY;
  targetY = measuredY;
  // State and timer are stopped before the box opens. The return value does not report this, so
  // WarmUpTick looks at WarmUpTimerRunning after the call.
  if (PwmX + PwmY > ActuatorTotalLimit) {
    CalibrationState = 0;
    WarmUpTimerRunning = false;
    window_.WarmUpTimerEnabled(false);
    questions_.Ask(
        "CALIBRATION PROBLEM\n\nPossible reasons\n- Inner PCB unable to move\n- PCB gap too "
        "wide\n\nTerminate now...",
        kWarning);
  }
  // More than 5 pixels of movement on less than the minimum PWM. With the default minimum of 0
  // this cannot trigger, as the PWM is held at 0 or above.
  if ((measuredX > 5000 && PwmX < ActuatorMinimum) ||
      (measuredY > 5000 && PwmY < ActuatorMinimum)) {
    CalibrationState = 0;
    WarmUpTimerRunning = false;
    window_.WarmUpTimerEnabled(false);
    questions_.Ask(
        "CALIBRATION PROBLEM\n\nPossible reasons\n- PCB gap too narrow\n\nTerminate now...",
        kWarning);
  }
  SetPwm(PwmX, PwmY);
  return doneX && doneY;
}

void ActuatorCalibration::WarmUpTick() {
  ++WarmUpCounter;
  const int remaining = std::max(0, WarmUpTarget - WarmUpCounter);
  char time[32];
  std::snprintf(time, sizeof time, "Time %02d:%02d", remaining / 60, remaining % 60);
  window_.SetWarmUpTime(time);
  if (WarmUpCounter == 1) {
    LoadActuatorLimits();
    CaptureReference();
    FixPointReached = false;
    return;
  }
  // Tick 5 takes a new reference and drops a fix point found in ticks 2 to 4; the drive reached so
  // far is kept, and tracking goes on from there.
  if (WarmUpCounter == 5) {
    CaptureReference();
    FixPointReached = false;
    return;
  }
  // The elapsed time is tested further down, so the warm-up cannot finish before the fix point is
  // reached, however high the count.
  if (!FixPointReached) {
    int tx = BasePosition, ty = BasePosition;
    const bool reached = TrackFixPoint(tx, ty, 20, 20, BasePwmX, BasePwmY);
    // A PCB warning has ended the warm-up.
    if (!WarmUpTimerRunning) return;
    if (reached) {
      FixPointReached = true;
      window_.Memo("CreateFixPoint()");
      CaptureReference();
      // A drift of 10 pixels is a starting value far from a normal reading: in adaptive mode the
      // next tick then exceeds the tolerance, notes the real drift and starts the wait from the
      // fix point.
      LastDriftX = LastDriftY = 10.0f;
    }
    return;
  }
  // Targets of -1 read the position against the fix point without changing the drive.
  int mx = -1, my = -1;
  TrackFixPoint(mx, my, 20, 20, BasePwmX, BasePwmY);
  if (!WarmUpTimerRunning) return;
  const float x = float(mx * 0.001), y = float(my * 0.001);
  window_.SetDrift("Drift " + Fixed2(x) + ":" + Fixed2(y) + " pix");
  if (WarmUpTarget > 0)
    window_.SetGauge(CalibrationGauge::WarmUp, std::min(100, WarmUpCounter * 100 / WarmUpTarget));
  if (Adaptive) {
    const float ex = std::fabs(LastDriftX - x), ey = std::fabs(LastDriftY - y);
    // With a tolerance of 0.1, a drift going from 0.10 to 0.25 restarts the wait. Going to 0.15
    // does not, and 0.10 stays the value compared with, so slow drift adds up until it counts.
    if (ex > Tolerance || ey > Tolerance) {
      // 6 rather than 0, so that the next tick is 7 and neither the limits (tick 1) nor the
      // reference (tick 5) are taken again.
      WarmUpCounter = 6;
      LastDriftX = x;
      LastDriftY = y;
      window_.Memo("Adaptive reset..[ex,ey] = [" + Fixed2(ex) + "," + Fixed2(ey) + "]...");
    }
  }
  if (WarmUpCounter >= WarmUpTarget) {
    window_.SetGauge(CalibrationGauge::WarmUp, 100);
    WarmUpTimerRunning = false;
    window_.WarmUpTimerEnabled(false);
    window_.Memo(Adaptive ? "Adaptive warmup settled..." : "Warmup time elapsed...");
    window_.Memo("m_BasePWMX = " + Str(BasePwmX));
    window_.Memo("m_BasePWMY = " + Str(BasePwmY));
    SetPwm(0, 0);
    StartCalibration();
  }
}

// Estimates cross talk by moving one axis 2 pixels and reading the other, undriven one. State 34
// clears the drive, 35 takes the reference, 30 goes to (1000, 1000), 32 moves X to 3000, 31 goes
// back and 33 moves Y to 3000. A state repeats until its target is reached; where it falls
// through, the next move starts in the same tick.
void ActuatorCalibration::CrossTalkEstimateStep() {
  int px = 0, py = 0;
  auto at = [&](int x, int y) { window_.Memo(" At(" + Str(x) + "," + Str(y) + ")"); };
  switch (CalibrationState) {
    case 34:
      PwmX = PwmY = 0;
      SetPwm(0, 0);
      // The settle goes on from the count the last settle left.
      CalibrationState = 2;
      StateAfterSettle = 35;
      return;
    case 35:
      LoadActuatorLimits();
      CaptureReference();
      window_.Memo(" Fix(0,0)");
      CalibrationState = 30;
      [[fallthrough]];
    case 30: {
      int tx = 1000, ty = 1000;
      if (TrackFixPoint(tx, ty, 20, 20, px, py)) {
        at(tx, ty);
        CalibrationState = 32;
      }
      return;
    }
    case 32: {
      int tx = 3000, ty = -1;
      if (!TrackFixPoint(tx, ty, 20, 20, px, py)) return;
      at(tx, ty);
      // Movement of the undriven axis per thousand of the 2000 driven, with its sign turned: Y at
      // 1050 gives -50 * 1000 / 2000 = -25.
      window_.Memo("Ctx2y = " + Str((1000 - ty) * 1000 / 2000));
      CalibrationState = 31;
      [[fallthrough]];
    }
    case 31: {
      int tx = 1000, ty = 1000;
      if (!TrackFixPoint(tx, ty, 20, 20, px, py)) return;
      at(tx, ty);
      CalibrationState = 33;
      [[fallthrough]];
    }
    case 33: {
      int tx = -1, ty = 3000;
      if (!TrackFixPoint(tx, ty, 20, 20, px, py)) return;
      at(tx, ty);
      window_.Memo("Cty2x = " + Str((1000 - tx) * 1000 / 2000));
      window_.Memo(" End");
      if (CrossTalkEstimateFast) {
        // The fast way goes on to the sweeps through the preheat countdown, with the drive left
        // where the last move put it.
        CalibrationState = 70;
        PreheatCounter = kPreheatTicks;
      } else {
        PwmX = PwmY = 0;
        SetPwm(0, 0);
        CalibrationState = 0;
      }
      return;
    }
    default:
      return;
  }
}

// ---- Dynamic optimisation ---------------------------------------------------------------

void ActuatorCalibration::StartOptimization() {
  OptimizationStep = 2000;
  CalibrationState = 1013;
}

// Runs one optimisation state and returns the next. A trial is 1001 (apply the change), 1010
// (notice), 1011 (calculate and download), 1012 (order an image) and 1002 (score it), the last two
// done five times. States 1020 and 1021 put the default coefficients back.
int ActuatorCalibration::OptimizeStep(int state) {
  // Ticks that arrive while a box is open do nothing.
  CalibrationState = 0;
  int x = 0, y = 0;
  switch (state) {
    case 1013:
      return 1012;
    case 1012:
      window_.Notice(true, "Acquiring Image...", "This may take a few minuttes.", "");
      // Cleared before the image is ordered, so state 1002 cannot take an earlier image's flag for
      // the new one.
      window_.ClearTestImageFlag();
      window_.AcquireCalibrationImage(1);
      return 1002;
    case 1001:
      store_.ActuatorCoefficients(x, y);
      store_.SetActuatorCoefficients(x + ChangeX, y + ChangeY);
      return 1010;
    case 1010:
      store_.ActuatorCoefficients(x, y);
      window_.Notice(true, "Downloading Parameters...",
                     "This may take a few minuttes - system may look frozen.", "");
      window_.Memo("> Download : [" + Str(x) + "," + Str(y) + "]");
      return 1011;
    case 1011:
      store_.Calculate();
      store_.DownloadToCamera(true, false, true);
      return 1012;
    case 1020:
      store_.SetActuatorCoefficients(kDefaultActX, kDefaultActY);
      window_.Notice(true, "Downloading Default Configuration...",
                     "This may take a few minuttes - system may look frozen.", "");
      window_.Memo("> Download : [" + Str(kDefaultActX) + "," + Str(kDefaultActY) + "]");
      return 1021;
    case 1021:
      store_.Calculate();
      store_.DownloadToCamera(true, false, true);
      window_.Notice(false);
      return 0;
    case 1002:
      break;
    default:
      return state;
  }

  // State 1002: waits for the test image, then scores it.
  if (!window_.TestImageFlag()) return 1002;
  window_.Notice(false);
  int h = 0, v = 0;
  window_.FlickerFigures(h, v);
  const int q = h + v;
  // Lower sums are better. After the initial round, p is the sum from the last image of the round
  // before, and it stays fixed through a round's five images.
  const int p = PreviousFigures[0] + PreviousFigures[1];
  const int index = SampleIndex;
  static const char* const kImageLog[] = {">> Initial Q", ">> X UP   Q", ">> X DN   Q",
                                          ">> Y UP   Q", ">> Y DN   Q", ">> Done   Q"};
  const int phase = std::clamp(OptimizationStep - 2000, 0, 5);
  window_.Memo(kImageLog[phase] + Str(index) + " : " + Str(q));
  QualitySamples[index] = q;
  if (phase == 0) {
    PreviousFigures[0] = h;
    PreviousFigures[1] = v;
  }
  // Five images are scored at the same coefficients, and taking their median keeps one odd image
  // from deciding.
  if (++SampleIndex < 5) return 1012;
  SampleIndex = 0;
  const int m = MedianOfFive(QualitySamples);
  store_.ActuatorCoefficients(x, y);
  // Changes are relative: state 1001 adds them to the coefficients in the store.
  auto change = [&](int cx, int cy) {
    ChangeX = cx;
    ChangeY = cy;
  };
  switch (OptimizationStep) {
    case 2000:
      InitialQuality = m;
      window_.Memo(">> Initial Quality : " + Str(m));
      // The initial round scored the coefficients already in use; the search itself starts from
      // the defaults, so its first trial is [180, 100].
      store_.SetActuatorCoefficients(kDefaultActX, kDefaultActY);
      window_.Memo("Using default : [" + Str(kDefaultActX) + "," + Str(kDefaultActY) + "]");
      change(10, 0);
      OptimizationStep = 2001;
      break;
    case 2001:
      window_.Memo(">> X UP [Quality : " + Str(m) + "]");
      // Goes up by 10 while the figure falls. If 180 brings no gain, the change of -10 returns to
      // 170, and the downward search scores that first.
      if (m < p && x < 340) {
        change(10, 0);
      } else {
        change(-10, 0);
        window_.Memo(">> ...Change");
        OptimizationStep = 2002;
      }
      break;
    case 2002:
      window_.Memo(">> X DN [Quality : " + Str(m) + "]");
      if (m < p && x > 85) {
        change(-10, 0);
      } else {
        // Two moves in one: +10 on X takes back the last step down, and +10 on Y makes the first
        // upward trial. From [160, 100] the next trial is [170, 110].
        change(10, 10);
        window_.Memo(">> ...Change");
        OptimizationStep = 2003;
      }
      break;
    case 2003:
      window_.Memo(">> Y UP [Quality : " + Str(m) + "]");
      if (m < p && y < 200) {
        change(0, 10);
      } else {
        change(0, -10);
        window_.Memo(">> ...Change");
        OptimizationStep = 2004;
      }
      break;
    case 2004:
      window_.Memo(">> Y DN [Quality : " + Str(m) + "]");
      if (m < p && y > 50) {
        change(0, -10);
      } else {
        // Takes back the last Y step; one more round then scores the final pair against the
        // initial quality.
        change(0, 10);
        window_.Memo(">> ...Done!");
        OptimizationStep = 2005;
      }
      break;
    default: {
      // Final evaluation.
      window_.Memo(">> Done (Quality : " + Str(m));
      const int improvement = ImprovementPercent(InitialQuality, m);
      window_.Memo(">> Quality : " + Str(InitialQuality) + "->" + Str(m) + " = " +
                   Str(improvement) + "%");
      std::string text = "Dynamic optimazation has now been completed.\n\nPerformance was improved by " +
                         Str(improvement) + "%\n";
      if (improvement >= 0) {
        text += "\nResult of optimization is successsful.";
        questions_.Ask(text, box::IconInformation);
        if (questions_.Ask("Acquire test image now?\nThis process may take a while...\nContinue?",
                           box::Topmost | box::YesNo) == box::IdYes)
          window_.AcquireTestImage();
        return 0;
      }
      text += "\nResult of optimization is not successsful!\nRun optimization again?";
      if (questions_.Ask(text, kWarning | box::YesNo) == box::IdYes) return 1013;
      if (questions_.Ask("\nResult of optimization was not successsful!\nRestore default "
                         "parameters (HIGHLY RECOMMENDED!) ?",
                         box::Topmost | box::YesNo) == box::IdYes)
        return 1020;
      return 0;
    }
  }
  PreviousFigures[0] = h;
  PreviousFigures[1] = v;
  return 1001;
}

}  // namespace sensorshift
