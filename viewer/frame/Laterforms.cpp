#include "viewer/frame/Laterforms.h"

#include <cmath>

#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"

TFormEEPROM* FormEEPROM = nullptr;
TWrapQvDLL* WrapQvDLL = nullptr;
TFormSuperImage* FormSuperImage = nullptr;
TFormVideoCapture* FormVideoCapture = nullptr;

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
