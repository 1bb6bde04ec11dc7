// The 8 x 8 high-resolution build (capture code 8, 64 shots, 4 x the window)
// of the simulated sensor-shift camera, one core, with the viewer's frame
// callback correcting every shot (black frame and shading on). Simulated time
// runs so fast that exposures and settling cost nothing; the CPU time of the
// build is then the rendering of the 64 simulated shots plus everything else
// (the frame callback's corrections, the interleave onto the fine grid, the
// colour conversion). The simulated camera counts the processor time of its
// renders; that is taken off, and the reported time is the rest, per build.
// The memory counter is the growth of the resident set during a build.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/brcamapi/SimControl.h"
#include "platform/brcamapi/brcamapi.h"
#include "platform/camsim/Camera.h"
#include "platform/camsim/Clock.h"
#include "viewer/camera/Unitframecallback.h"

namespace {

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Resident set and its high-water mark in MiB; ResetPeak() starts a new mark.
double StatusMiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::stod(line.substr(n + 1)) / 1024.0;
  return 0;
}
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Session {
  std::string folder;
  BRCAM_HANDLE handle = 0;
  LiveFrameState state;

  Session() {
    char tmpl[] = "/tmp/highres-bench-XXXXXX";
    folder = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    ::setenv("QUENFOR_SIM_STATE", folder.c_str(), 1);
    ::setenv("QUENFOR_SIM", "160c:1", 1);
    platform::brcamapi::resetSimulator();
    handle = BrcamCameraOpen(1);
    BrcamSetProperty(handle, 20, 20, 0);
    platform::camsim::setTimeSpeed(1e6);
    // Black frame and shading tables as the viewer publishes them.
    std::mt19937 rng(7);
    auto correction = MakeCorrectionData(100);
    for (std::size_t i = 0; i < CorrectionTableBytes; ++i)
      correction->table[i] = BYTE(100 + rng() % 40);
    state.PublishCorrection(std::move(correction));
    state.EnableBlackFrameCompensation = true;
    state.EnableShadingCorrection = true;
    state.HighResBuildActive = true;
    state.CaptureInProgress = 4;
    BrcamAddStreamingCallback(handle, &ProcessCameraFrame, &state);
  }
  ~Session() {
    BrcamCameraClose(handle);
    std::filesystem::remove_all(folder);
  }
};

Session& Shared() {
  static Session s;
  return s;
}

std::int32_t Progress(void*, std::int32_t, std::int32_t) {
  return 1;
}

void BM_HighResBuild8x8(benchmark::State& st) {
  Session& s = Shared();
  const int w = int(st.range(0)), h = int(st.range(1));
  const BRCAM_FRAME_FORMAT window{std::uint32_t((1280 - w) / 2), std::uint32_t((1024 - h) / 2),
                                  std::uint32_t(w), std::uint32_t(h), 0, 1, 0, 1, 0};
  BrcamSetFormat(s.handle, &window, 0);
  s.state.SetFrameSize(w, h);
  const std::size_t outPixels = std::size_t(4 * w) * std::size_t(4 * h);
  std::vector<std::uint8_t> out(outPixels * 3);  // the viewer's buffer exists before a build
  std::memset(out.data(), 0, out.size());
  auto camera = platform::brcamapi::cameraOf(s.handle);
  // Lays the scene out once, as the live view would have.
  {
    platform::camsim::RenderJob job = camera->liveJob();
    std::vector<std::uint8_t> frame(platform::camsim::Camera::frameBytes(job.format, job.border));
    camera->render(job, frame.data());
  }

  double build = 0, shots = 0, rest = 0, growth = 0;
  for (auto _ : st) {
    const double before = StatusMiB("VmRSS:");
    ResetPeak();
    const double rendered = camera->renderCpuSeconds();
    const double t0 = ThreadCpuSeconds();
    if (!BrcamBuildHighResImageEx(s.handle, &window, out.data(), 8, &Progress, nullptr)) {
      st.SkipWithError("build failed");
      break;
    }
    const double t1 = ThreadCpuSeconds();
    const double simulated = camera->renderCpuSeconds() - rendered;
    growth = std::max(growth, StatusMiB("VmHWM:") - before);
    build += t1 - t0;
    shots += simulated;
    rest += (t1 - t0) - simulated;
    st.SetIterationTime((t1 - t0) - simulated);
    benchmark::DoNotOptimize(out.data());
  }
  const double n = double(st.iterations());
  st.counters["build_cpu_s"] = build / n;
  st.counters["shots_cpu_s"] = shots / n;
  st.counters["rest_cpu_s"] = rest / n;
  st.counters["peak_growth_MiB"] = growth;
  st.counters["out_pixels"] = double(outPixels);
}
BENCHMARK(BM_HighResBuild8x8)
    ->Args({640, 512})
    ->Args({1280, 1024})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

}  // namespace
