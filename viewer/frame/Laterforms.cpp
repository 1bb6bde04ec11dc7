#include "viewer/frame/Laterforms.h"

TFormLockApp* FormLockApp = nullptr;
TFormEEPROM* FormEEPROM = nullptr;
TWrapQvDLL* WrapQvDLL = nullptr;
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
void TFormEEPROM::BuildPwmTable() {}
void TFormEEPROM::ShowTables() {}
std::vector<std::string> TFormEEPROM::GetCalibrationReport(bool /*withExtraLines*/) {
  return {};
}

bool TWrapQvDLL::GetVersion(ULONG* /*version*/) {
  return false;
}

void TFormVideoCapture::SetCameraFrameRate(float /*fps*/) {}

TFormColorCorrection* FormColorCorrection = nullptr;

void TFormColorCorrection::Show() {}
// No tables yet: the image is left as it is.
void TFormColorCorrection::Start() {}
int TFormColorCorrection::ShowModal() {
  return 2;
}
void TFormColorCorrection::ApplyToStillImage() {}

TFormBrightnessAndContrast* FormBrightnessAndContrast = nullptr;
void TFormBrightnessAndContrast::Start() {}
int TFormBrightnessAndContrast::ShowModal() {
  return 2;
}
