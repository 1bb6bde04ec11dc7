// A camera binding that records every call as a line of text.
#pragma once

#include <string>
#include <vector>

#include "viewer/camera/Unitlivebinding.h"

// Nothing here reaches a camera. Apart from CurrentCamera, a call appends its line to calls before
// it returns, so a test can compare both the calls made and their order, and most results come
// from public fields the test sets beforehand. CurrentCamera leaves no line, so calls stays empty
// when code asks for the handle and then does nothing.
class FakeLiveBinding : public LiveCameraBinding {
 public:
  QvcamHandle camera = 7;
  // The same id is returned on every call until a test changes it; -1 plays a failed registration.
  LONG nextStreamingId = 3;
  LONG nextSnapshotId = 4;
  bool setFormatResult = true;
  bool convertResult = true;
  std::vector<std::string> calls;
  QvcamFrameFormat lastFormat;
  float lastRate = 0;
  void* streamingContext = nullptr;
  QvcamFrameCallback streamingCallback = nullptr;
  QvcamConversionParams lastParams;
  int addSnapshotCount = 0;

  QvcamHandle CurrentCamera() override { return camera; }
  LONG AddStreamingCallback(QvcamHandle c, QvcamFrameCallback cb, void* context) override {
    calls.push_back("AddStreaming " + std::to_string(c));
    streamingCallback = cb;
    streamingContext = context;
    return nextStreamingId;
  }
  // Callback and context are dropped here; the counter shows whether a second registration took
  // place.
  LONG AddSnapshotCallback(QvcamHandle c, QvcamFrameCallback, void*) override {
    calls.push_back("AddSnapshot " + std::to_string(c));
    ++addSnapshotCount;
    return nextSnapshotId;
  }
  bool RemoveStreamingCallback(QvcamHandle c, LONG id) override {
    calls.push_back("RemoveStreaming " + std::to_string(c) + " " + std::to_string(id));
    return true;
  }
  bool StreamVideoControl(QvcamHandle, ULONG control, QvcamHwnd) override {
    calls.push_back("Stream " + std::to_string(control));
    return true;
  }
  bool CreateDisplayWindow(QvcamHandle, const char* title, ULONG style, int x, int y, int w, int h,
                           QvcamHwnd, void*) override {
    calls.push_back("CreateWindow '" + std::string(title) + "' " + std::to_string(style) + " " +
                    std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                    std::to_string(h));
    return true;
  }
  bool DestroyDisplayWindow(QvcamHandle) override {
    calls.push_back("DestroyWindow");
    return true;
  }
  bool SetFormat(QvcamHandle, const QvcamFrameFormat* format, float rate) override {
    calls.push_back("SetFormat");
    // Copies the struct, so format must not be null, and stores it even when setFormatResult is
    // false.
    lastFormat = *format;
    lastRate = rate;
    return setFormatResult;
  }
  ULONG GetLastError() override {
    calls.push_back("GetLastError");
    return 5;
  }
  bool ConvertFrameToRgb24(QvcamHandle, BYTE* rgbOut, BYTE*, ULONG width, ULONG height,
                           ULONG pixelFormat, QvcamConversionParams* params) override {
    calls.push_back("Convert " + std::to_string(width) + "x" + std::to_string(height) + " " +
                    std::to_string(pixelFormat));
    lastParams = *params;
    // Writes width * height * 3 bytes, 12 for a 2 x 2 frame, so rgbOut must hold that many; with
    // convertResult false it stays as it was.
    if (convertResult)
      for (ULONG i = 0; i < width * height * 3; ++i) rgbOut[i] = 77;
    return convertResult;
  }
};
