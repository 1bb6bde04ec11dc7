// The main window's camera settings against the simulated cameras, through the
// real camera library: exposure modes and limits, mains snapping, Converge,
// white balance and the spot job, frame rates, flip, cooling and the snapshot
// settings window. What the viewer sent is read from the device library's
// journal; what the camera did from the simulated camera.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/camsim/Clock.h"
#include "tests/viewer/camera/StartupFixture.h"
#include "viewer/camera/Camerasettings.h"
#include "viewer/camera/Unitcm.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitsnapshot.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/still/Unitsuperimage.h"
#include "viewer/still/Unitrawlut.h"

namespace {

namespace sim = platform::camsim;
namespace api = platform::brcamapi;

class CameraSettingsTest : public StartupFixture {
 protected:
  void SetUp() override {
    StartupFixture::SetUp();
    api::clearJournal();
  }
  void TearDown() override {
    sim::setTimeSpeed(1.0);
    StartupFixture::TearDown();
  }

  // The start-up; the frame-rate and temperature timers are left to the test.
  void StartViewer() {
    Start();
    ASSERT_NE(CurrentCameraHandle, 0u);
    FormMain->TimerMaximizeFramerate->stop();
    FormMain->TimerAskTemperature->stop();
  }

  std::shared_ptr<sim::Camera> Camera() { return api::cameraOf(CurrentCameraHandle); }
  float Property(std::uint32_t id, std::int32_t* flags = nullptr) {
    float value = 0;
    std::int32_t f = 0;
    Camera()->getProperty(id, &value, &f);
    if (flags) *flags = f;
    return value;
  }

  // The calls of the device library that set a property, oldest first.
  static std::vector<api::JournalEntry> PropertyWrites(std::uint32_t id) {
    std::vector<api::JournalEntry> out;
    for (const api::JournalEntry& e : api::journalOf("BrcamSetProperty"))
      if (e.value("property") == id) out.push_back(e);
    return out;
  }
  static std::optional<double> LastWrittenValue(std::uint32_t id) {
    const auto writes = PropertyWrites(id);
    if (writes.empty()) return std::nullopt;
    return writes.back().arg("value")->real;
  }
  static int Reg(const char* name) { return TFormRegistry::ReadIntegerDef(name, -12345); }

