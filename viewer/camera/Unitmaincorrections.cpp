// TFormMain: the live correction commands. Captures arm a request that the
// frame callback serves on the next frame; the switches keep every menu copy,
// the tool buttons and the settings in step; correction files are read into a
// new table and published whole, so a failed load leaves the live table as it
// was; averaging and software binning.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSlider>
#include <QToolButton>
#include <cstring>
#include <filesystem>

#include "platform/vcl/Dialogs.h"
#include "platform/win/Errors.h"
#include "viewer/camera/Correctionfile.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/still/Unitsuperimage.h"

namespace {

// Each filter is a caption and a pattern parted by '|', the form VCL file dialogs take. The filter
// only affects the dialog: both kinds of file go through the same load and save methods.
constexpr const char* kShadingFilter = "Shading Correction File (*.scx)|*.SCX";
constexpr const char* kSensorFilter = "Sensor Correction File (*.ccx)|*.CCX";

// Sets the same tick on each copy of a switch and skips null pointers. setChecked emits toggled
// but not triggered, so the click handlers connected in BuildCorrectionMenus do not run again and
// cannot loop.
void Tick(std::initializer_list<QAction*> items, bool on) {
  for (QAction* a : items)
    if (a) a->setChecked(on);
}

// Greys or frees a group of items, skipping null pointers. A disabled action also stops answering
// its shortcut, so disabling EnableShadingCorrection1 blocks Ctrl+S too.
void Enable(std::initializer_list<QAction*> items, bool on) {
  for (QAction* a : items)
    if (a) a->setEnabled(on);
}

// Restores the pause switch of plain frames on every path out of a file command.
class PauseFrames {
 public:
  // Remembers the switch before setting it, because frames may already be paused when a file
  // command starts.
  PauseFrames() : was_(FrameProcessingPaused.load()) { FrameProcessingPaused.store(true); }
  // Puts back the remembered value rather than false. With one guard inside another, the inner one
  // has saved true, so its end leaves frames paused until the outer one goes.
  ~PauseFrames() { FrameProcessingPaused.store(was_); }

 private:
  bool was_;
};

// Called at the moment of the click, so the proposed name carries the serial number of the camera
// open then. Without a camera the number is 0 and the name "Shading Sensor 0.ccx".
std::string SensorFileName() {
  return "Shading Sensor " + std::to_string(FormMain ? FormMain->CameraSerialNumber() : 0) + ".ccx";
}

}  // namespace

