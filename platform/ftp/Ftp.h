// The FTP client stand-in over libcurl: connect with host, user and password,
// list, change directory, select the transfer type, upload a local file under
// a remote name, abort, count bytes, and raise the events a client window
// logs. Every operation runs on the calling thread and reports its events
// there, while it runs.
//
// The control connection is protected with TLS (explicit "AUTH TLS") when the
// server offers it, and the server's certificate must then check out; servers
// without TLS are used in plain FTP. Data connections are passive. The
// password is sent only to the server; no event or message carries it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ftp {

// Command codes of the failure and success events.
enum class Command {
  ChangeDir = 0,
  MakeDir = 1,
  Delete = 2,
  RemoveDir = 3,
  List = 4,
  Rename = 5,
  UpRestore = 6,
  DownRestore = 7,
  Download = 8,
  Upload = 9,
  Append = 10,
  ReInit = 11,
  Allocate = 12,
  NList = 13,
  DoCommand = 14,
  CurrentDir = 15,
};

// The event handlers; any may be empty.
struct FtpEvents {
  std::function<void()> onConnect;
  std::function<void()> onDisconnect;
  std::function<void(int number, const std::string& message)> onError;
  std::function<void(std::uint64_t sent)> onPacketSent;
  std::function<void(std::uint64_t received, std::uint64_t total)> onPacketRecvd;
  std::function<void()> onTransactionStart;
  std::function<void()> onTransactionStop;
  std::function<void()> onInvalidHost;
  std::function<void()> onAuthenticationFailed;
  std::function<void()> onAuthenticationNeeded;
  std::function<void()> onConnectionFailed;
  std::function<void()> onConnectionRequired;
  std::function<void()> onHostResolved;
  std::function<void(const std::string& line)> onListItem;
  std::function<void(Command)> onFailure;
  std::function<void(Command)> onSuccess;
  // Called often while a transfer runs (a window lets its events run here).
  std::function<void()> onBusy;
};

// Whether `name` may be used as a remote file name: not empty, not "." or
// "..", no "/" and no control characters.
bool IsSafeRemoteName(std::string_view name);
// Whether `host` names a host (optionally ":port" or "[v6]:port") and nothing
// else: no user part, path, spaces or control characters.
bool IsValidHost(std::string_view host);

class FtpClient {
 public:
  FtpClient();
  ~FtpClient();  // disconnects
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  std::string Host;  // "name", "name:port", "[v6]:port"
  std::string UserID;
  std::string Password;
  int Port = 21;  // used when Host names no port
  // Certificates to trust for TLS instead of the system's (tests).
  std::string CaFile;
  // Seconds allowed for the connection, and for any server reply or transfer stall.
  long ConnectTimeout = 20;
  long ResponseTimeout = 30;
  FtpEvents Events;

  bool Connected() const { return connected_; }
  // Logs in; false (with its events) when the host is invalid or cannot be
  // reached or the login is refused.
  bool Connect();
  void Disconnect();
  // Lists the current directory's names, one onListItem per line.
  bool Nlist();
  // Changes the current directory (relative, "..", or absolute with a leading "/").
  bool ChangeDir(const std::string& directory);
  // The current directory: "" for the login directory.
  std::string CurrentDir() const;
  // 1 text ("TYPE A"), 2 binary ("TYPE I").
  void Mode(int mode);
  // Announces the size of the next upload ("ALLO"; a server without it is not asked twice).
  void Allocate(std::uint64_t bytes);
  // Sends a local file under `remoteName` in the current directory.
  bool Upload(const std::string& localFile, const std::string& remoteName);
  // Stops the transfer in progress (safe from the onBusy and packet events,
  // and from another thread).
  void Abort() { abort_.store(true); }

  std::uint64_t BytesSent() const { return bytesSent_; }
  std::uint64_t BytesRecvd() const { return bytesRecvd_; }
  std::uint64_t BytesTotal() const { return bytesTotal_; }

 private:
  struct Curl;
  enum class Outcome { Ok, Failed, ConnectionLost };
  // A fresh request on the session's handle with the common options.
  bool Prepare();
  // Runs the prepared request and raises the events of a failure.
  Outcome Perform(Command command);
  std::string BaseUrl() const;
  std::string DirectoryUrl(const std::vector<std::string>& dir) const;
  void Fail(Command command, int number, const std::string& message);
  void LoseConnection();

  std::unique_ptr<Curl> curl_;
  bool connected_ = false;
  bool busy_ = false;  // inside a request (its events may run other code)
  bool disconnectLater_ = false;
  bool binary_ = true;
  std::uint64_t allocate_ = 0;
  bool haveAllocate_ = false;
  std::vector<std::string> dir_;  // from the login directory
  bool absolute_ = false;         // dir_ counts from "/"
  std::atomic<bool> abort_{false};
  std::uint64_t bytesSent_ = 0;
  std::uint64_t bytesRecvd_ = 0;
  std::uint64_t bytesTotal_ = 0;
};

}  // namespace platform::ftp