  // The rendered live image and the mean colour ratios of a spot in it.
  static std::vector<BYTE> Rendered() {
    const std::size_t n = std::size_t(ImageWidth) * ImageHeight * 3;
    return {PreviewRgbBuffer, PreviewRgbBuffer + n};
  }
  // Waits for `count` new renders of the live image.
  static bool NewRenders(int count) {
    for (int i = 0; i < count; ++i) {
      const std::vector<BYTE> before = Rendered();
      if (!PumpUntil([&] { return Rendered() != before; }, 20000)) return false;
    }
    return true;
  }
  static SpotWhiteBalanceRecord SpotAtCentre() {
    SpotWhiteBalanceRecord spot;
    spot.x2 = ImageWidth / 2 - 8;
    spot.y2 = ImageHeight / 2 - 8;
    MeasureSpotRatiosOf(PreviewRgbBuffer, ImageWidth, ImageHeight, spot);
    return spot;
  }
};

// ---- Exposure --------------------------------------------------------------------------------

TEST_F(CameraSettingsTest, ExposureModesTrackBarAndMainsSnapping) {
  Cameras("160c:1600001");
  StartViewer();
  QSlider* bar = FormMain->TrackBarExposureChange;
  // Step 60 enters the stored mode, automatic by default.
  EXPECT_EQ(ExposureMode, 1);
  EXPECT_TRUE(FormMain->AutoExposure->isChecked());
  EXPECT_TRUE(FormMain->AutoExposure2->isChecked());
  EXPECT_FALSE(FormMain->CheckBoxRangeWide->isEnabled());
  EXPECT_EQ(bar->minimum(), 32);
  EXPECT_EQ(bar->maximum(), 224);
  EXPECT_EQ(bar->value(), 128);
  std::int32_t flags = 0;
  Property(sim::prop::Exposure, &flags);
  EXPECT_NE(flags & sim::prop::FlagAuto, 0);
  EXPECT_FLOAT_EQ(Property(sim::prop::AutoExposureTarget), 128.0f);
  EXPECT_EQ(FormMain->StatusBar->PanelText(2), "        AE");
  EXPECT_TRUE(FormMain->ToolButtonReset->isEnabled());

  // The target follows the track bar (one write for one move).
  api::clearJournal();
  bar->setValue(150);
  EXPECT_EQ(PropertyWrites(sim::prop::AutoExposureTarget).size(), 1u);
  EXPECT_EQ(Reg("AutoExposureTarget"), 150);

  // The toggle keeps the exposure as the manual position.
  api::clearJournal();
  EXPECT_EQ(FormMain->SetExposureMode(100), 1);
  EXPECT_EQ(ExposureMode, 3);
  const auto reads = api::journalOf("BrcamGetProperty");
  ASSERT_FALSE(reads.empty());
  const double e = reads.front().arg("value")->real;
  const int position = ManualPositionForExposure(float(e), 6000);
  EXPECT_EQ(Reg("ManExposure"), position);
  EXPECT_EQ(Reg("ModeExposure"), 3);
  EXPECT_EQ(bar->minimum(), 1);
  EXPECT_EQ(bar->maximum(), 6000);
  EXPECT_EQ(bar->value(), position);
  EXPECT_FALSE(FormMain->AutoExposure->isChecked());
  EXPECT_TRUE(FormMain->CheckBoxRangeWide->isEnabled());
  EXPECT_FALSE(FormMain->ToolButtonReset->isEnabled());
  Property(sim::prop::Exposure, &flags);
  EXPECT_EQ(flags & sim::prop::FlagAuto, 0);
  EXPECT_EQ(FormMain->StatusBar->PanelText(2), "        ");

  // "Reset Auto Exposure" from automatic: manual at position 500, 41.67 ms
  // snapped to 40 ms at 50 Hz.
  FormMain->SetExposureMode(1);
  api::clearJournal();
  FormMain->ToolButtonReset->setEnabled(true);
  FormMain->ToolButtonReset->click();
  EXPECT_EQ(ExposureMode, 3);
  EXPECT_EQ(bar->value(), 500);
  EXPECT_EQ(Reg("ManExposure"), 500);
  ASSERT_TRUE(LastWrittenValue(sim::prop::Exposure));
  EXPECT_FLOAT_EQ(float(*LastWrittenValue(sim::prop::Exposure)), 40.0f);
  EXPECT_FLOAT_EQ(Property(sim::prop::Exposure), 40.0f);

  // 60 Hz applies the exposure again with its own snapping; DC does not.
  api::clearJournal();
  FormMain->N60Hz1->trigger();
  EXPECT_TRUE(FormMain->N60Hz1->isChecked());
  EXPECT_EQ(Reg("LightFrequency"), 60);
  EXPECT_NEAR(Property(sim::prop::Exposure), 1000.0 / 120 * 5, 0.01);
  api::clearJournal();
  FormMain->DC1->trigger();
  EXPECT_EQ(LightFrequency, 0);
  EXPECT_EQ(Reg("LightFrequency"), 0);
  EXPECT_TRUE(PropertyWrites(sim::prop::Exposure).empty());
  bar->setValue(501);
  EXPECT_NEAR(Property(sim::prop::Exposure), 501.0 * 501 / 6000, 0.01);
  bar->setValue(500);

  // "Ext." off: a fifth of the range.
  FormMain->CheckBoxRangeWide->click();
  EXPECT_EQ(bar->maximum(), 1200);
  FormMain->CheckBoxRangeWide->click();
  EXPECT_EQ(bar->maximum(), 6000);

  // The arrows and the move items step the position.
  FormMain->IncreaseExp1->trigger();
  EXPECT_EQ(bar->value(), 501);
  FormMain->FastDecreaseExp1->trigger();
  EXPECT_EQ(bar->value(), 501 - (6000 - 1) / 32);
  bar->setValue(500);

  // The next start restores manual exposure at position 500 on the camera.
  EndRun();
  StartViewer();
  EXPECT_EQ(ExposureMode, 3);
  EXPECT_EQ(FormMain->TrackBarExposureChange->value(), 500);
  EXPECT_TRUE(FormMain->DC1->isChecked());
  EXPECT_NEAR(Property(sim::prop::Exposure), 500.0 * 500 / 6000, 0.01);
}

TEST_F(CameraSettingsTest, LongExposureOnASnapshotModelLowersTheFrameRateFirst) {
  TFormRegistry::WriteInteger("ModeExposure", 3);
  TFormRegistry::WriteInteger("ManExposure", 300);
  Cameras("423c:4230001");
  StartViewer();
  FormMain->TimerPositionStreadyTimer();  // the start's own deferred exposure, if any
  api::clearJournal();
  FormMain->TrackBarExposureChange->setValue(424);  // 29.96 ms
  EXPECT_NEAR(PendingExposure, 424.0 * 424 / 6000, 0.01);
  EXPECT_TRUE(PropertyWrites(sim::prop::Exposure).empty());
  FormMain->TimerPositionStreadyTimer();
  EXPECT_EQ(PendingExposure, 0);
  const auto calls = api::journal();
  int formatAt = -1;
  int exposureAt = -1;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].function == "BrcamSetFormat" && formatAt < 0) {
      formatAt = int(i);
      EXPECT_NEAR(calls[i].arg("frameRate")->real, 1000.0 / (424.0 * 424 / 6000), 0.01);
    }
    if (calls[i].function == "BrcamSetProperty" && calls[i].value("property") == 20)
      exposureAt = int(i);
  }
  ASSERT_GE(formatAt, 0);
  ASSERT_GE(exposureAt, 0);
  EXPECT_LT(formatAt, exposureAt);
  EXPECT_FLOAT_EQ(Property(sim::prop::Exposure), 30.0f);
  // The stream runs again.
  EXPECT_EQ(StreamMode, 1);

  // A short exposure is set at once.
  api::clearJournal();
  FormMain->TrackBarExposureChange->setValue(300);
  EXPECT_EQ(PendingExposure, 0);
  EXPECT_EQ(PropertyWrites(sim::prop::Exposure).size(), 1u);
}

TEST_F(CameraSettingsTest, MaximumAutomaticExposure) {
  Cameras("160c:1600001");
  StartViewer();
  // The open sets the stored value (default 6000) and ticks its row.
  EXPECT_FLOAT_EQ(Property(sim::prop::MaxAutoExposure), 6000.0f);
  for (QAction* item : FormMain->MaxAutoExposureItems[4]) EXPECT_TRUE(item->isChecked());
  // A value of no row ticks nothing new.
  FormMain->SetMaxAutoExposureTime(250, true);
  EXPECT_FLOAT_EQ(Property(sim::prop::MaxAutoExposure), 250.0f);
  EXPECT_EQ(Reg("MaxAutoExpTime"), 250);
  EXPECT_TRUE(FormMain->MaxAutoExposureItems[4][0]->isChecked());
  // The pop-up's and the drop-down's items click the "Camera" menu's item of their row.
  FormMain->MaxAutoExposureItems[2][1]->trigger();
  EXPECT_FLOAT_EQ(Property(sim::prop::MaxAutoExposure), 500.0f);
  FormMain->MaxAutoExposureItems[0][2]->trigger();
  EXPECT_FLOAT_EQ(Property(sim::prop::MaxAutoExposure), 50.0f);
  EXPECT_EQ(Reg("MaxAutoExpTime"), 50);
  for (QAction* item : FormMain->MaxAutoExposureItems[0]) EXPECT_TRUE(item->isChecked());
  for (QAction* item : FormMain->MaxAutoExposureItems[2]) EXPECT_FALSE(item->isChecked());
}

