// TFormMain: the capture modes and the capture flow: the resolution menus and
// their captions, the checks and the request of a capture, the hand-over of the
// build to the worker thread, and the completion on the main thread with its
// actions (sound, message, TWAIN hand-over, still-image window, save dialog,
// printing, loop).
#include <QAction>
#include <QPushButton>
#include <QActionGroup>
#include <QLabel>
#include <QMouseEvent>
#include <QMenu>
#include <QSlider>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <string>

#include "common/TwainMailbox.h"
#include "platform/vcl/Dialogs.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/camera/Cameracontrols.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitstreamformat.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitminigui.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/Unitwmcopy.h"
#include "viewer/frame/Unitworkerthread.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/still/Capturemodes.h"
#include "viewer/still/Stilllaterforms.h"
#include "viewer/still/UnitMarloExt.h"
#include "viewer/still/Unitprintimage.h"
#include "viewer/still/Unitfiltertest.h"
#include "viewer/still/Unitsuperimage.h"
#include "viewer/camera/Unitmaincalibration.h"
#include "viewer/service/Unitlowlevelregisterstuff.h"

// These are references into LiveFrame, not copies: a store through either name is seen by code
// that uses the LiveFrame member.
std::atomic<int>& CaptureInProgress = LiveFrame.CaptureInProgress;
std::atomic<bool>& HighResBuildActive = LiveFrame.HighResBuildActive;
// 9 means that no stream mode waits to be restored. StartHighResCapture replaces it when it
// changes the mode for a still.
int StreamModeAfterCapture = 9;
// Set when a capture has been requested but must wait until leaving FastFocus has settled.
bool CaptureDeferred = false;
int CaptureSizeFactor = 1;
bool DirectGrabActive = false;
// -1 means that no pause is in force; otherwise 0 or 1 is the paused state to return to.
int SavedPauseState = -1;

namespace {

// Ticks an option item from its stored value: ReadIntegerDef, non-zero ticks.
void TickFrom(QAction* item, const char* name, int def) {
  item->setChecked(TFormRegistry::ReadIntegerDef(name, def) != 0);
}

// Ticks an item only when the value is present and exactly 1.
void TickWhenOne(QAction* item, const char* name) {
  // A missing value or a stored 2 leaves the item unticked, whereas TickFrom would tick it for 2.
  int value = 0;
  item->setChecked(TFormRegistry::ReadInteger(name, value) && value == 1);
}

// Hands the release of a mouse button other than the left one over a tool
// button to a handler (the left button arrives as the button's click). The
// button keeps its right button to itself: no context menu of its parents.
class OtherButtonsUp : public QObject {
 public:
  // The button is the parent and deletes the filter with itself, which is why the callers can
  // create it with a bare new and keep no pointer.
  OtherButtonsUp(QToolButton* button, std::function<void(int)> handler)
      : QObject(button), handler_(std::move(handler)) {
    button->setContextMenuPolicy(Qt::PreventContextMenu);
    button->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseButtonRelease)
      return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Left-button events pass through, so the button still emits clicked; handling them here too
    // would act twice.
    if (mouse->button() == Qt::LeftButton) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // As with a normal click, a release outside the button or over a disabled one does nothing.
    if (type == QEvent::MouseButtonRelease && widget->isEnabled() &&
        widget->rect().contains(mouse->position().toPoint()))
      handler_(int(mouse->button()));
    // Press and double click are consumed along with the release, so the button and its parents
    // see no part of the gesture.
    return true;
  }

 private:
  std::function<void(int)> handler_;
};

}  // namespace

// Puts the shared capture variables back to their idle values, including the sentinels 9 for the
// stream mode and -1 for the pause state. It touches variables only: no timer, menu or camera
// setting is restored here.
void ResetCaptureState() {
  CaptureInProgress.store(0);
  HighResBuildActive.store(false);
  StreamModeAfterCapture = 9;
  CaptureDeferred = DirectGrabActive = false;
  CaptureSizeFactor = 1;
  SavedPauseState = -1;
  HighResContinue.store(1);
  HighResStage.store(0);
  HighResPercent.store(0);
  LastShownProgress = 0;
  HighResBuildTag.store(0);
  HighResModeOverride.store(0);
  CaptureConvertBits = 0.0f;
  ScaleBarFactor = 1;
  HighResBuildRefusal.clear();
  HighResBuildError = 0;
  SetStillImageSize(0, 0);
  HighResImageBitCount = 24;
  HighResImageDpi = 0;
  HighResView = DISPLAY_T{};
  TestImageRequested = false;
  FilterOriginalTaken = false;
}

// ---- Menus ---------------------------------------------------------------------------------

