// The viewer without any camera library: every binding call reports the
// missing library, and the start-up ends with "No Camera".
#include <QAction>
#include <QTimer>

#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitbanner4.h"

namespace {

using NoLibraryTest = ViewerFixture;

TEST_F(NoLibraryTest, EveryCallReportsTheMissingLibrary) {
  CreateForms();
  // The call is repeated on purpose: the failure is reported again each time, so these two calls
  // and CameraOpen make three boxes.
  EXPECT_EQ(WrapBrcam->NumCameras(), 0);
  EXPECT_EQ(WrapBrcam->NumCameras(), 0);
  EXPECT_EQ(WrapBrcam->CameraOpen(1), 0u);
  EXPECT_EQ(CameraLibraryModule, nullptr);
  const auto messages = vcl::RecordedMessages();
  ASSERT_EQ(messages.size(), 3u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.text, "DLL not loaded...");
    EXPECT_EQ(m.caption, " QvxView ");
    EXPECT_EQ(m.flags, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  }
  // With Debug Print the log takes the line instead of a box.
  WrapBrcam->SetDebugPrint(true);
  EXPECT_EQ(WrapBrcam->VersionAPI(), 0u);
  EXPECT_EQ(WrapBrcam->Memo1->Lines(), std::vector<std::string>{"DLL: Not loaded..."});
  // The count is still three, so the VersionAPI call went to the memo only.
  EXPECT_EQ(vcl::RecordedMessages().size(), 3u);
}

TEST_F(NoLibraryTest, StartupEndsWithoutCamera) {
  TFormRegistry::WriteInteger("ApplicatiomsRunning", 0);
  CreateForms();
  // The timer's handler is called directly, so the start-up runs here without waiting for the
  // event loop.
  FormMain->TimerWhenEverythingRunsTimer();
  EXPECT_EQ(FormMain->StatusBar->PanelText(6), "No Camera");
  EXPECT_EQ(FormMain->CameraStatusImageIndex, 0);
  EXPECT_EQ(FormMain->windowTitle().toStdString(), " QvxView  - ");
  // Ending without a camera is still a completed start-up: the window is usable, the banner's
  // timer has stopped and the run is counted.
  EXPECT_TRUE(FormMain->isEnabled());
  EXPECT_TRUE(FormMain->InstallDriver1->isVisible());
  EXPECT_FALSE(FormBanner4->Timer1->isActive());
  EXPECT_TRUE(StartupComplete);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("RunCount", 0), 1);
  const auto log = FormApplicationInfo->Memo1->Lines();
  // This must be an ASSERT, because the lines below index the first three entries.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "cwd is : " + ReadWorkingDirectory());
  EXPECT_EQ(log[1], "InstallDir is : " + path("install"));
  EXPECT_EQ(log[2], "  PIXEL RANGE : 0 - 1023 (8bit/pix)");
  // Only a minimum is checked, so the test does not depend on how many library calls the start-up
  // makes.
  EXPECT_GE(CountMessages("DLL not loaded..."), 1);
}

}  // namespace
