/*
 * Runs FTP requests one at a time on a single libcurl easy handle, which keeps the logged-in
 * control connection open between them. The client tracks the current directory itself, as a list
 * of names, and builds a full URL from it for each request. A command first checks the busy and
 * connected flags, then has Prepare reset the handle's options, adds its own and lets Perform run
 * the request and turn failures into events. Event handlers run on the same thread in the middle
 * of this, so the busy flag refuses nested commands and puts off freeing the handle until libcurl
 * has returned.
 */
#include "platform/ftp/Ftp.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform::ftp {
namespace {

// libcurl's global setup has to come before other use of the library, and call_once lets several
// clients be constructed on different threads without running it twice.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool HasControl(std::string_view text) {
  // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 names, would
  // otherwise be negative and count as control characters.
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// Splits on '/', dropping empty parts.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Using <= lets the loop handle a path that ends in a slash: "/a//b/" gives "a" and "b", and the
  // final round at start == size finds nothing and breaks.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::size_t ReadFromFile(char* buffer, std::size_t size, std::size_t count, void* file) {
  return std::fread(buffer, size, count, static_cast<std::FILE*>(file));
}

// Returning the full byte count tells libcurl that the data was accepted; a smaller number would
// make it fail the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Stands in for libcurl's default writer, which would print received data to standard output.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

}  // namespace

bool IsSafeRemoteName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && !HasControl(name);
}

// Splits the host into name and port and checks both, so that BaseUrl can paste the text into a
// URL unescaped. "[::1]:21" gives the name "::1" and the port "21". An IPv6 address without
// brackets fails: "::1" has an empty name before its first colon, and "fe80::1" leaves ":1" as a
// port that is not all digits.
bool IsValidHost(std::string_view host) {
  if (host.empty() || HasControl(host)) return false;
  for (const char c : host)
    if (c == '/' || c == '@' || c == ' ' || c == '\\' || c == '?' || c == '#' || c == '%')
      return false;
  std::string_view name = host;
  std::string_view port;
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    // A closing bracket at index 1 means "[]", an empty address.
    if (close == std::string_view::npos || close == 1) return false;
    name = host.substr(1, close - 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
    for (const char c : name)
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty() || name.find('[') != std::string_view::npos ||
        name.find(']') != std::string_view::npos)
      return false;
  }
  // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before the
  // range check. "70000" passes here and is refused at the end, as is "0".
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  return port.empty() || (value > 0 && value < 65536);
}

// Owns the easy handle together with the error buffer libcurl writes into, so both live and die at
// the same time. Freeing it also closes the control connection.
struct FtpClient::Curl {
  CURL* handle = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  Curl() { handle = curl_easy_init(); }
  ~Curl() {
    if (handle) curl_easy_cleanup(handle);
  }

  // libcurl calls this repeatedly during a request. A packet event is raised only when a count has
  // changed since the last call, while onBusy runs on every call. A nonzero return makes libcurl
  // stop the request, which is how Abort and a Disconnect from inside an event take effect.
  static int Progress(void* data, curl_off_t dltotal, curl_off_t dlnow, curl_off_t /*ultotal*/,
                      curl_off_t ulnow) {
    auto* c = static_cast<FtpClient*>(data);
    if (ulnow > 0 && std::uint64_t(ulnow) != c->bytesSent_) {
      c->bytesSent_ = std::uint64_t(ulnow);
      if (c->Events.onPacketSent) c->Events.onPacketSent(c->bytesSent_);
    }
    if (dlnow > 0 && std::uint64_t(dlnow) != c->bytesRecvd_) {
      c->bytesRecvd_ = std::uint64_t(dlnow);
      if (dltotal > 0) c->bytesTotal_ = std::uint64_t(dltotal);
      if (c->Events.onPacketRecvd) c->Events.onPacketRecvd(c->bytesRecvd_, c->bytesTotal_);
    }
    if (c->Events.onBusy) c->Events.onBusy();
    return c->abort_.load() ? 1 : 0;
  }
};

FtpClient::FtpClient() {
  GlobalInit();
}

FtpClient::~FtpClient() {
  Events = {};
  if (!busy_) curl_.reset();
}

std::string FtpClient::BaseUrl() const {
  std::string url = "ftp://" + Host;
  const bool bracketed = !Host.empty() && Host.front() == '[';
  const std::size_t close = bracketed ? Host.find(']') : std::string::npos;
  const bool hasPort = bracketed ? Host.find(':', close) != std::string::npos
                                 : Host.find(':') != std::string::npos;
  if (!hasPort) url += ":" + std::to_string(Port);
  return url + "/";
}

