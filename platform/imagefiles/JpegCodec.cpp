// JPEG files through libjpeg-turbo: baseline JFIF, 24-bit RGB (or BGR) in, RGB out.
// libjpeg reports errors by longjmp, so the functions that call it keep no
// objects with destructors alive across its calls.
#include <cstddef>
#include <cstdio>
#include <cstring>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <setjmp.h>

#include "platform/imagefiles/Internal.h"

namespace platform::imagefiles::detail {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

// pub must stay the first member: libjpeg only knows the jpeg_error_mgr pointer in cinfo->err, and
// errorExit casts it back to the whole struct to reach jump.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// Control does not go back to libjpeg but lands in the setjmp branch of the function that owns the
// ErrorManager. That function must still be running and must have filled jump before its first
// libjpeg call.
[[noreturn]] void errorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
// Replaces libjpeg's default, which prints messages to stderr.
void outputMessage(j_common_ptr) {}

void initErrors(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.output_message = outputMessage;
}

struct SourceManager {
  jpeg_source_mgr pub;
  Stream* stream;
  JOCTET buffer[kBufferSize];
};

void initSource(j_decompress_ptr) {}

// Runs when libjpeg has used up the buffer. A short read is fine because the real count n is
// passed on; with zero bytes ERREXIT jumps away, so the lines after it do not run.
boolean fillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
  const std::size_t n = src->stream->read(src->buffer, kBufferSize);
  if (n == 0) ERREXIT(cinfo, JERR_INPUT_EOF);  // a cut-off file is an error, not grey
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = n;
  return TRUE;
}

