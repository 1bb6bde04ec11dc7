/*
 * Carries short request and answer exchanges over Unix-domain sockets, one exchange to a
 * connection. On the sending side, the find and copy-data calls go through transact, which
 * connects, checks the peer, writes a fixed header plus payload and reads a fixed answer under one
 * deadline. On the receiving side, openAt binds the socket, pump accepts waiting connections and
 * serve handles them one after another on the caller's thread. Both sides share the byte-packing
 * helpers and the peer check, so a change to the header layout must be made in transact and serve
 * together.
 */
#include "platform/messaging/Messaging.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/Paths.h"

namespace platform::messaging {

namespace {

using Clock = std::chrono::steady_clock;

// put32 sends the low byte first, so this value leaves as 0x51 0x43 0x50 0x59, which reads "QCPY"
// on the wire.
constexpr std::uint32_t kMagic = 0x59504351;  // "QCPY"
constexpr std::uint32_t kKindFind = 1;
constexpr std::uint32_t kKindCopyData = 2;
constexpr std::uint32_t kStatusDone = 0;
constexpr std::uint32_t kStatusRefused = 1;
// The fields add up as 4 + 4 + 8 + 8 + 8 bytes, at offsets 0, 4, 8, 16 and 24.
constexpr std::size_t kRequestSize = 32;
constexpr std::size_t kAnswerSize = 16;

// Null selects kernelCredentials. It is atomic so that the source can be swapped while another
// thread checks a peer.
std::atomic<PeerCredentialsFn> gCredentials{nullptr};

bool kernelCredentials(int fd, ucred* out) {
  socklen_t len = sizeof(ucred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, out, &len) == 0 && len == sizeof(ucred);
}

// Shifting rather than copying memory makes the byte order independent of the host's.
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Waits until fd is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  // Loops because poll can be interrupted, or can return early when the remaining time was capped;
  // the time left is worked out afresh each round.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd, events, 0};
    // The cap keeps the conversion to int in range. With 0 ms left, poll still looks once without
    // blocking.
    const int r = ::poll(&p, 1, int(std::min<long long>(left.count(), 1000000)));
    // A hang-up or error counts as ready, so that the caller's next recv or send reports what
    // happened.
    if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool readAll(int fd, std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    // MSG_DONTWAIT keeps recv from blocking even on the blocking sockets that connectTo makes; all
    // waiting is left to waitFor, which knows the deadline.
    const ssize_t n = ::recv(fd, data + done, size - done, MSG_DONTWAIT);
    if (n > 0) {
      done += std::size_t(n);
      continue;
    }
    if (n == 0) return false;  // the peer went
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!waitFor(fd, POLLIN, deadline)) return false;
  }
  return true;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE could end
    // the process.
    const ssize_t n = ::send(fd, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!waitFor(fd, POLLOUT, deadline)) return false;
  }
  return true;
}