void TFormMain::BuildCaptureMenus() {
  // Writes the new action into the member through the reference, so a member may be used only
  // after its item call. The object name matches the member name.
  auto item = [](QMenu* parent, QAction*& target, const char* name, const char* caption,
                 bool checkable = false) {
    target = parent->addAction(QString::fromUtf8(caption));
    target->setObjectName(name);
    target->setCheckable(checkable);
  };
  QMenu* menu = HighResolutionImage1;
  item(menu, GrabHiResImage1, "GrabHiResImage1", "Grab Image ");
  GrabHiResImage1->setShortcut(QKeySequence(Qt::Key_F1));
  QObject::connect(GrabHiResImage1, &QAction::triggered, [this] { GrabHiResImage1Click(); });
  item(menu, ShowHighResImage1, "ShowHighResImage1", "Show");
  ShowHighResImage1->setShortcut(QKeySequence(Qt::Key_F2));
  QObject::connect(ShowHighResImage1, &QAction::triggered, [this] { ShowHighResImage1Click(); });
  menu->addSeparator();

  // The resolution pop-up of the grab button (also the menu's "Resolution") and
  // its twin in the preview pop-up.
  PopupMenuToolBar1 = menu->addMenu("Resolution");
  PopupMenuToolBar1->setObjectName("PopupMenuToolBar1");
  PopupResolution2 = new QMenu("Resolution", this);
  PopupResolution2->setObjectName("PopupResolution2");
  using Handler = void (TFormMain::*)();
  struct ResItem {
    QAction** main;
    const char* mainName;
    Handler mainClick;
    QAction** twin;
    const char* twinName;
    Handler twinClick;
    const char* caption;
  };
  // The row number is the resolution index used throughout: row 0 is Res11, row 1 is Res1x, row 2
  // is Res21. Reordering the rows would change what the stored "KelvoXY" value selects.
  const ResItem resItems[8] = {
      {&Res11, "Res11", &TFormMain::Res11Click, &Res12, "Res12", &TFormMain::Res12Click, "Res1"},
      {&Res1x, "Res1x", &TFormMain::Res1xClick, &Res1x2, "Res1x2", &TFormMain::Res1x2Click,
       "Res1x"},
      {&Res21, "Res21", &TFormMain::Res21Click, &Res22, "Res22", &TFormMain::Res22Click, "Res2"},
      {&Res31, "Res31", &TFormMain::Res31Click, &Res32, "Res32", &TFormMain::Res32Click, "Res3"},
      {&Res41, "Res41", &TFormMain::Res41Click, &Res42, "Res42", &TFormMain::Res42Click, "Res4"},
      {&Res51, "Res51", &TFormMain::Res51Click, &Res52, "Res52", &TFormMain::Res52Click, "Res5"},
      {&Res61, "Res61", &TFormMain::Res61Click, &Res62, "Res62", &TFormMain::Res62Click, "Res6"},
      {&Res71, "Res71", &TFormMain::Res71Click, &Res72, "Res72", &TFormMain::Res72Click, "Res7"},
  };
  // Radio items: one tick in each pop-up.
  auto* mainGroup = new QActionGroup(this);
  auto* twinGroup = new QActionGroup(this);
  // Separators go before rows 1, 5 and 7 in both pop-ups, which splits them into groups of one,
  // four, two and one.
  for (int i = 0; i < 8; ++i) {
    if (i == 1 || i == 5 || i == 7) {
      PopupMenuToolBar1->addSeparator();
      PopupResolution2->addSeparator();
    }
    const ResItem& r = resItems[i];
    item(PopupMenuToolBar1, *r.main, r.mainName, r.caption, true);
    item(PopupResolution2, *r.twin, r.twinName, r.caption, true);
    mainGroup->addAction(*r.main);
    twinGroup->addAction(*r.twin);
    // Captions, ticks and the higher and lower commands address the items by index through these
    // arrays.
    ResolutionItems[std::size_t(i)] = *r.main;
    ResolutionTwins[std::size_t(i)] = *r.twin;
    QObject::connect(*r.main, &QAction::triggered, this, r.mainClick);
    QObject::connect(*r.twin, &QAction::triggered, this, r.twinClick);
  }
  for (QAction* a : {Res51, Res52, Res61, Res62, Res71, Res72}) a->setEnabled(false);

  item(menu, Higherresulution1, "Higherresulution1", "Higher resulution");
  Higherresulution1->setShortcut(QKeySequence(Qt::Key_F3));
  QObject::connect(Higherresulution1, &QAction::triggered, [this] { Higherresulution1Click(); });
  item(menu, Lowerresolution1, "Lowerresolution1", "Lower resolution");
  Lowerresolution1->setShortcut(QKeySequence(Qt::Key_F4));
  QObject::connect(Lowerresolution1, &QAction::triggered, [this] { Lowerresolution1Click(); });
  // Hidden items reachable by their shortcut.
  LoopResolution1 = new QAction("Loop Resolution", this);
  LoopResolution1->setObjectName("LoopResolution1");
  LoopResolution1->setShortcut(QKeySequence(Qt::Key_F10));
  // The action sits in no menu, so it is added to the window itself; otherwise its shortcut would
  // have nothing to act through.
  addAction(LoopResolution1);
  QObject::connect(LoopResolution1, &QAction::triggered, [this] { LoopResolution1Click(); });
  menu->addSeparator();

  // Completion options.
  CaptureOptions1 = menu->addMenu("Options");
  CaptureOptions1->setObjectName("CaptureOptions1");
  struct Option {
    QAction** target;
    const char* name;
    const char* caption;
    const char* value;  // stored as 1 or 0; null: not stored
  };
  // The two rows without a registry name last for the session only. LoadCaptureSettings reads the
  // others back under the same names, so a renamed value has to change in both places.
  const Option options[] = {
      {&ShowMessagewhenimagegrabbed1, "ShowMessagewhenimagegrabbed1", "Show Message", "DoneMsgBox"},
      {&PlaySoundwhenimagegrabbed1, "PlaySoundwhenimagegrabbed1", "Play Sound", "DoneMsgSound"},
      {&PlaySoundwhenimagesavedoropened1, "PlaySoundwhenimagesavedoropened1",
       "Play Sound when image saved or opened", "OpenSaveSound"},
      {&Autoopenoutputwindowwhenhighresolutionimagecaptured1,
       "Autoopenoutputwindowwhenhighresolutionimagecaptured1", "Auto open output window",
       "DoneOpenOutputWindow"},
      {&Opensavedialogwhenhighresolutionimagecaptured1,
       "Opensavedialogwhenhighresolutionimagecaptured1", "Auto open save dialog",
       "DoneOpenSaveDialog"},
      {&PrintImageWhenHighresolutionimagecaptured1, "PrintImageWhenHighresolutionimagecaptured1",
       "Print Image", "DonePrintImage"},
      {&OpenPrinterDialogWhenHighresolutionimagecaptured1,
       "OpenPrinterDialogWhenHighresolutionimagecaptured1", "Open Printer Dialog",
       "DoneOpenPrinterDialog"},
      {&PromptWhenRenamingFiles1, "PromptWhenRenamingFiles1", "Prompt when renaming image files",
       "AutoFileName"},
      {&InvenFileNameWhenSavingImage1, "InvenFileNameWhenSavingImage1",
       "Auto invent filename when saving - no save dialog.", "InvenFileNameWhenSavingImage"},
      {&Autosuggestfilename1, "Autosuggestfilename1", "Auto suggest filename", nullptr},
      {&Saverawimages1, "Saverawimages1", "Save raw images (from qv.dll)", "SaveRawImages"},
      {&Saveintermediatefiles1, "Saveintermediatefiles1", "Save intermediate files", nullptr},
  };
  for (const Option& o : options) {
    item(CaptureOptions1, *o.target, o.name, o.caption, true);
    QAction* a = *o.target;
    const char* value = o.value;
    // The action and the name pointer are captured by value because the loop variables are gone
    // when the user clicks.
    QObject::connect(a, &QAction::triggered, [this, a, value](bool checked) {
      if (value) TFormRegistry::WriteInteger(value, checked ? 1 : 0);
      if (a == PlaySoundwhenimagegrabbed1) LiveFrame.PlaySound.store(checked);
      // Auto open and auto invent exclude each other by disabling the partner: ticking one greys
      // the other, and unticking frees it again. Print Image greys the printer dialog item in the
      // same way, but in that direction only.
      if (a == Autoopenoutputwindowwhenhighresolutionimagecaptured1)
        InvenFileNameWhenSavingImage1->setEnabled(!checked);
      if (a == InvenFileNameWhenSavingImage1)
        Autoopenoutputwindowwhenhighresolutionimagecaptured1->setEnabled(!checked);
      if (a == PrintImageWhenHighresolutionimagecaptured1)
        OpenPrinterDialogWhenHighresolutionimagecaptured1->setEnabled(!checked);
    });
  }
  // setChecked emits toggled and not triggered, so the handler above does not run for this
  // default.
  Autosuggestfilename1->setChecked(true);

  // Engineering items (hidden).
  item(menu, Grabnonthreaded1, "Grabnonthreaded1", "Grab non-threaded");
  QObject::connect(Grabnonthreaded1, &QAction::triggered, [this] { Grabnonthreaded1Click(); });
  item(menu, LoopAcquire1, "LoopAcquire1", "Loop Acquire", true);
  item(menu, TestAcquire1, "TestAcquire1", "Test Acquire");
  // Hidden items keep their state: WorkerJobDone still reads the tick of LoopAcquire1 to decide
  // whether to capture again.
  for (QAction* a : {Grabnonthreaded1, LoopAcquire1, TestAcquire1}) a->setVisible(false);

  NewCaptureModes1 = Enginnering1->addMenu("New Capture Modes");
  NewCaptureModes1->setObjectName("NewCaptureModes1");
  NewCaptureModes1->menuAction()->setObjectName("NewCaptureModes1");
  NewCaptureModes1->menuAction()->setVisible(false);
  // The group holds one tick among NONE5 and the override items. NONE5 stands for override 0, the
  // state that SetCaptureResolution also returns to.
  auto* overrides = new QActionGroup(this);
  item(NewCaptureModes1, NONE5, "NONE5", "NONE", true);
  overrides->addAction(NONE5);
  NONE5->setChecked(true);
  QObject::connect(NONE5, &QAction::triggered, [this] {
    HighResModeOverride.store(0);
    NONE5->setChecked(true);
    UpdateCaptureModeCaptions();
  });
  // OverrideItems runs parallel to OverrideModes: item i carries the code of mode i.
  for (std::size_t i = 0; i < OverrideModes.size(); ++i) {
    const OverrideMode& m = OverrideModes[i];
    item(NewCaptureModes1, OverrideItems[i], m.item, m.caption, true);
    overrides->addAction(OverrideItems[i]);
    if (m.code == 66) OverrideItems[i]->setShortcut(QKeySequence("Alt+Backspace"));
    QAction* a = OverrideItems[i];
    const int code = m.code;
    // The code is copied into the handler. The override is stored before the captions are
    // refreshed because their computation reads it.
    QObject::connect(a, &QAction::triggered, [this, a, code] {
      HighResModeOverride.store(code);
      a->setChecked(true);
      UpdateCaptureModeCaptions();
    });
  }

  // Preview pop-up: grab and resolutions.
  PopupMenuPreview->addSeparator();
  item(PopupMenuPreview, GrabHiRes2, "GrabHiRes2", "Grab Image");
  QObject::connect(GrabHiRes2, &QAction::triggered, [this] { GrabHiRes2Click(); });
  PopupMenuPreview->addMenu(PopupResolution2);

  // The grab button: its arrow opens the resolutions; a click grabs or cancels.
  ToolButtonGrabAndProcess->setMenu(PopupMenuToolBar1);
  ToolButtonGrabAndProcess->setPopupMode(QToolButton::MenuButtonPopup);
  // clicked covers the left button and the keyboard. The filter below adds the other buttons, so
  // the handler receives each gesture once.
  QObject::connect(ToolButtonGrabAndProcess, &QToolButton::clicked,
                   [this] { ToolButtonGrabAndProcessMouseUp(Qt::LeftButton); });
  new OtherButtonsUp(ToolButtonGrabAndProcess,
                     [this](int button) { ToolButtonGrabAndProcessMouseUp(button); });
  // Any button shows the still-image window.
  QObject::connect(ToolButtonHighResolutionStilImage, &QToolButton::clicked,
                   [this] { ToolButtonHighResolutionStilImageMouseUp(Qt::LeftButton); });
  new OtherButtonsUp(ToolButtonHighResolutionStilImage,
                     [this](int button) { ToolButtonHighResolutionStilImageMouseUp(button); });

  TimerTwainPausePreview = new QTimer(this);
  TimerTwainPausePreview->setObjectName("TimerTwainPausePreview");
  // One shot per pause: CaptureCompleted starts it with the pause length and the timeout ends that
  // pause.
  TimerTwainPausePreview->setSingleShot(true);
  QObject::connect(TimerTwainPausePreview, &QTimer::timeout,
                   [this] { TimerTwainPausePreviewTimer(); });
}

