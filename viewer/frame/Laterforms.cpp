#include "viewer/frame/Laterforms.h"

TFormLockApp* FormLockApp = nullptr;
TFormVideoCapture* FormVideoCapture = nullptr;

int TFormLockApp::GetAccessLevel() {
  return 0;
}

void TFormVideoCapture::SetCameraFrameRate(float /*fps*/) {}

TFormColorCorrection* FormColorCorrection = nullptr;

void TFormColorCorrection::Show() {}
