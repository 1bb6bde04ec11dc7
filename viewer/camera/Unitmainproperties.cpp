// TFormMain: the frame rate (chosen from the camera's rates or kept by a mode
// that re-picks on a timer), the image flip, the Peltier cooling of model 186
// with its temperature read-out, the in-camera defect correction and the
// device library's property and video format pages.
#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <cmath>

#include "platform/vcl/Dialogs.h"
#include "viewer/camera/Camerasettings.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Buttonbar.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/still/Unitvideocapture.h"

// Builds the frame-rate, flip, cooling and device-page controls and carries their choices to the
// camera and the registry. The menu builders connect each item to a handler, and twin items in the
// pop-up, tool bar and drop-down lead to the same handler as the main item. EnumerateFrameRates is
// the centre of the rate code: opening the camera menu refreshes the list through it, and a timer
// uses it to re-pick the rate. BuildFrameRateMenus must run before BuildPropertyToolControls,
// which copies its action pointers, and the click handlers need both done.
std::array<float, 5> FrameRateList{};
// The rate last read from the camera. The adaptive modes compare a new pick against it, and a
// failed reading leaves it unchanged.
float CurrentFrameRate = 0;

namespace {

constexpr const char* kNoPropertyPage =
    "The camera library offers no property page for this camera.";
constexpr const char* kNoVideoFormatPage =
    "The camera library offers no video format page for this camera.";

}  // namespace

// Disabling a menu's action does not by itself disable a QMenu built around it in the way the
// program sets it here, so the state is copied across.
void KeepMenuEnabledAsItsItem(QMenu* menu) {
  QAction* item = menu->menuAction();
  // The menu follows what the program sets on its item; a change that comes from
  // the menu itself (the window's enabling) already agrees and is left alone.
  QObject::connect(item, &QAction::changed, menu, [menu, item] {
    // The comparison ends the exchange: enabling the menu can make its action report a change
    // again, and by then both agree.
    if (menu->isEnabled() != item->isEnabled()) menu->setEnabled(item->isEnabled());
  });
  // The signal reports later changes only, so the present state is copied once here.
  menu->setEnabled(item->isEnabled());
}

// ---- Controls ------------------------------------------------------------------------------

void TFormMain::BuildFrameRateMenus() {
  Framerate5 = AddMenu(Camera1, "Framerate5", "Framerate mode");
  Dontcare1 = AddItem(Framerate5, "Dontcare1", "Manual", true);
  High1 = AddItem(Framerate5, "High1", "Keep at current high", true);
  OptimizeFramerate1 = AddItem(Framerate5, "OptimizeFramerate1", "Keep at current max.", true);
  FrameRateAdaptiveHigh = AddItem(Framerate5, "FrameRateAdaptiveHigh", "Adaptive to 50%", true);
  FrameRateAdaptiveMax = AddItem(Framerate5, "FrameRateAdaptiveMax", "Adaptive to 100%", true);
  // The two hidden items keep their places in the mode tables, so a stored mode of 1 or 2 still
  // has an item to tick.
  High1->setVisible(false);
  OptimizeFramerate1->setVisible(false);
  // setChecked does not emit triggered, so this default neither runs FrameRateModeClick nor writes
  // to the registry.
  Dontcare1->setChecked(true);
  RadioGroup(this,
             {Dontcare1, High1, OptimizeFramerate1, FrameRateAdaptiveHigh, FrameRateAdaptiveMax});
  // These codes are what FrameRateModeClick expects and stores, and they match the positions in
  // its own item table.
  const std::pair<QAction*, int> modes[] = {{Dontcare1, 0},
                                            {High1, 1},
                                            {OptimizeFramerate1, 2},
                                            {FrameRateAdaptiveHigh, 3},
                                            {FrameRateAdaptiveMax, 4}};
  for (const auto& [item, mode] : modes)
    QObject::connect(item, &QAction::triggered, [this, mode = mode] { FrameRateModeClick(mode); });

  Framerate = AddMenu(Camera1, "Framerate", "Frame rate");
  KeepMenuEnabledAsItsItem(Framerate);
  auto* rates = new QActionGroup(this);
  // ExclusiveOptional lets the group have no ticked item, which a plain exclusive group does not
  // allow once one is ticked.
  rates->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  void (TFormMain::*const rateHandlers[4])() = {
      &TFormMain::FrameRate1Click, &TFormMain::FrameRate2Click, &TFormMain::FrameRate3Click,
      &TFormMain::FrameRate4Click};
  for (int i = 0; i < 4; ++i) {
    const std::string name = "FrameRate" + std::to_string(i + 1);
    // The placeholder caption holds no number, so a click before any list has arrived is ignored
    // by FrameRateItemClick.
    QAction* a = AddItem(Framerate, name.c_str(), "? fps", true);
    rates->addAction(a);
    FrameRateItems[std::size_t(i)] = a;
    QObject::connect(a, &QAction::triggered,
                     [this, handler = rateHandlers[i]] { (this->*handler)(); });
  }
  // The list is fresh whenever the camera menu opens.
  QObject::connect(Camera1, &QMenu::aboutToShow, [this] {
    // Runs before the menu is shown, so the captions are already those of the camera when the user
    // sees them.
    Camera1Click();
    // The menu's copies of button states.
    CameraMenuAutoWhiteBalance->setChecked(AutoWhiteBalance->isChecked());
    CameraMenuCooling->setChecked(CameraCoolingOnOff1->isChecked());
  });
}