void TFormMain::LoadCaptureSettings() {
  const int index = TFormRegistry::ReadIntegerDef("KelvoXY", 2);
  SetCaptureResolution(index);
  // SetCaptureResolution returns early when the stored index is already the current one, so the
  // ticks are set here in any case.
  CheckResolutionMenu(ResolutionIndex);
  TickFrom(Saverawimages1, "SaveRawImages", 0);
  TickWhenOne(ShowMessagewhenimagegrabbed1, "DoneMsgBox");
  TickWhenOne(PlaySoundwhenimagegrabbed1, "DoneMsgSound");
  TickWhenOne(PlaySoundwhenimagesavedoropened1, "OpenSaveSound");
  // Ticking from code does not run the menu handler, so the copy in LiveFrame is brought into line
  // by hand.
  LiveFrame.PlaySound.store(PlaySoundwhenimagegrabbed1->isChecked());
  TickFrom(Opensavedialogwhenhighresolutionimagecaptured1, "DoneOpenSaveDialog", 0);
  TickFrom(Autoopenoutputwindowwhenhighresolutionimagecaptured1, "DoneOpenOutputWindow", 0);
  TickFrom(PromptWhenRenamingFiles1, "AutoFileName", 0);
  TickFrom(OpenPrinterDialogWhenHighresolutionimagecaptured1, "DoneOpenPrinterDialog", 0);
  TickFrom(PrintImageWhenHighresolutionimagecaptured1, "DonePrintImage", 0);
  // The greying done by the menu handlers is repeated here for the same reason: loaded ticks emit
  // no triggered signal.
  OpenPrinterDialogWhenHighresolutionimagecaptured1->setEnabled(
      !PrintImageWhenHighresolutionimagecaptured1->isChecked());
  TickFrom(InvenFileNameWhenSavingImage1, "InvenFileNameWhenSavingImage", 0);
  Autoopenoutputwindowwhenhighresolutionimagecaptured1->setEnabled(
      !InvenFileNameWhenSavingImage1->isChecked());
  TickFrom(Autoopenoutputwindowwhenhighresolutionimagecaptured1, "DoneOpenOutputWindow", 0);
  InvenFileNameWhenSavingImage1->setEnabled(
      !Autoopenoutputwindowwhenhighresolutionimagecaptured1->isChecked());
}

