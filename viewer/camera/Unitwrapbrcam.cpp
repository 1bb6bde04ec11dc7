/*
 * Binds the camera library at run time and offers its exports as methods of one form, which also
 * watches for cameras being plugged in or removed. A wrapper gets its function from Export, which
 * loads the library when needed and looks the name up again on each call, so a missing library or
 * export ends in false, 0 or null. CurrentCameraHandle is set by CameraOpen and cleared by
 * CameraClose; wrappers that use CurrentOr take handle 0 to mean that camera, while the others
 * pass the handle on unchanged. A 100 ms timer counts up to a camera check, and results go to the
 * memo, through a queue when off the main thread.
 */
#include "viewer/camera/Unitwrapbrcam.h"

#include <QCheckBox>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/vcl/Dialogs.h"
#include "viewer/camera/Devicewatch.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/ViewerMenus.h"

// Set once by LoadCameraLibrary and not released here, so it outlives a form and serves the next
// one.
HMODULE CameraLibraryModule = nullptr;
QvcamHandle CurrentCameraHandle = 0;
// Cleared by FormCreate, which does not load the library itself; LoadCameraLibrary leaves it
// alone, so CameraLibraryModule is what tells whether a library is loaded.
bool CameraLibraryFailed = true;
// Timer ticks counted towards the next camera check: the check runs at 20 and the count then rests
// at 21.
int DeviceChangeCount = 0;
// Camera count at the last check; plugging and unplugging are recognised by comparing the new
// count with it.
int LastCameraCount = 0;
// Holds back the "Camera plugged!" message at the first check, where going from 0 to 1 only means
// that a camera was there at start.
bool FirstDeviceCheck = true;
// Lets the "No camera found!" question come up once until ResetWrapBrcamState.
bool NoCameraAsked = false;

TWrapBrcam* WrapBrcam = nullptr;

