// The automatic calibration window: settings in its menus, the frame hook and
// the profiles it feeds, the actuator drive's display, the trace tools.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "sensorshift/ActuatorCalibration.h"
#include "sensorshift/ProfileMeasurement.h"
#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/frame/Memo.h"
#include "viewer/service/Unitautocalibration.h"
#include "viewer/service/Unitlowlevelregisterstuff.h"

namespace {

// LC_NUMERIC with a decimal comma while it lives: the installed de_DE, else
// one built for the test; Pinned() is false when none can be had.
class CommaLocale {
 public:
  // An installed locale is taken as it is. Otherwise localedef compiles one into a temporary
  // directory whose name holds the process id, so test processes running side by side do not share
  // it.
  CommaLocale() {
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
      pinned_ = true;
      return;
    }
    const auto dir =
        std::filesystem::temp_directory_path() / ("quenfor-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // LOCPATH points the C library at the new directory just for the next setlocale. If localedef
    // failed, that call simply fails again and pinned_ stays false.
    if (std::system(cmd.c_str()) == 0) setenv("LOCPATH", dir.c_str(), 1);
    pinned_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // The locale is loaded by now, so the variable and the directory can go without changing the
    // active separator.
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
  }
  // Goes back to "C" and not to whatever was set before, so later tests see a decimal point.
  ~CommaLocale() { std::setlocale(LC_NUMERIC, "C"); }
  bool Pinned() const { return pinned_; }

 private:
  bool pinned_ = false;
};

class AutoCalibrationWindow : public ViewerFixture {
 protected:
  TFormAutoCalibration& Create() {
    FormAutoCalibration = new TFormAutoCalibration;
    return *FormAutoCalibration;
  }
  // Returns the index of the single checked item, -1 when none is checked and -2 when several are.
  // Once -2 is reached it stays, so a radio group that lost its exclusiveness cannot pass for a
  // valid index.
  static int CheckedIndex(QAction* const* items, int n) {
    int found = -1;
    for (int i = 0; i < n; ++i)
      if (items[i]->isChecked()) found = found == -1 ? i : -2;
    return found;
  }
};

// A textured specimen, moved by (sx, sy) pixels.
std::vector<BYTE> Specimen(int w, int h, int sx, int sy) {
  std::vector<BYTE> f(std::size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Subtracting the shift moves the texture towards larger x and y for positive sx and sy.
      const double u = x - sx, v = y - sy;
      // Four sines add up to at most 4 either way, so the grey value stays within 128 - 112 = 16
      // and 128 + 112 = 240: the BYTE cast cannot wrap and no pixel is black or saturated. The
      // shift tests rely on the pattern varying along both axes.
      const double s = std::sin(u * 0.21) + std::sin(u * 0.057 + 1) + std::sin(v * 0.19) +
                       std::sin(v * 0.047 + 2);
      f[std::size_t(y) * w + x] = BYTE(std::lround(128 + 28 * s));
    }
  return f;
}

TEST_F(AutoCalibrationWindow, CreationTakesTheSettings) {
  struct Case {
    int adaptive, tolerance, settle, base;  // -1: not in the settings
    int toleranceItem, settleItem, baseItem;
  };
  // The tolerance is stored in thousandths of a pixel and the base position in hundredths, so 100
  // would be 0.10 pix for the one and 1.0 pix for the other. The settle time is in minutes. A
  // stored value without a menu item, such as 75, leaves its group with nothing checked.
  const Case cases[] = {
      {-1, -1, -1, -1, 2, 2, 2},   // defaults: 0.10 pix, 5 min, 1.0 pix
      {0, -1, -1, -1, 2, 5, 2},    // not adaptive: 30 min by default
      {1, 75, 45, 200, -1, 6, 4},  // 75 matches no item
      {1, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tolerance);
    // Clears what the previous row wrote; without it a -1 would not mean that the setting is
    // missing.
    platform::registry::reset();
    if (c.adaptive >= 0) TFormRegistry::WriteInteger("TemperatureSettleTimeAdaptive", c.adaptive);
    if (c.tolerance >= 0) TFormRegistry::WriteInteger("PixelTolerance", c.tolerance);
    if (c.settle >= 0) TFormRegistry::WriteInteger("TemperatureSettleTime", c.settle);
    if (c.base >= 0) TFormRegistry::WriteInteger("CalibrationBasePosition", c.base);
    TFormAutoCalibration f;
    EXPECT_EQ(CheckedIndex(f.ToleranceItems, 5), c.toleranceItem);
    EXPECT_EQ(CheckedIndex(f.SettleTimeItems, 8), c.settleItem);
    EXPECT_EQ(CheckedIndex(f.BasePositionItems, 5), c.baseItem);
    // A missing setting counts as adaptive, hence the comparison with 0 and not with 1. The
    // tolerance menu is usable just in adaptive mode.
    EXPECT_EQ(f.Adaptive1->isChecked(), c.adaptive != 0);
    EXPECT_EQ(f.PositionTolerance1->isEnabled(), c.adaptive != 0);
  }
}

TEST_F(AutoCalibrationWindow, WithoutEngineeringAccessTheLogIsHiddenButFilled) {
  TFormAutoCalibration& f = Create();
  EXPECT_EQ(f.width(), 640);
  EXPECT_FALSE(f.Memo1->isVisibleTo(&f));
  EXPECT_FALSE(f.Advanced1->menuAction()->isVisible());
  EXPECT_FALSE(f.RealQuenfor->isVisible());
  EXPECT_EQ(f.windowTitle().toStdString(), " QvxView AutoCalibration");
  EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);
  // The action's message goes into the memo although the window does not show it, so the log can
  // be read back by tests and code at any time.
  f.Createfixpoint1->trigger();
  EXPECT_EQ(f.Memo1->Lines(), std::vector<std::string>{"> FixPoint done..."});
  // The image-mode items and the marker answer the EEPROM window.
  EXPECT_TRUE(Image9i3x3ModeChecked());
  f.Image9i3x3Mode1->trigger();
  EXPECT_FALSE(Image9i3x3ModeChecked());
  EXPECT_FALSE(RealQuenforChecked());
}

