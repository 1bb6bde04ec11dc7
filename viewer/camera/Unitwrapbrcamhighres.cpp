// TWrapBrcam: the high-resolution build through the camera library (on the
// main thread and on the worker thread), its progress and cancel, and the
// single still of the live frame or a snapshot.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/win/Errors.h"
#include "sensorshift/MovementTables.h"
#include "viewer/camera/Cameracontrols.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitsnapshot.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/service/Uniteeprom.h"
#include "viewer/still/Stilllaterforms.h"
#include "viewer/still/Unitfiltertest.h"
#include "viewer/still/Unitsuperimage.h"

// The progress callback hands this value back to the camera library as its answer to go on or
// stop. Both build methods set it to 1 before they call the library; a 0 found after a failed
// threaded build marks that build as stopped rather than broken.
std::atomic<BYTE> HighResContinue{1};
// Stage and percent are stored separately by the callback and read separately by the timer, so a
// tick may pair a new stage with an old percent. That is harmless as long as they serve only for
// display.
std::atomic<int> HighResStage{0};
std::atomic<int> HighResPercent{0};
// Holds stage * 200 + percent of the last tick that showed a change, so stage 1 at 40 percent is
// 240. The factor 200 keeps percentages of 0 to 100 in different stages from giving the same
// number.
int LastShownProgress = 0;
// Is 1 while a build runs. The progress timer polls it and does its closing work on the first tick
// that finds another value.
std::atomic<int> HighResBuildTag{0};
// When not 0, its low byte replaces the argument of the threaded build; the build on the main
// thread does not read it.
std::atomic<int> HighResModeOverride{0};
// At 0 both capture methods return true right after the frame is taken, without converting it, so
// the caller's RGB buffer stays as it was.
float CaptureConvertBits = 0.0f;
int ScaleBarFactor = 1;
// Says why a threaded build was refused before it reached the library. It is cleared at the start
// of each threaded build, so an empty text with a false result means another cause.
std::string HighResBuildRefusal;
ULONG HighResBuildError = 0;

namespace {

constexpr int kSensorWidth = 1280;
constexpr int kSensorHeight = 1024;

extern "C" {
using FnBuildEx = BOOL (*)(QvcamHandle, const QvcamFrameFormat*, BYTE*, ULONG,
                           QvcamProgressCallback, void*);
}

// Runs fn on the main thread (at once when already there) and waits.
void OnMain(const std::function<void()>& fn) {
  if (OnMainThread())
    fn();
  else
    vcl::Synchronize(fn);
}

bool HasBuffer() {
  return HighResImageBuffer != nullptr;
}

// The enlargement of the video path: each source pixel becomes f x f pixels.
bool EnlargeInPlace(BYTE* image, int width, int height, int f) {
  if (f <= 1) return true;
  const std::size_t outWidth = std::size_t(width) * f;
  // The output is larger than the source and starts at the same address, so it is built in a
  // separate buffer first. The caller must make sure that image has room for the enlarged result,
  // as the final copy goes back into it.
  std::unique_ptr<BYTE[]> temp(new (std::nothrow) BYTE[outWidth * std::size_t(height) * f * 3]);
  if (!temp) return false;
  for (int y = 0; y < height; ++y) {
    const BYTE* in = image + std::size_t(y) * width * 3;
    BYTE* out = temp.get() + std::size_t(y) * f * outWidth * 3;
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < f; ++k) std::memcpy(out + (std::size_t(x) * f + k) * 3, in + x * 3, 3);
    // Only the first output row of a block is built pixel by pixel; the other f - 1 rows are
    // copies of it. With f = 2, source row 3 fills output rows 6 and 7.
    for (int k = 1; k < f; ++k) std::memcpy(out + k * outWidth * 3, out, outWidth * 3);
  }
  std::memcpy(image, temp.get(), outWidth * std::size_t(height) * f * 3);
  return true;
}

// The 64-bit parameters matter: 40000 x 40000 x 3 is 4.8 billion bytes, which would wrap in 32
// bits and pass as a small image.
bool FitsBuffer(std::uint64_t width, std::uint64_t height) {
  return width * height * 3 <= HighResImageBufferSize;
}

}  // namespace

// ---- Pure logic ----------------------------------------------------------------------------