// Builds the URL of a directory, with a closing slash so that libcurl does not take the last name
// for a file. An absolute path starts with an encoded slash, because a plain one only separates
// the host from a path relative to the login directory: "/pub/x" becomes "%2Fpub/x/" after the
// base URL. Names are escaped one by one to keep the separating slashes intact.
std::string FtpClient::DirectoryUrl(const std::vector<std::string>& dir) const {
  std::string path = absolute_ ? "%2F" : "";
  for (std::size_t i = 0; i < dir.size(); ++i) {
    char* escaped = curl_easy_escape(nullptr, dir[i].c_str(), int(dir[i].size()));
    if (i) path += "/";
    if (escaped) {
      path += escaped;
      curl_free(escaped);
    }
  }
  if (!path.empty()) path += "/";
  return BaseUrl() + path;
}

std::string FtpClient::CurrentDir() const {
  std::string dir = absolute_ ? "/" : "";
  for (std::size_t i = 0; i < dir_.size(); ++i) {
    if (i) dir += "/";
    dir += dir_[i];
  }
  return dir;
}

// Reports a command refused locally, before any request is made; the connection is left as it is.
// The order, onFailure and then onError, is the same as in Perform.
void FtpClient::Fail(Command command, int number, const std::string& message) {
  if (Events.onFailure) Events.onFailure(command);
  if (Events.onError) Events.onError(number, message);
}

void FtpClient::LoseConnection() {
  if (!connected_) return;
  // Cleared before the event, so a handler sees the client as disconnected and may call Connect at
  // once.
  connected_ = false;
  if (!busy_) curl_.reset();
  if (Events.onDisconnect) Events.onDisconnect();
}

// Every request starts here, since the reset drops all options of the one before, such as an
// upload flag or a pointer to a local buffer. The reset keeps the handle's open connections, so
// the next request goes on with the existing login. False means that libcurl gave no handle.
bool FtpClient::Prepare() {
  if (!curl_) curl_ = std::make_unique<Curl>();
  CURL* h = curl_->handle;
  if (!h) return false;
  curl_easy_reset(h);
  curl_->error[0] = 0;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl_->error);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
  // TRY asks for TLS and carries on without it if the server declines.
  curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
  curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
  if (!CaFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, CaFile.c_str());
  curl_easy_setopt(h, CURLOPT_USERNAME, UserID.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, Password.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ConnectTimeout);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, ResponseTimeout);
  // Less than one byte per second for ResponseTimeout seconds counts as a stalled transfer and
  // ends it with a timeout.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, ResponseTimeout);
  // Sends one CWD for each path segment, matching the way DirectoryUrl joins its names.
  curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_MULTICWD));
  curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, binary_ ? 0L : 1L);
  // Without this libcurl would not call the progress function, and neither the packet events nor
  // Abort would work.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Curl::Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
  return true;
}

// Runs the request and sorts its result. Connection, login and host errors end the session; other
// errors, a stop by Abort among them, leave it open unless a handler asked to disconnect. Events
// come in the order cause, onFailure, onError, onDisconnect. Afterwards curl_ may be null, so
// callers must check it before using the handle again.
FtpClient::Outcome FtpClient::Perform(Command command) {
  // Clears a stop left from an earlier request, which would otherwise end this one at its first
  // progress call.
  abort_.store(false);
  busy_ = true;
  const CURLcode rc = curl_easy_perform(curl_->handle);
  busy_ = false;
  if (rc == CURLE_OK) {
    if (disconnectLater_) Disconnect();
    return Outcome::Ok;
  }
  // Copied into a string now because the buffer goes away with curl_ below. libcurl does not fill
  // it for every error, hence the fallback text.
  const std::string message = curl_->error[0] ? curl_->error : curl_easy_strerror(rc);
  Outcome outcome = Outcome::Failed;
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_HOST:
      if (Events.onInvalidHost) Events.onInvalidHost();
      outcome = Outcome::ConnectionLost;
      break;
    case CURLE_LOGIN_DENIED:
      if (Events.onHostResolved) Events.onHostResolved();
      if (Events.onAuthenticationFailed) Events.onAuthenticationFailed();
      outcome = Outcome::ConnectionLost;
      break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
      // A timeout may strike while the name is still being looked up, so it does not prove that
      // the host was resolved.
      if (rc != CURLE_OPERATION_TIMEDOUT && Events.onHostResolved) Events.onHostResolved();
      if (Events.onConnectionFailed) Events.onConnectionFailed();
      outcome = Outcome::ConnectionLost;
      break;
    default:
      break;
  }
  if (Events.onFailure) Events.onFailure(command);
  if (Events.onError) Events.onError(int(rc), message);
  if (outcome == Outcome::ConnectionLost || disconnectLater_) {
    disconnectLater_ = false;
    if (connected_)
      LoseConnection();
    else
      curl_.reset();
  }
  return outcome;
}