// ---- Modes and captions --------------------------------------------------------------------

void TFormMain::UpdateCaptureModeCaptions() {
  // The texts depend on the camera model and region, so without an open camera the existing
  // captions stay.
  if (!CurrentCameraHandle) return;
  int width = 0, height = 0;
  // The region size is taken from the menu title, so that title must be up to date before this
  // method runs.
  ParseRegionCaption(SensorRegion1->title().toStdString(), &width, &height);
  if (CameraModelId != 160) SetCaptureResolution(ResolutionMin);
  if (CameraModelId == 141 || CameraModelId == 151 || CameraModelId == 153 ||
      CameraModelId == 158) {
    // No live corrections on these models.
    for (QMenu* menu : {PixelBinning1, BlackFrameCompensation1, ShadingCorrection1,
                        ShadingCorrection2, FrameAverage})
      if (menu) {
        menu->menuAction()->setVisible(false);
        EnableMenu(menu, false);  // their items' keys go with them
      }
    DarkFrame1->setVisible(false);
    DarkFrame1->setEnabled(false);
  }
  // The texts also depend on the override, the colour type and the subsampling, so a change to one
  // of these needs another call of this method to become visible.
  const CaptureModeTexts texts =
      ComputeCaptureModeTexts(width, height, ResolutionIndex, HighResModeOverride.load(),
                              MonoCamera, CameraModelId, RegionSubsampling);
  if (StatusBarModeImage) StatusBarModeImage->setVisible(texts.modePicture);
  for (std::size_t i = 0; i < 8; ++i) {
    const QString caption = QString::fromStdString(texts.items[i]);
    ResolutionItems[i]->setText(caption);
    ResolutionTwins[i]->setText(caption);
  }
  // The clamp protects the array access should the index lie outside 0 to 7. The chosen text then
  // feeds the status bar, the tool tip, the grab item, the floating window and the registry alike.
  const std::string& current = texts.items[std::size_t(std::clamp(ResolutionIndex, 0, 7))];
  StatusBar->SetPanelText(0, current);
  ToolButtonGrabAndProcess->setToolTip(QString::fromStdString("Capture " + current));
  GrabHiResImage1->setText(QString::fromStdString("Capture " + current));
  TrayIcon1->setToolTip(QString::fromStdString("Right click to capture " + texts.tray));
  if (FormMainFloat)
    FormMainFloat->setWindowTitle(
        Makethisacalibrationapplicationonly1 && Makethisacalibrationapplicationonly1->isChecked()
            ? QString("Camera Settings")
            : QString::fromStdString(current));
  TFormRegistry::WriteString("TwainSzStr", "Capture " + current);
}

