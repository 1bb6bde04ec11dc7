// BrcamSaveImage's file writer: uncompressed Windows bitmaps.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/brcamapi/Internal.h"

namespace platform::brcamapi {

namespace {

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

}  // namespace

bool writeBmp(const char* fileName, std::uint32_t width, std::uint32_t height,
              std::uint32_t formatCode, const std::uint8_t* data, std::uint32_t* error) {
  if (!fileName || !*fileName || !data || width == 0 || height == 0 || width > 65535 ||
      height > 65535 || (formatCode != 1 && formatCode != 2)) {
    *error = BRCAM_ERR_BAD_ARGUMENT;
    return false;
  }
  const std::uint32_t bpp = formatCode == 2 ? 24 : 8;
  const std::uint32_t srcStride = width * (bpp / 8);
  const std::uint32_t stride = (srcStride + 3) & ~3u;
  const std::uint32_t palette = bpp == 8 ? 256 * 4 : 0;
  const std::uint32_t offset = 14 + 40 + palette;
  const std::uint64_t size = std::uint64_t(offset) + std::uint64_t(stride) * height;
  std::vector<std::uint8_t> head;
  head.push_back('B');
  head.push_back('M');
  put32(head, std::uint32_t(size));
  put32(head, 0);
  put32(head, offset);
  put32(head, 40);
  put32(head, width);
  put32(head, height);  // bottom-up
  put16(head, 1);
  put16(head, std::uint16_t(bpp));
  put32(head, 0);
  put32(head, stride * height);
  put32(head, 3780);  // 96 dpi
  put32(head, 3780);
  put32(head, bpp == 8 ? 256 : 0);
  put32(head, 0);
  for (std::uint32_t i = 0; i < palette / 4; ++i) {
    for (int k = 0; k < 3; ++k) head.push_back(std::uint8_t(i));
    head.push_back(0);
  }
  // Written beside the target and renamed into place.
  std::string tmp = std::string(fileName) + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    *error = BRCAM_ERR_WRITE_FAILED;
    return false;
  }
  bool ok = writeAll(fd, head.data(), head.size());
  std::vector<std::uint8_t> row(stride, 0);
  for (std::uint32_t y = 0; ok && y < height; ++y) {
    const std::uint8_t* src = data + std::size_t(height - 1 - y) * srcStride;
    std::copy(src, src + srcStride, row.begin());
    ok = writeAll(fd, row.data(), row.size());
  }
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), fileName) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    *error = BRCAM_ERR_WRITE_FAILED;
  }
  return ok;
}

}  // namespace platform::brcamapi
