// TFormMain: white balance. The camera's continuous automatic white balance,
// the one-shot balance over the frame, none, and the spot job that balances on
// a 16 x 16 window of the live image toward a reference colour: up to three
// analog passes of the camera's one-shot balance, then the remaining error
// corrected digitally in the live raw lookup tables.
#include <QAction>
#include <QActionGroup>
#include <QColor>
#include <QColorDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "platform/vcl/Dialogs.h"
#include "viewer/camera/Camerasettings.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/camera/Unitcm.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitgainrgb.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/still/Unitrawlut.h"

SpotWhiteBalanceRecord SpotWhiteBalanceWindow;
int SavedColorCorrection = 0;

namespace {

// Shows the library's error text when it reports one.
void ShowLastErrorText() {
  bool show = false;
  const std::string text = WrapBrcam->GetLastErrorText(&show, nullptr);
  if (show)
    vcl::MessageBox(text, vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
}

// An option of "White Balance algorithm": toggles its tick and stores it as 1 or 0.
void ToggleAndStore(QAction* item, const char* value) {
  item->setChecked(!item->isChecked());
  TFormRegistry::WriteInteger(value, item->isChecked() ? 1 : 0);
}

}  // namespace

// ---- Controls ------------------------------------------------------------------------------

void TFormMain::BuildWhiteBalanceMenus() {
  QMenu* balance = AddMenu(Camera1, "WhiteBalance1", "White Balance");
  WhiteBalance1 = balance->menuAction();
  AutoWhiteBalance = AddItem(balance, "AutoWhiteBalance", "Auto", true);
  AutoWhiteBalance->setShortcut(QKeySequence("Ctrl+W"));
  OneShot1 = AddHiddenItem(this, "OneShot1", "One Shot", "Ctrl+Alt+W", true);
  None3 = AddHiddenItem(this, "None3", "None", nullptr, true);
  // The three radio items: the mode reads their ticks, so a click leaves them
  // to SetWhiteBalanceMode.
  const std::pair<QAction*, void (TFormMain::*)()> modes[] = {
      {AutoWhiteBalance, &TFormMain::AutoWhiteBalanceClick},
      {OneShot1, &TFormMain::OneShot1Click},
      {None3, &TFormMain::None3Click}};
  for (const auto& [item, handler] : modes)
    QObject::connect(item, &QAction::triggered, [this, item = item, handler = handler] {
      item->setChecked(!item->isChecked());
      (this->*handler)();
    });

  QMenu* spot = AddMenu(balance, "OneShotSpot2", "One Shot Spot");
  OneShotSpot2 = spot->menuAction();
  PlaceSpot1 = AddItem(spot, "PlaceSpot1", "Place Spot...");
  PlaceSpot1->setShortcut(QKeySequence("Ctrl+X"));
  ColorTarget1 = AddItem(spot, "ColorTarget1", "Color Target");
  Manualfinetune2 = AddItem(spot, "Manualfinetune2", "Manual fine tune...");
  QObject::connect(PlaceSpot1, &QAction::triggered, [this] { PlaceSpot1Click(); });
  QObject::connect(ColorTarget1, &QAction::triggered, [this] { ColorTarget1Click(); });
  QObject::connect(Manualfinetune2, &QAction::triggered, [this] { Manualfinetune2Click(); });

  Referencecolor1 = AddHiddenItem(this, "Referencecolor1", "White reference color");
  QObject::connect(Referencecolor1, &QAction::triggered, [this] { Referencecolor1Click(); });
  ColorGains1 = AddHiddenItem(this, "ColorGains1", "Color Gains", "Ctrl+G");
  QObject::connect(ColorGains1, &QAction::triggered, [this] { ColorGains1Click(); });
  ColorCorrection2 = AddItem(balance, "ColorCorrection2", "Color Correction");
  ColorCorrection2->setShortcut(QKeySequence("Ctrl+Alt+A"));
  QObject::connect(ColorCorrection2, &QAction::triggered, [this] { ColorCorrection2Click(); });
  QObject::connect(balance, &QMenu::aboutToShow, [this] { DisableItemsOfMissingWindows(); });
}

void TFormMain::BuildWhiteBalancePopupItems() {
  QMenu* balance = AddMenu(PopupMenuPreview, "WhiteBalance2", "White Balance");
  WhiteBalance2 = balance->menuAction();
  AutoWhiteBalance1 = AddItem(balance, "AutoWhiteBalance1", "Auto", true);
  QObject::connect(AutoWhiteBalance1, &QAction::triggered, [this] { AutoWhiteBalance1Click(); });
  QMenu* spot = AddMenu(balance, "PlaceABWPointHere", "One Shot Spot");
  PlaceABWPointHere = spot->menuAction();
  PlaceABWPointHere->setCheckable(true);  // ticked: the next click places the spot
  KeepMenuEnabledAsItsItem(spot);
  Place1 = AddItem(spot, "Place1", "Place Spot...");
  Whitereferencecolor1 = AddItem(spot, "Whitereferencecolor1", "Color Target");
  Manualfinetune1 = AddItem(spot, "Manualfinetune1", "Manual fine tune...");
  QObject::connect(Place1, &QAction::triggered, [this] { Place1Click(); });
  QObject::connect(Whitereferencecolor1, &QAction::triggered,
                   [this] { Whitereferencecolor1Click(); });
  QObject::connect(Manualfinetune1, &QAction::triggered, [this] { Manualfinetune1Click(); });
  AdjustColor1 = AddItem(balance, "AdjustColor1", "Color Correction");
  QObject::connect(AdjustColor1, &QAction::triggered, [this] { AdjustColor1Click(); });
  QObject::connect(balance, &QMenu::aboutToShow, [this] { DisableItemsOfMissingWindows(); });
}

void TFormMain::BuildWhiteBalanceOptions() {
  QMenu* algorithm = AddMenu(Advanced1, "WhiteBalancealgorithm1", "White Balance algorithm");
  Analog1 = AddItem(algorithm, "Analog1", "Analog", true);
  Digital1 = AddItem(algorithm, "Digital1", "Digital", true);
  DisableWBColorCorrection1 =
      AddItem(algorithm, "DisableWBColorCorrection1", "Disable Color Correction", true);
  const std::pair<QAction*, void (TFormMain::*)()> options[] = {
      {Analog1, &TFormMain::Analog1Click},
      {Digital1, &TFormMain::Digital1Click},
      {DisableWBColorCorrection1, &TFormMain::DisableWBColorCorrection1Click}};
  for (const auto& [item, handler] : options) {
    item->setChecked(true);
    // The item has ticked itself; the handler toggles.
    QObject::connect(item, &QAction::triggered, [this, item = item, handler = handler] {
      item->setChecked(!item->isChecked());
      (this->*handler)();
    });
  }
}

void TFormMain::BuildWhiteBalanceToolControls() {
  QObject::connect(ToolButtonAutoWhiteBalanceOn, &QToolButton::clicked,
                   [this] { ToolButtonAutoWhiteBalanceOnClick(); });
  QObject::connect(ToolButtonWhiteBalanceSpot, &QToolButton::clicked,
                   [this] { ToolButtonWhiteBalanceSpotClick(); });
  PopupMenuWhiteBalanceSpot = new QMenu(this);
  PopupMenuWhiteBalanceSpot->setObjectName("PopupMenuWhiteBalanceSpot");
  SetRGBGain1 = AddItem(PopupMenuWhiteBalanceSpot, "SetRGBGain1", "Finetune Gains");
  QObject::connect(SetRGBGain1, &QAction::triggered, [this] { SetRGBGain1Click(); });
  QObject::connect(PopupMenuWhiteBalanceSpot, &QMenu::aboutToShow,
                   [this] { DisableItemsOfMissingWindows(); });
  ToolButtonWhiteBalanceSpot->setMenu(PopupMenuWhiteBalanceSpot);
  ToolButtonWhiteBalanceSpot->setPopupMode(QToolButton::MenuButtonPopup);

  TimerWhiteBalance = new QTimer(this);
  TimerWhiteBalance->setObjectName("TimerWhiteBalance");
  QObject::connect(TimerWhiteBalance, &QTimer::timeout, [this] { TimerWhiteBalanceTimer(); });

  // A left press on the live view places an armed spot. (The view's other
  // mouse tools take the press over and call PlaceWhiteBalanceSpot themselves.)
  if (!PanelPreview->OnMouseDown)
    PanelPreview->OnMouseDown = [this](QMouseEvent* event) {
      if (event->button() != Qt::LeftButton || !PlaceABWPointHere->isChecked()) return;
      if (ImageWidth <= 0 || ImageHeight <= 0) return;
      const QPoint p = event->position().toPoint();
      PlaceWhiteBalanceSpot(ScreenToImageX(p.x()), ScreenToImageY(p.y()));
    };
}

// ---- Modes ---------------------------------------------------------------------------------

// "Auto" and the tool button toggle the automatic white balance.
void TFormMain::AutoWhiteBalanceClick() {
  SetWhiteBalanceMode(WhiteBalanceAuto);
}

void TFormMain::ToolButtonAutoWhiteBalanceOnClick() {
  SetWhiteBalanceMode(WhiteBalanceAuto);
}

void TFormMain::OneShot1Click() {
  SetWhiteBalanceMode(WhiteBalanceOneShot);
}

void TFormMain::None3Click() {
  SetWhiteBalanceMode(WhiteBalanceNone);
}

void TFormMain::Analog1Click() {
  ToggleAndStore(Analog1, "AnalogWB");
}

void TFormMain::Digital1Click() {
  ToggleAndStore(Digital1, "DigitalWB");
}

void TFormMain::DisableWBColorCorrection1Click() {
  ToggleAndStore(DisableWBColorCorrection1, "WBDisableColCorr");
}

int TFormMain::SetWhiteBalanceMode(int mode) {
  // The mode in force, from the radio items.
  int current = 0;
  if (AutoWhiteBalance->isChecked()) current = WhiteBalanceAuto;
  if (OneShot1->isChecked()) current = WhiteBalanceOneShot;
  if (None3->isChecked()) current = WhiteBalanceNone;
  int stored = mode;
  // Radio items: ticking one clears the others.
  auto tick = [this](QAction* item) {
    for (QAction* a : {AutoWhiteBalance, OneShot1, None3}) a->setChecked(a == item);
  };
  switch (mode) {
    case WhiteBalanceAuto:  // toggles between auto and none
      if (current == WhiteBalanceAuto) {
        tick(None3);
        ToolButtonAutoWhiteBalanceOn->setChecked(false);
        stored = WhiteBalanceNone;
      } else {
        tick(AutoWhiteBalance);
        ToolButtonAutoWhiteBalanceOn->setChecked(true);
      }
      break;
    case WhiteBalanceOneShot:
      tick(OneShot1);
      ToolButtonAutoWhiteBalanceOn->setChecked(false);
      if (CameraOpen() &&
          !WrapBrcam->OneShotAutoWhiteBalance(0, 0, 0, ULONG(ImageWidth), ULONG(ImageHeight)))
        ShowLastErrorText();
      break;
    case WhiteBalanceNone:
      tick(None3);
      ToolButtonAutoWhiteBalanceOn->setChecked(false);
      break;
    case WhiteBalanceQuery:  // only reports the mode
      return current;
    default:
      // Other values change no item (the tool button keeps the item's state).
      ToolButtonAutoWhiteBalanceOn->setChecked(AutoWhiteBalance->isChecked());
      break;
  }
  // The pop-up's item follows.
  AutoWhiteBalance1->setChecked(AutoWhiteBalance->isChecked());
  // The camera's automatic white balance follows the item.
  if (!CameraOpen()) return 0;
  const bool on = AutoWhiteBalance->isChecked();
  if (!SetAutoWhiteBalanceFlag(on))
    vcl::MessageBox("Failed to enable or disable Auto White Balance...", vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
  else if (on)
    SetRawRGBFactors(1.0, 1.0, 1.0);
  TFormRegistry::WriteInteger("AutoWhiteBalance", stored);
  UpdateModeStatus();
  return current;
}

bool TFormMain::SetAutoWhiteBalanceFlag(bool on) {
  if (MonoCamera) return true;
  if (!CameraOpen()) return false;
  float value = 0;
  LONG flags = 0;
  if (!WrapBrcam->GetProperty(0, camprop::RedGain, &value, &flags)) return false;
  return WrapBrcam->SetProperty(0, camprop::RedGain, value,
                                on ? (flags | camprop::FlagAuto) : (flags & ~camprop::FlagAuto));
}

void TFormMain::AutoWhiteBalance1Click() {
  SetWhiteBalanceMode(SetWhiteBalanceMode(WhiteBalanceQuery) == WhiteBalanceAuto
                          ? WhiteBalanceNone
                          : WhiteBalanceAuto);
  PlaceABWPointHere->setEnabled(!AutoWhiteBalance1->isChecked());
}

// ---- Spot job ------------------------------------------------------------------------------

bool TFormMain::ReferenceColorRatios(int* colourOut, SpotWhiteBalanceRecord* job) {
  const int colour = TFormRegistry::ReadIntegerDef("ReferenceColor", DefaultReferenceColor);
  if (colourOut) *colourOut = colour;
  if (job) ReferenceColorRatiosOf(colour, *job);
  return true;
}

bool TFormMain::MeasureSpotRatios(SpotWhiteBalanceRecord* job) {
  if (!job || ImageWidth <= 0 || ImageHeight <= 0 ||
      std::size_t(ImageWidth) * std::size_t(ImageHeight) * 3 > PreviewRgbBufferSize)
    return false;
  return MeasureSpotRatiosOf(PreviewRgbBuffer, ImageWidth, ImageHeight, *job,
                             PreviewDisplay.TopDown);
}

// The pop-up's "Place Spot..." and the spot tool button click "Place Spot...".
void TFormMain::Place1Click() {
  PlaceSpot1->trigger();
}

void TFormMain::ToolButtonWhiteBalanceSpotClick() {
  PlaceSpot1->trigger();
}

void TFormMain::PlaceSpot1Click() {
  // Averaged or binned frames would give the spot false colours.
  if (LiveFrame.SoftwareBinning.load() != -1 || LiveFrame.FrameAverageCount.load() > 1) {
    vcl::MessageBox(
        "Spot White Balance not possible with the following features enabled:\n- Frame "
        "averaging.\n- Binning.",
        vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
    return;
  }
  // Automatic white balance ends; the next click in the live image places the spot.
  if (AutoWhiteBalance->isChecked()) SetWhiteBalanceMode(WhiteBalanceNone);
  PlaceABWPointHere->setChecked(!PlaceABWPointHere->isChecked());
}

void TFormMain::PlaceWhiteBalanceSpot(int imageX, int imageY) {
  PlaceABWPointHere->setChecked(false);
  setCursor(Qt::PointingHandCursor);
  if (!CameraOpen()) return;
  SpotWhiteBalanceRecord& job = SpotWhiteBalanceWindow;
  job.x = std::max(0, imageX - 8) & ~1;
  job.y = std::max(0, ImageHeight - imageY - 8) & ~1;
  job.x2 = imageX - 8;
  job.y2 = imageY - 8;
  job.width = 16;
  job.height = 16;
  job.count = 0;
  // A spot near the edge measures and balances inside the image.
  ClampSpotWindow(job, ImageWidth, ImageHeight);
  ReferenceColorRatios(nullptr, &job);
  TimerWhiteBalance->setInterval(int(std::trunc(std::max(6.0 * CurrentExposure, 100.0))));
  TimerWhiteBalance->start();
  LogLine("----------------------------------");
  LogLine("OneShotWB r/g = " + FloatToFixedPrecisionText(job.redOverGreen, 8, 3) +
          "  b/g = " + FloatToFixedPrecisionText(job.blueOverGreen, 8, 3));
  LogLine("OneShotWB xy    = " + std::to_string(job.x) + "," + std::to_string(job.y));
}

void TFormMain::TimerWhiteBalanceTimer() {
  SpotWhiteBalanceRecord& job = SpotWhiteBalanceWindow;
  const bool parkColour = DisableWBColorCorrection1->isChecked();
  auto restoreColour = [&] {
    if (parkColour && FormCM)
      SavedColorCorrection = FormCM->ApplyColorCorrection(SavedColorCorrection, false, false);
  };
  // The job has six ticks.
  if (job.count >= 6) {
    TimerWhiteBalance->stop();
    return;
  }
  switch (job.count) {
    case 0:  // Colour correction parked, digital factors neutral.
      if (parkColour) {
        SavedColorCorrection = TFormRegistry::ReadIntegerDef("ColorCorrection", 0);
        if (FormCM) FormCM->ApplyColorCorrection(0, false, false);
      }
      if (Digital1->isChecked()) SetRawRGBFactors(1.0, 1.0, 1.0);
      break;
    case 1:  // Analog passes.
    case 2:
    case 3:
      if (Analog1->isChecked()) {
        const bool ok = CameraOpen() && WrapBrcam->OneShotAutoWhiteBalanceEx(
                                            0, job.redOverGreen, job.blueOverGreen, ULONG(job.x),
                                            ULONG(job.y), ULONG(job.width), ULONG(job.height));
        if (!ok && !Digital1->isChecked()) {
          TimerWhiteBalance->stop();
          // The parked colour correction comes back also when the job stops here.
          restoreColour();
          if (WrapBrcam) ShowLastErrorText();
        }
      }
      break;
    case 4:  // A pause for the last analog pass to take effect.
      break;
    case 5:  // Digital correction of what remains.
      if (Digital1->isChecked()) {
        MeasureSpotRatios(&job);
        SetRawRGBFactors(DigitalWhiteBalanceFactor(job.redOverGreen), 1.0,
                         DigitalWhiteBalanceFactor(job.blueOverGreen));
      }
      restoreColour();
      TimerWhiteBalance->stop();
      if (FormFloatGainRGB) FormFloatGainRGB->SyncWithCamera();
      break;
    default:
      break;
  }
  ++job.count;
}

// ---- Other windows -------------------------------------------------------------------------

// "Color Target" clicks "White reference color"; the pop-up's clicks "Color Target".
void TFormMain::ColorTarget1Click() {
  Referencecolor1->trigger();
}

void TFormMain::Whitereferencecolor1Click() {
  ColorTarget1->trigger();
}

void TFormMain::Referencecolor1Click() {
  // The colour dialog cannot be answered by the test responder: with one
  // installed, the dialog counts as cancelled.
  if (vcl::ResponderInstalled()) return;
  const int stored = TFormRegistry::ReadIntegerDef("ReferenceColor", 16777215);
  const QColor initial(stored & 0xFF, (stored >> 8) & 0xFF, (stored >> 16) & 0xFF);
  QColorDialog dialog(initial, this);
  dialog.setWindowTitle("White reference color");
  if (vcl::ExecModal(&dialog) != QDialog::Accepted) return;
  const QColor chosen = dialog.selectedColor();
  if (!chosen.isValid()) return;
  TFormRegistry::WriteInteger("ReferenceColor",
                              chosen.red() + chosen.green() * 256 + chosen.blue() * 65536);
}

// Items that only open the colour-gain or colour-matrix window do nothing
// while that window is not part of the program.
void TFormMain::DisableItemsOfMissingWindows() {
  if (!FormFloatGainRGB)
    for (QAction* a : {ColorGains1, SetRGBGain1, Manualfinetune1, Manualfinetune2})
      a->setEnabled(false);
  if (!FormCM)
    for (QAction* a : {ColorCorrection2, AdjustColor1}) a->setEnabled(false);
}

// "Finetune Gains" and "Manual fine tune..." reach "Color Gains".
void TFormMain::SetRGBGain1Click() {
  ColorGains1->trigger();
}

void TFormMain::Manualfinetune2Click() {
  ColorGains1->trigger();
}

void TFormMain::Manualfinetune1Click() {
  Manualfinetune2->trigger();
}

void TFormMain::ColorGains1Click() {
  if (FormFloatGainRGB) FormFloatGainRGB->Show();
}

void TFormMain::AdjustColor1Click() {
  ColorCorrection2->trigger();
}

void TFormMain::ColorCorrection2Click() {
  if (FormCM) FormCM->Show();
}
