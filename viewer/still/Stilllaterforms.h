// Windows of features that the capture flow and the still-image window call
// but that are not built yet, reduced to the operations called. None of them is
// created: each global stays null, callers skip it, and every operation has the
// smallest body that claims nothing. Each class moves to its own unit when its
// feature is built.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

// Marlo Ext coefficient window: "Apply when Acquiring", and showing it.
class TFormMarloExt {
 public:
  bool DoAutoChecked() const;
  void Show();
};
extern TFormMarloExt* FormMarloExt;

// Print window: prints "prswp.bmp".
class TFormPrintImage {
 public:
  void Show();
  void BitBtn1Click();
};
extern TFormPrintImage* FormPrintImage;

// FTP client window.
class TFormFTP {
 public:
  void Show();
  bool UploadFile(const std::string& localFile, const std::string& remoteName);
};
extern TFormFTP* FormFTP;

// "Remote File" window asked before an upload; its edit holds the remote name.
class TFormRemoteFileName {
 public:
  void ShowModal();
  std::string EditRemFileName() const;
};
extern TFormRemoteFileName* FormRemoteFileName;

// FPGA register tool: the camera LED.
class TFormLowLevelRegisterStuff {
 public:
  void SetLedBlink(bool on, int interval);
};
extern TFormLowLevelRegisterStuff* FormLowLevelRegisterStuff;

// The calibration-image request of the calibration commands and its hand-over
// to the auto-calibration.
extern bool CalibrationImageRequested;
void HandOverCalibrationImage();
