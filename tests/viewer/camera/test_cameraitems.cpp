// The camera items of the main window reached by their object names: each runs
// its own handler (a named member of the window), and the hidden items work
// through their shortcuts only.
#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <array>
#include <memory>

#include "tests/viewer/camera/StartupFixture.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/frame/Unitlockapp.h"
#include "viewer/frame/ViewerMenus.h"
#include "viewer/service/Unitautocalibration.h"

namespace {

class CameraItemsTest : public StartupFixture {
 protected:
  // The simulator setting has to be in place before the windows exist. Start is not called, so the
  // handlers run on windows that have not been through the start-up pass.
  void SetUp() override {
    StartupFixture::SetUp();
    Cameras("none");
    CreateForms();
  }
  // A wrong name is reported here with its text, but the null still reaches the caller, since
  // EXPECT does not end the test.
  static QAction* Item(const char* name) {
    QAction* a = FormMain->findChild<QAction*>(name);
    EXPECT_NE(a, nullptr) << name;
    return a;
  }
  // The default -1 tells a setting that was never stored from a stored 0.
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
  // Qt runs window shortcuts for the active window, so the key is sent only after activation has
  // been confirmed. The ASSERT leaves just this lambda, not the whole test.
  auto press = [] {
    FormMain->activateWindow();
    ASSERT_TRUE(PumpUntil([] { return FormMain->isActiveWindow(); }));
    QTest::keyClick(FormMain, Qt::Key_O, Qt::ControlModifier | Qt::AltModifier);
  };
  // The starting tick is read rather than assumed: the first press must flip it and the second
  // bring it back, with the stored value following each time.
  const bool before = item->isChecked();
  press();
  EXPECT_NE(item->isChecked(), before);
  EXPECT_EQ(Stored("DontAskAgain1"), item->isChecked() ? 1 : 0);
  press();
  EXPECT_EQ(item->isChecked(), before);
  EXPECT_EQ(Stored("DontAskAgain1"), before ? 1 : 0);
}

// The steps build on each other, so their order matters: the region goes from 640 x 480 up to 800
// x 600 and back, and the exposure mode goes 1, 3, 1.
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
  // The fast step is a 32nd of the bar's span in whole numbers: a span of 1000 would give 31. The
  // plain steps after it move by 1, down through the menu item and up again through the button.
  EXPECT_EQ(bar->value(), position + (bar->maximum() - bar->minimum()) / 32);
  Item("DecreaseExp1")->trigger();
  EXPECT_EQ(bar->value(), position + (bar->maximum() - bar->minimum()) / 32 - 1);
  FormMain->findChild<QToolButton*>("UpDownExposureUp")->click();
  EXPECT_EQ(bar->value(), position + (bar->maximum() - bar->minimum()) / 32);

  // Light frequency.
  Item("N60Hz1")->trigger();
  EXPECT_EQ(LightFrequency, 60);
  EXPECT_EQ(Stored("LightFrequency"), 60);
  // Direct current is stored as frequency 0, the value with which SnapExposureToMains leaves
  // exposures unchanged.
  FormMain->DC1Click();
  EXPECT_EQ(LightFrequency, 0);
  EXPECT_TRUE(FormMain->DC1->isChecked());

  // White-balance options toggle and store, by the item and by the handler.
  ASSERT_TRUE(FormMain->Digital1->isChecked());
  Item("Digital1")->trigger();
  EXPECT_FALSE(FormMain->Digital1->isChecked());
  EXPECT_EQ(Stored("DigitalWB"), 0);
  // The handler flips the tick itself when called directly, whereas trigger() reaches it through
  // the item. Either way has to flip it exactly once, or the second flip would undo the first.
  FormMain->Digital1Click();
  EXPECT_TRUE(FormMain->Digital1->isChecked());
  EXPECT_EQ(Stored("DigitalWB"), 1);

  // Flip.
  Item("Y1")->trigger();
  EXPECT_TRUE(FormMain->Y1->isChecked());
  EXPECT_EQ(Stored("FlipImage"), 2);
  // The flip items exclude one another, so choosing XY clears Y; the stored value goes from 2 to
  // 3.
  FormMain->XY1Click();
  EXPECT_TRUE(FormMain->XY1->isChecked());
  EXPECT_FALSE(FormMain->Y1->isChecked());
  EXPECT_EQ(Stored("FlipImage"), 3);

