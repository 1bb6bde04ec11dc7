// The capture flow end to end on the simulated sensor-shift cameras: every
// capture index, what a build resolves, cancel, refusals and the completion
// actions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <functional>

#include "platform/brcamapi/Journal.h"
#include "platform/win/Paths.h"
#include "tests/viewer/still/CaptureFixture.h"
#include "viewer/camera/Cameracontrols.h"
#include "viewer/camera/Camerasettings.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitsnapshot.h"
#include "viewer/frame/Eventsound.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Unitsuperimage.h"
#include "viewer/still/Unitwrapsaj2k.h"
#include "tests/viewer/camera/RecordingSoundPlayer.h"

namespace {

namespace sim = platform::camsim;
namespace brcam = platform::brcamapi;

struct IndexCase {
  int index;
  int code;  // sent to the device library; 0: none (single still or refused)
  int width, height;  // the still image of a 160 x 120 frame; 0: the build fails
  const char* caption;
};

class CaptureTest : public CaptureFixture {
 protected:
  void CheckEveryIndex(const char* camera, const std::vector<IndexCase>& cases);
};

void CaptureTest::CheckEveryIndex(const char* camera, const std::vector<IndexCase>& cases) {
  StartOn(camera);
  ASSERT_EQ(ImageWidth, 160);
  ASSERT_EQ(ImageHeight, 120);
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(std::string(camera) + " index " + std::to_string(c.index));
    SetStillImageSize(1, 1);
    brcam::clearJournal();
    vcl::ClearRecordedMessages();
    ASSERT_TRUE(Grab(c.index));
    EXPECT_EQ(FormMain->StatusBar->PanelText(0), c.caption);
    EXPECT_EQ(FormMain->GrabHiResImage1->text().toStdString(), std::string("Capture ") + c.caption);
    EXPECT_EQ(TFormRegistry::ReadString("TwainSzStr"), std::string("Capture ") + c.caption);
    EXPECT_EQ(FormMainFloat->windowTitle().toStdString(), c.caption);
    const auto builds = brcam::journalOf("BrcamBuildHighResImageEx");
    if (c.code == 0) {
      EXPECT_TRUE(builds.empty());
    } else {
      ASSERT_EQ(builds.size(), 1u);
      EXPECT_EQ(builds[0].value("code"), c.code);
      // The window: the frame, centred in the 1280 x 1024 sensor.
      EXPECT_EQ(builds[0].value("window.width"), 160);
      EXPECT_EQ(builds[0].value("window.height"), 120);
      EXPECT_EQ(builds[0].value("window.xOffset"), 560);
      EXPECT_EQ(builds[0].value("window.yOffset"), 452);
    }
    if (c.width == 0) {
      EXPECT_FALSE(WorkerJobResult);
      EXPECT_EQ(HighResImageWidth, 1);
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{HighResModeNotAvailableText});
      continue;
    }
    if (c.index > 0) {
      EXPECT_TRUE(WorkerJobResult);
    }
    EXPECT_EQ(HighResImageWidth, c.width);
    EXPECT_EQ(HighResImageHeight, c.height);
    EXPECT_EQ(HighResViewWidth, c.width);
    EXPECT_EQ(HighResViewHeight, c.height);
    if (c.index > 0) {
      EXPECT_EQ(CaptureSizeFactor, c.width / 160);
    }
    EXPECT_GT(StillMean(1), 20.0);  // an image, not the empty buffer
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(CaptureInProgress.load(), 0);
    EXPECT_FALSE(HighResBuildActive.load());
  }
}

TEST_F(CaptureTest, EveryIndexOnTheColourCamera) {
  CheckEveryIndex("160c:1234567",
                  {{0, 0, 160, 120, "160 x 120 Demosaic"},
                   {1, 1, 160, 120, "160 x 120 Marlo color"},
                   {2, 2, 320, 240, "320 x 240 Marlo color"},
                   {3, 4, 480, 360, "480 x 360 Marlo color"},
                   {4, 8, 640, 480, "640 x 480 Marlo color"},
                   {5, 71, 480, 360, "480 x 360 KelvoEx color"},
                   {6, 35, 320, 240, "320 x 240 KelvoEx color"},
                   {7, 66, 160, 120, "160 x 120 KelvoNr color"}});
  // The colour camera's modes are all offered.
  for (QAction* a : {FormMain->Res51, FormMain->Res61, FormMain->Res71}) EXPECT_TRUE(a->isEnabled());
}

TEST_F(CaptureTest, EveryIndexOnTheMonochromeCamera) {
  CheckEveryIndex("160m:7654321",
                  {{0, 0, 160, 120, "160 x 120"},
                   {1, 0, 0, 0, "160 x 120 Marlo"},  // no raster 2 x 2 build for mono
                   {2, 35, 320, 240, "320 x 240 Marlo"},
                   {3, 71, 480, 360, "480 x 360 Marlo"},
                   {4, 39, 640, 480, "640 x 480 Marlo"},
                   {5, 39, 640, 480, "480 x 360 KelvoEx"},  // built 4 x, captioned 3 x
                   {6, 35, 320, 240, "320 x 240 KelvoEx"},
                   {7, 66, 160, 120, "160 x 120 KelvoNr"}});
  // The grey image of a mono camera.
  const std::size_t n = std::size_t(HighResImageWidth) * HighResImageHeight;
  for (std::size_t i = 0; i < n; i += 97) {
    ASSERT_EQ(HighResImageBuffer[3 * i], HighResImageBuffer[3 * i + 1]);
    ASSERT_EQ(HighResImageBuffer[3 * i], HighResImageBuffer[3 * i + 2]);
  }
}