TEST_F(AutoCalibrationWindow, MenusWriteTheSettingsAndTheTimers) {
  TFormAutoCalibration& f = Create();
  f.BasePositionItems[3]->trigger();
  // The default of -1 is no value the menu writes, so the check fails if the click stored nothing.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("CalibrationBasePosition", -1), 150);
  EXPECT_EQ(CheckedIndex(f.BasePositionItems, 5), 3);
  f.ToleranceItems[1]->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("PixelTolerance", -1), 50);
  f.SettleTimeItems[6]->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TemperatureSettleTime", -1), 45);
  f.Adaptive1->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TemperatureSettleTimeAdaptive", -1), 0);
  EXPECT_FALSE(f.PositionTolerance1->isEnabled());

  // "Fast ... Calibrate" starts checked with the timer at 500 ms.
  EXPECT_TRUE(f.Veryfast1->isChecked());
  EXPECT_EQ(f.TimerCalibrate->interval(), 500);
  // The interval changes on a click and is not derived from the initial check mark: switching off
  // leaves 500 ms, switching on again sets 100 ms. The calibration object must get the same
  // interval as the timer.
  f.Veryfast1->trigger();
  EXPECT_FALSE(f.Veryfast1->isChecked());
  EXPECT_EQ(f.TimerCalibrate->interval(), 500);
  f.Veryfast1->trigger();
  EXPECT_EQ(f.TimerCalibrate->interval(), 100);
  EXPECT_EQ(f.Calibration().CalibrateIntervalMs, 100);

  // Trace: the fix-point timer runs exactly while the item is checked.
  f.Measuremovement1->trigger();
  EXPECT_TRUE(f.TimerFixPoint->isActive());
  f.Measuremovement1->trigger();
  EXPECT_FALSE(f.TimerFixPoint->isActive());
  EXPECT_EQ(f.Memo1->Lines().back(), "> Measurement timer Off...");

  // A loop calibration sets the count and starts the warm-up; without a
  // profile the contrast check asks first, and OK stops it there.
  const std::string lowContrast = "Contrast in calibration image is too low!";
  // The run count is set before the contrast check, so 10 runs stay noted although the answer OK
  // keeps the warm-up from starting.
  f.N10times1->trigger();
  EXPECT_EQ(CalibrationRunsLeft(), 10);
  EXPECT_EQ(f.Calibration().LoopCount, 10);
  EXPECT_TRUE(HasMessageStartingWith(lowContrast));
  EXPECT_FALSE(f.TimerInitWarmUp->isActive());
  // IDCANCEL on the contrast message is the answer that lets the calibration go on; other messages
  // get OK.
  SetAnswer([&](const vcl::Message& m) {
    return m.text.rfind(lowContrast, 0) == 0 ? vcl::IDCANCEL : vcl::IDOK;
  });
  f.CalibrateNow1->trigger();
  EXPECT_TRUE(f.TimerInitWarmUp->isActive());
  f.CancelCalibration1->trigger();
  EXPECT_FALSE(f.TimerInitWarmUp->isActive());
  EXPECT_EQ(f.Calibration().CalibrationState, 0);
}

