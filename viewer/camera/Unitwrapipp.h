// TWrapIpp (global WrapIpp): the engineering probe of the outside JPEG library
// "ippjpx": loads it, asks its version record and frees it again, reporting
// each step in its memo. No command of the viewer shows it.
#pragma once

#include <QWidget>

#include "platform/win/Library.h"

class QPushButton;
class TMemo;

// The library's published version record.
struct IppLibraryVersion {
  int major;
  int minor;
  int majorBuild;
  int build;
  char targetCpu[4];
  const char* Name;
  const char* Version;
  const char* BuildDate;
};

class TWrapIpp : public QWidget {
 public:
  explicit TWrapIpp(QWidget* parent = nullptr);

  void FormCreate();
  void BitBtnJPEGClick();
  void Memo1DblClick();

  QPushButton* BitBtnJPEG = nullptr;
  TMemo* Memo1 = nullptr;

 private:
  HMODULE module_ = nullptr;
};

extern TWrapIpp* WrapIpp;
