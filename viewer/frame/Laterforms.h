// Windows and bindings of features that are not built yet, reduced to what the
// main window's creation and start-up call on them. Each class moves to its own
// unit when its feature is built (and leaves this header). Until then no such
// window is created: its global stays null, callers skip it, and every
// operation has the smallest body that claims nothing.
#pragma once

#include "platform/win/WinTypes.h"

class QAction;
class QCheckBox;
class QWidget;
struct QvcamSnapshotSettings;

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
  // Movement tables of the high-resolution builds.
  void UploadFromCamera();
  void BuildPwmTable();
  void ShowTables();
};
extern TFormEEPROM* FormEEPROM;

// Colour matrix window.
class TFormCM {
 public:
  int ApplyColorCorrection(int mode, bool save, bool queryOnly);
};
extern TFormCM* FormCM;

// Snapshot settings window.
class TFormSnapshot {
 public:
  bool CheckCompliance();
  bool FillSnapshotRecord(QvcamSnapshotSettings* settings);
  QCheckBox* CheckBoxUseSnapShot = nullptr;
};
extern TFormSnapshot* FormSnapshot;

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
};
extern TFormMainFloat* FormMainFloat;

// Colour gain window.
class TFormFloatGainRGB {
 public:
  void RestoreGains();
  void ResetDigitalGains();
};
extern TFormFloatGainRGB* FormFloatGainRGB;

// Panel of the outside processing library "qv".
class TWrapQvDLL {
 public:
  bool GetVersion(ULONG* version);
};
extern TWrapQvDLL* WrapQvDLL;

// Colour-correction window of the still image.
class TFormColorCorrection {
 public:
  void Show();
};
extern TFormColorCorrection* FormColorCorrection;
