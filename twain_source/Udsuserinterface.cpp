#include "twain_source/Udsuserinterface.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/TwainMailbox.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Paths.h"
#include "platform/win/RegularFile.h"
#include "twain_source/Udsregistry.h"

bool ViewerShownToggle = false;
bool CameraTypeShown = false;
bool HotkeysRegistered = false;
SctText_T CaptionScroll;
std::string ViewerSizeText;

namespace {

struct CameraModel {
  int id;
  const char* panel;
  const char* menu;
};
constexpr CameraModel kModels[] = {
    {141, "Br275", "Camera : QV 200"},      {151, "Br205", "Camera : QV 200"},
    {153, "QV Edu", "Camera : QV Edu"},     {158, "Br175", "Camera : QV 200"},
    {160, "Zenthe X", "Camera : Zenthe X"}, {161, "Zenthe 1", "Camera : QV 200"},
    {163, "QV 300", "Camera : QV 300"},     {179, "QV 300", "Camera : QV 300"},
    {164, "QV 350", "Camera : QV 350"},     {180, "QV 350", "Camera : QV 350"},
    {177, "QV 200", "Camera : QV 200"},     {178, "QV 250", "Camera : QV 250"},
    {181, "QV 252", "Camera : QV 252"},     {186, "QV 253", "Camera : QV 253"},
    {439, "QV 450", "Camera : QV 200"},
};

const CameraModel* model(int id) {
  for (const auto& m : kModels)
    if (m.id == id) return &m;
  return nullptr;
}

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The folder of the module this code is linked into.
std::string moduleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&moduleFolder), &info) && info.dli_fname)
    return folderOf(info.dli_fname);
  return {};
}

// A process's start time (clock ticks after boot) as /proc tells it, or
// nothing when it is a zombie; *known is false when /proc tells nothing (no
// such process, or no /proc).
std::optional<unsigned long long> processStart(pid_t pid, bool* known) {
  *known = false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // The command name may hold blanks and parentheses: the fields follow the last ')'.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") {
    *known = true;
    return std::nullopt;
  }
  // Field 22 is the start time; the state was field 3.
  std::string field;
  for (int i = 4; i <= 22 && fields >> field; ++i) {
    if (i != 22) continue;
    char* end = nullptr;
    const unsigned long long start = std::strtoull(field.c_str(), &end, 10);
    if (end && *end == '\0' && end != field.c_str()) {
      *known = true;
      return start;
    }
  }
  return std::nullopt;
}

// This process's start time; 0 when /proc does not tell. Read again in a
// child forked since.
unsigned long long ownStart() {
  static std::atomic<pid_t> readFor{0};
  static std::atomic<unsigned long long> start{0};
  const pid_t self = ::getpid();
  if (readFor.load() != self) {
    bool known = false;
    start = processStart(self, &known).value_or(0);
    readFor = self;
  }
  return start;
}

// The claims held by windows of this process.
std::mutex heldMutex;
std::set<std::string>& heldClaims() {
  static std::set<std::string> claims;
  return claims;
}
void holdClaim(const std::string& token) {
  std::lock_guard lock(heldMutex);
  heldClaims().insert(token);
}
void dropClaim(const std::string& token) {
  std::lock_guard lock(heldMutex);
  heldClaims().erase(token);
}
bool claimHeld(const std::string& token) {
  std::lock_guard lock(heldMutex);
  return heldClaims().count(token) != 0;
}

bool allDigits(std::string_view text, bool hex) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
              : std::isdigit(static_cast<unsigned char>(c))))
      return false;
  return true;
}

}  // namespace

std::string NewSlotToken() {
  static std::atomic<unsigned long long> next{[] {
    std::random_device random;
    return (static_cast<unsigned long long>(random()) << 32) ^ random();
  }()};
  char token[80];
  std::snprintf(token, sizeof token, "%d:%llu:%llx", int(::getpid()), ownStart(), next++);
  return token;
}

