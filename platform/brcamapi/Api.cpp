// The exported functions of the device library.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/brcamapi/Internal.h"
#include "platform/brcamapi/Journal.h"
#include "platform/brcamapi/SimControl.h"
#include "platform/camsim/Clock.h"
#include "platform/camsim/Simulator.h"

namespace platform::brcamapi {

namespace {

// Per thread, as Windows keeps it.
thread_local std::uint32_t t_lastError = 0;

// Copies field by field; fromSim is the mirror image, so a field added to the format needs a line
// in both.
camsim::FrameFormat toSim(const BRCAM_FRAME_FORMAT& f) {
  camsim::FrameFormat s;
  s.xOffset = f.xOffset;
  s.yOffset = f.yOffset;
  s.width = f.width;
  s.height = f.height;
  s.pixelFormat = f.pixelFormat;
  s.subSampleX = f.subSampleX;
  s.flagsX = f.flagsX;
  s.subSampleY = f.subSampleY;
  s.flagsY = f.flagsY;
  return s;
}

BRCAM_FRAME_FORMAT fromSim(const camsim::FrameFormat& s) {
  BRCAM_FRAME_FORMAT f;
  f.xOffset = s.xOffset;
  f.yOffset = s.yOffset;
  f.width = s.width;
  f.height = s.height;
  f.pixelFormat = s.pixelFormat;
  f.subSampleX = s.subSampleX;
  f.flagsX = s.flagsX;
  f.subSampleY = s.subSampleY;
  f.flagsY = s.flagsY;
  return f;
}

// The device of a handle that can take calls; null with error 18 otherwise.
std::shared_ptr<Device> usable(BRCAM_HANDLE h) {
  // The shared_ptr keeps the device object alive for the rest of the call, even if another thread
  // closes the handle meanwhile.
  std::shared_ptr<Device> d = findDevice(h);
  if (!d || !d->usable()) {
    setLastError(BRCAM_ERR_NO_CAMERA);
    return nullptr;
  }
  return d;
}

// Lets a call record its error and its result in one expression, as in done(j, fail(code)): the
// error is set first, then the zero result reaches the journal.
BRCAM_BOOL fail(std::uint32_t code) {
  setLastError(code);
  return 0;
}

// Keeps an unknown property apart from the other refusals, which are all reported as a bad
// argument.
std::uint32_t propertyError(camsim::PropertyStatus s) {
  switch (s) {
    case camsim::PropertyStatus::Ok:
      return 0;
    case camsim::PropertyStatus::Unknown:
      return BRCAM_ERR_UNKNOWN_PROPERTY;
    default:
      return BRCAM_ERR_BAD_ARGUMENT;
  }
}

// The switch has no default; a value outside its cases ends at the bad argument below it.
std::uint32_t adjustError(camsim::AdjustResult r) {
  switch (r) {
    case camsim::AdjustResult::Ok:
      return 0;
    case camsim::AdjustResult::BadWindow:
      return BRCAM_ERR_INVALID_POSITION;
    case camsim::AdjustResult::TooDark:
      return BRCAM_ERR_TOO_DARK;
    case camsim::AdjustResult::TooLight:
      return BRCAM_ERR_TOO_LIGHT;
  }
  return BRCAM_ERR_BAD_ARGUMENT;
}

// Functions the simulated platform does not offer.
std::uint32_t notSupported(JournalCall& j) {
  // Finishes the journal entry itself, so callers return its result directly and do not pass it
  // through done().
  setLastError(BRCAM_ERR_NOT_SUPPORTED);
  j.finish(0);
  return 0;
}

// Records the result and hands it back, so one return statement both closes the journal entry and
// answers the caller. Pointers are journaled as integer addresses.
template <class T>
T done(JournalCall& j, T result) {
  if constexpr (std::is_pointer_v<T>)
    j.finish(std::int64_t(reinterpret_cast<std::intptr_t>(result)));
  else
    j.finish(std::int64_t(result));
  return result;
}

}  // namespace

// Reading does not clear the code. The value is the calling thread's own, so a failure on another
// thread is not seen here.
std::uint32_t lastErrorValue() {
  return t_lastError;
}
void setLastError(std::uint32_t code) {
  t_lastError = code;
}

// Handles are closed first, so no device opened before the reload stays open across it.
void resetSimulator() {
  closeAllDevices();
  camsim::Simulator::instance().reload();
}

// Looks the handle up without the usable() test, so it also answers for a device that cannot take
// calls at the moment. An unknown handle gives null.
std::shared_ptr<camsim::Camera> cameraOf(BRCAM_HANDLE handle) {
  const auto d = findDevice(handle);
  return d ? d->cameraPtr() : nullptr;
}

// An unknown handle gives 0, the same as a device that has streamed nothing yet.
std::uint64_t streamedFrames(BRCAM_HANDLE handle) {
  const auto d = findDevice(handle);
  return d ? d->streamedFrames.load() : 0;
}

}  // namespace platform::brcamapi

using namespace platform::brcamapi;
namespace camsim = platform::camsim;

