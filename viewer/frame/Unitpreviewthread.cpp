/*
 * Carries camera frames to the main thread through one buffer, one flag and one semaphore.
 * HandFrameToPreview fills the buffer, sets the flag and releases the semaphore; the worker wakes
 * and has DisplayFrame run on the main thread. That copies the frame on, renders it and clears the
 * flag, which opens the buffer for the next frame.
 */
#include "viewer/frame/Unitpreviewthread.h"

#include <algorithm>
#include <cstring>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Unitmain.h"

// Never destroyed: a late frame callback may still reach it while the process ends.
TSemaphore* const PreviewSemaphore = new TSemaphore(0, 1);
std::atomic<int> PreviewPending{0};

namespace {
void DefaultPreviewRender() {
  if (!FormMain) return;
  FormMain->PreviewFrameExtras();
  FormMain->RenderPreview(true, true);
}
}  // namespace

PreviewRenderFunction PreviewRender = DefaultPreviewRender;

bool SignalPreview() {
  // Set before the release, so the worker finds the flag set when it wakes.
  PreviewPending.store(1, std::memory_order_release);
  return PreviewSemaphore->Release();
}

bool HandFrameToPreview(const BYTE* frame, std::size_t length) {
  if (PreviewPending.load(std::memory_order_acquire) != 0 || !RawPreviewBuffer) return false;
  std::memcpy(RawPreviewBuffer, frame, std::min(length, RawPreviewBufferSize));
  return SignalPreview();
}

PreviewThread::PreviewThread() {
  PreviewSemaphore->Reset();
  thread_ = std::thread([this] { Execute(); });
}

PreviewThread::~PreviewThread() {
  Stop();
}

void PreviewThread::Stop() {
  // Makes Wait return false, which ends the worker's loop; without it the join could wait forever.
  // The joinable test lets the destructor repeat an explicit Stop.
  PreviewSemaphore->Interrupt();
  if (thread_.joinable()) thread_.join();
}

void PreviewThread::Execute() {
  for (;;) {
    if (!PreviewSemaphore->Wait()) break;  // woken at exit
    if (PreviewPending.load(std::memory_order_acquire) > 0)
      vcl::Synchronize([] { DisplayFrame(); });
  }
  finished_.store(true);
}

void PreviewThread::DisplayFrame() {
  // The camera thread does not write RawPreviewBuffer while the frame is pending.
  if (RawPreviewBuffer && RenderRawBuffer) {
    // One byte per pixel; a negative dimension counts as zero.
    const std::size_t bytes =
        std::size_t(std::max(ImageWidth, 0)) * std::size_t(std::max(ImageHeight, 0));
    std::memcpy(RenderRawBuffer, RawPreviewBuffer, std::min(bytes, RawPreviewBufferSize));
    RenderRawWidth = ImageWidth;
    RenderRawHeight = ImageHeight;
  }
  PreviewRender();
  PreviewPending.store(0, std::memory_order_release);
}
