// The camera's frame callbacks and the live corrections. Every frame the
// camera library delivers is corrected in place on the device library's
// thread (black frame, shading, running average, raw lookup tables, software
// binning), feeds the auto-calibration hook, and, when the preview is idle, is
// copied for display.
//
// All state the callback reads or writes lives in one LiveFrameState record;
// the viewer's record is the global LiveFrame, registered as the callbacks'
// context. The main thread writes the switches and requests (atomics), the
// frame size (SetFrameSize) and the correction data (published whole, under a
// lock held only to swap a pointer); the camera thread never waits for it
// otherwise: notices and the heartbeat go through the Post hooks, which must
// only post.
//
// Frame layouts (W x H = the current frame size, 8-bit samples):
//   plain     length W x H, stride W;
//   bordered  length (W + 8) x (H + 8), image area rows and columns 4 .. +3,
//             an 8-bit tag in the lowest bits of the last 8 samples.
// A frame of any other length is left untouched.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/Published.h"
#include "platform/win/WinTypes.h"
#include "viewer/camera/Qvcamrecords.h"

class LiveCameraBinding;
struct RawLutSet;
using RawLutPublisher = Published<RawLutSet>;

// Size of the correction table: MaxImageWidth x MaxImageHeight bytes.
inline constexpr std::size_t CorrectionTableBytes = std::size_t(5120) * 4096;
// The largest frame the callback's own buffers are sized for (bordered
// 2048 x 1536).
inline constexpr std::size_t LiveFrameMaxBytes = std::size_t(2048 + 8) * (1536 + 8);

// The black frame (raw samples) or the gain table (128 = 1.0) with the mean
// grey of the frame the gains came from (0 = no gain table). Never changed
// once published.
struct CorrectionData {
  std::unique_ptr<BYTE[]> table;  // CorrectionTableBytes
  ULONG mean = 0;
};
// A table of CorrectionTableBytes bytes, all zero.
std::shared_ptr<CorrectionData> MakeCorrectionData(ULONG mean = 0);

// The notices the callback hands to the main thread.
enum class CorrectionNotice { BlackFrame, ShadingFrame, SensorCorrection };
// "Black Frame has now been captured..." and the two others.
const char* CorrectionNoticeText(CorrectionNotice notice);

// The auto-calibration measurement (reads the frame, may mark it).
using AutoCalibrationHook = void (*)(BYTE* data, int width, int height);

class LiveFrameState {
 public:
  LiveFrameState();
  LiveFrameState(const LiveFrameState&) = delete;
  LiveFrameState& operator=(const LiveFrameState&) = delete;

  // ---- Frame size (ImageWidth x ImageHeight), set by the main thread.
  void SetFrameSize(int width, int height);
  void FrameSize(int* width, int* height) const;
  // ---- Size of the frames of a snapshot (the still record's window), set
  // before the capture; 0 x 0: the live size.
  void SetSnapshotFrameSize(int width, int height);
  void SnapshotFrameSize(int* width, int* height) const;

  // ---- Switches: atomic mirrors of the main thread's controls.
  std::atomic<bool> VideoPlaying{false};
  std::atomic<bool> FrameProcessingPaused{false};
  std::atomic<bool> EnableBlackFrameCompensation{false};
  std::atomic<bool> BlackFrameCompSnapshot{false};  // CheckBoxBlackFrameCompSnapshot
  std::atomic<bool> EnableShadingCorrection{false};
  std::atomic<bool> ShadeCorrectLiveFrames{true};
  std::atomic<bool> PlaySound{false};  // PlaySoundwhenimagegrabbed1
  std::atomic<bool> CBPreview{false};  // CBPreview1, preview by frame callback
  std::atomic<bool> HighResBuildActive{false};
  std::atomic<int> CaptureInProgress{0};
  std::atomic<int> FrameAverageCount{1};  // 1 or less: off
  std::atomic<int> SoftwareBinning{-1};   // -1 off, 0 blue, 1 green, 2 red, 3 all

  // ---- One-shot requests: set by the main thread, cleared by the frame that serves them.
  std::atomic<bool> BlackFrameRequest{false};
  std::atomic<bool> ShadingCaptureRequest{false};
  std::atomic<bool> SensorCorrectionRequest{false};
  std::atomic<bool> SnapshotBlackFrameRequest{false};

  // ---- Written by the callback.
  std::atomic<int> ReceivedFrameCount{0};  // read and reset by the main thread
  std::atomic<int> GrabSoundRequest{0};    // 1 = capture sound; consumed by the main thread

