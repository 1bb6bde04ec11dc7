// Demosaicing and colour correction of one 2048 x 1536 8-bit frame to RGB24,
// on one core, for each copy of the loops (the argument: 2 AVX2, 1 SSSE3, 0
// SSE2; chosen at run time). With OpenCV present, its Bayer-to-BGR bilinear
// conversion and cv::transform run on the same frame, and the BM_SideBySide
// benchmarks report our speed over OpenCV's (above 1: faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "imaging/ColorMatrix.h"
#include "imaging/Demosaic.h"
#include "imaging/InstructionSet.h"

#ifdef QUENFOR_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace imaging;

constexpr int kW = 2048, kH = 1536;

// A smooth scene with some texture, sampled through a G R / B G mosaic.
const std::vector<std::uint8_t>& Frame() {
  static const std::vector<std::uint8_t> frame = [] {
    std::vector<std::uint8_t> f(std::size_t(kW) * kH);
    std::uint32_t noise = 12345;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const int base = ((x * 255) / kW + (y * 255) / kH) / 2;
        const int tex = ((x / 16 + y / 16) & 1) ? 40 : 0;
        f[std::size_t(y) * kW + x] = std::uint8_t(std::min(255, base + tex + int(noise >> 29)));
      }
    return f;
  }();
  return frame;
}

// Uses the copy of the loops the benchmark's argument names; false (and the
// benchmark skipped) when the processor lacks it.
bool UseCopy(benchmark::State& state) {
  const auto set = InstructionSet(state.range(0));
  if (set > ProcessorInstructionSet()) {
    state.SkipWithError("the processor lacks this instruction set");
    return false;
  }
  LimitInstructionSet(set);
  state.SetLabel(InstructionSetName(set));
  return true;
}

void Copies(benchmark::internal::Benchmark* b) {
  b->Arg(int(InstructionSet::Avx2))->Arg(int(InstructionSet::Ssse3))->Arg(int(InstructionSet::Sse2));
  b->Unit(benchmark::kMillisecond);
}

// Pixels per second of CPU time, shown as e.g. "pixels=2.1G/s".
void SetRate(benchmark::State& state) {
  state.counters["pixels"] =
      benchmark::Counter(double(kW) * kH * double(state.iterations()), benchmark::Counter::kIsRate);
}