// Amplitude of the component of a profile with `cycles` periods over its
// length, relative to its mean.
double Amplitude(const std::vector<double>& row, double cycles) {
  std::complex<double> acc = 0;
  const double n = double(row.size());
  const double mean = std::accumulate(row.begin(), row.end(), 0.0) / n;
  for (std::size_t i = 0; i < row.size(); ++i)
    acc += (row[i] - mean) * std::polar(1.0, -2 * std::numbers::pi * cycles * double(i) / n);
  return 2 * std::abs(acc) / n / mean;
}

// The strongest whole number of periods over the profile, leaving out the
// slow variations of the specimen's illumination.
int StrongestCycles(const std::vector<double>& row) {
  int best = 0;
  double strongest = 0;
  for (int k = 8; k <= int(row.size()) / 2; ++k)
    if (const double a = Amplitude(row, k); a > strongest) {
      strongest = a;
      best = k;
    }
  return best;
}

// The green profile along x of the still image, summed over the middle rows.
std::vector<double> GreenProfile() {
  std::vector<double> row(std::size_t(HighResImageWidth), 0.0);
  for (int y = HighResImageHeight / 8; y < HighResImageHeight * 7 / 8; ++y)
    for (int x = 0; x < HighResImageWidth; ++x)
      row[std::size_t(x)] += HighResImageBuffer[(std::size_t(y) * HighResImageWidth + x) * 3 + 1];
  return row;
}

TEST_F(CaptureTest, HighResolutionBuildResolvesBarsThatOneFrameCannot) {
  StartOn("160c:1234567");
  // Vertical bars 1.8 pixels apart: finer than the 2 pixels one frame can sample.
  const double period = 1.8;
  Camera()->setScene({sim::SceneKind::Grating, 0.45, period, 0.0, 0.9});
  ASSERT_TRUE(WrapBrcam->SetProperty(0, camprop::Exposure, 20.0f, 0));

  ASSERT_TRUE(Grab(0));
  ASSERT_EQ(HighResImageWidth, 160);
  const std::vector<double> frame = GreenProfile();
  ASSERT_TRUE(Grab(2));
  ASSERT_TRUE(WorkerJobResult);
  ASSERT_EQ(HighResImageWidth, 320);
  const std::vector<double> built = GreenProfile();

  // Over the 160 pixels of the frame the bars make 160 / period periods; one
  // frame samples them as false bars of 160 (1 - 1 / period) periods.
  const double trueCycles = 160 / period;
  const double falseCycles = 160 * (1 - 1 / period);
  EXPECT_NEAR(StrongestCycles(built), trueCycles, 1.0);
  EXPECT_NEAR(StrongestCycles(frame), falseCycles, 1.0);
  const double builtTrue = Amplitude(built, trueCycles);
  EXPECT_GT(builtTrue, 0.08);
  EXPECT_GT(builtTrue, 4 * Amplitude(built, falseCycles));
  EXPECT_GT(Amplitude(frame, falseCycles), 0.5 * builtTrue);
}

TEST_F(CaptureTest, CancelLeavesNoFileAndRestoresTheControls) {
  StartOn("160c:1234567", 2);  // 640 x 480
  // A capture that would save without asking: only a cancelled one writes nothing.
  for (QAction* a : {FormMain->Opensavedialogwhenhighresolutionimagecaptured1,
                     FormMain->InvenFileNameWhenSavingImage1})
    a->setChecked(true);
  ASSERT_TRUE(WrapBrcam->SetProperty(0, camprop::Exposure, 200.0f, 0));
  sim::setTimeSpeed(1);  // 64 shots of 200 ms: the build is still running when cancelled
  FormMain->SetCaptureResolution(4);
  const int before = WorkerJobsDone();
  FormMain->ToolButtonGrabAndProcess->click();
  EXPECT_EQ(FormMain->GrabButtonImage(), 64);
  EXPECT_EQ(CaptureInProgress.load(), 4);
  EXPECT_TRUE(HighResBuildActive.load());
  EXPECT_FALSE(FormMain->TimerReadParamaters->isActive());
  // The floating window swaps its grab button and resolution stepper for the cancel button.
  EXPECT_TRUE(FormMainFloat->BitBtnGrabHiRes->isHidden());
  EXPECT_TRUE(FormMainFloat->UpDownQuality->isHidden());
  EXPECT_EQ(FormMainFloat->BitBtnCancelBuildHighResImage->text().toStdString(), "Config ");
  ASSERT_TRUE(PumpUntil([] { return HighResPercent.load() > 0; }, 30000));
  EXPECT_TRUE(WrapBrcam->TimerShowProgress->isActive());
  // The grab button cancels while a build runs.
  FormMain->ToolButtonGrabAndProcess->click();
  ASSERT_TRUE(PumpUntil([&] { return WorkerJobsDone() > before; }, 30000));
  EXPECT_FALSE(WorkerJobResult);
  EXPECT_EQ(brcam::journalOf("BrcamBuildHighResImageEx").back().error, BRCAM_ERR_CANCELLED);
  // A cancel is no error to show.
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  EXPECT_EQ(CaptureInProgress.load(), 0);
  EXPECT_FALSE(HighResBuildActive.load());
  EXPECT_TRUE(FormMain->TimerReadParamaters->isActive());
  EXPECT_TRUE(FormMain->TimerMaximizeFramerate->isActive());  // adaptive frame rate is on
  // The progress timer puts the controls back once the build has ended.
  ASSERT_TRUE(PumpUntil([] { return !WrapBrcam->TimerShowProgress->isActive(); }, 5000));
  EXPECT_EQ(FormMain->GrabButtonImage(), 63);
  EXPECT_EQ(FormMain->PanelPreview->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(HighResStage.load(), 0);
  EXPECT_EQ(HighResPercent.load(), 0);
  EXPECT_EQ(FormSuperImage->StatusBarSuperImage->PanelText(1), "");
  EXPECT_FALSE(FormMainFloat->BitBtnGrabHiRes->isHidden());
  EXPECT_FALSE(FormMainFloat->UpDownQuality->isHidden());
  EXPECT_EQ(FormMainFloat->BitBtnCancelBuildHighResImage->text().toStdString(), "");
  EXPECT_TRUE(WorkFiles().empty());
  // The next capture is not cancelled.
  sim::setTimeSpeed(200);
  ASSERT_TRUE(WrapBrcam->SetProperty(0, camprop::Exposure, 20.0f, 0));
  ASSERT_TRUE(Grab(1));
  EXPECT_TRUE(WorkerJobResult);
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"OutputImage.bmp"});
}

