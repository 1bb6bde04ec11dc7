/*
 * Steps two motors towards their targets and sends the coil patterns through FormCOM. The scroll
 * bars change only the targets; the timer handler moves each axis by at most one step per tick,
 * refreshes labels, lamps and plot, and writes one byte that holds both phases. Positions are
 * counted in software from 0, with nothing read back from the table. The first click on Button1
 * starts the timer, which then keeps running, so the step period is measured even while the motors
 * are off.
 */
#include "viewer/still/Unitsteppermotorcontrol.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Unitcom.h"

TFormStepperMotorControl* FormStepperMotorControl = nullptr;

namespace {

// Travel in steps to either side of 0. It sets both the scroll bar ranges and the scale of the
// plot, so the two stay in agreement.
constexpr int kTargetRange = 2000;
constexpr int kMinPeriodMs = 1;
constexpr int kMaxPeriodMs = 1000;

void SetLamp(QFrame* panel, const QColor& colour) {
  QPalette p = panel->palette();
  p.setColor(QPalette::Window, colour);
  panel->setPalette(p);
}

// The table's travel: the target as a cross, the position as a dot.
class TStagePlot : public QWidget {
 public:
  explicit TStagePlot(const TFormStepperMotorControl* stage, QWidget* parent)
      : QWidget(parent), stage_(stage) {
    setMinimumSize(160, 160);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(4, 4, -4, -4);
    p.fillRect(area, QColor(250, 250, 250));
    p.setPen(QColor(200, 200, 200));
    p.drawLine(QPointF(area.center().x(), area.top()), QPointF(area.center().x(), area.bottom()));
    p.drawLine(QPointF(area.left(), area.center().y()), QPointF(area.right(), area.center().y()));
    p.drawRect(area);
    // Maps steps to widget coordinates with 0 in the centre: x = 1000 lies a quarter of the width
    // to the right of it. y is subtracted because widget rows grow downwards. The area's sizes are
    // floating point, so small positions are not lost to integer division.
    auto at = [&area](int x, int y) {
      return QPointF(area.center().x() + area.width() / 2 * x / kTargetRange,
                     area.center().y() - area.height() / 2 * y / kTargetRange);
    };
    const QPointF target = at(stage_->MotorXTarget, stage_->MotorYTarget);
    p.setPen(QPen(Qt::red, 1.5));
    p.drawLine(target - QPointF(6, 0), target + QPointF(6, 0));
    p.drawLine(target - QPointF(0, 6), target + QPointF(0, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 90, 200));
    p.drawEllipse(at(stage_->MotorXPosition, stage_->MotorYPosition), 4, 4);
  }

 private:
  const TFormStepperMotorControl* stage_;
};

// One step of an axis towards its target; true when it moved.
bool StepAxis(int& position, int target, int& phase) {
  // At the target the phase stays as it is too, so position and phase change only together.
  if (position == target) return false;
  const int step = target > position ? 1 : -1;
  position += step;
  // The added 8 keeps the remainder from going negative: from phase 0 a step back gives (0 - 1 +
  // 8) % 8 = 7.
  phase = (phase + step + 8) % 8;
  return true;
}

}  // namespace

// Masks each table entry down to the motor's own nibble. With xPhase 1 and yPhase 0 the entries
// are 0x66 and 0xCC, which give 0x06 | 0xC0 = 0xC6. The & 7 keeps the index inside the table for
// other values as well.
BYTE StepperPortByte(int xPhase, int yPhase) {
  return BYTE((StepperPhaseTable[std::size_t(xPhase & 7)] & 0x0F) |
              (StepperPhaseTable[std::size_t(yPhase & 7)] & 0xF0));
}

// Limits a stored value to the spin box's range: 0 becomes 1 ms and 5000 becomes 1000 ms.
int StepperPeriodMs() {
  return std::clamp(TFormRegistry::ReadIntegerDef("StepperMotorPeriod", DefaultStepperPeriodMs),
                    kMinPeriodMs, kMaxPeriodMs);
}