TEST_F(CameraSettingsTest, ConvergeEndsWhenTheExposureStandsStill) {
  TFormRegistry::WriteInteger("ModeExposure", 3);
  Cameras("160c:1600001");
  StartViewer();
  LiveFrame.FrameProcessingPaused.store(true);  // frames are counted by the test alone
  FormMain->ConvergeExposure1->trigger();
  EXPECT_TRUE(FormMain->ConvergeExposure1->isChecked());
  EXPECT_EQ(ExposureMode, 1);
  EXPECT_FALSE(FormMain->AutoExposure2->isEnabled());
  EXPECT_TRUE(FormMain->ToolButtonExposureConverge->isChecked());
  EXPECT_TRUE(FormMain->GroupBoxExposure->styleSheet().contains("red"));

  // The camera settles at 15 ms (its automatic exposure switched off here).
  Camera()->setProperty(sim::prop::Exposure, 15, 0);
  LiveFrame.ReceivedFrameCount.store(3);
  FormMain->TimerReadParamatersTimer();
  EXPECT_EQ(FormMain->GroupBoxExposure->title().toStdString(), "Auto Exposure : 15ms ");
  EXPECT_TRUE(FormMain->ConvergeExposure1->isChecked()) << "one read-back is not enough";
  // Fewer than three frames: no decision.
  LiveFrame.ReceivedFrameCount.store(0);
  FormMain->TimerReadParamatersTimer();
  EXPECT_TRUE(FormMain->ConvergeExposure1->isChecked());
  LiveFrame.ReceivedFrameCount.store(3);
  FormMain->TimerReadParamatersTimer();
  EXPECT_FALSE(FormMain->ConvergeExposure1->isChecked());
  EXPECT_EQ(ExposureMode, 3);
  EXPECT_EQ(Reg("ManExposure"), 300);  // sqrt(15 x 6000)
  EXPECT_TRUE(FormMain->AutoExposure2->isEnabled());
  EXPECT_FALSE(FormMain->ToolButtonExposureConverge->isChecked());
  EXPECT_FALSE(FormMain->GroupBoxExposure->styleSheet().contains("red"));
  // A failed read shows -1.
  Cameras("none");
  FormMain->TimerReadParamatersTimer();
  EXPECT_EQ(FormMain->GroupBoxExposure->title().toStdString(), "Exposure : -1.00ms ");
}

// ---- White balance ---------------------------------------------------------------------------

TEST_F(CameraSettingsTest, WhiteBalanceModesToggleAndPersist) {
  Cameras("160c:1600001");
  StartViewer();
  SetRawRGBFactors(2.0, 1.0, 0.5);
  EXPECT_EQ(FormMain->SetWhiteBalanceMode(1), 0);
  EXPECT_TRUE(FormMain->AutoWhiteBalance->isChecked());
  EXPECT_TRUE(FormMain->AutoWhiteBalance1->isChecked());
  EXPECT_TRUE(FormMain->ToolButtonAutoWhiteBalanceOn->isChecked());
  std::int32_t flags = 0;
  Property(sim::prop::RedGain, &flags);
  EXPECT_NE(flags & sim::prop::FlagAuto, 0);
  EXPECT_EQ(Reg("AutoWhiteBalance"), 1);
  double r = 0, g = 0, b = 0;
  GetRawRGBFactors(&r, &g, &b);
  EXPECT_EQ(r, 1.0);
  EXPECT_EQ(b, 1.0);
  EXPECT_EQ(FormMain->StatusBar->PanelText(2), "        AE AWB");
  // Again: off, "None" ticked and stored.
  EXPECT_EQ(FormMain->SetWhiteBalanceMode(1), 1);
  EXPECT_TRUE(FormMain->None3->isChecked());
  EXPECT_FALSE(FormMain->AutoWhiteBalance->isChecked());
  EXPECT_EQ(Reg("AutoWhiteBalance"), 3);
  Property(sim::prop::RedGain, &flags);
  EXPECT_EQ(flags & sim::prop::FlagAuto, 0);
  EXPECT_EQ(FormMain->SetWhiteBalanceMode(99), 3);
  // One shot.
  FormMain->OneShot1->trigger();
  EXPECT_TRUE(FormMain->OneShot1->isChecked());
  EXPECT_EQ(api::journalOf("BrcamOneShotAutoWhiteBalance").size(), 1u);
  // The stored mode comes back at the next start.
  FormMain->AutoWhiteBalance->trigger();
  EndRun();
  StartViewer();
  EXPECT_TRUE(FormMain->AutoWhiteBalance->isChecked());
  Property(sim::prop::RedGain, &flags);
  EXPECT_NE(flags & sim::prop::FlagAuto, 0);
}

TEST_F(CameraSettingsTest, MonochromeWhiteBalanceWritesNothing) {
  Cameras("177m:1770002");
  StartViewer();
  api::clearJournal();
  vcl::ClearRecordedMessages();
  FormMain->SetWhiteBalanceMode(1);
  EXPECT_TRUE(PropertyWrites(sim::prop::RedGain).empty());
  EXPECT_TRUE(MessageTexts().empty());
}

