// The dialog layer with a Qt application (offscreen): the real dialogs get the
// caption, icon, buttons and filters asked for; the responder records and
// answers; Synchronize and Queue reach the main thread.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontComboBox>
#include <QInputDialog>
#include <QSpinBox>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/vcl/Dialogs.h"

// The font library's patterns look leaked to the scan (tests/lsan.supp says
// why and lists the same); built in so that it holds however the test is started.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Real dialogs block their caller, so a test arms whenShown first and then makes the call that
// opens the dialog; the action runs inside the dialog's own event loop.
class VclDialogs : public ::testing::Test {
 protected:
  // QApplication keeps referring to argc and argv for as long as it lives, hence the statics. It
  // is created once and shared by the tests, as a process can have one at a time.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_vcl_dialogs";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  // With a responder installed no real dialog appears, so one left behind would make the next test
  // wait for a dialog that never comes.
  void TearDown() override { vcl::RemoveResponder(); }

  // Acts on the first modal dialog of type W that appears.
  template <class W>
  void whenShown(std::function<void(W*)> act) {
    // On the heap because it has to outlive this method: it starts firing when the dialog runs its
    // event loop, and deletes itself after the first match.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
      // The cast gives null for a modal window of another type, and the timer keeps looking.
      if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
        // Stopped before act runs, because act may process events itself and the timer would then
        // call it a second time.
        timer->stop();
        timer->deleteLater();
        act(w);
      }
    });
    timer->start();
  }
};

