// Saving and reading a 5120 x 4096 24-bit B, G, R image in each format, and
// libjpeg-turbo compressing the same buffer directly (no byte exchange, no
// loading, no temporary file) as the yardstick of the JPEG path: through its
// libjpeg API and, when installed, through TurboJPEG's tjCompress2.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "platform/imagefiles/PixelOrder.h"

#ifdef QUENFOR_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

#ifdef QUENFOR_HAVE_BINDING
#include <QApplication>

#include "platform/registry/Registry.h"
#include "viewer/still/Unitwrapsaj2k.h"
#endif

namespace {

constexpr int kWidth = 5120;
constexpr int kHeight = 4096;
constexpr int kQuality = 40;  // "QualityJPEG" when absent

// A specimen-like image: smooth shading, structure and a little noise.
std::vector<std::uint8_t>& Image() {
  // Built once, on the first call, and then shared by reference: a benchmark that changes pixels
  // must work on its own copy, or the ones after it would measure a different picture.
  static std::vector<std::uint8_t> img = [] {
    std::vector<std::uint8_t> v(std::size_t(kWidth) * kHeight * 3);
    std::uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // The fixed seed makes the picture the same in every run, so times and file sizes stay
        // comparable. The top four bits give 0..15, hence noise of -8..7.
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 28) - 8;
        const double s = std::sin(x * 0.013) * std::cos(y * 0.017) * 60;
        std::uint8_t* p = &v[(std::size_t(y) * kWidth + x) * 3];
        // The clamp matters here: x >> 6 climbs from 0 to 79 across the width, so the sum can
        // reach 120 + 60 + 7 + 79 = 266, which would wrap to 10 in a byte.
        p[0] = std::uint8_t(std::clamp(int(120 + s + noise + (x >> 6)), 0, 255));
        p[1] = std::uint8_t(std::clamp(int(100 + s * 0.7 + noise + (y >> 6)), 0, 255));
        p[2] = std::uint8_t(std::clamp(int(140 - s + noise), 0, 255));
      }
    return v;
  }();
  return img;
}