void TFormMain::BuildPropertyMenus() {
  QMenu* cooling = AddMenu(Camera1, "EnablePeltierCooling1", "Cooling");
  EnablePeltierCooling1 = cooling->menuAction();
  EnablePeltierCooling1->setEnabled(false);
  KeepMenuEnabledAsItsItem(cooling);
  EnableCooling1 = AddItem(cooling, "EnableCooling1", "Enable Peltier", true);
  EnableCooling1->setShortcut(QKeySequence("Ctrl+Alt+C"));
  ActualTemperature1 = AddItem(cooling, "ActualTemperature1", "Temperature : Unknown");
  QObject::connect(EnableCooling1, &QAction::triggered, [this] {
    // Qt has already flipped the tick when triggered arrives. Flipping it back gives the handler
    // the state before the click: off becomes on, is put back to off here, and the handler then
    // switches it on.
    EnableCooling1->setChecked(!EnableCooling1->isChecked());  // the handler toggles
    EnableCooling1Click();
  });
  CameraMenuCooling = AddItem(Camera1, "CameraMenuCooling", "Camera Cooling On/Off", true);
  CameraMenuCooling->setEnabled(false);
  QObject::connect(CameraMenuCooling, &QAction::triggered, [this] { CameraCoolingOnOff1Click(); });
}

void TFormMain::BuildPropertyPopupItems() {
  QMenu* cooling = AddMenu(PopupMenuPreview, "EnablePeltierCooling2", "Cooling");
  EnablePeltierCooling2 = cooling->menuAction();
  EnablePeltierCooling2->setEnabled(false);
  KeepMenuEnabledAsItsItem(cooling);
  EnableCooling2 = AddItem(cooling, "EnableCooling2", "Enable Peltier", true);
  ActualTemperature2 = AddItem(cooling, "ActualTemperature2", "Temperature : Unknown");
  // This twin needs no flip back, because the handler sets its tick from EnableCooling1 on both of
  // its paths.
  QObject::connect(EnableCooling2, &QAction::triggered, [this] { EnableCooling2Click(); });
}