bool SlotHolderAlive(const std::string& token) {
  // "<process id>:<start time>:<claim>"
  const std::size_t first = token.find(':');
  const std::size_t second = first == std::string::npos ? first : token.find(':', first + 1);
  if (second == std::string::npos) return false;
  const std::string_view text(token);
  const std::string_view pidText = text.substr(0, first);
  const std::string_view startText = text.substr(first + 1, second - first - 1);
  if (!allDigits(pidText, false) || !allDigits(startText, false) ||
      !allDigits(text.substr(second + 1), true))
    return false;
  const long long pid = std::strtoll(std::string(pidText).c_str(), nullptr, 10);
  const unsigned long long start = std::strtoull(std::string(startText).c_str(), nullptr, 10);
  if (pid <= 0 || pid > 0x7fffffff) return false;
  if (pid == ::getpid()) return start == ownStart() && claimHeld(token);
  bool known = false;
  const auto running = processStart(pid_t(pid), &known);
  if (known) return running && (start == 0 || *running == start);
  // Where /proc does not tell, the process counts while it exists.
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

std::string CameraPanelName(int modelId) {
  const CameraModel* m = model(modelId);
  return m ? m->panel : "";
}

std::string CameraMenuCaption(int modelId) {
  const CameraModel* m = model(modelId);
  return m ? m->menu : "";
}

std::string HandOverDrive(const std::string& stored) {
  if (stored.size() == 2 && std::isalpha(static_cast<unsigned char>(stored[0])) && stored[1] == ':')
    return stored;
  return "C:";
}

std::string HandOverBitmapPath(const std::string& drive) {
  return platform::win::mapWindowsPath(HandOverDrive(drive) + "\\temp\\twswp.bmp");
}

std::string TakenBitmapPath(const std::string& handOverPath) {
  const std::string folder = folderOf(handOverPath);
  return folder.empty() ? std::string() : folder + "/twswp-taken.bmp";
}

std::string FallbackImagePath() {
  // Changed: the installation folder, named with or without its trailing
  // separator; never the application's current folder.
  std::string folder = platform::win::installationFolder();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + "twdefault.bmp";
}

std::string FindViewerProgram() {
  std::vector<std::string> folders;
  if (const char* dir = std::getenv("QVXDIR"); dir && *dir == '/') {
    folders.push_back(dir);
    folders.push_back(std::string(dir) + "/bin");
  }
  folders.push_back(moduleFolder());
  folders.push_back(platform::win::executableFolder());
  const std::string install = platform::win::installationFolder();
  folders.push_back(install);
  folders.push_back(install + "/bin");
  for (const auto& folder : folders) {
    const std::string path = folder + "/" + kViewerProgramName;
    if (isExecutableFile(path)) return path;
  }
  return {};
}

std::vector<std::string> ViewerCommandLine(const std::string& program, bool minimized) {
  return {program, minimized ? kViewerMinimizedSwitch : kViewerNoActivateSwitch};
}

bool StartDetachedProgram(const std::vector<std::string>& commandLine) {
  if (commandLine.empty() || !isExecutableFile(commandLine[0])) return false;
  std::vector<std::string> arguments = commandLine;
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    // A new session, and a grandchild that init adopts: the viewer outlives the
    // application and leaves no zombie behind. Only async-signal-safe calls here.
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // No terminal or pipe of the application is held open by the viewer.
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::signal(SIGPIPE, SIG_DFL);
      ::execv(argv[0], argv.data());
      const int err = errno;
      ssize_t ignored = ::write(report[1], &err, sizeof(err));
      (void)ignored;
      ::_exit(127);
    }
    ::_exit(grandchild > 0 ? 0 : 1);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes at a successful exec; an error number arrives otherwise.
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof(err))) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

std::string ScrollCaption(SctText_T& scroll, const std::string& text) {
  scroll.text = text;
  if (scroll.count < scroll.width) {
    ++scroll.count;
  } else {
    ++scroll.position;
    if (scroll.position >= int(text.size())) {
      scroll.position = 1;
      scroll.count = 0;
    }
  }
  std::string shown(std::size_t(std::max(0, scroll.width - scroll.count)), ' ');
  const std::size_t start = std::size_t(std::max(0, scroll.position - 1));
  if (start < text.size()) shown += text.substr(start, std::size_t(scroll.count));
  return shown;
}

TFormSource::Environment TFormSource::Environment::Default() {
  Environment e;
  e.Sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  e.Now = [] { return std::chrono::steady_clock::now(); };
  e.ViewerProgram = [] { return FindViewerProgram(); };
  e.StartProgram = [](const std::vector<std::string>& commandLine) {
    return StartDetachedProgram(commandLine);
  };
  // The application's quit: its message loop ends when it reaches the request.
  e.QuitApplication = [] { vcl::PostQuit(0); };
  e.OpenDialog = [](std::string* name) {
    vcl::FileDialog d;
    d.kind = vcl::FileDialog::Kind::Open;
    d.filter = "Bitmap|*.BMP";
    d.fileName = "*.BMP";
    if (!d.Execute()) return false;
    *name = d.fileName;
    return true;
  };
  return e;
}

TFormSource::TFormSource() : TFormSource(Environment::Default()) {}

TFormSource::TFormSource(Environment environment) : env_(std::move(environment)) {
  const Environment d = Environment::Default();
  if (!env_.Sleep) env_.Sleep = d.Sleep;
  if (!env_.Now) env_.Now = d.Now;
  if (!env_.ViewerProgram) env_.ViewerProgram = d.ViewerProgram;
  if (!env_.StartProgram) env_.StartProgram = d.StartProgram;
  if (!env_.QuitApplication) env_.QuitApplication = d.QuitApplication;
  if (!env_.OpenDialog) env_.OpenDialog = d.OpenDialog;
  Construct();
  FormCreate();
}

