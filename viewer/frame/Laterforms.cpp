/*
 * Defines the two window globals as null and gives the operations minimal bodies: queries return
 * fixed results, the rest do nothing, and GetVersion leaves the caller's version untouched.
 */
#include "viewer/frame/Laterforms.h"

#include <cmath>

#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"

TFormEEPROM* FormEEPROM = nullptr;
TWrapQvDLL* WrapQvDLL = nullptr;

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
