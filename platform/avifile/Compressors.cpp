// The video compressors: uncompressed DIB rows and Motion JPEG through
// libjpeg-turbo. libjpeg reports errors by longjmp, so the functions that call
// it keep no objects with destructors alive across its calls.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "platform/avifile/AviFile.h"

namespace platform::avifile {
namespace {

// Frames larger than this are refused by every compressor (the DIB stride and
// the chunk size must fit the file's 32-bit fields).
constexpr std::uint64_t kMaxFrameBytes = 0x40000000ull;

// Checks the input that both compressors share. A negative height is refused: the row order
// arrives as the topDown argument of Compress instead.
bool AcceptableInput(const BitmapInfoHeader& in) {
  if (in.bitCount != 24 || in.compression != kBiRgb || in.planes != 1) return false;
  if (in.width <= 0 || in.height <= 0) return false;
  // The size is formed in 64 bits, so it cannot wrap before the comparison, and an accepted frame
  // fits the 32-bit sizeImage.
  return DibStride(in.width) * std::uint64_t(in.height) <= kMaxFrameBytes;
}

// Turns packed rows into bottom-up rows padded to the DIB stride. view_ refers either to buffer_
// or straight to the caller's pixels; in the second case Data() holds only while the caller keeps
// those pixels unchanged.
class DibCompressor final : public Compressor {
 public:
  explicit DibCompressor(const BitmapInfoHeader& in)
      : width_(in.width), height_(in.height), stride_(DibStride(in.width)) {}

  BitmapInfoHeader OutputFormat() const override {
    BitmapInfoHeader f;
    f.width = width_;
    f.height = height_;
    f.sizeImage = std::uint32_t(stride_ * std::uint64_t(height_));
    return f;
  }
  bool Compressed() const override { return false; }

  LONG Compress(const std::uint8_t* pixels, bool topDown) override {
    // Input rows carry no padding. At width 3 a row has 9 bytes and the stride is 12, so 3 zero
    // bytes end each output row; at width 4 both are 12.
    const std::size_t row = std::size_t(width_) * 3;
    // Bottom-up packed rows are already the chunk: no copy.
    if (!topDown && row == stride_) {
      view_ = {pixels, row * std::size_t(height_)};
      return ERROR_SUCCESS;
    }
    try {
      buffer_.resize(stride_ * std::size_t(height_));
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    for (int y = 0; y < height_; ++y) {
      const int src = topDown ? height_ - 1 - y : y;
      std::uint8_t* out = buffer_.data() + std::size_t(y) * stride_;
      std::memcpy(out, pixels + std::size_t(src) * row, row);
      std::memset(out + row, 0, stride_ - row);
    }
    view_ = buffer_;
    return ERROR_SUCCESS;
  }
  std::span<const std::uint8_t> Data() const override { return view_; }

 private:
  int width_;
  int height_;
  std::size_t stride_;
  std::vector<std::uint8_t> buffer_;
  std::span<const std::uint8_t> view_;
};

// pub must stay the first member: libjpeg hands back a pointer to it, and JpegErrorExit casts that
// pointer to the whole struct to find jump.
struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
// Replaces libjpeg's default handler, which exits the process. The function that last called
// setjmp on this jump must still be running.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}
void JpegSilence(j_common_ptr) {}
void InitErrors(JpegErrors& e) {
  // Fills in the whole table, so the two replacements have to follow it.
  jpeg_std_error(&e.pub);
  e.pub.error_exit = JpegErrorExit;
  e.pub.output_message = JpegSilence;
}

// A growing output buffer kept from frame to frame (malloc'ed: it is resized
// inside libjpeg's callbacks, where nothing may throw).
struct MemoryDestination {
  jpeg_destination_mgr pub{};
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
};
void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  d->used = 0;
  d->pub.next_output_byte = d->data;
  d->pub.free_in_buffer = d->capacity;
}
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  const std::size_t grown = d->capacity ? d->capacity * 2 : 1 << 20;
  auto* p = static_cast<std::uint8_t*>(std::realloc(d->data, grown));
  // A failed realloc leaves the old block valid and d->data still points to it, so the destructor
  // can free it after the jump.
  if (!p) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  d->used = d->capacity;  // libjpeg only calls this with the buffer full
  d->data = p;
  // Writing resumes behind the bytes already there: a full 1 MiB buffer grows to 2 MiB, with 1 MiB
  // used and 1 MiB free.
  d->pub.next_output_byte = p + d->used;
  d->pub.free_in_buffer = grown - d->used;
  d->capacity = grown;
  return TRUE;
}
// Called by jpeg_finish_compress. Whatever is no longer free is the JPEG: capacity 2000 with 500
// free gives 1500 bytes.
void TermDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<MemoryDestination*>(cinfo->dest);
  d->used = d->capacity - d->pub.free_in_buffer;
}