// Creates the items and wires them up. Camera1, Options1, PopupMenuPreview and both tool buttons
// have to exist before the call, and the settings may be loaded only after it, since
// LoadCorrectionSettings and LoadAutoShadingSettings tick these items without a null check.
void TFormMain::BuildCorrectionMenus() {
  // Camera > "Black Frame Compensation" and "Shading Correction".
  Camera1->addSeparator();
  BlackFrameCompensation = Camera1->addMenu("Black Frame Compensation");
  BlackFrameCompensation->menuAction()->setObjectName("BlackFrameCompensation");
  AddItem(BlackFrameCompensation, BlackFrameCapture1, "BlackFrameCapture1", "Capture")
      ->setShortcut(QKeySequence("Ctrl+Alt+B"));
  AddItem(BlackFrameCompensation, EnableBlackFrameCompensation, "EnableBlackFrameCompensation",
          "Enable", true)
      ->setShortcut(QKeySequence("Ctrl+B"));
  ShadingCorrection1 = Camera1->addMenu("Shading Correction");
  ShadingCorrection1->menuAction()->setObjectName("ShadingCorrection1");
  AddItem(ShadingCorrection1, CaptureShadingCorrection, "CaptureShadingCorrection", "Capture")
      ->setShortcut(QKeySequence("Ctrl+Alt+S"));
  AddItem(ShadingCorrection1, EnableShadingCorrection1, "EnableShadingCorrection", "Enable", true)
      ->setShortcut(QKeySequence("Ctrl+S"));
  AddItem(ShadingCorrection1, ShadeCorrectLIvePreview1, "ShadeCorrectLIvePreview1",
          "... Shade Correct Live Image", true);
  ShadingCorrection1->addSeparator();
  AddItem(ShadingCorrection1, OpenShadeCorrection, "OpenShadeCorrection", "Open");
  AddItem(ShadingCorrection1, SaveShadeCorrection, "SaveShadeCorrection", "Save");
  // Camera > "Sensor Correction": hidden, its items work by their shortcuts.
  SensorCorrection1 = Camera1->addMenu("Sensor Correction");
  SensorCorrection1->menuAction()->setObjectName("SensorCorrection1");
  AddItem(SensorCorrection1, EnableSensorCorrection1, "EnableSensorCorrection", "Enable", true)
      ->setShortcut(QKeySequence("Ctrl+F7"));
  AddItem(SensorCorrection1, SensorCorrectLiveImage1, "SensorCorrectLiveImage1",
          "...Correct Live Image", true)
      ->setShortcut(QKeySequence("Ctrl+F8"));
  AddItem(SensorCorrection1, CreateSensorCorrectionFile1, "CreateSensorCorrectionFile1", "Create")
      ->setShortcut(QKeySequence("Ctrl+F9"));
  AddItem(SensorCorrection1, SaveSensorCorrectionFile, "SaveSensorCorrectionFile", "Save");
  AddItem(SensorCorrection1, OpenSensorCorrectionFile, "OpenSensorCorrectionFile", "Open");
  SensorCorrection1->menuAction()->setVisible(false);
  // Qt serves a shortcut through the widgets its action belongs to, so the items are also added to
  // the main window itself. This has to follow the last AddItem of the submenu, because actions()
  // returns the list as it is at that moment.
  addActions(SensorCorrection1->actions());
  // Camera > "Frame Average" and "Software Binning".
  FrameAverage = Camera1->addMenu("Frame Average");
  FrameAverage->menuAction()->setObjectName("FrameAverage");
  auto* averageGroup = new QActionGroup(this);
  // Holds the addresses of the member pointers, not their values: the actions do not exist yet,
  // and AddItem fills each pointer inside the loop. The number is the frame count handed to
  // FrameAverageClick.
  const std::pair<QAction**, std::pair<const char*, int>> averages[] = {
      {&FrameAveragingOff1, {"FrameAveragingOff1", 1}}, {&N2frames1, {"N2frames1", 2}},
      {&FrameAverage4, {"FrameAverage4", 4}},           {&FrameAverage8, {"FrameAverage8", 8}},
      {&FrameAverage16, {"FrameAverage16", 16}},        {&FrameAverage32, {"FrameAverage32", 32}}};
  const char* averageCaptions[] = {"Off",      "2 frames",  "4 frames",
                                   "8 frames", "16 frames", "32 frames"};
  // Ties each entry to its caption by position, so averages and averageCaptions must keep the same
  // order and length.
  int row = 0;
  for (const auto& [target, info] : averages) {
    AddItem(FrameAverage, *target, info.first, averageCaptions[row++], true);
    averageGroup->addAction(*target);
    // Copied into a plain int for the lambda, because info refers into the local array, which is
    // gone by the time an item is clicked.
    const int frames = info.second;
    QObject::connect(*target, &QAction::triggered, [this, frames] { FrameAverageClick(frames); });
  }
  FrameAveragingOff1->setChecked(true);
  // Hidden and disabled but still created, since a stored FrameAverage setting of 16 or 32 makes
  // LoadCorrectionSettings tick them.
  for (QAction* a : {FrameAverage16, FrameAverage32}) {
    a->setVisible(false);
    a->setEnabled(false);
  }
  PixelBinning1 = Camera1->addMenu("Software Binning");
  PixelBinning1->menuAction()->setObjectName("PixelBinning1");
  auto* binningGroup = new QActionGroup(this);
  // With this policy a click also toggles the item that is already ticked, which the flip back in
  // the loop below counts on. Under the plain exclusive policy such a click would leave the tick
  // alone, and the flip back would then clear it until the handler set it again.
  binningGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  const std::tuple<QAction**, const char*, const char*, int> binnings[] = {
      {&PixelBinningOff, "PixelBinningOff", "Off", -1},
      {&PixelBinningRedOnClick, "PixelBinningRedOnClick", "Red", 2},
      {&PixelBinningGreenOn, "PixelBinningGreenOn", "Green", 1},
      {&PixelBinningBlueOn, "PixelBinningBlueOn", "Blue", 0},
      {&PixelBinningRGBOn, "PixelBinningRGBOn", "All RGB", 3}};
  for (const auto& [target, name, caption, mode] : binnings) {
    AddItem(PixelBinning1, *target, name, caption, true);
    binningGroup->addAction(*target);
    // The init captures copy the pointer and the mode out of the structured binding, whose array
    // ends with this method. target still points at a member of the form, so it is read anew on
    // each click.
    QObject::connect(*target, &QAction::triggered, [this, target = target, mode = mode] {
      (*target)->setChecked(!(*target)->isChecked());  // the handler ticks it
      SoftwareBinningClick(mode);
    });
  }
  PixelBinningOff->setChecked(true);

  // Settings > Options: the start-up load.
  AddItem(Options1, LoadShadingCorrectionfileuponprogramstart1,
          "LoadShadingCorrectionfileuponprogramstart1",
          "Load Shading Correction file upon program start", true);
  QObject::connect(LoadShadingCorrectionfileuponprogramstart1, &QAction::triggered,
                   [this] { LoadShadingCorrectionfileuponprogramstart1Click(); });

  // Preview pop-up copies.
  BlackFrameCompensation1 = PopupMenuPreview->addMenu("Black Frame Compensation");
  BlackFrameCompensation1->menuAction()->setObjectName("BlackFrameCompensation1");
  AddItem(BlackFrameCompensation1, BlackFrameCapture2, "BlackFrameCapture2", "Capture");
  AddItem(BlackFrameCompensation1, EnableBlackFrameCompensation1, "EnableBlackFrameCompensation1",
          "Enable", true);
  ShadingCorrection2 = PopupMenuPreview->addMenu("Shading Correction");
  ShadingCorrection2->menuAction()->setObjectName("ShadingCorrection2");
  AddItem(ShadingCorrection2, CaptureShadingCorrection2, "CaptureShadingCorrection2", "Capture");
  AddItem(ShadingCorrection2, EnableShadingCorrection2, "EnableShadingCorrection2", "Enable", true);
  AddItem(ShadingCorrection2, ShadeCorrectLiveImage1, "ShadeCorrectLiveImage1",
          "...Shade Correct Live Image", true);
  AddItem(ShadingCorrection2, Open1, "Open1", "Open");
  AddItem(ShadingCorrection2, SaveShadingCorrection, "SaveShadingCorrection", "Save");

  // Drop-downs of the two tool buttons.
  PopupMenuBlackFrame = new QMenu(this);
  PopupMenuBlackFrame->setObjectName("PopupMenuBlackFrame");
  AddItem(PopupMenuBlackFrame, CaptureBlackFrame, "CaptureBlackFrame", "Capture");
  AddItem(PopupMenuBlackFrame, EnableBlackFrame, "EnableBlackFrame", "Enable", true);
  AddItem(PopupMenuBlackFrame, OpenBlackFrame, "OpenBlackFrame", "Open")->setEnabled(false);
  AddItem(PopupMenuBlackFrame, SaveBlackFrame, "SaveBlackFrame", "Save")->setEnabled(false);
  ToolButtonBlackFrameComp->setMenu(PopupMenuBlackFrame);
  ToolButtonBlackFrameComp->setPopupMode(QToolButton::MenuButtonPopup);
  PopupMenuShading = new QMenu(this);
  PopupMenuShading->setObjectName("PopupMenuShading");
  AddItem(PopupMenuShading, CaptureShadeCorrect, "CaptureShadeCorrect", "Capture");
  AddItem(PopupMenuShading, EnableShadeCorrect, "EnableShadeCorrect", "Enable", true);
  AddItem(PopupMenuShading, ShadeCorrectLivePreview2, "ShadeCorrectLivePreview2",
          "... Shade Correct Live Preview", true);
  AddItem(PopupMenuShading, OpenShadeCorrect, "OpenShadeCorrect", "Open");
  AddItem(PopupMenuShading, SaveShadeCiorrect, "SaveShadeCiorrect", "Save");
  ToolButtonShadeCorrect->setMenu(PopupMenuShading);
  ToolButtonShadeCorrect->setPopupMode(QToolButton::MenuButtonPopup);

  // Owners and the copies that click them.
  auto on = [](QAction* item, auto fn) { QObject::connect(item, &QAction::triggered, fn); };
  on(BlackFrameCapture1, [this] { BlackFrameCapture1Click(); });
  // The copies trigger the owning item instead of calling the handler, so there is one route into
  // each command.
  for (QAction* copy : {BlackFrameCapture2, CaptureBlackFrame})
    on(copy, [this] { BlackFrameCapture1->trigger(); });
  on(CaptureShadingCorrection, [this] { CaptureShadingCorrectionClick(); });
  for (QAction* copy : {CaptureShadingCorrection2, CaptureShadeCorrect})
    on(copy, [this] { CaptureShadingCorrection->trigger(); });
  on(CreateSensorCorrectionFile1, [this] { CreateSensorCorrectionFile1Click(); });
  // Checkable items tick themselves on a click; the handlers set the ticks.
  on(EnableBlackFrameCompensation, [this] {
    // Undoes Qt's own toggle, because the handler takes the item's tick as the state before the
    // click. Going from off to on: Qt ticks the item, this line clears it, and the handler reads
    // "off" and switches on. Without it the handler would read "on" and switch off.
    EnableBlackFrameCompensation->setChecked(!EnableBlackFrameCompensation->isChecked());
    EnableBlackFrameCompensationClick();
  });
  for (QAction* copy : {EnableBlackFrameCompensation1, EnableBlackFrame})
    on(copy, [this, copy] {
      // The copy goes back to its old tick first, and the owner's handler then sets the tick of
      // all the copies. If the owner's handler does not run, the copy still shows the true state.
      copy->setChecked(!copy->isChecked());
      EnableBlackFrameCompensation->trigger();
    });
  QObject::connect(ToolButtonBlackFrameComp, &QToolButton::clicked, [this] {
    // A checkable tool button has already changed its look on the click, so it is set back to the
    // state of the menu item before the command runs; the handler gives it the new state.
    ToolButtonBlackFrameComp->setChecked(EnableBlackFrameCompensation->isChecked());
    EnableBlackFrameCompensation->trigger();
  });
  // No flip back is needed here: the handler inverts the flag in LiveFrame, not the tick of the
  // item. Whatever Qt did to the clicked item or copy, EnableShadingCorrection sets all three
  // ticks and the button from the new flag.
  on(EnableShadingCorrection1, [this] { EnableShadingCorrectionClick(); });
  for (QAction* copy : {EnableShadingCorrection2, EnableShadeCorrect})
    on(copy, [this] { EnableShadingCorrection1->trigger(); });
  QObject::connect(ToolButtonShadeCorrect, &QToolButton::clicked,
                   [this] { EnableShadingCorrection1->trigger(); });
  on(EnableSensorCorrection1, [this] {
    EnableSensorCorrection1->setChecked(!EnableSensorCorrection1->isChecked());
    EnableSensorCorrectionClick();
  });
  on(ShadeCorrectLIvePreview1, [this] { ShadeCorrectLIvePreview1Click(); });
  for (QAction* copy : {ShadeCorrectLiveImage1, ShadeCorrectLivePreview2})
    on(copy, [this] { ShadeCorrectLIvePreview1->trigger(); });
  auto openShading = [this] {
    OpenCorrectionFile(true, "Open Shading Correction", "Shading Correction.scx", kShadingFilter);
  };
  for (QAction* item : {OpenShadeCorrection, Open1, OpenShadeCorrect}) on(item, openShading);
  auto saveShading = [this] {
    SaveShadingCorrectionFile(true, true, "Save Shading Correction as", "Shading Correction.scx",
                              kShadingFilter);
  };
  for (QAction* item : {SaveShadeCorrection, SaveShadingCorrection, SaveShadeCiorrect})
    on(item, saveShading);
  on(OpenSensorCorrectionFile, [this] {
    OpenCorrectionFile(true, "Open Sensor Correction", SensorFileName(), kSensorFilter);
  });
  on(SaveSensorCorrectionFile, [this] {
    SaveShadingCorrectionFile(true, true, "Save Sensor Correction as", SensorFileName(),
                              kSensorFilter);
  });
  // The first ticks come from the live flag, so the menus agree with the frame processing even
  // before LoadAutoShadingSettings runs. Later changes go through SetShadeCorrectLivePreview.
  ShadeCorrectLIvePreview1->setChecked(LiveFrame.ShadeCorrectLiveFrames.load());
  ShadeCorrectLiveImage1->setChecked(LiveFrame.ShadeCorrectLiveFrames.load());
  ShadeCorrectLivePreview2->setChecked(LiveFrame.ShadeCorrectLiveFrames.load());
}

