// The AVI reader: the first video stream's headers and where its frames lie.
// Every size read from the file is checked against the file before use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/avifile/AviFile.h"
#include "platform/avifile/Riff.h"

namespace platform::avifile {
namespace {

// Finds the frames of an AVI file's first video stream and hands them out as raw chunks or decoded
// rows. Open walks the top-level RIFF chunks once: the header list fills in the stream's
// description, while the places of the 'movi' list and the index are only noted. The frame table
// is built after that walk, since matching chunk ids needs the video stream's number; the index is
// tried first, and the 'movi' list is walked when that gives no frames. Later reads go through the
// table.
struct Chunk {
  std::uint32_t id = 0;
  std::uint64_t data = 0;  // offset of the chunk's data
  std::uint32_t size = 0;
};

struct FrameEntry {
  std::uint64_t data;
  std::uint32_t size;
};

constexpr std::uint32_t Id(const char (&c)[5]) {
  return MakeFourcc(c[0], c[1], c[2], c[3]);
}

// Chunk ids begin with the stream's number as two decimal digits: for stream 1 this accepts "01db"
// and "01dc", so other streams' chunks are passed over.
bool IsVideoChunk(std::uint32_t id, unsigned stream) {
  const char tens = char('0' + stream / 10);
  const char ones = char('0' + stream % 10);
  return id == MakeFourcc(tens, ones, 'd', 'b') || id == MakeFourcc(tens, ones, 'd', 'c');
}

}  // namespace

struct AviReader::State {
  int fd = -1;
  std::uint64_t fileSize = 0;
  StreamInfo stream;
  BitmapInfoHeader format;
  std::uint32_t usPerFrame = 0;
  std::uint32_t totalFrames = 0;
  unsigned videoStream = 0;
  bool haveVideo = false;
  std::uint64_t moviFourcc = 0;  // offset of the 'movi' fourcc
  std::uint64_t moviEnd = 0;
  bool haveMovi = false;
  std::vector<FrameEntry> frames;