namespace {

// Export types: C linkage, C calling convention. Byte and 16-bit arguments
// travel as 32-bit values, as the library declares them; the binding narrows them.
extern "C" {
using FnVoidLong = LONG (*)();
using FnVoidUlong = ULONG (*)();
using FnOpen = QvcamHandle (*)(ULONG);
using FnHandle = BOOL (*)(QvcamHandle);
using FnVersion = BOOL (*)(QvcamHandle, QvcamVersionInfo*);
using FnHandleUlongPtr = BOOL (*)(QvcamHandle, ULONG*);
using FnGetProperty = BOOL (*)(QvcamHandle, ULONG, float*, LONG*);
using FnSetProperty = BOOL (*)(QvcamHandle, ULONG, float, LONG);
using FnPropertyRange = BOOL (*)(QvcamHandle, ULONG, float*, float*, float*, LONG*);
using FnSetFormat = BOOL (*)(QvcamHandle, const QvcamFrameFormat*, float);
using FnGetFormat = BOOL (*)(QvcamHandle, QvcamFrameFormat*, float*);
using FnEnumRates = ULONG (*)(QvcamHandle, ULONG, float*);
using FnStreamControl = BOOL (*)(QvcamHandle, ULONG, QvcamHwnd);
using FnCreateDisplay = BOOL (*)(QvcamHandle, const char*, ULONG, int, int, int, int, QvcamHwnd,
                                 void*);
using FnHandleHwnd = BOOL (*)(QvcamHandle, QvcamHwnd);
using FnTakeVideo = BOOL (*)(QvcamHandle, LONG, BYTE*);
using FnTakeSnapshot = BOOL (*)(QvcamHandle, const QvcamSnapshotSettings*, BYTE*);
using FnSaveImage = BOOL (*)(ULONG, ULONG, ULONG, const BYTE*, const char*);
using FnConvert = BOOL (*)(QvcamHandle, BYTE*, const BYTE*, ULONG, ULONG, ULONG,
                           const QvcamConversionParams*);
using FnAddCallback = LONG (*)(QvcamHandle, QvcamFrameCallback, void*);
using FnRemoveCallback = BOOL (*)(QvcamHandle, LONG);
using FnMatrix = BOOL (*)(QvcamHandle, float*);
using FnOneShotExposure = BOOL (*)(QvcamHandle, ULONG, ULONG, ULONG, ULONG, ULONG);
using FnOneShotWb = BOOL (*)(QvcamHandle, ULONG, ULONG, ULONG, ULONG);
using FnOneShotWbEx = BOOL (*)(QvcamHandle, float, float, ULONG, ULONG, ULONG, ULONG);
using FnFpgaRead = BOOL (*)(QvcamHandle, ULONG, BYTE*);
using FnFpgaWrite = BOOL (*)(QvcamHandle, ULONG, ULONG);
using FnReadEeprom = BOOL (*)(QvcamHandle, BYTE*, USHORT*, void*, ULONG);
using FnProgramEeprom = BOOL (*)(QvcamHandle, ULONG, ULONG, const void*, ULONG);
using FnWriteDesc = BOOL (*)(QvcamHandle, const void*, ULONG);
using FnGetDesc = const void* (*)(QvcamHandle, ULONG*);
}

// Handle 0 stands for the current camera.
QvcamHandle CurrentOr(QvcamHandle handle) {
  // Still 0 when no camera is open, so callers test the result before they use it.
  return handle ? handle : CurrentCameraHandle;
}

unsigned long long TickCount() {
  using namespace std::chrono;
  // A steady clock does not jump when the system time is set, but its values have meaning only
  // relative to each other.
  return static_cast<unsigned long long>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// ---- Pure logic --------------------------------------------------------------------------

ULONG RemapCameraId(ULONG id) {
  // Folds ids of equivalent handling onto one, so that lookups such as SensorSizeOfModel need only
  // the target: 165, 394 and 437 all become 181. No target is itself a case, so remapping twice
  // changes nothing.
  switch (id) {
    case 162:
      return 178;
    case 163:
      return 179;
    case 164:
      return 180;
    case 165:
    case 394:
    case 437:
      return 181;
    case 230:
      return 186;
    default:
      return id;
  }
}

// Lamps on mains flicker at twice the mains frequency, and an exposure of whole half-periods evens
// that out. At 50 Hz the half-period is 10 ms: 24 ms gives floor((5 + 24) / 10) = 2, so 20 ms, and
// 25 ms gives 30 ms.
float SnapExposureToMains(float value, int lightFrequency) {
  // Also keeps a frequency of 0 away from the division below.
  if (lightFrequency != 50 && lightFrequency != 60) return value;
  const float period = 1000.0f / float(2 * lightFrequency);
  // Without this lower limit 3 ms at 50 Hz would round to 0 periods and so to an exposure of 0.
  if (value < period) value = period;
  const float n = std::floor((period / 2 + value) / period);
  return n * period;
}

// show may be null; otherwise it tells the caller whether the text is worth a message. It is false
// for a cancelled capture (48) and a time-out (19).
std::string LastErrorText(ULONG code, bool* show) {
  if (show) *show = true;
  // Returns early because a cancelled capture gets neither the "Error: " prefix nor the code in
  // brackets.
  if (code == 48) {
    if (show) *show = false;
    return "Capture was canceled by user!";
  }
  const char* text = "Unknown";
  switch (code) {
    case 2:
      text = "Snapshot not supported!";
      break;
    case NoCameraError:
      text = "No camera!";
      break;
    case 19:
      text = "Timeout!";
      break;
    case 22:
      text = "Function not supported!";
      break;
    case 38:
      text = "Lib not found!";
      break;
    case 39:
      text = "Command not supported!";
      break;
    case 40:
      text = "Command unknown!";
      break;
    case 42:
      text = "Capture failed!\nReason probably not enough CPU resources.";
      break;
    case 43:
      text = "An Error occured in module qv.dll!";
      break;
    case 45:
      text = "Invalid target position!";
      break;
    case 46:
      text = "The position is too dark to perform white balance!";
      break;
    case 55:
      text = "Camera is not configured for this command!";
      break;
    case 66:
      text = "The position is too light to perform white balance!";
      break;
    default:
      break;
  }
  // The time-out keeps its full text, "Error: Timeout! [19]", and only the wish to show it is
  // withdrawn.
  if (code == 19 && show) *show = false;
  return std::string("Error: ") + text + " [" + std::to_string(code) + "]";
}

std::string VersionWordToText(ULONG version) {
  return std::to_string((version >> 24) & 0xFF) + "." + std::to_string((version >> 16) & 0xFF) +
         "." + std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0xFF);
}

// No leading zeros, so a BOOL result of 1 reads "1". Eight digits and the terminator fit the
// buffer.
std::string HexText(ULONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", unsigned(value));
  return text;
}

// ---- Form --------------------------------------------------------------------------------

TWrapBrcam::TWrapBrcam(QWidget* parent) : QWidget(parent) {
  setObjectName("WrapBrcam");
  setWindowTitle("WrapBrcam");
  resize(420, 360);
  auto* layout = new QVBoxLayout(this);
  CheckBoxDebugPrint = new QCheckBox("Debug Print", this);
  CheckBoxDebugPrint->setObjectName("CheckBoxDebugPrint");
  CheckBoxDebugPrint->setChecked(false);
  // debugPrint_ is an atomic copy of the box, so other threads can read the setting without
  // touching a widget. Relaxed order is enough, as the flag guards no other data.
  QObject::connect(CheckBoxDebugPrint, &QCheckBox::toggled,
                   [this](bool on) { debugPrint_.store(on, std::memory_order_relaxed); });
  Memo1 = new TMemo(this);
  Memo1->setObjectName("Memo1");
  layout->addWidget(CheckBoxDebugPrint);
  layout->addWidget(Memo1);
  BuildEngineeringPanel();

  TimerDeviceChange = new QTimer(this);
  TimerDeviceChange->setObjectName("TimerDeviceChange");
  // With the check at count 20, this interval puts the camera check about two seconds after the
  // count starts from 0.
  TimerDeviceChange->setInterval(100);
  QObject::connect(TimerDeviceChange, &QTimer::timeout, [this] { TimerDeviceChangeTimer(); });
  TimerShowProgress = new QTimer(this);
  TimerShowProgress->setObjectName("TimerShowProgress");
  TimerShowProgress->setInterval(100);
  QObject::connect(TimerShowProgress, &QTimer::timeout, [this] { TimerShowProgressTimer(); });
  RadioGroupBPP = new QGroupBox("BPP", this);
  RadioGroupBPP->setObjectName("RadioGroupBPP");
  RadioGroupBPPItems = new QButtonGroup(RadioGroupBPP);
  auto* bpp = new QHBoxLayout(RadioGroupBPP);
  for (int i = 0; i < 2; ++i) {
    auto* item = new QRadioButton(i == 0 ? "8" : "10", RadioGroupBPP);
    // The button id is the loop index, so the group reports 0 for "8" and 1 for "10".
    RadioGroupBPPItems->addButton(item, i);
    bpp->addWidget(item);
  }
  RadioGroupBPPItems->button(0)->setChecked(true);
  layout->addWidget(RadioGroupBPP);
  SavePictureDialog1.kind = vcl::FileDialog::Kind::Save;
  SavePictureDialog1.filter = "Bitmaps (*.bmp)|*.bmp";
  SavePictureDialog1.defaultExt = "bmp";
  OpenPictureDialog1.kind = vcl::FileDialog::Kind::Open;
  OpenPictureDialog1.filter = "Bitmaps (*.bmp)|*.bmp";
  // Comes last because FormCreate uses the memo and starts the device timer, which must exist by
  // then.
  FormCreate();
}

TWrapBrcam::~TWrapBrcam() {
  // Created in FormCreate without a Qt parent, so nothing else deletes it.
  delete deviceWatch_;
}

void TWrapBrcam::FormCreate() {
  // A stored name shorter than two characters counts as unset. The name only fills the edit field;
  // LoadCameraLibrary loads by a fixed name of its own.
  const std::string library = TFormRegistry::ReadString("BrCamAPI");
  EditBrcalApiDLL->setText(QString::fromStdString(library.size() < 2 ? "brcamapi.dll" : library));
  Memo1->Clear();
  CameraLibraryFailed = false;
  // A second FormCreate keeps the existing watch instead of leaking it.
  if (!deviceWatch_) deviceWatch_ = new TDeviceWatch;
  if (CameraLibraryModule) deviceWatch_->WatchDeviceLibrary();  // loaded for an earlier form
  TimerDeviceChange->start();
}

// Stores the flag itself as well, because toggled is not emitted when the box already has the
// wanted state.
void TWrapBrcam::SetDebugPrint(bool on) {
  CheckBoxDebugPrint->setChecked(on);
  debugPrint_.store(on, std::memory_order_relaxed);
}

void TWrapBrcam::MemoAdd(std::string_view line) {
  if (OnMainThread()) {
    Memo1->Add(line);
    return;
  }
  // The text is copied because the caller's view may be gone when the queue runs. The form is
  // looked up again through WrapBrcam then, since it may have been destroyed meanwhile.
  vcl::Queue([text = std::string(line)] {
    if (WrapBrcam) WrapBrcam->Memo1->Add(text);
  });
}

// Results appear in hex without a sign, so a callback id of -1 reads FFFFFFFF.
void TWrapBrcam::DebugLine(const char* name, ULONG result) {
  if (DebugPrint()) MemoAdd(std::string(name) + " = " + HexText(result));
}

// Pass true for failures that belong in the memo even with debug printing off.
void TWrapBrcam::FailedLine(bool always) {
  if (always || DebugPrint()) MemoAdd("> FAILED");
}

// ---- Library -----------------------------------------------------------------------------

bool TWrapBrcam::LoadCameraLibrary() {
  // Only success is remembered: after a failed load each further call tries again and reports
  // again.
  if (CameraLibraryModule) return true;
  if (HMODULE module = LoadLibraryA("qvcamapi")) {
    CameraLibraryModule = module;
    // The watch can attach only now that the module exists; FormCreate covers the case where it
    // was loaded before the form.
    if (deviceWatch_) deviceWatch_->WatchDeviceLibrary();
    if (DebugPrint()) MemoAdd("DLL: Loaded......");
    return true;
  }
  // Debug mode writes to the memo in place of the modal box, so work is not held up by it.
  if (DebugPrint())
    MemoAdd("DLL: Not loaded...");
  else
    vcl::MessageBox("DLL not loaded...", vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  return false;
}

// Reports a missing name on every call, as neither hits nor misses are cached.
void* TWrapBrcam::GetLibraryFunction(HMODULE module, const char* name) {
  FARPROC address = GetProcAddress(module, name);
  if (!address) {
    if (DebugPrint())
      MemoAdd(std::string("DLL: \"") + name + "\" not found!");
    else
      vcl::MessageBox(std::string("'") + name + "' not found!", vcl::kViewerCaption,
                      vcl::MB_ICONERROR);
    return nullptr;
  }
  return reinterpret_cast<void*>(address);
}

// Fn must match the export's real signature: the cast accepts any type, and a wrong one shows only
// when the function is called.
template <typename Fn>
Fn TWrapBrcam::Export(const char* name) {
  if (!LoadCameraLibrary()) return nullptr;
  return reinterpret_cast<Fn>(GetLibraryFunction(CameraLibraryModule, name));
}

// ---- Enumeration, open, identity ---------------------------------------------------------

LONG TWrapBrcam::NumCameras() {
  // A library that cannot be loaded also counts as 0 cameras, which the device timer treats like
  // no camera.
  auto fn = Export<FnVoidLong>("QvcamNumCameras");
  return fn ? fn() : 0;
}

QvcamHandle TWrapBrcam::CameraOpen(int cameraNumber) {
  QvcamHandle handle = 0;
  // The second export is tried only when the first exists and returns 0.
  if (auto open = Export<FnOpen>("QvcamCameraOpen")) {
    handle = open(ULONG(cameraNumber));
    if (handle == 0) {
      if (auto openExt = Export<FnOpen>("QvcamCameraOpenExt"))
        handle = openExt(ULONG(cameraNumber));
    }
  }
  // Stored even when 0, so after a failed open no camera is current and a handle held here before
  // is forgotten.
  CurrentCameraHandle = handle;
  return handle;
}

void TWrapBrcam::CameraClose(QvcamHandle handle) {
  handle = CurrentOr(handle);
  if (!handle) return;
  if (auto fn = Export<FnHandle>("QvcamCameraClose")) {
    const BOOL result = fn(handle);
    MemoAdd("QvcamCameraClose = " + HexText(ULONG(result)));
  }
  // Cleared whatever the library answered, or if the export is missing; later calls with handle 0
  // then stop at their own check.
  CurrentCameraHandle = 0;
}

// The handle goes to the library as given; 0 does not stand for the current camera here.
bool TWrapBrcam::CameraReset(QvcamHandle handle) {
  auto fn = Export<FnHandle>("QvcamCameraReset");
  if (!fn) return false;
  const BOOL result = fn(handle);
  DebugLine("QvcamCameraReset", ULONG(result));
  if (!result) FailedLine(false);
  return result != 0;
}

bool TWrapBrcam::QueryVersion(QvcamHandle handle, QvcamVersionInfo* info) {
  handle = CurrentOr(handle);
  if (!handle) return false;
  auto fn = Export<FnVersion>("QvcamQueryVersion");
  if (!fn) return false;
  if (!fn(handle, info)) return false;
  // Copied by value because fill may run later on the main thread, when the caller's record may no
  // longer exist.
  const QvcamVersionInfo copy = *info;
  auto fill = [copy] {
    if (!FormApplicationInfo) return;
    TMemo* memo = FormApplicationInfo->MemoCameraInfo;
    char hex[16];
    // The serial number is shown twice: 255 reads "255  [000000FF]".
    std::snprintf(hex, sizeof hex, "%08X", unsigned(copy.serialNumber));
    memo->Clear();
    memo->Add("Camera SN: " + std::to_string(copy.serialNumber) + "  [" + hex + "]");
    auto word = [&](const char* label, ULONG value) {
      memo->Add(std::string(label) + std::to_string(value) + "  [" + VersionWordToText(value) +
                "]");
    };
    word("Driver   : ", copy.driver);
    word("API      : ", copy.api);
    word("FPGA     : ", copy.fpga);
    word("Firmware : ", copy.firmware);
  };
  // Widgets may be touched only on the main thread. From another thread the method can return true
  // before the memo is filled.
  if (OnMainThread())
    fill();
  else
    vcl::Queue(fill);
  return true;
}

bool TWrapBrcam::QueryExternInterface(QvcamHandle handle, ULONG* kind) {
  auto fn = Export<FnHandleUlongPtr>("QvcamQueryExternInterface");
  return fn && fn(handle, kind) != 0;
}

// Tells only whether the query succeeded; the kind it reports is dropped.
bool TWrapBrcam::QueryCurrentExternInterface() {
  ULONG kind = 0;
  return QueryExternInterface(CurrentCameraHandle, &kind);
}

// *id needs a value before the call, since the remap below reads it even when the export is
// missing or fails.
bool TWrapBrcam::GetCameraId(QvcamHandle handle, ULONG* id) {
  bool ok = false;
  if (auto fn = Export<FnHandleUlongPtr>("QvcamGetCameraId")) ok = fn(handle, id) != 0;
  *id = RemapCameraId(*id);
  return ok;
}

// Tests the raw id, since remapping can lose the bit: 394 is 0x18A and has it, but its folded
// value 181 is 0xB5 and does not.
bool TWrapBrcam::GetCameraIdFlag(QvcamHandle handle) {
  auto fn = Export<FnHandleUlongPtr>("QvcamGetCameraId");
  if (!fn) return false;
  ULONG id = 0;
  fn(handle, &id);
  return (id & 0x100) != 0;
}

ULONG TWrapBrcam::VersionAPI() {
  auto fn = Export<FnVoidUlong>("QvcamVersionAPI");
  return fn ? fn() : 0;
}

ULONG TWrapBrcam::AskModeExt() {
  auto fn = Export<FnVoidUlong>("QvcamAskModeExt");
  return fn ? fn() : 0;
}

// ---- Properties --------------------------------------------------------------------------

bool TWrapBrcam::GetProperty(QvcamHandle handle, ULONG property, float* value, LONG* flags) {
  handle = CurrentOr(handle);
  if (!handle) return false;
  auto fn = Export<FnGetProperty>("QvcamGetProperty");
  return fn && fn(handle, property, value, flags) != 0;
}

bool TWrapBrcam::SetProperty(QvcamHandle handle, ULONG property, float value, LONG flags) {
  handle = CurrentOr(handle);
  if (!handle) return false;
  // Snapping here covers every exposure set through this method, so the value sent can differ from
  // the one asked for: with LightFrequency 50, 24 ms goes out as 20 ms.
  if (property == camprop::Exposure) value = SnapExposureToMains(value, LightFrequency);
  auto fn = Export<FnSetProperty>("QvcamSetProperty");
  return fn && fn(handle, property, value, flags) != 0;
}

// On a return before the library call the outputs keep the caller's values, so check the result
// before using them.
bool TWrapBrcam::PropertyRange(QvcamHandle handle, ULONG property, float* min, float* max,
                               float* def, LONG* flags) {
  handle = CurrentOr(handle);
  if (!handle) return false;
  auto fn = Export<FnPropertyRange>("QvcamPropertyRange");
  return fn && fn(handle, property, min, max, def, flags) != 0;
}

// ---- Format, streaming and display -------------------------------------------------------

bool TWrapBrcam::SetFormat(QvcamHandle handle, const QvcamFrameFormat* format, float frameRate) {
  // Needs a real handle, as 0 is not replaced here. ApplyVideoFormat passes the current one and
  // keeps its old frame size when this returns false.
  auto fn = Export<FnSetFormat>("QvcamSetFormat");
  if (!fn) return false;
  const BOOL result = fn(handle, format, frameRate);
  DebugLine("QvcamSetFormat", ULONG(result));
  if (!result) FailedLine(true);
  return result != 0;
}

bool TWrapBrcam::GetFormat(QvcamHandle handle, QvcamFrameFormat* format, float* frameRate) {
  auto fn = Export<FnGetFormat>("QvcamGetFormat");
  if (!fn) return false;
  const BOOL result = fn(handle, format, frameRate);
  if (!result) FailedLine(true);
  return result != 0;
}

bool TWrapBrcam::EnumAvailableFrameRates(QvcamHandle handle, ULONG count, float* rates) {
  auto fn = Export<FnEnumRates>("QvcamEnumAvailableFrameRates");
  if (!fn) return false;
  float local[5] = {};
  // At most five rates are fetched; with a larger count the caller's entries past the fifth stay
  // as they were.
  const ULONG n = std::min<ULONG>(count, 5);
  // The export answers how many rates it wrote: none means the query failed.
  const ULONG written = fn(handle, n, local);
  // Copies the n entries asked for rather than the number written; those the library left alone
  // arrive as 0.
  std::copy(local, local + n, rates);
  return written != 0;
}

// Writes nothing to the memo, so a refused change shows only in the return value, which
// SetStreamMode ignores.
bool TWrapBrcam::StreamVideoControl(QvcamHandle handle, ULONG control, QvcamHwnd window) {
  auto fn = Export<FnStreamControl>("QvcamStreamVideoControl");
  return fn && fn(handle, control, window) != 0;
}

bool TWrapBrcam::CreateDisplayWindow(QvcamHandle handle, const char* title, ULONG style, int x,
                                     int y, int width, int height, QvcamHwnd parent, void* id) {
  auto fn = Export<FnCreateDisplay>("QvcamCreateDisplayWindow");
  if (!fn) return false;
  const BOOL result = fn(handle, title, style, x, y, width, height, parent, id);
  DebugLine("pfCreateDisplayWindow", ULONG(result));
  if (!result) FailedLine(true);
  return result != 0;
}

bool TWrapBrcam::DestroyDisplayWindow(QvcamHandle handle) {
  auto fn = Export<FnHandle>("QvcamDestroyDisplayWindow");
  if (!fn) return false;
  const BOOL result = fn(handle);
  DebugLine("QvcamDestroyDisplayWindow", ULONG(result));
  // A failure is noted only in debug mode. SetStreamMode calls this for Disconnected and Connected
  // without checking that a window exists.
  if (!result) FailedLine(false);
  return result != 0;
}

bool TWrapBrcam::DisplayPropertyPage(QvcamHandle handle, QvcamHwnd parent) {
  auto fn = Export<FnHandleHwnd>("QvcamDisplayPropertyPage");
  if (!fn) return false;
  const BOOL result = fn(handle, parent);
  MemoAdd("QvcamDisplayPropertyPage = " + HexText(ULONG(result)));
  return result != 0;
}

bool TWrapBrcam::DisplayVideoFormatPage(QvcamHandle handle, QvcamHwnd parent) {
  auto fn = Export<FnHandleHwnd>("QvcamDisplayVideoFormatPage");
  if (!fn) return false;
  const BOOL result = fn(handle, parent);
  MemoAdd("QvcamDisplayVideoFormatPage = " + HexText(ULONG(result)));
  return result != 0;
}

// ---- Capture, callbacks, files -----------------------------------------------------------

bool TWrapBrcam::TakeVideo(QvcamHandle handle, LONG frames, BYTE* raw) {
  auto fn = Export<FnTakeVideo>("QvcamTakeVideo");
  if (!fn) return false;
  const BOOL result = fn(handle, frames, raw);
  DebugLine("QvcamTakeVideo", ULONG(result));
  if (!result) FailedLine(false);
  return result != 0;
}

bool TWrapBrcam::TakeSnapshot(QvcamHandle handle, QvcamSnapshotSettings* settings, BYTE* raw) {
  auto fn = Export<FnTakeSnapshot>("QvcamTakeSnapshot");
  if (!fn) return false;
  const BOOL result = fn(handle, settings, raw);
  // Logged even with debug printing off, unlike TakeVideo. The result only says that the capture
  // failed; the reason comes from GetLastErrorText.
  MemoAdd("QvcamTakeSnapshot = " + HexText(ULONG(result)));
  if (!result) FailedLine(true);
  return result != 0;
}

// Takes no camera handle, so it does not depend on an open camera, only on the library.
bool TWrapBrcam::SaveImage(ULONG width, ULONG height, ULONG formatCode, BYTE* data,
                           const char* fileName) {
  auto fn = Export<FnSaveImage>("QvcamSaveImage");
  if (!fn) return false;
  const BOOL result = fn(width, height, formatCode, data, fileName);
  DebugLine("QvcamSaveImage", ULONG(result));
  if (!result) FailedLine(false);
  return result != 0;
}

bool TWrapBrcam::ConvertFrameToRgb24(QvcamHandle handle, BYTE* rgbOut, BYTE* rawIn, ULONG width,
                                     ULONG height, ULONG pixelFormat,
                                     QvcamConversionParams* params) {
  auto fn = Export<FnConvert>("QvcamConvertFrameToRgb24");
  if (!fn) return false;
  const BOOL result = fn(handle, rgbOut, rawIn, width, height, pixelFormat, params);
  DebugLine("QvcamConvertFrameToRgb24", ULONG(result));
  if (!result) FailedLine(false);
  return result != 0;
}

// Failure has two values: 0 when the export is missing and -1 from the library. Keep any other
// result, as RemoveStreamingCallback needs it.
LONG TWrapBrcam::AddStreamingCallback(QvcamHandle handle, QvcamFrameCallback callback,
                                      void* context) {
  auto fn = Export<FnAddCallback>("QvcamAddStreamingCallback");
  if (!fn) return 0;
  const LONG id = fn(handle, callback, context);
  DebugLine("QvcamAddStreamingCallback", ULONG(id));
  if (id == -1) FailedLine(true);
  return id;
}

bool TWrapBrcam::RemoveStreamingCallback(QvcamHandle handle, LONG id) {
  auto fn = Export<FnRemoveCallback>("QvcamRemoveStreamingCallback");
  if (!fn) return false;
  const BOOL result = fn(handle, id);
  DebugLine("QvcamRemoveStreamingCallback", ULONG(result));
  if (!result) FailedLine(true);
  return result != 0;
}

// Shares the callback type of AddStreamingCallback but logs nothing, not even an id of -1.
LONG TWrapBrcam::AddSnapshotCallback(QvcamHandle handle, QvcamFrameCallback callback,
                                     void* context) {
  auto fn = Export<FnAddCallback>("QvcamAddSnapshotCallback");
  return fn ? fn(handle, callback, context) : 0;
}

bool TWrapBrcam::GetCurrentMatrix(QvcamHandle handle, float matrix[9]) {
  auto fn = Export<FnMatrix>("QvcamGetCurrentMatrix");
  if (!fn) return false;
  const BOOL result = fn(handle, matrix);
  if (!result) FailedLine(true);
  return result != 0;
}

// The matrix is not const because both matrix exports share one function type; GetCurrentMatrix
// fills the same nine floats.
bool TWrapBrcam::SetupCustomMatrix(QvcamHandle handle, float matrix[9]) {
  auto fn = Export<FnMatrix>("QvcamSetupCustomMatrix");
  if (!fn) return false;
  const BOOL result = fn(handle, matrix);
  if (!result) FailedLine(true);
  return result != 0;
}

// ---- One-shot adjustments ----------------------------------------------------------------

bool TWrapBrcam::OneShotAutoExposure(QvcamHandle handle, BYTE target, ULONG x, ULONG y, ULONG width,
                                     ULONG height) {
  handle = CurrentOr(handle);
  if (!handle) return false;
  auto fn = Export<FnOneShotExposure>("QvcamOneShotAutoExposure");
  // The export takes the 8-bit target as a 32-bit argument, hence the widening.
  return fn && fn(handle, ULONG(target & 0xFF), x, y, width, height) != 0;
}

bool TWrapBrcam::OneShotAutoWhiteBalance(QvcamHandle handle, ULONG x, ULONG y, ULONG width,
                                         ULONG height) {
  handle = CurrentOr(handle);
  if (!handle) return false;
  auto fn = Export<FnOneShotWb>("QvcamOneShotAutoWhiteBalance");
  // Clearing the lowest bit rounds the area down to even numbers: x 101 and width 33 become 100
  // and 32. A width or height of 1 becomes 0.
  return fn && fn(handle, x & ~1u, y & ~1u, width & ~1u, height & ~1u) != 0;
}

bool TWrapBrcam::OneShotAutoWhiteBalanceEx(QvcamHandle handle, float redOverGreen,
                                           float blueOverGreen, ULONG x, ULONG y, ULONG width,
                                           ULONG height) {
  handle = CurrentOr(handle);
  if (!handle) return false;
  auto fn = Export<FnOneShotWbEx>("QvcamOneShotAutoWhiteBalanceEx");
  // The area is rounded to even numbers as in OneShotAutoWhiteBalance; the two ratios pass
  // unchanged.
  return fn &&
         fn(handle, redOverGreen, blueOverGreen, x & ~1u, y & ~1u, width & ~1u, height & ~1u) != 0;
}

// ---- Registers and camera memory ---------------------------------------------------------

bool TWrapBrcam::FpgaRead(QvcamHandle handle, BYTE address, BYTE* value) {
  handle = CurrentOr(handle);
  if (!handle) return false;
  auto fn = Export<FnFpgaRead>("QvcamFpgaRead");
  return fn && fn(handle, ULONG(address & 0xFF), value) != 0;
}

bool TWrapBrcam::FpgaWrite(QvcamHandle handle, BYTE address, BYTE value) {
  handle = CurrentOr(handle);
  if (!handle) return false;
  auto fn = Export<FnFpgaWrite>("QvcamFpgaWrite");
  // Address and value are bytes in this interface and are widened to the 32-bit arguments of the
  // export.
  return fn && fn(handle, ULONG(address & 0xFF), ULONG(value & 0xFF)) != 0;
}

// Handles the same set of values that ProgramEepromWithQvParams writes: two timings and a block of
// the given size.
bool TWrapBrcam::ReadEepromForQvParams(QvcamHandle handle, BYTE* timing1, USHORT* timing2,
                                       void* block, ULONG size) {
  handle = CurrentOr(handle);
  if (!handle) return false;
  auto fn = Export<FnReadEeprom>("QvcamReadEepromForQvParams");
  return fn && fn(handle, timing1, timing2, block, size) != 0;
}

bool TWrapBrcam::ProgramEepromWithQvParams(QvcamHandle handle, BYTE timing1, USHORT timing2,
                                           const void* block, ULONG size) {
  handle = CurrentOr(handle);
  if (!handle) return false;
  auto fn = Export<FnProgramEeprom>("QvcamProgramEepromWithQvParams");
  if (!fn) return false;
  const BOOL result = fn(handle, ULONG(timing1), ULONG(timing2), block, size);
  // Written after the call whether or not it succeeded; a failure adds its own line below, even
  // with debug printing off.
  if (DebugPrint()) MemoAdd(std::to_string(TickCount()) + " Wr:eeprom");
  if (!result) FailedLine(true);
  return result != 0;
}

bool TWrapBrcam::WritePwmTableDescToEeprom(QvcamHandle handle, const void* descriptor, ULONG size) {
  handle = CurrentOr(handle);
  if (!handle) return false;
  auto fn = Export<FnWriteDesc>("QvcamWritePwmTableDescToEeprom");
  if (!fn) return false;
  const BOOL result = fn(handle, descriptor, size);
  if (!result) FailedLine(true);
  return result != 0;
}

// The pointer is handed on as the library returned it, with no copy made, so callers must not free
// it.
const void* TWrapBrcam::GetPwmTableDescPtr(QvcamHandle handle, ULONG* size) {
  handle = CurrentOr(handle);
  if (!handle) return nullptr;
  auto fn = Export<FnGetDesc>("QvcamGetPwmTableDescPtr");
  if (!fn) return nullptr;
  const void* table = fn(handle, size);
  if (!table) FailedLine(true);
  return table;
}

// ---- Errors ------------------------------------------------------------------------------

ULONG TWrapBrcam::GetLastError() {
  // Inside the class an unqualified GetLastError means this method and not the Windows function of
  // that name.
  auto fn = Export<FnVoidUlong>("QvcamGetLastError");
  if (!fn) return 0;
  const ULONG code = fn();
  if (code != 0) MemoAdd("> BrcamGetLastError() = " + std::to_string(code));
  return code;
}

// Both pointers may be null. The text begins with "Error:" even when the code is 0, so test the
// code to learn whether anything failed.
std::string TWrapBrcam::GetLastErrorText(bool* show, int* code) {
  if (show) *show = true;
  const ULONG error = GetLastError();
  if (code) *code = int(error);
  return LastErrorText(error, show);
}

// ---- Device-change watch -----------------------------------------------------------------

void TWrapBrcam::Dispatch(UINT message) {
  if (message == WM_DEVICECHANGE) ResetDeviceChangeCount();
}

void TWrapBrcam::TimerDeviceChangeTimer() {
  // Counting on to 21 and stopping there makes the test below true for one tick only, so the check
  // runs once per count from 0.
  if (DeviceChangeCount <= 20) ++DeviceChangeCount;
  if (DeviceChangeCount != 20) return;
  const int n = NumCameras();
  if (n == 0 && LastCameraCount == 0 && !NoCameraAsked) {
    // Set before the box opens, because the timer can fire again while a modal box is up and would
    // otherwise be able to ask twice.
    NoCameraAsked = true;
    const int answer = vcl::MessageBox("No camera found!\nClose program now?", vcl::kViewerCaption,
                                       vcl::MB_ICONQUESTION | vcl::MB_YESNO);
    if (answer == vcl::IDYES) {
      if (FormMain) FormMain->ShutDown(true);
    } else if (FormMain) {
      FormMain->ForceRelayout();
    }
  }
  // Only a step from exactly one camera to none counts as unplugged.
  if (n == 0 && LastCameraCount == 1) {
    // Closed before the message appears, so the stale handle is not used while the box waits.
    CameraClose(CurrentCameraHandle);
    CurrentCameraHandle = 0;
    const int answer = vcl::MessageBox(
        "Camera unplugged!\nIt is highly recommended that you restart this program.\nClose "
        "program now?",
        vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
    if (answer == vcl::IDOK && FormMain) FormMain->ShutDown(true);
  }
  if (n == 1 && LastCameraCount == 0 && !FirstDeviceCheck) {
    const int answer = vcl::MessageBox(
        "Camera plugged!\nIt is highly recommended that you restart this program.\nClose program "
        "now?",
        vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
    if (answer == vcl::IDOK && FormMain) FormMain->ShutDown(true);
  }
  // Both values change only after the tests above, which compare the new count with the previous
  // one.
  FirstDeviceCheck = false;
  LastCameraCount = n;
}

void PostDeviceChange() {
  // Queued like the memo lines, so the form is looked up when the entry runs and a missing form
  // drops the notice.
  vcl::Queue([] {
    if (WrapBrcam) WrapBrcam->Dispatch(WM_DEVICECHANGE);
  });
}

// Restores the start values but leaves the loaded library and the form alone. It does not close a
// camera: close an open one first, as its handle is forgotten here.
void ResetWrapBrcamState() {
  CurrentCameraHandle = 0;
  CameraLibraryFailed = true;
  DeviceChangeCount = 0;
  LastCameraCount = 0;
  FirstDeviceCheck = true;
  NoCameraAsked = false;
}
