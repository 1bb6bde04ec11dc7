// The main window's commands through its menus and handlers: the engineering
// lock and its menu sets, the settings-load table, the button bar, workspace
// profiles, correction files, sounds, keys, the Windows window, zoom, and the
// minimise hooks against a simulated camera.
#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QTest>
#include <QMenuBar>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <thread>
#include <fstream>

#include "platform/vcl/Screen.h"
#include "platform/win/Paths.h"
#include "tests/viewer/camera/StartupFixture.h"
#include "viewer/camera/Correctionfile.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/camera/Unitliverender.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/camera/Unitsnapshot.h"
#include "viewer/camera/Unitwrapqvdll.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/still/Unitvideocapture.h"
#include "viewer/still/Unitwrapsaj2k.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/frame/Buttonbar.h"
#include "viewer/frame/Eventsound.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Toolicons.h"
#include "viewer/frame/Unitlockapp.h"
#include "viewer/frame/Unitwindows.h"
#include "viewer/frame/Unitwmcopy.h"
#include "viewer/service/Uniteeprom.h"
#include "viewer/service/Unitlowlevelregisterstuff.h"
#include "tests/viewer/camera/RecordingSoundPlayer.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QButtonGroup>

namespace {

// Runs the main window with no camera attached and reads the effects back from three places:
// widget and action state, the stored settings, and globals such as LiveFrame and PreviewDisplay.
// SetUp creates no forms, so a test can store settings first and have the startup load find them
// when it calls CreateForms. Later changes to stored values take effect through LoadSettings or
// another explicit handler. Message boxes and file dialogs are answered by a responder and
// recorded, which lets tests count questions. Tests with several program runs call EndRun between
// them.
class MainWindowTest : public StartupFixture {
 protected:
  void SetUp() override {
    StartupFixture::SetUp();
    // Both settings are made before any form exists. A test that needs a camera calls Cameras
    // again with a description and then Start.
    Cameras("none");
    InstallEngineeringPassword("5903718");
  }
  // Asks whether the widget would be visible if the main window were, so button-bar tests need not
  // show the window. Plain isVisible would be false for every child of a window that is not shown.
  static bool Shown(QWidget* w) { return w->isVisibleTo(FormMain); }
  // Tells a value that is absent from one that is stored as 0: the return of ReadInteger is the
  // answer and the number read is dropped.
  static bool Stored(const char* name) {
    int value = 0;
    return TFormRegistry::ReadInteger(name, value);
  }
  // Answers every file dialog with this name.
  void AnswerFileDialogs(std::string name) {
    // The lambda holds its own copy of the name because the dialogs open after this function has
    // returned. It returns true to accept the dialog with that name.
    responder_.onFileDialog = [name](vcl::FileDialog& d) {
      d.fileName = name;
      return true;
    };
    vcl::InstallResponder(responder_);
  }
};

// ---- Engineering lock ----

TEST_F(MainWindowTest, LockOpensAndClosesTheEngineeringMenus) {
  CreateForms();
  // A submenu's own visibility says whether it is popped up at the moment. Whether its entry
  // appears in the parent menu is a property of its menuAction, so the tests ask that.
  auto engineeringShown = [] { return FormMain->Enginnering1->menuAction()->isVisible(); };
  EXPECT_FALSE(engineeringShown());
  EXPECT_FALSE(FormMain->Calibrate1->menuAction()->isVisible());
  EXPECT_FALSE(FormMain->EEPROM1->isVisible());
  EXPECT_FALSE(FormMain->Tools1->menuAction()->isVisible());
  EXPECT_FALSE(FormLockApp->OpenShown());
  EXPECT_FALSE(FormLockApp->BitBtnKey->isEnabled());

  // The right password enables both buttons; one more character disables them.
  FormLockApp->EditPassword->setText("5903718");
  EXPECT_TRUE(FormLockApp->BitBtnKey->isEnabled());
  EXPECT_TRUE(FormLockApp->BitBtn1->isEnabled());
  FormLockApp->EditPassword->setText("59037181");
  EXPECT_FALSE(FormLockApp->BitBtnKey->isEnabled());
  FormLockApp->EditPassword->setText("5903718");
  FormLockApp->BitBtnKeyClick();
  // The access level is stored encoded and has to be decoded before it is compared. After a
  // successful unlock the decoded level is the number of the password itself.
  EXPECT_EQ(DecodeAccessLevel(TFormRegistry::ReadIntegerDef("ZentheXKey", 0)), 5903718);
  EXPECT_TRUE(FormLockApp->OpenShown());
  EXPECT_EQ(FormLockApp->Label1->text().toStdString(), "Open");
  EXPECT_TRUE(FormLockApp->EditPassword->text().isEmpty());
  EXPECT_FALSE(FormLockApp->BitBtnKey->isEnabled()) << "needs the password again";
  EXPECT_TRUE(engineeringShown());
  EXPECT_TRUE(FormMain->Enginnering1->menuAction()->isEnabled());
  EXPECT_TRUE(FormMain->Calibrate1->menuAction()->isVisible());
  EXPECT_TRUE(FormMain->EEPROM1->isVisible());
  for (QAction* a : {FormMain->Tools1->menuAction(), FormMain->Swapfile1, FormMain->Bayer1,
                     FormMain->None2})
    EXPECT_TRUE(a->isVisible()) << a->objectName().toStdString();

  // The engineering item "WM_COPY" opens the hand-over test window modally.
  ASSERT_NE(FormWM_COPY, nullptr);
  EXPECT_TRUE(FormMain->WMCOPY1->isEnabled());
  QWidget* modalSeen = nullptr;
  // Queued before the trigger, because a modal window keeps trigger() from returning. The timer
  // fires inside the window's own event loop, notes which widget is modal and rejects it; without
  // that the test would hang on the next step.
  QTimer::singleShot(0, [&modalSeen] {
    modalSeen = QApplication::activeModalWidget();
    if (modalSeen) static_cast<QDialog*>(modalSeen)->reject();
  });
  FormMain->WMCOPY1->trigger();
  EXPECT_EQ(modalSeen, FormWM_COPY);
  EXPECT_FALSE(FormWM_COPY->isVisible());

  // Started open: the key works without a password and locks.
  FormLockApp->FormCreate();
  EXPECT_TRUE(FormLockApp->BitBtnKey->isEnabled());
  FormLockApp->BitBtnKeyClick();
  EXPECT_NE(TFormLockApp::GetAccessLevel(), int(EngineeringCode));
  EXPECT_FALSE(engineeringShown());
  EXPECT_FALSE(FormMain->Calibrate1->menuAction()->isVisible());
  EXPECT_FALSE(FormMain->EEPROM1->isVisible());
  // Revealed items other than the lock's own stay until the next start.
  EXPECT_TRUE(FormMain->Tools1->menuAction()->isVisible());
  EXPECT_TRUE(FormMain->Swapfile1->isVisible());
}

TEST_F(MainWindowTest, FlushRegistryKeepsTheSettingsOnNoAndMarksThemEitherWay) {
  CreateForms();
  TFormRegistry::WriteInteger("Zoom", 4);
  // Storing the encoded level and running FormCreate opens the lock without typing the password.
  TFormRegistry::WriteInteger("ZentheXKey", EncodeAccessLevel(5903718));
  FormLockApp->FormCreate();
  SetAnswer([](const vcl::Message&) { return vcl::IDNO; });
  FormLockApp->BitBtn1MouseDown();
  EXPECT_EQ(CountMessages("Preparing to delete registry settings!\nContinue?"), 1);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 0), 4);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("CameraMDI", 0), 1) << "written whatever the answer";
  EXPECT_EQ(TFormLockApp::GetAccessLevel(), int(EngineeringCode));
  // Set back by hand, so the 1 expected after the second run must come from that run and cannot be
  // left over from the first.
  TFormRegistry::WriteInteger("CameraMDI", 0);
  SetAnswer([](const vcl::Message&) { return vcl::IDYES; });
  FormLockApp->BitBtn1MouseDown();
  // The default of 0 comes back because the value is gone, whereas the refused run above still
  // found 4.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 0), 0);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("CameraMDI", 0), 1);
  EXPECT_NE(TFormLockApp::GetAccessLevel(), int(EngineeringCode)) << "flushing locks";
}

TEST_F(MainWindowTest, LockWindowMasksThePasswordAndFlushesOnAnyMouseButton) {
  CreateForms();
  FormLockApp->EditPassword->setText("5903718");
  EXPECT_EQ(FormLockApp->EditPassword->displayText().toStdString(), "#######");

  SetAnswer([](const vcl::Message&) { return vcl::IDNO; });
  int asked = 0;
  // Recorded messages are not cleared between rounds, so the expected total grows with each press:
  // 1 after the left button, 2 after the right, 3 after the middle one. A release that asked again
  // would break the count.
  for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    // The password is entered anew each round, so the button is enabled whatever the previous
    // press did to the field.
    FormLockApp->EditPassword->setText("5903718");
    ASSERT_TRUE(FormLockApp->BitBtn1->isEnabled());
    QTest::mousePress(FormLockApp->BitBtn1, button);
    QTest::mouseRelease(FormLockApp->BitBtn1, button);
    EXPECT_EQ(CountMessages("Preparing to delete registry settings!\nContinue?"), ++asked)
        << "button " << int(button);
  }
  // A disabled button does nothing.
  FormLockApp->EditPassword->setText("1");
  // The count must stay at the 3 reached in the loop.
  QTest::mousePress(FormLockApp->BitBtn1, Qt::RightButton);
  EXPECT_EQ(CountMessages("Preparing to delete registry settings!\nContinue?"), asked);
}

// ---- Settings load ----

TEST_F(MainWindowTest, SettingsLoadOfAnEmptyKey) {
  CreateForms();
  FormMain->LoadSettings();
  // Defaults with nothing stored for these items. They are not uniformly off: the TWAIN items
  // except the automatic start are ticked, for example, so a load that treated a missing value as
  // 0 would fail here.
  const std::pair<QAction*, bool> ticks[] = {
      {FormMain->N50Hz1, true},
      {FormMain->PixelBinningOff, true},
      {FormMain->FrameAveragingOff1, true},
      {FormMain->FrameRateAdaptiveMax, true},
      {FormMain->TwainEnable1, true},
      {FormMain->Swapfile1, true},
      {FormMain->N2sec1, true},
      {FormMain->TwainRunminimized1, true},
      {FormMain->TwainOpenandclosesilently1, true},
      {FormMain->TwainRunautomatic1, false},
      {FormMain->Quality2, true},
      {FormMain->SaveProfilesasflatfiles1, true},
      {FormMain->StopPreviewwhendeactivatingCameraWindow1, false},
      {FormMain->LoadShadingCorrectionfileuponprogramstart1, false},
      {FormMain->ShadeCorrectLIvePreview1, true},
      {FormMain->EnableShadingCorrection1, false},
      {FormMain->ApplicationTrayicon1, false},
      {FormMain->StayonTop1, false},
      {FormMain->Warnwhenloadingfileswithnonpersistentcalibrationinformation1, true},
      {FormMain->CameraMenuFastFocus, false},
      {FormMain->CameraMenuVisualizer, false},
  };
  for (const auto& [item, ticked] : ticks)
    EXPECT_EQ(item->isChecked(), ticked) << item->objectName().toStdString();
  // This item is disabled as well as unticked, while the two below are removed from view
  // altogether.
  EXPECT_FALSE(FormMain->StopPreviewwhendeactivatingCameraWindow1->isEnabled());
  EXPECT_FALSE(FormMain->DontaskforSerialnumber1->isVisible());
  EXPECT_FALSE(FormMain->ShowifCameraalreadycalibrated1->isVisible());
  // Software binning counts from -1 for off; 0, 1 and 2 go with the blue, green and red items.
  // Frame averaging is off at a count of 1.
  EXPECT_EQ(LiveFrame.SoftwareBinning.load(), -1);
  EXPECT_EQ(LiveFrame.FrameAverageCount.load(), 1);
  EXPECT_EQ(LightFrequency, 50);
  EXPECT_EQ(PreviewDemosaicMethod, 3);
}

