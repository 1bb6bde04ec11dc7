// The JPEG 2000 library's exports over OpenJPEG. OpenJPEG makes the
// codestream; the JP2 boxes around it (with the capture-resolution box, which
// OpenJPEG cannot write) are ours. All file I/O goes through the image
// library's hook block.
#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/imagefiles/Internal.h"

namespace platform::imagefiles {
namespace {

using detail::setLastError;

// A copy of the image library's hook block. It may be used only while gHaveHooks is true; before
// that its function pointers are null.
IoHooks gHooks{};
bool gHaveHooks = false;
// Counts files that reached OpenJPEG's decoder. It is atomic, and resetJ2kLibraryState leaves it
// alone.
std::atomic<int> gDecoderRuns{0};

constexpr std::uint8_t kJp2Signature[12] = {0,   0,   0,    12,   'j',  'P',
                                            ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// Appends big-endian, the byte order of JP2 boxes. Higher bits are dropped, which be32 relies on
// when it passes the whole value for the low half.
void be16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(std::uint8_t(x >> 8));
  v.push_back(std::uint8_t(x));
}
void be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  be16(v, x >> 16);
  be16(v, x);
}
// Copies exactly four characters, without the NUL, so t must have at least four.
void tag(std::vector<std::uint8_t>& v, const char* t) {
  v.insert(v.end(), t, t + 4);
}
std::uint32_t rd16(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 8 | p[1];
}
std::uint32_t rd32(const std::uint8_t* p) {
  return rd16(p) << 16 | rd16(p + 2);
}

// Resolution in grid points per metre as N / D x 10^E, from dots per inch:
// dpi / 0.0254 = 5 dpi / 127 x 10^3, exact up to 13107 dpi.
void resolutionFields(std::uint32_t dpi, std::uint16_t& n, std::uint16_t& d, std::int8_t& e) {
  d = 127;
  // 13107 x 5 = 65535 is the largest numerator that fits 16 bits. For example, 300 dpi becomes
  // 1500 / 127 x 10^3, about 11811 points per metre.
  if (dpi <= 13107) {
    n = std::uint16_t(dpi * 5);
    e = 3;
  } else {
    // With one more power of ten the numerator is dpi / 2, rounded up for odd values: 20000 dpi
    // gives 10000 / 127 x 10^4. The cap of 65535 is reached at 131069 dpi.
    n = std::uint16_t(std::min<std::uint32_t>((dpi + 1) / 2, 65535));
    e = 4;
  }
}

// Writes the signature, ftyp, jp2h and jp2c boxes in that order. The header fields are fixed to
// three unsigned 8-bit sRGB components, which is what encode produces; a change there must be
// matched here.
std::vector<std::uint8_t> jp2Wrap(const std::vector<std::uint8_t>& codestream, UINT width,
                                  UINT height, const ResolutionInfo* resolution) {
  std::vector<std::uint8_t> f(kJp2Signature, kJp2Signature + 12);
  // A box length counts its own 8-byte header: 8 + brand 4 + minor version 4 + one compatible
  // brand 4 = 20.
  be32(f, 20);
  tag(f, "ftyp");
  tag(f, "jp2 ");
  be32(f, 0);
  tag(f, "jp2 ");
  // A zero in either direction drops the whole box, since zero would state no usable resolution.
  // The values are taken as dots per inch; unit is not consulted.
  const bool withRes = resolution && resolution->x && resolution->y;
  // The enclosing box must state the sum of its children in advance: 45 bytes without a
  // resolution, 71 with one. Adding a box below means changing this sum.
  be32(f, 8 + 22 + 15 + (withRes ? 26 : 0));
  tag(f, "jp2h");
  be32(f, 22);
  tag(f, "ihdr");
  be32(f, height);
  be32(f, width);
  be16(f, 3);      // components
  f.push_back(7);  // 8 bits, unsigned
  f.push_back(7);  // wavelet compression
  f.push_back(0);  // colour space known
  f.push_back(0);  // no intellectual property box
  be32(f, 15);
  tag(f, "colr");
  f.push_back(1);  // enumerated colour space
  f.push_back(0);
  f.push_back(0);
  be32(f, 16);  // sRGB
  if (withRes) {
    std::uint16_t vn, vd, hn, hd;
    std::int8_t ve, he;
    // The vertical values come before the horizontal ones in the box, hence y first;
    // readJp2Resolution reads them back in the same order.
    resolutionFields(resolution->y, vn, vd, ve);
    resolutionFields(resolution->x, hn, hd, he);
    // The outer box is 8 + 18 bytes; the inner one is 8 bytes of header and 10 of values.
    be32(f, 26);
    tag(f, "res ");
    be32(f, 18);
    tag(f, "resc");
    be16(f, vn);
    be16(f, vd);
    be16(f, hn);
    be16(f, hd);
    f.push_back(std::uint8_t(ve));
    f.push_back(std::uint8_t(he));
  }
  be32(f, std::uint32_t(8 + codestream.size()));
  tag(f, "jp2c");
  f.insert(f.end(), codestream.begin(), codestream.end());
  return f;
}

// Memory streams for OpenJPEG.
struct MemoryStream {
  // Borrowed, not owned: input reads from this vector and output grows it.
  std::vector<std::uint8_t>* data;
  std::size_t pos = 0;
};

// OpenJPEG takes (OPJ_SIZE_T)-1 as the end of the stream; a return of 0 would not say that. Near
// the end it gets what is left.
OPJ_SIZE_T memRead(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (m->pos >= m->data->size()) return OPJ_SIZE_T(-1);
  const std::size_t n = std::min<std::size_t>(bytes, m->data->size() - m->pos);
  std::memcpy(buffer, m->data->data() + m->pos, n);
  m->pos += n;
  return n;
}
// Writes at pos, not always at the end, so after a seek back earlier bytes are overwritten. If pos
// lies past the end, resize fills the gap with zeros.
OPJ_SIZE_T memWrite(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (m->pos + bytes > m->data->size()) m->data->resize(m->pos + bytes);
  std::memcpy(m->data->data() + m->pos, buffer, bytes);
  m->pos += bytes;
  return bytes;
}
// Moving past the end is allowed: a later read then reports the end of the stream. Only a position
// before the start is refused.
OPJ_OFF_T memSkip(OPJ_OFF_T bytes, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  const std::int64_t target = std::int64_t(m->pos) + bytes;
  if (target < 0) return -1;
  m->pos = std::size_t(target);
  return bytes;
}
OPJ_BOOL memSeek(OPJ_OFF_T to, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (to < 0) return OPJ_FALSE;
  m->pos = std::size_t(to);
  return OPJ_TRUE;
}

opj_stream_t* memoryStream(MemoryStream& m, bool input) {
  opj_stream_t* s = opj_stream_create(1 << 20, input ? OPJ_TRUE : OPJ_FALSE);
  if (!s) return nullptr;
  // The null free function means that destroying the stream leaves m alone. That matters because
  // encode and readJ2k declare their Codec before m, so m is gone by the time the stream is
  // destroyed.
  opj_stream_set_user_data(s, &m, nullptr);
  if (input) {
    // OpenJPEG works out how many bytes are left from this length, so input streams need it.
    opj_stream_set_user_data_length(s, m.data->size());
    opj_stream_set_read_function(s, memRead);
  } else {
    opj_stream_set_write_function(s, memWrite);
  }
  opj_stream_set_skip_function(s, memSkip);
  opj_stream_set_seek_function(s, memSeek);
  return s;
}

// Reads n bytes at an offset of the file; false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, std::uint8_t* dst, std::size_t n)>;

// Bounds the walk over a file made of very many tiny boxes, where each step costs a read through
// the hooks.
constexpr int kMaxBoxesBeforeCodestream = 4096;
// 16384 is the most components the standard allows, at 3 bytes each.
constexpr std::size_t kMaxSizSegment = 2 + 2 + 38 + 3 * 16384;  // SOC, SIZ marker, Lsiz bytes

// Finds the codestream and checks its SIZ segment, reading only box headers and that segment.
// Through readAt the same code works on memory for readJ2kSize and on an open source for
// getJ2kDims. Input without the JP2 signature is treated as a raw codestream from offset 0.
std::optional<J2kSize> sizeAt(const ReadAt& readAt, std::uint64_t length) {
  std::uint64_t start = 0, end = length;
  std::uint8_t head[16];
  if (length >= 12 && readAt(0, head, 12) && std::memcmp(head, kJp2Signature, 12) == 0) {
    // The top-level boxes up to the contiguous codestream box.
    std::uint64_t pos = 0;
    bool found = false;
    for (int i = 0; i < kMaxBoxesBeforeCodestream && length - pos >= 8; ++i) {
      if (!readAt(pos, head, 8)) return std::nullopt;
      std::uint64_t box = rd32(head), header = 8;
      // A length of 1 means that the real length follows as 64 bits, making the header 16 bytes; 0
      // means that the box runs to the end of the file.
      if (box == 1) {
        if (length - pos < 16 || !readAt(pos + 8, head + 8, 8)) return std::nullopt;
        box = std::uint64_t(rd32(head + 8)) << 32 | rd32(head + 12);
        header = 16;
      } else if (box == 0) {
        box = length - pos;
      }
      // Keeps pos moving forward by at least 8 and never past length, so the unsigned length - pos
      // cannot wrap.
      if (box < header || box > length - pos) return std::nullopt;
      if (std::memcmp(head + 4, "jp2c", 4) == 0) {
        start = pos + header;
        end = pos + box;
        found = true;
        break;
      }
      pos += box;
    }
    if (!found) return std::nullopt;
  }
  // SOC, SIZ, Lsiz, then the SIZ parameters.
  const std::uint64_t available = end - start;
  // The two markers take 4 bytes, and the SIZ segment without its component entries takes 38.
  if (available < 4 + 38) return std::nullopt;
  std::uint8_t fixed[4 + 38];
  if (!readAt(start, fixed, sizeof fixed) || rd32(fixed) != 0xFF4FFF51u) return std::nullopt;
  const std::uint32_t lsiz = rd16(fixed + 4);
  // The segment length counts its own two bytes but not the marker: 41 for one component, 47 for
  // three. The markers' 4 bytes are therefore added when comparing with what is available.
  if (lsiz < 38 + 3 || (lsiz - 38) % 3 != 0 || 4 + std::uint64_t(lsiz) > available)
    return std::nullopt;
  std::vector<std::uint8_t> siz(4 + lsiz);
  if (siz.size() > kMaxSizSegment || !readAt(start, siz.data(), siz.size())) return std::nullopt;
  const std::uint8_t* p = siz.data() + 6;  // Rsiz
  // Held in 64 bits so that the sums of 32-bit fields below cannot wrap.
  const std::uint64_t xsiz = rd32(p + 2), ysiz = rd32(p + 6), xosiz = rd32(p + 10),
                      yosiz = rd32(p + 14), xtsiz = rd32(p + 18), ytsiz = rd32(p + 22),
                      xtosiz = rd32(p + 26), ytosiz = rd32(p + 30);
  const std::uint32_t csiz = rd16(p + 34);
  if (csiz == 0 || lsiz != 38 + 3 * csiz) return std::nullopt;
  // The image area must not be empty, and the first tile must start at or before the image's
  // corner and reach beyond it. This also keeps the subtractions below from going negative.
  if (xosiz >= xsiz || yosiz >= ysiz || xtsiz == 0 || ytsiz == 0 || xtosiz > xosiz ||
      ytosiz > yosiz || xtosiz + xtsiz <= xosiz || ytosiz + ytsiz <= yosiz)
    return std::nullopt;
  J2kSize size;
  size.width = std::uint32_t(xsiz - xosiz);
  size.height = std::uint32_t(ysiz - yosiz);
  // Tiles per direction, rounded up: with zero offsets, a 1000 x 600 image in 256 x 256 tiles has
  // 4 x 3 = 12.
  size.tiles = ((xsiz - xtosiz + xtsiz - 1) / xtsiz) * ((ysiz - ytosiz + ytsiz - 1) / ytsiz);
  size.components = std::uint16_t(csiz);
  size.codestreamBytes = available;
  for (std::uint32_t c = 0; c < csiz; ++c) {
    const std::uint8_t* comp = p + 36 + 3 * c;
    if (comp[1] == 0 || comp[2] == 0) return std::nullopt;
    if (c < 3) {
      // The low seven bits hold the precision minus one and the top bit is the sign, so 0x07 and
      // 0x87 both mean 8 bits.
      size.precision[c] = std::uint8_t((comp[0] & 0x7F) + 1);
      size.subsampled = size.subsampled || comp[1] != 1 || comp[2] != 1;
    }
  }
  return size;
}

// Refuses (with the error code set) what the decoder is not asked to do:
// images beyond the decoders' limits, more tiles than allowed or than the
// codestream can hold, components the reader cannot turn into RGB.
bool acceptable(const J2kSize& s) {
  // Three bytes per pixel whatever the component count, because the reader always produces RGB.
  if (!detail::checkDimensions(s.width, s.height, 3)) return false;
  // A codestream of 140 bytes can hold at most 140 / 14 = 10 tiles, so a tiny file cannot claim
  // thousands.
  if (s.tiles > kMaxJ2kTiles || s.tiles > s.codestreamBytes / kMinJ2kTileBytes) {
    setLastError(kErrFormat);
    return false;
  }
  // One component is read as grey, three or four as colour; two are refused. A fourth component is
  // allowed, but its precision is not examined.
  const int used = s.components == 1 ? 1 : 3;
  bool ok = s.components == 1 || (s.components >= 3 && s.components <= kMaxJ2kComponents);
  for (int c = 0; ok && c < used; ++c) ok = s.precision[c] >= 1 && s.precision[c] <= 16;
  if (!ok || s.subsampled) {
    setLastError(kErrUnsupported);
    return false;
  }
  return true;
}

// Swallows the codec's messages; callers learn of failures through the last error instead.
void quiet(const char*, void*) {}

void configure(opj_codec_t* codec) {
  opj_set_info_handler(codec, quiet, nullptr);
  opj_set_warning_handler(codec, quiet, nullptr);
  opj_set_error_handler(codec, quiet, nullptr);
}

int threadCount() {
  return std::clamp(opj_get_num_cpus(), 1, 4);
}

// Owns the OpenJPEG objects of one run, so that every early return releases whatever has been
// created so far. Members still null are skipped.
struct Codec {
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  ~Codec() {
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    if (image) opj_image_destroy(image);
  }
};

// Takes packed R, G, B rows and leaves a raw codestream in out; on failure out may hold a partial
// one and must not be used.
bool encode(const BYTE* pixels, UINT width, UINT height, UINT quality, UINT levels,
            std::vector<std::uint8_t>& out) {
  opj_image_cmptparm_t parms[3] = {};
  for (auto& p : parms) {
    p.dx = p.dy = 1;
    p.w = width;
    p.h = height;
    p.prec = 8;
    p.sgnd = 0;
  }
  Codec c;
  c.image = opj_image_create(3, parms, OPJ_CLRSPC_SRGB);
  if (!c.image) {
    setLastError(kErrMemory);
    return false;
  }
  c.image->x0 = c.image->y0 = 0;
  c.image->x1 = width;
  c.image->y1 = height;
  const std::size_t count = std::size_t(width) * height;
  OPJ_INT32* r = c.image->comps[0].data;
  OPJ_INT32* g = c.image->comps[1].data;
  OPJ_INT32* b = c.image->comps[2].data;
  // OpenJPEG wants one plane of 32-bit samples per component, so the interleaved pixels are split
  // up.
  for (std::size_t i = 0; i < count; ++i) {
    r[i] = pixels[i * 3];
    g[i] = pixels[i * 3 + 1];
    b[i] = pixels[i * 3 + 2];
  }
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.cp_disto_alloc = 1;
  p.tcp_mct = 1;
  const double ratio = j2kCompressionRatio(quality);
  // Quality 7 gives 10, that is 10:1 with the irreversible wavelet. Quality 11 gives 0, which
  // OpenJPEG takes as no rate limit; together with the reversible wavelet that is lossless.
  p.tcp_rates[0] = float(ratio);
  p.irreversible = ratio > 0 ? 1 : 0;
  // Each further level halves the image, so levels are dropped until the shorter side can bear
  // them: 100 x 40 with 7 levels fails as 64 > 40, and 6 is kept as 32 fits. The clamp also keeps
  // the shift below 32 bits.
  int resolutions = int(std::clamp<UINT>(levels, 1, 32));
  while (resolutions > 1 && (1u << (resolutions - 1)) > std::min(width, height)) --resolutions;
  p.numresolution = resolutions;
  // Always a raw codestream, since jp2Wrap adds the boxes for a JP2 file.
  c.codec = opj_create_compress(OPJ_CODEC_J2K);
  if (!c.codec) {
    setLastError(kErrCodec);
    return false;
  }
  configure(c.codec);
  MemoryStream m{&out};
  // The order matters: threads are set after the encoder's setup and before compression starts.
  // The first failing step ends the chain.
  if (!opj_setup_encoder(c.codec, &p, c.image) || !opj_codec_set_threads(c.codec, threadCount()) ||
      !(c.stream = memoryStream(m, false)) || !opj_start_compress(c.codec, c.image, c.stream) ||
      !opj_encode(c.codec, c.stream) || !opj_end_compress(c.codec, c.stream)) {
    setLastError(kErrCodec);
    return false;
  }
  return true;
}

Block setHooks(Block hooks) {
  // The block's real size is checked first, so that reading its size field stays inside the block.
  // A refusal also switches off hooks accepted earlier.
  if (!hooks || blockSize(hooks) < sizeof(IoHooks) ||
      static_cast<IoHooks*>(hooks)->size != sizeof(IoHooks)) {
    gHaveHooks = false;
    setLastError(kErrBadParameter);
    return nullptr;
  }
  gHooks = *static_cast<IoHooks*>(hooks);
  gHaveHooks = true;
  return hooks;
}

BOOL setImgSourceHooks(Block hooks) {
  return setHooks(hooks) ? 1 : 0;
}

void getLibVersion(char* buffer) {
  if (buffer) std::snprintf(buffer, kVersionBufferSize, "SAJ2K 1.0 openjpeg %s", opj_version());
}

// Builds the whole file in memory and writes it with one call, so a failed encode leaves the
// destination untouched.
Block writeJ2k(DestHandle dest, const BYTE* pixels, UINT width, UINT height, UINT bitsPerPixel,
               UINT quality, UINT levels, const ResolutionInfo* resolution, UINT format) {
  if (!gHaveHooks || !pixels || bitsPerPixel != 24) {
    setLastError(kErrBadParameter);
    return nullptr;
  }
  if (!detail::checkDimensions(width, height, 3)) return nullptr;
  std::vector<std::uint8_t> codestream;
  if (!encode(pixels, width, height, quality, levels, codestream)) return nullptr;
  const std::vector<std::uint8_t> file =
      format == kJ2kFormatJp2 ? jp2Wrap(codestream, width, height, resolution) : codestream;
  // The destination handle is first looked at here: an invalid one makes the hook return 0, which
  // is reported as kErrWrite.
  if (gHooks.write(dest, file.data(), file.size()) != file.size()) {
    setLastError(kErrWrite);
    return nullptr;
  }
  Block result = allocBlock(sizeof(J2kWriteResult));
  if (!result) {
    setLastError(kErrMemory);
    return nullptr;
  }
  static_cast<J2kWriteResult*>(result)->bytesWritten = file.size();
  return result;
}

// Loads the whole source, checks the declared size, and only then decodes to packed 8-bit R, G, B.
// The scale and the flags are ignored. The caller frees the returned block.
Block readJ2k(SourceHandle src, UINT* width, UINT* height, UINT bitsPerPixel, double, UINT) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!gHaveHooks || bitsPerPixel != 24) {
    setLastError(kErrBadParameter);
    return nullptr;
  }
  const std::int64_t length = gHooks.sourceLength(src);
  if (length < 0 || !gHooks.seekSource(src, 0, SEEK_SET)) {
    setLastError(kErrRead);
    return nullptr;
  }
  // The limit for decoded images also bounds the compressed file, before a buffer of that length
  // is allocated.
  if (std::uint64_t(length) > kMaxImageBytes) {
    setLastError(kErrTooLarge);
    return nullptr;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
  if (gHooks.read(src, data.data(), data.size()) != data.size()) {
    setLastError(kErrRead);
    return nullptr;
  }
  OPJ_CODEC_FORMAT format;
  if (data.size() >= 12 && std::memcmp(data.data(), kJp2Signature, 12) == 0)
    format = OPJ_CODEC_JP2;
  else if (data.size() >= 4 && rd32(data.data()) == 0xFF4FFF51u)
    format = OPJ_CODEC_J2K;
  else {
    setLastError(kErrFormat);
    return nullptr;
  }
  // The declared size is checked here, so the codec never parses a header
  // that asks for absurd amounts of work or memory.
  const std::optional<J2kSize> declared = readJ2kSize(data);
  if (!declared) {
    setLastError(kErrFormat);
    return nullptr;
  }
  if (!acceptable(*declared)) return nullptr;
  Codec c;
  // Counted only after the checks above, so a file refused by them leaves the count unchanged.
  ++gDecoderRuns;
  c.codec = opj_create_decompress(format);
  if (!c.codec) {
    setLastError(kErrCodec);
    return nullptr;
  }
  configure(c.codec);
  opj_dparameters_t p;
  opj_set_default_decoder_parameters(&p);
  MemoryStream m{&data};
  // Strict mode makes a truncated codestream fail instead of decoding in part.
  if (!opj_setup_decoder(c.codec, &p) || !opj_decoder_set_strict_mode(c.codec, OPJ_TRUE) ||
      !opj_codec_set_threads(c.codec, threadCount()) || !(c.stream = memoryStream(m, true)) ||
      !opj_read_header(c.stream, c.codec, &c.image)) {
    setLastError(kErrFormat);
    return nullptr;
  }
  // Measured again from what the codec itself parsed, because the buffer and the loops below
  // depend on these values. Crossed edges would wrap here and are refused in the next test.
  const std::uint64_t w = std::uint64_t(c.image->x1) - c.image->x0;
  const std::uint64_t h = std::uint64_t(c.image->y1) - c.image->y0;
  if (c.image->x1 < c.image->x0 || c.image->y1 < c.image->y0 || !detail::checkDimensions(w, h, 3))
    return nullptr;
  if (c.image->numcomps != 1 && c.image->numcomps < 3) {
    setLastError(kErrUnsupported);
    return nullptr;
  }
  if (!opj_decode(c.codec, c.stream, c.image) || !opj_end_decompress(c.codec, c.stream)) {
    setLastError(kErrFormat);
    return nullptr;
  }
  const int channels = c.image->numcomps == 1 ? 1 : 3;
  for (int k = 0; k < channels; ++k) {
    const opj_image_comp_t& comp = c.image->comps[k];
    // Every plane used must cover the full image, since one index runs through all of them; a
    // subsampled plane would be read past its end.
    if (!comp.data || comp.w != w || comp.h != h || comp.prec < 1 || comp.prec > 16) {
      setLastError(kErrUnsupported);
      return nullptr;
    }
  }
  Block block = allocBlock(std::size_t(w * h * 3));
  if (!block) {
    setLastError(kErrMemory);
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(block);
  const std::size_t count = std::size_t(w * h);
  for (int k = 0; k < 3; ++k) {
    // A grey image repeats its single plane in R, G and B.
    const opj_image_comp_t& comp = c.image->comps[channels == 1 ? 0 : k];
    // Samples are brought to 8 bits by shifting: 4095 at 12 bits becomes 255, and 15 at 4 bits
    // becomes 240.
    const int shift = int(comp.prec) - 8;
    // Signed samples are moved up to start at zero: at 8 bits, -128 becomes 0 and 127 becomes 255.
    const int offset = comp.sgnd ? 1 << (comp.prec - 1) : 0;
    const int maxValue = (1 << comp.prec) - 1;
    for (std::size_t i = 0; i < count; ++i) {
      int v = std::clamp(comp.data[i] + offset, 0, maxValue);
      v = shift >= 0 ? v >> shift : v << -shift;
      out[i * 3 + k] = std::uint8_t(v);
    }
  }
  if (width) *width = UINT(w);
  if (height) *height = UINT(h);
  return block;
}

// Answers from the headers alone, applying the same acceptance test as readJ2k. It leaves the
// source wherever the last read ended; readJ2k seeks to the start itself.
BOOL getJ2kDims(SourceHandle src, UINT* width, UINT* height, UINT* components) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (components) *components = 0;
  if (!gHaveHooks) {
    setLastError(kErrBadParameter);
    return 0;
  }
  const std::int64_t length = gHooks.sourceLength(src);
  if (length < 0) {
    setLastError(kErrRead);
    return 0;
  }
  const ReadAt readAt = [src](std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
    // Checked before the cast, as the hook takes a signed offset.
    return offset <= std::uint64_t(INT64_MAX) &&
           gHooks.seekSource(src, std::int64_t(offset), SEEK_SET) && gHooks.read(src, dst, n) == n;
  };
  const std::optional<J2kSize> size = sizeAt(readAt, std::uint64_t(length));
  if (!size) {
    setLastError(kErrFormat);
    return 0;
  }
  if (!acceptable(*size)) return 0;
  if (width) *width = size->width;
  if (height) *height = size->height;
  if (components) *components = size->components;
  return 1;
}