int TFormMain::SetCaptureResolution(int index) {
  // A negative index works as a query: nothing changes and the current index comes back. The
  // comparison with the current index also stops the recursion, since UpdateCaptureModeCaptions
  // can call this method again.
  if (index < 0 || index == ResolutionIndex) return ResolutionIndex;
  // Clamping comes after the comparison. If ResolutionMax were 4, a request for 7 would select 4
  // and still run the full update.
  ResolutionIndex = std::clamp(index, ResolutionMin, ResolutionMax);
  TFormRegistry::WriteInteger("KelvoXY", ResolutionIndex);
  CheckResolutionMenu(ResolutionIndex);
  // Choosing a resolution drops an engineering override. This must precede the caption refresh, or
  // the texts would still describe the override. NONE5 is null until the menus are built.
  HighResModeOverride.store(0);
  if (NONE5) NONE5->setChecked(true);
  UpdateCaptureModeCaptions();
  return ResolutionIndex;
}

void TFormMain::CheckResolutionMenu(int index) {
  // An index outside the menu leaves the ticks as they are. The null checks below allow a call
  // before the menus exist, and setChecked does not trigger the click handlers.
  if (index < 0 || index > 7) return;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ResolutionItems[i]) ResolutionItems[i]->setChecked(int(i) == index);
    if (ResolutionTwins[i]) ResolutionTwins[i]->setChecked(int(i) == index);
  }
}

void TFormMain::ResolutionItemClick(int index) {
  // Clicking the current resolution makes SetCaptureResolution return early, so both pop-ups are
  // ticked here first. Their groups are separate, and neither updates the other.
  ResolutionItems[std::size_t(index)]->setChecked(true);
  ResolutionTwins[std::size_t(index)]->setChecked(true);
  SetCaptureResolution(index);
}

// The tick follows the index: the tool-bar pop-up's item sets both.
void TFormMain::ResolutionTwinClick(int index) {
  ResolutionItems[std::size_t(index)]->trigger();
}

// The handlers pass the table's row number. From Res21 on the first digit equals the index, but
// Res11 is 0 and Res1x is 1.
void TFormMain::Res11Click() {
  ResolutionItemClick(0);
}
void TFormMain::Res1xClick() {
  ResolutionItemClick(1);
}
void TFormMain::Res21Click() {
  ResolutionItemClick(2);
}
void TFormMain::Res31Click() {
  ResolutionItemClick(3);
}
void TFormMain::Res41Click() {
  ResolutionItemClick(4);
}
void TFormMain::Res51Click() {
  ResolutionItemClick(5);
}
void TFormMain::Res61Click() {
  ResolutionItemClick(6);
}
void TFormMain::Res71Click() {
  ResolutionItemClick(7);
}
// The twins trigger the item with the same row number, so one path does the work for both pop-ups.
void TFormMain::Res12Click() {
  ResolutionTwinClick(0);
}
void TFormMain::Res1x2Click() {
  ResolutionTwinClick(1);
}
void TFormMain::Res22Click() {
  ResolutionTwinClick(2);
}
void TFormMain::Res32Click() {
  ResolutionTwinClick(3);
}
void TFormMain::Res42Click() {
  ResolutionTwinClick(4);
}
void TFormMain::Res52Click() {
  ResolutionTwinClick(5);
}
void TFormMain::Res62Click() {
  ResolutionTwinClick(6);
}
void TFormMain::Res72Click() {
  ResolutionTwinClick(7);
}

void TFormMain::GrabHiRes2Click() {
  // Goes through the main item so that both menus share the same checks.
  GrabHiResImage1->trigger();
}

void TFormMain::Grabnonthreaded1Click() {
  // Marks the direct grab before it starts; GrabHighResDirect clears the mark on its way out.
  DirectGrabActive = true;
  GrabHighResDirect();
}

void TFormMain::Higherresulution1Click() {
  // The upper limit of 6 keeps index + 1 inside the eight items.
  if (ResolutionIndex >= 0 && ResolutionIndex <= 6)
    ResolutionItems[std::size_t(ResolutionIndex + 1)]->trigger();
}

void TFormMain::Lowerresolution1Click() {
  if (ResolutionIndex >= 1 && ResolutionIndex <= 5)
    ResolutionItems[std::size_t(ResolutionIndex - 1)]->trigger();
}

void TFormMain::LoopResolution1Click() {
  // Wraps from the highest to the lowest resolution. It sets the index directly instead of
  // triggering an item, and SetCaptureResolution moves the ticks.
  SetCaptureResolution(ResolutionIndex == ResolutionMax ? ResolutionMin : ResolutionIndex + 1);
}

void TFormMain::ShowHighResImage1Click() {
  if (!FormSuperImage) return;
  FormSuperImage->show();
  FormSuperImage->raise();
  // Shown, it takes the keyboard (also when it was open behind).
  FormSuperImage->activateWindow();
}