TEST_F(AutoCalibrationWindow, ItemsAndControlsGoByTheirNames) {
  TFormAutoCalibration& f = Create();
  // The radio groups hold the named items in the order of their values.
  const struct {
    QAction* const* group;
    std::vector<const char*> names;
  } groups[] = {
      {f.BasePositionItems, {"N0pix1", "N05pix1", "N10pix1", "N15pix1", "N20pix1"}},
      {f.ToleranceItems, {"N000pix1", "N005pix1", "N010pix1", "N015pix1", "N020pix1"}},
      {f.SettleTimeItems,
       {"N0min1", "N1min1", "N5min1", "N10min1", "N15min1", "N30min1", "N45min1", "N60min1"}},
  };
  for (const auto& g : groups)
    for (std::size_t i = 0; i < g.names.size(); ++i) {
      SCOPED_TRACE(g.names[i]);
      ASSERT_NE(g.group[i], nullptr);
      // Looking an item up by object name must give the very pointer held in the array, so a
      // swapped pair of names or array places is caught even if both items exist.
      EXPECT_EQ(f.findChild<QAction*>(g.names[i]), g.group[i]);
    }
  for (const char* name :
       {"Focusdetermination1", "SuspensionCrossTalkEstimateFast", "N10times1", "N100times1",
        "N1000times1", "MarkCalibrationArea1", "UseonlyGreen1", "Notifymessage1",
        "IncXandDownload1", "Image9i3x3Mode1", "Image4i2x2Mode1", "Image3i1x1Mode1"})
    EXPECT_NE(f.findChild<QAction*>(name), nullptr) << name;
  ASSERT_NE(f.findChild<QLabel*>("LabelColorX"), nullptr);
  EXPECT_EQ(f.findChild<QLabel*>("LabelColorX")->text().toStdString(), "X");
  ASSERT_NE(f.findChild<QLabel*>("LabelColorY"), nullptr);
  EXPECT_EQ(f.findChild<QLabel*>("LabelColorY")->text().toStdString(), "Y");
  EXPECT_EQ(f.LineSeries1->objectName().toStdString(), "LineSeries1");
  EXPECT_EQ(f.Chart2Series[int(sensorshift::CalibrationSeries::Series6)], f.Series6);

  // ASSERT_NE leaves just this lambda when the item is missing. The failure is recorded and the
  // test itself goes on, without the null pointer being used.
  auto click = [&](const char* name) {
    QAction* a = f.findChild<QAction*>(name);
    ASSERT_NE(a, nullptr) << name;
    a->trigger();
  };
  // Radio items: checked (again) on every click, the setting written.
  const struct {
    const char* item;
    const char* setting;
    int value;
  } radios[] = {{"N05pix1", "CalibrationBasePosition", 50},
                {"N05pix1", "CalibrationBasePosition", 50},
                {"N015pix1", "PixelTolerance", 150},
                {"N30min1", "TemperatureSettleTime", 30}};
  for (const auto& r : radios) {
    click(r.item);
    EXPECT_TRUE(f.findChild<QAction*>(r.item)->isChecked()) << r.item;
    EXPECT_EQ(TFormRegistry::ReadIntegerDef(r.setting, -1), r.value) << r.item;
  }
  EXPECT_EQ(CheckedIndex(f.BasePositionItems, 5), 1);
  // Toggles: one click each way, and what reads them follows.
  sensorshift::ActuatorCalibration& c = f.Calibration();
  // The states are read through functions, so that each check sees the value after the click and
  // not one copied when the table was built.
  const struct {
    const char* item;
    std::function<bool()> state;
  } toggles[] = {
      {"Focusdetermination1", [&] { return c.FocusDetermination; }},
      {"SuspensionCrossTalkEstimateFast", [&] { return c.CrossTalkEstimateFast; }},
      {"UseonlyGreen1", [] { return CalibrationProfiles().UseOnlyGreen.load(); }},
      {"Image4i2x2Mode1", [] { return Image4i2x2ModeChecked(); }},
  };
  for (const auto& t : toggles) {
    SCOPED_TRACE(t.item);
    QAction* a = f.findChild<QAction*>(t.item);
    // The items start checked, so the first click switches off and the second on. A failure here
    // would turn the expectations below upside down.
    ASSERT_TRUE(a->isChecked());
    click(t.item);
    EXPECT_FALSE(a->isChecked());
    EXPECT_FALSE(t.state());
    click(t.item);
    EXPECT_TRUE(a->isChecked());
    EXPECT_TRUE(t.state());
  }
  // Commands.
  click("IncXandDownload1");
  // The menu item and BitBtn1 lead to the same state. The cancel between them is needed, or the
  // second check would pass on the state left by the first.
  EXPECT_EQ(c.CalibrationState, 1013);
  click("CancelCalibration1");
  f.BitBtn1->click();
  EXPECT_EQ(c.CalibrationState, 1013);
  click("CancelCalibration1");
  click("N100times1");
  EXPECT_EQ(CalibrationRunsLeft(), 100);
  EXPECT_TRUE(HasMessageStartingWith("Contrast in calibration image is too low!"));
  // The same message is already on record from the loop start, so finding it again proves nothing;
  // the count has to grow by exactly one for the button.
  const std::size_t asked = vcl::RecordedMessages().size();
  f.BitBtnCalibrate->click();
  EXPECT_EQ(vcl::RecordedMessages().size(), asked + 1);
  EXPECT_TRUE(HasMessageStartingWith("Contrast in calibration image is too low!"));

  // Closing hides the window; the timers go on.
  f.show();
  EXPECT_TRUE(f.close());
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(f.TimerCalibrate->isActive());
}

