// PreviewThread: turns the camera thread's "frame ready" signal into a render
// on the main thread, so that the device library's thread never waits for
// drawing. One slot: at most one frame is in flight; a frame that arrives
// while a render is pending is dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

#include "platform/win/WinTypes.h"
#include "viewer/frame/Semaphore.h"

// "SemPreviewThread": initial 0, maximum 1. It lives as long as the process,
// so that a frame callback may release it at any time.
extern TSemaphore* const PreviewSemaphore;
// 1 while a frame copied into RawPreviewBuffer waits for its render. The camera
// thread reads it with acquire ordering; both stores use release ordering.
extern std::atomic<int> PreviewPending;

// PreviewPending = 1, then one release; false when the release failed.
// Only the frame callback calls it, after copying the frame.
bool SignalPreview();

// The camera thread's side of the hand-off: when no render is pending, copies
// the frame (at most RawPreviewBufferSize bytes) into RawPreviewBuffer and
// signals the preview thread; returns false when the frame was dropped.
bool HandFrameToPreview(const BYTE* frame, std::size_t length);

// What the main thread renders; tests replace it. Default: PreviewFrameExtras
// and TFormMain::RenderPreview(true, true).
using PreviewRenderFunction = void (*)();
extern PreviewRenderFunction PreviewRender;

class PreviewThread {
 public:
  PreviewThread();
  ~PreviewThread();
  PreviewThread(const PreviewThread&) = delete;
  PreviewThread& operator=(const PreviewThread&) = delete;

  void Stop();
  bool Finished() const { return finished_.load(); }

  // Runs on the main thread: the handed frame is copied into RenderRawBuffer,
  // rendered, then PreviewPending = 0.
  static void DisplayFrame();

 private:
  void Execute();
  std::atomic<bool> finished_{false};
  std::thread thread_;
};