// ---- Captures ------------------------------------------------------------------------------

void TFormMain::BlackFrameCapture1Click() {
  // A result of 1 is taken to mean that auto exposure is active. Cancel then drops the whole
  // capture, Yes changes the exposure mode first, and No goes on to the next prompt with the mode
  // left as it is.
  if (SetExposureMode(99) == 1) {
    const int answer = vcl::MessageBox(
        "Auto Exposure in active, it is higly recommended to disable when capturing black "
        "frame.\nDisable now?",
        vcl::kViewerCaption, vcl::MB_YESNOCANCEL | vcl::MB_ICONWARNING | vcl::MB_TOPMOST);
    if (answer == vcl::IDCANCEL) return;
    if (answer == vcl::IDYES) SetExposureMode(3);
  }
  if (vcl::MessageBox("Shut off light or shield camera now.\n\nPress OK when ready.",
                      vcl::kViewerCaption,
                      vcl::MB_OKCANCEL | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST) == vcl::IDOK)
    LiveFrame.BlackFrameRequest.store(true);
}

void TFormMain::CaptureShadingCorrectionClick() {
  if (vcl::MessageBox(
          "Now prepare Shading Correction Frame...\nNote: It may be desirable to do a slightly "
          "defocus\n\nPress OK when ready.",
          vcl::kViewerCaption,
          vcl::MB_OKCANCEL | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST) == vcl::IDOK)
    LiveFrame.ShadingCaptureRequest.store(true);
}

