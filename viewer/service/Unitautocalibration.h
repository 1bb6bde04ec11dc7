// TFormAutoCalibration (global FormAutoCalibration): the service window of the
// sensor-shift calibration. It holds the profile measurement of the live frames
// (the frame callback's auto-calibration hook), shows the profiles and the
// transfer functions, keeps the calibration's settings in its menus and the
// settings store, and steps the calibration procedures on its timers.
//
//   sensorshift/ProfileMeasurement   profiles, smoothing, contrast, focus, shift
//   sensorshift/ActuatorCalibration  the procedures as state machines
//   Autocalibrationlinks.cpp         the EEPROM window, register tool and main window
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

class QAction;
class QActionGroup;
class QChart;
class QChartView;
class QGroupBox;
class QLabel;
class QLineSeries;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QCheckBox;
class QCloseEvent;
class QSpinBox;
class QTimer;
class TMemo;

namespace sensorshift {
class ActuatorCalibration;
class ProfileMeasurement;
}  // namespace sensorshift

// The profile measurement of the live frames: the camera thread feeds it
// through AutoCalibrationFrameHook, the window reads it.
sensorshift::ProfileMeasurement& CalibrationProfiles();
void AutoCalibrationFrameHook(BYTE* data, int width, int height);

class TFormAutoCalibration : public QWidget {
 public:
  explicit TFormAutoCalibration(QWidget* parent = nullptr);
  ~TFormAutoCalibration() override;

  void FormCreate();
  void FormShow();
  bool FormCloseQuery();
  // The window hides; runs in progress go on.
  void FormClose(QCloseEvent* event);

  // ---- Profile measurement (main thread)
  void TimerAutoCalibrationTimer();
  int EstimateContrast(bool& under, bool& over);
  static void GetContrastEstimate(int& contrast, int& serial);
  void MeasureFocus();
  void CaptureReference();
  bool MeasureShift(int& dx, int& dy, bool absX, bool absY);

  // ---- Actuators
  bool SetPwm(int x, int y);

  // ---- Transfer functions of the camera's record as a bitmap file
  bool SaveTransferFunctionGraph(const std::string& fileName);

  // ---- Handlers; those of checkable items set the item's tick.
  void SaveGraphs1Click();
  void SaveConfiguration1Click();
  void CalibrateNow1Click();
  void CalibrateDynamicBehaviour1Click();
  void CancelCalibration1Click();
  void AcquireTestImage1Click();
  void FastCheck1Click();
  void Focusdetermination1Click();
  void N0pix1Click();
  void N05pix1Click();
  void N10pix1Click();
  void N15pix1Click();
  void N20pix1Click();
  void Adaptive1Click();
  void N000pix1Click();
  void N005pix1Click();
  void N010pix1Click();
  void N015pix1Click();
  void N020pix1Click();
  void N0min1Click();
  void N1min1Click();
  void N5min1Click();
  void N10min1Click();
  void N15min1Click();
  void N30min1Click();
  void N45min1Click();
  void N60min1Click();
  void Veryfast1Click();
  void SuspensionCrossTalkEstimateFastClick();
  void N10times1Click();
  void N100times1Click();
  void N1000times1Click();
  void MarkCalibrationArea1Click();
  void UseonlyGreen1Click();
  void Createfixpoint1Click();
  void Measuremovement1Click();
  void CreatefixpointRestart1Click();
  void Test1Click();
  void Notifymessage1Click();
  void IncXandDownload1Click();
  void Image9i3x3Mode1Click();
  void Image4i2x2Mode1Click();
  void Image3i1x1Mode1Click();
  void BitBtnCalibrateClick();
  void BitBtn1Click();
  void ButtonResetFocusClick();
  void PanelFocusClick();
  void TimerFixPointTimer();
  void TimerCalibrateTimer();
  void TimerInitWarmUpTimer();
  void Memo1DblClick();

  // The test image of the optimisation: checked by the still-image window.
  void StoreTestImageResult(bool ok, int flickerH, int flickerV);
  // One loop run done and its test image checked: the count goes down and the
  // next calibration starts at once, without checks or a new warm-up.
  void StartNextCalibration();

  sensorshift::ActuatorCalibration& Calibration() { return *calibration_; }

  // ---- Controls
  QMenuBar* MainMenu1 = nullptr;
  QPushButton* BitBtnCalibrate = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QGroupBox* GroupBoxInit = nullptr;
  QProgressBar* CGaugeMin = nullptr;
  QLabel* LabelInitProgress = nullptr;
  QLabel* LabelDriftXY = nullptr;
  QCheckBox* CheckBoxInitProgress = nullptr;
  QGroupBox* GroupBoxCalProgress = nullptr;
  QProgressBar* CGaugeCalX = nullptr;
  QProgressBar* CGaugeCalY = nullptr;
  QGroupBox* GroupBoxCrossTalkEstimation = nullptr;
  QProgressBar* CGaugeMaxPWMX = nullptr;
  QProgressBar* CGaugeMaxPWMY = nullptr;
  QLabel* LabelUsagePWM = nullptr;
  QGroupBox* GroupBoxPreheat = nullptr;
  QProgressBar* CGaugePreheatCoils = nullptr;
  QCheckBox* CheckBoxPrehheatcoils = nullptr;
  QChart* Chart1 = nullptr;
  QChartView* Chart1View = nullptr;
  QLineSeries* Series4 = nullptr;
  QLineSeries* Series5 = nullptr;
  QLabel* LabelColorX = nullptr;
  QLabel* LabelColorY = nullptr;
  QChart* Chart2 = nullptr;
  QChartView* Chart2View = nullptr;
  QLabel* LabelProgress = nullptr;
  QLineSeries* LineSeries1 = nullptr;
  QLineSeries* LineSeries2 = nullptr;
  QLineSeries* Series1 = nullptr;
  QLineSeries* Series2 = nullptr;
  QLineSeries* Series3 = nullptr;
  QLineSeries* Series6 = nullptr;
  // Chart2's series in the order of sensorshift::CalibrationSeries.
  QLineSeries* Chart2Series[6] = {};
  TMemo* Memo1 = nullptr;
  QLabel* PanelFocus = nullptr;
  QProgressBar* ProgressBarFocus = nullptr;
  QPushButton* ButtonResetFocus = nullptr;
  QSpinBox* CSpinEditFirFilterCoef = nullptr;
  QSpinBox* CSpinEditCalCnt = nullptr;
  QTimer* TimerAutoCalibration = nullptr;
  QTimer* TimerCalibrate = nullptr;
  QTimer* TimerFixPoint = nullptr;
  QTimer* TimerInitWarmUp = nullptr;