// A tinted lamp on a grey field: the spot job's analog passes and digital
// correction make the rendered spot neutral; the parked colour correction
// comes back.
TEST_F(CameraSettingsTest, SpotWhiteBalanceNeutralisesATintedLight) {
  TFormRegistry::WriteInteger("ModeExposure", 3);
  TFormRegistry::WriteInteger("ManExposure", 300);  // 15 ms, 20 at 50 Hz
  TFormRegistry::WriteInteger("ColorCorrection", 3);
  Cameras("177c:1770001");
  StartViewer();
  sim::SceneSpec scene{sim::SceneKind::Flat, 0.5};
  scene.illuminant = {1.5, 1.0, 0.6};
  Camera()->setScene(scene);
  FormCM->ApplyColorCorrection(3, false, false);
  const ColorMatrix modeThree = CmBaseMatrix;
  ASSERT_TRUE(NewRenders(3));
  const SpotWhiteBalanceRecord before = SpotAtCentre();
  EXPECT_GT(before.redOverGreen, 1.15f);
  EXPECT_LT(before.blueOverGreen, 0.85f);

  FormMain->TimerReadParamatersTimer();  // the exposure read back: 20 ms
  FormMain->PlaceSpot1->trigger();
  EXPECT_TRUE(FormMain->PlaceABWPointHere->isChecked());
  FormMain->PlaceWhiteBalanceSpot(ImageWidth / 2, ImageHeight / 2);
  EXPECT_FALSE(FormMain->PlaceABWPointHere->isChecked());
  EXPECT_TRUE(FormMain->TimerWhiteBalance->isActive());
  EXPECT_EQ(FormMain->TimerWhiteBalance->interval(), 120);  // 6 x 20 ms
  EXPECT_TRUE(LogHas("OneShotWB r/g = 1.000  b/g = 1.000"));
  FormMain->TimerWhiteBalance->stop();

  api::clearJournal();
  // 0: colour correction parked (the identity as the custom matrix).
  FormMain->TimerWhiteBalanceTimer();
  EXPECT_EQ(CmBaseMatrix, IdentityColorMatrix);
  EXPECT_FLOAT_EQ(Property(sim::prop::ColourCorrection), 15.0f);
  for (int step = 1; step <= 4; ++step) FormMain->TimerWhiteBalanceTimer();
  EXPECT_EQ(api::journalOf("BrcamOneShotAutoWhiteBalanceEx").size(), 3u);
  ASSERT_TRUE(NewRenders(3));
  FormMain->TimerWhiteBalanceTimer();  // 5: digital correction, colour correction back
  EXPECT_FALSE(FormMain->TimerWhiteBalance->isActive());
  EXPECT_EQ(CmBaseMatrix, modeThree);
  // Each choice sets its mode, then runs its matrix as the custom one.
  const auto modes = PropertyWrites(sim::prop::ColourCorrection);
  ASSERT_EQ(modes.size(), 4u);
  const double expected[4] = {0, 15, 3, 15};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(modes[i].arg("value")->real, expected[i]) << i;
  EXPECT_EQ(Reg("ColorCorrection"), 3);

  ASSERT_TRUE(NewRenders(3));
  const SpotWhiteBalanceRecord after = SpotAtCentre();
  EXPECT_NEAR(after.redOverGreen, 1.0f, 0.04f);
  EXPECT_NEAR(after.blueOverGreen, 1.0f, 0.04f);
  // A further tick does nothing.
  FormMain->TimerWhiteBalanceTimer();
  FormMain->TimerWhiteBalanceTimer();
  EXPECT_EQ(SpotWhiteBalanceWindow.count, 6);
  EXPECT_TRUE(MessageTexts().empty());
}

TEST_F(CameraSettingsTest, SpotAtTheImageEdgeBalancesInsideTheFrame) {
  TFormRegistry::WriteInteger("ModeExposure", 3);
  TFormRegistry::WriteInteger("ManExposure", 300);
  Cameras("177c:1770001");
  StartViewer();
  Camera()->setScene({sim::SceneKind::Flat, 0.5});
  FormMain->PlaceWhiteBalanceSpot(ImageWidth - 2, 3);
  FormMain->TimerWhiteBalance->stop();
  EXPECT_EQ(SpotWhiteBalanceWindow.x2, ImageWidth - 16);
  EXPECT_EQ(SpotWhiteBalanceWindow.y2, 0);
  EXPECT_EQ(SpotWhiteBalanceWindow.x, ImageWidth - 16);
  EXPECT_EQ(SpotWhiteBalanceWindow.y, ImageHeight - 16);
  for (int step = 0; step < 6; ++step) FormMain->TimerWhiteBalanceTimer();
  const auto passes = api::journalOf("BrcamOneShotAutoWhiteBalanceEx");
  ASSERT_EQ(passes.size(), 3u);
  for (const auto& p : passes) {
    EXPECT_EQ(p.result, 1) << p.text();
    EXPECT_LE(p.value("startX") + p.value("width"), ImageWidth);
    EXPECT_LE(p.value("startY") + p.value("height"), ImageHeight);
  }
  EXPECT_TRUE(MessageTexts().empty());
}

TEST_F(CameraSettingsTest, SpotIsRefusedWithAveragingAndAnalogFailureStopsTheJob) {
  TFormRegistry::WriteInteger("ModeExposure", 3);
  Cameras("177c:1770001");
  StartViewer();
  LiveFrame.FrameAverageCount.store(4);
  FormMain->PlaceSpot1->trigger();
  LiveFrame.FrameAverageCount.store(1);
  EXPECT_FALSE(FormMain->PlaceABWPointHere->isChecked());
  EXPECT_EQ(CountMessages("Spot White Balance not possible with the following features "
                          "enabled:\n- Frame averaging.\n- Binning."),
            1);
  // A dark field fails the analog pass; without "Digital" the job stops there
  // and the parked colour correction comes back.
  FormCM->ApplyColorCorrection(2, true, false);
  const ColorMatrix daylight = CmBaseMatrix;
  EXPECT_NE(daylight, IdentityColorMatrix);
  FormMain->Digital1->setChecked(false);
  Camera()->setScene({sim::SceneKind::Flat, 0.0});
  FormMain->PlaceWhiteBalanceSpot(ImageWidth / 2, ImageHeight / 2);
  FormMain->TimerWhiteBalanceTimer();
  EXPECT_EQ(CmBaseMatrix, IdentityColorMatrix);
  FormMain->TimerWhiteBalanceTimer();
  EXPECT_FALSE(FormMain->TimerWhiteBalance->isActive());
  EXPECT_EQ(CmBaseMatrix, daylight);
  EXPECT_EQ(FormCM->RadioGroupCMItems->checkedId(), 1);
  EXPECT_TRUE(HasMessageStartingWith("Error: "));
}

