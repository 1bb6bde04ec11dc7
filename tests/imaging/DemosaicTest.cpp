/*
 * Checks the conversion of raw mosaic frames to RGB or grey, mostly against a slow model that
 * works out each pixel from its neighbours. The model rebuilds the frame from its fields, gives
 * each site a colour, and then interpolates either in source order (direct kernels) or after the
 * flips (two-pass kernels). That difference decides which neighbours are used when an image is
 * mirrored, and several tests depend on it. Golden tests pin single pixels by hand. Others compare
 * streamed with cached output, the separate passes with the combined kernels, and the tables that
 * choose a kernel. Frames lie bottom-up in the buffer unless flipY is set.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/Demosaic.h"
#include "imaging/InstructionSet.h"
#include "imaging/RawFormats.h"

namespace imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The values are the byte positions in an output pixel, and 2 - c exchanges blue and red.
enum Colour { kBlue = 0, kGreen = 1, kRed = 2 };

// ---- An independent per-pixel model of the kernels ------------------------------

// Site colour by the definition: green-like when x + y is even with greenFirst
// set, or odd with it clear; otherwise blue-like in a blue-like row.
Colour SiteColour(int x, int y, bool blueRowFirst, bool greenFirst) {
  // With both flags clear, (0, 0) is not green and row 0 is not a blue row, so it is red, the RGGB
  // order. Site (1, 0) has an odd sum and is green.
  const bool even = (x + y) % 2 == 0;
  if (even == greenFirst) return kGreen;
  const bool blueRow = blueRowFirst ? y % 2 == 0 : y % 2 == 1;
  return blueRow ? kBlue : kRed;
}

// A plain image of samples with the colour of each site.
struct Plane {
  // v and c both hold w * h entries, row by row. The accessors do not check x and y, so the
  // interpolation below has to respect the edges itself.
  int w = 0, h = 0;
  std::vector<int> v;
  std::vector<Colour> c;
  int operator()(int x, int y) const { return v[y * w + x]; }
  Colour col(int x, int y) const { return c[y * w + x]; }
};

// The frame rebuilt from its fields (first field: the first (h + 1) / 2 rows).
Plane Rebuild(const Bytes& raw, int offset, int step, int w, int h, bool fields, bool brf,
              bool gf) {
  Plane p{w, h, std::vector<int>(w * h), std::vector<Colour>(w * h)};
  // Rounded up, so with an odd height the first field has the extra row: h = 5 gives 3 rows and 2
  // rows.
  const int half = (h + 1) / 2;
  for (int y = 0; y < h; ++y) {
    // Even rows come from the first field and odd ones from the second. For h = 5 the raw rows are
    // taken in the order 0, 3, 1, 4, 2.
    const int sy = !fields ? y : y % 2 == 0 ? y / 2 : half + y / 2;
    for (int x = 0; x < w; ++x) {
      // With a step of 2, offset 0 picks the low byte of each 16-bit sample and offset 1 the high
      // byte.
      p.v[y * w + x] = raw[offset + (sy * w + x) * step];
      // The colour follows the row in the rebuilt frame, not the place of the row in the raw data.
      p.c[y * w + x] = SiteColour(x, y, brf, gf);
    }
  }
  return p;
}

// The plane moved to buffer places (flipY clear: row y to h - 1 - y).
Plane ToBuffer(const Plane& f, bool flipX, bool flipY) {
  // Copied for its sizes only; the mapping is one to one, so every entry is overwritten.
  Plane b = f;
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      const int bx = flipX ? f.w - 1 - x : x, by = flipY ? y : f.h - 1 - y;
      b.v[by * f.w + bx] = f(x, y);
      // The colour travels with its sample, so the moved plane needs no phase computed for it.
      // This keeps the model independent of BufferPhase.
      b.c[by * f.w + bx] = f.col(x, y);
    }
  return b;
}

using Rgb = std::array<int, 3>;  // indexed by Colour (b, g, r)

// Needs at least 2 x 2 pixels: in column 0 it reads column 1 and in row 0 it reads row 1.
Rgb RefFast(const Plane& p, int x, int y) {
  Rgb o{};
  const Colour own = p.col(x, y);
  o[own] = p(x, y);
  // Missing red-like / blue-like: the site of that colour in the 2 x 2 block
  // reaching left and up (right in column 0, down in row 0).
  const int cx[2] = {x, x == 0 ? 1 : x - 1}, cy[2] = {y, y == 0 ? 1 : y - 1};
  // Any 2 x 2 block holds exactly one red and one blue site, so each missing colour is found once,
  // whatever the phase.
  for (Colour c : {kBlue, kRed}) {
    if (c == own) continue;
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        if (p.col(cx[i], cy[j]) == c) o[c] = p(cx[i], cy[j]);
  }
  // The block holds two greens beside a red or blue site, so a preference is needed: left, then
  // above, and in the corner the one on the right.
  if (own != kGreen) {
    if (x > 0)
      o[kGreen] = p(x - 1, y);
    else if (y > 0)
      o[kGreen] = p(x, y - 1);
    else
      o[kGreen] = p(1, 0);
  }
  return o;
}

// Red and blue are those of the fast method; only green is replaced, and only where the neighbours
// to the left and above exist. Elsewhere in row 0 and column 0 the fast result stays, except that
// a red or blue corner averages right and below.
Rgb RefAverage(const Plane& p, int x, int y) {
  Rgb o = RefFast(p, x, y);
  // Green sites have the same parity as their diagonal neighbours, so (x - 1, y - 1) is green as
  // well and can be averaged with the site itself.
  const bool g = p.col(x, y) == kGreen;
  if (x >= 1 && y >= 1)
    o[kGreen] = g ? (p(x, y) + p(x - 1, y - 1)) / 2 : (p(x - 1, y) + p(x, y - 1)) / 2;
  else if (x == 0 && y == 0 && !g)
    o[kGreen] = (p(1, 0) + p(0, 1)) / 2;
  return o;
}

// Bilinear red and blue, with green taken along the direction that changes less. directEightBit
// selects the rounding of the direct 8-bit kernel, which differs at blue corners.
Rgb RefHighQuality(const Plane& p, int x, int y, bool directEightBit) {
  Rgb o{};
  const Colour own = p.col(x, y);
  o[own] = p(x, y);
  // One flag per side that has a neighbour. For frames of at least 2 x 2, each axis has one or
  // two.
  const bool L = x > 0, R = x<p.w - 1, U = y> 0, D = y < p.h - 1;
  auto avg = [](std::vector<int> v) {
    int s = 0;
    for (int e : v) s += e;
    // Three values cannot occur: the diagonal count is the vertical count times the horizontal
    // one, so 1, 2 or 4.
    return v.size() == 4 ? s >> 2 : v.size() == 2 ? s >> 1 : s;
  };
  if (own == kGreen) {
    // The colour of its own row from the horizontal neighbours, the other one
    // from the vertical neighbours.
    std::vector<int> hz, vt;
    if (L) hz.push_back(p(x - 1, y));
    if (R) hz.push_back(p(x + 1, y));
    if (U) vt.push_back(p(x, y - 1));
    if (D) vt.push_back(p(x, y + 1));
    // A green site has red on one axis and blue on the other; looking at one horizontal neighbour
    // tells which is which.
    const Colour rowColour = p.col(L ? x - 1 : x + 1, y);
    o[rowColour] = avg(hz);
    o[2 - rowColour] = avg(vt);
    return o;
  }
  std::vector<int> diag;
  if (U && L) diag.push_back(p(x - 1, y - 1));
  if (U && R) diag.push_back(p(x + 1, y - 1));
  if (D && L) diag.push_back(p(x - 1, y + 1));
  if (D && R) diag.push_back(p(x + 1, y + 1));
  // The diagonal neighbours of a red site are blue and those of a blue site are red.
  o[2 - own] = avg(diag);
  // Exactly one neighbour on each axis, so there is no gradient to compare.
  const bool corner = (!U || !D) && (!L || !R);
  if (corner) {
    const int hz = p(L ? x - 1 : x + 1, y), vt = p(x, U ? y - 1 : y + 1);
    // Halving before adding loses both odd bits: 3 and 5 give 1 + 2 = 3, while (3 + 5) / 2 is 4.
    o[kGreen] = directEightBit && own == kBlue ? hz / 2 + vt / 2 : (hz + vt) / 2;
  } else if (!U || !D) {
    // The top and bottom rows lack one vertical neighbour, so the horizontal pair is used without
    // a comparison.
    o[kGreen] = (p(x - 1, y) + p(x + 1, y)) / 2;
  } else if (!L || !R) {
    o[kGreen] = (p(x, y - 1) + p(x, y + 1)) / 2;
  } else {
    const int l = p(x - 1, y), r = p(x + 1, y), a = p(x, y - 1), b = p(x, y + 1);
    const int gh = std::abs(r - l), gv = std::abs(b - a);
    // With left 10, right 40, above 20 and below 24 the gradients are 30 and 4, so green is (20 +
    // 24) / 2 = 22. Equal gradients take all four, summed before the division.
    o[kGreen] = gh < gv ? (l + r) / 2 : gv < gh ? (a + b) / 2 : (a + b + l + r) / 4;
  }
  return o;
}

// The model's own numbering. ChooseKernel uses other numbers, where the average method is 8 and
// not 3.
enum class Method { Replicate, Fast, HighQuality, Average };

// One combination to test. Average exists only with twoPass set, and fields has a meaning only
// there too; the loops that build cases leave out the rest.
struct Case {
  Method method;
  bool twoPass;
  SampleDepth in;
  PixelFormat out;
  int w, h;
  bool brf, gf, flipX, flipY, fields;
  bool high;  // 16-bit: use the high byte
};

// Printed when a comparison fails; it has every parameter of the case, but not the random frame.
std::string Describe(const Case& c) {
  return "method " + std::to_string(int(c.method)) + (c.twoPass ? " two-pass" : " direct") +
         (c.in == SampleDepth::Bits8 ? " 8-bit"
          : c.high                   ? " 16-bit high"
                                     : " 16-bit low") +
         (c.out == PixelFormat::Rgb24 ? " rgb24 " : " rgb32 ") + std::to_string(c.w) + "x" +
         std::to_string(c.h) + " brf=" + std::to_string(c.brf) + " gf=" + std::to_string(c.gf) +
         " flipX=" + std::to_string(c.flipX) + " flipY=" + std::to_string(c.flipY) +
         " fields=" + std::to_string(c.fields);
}

// Expected output: prefilled bytes stay where the kernel must not write.
Bytes Expected(const Case& c, const Bytes& raw, const Bytes& prefill) {
  const int step = c.in == SampleDepth::Bits8 ? 1 : 2;
  const Plane f = Rebuild(raw, c.high ? 1 : 0, step, c.w, c.h, c.fields, c.brf, c.gf);
  const int bpp = BytesPerPixel(c.out);
  // Starting from the prefill makes the comparison cover unwritten bytes as well: a kernel that
  // touches a fourth byte it should leave alone no longer matches.
  Bytes out = prefill;
  const bool eightBit = c.in == SampleDepth::Bits8;
  auto put = [&](int bx, int by, Rgb v) {
    for (int k = 0; k < 3; ++k) out[(by * c.w + bx) * bpp + k] = std::uint8_t(v[k]);
  };
  // Neighbours are looked up in the source and only the finished pixel is moved, so flips cannot
  // change the interpolated values.
  if (!c.twoPass) {  // source orientation, stored at the flipped place
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        Rgb v;
        switch (c.method) {
          case Method::Replicate:
            v = {f(x, y), f(x, y), f(x, y)};
            break;
          case Method::Fast:
            v = RefFast(f, x, y);
            break;
          case Method::HighQuality:
            v = RefHighQuality(f, x, y, eightBit);
            break;
          case Method::Average:
            v = RefAverage(f, x, y);
            break;
        }
        // Without flipY, source row 0 goes to the last buffer row.
        const int bx = c.flipX ? c.w - 1 - x : x, by = c.flipY ? y : c.h - 1 - y;
        put(bx, by, v);
        // The direct 8-bit replicate kernel is the one case that also writes the fourth byte, with
        // the sample itself.
        if (c.method == Method::Replicate && eightBit && bpp == 4)
          out[(by * c.w + bx) * 4 + 3] = std::uint8_t(f(x, y));
      }
  } else {  // buffer orientation on the scattered mosaic
    // The mosaic is moved first, so left and above now mean left and above in the buffer. With a
    // flip those are other source sites than in the direct kernels.
    const Plane b = ToBuffer(f, c.flipX, c.flipY);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        Rgb v;
        switch (c.method) {
          case Method::Replicate:
            v = {b(x, y), b(x, y), b(x, y)};
            break;
          case Method::Fast:
            v = RefFast(b, x, y);
            break;
          case Method::HighQuality:
            // Passed as false even for 8-bit input: the split rounding at blue corners belongs to
            // the direct kernel alone.
            v = RefHighQuality(b, x, y, false);
            break;
          case Method::Average:
            v = RefAverage(b, x, y);
            break;
        }
        put(x, y, v);
      }
  }
  return out;
}

// Looks up the kernel through the same table the program uses. In the direct branch anything that
// is not Replicate or Fast ends at HighQuality, so Average must not come here without twoPass.
void RunKernel(const Case& c, std::uint8_t* out, const std::uint8_t* src) {
  const KernelFunction fn =
      KernelEntry(c.twoPass ? (c.method == Method::Replicate     ? Kernel::DemosaicFieldsReplicate
                               : c.method == Method::Fast        ? Kernel::DemosaicFieldsFast
                               : c.method == Method::HighQuality ? Kernel::DemosaicFieldsHighQuality
                                                                 : Kernel::DemosaicAverage)
                            : (c.method == Method::Replicate ? Kernel::DemosaicReplicate
                               : c.method == Method::Fast    ? Kernel::DemosaicFast
                                                             : Kernel::DemosaicHighQuality),
                  c.in, c.out);
  // An ASSERT in a helper leaves only the helper. The caller would go on with the untouched
  // prefill and fail at its own comparison.
  ASSERT_NE(fn, nullptr);
  fn(out, src, c.w, c.h, KernelFlags{c.brf, c.gf, c.flipX, c.flipY, c.fields});
}

// The generator is passed by reference and keeps advancing, so successive frames differ while the
// fixed seeds keep runs repeatable.
Bytes RandomBytes(std::size_t n, std::mt19937& rng) {
  Bytes b(n);
  for (auto& e : b) e = std::uint8_t(rng());
  return b;
}

// A frame of w x h 8-bit samples (row-major, top row first).
Bytes Frame(int w, int h, std::initializer_list<int> v) {
  // Too few values are filled up with zeros and surplus ones are cut off.
  Bytes b(v.begin(), v.end());
  b.resize(std::size_t(w) * h);
  return b;
}

// The output pixel that holds source (x, y) with no flips: buffer row h - 1 - y.
const std::uint8_t* PixelOf(const Bytes& out, int w, int h, int x, int y, int bpp = 3) {
  // For a 4 x 4 frame, source (2, 0) is in buffer row 3, so at byte (3 x 4 + 2) x 3 = 42. The
  // pointer goes into out and is valid only as long as out is not resized.
  return &out[((h - 1 - y) * w + x) * bpp];
}

// ---- Every kernel against the model ----------------------------------------------

TEST(DemosaicKernels, MatchPerPixelModelForEveryVariant) {
  std::mt19937 rng(1234);
  // The wider frames reach the vector loops (16 and 32 pixels a chunk).
  const int sizes[][2] = {{2, 2}, {4, 4}, {6, 8}, {8, 6}, {3, 3}, {7, 5}, {5, 8}, {33, 18}, {75, 5}, {70, 4}};
  int checked = 0;
  for (auto [w, h] : sizes)
    for (Method m : {Method::Replicate, Method::Fast, Method::HighQuality, Method::Average})
      for (bool twoPass : {false, true}) {
        // There is no direct average kernel.
        if (m == Method::Average && !twoPass) continue;
        for (SampleDepth in : {SampleDepth::Bits8, SampleDepth::Bits16})
          for (PixelFormat out : {PixelFormat::Rgb24, PixelFormat::Rgb32})
            for (int flags = 0; flags < 32; ++flags) {
              const bool fields = flags & 16;
              // The direct kernels read rows in order, so the field layout is tried with the
              // two-pass kernels only.
              if (fields && !twoPass) continue;
              for (bool high : {false, true}) {
                // 8-bit samples have no high byte to select.
                if (high && in == SampleDepth::Bits8) continue;
                Case c{m,
                       twoPass,
                       in,
                       out,
                       w,
                       h,
                       bool(flags & 1),
                       bool(flags & 2),
                       bool(flags & 4),
                       bool(flags & 8),
                       fields,
                       high};
                const int step = in == SampleDepth::Bits8 ? 1 : 2;
                Bytes raw = RandomBytes(std::size_t(w) * h * step, rng);
                // Few distinct values so that equal gradients happen.
                if (flags & 1)
                  for (auto& e : raw) e = std::uint8_t(e % 4 * 60);
                // Random rather than constant, so a byte written by mistake is unlikely to match
                // what was there.
                const Bytes prefill = RandomBytes(std::size_t(w) * h * BytesPerPixel(out), rng);
                Bytes got = prefill;
                // The high byte is selected just by moving the source pointer one byte. Expected
                // gets the unmoved buffer and adds the same offset itself.
                RunKernel(c, got.data(), raw.data() + (high ? 1 : 0));
                ASSERT_EQ(got, Expected(c, raw, prefill)) << Describe(c);
                ++checked;
              }
            }
      }
  // Guards against skip conditions that leave the loops nearly empty. Each size gives 288 direct
  // and 768 two-pass cases, so ten sizes make 10560.
  EXPECT_GT(checked, 1000);
}

// Large frames are written past the caches, with the same result.
TEST(DemosaicKernels, StreamedOutputEqualsCachedOutput) {
  std::mt19937 rng(77);
  int streamedFrames = 0;
  for (auto [w, h] : {std::pair{300, 4}, {301, 5}, {262, 3}})
    for (Kernel k : {Kernel::DemosaicFast, Kernel::DemosaicHighQuality, Kernel::DemosaicAverage,
                     Kernel::DemosaicFieldsFast})
      for (int flags = 0; flags < 16; ++flags) {
        // All sixteen phase and flip combinations; the field layout is used only with the kernel
        // that rebuilds frames.
        const KernelFlags f{bool(flags & 1), bool(flags & 2), bool(flags & 4), bool(flags & 8),
                            k == Kernel::DemosaicFieldsFast};
        const Bytes raw = RandomBytes(std::size_t(w) * h, rng);
        // Every offset of the output against the alignment of streamed stores.
        for (int offset : {0, 2, 6, 16, 30}) {
          // 64 spare bytes leave room for the largest offset, 30. The whole buffers are compared,
          // so a byte written outside the frame by only one of the two ways is found too.
          Bytes cached(std::size_t(w) * h * 3 + 64), streamed(cached.size());
          const KernelFunction fn = KernelEntry(k, SampleDepth::Bits8, PixelFormat::Rgb24);
          // A threshold of 2^40 is never reached by these frames, so this run goes through the
          // caches; the 0 below makes every frame count as large.
          SetStreamingThreshold(std::int64_t(1) << 40);
          fn(cached.data() + offset, raw.data(), w, h, f);
          SetStreamingThreshold(0);
          fn(streamed.data() + offset, raw.data(), w, h, f);
          // Set back before the ASSERT, which leaves the test on failure; otherwise the threshold
          // of 0 would stay in force for later tests.
          SetStreamingThreshold(-1);
          ASSERT_EQ(cached, streamed) << w << "x" << h << " kernel " << int(k) << " flags " << flags
                                      << " offset " << offset;
          ++streamedFrames;
        }
      }
  // 3 sizes x 4 kernels x 16 flags x 5 offsets = 960.
  EXPECT_GT(streamedFrames, 900);
}

// The two passes on their own give what the one-sweep two-pass kernels give.
TEST(DemosaicKernels, ScatterThenCompleteEqualsTwoPassKernels) {
  std::mt19937 rng(99);
  for (auto [w, h] : {std::pair{6, 4}, {7, 5}, {16, 9}})
    for (int flags = 0; flags < 32; ++flags) {
      const bool brf = flags & 1, gf = flags & 2, fx = flags & 4, fy = flags & 8,
                 fields = flags & 16;
      const Bytes raw = RandomBytes(std::size_t(w) * h, rng);
      const Bytes prefill = RandomBytes(std::size_t(w) * h * 4, rng);
      bool bb, bg;
      // The completing pass sees only the buffer, where the flips have already moved the colours,
      // so it needs the phase of the buffer and not that of the source.
      BufferPhase(w, h, brf, gf, fx, fy, &bb, &bg);
      int which = 0;
      // Runs a pair of ways from the same prefill: scatter plus completion into a, the combined
      // kernel into b. Fourth bytes that neither writes are then equal.
      auto both = [&](auto complete, auto kernel) {
        ++which;
        Bytes a = prefill, b = prefill;
        // Stores each sample at its final place in the output buffer. The completion then works in
        // place and no longer needs the raw frame, so the order of the two calls is fixed.
        ScatterMosaic<SampleDepth::Bits8, PixelFormat::Rgb32>(a.data(), raw.data(), w, h, brf, gf,
                                                              fx, fy, fields);
        complete(a.data(), w, h, bb, bg);
        kernel(b.data(), raw.data(), w, h, brf, gf, fx, fy, fields);
        // EXPECT, so the remaining kernels are still tried; which tells them apart in the message,
        // counting from 1.
        EXPECT_EQ(a, b) << w << "x" << h << " flags " << flags << " kernel " << which;
      };
      both(CompleteFast<PixelFormat::Rgb32>,
           DemosaicFieldsFast<SampleDepth::Bits8, PixelFormat::Rgb32>);
      both(CompleteHighQuality<PixelFormat::Rgb32>,
           DemosaicFieldsHighQuality<SampleDepth::Bits8, PixelFormat::Rgb32>);
      both(CompleteAverage<PixelFormat::Rgb32>,
           DemosaicAverage<SampleDepth::Bits8, PixelFormat::Rgb32>);
      // Replicate does not depend on colour, so its kernel has no phase parameters. The lambda
      // takes the two and drops them, which gives it the same call shape as the others.
      both(CompleteReplicate<PixelFormat::Rgb32>, [](std::uint8_t* o, const std::uint8_t* s, int w,
                                                     int h, bool, bool, bool fx, bool fy,
                                                     bool fields) {
        DemosaicFieldsReplicate<SampleDepth::Bits8, PixelFormat::Rgb32>(o, s, w, h, fx, fy, fields);
      });
    }
}

TEST(DemosaicKernels, BufferPhaseOfEvenFramesInvertsAsDescribed) {
  for (int flags = 0; flags < 16; ++flags) {
    const bool brf = flags & 1, gf = flags & 2, fx = flags & 4, fy = flags & 8;
    bool bb, bg;
    BufferPhase(640, 480, brf, gf, fx, fy, &bb, &bg);
    // Without flipY, buffer row 0 is source row 479. That row is odd, so blue and red rows change
    // places; a horizontal flip has no effect on this.
    EXPECT_EQ(bb, fy ? brf : !brf);
    // Each reversal of an even dimension moves the corner by an odd distance and swaps green with
    // non-green. Two reversals cancel out, hence the exclusive or.
    EXPECT_EQ(bg, (fy ? gf : !gf) != fx);
  }
}

// ---- Golden pixels -----------------------------------------------------------------

TEST(DemosaicGolden, FastRggbTakesNeighboursUpAndLeft) {
  // Sample value = 10 * y + x + 1 on a 4 x 4 RGGB frame.
  const int w = 4, h = 4;
  Bytes raw(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) raw[y * w + x] = std::uint8_t(10 * y + x + 1);
  auto s = [&](int x, int y) { return raw[y * w + x]; };
  Bytes out(w * h * 3);
  // Both phase flags clear means RGGB; the last two arguments are the flips.
  DemosaicFast<SampleDepth::Bits8, PixelFormat::Rgb24>(out.data(), raw.data(), w, h, false, false,
                                                       false, false);
  const std::uint8_t* p = PixelOf(out, w, h, 0, 0);  // (b, g, r)
  // The corner has nothing to its left or above, so green (2) comes from the right and blue (12)
  // from the diagonal below.
  EXPECT_EQ(p[2], s(0, 0));
  EXPECT_EQ(p[1], s(1, 0));
  EXPECT_EQ(p[0], s(1, 1));
  p = PixelOf(out, w, h, 2, 0);
  // In row 0 green still comes from the left, but the block reaches down for blue because there is
  // no row above.
  EXPECT_EQ(p[1], s(1, 0));
  EXPECT_EQ(p[0], s(1, 1));
  p = PixelOf(out, w, h, 2, 2);
  // Inside the frame both come from the left and above: green 22 from (1, 2), blue 12 from (1, 1).
  EXPECT_EQ(p[1], s(1, 2));
  EXPECT_EQ(p[0], s(1, 1));
}

TEST(DemosaicGolden, FastGrbgBlueSiteInColumnZero) {
  const int w = 4, h = 4;
  Bytes raw(w * h);
  for (int i = 0; i < w * h; ++i) raw[i] = std::uint8_t(7 * i + 3);
  Bytes out(w * h * 3);
  // Clear and set gives GRBG, which puts a blue site at (0, 1): nothing to its left, but a row
  // above.
  DemosaicFast<SampleDepth::Bits8, PixelFormat::Rgb24>(out.data(), raw.data(), w, h, false, true,
                                                       false, false);
  const std::uint8_t* p = PixelOf(out, w, h, 0, 1);
  // In numbers: blue raw[4] = 31, green raw[0] = 3, and red raw[1] = 10, taken from the right
  // because this is column 0.
  EXPECT_EQ(p[0], raw[1 * w + 0]);  // own blue
  EXPECT_EQ(p[1], raw[0 * w + 0]);  // green from above
  EXPECT_EQ(p[2], raw[0 * w + 1]);  // red from (1, 0)
}

TEST(DemosaicGolden, HighQualityEqualGradientsAverageAllFourGreens) {
  // RGGB; red site (2, 2) with greens left 10, right 30, above 50, below 70:
  // both gradients are 20, so green = (10 + 30 + 50 + 70) >> 2 = 40.
  const int w = 6, h = 6;
  // Only the four greens around (2, 2) are set apart; no other site may influence the green that
  // is checked.
  Bytes raw(w * h, 100);
  raw[2 * w + 1] = 10;
  raw[2 * w + 3] = 30;
  raw[1 * w + 2] = 50;
  raw[3 * w + 2] = 70;
  Bytes out(w * h * 3);
  DemosaicHighQuality<SampleDepth::Bits8, PixelFormat::Rgb24>(out.data(), raw.data(), w, h, false,
                                                              false, false, false);
  EXPECT_EQ(PixelOf(out, w, h, 2, 2)[1], 40);
  // A smaller horizontal gradient picks the horizontal pair.
  raw[2 * w + 3] = 12;
  DemosaicHighQuality<SampleDepth::Bits8, PixelFormat::Rgb24>(out.data(), raw.data(), w, h, false,
                                                              false, false, false);
  // The gradients are now 12 - 10 = 2 and 20, so green is (10 + 12) / 2 = 11 and the vertical pair
  // is ignored.
  EXPECT_EQ(PixelOf(out, w, h, 2, 2)[1], 11);
}

TEST(DemosaicGolden, HighQualityBlueCornerGreenRounding) {
  // BGGR: (0, 0) is blue, its green neighbours are (1, 0) = 3 and (0, 1) = 5.
  const int w = 4, h = 4;
  // Odd neighbours are needed here: with even ones both ways of rounding give the same result.
  Bytes raw(w * h, 9);
  raw[1] = 3;
  raw[w] = 5;
  Bytes out(w * h * 3);
  DemosaicHighQuality<SampleDepth::Bits8, PixelFormat::Rgb24>(out.data(), raw.data(), w, h, true,
                                                              false, false, false);
  EXPECT_EQ(PixelOf(out, w, h, 0, 0)[1], 3);  // (3 >> 1) + (5 >> 1)

  Bytes raw16(w * h * 2, 0);
  // The samples go into the low bytes, which is what the kernel reads when the pointer is not
  // moved by one.
  for (int i = 0; i < w * h; ++i) raw16[2 * i] = raw[i];
  DemosaicHighQuality<SampleDepth::Bits16, PixelFormat::Rgb24>(out.data(), raw16.data(), w, h, true,
                                                               false, false, false);
  EXPECT_EQ(PixelOf(out, w, h, 0, 0)[1], 4);  // (3 + 5) >> 1

  // Two-pass with flipY set: the buffer is the source order, (0, 0) still blue.
  DemosaicFieldsHighQuality<SampleDepth::Bits8, PixelFormat::Rgb24>(
      out.data(), raw.data(), w, h, true, false, false, true, false);
  // With flipY set, buffer pixel 0 is source (0, 0), and byte 1 of it is green.
  EXPECT_EQ(out[1], 4);

  // A red corner gets (h + v) >> 1 from the 8-bit direct kernel too.
  DemosaicHighQuality<SampleDepth::Bits8, PixelFormat::Rgb24>(out.data(), raw.data(), w, h, false,
                                                              false, false, false);
  // Same samples, but with the first flag clear the corner is red, so the halves are no longer
  // rounded separately.
  EXPECT_EQ(PixelOf(out, w, h, 0, 0)[1], 4);
}

TEST(DemosaicGolden, TwoByTwoAverageGreen) {
  // RGGB with flipY set (buffer order = source order). Values 10 * y + x + 1.
  const int w = 4, h = 4;
  Bytes raw(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) raw[y * w + x] = std::uint8_t(10 * y + x + 1);
  auto s = [&](int x, int y) { return int(raw[y * w + x]); };
  Bytes out(w * h * 3);
  DemosaicAverage<SampleDepth::Bits8, PixelFormat::Rgb24>(out.data(), raw.data(), w, h, false,
                                                          false, false, true, false);
  auto g = [&](int x, int y) { return int(out[(y * w + x) * 3 + 1]); };
  // In numbers (2 + 11) >> 1 = 6; the odd sum shows that the result is rounded down.
  EXPECT_EQ(g(0, 0), (s(1, 0) + s(0, 1)) >> 1);       // red corner
  EXPECT_EQ(g(1, 1), (s(0, 1) + s(1, 0)) >> 1);       // blue site: left and above
  // (13 + 2) >> 1 = 7. The site keeps only half of its own value, unlike in the other methods,
  // where a green site's green is its own sample.
  EXPECT_EQ(g(2, 1), (s(2, 1) + s(1, 0)) >> 1);       // green site: own and upper left
  // Row 0 and column 0 lack a neighbour that the average needs, so these four checks are the
  // border of the method.
  EXPECT_EQ(g(2, 0), s(1, 0));                        // row 0: as fast (left)
  EXPECT_EQ(g(0, 2), s(0, 1));                        // column 0: as fast (above)
  EXPECT_EQ(g(0, 3), s(0, 3));                        // green site in column 0: own
  EXPECT_EQ(int(out[(1 * w + 1) * 3 + 2]), s(0, 0));  // red from the block
}

TEST(DemosaicGolden, RowOrderFollowsFlipY) {
  const int w = 2, h = 3;
  // The odd height has a middle row that stays in place when the rows are reversed; the checks
  // look at the outer rows.
  const Bytes raw = Frame(w, h, {1, 2, 3, 4, 5, 6});
  Bytes out(w * h * 3);
  DemosaicReplicate<SampleDepth::Bits8, PixelFormat::Rgb24>(out.data(), raw.data(), w, h, false,
                                                            false);
  EXPECT_EQ(out[0], 5);  // buffer row 0 = source row 2
  // Byte 12 is the first pixel of buffer row 2, which holds source row 0.
  EXPECT_EQ(out[(2 * w) * 3], 1);
  DemosaicReplicate<SampleDepth::Bits8, PixelFormat::Rgb24>(out.data(), raw.data(), w, h, false,
                                                            true);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 2);
  // With both flags set, rows keep their order and each one is reversed, so the first two pixels
  // read 2, 1.
  DemosaicReplicate<SampleDepth::Bits8, PixelFormat::Rgb24>(out.data(), raw.data(), w, h, true,
                                                            true);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[3], 1);
}

// Swaps whole pixels in place, so the bytes within a pixel keep their order. With an odd width the
// middle column stays as it is.
void Mirror(Bytes& img, int w, int h, int bpp) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x)
      for (int k = 0; k < bpp; ++k)
        std::swap(img[(y * w + x) * bpp + k], img[(y * w + w - 1 - x) * bpp + k]);
}

TEST(DemosaicGolden, FlipXMirrorsDirectKernelsButNotTwoPassOnes) {
  std::mt19937 rng(5);
  const int w = 8, h = 6;
  const Bytes raw = RandomBytes(w * h, rng);
  Bytes plain(w * h * 3), flipped(w * h * 3);
  // The list needs kernels of one function type. The two-pass kernels take an additional fields
  // argument, so they have a loop of their own.
  for (auto kernel : {DemosaicFast<SampleDepth::Bits8, PixelFormat::Rgb24>,
                      DemosaicHighQuality<SampleDepth::Bits8, PixelFormat::Rgb24>}) {
    kernel(plain.data(), raw.data(), w, h, false, true, false, false);
    kernel(flipped.data(), raw.data(), w, h, false, true, true, false);
    // The direct kernels interpolate before the flip, so mirroring the plain image by hand must
    // give the flipped one exactly.
    Mirror(plain, w, h, 3);
    EXPECT_EQ(plain, flipped);
  }
  for (auto kernel : {DemosaicFieldsFast<SampleDepth::Bits8, PixelFormat::Rgb24>,
                      DemosaicAverage<SampleDepth::Bits8, PixelFormat::Rgb24>}) {
    kernel(plain.data(), raw.data(), w, h, false, true, false, false, false);
    kernel(flipped.data(), raw.data(), w, h, false, true, true, false, false);
    Mirror(plain, w, h, 3);
    // Here the left neighbour in the buffer is the right one in the source once the image is
    // mirrored, so other samples are used and the images differ.
    EXPECT_NE(plain, flipped);
  }
}

TEST(DemosaicGolden, FieldOrderOfRebuiltFrame) {
  const int w = 2, h = 8;
  Bytes raw(w * h);
  // Each raw row holds its own number, so an output row shows directly which raw row it came from.
  for (int y = 0; y < h; ++y) raw[y * w] = raw[y * w + 1] = std::uint8_t(y);
  // Raw rows 0 to 3 are the first field and 4 to 7 the second; interleaving them gives this order.
  const int order[8] = {0, 4, 1, 5, 2, 6, 3, 7};
  Bytes grey(w * h);
  CopyGrey<SampleDepth::Bits8>(grey.data(), raw.data(), w, h, false, true, true);
  Bytes rgb(w * h * 3);
  DemosaicFieldsReplicate<SampleDepth::Bits8, PixelFormat::Rgb24>(rgb.data(), raw.data(), w, h,
                                                                  false, true, true);
  Bytes upright(w * h);
  CopyGrey<SampleDepth::Bits8>(upright.data(), raw.data(), w, h, false, false, true);
  for (int r = 0; r < h; ++r) {
    EXPECT_EQ(grey[r * w], order[r]) << r;
    EXPECT_EQ(rgb[r * w * 3 + 2], order[r]) << r;
    // Without flipY the rebuilt frame is stored bottom-up: the fields are joined first and the
    // rows reversed afterwards.
    EXPECT_EQ(upright[(h - 1 - r) * w + 1], order[r]) << r;
  }
  // Without the fields flag CopyGrey keeps the rows.
  CopyGrey<SampleDepth::Bits8>(grey.data(), raw.data(), w, h, false, true, false);
  for (int r = 0; r < h; ++r) EXPECT_EQ(grey[r * w], r);
}

TEST(DemosaicGolden, SixteenBitLowAndHighByte) {
  const int w = 4, h = 2;
  Bytes raw(w * h * 2);
  for (int i = 0; i < w * h; ++i) {
    // All low bytes are equal and so are all high ones, so interpolation cannot change the value
    // and a single byte from the wrong half would show.
    raw[2 * i] = 0x12;
    raw[2 * i + 1] = 0x34;
  }
  Bytes out(w * h * 3);
  for (Kernel k : {Kernel::DemosaicReplicate, Kernel::DemosaicFast, Kernel::DemosaicHighQuality,
                   Kernel::DemosaicFieldsFast, Kernel::DemosaicAverage}) {
    const KernelFunction fn = KernelEntry(k, SampleDepth::Bits16, PixelFormat::Rgb24);
    fn(out.data(), raw.data(), w, h, KernelFlags{});
    EXPECT_EQ(out, Bytes(out.size(), 0x12)) << int(k);
    // The same kernel on a pointer moved by one reads the high bytes.
    fn(out.data(), raw.data() + 1, w, h, KernelFlags{});
    EXPECT_EQ(out, Bytes(out.size(), 0x34)) << int(k);
  }
  Bytes grey(w * h);
  CopyGrey<SampleDepth::Bits16>(grey.data(), raw.data() + 1, w, h, false, false);
  EXPECT_EQ(grey, Bytes(grey.size(), 0x34));
}

TEST(DemosaicGolden, FourthByteOfRgb32) {
  const int w = 4, h = 4;
  Bytes raw(w * h);
  for (int i = 0; i < w * h; ++i) raw[i] = std::uint8_t(i + 1);
  // 0xEE is 238 and the samples run from 1 to 16, so a fourth byte that was written can be told
  // from one that was not.
  Bytes out(w * h * 4, 0xEE);
  DemosaicReplicate<SampleDepth::Bits8, PixelFormat::Rgb32>(out.data(), raw.data(), w, h, false,
                                                            true);
  for (int i = 0; i < w * h; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[i * 4 + k], raw[i]);

  Bytes raw16(w * h * 2);
  for (int i = 0; i < w * h; ++i) raw16[2 * i] = raw[i];
  for (Kernel k : {Kernel::DemosaicReplicate, Kernel::DemosaicFast, Kernel::DemosaicHighQuality,
                   Kernel::DemosaicFieldsReplicate, Kernel::DemosaicFieldsFast,
                   Kernel::DemosaicFieldsHighQuality, Kernel::DemosaicAverage})
    for (SampleDepth in : {SampleDepth::Bits8, SampleDepth::Bits16}) {
      // This combination was checked above and does write the fourth byte; all others must leave
      // it alone.
      if (k == Kernel::DemosaicReplicate && in == SampleDepth::Bits8) continue;
      // Filled again each time, so a write by one kernel is not blamed on the next.
      std::fill(out.begin(), out.end(), 0xEE);
      KernelEntry(k, in, PixelFormat::Rgb32)(out.data(),
                                             in == SampleDepth::Bits8 ? raw.data() : raw16.data(),
                                             w, h, KernelFlags{false, true, true, false, true});
      for (int i = 0; i < w * h; ++i) ASSERT_EQ(out[i * 4 + 3], 0xEE) << int(k);
    }
}

// Odd and tiny sizes stay inside the two buffers (exact-size allocations, so
// the address sanitizer catches a stray byte).
TEST(DemosaicKernels, OddAndTinySizesStayInsideBuffers) {
  std::mt19937 rng(77);
  const int sizes[][2] = {{0, 0}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {2, 1}, {1, 7},
                          {7, 1}, {3, 2}, {2, 3}, {5, 5}, {9, 3}, {31, 7}};
  // CopyGrey is not in this list, as it has no RGB entry, and is run separately at the end of the
  // loop.
  const Kernel kernels[] = {Kernel::DemosaicReplicate,   Kernel::DemosaicFast,
                            Kernel::DemosaicHighQuality, Kernel::DemosaicFieldsReplicate,
                            Kernel::DemosaicFieldsFast,  Kernel::DemosaicFieldsHighQuality,
                            Kernel::DemosaicAverage};
  for (auto [w, h] : sizes)
    for (SampleDepth in : {SampleDepth::Bits8, SampleDepth::Bits16})
      for (int flags = 0; flags < 32; ++flags) {
        const KernelFlags f{bool(flags & 1), bool(flags & 2), bool(flags & 4), bool(flags & 8),
                            bool(flags & 16)};
        // Sizes of zero in either direction are part of the test; the kernels must then neither
        // read nor write.
        const std::size_t n = std::size_t(InputBytes(w, h, in));
        const Bytes rawBytes = RandomBytes(n, rng);
        // Heap copies of exactly the frame's size.
        auto raw = std::make_unique<std::uint8_t[]>(n ? n : 1);
        std::copy(rawBytes.begin(), rawBytes.end(), raw.get());
        for (PixelFormat out : {PixelFormat::Rgb24, PixelFormat::Rgb32}) {
          const std::size_t m = std::size_t(OutputBytes(w, h, out));
          for (Kernel k : kernels) {
            auto buf = std::make_unique<std::uint8_t[]>(m ? m : 1);
            // No output is compared. The test fails only if a kernel crashes or the sanitizer
            // reports an access outside the buffers.
            KernelEntry(k, in, out)(buf.get(), raw.get(), w, h, f);
            // Moved by one, the last sample read is the last byte of the buffer, so a kernel that
            // loads whole 16-bit words at the end would go beyond it. Empty frames are skipped.
            if (in == SampleDepth::Bits16 && n)
              KernelEntry(k, in, out)(buf.get(), raw.get() + 1, w, h, f);
          }
        }
        const std::size_t g = std::size_t(OutputBytes(w, h, PixelFormat::Grey8));
        auto grey = std::make_unique<std::uint8_t[]>(g ? g : 1);
        KernelEntry(Kernel::CopyGrey, in, PixelFormat::Grey8)(grey.get(), raw.get(), w, h, f);
      }
}

// Odd heights in the field layout: the first field holds the extra row.
TEST(DemosaicKernels, OddFieldHeightUsesEveryRowOnce) {
  const int w = 2, h = 5;
  Bytes raw(w * h);
  for (int y = 0; y < h; ++y) raw[y * w] = raw[y * w + 1] = std::uint8_t(y);
  Bytes grey(w * h);
  CopyGrey<SampleDepth::Bits8>(grey.data(), raw.data(), w, h, false, true, true);
  // Rows 0 to 2 form the first field and 3 to 4 the second. Splitting at h / 2 = 2 instead would
  // take rows from the wrong field.
  const int order[5] = {0, 3, 1, 4, 2};
  for (int r = 0; r < h; ++r) EXPECT_EQ(grey[r * w], order[r]);
}

// ---- Kernel choice -------------------------------------------------------------------

TEST(KernelChoice, TableOfInputMethodAndOutput) {
  // Monochrome input ignores the method: grey output is copied and RGB output replicated. Colour
  // input has no grey output, and a method with no kernel, such as 3, gives None. Method 8 gives
  // the same kernel with and without fields.
  struct Row {
    bool mono, fields;
    int method;
    PixelFormat out;
    Kernel expected;
  } rows[] = {
      {true, false, 2, PixelFormat::Grey8, Kernel::CopyGrey},
      {true, false, 1, PixelFormat::Rgb24, Kernel::DemosaicReplicate},
      {true, true, 8, PixelFormat::Grey8, Kernel::CopyGrey},
      {true, true, 0, PixelFormat::Rgb32, Kernel::DemosaicFieldsReplicate},
      {false, false, 0, PixelFormat::Rgb24, Kernel::DemosaicReplicate},
      {false, false, 1, PixelFormat::Rgb24, Kernel::DemosaicFast},
      {false, false, 2, PixelFormat::Rgb32, Kernel::DemosaicHighQuality},
      {false, true, 0, PixelFormat::Rgb24, Kernel::DemosaicFieldsReplicate},
      {false, true, 1, PixelFormat::Rgb24, Kernel::DemosaicFieldsFast},
      {false, true, 2, PixelFormat::Rgb24, Kernel::DemosaicFieldsHighQuality},
      {false, false, 8, PixelFormat::Rgb24, Kernel::DemosaicAverage},
      {false, true, 8, PixelFormat::Rgb32, Kernel::DemosaicAverage},
      {false, false, 1, PixelFormat::Grey8, Kernel::None},
      {false, false, 3, PixelFormat::Rgb24, Kernel::None},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ChooseKernel(r.mono, r.fields, r.method, r.out), r.expected)
        << r.mono << r.fields << r.method;
  // The lookup returns null for pairs that do not exist, so a caller has to check the pointer
  // before calling it.
  EXPECT_EQ(KernelEntry(Kernel::CopyGrey, SampleDepth::Bits8, PixelFormat::Rgb24), nullptr);
  EXPECT_EQ(KernelEntry(Kernel::DemosaicFast, SampleDepth::Bits8, PixelFormat::Grey8), nullptr);
  EXPECT_EQ(KernelEntry(Kernel::None, SampleDepth::Bits8, PixelFormat::Rgb24), nullptr);
}

TEST(KernelChoice, FromMosaicCode) {
  KernelChoice c;
  // The code supplies the phase, the field layout and the sensor kind; the two flags before the
  // result are flipX and flipY and are passed through.
  ASSERT_TRUE(ChooseKernelForCode(rawformats::FOURCC_GRBG, kMethodFast, SampleDepth::Bits8,
                                  PixelFormat::Rgb24, true, false, &c));
  EXPECT_EQ(c.kernel, Kernel::DemosaicFast);
  EXPECT_FALSE(c.flags.blueRowFirst);
  EXPECT_TRUE(c.flags.greenFirst);
  EXPECT_TRUE(c.flags.flipX);
  EXPECT_FALSE(c.flags.fields);
  EXPECT_FALSE(c.monochrome);

  // This code sets both phase flags, the field layout and the CMY mark, so the high-quality method
  // ends at the kernel that rebuilds fields.
  ASSERT_TRUE(ChooseKernelForCode(rawformats::FOURCC_YCYC, kMethodHighQuality, SampleDepth::Bits16,
                                  PixelFormat::Rgb32, false, true, &c));
  EXPECT_EQ(c.kernel, Kernel::DemosaicFieldsHighQuality);
  EXPECT_TRUE(c.flags.blueRowFirst && c.flags.greenFirst && c.flags.fields && c.cmy);

  // A monochrome code with fields: the method given is ignored, and the field layout reaches
  // CopyGrey through the flags.
  ASSERT_TRUE(ChooseKernelForCode(rawformats::FOURCC_INTR, kMethodFast, SampleDepth::Bits8,
                                  PixelFormat::Grey8, false, false, &c));
  EXPECT_EQ(c.kernel, Kernel::CopyGrey);
  EXPECT_TRUE(c.monochrome && c.flags.fields);

  EXPECT_FALSE(ChooseKernelForCode(rawformats::FOURCC_RGGB, kMethodFast, SampleDepth::Bits8,
                                   PixelFormat::Grey8, false, false, &c));
  // c was filled by the successful call before, so the failing one must have cleared run; a stale
  // function cannot be called by mistake.
  EXPECT_EQ(c.run, nullptr);
  EXPECT_FALSE(ChooseKernelForCode(rawformats::MakeFourcc('X', 'Y', 'Z', 'W'), kMethodFast,
                                   SampleDepth::Bits8, PixelFormat::Rgb24, false, false, &c));

  // The chosen function converts a frame like the named kernel.
  std::mt19937 rng(3);
  const int w = 10, h = 6;
  const Bytes raw = RandomBytes(w * h, rng);
  ASSERT_TRUE(ChooseKernelForCode(rawformats::FOURCC_BGGR, kMethodHighQuality, SampleDepth::Bits8,
                                  PixelFormat::Rgb24, false, false, &c));
  Bytes a(w * h * 3), b(w * h * 3);
  // Called with its own flags, the chosen function must match the kernel named directly with the
  // BGGR phase, blue row first and green not first.
  c.run(a.data(), raw.data(), w, h, c.flags);
  DemosaicHighQuality<SampleDepth::Bits8, PixelFormat::Rgb24>(b.data(), raw.data(), w, h, true,
                                                              false, false, false);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace imaging