TFormSource::~TFormSource() {
  view_.reset();
  receiver_.close();
  ReleaseSlot();
}

void TFormSource::Construct() {
  // Close action, notification slots, handles, image and layout are
  // the base window's.
  CloseAction = caFree;
  ImageLayoutRect = TImageRect{};
  // Version caption; the viewer is not ours yet.
  Version1Caption = "Software : 1.11";
  ViewerStartedBySource = false;
  // The viewer must run.
  const bool silent = ReadRegistryInteger("TwainOpenCloseSilentDS", 0) != 0;
  if (ReadRegistryInteger("ApplicatiomsRunning", 0) == 0) {
    if (silent) {
      StartViewerPending = true;
    } else {
      const int answer = vcl::MessageBox(kStartViewerQuestion, kSourceCaption,
                                         vcl::MB_ICONWARNING | vcl::MB_OKCANCEL);
      if (answer != vcl::IDOK) {
        OpenViewerEnabled = false;
        return;
      }
      StartViewerPending = true;
    }
  }
  OpenViewerEnabled = StartViewerPending;
  // Ready; acquire at once when "TwainAutoDS" asks for it.
  DeviceReady = true;
  if (ReadRegistryInteger("TwainAutoDS", 0) != 0) StartAcquire();
  ResetImageLayout(nullptr);
}

void TFormSource::FormCreate() {
  int value = 0;
  if (TryReadRegistryInteger("TwainFormTop", &value)) Top = value;
  if (TryReadRegistryInteger("TwainFormLeft", &value)) Left = value;
  NeverOpenViewerChecked = ReadRegistryInteger("TwainNeverOpenViewer", 0) != 0;
  LeaveViewerOpenChecked = ReadRegistryInteger("TwainSourceStayOpen", 0) != 0;
  UseNewMethodChecked = ReadRegistryInteger("TwainReturnMethod", 0) != 0;
  AlwaysReturnChecked = ReadRegistryInteger("TwainAlwaysReturnBmp", 0) != 0;
  OpensViewerMinimizedChecked = ReadRegistryInteger("TwainWinMode", 1) != 0;
  ToolButton1Enabled = !NeverOpenViewerChecked;
  Caption = kReceiverCaption;
  Height = 90;
  Width = 127 + 12;
  MaxHeight = Height;
  MaxWidth = Width;
  GaugeColor = COLORREF(ReadRegistryInteger("BarColor", 0xFF8000));
  WebCaption = kSourceWebAddress;
  SettingsVisible = false;
  // The WM_COPYDATA receiver keeps its caption for as long as the window
  // lives, whatever the marquee shows.
  receiver_.open(kReceiverCaption,
                 [this](const platform::messaging::CopyDataMessage& m) { return WMCopyData(m); });
}

// ---- TWAIN layer --------------------------------------------------------------------------

void TFormSource::SetAppIdentity(const TW_IDENTITY& identity) {
  THeadlessSourceWindow::SetAppIdentity(identity);
}

void TFormSource::ShowSource(bool visible) {
  if (visible == Visible()) return;
  THeadlessSourceWindow::ShowSource(visible);
  Changed();
}

TCloseAction TFormSource::Close() {
  FormClose();
  THeadlessSourceWindow::Close();
  Changed();
  return CloseAction;
}

int TFormSource::ShowMessage(const std::string& text, const std::string& caption, unsigned flags) {
  return vcl::MessageBox(text, caption, flags);
}

void TFormSource::AttachView(std::unique_ptr<TSourceView> view) {
  view_ = std::move(view);
  Changed();
}

void TFormSource::Changed() {
  if (view_) view_->Refresh();
}

void TFormSource::Idle() {
  if (EventLoopDriven) return;
  const auto now = env_.Now();
  if (now >= nextStatus_) {
    nextStatus_ = now + std::chrono::milliseconds(20);
    TimerStatusTimer();
  }
  if (now >= nextTimer1_) {
    nextTimer1_ = now + std::chrono::milliseconds(200);
    Timer1Timer();
  }
  PumpMessages();
}

void TFormSource::AcquireWithoutUI() {
  // Nobody can answer the window: an acquisition that cannot start ends the session.
  if (!DeviceReady || NeverOpenViewerChecked) {
    if (NotifyCloseDSReq) NotifyCloseDSReq();
    return;
  }
  AcquiringWithoutUI = true;
  if (WaitingForViewer || WaitingForSlot || AcquireRequested) return;
  // A viewer that this window starts needs its start-up before it answers.
  if (StartViewerPending || (ViewerStartedBySource && !viewerStartFailed_ &&
                             ReadRegistryInteger("ApplicatiomsRunning", 0) == 0)) {
    AwaitingStartedViewer = true;
    StartedViewerPolls = 0;
    return;
  }
  StartAcquire();
}

