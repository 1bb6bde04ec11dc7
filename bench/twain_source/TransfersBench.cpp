// Preparation of the still for a transfer, and the native and memory
// transfers of it, in pixels per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/win/GlobalMemory.h"
#include "twain_source/Twainsource.h"
#include "twain_source/Udsheadless.h"

namespace {

// Times the source's image path on a synthetic 24-bit still. BM_PrepareImage drives a window of
// its own, while the two transfer benchmarks go through DS_Entry after Ready has opened and
// enabled the source. Each iteration counts as 5120 x 4096 = 20,971,520 items.
constexpr int kWidth = 5120;
constexpr int kHeight = 4096;

TDibBitmap Still() {
  TDibBitmap b;
  b.Create(kWidth, kHeight, 24);
  // Each row holds the low byte of its number, so row 255 is white and row 256 black again.
  for (int y = 0; y < kHeight; ++y) std::memset(b.Row(y), y & 0xFF, std::size_t(b.RowBytes()));
  return b;
}

// The layer with an image ready (state 6).
struct Ready {
  // Kept as a member because the transfers and the closing call pass the same identity.
  TW_IDENTITY app{};
  Ready() {
    app.Id = 7;
    TW_IDENTITY ds{};
    DS_Entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &ds);
    TW_USERINTERFACE ui{};
    ui.ShowUI = 1;
    DS_Entry(&app, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    // The image is set before the ready notification, so a transfer finds it in place.
    FormSource->SetSourceBitmap(Still());
    TWAINSource->OnNotifyXferReady();
  }
  ~Ready() {
    TW_IDENTITY ds{};
    DS_Entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &ds);
  }
};

void BM_PrepareImage(benchmark::State& state) {
  THeadlessSourceWindow window;
  window.SetSourceBitmap(Still());
  for (auto _ : state) {
    window.ClearImageStream();
    benchmark::DoNotOptimize(window.PrepareImage());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PrepareImage)->Unit(benchmark::kMillisecond);

void BM_NativeTransfer(benchmark::State& state) {
  Ready ready;
  for (auto _ : state) {
    TW_HANDLE dib = nullptr;
    DS_Entry(&ready.app, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
    // The caller owns the returned handle. Freeing it here is timed too, and keeps images of about
    // 60 MiB from piling up.
    GlobalFree(dib);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_NativeTransfer)->Unit(benchmark::kMillisecond);

// Strips of the given size, from the set-up to the last strip.
void BM_MemoryTransfer(benchmark::State& state) {
  Ready ready;
  std::vector<std::uint8_t> buffer(std::size_t(state.range(0)));
  for (auto _ : state) {
    TW_SETUPMEMXFER setup{};
    DS_Entry(&ready.app, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
    for (;;) {
      TW_IMAGEMEMXFER x{};
      x.Memory.Length = TW_UINT32(buffer.size());
      x.Memory.TheMem = buffer.data();
      // Any code but TWRC_SUCCESS ends the loop, including TWRC_XFERDONE, which TWAIN returns with
      // the last strip.
      if (DS_Entry(&ready.app, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x) != TWRC_SUCCESS) break;
    }
    TWAINSource->ResetMemXfer();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
// Buffers of 245,760 bytes (16 rows, so 256 strips if each is filled) and 62,914,560 bytes (the
// whole image).
BENCHMARK(BM_MemoryTransfer)->Arg(kWidth * 3 * 16)->Arg(kWidth * 3 * kHeight)->Unit(benchmark::kMillisecond);

}  // namespace