TEST_F(AutoCalibrationWindow, PwmDisplayClampsAndShowsTheUsage) {
  TFormAutoCalibration& f = Create();
  TFormLowLevelRegisterStuff tool;
  // The tool lives on the stack of this test while SetPwm reaches it through the global pointer.
  // The pointer is therefore set to null at the end, before the tool is destroyed.
  FormLowLevelRegisterStuff = &tool;
  const struct {
    int x, y;
    const char* label;
    int gx, gy;
    int handX;  // the register tool's X moved by hand before the call; -1: not moved
  } cases[] = {
      {512, 1023, "PWM (512,1023)", 50, 100, -1},
      {-5, 2000, "PWM (0,1023)", 0, 100, -1},
      // The same pair again after a move by hand: the drive goes back to it.
      {0, 1023, "PWM (0,1023)", 0, 100, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.handX >= 0) tool.ScrollBarASetPosX->setValue(c.handX);
    EXPECT_TRUE(f.SetPwm(c.x, c.y));
    EXPECT_EQ(f.LabelUsagePWM->text().toStdString(), c.label);
    EXPECT_EQ(f.CGaugeMaxPWMX->value(), c.gx);
    EXPECT_EQ(f.CGaugeMaxPWMY->value(), c.gy);
    EXPECT_EQ(tool.ScrollBarASetPosX->value(), std::clamp(c.x, 0, 1023));
    EXPECT_EQ(tool.ScrollBarASetPosY->value(), std::clamp(c.y, 0, 1023));
  }
  FormLowLevelRegisterStuff = nullptr;
}

TEST_F(AutoCalibrationWindow, CalibrationTicksShowTheStateInTheGroupCaption) {
  TFormAutoCalibration& f = Create();
  // With the timer stopped, the state advances just by the ticks made here.
  f.TimerCalibrate->stop();
  // Idle: the caption keeps its text until a run starts.
  for (int i = 0; i < 2; ++i) f.TimerCalibrateTimer();
  EXPECT_EQ(f.GroupBoxCalProgress->title().toStdString(), " Calibration Progress ");
  f.FastCheck1->trigger();
  // The caption shows the state the tick began with, not the one it moves to: the tick made in
  // state 1 writes [#1] and leaves state 2, which the next round asserts first.
  for (int state : {1, 2}) {
    ASSERT_EQ(f.Calibration().CalibrationState, state);
    f.TimerCalibrateTimer();
    EXPECT_EQ(f.GroupBoxCalProgress->title().toStdString(),
              " Calibration Progress [#" + std::to_string(state) + "] ");
  }
  f.CancelCalibration1->trigger();
}