void TFormSource::EndAcquisition() {
  // Changed: a disabled source takes no image and sends no notification; the
  // next enable asks the viewer afresh.
  WaitingForViewer = false;
  WaitingForSlot = false;
  AcquireRequested = false;
  AcquiringWithoutUI = false;
  AwaitingStartedViewer = false;
  ReleaseSlot();
  Changed();
}

// ---- Hand-over protocol -------------------------------------------------------------------

void TFormSource::StartAcquire() {
  // A new acquisition gives the one under way up, and its slot with it.
  ReleaseSlot();
  WriteRegistryInteger("TwainAcquireProgress", 0);
  WriteRegistryInteger("TwainAcquireProcess", 0);
  WriteRegistryInteger("TwainDsReady", 0);
  ViewerWaitCounter = 0;
  WaitingForViewer = true;
  WaitingForSlot = false;
  AcquireRequested = false;
}

bool TFormSource::ClaimSlot() {
  const std::string holder = ReadRegistryString(kTwainAcquireOwner);
  if (!holder.empty() && SlotHolderAlive(holder)) return false;
  // Known as held before it is written, so that no window of this process
  // finds it unheld meanwhile.
  const std::string token = NewSlotToken();
  holdClaim(token);
  const bool taken = holder.empty() ? ReplaceRegistryString(kTwainAcquireOwner, "", token) ||
                                          CreateRegistryString(kTwainAcquireOwner, token)
                                    : ReplaceRegistryString(kTwainAcquireOwner, holder, token);
  if (!taken) {
    dropClaim(token);
    return false;
  }
  slotToken_ = token;
  return true;
}

bool TFormSource::AskViewer() {
  // Only the viewer writes the state besides the holder, and only 1 -> 3 -> 5:
  // each write here is a compare-and-write over what was read. A request that
  // the viewer has not taken yet is answered by a capture that starts after
  // now, so it counts as this window's; a capture or an image left by a holder
  // that went is not.
  const std::string requested = std::to_string(MailboxValue(TwainAcquireState::Requested));
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string state = ReadRegistryString("TwainAcquire");
    if (state == requested) return true;
    if (ReplaceRegistryString("TwainAcquire", state, requested) ||
        (state.empty() && CreateRegistryString("TwainAcquire", requested)))
      return true;
  }
  return false;
}

void TFormSource::RequestWhenSlotFree() {
  if (!ClaimSlot()) return;
  if (!AskViewer()) {
    ReleaseSlot();  // the next poll tries again
    return;
  }
  WaitingForSlot = false;
  AcquireRequested = true;
}

void TFormSource::KeepRequest() {
  // Nobody else writes it empty: an empty read is no news.
  const std::string holder = ReadRegistryString(kTwainAcquireOwner);
  if (!holder.empty() && holder != slotToken_) {
    // Taken from this window by a source that found it gone: ask again.
    dropClaim(slotToken_);
    slotToken_.clear();
    AcquireRequested = false;
    WaitingForSlot = true;
    return;
  }
  // The request vanished without an image (the viewer started afresh): ask again.
  switch (ReadRegistryInteger("TwainAcquire", 0)) {
    case MailboxValue(TwainAcquireState::Requested):
    case MailboxValue(TwainAcquireState::Capturing):
    case MailboxValue(TwainAcquireState::ImageReady):
      break;
    default:
      AskViewer();
      break;
  }
}

void TFormSource::FreeSlot(TwainAcquireState state) {
  ReplaceRegistryString("TwainAcquire", std::to_string(MailboxValue(state)),
                        std::to_string(MailboxValue(TwainAcquireState::Idle)));
  ReleaseSlot();
}

void TFormSource::ReleaseSlot() {
  if (slotToken_.empty()) return;
  ReplaceRegistryString(kTwainAcquireOwner, slotToken_, "");
  dropClaim(slotToken_);
  slotToken_.clear();
}

