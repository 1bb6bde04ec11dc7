/*
 * Finds the program's folders, maps Windows-style paths into a private folder of the user, and
 * writes files so that the final name appears only once the content is complete. Path lookups try
 * environment variables first and fall back to fixed places. AtomicFile is used in the order
 * open(), write(), commit(): data goes to an unnamed or temporary file, which commit() syncs and
 * then names; discard() undoes whatever is unfinished and also runs from the destructor. Most
 * failing steps record a reason for the user besides returning a Win32 code.
 */
#include "platform/win/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>

#include "platform/win/Errors.h"

namespace platform::win {

namespace {

// An unset variable and an empty one look the same to callers, and both lead to the fallback.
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

// A path without a slash has the parent ".", and "/x" has "/", so the result is never empty and
// can be opened as it is.
std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Checks an open directory: ours, not reachable by others.
LONG checkPrivate(int fd) {
  struct stat st;
  // The open descriptor is asked, not the path, so the answer holds for this very directory even
  // if the name is changed meanwhile.
  if (fstat(fd, &st) != 0) return win32FromErrno(errno, ERROR_ACCESS_DENIED);
  // The mask 077 covers group and others: mode 0700 leaves 0 and passes, mode 0755 leaves 055 and
  // is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

std::string randomSuffix() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread needs no lock. Names need not be unpredictable, since the temporaries
  // are created so that an existing name is refused and another is tried.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string s(8, 'x');
  for (char& c : s) c = alphabet[gen() % (sizeof(alphabet) - 1)];
  return s;
}

// Syncing the folder makes a new or changed name last through a power loss. Errors are ignored,
// because the file already has its name by then.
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
  // readlink() adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), size_t(n));
}

std::string executableFolder() {
  const std::string exe = executablePath();
  return exe.empty() ? std::string() : parentOf(exe);
}

// With the program in /opt/q/bin and a folder /opt/q/data, the answer is /opt/q; a data folder
// beside the program would win over that. QVXDIR is taken unchecked, so the result may be relative
// or not exist.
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
  // A relative XDG_DATA_HOME is ignored, as it would change meaning with the current directory.
  if (data.empty() || data[0] != '/') data = homeFolder() + "/.local/share";
  return stripTrailingSlashes(data) + "/quenfor";
}

std::string findUserFile(std::string_view name, const std::string& installFolder) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  struct stat st;
  // The user's folder comes first, so a user's file hides an installed one of the same name.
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
  // Recursion climbs to the first existing folder, then creates downwards: for /a/b/c with only /a
  // present it makes /a/b, then /a/b/c. parentOf() ends at "/" or ".", which stops it.
  if (LONG rc = createFolders(parentOf(path)); rc != ERROR_SUCCESS) return rc;
  // EEXIST is no failure: another process may have made the folder since the stat() above.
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
  // An existing name proves nothing yet, since under /tmp anyone can have made it; the checks on
  // the opened directory below decide.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    recordWriteFailure(errno);
    return win32FromErrno(errno, ERROR_PATH_NOT_FOUND);
  }
  // O_NOFOLLOW refuses a symlink in the last component.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    recordWriteFailure(errno);
    // ENOTDIR would otherwise map to ERROR_PATH_NOT_FOUND, although something does hold the name.
    // Reading errno again works because recordWriteFailure() restores it.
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

// "C:\Temp\Sub\a.txt" becomes the private folder plus "/Sub/a.txt". The drive letter is dropped,
// so C:\x and D:\x name the same file. An empty result means the path was refused or the private
// folder is not usable.
std::string mapWindowsPath(std::string_view path) {
  if (path.empty()) return {};
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  // The test looks at the original first character: in p a leading backslash has already become
  // '/', and "\x" would pass for a Linux path.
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
    // Refused rather than resolved, so the joined path cannot climb out of the private folder.
    if (part == "..") return {};
    parts.push_back(std::move(part));
  }
  if (!parts.empty()) {
    // Only a leading "temp", in any case, is dropped, as the private folder itself stands for it;
    // deeper ones stay.
    std::string first = parts.front();
    for (char& c : first) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (first == "temp") parts.erase(parts.begin());
  }
  std::string folder;
  if (privateFolder(&folder) != ERROR_SUCCESS) return {};
  for (const auto& part : parts) folder += "/" + part;
  return folder;
}

namespace {

// Both settings are shared by the whole process without a lock, so they must be set before other
// threads write files.
void (*beforeNameHook)() = nullptr;
bool unnamedFilesAllowed = true;

// linkat() of an unnamed file goes through its /proc/self/fd entry.
bool procFdAvailable() {
  static const bool available = access("/proc/self/fd", X_OK) == 0;
  return available;
}

std::string fileNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<name>.~<pid>.<random>": a temporary of `name` and the process that made it.
std::string temporaryName(const std::string& path) {
  return path + ".~" + std::to_string(getpid()) + "." + randomSuffix();
}

// Removes the named temporaries of `path` left by processes that are gone
// (killed before their rename). Those of live processes, of other users and
// names of any other form stay.
void removeStaleTemporaries(const std::string& path) {
  // For a.txt a leftover is called "a.txt.~4711.Xy12abCD"; after the prefix the rest is
  // "4711.Xy12abCD", with the dot at index 4.
  const std::string prefix = fileNameOf(path) + ".~";
  DIR* dir = opendir(parentOf(path).c_str());
  if (!dir) return;
  const pid_t self = getpid();
  while (const dirent* e = readdir(dir)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    const auto dot = rest.find('.');
    // At most nine digits are accepted, so a pid of up to 999999999 fits a 32-bit pid_t.
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == rest.size() || dot > 9) continue;
    pid_t pid = 0;
    bool digits = true;
    for (char c : rest.substr(0, dot)) {
      if (c < '0' || c > '9') digits = false;
      pid = pid * 10 + (c - '0');
    }
    // The own pid is skipped because another AtomicFile in this process may still be writing its
    // temporary.
    if (!digits || pid <= 0 || pid == self) continue;
    // Signal 0 sends nothing and only probes. Just ESRCH means the process is gone; EPERM means it
    // lives under another user.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == getuid())
      unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}

}  // namespace