TEST_F(CaptureTest, ProgressTimerShowsEachStageOnTheCancelButtonStatusGaugesAndTwain) {
  StartOn("160c:1234567");
  FormMain->TwainEnable1->setChecked(true);
  struct ProgressCase {
    int stage, percent;
    const char* caption;  // of the cancel button; nullptr: left as it was
    const char* status;   // status panel 1 of the still window
    const char* twainValue;
  };
  const ProgressCase cases[] = {
      {0, 35, "Acquire\n35% ", "Acquire 35% ", "TwainAcquireProgress"},
      {1, 60, "Marlo\n60%", "Marlo   60% ", "TwainAcquireProcess"},
      {2, 80, nullptr, nullptr, nullptr},
  };
  HighResBuildTag.store(1);
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE("stage " + std::to_string(c.stage));
    const std::string captionBefore = FormMainFloat->BitBtnCancelBuildHighResImage->text().toStdString();
    const std::string statusBefore = FormSuperImage->StatusBarSuperImage->PanelText(1);
    const int gaugeBefore = FormMain->StatusProgressGauge->value();
    HighResStage.store(c.stage);
    HighResPercent.store(c.percent);
    WrapBrcam->TimerShowProgressTimer();
    EXPECT_EQ(LastShownProgress, c.stage * 200 + c.percent);
    if (!c.caption) {
      EXPECT_EQ(FormMainFloat->BitBtnCancelBuildHighResImage->text().toStdString(), captionBefore);
      EXPECT_EQ(FormSuperImage->StatusBarSuperImage->PanelText(1), statusBefore);
      EXPECT_EQ(FormMain->StatusProgressGauge->value(), gaugeBefore);
      continue;
    }
    EXPECT_EQ(FormMainFloat->BitBtnCancelBuildHighResImage->text().toStdString(), c.caption);
    EXPECT_EQ(FormSuperImage->StatusBarSuperImage->PanelText(1), c.status);
    EXPECT_EQ(FormMain->StatusProgressGauge->value(), c.percent);
    EXPECT_EQ(FormSuperImage->Gauge->value(), c.percent);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef(c.twainValue, -1), c.percent);
  }
  // The build has ended: the next tick puts the controls back.
  HighResBuildTag.store(0);
  WrapBrcam->TimerShowProgressTimer();
  EXPECT_EQ(FormMainFloat->BitBtnCancelBuildHighResImage->text().toStdString(), "");
  EXPECT_EQ(FormSuperImage->StatusBarSuperImage->PanelText(1), "");
  EXPECT_EQ(FormMain->StatusProgressGauge->value(), 100);
  EXPECT_EQ(HighResStage.load(), 0);
  EXPECT_EQ(HighResPercent.load(), 0);
}

