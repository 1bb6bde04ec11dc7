// Windows kept on their screen, frame included: the title bar and borders a
// window manager adds once a window is shown are allowed for, before the show
// as estimated from the frames seen and after it as they are.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/vcl/Screen.h"
#include "tests/support/PumpUntil.h"

namespace {

using test_support::PumpUntil;

// A window manager's frame: a title bar and borders thicker than the
// offscreen platform's own, which Qt would otherwise allow for.
const QMargins kFrame(4, 28, 4, 4);

bool Framed(const QWidget* w) {
  return w->windowHandle() && w->windowHandle()->isExposed();
}

QString Text(const QRect& r) {
  return QStringLiteral("%1, %2 %3 x %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

class VclScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_vcl_screen";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    // Frames only what the window system has shown (exposed), as a window
    // manager does some time after the show.
    vcl::SetFrameMarginsSource(
        [](const QWidget* w) { return Framed(w) && !IsFrameless(w) ? kFrame : QMargins(); });
    area_ = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(area_.width(), 400);
    ASSERT_GE(area_.height(), 400);
  }
  void TearDown() override { vcl::SetFrameMarginsSource({}); }

  static bool IsFrameless(const QWidget* w) {
    return w->windowFlags().testFlag(Qt::FramelessWindowHint);
  }
  // The frame as the window manager draws it.
  static QRect FrameOf(const QWidget* w) {
    return IsFrameless(w) ? w->geometry() : w->geometry().marginsAdded(kFrame);
  }
  // Shows the window and waits until the window manager has framed it.
  static void ShowFramed(QWidget& w) {
    w.show();
    ASSERT_TRUE(PumpUntil([&] { return Framed(&w); }));
  }

  QRect area_;
};

TEST(VclFitRect, MovesTheLeastAndShrinksOnlyWhatIsLarger) {
  const QRect area(0, 0, 1600, 1000);
  const struct {
    QRect frame, fitted;
  } cases[] = {
      {{100, 100, 400, 300}, {100, 100, 400, 300}},       // fits: kept
      {{1400, 650, 1004, 729}, {596, 271, 1004, 729}},    // past the right and bottom
      {{-50, -20, 400, 300}, {0, 0, 400, 300}},           // past the left and top
      {{10, 10, 2000, 300}, {0, 10, 1600, 300}},          // wider than the area
      {{-10, 900, 1700, 1200}, {0, 0, 1600, 1000}},       // larger both ways
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.frame).toStdString());
    EXPECT_EQ(vcl::FitRectInto(c.frame, area), c.fitted);
  }
  EXPECT_EQ(vcl::FitRectInto(QRect(5, 5, 10, 10), QRect()), QRect(5, 5, 10, 10));
}

// A stored place from a larger screen: the window is fitted before it is
// shown, when nothing is known of the frame yet, and again once the window
// manager has framed it, so that the frame, title bar included, lies on the
// screen. A place that fits is kept.
TEST_F(VclScreen, FrameLiesOnTheScreenOnceTheWindowIsFramed) {
  const int width = area_.width() * 5 / 8, height = area_.height() * 7 / 10;
  const struct {
    const char* name;
    QPoint stored;
    bool kept;
    bool hiddenBeforeFramed;
  } places[] = {
      {"past the right and bottom",
       area_.topLeft() + QPoint(area_.width() * 7 / 8, area_.height() * 13 / 20), false, false},
      {"past the left and top", area_.topLeft() - QPoint(50, 30), false, false},
      {"on the screen", area_.topLeft() + QPoint(40, 60), true, false},
      {"hidden again before it was framed",
       area_.topLeft() + QPoint(area_.width() * 7 / 8, area_.height() * 13 / 20), false, true},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.name);
    vcl::SetFrameMarginsSource(
        [](const QWidget* w) { return Framed(w) ? kFrame : QMargins(); });  // nothing seen yet
    QWidget window;
    window.resize(width, height);
    window.move(p.stored);
    vcl::KeepOnScreen(&window);
    if (p.hiddenBeforeFramed) {
      window.show();
      window.hide();
      QCoreApplication::processEvents();
      ASSERT_FALSE(Framed(&window));
    }
    window.show();
    const QRect shown = window.geometry();
    ASSERT_TRUE(PumpUntil([&] { return Framed(&window); }));
    QCoreApplication::processEvents();
    const QRect frame = FrameOf(&window);
    EXPECT_TRUE(area_.contains(frame)) << Text(frame).toStdString() << " on "
                                       << Text(area_).toStdString();
    EXPECT_EQ(window.size(), QSize(width, height));  // the screen is large enough
    if (p.kept) {
      EXPECT_EQ(window.geometry(), shown);
    }
  }
}

// Once a window of a kind was framed, the next one is fitted with that frame
// before it is shown and needs no second move; a frameless window gets no
// frame allowed for.
TEST_F(VclScreen, LaterWindowsAreFittedBeforeTheShow) {
  QWidget first;
  first.resize(200, 100);
  ShowFramed(first);
  vcl::KeepOnScreen(&first);  // seen framed

  const struct {
    const char* name;
    Qt::WindowFlags flags;
    QMargins allowed;
  } kinds[] = {
      {"framed", Qt::Window, kFrame},
      {"frameless", Qt::Window | Qt::FramelessWindowHint, QMargins()},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    QWidget window(nullptr, k.flags);
    window.resize(area_.width() / 2, area_.height() / 2);
    window.move(area_.right() - 100, area_.bottom() - 100);
    vcl::KeepOnScreen(&window);
    const QRect before(window.frameGeometry().topLeft(), window.size().grownBy(k.allowed));
    EXPECT_TRUE(area_.contains(before)) << Text(before).toStdString();
    EXPECT_EQ(before.bottomRight(), area_.bottomRight());
    EXPECT_EQ(vcl::FrameMargins(&window), k.allowed);
    ShowFramed(window);
    QCoreApplication::processEvents();
    const QRect frame = FrameOf(&window);
    EXPECT_TRUE(area_.contains(frame)) << Text(frame).toStdString();
    EXPECT_EQ(window.size(), QSize(area_.width() / 2, area_.height() / 2));
  }
}

// A shown, framed window put partly off the screen is moved back at once, and
// a larger one shrunk so that its frame fits.
TEST_F(VclScreen, ShownWindowIsFittedAtOnce) {
  QWidget window;
  window.resize(300, 200);
  ShowFramed(window);
  window.setGeometry(QRect(area_.right() - 150, area_.top() + 40, 300, 200));
  vcl::KeepOnScreen(&window);
  EXPECT_EQ(FrameOf(&window), QRect(area_.right() + 1 - 308, area_.top() + 12, 308, 232));
  // The title bar above the screen's top.
  window.setGeometry(QRect(area_.left() + 20, area_.top() + 10, 300, 200));
  vcl::KeepOnScreen(&window);
  EXPECT_EQ(FrameOf(&window), QRect(area_.left() + 16, area_.top(), 308, 232));

  window.setGeometry(QRect(area_.left() + 5, area_.top() + 5, area_.width(), area_.height()));
  vcl::KeepOnScreen(&window);
  EXPECT_EQ(FrameOf(&window), area_);
}

}  // namespace
