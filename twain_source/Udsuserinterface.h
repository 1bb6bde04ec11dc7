// TFormSource (FormSource): the data source's window as a controller. It runs
// the source's side of the hand-over with the viewer (registry mailbox, the
// hand-over bitmap, WM_COPYDATA), starts the viewer, holds the image, and
// keeps everything the window shows as plain state. A view (the Qt window,
// Udsview) draws that state and forwards the user's clicks; without a view
// the window works the same, its timers driven from MSG_PROCESSEVENT (Idle).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/TwainMailbox.h"
#include "platform/messaging/Messaging.h"
#include "twain_source/Udsheadless.h"

// Messages of the window (registry mailbox Part of the protocol).
inline constexpr const char* kViewerTimeOutText =
    "Timed out waiting for Viewer Data Source.\nOpen Viewer manually now.";
inline constexpr const char* kCloseProblemText =
    "Problem closing data source!\nThis may be due to memory shortage.\n\nIf necessary, please try "
    "to close viewer manually.";
inline constexpr const char* kCloseViewerQuestion = "Close Zenthe Viewer now?";
inline constexpr const char* kStartViewerQuestion =
    "Zenthe Viewer must be running....\n\nStart now?";
inline constexpr const char* kSourceCaption = " QvxView ";
inline constexpr const char* kReceiverCaption = "Quenfor TWAIN";
inline constexpr const char* kSourceWebAddress = "www.quenfor.com";

// The program file of the viewer, looked up by the source.
inline constexpr const char* kViewerProgramName = "quenfor-viewer";

// Panel 0 and the "Camera" item's caption of a model id; "" when unlisted.
std::string CameraPanelName(int modelId);
std::string CameraMenuCaption(int modelId);

// "TwainDrive" as the source accepts it: one letter and ":" ("C:" otherwise).
std::string HandOverDrive(const std::string& stored);
// The hand-over bitmap's path for a drive, through the one Windows-path mapping.
std::string HandOverBitmapPath(const std::string& drive);
// Where the source moves a hand-over bitmap it takes, until it has read it.
std::string TakenBitmapPath(const std::string& handOverPath);
// The fallback image: "twdefault.bmp" in the installation folder ("QVXDIR",
// else the one the program was installed to).
std::string FallbackImagePath();
// The viewer program: beside the installation folder ("QVXDIR", QVXDIR/bin),
// beside this module, or beside the host program; "" when none is there.
std::string FindViewerProgram();
// The viewer's start switches: shown minimised, or shown normally, both
// without taking the focus from the application.
inline constexpr const char* kViewerMinimizedSwitch = "-minimized";
inline constexpr const char* kViewerNoActivateSwitch = "-noactivate";
// The command line the source starts the viewer with, program first.
std::vector<std::string> ViewerCommandLine(const std::string& program, bool minimized);
// Starts a program by the absolute path in commandLine[0] with the rest as its
// arguments, without a shell and detached from this process; false when it
// could not be started.
bool StartDetachedProgram(const std::vector<std::string>& commandLine);

// The hand-over serves one request at a time: the source whose token
// "TwainAcquireOwner" holds asks the viewer ("TwainAcquire") and takes the
// image; the others wait until the slot is free or its holder is gone. A token
// names the holder's process (its id and start time) and the claim; this
// makes one for a new claim of this process.
std::string NewSlotToken();
// Whether the holder a token names can still take its image: its process runs
// (the one that wrote the token, not a later one under the same id), and, in
// this process, its window still holds the claim. A malformed token holds
// nothing.
bool SlotHolderAlive(const std::string& token);

// The caption marquee of the 200 ms timer.
struct SctText_T {
  std::string text;
  int width = 24;
  int position = 1;  // 1-based start in the text
  int count = 0;     // characters shown
};
// One marquee step for the text; answers the caption to show.
std::string ScrollCaption(SctText_T& scroll, const std::string& text);

class TFormSource;

// What came of loading an image file: loaded, no file there, or refused (the
// reason told to the user).
enum class TImageLoad { Loaded, Missing, Refused };

