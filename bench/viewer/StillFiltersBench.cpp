// The still-image filters on one 5120 x 4096 RGB image, one core, for each copy
// of the row loops (the second argument: 1 AVX2, 0 baseline): the 16 fixed
// convolutions (first argument: the filter id), the per-channel median and the
// median by the sum of the channels. With OpenCV present, BM_SideBySide runs
// cv::filter2D with the same kernel, or cv::medianBlur of size 3, on the same
// image and reports OpenCV's time over ours ("ours/opencv" above 1: faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "viewer/still/Filterkernels.h"
#include "viewer/still/Marloext.h"

#ifdef QUENFOR_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace filterkernels;

constexpr int kW = 5120, kH = 4096;
constexpr std::size_t kBytes = std::size_t(kW) * kH * 3;

// A smooth scene with texture and noise.
const std::vector<BYTE>& Source() {
  static const std::vector<BYTE> image = [] {
    std::vector<BYTE> f(kBytes);
    std::uint32_t noise = 12345;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          noise = noise * 1664525u + 1013904223u;
          const int base = ((x * 255) / kW + (y * 255) / kH) / 2 + c * 20;
          const int tex = ((x / 16 + y / 16) & 1) ? 40 : 0;
          f[(std::size_t(y) * kW + x) * 3 + c] = BYTE(std::min(255, base + tex + int(noise >> 28)));
        }
    return f;
  }();
  return image;
}

// Ids 0 .. 15 are the fixed kernels; 18 the per-channel median, 22 the median by sum.
constexpr int kMedian = 18, kMedianSum = 22;

bool UseCopy(benchmark::State& state) {
  const auto set = InstructionSet(state.range(1));
  if (set > ProcessorInstructionSet()) {
    state.SkipWithError("the processor lacks this instruction set");
    return false;
  }
  LimitInstructionSet(set);
  return true;
}

void RunOurs(int id, BYTE* image) {
  if (id == kMedian)
    MedianChannels3x3(image, kW, kH);
  else if (id == kMedianSum)
    MedianPixels3x3(image, kW, kH, MedianKey::Sum);
  else {
    const FixedKernel& k = BuiltInKernel(id);
    Convolve7x7(image, kW, kH, k.coefficients, k.bias, k.divisor, true);
  }
}

const char* Name(int id) {
  static const char* names[] = {"big edge",  "borderize", "define",    "3",
                                "edge",      "highlight", "nw light",  "old stone 1",
                                "old stone 2", "old stone 3", "outline", "emboss",
                                "sharpen normal", "sharpen more", "sharpen even more", "identity"};
  if (id == kMedian) return "median channels";
  if (id == kMedianSum) return "median by sum";
  return names[id];
}

void SetRate(benchmark::State& state) {
  state.counters["pixels"] =
      benchmark::Counter(double(kW) * kH * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Filter(benchmark::State& state) {
  if (!UseCopy(state)) return;
  const int id = int(state.range(0));
  std::vector<BYTE> image = Source();
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(image.data(), Source().data(), kBytes);
    state.ResumeTiming();
    RunOurs(id, image.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::string(Name(id)) + " " + InstructionSetName(InstructionSet(state.range(1))));
  SetRate(state);
}

void Filters(benchmark::internal::Benchmark* b) {
  for (int copy : {1, 0}) {
    for (int id = 0; id < FixedKernelCount; ++id) b->Args({id, copy});
    b->Args({kMedian, copy});
    b->Args({kMedianSum, copy});
  }
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Filter)->Apply(Filters);

void BM_MarloExt(benchmark::State& state) {
  std::vector<BYTE> image = Source();
  marlo::MarloExtSettings s;
  s.kernelSize = int(state.range(0));
  s.grid[0] = {2.4f, -0.3f, -0.1f, 0};
  s.grid[1] = {-0.3f, -0.3f, -0.1f, 0};
  s.grid[2] = {-0.1f, -0.1f, -0.1f, 0};
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(image.data(), Source().data(), kBytes);
    state.ResumeTiming();
    marlo::MarloExtFilter(image.data(), kW, kH, s);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_MarloExt)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

#ifdef QUENFOR_HAVE_OPENCV

void RunOpenCv(int id, const cv::Mat& src, cv::Mat& dst) {
  if (id == kMedian || id == kMedianSum) {
    cv::medianBlur(src, dst, 3);
    return;
  }
  const FixedKernel& k = BuiltInKernel(id);
  cv::Mat kernel(7, 7, CV_32F);
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c)
      kernel.at<float>(r, c) = float(k.coefficients[std::size_t(r * 7 + c)]) / float(k.divisor);
  cv::filter2D(src, dst, -1, kernel, cv::Point(-1, -1), double(k.bias), cv::BORDER_REPLICATE);
}

// Alternates OpenCV and ours on the same image; ours works in place on a copy
// restored outside the timing.
void BM_SideBySide(benchmark::State& state) {
  if (!UseCopy(state)) return;
  cv::setNumThreads(1);
  const int id = int(state.range(0));
  const cv::Mat src(kH, kW, CV_8UC3, const_cast<BYTE*>(Source().data()));
  cv::Mat dst(kH, kW, CV_8UC3);
  std::vector<BYTE> image(kBytes);
  // Once untimed: OpenCV's first call in a process sets up its runtime (close
  // to a second here), which is no part of the filter.
  RunOpenCv(id, src, dst);
  double seconds[2] = {};
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    std::memcpy(image.data(), Source().data(), kBytes);
    auto t0 = Clock::now();
    RunOpenCv(id, src, dst);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
    const double theirs = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    RunOurs(id, image.data());
    benchmark::ClobberMemory();
    const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
    seconds[0] += theirs;
    seconds[1] += ours;
    state.SetIterationTime(theirs + ours);
  }
  const double n = double(state.iterations());
  state.counters["opencv_ms"] = seconds[0] / n * 1e3;
  state.counters["ours_ms"] = seconds[1] / n * 1e3;
  state.counters["ours/opencv"] = seconds[0] / seconds[1];
  state.SetLabel(std::string(Name(id)) + " " + InstructionSetName(InstructionSet(state.range(1))));
}
BENCHMARK(BM_SideBySide)->Apply(Filters)->UseManualTime();

#endif

}  // namespace
