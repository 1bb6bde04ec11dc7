// The camera items of the main window reached by their object names: each runs
// its own handler (a named member of the window), and the hidden
// "Enable Optimize Movement Scheme" works through its shortcut only.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "tests/viewer/camera/StartupFixture.h"
#include "viewer/camera/Unitframecallback.h"

namespace {

class CameraItemsTest : public StartupFixture {
 protected:
  void SetUp() override {
    StartupFixture::SetUp();
    Cameras("none");
    CreateForms();
  }
  static QAction* Item(const char* name) {
    QAction* a = FormMain->findChild<QAction*>(name);
    EXPECT_NE(a, nullptr) << name;
    return a;
  }
  static int Stored(const char* name) { return TFormRegistry::ReadIntegerDef(name, -1); }
};

TEST_F(CameraItemsTest, OptimizeMovementSchemeIsHiddenAndToggledByItsShortcut) {
  QAction* item = Item("OptimizeMovementScheme1");
  ASSERT_NE(item, nullptr);
  // No menu lists it.
  for (const QMenu* menu : FormMain->findChildren<QMenu*>())
    EXPECT_FALSE(menu->actions().contains(item)) << menu->objectName().toStdString();
  EXPECT_FALSE(FormMain->menuBar()->actions().contains(item));
  EXPECT_EQ(item->shortcut(), QKeySequence("Ctrl+Alt+O"));

  FormMain->show();
  auto press = [] {
    FormMain->activateWindow();
    ASSERT_TRUE(PumpUntil([] { return FormMain->isActiveWindow(); }));
    QTest::keyClick(FormMain, Qt::Key_O, Qt::ControlModifier | Qt::AltModifier);
  };
  const bool before = item->isChecked();
  press();
  EXPECT_NE(item->isChecked(), before);
  EXPECT_EQ(Stored("DontAskAgain1"), item->isChecked() ? 1 : 0);
  press();
  EXPECT_EQ(item->isChecked(), before);
  EXPECT_EQ(Stored("DontAskAgain1"), before ? 1 : 0);
}

TEST_F(CameraItemsTest, ItemsRunTheirOwnHandlers) {
  // Region steps.
  Item("N640x4801")->trigger();
  Item("Higherresulution2")->trigger();
  EXPECT_TRUE(FormMain->N800x6001->isChecked());
  Item("Lowerresulution1")->trigger();
  EXPECT_TRUE(FormMain->N640x4801->isChecked());

  // Exposure: the toggles and the steps of the track bar.
  Item("AutoExposure2")->trigger();
  EXPECT_EQ(ExposureMode, 1);
  FormMain->GroupBoxExposureDblClick();
  EXPECT_EQ(ExposureMode, 3);
  FormMain->ToolButtonAutoExposureOn->click();
  EXPECT_EQ(ExposureMode, 1);
  QSlider* bar = FormMain->TrackBarExposureChange;
  const int position = bar->value();
  Item("FastIncreaseExp1")->trigger();
  EXPECT_EQ(bar->value(), position + (bar->maximum() - bar->minimum()) / 32);
  Item("DecreaseExp1")->trigger();
  EXPECT_EQ(bar->value(), position + (bar->maximum() - bar->minimum()) / 32 - 1);
  FormMain->findChild<QToolButton*>("UpDownExposureUp")->click();
  EXPECT_EQ(bar->value(), position + (bar->maximum() - bar->minimum()) / 32);

  // Light frequency.
  Item("N60Hz1")->trigger();
  EXPECT_EQ(LightFrequency, 60);
  EXPECT_EQ(Stored("LightFrequency"), 60);
  FormMain->DC1Click();
  EXPECT_EQ(LightFrequency, 0);
  EXPECT_TRUE(FormMain->DC1->isChecked());

  // White-balance options toggle and store, by the item and by the handler.
  ASSERT_TRUE(FormMain->Digital1->isChecked());
  Item("Digital1")->trigger();
  EXPECT_FALSE(FormMain->Digital1->isChecked());
  EXPECT_EQ(Stored("DigitalWB"), 0);
  FormMain->Digital1Click();
  EXPECT_TRUE(FormMain->Digital1->isChecked());
  EXPECT_EQ(Stored("DigitalWB"), 1);

  // Flip.
  Item("Y1")->trigger();
  EXPECT_TRUE(FormMain->Y1->isChecked());
  EXPECT_EQ(Stored("FlipImage"), 2);
  FormMain->XY1Click();
  EXPECT_TRUE(FormMain->XY1->isChecked());
  EXPECT_FALSE(FormMain->Y1->isChecked());
  EXPECT_EQ(Stored("FlipImage"), 3);

  // Correction switches: the item and the handler each switch once.
  Item("EnableSensorCorrection")->trigger();
  EXPECT_TRUE(FormMain->EnableSensorCorrection1->isChecked());
  FormMain->EnableSensorCorrectionClick();
  EXPECT_FALSE(FormMain->EnableSensorCorrection1->isChecked());
  const bool live = LiveFrame.ShadeCorrectLiveFrames.load();
  Item("ShadeCorrectLIvePreview1")->trigger();
  EXPECT_NE(LiveFrame.ShadeCorrectLiveFrames.load(), live);
  FormMain->ShadeCorrectLIvePreview1Click();
  EXPECT_EQ(LiveFrame.ShadeCorrectLiveFrames.load(), live);
  EXPECT_EQ(FormMain->ShadeCorrectLIvePreview1->isChecked(), live);
}

}  // namespace