// Stored values the load does not know, and the rows whose result depends on
// what else the load found; each case from a fresh program.
TEST_F(MainWindowTest, SettingsLoadOfUnknownAndDependentValues) {
  // One program run: the values to store before the forms exist and the check to make once they
  // do. The checks look up FormMain when they run, since each case gets new forms.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> stored;
    std::function<void()> check;
  };
  // Unknown values are not treated alike. Binning 7 ends as mode 1, although an empty key gives
  // -1, while demosaicing method 9 is taken over as it stands. An unknown frame-rate mode changes
  // no tick, so the maximum item keeps the one it had.
  const Case cases[] = {
      {"unknown binning mode",
       {{"Binning", 7}},
       [] { EXPECT_EQ(LiveFrame.SoftwareBinning.load(), 1); }},
      {"unknown demosaicing method",
       {{"PreviewDemosaicing", 9}},
       [] { EXPECT_EQ(PreviewDemosaicMethod, 9); }},
      {"unknown frame-rate mode",
       {{"OptimizeFramerate", 7}},
       [] {
         EXPECT_TRUE(FormMain->FrameRateAdaptiveMax->isChecked());  // the reset before the row
         for (QAction* item : {FormMain->Nabua1, FormMain->Adaptiveto501, FormMain->Adaptiveto1001})
           EXPECT_FALSE(item->isChecked()) << item->objectName().toStdString();
       }},
      {"adaptive frame rate to 50 %",
       {{"OptimizeFramerate", 3}},
       [] { EXPECT_TRUE(FormMain->Adaptiveto501->isChecked()); }},
      {"visualizer on: the sensor regions stay enabled at load",
       {{"VisualizerModeOn", 1}},
       [] { EXPECT_TRUE(FormMain->SensorRegion1->menuAction()->isEnabled()); }},
      {"FastFocus on: no sensor regions",
       {{"VievFinderOn", 1}},
       [] { EXPECT_FALSE(FormMain->SensorRegion1->menuAction()->isEnabled()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored before CreateForms, because the load during creation is the one under test; there is
    // no separate LoadSettings call here.
    for (const auto& [name, value] : c.stored) TFormRegistry::WriteInteger(name, value);
    CreateForms();
    c.check();
    // The run ends before the settings are deleted, so anything stored while it closes is deleted
    // too. The deletion also takes the processor clock, which is why that value is written again
    // afterwards.
    EndRun();
    TFormRegistry::DeleteSettings();
    TFormRegistry::WriteInteger("CpuMhz", 3000);  // as the fixture has it
  }
}

// At the engineering level each apply of the button-bar mask shows the
// engineering menus with the main menu; at the user level they stay hidden.
TEST_F(MainWindowTest, ButtonBarApplyShowsTheEngineeringMenus) {
  for (const bool engineering : {true, false}) {
    SCOPED_TRACE(engineering ? "engineering level" : "user level");
    // Level 1 stands for an ordinary user. The level is in place before the forms are created, so
    // creation already applies it.
    TFormRegistry::WriteInteger("ZentheXKey",
                                EncodeAccessLevel(engineering ? DefaultEngineeringCode : 1));
    CreateForms();
    QAction* const menu = FormMain->Enginnering1->menuAction();
    // At the engineering level the menus are showing already. They are hidden by hand first, so
    // their return can only be the work of the mask being applied.
    if (engineering) {
      FormMain->ShowHideEngineering1->trigger();
      ASSERT_FALSE(menu->isVisible());
      FormMain->Calibrate1->menuAction()->setVisible(false);
    }
    FormMain->ButtonBarItems[bbExit]->trigger();  // any toggle applies the mask
    EXPECT_EQ(menu->isVisible(), engineering);
    EXPECT_EQ(menu->isEnabled(), engineering);
    EXPECT_EQ(FormMain->Calibrate1->menuAction()->isVisible(), engineering);
    EndRun();
  }
}

// The engineering item "JPEG2k" shows the image-file binding's test window; it
// is enabled at the engineering level only.
TEST_F(MainWindowTest, Jpeg2kItemShowsTheImageFileWindow) {
  // The two passes differ only in the stored level, and the item's enabled state has to follow it.
  for (const bool engineering : {true, false}) {
    SCOPED_TRACE(engineering ? "engineering level" : "user level");
    TFormRegistry::WriteInteger("ZentheXKey",
                                EncodeAccessLevel(engineering ? DefaultEngineeringCode : 1));
    CreateForms();
    QAction* const item = FormMain->findChild<QAction*>("JPEG2k1");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text().toStdString(), "JPEG2k");
    EXPECT_TRUE(FormMain->Enginnering1->actions().contains(item));
    EXPECT_EQ(item->isEnabled(), engineering);
    ASSERT_NE(WrapSAJ2k, nullptr);
    // Hidden first, so a visible window afterwards is due to the item. At the user level the item
    // is disabled, and triggering a disabled action does nothing in Qt, so the window stays
    // hidden.
    WrapSAJ2k->hide();
    item->trigger();
    EXPECT_EQ(WrapSAJ2k->isVisible(), engineering);
    WrapSAJ2k->hide();
    EndRun();
  }
}

TEST_F(MainWindowTest, SettingsLoadTable) {
  CreateForms();
  // The rows run in order within one program, and several rely on the row before. Frequency 55 is
  // unknown and leaves the tick that 60 set, and averaging 3 leaves the tick of 8. The TWAIN pause
  // is different: 3 falls back to the 2-second item although 6 was ticked. Reordering the rows
  // would change the expected ticks.
  struct Case {
    const char* value;
    int stored;
    QAction* ticked;  // the item ticked afterwards
  } cases[] = {
      {"Binning", 2, FormMain->PixelBinningRedOnClick},
      {"Binning", 7, FormMain->PixelBinningRedOnClick},  // unknown: left as it was
      {"Binning", -1, FormMain->PixelBinningOff},
      {"FrameAverage", 8, FormMain->FrameAverage8},
      {"FrameAverage", 3, FormMain->FrameAverage8},  // no item, the count still taken
      {"FrameAverage", 0, FormMain->FrameAveragingOff1},
      {"TwainPausePreview", 6, FormMain->N6sec1},
      {"TwainPausePreview", 3, FormMain->N2sec1},
      {"TwainPausePreview", 0, FormMain->N0sec1},
      {"LightFrequency", 60, FormMain->N60Hz1},
      {"LightFrequency", 55, FormMain->N60Hz1},
      {"PreviewDemosaicing", 117, FormMain->Bayer1},
      {"PreviewDemosaicing", 9, FormMain->Bayer1},
  };
  for (const Case& c : cases) {
    // Each value stays stored for the later rows, so every load sees the latest value of all the
    // settings written so far.
    TFormRegistry::WriteInteger(c.value, c.stored);
    FormMain->LoadSettings();
    EXPECT_TRUE(c.ticked->isChecked()) << c.value << "=" << c.stored;
  }
  // The last stored values were averaging 0, binning -1 and frequency 55. The first two reach the
  // globals as they are, even though 0 has only the "off" item to tick; the unknown 55 was ignored
  // and 60 remains.
  EXPECT_EQ(LiveFrame.FrameAverageCount.load(), 0);
  EXPECT_EQ(LiveFrame.SoftwareBinning.load(), -1);
  EXPECT_EQ(LightFrequency, 60);
  // Binning 3 is passed on unchanged, unlike the unknown 7 in the test above. Averaging 3 has no
  // menu item, yet the count is used.
  TFormRegistry::WriteInteger("Binning", 3);
  TFormRegistry::WriteInteger("FrameAverage", 3);
  FormMain->LoadSettings();
  EXPECT_EQ(LiveFrame.SoftwareBinning.load(), 3);
  EXPECT_EQ(LiveFrame.FrameAverageCount.load(), 3);
  // Option items and switches.
  TFormRegistry::WriteInteger("SaveProfilesAsFlatFiles", 0);
  TFormRegistry::WriteInteger("EnableShadeCorrect", 1);
  TFormRegistry::WriteInteger("ShadeCorrectLIvePreview", 0);
  TFormRegistry::WriteInteger("TwainTx", 0);
  FormMain->LoadSettings();
  EXPECT_FALSE(FormMain->SaveProfilesasflatfiles1->isChecked());
  EXPECT_TRUE(FormMain->EnableShadingCorrection1->isChecked());
  EXPECT_TRUE(LiveFrame.EnableShadingCorrection.load());
  EXPECT_FALSE(LiveFrame.ShadeCorrectLiveFrames.load());
  EXPECT_FALSE(FormMain->Swapfile1->isChecked());
  // Switching shading correction on by a stored value locks the black-frame button, as the menu
  // command does: the two corrections exclude each other.
  EXPECT_FALSE(FormMain->ToolButtonBlackFrameComp->isEnabled());
}

TEST_F(MainWindowTest, StartupLoadsTheStoredShadingFile) {
  auto table = MakeCorrectionData(77);
  // One entry differs from the rest, so finding it after the load shows that the table's contents
  // came from the file and not just its mean.
  table->table[100] = 200;
  const std::string file = path("flat.scx");
  ASSERT_EQ(WriteCorrectionFile(file, table.get()), ERROR_SUCCESS);
  // The file name alone is not what switches loading on: the empty-key test finds this option off.
  // Both values are stored before CreateForms so that the startup load sees them.
  TFormRegistry::WriteInteger("AutoLoadShadingCorrectionFile", 1);
  TFormRegistry::WriteString("ShadingCorrectionFileName", file);
  CreateForms();
  ASSERT_TRUE(LiveFrame.Correction());
  EXPECT_EQ(LiveFrame.Correction()->mean, 77u);
  EXPECT_EQ(LiveFrame.Correction()->table[100], 200);
  EXPECT_TRUE(FormMain->LoadShadingCorrectionfileuponprogramstart1->isChecked());
  // A name that does not exist is skipped without a message.
  LiveFrame.PublishCorrection(nullptr);
  TFormRegistry::WriteString("ShadingCorrectionFileName", path("gone.scx"));
  FormMain->LoadSettings();
  EXPECT_FALSE(LiveFrame.Correction());
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

// ---- Button bar ----

TEST_F(MainWindowTest, ButtonBarFollowsTheMask) {
  CreateForms();
  // These checks describe the default mask: grab, live preview, menu button and exposure group are
  // shown, while exit, video toolbar and magnification are not.
  EXPECT_TRUE(Shown(FormMain->ToolButtonGrabAndProcess));
  EXPECT_TRUE(Shown(FormMain->ToolButtonLivePreview));
  EXPECT_TRUE(Shown(FormMain->ToolButtonMenu));
  EXPECT_TRUE(Shown(FormMain->GroupBoxExposure));
  EXPECT_FALSE(Shown(FormMain->ToolButtonExit));
  EXPECT_FALSE(Shown(FormMain->ToolButtonViodeoCaptureToolbarVisible));
  EXPECT_FALSE(Shown(FormMain->GroupBoxMagnification));
  EXPECT_TRUE(Shown(FormMain->menuBar()));
  EXPECT_TRUE(Shown(FormMain->StatusBar));
  EXPECT_TRUE(FocusAidOn);
  // A value of -1 means that no auto-hide countdown is running.
  EXPECT_EQ(ToolbarHideCountdown, -1);
  EXPECT_FALSE(FormMain->windowFlags() & Qt::FramelessWindowHint);
  // Hiding and showing a button keeps its own enabled state.
  EXPECT_FALSE(FormMain->ToolButtonEnableCooling->isEnabled());
  FormMain->ButtonBarItems[bbCooling]->trigger();
  EXPECT_TRUE(Shown(FormMain->ToolButtonEnableCooling));
  EXPECT_FALSE(FormMain->ToolButtonEnableCooling->isEnabled());
  // Toggled back, so the exact mask comparisons below start from the default mask again.
  FormMain->ButtonBarItems[bbCooling]->trigger();

  // "Exit" on: the bit is stored, the button shows, the item is ticked.
  FormMain->ButtonBarItems[bbExit]->trigger();
  // The whole mask is compared, not just the one bit, so a toggle that disturbed another button's
  // bit would be noticed.
  EXPECT_EQ(ReadButtonBarMask(), DefaultButtonBarMask | ButtonBarBit(bbExit));
  EXPECT_TRUE(Shown(FormMain->ToolButtonExit));
  EXPECT_TRUE(FormMain->ButtonBarItems[bbExit]->isChecked());
  FormMain->ButtonBarItems[bbExit]->trigger();
  EXPECT_EQ(ReadButtonBarMask(), DefaultButtonBarMask);
  // The View copy of the status bar switch.
  FormMain->StatusBarVisible->trigger();
  EXPECT_FALSE(Shown(FormMain->StatusBar));
  EXPECT_FALSE(FormMain->ButtonBarItems[bbStatusBar]->isChecked());
  // Full screen hides everything without storing; leaving restores the stored
  // mask and shows the status bar although its bit is clear.
  const std::uint32_t stored = ReadButtonBarMask();
  FormMain->FullScreen1->trigger();
  EXPECT_TRUE(FormMain->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(Shown(FormMain->ToolBarButtons));
  EXPECT_FALSE(Shown(FormMain->menuBar()));
  EXPECT_EQ(ReadButtonBarMask(), stored);
  FormMain->FullScreen1->trigger();
  EXPECT_FALSE(FormMain->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(Shown(FormMain->ToolBarButtons));
  EXPECT_TRUE(Shown(FormMain->ToolButtonGrabAndProcess));
  EXPECT_TRUE(Shown(FormMain->StatusBar));
  // After full screen the display and the stored mask may differ: the status bar is showing here
  // while its bit is still clear.
  EXPECT_EQ(ReadButtonBarMask(), stored);
  // Auto-hide starts its countdown; the window header switch stores bit 25.
  FormMain->AutohideButtonbar1->trigger();
  EXPECT_EQ(ToolbarHideCountdown, 4);
  FormMain->Windowheader2->trigger();
  // The bit has the opposite sense to the menu item: a set bit means no frame, so the header item
  // loses its tick when the bit is set.
  EXPECT_TRUE(ReadButtonBarMask() & ButtonBarBit(bbNoWindowFrame));
  EXPECT_TRUE(FormMain->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(FormMain->Windowheader2->isChecked());
}

// Each shortcut of the main menu works while the menu bar is hidden.
TEST_F(MainWindowTest, MainMenuShortcutsWorkWithTheMenuBarHidden) {
  CreateForms();
  FormMain->show();
  // Activates the window before each key, since Qt delivers a window's shortcuts only while it is
  // active. Entering or leaving full screen changes the window flags, which makes Qt hide the
  // window, so activation from an earlier step cannot be relied on.
  auto press = [](QKeyCombination key) {
    FormMain->activateWindow();
    ASSERT_TRUE(PumpUntil([] { return FormMain->isActiveWindow(); }));
    QTest::keyClick(FormMain, key.key(), key.keyboardModifiers());
  };
  auto fullScreen = [] { return bool(FormMain->windowFlags() & Qt::FramelessWindowHint); };
  const struct {
    const char* name;
    QAction* hides;  // what hides the menu bar, and shows it again
  } ways[] = {{"full screen", FormMain->FullScreen1},
              {"Main Menu off", FormMain->ButtonBarItems[bbMainMenu]}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    way.hides->trigger();
    ASSERT_FALSE(FormMain->menuBar()->isVisible());
    // Histogram and Profile.
    const bool histogram = FormMain->Histogram1->isChecked();
    press(Qt::CTRL | Qt::Key_F1);
    EXPECT_NE(FormMain->Histogram1->isChecked(), histogram);
    press(Qt::CTRL | Qt::Key_F1);
    EXPECT_EQ(FormMain->Histogram1->isChecked(), histogram);
    // Full screen: in and out, or out when in.
    const bool wasFullScreen = fullScreen();
    press(QKeyCombination(Qt::Key_F9));
    EXPECT_NE(fullScreen(), wasFullScreen);
    if (!wasFullScreen) press(QKeyCombination(Qt::Key_F9));
    EXPECT_FALSE(fullScreen());
    // F9 has already left full screen in the first case, and triggering the item again would go
    // back in. Only the menu-bar case still has to be undone.
    if (way.hides != FormMain->FullScreen1) way.hides->trigger();
    EXPECT_TRUE(FormMain->menuBar()->isVisible());
  }
}

// Alt+Backspace picks the capture override 66 ("New Capture Modes" itself is never shown).
// At the engineering level ("Who" has the key otherwise).
TEST_F(MainWindowTest, AltBackspacePicksTheCaptureOverride66) {
  CreateForms();
  TFormRegistry::WriteInteger("ZentheXKey", EncodeAccessLevel(DefaultEngineeringCode));
  // The level was written after the forms were created, so the menus have to be brought in line
  // with it explicitly.
  FormMain->ApplyAccessLevelMenus();
  FormMain->show();
  FormMain->activateWindow();
  ASSERT_TRUE(PumpUntil([] { return FormMain->isActiveWindow(); }));
  ASSERT_EQ(HighResModeOverride.load(), 0);
  QTest::keyClick(FormMain, Qt::Key_Backspace, Qt::AltModifier);
  EXPECT_EQ(HighResModeOverride.load(), 66);
  // Found by object name to check that the key did not just set the number but ticked the matching
  // menu item, with the "none" item losing its tick.
  QAction* item = FormMain->findChild<QAction*>("QVLOW2HIGHIMG3B1");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isChecked());
  EXPECT_FALSE(FormMain->NONE5->isChecked());
  // Picks a resolution that differs from the current one: 2 if the index is 1, otherwise 1. An
  // ordinary choice of resolution ends the override.
  FormMain->SetCaptureResolution(FormMain->ResolutionIndex == 1 ? 2 : 1);
  EXPECT_EQ(HighResModeOverride.load(), 0);
}

// The resolution items of both pop-ups are radio items: one tick in each list.
TEST_F(MainWindowTest, ResolutionItemsAreRadioItems) {
  CreateForms();
  QAction* const items[] = {FormMain->Res11, FormMain->Res1x, FormMain->Res21, FormMain->Res31,
                            FormMain->Res41, FormMain->Res51, FormMain->Res61, FormMain->Res71};
  QAction* const twins[] = {FormMain->Res12, FormMain->Res1x2, FormMain->Res22, FormMain->Res32,
                            FormMain->Res42, FormMain->Res52,  FormMain->Res62, FormMain->Res72};
  // Both arrays have eight entries in the same order, so position i in one is the twin of position
  // i in the other.
  for (QAction* const* list : {items, twins}) {
    QActionGroup* group = list[0]->actionGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->isExclusive());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(list[i]->actionGroup(), group) << i;
  }
  // The lists need separate groups. In a shared exclusive group a tick in one pop-up would take
  // away the tick in the other.
  EXPECT_NE(items[0]->actionGroup(), twins[0]->actionGroup());
  // Collects the positions of all ticked items. Comparing the result with a one-element list
  // checks two things at once: the right item is ticked and no other is.
  auto ticked = [](QAction* const* list) {
    std::vector<int> on;
    for (int i = 0; i < 8; ++i)
      if (list[i]->isChecked()) on.push_back(i);
    return on;
  };
  // A click on either list, also on the ticked item, leaves one tick in each.
  const struct {
    QAction* click;
    int index;
  } clicks[] = {{twins[4], 4}, {twins[4], 4}, {items[1], 1},
                {items[1], 1}, {twins[0], 0}, {items[3], 3}};
  for (const auto& c : clicks) {
    c.click->trigger();
    EXPECT_EQ(FormMain->ResolutionIndex, c.index);
    EXPECT_EQ(ticked(items), std::vector<int>{c.index});
    EXPECT_EQ(ticked(twins), std::vector<int>{c.index});
  }
  // Setting the resolution from code must move both ticks just as a click does.
  FormMain->SetCaptureResolution(2);
  EXPECT_EQ(ticked(items), std::vector<int>{2});
  EXPECT_EQ(ticked(twins), std::vector<int>{2});
}

// A right press on the tool bar opens the button-bar menu and no menu of Qt's own.
TEST_F(MainWindowTest, RightPressOnTheToolBarOpensTheButtonBarMenuOnly) {
  CreateForms();
  FormMain->show();
  std::vector<QWidget*> popups;
  QTimer closer;
  // Watches for pop-ups from inside the event loop and closes each at once, so a menu that blocks
  // its caller cannot hold up the test. Every one found is recorded, and a second menu would raise
  // the count above 1.
  QObject::connect(&closer, &QTimer::timeout, [&popups] {
    if (QWidget* popup = QApplication::activePopupWidget()) {
      popups.push_back(popup);
      popup->close();
    }
  });
  closer.start(1);
  const QPoint at(3, 3);
  // A real right click delivers a mouse press and then a context-menu event, so both are sent.
  // QMainWindow answers an unhandled context-menu event with its own menu for switching tool bars
  // off, which is the one that must not appear.
  QMouseEvent pressEvent(QEvent::MouseButtonPress, at, FormMain->ToolBarButtons->mapToGlobal(at),
                         Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(FormMain->ToolBarButtons, &pressEvent);
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at,
                              FormMain->ToolBarButtons->mapToGlobal(at));
  QApplication::sendEvent(FormMain->ToolBarButtons, &menuEvent);
  ASSERT_TRUE(PumpUntil([] { return !QApplication::activePopupWidget(); }));
  closer.stop();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0], FormMain->PopupMenuSettings);
  // The tool bar must not have been switched off along the way.
  EXPECT_TRUE(FormMain->ToolBarButtons->isVisible());
}

TEST_F(MainWindowTest, AutoHiddenToolBar) {
  CreateForms();
  FormMain->ButtonBarItems[bbAutoHide]->trigger();
  ASSERT_EQ(ToolbarHideCountdown, 4);
  // Before the pointer was ever over the preview the tool bar stays.
  for (int tick = 0; tick < 6; ++tick) FormMain->TimerReadParamatersTimer();
  EXPECT_TRUE(FormMain->ToolBarButtons->isVisibleTo(FormMain));
  // Row 300 is well below the tool bar and starts the countdown of 4: after three ticks the bar is
  // still there, and the fourth hides it.
  FormMain->PanelPreviewMouseMove(100, 300);
  for (int tick = 0; tick < 3; ++tick) FormMain->TimerReadParamatersTimer();
  EXPECT_TRUE(FormMain->ToolBarButtons->isVisibleTo(FormMain));
  FormMain->TimerReadParamatersTimer();
  EXPECT_FALSE(FormMain->ToolBarButtons->isVisibleTo(FormMain));
  // The top rows bring it back for ten more ticks.
  FormMain->PanelPreviewMouseMove(100, 20);
  EXPECT_TRUE(FormMain->ToolBarButtons->isVisibleTo(FormMain));
  EXPECT_EQ(ToolbarHideCountdown, 10);
  // The pointer leaves the top rows again, and the countdown of 10 runs out: nine ticks keep the
  // bar, the tenth hides it.
  FormMain->PanelPreviewMouseMove(100, 300);
  for (int tick = 0; tick < 9; ++tick) FormMain->TimerReadParamatersTimer();
  EXPECT_TRUE(FormMain->ToolBarButtons->isVisibleTo(FormMain));
  FormMain->TimerReadParamatersTimer();
  EXPECT_FALSE(FormMain->ToolBarButtons->isVisibleTo(FormMain));
}

TEST_F(MainWindowTest, EveryToolButtonHasItsPicture) {
  CreateForms();
  for (QToolButton* b : FormMain->ToolBarButtons->findChildren<QToolButton*>()) {
    // The name test leaves out buttons that are not the form's own, such as the extension button
    // Qt adds to a tool bar.
    if (b->objectName().startsWith("ToolButton")) {
      EXPECT_FALSE(b->icon().pixmap(16, 16).isNull()) << b->objectName().toStdString();
    }
  }
  // These pictures are asked for by name instead of through a button. The made-up name below shows
  // that the lookup does not simply answer yes.
  for (const char* name : {"live", "grab", "lock-closed", "lock-open", "tray-on", "tray-off"})
    EXPECT_TRUE(HasToolIcon(name)) << name;
  EXPECT_FALSE(HasToolIcon("no-such-icon"));
}

// ---- Workspace profiles through the commands ----

TEST_F(MainWindowTest, WorkspaceSaveAndOpenFlat) {
  CreateForms();
  TFormRegistry::WriteInteger("Zoom", 8);
  // A marker for the access level. It must be left out of the profile and must still be 11 after a
  // profile has been loaded.
  TFormRegistry::WriteInteger("ZentheXKey", 11);
  // The chosen name ends in ".txt", and the command replaces that by ".QVX" before it writes and
  // stores the name.
  AnswerFileDialogs(path("work.txt"));
  FormMain->Save1->trigger();
  const std::string file = path("work.QVX");
  ASSERT_TRUE(std::filesystem::exists(file));
  // A search that starts and ends at position 0 is a test for "begins with": the flat file opens
  // with its identification line, ended by a carriage return and line feed.
  EXPECT_EQ(readFile(file).rfind("<FileId> = (121260)\r\n", 0), 0u);
  EXPECT_EQ(readFile(file).find("ZentheXKey"), std::string::npos);
  EXPECT_EQ(TFormRegistry::ReadString("FileSaveProfileName"), file);
  EXPECT_TRUE(vcl::RecordedMessages().size() == 1);  // the dialog only

  // Changed after the save, so the saved 8 and the current 2 tell a restored setting from a kept
  // one.
  TFormRegistry::WriteInteger("Zoom", 2);
  vcl::ClearRecordedMessages();
  AnswerFileDialogs(file);
  SetAnswer([](const vcl::Message&) { return vcl::IDNO; });
  // Answered No: the question appears, but the settings stay as they are. The same command is run
  // again with Yes below.
  FormMain->Load1->trigger();
  EXPECT_EQ(CountMessages("Preparing to restore settings from work profile\nCurrent settings will "
                          "be lost, continue anyway?"),
            1);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 0), 2);
  SetAnswer([](const vcl::Message&) { return vcl::IDYES; });
  FormMain->Load1->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 0), 8);
  // The profile holds no access level, and loading it leaves the stored one alone.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ZentheXKey", 0), 11);

  vcl::ClearRecordedMessages();
  AnswerFileDialogs(path("missing.qvx"));
  FormMain->Load1->trigger();
  EXPECT_EQ(CountMessages("File not found."), 1);
}

