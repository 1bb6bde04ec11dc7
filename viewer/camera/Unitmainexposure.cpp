// TFormMain: exposure control. Automatic, one-shot and manual exposure through
// one track bar, the longest automatic and manual exposures, the mains
// frequency of the light, Converge, the one-second read-back and the 100 ms
// timer that applies deferred settings and restores a capture's changes.
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/vcl/Dialogs.h"
#include "viewer/camera/Cameracontrols.h"
#include "viewer/camera/Camerasettings.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitgainrgb.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitsnapshot.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/ViewerMenus.h"

// Drives the camera's exposure from one track bar whose meaning follows ExposureMode: a target
// level in automatic mode, a position converted to milliseconds in manual mode. Mode changes by
// the user go through SetExposureMode, which stores the mode, re-ranges the bar and sets or clears
// the camera's auto flag. Moves of the bar end in TrackBarExposureChangeChange, which stores the
// position and writes the property. Work that has to wait is left in globals such as
// PendingExposure and CaptureRestorePending; TimerPositionStreadyTimer takes and clears them.
// TimerReadParamatersTimer reads the exposure back, and from that reading refreshes the caption,
// resets the focus measure and ends converging.
int ExposureMode = 0;
float CurrentExposure = 0;
float LastExposure = 0;
// The exposure seen at the previous convergence check. Zero at the start of converging, so the
// first check does not match a normal exposure.
float ConvergeReference = 0;
// Milliseconds still to be applied; zero means that nothing waits. A later long exposure
// overwrites an earlier one, so quick moves of the bar within one timer tick end in one write.
float PendingExposure = 0;
// The three sync flags are requests: the 100 ms timer clears a raised flag and copies the present
// state into the matching tool button.
bool ExposureButtonSync = false;
bool BlackFrameButtonSync = false;
bool ShadeButtonSync = false;
// Says that the Saved values below are valid and wait to be put back. The timer clears it before
// restoring, so one capture is restored once.
bool CaptureRestorePending = false;
int SavedExposureMode = 0;
int SavedExposurePosition = 0;
int SavedWhiteBalanceMode = 0;
bool SavedFastFocus = false;
// Ticks of the read-back timer until the tool bar hides. Zero and -1 both mean that no countdown
// runs.
int ToolbarHideCountdown = -1;
int LastPreviewMouseY = 0;

