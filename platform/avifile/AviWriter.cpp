// The AVI writer. File layout:
//   RIFF 'AVI ' { LIST 'hdrl' { avih, LIST 'strl' { strh, strf } },
//                 LIST 'movi' { '00db' | '00dc' chunks }, idx1 }
// The headers have a fixed size; they are written with zero counts when the
// compression is set and written again, complete, by Close.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/avifile/AviFile.h"
#include "platform/avifile/Riff.h"
#include "platform/win/Errors.h"
#include "platform/win/Paths.h"

namespace platform::avifile {
namespace {

// Writes a one-stream AVI file front to back and fills in its headers at the end. The calls go
// Open, CreateVideoStream, SetCompression, then WriteFrame for each picture, and Close; one made
// too early returns an error. Frames are compressed and appended at the descriptor's position,
// while headers and index are written at given offsets. The State carries the end of the data, the
// index entries and the largest chunk from frame to frame, and Close turns them into the index and
// the final headers.
constexpr std::size_t kHeaderBytes = 224;  // up to and including the 'movi' fourcc
constexpr std::uint32_t kIndexEntryBytes = 16;

struct IndexEntry {
  std::uint32_t offset;  // of the chunk header, from the 'movi' fourcc
  std::uint32_t size;    // of the chunk's data
};

// Writes all parts at the descriptor's position, going on after a short write. The caller's iovec
// array is changed on the way.
LONG WriteVector(int fd, iovec* parts, int count) {
  while (count > 0) {
    const ssize_t n = ::writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::win::recordWriteFailure(errno);
      return platform::win::win32FromErrno(errno, ERROR_WRITE_FAULT);
    }
    if (n == 0) return ERROR_WRITE_FAULT;
    std::size_t done = std::size_t(n);
    // Passes over the parts that are fully written, zero-length ones too. With parts of 8, 1000
    // and 1 bytes and 508 written, the first is dropped and the second goes on from its byte 500.
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return ERROR_SUCCESS;
}

LONG WriteAt(int fd, const std::uint8_t* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::win::recordWriteFailure(errno);
      return platform::win::win32FromErrno(errno, ERROR_WRITE_FAULT);
    }
    if (n == 0) return ERROR_WRITE_FAULT;
    data += n;
    size -= std::size_t(n);
    at += n;
  }
  return ERROR_SUCCESS;
}

}  // namespace

struct AviWriter::State {
  std::unique_ptr<platform::win::AtomicFile> file;
  StreamInfo info;
  bool streamSet = false;
  CompressOptions options;
  BitmapInfoHeader input;
  BitmapInfoHeader format;
  std::unique_ptr<Compressor> compressor;
  std::uint32_t chunkId = 0;
  std::uint64_t end = 0;  // bytes written so far
  std::vector<IndexEntry> index;
  std::uint32_t largestChunk = 0;
  std::uint64_t limit = kAvi10SizeLimit;

  std::vector<std::uint8_t> Headers(std::uint64_t fileSize, std::uint64_t moviEnd) const;
};

std::vector<std::uint8_t> AviWriter::State::Headers(std::uint64_t fileSize,
                                                    std::uint64_t moviEnd) const {
  const std::uint32_t frames = std::uint32_t(index.size());
  // The length of a frame, rounded down: scale 1 and rate 25 give 40000, scale 1001 and rate 30000
  // give 33366.
  const std::uint64_t usPerFrame =
      info.rate ? std::uint64_t(info.scale) * 1000000ull / info.rate : 0;
  const std::uint64_t bytesPerSec =
      info.scale ? std::uint64_t(largestChunk) * info.rate / info.scale : 0;
  const std::uint32_t buffer = std::max<std::uint32_t>(info.suggestedBufferSize, largestChunk);
  RiffBuilder b;
  b.Fourcc("RIFF").U32(std::uint32_t(fileSize - 8)).Fourcc("AVI ");
  // 192 is 4 bytes of 'hdrl' fourcc, 64 for avih and 124 for the stream list, both with their
  // 8-byte headers. Adding this list's own 8, the 12 bytes of RIFF before it and the 12 of the
  // 'movi' list start gives kHeaderBytes, 224. A field added here changes all these sums.
  b.Fourcc("LIST").U32(192).Fourcc("hdrl");
  b.Fourcc("avih").U32(56);
  b.U32(std::uint32_t(std::min<std::uint64_t>(usPerFrame, 0xFFFFFFFFu)));
  b.U32(std::uint32_t(std::min<std::uint64_t>(bytesPerSec, 0xFFFFFFFFu)));
  b.U32(0);              // padding granularity
  b.U32(kAviFHasIndex);  // flags
  b.U32(frames);
  b.U32(0);  // initial frames
  b.U32(1);  // streams
  b.U32(buffer);
  b.U32(std::uint32_t(format.width));
  b.U32(std::uint32_t(format.height));
  for (int i = 0; i < 4; ++i) b.U32(0);
  b.Fourcc("LIST").U32(116).Fourcc("strl");
  b.Fourcc("strh").U32(56);
  b.U32(info.fccType).U32(compressor && compressor->Compressed() ? format.compression : kHandlerDib);
  b.U32(0);          // flags
  b.U16(0).U16(0);   // priority, language
  b.U32(0);          // initial frames
  b.U32(info.scale).U32(info.rate);
  b.U32(0);  // start
  b.U32(frames);
  b.U32(buffer);
  b.U32(std::uint32_t(info.quality));
  b.U32(0);  // sample size: varies
  b.U16(std::uint16_t(info.frameLeft)).U16(std::uint16_t(info.frameTop));
  b.U16(std::uint16_t(info.frameRight)).U16(std::uint16_t(info.frameBottom));
  b.Fourcc("strf").U32(40);
  b.U32(format.size).U32(std::uint32_t(format.width)).U32(std::uint32_t(format.height));
  b.U16(format.planes).U16(format.bitCount).U32(format.compression).U32(format.sizeImage);
  b.U32(std::uint32_t(format.xPelsPerMeter)).U32(std::uint32_t(format.yPelsPerMeter));
  b.U32(format.clrUsed).U32(format.clrImportant);
  b.Fourcc("LIST").U32(std::uint32_t(moviEnd - (kHeaderBytes - 4))).Fourcc("movi");
  return b.Take();
}