void RunKernel(benchmark::State& state, Kernel kernel) {
  if (!UseCopy(state)) return;
  const auto& src = Frame();
  std::vector<std::uint8_t> out(std::size_t(kW) * kH * 3);
  const KernelFunction fn = KernelEntry(kernel, SampleDepth::Bits8, PixelFormat::Rgb24);
  const KernelFlags flags{false, true, false, false, false};  // GRBG, upright
  for (auto _ : state) {
    fn(out.data(), src.data(), kW, kH, flags);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

void BM_DemosaicFast(benchmark::State& state) {
  RunKernel(state, Kernel::DemosaicFast);
}
void BM_DemosaicHighQuality(benchmark::State& state) {
  RunKernel(state, Kernel::DemosaicHighQuality);
}
void BM_DemosaicAverage(benchmark::State& state) {
  RunKernel(state, Kernel::DemosaicAverage);
}
void BM_DemosaicFieldsFast(benchmark::State& state) {
  RunKernel(state, Kernel::DemosaicFieldsFast);
}
BENCHMARK(BM_DemosaicFast)->Apply(Copies);
BENCHMARK(BM_DemosaicHighQuality)->Apply(Copies);
BENCHMARK(BM_DemosaicAverage)->Apply(Copies);
BENCHMARK(BM_DemosaicFieldsFast)->Apply(Copies);

void BM_ApplyColorMatrixRgb24(benchmark::State& state) {
  if (!UseCopy(state)) return;
  std::vector<std::uint8_t> rgb(std::size_t(kW) * kH * 3);
  DemosaicFast<SampleDepth::Bits8, PixelFormat::Rgb24>(rgb.data(), Frame().data(), kW, kH, false,
                                                       true, false, false);
  Q12Matrix q{};
  ComputeColorMatrix(ColorSettings{}, &q);
  for (auto _ : state) {
    ApplyColorMatrixRgb24(q.data(), rgb.data(), std::int64_t(kW) * kH);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_ApplyColorMatrixRgb24)->Apply(Copies);

void BM_ApplyColorMatrixRgb32(benchmark::State& state) {
  if (!UseCopy(state)) return;
  std::vector<std::uint8_t> rgb(std::size_t(kW) * kH * 4);
  DemosaicFast<SampleDepth::Bits8, PixelFormat::Rgb32>(rgb.data(), Frame().data(), kW, kH, false,
                                                       true, false, false);
  Q12Matrix q{};
  ComputeColorMatrix(ColorSettings{}, &q);
  for (auto _ : state) {
    ApplyColorMatrixRgb32(q.data(), rgb.data(), std::int64_t(kW) * kH);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_ApplyColorMatrixRgb32)->Apply(Copies);

#ifdef QUENFOR_HAVE_OPENCV

// OpenCV's pattern names follow the second row's first two samples: a
// G R / B G mosaic is its "Bayer GB" conversion.
void OpenCvBilinear(const cv::Mat& src, cv::Mat& dst) {
  cv::cvtColor(src, dst, cv::COLOR_BayerGB2BGR);
}

void BM_OpenCvBayerBilinear(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat src(kH, kW, CV_8UC1, const_cast<std::uint8_t*>(Frame().data()));
  cv::Mat dst(kH, kW, CV_8UC3);
  for (auto _ : state) {
    OpenCvBilinear(src, dst);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_OpenCvBayerBilinear)->Unit(benchmark::kMillisecond);

// The default matrix as OpenCV's transform takes it (rows: blue, green, red
// output; columns: blue, green, red input).
cv::Matx33f OpenCvMatrix(const Q12Matrix& q) {
  cv::Matx33f m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = float(q[std::size_t(4 * r + c)]) / 4096.0f;
  return m;
}

void BM_OpenCvTransform(benchmark::State& state) {
  cv::setNumThreads(1);
  cv::Mat rgb(kH, kW, CV_8UC3);
  DemosaicFast<SampleDepth::Bits8, PixelFormat::Rgb24>(rgb.data, Frame().data(), kW, kH, false,
                                                       true, false, false);
  Q12Matrix q{};
  ComputeColorMatrix(ColorSettings{}, &q);
  const cv::Matx33f m = OpenCvMatrix(q);
  for (auto _ : state) {
    cv::transform(rgb, rgb, m);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_OpenCvTransform)->Unit(benchmark::kMillisecond);

// Alternates OpenCV and each of our kernels on the same frame and reports
// speed ratios (ours / OpenCV, above 1 = faster than OpenCV).
void BM_SideBySide(benchmark::State& state) {
  if (!UseCopy(state)) return;
  cv::setNumThreads(1);
  const auto& frame = Frame();
  const cv::Mat src(kH, kW, CV_8UC1, const_cast<std::uint8_t*>(frame.data()));
  cv::Mat dst(kH, kW, CV_8UC3);
  std::vector<std::uint8_t> out(std::size_t(kW) * kH * 3);
  const Kernel kernels[3] = {Kernel::DemosaicFast, Kernel::DemosaicHighQuality,
                             Kernel::DemosaicAverage};
  OpenCvBilinear(src, dst);  // untimed: OpenCV's first call sets up its runtime
  double seconds[4] = {};
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = Clock::now();
    OpenCvBilinear(src, dst);
    benchmark::DoNotOptimize(dst.data);
    double total = std::chrono::duration<double>(Clock::now() - t0).count();
    seconds[0] += total;
    for (int k = 0; k < 3; ++k) {
      const KernelFunction fn = KernelEntry(kernels[k], SampleDepth::Bits8, PixelFormat::Rgb24);
      t0 = Clock::now();
      fn(out.data(), frame.data(), kW, kH, KernelFlags{false, true, false, false, false});
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      seconds[k + 1] += s;
      total += s;
    }
    state.SetIterationTime(total);
  }
  const double mp = double(kW) * kH / 1e6 * double(state.iterations());
  state.counters["opencv_Mpx/s"] = mp / seconds[0];
  state.counters["fast_Mpx/s"] = mp / seconds[1];
  state.counters["hq_Mpx/s"] = mp / seconds[2];
  state.counters["avg_Mpx/s"] = mp / seconds[3];
  state.counters["fast/opencv"] = seconds[0] / seconds[1];
  state.counters["hq/opencv"] = seconds[0] / seconds[2];
  state.counters["avg/opencv"] = seconds[0] / seconds[3];
}
BENCHMARK(BM_SideBySide)->Apply(Copies)->UseManualTime();

// The colour matrix beside cv::transform with the same 3 x 3 matrix.
void BM_SideBySideMatrix(benchmark::State& state) {
  if (!UseCopy(state)) return;
  cv::setNumThreads(1);
  cv::Mat ours(kH, kW, CV_8UC3), theirs(kH, kW, CV_8UC3);
  DemosaicFast<SampleDepth::Bits8, PixelFormat::Rgb24>(ours.data, Frame().data(), kW, kH, false,
                                                       true, false, false);
  ours.copyTo(theirs);
  Q12Matrix q{};
  ComputeColorMatrix(ColorSettings{}, &q);
  const cv::Matx33f m = OpenCvMatrix(q);
  double seconds[2] = {};
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = Clock::now();
    cv::transform(theirs, theirs, m);
    benchmark::ClobberMemory();
    const double cv = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    ApplyColorMatrixRgb24(q.data(), ours.data, std::int64_t(kW) * kH);
    benchmark::ClobberMemory();
    const double mine = std::chrono::duration<double>(Clock::now() - t0).count();
    seconds[0] += cv;
    seconds[1] += mine;
    state.SetIterationTime(cv + mine);
  }
  const double mp = double(kW) * kH / 1e6 * double(state.iterations());
  state.counters["transform_Mpx/s"] = mp / seconds[0];
  state.counters["matrix_Mpx/s"] = mp / seconds[1];
  state.counters["matrix/transform"] = seconds[0] / seconds[1];
}
BENCHMARK(BM_SideBySideMatrix)->Apply(Copies)->UseManualTime();

#endif

}  // namespace
