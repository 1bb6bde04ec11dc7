// AVI recording of 2048 x 1536 live frames on one thread. items_per_second is
// frames per second; the camera delivers up to 30, so Motion JPEG must stay
// above that. Frames are camera-like: smooth shading with sensor noise, which
// costs a JPEG encoder more than a flat picture would.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/avifile/AviFile.h"

namespace {

using namespace platform::avifile;

constexpr int kWidth = 2048;
constexpr int kHeight = 1536;

std::vector<std::uint8_t> CameraFrame(unsigned seed) {
  std::vector<std::uint8_t> img(std::size_t(kWidth) * kHeight * 3);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 4.0f);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float cell = float(((x / 97) + (y / 61)) % 5) * 30.0f;
      const float base = 60.0f + 100.0f * float(x) / kWidth + cell;
      std::uint8_t* p = &img[(std::size_t(y) * kWidth + x) * 3];
      for (int c = 0; c < 3; ++c) {
        const float v = base * (0.8f + 0.1f * float(c)) + noise(rng);
        p[c] = std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return img;
}

class Recording {
 public:
  Recording(std::uint32_t handler, std::uint32_t quality) : handler_(handler), quality_(quality) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenfor-avibench-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) dir_ = tmpl;
  }
  ~Recording() {
    writer_.Discard();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool Start() {
    if (dir_.empty()) return false;
    writer_.Discard();
    if (writer_.Open(dir_ + "/bench.avi") != ERROR_SUCCESS) return false;
    // Files of at most 512 MiB keep the disk use small; a new one starts when full.
    writer_.SetSizeLimit(512ull << 20);
    StreamInfo info;
    info.scale = 100;
    info.rate = 3000;
    if (writer_.CreateVideoStream(info) != ERROR_SUCCESS) return false;
    CompressOptions options;
    options.fccHandler = handler_;
    options.quality = quality_;
    BitmapInfoHeader input;
    input.width = kWidth;
    input.height = kHeight;
    return writer_.SetCompression(options, input) == ERROR_SUCCESS;
  }
  LONG Write(const std::vector<std::uint8_t>& frame, bool topDown) {
    return writer_.WriteFrame(frame.data(), frame.size(), topDown);
  }

 private:
  std::uint32_t handler_;
  std::uint32_t quality_;
  std::string dir_;
  AviWriter writer_;
};

void Record(benchmark::State& state, std::uint32_t handler, bool topDown) {
  const std::vector<std::uint8_t> frames[2] = {CameraFrame(1), CameraFrame(2)};
  Recording recording(handler, 8000);
  if (!recording.Start()) {
    state.SkipWithError("cannot open the recording");
    return;
  }
  std::size_t n = 0;
  for (auto _ : state) {
    LONG rc = recording.Write(frames[n & 1], topDown);
    if (rc == kErrorFileTooLarge) {
      state.PauseTiming();
      const bool started = recording.Start();
      state.ResumeTiming();
      if (!started) break;
      rc = recording.Write(frames[n & 1], topDown);
    }
    if (rc != ERROR_SUCCESS) {
      state.SkipWithError("write failed");
      break;
    }
    ++n;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
  state.counters["pixels/s"] =
      benchmark::Counter(double(state.iterations()) * kWidth * kHeight, benchmark::Counter::kIsRate);
}

void BM_RecordMjpeg(benchmark::State& state) {
  Record(state, kHandlerMjpeg, state.range(0) != 0);
}
void BM_RecordDib(benchmark::State& state) {
  Record(state, kHandlerDib, state.range(0) != 0);
}

// The compression alone, without the file.
void BM_CompressMjpeg(benchmark::State& state) {
  const std::vector<std::uint8_t> frame = CameraFrame(1);
  BitmapInfoHeader input;
  input.width = kWidth;
  input.height = kHeight;
  auto compressor = OpenCompressor(kHandlerMjpeg, input, std::uint32_t(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    compressor->Compress(frame.data(), true);
    size = compressor->Data().size();
    benchmark::DoNotOptimize(size);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
  state.counters["bytes/frame"] = double(size);
}

}  // namespace

// Argument: 1 for top-down frames (the live view's order), 0 for bottom-up.
BENCHMARK(BM_RecordMjpeg)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordDib)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument: the recorder's quality (0 .. 10000; the window's default is 8000).
BENCHMARK(BM_CompressMjpeg)->Arg(5000)->Arg(8000)->Arg(10000)->Unit(benchmark::kMillisecond);
