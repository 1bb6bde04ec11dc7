// The live view's binding over the viewer's camera binding WrapBrcam. Header
// only: the main window includes it where it wires the live view.
#pragma once

#include "viewer/camera/Unitlivebinding.h"
#include "viewer/camera/Unitwrapbrcam.h"

// A forwarder without state of its own. Apart from CurrentCamera, each method reads the global
// WrapBrcam at the time of the call and passes its arguments and result through unchanged, so
// WrapBrcam must exist before the first of these calls, and an object made earlier follows a later
// change of the pointer.
class LiveWrapBinding final : public LiveCameraBinding {
 public:
  // Read afresh on each call, so a camera opened or closed after this object was made is seen at
  // once. This one works without WrapBrcam.
  QvcamHandle CurrentCamera() override { return CurrentCameraHandle; }
  LONG AddStreamingCallback(QvcamHandle camera, QvcamFrameCallback callback,
                            void* context) override {
    return WrapBrcam->AddStreamingCallback(camera, callback, context);
  }
  LONG AddSnapshotCallback(QvcamHandle camera, QvcamFrameCallback callback,
                           void* context) override {
    return WrapBrcam->AddSnapshotCallback(camera, callback, context);
  }
  bool RemoveStreamingCallback(QvcamHandle camera, LONG id) override {
    return WrapBrcam->RemoveStreamingCallback(camera, id);
  }
  bool StreamVideoControl(QvcamHandle camera, ULONG control, QvcamHwnd window) override {
    return WrapBrcam->StreamVideoControl(camera, control, window);
  }
  bool CreateDisplayWindow(QvcamHandle camera, const char* title, ULONG style, int x, int y,
                           int width, int height, QvcamHwnd parent, void* id) override {
    return WrapBrcam->CreateDisplayWindow(camera, title, style, x, y, width, height, parent, id);
  }
  bool DestroyDisplayWindow(QvcamHandle camera) override {
    return WrapBrcam->DestroyDisplayWindow(camera);
  }
  bool SetFormat(QvcamHandle camera, const QvcamFrameFormat* format, float frameRate) override {
    return WrapBrcam->SetFormat(camera, format, frameRate);
  }
  ULONG GetLastError() override { return WrapBrcam->GetLastError(); }
  bool ConvertFrameToRgb24(QvcamHandle camera, BYTE* rgbOut, BYTE* rawIn, ULONG width, ULONG height,
                           ULONG pixelFormat, QvcamConversionParams* params) override {
    // The live view's conversion ends here, called from the function that ConversionThroughBinding
    // returns, with a pixel format of 0.
    return WrapBrcam->ConvertFrameToRgb24(camera, rgbOut, rawIn, width, height, pixelFormat,
                                          params);
  }
};
