// Reading a file that another process or user may have put in place: only a
// regular file is opened, and nothing blocks. A FIFO, a folder, a device or a
// socket under the name is refused before it is opened (and again after, by
// the open descriptor, should the name change in between); a symbolic link is
// refused unless the caller follows links. Every refusal has its reason in
// words ("is a FIFO, not a file"), for the message that tells the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::win {

class RegularFile {
 public:
  enum class Links { Refuse, Follow };

  RegularFile() = default;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // Opens the file for reading; false with reason() and error() set.
  bool open(const std::string& path, Links links = Links::Refuse);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }

  // The whole file, at most maxBytes long. A file that is longer, or whose
  // length changes while it is read, is refused.
  bool readAll(std::uint64_t maxBytes, std::vector<std::uint8_t>* data);

  // Why the last open or read failed, in words; "" after success.
  const std::string& reason() const { return reason_; }
  // The errno value of that failure; 0 when the name holds no regular file
  // or its length is wrong.
  int error() const { return error_; }

 private:
  bool fail(int err, std::string reason);
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string reason_;
  int error_ = 0;
};

// One call: the whole regular file at path, at most maxBytes long; false with
// *reason set (and *err the errno value, 0 for a refused kind or length).
bool readRegularFile(const std::string& path, std::uint64_t maxBytes,
                     std::vector<std::uint8_t>* data, std::string* reason, int* err = nullptr,
                     RegularFile::Links links = RegularFile::Links::Refuse);

}  // namespace platform::win
