/*
 * Steps through DICOM elements over a byte source that is either memory or an open stream.
 * DicomWalker::Next reads a header and leaves the source at the value; the caller must then read,
 * skip or descend into that value before calling Next again. The position lives in the source, not
 * in the walker, so a second walker on the same source goes on where the first one stopped.
 */
#include "viewer/still/Dicomelements.h"

#include <sys/stat.h>

#include <cstring>

bool DicomMemorySource::Read(void* dst, std::size_t n) {
  if (n > Remaining()) return false;
  if (n) std::memcpy(dst, bytes_.data() + pos_, n);
  pos_ += n;
  return true;
}

bool DicomMemorySource::Skip(std::uint64_t n) {
  if (n > Remaining()) return false;
  pos_ += std::size_t(n);
  return true;
}

bool DicomMemorySource::Seek(std::uint64_t position) {
  if (position > bytes_.size()) return false;
  pos_ = std::size_t(position);
  return true;
}

std::span<const std::uint8_t> DicomMemorySource::Peek(std::size_t n) const {
  if (n > Remaining()) return {};
  return bytes_.subspan(pos_, n);
}

// A null or unseekable stream, or one positioned past its end, sets file_ to null, after which
// every Read and Skip fails. The stream is not closed here.
DicomFileSource::DicomFileSource(std::FILE* file) : file_(file) {
  struct stat st {};
  const off_t at = file ? ftello(file) : -1;
  if (at < 0 || ::fstat(fileno(file), &st) != 0 || st.st_size < at) {
    file_ = nullptr;
    return;
  }
  pos_ = std::uint64_t(at);
  size_ = std::uint64_t(st.st_size);
}

bool DicomFileSource::Read(void* dst, std::size_t n) {
  if (!file_ || n > Remaining()) return false;
  if (n && std::fread(dst, 1, n, file_) != n) {
    size_ = pos_;  // the file shrank: nothing more to read
    return false;
  }
  pos_ += n;
  return true;
}

bool DicomFileSource::Skip(std::uint64_t n) {
  if (!file_ || n > Remaining()) return false;
  if (n && fseeko(file_, off_t(n), SEEK_CUR) != 0) return false;
  pos_ += n;
  return true;
}

std::uint32_t DicomLe16(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

std::uint32_t DicomLe32(const std::uint8_t* p) {
  return DicomLe16(p) | DicomLe16(p + 2) << 16;
}

std::string DicomValueText(std::span<const std::uint8_t> value) {
  const auto* chars = reinterpret_cast<const char*>(value.data());
  // An empty span may have a null data pointer, which must not reach memchr.
  const void* nul = value.empty() ? nullptr : std::memchr(chars, 0, value.size());
  return std::string(chars, nul ? static_cast<const char*>(nul) - chars : value.size());
}

bool DicomWalker::LongFormVr(const char vr[2]) {
  static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                      "SV", "UC", "UN", "UR", "UT", "UV"};
  for (const char* l : kLong)
    if (vr[0] == l[0] && vr[1] == l[1]) return true;
  return false;
}

bool DicomWalker::Next(DicomElement& e) {
  std::uint8_t head[8];
  if (!source_.Read(head, 8)) return false;
  e.group = std::uint16_t(DicomLe16(head));
  e.element = std::uint16_t(DicomLe16(head + 2));
  e.vr[0] = e.vr[1] = 0;
  if (e.group == 0xFFFE || !explicit_) {  // items and delimiters are always implicit
    e.length = DicomLe32(head + 4);
  } else {
    e.vr[0] = char(head[4]);
    e.vr[1] = char(head[5]);
    // In the long form bytes 6 and 7 are reserved and the length takes 4 more bytes, so the header
    // is 12 bytes instead of 8.
    if (LongFormVr(e.vr)) {
      std::uint8_t length[4];
      if (!source_.Read(length, 4)) return false;
      e.length = DicomLe32(length);
    } else {
      e.length = DicomLe16(head + 6);
    }
  }
  e.value = source_.Position();
  return e.UndefinedLength() || e.length <= source_.Remaining();
}

bool DicomWalker::ReadValue(const DicomElement& e, std::vector<std::uint8_t>& out) {
  // Tested before the resize, so a damaged length cannot allocate more than the input still holds.
  if (e.UndefinedLength() || e.length > source_.Remaining()) return false;
  out.resize(e.length);
  return source_.Read(out.data(), out.size());
}

bool DicomWalker::SkipUndefined(int depth) {
  // Nesting is followed by recursion; the limit keeps deeply nested input from exhausting the
  // stack.
  if (depth > 64) return false;
  DicomElement e;
  while (Next(e)) {
    // E0DD ends a sequence and E00D an item; either one closes the current level.
    if (e.group == 0xFFFE && (e.element == 0xE0DD || e.element == 0xE00D)) return true;
    if (e.UndefinedLength()) {
      if (!SkipUndefined(depth + 1)) return false;
    } else if (!SkipValue(e)) {
      return false;
    }
  }
  return false;
}