void TFormSource::TimerStatusTimer() {
  if (AwaitingStartedViewer &&
      (ReadRegistryInteger("ApplicatiomsRunning", 0) != 0 || ++StartedViewerPolls > 3000)) {
    AwaitingStartedViewer = false;
    StartAcquire();
  }
  // The camera model, until one of the table was shown.
  if (!CameraTypeShown) {
    const std::string name = CameraPanelName(ReadRegistryInteger("TwainCameraType", 0));
    if (!name.empty()) {
      StatusPanel[0] = name;
      CameraTypeShown = true;
    }
  }
  // The alive wait, then the hand-over state.
  if (WaitingForViewer) {
    if (ReadRegistryInteger("TwainDsReady", 0) != 0) {
      WaitingForViewer = false;
      // Changed: the request goes out when the hand-over slot is this window's.
      WaitingForSlot = true;
    } else if (ViewerWaitCounter++ > 500) {
      WaitingForViewer = false;
      Changed();
      vcl::MessageBox(kViewerTimeOutText, kSourceCaption, vcl::MB_ICONWARNING);
      if (AcquiringWithoutUI) {
        AcquiringWithoutUI = false;
        if (NotifyCloseDSReq) NotifyCloseDSReq();
      }
    }
  }
  if (WaitingForSlot)
    RequestWhenSlotFree();
  else if (AcquireRequested)
    KeepRequest();
  switch (ReadRegistryInteger("TwainAcquire", 0)) {
    case MailboxValue(TwainAcquireState::Idle):
      StatusPanel[1] = "Ready...";
      break;
    case MailboxValue(TwainAcquireState::Requested):
      StatusPanel[1] = "Config...";
      break;
    case MailboxValue(TwainAcquireState::Capturing): {
      const int progress = ReadRegistryInteger("TwainAcquireProgress", 0);
      const int process = ReadRegistryInteger("TwainAcquireProcess", 0);
      if (process != 0) {
        StatusPanel[1] = "Marlo...";
        Gauge = std::clamp(process, 0, 100);
      } else {
        StatusPanel[1] = "Acquire...";
        Gauge = std::clamp(progress, 0, 100);
      }
      break;
    }
    case MailboxValue(TwainAcquireState::ImageReady):
      if (AcquireRequested) TakeHandOver();
      break;
    default:
      break;
  }
  // The acquire button's hint.
  if (NeverOpenViewerChecked) {
    ToolButton1Hint = "File Source";
  } else {
    ViewerSizeText = ReadRegistryStringDefault("TwainSzStr", "Acquire");
    ToolButton1Hint = "Alt-F1: " + ViewerSizeText;
  }
  Changed();
}

void TFormSource::TakeHandOver() {
  Gauge = 100;
  StatusPanel[1] = "Ready...";
  AcquireRequested = false;
  const bool withoutUI = AcquiringWithoutUI;
  AcquiringWithoutUI = false;
  const std::string path = HandOverBitmapPath(ReadRegistryStringDefault("TwainDrive", "C:"));
  const TImageLoad load = path.empty()         ? TImageLoad::Missing
                          : UseNewMethodChecked ? LoadHandOverImageAndShow(path)
                                                : LoadHandOverImage(path);
  // Changed: the slot is given back once the bitmap was read; until then no
  // other source's capture can come to replace it.
  FreeSlot(TwainAcquireState::ImageReady);
  // Changed: an image refused in an acquisition without user interface ends
  // it; the application reads why from DAT_STATUS (the source said it).
  if (load == TImageLoad::Refused && withoutUI) {
    if (NotifyCondition) NotifyCondition(TWCC_OPERATIONERROR);
    if (NotifyCloseDSReq) NotifyCloseDSReq();
  }
}

void TFormSource::Timer1Timer() {
  // The viewer start.
  if (StartViewerPending) OpenViewer1Click();
  StartViewerPending = false;
  OpenViewerEnabled = false;
  // Hot keys, once per window.
  if (!HotkeysRegistered) {
    HotkeysRegistered = true;
    CaptionScroll.width = 24;
    CaptionScroll.position = 1;
    CaptionScroll.count = 0;
    const int mask = ReadRegistryInteger("TwainHotkeys", 255);
    for (int bit = 0; bit < 3; ++bit) HotkeyChecked[bit] = (mask >> bit) & 1;
    if (view_) view_->RegisterHotKeys();
  }
  // The caption marquee.
  std::string text = "Quenfor - " + ViewerSizeText;
  if (const std::size_t at = text.find("Capture "); at != std::string::npos) text.erase(at, 8);
  Caption = ScrollCaption(CaptionScroll, text);
  // The automatic-capture tick.
  CaptureAutomaticChecked = ReadRegistryInteger("TwainAutoDS", 0) != 0;
  Changed();
}

void TFormSource::OpenViewer1Click() {
  if (NeverOpenViewerChecked || !StartViewerPending) return;
  StartViewerPending = false;
  OpenViewerEnabled = false;
  if (ReadRegistryInteger("TwainWinMode", 0) != 1) {
    WriteRegistryInteger("TwainOpenCloseSilentDS", 1);
    WriteRegistryInteger("TWAINaware", 1);
  }
  WriteRegistryInteger("TwainCameraType", 0);
  const std::string program = env_.ViewerProgram();
  // Minimised or not, the viewer does not take the focus from the application.
  viewerStartFailed_ = program.empty() ||
                       !env_.StartProgram(ViewerCommandLine(program, OpensViewerMinimizedChecked));
  // Whatever the start's result: a viewer started by hand after a failed start
  // is still asked to close.
  ViewerStartedBySource = true;
  if (viewerStartFailed_) {
    vcl::MessageBox(std::string("Cannot start the viewer program ") + kViewerProgramName + ".",
                    kSourceCaption, vcl::MB_ICONERROR);
    if (AwaitingStartedViewer) {
      // Without a viewer and without a user interface no image can come.
      AwaitingStartedViewer = false;
      AcquiringWithoutUI = false;
      if (NotifyCloseDSReq) NotifyCloseDSReq();
    }
  }
}

