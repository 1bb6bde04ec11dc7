/*
 * Connects the calibration code to the windows that hold its data and controls, so that it need
 * not know those windows. Record access goes through one RecordStore over the EEPROM window's
 * image and edit fields; the free functions drive the register tool, the download notice and the
 * main window. Each window may be absent, in which case calls do nothing or return a fallback such
 * as false, 0 or a default.
 */
#include "viewer/service/Autocalibrationlinks.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include "sensorshift/ActuatorCalibration.h"
#include "viewer/camera/Unitmaincalibration.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitdownloadongoing.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/service/Uniteeprom.h"
#include "viewer/service/Unitlowlevelregisterstuff.h"

namespace {

// The EEPROM window's image and edits.
class RecordStore : public sensorshift::CalibrationRecordStore {
 public:
  sensorshift::EepromImage& Image() override {
    // The reference is valid even without the window, but changes made to the spare image do not
    // reach a window created later.
    return FormEEPROM ? FormEEPROM->EepromImage : spare_;
  }
  void SetCrossTalkEdits(int x2y, int y2x) override {
    if (!FormEEPROM) return;
    FormEEPROM->EditXTalkX2Y->setText(QString::number(x2y));
    FormEEPROM->EditXTalkY2X->setText(QString::number(y2x));
  }
  void Calculate() override {
    if (FormEEPROM) FormEEPROM->BitBtnCalculateClick();
  }
  bool DownloadToCamera(bool stampDate, bool ask, bool silent) override {
    return FormEEPROM && FormEEPROM->DownloadToCamera(stampDate, ask, silent);
  }
  void ActuatorCoefficients(int& x, int& y) override {
    // 170 for X and 100 for Y stand in when there is no window, and are also passed to EditInteger
    // as its default.
    x = FormEEPROM ? EditInteger(FormEEPROM->EditMagicBraskActuatorX->text().toStdString(), 170) : 170;
    y = FormEEPROM ? EditInteger(FormEEPROM->EditMagicBraskActuatorY->text().toStdString(), 100) : 100;
  }
  void SetActuatorCoefficients(int x, int y) override {
    if (!FormEEPROM) return;
    FormEEPROM->EditMagicBraskActuatorX->setText(QString::number(x));
    FormEEPROM->EditMagicBraskActuatorY->setText(QString::number(y));
  }
  int ReadSetting(const char* name, int def) override {
    return TFormRegistry::ReadIntegerDef(name, def);
  }

 private:
  sensorshift::EepromImage spare_;
};

}  // namespace

sensorshift::CalibrationRecordStore& CalibrationRecordStoreLink() {
  // A single store for the whole process, so the spare image keeps its contents between calls.
  static RecordStore store;
  return store;
}

bool WriteActuatorPosition(int x, int y) {
  if (!FormLowLevelRegisterStuff) return false;
  // A scroll bar limits a value to its own range, so a true result means the controls were set,
  // not that x and y were taken unchanged.
  FormLowLevelRegisterStuff->ScrollBarASetPosX->setValue(x);
  FormLowLevelRegisterStuff->ScrollBarASetPosY->setValue(y);
  return true;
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

void RunEepromBackup() {
  if (FormEEPROM) FormEEPROM->BitBtnSaveClick();
}

bool UploadRecordFromCamera(sensorshift::EepromImage& image, ULONG& serial) {
  // Set before the upload is tried, so the caller gets the serial number even when the result is
  // false; image is then left as it was.
  serial = CurrentCameraSerial();
  if (!FormEEPROM || !FormEEPROM->UploadFromCamera()) return false;
  image = FormEEPROM->EepromImage;
  return true;
}

ULONG CurrentCameraSerial() {
  return FormMain ? FormMain->CameraSerialNumber() : 0;
}

void RequestCalibrationTestImage(int kind) {
  if (FormMain) FormMain->AcquireCalibrationImage(kind);
}

void ClickAcquireTestImage() {
  // The click acts as the user's would, so a disabled button does nothing.
  if (FormMain && FormMain->ToolButtonAcquireTestImage) FormMain->ToolButtonAcquireTestImage->click();
}
