#include "viewer/camera/Unitframecallback.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "viewer/camera/Unitlivebinding.h"
#include "viewer/camera/Unitrawfilters.h"
#include "viewer/still/Unitrawlut.h"

LiveFrameState LiveFrame;

std::shared_ptr<CorrectionData> MakeCorrectionData(ULONG mean) {
  auto data = std::make_shared<CorrectionData>();
  data->table.reset(new BYTE[CorrectionTableBytes]);
  std::memset(data->table.get(), 0, CorrectionTableBytes);
  data->mean = mean;
  return data;
}

const char* CorrectionNoticeText(CorrectionNotice notice) {
  switch (notice) {
    case CorrectionNotice::BlackFrame:
      return "Black Frame has now been captured...";
    case CorrectionNotice::ShadingFrame:
      return "Shading Correction Frame has now been captured...";
    case CorrectionNotice::SensorCorrection:
      return "Sensor Correction Data has now been acquired...";
  }
  return "";
}

LiveFrameState::LiveFrameState()
    : RawLuts(&LiveRawLuts),
      FrameAverageBuffer(LiveFrameMaxBytes, 0),
      BinningScratch(std::size_t(BinningScratchMaxWidth) * BinningScratchMaxHeight, 0) {}

namespace {

std::uint64_t PackSize(int width, int height) {
  return std::uint64_t(std::uint32_t(std::max(width, 0))) << 32 |
         std::uint32_t(std::max(height, 0));
}

void UnpackSize(std::uint64_t packed, int* width, int* height) {
  *width = int(packed >> 32);
  *height = int(packed & 0xFFFFFFFFu);
}

}  // namespace

void LiveFrameState::SetFrameSize(int width, int height) {
  frameSize_.store(PackSize(width, height), std::memory_order_release);
}

void LiveFrameState::FrameSize(int* width, int* height) const {
  UnpackSize(frameSize_.load(std::memory_order_acquire), width, height);
}

void LiveFrameState::SetSnapshotFrameSize(int width, int height) {
  snapshotFrameSize_.store(PackSize(width, height), std::memory_order_release);
}

void LiveFrameState::SnapshotFrameSize(int* width, int* height) const {
  UnpackSize(snapshotFrameSize_.load(std::memory_order_acquire), width, height);
}

// ---- Frame tag --------------------------------------------------------------------------------

int ReadFrameTag(const BYTE* data, int width, int height, int sampleBits, bool flat) {
  const std::int64_t count = flat ? std::int64_t(width) : std::int64_t(width) * height;
  if (count < 8 || (sampleBits != 8 && sampleBits != 16)) return 0;
  int tag = 0;
  for (int i = 0; i < 8; ++i) {
    const std::int64_t k = count - 8 + i;
    // 16-bit samples are little-endian: the lowest bit is in the first byte.
    const BYTE low = sampleBits == 8 ? data[k] : data[2 * k];
    tag = tag << 1 | (low & 1);
  }
  return tag;
}

void WriteFrameTag(BYTE* data, int width, int height, bool flat, int tag) {
  const std::int64_t count = flat ? std::int64_t(width) : std::int64_t(width) * height;
  if (count < 8) return;
  for (int i = 0; i < 8; ++i) {
    BYTE& s = data[count - 8 + i];
    const int bit = (tag >> (7 - i)) & 1;
    s = BYTE((s & ~1) | bit);
  }
}

// ---- Corrections ------------------------------------------------------------------------------

bool SubtractBlackFrame(BYTE* data, int width, int height, const BYTE* black, int borderRows,
                        int borderColumns) {
  const std::ptrdiff_t stride = std::ptrdiff_t(width) + borderColumns;
  for (int i = 0; i < height; ++i) {
    BYTE* __restrict row = data + (i + borderRows / 2) * stride + borderColumns / 2;
    const BYTE* __restrict k = black + std::ptrdiff_t(i) * width;
    for (int j = 0; j < width; ++j) row[j] = BYTE(k[j] < row[j] ? row[j] - k[j] : 0);
  }
  return true;
}

bool ApplyShadingCorrection(BYTE* data, int width, int height, const BYTE* gains, int borderRows,
                            int borderColumns, int bits, ULONG mean) {
  if (mean == 0) return false;
  const unsigned top = bits >= 16 ? 0xFFFFu : (1u << bits) - 1;
  const std::ptrdiff_t stride = std::ptrdiff_t(width) + borderColumns;
  for (int i = 0; i < height; ++i) {
    BYTE* __restrict row = data + (i + borderRows / 2) * stride + borderColumns / 2;
    const BYTE* __restrict g = gains + std::ptrdiff_t(i) * width;
    for (int j = 0; j < width; ++j) {
      const unsigned v = (unsigned(row[j]) * g[j]) >> 7;
      row[j] = BYTE(std::min(v, top));
    }
  }
  return true;
}