TEST_F(AutoCalibrationWindow, FrameHookFeedsTheProfilesOnlyWhileTheWindowIsOpen) {
  TFormAutoCalibration& f = Create();
  ASSERT_EQ(LiveFrame.AutoCalibration.load(), &AutoCalibrationFrameHook);
  sensorshift::ProfileMeasurement& p = CalibrationProfiles();
  // Every sample counts: the switch reaches the camera thread's atomic.
  f.UseonlyGreen1->trigger();
  EXPECT_FALSE(p.UseOnlyGreen.load());
  f.MarkCalibrationArea1->trigger();
  EXPECT_FALSE(p.MarkArea.load());

  constexpr int W = 800, H = 600;
  // Plays both sides of the exchange: the hook as the camera thread would call it, then the
  // window's timer by hand. Each frame is a fresh copy because the hook gets a writable buffer,
  // and marks left in it must not reach the next frame.
  auto feed = [&](const std::vector<BYTE>& frame, int frames) {
    for (int i = 0; i < frames; ++i) {
      std::vector<BYTE> copy = frame;
      LiveFrame.AutoCalibration.load()(copy.data(), W, H);
      f.TimerAutoCalibrationTimer();
    }
  };
  const std::uint64_t before = p.FramesMeasured.load();
  // The hook stays installed after closing, so it is the hook's own check of the window that keeps
  // the count unchanged.
  f.close();
  feed(Specimen(W, H, 0, 0), 3);
  EXPECT_EQ(p.FramesMeasured.load(), before);

  f.FormShow();
  feed(Specimen(W, H, 0, 0), 12);
  EXPECT_EQ(p.FramesMeasured.load(), before + 12);
  EXPECT_EQ(f.Series4->count(), sensorshift::kProfileWidth);
  EXPECT_EQ(f.Series5->count(), sensorshift::kProfileHeight);
  // Both flags start as true, so reading false afterwards shows that the estimate wrote them.
  bool under = true, over = true;
  EXPECT_GT(f.EstimateContrast(under, over), 100);
  EXPECT_FALSE(under);
  EXPECT_FALSE(over);
  int contrast = 0, serial = -1;
  TFormAutoCalibration::GetContrastEstimate(contrast, serial);
  EXPECT_GT(contrast, 100);
  EXPECT_EQ(serial, 0);

  // The shift is measured against this reference. The same specimen is still shown, so the first
  // measurement must be exactly zero on both axes.
  f.CaptureReference();
  int dx = -1, dy = -1;
  EXPECT_TRUE(f.MeasureShift(dx, dy, false, false));
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  EXPECT_EQ(f.LabelProgress->text().toStdString(), "0.00:0.00 pix");

  feed(Specimen(W, H, 3, -2), 12);
  EXPECT_TRUE(f.MeasureShift(dx, dy, false, false));
  // Shifts are counted in steps of 0.05 pixel: 3 pixels make 3 / 0.05 = 60 and 2 pixels make 40.
  // Just the size is checked here, with 2 steps (0.1 pixel) allowed; the sign follows below as a
  // comparison of the two axes.
  EXPECT_NEAR(std::abs(dx), 60, 2);
  EXPECT_NEAR(std::abs(dy), 40, 2);
  EXPECT_NE(dx > 0, dy > 0);  // opposite directions
  // The label shows both shifts in pixels.
  const QString label = f.LabelProgress->text();
  ASSERT_TRUE(label.endsWith(" pix"));
  const QStringList parts = label.chopped(4).split(':');
  ASSERT_EQ(parts.size(), 2);
  // A multiple of 0.05 needs no more than two decimals, so the label loses nothing and the
  // tolerance can be this tight.
  EXPECT_NEAR(parts[0].toDouble(), dx * 0.05, 1e-9);
  EXPECT_NEAR(parts[1].toDouble(), dy * 0.05, 1e-9);
}

