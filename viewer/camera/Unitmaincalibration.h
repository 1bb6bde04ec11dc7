// The main window's calibration and service commands of the sensor-shift
// camera: module state shared with the capture flow, which captures the
// calibration test image and hands it over when the build is complete. The
// commands themselves are TFormMain methods (Unitmaincalibration.cpp).
#pragma once

#include <functional>
#include <string>

#include "platform/win/WinTypes.h"

// A calibration test image was asked for; the capture completion consumes it.
extern bool TestImageRequested;
// The kind asked for: 1 checks the image in log-only form.
extern BYTE TestImageKind;

// The capture completion's hand-over of a requested test image (main thread):
// checks it as a calibration test image and passes the result on to the
// automatic calibration, or starts the calibration's next run.
void HandOverCalibrationImage();

// Opens a document in the desktop's viewer; tests replace it.
extern std::function<bool(const std::string& path)> OpenDocumentFile;
