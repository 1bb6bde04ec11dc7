// The DICOM viewer window's decoder: any file a user opens in it.
#include <QImage>
#include <cstdint>
#include <string>

#include "viewer/still/Ezdicomx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QImage image;
  std::string error;
  if (DicomDecodeImage({data, size}, &image, &error) && image.isNull()) __builtin_trap();
  return 0;
}
