// The device-change watch against the simulated cameras' plug and unplug: one
// check about 2 seconds (20 ticks) after the last device-change message, and
// the notices of the changes 0 -> 0 (once), 1 -> 0 and 0 -> 1. The device
// library announces each plug and unplug of a simulated camera, as the system
// does for a real one.
#include <QMessageBox>
#include <QWindow>
#include <algorithm>
#include <thread>
#include <vector>

#include "tests/support/RunProgram.h"
#include "tests/viewer/camera/StartupFixture.h"
#include "viewer/camera/Unitliverender.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitsnapshot.h"

namespace {

const std::string kNoCamera = "No camera found!\nClose program now?";
const std::string kUnplugged =
    "Camera unplugged!\nIt is highly recommended that you restart this program.\nClose program "
    "now?";
const std::string kPlugged =
    "Camera plugged!\nIt is highly recommended that you restart this program.\nClose program now?";

class DeviceChangeTest : public StartupFixture {
 protected:
  static void Ticks(int n) {
    for (int i = 0; i < n; ++i) WrapBrcam->TimerDeviceChangeTimer();
  }
  static std::size_t Checks() { return platform::brcamapi::journalOf("BrcamNumCameras").size(); }
  static platform::camsim::Simulator& Sim() { return platform::camsim::Simulator::instance(); }
  // The device library's announcement of a plug or unplug has restarted the
  // debounce once its posted message ran.
  static void ExpectAnnounced() {
    vcl::RunPostedWork();
    EXPECT_EQ(DeviceChangeCount, 0);
  }
};

TEST_F(DeviceChangeTest, NoCameraIsAskedOnce) {
  Cameras("none");
  SetAnswer([](const vcl::Message&) { return vcl::IDNO; });
  Start();
  Ticks(19);
  EXPECT_EQ(CountMessages(kNoCamera), 0);
  Ticks(1);
  ASSERT_EQ(CountMessages(kNoCamera), 1);
  EXPECT_EQ(FlagsOf(kNoCamera), vcl::MB_ICONQUESTION | vcl::MB_YESNO);
  EXPECT_FALSE(ApplicationTerminateRequested);
  // Later checks with still no camera stay silent.
  WrapBrcam->Dispatch(WM_DEVICECHANGE);
  Ticks(40);
  EXPECT_EQ(CountMessages(kNoCamera), 1);
}

// The last session left the floating camera window and the snapshot settings
// open, or the main window on top: with no camera, the question opens above
// them all (on top, transient for one of them, active) and is answered there.
TEST_F(DeviceChangeTest, NoCameraQuestionOpensAboveTheWindowsOnTop) {
  const struct {
    const char* name;
    bool tools, mainOnTop;
  } sessions[] = {
      {"camera window and snapshot settings open", true, false},
      {"main window on top", false, true},
  };
  for (const auto& session : sessions) {
    SCOPED_TRACE(session.name);
    Cameras("none");
    TFormRegistry::WriteInteger("ToolbarVisible", session.tools ? 1 : 0);
    TFormRegistry::WriteInteger("ToolbarSnapshotVisible", session.tools ? 1 : 0);
    Start();
    if (session.mainOnTop) FormMain->StayonTop1->trigger();
    std::vector<QWidget*> onTop;
    for (QWidget* w : {static_cast<QWidget*>(FormMain), static_cast<QWidget*>(FormMainFloat),
                       static_cast<QWidget*>(FormSnapshot)})
      if (w && w->isVisible() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        onTop.push_back(w);
    ASSERT_EQ(onTop.size(), session.tools ? 2u : 1u);

    // The real box, answered No once it is seen.
    vcl::RemoveResponder();
    bool seen = false, boxOnTop = false, active = false;
    const QWindow* transientFor = nullptr;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box->text().toStdString() != kNoCamera) return;
      poll.stop();
      seen = true;
      boxOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      transientFor = box->windowHandle()->transientParent();
      active = PumpUntil([box] { return box->isActiveWindow(); });
      box->button(QMessageBox::No)->click();
    });
    poll.start();
    Ticks(20);
    vcl::InstallResponder(responder_);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(boxOnTop);
    EXPECT_TRUE(std::any_of(onTop.begin(), onTop.end(),
                            [&](QWidget* w) { return w->windowHandle() == transientFor; }));
    EXPECT_TRUE(active);
    EXPECT_FALSE(ApplicationTerminateRequested);
    EndRun();
  }
}

