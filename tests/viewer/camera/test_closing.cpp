// The program's own close paths with a streaming camera: the main window's
// close, the Exit command and the shutdown that the TWAIN close request uses,
// each followed by the program's end. The frame callbacks are removed and the
// camera is closed before the threads end and the windows go.
#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/TwainMailbox.h"
#include "platform/win/Paths.h"
#include "tests/viewer/camera/StartupFixture.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/frame/Unitcpuloadthread.h"
#include "viewer/frame/Unitpreviewthread.h"
#include "viewer/frame/Unitworkerthread.h"
#include "viewer/still/Unitsuperimage.h"

namespace {

// Runs inside the frame callback on the device library's thread. A frame that
// finds the preview semaphore interrupted arrived after the threads were told
// to end.
std::atomic<int> framesSeen{0};
std::atomic<int> framesDone{0};
std::atomic<int> framesAfterThreadsEnded{0};
std::atomic<int> slowFrameMs{0};
std::atomic<bool> insideSlowFrame{false};

void ObservingHook(BYTE* /*data*/, int /*width*/, int /*height*/) {
  ++framesSeen;
  if (const int ms = slowFrameMs.load()) {
    insideSlowFrame = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  if (PreviewSemaphore->Interrupted()) ++framesAfterThreadsEnded;
  ++framesDone;
}

// Waits until every frame that entered the callback has left it.
bool CallbacksLeft() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
  while (framesDone.load() != framesSeen.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class CloseTest : public StartupFixture {
 protected:
  void SetUp() override {
    StartupFixture::SetUp();
    framesSeen = 0;
    framesDone = 0;
    framesAfterThreadsEnded = 0;
    slowFrameMs = 0;
    insideSlowFrame = false;
  }
  void TearDown() override {
    StartupFixture::TearDown();
    RegisterAutoCalibrationHook(nullptr);
  }

  // A started viewer whose callback is seen processing frames.
  QvcamHandle StartStreaming() {
    Cameras("423c:2222222");
    Start();
    EXPECT_NE(CurrentCameraHandle, 0u);
    EXPECT_NE(StreamingCallbackId, -1);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", -1), 1);
    RegisterAutoCalibrationHook(ObservingHook);
    const int before = framesSeen.load();
    EXPECT_TRUE(PumpUntil([&] { return framesSeen.load() > before + 2; }));
    return CurrentCameraHandle;
  }
};

struct ClosePath {
  const char* name;
  void (*close)();
  bool closesTheCamera;  // else the camera stays open until the program ends
  bool savesGeometry;
  bool asksThreadsToEnd;
  int twainCloseDS;  // written 7 before the close
  bool terminates;   // the application was asked to terminate
};

TEST_F(CloseTest, EveryClosePathEndsTheCameraBeforeTheThreadsAndWindows) {
  const ClosePath paths[] = {
      {"main window closed", [] { FormMain->close(); }, true, true, true, 7, false},
      {"Exit command", [] { FormMain->Exit1->trigger(); }, true, true, false, 0, true},
      {"shutdown of the TWAIN close request", [] { FormMain->ShutDown(true); }, false, false, false,
       0, true},
  };
  for (const ClosePath& p : paths) {
    SCOPED_TRACE(p.name);
    const QvcamHandle camera = StartStreaming();
    ASSERT_NE(camera, 0u);
    FormMain->resize(777, 555);
    const int width = FormMain->width(), height = FormMain->height();
    const int top = FormMain->y(), left = FormMain->x();
    for (const char* name : {"ApplicationFormWidth", "ApplicationFormHeight", "ApplicationFormTop",
                             "ApplicationFormLeft"})
      TFormRegistry::WriteInteger(name, -5);
    TFormRegistry::WriteInteger("TwainCloseDS", 7);
    // A delayed repaint of the still window is pending (it cannot fire before the checks).
    FormSuperImage->TimerFormPaintDelayed->start(kGenerousMs);

    p.close();

    EXPECT_EQ(StreamingCallbackId, -1);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", -1), 0);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainCloseDS", -1), p.twainCloseDS);
    EXPECT_EQ(ApplicationTerminateRequested, p.terminates);
    EXPECT_EQ(WorkerThreadInstance->Terminated(), p.asksThreadsToEnd);
    if (p.closesTheCamera) {
      EXPECT_EQ(CurrentCameraHandle, 0u);
      EXPECT_FALSE(platform::brcamapi::cameraOf(camera)) << "camera still open";
    } else {
      EXPECT_EQ(CurrentCameraHandle, camera);
      EXPECT_TRUE(platform::brcamapi::cameraOf(camera)) << "camera closed";
    }
    // The close-time saving stops the main window's timers.
    EXPECT_EQ(FormMain->TimerPositionStready->isActive(), !p.savesGeometry);
    EXPECT_EQ(FormMain->TimerReadParamaters->isActive(), !p.savesGeometry);
    if (p.savesGeometry) {
      EXPECT_FALSE(FormMain->TimerMaximizeFramerate->isActive());
      EXPECT_FALSE(FormSuperImage->TimerFormPaintDelayed->isActive());
    }
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicationFormWidth", 0),
              p.savesGeometry ? width : -5);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicationFormHeight", 0),
              p.savesGeometry ? height : -5);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicationFormTop", 0), p.savesGeometry ? top : -5);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicationFormLeft", 0), p.savesGeometry ? left : -5);

    // The program's end after its message loop returned.
    DestroyViewerForms();
    EXPECT_FALSE(platform::brcamapi::cameraOf(camera)) << "camera still open";
    EXPECT_EQ(CurrentCameraHandle, 0u);
    EXPECT_EQ(FormMain, nullptr);
    EXPECT_EQ(PreviewThreadInstance, nullptr);
    EXPECT_EQ(WorkerThreadInstance, nullptr);
    EXPECT_EQ(CpuLoadThreadInstance, nullptr);
    EXPECT_TRUE(CallbacksLeft());
    EXPECT_EQ(framesAfterThreadsEnded.load(), 0);

    ResetViewerModuleState();
    vcl::ClearRecordedMessages();
  }
}

