// The image-file readers through the viewer's binding, as the still-image
// window reads a file: type guess, then the format's reader into a buffer of
// the viewer's largest image. Built once per format (QUENFOR_FUZZ_FORMAT).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzQt.h"
#include "fuzz/FuzzSupport.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Unitwrapsaj2k.h"

namespace {

enum class Format { Bmp, Jpeg, Tiff, J2k };
// The still-image window's capacity: its largest image, 5120 x 4096, 24-bit.
constexpr std::size_t kCapacity = std::size_t(5120) * 4096 * 3;
constexpr Format kFormat = Format::QUENFOR_FUZZ_FORMAT;

TWrapSAJ2k& Wrap() {
  static TWrapSAJ2k* wrap = [] {
    quenfor::fuzz::WorkDir();
    quenfor::fuzz::QtApp();
    // No information boxes about calibration on every JPEG 2000 read.
    TFormRegistry::WriteInteger("WarnLoadingNonPersistentCal", 0);
    return new TWrapSAJ2k;
  }();
  return *wrap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<BYTE> buffer(kCapacity);
  TWrapSAJ2k& wrap = Wrap();
  const std::string file = quenfor::fuzz::WriteInput("input", data, size);
  int capacity = int(buffer.size()), width = 0, height = 0, dpi = 0;
  wrap.GuessFileType(file);
  switch (kFormat) {
    case Format::Bmp:
      wrap.ReadBmp(file, buffer.data(), &capacity, 24, &width, &height, &dpi);
      break;
    case Format::Jpeg:
      wrap.ReadJpeg(file, buffer.data(), &capacity, 24, &width, &height, &dpi);
      wrap.GetJpegDpi(file, &dpi);
      break;
    case Format::Tiff:
      wrap.ReadTiff(file, buffer.data(), &capacity, 24, &width, &height, &dpi);
      break;
    case Format::J2k:
      wrap.ReadJ2K(file, buffer.data(), &capacity, 24, &width, &height, &dpi);
      break;
  }
  vcl::ClearRecordedMessages();
  return 0;
}