extern "C" {

// ---- Enumeration, opening and identity --------------------------------------------------

int32_t BrcamNumCameras(void) {
  // As in the other exported functions, the journal entry is opened before any check, so refused
  // calls are recorded too.
  JournalCall j("BrcamNumCameras");
  return done(j, int32_t(camsim::Simulator::instance().attachedCount()));
}

// Returns the listener id that BrcamRemoveDeviceCallback takes, or -1 for a null callback.
int32_t BrcamAddDeviceCallback(BRCAM_DEVICE_CALLBACK callback, void* context) {
  JournalCall j("BrcamAddDeviceCallback");
  j.arg("callback", reinterpret_cast<const void*>(callback)).arg("context", context);
  if (!callback) {
    setLastError(BRCAM_ERR_BAD_ARGUMENT);
    return done(j, int32_t(-1));
  }
  // The listener keeps copies of the two pointers, not of what context points to, so that data
  // must outlive the registration.
  const int id = camsim::Simulator::instance().addPlugListener(
      [callback, context](std::uint32_t serial, bool attached) {
        callback(context, attached ? BRCAM_DEVICE_ARRIVAL : BRCAM_DEVICE_REMOVAL, serial);
      });
  return done(j, int32_t(id));
}

BRCAM_BOOL BrcamRemoveDeviceCallback(int32_t id) {
  JournalCall j("BrcamRemoveDeviceCallback");
  j.arg("id", id);
  if (!camsim::Simulator::instance().removePlugListener(id)) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  return done(j, BRCAM_BOOL(1));
}

// Not offered: the arguments go into the journal and nothing else is done with them.
uint32_t BrcamEnumCameras(uint32_t a, uint32_t b) {
  JournalCall j("BrcamEnumCameras");
  j.arg("a", a).arg("b", b);
  return notSupported(j);
}

// Camera numbers start at 1 and follow the order of the attached list: with two cameras attached,
// 1 and 2 are valid and map to entries 0 and 1. A result of 0 means failure.
BRCAM_HANDLE BrcamCameraOpen(uint32_t cameraNumber) {
  JournalCall j("BrcamCameraOpen");
  j.arg("cameraNumber", cameraNumber);
  // Taken once, so the range check and the indexing work on the same list even if a camera is
  // plugged in or removed meanwhile.
  const auto cameras = camsim::Simulator::instance().attached();
  // The order of the tests matters: an entry is read only once the number is known to lie in
  // range. A camera configured with noOpen is reported as if it were absent.
  if (cameraNumber == 0 || cameraNumber > cameras.size() ||
      cameras[cameraNumber - 1]->config().noOpen) {
    setLastError(BRCAM_ERR_NO_CAMERA);
    return done(j, BRCAM_HANDLE(0));
  }
  std::uint32_t error = 0;
  const BRCAM_HANDLE h = openDevice(cameras[cameraNumber - 1], &error);
  if (!h) setLastError(error);
  return done(j, h);
}

BRCAM_BOOL BrcamCameraClose(BRCAM_HANDLE h) {
  JournalCall j("BrcamCameraClose");
  j.arg("handle", h);
  // Uses findDevice instead of usable(), because the handle of an unplugged camera must still be
  // closable.
  const auto d = findDevice(h);
  if (!d) return done(j, fail(BRCAM_ERR_NO_CAMERA));
  // Read before closeDevice, so the result reflects the state in which the call found the camera.
  const bool attached = d->camera().attached();
  closeDevice(h);
  // An unplugged camera is released too, but the call reports it gone.
  return done(j, attached ? BRCAM_BOOL(1) : fail(BRCAM_ERR_NO_CAMERA));
}

BRCAM_BOOL BrcamCameraReset(BRCAM_HANDLE h) {
  JournalCall j("BrcamCameraReset");
  j.arg("handle", h);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  // Done before the sensor lock is taken, so streamControl does not run while this call holds the
  // sensor.
  d->streamControl(0);
  {
    // Held for the power-on alone; the braces release it before the result is journaled.
    const Device::SensorLock sensor(*d);
    d->camera().powerOn();
  }
  return done(j, BRCAM_BOOL(1));
}

BRCAM_BOOL BrcamQueryVersion(BRCAM_HANDLE h, BRCAM_VERSION_INFO* info) {
  JournalCall j("BrcamQueryVersion");
  j.arg("handle", h).arg("info", static_cast<const void*>(info));
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (!info) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  const camsim::Camera& c = d->camera();
  info->firmware = c.firmwareVersion();
  info->fpga = c.fpgaVersion();
  // The library's own version; the other version numbers come from the camera.
  info->api = BRCAM_API_VERSION;
  info->driver = c.driverVersion();
  info->serialNumber = c.serial();
  // Set so that the caller does not read an uninitialised field.
  info->reserved = 0;
  return done(j, BRCAM_BOOL(1));
}

// Writes 1 for a camera configured as usb1 and 2 for any other.
BRCAM_BOOL BrcamQueryExternInterface(BRCAM_HANDLE h, uint32_t* kind) {
  JournalCall j("BrcamQueryExternInterface");
  j.arg("handle", h).arg("kind", static_cast<const void*>(kind));
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (!kind) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  *kind = d->camera().config().usb1 ? 1 : 2;
  return done(j, BRCAM_BOOL(1));
}

// Gives the id of the model, not of the single camera; BrcamQueryVersion gives the serial number.
BRCAM_BOOL BrcamGetCameraId(BRCAM_HANDLE h, uint32_t* id) {
  JournalCall j("BrcamGetCameraId");
  j.arg("handle", h).arg("id", static_cast<const void*>(id));
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (!id) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  *id = d->camera().model().id;
  return done(j, BRCAM_BOOL(1));
}

// Passes the value on without clearing it, so repeated calls agree until another call on this
// thread fails.
uint32_t BrcamGetLastError(void) {
  JournalCall j("BrcamGetLastError");
  return done(j, lastErrorValue());
}

// ---- Properties ------------------------------------------------------------------------------

BRCAM_BOOL BrcamGetProperty(BRCAM_HANDLE h, uint32_t property, float* value, int32_t* flags) {
  JournalCall j("BrcamGetProperty");
  j.arg("handle", h).arg("property", property);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (!value || !flags) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  const auto st = d->camera().getProperty(property, value, flags);
  if (st != camsim::PropertyStatus::Ok) return done(j, fail(propertyError(st)));
  // Journaled after success only, when the outputs have been filled.
  j.arg("value", *value).arg("flags", *flags);
  return done(j, BRCAM_BOOL(1));
}

// Takes no sensor lock, unlike BrcamSetFormat. Judging the value and flags is left to the camera,
// whose status becomes either an unknown property or a bad argument.
BRCAM_BOOL BrcamSetProperty(BRCAM_HANDLE h, uint32_t property, float value, int32_t flags) {
  JournalCall j("BrcamSetProperty");
  j.arg("handle", h).arg("property", property).arg("value", value).arg("flags", flags);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  const auto st = d->camera().setProperty(property, value, flags);
  if (st != camsim::PropertyStatus::Ok) return done(j, fail(propertyError(st)));
  return done(j, BRCAM_BOOL(1));
}

BRCAM_BOOL BrcamPropertyRange(BRCAM_HANDLE h, uint32_t property, float* min, float* max, float* def,
                              int32_t* flags) {
  JournalCall j("BrcamPropertyRange");
  j.arg("handle", h).arg("property", property);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (!min || !max || !def || !flags) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  // Filled locally first, so the caller's four variables stay untouched when the camera refuses
  // the property.
  camsim::PropertyRange r;
  const auto st = d->camera().propertyRange(property, &r);
  if (st != camsim::PropertyStatus::Ok) return done(j, fail(propertyError(st)));
  *min = r.min;
  *max = r.max;
  *def = r.def;
  *flags = r.flags;
  return done(j, BRCAM_BOOL(1));
}

// ---- Format, streaming and display ------------------------------------------------------------

BRCAM_BOOL BrcamSetFormat(BRCAM_HANDLE h, const BRCAM_FRAME_FORMAT* format, float frameRate) {
  JournalCall j("BrcamSetFormat");
  j.arg("handle", h).format("format", format).arg("frameRate", frameRate);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (!format) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  const Device::SensorLock sensor(*d);  // no frame of the old size is in production
  // Format and frame rate go to the camera in one call, so a bad argument does not tell which of
  // the two was refused.
  if (!d->camera().setFormat(toSim(*format), frameRate))
    return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  return done(j, BRCAM_BOOL(1));
}

BRCAM_BOOL BrcamGetFormat(BRCAM_HANDLE h, BRCAM_FRAME_FORMAT* format, float* frameRate) {
  JournalCall j("BrcamGetFormat");
  j.arg("handle", h);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (!format || !frameRate) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  *format = fromSim(d->camera().format());
  *frameRate = d->camera().frameRate();
  j.format("format", format).arg("frameRate", *frameRate);
  return done(j, BRCAM_BOOL(1));
}

// count is the room in rates, and the result is the number of rates written. With three rates
// offered, count 5 gives three rates, two zeros and the result 3; count 2 gives the first two and
// the result 2.
uint32_t BrcamEnumAvailableFrameRates(BRCAM_HANDLE h, uint32_t count, float* rates) {
  JournalCall j("BrcamEnumAvailableFrameRates");
  j.arg("handle", h).arg("count", count);
  const auto d = usable(h);
  if (!d) return done(j, 0u);
  // A null rates is accepted together with count 0. The result is then 0, the same as for a
  // failure, but the last error is not set.
  if (!rates && count) return done(j, uint32_t(fail(BRCAM_ERR_BAD_ARGUMENT)));
  const std::vector<float> offered = d->camera().availableFrameRates();
  const uint32_t n = std::min<uint32_t>(count, uint32_t(offered.size()));
  // Fills all count entries, so old values in the caller's array cannot be mistaken for rates.
  for (uint32_t i = 0; i < count; ++i) rates[i] = i < n ? offered[i] : 0.0f;
  return done(j, n);
}

BRCAM_BOOL BrcamStreamVideoControl(BRCAM_HANDLE h, uint32_t control, void* window) {
  // window goes into the journal only; the stream receives just the control code.
  JournalCall j("BrcamStreamVideoControl");
  j.arg("handle", h).arg("control", control).arg("window", static_cast<const void*>(window));
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  // control is unsigned, so this one test limits it to 0 through 3.
  if (control > 3) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  d->streamControl(control);
  return done(j, BRCAM_BOOL(1));
}

// style, parent and id are only journaled; the title, position and size make up the record.
BRCAM_BOOL BrcamCreateDisplayWindow(BRCAM_HANDLE h, const char* title, uint32_t style, int32_t x,
                                    int32_t y, int32_t width, int32_t height, void* parent,
                                    void* id) {
  JournalCall j("BrcamCreateDisplayWindow");
  j.arg("handle", h).text("title", title).arg("style", style).arg("x", x).arg("y", y);
  j.arg("width", width).arg("height", height).arg("parent", static_cast<const void*>(parent));
  j.arg("id", static_cast<const void*>(id));
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  // The window is kept as a record; frames streamed into it reach the callbacks.
  std::lock_guard lock(d->displayMutex);
  // Replaces the whole record, so a second call overwrites the first window. The null test is
  // needed because a std::string must not be built from a null pointer.
  d->display = {true, title ? title : "", x, y, width, height};
  return done(j, BRCAM_BOOL(1));
}

// Puts the record back to its default state, and succeeds as well when no window was created.
BRCAM_BOOL BrcamDestroyDisplayWindow(BRCAM_HANDLE h) {
  JournalCall j("BrcamDestroyDisplayWindow");
  j.arg("handle", h);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  std::lock_guard lock(d->displayMutex);
  d->display = {};
  return done(j, BRCAM_BOOL(1));
}

// The handle is journaled but not looked up, so even an invalid one gives the not-supported error
// and not the no-camera one.
uint32_t BrcamQueryDisplayFrameRate(BRCAM_HANDLE h, uint32_t a) {
  JournalCall j("BrcamQueryDisplayFrameRate");
  j.arg("handle", h).arg("a", a);
  return notSupported(j);
}

BRCAM_BOOL BrcamDisplayPropertyPage(BRCAM_HANDLE h, void* parent) {
  JournalCall j("BrcamDisplayPropertyPage");
  j.arg("handle", h).arg("parent", static_cast<const void*>(parent));
  return BRCAM_BOOL(notSupported(j));
}

BRCAM_BOOL BrcamDisplayVideoFormatPage(BRCAM_HANDLE h, void* parent) {
  JournalCall j("BrcamDisplayVideoFormatPage");
  j.arg("handle", h).arg("parent", static_cast<const void*>(parent));
  return BRCAM_BOOL(notSupported(j));
}

// ---- Capture, callbacks and files --------------------------------------------------------------

BRCAM_BOOL BrcamTakeVideo(BRCAM_HANDLE h, int32_t frameCount, uint8_t* raw) {
  // raw must have room for frameCount frames of the current format. Its size is not passed, so it
  // cannot be checked here.
  JournalCall j("BrcamTakeVideo");
  j.arg("handle", h).arg("frameCount", frameCount).arg("raw", static_cast<const void*>(raw));
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (frameCount <= 0 || !raw) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  camsim::Camera& cam = d->camera();
  // Held for the whole recording. BrcamSetFormat takes the same lock, so the frame size computed
  // below stays true until the last frame.
  const Device::SensorLock sensor(*d);
  // One job serves all frames, so exposure and gains changed during the recording do not affect
  // it.
  const camsim::RenderJob job = cam.liveJob();
  const std::size_t bytes = camsim::Camera::frameBytes(job.format);
  for (int32_t i = 0; i < frameCount; ++i) {
    // Exposure and readout overlap, so the longer one sets the pace: 50 ms of exposure with 0.03 s
    // of readout waits 0.05 s per frame. BrcamTakeSnapshot adds the two instead.
    camsim::sleepSim(std::max(job.exposure.exposureMs / 1000.0, cam.readoutTime(job.format)));
    // The camera can go away during the wait, so it is tested again for each frame. Frames already
    // written stay in raw although the call fails.
    if (!d->usable()) return done(j, fail(BRCAM_ERR_NO_CAMERA));
    if (cam.takeTimeout()) return done(j, fail(BRCAM_ERR_TIMEOUT));
    // Frames lie back to back: with 1000-byte frames the third one starts at offset 2000.
    cam.render(job, raw + std::size_t(i) * bytes);
  }
  return done(j, BRCAM_BOOL(1));
}

uint32_t BrcamTakeVideoEx(BRCAM_HANDLE h, uint32_t a, uint32_t b, uint32_t c) {
  JournalCall j("BrcamTakeVideoEx");
  j.arg("handle", h).arg("a", a).arg("b", b).arg("c", c);
  return notSupported(j);
}

BRCAM_BOOL BrcamTakeSnapshot(BRCAM_HANDLE h, const BRCAM_SNAPSHOT_SETTINGS* s, uint8_t* raw) {
  JournalCall j("BrcamTakeSnapshot");
  j.arg("handle", h).arg("settings", static_cast<const void*>(s));
  // The settings are journaled ahead of the argument checks, hence the separate null test here.
  if (s) {
    j.arg("exposure", s->exposure).arg("gain", s->gain).arg("gainRed", s->gainRed);
    j.arg("gainBlue", s->gainBlue).arg("gainGreen1", s->gainGreen1);
    j.arg("gainGreen2", s->gainGreen2).arg("control0", s->control0);
    j.arg("control1", s->control1).arg("control2", s->control2).arg("timeout", s->timeout);
    j.format("format", &s->format);
    static const char* const reserved[6] = {"reserved0", "reserved1", "reserved2",
                                            "reserved3", "reserved4", "reserved5"};
    for (int i = 0; i < 6; ++i) j.arg(reserved[i], s->reserved[i]);
  }
  j.arg("raw", static_cast<const void*>(raw));
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  camsim::Camera& cam = d->camera();
  // Tested before the arguments, so a model without snapshots reports that even when the pointers
  // are null.
  if (!cam.model().snapshot) return done(j, fail(BRCAM_ERR_SNAPSHOT_NOT_SUPPORTED));
  if (!s || !raw) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  camsim::RenderJob job;
  job.format = toSim(s->format);
  // The snapshot has its own window and pixel format from the settings; the format set by
  // BrcamSetFormat is neither used nor changed here.
  if (!cam.formatFits(job.format)) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  // The record's exposure and gains; a gain of 0 or less keeps the camera's own.
  job.exposure = cam.exposureSettings();
  camsim::PropertyRange range;
  cam.propertyRange(camsim::prop::Exposure, &range);
  // An exposure that is not finite keeps the camera's own. A finite one is clamped, so a value
  // below the range becomes the shortest exposure, whereas a gain of 0 means no change.
  if (std::isfinite(s->exposure))
    job.exposure.exposureMs = std::clamp(double(s->exposure), double(range.min), double(range.max));
  // NaN and infinity are skipped too. With the limits 0.25 and 8, a gain of 0.1 becomes 0.25 and
  // 20 becomes 8.
  auto take = [](double* target, float v, double lo, double hi) {
    if (std::isfinite(v) && v > 0) *target = std::clamp(double(v), lo, hi);
  };
  take(&job.exposure.gain, s->gain, 1, 32);
  take(&job.exposure.red, s->gainRed, 0.25, 8);
  take(&job.exposure.blue, s->gainBlue, 0.25, 8);
  take(&job.exposure.green1, s->gainGreen1, 0.25, 8);
  take(&job.exposure.green2, s->gainGreen2, 0.25, 8);
  // In milliseconds, with the readout following the exposure: 100 ms plus 0.05 s of readout makes
  // 150, which a timeout of 120 refuses. A timeout of 0 or less sets no limit.
  const double needed = job.exposure.exposureMs + 1000.0 * cam.readoutTime(job.format);
  // Decided in advance, so a timeout is reported at once and not after the wait.
  if ((s->timeout > 0 && needed > s->timeout) || cam.takeTimeout())
    return done(j, fail(BRCAM_ERR_TIMEOUT));
  // Taken after the checks, so a refused snapshot does not hold up other users of the sensor.
  const Device::SensorLock sensor(*d);
  camsim::sleepSim(needed / 1000.0);
  if (!d->usable()) return done(j, fail(BRCAM_ERR_NO_CAMERA));
  std::vector<uint8_t> frame(camsim::Camera::frameBytes(job.format));
  cam.render(job, frame.data());
  // The snapshot callbacks get the frame before the caller's buffer is filled, while the sensor
  // lock is still held.
  d->snapshot.deliver(frame.data(), uint32_t(frame.size()));
  std::memcpy(raw, frame.data(), frame.size());
  return done(j, BRCAM_BOOL(1));
}

// Needs no handle, as the picture comes entirely from the arguments. writeBmp judges them and
// supplies the error code.
BRCAM_BOOL BrcamSaveImage(uint32_t width, uint32_t height, uint32_t formatCode, const uint8_t* data,
                          const char* fileName) {
  JournalCall j("BrcamSaveImage");
  j.arg("width", width).arg("height", height).arg("formatCode", formatCode);
  j.arg("data", static_cast<const void*>(data)).text("fileName", fileName);
  std::uint32_t error = 0;
  if (!writeBmp(fileName, width, height, formatCode, data, &error)) return done(j, fail(error));
  return done(j, BRCAM_BOOL(1));
}

namespace {

// Registers a frame callback in one of a device's lists; -1 on failure.
int32_t addCallback(const char* function, CallbackList Device::*list, BRCAM_HANDLE h,
                    BRCAM_FRAME_CALLBACK callback, void* context) {
  // The member pointer selects the streaming or the snapshot list, and function is the exported
  // name, so the journal shows the call the program made.
  JournalCall j(function);
  j.arg("handle", h).arg("callback", reinterpret_cast<const void*>(callback));
  j.arg("context", static_cast<const void*>(context));
  const auto d = usable(h);
  if (!d) return done(j, int32_t(-1));
  const int32_t id = ((*d).*list).add(callback, context);
  // The list refuses a callback with a negative id, which is also what the caller gets back.
  if (id < 0) setLastError(BRCAM_ERR_BAD_ARGUMENT);
  return done(j, id);
}

// Removes a frame callback; waits for a call of it in flight.
BRCAM_BOOL removeCallback(const char* function, CallbackList Device::*list, BRCAM_HANDLE h,
                          int32_t id) {
  JournalCall j(function);
  j.arg("handle", h).arg("id", id);
  const auto d = findDevice(h);
  // Asks closed() and not usable(), so callbacks can still be removed from an open device that
  // cannot take other calls.
  if (!d || d->closed()) return done(j, fail(BRCAM_ERR_NO_CAMERA));
  // An id counts only within the list that issued it: one from BrcamAddSnapshotCallback has to go
  // to BrcamRemoveSnapshotCallback.
  if (!((*d).*list).remove(id)) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  return done(j, BRCAM_BOOL(1));
}

}  // namespace

int32_t BrcamAddStreamingCallback(BRCAM_HANDLE h, BRCAM_FRAME_CALLBACK callback, void* context) {
  return addCallback("BrcamAddStreamingCallback", &Device::streaming, h, callback, context);
}

BRCAM_BOOL BrcamRemoveStreamingCallback(BRCAM_HANDLE h, int32_t id) {
  return removeCallback("BrcamRemoveStreamingCallback", &Device::streaming, h, id);
}

int32_t BrcamAddSnapshotCallback(BRCAM_HANDLE h, BRCAM_FRAME_CALLBACK callback, void* context) {
  return addCallback("BrcamAddSnapshotCallback", &Device::snapshot, h, callback, context);
}

uint32_t BrcamRemoveSnapshotCallback(BRCAM_HANDLE h, int32_t id) {
  return uint32_t(removeCallback("BrcamRemoveSnapshotCallback", &Device::snapshot, h, id));
}

uint32_t BrcamAddRgbPreviewCallback(BRCAM_HANDLE h, uint32_t a, uint32_t b, uint32_t c) {
  JournalCall j("BrcamAddRgbPreviewCallback");
  j.arg("handle", h).arg("a", a).arg("b", b).arg("c", c);
  return notSupported(j);
}

uint32_t BrcamRemoveRgbPreviewCallback(BRCAM_HANDLE h, uint32_t a) {
  JournalCall j("BrcamRemoveRgbPreviewCallback");
  j.arg("handle", h).arg("a", a);
  return notSupported(j);
}

uint32_t BrcamQueryRgbPreviewPixelFormat(BRCAM_HANDLE h, uint32_t a) {
  JournalCall j("BrcamQueryRgbPreviewPixelFormat");
  j.arg("handle", h).arg("a", a);
  return notSupported(j);
}

// ---- Conversion and colour ----------------------------------------------------------------------

BRCAM_BOOL BrcamConvertFrameToRgb24(BRCAM_HANDLE h, uint8_t* rgbOut, const uint8_t* rawIn,
                                    uint32_t width, uint32_t height, uint32_t pixelFormat,
                                    const BRCAM_CONVERSION_PARAMS* params) {
  // The sizes of the two buffers are not passed, so the caller must make rawIn and rgbOut fit the
  // width, height and pixel format given.
  JournalCall j("BrcamConvertFrameToRgb24");
  j.arg("handle", h).arg("rgbOut", static_cast<const void*>(rgbOut));
  j.arg("rawIn", static_cast<const void*>(rawIn)).arg("width", width).arg("height", height);
  j.arg("pixelFormat", pixelFormat).arg("params", static_cast<const void*>(params));
  // Journaled only when present; a null params is refused further down.
  if (params)
    j.arg("demosaicMethod", params->demosaicMethod)
        .arg("correctionMatrix", params->correctionMatrix);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (!rgbOut || !rawIn || !params) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  std::uint32_t error = 0;
  if (!convertFrame(*d, rgbOut, rawIn, width, height, pixelFormat, *params, &error))
    return done(j, fail(error));
  return done(j, BRCAM_BOOL(1));
}

uint32_t BrcamConvertFrameToRgb48(BRCAM_HANDLE h, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                  uint32_t e, uint32_t f) {
  JournalCall j("BrcamConvertFrameToRgb48");
  j.arg("handle", h).arg("a", a).arg("b", b).arg("c", c).arg("d", d).arg("e", e).arg("f", f);
  return notSupported(j);
}

uint32_t BrcamConvertBmp24ToRgb24(uint32_t a, uint32_t b, uint32_t c) {
  JournalCall j("BrcamConvertBmp24ToRgb24");
  j.arg("a", a).arg("b", b).arg("c", c);
  return notSupported(j);
}

BRCAM_BOOL BrcamSetupCustomMatrix(BRCAM_HANDLE h, const float* matrix) {
  JournalCall j("BrcamSetupCustomMatrix");
  j.arg("handle", h).arg("matrix", static_cast<const void*>(matrix));
  // matrix must point to nine floats. They are journaled before the handle is checked, so a
  // refused call shows its values too.
  if (matrix)
    for (int i = 0; i < 9; ++i) {
      static const char* const names[9] = {"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"};
      j.arg(names[i], matrix[i]);
    }
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (!matrix) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  // All nine values are checked before the first is stored, so a refused matrix leaves the former
  // one intact.
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(matrix[i])) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  // Covers the matrix together with its flag, so another holder of the lock cannot see the flag
  // set with half-written values.
  std::lock_guard lock(d->colourMutex);
  std::copy(matrix, matrix + 9, d->customMatrix.begin());
  d->hasCustomMatrix = true;
  return done(j, BRCAM_BOOL(1));
}

