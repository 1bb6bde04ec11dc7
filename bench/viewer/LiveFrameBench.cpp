// The live view's per-frame path at 2048 x 1536, one core: the frame callback
// with black frame, shading, a 4-frame running average and the raw lookup
// tables on, the preview hand-off, then RenderPreview to 24-bit RGB (best
// quality demosaicing, focus measure, ruler and spot overlays) and the image
// renderer at fit zoom into a 1200 x 800 destination. Frames per second are
// reported as items per second.
//
// The corrections work in place, so every iteration starts from a fresh copy
// of the camera frame, made outside the timed part; a run whose output has
// collapsed to a few values (a frame corrected to black) is reported as an error.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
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
  std::vector<BYTE> camera = std::vector<BYTE>(N);  // as the camera delivers it
  std::vector<BYTE> frame = std::vector<BYTE>(N);   // corrected in place
  std::vector<BYTE> raw = std::vector<BYTE>(N);
  std::vector<BYTE> rgb = std::vector<BYTE>(N * 3);
  std::atomic<int> pending{0};
  DISPLAY_T view;
  std::uint32_t focus = 0, focusMax = 0;
  LiveRenderRequest request;
  QImage dest = QImage(DestW, DestH, QImage::Format_RGB32);

  Live() {
    // A bright specimen of soft blobs with a little noise, and a table that
    // serves as black frame (96 .. 160) and as gains (0.75 .. 1.25).
    std::mt19937 rng(1);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double v = 0.68 + 0.2 * std::sin(x / 41.0) * std::cos(y / 57.0) +
                         0.12 * std::sin((x + 2 * y) / 173.0);
        const int noisy = int(v * 255.0) + int(rng() % 17) - 8;
        camera[std::size_t(y) * W + x] = BYTE(std::clamp(noisy, 0, 255));
      }
    frame = camera;

    auto correction = MakeCorrectionData(128);
    for (std::size_t i = 0; i < N; ++i) correction->table[i] = BYTE(96 + rng() % 65);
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

  // A fresh camera frame, outside the timed part.
  void Fresh(benchmark::State& s) {
    s.PauseTiming();
    std::memcpy(frame.data(), camera.data(), N);
    s.ResumeTiming();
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

// The shared record, with one corrected frame handed off and rendered, so
// that the stages after the callback start from real content.
Live& Shared() {
  static Live live;
  static const bool primed = [] {
    live.Callback();
    live.Render();
    return true;
  }();
  (void)primed;
  return live;
}

void Report(benchmark::State& s) {
  s.SetItemsProcessed(s.iterations());  // frames
  s.SetBytesProcessed(std::int64_t(s.iterations()) * std::int64_t(N));
}

// Distinct values of `count` pixels of `bytes` bytes each (at most 3).
std::size_t DistinctValues(const BYTE* data, std::size_t count, int bytes) {
  std::vector<bool> seen(std::size_t(1) << (8 * bytes));
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t v = 0;
    for (int k = 0; k < bytes; ++k) v |= std::uint32_t(data[i * bytes + k]) << (8 * k);
    if (!seen[v]) {
      seen[v] = true;
      ++distinct;
    }
  }
  return distinct;
}

// Fails the run when the output has fewer than `minimum` distinct values.
void CheckOutput(benchmark::State& s, const BYTE* data, std::size_t count, int bytes,
                 std::size_t minimum) {
  const std::size_t distinct = DistinctValues(data, count, bytes);
  s.counters["distinct"] = double(distinct);
  if (distinct < minimum)
    s.SkipWithError(("the output has collapsed to " + std::to_string(distinct) + " values").c_str());
}

void BM_LiveFrame(benchmark::State& s) {
  Live& live = Shared();
  for (auto _ : s) {
    live.Fresh(s);
    live.Callback();
    live.Render();
    benchmark::DoNotOptimize(live.rgb.data());
  }
  Report(s);
  CheckOutput(s, live.rgb.data(), N, 3, 10000);
}
BENCHMARK(BM_LiveFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_FrameCallback(benchmark::State& s) {
  Live& live = Shared();
  for (auto _ : s) {
    live.Fresh(s);
    live.pending.store(0);
    live.Callback();
    benchmark::DoNotOptimize(live.frame.data());
  }
  Report(s);
  CheckOutput(s, live.raw.data(), N, 1, 64);
}
BENCHMARK(BM_FrameCallback)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_RenderPreview(benchmark::State& s) {
  Live& live = Shared();
  std::memcpy(live.frame.data(), live.camera.data(), N);
  live.Callback();
  for (auto _ : s) {
    live.Render();
    benchmark::DoNotOptimize(live.rgb.data());
  }
  Report(s);
  CheckOutput(s, live.rgb.data(), N, 3, 10000);
}
BENCHMARK(BM_RenderPreview)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The stages on their own.
void BM_StageBlackFrame(benchmark::State& s) {
  Live& live = Shared();
  const auto table = live.state.Correction();
  for (auto _ : s) {
    live.Fresh(s);
    SubtractBlackFrame(live.frame.data(), W, H, table->table.get(), 0, 0);
  }
  Report(s);
}
BENCHMARK(BM_StageBlackFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_StageShading(benchmark::State& s) {
  Live& live = Shared();
  const auto table = live.state.Correction();
  for (auto _ : s) {
    live.Fresh(s);
    ApplyShadingCorrection(live.frame.data(), W, H, table->table.get(), 0, 0, 8, table->mean);
  }
  Report(s);
}
BENCHMARK(BM_StageShading)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_StageAverage(benchmark::State& s) {
  Live& live = Shared();
  for (auto _ : s) {
    live.Fresh(s);
    AverageFrameSamples(live.frame.data(), live.state.FrameAverageBuffer.data(), N, 4);
  }
  Report(s);
}
BENCHMARK(BM_StageAverage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_StageRawLut(benchmark::State& s) {
  Live& live = Shared();
  for (auto _ : s) {
    live.Fresh(s);
    ApplyRawLUTFrom(live.luts, live.frame.data(), ULONG(N), W, H);
  }
  Report(s);
}
BENCHMARK(BM_StageRawLut)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The tables without vector instructions, as on processors without byte permutes.
void BM_StageRawLutPortable(benchmark::State& s) {
  Live& live = Shared();
  const auto tables = live.luts.Current();
  for (auto _ : s) {
    live.Fresh(s);
    for (int y = 0; y < H; ++y)
      MapRawRowPortable(*tables, live.frame.data() + std::size_t(y) * W, W, y & 1);
  }
  Report(s);
}
BENCHMARK(BM_StageRawLutPortable)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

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
  for (auto _ : s) {
    live.Fresh(s);
    BinningFilterAll(live.state.BinningScratch.data(), live.frame.data(), W, H);
  }
  Report(s);
}
BENCHMARK(BM_StageBinningAll)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