// Skips by reading and dropping data, not by seeking. With 65536 bytes buffered and a count of
// 100000, the loop drops the buffer, leaves 34464 to go and refills; after a full refill the last
// lines step 34464 bytes into it. A skip past the end of the file ends in fillInputBuffer's error.
void skipInputData(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
  if (count <= 0) return;
  while (count > long(src->pub.bytes_in_buffer)) {
    count -= long(src->pub.bytes_in_buffer);
    fillInputBuffer(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= std::size_t(count);
}

void termSource(j_decompress_ptr) {}

// Zero bytes in the buffer make libjpeg call fillInputBuffer first, so data left in the thread's
// buffer by an earlier file is not parsed. Since that buffer is shared, a second decode on the
// same thread must not begin before the first is over.
void attachSource(j_decompress_ptr cinfo, SourceManager* src, Stream* stream) {
  src->pub.init_source = initSource;
  src->pub.fill_input_buffer = fillInputBuffer;
  src->pub.skip_input_data = skipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = termSource;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
  src->stream = stream;
  cinfo->src = &src->pub;
}

struct DestManager {
  jpeg_destination_mgr pub;
  Stream* stream;
  JOCTET buffer[kBufferSize];
};

void initDestination(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestManager*>(cinfo->dest);
  dst->pub.next_output_byte = dst->buffer;
  dst->pub.free_in_buffer = kBufferSize;
}

// The whole buffer is written whatever free_in_buffer says, because libjpeg calls this only when
// the buffer is full and does not keep the field up to date at that point.
boolean emptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestManager*>(cinfo->dest);
  if (!dst->stream->write(dst->buffer, kBufferSize)) ERREXIT(cinfo, JERR_FILE_WRITE);
  dst->pub.next_output_byte = dst->buffer;
  dst->pub.free_in_buffer = kBufferSize;
  return TRUE;
}

// jpeg_finish_compress calls this for the tail: with 65000 bytes still free, 536 are written. The
// stream itself is not flushed here, so a late disk error can still show up when it is closed.
void termDestination(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestManager*>(cinfo->dest);
  const std::size_t n = kBufferSize - dst->pub.free_in_buffer;
  if (n && !dst->stream->write(dst->buffer, n)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// The managers hold 64 KiB buffers: kept off the stack, one per thread.
thread_local SourceManager tSource;
thread_local DestManager tDest;

}  // namespace

// Two macros are needed: QF_STR expands its argument before QF_STR2 quotes it. With one macro the
// result would be the macro's name instead of the version.
std::string_view jpegVersion() {
#define QF_STR2(x) #x
#define QF_STR(x) QF_STR2(x)
  return QF_STR(LIBJPEG_TURBO_VERSION);
#undef QF_STR
#undef QF_STR2
}

// Rows are read top to bottom, width * 3 bytes apart without padding. On failure the result is 0
// with the last error set, and part of the JPEG may already be in the stream, which stays open for
// the caller to close.
BOOL jpegWrite(Stream& out, const BYTE* pixels, UINT width, UINT height, UINT quality,
               const ResolutionInfo* resolution, bool bgr) {
  if (!pixels) {
    setLastError(kErrBadParameter);
    return 0;
  }
  // Tested ahead of libjpeg, whose own size check would come back through longjmp and be reported
  // as kErrWrite.
  if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    setLastError(kErrTooLarge);
    return 0;
  }
  if (!checkDimensions(width, height, 3)) return 0;
  // Zeroed so that jpeg_destroy_compress finds nothing to release if an error strikes before the
  // object is fully created.
  jpeg_compress_struct cinfo{};
  ErrorManager err;
  initErrors(err);
  cinfo.err = &err.pub;
  // setjmp gives 0 on the way in and 1 after errorExit. Whatever libjpeg error occurs below, not
  // just a failed write, is reported as kErrWrite.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    setLastError(kErrWrite);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  tDest.pub.init_destination = initDestination;
  tDest.pub.empty_output_buffer = emptyOutputBuffer;
  tDest.pub.term_destination = termDestination;
  tDest.stream = &out;
  cinfo.dest = &tDest.pub;
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  // libjpeg-turbo reads B, G, R rows as they are, converting to YCbCr
  // with the same arithmetic as for R, G, B.
  cinfo.in_color_space = bgr ? JCS_EXT_BGR : JCS_RGB;
  // Needs in_color_space already set, and overwrites quality and density, so those two must follow
  // it.
  jpeg_set_defaults(&cinfo);
  // The cap comes before the cast, so a huge unsigned value cannot turn negative. TRUE keeps the
  // quantizer steps within the 8 bits baseline JPEG allows.
  jpeg_set_quality(&cinfo, int(quality > 100 ? 100 : quality), TRUE);
  if (resolution) {
    // JFIF knows units 0 to 2 and 16-bit densities. Other units become 0, and a density of 70000
    // is stored as 65535 instead of wrapping to 4464.
    cinfo.density_unit = UINT8(resolution->unit <= 2 ? resolution->unit : 0);
    cinfo.X_density = UINT16(resolution->x > 65535 ? 65535 : resolution->x);
    cinfo.Y_density = UINT16(resolution->y > 65535 ? 65535 : resolution->y);
  }
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(width) * 3;
  // Rows go in batches of up to 16, so a height of 40 takes 16, 16 and 8. libjpeg advances
  // next_scanline by the rows it accepted, and the loop restarts from there.
  JSAMPROW rows[16];
  while (cinfo.next_scanline < cinfo.image_height) {
    JDIMENSION n = 0;
    for (; n < 16 && cinfo.next_scanline + n < cinfo.image_height; ++n)
      rows[n] = const_cast<JSAMPROW>(pixels + std::size_t(cinfo.next_scanline + n) * stride);
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 1;
}

// Decodes no pixels. The source reads ahead in buffer-sized pieces, so afterwards the stream is
// not at the end of the header. The out pointers may be null and are written only if the header
// parses.
BOOL jpegDims(Stream& in, UINT* width, UINT* height, UINT* bitDepth, ResolutionInfo* resolution) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err;
  initErrors(err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    setLastError(kErrFormat);
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  attachSource(&cinfo, &tSource, &in);
  jpeg_read_header(&cinfo, TRUE);
  if (width) *width = cinfo.image_width;
  if (height) *height = cinfo.image_height;
  // Describes the file, not what jpegRead returns: one grey component gives 8, three give 24, four
  // give 32.
  if (bitDepth) *bitDepth = UINT(cinfo.num_components) * 8;
  if (resolution) {
    // Without a JFIF marker the density fields hold libjpeg's defaults, not values from the file.
    if (cinfo.saw_JFIF_marker)
      *resolution = {cinfo.X_density, cinfo.Y_density, cinfo.density_unit};
    else
      *resolution = {};
  }
  jpeg_destroy_decompress(&cinfo);
  return 1;
}

// Returns packed rows, top first, in a block the caller releases with freeBlock. Greyscale files
// are expanded to RGB too.
Block jpegRead(Stream& in, UINT* width, UINT* height) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err;
  initErrors(err);
  cinfo.err = &err.pub;
  // Assigned after setjmp and read after longjmp, so it must be volatile to have a defined value
  // there. While it is still null, freeBlock ignores it.
  void* volatile block = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    freeBlock(block);
    setLastError(kErrFormat);
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  attachSource(&cinfo, &tSource, &in);
  jpeg_read_header(&cinfo, TRUE);
  // libjpeg has no conversion from these to RGB. Stopping here reports kErrUnsupported, where
  // jpeg_start_decompress would fail and give kErrFormat.
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    setLastError(kErrUnsupported);
    return nullptr;
  }
  if (!checkDimensions(cinfo.image_width, cinfo.image_height, 3)) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  // Must stand between the two calls: jpeg_read_header picks a default output space, and
  // jpeg_start_decompress fixes the choice.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t(cinfo.output_width) * 3;
  block = allocBlock(stride * cinfo.output_height);
  if (!block) {
    jpeg_destroy_decompress(&cinfo);
    setLastError(kErrMemory);
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(block);
  JSAMPROW rows[16];
  while (cinfo.output_scanline < cinfo.output_height) {
    JDIMENSION n = 0;
    for (; n < 16 && cinfo.output_scanline + n < cinfo.output_height; ++n)
      rows[n] = out + std::size_t(cinfo.output_scanline + n) * stride;
    jpeg_read_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_decompress(&cinfo);
  if (width) *width = cinfo.output_width;
  if (height) *height = cinfo.output_height;
  jpeg_destroy_decompress(&cinfo);
  return block;
}

}  // namespace platform::imagefiles::detail
