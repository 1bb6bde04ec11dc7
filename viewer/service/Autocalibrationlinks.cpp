#include "viewer/service/Autocalibrationlinks.h"

#include <QLabel>

#include "sensorshift/ActuatorCalibration.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitdownloadongoing.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"

namespace {

// The EEPROM window is not built yet: the record lives here, nothing is built
// or written, and the download says it failed.
class RecordStore : public sensorshift::CalibrationRecordStore {
 public:
  sensorshift::EepromImage& Image() override { return image_; }
  void SetCrossTalkEdits(int x2y, int y2x) override {
    crossX2Y_ = x2y;
    crossY2X_ = y2x;
  }
  void Calculate() override { LogLine("Calculate: the EEPROM window is not available"); }
  bool DownloadToCamera(bool, bool, bool) override {
    LogLine("Download: the EEPROM window is not available");
    return false;
  }
  void ActuatorCoefficients(int& x, int& y) override {
    x = actX_;
    y = actY_;
  }
  void SetActuatorCoefficients(int x, int y) override {
    actX_ = x;
    actY_ = y;
  }
  int ReadSetting(const char* name, int def) override {
    return TFormRegistry::ReadIntegerDef(name, def);
  }

 private:
  sensorshift::EepromImage image_;
  int crossX2Y_ = 0, crossY2X_ = 0;
  int actX_ = 170, actY_ = 100;
};

}  // namespace

sensorshift::CalibrationRecordStore& CalibrationRecordStoreLink() {
  static RecordStore store;
  return store;
}

bool WriteActuatorPosition(int /*x*/, int /*y*/) {
  return false;  // the register tool is not built yet
}

void ShowDownloadNotice(bool show, const std::string& l1, const std::string& l2,
                        const std::string& l3) {
  if (!FormDownloadOngoing) return;
  if (!show) {
    FormDownloadOngoing->hide();
    return;
  }
  FormDownloadOngoing->LabelMsg1->setText(QString::fromStdString(l1));
  FormDownloadOngoing->LabelMsg2->setText(QString::fromStdString(l2));
  FormDownloadOngoing->LabelMsg3->setText(QString::fromStdString(l3));
  FormDownloadOngoing->show();
}

void RequestCalibrationTestImage(int /*kind*/) {
  LogLine("Test image: the capture of calibration test images is not available");
}

void ClickAcquireTestImage() {
  LogLine("Test image: the capture of calibration test images is not available");
}

void RunEepromBackup() {
  LogLine("Backup: the EEPROM window is not available");
}

bool UploadRecordFromCamera(sensorshift::EepromImage& /*image*/, ULONG& serial) {
  serial = CurrentCameraSerial();
  return false;  // the EEPROM window is not built yet
}

ULONG CurrentCameraSerial() {
  return FormMain ? FormMain->CameraSerialNumber() : 0;
}
