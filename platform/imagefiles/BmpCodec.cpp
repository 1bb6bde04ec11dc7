// Windows bitmap files: written as 24-bit (or 8-bit with palette) BI_RGB,
// bottom-up; read from BITMAPINFOHEADER and later headers with 1, 4, 8, 24
// or 32 bits per pixel, uncompressed.
#include <cstring>
#include <vector>

#include "platform/imagefiles/BmpWriter.h"
#include "platform/imagefiles/Internal.h"

namespace platform::imagefiles::detail {
namespace {

// Reads little-endian values byte by byte, whatever the host's byte order or the pointer's
// alignment: 34 12 gives 0x1234.
std::uint32_t get16(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}
std::uint32_t get32(const std::uint8_t* p) {
  return get16(p) | get16(p + 2) << 16;
}

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

// What parseHeader learned about the file. Offsets count from the start of the file, stride is the
// length of a stored row with its padding, and paletteEntries stays 0 for 24 and 32 bits.
struct BmpInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool topDown = false;
  std::uint32_t bitCount = 0;
  std::uint32_t compression = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t paletteOffset = 0;
  std::uint32_t paletteEntries = 0;
  std::uint64_t pixelOffset = 0;
  std::uint64_t stride = 0;
};

// Parses the headers from the start of the stream and checks every size
// against the file's length.
bool parseHeader(Stream& in, BmpInfo& info) {
  const std::int64_t fileLength = in.length();
  // Room for the 14-byte file header and the longest accepted info header. The first read takes 18
  // bytes, just enough to include the info header's own size field.
  std::uint8_t fh[14 + 124] = {};
  if (fileLength < 14 + 40 || !in.seek(0, SEEK_SET) || !in.readExact(fh, 18)) {
    setLastError(kErrFormat);
    return false;
  }
  if (fh[0] != 'B' || fh[1] != 'M') {
    setLastError(kErrFormat);
    return false;
  }
  const std::uint32_t headerSize = get32(fh + 14);
  // Only these sizes pass, so the read below ends at byte 138 at most and fits the buffer. The
  // 12-byte header is a known older form and is reported as unsupported, not as malformed.
  if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 64 &&
      headerSize != 108 && headerSize != 124) {
    setLastError(headerSize == 12 ? kErrUnsupported : kErrFormat);
    return false;
  }
  if (!in.readExact(fh + 18, headerSize - 4)) {
    setLastError(kErrFormat);
    return false;
  }
  const std::uint8_t* bi = fh + 14;
  const std::int32_t width = std::int32_t(get32(bi + 4));
  const std::int32_t height = std::int32_t(get32(bi + 8));
  info.bitCount = get16(bi + 14);
  info.compression = get32(bi + 16);
  info.xPelsPerMeter = std::int32_t(get32(bi + 24));
  info.yPelsPerMeter = std::int32_t(get32(bi + 28));
  const std::uint32_t colorsUsed = get32(bi + 32);
  // INT32_MIN is refused because its positive counterpart does not fit in 32 signed bits. The last
  // test is the plane count, which has to be 1.
  if (width <= 0 || height == 0 || height == INT32_MIN || get16(bi + 12) != 1) {
    setLastError(kErrFormat);
    return false;
  }
  info.width = std::uint32_t(width);
  // A negative height marks rows stored from the top down; its absolute value is the real height.
  info.topDown = height < 0;
  info.height = std::uint32_t(height < 0 ? -std::int64_t(height) : height);

