// The live view of the main window end to end: simulated camera, camera
// library, frame callback, preview thread, rendering and the panel.
#include <gtest/gtest.h>

#include <QImage>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/viewer/camera/StartupFixture.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitliverender.h"
#include "viewer/camera/Unitstreamformat.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitpreviewthread.h"
#include "viewer/still/Unitsuperimage.h"

namespace {

namespace sim = platform::camsim;

class LiveViewTest : public StartupFixture {
 protected:
  void SetUp() override {
    StartupFixture::SetUp();
    // A fixed manual exposure of 20 ms: the picture follows the specimen, not
    // the automatic exposure.
    TFormRegistry::WriteInteger("ModeExposure", 3);
    TFormRegistry::WriteInteger("ManExposure", 346);
    // The frame rate is left as the format sets it (no re-picking on a timer).
    TFormRegistry::WriteInteger("OptimizeFramerate", 0);
  }
  std::shared_ptr<sim::Camera> Camera() {
    return platform::brcamapi::cameraOf(CurrentCameraHandle);
  }

  // The rendered image as it stands.
  static std::vector<BYTE> Rendered() {
    const std::size_t n = std::size_t(ImageWidth) * ImageHeight * 3;
    return {PreviewRgbBuffer, PreviewRgbBuffer + n};
  }
  // Pumps until a frame rendered after now differs from `before`.
  static bool RenderedChanges(const std::vector<BYTE>& before, int milliseconds = kGenerousMs) {
    return PumpUntil([&] { return Rendered() != before; }, milliseconds);
  }
  static double Mean(const std::vector<BYTE>& image) {
    double sum = 0;
    for (BYTE b : image) sum += b;
    return image.empty() ? 0 : sum / double(image.size());
  }
  static std::string StreamPanel() { return FormMain->StatusBar->PanelText(6); }
  // Pumps until the camera has delivered n more frames. After two, every frame
  // that was inside the callback when this was called has left it.
  static bool DeviceDelivers(std::uint64_t n) {
    const QvcamHandle camera = CurrentCameraHandle;
    const std::uint64_t start = platform::brcamapi::streamedFrames(camera);
    return PumpUntil([&] { return platform::brcamapi::streamedFrames(camera) >= start + n; });
  }
};

TEST_F(LiveViewTest, FramesReachThePreviewAndFollowTheSpecimen) {
  Cameras("423c:2222222");
  Start();
  ASSERT_NE(CurrentCameraHandle, 0u);
  EXPECT_TRUE(LogHas("  COLOR_FORMAT = BRCAM_CF_BAYER_GRBG"));
  EXPECT_NE(StreamingCallbackId, -1);
  EXPECT_TRUE(FormMain->CBPreview1->isChecked());
  EXPECT_FALSE(FrameProcessingPaused.load());

  // Frames arrive and the view record points at the rendered image.
  ASSERT_TRUE(PumpUntil([] { return PreviewDisplay.Image == PreviewRgbBuffer; }));
  EXPECT_EQ(PreviewDisplay.Width, ImageWidth);
  EXPECT_EQ(PreviewDisplay.Height, ImageHeight);

  // A bright flat field, then a dark one: the rendered image follows.
  Camera()->setScene({sim::SceneKind::Flat, 0.9});
  ASSERT_TRUE(PumpUntil([] { return Mean(Rendered()) > 100; }));
  const std::vector<BYTE> bright = Rendered();
  Camera()->setScene({sim::SceneKind::Flat, 0.1});
  ASSERT_TRUE(RenderedChanges(bright));
  ASSERT_TRUE(PumpUntil([&] { return Mean(Rendered()) < Mean(bright) / 2; }));

  // A grating turned by 90 degrees moves the stripes.
  Camera()->setScene({sim::SceneKind::Grating, 0.5, 16.0, 0.0, 0.8});
  Pump(300);
  const std::vector<BYTE> across = Rendered();
  Camera()->setScene({sim::SceneKind::Grating, 0.5, 16.0, 90.0, 0.8});
  EXPECT_TRUE(RenderedChanges(across));

  // The panel paints the picture (not only black).
  FormMain->resize(900, 700);
  FormMain->show();
  Pump(200);
  const QImage shot = FormMain->PanelPreview->grab().toImage();
  int lit = 0;
  for (int y = 0; y < shot.height(); y += 7)
    for (int x = 0; x < shot.width(); x += 7) lit += qGray(shot.pixel(x, y)) > 20;
  EXPECT_GT(lit, 50);

  // The frame counter reaches the main thread once a second.
  LastReceivedFrameCount = 0;
  EXPECT_TRUE(PumpUntil([] { return LastReceivedFrameCount > 0; }));
}

TEST_F(LiveViewTest, LiveImageSwitchFreezesThePreview) {
  Cameras("423c:2222222");
  Start();
  ASSERT_TRUE(PumpUntil([] { return PreviewDisplay.Image == PreviewRgbBuffer; }));
  FormMain->PreviewOn1->trigger();
  EXPECT_FALSE(FormMain->PreviewOn1->isChecked());
  EXPECT_FALSE(FormMain->Preview1->isChecked());
  EXPECT_TRUE(FrameProcessingPaused.load());
  EXPECT_EQ(FormMain->StatusBar->PanelText(5), "Still");
  // Frames that were in the callback at the switch are drawn, then nothing more.
  ASSERT_TRUE(DeviceDelivers(2));
  ASSERT_TRUE(PumpUntil([] { return PreviewPending.load() == 0; }));
  const std::vector<BYTE> frozen = Rendered();
  Camera()->setScene({sim::SceneKind::Flat, 0.95});
  ASSERT_TRUE(DeviceDelivers(5));
  EXPECT_EQ(PreviewPending.load(), 0);
  EXPECT_EQ(Rendered(), frozen);

  // The tool button clicks the item; the timer brings its Down state in line.
  FormMain->ToolButtonLivePreview->click();
  EXPECT_TRUE(FormMain->PreviewOn1->isChecked());
  EXPECT_TRUE(FormMain->Preview1->isChecked());
  EXPECT_FALSE(FrameProcessingPaused.load());
  EXPECT_EQ(FormMain->StatusBar->PanelText(5), "Live");
  FormMain->TimerPositionStreadyTimer();
  EXPECT_TRUE(FormMain->ToolButtonLivePreview->isChecked());
  EXPECT_TRUE(RenderedChanges(frozen));

  // The pop-up's "Live Image" switches it the same way.
  FormMain->Preview1->trigger();
  EXPECT_FALSE(FormMain->PreviewOn1->isChecked());
  EXPECT_FALSE(FormMain->Preview1->isChecked());
  EXPECT_TRUE(FrameProcessingPaused.load());
  FormMain->Preview1->trigger();
  EXPECT_TRUE(FormMain->PreviewOn1->isChecked());
  EXPECT_TRUE(FormMain->Preview1->isChecked());
  EXPECT_FALSE(FrameProcessingPaused.load());
}

// A paint of the main window redraws the frozen picture with the current
// settings: a new demosaicing shows at once, not at the next frame.
TEST_F(LiveViewTest, PaintRedrawsTheFrozenPictureWithTheCurrentDemosaicing) {
  Cameras("423c:2222222");
  Start();
  FormMain->resize(900, 700);
  FormMain->show();
  Camera()->setScene({sim::SceneKind::Flat, 0.6});
  ASSERT_TRUE(PumpUntil([] { return PreviewDisplay.Image == PreviewRgbBuffer; }));
  ASSERT_TRUE(PumpUntil([] { return Mean(Rendered()) > 60; }));
  FormMain->PreviewOn1->trigger();
  ASSERT_TRUE(FrameProcessingPaused.load());
  ASSERT_TRUE(DeviceDelivers(2));
  ASSERT_TRUE(PumpUntil([] { return PreviewPending.load() == 0; }));
  Pump(100);
  // The raw mosaic lights one channel of each pixel, the library's conversion all three.
  auto oneChannelEach = [](const std::vector<BYTE>& rgb) {
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
      if ((rgb[i] != 0) + (rgb[i + 1] != 0) + (rgb[i + 2] != 0) > 1) return false;
    return true;
  };
  const std::vector<BYTE> converted = Rendered();
  ASSERT_FALSE(oneChannelEach(converted));

  FormMain->Bayer1->trigger();
  ASSERT_TRUE(RenderedChanges(converted));
  EXPECT_TRUE(oneChannelEach(Rendered()));
  const std::vector<BYTE> mosaic = Rendered();
  FormMain->Quality2->trigger();
  ASSERT_TRUE(RenderedChanges(mosaic));
  EXPECT_FALSE(oneChannelEach(Rendered()));

  // Any paint of the window does it, not only the menu's.
  PreviewDemosaicMethod = PreviewDemosaicBayer;
  const std::vector<BYTE> before = Rendered();
  FormMain->repaint();
  ASSERT_TRUE(RenderedChanges(before));
  EXPECT_TRUE(oneChannelEach(Rendered()));

  // While a video plays a paint leaves the picture alone.
  const std::vector<BYTE> still = Rendered();
  LiveFrame.VideoPlaying.store(true);
  PreviewDemosaicMethod = PreviewDemosaicDefault;
  FormMain->repaint();
  Pump(200);
  EXPECT_EQ(Rendered(), still);
  LiveFrame.VideoPlaying.store(false);
}

// The window's activation redraws the last frame while the camera thread keeps
// handing new ones over: every activation render shows one whole frame.
TEST_F(LiveViewTest, ActivationRenderWhileFramesStreamNeverTears) {
  Cameras("423c:2222222");
  Start();
  ASSERT_NE(CurrentCameraHandle, 0u);
  FormMain->N1600x12001->trigger();  // large frames: long copies and renders
  ASSERT_EQ(ImageWidth, 1600);
  // The test's own frames go through the viewer's frame callback, each of one value;
  // with the raw mosaic each pixel carries its sample in one channel, the others 0.
  FormMain->EnableFrameCallbacks(false);
  PreviewDemosaicMethod = PreviewDemosaicBayer;
  const std::size_t samples = std::size_t(ImageWidth) * ImageHeight;
  std::atomic<bool> stop{false};
  std::atomic<int> produced{0};
  std::thread camera([&] {
    std::vector<BYTE> frame(samples);
    BYTE value = 0;
    while (!stop.load()) {
      value = BYTE(value % 250 + 1);
      std::memset(frame.data(), value, frame.size());
      StreamingFrameCallback(&LiveFrame, frame.data(), ULONG(frame.size()));
      ++produced;
    }
  });
  // Until one of the test's frames has been displayed, the last frame is the
  // camera's own picture: wait for the preview to take a frame handed over
  // after the test's frames began.
  ASSERT_TRUE(PumpUntil([] { return PreviewPending.load() == 0; }));
  const int handedAfter = produced.load();
  ASSERT_TRUE(PumpUntil([&] { return produced.load() >= handedAfter + 2; }));
  ASSERT_TRUE(PumpUntil([] { return PreviewPending.load() == 0; }));
  int renders = 0;
  int torn = 0;
  // Each round renders and checks a whole large frame: seconds under ThreadSanitizer.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kGenerousMs);
  while ((renders < 40 || produced.load() < 40) && std::chrono::steady_clock::now() < deadline) {
    FormMain->FormActivate();
    ++renders;
    const BYTE* rgb = PreviewRgbBuffer;
    const BYTE first = std::max({rgb[0], rgb[1], rgb[2]});
    for (std::size_t i = 0; i < samples; ++i, rgb += 3)
      if (std::max({rgb[0], rgb[1], rgb[2]}) != first) {
        ++torn;
        break;
      }
    QCoreApplication::processEvents();  // the preview thread's renders take their frames
  }
  stop = true;
  camera.join();
  EXPECT_GE(renders, 40);
  EXPECT_GE(produced.load(), 40);
  EXPECT_EQ(torn, 0) << "of " << renders << " activation renders";
  PumpUntil([] { return PreviewPending.load() == 0; });
}

// Regions of a 1616 x 1216 sensor: the live size, the camera's format, the caption.
TEST_F(LiveViewTest, SensorRegionsSetTheFormat) {
  Cameras("423c:2222222");
  Start();
  ASSERT_NE(CurrentCameraHandle, 0u);
  struct Case {
    QAction* TFormMain::*item;
    int width, height;  // live frame
    unsigned sub;
    const char* shown;
    int formatXY;
  };
  const Case cases[] = {
      {&TFormMain::N1600x1200x4binning1, 404, 304, 4, "1616 x 1216 (x4 binning)", 15},
      {&TFormMain::N1600x1200x2binning1, 808, 608, 2, "1616 x 1216 (x2 binning)", 14},
      {&TFormMain::N640x4801, 640, 480, 1, "640 x 480", 2},
      {&TFormMain::N1280x1024x1, 640, 512, 2, "1280 x 1024", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    (FormMain->*c.item)->trigger();
    EXPECT_TRUE((FormMain->*c.item)->isChecked());
    EXPECT_EQ(ImageWidth, c.width);
    EXPECT_EQ(ImageHeight, c.height);
    EXPECT_EQ(FormMain->SensorRegion1->title().toStdString(),
              std::string("Sensor region is ") + c.shown);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("FormatXY", -1), c.formatXY);
    const sim::FrameFormat format = Camera()->format();
    EXPECT_EQ(format.outWidth(), c.width);
    EXPECT_EQ(format.outHeight(), c.height);
    EXPECT_EQ(format.subSampleX, c.sub);
    // The stream is back and frames of the new size are drawn.
    EXPECT_NE(StreamingCallbackId, -1);
    EXPECT_EQ(StreamPanel(), "Connected");
    PreviewDisplay.Image = nullptr;
    EXPECT_TRUE(PumpUntil([&] {
      return PreviewDisplay.Image == PreviewRgbBuffer && PreviewDisplay.Width == c.width &&
             PreviewDisplay.Height == c.height;
    }));
  }
  EXPECT_FALSE(FormMain->GrabHiResImage1->isEnabled());  // blocked for 3 s after a change
  FormMain->TimerDisableCaptureWhileChanfeImageSizeTimer();
  EXPECT_TRUE(FormMain->GrabHiResImage1->isEnabled());
}

TEST_F(LiveViewTest, PopupTwinClicksItsMainItem) {
  Cameras("423c:2222222");
  Start();
  FormMain->N1616x1216x4binning1->trigger();  // pop-up twin
  EXPECT_TRUE(FormMain->N1600x1200x4binning1->isChecked());
  EXPECT_TRUE(FormMain->N1616x1216x4binning1->isChecked());
  EXPECT_EQ(ImageWidth, 404);
  // Choosing another main item clears the twin.
  FormMain->N640x4801->trigger();
  EXPECT_FALSE(FormMain->N1616x1216x4binning1->isChecked());
  EXPECT_TRUE(FormMain->N640x4802->isChecked());
  // The region is restored at the next start.
  EXPECT_EQ(FormMain->SelectSensorRegion(15), 2);
  EXPECT_TRUE(FormMain->N1600x1200x4binning1->isChecked());
}

TEST_F(LiveViewTest, StreamStatesShowInTheStatusBar) {
  Cameras("423c:2222222");
  Start();
  ASSERT_NE(CurrentCameraHandle, 0u);
  EXPECT_EQ(StreamPanel(), "Connected");
  struct Case {
    int mode;
    const char* text;
  };
  for (const Case& c : {Case{StreamPaused, "   Camera Paused"}, Case{StreamStill, "Still"},
                        Case{StreamConnected, "Connected"}, Case{StreamLive, "Live"},
                        Case{StreamDisconnected, "Disconnected"}}) {
    EXPECT_EQ(FormMain->SetStreamMode(c.mode), c.mode);
    EXPECT_EQ(StreamMode, c.mode);
    EXPECT_EQ(StreamPanel(), c.text);
  }
  // Not a state: nothing changes.
  EXPECT_EQ(FormMain->SetStreamMode(5), 0);
  EXPECT_EQ(StreamPanel(), "Disconnected");
}

TEST_F(LiveViewTest, ZoomAndFit) {
  Cameras("423c:2222222");
  Start();
  EXPECT_EQ(FormMain->SetZoom(4), 1);
  EXPECT_EQ(PreviewDisplay.Zoom, 4);
  EXPECT_FALSE(PreviewDisplay.FitToWindow);
  EXPECT_EQ(FormMain->StatusBar->PanelText(3), "        400%");
  EXPECT_EQ(FormMain->SetZoom(99), 4);
  EXPECT_EQ(PreviewDisplay.Zoom, 32);
  EXPECT_EQ(FormMain->SetZoom(0), 32);
  EXPECT_TRUE(PreviewDisplay.FitToWindow);
  EXPECT_EQ(FormMain->StatusBar->PanelText(3), "      Window");
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", -1), 0);
  // The render keeps the fit.
  ASSERT_TRUE(PumpUntil([] { return PreviewDisplay.Image == PreviewRgbBuffer; }));
  EXPECT_TRUE(PreviewDisplay.FitToWindow);
}

TEST_F(LiveViewTest, ShutdownRemovesTheCallback) {
  Cameras("423c:2222222");
  Start();
  ASSERT_NE(StreamingCallbackId, -1);
  FormMain->EnableFrameCallbacks(false);
  EXPECT_EQ(StreamingCallbackId, -1);
  LiveFrame.ReceivedFrameCount.store(0);
  FormMain->TimerReadParamaters->stop();  // it would take the count
  ASSERT_TRUE(DeviceDelivers(5));
  EXPECT_EQ(LiveFrame.ReceivedFrameCount.load(), 0);
  // On again: frames are counted.
  FormMain->EnableFrameCallbacks(true);
  EXPECT_NE(StreamingCallbackId, -1);
  EXPECT_TRUE(PumpUntil([] { return LiveFrame.ReceivedFrameCount.load() > 0; }));
}

}  // namespace

