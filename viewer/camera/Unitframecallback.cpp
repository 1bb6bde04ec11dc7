#include "viewer/camera/Unitframecallback.h"

#include <algorithm>
#include <cstring>

#include "viewer/camera/Unitlivebinding.h"
#include "viewer/camera/Unitrawfilters.h"
#include "viewer/still/Unitrawlut.h"

LiveFrameState LiveFrame;

std::shared_ptr<CorrectionData> MakeCorrectionData(ULONG mean) {
  auto data = std::make_shared<CorrectionData>();
  data->table.reset(new BYTE[CorrectionTableBytes]());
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

  // Black subtraction.
  std::shared_ptr<const CorrectionData> correction = s.Correction();
  if ((s.EnableBlackFrameCompensation.load(std::memory_order_relaxed) ||
       s.BlackFrameCompSnapshot.load(std::memory_order_relaxed)) &&
      correction) {
    SubtractBlackFrame(data, w, h, correction->table.get(), b, b);
  }

  // Gain-table capture.
  const bool shadingCapture = s.ShadingCaptureRequest.exchange(false, std::memory_order_acq_rel);
  const bool sensorCapture = s.SensorCorrectionRequest.exchange(false, std::memory_order_acq_rel);
  if (shadingCapture || sensorCapture) {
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

  // Shading correction.
  if (s.EnableShadingCorrection.load(std::memory_order_relaxed) &&
      (bordered || s.ShadeCorrectLiveFrames.load(std::memory_order_relaxed)) && correction) {
    ApplyShadingCorrection(data, w, h, correction->table.get(), b, b, 8, correction->mean);
  }
  correction.reset();

  // Running average.
  const int frames = s.FrameAverageCount.load(std::memory_order_relaxed);
  if (frames > 1 && length <= s.FrameAverageBuffer.size())
    AverageFrameSamples(data, s.FrameAverageBuffer.data(), length, frames);

  // Raw lookup tables.
  if (s.RawLuts) ApplyRawLUTFrom(*s.RawLuts, data, length, w + b, h + b);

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