void TFormMain::BuildPropertyToolControls() {
  // Flip.
  const std::pair<QAction*, void (TFormMain::*)()> flips[] = {{None4, &TFormMain::None4Click},
                                                              {X1, &TFormMain::X1Click},
                                                              {Y1, &TFormMain::Y1Click},
                                                              {XY1, &TFormMain::XY1Click}};
  for (const auto& [item, handler] : flips)
    QObject::connect(item, &QAction::triggered, [this, handler = handler] { (this->*handler)(); });

  // Cooling button.
  QObject::connect(ToolButtonEnableCooling, &QToolButton::clicked,
                   [this] { ToolButtonEnableCoolingClick(); });

  // Frame-rate drop-down of the live button; each item clicks its main item.
  PopupMenuFrameRate = new QMenu(this);
  PopupMenuFrameRate->setObjectName("PopupMenuFrameRate");
  Nabua1 = AddItem(PopupMenuFrameRate, "Nabua1", "Manual", true);
  Adaptiveto501 = AddItem(PopupMenuFrameRate, "Adaptiveto501", "Adaptive to 50%", true);
  Adaptiveto1001 = AddItem(PopupMenuFrameRate, "Adaptiveto1001", "Adaptive to 100%", true);
  RadioGroup(this, {Nabua1, Adaptiveto501, Adaptiveto1001});
  // The pointers are copied now, so the main items must exist. A twin does no work of its own:
  // triggering the main item runs FrameRateModeClick, which also sets the ticks of the twins.
  const std::pair<QAction*, QAction*> twins[] = {{Nabua1, Dontcare1},
                                                 {Adaptiveto501, FrameRateAdaptiveHigh},
                                                 {Adaptiveto1001, FrameRateAdaptiveMax}};
  for (const auto& [twin, main] : twins)
    QObject::connect(twin, &QAction::triggered, [main = main] { main->trigger(); });
  ToolButtonLivePreview->setMenu(PopupMenuFrameRate);
  // With this mode a click on the button still acts as a click; the menu opens from the arrow
  // beside it.
  ToolButtonLivePreview->setPopupMode(QToolButton::MenuButtonPopup);

  // Engineering: bad pixels and the device library's pages.
  QMenu* badPixel = AddMenu(Enginnering1, "BadPixel1", "Bad Pixel");
  HardwareCorrection1 = AddItem(badPixel, "HardwareCorrection1", "Hardware Correction", true);
  HardwareCorrection1->setChecked(true);
  HardwareCorrection1->setEnabled(false);
  SoftwareCorrection1 = AddItem(badPixel, "SoftwareCorrection1", "Software Correction", true);
  QObject::connect(SoftwareCorrection1, &QAction::triggered,
                   [this] { SoftwareCorrection1Click(); });
  QMenu* pages = AddMenu(Enginnering1, "Windowspage1", "Windows page");
  Propertiespage1 = AddItem(pages, "Propertiespage1", "Properties");
  QObject::connect(Propertiespage1, &QAction::triggered, [this] { Propertiespage1Click(); });
  Format1 = AddItem(pages, "Format1", "Format");
  QObject::connect(Format1, &QAction::triggered, [this] { Format1Click(); });

  // Snapshot settings window; the checks follow the window.
  ConnectClick(SnapshotSettings1, [this] { SnapshotSettings1Click(); });
  ConnectClick(SnapshotSettingsPopUp2, [this] { SnapshotSettingsPopUp2Click(); });
  QObject::connect(ToolButtonSnapshotSettings, &QToolButton::clicked, this,
                   &TFormMain::ToolButtonSnapshotSettingsClick);

  // Timers.
  TimerMaximizeFramerate = new QTimer(this);
  TimerMaximizeFramerate->setObjectName("TimerMaximizeFramerate");
  // Ten seconds between ticks. In an adaptive mode the timer keeps running; in the others its
  // first tick stops it.
  TimerMaximizeFramerate->setInterval(10000);
  QObject::connect(TimerMaximizeFramerate, &QTimer::timeout,
                   [this] { TimerMaximizeFramerateTimer(); });
  TimerMaximizeFramerate->start();
  TimerAskTemperature = new QTimer(this);
  TimerAskTemperature->setObjectName("TimerAskTemperature");
  // The temperature is read every 2.5 seconds from the start, until cooling is switched off
  // through EnableCooling1Click.
  TimerAskTemperature->setInterval(2500);
  QObject::connect(TimerAskTemperature, &QTimer::timeout, [this] { TimerAskTemperatureTimer(); });
  TimerAskTemperature->start();
}

// Restores the ticks from the registry. As setChecked does not emit triggered, no click handler
// runs and nothing is sent to the camera by this.
void TFormMain::LoadCameraSettingsItems() {
  auto tick = [](QAction* item, const char* name, int def) {
    item->setChecked(TFormRegistry::ReadIntegerDef(name, def) != 0);
  };
  tick(ResetFocuswhenExposurechanges101, "ResetFocusWhenExpChange", 1);
  // With nothing stored, 6000 is used. A stored value other than the four listed leaves the
  // exposure items as they were.
  switch (TFormRegistry::ReadIntegerDef("MaxExpTime", 6000)) {
    case 2000:
      ms20001->setChecked(true);
      break;
    case 4000:
      ms40001->setChecked(true);
      break;
    case 6000:
      ms60001->setChecked(true);
      break;
    case 8000:
      ms80001->setChecked(true);
      break;
    default:
      break;
  }
  tick(Analog1, "AnalogWB", 1);
  tick(Digital1, "DigitalWB", 1);
  tick(DisableWBColorCorrection1, "WBDisableColCorr", 1);
}