TEST_F(VclDialogs, MessageBoxShowsWhatWasAskedAndMapsTheAnswer) {
  // One row is a request and its outcome: the flags passed in, the icon and buttons they must
  // produce, the button the test clicks and the ID that click must return.
  struct Case {
    UINT flags;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton click;
    int answer;
  };
  const Case cases[] = {
      {vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST, QMessageBox::Critical, QMessageBox::Ok,
       QMessageBox::Ok, vcl::IDOK},
      {vcl::MB_OKCANCEL | vcl::MB_ICONWARNING, QMessageBox::Warning,
       QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, vcl::IDCANCEL},
      {vcl::MB_YESNO | vcl::MB_ICONQUESTION | vcl::MB_TOPMOST, QMessageBox::Question,
       QMessageBox::Yes | QMessageBox::No, QMessageBox::No, vcl::IDNO},
      {vcl::MB_YESNO | vcl::MB_ICONQUESTION, QMessageBox::Question,
       QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, vcl::IDYES},
      {vcl::MB_YESNOCANCEL | vcl::MB_ICONINFORMATION, QMessageBox::Information,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel,
       vcl::IDCANCEL},
      {vcl::MB_CANCELONLY | vcl::MB_ICONWARNING, QMessageBox::Warning, QMessageBox::Cancel,
       QMessageBox::Cancel, vcl::IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    QString title, text;
    QMessageBox::Icon icon{};
    QMessageBox::StandardButtons buttons{};
    bool topmost = false;
    whenShown<QMessageBox>([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      buttons = box->standardButtons();
      topmost = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      // The click closes the box, so everything to be checked is copied out before it.
      box->button(c.click)->click();
    });
    EXPECT_EQ(vcl::MessageBox("Can't save profile.\n[Reason = 5]", " QvxView ", c.flags), c.answer);
    EXPECT_EQ(title, " QvxView ");
    EXPECT_EQ(text, "Can't save profile.\n[Reason = 5]");
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(buttons, c.buttons);
    // Two of the six rows ask for MB_TOPMOST; the other four must not get the hint, with no other
    // window of the application open.
    EXPECT_EQ(topmost, (c.flags & vcl::MB_TOPMOST) != 0);
  }
}

TEST_F(VclDialogs, ShowMessageUsesTheApplicationTitle) {
  // The title is set for the whole application, and ShowMessage takes it as caption because it has
  // no caption parameter.
  vcl::SetApplicationTitle("Quenfor Viewer");
  QString title;
  whenShown<QMessageBox>([&](QMessageBox* box) {
    title = box->windowTitle();
    box->button(QMessageBox::Ok)->click();
  });
  vcl::ShowMessage("Could not run computers default Browser");
  EXPECT_EQ(title, "Quenfor Viewer");
}

// The main thread has to run an event loop while the worker asks. If it went straight to join, the
// box could not be shown and both threads would wait for each other.
TEST_F(VclDialogs, BoxAskedFromAWorkerThreadIsShownOnTheMainThread) {
  QThread* shownOn = nullptr;
  whenShown<QMessageBox>([&](QMessageBox* box) {
    shownOn = QThread::currentThread();
    box->button(QMessageBox::No)->click();
  });
  std::atomic<int> answer{0};
  QEventLoop loop;
  std::thread worker([&] {
    answer = vcl::MessageBox("Continue?", " QvxView ", vcl::MB_YESNO | vcl::MB_ICONQUESTION);
    // Queued because the loop belongs to the main thread; it ends the loop once the answer is
    // stored.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  EXPECT_EQ(answer.load(), vcl::IDNO);
  EXPECT_EQ(shownOn, QApplication::instance()->thread());
}

TEST_F(VclDialogs, InputQueryReturnsTheTypedTextOrKeepsTheValue) {
  std::string value = "old";
  whenShown<QInputDialog>([](QInputDialog* d) {
    d->setTextValue("new text");
    d->accept();
  });
  EXPECT_TRUE(vcl::InputQuery("Caption", "Prompt", value));
  EXPECT_EQ(value, "new text");
  whenShown<QInputDialog>([](QInputDialog* d) {
    d->setTextValue("ignored");
    d->reject();
  });
  // The text typed before the rejection is dropped, so value still holds what the first query
  // returned.
  EXPECT_FALSE(vcl::InputQuery("Caption", "Prompt", value));
  EXPECT_EQ(value, "new text");
}

// The request goes in with a preset name and filter, and the dialog's choice comes back in the
// same object.
TEST_F(VclDialogs, FileDialogGetsFiltersAndIndexAndReturnsTheChoice) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  vcl::FileDialog dialog;
  dialog.kind = vcl::FileDialog::Kind::Save;
  dialog.title = "Save Application Profile as";
  dialog.fileName = (dir.path() + "/Profile.qvx").toStdString();
  dialog.filter = "Bitmap (*.bmp)|*.bmp|JPEG (*.jpg)|*.jpg;*.jpeg";
  // Filters count from 1, so 2 is the JPEG entry. The test then picks the first one in the dialog,
  // and Execute brings back 1.
  dialog.filterIndex = 2;
  QStringList filters;
  QString selected, title;
  bool saving = false;
  whenShown<QFileDialog>([&](QFileDialog* d) {
    filters = d->nameFilters();
    selected = d->selectedNameFilter();
    title = d->windowTitle();
    saving = d->acceptMode() == QFileDialog::AcceptSave;
    d->selectNameFilter(filters.value(0));
    d->selectFile(dir.path() + "/chosen.bmp");
    // accept is protected in QFileDialog but public in QDialog. The call is virtual, so
    // QFileDialog's own version still runs.
    static_cast<QDialog*>(d)->accept();
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(title, "Save Application Profile as");
  EXPECT_TRUE(saving);
  // Each pattern is followed by its upper-case form, so that files match whatever the case of
  // their extension on a file system that tells them apart.
  EXPECT_EQ(filters, QStringList({"Bitmap (*.bmp) (*.bmp *.BMP)",
                                  "JPEG (*.jpg) (*.jpg *.JPG *.jpeg *.JPEG)"}));
  EXPECT_TRUE(selected.startsWith("JPEG")) << selected.toStdString();
  EXPECT_EQ(dialog.fileName, (dir.path() + "/chosen.bmp").toStdString());
  EXPECT_EQ(dialog.filterIndex, 1);

  // Cancelled: nothing changes.
  whenShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
  vcl::FileDialog open;
  open.fileName = "keep.qvx";
  open.filter = "Quenfor Profile (*.qvx)|*.QVX";
  // A cancelled dialog gives false and leaves name and index as they were; 1 is the index the
  // object started with.
  EXPECT_FALSE(open.Execute());
  EXPECT_EQ(open.fileName, "keep.qvx");
  EXPECT_EQ(open.filterIndex, 1);
}

// An open dialog takes a typed name of a file that does not exist only when
// the file need not exist; otherwise Qt refuses it with a box of its own.
TEST_F(VclDialogs, OpenDialogTakesAMissingNameOnlyWhenAllowed) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The same missing name is typed in both rounds; just the fileMustExist flag differs.
  for (const bool mustExist : {false, true}) {
    SCOPED_TRACE(mustExist);
    vcl::FileDialog dialog;
    dialog.kind = vcl::FileDialog::Kind::Open;
    dialog.fileMustExist = mustExist;
    dialog.initialDir = dir.path().toStdString();
    dialog.filter = "Quenfor Profile (*.qvx)|*.QVX";
    int refusals = 0;
    bool stillOpen = false;
    whenShown<QFileDialog>([&](QFileDialog* d) {
      d->selectFile(QStringLiteral("typed"));
      // Qt's refusal is a modal box shown from accept().
      QTimer closer;
      // The refusal box runs its own event loop inside accept, so it needs a timer already running
      // to close it. Without that, accept would not return.
      QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          ++refusals;
          box->reject();
        }
      });
      closer.start(5);
      static_cast<QDialog*>(d)->accept();
      closer.stop();
      // A refused name leaves the file dialog open. It is then rejected so that Execute can
      // return.
      stillOpen = d->isVisible();
      if (stillOpen) d->reject();
    });
    const bool chosen = dialog.Execute();
    EXPECT_EQ(chosen, !mustExist);
    EXPECT_EQ(stillOpen, mustExist);
    EXPECT_EQ(refusals, mustExist ? 1 : 0);
    if (chosen) {
      EXPECT_EQ(dialog.fileName, (dir.path() + "/typed").toStdString());
    }
  }

  // The responder learns whether the name must exist.
  vcl::InstallResponder({});
  vcl::FileDialog open, any, save;
  any.fileMustExist = false;
  save.kind = vcl::FileDialog::Kind::Save;
  open.Execute();
  any.Execute();
  save.Execute();
  const auto m = vcl::RecordedMessages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_TRUE(m[0].mustExist);
  EXPECT_FALSE(m[1].mustExist);
  // The save dialog kept the default of fileMustExist, as the first one did, yet is recorded as
  // not needing an existing file.
  EXPECT_FALSE(m[2].mustExist);
}

