// The camera library stand-in of the binding tests (see Fakeqvcamapi.h).
#include "tests/viewer/camera/Fakeqvcamapi.h"

#include <cstring>

// C linkage keeps each name unmangled so that a lookup by string finds it, and default visibility
// keeps it exported even when the build hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// One object for the loaded library: the test sets the answers and reads the records through the
// pointer that FakeQvcamStateBlock returns.
FakeQvcamState state;
// Exports without a handle argument pass 0, which overwrites lastHandle, so a test has to read it
// before such a call.
void Called(std::uint32_t handle) {
  ++state.calls;
  state.lastHandle = handle;
}
}  // namespace

// Skips Called, so that fetching the block does not change the call count.
EXPORT FakeQvcamState* FakeQvcamStateBlock() {
  return &state;
}

EXPORT std::int32_t QvcamNumCameras() {
  Called(0);
  return state.numCameras;
}
// Camera number 1 is the sole one that opens; number 2 gives 0 whatever openHandle holds, and the
// requested number is not recorded.
EXPORT std::uint32_t QvcamCameraOpen(std::uint32_t number) {
  Called(0);
  return number == 1 ? state.openHandle : 0;
}
EXPORT std::int32_t QvcamCameraClose(std::uint32_t h) {
  Called(h);
  ++state.closeCalls;
  return state.boolResult;
}
EXPORT std::int32_t QvcamCameraReset(std::uint32_t h) {
  Called(h);
  return state.boolResult;
}
EXPORT std::int32_t QvcamQueryVersion(std::uint32_t h, std::uint32_t* info) {
  Called(h);
  // All six words (24 bytes) are copied even when boolResult is 0, so info must have room for them
  // and a failure shows in the result alone.
  std::memcpy(info, state.version, sizeof state.version);
  return state.boolResult;
}
EXPORT std::int32_t QvcamQueryExternInterface(std::uint32_t h, std::uint32_t* kind) {
  Called(h);
  *kind = 2;
  return state.boolResult;
}
// The id is stored even when getIdResult is 0, so a test can see what the binding does with it
// after a failed call.
EXPORT std::int32_t QvcamGetCameraId(std::uint32_t h, std::uint32_t* id) {
  Called(h);
  *id = state.rawId;
  return state.getIdResult;
}
EXPORT std::uint32_t QvcamGetLastError() {
  Called(0);
  return state.lastError;
}
EXPORT std::uint32_t QvcamVersionAPI() {
  Called(0);
  return 0x1063;
}
EXPORT std::int32_t QvcamGetProperty(std::uint32_t h, std::uint32_t p, float* v, std::int32_t* f) {
  Called(h);
  state.lastProperty = p;
  *v = state.propertyValue;
  *f = state.propertyFlags;
  return state.boolResult;
}
EXPORT std::int32_t QvcamSetProperty(std::uint32_t h, std::uint32_t p, float v, std::int32_t f) {
  Called(h);
  state.lastProperty = p;
  state.lastValue = v;
  state.lastFlags = f;
  return state.boolResult;
}
EXPORT std::int32_t QvcamPropertyRange(std::uint32_t h, std::uint32_t p, float* min, float* max,
                                       float* def, std::int32_t* f) {
  Called(h);
  state.lastProperty = p;
  *min = 0.1f;
  *max = 6000.0f;
  *def = 20.0f;
  *f = state.propertyFlags;
  return state.boolResult;
}
EXPORT std::int32_t QvcamSetFormat(std::uint32_t h, const void*, float) {
  Called(h);
  return state.boolResult;
}
EXPORT std::int32_t QvcamGetFormat(std::uint32_t h, void*, float* rate) {
  Called(h);
  *rate = 12.0f;
  return state.boolResult;
}
EXPORT std::uint32_t QvcamEnumAvailableFrameRates(std::uint32_t h, std::uint32_t count,
                                                  float* rates) {
  Called(h);
  state.lastCount = count;
  // The limit of 5 is the size of state.rates: a count of 8 writes five floats, leaves the other
  // three as they were and still returns 8.
  for (std::uint32_t i = 0; i < count && i < 5; ++i) rates[i] = state.rates[i];
  return count;
}
EXPORT std::int32_t QvcamStreamVideoControl(std::uint32_t h, std::uint32_t, void*) {
  Called(h);
  return state.boolResult;
}
EXPORT std::int32_t QvcamAddStreamingCallback(std::uint32_t h, void*, void*) {
  Called(h);
  return state.callbackId;
}
EXPORT std::int32_t QvcamOneShotAutoExposure(std::uint32_t h, std::uint32_t target, std::uint32_t x,
                                             std::uint32_t y, std::uint32_t w, std::uint32_t hh) {
  Called(h);
  // Keeps the low eight bits: 200 stays 200, 256 would read as 0.
  state.lastByte = std::uint8_t(target);
  state.window[0] = x;
  state.window[1] = y;
  state.window[2] = w;
  state.window[3] = hh;
  return state.boolResult;
}
EXPORT std::int32_t QvcamOneShotAutoWhiteBalance(std::uint32_t h, std::uint32_t x, std::uint32_t y,
                                                 std::uint32_t w, std::uint32_t hh) {
  Called(h);
  state.window[0] = x;
  state.window[1] = y;
  state.window[2] = w;
  state.window[3] = hh;
  return state.boolResult;
}
EXPORT std::int32_t QvcamOneShotAutoWhiteBalanceEx(std::uint32_t h, float, float, std::uint32_t x,
                                                   std::uint32_t y, std::uint32_t w,
                                                   std::uint32_t hh) {
  Called(h);
  state.window[0] = x;
  state.window[1] = y;
  state.window[2] = w;
  state.window[3] = hh;
  return state.boolResult;
}
// The address shares lastProperty with the property calls, so a test sees there whichever call
// came last.
EXPORT std::int32_t QvcamFpgaWrite(std::uint32_t h, std::uint32_t address, std::uint32_t value) {
  Called(h);
  state.lastByte = std::uint8_t(value);
  state.lastProperty = address;
  return state.boolResult;
}