// ---- Frame rate ----------------------------------------------------------------------------

float TFormMain::TextToFloat(std::string_view text, float def) {
  return TextToFloatDef(text, def);
}

// Menu captions can contain ampersands that mark shortcut keys, so these go first. LargestFloat
// stands for "no number", and callers must test for it before using the result.
float TFormMain::CaptionToFloat(std::string_view text) {
  return TextToFloatDef(WithoutAmpersands(text), LargestFloat);
}

// With both picks false it just refreshes the items and the shown rate. The result tells whether
// the list could be read, not whether a pick was applied.
bool TFormMain::EnumerateFrameRates(bool pickLast, bool pickSecondLast, bool adaptive) {
  std::string text = "? fps";
  if (!CameraOpen()) return false;
  // A failed query leaves the items and the rate as they are.
  std::array<float, 5> offered{};
  // The query fills a local array, so the shared list changes only after success. Four rates are
  // asked for and the array has room for five.
  if (!WrapBrcam->EnumAvailableFrameRates(CurrentCameraHandle, 4, offered.data())) return false;
  // The rate items show the rates offered.
  const FrameRateMenu items = FrameRateMenuOf(offered);
  FrameRateList = items.rates;
  FrameRateItems[0]->setText(QString::fromStdString(items.captions[0]));
  // Starts at 1 because the first item stays visible whatever the camera offers; the others are
  // hidden when they have no rate.
  for (std::size_t i = 1; i < 4; ++i) {
    FrameRateItems[i]->setVisible(items.shown[i]);
    if (items.shown[i]) FrameRateItems[i]->setText(QString::fromStdString(items.captions[i]));
  }
  // The rate to pick: the highest or the second highest offered.
  if (pickLast) text = items.pickLast;
  // Comes second, so it wins if both picks are requested.
  if (pickSecondLast) text = items.pickSecondLast;
  // An adaptive pick applies only when it changes the rate enough.
  if (pickLast || pickSecondLast) {
    if (adaptive) {
      // CurrentFrameRate still holds the reading of an earlier call here; it is refreshed further
      // down, after the pick.
      if (AdaptivePickApplies(CurrentFrameRate, CaptionToFloat(text))) SetFrameRateFromText(text);
    } else {
      SetFrameRateFromText(text);
    }
  }
  // The rate the camera runs at now.
  QvcamFrameFormat format;
  float rate = 0;
  // The camera is asked instead of trusting the requested rate, so the display shows what is
  // really set even when a change was refused.
  if (WrapBrcam->GetFormat(CurrentCameraHandle, &format, &rate)) CurrentFrameRate = rate;
  ShowFrameRate(CurrentFrameRate);
  return true;
}

bool TFormMain::SetFrameRateFromText(std::string text) {
  // A caption without a number, or no camera, changes nothing.
  const float rate = TextToFloat(WithoutAmpersands(text), LargestFloat);
  // An exact comparison works, because the default is handed back as it was passed in and not
  // calculated.
  if (rate == LargestFloat) return false;
  if (!CameraOpen()) return false;
  // The stream stops around the change and comes back as it was.
  const int kept = StreamMode;
  // The mode is saved before this call, since stopping the stream would otherwise lose the value
  // to go back to.
  SetStreamMode(0);
  QvcamFrameFormat format;
  float current = 0;
  // The present format is read first and handed back with the new rate, so the change affects the
  // rate alone. If the reading fails, nothing is set.
  bool ok = WrapBrcam->GetFormat(CurrentCameraHandle, &format, &current);
  if (ok) ok = WrapBrcam->SetFormat(CurrentCameraHandle, &format, rate);
  // Runs whether or not the change succeeded, so a refused rate does not leave the live view
  // stopped.
  SetStreamMode(kept);
  return ok;
}

// Passes the rate to the capture window, the floating label and the status bar. The two windows
// may not exist yet, hence the tests.
void TFormMain::ShowFrameRate(float fps) {
  if (FormVideoCapture) FormVideoCapture->SetCameraFrameRate(fps);
  const std::string text = FrameRateText(fps);
  if (FormMainFloat && FormMainFloat->LabelFrameRate)
    FormMainFloat->LabelFrameRate->setText(QString::fromStdString("[" + text + "]"));
  // Panel 5 is shared: while its text contains "Still", the rate is not written over it.
  if (StatusBar->PanelText(5).find("Still") == std::string::npos)
    StatusBar->SetPanelText(5, " " + text);
}