void AverageFrameSamples(BYTE* __restrict data, BYTE* __restrict accumulator, std::size_t n,
                         int frames) {
  if (frames <= 1) return;
  if (frames <= 256 && (frames & (frames - 1)) == 0) {
    // N a power of two: x <= 255 N fits 16 bits and the division is a shift.
    const std::uint16_t k = std::uint16_t(frames - 1);
    int shift = 0;
    while ((1 << shift) < frames) ++shift;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint16_t x = std::uint16_t(accumulator[i] * k + data[i]);
      const BYTE q = BYTE(x >> shift);
      accumulator[i] = q;
      data[i] = q;
    }
    return;
  }
  if (frames <= 256) {
    // x <= 255 N: x / N == (x * ceil(2^24 / N)) >> 24 exactly for N <= 256, and
    // the product stays below 2^32.
    const std::uint32_t k = std::uint32_t(frames) - 1;
    const std::uint32_t m = ((std::uint32_t(1) << 24) + k) / std::uint32_t(frames);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t x = accumulator[i] * k + data[i];
      const BYTE q = BYTE((x * m) >> 24);
      accumulator[i] = q;
      data[i] = q;
    }
    return;
  }
  const std::uint64_t k = std::uint64_t(frames) - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const BYTE q = BYTE((accumulator[i] * k + data[i]) / std::uint64_t(frames));
    accumulator[i] = q;
    data[i] = q;
  }
}

namespace {

// A new table holding `written` bytes from `source` and, after them, what the
// previous table held (zeros when there was none).
std::shared_ptr<CorrectionData> NextCorrection(const CorrectionData* previous, ULONG mean) {
  auto next = std::make_shared<CorrectionData>();
  next->table.reset(new BYTE[CorrectionTableBytes]);
  next->mean = mean;
  if (previous && previous->table)
    std::memcpy(next->table.get(), previous->table.get(), CorrectionTableBytes);
  else
    std::memset(next->table.get(), 0, CorrectionTableBytes);
  return next;
}

void Post(const LiveFrameState& s, CorrectionNotice notice) {
  if (s.PostNotice) s.PostNotice(notice);
}

// Copies up to the table's size of the frame as the new black frame.
void CaptureBlackFrame(LiveFrameState& s, const BYTE* data, ULONG length) {
  const std::shared_ptr<const CorrectionData> previous = s.Correction();
  auto next = NextCorrection(previous.get(), previous ? previous->mean : 0);
  std::memcpy(next->table.get(), data, std::min<std::size_t>(length, CorrectionTableBytes));
  s.PublishCorrection(std::move(next));
}

void BinFrame(LiveFrameState& s, BYTE* data, int w, int h) {
  const int mode = s.SoftwareBinning.load(std::memory_order_relaxed);
  if (mode < 0 || mode > 3) return;
  if (std::size_t(w) * std::size_t(h) > s.BinningScratch.size()) return;
  BYTE* scratch = s.BinningScratch.data();
  switch (mode) {
    case 0:
      BinningFilterBlue(scratch, data, unsigned(w), unsigned(h));
      break;
    case 1:
      BinningFilterGreen(scratch, data, unsigned(w), unsigned(h));
      break;
    case 2:
      BinningFilterRed(scratch, data, unsigned(w), unsigned(h));
      break;
    case 3:
      BinningFilterAll(scratch, data, unsigned(w), unsigned(h));
      break;
  }
}

// The corrections that work sample by sample; a null table or accumulator
// leaves its stage out.
struct SampleStages {
  const BYTE* black = nullptr;  // black frame, W x H
  const BYTE* gains = nullptr;  // gain table, W x H, with its mean
  ULONG mean = 0;
  BYTE* accumulator = nullptr;  // running average over the whole buffer
  int frames = 1;
  const RawLutSet* luts = nullptr;
};

// Black subtraction, shading and, when it divides by shifting, the running
// average of a run of samples: sample x gain <= 255 x 255 and
// accumulator x (N - 1) + sample <= 255 N (N <= 256) fit 16 bits.
template <bool Black, bool Shade, bool Average>
void CorrectRun(BYTE* __restrict row, const BYTE* __restrict black, const BYTE* __restrict gains,
                BYTE* __restrict accumulator, int n, std::uint16_t keep, int shift) {
  int j = 0;
#if defined(__SSE2__)
  // Sixteen samples a step: saturating subtraction; products in 16-bit lanes,
  // packed back with unsigned saturation (the clamp to 255).
  const __m128i zero = _mm_setzero_si128();
  const __m128i keepLanes = _mm_set1_epi16(std::int16_t(keep));
  const __m128i shiftCount = _mm_cvtsi32_si128(shift);
  for (; j + 16 <= n; j += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
    if constexpr (Black)
      v = _mm_subs_epu8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(black + j)));
    if constexpr (Shade) {
      const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gains + j));
      const __m128i lo = _mm_srli_epi16(
          _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(g, zero)), 7);
      const __m128i hi = _mm_srli_epi16(
          _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(g, zero)), 7);
      v = _mm_packus_epi16(lo, hi);
    }
    if constexpr (Average) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(accumulator + j));
      const __m128i lo = _mm_srl_epi16(
          _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), keepLanes),
                        _mm_unpacklo_epi8(v, zero)),
          shiftCount);
      const __m128i hi = _mm_srl_epi16(
          _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), keepLanes),
                        _mm_unpackhi_epi8(v, zero)),
          shiftCount);
      v = _mm_packus_epi16(lo, hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(accumulator + j), v);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + j), v);
  }
