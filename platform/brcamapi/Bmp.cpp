// BrcamSaveImage's file writer: uncompressed Windows bitmaps.
#include <string>

#include "platform/brcamapi/Internal.h"
#include "platform/imagefiles/BmpWriter.h"

namespace platform::brcamapi {

// On failure the reason goes to error, which must not be null; on success error is left untouched.
bool writeBmp(const char* fileName, std::uint32_t width, std::uint32_t height,
              std::uint32_t formatCode, const std::uint8_t* data, std::uint32_t* error) {
  // The null test on fileName comes before the read of its first character. Both sides must lie in
  // 1 to 65535.
  if (!fileName || !*fileName || !data || width == 0 || height == 0 || width > 65535 ||
      height > 65535 || (formatCode != 1 && formatCode != 2)) {
    *error = BRCAM_ERR_BAD_ARGUMENT;
    return false;
  }
  imagefiles::BmpImage image;
  image.pixels = data;
  image.width = width;
  image.height = height;
  image.bitsPerPixel = formatCode == 2 ? 24 : 8;     // B, G, R samples or grey
  image.xPelsPerMeter = image.yPelsPerMeter = 3780;  // 96 dpi
  // Every writer failure is reported as the same BRCAM_ERR_WRITE_FAILED.
  if (imagefiles::WriteBmpFile(fileName, image) != ERROR_SUCCESS) {
    *error = BRCAM_ERR_WRITE_FAILED;
    return false;
  }
  return true;
}

}  // namespace platform::brcamapi