  // ---- Correction data, replaced whole.
  std::shared_ptr<const CorrectionData> Correction() const { return correction_.Current(); }
  void PublishCorrection(std::shared_ptr<const CorrectionData> data) {
    correction_.Publish(std::move(data));
  }

  // ---- Where the raw lookup tables come from (the viewer's LiveRawLuts).
  const RawLutPublisher* RawLuts = nullptr;

  // ---- Preview hand-off (the preview thread's buffer, flag and signal).
  BYTE* RawPreviewBuffer = nullptr;
  std::size_t RawPreviewBufferSize = 0;
  std::atomic<int>* PreviewPending = nullptr;
  std::function<void()> SignalPreview;

  // ---- Posting to the main thread; set before the callbacks are registered.
  std::function<void(CorrectionNotice)> PostNotice;
  std::function<void()> PostHeartbeat;  // flip PanelGotImage, when the window exists

  // ---- The auto-calibration hook; empty until the calibration registers it.
  std::atomic<AutoCalibrationHook> AutoCalibration{nullptr};

  // ---- Camera thread only.
  std::vector<BYTE> FrameAverageBuffer;  // running-average accumulator, zeroed once
  std::vector<BYTE> BinningScratch;

 private:
  std::atomic<std::uint64_t> frameSize_{0};
  std::atomic<std::uint64_t> snapshotFrameSize_{0};
  Published<CorrectionData> correction_;
};

// The viewer's record (the callbacks' context).
extern LiveFrameState LiveFrame;

// ---- Frame tag
// flat false: the sample count is width x height; flat true: width is the count.
// sampleBits 8 or 16 (lowest bit of each of the last 8 samples, the first of
// them the tag's bit 7); any other size, or fewer than 8 samples, reads 0.
int ReadFrameTag(const BYTE* data, int width, int height, int sampleBits, bool flat);
void WriteFrameTag(BYTE* data, int width, int height, bool flat, int tag);

// ---- Correction helpers. Row i, column j of the image is frame sample
// (i + borderRows / 2) x (width + borderColumns) + borderColumns / 2 + j and table
// entry i x width + j.
// sample := sample - black when black < sample, else 0. Always true.
bool SubtractBlackFrame(BYTE* data, int width, int height, const BYTE* black, int borderRows,
                        int borderColumns);
// sample := min((sample x gain) >> 7, 2^bits - 1); false without touching the
// frame when mean is 0 (no gain table).
bool ApplyShadingCorrection(BYTE* data, int width, int height, const BYTE* gains, int borderRows,
                            int borderColumns, int bits, ULONG mean);
// Running average of n samples with N frames: acc := (acc x (N - 1) + sample) / N,
// truncated; sample := acc.
void AverageFrameSamples(BYTE* data, BYTE* accumulator, std::size_t n, int frames);

// ---- The callbacks (QvcamFrameCallback); context is a LiveFrameState.
void StreamingFrameCallback(void* context, BYTE* data, ULONG length);
// A snapshot frame is processed with the snapshot's own size; only a frame of
// the live size is handed to the preview.
void SnapshotFrameCallback(void* context, BYTE* data, ULONG length);
void ProcessCameraFrame(void* context, BYTE* data, ULONG length);
// The snapshot settings window's request: the next snapshot frame becomes the
// black frame.
void RequestSnapshotBlackFrame(LiveFrameState& state = LiveFrame);
// Registers the auto-calibration measurement (null removes it).
void RegisterAutoCalibrationHook(AutoCalibrationHook hook, LiveFrameState& state = LiveFrame);

// ---- Registration of the callbacks (main thread).
enum class CallbackSwitch {
  Unchanged,   // nothing registered or removed (no camera, failure, nothing to do)
  Registered,  // the streaming callback is registered now: show PanelGotImage, PanelPreviewTask
  Removed,     // removed: hide PanelGotImage, show PanelPreviewTask
};
// On: registers the streaming callback when streamingId is -1 and, for cameras
// with a snapshot path, the snapshot callback when snapshotId is -1; keeps the
// ids (-1 = failed). Off: removes the streaming callback; the snapshot callback
// stays until the camera closes. The state is the callbacks' context.
CallbackSwitch EnableFrameCallbacks(bool on, LiveCameraBinding& binding, LiveFrameState& state,
                                    bool hasSnapshotMode, int& streamingId, int& snapshotId);