void TFormMain::CreateSensorCorrectionFile1Click() {
  if (vcl::MessageBox(
          "Now prepare Correction Frame...\nNote: \n-It may be desirable to do a "
          "slightly defocus\n-Adjust light intensity to 'grey'.\n\nPress OK when ready.",
          vcl::kViewerCaption,
          vcl::MB_OKCANCEL | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST) == vcl::IDOK)
    LiveFrame.SensorCorrectionRequest.store(true);
}

// ---- Switches ------------------------------------------------------------------------------

void TFormMain::EnableBlackFrameCompensationClick() {
  // Expects the item to show the state before the click, which is why the connected lambdas flip
  // it back first. Called directly, the method simply inverts the current tick.
  const bool on = !EnableBlackFrameCompensation->isChecked();
  Tick({EnableBlackFrameCompensation, EnableBlackFrameCompensation1, EnableBlackFrame}, on);
  LiveFrame.EnableBlackFrameCompensation.store(on);
  ToolButtonBlackFrameComp->setChecked(on);
  // Black frame compensation and shading correction lock each other out: switching this one on
  // greys the shading button, its pop-up submenu and its Enable items, and switching it off frees
  // them. EnableShadingCorrection does the same in the other direction.
  ToolButtonShadeCorrect->setEnabled(!on);
  EnableMenu(ShadingCorrection2, !on);
  Enable({EnableShadeCorrect, EnableShadingCorrection1}, !on);
  UpdateModeStatus();
}

