#include "viewer/still/Stilllaterforms.h"

TFormLowLevelRegisterStuff* FormLowLevelRegisterStuff = nullptr;
bool CalibrationImageRequested = false;

void TFormLowLevelRegisterStuff::SetLedBlink(bool /*on*/, int /*interval*/) {}

// No calibration takes the image.
void HandOverCalibrationImage() {}
