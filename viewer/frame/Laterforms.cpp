#include "viewer/frame/Laterforms.h"

TFormLockApp* FormLockApp = nullptr;
TFormEEPROM* FormEEPROM = nullptr;
TFormCM* FormCM = nullptr;
TFormSnapshot* FormSnapshot = nullptr;
TFormMainFloat* FormMainFloat = nullptr;
TFormFloatGainRGB* FormFloatGainRGB = nullptr;
TFormWorkingJPEG2000* FormWorkingJPEG2000 = nullptr;
TWrapQvDLL* WrapQvDLL = nullptr;
TFormSuperImage* FormSuperImage = nullptr;

int TFormLockApp::GetAccessLevel() {
  return 0;
}

int TFormEEPROM::Scrutinize() {
  return 0;
}
int TFormEEPROM::CheckMovementScheme() {
  return 1;
}

int TFormCM::ApplyColorCorrection(int /*mode*/, bool /*save*/, bool /*queryOnly*/) {
  return 0;
}

void TFormMainFloat::InitCameraControls(int /*camera*/) {}

void TFormFloatGainRGB::RestoreGains() {}
void TFormFloatGainRGB::ResetDigitalGains() {}

void TFormWorkingJPEG2000::LoadAnimation() {}

bool TWrapQvDLL::GetVersion(ULONG* /*version*/) {
  return false;
}

void TFormSuperImage::RedrawView() {}

TFormColorCorrection* FormColorCorrection = nullptr;
TWrapSAJ2k* WrapSAJ2k = nullptr;

void TFormColorCorrection::Show() {}

std::string TWrapSAJ2k::GetJ2kLibraryVersion() {
  return {};
}
std::string TWrapSAJ2k::GetImageLibraryVersion() {
  return {};
}