bool fillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // The path must be shorter than sun_path, so that at least one zero byte from the memset remains
  // as its terminator.
  if (path.empty() || path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// A connected client socket to path, or -1.
int connectTo(const std::string& path) {
  sockaddr_un address;
  if (!fillAddress(path, &address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Zero is drawn again because FindWindowAt reads a zero handle as no window and a closed receiver
// holds 0.
std::uint64_t newHandle() {
  std::random_device device;
  std::uint64_t h = 0;
  while (h == 0) h = (std::uint64_t(device()) << 32) ^ device();
  return h;
}

// One request and its answer over a fresh connection to a same-user window.
std::optional<std::int64_t> transact(const std::string& path, std::uint32_t kind,
                                     std::uint64_t wParam, std::uint64_t dwData,
                                     std::span<const std::uint8_t> data,
                                     std::chrono::milliseconds timeout) {
  if (data.size() > kMaxCopyData) return std::nullopt;
  const int fd = connectTo(path);
  if (fd < 0) return std::nullopt;
  std::optional<std::int64_t> result;
  if (PeerIsSameUser(fd)) {
    // One deadline covers the header, the payload and the wait for the answer, so on the receiving
    // side the handler's running time counts against it too.
    const auto deadline = Clock::now() + timeout;
    std::uint8_t head[kRequestSize];
    put32(head, kMagic);
    put32(head + 4, kind);
    put64(head + 8, wParam);
    put64(head + 16, dwData);
    put64(head + 24, data.size());
    std::uint8_t answer[kAnswerSize];
    // The steps short-circuit: a failed write, a late or cut-off answer, a wrong magic or a
    // refused status leaves result empty, and the socket is still closed below.
    if (writeAll(fd, head, sizeof(head), deadline) &&
        (data.empty() || writeAll(fd, data.data(), data.size(), deadline)) &&
        readAll(fd, answer, sizeof(answer), deadline) && get32(answer) == kMagic &&
        get32(answer + 4) == kStatusDone)
      result = std::int64_t(get64(answer + 8));
  }
  ::close(fd);
  return result;
}

}  // namespace

void setPeerCredentialsSource(PeerCredentialsFn fn) {
  gCredentials.store(fn);
}

bool PeerIsSameUser(int fd) {
  ucred cred{};
  const PeerCredentialsFn fn = gCredentials.load();
  // Credentials that cannot be obtained count as a different user.
  if (!(fn ? fn(fd, &cred) : kernelCredentials(fd, &cred))) return false;
  return cred.uid == ::geteuid();
}

std::string SocketPathFor(std::string_view caption) {
  if (caption.empty()) return {};
  static const char hex[] = "0123456789ABCDEF";
  std::string name = "win-";
  // The unsigned type keeps bytes above 127 positive for the hex table: 0xE9 gives hex[14] and
  // hex[9], so "%E9". Because '%' and '/' are escaped as well, two captions cannot share a name
  // and a caption cannot add a folder level; "A b" becomes "win-A%20b.sock".
  for (unsigned char c : caption) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      name += char(c);
    } else {
      name += '%';
      name += hex[c >> 4];
      name += hex[c & 15];
    }
  }
  name += ".sock";
  const std::string path = win::privateFile(name);
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) return {};
  return path;
}

Receiver::Receiver() = default;

Receiver::~Receiver() {
  close();
}

LONG Receiver::open(std::string_view caption, CopyDataHandler handler) {
  const std::string path = SocketPathFor(caption);
  // An unusable caption returns before openAt runs, so an earlier registration stays open in this
  // case.
  if (path.empty()) return ERROR_INVALID_NAME;
  return openAt(path, std::move(handler));
}

LONG Receiver::openAt(const std::string& path, CopyDataHandler handler) {
  // The earlier registration is dropped first, so any failure below leaves the receiver closed.
  close();
  sockaddr_un address;
  if (!fillAddress(path, &address)) return ERROR_INVALID_NAME;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return win::win32FromErrno(errno, ERROR_CANTOPEN);
  auto bindIt = [&] { return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)); };
  if (bindIt() != 0) {
    if (errno != EADDRINUSE) {
      // errno is translated before close, which may overwrite it.
      const LONG rc = win::win32FromErrno(errno, ERROR_CANTOPEN);
      ::close(fd);
      return rc;
    }
    // A window of a live process holds the caption; a dead one's socket is replaced.
    const int probe = connectTo(path);
    // Something accepted the connection, so the path is in use and its file must stay.
    if (probe >= 0) {
      ::close(probe);
      ::close(fd);
      return ERROR_ALREADY_EXISTS;
    }
    struct stat st;
    // lstat does not follow a symbolic link, so only a socket found at the path itself is removed;
    // an ordinary file or a link makes the call fail instead. The second bind also fails if
    // another process has taken the path in between.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0 ||
        bindIt() != 0) {
      ::close(fd);
      return ERROR_ALREADY_EXISTS;
    }
  }
  if (::listen(fd, 8) != 0) {
    const LONG rc = win::win32FromErrno(errno, ERROR_CANTOPEN);
    ::unlink(path.c_str());
    ::close(fd);
    return rc;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    // The file's identity is kept so that close can tell this socket file from a later one at the
    // same path.
    inode_ = st.st_ino;
    device_ = st.st_dev;
  }
  // The members are set only after every step that can report an error, so fd_ >= 0 means a
  // listening socket.
  fd_ = fd;
  path_ = path;
  handle_ = newHandle();
  handler_ = std::move(handler);
  return ERROR_SUCCESS;
}

