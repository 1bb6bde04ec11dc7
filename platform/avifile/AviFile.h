// The AVIFile stand-in: RIFF AVI 1.0 files with one video stream, written and
// read by our own code, and the video compressors that fill them: "DIB "
// (uncompressed 24-bit bottom-up rows) and "MJPG" (Motion JPEG, one baseline
// JPEG per frame, through libjpeg-turbo).
//
// A file is written under a temporary name beside its final one and renamed
// into place when it is closed, so a recording that fails half-way never
// leaves a broken file under the name the user chose. Every frame is a key
// frame and is listed in the file's "idx1" index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/WinTypes.h"

namespace platform::avifile {

constexpr std::uint32_t MakeFourcc(char a, char b, char c, char d) {
  return std::uint32_t(std::uint8_t(a)) | (std::uint32_t(std::uint8_t(b)) << 8) |
         (std::uint32_t(std::uint8_t(c)) << 16) | (std::uint32_t(std::uint8_t(d)) << 24);
}
// The four characters of a code ("MJPG"); non-printable bytes as '.'.
std::string FourccText(std::uint32_t code);

inline constexpr std::uint32_t kStreamTypeVideo = MakeFourcc('v', 'i', 'd', 's');
inline constexpr std::uint32_t kCompressorType = MakeFourcc('v', 'i', 'd', 'c');
inline constexpr std::uint32_t kHandlerDib = MakeFourcc('D', 'I', 'B', ' ');
inline constexpr std::uint32_t kHandlerMjpeg = MakeFourcc('M', 'J', 'P', 'G');
inline constexpr std::uint32_t kBiRgb = 0;

inline constexpr std::uint32_t kAviIfKeyFrame = 0x10;   // AVIIF_KEYFRAME
inline constexpr std::uint32_t kAviFHasIndex = 0x10;    // AVIF_HASINDEX
inline constexpr std::uint32_t kCompressValid = 0x8;    // AVICOMPRESSF_VALID

// AVI 1.0 keeps sizes and index offsets in 32 bits that most readers take as
// signed: a file stays below 2 GiB.
inline constexpr std::uint64_t kAvi10SizeLimit = 0x7FFFFFFFull;
// Reported when the next frame would take the file past its size limit.
inline constexpr LONG kErrorFileTooLarge = 223;  // ERROR_FILE_TOO_LARGE

// BITMAPINFOHEADER.
struct BitmapInfoHeader {
  std::uint32_t size = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;  // positive: bottom-up rows
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 24;
  std::uint32_t compression = kBiRgb;
  std::uint32_t sizeImage = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t clrUsed = 0;
  std::uint32_t clrImportant = 0;
};
// Bytes of one row of a 24-bit DIB: ((width x 24 + 31) / 32) x 4.
std::uint64_t DibStride(std::int64_t width, int bitCount = 24);

// AVISTREAMINFO, reduced to the fields a file keeps.
struct StreamInfo {
  std::uint32_t fccType = kStreamTypeVideo;
  std::uint32_t fccHandler = 0;
  std::uint32_t scale = 1;
  std::uint32_t rate = 0;  // frames per second = rate / scale
  std::uint32_t suggestedBufferSize = 0;
  std::int32_t quality = -1;
  std::int32_t frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
};

// AVICOMPRESSOPTIONS, reduced to the fields that mean something here.
struct CompressOptions {
  std::uint32_t fccType = 0;
  std::uint32_t fccHandler = 0;
  std::uint32_t keyFrameEvery = 0;
  std::uint32_t quality = 0;  // 0 .. 10000
  std::uint32_t bytesPerSecond = 0;
  std::uint32_t flags = 0;
  std::uint32_t interleaveEvery = 0;
};

// An installed compressor: its handler and the description a codec list shows.
struct CompressorInfo {
  std::uint32_t handler = 0;
  std::string description;
};
// The installed compressors (type "vidc"), in enumeration order. The
// uncompressed "DIB " writer is not among them: it is no compressor.
std::vector<CompressorInfo> InstalledCompressors();
// The compressor a recording should use when nothing else was chosen.
std::uint32_t DefaultCompressor();
// Whether `handler` ("DIB " included) can compress frames of `input`
// (24-bit BI_RGB, positive size within the compressor's limits).
bool CompressorAccepts(std::uint32_t handler, const BitmapInfoHeader& input);

// Turns 24-bit B, G, R frames (rows packed, width x 3 bytes each) into one
// chunk of a stream.
class Compressor {
 public:
  virtual ~Compressor() = default;
  // The stream's format as the file keeps it.
  virtual BitmapInfoHeader OutputFormat() const = 0;
  // The chunk id's last two characters: "db" for DIB rows, "dc" for compressed data.
  virtual bool Compressed() const = 0;
  // Compresses one frame; `topDown` says whether the first row in memory is the
  // top of the picture. The chunk's bytes are in Data() until the next call.
  virtual LONG Compress(const std::uint8_t* pixels, bool topDown) = 0;
  virtual std::span<const std::uint8_t> Data() const = 0;
};
// Null when the handler is unknown or refuses the format. quality 0 .. 10000.
std::unique_ptr<Compressor> OpenCompressor(std::uint32_t handler, const BitmapInfoHeader& input,
                                           std::uint32_t quality);

// Decodes one chunk of a "DIB " or "MJPG" stream into top-down B, G, R rows
// (width x 3 bytes each); ERROR_INVALID_DATA for data that does not decode to
// the format's size.
LONG DecodeFrame(const BitmapInfoHeader& format, std::span<const std::uint8_t> chunk,
                 std::vector<std::uint8_t>& bgr);

// Writes one AVI file with one video stream.
class AviWriter {
 public:
  AviWriter();
  ~AviWriter();  // an unclosed file is discarded
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Creates the file (under a temporary name until Close).
  LONG Open(const std::string& path);
  // Sets the video stream's header (rate and scale must not be 0).
  LONG CreateVideoStream(const StreamInfo& info);
  // Chooses the compressor for frames of `input` and writes the file's headers.
  // ERROR_NOT_SUPPORTED when the compressor is unknown or refuses the format.
  LONG SetCompression(const CompressOptions& options, const BitmapInfoHeader& input);
  // Appends one key frame of `input`'s size (`bytes` at least width x height x 3).
  // kErrorFileTooLarge, and nothing written, when the frame would take the
  // file past the size limit.
  LONG WriteFrame(const std::uint8_t* pixels, std::size_t bytes, bool topDown);
  // Writes the index, completes the headers and renames the file into place.
  LONG Close();
  // Drops the file.
  void Discard();

  bool IsOpen() const;
  std::uint32_t FramesWritten() const;
  std::uint64_t FileSize() const;
  // The largest size the file may reach (kAvi10SizeLimit unless set lower).
  void SetSizeLimit(std::uint64_t bytes);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Reads an AVI file's first video stream.
class AviReader {
 public:
  AviReader();
  ~AviReader();
  AviReader(const AviReader&) = delete;
  AviReader& operator=(const AviReader&) = delete;

  // ERROR_FILE_NOT_FOUND, ERROR_INVALID_DATA (not an AVI file, or no video
  // stream), ERROR_SUCCESS.
  LONG Open(const std::string& path);
  void Close();

  const StreamInfo& Stream() const;
  const BitmapInfoHeader& Format() const;
  std::uint32_t MicroSecPerFrame() const;
  std::uint32_t TotalFrames() const;  // from the main header
  // Frames found (through the index, else by walking the "movi" list).
  std::uint32_t FrameCount() const;
  LONG ReadChunk(std::uint32_t frame, std::vector<std::uint8_t>& data) const;
  // The frame as top-down B, G, R rows.
  LONG ReadFrame(std::uint32_t frame, std::vector<std::uint8_t>& bgr) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace platform::avifile
