// Demosaicing and colour correction of one 2048 x 1536 8-bit frame to RGB24,
// on one core. With OpenCV present, its Bayer-to-BGR bilinear conversion runs
// on the same frame, and BM_SideBySide reports our speed over OpenCV's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "colour_filter/ColorMatrix.h"
#include "colour_filter/Demosaic.h"

#ifdef QUENFOR_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace colour_filter;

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

// Pixels per second of CPU time, shown as e.g. "pixels=2.1G/s".
void SetRate(benchmark::State& state) {
  state.counters["pixels"] =
      benchmark::Counter(double(kW) * kH * double(state.iterations()), benchmark::Counter::kIsRate);
}

void RunKernel(benchmark::State& state, Kernel kernel) {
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
BENCHMARK(BM_DemosaicFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemosaicHighQuality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemosaicAverage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemosaicFieldsFast)->Unit(benchmark::kMillisecond);

void BM_ApplyColorMatrixRgb24(benchmark::State& state) {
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
BENCHMARK(BM_ApplyColorMatrixRgb24)->Unit(benchmark::kMillisecond);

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

// Alternates OpenCV and each of our kernels on the same frame and reports
// speed ratios (ours / OpenCV, above 1 = faster than OpenCV).
void BM_SideBySide(benchmark::State& state) {
  cv::setNumThreads(1);
  const auto& frame = Frame();
  const cv::Mat src(kH, kW, CV_8UC1, const_cast<std::uint8_t*>(frame.data()));
  cv::Mat dst(kH, kW, CV_8UC3);
  std::vector<std::uint8_t> out(std::size_t(kW) * kH * 3);
  const Kernel kernels[3] = {Kernel::DemosaicFast, Kernel::DemosaicHighQuality,
                             Kernel::DemosaicAverage};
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
BENCHMARK(BM_SideBySide)->UseManualTime()->Unit(benchmark::kMillisecond);

#endif

}  // namespace
