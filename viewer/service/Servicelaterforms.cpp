/*
 * Gives fixed answers for calibration and service features: opening the window shows a notice, no
 * runs are left, saving a graph reports failure and test results are dropped. The contrast
 * estimate alone comes from stored settings.
 */
#include "viewer/service/Servicelaterforms.h"

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Unitregistry.h"

TFormAutoCalibration* FormAutoCalibration = nullptr;

void TFormAutoCalibration::GetContrastEstimate(int& contrast, int& serial) {
  // Both values are 0 when nothing is stored; FlickerLimit answers a contrast of 0 with its
  // default, 19.
  serial = TFormRegistry::ReadIntegerDef("EstimateContrastSerNo", 0);
  contrast = TFormRegistry::ReadIntegerDef("EstimateContrast", 0);
}

void ShowAutoCalibrationWindow() {
  vcl::MessageBox("The automatic calibration window is not available in this version.",
                  vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
}

int CalibrationRunsLeft() {
  return 0;
}

void StartNextCalibration() {}

bool SaveTransferFunctionGraph(const std::string& /*fileName*/) {
  return false;
}

bool OriginalMarloModesChecked() {
  return true;
}
bool Image9i3x3ModeChecked() {
  return true;
}
bool Image4i2x2ModeChecked() {
  return true;
}
bool Image3i1x1ModeChecked() {
  return true;
}
bool RealQuenforChecked() {
  return false;
}

void StoreTestImageResult(bool /*ok*/, int /*flickerH*/, int /*flickerV*/) {}