// A file dialog opens above the window of the widget that asks, shown or
// recorded; without an owner above the active window.
TEST_F(VclDialogs, FileDialogOpensAboveTheWindowThatAsks) {
  // The owner handed over is a child widget, but the dialog's parent has to be the window around
  // it.
  QWidget window;
  auto* button = new QWidget(&window);
  window.show();
  QWidget* shownParent = nullptr;
  whenShown<QFileDialog>([&](QFileDialog* d) {
    shownParent = d->parentWidget();
    d->reject();
  });
  vcl::FileDialog dialog;
  dialog.owner = button;
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(shownParent, &window);

  // The same owner is now used without a real dialog: with no file answer given, Execute returns
  // false but still records the parent it would have used.
  vcl::InstallResponder({});
  EXPECT_FALSE(dialog.Execute());
  // Gives the dialog without an owner an active window to fall back on.
  QApplication::setActiveWindow(&window);
  vcl::FileDialog unowned;
  EXPECT_FALSE(unowned.Execute());
  const auto m = vcl::RecordedMessages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].parent, &window);
  EXPECT_EQ(m[1].parent, QApplication::activeWindow());
}

// The windows a viewer session may leave open: a main window, and two tool
// windows of it that stay on top (the floating camera window, the snapshot
// settings).
struct OpenWindows {
  // Declared first because the two tool windows take it as parent in their initialisers; as its
  // children they are deleted along with it.
  QWidget main;
  QWidget* tool = new QWidget(&main, Qt::Tool | Qt::WindowStaysOnTopHint);
  QWidget* settings = new QWidget(&main, Qt::Tool | Qt::WindowStaysOnTopHint);
  OpenWindows() {
    main.resize(400, 300);
    tool->resize(120, 200);
    settings->resize(200, 150);
  }
  std::vector<const QWidget*> all() const { return {&main, tool, settings}; }
  // A hidden window does not count even when it carries the hint, since it covers nothing.
  bool anyOnTop() const {
    for (const QWidget* w : all())
      if (w->isVisible() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return true;
    return false;
  }
  // Compares native window handles, because that is what a transient parent is given as.
  bool visibleWindow(const QWindow* w) const {
    for (const QWidget* v : all())
      if (v->isVisible() && v->windowHandle() == w) return true;
    return false;
  }
};

// Where a modal window was opened: its window flags, the window it is
// transient for, and whether it became the active window.
struct Stacking {
  // Stays false if the action never ran, which tells an unopened dialog from one that opened in
  // the wrong place.
  bool seen = false;
  bool onTop = false;
  const QWindow* transientFor = nullptr;
  bool active = false;
};

Stacking StackingOf(QWidget* modal) {
  Stacking s;
  s.seen = true;
  s.onTop = modal->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  // A widget without a native window has no handle to ask, and so counts as transient for none.
  s.transientFor = modal->windowHandle() ? modal->windowHandle()->transientParent() : nullptr;
  // Activation arrives as an event some time after the window is shown, so events are processed
  // until it does. The limit of 120 s is for a slow machine; the loop ends as soon as the window
  // is active.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!modal->isActiveWindow() && std::chrono::steady_clock::now() < end)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  s.active = modal->isActiveWindow();
  return s;
}

// Every message box and dialog opens above every visible window of the
// application: transient for one of them and, while a tool or main window
// stays on top, on top itself; it is the active window once shown. With no
// window on top, nothing is made topmost needlessly.
TEST_F(VclDialogs, ModalWindowsOpenAboveToolAndStayOnTopWindows) {
  // Together with the six ways to ask below this makes 24 combinations, each with windows of its
  // own.
  const struct {
    const char* name;
    bool mainOnTop, tool, settings;
  } sessions[] = {
      {"floating window and settings open", false, true, true},
      {"settings open", false, false, true},
      {"main window stays on top", true, false, false},
      {"main window only", false, false, false},
  };
  // Each way to open a modal window, and how to close it.
  const struct {
    const char* name;
    std::function<void()> ask;
  } asks[] = {
      {"message box",
       [] { vcl::MessageBox("No camera found!\nClose program now?", " QvxView ",
                            vcl::MB_ICONQUESTION | vcl::MB_YESNO); }},
      {"show message", [] { vcl::ShowMessage("Note"); }},
      {"input query",
       [] {
         std::string v;
         vcl::InputQuery("Cap", "Prompt", v);
       }},
      {"file dialog",
       [] {
         vcl::FileDialog d;
         d.Execute();
       }},
      {"font dialog",
       [] {
         vcl::FontDialog d;
         d.Execute();
       }},
      {"colour dialog",
       [] {
         vcl::ColorDialog d;
         d.Execute();
       }},
  };
  for (const auto& session : sessions)
    for (const auto& ask : asks) {
      SCOPED_TRACE(std::string(session.name) + ", " + ask.name);
      OpenWindows windows;
      // Set before show, because changing the flags of a visible window hides it.
      windows.main.setWindowFlag(Qt::WindowStaysOnTopHint, session.mainOnTop);
      windows.main.show();
      if (session.tool) windows.tool->show();
      if (session.settings) windows.settings->show();
      Stacking stacking;
      // QDialog is the common base of the six kinds of dialog, so one action serves them all.
      whenShown<QDialog>([&](QDialog* d) {
        stacking = StackingOf(d);
        d->reject();
      });
      // Blocks until the action above has rejected the dialog, so stacking is filled in when it
      // returns.
      ask.ask();
      ASSERT_TRUE(stacking.seen);
      EXPECT_EQ(stacking.onTop, windows.anyOnTop());
      EXPECT_TRUE(windows.visibleWindow(stacking.transientFor));
      // With a tool window open, being above the main window is not enough: the dialog has to
      // belong to one of the tool windows.
      if (session.tool || session.settings) {
        EXPECT_TRUE(stacking.transientFor == windows.tool->windowHandle() ||
                    stacking.transientFor == windows.settings->windowHandle());
      }
      EXPECT_TRUE(stacking.active);
    }
}

// A box asked while another modal window is open opens above that one; the
// responder records where a box would open.
TEST_F(VclDialogs, BoxOverAModalDialogAndTheRecordedPlace) {
  OpenWindows windows;
  windows.main.show();
  windows.settings->show();
  QDialog dialog(nullptr, Qt::Tool);
  Stacking stacking;
  // Fires once ExecModal runs the dialog's event loop, so the box is asked while the dialog is
  // really open.
  QTimer::singleShot(0, &dialog, [&] {
    // The dialog is the active modal window at this point, but it is no QMessageBox, so the action
    // waits for the box.
    whenShown<QMessageBox>([&](QMessageBox* box) {
      stacking = StackingOf(box);
      box->button(QMessageBox::Ok)->click();
    });
    vcl::MessageBox("Over the dialog", " QvxView ", vcl::MB_OK);
    // Reached after the box is closed; it lets ExecModal return.
    dialog.reject();
  });
  vcl::ExecModal(&dialog);
  ASSERT_TRUE(stacking.seen);
  EXPECT_EQ(stacking.transientFor, dialog.windowHandle());
  EXPECT_TRUE(stacking.onTop);
  // The dialog's own flags and transient parent are back once it closed.
  EXPECT_EQ(dialog.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(dialog.windowHandle()->transientParent(), nullptr);

  // Three recorded boxes show where onTop comes from. While the settings window is visible the box
  // goes above it and is on top; with it hidden the box goes above the main window, on top when
  // MB_TOPMOST asks for it and otherwise not.
  vcl::InstallResponder({});
  vcl::MessageBox("Recorded", " QvxView ", vcl::MB_OK);
  windows.settings->hide();
  vcl::MessageBox("Recorded", " QvxView ", vcl::MB_OK | vcl::MB_TOPMOST);
  vcl::MessageBox("Recorded", " QvxView ", vcl::MB_OK);
  const auto m = vcl::RecordedMessages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].parent, windows.settings);
  EXPECT_TRUE(m[0].onTop);
  EXPECT_EQ(m[1].parent, &windows.main);
  EXPECT_TRUE(m[1].onTop);  // asked for
  EXPECT_EQ(m[2].parent, &windows.main);
  EXPECT_FALSE(m[2].onTop);
}

