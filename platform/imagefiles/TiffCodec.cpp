// TIFF files through libtiff: written as 8-bit RGB, one strip group, with the
// resolution tags when a resolution is given; read from any layout libtiff's
// RGBA interface understands (plain RGB strips directly).
#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "platform/imagefiles/Internal.h"

namespace platform::imagefiles::detail {
namespace {

// Reads and writes TIFF images by giving libtiff a Stream through a set of callbacks. TiffFile
// opens the handle, gathers errors in its failed flag and closes the handle at the end of its
// scope, while the Stream stays open for its owner. tiffWrite copies rows into a new file,
// tiffDims looks only at tags, and tiffRead returns a block of three-byte pixels that passes to
// the caller. Both readers go through selectPage first, because tags and pixels are taken from the
// current directory. Failures give a zero or null result.
tmsize_t readProc(thandle_t h, void* data, tmsize_t size) {
  if (size < 0) return -1;
  return tmsize_t(static_cast<Stream*>(h)->read(data, std::size_t(size)));
}
// The stream reports only success or failure, so the result is the full size or -1, never a
// partial count.
tmsize_t writeProc(thandle_t h, void* data, tmsize_t size) {
  if (size < 0) return -1;
  return static_cast<Stream*>(h)->write(data, std::size_t(size)) ? size : -1;
}
// libtiff expects the new absolute position back, so the offset is read again with tell() after
// the seek, whatever whence was.
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
  auto* s = static_cast<Stream*>(h);
  if (!s->seek(std::int64_t(offset), whence)) return toff_t(-1);
  return toff_t(s->tell());
}
int closeProc(thandle_t) {
  return 0;
}  // the stream is closed by its owner
toff_t sizeProc(thandle_t h) {
  const std::int64_t n = static_cast<Stream*>(h)->length();
  return n < 0 ? 0 : toff_t(n);
}
// Returning 0 says that the file cannot be mapped, so libtiff falls back on readProc and seekProc.
int mapProc(thandle_t, void**, toff_t*) {
  return 0;
}
void unmapProc(thandle_t, void*, toff_t) {}

// Messages are not printed; an error marks the operation as failed.
int errorHandler(TIFF*, void* failed, const char*, const char*, va_list) {
  // The pointer is the address of TiffFile::failed, registered when the file was opened.
  if (failed) *static_cast<bool*>(failed) = true;
  return 1;
}
int warningHandler(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// Owns one libtiff handle. Copying is deleted because libtiff keeps the address of failed, and a
// second owner would close the handle twice.
struct TiffFile {
  TIFF* tif = nullptr;
  bool failed = false;
  TiffFile(Stream& stream, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // A file whose tags ask for a larger single allocation gets an error from libtiff instead of
    // the memory.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxImageBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options, errorHandler, &failed);
    TIFFOpenOptionsSetWarningHandlerExtR(options, warningHandler, nullptr);
    tif = TIFFClientOpenExt("image", mode, &stream, readProc, writeProc, seekProc, closeProc,
                            sizeProc, mapProc, unmapProc, options);
    // The options are needed only during the open call; tif is null if that call failed.
    TIFFOpenOptionsFree(options);
  }
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;
  ~TiffFile() {
    if (tif) TIFFClose(tif);
  }
  // Closes now (writing the directory when writing); false on any error.
  bool close() {
    if (!tif) return false;
    // The flush result is taken before the handle goes away, and failed is read after TIFFClose,
    // so an error raised while closing counts too. Clearing tif keeps the destructor from closing
    // again.
    const bool flushed = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    tif = nullptr;
    return flushed && !failed;
  }
};

bool selectPage(TiffFile& file, UINT page) {
  if (!file.tif) {
    setLastError(kErrFormat);
    return false;
  }
  // Page 0 is already current after opening, so only later pages need a directory change.
  if (page && !TIFFSetDirectory(file.tif, tdir_t(page))) {
    setLastError(kErrFormat);
    return false;
  }
  return true;
}

// Rounds to the nearest integer, 299.6 to 300. Zero, negative values and NaN give 0, and values
// too large for 32 bits are capped, since converting them would be undefined.
std::uint32_t roundResolution(float v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return 0xFFFFFFFFu;
  return std::uint32_t(v + 0.5f);
}

}  // namespace

std::string tiffVersion() {
  // "LIBTIFF, Version 4.5.0\n..." -> "4.5.0"
  const char* text = TIFFGetVersion();
  const char* v = text ? std::strstr(text, "Version ") : nullptr;
  if (!v) return "?";
  // Skips the eight characters of "Version ", space included.
  v += 8;
  std::size_t n = 0;
  while (v[n] && v[n] != '\n' && v[n] != ' ') ++n;
  return std::string(v, n);
}

BOOL tiffWrite(Stream& out, const BYTE* pixels, UINT width, UINT height, UINT compression,
               const ResolutionInfo* resolution) {
  if (!pixels) {
    setLastError(kErrBadParameter);
    return 0;
  }
  if (!checkDimensions(width, height, 3)) return 0;
  // The upper bound matters because the cast drops high bits: 0x10001 would otherwise be looked up
  // as codec 1.
  if (!TIFFIsCODECConfigured(std::uint16_t(compression)) || compression > 0xFFFF) {
    setLastError(kErrUnsupported);
    return 0;
  }
  TiffFile file(out, "w");
  if (!file.tif) {
    setLastError(kErrWrite);
    return 0;
  }
  TIFF* tif = file.tif;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(compression));
  // The default strip size is worked out from the width, sample layout and compression, so this
  // comes after those tags.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (resolution) {
    // Units 1 to 3 are the ones TIFF defines; 0 or 4, for example, is written as inches.
    const std::uint16_t unit = resolution->unit >= 1 && resolution->unit <= 3
                                   ? std::uint16_t(resolution->unit)
                                   : std::uint16_t(RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(resolution->x));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(resolution->y));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit);
  }
  const std::size_t stride = std::size_t(width) * 3;
  std::vector<std::uint8_t> row(stride);  // libtiff may encode in place
  for (std::uint32_t y = 0; y < height; ++y) {
    // stride is a size_t, so the row offset is computed in that width and not in 32 bits.
    std::memcpy(row.data(), pixels + y * stride, stride);
    if (TIFFWriteScanline(tif, row.data(), y, 0) != 1) {
      setLastError(kErrWrite);
      return 0;
    }
  }
  // Closed explicitly because the last strip and the directory may be written only now; the
  // destructor could not report such an error.
  if (!file.close()) {
    setLastError(kErrWrite);
    return 0;
  }
  return 1;
}

