/*
 * Turns a top-first pixel buffer into BMP bytes and hands them to a caller's sink: first one block
 * with headers and palette, then one call per row, last row first. BmpFileSize is the gate: its 0
 * stops both writers before a byte is produced, and the later arithmetic relies on the limits it
 * has checked. WriteBmpFile joins that sink to an AtomicFile, and commits it only after the last
 * row has been accepted.
 */
#include "platform/imagefiles/BmpWriter.h"

#include <vector>

#include "platform/win/Paths.h"

namespace platform::imagefiles {

namespace {

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

std::uint64_t packedRow(const BmpImage& image) {
  return std::uint64_t(image.width) * (image.bitsPerPixel / 8);
}

}  // namespace

std::array<std::uint8_t, kBmpFileHeaderSize> BmpFileHeader(std::uint32_t fileSize,
                                                           std::uint32_t pixelOffset) {
  std::array<std::uint8_t, kBmpFileHeaderSize> head{};
  head[0] = 'B';
  head[1] = 'M';
  put32(head.data() + 2, fileSize);
  put32(head.data() + 10, pixelOffset);
  return head;
}

// For 24 bits, 3 x 2 pixels: a row packs to 9 bytes, pads to 12, and the file is 14 + 40 + 24 = 78
// bytes. The limits on width and height keep both positive as signed 32-bit header fields, and
// keep the 64-bit product from wrapping.
std::uint64_t BmpFileSize(const BmpImage& image) {
  if (!image.pixels || image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFF ||
      image.height > 0x7FFFFFFF || (image.bitsPerPixel != 8 && image.bitsPerPixel != 24))
    return 0;
  const std::uint64_t packed = packedRow(image);
  if (image.rowStride != 0 && image.rowStride < packed) return 0;
  const std::uint64_t outStride = (packed + 3) & ~std::uint64_t(3);
  const std::uint64_t size = kBmpFileHeaderSize + kBmpInfoHeaderSize +
                             (image.bitsPerPixel == 8 ? 1024 : 0) + outStride * image.height;
  return size > 0xFFFFFFFFull ? 0 : size;
}

bool WriteBmp(const BmpImage& image, const BmpSink& sink) {
  const std::uint64_t fileSize = BmpFileSize(image);
  if (fileSize == 0) return false;
  const std::uint64_t packed = packedRow(image);
  const std::uint64_t inStride = image.rowStride ? image.rowStride : packed;
  const std::uint64_t outStride = (packed + 3) & ~std::uint64_t(3);
  const std::uint32_t paletteBytes = image.bitsPerPixel == 8 ? 1024 : 0;
  const std::uint32_t offset = kBmpFileHeaderSize + kBmpInfoHeaderSize + paletteBytes;

  std::vector<std::uint8_t> head(offset, 0);
  const auto fileHeader = BmpFileHeader(std::uint32_t(fileSize), offset);
  std::copy(fileHeader.begin(), fileHeader.end(), head.begin());
  std::uint8_t* bi = head.data() + kBmpFileHeaderSize;
  put32(bi, kBmpInfoHeaderSize);
  put32(bi + 4, image.width);
  put32(bi + 8, image.height);  // positive: bottom-up
  put16(bi + 12, 1);
  put16(bi + 14, image.bitsPerPixel);
  put32(bi + 16, 0);  // BI_RGB
  put32(bi + 20, std::uint32_t(outStride * image.height));
  put32(bi + 24, image.xPelsPerMeter);
  put32(bi + 28, image.yPelsPerMeter);
  if (image.bitsPerPixel == 8) {
    put32(bi + 32, 256);
    std::uint8_t* pal = bi + kBmpInfoHeaderSize;
    for (int i = 0; i < 256; ++i, pal += 4) {
      for (int k = 0; k < 3; ++k)
        pal[k] = image.palette ? image.palette[i * 4 + k] : std::uint8_t(i);
      pal[3] = 0;
    }
  }
  if (!sink(head)) return false;

  // Only the first packed bytes are overwritten for each row, so the padding stays zero.
  std::vector<std::uint8_t> row(outStride, 0);
  // The test runs before the decrement, so the unsigned y goes from height - 1 down to 0 without
  // wrapping.
  for (std::uint64_t y = image.height; y-- > 0;) {
    const std::uint8_t* src = image.pixels + y * inStride;
    if (image.bitsPerPixel == 24 && image.rgbOrder) {
      std::uint8_t* d = row.data();
      for (std::uint32_t x = 0; x < image.width; ++x, src += 3, d += 3) {
        d[0] = src[2];
        d[1] = src[1];
        d[2] = src[0];
      }
    } else {
      std::copy(src, src + packed, row.begin());
    }
    if (!sink(row)) return false;
  }
  return true;
}

LONG WriteBmpFile(const std::string& path, const BmpImage& image, unsigned mode) {
  // Checked before the open, so a refused image never touches the file system.
  if (BmpFileSize(image) == 0) return ERROR_INVALID_PARAMETER;
  win::AtomicFile file(path);
  LONG rc = file.open(mode);
  if (rc != ERROR_SUCCESS) return rc;
  const bool written = WriteBmp(image, [&](std::span<const std::uint8_t> bytes) {
    // The sink can only answer true or false, so the file's own error code is kept in rc for the
    // return below.
    rc = file.write(bytes);
    return rc == ERROR_SUCCESS;
  });
  if (!written) return rc != ERROR_SUCCESS ? rc : ERROR_WRITE_FAULT;
  return file.commit();
}

}  // namespace platform::imagefiles