namespace {

TEST_F(LiveViewTest, FastFocusAndVisualizerSwitchRegionAndZoom) {
  Cameras("423c:2222222");
  Start();
  FormMain->N1024x7681->trigger();
  FormMain->SetZoom(3);
  // FastFocus: region index 6 (1280 x 1024, x2 subsampled), fitted.
  FormMain->CameraMenuFastFocus->trigger();
  EXPECT_TRUE(FormMain->N1280x1024x1->isChecked());
  EXPECT_EQ(ImageWidth, 640);
  EXPECT_TRUE(PreviewDisplay.FitToWindow);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("VievFinderSensorRegion", -1), 4);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("VievFinderZoom", -1), 3);
  EXPECT_TRUE(FormMain->ViewfinderMode1->isChecked());
  EXPECT_FALSE(FormMain->SensorRegion1->menuAction()->isEnabled());
  // The other mode is ignored while one is on.
  FormMain->CameraMenuVisualizer->trigger();
  EXPECT_FALSE(FormMain->CameraMenuVisualizer->isChecked());
  // Off: the previous region and zoom come back.
  FormMain->CameraMenuFastFocus->trigger();
  EXPECT_TRUE(FormMain->N1024x7681->isChecked());
  EXPECT_EQ(ImageWidth, 1024);
  EXPECT_EQ(PreviewDisplay.Zoom, 3);
  EXPECT_FALSE(PreviewDisplay.FitToWindow);
  EXPECT_TRUE(FormMain->SensorRegion1->menuAction()->isEnabled());
  // Visualizer: index 2 (640 x 480).
  FormMain->ToolButtonVisualizer->click();
  EXPECT_TRUE(FormMain->N640x4801->isChecked());
  EXPECT_TRUE(FormMain->ToolButtonVisualizer->isChecked());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("VisualizerModeOn", 0), 1);
}

}  // namespace

