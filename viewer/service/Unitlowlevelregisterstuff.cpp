/*
 * Drives the camera's FPGA registers from a small Qt window. The constructor creates and connects
 * the widgets and then calls FormCreate, which already writes to the camera. The handlers reach
 * the hardware through Read and Write, which simply fail when there is no camera binding. Scroll
 * bars and invert boxes meet in SetActuatorPosition, which keeps the raw position in globals so
 * that moving one axis can resend the other. Blinking is shared between SetLedBlink, which sets a
 * flag, and the timer handler, which acts on it and stops the timer.
 */
#include "viewer/service/Unitlowlevelregisterstuff.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <charconv>
#include <cstdio>

#include "platform/vcl/Dialogs.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Unitapplicationinfo.h"

int ActuatorPositionX = 0;
int ActuatorPositionY = 0;
bool LedBlinking = false;

TFormLowLevelRegisterStuff* FormLowLevelRegisterStuff = nullptr;

void ResetRegisterToolState() {
  ActuatorPositionX = ActuatorPositionY = 0;
  LedBlinking = false;
}

namespace {

// Serves as both the scroll bars' upper end and the mirror point of the inversion. With one value
// for both, an inverted position stays within 0 to 1023.
constexpr int kPositionMax = 1023;

// Pads to two digits but does not cut longer values: 5 gives "05" and 1023 gives "3FF".
std::string Hex2(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", unsigned(value));
  return text;
}

bool Read(int address, BYTE* value) {
  return WrapBrcam && WrapBrcam->FpgaRead(0, BYTE(address), value);
}

// Only the low byte of address and value goes out, so callers may pass int results of bit
// operations, such as control & ~0x02.
bool Write(int address, int value) {
  return WrapBrcam && WrapBrcam->FpgaWrite(0, BYTE(address), BYTE(value));
}

void WriteFailed(const char* text) {
  vcl::MessageBox(text, vcl::kViewerCaption, vcl::MB_ICONERROR);
}

}  // namespace

// Spaces around the number are dropped, but the rest must be hexadecimal digits to the end: "1F"
// gives 31, while "0x1F" gives none because parsing stops at the x. More than 32 bits gives none
// as well. Eight digits from 80000000 up turn negative, "FFFFFFFF" into -1.
std::optional<int> HexEditValue(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return int(value);
}

// The test for 103 comes after the inversion, since it concerns the value that reaches the
// register: position 920 inverted is 1023 - 920 = 103 and becomes 104.
int RegisterPosition(int position, bool invert) {
  const int value = invert ? kPositionMax - position : position;
  return value == 103 ? 104 : value;
}

std::string PositionLabelText(int x, int y, int registerX, int registerY) {
  return "(0x" + Hex2(x) + ",0x" + Hex2(y) + ") = (" + std::to_string(registerX) + "," +
         std::to_string(registerY) + ")";
}

