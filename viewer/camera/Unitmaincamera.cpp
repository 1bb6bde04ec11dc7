// TFormMain: the camera model table, the snapshot models, the serial number of
// the open camera, the camera and system report, and the reconnect command.
#include <QTimer>
#include <cstdio>

#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Unitabout.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitwindows.h"
#include "viewer/still/Unitcolorcorrection.h"
#include "viewer/still/Unitwrapsaj2k.h"

namespace {

// An id outside the table gives "Unknown" rather than null, so CameraModelName can build a
// std::string from the result without a check.
const char* ModelName(int modelId) {
  switch (modelId) {
    case 141:
      return "Br275";
    case 151:
      return "Br205";
    case 153:
      return "QV Edu";
    case 158:
      return "Br175";
    case 160:
      return "Zenthe X";
    case 161:
      return "Zenthe 1";
    case 163:
      return "Zenthe 3";
    case 177:
      return "QV 200";
    case 178:
      return "QV 250";
    case 179:
      return "QV 300";
    case 180:
      return "QV 350";
    case 181:
      return "QV 252";
    case 186:
      return "QV 253";
    case 410:
      return "Zenthe 2.1";
    case 423:
      return "Zenthe 2.2";
    case 439:
      return "QV 450";
    default:
      return "Unknown";
  }
}

// Pads to at least two digits and cuts nothing: 5 gives "05", 0x1A2 gives "1A2". A 32-bit ULONG
// needs up to eight digits and the terminator, which fit in text.
std::string HexId(ULONG id) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", unsigned(id));
  return text;
}

}  // namespace

// Adds "M" when markMono is set and the ColorFormat property reads exactly 0, so id 178 becomes
// "QV 250M". The result of GetProperty has to be tested before value: value starts at 0, so a
// failed read would otherwise mark the camera as mono.
std::string TFormMain::CameraModelName(int modelId, bool markMono) {
  std::string name = ModelName(modelId);
  if (markMono && WrapBrcam) {
    float value = 0;
    LONG flags = 0;
    if (WrapBrcam->GetProperty(0, camprop::ColorFormat, &value, &flags) && value == 0.0f)
      name += "M";
  }
  return name;
}

// Passing 0 asks about the model in CameraModelId. An id that is not listed counts as having no
// snapshot mode, so a new model may need an entry here as well as in ModelName.
bool TFormMain::HasSnapshotMode(int modelId) {
  if (modelId == 0) modelId = CameraModelId;
  switch (modelId) {
    case 163:
    case 178:
    case 180:
    case 181:
    case 186:
    case 410:
    case 423:
    case 439:
      return true;
    default:
      return false;
  }
}

// Returns 0 both without a wrapper and after a failed version query, so a caller cannot tell the
// two apart.
ULONG TFormMain::CameraSerialNumber() {
  if (!WrapBrcam) return 0;
  QvcamVersionInfo info;
  if (!WrapBrcam->QueryVersion(0, &info)) return 0;
  return info.serialNumber;
}

// Builds the report as one string in which "%0A", the percent-encoded line feed, stands for a line
// break. Text added here needs the same form; s1 and s2 already begin with one.
std::string TFormMain::CameraInformationText() {
  const std::string dashes(67, '-');
  const std::string s1 = "%0A" + dashes + "%0A";
  const std::string s2 = "%0A" + dashes;
  std::string text = s1 + "Camera information:";
  if (CurrentCameraHandle != 0 && WrapBrcam) {
    QvcamVersionInfo info;
    WrapBrcam->QueryVersion(0, &info);
    text += "%0A  Serial number : " + std::to_string(info.serialNumber);
    text += "%0A  Driver : " + WrapBrcam->VersionToText(info.driver);
    text += "%0A  API : " + WrapBrcam->VersionToText(info.api);
    text += "%0A  FPGA : " + WrapBrcam->VersionToText(info.fpga);
    text += "%0A  Firmware : " + WrapBrcam->VersionToText(info.firmware);
    text += "%0A  GUI SW : 1.11";
    ULONG id = 0;
    if (WrapBrcam->GetCameraId(CurrentCameraHandle, &id)) text += "%0A  CameraId : 0x" + HexId(id);
  } else {
    text += "%0A  Camera is not connected now...";
  }
  text += "%0A  " + s2;
  text += "%0AOperating system:%0A  " + TFormWindows::GetOSDescription(true) + "%0A  " +
          TFormAbout::GetOSDescription(true);
  char clock[32];
  std::snprintf(clock, sizeof clock, "%.1f", TFormWindows::GetCpuClockGHz());
  text += "%0ASystem:%0A  " + TFormWindows::GetCpuName() + "%0A  CPU is approx. " + clock + "GHz" +
          "%0A  CPU information : " + GetCpuSerialNumberText();
  text += s1 + "Libraries:%0A  " + (WrapSAJ2k ? WrapSAJ2k->GetJ2kLibraryVersion() : "") + "%0A  " +
          (WrapSAJ2k ? WrapSAJ2k->GetImageLibraryVersion() : "");
  ULONG qvVersion = 0;
  if (WrapQvDLL && WrapQvDLL->GetVersion(&qvVersion))
    text += "%0A  qv.dll : " + VersionWordToText(qvVersion);
  else
    text += "%0A  qv : ?";
  text += s2 + "%0A  Camera is " + CameraModelName(CameraModelId, true);
  text += std::string("%0A  USB is ") +
          (WrapBrcam && WrapBrcam->GetCameraIdFlag(CurrentCameraHandle) ? "fast" : "standard");
  return text;
}

// Gives up at the first step that fails: if the stream stop or the reset fails, the handle is not
// closed and neither LoadSettings nor the timer start is reached. ShutDown comes before the handle
// check, so it runs even with no camera open.
void TFormMain::ReconnectCamera() {
  ShutDown(false);
  if (CurrentCameraHandle == 0 || !WrapBrcam) return;
  if (!WrapBrcam->StreamVideoControl(CurrentCameraHandle, 0, nullptr)) return;
  if (!WrapBrcam->CameraReset(CurrentCameraHandle)) return;
  WrapBrcam->CameraClose(CurrentCameraHandle);
  LoadSettings();
  TimerWhenEverythingRuns->start();
}

void TFormMain::Camera2Click() {
  ReconnectCamera();
}

void TFormMain::ColorCorrect1Click() {
  if (FormColorCorrection) FormColorCorrection->Show();
}