  // Correction switches: the item and the handler each switch once.
  Item("EnableSensorCorrection")->trigger();
  EXPECT_TRUE(FormMain->EnableSensorCorrection1->isChecked());
  FormMain->EnableSensorCorrectionClick();
  EXPECT_FALSE(FormMain->EnableSensorCorrection1->isChecked());
  // The state before the click is kept, because the test does not fix where this switch starts.
  // Two switches, one by each way, must end where they began, in the flag and in the tick.
  const bool live = LiveFrame.ShadeCorrectLiveFrames.load();
  Item("ShadeCorrectLIvePreview1")->trigger();
  EXPECT_NE(LiveFrame.ShadeCorrectLiveFrames.load(), live);
  FormMain->ShadeCorrectLIvePreview1Click();
  EXPECT_EQ(LiveFrame.ShadeCorrectLiveFrames.load(), live);
  EXPECT_EQ(FormMain->ShadeCorrectLIvePreview1->isChecked(), live);
}

// Items kept out of sight that work through their keys, pressed on their windows
// with the engineering lock closed and open.
class HiddenShortcutsTest : public StartupFixture {
 protected:
  // The region is stored before Start so that the start-up finds it. The recorded boxes are
  // cleared at the end, so that the check for no messages covers the key presses alone.
  void SetUp() override {
    StartupFixture::SetUp();
    Cameras("160c:1234567");
    TFormRegistry::WriteInteger("FormatXY", 3);  // 800 x 600, as a calibration needs
    Start();
    FormMainFloat->TrackBarGamma->setValue(1000);
    vcl::ClearRecordedMessages();
  }
  // Each row names its own window, so that window is shown and made active first; otherwise the
  // key would go to whichever window is active.
  static void Press(QWidget* window, QKeyCombination key) {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(PumpUntil([window] { return window->isActiveWindow(); }));
    QTest::keyClick(window, key.key(), key.keyboardModifiers());
  }
  // Storing the code is not enough: the menus take up the new level when ApplyAccessLevelMenus
  // runs.
  static void OpenLock() {
    TFormRegistry::WriteInteger("ZentheXKey", EncodeAccessLevel(DefaultEngineeringCode));
    FormMain->ApplyAccessLevelMenus();
  }
  // The item can be seen in a menu of the menu bar.
  static bool InShownMenu(QAction* item) {
    // Climbs from the item through the menus that hold it until a menu bar is found. One hidden
    // step breaks that path, so an item in a hidden submenu does not count as shown, nor does an
    // item that no menu holds.
    if (!item->isVisible()) return false;
    for (QObject* owner : item->associatedObjects()) {
      if (qobject_cast<QMenuBar*>(owner)) return true;
      if (auto* menu = qobject_cast<QMenu*>(owner); menu && InShownMenu(menu->menuAction()))
        return true;
    }
    return false;
  }
  static bool MemoHas(const std::string& line) {
    const auto lines = FormAutoCalibration->Memo1->Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// Each row runs twice, first with the lock closed and then open. Alt+Backspace appears in two rows
// on purpose: it runs Who1 while the lock is closed and QVLOW2HIGHIMG3B1 while it is open, so the
// two must not be live together.
TEST_F(HiddenShortcutsTest, HiddenItemsWorkThroughTheirKeys) {
  enum class When { Always, LockOpen, LockClosed };
  struct Row {
    const char* name;
    QWidget* window;
    QKeyCombination key;
    When when;
    std::function<void()> reset;
    std::function<bool()> happened;
  };
  int zeiss = 0, who = 0;
  QAction* const zeissItem = FormMain->findChild<QAction*>("ZeissMTB1");
  QAction* const whoItem = FormMain->findChild<QAction*>("Who1");
  ASSERT_NE(zeissItem, nullptr);
  ASSERT_NE(whoItem, nullptr);
  // These two items are observed through their signal; the other rows look at an effect, such as a
  // window shown or a memo line.
  QObject::connect(zeissItem, &QAction::triggered, [&zeiss] { ++zeiss; });
  QObject::connect(whoItem, &QAction::triggered, [&who] { ++who; });
  const Row rows[] = {
      {"CalibrateCameraFast1", FormMain, Qt::CTRL | Qt::SHIFT | Qt::Key_F12, When::LockOpen,
       [] { FormAutoCalibration->hide(); }, [] { return FormAutoCalibration->isVisible(); }},
      {"ZeissMTB1", FormMain, Qt::CTRL | Qt::ALT | Qt::Key_Z, When::Always, [&zeiss] { zeiss = 0; },
       [&zeiss] { return zeiss == 1; }},
      {"QVLOW2HIGHIMG3B1", FormMain, Qt::ALT | Qt::Key_Backspace, When::LockOpen,
       [] { FormMain->NONE5->trigger(); }, [] { return HighResModeOverride.load() == 66; }},
      {"Who1", FormMain, Qt::ALT | Qt::Key_Backspace, When::LockClosed, [&who] { who = 0; },
       [&who] { return who == 1; }},
      {"Createfixpoint1", FormAutoCalibration, Qt::SHIFT | Qt::Key_F1, When::Always,
       [] { FormAutoCalibration->Memo1->Clear(); }, [] { return MemoHas("> FixPoint done..."); }},
      {"Measuremovement1", FormAutoCalibration, Qt::SHIFT | Qt::Key_F2, When::Always,
       [] {
         // The tick and the timer are both cleared, since the row's check needs both and either
         // could be left over from the previous round.
         FormAutoCalibration->Measuremovement1->setChecked(false);
         FormAutoCalibration->TimerFixPoint->stop();
       },
       [] {
         return FormAutoCalibration->Measuremovement1->isChecked() &&
                FormAutoCalibration->TimerFixPoint->isActive();
       }},
      {"CreatefixpointRestart1", FormAutoCalibration, Qt::SHIFT | Qt::Key_F3, When::Always,
       [] { FormAutoCalibration->Memo1->Clear(); },
       [] { return MemoHas("> FixPoint done, and restart..."); }},
  };
  ASSERT_NE(FormAutoCalibration, nullptr);
  for (const bool open : {false, true}) {
    if (open) OpenLock();
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (open ? ", lock open" : ", lock closed"));
      QAction* item = row.window->findChild<QAction*>(row.name);
      ASSERT_NE(item, nullptr);
      EXPECT_FALSE(InShownMenu(item));
      // Resetting before the press keeps an earlier effect from passing as a new one; resetting
      // after it hides windows and stops timers before the next row.
      row.reset();
      Press(row.window, row.key);
      // The inner comparison covers both lock rows: with the lock closed, LockClosed gives false
      // == false, which is true, and LockOpen gives true == false, which is false.
      const bool expected = row.when == When::Always || (row.when == When::LockOpen) == open;
      EXPECT_EQ(row.happened(), expected);
      row.reset();
    }
  }
  EXPECT_TRUE(MessageTexts().empty());
}