TFormLowLevelRegisterStuff::TFormLowLevelRegisterStuff(QWidget* parent) : QWidget(parent) {
  setObjectName("FormLowLevelRegisterStuff");
  setWindowFlags(Qt::Window);
  auto* grid = new QGridLayout(this);
  EditFpgaOffs = new QLineEdit("00", this);
  EditFpgaOffs->setObjectName("EditFpgaOffs");
  EditFpgaOffs->setMaximumWidth(50);
  EditFpgaVal = new QLineEdit("00", this);
  EditFpgaVal->setObjectName("EditFpgaVal");
  EditFpgaVal->setMaximumWidth(50);
  BitBtnRegRd = new QPushButton("Rd", this);
  BitBtnRegRd->setObjectName("BitBtnRegRd");
  BitBtnRegRd->setToolTip("Read Register");
  BitBtnRegWr = new QPushButton("Wr", this);
  BitBtnRegWr->setObjectName("BitBtnRegWr");
  BitBtnRegWr->setToolTip("Write Register");
  CheckBoxReadBack = new QCheckBox("ReadBack", this);
  CheckBoxReadBack->setObjectName("CheckBoxReadBack");
  auto scrollBar = [this](const char* name) {
    auto* bar = new QScrollBar(Qt::Horizontal, this);
    bar->setObjectName(name);
    bar->setMinimumWidth(260);
    return bar;
  };
  ScrollBarASetPosX = scrollBar("ScrollBarASetPosX");
  ScrollBarASetPosY = scrollBar("ScrollBarASetPosY");
  CheckBoxInvertX = new QCheckBox("Invert X", this);
  CheckBoxInvertX->setObjectName("CheckBoxInvertX");
  CheckBoxInvertX->hide();
  CheckBoxInvertY = new QCheckBox("Invert Y", this);
  CheckBoxInvertY->setObjectName("CheckBoxInvertY");
  CheckBoxInvertY->hide();
  CheckBoxLED = new QCheckBox("LED", this);
  CheckBoxLED->setObjectName("CheckBoxLED");
  EditTag = new QLineEdit(this);
  EditTag->setObjectName("EditTag");
  EditTag->setMaximumWidth(50);
  CheckBoxTag = new QCheckBox("Tag", this);
  CheckBoxTag->setObjectName("CheckBoxTag");
  LabelPosXY = new QLabel(this);
  LabelPosXY->setObjectName("LabelPosXY");

  grid->addWidget(new QLabel("Addr", this), 0, 0);
  grid->addWidget(EditFpgaOffs, 0, 1);
  grid->addWidget(new QLabel("Value", this), 0, 2);
  grid->addWidget(EditFpgaVal, 0, 3);
  grid->addWidget(BitBtnRegRd, 0, 4);
  grid->addWidget(BitBtnRegWr, 0, 5);
  grid->addWidget(CheckBoxReadBack, 0, 6);
  grid->addWidget(new QLabel("X", this), 1, 0);
  grid->addWidget(ScrollBarASetPosX, 1, 1, 1, 5);
  grid->addWidget(CheckBoxInvertX, 1, 6);
  grid->addWidget(new QLabel("Y", this), 2, 0);
  grid->addWidget(ScrollBarASetPosY, 2, 1, 1, 5);
  grid->addWidget(CheckBoxInvertY, 2, 6);
  grid->addWidget(LabelPosXY, 3, 1, 1, 5);
  grid->addWidget(CheckBoxLED, 4, 0);
  grid->addWidget(CheckBoxTag, 4, 2);
  grid->addWidget(EditTag, 4, 3);

  TimerLED = new QTimer(this);
  TimerLED->setObjectName("TimerLED");
  TimerLED->setInterval(250);
  // The lambdas hold this without a context object. The senders are children of the window, so the
  // connections end when it is destroyed.
  QObject::connect(TimerLED, &QTimer::timeout, [this] { TimerLEDTimer(); });

  QObject::connect(ScrollBarASetPosX, &QScrollBar::valueChanged,
                   [this] { ScrollBarASetPosXChange(); });
  QObject::connect(ScrollBarASetPosY, &QScrollBar::valueChanged,
                   [this] { ScrollBarASetPosYChange(); });
  QObject::connect(CheckBoxInvertX, &QCheckBox::clicked, [this] { CheckBoxInvertClick(); });
  QObject::connect(CheckBoxInvertY, &QCheckBox::clicked, [this] { CheckBoxInvertClick(); });
  QObject::connect(CheckBoxLED, &QCheckBox::clicked, [this] { CheckBoxLEDClick(); });
  QObject::connect(CheckBoxTag, &QCheckBox::clicked, [this] { CheckBoxTagClick(); });
  QObject::connect(EditTag, &QLineEdit::textChanged, [this] { EditTagChange(); });
  QObject::connect(BitBtnRegRd, &QPushButton::clicked, [this] { BitBtnRegRdClick(); });
  QObject::connect(BitBtnRegWr, &QPushButton::clicked, [this] { BitBtnRegWrClick(); });
  // Has to come last: it uses the widgets made above and relies on the connections, as setting the
  // tag text there triggers a register write.
  FormCreate();
}

void TFormLowLevelRegisterStuff::FormCreate() {
  setWindowTitle(QString(vcl::kViewerCaption) + "Low Level Register Stuff");
  for (QScrollBar* bar : {ScrollBarASetPosX, ScrollBarASetPosY}) bar->setRange(0, kPositionMax);
  // Creating the window sends position 0,0 to the camera and resets the stored position.
  SetActuatorPosition(255, 0, 0);
  // Shown from zeros whether the writes above reached a camera or not.
  LabelPosXY->setText(QString::fromStdString(PositionLabelText(0, 0, 0, 0)));
  // The text changes from empty to "FF", so EditTagChange runs and writes 255 to the tag register.
  EditTag->setText("FF");
  CheckBoxTag->setChecked(true);
  // setChecked does not emit clicked, so the handler is called directly to set the tag bit in the
  // control register.
  CheckBoxTagClick();
  // While LedBlinking is false, the first tick clears the LED bit and stops the timer again.
  TimerLED->start();
}