// ---- Frame rate, flip, cooling ----------------------------------------------------------------

TEST_F(CameraSettingsTest, FrameRateModesAndPicks) {
  Cameras("160c:1600001");
  StartViewer();
  // Settings default: adaptive to 100 %, the rate list disabled.
  EXPECT_TRUE(FormMain->FrameRateAdaptiveMax->isChecked());
  EXPECT_TRUE(FormMain->Adaptiveto1001->isChecked());
  EXPECT_FALSE(FormMain->Framerate->menuAction()->isEnabled());

  const std::vector<float> offered = Camera()->availableFrameRates();
  ASSERT_GE(offered.size(), 4u);
  std::array<float, 5> four{offered[0], offered[1], offered[2], offered[3], 0};
  const FrameRateMenu menu = FrameRateMenuOf(four);
  ASSERT_TRUE(FormMain->EnumerateFrameRates(false, false, false));
  for (std::size_t i = 0; i < 4; ++i) {
    QAction* item = FormMain->FrameRateItems[i];
    if (i > 0) {
      EXPECT_EQ(item->isVisible(), menu.shown[i]) << i;
    }
    if (menu.shown[i]) {
      EXPECT_EQ(item->text().toStdString(), menu.captions[i]) << i;
    }
  }
  EXPECT_EQ(FormMain->StatusBar->PanelText(5), " " + FrameRateText(Camera()->frameRate()));

  // Adaptive to 100 %: the last offered rate, again at every tick.
  FormMain->TimerMaximizeFramerate->start();
  FormMain->TimerMaximizeFramerateTimer();
  EXPECT_NEAR(Camera()->frameRate(), TextToFloatDef(menu.pickLast, 0), 0.01);
  EXPECT_TRUE(FormMain->TimerMaximizeFramerate->isActive());
  // Adaptive to 50 %: the one before.
  FormMain->Adaptiveto501->trigger();
  EXPECT_TRUE(FormMain->FrameRateAdaptiveHigh->isChecked());
  EXPECT_EQ(Reg("OptimizeFramerate"), 3);
  FormMain->TimerMaximizeFramerateTimer();
  EXPECT_NEAR(Camera()->frameRate(), TextToFloatDef(menu.pickSecondLast, 0), 0.01);
  // A pick within 0.25 fps of the current rate is not set again.
  api::clearJournal();
  FormMain->TimerMaximizeFramerateTimer();
  EXPECT_TRUE(api::journalOf("BrcamSetFormat").empty());
  // "Keep at current max." picks once and stops the timer.
  FormMain->OptimizeFramerate1->trigger();
  FormMain->TimerMaximizeFramerateTimer();
  EXPECT_NEAR(Camera()->frameRate(), TextToFloatDef(menu.pickLast, 0), 0.01);
  EXPECT_FALSE(FormMain->TimerMaximizeFramerate->isActive());
  // Manual: the list is enabled and an item sets its rate.
  FormMain->Nabua1->trigger();
  EXPECT_TRUE(FormMain->Dontcare1->isChecked());
  EXPECT_TRUE(FormMain->Framerate->menuAction()->isEnabled());
  EXPECT_EQ(Reg("OptimizeFramerate"), 0);
  FormMain->FrameRateItems[1]->trigger();
  EXPECT_NEAR(Camera()->frameRate(), offered[1], 0.01);
  EXPECT_EQ(FormMain->StatusBar->PanelText(5), " " + FrameRateText(offered[1]));
  FormMain->TimerMaximizeFramerateTimer();
  EXPECT_FALSE(FormMain->TimerMaximizeFramerate->isActive());

  // A sensor-region change starts the tuning again.
  FormMain->N640x4801->trigger();
  EXPECT_TRUE(FormMain->TimerMaximizeFramerate->isActive());

  // A failed query is reported and leaves the items.
  const QString caption = FormMain->FrameRateItems[0]->text();
  sim::Simulator::instance().unplug(0);
  EXPECT_FALSE(FormMain->EnumerateFrameRates(true, false, false));
  EXPECT_EQ(FormMain->FrameRateItems[0]->text(), caption);
  sim::Simulator::instance().plug(0);

  // The mode comes back at the next start.
  FormMain->FrameRateAdaptiveHigh->trigger();
  EndRun();
  StartViewer();
  EXPECT_TRUE(FormMain->FrameRateAdaptiveHigh->isChecked());
  EXPECT_TRUE(FormMain->Adaptiveto501->isChecked());
}

TEST_F(CameraSettingsTest, ARateItemWithoutARateChangesNothing) {
  Cameras("none");
  Start();
  FormMain->Dontcare1->trigger();
  QAction* item = FormMain->FrameRateItems[0];
  ASSERT_EQ(item->text().toStdString(), "? fps");
  FormMain->StatusBar->SetPanelText(5, " Live");
  ASSERT_NE(FormMainFloat, nullptr);
  QLabel* label = FormMainFloat->LabelFrameRate;
  ASSERT_NE(label, nullptr);
  const std::string labelText = label->text().toStdString();
  item->trigger();
  EXPECT_EQ(FormMain->StatusBar->PanelText(5), " Live");
  EXPECT_EQ(label->text().toStdString(), labelText);
  EXPECT_FALSE(FormMain->SetFrameRateFromText("? fps"));
}