TEST_F(VclDialogs, FontDialogPresetsAndReturnsFaceHeightAndColour) {
  vcl::FontDialog dialog;
  dialog.name = "DejaVu Sans";
  dialog.height = 14;
  // The dialog is not asked to change the colour, so the same red has to come back.
  dialog.colour = RGB(255, 0, 0);
  int shownHeight = 0;
  whenShown<QDialog>([&](QDialog* d) {
    auto* size = d->findChild<QSpinBox*>();
    ASSERT_NE(size, nullptr);
    shownHeight = size->value();
    size->setValue(20);
    d->accept();
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(shownHeight, 14);
  // Positive 14 goes in and is shown as 14; the 20 set in the dialog comes back as -20. The sign
  // follows the Windows font convention, where a negative height measures the characters and a
  // positive one the cell.
  EXPECT_EQ(dialog.height, -20);  // a chosen height is a character height
  EXPECT_EQ(dialog.colour, RGB(255, 0, 0));
  EXPECT_FALSE(dialog.name.empty());

  whenShown<QDialog>([](QDialog* d) { d->reject(); });
  vcl::FontDialog cancelled;
  cancelled.height = 9;
  // Cancelling keeps the preset 9 with its sign.
  EXPECT_FALSE(cancelled.Execute());
  EXPECT_EQ(cancelled.height, 9);
}

TEST_F(VclDialogs, ColourDialogReturnsTheColour) {
  whenShown<QColorDialog>([](QColorDialog* d) {
    d->setCurrentColor(QColor(10, 20, 30));
    d->accept();
  });
  // Starts from another colour, so the result can come from nowhere but the dialog.
  vcl::ColorDialog dialog;
  dialog.colour = RGB(1, 2, 3);
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.colour, RGB(10, 20, 30));
}

TEST_F(VclDialogs, ResponderAnswersFontAndColourDialogs) {
  vcl::Responder r;
  // The handler gets the dialog object itself and answers by changing its fields; returning true
  // counts as OK.
  r.onFontDialog = [](vcl::FontDialog& d) {
    d.name = "Answered";
    d.height = -30;
    return true;
  };
  vcl::InstallResponder(r);
  vcl::FontDialog font;
  font.name = "Asked";
  ASSERT_TRUE(font.Execute());
  EXPECT_EQ(font.name, "Answered");
  EXPECT_EQ(font.height, -30);
  // No colour answer given: cancelled.
  vcl::ColorDialog colour;
  colour.colour = 5;
  EXPECT_FALSE(colour.Execute());
  EXPECT_EQ(colour.colour, 5u);
  const auto recorded = vcl::RecordedMessages();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].kind, vcl::Message::Kind::FontDialog);
  // The record holds the name as it was asked, not the "Answered" the handler put in its place.
  EXPECT_EQ(recorded[0].text, "Asked");
  EXPECT_EQ(recorded[1].kind, vcl::Message::Kind::ColorDialog);
}