// Takes the wanted state, unlike the click handlers, so the settings load can call it as well. It
// brings the ticks, the live flag, the registry and the tool button to that state in one go;
// changing one of them elsewhere would leave the others behind.
void TFormMain::EnableShadingCorrection(bool on) {
  Tick({EnableShadingCorrection1, EnableShadeCorrect, EnableShadingCorrection2}, on);
  LiveFrame.EnableShadingCorrection.store(on);
  // LoadAutoShadingSettings reads this value back, so the switch outlives the program. The black
  // frame handler writes no such value.
  TFormRegistry::WriteInteger("EnableShadeCorrect", on ? 1 : 0);
  ToolButtonBlackFrameComp->setEnabled(!on);
  EnableMenu(BlackFrameCompensation1, !on);
  Enable({EnableBlackFrame, EnableBlackFrameCompensation}, !on);
  ToolButtonShadeCorrect->setChecked(on);
  UpdateModeStatus();
}

void TFormMain::EnableSensorCorrection(bool on) {
  EnableSensorCorrection1->setChecked(on);
  const bool shading = EnableShadingCorrection1->isChecked();
  TFormRegistry::WriteInteger("EnableShadeCorrect", shading ? 1 : 0);
  ToolButtonBlackFrameComp->setEnabled(!shading);
  Enable({BlackFrameCompensation1->menuAction(), EnableBlackFrame, EnableBlackFrameCompensation},
         !shading);
  ToolButtonShadeCorrect->setChecked(shading);
  UpdateModeStatus();
}

