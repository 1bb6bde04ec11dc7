// Windows and bindings of features that are not built yet, reduced to what the
// main window's creation and start-up call on them. Each class moves to its own
// unit when its feature is built (and leaves this header). Until then no such
// window is created: its global stays null, callers skip it, and every
// operation has the smallest body that claims nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

class QAction;
class QLabel;
class QWidget;

// The engineering access code: the level while the lock is open.
inline constexpr int EngineeringCode = 5903718;

// Engineering access lock. Not built: the lock is never open.
class TFormLockApp {
 public:
  static int GetAccessLevel();
};
extern TFormLockApp* FormLockApp;

// EEPROM window of the sensor-shift service.
class TFormEEPROM {
 public:
  int Scrutinize();
  int CheckMovementScheme();
  // Reads nothing yet.
  void UploadFromCamera();
  // No report yet: the empty list.
  std::vector<std::string> GetCalibrationReport(bool withExtraLines);
};
extern TFormEEPROM* FormEEPROM;

// Colour matrix window. ApplyColorCorrection sets the camera's colour-correction
// mode (property 65) and stores it; the matrices of the modes are not loaded.
class TFormCM {
 public:
  int ApplyColorCorrection(int mode, bool save, bool queryOnly);
  void Show();
};
extern TFormCM* FormCM;

// Floating camera window.
class TFormMainFloat {
 public:
  void InitCameraControls(int camera);
  QWidget* BitBtnOutputWindow = nullptr;
  QWidget* BitBtnGrabHiRes = nullptr;
  QWidget* UpDownQuality = nullptr;
  QWidget* HotLinkLabelGainRGB = nullptr;
  QWidget* TrackBarHue = nullptr;
  QWidget* HotLinkLabelHue = nullptr;
  QWidget* TrackBarSaturation = nullptr;
  QWidget* HotLinkLabelSaturation = nullptr;
  QLabel* LabelFrameRate = nullptr;
};
extern TFormMainFloat* FormMainFloat;

// Colour gain window.
class TFormFloatGainRGB {
 public:
  void RestoreGains();
  void ResetDigitalGains();
  void SyncWithCamera();
  void Show();
  void Close();
};
extern TFormFloatGainRGB* FormFloatGainRGB;

// AVI recorder window.
class TFormVideoCapture {
 public:
  void SetCameraFrameRate(float fps);
};
extern TFormVideoCapture* FormVideoCapture;

// Panel of the outside processing library "qv".
class TWrapQvDLL {
 public:
  bool GetVersion(ULONG* version);
};
extern TWrapQvDLL* WrapQvDLL;

// Still-image window.
class TFormSuperImage {
 public:
  void RedrawView();
  // A single still into the still image; false: nothing was captured.
  bool GrabStillImage(bool flag);
  QAction* View1 = nullptr;
  QAction* Color1 = nullptr;  // annotation colour
  QAction* Font1 = nullptr;   // annotation font
};
extern TFormSuperImage* FormSuperImage;

// Colour-correction window of the still image.
class TFormColorCorrection {
 public:
  void Show();
};
extern TFormColorCorrection* FormColorCorrection;