TEST_F(CaptureTest, ChecksRefuseModesThatCannotBeBuilt) {
  StartOn("160c:1234567");
  brcam::clearJournal();
  // Flipped images: indexes 5 and 6.
  FormMain->X1->setChecked(true);
  ASSERT_FALSE(FormMain->None4->isChecked());
  for (int index : {5, 6}) {
    vcl::ClearRecordedMessages();
    FormMain->SetCaptureResolution(index);
    FormMain->GrabHiResImage1->trigger();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Image Flipping is not allowed for this capture mode."});
    EXPECT_EQ(FlagsOf("Image Flipping is not allowed for this capture mode."),
              vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
    EXPECT_EQ(CaptureInProgress.load(), 0);
  }
  FormMain->None4->setChecked(true);
  // Frame averaging and binning: every index above 0.
  LiveFrame.FrameAverageCount.store(4);
  vcl::ClearRecordedMessages();
  FormMain->SetCaptureResolution(2);
  FormMain->GrabHiResImage1->trigger();
  ASSERT_EQ(MessageTexts().size(), 1u);
  EXPECT_EQ(MessageTexts()[0].rfind("To capture high resolution Marlo images", 0), 0u);
  LiveFrame.FrameAverageCount.store(1);
  LiveFrame.SoftwareBinning.store(1);
  vcl::ClearRecordedMessages();
  FormMain->GrabHiResImage1->trigger();
  EXPECT_EQ(MessageTexts().size(), 1u);
  LiveFrame.SoftwareBinning.store(-1);
  EXPECT_TRUE(brcam::journalOf("BrcamBuildHighResImageEx").empty());
  // Index 0 takes its still whatever the averaging.
  LiveFrame.FrameAverageCount.store(4);
  vcl::ClearRecordedMessages();
  SetStillImageSize(1, 1);
  ASSERT_TRUE(Grab(0));
  EXPECT_TRUE(MessageTexts().empty());
  EXPECT_EQ(HighResImageWidth, 160);
  LiveFrame.FrameAverageCount.store(1);
}

TEST_F(CaptureTest, ResolutionMenusStepsAndOverrides) {
  StartOn("160c:1234567");
  // The settings load chose index 2 for an empty key.
  EXPECT_EQ(FormMain->ResolutionIndex, 2);
  EXPECT_TRUE(FormMain->Res21->isChecked());
  EXPECT_TRUE(FormMain->Res22->isChecked());
  // A twin in the preview pop-up clicks its item in the tool-bar pop-up.
  FormMain->Res42->trigger();
  EXPECT_EQ(FormMain->ResolutionIndex, 4);
  EXPECT_TRUE(FormMain->Res41->isChecked());
  EXPECT_FALSE(FormMain->Res21->isChecked());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("KelvoXY", -1), 4);
  EXPECT_EQ(FormMain->Res41->text(), "640 x 480 Marlo color");
  EXPECT_EQ(FormMain->Res42->text(), "640 x 480 Marlo color");
  // Higher from 4 goes to Res5; lower from 5 to 4; nothing lower from 6 or 7.
  FormMain->Higherresulution1->trigger();
  EXPECT_EQ(FormMain->ResolutionIndex, 5);
  FormMain->Lowerresolution1->trigger();
  EXPECT_EQ(FormMain->ResolutionIndex, 4);
  FormMain->SetCaptureResolution(7);
  FormMain->Lowerresolution1->trigger();
  EXPECT_EQ(FormMain->ResolutionIndex, 7);
  // The loop wraps at the top; out-of-range values are clamped; negatives query.
  FormMain->LoopResolution1->trigger();
  EXPECT_EQ(FormMain->ResolutionIndex, 0);
  EXPECT_EQ(FormMain->SetCaptureResolution(8), 7);
  EXPECT_EQ(FormMain->SetCaptureResolution(-1), 7);
  // An override changes the tray text and the build, and goes with any index change.
  FormMain->SetCaptureResolution(2);
  FormMain->OverrideItems[3]->trigger();  // code 36
  EXPECT_EQ(HighResModeOverride.load(), 36);
  EXPECT_EQ(FormMain->TrayIcon1->toolTip().toStdString(),
            "Right click to capture 400 x 300 KelvoEx5 color");
  EXPECT_EQ(FormMain->StatusBar->PanelText(0), "320 x 240 Marlo color");
  brcam::clearJournal();
  ASSERT_TRUE(Grab(2));
  EXPECT_EQ(brcam::journalOf("BrcamBuildHighResImageEx").at(0).value("code"), 36);
  EXPECT_EQ(HighResImageWidth, 400);
  EXPECT_EQ(CaptureSizeFactor, 3);  // 2.5 x, rounded
  FormMain->SetCaptureResolution(3);
  EXPECT_EQ(HighResModeOverride.load(), 0);
  EXPECT_TRUE(FormMain->NONE5->isChecked());
}

// Models without live corrections lose those menus with the first caption
// refresh; the sensor-shift camera keeps them.
TEST_F(CaptureTest, ModelsWithoutLiveCorrectionsHideTheirMenus) {
  for (const char* camera : {"141c:1410001", "160c:1234567"}) {
    SCOPED_TRACE(camera);
    StartOn(camera);
    const bool kept = CameraModelId == 160;
    for (QMenu* menu : {FormMain->PixelBinning1, FormMain->BlackFrameCompensation1,
                        FormMain->ShadingCorrection1, FormMain->ShadingCorrection2,
                        FormMain->FrameAverage}) {
      EXPECT_EQ(menu->menuAction()->isVisible(), kept) << menu->title().toStdString();
      EXPECT_EQ(menu->menuAction()->isEnabled(), kept) << menu->title().toStdString();
    }
    EXPECT_EQ(FormMain->DarkFrame1->isVisible(), kept);
    if (!kept) EndRun();
  }
}

// The marked "Acquire Test Image" button is unmarked when a build has ended,
// whether it failed (no raster build on a mono camera) or succeeded.
TEST_F(CaptureTest, BuildEndUnmarksTheTestImageButton) {
  StartOn("160m:7654321");
  for (const int index : {1, 2}) {
    SCOPED_TRACE(index);
    FormMain->ToolButtonAcquireTestImage->setChecked(true);
    ASSERT_TRUE(Grab(index));
    EXPECT_EQ(bool(WorkerJobResult), index == 2);
    EXPECT_FALSE(FormMain->ToolButtonAcquireTestImage->isChecked());
  }
}