TEST_F(CameraSettingsTest, FlipIsSentAndRestored) {
  Cameras("160c:1600001");
  StartViewer();
  EXPECT_TRUE(FormMain->None4->isChecked());
  FormMain->XY1->trigger();
  EXPECT_TRUE(FormMain->XY1->isChecked());
  EXPECT_FLOAT_EQ(Property(sim::prop::Flip), 3.0f);
  FormMain->X1->trigger();
  EXPECT_FLOAT_EQ(Property(sim::prop::Flip), 1.0f);
  EXPECT_EQ(Reg("FlipImage"), 1);
  EndRun();
  StartViewer();
  EXPECT_TRUE(FormMain->X1->isChecked());
  EXPECT_FLOAT_EQ(Property(sim::prop::Flip), 1.0f);
}

// The Camera menu's copies of the white-balance and cooling buttons act and show their ticks.
TEST_F(CameraSettingsTest, CameraMenuCopiesOfTheButtonsActAndFollowTheirStates) {
  Cameras("186c:1860001");
  StartViewer();
  FormMain->CameraMenuWhiteBalanceSpot->trigger();
  EXPECT_TRUE(FormMain->PlaceABWPointHere->isChecked());  // the next click places the spot
  const bool autoBefore = FormMain->AutoWhiteBalance->isChecked();
  FormMain->CameraMenuAutoWhiteBalance->trigger();
  EXPECT_NE(FormMain->AutoWhiteBalance->isChecked(), autoBefore);
  EXPECT_EQ(FormMain->CameraMenuAutoWhiteBalance->isChecked(), !autoBefore);
  FormMain->CameraMenuAutoWhiteBalance->trigger();
  EXPECT_EQ(FormMain->AutoWhiteBalance->isChecked(), autoBefore);
  EXPECT_EQ(FormMain->CameraMenuAutoWhiteBalance->isChecked(), autoBefore);
  // Ticks shown when the menu opens: set elsewhere in between.
  for (bool on : {true, false}) {
    if (FormMain->AutoWhiteBalance->isChecked() != on) FormMain->SetWhiteBalanceMode(1);  // toggles
    if (FormMain->CameraCoolingOnOff1->isChecked() != on) FormMain->CameraCoolingOnOff1->trigger();
    ASSERT_EQ(FormMain->AutoWhiteBalance->isChecked(), on);
    ASSERT_EQ(FormMain->CameraCoolingOnOff1->isChecked(), on);
    Q_EMIT FormMain->Camera1->aboutToShow();
    EXPECT_EQ(FormMain->CameraMenuAutoWhiteBalance->isChecked(), on);
    EXPECT_EQ(FormMain->CameraMenuCooling->isChecked(), on);
  }
}

TEST_F(CameraSettingsTest, CoolingReadsTheTemperatureBackOnModel186) {
  Cameras("186c:1860001");
  StartViewer();
  EXPECT_TRUE(FormMain->EnablePeltierCooling1->isEnabled());
  EXPECT_TRUE(FormMain->ToolButtonEnableCooling->isEnabled());
  // The button-bar menu's switch of the cooling button.
  QAction* onOff = FormMain->CameraCoolingOnOff1;
  EXPECT_EQ(onOff->text().toStdString(), "Camera Cooling On/Off");
  EXPECT_TRUE(FormMain->PopupMenuSettings->actions().contains(onOff));
  EXPECT_TRUE(onOff->isEnabled());
  FormMain->TimerAskTemperatureTimer();
  EXPECT_EQ(FormMain->ActualTemperature1->text().toStdString(), "Temperature : 30.00'C");

  api::clearJournal();
  FormMain->EnableCooling1->trigger();
  EXPECT_TRUE(FormMain->EnableCooling1->isChecked());
  EXPECT_TRUE(FormMain->EnableCooling2->isChecked());
  EXPECT_TRUE(FormMain->ToolButtonEnableCooling->isChecked());
  EXPECT_TRUE(FormMain->TimerAskTemperature->isActive());
  const auto writes = PropertyWrites(sim::prop::Cooling);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].arg("value")->real, -5.0);
  EXPECT_EQ(writes[0].value("flags"), std::int64_t(std::int32_t(0x80000000u)));

  // Simulated time runs fast until the sensor is below freezing.
  FormMain->TimerAskTemperature->stop();
  sim::setTimeSpeed(400.0);
  ASSERT_TRUE(PumpUntil([&] { return Camera()->temperature() < -1; }, 20000));
  FormMain->TimerAskTemperatureTimer();
  const std::string text = FormMain->ActualTemperature2->text().toStdString();
  ASSERT_EQ(text.rfind("Temperature : -", 0), 0u) << text;
  ASSERT_EQ(text.substr(text.size() - 2), "'C");
  const float shown = std::stof(text.substr(14, text.size() - 16));
  EXPECT_LT(shown, -0.9f);
  EXPECT_GT(shown, -5.01f);
  EXPECT_EQ(FormMain->ToolButtonEnableCooling->toolTip().toStdString(), text);
  sim::setTimeSpeed(1.0);

  // The tool button switches it off again.
  api::clearJournal();
  FormMain->ToolButtonEnableCooling->click();
  EXPECT_FALSE(FormMain->EnableCooling1->isChecked());
  EXPECT_FALSE(FormMain->TimerAskTemperature->isActive());
  ASSERT_EQ(PropertyWrites(sim::prop::Cooling).size(), 1u);
  EXPECT_EQ(PropertyWrites(sim::prop::Cooling)[0].value("flags"), 0);
}