// Keeps one libjpeg object and one output buffer for all frames. cinfo_ points to errors_ and
// dest_ in the same instance, so an instance must not be copied or moved.
class MjpegCompressor final : public Compressor {
 public:
  MjpegCompressor(const BitmapInfoHeader& in, std::uint32_t quality)
      : width_(in.width), height_(in.height) {
    // One libjpeg quality point is 100 units: 7550 gives 75, 0 is raised to 1 and 20000 is cut to
    // 100.
    quality_ = int(quality / 100);
    if (quality_ < 1) quality_ = 1;
    if (quality_ > 100) quality_ = 100;
    InitErrors(errors_);
    cinfo_.err = &errors_.pub;
    dest_.pub.init_destination = InitDestination;
    dest_.pub.empty_output_buffer = EmptyOutputBuffer;
    dest_.pub.term_destination = TermDestination;
    // A first buffer that holds most frames at once.
    dest_.capacity = std::size_t(width_) * std::size_t(height_) / 2 + 65536;
    dest_.data = static_cast<std::uint8_t*>(std::malloc(dest_.capacity));
    if (!dest_.data) dest_.capacity = 0;
    // A failure while creating the libjpeg object comes back here; Usable() then makes
    // OpenCompressor discard the instance.
    if (setjmp(errors_.jump)) {
      created_ = false;
      return;
    }
    jpeg_create_compress(&cinfo_);
    created_ = true;
  }
  ~MjpegCompressor() override {
    if (created_) jpeg_destroy_compress(&cinfo_);
    std::free(dest_.data);
  }

  bool Usable() const { return created_; }

  BitmapInfoHeader OutputFormat() const override {
    BitmapInfoHeader f;
    f.width = width_;
    f.height = height_;
    f.compression = kHandlerMjpeg;
    f.sizeImage = std::uint32_t(std::uint64_t(width_) * std::uint64_t(height_) * 3);
    return f;
  }
  bool Compressed() const override { return true; }

  LONG Compress(const std::uint8_t* pixels, bool topDown) override {
    // Cleared first, so that Data() is empty after a failed call.
    used_ = 0;
    if (!created_) return ERROR_NOT_ENOUGH_MEMORY;
    // The jump target is set again in each call because the constructor's one died with its stack
    // frame. A libjpeg error in this call ends here and is reported as lack of memory; the abort
    // readies the object for the next frame.
    if (setjmp(errors_.jump)) {
      jpeg_abort_compress(&cinfo_);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    cinfo_.dest = &dest_.pub;
    cinfo_.image_width = JDIMENSION(width_);
    cinfo_.image_height = JDIMENSION(height_);
    cinfo_.input_components = 3;
    cinfo_.in_color_space = JCS_EXT_BGR;
    // The defaults depend on the input colour space and overwrite the quality tables and the DCT
    // method, so this call has to sit between those settings.
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, quality_, TRUE);
    cinfo_.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&cinfo_, TRUE);
    const std::size_t row = std::size_t(width_) * 3;
    JSAMPROW rows[32];
    // Offers up to 32 rows at a time; a height of 70 gives batches of 32, 32 and 6. The loop
    // follows next_scanline, so libjpeg may also take fewer rows than offered.
    while (cinfo_.next_scanline < cinfo_.image_height) {
      JDIMENSION n = 0;
      for (; n < 32 && cinfo_.next_scanline + n < cinfo_.image_height; ++n) {
        const std::size_t y = cinfo_.next_scanline + n;
        // JPEG rows run from the top down, so bottom-up input is read from its end: at height 70,
        // scanline 0 is source row 69.
        const std::size_t src = topDown ? y : std::size_t(height_) - 1 - y;
        rows[n] = const_cast<JSAMPROW>(pixels + src * row);
      }
      jpeg_write_scanlines(&cinfo_, rows, n);
    }
    jpeg_finish_compress(&cinfo_);
    used_ = dest_.used;
    return ERROR_SUCCESS;
  }
  std::span<const std::uint8_t> Data() const override { return {dest_.data, used_}; }

 private:
  int width_;
  int height_;
  int quality_ = 75;
  jpeg_compress_struct cinfo_{};
  JpegErrors errors_{};
  MemoryDestination dest_;
  std::size_t used_ = 0;
  bool created_ = false;
};

// A source over one chunk in memory; a chunk cut short ends as if its end
// marker followed.
void InitSource(j_decompress_ptr) {}
// Called when the chunk is used up. The warning does not jump, and the made-up end marker lets
// libjpeg finish with the data it had, so a truncated chunk can still decode with success.
boolean FillInput(j_decompress_ptr cinfo) {
  static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
  WARNMS(cinfo, JWRN_JPEG_EOF);
  cinfo->src->next_input_byte = eoi;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}
// A skip beyond the end, say 500 bytes with 200 left, drops the rest and supplies the end marker.
void SkipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  if (std::size_t(count) > cinfo->src->bytes_in_buffer) {
    cinfo->src->bytes_in_buffer = 0;
    FillInput(cinfo);
    return;
  }
  cinfo->src->next_input_byte += count;
  cinfo->src->bytes_in_buffer -= std::size_t(count);
}
void TermSource(j_decompress_ptr) {}

