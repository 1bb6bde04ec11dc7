/*
 * Keeps an uncompressed device-independent bitmap in memory, converts it from and to BMP file
 * bytes, and cuts rectangles out of it. Pixels stay in the file's own arrangement, bottom row
 * first with rows padded to four bytes, so loading and saving copy bytes unchanged while Row turns
 * a row number counted from the top into a position. Load works in local buffers and replaces the
 * members only after its checks pass, so a rejected file leaves the previous image; Create clears
 * first, so a refused size leaves an empty one. Crop builds its result through Create.
 */
#include "twain_source/Udsbitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/twain/Twain.h"
#include "platform/win/RegularFile.h"

namespace {

// Assembling single bytes gives little-endian values on any host and lets p be unaligned.
std::uint32_t rd16(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}
std::uint32_t rd32(const std::uint8_t* p) {
  return rd16(p) | rd16(p + 2) << 16;
}
void wr16(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
void wr32(std::uint8_t* p, std::uint32_t v) {
  wr16(p, v);
  wr16(p + 2, v >> 16);
}

// Returning false lets a check report and leave in one statement; a null error drops the text.
bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool validDepth(std::uint32_t bitCount) {
  switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

// Converting an out-of-range double to an integer is undefined, so the limits are tested before
// the cast. The fraction is dropped: 2.9 gives 2.
std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v >= double(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (v <= double(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(v);
}

// Palette index of pixel x in a row of 1 or 4 bits.
unsigned indexAt(const std::uint8_t* row, std::int64_t x, std::uint32_t bitCount) {
  // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 shifted right by 5.
  if (bitCount == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1u;
  return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u;
}
// Clears the pixel's own bits before setting them, so its neighbours in the same byte survive;
// excess bits of v are masked off.
void setIndex(std::uint8_t* row, std::int64_t x, std::uint32_t bitCount, unsigned v) {
  if (bitCount == 1) {
    const unsigned shift = 7 - unsigned(x & 7);
    row[x >> 3] = std::uint8_t((row[x >> 3] & ~(1u << shift)) | ((v & 1u) << shift));
  } else {
    const unsigned shift = (x & 1) ? 0 : 4;
    row[x >> 1] = std::uint8_t((row[x >> 1] & ~(15u << shift)) | ((v & 15u) << shift));
  }
}

}  // namespace

// Rounds the row up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, 8 words, 32 bytes.
std::uint64_t DibRowBytes(std::uint64_t width, std::uint32_t bitCount) {
  return ((width * bitCount + 31) / 32) * 4;
}

std::int32_t PixelsPerMeter(int units, double resolution, std::int32_t saved) {
  switch (units) {
    case TWUN_INCHES:
      // The factor is 1 / 2.54, so 300 dots per inch become 11811 per metre, the same figure as
      // the default case.
      return saturate(resolution * 100.0 * 0.39370078740157477);
    case TWUN_CENTIMETERS:
      return saturate(resolution * 100.0);
    case TWUN_TWIPS:
      // The resolution is ignored here and the caller's saved value passes through.
      return saved;
    default:  // picas, points, pixels and anything unknown: 300 dots per inch
      return 11811;
  }
}

bool TDibBitmap::Create(std::int32_t width, std::int32_t height, std::uint32_t bitCount) {
  Clear();
  // The sign tests come first, so the unsigned casts see positive values only.
  if (width <= 0 || height <= 0 || std::uint32_t(width) > kDibMaxDimension ||
      std::uint32_t(height) > kDibMaxDimension || !validDepth(bitCount))
    return false;
  const std::uint64_t bytes = DibRowBytes(std::uint64_t(width), bitCount) * std::uint64_t(height);
  if (bytes > kDibMaxPixelBytes) return false;
  bits_.assign(std::size_t(bytes), 0);
  bitCount_ = bitCount;
  if (bitCount <= 8) {
    const unsigned n = 1u << bitCount;
    palette_.assign(std::size_t(n) * 4, 0);
    for (unsigned i = 0; i < n; ++i) {
      // Spreads the indices evenly from black to white: with 4 bits, index 5 gives 5 * 255 / 15 =
      // 85.
      const std::uint8_t grey = std::uint8_t(i * 255 / (n - 1));
      palette_[i * 4] = palette_[i * 4 + 1] = palette_[i * 4 + 2] = grey;
    }
  }
  width_ = width;
  height_ = height;
  return true;
}

void TDibBitmap::Clear() {
  width_ = height_ = 0;
  bitCount_ = 24;
  bits_.clear();
  palette_.clear();
  XPelsPerMeter = YPelsPerMeter = 0;
}

// Row 0 is the top of the image and lies last in memory: with height 3 it starts two rows in. y
// must be within 0 to height - 1.
std::uint8_t* TDibBitmap::Row(std::int32_t y) {
  return bits_.data() + std::size_t(height_ - 1 - y) * std::size_t(RowBytes());
}

const std::uint8_t* TDibBitmap::Row(std::int32_t y) const {
  return bits_.data() + std::size_t(height_ - 1 - y) * std::size_t(RowBytes());
}

bool TDibBitmap::Load(std::span<const std::uint8_t> file, std::string* error) {
  const std::uint64_t size = file.size();
  const std::uint8_t* p = file.data();
  if (size < kBmpFileHeaderBytes + kBmpInfoHeaderBytes || p[0] != 'B' || p[1] != 'M')
    return fail(error, "not a bitmap file");
  const std::uint64_t pixelOffset = rd32(p + 10);
  const std::uint32_t headerSize = rd32(p + 14);
  if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 64 &&
      headerSize != 108 && headerSize != 124)
    return fail(error, "unsupported bitmap header");
  // The first size test did not consider the length the header declares for itself.
  if (kBmpFileHeaderBytes + headerSize > size) return fail(error, "truncated bitmap header");
  const std::uint8_t* bi = p + kBmpFileHeaderBytes;
  std::int32_t width, height;
  std::memcpy(&width, bi + 4, 4);
  std::memcpy(&height, bi + 8, 4);
  const std::uint32_t planes = rd16(bi + 12);
  const std::uint32_t bitCount = rd16(bi + 14);
  const std::uint32_t compression = rd32(bi + 16);
  const std::uint32_t clrUsed = rd32(bi + 32);
  if (planes != 1 || !validDepth(bitCount)) return fail(error, "unsupported bit depth");
  if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min())
    return fail(error, "bad image size");
  const bool topDown = height < 0;
  // Widened before negating, so the sign change cannot overflow.
  const std::int64_t rows = topDown ? -std::int64_t(height) : height;
  if (std::uint64_t(width) > kDibMaxDimension || std::uint64_t(rows) > kDibMaxDimension)
    return fail(error, "image too large");
  std::uint64_t tableOffset = kBmpFileHeaderBytes + headerSize;
  if (compression == 3) {
    // Bit fields: accepted only with the plain masks of 16 (5-5-5) and 32 bits.
    if (bitCount != 16 && bitCount != 32) return fail(error, "unsupported compression");
    // Longer headers contain the masks at offset 40; a 40-byte header is followed by them.
    const std::uint64_t maskOffset = headerSize >= 52 ? kBmpFileHeaderBytes + 40 : tableOffset;
    if (maskOffset + 12 > size) return fail(error, "truncated bitmap header");
    const std::uint32_t r = rd32(p + maskOffset), g = rd32(p + maskOffset + 4),
                        b = rd32(p + maskOffset + 8);
    // These masks describe the layout that uncompressed pixels have anyway, so they need not be
    // kept.
    const bool plain = bitCount == 16 ? (r == 0x7C00 && g == 0x03E0 && b == 0x001F)
                                      : (r == 0xFF0000 && g == 0xFF00 && b == 0xFF);
    if (!plain) return fail(error, "unsupported colour masks");
    if (headerSize == 40) tableOffset += 12;
  } else if (compression != 0) {
    return fail(error, "compressed bitmaps are not supported");
  }
  std::vector<std::uint8_t> palette;
  if (bitCount <= 8) {
    const std::uint64_t full = 1u << bitCount;
    const std::uint64_t entries = clrUsed == 0 ? full : clrUsed;
    if (entries > full)
      return fail(error, "colour table too large (" + std::to_string(entries) + " entries for " +
                             std::to_string(bitCount) + " bits per pixel)");
    if (tableOffset + entries * 4 > size) return fail(error, "truncated colour table");
    // The table gets its full length even when the file lists fewer colours: 16 entries at 8 bits
    // leave indices 16 to 255 black, and every possible pixel value has an entry.
    palette.assign(std::size_t(full) * 4, 0);
    std::memcpy(palette.data(), p + tableOffset, std::size_t(entries) * 4);
    for (std::size_t i = 0; i < full; ++i) palette[i * 4 + 3] = 0;
  }
  const std::uint64_t rowBytes = DibRowBytes(std::uint64_t(width), bitCount);
  const std::uint64_t total = rowBytes * std::uint64_t(rows);
  if (total > kDibMaxPixelBytes) return fail(error, "image too large");
  // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids a sum
  // that might.
  if (pixelOffset > size || total > size - pixelOffset) return fail(error, "truncated pixel data");
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(total));
  for (std::int64_t r = 0; r < rows; ++r) {
    // Stored bottom-up: file row r of a top-down file is image row r from the top.
    const std::int64_t target = topDown ? rows - 1 - r : r;
    std::memcpy(bits.data() + target * rowBytes, p + pixelOffset + r * rowBytes,
                std::size_t(rowBytes));
  }
  width_ = width;
  height_ = std::int32_t(rows);
  bitCount_ = bitCount;
  bits_ = std::move(bits);
  palette_ = std::move(palette);
  std::memcpy(&XPelsPerMeter, bi + 24, 4);
  std::memcpy(&YPelsPerMeter, bi + 28, 4);
  return true;
}

// When reading fails, the reader's reason is passed on and Load is not reached, so the present
// image stays.
bool TDibBitmap::LoadFromFile(const std::string& path, std::string* error, bool followLinks) {
  std::vector<std::uint8_t> data;
  std::string reason;
  if (!platform::win::readRegularFile(path, kDibMaxFileBytes, &data, &reason, nullptr,
                                      followLinks ? platform::win::RegularFile::Links::Follow
                                                  : platform::win::RegularFile::Links::Refuse))
    return fail(error, reason);
  return Load(data, error);
}

std::vector<std::uint8_t> TDibBitmap::SaveToStream() const {
  if (Empty()) return {};
  const std::size_t table = palette_.size();
  const std::size_t offBits = kBmpFileHeaderBytes + kBmpInfoHeaderBytes + table;
  // Zero filling supplies the header fields not written below; a colour count of 0 is read by Load
  // as a full table.
  std::vector<std::uint8_t> out(offBits + bits_.size(), 0);
  std::uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  // The size field has 32 bits, so a larger total is capped instead of wrapping.
  wr32(p + 2, std::uint32_t(std::min<std::uint64_t>(out.size(), 0xFFFFFFFFu)));
  wr32(p + 10, std::uint32_t(offBits));
  std::uint8_t* bi = p + kBmpFileHeaderBytes;
  wr32(bi, kBmpInfoHeaderBytes);
  wr32(bi + 4, std::uint32_t(width_));
  wr32(bi + 8, std::uint32_t(height_));
  wr16(bi + 12, 1);
  wr16(bi + 14, bitCount_);
  wr32(bi + 16, 0);
  wr32(bi + 20, std::uint32_t(bits_.size()));
  wr32(bi + 24, std::uint32_t(XPelsPerMeter));
  wr32(bi + 28, std::uint32_t(YPelsPerMeter));
  if (table) std::memcpy(p + kBmpFileHeaderBytes + kBmpInfoHeaderBytes, palette_.data(), table);
  if (!bits_.empty()) std::memcpy(p + offBits, bits_.data(), bits_.size());
  return out;
}

// right and bottom are exclusive: left 10 and right 30 give 20 columns. The rectangle must lie
// inside this image; an empty or reversed one returns an empty bitmap.
TDibBitmap TDibBitmap::Crop(std::int32_t left, std::int32_t top, std::int32_t right,
                            std::int32_t bottom) const {
  TDibBitmap out;
  if (!out.Create(right - left, bottom - top, bitCount_)) return out;
  // Must follow Create, which resets the resolution and fills in a grey palette.
  out.palette_ = palette_;
  out.XPelsPerMeter = XPelsPerMeter;
  out.YPelsPerMeter = YPelsPerMeter;
  const std::int32_t w = right - left;
  for (std::int32_t y = 0; y < out.height_; ++y) {
    const std::uint8_t* from = Row(top + y);
    std::uint8_t* to = out.Row(y);
    if (bitCount_ >= 8) {
      const std::size_t bpp = bitCount_ / 8;
      std::memcpy(to, from + std::size_t(left) * bpp, std::size_t(w) * bpp);
    } else {
      // Below 8 bits left may fall inside a byte, so pixels are repacked one by one: at 1 bit with
      // left 3, source bit 3 from the left becomes the first.
      for (std::int32_t x = 0; x < w; ++x)
        setIndex(to, x, bitCount_, indexAt(from, left + x, bitCount_));
    }
  }
  return out;
}
