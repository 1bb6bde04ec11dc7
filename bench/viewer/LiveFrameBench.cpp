// The live view's per-frame path at 2048 x 1536, one core: the frame callback
// with black frame, shading, a 4-frame running average and the raw lookup
// tables on, the preview hand-off, then RenderPreview to 24-bit RGB (best
// quality demosaicing, focus measure, ruler and spot overlays) and the image
// renderer at fit zoom into a 1200 x 800 destination. Frames per second are
// reported as items per second.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <atomic>
#include <cstring>
#include <random>
#include <vector>

#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitliverender.h"
#include "viewer/camera/Unitrawfilters.h"
#include "viewer/still/Unitrawlut.h"

namespace {

constexpr int W = 2048, H = 1536;
constexpr std::size_t N = std::size_t(W) * H;
constexpr int DestW = 1200, DestH = 800;

struct Live {
  LiveFrameState state;
  RawLutPublisher luts;
  std::vector<BYTE> frame = std::vector<BYTE>(N);
  std::vector<BYTE> raw = std::vector<BYTE>(N);
  std::vector<BYTE> rgb = std::vector<BYTE>(N * 3);
  std::atomic<int> pending{0};
  DISPLAY_T view;
  std::uint32_t focus = 0, focusMax = 0;
  LiveRenderRequest request;
  QImage dest = QImage(DestW, DestH, QImage::Format_RGB32);

  Live() {
    std::mt19937 rng(1);
    for (std::size_t i = 0; i < N; ++i) frame[i] = BYTE(40 + (i % W) / 16 + rng() % 24);

    auto correction = MakeCorrectionData(100);
    for (std::size_t i = 0; i < N; ++i) correction->table[i] = BYTE(100 + rng() % 60);
    luts.Publish(MakeRawLutSet(2.0, 1.0, 0, 1.1, 1.0, 0.9));
    state.RawLuts = &luts;
    state.PublishCorrection(std::move(correction));
    state.SetFrameSize(W, H);
    state.EnableBlackFrameCompensation = true;
    state.EnableShadingCorrection = true;
    state.FrameAverageCount = 4;
    state.CBPreview = true;
    state.RawPreviewBuffer = raw.data();
    state.RawPreviewBufferSize = raw.size();
    state.PreviewPending = &pending;
    state.SignalPreview = [this] { pending.store(1, std::memory_order_release); };
    state.PostHeartbeat = [] {};

    request.raw = raw.data();
    request.rgb = rgb.data();
    request.width = W;
    request.height = H;
    request.cameraOpen = true;
    request.demosaicMethod = 3;
    request.focusAidOn = true;
    request.panelWidth = DestW;
    request.panelHeight = DestH;
    request.overlays.calibrationState = 2;
    request.overlays.rulerStartX = 100;
    request.overlays.rulerStartY = 1400;
    request.overlays.rulerEndX = 1900;
    request.overlays.rulerEndY = 1300;
    request.overlays.placeSpot = true;
    request.overlays.cursorX = 1000;
    request.overlays.cursorY = 700;
    view.FitToWindow = true;
  }

  void Callback() { ProcessCameraFrame(&state, frame.data(), ULONG(frame.size())); }

  void Render() {
    QPainter painter(&dest);
    RenderPreview(true, true, request, view, focus, focusMax, ConvertRawWithColourKernels,
                  [&painter](DISPLAY_T& v) {
                    v.Dc = &painter;
                    DrawImageView(v);
                    v.Dc = nullptr;
                  });
    pending.store(0, std::memory_order_release);
  }
};

Live& Shared() {
  static Live live;
  return live;
}

void Report(benchmark::State& s) {
  s.SetItemsProcessed(s.iterations());  // frames
  s.SetBytesProcessed(std::int64_t(s.iterations()) * std::int64_t(N));
}

void BM_LiveFrame(benchmark::State& s) {
  Live& live = Shared();
  for (auto _ : s) {
    live.Callback();
    live.Render();
    benchmark::DoNotOptimize(live.rgb.data());
  }
  Report(s);
}
BENCHMARK(BM_LiveFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_FrameCallback(benchmark::State& s) {
  Live& live = Shared();
  for (auto _ : s) {
    live.pending.store(0);
    live.Callback();
    benchmark::DoNotOptimize(live.frame.data());
  }
  Report(s);
}
BENCHMARK(BM_FrameCallback)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_RenderPreview(benchmark::State& s) {
  Live& live = Shared();
  for (auto _ : s) {
    live.Render();
    benchmark::DoNotOptimize(live.rgb.data());
  }
  Report(s);
}
BENCHMARK(BM_RenderPreview)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The stages on their own.
void BM_StageBlackFrame(benchmark::State& s) {
  Live& live = Shared();
  const auto table = live.state.Correction();
  for (auto _ : s) SubtractBlackFrame(live.frame.data(), W, H, table->table.get(), 0, 0);
  Report(s);
}
BENCHMARK(BM_StageBlackFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_StageShading(benchmark::State& s) {
  Live& live = Shared();
  const auto table = live.state.Correction();
  for (auto _ : s)
    ApplyShadingCorrection(live.frame.data(), W, H, table->table.get(), 0, 0, 8, 100);
  Report(s);
}
BENCHMARK(BM_StageShading)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_StageAverage(benchmark::State& s) {
  Live& live = Shared();
  for (auto _ : s)
    AverageFrameSamples(live.frame.data(), live.state.FrameAverageBuffer.data(), N, 4);
  Report(s);
}
BENCHMARK(BM_StageAverage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_StageRawLut(benchmark::State& s) {
  Live& live = Shared();
  for (auto _ : s) ApplyRawLUTFrom(live.luts, live.frame.data(), ULONG(N), W, H);
  Report(s);
}
BENCHMARK(BM_StageRawLut)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_StagePreviewCopy(benchmark::State& s) {
  Live& live = Shared();
  for (auto _ : s) {
    std::memcpy(live.raw.data(), live.frame.data(), N);
    benchmark::ClobberMemory();
  }
  Report(s);
}
BENCHMARK(BM_StagePreviewCopy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_StageDemosaic(benchmark::State& s) {
  Live& live = Shared();
  QvcamConversionParams params;
  params.demosaicMethod = ULONG(s.range(0));
  for (auto _ : s) ConvertRawWithColourKernels(live.rgb.data(), live.raw.data(), W, H, params);
  Report(s);
}
BENCHMARK(BM_StageDemosaic)
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_StageFocus(benchmark::State& s) {
  Live& live = Shared();
  for (auto _ : s) benchmark::DoNotOptimize(FocusMeasure(live.rgb.data(), W, H));
  Report(s);
}
BENCHMARK(BM_StageFocus)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_StageDrawFit(benchmark::State& s) {
  Live& live = Shared();
  DISPLAY_T view;
  view.Image = live.rgb.data();
  view.Width = W;
  view.Height = H;
  view.FitToWindow = true;
  view.DestWidth = DestW;
  view.DestHeight = DestH;
  for (auto _ : s) {
    QPainter painter(&live.dest);
    view.Dc = &painter;
    DrawImageView(view);
  }
  Report(s);
}
BENCHMARK(BM_StageDrawFit)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_StageBinningAll(benchmark::State& s) {
  Live& live = Shared();
  for (auto _ : s) BinningFilterAll(live.state.BinningScratch.data(), live.frame.data(), W, H);
  Report(s);
}
BENCHMARK(BM_StageBinningAll)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
