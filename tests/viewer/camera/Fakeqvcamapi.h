// A stand-in for the camera library that the binding tests load by name. It
// answers from a state block the test sets and records what it was called
// with. QvcamCameraOpenExt is left out on purpose (a missing export).
#pragma once

#include <cstdint>

struct FakeQvcamState {
  // Answers.
  std::int32_t numCameras = 1;
  std::uint32_t openHandle = 0x51;  // handle for camera 1; 0 = open fails
  std::uint32_t rawId = 160;
  std::int32_t getIdResult = 1;
  std::uint32_t lastError = 0;
  std::int32_t boolResult = 1;  // result of the calls that answer a BOOL
  std::int32_t callbackId = 7;  // QvcamAddStreamingCallback
  float propertyValue = 1.0f;
  std::int32_t propertyFlags = 0;
  float rates[5] = {30.0f, 15.0f, 7.5f, 3.75f, 1.875f};
  std::uint32_t version[6] = {0x01020003, 0x020500A0, 0x01000603, 0x01010002, 16000001, 0};
  // Records.
  int calls = 0;  // every export call
  std::uint32_t lastHandle = 0;
  std::uint32_t lastProperty = 0;
  float lastValue = 0;
  std::int32_t lastFlags = 0;
  std::uint32_t window[4] = {};
  std::uint8_t lastByte = 0;
  std::uint32_t lastCount = 0;
  int closeCalls = 0;
};

extern "C" FakeQvcamState* FakeQvcamStateBlock();