// Writes a position as one sequence: latch bit off, tag, both register sets, latch bit on. The
// first failed write shows its message and ends the sequence, and the label changes only after a
// complete one.
void TFormLowLevelRegisterStuff::SetActuatorPosition(int tag, int x, int y) {
  // Stored before any access, so the next move of the other axis uses this value even when the
  // camera did not answer.
  ActuatorPositionX = x;
  ActuatorPositionY = y;
  const int rx = RegisterPosition(x, CheckBoxInvertX->isChecked());
  const int ry = RegisterPosition(y, CheckBoxInvertY->isChecked());
  BYTE control = 0;
  // A failed read returns without a message, so the window can open and be used with no camera.
  if (!Read(fpgareg::Control, &control)) return;
  if (tag != 255)
    LogLine(":: Tag:" + std::to_string(tag) + " -  x:y=" + std::to_string(rx) + ":" +
            std::to_string(ry));
  bool sequence = true;
  if (!Write(fpgareg::Control, control & ~0x02)) {
    WriteFailed("Could not write FPGA-9");
  } else {
    // Both register sets get the same position, split into bytes: 300 is 0x12C, so low 0x2C and
    // high 0x01. The latch bit is set last, when all bytes are in place; after a failure it stays
    // off. The other control bits keep the value read above.
    const struct {
      int address;
      int value;
      const char* failure;
    } steps[] = {
        {fpgareg::Tag, tag, "Could not write FPGA-0"},
        {fpgareg::XLow1, rx & 0xFF, "Could not write FPGA-0"},
        {fpgareg::XHigh1, rx >> 8, "Could not write FPGA-1"},
        {fpgareg::XLow2, rx & 0xFF, "Could not write FPGA-2"},
        {fpgareg::XHigh2, rx >> 8, "Could not write FPGA-3"},
        {fpgareg::YLow1, ry & 0xFF, "Could not write FPGA-4"},
        {fpgareg::YHigh1, ry >> 8, "Could not write FPGA-5"},
        {fpgareg::YLow2, ry & 0xFF, "Could not write FPGA-6"},
        {fpgareg::YHigh2, ry >> 8, "Could not write FPGA-7"},
        {fpgareg::Control, control | 0x02, "Could not write FPGA-8"},
    };
    for (const auto& step : steps) {
      if (!Write(step.address, step.value)) {
        WriteFailed(step.failure);
        sequence = false;
        break;
      }
    }
  }
  if (sequence)
    LabelPosXY->setText(QString::fromStdString(
        PositionLabelText(ActuatorPositionX, ActuatorPositionY, rx, ry)));
}

// periodMs covers one on and one off phase, and each tick switches once, so the interval is half:
// 500 gives 250. Turning off only drops the flag; the running timer then puts the LED out on its
// next tick.
void TFormLowLevelRegisterStuff::SetLedBlink(bool on, int periodMs) {
  if (on) {
    TimerLED->setInterval(periodMs / 2);
    TimerLED->start();
    LedBlinking = true;
  } else {
    LedBlinking = false;
  }
}

void TFormLowLevelRegisterStuff::ScrollBarASetPosXChange() {
  SetActuatorPosition(255, ScrollBarASetPosX->value(), ActuatorPositionY);
}

void TFormLowLevelRegisterStuff::ScrollBarASetPosYChange() {
  SetActuatorPosition(255, ActuatorPositionX, ScrollBarASetPosY->value());
}

// Sends the stored position again, so that a changed inversion reaches the registers without
// moving a scroll bar.
void TFormLowLevelRegisterStuff::CheckBoxInvertClick() {
  SetActuatorPosition(255, ActuatorPositionX, ActuatorPositionY);
}

void TFormLowLevelRegisterStuff::CheckBoxLEDClick() {
  SetLedBlink(CheckBoxLED->isChecked(), 500);
}

// With the flag off, the timer is stopped but this last tick still clears bit 0, so the LED does
// not stay lit. While blinking, only bit 0 flips: 0x05, 0x04, 0x05.
void TFormLowLevelRegisterStuff::TimerLEDTimer() {
  if (!LedBlinking) TimerLED->stop();
  BYTE led = 0;
  if (!Read(fpgareg::Led, &led)) return;
  Write(fpgareg::Led, LedBlinking ? led ^ 0x01 : led & ~0x01);
}

// Runs on every keystroke. Text that is not a number writes 255, and a longer one keeps its low
// byte, so "1A5" writes 0xA5.
void TFormLowLevelRegisterStuff::EditTagChange() {
  Write(fpgareg::Tag, HexEditValue(EditTag->text().toStdString()).value_or(255));
}

// Reads the register first so that the latch bit and the other bits survive the change of bit 0.
void TFormLowLevelRegisterStuff::CheckBoxTagClick() {
  BYTE control = 0;
  if (!Read(fpgareg::Control, &control)) return;
  Write(fpgareg::Control, CheckBoxTag->isChecked() ? control | 0x01 : control & ~0x01);
}

void TFormLowLevelRegisterStuff::BitBtnRegRdClick() {
  // Text that is not a number becomes -1, which the mask below turns into address 0xFF.
  const int address = HexEditValue(EditFpgaOffs->text().toStdString()).value_or(-1);
  BYTE value = 0;
  if (Read(address & 0xFF, &value))
    EditFpgaVal->setText(QString::fromStdString(Hex2(value)));
  else
    EditFpgaVal->setText("Error");
}

void TFormLowLevelRegisterStuff::BitBtnRegWrClick() {
  const int address = HexEditValue(EditFpgaOffs->text().toStdString()).value_or(-1) & 0xFF;
  const int value = HexEditValue(EditFpgaVal->text().toStdString()).value_or(-1) & 0xFF;
  if (!Write(address, value)) {
    EditFpgaVal->setText("Error");
    return;
  }
  BYTE back = 0;
  // Replaces the typed value with what the register returns, which may differ. If the read fails,
  // the typed text stays.
  if (CheckBoxReadBack->isChecked() && Read(address, &back))
    EditFpgaVal->setText(QString::fromStdString(Hex2(back)));
}