// matrix must have room for nine floats; nothing is written to it when the call fails.
BRCAM_BOOL BrcamGetCurrentMatrix(BRCAM_HANDLE h, float* matrix) {
  JournalCall j("BrcamGetCurrentMatrix");
  j.arg("handle", h).arg("matrix", static_cast<const void*>(matrix));
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (!matrix) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  float m[9];
  currentMatrix(*d, m);
  std::copy(m, m + 9, matrix);
  return done(j, BRCAM_BOOL(1));
}

uint32_t BrcamSetup8bitsLUT(BRCAM_HANDLE h, uint32_t a, uint32_t b) {
  JournalCall j("BrcamSetup8bitsLUT");
  j.arg("handle", h).arg("a", a).arg("b", b);
  return notSupported(j);
}

// ---- Automatic adjustment
// -------------------------------------------------------------------------

BRCAM_BOOL BrcamOneShotAutoExposure(BRCAM_HANDLE h, uint8_t target, uint32_t startX,
                                    uint32_t startY, uint32_t width, uint32_t height) {
  JournalCall j("BrcamOneShotAutoExposure");
  j.arg("handle", h).arg("target", target).arg("startX", startX).arg("startY", startY);
  j.arg("width", width).arg("height", height);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  // Keeps the conversions to int below exact: 4294967295, for one, would turn into -1. Larger
  // values get the same error as a window that the camera refuses.
  if (startX > 65535 || startY > 65535 || width > 65535 || height > 65535)
    return done(j, fail(BRCAM_ERR_INVALID_POSITION));
  // BrcamSetFormat, BrcamTakeVideo and BrcamTakeSnapshot take this lock too, so none of them runs
  // on the device during the adjustment.
  const Device::SensorLock sensor(*d);
  const auto r =
      d->camera().oneShotExposure(target, int(startX), int(startY), int(width), int(height));
  // A bad window, too little light and too much light each have their own error code, so the
  // caller can tell what to correct.
  if (r != camsim::AdjustResult::Ok) return done(j, fail(adjustError(r)));
  return done(j, BRCAM_BOOL(1));
}

