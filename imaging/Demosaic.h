// Demosaicing kernels of the colour filter, the device library and the viewer:
// one raw sensor frame in, one bottom-up 8-bit grey, RGB24 (B, G, R) or RGB32
// (B, G, R, x) image out.
//
// Every kernel takes the output address, the source address, the width W and
// height H in samples, then its flags. The source is W x H samples, rows top to
// bottom without padding. 8-bit input: one byte per sample. 16-bit input: two
// bytes per sample and the kernel uses one of them: pass the frame's first byte
// for the low byte, the frame's second byte for the high byte; the kernel reads
// the bytes at even offsets from there (the buffer must hold 2 * W * H bytes
// from the frame's first byte).
//
// Orientation: with flipY clear source row y goes to buffer row H - 1 - y (an
// upright bottom-up image), with flipY set to buffer row y; with flipX set
// source column x goes to buffer column W - 1 - x.
// Field layout (fields set): source rows 0 .. H/2 - 1 are field 1, the rest
// field 2; frame row 2k is source row k, frame row 2k + 1 is source row
// H/2 + k, and the mosaic flags describe the rebuilt frame. With an odd H the
// first field holds (H + 1) / 2 rows.
//
// Mosaic flags: blueRowFirst = row 0 is a blue-like row; greenFirst = the
// sample at (0, 0) is green-like. CMY mosaics go through the same kernels
// (magenta to red, yellow to green, cyan to blue).
//
// The fourth byte of an RGB32 pixel is written only by the 8-bit
// DemosaicReplicate (the sample value); every other kernel leaves it as it was.
// Any W, H >= 0 is accepted; the kernels never touch memory outside
// W * H samples of input and W * H pixels of output.
#pragma once

#include <cstdint>

