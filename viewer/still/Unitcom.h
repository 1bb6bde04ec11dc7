// TFormCOM (global FormCOM): the hidden port window of the XY stage. It finds
// the first parallel port at start-up, logs what it found and writes the
// stage's bytes to that port's data register (platform/ports).
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

#include "platform/win/WinTypes.h"

class QLabel;
class QListWidget;
class QToolButton;

// Base address of LPT1 found at start-up; 0 when there is none.
extern std::uint16_t Lpt1BaseAddress;
// The line the detection logged (the stage window shows it too).
extern std::string Lpt1DetectionText;

// The log line of the start-up detection of port n: "LPT<n> found at: 0x<hex>",
// "LPT<n> Error" or "LPT<n> Absent".
std::string DetectionLogLine(int n, std::uint16_t base, int error);
// A line of the port list: "LPT <n>: <hex>H", "LPT <n>: Error" or "LPT <n>: absent".
std::string PortListLine(int n, std::uint16_t base, int error);

class TFormCOM : public QWidget {
 public:
  explicit TFormCOM(QWidget* parent = nullptr);

  void FormCreate();
  void DetectLpt1();
  // Writes the byte to LPT1 when there is one.
  void WriteByte(BYTE value);
  void SpeedButtonDetectComPortsClick();

  QLabel* LabelNTPortVersion = nullptr;
  QListWidget* ListBox1 = nullptr;
  QToolButton* SpeedButtonDetectComPorts = nullptr;
};

extern TFormCOM* FormCOM;