AviWriter::AviWriter() : s_(std::make_unique<State>()) {}
AviWriter::~AviWriter() = default;

bool AviWriter::IsOpen() const {
  return s_->file != nullptr;
}
std::uint32_t AviWriter::FramesWritten() const {
  return std::uint32_t(s_->index.size());
}
std::uint64_t AviWriter::FileSize() const {
  return s_->end;
}
// WriteFrame checks the limit, so a change counts from the next frame on.
void AviWriter::SetSizeLimit(std::uint64_t bytes) {
  s_->limit = std::min(bytes, kAvi10SizeLimit);
}

// The new file is stored only once it has opened, so IsOpen() is false after a failure.
LONG AviWriter::Open(const std::string& path) {
  Discard();
  auto file = std::make_unique<platform::win::AtomicFile>(path);
  const LONG rc = file->open(0666);
  if (rc != ERROR_SUCCESS) return rc;
  s_->file = std::move(file);
  return ERROR_SUCCESS;
}

LONG AviWriter::CreateVideoStream(const StreamInfo& info) {
  if (!s_->file) return ERROR_INVALID_HANDLE;
  if (s_->streamSet) return ERROR_ALREADY_EXISTS;
  if (info.fccType != kStreamTypeVideo || info.rate == 0 || info.scale == 0)
    return ERROR_INVALID_PARAMETER;
  s_->info = info;
  s_->streamSet = true;
  return ERROR_SUCCESS;
}

LONG AviWriter::SetCompression(const CompressOptions& options, const BitmapInfoHeader& input) {
  if (!s_->file) return ERROR_INVALID_HANDLE;
  if (!s_->streamSet || s_->compressor) return ERROR_INVALID_FUNCTION;
  auto compressor = OpenCompressor(options.fccHandler, input, options.quality);
  if (!compressor) return ERROR_NOT_SUPPORTED;
  s_->options = options;
  s_->input = input;
  s_->format = compressor->OutputFormat();
  s_->chunkId = compressor->Compressed() ? MakeFourcc('0', '0', 'd', 'c')
                                         : MakeFourcc('0', '0', 'd', 'b');
  s_->compressor = std::move(compressor);
  // A quality within range replaces the one given with the stream; a larger value leaves that one
  // in place.
  if (s_->options.quality <= 10000) s_->info.quality = std::int32_t(s_->options.quality);
  // Passing the header length for both sizes describes a file with no frames yet. The compressor
  // must already be stored, because Headers takes the stream's handler from it.
  const std::vector<std::uint8_t> headers = s_->Headers(kHeaderBytes, kHeaderBytes);
  const LONG rc = WriteAt(s_->file->fd(), headers.data(), headers.size(), 0);
  if (rc != ERROR_SUCCESS) {
    s_->compressor.reset();
    return rc;
  }
  s_->end = kHeaderBytes;
  // WriteAt did not move the descriptor's position, and WriteFrame appends there, so it has to be
  // set past the headers.
  if (::lseek(s_->file->fd(), off_t(s_->end), SEEK_SET) < 0) return ERROR_WRITE_FAULT;
  return ERROR_SUCCESS;
}

