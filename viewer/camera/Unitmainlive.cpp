// TFormMain: the live view (frame callbacks, rendering, zoom, stream states,
// sensor regions, "Live Image").
#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <optional>
#include <string>

#include "platform/vcl/Dialogs.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unithistogram.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitliverender.h"
#include "viewer/camera/Unitlivewrapbinding.h"
#include "viewer/camera/Unitstreamformat.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitpreviewthread.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/still/Unitrawlut.h"
#include "viewer/still/Unitsuperimage.h"
#include "viewer/still/Unitvideocapture.h"

int SnapshotCallbackId = -1;
QvcamFrameFormat VideoFormat;
DISPLAY_T PreviewDisplay;
int PreviewDemosaicMethod = PreviewDemosaicDefault;
bool FocusAidOn = false;
std::uint32_t FocusValue = 0;
std::uint32_t FocusMax = 0;
unsigned RegionSubsampling = 1;
unsigned SnapshotSizeFactor = 1;
bool LiveButtonSync = false;
int LastReceivedFrameCount = 0;

namespace {

LiveWrapBinding binding;
// A render is under way (also while its message box is open).
bool RenderRunning = false;

DisplayWindowPlacement PreviewPlacement() {
  if (!FormMain || !FormMain->PanelPreview) return {};
  return {FormMain->PanelPreview->x(), FormMain->PanelPreview->y()};
}

void ShowStreamText(TFormMain& form, const char* text) {
  if (text && form.StatusBar) form.StatusBar->SetPanelText(6, text);
}

// Clicks the region one step from the checked one, when there is such a step.
void ClickRegionStep(TFormMain& form, std::optional<SensorRegion> (*step)(SensorRegion)) {
  const int checked = form.CheckedSensorRegion();
  if (checked < 0) return;
  if (const auto next = step(SensorRegion(checked)))
    form.SensorRegionItems[std::size_t(*next)]->trigger();
}

}  // namespace