// The one place that changes the live preview flag together with its three ticks and its stored
// value. It takes the wanted state, so both the click handler and the settings load use it.
void TFormMain::SetShadeCorrectLivePreview(bool on) {
  LiveFrame.ShadeCorrectLiveFrames.store(on);
  Tick({ShadeCorrectLIvePreview1, ShadeCorrectLiveImage1, ShadeCorrectLivePreview2}, on);
  TFormRegistry::WriteInteger("ShadeCorrectLIvePreview", on ? 1 : 0);
}

// The click handlers of the three switches pass the inverted state.
void TFormMain::EnableShadingCorrectionClick() {
  // Starts from the live flag, the value the frames are processed with, so a tick that Qt has
  // already toggled cannot turn the command round.
  EnableShadingCorrection(!LiveFrame.EnableShadingCorrection.load());
}

void TFormMain::EnableSensorCorrectionClick() {
  EnableSensorCorrection(!EnableSensorCorrection1->isChecked());
}

void TFormMain::ShadeCorrectLIvePreview1Click() {
  SetShadeCorrectLivePreview(!LiveFrame.ShadeCorrectLiveFrames.load());
}

void TFormMain::LoadShadingCorrectionfileuponprogramstart1Click() {
  // The item ticked itself.
  TFormRegistry::WriteInteger("AutoLoadShadingCorrectionFile",
                              LoadShadingCorrectionfileuponprogramstart1->isChecked() ? 1 : 0);
}

// ---- Files ---------------------------------------------------------------------------------

