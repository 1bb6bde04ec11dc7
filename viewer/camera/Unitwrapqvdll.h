// TWrapQvDLL (global WrapQvDLL): the engineering panel over the outside
// high-resolution processing library "qv", loaded by name for each action and
// freed after it. The library is not part of this system; where it is absent
// (as on Linux) every action does nothing but what the panel does without it.
// GetVersion also serves the start-up log and the camera report.
#pragma once

#include <QWidget>
#include <string>

#include "platform/win/Library.h"
#include "platform/win/WinTypes.h"

class QCheckBox;
class QProgressBar;
class QPushButton;
class TMemo;

// The capture code names the panel lists ("QV_LOW2HIGH_X4"); "" for other codes.
std::string QvCaptureCodeName(ULONG code);

// What the panel hands "_qv_Low2High" (the library's record, in memory order).
struct QvImageBlock {
  ULONG input = 0;  // no input image
  USHORT reserved1 = 0;
  USHORT inputWidth = 1280;
  USHORT inputHeight = 1024;
  USHORT reserved2 = 0;
  BYTE* output = nullptr;
  USHORT outputWidth = 2560;
  USHORT outputHeight = 2048;
};
extern "C" {
using QvProgressFn = BOOL (*)(ULONG, ULONG);
}
struct QvCallbackBlock {
  QvProgressFn callback = nullptr;
  ULONG reserved = 0;
};
struct QvLow2HighRecord {
  BYTE a = 2;
  BYTE b = 1;
  BYTE c = 10;
  BYTE reserved = 0;
  ULONG zero = 0;
  QvCallbackBlock* callbacks = nullptr;
  QvImageBlock* image = nullptr;
};

class TWrapQvDLL : public QWidget {
 public:
  explicit TWrapQvDLL(QWidget* parent = nullptr);

  void FormCreate();
  bool GetVersion(ULONG* version);

  void BitBtnInitClick();
  void BitBtnSupportedClick();
  void BitBtnVersionClick();
  void BitBtnKelvoPolateClick();
  void BitBtnSetModeClick();
  void BitBtnIsThisFunctionSupportedClick();
  void CheckBoxSaveTmpImagesClick();
  void Memo1DblClick();

  QPushButton* BitBtnInit = nullptr;
  QPushButton* BitBtnSupported = nullptr;
  QPushButton* BitBtnVersion = nullptr;
  QPushButton* BitBtnKelvoPolate = nullptr;
  QPushButton* BitBtnSetMode = nullptr;
  QPushButton* BitBtnIsThisFunctionSupported = nullptr;
  QCheckBox* CheckBoxDebugPrint = nullptr;
  QCheckBox* CheckBoxInitDebug = nullptr;
  QCheckBox* CheckBoxx2x4 = nullptr;
  QCheckBox* CheckBoxSaveTmpImages = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  TMemo* Memo1 = nullptr;

 private:
  // Loads "qv" (with the Debug Print line); null when it cannot be loaded.
  HMODULE Load();
};

extern TWrapQvDLL* WrapQvDLL;