// Logs in with a request that transfers nothing. It runs libcurl directly instead of through
// Perform because no command is involved, so a failure raises no onFailure. An existing connection
// returns true without events.
bool FtpClient::Connect() {
  if (busy_) return false;
  if (connected_) return true;
  if (!IsValidHost(Host)) {
    if (Events.onInvalidHost) Events.onInvalidHost();
    if (Events.onError) Events.onError(int(CURLE_URL_MALFORMAT), "Invalid host name");
    return false;
  }
  // A new session begins in the login directory, and a new handle makes sure that no connection
  // from earlier credentials is reused.
  absolute_ = false;
  dir_.clear();
  curl_.reset();
  if (!Prepare()) return false;
  curl_easy_setopt(curl_->handle, CURLOPT_URL, BaseUrl().c_str());
  curl_easy_setopt(curl_->handle, CURLOPT_NOBODY, 1L);
  // The first request logs in: its failure is the connection's.
  abort_.store(false);
  busy_ = true;
  const CURLcode rc = curl_easy_perform(curl_->handle);
  busy_ = false;
  if (rc != CURLE_OK) {
    const std::string message = curl_->error[0] ? curl_->error : curl_easy_strerror(rc);
    if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_URL_MALFORMAT) {
      if (Events.onInvalidHost) Events.onInvalidHost();
    } else if (rc == CURLE_LOGIN_DENIED) {
      if (Events.onHostResolved) Events.onHostResolved();
      if (Events.onAuthenticationFailed) Events.onAuthenticationFailed();
    } else {
      if (rc != CURLE_OPERATION_TIMEDOUT && Events.onHostResolved) Events.onHostResolved();
      if (Events.onConnectionFailed) Events.onConnectionFailed();
    }
    if (Events.onError) Events.onError(int(rc), message);
    curl_.reset();
    return false;
  }
  // Set before the events so that handlers can already issue commands.
  connected_ = true;
  if (Events.onHostResolved) Events.onHostResolved();
  if (Events.onConnect) Events.onConnect();
  return true;
}

void FtpClient::Disconnect() {
  if (busy_) {
    // Inside a transfer's events: stop it; the connection closes when it returns.
    disconnectLater_ = true;
    abort_.store(true);
    return;
  }
  disconnectLater_ = false;
  // Remembers the old state so that a client that was not connected raises no onDisconnect.
  const bool was = connected_;
  connected_ = false;
  curl_.reset();  // sends QUIT on the open control connection
  if (was && Events.onDisconnect) Events.onDisconnect();
}

// Collects the whole listing in memory and raises the items only after the request has succeeded,
// so a listing cut short produces none. By then the client is no longer busy, and an item handler
// may start another command.
bool FtpClient::Nlist() {
  if (busy_) return false;
  if (!connected_) {
    if (Events.onConnectionRequired) Events.onConnectionRequired();
    return false;
  }
  if (Events.onTransactionStart) Events.onTransactionStart();
  std::string listing;
  bool ok = Prepare();
  if (ok) {
    CURL* h = curl_->handle;
    curl_easy_setopt(h, CURLOPT_URL, DirectoryUrl(dir_).c_str());
    // Asks for bare names (NLST) in place of the detailed LIST output.
    curl_easy_setopt(h, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &listing);
    // Progress compares against these counters, so a value left from the last transfer could hide
    // an event.
    bytesRecvd_ = 0;
    bytesTotal_ = 0;
    ok = Perform(Command::NList) == Outcome::Ok;
  }
  if (ok) {
    std::size_t start = 0;
    while (start < listing.size()) {
      std::size_t end = listing.find('\n', start);
      // The last line may come without a newline; "a\r\nb" gives "a" and "b".
      if (end == std::string::npos) end = listing.size();
      std::string line = listing.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && Events.onListItem) Events.onListItem(line);
      start = end + 1;
    }
    if (Events.onSuccess) Events.onSuccess(Command::NList);
  }
  if (Events.onTransactionStop) Events.onTransactionStop();
  return ok;
}