// Gives the same result as BrcamOneShotAutoWhiteBalanceEx with both ratios set to 1.
BRCAM_BOOL BrcamOneShotAutoWhiteBalance(BRCAM_HANDLE h, uint32_t startX, uint32_t startY,
                                        uint32_t width, uint32_t height) {
  JournalCall j("BrcamOneShotAutoWhiteBalance");
  j.arg("handle", h).arg("startX", startX).arg("startY", startY).arg("width", width);
  j.arg("height", height);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (startX > 65535 || startY > 65535 || width > 65535 || height > 65535)
    return done(j, fail(BRCAM_ERR_INVALID_POSITION));
  const Device::SensorLock sensor(*d);
  const auto r =
      d->camera().oneShotWhiteBalance(1.0, 1.0, int(startX), int(startY), int(width), int(height));
  if (r != camsim::AdjustResult::Ok) return done(j, fail(adjustError(r)));
  return done(j, BRCAM_BOOL(1));
}

BRCAM_BOOL BrcamOneShotAutoWhiteBalanceEx(BRCAM_HANDLE h, float redOverGreen, float blueOverGreen,
                                          uint32_t startX, uint32_t startY, uint32_t width,
                                          uint32_t height) {
  JournalCall j("BrcamOneShotAutoWhiteBalanceEx");
  j.arg("handle", h).arg("redOverGreen", redOverGreen).arg("blueOverGreen", blueOverGreen);
  j.arg("startX", startX).arg("startY", startY).arg("width", width).arg("height", height);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (startX > 65535 || startY > 65535 || width > 65535 || height > 65535)
    return done(j, fail(BRCAM_ERR_INVALID_POSITION));
  // Written as !(x > 0) so that NaN, for which the comparison is false, is refused as well; the
  // finite tests then catch infinity. The window was tested first, so its error wins when both are
  // wrong.
  if (!(redOverGreen > 0) || !(blueOverGreen > 0) || !std::isfinite(redOverGreen) ||
      !std::isfinite(blueOverGreen))
    return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  const Device::SensorLock sensor(*d);
  const auto r = d->camera().oneShotWhiteBalance(redOverGreen, blueOverGreen, int(startX),
                                                 int(startY), int(width), int(height));
  if (r != camsim::AdjustResult::Ok) return done(j, fail(adjustError(r)));
  return done(j, BRCAM_BOOL(1));
}