namespace {

// B, G, R of a pixel of the live image.
std::array<BYTE, 3> LivePixel(int x, int y) {
  const BYTE* p = PreviewRgbBuffer + (std::size_t(y) * ImageWidth + x) * 3;
  return {p[0], p[1], p[2]};
}

TEST_F(LiveViewTest, RulerAndSpotAreDrawnIntoTheLiveImage) {
  Cameras("423c:2222222");
  Start();
  ASSERT_NE(CurrentCameraHandle, 0u);
  Camera()->setScene({sim::SceneKind::Flat, 0.1});
  ASSERT_TRUE(PumpUntil([] { return PreviewDisplay.Image == PreviewRgbBuffer; }));
  ASSERT_GT(ImageWidth, 120);
  ASSERT_GT(ImageHeight, 80);
  // A horizontal ruler from (10, 20) to (40, 20) in the text colour, green here.
  AnnotateTextColour = 0x00FF00;
  RulerStartX = 10;
  RulerStartY = RulerEndY = 20;
  RulerEndX = 40;
  CalibrationState = 2;
  // The white-balance spot at the pointer: red squares 17 and 19 pixels wide.
  CursorImageX = 100;
  CursorImageY = 60;
  FormMain->PlaceABWPointHere->setChecked(true);
  const std::array<BYTE, 3> green{0, 255, 0}, red{0, 0, 255};
  const bool drawn = PumpUntil([&] {
    return LivePixel(25, 20) == green && LivePixel(10, 12) == green &&
           LivePixel(10, 28) == green && LivePixel(40, 12) == green &&
           LivePixel(40, 28) == green && LivePixel(92, 60) == red && LivePixel(108, 60) == red &&
           LivePixel(91, 51) == red && LivePixel(109, 69) == red && LivePixel(100, 52) == red;
  });
  EXPECT_TRUE(drawn);
  EXPECT_NE(LivePixel(10, 11), green) << "ticks end 8 rows from the ruler";
  EXPECT_NE(LivePixel(100, 60), red) << "the spot itself stays clear";
  FormMain->PlaceABWPointHere->setChecked(false);
  CalibrationState = 0;
  AnnotateTextColour = 255;
}

// The spot squares and the ruler appear on the screen where the pointer is,
// in the library's display and in the raw mosaic one (a top-down buffer),
// at 100 % and zoomed.
TEST_F(LiveViewTest, SpotAndRulerAppearUnderThePointer) {
  Cameras("423c:2222222");
  Start();
  FormMain->resize(900, 700);
  FormMain->show();
  Camera()->setScene({sim::SceneKind::Flat, 0.1});
  ASSERT_TRUE(PumpUntil([] { return PreviewDisplay.Image == PreviewRgbBuffer; }));
  struct Restore {
    ~Restore() {
      AnnotateTextColour = 255;
      PreviewDemosaicMethod = PreviewDemosaicDefault;
      DragActive = CalibrationState = 0;
      FormMain->PlaceABWPointHere->setChecked(false);
    }
  } restore;
  AnnotateTextColour = 0x00FF00;
  auto is = [](QRgb pixel, int r, int g, int b) {
    return qRed(pixel) == r && qGreen(pixel) == g && qBlue(pixel) == b;
  };
  auto red = [&](QRgb p) { return is(p, 255, 0, 0); };
  auto green = [&](QRgb p) { return is(p, 0, 255, 0); };
  constexpr int px = 200, py = 150;  // even: whole pixels at 200 %
  for (int method : {PreviewDemosaicDefault, PreviewDemosaicBayer})
    for (int zoom : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "method " << method << ", zoom " << zoom);
      PreviewDemosaicMethod = method;
      FormMain->SetZoom(zoom);
      ASSERT_TRUE(
          PumpUntil([&] { return PreviewDisplay.TopDown == (method == PreviewDemosaicBayer); }));
      const int d = 8 * zoom;
      for (auto [x, y] : {std::pair{px - d - zoom, py - d - zoom}, {px + 60 + d, py + d + zoom}})
        ASSERT_TRUE(MapLiveViewPoint(FormMain->LiveViewRecord(), x, y).shown) << x << "," << y;

      FormMain->PlaceABWPointHere->setChecked(true);
      FormMain->PanelPreviewMouseMove(px, py);
      QImage shown;
      const bool spot = PumpUntil([&] {
        shown = FormMain->PanelPreview->grab().toImage();
        return red(shown.pixel(px - d, py)) && red(shown.pixel(px + d, py)) &&
               red(shown.pixel(px, py - d)) && red(shown.pixel(px, py + d)) &&
               red(shown.pixel(px - d - zoom, py - d - zoom)) &&
               red(shown.pixel(px + d + zoom, py + d + zoom));
      });
      ASSERT_TRUE(spot);
      EXPECT_FALSE(red(shown.pixel(px, py))) << "the spot itself stays clear";
      FormMain->PlaceABWPointHere->setChecked(false);

      // A ruler from the pointer to 60 pixels right of it, with ticks at both ends.
      CalibrationState = 1;
      FormMain->PanelPreviewMouseDown(Qt::LeftButton, false, px, py);
      FormMain->PanelPreviewMouseMove(px + 60, py);
      const bool ruler = PumpUntil([&] {
        shown = FormMain->PanelPreview->grab().toImage();
        return green(shown.pixel(px, py)) && green(shown.pixel(px + 60, py)) &&
               green(shown.pixel(px + 30, py)) && green(shown.pixel(px, py - d)) &&
               green(shown.pixel(px + 60, py + d));
      });
      ASSERT_TRUE(ruler);
      DragActive = 0;
      CalibrationState = 0;
    }
}

