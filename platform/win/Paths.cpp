#include "platform/win/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/win/Errors.h"

namespace platform::win {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string stripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Checks an open directory: ours, not reachable by others.
LONG checkPrivate(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return win32FromErrno(errno, ERROR_ACCESS_DENIED);
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

std::string randomSuffix() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string s(8, 'x');
  for (char& c : s) c = alphabet[gen() % (sizeof(alphabet) - 1)];
  return s;
}

void syncFolder(const std::string& folder) {
  const int d = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    ::close(d);
  }
}

}  // namespace

std::string homeFolder() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string executablePath() {
  std::vector<char> buf(4096);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), size_t(n));
}

std::string executableFolder() {
  const std::string exe = executablePath();
  return exe.empty() ? std::string() : parentOf(exe);
}

std::string installationFolder() {
  const std::string fromEnv = env("QVXDIR");
  if (!fromEnv.empty()) return stripTrailingSlashes(fromEnv);
  const std::string exeDir = executableFolder();
  if (exeDir.empty()) return ".";
  if (isDirectory(exeDir + "/data")) return exeDir;
  const std::string up = parentOf(exeDir);
  if (isDirectory(up + "/data")) return up;
  return exeDir;
}

std::string userDataFolder() {
  std::string data = env("XDG_DATA_HOME");
  if (data.empty() || data[0] != '/') data = homeFolder() + "/.local/share";
  return stripTrailingSlashes(data) + "/quenfor";
}

std::string findUserFile(std::string_view name, const std::string& installFolder) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  struct stat st;
  for (const std::string& folder : {userDataFolder(), installFolder}) {
    if (folder.empty()) continue;
    std::string path = folder + "/" + std::string(name);
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return {};
}

std::string windowsFolder() {
  const std::string fromEnv = env("windir");
  if (!fromEnv.empty()) return stripTrailingSlashes(fromEnv);
  return userDataFolder() + "/windows";
}

LONG createFolders(const std::string& path) {
  if (path.empty() || path == "/" || path == ".") return ERROR_SUCCESS;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ERROR_SUCCESS;
    recordWriteFailure(ENOTDIR);
    return ERROR_PATH_NOT_FOUND;
  }
  if (LONG rc = createFolders(parentOf(path)); rc != ERROR_SUCCESS) return rc;
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    recordWriteFailure(errno);
    return win32FromErrno(errno, ERROR_CANTOPEN);
  }
  return ERROR_SUCCESS;
}

LONG privateFolder(std::string* path) {
  const std::string runtime = env("XDG_RUNTIME_DIR");
  std::string folder = (!runtime.empty() && runtime[0] == '/')
                           ? stripTrailingSlashes(runtime) + "/quenfor"
                           : "/tmp/quenfor-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    recordWriteFailure(errno);
    return win32FromErrno(errno, ERROR_PATH_NOT_FOUND);
  }
  // O_NOFOLLOW refuses a symlink in the last component.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    recordWriteFailure(errno);
    return errno == ELOOP || errno == ENOTDIR ? ERROR_ACCESS_DENIED
                                              : win32FromErrno(errno, ERROR_ACCESS_DENIED);
  }
  const LONG rc = checkPrivate(fd);
  ::close(fd);
  if (rc != ERROR_SUCCESS) {
    recordWriteFailure(folder + " is not a private folder of this user");
    return rc;
  }
  if (path) *path = folder;
  return ERROR_SUCCESS;
}

std::string privateFile(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return {};
  std::string folder;
  if (privateFolder(&folder) != ERROR_SUCCESS) return {};
  return folder + "/" + std::string(name);
}

std::string mapWindowsPath(std::string_view path) {
  if (path.empty()) return {};
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (path[0] == '/') return p;  // already a Linux path
  std::string rest;
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    rest = p.substr(2);
    if (rest.empty() || rest[0] != '/') return {};  // drive-relative "c:x": refused
  } else if (path[0] == '\\') {
    if (path.size() > 1 && (path[1] == '\\' || path[1] == '/')) return {};  // UNC
    rest = p;
  } else {
    return p;  // relative path
  }
  // Split the rooted rest into components, refusing "..".
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    std::string part = rest.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};
    parts.push_back(std::move(part));
  }
  if (!parts.empty()) {
    std::string first = parts.front();
    for (char& c : first) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (first == "temp") parts.erase(parts.begin());
  }
  std::string folder;
  if (privateFolder(&folder) != ERROR_SUCCESS) return {};
  for (const auto& part : parts) folder += "/" + part;
  return folder;
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {}

AtomicFile::~AtomicFile() {
  discard();
}

LONG AtomicFile::open(unsigned mode) {
  discard();
  if (path_.empty() || path_.back() == '/') {
    recordWriteFailure(EINVAL);
    return ERROR_INVALID_NAME;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = path_ + ".~" + randomSuffix();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode_t(mode & 07777));
    if (fd >= 0) {
      fd_ = fd;
      temp_ = std::move(temp);
      return ERROR_SUCCESS;
    }
    if (errno != EEXIST) recordWriteFailure(errno);
    if (errno == ENOENT) return ERROR_PATH_NOT_FOUND;  // the folder is missing
    if (errno != EEXIST) return win32FromErrno(errno, ERROR_CANTWRITE);
  }
  recordWriteFailure(EEXIST);
  return ERROR_CANTWRITE;
}

LONG AtomicFile::write(std::span<const std::uint8_t> data) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      recordWriteFailure(errno);
      return win32FromErrno(errno, ERROR_WRITE_FAULT);
    }
    done += size_t(n);
  }
  return ERROR_SUCCESS;
}

LONG AtomicFile::commit(bool replace) {
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  if (fsync(fd_) != 0) {
    recordWriteFailure(errno);
    const LONG rc = win32FromErrno(errno, ERROR_WRITE_FAULT);
    discard();
    return rc;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    recordWriteFailure(errno);
    const LONG rc = win32FromErrno(errno, ERROR_WRITE_FAULT);
    discard();
    return rc;
  }
  int r;
  if (replace) {
    r = rename(temp_.c_str(), path_.c_str());
  } else {
    r = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      // No RENAME_NOREPLACE on this file system: link() refuses an existing name too.
      r = link(temp_.c_str(), path_.c_str());
      if (r == 0) unlink(temp_.c_str());
    }
  }
  if (r != 0) {
    recordWriteFailure(errno);
    const LONG rc = win32FromErrno(errno, ERROR_CANTWRITE);
    discard();
    return rc;
  }
  temp_.clear();
  syncFolder(parentOf(path_));
  return ERROR_SUCCESS;
}

void AtomicFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

LONG writeFileAtomic(const std::string& path, std::span<const std::uint8_t> data, bool replace,
                     unsigned mode) {
  AtomicFile file(path);
  LONG rc = file.open(mode);
  if (rc == ERROR_SUCCESS) rc = file.write(data);
  if (rc == ERROR_SUCCESS) rc = file.commit(replace);
  return rc;
}

}  // namespace platform::win