// ---- Request -------------------------------------------------------------------------------

void TFormMain::GrabHiResImage1Click() {
  GrabHiResImage2Click();
}

void TFormMain::GrabHiResImage2Click() {
  const int i = ResolutionIndex;
  // With None4 unticked, index 3 on a mono camera and indices 5 and 6 on any camera are refused.
  // The checks come before the request, so a refusal leaves timers, exposure and stream mode
  // untouched.
  if (!None4->isChecked() && ((i == 3 && MonoCamera) || i == 5 || i == 6)) {
    vcl::MessageBox(FlipRefusalText, vcl::kViewerCaption,
                    vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
    return;
  }
  // The capture leaves FastFocus first: its own subsampled region does not
  // count, the region it gives back does.
  bool subsampled = N1280x1024x1 && N1280x1024x1->isChecked();
  // While FastFocus is on, this replaces the answer from the ticked region with the stored region
  // that leaving it will restore.
  if (ViewfinderMode1->isChecked())
    subsampled = SensorRegionOfIndex(TFormRegistry::ReadIntegerDef(
                     "VievFinderSensorRegion", ViewfinderDefaultRegionIndex(CameraModelId))) ==
                 SensorRegion::N1280x1024Subsampled;
  // Index 0 is exempt because it takes the live image as it is. For the others, software binning
  // other than -1, an average over more than one frame or the subsampled region stops the capture.
  if (i > 0 && (LiveFrame.SoftwareBinning.load() != -1 || LiveFrame.FrameAverageCount.load() > 1 ||
                subsampled)) {
    vcl::MessageBox(MarloRefusalText, vcl::kViewerCaption,
                    vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
    return;
  }
  RequestHighResCapture();
}

void TFormMain::RequestHighResCapture() {
  // Remembered before the mode is left, because the trigger below changes the tick and the state
  // has to be known after the still.
  SavedFastFocus = ViewfinderMode1->isChecked();
  if (SavedFastFocus) {
    // Leaving FastFocus restores the region and blocks captures until the
    // format change has settled; the capture starts at the end of the block.
    ViewfinderMode1->trigger();
    CaptureDeferred = true;
    return;
  }
  StartHighResCapture();
}

void TFormMain::StartHighResCapture() {
  const int i = ResolutionIndex;
  // Neither timer should work on the camera during the build. WorkerJobDone starts the first again
  // after success and failure alike, the second only when an adaptive frame rate is ticked.
  TimerReadParamaters->stop();
  TimerMaximizeFramerate->stop();
  // Index 0 needs no worker: the live picture is taken at its present size, and WorkerJobDone is
  // not involved.
  if (i == 0) {
    HighResImageWidth = ImageWidth;
    HighResImageHeight = ImageHeight;
    if (FormSuperImage) FormSuperImage->GrabStillImage(false);
    // Exposure and white balance were not touched; FastFocus, when it was
    // left for the still, comes back.
    SavedExposureMode = SavedWhiteBalanceMode = 0;
    if (SavedFastFocus) CaptureRestorePending = true;
    return;
  }
  // Clears a mode left from an earlier capture, so the completion restores a mode only if this
  // capture changed it.
  StreamModeAfterCapture = 9;
  // Mode 2 is left for mode 8 during the still. StreamMode takes the value that SetStreamMode
  // returns, not the one requested.
  if (StreamMode == 2) {
    StreamModeAfterCapture = 2;
    StreamMode = SetStreamMode(8);
  }
  // Non-zero marks a capture in progress, and the value is the resolution index.
  CaptureInProgress.store(i);
  // The value returned for 99 is kept as the mode before the still. If it is 1, the mode is
  // switched to 3 for the build; white balance below follows the same pattern.
  SavedExposureMode = SetCameraAutoExposure(99);
  if (SavedExposureMode == 1) SetCameraAutoExposure(3);
  // Tests the saved mode, not the one just set: a change from 1 to 3 stores no slider position,
  // while a camera already in 3 does.
  if (SavedExposureMode == 3) SavedExposurePosition = TrackBarExposureChange->value();
  SavedWhiteBalanceMode = SetWhiteBalanceMode(99);
  if (SavedWhiteBalanceMode == 1) SetWhiteBalanceMode(3);
  if (FormMainFloat) {
    FormMainFloat->BitBtnGrabHiRes->hide();
    FormMainFloat->UpDownQuality->hide();
  }
  // 64 turns the grab button into Cancel, and the mouse handler reads the same number to choose
  // between grabbing and cancelling.
  SetGrabButtonImage(64);
  SetBusyCursor(crAppStart);
  // The code, the active flag and the prepared configuration have to be in place before Request
  // hands job 1 to the worker, which may start at once.
  WorkerCaptureCode = CaptureCodeForIndex(i, WrapBrcam->AskModeExt());
  HighResBuildActive.store(true);
  WrapBrcam->PrepareHighResConfig();
  WorkerThread::Request(1);
}

// ---- Completion ----------------------------------------------------------------------------

void TFormMain::WorkerJobDone(int job) {
  if (job != 1) return;
  // Taken before the message boxes and completion actions below, which can run for a long time.
  const bool ok = WorkerJobResult;
  // The factor follows the size actually built.
  CaptureSizeFactor = ok ? BuiltSizeFactor(HighResImageWidth, ImageWidth) : 1;
  if (FormLowLevelRegisterStuff) FormLowLevelRegisterStuff->SetLedBlink(false, 200);
  CaptureRestorePending = true;
  // Grey conversion and the batch steps work on a new image only.
  if (ok) {
    // Runs before the batch steps, so they work on the grey picture. Any bit of 0x700 in the
    // extended mode skips the conversion.
    if ((WrapBrcam->AskModeExt() & 0x700) == 0 && MonoCamera && FormSuperImage)
      FormSuperImage->ConvertToGrey();
    if (FormSuperImage) FormSuperImage->RunBatchProcess();
  }
  // The stream mode returns before a message box or dialog can hold up the completion.
  if (StreamModeAfterCapture != 9) StreamMode = SetStreamMode(StreamModeAfterCapture);
  const bool adaptive = FrameRateAdaptiveHigh->isChecked() || FrameRateAdaptiveMax->isChecked();
  if (!ok) {
    // A refusal text takes precedence over the error code. LastErrorText can clear show, in which
    // case the failure stays silent, as it does when no text results.
    std::string text = HighResBuildRefusal;
    bool show = true;
    if (text.empty() && HighResBuildError != 0) text = LastErrorText(HighResBuildError, &show);
    if (show && !text.empty())
      vcl::MessageBox(text, vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
    CaptureInProgress.store(0);
    TimerReadParamaters->start();
    if (adaptive) TimerMaximizeFramerate->start();
  } else {
    CaptureInProgress.store(0);
    // The flag is cleared before the hand-over, so one request is answered by one image.
    if (TestImageRequested) {
      TestImageRequested = false;
      HandOverCalibrationImage();
    }
    TimerReadParamaters->start();
    // Both filters run before the scale bar and the static text are inserted; in the other order
    // they would alter the drawn marks as well.
    if (FormFilterTest) {
      if (FormMarloExt && FormMarloExt->DoAutoChecked()) FormFilterTest->ApplyFilter(23);
      FormFilterTest->ApplyFilter(31);
    }
    if (adaptive) TimerMaximizeFramerate->start();
    if (FormSuperImage) {
      if (TFormRegistry::ReadIntegerDef("MagCalInsert", 0) != 0)
        FormSuperImage->InsertScaleBar(CaptureSizeFactor, CurrentMagnification);
      FormSuperImage->InsertStaticText();
    }
    // The completion actions write files (TWAIN hand-over, print hand-over, save):
    // they carry this capture's resolution.
    if (FormSuperImage) FormSuperImage->MagnificationToDpi(CaptureSizeFactor, CurrentMagnification);
    CaptureCompleted();
    // The view is refreshed once the completion actions have returned, with filters and insertions
    // already in the image.
    if (FormSuperImage) FormSuperImage->RefreshImage();
  }
  // Stays set through the message boxes and completion actions, and is cleared before the loop
  // below can start a new capture that sets it again.
  HighResBuildActive.store(false);
  if (ToolButtonAcquireTestImage && ToolButtonAcquireTestImage->isChecked())
    ToolButtonAcquireTestImage->setChecked(false);
  // The next capture of the loop starts after this one has ended; a TWAIN
  // request that waited for this one is answered by it (the poll never finds
  // the loop without a capture).
  if (ok && LoopAcquire1->isChecked()) {
    if (TimerTWAIN->isActive()) TakeTwainRequest();
    // Passes through the same checks as a click, so a refusal ends the loop; a failed build does
    // not get here at all.
    GrabHiResImage1->trigger();
  }
}

void TFormMain::CaptureCompleted() {
  if (isVisible()) {
    if (PlaySoundwhenimagegrabbed1->isChecked()) PlayEventSound(1, true);
  } else if (FormIrregular) {
    // The message box follows below, hidden main window or not: shown once.
    FormIrregular->NotifyCaptureComplete(PlaySoundwhenimagegrabbed1->isChecked(), false);
  }
  // A capture made for TWAIN skips the user's own completion actions: this branch returns before
  // message, output window, save dialog and printing.
  if (TFormRegistry::ReadIntegerDef("TwainAcquire", 0) == MailboxValue(TwainAcquireState::Capturing)) {
    const int pause = TFormRegistry::ReadIntegerDef("TwainPausePreview", 2);
    // The previous state is saved only when no pause is running. A second capture within the pause
    // neither overwrites it nor restarts the timer. A stored 2 gives 2000 ms, and 0 means no
    // pause.
    if (pause != 0 && SavedPauseState == -1) {
      SavedPauseState = FrameProcessingPaused.load() ? 1 : 0;
      FrameProcessingPaused.store(true);
      TimerTwainPausePreview->start(pause * 1000);
    }
    // 0 sends the image through FormWM_COPY, while 1, the default, saves it and reports the state
    // in the registry. Other values transfer nothing.
    switch (TFormRegistry::ReadIntegerDef("TwainTx", 1)) {
      case 0:
        if (FormWM_COPY) FormWM_COPY->SendImage();
        break;
      case 1:
        // The source is told only of a bitmap that was written, and only while
        // the request is still the one this capture answers: a request the
        // source wrote since stays for the next poll.
        if (FormSuperImage && FormSuperImage->SaveImage(false, true))
          TFormRegistry::ReplaceInteger("TwainAcquire", MailboxValue(TwainAcquireState::Capturing),
                                        MailboxValue(TwainAcquireState::ImageReady));
        break;
      default:
        break;
    }
    return;
  }
  // The steps from here run in order on the main thread, so the message box has to be closed
  // before the output window or the save dialog appears.
  if (ShowMessagewhenimagegrabbed1->isChecked())
    vcl::MessageBox(StatusBar->PanelText(0) + " capture complete...", vcl::kViewerCaption,
                    vcl::MB_TOPMOST);
  if (Autoopenoutputwindowwhenhighresolutionimagecaptured1->isChecked())
    ShowHighResImage1->trigger();
  if (Opensavedialogwhenhighresolutionimagecaptured1->isChecked() && FormSuperImage)
    FormSuperImage->SaveImage(true, false);
  const bool print = PrintImageWhenHighresolutionimagecaptured1->isChecked();
  const bool printDialog = OpenPrinterDialogWhenHighresolutionimagecaptured1->isChecked();
  // The print file is written once for either option, and nothing is printed or shown unless that
  // succeeds. With both ticked, direct printing wins and no dialog opens.
  if ((print || printDialog) && FormSuperImage && FormSuperImage->WritePrintHandOver() &&
      FormPrintImage) {
    if (print)
      FormPrintImage->BitBtn1Click();
    else
      FormPrintImage->Show();
  }
}

// Builds the image in the calling thread instead of the worker, so the method returns only when
// the build has ended. It does not pass through WorkerJobDone and reports its outcome itself.
void TFormMain::GrabHighResDirect() {
  bool removed = false;
  // An id of -1 means that no callback is registered. The local flag records that this method
  // removed it, so streaming that was off is not turned on afterwards.
  if (StreamingCallbackId != -1) {
    EnableFrameCallbacks(false);
    removed = true;
  }
  const bool ok = WrapBrcam->BuildHighResImage(ResolutionIndex, !PromptWhenRenamingFiles1->isChecked(),
                                               Saveintermediatefiles1->isChecked(), 0);
  if (!ok) {
    bool show = true;
    int code = 0;
    const std::string text = WrapBrcam->GetLastErrorText(&show, &code);
    // Needs both the permission to show and a non-zero code; a failure without a code passes
    // without a message.
    if (show && code != 0)
      vcl::MessageBox(text, vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  } else if (isVisible()) {
    if (PlaySoundwhenimagegrabbed1->isChecked()) PlayEventSound(1, true);
    if (ShowMessagewhenimagegrabbed1->isChecked())
      vcl::MessageBox(StatusBar->PanelText(0) + " capture complete...", vcl::kViewerCaption,
                      vcl::MB_TOPMOST);
  } else if (FormIrregular) {
    FormIrregular->NotifyCaptureComplete(PlaySoundwhenimagegrabbed1->isChecked(),
                                         ShowMessagewhenimagegrabbed1->isChecked());
  }
  // Enables the callbacks again only if they are still absent, so a registration made in the
  // meantime is not doubled.
  if (removed && StreamingCallbackId == -1) EnableFrameCallbacks(true);
  DirectGrabActive = false;
}

// ---- Controls of a running build -----------------------------------------------------------

void TFormMain::CancelHighResBuild() {
  // Stores the stop request and returns without waiting for the worker. The button and cursor look
  // idle at once, but CaptureInProgress and HighResBuildActive stay set until WorkerJobDone clears
  // them.
  HighResContinue.store(0);
  SetGrabButtonImage(63);
  SetBusyCursor(crHandPoint);
}

void TFormMain::ToolButtonGrabAndProcessMouseUp(int button) {
  // The right button opens the snapshot settings in both states and never cancels a build. Other
  // buttons act like the left one.
  if (button == Qt::RightButton) {
    SnapshotSettings1->trigger();
    return;
  }
  // The floating camera window's buttons: grab when idle, else cancel.
  QPushButton* target = nullptr;
  // Clicking the floating window's own button lets its handler run as if the user had pressed it.
  // Without that window the main action or the cancel method is used directly.
  if (FormMainFloat)
    target = GrabButtonImageIndex == 63 ? FormMainFloat->BitBtnGrabHiRes
                                        : FormMainFloat->BitBtnCancelBuildHighResImage;
  if (target)
    target->click();
  else if (GrabButtonImageIndex == 63)
    GrabHiResImage1->trigger();
  else
    CancelHighResBuild();
}

void TFormMain::ToolButtonHighResolutionStilImageMouseUp(int /*button*/) {
  ShowHighResImage1->trigger();
}

void TFormMain::SetGrabButtonImage(int index) {
  // The number is kept even when the tool button does not exist yet, because the mouse handler
  // decides by it. Anything but 64 shows Grab.
  GrabButtonImageIndex = index;
  if (!ToolButtonGrabAndProcess) return;
  ToolButtonGrabAndProcess->setText(index == 64 ? "Cancel" : "Grab");
  ToolButtonGrabAndProcess->setIcon(style()->standardIcon(
      index == 64 ? QStyle::SP_BrowserStop : QStyle::SP_DialogSaveButton));
}

void TFormMain::SetBusyCursor(int cursor) {
  // crAppStart gives the busy cursor and any other value the pointing hand. Each window is checked
  // first, since it may not have been created.
  const Qt::CursorShape shape = cursor == crAppStart ? Qt::BusyCursor : Qt::PointingHandCursor;
  if (PanelPreview) PanelPreview->setCursor(shape);
  if (FormSuperImage) {
    FormSuperImage->setCursor(shape);
    if (FormSuperImage->PanelPreview) FormSuperImage->PanelPreview->setCursor(shape);
  }
}

void TFormMain::TimerTwainPausePreviewTimer() {
  TimerTwainPausePreview->stop();
  // A saved 1 means that the preview was already paused before the capture, so it stays paused.
  // Resetting to -1 afterwards allows the next TWAIN capture to pause again.
  FrameProcessingPaused.store(SavedPauseState != 0);
  SavedPauseState = -1;
}