namespace imaging {

enum class SampleDepth : std::uint8_t { Bits8, Bits16 };
enum class PixelFormat : std::uint8_t { Grey8, Rgb24, Rgb32 };

// Demosaicing methods as the filter's interface numbers them.
enum DemosaicMethod : int {
  kMethodNone = 0,
  kMethodFast = 1,
  kMethodHighQuality = 2,
  kMethodAverage = 8,
};

constexpr int BytesPerPixel(PixelFormat f) {
  return f == PixelFormat::Grey8 ? 1 : f == PixelFormat::Rgb24 ? 3 : 4;
}

// Direct kernels (read the source, write each output pixel once).
template <SampleDepth In, PixelFormat Out>
void DemosaicReplicate(std::uint8_t* out, const std::uint8_t* src, int w, int h, bool flipX,
                       bool flipY);
template <SampleDepth In>
void CopyGrey(std::uint8_t* out, const std::uint8_t* src, int w, int h, bool flipX, bool flipY,
              bool fields = false);
template <SampleDepth In, PixelFormat Out>
void DemosaicFast(std::uint8_t* out, const std::uint8_t* src, int w, int h, bool blueRowFirst,
                  bool greenFirst, bool flipX, bool flipY);
template <SampleDepth In, PixelFormat Out>
void DemosaicHighQuality(std::uint8_t* out, const std::uint8_t* src, int w, int h,
                         bool blueRowFirst, bool greenFirst, bool flipX, bool flipY);

// Two-pass kernels: ScatterMosaic puts each sample into its own colour byte at
// its flipped place, then a completion pass fills the two other colour bytes
// working in buffer order (left = buffer column x - 1, above = buffer row y - 1).
// The kernels do both passes in one sweep, with the same result.
template <SampleDepth In, PixelFormat Out>
void DemosaicFieldsReplicate(std::uint8_t* out, const std::uint8_t* src, int w, int h, bool flipX,
                             bool flipY, bool fields);
template <SampleDepth In, PixelFormat Out>
void DemosaicFieldsFast(std::uint8_t* out, const std::uint8_t* src, int w, int h, bool blueRowFirst,
                        bool greenFirst, bool flipX, bool flipY, bool fields);
template <SampleDepth In, PixelFormat Out>
void DemosaicFieldsHighQuality(std::uint8_t* out, const std::uint8_t* src, int w, int h,
                               bool blueRowFirst, bool greenFirst, bool flipX, bool flipY,
                               bool fields);
template <SampleDepth In, PixelFormat Out>
void DemosaicAverage(std::uint8_t* out, const std::uint8_t* src, int w, int h, bool blueRowFirst,
                     bool greenFirst, bool flipX, bool flipY, bool fields);

// The passes of the two-pass kernels, usable on their own. The completion
// passes work in place and compute every pixel from the scattered samples
// (the two-by-two average also rewrites the green of green-like sites).
template <SampleDepth In, PixelFormat Out>
void ScatterMosaic(std::uint8_t* out, const std::uint8_t* src, int w, int h, bool blueRowFirst,
                   bool greenFirst, bool flipX, bool flipY, bool fields);
// bufBlueRowFirst / bufGreenFirst: the mosaic as it lies in the buffer
// (BufferPhase below gives them from the caller's flags).
template <PixelFormat Out>
void CompleteReplicate(std::uint8_t* buf, int w, int h, bool bufBlueRowFirst, bool bufGreenFirst);
template <PixelFormat Out>
void CompleteFast(std::uint8_t* buf, int w, int h, bool bufBlueRowFirst, bool bufGreenFirst);
template <PixelFormat Out>
void CompleteHighQuality(std::uint8_t* buf, int w, int h, bool bufBlueRowFirst, bool bufGreenFirst);
template <PixelFormat Out>
void CompleteAverage(std::uint8_t* buf, int w, int h, bool bufBlueRowFirst, bool bufGreenFirst);

// The mosaic phase as it lies in the output buffer after the flips. For even
// sizes: flipY clear inverts both flags, flipX set inverts greenFirst once more;
// odd sizes follow the real parity of the moved rows and columns.
void BufferPhase(int w, int h, bool blueRowFirst, bool greenFirst, bool flipX, bool flipY,
                 bool* bufBlueRowFirst, bool* bufGreenFirst);

// ---- Kernel choice ----------------------------------------------------------

enum class Kernel : std::uint8_t {
  None,  // no kernel for this combination
  CopyGrey,
  DemosaicReplicate,
  DemosaicFast,
  DemosaicHighQuality,
  DemosaicFieldsReplicate,
  DemosaicFieldsFast,
  DemosaicFieldsHighQuality,
  DemosaicAverage,
};

// The kernel for a frame: monochrome input is copied (grey) or replicated
// (RGB); colour input needs RGB24/RGB32 output and one of the four methods;
// field frames go through the two-pass kernels, as does the average method.
Kernel ChooseKernel(bool monochrome, bool fields, int method, PixelFormat out);

struct KernelFlags {
  bool blueRowFirst = false;
  bool greenFirst = false;
  bool flipX = false;
  bool flipY = false;
  bool fields = false;
};

// One signature for every kernel; the flags a kernel does not take are ignored.
using KernelFunction = void (*)(std::uint8_t* out, const std::uint8_t* src, int w, int h,
                                const KernelFlags& flags);

// The variant of a kernel for an input depth and output format; null for
// Kernel::None, CopyGrey with RGB output, or a colour kernel with grey output.
KernelFunction KernelEntry(Kernel kernel, SampleDepth in, PixelFormat out);

// Everything a caller needs to convert frames of one mosaic code.
struct KernelChoice {
  Kernel kernel = Kernel::None;
  KernelFunction run = nullptr;  // call run(out, src, w, h, flags)
  KernelFlags flags;
  bool monochrome = false;  // never colour-corrected
  bool cmy = false;         // CMY mosaic (selects the built-in CMY matrices)
};

// Chooses from the mosaic code (biCompression, see imaging/RawFormats.h),
// the method, the input depth, the output format and the flips. False (and
// choice->run null) when the code is unknown or no kernel fits.
bool ChooseKernelForCode(std::uint32_t mosaicCode, int method, SampleDepth in, PixelFormat out,
                         bool flipX, bool flipY, KernelChoice* choice);

// Output bytes of one frame.
constexpr std::int64_t OutputBytes(int w, int h, PixelFormat out) {
  return std::int64_t(w) * h * BytesPerPixel(out);
}
// Input bytes of one frame from its first byte.
constexpr std::int64_t InputBytes(int w, int h, SampleDepth in) {
  return std::int64_t(w) * h * (in == SampleDepth::Bits8 ? 1 : 2);
}

}  // namespace imaging
