// The FPGA register tool and the serial-number confirmation against the
// simulated camera; register accesses are read from the device library's journal.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "tests/viewer/service/ServiceFixture.h"

namespace {

namespace brcam = platform::brcamapi;

class RegistersTest : public ServiceFixture {
 protected:
  // The register writes since the journal was cleared: (address, value).
  static std::vector<std::pair<int, int>> Writes() {
    std::vector<std::pair<int, int>> writes;
    for (const auto& e : brcam::journalOf("FpgaWrite"))
      writes.emplace_back(int(e.value("address")), int(e.value("value")));
    return writes;
  }
  static std::vector<int> Reads() {
    std::vector<int> reads;
    for (const auto& e : brcam::journalOf("FpgaRead")) reads.push_back(int(e.value("address")));
    return reads;
  }
};

// The position read-out starts from zeros, with or without a camera.
TEST_F(RegistersTest, PositionReadOutAtCreation) {
  for (const char* sim : {"none", "160c:1234567"}) {
    SCOPED_TRACE(sim);
    StartOn(sim);
    EXPECT_EQ(FormLowLevelRegisterStuff->LabelPosXY->text().toStdString(), "(0x00,0x00) = (0,0)");
    EndRun();
  }
}

TEST_F(RegistersTest, PositionWritesBothPairsBetweenTheLatch) {
  StartOn("160c:1234567");
  TFormLowLevelRegisterStuff* tool = FormLowLevelRegisterStuff;
  // Creation set the tag on and the tag register to FF before the camera was open;
  // the tag box works now.
  tool->CheckBoxTag->click();
  EXPECT_EQ(Camera()->fpgaRead(32) & 1, 0);
  tool->CheckBoxTag->click();
  EXPECT_EQ(Camera()->fpgaRead(32) & 1, 1);
  brcam::clearJournal();

  tool->ScrollBarASetPosX->setValue(103);
  const int c = Camera()->fpgaRead(32) & ~0x02;
  EXPECT_EQ(Reads(), std::vector<int>{32});
  EXPECT_EQ(Writes(), (std::vector<std::pair<int, int>>{{32, c},
                                                        {43, 255},
                                                        {36, 104},
                                                        {35, 0},
                                                        {40, 104},
                                                        {39, 0},
                                                        {38, 0},
                                                        {37, 0},
                                                        {42, 0},
                                                        {41, 0},
                                                        {32, c | 0x02}}));
  EXPECT_EQ(tool->LabelPosXY->text().toStdString(), "(0x67,0x00) = (104,0)");
  int x = 0, y = 0;
  Camera()->actuatorPwm(&x, &y);
  EXPECT_EQ(x, 104);
  EXPECT_EQ(y, 0);

  // Y keeps X; the invert works over the whole range, 700 high byte included.
  tool->CheckBoxInvertY->setChecked(true);
  brcam::clearJournal();
  tool->ScrollBarASetPosY->setValue(323);
  EXPECT_EQ(tool->LabelPosXY->text().toStdString(), "(0x67,0x143) = (104,700)");
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 11u);
  EXPECT_EQ(writes[6], std::make_pair(38, 700 & 0xFF));
  EXPECT_EQ(writes[7], std::make_pair(37, 700 >> 8));
  Camera()->actuatorPwm(&x, &y);
  EXPECT_EQ(y, 700);

  // A tagged position goes to the program log.
  tool->SetActuatorPosition(7, 10, 20);
  EXPECT_TRUE(LogHas(":: Tag:7 -  x:y=10:1003"));
}

TEST_F(RegistersTest, RegisterEditsReadAndWrite) {
  StartOn("160c:1234567");
  TFormLowLevelRegisterStuff* tool = FormLowLevelRegisterStuff;
  tool->EditFpgaOffs->setText("2B");
  tool->EditFpgaVal->setText("5a");
  tool->CheckBoxReadBack->setChecked(true);
  brcam::clearJournal();
  tool->BitBtnRegWr->click();
  EXPECT_EQ(Writes(), (std::vector<std::pair<int, int>>{{43, 0x5A}}));
  EXPECT_EQ(Reads(), std::vector<int>{43});
  EXPECT_EQ(tool->EditFpgaVal->text().toStdString(), "5A");
  EXPECT_EQ(Camera()->fpgaRead(43), 0x5A);

  // Reading: an address that is not a number reads register 255.
  tool->EditFpgaOffs->setText("zz");
  tool->EditFpgaVal->clear();
  brcam::clearJournal();
  tool->BitBtnRegRd->click();
  EXPECT_EQ(Reads(), std::vector<int>{255});
  EXPECT_EQ(tool->EditFpgaVal->text().size(), 2);

  // The tag edit writes register 43, 255 when it is not a number.
  tool->EditTag->setText("12");
  EXPECT_EQ(Camera()->fpgaRead(43), 0x12);
  tool->EditTag->setText("q");
  EXPECT_EQ(Camera()->fpgaRead(43), 0xFF);

  // Without a camera the accesses fail: the edit says so.
  WrapBrcam->CameraClose(0);
  tool->EditFpgaOffs->setText("02");
  tool->BitBtnRegRd->click();
  EXPECT_EQ(tool->EditFpgaVal->text().toStdString(), "Error");
  tool->EditFpgaVal->setText("01");
  tool->BitBtnRegWr->click();
  EXPECT_EQ(tool->EditFpgaVal->text().toStdString(), "Error");
}