TEST_F(CameraSettingsTest, CoolingOnOtherModelsOnlyInforms) {
  Cameras("177c:1770001");
  StartViewer();
  EXPECT_FALSE(FormMain->EnablePeltierCooling1->isEnabled());
  FormMain->TimerAskTemperatureTimer();
  EXPECT_EQ(FormMain->ActualTemperature1->text().toStdString(), "Temperature : Unknown");
  api::clearJournal();
  FormMain->ToolButtonEnableCooling->setEnabled(true);
  FormMain->ToolButtonEnableCooling->click();
  EXPECT_EQ(CountMessages("This camera does not support active cooling."), 1);
  EXPECT_FALSE(FormMain->EnableCooling1->isChecked());
  EXPECT_FALSE(FormMain->ToolButtonEnableCooling->isChecked());
  EXPECT_TRUE(PropertyWrites(sim::prop::Cooling).empty());
}

TEST_F(CameraSettingsTest, DefectCorrectionAndDevicePages) {
  Cameras("177c:1770001");
  StartViewer();
  FormMain->SoftwareCorrection1->trigger();
  std::int32_t flags = 0;
  Property(sim::prop::DefectCorrection, &flags);
  EXPECT_EQ(flags, sim::prop::FlagOn);
  FormMain->SoftwareCorrection1->trigger();
  Property(sim::prop::DefectCorrection, &flags);
  EXPECT_EQ(flags, 0);
  // The device library has no property page here: the user is told.
  FormMain->Propertiespage1->trigger();
  EXPECT_EQ(CountMessages("The camera library offers no property page for this camera."), 1);

  // "Windows page" > "Format" asks the device library for its video format
  // page, which it has not either.
  auto* pages = FormMain->findChild<QMenu*>("Windowspage1");
  ASSERT_NE(pages, nullptr);
  QAction* format = FormMain->findChild<QAction*>("Format1");
  ASSERT_NE(format, nullptr);
  EXPECT_TRUE(pages->actions().contains(format));
  EXPECT_EQ(format->text().toStdString(), "Format");
  const char* const noFormatPage = "The camera library offers no video format page for this camera.";
  api::clearJournal();
  format->trigger();
  EXPECT_EQ(api::journalOf("BrcamDisplayVideoFormatPage").size(), 1u);
  EXPECT_EQ(CountMessages(noFormatPage), 1);
  // Without a camera it does nothing.
  FormMain->ReleaseCamera();
  ASSERT_EQ(CurrentCameraHandle, 0u);
  api::clearJournal();
  format->trigger();
  EXPECT_TRUE(api::journalOf("BrcamDisplayVideoFormatPage").empty());
  EXPECT_EQ(CountMessages(noFormatPage), 1);
}

// ---- Snapshot settings -----------------------------------------------------------------------

TEST_F(CameraSettingsTest, SnapshotRecordReachesTheDeviceLibrary) {
  Cameras("423c:4230001");
  StartViewer();
  ASSERT_NE(FormSnapshot, nullptr);
  EXPECT_TRUE(FormSnapshot->CheckBoxUseSnapShot->isChecked());
  EXPECT_TRUE(FormMain->SnapshotSettings1->isEnabled());

  FormSnapshot->TrackBarExposure->setValue(30000);
  EXPECT_FLOAT_EQ(SnapshotExposureMs, 3750.0f);
  EXPECT_EQ(FormSnapshot->GroupBoxSnapshotExp->title().toStdString(),
            " Snapshot  Exposure :3.750s");
  EXPECT_EQ(Reg("SnapshotExposure"), 30000);
  FormSnapshot->TrackBarGain->setValue(20);
  EXPECT_FLOAT_EQ(SnapshotGainValue, 2.0f);
  EXPECT_EQ(FormSnapshot->GroupBoxSnapshotGain->title().toStdString(), " Snapshot Gain :2.000");

  // A binned live view is captured at full resolution.
  FormMain->N1600x1200x2binning1->trigger();
  ASSERT_EQ(SnapshotSizeFactor, 2u);
  FormSnapshot->TrackBarExposure->setValue(8000);  // 18.96 ms, 20 at 50 Hz
  QvcamSnapshotSettings record;
  ASSERT_TRUE(FormSnapshot->FillSnapshotRecord(&record));
  EXPECT_EQ(record.format.width, ULONG(ImageWidth) * 2);
  EXPECT_EQ(record.format.height, ULONG(ImageHeight) * 2);
  EXPECT_FLOAT_EQ(record.exposure, 20.0f);
  EXPECT_FLOAT_EQ(record.gainRed, Property(sim::prop::RedGain));
  EXPECT_FLOAT_EQ(record.gainGreen2, Property(sim::prop::Green2Gain));

  std::vector<BYTE> raw(std::size_t(record.format.width) * record.format.height);
  api::clearJournal();
  ASSERT_TRUE(WrapBrcam->TakeSnapshot(CurrentCameraHandle, &record, raw.data()));
  const auto shots = api::journalOf("BrcamTakeSnapshot");
  ASSERT_EQ(shots.size(), 1u);
  const api::JournalEntry& shot = shots[0];
  const struct {
    const char* name;
    double value;
  } reals[] = {{"exposure", record.exposure},     {"gain", record.gain},
               {"gainRed", record.gainRed},       {"gainBlue", record.gainBlue},
               {"gainGreen1", record.gainGreen1}, {"gainGreen2", record.gainGreen2},
               {"control1", record.control1},     {"timeout", record.timeout}};
  for (const auto& r : reals) {
    ASSERT_NE(shot.arg(r.name), nullptr) << r.name;
    EXPECT_EQ(shot.arg(r.name)->real, r.value) << r.name;
  }
  const struct {
    const char* name;
    std::int64_t value;
  } words[] = {{"control0", record.control0},
               {"control2", record.control2},
               {"format.xOffset", record.format.xOffset},
               {"format.yOffset", record.format.yOffset},
               {"format.width", record.format.width},
               {"format.height", record.format.height},
               {"format.pixelFormat", record.format.pixelFormat},
               {"format.subSampleX", record.format.subSampleX},
               {"format.flagsX", record.format.flagsX},
               {"format.subSampleY", record.format.subSampleY},
               {"format.flagsY", record.format.flagsY},
               {"reserved0", record.reserved[0]},
               {"reserved5", record.reserved[5]}};
  for (const auto& w : words) EXPECT_EQ(shot.value(w.name), w.value) << w.name;
  EXPECT_FLOAT_EQ(record.timeout, 2 * 20.0f + 5000);

  // The settings come back with the window at the next start.
  EndRun();
  StartViewer();
  EXPECT_EQ(FormSnapshot->TrackBarExposure->value(), 8000);
  EXPECT_EQ(FormSnapshot->TrackBarGain->value(), 20);
  EXPECT_FLOAT_EQ(SnapshotGainValue, 2.0f);
}

