// The image library's exports: file sources and destinations, the BMP, JPEG
// and TIFF codecs, file-type guessing, the hook block and the version text.
#include <cstdio>
#include <cstring>

#include "platform/imagefiles/Internal.h"

namespace platform::imagefiles::detail {
namespace {

// Lets callers pass null for results they do not want; other results become zero.
template <typename T>
void clear(T* p) {
  if (p) *p = T{};
}

// Serves both as the _IS3Seek export and as the seek entry of the hook block. The error code tells
// the two failures apart: kErrBadParameter for a handle that is no open source, kErrRead for a
// seek that failed.
BOOL seekSource(SourceHandle handle, std::int64_t offset, int origin) {
  Stream* s = source(handle);
  if (!s || !s->seek(offset, origin)) {
    setLastError(s ? kErrRead : kErrBadParameter);
    return 0;
  }
  return 1;
}

// Judges by the first bytes of the file, not by its name. An unrecognised file gives
// kFileTypeUnknown without setting an error here.
int guessFileType(SourceHandle handle) {
  Stream* s = source(handle);
  if (!s) {
    setLastError(kErrBadParameter);
    return kFileTypeUnknown;
  }
  std::uint8_t m[12] = {};
  const std::int64_t here = s->tell();
  // A failed seek counts as zero bytes read, so every test below fails on its length check.
  const std::size_t n = s->seek(0, SEEK_SET) ? s->read(m, sizeof m) : 0;
  // Puts the caller's position back, so guessing can happen in the middle of other reads. When the
  // position could not be told, the source goes to its start.
  s->seek(here < 0 ? 0 : here, SEEK_SET);
  static const std::uint8_t jp2[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  // Each test first asks for as many bytes as it looks at, because a short file leaves the rest of
  // m at zero.
  if (n >= 2 && m[0] == 'B' && m[1] == 'M') return kFileTypeBmp;
  if (n >= 3 && m[0] == 0xFF && m[1] == 0xD8 && m[2] == 0xFF) return kFileTypeJpeg;
  // "II" marks little-endian and "MM" big-endian files, so the version number's bytes swap places.
  // 42 is classic TIFF, 43 is BigTIFF.
  if (n >= 4 && ((m[0] == 'I' && m[1] == 'I' && (m[2] == 42 || m[2] == 43) && m[3] == 0) ||
                 (m[0] == 'M' && m[1] == 'M' && m[2] == 0 && (m[3] == 42 || m[3] == 43))))
    return kFileTypeTiff;
  if (n >= 12 && std::memcmp(m, jp2, 12) == 0) return kFileTypeJ2k;
  // A raw codestream has no boxes; it opens directly with the SOC and SIZ markers.
  if (n >= 4 && m[0] == 0xFF && m[1] == 0x4F && m[2] == 0xFF && m[3] == 0x51) return kFileTypeJ2k;
  return kFileTypeUnknown;
}

UINT getLastError() {
  return lastError();
}

// The buffer must hold kVersionBufferSize bytes; a longer text is cut and still ends in NUL. The
// JPEG version is a string_view, which need not be NUL-terminated, hence the explicit length.
void getLibVersion(char* buffer) {
  if (!buffer) return;
  std::snprintf(buffer, kVersionBufferSize, "IS 3.0 jpeg %.*s tiff %s", int(jpegVersion().size()),
                jpegVersion().data(), tiffVersion().c_str());
}

// An invalid handle reads as 0 bytes, just like the end of the file, so the codec compares the
// count with what it asked for.
std::size_t hookRead(SourceHandle handle, void* data, std::size_t bytes) {
  Stream* s = source(handle);
  return s ? s->read(data, bytes) : 0;
}
// All or nothing: a partial write is reported as 0, never as a smaller count.
std::size_t hookWrite(DestHandle handle, const void* data, std::size_t bytes) {
  Stream* s = dest(handle);
  return s && s->write(data, bytes) ? bytes : 0;
}
// -1 marks an invalid handle and keeps it apart from an empty file, whose length is 0.
std::int64_t hookLength(SourceHandle handle) {
  Stream* s = source(handle);
  return s ? s->length() : -1;
}

// The caller owns the block and releases it with freeBlock. The JPEG 2000 library copies the
// contents when it accepts them, so the block need not outlive that call.
Block getExtHook(UINT) {
  Block block = allocBlock(sizeof(IoHooks));
  if (!block) {
    setLastError(kErrMemory);
    return nullptr;
  }
  auto* hooks = static_cast<IoHooks*>(block);
  // The receiver compares this with its own sizeof(IoHooks) and refuses a block of another layout.
  hooks->size = sizeof(IoHooks);
  hooks->read = hookRead;
  hooks->write = hookWrite;
  hooks->seekSource = seekSource;
  hooks->sourceLength = hookLength;
  return block;
}

// Unlike the JPEG and TIFF writers, this one passes bitsPerPixel on unchecked, because BMP also
// takes 8 bits with a palette.
BOOL writeBmp(DestHandle handle, const BYTE* pixels, UINT width, UINT height, UINT bitsPerPixel,
              UINT rowStride, const RgbQuad* palette, const ResolutionInfo* resolution, UINT) {
  Stream* s = dest(handle);
  if (!s) {
    setLastError(kErrBadParameter);
    return 0;
  }
  return bmpWrite(*s, pixels, width, height, bitsPerPixel, rowStride, palette, resolution);
}

// An invalid destination and a depth other than 24 give the same error. Of the flags, only
// kWriteJpgBgr is looked at.
BOOL writeJpg(DestHandle handle, const BYTE* pixels, UINT width, UINT height, UINT quality,
              UINT bitsPerPixel, const ResolutionInfo* resolution, UINT flags) {
  Stream* s = dest(handle);
  if (!s || bitsPerPixel != 24) {
    setLastError(kErrBadParameter);
    return 0;
  }
  return jpegWrite(*s, pixels, width, height, quality, resolution, (flags & kWriteJpgBgr) != 0);
}

// The palette and the flags are accepted to fit the export type and ignored, since only 24-bit
// pixels get through.
BOOL writeTiff(DestHandle handle, const BYTE* pixels, UINT width, UINT height, UINT bitsPerPixel,
               const RgbQuad*, UINT compression, const ResolutionInfo* resolution, UINT) {
  Stream* s = dest(handle);
  if (!s || bitsPerPixel != 24) {
    setLastError(kErrBadParameter);
    return 0;
  }
  return tiffWrite(*s, pixels, width, height, compression, resolution);
}

BOOL getBmpDims(SourceHandle handle, UINT* width, UINT* height, UINT* bitDepth,
                ResolutionInfo* resolution) {
  // Cleared before the handle is checked, so a refused call leaves zeros instead of the caller's
  // old values.
  clear(width), clear(height), clear(bitDepth), clear(resolution);
  Stream* s = source(handle);
  if (!s) {
    setLastError(kErrBadParameter);
    return 0;
  }
  return bmpDims(*s, width, height, bitDepth, resolution);
}

BOOL getJpgDims(SourceHandle handle, UINT* width, UINT* height, UINT* bitDepth,
                ResolutionInfo* resolution) {
  clear(width), clear(height), clear(bitDepth), clear(resolution);
  Stream* s = source(handle);
  if (!s) {
    setLastError(kErrBadParameter);
    return 0;
  }
  return jpegDims(*s, width, height, bitDepth, resolution);
}

BOOL getTiffDims(SourceHandle handle, UINT page, UINT* width, UINT* height, UINT* bitDepth,
                 ResolutionInfo* resolution) {
  clear(width), clear(height), clear(bitDepth), clear(resolution);
  Stream* s = source(handle);
  if (!s) {
    setLastError(kErrBadParameter);
    return 0;
  }
  return tiffDims(*s, page, width, height, bitDepth, resolution);
}

// The sizes are zeroed even when the call is refused, but paletteOut is left alone on that path.
Block readBmp(SourceHandle handle, UINT* width, UINT* height, UINT bitsPerPixel,
              RgbQuad* paletteOut, UINT) {
  clear(width), clear(height);
  Stream* s = source(handle);
  if (!s || bitsPerPixel != 24) {
    setLastError(kErrBadParameter);
    return nullptr;
  }
  return bmpRead(*s, width, height, paletteOut);
}

Block readJpg(SourceHandle handle, UINT* width, UINT* height, UINT bitsPerPixel, UINT) {
  clear(width), clear(height);
  Stream* s = source(handle);
  if (!s || bitsPerPixel != 24) {
    setLastError(kErrBadParameter);
    return nullptr;
  }
  return jpegRead(*s, width, height);
}

// The palette argument is ignored here, so a caller's palette array keeps its contents.
Block readTiff(SourceHandle handle, UINT* width, UINT* height, UINT bitsPerPixel, RgbQuad*,
               UINT page, UINT) {
  clear(width), clear(height);
  Stream* s = source(handle);
  if (!s || bitsPerPixel != 24) {
    setLastError(kErrBadParameter);
    return nullptr;
  }
  return tiffRead(*s, page, width, height);
}

// Typed entries: a wrong signature here fails to compile.
const ExportEntry kExports[] = {
    {"_IS3OpenFileSource", reinterpret_cast<void*>(PFN_IS3OpenFileSource(openSource))},
    {"_IS3OpenFileDest", reinterpret_cast<void*>(PFN_IS3OpenFileDest(openDest))},
    {"_IS3CloseSource", reinterpret_cast<void*>(PFN_IS3CloseSource(closeSource))},
    {"_IS3CloseDest", reinterpret_cast<void*>(PFN_IS3CloseDest(closeDest))},
    {"_IS3Seek", reinterpret_cast<void*>(PFN_IS3Seek(seekSource))},
    {"_IS3GuessFileType", reinterpret_cast<void*>(PFN_IS3GuessFileType(guessFileType))},
    {"_IS3GetLastError", reinterpret_cast<void*>(PFN_IS3GetLastError(getLastError))},
    {"_IS3GetLibVersion", reinterpret_cast<void*>(PFN_IS3GetLibVersion(getLibVersion))},
    {"_IS3GetExtHook", reinterpret_cast<void*>(PFN_IS3GetExtHook(getExtHook))},
    {"_IS3WriteBMP", reinterpret_cast<void*>(PFN_IS3WriteBMP(writeBmp))},
    {"_IS3WriteJPG", reinterpret_cast<void*>(PFN_IS3WriteJPG(writeJpg))},
    {"_IS3WriteTIFF", reinterpret_cast<void*>(PFN_IS3WriteTIFF(writeTiff))},
    {"_IS3GetBMPDims", reinterpret_cast<void*>(PFN_IS3GetBMPDims(getBmpDims))},
    {"_IS3GetJPGDims", reinterpret_cast<void*>(PFN_IS3GetJPGDims(getJpgDims))},
    {"_IS3GetTIFFDims", reinterpret_cast<void*>(PFN_IS3GetTIFFDims(getTiffDims))},
    {"_IS3ReadBMP", reinterpret_cast<void*>(PFN_IS3ReadBMP(readBmp))},
    {"_IS3ReadJPG", reinterpret_cast<void*>(PFN_IS3ReadJPG(readJpg))},
    {"_IS3ReadTIFF", reinterpret_cast<void*>(PFN_IS3ReadTIFF(readTiff))},
    {nullptr, nullptr},
};

}  // namespace

// The table is static and ends with a null name, which is how a lookup knows where to stop.
const ExportEntry* imageLibraryExports() {
  return kExports;
}

void resetImageLibraryState() {
  setLastError(kErrNone);
}

}  // namespace platform::imagefiles::detail
