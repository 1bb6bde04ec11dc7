// The histogram and profile window's per-frame work on a 2048 x 1536 live
// image, one core: the sparse histogram (every 8th pixel of every 8th row),
// the two profiles, and the window's whole Update (measurement and the three
// curves rebuilt; drawing happens later, once per repaint). Frames per second
// are reported as items per second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <random>
#include <vector>

#include "viewer/camera/Histogramdata.h"
#include "viewer/camera/Unithistogram.h"

namespace {

constexpr unsigned W = 2048, H = 1536;

const std::vector<BYTE>& Image() {
  static const std::vector<BYTE> image = [] {
    std::vector<BYTE> v(std::size_t(W) * H * 3);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = BYTE(rng());
    return v;
  }();
  return image;
}

void BM_SampleHistogram(benchmark::State& state) {
  const std::vector<BYTE>& image = Image();
  HistogramBins bins;
  for (auto _ : state) {
    SampleHistogram(image.data(), W, H, bins);
    benchmark::DoNotOptimize(bins.red[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleHistogram)->Unit(benchmark::kMicrosecond);

// A uniform image: every sample hits the same three bins.
void BM_SampleHistogramUniform(benchmark::State& state) {
  const std::vector<BYTE> image(std::size_t(W) * H * 3, 128);
  HistogramBins bins;
  for (auto _ : state) {
    SampleHistogram(image.data(), W, H, bins);
    benchmark::DoNotOptimize(bins.red[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleHistogramUniform)->Unit(benchmark::kMicrosecond);

void BM_Profiles(benchmark::State& state) {
  const std::vector<BYTE>& image = Image();
  ColourProfile vertical, horizontal;
  for (auto _ : state) {
    VerticalProfile(image.data(), W, H, vertical);
    HorizontalProfile(image.data(), W, H, horizontal);
    benchmark::DoNotOptimize(vertical.red.data());
    benchmark::DoNotOptimize(horizontal.red.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Profiles)->Unit(benchmark::kMicrosecond);

void BM_WindowUpdate(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  const std::vector<BYTE>& image = Image();
  TFormHistogram form;
  if (state.range(0) == 1)
    form.BitBtnImgClick();
  else
    form.BitBtnVerClick();
  for (auto _ : state) form.Update(image.data(), W, H);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WindowUpdate)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