namespace {

// The record's buffer and hooks reach only globals of the process, so they are
// set once, before the first callback can be registered, and never replaced
// while a callback may be running them.
void WireLiveFrameHooks() {
  static bool wired = false;
  if (wired) return;
  wired = true;
  LiveFrame.RawPreviewBuffer = RawPreviewBuffer;
  LiveFrame.RawPreviewBufferSize = RawPreviewBuffer ? RawPreviewBufferSize : 0;
  LiveFrame.PreviewPending = &PreviewPending;
  LiveFrame.SignalPreview = [] { SignalPreview(); };
  LiveFrame.PostNotice = [](CorrectionNotice notice) {
    vcl::Queue([notice] {
      vcl::MessageBox(CorrectionNoticeText(notice), vcl::kViewerCaption,
                      vcl::MB_OK | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
    });
  };
  LiveFrame.PostHeartbeat = [] {
    vcl::Queue([] {
      if (!FormApplicationInfo || !FormApplicationInfo->PanelGotImage) return;
      QWidget* panel = FormApplicationInfo->PanelGotImage;
      SetHeartbeatYellow(panel, !HeartbeatYellow(panel));
    });
  };
}

}  // namespace

void TFormMain::WireLiveFrame() {
  WireLiveFrameHooks();
  // A new main window starts with nothing registered and a fresh view.
  SnapshotCallbackId = -1;
  LiveFrame.CBPreview.store(false);
  LiveFrame.ReceivedFrameCount.store(0);
  LiveFrame.GrabSoundRequest.store(0);
  PreviewDisplay = DISPLAY_T{};
  FocusValue = FocusMax = 0;
  LiveButtonSync = false;
  LastReceivedFrameCount = 0;
  RegionSubsampling = SnapshotSizeFactor = 1;
  PreviewDemosaicMethod = PreviewDemosaicDefault;
  // Until the colour-correction window builds them from its settings.
  BuildRawLUTs(2.0, 1.0, 0);
  LiveFrame.SetFrameSize(ImageWidth, ImageHeight);
}

// The panel fills the client area through the window's layout; the record follows its size.
void TFormMain::FitPreviewPanel() {
  if (!PanelPreview) return;
  PreviewDisplay.DestWidth = PanelPreview->width() / 8 * 8;
  PreviewDisplay.DestHeight = PanelPreview->height() / 8 * 8;
  PanelPreview->update();
}

void TFormMain::RenderPreview(bool draw, bool render) {
  // Changed: the failure box runs its own event loop, and no render starts
  // while one is under way (paints, frames and activations meanwhile are not
  // drawn; the panel keeps its picture), so at most one such box is open.
  if (RenderRunning) return;
  RenderRunning = true;
  struct RenderEnd {
    ~RenderEnd() { RenderRunning = false; }
  } renderEnd;
  LiveRenderRequest request;
  request.raw = RenderRawBuffer;
  request.rgb = PreviewRgbBuffer;
  request.width = ImageWidth;
  request.height = ImageHeight;
  // The preview image holds at most PreviewRgbMaxWidth x PreviewRgbMaxHeight pixels.
  if (std::size_t(std::max(ImageWidth, 0)) * std::size_t(std::max(ImageHeight, 0)) >
      RawPreviewBufferSize)
    request.raw = nullptr;
  // No frame of the current size yet (a region change, or none since start).
  if (RenderRawWidth != ImageWidth || RenderRawHeight != ImageHeight) request.raw = nullptr;
  request.cameraOpen = CurrentCameraHandle != 0;
  request.demosaicMethod = PreviewDemosaicMethod;
  request.monoCamera = MonoCamera;
  request.correctionMatrix = CameraCorrectionMatrix;
  request.focusAidOn = FocusAidOn;
  request.captureInProgress = LiveFrame.CaptureInProgress.load();
  if (PanelPreview) {
    request.panelWidth = PanelPreview->width();
    request.panelHeight = PanelPreview->height();
  }
  LiveOverlays& overlays = request.overlays;
  overlays.calibrationState = CalibrationState;
  overlays.rulerStartX = RulerStartX;
  overlays.rulerStartY = RulerStartY;
  overlays.rulerEndX = RulerEndX;
  overlays.rulerEndY = RulerEndY;
  overlays.rulerColour = AnnotateTextColour;
  overlays.placeSpot = PlaceABWPointHere && PlaceABWPointHere->isChecked();
  overlays.cursorX = CursorImageX;
  overlays.cursorY = CursorImageY;
  const bool fit = PreviewDisplay.FitToWindow;
  const RenderOutcome outcome =
      ::RenderPreview(draw, render, request, PreviewDisplay, FocusValue, FocusMax,
                      ConversionThroughBinding(binding), [this](DISPLAY_T&) {
                        if (PanelPreview) PanelPreview->repaint();
                      });
  if (outcome == RenderOutcome::Reset) {
    // The reset leaves the view at zoom 1; a fitted view stays fitted.
    PreviewDisplay.FitToWindow = fit;
    if (PanelPreview) PanelPreview->update();
    return;
  }
  // Changed: a camera that was pulled out fails every conversion until the
  // device-change watch closes it and says "Camera unplugged!"; that is not
  // shown as a conversion failure.
  if (outcome == RenderOutcome::ConversionFailed && binding.GetLastError() != NoCameraError)
    vcl::MessageBox(FailedToConvertText, vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
  // The AVI recorder takes the frame as drawn, stamps included.
  if (outcome != RenderOutcome::NoCamera && FormVideoCapture)
    FormVideoCapture->TakeFrame(&PreviewDisplay);
  // The render's heartbeat is yellow while the frame heartbeat is not.
  if (outcome != RenderOutcome::NoCamera && FormApplicationInfo &&
      FormApplicationInfo->PanelPreviewTask)
    SetHeartbeatYellow(FormApplicationInfo->PanelPreviewTask,
                       !HeartbeatYellow(FormApplicationInfo->PanelGotImage));
}

void TFormMain::FormPaint() {
  if (LiveFrame.VideoPlaying.load() || !StartupComplete) return;
  RenderPreview(true, true);
}

// The AVI recorder at camera rate writes the frame taken at the previous
// render; the histogram window takes the previously rendered image (at its own
// rate). The focus measure and the overlays are part of the render.
void TFormMain::PreviewFrameExtras() {
  if (FormVideoCapture && AviState == 10) FormVideoCapture->WriteFrame();
  if (FormHistogram)
    FormHistogram->FrameOffered(PreviewRgbBuffer, unsigned(std::max(ImageWidth, 0)),
                                unsigned(std::max(ImageHeight, 0)));
}

int TFormMain::SetZoom(int zoom) {
  const int before = PreviewDisplay.FitToWindow ? 1 : PreviewDisplay.Zoom;
  if (LiveFrame.VideoPlaying.load()) return before;
  TFormRegistry::WriteInteger("Zoom", zoom);
  if (zoom == 0) {
    PreviewDisplay.Zoom = 1;
    PreviewDisplay.FitToWindow = true;
    if (StatusBar) StatusBar->SetPanelText(3, "      Window");
    if (PanelPreview) PanelPreview->update();
    return before;
  }
  const int previous = PreviewDisplay.Zoom;
  PreviewDisplay.Zoom = std::clamp(zoom, 1, 32);
  if ((PreviewDisplay.Zoom < previous && PreviewDisplay.Zoom <= 2) || PreviewDisplay.FitToWindow) {
    PreviewDisplay.FitToWindow = false;
    if (PanelPreview) PanelPreview->update();
  }
  if (StatusBar)
    StatusBar->SetPanelText(3, "        " + std::to_string(PreviewDisplay.Zoom * 100) + "%");
  PreviewDisplay.FitToWindow = false;
  // The panel paints the whole view in one pass: every zoom change shows at
  // once, also while no frames come.
  if (PanelPreview) PanelPreview->update();
  return before;
}

void TFormMain::FormMouseWheel(int delta) {
  if (LiveFrame.VideoPlaying.load()) return;
  SetZoom(std::max(1, delta > 0 ? PreviewDisplay.Zoom + 1 : PreviewDisplay.Zoom - 1));
  RenderPreview(true, true);
}

bool TFormMain::ParseSensorRegion(int /*unused*/) {
  int width = 0;
  int height = 0;
  ParseRegionCaption(SensorRegion1->title().toStdString(), &width, &height);
  const int checked = CheckedSensorRegion();
  const SensorRegion region = checked < 0 ? SensorRegion::N1280x1024 : SensorRegion(checked);
  const char* text = nullptr;
  const FormatOutcome outcome =
      ::ApplyVideoFormat(width, height, region, CameraModelId, binding, PreviewPlacement(),
                         VideoFormat, ImageWidth, ImageHeight, StreamMode, &text);
  ShowStreamText(*this, text);
  if (outcome == FormatOutcome::Failed)
    vcl::MessageBox(FailedToSetVideoFormatText, vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
  LiveFrame.SetFrameSize(ImageWidth, ImageHeight);
  update();
  if (PanelPreview) PanelPreview->update();
  return true;
}

int TFormMain::SetStreamMode(int mode) {
  const char* text = nullptr;
  const int result = ::SetStreamMode(mode, binding, PreviewPlacement(), ImageWidth, ImageHeight,
                                     StreamMode, &text);
  ShowStreamText(*this, text);
  return result;
}

void TFormMain::ToggleCallbackPreview() {
  CBPreview1->setChecked(!CBPreview1->isChecked());
  if (AddCallback1) AddCallback1->setChecked(CBPreview1->isChecked());
  LiveFrame.CBPreview.store(CBPreview1->isChecked());
  if (CurrentCameraHandle == 0) return;
  const bool on = StreamingCallbackId == -1;
  TFormRegistry::WriteInteger("Preview", on ? 1 : 0);
  EnableFrameCallbacks(on);
  PreviewOn1->setChecked(on);
  // changed: plain frames follow the "Live Image" tick set here, so a view
  // shown as "Live" is never left paused.
  LiveFrame.FrameProcessingPaused.store(!on);
  if (Preview1) Preview1->setChecked(on);
  if (StatusBar) StatusBar->SetPanelText(5, on ? "Live" : "Still");
  LiveButtonSync = true;
}

bool TFormMain::EnableFrameCallbacks(bool on) {
  const CallbackSwitch result = ::EnableFrameCallbacks(
      on, binding, LiveFrame, CurrentCameraHandle != 0 && HasSnapshotMode(CameraModelId),
      StreamingCallbackId, SnapshotCallbackId);
  QWidget* gotImage = FormApplicationInfo ? FormApplicationInfo->PanelGotImage : nullptr;
  QWidget* previewTask = FormApplicationInfo ? FormApplicationInfo->PanelPreviewTask : nullptr;
  switch (result) {
    case CallbackSwitch::Registered:
      if (gotImage) gotImage->show();
      if (previewTask) previewTask->show();
      return true;
    case CallbackSwitch::Removed:
      if (gotImage) gotImage->hide();
      if (previewTask) previewTask->show();
      return false;
    case CallbackSwitch::Unchanged:
      break;
  }
  return false;
}

int TFormMain::CheckedSensorRegion() const {
  for (int i = 0; i < SensorRegionCount; ++i)
    if (SensorRegionItems[std::size_t(i)] && SensorRegionItems[std::size_t(i)]->isChecked())
      return i;
  return -1;
}

void TFormMain::SensorRegionClick(int index) {
  if (index < 0 || index >= SensorRegionCount) return;
  const SensorRegionItem& info = SensorRegionInfo(SensorRegion(index));
  // The item and its twin are checked, the caption and "FormatXY" follow.
  SensorRegionItems[std::size_t(index)]->setChecked(true);
  for (int i = 0; i < SensorRegionCount; ++i)
    if (QAction* twin = SensorRegionTwins[std::size_t(i)]) twin->setChecked(i == index);
  SensorRegion1->setTitle(
      QString::fromStdString(std::string(SensorRegionCaptionPrefix()) + info.shownCaption));
  TFormRegistry::WriteInteger("FormatXY", info.formatXY);
  // Capture blocked and callbacks removed while the format changes.
  BlockCaptureDuringFormatChange();
  EnableFrameCallbacks(false);
  RegionSubsampling = info.regionSubsampling;
  SnapshotSizeFactor = info.snapshotSizeFactor;
  UpdateCaptureModeCaptions();
  // The frame rate is picked again for the new format.
  TimerMaximizeFramerate->start();
  ParseSensorRegion(0);
  EnableFrameCallbacks(true);
}

int TFormMain::SelectSensorRegion(int index) {
  const int checked = CheckedSensorRegion();
  const int taken =
      SensorRegionIndex(checked < 0 ? std::nullopt : std::optional(SensorRegion(checked)));
  SensorRegionItems[std::size_t(SensorRegionOfIndex(index))]->trigger();
  return taken;
}

void TFormMain::BlockCaptureDuringFormatChange() {
  if (GrabHiResImage1) GrabHiResImage1->setEnabled(false);
  if (FormMainFloat && FormMainFloat->BitBtnGrabHiRes)
    FormMainFloat->BitBtnGrabHiRes->setEnabled(false);
  if (FormSuperImage)
    for (QAction* a : {FormSuperImage->GrabandProcess1, FormSuperImage->GrabandProcess2})
      if (a) a->setEnabled(false);
  TimerDisableCaptureWhileChanfeImageSize->start();
}

void TFormMain::TimerDisableCaptureWhileChanfeImageSizeTimer() {
  if (GrabHiResImage1) GrabHiResImage1->setEnabled(true);
  if (FormMainFloat && FormMainFloat->BitBtnGrabHiRes)
    FormMainFloat->BitBtnGrabHiRes->setEnabled(
        !(Makethisacalibrationapplicationonly1 && Makethisacalibrationapplicationonly1->isChecked()));
  TimerDisableCaptureWhileChanfeImageSize->stop();
  // A capture asked for while FastFocus was on starts now.
  if (CaptureDeferred) {
    CaptureDeferred = false;
    StartHighResCapture();
  }
  if (FormSuperImage)
    for (QAction* a : {FormSuperImage->GrabandProcess1, FormSuperImage->GrabandProcess2})
      if (a) a->setEnabled(true);
  // One step away and back: the exposure is applied again for the new format
  // (downwards at the top of the range, where a step up would not move).
  if (TrackBarExposureChange) {
    const int position = TrackBarExposureChange->value();
    TrackBarExposureChange->setValue(position < TrackBarExposureChange->maximum() ? position + 1
                                                                                  : position - 1);
    TrackBarExposureChange->setValue(position);
  }
}

void TFormMain::PreviewOn1Click() {
  if (CurrentCameraHandle == 0) return;
  PreviewOn1->setChecked(!PreviewOn1->isChecked());
  const bool live = PreviewOn1->isChecked();
  LiveFrame.FrameProcessingPaused.store(!live);
  if (Preview1) Preview1->setChecked(live);
  LiveButtonSync = true;
  if (ToolButtonLivePreview)
    ToolButtonLivePreview->setToolTip(live ? "Set Live Preview OFF" : "Set Live Preview ON");
  if (StatusBar) StatusBar->SetPanelText(5, live ? "Live" : "Still");
}

// "Higher resulution" (Shift+F3) and "Lower resulution" (Shift+F4).
void TFormMain::Higherresulution2Click() {
  ClickRegionStep(*this, &HigherRegion);
}

void TFormMain::Lowerresulution1Click() {
  ClickRegionStep(*this, &LowerRegion);
}

// The pop-up's "Live Image" and the live tool button do what "Live Image" does.
void TFormMain::Preview1Click() {
  PreviewOn1->trigger();
}

void TFormMain::ToolButtonLivePreviewClick() {
  PreviewOn1Click();
}


bool TFormMain::FastFocusOn() const {
  return CameraMenuFastFocus && CameraMenuFastFocus->isChecked();
}

bool TFormMain::VisualizerOn() const {
  return CameraMenuVisualizer && CameraMenuVisualizer->isChecked();
}

// Ticks, tool buttons and the other mode's controls after a mode change or a settings load.
void TFormMain::ApplyViewModeStates() {
  const bool fast = FastFocusOn();
  const bool visual = VisualizerOn();
  ViewfinderMode1->setChecked(fast);
  VisualizerMode2->setChecked(visual);
  ToolButtonVievFinder->setChecked(fast);
  ToolButtonVisualizer->setChecked(visual);
  for (QAction* a : {CameraMenuVisualizer, VisualizerMode2}) a->setEnabled(!fast);
  ToolButtonVisualizer->setEnabled(!fast);
  for (QAction* a : {CameraMenuFastFocus, ViewfinderMode1}) a->setEnabled(!visual);
  ToolButtonVievFinder->setEnabled(!visual);
  EnableMenu(SensorRegion1, !fast && !visual);
}

void TFormMain::ViewfinderMode1Click() {
  ToggleViewMode(true);
}

void TFormMain::VisualizerMode2Click() {
  ToggleViewMode(false);
}

void TFormMain::ToggleViewMode(bool fastFocus) {
  if (fastFocus ? VisualizerOn() : FastFocusOn()) {  // the other mode is on: ignored
    ApplyViewModeStates();
    return;
  }
  QAction* item = fastFocus ? CameraMenuFastFocus : CameraMenuVisualizer;
  item->setChecked(!item->isChecked());
  if (item->isChecked()) {
    const int index = fastFocus ? FastFocusRegionIndex(CameraModelId) : VisualizerRegionIndex;
    const int region = SelectSensorRegion(index);
    const int zoom = SetZoom(0);
    TFormRegistry::WriteInteger("VievFinderSensorRegion", region);
    TFormRegistry::WriteInteger("VievFinderZoom", zoom);
  } else {
    const int region = TFormRegistry::ReadIntegerDef("VievFinderSensorRegion",
                                                     ViewfinderDefaultRegionIndex(CameraModelId));
    const int zoom = TFormRegistry::ReadIntegerDef("VievFinderZoom", 1);
    SelectSensorRegion(region);
    SetZoom(zoom);
  }
  TFormRegistry::WriteInteger(fastFocus ? "VievFinderOn" : "VisualizerModeOn",
                              item->isChecked() ? 1 : 0);
  ApplyViewModeStates();
}
