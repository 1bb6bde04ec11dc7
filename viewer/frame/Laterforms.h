// Windows and bindings of features that are not built yet, reduced to what the
// main window's creation and start-up call on them. Each class moves to its own
// unit when its feature is built (and leaves this header). Until then no such
// window is created: its global stays null, callers skip it, and every
// operation has the smallest body that claims nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/win/WinTypes.h"
#include "viewer/frame/Unitlockapp.h"

class QAction;

// EEPROM window of the sensor-shift service.
class TFormEEPROM {
 public:
  int Scrutinize();
  int CheckMovementScheme();
  // Reads nothing yet; the movement tables of the high-resolution builds stay
  // as the camera holds them.
  void UploadFromCamera();
  void BuildPwmTable();
  void ShowTables();
  // No report yet: the empty list.
  std::vector<std::string> GetCalibrationReport(bool withExtraLines);
};
extern TFormEEPROM* FormEEPROM;

// Panel of the outside processing library "qv".
class TWrapQvDLL {
 public:
  bool GetVersion(ULONG* version);
};
extern TWrapQvDLL* WrapQvDLL;