TFormStepperMotorControl::TFormStepperMotorControl(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("FormStepperMotorControl");
  setWindowTitle("XY Table Control");

  GroupBoxMoveTable = new QGroupBox(" Move Table ", this);
  GroupBoxMoveTable->setObjectName("GroupBoxMoveTable");
  ScrollBarForceStepperMotorX = new QScrollBar(Qt::Horizontal, GroupBoxMoveTable);
  ScrollBarForceStepperMotorX->setObjectName("ScrollBarForceStepperMotorX");
  ScrollBarForceStepperMotorX->setMinimumWidth(200);
  ScrollBarForceStepperMotorY = new QScrollBar(Qt::Vertical, GroupBoxMoveTable);
  ScrollBarForceStepperMotorY->setObjectName("ScrollBarForceStepperMotorY");
  ScrollBarForceStepperMotorY->setMinimumHeight(200);
  auto lamp = [this](const char* name) {
    auto* panel = new QFrame(this);
    panel->setObjectName(name);
    panel->setFixedSize(14, 14);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Without this the frame would not paint its Window colour, and the palette change in SetLamp
    // would not show.
    panel->setAutoFillBackground(true);
    return panel;
  };
  PanelStepperMotorX = lamp("PanelStepperMotorX");
  PanelStepperMotorY = lamp("PanelStepperMotorY");
  // Both motors stand at their targets.
  SetLamp(PanelStepperMotorX, Qt::green);
  SetLamp(PanelStepperMotorY, Qt::green);
  auto label = [this](QLabel*& target, const char* name, const char* text) {
    target = new QLabel(text, this);
    target->setObjectName(name);
    target->setMinimumWidth(70);
  };
  label(LabelActualX, "LabelActualX", "x = 0");
  label(LabelActualY, "LabelActualY", "y = 0");
  label(LabelDesiredX, "LabelDesiredX", "x = 0");
  label(LabelDesiredY, "LabelDesiredY", "y = 0");
  BitBtnResetMotors = new QPushButton("Reset", this);
  BitBtnResetMotors->setObjectName("BitBtnResetMotors");
  Button1 = new QPushButton("Enable", this);
  Button1->setObjectName("Button1");
  SpinEditStepPeriod = new QSpinBox(this);
  SpinEditStepPeriod->setObjectName("SpinEditStepPeriod");
  SpinEditStepPeriod->setRange(kMinPeriodMs, kMaxPeriodMs);
  SpinEditStepPeriod->setSuffix(" ms");
  SpinEditStepPeriod->setToolTip("Time between two steps");
  label(LabelStepPeriod, "LabelStepPeriod", "");
  label(LabelPort, "LabelPort", "");
  TimerStepperMotor = new QTimer(this);
  TimerStepperMotor->setObjectName("TimerStepperMotor");
  TimerStepperMotor->setTimerType(Qt::PreciseTimer);

  Plot = new TStagePlot(this, GroupBoxMoveTable);
  Plot->setObjectName("Plot");
  auto* move = new QGridLayout(GroupBoxMoveTable);
  move->addWidget(Plot, 0, 1);
  move->addWidget(ScrollBarForceStepperMotorY, 0, 0, 2, 1);
  move->addWidget(ScrollBarForceStepperMotorX, 1, 1);
  auto* grid = new QGridLayout(this);
  grid->addWidget(GroupBoxMoveTable, 0, 0, 1, 5);
  grid->addWidget(new QLabel("Actual:", this), 1, 0);
  grid->addWidget(LabelActualX, 1, 1);
  grid->addWidget(LabelActualY, 1, 2);
  grid->addWidget(PanelStepperMotorX, 1, 3);
  grid->addWidget(PanelStepperMotorY, 1, 4);
  grid->addWidget(new QLabel("Goto:", this), 2, 0);
  grid->addWidget(LabelDesiredX, 2, 1);
  grid->addWidget(LabelDesiredY, 2, 2);
  grid->addWidget(new QLabel("Step:", this), 3, 0);
  grid->addWidget(SpinEditStepPeriod, 3, 1);
  grid->addWidget(LabelStepPeriod, 3, 2, 1, 3);
  grid->addWidget(LabelPort, 4, 0, 1, 5);
  grid->addWidget(BitBtnResetMotors, 5, 0, 1, 2);
  grid->addWidget(Button1, 5, 2, 1, 3);

  QObject::connect(ScrollBarForceStepperMotorX, &QScrollBar::valueChanged,
                   [this] { ScrollBarForceStepperMotorXChange(); });
  QObject::connect(ScrollBarForceStepperMotorY, &QScrollBar::valueChanged,
                   [this] { ScrollBarForceStepperMotorYChange(); });
  QObject::connect(BitBtnResetMotors, &QPushButton::clicked, [this] { BitBtnResetMotorsClick(); });
  QObject::connect(Button1, &QPushButton::clicked, [this] { Button1Click(); });
  QObject::connect(TimerStepperMotor, &QTimer::timeout, [this] { TimerStepperMotorTimer(); });
  // Comes before the spin box is connected, so loading the stored period does not write it back to
  // the settings.
  FormCreate();
  QObject::connect(SpinEditStepPeriod, &QSpinBox::valueChanged,
                   [this] { SpinEditStepPeriodChange(); });
}

void TFormStepperMotorControl::FormCreate() {
  setWindowTitle(QString(vcl::kViewerCaption) + windowTitle());
  ScrollBarForceStepperMotorX->setRange(-kTargetRange, kTargetRange);
  ScrollBarForceStepperMotorY->setRange(-kTargetRange, kTargetRange);
  SpinEditStepPeriod->setValue(StepperPeriodMs());
  TimerStepperMotor->setInterval(SpinEditStepPeriod->value());
}

