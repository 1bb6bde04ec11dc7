// The simulated camera's streaming path at 2048 x 1536: a frame rendered
// (scene, exposure, gains, noise, hot pixels) and delivered to a callback. The
// camera's own link allows about 13 frames a second at this size; the
// simulation has to be well above that on one core.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/brcamapi/SimControl.h"
#include "platform/brcamapi/brcamapi.h"
#include "platform/camsim/Camera.h"
#include "platform/camsim/Clock.h"

namespace {

struct Session {
  std::string folder;
  BRCAM_HANDLE handle = 0;
  Session() {
    char tmpl[] = "/tmp/camsim-bench-XXXXXX";
    folder = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    ::setenv("QUENFOR_SIM_STATE", folder.c_str(), 1);
    ::setenv("QUENFOR_SIM", "179c:1", 1);
    platform::brcamapi::resetSimulator();
    handle = BrcamCameraOpen(1);
    BRCAM_FRAME_FORMAT f{0, 0, 2048, 1536, 0, 1, 0, 1, 0};
    BrcamSetFormat(handle, &f, 0);
    BrcamSetProperty(handle, 20, 20, 0);
    // Frame times pass at once: only rendering and delivery take time.
    platform::camsim::setTimeSpeed(1e6);
  }
  ~Session() {
    BrcamCameraClose(handle);
    std::filesystem::remove_all(folder);
  }
};

Session& session() {
  static Session s;
  return s;
}

std::atomic<std::uint64_t> g_frames{0};
std::atomic<std::uint64_t> g_checksum{0};

void onFrame(void*, std::uint8_t* data, std::uint32_t length) {
  g_checksum += data[length / 2];
  ++g_frames;
}

// Frames delivered by the library's streaming thread, one core.
void BM_StreamDeliver(benchmark::State& state) {
  Session& s = session();
  const std::int32_t id = BrcamAddStreamingCallback(s.handle, onFrame, nullptr);
  BrcamStreamVideoControl(s.handle, 1, nullptr);
  while (g_frames.load() < 2) std::this_thread::yield();  // the scene is laid out
  for (auto _ : state) {
    const std::uint64_t last = g_frames.load();
    while (g_frames.load() == last) std::this_thread::yield();
  }
  BrcamStreamVideoControl(s.handle, 0, nullptr);
  BrcamRemoveStreamingCallback(s.handle, id);
  state.SetItemsProcessed(state.iterations());
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["pixels/s"] =
      benchmark::Counter(double(state.iterations()) * 2048 * 1536, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamDeliver)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The render alone, on the calling thread.
void BM_Render(benchmark::State& state) {
  Session& s = session();
  auto camera = platform::brcamapi::cameraOf(s.handle);
  const platform::camsim::RenderJob job = camera->liveJob();
  std::vector<std::uint8_t> frame(platform::camsim::Camera::frameBytes(job.format));
  camera->render(job, frame.data());
  for (auto _ : state) {
    camera->render(job, frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