// The binding's engineering window: its caption, and its "BPP" radio group,
// whose item is the sample format of the window of a main-thread build.
TEST_F(CaptureTest, EngineeringWindowBppChoiceReachesTheDirectBuild) {
  StartOn("160c:1234567");
  EXPECT_EQ(WrapBrcam->windowTitle().toStdString(), "WrapBrcam");
  auto* group = WrapBrcam->findChild<QGroupBox*>("RadioGroupBPP");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->title().toStdString(), "BPP");
  const QList<QRadioButton*> items = group->findChildren<QRadioButton*>();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text().toStdString(), "8");
  EXPECT_EQ(items[1]->text().toStdString(), "10");
  EXPECT_TRUE(items[0]->isChecked());
  const std::pair<QRadioButton*, int> cases[] = {{items[0], 0}, {items[1], 1}, {items[0], 0}};
  for (const auto& [item, pixelFormat] : cases) {
    SCOPED_TRACE(item->text().toStdString());
    item->click();
    EXPECT_TRUE(item->isChecked());
    brcam::clearJournal();
    WrapBrcam->BuildHighResImage(1, false, false, 0);
    const auto builds = brcam::journalOf("BrcamBuildHighResImageEx");
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_EQ(builds[0].value("window.pixelFormat"), pixelFormat);
    EXPECT_EQ(builds[0].value("window.width"), 160);
  }
}

// Releases `button` over the tool button.
void MouseUp(QToolButton* target, Qt::MouseButton button) {
  const QPointF at(5, 5);
  const QPointF global = target->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// The grab tool button: the right button opens the snapshot settings; the
// others work the floating window's grab button when idle and its cancel
// button while a build runs (which gives back the grab button at once). The
// still-image button shows its window with any button.
TEST_F(CaptureTest, GrabAndStillButtonsByMouseButton) {
  StartOn("160c:1234567", 2);
  int snapshotClicks = 0, grabs = 0;
  QObject::connect(FormMain->SnapshotSettings1, &QAction::triggered, [&] { ++snapshotClicks; });
  QObject::connect(FormMain->GrabHiResImage1, &QAction::triggered, [&] { ++grabs; });
  // Model 160 has no snapshot input: the item is disabled and nothing opens.
  EXPECT_FALSE(FormMain->SnapshotSettings1->isEnabled());
  MouseUp(FormMain->ToolButtonGrabAndProcess, Qt::RightButton);
  EXPECT_EQ(snapshotClicks, 0);
  EXPECT_FALSE(FormSnapshot && FormSnapshot->isVisible());
  FormMain->SnapshotSettings1->setEnabled(true);
  MouseUp(FormMain->ToolButtonGrabAndProcess, Qt::RightButton);
  EXPECT_EQ(snapshotClicks, 1);
  EXPECT_EQ(grabs, 0);
  EXPECT_EQ(FormMain->GrabButtonImage(), 63);

  ASSERT_TRUE(WrapBrcam->SetProperty(0, camprop::Exposure, 200.0f, 0));
  sim::setTimeSpeed(1);  // the build is still running when cancelled
  FormMain->SetCaptureResolution(4);
  const int before = WorkerJobsDone();
  MouseUp(FormMain->ToolButtonGrabAndProcess, Qt::MiddleButton);
  EXPECT_EQ(grabs, 1);
  EXPECT_EQ(FormMain->GrabButtonImage(), 64);
  EXPECT_TRUE(FormMainFloat->BitBtnGrabHiRes->isHidden());
  ASSERT_TRUE(PumpUntil([] { return HighResPercent.load() > 0; }, 30000));
  FormMain->ToolButtonGrabAndProcess->click();
  EXPECT_EQ(snapshotClicks, 1);
  EXPECT_EQ(grabs, 1);
  EXPECT_EQ(FormMain->GrabButtonImage(), 63);
  EXPECT_FALSE(FormMainFloat->BitBtnGrabHiRes->isHidden());
  EXPECT_FALSE(FormMainFloat->UpDownQuality->isHidden());
  ASSERT_TRUE(PumpUntil([&] { return WorkerJobsDone() > before; }, 30000));
  EXPECT_FALSE(WorkerJobResult);
  sim::setTimeSpeed(200);

  for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton, Qt::LeftButton}) {
    FormSuperImage->hide();
    if (button == Qt::LeftButton)
      FormMain->ToolButtonHighResolutionStilImage->click();
    else
      MouseUp(FormMain->ToolButtonHighResolutionStilImage, button);
    EXPECT_TRUE(FormSuperImage->isVisible()) << int(button);
  }
  FormSuperImage->hide();
}

// The automatic exposure flag of the camera's exposure property, as the calls
// that set property 20 left it (in the order of the calls).
std::vector<bool> AutoExposureWrites() {
  std::vector<bool> writes;
  for (const auto& e : brcam::journalOf("BrcamSetProperty"))
    if (e.value("property") == 20) writes.push_back((e.value("flags") & camprop::FlagAuto) != 0);
  return writes;
}

