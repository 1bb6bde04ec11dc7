// The FPGA configuration image built into the driver. The camera takes it byte
// for byte; the driver does not interpret it. This build carries a generated
// placeholder of the image's size, not a configuration for real hardware.
#include <array>

#include "driver/Brcam1.h"

namespace {

constexpr ULONG kImageSize = 98023;

constexpr std::array<UCHAR, kImageSize> MakePlaceholder() {
  std::array<UCHAR, kImageSize> image{};
  constexpr char header[] = "QUENFOR SYNTHETIC FPGA PLACEHOLDER";
  ULONG i = 0;
  for (; header[i] != 0; ++i) image[i] = UCHAR(header[i]);
  std::uint32_t x = 0x2545F491u;
  for (; i < kImageSize; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    image[i] = UCHAR(x >> 24);
  }
  return image;
}

constexpr std::array<UCHAR, kImageSize> kImage = MakePlaceholder();

}  // namespace

const BRCAM_FPGA_IMAGE_TABLE FpgaImageTable = {{{kImage.data(), kImageSize}}, 1};