void TFormMain::FrameRateModeClick(int mode) {
  QAction* const items[5] = {Dontcare1, High1, OptimizeFramerate1, FrameRateAdaptiveHigh,
                             FrameRateAdaptiveMax};
  // Guards the table lookup below; a code outside 0 to 4 changes nothing and is not stored.
  if (mode < 0 || mode > 4) return;
  items[mode]->setChecked(true);
  // Modes 1 and 2 have no twin in the drop-down, so with them all three calls clear the tick.
  Nabua1->setChecked(mode == 0);
  Adaptiveto501->setChecked(mode == 3);
  Adaptiveto1001->setChecked(mode == 4);
  // A rate can be chosen by hand in manual mode alone, as the other modes would replace it.
  EnableMenu(Framerate, mode == 0);
  if (mode <= 2 && FormMainFloat && FormMainFloat->LabelFrameRate)
    FormMainFloat->LabelFrameRate->hide();
  // Starting a running timer restarts its interval, so the first pick of the new mode comes a full
  // ten seconds after the click. It also revives the timer after a one-time mode has stopped it.
  TimerMaximizeFramerate->start();
  TFormRegistry::WriteInteger("OptimizeFramerate", mode);
}

void TFormMain::FrameRate1Click() {
  FrameRateItemClick(0);
}

void TFormMain::FrameRate2Click() {
  FrameRateItemClick(1);
}

void TFormMain::FrameRate3Click() {
  FrameRateItemClick(2);
}

void TFormMain::FrameRate4Click() {
  FrameRateItemClick(3);
}

// The index must be 0 to 3, as the item table is not checked here. The rate is taken from the
// caption itself, so the click sets exactly what the user reads.
void TFormMain::FrameRateItemClick(int index) {
  const float rate = CaptionToFloat(FrameRateItems[std::size_t(index)]->text().toStdString());
  // changed: a caption without a rate ("? fps" before any list) sets and shows nothing.
  if (rate == LargestFloat) return;
  // SetFrameRateFromText parses text, so the number is written out again, with 15 digits to keep
  // its fraction.
  SetFrameRateFromText(FloatToGeneralText(rate, 15));
  ShowFrameRate(rate);
}

void TFormMain::TimerMaximizeFramerateTimer() {
  // The adaptive modes re-pick at every tick.
  if (FrameRateAdaptiveHigh->isChecked()) {
    // "Adaptive to 50%" takes the second highest rate and "Adaptive to 100%" the highest. The
    // early return skips the stop at the end, which keeps the ticks coming.
    EnumerateFrameRates(false, true, true);
    return;
  }
  if (FrameRateAdaptiveMax->isChecked()) {
    EnumerateFrameRates(true, false, true);
    return;
  }
  // The others pick once and stop.
  if (OptimizeFramerate1->isChecked())
    EnumerateFrameRates(true, false, false);
  else if (High1->isChecked())
    EnumerateFrameRates(false, true, false);
  if (FormMainFloat && FormMainFloat->LabelFrameRate)
    FormMainFloat->LabelFrameRate->setStyleSheet("color: #404040;");
  // Manual mode arrives here without any pick. FrameRateModeClick starts the timer again when a
  // mode is chosen.
  TimerMaximizeFramerate->stop();
}

void TFormMain::Camera1Click() {
  // No pick is requested, so opening the menu does not change the camera's rate.
  EnumerateFrameRates(false, false, false);
}

// ---- Flip, cooling, defect correction, device pages ------------------------------------------

void TFormMain::SetFlip(int flip) {
  // Stored before the camera test, so a choice made with no camera open is still remembered.
  TFormRegistry::WriteInteger("FlipImage", flip);
  if (!CameraOpen()) return;
  float value = 0;
  LONG flags = 0;
  // The property is read for its flags, which go back unchanged with the new value. If it cannot
  // be read, it is not written either.
  if (WrapBrcam->GetProperty(0, camprop::ImageFlip, &value, &flags))
    WrapBrcam->SetProperty(0, camprop::ImageFlip, float(flip), flags);
}