#endif
  for (; j < n; ++j) {
    unsigned v = row[j];
    if constexpr (Black) {
      const unsigned k = black[j];
      v = k < v ? v - k : 0;
    }
    if constexpr (Shade) v = std::min((v * gains[j]) >> 7, 255u);
    if constexpr (Average) {
      v = (accumulator[j] * unsigned(keep) + v) >> shift;
      accumulator[j] = BYTE(v);
    }
    row[j] = BYTE(v);
  }
}

using CorrectRunFn = void (*)(BYTE*, const BYTE*, const BYTE*, BYTE*, int, std::uint16_t, int);
// Indexed [black][shade][average by shift].
constexpr CorrectRunFn kCorrectRuns[2][2][2] = {
    {{CorrectRun<false, false, false>, CorrectRun<false, false, true>},
     {CorrectRun<false, true, false>, CorrectRun<false, true, true>}},
    {{CorrectRun<true, false, false>, CorrectRun<true, false, true>},
     {CorrectRun<true, true, false>, CorrectRun<true, true, true>}},
};

// Runs the stages in their order over a frame of w x h samples (b = 0) or
// bordered around it (b = 8). Each stage maps every sample on its own, so the
// frame is taken row by row, each row through all stages while it is in the
// cache. The black frame and the gains cover the image area; the average and
// the tables the whole buffer, the tables' sites counted from its first sample.
void RunSampleStages(const SampleStages& st, BYTE* data, int w, int h, int b) {
  if (!st.black && !st.gains && !st.accumulator && !st.luts) return;
  const std::ptrdiff_t stride = std::ptrdiff_t(w) + b;
  const int rows = h + b;
  const int top = b / 2, left = b / 2;  // first row and column of the image area
  const bool average = st.accumulator != nullptr;
  const bool byShift = average && st.frames <= 256 && (st.frames & (st.frames - 1)) == 0;
  int shift = 0;
  while (byShift && (1 << shift) < st.frames) ++shift;
  const std::uint16_t keep = std::uint16_t(byShift ? st.frames - 1 : 0);
  const CorrectRunFn image = kCorrectRuns[st.black != nullptr][st.gains != nullptr][byShift];
  const bool imageWork = st.black || st.gains || byShift;
  for (int r = 0; r < rows; ++r) {
    BYTE* row = data + r * stride;
    BYTE* acc = st.accumulator + (average ? r * stride : 0);
    if (r >= top && r < top + h) {
      const std::ptrdiff_t t = std::ptrdiff_t(r - top) * w;
      if (imageWork)
        image(row + left, st.black ? st.black + t : nullptr, st.gains ? st.gains + t : nullptr,
              acc + (average ? left : 0), w, keep, shift);
      if (byShift && b > 0) {
        CorrectRun<false, false, true>(row, nullptr, nullptr, acc, left, keep, shift);
        CorrectRun<false, false, true>(row + left + w, nullptr, nullptr, acc + left + w,
                                       int(stride) - left - w, keep, shift);
      }
    } else if (byShift) {
      CorrectRun<false, false, true>(row, nullptr, nullptr, acc, int(stride), keep, shift);
    }
    if (average && !byShift) AverageFrameSamples(row, acc, std::size_t(stride), st.frames);
    if (st.luts) MapRawRow(*st.luts, row, int(stride), r & 1);
  }
}