// ---- Registers, general-purpose I/O and camera memory -------------------------------------------

uint32_t BrcamReadRegister(BRCAM_HANDLE h, uint32_t a, uint32_t b, uint32_t c) {
  JournalCall j("BrcamReadRegister");
  j.arg("handle", h).arg("a", a).arg("b", b).arg("c", c);
  return notSupported(j);
}

uint32_t BrcamWriteRegister(BRCAM_HANDLE h, uint32_t a, uint32_t b, uint32_t c) {
  JournalCall j("BrcamWriteRegister");
  j.arg("handle", h).arg("a", a).arg("b", b).arg("c", c);
  return notSupported(j);
}

// The address is passed on without a check of its own; being a byte, it cannot exceed 255.
BRCAM_BOOL FpgaRead(BRCAM_HANDLE h, uint8_t address, uint8_t* value) {
  JournalCall j("FpgaRead");
  j.arg("handle", h).arg("address", address);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (!value) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  *value = d->camera().fpgaRead(address);
  // Known only after the read, so it joins the journal entry late, and a failed call shows no
  // value.
  j.arg("value", *value);
  return done(j, BRCAM_BOOL(1));
}

// No status is taken from the camera, so with a usable handle the call reports success.
BRCAM_BOOL FpgaWrite(BRCAM_HANDLE h, uint8_t address, uint8_t value) {
  JournalCall j("FpgaWrite");
  j.arg("handle", h).arg("address", address).arg("value", value);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  d->camera().fpgaWrite(address, value);
  return done(j, BRCAM_BOOL(1));
}