// The hand-over files of the private folder (print, upload, clipboard, TWAIN)
// do not outlive the program, whichever way it ends. Only a TWAIN bitmap that
// the mailbox still offers stays: a source takes it whenever it sees the
// offer, also after the viewer has ended; a source that asks the viewer to
// close has taken its image or given it up, and its offer goes.
TEST_F(CloseTest, EveryClosePathLeavesNoHandOverFileBehind) {
  const int idle = MailboxValue(TwainAcquireState::Idle);
  const int ready = MailboxValue(TwainAcquireState::ImageReady);
  const struct {
    const char* name;
    void (*close)();
    int twainAcquire;  // before the close
    bool twainBitmapStays;
    int twainAcquireAfter;
  } paths[] = {
      {"main window closed", [] { FormMain->close(); }, idle, false, idle},
      {"main window closed, bitmap offered", [] { FormMain->close(); }, ready, true, ready},
      {"Exit command", [] { FormMain->Exit1->trigger(); }, idle, false, idle},
      {"Exit command, bitmap offered", [] { FormMain->Exit1->trigger(); }, ready, true, ready},
      {"shutdown of a start-up check", [] { FormMain->ShutDown(true); }, idle, false, idle},
      {"TWAIN close request, bitmap offered",
       [] {
         TFormRegistry::WriteInteger("TwainCloseDS", 1);
         FormMain->TimerTWAINTimer();
       },
       ready, false, idle},
  };
  const char* names[] = {"prswp.bmp", "filetoftp.jpg", "cb.bmp", "twswp.bmp", "twswp-taken.bmp"};
  for (const auto& p : paths) {
    SCOPED_TRACE(p.name);
    Cameras("423c:2222222");
    Start();
    for (const char* name : names) std::ofstream(platform::win::privateFile(name)) << name;
    TFormRegistry::WriteInteger("TwainAcquire", p.twainAcquire);

    p.close();
    for (const char* name : names) {
      const bool stays = p.twainBitmapStays && std::string(name) == "twswp.bmp";
      EXPECT_EQ(std::filesystem::exists(platform::win::privateFile(name)), stays) << name;
    }
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainAcquire", -1), p.twainAcquireAfter);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainCloseDS", -1), 0);

    EndRun();
    std::filesystem::remove(platform::win::privateFile("twswp.bmp"));
  }
}

TEST_F(CloseTest, ProgramEndWaitsForAFrameInsideTheCallback) {
  const QvcamHandle camera = StartStreaming();
  ASSERT_NE(camera, 0u);
  // The next frame stays inside the callback for a while; the end starts meanwhile.
  slowFrameMs = 300;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
  while (!insideSlowFrame.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(insideSlowFrame.load());
  DestroyViewerForms();
  EXPECT_FALSE(platform::brcamapi::cameraOf(camera)) << "camera still open";
  EXPECT_TRUE(CallbacksLeft());
  EXPECT_EQ(framesAfterThreadsEnded.load(), 0);
  EXPECT_EQ(PreviewThreadInstance, nullptr);
}

}  // namespace