TEST_F(DeviceChangeTest, YesToNoCameraEndsTheProgram) {
  Cameras("none");
  Start();
  Ticks(20);
  EXPECT_EQ(CountMessages(kNoCamera), 1);
  EXPECT_TRUE(ApplicationTerminateRequested);
}

TEST_F(DeviceChangeTest, UnplugAndPlugAgain) {
  Cameras("161c");
  SetAnswer([](const vcl::Message&) { return vcl::IDCANCEL; });  // the box is closed unconfirmed
  Start();
  Ticks(20);  // the first check records one camera without a notice
  EXPECT_TRUE(vcl::RecordedMessages().empty());
  ASSERT_NE(CurrentCameraHandle, 0u);

  ASSERT_NE(DeviceChangeCount, 0);
  ASSERT_TRUE(Sim().unplug(0));
  ExpectAnnounced();
  Ticks(19);
  EXPECT_EQ(CountMessages(kUnplugged), 0);
  Ticks(1);
  ASSERT_EQ(CountMessages(kUnplugged), 1);
  EXPECT_EQ(FlagsOf(kUnplugged), vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
  EXPECT_EQ(CurrentCameraHandle, 0u);
  EXPECT_FALSE(ApplicationTerminateRequested);

  ASSERT_NE(DeviceChangeCount, 0);
  ASSERT_TRUE(Sim().plug(0));
  ExpectAnnounced();
  Ticks(20);
  ASSERT_EQ(CountMessages(kPlugged), 1);
  EXPECT_EQ(FlagsOf(kPlugged), vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
  EXPECT_EQ(CountMessages(kNoCamera), 0);
}

TEST_F(DeviceChangeTest, ConfirmedUnplugNoticeEndsTheProgram) {
  Cameras("161c");
  Start();
  Ticks(20);
  Sim().unplug(0);
  WrapBrcam->Dispatch(WM_DEVICECHANGE);
  Ticks(20);
  EXPECT_EQ(CountMessages(kUnplugged), 1);
  EXPECT_TRUE(ApplicationTerminateRequested);
}

TEST_F(DeviceChangeTest, BurstOfMessagesGivesOneCheckAfterTheLast) {
  Cameras("161c");
  Start();
  Ticks(20);
  const std::size_t before = Checks();
  for (int burst = 0; burst < 3; ++burst) {
    WrapBrcam->Dispatch(WM_DEVICECHANGE);
    Ticks(5);  // 500 ms apart
  }
  EXPECT_EQ(Checks(), before);
  Ticks(14);
  EXPECT_EQ(Checks(), before);
  Ticks(1);  // 20 ticks after the third message
  EXPECT_EQ(Checks(), before + 1);
  Ticks(50);
  EXPECT_EQ(Checks(), before + 1);
}

TEST_F(DeviceChangeTest, ChangesFromSeveralCamerasAreSilent) {
  Cameras("161c,423c");
  TFormSelectCamera::ModalResponder = [](TFormSelectCamera& chooser) { chooser.BitBtn1Click(); };
  Start();
  Ticks(20);
  Sim().unplug(1);
  WrapBrcam->Dispatch(WM_DEVICECHANGE);
  Ticks(20);
  EXPECT_TRUE(vcl::RecordedMessages().empty()) << MessageTexts().front();
}

TEST_F(DeviceChangeTest, MessagePostedFromAnotherThreadOnTheRealTimer) {
  Cameras("161c");
  SetAnswer([](const vcl::Message&) { return vcl::IDCANCEL; });
  Start();
  Ticks(20);
  WrapBrcam->TimerDeviceChange->start();
  Sim().unplug(0);
  std::thread([] { PostDeviceChange(); }).join();
  ASSERT_TRUE(PumpUntil([] { return CountMessages(kUnplugged) == 1; }));
  EXPECT_EQ(CurrentCameraHandle, 0u);
}

// The camera pulled out during live view: from then on every render's
// conversion fails, until the watch closes the camera about 2 s later. Each
// message box is answered only after the program has gone on meanwhile
// (paints asked for, the watch's own timer ticking): no conversion box piles
// up behind "Camera unplugged!", indeed none opens (the watch's question says
// what happened), and the renders after it, without a camera, stay silent.
TEST_F(DeviceChangeTest, UnplugDuringLiveViewPilesUpNoConversionBoxes) {
  Cameras("161c");
  int open = 0;
  int mostOpen = 0;
  SetAnswer([&open, &mostOpen](const vcl::Message& m) {
    if (m.text == kUnplugged) return vcl::IDCANCEL;  // the viewer goes on
    if (m.text != FailedToConvertText) return vcl::IDOK;
    mostOpen = std::max(mostOpen, ++open);
    // Only the outermost box waits: the program runs until the watch has asked.
    if (open == 1)
      PumpUntil([] {
        FormMain->update();
        return CountMessages(kUnplugged) > 0;
      });
    --open;
    return vcl::IDOK;
  });
  Start();
  ASSERT_NE(CurrentCameraHandle, 0u);
  FormMain->resize(640, 480);
  FormMain->show();
  ASSERT_TRUE(PumpUntil([] { return PreviewDisplay.Image == PreviewRgbBuffer; }));
  WrapBrcam->TimerDeviceChange->start();
  ASSERT_TRUE(PumpUntil([] { return !FirstDeviceCheck; }));
  ASSERT_TRUE(vcl::RecordedMessages().empty()) << MessageTexts().front();

  platform::brcamapi::clearJournal();
  ASSERT_TRUE(Sim().unplug(0));
  auto failedConversions = [] {
    int n = 0;
    for (const auto& call : platform::brcamapi::journalOf("BrcamConvertFrameToRgb24"))
      n += call.result == 0;
    return n;
  };
  // Two renders at once, then one asked for (a paint) at every turn until the
  // watch has asked.
  FormMain->RenderPreview(true, true);
  FormMain->RenderPreview(true, true);
  ASSERT_TRUE(PumpUntil([] {
    FormMain->update();
    return CountMessages(kUnplugged) > 0;
  }));
  EXPECT_GE(failedConversions(), 2) << "no render ran while the camera was gone";
  EXPECT_LE(mostOpen, 1);
  EXPECT_EQ(CountMessages(FailedToConvertText), 0);
  EXPECT_EQ(CountMessages(kUnplugged), 1);
  EXPECT_EQ(CurrentCameraHandle, 0u);

  // Without a camera a render converts nothing and shows nothing.
  platform::brcamapi::clearJournal();
  vcl::ClearRecordedMessages();
  for (int i = 0; i < 3; ++i) FormMain->RenderPreview(true, true);
  FormMain->update();
  Pump(100);
  EXPECT_TRUE(platform::brcamapi::journalOf("BrcamConvertFrameToRgb24").empty());
  EXPECT_TRUE(vcl::RecordedMessages().empty()) << MessageTexts().front();
}

#ifdef QUENFOR_SIM_PROGRAM
// A person pulls the running viewer's camera out with quenfor-sim and puts it
// back: the viewer's own watch, on its real timer, shows both notices and
// closes the camera; the restart it recommends opens the camera again.
TEST_F(DeviceChangeTest, OutsideUnplugAndReplugReachTheRunningViewer) {
  Cameras("161c");
  SetAnswer([](const vcl::Message&) { return vcl::IDCANCEL; });  // boxes closed unconfirmed
  Start();
  const ULONG serial = CameraSerialNumberOf();
  ASSERT_EQ(serial, 16100001u);
  WrapBrcam->TimerDeviceChange->start();
  ASSERT_TRUE(PumpUntil([] { return !FirstDeviceCheck; }));
  EXPECT_TRUE(vcl::RecordedMessages().empty());
  ASSERT_NE(CurrentCameraHandle, 0u);

  auto run = quenfor::test::RunProgram({QUENFOR_SIM_PROGRAM, "unplug"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(PumpUntil([] { return CountMessages(kUnplugged) == 1; }));
  EXPECT_EQ(FlagsOf(kUnplugged), vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
  EXPECT_EQ(CurrentCameraHandle, 0u);
  EXPECT_EQ(platform::brcamapi::journalOf("BrcamCameraClose").size(), 1u);
  EXPECT_FALSE(ApplicationTerminateRequested);

  run = quenfor::test::RunProgram({QUENFOR_SIM_PROGRAM, "plug", std::to_string(serial)});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(PumpUntil([] { return CountMessages(kPlugged) == 1; }));
  EXPECT_EQ(FlagsOf(kPlugged), vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
  EXPECT_EQ(CountMessages(kUnplugged), 1);
  EXPECT_EQ(CountMessages(kNoCamera), 0);
  EXPECT_FALSE(ApplicationTerminateRequested);

  EndRun();
  Start();
  EXPECT_NE(CurrentCameraHandle, 0u);
  EXPECT_EQ(CameraSerialNumberOf(), serial);
}
#endif

}  // namespace