TEST_F(LiveViewTest, RenderHeartbeatAndFailedConversion) {
  Cameras("423c:2222222");
  Start();
  ASSERT_TRUE(PumpUntil([] { return PreviewDisplay.Image == PreviewRgbBuffer; }));
  // The render's panel is yellow exactly while the frame heartbeat is not.
  QWidget* got = FormApplicationInfo->PanelGotImage;
  QWidget* task = FormApplicationInfo->PanelPreviewTask;
  for (bool gotYellow : {false, false, true, true}) {
    SetHeartbeatYellow(got, gotYellow);
    FormMain->RenderPreview(true, true);
    EXPECT_EQ(HeartbeatYellow(task), !gotYellow) << gotYellow;
    EXPECT_EQ(task->styleSheet().contains("yellow"), !gotYellow) << gotYellow;
  }
  // A conversion the library refuses (a stored method it does not know).
  vcl::ClearRecordedMessages();
  PreviewDemosaicMethod = 5;
  FormMain->RenderPreview(true, true);
  PreviewDemosaicMethod = PreviewDemosaicDefault;
  ASSERT_EQ(CountMessages("Failed to convert to RGB24"), 1);
  for (const vcl::Message& m : vcl::RecordedMessages()) {
    if (m.text != "Failed to convert to RGB24") continue;
    EXPECT_EQ(m.caption, " QvxView ");
    EXPECT_EQ(m.flags & vcl::MB_ICONERROR, vcl::MB_ICONERROR);
    EXPECT_EQ(m.flags & vcl::MB_TOPMOST, vcl::MB_TOPMOST);
  }
}

