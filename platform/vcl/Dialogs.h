// Message boxes, input queries and file dialogs of the system, shown with Qt,
// with a test responder that records every request and answers it so that no
// test ever blocks. Also Synchronize: run a function on the main thread and wait.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/WinTypes.h"

namespace vcl {

// Message box flags and results, valued as Win32 values them.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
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

// Shows a modal message box; returns IDOK, IDCANCEL, IDYES or IDNO.
int MessageBox(std::string_view text, std::string_view caption, UINT flags);
// A plain information box with the application title as caption.
void ShowMessage(std::string_view text);
// Asks for one line of text; false when cancelled (value unchanged then).
bool InputQuery(std::string_view caption, std::string_view prompt, std::string& value);

// Open and save dialogs. Filter is "Description|*.ext|Description|*.a;*.b".
struct FileDialog {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string title;
  std::string fileName;    // initial name in, chosen name out
  std::string initialDir;
  std::string filter;
  std::string defaultExt;  // without the dot
  int filterIndex = 1;     // 1-based, in and out
  bool overwritePrompt = false;
  // Shows the dialog; true when the user chose a file.
  bool Execute();
};

// Test responder: while installed, nothing is shown; every request is
// recorded and answered by the responder.
struct Message {
  std::string text;
  std::string caption;
  UINT flags = 0;
  enum class Kind { MessageBox, ShowMessage, InputQuery, FileDialog } kind = Kind::MessageBox;
};
struct Responder {
  // Answer of a message box (default IDOK, or IDYES for Yes/No boxes).
  std::function<int(const Message&)> onMessage;
  // Answer of an input query: return false to cancel; may change the value.
  std::function<bool(const Message&, std::string& value)> onInput;
  // Answer of a file dialog: return false to cancel; may set fileName and filterIndex.
  std::function<bool(FileDialog&)> onFileDialog;
};
void InstallResponder(Responder responder);
void RemoveResponder();
bool ResponderInstalled();
std::vector<Message> RecordedMessages();
void ClearRecordedMessages();

// Runs fn on the main (GUI) thread and waits for it to return; runs it directly
// when called on the main thread or when no application object exists.
void Synchronize(const std::function<void()>& fn);
// Runs fn on the main thread later, without waiting (used by threads that must
// never wait for the main thread).
void Queue(std::function<void()> fn);

}  // namespace vcl