void Receiver::close() {
  // Makes a repeated close do nothing, including the one from the destructor after an explicit
  // close.
  if (fd_ < 0) return;
  struct stat st;
  // If the path now names another file, perhaps a newer receiver's socket, it is left in place.
  if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_ && st.st_dev == device_)
    ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
  handle_ = 0;
  handler_ = nullptr;
}

int Receiver::pump(std::chrono::milliseconds perConnection) {
  int handled = 0;
  // fd_ is read again on each round because a handler may close the receiver, which ends the loop.
  // The handler must not destroy the receiver, since this loop still uses it.
  while (fd_ >= 0) {
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) {
      // An interrupted call, or a client that left the queue before being accepted, does not stop
      // the others from being served.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // nothing waiting (or the socket failed)
    }
    serve(connection, perConnection, &handled);
    ::close(connection);
  }
  return handled;
}

void Receiver::serve(int connection, std::chrono::milliseconds perConnection, int* handled) {
  if (!PeerIsSameUser(connection)) {
    ++refused_;
    return;  // not a byte is read from another user
  }
  const auto deadline = Clock::now() + perConnection;
  std::uint8_t head[kRequestSize];
  // The write result is ignored: a sender that has gone changes neither count. writeAll tries to
  // send before it looks at the deadline, so an answer can still go out after a handler that
  // outran it.
  auto answer = [&](std::uint32_t status, std::int64_t result) {
    std::uint8_t a[kAnswerSize];
    put32(a, kMagic);
    put32(a + 4, status);
    put64(a + 8, std::uint64_t(result));
    writeAll(connection, a, sizeof(a), deadline);
  };
  // A peer that does not speak the protocol is dropped without an answer.
  if (!readAll(connection, head, sizeof(head), deadline) || get32(head) != kMagic) {
    ++refused_;
    return;
  }
  const std::uint32_t kind = get32(head + 4);
  const std::uint64_t size = get64(head + 24);
  // The size is checked before any memory is reserved for it, and a find request must carry no
  // payload.
  if ((kind != kKindFind && kind != kKindCopyData) || size > kMaxCopyData ||
      (kind == kKindFind && size != 0)) {
    ++refused_;
    answer(kStatusRefused, 0);
    return;
  }
  if (kind == kKindFind) {
    // The handle crosses as a signed number and FindWindowAt casts it back, so one with the top
    // bit set survives unchanged. Find requests do not add to pump's count.
    answer(kStatusDone, std::int64_t(handle_));
    return;
  }
  std::vector<std::uint8_t> data;
  try {
    data.resize(std::size_t(size));
  } catch (const std::bad_alloc&) {
    // A payload that does not fit in memory refuses this one request and lets pump go on.
    ++refused_;
    answer(kStatusRefused, 0);
    return;
  }
  if (!data.empty() && !readAll(connection, data.data(), data.size(), deadline)) {
    ++refused_;
    return;
  }
  CopyDataMessage message;
  message.wParam = get64(head + 8);
  message.dwData = get64(head + 16);
  // The span points into the local vector, so a handler that needs the bytes later must copy them.
  message.data = data;
  std::int64_t result = 0;
  // The handler may close this receiver; keep what the answer needs.
  CopyDataHandler handler = handler_;
  // Without a handler the message still counts as handled and is answered with 0.
  if (handler) result = handler(message);
  ++*handled;
  answer(kStatusDone, result);
}

std::optional<WindowRef> FindWindow(std::string_view caption) {
  const std::string path = SocketPathFor(caption);
  if (path.empty()) return std::nullopt;
  return FindWindowAt(path);
}

std::optional<WindowRef> FindWindowAt(const std::string& path) {
  const auto handle = transact(path, kKindFind, 0, 0, {}, std::chrono::seconds(5));
  if (!handle || *handle == 0) return std::nullopt;
  return WindowRef{path, std::uint64_t(*handle)};
}

std::optional<std::int64_t> SendCopyData(const WindowRef& window, std::uint64_t wParam,
                                         std::uint64_t dwData, std::span<const std::uint8_t> data,
                                         std::chrono::milliseconds timeout) {
  // Only the path is used, so the message goes to whichever receiver holds it now. An empty result
  // does not prove that the handler never ran, since the timeout may pass while it works; a result
  // of 0 is a real answer.
  return transact(window.path, kKindCopyData, wParam, dwData, data, timeout);
}

}  // namespace platform::messaging