// A conversion that fails while the camera streams: its box runs an event
// loop of its own. Kept open while frames arrive and paints are asked for, it
// stays the only box and no render starts (no conversion) until it closes;
// the live view goes on afterwards.
TEST_F(LiveViewTest, ConversionFailureBoxHoldsOffRendersWhileOpen) {
  Cameras("423c:2222222");
  Start();
  FormMain->resize(640, 480);
  FormMain->show();
  ASSERT_TRUE(PumpUntil([] { return PreviewDisplay.Image == PreviewRgbBuffer; }));
  auto conversions = [] {
    return platform::brcamapi::journalOf("BrcamConvertFrameToRgb24").size();
  };
  int open = 0;
  int mostOpen = 0;
  int boxes = 0;
  std::size_t conversionsWhileOpen = 0;
  const QvcamHandle camera = CurrentCameraHandle;
  SetAnswer([&](const vcl::Message& m) {
    if (m.text != FailedToConvertText) return vcl::IDOK;
    ++boxes;
    mostOpen = std::max(mostOpen, ++open);
    if (open == 1) {
      platform::brcamapi::clearJournal();
      const std::uint64_t start = platform::brcamapi::streamedFrames(camera);
      PumpUntil([&] {
        FormMain->update();
        return platform::brcamapi::streamedFrames(camera) >= start + 5;
      });
      conversionsWhileOpen = conversions();
      PreviewDemosaicMethod = PreviewDemosaicDefault;  // the next render converts again
    }
    --open;
    return vcl::IDOK;
  });
  PreviewDemosaicMethod = 5;  // a method the library refuses
  FormMain->update();
  ASSERT_TRUE(PumpUntil([&] { return boxes > 0 && open == 0; }));
  EXPECT_EQ(mostOpen, 1);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(conversionsWhileOpen, 0u);
  // Frames are rendered again.
  platform::brcamapi::clearJournal();
  EXPECT_TRUE(PumpUntil([&] { return conversions() >= 3; }));
  EXPECT_EQ(boxes, 1);
}

}  // namespace