std::string Folder() {
  static const std::string dir = [] {
    // /dev/shm is held in memory on Linux, which keeps disk speed out of the timings where it
    // exists.
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/quenfor-bench-XXXXXX";
    // mkdtemp writes the generated name over the X's in place, so it needs the string's own
    // buffer. Without a folder no file benchmark can run, hence the abort.
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  // Registered once, and only after dir has been constructed. Exit handlers and static destructors
  // run in reverse order, so the removal still finds dir alive.
  static const bool cleanup = [] {
    return std::atexit([] { std::filesystem::remove_all(dir); }) == 0;
  }();
  (void)cleanup;
  return dir;
}

// The uncompressed size, 5120 x 4096 x 3 = 62,914,560 bytes. Each benchmark reports its throughput
// against it, so formats compare directly however small their files are.
const std::int64_t kImageBytes = std::int64_t(kWidth) * kHeight * 3;

void BM_ExchangeRedBlue(benchmark::State& state) {
  auto img = Image();  // a copy: the other benchmarks keep their image
  for (auto _ : state) {
    platform::imagefiles::exchangeRedBlue(img.data(), std::size_t(kWidth) * kHeight);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_ExchangeRedBlue)->Unit(benchmark::kMillisecond);

// libjpeg-turbo on its own: the B, G, R buffer straight into the encoder, to a file.
void BM_JpegLibjpegTurbo(benchmark::State& state) {
  auto& img = Image();
  const std::string file = Folder() + "/direct.jpg";
  for (auto _ : state) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error, so no return codes are
    // tested below.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    // Order matters: the defaults are derived from in_color_space, so that is set first, and they
    // reset the quantisation tables, so the quality comes after.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      // jpeg_write_scanlines advances next_scanline, which both moves this row pointer on and ends
      // the loop. Rows are packed, 15,360 bytes apart.
      JSAMPROW row = img.data() + std::size_t(cinfo.next_scanline) * kWidth * 3;
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes out what the encoder still buffers, so it must come before the file is closed.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_JpegLibjpegTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QUENFOR_HAVE_TURBOJPEG
// TurboJPEG at the same quality and 4:2:0 subsampling, into a buffer of the
// largest size it may need, then to a file. Argument 0: its default flags
// (the fast forward DCT when compressing); 1: the accurate DCT, as the libjpeg
// API's defaults.
void BM_JpegTjCompress2(benchmark::State& state) {
  auto& img = Image();
  const std::string file = Folder() + "/turbo.jpg";
  const int flags = TJFLAG_NOREALLOC | (state.range(0) ? TJFLAG_ACCURATEDCT : 0);
  // Handle and output buffer are made once, outside the timing, whereas the libjpeg benchmark sets
  // up its compressor in every iteration.
  tjhandle tj = tjInitCompress();
  unsigned long capacity = tjBufSize(kWidth, kHeight, TJSAMP_420);
  unsigned char* buffer = tjAlloc(int(capacity));
  for (auto _ : state) {
    // Passed in as the capacity and overwritten with the compressed length, so it is set afresh
    // each time; fwrite then stores only the bytes in use.
    unsigned long size = capacity;
    // A pitch of 0 means packed rows, width times 3 bytes.
    if (tjCompress2(tj, img.data(), kWidth, 0, kHeight, TJPF_BGR, &buffer, &size, TJSAMP_420,
                    kQuality, flags) != 0) {
      state.SkipWithError(tjGetErrorStr2(tj));
      break;
    }
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out || std::fwrite(buffer, 1, size, out) != size) state.SkipWithError("write failed");
    if (out) std::fclose(out);
  }
  tjFree(buffer);
  tjDestroy(tj);
  state.SetBytesProcessed(state.iterations() * kImageBytes);
  state.SetLabel(state.range(0) ? "accurate DCT" : "default flags");
}
BENCHMARK(BM_JpegTjCompress2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

#ifdef QUENFOR_HAVE_BINDING
// Creates the Qt application and the wrapper on first use and keeps both until the process ends;
// nothing deletes them.
TWrapSAJ2k& Wrap() {
  static TWrapSAJ2k* wrap = [] {
    // The last argument decides who wins: 0 keeps a platform the caller has already chosen, while
    // 1 below always points the registry into the temporary folder.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QUENFOR_REGISTRY", (Folder() + "/registry.db").c_str(), 1);
    platform::registry::reset();
    // QApplication keeps references to argc and argv, so they must live as long as it does; locals
    // of this lambda would dangle.
    static int argc = 1;
    static char name[] = "bench_imagefiles";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // Resolution embedded, no JPEG 2000 warnings.
    platform::registry::writeString(platform::registry::Root::CurrentUser, "Software\\Quenfor",
                                    "AddDPIinfo", "1");
    platform::registry::writeString(platform::registry::Root::CurrentUser, "Software\\Quenfor",
                                    "WarnLoadingNonPersistentCal", "0");
    return new TWrapSAJ2k;
  }();
  return *wrap;
}

// The values serve as benchmark arguments and as indices into kNames, so both lists must keep the
// same order.
enum Format { kBmp, kJpeg, kTiff, kJ2k };
const char* const kNames[] = {"image.bmp", "image.jpg", "image.tif", "image.jp2"};

bool Write(Format f, const std::string& file) {
  auto& img = Image();
  switch (f) {
    case kBmp:
      return Wrap().WriteBmp(file, img.data(), 24, kWidth, kHeight, 300);
    case kJpeg:
      return Wrap().WriteJpeg(file, img.data(), 24, kWidth, kHeight, kQuality, 300);
    case kTiff:
      return Wrap().WriteTiff(file, img.data(), 24, kWidth, kHeight, 0, 300);
    case kJ2k:
      return Wrap().WriteJ2K(file, img.data(), 24, kWidth, kHeight, J2kQualityFromSetting(kQuality),
                             300);
  }
  return false;
}

void BM_Save(benchmark::State& state) {
  const auto f = Format(state.range(0));
  const std::string file = Folder() + "/" + kNames[f];
  for (auto _ : state)
    if (!Write(f, file)) state.SkipWithError("write failed");
  state.SetBytesProcessed(state.iterations() * kImageBytes);
  state.counters["file_MB"] = double(std::filesystem::file_size(file)) / 1e6;
  state.SetLabel(kNames[f]);
}
BENCHMARK(BM_Save)->Arg(kJpeg)->Arg(kBmp)->Arg(kTiff)->Unit(benchmark::kMillisecond)->UseRealTime();
// JPEG 2000 runs a fixed two iterations instead of letting the library pick a count by time.
BENCHMARK(BM_Save)->Arg(kJ2k)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Read(benchmark::State& state) {
  const auto f = Format(state.range(0));
  const std::string file = Folder() + "/" + kNames[f];
  // Uses the file BM_Save left behind, or writes one before timing starts, so this benchmark also
  // works when run alone.
  if (!std::filesystem::exists(file) && !Write(f, file)) state.SkipWithError("write failed");
  std::vector<std::uint8_t> dst(static_cast<std::size_t>(kImageBytes));
  for (auto _ : state) {
    // Reset in every iteration because the readers get their addresses. Starting from zero, a
    // width or height left unset fails the check below instead of passing on the previous round's
    // values.
    int size = int(dst.size()), w = 0, h = 0, dpi = 0;
    bool ok = false;
    switch (f) {
      case kBmp:
        ok = Wrap().ReadBmp(file, dst.data(), &size, 24, &w, &h, &dpi);
        break;
      case kJpeg:
        ok = Wrap().ReadJpeg(file, dst.data(), &size, 24, &w, &h, &dpi);
        break;
      case kTiff:
        ok = Wrap().ReadTiff(file, dst.data(), &size, 24, &w, &h, &dpi);
        break;
      case kJ2k:
        ok = Wrap().ReadJ2K(file, dst.data(), &size, 24, &w, &h, &dpi);
        break;
    }
    if (!ok || w != kWidth || h != kHeight) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
  state.SetLabel(kNames[f]);
}
BENCHMARK(BM_Read)->Arg(kJpeg)->Arg(kBmp)->Arg(kTiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read)->Arg(kJ2k)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