void TFormSource::Higher1Click() {
  WriteRegistryInteger("TwainCommandToApp", MailboxValue(TwainCommand::HigherResolution));
}

void TFormSource::Lower1Click() {
  WriteRegistryInteger("TwainCommandToApp", MailboxValue(TwainCommand::LowerResolution));
}

void TFormSource::ToolButton3Click() {
  if (!ViewerShownToggle) {
    WriteRegistryInteger("TwainCommandToApp", MailboxValue(TwainCommand::ShowViewer));
    ViewerShownToggle = true;
    ToolButton3Down = true;
    ToolButton3Image = 9;
  } else {
    WriteRegistryInteger("TwainCommandToApp", MailboxValue(TwainCommand::MinimizeViewer));
    ViewerShownToggle = false;
    ToolButton3Down = false;
    ToolButton3Image = 8;
  }
  Changed();
}

std::int64_t TFormSource::WMCopyData(const platform::messaging::CopyDataMessage& message) {
  const std::uint64_t size = message.data.size();
  if (size == 0) return 0;
  Memo1.push_back("Rx : " + std::to_string(size) + " bytes...");
  const std::uint8_t* p = message.data.data();
  auto word = [p](int i) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | p[i * 4 + k];
    return v;
  };
  if (size == 24 && word(1) == 0x5754) {
    copyHeight_ = std::int32_t(word(2));
    copyWidth_ = std::int32_t(word(3));
    copyBits_ = std::int32_t(word(4));
    Changed();
    return 1;
  }
  // Changed: the pixel message that follows a header completes an acquisition
  // the window asked for, as the hand-over bitmap does.
  const bool fits = copyBits_ == 24 && copyWidth_ > 0 && copyHeight_ > 0 &&
                    copyWidth_ <= kDibMaxDimension && copyHeight_ <= kDibMaxDimension &&
                    std::uint64_t(copyWidth_) * std::uint64_t(copyHeight_) * 3 == size;
  const std::int64_t width = copyWidth_, height = copyHeight_;
  copyWidth_ = copyHeight_ = copyBits_ = 0;
  if (!fits || !AcquireRequested) {
    Changed();
    return 0;
  }
  TDibBitmap bitmap;
  if (!bitmap.Create(std::int32_t(width), std::int32_t(height), 24)) return 0;
  for (std::int64_t y = 0; y < height; ++y)
    std::memcpy(bitmap.Row(std::int32_t(y)), p + y * width * 3, std::size_t(width * 3));
  bitmap.XPelsPerMeter = bitmap.YPelsPerMeter = 11811;
  Gauge = 100;
  StatusPanel[1] = "Ready...";
  AcquireRequested = false;
  AcquiringWithoutUI = false;
  FreeSlot(TwainAcquireState::Capturing);
  SetSourceBitmap(std::move(bitmap));
  Changed();
  if (NotifyXferReady) NotifyXferReady();
  return 1;
}

void TFormSource::PumpMessages() {
  if (receiver_.isOpen()) receiver_.pump(std::chrono::seconds(5));
}

void TFormSource::FormClose() {
  WriteRegistryInteger("TwainFormTop", Top);
  WriteRegistryInteger("TwainFormLeft", Left);
  if (view_) view_->UnregisterHotKeys();
  if (ViewerStartedBySource) {
    const bool silent = ReadRegistryInteger("TwainOpenCloseSilentDS", 0) != 0;
    const bool stayOpen = ReadRegistryInteger("TwainSourceStayOpen", 0) != 0;
    if (silent && !stayOpen) {
      WriteRegistryInteger("TwainCloseDS", 1);
      int sleeps = 0;
      while (ReadRegistryInteger("TwainCloseDS", 0) == 1 && sleeps < 100) {
        env_.Sleep(std::chrono::milliseconds(50));
        ++sleeps;
      }
      if (ReadRegistryInteger("TwainCloseDS", 0) == 1)
        vcl::MessageBox(kCloseProblemText, kSourceCaption, vcl::MB_ICONINFORMATION);
      env_.Sleep(std::chrono::milliseconds(250));
      ViewerStartedBySource = false;
    } else if (!silent) {
      if (vcl::MessageBox(kCloseViewerQuestion, kSourceCaption,
                          vcl::MB_ICONQUESTION | vcl::MB_YESNO) == vcl::IDYES) {
        WriteRegistryInteger("TwainCloseDS", 1);
        env_.Sleep(std::chrono::milliseconds(500));
        ViewerStartedBySource = false;
      }
    }
  }
  ControlsEnabled = false;
  receiver_.close();
  WaitingForViewer = WaitingForSlot = AcquireRequested = false;
  ReleaseSlot();
  // Changed: with no viewer left to end, the taken copy of the last image does
  // not outlive the source.
  if (ReadRegistryInteger("ApplicatiomsRunning", 0) == 0) {
    const std::string taken =
        TakenBitmapPath(HandOverBitmapPath(ReadRegistryStringDefault("TwainDrive", "C:")));
    if (!taken.empty()) ::unlink(taken.c_str());
  }
  Changed();
}