// Patterns gain the case forms they lack and no duplicates: "*.QVX" gains one, "*.Tif" two, and
// "*.*" none, as it has no letters. An empty pattern after a bar gives "Other ()", while a
// description with no bar after it gives no filter.
TEST(VclFilters, WindowsFilterBecomesQtNameFilters) {
  using V = std::vector<std::string>;
  EXPECT_EQ(vcl::NameFiltersFromFilter(" Profile (*.qvx)|*.QVX"),
            V{" Profile (*.qvx) (*.QVX *.qvx)"});
  EXPECT_EQ(vcl::NameFiltersFromFilter("All|*.*"), V{"All (*.*)"});
  EXPECT_EQ(vcl::NameFiltersFromFilter("Images|*.bmp; *.Tif|Other|"),
            (V{"Images (*.bmp *.BMP *.Tif *.tif *.TIF)", "Other ()"}));
  EXPECT_EQ(vcl::NameFiltersFromFilter(""), V{});
  EXPECT_EQ(vcl::NameFiltersFromFilter("Dangling description"), V{});
}

TEST_F(VclDialogs, ResponderRecordsEveryRequestAndAnswersIt) {
  vcl::SetApplicationTitle("Quenfor Viewer");
  // An empty responder still answers: the boxes return OK or Yes where they have such a button and
  // Cancel where it is the single one, the input query accepts the value it was given, and the
  // file dialog counts as cancelled.
  vcl::InstallResponder({});
  // Default answers.
  EXPECT_EQ(vcl::MessageBox("a", " QvxView ", vcl::MB_OK), vcl::IDOK);
  EXPECT_EQ(vcl::MessageBox("b", " QvxView ", vcl::MB_OKCANCEL), vcl::IDOK);
  EXPECT_EQ(vcl::MessageBox("c", " QvxView ", vcl::MB_YESNO | vcl::MB_ICONQUESTION), vcl::IDYES);
  EXPECT_EQ(vcl::MessageBox("d", " QvxView ", vcl::MB_YESNOCANCEL), vcl::IDYES);
  EXPECT_EQ(vcl::MessageBox("d2", " QvxView ", vcl::MB_CANCELONLY), vcl::IDCANCEL);
  vcl::ShowMessage("e");
  std::string value = "v";
  EXPECT_TRUE(vcl::InputQuery("Cap", "Prompt", value));
  EXPECT_EQ(value, "v");
  vcl::FileDialog d;
  d.title = "Load Application Profile from";
  d.fileName = "Profile.qvx";
  d.filter = "Quenfor Profile (*.qvx)|*.QVX";
  EXPECT_FALSE(d.Execute());

  auto m = vcl::RecordedMessages();
  // Five message boxes at 0 to 4, then ShowMessage at 5, InputQuery at 6 and the file dialog at 7;
  // the checks below rely on this order.
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(m[2].text, "c");
  EXPECT_EQ(m[2].caption, " QvxView ");
  EXPECT_EQ(m[2].flags, vcl::MB_YESNO | vcl::MB_ICONQUESTION);
  EXPECT_EQ(m[5].kind, vcl::Message::Kind::ShowMessage);
  EXPECT_EQ(m[5].caption, "Quenfor Viewer");
  EXPECT_EQ(m[6].kind, vcl::Message::Kind::InputQuery);
  EXPECT_EQ(m[6].text, "Prompt");
  EXPECT_EQ(m[6].value, "v");
  EXPECT_EQ(m[7].kind, vcl::Message::Kind::FileDialog);
  EXPECT_EQ(m[7].text, "Load Application Profile from");
  EXPECT_EQ(m[7].fileName, "Profile.qvx");
  EXPECT_EQ(m[7].filter, "Quenfor Profile (*.qvx)|*.QVX");
  EXPECT_EQ(m[7].filterIndex, 1);
  vcl::ClearRecordedMessages();
  EXPECT_TRUE(vcl::RecordedMessages().empty());

  // Chosen answers.
  vcl::Responder r;
  // Answers by the text of the message, so the two boxes below get different IDs from one handler.
  r.onMessage = [](const vcl::Message& msg) {
    return msg.text == "no" ? vcl::IDNO : vcl::IDCANCEL;
  };
  r.onInput = [](const vcl::Message&, std::string& v) {
    v = "typed";
    return true;
  };
  r.onFileDialog = [](vcl::FileDialog& f) {
    f.fileName = "/tmp/x.qvx";
    f.filterIndex = 2;
    return true;
  };
  vcl::InstallResponder(r);
  EXPECT_EQ(vcl::MessageBox("no", " QvxView ", vcl::MB_YESNO), vcl::IDNO);
  EXPECT_EQ(vcl::MessageBox("other", " QvxView ", vcl::MB_YESNOCANCEL), vcl::IDCANCEL);
  EXPECT_TRUE(vcl::InputQuery("Cap", "Prompt", value));
  EXPECT_EQ(value, "typed");
  // The same object that was cancelled above now succeeds and takes over the name and index the
  // handler wrote into it.
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.fileName, "/tmp/x.qvx");
  EXPECT_EQ(d.filterIndex, 2);
  // A handler that returns false has cancelled the query, so the text it wrote is thrown away and
  // value stays "typed".
  r.onInput = [](const vcl::Message&, std::string& v) {
    v = "discarded";
    return false;
  };
  vcl::InstallResponder(r);
  EXPECT_FALSE(vcl::InputQuery("Cap", "Prompt", value));
  EXPECT_EQ(value, "typed");
}

