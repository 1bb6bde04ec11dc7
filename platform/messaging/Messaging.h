// FindWindow and WM_COPYDATA between processes of one user.
//
// A window that wants to be found registers its caption with a Receiver: a
// Unix-domain stream socket "win-<caption>.sock" in the private folder
// (platform/win Paths.h), the caption's bytes other than letters, digits,
// '.', '_' and '-' written as "%XX". FindWindow connects to it and asks for the
// window's handle; SendCopyData delivers one message (wParam, dwData and the
// payload) and waits for the receiver's answer, as SendMessage does. The
// receiver runs its handler on the thread that calls pump(); an event loop
// calls pump() whenever fd() is readable.
//
// Both ends accept only a peer of the same user: the receiver checks every
// connection with SO_PEERCRED before reading a byte of it, and the sender
// checks the receiver it reached before writing one.
//
// Wire format, all little-endian. Request: magic "QCPY" (u32), kind (u32:
// 1 find, 2 copy data), wParam (u64), dwData (u64), size (u64), then size
// bytes. Answer: magic "QCPY" (u32), status (u32: 0 done, 1 refused), result
// (i64: the window's handle for find, the handler's answer for copy data).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

namespace platform::messaging {

// The largest payload a receiver takes (larger requests are refused unread).
inline constexpr std::uint64_t kMaxCopyData = std::uint64_t(256) << 20;

// WM_COPYDATA as the receiver sees it; data belongs to the sender's message
// and is valid only during the handler.
struct CopyDataMessage {
  std::uint64_t wParam = 0;
  std::uint64_t dwData = 0;
  std::span<const std::uint8_t> data;
};
using CopyDataHandler = std::function<std::int64_t(const CopyDataMessage&)>;

// The credentials of a connected socket's peer; false when unknown. Tests
// replace the source to reach the refusal paths (null restores SO_PEERCRED).
using PeerCredentialsFn = bool (*)(int fd, ucred* out);
void setPeerCredentialsSource(PeerCredentialsFn fn);
// True when the peer is of this process's user.
bool PeerIsSameUser(int fd);

// The socket path of a caption; "" when the private folder is refused or the
// path would be too long for a socket address.
std::string SocketPathFor(std::string_view caption);

// A found window: where to reach it and the handle it gave.
struct WindowRef {
  std::string path;
  std::uint64_t handle = 0;
};

class Receiver {
 public:
  Receiver();
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Registers the caption. ERROR_ALREADY_EXISTS when a live window holds it
  // (a socket left behind by an ended process is replaced).
  LONG open(std::string_view caption, CopyDataHandler handler);
  // The same at an explicit socket path.
  LONG openAt(const std::string& path, CopyDataHandler handler);
  // Unregisters; the socket file goes only when it is still this one.
  void close();
  bool isOpen() const { return fd_ >= 0; }
  // The listening socket (non-blocking), -1 when closed.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The window's handle (never 0 while open): what FindWindow answers.
  std::uint64_t handle() const { return handle_; }
  // Serves every connection waiting now; each is read with a deadline of
  // `perConnection`. Answers the number of copy-data messages handled.
  int pump(std::chrono::milliseconds perConnection = std::chrono::seconds(10));
  // Connections refused so far (another user, or a malformed request).
  int refused() const { return refused_; }

 private:
  void serve(int connection, std::chrono::milliseconds deadline, int* handled);
  int fd_ = -1;
  std::string path_;
  ino_t inode_ = 0;
  dev_t device_ = 0;
  std::uint64_t handle_ = 0;
  CopyDataHandler handler_;
  int refused_ = 0;
};

// FindWindow: the window that registered this caption, if it lives and is of
// this user.
std::optional<WindowRef> FindWindow(std::string_view caption);
std::optional<WindowRef> FindWindowAt(const std::string& path);

// SendMessage(WM_COPYDATA): delivers the message and waits for the answer;
// none when the window is gone, refused it, is of another user, or gave no
// answer within `timeout`.
std::optional<std::int64_t> SendCopyData(
    const WindowRef& window, std::uint64_t wParam, std::uint64_t dwData,
    std::span<const std::uint8_t> data,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace platform::messaging