void TFormStepperMotorControl::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Read at every show, so a detection text that changed after construction still appears.
  LabelPort->setText(QString::fromStdString(Lpt1DetectionText));
}

void TFormStepperMotorControl::ScrollBarForceStepperMotorXChange() {
  // Sets the goal only; the steps follow in TimerStepperMotorTimer while the motors are enabled.
  MotorXTarget = ScrollBarForceStepperMotorX->value();
  Plot->update();
}

void TFormStepperMotorControl::ScrollBarForceStepperMotorYChange() {
  // The bar grows downwards; up is the positive direction.
  MotorYTarget = -ScrollBarForceStepperMotorY->value();
  Plot->update();
}

// Sends the table home rather than redefining where it is: the bars' change handlers set both
// targets to 0, and the timer then steps the positions back. While the motors are disabled nothing
// moves until they are enabled again.
void TFormStepperMotorControl::BitBtnResetMotorsClick() {
  ScrollBarForceStepperMotorX->setValue(0);
  ScrollBarForceStepperMotorY->setValue(0);
}

void TFormStepperMotorControl::Button1Click() {
  // The timer is started once and is not stopped when the motors are disabled. The measuring clock
  // starts along with it.
  if (!TimerStepperMotor->isActive()) {
    measureClock_.start();
    measuredTicks_ = 0;
    TimerStepperMotor->start();
  }
  SetMotorsEnabled(!MotorsEnabled);
  Button1->setText(MotorsEnabled ? "Disable" : "Enable");
}

// Acts on changes only, so a repeated call with the same value writes nothing. The phases survive
// switching off, and switching on again energises the coils of the last step, in line with the
// counted position. MotorsEnabled is updated last because both tests compare against the old
// state.
void TFormStepperMotorControl::SetMotorsEnabled(bool on) {
  if (on && !MotorsEnabled && FormCOM)
    FormCOM->WriteByte(StepperPortByte(MotorXPhase, MotorYPhase));
  if (!on && MotorsEnabled && FormCOM) FormCOM->WriteByte(0);
  MotorsEnabled = on;
}

void TFormStepperMotorControl::TimerStepperMotorTimer() {
  // Ahead of the enabled test, so ticks count towards the measurement while the motors are off.
  MeasureTick();
  if (!MotorsEnabled) return;
  const bool movedX = StepAxis(MotorXPosition, MotorXTarget, MotorXPhase);
  SetLamp(PanelStepperMotorX, movedX ? Qt::red : Qt::green);
  if (movedX) LabelActualX->setText(QString("x = %1").arg(MotorXPosition));
  const bool movedY = StepAxis(MotorYPosition, MotorYTarget, MotorYPhase);
  SetLamp(PanelStepperMotorY, movedY ? Qt::red : Qt::green);
  if (movedY) LabelActualY->setText(QString("y = %1").arg(MotorYPosition));
  // With both axes at their targets nothing is written, and the port keeps the last pattern.
  if (!movedX && !movedY) return;
  Plot->update();
  LabelDesiredX->setText(QString("x = %1").arg(MotorXTarget));
  LabelDesiredY->setText(QString("y = %1").arg(MotorYTarget));
  // Written after both axes have stepped, so one byte carries the new phases of X and Y together.
  if (FormCOM) FormCOM->WriteByte(StepperPortByte(MotorXPhase, MotorYPhase));
}

void TFormStepperMotorControl::MeasureTick() {
  // The clock is invalid until the timer has been started, and there is nothing to measure
  // against.
  if (!measureClock_.isValid()) return;
  ++measuredTicks_;
  // The mean period over about a second of ticks.
  const qint64 elapsed = measureClock_.elapsed();
  if (elapsed < 1000) return;
  // 50 ticks in 1000 ms give 20.0 ms and 50 steps/s. The count was raised above, so it is at least
  // 1 here.
  MeasuredPeriodMs = double(elapsed) / measuredTicks_;
  LabelStepPeriod->setText(QString("measured %1 ms, %2 steps/s")
                               .arg(MeasuredPeriodMs, 0, 'f', 1)
                               .arg(1000.0 / MeasuredPeriodMs, 0, 'f', 0));
  measureClock_.restart();
  measuredTicks_ = 0;
}

void TFormStepperMotorControl::SpinEditStepPeriodChange() {
  const int period = SpinEditStepPeriod->value();
  TFormRegistry::WriteInteger("StepperMotorPeriod", period);
  TimerStepperMotor->setInterval(period);
  // Drops the running measurement, so ticks of the old period do not enter the new mean. If the
  // timer is not running, Button1Click starts the clock later.
  measureClock_.invalidate();
  if (TimerStepperMotor->isActive()) {
    measureClock_.start();
    measuredTicks_ = 0;
  }
}