// The open dialog takes any name; the name gets the extension ".QVX" and a
// missing file is reported. A chosen ".qvx" in lower case keeps its case.
TEST_F(MainWindowTest, WorkspaceOpenTakesTypedNames) {
  CreateForms();
  // Builds the smallest flat profile these loads need: the identification line and a single zoom
  // value that tells which file was opened.
  auto profile = [](int zoom) {
    return "<FileId> = (121260)\r\n<Zoom> = (" + std::to_string(zoom) + ")\r\n";
  };
  std::ofstream(path("test.QVX"), std::ios::binary) << profile(5);
  std::ofstream(path("lower.qvx"), std::ios::binary) << profile(6);
  struct Case {
    const char* typed;
    const char* file;  // the profile opened; nullptr: "File not found."
    int zoom;
  };
  // "test.txt" loses its extension and opens test.QVX. "test.qvx" is kept as typed and is not
  // found, because file names here are case-sensitive and just test.QVX exists. "lower" becomes
  // lower.QVX, which does not exist either, although lower.qvx does.
  const Case cases[] = {
      {"test", "test.QVX", 5},       {"test.QVX", "test.QVX", 5}, {"test.txt", "test.QVX", 5},
      {"lower.qvx", "lower.qvx", 6}, {"missing", nullptr, 0},     {"missing.QVX", nullptr, 0},
      {"lower", nullptr, 0},         {"test.qvx", nullptr, 0},
  };
  SetAnswer([](const vcl::Message&) { return vcl::IDYES; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Both values are reset in every round, so a failed open can be shown to change neither the
    // settings nor the remembered file name.
    TFormRegistry::WriteInteger("Zoom", 1);
    TFormRegistry::WriteString("FileSaveProfileName", "before");
    vcl::ClearRecordedMessages();
    AnswerFileDialogs(path(c.typed));
    FormMain->Load1->trigger();
    const auto m = vcl::RecordedMessages();
    // The dialog is the first message. The second is either the error or the question whether to
    // go on.
    ASSERT_GE(m.size(), 2u);
    EXPECT_EQ(m[0].kind, vcl::Message::Kind::FileDialog);
    EXPECT_EQ(m[0].text, "Load Application Profile from");
    EXPECT_FALSE(m[0].mustExist);
    if (!c.file) {
      ASSERT_EQ(m.size(), 2u);
      EXPECT_EQ(m[1].text, "File not found.");
      EXPECT_EQ(m[1].caption, " QvxView ");
      EXPECT_EQ(m[1].flags, vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
      EXPECT_EQ(TFormRegistry::ReadString("FileSaveProfileName"), "before");
      EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 0), 1);
      continue;
    }
    // The question shows the file name without folder or extension, so it is built from the stem.
    const std::string stem = std::filesystem::path(c.file).stem().string();
    EXPECT_EQ(m[1].text, "Preparing to restore settings from " + stem +
                             " profile\nCurrent settings will be lost, continue anyway?");
    EXPECT_EQ(CountMessages("File not found."), 0);
    EXPECT_EQ(TFormRegistry::ReadString("FileSaveProfileName"), path(c.file));
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 0), c.zoom);
  }
}

