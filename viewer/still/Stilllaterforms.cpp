#include "viewer/still/Stilllaterforms.h"

TFormMarloExt* FormMarloExt = nullptr;
TFormPrintImage* FormPrintImage = nullptr;
TFormFTP* FormFTP = nullptr;
TFormRemoteFileName* FormRemoteFileName = nullptr;
TFormLowLevelRegisterStuff* FormLowLevelRegisterStuff = nullptr;
bool CalibrationImageRequested = false;

bool TFormMarloExt::DoAutoChecked() const {
  return false;
}

// The window does not exist yet: nothing is shown.
void TFormMarloExt::Show() {}

// Nothing is printed.
void TFormPrintImage::Show() {}
void TFormPrintImage::BitBtn1Click() {}

// Nothing is uploaded.
void TFormFTP::Show() {}
bool TFormFTP::UploadFile(const std::string& /*localFile*/, const std::string& /*remoteName*/) {
  return false;
}

void TFormRemoteFileName::ShowModal() {}
std::string TFormRemoteFileName::EditRemFileName() const {
  return {};
}

void TFormLowLevelRegisterStuff::SetLedBlink(bool /*on*/, int /*interval*/) {}

// No calibration takes the image.
void HandOverCalibrationImage() {}
