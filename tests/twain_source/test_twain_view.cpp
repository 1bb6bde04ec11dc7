// The Qt view of the source window: its controls, its timers and channel in
// the host's event loop, its menus and shortcuts.
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/messaging/Messaging.h"
#include "platform/vcl/Dialogs.h"
#include "tests/support/PumpUntil.h"
#include "tests/twain_source/InProcess.h"
#include "twain_source/Udsregistry.h"
#include "twain_source/Udsuserinterface.h"
#include "twain_source/Udsview.h"

namespace {

// Holds the one QApplication that the widgets, timers and event loops of these tests need. It is
// set up before the first test and deleted after the last, so each SourceView fixture can build
// and drop its window in between, and no fixture may create a second one.
class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Static because QApplication keeps referring to argc and argv after its constructor returns;
    // locals would be gone by the time Qt reads them again.
    static int argc = 1;
    static char name[] = "test_twain_view";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};
// Registered during static initialisation, so the environment is in place before the tests are
// run. googletest takes ownership of the object, so nothing here deletes it; the variable exists
// just to make the call happen.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Runs a TFormSource with its real Qt view. Make builds the form, attaches the view and looks up
// the window; a test then drives either side, through the form's handlers or the window's child
// objects, and reads the outcome from the other side or from the registry. Options that are read
// at creation must be written before Make.
class SourceView : public InProcessSource {
 protected:
  void SetUp() override {
    InProcessSource::SetUp();
    vcl::InstallResponder({});
    // With a viewer marked as running, Make neither asks whether to start one nor leaves a start
    // pending. The key is spelled this way wherever it is used, so correcting it here alone would
    // break the match.
    WriteRegistryInteger("ApplicatiomsRunning", 1);
    // Each test as a fresh load of the source.
    CameraTypeShown = false;
    HotkeysRegistered = false;
    ViewerShownToggle = false;
  }
  void TearDown() override {
    // The form has to go first, while the dialog responder and the base fixture's surroundings
    // still exist. Left to the fixture's destructor, it would outlive both.
    form.reset();
    vcl::RemoveResponder();
    InProcessSource::TearDown();
  }
  void Make() {
    TFormSource::Environment e;
    // Reports a failed start instead of launching anything, so no viewer process can come out of
    // these tests.
    e.StartProgram = [](const std::vector<std::string>&) { return false; };
    form = std::make_unique<TFormSource>(e);
    form->NotifyXferReady = [this] { ++ready; };
    form->AttachView(CreateSourceView(form.get()));
    ASSERT_NE(form->View(), nullptr);
    // Make can run more than once in a test. Without this reset, a pointer to the previous window
    // would satisfy the check below even if the new window were not found.
    window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "FormSource") window = w;
    ASSERT_NE(window, nullptr);
  }
  // Runs the event loop until the condition holds (generous deadline).
  static bool PumpUntil(const std::function<bool()>& condition) {
    return test_support::PumpUntil(condition);
  }
  template <class T>
  T* Child(const char* name) {
    // The search covers all descendants, so nested menus and their actions are found directly from
    // the window. It yields null when the name exists but with another type.
    return window->findChild<T*>(name);
  }

  std::unique_ptr<TFormSource> form;
  QWidget* window = nullptr;
  int ready = 0;
};

TEST_F(SourceView, AStayOnTopToolWindowWithItsControls) {
  WriteRegistryInteger("TwainNeverOpenViewer", 1);
  Make();
  EXPECT_TRUE(window->windowFlags() & Qt::Tool);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window->windowTitle(), "Quenfor TWAIN");
  EXPECT_EQ(window->size(), QSize(139, 90));
  EXPECT_FALSE(window->isVisible()) << "created hidden";
  for (const char* name : {"ToolButton1", "ToolButton2", "ToolButton3"})
    EXPECT_NE(Child<QToolButton>(name), nullptr) << name;
  EXPECT_FALSE(Child<QToolButton>("ToolButton1")->isEnabled()) << "never open Viewer";
  EXPECT_EQ(Child<QProgressBar>("CGaugeProcess")->size(), QSize(127, 6));
  EXPECT_FALSE(Child<QPlainTextEdit>("Memo1")->isVisible());
  // Shown and hidden by the TWAIN layer.
  form->ShowSource(true);
  EXPECT_TRUE(window->isVisible());
  form->ShowSource(false);
  EXPECT_FALSE(window->isVisible());
}