TEST_F(MainWindowTest, WorkspaceSaveAndOpenHive) {
  CreateForms();
  // The option is on by default, so one click turns it off and the next save writes a hive instead
  // of text.
  FormMain->SaveProfilesasflatfiles1->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("SaveProfilesAsFlatFiles", 1), 0);
  TFormRegistry::WriteString("StaticText", "before");
  AnswerFileDialogs(path("hive.qvx"));
  FormMain->Save1->trigger();
  ASSERT_TRUE(std::filesystem::exists(path("hive.qvx")));
  TFormRegistry::WriteString("StaticText", "after");
  // Added after the save. Restoring a hive replaces the settings as a whole, so this value must be
  // gone and not merely left beside the restored ones.
  TFormRegistry::WriteInteger("Extra", 1);
  FormMain->Load1->trigger();
  EXPECT_EQ(TFormRegistry::ReadString("StaticText"), "before");
  EXPECT_FALSE(Stored("Extra"));
  // A file that is not a hive is refused and keeps the settings.
  std::ofstream(path("bad.qvx")) << "not a hive";
  AnswerFileDialogs(path("bad.qvx"));
  TFormRegistry::WriteString("StaticText", "kept");
  FormMain->Load1->trigger();
  EXPECT_TRUE(HasMessageStartingWith("Can't restore profile."));
  EXPECT_EQ(TFormRegistry::ReadString("StaticText"), "kept");
}

// Saving a hive over an earlier one replaces it only once the new one is whole:
// a save that fails keeps the earlier file.
TEST_F(MainWindowTest, HiveSaveOverAnEarlierOneKeepsItWhenTheSaveFails) {
  CreateForms();
  FormMain->SaveProfilesasflatfiles1->trigger();
  ASSERT_EQ(TFormRegistry::ReadIntegerDef("SaveProfilesAsFlatFiles", 1), 0);
  const std::string name = path("kept.qvx");
  AnswerFileDialogs(name);
  FormMain->Save1->trigger();
  ASSERT_TRUE(std::filesystem::exists(name));
  // The size of the good file is the reference: a save that wrote straight into it would leave it
  // cut short or changed.
  const auto before = std::filesystem::file_size(name);

  // Settings far larger than the file size limit the process then runs with.
  TFormRegistry::WriteString("StaticText", std::string(6 << 20, 'x'));
  vcl::ClearRecordedMessages();
  ::signal(SIGXFSZ, SIG_IGN);
  // A write beyond the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write fails with an error code, which the save can report.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Starts from the current limits and lowers only the soft one. An unchanged hard limit lets the
  // process raise the soft one again without privileges.
  rlimit small = old;
  small.rlim_cur = 3 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit is in force for this one command and is lifted before the results are checked, so a
  // failing check cannot leave later tests under it.
  FormMain->Save1->trigger();
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_TRUE(HasMessageStartingWith("Can't save profile."));
  ASSERT_TRUE(std::filesystem::exists(name));
  EXPECT_EQ(std::filesystem::file_size(name), before);

  // Without the limit the same save replaces the earlier file and leaves nothing beside it.
  vcl::ClearRecordedMessages();
  FormMain->Save1->trigger();
  EXPECT_FALSE(HasMessageStartingWith("Can't save profile."));
  // Larger than the long string alone, so the new settings did reach the file.
  EXPECT_GT(std::filesystem::file_size(name), std::uintmax_t(6 << 20));
  // A save in progress uses a name that begins with the target's name and ".~". Nothing of that
  // kind may be left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(path("")))
    EXPECT_EQ(entry.path().filename().string().find("kept.qvx.~"), std::string::npos)
        << entry.path();
}

// The workspace commands sit in File > Workspace as "Open" (F6) and "Save" (F5).
TEST_F(MainWindowTest, WorkspaceCommandsInTheFileMenu) {
  CreateForms();
  QMenu* workspace = nullptr;
  // The submenu is looked up by its caption. The checks below also make sure that its commands do
  // not appear a second time in the File menu itself.
  for (QAction* a : FormMain->File1->actions())
    if (a->menu() && a->text() == "Workspace") workspace = a->menu();
  ASSERT_NE(workspace, nullptr);
  const struct {
    QAction* item;
    const char* caption;
    Qt::Key key;
  } items[] = {{FormMain->Load1, "Open", Qt::Key_F6}, {FormMain->Save1, "Save", Qt::Key_F5}};
  for (const auto& it : items) {
    SCOPED_TRACE(it.caption);
    EXPECT_TRUE(workspace->actions().contains(it.item));
    EXPECT_FALSE(FormMain->File1->actions().contains(it.item));
    EXPECT_EQ(it.item->text(), it.caption);
    EXPECT_EQ(it.item->shortcut(), QKeySequence(it.key));
  }
}

// After creation no spot white balance runs: a stray tick of its timer runs no step.
TEST_F(MainWindowTest, CreationLeavesTheSpotWhiteBalanceIdle) {
  CreateForms();
  // Counts above 5 are past the last step, which is what idle means here. The count is noted
  // before the stray tick and has to be the same after it.
  EXPECT_GT(SpotWhiteBalanceWindow.count, 5);
  const int step = SpotWhiteBalanceWindow.count;
  FormMain->TimerWhiteBalanceTimer();
  EXPECT_EQ(SpotWhiteBalanceWindow.count, step);
}

// A video playing in the main window keeps the preview size on a resize.
TEST_F(MainWindowTest, ResizeDuringVideoPlaybackKeepsThePreviewSize) {
  CreateForms();
  FormMain->show();
  FormMain->resize(900, 600);
  // The preview takes the panel width rounded down to a multiple of 8; a panel 157 wide would give
  // 152. The layout settles through events, hence the wait.
  ASSERT_TRUE(PumpUntil(
      [] { return PreviewDisplay.DestWidth == FormMain->PanelPreview->width() / 8 * 8; }));
  const int width = PreviewDisplay.DestWidth;
  // This flag alone stands for the playing video.
  LiveFrame.VideoPlaying.store(true);
  FormMain->resize(700, 500);
  // The result is left unused on purpose. The call gives the layout time to resize the panel, and
  // the next line checks that it did; without a changed panel, an unchanged preview width would
  // prove nothing.
  PumpUntil([] { return FormMain->PanelPreview->width() / 8 * 8 != PreviewDisplay.DestWidth; });
  EXPECT_NE(FormMain->PanelPreview->width() / 8 * 8, width);
  EXPECT_EQ(PreviewDisplay.DestWidth, width);
  // Once playback is over, the next resize must set the preview size again.
  LiveFrame.VideoPlaying.store(false);
  FormMain->resize(800, 550);
  EXPECT_TRUE(PumpUntil(
      [] { return PreviewDisplay.DestWidth == FormMain->PanelPreview->width() / 8 * 8; }));
}

TEST_F(MainWindowTest, ResetSettingsAsksAndKeepsTheFirstUseMark) {
  CreateForms();
  TFormRegistry::WriteInteger("Zoom", 8);
  SetAnswer([](const vcl::Message&) { return vcl::IDNO; });
  FormMain->Amnesia1->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 0), 8);
  SetAnswer([](const vcl::Message&) { return vcl::IDYES; });
  FormMain->Amnesia1->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 0), 0);
  // Both marks are 1 after the reset although the other settings are gone, so the next start does
  // not count as the first use.
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("CameraMDI", 0), 1);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("RunCnt0", 0), 1);
}

// ---- Correction commands ----

