// The XY stage: the bytes its motors put on the simulated parallel port, the
// port detection and the microscope-device choice.
#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include "platform/ports/Ports.h"
#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/still/Unitcom.h"
#include "viewer/still/Unitsteppermotorcontrol.h"

namespace ports = platform::ports;

namespace {

using Bytes = std::vector<std::uint8_t>;

class XyStageTest : public ViewerFixture {
 protected:
  void TearDown() override {
    ViewerFixture::TearDown();
    ports::setDeviceFolder("/dev");
    ports::reset();
  }
  // The bytes written since the last call.
  static Bytes Written() {
    Bytes bytes = ports::simulatedBytes(1);
    ports::clearSimulatedBytes();
    return bytes;
  }
  static void Ticks(int n) {
    for (int i = 0; i < n; ++i) FormStepperMotorControl->TimerStepperMotorTimer();
  }
};

TEST(StepperPortByte, XLowNibbleYHighNibble) {
  EXPECT_EQ(StepperPortByte(0, 0), 0xCC);
  EXPECT_EQ(StepperPortByte(1, 0), 0xC6);
  EXPECT_EQ(StepperPortByte(0, 1), 0x6C);
  EXPECT_EQ(StepperPortByte(3, 2), 0x39);
  EXPECT_EQ(StepperPortByte(7, 7), 0x99);
  // Full steps: two adjacent coils, each phase one coil on from the one before.
  for (int phase = 0; phase < 8; ++phase) {
    const int coils = StepperPhaseTable[std::size_t(phase)] & 0x0F;
    EXPECT_EQ(__builtin_popcount(unsigned(coils)), 2) << phase;
    EXPECT_EQ(coils, StepperPhaseTable[std::size_t(phase)] >> 4) << phase;
  }
}

TEST_F(XyStageTest, EnableMoveAndDisable) {
  CreateForms();
  auto* stage = FormStepperMotorControl;
  EXPECT_EQ(stage->windowTitle().toStdString(), " QvxView XY Table Control");
  EXPECT_EQ(stage->ScrollBarForceStepperMotorX->minimum(), -2000);
  EXPECT_EQ(stage->ScrollBarForceStepperMotorY->maximum(), 2000);
  Written();

  // Ticks before enabling move nothing.
  stage->ScrollBarForceStepperMotorX->setValue(3);
  Ticks(2);
  EXPECT_EQ(stage->MotorXPosition, 0);
  EXPECT_TRUE(Written().empty());

  // Enabling energises the coils at the current phases first.
  stage->Button1->click();
  EXPECT_TRUE(stage->MotorsEnabled);
  EXPECT_TRUE(stage->TimerStepperMotor->isActive());
  EXPECT_EQ(stage->Button1->text().toStdString(), "Disable");
  EXPECT_EQ(Written(), (Bytes{0xCC}));

  // A target of 3 from 0: three steps through phases 1, 2, 3 of the X motor.
  Ticks(3);
  EXPECT_EQ(Written(), (Bytes{0xC6, 0xC3, 0xC9}));
  EXPECT_EQ(stage->MotorXPosition, 3);
  EXPECT_EQ(stage->MotorXPhase, 3);
  EXPECT_EQ(stage->LabelActualX->text().toStdString(), "x = 3");
  EXPECT_EQ(stage->LabelDesiredX->text().toStdString(), "x = 3");
  // At the target nothing more is written.
  Ticks(2);
  EXPECT_TRUE(Written().empty());

  // Scroll bar Y at +100: the target is -100 and the Y motor steps backwards.
  stage->ScrollBarForceStepperMotorY->setValue(100);
  EXPECT_EQ(stage->MotorYTarget, -100);
  Ticks(4);
  EXPECT_EQ(Written(), (Bytes{0x99, 0x39, 0x69, 0xC9}));
  EXPECT_EQ(stage->MotorYPosition, -4);
  EXPECT_EQ(stage->LabelActualY->text().toStdString(), "y = -4");
  EXPECT_EQ(stage->LabelDesiredY->text().toStdString(), "y = -100");

  // Disabling while a move is pending writes 0 and freezes the motors.
  stage->Button1->click();
  EXPECT_FALSE(stage->MotorsEnabled);
  EXPECT_EQ(stage->Button1->text().toStdString(), "Enable");
  EXPECT_EQ(Written(), (Bytes{0x00}));
  Ticks(5);
  EXPECT_TRUE(Written().empty());
  EXPECT_EQ(stage->MotorYPosition, -4);
  // Enabling again resumes from there, first with the byte of the current phases.
  stage->Button1->click();
  Ticks(1);
  EXPECT_EQ(Written(), (Bytes{0xC9, 0x99}));
  EXPECT_EQ(stage->MotorYPosition, -5);
}

TEST_F(XyStageTest, BothAxesStepInOneTickAndResetReturns) {
  CreateForms();
  auto* stage = FormStepperMotorControl;
  stage->Button1->click();
  stage->ScrollBarForceStepperMotorX->setValue(-2);
  stage->ScrollBarForceStepperMotorY->setValue(-1);  // up: target +1
  Written();
  Ticks(2);
  // Tick 1 moves both (X phase 7, Y phase 1), tick 2 only X (phase 6).
  EXPECT_EQ(Written(), (Bytes{0x69, 0x63}));
  EXPECT_EQ(stage->MotorXPosition, -2);
  EXPECT_EQ(stage->MotorYPosition, 1);
  stage->BitBtnResetMotors->click();
  EXPECT_EQ(stage->MotorXTarget, 0);
  EXPECT_EQ(stage->MotorYTarget, 0);
  Ticks(3);
  EXPECT_EQ(Written(), (Bytes{0xC9, 0xCC}));
  EXPECT_EQ(stage->MotorXPosition, 0);
  EXPECT_EQ(stage->MotorYPosition, 0);
}

TEST_F(XyStageTest, SteppingPeriodIsASetting) {
  CreateForms();
  EXPECT_EQ(FormStepperMotorControl->TimerStepperMotor->interval(), DefaultStepperPeriodMs);
  EXPECT_EQ(FormStepperMotorControl->TimerStepperMotor->timerType(), Qt::PreciseTimer);
  FormStepperMotorControl->SpinEditStepPeriod->setValue(5);
  EXPECT_EQ(FormStepperMotorControl->TimerStepperMotor->interval(), 5);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("StepperMotorPeriod", 0), 5);
  DestroyViewerForms();
  TFormRegistry::WriteInteger("StepperMotorPeriod", 0);  // out of range: the nearest allowed
  CreateForms();
  EXPECT_EQ(FormStepperMotorControl->TimerStepperMotor->interval(), 1);
}

