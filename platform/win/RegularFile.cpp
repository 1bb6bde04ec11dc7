#include "platform/win/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::win {

namespace {

std::string systemReason(int err) {
  char buffer[256];
  // GNU strerror_r: the text may or may not be in the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return text ? text : "error " + std::to_string(err);
}

// "" for a regular file, else what the name holds instead.
std::string kindRefused(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISFIFO(mode)) return "is a FIFO, not a file";
  if (S_ISDIR(mode)) return "is a folder, not a file";
  if (S_ISLNK(mode)) return "is a symbolic link, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
  if (S_ISSOCK(mode)) return "is a socket, not a file";
  return "is not a regular file";
}

}  // namespace

RegularFile::~RegularFile() {
  close();
}

void RegularFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool RegularFile::fail(int err, std::string reason) {
  error_ = err;
  reason_ = std::move(reason);
  return false;
}

bool RegularFile::open(const std::string& path, Links links) {
  close();
  reason_.clear();
  error_ = 0;
  const bool follow = links == Links::Follow;
  // The kind first, so that nothing but a regular file is ever opened (the
  // open of a device may do something by itself).
  struct stat named;
  if ((follow ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named)) != 0)
    return fail(errno, systemReason(errno));
  if (std::string kind = kindRefused(named.st_mode); !kind.empty()) return fail(0, kind);
  // Non-blocking and without following: a FIFO or link put there meanwhile
  // neither blocks nor leads elsewhere.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP && !follow) return fail(0, kindRefused(S_IFLNK));
    return fail(err, systemReason(err));
  }
  struct stat opened;
  if (::fstat(fd, &opened) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err, systemReason(err));
  }
  if (std::string kind = kindRefused(opened.st_mode); !kind.empty()) {
    ::close(fd);
    return fail(0, kind);
  }
  if (opened.st_size < 0) {
    ::close(fd);
    return fail(0, "has no valid length");
  }
  fd_ = fd;
  size_ = std::uint64_t(opened.st_size);
  return true;
}

bool RegularFile::readAll(std::uint64_t maxBytes, std::vector<std::uint8_t>* data) {
  reason_.clear();
  error_ = 0;
  if (fd_ < 0) return fail(EBADF, systemReason(EBADF));
  struct stat now;
  if (::fstat(fd_, &now) != 0) return fail(errno, systemReason(errno));
  const std::uint64_t size = now.st_size < 0 ? 0 : std::uint64_t(now.st_size);
  if (size > maxBytes)
    return fail(0, "is " + std::to_string(size) + " bytes long, more than the " +
                       std::to_string(maxBytes) + " bytes it may have");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, std::size_t(size - done), off_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, systemReason(errno));
    }
    if (n == 0) return fail(0, "became shorter while it was read");
    done += std::uint64_t(n);
  }
  // One byte more means the file grew: what was read is no whole file.
  std::uint8_t extra;
  ssize_t n;
  while ((n = ::pread(fd_, &extra, 1, off_t(size))) < 0 && errno == EINTR) {
  }
  if (n > 0) return fail(0, "grew while it was read");
  *data = std::move(bytes);
  return true;
}

bool readRegularFile(const std::string& path, std::uint64_t maxBytes,
                     std::vector<std::uint8_t>* data, std::string* reason, int* err,
                     RegularFile::Links links) {
  RegularFile file;
  const bool ok = file.open(path, links) && file.readAll(maxBytes, data);
  if (!ok) {
    if (reason) *reason = file.reason();
    if (err) *err = file.error();
  }
  return ok;
}

}  // namespace platform::win
