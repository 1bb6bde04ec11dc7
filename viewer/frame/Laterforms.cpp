#include "viewer/frame/Laterforms.h"

#include <cmath>

#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"

TFormLockApp* FormLockApp = nullptr;
TFormEEPROM* FormEEPROM = nullptr;
TFormCM* FormCM = nullptr;
TFormMainFloat* FormMainFloat = nullptr;
TFormFloatGainRGB* FormFloatGainRGB = nullptr;
TWrapQvDLL* WrapQvDLL = nullptr;
TFormSuperImage* FormSuperImage = nullptr;
TFormVideoCapture* FormVideoCapture = nullptr;

int TFormLockApp::GetAccessLevel() {
  return 0;
}

int TFormEEPROM::Scrutinize() {
  return 0;
}
int TFormEEPROM::CheckMovementScheme() {
  return 1;
}
void TFormEEPROM::UploadFromCamera() {}
std::vector<std::string> TFormEEPROM::GetCalibrationReport(bool /*withExtraLines*/) {
  return {};
}

int TFormCM::ApplyColorCorrection(int mode, bool save, bool queryOnly) {
  if (!WrapBrcam || CurrentCameraHandle == 0) return 0;
  CameraCorrectionMatrix = mode;
  float value = 0;
  LONG flags = 0;
  WrapBrcam->GetProperty(0, camprop::ColorCorrectionMode, &value, &flags);
  int result = int(std::trunc(value));
  if (queryOnly) return result;
  // The two template modes run on the custom matrix; unknown modes report 117.
  float sent = float(mode);
  if (mode == 100 || mode == 101) sent = 15.0f;
  const bool known = (mode >= 0 && mode <= 5) || mode == 100 || mode == 101;
  if (!known) result = 117;
  WrapBrcam->SetProperty(0, camprop::ColorCorrectionMode, sent, flags);
  if (mode != 15 && save) TFormRegistry::WriteInteger("ColorCorrection", mode);
  return result;
}

void TFormCM::Show() {}

void TFormMainFloat::InitCameraControls(int /*camera*/) {}

void TFormFloatGainRGB::RestoreGains() {}
void TFormFloatGainRGB::ResetDigitalGains() {}
void TFormFloatGainRGB::SyncWithCamera() {}
void TFormFloatGainRGB::Show() {}
void TFormFloatGainRGB::Close() {}

bool TWrapQvDLL::GetVersion(ULONG* /*version*/) {
  return false;
}

void TFormSuperImage::RedrawView() {}

// The still-image window is not built: nothing is captured.
bool TFormSuperImage::GrabStillImage(bool /*flag*/) {
  return false;
}

void TFormVideoCapture::SetCameraFrameRate(float /*fps*/) {}

TFormColorCorrection* FormColorCorrection = nullptr;

void TFormColorCorrection::Show() {}
