// A stand-in for the outside processing library "qv": its build fills the
// output image with rows that differ (blue and green carry the row number,
// red is 0x5A), so a test can tell which row went where.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The records as the library receives them, in memory order.
struct ImageBlock {
  std::uint32_t input;
  std::uint16_t reserved1;
  std::uint16_t inputWidth;
  std::uint16_t inputHeight;
  std::uint16_t reserved2;
  std::uint8_t* output;
  std::uint16_t outputWidth;
  std::uint16_t outputHeight;
};
struct Low2HighRecord {
  std::uint8_t a, b, c, reserved;
  std::uint32_t zero;
  void* callbacks;
  ImageBlock* image;
};

}  // namespace

EXPORT void _qv_Low2High(Low2HighRecord* record) {
  if (!record || !record->image || !record->image->output) return;
  const ImageBlock& image = *record->image;
  for (unsigned y = 0; y < image.outputHeight; ++y) {
    std::uint8_t* row = image.output + std::size_t(y) * image.outputWidth * 3;
    for (unsigned x = 0; x < image.outputWidth; ++x) {
      row[x * 3] = std::uint8_t(y & 0xFF);
      row[x * 3 + 1] = std::uint8_t(y >> 8);
      row[x * 3 + 2] = 0x5A;
    }
  }
}
