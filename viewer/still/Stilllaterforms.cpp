#include "viewer/still/Stilllaterforms.h"

TFormFilterTest* FormFilterTest = nullptr;
bool FilterOriginalTaken = false;
BYTE* FilterLastCopy = nullptr;
int FilterLastCopyWidth = 0;
int FilterLastCopyHeight = 0;
COLORREF BlackClampReference = 0;
TFormLowLevelRegisterStuff* FormLowLevelRegisterStuff = nullptr;
bool CalibrationImageRequested = false;

// No filter is applied.
void TFormFilterTest::ApplyFilter(int /*id*/) {}

void TFormLowLevelRegisterStuff::SetLedBlink(bool /*on*/, int /*interval*/) {}

// No calibration takes the image.
void HandOverCalibrationImage() {}