// The keys of menu items follow their menus: a key works while the item and
// every menu above it are enabled, shown or hidden.
class MenuStateKeysTest : public ::testing::Test {
 protected:
  // Builds a window of its own with "Sub" inside "Top" and a second menu beside it. Shared and
  // OtherShared carry the same key, so a press shows which of them are live: none runs if both
  // are, one runs if the other is out.
  void SetUp() override {
    TestApplication();
    window_ = std::make_unique<QMainWindow>();
    top_ = AddMenu(window_->menuBar()->addMenu("Top"), "Sub", "Sub");
    other_ = window_->menuBar()->addMenu("Other");
    first_ = Keyed(top_, "First", "Ctrl+J");
    shared_ = Keyed(top_, "Shared", "Ctrl+K");
    last_ = Keyed(top_, "Last", nullptr);
    otherShared_ = Keyed(other_, "OtherShared", "Ctrl+K");
    FollowMenuStates(window_.get());
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(PumpUntil([this] { return window_->isActiveWindow(); }));
  }
  QAction* Keyed(QMenu* menu, const char* name, const char* key) {
    QAction* a = AddItem(menu, name, name);
    if (key) a->setShortcut(QKeySequence(key));
    // Adding the item to the window as well gives its key a place outside the menus; with the menu
    // alone, Qt would drop the key once that menu is hidden.
    window_->addAction(a);
    QObject::connect(a, &QAction::triggered, [this, name] { fired_.push_back(name); });
    return a;
  }
  // The names of the items that the key ran.
  std::vector<std::string> Press(QKeyCombination key) {
    fired_.clear();
    QTest::keyClick(window_.get(), key.key(), key.keyboardModifiers());
    return fired_;
  }
  using Names = std::vector<std::string>;