LONG AviWriter::WriteFrame(const std::uint8_t* pixels, std::size_t bytes, bool topDown) {
  if (!s_->file) return ERROR_INVALID_HANDLE;
  if (!s_->compressor) return ERROR_INVALID_FUNCTION;
  const std::uint64_t needed =
      std::uint64_t(s_->input.width) * std::uint64_t(s_->input.height) * 3;
  if (!pixels || bytes < needed) return ERROR_INVALID_PARAMETER;
  // Compression comes before the limit check because the chunk's size is known only afterwards.
  LONG rc = s_->compressor->Compress(pixels, topDown);
  if (rc != ERROR_SUCCESS) return rc;
  const std::span<const std::uint8_t> data = s_->compressor->Data();
  const std::uint64_t size = data.size();
  const std::uint64_t pad = size & 1;
  // The frame, its index entry and the index header must all fit.
  const std::uint64_t after = s_->end + 8 + size + pad + 8 +
                              std::uint64_t(kIndexEntryBytes) * (s_->index.size() + 1);
  // A first frame of 1001 bytes needs 224 + 8 + 1001 + 1 + 8 + 16 = 1258 bytes and still passes at
  // a limit of exactly 1258. Counting the index here leaves Close the room to write it.
  if (after > s_->limit) return kErrorFileTooLarge;
  std::uint8_t header[8];
  std::memcpy(header, &s_->chunkId, 4);
  const std::uint32_t size32 = std::uint32_t(size);
  StoreLe32(header + 4, size32);
  std::uint8_t zero = 0;
  iovec parts[3] = {{header, 8},
                    {const_cast<std::uint8_t*>(data.data()), std::size_t(size)},
                    {&zero, std::size_t(pad)}};
  rc = WriteVector(s_->file->fd(), parts, pad ? 3 : 2);
  if (rc != ERROR_SUCCESS) {
    // Cut the partial chunk off, so that the frames before it can still be closed.
    if (::ftruncate(s_->file->fd(), off_t(s_->end)) != 0 ||
        ::lseek(s_->file->fd(), off_t(s_->end), SEEK_SET) < 0) {
      // Nothing more can be trusted: the file goes when it is closed.
      s_->end = 0;
    }
    return rc;
  }
  // Added only after the chunk is fully written, so the index lists no partial frame. The 'movi'
  // fourcc is at 220: the first chunk, at 224, gets offset 4; after 1001 bytes and a pad byte the
  // next one, at 1234, gets 1014.
  s_->index.push_back({std::uint32_t(s_->end - (kHeaderBytes - 4)), size32});
  s_->end += 8 + size + pad;
  s_->largestChunk = std::max(s_->largestChunk, size32);
  return ERROR_SUCCESS;
}

// Lets go of the file whether or not the writing succeeds, so a failed Close cannot be repeated.
// With compression set but no frames it still writes a file, with an empty index. The index
// entries stay in the State, so FramesWritten() goes on answering until the next Open or Discard.
LONG AviWriter::Close() {
  if (!s_->file) return ERROR_INVALID_HANDLE;
  // An end of 0 also comes from a WriteFrame that could not cut off its partial chunk; such a file
  // is dropped here.
  if (!s_->compressor || s_->end < kHeaderBytes) {
    Discard();
    return ERROR_INVALID_FUNCTION;
  }
  const std::uint64_t moviEnd = s_->end;
  RiffBuilder idx;
  idx.Fourcc("idx1").U32(std::uint32_t(s_->index.size() * kIndexEntryBytes));
  for (const IndexEntry& e : s_->index)
    idx.U32(s_->chunkId).U32(kAviIfKeyFrame).U32(e.offset).U32(e.size);
  const std::vector<std::uint8_t> index = idx.Take();
  LONG rc = WriteAt(s_->file->fd(), index.data(), index.size(), off_t(moviEnd));
  const std::uint64_t fileSize = moviEnd + index.size();
  if (rc == ERROR_SUCCESS) {
    const std::vector<std::uint8_t> headers = s_->Headers(fileSize, moviEnd);
    rc = WriteAt(s_->file->fd(), headers.data(), headers.size(), 0);
  }
  if (rc == ERROR_SUCCESS) rc = s_->file->commit(true);
  s_->end = fileSize;
  s_->file.reset();  // discards the temporary file when the commit failed
  s_->compressor.reset();
  s_->streamSet = false;
  return rc;
}

// Clears what belongs to one file. The size limit stays and applies to the next file too.
void AviWriter::Discard() {
  s_->file.reset();
  s_->compressor.reset();
  s_->streamSet = false;
  s_->index.clear();
  s_->end = 0;
  s_->largestChunk = 0;
}

}  // namespace platform::avifile
