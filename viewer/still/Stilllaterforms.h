// Windows of features that the capture flow and the still-image window call
// but that are not built yet, reduced to the operations called. None of them is
// created: each global stays null, callers skip it, and every operation has the
// smallest body that claims nothing. Each class moves to its own unit when its
// feature is built.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

// FPGA register tool: the camera LED.
class TFormLowLevelRegisterStuff {
 public:
  void SetLedBlink(bool on, int interval);
};
extern TFormLowLevelRegisterStuff* FormLowLevelRegisterStuff;

// The calibration-image request of the calibration commands and its hand-over
// to the auto-calibration.
extern bool CalibrationImageRequested;
void HandOverCalibrationImage();