// What a view of the window does; the Qt window implements it.
class TSourceView {
 public:
  virtual ~TSourceView() = default;
  // Redraws from the window's state.
  virtual void Refresh() = 0;
  virtual void RegisterHotKeys() = 0;
  virtual void UnregisterHotKeys() = 0;
  virtual void OpenWebLink() = 0;
  // The colour dialog, opened with *colour; true with the chosen one.
  virtual bool ChooseColour(COLORREF* colour) = 0;
};

class TFormSource : public THeadlessSourceWindow {
 public:
  // What the window does to the world outside it; tests replace parts.
  struct Environment {
    std::function<void(std::chrono::milliseconds)> Sleep;
    std::function<std::chrono::steady_clock::time_point()> Now;
    std::function<std::string()> ViewerProgram;
    // Starts a program: its path, then its arguments; true when it started.
    std::function<bool(const std::vector<std::string>& commandLine)> StartProgram;
    std::function<void()> QuitApplication;
    // The open dialog of the file source (default: the platform's file
    // dialog): true with the chosen name.
    std::function<bool(std::string* fileName)> OpenDialog;
    // The colour dialog (default: the view's): true with the chosen colour.
    std::function<bool(COLORREF* colour)> ColorDialog;
    static Environment Default();
  };

  TFormSource();
  explicit TFormSource(Environment environment);
  ~TFormSource() override;

  // ---- Called by the TWAIN layer
  void SetAppIdentity(const TW_IDENTITY& identity) override;
  void ShowSource(bool visible) override;
  TCloseAction Close() override;
  void Idle() override;
  void AcquireWithoutUI() override;
  void EndAcquisition() override;
  int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override;

  // ---- The view
  void AttachView(std::unique_ptr<TSourceView> view);
  TSourceView* View() const { return view_.get(); }
  // Set by a view whose event loop runs the timers and the channel.
  bool EventLoopDriven = false;
  void Changed();

  // ---- Hand-over protocol
  void StartAcquire();
  void TimerStatusTimer();
  void Timer1Timer();
  void OpenViewer1Click();
  void Higher1Click();
  void Lower1Click();
  void ToolButton3Click();
  std::int64_t WMCopyData(const platform::messaging::CopyDataMessage& message);
  // Serves WM_COPYDATA senders waiting now.
  void PumpMessages();
  int ReceiverFd() const { return receiver_.fd(); }
  void FormClose();

  // ---- Window commands
  void ToolButton1Click();
  // The exit button's click does nothing: the exit runs on mouse-up.
  void ToolButton2Click();
  void ToolButton2MouseUp(bool ctrlHeld);
  void Quit1Click();
  void ExitSource();
  void ReturnandExit1Click();
  void BarColor1Click();
  void PopupMenu1Popup();
  void WMHotKey(int id);
  void TwainRunautomaticClick();
  void Alwaysreturnanimage1Click();
  void OpensViewerminimized1Click();
  void LeaveViewerOpen1Click();
  // bit 0 Alt-F1, bit 1 Alt-F2, bit 2 Alt-F12
  void HotkeyItemClick(int bit);
  void NeveropenViewer1Click();
  void Usenewmethod1Click();
  // The hidden main menu's shortcuts F1, F2 and F3.
  void MenuShortcut(int functionKey);

  // ---- Image loading
  // Both take the hand-over bitmap at path: only a regular file, moved aside
  // as it is taken and removed once read.
  TImageLoad LoadHandOverImage(const std::string& path);
  TImageLoad LoadHandOverImageAndShow(const std::string& path);
  // The fallback image, loaded as the new method loads; true when loaded.
  bool LoadFallbackImage();
  void OpenFile1Click();