TEST_F(CaptureTest, CompletionActions) {
  StartOn("160c:1234567");
  FormMain->ShowMessagewhenimagegrabbed1->setChecked(true);
  FormMain->Autoopenoutputwindowwhenhighresolutionimagecaptured1->setChecked(true);
  ASSERT_FALSE(FormSuperImage->isVisible());
  FormMain->show();
  FormMain->SetExposureMode(1);
  brcam::clearJournal();
  ASSERT_TRUE(Grab(2));
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"320 x 240 Marlo color capture complete..."});
  EXPECT_EQ(FlagsOf("320 x 240 Marlo color capture complete..."), vcl::MB_TOPMOST);
  EXPECT_TRUE(FormSuperImage->isVisible());
  // The still-image window shows the new image.
  EXPECT_EQ(HighResView.Width, 320);
  EXPECT_EQ(HighResView.Image, HighResImageBuffer);
  // The build ran with the automatic exposure fixed; the settings timer turns
  // it on again after the build.
  ASSERT_TRUE(PumpUntil([] { return !CaptureRestorePending; }, 5000));
  EXPECT_EQ(AutoExposureWrites(), (std::vector<bool>{false, true}));
  EXPECT_EQ(ExposureMode, 1);
}

TEST_F(CaptureTest, TwainRequestOnlyHandsTheImageOver) {
  StartOn("160c:1234567");
  FormMain->ShowMessagewhenimagegrabbed1->setChecked(true);
  FormMain->Autoopenoutputwindowwhenhighresolutionimagecaptured1->setChecked(true);
  TFormRegistry::WriteInteger("TwainAcquire", 3);
  ASSERT_TRUE(Grab(2));
  EXPECT_TRUE(MessageTexts().empty());
  EXPECT_FALSE(FormSuperImage->isVisible());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainAcquire", 0), 5);
  EXPECT_EQ(TFormRegistry::ReadString("TwainDrive"), "");
  // The hand-over bitmap in the private folder holds the still image.
  const std::string handOver = platform::win::privateFile("twswp.bmp");
  ASSERT_EQ(handOver, (dir_ / "run" / "quenfor" / "twswp.bmp").string());
  const std::string bmp = readFile(handOver);
  ASSERT_GT(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(bmp.size(), 54u + 320u * 240u * 3u);
  // The preview pauses for the stored time, then comes back.
  EXPECT_TRUE(FrameProcessingPaused.load());
  EXPECT_EQ(SavedPauseState, 0);
  EXPECT_EQ(FormMain->TimerTwainPausePreview->interval(), 2000);
  FormMain->TimerTwainPausePreviewTimer();
  EXPECT_FALSE(FrameProcessingPaused.load());
  EXPECT_EQ(SavedPauseState, -1);
}

// A request that comes while a capture runs waits for its end: the capture
// under way was not asked for by it and is not handed over; the next poll
// takes the request and its own capture is.
TEST_F(CaptureTest, ATwainRequestDuringACaptureWaitsForACaptureOfItsOwn) {
  StartOn("160c:1234567");
  // The polls are this test's own, not the timer's.
  FormMain->TimerTWAIN->stop();
  FormMain->SetCaptureResolution(2);
  const int before = WorkerJobsDone();
  FormMain->GrabHiResImage1->trigger();
  ASSERT_TRUE(HighResBuildActive.load());
  TFormRegistry::WriteInteger("TwainAcquire", 1);
  FormMain->TimerTWAINTimer();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainAcquire", 0), 1);
  ASSERT_TRUE(PumpUntil([&] { return WorkerJobsDone() > before; }));
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainAcquire", 0), 1);
  EXPECT_FALSE(std::filesystem::exists(platform::win::privateFile("twswp.bmp")));
  FormMain->TimerTWAINTimer();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainAcquire", 0), 3);
  ASSERT_TRUE(PumpUntil([&] { return WorkerJobsDone() > before + 1; }));
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainAcquire", 0), 5);
  EXPECT_TRUE(std::filesystem::exists(platform::win::privateFile("twswp.bmp")));
}

// With "Loop Acquire" a capture follows the last one at once, so the poll never
// finds the viewer idle: the loop's next capture takes the waiting request and
// is handed over.
TEST_F(CaptureTest, LoopAcquireAnswersAWaitingTwainRequestWithItsNextCapture) {
  StartOn("160c:1234567");
  FormMain->SetCaptureResolution(2);
  FormMain->TimerTWAIN->start();
  FormMain->LoopAcquire1->setChecked(true);
  const int before = WorkerJobsDone();
  FormMain->GrabHiResImage1->trigger();
  ASSERT_TRUE(HighResBuildActive.load());
  TFormRegistry::WriteInteger("TwainAcquire", 1);
  const bool answered = PumpUntil(
      [] { return TFormRegistry::ReadIntegerDef("TwainAcquire", 0) == 5; });
  FormMain->LoopAcquire1->setChecked(false);
  FormMain->TimerTWAIN->stop();
  ASSERT_TRUE(PumpUntil([] { return !HighResBuildActive.load(); }));
  EXPECT_TRUE(answered);
  EXPECT_GE(WorkerJobsDone(), before + 2);
  EXPECT_TRUE(std::filesystem::exists(platform::win::privateFile("twswp.bmp")));
}

// A new request that the source writes while the bitmap of an earlier one is
// being written (its application gave up) is not overwritten by the earlier
// answer; it stays for the next poll.
TEST_F(CaptureTest, ARequestWrittenDuringTheHandOverIsNotOverwritten) {
  StartOn("160c:1234567");
  // The poll is called by hand here; the viewer's own would take the request
  // while the capture is pumped.
  FormMain->TimerTWAIN->stop();
  TFormRegistry::WriteInteger("TwainAcquire", 3);
  platform::win::setAtomicFileTestHooks([] { TFormRegistry::WriteInteger("TwainAcquire", 1); });
  const bool grabbed = Grab(2);
  platform::win::setAtomicFileTestHooks(nullptr);
  ASSERT_TRUE(grabbed);
  ASSERT_EQ(TFormRegistry::ReadIntegerDef("TwainAcquire", 0), 1);
  const int before = WorkerJobsDone();
  FormMain->TimerTWAINTimer();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainAcquire", 0), 3);
  ASSERT_TRUE(PumpUntil([&] { return WorkerJobsDone() > before; }));
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainAcquire", 0), 5);
}

// The hand-over bitmap carries the resolution of the capture it holds, also
// after the magnification changed since the capture before: a single still and
// a build.
TEST_F(CaptureTest, TwainHandOverCarriesThisCapturesResolution) {
  TFormRegistry::WriteInteger("MagnificationCalDPIx100", 30000);
  TFormRegistry::WriteInteger("AddDPIinfo", 1);
  StartOn("160c:1234567");
  const std::string handOver = platform::win::privateFile("twswp.bmp");
  std::vector<int> dpis;
  const struct {
    int index;
    float magnification;
  } captures[] = {{0, 4.0f}, {2, 10.0f}};
  for (const auto& c : captures) {
    SCOPED_TRACE(c.index);
    FormMain->ShowMagnification(c.magnification, "Optics", true);
    TFormRegistry::WriteInteger("TwainAcquire", 3);
    ASSERT_TRUE(Grab(c.index));
    ASSERT_EQ(TFormRegistry::ReadIntegerDef("TwainAcquire", 0), 5);
    std::vector<BYTE> pixels(std::size_t(HighResImageWidth) * HighResImageHeight * 3);
    int size = int(pixels.size()), width = 0, height = 0, dpi = -1;
    ASSERT_TRUE(WrapSAJ2k->ReadBmp(handOver, pixels.data(), &size, 24, &width, &height, &dpi));
    EXPECT_GT(HighResImageDpi, 0);
    EXPECT_EQ(dpi, HighResImageDpi);
    dpis.push_back(dpi);
  }
  EXPECT_NE(dpis[0], dpis[1]);
}

TEST_F(CaptureTest, FastFocusDefersTheStillUntilTheRegionHasSettled) {
  StartOn("160c:1234567", 2);
  FormMain->ViewfinderMode1->trigger();
  ASSERT_TRUE(FormMain->FastFocusOn());
  ASSERT_EQ(ImageWidth, 640);  // FastFocus shows the subsampled full sensor
  ASSERT_TRUE(FormMain->N1280x1024x1->isChecked());
  FormMain->TimerDisableCaptureWhileChanfeImageSizeTimer();
  // The still leaves FastFocus first and waits for the region.
  FormMain->SetCaptureResolution(0);
  SetStillImageSize(1, 1);
  FormMain->GrabHiResImage1->trigger();
  EXPECT_TRUE(SavedFastFocus);
  EXPECT_FALSE(FormMain->FastFocusOn());
  EXPECT_TRUE(CaptureDeferred);
  EXPECT_EQ(HighResImageWidth, 1);
  EXPECT_FALSE(FormMain->GrabHiResImage1->isEnabled());
  // The end of the block takes the still in the restored region.
  FormMain->TimerDisableCaptureWhileChanfeImageSizeTimer();
  EXPECT_FALSE(CaptureDeferred);
  EXPECT_FALSE(FormMain->N1280x1024x1->isChecked());
  EXPECT_EQ(HighResImageWidth, 640);
  EXPECT_EQ(HighResImageHeight, 480);
  // FastFocus comes back with the settings timer.
  FormMain->TimerPositionStreadyTimer();
  EXPECT_TRUE(FormMain->FastFocusOn());
}

// A build asked for in FastFocus leaves FastFocus and runs in the region that
// FastFocus gives back; only when that region is the subsampled one is the
// build refused, and FastFocus stays.
TEST_F(CaptureTest, FastFocusBuildRunsInTheRegionItGivesBack) {
  StartOn("160c:1234567");
  FormMain->ViewfinderMode1->trigger();
  ASSERT_TRUE(FormMain->FastFocusOn());
  ASSERT_TRUE(FormMain->N1280x1024x1->isChecked());
  ASSERT_EQ(TFormRegistry::ReadIntegerDef("VievFinderSensorRegion", -1), 0);
  FormMain->TimerDisableCaptureWhileChanfeImageSizeTimer();
  vcl::ClearRecordedMessages();
  FormMain->SetCaptureResolution(1);
  const int before = WorkerJobsDone();
  FormMain->GrabHiResImage1->trigger();
  ASSERT_TRUE(MessageTexts().empty());
  EXPECT_FALSE(FormMain->FastFocusOn());
  ASSERT_TRUE(CaptureDeferred);
  FormMain->TimerDisableCaptureWhileChanfeImageSizeTimer();
  ASSERT_TRUE(PumpUntil([&] { return WorkerJobsDone() > before; }, 60000));
  EXPECT_TRUE(WorkerJobResult);
  EXPECT_EQ(HighResImageWidth, 160);
  EXPECT_EQ(HighResImageHeight, 120);
  EXPECT_TRUE(MessageTexts().empty());
  FormMain->TimerPositionStreadyTimer();
  EXPECT_TRUE(FormMain->FastFocusOn());

  // FastFocus entered from the subsampled region gives that region back.
  FormMain->ViewfinderMode1->trigger();
  ASSERT_FALSE(FormMain->FastFocusOn());
  FormMain->N1280x1024x1->trigger();
  FormMain->ViewfinderMode1->trigger();
  ASSERT_TRUE(FormMain->FastFocusOn());
  ASSERT_EQ(TFormRegistry::ReadIntegerDef("VievFinderSensorRegion", -1), 6);
  FormMain->TimerDisableCaptureWhileChanfeImageSizeTimer();
  vcl::ClearRecordedMessages();
  const int refusedBefore = WorkerJobsDone();
  FormMain->GrabHiResImage1->trigger();
  ASSERT_EQ(MessageTexts().size(), 1u);
  EXPECT_EQ(MessageTexts()[0].rfind("To capture high resolution Marlo images", 0), 0u);
  EXPECT_TRUE(FormMain->FastFocusOn());
  EXPECT_FALSE(CaptureDeferred);
  EXPECT_EQ(CaptureInProgress.load(), 0);
  EXPECT_EQ(WorkerJobsDone(), refusedBefore);
}

// A region change blocks every capture road until the block ends; its end
// gives them back (the floating grab button not in calibration-only mode) and
// applies the manual exposure again.
TEST_F(CaptureTest, RegionChangeBlocksEveryCaptureRoadUntilTheBlockEnds) {
  StartOn("160c:1234567", 2);
  ASSERT_NE(FormMainFloat, nullptr);
  ASSERT_NE(FormSuperImage, nullptr);
  QWidget* floatGrab = FormMainFloat->BitBtnGrabHiRes;
  QAction* grabAndProcess = FormSuperImage->GrabandProcess1;
  QAction* grabAndProcessMenu = FormSuperImage->GrabandProcess2;
  FormMain->SetExposureMode(ExposureModeManual);
  struct Case {
    bool calibrationOnly;
    QAction* region;
  };
  for (const Case& c : {Case{false, FormMain->N800x6001}, Case{true, FormMain->N640x4801}}) {
    SCOPED_TRACE(c.calibrationOnly ? "calibration only" : "full application");
    FormMain->Makethisacalibrationapplicationonly1->setChecked(c.calibrationOnly);
    c.region->trigger();
    EXPECT_TRUE(FormMain->TimerDisableCaptureWhileChanfeImageSize->isActive());
    EXPECT_FALSE(FormMain->GrabHiResImage1->isEnabled());
    EXPECT_FALSE(floatGrab->isEnabled());
    EXPECT_FALSE(grabAndProcess->isEnabled());
    EXPECT_FALSE(grabAndProcessMenu->isEnabled());
    TFormRegistry::WriteInteger("ManExposure", -1);
    FormMain->TimerDisableCaptureWhileChanfeImageSizeTimer();
    EXPECT_FALSE(FormMain->TimerDisableCaptureWhileChanfeImageSize->isActive());
    EXPECT_TRUE(FormMain->GrabHiResImage1->isEnabled());
    EXPECT_EQ(floatGrab->isEnabled(), !c.calibrationOnly);
    EXPECT_TRUE(grabAndProcess->isEnabled());
    EXPECT_TRUE(grabAndProcessMenu->isEnabled());
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("ManExposure", -1),
              FormMain->TrackBarExposureChange->value());
  }
  FormMain->Makethisacalibrationapplicationonly1->setChecked(false);
}

