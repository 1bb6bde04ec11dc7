/*
 * Runs a private X server and window manager as child processes and answers questions about the
 * windows on that server over a separate xcb connection. Start brings things up in a fixed order:
 * temporary folder, Xvfb, connection, openbox, then a wait until openbox has announced itself.
 * Most queries go through Cardinals, which turns a 32-bit window property into numbers and treats
 * a failed read as an empty result. The functions at the end keep one such desktop for the process
 * and set the environment variables through which Qt finds it.
 */
#include "tests/support/Desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Generous: a loaded two-core machine running instrumented builds is slow,
// never wrong.
constexpr auto kStartDeadline = std::chrono::seconds(60);
// Counted separately for each child, so ending both can take up to twice this long.
constexpr auto kEndDeadline = std::chrono::seconds(10);

// A file that cannot be opened gives an empty string, so a missing log only shortens the failure
// message.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The end of a log, for a failure's reason.
std::string Tail(const std::string& path) {
  std::string text = ReadText(path);
  if (text.size() > 600) text = "..." + text.substr(text.size() - 600);
  return text;
}

// Starts a program with its output in `log`; the child ends when this thread
// does (a crashed test leaves no server behind). `keepFd` stays open in the
// child.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& log, int keepFd = -1) {
  // These pointer arrays borrow the callers' strings and are filled before the fork, so the child
  // need not allocate memory between fork and exec.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Taken before the fork so that the child can tell whether its parent has already gone. The
  // death signal is only sent for a parent that ends after prctl, so a child orphaned earlier has
  // to leave by itself.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    // A new process group: a terminal's Ctrl+C reaches the test, which ends them.
    ::setpgid(0, 0);
    if (nullFd >= 0) ::dup2(nullFd, 0);
    if (logFd >= 0) {
      ::dup2(logFd, 1);
      ::dup2(logFd, 2);
    }
    // Clears close-on-exec in the child's copy only. The descriptor keeps its number across exec,
    // which matters because Xvfb is given that number as an argument.
    if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (logFd >= 0) ::close(logFd);
  if (nullFd >= 0) ::close(nullFd);
  // A failed fork returns -1, which End ignores. A failed exec does not show here: the child just
  // exits with 127.
  return pid;
}

// Ends a child: TERM, then KILL when it has not ended after a while.
void End(pid_t& pid) {
  // kill with 0 or -1 would signal a whole process group or every process it may reach, so a child
  // that was never started must stop here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + kEndDeadline;
  int status = 0;
  while (true) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // Besides the normal end, an error such as ECHILD (already reaped) leaves the loop; only an
    // interrupted wait is tried again.
    if (r == pid || (r < 0 && errno != EINTR)) break;
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Forgetting the pid makes a second call harmless, as the number may by then belong to another
  // process.
  pid = -1;
}

// A true result also reaps the child, so the caller must drop the pid and not pass it to End.
bool Ended(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Inherited entries whose names are in `values` are left out first, so no overridden name appears
// twice. An empty map gives a plain copy of the environment.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& values) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (!values.count(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : values) env.push_back(name + "=" + value);
  return env;
}

// xcb hands out replies allocated with malloc, so they are released with free, not delete.
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
ReplyPtr<Reply> Own(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

}  // namespace

