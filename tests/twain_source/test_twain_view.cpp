// The Qt view of the source window: its controls, its timers and channel in
// the host's event loop, its menus and shortcuts.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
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
#include "tests/twain_source/InProcess.h"
#include "twain_source/Udsregistry.h"
#include "twain_source/Udsuserinterface.h"
#include "twain_source/Udsview.h"

namespace {

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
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
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

class SourceView : public InProcessSource {
 protected:
  void SetUp() override {
    InProcessSource::SetUp();
    vcl::InstallResponder({});
    WriteRegistryInteger("ApplicatiomsRunning", 1);
    // Each test as a fresh load of the source.
    CameraTypeShown = false;
    HotkeysRegistered = false;
  }
  void TearDown() override {
    form.reset();
    vcl::RemoveResponder();
    InProcessSource::TearDown();
  }
  void Make() {
    TFormSource::Environment e;
    e.StartProgram = [](const std::vector<std::string>&) { return false; };
    form = std::make_unique<TFormSource>(e);
    form->NotifyXferReady = [this] { ++ready; };
    form->AttachView(CreateSourceView(form.get()));
    ASSERT_NE(form->View(), nullptr);
    window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "FormSource") window = w;
    ASSERT_NE(window, nullptr);
  }
  // Runs the event loop until the condition holds (generous deadline).
  static bool PumpUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  template <class T>
  T* Child(const char* name) {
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
    void (*exit)(TFormSource&);
    int closeRequests;
  } cases[] = {{"Exit item", [](TFormSource& f) { f.Quit1Click(); }, 0},
               {"Ctrl + click on exit", [](TFormSource& f) { f.ToolButton2MouseUp(true); }, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    int closeRequests = 0;
    form->NotifyCloseDSReq = [&closeRequests] { ++closeRequests; };
    QTimer::singleShot(0, window, [&] { c.exit(*form); });
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    stuck.start(60000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    stuck.stop();
    EXPECT_EQ(closeRequests, c.closeRequests);
    form.reset();
  }
}

TEST_F(SourceView, TimersRunInTheHostsEventLoop) {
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
  for (QLabel* l : window->findChildren<QLabel*>()) cameraShown |= l->text() == "Zenthe 1";
  EXPECT_TRUE(cameraShown);
  EXPECT_EQ(Child<QToolButton>("ToolButton1")->toolTip(), "Alt-F1: Capture 1280x1024");
  // The first 200 ms tick registered the three hot keys.
  std::vector<QKeySequence> keys;
  for (QShortcut* s : window->findChildren<QShortcut*>()) {
    EXPECT_EQ(s->context(), Qt::ApplicationShortcut);
    keys.push_back(s->key());
  }
  EXPECT_EQ(keys, (std::vector<QKeySequence>{QKeySequence(Qt::ALT | Qt::Key_F1),
                                             QKeySequence(Qt::ALT | Qt::Key_F2),
                                             QKeySequence(Qt::ALT | Qt::Key_F12)}));
  // Closing takes them away again and disables the controls.
  form->Close();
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
  EXPECT_EQ(ReadRegistryInteger("TwainAutoDS", -1), 1);
  EXPECT_TRUE(automatic->isChecked());
  Child<QAction>("Higher1")->trigger();
  EXPECT_EQ(ReadRegistryInteger("TwainCommandToApp", -1), 1);
  // The popup's opening hides the resolution items for cameras other than 160.
  QMetaObject::invokeMethod(popup, "aboutToShow");
  EXPECT_FALSE(Child<QMenu>("Resolution1")->menuAction()->isVisible());
  EXPECT_EQ(Child<QAction>("Camera1")->text(), "Camera : QV 200");
  EXPECT_EQ(Child<QAction>("Version1")->text(), "Software : 1.11");
  // The hidden main menu's F2 shows the viewer.
  QAction* toggle = nullptr;
  for (QAction* a : window->actions())
    if (a->shortcut() == QKeySequence(Qt::Key_F2)) toggle = a;
  ASSERT_NE(toggle, nullptr);
  toggle->trigger();
  EXPECT_EQ(ReadRegistryInteger("TwainCommandToApp", -1), 4);
  EXPECT_TRUE(Child<QToolButton>("ToolButton3")->isDown());
}

TEST_F(SourceView, TheChannelIsServedByTheEventLoop) {
  Make();
  std::atomic<bool> done{false};
  std::thread viewer([&] {
    if (const auto w = platform::messaging::FindWindow("Quenfor TWAIN")) {
      std::vector<std::uint8_t> header(24, 0);
      const std::uint32_t words[6] = {0, 0x5754, 1, 1, 24, 300};
      std::memcpy(header.data(), words, 24);
      platform::messaging::SendCopyData(*w, w->handle, 0, header);
    }
    done = true;
  });
  const bool logged = PumpUntil(
      [&] { return done && Child<QPlainTextEdit>("Memo1")->toPlainText() == "Rx : 24 bytes..."; });
  viewer.join();
  EXPECT_TRUE(logged);
}

}  // namespace