const detail::ExportEntry kExports[] = {
    {"_SAJ2K_SetImgSourceHooks",
     reinterpret_cast<void*>(PFN_SAJ2K_SetImgSourceHooks(setImgSourceHooks))},
    {"_SAJ2K_GetLibVersion", reinterpret_cast<void*>(PFN_SAJ2K_GetLibVersion(getLibVersion))},
    {"_SAJ2K_WriteJ2K", reinterpret_cast<void*>(PFN_SAJ2K_WriteJ2K(writeJ2k))},
    {"_SAJ2K_ReadJ2K", reinterpret_cast<void*>(PFN_SAJ2K_ReadJ2K(readJ2k))},
    {"_SAJ2K_GetJ2KDims", reinterpret_cast<void*>(PFN_SAJ2K_GetJ2KDims(getJ2kDims))},
    {nullptr, nullptr},
};

// Finds a box of type t among the boxes in [p, end); false when absent or
// when a box length runs past the end.
bool findBox(const std::uint8_t* p, const std::uint8_t* end, const char* t,
             const std::uint8_t** body, const std::uint8_t** bodyEnd) {
  while (end - p >= 8) {
    std::uint64_t len = rd32(p);
    std::size_t header = 8;
    if (len == 1) {
      if (end - p < 16) return false;
      len = std::uint64_t(rd32(p + 8)) << 32 | rd32(p + 12);
      header = 16;
    } else if (len == 0) {
      len = std::uint64_t(end - p);
    }
    // Ensures that p advances by at least a header and stays within end. The body pointers given
    // back point into the caller's bytes, so they last only as long as those do.
    if (len < header || len > std::uint64_t(end - p)) return false;
    if (std::memcmp(p + 4, t, 4) == 0) {
      *body = p + header;
      *bodyEnd = p + len;
      return true;
    }
    p += len;
  }
  return false;
}

}  // namespace