// Each resource is stored in the object as soon as it exists, so an early return lets the
// destructor clean up whatever had been started.
std::unique_ptr<Desktop> Desktop::Start(int width, int height, std::string& why) {
  const std::string xvfb = quenfor::test::FindPeerTool("Xvfb");
  const std::string openbox = quenfor::test::FindPeerTool("openbox");
  if (xvfb.empty() || openbox.empty()) {
    why = xvfb.empty() ? "Xvfb is not installed" : "openbox is not installed";
    return nullptr;
  }
  std::unique_ptr<Desktop> desktop(new Desktop);
  std::string folder = (std::filesystem::temp_directory_path() / "quenfor-desktop-XXXXXX").string();
  // mkdtemp replaces the X characters in place. folder_ is set only after it succeeds, so the
  // destructor never removes a folder that was not created here.
  if (!::mkdtemp(folder.data())) {
    why = std::string("no temporary folder: ") + std::strerror(errno);
    return nullptr;
  }
  desktop->folder_ = folder;
  std::filesystem::create_directories(folder + "/config");

  // Xvfb picks a free display and writes its number to the pipe once it
  // accepts connections.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  const std::string xvfbLog = folder + "/xvfb.log";
  desktop->xvfb_ = Spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                          std::to_string(width) + "x" + std::to_string(height) + "x24",
                          "-nolisten", "tcp", "-noreset"},
                         EnvironmentWith({}), xvfbLog, fds[1]);
  ::close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + kStartDeadline;
  // The number may arrive in pieces, so only the newline marks it complete: "99" is unfinished,
  // "99\n" gives display ":99". With the parent's write end closed above, an Xvfb that dies makes
  // read return 0 and ends the wait early.
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) == 0) break;
    char buffer[32];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    number.append(buffer, std::size_t(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    why = "Xvfb did not start: " + Tail(xvfbLog);
    return nullptr;
  }
  desktop->display_ = ":" + number.substr(0, number.find('\n'));

  desktop->connection_ = xcb_connect(desktop->display_.c_str(), nullptr);
  // xcb_connect returns a connection object even on failure, so the error has to be asked for; the
  // destructor still disconnects it.
  if (xcb_connection_has_error(desktop->connection_)) {
    why = "no connection to Xvfb on " + desktop->display_;
    return nullptr;
  }
  desktop->root_ = xcb_setup_roots_iterator(xcb_get_setup(desktop->connection_)).data->root;

  const std::string wmLog = folder + "/openbox.log";
  // Openbox's own defaults, not the user's configuration.
  desktop->wm_ = Spawn({openbox, "--sm-disable"},
                       EnvironmentWith({{"DISPLAY", desktop->display_},
                                        {"XDG_CONFIG_HOME", folder + "/config"}}),
                       wmLog);
  // The window manager runs once the root names its check window and that
  // window names itself.
  const std::string check = "_NET_SUPPORTING_WM_CHECK";
  while (true) {
    const std::vector<std::uint32_t> root = desktop->Cardinals(desktop->root_, check);
    if (!root.empty() && root[0] != 0) {
      const std::vector<std::uint32_t> self = desktop->Cardinals(root[0], check);
      if (!self.empty() && self[0] == root[0]) break;
    }
    if (Ended(desktop->wm_)) {
      // Ended has already reaped this child, so the destructor must not signal its pid.
      desktop->wm_ = -1;
      why = "openbox ended: " + Tail(wmLog);
      return nullptr;
    }
    // This is the deadline set before waiting for Xvfb, so both starts share the one allowance.
    if (Clock::now() >= deadline) {
      why = "openbox did not come up: " + Tail(wmLog);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return desktop;
}

// Also runs on a partly started desktop, hence the checks. The folder goes last because both
// children have their logs in it.
Desktop::~Desktop() {
  if (connection_) xcb_disconnect(connection_);
  End(wm_);
  End(xvfb_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// Interns the name, creating the atom if the server lacks it, and remembers it to save later round
// trips. A failed request gives 0 and is not remembered, so the next call asks again.
std::uint32_t Desktop::Atom(const std::string& name) const {
  static std::map<std::string, std::uint32_t> atoms;
  if (auto it = atoms.find(name); it != atoms.end()) return it->second;
  auto reply = Own(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, std::uint16_t(name.size()), name.c_str()),
      nullptr));
  const std::uint32_t atom = reply ? reply->atom : 0;
  if (atom) atoms[name] = atom;
  return atom;
}

// Accepts a property of any type but only in 32-bit format, and reads at most 4096 values. Window
// 0, a destroyed window and an absent property all give an empty list.
std::vector<std::uint32_t> Desktop::Cardinals(std::uint32_t window,
                                              const std::string& property) const {
  std::vector<std::uint32_t> values;
  if (!window) return values;
  auto reply = Own(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window, Atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
      nullptr));
  if (!reply || reply->format != 32) return values;
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes: 12 bytes make 3 values.
  values.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
  return values;
}

std::vector<std::uint32_t> Desktop::Stacking() const {
  return Cardinals(root_, "_NET_CLIENT_LIST_STACKING");
}

int Desktop::StackPosition(std::uint32_t window) const {
  const std::vector<std::uint32_t> stack = Stacking();
  for (std::size_t i = 0; i < stack.size(); ++i)
    if (stack[i] == window) return int(i);
  return -1;
}

bool Desktop::Above(std::uint32_t upper, std::uint32_t lower) const {
  const int u = StackPosition(upper), l = StackPosition(lower);
  // Without the checks for -1, a managed window at position 0 would count as above an unmanaged
  // one.
  return u >= 0 && l >= 0 && u > l;
}

std::uint32_t Desktop::ActiveWindow() const {
  const std::vector<std::uint32_t> active = Cardinals(root_, "_NET_ACTIVE_WINDOW");
  return active.empty() ? 0 : active[0];
}

std::optional<FrameExtents> Desktop::Extents(std::uint32_t window) const {
  const std::vector<std::uint32_t> e = Cardinals(window, "_NET_FRAME_EXTENTS");
  if (e.size() < 4) return std::nullopt;
  // The property lists left, right, top, bottom, the same order as the struct's fields.
  return FrameExtents{int(e[0]), int(e[1]), int(e[2]), int(e[3])};
}

std::optional<DesktopRect> Desktop::ClientPlace(std::uint32_t window) const {
  if (!window) return std::nullopt;
  auto geometry =
      Own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
  // The geometry's own x and y are relative to the parent, which is the frame once the window is
  // managed, so the position comes from translating the window's corner to the root.
  auto origin = Own(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
  if (!geometry || !origin) return std::nullopt;
  return DesktopRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

std::optional<DesktopRect> Desktop::FramePlace(std::uint32_t window) const {
  const std::optional<DesktopRect> client = ClientPlace(window);
  if (!client) return std::nullopt;
  // Without extents the borders count as zero and the result equals the client area. With borders
  // 1, 1, 20, 5, a 400x300 client at (101, 120) gives a 402x325 frame at (100, 100).
  const FrameExtents e = Extents(window).value_or(FrameExtents{});
  return DesktopRect{client->x - e.left, client->y - e.top, client->width + e.left + e.right,
                     client->height + e.top + e.bottom};
}

// Viewable is stricter than mapped: a mapped window inside an unmapped frame does not count.
bool Desktop::Viewable(std::uint32_t window) const {
  if (!window) return false;
  auto attributes = Own(xcb_get_window_attributes_reply(
      connection_, xcb_get_window_attributes(connection_, window), nullptr));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<std::string> Desktop::States(std::uint32_t window) const {
  std::vector<std::string> names;
  for (std::uint32_t atom : Cardinals(window, "_NET_WM_STATE")) {
    auto reply =
        Own(xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
    if (reply)
      names.emplace_back(xcb_get_atom_name_name(reply.get()),
                         std::size_t(xcb_get_atom_name_name_length(reply.get())));
  }
  return names;
}

bool Desktop::HasState(std::uint32_t window, const std::string& state) const {
  for (const std::string& s : States(window))
    if (s == state) return true;
  return false;
}

bool Desktop::Iconic(std::uint32_t window) const {
  const std::vector<std::uint32_t> state = Cardinals(window, "WM_STATE");
  return !state.empty() && state[0] == 3;  // IconicState
}

// An absent or empty first property falls through to the second. The bytes are returned without
// conversion, and the length is passed because the value has no terminating zero.
std::string Desktop::Title(std::uint32_t window) const {
  for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
    auto reply = Own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, Atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr));
    if (reply && reply->format == 8 && xcb_get_property_value_length(reply.get()) > 0)
      return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                         std::size_t(xcb_get_property_value_length(reply.get())));
  }
  return {};
}

}  // namespace test_support

namespace test_support {
namespace {

std::unique_ptr<Desktop>& Held() {
  static std::unique_ptr<Desktop> desktop;
  return desktop;
}

// Changed only by a failed start, so the first text stands until then.
std::string& Error() {
  static std::string error = "no desktop was started";
  return error;
}

}  // namespace

Desktop* ProcessDesktop() {
  return Held().get();
}

const std::string& DesktopError() {
  return Error();
}

// The environment is changed only after a successful start, and must be set before the
// QApplication is created, since Qt reads it then.
bool StartProcessDesktop(int width, int height) {
  std::string why;
  Held() = Desktop::Start(width, height, why);
  if (!Held()) {
    Error() = why;
    return false;
  }
  ::setenv("DISPLAY", Held()->Display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Plain X11 windows: no GL context, no session bus for accessibility.
  ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  return true;
}

// ProcessDesktop returns null from here on; the environment variables stay set.
void EndProcessDesktop() {
  Held().reset();
}

}  // namespace test_support
