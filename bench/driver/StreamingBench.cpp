// Frames through the driver's streaming engine at 2048 x 1536, 8 bits, with the
// simulated camera's rate and bandwidth limits lifted and one frame rendered and
// repeated: what is measured is the driver with the stream-class host and the
// client (read requests, transfers, completion, time stamps), and in the first
// case also the simulated bus copying each frame into the request's buffer.
// CPU time is the whole process's, so frames/s per CPU second is the rate one
// core sustains. USB 2.0 carries a frame of that size in 59 ms (16.9 frames/s).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>

#include "driver/Brcam1.h"
#include "platform/kernel/KsClient.h"

namespace {

using platform::kernel::KsFilter;
using platform::kernel::KsFrame;
using platform::kernel::SimCameraConfig;
using platform::kernel::SimUsbCamera;

void Streaming(benchmark::State& state, bool busCopies) {
  char folder[] = "/tmp/brcam1-bench-XXXXXX";
  setenv("QUENFOR_SIM_STATE", mkdtemp(folder), 1);
  SimCameraConfig config = SimCameraConfig::forModel(179);
  config.unlimitedRate = true;
  config.renderEveryFrame = false;
  config.keepLastFrame = false;
  config.transferData = busCopies;
  SimUsbCamera camera(config);
  KsFilter filter(DriverEntry, camera);
  if (filter.start() != STATUS_SUCCESS) return state.SkipWithError("the camera did not start");
  std::vector<UCHAR> format;
  if (filter.intersect(0, filter.dataRanges(0)[0], &format) != STATUS_SUCCESS)
    return state.SkipWithError("no 2048 x 1536 format");
  auto pin = filter.openPin(0, format);
  if (!pin) return state.SkipWithError("the pin did not open");

  std::mutex mutex;
  std::condition_variable arrived;
  std::int64_t frames = 0, failed = 0;
  pin->run(4, [&](const KsFrame& f) {
    std::lock_guard lock(mutex);
    ++(f.status == STATUS_SUCCESS && f.bytes == 2048u * 1536 ? frames : failed);
    arrived.notify_all();
    return true;
  });
  {  // a few frames first: the render of the one frame, caches
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return frames >= 8; });
  }
  std::int64_t start = 0;
  {
    std::lock_guard lock(mutex);
    start = frames;
  }
  std::int64_t next = start;
  for (auto _ : state) {
    ++next;
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return frames >= next; });
  }
  pin->stop();
  pin.reset();
  if (!filter.finish().empty()) state.SkipWithError("the host found faults");
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(double(state.iterations()) * 2048 * 1536 / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["failed"] = double(failed);
}

void BM_StreamingWithBusCopy(benchmark::State& state) {
  Streaming(state, true);
}
void BM_StreamingEngineOnly(benchmark::State& state) {
  Streaming(state, false);
}

BENCHMARK(BM_StreamingWithBusCopy)->MeasureProcessCPUTime()->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_StreamingEngineOnly)->MeasureProcessCPUTime()->UseRealTime()->MinTime(3.0);

}  // namespace
