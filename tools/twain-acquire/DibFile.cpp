/*
 * Checks bitmaps and writes BMP files for images that arrive as a global memory block, as strips
 * or as a finished file. One routine, inspect, judges the header and sizes of both a memory block
 * and a file's body. WriteDibAsBmp puts a file header before a block that passed. Strips are
 * gathered in a MemoryImage by AddStrip, and WriteMemoryImageAsBmp builds the complete file from
 * it. Both writers prepare all bytes in memory before anything goes to disk.
 */
#include "tools/twain-acquire/DibFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/imagefiles/BmpWriter.h"
#include "platform/win/Paths.h"
#include "platform/win/RegularFile.h"

namespace twain_acquire {

namespace {

// Copies the bytes because p need not be aligned: a BMP file's body starts 14 bytes in. The host's
// byte order is used, which matches the format on little-endian machines.
std::uint32_t rd32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint16_t rd16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Returns false so that a check can report and leave in one statement; error may be null.
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// `within` names what holds the DIB: its memory block, or its file.
bool inspect(const std::uint8_t* p, std::uint64_t total, DibInfo* info, std::string* error,
             const char* within = "its memory block") {
  // Makes the fixed header fields readable, the last of which ends at byte 36.
  if (total < 40) return fail(error, "the image is smaller than a bitmap header");
  const std::uint32_t headerSize = rd32(p);
  if (headerSize < 40 || headerSize > total) return fail(error, "bad bitmap header size");
  DibInfo d;
  std::memcpy(&d.width, p + 4, 4);
  std::memcpy(&d.height, p + 8, 4);
  const std::uint16_t planes = rd16(p + 12);
  d.bitsPerPixel = rd16(p + 14);
  const std::uint32_t compression = rd32(p + 16);
  const std::uint32_t clrUsed = rd32(p + 32);
  // A negative height means rows stored top down and is allowed. INT32_MIN is refused because its
  // positive counterpart does not fit in 32 bits.
  if (d.width <= 0 || d.height == 0 || d.height == INT32_MIN) return fail(error, "bad image size");
  if (planes != 1) return fail(error, "bad plane count");
  switch (d.bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return fail(error, "unsupported bit depth");
  }
  if (compression != 0) return fail(error, "compressed images are not supported");
  if (d.bitsPerPixel <= 8) {
    const std::uint32_t full = 1u << d.bitsPerPixel;
    // Zero stands for a full table: at 8 bits that is 256 entries, so a 40-byte header gives 40 +
    // 1024 = 1064 header bytes.
    d.colours = clrUsed == 0 ? full : clrUsed;
    if (d.colours > full) return fail(error, "colour table too large");
  } else {
    // Deeper images need no table but may carry one, and its entries still lie before the pixels.
    d.colours = clrUsed;
    if (d.colours > 256) return fail(error, "colour table too large");
  }
  // Widened to 64 bits before negating and multiplying, so even the largest width and height at 32
  // bits cannot overflow the product.
  const std::uint64_t height = std::uint64_t(d.height < 0 ? -std::int64_t(d.height) : d.height);
  // Rows are padded to 4 bytes: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 is 8, so 32
  // bytes.
  const std::uint64_t rowBytes =
      ((std::uint64_t(d.width) * std::uint64_t(d.bitsPerPixel) + 31) / 32) * 4;
  d.headerBytes = std::uint64_t(headerSize) + std::uint64_t(d.colours) * 4;
  d.imageBytes = rowBytes * height;
  // The header is compared first, so the subtraction cannot go below zero.
  if (d.headerBytes > total || d.imageBytes > total - d.headerBytes)
    return fail(error, std::string("the image is larger than ") + within);
  if (d.headerBytes + d.imageBytes + 14 > 0xFFFFFFFFull)
    return fail(error, "the image is too large for a BMP file");
  if (info) *info = d;
  return true;
}

}  // namespace

// Checks without changing the block, and unlocks it whatever the verdict. *info is set only when
// the bitmap passes.
bool InspectDib(HGLOBAL dib, DibInfo* info, std::string* error) {
  const std::uint64_t total = GlobalSize(dib);
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(dib));
  if (!p) return fail(error, "the image handle cannot be locked");
  const bool ok = inspect(p, total, info, error);
  GlobalUnlock(dib);
  return ok;
}