namespace {

// The correction file dialogs offer their title, name and filter; the sensor
// file carries the camera's serial number. Cancelled, nothing changes.
TEST_F(LiveViewTest, CorrectionFileDialogsOfferTheirNames) {
  Cameras("423c:2222222");
  Start();
  ASSERT_EQ(CameraSerialNumberOf(), 2222222u);
  std::vector<std::array<std::string, 3>> offered;
  responder_.onFileDialog = [&offered](vcl::FileDialog& d) {
    offered.push_back({d.title, d.fileName, d.filter});
    return false;
  };
  vcl::InstallResponder(responder_);
  const auto before = LiveFrame.Correction();
  FormMain->OpenSensorCorrectionFile->trigger();
  FormMain->SaveSensorCorrectionFile->trigger();
  FormMain->OpenShadeCorrect->trigger();
  FormMain->SaveShadeCorrection->trigger();
  const std::vector<std::array<std::string, 3>> expected = {
      {"Open Sensor Correction", "Shading Sensor 2222222.ccx",
       "Sensor Correction File (*.ccx)|*.CCX"},
      {"Save Sensor Correction as", "Shading Sensor 2222222.ccx",
       "Sensor Correction File (*.ccx)|*.CCX"},
      {"Open Shading Correction", "Shading Correction.scx",
       "Shading Correction File (*.scx)|*.SCX"},
      {"Save Shading Correction as", "Shading Correction.scx",
       "Shading Correction File (*.scx)|*.SCX"}};
  EXPECT_EQ(offered, expected);
  EXPECT_EQ(LiveFrame.Correction(), before);
  EXPECT_EQ(TFormRegistry::ReadStringDef("ShadingCorrectionFileName", "nofile"), "nofile");
  EXPECT_FALSE(FrameProcessingPaused.load());
}

}  // namespace