void HandOffPreview(LiveFrameState& s, const BYTE* data, int w, int h, bool bordered) {
  if (s.CaptureInProgress.load(std::memory_order_relaxed) > 0) return;
  if (!s.CBPreview.load(std::memory_order_relaxed)) return;
  if (!s.PreviewPending || !s.SignalPreview || !s.RawPreviewBuffer) return;
  if (s.PreviewPending->load(std::memory_order_acquire) != 0) return;
  const std::size_t bytes = std::size_t(w) * std::size_t(h);
  if (bytes > s.RawPreviewBufferSize) return;
  if (bordered) {
    // The image area, without the border.
    const std::size_t stride = std::size_t(w) + 8;
    for (int y = 0; y < h; ++y)
      std::memcpy(s.RawPreviewBuffer + std::size_t(y) * w, data + (y + 4) * stride + 4, w);
  } else {
    std::memcpy(s.RawPreviewBuffer, data, bytes);
  }
  s.SignalPreview();
}

}  // namespace

namespace {

// The corrections of one frame of w x h samples (plain) or bordered around it.
void ProcessFrame(LiveFrameState& s, BYTE* data, ULONG length, int w, int h) {
  // Entry test: no video playing, a known layout, plain frames not paused.
  if (s.VideoPlaying.load(std::memory_order_relaxed)) return;
  if (w <= 0 || h <= 0) return;
  const std::uint64_t plainLength = std::uint64_t(w) * std::uint64_t(h);
  const std::uint64_t borderedLength = std::uint64_t(w + 8) * std::uint64_t(h + 8);
  const bool plain = length == plainLength;
  const bool bordered = !plain && length == borderedLength;
  if (!plain && !bordered) return;  // matches neither layout: untouched
  if (plain && s.FrameProcessingPaused.load(std::memory_order_relaxed)) return;
  const int b = bordered ? 8 : 0;
  const std::size_t imageSamples = std::size_t(plainLength);

  // Counted; a bordered frame's tag is kept for the end.
  s.ReceivedFrameCount.fetch_add(1, std::memory_order_relaxed);
  const int tag = bordered ? ReadFrameTag(data, w + 8, h + 8, 8, false) : 0;
  const bool playSound = s.PlaySound.load(std::memory_order_relaxed);

  // Black-frame capture.
  if (s.BlackFrameRequest.exchange(false, std::memory_order_acq_rel)) {
    Post(s, CorrectionNotice::BlackFrame);
    CaptureBlackFrame(s, data, length);
    if (playSound) s.GrabSoundRequest.store(1, std::memory_order_relaxed);
  }

  // The per-sample corrections: black subtraction, shading, running average
  // and raw lookup tables, in this order.
  std::shared_ptr<const CorrectionData> correction = s.Correction();
  SampleStages stages;
  if ((s.EnableBlackFrameCompensation.load(std::memory_order_relaxed) ||
       s.BlackFrameCompSnapshot.load(std::memory_order_relaxed)) &&
      correction) {
    stages.black = correction->table.get();
  }
  const int frames = s.FrameAverageCount.load(std::memory_order_relaxed);
  if (frames > 1 && length <= s.FrameAverageBuffer.size()) {
    stages.accumulator = s.FrameAverageBuffer.data();
    stages.frames = frames;
  }
  // Read once: the whole frame is mapped by one set.
  const std::shared_ptr<const RawLutSet> luts = s.RawLuts ? s.RawLuts->Current() : nullptr;
  stages.luts = luts.get();
  const bool shade = s.EnableShadingCorrection.load(std::memory_order_relaxed) &&
                     (bordered || s.ShadeCorrectLiveFrames.load(std::memory_order_relaxed));

  // Gain-table capture, from the frame after black subtraction; the shading
  // that follows uses the new table.
  const bool shadingCapture = s.ShadingCaptureRequest.exchange(false, std::memory_order_acq_rel);
  const bool sensorCapture = s.SensorCorrectionRequest.exchange(false, std::memory_order_acq_rel);
  if (shadingCapture || sensorCapture) {
    SampleStages before;
    before.black = stages.black;
    RunSampleStages(before, data, w, h, b);
    stages.black = nullptr;
    if (shadingCapture) Post(s, CorrectionNotice::ShadingFrame);
    if (sensorCapture) Post(s, CorrectionNotice::SensorCorrection);
    std::uint64_t sum = 0;
    for (ULONG k = 0; k < length; ++k) {
      sum += data[k];
      if (data[k] == 0) data[k] = 1;
    }
    const ULONG mean = ULONG(sum / length);
    auto next = NextCorrection(correction.get(), mean);
    BYTE* table = next->table.get();
    const std::uint64_t scaled = std::uint64_t(mean) * 128;
    for (std::size_t k = 0; k < imageSamples; ++k)
      table[k] = BYTE(std::min<std::uint64_t>(scaled / data[k], 255));  // gains above 255 clamp
    correction = std::move(next);
    s.PublishCorrection(correction);
    if (playSound) s.GrabSoundRequest.store(1, std::memory_order_relaxed);
  }
  if (shade && correction && correction->mean != 0) {
    stages.gains = correction->table.get();
    stages.mean = correction->mean;
  }
  RunSampleStages(stages, data, w, h, b);
  correction.reset();

  // Software binning (on the start of the buffer as a W x H frame).
  BinFrame(s, data, w, h);

  // Auto-calibration measurement.
  if (!s.HighResBuildActive.load(std::memory_order_relaxed)) {
    if (AutoCalibrationHook hook = s.AutoCalibration.load(std::memory_order_acquire))
      hook(data, w, h);
  }

  // Heartbeat.
  if (s.PostHeartbeat) s.PostHeartbeat();

  // The tag survives the corrections.
  if (bordered) WriteFrameTag(data, w + 8, h + 8, false, tag);

  // Preview hand-off, for frames of the live size.
  int liveWidth = 0, liveHeight = 0;
  s.FrameSize(&liveWidth, &liveHeight);
  if (w == liveWidth && h == liveHeight) HandOffPreview(s, data, w, h, bordered);
}

}  // namespace