  // ---- Menu items
  QAction* SaveConfiguration1 = nullptr;
  QAction* SaveGraphs1 = nullptr;
  QAction* CalibrateNow1 = nullptr;
  QAction* CalibrateDynamicBehaviour1 = nullptr;
  QAction* CancelCalibration1 = nullptr;
  QAction* AcquireTestImage1 = nullptr;
  QAction* FastCheck1 = nullptr;
  QAction* Focusdetermination1 = nullptr;
  QAction* N0pix1 = nullptr;  // "Calibration Base Position"
  QAction* N05pix1 = nullptr;
  QAction* N10pix1 = nullptr;
  QAction* N15pix1 = nullptr;
  QAction* N20pix1 = nullptr;
  QAction* Adaptive1 = nullptr;
  QMenu* PositionTolerance1 = nullptr;
  QAction* N000pix1 = nullptr;  // "Position Tolerance"
  QAction* N005pix1 = nullptr;
  QAction* N010pix1 = nullptr;
  QAction* N015pix1 = nullptr;
  QAction* N020pix1 = nullptr;
  QAction* N0min1 = nullptr;  // "Time"
  QAction* N1min1 = nullptr;
  QAction* N5min1 = nullptr;
  QAction* N10min1 = nullptr;
  QAction* N15min1 = nullptr;
  QAction* N30min1 = nullptr;
  QAction* N45min1 = nullptr;
  QAction* N60min1 = nullptr;
  // The radio groups, in the order of their values below.
  QAction* BasePositionItems[5] = {};
  QAction* ToleranceItems[5] = {};
  QAction* SettleTimeItems[8] = {};
  QAction* CheckSuspensionCrossTalk1 = nullptr;
  QAction* CheckMovementScheme1 = nullptr;
  QAction* Veryfast1 = nullptr;
  QAction* SuspensionCrossTalkEstimateFast = nullptr;
  QMenu* Advanced1 = nullptr;
  QAction* N10times1 = nullptr;
  QAction* N100times1 = nullptr;
  QAction* N1000times1 = nullptr;
  QAction* MarkCalibrationArea1 = nullptr;
  QAction* UseonlyGreen1 = nullptr;
  QAction* Createfixpoint1 = nullptr;
  QAction* Measuremovement1 = nullptr;
  QAction* CreatefixpointRestart1 = nullptr;
  QAction* Test1 = nullptr;
  QAction* Notifymessage1 = nullptr;
  QAction* IncXandDownload1 = nullptr;
  QAction* RealQuenfor = nullptr;
  QAction* OriginalMarloModes1 = nullptr;
  QAction* Image9i3x3Mode1 = nullptr;
  QAction* Image4i2x2Mode1 = nullptr;
  QAction* Image3i1x1Mode1 = nullptr;

  static constexpr int kBasePositions[5] = {0, 50, 100, 150, 200};
  static constexpr int kTolerances[5] = {0, 50, 100, 150, 200};
  static constexpr int kSettleTimes[8] = {0, 1, 5, 10, 15, 30, 45, 60};

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  class Links;
  void BuildControls();
  void BuildMenus();
  void NameControls();
  // Inverts a checkable item's tick.
  static void Toggle(QAction* item);
  // A radio item of a setting: checks it and writes its value.
  void RadioSettingClick(QAction* item, const char* setting, int value);
  // "Loop Calibration": the run count, then "Calibrate Static Behaviour".
  void LoopCalibrationClick(int count);
  void PlotProfile(QLineSeries* series, const std::int16_t* samples, int n);
  void SyncSettings();

  std::unique_ptr<Links> links_;
  std::unique_ptr<sensorshift::ActuatorCalibration> calibration_;
  bool testImageDone_ = false;
  int flicker_[2] = {};
};

extern TFormAutoCalibration* FormAutoCalibration;

// What the other windows use of it; each answers as a freshly created window
// would while FormAutoCalibration is null.
void ShowAutoCalibrationWindow();
int CalibrationRunsLeft();
void StartNextCalibration();
bool SaveTransferFunctionGraph(const std::string& fileName);
bool OriginalMarloModesChecked();
bool Image9i3x3ModeChecked();
bool Image4i2x2ModeChecked();
bool Image3i1x1ModeChecked();
bool RealQuenforChecked();
void StoreTestImageResult(bool ok, int flickerH, int flickerV);
