// With the main window minimised its tool windows stay hidden until it is
// restored, then they come back: started minimised (as the TWAIN data source
// starts the viewer) or minimised later.
#include <gtest/gtest.h>

#include <QAction>

#include "tests/viewer/desktop/DesktopFixture.h"
#include "viewer/camera/Unitsnapshot.h"

namespace {

class MinimizedDesktopTest : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Cameras("none");
    // The camera window and the snapshot settings were open last time.
    TFormRegistry::WriteInteger("ToolbarVisible", 1);
    TFormRegistry::WriteInteger("ToolbarSnapshotVisible", 1);
  }
  std::vector<QWidget*> Tools() const { return {FormMainFloat, FormSnapshot}; }
  bool ToolsShown() {
    for (QWidget* w : Tools())
      if (!desktop_->Viewable(Id(w))) return false;
    return true;
  }
  bool NoToolShown() {
    for (QWidget* w : Tools())
      if (desktop_->Viewable(Id(w))) return false;
    return true;
  }
  // Restored, the main window has its tool windows back, and the keyboard.
  void ExpectRestoredWithTools() {
    FormMain->showNormal();
    FormMain->raise();
    FormMain->activateWindow();
    EXPECT_TRUE(PumpUntil([&] {
      return desktop_->Viewable(Id(FormMain)) && !desktop_->Iconic(Id(FormMain)) && ToolsShown();
    }));
    EXPECT_TRUE(Active(FormMain));
    // The camera window lies over the live image.
    EXPECT_TRUE(CameraWindowOverTheLiveImage()) << CameraWindowText();
  }
};

TEST_F(MinimizedDesktopTest, StartedMinimizedTheToolWindowsWaitForTheRestore) {
  CreateForms({"quenfor-viewer", "-minimized"});
  FormMain->TimerWhenEverythingRunsTimer();
  ASSERT_TRUE(PumpUntil([&] { return desktop_->Iconic(Id(FormMain)); }))
      << "main window viewable: " << desktop_->Viewable(Id(FormMain))
      << ", minimised for Qt: " << FormMain->isMinimized() << ", states:" << [&] {
           std::string states;
           for (const std::string& state : desktop_->States(Id(FormMain))) states += " " + state;
           return states;
         }();
  ASSERT_TRUE(SyncWithWindowManager());
  EXPECT_TRUE(NoToolShown());
  for (QWidget* w : Tools()) EXPECT_NE(desktop_->ActiveWindow(), Id(w));
  ExpectRestoredWithTools();
}

TEST_F(MinimizedDesktopTest, MinimizedLaterTheToolWindowsHideUntilTheRestore) {
  CreateForms();
  ASSERT_TRUE(Framed(FormMain));
  FormMain->TimerWhenEverythingRunsTimer();
  ASSERT_TRUE(PumpUntil([&] { return ToolsShown(); }));
  FormMain->showMinimized();
  ASSERT_TRUE(PumpUntil([&] { return desktop_->Iconic(Id(FormMain)); }));
  EXPECT_TRUE(PumpUntil([&] { return NoToolShown(); }));
  ExpectRestoredWithTools();
}

}  // namespace
