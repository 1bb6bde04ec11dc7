#include "viewer/frame/Laterforms.h"

TFormEEPROM* FormEEPROM = nullptr;
TFormCM* FormCM = nullptr;
TFormSnapshot* FormSnapshot = nullptr;
TFormMainFloat* FormMainFloat = nullptr;
TFormFloatGainRGB* FormFloatGainRGB = nullptr;
TWrapQvDLL* WrapQvDLL = nullptr;
TFormSuperImage* FormSuperImage = nullptr;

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

int TFormCM::ApplyColorCorrection(int /*mode*/, bool /*save*/, bool /*queryOnly*/) {
  return 0;
}

void TFormMainFloat::InitCameraControls(int /*camera*/) {}

void TFormFloatGainRGB::RestoreGains() {}
void TFormFloatGainRGB::ResetDigitalGains() {}

bool TWrapQvDLL::GetVersion(ULONG* /*version*/) {
  return false;
}

void TFormSuperImage::RedrawView() {}

TFormColorCorrection* FormColorCorrection = nullptr;

void TFormColorCorrection::Show() {}
