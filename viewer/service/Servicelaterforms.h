// The automatic calibration window, not built yet, reduced to what the
// service windows and the main window's calibration commands use of it. No
// such window is created: FormAutoCalibration stays null and callers ask the
// free functions below, which answer as a freshly created window would or
// say that the window is missing. The class moves to Unitautocalibration
// when its feature is built.
#pragma once

#include <string>

class TFormAutoCalibration {
 public:
  // The last stored contrast estimate and the serial number of the camera it
  // was measured on ("EstimateContrast", "EstimateContrastSerNo").
  static void GetContrastEstimate(int& contrast, int& serial);
};
extern TFormAutoCalibration* FormAutoCalibration;

// Shows the automatic calibration window; without it, an information box says
// that it is not available.
void ShowAutoCalibrationWindow();
// The calibration runs still to do (its spin edit CSpinEditCalCnt); 0 without the window.
int CalibrationRunsLeft();
// Counts one run done and starts the next; nothing without the window.
void StartNextCalibration();
// The stored transfer functions drawn and saved as a bitmap; false (no file)
// without the window.
bool SaveTransferFunctionGraph(const std::string& fileName);
// The image-mode items that a commit turns into the mode mask, and the hidden
// marker item: the window checks all four modes and not the marker when it is
// created, which is what these answer without it.
bool OriginalMarloModesChecked();
bool Image9i3x3ModeChecked();
bool Image4i2x2ModeChecked();
bool Image3i1x1ModeChecked();
bool RealQuenforChecked();
// The result of the test-image check handed to the calibration (its two
// flicker figures and the done flag); nothing is kept without the window.
void StoreTestImageResult(bool ok, int flickerH, int flickerV);
