// Transfers, image description and layout of the TWAIN layer: the native,
// memory and file transfers with their set-up, DAT_PENDINGXFERS,
// DAT_XFERGROUP, DAT_IMAGEINFO, DAT_IMAGELAYOUT and DAT_PALETTE8.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/win/GlobalMemory.h"
#include "platform/win/Paths.h"
#include "twain_source/Twainsource.h"

namespace {

// Both ends count: inStates(State, 400, 600) accepts 400 and 600 as well as 500.
bool inStates(int state, int from, int to) {
  return state >= from && state <= to;
}

// Copied rather than cast, because a field inside a byte stream need not be aligned for a 32-bit
// read.
std::uint32_t get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::int32_t geti32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint32_t get16(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

constexpr const char* kDefaultFile = "c:\\twain.bmp";

// Pixel rows and colour table of the window's prepared image, all checked
// against the stream they live in.
struct Prepared {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t bitCount = 0;
  std::uint32_t planes = 0;
  std::uint32_t clrUsed = 0;
  std::uint64_t rowBytes = 0;
  std::uint64_t pixelBytes = 0;   // rows x rowBytes, all inside the stream
  std::uint64_t headerBytes = 0;  // biSize
  std::uint64_t tableBytes = 0;   // bytes between the header and the rows
};

// The gate in front of pixel access in this layer: it checks header, row and table extents against
// PreparedImage, and writes *out only when they all hold. On false the caller's Prepared keeps its
// zeros, so its sizes must not be used.
bool describe(const TSourceWindow* w, Prepared* out) {
  if (!w || !w->DibHeader || !w->DibBits || w->PreparedImage.empty()) return false;
  const std::uint8_t* begin = w->PreparedImage.data();
  const std::uint8_t* end = begin + w->PreparedImage.size();
  const std::uint8_t* h = w->DibHeader;
  // Fields up to offset 35 are read below, so the 40 bytes of a BITMAPINFOHEADER must lie inside
  // the stream before the first read.
  if (h < begin || end - h < 40 || w->DibBits < h || w->DibBits > end) return false;
  Prepared p;
  p.headerBytes = get32(h);
  p.width = geti32(h + 4);
  p.height = geti32(h + 8);
  p.planes = get16(h + 12);
  p.bitCount = get16(h + 14);
  p.clrUsed = get32(h + 32);
  // A negative height marks a DIB stored top-down. It is refused, which lets FlipDIBForMemXfer
  // take bottom-up rows for granted and makes the unsigned conversions below valid.
  if (p.width <= 0 || p.height <= 0 || p.headerBytes < 40) return false;
  switch (p.bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return false;
  }
  p.rowBytes = DibRowBytes(std::uint64_t(p.width), p.bitCount);
  p.pixelBytes = p.rowBytes * std::uint64_t(p.height);
  // The rows must end within the stream: with rowBytes 300 and height 50, at least 15000 bytes
  // have to follow DibBits.
  if (p.pixelBytes > std::uint64_t(end - w->DibBits)) return false;
  if (std::uint64_t(w->DibBits - h) < p.headerBytes) return false;
  // For an 8-bit image whose rows start 1064 bytes after a 40-byte header this gives 1024, room
  // for 256 entries of four bytes. The check above keeps the subtraction from wrapping.
  p.tableBytes = std::uint64_t(w->DibBits - h) - p.headerBytes;
  *out = p;
  return true;
}

// The numeric current value of a capability, or the fallback.
double currentOf(const TTWAINSource* s, TW_UINT16 cap, double fallback) {
  const TTwnContainer* c = s->Capability(cap);
  if (!c) return fallback;
  // The fallback covers an absent capability and a non-finite number only. A text value reads as
  // 0, and a container without a current item gives its -1, so callers still have to test the
  // result.
  const double v = c->GetCurrentValue().asReal();
  return std::isfinite(v) ? v : fallback;
}

// Also turns away the -1 that a container returns for a missing value, so that it never becomes a
// divisor.
bool usableResolution(double r) {
  return std::isfinite(r) && r > 0;
}

// Cuts towards zero, 2.9 to 2 and -2.9 to -2. NaN and out-of-range values are dealt with first
// because converting them to an integer is undefined in C++.
std::int32_t truncSaturated(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v >= double(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (v <= double(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(v);
}

}  // namespace

// ---- End of a transfer ------------------------------------------------------------------

void TTWAINSource::ResetMemXfer() {
  // An offset of 0 marks the next memory call as the first of an image, which makes it prepare and
  // flip the rows. MemXferGeneration needs no reset, as that first call writes it again.
  MemXferDone = false;
  MemXferOffset = 0;
  MemXferCalls = 0;
}

// Shared by the native, memory and file transfers. The three counters advance in the stored
// layout, where ImageLayoutMsg reports them until MSG_RESET sets them back to 1.
void TTWAINSource::EndOfTransfer() {
  if (FormSource) FormSource->ClearImageStream();
  ++StoredImageLayout.DocumentNumber;
  ++StoredImageLayout.PageNumber;
  ++StoredImageLayout.FrameNumber;
}

TW_UINT16 TTWAINSource::PendingXferMsg(const TTriplet& t) {
  switch (t.MSG) {
    case MSG_GET:
      if (!inStates(State, 400, 700)) return Fail(TWCC_SEQERROR);
      break;
    case MSG_ENDXFER:
    case MSG_RESET:
      if (!inStates(State, 600, 700)) return Fail(TWCC_SEQERROR);
      break;
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
  if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  // A count of 0 tells the application that no further image is waiting, for MSG_GET as well as
  // for the two messages that end the transfer.
  static_cast<TW_PENDINGXFERS*>(t.data)->Count = 0;
  if (t.MSG != MSG_GET) {
    // Changed: a memory transfer left half-way does not carry into the next image.
    ResetMemXfer();
    // Only MSG_ENDXFER and MSG_RESET get here, and both lead back to 500 whether the state was 600
    // or 700.
    State = 500;
  }
  return TWRC_SUCCESS;
}

TW_UINT16 TTWAINSource::XferGroupMsg(const TTriplet& t) {
  if (!inStates(State, 400, 600)) return Fail(TWCC_SEQERROR);
  switch (t.MSG) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
    case MSG_RESET:
      if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
      *static_cast<TW_UINT32*>(t.data) = DG_IMAGE;
      return TWRC_SUCCESS;
    // Accepted without reading the data: the group stays DG_IMAGE whatever the application asks
    // for.
    case MSG_SET:
      return TWRC_SUCCESS;
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

// ---- Memory transfer --------------------------------------------------------------------

TW_UINT16 TTWAINSource::SetupMemXferMsg(const TTriplet& t) {
  // Comes before the checks, so even a set-up call that is then refused abandons a memory transfer
  // in progress.
  ResetMemXfer();
  if (!inStates(State, 400, 600)) return Fail(TWCC_SEQERROR);
  if (t.MSG != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  if (!FormSource) {
    MemMinBufSize = 0;
    MemMaxBufSize = 0;
  } else {
    // Rows that an earlier memory transfer turned around are prepared again, so the image measured
    // here is in its normal order.
    if (FormSource->PreparedImage.empty() || FormSource->PreparedForMemXfer)
      FormSource->PrepareImage();
    Prepared p;
    if (describe(FormSource, &p)) {
      // The smallest buffer is one row, the largest the whole image: 50 rows of 300 bytes give 300
      // and 15000. Both are capped because the TWAIN fields are 32 bits wide.
      MemMinBufSize = std::uint32_t(std::min<std::uint64_t>(p.rowBytes, 0xFFFFFFFFu));
      MemMaxBufSize = std::uint32_t(std::min<std::uint64_t>(p.pixelBytes, 0xFFFFFFFFu));
    } else {
      // Stand-by sizes for when no usable image can be described. MemMinBufSize is also the limit
      // that ImageMemXferMsg holds the application's buffer length against.
      MemMinBufSize = 1024;
      MemMaxBufSize = 32768;
    }
  }
  auto* setup = static_cast<TW_SETUPMEMXFER*>(t.data);
  setup->MinBufSize = MemMinBufSize;
  setup->MaxBufSize = MemMaxBufSize;
  // Preferring the maximum lets an application that follows the hint fetch the image in a single
  // call.
  setup->Preferred = MemMaxBufSize;
  return TWRC_SUCCESS;
}

// Converts the prepared image in place from DIB order, bottom row first and blue first, to the
// top-down RGB order of a memory transfer. It must run once per prepared image, since a second run
// would undo the first.
void TTWAINSource::FlipDIBForMemXfer() {
  Prepared p;
  if (!describe(FormSource, &p)) return;
  std::uint8_t* rows = FormSource->DibBits;
  std::vector<std::uint8_t> work(std::size_t(p.rowBytes));
  // Swaps rows from the outside in. With five rows, 0 trades with 4 and 1 with 3, while the middle
  // row stays put.
  for (std::int64_t i = 0, j = p.height - 1; i < j; ++i, --j) {
    std::uint8_t* a = rows + i * p.rowBytes;
    std::uint8_t* b = rows + j * p.rowBytes;
    std::memcpy(work.data(), a, std::size_t(p.rowBytes));
    std::memcpy(a, b, std::size_t(p.rowBytes));
    std::memcpy(b, work.data(), std::size_t(p.rowBytes));
  }
  // Only 24-bit pixels have their outer bytes exchanged; other depths keep their bytes. The loop
  // runs over the width, so padding at the end of a row is left alone.
  if (p.bitCount == 24) {
    for (std::int64_t y = 0; y < p.height; ++y) {
      std::uint8_t* r = rows + y * p.rowBytes;
      for (std::int64_t x = 0; x < p.width; ++x) std::swap(r[x * 3], r[x * 3 + 2]);
    }
  }
  // Tells SetupMemXferMsg and CreateNativeDIB that these rows are no longer a plain DIB and must
  // be prepared again before use.
  FormSource->PreparedForMemXfer = true;
}

// Delivers one strip of whole rows per call. MemXferOffset carries the position in bytes from call
// to call, and the call that reaches the last row returns TWRC_XFERDONE instead of TWRC_SUCCESS.
TW_UINT16 TTWAINSource::ImageMemXferMsg(const TTriplet& t) {
  auto* x = static_cast<TW_IMAGEMEMXFER*>(t.data);
  // The last strip has already gone out, so this extra call delivers nothing and clears the
  // transfer state. It is answered before the message and data checks, hence the null test on x.
  if (MemXferDone) {
    if (x) x->BytesWritten = 0;
    ResetMemXfer();
    EndOfTransfer();
    return TWRC_XFERDONE;
  }
  // Changed: no cut-off after 1000 calls; every call that delivers rows
  // advances by at least one, so a transfer always ends with its last row.
  ++MemXferCalls;
  if (t.MSG != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  if (!x) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  if (!FormSource) {
    x->BytesWritten = 0;
    return Fail(TWCC_BADVALUE);
  }
  if (MemXferOffset > 0 && (FormSource->PreparedImage.empty() || !FormSource->PreparedForMemXfer ||
                            FormSource->ImageGeneration() != MemXferGeneration)) {
    // Changed: the image went away under a transfer half-way through; the
    // transfer starts again rather than mixing two images.
    ResetMemXfer();
    x->BytesWritten = 0;
    return Fail(TWCC_SEQERROR);
  }
  // The first strip starts from freshly prepared rows; flipping rows that were flipped before
  // would turn them back to bottom-up.
  if (FormSource->PreparedImage.empty() || MemXferOffset == 0) FormSource->PrepareImage();
  if (MemMinBufSize > x->Memory.Length) return TWRC_FAILURE;
  Prepared p;
  if (!describe(FormSource, &p)) {
    x->BytesWritten = 0;
    return Fail(TWCC_BADVALUE);
  }
  // The application's buffer: a pointer, or (changed) a global memory handle.
  std::uint8_t* target = nullptr;
  // The stated length is an upper bound only. For a handle it is lowered to the real size of the
  // block, so an overstated length cannot carry the copy past its end.
  std::uint64_t capacity = x->Memory.Length;
  HGLOBAL locked = nullptr;
  if (x->Memory.Flags & TWMF_HANDLE) {
    locked = x->Memory.TheMem;
    target = static_cast<std::uint8_t*>(GlobalLock(locked));
    if (!target)
      locked = nullptr;
    else
      capacity = std::min<std::uint64_t>(capacity, GlobalSize(locked));
  } else {
    target = static_cast<std::uint8_t*>(x->Memory.TheMem);
  }
  if (!target) {
    x->BytesWritten = 0;
    return Fail(TWCC_BADVALUE);  // changed: no buffer is refused
  }
  // Flipping waits until there is a buffer to fill. The generation noted here is what later calls
  // compare to find out whether the image was replaced in between.
  if (MemXferOffset == 0) {
    FlipDIBForMemXfer();
    MemXferGeneration = FormSource->ImageGeneration();
  }
  x->Compression = TWCP_NONE;
  x->BytesPerRow = TW_UINT32(p.rowBytes);
  // A strip never holds part of a row. Returning here leaves MemXferOffset as it was, so a later
  // call with a larger buffer resumes at the same row.
  if (p.rowBytes > capacity) {
    if (locked) GlobalUnlock(locked);
    FormSource->ShowMessage("Buffer is too small for strip transfers", "", 0);
    return TWRC_FAILURE;
  }
  x->Columns = TW_UINT32(p.width);
  x->XOffset = 0;
  const std::uint64_t offset = std::uint64_t(MemXferOffset);
  const std::uint64_t rowsDone = p.rowBytes ? offset / p.rowBytes : 0;
  x->YOffset = TW_UINT32(rowsDone);
  // With 50 rows of 300 bytes and a buffer of 4000, 13 rows fit: three calls deliver 13 rows each
  // at YOffset 0, 13 and 26, and the fourth delivers the remaining 11 at 39.
  const std::uint64_t rowsFit = capacity / p.rowBytes;
  const std::uint64_t rowsLeft = std::uint64_t(p.height) > rowsDone ? p.height - rowsDone : 0;
  const std::uint64_t bytes = std::min(rowsFit, rowsLeft) * p.rowBytes;
  x->BytesWritten = TW_UINT32(bytes);
  x->Rows = TW_UINT32(bytes / p.rowBytes);
  // Every copy stays within both the prepared rows and the application's buffer.
  if (offset <= p.pixelBytes && bytes <= p.pixelBytes - offset && bytes <= capacity)
    std::memcpy(target, FormSource->DibBits + offset, std::size_t(bytes));
  if (locked) GlobalUnlock(locked);
  // Grows by whole rows only, which keeps the division that yields rowsDone exact on the next
  // call.
  MemXferOffset = std::int64_t(offset + bytes);
  if (rowsDone + bytes / p.rowBytes >= std::uint64_t(p.height)) {
    MemXferDone = true;
    EndOfTransfer();
    return TWRC_XFERDONE;
  }
  return TWRC_SUCCESS;
}

// ---- Native transfer --------------------------------------------------------------------

HGLOBAL TTWAINSource::CreateNativeDIB() {
  if (!FormSource) return nullptr;
  // Changed: rows the memory transfer turned around are prepared afresh.
  if (FormSource->PreparedImage.empty() || FormSource->PreparedForMemXfer)
    FormSource->PrepareImage();
  Prepared p;
  if (!describe(FormSource, &p)) return nullptr;
  std::uint64_t headerSize = 40;
  // Adds a full table of four-byte entries up to 8 bits per pixel: 8 bytes for 1 bit, 1024 for 8
  // bits, making headerSize 48 or 1064.
  if (p.bitCount <= 8) headerSize += 4ull << p.bitCount;
  // The header and the colour table, as far as the stream holds them.
  const std::uint64_t available = std::uint64_t(FormSource->DibBits - FormSource->DibHeader);
  const std::uint64_t total = headerSize + p.pixelBytes;
  // GHND hands out zeroed memory, so table entries that the stream does not hold stay black
  // instead of undefined.
  HGLOBAL block = GlobalAlloc(GHND, std::size_t(total));
  if (!block) return nullptr;
  auto* out = static_cast<std::uint8_t*>(GlobalLock(block));
  if (!out) {
    GlobalFree(block);
    return nullptr;
  }
  std::memcpy(out, FormSource->DibHeader, std::size_t(std::min(headerSize, available)));
  // The rows go directly behind the full-sized table, wherever they stood in the stream, because
  // readers of a packed DIB work out their position from the header and table.
  std::memcpy(out + headerSize, FormSource->DibBits, std::size_t(p.pixelBytes));
  GlobalUnlock(block);
  // Returned unlocked, and the caller owns it.
  return block;
}

TW_UINT16 TTWAINSource::ImageNativeXferMsg(const TTriplet& t) {
  if (!inStates(State, 600, 700)) return Fail(TWCC_SEQERROR);
  if (t.MSG != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  HGLOBAL dib = CreateNativeDIB();
  if (!dib) return TWRC_FAILURE;
  // The handle passes to the application, which has to free the block; nothing here keeps a copy.
  std::memcpy(t.data, &dib, sizeof(TW_HANDLE));
  EndOfTransfer();
  return TWRC_XFERDONE;
}

// ---- File transfer ----------------------------------------------------------------------

std::string TTWAINSource::FileInForce() const {
  return FileName.empty() ? std::string(kDefaultFile) : FileName;
}

TW_UINT16 TTWAINSource::SetupFileXferMsg(const TTriplet& t) {
  if (!inStates(State, 400, 600)) return Fail(TWCC_SEQERROR);
  if (t.MSG != MSG_GET && t.MSG != MSG_GETCURRENT && t.MSG != MSG_GETDEFAULT && t.MSG != MSG_SET)
    return Fail(TWCC_BADPROTOCOL);
  if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  auto* setup = static_cast<TW_SETUPFILEXFER*>(t.data);
  if (t.MSG != MSG_SET) {
    // Clearing the whole field first terminates the name and leaves no earlier bytes of the
    // application behind it.
    std::memset(setup->FileName, 0, sizeof(setup->FileName));
    std::memcpy(setup->FileName, kDefaultFile, std::strlen(kDefaultFile));
    setup->Format = TWFF_BMP;
    setup->VRefNum = 0;
    return TWRC_SUCCESS;
  }
  // The name is read within its 255 characters, whether or not it ends there.
  FileName.assign(setup->FileName, strnlen(setup->FileName, sizeof(TW_STR255) - 1));
  const std::string path = platform::win::mapWindowsPath(FileName);
  if (path.empty()) return Fail(TWCC_BADVALUE);
  // Tests that the file can be created. O_EXCL makes an existing file fail with EEXIST, which
  // counts as success below, so its contents are not touched. A new name leaves an empty file
  // behind.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return Fail(TWCC_BADVALUE);
  }
  return TWRC_SUCCESS;
}

TW_UINT16 TTWAINSource::ImageFileXferMsg(const TTriplet& t) {
  if (t.MSG != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  if (!FormSource) return Fail(TWCC_BADVALUE);
  // Changed: a file that was not written is a failure, not a finished
  // transfer: another extension than ".bmp", a name that cannot be mapped or
  // no image give TWCC_BADVALUE, a writer that failed TWCC_OPERATIONERROR.
  switch (FormSource->SaveImageToFile(FileInForce())) {
    case ERROR_SUCCESS:
      break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DATA:
      return Fail(TWCC_BADVALUE);
    default:
      return Fail(TWCC_OPERATIONERROR);
  }
  // Reached only after a successful save, so a failed one keeps the image stream and the counters
  // for another try.
  EndOfTransfer();
  return TWRC_XFERDONE;
}

// ---- Image description ------------------------------------------------------------------

bool TTWAINSource::IsGrayPalette() {
  Prepared p;
  if (!describe(FormSource, &p)) return false;
  // In a DIB header a colour count of 0 means the full table, 16 entries at 4 bits for example.
  // The count is then cut to what the stream holds, so the loop cannot run into the pixels.
  std::uint64_t entries = p.clrUsed;
  if (entries == 0) entries = p.bitCount <= 8 ? (1ull << p.bitCount) : 0;
  entries = std::min(entries, p.tableBytes / 4);
  const std::uint8_t* table = FormSource->DibHeader + p.headerBytes;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = table + i * 4;
    // Equal blue, green and red make a gray entry; the fourth byte is ignored. A black and white
    // table therefore counts as gray, and so does an empty one.
    if (e[0] != e[1] || e[1] != e[2]) return false;
  }
  return true;
}

TW_UINT16 TTWAINSource::ImageInfoMsg(const TTriplet& t) {
  if (State != 600) return Fail(TWCC_SEQERROR);
  if (t.MSG != MSG_GET) return Fail(TWCC_BADPROTOCOL);
  if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  if (FormSource && FormSource->PreparedImage.empty()) FormSource->PrepareImage();
  Prepared p;
  if (!describe(FormSource, &p)) return TWRC_FAILURE;
  auto* info = static_cast<TW_IMAGEINFO*>(t.data);
  *info = TW_IMAGEINFO{};
  // The resolution negotiated through the capability wins; the window's own value is used only if
  // the capability is absent or not finite.
  info->XResolution = FloatToFIX32(currentOf(this, ICAP_XRESOLUTION, FormSource->XResolution));
  info->YResolution = FloatToFIX32(currentOf(this, ICAP_YRESOLUTION, FormSource->YResolution));
  info->ImageWidth = TW_INT32(p.width);
  info->ImageLength = TW_INT32(p.height);
  info->BitsPerPixel = TW_INT16(p.bitCount * p.planes);
  info->Planar = 0;
  info->Compression = TWCP_NONE;
  if (info->BitsPerPixel <= 8) {
    info->SamplesPerPixel = 1;
    info->BitsPerSample[0] = info->BitsPerPixel;
    info->PixelType = TW_INT16(IsGrayPalette() ? TWPT_GRAY : TWPT_PALETTE);
  } else {
    info->SamplesPerPixel = 3;
    // A 16-bit pixel is reported as three samples of 5 bits, 24 and 32-bit pixels as three of 8,
    // although BitsPerPixel keeps the full width.
    const TW_INT16 bits = p.bitCount == 16 ? 5 : 8;
    for (int i = 0; i < 3; ++i) info->BitsPerSample[i] = bits;
    info->PixelType = TWPT_RGB;
  }
  return TWRC_SUCCESS;
}

// ---- Image layout -----------------------------------------------------------------------

TW_FIX32 TTWAINSource::LayoutEdge(std::int32_t pixels, double resolution, int units) const {
  // Changed: without a usable resolution the edge stays in pixels, never a
  // division by zero.
  if (units == TWUN_PIXELS || !usableResolution(resolution)) return FloatToFIX32(double(pixels));
  // 600 pixels at a resolution of 300 give an edge of 2.0 units.
  return FloatToFIX32(double(pixels) / resolution);
}

// The way back from LayoutEdge: 2.5 units at 300 give pixel 750. Edges already in pixels lose
// their fraction.
std::int32_t TTWAINSource::LayoutPixel(TW_FIX32 edge, double resolution, int units) const {
  if (units == TWUN_PIXELS || !usableResolution(resolution)) return edge.Whole;
  return truncSaturated(FIX32ToFloat(edge) * resolution);
}

TW_UINT16 TTWAINSource::ImageLayoutMsg(const TTriplet& t) {
  switch (t.MSG) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
    case MSG_SET:
    case MSG_RESET:
      break;
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
  if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  auto* layout = static_cast<TW_IMAGELAYOUT*>(t.data);
  const int units = int(currentOf(this, ICAP_UNITS, FormSource ? FormSource->Units : TWUN_INCHES));
  const double xres = currentOf(this, ICAP_XRESOLUTION, FormSource ? FormSource->XResolution : 300);
  const double yres = currentOf(this, ICAP_YRESOLUTION, FormSource ? FormSource->YResolution : 300);
  if (t.MSG == MSG_SET) {
    // The whole record is taken over, counters included, so later queries report the numbers that
    // the application supplied.
    StoredImageLayout = *layout;
    LayoutPixels.Left = LayoutPixel(layout->Frame.Left, xres, units);
    LayoutPixels.Right = LayoutPixel(layout->Frame.Right, xres, units);
    LayoutPixels.Top = LayoutPixel(layout->Frame.Top, yres, units);
    LayoutPixels.Bottom = LayoutPixel(layout->Frame.Bottom, yres, units);
    if (FormSource)
      FormSource->SetImageLayout(LayoutPixels.Left, LayoutPixels.Top, LayoutPixels.Right,
                                 LayoutPixels.Bottom);
    return TWRC_SUCCESS;
  }
  TImageRect r;
  if (t.MSG == MSG_RESET) {
    if (FormSource) FormSource->ResetImageLayout(&r);
    StoredImageLayout.DocumentNumber = 1;
    StoredImageLayout.PageNumber = 1;
    StoredImageLayout.FrameNumber = 1;
  } else if (FormSource) {
    FormSource->GetImageLayout(&r);
  }
  // Edges are worked out anew from the window's pixels on each query, so a change of unit or
  // resolution since the last call shows in the answer.
  StoredImageLayout.Frame.Left = LayoutEdge(r.Left, xres, units);
  StoredImageLayout.Frame.Right = LayoutEdge(r.Right, xres, units);
  StoredImageLayout.Frame.Top = LayoutEdge(r.Top, yres, units);
  StoredImageLayout.Frame.Bottom = LayoutEdge(r.Bottom, yres, units);
  *layout = StoredImageLayout;
  return TWRC_SUCCESS;
}

// ---- Not supported by this source: a failure without a condition code -------------------

TW_UINT16 TTWAINSource::CIEColorMsg(const TTriplet&) {
  return TWRC_FAILURE;
}

TW_UINT16 TTWAINSource::GrayResponseMsg(const TTriplet&) {
  return TWRC_FAILURE;
}

TW_UINT16 TTWAINSource::RGBResponseMsg(const TTriplet&) {
  return TWRC_FAILURE;
}

TW_UINT16 TTWAINSource::JPEGCompressionMsg(const TTriplet&) {
  return TWRC_FAILURE;
}

// ---- Palette ----------------------------------------------------------------------------

TW_UINT16 TTWAINSource::Palette8Msg(const TTriplet& t) {
  if (!inStates(State, 400, 600)) return Fail(TWCC_SEQERROR);
  switch (t.MSG) {
    case MSG_GET:
      break;
    case MSG_GETDEFAULT:
    case MSG_SET:
    case MSG_RESET:
      return TWRC_SUCCESS;
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
  if (!t.data) return Fail(TWCC_BADVALUE);  // changed: no data is refused
  if (FormSource && FormSource->PreparedImage.empty()) FormSource->PrepareImage();
  Prepared p;
  if (!describe(FormSource, &p)) return TWRC_SUCCESS;
  std::uint64_t count = p.clrUsed;
  if (count == 0 && p.bitCount <= 8) {
    count = 1ull << p.bitCount;
    std::uint32_t c = std::uint32_t(count);
    // Writes the implied count into the prepared header itself, so later readers of that image
    // find it explicit.
    std::memcpy(FormSource->DibHeader + 32, &c, 4);
  }
  // Only entries that the stream holds, and at most the 256 of the record.
  count = std::min<std::uint64_t>({count, p.tableBytes / 4, 256});
  auto* palette = static_cast<TW_PALETTE8*>(t.data);
  palette->NumColors = TW_UINT16(count);
  palette->PaletteType = TWPA_RGB;
  const std::uint8_t* table = FormSource->DibHeader + p.headerBytes;
  for (std::uint64_t i = 0; i < count; ++i) {
    palette->Colors[i].Index = TW_UINT8(i);
    // DIB entries are stored blue, green, red, while TWPA_RGB wants red in the first channel,
    // hence the reversed offsets.
    palette->Colors[i].Channel1 = table[i * 4 + 2];
    palette->Colors[i].Channel2 = table[i * 4 + 1];
    palette->Colors[i].Channel3 = table[i * 4];
  }
  return TWRC_SUCCESS;
}
