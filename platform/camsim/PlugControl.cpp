/*
 * Keeps the serial numbers of unplugged cameras in a text file, one a line. A change reads the
 * file into a set, edits the set and writes the whole file again, all under an exclusive lock on
 * the folder. Readers take no lock: they rely on the file being replaced in one step, and treat
 * one they cannot open as an empty list.
 */
#include "platform/camsim/PlugControl.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/Text.h"
#include "platform/win/Paths.h"

namespace platform::camsim {

namespace {

// Larger files are not ours: a list of every possible camera stays far below.
constexpr std::size_t kMaxFileSize = 1 << 20;

// Holds an exclusive lock on a folder while it lives.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    int rc;
    do {
      // A signal can interrupt the wait for the lock, in which case the call is repeated.
      rc = ::flock(fd_, LOCK_EX);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      ::close(fd_);
      // Makes held() report the failure and keeps the destructor from closing the descriptor a
      // second time.
      fd_ = -1;
    }
  }
  ~FolderLock() {
    // Closing the descriptor also releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

std::set<std::uint32_t> parseUnplugged(std::string_view text) {
  std::set<std::uint32_t> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = common::TrimBlanks(text.substr(0, end));
    // Removes the line with its newline, or all the rest when the last line has none, so each
    // round shortens the text and the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::uint32_t serial = 0;
    const auto [last, ec] = std::from_chars(line.data(), line.data() + line.size(), serial);
    // The number must fill the whole trimmed line: "12" counts, "12 x" does not. Values above
    // 4294967295 fail in from_chars, and 0 is not accepted as a serial number.
    if (!line.empty() && ec == std::errc() && last == line.data() + line.size() && serial != 0)
      out.insert(serial);
  }
  return out;
}

std::string unpluggedText(const std::set<std::uint32_t>& serials) {
  std::string text;
  for (std::uint32_t s : serials) text += std::to_string(s) + "\n";
  return text;
}

std::string unpluggedFile(const std::string& folder) {
  return folder.empty() ? std::string() : folder + "/" + kUnpluggedFileName;
}

std::set<std::uint32_t> readUnplugged(const std::string& folder) {
  const std::string path = unpluggedFile(folder);
  if (path.empty()) return {};
  // With O_NOFOLLOW a symbolic link in place of the file fails to open and so gives an empty set.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
    if (text.size() > kMaxFileSize) {
      // Drops what was read so far, so an oversized file counts as empty rather than as a cut-off
      // list.
      text.clear();
      break;
    }
  }
  ::close(fd);
  return parseUnplugged(text);
}

bool markUnplugged(const std::string& folder, const std::vector<std::uint32_t>& serials,
                   bool unplugged, std::string* error) {
  if (folder.empty()) {
    if (error) *error = "no state folder";
    return false;
  }
  if (win::createFolders(folder) != ERROR_SUCCESS) {
    if (error) *error = "cannot create the folder " + folder;
    return false;
  }
  FolderLock lock(folder);
  if (!lock.held()) {
    if (error) *error = "cannot lock " + folder + ": " + std::strerror(errno);
    return false;
  }
  // Must be read after the lock is taken. If two processes added 7 and 9 from the same old list,
  // the later write would lose the other's serial.
  std::set<std::uint32_t> out = readUnplugged(folder);
  for (std::uint32_t s : serials) {
    if (unplugged)
      out.insert(s);
    else
      out.erase(s);
  }
  const std::string text = unpluggedText(out);
  const LONG rc = win::writeFileAtomic(
      unpluggedFile(folder),
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), true, 0600);
  if (rc != ERROR_SUCCESS) {
    if (error)
      *error = "cannot write " + unpluggedFile(folder) + " (error " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

}  // namespace platform::camsim