  // Reads exactly size bytes or fails. pread takes its own offset and leaves the descriptor's
  // position alone, so reads can come in any order.
  bool Read(std::uint64_t at, void* out, std::size_t size) const {
    // Subtracting from fileSize, once at is known not to exceed it, avoids the overflow that at +
    // size could have.
    if (at > fileSize || size > fileSize - at) return false;
    auto* p = static_cast<std::uint8_t*>(out);
    while (size > 0) {
      const ssize_t n = ::pread(fd, p, size, off_t(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      at += std::uint64_t(n);
      size -= std::size_t(n);
    }
    return true;
  }
  // The chunk at `at`, which must end by `end`.
  bool ChunkAt(std::uint64_t at, std::uint64_t end, Chunk& c) const {
    std::uint8_t h[8];
    if (at + 8 > end || !Read(at, h, 8)) return false;
    c.id = LoadLe32(h);
    c.size = LoadLe32(h + 4);
    c.data = at + 8;
    return c.data + c.size <= end;
  }
  bool ParseHeaders(std::uint64_t begin, std::uint64_t end);
  bool ParseStreamList(std::uint64_t begin, std::uint64_t end, unsigned number);
  void ParseIndex(const Chunk& idx1);
  void WalkMovi(std::uint64_t begin, std::uint64_t end, int depth);
};

// Reads one 'strl' list into locals and copies them to the State only when the list has both a
// video header and a format and no earlier stream was taken, so half a description is never kept.
// Returns false only when a read fails; a chunk that does not fit just ends the loop.
bool AviReader::State::ParseStreamList(std::uint64_t begin, std::uint64_t end,
                                       unsigned number) {
  StreamInfo info;
  BitmapInfoHeader bih;
  bool video = false;
  bool haveFormat = false;
  for (std::uint64_t at = begin; at < end;) {
    Chunk c;
    if (!ChunkAt(at, end, c)) break;
    if (c.id == Id("strh") && c.size >= 48) {
      std::uint8_t h[56] = {};
      if (!Read(c.data, h, std::min<std::size_t>(c.size, 56))) return false;
      info.fccType = LoadLe32(h);
      info.fccHandler = LoadLe32(h + 4);
      info.scale = LoadLe32(h + 20);
      info.rate = LoadLe32(h + 24);
      info.suggestedBufferSize = LoadLe32(h + 36);
      info.quality = std::int32_t(LoadLe32(h + 40));
      // A 48-byte header without the frame rectangle is accepted too; the rectangle then stays
      // zero.
      if (c.size >= 56) {
        info.frameLeft = std::int16_t(LoadLe16(h + 48));
        info.frameTop = std::int16_t(LoadLe16(h + 50));
        info.frameRight = std::int16_t(LoadLe16(h + 52));
        info.frameBottom = std::int16_t(LoadLe16(h + 54));
      }
      video = info.fccType == kStreamTypeVideo;
    } else if (c.id == Id("strf") && c.size >= 40) {
      std::uint8_t h[40];
      if (!Read(c.data, h, 40)) return false;
      bih.size = LoadLe32(h);
      bih.width = std::int32_t(LoadLe32(h + 4));
      bih.height = std::int32_t(LoadLe32(h + 8));
      bih.planes = LoadLe16(h + 12);
      bih.bitCount = LoadLe16(h + 14);
      bih.compression = LoadLe32(h + 16);
      bih.sizeImage = LoadLe32(h + 20);
      bih.xPelsPerMeter = std::int32_t(LoadLe32(h + 24));
      bih.yPelsPerMeter = std::int32_t(LoadLe32(h + 28));
      bih.clrUsed = LoadLe32(h + 32);
      bih.clrImportant = LoadLe32(h + 36);
      haveFormat = true;
    }
    // An odd size is followed by a pad byte that the size does not count: a chunk at 100 with 5
    // data bytes ends at 113 and the next begins at 114.
    at = c.data + c.size + (c.size & 1);
  }
  if (video && haveFormat && !haveVideo) {
    stream = info;
    format = bih;
    videoStream = number;
    haveVideo = true;
  }
  return true;
}

bool AviReader::State::ParseHeaders(std::uint64_t begin, std::uint64_t end) {
  unsigned streamNumber = 0;
  for (std::uint64_t at = begin; at < end;) {
    Chunk c;
    if (!ChunkAt(at, end, c)) break;
    if (c.id == Id("avih") && c.size >= 40) {
      std::uint8_t h[40];
      if (!Read(c.data, h, 40)) return false;
      usPerFrame = LoadLe32(h);
      totalFrames = LoadLe32(h + 16);
    } else if (c.id == Id("LIST") && c.size >= 4) {
      std::uint8_t type[4];
      if (!Read(c.data, type, 4)) return false;
      if (LoadLe32(type) == Id("strl")) {
        if (!ParseStreamList(c.data + 4, c.data + c.size, streamNumber)) return false;
        // Each 'strl' list counts, video or not, because chunk ids number all streams: with audio
        // first and video second, the video frames are "01dc".
        ++streamNumber;
      }
    }
    at = c.data + c.size + (c.size & 1);
  }
  return true;
}

// Fills frames from the index, all or nothing: when the index cannot be read or a video entry
// points past the file's end, frames stays empty and Open walks the 'movi' list instead. The
// division by 16 drops an incomplete last entry.
void AviReader::State::ParseIndex(const Chunk& idx1) {
  const std::uint64_t count = idx1.size / 16;
  std::vector<std::uint8_t> entries;
  try {
    entries.resize(std::size_t(count * 16));
  } catch (const std::bad_alloc&) {
    return;
  }
  if (!Read(idx1.data, entries.data(), entries.size())) return;
  // Offsets count from the 'movi' fourcc, or (some writers) from the file's start.
  std::uint64_t base = moviFourcc;
  // The first entry of the video stream alone decides the base. With 'movi' at 220, an offset of 4
  // finds its chunk header at 224 and the base stays. An offset of 224 leads to 444; if the id is
  // not there but is at 224 itself, offsets count from the file's start.
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = entries.data() + i * 16;
    if (!IsVideoChunk(LoadLe32(e), videoStream)) continue;
    Chunk c;
    if (!ChunkAt(base + LoadLe32(e + 8), fileSize, c) || c.id != LoadLe32(e)) {
      if (ChunkAt(LoadLe32(e + 8), fileSize, c) && c.id == LoadLe32(e)) base = 0;
    }
    break;
  }
  std::vector<FrameEntry> found;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* e = entries.data() + i * 16;
    if (!IsVideoChunk(LoadLe32(e), videoStream)) continue;
    const std::uint64_t header = base + LoadLe32(e + 8);
    const std::uint32_t size = LoadLe32(e + 12);
    if (header + 8 + std::uint64_t(size) > fileSize) return;  // a broken index: walk instead
    found.push_back({header + 8, size});
  }
  frames = std::move(found);
}

// Collects the frames in file order from the chunks themselves. Lists are entered at depths 0 and
// 1 only, which bounds the recursion however deep the file nests them. A chunk that runs past end
// stops the walk, and the frames before it are kept.
void AviReader::State::WalkMovi(std::uint64_t begin, std::uint64_t end, int depth) {
  for (std::uint64_t at = begin; at < end;) {
    Chunk c;
    if (!ChunkAt(at, end, c)) break;
    if (c.id == Id("LIST") && c.size >= 4 && depth < 2) {
      WalkMovi(c.data + 4, c.data + c.size, depth + 1);  // 'rec ' lists
    } else if (IsVideoChunk(c.id, videoStream)) {
      frames.push_back({c.data, c.size});
    }
    at = c.data + c.size + (c.size & 1);
  }
}

AviReader::AviReader() : s_(std::make_unique<State>()) {}
AviReader::~AviReader() {
  Close();
}

// References handed out by Stream() and Format() point into the old State and are dead after this.
void AviReader::Close() {
  if (s_->fd >= 0) ::close(s_->fd);
  s_ = std::make_unique<State>();
}

LONG AviReader::Open(const std::string& path) {
  Close();
  State& s = *s_;
  s.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (s.fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  struct stat st {};
  if (::fstat(s.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return ERROR_INVALID_DATA;
  }
  s.fileSize = std::uint64_t(st.st_size);
  std::uint8_t h[12];
  if (!s.Read(0, h, 12) || LoadLe32(h) != Id("RIFF") || LoadLe32(h + 8) != Id("AVI ")) {
    Close();
    return ERROR_INVALID_DATA;
  }
  // A RIFF size past the end (a file cut short) is read as far as it goes.
  const std::uint64_t end = std::min<std::uint64_t>(s.fileSize, 8 + std::uint64_t(LoadLe32(h + 4)));
  Chunk idx1;
  bool haveIndex = false;
  for (std::uint64_t at = 12; at < end;) {
    Chunk c;
    if (!s.ChunkAt(at, end, c)) {
      // The last chunk may be cut short: take the 'movi' list as far as the file goes.
      if (s.ChunkAt(at, UINT64_MAX, c) && c.id == Id("LIST")) {
        std::uint8_t type[4];
        if (s.Read(c.data, type, 4) && LoadLe32(type) == Id("movi")) {
          s.moviFourcc = c.data;
          // The file's end replaces the list's stated size, which lies beyond it; WalkMovi then
          // leaves out the chunk that was cut.
          s.moviEnd = end;
          s.haveMovi = true;
        }
      }
      break;
    }
    if (c.id == Id("LIST") && c.size >= 4) {
      std::uint8_t type[4];
      if (!s.Read(c.data, type, 4)) break;
      if (LoadLe32(type) == Id("hdrl")) {
        if (!s.ParseHeaders(c.data + 4, c.data + c.size)) break;
      } else if (LoadLe32(type) == Id("movi")) {
        s.moviFourcc = c.data;
        s.moviEnd = c.data + c.size;
        s.haveMovi = true;
      }
    } else if (c.id == Id("idx1")) {
      idx1 = c;
      haveIndex = true;
    }
    at = c.data + c.size + (c.size & 1);
  }
  if (!s.haveVideo || !s.haveMovi) {
    Close();
    return ERROR_INVALID_DATA;
  }
  // Only now are the video stream's number and the place of 'movi' settled, in whatever order the
  // chunks came.
  if (haveIndex) s.ParseIndex(idx1);
  if (s.frames.empty()) s.WalkMovi(s.moviFourcc + 4, s.moviEnd, 0);
  return ERROR_SUCCESS;
}

const StreamInfo& AviReader::Stream() const {
  return s_->stream;
}
const BitmapInfoHeader& AviReader::Format() const {
  return s_->format;
}
std::uint32_t AviReader::MicroSecPerFrame() const {
  return s_->usPerFrame;
}
std::uint32_t AviReader::TotalFrames() const {
  return s_->totalFrames;
}
std::uint32_t AviReader::FrameCount() const {
  return std::uint32_t(s_->frames.size());
}

// Needs an open file and a frame below FrameCount(). data is resized to the chunk's exact size,
// without the pad byte.
LONG AviReader::ReadChunk(std::uint32_t frame, std::vector<std::uint8_t>& data) const {
  if (s_->fd < 0) return ERROR_INVALID_HANDLE;
  if (frame >= s_->frames.size()) return ERROR_INVALID_PARAMETER;
  const FrameEntry& e = s_->frames[frame];
  try {
    data.resize(e.size);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return s_->Read(e.data, data.data(), e.size) ? ERROR_SUCCESS : ERROR_READ_FAULT;
}

LONG AviReader::ReadFrame(std::uint32_t frame, std::vector<std::uint8_t>& bgr) const {
  std::vector<std::uint8_t> chunk;
  const LONG rc = ReadChunk(frame, chunk);
  if (rc != ERROR_SUCCESS) return rc;
  return DecodeFrame(s_->format, chunk, bgr);
}

}  // namespace platform::avifile