void ProcessCameraFrame(void* context, BYTE* data, ULONG length) {
  if (!context || !data) return;
  LiveFrameState& s = *static_cast<LiveFrameState*>(context);
  int w = 0, h = 0;
  s.FrameSize(&w, &h);
  ProcessFrame(s, data, length, w, h);
}

void StreamingFrameCallback(void* context, BYTE* data, ULONG length) {
  ProcessCameraFrame(context, data, length);
}

void SnapshotFrameCallback(void* context, BYTE* data, ULONG length) {
  if (!context || !data) return;
  LiveFrameState& s = *static_cast<LiveFrameState*>(context);
  if (s.SnapshotBlackFrameRequest.exchange(false, std::memory_order_acq_rel)) {
    CaptureBlackFrame(s, data, length);
    Post(s, CorrectionNotice::BlackFrame);
    return;
  }
  int w = 0, h = 0;
  s.SnapshotFrameSize(&w, &h);
  if (w <= 0 || h <= 0) s.FrameSize(&w, &h);
  ProcessFrame(s, data, length, w, h);
}

void RequestSnapshotBlackFrame(LiveFrameState& state) {
  state.SnapshotBlackFrameRequest.store(true, std::memory_order_release);
}

void RegisterAutoCalibrationHook(AutoCalibrationHook hook, LiveFrameState& state) {
  state.AutoCalibration.store(hook, std::memory_order_release);
}

CallbackSwitch EnableFrameCallbacks(bool on, LiveCameraBinding& binding, LiveFrameState& state,
                                    bool hasSnapshotMode, int& streamingId, int& snapshotId) {
  const QvcamHandle camera = binding.CurrentCamera();
  if (camera == 0) return CallbackSwitch::Unchanged;
  if (on && streamingId == -1) {
    streamingId = binding.AddStreamingCallback(camera, StreamingFrameCallback, &state);
    if (streamingId < 0) streamingId = -1;
    if (hasSnapshotMode && snapshotId == -1) {
      snapshotId = binding.AddSnapshotCallback(camera, SnapshotFrameCallback, &state);
      if (snapshotId < 0) snapshotId = -1;
    }
    return streamingId != -1 ? CallbackSwitch::Registered : CallbackSwitch::Unchanged;
  }
  if (!on && streamingId != -1) {
    binding.RemoveStreamingCallback(camera, streamingId);
    streamingId = -1;
    return CallbackSwitch::Removed;
  }
  return CallbackSwitch::Unchanged;
}
