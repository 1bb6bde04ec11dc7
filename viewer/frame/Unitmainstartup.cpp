// TFormMain: the start-up sequence run once by the 300 ms timer (and again after
// a reconnect), the camera set-up per model, and the steps the splash timer
// drives at 60, 70, 80, 86, 90, 96 and 100.
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstdio>

#include "platform/vcl/Dialogs.h"
#include "platform/win/Paths.h"
#include "viewer/camera/Cameracontrols.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/camera/Unitcm.h"
#include "viewer/camera/Unitgainrgb.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitsnapshot.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/camera/Unitwrapqvdll.h"
#include "viewer/frame/Factorybackup.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/still/Unitsuperimage.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitabout.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitbanner4.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/Unitselectcamera.h"
#include "viewer/frame/Unitwindows.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/service/Uniteeprom.h"
#include "viewer/still/Unitworkingjpeg2000.h"

namespace {

// At least two digits, more when needed: 160 gives "A0" and 423 gives "1A7". The cast matches the
// argument to %X, and the buffer has room for the eight digits of a 32-bit value.
std::string HexId(ULONG id) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", unsigned(id));
  return text;
}

void Log(const std::string& line) {
  LogLine(line);
}

// These helpers accept a null pointer, so the set-up code can run through lists of items without
// checking each one.
void Show(QAction* item, bool visible) {
  if (item) item->setVisible(visible);
}
void Enable(QAction* item, bool enabled) {
  if (item) item->setEnabled(enabled);
}
// A menu's entry in its parent is its menuAction; hiding the QMenu itself would merely close the
// pop-up and leave the entry in place.
void Show(QMenu* menu, bool visible) {
  if (menu) menu->menuAction()->setVisible(visible);
}
void Enable(QWidget* widget, bool enabled) {
  if (widget) widget->setEnabled(enabled);
}

const char* ColorFormatName(int value) {
  switch (value) {
    case 0:
      return "CF_MONO";
    case 8:
      return "BRCAM_CF_BAYER_RGGB";
    case 9:
      return "BRCAM_CF_BAYER_GRBG";
    case 10:
      return "CF_BAYER_GBRG";
    case 11:
      return "CF_BAYER_BGGR";
    case 16:
      return "CF_BAYER_CYYM";
    case 17:
      return "CF_BAYER_YCMY";
    case 18:
      return "CF_BAYER_YMCY";
    case 19:
      return "CF_BAYER_MYYC";
    default:
      return "???";
  }
}

}  // namespace

// ---- The start-up sequence ------------------------------------------------------------------

