// What the automatic calibration window needs of the other windows: the EEPROM
// window (record, table build, download, backup), the register tool (actuator
// position), the download notice and the main window's test-image capture.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

namespace sensorshift {
class CalibrationRecordStore;
struct EepromImage;
}  // namespace sensorshift

// The EEPROM window's image and edits as the calibration machines use them.
sensorshift::CalibrationRecordStore& CalibrationRecordStoreLink();
// The register tool's X and Y position controls; false when nothing was written.
bool WriteActuatorPosition(int x, int y);
// The download notice window with its three lines; hidden when show is false.
void ShowDownloadNotice(bool show, const std::string& l1, const std::string& l2,
                        const std::string& l3);
// The main window's calibration test image of the given kind.
void RequestCalibrationTestImage(int kind);
// The main window's tool button "Acquire Test Image".
void ClickAcquireTestImage();
// The EEPROM window's backup command.
void RunEepromBackup();
// The camera's image read through the EEPROM window, and the camera's serial
// number; false when it could not be read.
bool UploadRecordFromCamera(sensorshift::EepromImage& image, ULONG& serial);
ULONG CurrentCameraSerial();
