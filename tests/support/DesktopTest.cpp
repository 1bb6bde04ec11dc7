// The test desktop answers what the window system does with Qt's windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "tests/support/Desktop.h"
#include "tests/support/PumpUntil.h"

namespace {

using test_support::Desktop;
using test_support::DesktopRect;
using test_support::PumpUntil;

QApplication* App() {
  static int argc = 1;
  static char name[] = "desktop-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

std::uint32_t Id(QWidget* w) {
  return std::uint32_t(w->winId());
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUENFOR_REQUIRE_DESKTOP();
    App();
    desktop_ = test_support::ProcessDesktop();
  }
  // Shown and framed by the window manager.
  bool Framed(QWidget* w) {
    return PumpUntil([&] { return desktop_->Viewable(Id(w)) && desktop_->Extents(Id(w)); });
  }
  Desktop* desktop_ = nullptr;
};

TEST_F(DesktopTest, FramesStacksAndActivatesWindows) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  QWidget first, second;
  first.setWindowTitle("first");
  second.setWindowTitle("second");
  first.resize(300, 200);
  second.resize(300, 200);
  first.move(100, 120);
  first.show();
  ASSERT_TRUE(Framed(&first));
  second.show();
  ASSERT_TRUE(Framed(&second));
  EXPECT_EQ(desktop_->Title(Id(&first)), "first");

  // A frame with a title bar: the client lies below the frame's top.
  const test_support::FrameExtents e = *desktop_->Extents(Id(&first));
  EXPECT_GT(e.top, e.bottom);
  const DesktopRect client = *desktop_->ClientPlace(Id(&first));
  const DesktopRect frame = *desktop_->FramePlace(Id(&first));
  EXPECT_EQ(client.width, 300);
  EXPECT_EQ(client.height, 200);
  EXPECT_EQ(frame.x, client.x - e.left);
  EXPECT_EQ(frame.y, client.y - e.top);

  // Raised and activated, a window comes to the top and takes the focus.
  first.raise();
  first.activateWindow();
  EXPECT_TRUE(PumpUntil([&] {
    return desktop_->Above(Id(&first), Id(&second)) && desktop_->ActiveWindow() == Id(&first);
  }));
  second.raise();
  second.activateWindow();
  EXPECT_TRUE(PumpUntil([&] {
    return desktop_->Above(Id(&second), Id(&first)) && desktop_->ActiveWindow() == Id(&second);
  }));

  // Minimised, it stays mapped to the window manager but is hidden.
  second.showMinimized();
  EXPECT_TRUE(PumpUntil([&] {
    return desktop_->Iconic(Id(&second)) && desktop_->HasState(Id(&second), "_NET_WM_STATE_HIDDEN");
  }));
  EXPECT_FALSE(desktop_->Viewable(Id(&second)));
  second.showNormal();
  EXPECT_TRUE(PumpUntil([&] { return desktop_->Viewable(Id(&second)); }));
}

}  // namespace
