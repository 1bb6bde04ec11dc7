// A desktop of the test's own: Xvfb with the openbox window manager on it, for
// what only a real window manager shows (which window is on top or active,
// where a framed window lands, what a minimise does). Its answers come from
// the window system itself, through a connection of its own (xcb), never from
// what Qt believes. Windows are named by their client window, as a top-level
// QWidget's winId() gives it (the window manager reparents it into a frame).
//
// A desktop test program links DesktopMain.cpp (quenfor_test ... DESKTOP): its
// main starts the desktop before anything else and points the process at it
// (DISPLAY, QT_QPA_PLATFORM=xcb), and ends both servers at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/PeerTool.h"

struct xcb_connection_t;

namespace test_support {

struct DesktopRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const DesktopRect&) const = default;
};

// Borders that the window manager's frame adds around a client window.
struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};

class Desktop {
 public:
  // Starts Xvfb with one screen of width x height and openbox on it, and waits
  // (with a generous deadline) until the window manager runs. Null on
  // failure, with the reason in `why`.
  static std::unique_ptr<Desktop> Start(int width, int height, std::string& why);
  ~Desktop();  // ends openbox, then Xvfb
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // ":N"
  const std::string& Display() const { return display_; }

  // The managed client windows, bottom to top (_NET_CLIENT_LIST_STACKING).
  std::vector<std::uint32_t> Stacking() const;
  // Position in Stacking(); -1 when the window is not managed.
  int StackPosition(std::uint32_t window) const;
  // Both are managed and `upper` lies above `lower`.
  bool Above(std::uint32_t upper, std::uint32_t lower) const;
  // The window manager's active window (_NET_ACTIVE_WINDOW); 0 when none.
  std::uint32_t ActiveWindow() const;
  // _NET_FRAME_EXTENTS; none until the window manager has framed the window.
  std::optional<FrameExtents> Extents(std::uint32_t window) const;
  // The client area on the root window.
  std::optional<DesktopRect> ClientPlace(std::uint32_t window) const;
  // The client area grown by the frame extents: where the frame lies.
  std::optional<DesktopRect> FramePlace(std::uint32_t window) const;
  // The window is mapped and viewable.
  bool Viewable(std::uint32_t window) const;
  // The names of the atoms in _NET_WM_STATE ("_NET_WM_STATE_HIDDEN", ...).
  std::vector<std::string> States(std::uint32_t window) const;
  bool HasState(std::uint32_t window, const std::string& state) const;
  // The ICCCM WM_STATE is IconicState (minimised).
  bool Iconic(std::uint32_t window) const;
  // The window's title (_NET_WM_NAME, else WM_NAME).
  std::string Title(std::uint32_t window) const;

 private:
  Desktop() = default;
  std::uint32_t Atom(const std::string& name) const;
  std::vector<std::uint32_t> Cardinals(std::uint32_t window, const std::string& property) const;

  std::string display_;
  std::string folder_;  // logs and openbox's configuration home
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
};

// The desktop of a desktop test program (DesktopMain.cpp), null when it could
// not start; DesktopError() says why.
Desktop* ProcessDesktop();
const std::string& DesktopError();
// For DesktopMain.cpp: starts the process's desktop and points the process at
// it (DISPLAY, QT_QPA_PLATFORM=xcb); false when it could not start.
bool StartProcessDesktop(int width, int height);
// Ends it (after the QApplication, whose connection must go first).
void EndProcessDesktop();

}  // namespace test_support

// Skips the test (fails it under CI) without the process's desktop.
#define QUENFOR_REQUIRE_DESKTOP()                                                     \
  QUENFOR_REQUIRE_PEER(::test_support::ProcessDesktop() != nullptr,                  \
                       "Xvfb with openbox (" + ::test_support::DesktopError() + ")")
