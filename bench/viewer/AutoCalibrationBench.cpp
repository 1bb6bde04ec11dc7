// The auto-calibration's profile measurement on 2048 x 1536 frames, one core:
// the frame callback with only the measurement hook on (profiles, green only,
// the calibration-area mark), the hook alone, the hook while its window is
// closed, and the shift measurement that each calibration step runs on the
// main thread. Frames per second are reported as items per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "sensorshift/ProfileMeasurement.h"
#include "viewer/camera/Unitframecallback.h"

namespace {

constexpr int W = 2048, H = 1536;

sensorshift::ProfileMeasurement Profiles;

void Hook(BYTE* frame, int width, int height) {
  Profiles.ProcessFrame(frame, width, height);
}

std::vector<BYTE> MakeFrame() {
  std::vector<BYTE> frame(std::size_t(W) * H);
  std::mt19937 rng(7);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      frame[std::size_t(y) * W + x] =
          BYTE(120 + 60 * std::sin(x * 0.07) * std::cos(y * 0.05) + rng() % 16);
  return frame;
}

void BM_FrameCallbackWithProfileHook(benchmark::State& st) {
  auto frame = MakeFrame();
  LiveFrameState state;
  state.RawLuts = nullptr;
  state.SetFrameSize(W, H);
  RegisterAutoCalibrationHook(Hook, state);
  Profiles.Active = true;
  Profiles.MarkArea = true;
  Profiles.UseOnlyGreen = true;
  for (auto _ : st) {
    ProcessCameraFrame(&state, frame.data(), ULONG(frame.size()));
    benchmark::ClobberMemory();
  }
  Profiles.Active = false;
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_FrameCallbackWithProfileHook)->Unit(benchmark::kMicrosecond);

void BM_ProfileHook(benchmark::State& st) {
  auto frame = MakeFrame();
  Profiles.Active = true;
  Profiles.MarkArea = st.range(0) != 0;
  Profiles.UseOnlyGreen = st.range(1) != 0;
  for (auto _ : st) {
    Hook(frame.data(), W, H);
    benchmark::ClobberMemory();
  }
  Profiles.Active = false;
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ProfileHook)
    ->ArgNames({"mark", "green"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_ProfileHookWindowClosed(benchmark::State& st) {
  auto frame = MakeFrame();
  Profiles.Active = false;
  for (auto _ : st) {
    Hook(frame.data(), W, H);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_ProfileHookWindowClosed)->Unit(benchmark::kMicrosecond);

// One calibration step's shift measurement (main thread, every 100 or 500 ms).
void BM_MeasureShift(benchmark::State& st) {
  auto frame = MakeFrame();
  sensorshift::ProfileMeasurement m;
  m.Active = true;
  m.ProcessFrame(frame.data(), W, H);
  m.TakeProfiles(2);
  m.CaptureReference();
  int dx = 0, dy = 0;
  for (auto _ : st) {
    m.MeasureShift(dx, dy, false, false);
    benchmark::DoNotOptimize(dx + dy);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_MeasureShift)->Unit(benchmark::kMillisecond);

}  // namespace