TEST_F(MainWindowTest, CorrectionSaveAndLoadThroughTheMenus) {
  CreateForms();
  // A mean of 64 and the odd entry 99 identify this table when it is read back from the file
  // further down.
  auto table = MakeCorrectionData(64);
  table->table[7] = 99;
  LiveFrame.PublishCorrection(table);
  const std::string name = path("Shading Correction.scx");
  AnswerFileDialogs(name);
  FormMain->SaveShadeCorrection->trigger();
  ASSERT_TRUE(std::filesystem::exists(name));
  EXPECT_EQ(TFormRegistry::ReadString("ShadingCorrectionFileName"), name);
  // Again: the file is kept and the table goes to the free name, which is stored.
  FormMain->SaveShadingCorrection->trigger();
  // The number goes between the name and the extension. The first file stays as it was, and the
  // stored name moves on to the new one.
  EXPECT_TRUE(std::filesystem::exists(path("Shading Correction#0.scx")));
  EXPECT_EQ(TFormRegistry::ReadString("ShadingCorrectionFileName"),
            path("Shading Correction#0.scx"));
  EXPECT_FALSE(FrameProcessingPaused.load()) << "restored after the command";

  // A failed write reports and stores nothing.
  vcl::ClearRecordedMessages();
  // The folder does not exist, so the file cannot be created. The stored name must still be that
  // of the last successful save.
  AnswerFileDialogs(path("no/such/folder/x.scx"));
  FormMain->SaveShadeCiorrect->trigger();
  EXPECT_TRUE(HasMessageStartingWith("Could not save " + path("no/such/folder/x.scx") + ": "));
  EXPECT_EQ(TFormRegistry::ReadString("ShadingCorrectionFileName"),
            path("Shading Correction#0.scx"));

  // Loading: a good file replaces the table, a bad one leaves it.
  LiveFrame.PublishCorrection(MakeCorrectionData(1));
  AnswerFileDialogs(name);
  FormMain->OpenShadeCorrection->trigger();
  ASSERT_TRUE(LiveFrame.Correction());
  EXPECT_EQ(LiveFrame.Correction()->mean, 64u);
  EXPECT_EQ(LiveFrame.Correction()->table[7], 99);
  // Holds the published table itself. The comparison at the end is one of identity: the rejected
  // file must not even have led to an equal copy being published.
  const auto before = LiveFrame.Correction();
  // One hundred zero bytes, too short to be a correction table.
  std::ofstream(path("short.scx"), std::ios::binary) << std::string(100, '\0');
  vcl::ClearRecordedMessages();
  AnswerFileDialogs(path("short.scx"));
  FormMain->Open1->trigger();
  EXPECT_EQ(CountMessages(path("short.scx") + " is not a Shading Correction file type...."), 1);
  EXPECT_EQ(LiveFrame.Correction(), before);
}

TEST_F(MainWindowTest, CorrectionSwitchesKeepTheirCopiesInStep) {
  CreateForms();
  // One of three menu items for the same switch. All three and the tool button have to show the
  // new state, whichever was clicked.
  FormMain->EnableBlackFrame->trigger();
  EXPECT_TRUE(LiveFrame.EnableBlackFrameCompensation.load());
  for (QAction* a : {FormMain->EnableBlackFrameCompensation, FormMain->EnableBlackFrameCompensation1,
                     FormMain->EnableBlackFrame})
    EXPECT_TRUE(a->isChecked());
  EXPECT_TRUE(FormMain->ToolButtonBlackFrameComp->isChecked());
  // Black-frame compensation and shading correction exclude each other, so turning one on disables
  // the controls of the other and turning it off frees them again.
  EXPECT_FALSE(FormMain->ToolButtonShadeCorrect->isEnabled());
  EXPECT_FALSE(FormMain->EnableShadingCorrection1->isEnabled());
  EXPECT_FALSE(FormMain->ShadingCorrection2->menuAction()->isEnabled());
  FormMain->EnableBlackFrameCompensation->trigger();
  EXPECT_FALSE(LiveFrame.EnableBlackFrameCompensation.load());
  EXPECT_TRUE(FormMain->ToolButtonShadeCorrect->isEnabled());
  EXPECT_TRUE(FormMain->EnableShadingCorrection1->isEnabled());

  FormMain->EnableShadeCorrect->trigger();
  EXPECT_TRUE(LiveFrame.EnableShadingCorrection.load());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("EnableShadeCorrect", 0), 1);
  EXPECT_TRUE(FormMain->EnableShadingCorrection2->isChecked());
  EXPECT_FALSE(FormMain->EnableBlackFrameCompensation->isEnabled());
  // Live correction is on by default, so this click turns it off. The other item for the switch
  // has to lose its tick as well.
  FormMain->ShadeCorrectLiveImage1->trigger();
  EXPECT_FALSE(LiveFrame.ShadeCorrectLiveFrames.load());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ShadeCorrectLIvePreview", 1), 0);
  EXPECT_FALSE(FormMain->ShadeCorrectLIvePreview1->isChecked());

  FormMain->N2frames1->trigger();
  EXPECT_EQ(LiveFrame.FrameAverageCount.load(), 2);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("FrameAverage", 0), 2);
  // The gamma question: none at 1000 or 1010, asked at 1011; No changes nothing.
  const std::string gammaQuestion = "Binning performs best with gamma < 1.00\nContinue anyway?";
  // A slider limits setValue to its range. The maximum is raised so that the positions on both
  // sides of the boundary are reached exactly.
  FormMainFloat->TrackBarGamma->setMaximum(5000);
  for (int position : {1000, 1010}) {
    FormMainFloat->TrackBarGamma->setValue(position);
    FormMain->PixelBinningBlueOn->trigger();
    EXPECT_EQ(CountMessages(gammaQuestion), 0) << position;
  }
  FormMainFloat->TrackBarGamma->setValue(1011);
  SetAnswer([](const vcl::Message&) { return vcl::IDNO; });
  // The click itself would move the tick to red. After a No, both the mode and the tick have to be
  // back at blue.
  FormMain->PixelBinningRedOnClick->trigger();
  EXPECT_EQ(CountMessages(gammaQuestion), 1);
  EXPECT_EQ(LiveFrame.SoftwareBinning.load(), 0) << "still blue";
  EXPECT_TRUE(FormMain->PixelBinningBlueOn->isChecked());
  SetAnswer([](const vcl::Message&) { return vcl::IDYES; });
  // The slider still stands at 1011, so this change depends on the Yes.
  FormMain->PixelBinningGreenOn->trigger();
  EXPECT_EQ(LiveFrame.SoftwareBinning.load(), 1);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Binning", 0), 1);
  EXPECT_TRUE(FormMain->PixelBinningGreenOn->isChecked());
  EXPECT_FALSE(FormMain->PixelBinningOff->isChecked());

  // Captures arm their request after the question.
  SetAnswer([](const vcl::Message&) { return vcl::IDCANCEL; });
  FormMain->CaptureShadeCorrect->trigger();
  EXPECT_FALSE(LiveFrame.ShadingCaptureRequest.load());
  SetAnswer([](const vcl::Message&) { return vcl::IDOK; });
  FormMain->CaptureShadingCorrection2->trigger();
  // Reads the request and clears it in one step, so it does not stay armed for the checks that
  // follow.
  EXPECT_TRUE(LiveFrame.ShadingCaptureRequest.exchange(false));
  FormMain->CaptureBlackFrame->trigger();
  EXPECT_TRUE(LiveFrame.BlackFrameRequest.exchange(false));
  EXPECT_EQ(CountMessages("Shut off light or shield camera now.\n\nPress OK when ready."), 1);
}

// ---- Sounds, keys, zoom ----

TEST_F(MainWindowTest, EventSoundsOpenEachFileOnceAndReplay) {
  CreateForms();
  std::vector<std::string> log;
  // Replaces real playback by a player that writes what it is told into the log.
  SetEventSoundPlayer(std::make_unique<RecordingSoundPlayer>(&log));
  EXPECT_TRUE(FormMain->PlayEventSound(1, true));
  EXPECT_TRUE(FormMain->PlayEventSound(1, true));
  // The second call for the same sound finds its file open and just plays it again.
  EXPECT_EQ(log, (std::vector<std::string>{"open CAMERA.WAV", "play", "play"}));
  log.clear();
  FormMain->PlayEventSound(4, true);
  FormMain->PlayEventSound(1, true);
  // One file is kept open at a time. Sound 4 takes the place of sound 1, so going back to 1 opens
  // its file again.
  EXPECT_EQ(log, (std::vector<std::string>{"open SOUND22.WAV", "play", "open CAMERA.WAV", "play"}));
  log.clear();
  EXPECT_TRUE(FormMain->PlayEventSound(0, true));
  EXPECT_TRUE(FormMain->PlayEventSound(7, false));
  // Both calls report success, yet between them they cause one stop and open no file.
  EXPECT_EQ(log, (std::vector<std::string>{"stop"}));

  // The installation folder's own file comes first, the suite's in data/ next.
  std::string path;
  SetEventSoundPlayer(std::make_unique<RecordingSoundPlayer>(&log, &path));
  std::filesystem::create_directories(*InstallDir + "/data");
  // This file exists in data/ alone, so the search has to go on past the installation folder.
  std::ofstream(*InstallDir + "/data/SOUND49.WAV") << "RIFF";
  FormMain->PlayEventSound(5, true);
  EXPECT_EQ(path, *InstallDir + "/data/SOUND49.WAV");
  std::ofstream(*InstallDir + "/SOUND22.WAV") << "RIFF";
  // Here the file exists in both places, and the one directly in the installation folder wins.
  std::ofstream(*InstallDir + "/data/SOUND22.WAV") << "RIFF";
  FormMain->PlayEventSound(4, true);
  EXPECT_EQ(path, *InstallDir + "/SOUND22.WAV");
  // Without an installation folder the sound cannot be played, and the call says so by returning
  // false.
  InstallDir.reset();
  EXPECT_FALSE(FormMain->PlayEventSound(1, true));
  // The recording player was given the addresses of two locals, so it is removed before they go
  // out of scope.
  SetEventSoundPlayer(nullptr);
}

TEST_F(MainWindowTest, FifthHomeRevealsAutoUpgrade) {
  CreateForms();
  for (int i = 0; i < 4; ++i) FormMain->FormKeyDown(Qt::Key_Home);
  EXPECT_FALSE(FormMain->UpgradeCamera1->isVisible());
  // Another key neither counts nor starts the count again: the next Home is still the fifth.
  FormMain->FormKeyDown(Qt::Key_End);
  EXPECT_FALSE(FormMain->UpgradeCamera1->isVisible());
  FormMain->FormKeyDown(Qt::Key_Home);
  EXPECT_TRUE(FormMain->UpgradeCamera1->isVisible());
}