bool TFormMain::LoadShadingCorrectionFile(const char* fileName) {
  // A null name becomes an empty one, because building a std::string from a null pointer is
  // undefined.
  const std::string name = fileName ? fileName : "";
  std::shared_ptr<CorrectionData> table;
  const CorrectionFileResult result = ReadCorrectionFile(name, table);
  // The user is told here, so callers need not report a failure again. The new table is dropped
  // and the live one stays in use.
  if (result != CorrectionFileResult::Ok) {
    vcl::MessageBox(CorrectionFileMessage(name, result), vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
    return false;
  }
  // Reached only with a completely read table. It is moved, so this method keeps no share in it
  // afterwards.
  LiveFrame.PublishCorrection(std::move(table));
  return true;
}

void TFormMain::OpenCorrectionFile(bool useDialog, const std::string& title,
                                   const std::string& fileName, const std::string& filter) {
  // Declared first and so destroyed last: plain frames stay paused while the dialog is open and
  // during the load, and the switch is put back however the method ends.
  PauseFrames pause;
  vcl::FileDialog dialog;
  dialog.owner = this;
  dialog.kind = vcl::FileDialog::Kind::Open;
  dialog.title = title;
  dialog.fileName = fileName;
  dialog.filter = filter;
  dialog.filterIndex = 1;
  if (useDialog) {
    // Cancel leaves the live table untouched. The result of the load can be ignored, since
    // LoadShadingCorrectionFile shows its own message.
    if (dialog.Execute()) LoadShadingCorrectionFile(dialog.fileName.c_str());
  } else {
    LoadShadingCorrectionFile(fileName.c_str());
  }
}

bool TFormMain::SaveShadingCorrectionFile(bool useDialog, bool storeName, const std::string& title,
                                          const std::string& fileName, const std::string& filter) {
  PauseFrames pause;
  vcl::FileDialog dialog;
  dialog.owner = this;
  dialog.kind = vcl::FileDialog::Kind::Save;
  dialog.title = title;
  dialog.fileName = fileName;
  dialog.filter = filter;
  dialog.filterIndex = 1;
  // Without the dialog the file is written under exactly this name, with no search for a free one;
  // the registry entry is then left alone too, even with storeName set.
  std::string name = fileName;
  if (useDialog) {
    if (!dialog.Execute()) return false;
    // An existing file is kept: the table goes to a free "#n" name, after
    // asking when the still-image options say so.
    bool declined = false;
    // From here on name may differ from what the user picked, so both the write and the stored
    // start-up name must use it and not dialog.fileName.
    name = FormSuperImage ? FormSuperImage->MakeUniqueFileName(dialog.fileName, declined, false)
                          : FreeCorrectionFileName(dialog.fileName);
    if (declined) return false;
  }
  // The shared pointer keeps this table alive until the method returns, even if a newly captured
  // or loaded one is published during the write. The raw pointer passed below depends on that.
  const std::shared_ptr<const CorrectionData> table = LiveFrame.Correction();
  // Has to come before the write, so that a failure reported below belongs to this file and not to
  // an earlier one.
  platform::win::clearWriteFailure();
  if (WriteCorrectionFile(name, table.get()) != ERROR_SUCCESS) {
    vcl::ReportWriteFailure(name);
    return false;
  }
  // The start-up load finds the file under the name it was written to.
  if (useDialog && storeName) TFormRegistry::WriteString("ShadingCorrectionFileName", name);
  return true;
}

// ---- Averaging and binning -----------------------------------------------------------------

void TFormMain::FrameAverageClick(int frames) {
  // A count without an item of its own falls to Off, which covers the 1 that the Off item passes.
  // The count itself is stored as given, so 4 ticks FrameAverage4 and stores 4.
  QAction* item = frames == 2    ? N2frames1
                  : frames == 4  ? FrameAverage4
                  : frames == 8  ? FrameAverage8
                  : frames == 16 ? FrameAverage16
                  : frames == 32 ? FrameAverage32
                                 : FrameAveragingOff1;
  // The group is exclusive, so ticking this item clears the one before it. After a menu click it
  // is already ticked; the line matters when the method is called in another way.
  item->setChecked(true);
  LiveFrame.FrameAverageCount.store(frames);
  TFormRegistry::WriteInteger("FrameAverage", frames);
}

void TFormMain::SoftwareBinningClick(int mode) {
  // Maps a mode to its item: -1 is Off, 0 blue, 1 green, 2 red, and anything else All RGB. The
  // numbers must match the binnings table in BuildCorrectionMenus and the mapping in
  // LoadCorrectionSettings.
  auto itemOf = [this](int m) {
    return m == -1  ? PixelBinningOff
           : m == 0 ? PixelBinningBlueOn
           : m == 1 ? PixelBinningGreenOn
           : m == 2 ? PixelBinningRedOnClick
                    : PixelBinningRGBOn;
  };
  // A binning colour asks first when the software gamma of the floating camera
  // window (slider position / 1000) is above 1.01; No leaves the mode as it was.
  if (mode != -1 && FormMainFloat && FormMainFloat->TrackBarGamma &&
      FormMainFloat->TrackBarGamma->value() > 1010 &&
      vcl::MessageBox("Binning performs best with gamma < 1.00\nContinue anyway?",
                      vcl::kViewerCaption,
                      vcl::MB_YESNO | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST) != vcl::IDYES) {
    // The click has already moved the tick, so it is set back from the mode still in force. With
    // Green active and a click on Red answered by No, Red is unticked by the flip back and this
    // line ticks Green again.
    itemOf(LiveFrame.SoftwareBinning.load())->setChecked(true);
    return;
  }
  // Ticks the item that the menu lambda has just unticked; the group clears any other tick.
  itemOf(mode)->setChecked(true);
  LiveFrame.SoftwareBinning.store(mode);
  TFormRegistry::WriteInteger("Binning", mode);
}

// ---- Settings load -------------------------------------------------------------------------

void TFormMain::LoadCorrectionSettings() {
  // Binning: an unknown value changes neither the items nor the mode.
  const int binning = TFormRegistry::ReadIntegerDef("Binning", -1);
  QAction* binningItem = binning == -1  ? PixelBinningOff
                         : binning == 0 ? PixelBinningBlueOn
                         : binning == 1 ? PixelBinningGreenOn
                         : binning == 2 ? PixelBinningRedOnClick
                         : binning == 3 ? PixelBinningRGBOn
                                        : nullptr;
  // Sets the tick and the mode directly instead of calling SoftwareBinningClick, so loading the
  // settings neither asks the gamma question nor writes the value back. A stored 7 finds no item,
  // and both tick and mode stay as they were.
  if (binningItem) {
    binningItem->setChecked(true);
    LiveFrame.SoftwareBinning.store(binning);
  }
  // Averaging: the count is always taken; only the known counts tick an item.
  const int frames = TFormRegistry::ReadIntegerDef("FrameAverage", 1);
  // Stored before the item is looked up, so the count holds even when no item matches: a stored 3
  // averages over 3 with the earlier tick left in place, and a stored 0 ticks Off but is passed on
  // as 0.
  LiveFrame.FrameAverageCount.store(frames);
  QAction* averageItem = frames == 0 || frames == 1 ? FrameAveragingOff1
                         : frames == 2              ? N2frames1
                         : frames == 4              ? FrameAverage4
                         : frames == 8              ? FrameAverage8
                         : frames == 16             ? FrameAverage16
                         : frames == 32             ? FrameAverage32
                                                    : nullptr;
  if (averageItem) averageItem->setChecked(true);
}

// Loads the table first and only then restores the two switches, so a stored table is already live
// when shading correction comes on.
void TFormMain::LoadAutoShadingSettings() {
  const bool autoLoad = TFormRegistry::ReadIntegerDef("AutoLoadShadingCorrectionFile", 0) != 0;
  LoadShadingCorrectionfileuponprogramstart1->setChecked(autoLoad);
  if (autoLoad) {
    // SaveShadingCorrectionFile writes this name after a successful save through the dialog.
    // Without an entry the fallback "nofile" goes through the same file check as a stored name.
    const std::string name = TFormRegistry::ReadStringDef("ShadingCorrectionFileName", "nofile");
    std::error_code ec;
    // The error_code form does not throw, so a file that was moved or deleted is passed over
    // without a message. A file that exists but cannot be read as a table still brings up the
    // message box.
    if (std::filesystem::is_regular_file(name, ec)) LoadShadingCorrectionFile(name.c_str());
  }
  // Shading correction starts off and live preview on when nothing is stored. Both calls write the
  // value back, so any stored number other than 0 becomes 1.
  EnableShadingCorrection(TFormRegistry::ReadIntegerDef("EnableShadeCorrect", 0) != 0);
  SetShadeCorrectLivePreview(TFormRegistry::ReadIntegerDef("ShadeCorrectLIvePreview", 1) != 0);
}
