/*
 * Exercises copy-data messages between processes over Unix sockets: a Receiver opens a socket
 * named after a window caption, a sender finds it by that caption, sends a payload and gets the
 * handler's number back. The fixture points XDG_RUNTIME_DIR at a temporary folder, so the socket
 * paths land there, and pumps the receiver on a second thread while the test thread sends. Several
 * tests replace the source of peer credentials to play another user on one side, and one forks
 * real processes under another uid. Because handlers run on the serving thread, tests mostly stop
 * it before they read what a handler stored.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "platform/messaging/Messaging.h"

namespace fs = std::filesystem;
using namespace platform::messaging;

namespace {

// A private folder of the test's own, and a receiver served on a thread.
class MessagingTest : public ::testing::Test {
 protected:
  // mkdtemp writes the unique name over the XXXXXX in place, so dir_ is taken from the string
  // after the call. The environment has to be changed before a test asks for a socket path.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quenfor-msg-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_ = v;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  // The serving thread ends before its folder is removed. The credentials source is reset here
  // too, since a failed assertion can leave a test before its own reset. An empty saved_ stands
  // for a variable that was not set.
  void TearDown() override {
    StopServing();
    setPeerCredentialsSource(nullptr);
    if (saved_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // Serves `r` on a thread until StopServing.
  void Serve(Receiver& r) {
    stop_ = false;
    server_ = std::thread([this, &r] {
      while (!stop_) {
        // The 20 ms limit lets the loop look at stop_ again when no one connects, which bounds how
        // long StopServing waits.
        pollfd p{r.fd(), POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) r.pump(std::chrono::milliseconds(500));
      }
    });
  }
  // May be called more than once: after the first join the thread is no longer joinable, so the
  // call from TearDown does nothing.
  void StopServing() {
    stop_ = true;
    if (server_.joinable()) server_.join();
  }
  // A raw connection to a socket path, -1 on failure.
  static int Connect(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed struct then supplies the
    // terminator.
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  std::string dir_;
  std::string saved_;
  std::thread server_;
  std::atomic<bool> stop_{false};
};

TEST_F(MessagingTest, FindAndSendDeliverThePayloadAndTheAnswer) {
  Receiver r;
  std::vector<std::uint8_t> got;
  std::uint64_t gotW = 0, gotD = 0;
  ASSERT_EQ(r.open("Quenfor TWAIN",
                   [&](const CopyDataMessage& m) {
                     // Copies the bytes because the test looks at them after the handler has
                     // returned.
                     got.assign(m.data.begin(), m.data.end());
                     gotW = m.wParam;
                     gotD = m.dwData;
                     return std::int64_t(m.data.size()) * 2;
                   }),
            ERROR_SUCCESS);
  // The socket lives in the private folder under the encoded caption.
  EXPECT_EQ(r.path(), dir_ + "/quenfor/win-Quenfor%20TWAIN.sock");
  struct stat st;
  ASSERT_EQ(::lstat(r.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  Serve(r);

  const auto window = FindWindow("Quenfor TWAIN");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->handle, r.handle());
  // The caption has to match as a whole; a longer one that begins the same finds nothing.
  EXPECT_FALSE(FindWindow("Quenfor TWAIN2"));

  // 3145735 bytes, far more than one socket read is likely to return, so both sides have to loop
  // over partial transfers. The odd 7 keeps the length off any round block size. The expected
  // answer is twice that, 6291470.
  std::vector<std::uint8_t> payload(3 * 1024 * 1024 + 7);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = std::uint8_t(i * 31 + 7);
  const auto answer = SendCopyData(*window, window->handle, 0, payload);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::int64_t(payload.size()) * 2);
  // Joining the thread before reading got, gotW and gotD makes the handler's writes visible here
  // without a lock.
  StopServing();
  EXPECT_EQ(got, payload);
  EXPECT_EQ(gotW, r.handle());
  EXPECT_EQ(gotD, 0u);
  EXPECT_EQ(r.refused(), 0);
}

// Three things can sit at a socket path: a live receiver, which blocks a second one; a dead
// socket, which is replaced; and an ordinary file, which is kept and makes the open fail.
TEST_F(MessagingTest, OneLiveWindowPerCaptionAndLeftoversAreReplaced) {
  Receiver first;
  ASSERT_EQ(first.open("W", [](const CopyDataMessage&) { return 1; }), ERROR_SUCCESS);
  Receiver second;
  EXPECT_EQ(second.open("W", [](const CopyDataMessage&) { return 2; }), ERROR_ALREADY_EXISTS);
  first.close();
  EXPECT_FALSE(fs::exists(dir_ + "/quenfor/win-W.sock"));

  // A socket left behind by an ended process is taken over.
  const std::string path = SocketPathFor("W");
  {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    // Binding creates the file and closing the descriptor does not remove it, which is the state a
    // process leaves when it ends without close().
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ::close(fd);  // the file stays, nobody listens
  }
  EXPECT_EQ(second.open("W", [](const CopyDataMessage&) { return 2; }), ERROR_SUCCESS);
  // A file that is not a socket is never removed.
  Receiver third;
  const std::string plain = dir_ + "/quenfor/plain";
  { std::ofstream(plain) << "x"; }
  EXPECT_NE(third.openAt(plain, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(plain));
}

TEST_F(MessagingTest, CaptionsAreEncodedAndOverlongPathsRefused) {
  EXPECT_EQ(SocketPathFor("a/b"), dir_ + "/quenfor/win-a%2Fb.sock");
  // The caption's two dots stay as they are and the third belongs to the suffix. The win- prefix
  // keeps the result a plain file name instead of the parent folder.
  EXPECT_EQ(SocketPathFor(".."), dir_ + "/quenfor/win-...sock");
  EXPECT_EQ(SocketPathFor(""), "");
  // An empty string reports a path that cannot be used; 200 characters alone exceed what sun_path
  // holds. open() turns this into ERROR_INVALID_NAME.
  EXPECT_EQ(SocketPathFor(std::string(200, 'x')), "");
  Receiver r;
  EXPECT_EQ(r.open(std::string(200, 'x'), nullptr), ERROR_INVALID_NAME);
}

// Credentials of another user for one side only: the receiver's peer (the
// sender's socket) has no name; the sender's peer is the receiver's socket.
bool peerIsNamed(int fd) {
  sockaddr_un a{};
  socklen_t len = sizeof(a);
  // For an unnamed peer the returned length covers no part of sun_path, so the length is tested
  // before the first character is looked at.
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
         len > socklen_t(offsetof(sockaddr_un, sun_path)) && a.sun_path[0] != '\0';
}
// Reports success with the current user, or with a uid one higher when another user is wanted. Any
// uid that differs from the effective one will do.
bool credentials(ucred* out, bool other) {
  out->pid = 1;
  out->uid = ::geteuid() + (other ? 1 : 0);
  out->gid = ::getegid();
  return true;
}
bool senderIsOtherUser(int fd, ucred* out) {
  return credentials(out, !peerIsNamed(fd));
}
bool receiverIsOtherUser(int fd, ucred* out) {
  return credentials(out, peerIsNamed(fd));
}
// Fails for the receiver's view of the sender, as if the credentials could not be read, while the
// sender's view of the receiver stays good. An unknown peer has to be refused like a foreign one.
bool senderUnknown(int fd, ucred* out) {
  return peerIsNamed(fd) && credentials(out, false);
}

TEST_F(MessagingTest, TheReceiverRefusesAnotherUserBeforeReadingAByte) {
  for (PeerCredentialsFn fn : {&senderIsOtherUser, &senderUnknown}) {
    Receiver r;
    int calls = 0;
    ASSERT_EQ(r.open("Refuse", [&](const CopyDataMessage&) { return ++calls; }), ERROR_SUCCESS);
    // A complete, well-formed request: only the credentials are wrong.
    const int raw = Connect(r.path());
    ASSERT_GE(raw, 0);
    // The 32-byte header in full: the four magic letters, kind 2 in the low byte of the next
    // field, and zeros for the rest, including a payload size of 0.
    std::uint8_t request[32] = {'Q', 'C', 'P', 'Y', 2};
    // The listening socket queues the connection, so the request can be sent before pump() runs.
    // The bytes are already waiting when the credentials are checked.
    ASSERT_EQ(::send(raw, request, sizeof(request), MSG_NOSIGNAL), ssize_t(sizeof(request)));
    setPeerCredentialsSource(fn);
    EXPECT_EQ(r.pump(std::chrono::milliseconds(200)), 0);
    EXPECT_EQ(r.refused(), 1);
    char byte = 0;
    EXPECT_LE(::recv(raw, &byte, 1, 0), 0);  // closed (or reset) without an answer
    ::close(raw);
    // The same request through the sender is refused as well.
    Serve(r);
    const std::uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_FALSE(SendCopyData(WindowRef{r.path(), r.handle()}, 0, 0, data));
    EXPECT_FALSE(FindWindowAt(r.path()));
    StopServing();
    setPeerCredentialsSource(nullptr);
    // Covers the raw request, the send and the find. The thread has been joined, so the count is
    // final.
    EXPECT_EQ(calls, 0);
  }
}

// The mirror of the test before: the receiver would accept this peer, so the refusal has to come
// from the sender's own check.
TEST_F(MessagingTest, TheSenderRefusesAReceiverOfAnotherUser) {
  Receiver r;
  int calls = 0;
  ASSERT_EQ(r.open("Theirs", [&](const CopyDataMessage&) { return ++calls; }), ERROR_SUCCESS);
  Serve(r);
  setPeerCredentialsSource(&receiverIsOtherUser);
  const std::uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_FALSE(FindWindow("Theirs"));
  EXPECT_FALSE(SendCopyData(WindowRef{r.path(), r.handle()}, 0, 0, data));
  setPeerCredentialsSource(nullptr);
  StopServing();
  EXPECT_EQ(calls, 0);
}

TEST_F(MessagingTest, AUserDroppedToAnotherUidIsRefusedBothWays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another uid";
  // A folder both users can reach, so that only the credential check stands between them.
  const std::string shared = dir_ + "/shared";
  fs::create_directory(shared);
  // mkdtemp creates the folder for its owner alone; without this the other uid would fail on the
  // path and not on the credentials.
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(shared, fs::perms::all);
  const uid_t nobody = 65534;

  // Another user's process sends to this receiver.
  Receiver r;
  int calls = 0;
  ASSERT_EQ(r.openAt(shared + "/mine.sock", [&](const CopyDataMessage&) { return ++calls; }),
            ERROR_SUCCESS);
  ::chmod(r.path().c_str(), 0777);
  // The child leaves through _exit so that it does not run the fixture's TearDown and delete the
  // folder under the parent. Its exit codes tell the cases apart: 0 for refused, 1 for answered,
  // 10 when the uid could not be dropped.
  const pid_t sender = fork();
  if (sender == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(10);
    // The child skips its own check of the receiver: it is the receiver's check under test.
    setPeerCredentialsSource([](int, ucred* out) {
      // Returns the child's own uid for any peer. The override is set after the fork, so the
      // parent keeps the real source.
      out->uid = ::geteuid();
      return true;
    });
    const std::uint8_t data[3] = {9, 9, 9};
    const auto a =
        SendCopyData(WindowRef{shared + "/mine.sock", 1}, 0, 0, data, std::chrono::seconds(30));
    _exit(a ? 1 : 0);
  }
  // Serve until the child has given up.
  int status = 0;
  // The parent has to pump while it waits, since the child may block until its connection is
  // handled. WNOHANG returns 0 as long as the child is running.
  while (::waitpid(sender, &status, WNOHANG) == 0) {
    pollfd p{r.fd(), POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) r.pump(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_GE(r.refused(), 1);

  // Another user's receiver is not sent to.
  int ready[2];
  // The pipe replaces a guess at timing: the child writes one byte once its socket is open and
  // reachable, and the parent reads it before connecting.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t receiver = fork();
  if (receiver == 0) {
    ::close(ready[0]);
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(10);
    Receiver theirs;
    int got = 0;
    if (theirs.openAt(shared + "/theirs.sock", [&](const CopyDataMessage&) { return ++got; }) !=
        ERROR_SUCCESS)
      _exit(11);
    ::chmod(theirs.path().c_str(), 0777);
    const char c = 'r';
    if (::write(ready[1], &c, 1) != 1) _exit(12);
    // Serves for a while; a message that reaches the handler fails the test.
    for (int i = 0; i < 100 && got == 0; ++i) {
      // With no traffic, 100 rounds of 20 ms come to about 2 seconds, after which the child exits
      // with 0.
      pollfd p{theirs.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) theirs.pump(std::chrono::milliseconds(500));
    }
    _exit(got == 0 ? 0 : 1);
  }
  ::close(ready[1]);
  char c = 0;
  // If the child ends early the read returns 0 and the assertion fails. That relies on the parent
  // having closed its own write end; otherwise the read would block.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  const std::uint8_t data[3] = {7, 7, 7};
  EXPECT_FALSE(FindWindowAt(shared + "/theirs.sock"));
  EXPECT_FALSE(
      SendCopyData(WindowRef{shared + "/theirs.sock", 1}, 0, 0, data, std::chrono::seconds(5)));
  ASSERT_EQ(::waitpid(receiver, &status, 0), receiver);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(MessagingTest, MalformedAndTruncatedRequestsNeverReachTheHandler) {
  Receiver r;
  int calls = 0;
  ASSERT_EQ(r.open("Fuzz", [&](const CopyDataMessage&) { return ++calls; }), ERROR_SUCCESS);
  // The fixed seed gives the same junk in each run with a given library, so a failure can be
  // repeated.
  std::mt19937 gen(1234);
  // Builds a 32-byte header with the magic at 0, the kind at 4 and the payload size at 24. On a
  // little-endian machine 0x59504351 is stored as 51 43 50 59, the letters Q C P Y.
  auto header = [](std::uint32_t magic, std::uint32_t kind, std::uint64_t size) {
    std::vector<std::uint8_t> h(32, 0);
    std::memcpy(h.data(), &magic, 4);
    std::memcpy(h.data() + 4, &kind, 4);
    std::memcpy(h.data() + 24, &size, 8);
    return h;
  };
  std::vector<std::vector<std::uint8_t>> requests;
  requests.push_back({});                                 // nothing at all
  requests.push_back(header(0x59504351, 2, 10));          // payload missing
  requests.push_back(header(0x59504351, 2, 1ull << 40));  // far too large
  // Adding the 32 header bytes to this size in 64 bits would give 31, so a check on the sum alone
  // would let it pass.
  requests.push_back(header(0x59504351, 2, ~0ull));       // wraps
  requests.push_back(header(0x59504351, 7, 0));           // unknown kind
  requests.push_back(header(0x59504351, 1, 5));           // find with a payload
  requests.push_back(header(0x12345678, 2, 0));           // wrong magic
  auto cut = header(0x59504351, 2, 0);
  cut.resize(17);
  requests.push_back(cut);  // truncated header
  for (int i = 0; i < 40; ++i) {
    // Lengths from 1 to 80 fall on both sides of the 32-byte header.
    std::vector<std::uint8_t> junk(std::uniform_int_distribution<int>(1, 80)(gen));
    for (auto& b : junk) b = std::uint8_t(gen());
    requests.push_back(junk);
  }
  for (const auto& request : requests) {
    const int fd = Connect(r.path());
    ASSERT_GE(fd, 0);
    if (!request.empty()) {
      ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    }
    ::shutdown(fd, SHUT_WR);
    // Runs on the test's own thread. The request and its end are already in the socket, so a short
    // payload shows up as end of data.
    r.pump(std::chrono::milliseconds(200));
    ::close(fd);
  }
  EXPECT_EQ(calls, 0);
  // 8 crafted and 40 random requests make 48, so at least 47 must be counted. The one allowed to
  // go uncounted is the connection that sent nothing.
  EXPECT_GE(r.refused(), int(requests.size()) - 1);
  // The receiver still works afterwards.
  Serve(r);
  const std::uint8_t data[2] = {1, 2};
  const auto window = FindWindow("Fuzz");
  ASSERT_TRUE(window);
  EXPECT_EQ(SendCopyData(*window, 0, 0, data), 1);
}

// Size starts at 99, so the 0 has to come from the handler. The answer -5 checks that a negative
// number travels back as an answer and is not taken for a failure.
TEST_F(MessagingTest, AnEmptyPayloadIsAMessageToo) {
  Receiver r;
  std::size_t size = 99;
  ASSERT_EQ(r.open("E",
                   [&](const CopyDataMessage& m) {
                     size = m.data.size();
                     return -5;
                   }),
            ERROR_SUCCESS);
  Serve(r);
  const auto window = FindWindow("E");
  ASSERT_TRUE(window);
  EXPECT_EQ(SendCopyData(*window, 0, 42, {}), -5);
  StopServing();
  EXPECT_EQ(size, 0u);
}

}  // namespace