TEST_F(MainWindowTest, ZoomCommands) {
  CreateForms();
  // The stored value is the one asked for, while the display stops at its limit of 32, shown as
  // 3200%.
  FormMain->SetZoom(50);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 0), 50);
  EXPECT_EQ(PreviewDisplay.Zoom, 32);
  EXPECT_EQ(FormMain->StatusBar->PanelText(3), "        3200%");
  FormMain->findChild<QAction*>("N1002")->trigger();
  EXPECT_EQ(PreviewDisplay.Zoom, 1);
  // The wheel stops at 100 % and does not go on to the fitted view; the menu command below does.
  FormMain->FormMouseWheel(-120);  // stays at 100 %
  EXPECT_EQ(PreviewDisplay.Zoom, 1);
  EXPECT_FALSE(PreviewDisplay.FitToWindow);
  FormMain->ZoomOut1->trigger();  // from 100 %: fit
  EXPECT_TRUE(PreviewDisplay.FitToWindow);
  EXPECT_EQ(FormMain->StatusBar->PanelText(3), "      Window");
  // SetZoom returns the zoom that was in force before the call.
  EXPECT_EQ(FormMain->SetZoom(4), 1) << "a fitted view counts as 1";
  // One wheel notch adds one step, from the 4 just set to 5.
  FormMain->FormMouseWheel(120);
  EXPECT_EQ(PreviewDisplay.Zoom, 5);
  // A wheel turn that reaches the main window itself zooms as over the panel.
  for (const auto& [delta, zoom] : {std::pair{120, 6}, {-120, 5}, {-120, 4}}) {
    const QPointF at(5, 5);
    QWheelEvent wheel(at, FormMain->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // The event is marked as ignored before it is sent, so finding it accepted afterwards shows
    // that the window handled it.
    wheel.ignore();
    QApplication::sendEvent(FormMain, &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    EXPECT_EQ(PreviewDisplay.Zoom, zoom) << delta;
  }
  // "Restart" beside the focus bar resets the focus measure.
  FocusMax = 500;
  auto* restart = FormMain->findChild<QLabel*>("HotLinkLabelFocus");
  ASSERT_NE(restart, nullptr);
  // The signal is emitted directly, in place of a click on the link inside the label.
  Q_EMIT restart->linkActivated("#restart");
  EXPECT_EQ(FocusMax, 1u);
}

TEST_F(MainWindowTest, MouseOutsideTheImageReadsNothing) {
  CreateForms();
  // The image is much smaller than the 800 x 600 panel, so there are panel positions with no
  // picture under them.
  ImageWidth = 64;
  ImageHeight = 48;
  FormMain->SetZoom(1);
  FormMain->PanelPreview->resize(800, 600);
  FormMain->RenderPreview(false, false);  // the record's reset at the form's creation
  PreviewDisplay.SrcX = 0;
  PreviewDisplay.SrcY = 0;
  PreviewDisplay.TopDown = false;
  // Far beyond the image and the buffer on every side: no read, an empty read-out.
  for (auto [x, y] : {std::pair{5000, 5}, {5, -9000}, {-30, 10}, {799, 0}}) {
    FormMain->PanelPreviewMouseMove(x, y);
    EXPECT_EQ(FormMain->StatusBar->PanelText(4), "") << x << "," << y;
  }
  // Inside: the pixel under the pointer (row counted from the bottom). The
  // picture lies at the panel's top: row 7 from the bottom is panel row 40.
  const PreviewCanvas canvas{PreviewRgbBuffer, 64, 48};
  // The colour is packed with red in the lowest byte, then green, then blue, and the read-out
  // gives the parts in that order: 255, 0, 34.
  PutPreviewPixel(canvas, 12, 7, 255 | (0 << 8) | (34 << 16));
  FormMain->PanelPreviewMouseMove(12, 47 - 7);
  EXPECT_EQ(FormMain->StatusBar->PanelText(4), "  XY(12,7)=RGB(255:0:34)");
  EXPECT_EQ(CursorImageX, 12);
  EXPECT_EQ(CursorImageY, 7);
  // Below the picture nothing is drawn, so nothing is read.
  FormMain->PanelPreviewMouseMove(12, 600 - 7);
  EXPECT_EQ(FormMain->StatusBar->PanelText(4), "");
}

// The read-out names the pixel that the renderer draws under the pointer: the
// panel is painted and grabbed, and every probed pointer position is compared,
// for zooms, fit, panels whose size is no multiple of 8 and both row orders.
TEST_F(MainWindowTest, ReadoutNamesThePixelDrawnUnderThePointer) {
  CreateForms();
  // Both sizes stay below 256, so a column or a row fits into one colour byte and each pixel's
  // colour names its position without ambiguity.
  constexpr int W = 200, H = 150;
  ImageWidth = W;
  ImageHeight = H;
  // Every pixel its own colour: blue is the buffer column, green the buffer row.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Three bytes per pixel in the order blue, green, red, with the rows following each other
      // without padding. The constant red of 77 marks a pixel as part of the picture.
      BYTE* p = PreviewRgbBuffer + (std::size_t(y) * W + x) * 3;
      p[0] = BYTE(x);
      p[1] = BYTE(y);
      p[2] = 77;
    }
  // One view of the picture. The centre is the picture point to show in the middle, which matters
  // when the enlarged picture does not fit into the panel.
  struct Case {
    int zoom;  // 0: fit
    int panelWidth, panelHeight;
    int centreX, centreY;
  } cases[] = {
      {1, 401, 542, 200, 200},  // picture smaller than the panel, at its top
      {1, 157, 93, 150, 30},    // picture larger than the panel
      {3, 317, 229, 100, 75},  {8, 203, 123, 37, 120}, {32, 205, 107, 60, 60},
      {0, 333, 251, 0, 0},     {0, 150, 300, 0, 0},
  };
  for (const Case& c : cases)
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << ", panel " << c.panelWidth << " x "
                                      << c.panelHeight << (topDown ? ", top-down" : ", bottom-up"));
      FormMain->PanelPreview->resize(c.panelWidth, c.panelHeight);
      PreviewDisplay.Image = PreviewRgbBuffer;
      PreviewDisplay.Width = W;
      PreviewDisplay.Height = H;
      PreviewDisplay.BitsPerPixel = 24;
      PreviewDisplay.TopDown = topDown;
      FormMain->SetZoom(c.zoom);
      // Set after the zoom, so the case's own centre is the one used when the panel is fitted.
      PreviewDisplay.CentreX = c.centreX;
      PreviewDisplay.CentreY = c.centreY;
      FormMain->FitPreviewPanel();
      // Grabbing paints the panel, so the expectation comes from what the renderer really draws
      // and not from a second calculation.
      const QImage shown = FormMain->PanelPreview->grab().toImage();
      ASSERT_EQ(shown.height(), c.panelHeight);
      int probed = 0, drawn = 0, wrong = 0;
      // Rows are probed in steps of 5 and one by one near the lower edge, where a picture rounded
      // to a multiple of 8 ends. For a panel 93 high that edge is row 88: the probes run 0, 5, up
      // to 80, and then take each row to 92.
      for (int y = 0; y < c.panelHeight; y += (y + 12 >= c.panelHeight / 8 * 8 ? 1 : 5))
        for (int x = 0; x < c.panelWidth; x += 7) {
          const QRgb pixel = shown.pixel(x, y);
          std::string expected;
          // The colour of the drawn pixel gives its buffer column and row. Anything else is
          // background, for which the read-out must be empty.
          if (qRed(pixel) == 77) {
            const int column = qBlue(pixel), row = qGreen(pixel);
            // The read-out counts rows from the bottom. In a top-down buffer of 150 rows, buffer
            // row 10 is therefore reported as 139, while the colour part still holds the 10.
            expected = "  XY(" + std::to_string(column) + "," +
                       std::to_string(topDown ? H - 1 - row : row) +
                       ")=RGB(77:" + std::to_string(row) + ":" + std::to_string(column) + ")";
            ++drawn;
          }
          FormMain->PanelPreviewMouseMove(x, y);
          const std::string readout = FormMain->StatusBar->PanelText(4);
          ++probed;
          // Mismatches are all counted, but just the first three are described, so an offset that
          // affects the whole picture does not flood the log.
          if (readout != expected && ++wrong <= 3)
            ADD_FAILURE() << "pointer (" << x << ", " << y << "): read \"" << readout
                          << "\", drawn \"" << expected << "\"";
        }
      EXPECT_EQ(wrong, 0) << "of " << probed << " pointer positions";
      // Guards against an empty comparison: if nothing were drawn, empty read-outs would match
      // everywhere.
      EXPECT_GT(drawn, 100) << "the picture covers part of the panel";
    }
  // The display record is global, so it is not left pointing at the buffer.
  PreviewDisplay.Image = nullptr;
}

// The spot window measures the pixels drawn around the pointer, also in the
// raw mosaic display (a top-down buffer).
TEST_F(MainWindowTest, SpotWindowMeasuresWhatIsDrawnAroundThePointer) {
  CreateForms();
  constexpr int W = 64, H = 48;
  ImageWidth = W;
  ImageHeight = H;
  // Panel and picture have the same size and the zoom is 1, so a panel position is a picture
  // position apart from the row order.
  FormMain->PanelPreview->resize(W, H);
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    // The upper half of the picture as shown is red, the lower half green.
    for (int row = 0; row < H; ++row) {
      // In a bottom-up buffer the first row is shown lowest, so the upper half is rows 24 to 47;
      // in a top-down buffer it is rows 0 to 23.
      const bool upper = topDown ? row < H / 2 : row >= H / 2;
      for (int x = 0; x < W; ++x) {
        BYTE* p = PreviewRgbBuffer + (std::size_t(row) * W + x) * 3;
        p[0] = 0;
        p[1] = upper ? 0 : 200;
        p[2] = upper ? 200 : 0;
      }
    }
    PreviewDisplay.Image = PreviewRgbBuffer;
    PreviewDisplay.Width = W;
    PreviewDisplay.Height = H;
    PreviewDisplay.TopDown = topDown;
    FormMain->SetZoom(1);
    FormMain->FitPreviewPanel();
    // The pointer in the upper half: the spot around it is red.
    FormMain->PanelPreviewMouseMove(30, 10);
    const QImage shown = FormMain->PanelPreview->grab().toImage();
    // Makes sure that the pointer really is over red as drawn, before the measurement is judged by
    // it.
    ASSERT_EQ(qRed(shown.pixel(30, 10)), 200);
    SpotWhiteBalanceRecord job;
    // The measuring window starts 8 pixels before the pointer's image position in both directions.
    // In the bottom-up case the pointer at (30, 10) is image position (30, 37), which gives the
    // corner (22, 29).
    job.x2 = CursorImageX - 8;
    job.y2 = CursorImageY - 8;
    ASSERT_TRUE(FormMain->MeasureSpotRatios(&job));
    // Red areas have no green at all, so the ratio is very large. A window in the wrong half would
    // measure green and give a ratio near 0.
    EXPECT_GT(job.redOverGreen, 100.0f);
  }
  PreviewDisplay.Image = nullptr;
}

// ---- The Windows window ----

TEST_F(MainWindowTest, PriorityRealtimeCancelAndRefusal) {
  CreateForms();
  std::vector<int> set;
  // Both hooks are global and the replacement below refers to a local of this test, so the
  // originals are kept and put back before the test goes on.
  const auto savedSet = SetProcessNice;
  const auto savedGet = ProcessNice;
  // Notes each requested value and refuses negative ones, as Linux does for a process without the
  // privilege to raise its priority.
  SetProcessNice = [&set](int nice) {
    set.push_back(nice);
    return nice < 0 ? EACCES : 0;
  };
  ProcessNice = [] { return 0; };
  EXPECT_EQ(FormWindows->MemoOperatingSystem->LineCount(), 2);
  SetAnswer([](const vcl::Message&) { return vcl::IDCANCEL; });
  // Cancelled at the question: no value is requested, and the selection goes back to entry 3,
  // which belongs to the nice value of 0 reported by the replaced hook.
  FormWindows->RadioGroupClassPiorrityClick(0);
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(FormWindows->RadioGroupClassPiorrityIndex(), 3);
  EXPECT_EQ(CountMessages(
                "Selecting Realtime priority may lock all other applications, continue anyway?"),
            1);
  // High asks for -10, which the hook refuses. The failure is reported, and the selection again
  // shows the class that is really in force.
  FormWindows->RadioGroupClassPiorrityClick(1);  // High: refused
  EXPECT_EQ(set, std::vector<int>{-10});
  EXPECT_TRUE(HasMessageStartingWith("The priority class \"High\" can not be set:"));
  EXPECT_EQ(FormWindows->RadioGroupClassPiorrityIndex(), 3);
  FormWindows->RadioGroupClassPiorrityClick(4);  // Below normal: allowed
  EXPECT_EQ(set.back(), 5);
  SetProcessNice = savedSet;
  ProcessNice = savedGet;
  // The processor's details: two hidden diagnostic buttons, no other button.
  FormWindows->show();
  std::vector<std::string> buttons;
  for (QPushButton* b : FormWindows->findChildren<QPushButton*>()) {
    buttons.push_back(b->objectName().toStdString());
    EXPECT_FALSE(b->isVisible()) << buttons.back();
  }
  // Sorted, so the comparison does not depend on the order in which the buttons were created.
  std::sort(buttons.begin(), buttons.end());
  EXPECT_EQ(buttons, (std::vector<std::string>{"Button1", "Button2"}));
  FormWindows->hide();
  // A double click empties the text, so the two lines expected below are the output of the two
  // buttons alone.
  FormWindows->MemoOperatingSystemDblClick();
  EXPECT_EQ(FormWindows->MemoOperatingSystem->LineCount(), 0);
  // Qt's click() works on a hidden button as long as it is enabled.
  FormWindows->Button1->click();
  FormWindows->Button2->click();
  const auto lines = FormWindows->MemoOperatingSystem->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "CPU Clock is approx. 3");  // the clock the fixture set: 3000 MHz
  EXPECT_EQ(lines[1], "CPU : " + TFormWindows::GetCpuName());
  // The serial-number text of the camera report.
  EXPECT_EQ(FormatCpuSerialNumberText(0x6F6, 0xBFEBFBFF & ~(1u << 18), 1, 2),
            "Serial number not Enabled");
  // The serial is made of three parts of eight hexadecimal digits each: the signature 6F6, then
  // the fourth argument 34CD, then the third argument 12AB.
  EXPECT_EQ(FormatCpuSerialNumberText(0x6F6, 0x00040000, 0x12AB, 0x34CD),
            "Flags: 40000\nSerial: 000006F6000034CD000012AB");
  // The result depends on the processor the test runs on, so either form is accepted.
  const std::string serial = GetCpuSerialNumberText();
  EXPECT_TRUE(serial == "Serial number not Enabled" || serial.rfind("Flags: ", 0) == 0) << serial;
  // The load display.
  FormWindows->ShowCpuLoad(42);
  EXPECT_EQ(FormWindows->GroupBoxCPU->title().toStdString(), "CPU 42%");
  EXPECT_EQ(FormWindows->ProgressBarCpuLoad->value(), 42);
}