TEST_F(AutoCalibrationWindow, AClickOnTheFocusPanelResetsTheFocusMaximum) {
  TFormAutoCalibration& f = Create();
  f.resize(640, 661);
  f.show();
  sensorshift::ProfileMeasurement& p = CalibrationProfiles();
  QWidget* panel = f.PanelFocus;
  const QPointF inside(panel->width() / 2.0, panel->height() / 2.0);
  // The events are sent straight to the panel, so a release can be given a place outside it, as
  // when the mouse is dragged away before letting go. The press is inside in each case.
  auto click = [&](Qt::MouseButton button, QPointF releaseAt) {
    QMouseEvent press(QEvent::MouseButtonPress, inside, panel->mapToGlobal(inside), button, button,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, releaseAt, panel->mapToGlobal(releaseAt),
                        button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(panel, &press);
    QApplication::sendEvent(panel, &release);
  };
  const struct {
    const char* what;
    Qt::MouseButton button;
    QPointF releaseAt;
    // 100 is the value a reset puts into FocusMax; 5000, set again before each click, means that
    // the click was ignored.
    std::uint32_t after;
  } cases[] = {
      {"left click", Qt::LeftButton, inside, 100},
      {"right click", Qt::RightButton, inside, 5000},
      {"released outside", Qt::LeftButton, QPointF(-20, -20), 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    p.FocusMax = 5000;
    click(c.button, c.releaseAt);
    EXPECT_EQ(p.FocusMax, c.after);
  }
  // The profiles object is shared beyond this test, so the maximum is put back to its reset value.
  p.FocusMax = 100;
}

TEST_F(AutoCalibrationWindow, SaveGraphCancelledWritesNothing) {
  TFormAutoCalibration& f = Create();
  // Gives one series a point, so that the check for empty series below shows a real clearing. The
  // series are emptied even though the dialog is cancelled.
  f.Chart2Series[0]->append(1, 1);
  f.SaveGraphs1->trigger();  // the responder cancels the dialog
  for (QLineSeries* s : f.Chart2Series) EXPECT_EQ(s->count(), 0);
  ASSERT_EQ(vcl::RecordedMessages().size(), 1u);
  EXPECT_EQ(vcl::RecordedMessages()[0].fileName, "Transfer-0.bmp");
}

// The calibration procedures of the window on a calibration slide: the
// window's profiles show the slide moved by the actuators as the register tool
// drives them, a pixel per kPwmPerPixel on each axis; the timers are stepped
// by hand.
class CalibrationOnTheWindow : public AutoCalibrationWindow {
 protected:
  // A slider value of 140 moves the simulated slide by 2 pixels, and the full range of 1023 by
  // about 14.6.
  static constexpr double kPwmPerPixel = 70.0;

  void SetUp() override {
    AutoCalibrationWindow::SetUp();
    // The tool must exist before ShowSlide, which reads the slider positions from it. The timers
    // are stopped so that the ticks come from the test alone, with the slide redrawn before each.
    tool_ = std::make_unique<TFormLowLevelRegisterStuff>();
    FormLowLevelRegisterStuff = tool_.get();
    form = &Create();
    form->TimerCalibrate->stop();
    form->TimerAutoCalibration->stop();
    ShowSlide();
  }
  void TearDown() override {
    sensorshift::ProfileMeasurement& p = CalibrationProfiles();
    // Takes the artificial profiles back out of the shared object, so that a following test does
    // not measure on a slide that is gone. The global pointer is cleared before the tool is
    // deleted.
    p.HorizontalLength = p.VerticalLength = 0;
    p.FocusMax = 100;
    FormLowLevelRegisterStuff = nullptr;
    tool_.reset();
    AutoCalibrationWindow::TearDown();
  }

  static std::int16_t Slide(double u) {
    // The sines add up to 200 at most, so the samples stay between 50 and 450, positive and far
    // inside the 16-bit range.
    return std::int16_t(std::lround(250 + 120 * std::sin(0.21 * u) + 80 * std::sin(0.057 * u + 1)));
  }
  // Writes the smoothed profiles directly, without frames or the hook. The X profile uses i - sx
  // while the Y profile uses i + sy on a pattern compressed by 1.3, so the axes answer in opposite
  // directions and with different texture; the calibration has to learn the direction of each.
  void ShowSlide() {
    sensorshift::ProfileMeasurement& p = CalibrationProfiles();
    const double sx = tool_->ScrollBarASetPosX->value() / kPwmPerPixel;
    const double sy = tool_->ScrollBarASetPosY->value() / kPwmPerPixel;
    for (int i = 0; i < sensorshift::kProfileWidth; ++i) p.SmoothedHorizontal[i] = Slide(i - sx);
    for (int i = 0; i < sensorshift::kProfileHeight; ++i)
      p.SmoothedVertical[i] = Slide(1.3 * (i + sy) + 40);
    p.HorizontalLength = sensorshift::kProfileWidth;
    p.VerticalLength = sensorshift::kProfileHeight;
  }
  sensorshift::ActuatorCalibration& Machine() { return form->Calibration(); }
  // The slide is redrawn first, so the tick measures the position that the tick before it has
  // driven.
  void CalibrateTick() {
    ShowSlide();
    form->TimerCalibrateTimer();
  }
  // Steps the calibration timer until the condition holds; false after `limit` ticks.
  bool TickUntil(const std::function<bool()>& condition, int limit = 5000) {
    // The condition is looked at before each tick and once more after the last, so a condition
    // that already holds costs no tick.
    for (int n = 0; n < limit; ++n) {
      if (condition()) return true;
      CalibrateTick();
    }
    return condition();
  }
  bool RunToIdle() {
    // One tick is made before state 0 is looked for, as TickUntil alone would return at once on a
    // machine that is still idle.
    CalibrateTick();
    return TickUntil([&] { return Machine().CalibrationState == 0; });
  }
  // Steps the warm-up timer while it runs; the seconds it ran.
  int RunWarmUp(int limit = 1000) {
    int seconds = 0;
    // The timer's own state ends the loop; the limit guards against a warm-up that never settles.
    // Reaching it looks like an ordinary return, so callers check afterwards that the timer has
    // stopped.
    while (form->TimerInitWarmUp->isActive() && seconds < limit) {
      ShowSlide();
      form->TimerInitWarmUpTimer();
      ++seconds;
    }
    return seconds;
  }
  int MemoCount(const std::string& line) const {
    const auto lines = form->Memo1->Lines();
    return int(std::count(lines.begin(), lines.end(), line));
  }

  // The register tool holds the actuators' PWM pair.
  std::unique_ptr<TFormLowLevelRegisterStuff> tool_;
  TFormAutoCalibration* form = nullptr;
};

TEST_F(CalibrationOnTheWindow, LoopRunsFollowEachOtherWithoutWarmUpOrQuestions) {
  TFormRegistry::WriteInteger("TemperatureSettleTime", 0);  // 30 seconds
  // Yes/No questions are declined and other messages confirmed. The mask compares the whole
  // MB_YESNO pattern, as icon and default-button bits may be set as well.
  SetAnswer([](const vcl::Message& m) {
    return (m.flags & vcl::MB_YESNO) == vcl::MB_YESNO ? vcl::IDNO : vcl::IDOK;
  });
  // Two runs more after the first, as "Loop Calibration" starts them.
  form->CSpinEditCalCnt->setValue(2);
  form->CalibrateNow1Click();
  ASSERT_TRUE(form->TimerInitWarmUp->isActive());
  const int seconds = RunWarmUp();
  ASSERT_FALSE(form->TimerInitWarmUp->isActive());
  EXPECT_GE(seconds, 30);
  ASSERT_EQ(Machine().CalibrationState, 1);
  // Kept from the warm-up to prove that the later runs reuse them. An orientation of 0 would mean
  // that a direction was not learned.
  const int baseX = Machine().BasePwmX, baseY = Machine().BasePwmY;
  const int orientationX = Machine().OrientationX, orientationY = Machine().OrientationY;
  ASSERT_NE(orientationX, 0);
  ASSERT_NE(orientationY, 0);
  EXPECT_GT(baseX, kPwmPerPixel);  // a pixel beyond the second reference

  // Each completed run hands over to the next as the main window's test-image
  // build completion does while runs are left.
  std::vector<int> runsLeft;
  int runs = 0;
  for (;;) {
    ASSERT_TRUE(RunToIdle());
    ++runs;
    ASSERT_GT(Machine().XCount, 200);  // a full sweep at PWM step 1
    // The count goes 2, 1, 0: the first run ends with 2 left and starts one with 1 left, that one
    // starts the last with 0 left, and the loop ends after three runs. The bound on runs stops a
    // counter that fails to go down.
    if (CalibrationRunsLeft() == 0 || runs > 5) break;
    // front() is evaluated just when the check fails, that is, when there is at least one message;
    // on success the empty list is not touched.
    EXPECT_TRUE(vcl::RecordedMessages().empty()) << MessageTexts().front();
    StartNextCalibration();
    runsLeft.push_back(CalibrationRunsLeft());
    // The calibration itself starts at once: no warm-up, the base pair and
    // the learned directions as they were.
    ASSERT_EQ(Machine().CalibrationState, 1);
    ASSERT_FALSE(form->TimerInitWarmUp->isActive());
    EXPECT_EQ(Machine().PwmY, baseY);
    EXPECT_EQ(Machine().BasePwmX, baseX);
    EXPECT_EQ(Machine().OrientationX, orientationX);
    EXPECT_EQ(Machine().OrientationY, orientationY);
    EXPECT_EQ(Machine().PwmStep, 1);
  }
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(runsLeft, (std::vector<int>{1, 0}));
  EXPECT_EQ(Machine().LoopCount, 0);
  // One warm-up for the whole loop.
  EXPECT_EQ(MemoCount("m_TimerInitTarget : 30"), 1);
  EXPECT_EQ(MemoCount("CreateFixPoint()"), 1);
  EXPECT_EQ(MemoCount("Adaptive warmup settled..."), 1);
  // Only the last run, with no runs left, asks.
  const auto texts = MessageTexts();
  // The exact total also rules out questions from the earlier runs, since nothing clears the
  // record inside the loop.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].rfind("Calibration complete...", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1], "Run optimization now?");
  EXPECT_EQ(texts[2].rfind("Acquire test image now?", 0), 0u) << texts[2];
}

TEST_F(CalibrationOnTheWindow, WarmUpTextsUseTheLocaleSeparator) {
  // Must be in place before the calibration starts, as the texts are formatted while it runs. It
  // also covers the labels read at the end and is undone when the test returns or skips.
  const CommaLocale locale;
  if (!locale.Pinned()) GTEST_SKIP() << "no locale with a decimal comma can be had";
  TFormRegistry::WriteInteger("TemperatureSettleTime", 0);  // 30 seconds
  form->CalibrateNow1->trigger();
  ASSERT_TRUE(form->TimerInitWarmUp->isActive());
  RunWarmUp();
  ASSERT_FALSE(form->TimerInitWarmUp->isActive());
  form->CancelCalibration1->trigger();

  // Numbers reduced to their shape: each run of digits a 9, signs dropped.
  auto shape = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '-') continue;
      const bool digit = c >= '0' && c <= '9';
      if (!digit || out.empty() || out.back() != '9') out += digit ? '9' : c;
    }
    return out;
  };
  EXPECT_EQ(MemoCount("m_PixelTolerance : 0,10"), 1);
  const std::vector<std::string> lines = form->Memo1->Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) {
                            return shape(l) == "Adaptive reset..[ex,ey] = [9,9,9,9]...";
                          }),
            1);
  EXPECT_EQ(shape(form->LabelDriftXY->text().toStdString()), "Drift 9,9:9,9 pix")
      << form->LabelDriftXY->text().toStdString();
  // As the shift label beside them.
  EXPECT_NE(form->LabelProgress->text().indexOf(','), -1)
      << form->LabelProgress->text().toStdString();
}