BOOL tiffDims(Stream& in, UINT page, UINT* width, UINT* height, UINT* bitDepth,
              ResolutionInfo* resolution) {
  TiffFile file(in, "r");
  if (!selectPage(file, page)) return 0;
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 1, samples = 1, unit = RESUNIT_INCH;
  // Width and height have no default in TIFF, so a page without them is rejected.
  if (!TIFFGetField(file.tif, TIFFTAG_IMAGEWIDTH, &w) ||
      !TIFFGetField(file.tif, TIFFTAG_IMAGELENGTH, &h)) {
    setLastError(kErrFormat);
    return 0;
  }
  TIFFGetFieldDefaulted(file.tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(file.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(file.tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  float x = 0, y = 0;
  if (!TIFFGetField(file.tif, TIFFTAG_XRESOLUTION, &x)) x = 0;
  if (!TIFFGetField(file.tif, TIFFTAG_YRESOLUTION, &y)) y = 0;
  if (width) *width = w;
  if (height) *height = h;
  // Bits per pixel: 8 bits in 3 samples give 24.
  if (bitDepth) *bitDepth = UINT(bits) * samples;
  if (resolution) *resolution = {roundResolution(x), roundResolution(y), unit};
  return 1;
}

Block tiffRead(Stream& in, UINT page, UINT* width, UINT* height) {
  TiffFile file(in, "r");
  if (!selectPage(file, page)) return nullptr;
  TIFF* tif = file.tif;
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) ||
      !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    setLastError(kErrFormat);
    return nullptr;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  // Checked with four bytes per pixel, although the result has three, because the RGBA path below
  // needs a 32-bit raster.
  if (!checkDimensions(w, h, 4)) return nullptr;
  const std::size_t stride = std::size_t(w) * 3;
  Block block = allocBlock(stride * h);
  if (!block) {
    setLastError(kErrMemory);
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(block);
  // Rows may be decoded straight into the result only if they already have its exact layout. The
  // scanline size is compared as well, because TIFFReadScanline writes that many bytes at each
  // row's offset.
  const bool plainRgb = photometric == PHOTOMETRIC_RGB && bits == 8 && samples == 3 &&
                        planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tif) &&
                        orientation == ORIENTATION_TOPLEFT &&
                        TIFFScanlineSize64(tif) == std::uint64_t(stride);
  bool ok = true;
  if (plainRgb) {
    for (std::uint32_t y = 0; y < h && ok; ++y)
      ok = TIFFReadScanline(tif, out + y * stride, y, 0) == 1;
  } else {
    char message[1024];
    if (!TIFFRGBAImageOK(tif, message)) {
      freeBlock(block);
      setLastError(kErrUnsupported);
      return nullptr;
    }
    std::vector<std::uint32_t> raster;
    // The block is a raw pointer, so a failed raster allocation must be caught here to free it.
    try {
      raster.resize(std::size_t(w) * h);
    } catch (const std::bad_alloc&) {
      freeBlock(block);
      setLastError(kErrMemory);
      return nullptr;
    }
    // Asking for a top-left origin puts the top row first; libtiff's plain RGBA call starts at the
    // bottom.
    ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
    // Unpacks each 32-bit pixel into R, G, B and drops alpha.
    for (std::size_t i = 0; ok && i < raster.size(); ++i) {
      out[i * 3 + 0] = std::uint8_t(TIFFGetR(raster[i]));
      out[i * 3 + 1] = std::uint8_t(TIFFGetG(raster[i]));
      out[i * 3 + 2] = std::uint8_t(TIFFGetB(raster[i]));
    }
  }
  // libtiff can report an error and still return success, so the flag is checked too. The caller's
  // width and height are left untouched on failure.
  if (!ok || file.failed) {
    freeBlock(block);
    setLastError(kErrFormat);
    return nullptr;
  }
  if (width) *width = w;
  if (height) *height = h;
  return block;
}

}  // namespace platform::imagefiles::detail