// "Exit" of the exit button's menu and Ctrl + click on the button end the
// host's message loop (exit code 0); Ctrl + click then asks to close the source.
TEST_F(SourceView, ExitItemAndCtrlClickQuitTheHostsEventLoop) {
  struct Case {
    const char* name;
    // Plain function pointers suffice because the lambdas capture nothing; the form is passed in,
    // since each pass of the loop builds a new one.
    void (*exit)(TFormSource&);
    int closeRequests;
  } cases[] = {{"Exit item", [](TFormSource& f) { f.Quit1Click(); }, 0},
               {"Ctrl + click on exit", [](TFormSource& f) { f.ToolButton2MouseUp(true); }, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    int closeRequests = 0;
    form->NotifyCloseDSReq = [&closeRequests] { ++closeRequests; };
    // Queued rather than called directly: a quit issued before exec() is running has no effect,
    // and the loop would then go on without it.
    QTimer::singleShot(0, window, [&] { c.exit(*form); });
    QTimer stuck;
    stuck.setSingleShot(true);
    // A watchdog: if the exit never reaches the loop, it ends after 60 seconds with code 1, so the
    // check for 0 fails instead of the test hanging.
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stuck.start(60000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    stuck.stop();
    EXPECT_EQ(closeRequests, c.closeRequests);
    // Drops the old form before the next pass. Otherwise Make would construct the new form while
    // the old one was still alive, because an assignment to the pointer destroys the old object
    // last.
    form.reset();
  }
}

TEST_F(SourceView, TimersRunInTheHostsEventLoop) {
  // The title is made of "Quenfor - " and this text without "Capture ", and gains one character
  // per 200 ms tick. "Q" is therefore tick 1, and "Quenfor - 12", twelve characters, is tick 12,
  // after about 2.4 seconds. The tool tip keeps the whole text.
  WriteRegistryString("TwainSzStr", "Capture 1280x1024");
  WriteRegistryInteger("TwainCameraType", 161);
  Make();
  auto* status = Child<QTimer>("TimerStatus");
  auto* timer1 = Child<QTimer>("Timer1");
  ASSERT_NE(status, nullptr);
  ASSERT_NE(timer1, nullptr);
  EXPECT_EQ(status->interval(), 20);
  EXPECT_EQ(timer1->interval(), 200);
  EXPECT_TRUE(status->isActive());
  EXPECT_TRUE(timer1->isActive());
  EXPECT_TRUE(form->EventLoopDriven);
  // The marquee grows in the title, the status bar shows the camera.
  ASSERT_TRUE(PumpUntil([&] { return window->windowTitle().trimmed() == "Q"; }));
  ASSERT_TRUE(PumpUntil([&] { return window->windowTitle().trimmed() == "Quenfor - 12"; }));
  bool cameraShown = false;
  // The label is identified by its text alone, so every label in the window is searched and one
  // match is enough.
  for (QLabel* l : window->findChildren<QLabel*>()) cameraShown |= l->text() == "Zenthe 1";
  EXPECT_TRUE(cameraShown);
  EXPECT_EQ(Child<QToolButton>("ToolButton1")->toolTip(), "Alt-F1: Capture 1280x1024");
  // The first 200 ms tick registered the three hot keys.
  std::vector<QKeySequence> keys;
  for (QShortcut* s : window->findChildren<QShortcut*>()) {
    EXPECT_EQ(s->context(), Qt::ApplicationShortcut);
    keys.push_back(s->key());
  }
  // The vectors are compared in order, so the shortcuts must also be found in the sequence F1, F2,
  // F12.
  EXPECT_EQ(keys, (std::vector<QKeySequence>{QKeySequence(Qt::ALT | Qt::Key_F1),
                                             QKeySequence(Qt::ALT | Qt::Key_F2),
                                             QKeySequence(Qt::ALT | Qt::Key_F12)}));
  // Closing takes them away again and disables the controls.
  form->Close();
  // No events are processed between Close and this check, so the shortcuts must be gone at once;
  // deletion deferred to the event loop would leave them in the list.
  EXPECT_TRUE(window->findChildren<QShortcut*>().empty());
  EXPECT_FALSE(Child<QToolButton>("ToolButton2")->isEnabled());
}

TEST_F(SourceView, MenusAndShortcutsReachTheWindow) {
  Make();
  auto* popup = Child<QMenu>("PopupMenu1");
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(Child<QToolButton>("ToolButton2")->menu(), popup);
  auto* automatic = Child<QAction>("TwainRunautomatic");
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(automatic->text(), "Capture Automatic");
  automatic->trigger();
  // The default of -1 differs from the expected values here, so a value that was never written
  // cannot pass.
  EXPECT_EQ(ReadRegistryInteger("TwainAutoDS", -1), 1);
  EXPECT_TRUE(automatic->isChecked());
  Child<QAction>("Higher1")->trigger();
  EXPECT_EQ(ReadRegistryInteger("TwainCommandToApp", -1), 1);
  // The popup's opening hides the resolution items for cameras other than 160.
  QMetaObject::invokeMethod(popup, "aboutToShow");
  // Visibility is asked of the menu's action, which is the entry in the parent menu. The menu
  // widget itself is not visible until it is opened, whatever the entry's state.
  EXPECT_FALSE(Child<QMenu>("Resolution1")->menuAction()->isVisible());
  EXPECT_EQ(Child<QAction>("Camera1")->text(), "Camera : QV 200");
  EXPECT_EQ(Child<QAction>("Version1")->text(), "Software : 1.11");
  // The hidden main menu's F2 shows the viewer.
  QAction* toggle = nullptr;
  for (QAction* a : window->actions())
    if (a->shortcut() == QKeySequence(Qt::Key_F2)) toggle = a;
  ASSERT_NE(toggle, nullptr);
  toggle->trigger();
  // Command 4 is the show half of a toggle whose other half writes 8. It comes first because SetUp
  // cleared ViewerShownToggle.
  EXPECT_EQ(ReadRegistryInteger("TwainCommandToApp", -1), 4);
  EXPECT_TRUE(Child<QToolButton>("ToolButton3")->isDown());
}

TEST_F(SourceView, TheExitButtonsMenuHasItsNamedComponents) {
  WriteRegistryInteger("TwainCameraType", 160);  // keeps the resolution items
  Make();
  struct Submenu {
    const char* name;
    const char* parent;
    const char* caption;
  } submenus[] = {
      {"Resolution1", "PopupMenu1", "Resolution"},
      {"Options1", "PopupMenu1", "Options"},
      {"File1", "Options1", "File"},
      {"UseHotkeys1", "Options1", "Hotkeys"},
      {"Settings1", "Options1", "Settings..."},
      {"Test1", "Settings1", "Test"},
      {"Info1", "PopupMenu1", "Info"},
  };
  for (const Submenu& m : submenus) {
    SCOPED_TRACE(m.name);
    auto* menu = Child<QMenu>(m.name);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->menuAction()->text(), m.caption);
    auto* parent = Child<QMenu>(m.parent);
    ASSERT_NE(parent, nullptr);
    EXPECT_TRUE(parent->actions().contains(menu->menuAction()));
  }
  // A hidden entry is still a child of the window, so the lookups of Test1 and its item work all
  // the same.
  EXPECT_FALSE(Child<QMenu>("Test1")->menuAction()->isVisible());
  const std::pair<const char*, const char*> items[] = {
      {"File1", "OpenFile1"},
      {"File1", "ReturnandExit1"},
      {"UseHotkeys1", "AltF1Acquire1"},
      {"UseHotkeys1", "AltF2Previewonoff1"},
      {"UseHotkeys1", "AltF12Exit1"},
      {"Test1", "Usenewmethod1"},
      {"Info1", "QuenforWeb"},
      {"Info1", "Camera1"},
      {"Info1", "Version1"},
  };
  for (const auto& [menu, name] : items) {
    auto* action = Child<QAction>(name);
    ASSERT_NE(action, nullptr) << name;
    EXPECT_TRUE(Child<QMenu>(menu)->actions().contains(action)) << name;
  }
  // N3: a text item of dashes between the resolution menu and "Capture
  // Automatic", not a separator; clicking it does nothing.
  auto* n3 = Child<QAction>("N3");
  ASSERT_NE(n3, nullptr);
  EXPECT_EQ(n3->text(), "-----------------------");
  EXPECT_FALSE(n3->isSeparator());
  EXPECT_FALSE(n3->isEnabled());
  const auto top = Child<QMenu>("PopupMenu1")->actions();
  const qsizetype at = top.indexOf(n3);
  // indexOf gives -1 for a missing action, and 0 would leave no entry before it; either would make
  // the access at - 1 below invalid.
  ASSERT_GT(at, 0);
  EXPECT_EQ(top[at - 1], Child<QMenu>("Resolution1")->menuAction());
  EXPECT_EQ(top[at + 1], Child<QAction>("TwainRunautomatic"));
  // Emits the signal without opening the popup, which would need a screen position and user input.
  // The camera type is read anew at each emission, so the same menu shows N3 for 160 and hides it
  // for 161.
  QMetaObject::invokeMethod(Child<QMenu>("PopupMenu1"), "aboutToShow");
  EXPECT_TRUE(n3->isVisible()) << "camera 160";
  WriteRegistryInteger("TwainCameraType", 161);
  QMetaObject::invokeMethod(Child<QMenu>("PopupMenu1"), "aboutToShow");
  EXPECT_FALSE(n3->isVisible()) << "hidden with the resolution menu";
}

TEST_F(SourceView, TheShowButtonShowsImage9WhileDown) {
  Make();
  auto* button = Child<QToolButton>("ToolButton3");
  ASSERT_NE(button, nullptr);
  // QIcon has no equality operator, so icons are rendered at one fixed size and compared pixel by
  // pixel.
  const auto image = [](const QIcon& icon) { return icon.pixmap(32, 32).toImage(); };
  ASSERT_FALSE(image(SourceToolImage(8)).isNull());
  // If images 8 and 9 looked alike, the comparisons after each press could not tell the two states
  // apart.
  ASSERT_TRUE(image(SourceToolImage(8)) != image(SourceToolImage(9)));
  EXPECT_TRUE(image(button->icon()) == image(SourceToolImage(8)));
  EXPECT_TRUE(image(Child<QToolButton>("ToolButton1")->icon()) == image(SourceToolImage(10)));
  EXPECT_TRUE(image(Child<QToolButton>("ToolButton2")->icon()) == image(SourceToolImage(0)));
  for (int press = 1; press <= 3; ++press) {
    SCOPED_TRACE(press);
    form->ToolButton3Click();
    // Odd presses put the button down and even ones release it: presses 1, 2 and 3 show images 9,
    // 8 and 9.
    const bool down = press % 2 == 1;
    EXPECT_EQ(button->isDown(), down);
    EXPECT_TRUE(image(button->icon()) == image(SourceToolImage(down ? 9 : 8)));
  }
}

// A mouse click on the disabled acquire button does nothing; its hot key and
// F1 still acquire.
TEST_F(SourceView, TheDisabledAcquireButtonStillAnswersItsKeys) {
  WriteRegistryInteger("TwainNeverOpenViewer", 1);
  Make();
  auto* button = Child<QToolButton>("ToolButton1");
  ASSERT_NE(button, nullptr);
  ASSERT_FALSE(button->isEnabled());
  // Sends a press and a release through Qt's normal event delivery, where a disabled widget
  // ignores the mouse. Calling the form's click handler would bypass exactly that step.
  const auto mouseClick = [button] {
    const QPointF at(button->width() / 2.0, button->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &press);
    QCoreApplication::sendEvent(button, &release);
  };
  // A marker: starting an acquisition overwrites it with 0, so a 1 that survives the click shows
  // that none was started.
  WriteRegistryInteger("TwainDsReady", 1);
  mouseClick();
  EXPECT_EQ(ReadRegistryInteger("TwainDsReady", -1), 1);
  EXPECT_FALSE(form->WaitingForViewer);

  // The hot keys are registered at the first 200 ms tick.
  ASSERT_TRUE(PumpUntil([&] { return window->findChildren<QShortcut*>().size() == 3; }));
  QShortcut* altF1 = nullptr;
  for (QShortcut* s : window->findChildren<QShortcut*>())
    if (s->key() == QKeySequence(Qt::ALT | Qt::Key_F1)) altF1 = s;
  ASSERT_NE(altF1, nullptr);
  QAction* f1 = nullptr;
  for (QAction* a : window->actions())
    if (a->shortcut() == QKeySequence(Qt::Key_F1)) f1 = a;
  ASSERT_NE(f1, nullptr);
  // The signal and the action are triggered directly, so the test does not depend on the window
  // having keyboard focus.
  const std::pair<const char*, std::function<void()>> keys[] = {
      {"Alt+F1", [altF1] { Q_EMIT altF1->activated(); }}, {"F1", [f1] { f1->trigger(); }}};
  for (const auto& [name, press] : keys) {
    SCOPED_TRACE(name);
    WriteRegistryInteger("TwainDsReady", 1);
    // Undoes the previous key's effect, so each key has to start an acquisition of its own to
    // pass.
    form->WaitingForViewer = false;
    press();
    EXPECT_EQ(ReadRegistryInteger("TwainDsReady", -1), 0);
    EXPECT_TRUE(form->WaitingForViewer);
  }

  // Enabled again, the mouse click acquires.
  form->NeveropenViewer1Click();
  // The menu item toggles the option, which was stored as 1 at the start, so this one click turns
  // it off and enables the button.
  ASSERT_TRUE(button->isEnabled());
  WriteRegistryInteger("TwainDsReady", 1);
  form->WaitingForViewer = false;
  mouseClick();
  EXPECT_EQ(ReadRegistryInteger("TwainDsReady", -1), 0);
  EXPECT_TRUE(form->WaitingForViewer);
}

TEST_F(SourceView, TheChannelIsServedByTheEventLoop) {
  Make();
  std::atomic<bool> done{false};
  // The viewer's part runs on its own thread because the message is served by this thread's event
  // loop, which must keep running while the send is under way.
  std::thread viewer([&] {
    if (const auto w = platform::messaging::FindWindow("Quenfor TWAIN")) {
      std::vector<std::uint8_t> header(24, 0);
      // Six 32-bit words fill the 24 bytes; the third and fourth are height and width, so this
      // announces a 1 by 1 image. No acquisition was requested, so the message is merely logged,
      // with its size.
      const std::uint32_t words[6] = {0, 0x5754, 1, 1, 24, 300};
      std::memcpy(header.data(), words, 24);
      platform::messaging::SendCopyData(*w, w->handle, 0, header);
    }
    done = true;
  });
  const bool logged = PumpUntil(
      [&] { return done && Child<QPlainTextEdit>("Memo1")->toPlainText() == "Rx : 24 bytes..."; });
  // The thread refers to locals of this test and must end before they do. Joining before the
  // result is checked also keeps a still joinable thread from being destroyed, which would
  // terminate the program.
  viewer.join();
  EXPECT_TRUE(logged);
}

}  // namespace