TEST_F(CalibrationOnTheWindow, ChartColoursFollowWhatTheSeriesShow) {
  using S = sensorshift::CalibrationSeries;
  const QColor green(0, 160, 0), blue(0, 0, 255), magenta(Qt::magenta);
  // The X and Y gauges are green and blue.
  ASSERT_TRUE(form->CGaugeCalX->styleSheet().contains(green.name()));
  ASSERT_TRUE(form->CGaugeCalY->styleSheet().contains(blue.name()));
  auto points = [&](S s) { return form->Chart2Series[int(s)]->count(); };
  // The phases are in the order the fast check passes through them, and one machine runs through
  // the whole table, so rows cannot be swapped. A series can change its role: Series2 is magenta
  // while the Y sweep is fitted and green at the finish.
  const struct Phase {
    const char* name;
    std::function<bool()> reached;
    std::vector<std::pair<S, QColor>> colours;
  } phases[] = {
      {"X sweep",
       [&] { return Machine().CalibrationState == 11 && points(S::LineSeries1) >= 3; },
       {{S::LineSeries1, green}, {S::LineSeries2, blue}}},
      {"Y sweep",
       [&] { return Machine().CalibrationState == 10 && points(S::LineSeries1) >= 3; },
       {{S::LineSeries1, green}, {S::LineSeries2, blue}}},
      {"Y sweep fitted",
       [&] { return Machine().CalibrationState == 2 && Machine().StateAfterSettle == 99; },
       {{S::Series6, blue}, {S::Series2, magenta}}},
      {"finish",
       [&] { return Machine().CalibrationState == 0; },
       {{S::LineSeries1, green},
        {S::LineSeries2, blue},
        {S::Series1, blue},
        {S::Series2, green},
        {S::Series3, magenta},
        {S::Series6, blue}}},
  };
  form->FastCheck1->trigger();
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    // Moves the machine on by at least one tick, so that a phase is not accepted on the state in
    // which the one before it ended.
    CalibrateTick();
    ASSERT_TRUE(TickUntil(phase.reached, 500));
    for (const auto& [series, colour] : phase.colours) {
      SCOPED_TRACE(int(series));
      // An empty series would make its colour meaningless, so there must be points to see before
      // the colour is compared.
      EXPECT_GT(points(series), 0);
      EXPECT_EQ(form->Chart2Series[int(series)]->color(), colour);
    }
  }
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"Fast check completed succesfully...\n Ready to do full "
                                     "calibration now"});

  // The trace: X green, Y blue.
  form->Measuremovement1->trigger();
  // Two ticks leave exactly two points, although the finished check had left its own points in the
  // same series: the trace does not add to an old curve.
  for (int i = 0; i < 2; ++i) form->TimerFixPointTimer();
  EXPECT_EQ(points(S::LineSeries1), 2);
  EXPECT_EQ(form->Chart2Series[0]->color(), green);
  EXPECT_EQ(form->Chart2Series[1]->color(), blue);
  // The item is a toggle, so this second trigger switches the trace and its timer off again.
  form->Measuremovement1->trigger();
}

}  // namespace