  std::uint64_t headerEnd = 14 + std::uint64_t(headerSize);
  switch (info.bitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
      if (info.compression != kBiRgb) {
        setLastError(kErrUnsupported);
        return false;
      }
      break;
    case 32:
      if (info.compression == kBiBitfields) {
        std::uint8_t masks[12];
        // Longer headers contain the colour masks at offset 40. After a 40-byte header they follow
        // as 12 extra bytes, which also moves the start of whatever comes next.
        if (headerSize >= 52) {
          std::memcpy(masks, bi + 40, 12);
        } else {
          if (!in.readExact(masks, 12)) {
            setLastError(kErrFormat);
            return false;
          }
          headerEnd += 12;
        }
        // Only the masks that equal the plain 32-bit layout are accepted, so bmpRead needs no mask
        // handling.
        if (get32(masks) != 0x00FF0000u || get32(masks + 4) != 0x0000FF00u ||
            get32(masks + 8) != 0x000000FFu) {
          setLastError(kErrUnsupported);
          return false;
        }
      } else if (info.compression != kBiRgb) {
        setLastError(kErrUnsupported);
        return false;
      }
      break;
    default:
      setLastError(info.compression == kBiRgb ? kErrFormat : kErrUnsupported);
      return false;
  }
  if (info.bitCount <= 8) {
    const std::uint32_t maxEntries = 1u << info.bitCount;
    // Zero colours used means a full table, 16 entries at 4 bits. The limit below caps the count
    // at 256, which the fixed palette buffers in bmpRead rely on.
    info.paletteEntries = colorsUsed ? colorsUsed : maxEntries;
    if (info.paletteEntries > maxEntries) {
      setLastError(kErrFormat);
      return false;
    }
  }
  info.paletteOffset = std::uint32_t(headerEnd);
  info.pixelOffset = get32(fh + 10);
  // Rows are padded to a multiple of 4 bytes. Three pixels at 24 bits are 72 bits; (72 + 31) / 32
  // is 3, so the row takes 12 bytes, 3 of them padding.
  info.stride = (std::uint64_t(info.width) * info.bitCount + 31) / 32 * 4;
  const std::uint64_t paletteEnd = headerEnd + std::uint64_t(info.paletteEntries) * 4;
  // The offset is compared with the file length before the subtraction, which could otherwise wrap
  // around. The product fits in 64 bits, as both sides are below 2^31 and a pixel takes at most 4
  // bytes. Passing this also limits the row buffer in bmpRead to the size of the file.
  if (info.pixelOffset < paletteEnd || info.pixelOffset > std::uint64_t(fileLength) ||
      info.stride * info.height > std::uint64_t(fileLength) - info.pixelOffset) {
    setLastError(kErrFormat);
    return false;
  }
  return checkDimensions(info.width, info.height, 3);
}

}  // namespace

// Describes the caller's pixels in a BmpImage, without copying them, and has WriteBmp produce the
// file through a callback into the stream. Without a resolution the image keeps its default
// values.
BOOL bmpWrite(Stream& out, const BYTE* pixels, UINT width, UINT height, UINT bitsPerPixel,
              UINT rowStride, const RgbQuad* palette, const ResolutionInfo* resolution) {
  if (!pixels || (bitsPerPixel != 24 && bitsPerPixel != 8)) {
    setLastError(kErrBadParameter);
    return 0;
  }
  if (!checkDimensions(width, height, 3)) return 0;
  BmpImage image;
  image.pixels = pixels;
  image.width = width;
  image.height = height;
  image.bitsPerPixel = bitsPerPixel;
  image.rowStride = rowStride;
  image.rgbOrder = true;
  // The palette is handed over as raw bytes, which works only if an entry is exactly four bytes
  // with no padding.
  static_assert(sizeof(RgbQuad) == 4);
  image.palette = reinterpret_cast<const std::uint8_t*>(palette);
  if (resolution) {
    image.xPelsPerMeter = resolution->x;
    image.yPelsPerMeter = resolution->y;
  }
  // Asked before anything is written, so an image that cannot be stored is reported as a bad
  // parameter and leaves the stream untouched.
  if (BmpFileSize(image) == 0) {
    setLastError(kErrBadParameter);
    return 0;
  }
  if (!WriteBmp(image, [&](std::span<const std::uint8_t> bytes) {
        return out.write(bytes.data(), bytes.size());
      })) {
    setLastError(kErrWrite);
    return 0;
  }
  return 1;
}

