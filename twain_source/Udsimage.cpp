// The source window's image: the bitmap, the layout rectangle and the
// preparation of the image for description and transfer.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/win/Paths.h"
#include "twain_source/Udssourcewindow.h"

namespace {

// Copied bytewise because the info header starts at offset 14, which leaves its 32-bit fields
// unaligned. The value keeps the host's byte order, so this counts on a little-endian machine, as
// BMP fields are.
void put32(std::uint8_t* p, std::uint32_t v) {
  std::memcpy(p, &v, 4);
}

std::uint32_t get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The extension of the name's last part, dot included, lower case.
std::string lowerExtension(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.find_last_of('.');
  // A dot in a directory name is no extension: "scans.old/page" gives an empty string.
  if (dot == std::string::npos || dot < start) return {};
  std::string ext = name.substr(dot);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

TCropResult ClampLayout(const TImageRect& layout, std::int32_t width, std::int32_t height) {
  TCropResult r;
  r.rect = layout;
  // Four edges at or below zero mean that no layout is set: no crop, and the rectangle goes back
  // untouched.
  if (layout.Left <= 0 && layout.Top <= 0 && layout.Right <= 0 && layout.Bottom <= 0) return r;
  r.crop = true;
  r.rect.Left = std::clamp(layout.Left, 0, width);
  r.rect.Right = std::clamp(layout.Right, 0, width);
  r.rect.Top = std::clamp(layout.Top, 0, height);
  r.rect.Bottom = std::clamp(layout.Bottom, 0, height);
  // A layout wholly outside collapses when clamped: on an 800 wide image, 900 to 1000 becomes 800
  // to 800.
  r.empty = r.rect.Right <= r.rect.Left || r.rect.Bottom <= r.rect.Top;
  return r;
}

int TSourceWindow::ShowMessage(const std::string& text, const std::string& caption, unsigned) {
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return 1;
}

void TSourceWindow::SetSourceBitmap(TDibBitmap bitmap) {
  sourceBitmap_ = std::move(bitmap);
  ++generation_;
  // Preparing an image clamps ImageLayoutRect to that image. Restoring the requested rectangle
  // keeps a small image from shrinking the layout of a larger one that follows.
  ImageLayoutRect = requestedLayout_;
  ClearImageStream();
}

void TSourceWindow::ResetImage() {
  SetSourceBitmap(TDibBitmap());
}

// Writes *out only on success, but ImageLayoutRect takes the clamped rectangle even when that
// turns out empty.
bool TSourceWindow::BuildPreparedFile(std::vector<std::uint8_t>* out) {
  const TDibBitmap& source = sourceBitmap_;
  if (source.Empty()) return false;
  const TCropResult c = ClampLayout(ImageLayoutRect, source.Width(), source.Height());
  if (c.crop) ImageLayoutRect = c.rect;
  if (c.empty) return false;
  const bool whole =
      !c.crop || (c.rect.Left == 0 && c.rect.Top == 0 && c.rect.Right == source.Width() &&
                  c.rect.Bottom == source.Height());
  std::vector<std::uint8_t> file =
      whole ? source.SaveToStream()
            : source.Crop(c.rect.Left, c.rect.Top, c.rect.Right, c.rect.Bottom).SaveToStream();
  if (file.size() < kBmpFileHeaderBytes + kBmpInfoHeaderBytes) return false;
  std::uint8_t* bi = file.data() + kBmpFileHeaderBytes;
  // Read back from the file just built, since a crop has its own size.
  const std::uint32_t width = get32(bi + 4);
  const std::uint32_t height = get32(bi + 8);
  const std::uint32_t bitCount = bi[14] | (std::uint32_t(bi[15]) << 8);
  put32(bi, kBmpInfoHeaderBytes);
  bi[12] = 1;
  bi[13] = 0;
  put32(bi + 16, 0);
  // Padded rows times height: 101 x 50 pixels at 24 bits take 304 x 50 = 15200 bytes.
  put32(bi + 20, std::uint32_t(DibRowBytes(width, bitCount) * height));
  // The resolution comes from the current capability values, so 300 dots per inch is written as
  // 11811; the bitmap's own figure is only passed along for twips.
  put32(bi + 24, std::uint32_t(PixelsPerMeter(Units, XResolution, source.XPelsPerMeter)));
  put32(bi + 28, std::uint32_t(PixelsPerMeter(Units, YResolution, source.YPelsPerMeter)));
  put32(bi + 32, 0);
  put32(bi + 36, 0);
  *out = std::move(file);
  return true;
}

bool TSourceWindow::PrepareImage() {
  if (sourceBitmap_.Empty()) return false;
  std::vector<std::uint8_t> file;
  if (!BuildPreparedFile(&file)) {
    // The layout leaves no pixel: no earlier preparation stays in use.
    ClearImageStream();
    return false;
  }
  PreparedImage = std::move(file);
  PreparedForMemXfer = false;
  // Set after the move because both pointers lead into PreparedImage's storage; they hold until it
  // is replaced or cleared.
  DibHeader = PreparedImage.data() + kBmpFileHeaderBytes;
  // Offset 10 of the file header says where the pixels start: 54 at 24 bits, 54 + 1024 = 1078 at 8
  // bits with its colour table.
  const std::uint32_t offBits = get32(PreparedImage.data() + 10);
  DibBits = offBits <= PreparedImage.size() ? PreparedImage.data() + offBits : nullptr;
  return DibBits != nullptr;
}

void TSourceWindow::ClearImageStream() {
  PreparedImage.clear();
  // clear() alone keeps the capacity; this asks for the memory of a possibly large image back.
  PreparedImage.shrink_to_fit();
  DibHeader = nullptr;
  DibBits = nullptr;
  PreparedForMemXfer = false;
}

void TSourceWindow::SetImageLayout(std::int32_t left, std::int32_t top, std::int32_t right,
                                   std::int32_t bottom) {
  ImageLayoutRect = TImageRect{left, top, right, bottom};
  requestedLayout_ = ImageLayoutRect;
}

void TSourceWindow::GetImageLayout(TImageRect* rect) const {
  if (rect) *rect = ImageLayoutRect;
}

void TSourceWindow::ResetImageLayout(TImageRect* rect) {
  // Clamping cuts this down to the image at hand, so one of up to 32767 pixels a side is used
  // whole.
  ImageLayoutRect = TImageRect{0, 0, MaxImageWidth(), MaxImageHeight()};
  requestedLayout_ = ImageLayoutRect;
  if (rect) *rect = ImageLayoutRect;
}

// Builds its own file and leaves PreparedImage alone, so a prepared transfer keeps its data. Name,
// path and image are checked in that order, each with its own error code.
LONG TSourceWindow::SaveImageToFile(const std::string& fileName) {
  const std::string ext = lowerExtension(fileName);
  if (!ext.empty() && ext != ".bmp") return ERROR_INVALID_NAME;
  const std::string path = platform::win::mapWindowsPath(fileName);
  if (path.empty() || path.back() == '/') return ERROR_BAD_PATHNAME;
  std::vector<std::uint8_t> file;
  if (!BuildPreparedFile(&file)) return ERROR_INVALID_DATA;
  return platform::win::writeFileAtomic(path, file);
}