TEST_F(RegistersTest, LedBlinksAndStopsOff) {
  StartOn("160c:1234567");
  TFormLowLevelRegisterStuff* tool = FormLowLevelRegisterStuff;
  tool->TimerLED->stop();
  tool->CheckBoxLED->click();
  EXPECT_TRUE(LedBlinking);
  EXPECT_EQ(tool->TimerLED->interval(), 250);
  EXPECT_TRUE(tool->TimerLED->isActive());
  tool->TimerLED->stop();
  const int first = Camera()->fpgaRead(2) & 1;
  tool->TimerLEDTimer();
  EXPECT_EQ(Camera()->fpgaRead(2) & 1, first ^ 1);
  tool->TimerLEDTimer();
  EXPECT_EQ(Camera()->fpgaRead(2) & 1, first);
  // Off: the next tick switches a lit LED off and stops the timer.
  tool->CheckBoxLED->click();
  EXPECT_FALSE(LedBlinking);
  Camera()->fpgaWrite(2, std::uint8_t(Camera()->fpgaRead(2) | 1));
  tool->TimerLED->start();
  tool->TimerLEDTimer();
  EXPECT_EQ(Camera()->fpgaRead(2) & 1, 0);
  EXPECT_FALSE(tool->TimerLED->isActive());
  // The capture flow's stop keeps the flag off.
  tool->SetLedBlink(true, 200);
  EXPECT_EQ(tool->TimerLED->interval(), 100);
  tool->SetLedBlink(false, 200);
  EXPECT_FALSE(LedBlinking);
}

// Presses OK with the mouse (Ctrl held or not) after typing.
void PressOk(TFormCameraSerialNo& form, const std::string& typed, bool ctrl) {
  form.EditSerNo->setText(QString::fromStdString(typed));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, ctrl ? Qt::ControlModifier : Qt::NoModifier);
  QApplication::sendEvent(form.BitBtnOK, &press);
}

TEST_F(RegistersTest, SerialNumberConfirmation) {
  StartOn("160c:1234567");
  TFormCameraSerialNo* form = FormCameraSerialNo;
  EXPECT_EQ(form->windowTitle().toStdString(), "Enter the serial number of your camera");
  EXPECT_EQ(form->QueryCameraSerialNumber(), int(kSerial));
  struct Case {
    const char* typed;
    bool ctrl;
    int result;
  };
  const Case cases[] = {{"1234567", false, 1},
                        {"1234568", false, 0},
                        {"", false, 0},
                        // Ctrl held confirms without comparing.
                        {"42", true, 1},
                        {"", true, 1},
                        {"1234567", true, 1}};
  for (const Case& c : cases) {
    TFormCameraSerialNo::ModalResponder = [&](TFormCameraSerialNo& f) {
      EXPECT_TRUE(f.EditSerNo->text().isEmpty());
      PressOk(f, c.typed, c.ctrl);
    };
    form->SerialCheckResult = 7;
    form->ConfirmSerialNumber();
    EXPECT_EQ(form->SerialCheckResult, c.result) << c.typed << " ctrl " << c.ctrl;
  }
  // Enter (the default button's click) and the close box leave 0; Cancel and Escape give -1.
  TFormCameraSerialNo::ModalResponder = [](TFormCameraSerialNo& f) {
    f.EditSerNo->setText("1234567");
    f.BitBtnOK->click();
  };
  form->ConfirmSerialNumber();
  EXPECT_EQ(form->SerialCheckResult, 0);
  TFormCameraSerialNo::ModalResponder = [](TFormCameraSerialNo& f) { f.BitBtn1->click(); };
  form->ConfirmSerialNumber();
  EXPECT_EQ(form->SerialCheckResult, -1);
  TFormCameraSerialNo::ModalResponder = [](TFormCameraSerialNo& f) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&f, &escape);
  };
  form->ConfirmSerialNumber();
  EXPECT_EQ(form->SerialCheckResult, -1);

  // A camera that does not answer the version query confirms nothing, not even 0.
  WrapBrcam->CameraClose(0);
  EXPECT_EQ(form->QueryCameraSerialNumber(), -1);
  TFormCameraSerialNo::ModalResponder = [](TFormCameraSerialNo& f) { PressOk(f, "", false); };
  form->ConfirmSerialNumber();
  EXPECT_EQ(form->SerialCheckResult, 0);
}

}  // namespace