// The class applies to the whole process: a thread already running takes it.
TEST_F(MainWindowTest, PriorityClassReachesEveryThread) {
  std::atomic<bool> go{false};
  // Starts outside the range of nice values, -20 to 19, so a thread that never reported could not
  // pass.
  std::atomic<int> seen{-100};
  std::thread running([&] {
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // On Linux this reads the value of the calling thread. Since -1 is also a valid nice value,
    // errno is cleared before the call to keep it apart from an error.
    errno = 0;
    seen = ::getpriority(PRIO_PROCESS, 0);
  });
  // One step up from the present value, capped at the highest nice value, 19.
  const int target = std::min(ProcessNice() + 1, 19);  // lowering needs no privilege
  // Linux keeps a nice value per thread, so setting it for one thread would not reach the others.
  // The waiting thread exists already and is released once the change is made.
  EXPECT_EQ(SetNiceOfEveryThread(target), 0);
  go = true;
  running.join();
  EXPECT_EQ(seen.load(), target);
  EXPECT_EQ(ProcessNice(), target);
  // A thread started afterwards inherits it.
  std::thread later([&] { seen = ::getpriority(PRIO_PROCESS, 0); });
  later.join();
  EXPECT_EQ(seen.load(), target);
}

// ---- Against a simulated camera ----

TEST_F(MainWindowTest, MinimiseStopsTheLiveImageAndRestoreStartsIt) {
  Cameras("160c:1234567");
  // Runs the whole startup against the camera just described, which leaves the live image on;
  // CreateForms alone is what the other tests use.
  Start();
  ASSERT_TRUE(FormMain->PreviewOn1->isChecked());
  FormMain->AppMinimize();
  EXPECT_FALSE(FormMain->PreviewOn1->isChecked());
  EXPECT_TRUE(FrameProcessingPaused.load());
  FormMain->AppRestore();
  EXPECT_TRUE(FormMain->PreviewOn1->isChecked());
  EXPECT_FALSE(FrameProcessingPaused.load());
  // Off before the minimise: stays off.
  FormMain->PreviewOn1->trigger();
  ASSERT_FALSE(FormMain->PreviewOn1->isChecked());
  FormMain->AppMinimize();
  FormMain->AppRestore();
  EXPECT_FALSE(FormMain->PreviewOn1->isChecked());
}

TEST_F(MainWindowTest, TrayIconBlinksAndTheClockRuns) {
  CreateForms();
  FormMain->TimerClockTimer();
  // The picture index alternates with the clock ticks: 2 after the first, 0 after the second.
  EXPECT_EQ(FormMain->TrayIcon1->property("imageIndex").toInt(), 2);
  EXPECT_EQ(FormMain->TrayIcon1->toolTip().toStdString(), "No Camera");
  FormMain->TimerClockTimer();
  EXPECT_EQ(FormMain->TrayIcon1->property("imageIndex").toInt(), 0);
  // Checks just the ten leading blanks of the panel, because the text after them changes with the
  // time.
  EXPECT_EQ(FormMain->StatusBar->PanelText(7).rfind(std::string(10, ' '), 0), 0u);
}

}  // namespace

namespace {

// ---- Close paths without a camera ----

TEST_F(MainWindowTest, ClosePathsWithoutACamera) {
  // One way to leave the program. The function takes no captures and looks up FormMain when
  // called, since every round creates new forms. The last member is the value expected in
  // TwainCloseDS after 7 was stored.
  struct Path {
    const char* name;
    void (*close)();
    bool savesGeometry;
    int twainCloseDS;
  } paths[] = {
      {"pop-up Exit program", [] { FormMain->findChild<QAction*>("Exit3")->trigger(); }, true, 0},
      {"tool button Exit",
       [] {
         // The exit button is not part of the default bar, so it is switched on before it is
         // clicked.
         FormMain->ButtonBarItems[bbExit]->trigger();
         FormMain->ToolButtonExit->click();
       },
       true, 0},
      {"engineering Terminate", [] { FormMain->Terminate1->trigger(); }, false, 0},
      {"main window closed", [] { FormMain->close(); }, true, 7},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    CreateForms();
    FormMain->resize(640, 444);
    for (const char* name : {"ApplicationFormWidth", "ApplicationFormHeight"})
      TFormRegistry::WriteInteger(name, -5);
    // The exit commands set this back to 0, while closing the window itself leaves the 7 alone.
    TFormRegistry::WriteInteger("TwainCloseDS", 7);
    TFormRegistry::WriteInteger("ApplicatiomsRunning", 1);
    p.close();
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", -1), 0);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainCloseDS", -1), p.twainCloseDS);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicationFormWidth", 0),
              p.savesGeometry ? 640 : -5);
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicationFormHeight", 0),
              p.savesGeometry ? 444 : -5);
    // The processor-load thread ends at its next cycle once asked to; the
    // program's end waits for it.
    EndRun();
    // A null pointer shows that the thread object is gone once the run has ended, so the next
    // round can start a new one.
    EXPECT_EQ(CpuLoadThreadInstance, nullptr);
  }
}

// The program's end closes every window: the tool windows shown then come back
// at the next start.
TEST_F(MainWindowTest, ToolWindowsShownAtTheEndStayOnForTheNextStart) {
  CreateForms();
  FormMain->show();
  FormMain->ShowCameraToolbar(true);
  FormMain->ShowSnapshotToolbar(true);
  FormMain->ShowVideoToolbar(true);
  ASSERT_TRUE(FormMainFloat->isVisible());
  ASSERT_TRUE(FormSnapshot->isVisible());
  ASSERT_TRUE(FormVideoCapture->isVisible());
  // The close box, inside the message loop.
  QTimer::singleShot(0, FormMain, [] { FormMain->close(); });
  QTimer stuck;
  stuck.setSingleShot(true);
  // If the close does not end the loop, this ends it with code 1 after a generous time, and the
  // test fails instead of hanging.
  QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  stuck.start(kGenerousMs);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  stuck.stop();
  // The tool windows went down together with the program, and their switches must still read 1.
  for (const char* name : {"ToolbarVisible", "ToolbarSnapshotVisible", "VideoCaptureToolbarVisible"})
    EXPECT_EQ(TFormRegistry::ReadIntegerDef(name, -1), 1) << name;
  // A window the user closes still switches itself off.
  EndRun();
  CreateForms();
  FormMain->ShowCameraToolbar(true);
  // The same window closed on its own, with the program still running, counts as the user's
  // decision and clears its switch.
  FormMainFloat->close();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ToolbarVisible", -1), 0);
}

}  // namespace

namespace {

// ---- Launchers ----

TEST_F(MainWindowTest, ColourFilterRegistrationRunsTheSuiteTool) {
  const auto beside = std::filesystem::path(platform::win::executableFolder());
  // Both the registration tool and the filter have to be built beside the tests. In the continuous
  // integration a missing one is an error; on a developer's machine the test is skipped.
  if (!std::filesystem::exists(beside / "regsvr32") || !std::filesystem::exists(beside / "brtf.ax")) {
    if (std::getenv("CI")) FAIL() << "regsvr32 or brtf.ax missing beside the tests";
    GTEST_SKIP() << "the colour filter is not part of this build";
  }
  CreateForms();
  FormMain->RegisterDirectShow1->trigger();
  EXPECT_EQ(CountMessages("DllRegisterServer in brtf.ax succeeded."), 1) << MessageTexts().back();
  // Takes the registration back, so none is left on the machine afterwards.
  FormMain->Deregister1->trigger();
  EXPECT_EQ(CountMessages("DllUnregisterServer in brtf.ax succeeded."), 1) << MessageTexts().back();
}

TEST_F(MainWindowTest, DriverItemExplainsTheLinuxCamera) {
  CreateForms();
  FormMain->InstallDriver1->trigger();
  EXPECT_TRUE(HasMessageStartingWith("No camera driver needs to be copied on Linux"));
}

}  // namespace