int HighResBuildCode(int argument, int override, bool mono) {
  // A result of 0 means that no build is possible for this request. The mono replacement comes
  // last, so it applies to override codes as well as to arguments.
  int code = 0;
  if (override != 0) {
    code = override & 0xFF;
    // 71 is refused as a direct override, yet it is accepted as an argument, and an override of 4
    // on a mono camera still becomes 71 further down.
    if (code == 71) return 0;
  } else {
    switch (argument) {
      case 1:
        code = 1;
        break;
      case 2:
        code = 2;
        break;
      case 3:
        code = 4;
        break;
      case 4:
        code = 8;
        break;
      // These arguments are already library codes and pass through unchanged, unlike 1 to 4, which
      // are numbered steps.
      case 35:
      case 39:
      case 66:
      case 71:
        code = argument;
        break;
      default:
        return 0;
    }
  }
  // Mono cameras get other codes for the plain steps, and the first step has none. Argument 3
  // first becomes 4 and then 71; argument 1 ends as 0.
  if (mono) {
    switch (code) {
      case 1:
        return 0;
      case 2:
        return 35;
      case 4:
        return 71;
      case 8:
        return 39;
      default:
        break;
    }
  }
  return code;
}

int HighResFactorTenths(int code, bool mono) {
  return sensorshift::CaptureFactorTenths(code, mono);
}

// Centres the window on the sensor: 640 x 480 gives the offsets 320 and 272. A size beyond the
// sensor would make the difference negative and wrap to a huge offset, so the result may be used
// only after HighResBuildFits has accepted the size.
QvcamFrameFormat HighResWindow(int width, int height, ULONG pixelFormat) {
  QvcamFrameFormat window;
  window.xOffset = ULONG((kSensorWidth - width) / 2);
  window.yOffset = ULONG((kSensorHeight - height) / 2);
  window.width = ULONG(width);
  window.height = ULONG(height);
  window.pixelFormat = pixelFormat;
  window.subSampleX = window.subSampleY = 1;
  window.flagsX = window.flagsY = 0;
  return window;
}

// The window is measured in sensor pixels, while the frame is the size that the factor multiplies.
// The two differ when the region is subsampled, so the sensor limit is checked on one and the
// buffer limit on the other.
bool HighResBuildFits(int windowWidth, int windowHeight, int frameWidth, int frameHeight,
                      int tenths) {
  if (windowWidth <= 0 || windowHeight <= 0 || frameWidth <= 0 || frameHeight <= 0) return false;
  if (windowWidth > kSensorWidth || windowHeight > kSensorHeight) return false;
  // The factor is in tenths and the division drops any remainder: 25 tenths of 640 gives 1600.
  // BuildHighResImageThreaded computes its output size in the same way, so the size checked here
  // is the size set there.
  const std::uint64_t width = std::uint64_t(unsigned(tenths)) * unsigned(frameWidth) / 10u;
  const std::uint64_t height = std::uint64_t(unsigned(tenths)) * unsigned(frameHeight) / 10u;
  return width > 0 && height > 0 && FitsBuffer(width, height);
}

