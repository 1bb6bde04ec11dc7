// Shared inside the image-file libraries: streams, the last error, export tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/imagefiles/ImageLibraries.h"

namespace platform::imagefiles::detail {

// A file source or destination behind a handle.
class Stream {
 public:
  Stream(std::FILE* file, bool writable) : file_(file), writable_(writable) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();

  bool writable() const { return writable_; }
  // Short reads are not errors (end of file); short writes are.
  std::size_t read(void* data, std::size_t bytes);
  bool readExact(void* data, std::size_t bytes) { return read(data, bytes) == bytes; }
  bool write(const void* data, std::size_t bytes);
  bool seek(std::int64_t offset, int origin);
  std::int64_t tell();
  std::int64_t length();
  // Flushes and closes; false when anything written was lost.
  bool close();

 private:
  std::FILE* file_;
  bool writable_;
  bool failed_ = false;
};

SourceHandle openSource(const char* fileName);
DestHandle openDest(const char* fileName, BOOL append);
BOOL closeSource(SourceHandle handle);
BOOL closeDest(DestHandle handle);
Stream* source(SourceHandle handle);  // null for a handle that is not an open source
Stream* dest(DestHandle handle);      // null for a handle that is not an open destination

void setLastError(UINT code);
UINT lastError();

struct ExportEntry {
  const char* name;
  void* address;
};
// Each library's exports, ending with {nullptr, nullptr}.
const ExportEntry* imageLibraryExports();
const ExportEntry* j2kLibraryExports();
// Called when a library goes from unloaded to loaded: its globals start afresh.
void resetImageLibraryState();
void resetJ2kLibraryState();

// Refuses (kErrTooLarge) images beyond the decoders' limits.
bool checkDimensions(std::uint64_t width, std::uint64_t height, std::uint64_t bytesPerPixel);

// Codecs of the image library.
BOOL bmpWrite(Stream& out, const BYTE* pixels, UINT width, UINT height, UINT bitsPerPixel,
              UINT rowStride, const RgbQuad* palette, const ResolutionInfo* resolution);
BOOL bmpDims(Stream& in, UINT* width, UINT* height, UINT* bitDepth, ResolutionInfo* resolution);
Block bmpRead(Stream& in, UINT* width, UINT* height, RgbQuad* paletteOut);

// bgr: the pixels are B, G, R rather than R, G, B.
BOOL jpegWrite(Stream& out, const BYTE* pixels, UINT width, UINT height, UINT quality,
               const ResolutionInfo* resolution, bool bgr);
BOOL jpegDims(Stream& in, UINT* width, UINT* height, UINT* bitDepth, ResolutionInfo* resolution);
Block jpegRead(Stream& in, UINT* width, UINT* height);

BOOL tiffWrite(Stream& out, const BYTE* pixels, UINT width, UINT height, UINT compression,
               const ResolutionInfo* resolution);
BOOL tiffDims(Stream& in, UINT page, UINT* width, UINT* height, UINT* bitDepth,
              ResolutionInfo* resolution);
Block tiffRead(Stream& in, UINT page, UINT* width, UINT* height);

// Library version texts of the codecs in use.
std::string_view jpegVersion();
std::string tiffVersion();

}  // namespace platform::imagefiles::detail