TEST_F(VclDialogs, SynchronizeRunsOnTheMainThreadAndWaits) {
  QThread* mainThread = QApplication::instance()->thread();
  // Directly on the main thread.
  QThread* ranOn = nullptr;
  // No event loop is running here, so the call would never return if it queued the work for the
  // main thread and waited.
  vcl::Synchronize([&] { ranOn = QThread::currentThread(); });
  EXPECT_EQ(ranOn, mainThread);

  // From a worker: runs on the main thread, the worker sees the result at once,
  // and an exception comes back to the worker.
  QEventLoop loop;
  int value = 0;
  bool sawValue = false, caught = false;
  std::thread worker([&] {
    // value is a plain int shared by two threads. That works because Synchronize returns after the
    // main thread has run the work, so the write comes before the worker's read.
    vcl::Synchronize([&] {
      ranOn = QThread::currentThread();
      value = 42;
    });
    sawValue = value == 42;
    try {
      // Thrown on the main thread but caught on the worker, with its type and text kept.
      vcl::Synchronize([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "boom";
    }
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  // Serves the worker's two calls until the queued quit arrives; join comes afterwards, when the
  // worker no longer needs the main thread.
  loop.exec();
  worker.join();
  EXPECT_EQ(ranOn, mainThread);
  EXPECT_TRUE(sawValue);
  EXPECT_TRUE(caught);
}

TEST_F(VclDialogs, SynchronizeReturnsWhenItsWorkIsDropped) {
  // Work whose event is dropped unrun (as when the application goes) does not
  // leave its caller waiting for ever.
  std::atomic<bool> returned{false}, ran{false};
  std::thread worker([&] {
    vcl::Synchronize([&] { ran = true; });
    returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Drops events again and again, because it is not known when the worker posts its work; a single
  // removal could come too early. Events are not processed here, so the work cannot run.
  while (!returned && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::removePostedEvents(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Noted before the fallback loop below, which processes events and would release the worker by
  // running its work. That would hide a failure of the drop.
  const bool releasedByTheDrop = returned;
  while (!returned) QCoreApplication::processEvents();  // never leave the worker behind
  worker.join();
  EXPECT_TRUE(releasedByTheDrop);
  EXPECT_FALSE(ran);
}

TEST_F(VclDialogs, QueueRunsLaterOnTheMainThread) {
  QThread* mainThread = QApplication::instance()->thread();
  std::vector<int> order;
  // Queued even though the caller is on the main thread, so the 1 pushed next comes first.
  vcl::Queue([&] { order.push_back(2); });
  order.push_back(1);
  QThread* ranOn = nullptr;
  // The thread is joined without any events being processed, so Queue must return without waiting
  // for its work; otherwise the join would hang.
  std::thread([&] { vcl::Queue([&] { ranOn = QThread::currentThread(); }); }).join();
  EXPECT_EQ(ranOn, nullptr);
  // One pass over the pending events runs both queued calls.
  QCoreApplication::processEvents();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ranOn, mainThread);
}

}  // namespace
