// What harnesses share: a private working folder with its own settings
// database and simulator state, and files written into it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace quenfor::fuzz {

// Made once per process, made the working folder, and removed at exit. The
// settings database and the simulator's state live in it, never in the user's
// own folders.
inline const std::string& WorkDir() {
  static const std::string* dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto* d = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/quenfor-fuzz-XXXXXX");
    if (!::mkdtemp(d->data())) std::abort();
    ::setenv("QUENFOR_REGISTRY", (*d + "/registry.db").c_str(), 1);
    ::setenv("QUENFOR_SIM_STATE", (*d + "/sim").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", d->c_str(), 1);
    // Files a harness names from its input (a TWAIN file transfer's target,
    // for one) land here, not in the folder the harness was started from.
    if (::chdir(d->c_str()) != 0) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(WorkDir(), ec);
    });
    return d;
  }();
  return *dir;
}

// Writes the input to a file of the working folder and gives its path.
inline std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = WorkDir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  out.close();
  if (!out) std::abort();
  return path;
}

// Takes typed values from the front of the input; past its end every value is zero.
class InputBytes {
 public:
  InputBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::size_t remaining() const { return size_ - pos_; }
  std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t u16() { return std::uint16_t(u8() | u8() << 8); }
  std::uint32_t u32() { return std::uint32_t(u16()) | std::uint32_t(u16()) << 16; }
  // Up to n bytes copied into dst (the rest of dst left as it is); gives the count.
  std::size_t take(std::uint8_t* dst, std::size_t n) {
    const std::size_t k = n < remaining() ? n : remaining();
    for (std::size_t i = 0; i < k; ++i) dst[i] = data_[pos_ + i];
    pos_ += k;
    return k;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace quenfor::fuzz