TEST_F(CameraSettingsTest, SnapshotDerivationComplianceAndSensorClock) {
  Cameras("423c:4230001");
  StartViewer();
  FormMain->SetExposureMode(3);
  FormMain->N1600x1200x2binning1->trigger();
  Camera()->setProperty(sim::prop::Gain, 2.0f, 0);
  Camera()->setProperty(sim::prop::Exposure, 10.0f, 0);
  FormSnapshot->TrackBarGain->setValue(10);

  // "Qulality": 2 x 10 ms x 2 x 2 / gain 1 = 80 ms.
  ASSERT_TRUE(FormSnapshot->CalculateParameters(true));
  EXPECT_NEAR(SnapshotExposureMs, 80.0f, 0.01f);
  EXPECT_TRUE(FormSnapshot->CheckBoxUseSnapShot->isChecked());
  EXPECT_TRUE(FormSnapshot->CheckCompliance());
  EXPECT_TRUE(MessageTexts().empty());

  // The live exposure changes: the warning; OK refuses, Cancel suppresses it.
  Camera()->setProperty(sim::prop::Exposure, 20.0f, 0);
  const std::string warning =
      "Parameters are not compliant with preview settings.\nOn the Snapshot panel, use the arrow "
      "button to calculate compliant parameters.\n\nNote: Autoexposure must be disabled.\n\nClick "
      "Cancel to suppress this message in the future.";
  EXPECT_FALSE(FormSnapshot->CheckCompliance());
  EXPECT_EQ(FlagsOf(warning), vcl::MB_OKCANCEL | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
  EXPECT_FALSE(SnapshotComplianceSuppressed);
  SetAnswer([](const vcl::Message&) { return vcl::IDCANCEL; });  // clears the record
  EXPECT_TRUE(FormSnapshot->CheckCompliance());
  EXPECT_TRUE(SnapshotComplianceSuppressed);
  EXPECT_EQ(CountMessages(warning), 1);
  EXPECT_TRUE(FormSnapshot->CheckCompliance());
  EXPECT_EQ(CountMessages(warning), 1) << "not shown again";

  // The capture sets the chosen sensor clock, takes the still through the
  // still-image window with the snapshot record, and restores the camera's clock.
  FormSnapshot->CheckBoxAutoGetParameters->setChecked(false);
  FormSnapshot->ComboBoxClock->setCurrentIndex(3);
  const float clock = Property(sim::prop::SensorClock);
  api::clearJournal();
  EXPECT_TRUE(FormSnapshot->Capture());
  const auto snapshots = api::journalOf("BrcamTakeSnapshot");
  ASSERT_EQ(snapshots.size(), 1u);
  // A binned live view is captured at full resolution.
  EXPECT_EQ(HighResImageWidth, ImageWidth * int(SnapshotSizeFactor));
  EXPECT_EQ(HighResImageHeight, ImageHeight * int(SnapshotSizeFactor));
  const auto clocks = PropertyWrites(sim::prop::SensorClock);
  ASSERT_EQ(clocks.size(), 2u);
  EXPECT_EQ(clocks[0].arg("value")->real, 3.0);
  EXPECT_EQ(clocks[1].arg("value")->real, double(clock));
  EXPECT_FLOAT_EQ(Property(sim::prop::SensorClock), clock);

  // "As preview" takes the live values and clears "Use Snapshot".
  FormSnapshot->RadioGroupOptionsItems->button(0)->setChecked(true);
  ASSERT_TRUE(FormSnapshot->CalculateParameters(true));
  EXPECT_EQ(FormSnapshot->TrackBarGain->value(), 20);
  EXPECT_NEAR(SnapshotExposureMs, 20.0f, 0.01f);
  EXPECT_FALSE(FormSnapshot->CheckBoxUseSnapShot->isChecked());
  EXPECT_FALSE(FormSnapshot->TrackBarExposure->isEnabled());
  EXPECT_TRUE(FormSnapshot->CalculateParameters(false));
}

TEST_F(CameraSettingsTest, SnapshotWindowFollowsItsMenuItem) {
  Cameras("423c:4230001");
  StartViewer();
  FormMain->SnapshotSettings1->trigger();
  EXPECT_TRUE(FormMain->SnapshotSettings1->isChecked());
  EXPECT_TRUE(FormMain->SnapshotSettingsPopUp2->isChecked());
  EXPECT_TRUE(FormSnapshot->isVisible());
  EXPECT_EQ(Reg("ToolbarSnapshotVisible"), 1);
  FormSnapshot->close();
  EXPECT_FALSE(FormMain->SnapshotSettings1->isChecked());
  EXPECT_FALSE(FormSnapshot->isVisible());
  EXPECT_EQ(Reg("ToolbarSnapshotVisible"), 0);
}

}  // namespace