// ---- Window commands ----------------------------------------------------------------------

void TFormSource::ToolButton1Click() {
  // Also while the button is disabled: the hot key and F1 click it from the
  // program; the view's button gives no mouse click while disabled.
  StartAcquire();
  Changed();
}

void TFormSource::ToolButton2Click() {}

void TFormSource::ToolButton2MouseUp(bool ctrlHeld) {
  if (ctrlHeld) env_.QuitApplication();
  ExitSource();
}

void TFormSource::Quit1Click() {
  env_.QuitApplication();
}

void TFormSource::ExitSource() {
  if (ReadRegistryInteger("TwainAlwaysReturnBmp", 0) == 1 && LoadFallbackImage())
    ReturnandExit1Click();
  if (NotifyCloseDSReq) NotifyCloseDSReq();
}

void TFormSource::ReturnandExit1Click() {
  if (DeviceReady && !SourceBitmap().Empty()) {
    if (NotifyXferReady) NotifyXferReady();
  } else if (NotifyCloseDSReq) {
    NotifyCloseDSReq();
  }
}

void TFormSource::BarColor1Click() {
  COLORREF colour = COLORREF(ReadRegistryInteger("BarColor", 0xFFFF00));
  if (!ChooseColour(&colour)) return;
  GaugeColor = colour;
  WriteRegistryInteger("BarColor", int(colour));
  Changed();
}

bool TFormSource::ChooseColour(COLORREF* colour) {
  if (env_.ColorDialog) return env_.ColorDialog(colour);
  return view_ && view_->ChooseColour(colour);
}

void TFormSource::PopupMenu1Popup() {
  const int id = ReadRegistryInteger("TwainCameraType", 0);
  Camera1Caption = "Camera : QV 200";
  if (const std::string caption = CameraMenuCaption(id); !caption.empty()) Camera1Caption = caption;
  if (id != 160) ResolutionVisible = false;
  Changed();
}

void TFormSource::WMHotKey(int id) {
  if (id == 101 && HotkeyChecked[0])
    ToolButton1Click();
  else if (id == 102 && HotkeyChecked[1])
    ToolButton3Click();
  else if (id == 112 && HotkeyChecked[2])
    ExitSource();
}

void TFormSource::TwainRunautomaticClick() {
  CaptureAutomaticChecked = !CaptureAutomaticChecked;
  WriteRegistryInteger("TwainAutoDS", CaptureAutomaticChecked ? 1 : 0);
  Changed();
}

void TFormSource::Alwaysreturnanimage1Click() {
  AlwaysReturnChecked = !AlwaysReturnChecked;
  WriteRegistryInteger("TwainAlwaysReturnBmp", AlwaysReturnChecked ? 1 : 0);
  Changed();
}

void TFormSource::OpensViewerminimized1Click() {
  const int now = ReadRegistryInteger("TwainWinMode", 1) == 0 ? 1 : 0;
  WriteRegistryInteger("TwainWinMode", now);
  OpensViewerMinimizedChecked = now != 0;
  Changed();
}

void TFormSource::LeaveViewerOpen1Click() {
  LeaveViewerOpenChecked = !LeaveViewerOpenChecked;
  WriteRegistryInteger("TwainSourceStayOpen", LeaveViewerOpenChecked ? 1 : 0);
  Changed();
}

void TFormSource::HotkeyItemClick(int bit) {
  if (bit < 0 || bit > 2) return;
  HotkeyChecked[bit] = !HotkeyChecked[bit];
  WriteRegistryInteger("TwainHotkeys", (HotkeyChecked[0] ? 1 : 0) + (HotkeyChecked[1] ? 2 : 0) +
                                           (HotkeyChecked[2] ? 4 : 0));
  Changed();
}

void TFormSource::NeveropenViewer1Click() {
  NeverOpenViewerChecked = !NeverOpenViewerChecked;
  WriteRegistryInteger("TwainNeverOpenViewer", NeverOpenViewerChecked ? 1 : 0);
  ToolButton1Enabled = !NeverOpenViewerChecked;
  Changed();
}

void TFormSource::Usenewmethod1Click() {
  UseNewMethodChecked = !UseNewMethodChecked;
  WriteRegistryInteger("TwainReturnMethod", UseNewMethodChecked ? 1 : 0);
  Changed();
}