uint32_t BrcamGpioRead(BRCAM_HANDLE h, uint32_t a, uint32_t b) {
  JournalCall j("BrcamGpioRead");
  j.arg("handle", h).arg("a", a).arg("b", b);
  return notSupported(j);
}

uint32_t BrcamGpioWrite(BRCAM_HANDLE h, uint8_t value) {
  JournalCall j("BrcamGpioWrite");
  j.arg("handle", h).arg("value", value);
  return notSupported(j);
}

uint32_t BrcamGpoSelect(BRCAM_HANDLE h, uint8_t value) {
  JournalCall j("BrcamGpoSelect");
  j.arg("handle", h).arg("value", value);
  return notSupported(j);
}

uint32_t BrcamPermanentBufferRead(BRCAM_HANDLE h, uint32_t a, uint32_t b, uint32_t c) {
  JournalCall j("BrcamPermanentBufferRead");
  j.arg("handle", h).arg("a", a).arg("b", b).arg("c", c);
  return notSupported(j);
}

uint32_t BrcamPermanentBufferWrite(BRCAM_HANDLE h, uint32_t a, uint32_t b, uint32_t c) {
  JournalCall j("BrcamPermanentBufferWrite");
  j.arg("handle", h).arg("a", a).arg("b", b).arg("c", c);
  return notSupported(j);
}