void setAtomicFileTestHooks(void (*beforeName)(), bool unnamedFiles) {
  beforeNameHook = beforeName;
  unnamedFilesAllowed = unnamedFiles;
}

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {}

AtomicFile::~AtomicFile() {
  discard();
}

LONG AtomicFile::open(unsigned mode) {
  // Reopening drops an unfinished file first, and leaves unnamed_ false for the named path below.
  discard();
  if (path_.empty() || path_.back() == '/') {
    recordWriteFailure(EINVAL);
    return ERROR_INVALID_NAME;
  }
  removeStaleTemporaries(path_);
  // Without /proc an unnamed file could be written but not given its name later, so this is
  // settled before any data is written.
  if (unnamedFilesAllowed && procFdAvailable()) {
    const int fd =
        ::open(parentOf(path_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode & 07777));
    if (fd >= 0) {
      fd_ = fd;
      unnamed_ = true;
      temp_ = "/proc/self/fd/" + std::to_string(fd);
      return ERROR_SUCCESS;
    }
    if (errno == ENOENT) {  // the folder is missing
      recordWriteFailure(errno);
      return ERROR_PATH_NOT_FOUND;
    }
    // No unnamed files here (or another refusal the named file reports too).
  }
  // O_EXCL makes an existing name fail with EEXIST, and the next round tries a new random suffix;
  // any other error ends the loop at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temporaryName(path_);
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
  // The system may take only part of the data: if 4096 of 10000 bytes are accepted, the next round
  // continues at offset 4096. An interrupted call is repeated.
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
  // The content must reach the disk before the name does; otherwise a crash could leave the final
  // name on an empty or partial file.
  if (fsync(fd_) != 0) {
    recordWriteFailure(errno);
    // Computed before discard(), whose close and unlink calls may overwrite errno.
    const LONG rc = win32FromErrno(errno, ERROR_WRITE_FAULT);
    discard();
    return rc;
  }
  if (beforeNameHook) beforeNameHook();
  const LONG rc = unnamed_ ? nameUnnamed(replace) : renameNamed(replace);
  if (rc != ERROR_SUCCESS) {
    discard();
    return rc;
  }
  discard();  // closes the descriptor; the file has its name
  syncFolder(parentOf(path_));
  return ERROR_SUCCESS;
}

// AT_SYMLINK_FOLLOW is needed in the linkat() calls because temp_ is a link under /proc/self/fd;
// without it the link itself would be the source.
LONG AtomicFile::nameUnnamed(bool replace) {
  // linkat() never replaces a name: with replace, the file gets a fresh name
  // of its own first and is renamed over the final one.
  if (!replace) {
    if (linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      recordWriteFailure(errno);
      return win32FromErrno(errno, ERROR_CANTWRITE);
    }
    return ERROR_SUCCESS;
  }
  // A process killed between linkat() and rename() leaves the fresh name behind; a later open() of
  // the same path removes it through removeStaleTemporaries().
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string fresh = temporaryName(path_);
    if (linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, fresh.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      recordWriteFailure(errno);
      return win32FromErrno(errno, ERROR_CANTWRITE);
    }
    if (rename(fresh.c_str(), path_.c_str()) != 0) {
      // Saved because unlink() may change errno.
      const int err = errno;
      unlink(fresh.c_str());
      recordWriteFailure(err);
      return win32FromErrno(err, ERROR_CANTWRITE);
    }
    return ERROR_SUCCESS;
  }
  recordWriteFailure(EEXIST);
  return ERROR_CANTWRITE;
}

LONG AtomicFile::renameNamed(bool replace) {
  const int fd = fd_;
  // Given up before closing: even a failed close releases the descriptor on Linux, and a second
  // close in discard() could hit an unrelated file that got the same number.
  fd_ = -1;
  if (::close(fd) != 0) {
    recordWriteFailure(errno);
    return win32FromErrno(errno, ERROR_WRITE_FAULT);
  }
  int r;
  if (replace) {
    r = rename(temp_.c_str(), path_.c_str());
  } else {
    // Test and rename are one step here, so a file that appears in between is not overwritten; it
    // gives EEXIST, returned as ERROR_ALREADY_EXISTS.
    r = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      // No RENAME_NOREPLACE on this file system: link() refuses an existing name too.
      r = link(temp_.c_str(), path_.c_str());
      if (r == 0) unlink(temp_.c_str());
    }
  }
  if (r != 0) {
    recordWriteFailure(errno);
    return win32FromErrno(errno, ERROR_CANTWRITE);
  }
  // The temporary name is gone, so discard() must not try to unlink it. After a failure it stays
  // set, and commit() has discard() remove the file.
  temp_.clear();
  return ERROR_SUCCESS;
}

void AtomicFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // An unnamed file goes with its descriptor.
  if (!temp_.empty() && !unnamed_) unlink(temp_.c_str());
  temp_.clear();
  unnamed_ = false;
}

LONG writeFileAtomic(const std::string& path, std::span<const std::uint8_t> data, bool replace,
                     unsigned mode) {
  // On an early failure the destructor closes and removes the temporary, so the old file at path
  // stays as it was.
  AtomicFile file(path);
  LONG rc = file.open(mode);
  if (rc == ERROR_SUCCESS) rc = file.write(data);
  if (rc == ERROR_SUCCESS) rc = file.commit(replace);
  return rc;
}

}  // namespace platform::win