// Each flip item ticks itself and applies its code (0 none, 1 X, 2 Y, 3 XY).
void TFormMain::FlipItemClick(int flip) {
  // The order must follow the flip codes, since the code is the index: 2 ticks Y1 and sends 2.
  QAction* const items[] = {None4, X1, Y1, XY1};
  if (flip < 0 || flip > 3) return;
  items[flip]->setChecked(true);
  SetFlip(flip);
}

void TFormMain::None4Click() {
  FlipItemClick(0);
}

void TFormMain::X1Click() {
  FlipItemClick(1);
}

void TFormMain::Y1Click() {
  FlipItemClick(2);
}

void TFormMain::XY1Click() {
  FlipItemClick(3);
}

// The pop-up's "Enable Peltier" and the cooling tool button do what "Enable Peltier" does.
void TFormMain::EnableCooling2Click() {
  EnableCooling1Click();
}

void TFormMain::ToolButtonEnableCoolingClick() {
  EnableCooling1Click();
}

// Expects EnableCooling1 to hold the state before the click, and toggles it itself. The twins have
// already flipped their own ticks by then and are simply set to match it.
void TFormMain::EnableCooling1Click() {
  // Only one model cools: the others undo the click and say so.
  if (CameraModelId != CoolingModel) {
    // EnableCooling1 has not been toggled at this point, so copying its state takes back the tick
    // a twin gave itself.
    EnableCooling2->setChecked(EnableCooling1->isChecked());
    ToolButtonEnableCooling->setChecked(EnableCooling1->isChecked());
    vcl::MessageBox("This camera does not support active cooling.", vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
    return;
  }
  // The switch and its twins; the temperature is asked for while cooling.
  EnableCooling1->setChecked(!EnableCooling1->isChecked());
  // Read after the toggle: this is the wanted state, and it drives the twins, the timer and the
  // camera call alike.
  const bool on = EnableCooling1->isChecked();
  EnableCooling2->setChecked(on);
  ToolButtonEnableCooling->setChecked(on);
  if (on)
    TimerAskTemperature->start();
  else
    TimerAskTemperature->stop();
  // Switched on, the camera cools towards -5 degrees.
  const bool ok = CameraOpen() && WrapBrcam->SetProperty(0, camprop::Cooling, on ? -5.0f : 0.0f,
                                                         on ? camprop::FlagOn : 0);
  // With no camera open the call is skipped and ok is false, so the message appears in that case
  // too.
  if (!ok)
    vcl::MessageBox(on ? "Failed to enable cooling." : "Failed to disable cooling.",
                    vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONWARNING | vcl::MB_TOPMOST);
}

void TFormMain::CameraCoolingOnOff1Click() {
  ToggleButtonBarBit(bbCooling);
}

void TFormMain::TimerAskTemperatureTimer() {
  float value = 0;
  LONG flags = 0;
  // When no camera is open or the reading fails, value stays 0; the flag passed along lets the
  // text differ from a real 0 degrees.
  const bool read = CameraOpen() && WrapBrcam->GetProperty(0, camprop::Cooling, &value, &flags);
  const QString text = QString::fromStdString(TemperatureText(read, value));
  ActualTemperature1->setText(text);
  ActualTemperature2->setText(text);
  ToolButtonEnableCooling->setToolTip(text);
}

void TFormMain::SoftwareCorrection1Click() {
  // The item has toggled itself.
  if (!CameraOpen()) return;
  // The switch travels in the flags, and the value is 0 both ways. The tick already shows the new
  // state, unlike in EnableCooling1Click.
  WrapBrcam->SetProperty(0, camprop::DefectCorrection, 0.0f,
                         SoftwareCorrection1->isChecked() ? camprop::FlagOn : 0);
}

void TFormMain::Propertiespage1Click() {
  if (!CameraOpen()) return;
  // A false result is reported to the user as the library having no such page; with no camera open
  // the click does nothing.
  if (!WrapBrcam->DisplayPropertyPage(CurrentCameraHandle, nullptr))
    vcl::MessageBox(kNoPropertyPage, vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
}

void TFormMain::Format1Click() {
  if (!CameraOpen()) return;
  if (!WrapBrcam->DisplayVideoFormatPage(CurrentCameraHandle, nullptr))
    vcl::MessageBox(kNoVideoFormatPage, vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
}