bool InspectBmpFile(const std::string& path, DibInfo* info, std::string* error) {
  constexpr std::uint64_t kFileHeader = platform::imagefiles::kBmpFileHeaderSize;
  std::vector<std::uint8_t> file;
  std::string why;
  // A BMP file's sizes are 32-bit: no longer file is one.
  if (!platform::win::readRegularFile(path, 0xFFFFFFFFull, &file, &why)) return fail(error, why);
  // The length is tested first, so the two signature bytes exist when they are read.
  if (file.size() < kFileHeader || file[0] != 'B' || file[1] != 'M')
    return fail(error, "not a bitmap file");
  DibInfo d;
  // Fills a local d, so that *info stays untouched if the offset check below still fails.
  if (!inspect(file.data() + kFileHeader, file.size() - kFileHeader, &d, error, "its file"))
    return false;
  // The offset at byte 10 must point right behind the header and colour table. A 24-bit image with
  // a 40-byte header and no table has its pixels at 54.
  if (rd32(file.data() + 10) != kFileHeader + d.headerBytes)
    return fail(error, "the pixel rows are not where the file header says");
  if (info) *info = d;
  return true;
}

bool WriteDibAsBmp(HGLOBAL dib, const std::string& path, std::string* error) {
  const std::uint64_t total = GlobalSize(dib);
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(dib));
  if (!p) return fail(error, "the image handle cannot be locked");
  DibInfo d;
  if (!inspect(p, total, &d, error)) {
    GlobalUnlock(dib);
    return false;
  }
  // The DIB is a BMP file's body already: only the file header goes before it.
  const std::uint64_t dibBytes = d.headerBytes + d.imageBytes;
  const auto head = platform::imagefiles::BmpFileHeader(
      std::uint32_t(platform::imagefiles::kBmpFileHeaderSize + dibBytes),
      std::uint32_t(platform::imagefiles::kBmpFileHeaderSize + d.headerBytes));
  std::vector<std::uint8_t> file(head.begin(), head.end());
  // Copies only the bytes the header accounts for, since the global block may be larger. This must
  // come before GlobalUnlock, after which p may no longer be valid.
  file.insert(file.end(), p, p + dibBytes);
  GlobalUnlock(dib);
  const LONG rc = platform::win::writeFileAtomic(path, file);
  if (rc != ERROR_SUCCESS)
    return fail(error, "cannot write " + path + " (error " + std::to_string(rc) + ")");
  return true;
}

// Places a strip by its row offset, so strips may come in any order. The caller sets bytesPerRow
// in the image first, and nothing is changed when the strip is refused.
bool AddStrip(MemoryImage* image, std::uint32_t yOffset, std::uint32_t rows,
              std::uint32_t bytesPerRow, const std::uint8_t* data, std::uint64_t bytes) {
  if (!image || image->height <= 0 || bytesPerRow != image->bytesPerRow) return false;
  const std::uint64_t height = std::uint64_t(image->height);
  // Added in 64 bits so that the sum cannot wrap. In an image of 100 rows, offset 64 with 36 rows
  // fits and 37 rows does not.
  if (std::uint64_t(yOffset) + rows > height) return false;
  const std::uint64_t size = std::uint64_t(rows) * bytesPerRow;
  if (size > bytes || !data) return false;
  const std::uint64_t need = height * bytesPerRow;
  // The first accepted strip allocates the whole image with zeros; later strips find the size
  // right and keep what is there.
  if (image->rows.size() != need) image->rows.assign(std::size_t(need), 0);
  std::memcpy(image->rows.data() + std::uint64_t(yOffset) * bytesPerRow, data, std::size_t(size));
  return true;
}