// Every event sound lets the sound still playing finish: no request stops the
// player before it plays its own.
TEST_F(CaptureTest, EventSoundsLetThePlayingSoundFinish) {
  StartOn("160c:1234567");
  FormMain->show();
  FormMain->PlaySoundwhenimagegrabbed1->setChecked(true);
  FormMain->PlaySoundwhenimagesavedoropened1->setChecked(true);
  std::string answer;
  responder_.onFileDialog = [&answer](vcl::FileDialog& d) {
    d.fileName = answer;
    d.filterIndex = 1;
    return true;
  };
  vcl::InstallResponder(responder_);
  const struct {
    const char* name;
    std::string file;  // the dialog's answer
    std::function<void()> run;
    const char* sound;
  } cases[] = {
      {"capture completed", "", [this] { ASSERT_TRUE(Grab(2)); }, "CAMERA.WAV"},
      // The engineering "Grab non-threaded".
      {"direct capture", "", [] { FormMain->GrabHighResDirect(); }, "CAMERA.WAV"},
      {"snapshot saved", path("snapshot.bmp"), [] { FormMain->SavePreview1->trigger(); },
       "SOUND22.WAV"},
      {"copied to the clipboard", "", [] { FormMain->CopyToClipboard->trigger(); }, "SOUND111.WAV"},
      {"still image saved", path("still.bmp"), [] { FormSuperImage->SaveImage(true, false); },
       "SOUND22.WAV"},
      {"still image opened", path("still.bmp"), [] { FormSuperImage->LoadImage1->trigger(); },
       "SOUND49.WAV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.file;
    std::vector<std::string> sounds;
    SetEventSoundPlayer(std::make_unique<RecordingSoundPlayer>(&sounds));
    c.run();
    EXPECT_EQ(sounds, (std::vector<std::string>{std::string("open ") + c.sound, "play"}));
  }
  EXPECT_TRUE(std::filesystem::exists(path("snapshot.bmp")));
  EXPECT_TRUE(std::filesystem::exists(path("still.bmp")));
  SetEventSoundPlayer(nullptr);
}

}  // namespace