double j2kCompressionRatio(UINT quality) {
  // Quality 1 (smallest file) .. 10; 11 and above lossless.
  static const double kRatios[] = {200, 100, 60, 40, 25, 16, 10, 7, 5, 3};
  if (quality >= 11) return 0;
  // Quality 0 is treated as 1, which also keeps the index from going below the table.
  return kRatios[quality < 1 ? 0 : quality - 1];
}

std::optional<ResolutionInfo> readJp2Resolution(std::span<const std::uint8_t> file) {
  if (file.size() < 12 || std::memcmp(file.data(), kJp2Signature, 12) != 0) return std::nullopt;
  const std::uint8_t *h, *hEnd, *r, *rEnd, *c, *cEnd;
  if (!findBox(file.data(), file.data() + file.size(), "jp2h", &h, &hEnd) ||
      !findBox(h, hEnd, "res ", &r, &rEnd))
    return std::nullopt;
  // Prefers the capture resolution and falls back to the display resolution, which has the same
  // layout.
  if (!findBox(r, rEnd, "resc", &c, &cEnd) && !findBox(r, rEnd, "resd", &c, &cEnd))
    return std::nullopt;
  if (cEnd - c < 10) return std::nullopt;
  // The inverse of resolutionFields: 1500 / 127 x 10^3 x 0.0254 gives 300. Rounding matters,
  // because the floating-point result may fall just short of the whole number.
  auto dpi = [](std::uint32_t n, std::uint32_t d, std::int8_t e) -> std::uint32_t {
    if (d == 0) return 0;
    return std::uint32_t(std::lround(double(n) / d * std::pow(10.0, e) * 0.0254));
  };
  ResolutionInfo res;
  // Vertical fraction, horizontal fraction, then the two exponents as signed bytes, 10 bytes in
  // all.
  res.y = dpi(rd16(c), rd16(c + 2), std::int8_t(c[8]));
  res.x = dpi(rd16(c + 4), rd16(c + 6), std::int8_t(c[9]));
  res.unit = 2;
  return res;
}

std::optional<J2kSize> readJ2kSize(std::span<const std::uint8_t> file) {
  const ReadAt readAt = [file](std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
    // Written as a subtraction so that a huge offset cannot overflow a sum and pass.
    if (offset > file.size() || n > file.size() - offset) return false;
    std::memcpy(dst, file.data() + offset, n);
    return true;
  };
  return sizeAt(readAt, file.size());
}

int j2kDecoderRuns() {
  return gDecoderRuns.load();
}

namespace detail {
const ExportEntry* j2kLibraryExports() {
  return kExports;
}
// After a fresh load the hooks must be set again before images can be read, written or measured.
void resetJ2kLibraryState() {
  gHooks = {};
  gHaveHooks = false;
}
}  // namespace detail

}  // namespace platform::imagefiles
