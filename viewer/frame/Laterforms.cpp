#include "viewer/frame/Laterforms.h"

TFormLockApp* FormLockApp = nullptr;
TFormSuperImage* FormSuperImage = nullptr;
TFormVideoCapture* FormVideoCapture = nullptr;

int TFormLockApp::GetAccessLevel() {
  return 0;
}

void TFormSuperImage::RedrawView() {}

// The still-image window is not built: nothing is captured.
bool TFormSuperImage::GrabStillImage(bool /*flag*/) {
  return false;
}

void TFormVideoCapture::SetCameraFrameRate(float /*fps*/) {}

TFormColorCorrection* FormColorCorrection = nullptr;

void TFormColorCorrection::Show() {}