// Reads two timing values and size bytes of the block. Both timing pointers are required, but
// block may be null when size is 0, for a caller that wants the timing alone.
BRCAM_BOOL ReadEepromForQvParams(BRCAM_HANDLE h, uint8_t* timing1, uint16_t* timing2, void* block,
                                 uint32_t size) {
  JournalCall j("ReadEepromForQvParams");
  j.arg("handle", h).arg("timing1", static_cast<const void*>(timing1));
  j.arg("timing2", static_cast<const void*>(timing2)).arg("block", static_cast<const void*>(block));
  j.arg("size", size);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (size > camsim::kEepromSize || (size && !block) || !timing1 || !timing2)
    return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  d->camera().readEeprom(timing1, timing2, static_cast<uint8_t*>(block), size);
  return done(j, BRCAM_BOOL(1));
}

// The wait counts whole pages: (size + 63) / 64 is 0 for 0 bytes, 1 for 64 and 2 for 65, which
// gives 0.01 s. It comes before the write, so a write that fails takes just as long.
BRCAM_BOOL ProgramEepromWithQvParams(BRCAM_HANDLE h, uint8_t timing1, uint16_t timing2,
                                     const void* block, uint32_t size) {
  JournalCall j("ProgramEepromWithQvParams");
  j.arg("handle", h).arg("timing1", timing1).arg("timing2", timing2);
  j.arg("block", block).arg("size", size);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  // Stops an oversized block before it can stretch the wait or reach the camera. With size 0 a
  // null block is fine, and the timing values are still passed on.
  if (size > camsim::kEepromSize || (size && !block)) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  // Writing the EEPROM takes a while: about 5 ms per 64-byte page.
  camsim::sleepSim(0.005 * ((size + 63) / 64));
  if (!d->camera().programEeprom(timing1, timing2, static_cast<const uint8_t*>(block), size))
    return done(j, fail(BRCAM_ERR_WRITE_FAILED));
  return done(j, BRCAM_BOOL(1));
}

