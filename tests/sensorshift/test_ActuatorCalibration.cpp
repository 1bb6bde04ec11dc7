/*
 * Runs ActuatorCalibration against in-memory fakes and checks the PWM pairs it sets, the questions
 * it asks, the lines it logs and the record it leaves in the EEPROM image. FakeCamera is both the
 * measuring probe and the drive, so a pair set by the machine decides the next shift it measures.
 * Time advances when a test calls CalibrateTick or WarmUpTick, which makes runs repeatable and
 * lets loops be bounded by tick counts. A warm-up started by CalibrateNow finds the base pair and
 * hands over to the calibration, while StartCalibration skips it. The optimisation tests also let
 * the window fake complete images at once, scored from the coefficients held in the store fake.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sensorshift/ActuatorCalibration.h"
#include "sensorshift/Extended80.h"
#include "sensorshift/MovementTables.h"

namespace {

using namespace sensorshift;

// Actuators with a power-law response, cross talk and drift, seen through a
// shift measurement that reports the image's movement with a sign per axis
// (`orientation`, the actuator's mounting) in whole twentieths of a pixel.
struct FakeCamera : ShiftProbe, ActuatorDrive {
  // A sweep needs just over 3 pixels to finish, so these values leave some reserve; a test that
  // sets one below 3 makes the end of the sweep unreachable.
  double amplitude[2] = {3.6, 3.5};  // pixels at PWM 1023
  // Exponents above 1 make the response flat near PWM 0 and steeper later; 1.0 gives a linear
  // actuator.
  double gamma[2] = {1.5, 1.4};
  double crossXY = 0.0;  // Y pixels per X pixel
  double crossYX = 0.0;
  // Added to the absolute position, so a reference captured later absorbs the drift up to that
  // moment.
  double drift[2] = {0.0, 0.0};
  // Applied to the measured shift but not to Position, so the machine has to find out the sign
  // from its own measurements.
  int orientation[2] = {-1, -1};
  int pwm[2] = {0, 0};
  double ref[2] = {0.0, 0.0};
  int contrast = 400;
  bool under = false, over = false;
  int references = 0;
  // Holds the pairs after clamping, oldest first; back() is the pair the actuators are left at.
  std::vector<std::pair<int, int>> pwmLog;
  // When set, answers the measurement instead of the model.
  std::function<void(int&, int&)> script;

  // For example X at PWM 256 has t = 0.25, and 0.25 to the power 1.5 is 0.125, so it moves 3.6 x
  // 0.125 = 0.45 pixels.
  double Response(int axis, int p) const {
    const double t = std::clamp(p, 0, 1023) / 1023.0;
    return amplitude[axis] * std::pow(t, gamma[axis]);
  }
  // The cross terms use the uncoupled responses rx and ry, so cross talk in one direction does not
  // feed back through the other.
  void Position(double& x, double& y) const {
    const double rx = Response(0, pwm[0]), ry = Response(1, pwm[1]);
    x = rx + crossYX * ry + drift[0];
    y = ry + crossXY * rx + drift[1];
  }
  // Position relative to the reference, in pixels.
  double RelativeX() const {
    double x, y;
    Position(x, y);
    return x - ref[0];
  }
  double RelativeY() const {
    double x, y;
    Position(x, y);
    return y - ref[1];
  }

  // Three pixels at orientation -1 give 20 x -1 x 3 = -60. Rounding to whole counts means that a
  // movement below a fortieth of a pixel reads as 0.
  void MeasureShift(int& dx, int& dy, bool absX, bool absY) override {
    if (script) {
      script(dx, dy);
    } else {
      double x, y;
      Position(x, y);
      dx = int(std::lround(20.0 * orientation[0] * (x - ref[0])));
      dy = int(std::lround(20.0 * orientation[1] * (y - ref[1])));
    }
    // Taken after the script as well, so scripted shifts follow the same absolute-value request as
    // modelled ones.
    if (absX) dx = std::abs(dx);
    if (absY) dy = std::abs(dy);
  }
  // Keeps the exact position rather than the rounded one, so the reference adds no rounding error
  // of its own. The count shows a test when the machine took a new reference.
  void CaptureReference() override {
    Position(ref[0], ref[1]);
    ++references;
  }
  int EstimateContrast(bool& u, bool& o) override {
    u = under;
    o = over;
    return contrast;
  }
  // Clamps before logging, so the log and the model see the same pair even when a value outside 0
  // to 1023 is asked for.
  void SetPwm(int x, int y) override {
    pwm[0] = std::clamp(x, 0, 1023);
    pwm[1] = std::clamp(y, 0, 1023);
    pwmLog.emplace_back(pwm[0], pwm[1]);
  }
};

// Answers at once and keeps each text with its flags, so a test can check the wording, the order
// and the buttons after the run.
struct FakeQuestions : Questions {
  std::vector<std::pair<std::string, unsigned>> asked;
  // Default: OK for OK and OK/Cancel boxes, No for Yes/No boxes.
  std::function<int(const std::string&, unsigned)> answer;
  int Ask(const std::string& text, unsigned flags) override {
    asked.emplace_back(text, flags);
    if (answer) return answer(text, flags);
    // The mask leaves the button set, so icon and Topmost bits do not affect the default answer.
    // No keeps a run from going on into the optimisation or a test image.
    return (flags & 0xF) == box::YesNo ? box::IdNo : box::IdOk;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& a : asked) t.push_back(a.first);
    return t;
  }
  bool AskedStartingWith(const std::string& prefix) const {
    // rfind with start 0 can match at position 0 alone, which makes it a prefix test without
    // searching the rest of the text.
    for (const auto& a : asked)
      if (a.first.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// Hands out its image by reference, so what the machine writes is there for the tests to read.
// Calculate is merely counted; no tables are built here.
struct FakeStore : CalibrationRecordStore {
  EepromImage image;
  int calculates = 0;
  // Each entry is {stampDate, ask, silent}.
  std::vector<std::vector<bool>> downloads;
  // Empty until the machine sets it, which tells "never stored" apart from a stored pair of zeros.
  std::optional<std::pair<int, int>> crossTalkEdits;
  int actX = 170, actY = 100;
  // Logs the machine's own calls; a test that assigns actX or actY directly leaves no entry.
  std::vector<std::pair<int, int>> coefficientLog;
  std::map<std::string, int> settings;

  EepromImage& Image() override { return image; }
  void SetCrossTalkEdits(int x2y, int y2x) override { crossTalkEdits = {x2y, y2x}; }
  void Calculate() override { ++calculates; }
  bool DownloadToCamera(bool stampDate, bool ask, bool silent) override {
    downloads.push_back({stampDate, ask, silent});
    return true;
  }
  void ActuatorCoefficients(int& x, int& y) override {
    x = actX;
    y = actY;
  }
  void SetActuatorCoefficients(int x, int y) override {
    actX = x;
    actY = y;
    coefficientLog.emplace_back(x, y);
  }
  int ReadSetting(const char* name, int def) override {
    // A name that a test has not set yields the caller's default, so the machine runs on its
    // built-in values unless a test overrides them.
    const auto it = settings.find(name);
    return it == settings.end() ? def : it->second;
  }
};

// Records what the machine displays, and stands in for the image acquisition that the optimisation
// waits for.
struct FakeWindow : CalibrationWindow {
  std::vector<std::string> memo, infoLog;
  std::map<CalibrationSeries, std::vector<std::pair<double, double>>> series;
  std::map<CalibrationGauge, int> gauges;
  std::string drift, warmUpTime, progress;
  bool notice = false;
  // The sequence of on and off requests, kept in order so that a stop followed by a restart can be
  // checked.
  std::vector<bool> calibrateTimer, warmUpTimer;
  int testImages = 0, calibrationImages = 0;
  bool testImageFlag = false;
  // Figures of the next test image; the image completes at once.
  std::function<std::pair<int, int>()> nextImage;
  std::pair<int, int> figures{0, 0};

  void ClearSeries(CalibrationSeries s) override { series[s].clear(); }
  void AddPoint(CalibrationSeries s, double x, double y) override { series[s].emplace_back(x, y); }
  void SetGauge(CalibrationGauge g, int percent) override { gauges[g] = percent; }
  void SetProgressText(const std::string& t) override { progress = t; }
  void SetWarmUpTime(const std::string& t) override { warmUpTime = t; }
  void SetDrift(const std::string& t) override { drift = t; }
  void Memo(const std::string& line) override { memo.push_back(line); }
  void InfoLog(const std::string& line) override { infoLog.push_back(line); }
  void Notice(bool show, const std::string&, const std::string&, const std::string&) override {
    notice = show;
  }
  void CalibrateTimerEnabled(bool on) override { calibrateTimer.push_back(on); }
  void WarmUpTimerEnabled(bool on) override { warmUpTimer.push_back(on); }
  void AcquireTestImage() override { ++testImages; }
  void AcquireCalibrationImage(int) override {
    ++calibrationImages;
    // With nextImage set, the figures and the flag are ready before this call returns. Without it
    // the flag stays false and the machine keeps waiting for the image.
    if (nextImage) {
      figures = nextImage();
      testImageFlag = true;
    }
  }
  void ClearTestImageFlag() override { testImageFlag = false; }
  bool TestImageFlag() override { return testImageFlag; }
  void FlickerFigures(int& h, int& v) override {
    h = figures.first;
    v = figures.second;
  }
  bool MemoHas(const std::string& line) const {
    return std::find(memo.begin(), memo.end(), line) != memo.end();
  }
};

class Calibration : public ::testing::Test {
 protected:
  FakeCamera camera;
  FakeQuestions questions;
  FakeStore store;
  FakeWindow window;
  // Declared last, so the fakes passed to it are constructed before it and destroyed after it. The
  // camera is passed twice, once as the probe and once as the drive.
  ActuatorCalibration machine{camera, camera, questions, store, window};

  // Ticks the calibration timer until the machine is idle; the tick count.
  int RunToIdle(int limit = 20000) {
    for (int n = 1; n <= limit; ++n) {
      machine.CalibrateTick();
      if (machine.CalibrationState == 0) return n;
    }
    // The limit ran out before the machine became idle. The -1 makes an ASSERT_GT(RunToIdle(), 0)
    // fail instead of hanging the test.
    return -1;
  }
  // Ticks the warm-up timer while it runs; the tick count.
  int RunWarmUp(int limit = 5000) {
    int n = 0;
    // WarmUpTick clears the running flag itself when the warm-up ends or is aborted; the limit
    // covers a warm-up that does neither.
    while (machine.WarmUpTimerRunning && n < limit) {
      machine.WarmUpTick();
      ++n;
    }
    return n;
  }
  // The first PWM value whose measured shift from rest passes 3 pixels.
  int FirstPwmBeyondLimit(int axis) const {
    for (int p = 0; p <= 1023; ++p) {
      const double moved = camera.Response(axis, p) - camera.Response(axis, 0);
      // Repeats the camera's rounding: 60 counts are 3 pixels, and the value first rounds to 61 at
      // 3.025 pixels. With the default model that is PWM 911 for X and 922 for Y.
      if (std::lround(20.0 * moved) > 60) return p;
    }
    return -1;
  }
  double Polynomial(std::size_t offset, double x) const {
    // Evaluates the five coefficients from the image's bytes, so their packed form is tested along
    // with the fit.
    return EvaluatePolynomial(store.image.data() + offset, 5, x);
  }
};

TEST_F(Calibration, SettleLastsTwoAndAHalfSeconds) {
  struct Case {
    int interval;
    int ticks;
  };
  // 2500 ms are 5 ticks of 500 ms or 25 ticks of 100 ms. Each case takes two ticks more, hence 7
  // and 27.
  for (const Case c : {Case{500, 7}, Case{100, 27}}) {
    machine.CalibrateIntervalMs = c.interval;
    machine.CalibrationState = 2;
    machine.SettleCounter = 0;
    // State 2 is the settling state, and this is the state it leaves for. Any value other than 2
    // ends the loop below.
    machine.StateAfterSettle = 3;
    int n = 0;
    while (machine.CalibrationState == 2 && n < 100) {
      machine.CalibrateTick();
      ++n;
    }
    EXPECT_EQ(n, c.ticks) << c.interval;
    EXPECT_EQ(machine.CalibrationState, 3);
  }
}

TEST_F(Calibration, StaticCalibrationRecoversTheTransferFunctions) {
  machine.CalibrateIntervalMs = 100;
  machine.StartCalibration();
  EXPECT_EQ(machine.CalibrationState, 1);
  ASSERT_GT(RunToIdle(), 0);

  // Both sweeps ran to 3 pixels; the fits follow the actuators.
  const int endX = FirstPwmBeyondLimit(0), endY = FirstPwmBeyondLimit(1);
  // The sweep starts at PWM 0 and steps by 1, so the count equals the first PWM value past the
  // limit.
  EXPECT_EQ(machine.XCount, endX);
  EXPECT_EQ(machine.YCount, endY);
  // These points lie inside both sweeps. The polynomials yield positive twentieths of a pixel
  // although the camera reports negative shifts, and the tolerance of 0.6 is 0.03 pixels.
  for (int p : {50, 200, 400, 600, 800}) {
    EXPECT_NEAR(Polynomial(calib::PFX, p), 20 * (camera.Response(0, p) - camera.Response(0, 0)),
                0.6)
        << p;
    EXPECT_NEAR(Polynomial(calib::PFY, p), 20 * (camera.Response(1, p) - camera.Response(1, 0)),
                0.6)
        << p;
  }
  const CalibrationRecord r = ReadCalibrationRecord(store.image);
  EXPECT_GT(r.QX, 0.999f);
  EXPECT_GT(r.QY, 0.999f);
  EXPECT_GT(r.LmsXSlope, 0.0);
  // The ranges end where each sweep ended.
  EXPECT_EQ(r.PwmXMin, 0);
  EXPECT_EQ(r.PwmXMax, endX);
  EXPECT_EQ(r.PwmYMax, endY);
  // No warm-up ran, so the base pair is still 100 on both axes; the pwmLog checks at the end look
  // for the same value.
  EXPECT_EQ(r.MBX, 100);
  EXPECT_EQ(r.MBY, 100);
  EXPECT_EQ(r.StaticCalibrated, 1);
  EXPECT_EQ(r.CX2Y, 0);
  EXPECT_EQ(r.CY2X, 0);
  // Must hold before the optional is dereferenced in the next check.
  ASSERT_TRUE(store.crossTalkEdits);
  EXPECT_EQ(*store.crossTalkEdits, std::make_pair(0, 0));

  // The tables are built and downloaded, then the two questions.
  EXPECT_EQ(store.calculates, 1);
  // Stamped with the date, asked about first, and not silent; compare the loop run, where the last
  // flag is true.
  EXPECT_EQ(store.downloads, (std::vector<std::vector<bool>>{{true, true, false}}));
  EXPECT_EQ(questions.Texts(),
            (std::vector<std::string>{"Calibration complete...\n\nSuspension crosstalk was:\n  X to "
                                      "Y : 0ppm\n  Y to X : 0ppm\n\n\nNow ready to download new "
                                      "configuration to camera.",
                                      "Run optimization now?",
                                      "Acquire test image now?\nThis process may take a "
                                      "while...\nContinue?"}));
  // The default answer to both Yes/No questions is No, so neither the optimisation nor a test
  // image is started.
  EXPECT_EQ(window.testImages, 0);
  // The actuators are back at rest; the sweep held the other axis at its base.
  EXPECT_EQ(camera.pwmLog.back(), std::make_pair(0, 0));
  EXPECT_NE(std::find(camera.pwmLog.begin(), camera.pwmLog.end(), std::make_pair(500, 100)),
            camera.pwmLog.end());
  EXPECT_NE(std::find(camera.pwmLog.begin(), camera.pwmLog.end(), std::make_pair(100, 500)),
            camera.pwmLog.end());
}

TEST_F(Calibration, AnsweringYesStartsTheOptimisationOrTheTestImage) {
  machine.CalibrateIntervalMs = 100;
  // Declines the optimisation and accepts the test image; the second run below accepts both.
  questions.answer = [](const std::string& text, unsigned) {
    return text == "Acquire test image now?\nThis process may take a while...\nContinue?"
               ? box::IdYes
               : box::IdNo;
  };
  machine.StartCalibration();
  ASSERT_GT(RunToIdle(), 0);
  EXPECT_EQ(window.testImages, 1);

  // With Yes throughout, the optimisation takes over instead of the machine going idle. No image
  // would complete here because nextImage is unset, so the test stops at the hand-over in state
  // 1013.
  questions.answer = [](const std::string&, unsigned) { return box::IdYes; };
  machine.StartCalibration();
  int n = 0;
  while (machine.CalibrationState != 1013 && n++ < 20000) machine.CalibrateTick();
  EXPECT_EQ(machine.CalibrationState, 1013);
  EXPECT_EQ(machine.OptimizationStep, 2000);
}

TEST_F(Calibration, LoopRunsDownloadSilentlyAndTakeATestImage) {
  machine.CalibrateIntervalMs = 100;
  // A loop count above 0 makes the run unattended: the download is silent and the test image is
  // taken without a question.
  machine.LoopCount = 3;
  machine.StartCalibration();
  ASSERT_GT(RunToIdle(), 0);
  EXPECT_TRUE(questions.asked.empty());
  EXPECT_EQ(store.downloads, (std::vector<std::vector<bool>>{{true, true, true}}));
  EXPECT_EQ(window.testImages, 1);
}

// The finish alone, with cross polynomials that give the wanted cross talk.
class CrossTalk : public Calibration {
 protected:
  // Puts the machine where two finished sweeps would leave it and runs the finish, state 99, in a
  // single tick. With dX = 3.32 the slope is 0.0332, and 0.0332 x 200 - 0.0332 x 100 gives 3.32
  // back.
  void FinishWith(double dX, double dY) {
    machine.XCount = machine.YCount = 201;
    machine.MBX = machine.MBY = 100;
    machine.StoreResults = true;
    machine.PwmStep = 1;
    // Both polynomials are cleared first, so the one coefficient packed below is the whole
    // polynomial and nothing remains from an earlier case.
    machine.CrossPolynomialX.fill(0);
    machine.CrossPolynomialY.fill(0);
    // Linear: the difference between index 200 and the base 100 is d.
    PackExtended80(machine.CrossPolynomialX.data(), 1, dX / 100);
    PackExtended80(machine.CrossPolynomialY.data(), 1, dY / 100);
    machine.CalibrationState = 99;
    machine.CalibrateTick();
  }
};

TEST_F(CrossTalk, SixtyAsksFiftyNineDoesNot) {
  struct Case {
    // The question depends on the size of the figure and not on its sign: 60 and -60 ask, 59 and
    // -59 do not. The expected figures agree with 1000 x d / 55, where 3.32 gives 60.4 and 3.25
    // gives 59.1.
    double dX, dY;
    int x2y, y2x;
    bool asks;
  };
  for (const Case c : {Case{3.32, 0, 60, 0, true}, Case{3.25, 0, 59, 0, false},
                       Case{0, -3.32, 0, -60, true}, Case{-3.25, 3.25, -59, 59, false}}) {
    // Both fakes keep their state between cases. Without the reset a case that stored nothing
    // would be checked against the pair of the case before.
    questions.asked.clear();
    store.crossTalkEdits.reset();
    FinishWith(c.dX, c.dY);
    EXPECT_EQ(machine.CrossX2Y, c.x2y) << c.dX;
    EXPECT_EQ(machine.CrossY2X, c.y2x) << c.dY;
    EXPECT_EQ(questions.AskedStartingWith("I looks like there is suspension cross talk"), c.asks)
        << c.dX << " " << c.dY;
    ASSERT_TRUE(store.crossTalkEdits);  // OK answers the question
    EXPECT_EQ(*store.crossTalkEdits, std::make_pair(c.x2y, c.y2x));
  }
  questions.asked.clear();
  FinishWith(0, -3.32);
  // The finish asks further questions afterwards, so the cross talk question is looked up at the
  // front of the list.
  EXPECT_EQ(questions.asked.front().second, box::Topmost | box::IconWarning | box::OkCancel);
  // The text names just the direction that reached the limit; X to Y is 0 here and has no line.
  EXPECT_EQ(questions.asked.front().first,
            "I looks like there is suspension cross talk between x- and y-direction!\nThis "
            "potentially degrades the performance of the camera.\n\nY to X : -60ppm\n\nIt is "
            "recommended that the camera is inspected and repaired.\n\nContinue calibration "
            "anyway?");
}

TEST_F(CrossTalk, CancelStoresNothingNotEvenTheSettings) {
  questions.answer = [](const std::string&, unsigned) { return box::IdCancel; };
  // The complete image is copied and compared, so a write to any part of it would show, not just
  // one to the cross talk fields.
  const EepromImage before = store.image;
  FinishWith(4.0, 0);
  EXPECT_TRUE(questions.AskedStartingWith("I looks like"));
  // A single question means the finish stopped there and did not go on to the download or
  // optimisation questions.
  EXPECT_EQ(questions.asked.size(), 1u);
  EXPECT_EQ(store.image, before);
  EXPECT_FALSE(store.crossTalkEdits);
  EXPECT_EQ(store.calculates, 0);
  EXPECT_TRUE(store.downloads.empty());
  // The cancelled finish moves on to state 9; the machine is not idle yet after this one tick.
  EXPECT_EQ(machine.CalibrationState, 9);
}

TEST_F(CrossTalk, LoopCalibrationLogsInsteadOfAsking) {
  machine.LoopCount = 2;
  FinishWith(3.32, -3.5);
  EXPECT_TRUE(questions.asked.empty());
  // The fraction is cut off towards zero: 1000 x -3.5 / 55 is -63.6 and is logged as -63.
  EXPECT_EQ(window.infoLog,
            (std::vector<std::string>{"===== 2 =====", "(X->Y),(Y->X) = (60,-63) ppm"}));
  // Without the check nothing is asked or logged.
  window.infoLog.clear();
  // Back to an attended run, so that the missing cross talk question is due to the switched-off
  // check and not to the loop mode.
  machine.LoopCount = 0;
  machine.CheckSuspensionCrossTalk = false;
  FinishWith(3.32, -3.5);
  EXPECT_TRUE(window.infoLog.empty());
  EXPECT_FALSE(questions.AskedStartingWith("I looks like"));
}

TEST(CrossTalkFigure, DividesOnlyByAWidth) {
  EXPECT_EQ(CrossTalkFigure(3.32f, 60, 100), 60);
  EXPECT_EQ(CrossTalkFigure(-3.32f, 60, 100), -60);
  // The expected result is 0 rather than a division by zero: with the base at the limit there is
  // no travel left to relate the shift to.
  EXPECT_EQ(CrossTalkFigure(1.0f, 60, 1200), 0);  // a base at the limit
}

TEST_F(Calibration, SensorNotMovingAborts) {
  camera.amplitude[0] = 0.1;
  machine.CalibrateIntervalMs = 100;
  machine.StartCalibration();
  RunToIdle();
  EXPECT_EQ(questions.Texts(),
            std::vector<std::string>{"Failed\nSensor not moving i x-direction\nAborting..."});
  EXPECT_EQ(questions.asked[0].second, box::Topmost | box::IconWarning);
  // At PWM 256 this X has moved 0.1 x 0.125 = 0.0125 pixels, a quarter of a count, which is
  // measured as 0. The sweep gives up there instead of running on to 1023.
  EXPECT_EQ(machine.SweepOffset, 256);
  // Back at the held pair.
  EXPECT_EQ(camera.pwmLog.back(), std::make_pair(0, 100));
  EXPECT_EQ(store.calculates, 0);
}

TEST_F(Calibration, NotEnoughPowerAborts) {
  // Full power gives 50 counts while the sweep waits for more than 60, so Y runs to the last PWM
  // value before it fails.
  camera.amplitude[1] = 2.5;  // 3 pixels out of reach
  machine.CheckMovementScheme = false;
  machine.CalibrateIntervalMs = 100;
  machine.StartCalibration();
  RunToIdle();
  EXPECT_EQ(questions.Texts(),
            std::vector<std::string>{"CALIBRATION FAILED!\nNOT ENOUGH POWER TO MOVE!\nCALIBRATION "
                                     "NOT VALID!\nAborting Calibration..."});
  EXPECT_EQ(machine.SweepOffset, 1023);
  // The failed axis is released to 0 while X stays at the base it was held at during the Y sweep.
  EXPECT_EQ(camera.pwmLog.back(), std::make_pair(machine.BasePwmX, 0));
  // The aborted run leaves the record marked as not calibrated.
  EXPECT_EQ(ReadCalibrationRecord(store.image).StaticCalibrated, 0);
}

TEST_F(Calibration, TightDynamicRangeAsksWithTheTimerStopped) {
  // The 3-pixel limit is passed at PWM 183.
  camera.amplitude[0] = 40;  // 3 pixels below PWM 200
  machine.CalibrateIntervalMs = 100;
  // Captured by reference, so the second run can be answered with Yes without replacing the
  // function.
  int answer = box::IdNo;
  questions.answer = [&](const std::string& text, unsigned) {
    if (text.rfind("Potential problem", 0) != 0) return box::IdNo;
    // A tick arriving while the question is open would advance the state machine underneath it, so
    // the timer has to be off before Ask is called.
    EXPECT_FALSE(machine.CalibrateTimerRunning);
    return answer;
  };
  machine.StartCalibration();
  RunToIdle();
  ASSERT_FALSE(questions.asked.empty());
  EXPECT_EQ(questions.asked[0].first,
            "Potential problem, dynamic range too tight in x-direction!\nIt is recommended that "
            "the camera is inspected and repaired.\n\nContinue calibration anyway?");
  EXPECT_EQ(questions.asked[0].second, box::Topmost | box::IconWarning | box::YesNo);
  // Off before the question and on again after it, even though the answer was No and the run
  // ended.
  EXPECT_EQ(window.calibrateTimer, (std::vector<bool>{false, true}));
  EXPECT_TRUE(machine.CalibrateTimerRunning);
  EXPECT_EQ(questions.asked.size(), 1u);
  EXPECT_EQ(store.calculates, 0);

  // Yes goes on, with the second base for X.
  questions.asked.clear();
  answer = box::IdYes;
  store.settings["MagicBase2"] = 40;
  machine.StartCalibration();
  RunToIdle();
  EXPECT_EQ(store.calculates, 1);
  EXPECT_EQ(ReadCalibrationRecord(store.image).StaticCalibrated, 1);
}

TEST_F(Calibration, ShiftBeyondTheLimitAtOnceFitsNothing) {
  // A constant 80 counts are 4 pixels, past the limit at the first sample, so neither sweep
  // collects a point.
  camera.script = [](int& dx, int& dy) { dx = dy = -80; };
  // Yes to the dynamic range question is needed to reach the finish; No would end the run before
  // any fit.
  questions.answer = [](const std::string& text, unsigned) {
    return text.rfind("Potential problem", 0) == 0 ? box::IdYes : box::IdNo;
  };
  // Non-zero coefficients are put in first, so the zeros at the end show that the empty fit was
  // written and not skipped.
  store.image.setPfx(std::array<double, 5>{1, 2, 3, 4, 5});
  machine.StartCalibration();
  RunToIdle();
  EXPECT_EQ(machine.XCount, 0);
  EXPECT_EQ(machine.YCount, 0);
  const CalibrationRecord r = ReadCalibrationRecord(store.image);
  // A quality of -1 marks a fit that had no points.
  EXPECT_EQ(r.QX, -1.0f);
  EXPECT_EQ(r.QY, -1.0f);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(r.PFX[std::size_t(j)].toDouble(), 0.0);
}

TEST_F(Calibration, FastCheckStepsBy25AndStoresNothing) {
  machine.FastCheck();
  // Taken after the start because starting already writes to the image, for example the full range
  // of 1023. From here on the image must not change.
  const EepromImage afterStart = store.image;
  EXPECT_EQ(ReadCalibrationRecord(afterStart).PwmXMax, 1023);
  RunToIdle();
  std::vector<int> xs;
  // Collects the X values of the X sweep, in which Y is held at 100. Consecutive repeats are
  // dropped, so setting the same pair more than once does not count as a step.
  for (const auto& [x, y] : camera.pwmLog)
    if (y == 100 && (xs.empty() || xs.back() != x)) xs.push_back(x);
  // Stops the test before xs.begin() + 5 could point past the end.
  ASSERT_GE(xs.size(), 5u);
  EXPECT_EQ(std::vector<int>(xs.begin(), xs.begin() + 5), (std::vector<int>{0, 25, 50, 75, 100}));
  EXPECT_EQ(store.image, afterStart);
  EXPECT_FALSE(store.crossTalkEdits);
  EXPECT_EQ(store.calculates, 0);
  EXPECT_EQ(questions.Texts(), std::vector<std::string>{
                                   "Fast check completed succesfully...\n Ready to do full "
                                   "calibration now"});
}

TEST_F(Calibration, PreheatRunsThirtyTicksThenTheCalibration) {
  machine.PreheatCoils = true;
  machine.StartCalibration();
  // Both coils are heated together at this pair while the counter runs down from 30.
  EXPECT_EQ(camera.pwmLog.back(), std::make_pair(256, 256));
  for (int i = 0; i < 29; ++i) machine.CalibrateTick();
  EXPECT_EQ(machine.CalibrationState, 70);
  EXPECT_EQ(window.progress, "Preheat : 1");
  // 29 of 30 ticks are 96.7 %, shown as 97.
  EXPECT_EQ(window.gauges[CalibrationGauge::PreheatCoils], 97);
  machine.CalibrateTick();
  EXPECT_EQ(machine.CalibrationState, 1);
  EXPECT_EQ(machine.PwmStep, 1);
  // Without the box the state stays.
  machine.PreheatCoils = false;
  machine.CalibrationState = 70;
  machine.CalibrateTick();
  EXPECT_EQ(machine.CalibrationState, 70);
}

TEST_F(Calibration, CancelStopsEverything) {
  store.settings["TemperatureSettleTime"] = 0;
  machine.CalibrateNow();
  machine.WarmUpTick();
  // Set by hand so that the warm-up and a calibration state are both active when the cancel
  // arrives; it has to clear the two of them.
  machine.CalibrationState = 11;
  machine.CancelCalibration();
  EXPECT_FALSE(machine.WarmUpTimerRunning);
  EXPECT_EQ(machine.CalibrationState, 0);
  EXPECT_EQ(camera.pwmLog.back(), std::make_pair(0, 0));
}

// ---- Warm-up and fix point ------------------------------------------------------------------

TEST_F(Calibration, ContrastAndSaturationChecks) {
  // OK obeys the warning and starts nothing, Cancel calibrates anyway. A contrast of 296 is too
  // low and 297 is enough; overriding the contrast warning still leads to the saturation check.
  struct Case {
    int contrast;
    bool over;
    int answer;
    std::vector<std::string> asked;
    bool starts;
  };
  const std::string low =
      "Contrast in calibration image is too low!\nCan not perform calibration.\n(Cancel to "
      "calibrate anyway...)";
  const std::string saturated =
      "Calibration image is under- or over-saturated!\nCan not perform calibration.\n(Cancel to "
      "calibrate anyway...)";
  for (const Case& c : {Case{296, false, box::IdCancel, {low}, true},
                        Case{296, false, box::IdOk, {low}, false},
                        Case{297, false, box::IdOk, {}, true},
                        Case{296, true, box::IdCancel, {low, saturated}, true},
                        Case{400, true, box::IdOk, {saturated}, false}}) {
    questions.asked.clear();
    // An earlier case may have left the warm-up running, which would make a refused start look
    // like a successful one.
    machine.WarmUpTimerRunning = false;
    camera.contrast = c.contrast;
    camera.over = c.over;
    const int answer = c.answer;
    questions.answer = [answer](const std::string&, unsigned) { return answer; };
    machine.CalibrateNow();
    EXPECT_EQ(questions.Texts(), c.asked) << c.contrast;
    EXPECT_EQ(machine.WarmUpTimerRunning, c.starts) << c.contrast;
  }
}

TEST_F(Calibration, WarmUpTargetFromTheSettings) {
  struct Case {
    // The setting is in minutes and the target in seconds, so 45 becomes 2700; 0 stands for 30
    // seconds.
    int setting;
    int target;
  };
  // In order: a value outside the list keeps the last target, and is five
  // minutes when there was none.
  for (const Case c : {Case{7, 300}, Case{0, 30}, Case{7, 30}, Case{1, 60}, Case{60, 3600},
                       Case{45, 2700}, Case{-1, 2700}}) {
    store.settings["TemperatureSettleTime"] = c.setting;
    machine.CalibrateNow();
    EXPECT_EQ(machine.WarmUpTarget, c.target) << c.setting;
  }
  store.settings["PixelTolerance"] = 75;
  store.settings["CalibrationBasePosition"] = 150;
  store.settings["TemperatureSettleTimeAdaptive"] = 0;
  window.memo.clear();
  machine.CalibrateNow();
  // The tolerance setting is in thousandths of a pixel. The base position setting is in hundredths
  // and is held in thousandths, so 150 becomes 1500.
  EXPECT_FLOAT_EQ(machine.Tolerance, 0.075f);
  EXPECT_EQ(machine.BasePosition, 1500);
  EXPECT_FALSE(machine.Adaptive);
  // The log prints two decimals, so the tolerance of 0.075 appears as 0.08.
  EXPECT_EQ(window.memo, (std::vector<std::string>{"m_TimerInitTarget : 2700",
                                                   "m_PixelTolerance : 0.08",
                                                   "m_BasePosXY : 1500"}));
  store.settings["CalibrationBasePosition"] = 75;  // not in the list: unchanged
  machine.CalibrateNow();
  EXPECT_EQ(machine.BasePosition, 1500);
}

TEST_F(Calibration, TrackFixPointSteps) {
  struct Case {
    // The step is a twenty-fifth of the error and at least 1: -14 measures as 700, 300 short of
    // 1000, so PWM rises by 12. An error of 20 still takes a step of 1, while 19 is done. An
    // overshoot of 1000 would lower PWM 10 by 40, which stops at 0. A target of -1 counts as
    // reached without a step.
    int target, dx, before, after;
    bool done;
  };
  // Measured positions are dx x -50 (the camera's orientation is -1).
  for (const Case c : {Case{1000, -14, 100, 112, false}, Case{1020, -20, 100, 101, false},
                       Case{1019, -20, 100, 100, true}, Case{1000, -26, 100, 88, false},
                       Case{1000, -40, 10, 0, false}, Case{-1, -3, 100, 100, true}}) {
    // Set by hand because no warm-up has found the orientation here, and the sign of the position
    // depends on it.
    machine.OrientationX = machine.OrientationY = -1;
    machine.PwmX = c.before;
    // Y measures -20, which is exactly its target of 1000, so it never steps and its PWM stays 0.
    machine.PwmY = 0;
    const int dx = c.dx;
    camera.script = [dx](int& x, int& y) {
      x = dx;
      y = -20;
    };
    int tx = c.target, ty = 1000, px = 0, py = 0;
    EXPECT_EQ(machine.TrackFixPoint(tx, ty, 20, 20, px, py), c.done) << c.target << " " << c.dx;
    EXPECT_EQ(machine.PwmX, c.after) << c.target << " " << c.dx;
    EXPECT_EQ(px, c.after);
    // The targets are passed by reference and come back holding the measured position, so a caller
    // has to set them again before the next call.
    EXPECT_EQ(tx, -50 * c.dx);
    EXPECT_EQ(ty, 1000);
    EXPECT_EQ(camera.pwmLog.back(), std::make_pair(c.after, 0));
  }
}

TEST_F(Calibration, MovementTheWrongWayIsNoProgress) {
  // The warm-up's first second takes the reference at rest.
  store.settings["TemperatureSettleTime"] = 0;
  machine.CalibrateNow();
  machine.WarmUpTick();
  EXPECT_EQ(camera.references, 1);
  // Driven upwards, the image moves towards lower indexes: the orientation.
  machine.PwmX = machine.PwmY = 200;
  // PWM has to be above rest before the first measurement, since the orientation is read from the
  // direction the image takes when driven upwards.
  machine.SetPwm(200, 200);
  camera.script = [](int& x, int& y) { x = y = -10; };
  int tx = 1000, ty = 1000, px, py;
  machine.TrackFixPoint(tx, ty, 20, 20, px, py);
  EXPECT_EQ(machine.OrientationX, -1);
  EXPECT_EQ(machine.OrientationY, -1);
  // 10 counts of 50 thousandths each, turned positive by the orientation just found.
  EXPECT_EQ(tx, 500);
  // A pixel the other way is not the target a pixel away.
  camera.script = [](int& x, int& y) {
    x = 20;
    y = -20;
  };
  // The first call replaced the targets with measured positions, so they are set again.
  tx = ty = 1000;
  // Read after the first call, which may already have changed the PWM.
  const int before = machine.PwmX;
  EXPECT_FALSE(machine.TrackFixPoint(tx, ty, 20, 20, px, py));
  EXPECT_EQ(tx, -1000);
  EXPECT_EQ(ty, 1000);
  // The position of -1000 is 2000 away from the target, and 2000 / 25 = 80. Comparing sizes
  // without the sign would have found the target reached.
  EXPECT_EQ(machine.PwmX, before + 80);
}

TEST_F(Calibration, WarmUpFindsTheFixPointWaitsAndCalibrates) {
  store.settings["TemperatureSettleTime"] = 0;  // 30 seconds
  camera.crossXY = 0.02;
  camera.crossYX = -0.01;
  machine.CalibrateIntervalMs = 100;
  machine.CalibrateNow();
  EXPECT_EQ(window.warmUpTimer, std::vector<bool>{true});
  int seconds = 0;
  std::pair<int, int> second5;
  while (machine.WarmUpTimerRunning && seconds < 200) {
    machine.WarmUpTick();
    ++seconds;
    // The first reference, taken at rest, is still in use at second 4; one second later the
    // machine takes a new one at the pair it has reached by then.
    if (seconds == 4) {
      EXPECT_EQ(camera.references, 1);
    }
    if (seconds == 5) {
      EXPECT_EQ(camera.references, 2);
      second5 = {camera.pwm[0], camera.pwm[1]};
    }
  }
  EXPECT_FALSE(machine.WarmUpTimerRunning);
  EXPECT_EQ(machine.CalibrationState, 1);  // the calibration has started
  EXPECT_EQ(window.warmUpTimer, (std::vector<bool>{true, false}));
  EXPECT_EQ(window.memo[0], "m_TimerInitTarget : 30");
  EXPECT_EQ(window.memo[1], "m_PixelTolerance : 0.10");
  EXPECT_EQ(window.memo[2], "m_BasePosXY : 1000");
  EXPECT_EQ(window.memo[3], "Adaptive on");
  EXPECT_EQ(window.memo[4], "CreateFixPoint()");
  EXPECT_EQ(window.memo[5], "Adaptive reset..[ex,ey] = [10.00,10.00]...");
  EXPECT_EQ(window.memo[6], "Adaptive warmup settled...");
  EXPECT_EQ(window.memo[7], "m_BasePWMX = " + std::to_string(machine.BasePwmX));
  EXPECT_EQ(window.memo[8], "m_BasePWMY = " + std::to_string(machine.BasePwmY));
  EXPECT_EQ(window.gauges[CalibrationGauge::WarmUp], 100);
  EXPECT_EQ(window.warmUpTime, "Time 00:00");
  // The base pair is a pixel from where the second reference was taken.
  auto position = [&](std::pair<int, int> p, double& x, double& y) {
    camera.SetPwm(p.first, p.second);
    camera.Position(x, y);
  };
  double x5, y5, xb, yb;
  position(second5, x5, y5);
  position({machine.BasePwmX, machine.BasePwmY}, xb, yb);
  EXPECT_GT(second5.first, 0);
  // The default base position of 1000 is one pixel. The tolerance of 0.025 is half a measurement
  // count, the finest the machine can resolve.
  EXPECT_NEAR(xb - x5, 1.0, 0.025);
  EXPECT_NEAR(yb - y5, 1.0, 0.025);
  // The position helper drove the same camera the machine uses, so the actuators go back to rest
  // before the calibration continues.
  camera.SetPwm(0, 0);
  EXPECT_EQ(machine.OrientationX, -1);
  EXPECT_EQ(machine.OrientationY, -1);

  // The calibration that follows holds the other axis at the base pair and
  // reports cross talk in the actuators' own directions.
  ASSERT_GT(RunToIdle(), 0);
  // The signs follow crossXY and crossYX, not the shifts, which the camera reports negated on both
  // axes.
  EXPECT_GT(machine.CrossX2Y, 5);
  EXPECT_LT(machine.CrossY2X, -2);
  EXPECT_NE(std::find(camera.pwmLog.begin(), camera.pwmLog.end(),
                      std::make_pair(machine.BasePwmX, 300)),
            camera.pwmLog.end());
}

// Cross talk is reported in the actuators' own directions whatever the base
// position: at 0.0 pix the warm-up never drives the actuators, so the Y
// direction is first seen in the Y sweep, after the X sweep's cross shifts.
TEST(CalibrationCrossTalk, SameForEveryBasePositionAndMounting) {
  struct Mounting {
    int x, y;
  };
  // The first combination sets the figures, and the other mountings and base positions must match
  // them exactly.
  std::optional<std::pair<int, int>> first;
  for (const Mounting mounting : {Mounting{-1, -1}, Mounting{1, 1}, Mounting{1, -1},
                                  Mounting{-1, 1}}) {
    for (const int base : {0, 50, 100}) {
      // Fresh fakes and a fresh machine for each combination, so an orientation learnt in one run
      // cannot help the next.
      FakeCamera cam;
      // With linear actuators the ratio of cross shift to movement is the same at any base, so the
      // figures can be compared exactly.
      cam.gamma[0] = cam.gamma[1] = 1.0;  // linear actuators
      cam.crossXY = 0.05;
      cam.crossYX = -0.03;
      cam.orientation[0] = mounting.x;
      cam.orientation[1] = mounting.y;
      FakeQuestions q;
      FakeStore s;
      s.settings["TemperatureSettleTime"] = 0;
      s.settings["CalibrationBasePosition"] = base;
      FakeWindow w;
      ActuatorCalibration m(cam, cam, q, s, w);
      m.CalibrateIntervalMs = 100;
      m.CalibrateNow();
      for (int n = 0; m.WarmUpTimerRunning && n < 1000; ++n) m.WarmUpTick();
      ASSERT_EQ(m.CalibrationState, 1) << base;
      for (int n = 0; m.CalibrationState != 0 && n < 20000; ++n) m.CalibrateTick();
      const std::string where =
          "base " + std::to_string(base) + " mounting " + std::to_string(mounting.x) + "," +
          std::to_string(mounting.y);
      const CalibrationRecord r = ReadCalibrationRecord(s.image);
      ASSERT_EQ(r.StaticCalibrated, 1) << where;
      EXPECT_EQ(m.OrientationX, mounting.x) << where;
      EXPECT_EQ(m.OrientationY, mounting.y) << where;
      // What the box, the settings and the table build see.
      ASSERT_TRUE(s.crossTalkEdits) << where;
      // The settings and the stored record have to carry the same pair.
      EXPECT_EQ(*s.crossTalkEdits, std::make_pair(int(r.CX2Y), int(r.CY2X))) << where;
      ASSERT_FALSE(q.asked.empty());
      EXPECT_NE(q.asked[0].first.find("  X to Y : " + std::to_string(r.CX2Y) +
                                      "ppm\n  Y to X : " + std::to_string(r.CY2X) + "ppm\n"),
                std::string::npos)
          << where << ": " << q.asked[0].first;
      // X moving 3 pixels carries Y along by 5 %, Y carries X back by 3 %.
      EXPECT_GT(r.CX2Y, 40) << where;
      EXPECT_LT(r.CY2X, -20) << where;
      if (!first) first = std::make_pair(int(r.CX2Y), int(r.CY2X));
      EXPECT_EQ(std::make_pair(int(r.CX2Y), int(r.CY2X)), *first) << where;
    }
  }
}

TEST_F(Calibration, AdaptiveToleranceRestartsTheCountOnDrift) {
  store.settings["TemperatureSettleTime"] = 0;
  // No drift is tolerated, so a single count is enough to restart the wait.
  store.settings["PixelTolerance"] = 0;
  machine.CalibrateNow();
  while (!machine.FixPointReached) machine.WarmUpTick();
  // Drifting a twentieth of a pixel a second: every watch restarts the count.
  for (int i = 0; i < 40; ++i) {
    // 0.05 pixels are exactly one count, so each second shows a change and the counter falls back
    // to 6.
    camera.drift[0] += 0.05;
    machine.WarmUpTick();
    ASSERT_EQ(machine.WarmUpCounter, 6);
  }
  EXPECT_EQ(window.memo.back(), "Adaptive reset..[ex,ey] = [0.05,0.00]...");
  // The 30-second target less the 6 already counted leaves the 24 ticks expected below.
  EXPECT_TRUE(machine.WarmUpTimerRunning);
  // Settled: 24 seconds more.
  EXPECT_EQ(RunWarmUp(), 24);
  EXPECT_EQ(machine.CalibrationState, 1);
  // 40 steps of 0.05 pixels add up to 2.00 on X.
  EXPECT_EQ(window.drift, "Drift 2.00:0.00 pix");
}

TEST_F(Calibration, TextsWithDecimalsTakeTheSeparator) {
  store.settings["PixelTolerance"] = 50;
  for (const std::string separator : {",", "\u066B"}) {  // the Arabic one is two bytes
    window.memo.clear();
    machine.DecimalPoint = separator;
    machine.CalibrateNow();
    // Guards the access to the second line, the first one here that contains a decimal.
    ASSERT_GE(window.memo.size(), 2u);
    EXPECT_EQ(window.memo[1], "m_PixelTolerance : 0" + separator + "05");
    // Ends this warm-up so that the next separator begins from a stopped machine.
    machine.CancelCalibration();
  }
}

TEST_F(Calibration, FixedWarmUpTimeIgnoresDrift) {
  store.settings["TemperatureSettleTime"] = 1;
  store.settings["TemperatureSettleTimeAdaptive"] = 0;
  machine.CalibrateNow();
  int n = 0;
  while (machine.WarmUpTimerRunning && n < 100) {
    // Drift starts once the fix point is reached, the phase in which an adaptive warm-up would
    // watch for it. The total must still be the 60 seconds set.
    if (machine.FixPointReached) camera.drift[1] += 0.02;
    machine.WarmUpTick();
    ++n;
  }
  EXPECT_EQ(n, 60);
  EXPECT_TRUE(window.MemoHas("Warmup time elapsed..."));
}

TEST_F(Calibration, ActuatorLimitsEndTheWarmUp) {
  struct Case {
    const char* setting;
    int value;
    std::function<void(FakeCamera&)> camera;
    std::string warning;
  };
  const std::string wide =
      "CALIBRATION PROBLEM\n\nPossible reasons\n- Inner PCB unable to move\n- PCB gap too "
      "wide\n\nTerminate now...";
  const std::string narrow =
      "CALIBRATION PROBLEM\n\nPossible reasons\n- PCB gap too narrow\n\nTerminate now...";
  // In the first case a single pixel from rest needs an X PWM of about 436, far above the limit of
  // 100. In the second the script reports 120 counts, 6 pixels, whatever the PWM, against a
  // minimum of 1000.
  for (const Case& c : {Case{"ActuatorMaxTotalPWM", 100, [](FakeCamera&) {}, wide},
                        Case{"ActuatorMinPWMPixPWM", 1000,
                             [](FakeCamera& cam) {
                               cam.script = [](int& x, int& y) { x = y = -120; };
                             },
                             narrow}}) {
    // Local fakes keep the limit set in one case from staying in force in the next.
    FakeCamera cam;
    c.camera(cam);
    FakeQuestions q;
    FakeStore s;
    s.settings["TemperatureSettleTime"] = 0;
    s.settings[c.setting] = c.value;
    FakeWindow w;
    ActuatorCalibration m(cam, cam, q, s, w);
    // A non-zero state lets the test see that the abort resets it to 0.
    m.CalibrationState = 11;
    m.CalibrateNow();
    int n = 0;
    while (m.WarmUpTimerRunning && n < 100) {
      m.WarmUpTick();
      ++n;
    }
    EXPECT_LT(n, 100);
    ASSERT_FALSE(q.asked.empty()) << c.setting;
    EXPECT_EQ(q.asked.back().first, c.warning);
    // Ending at a limit must not hand over to the calibration, which would have left state 1.
    EXPECT_EQ(m.CalibrationState, 0);
    EXPECT_FALSE(m.FixPointReached);
  }
}

TEST_F(Calibration, CrossTalkEstimate) {
  struct Case {
    double crossXY;
    std::string line;
  };
  for (const Case& c : {Case{0.0, "Ctx2y = 0"}, Case{-0.05, "Ctx2y = 50"}}) {
    // Linear actuators, a twentieth of a pixel every 10 PWM, measured exactly.
    FakeCamera cam;
    const double k = c.crossXY;
    // X going from 1000 to 3000 is 20 to 60 counts. With k = -0.05 the Y part goes from -1 to -3,
    // so 2 counts in 40 give 50; the figure has the opposite sign to k.
    cam.script = [&cam, k](int& dx, int& dy) {
      const int sx = cam.pwm[0] / 10;
      dx = -sx;
      dy = -(cam.pwm[1] / 10 + int(std::lround(k * sx)));
    };
    FakeQuestions q;
    FakeStore s;
    FakeWindow w;
    ActuatorCalibration m(cam, cam, q, s, w);
    m.CalibrateIntervalMs = 100;
    m.StartCrossTalkEstimate();
    int n = 0;
    // The fast estimate ends by entering the preheat state with its full count of 30, so the loop
    // waits for state 70 and not for idle.
    while (m.CalibrationState != 70 && n < 2000) {
      m.CalibrateTick();
      ++n;
    }
    ASSERT_EQ(m.CalibrationState, 70);
    EXPECT_EQ(m.PreheatCounter, 30);
    ASSERT_GE(w.memo.size(), 8u);
    EXPECT_EQ(w.memo[0], " Fix(0,0)");
    EXPECT_EQ(w.memo[1], " At(1000,1000)");
    // The Y part is left out of the comparison because it depends on the cross talk of the case.
    EXPECT_EQ(w.memo[2].substr(0, 9), " At(3000,");
    EXPECT_EQ(w.memo[3], c.line);
    EXPECT_EQ(w.memo[4], " At(1000,1000)");
    EXPECT_EQ(w.memo[6], "Cty2x = 0");
    EXPECT_EQ(w.memo[7], " End");
    // Without the fast estimate the machine rests at PWM 0.
    m.CrossTalkEstimateFast = false;
    w.memo.clear();
    m.StartCrossTalkEstimate();
    n = 0;
    while (m.CalibrationState != 0 && n < 2000) {
      m.CalibrateTick();
      ++n;
    }
    EXPECT_EQ(m.CalibrationState, 0);
    EXPECT_EQ(cam.pwmLog.back(), std::make_pair(0, 0));
  }
}

// ---- Dynamic optimisation --------------------------------------------------------------

class Optimisation : public Calibration {
 protected:
  // Each test image scores quality(X, Y) plus the next of five offsets.
  void Score(std::function<int(int, int)> quality) {
    // The quality is read from the store when the image is requested, so the machine must have set
    // the coefficients before it asks for one.
    window.nextImage = [this, quality] {
      // The offsets have a median of 0 and a mean of 10.6. A score taken as the median of five
      // images is therefore exact despite the outlier of 50, and a mean would not be.
      static const int offsets[5] = {0, 7, -3, 50, -1};
      const int q = std::max(0, quality(store.actX, store.actY) + offsets[images_++ % 5]);
      // The halves add up to q for odd values too: 67 becomes 33 and 34.
      return std::make_pair(q / 2, q - q / 2);
    };
  }
  int Run(int limit = 100000) {
    machine.StartOptimization();
    int n = 0;
    while (machine.CalibrationState != 0 && n < limit) {
      machine.CalibrateTick();
      ++n;
    }
    return n;
  }
  // Runs on across settings. Any five consecutive images still see each offset once, so the
  // starting point does not matter.
  int images_ = 0;
};

TEST_F(Optimisation, SearchesEachCoefficientBothWays) {
  store.actX = 170;
  store.actY = 100;
  // Lower is better, with the best score of 10 at (200,80). The start at (170,100) scores 30 + 20
  // + 10 = 60.
  Score([](int x, int y) { return std::abs(x - 200) + std::abs(y - 80) + 10; });
  Run();
  EXPECT_EQ(machine.CalibrationState, 0);
  EXPECT_EQ(store.actX, 200);
  EXPECT_EQ(store.actY, 80);
  // Each setting is judged on a full set of five images.
  EXPECT_EQ(window.calibrationImages % 5, 0);
  EXPECT_TRUE(window.MemoHas(">> Initial Quality : 60"));
  EXPECT_TRUE(window.MemoHas("Using default : [170,100]"));
  // The largest of the five scores, 60 + 50; the median logged above stays at 60.
  EXPECT_TRUE(window.MemoHas(">> Initial Q3 : 110"));
  EXPECT_TRUE(window.MemoHas("> Download : [180,100]"));
  EXPECT_TRUE(window.MemoHas(">> X UP [Quality : 30]"));
  EXPECT_TRUE(window.MemoHas(">> Quality : 60->10 = 83%"));
  EXPECT_EQ(window.memo.back(), ">> Quality : 60->10 = 83%");
  // Each setting was downloaded silently before its images.
  EXPECT_EQ(store.downloads.size(), store.coefficientLog.size() - 1);
  for (const auto& d : store.downloads) EXPECT_EQ(d, (std::vector<bool>{true, false, true}));
  // The settings tried, in order.
  std::vector<std::pair<int, int>> tried(store.coefficientLog.begin() + 1, store.coefficientLog.end());
  // X climbs while the score falls from 60 to 30 at 200, gets worse at 210, returns and finds 190
  // worse as well. Y then tries 110 first, turns round, passes 80 with a worse 70 and returns to
  // 80.
  EXPECT_EQ(tried, (std::vector<std::pair<int, int>>{{180, 100}, {190, 100}, {200, 100},
                                                     {210, 100}, {200, 100}, {190, 100},
                                                     {200, 110}, {200, 100}, {200, 90},
                                                     {200, 80}, {200, 70}, {200, 80}}));
  EXPECT_EQ(questions.Texts(),
            (std::vector<std::string>{"Dynamic optimazation has now been completed.\n\nPerformance "
                                      "was improved by 83%\n\nResult of optimization is "
                                      "successsful.",
                                      "Acquire test image now?\nThis process may take a "
                                      "while...\nContinue?"}));
  EXPECT_FALSE(window.notice);
}

TEST_F(Optimisation, CoefficientsStayWithinTheirLimits) {
  // The score keeps falling as either coefficient grows, so the limits are what stops the search.
  // At (340,200) it is still 780, so it does not flatten out at 0 on the way.
  Score([](int x, int y) { return 2000 - 3 * x - y; });
  Run();
  int maxX = 0;
  for (const auto& [x, y] : store.coefficientLog) maxX = std::max(maxX, x);
  EXPECT_EQ(maxX, 340);
  EXPECT_LE(store.actY, 200);
}

TEST_F(Optimisation, NoImprovementCountsAsSuccess) {
  // A constant score leaves nothing to gain. The initial 0 also covers the percentage when there
  // is nothing to divide by.
  for (int initial : {40, 0}) {
    questions.asked.clear();
    window.nextImage = [initial] { return std::make_pair(initial / 2, initial - initial / 2); };
    Run();
    ASSERT_FALSE(questions.asked.empty());
    EXPECT_EQ(questions.asked[0].first,
              "Dynamic optimazation has now been completed.\n\nPerformance was improved by "
              "0%\n\nResult of optimization is successsful.");
    EXPECT_EQ(questions.asked[0].second, box::IconInformation);
  }
  EXPECT_EQ(ImprovementPercent(0, 0), 0);
  // With an initial score of 0 any rise counts as -100 %; otherwise the change is relative to the
  // start, so 50 to 60 is -20 %.
  EXPECT_EQ(ImprovementPercent(0, 5), -100);
  EXPECT_EQ(ImprovementPercent(50, 60), -20);
}

TEST_F(Optimisation, FailureOffersAnotherRunThenTheDefaults) {
  // Worse with every image: the search ends worse than it started.
  int image = 0;
  window.nextImage = [&image] {
    // The counter is not reset between runs, so the repeated optimisation gets worse as well.
    const int q = 10 + image++;
    return std::make_pair(q, 0);
  };
  // Allows one repeat: Yes to the first offer to run again, No to the second, which leads to the
  // question about the defaults.
  int again = 1;
  questions.answer = [&](const std::string& text, unsigned) {
    if (text.find("Run optimization again?") != std::string::npos)
      return again-- > 0 ? box::IdYes : box::IdNo;
    return box::IdYes;  // restore the defaults
  };
  // Differs from the default of 170, so the check at the end tells a restored default from a
  // restored starting value.
  store.actX = 250;
  Run();
  const auto texts = questions.Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[0].find("Result of optimization is not successsful!\nRun optimization again?"),
            std::string::npos);
  EXPECT_NE(texts[1].find("Run optimization again?"), std::string::npos);
  EXPECT_EQ(texts[2],
            "\nResult of optimization was not successsful!\nRestore default parameters (HIGHLY "
            "RECOMMENDED!) ?");
  EXPECT_EQ(store.actX, 170);
  EXPECT_EQ(store.actY, 100);
  EXPECT_TRUE(window.MemoHas("> Download : [170,100]"));
  EXPECT_FALSE(window.notice);
  EXPECT_EQ(machine.CalibrationState, 0);
}

TEST_F(Optimisation, WaitsForTheTestImageUntilCancelled) {
  machine.StartOptimization();
  for (int i = 0; i < 10; ++i) machine.CalibrateTick();
  EXPECT_EQ(machine.CalibrationState, 1002);
  EXPECT_TRUE(window.notice);
  // Ten ticks lead to a single request; while waiting in state 1002 the machine does not ask for
  // the image again.
  EXPECT_EQ(window.calibrationImages, 1);
  machine.CancelCalibration();
  EXPECT_EQ(machine.CalibrationState, 0);
  // The cancel also has to take down the notice, since no image will arrive to end the wait.
  EXPECT_FALSE(window.notice);
}

}  // namespace
