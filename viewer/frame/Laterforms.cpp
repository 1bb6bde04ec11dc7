#include "viewer/frame/Laterforms.h"

TFormLockApp* FormLockApp = nullptr;
TFormVideoCapture* FormVideoCapture = nullptr;

int TFormLockApp::GetAccessLevel() {
  return 0;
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