BRCAM_BOOL WritePwmTableDescToEeprom(BRCAM_HANDLE h, const void* descriptor, uint32_t size) {
  JournalCall j("WritePwmTableDescToEeprom");
  j.arg("handle", h).arg("descriptor", descriptor).arg("size", size);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  // Tested before the arguments, so a model without sensorShift answers not configured whatever is
  // passed.
  if (!d->camera().model().sensorShift) return done(j, fail(BRCAM_ERR_NOT_CONFIGURED));
  // An empty write is refused here, unlike in ProgramEepromWithQvParams.
  if (!descriptor || size == 0 || size > camsim::kDescriptorSize)
    return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  if (!d->camera().writeDescriptorTable(static_cast<const uint8_t*>(descriptor), size))
    return done(j, fail(BRCAM_ERR_WRITE_FAILED));
  return done(j, BRCAM_BOOL(1));
}

// Hands on the pointer that the camera gives, with no copy made here, so the caller must not free
// it. Null means failure, with the reason in the last error.
const void* GetPwmTableDescPtr(BRCAM_HANDLE h, uint32_t* size) {
  JournalCall j("GetPwmTableDescPtr");
  j.arg("handle", h).arg("size", static_cast<const void*>(size));
  const auto d = usable(h);
  if (!d) return done(j, static_cast<const void*>(nullptr));
  if (!d->camera().model().sensorShift) {
    setLastError(BRCAM_ERR_NOT_CONFIGURED);
    return done(j, static_cast<const void*>(nullptr));
  }
  // size is optional. It receives the full table size, even if WritePwmTableDescToEeprom was last
  // given fewer bytes.
  if (size) *size = uint32_t(camsim::kDescriptorSize);
  return done(j, static_cast<const void*>(d->camera().descriptorTable()));
}

// ---- High-resolution build
// ------------------------------------------------------------------------

BRCAM_BOOL BrcamBuildHighResImage(BRCAM_HANDLE h, const BRCAM_FRAME_FORMAT* window, uint8_t* rgbOut,
                                  uint32_t code) {
  // rgbOut comes without a size, so the caller has to provide enough room for the finished image.
  JournalCall j("BrcamBuildHighResImage");
  j.arg("handle", h).format("window", window).arg("rgbOut", static_cast<const void*>(rgbOut));
  j.arg("code", code);
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (!window || !rgbOut) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  std::uint32_t error = 0;
  // The two nulls stand in for the progress callback and its context; otherwise the call takes the
  // same path as BrcamBuildHighResImageEx.
  if (!buildHighRes(*d, *window, rgbOut, code, nullptr, nullptr, &error))
    return done(j, fail(error));
  return done(j, BRCAM_BOOL(1));
}

// progress is optional here: a null one is passed on, just as BrcamBuildHighResImage does. context
// goes along unread.
BRCAM_BOOL BrcamBuildHighResImageEx(BRCAM_HANDLE h, const BRCAM_FRAME_FORMAT* window,
                                    uint8_t* rgbOut, uint32_t code,
                                    BRCAM_PROGRESS_CALLBACK progress, void* context) {
  JournalCall j("BrcamBuildHighResImageEx");
  j.arg("handle", h).format("window", window).arg("rgbOut", static_cast<const void*>(rgbOut));
  j.arg("code", code).arg("progress", reinterpret_cast<const void*>(progress));
  j.arg("context", static_cast<const void*>(context));
  const auto d = usable(h);
  if (!d) return done(j, BRCAM_BOOL(0));
  if (!window || !rgbOut) return done(j, fail(BRCAM_ERR_BAD_ARGUMENT));
  // Receives the reason when buildHighRes returns false, and fail() then makes it the thread's
  // last error.
  std::uint32_t error = 0;
  if (!buildHighRes(*d, *window, rgbOut, code, progress, context, &error))
    return done(j, fail(error));
  return done(j, BRCAM_BOOL(1));
}

}  // extern "C"
