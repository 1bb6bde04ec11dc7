#include "viewer/frame/Laterforms.h"

TFormLockApp* FormLockApp = nullptr;
TFormEEPROM* FormEEPROM = nullptr;
TFormCM* FormCM = nullptr;
TFormSnapshot* FormSnapshot = nullptr;
TFormMainFloat* FormMainFloat = nullptr;
TFormFloatGainRGB* FormFloatGainRGB = nullptr;
TWrapQvDLL* WrapQvDLL = nullptr;

int TFormLockApp::GetAccessLevel() {
  return 0;
}

int TFormEEPROM::Scrutinize() {
  return 0;
}
int TFormEEPROM::CheckMovementScheme() {
  return 1;
}
// The camera's own tables stay in use.
void TFormEEPROM::UploadFromCamera() {}
void TFormEEPROM::BuildPwmTable() {}
void TFormEEPROM::ShowTables() {}

int TFormCM::ApplyColorCorrection(int /*mode*/, bool /*save*/, bool /*queryOnly*/) {
  return 0;
}

// No snapshot settings: never compliant, no record filled.
bool TFormSnapshot::CheckCompliance() {
  return false;
}
bool TFormSnapshot::FillSnapshotRecord(QvcamSnapshotSettings* /*settings*/) {
  return false;
}

void TFormMainFloat::InitCameraControls(int /*camera*/) {}

void TFormFloatGainRGB::RestoreGains() {}
void TFormFloatGainRGB::ResetDigitalGains() {}

bool TWrapQvDLL::GetVersion(ULONG* /*version*/) {
  return false;
}

TFormColorCorrection* FormColorCorrection = nullptr;

void TFormColorCorrection::Show() {}