LONG DecodeMjpeg(const BitmapInfoHeader& format, std::span<const std::uint8_t> chunk,
                 std::uint8_t* out) {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  InitErrors(errors);
  cinfo.err = &errors.pub;
  jpeg_source_mgr src{};
  // cinfo was zeroed above, so destroying it also works if creation failed: libjpeg skips an
  // object without a memory manager.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return ERROR_INVALID_DATA;
  }
  jpeg_create_decompress(&cinfo);
  src.init_source = InitSource;
  src.fill_input_buffer = FillInput;
  src.skip_input_data = SkipInput;
  src.resync_to_restart = jpeg_resync_to_restart;
  src.term_source = TermSource;
  src.next_input_byte = chunk.data();
  src.bytes_in_buffer = chunk.size();
  cinfo.src = &src;
  jpeg_read_header(&cinfo, TRUE);
  const std::uint32_t height = std::uint32_t(format.height < 0 ? -format.height : format.height);
  // The caller sized out from format, so a stream of other dimensions has to be refused before a
  // row is written.
  if (cinfo.image_width != JDIMENSION(format.width) || cinfo.image_height != height) {
    jpeg_destroy_decompress(&cinfo);
    return ERROR_INVALID_DATA;
  }
  // Must follow jpeg_read_header, which sets the default output colour space, and precede
  // jpeg_start_decompress.
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  const std::size_t row = std::size_t(format.width) * 3;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = out + std::size_t(cinfo.output_scanline) * row;
    jpeg_read_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return ERROR_SUCCESS;
}

}  // namespace

// Reads the code from its lowest byte up: 0x47504A4D gives MJPG. Bytes outside printable ASCII
// stay dots.
std::string FourccText(std::uint32_t code) {
  std::string s(4, '.');
  for (int i = 0; i < 4; ++i) {
    const char c = char((code >> (8 * i)) & 0xFF);
    if (c >= 0x20 && c < 0x7F) s[std::size_t(i)] = c;
  }
  return s;
}

// Rounds a row up to a multiple of 4 bytes: width 5 at 24 bits is 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes.
std::uint64_t DibStride(std::int64_t width, int bitCount) {
  if (width <= 0 || bitCount <= 0) return 0;
  return ((std::uint64_t(width) * std::uint64_t(bitCount) + 31) / 32) * 4;
}

std::vector<CompressorInfo> InstalledCompressors() {
  return {{kHandlerMjpeg, "Motion JPEG (libjpeg-turbo)"}};
}

std::uint32_t DefaultCompressor() {
  return kHandlerMjpeg;
}

bool CompressorAccepts(std::uint32_t handler, const BitmapInfoHeader& input) {
  if (!AcceptableInput(input)) return false;
  if (handler == kHandlerDib) return true;
  if (handler == kHandlerMjpeg)
    return input.width <= JPEG_MAX_DIMENSION && input.height <= JPEG_MAX_DIMENSION;
  return false;
}

// Null means that the handler or format was refused or that libjpeg could not be set up.
std::unique_ptr<Compressor> OpenCompressor(std::uint32_t handler, const BitmapInfoHeader& input,
                                           std::uint32_t quality) {
  if (!CompressorAccepts(handler, input)) return nullptr;
  if (handler == kHandlerDib) return std::make_unique<DibCompressor>(input);
  auto mjpeg = std::make_unique<MjpegCompressor>(input, quality);
  if (!mjpeg->Usable()) return nullptr;
  return mjpeg;
}

// Produces packed top-down BGR whatever the row order of the source. bgr is resized before the
// chunk is examined, so its contents count only after ERROR_SUCCESS.
LONG DecodeFrame(const BitmapInfoHeader& format, std::span<const std::uint8_t> chunk,
                 std::vector<std::uint8_t>& bgr) {
  if (format.width <= 0 || format.height == 0 || format.bitCount != 24) return ERROR_INVALID_DATA;
  const std::uint64_t width = std::uint64_t(format.width);
  // Widened before the negation, since the lowest 32-bit height has no positive 32-bit
  // counterpart.
  const std::uint64_t height = std::uint64_t(format.height < 0 ? -std::int64_t(format.height)
                                                               : std::int64_t(format.height));
  const std::uint64_t row = width * 3;
  if (row * height > kMaxFrameBytes) return ERROR_INVALID_DATA;
  try {
    bgr.resize(std::size_t(row * height));
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (format.compression == kBiRgb) {
    const std::uint64_t stride = DibStride(format.width);
    // Extra bytes are tolerated. Width 3 and height 2 need 2 * 12 = 24 bytes and yield 18; with a
    // positive height, output row 0 is read from offset 12.
    if (chunk.size() < stride * height) return ERROR_INVALID_DATA;
    const bool bottomUp = format.height > 0;
    for (std::uint64_t y = 0; y < height; ++y) {
      const std::uint64_t src = bottomUp ? height - 1 - y : y;
      std::memcpy(bgr.data() + y * row, chunk.data() + src * stride, std::size_t(row));
    }
    return ERROR_SUCCESS;
  }
  if (format.compression == kHandlerMjpeg ||
      format.compression == MakeFourcc('m', 'j', 'p', 'g'))
    return DecodeMjpeg(format, chunk, bgr.data());
  return ERROR_NOT_SUPPORTED;
}

}  // namespace platform::avifile