// Works out the new path on copies, asks the server to enter it and stores it only on success, so
// a refused change leaves the current directory as it was. From "a/b", the argument "../c" gives
// "a/c".
bool FtpClient::ChangeDir(const std::string& directory) {
  if (busy_) return false;
  if (!connected_) {
    if (Events.onConnectionRequired) Events.onConnectionRequired();
    return false;
  }
  if (Events.onTransactionStart) Events.onTransactionStart();
  bool absolute = absolute_;
  std::vector<std::string> dir = dir_;
  if (!directory.empty() && directory.front() == '/') {
    absolute = true;
    dir.clear();
  }
  bool ok = !HasControl(directory);
  for (std::string& part : SplitPath(directory)) {
    if (part == ".") continue;
    // A ".." cancels the name before it. With no name left in a relative path it is kept, because
    // the place above the login directory is known only to the server.
    if (part == ".." && !dir.empty() && dir.back() != "..") {
      dir.pop_back();
      continue;
    }
    if (part == ".." && absolute) continue;  // above the root is the root
    dir.push_back(std::move(part));
  }
  if (!ok) {
    Fail(Command::ChangeDir, int(CURLE_URL_MALFORMAT), "Invalid directory name");
  } else if ((ok = Prepare())) {
    // DirectoryUrl reads absolute_, so the new value is lent to it and taken back before the
    // request runs; handlers calling CurrentDir meanwhile still get the old path.
    const bool wasAbsolute = absolute_;
    absolute_ = absolute;
    curl_easy_setopt(curl_->handle, CURLOPT_URL, DirectoryUrl(dir).c_str());
    absolute_ = wasAbsolute;
    curl_easy_setopt(curl_->handle, CURLOPT_NOBODY, 1L);
    ok = Perform(Command::ChangeDir) == Outcome::Ok;
    if (ok) {
      absolute_ = absolute;
      dir_ = std::move(dir);
      if (Events.onSuccess) Events.onSuccess(Command::ChangeDir);
    }
  }
  if (Events.onTransactionStop) Events.onTransactionStop();
  return ok;
}

void FtpClient::Mode(int mode) {
  // Takes effect with the next Prepare; values other than 1 mean binary.
  binary_ = mode != 1;
}

void FtpClient::Allocate(std::uint64_t bytes) {
  // Kept until an upload starts, which uses it up even if that upload then fails. An upload
  // refused as busy or not connected leaves it in place.
  allocate_ = bytes;
  haveAllocate_ = true;
}

bool FtpClient::Upload(const std::string& localFile, const std::string& remoteName) {
  if (busy_) return false;
  if (!connected_) {
    if (Events.onConnectionRequired) Events.onConnectionRequired();
    return false;
  }
  if (Events.onTransactionStart) Events.onTransactionStart();
  bool ok = false;
  const bool announce = haveAllocate_;
  haveAllocate_ = false;
  std::FILE* file = nullptr;
  struct stat st {};
  if (!IsSafeRemoteName(remoteName)) {
    // Checked first, so a bad remote name fails before the local file is opened.
    Fail(Command::Upload, int(CURLE_URL_MALFORMAT), "Invalid remote file name");
  } else if (!(file = std::fopen(localFile.c_str(), "rb")) || ::fstat(fileno(file), &st) != 0 ||
             !S_ISREG(st.st_mode)) {
    Fail(Command::Upload, int(CURLE_READ_ERROR), "Cannot read the local file " + localFile);
  } else if (Prepare()) {
    CURL* h = curl_->handle;
    char* escaped = curl_easy_escape(nullptr, remoteName.c_str(), int(remoteName.size()));
    // With no slash after it, the last segment is the file name and the ones before it are
    // directories to enter.
    const std::string url = DirectoryUrl(dir_) + (escaped ? escaped : "");
    curl_free(escaped);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadFromFile);
    curl_easy_setopt(h, CURLOPT_READDATA, file);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(st.st_size));
    curl_slist* prequote = nullptr;
    if (announce) {
      // "*": a server that does not know ALLO is not an error.
      const std::string allo = "*ALLO " + std::to_string(allocate_);
      prequote = curl_slist_append(nullptr, allo.c_str());
      curl_easy_setopt(h, CURLOPT_PREQUOTE, prequote);
    }
    bytesSent_ = 0;
    ok = Perform(Command::Upload) == Outcome::Ok;
    // libcurl keeps only a pointer to the list, so it must outlive the request and be detached
    // before it is freed. The handle may be gone by now if the connection was lost.
    if (curl_) curl_easy_setopt(curl_->handle, CURLOPT_PREQUOTE, nullptr);
    curl_slist_free_all(prequote);
    if (ok) {
      // The last progress call may come before the final count, and an empty file raises no packet
      // event at all, so the full size is reported here.
      bytesSent_ = std::uint64_t(st.st_size);
      if (Events.onPacketSent) Events.onPacketSent(bytesSent_);
      if (Events.onSuccess) Events.onSuccess(Command::Upload);
    }
  }
  // Reached on every path past the connection check, including the one where the file opened but
  // was not a regular file.
  if (file) std::fclose(file);
  if (Events.onTransactionStop) Events.onTransactionStop();
  return ok;
}

}  // namespace platform::ftp
