// The data elements of a DICOM stream, walked one after another: the one
// walker of the viewer's DICOM reader and of the DICOM viewer window. Every
// length read from the input is checked, in 64 bits, against what is left of
// the input before anything is read or skipped by it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

inline constexpr std::uint32_t kDicomUndefinedLength = 0xFFFFFFFFu;

// Where the elements come from.
class DicomSource {
 public:
  virtual ~DicomSource() = default;
  virtual std::uint64_t Position() const = 0;
  virtual std::uint64_t Remaining() const = 0;
  // Exactly n bytes, or false.
  virtual bool Read(void* dst, std::size_t n) = 0;
  virtual bool Skip(std::uint64_t n) = 0;
};

class DicomMemorySource final : public DicomSource {
 public:
  explicit DicomMemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Position() const override { return pos_; }
  std::uint64_t Remaining() const override { return bytes_.size() - pos_; }
  bool Read(void* dst, std::size_t n) override;
  bool Skip(std::uint64_t n) override;
  // Back to an earlier position (or any position within the bytes).
  bool Seek(std::uint64_t position);
  // n bytes from the position on, without moving; empty when fewer are left.
  std::span<const std::uint8_t> Peek(std::size_t n) const;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// An open file, read from its current position; the size is taken when the
// source is made, so a file that grows later is read only that far.
class DicomFileSource final : public DicomSource {
 public:
  explicit DicomFileSource(std::FILE* file);
  std::uint64_t Position() const override { return pos_; }
  std::uint64_t Remaining() const override { return pos_ < size_ ? size_ - pos_ : 0; }
  bool Read(void* dst, std::size_t n) override;
  bool Skip(std::uint64_t n) override;

 private:
  std::FILE* file_;
  std::uint64_t pos_ = 0;
  std::uint64_t size_ = 0;
};

struct DicomElement {
  std::uint16_t group = 0;
  std::uint16_t element = 0;
  char vr[2] = {0, 0};  // as written; zero in implicit VR and for items
  std::uint32_t length = 0;
  std::uint64_t value = 0;  // position of the value in the source

  std::uint32_t Tag() const { return std::uint32_t(group) << 16 | element; }
  bool UndefinedLength() const { return length == kDicomUndefinedLength; }
};

class DicomWalker {
 public:
  DicomWalker(DicomSource& source, bool explicitVr) : source_(source), explicit_(explicitVr) {}

  void SetExplicitVr(bool explicitVr) { explicit_ = explicitVr; }
  // Reads the next element's header; the source is then at its value. False at
  // the end of the input, for a header cut short and for a defined length
  // beyond the end of the input.
  bool Next(DicomElement& e);
  // Skips a value of defined length.
  bool SkipValue(const DicomElement& e) { return !e.UndefinedLength() && source_.Skip(e.length); }
  // Reads a value of defined length.
  bool ReadValue(const DicomElement& e, std::vector<std::uint8_t>& out);
  // Skips the rest of a sequence or item of undefined length, nested ones too.
  bool SkipUndefined() { return SkipUndefined(0); }

  // Whether the VR has the long form (two reserved bytes and a 32-bit length).
  static bool LongFormVr(const char vr[2]);

 private:
  bool SkipUndefined(int depth);

  DicomSource& source_;
  bool explicit_;
};

// Little-endian numbers and texts of values.
std::uint32_t DicomLe16(const std::uint8_t* p);
std::uint32_t DicomLe32(const std::uint8_t* p);
// The value up to its first NUL.
std::string DicomValueText(std::span<const std::uint8_t> value);