namespace {

// In milliseconds, and the same value as the "(Default)" entry of the engineering menu.
constexpr int kDefaultMaxExpTime = 6000;

// The track bar is being set by the program: its change signal is not the user's.
bool TrackBarSetByProgram = false;

// Read from the registry on each call, so a limit stored by MaxExposureTimeClick counts from the
// next conversion or range change without further notice.
int MaxExpTime() {
  return TFormRegistry::ReadIntegerDef("MaxExpTime", kDefaultMaxExpTime);
}

void SetTitleColour(QGroupBox* box, const char* colour) {
  // A null colour clears the box's whole style sheet, which gives the title its default colour
  // again.
  if (box)
    box->setStyleSheet(colour ? QString("QGroupBox::title { color: %1; }").arg(colour) : QString());
}

// Sets the track bar one step away from a position and back, so that the
// exposure of that position is applied again (downwards at the top of the range).
void ReapplyPosition(QSlider* bar, int position) {
  // QSlider emits valueChanged only when the value differs, so setting the present position alone
  // would send nothing. With a maximum of 500, a bar at 128 goes to 129 and back, and a bar at 500
  // goes to 499 and back. The change handler runs for both steps, so the registry and the camera
  // end with the wanted position.
  const int away = position < bar->maximum() ? position + 1 : position - 1;
  bar->setValue(away);
  bar->setValue(position);
}

// Runs a function on a double click of a widget.
class DoubleClickFilter : public QObject {
 public:
  // The filter becomes a child of parent and is deleted with it, so the caller keeps no pointer.
  // The function must not outlive what it captures.
  DoubleClickFilter(QObject* parent, std::function<void()> fn)
      : QObject(parent), fn_(std::move(fn)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick) {
      fn_();
      // Returning true ends the event here, so the watched widget does not handle the double click
      // as well.
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> fn_;
};

}  // namespace

// ---- Controls ------------------------------------------------------------------------------

void TFormMain::BuildExposureMenus() {
  // The object name goes on the menu and on its action, so a lookup by name finds either type.
  Exposure1 = Camera1->addMenu("Exposure");
  Exposure1->setObjectName("Exposure1");
  Exposure1->menuAction()->setObjectName("Exposure1");
  AutoExposure = AddItem(Exposure1, "AutoExposure", "Auto", true);
  AutoExposure->setShortcut(QKeySequence("Ctrl+E"));
  QObject::connect(AutoExposure, &QAction::triggered, [this] { AutoExposureClick(); });
  OneShot2 = AddHiddenItem(this, "OneShot2", "One Shot", nullptr, true);
  Manual1 = AddHiddenItem(this, "Manual1", "Manual", nullptr, true);
  // A disabled QAction ignores trigger() and shortcuts. While these two stay disabled they serve
  // as holders of a check mark, which SetExposureMode keeps up to date.
  OneShot2->setEnabled(false);
  Manual1->setEnabled(false);
  QObject::connect(OneShot2, &QAction::triggered, [this] { OneShot2Click(); });
  QObject::connect(Manual1, &QAction::triggered, [this] { Manual1Click(); });
  Converge1 = AddItem(Exposure1, "Converge1", "Converge");
  QObject::connect(Converge1, &QAction::triggered, [this] { Converge1Click(); });

  QMenu* limits = Exposure1->addMenu("Max Auto Exposure Time");
  limits->setObjectName("MaxAutoExposureTime1");
  const char* const names[5] = {"Max50ms2", "Max100ms2", "Max500ms1", "Max1000ms2", "NoLimit2"};
  const char* const captions[5] = {"Max 50ms", "Max 100ms", "Max 500ms", "Max 1000ms", "No Limit"};
  auto* column = new QActionGroup(this);
  // ExclusiveOptional lets a click on the checked item clear it. SetMaxAutoExposureTime checks the
  // row again afterwards, so choosing the current limit a second time does not leave the menu
  // without a mark.
  column->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (std::size_t row = 0; row < 5; ++row) {
    QAction* a = AddItem(limits, names[row], captions[row], true);
    column->addAction(a);
    // Column 0 is this menu, column 1 the preview's pop-up and column 2 the tool button's menu.
    // Items of columns 1 and 2 forward to column 0, whose handler does the work.
    MaxAutoExposureItems[row][0] = a;
    const float ms = float(MaxAutoExposureValues[row]);
    QObject::connect(a, &QAction::triggered, [this, ms] { SetMaxAutoExposureTime(ms, true); });
  }

  // Hidden "Move Stuff".
  IncreaseExp1 = AddHiddenItem(this, "IncreaseExp1", "Increase Exp", "Insert");
  DecreaseExp1 = AddHiddenItem(this, "DecreaseExp1", "Decrease Exp", "Delete");
  FastIncreaseExp1 = AddHiddenItem(this, "FastIncreaseExp1", "Fast Increase Exp", "Ctrl+Insert");
  FastDecreaseExp1 = AddHiddenItem(this, "FastDecreaseExp1", "Fast Decrease Exp", "Ctrl+Delete");
  // The plain keys move the bar by one position; with Ctrl the step comes from FastExposureStep
  // and the bar's present range.
  QObject::connect(IncreaseExp1, &QAction::triggered, [this] { IncreaseExp1Click(); });
  QObject::connect(DecreaseExp1, &QAction::triggered, [this] { DecreaseExp1Click(); });
  QObject::connect(FastIncreaseExp1, &QAction::triggered, [this] { FastIncreaseExp1Click(); });
  QObject::connect(FastDecreaseExp1, &QAction::triggered, [this] { FastDecreaseExp1Click(); });
  // Also triggered from code: by the read-back when the exposure jumps and when the reset option
  // is switched on.
  ResetFocusAid1 = AddHiddenItem(this, "ResetFocusAid1", "Reset Focus Aid", "Ctrl+Alt+F");
  QObject::connect(ResetFocusAid1, &QAction::triggered, [this] { ResetFocusAid1Click(); });
}

// Needs PopupMenuPreview at the call. The limit items also need column 0 of MaxAutoExposureItems,
// filled by BuildExposureMenus, by the time one of them is clicked.
void TFormMain::BuildExposurePopupItems() {
  Exposure2 = PopupMenuPreview->addMenu("Exposure");
  Exposure2->setObjectName("Exposure2");
  Exposure2->menuAction()->setObjectName("Exposure2");
  AutoExposure2 = AddItem(Exposure2, "AutoExposure2", "Auto", true);
  QObject::connect(AutoExposure2, &QAction::triggered, [this] { AutoExposure2Click(); });
  // The check mark of this item is the converging state itself. The other converge controls
  // trigger it, and the read-back timer reads it and triggers it to stop.
  ConvergeExposure1 = AddItem(Exposure2, "ConvergeExposure1", "Converge", true);
  QObject::connect(ConvergeExposure1, &QAction::triggered, [this] { ConvergeExposure1Click(); });
  QMenu* limits = Exposure2->addMenu("Max Auto Exposure Time");
  limits->setObjectName("MaxAutoExposureTime2");
  const char* const names[5] = {"Max50ms3", "Max100ms3", "Max500ms3", "Max1000ms3", "NoLimit3"};
  const char* const captions[5] = {"Max 50ms", "Max 100ms", "Max 500ms", "Max 1000ms", "No Limit"};
  auto* column = new QActionGroup(this);
  column->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (std::size_t row = 0; row < 5; ++row) {
    QAction* a = AddItem(limits, names[row], captions[row], true);
    column->addAction(a);
    MaxAutoExposureItems[row][1] = a;
    QObject::connect(a, &QAction::triggered, [this, row] {
      // The click has already toggled this item. That is undone first, so that its mark comes from
      // SetMaxAutoExposureTime, which checks the same row in all three menus.
      MaxAutoExposureItems[row][1]->setChecked(!MaxAutoExposureItems[row][1]->isChecked());
      MaxAutoExposureItems[row][0]->trigger();
    });
  }
}

void TFormMain::BuildExposureSettingsItems() {
  Lightsourcefrequency1 = Settings1->addMenu("Light source frequency");
  Lightsourcefrequency1->setObjectName("Lightsourcefrequency1");
  Lightsourcefrequency1->menuAction()->setObjectName("Lightsourcefrequency1");
  DC1 = AddItem(Lightsourcefrequency1, "DC1", "DC", true);
  N50Hz1 = AddItem(Lightsourcefrequency1, "N50Hz1", "50Hz", true);
  N60Hz1 = AddItem(Lightsourcefrequency1, "N60Hz1", "60Hz", true);
  RadioGroup(this, {DC1, N50Hz1, N60Hz1});
  // setChecked does not emit triggered, so showing DC here neither writes the registry nor moves
  // the exposure bar.
  DC1->setChecked(true);
  QObject::connect(DC1, &QAction::triggered, [this] { DC1Click(); });
  QObject::connect(N50Hz1, &QAction::triggered, [this] { N50Hz1Click(); });
  QObject::connect(N60Hz1, &QAction::triggered, [this] { N60Hz1Click(); });
  ResetFocuswhenExposurechanges101 = AddItem(Options1, "ResetFocuswhenExposurechanges101",
                                             "Reset Focus-bar when Exposure changes", true);
  QObject::connect(ResetFocuswhenExposurechanges101, &QAction::triggered,
                   [this] { ResetFocuswhenExposurechanges101Click(); });
}

// The group boxes, their named children, the tool buttons and Enginnering1 must exist before this
// runs: the bar and the focus display are looked up by object name, and a changed name would leave
// the pointer null.
void TFormMain::BuildExposureToolControls() {
  TrackBarExposureChange = GroupBoxExposure->findChild<QSlider*>("TrackBarExposureChange");
  ProgressBarFocus = GroupBoxFocus->findChild<QProgressBar*>("ProgressBarFocus");
  QObject::connect(TrackBarExposureChange, &QSlider::valueChanged, [this] {
    if (!TrackBarSetByProgram) TrackBarExposureChangeChange();
  });
  // The cast is not checked at run time, so the group box has to be laid out with a QHBoxLayout.
  auto* layout = static_cast<QHBoxLayout*>(GroupBoxExposure->layout());
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(2);

  UpDownExposure = new QWidget(GroupBoxExposure);
  UpDownExposure->setObjectName("UpDownExposure");
  auto* arrows = new QVBoxLayout(UpDownExposure);
  arrows->setContentsMargins(0, 0, 0, 0);
  arrows->setSpacing(0);
  for (int delta : {1, -1}) {
    auto* arrow = new QToolButton(UpDownExposure);
    arrow->setObjectName(delta > 0 ? "UpDownExposureUp" : "UpDownExposureDown");
    arrow->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
    arrow->setFixedSize(16, 11);
    // A held arrow keeps emitting clicked, and each click moves the bar by one position.
    arrow->setAutoRepeat(true);
    arrows->addWidget(arrow);
    QObject::connect(arrow, &QToolButton::clicked, [this, delta] { UpDownExposureClick(delta); });
  }
  layout->addWidget(UpDownExposure);

  CheckBoxRangeWide = new QCheckBox("Ext.", GroupBoxExposure);
  CheckBoxRangeWide->setObjectName("CheckBoxRangeWide");
  CheckBoxRangeWide->setChecked(true);
  layout->addWidget(CheckBoxRangeWide);
  // Connected to clicked, not toggled, so a state set from code does not change the bar's range.
  QObject::connect(CheckBoxRangeWide, &QCheckBox::clicked, [this] { CheckBoxRangeWideClick(); });

  GroupBoxExposure->installEventFilter(
      new DoubleClickFilter(GroupBoxExposure, [this] { GroupBoxExposureDblClick(); }));

  QObject::connect(ToolButtonAutoExposureOn, &QToolButton::clicked,
                   [this] { ToolButtonAutoExposureOnClick(); });
  PopupMenuMaxExpTime = new QMenu(this);
  PopupMenuMaxExpTime->setObjectName("PopupMenuMaxExpTime");
  const char* const names[5] = {"Max50ms1", "Max100ms1", "Max500ms2", "Max1000ms1", "Nolimit1"};
  const char* const captions[5] = {"Max 50ms", "Max 100ms", "Max 500ms", "Max 1000ms", "No Limit"};
  auto* column = new QActionGroup(this);
  column->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (std::size_t row = 0; row < 5; ++row) {
    QAction* a = AddItem(PopupMenuMaxExpTime, names[row], captions[row], true);
    column->addAction(a);
    MaxAutoExposureItems[row][2] = a;
    QObject::connect(a, &QAction::triggered, [this, row] {
      // Same forwarding as in the pop-up menu: undo the item's own toggle, then let column 0 set
      // the limit and the marks.
      MaxAutoExposureItems[row][2]->setChecked(!MaxAutoExposureItems[row][2]->isChecked());
      MaxAutoExposureItems[row][0]->trigger();
    });
  }
  ToolButtonAutoExposureOn->setMenu(PopupMenuMaxExpTime);
  ToolButtonAutoExposureOn->setPopupMode(QToolButton::MenuButtonPopup);
  ToolButtonExposureConverge->setCheckable(true);
  QObject::connect(ToolButtonExposureConverge, &QToolButton::clicked, [this] {
    // The checkable button has toggled itself by now, so it is put back to the item's state before
    // the item is triggered. From off: the click turns the button on, this line turns it off, the
    // trigger turns the item on, and ConvergeExposure1Click checks the button.
    ToolButtonExposureConverge->setChecked(ConvergeExposure1->isChecked());
    ToolButtonExposureConvergeClick();
  });
  QObject::connect(ToolButtonReset, &QToolButton::clicked, [this] { ToolButtonResetClick(); });

  // Engineering "Max Exposure Time", hidden until the access level shows it.
  QMenu* longest = Enginnering1->addMenu("Max Exposure Time");
  longest->setObjectName("MaxExposureTime1");
  longest->menuAction()->setObjectName("MaxExposureTime1");
  longest->menuAction()->setVisible(false);
  struct Longest {
    // Address of the TFormMain member that receives the created action.
    QAction** item;
    const char* name;
    const char* caption;
    int ms;
  };
  // Two rows store 6000 ms. Each has its own action, so the mark can stand on the default or on
  // the explicit entry.
  const Longest items[] = {{&ms20001, "ms20001", "(Default)", 6000},
                           {&ms40001, "ms40001", "4000ms", 4000},
                           {&ms60001, "ms60001", "6000ms", 6000},
                           {&ms80001, "ms80001", "8000ms", 8000}};
  auto* group = new QActionGroup(this);
  group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (const Longest& l : items) {
    *l.item = AddItem(longest, l.name, l.caption, true);
    group->addAction(*l.item);
    // The handler captures this copy of the pointer, because the table is local and gone by the
    // time of a click.
    QAction* a = *l.item;
    const int ms = l.ms;
    QObject::connect(a, &QAction::triggered, [this, a, ms] {
      // Puts the mark back when the click fell on the item already checked, which the optional
      // exclusive group has just cleared.
      a->setChecked(true);
      MaxExposureTimeClick(ms);
    });
  }
}

// ---- Modes ---------------------------------------------------------------------------------

// "Auto" of both menus, the tool button and a double click of the exposure group
// toggle between automatic and manual exposure.
void TFormMain::AutoExposureClick() {
  // The action's own toggle on the click does not matter: SetExposureMode sets the check marks
  // from the resulting mode.
  SetExposureMode(ExposureModeToggle);
}

void TFormMain::AutoExposure2Click() {
  SetExposureMode(ExposureModeToggle);
}

void TFormMain::ToolButtonAutoExposureOnClick() {
  SetExposureMode(ExposureModeToggle);
}

void TFormMain::GroupBoxExposureDblClick() {
  SetExposureMode(ExposureModeToggle);
}

void TFormMain::OneShot2Click() {
  SetExposureMode(ExposureModeOneShot);
}

void TFormMain::Manual1Click() {
  SetExposureMode(ExposureModeManual);
}

// Changes the mode and returns the one before it; a query returns it without touching anything.
// ExposureMode has to be set before the track bar, because the bar's handler reads it to decide
// whether a position is a target or an exposure. Without a camera the mode, the bar and the items
// still change, and only the camera writes are left out.
int TFormMain::SetExposureMode(int mode) {
  const int kept = ExposureMode;
  if (mode == ExposureModeQuery) return kept;
  // A toggle leaving auto keeps the exposure reached as the manual position.
  if (mode == ExposureModeToggle) {
    if (ExposureMode == ExposureModeAuto) {
      float e = 0;
      LONG flags = 0;
      // The manual position that gives the current exposure back; kept when unreadable.
      if (CameraOpen() && WrapBrcam->GetProperty(0, camprop::Exposure, &e, &flags))
        TFormRegistry::WriteInteger("ManExposure", ManualPositionForExposure(e, MaxExpTime()));
      // The position written above is read back from the registry further down when the bar is
      // set, so the picture keeps its brightness on leaving automatic.
      ExposureMode = ExposureModeManual;
    } else {
      // Reached from manual and from one shot alike: both toggle to automatic.
      ExposureMode = ExposureModeAuto;
    }
  } else {
    ExposureMode = mode;
  }
  // The mode is stored; the track bar takes the target (auto) or the manual position.
  TFormRegistry::WriteInteger("ModeExposure", ExposureMode);
  // The target is limited to 32..224 by the bar's range; a stored value outside it is clamped by
  // QSlider.
  if (ExposureMode == ExposureModeAuto)
    SetExposureTrackBar(32, 224, TFormRegistry::ReadIntegerDef("AutoExposureTarget", 128));
  if (ExposureMode == ExposureModeManual)
    SetExposureTrackBar(1, ManualRangeMaximum(MaxExpTime(), CheckBoxRangeWide->isChecked()),
                        TFormRegistry::ReadIntegerDef("ManExposure", 128));
  // Items, tool button and the range switch follow the mode.
  const bool autoMode = ExposureMode == ExposureModeAuto;
  AutoExposure->setChecked(autoMode);
  AutoExposure2->setChecked(autoMode);
  ToolButtonAutoExposureOn->setChecked(autoMode);
  // One shot is not automatic, so Manual1 is checked for it too.
  Manual1->setChecked(!autoMode);
  OneShot2->setChecked(false);
  // The range switch changes the manual maximum; used in automatic mode it would stretch the
  // 32..224 target range.
  CheckBoxRangeWide->setEnabled(!autoMode);
  // Also needed in manual mode after the bar has been set: a long exposure on a snapshot model is
  // still waiting in PendingExposure then, and this call ends automatic control at once.
  SetAutoExposureFlag(autoMode);
  // One shot: the camera converges once on the target.
  if (ExposureMode == ExposureModeOneShot && CameraOpen()) {
    // One shot leaves the bar as it was, so the target comes from the registry. The bar stores
    // targets of 32 to 224, which fit into a BYTE.
    const int target = TFormRegistry::ReadIntegerDef("AutoExposureTarget", 128);
    if (!WrapBrcam->OneShotAutoExposure(CurrentCameraHandle, BYTE(target), 0, 0, ULONG(ImageWidth),
                                        ULONG(ImageHeight))) {
      WrapBrcam->GetLastError();
      vcl::MessageBox("One Shot Exposure failed.....", vcl::kViewerCaption,
                      vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
    }
  }
  UpdateModeStatus();
  ExposureButtonSync = true;
  return kept;
}

// Changes the camera's auto flag alone. ExposureMode, the registry and the bar stay as they are,
// which lets the capture restore use it without running a mode change. Any result is the unchanged
// ExposureMode, so a failed read cannot be told from success.
int TFormMain::SetCameraAutoExposure(int mode) {
  if (mode == ExposureModeQuery || !CameraOpen()) return ExposureMode;
  float value = 0;
  LONG flags = 0;
  if (!WrapBrcam->GetProperty(0, camprop::Exposure, &value, &flags)) return ExposureMode;
  if (mode == ExposureModeAuto) flags |= camprop::FlagAuto;
  if (mode == ExposureModeManual) flags &= ~camprop::FlagAuto;
  // Written back as read: no snapping to the mains half-period.
  const int frequency = LightFrequency;
  // The global is zero just for the one write and is put back right after it, so later writes snap
  // again.
  LightFrequency = 0;
  WrapBrcam->SetProperty(0, camprop::Exposure, value, flags);
  LightFrequency = frequency;
  return ExposureMode;
}

// Reads the property and writes it back with the auto bit changed, which keeps the exposure value
// and the other flag bits. Returns false when no camera is open or when the read or the write
// fails.
bool TFormMain::SetAutoExposureFlag(bool on) {
  if (!CameraOpen()) return false;
  float value = 0;
  LONG flags = 0;
  if (!WrapBrcam->GetProperty(0, camprop::Exposure, &value, &flags)) return false;
  // Already off: without this return the value just read would be written again for nothing.
  if (!on && (flags & camprop::FlagAuto) == 0) return true;
  return WrapBrcam->SetProperty(0, camprop::Exposure, value,
                                on ? (flags | camprop::FlagAuto) : (flags & ~camprop::FlagAuto));
}

void TFormMain::ShowExposureCaption(float ms) {
  GroupBoxExposure->setTitle(
      QString::fromStdString(ExposureCaptionText(ExposureMode == ExposureModeAuto, ms)));
  const int interval = FrameRateTimerInterval(ms);
  // setInterval restarts a running QTimer. The read-back calls this each second, so setting an
  // unchanged interval could keep a longer one from ever running out.
  if (TimerMaximizeFramerate && TimerMaximizeFramerate->interval() != interval)
    TimerMaximizeFramerate->setInterval(interval);
}

void TFormMain::UpdateModeStatus() {
  // Reset applies to the automatic exposure only.
  ToolButtonReset->setEnabled(ExposureMode == ExposureModeAuto);
  // The modes in the status bar.
  StatusBar->SetPanelText(
      2, ModeStatusText(ExposureMode == ExposureModeAuto, AutoWhiteBalance->isChecked(),
                        LiveFrame.EnableBlackFrameCompensation.load(),
                        LiveFrame.EnableShadingCorrection.load(),
                        EnableSensorCorrection1 && EnableSensorCorrection1->isChecked()));
  // The gains can be fine-tuned only while neither exposure nor white balance is automatic.
  if (FormMainFloat) {
    // Manual exposure with automatic white balance gives false, and so does the reverse. One shot
    // counts as not automatic.
    const bool fineTune = !AutoWhiteBalance->isChecked() && ExposureMode != ExposureModeAuto;
    if (FormMainFloat->HotLinkLabelGainRGB)
      FormMainFloat->HotLinkLabelGainRGB->setVisible(fineTune);
    SetRGBGain1->setEnabled(fineTune);
    // A gain window that is already open would otherwise stay usable after the mode has become
    // automatic.
    if (!fineTune && FormFloatGainRGB) FormFloatGainRGB->Close();
    Manualfinetune1->setEnabled(fineTune);
    Manualfinetune2->setEnabled(fineTune);
  }
}

// ---- Track bar -----------------------------------------------------------------------------

void TFormMain::SetExposureTrackBar(int minimum, int maximum, int position) {
  // setRange may clamp the old position and emit a change of its own. Going from manual position
  // 500 to the range 32..224 would first send 224 as the target. With the flag set both signals
  // are ignored, and the single call at the end sends the final position, even if the bar did not
  // move.
  TrackBarSetByProgram = true;
  TrackBarExposureChange->setRange(minimum, maximum);
  TrackBarExposureChange->setValue(position);
  TrackBarSetByProgram = false;
  TrackBarExposureChangeChange();
}

// Stores and sends the bar's position according to the mode. Without an open camera nothing is
// stored either, and in one-shot mode a move has no effect.
void TFormMain::TrackBarExposureChangeChange() {
  if (!CameraOpen()) return;
  const int p = TrackBarExposureChange->value();
  if (ExposureMode == ExposureModeAuto) {
    TFormRegistry::WriteInteger("AutoExposureTarget", p);
    WrapBrcam->SetProperty(0, camprop::AutoExposureTarget, float(p), 0);
  } else if (ExposureMode == ExposureModeManual) {
    TFormRegistry::WriteInteger("ManExposure", p);
    const float e = ManualExposureMs(p, MaxExpTime());
    // Long exposures on snapshot models wait for the frame rate to be lowered first.
    if (HasSnapshotMode(CameraModelId) && e > 20)
      PendingExposure = e;
    else
      WrapBrcam->SetProperty(0, camprop::Exposure, e, 0);
  }
}

// QSlider clamps the sum to its range, so a step beyond either end changes nothing and sends
// nothing. Otherwise valueChanged does the storing and sending.
void TFormMain::StepExposure(int delta) {
  TrackBarExposureChange->setValue(TrackBarExposureChange->value() + delta);
}

void TFormMain::FastStepExposure(int sign) {
  if (!TrackBarExposureChange) return;
  StepExposure(sign * FastExposureStep(TrackBarExposureChange->minimum(),
                                       TrackBarExposureChange->maximum()));
}

void TFormMain::UpDownExposureClick(int direction) {
  StepExposure(direction);
}

void TFormMain::IncreaseExp1Click() {
  StepExposure(1);
}

void TFormMain::DecreaseExp1Click() {
  StepExposure(-1);
}

void TFormMain::FastIncreaseExp1Click() {
  FastStepExposure(1);
}

void TFormMain::FastDecreaseExp1Click() {
  FastStepExposure(-1);
}

void TFormMain::CheckBoxRangeWideClick() {
  // Narrowing the range below the present position clamps the bar, and the resulting change signal
  // stores and applies the new maximum. If the position still fits, nothing is sent.
  TrackBarExposureChange->setMaximum(
      ManualRangeMaximum(MaxExpTime(), CheckBoxRangeWide->isChecked()));
}

void TFormMain::ToolButtonResetClick() {
  // The mode has to change first: in the automatic range 500 would be clamped to 224 and stored as
  // the target.
  if (ExposureMode == ExposureModeAuto) SetExposureMode(ExposureModeManual);
  TrackBarExposureChange->setValue(500);
}

// ---- Limits, light, converge ---------------------------------------------------------------

void TFormMain::SetMaxAutoExposureTime(float ms, bool checkMenus) {
  float value = 0;
  LONG flags = 0;
  // Read for the flags, which go back unchanged with the new limit; the old value is not used.
  if (CameraOpen()) WrapBrcam->GetProperty(0, camprop::MaxAutoExposure, &value, &flags);
  // Stored even without a camera. The registry takes whole milliseconds, while the camera gets the
  // unrounded value.
  TFormRegistry::WriteInteger("MaxAutoExpTime", int(std::trunc(ms)));
  if (CameraOpen()) WrapBrcam->SetProperty(0, camprop::MaxAutoExposure, ms, flags);
  if (!checkMenus) return;
  const int row = MaxAutoExposureRow(ms);
  // A negative row means that the limit is not one of the five listed, and the menus keep their
  // marks.
  if (row < 0) return;
  // An entry is null as long as its menu has not been built. setChecked does not emit triggered,
  // so this does not call the method again.
  for (QAction* item : MaxAutoExposureItems[std::size_t(row)])
    if (item) item->setChecked(true);
}

void TFormMain::MaxExposureTimeClick(int ms) {
  // The bar keeps its range for now; MaxExpTime() hands out the new limit when the range or an
  // exposure is next worked out.
  TFormRegistry::WriteInteger("MaxExpTime", ms);
}

void TFormMain::DC1Click() {
  LightFrequencyClick(0);
}

void TFormMain::N50Hz1Click() {
  LightFrequencyClick(50);
}

void TFormMain::N60Hz1Click() {
  LightFrequencyClick(60);
}

void TFormMain::LightFrequencyClick(int hz) {
  QAction* item = hz == 50 ? N50Hz1 : hz == 60 ? N60Hz1 : DC1;
  item->setChecked(true);
  TFormRegistry::WriteInteger("LightFrequency", hz);
  // Set before the exposure is sent again below, since the write snaps with this value. Half a
  // mains period is 10 ms at 50 Hz and about 8.33 ms at 60 Hz.
  LightFrequency = hz;
  // With DC there is nothing to snap to, so the exposure in use stays.
  if (hz == 0) return;
  // The exposure is applied again with the new snapping.
  ReapplyPosition(TrackBarExposureChange, TrackBarExposureChange->value());
}

// "Converge" of the Camera menu and the tool button click the pop-up's "Converge".
void TFormMain::Converge1Click() {
  ConvergeExposure1->trigger();
}

void TFormMain::ToolButtonExposureConvergeClick() {
  ConvergeExposure1->trigger();
}

void TFormMain::ConvergeExposure1Click() {
  // The item has toggled itself.
  const bool on = ConvergeExposure1->isChecked();
  AutoExposure2->setEnabled(!on);
  if (on) {
    SetTitleColour(GroupBoxExposure, "red");
    ToolButtonExposureConverge->setChecked(true);
    // Forgets the result of an earlier run, so ending takes at least two checks with a steady
    // exposure.
    ConvergeReference = 0;
    if (ExposureMode != ExposureModeAuto) SetExposureMode(ExposureModeAuto);
  } else {
    // The toggle below is guarded by the mode: run from manual, it would switch automatic exposure
    // on instead of freezing it.
    SetTitleColour(GroupBoxExposure, nullptr);
    ToolButtonExposureConverge->setChecked(false);
    // Freezes the current exposure as the manual position.
    if (ExposureMode == ExposureModeAuto) SetExposureMode(ExposureModeToggle);
  }
}

void TFormMain::ResetFocusAid1Click() {
  // FocusMax divides the focus value in the read-back, and zero would stop the bar from being
  // updated. With 1, a focus value of 1 or more shows as 100 percent until the maximum grows.
  FocusMax = 1;
}

void TFormMain::ResetFocuswhenExposurechanges101Click() {
  const bool on = ResetFocuswhenExposurechanges101->isChecked();
  TFormRegistry::WriteInteger("ResetFocusWhenExpChange", on ? 1 : 0);
  if (on) ResetFocusAid1->trigger();
}

// ---- Timers --------------------------------------------------------------------------------

void TFormMain::TimerReadParamatersTimer() {
  // The auto-hidden tool bar.
  if (ToolbarHideCountdown > 0 && LastPreviewMouseY > 50) {
    // Ticks count only while the pointer is lower than 50, so the bar stays as long as the mouse
    // is near the top. A countdown of 3 hides it on the third such tick and then rests at 0.
    if (--ToolbarHideCountdown == 0) ToolBarButtons->hide();
  }
  // The focus bar.
  if (FocusAidOn && FocusMax != 0 && ProgressBarFocus)
    ProgressBarFocus->setValue(int(
        std::min<std::uint64_t>(std::uint64_t(FocusValue) * 100u / std::uint64_t(FocusMax), 100u)));
  // The exposure in use, into the group's caption.
  if (!CameraOpen()) return;
  // From here on a camera is needed: without one the caption, the focus reset and the converging
  // check are left alone.
  float value = 0;
  LONG flags = 0;
  if (WrapBrcam->GetProperty(0, camprop::Exposure, &value, &flags)) {
    CurrentExposure = value;
    ShowExposureCaption(value);
  } else {
    // CurrentExposure keeps its last value, so a failed read does not look like a change of
    // exposure.
    ShowExposureCaption(-1.0f);
  }
  // A change of more than a tenth resets the focus measure when so set.
  const float change =
      CurrentExposure > 0.01f ? std::fabs(CurrentExposure - LastExposure) / CurrentExposure : 0.0f;
  // Going from 10 to 12 ms gives 2 / 12 = 0.17 and resets; 10 to 11 ms gives 1 / 11 = 0.09 and
  // does not. Exposures of 0.01 ms or less count as unchanged, which avoids dividing by zero.
  if (ResetFocuswhenExposurechanges101->isChecked()) {
    if (change > 0.1f) {
      SetTitleColour(GroupBoxFocus, "red");
      ResetFocusAid1->trigger();
    } else {
      SetTitleColour(GroupBoxFocus, "#404040");
    }
  }
  // The comparison runs from tick to tick, so a slow drift of less than a tenth per tick does not
  // reset the focus measure.
  LastExposure = CurrentExposure;
  // Converging ends once the exposure stands still over more than two frames.
  const int frames = LiveFrame.ReceivedFrameCount.load();
  LastReceivedFrameCount = frames;
  if (frames > 2) {
    // Subtracts what was read instead of storing zero, so frames counted in the meantime are not
    // lost: with 3 read and a fourth arriving, 1 remains.
    LiveFrame.ReceivedFrameCount.fetch_sub(frames);
    if (ConvergeExposure1->isChecked() && std::fabs(CurrentExposure - ConvergeReference) < 0.001f)
      ConvergeExposure1->trigger();
    // Updated with or without converging; ConvergeExposure1Click clears it when a new run starts.
    ConvergeReference = CurrentExposure;
  }
}

void TFormMain::TimerPositionStreadyTimer() {
  // A deferred long exposure: the frame rate first.
  if (PendingExposure > 0) {
    const float e = PendingExposure;
    PendingExposure = 0;
    // For 50 ms this asks for 1000 / 50 = 20 frames per second, so that a frame lasts as long as
    // the exposure written next.
    if (e > 20) SetFrameRateFromText(FloatToGeneralText(1000.0 / e, 15));
    if (CameraOpen()) WrapBrcam->SetProperty(0, camprop::Exposure, e, 0);
  }
  // Tool-button states asked for from elsewhere.
  if (LiveButtonSync) {
    // The flag is cleared and the state read at the time of service, so several requests within
    // one tick give one update with the latest state. The three blocks below work the same way.
    LiveButtonSync = false;
    if (ToolButtonLivePreview) ToolButtonLivePreview->setChecked(PreviewOn1->isChecked());
  }
  if (ExposureButtonSync) {
    ExposureButtonSync = false;
    ToolButtonAutoExposureOn->setChecked(AutoExposure2->isChecked());
  }
  if (BlackFrameButtonSync) {
    BlackFrameButtonSync = false;
    ToolButtonBlackFrameComp->setChecked(LiveFrame.EnableBlackFrameCompensation.load());
  }
  if (ShadeButtonSync) {
    ShadeButtonSync = false;
    ToolButtonShadeCorrect->setChecked(LiveFrame.EnableShadingCorrection.load());
  }
  // A sound asked for by the frame callback.
  if (const int kind = LiveFrame.GrabSoundRequest.exchange(0); kind != 0)
    PlayEventSound(unsigned(kind), true);
  // After a capture: the exposure and white-balance modes come back.
  if (CaptureRestorePending) {
    CaptureRestorePending = false;
    // Automatic needs just the camera's flag back. Manual needs the value too, so the bar steps
    // off and returns to the saved position, which writes it. A saved one shot restores nothing.
    if (SavedExposureMode == ExposureModeAuto) SetCameraAutoExposure(ExposureModeAuto);
    if (SavedExposureMode == ExposureModeManual)
      ReapplyPosition(TrackBarExposureChange, SavedExposurePosition);
    if (SavedWhiteBalanceMode == WhiteBalanceAuto) SetWhiteBalanceMode(WhiteBalanceAuto);
    if (SavedFastFocus) ViewfinderMode1->trigger();
  }
}

// ---- Module state --------------------------------------------------------------------------

void ResetCameraSettingsState() {
  // Puts variables back to their start values without touching the registry, the camera or the
  // controls. A new global in this module that must not survive a reset needs a line here. Several
  // of the values further down belong to other modules.
  ExposureMode = 0;
  CurrentExposure = LastExposure = ConvergeReference = PendingExposure = 0;
  ExposureButtonSync = BlackFrameButtonSync = ShadeButtonSync = false;
  CaptureRestorePending = false;
  SavedExposureMode = SavedExposurePosition = SavedWhiteBalanceMode = 0;
  SavedFastFocus = false;
  ToolbarHideCountdown = -1;
  LastPreviewMouseY = 0;
  SpotWhiteBalanceWindow = SpotWhiteBalanceRecord{};
  SavedColorCorrection = 0;
  FrameRateList = {};
  CurrentFrameRate = 0;
  TrackBarSetByProgram = false;
  SnapshotExposureMs = 10.0f;
  SnapshotGainValue = 1.0f;
  SnapshotComplianceSuppressed = false;
  LiveFrame.SetSnapshotFrameSize(0, 0);
}