  // ---- State the view shows
  std::string Caption;
  std::string StatusPanel[2] = {"???", ""};
  int Gauge = 0;
  COLORREF GaugeColor = 0xFF8000;
  int Left = 697;
  int Top = 172;
  int Width = 139;
  int Height = 90;
  int MaxWidth = 139;
  int MaxHeight = 90;
  int ToolBarHeight = 41;
  std::string ToolButton1Hint;
  bool ToolButton1Enabled = true;
  bool ToolButton3Down = false;
  int ToolButton3Image = 8;
  bool ControlsEnabled = true;
  bool CaptureAutomaticChecked = false;
  bool AlwaysReturnChecked = false;
  bool OpensViewerMinimizedChecked = true;
  bool LeaveViewerOpenChecked = false;
  bool NeverOpenViewerChecked = false;
  bool UseNewMethodChecked = false;
  bool HotkeyChecked[3] = {true, true, true};
  bool OpenViewerEnabled = false;
  bool ResolutionVisible = true;
  bool SettingsVisible = false;
  std::string Camera1Caption = "Camera : QV 200";
  std::string Version1Caption;
  std::string WebCaption;
  std::vector<std::string> Memo1;

  // ---- Protocol state (one set per window)
  // StartViewerPending, ViewerStartedBySource, WaitingForViewer and
  // ViewerWaitCounter live per window, not once per loaded source (only
  // ViewerShownToggle does): a start, wait or request of a closed window
  // never carries into the next one.
  bool DeviceReady = false;
  bool StartViewerPending = false;
  bool ViewerStartedBySource = false;
  bool WaitingForViewer = false;
  int ViewerWaitCounter = 0;
  // Changed: the viewer answered, and the request waits until the hand-over
  // slot is free (another source's acquisition holds it).
  bool WaitingForSlot = false;
  // Changed: the window holds the slot and its request went out; it takes
  // state 5 only then.
  bool AcquireRequested = false;
  // The acquisition was started for an application without user interface.
  bool AcquiringWithoutUI = false;
  // Such an acquisition waits for a viewer this window starts to come up
  // (at most 3000 polls, a minute) before the alive wait begins.
  bool AwaitingStartedViewer = false;
  int StartedViewerPolls = 0;

 protected:
  bool DialogMessage(const TW_WINDOWMSG& msg) override;

 private:
  void Construct();
  bool ChooseColour(COLORREF* colour);
  void FormCreate();
  void TakeHandOver();
  // The hand-over slot: claimed when free or when its holder is gone, then
  // this window's own request written into it; freed (the state from the
  // given one back to 0) or released as it is.
  bool ClaimSlot();
  bool AskViewer();
  void RequestWhenSlotFree();
  void KeepRequest();
  void FreeSlot(TwainAcquireState state);
  void ReleaseSlot();
  TImageLoad TakeHandOverBitmap(const std::string& path, TDibBitmap* bitmap);
  bool LoadInto(const std::string& path, TDibBitmap* bitmap);
  void RefuseImage(const std::string& path, const std::string& reason);
  void SizeToImage();

  Environment env_;
  std::unique_ptr<TSourceView> view_;
  platform::messaging::Receiver receiver_;
  std::chrono::steady_clock::time_point nextStatus_{};
  std::chrono::steady_clock::time_point nextTimer1_{};
  // The WM_COPYDATA header last received: width, height, bits per pixel.
  std::int64_t copyWidth_ = 0;
  std::int64_t copyHeight_ = 0;
  std::int64_t copyBits_ = 0;
  // The start of the viewer failed: no viewer of this window is coming up.
  bool viewerStartFailed_ = false;
  // The token of the slot's claim this window holds; empty when none.
  std::string slotToken_;
};

// Module globals that live as long as the source is loaded.
extern bool ViewerShownToggle;
// One set per loaded source: a second window of the same load shows no model
// name and registers no hot keys.
extern bool CameraTypeShown;    // a model name has been shown
extern bool HotkeysRegistered;  // the first 200 ms tick has run
extern SctText_T CaptionScroll;
extern std::string ViewerSizeText;

// Window messages a host without a Qt event loop can route to the window's
// handles through MSG_PROCESSEVENT.
inline constexpr TW_UINT32 WM_KEYDOWN_ = 0x0100;
inline constexpr TW_UINT32 WM_HOTKEY_ = 0x0312;
inline constexpr std::uintptr_t VK_F1_ = 0x70;
