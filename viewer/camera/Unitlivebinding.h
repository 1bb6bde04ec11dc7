// The part of the camera binding that the live view uses: callbacks, stream
// control, display window, format and the library's RGB conversion. The main
// window passes an adapter over WrapBrcam (Unitlivewrapbinding.h); tests pass a
// recording fake.
#pragma once

#include "platform/win/WinTypes.h"
#include "viewer/camera/Qvcamrecords.h"

// Stream controls of StreamVideoControl.
inline constexpr ULONG StreamControlStop = 0;
inline constexpr ULONG StreamControlCallbacks = 1;
inline constexpr ULONG StreamControlWindow = 2;
inline constexpr ULONG StreamControlPause = 3;

// Window style of the device library's display window: child and visible.
inline constexpr ULONG DisplayWindowStyle = 0x40000000u | 0x10000000u;

class LiveCameraBinding {
 public:
  virtual ~LiveCameraBinding() = default;

  // The open camera, 0 = none.
  virtual QvcamHandle CurrentCamera() = 0;

  virtual LONG AddStreamingCallback(QvcamHandle camera, QvcamFrameCallback callback,
                                    void* context) = 0;
  virtual LONG AddSnapshotCallback(QvcamHandle camera, QvcamFrameCallback callback,
                                   void* context) = 0;
  virtual bool RemoveStreamingCallback(QvcamHandle camera, LONG id) = 0;

  virtual bool StreamVideoControl(QvcamHandle camera, ULONG control, QvcamHwnd window) = 0;
  virtual bool CreateDisplayWindow(QvcamHandle camera, const char* title, ULONG style, int x, int y,
                                   int width, int height, QvcamHwnd parent, void* id) = 0;
  virtual bool DestroyDisplayWindow(QvcamHandle camera) = 0;

  virtual bool SetFormat(QvcamHandle camera, const QvcamFrameFormat* format, float frameRate) = 0;
  // Fetches (and logs) the library's last error code.
  virtual ULONG GetLastError() = 0;

  virtual bool ConvertFrameToRgb24(QvcamHandle camera, BYTE* rgbOut, BYTE* rawIn, ULONG width,
                                   ULONG height, ULONG pixelFormat,
                                   QvcamConversionParams* params) = 0;
};