void FlipImageRowsInPlace(BYTE* image, int width, int height, int bytesPerPixel) {
  if (!image || width <= 0 || height <= 1 || bytesPerPixel <= 0) return;
  const std::size_t stride = std::size_t(width) * std::size_t(bytesPerPixel);
  std::unique_ptr<BYTE[]> row(new (std::nothrow) BYTE[stride]);
  if (!row) return;
  // Swaps rows from the outside inwards. With 5 rows it exchanges 0 with 4 and 1 with 3, and the
  // middle row stays in place.
  for (int i = 0; i < height / 2; ++i) {
    BYTE* a = image + std::size_t(i) * stride;
    BYTE* b = image + std::size_t(height - 1 - i) * stride;
    std::memcpy(row.get(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, row.get(), stride);
  }
}

// May run on a worker thread, so it touches no window and only stores numbers for
// TimerShowProgressTimer to show.
extern "C" LONG HighResProgressCallback(void* /*context*/, LONG stage, LONG percent) {
  const int previous = HighResPercent.load(std::memory_order_relaxed);
  HighResStage.store(stage, std::memory_order_relaxed);
  HighResPercent.store(percent, std::memory_order_relaxed);
  // In stage 1 the thread pauses for a millisecond whenever the percentage enters a higher fifth:
  // going from 39 to 41 pauses, going from 41 to 45 does not.
  if (stage == 1 && percent / 20 > previous / 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return HighResContinue.load(std::memory_order_relaxed);
}

// ---- Export --------------------------------------------------------------------------------

bool TWrapBrcam::BuildHighResImageEx(const QvcamFrameFormat* window, BYTE* rgbOut, ULONG code,
                                     QvcamProgressCallback progress, void* context) {
  if (!CurrentCameraHandle || !LoadCameraLibrary()) return false;
  // The function is looked up by name on each call, so a library that lacks it leads to a plain
  // false instead of a failed start of the program.
  auto fn = reinterpret_cast<FnBuildEx>(
      GetLibraryFunction(CameraLibraryModule, "QvcamBuildHighResImageEx"));
  if (!fn) return false;
  const BOOL result = fn(CurrentCameraHandle, window, rgbOut, code, progress, context);
  DebugLine("QvcamBuildHighResImageEx", ULONG(result));
  if (!result) FailedLine(false);
  return result != 0;
}

// ---- Builds --------------------------------------------------------------------------------

bool TWrapBrcam::BuildHighResImage(int resolution, bool autoSave, bool saveToFile, int /*spare*/) {
  // Resolution 0 takes a single still and returns from its own branch; 1 to 4 run a build in the
  // library on the calling thread, which blocks until the build ends.
  if (!CurrentCameraHandle || !LoadCameraLibrary()) return false;
  if (!GetLibraryFunction(CameraLibraryModule, "QvcamBuildHighResImageEx")) {
    MemoAdd(":-( BrcamBuildHighResImage not loaded!");
    return false;
  }
  int width = ImageWidth;
  int height = ImageHeight;

  if (resolution == 0) {
    std::string target = "tmpimg.bmp";
    if (saveToFile && autoSave) {
      target = "Out1x1.bmp";
    } else if (saveToFile) {
      SavePictureDialog1.owner = FormMain;
      // Cancelling the dialog leaves before a frame is taken, so the present still is kept.
      if (!SavePictureDialog1.Execute()) return false;
      target = SavePictureDialog1.fileName;
    }
    (void)target;  // the single still is not written to a file
    if (!HasBuffer()) return false;
    const bool snapshot = FormSnapshot && FormSnapshot->CheckBoxUseSnapShot &&
                          FormSnapshot->CheckBoxUseSnapShot->isChecked();
    QvcamSnapshotSettings settings;
    if (snapshot) {
      FormSnapshot->CheckCompliance();
      FormSnapshot->FillSnapshotRecord(&settings);
      // Must come before the capture, because the conversion writes three bytes per pixel straight
      // into the shared image buffer.
      if (!FitsBuffer(settings.format.width, settings.format.height)) return false;
      if (!CaptureSnapshotFrame(HighResImageBuffer, &settings, true, 3,
                                ULONG(CameraCorrectionMatrix)))
        return false;
      width = int(settings.format.width);
      height = int(settings.format.height);
    } else {
      if (!CaptureVideoFrame(HighResImageBuffer, true, 3, ULONG(CameraCorrectionMatrix)))
        return false;
    }
    // The factor comes from the width of the still held so far, so it must be read before
    // SetStillImageSize replaces that width. A held width of 1920 and a frame of 640 give 3; a
    // narrower still gives 1. The test on width avoids a division by zero.
    const int f = width > 0 ? std::max(1, HighResImageWidth / width) : 1;
    SetStillImageSize(width, height);
    if (!snapshot && f > 1) {
      if (!FitsBuffer(std::uint64_t(width) * f, std::uint64_t(height) * f)) return false;
      if (!EnlargeInPlace(HighResImageBuffer, width, height, f)) return false;
      SetStillImageSize(width * f, height * f);
    }
    // Works on the size set just above, so it must follow both the enlargement and its second
    // SetStillImageSize; with the old size it would swap the wrong bytes.
    FlipImageRowsInPlace(HighResImageBuffer, HighResImageWidth, HighResImageHeight, 3);
    // The undo copies stay: "Last operation" brings the previous still back.
    if (FormSuperImage) FormSuperImage->RunBatchProcess();
    ScaleBarFactor = 1;
    // Snapshots can be subsampled, and the scale bar has to follow: a size factor of 4 with a
    // subsampling of 2 gives 2. The test for 0 protects the division.
    if (snapshot && settings.format.subSampleX > 0)
      ScaleBarFactor = int(SnapshotSizeFactor / settings.format.subSampleX);
    if (FormSuperImage) {
      if (TFormRegistry::ReadIntegerDef("MagCalInsert", 0) != 0)
        FormSuperImage->InsertScaleBar(ScaleBarFactor, CurrentMagnification);
      FormSuperImage->InsertStaticText();
    }
    // The resolution first: the completion actions write files that carry it.
    if (FormSuperImage) FormSuperImage->MagnificationToDpi(1, CurrentMagnification);
    if (FormMain) FormMain->CaptureCompleted();
    if (FormSuperImage) FormSuperImage->RefreshImage();
    // Back to the neutral value, so that the factor of this snapshot does not carry over to later
    // users of the variable.
    ScaleBarFactor = 1;
    return true;
  }

  // Indexed by resolution - 1, so the range check below must stay ahead of the lookup. Resolution
  // 3 uses code 4 and yields an image three times as wide and as high as the frame.
  static constexpr int kCodes[] = {1, 2, 4, 8};
  if (resolution < 1 || resolution > 4) {
    vcl::MessageBox("This resolution not supported yet...", vcl::kViewerCaption, vcl::MB_OK);
    return false;
  }
  const int code = kCodes[resolution - 1];
  const int k = resolution;
  if (FormEEPROM) {
    FormEEPROM->UploadFromCamera();
    FormEEPROM->BuildPwmTable();
    FormEEPROM->ShowTables();
  }
  const ULONG pixelFormat = RadioGroupBPPItems && RadioGroupBPPItems->checkedId() == 1 ? 1 : 0;
  const QvcamFrameFormat window = HighResWindow(width, height, pixelFormat);
  if (!HasBuffer()) return false;
  // A window whose image would not fit the buffer is not built.
  if (!HighResBuildFits(width, height, width, height, k * 10)) {
    vcl::MessageBox(HighResTooLargeText, vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
    return false;
  }
  // Whatever the build does not write shows as mid-grey instead of remains of the previous still.
  std::memset(HighResImageBuffer, 128, HighResImageBufferSize);
  // Set again for each build; a 0 left by an earlier cancel would stop this one at its first
  // callback.
  HighResContinue.store(1);
  // The tag must be 1 before the timer starts, since a tick that finds another value treats the
  // build as over and stops the timer.
  HighResBuildTag.store(1);
  TimerShowProgress->start();
  const bool ok =
      BuildHighResImageEx(&window, HighResImageBuffer, ULONG(code), &HighResProgressCallback, this);
  // Cleared after failure too, so that the next tick restores the buttons and the cursor.
  HighResBuildTag.store(0);
  if (ok) {
    SetStillImageSize(k * width, k * height);
    if (FormSuperImage) {
      FormSuperImage->UpdateView();
      FormSuperImage->Redraw();
    }
  }
  if (!saveToFile) return ok;
  std::string target;
  if (autoSave) {
    // Also indexed by resolution - 1: resolution 3 is written as Out6x6.bmp.
    static constexpr const char* kNames[] = {"Out2x2.bmp", "Out4x4.bmp", "Out6x6.bmp",
                                             "Out8x8.bmp"};
    target = kNames[resolution - 1];
  } else {
    // This dialog opens after the build. Cancelling it returns false even if the build succeeded,
    // and the new image stays in the buffer.
    if (!SavePictureDialog1.Execute()) return false;
    target = SavePictureDialog1.fileName;
  }
  // A failed build leaves nothing worth a file.
  if (ok && FormMain) {
    // Forgets any earlier write failure, so that a report after this call is about this file.
    platform::win::clearWriteFailure();
    if (!FormMain->WriteBitmapFile(24, target, HighResImageBuffer, k * width, k * height))
      vcl::ReportWriteFailure(target);
  }
  return ok;
}

bool TWrapBrcam::BuildHighResImageThreaded(int argument) {
  // Both results are reset first, so the caller can tell the outcomes apart: a text means refused,
  // an error number means that the library call failed, and neither means that the camera, the
  // library or the buffer was not available.
  HighResBuildRefusal.clear();
  HighResBuildError = 0;
  if (!CurrentCameraHandle || !LoadCameraLibrary()) return false;
  if (!GetLibraryFunction(CameraLibraryModule, "QvcamBuildHighResImageEx")) return false;
  const bool mono = MonoCamera;
  const int code = HighResBuildCode(argument, HighResModeOverride.load(), mono);
  if (code == 0) {
    HighResBuildRefusal = HighResModeNotAvailableText;
    return false;
  }
  // The window covers the sensor area behind the frame: 640 pixels at a subsampling of 2 take 1280
  // sensor pixels.
  const int width = ImageWidth * int(RegionSubsampling);
  const int height = ImageHeight * int(RegionSubsampling);
  // A factor of 0 tenths means that the code has no known enlargement; the check below refuses it.
  const int tenths = HighResFactorTenths(code, mono);
  if (!HasBuffer()) return false;
  // Windows that would exceed the buffer (or the sensor) are not built.
  if (tenths == 0 || !HighResBuildFits(width, height, ImageWidth, ImageHeight, tenths)) {
    HighResBuildRefusal = HighResTooLargeText;
    return false;
  }
  const QvcamFrameFormat window = HighResWindow(width, height, 0);
  HighResContinue.store(1);
  HighResBuildTag.store(1);
  // The timer belongs to the main thread and must be started there. The global is tested when the
  // queued call runs, as the window may be gone by then. If the build has already ended, the first
  // tick simply does the closing work.
  vcl::Queue([] {
    if (WrapBrcam) WrapBrcam->TimerShowProgress->start();
  });
  const bool ok =
      BuildHighResImageEx(&window, HighResImageBuffer, ULONG(code), &HighResProgressCallback, this);
  // GetLastError is read at once, before another call can change it. A build stopped through
  // HighResContinue gets the fixed number 48 instead.
  if (!ok) HighResBuildError = HighResContinue.load() == 0 ? 48 : GetLastError();
  HighResBuildTag.store(0);
  if (ok) {
    const int outWidth = int(unsigned(tenths) * unsigned(ImageWidth) / 10u);
    const int outHeight = int(unsigned(tenths) * unsigned(ImageHeight) / 10u);
    // Waits until the main thread has taken over the new size, so the size is valid when this
    // method returns true. The main thread must not be blocked waiting for this worker, or both
    // would wait for ever.
    OnMain([outWidth, outHeight] {
      SetStillImageSize(outWidth, outHeight);
      // The next filter takes the built image as the starting image; the
      // copies keep what they hold, with its size.
      FilterOriginalTaken = false;
    });
  }
  return ok;
}

bool TWrapBrcam::PrepareHighResConfig() {
  if (!CurrentCameraHandle) return false;
  if (FormMainFloat) FormMainFloat->BitBtnCancelBuildHighResImage->setText("Config ");
  if (FormEEPROM) FormEEPROM->ShowTables();
  return true;
}

void TWrapBrcam::TimerShowProgressTimer() {
  const int stage = HighResStage.load(std::memory_order_relaxed);
  const int percent = HighResPercent.load(std::memory_order_relaxed);
  const bool twain = FormMain && FormMain->TwainEnable1 && FormMain->TwainEnable1->isChecked();
  // Skips the window updates when nothing has changed since the last tick. Stages other than 0 and
  // 1 are remembered but not shown.
  if (stage * 200 + percent != LastShownProgress) {
    const std::string number = std::to_string(percent);
    if (stage == 0 || stage == 1) {
      if (FormMainFloat)
        FormMainFloat->BitBtnCancelBuildHighResImage->setText(QString::fromStdString(
            stage == 0 ? "Acquire\n" + number + "% " : "Marlo\n" + number + "%"));
      if (FormSuperImage)
        FormSuperImage->StatusBarSuperImage->SetPanelText(
            1, (stage == 0 ? "Acquire " : "Marlo   ") + number + "% ");
      if (FormMain) FormMain->SetProgress(percent);
      if (FormSuperImage) FormSuperImage->SetProgress(percent);
      if (twain)
        TFormRegistry::WriteInteger(stage == 0 ? "TwainAcquireProgress" : "TwainAcquireProcess",
                                    percent);
    }
    LastShownProgress = stage * 200 + percent;
  }
  // Everything below runs once for each start of the timer, because it stops the timer itself.
  if (HighResBuildTag.load() == 1) return;
  // The build has ended.
  if (FormMain) {
    FormMain->SetProgress(100);
    FormMain->SetGrabButtonImage(63);
    FormMain->SetBusyCursor(crHandPoint);
  }
  if (FormMainFloat) {
    FormMainFloat->BitBtnGrabHiRes->show();
    FormMainFloat->UpDownQuality->show();
    FormMainFloat->BitBtnCancelBuildHighResImage->setText("");
  }
  TimerShowProgress->stop();
  if (FormSuperImage) FormSuperImage->StatusBarSuperImage->SetPanelText(1, "");
  // Reset for the next build, whose first reading would otherwise be the end of this one.
  // LastShownProgress keeps its value, so after 300 a first reading of 0 counts as a change and is
  // shown.
  HighResStage.store(0);
  HighResPercent.store(0);
}

// ---- Single frames -------------------------------------------------------------------------

bool TWrapBrcam::CaptureVideoFrame(BYTE* rgbOut, bool convert, ULONG demosaic, ULONG matrix) {
  if (ImageWidth <= 0 || ImageHeight <= 0) {
    vcl::MessageBox("Cannot capture with a frame of size of 0.", vcl::kViewerCaption,
                    vcl::MB_ICONERROR);
    return false;
  }
  // One byte for each pixel: the raw frame is collected here and becomes three bytes per pixel
  // only in the conversion.
  std::unique_ptr<BYTE[]> raw(new (std::nothrow)
                                  BYTE[std::size_t(ImageWidth) * std::size_t(ImageHeight)]);
  if (!raw) {
    vcl::MessageBox("Cannot allocate buffer.", vcl::kViewerCaption, vcl::MB_ICONERROR);
    return false;
  }
  if (!TakeVideo(CurrentCameraHandle, 1, raw.get())) {
    vcl::MessageBox("Failed to capture video.", vcl::kViewerCaption, vcl::MB_ICONERROR);
    return false;
  }
  // True here says that a frame was taken, not that rgbOut was filled.
  if (CaptureConvertBits == 0.0f) return true;
  if (!convert) return true;
  QvcamConversionParams params;
  // Mono frames have no colour pattern to interpolate, so the method asked for is replaced by 0.
  params.demosaicMethod = MonoCamera ? 0 : demosaic;
  params.correctionMatrix = LONG(matrix);
  if (!ConvertFrameToRgb24(CurrentCameraHandle, rgbOut, raw.get(), ULONG(ImageWidth),
                           ULONG(ImageHeight), 0, &params)) {
    vcl::MessageBox("Failed to convert to RGB24", vcl::kViewerCaption, vcl::MB_ICONERROR);
    return false;
  }
  return true;
}

bool TWrapBrcam::CaptureSnapshotFrame(BYTE* rgbOut, QvcamSnapshotSettings* settings, bool convert,
                                      ULONG demosaic, ULONG matrix) {
  // The size comes from the settings and not from the video frame, so a snapshot may differ from
  // the live image.
  const std::size_t width = settings->format.width;
  const std::size_t height = settings->format.height;
  // At least one byte is requested, so a size of 0 still gives a real buffer to pass on.
  std::unique_ptr<BYTE[]> raw(new (std::nothrow) BYTE[std::max<std::size_t>(width * height, 1)]);
  if (!raw) {
    vcl::MessageBox("Cannot allocate buffer.", vcl::kViewerCaption, vcl::MB_ICONERROR);
    return false;
  }
  if (!TakeSnapshot(CurrentCameraHandle, settings, raw.get())) {
    bool show = true;
    vcl::MessageBox(GetLastErrorText(&show, nullptr), vcl::kViewerCaption,
                    vcl::MB_TOPMOST | vcl::MB_ICONERROR);
    return false;
  }
  if (CaptureConvertBits == 0.0f) return true;
  if (!convert) return true;
  QvcamConversionParams params;
  params.demosaicMethod = MonoCamera ? 0 : demosaic;
  params.correctionMatrix = LONG(matrix);
  if (!ConvertFrameToRgb24(CurrentCameraHandle, rgbOut, raw.get(), ULONG(width), ULONG(height), 0,
                           &params)) {
    vcl::MessageBox("Failed to convert to RGB24", vcl::kViewerCaption,
                    vcl::MB_TOPMOST | vcl::MB_ICONERROR);
    return false;
  }
  return true;
}
