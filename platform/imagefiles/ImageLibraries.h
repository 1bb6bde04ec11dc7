// The two image-file libraries the viewer loads around every file operation:
// "_ISource30" (file sources and destinations, BMP, JPEG and TIFF codecs, the
// file-I/O hook block) and "_SAJ2K10" (the JPEG 2000 codec, which reads and
// writes through the first library's hooks). Both live in this process; a
// library is "loaded" by name, its exports are found by name, and a load can
// fail: when the library is marked absent (tests) or its codec is not built in.
//
// The exports are plain functions with the types below. Pixels handed to and
// returned by them are 24-bit R, G, B (unless a writer's flags say B, G, R),
// rows top first, no padding. Decoded
// images and the hook block are blocks of this layer's memory (allocBlock /
// freeBlock); the caller frees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

namespace platform::imagefiles {

inline constexpr const char* kImageLibraryName = "_ISource30";
inline constexpr const char* kJ2kLibraryName = "_SAJ2K10";

// Version texts are written into a buffer of this size (NUL included).
inline constexpr std::size_t kVersionBufferSize = 32;

// Codes of _IS3GuessFileType.
inline constexpr int kFileTypeUnknown = 0;
inline constexpr int kFileTypeBmp = 1;
inline constexpr int kFileTypeJpeg = 3;
inline constexpr int kFileTypeTiff = 6;
inline constexpr int kFileTypeJ2k = 17;

// Codes of _IS3GetLastError.
enum ErrorCode : UINT {
  kErrNone = 0,
  kErrBadParameter = 1,
  kErrOpen = 2,
  kErrRead = 3,
  kErrWrite = 4,
  kErrFormat = 5,       // not a file of that type, or corrupt
  kErrUnsupported = 6,  // a variant of the format this library does not handle
  kErrTooLarge = 7,     // dimensions beyond kMaxDimension / kMaxImageBytes
  kErrMemory = 8,
  kErrCodec = 9,  // the codec library refused
};

// Decoders refuse images beyond these before allocating anything.
inline constexpr std::uint32_t kMaxDimension = 65535;
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t(1) << 30;

// Resolution record: x, y and a unit code, as the writers take it and the
// dimension queries report it. Units: BMP pixels per metre (unit 1); JPEG the
// JFIF unit (0 none, 1 per inch, 2 per cm); TIFF the ResolutionUnit (1 none,
// 2 inch, 3 cm); JPEG 2000 2 = per inch.
struct ResolutionInfo {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t unit = 0;
};

using SourceHandle = std::uintptr_t;  // 0: none
using DestHandle = std::uintptr_t;    // 0: none
using Block = void*;                  // decoded image or hook block; null: none
struct RgbQuad {
  std::uint8_t blue, green, red, reserved;
};

// File-I/O hook block handed from the image library to the JPEG 2000 codec.
struct IoHooks {
  std::uint32_t size;  // sizeof(IoHooks)
  std::size_t (*read)(SourceHandle, void* data, std::size_t bytes);
  std::size_t (*write)(DestHandle, const void* data, std::size_t bytes);
  BOOL (*seekSource)(SourceHandle, std::int64_t offset, int origin);
  std::int64_t (*sourceLength)(SourceHandle);
};

// JPEG 2000 writer's result block.
struct J2kWriteResult {
  std::uint64_t bytesWritten;
};

// Last argument of _SAJ2K_WriteJ2K: the file format written.
inline constexpr UINT kJ2kFormatCodestream = 0;  // raw codestream (.j2c, .j2k)
inline constexpr UINT kJ2kFormatJp2 = 3;         // JP2 file with boxes (.jp2)

// Export types, by export name.
using PFN_IS3OpenFileSource = SourceHandle (*)(const char* fileName);
using PFN_IS3OpenFileDest = DestHandle (*)(const char* fileName, BOOL append);
using PFN_IS3CloseSource = BOOL (*)(SourceHandle);
using PFN_IS3CloseDest = BOOL (*)(DestHandle);  // FALSE when any write failed
using PFN_IS3Seek = BOOL (*)(SourceHandle, std::int64_t offset, int origin);  // SEEK_SET...
using PFN_IS3GuessFileType = int (*)(SourceHandle);
using PFN_IS3GetLastError = UINT (*)();
using PFN_IS3GetLibVersion = void (*)(char* buffer);  // kVersionBufferSize bytes
using PFN_IS3GetExtHook = Block (*)(UINT flags);      // an IoHooks block
// rowStride 0: rows packed. palette: 256 entries for 8 bits per pixel.
using PFN_IS3WriteBMP = BOOL (*)(DestHandle, const BYTE* pixels, UINT width, UINT height,
                                 UINT bitsPerPixel, UINT rowStride, const RgbQuad* palette,
                                 const ResolutionInfo* resolution, UINT flags);
// flags: kWriteJpgBgr, the pixels are B, G, R (encoded as they are, no copy).
inline constexpr UINT kWriteJpgBgr = 0x1;
using PFN_IS3WriteJPG = BOOL (*)(DestHandle, const BYTE* pixels, UINT width, UINT height,
                                 UINT quality, UINT bitsPerPixel, const ResolutionInfo* resolution,
                                 UINT flags);
// compression: a TIFF compression code (1 none, 5 LZW, 8 deflate).
using PFN_IS3WriteTIFF = BOOL (*)(DestHandle, const BYTE* pixels, UINT width, UINT height,
                                  UINT bitsPerPixel, const RgbQuad* palette, UINT compression,
                                  const ResolutionInfo* resolution, UINT flags);
using PFN_IS3GetBMPDims = BOOL (*)(SourceHandle, UINT* width, UINT* height, UINT* bitDepth,
                                   ResolutionInfo* resolution);
using PFN_IS3GetJPGDims = BOOL (*)(SourceHandle, UINT* width, UINT* height, UINT* bitDepth,
                                   ResolutionInfo* resolution);
using PFN_IS3GetTIFFDims = BOOL (*)(SourceHandle, UINT page, UINT* width, UINT* height,
                                    UINT* bitDepth, ResolutionInfo* resolution);
// Decoders give a block of width x height x bitsPerPixel / 8 bytes; only 24
// bits per pixel are produced. paletteOut receives up to 256 entries.
using PFN_IS3ReadBMP = Block (*)(SourceHandle, UINT* width, UINT* height, UINT bitsPerPixel,
                                 RgbQuad* paletteOut, UINT flags);
using PFN_IS3ReadJPG = Block (*)(SourceHandle, UINT* width, UINT* height, UINT bitsPerPixel,
                                 UINT flags);
using PFN_IS3ReadTIFF = Block (*)(SourceHandle, UINT* width, UINT* height, UINT bitsPerPixel,
                                  RgbQuad* paletteOut, UINT page, UINT flags);

using PFN_SAJ2K_SetImgSourceHooks = BOOL (*)(Block hooks);
using PFN_SAJ2K_GetLibVersion = void (*)(char* buffer);
// quality 1..11 (11 lossless), levels: wavelet resolution levels; result: a
// J2kWriteResult block, null on failure.
using PFN_SAJ2K_WriteJ2K = Block (*)(DestHandle, const BYTE* pixels, UINT width, UINT height,
                                     UINT bitsPerPixel, UINT quality, UINT levels,
                                     const ResolutionInfo* resolution, UINT format);
using PFN_SAJ2K_ReadJ2K = Block (*)(SourceHandle, UINT* width, UINT* height, UINT bitsPerPixel,
                                    double scale, UINT flags);
// The image size and component count the codestream declares (raw or inside a
// JP2 file), read without decoding; FALSE for a file the reader would refuse
// before decoding.
using PFN_SAJ2K_GetJ2KDims = BOOL (*)(SourceHandle, UINT* width, UINT* height, UINT* components);

// Loading. A handle stays valid until freeLibrary; loading a library that is
// loaded already counts up, as LoadLibrary does.
using LibraryHandle = std::uintptr_t;  // 0: not loaded
LibraryHandle loadLibrary(std::string_view name);
void* libraryExport(LibraryHandle library, std::string_view exportName);  // null when missing
void freeLibrary(LibraryHandle library);

// Memory blocks shared between the libraries and their callers.
Block allocBlock(std::size_t bytes);
void freeBlock(Block block);
std::size_t blockSize(Block block);

// JPEG 2000 helpers beyond the exports.
// Ratio for quality 1..10 (11 and above: lossless, 0).
double j2kCompressionRatio(UINT quality);
// The capture resolution box of a JP2 file, as dots per inch (unit 2).
std::optional<ResolutionInfo> readJp2Resolution(std::span<const std::uint8_t> file);

// What the SIZ marker segment of a codestream declares.
struct J2kSize {
  std::uint32_t width = 0;   // of the image area
  std::uint32_t height = 0;
  std::uint64_t tiles = 0;
  std::uint16_t components = 0;
  std::uint8_t precision[3] = {};  // bits of the first three components
  bool subsampled = false;         // a component of the first three has XRsiz or YRsiz above 1
  std::uint64_t codestreamBytes = 0;  // from SOC to the end of the file or of the jp2c box
};
// The SIZ of a JPEG 2000 file: a raw codestream, or the codestream in a JP2
// file's "jp2c" box. nullopt when there is none or it is cut short or
// inconsistent.
std::optional<J2kSize> readJ2kSize(std::span<const std::uint8_t> file);
// Limits of the JPEG 2000 reader, checked on the SIZ before the codec sees the
// file: more tiles than this, or more than the codestream's length can hold
// (each tile needs a tile-part header), are refused.
inline constexpr std::uint64_t kMaxJ2kTiles = 4096;
inline constexpr std::uint64_t kMinJ2kTileBytes = 14;  // SOT segment and SOD
inline constexpr std::uint16_t kMaxJ2kComponents = 4;

// Test hooks.
void setLibraryAvailable(std::string_view name, bool available);
void setExportHidden(std::string_view exportName, bool hidden);
void resetTestHooks();
int loadCount(std::string_view name);  // current load count of a library
int openStreamCount();                 // sources and destinations not yet closed
std::size_t liveBlockCount();          // blocks not yet freed
int j2kDecoderRuns();                  // JPEG 2000 decoders the codec library was given a file to

}  // namespace platform::imagefiles
