// The main window's calibration and service commands of the sensor-shift camera.
#include "viewer/camera/Unitmaincalibration.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>

#include "viewer/camera/Unitmainfloat.h"
#include "viewer/service/Servicelaterforms.h"
#include "viewer/still/Unitsuperimage.h"

bool TestImageRequested = false;
BYTE TestImageKind = 0;

std::function<bool(const std::string& path)> OpenDocumentFile = [](const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
};

void HandOverCalibrationImage() {
  if (FormMainFloat && FormMainFloat->BitBtnOutputWindow)
    FormMainFloat->BitBtnOutputWindow->setEnabled(true);
  if (!FormSuperImage) return;
  if (CalibrationRunsLeft() > 0) {
    FormSuperImage->CheckCalibrationImage(true, nullptr, nullptr);
    StartNextCalibration();
    return;
  }
  int flickerH = 0, flickerV = 0;
  const bool ok = FormSuperImage->CheckCalibrationImage(TestImageKind == 1, &flickerH, &flickerV);
  StoreTestImageResult(ok, flickerH, flickerV);
}