void TFormMain::TimerWhenEverythingRunsTimer() {
  // One pass only; the panel takes the live frame's size.
  TimerWhenEverythingRuns->stop();
  PanelPreview->resize(ImageWidth, ImageHeight);
  FitPreviewPanel();

  // Build stamp and operating system.
  if (FormApplicationInfo) {
    FormApplicationInfo->MemoRunCnt->Clear();
    FormApplicationInfo->MemoRunCnt->Add("This GUI' : " + BuildDateText() + "  " + BuildTimeText());
    FormApplicationInfo->MemoOperatingSystem->Clear();
    FormApplicationInfo->MemoOperatingSystem->Add(TFormWindows::GetOSDescription(true));
    FormApplicationInfo->MemoOperatingSystem->Add(TFormWindows::GetOSDescription(false));
  }

  // Tool windows as they were left.
  ShowCameraToolbar(TFormRegistry::ReadIntegerDef("ToolbarVisible", 0) != 0);
  ShowSnapshotToolbar(TFormRegistry::ReadIntegerDef("ToolbarSnapshotVisible", 0) != 0);
  ShowVideoToolbar(TFormRegistry::ReadIntegerDef("VideoCaptureToolbarVisible", 0) != 0);

  // Run count.
  int stored = 0;
  // A missing value counts as 0, so the first start stores 1 and adds no line to the memo. With 7
  // stored, the memo shows 7 while RunCount and the registry become 8.
  const bool hasRunCount = TFormRegistry::ReadInteger("RunCount", stored);
  if (hasRunCount && FormApplicationInfo)
    FormApplicationInfo->MemoRunCnt->Add("Run Count: " + std::to_string(stored));
  RunCount = (hasRunCount ? stored : 0) + 1;
  TFormRegistry::WriteInteger("RunCount", RunCount);

  // The log starts anew.
  if (FormApplicationInfo) FormApplicationInfo->Memo1->Clear();
  WorkingDirectory = ReadWorkingDirectory();
  Log("cwd is : " + WorkingDirectory);
  if (InstallDir) Log("InstallDir is : " + *InstallDir);

  // The JPEG 2000 progress animation; the pixel range of the log.
  if (FormWorkingJPEG2000) FormWorkingJPEG2000->LoadAnimation();
  Log("  PIXEL RANGE : 0 - 1023 (8bit/pix)");

  // Without a usable camera library the rest has nothing to do.
  if (!WrapBrcam || !WrapBrcam->IsLibraryUsable()) return;

  // Camera choice.
  int cameraNumber = 1;
  // With one camera, or without the selection form, number 1 is opened and no question is asked.
  if (WrapBrcam->NumCameras() > 1 && FormSelectCamera)
    cameraNumber = FormSelectCamera->ChooseCamera();

  const QvcamHandle camera = WrapBrcam->CameraOpen(cameraNumber);

  // Model id; a model change since the last session is pointed out.
  if (camera) {
    ULONG id = 0;
    WrapBrcam->GetCameraId(camera, &id);
    CameraModelId = int(id);
    int recent = 0;
    // The read fails when no earlier camera was recorded, so a first session shows no message. The
    // new id is written after this comparison; written before it, the two ids would always match.
    if (TFormRegistry::ReadInteger("MostRecentCamera", recent) && recent != CameraModelId) {
      const std::string newName = CameraModelName(CameraModelId, true);
      const std::string oldName = CameraModelName(recent, false);
      vcl::MessageBox(
          "You are now using a " + newName + " camera - most recent session used a " + oldName +
              " camera.\n" + "Some of the stored " + oldName + " settings may not match the " +
              newName + " camera.\n" +
              "It is recommended that the camera settings are reset to default, or a " + newName +
              " matching workspace is loaded.\n\n" +
              "Note: Reset settings can be done later from the 'Camera | Reset | All' menu.",
          vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
    }
    TFormRegistry::WriteInteger("MostRecentCamera", CameraModelId);
  }

  // The driver copy is offered only when no camera opened.
  Show(InstallDriver1, !camera);

  if (camera) {
    // The window stays disabled until the splash reaches 80.
    setEnabled(false);
    // USB interface.
    ULONG kind = 0;
    // Kind 1 leads to the closing message and kind 2 is logged as USB2. Any other kind, and a
    // query that got no answer, ends in the question whether to close.
    const bool answered = WrapBrcam->QueryExternInterface(camera, &kind);
    if (answered && kind == 1) {
      vcl::MessageBox(
          "The Quenfor camera is a high speed USB2 device....\nThe camera will not function when "
          "plugged into a USB1 port.\nProgram will be closed now!",
          vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONWARNING);
      ShutDown(true);
    } else if (answered && kind == 2) {
      Log("  INTERFACE is USB2");
    } else if (vcl::MessageBox(
                   "This camera requires a USB2 port.\nClose program now?", vcl::kViewerCaption,
                   vcl::MB_YESNO | vcl::MB_ICONWARNING | vcl::MB_TOPMOST) == vcl::IDYES) {
      ShutDown(true);
    }
    // The splash drives the steps from now on.
    if (FormBanner4) FormBanner4->Start(ShowBanner);
    // Camera state in the status bar.
    StatusBar->SetPanelText(6, "Camera On");
    // The picture and CameraStatusImageIndex are set together, here and in the branch without a
    // camera, so that the index tells which picture is showing.
    CameraStatusImage->setPixmap(ImageList1(1));
    CameraStatusImageIndex = 1;
  } else {
    StatusBar->SetPanelText(6, "No Camera");
    CameraStatusImage->setPixmap(ImageList1(0));
    CameraStatusImageIndex = 0;
  }

  // Operating system.
  if (!TFormAbout::IsOSCompliant()) {
    vcl::MessageBox(
        "The  QvxView  is not compliant with Windows 95 and Windows 98\nWindows 2000 or Windows "
        "XP (or any newer Windows version) is required\n\nPlease contact your distributor.",
        vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONWARNING | vcl::MB_TOPMOST);
    ShutDown(true);
  }

  // Processor clock.
  int cpuMhz = 0;
  // The clock is measured once and kept in the registry; later starts use the stored figure, even
  // if the processor has changed since.
  if (!TFormRegistry::ReadInteger("CpuMhz", cpuMhz)) {
    cpuMhz = TFormWindows::GetCpuClockMHz();
    TFormRegistry::WriteInteger("CpuMhz", cpuMhz);
  }
  // Bit 0 of BitMask silences this warning. Cancel sets it with an OR, so the other bits keep
  // their values: a mask of 4 becomes 5. A clock of exactly 1300 passes without a message.
  if (cpuMhz < 1300 && (TFormRegistry::ReadIntegerDef("BitMask", 0) & 1) == 0) {
    const int answer = vcl::MessageBox(
        "The  QvxView  requires a CPU running at 1.3 GHz.\nYour CPU runs only at approximately " +
            FloatToFixedText(cpuMhz / 1000.0, 1) +
            " GHz.\nIf you use a mobile CPU, make sure that is is not in any power save low speed "
            "mode.\nThis may cause problems. Please contact your distributor.\n\n (Cancel = Never "
            "show this message again)",
        vcl::kViewerCaption, vcl::MB_OKCANCEL | vcl::MB_ICONWARNING | vcl::MB_TOPMOST);
    if (answer == vcl::IDCANCEL)
      TFormRegistry::WriteInteger("BitMask", TFormRegistry::ReadIntegerDef("BitMask", 0) | 1);
  }

  // Movement scheme; without a camera there is nothing to check.
  if (RunCount % 25 != 1 && TFormRegistry::ReadIntegerDef("DontAskAgain1", 0) != 0 && FormEEPROM &&
      camera)
    FormEEPROM->CheckMovementScheme();

  // Version of the current camera, into the camera memo.
  QvcamVersionInfo version;
  WrapBrcam->QueryVersion(0, &version);

  // Calibration-only mode.
  const bool calibrationOnly = Makethisacalibrationapplicationonly1->isChecked();
  if (calibrationOnly) {
    setWindowTitle(QString::fromStdString("Zenthe X - Calibration   [Camera #" +
                                          std::to_string(CameraSerialNumber()) + "]"));
    EnableMenu(HighResolutionImage1, false);
    Show(HighResolutionImage1, false);
    Log("  Calibration Application");
    Show(Calibrate1, true);
    // Menus and actions are hidden in separate loops because they go to different Show overloads,
    // a menu being hidden through its menuAction.
    for (QMenu* menu : {File1, Options1, PreviewDemosaicing1, Framerate, Reset1}) Show(menu, false);
    for (QAction* item :
         {Menu1, FTP1, Windows1, Calibrate3, ApplicationInfo1, Support1, Shortcuts1, ColorCorrect1,
          DarkFrame1, Referencecolor1, N1, N5, OneShotSpot2, PlaceABWPointHere, Preview1})
      Show(item, false);
    HideItem(PreviewOn1, true);  // Ctrl+L still switches the live image
    if (FormMainFloat) {
      Enable(FormMainFloat->BitBtnOutputWindow, false);
      Enable(FormMainFloat->BitBtnGrabHiRes, false);
      Enable(FormMainFloat->UpDownQuality, false);
    }
  }

  // Camera set-up.
  std::string suffix = " - ";
  // SetupOpenedCamera replaces the suffix with " - " and the model name when the camera's id can
  // be read; otherwise the bare " - " remains. It also finds out whether the camera is monochrome,
  // which the steps below depend on, so it has to run before them.
  if (camera) SetupOpenedCamera(suffix);
  CaptionSuffix = suffix;

  // The caption names the camera model.
  if (!calibrationOnly) setWindowTitle(QString::fromStdString(vcl::kViewerCaption + suffix));

  // A monochrome camera has no white balance.
  if (MonoCamera) {
    // These entries are hidden, while the hue and saturation controls further down stay visible
    // and are disabled.
    for (QAction* item : {WhiteBalance1, WhiteBalance2, WhiteBalanceSpot1, AutoWhiteBalanceOnOff1,
                          CameraMenuWhiteBalanceSpot, CameraMenuAutoWhiteBalance})
      Show(item, false);
    SetToolBarWidgetVisible(ToolButtonWhiteBalanceSpot, false);
    SetToolBarWidgetVisible(ToolButtonAutoWhiteBalanceOn, false);
    if (FormMainFloat) {
      for (QWidget* w : std::initializer_list<QWidget*>{
               FormMainFloat->HotLinkLabelGainRGB, FormMainFloat->TrackBarHue,
               FormMainFloat->HotLinkLabelHue, FormMainFloat->TrackBarSaturation,
               FormMainFloat->HotLinkLabelSaturation})
        Enable(w, false);
    }
  }

  // The sensor-shift camera: software pixel correction off, upgrade notice.
  if (CameraModelId == 160) {
    SoftwareCorrection1->setChecked(false);
    WrapBrcam->SetProperty(0, camprop::DefectCorrection, 0.0f, 0);
    const ULONG modes = WrapBrcam->AskModeExt();
    // The serial number is part of the key, so each camera has its own answer. A missing key reads
    // as 1 and allows the notice; the 0 written after it keeps the notice away at later starts.
    const std::string key = "UpdateZentheX" + std::to_string(CameraSerialNumber());
    if (modes != (MonoCamera ? 1801u : 31u) && TFormRegistry::ReadIntegerDef(key, 1) != 0) {
      vcl::MessageBox(
          "This Zenthe X can be updated with new modes.\nPlease contact your distributer for more "
          "information.",
          vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
      TFormRegistry::WriteInteger(key, 0);
      Show(UpgradeCamera1, true);
    }
  }

  // The capture captions; the camera part of the start-up is complete.
  UpdateCaptureModeCaptions();
  // Set after the camera set-up has returned. A start that ended early for want of a usable
  // library does not get here and leaves the flag as it was.
  StartupComplete = true;

  // A missing installation folder is pointed out.
  if (!InstallDir)
    vcl::MessageBox("Unable to locate install-directory!\nSome functions may not work correct....",
                    vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);

  // In-camera defect correction.
  float value = 0;
  LONG flags = 0;
  // The check box is set from what the camera reports, not from the value requested earlier. A
  // failed read, or flags other than exactly FlagOn, leaves it unticked.
  const bool read = WrapBrcam->GetProperty(0, camprop::DefectCorrection, &value, &flags);
  SoftwareCorrection1->setChecked(read && flags == camprop::FlagOn);
}

// ---- Camera set-up -------------------------------------------------------------------------

void TFormMain::SetupOpenedCamera(std::string& captionSuffix) {
  // Works on the camera held in CurrentCameraHandle, so a camera has to be open. The steps adjust
  // menus and members as they learn what the camera supports, and log what they find.
  const QvcamHandle camera = CurrentCameraHandle;
  // The stored sensor region first.
  ParseSensorRegion(0);
  // Model and menus.
  ULONG id = 0;
  if (WrapBrcam->GetCameraId(camera, &id)) {
    // With the simulation ticked, a camera of model 160 is treated as 177 from here on:
    // CameraModelId, the name, the menus and the stored TWAIN type all follow the changed id. The
    // steps reserved for 160, such as the first-use backup, are then skipped.
    if (id == 160 && SimulateZenthe11->isChecked()) id = 177;
    CameraModelId = int(id);
    if (id == 186) {
      for (QAction* item :
           {EnablePeltierCooling1, EnablePeltierCooling2, CameraCoolingOnOff1, CameraMenuCooling})
        Enable(item, true);
      ToolButtonEnableCooling->setEnabled(true);
    }
    // Models other than 160 lose the whole set of these entries here. For 160 they stay, and
    // SetupModelMenus enables some of them according to the modes the camera reports.
    if (id != 160)
      for (QAction* item : {Res1x, Res1x2, Res21, Res22, Res31, Res32, Res41, Res42, Res51, Res52,
                            Res61, Res62, Res71, Res72})
        Show(item, false);
    CameraModelText = CameraModelName(int(id), false);
    captionSuffix = " - " + CameraModelText;
    TFormRegistry::WriteInteger("TwainCameraType", int(id));
    SetupModelMenus(int(id));
  }

  // Frame rates.
  float rates[4] = {};
  WrapBrcam->EnumAvailableFrameRates(camera, 4, rates);
  for (int j = 0; j < 4; ++j)
    Log("  Framerate" + std::to_string(j) + " is " + FloatToFixedText(rates[j], 2));

  // Format at 12 frames a second.
  QvcamFrameFormat format;
  float rate = 0;
  // The current format is read first so that setting the rate passes the rest of it back as it
  // was. The second read gets the rate now in effect, which the log shows and which may differ
  // from 12.
  WrapBrcam->GetFormat(camera, &format, &rate);
  WrapBrcam->SetFormat(camera, &format, 12.0f);
  WrapBrcam->GetFormat(camera, &format, &rate);
  Log("Actual Framerate is " + FloatToFixedText(rate, 2));

  // Colour format.
  float value = 0;
  LONG flags = 0;
  // The start value -1 keeps a failed read apart from format 0. Without it, a camera that did not
  // answer would be taken for a monochrome one.
  int colorFormat = -1;
  if (WrapBrcam->GetProperty(0, camprop::ColorFormat, &value, &flags))
    colorFormat = int(std::lround(value));
  Log(std::string("  COLOR_FORMAT = ") + ColorFormatName(colorFormat));
  // Format 0 is what marks a camera as monochrome. The start-up later uses MonoCamera to hide
  // white balance, to choose the expected mode value and, at step 86, to switch colour correction
  // off.
  if (colorFormat == 0) {
    MonoCamera = true;
    Enable(Res1x, false);
    Enable(Res1x2, false);
    if (FormFloatGainRGB) FormFloatGainRGB->ResetDigitalGains();
  }

  // Longest automatic exposure.
  SetMaxAutoExposureTime(float(TFormRegistry::ReadIntegerDef("MaxAutoExpTime", 6000)), true);

  // Exposure range.
  float min = 0, max = 0, def = 0;
  // Starting from 0 means that a failed range query counts as no automatic exposure, provided the
  // call leaves the flags alone.
  LONG rangeFlags = 0;
  if (WrapBrcam->PropertyRange(0, camprop::Exposure, &min, &max, &def, &rangeFlags))
    Log("  " + FloatToGeneralText(min, 3) + " <  EXP < " + FloatToGeneralText(max, 3));
  if (rangeFlags & camprop::FlagAuto) {
    Log("  AUTO_EXP is supported");
  } else {
    Log("  AUTO_EXP is NOT supported");
    for (QAction* item : {AutoExposure, Converge1, AutoExposure2, ConvergeExposure1})
      Enable(item, false);
    ToolButtonExposureConverge->setEnabled(false);
    ToolButtonAutoExposureOn->setEnabled(false);
    // StartupStep reads this at 60: with false it sets exposure mode 3 and ignores the stored
    // ModeExposure.
    AutoExposureSupported = false;
  }

  // Gain range.
  rangeFlags = 0;
  // The flags were cleared just before, so the automatic bit from the exposure query cannot be
  // mistaken for support of automatic gain.
  if (WrapBrcam->PropertyRange(0, camprop::Gain, &min, &max, &def, &rangeFlags)) {
    Log("  " + FloatToGeneralText(min, 3) + " <  GAIN < " + FloatToGeneralText(max, 3));
    if (rangeFlags & camprop::FlagAuto) {
      // Whether automatic gain is on now is a separate question from whether it is supported, so
      // the property itself is read as well. The range flags tell of support, these flags of the
      // present state.
      LONG gainFlags = 0;
      WrapBrcam->GetProperty(0, camprop::Gain, &value, &gainFlags);
      Log(gainFlags & camprop::FlagAuto ? "  AUTO_GAIN is On" : "  AUTO_GAIN is Off");
    } else {
      Log("  AUTO_GAIN is not supported");
    }
  } else {
    Log("  ??? <  GAIN < ???");
  }

  // Gains.
  const struct {
    ULONG property;
    const char* label;
  } gains[] = {{camprop::Gain, "  GAIN        = "},
               {camprop::RedGain, "  GAIN_RED    = "},
               {camprop::Green1Gain, "  GAIN_GREEN1 = "},
               {camprop::Green2Gain, "  GAIN_GREEN2 = "},
               {camprop::BlueGain, "  GAIN_BLUE   = "}};
  for (const auto& gain : gains) {
    if (WrapBrcam->GetProperty(0, gain.property, &value, &flags))
      Log(gain.label + FloatToGeneralText(value, 3));
    else
      Log(std::string(gain.label) + "???");
  }

  // Version of the processing library "qv".
  ULONG qvVersion = 0;
  // The log shows the low 16 bits as four digits: a version value of 0x00020105 appears as 0x0105.
  if (WrapQvDLL && WrapQvDLL->GetVersion(&qvVersion)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", unsigned(qvVersion & 0xFFFF));
    Log(std::string("qv dll   : 0x") + hex);
  }

  // The stream enters the callback state.
  StreamMode = SetStreamMode(1);
}

// Shows, hides and enables menu entries for one model id. Ids that are not listed leave the menus
// unchanged. Several cases do not call common, so a change made there does not reach every model.
void TFormMain::SetupModelMenus(int modelId) {
  // The shared part for models without the Res entries: it hides those, the calibration items and
  // the resolution steps, then sets the capture resolution to ResolutionMin.
  auto common = [&] {
    for (QAction* item : {Res1x, Res1x2, Res21, Res31, Res41, Res22, Res32, Res42})
      Show(item, false);
    Log("  CameraId is 0x" + HexId(ULONG(modelId)));
    Show(Calibrate1, false);
    for (QAction* item : {Higherresulution1, Lowerresolution1}) {
      Show(item, false);
      Enable(item, false);
    }
    Show(Calibrate3, false);
    if (FormMainFloat) Enable(FormMainFloat->UpDownQuality, false);
    if (FormSuperImage && FormSuperImage->View1) {
      FormSuperImage->View1->setEnabled(false);
      FormSuperImage->View1->setVisible(false);
    }
    SetCaptureResolution(ResolutionMin);
  };
  // The item is unticked as well as disabled, so it does not stay ticked where the user can no
  // longer change it.
  auto noDigitalGains = [&] {
    Digital1->setChecked(false);
    Enable(Digital1, false);
  };
  switch (modelId) {
    case 141:
    case 151:
      noDigitalGains();
      Show(N1600x12001, true);
      Show(N1600x12002, true);
      common();
      break;
    case 163:
    case 179:
      for (QAction* item : {N2048x15361, N2048x1536x2subsampled1, N2048x15363, N2048x15362})
        Show(item, true);
      common();
      break;
    case 153:
    case 158:
    case 161:
    case 177:
      common();
      break;
    // The braces give the constant modes its own scope; without them the later case labels would
    // jump past its initialisation, which C++ does not allow.
    case 160: {
      if (MonoCamera) CameraModelText += "M";
      const ULONG modes = WrapBrcam->AskModeExt();
      // Either bit of 0x12 is enough for the first pair, and the other two pairs need one bit
      // each. A mode value of 31 (0x1F) enables all three pairs; 1801 (0x709) has just the 0x08
      // bit among these and enables Res71 and Res72 alone.
      if (modes & 0x12) {
        Enable(Res51, true);
        Enable(Res52, true);
      }
      if (modes & 0x04) {
        Enable(Res61, true);
        Enable(Res62, true);
      }
      if (modes & 0x08) {
        Enable(Res71, true);
        Enable(Res72, true);
      }
      Log("  CameraId is 0x" + HexId(ULONG(modelId)) + " (Zenthe X)");
      FirstUseOfSensorShiftCamera();
      break;
    }
    case 178:
    case 410:
      if (FormMainFloat)
        for (QWidget* w : std::initializer_list<QWidget*>{
                 FormMainFloat->TrackBarHue, FormMainFloat->HotLinkLabelHue,
                 FormMainFloat->TrackBarSaturation, FormMainFloat->HotLinkLabelSaturation})
          Enable(w, false);
      noDigitalGains();
      Enable(Analog1, false);
      for (QAction* item : {N1280x10242x2binning1, N1280x1024x2binning}) {
        Show(item, true);
        Enable(item, true);
      }
      Show(N1280x1024x1, false);
      break;
    case 180:
      noDigitalGains();
      Enable(Analog1, false);
      Show(N2048x15361, true);
      Show(N2048x15362, true);
      for (QAction* item :
           {N2048x15363, N2048x1536x2subsampled1, N1280x1024x2subsampled1, N1280x1024x1})
        Show(item, false);
      for (QAction* item : {N1280x1024x2binning, N2048x1536x2binning1, N2048x15364x4binning1,
                            N1280x10242x2binning1, N2048x15362x2binning1, N2048x15364x4binning2})
        Show(item, true);
      break;
    // Both ids get the cooling controls here. SetupOpenedCamera has already enabled them for 186,
    // along with the further cooling items that this case does not touch.
    case 181:
    case 186:
      noDigitalGains();
      Enable(Analog1, false);
      for (QAction* item : {N1280x10242x2binning1, N1280x1024x2binning}) {
        Show(item, true);
        Enable(item, true);
      }
      Show(N1280x1024x1, false);
      for (QAction* item : {EnablePeltierCooling1, EnablePeltierCooling2}) Enable(item, true);
      ToolButtonEnableCooling->setEnabled(true);
      break;
    case 423:
    case 439:
      noDigitalGains();
      Show(N1600x12001, true);
      Show(N1600x12002, true);
      for (QAction* item :
           {ViewfinderFastUpdate1, VisualizerMode1, N1280x1024x1, N1280x1024x2subsampled1})
        Show(item, false);
      for (QAction* item :
           {N1600x1200x2binning1, N1616x1216x2binning1, N1600x1200x4binning1, N1616x1216x4binning1})
        Show(item, true);
      break;
    default:
      break;
  }
}

// Counts the starts per camera serial number and makes sure a factory backup exists at the first
// one. With a count of 1 the registry is written after the backup step; later starts just store
// the higher count and return.
void TFormMain::FirstUseOfSensorShiftCamera() {
  const ULONG serial = CameraSerialNumber();
  const std::string key = "RunCnt" + std::to_string(serial);
  const int count = TFormRegistry::ReadIntegerDef(key, 0) + 1;
  if (count != 1) {
    TFormRegistry::WriteInteger(key, count);
    return;
  }
  // First use: the factory configuration is saved before the camera counts as seen, so
  // that a failed backup is tried again at the next start. A backup of this camera that
  // exists already (this user's, or one an older version left in the installation
  // folder) holds the configuration as it came from the factory and is kept.
  std::string path = FindFactoryBackup(InstallDir, serial);
  std::string failure;
  // A new path is assigned only when no backup was found, and the save runs only then. Either way
  // path ends up naming the file that the messages below show, whether it was just written or
  // found.
  if (path.empty() && !SaveFactoryBackup(path = FactoryBackupPath(serial), &failure)) {
    vcl::MessageBox(
        "It looks like this is the first time you use this camera.\nThe factory camera "
        "configuration could not be saved to\n" +
            path + "\n" + failure,
        vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
    // Leaving before the count is written makes the next start arrive at 1 again and repeat the
    // attempt.
    return;
  }
  TFormRegistry::WriteInteger(key, count);
  vcl::MessageBox(
      "It looks like this is the first time you use this camera.\nFactory camera configuration "
      "has been saved to\n" +
          path,
      vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
}

// ---- The splash-driven steps --------------------------------------------------------------

bool TFormMain::StartupStep(int progress) {
  // The values the splash passes between these steps fall to the default and do nothing. The
  // result is true for every value.
  switch (progress) {
    case 60:
      SetExposureMode(AutoExposureSupported ? TFormRegistry::ReadIntegerDef("ModeExposure", 1) : 3);
      break;
    case 70: {
      int mode = 0;
      // Without a stored mode the white balance is left as it is; no default is applied.
      if (TFormRegistry::ReadInteger("AutoWhiteBalance", mode)) SetWhiteBalanceMode(mode);
      break;
    }
    case 80:
      // Ends the disabled state that the start-up sequence set when it opened the camera. The
      // steps at 60 and 70 therefore run while the user cannot operate the window.
      setEnabled(true);
      if (CameraModelId == 160 && FormEEPROM) FormEEPROM->Scrutinize();
      break;
    case 86:
      // A monochrome camera gets -1 as its matrix number and the correction is applied switched
      // off. The stored ColorCorrection is neither read nor changed, so a colour camera used later
      // still finds it.
      if (MonoCamera) {
        CameraCorrectionMatrix = -1;
        if (FormCM) FormCM->ApplyColorCorrection(0, false, false);
      } else {
        CameraCorrectionMatrix = TFormRegistry::ReadIntegerDef("ColorCorrection", 0);
        if (FormCM) FormCM->ApplyColorCorrection(CameraCorrectionMatrix, true, false);
      }
      break;
    case 90: {
      // The check box and both settings entries follow the model alone; a choice from an earlier
      // session is not consulted here.
      const bool snapshot = HasSnapshotMode(CameraModelId);
      if (FormSnapshot && FormSnapshot->CheckBoxUseSnapShot)
        FormSnapshot->CheckBoxUseSnapShot->setChecked(snapshot);
      SnapshotSettings1->setEnabled(snapshot);
      SnapshotSettingsPopUp2->setEnabled(snapshot);
      ToggleCallbackPreview();
      // The first toggle stops the preview if it was already running. An id of -1 afterwards means
      // that no callback is registered, so the second toggle starts it again.
      if (StreamingCallbackId == -1) ToggleCallbackPreview();
      break;
    }
    case 96: {
      if (FormMainFloat) FormMainFloat->InitCameraControls(int(CurrentCameraHandle));
      if (FormFloatGainRGB) FormFloatGainRGB->RestoreGains();
      // The switch just ticks the matching menu entry; SetFlip after it does the flipping. A
      // stored value outside 0 to 3 ticks nothing here but is still passed on.
      const int flip = TFormRegistry::ReadIntegerDef("FlipImage", 0);
      switch (flip) {
        case 0:
          None4->setChecked(true);
          break;
        case 1:
          X1->setChecked(true);
          break;
        case 2:
          Y1->setChecked(true);
          break;
        case 3:
          XY1->setChecked(true);
          break;
        default:
          break;
      }
      SetFlip(flip);
      break;
    }
    case 100:
      // The old value is checked before 1 is written further down; in the other order the message
      // would appear at every start. The key is spelled the same in both places and must stay so,
      // or the check would read a different value.
      if (TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", 0) > 0)
        vcl::MessageBox(std::string("It looks like ") + vcl::kViewerCaption +
                            " already is running in another window (...or the program was not "
                            "closed properly last time...)\nIf this program already is running in "
                            "another window, please close it now....",
                        vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONQUESTION | vcl::MB_TOPMOST);
      // The poll's presence answer comes first: a source that sees the viewer
      // running never sees it answer a stale TwainDsReady = 0 a tick later,
      // in the middle of its own request.
      if (TwainEnable1->isChecked()) AnswerTwainPresence();
      TFormRegistry::WriteInteger("ApplicatiomsRunning", 1);
      // The first tick enumerates frame rates with the first argument true, the second with the
      // second argument true; when both items are ticked, both calls run in this order.
      if (OptimizeFramerate1->isChecked()) EnumerateFrameRates(true, false, false);
      if (High1->isChecked()) EnumerateFrameRates(false, true, false);
      // The timer is stopped explicitly when TWAIN is off, because this step can run again after a
      // reconnect with the timer still active.
      if (TwainEnable1->isChecked())
        TimerTWAIN->start();
      else
        TimerTWAIN->stop();
      ApplyStayOnTop();
      break;
    default:
      break;
  }
  return true;
}