namespace {

// Leaving full screen puts the window back where it was, and with its frame,
// title bar included, on the screen (a window manager's frame stood in for).
TEST_F(MainWindowTest, LeavingFullScreenRestoresThePlaceWithTheFrameOnTheScreen) {
  const QMargins frame(4, 28, 4, 4);
  // A window counts as framed once its native window is exposed. That imitates a window manager,
  // which adds its frame some time after the window was asked for.
  auto framed = [](const QWidget* w) {
    return w->windowHandle() && w->windowHandle()->isExposed();
  };
  // Gives margins for a framed window that wants a frame, and none before exposure or in full
  // screen. The code under test therefore has to cope with not knowing the margins at first.
  vcl::SetFrameMarginsSource([=](const QWidget* w) {
    return framed(w) && !w->windowFlags().testFlag(Qt::FramelessWindowHint) ? frame : QMargins();
  });
  // Removes the margins source when the test is left, also when a failed assertion returns early.
  struct Restore {
    ~Restore() { vcl::SetFrameMarginsSource({}); }
  } restore;
  CreateForms();
  FormMain->show();
  ASSERT_TRUE(PumpUntil([&] { return framed(FormMain); }));
  const QRect area = FormMain->screen()->availableGeometry();
  // Not below the window's minimum size, because Qt would enlarge a smaller geometry and the exact
  // comparisons would fail.
  const QSize size = FormMain->minimumSize().expandedTo(QSize(320, 240));
  // The largest client area that still fits on the screen with the frame around it: 8 pixels less
  // in width and 32 less in height.
  const QSize largest = area.size().shrunkBy(frame);
  ASSERT_TRUE(largest.width() >= size.width() && largest.height() >= size.height());
  const QPoint origin = area.topLeft();
  // A window that fits keeps its place. One with its client area at row 2 has no room for the
  // title bar and moves down to row 28, keeping its column 40. One filling the screen is moved to
  // (4, 28) and shrunk to the largest size.
  const struct {
    const char* name;
    QRect before, after;  // client areas
  } cases[] = {
      {"on the screen", {origin + QPoint(60, 80), size}, {origin + QPoint(60, 80), size}},
      {"title bar at the top edge",
       {origin + QPoint(frame.left(), frame.top()), size},
       {origin + QPoint(frame.left(), frame.top()), size}},
      // Below the offscreen platform's own frame of 2 pixels.
      {"title bar above the top edge",
       {origin + QPoint(40, 2), size},
       {origin + QPoint(40, frame.top()), size}},
      {"as large as the screen",
       {origin + QPoint(2, 2), area.size() - QSize(4, 4)},
       {origin + QPoint(frame.left(), frame.top()), largest}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FormMain->setGeometry(c.before);
    QCoreApplication::processEvents();
    // Makes sure that the platform took the starting geometry as given; otherwise the comparison
    // after full screen would have no basis.
    ASSERT_EQ(FormMain->geometry(), c.before);
    FormMain->FullScreen1->trigger();
    ASSERT_TRUE(FormMain->windowFlags() & Qt::FramelessWindowHint);
    FormMain->FullScreen1->trigger();
    ASSERT_FALSE(FormMain->windowFlags() & Qt::FramelessWindowHint);
    // In place at once, and still once the window manager has framed it.
    EXPECT_EQ(FormMain->geometry(), c.after);
    ASSERT_TRUE(PumpUntil([&] { return framed(FormMain); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(FormMain->geometry(), c.after);
    // The client area together with its frame lies on the screen, title bar included.
    EXPECT_TRUE(area.contains(FormMain->geometry().marginsAdded(frame)));
  }
}

TEST_F(MainWindowTest, FloatingWindowsStayWithTheMainWindowWhenItsFrameChanges) {
  CreateForms();
  FormMain->ShowCameraToolbar(true);
  ASSERT_TRUE(FormMainFloat->isVisible());
  // Changing a window's flags makes Qt hide it, and its child windows disappear with it. Both have
  // to be visible again afterwards, with the floating window still belonging to the main window.
  FormMain->Windowheader2->trigger();  // no frame
  EXPECT_TRUE(FormMain->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(FormMain->isVisible());
  EXPECT_TRUE(FormMainFloat->isVisible());
  EXPECT_EQ(FormMainFloat->parentWidget(), FormMain);
  FormMain->Windowheader2->trigger();  // frame again
  EXPECT_TRUE(FormMainFloat->isVisible());
  // Full screen hides the camera settings window.
  FormMain->FullScreen1->trigger();
  EXPECT_FALSE(FormMainFloat->isVisible());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ToolbarVisible", -1), 0);
  FormMain->FullScreen1->trigger();
  EXPECT_TRUE(FormMain->isVisible());
}

}  // namespace

namespace {

// ---- Drop-down buttons, the tray icon, the named handlers ----

// Every button with a drop-down menu shows the arrow that opens it; a click on
// the menu button itself still opens the button-bar menu.
TEST_F(MainWindowTest, DropDownButtonsShowTheirArrow) {
  CreateForms();
  FormMain->show();
  const std::pair<QToolButton*, QMenu*> dropDowns[] = {
      {FormMain->ToolButtonLivePreview, FormMain->PopupMenuFrameRate},
      {FormMain->ToolButtonGrabAndProcess, FormMain->PopupMenuToolBar1},
      {FormMain->ToolButtonAutoExposureOn, FormMain->PopupMenuMaxExpTime},
      {FormMain->ToolButtonWhiteBalanceSpot, FormMain->PopupMenuWhiteBalanceSpot},
      {FormMain->ToolButtonBlackFrameComp, FormMain->PopupMenuBlackFrame},
      {FormMain->ToolButtonShadeCorrect, FormMain->PopupMenuShading},
      {FormMain->ToolButtonProfile, FormMain->PopupMenuProfile},
      {FormMain->ToolButtonMenu, FormMain->PopupMenuSettings},
      {FormMain->ToolButtonMicroscope, FormMain->PopupMenuMicroscope},
  };
  for (const auto& [button, menu] : dropDowns) {
    SCOPED_TRACE(button->objectName().toStdString());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(button->menu(), menu);
    // With a delayed pop-up the menu opens only when the button is held down, so the other two
    // modes are accepted here.
    EXPECT_NE(button->popupMode(), QToolButton::DelayedPopup);
  }
  // This mode separates the arrow from the button. A click on the button part then reaches the
  // form's handler, which opens the same menu.
  EXPECT_EQ(FormMain->ToolButtonMenu->popupMode(), QToolButton::MenuButtonPopup);
  ASSERT_TRUE(Shown(FormMain->ToolButtonMenu));
  FormMain->ToolButtonMenu->click();
  EXPECT_TRUE(FormMain->PopupMenuSettings->isVisible());
  FormMain->PopupMenuSettings->hide();
}

// Counts the Quit events that reach the application.
class QuitWatch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A filter on the application object sees the events of all objects, so the receiver is
    // checked too. Returning false lets the event go on, so the watch does not itself prevent a
    // quit.
    if (watched == qApp && event->type() == QEvent::Quit) ++quits;
    return false;
  }
  int quits = 0;
};

// With the tray icon in use a minimised main window leaves the task bar (it
// hides) and a double click on the icon brings it back. Hidden, it keeps the
// program running when another window closes.
TEST_F(MainWindowTest, MinimisedWindowHidesIntoTheTrayIcon) {
  CreateForms();
  FormMain->show();
  // Leaves the main window as the only visible one, so that once it hides, closing the extra
  // window below is the closing of the last visible window.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != FormMain && w->isVisible()) w->hide();
  // Minimising and hiding take effect through posted events, so these are delivered before the
  // state is checked.
  auto settle = [] {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  };
  for (const bool tray : {false, true}) {
    SCOPED_TRACE(tray ? "tray icon in use" : "no tray icon");
    FormMain->TrayIcon1->setVisible(tray);
    FormMain->showMinimized();
    settle();
    EXPECT_TRUE(FormMain->isMinimized());
    // Without the tray icon a minimised window still counts as visible and keeps its task bar
    // entry; with the icon it is hidden.
    EXPECT_EQ(FormMain->isVisible(), !tray);
    if (tray) {
      // Another window closes while the main window hides: the program runs
      // on (Qt asks an automatic quit with a posted Quit event).
      QuitWatch watch;
      qApp->installEventFilter(&watch);
      QWidget other;
      other.show();
      // Owns the timer call: the callback refers to a local window, and the call is dropped if
      // this object goes first.
      QObject guard;
      QTimer::singleShot(0, &guard, [&other] {
        other.close();
        // Delivers a Quit event that the close may have posted, so the watch counts it before the
        // loop is ended. The code 7 tells this exit from an automatic quit, which would return 0.
        QCoreApplication::sendPostedEvents(qApp, QEvent::Quit);
        QCoreApplication::exit(7);
      });
      EXPECT_EQ(QCoreApplication::exec(), 7);
      qApp->removeEventFilter(&watch);
      EXPECT_EQ(watch.quits, 0);
      Q_EMIT FormMain->TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
    } else {
      FormMain->showNormal();
    }
    settle();
    EXPECT_TRUE(FormMain->isVisible());
    EXPECT_FALSE(FormMain->isMinimized());
  }
  FormMain->TrayIcon1->setVisible(false);
}

// The menu items and tool buttons run the form's named handlers; a handler
// called directly does what the click does.
TEST_F(MainWindowTest, ItemsRunTheirNamedHandlers) {
  CreateForms();
  FormMain->show();
  // The lookup returns a value, so it cannot use a fatal assertion; a missing item is reported by
  // name.
  auto item = [](const char* name) {
    QAction* a = FormMain->findChild<QAction*>(name);
    EXPECT_NE(a, nullptr) << name;
    return a;
  };
  // The default of -1 keeps a value that was never written apart from a stored 0.
  auto stored = [](const char* name) { return TFormRegistry::ReadIntegerDef(name, -1); };

  // Tool windows: each click shows the window when it was off and hides it when on.
  item("Menu1")->trigger();
  EXPECT_TRUE(FormMainFloat->isVisible());
  EXPECT_TRUE(FormMain->Toolbar1->isChecked());
  EXPECT_EQ(stored("ToolbarVisible"), 1);
  item("Toolbar1")->trigger();
  EXPECT_FALSE(FormMainFloat->isVisible());
  EXPECT_FALSE(FormMain->Menu1->isChecked());
  FormMain->Menu1Click();
  EXPECT_TRUE(FormMainFloat->isVisible());
  FormMain->ToolButtonCameraToolbarVisible->click();
  EXPECT_FALSE(FormMainFloat->isVisible());
  EXPECT_EQ(stored("ToolbarVisible"), 0);
  item("SnapshotSettingsPopUp2")->trigger();
  EXPECT_TRUE(FormSnapshot->isVisible());
  EXPECT_TRUE(FormMain->SnapshotSettings1->isChecked());
  EXPECT_TRUE(FormMain->ToolButtonSnapshotSettings->isChecked());
  EXPECT_EQ(stored("ToolbarSnapshotVisible"), 1);
  FormMain->ToolButtonSnapshotSettings->click();
  EXPECT_FALSE(FormSnapshot->isVisible());
  EXPECT_FALSE(FormMain->SnapshotSettingsPopUp2->isChecked());
  item("VideoCaptureToolbarVisible1")->trigger();
  EXPECT_TRUE(FormVideoCapture->isVisible());
  EXPECT_TRUE(FormMain->VideoCaptureToolbar1->isChecked());
  EXPECT_EQ(stored("VideoCaptureToolbarVisible"), 1);
  FormMain->ToolButtonViodeoCaptureToolbarVisible->click();
  EXPECT_FALSE(FormVideoCapture->isVisible());
  EXPECT_EQ(stored("VideoCaptureToolbarVisible"), 0);
  FormMain->ToolButtonHistogram->click();
  EXPECT_TRUE(FormMain->Histogram1->isChecked());
  // Called directly, the handler flips the state that the button click set, and the button
  // follows.
  FormMain->Histogram1Click();
  EXPECT_FALSE(FormMain->Histogram1->isChecked());
  EXPECT_FALSE(FormMain->ToolButtonHistogram->isChecked());

  // The TWAIN switches: a click ticks and stores, a second one clears.
  const std::pair<const char*, const char*> twain[] = {
      {"TwainRunautomatic1", "TwainAutoDS"},
      {"TwainOpenandclosesilently1", "TwainOpenCloseSilentDS"},
      {"TwainRunminimized1", "TwainWinMode"},
      {"Swapfile1", "TwainTx"}};
  // The items do not start alike: with nothing stored the automatic start is off and the other
  // three are on. The expectations are therefore built from the state found, and the second click
  // puts it back.
  for (const auto& [name, value] : twain) {
    SCOPED_TRACE(name);
    QAction* a = item(name);
    const bool before = a->isChecked();
    a->trigger();
    EXPECT_NE(a->isChecked(), before);
    EXPECT_EQ(stored(value), before ? 0 : 1);
    a->trigger();
    EXPECT_EQ(a->isChecked(), before);
    EXPECT_EQ(stored(value), before ? 1 : 0);
  }
  FormMain->TwainRunminimized1Click();
  // The handler flips the tick before it stores, so the stored value has to agree with the new
  // tick, whichever that is.
  EXPECT_EQ(stored("TwainWinMode"), FormMain->TwainRunminimized1->isChecked() ? 1 : 0);

  // The button-bar menu, its copies and a handler called directly.
  const std::uint32_t mask = ReadButtonBarMask();
  item("Microscope1")->trigger();
  // Exclusive-or expresses a toggle: the one bit changes, whatever it was, and the rest of the
  // mask must be equal.
  EXPECT_EQ(ReadButtonBarMask(), mask ^ ButtonBarBit(bbMicroscope));
  EXPECT_TRUE(Shown(FormMain->ToolButtonMicroscope));
  item("StatusBarVisible")->trigger();
  EXPECT_EQ(ReadButtonBarMask(), mask ^ ButtonBarBit(bbMicroscope) ^ ButtonBarBit(bbStatusBar));
  EXPECT_FALSE(Shown(FormMain->StatusBar));
  FormMain->StatusBar1Click();
  FormMain->Microscope1Click();
  // Both bits have been toggled twice by now, once through the items and once through the
  // handlers, which gives the first mask again.
  EXPECT_EQ(ReadButtonBarMask(), mask);
  EXPECT_TRUE(Shown(FormMain->StatusBar));
  item("FullScteen1")->trigger();
  EXPECT_TRUE(FormMain->windowFlags() & Qt::FramelessWindowHint);
  FormMain->FullScteen1Click();
  EXPECT_FALSE(FormMain->windowFlags() & Qt::FramelessWindowHint);

  // Commands that click another command or open a window.
  int loads = 0;
  // Counts how often the real open command runs. The copy in the menu and the profile button each
  // have to go through it, which gives 2.
  QObject::connect(FormMain->Load1, &QAction::triggered, [&loads] { ++loads; });
  item("Load2")->trigger();
  FormMain->ToolButtonProfile->click();
  EXPECT_EQ(loads, 2);
  // The windows opened below are hidden first, so that each one's visibility is due to its
  // command.
  WrapQvDLL->hide();
  item("QV1")->trigger();
  EXPECT_TRUE(WrapQvDLL->isVisible());
  FormEEPROM->hide();
  item("EEPROM1")->trigger();
  EXPECT_TRUE(FormEEPROM->isVisible());
  FormMain->FPGA1Click();  // the item is enabled at the engineering level only
  EXPECT_TRUE(FormLowLevelRegisterStuff->isVisible());
  // Declining keeps the test's settings: the question is asked once and the zoom of 3 survives.
  SetAnswer([](const vcl::Message&) { return vcl::IDNO; });
  TFormRegistry::WriteInteger("Zoom", 3);
  item("Amnesia1")->trigger();
  EXPECT_EQ(CountMessages("Preparing to reset camera and delete registry settings!\nContinue?"), 1);
  EXPECT_EQ(stored("Zoom"), 3);
}

}  // namespace