// Reads the headers only. Each output pointer may be null, and the bit depth is the file's own,
// not the 24 bits that bmpRead delivers.
BOOL bmpDims(Stream& in, UINT* width, UINT* height, UINT* bitDepth, ResolutionInfo* resolution) {
  BmpInfo info;
  if (!parseHeader(in, info)) return 0;
  if (width) *width = info.width;
  if (height) *height = info.height;
  if (bitDepth) *bitDepth = info.bitCount;
  if (resolution) {
    // The file's fields are signed, and a negative value would turn into a huge unsigned one, so
    // it becomes 0.
    resolution->x = std::uint32_t(info.xPelsPerMeter < 0 ? 0 : info.xPelsPerMeter);
    resolution->y = std::uint32_t(info.yPelsPerMeter < 0 ? 0 : info.yPelsPerMeter);
    resolution->unit = 1;
  }
  return 1;
}

// Decodes to 24-bit RGB, top row first and without row padding, in a block the caller has to free.
// Width and height are stored only on success, but paletteOut may already be filled when a later
// read fails. It needs room for up to 256 entries and is left alone for files without a palette.
Block bmpRead(Stream& in, UINT* width, UINT* height, RgbQuad* paletteOut) {
  BmpInfo info;
  if (!parseHeader(in, info)) return nullptr;
  RgbQuad palette[256] = {};
  if (info.paletteEntries) {
    std::uint8_t raw[1024];
    // parseHeader leaves the stream wherever its last read ended, so the position is set
    // explicitly.
    if (!in.seek(info.paletteOffset, SEEK_SET) || !in.readExact(raw, info.paletteEntries * 4)) {
      setLastError(kErrFormat);
      return nullptr;
    }
    for (std::uint32_t i = 0; i < info.paletteEntries; ++i)
      palette[i] = RgbQuad{raw[i * 4], raw[i * 4 + 1], raw[i * 4 + 2], raw[i * 4 + 3]};
    if (paletteOut) std::memcpy(paletteOut, palette, info.paletteEntries * sizeof(RgbQuad));
  }
  const std::uint64_t outStride = std::uint64_t(info.width) * 3;
  Block block = allocBlock(outStride * info.height);
  if (!block) {
    setLastError(kErrMemory);
    return nullptr;
  }
  // Holds a whole stored row, so reading it also consumes the padding and leaves the stream at the
  // next row.
  std::vector<std::uint8_t> row(info.stride);
  // A file may leave a gap between palette and pixels, so the header's offset decides where the
  // rows begin.
  if (!in.seek(std::int64_t(info.pixelOffset), SEEK_SET)) {
    freeBlock(block);
    setLastError(kErrRead);
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(block);
  for (std::uint32_t r = 0; r < info.height; ++r) {
    if (!in.readExact(row.data(), row.size())) {
      freeBlock(block);
      setLastError(kErrRead);
      return nullptr;
    }
    const std::uint32_t y = info.topDown ? r : info.height - 1 - r;
    std::uint8_t* d = out + y * outStride;
    const std::uint8_t* s = row.data();
    switch (info.bitCount) {
      case 24:
        for (std::uint32_t x = 0; x < info.width; ++x, s += 3, d += 3) {
          // The file stores blue, green, red; the output wants red first.
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
        }
        break;
      case 32:
        // The fourth byte of each pixel is skipped, so any alpha value is lost.
        for (std::uint32_t x = 0; x < info.width; ++x, s += 4, d += 3) {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
        }
        break;
      default: {
        const std::uint32_t bits = info.bitCount;
        const std::uint32_t mask = (1u << bits) - 1;
        for (std::uint32_t x = 0; x < info.width; ++x, d += 3) {
          const std::uint64_t bit = std::uint64_t(x) * bits;
          // Pixels are packed from the high bits down. At 4 bits, pixel 3 starts at bit 12, which
          // is byte 1 with a shift of 8 - 4 - 4 = 0, the low half. At 8 bits the shift is 0 for
          // every pixel.
          const std::uint32_t index = (s[bit / 8] >> (8 - bits - bit % 8)) & mask;
          // An index past the stored colours falls back to entry 0, which exists because these
          // depths have at least one entry.
          const RgbQuad& c = palette[index < info.paletteEntries ? index : 0];
          d[0] = c.red;
          d[1] = c.green;
          d[2] = c.blue;
        }
      }
    }
  }
  if (width) *width = info.width;
  if (height) *height = info.height;
  return block;
}

}  // namespace platform::imagefiles::detail
