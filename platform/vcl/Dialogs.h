// Message boxes, input queries and file dialogs of the system, shown with Qt,
// with a test responder that records every request and answers it so that no
// test ever blocks. Also Synchronize: run a function on the main thread and wait.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/WinTypes.h"

class QDialog;
class QWidget;

namespace vcl {

// Message box flags and results, valued as Win32 values them.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
// A single Cancel button; Win32 has no button set of its own for it.
inline constexpr UINT MB_CANCELONLY = 0x7;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONSTOP = MB_ICONERROR;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONEXCLAMATION = MB_ICONWARNING;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_TOPMOST = 0x40000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The caption of the viewer's message boxes.
inline constexpr const char* kViewerCaption = " QvxView ";

// Shows a modal message box; returns IDOK, IDCANCEL, IDYES or IDNO. Called off
// the main thread it is shown through Synchronize. Without a QApplication
// nothing can be shown: the text goes to stderr and the answer is the
// cautious one (IDOK for MB_OK, IDNO for Yes/No, IDCANCEL otherwise).
int MessageBox(std::string_view text, std::string_view caption, UINT flags);
// A plain information box with the application title as caption.
void ShowMessage(std::string_view text);
// Tells the user once that a file could not be written: "Could not save
// <file>: <reason>" (caption "Error", error icon, topmost), the reason being
// the one the writer recorded (platform::win::lastWriteFailure). Nothing is
// shown when the user was told already or cancelled. Writers' callers clear
// the record (platform::win::clearWriteFailure) before the write.
void ReportWriteFailure(std::string_view fileName);
// Asks for one line of text; false when cancelled (value unchanged then).
bool InputQuery(std::string_view caption, std::string_view prompt, std::string& value);

// The application title (ShowMessage's caption). Until set, the Qt
// application name.
void SetApplicationTitle(std::string_view title);
std::string ApplicationTitle();

// Open and save dialogs. Filter is "Description|*.ext|Description|*.a;*.b".
struct FileDialog {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string title;
  std::string fileName;  // initial name in, chosen name out
  std::string initialDir;
  std::string filter;
  std::string defaultExt;  // without the dot
  int filterIndex = 1;     // 1-based, in and out
  bool overwritePrompt = false;
  // Open: only the name of an existing file is accepted. Off, any name is
  // (the caller checks it).
  bool fileMustExist = true;
  // The window that asks: the dialog opens above it. Without one, above the
  // application's topmost window (TopWindow).
  QWidget* owner = nullptr;
  // Shows the dialog; true when the user chose a file. Without a QApplication
  // nothing can be shown and the result is false.
  bool Execute();
};

// The font dialog: a face, a height (pixels; negative = character height as
// the class library writes a chosen font, positive = cell height) and a text
// colour (R | G << 8 | B << 16). Execute shows it; true on OK, with the three
// values chosen. Without a QApplication the result is false.
struct FontDialog {
  std::string name = "MS Sans Serif";
  int height = -12;
  COLORREF colour = 0;
  bool Execute();
};

// The colour dialog; true on OK, with the colour chosen.
struct ColorDialog {
  COLORREF colour = 0;
  bool Execute();
};

// The folder lists of the application's windows (file dialogs, the print
// dialog's file-name completer) tell a file's type and icon by its name only.
// Qt's own way reads every listed file, and closing a descriptor of a file
// drops every POSIX lock the process holds on it: listing the settings
// database's folder would release SQLite's locks. From the first call on
// (main thread, with a QApplication) every window gets this as it is shown;
// FileDialog and ExecModal call it. A program of the suite passes
// ownProgram = true so that Qt's dialogs are its own, not a desktop's, in the
// whole application; a library loaded into another program's process (the
// TWAIN source) leaves that choice to its host.
void ListFilesByName(bool ownProgram = false);

// Modal dialogs and message boxes open above every visible window of the
// application, its tool and stay-on-top windows included.
//
// The visible top-level window of the application that a new modal window
// opens above and belongs to: the active modal dialog, else the window the
// user works in (the active window, else the one that had the focus last),
// else a stay-on-top window, else any visible one; `except` and splash
// windows are passed over. Null when none is visible (or without a
// QApplication, or off the main thread).
QWidget* TopWindow(const QWidget* except = nullptr);
// Whether a modal window opened now must stay on top: some visible top-level
// window of the application other than `except` stays on top.
bool StayOnTopNeeded(const QWidget* except = nullptr);
// Runs `dialog` modally (exec) above every visible window of the application:
// a dialog without a parent widget gets `owner`'s window, else TopWindow(), as
// its transient parent (it is centred there, and a window manager raises no
// other window with it); it stays on top while StayOnTopNeeded; once shown it
// is raised and activated. Its own flags and transient parent come back when it
// closes. Returns exec()'s result (Rejected when the dialog went meanwhile).
int ExecModal(QDialog* dialog, QWidget* owner = nullptr);

// Shows a modeless dialog or tool window that has no parent widget as the
// window of `owner` (else of TopWindow()): transient for it (a dialog is
// centred over it, and a window manager raises no other window with it),
// raised and activated. An open one is raised and activated.
void ShowModeless(QWidget* window, QWidget* owner = nullptr);

// "Description|*.ext|Description|*.a;*.b" as Qt name filters
// ("Description (*.ext)", "Description (*.a *.b)"). Patterns are also given in
// the other letter case, since Windows matches names case-insensitively.
std::vector<std::string> NameFiltersFromFilter(std::string_view filter);

// Test responder: while installed, nothing is shown; every request is
// recorded and answered by the responder.
// What is recorded: message boxes give text, caption and flags; ShowMessage the
// text, the application title and MB_OK; an input query its prompt as text,
// its caption and the value offered; a file dialog its title as text, the
// filter, the initial file name and filter index, and whether only an existing
// file can be chosen; a font dialog the face as text; a colour dialog nothing
// but its kind. Each also records where it would open when asked on the main
// thread: the window it opens above (a file dialog's owner, else TopWindow)
// and whether it stays on top.
struct Message {
  std::string text;
  std::string caption;
  UINT flags = 0;
  enum class Kind {
    MessageBox,
    ShowMessage,
    InputQuery,
    FileDialog,
    FontDialog,
    ColorDialog
  } kind = Kind::MessageBox;
  std::string value;     // input query: the value offered
  std::string filter;    // file dialog
  std::string fileName;  // file dialog: the initial name
  int filterIndex = 0;   // file dialog: the initial filter index
  FileDialog::Kind dialogKind = FileDialog::Kind::Open;
  bool mustExist = false;  // file dialog: only an existing file can be chosen
  const QWidget* parent = nullptr;  // the window it opens above
  bool onTop = false;               // it stays on top
};
// Responders run on the thread that asked; a missing function gives the
// default answer.
struct Responder {
  // Answer of a message box (default IDOK, IDYES for Yes/No boxes, IDCANCEL
  // for a single Cancel button).
  std::function<int(const Message&)> onMessage;
  // Answer of an input query: return false to cancel; may change the value.
  // Default: accepted, value unchanged.
  std::function<bool(const Message&, std::string& value)> onInput;
  // Answer of a file dialog: return false to cancel; may set fileName and
  // filterIndex. Default: cancelled.
  std::function<bool(FileDialog&)> onFileDialog;
  // Answers of the font and colour dialogs: return false to cancel; may change
  // the values. Default: cancelled.
  std::function<bool(FontDialog&)> onFontDialog;
  std::function<bool(ColorDialog&)> onColorDialog;
};
void InstallResponder(Responder responder);
void RemoveResponder();
bool ResponderInstalled();
std::vector<Message> RecordedMessages();
void ClearRecordedMessages();

// Runs fn on the main (GUI) thread and waits for it to return; runs it directly
// when called on the main thread or when no application object exists. An
// exception thrown by fn is raised again in the caller.
void Synchronize(const std::function<void()>& fn);
// Runs fn on the main thread later, without waiting (used by threads that must
// never wait for the main thread). Without an application object fn runs at
// once on the calling thread.
void Queue(std::function<void()> fn);
// Asks the application's message loop to end with exitCode once it reaches the
// request, as a posted quit message does: no window is closed. Without an
// application object nothing happens.
void PostQuit(int exitCode);
// On the main thread: runs the work that Synchronize and Queue have posted so
// far, and nothing else (no timer, no input). For a main thread that waits for
// a thread which may itself be waiting in Synchronize.
void RunPostedWork();

}  // namespace vcl
