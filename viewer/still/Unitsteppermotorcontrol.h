// TFormStepperMotorControl (global FormStepperMotorControl): the "XY Table
// Control" window. Two four-phase stepper motors on the data lines of the
// first parallel port (X on the low four bits, Y on the high four) move one
// full step per timer tick towards the targets set with the scroll bars.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <array>

#include "platform/win/WinTypes.h"

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QSpinBox;
class QTimer;

// Two adjacent coils on at each phase (full steps); X takes the low nibble,
// Y the high one.
inline constexpr std::array<BYTE, 8> StepperPhaseTable = {0xCC, 0x66, 0x33, 0x99,
                                                          0xCC, 0x66, 0x33, 0x99};
// The port byte of the two motors' phases (0..7).
BYTE StepperPortByte(int xPhase, int yPhase);

// The stepping period in ms: the setting "StepperMotorPeriod", 1..1000. The
// default 16 ms is one tick of the system timer the stage was made for
// (about 60 steps a second).
inline constexpr int DefaultStepperPeriodMs = 16;
int StepperPeriodMs();

class TFormStepperMotorControl : public QWidget {
 public:
  explicit TFormStepperMotorControl(QWidget* parent = nullptr);

  void FormCreate();
  void ScrollBarForceStepperMotorXChange();
  void ScrollBarForceStepperMotorYChange();
  void BitBtnResetMotorsClick();
  void Button1Click();
  // Off to on energises the coils at the current phases, on to off writes 0.
  void SetMotorsEnabled(bool on);
  void TimerStepperMotorTimer();
  // Stores a new stepping period (ms) and applies it to the timer.
  void SpinEditStepPeriodChange();

  bool MotorsEnabled = false;
  int MotorXPosition = 0;
  int MotorYPosition = 0;
  int MotorXTarget = 0;
  int MotorYTarget = 0;
  int MotorXPhase = 0;
  int MotorYPhase = 0;
  // The mean period between the last ticks, in ms (0 until measured).
  double MeasuredPeriodMs = 0;

  QGroupBox* GroupBoxMoveTable = nullptr;
  QScrollBar* ScrollBarForceStepperMotorX = nullptr;
  QScrollBar* ScrollBarForceStepperMotorY = nullptr;
  QPushButton* BitBtnResetMotors = nullptr;
  QPushButton* Button1 = nullptr;
  QLabel* LabelActualX = nullptr;
  QLabel* LabelActualY = nullptr;
  QLabel* LabelDesiredX = nullptr;
  QLabel* LabelDesiredY = nullptr;
  QFrame* PanelStepperMotorX = nullptr;
  QFrame* PanelStepperMotorY = nullptr;
  QSpinBox* SpinEditStepPeriod = nullptr;
  QLabel* LabelStepPeriod = nullptr;
  QLabel* LabelPort = nullptr;  // the port the stage drives
  QWidget* Plot = nullptr;      // target and position on the table's travel
  QTimer* TimerStepperMotor = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void MeasureTick();
  QElapsedTimer measureClock_;
  int measuredTicks_ = 0;
};

extern TFormStepperMotorControl* FormStepperMotorControl;