TEST_F(XyStageTest, PortDetection) {
  const std::filesystem::path devices = dir_ / "dev";
  std::filesystem::create_directories(devices);
  ports::setDeviceFolder(devices.string());
  struct Case {
    const char* mode;
    bool inaccessiblePort;  // a parport0 that cannot be opened
    const char* log;
    const char* list1;
    std::uint16_t base;
  };
  const Case cases[] = {
      {"sim", false, "LPT1 found at: 0x378 (simulated)", "LPT 1: 378H", 0x378},
      {"none", false, "LPT1 Absent", "LPT 1: absent", 0},
      {"auto", true, "LPT1 Error", "LPT 1: Error", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove_all(devices / "parport0");
    if (c.inaccessiblePort) std::filesystem::create_directory(devices / "parport0");
    setenv("QUENFOR_PARPORT", c.mode, 1);
    ports::reset();
    ports::clearSimulatedBytes();
    CreateForms();
    EXPECT_EQ(FormApplicationInfo->Memo1->Lines(), std::vector<std::string>{c.log});
    EXPECT_EQ(Lpt1BaseAddress, c.base);
    EXPECT_TRUE(FormCOM->LabelNTPortVersion->text().startsWith("NTPort v."));
    FormCOM->SpeedButtonDetectComPorts->click();
    ASSERT_EQ(FormCOM->ListBox1->count(), 3);
    EXPECT_EQ(FormCOM->ListBox1->item(0)->text().toStdString(), c.list1);
    EXPECT_EQ(FormCOM->ListBox1->item(1)->text().toStdString(), "LPT 2: absent");
    EXPECT_EQ(FormCOM->ListBox1->item(2)->text().toStdString(), "LPT 3: absent");
    // Without a port the motors still count and the window shows the moves.
    FormStepperMotorControl->Button1->click();
    FormStepperMotorControl->ScrollBarForceStepperMotorX->setValue(2);
    Ticks(2);
    EXPECT_EQ(FormStepperMotorControl->MotorXPosition, 2);
    EXPECT_EQ(Written().size(), c.base ? 3u : 0u);
    FormStepperMotorControl->show();
    EXPECT_EQ(FormStepperMotorControl->LabelPort->text().toStdString(), c.log);
    DestroyViewerForms();
    ResetViewerModuleState();
  }
}

TEST_F(XyStageTest, MicroscopeDeviceChoice) {
  CreateForms();
  EXPECT_EQ(FormMain->ToolButtonMicroscope->menu(), FormMain->PopupMenuMicroscope);
  struct Case {
    QAction* item;
    int stored;
    QAction* checked;
  };
  const Case cases[] = {
      {FormMain->PopUpStanda8SMC1, 5, FormMain->PopUpStanda8SMC1},
      {FormMain->NoneMicroscope, 1, FormMain->NoneMicroscope},
      {FormMain->PopUpLeicaMicroscope, 3, FormMain->NoneMicroscope},  // no check changes
      {FormMain->PopUpNIkonMicroscope, 4, FormMain->NoneMicroscope},
      {FormMain->PopUpZeissMicroscope, 2, FormMain->PopUpZeissMicroscope},
  };
  QAction* radios[] = {FormMain->NoneMicroscope, FormMain->PopUpZeissMicroscope,
                       FormMain->PopUpStanda8SMC1};
  EXPECT_FALSE(FormMain->PopUpLeicaMicroscope->isEnabled());
  EXPECT_FALSE(FormMain->PopUpNIkonMicroscope->isEnabled());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item->text().toStdString());
    // The unavailable devices are disabled: click them as if they were not.
    const bool enabled = c.item->isEnabled();
    c.item->setEnabled(true);
    c.item->trigger();
    c.item->setEnabled(enabled);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("DropDnMicroscope", 0), c.stored);
    for (QAction* r : radios) EXPECT_EQ(r->isChecked(), r == c.checked) << r->text().toStdString();
  }

  // The settings load ticks the stored device; other values leave the design's choice.
  const struct {
    int stored;
    const char* checked;
  } loads[] = {{5, "PopUpStanda8SMC1"}, {1, "NoneMicroscope"}, {3, "PopUpZeissMicroscope"}};
  for (const auto& l : loads) {
    SCOPED_TRACE(l.stored);
    DestroyViewerForms();
    TFormRegistry::WriteInteger("DropDnMicroscope", l.stored);
    CreateForms();
    for (QAction* r :
         {FormMain->NoneMicroscope, FormMain->PopUpZeissMicroscope, FormMain->PopUpStanda8SMC1})
      EXPECT_EQ(r->isChecked(), r->objectName() == l.checked) << r->objectName().toStdString();
  }
}

}  // namespace
