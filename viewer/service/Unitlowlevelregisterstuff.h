// TFormLowLevelRegisterStuff (global FormLowLevelRegisterStuff): the service
// window of the camera's FPGA registers. It reads and writes single registers
// by hexadecimal address and value, sets the actuators' position through their
// position registers and the latch bit, switches the tag register and blinks
// the camera's LED. Every access goes through the camera binding's FpgaRead
// and FpgaWrite on the current camera.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTimer;

// Registers of the tool (decimal addresses).
namespace fpgareg {
inline constexpr int Led = 2;       // bit 0
inline constexpr int Control = 32;  // bit 0 tag on, bit 1 position latch
inline constexpr int XHigh1 = 35, XLow1 = 36, YHigh1 = 37, YLow1 = 38;
inline constexpr int XHigh2 = 39, XLow2 = 40, YHigh2 = 41, YLow2 = 42;
inline constexpr int Tag = 43;
}  // namespace fpgareg

// ---- Module state (main thread)
extern int ActuatorPositionX;  // the last position given, before inversion
extern int ActuatorPositionY;
extern bool LedBlinking;
// The module state as a fresh program has it (tests).
void ResetRegisterToolState();

// ---- Pure logic
// A hexadecimal edit's number; none when the text is not one.
std::optional<int> HexEditValue(std::string_view text);
// The register value of a position: inverted over the scroll bars' range
// 0 ... 1023 when asked, 103 written as 104.
int RegisterPosition(int position, bool invert);
// "(0x67,0x00) = (104,0)".
std::string PositionLabelText(int x, int y, int registerX, int registerY);

class TFormLowLevelRegisterStuff : public QWidget {
 public:
  explicit TFormLowLevelRegisterStuff(QWidget* parent = nullptr);

  void FormCreate();
  // Writes a position; tag 255 means no tag and no log line.
  void SetActuatorPosition(int tag, int x, int y);
  void SetLedBlink(bool on, int periodMs);

  // ---- Handlers
  void ScrollBarASetPosXChange();
  void ScrollBarASetPosYChange();
  void CheckBoxInvertClick();
  void CheckBoxLEDClick();
  void TimerLEDTimer();
  void EditTagChange();
  void CheckBoxTagClick();
  void BitBtnRegRdClick();
  void BitBtnRegWrClick();

  QLineEdit* EditFpgaOffs = nullptr;
  QLineEdit* EditFpgaVal = nullptr;
  QPushButton* BitBtnRegRd = nullptr;
  QPushButton* BitBtnRegWr = nullptr;
  QCheckBox* CheckBoxReadBack = nullptr;
  QScrollBar* ScrollBarASetPosX = nullptr;
  QScrollBar* ScrollBarASetPosY = nullptr;
  QCheckBox* CheckBoxInvertX = nullptr;  // hidden
  QCheckBox* CheckBoxInvertY = nullptr;  // hidden
  QCheckBox* CheckBoxLED = nullptr;
  QLineEdit* EditTag = nullptr;
  QCheckBox* CheckBoxTag = nullptr;
  QLabel* LabelPosXY = nullptr;
  QTimer* TimerLED = nullptr;  // 250 ms, runs from creation
};

extern TFormLowLevelRegisterStuff* FormLowLevelRegisterStuff;