// Builds a bottom-up BMP with a 40-byte header from rows that are stored top down.
bool WriteMemoryImageAsBmp(const MemoryImage& image, const std::string& path, std::string* error) {
  const int bits = image.bitsPerPixel;
  if (image.width <= 0 || image.height <= 0) return fail(error, "bad image size");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return fail(error, "unsupported bit depth");
  const std::uint64_t rowBytes = ((std::uint64_t(image.width) * bits + 31) / 32) * 4;
  const std::uint64_t stride = image.bytesPerRow;
  // The source's rows need not be padded to 4 bytes, but they must hold every pixel: 10 pixels at
  // 24 bits need 30 bytes.
  if (stride < (std::uint64_t(image.width) * bits + 7) / 8)
    return fail(error, "rows shorter than the image width");
  // Also catches an image that never received a strip, whose rows are still empty.
  if (image.rows.size() != stride * std::uint64_t(image.height))
    return fail(error, "the rows do not fill the image");
  const std::uint32_t colours = bits <= 8 ? (1u << bits) : 0;
  if (colours && image.palette.size() > colours) return fail(error, "colour table too large");
  const std::uint64_t header = 14 + 40 + std::uint64_t(colours) * 4;
  const std::uint64_t total = header + rowBytes * std::uint64_t(image.height);
  if (total > 0xFFFFFFFFull) return fail(error, "the image is too large for a BMP file");
  // Starting from zeros supplies the row padding and the header fields not set below, such as
  // compression and the colour count, where 0 means a full table.
  std::vector<std::uint8_t> file(std::size_t(total), 0);
  const auto head =
      platform::imagefiles::BmpFileHeader(std::uint32_t(total), std::uint32_t(header));
  std::memcpy(file.data(), head.data(), head.size());
  std::uint8_t* bi = file.data() + 14;
  auto put32 = [](std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); };
  put32(bi, 40);
  put32(bi + 4, std::uint32_t(image.width));
  // A positive height declares the bottom row first, which the row loop below relies on.
  put32(bi + 8, std::uint32_t(image.height));
  bi[12] = 1;
  bi[14] = std::uint8_t(bits);
  put32(bi + 20, std::uint32_t(rowBytes * std::uint64_t(image.height)));
  put32(bi + 24, std::uint32_t(image.xPelsPerMeter));
  put32(bi + 28, std::uint32_t(image.yPelsPerMeter));
  for (std::size_t i = 0; i < image.palette.size(); ++i) {
    std::uint8_t* e = file.data() + 54 + i * 4;
    // BMP stores colours as blue, green, red, so the three channels are reversed.
    e[0] = image.palette[i][2];
    e[1] = image.palette[i][1];
    e[2] = image.palette[i][0];
  }
  // With 30-byte source rows and 32-byte file rows, 30 are copied and two stay zero; with 40-byte
  // source rows the extra 8 are dropped.
  const std::uint64_t copy = std::min(rowBytes, stride);
  for (std::int64_t y = 0; y < image.height; ++y) {
    const std::uint8_t* from = image.rows.data() + y * stride;
    // Row 0 of 100 lands in slot 99, the last in the file.
    std::uint8_t* to = file.data() + header + std::uint64_t(image.height - 1 - y) * rowBytes;
    std::memcpy(to, from, std::size_t(copy));
    // Swaps the first and third byte of each pixel, turning red-first data into the order BMP
    // expects.
    if (bits == 24)
      for (std::int64_t x = 0; x < image.width; ++x) std::swap(to[x * 3], to[x * 3 + 2]);
  }
  const LONG rc = platform::win::writeFileAtomic(path, file);
  if (rc != ERROR_SUCCESS)
    return fail(error, "cannot write " + path + " (error " + std::to_string(rc) + ")");
  return true;
}

}  // namespace twain_acquire
