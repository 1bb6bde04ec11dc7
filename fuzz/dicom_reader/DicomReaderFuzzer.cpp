// The viewer's own DICOM reader (the still-image window's open path) into a
// buffer of the viewer's largest image.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzQt.h"
#include "fuzz/FuzzSupport.h"
#include "viewer/still/Unitdicom.h"

namespace {
// The still-image window's capacity: its largest image, 5120 x 4096, 24-bit.
constexpr std::size_t kCapacity = std::size_t(5120) * 4096 * 3;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TFormDICOM* form = [] {
    quenfor::fuzz::WorkDir();
    quenfor::fuzz::QtApp();
    return new TFormDICOM;
  }();
  static std::vector<BYTE> buffer(kCapacity);
  const std::string file = quenfor::fuzz::WriteInput("input.dcm", data, size);
  int capacity = int(buffer.size()), width = 0, height = 0;
  if (form->LoadDicomFile(file, buffer.data(), &capacity, 24, &width, &height) &&
      (capacity > int(buffer.size()) || std::size_t(capacity) != std::size_t(width) * height * 3))
    __builtin_trap();
  vcl::ClearRecordedMessages();
  return 0;
}