  std::unique_ptr<QMainWindow> window_;
  QMenu* top_ = nullptr;  // "Sub" under "Top"
  QMenu* other_ = nullptr;
  QAction *first_ = nullptr, *shared_ = nullptr, *last_ = nullptr, *otherShared_ = nullptr;
  Names fired_;
};

TEST_F(MenuStateKeysTest, DisabledMenusTakeTheKeysHiddenOnesDoNot) {
  // The submenu's parent is the "Top" menu, needed to disable the level above the items.
  QMenu* const outer = qobject_cast<QMenu*>(top_->parent());
  ASSERT_NE(outer, nullptr);
  const QKeyCombination first = Qt::CTRL | Qt::Key_J;
  const QKeyCombination shared = Qt::CTRL | Qt::Key_K;
  EXPECT_EQ(Press(first), Names{"First"});
  // Two live items with one key: Qt runs neither.
  EXPECT_EQ(Press(shared), Names{});

  struct Case {
    const char* what;
    std::function<void()> set;
    Names first, shared;
  };
  // Each case expects two results, for Ctrl+J and for Ctrl+K. Disabling "Sub" silences First and
  // leaves OtherShared as the sole owner of Ctrl+K, so it runs. Hiding "Sub" leaves both owners
  // live, and the key stays ambiguous.
  const Case cases[] = {
      {"submenu disabled", [&] { EnableMenu(top_, false); }, {}, {"OtherShared"}},
      {"outer menu disabled", [&] { EnableMenu(outer, false); }, {}, {"OtherShared"}},
      {"submenu hidden", [&] { top_->menuAction()->setVisible(false); }, {"First"}, {}},
      {"submenu hidden, then disabled",
       [&] {
         // Hiding first must not shield the items: the later disabling still takes their keys.
         top_->menuAction()->setVisible(false);
         EnableMenu(top_, false);
       },
       {},
       {"OtherShared"}},
      {"submenu disabled and hidden, then enabled",
       [&] {
         // The reverse order: enabling a hidden menu has to give the keys back although the menu
         // stays out of sight.
         EnableMenu(top_, false);
         top_->menuAction()->setVisible(false);
         EnableMenu(top_, true);
       },
       {"First"},
       {}},
      {"submenu disabled, then enabled by its action",
       [&] {
         // The menu is enabled again through its action instead of EnableMenu, and the keys have
         // to come back that way too.
         EnableMenu(top_, false);
         top_->menuAction()->setEnabled(true);
         top_->menuAction()->setVisible(false);
       },
       {"First"},
       {}},
      {"item disabled", [&] { first_->setEnabled(false); }, {}, {}},
      {"item taken out of its menu", [&] { HideItem(first_, true); }, {"First"}, {}},
      {"item taken out of a disabled menu",
       [&] {
         // An item taken out of its menu still belongs to it: disabling that menu takes the key of
         // the absent item as well.
         HideItem(first_, true);
         EnableMenu(top_, false);
       },
       {},
       {"OtherShared"}},
      {"other menu disabled", [&] { EnableMenu(other_, false); }, {"First"}, {"Shared"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    EXPECT_EQ(Press(first), c.first);
    EXPECT_EQ(Press(shared), c.shared);
    // Items run by a program still run.
    fired_.clear();
    // trigger() does nothing on an item that is itself disabled. A menu's state must therefore act
    // on the key and leave the item enabled, or calls from code would stop working too.
    shared_->trigger();
    EXPECT_EQ(fired_, Names{"Shared"});
    // Undoes whatever the case did, so that each one starts with its menus enabled and shown and
    // First back in its menu.
    for (QMenu* menu : {top_, outer, other_}) {
      EnableMenu(menu, true);
      menu->menuAction()->setVisible(true);
    }
    first_->setEnabled(true);
    HideItem(first_, false);
  }
}

TEST_F(MenuStateKeysTest, ATakenOutItemComesBackToItsPlace) {
  HideItem(shared_, true);
  EXPECT_EQ(top_->actions().size(), 3);  // its place stays
  EXPECT_FALSE(top_->actions().contains(shared_));
  // The item itself stays visible, which keeps its key alive while it is out of the menu.
  EXPECT_TRUE(shared_->isVisible());
  HideItem(shared_, true);
  HideItem(first_, true);
  HideItem(shared_, false);
  HideItem(first_, false);
  EXPECT_EQ(top_->actions(), (QList<QAction*>{first_, shared_, last_}));
  HideItem(last_, false);  // never taken out: stays
  EXPECT_EQ(top_->actions(), (QList<QAction*>{first_, shared_, last_}));
}

// The main window's keys in the states where its start-up disables or hides
// menus: a model without live corrections, the engineering lock closed and
// open, the calibration-only mode, and the cooled model.
class MenuStateShortcutsTest : public StartupFixture {};

TEST_F(MenuStateShortcutsTest, KeysFollowTheStatesOfTheirMenus) {
  // The last enumerator is the number of states; it sizes the name list and each row's results and
  // ends the loop.
  enum State { Locked, Unlocked, NoCorrections, CalibrationOnly, Cooled, States };
  const char* const stateNames[States] = {"model 160, lock closed", "model 160, lock open",
                                          "model 141", "calibration only", "model 186"};
  struct Row {
    const char* name;
    QKeyCombination key;
    std::array<bool, States> fires;
  };
  // The results stand in the order of the enumerators. Read1, for example, is true in the second
  // place alone: its key works with the lock open and in none of the other states.
  const Row rows[] = {
      {"EnableShadingCorrection", Qt::CTRL | Qt::Key_S, {true, true, false, true, true}},
      {"CaptureShadingCorrection", Qt::CTRL | Qt::ALT | Qt::Key_S, {true, true, false, true, true}},
      // The Camera menu's "Black Frame Compensation" is not one that model 141 disables.
      {"EnableBlackFrameCompensation", Qt::CTRL | Qt::Key_B, {true, true, true, true, true}},
      {"BlackFrameCapture1", Qt::CTRL | Qt::ALT | Qt::Key_B, {true, true, true, true, true}},
      {"Read1", Qt::CTRL | Qt::SHIFT | Qt::Key_F2, {false, true, false, false, false}},
      {"PreviewOn1", Qt::CTRL | Qt::Key_L, {true, true, true, true, true}},
      {"ShowHighResImage1", Qt::Key_F2, {true, true, true, false, true}},
      {"EnableCooling1", Qt::CTRL | Qt::ALT | Qt::Key_C, {false, false, false, false, true}},
  };
  for (int state = 0; state < States; ++state) {
    SCOPED_TRACE(stateNames[state]);
    // The first state uses the fresh fixture; later ones end the previous run. The settings
    // survive that, so both are written anew in each pass, or the calibration-only mode would
    // carry over into the cooled model's run.
    if (state > 0) EndRun();
    Cameras(state == NoCorrections ? "141c:2000001"
            : state == Cooled      ? "186c:3000001"
                                   : "160c:1234567");
    TFormRegistry::WriteInteger("CalibrationApplicationOnly", state == CalibrationOnly ? 1 : 0);
    // Stored before Start, since the start-up sets the menus by the access level. The lock is open
    // in the Unlocked state alone.
    TFormRegistry::WriteInteger(
        "ZentheXKey", EncodeAccessLevel(state == Unlocked ? DefaultEngineeringCode : LockedCode));
    Start();
    FormMain->show();
    // Proves that the preview item is really absent from its menu here, because its row still
    // expects the key to work. The high-resolution menu is hidden as well, but its F2 is expected
    // not to.
    if (state == CalibrationOnly) {
      EXPECT_FALSE(FormMain->View1->actions().contains(FormMain->PreviewOn1));
      EXPECT_FALSE(FormMain->HighResolutionImage1->menuAction()->isVisible());
    }
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      QAction* item = FormMain->findChild<QAction*>(row.name);
      ASSERT_NE(item, nullptr);
      int runs = 0;
      const QMetaObject::Connection counter =
          QObject::connect(item, &QAction::triggered, [&runs] { ++runs; });
      // The tick is kept so that a switch the key has flipped can be put back.
      const bool ticked = item->isChecked();
      FormMain->activateWindow();  // a window that the last key showed may have taken it
      ASSERT_TRUE(PumpUntil([] { return FormMain->isActiveWindow(); }));
      QTest::keyClick(FormMain, row.key.key(), row.key.keyboardModifiers());
      // Disconnected before the switch goes back, so that this extra trigger is not counted and
      // nothing refers to runs after this pass.
      QObject::disconnect(counter);
      EXPECT_EQ(runs, row.fires[std::size_t(state)] ? 1 : 0);
      // A switch goes back, so that it does not lock out the next one.
      if (item->isCheckable() && item->isChecked() != ticked) item->trigger();
      EXPECT_EQ(item->isChecked(), ticked);
    }
  }
}

}  // namespace