void TFormSource::MenuShortcut(int functionKey) {
  // "Acquire" F1; "Toggle" F2 and "Exit" F3 both show or minimise the viewer.
  if (functionKey == 1)
    ToolButton1Click();
  else if (functionKey == 2 || functionKey == 3)
    ToolButton3Click();
}

bool TFormSource::DialogMessage(const TW_WINDOWMSG& msg) {
  if (msg.message == WM_HOTKEY_) {
    WMHotKey(int(msg.wParam));
  } else if (msg.message == WM_KEYDOWN_ && msg.wParam >= VK_F1_ && msg.wParam <= VK_F1_ + 2) {
    MenuShortcut(int(msg.wParam - VK_F1_) + 1);
  }
  return true;
}

// ---- Image loading ------------------------------------------------------------------------

void TFormSource::RefuseImage(const std::string& path, const std::string& reason) {
  Memo1.push_back(path + ": " + reason);
  vcl::MessageBox("Bitmap image is not valid (" + path + ": " + reason + ")", kSourceCaption,
                  vcl::MB_ICONERROR);
}

bool TFormSource::LoadInto(const std::string& path, TDibBitmap* bitmap) {
  std::string error;
  // A file the user or the installation names: a link to a bitmap is fine.
  if (bitmap->LoadFromFile(path, &error, true)) return true;
  RefuseImage(path, error);
  return false;
}

TImageLoad TFormSource::TakeHandOverBitmap(const std::string& path, TDibBitmap* bitmap) {
  // Changed: only a regular file is taken, opened without blocking; a FIFO,
  // folder or link under the name is refused.
  platform::win::RegularFile file;
  if (!file.open(path)) {
    if (file.error() == ENOENT) return TImageLoad::Missing;
    RefuseImage(path, file.reason());
    return TImageLoad::Refused;
  }
  // Changed: moved aside as it is taken, so that the same file is never
  // delivered twice, and read through the descriptor opened above.
  const std::string taken = TakenBitmapPath(path);
  const bool moved = !taken.empty() && std::rename(path.c_str(), taken.c_str()) == 0;
  std::vector<std::uint8_t> data;
  const bool read = file.readAll(kDibMaxFileBytes, &data);
  // The taken copy is the last image handed over: it stays while the viewer
  // runs (the viewer removes it when it ends, the source when it closes
  // without a viewer). One that could not be moved aside goes now.
  if (!moved) ::unlink(path.c_str());
  std::string error = file.reason();
  file.close();
  if (read && bitmap->Load(data, &error)) return TImageLoad::Loaded;
  RefuseImage(path, error);
  return TImageLoad::Refused;
}

TImageLoad TFormSource::LoadHandOverImage(const std::string& path) {
  TDibBitmap bitmap;
  const TImageLoad load = TakeHandOverBitmap(path, &bitmap);
  if (load != TImageLoad::Loaded) return load;
  // Changed: the application's layout stays in force across loads.
  SetSourceBitmap(std::move(bitmap));
  Changed();
  if (NotifyXferReady) NotifyXferReady();
  return load;
}

void TFormSource::SizeToImage() {
  const TDibBitmap& b = SourceBitmap();
  Width = std::min(std::max(b.Width(), 0), MaxWidth);
  Height = std::min(std::max(b.Height(), 0) + ToolBarHeight, MaxHeight);
}

TImageLoad TFormSource::LoadHandOverImageAndShow(const std::string& path) {
  TDibBitmap bitmap;
  const TImageLoad load = TakeHandOverBitmap(path, &bitmap);
  if (load == TImageLoad::Missing) return load;
  ClearImageStream();
  if (load != TImageLoad::Loaded) return load;
  // Changed: the application's layout stays in force across loads.
  SetSourceBitmap(std::move(bitmap));
  SizeToImage();
  Changed();
  ReturnandExit1Click();
  return load;
}

bool TFormSource::LoadFallbackImage() {
  const std::string path = FallbackImagePath();
  if (::access(path.c_str(), F_OK) != 0) return false;
  ClearImageStream();
  TDibBitmap bitmap;
  if (!LoadInto(path, &bitmap)) return false;
  // Changed: the application's layout stays in force across loads.
  SetSourceBitmap(std::move(bitmap));
  SizeToImage();
  Changed();
  return true;
}

void TFormSource::OpenFile1Click() {
  std::string name;
  if (!env_.OpenDialog(&name)) return;
  ClearImageStream();
  TDibBitmap bitmap;
  // Changed: the extension is tested in any case, and the file opened by its
  // real name.
  std::string upper = name;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (upper.find(".BMP") != std::string::npos) LoadInto(name, &bitmap);
  // Changed: the application's layout stays in force across loads.
  SetSourceBitmap(std::move(bitmap));
  SizeToImage();
  Changed();
}
