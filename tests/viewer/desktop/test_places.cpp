// Windows come back exactly where they were, frame and all, however often:
// full screen and back, a restart; the camera window lies over the live image.
#include <gtest/gtest.h>

#include <QAction>

#include "platform/vcl/Screen.h"
#include "tests/viewer/desktop/DesktopFixture.h"

namespace {

using test_support::DesktopRect;

class PlacesDesktopTest : public DesktopFixture {
 protected:
  // The frame lies at `top`, its right edge on the screen's (1280 pixels
  // wide): a stored place reaching past that edge, moved in.
  bool AtTopAgainstTheRightEdge(const QWidget* w, int top) {
    return PumpUntil([&] {
      const DesktopRect r = Frame(w);
      return r.y == top && r.x + r.width == 1280;
    });
  }
};

TEST_F(PlacesDesktopTest, FullScreenRoundTripsKeepTheMainWindowsPlace) {
  Cameras("none");
  CreateForms();
  ASSERT_TRUE(Framed(FormMain));
  // The form's own place (563, 102) reaches past the screen's right edge.
  ASSERT_TRUE(AtTopAgainstTheRightEdge(FormMain, 102)) << Text(Frame(FormMain));
  const DesktopRect before = Frame(FormMain);
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    FormMain->FullScreen1->trigger();
    ASSERT_TRUE(PumpUntil([&] {
      return desktop_->Viewable(Id(FormMain)) &&
             desktop_->ClientPlace(Id(FormMain)) == DesktopRect{0, 0, 1280, 1024};
    })) << Text(Frame(FormMain));
    FormMain->FullScreen1->trigger();
    ASSERT_TRUE(Framed(FormMain));
    EXPECT_TRUE(PumpUntil([&] { return Frame(FormMain) == before; }))
        << Text(Frame(FormMain)) << " instead of " << Text(before);
  }
}

// The camera window lies over the live image, also when the start-up shows it
// before the window manager has framed the main window.
TEST_F(PlacesDesktopTest, CameraWindowLiesOverTheLiveImage) {
  Cameras("none");
  TFormRegistry::WriteInteger("ToolbarVisible", 1);
  CreateForms();
  FormMain->TimerWhenEverythingRunsTimer();
  ASSERT_TRUE(Framed(FormMain));
  EXPECT_TRUE(CameraWindowOverTheLiveImage()) << CameraWindowText();
}

// Closed and started again, the main window, the camera window and the still
// window come back where they were, however often.
TEST_F(PlacesDesktopTest, WindowsComeBackWhereTheyWereClosedAfterRestarts) {
  Cameras("none");
  TFormRegistry::WriteInteger("ToolbarVisible", 1);
  // A stored place whose frame reaches past the screen's right edge.
  TFormRegistry::WriteInteger("ApplicationFormLeft", 600);
  TFormRegistry::WriteInteger("ApplicationFormTop", 150);
  // A session as the program runs it: the start-up sequence once the main
  // window is up, the still window opened with F2.
  auto start = [&] {
    // A new program knows no window manager's frame yet.
    vcl::SetFrameMarginsSource({});
    CreateForms();
    ASSERT_TRUE(Framed(FormMain));
    FormMain->TimerWhenEverythingRunsTimer();
    ASSERT_TRUE(Framed(FormMainFloat));
    FormMain->ShowHighResImage1->trigger();
    ASSERT_TRUE(Framed(FormSuperImage));
  };
  start();
  // Moved in from the right edge only.
  ASSERT_TRUE(AtTopAgainstTheRightEdge(FormMain, 150)) << Text(Frame(FormMain));
  ASSERT_TRUE(CameraWindowOverTheLiveImage()) << CameraWindowText();
  // The user moves the still window.
  FormSuperImage->move(420, 330);
  ASSERT_TRUE(PumpUntil([&] {
    const DesktopRect r = Frame(FormSuperImage);
    return r.x == 420 && r.y == 330;
  }));
  const DesktopRect main = Frame(FormMain), camera = Frame(FormMainFloat),
                    still = Frame(FormSuperImage);
  for (int run = 2; run <= 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    FormSuperImage->close();
    FormMain->close();
    EndRun();
    start();
    EXPECT_TRUE(PumpUntil([&] { return Frame(FormMain) == main; }))
        << "main window " << Text(Frame(FormMain)) << " instead of " << Text(main);
    EXPECT_TRUE(PumpUntil([&] { return Frame(FormMainFloat) == camera; }))
        << "camera window " << Text(Frame(FormMainFloat)) << " instead of " << Text(camera);
    EXPECT_TRUE(PumpUntil([&] { return Frame(FormSuperImage) == still; }))
        << "still window " << Text(Frame(FormSuperImage)) << " instead of " << Text(still);
  }
}

}  // namespace
