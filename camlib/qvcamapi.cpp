// The camera library: forwards every export to the device library and adds
// its own logic: the accepted model set, the mode mask of the sensor-shift
// camera and the stage direction recorded in the registry after every open.
#include "camlib/qvcamapi.h"

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "platform/brcamapi/brcamapi.h"
#include "platform/registry/Registry.h"

namespace {

// The version information, kept in the library's ".quenfor_version" section so
// that tools can read it from the file.
[[gnu::used, gnu::section(".quenfor_version")]] const char kVersion[] =
    "FileVersion=1, 0, 6, 3\n"
    "FileDescription=qvcamapi Dynamic Link Library\n"
    "InternalName=qvcamapi\n"
    "OriginalFilename=qvcamapi.dll\n";

// The records are the device library's, byte for byte.
template <class A, class B>
constexpr bool sameSize = sizeof(A) == sizeof(B);
static_assert(sameSize<QvcamFrameFormat, BRCAM_FRAME_FORMAT>);
static_assert(sameSize<QvcamSnapshotSettings, BRCAM_SNAPSHOT_SETTINGS>);
static_assert(sameSize<QvcamVersionInfo, BRCAM_VERSION_INFO>);
static_assert(sameSize<QvcamConversionParams, BRCAM_CONVERSION_PARAMS>);
// Equal sizes alone would not notice two fields swapped or shifted, so the nested frame format's
// position is compared as well. The next line does the same for flagsY, the last field of the
// frame format.
static_assert(offsetof(BRCAM_SNAPSHOT_SETTINGS, format) == offsetof(QvcamSnapshotSettings, format));
static_assert(offsetof(BRCAM_FRAME_FORMAT, flagsY) == offsetof(QvcamFrameFormat, flagsY));

// Views the caller's record as the device library's type without copying it: the address stays the
// same and a null pointer stays null. This depends on the size and offset assertions above. It
// serves the const inputs of QvcamSetFormat and both high-resolution builds, while QvcamGetFormat
// needs a writable record and casts for itself.
const BRCAM_FRAME_FORMAT* dev(const QvcamFrameFormat* f) {
  return reinterpret_cast<const BRCAM_FRAME_FORMAT*>(f);
}

// The one model whose open also reads the mode mask. QvcamCameraOpen tests for it before it looks
// at the accepted list.
constexpr std::uint32_t kSensorShiftModel = 160;
// The cameras this system is made for: the model table's ids and the variant
// ids those cameras report.
constexpr std::uint32_t kAcceptedModels[] = {141, 151, 153, 158, 160, 161, 162, 163, 164, 165, 177,
                                             178, 179, 180, 181, 186, 230, 394, 410, 423, 437, 439};

// Bytes requested for the mode mask. The block must reach past the two bytes at kModeMaskOffset,
// and 1780 + 2 = 1782 lies well inside 2352.
constexpr std::size_t kModeMaskBlock = 2352;
constexpr std::size_t kModeMaskOffset = 1780;
// UpdateStageDirection reads 16-bit words at offsets 8, 10, 20 and 34. The last byte it touches is
// 35, so this size must not drop below 36.
constexpr std::size_t kDirectionBlock = 48;

// Mode mask of the last sensor-shift camera whose block was read; 0 at load.
std::atomic<std::uint32_t> ModeMask{0};

// A linear search through the short table. It gives QvcamCameraOpen its verdict on models other
// than kSensorShiftModel, so a new camera needs an entry there before that function will keep it
// open.
bool accepted(std::uint32_t id) {
  for (std::uint32_t m : kAcceptedModels)
    if (m == id) return true;
  return false;
}

// Assembles a little-endian word byte by byte, so the offset needs no alignment and the host's
// byte order does not matter: bytes 0x34, 0x12 give 0x1234. The caller must make sure that offset
// + 1 is still inside the block.
std::uint16_t word(const std::uint8_t* b, std::size_t offset) {
  return std::uint16_t(b[offset] | b[offset + 1] << 8);
}

// The text is passed as an argument and not as the format, so a percent sign in it is printed as
// it stands.
void logFailure(const char* text) {
  std::fprintf(stderr, "qvcamapi.dll: %s\n", text);
}

// Fetches the block through this library's own EEPROM export and publishes the mask in ModeMask,
// where QvcamAskModeExt finds it. If the read fails it returns false and leaves the mask of an
// earlier camera in place.
bool ReadModeMask(QvcamHandle h) {
  std::uint8_t block[kModeMaskBlock];
  std::uint8_t timing1 = 0;
  std::uint16_t timing2 = 0;
  if (QvcamReadEepromForQvParams(h, &timing1, &timing2, block, kModeMaskBlock) != 1) return false;
  const auto mask = std::int16_t(word(block, kModeMaskOffset));
  // The word is sign-extended to 32 bits and bit 0 is then forced on: 0x8002 becomes 0xFFFF8002
  // and is stored as 0xFFFF8003. Because of that bit a stored mask is never 0, which keeps it
  // distinct from the value at load.
  ModeMask.store(std::uint32_t(std::int32_t(mask)) | 1u);
  return true;
}

// Stores the direction digit under the current user's key. Registry errors are logged and go no
// further, so a camera still opens when the value cannot be written.
bool WriteStageDirection(const char* text) {
  namespace reg = platform::registry;
  reg::Key key;
  if (key.open(reg::Root::CurrentUser, "Software\\Quenfor\\", true) != ERROR_SUCCESS) {
    logFailure("RegCreateKeyEx failed");
    return true;
  }
  // A failed write is logged, and control still goes on to close the key.
  if (key.setString("DirPWMXYZ", text) != ERROR_SUCCESS) logFailure("RegSetValueEx failed");
  key.close();
  return true;
}

// Derives a number from 0 to 3 from the PWM values in the camera's EEPROM, writes it to the
// registry as one digit and returns it. Both open functions and QvcamInitExt come through here. If
// the read fails the result is 0 and the registry keeps its previous value.
int UpdateStageDirection(QvcamHandle h) {
  std::uint8_t block[kDirectionBlock];
  std::uint8_t timing1 = 0;
  std::uint16_t timing2 = 0;
  if (QvcamReadEepromForQvParams(h, &timing1, &timing2, block, kDirectionBlock) == 0) return 0;
  // Final X PWM of rows 0 and 1, final Y PWM of rows 0 and 2.
  const int x = word(block, 8) > word(block, 20) ? 1 : 0;
  // Rows lie 12 bytes apart, with the X word at byte 8 of a row and the Y word at byte 10; row 2
  // therefore has its Y word at 24 + 10 = 34. Equal values count as 0.
  const int y = word(block, 10) > word(block, 34) ? 1 : 0;
  // X supplies bit 0 and Y bit 1. With X words 500 and 300 and Y words 200 and 400, x is 1 and y
  // is 0, so the value is 1 and the text is "1".
  const int value = x + 2 * y;
  // The value is at most 3, so one character and the terminator are enough.
  const char text[2] = {char('0' + value), 0};
  WriteStageDirection(text);
  return value;
}

}  // namespace

extern "C" {

// ---- Enumeration, opening and identity ----------------------------------------------------

int32_t QvcamNumCameras(void) {
  // The count is not filtered by model, so it can include cameras that QvcamCameraOpen goes on to
  // refuse.
  return BrcamNumCameras();
}

uint32_t QvcamEnumCameras(uint32_t a, uint32_t b) {
  return BrcamEnumCameras(a, b);
}

// Opens the camera, checks its model and then refreshes the stage direction. The model can be
// asked for only through an open handle, so the check has to follow the open, and a refused camera
// must be closed again here. The caller sees 0 both for a failed open and for a refused model.
QvcamHandle QvcamCameraOpen(uint32_t cameraNumber) {
  QvcamHandle h = BrcamCameraOpen(cameraNumber);
  if (h == 0) return 0;
  std::uint32_t id = 0;
  const bool known = BrcamGetCameraId(h, &id) != 0;
  if (known && id == kSensorShiftModel) {
    // The result is ignored on purpose of the flow: a sensor-shift camera stays open even when its
    // mask could not be read, and ModeMask then keeps its former value.
    ReadModeMask(h);
  } else if (!known || !accepted(id)) {
    // Reached when the id could not be read or is not in the table. The handle is closed before it
    // is set to 0, since the caller never receives it and could not release it.
    BrcamCameraClose(h);
    h = 0;
  }
  // Runs after the model check, so a refused camera does not overwrite the direction stored for
  // another one.
  if (h != 0) UpdateStageDirection(h);
  return h;
}

QvcamHandle QvcamCameraOpenExt(uint32_t cameraNumber) {
  // Unlike QvcamCameraOpen, this accepts whatever model the device library opens and does not read
  // the mode mask, even for model 160. The stage direction is still refreshed.
  const QvcamHandle h = BrcamCameraOpen(cameraNumber);
  if (h != 0) UpdateStageDirection(h);
  return h;
}

QvcamBool QvcamCameraClose(QvcamHandle h) {
  // ModeMask and the registry value outlive the handle; closing a camera resets neither.
  return BrcamCameraClose(h);
}
QvcamBool QvcamCameraReset(QvcamHandle h) {
  // The stage direction is not read again after a reset. A client that wants it refreshed calls
  // QvcamInitExt.
  return BrcamCameraReset(h);
}

QvcamBool QvcamQueryVersion(QvcamHandle h, QvcamVersionInfo* info) {
  return BrcamQueryVersion(h, reinterpret_cast<BRCAM_VERSION_INFO*>(info));
}

QvcamBool QvcamQueryExternInterface(QvcamHandle h, uint32_t* kind) {
  return BrcamQueryExternInterface(h, kind);
}

QvcamBool QvcamGetCameraId(QvcamHandle h, uint32_t* id) {
  return BrcamGetCameraId(h, id);
}

uint32_t QvcamVersionAPI(void) {
  // One hexadecimal digit per component: 1, 0, 6, 3 gives 0x1063. The number is a constant of this
  // library and must be kept in step with kVersion by hand.
  return 0x1063;
}

uint32_t QvcamAskModeExt(void) {
  // There is one mask for the whole library and no handle to choose by, so with several cameras
  // the answer belongs to the last successful mask read.
  return ModeMask.load();
}

uint32_t QvcamInitExt(QvcamHandle h) {
  // Repeats the EEPROM read and the registry write for a camera that is already open. The result
  // is 0 to 3, where 0 can also mean that the read failed.
  return std::uint32_t(UpdateStageDirection(h));
}

uint32_t QvcamGetLastError(void) {
  // This layer records no errors of its own, so a camera refused for its model leaves no special
  // code here.
  return BrcamGetLastError();
}

// ---- Properties -----------------------------------------------------------------------------

QvcamBool QvcamGetProperty(QvcamHandle h, uint32_t property, float* value, int32_t* flags) {
  return BrcamGetProperty(h, property, value, flags);
}

QvcamBool QvcamSetProperty(QvcamHandle h, uint32_t property, float value, int32_t flags) {
  return BrcamSetProperty(h, property, value, flags);
}

QvcamBool QvcamPropertyRange(QvcamHandle h, uint32_t property, float* min, float* max, float* def,
                             int32_t* flags) {
  return BrcamPropertyRange(h, property, min, max, def, flags);
}

// ---- Format, streaming and display -------------------------------------------------------------

QvcamBool QvcamSetFormat(QvcamHandle h, const QvcamFrameFormat* format, float frameRate) {
  return BrcamSetFormat(h, dev(format), frameRate);
}

QvcamBool QvcamGetFormat(QvcamHandle h, QvcamFrameFormat* format, float* frameRate) {
  return BrcamGetFormat(h, reinterpret_cast<BRCAM_FRAME_FORMAT*>(format), frameRate);
}

uint32_t QvcamEnumAvailableFrameRates(QvcamHandle h, uint32_t count, float* rates) {
  return BrcamEnumAvailableFrameRates(h, count, rates);
}

QvcamBool QvcamStreamVideoControl(QvcamHandle h, uint32_t control, void* window) {
  return BrcamStreamVideoControl(h, control, window);
}

QvcamBool QvcamCreateDisplayWindow(QvcamHandle h, const char* title, uint32_t style, int32_t x,
                                   int32_t y, int32_t width, int32_t height, void* parent,
                                   void* id) {
  return BrcamCreateDisplayWindow(h, title, style, x, y, width, height, parent, id);
}

QvcamBool QvcamDestroyDisplayWindow(QvcamHandle h) {
  return BrcamDestroyDisplayWindow(h);
}

uint32_t QvcamQueryDisplayFrameRate(QvcamHandle h, uint32_t a) {
  return BrcamQueryDisplayFrameRate(h, a);
}

QvcamBool QvcamDisplayPropertyPage(QvcamHandle h, void* parent) {
  return BrcamDisplayPropertyPage(h, parent);
}

QvcamBool QvcamDisplayVideoFormatPage(QvcamHandle h, void* parent) {
  return BrcamDisplayVideoFormatPage(h, parent);
}

// ---- Capture, callbacks and files
// -----------------------------------------------------------------

QvcamBool QvcamTakeVideo(QvcamHandle h, int32_t frameCount, uint8_t* raw) {
  return BrcamTakeVideo(h, frameCount, raw);
}

uint32_t QvcamTakeVideoEx(QvcamHandle h, uint32_t a, uint32_t b, uint32_t c) {
  return BrcamTakeVideoEx(h, a, b, c);
}

QvcamBool QvcamTakeSnapshot(QvcamHandle h, const QvcamSnapshotSettings* settings, uint8_t* raw) {
  // The whole settings record is reinterpreted in place, including the nested frame format, which
  // is why that member's offset is asserted above.
  return BrcamTakeSnapshot(h, reinterpret_cast<const BRCAM_SNAPSHOT_SETTINGS*>(settings), raw);
}

QvcamBool QvcamSaveImage(uint32_t width, uint32_t height, uint32_t formatCode, const uint8_t* data,
                         const char* fileName) {
  return BrcamSaveImage(width, height, formatCode, data, fileName);
}

int32_t QvcamAddStreamingCallback(QvcamHandle h, QvcamFrameCallback callback, void* context) {
  // The callback is handed over without a cast or an adapter, so the compiler rejects a signature
  // that differs from the device library's. The context pointer is passed on untouched and must
  // stay valid for as long as the callback may run.
  return BrcamAddStreamingCallback(h, callback, context);
}

QvcamBool QvcamRemoveStreamingCallback(QvcamHandle h, int32_t id) {
  return BrcamRemoveStreamingCallback(h, id);
}

int32_t QvcamAddSnapshotCallback(QvcamHandle h, QvcamFrameCallback callback, void* context) {
  return BrcamAddSnapshotCallback(h, callback, context);
}

uint32_t QvcamRemoveSnapshotCallback(QvcamHandle h, int32_t id) {
  return BrcamRemoveSnapshotCallback(h, id);
}

uint32_t QvcamAddRgbPreviewCallback(QvcamHandle h, uint32_t a, uint32_t b, uint32_t c) {
  return BrcamAddRgbPreviewCallback(h, a, b, c);
}

uint32_t QvcamRemoveRgbPreviewCallback(QvcamHandle h, uint32_t a) {
  return BrcamRemoveRgbPreviewCallback(h, a);
}

uint32_t QvcamQueryRgbPreviewPixelFormat(QvcamHandle h, uint32_t a) {
  return BrcamQueryRgbPreviewPixelFormat(h, a);
}

// ---- Conversion and colour
// -------------------------------------------------------------------------

QvcamBool QvcamConvertFrameToRgb24(QvcamHandle h, uint8_t* rgbOut, const uint8_t* rawIn,
                                   uint32_t width, uint32_t height, uint32_t pixelFormat,
                                   const QvcamConversionParams* params) {
  return BrcamConvertFrameToRgb24(h, rgbOut, rawIn, width, height, pixelFormat,
                                  reinterpret_cast<const BRCAM_CONVERSION_PARAMS*>(params));
}

uint32_t QvcamConvertFrameToRgb48(QvcamHandle h, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                  uint32_t e, uint32_t f) {
  return BrcamConvertFrameToRgb48(h, a, b, c, d, e, f);
}

uint32_t QvcamConvertBmp24ToRgb24(uint32_t a, uint32_t b, uint32_t c) {
  return BrcamConvertBmp24ToRgb24(a, b, c);
}

QvcamBool QvcamSetupCustomMatrix(QvcamHandle h, const float* matrix) {
  return BrcamSetupCustomMatrix(h, matrix);
}

QvcamBool QvcamGetCurrentMatrix(QvcamHandle h, float* matrix) {
  return BrcamGetCurrentMatrix(h, matrix);
}

uint32_t QvcamSetup8bitsLUT(QvcamHandle h, uint32_t a, uint32_t b) {
  return BrcamSetup8bitsLUT(h, a, b);
}

// ---- Automatic adjustment
// ------------------------------------------------------------------------------

QvcamBool QvcamOneShotAutoExposure(QvcamHandle h, uint32_t target, uint32_t startX, uint32_t startY,
                                   uint32_t width, uint32_t height) {
  // Just the low byte of target is kept: 300 would arrive as 44. Callers must stay within 0 to
  // 255.
  return BrcamOneShotAutoExposure(h, std::uint8_t(target), startX, startY, width, height);
}

QvcamBool QvcamOneShotAutoWhiteBalance(QvcamHandle h, uint32_t startX, uint32_t startY,
                                       uint32_t width, uint32_t height) {
  return BrcamOneShotAutoWhiteBalance(h, startX, startY, width, height);
}

QvcamBool QvcamOneShotAutoWhiteBalanceEx(QvcamHandle h, float redOverGreen, float blueOverGreen,
                                         uint32_t startX, uint32_t startY, uint32_t width,
                                         uint32_t height) {
  return BrcamOneShotAutoWhiteBalanceEx(h, redOverGreen, blueOverGreen, startX, startY, width,
                                        height);
}

// ---- Registers, general-purpose I/O and camera memory
// ------------------------------------------------

uint32_t QvcamReadRegister(QvcamHandle h, uint32_t a, uint32_t b, uint32_t c) {
  return BrcamReadRegister(h, a, b, c);
}

uint32_t QvcamWriteRegister(QvcamHandle h, uint32_t a, uint32_t b, uint32_t c) {
  return BrcamWriteRegister(h, a, b, c);
}

QvcamBool QvcamFpgaRead(QvcamHandle h, uint32_t address, uint8_t* value) {
  return FpgaRead(h, std::uint8_t(address), value);
}

QvcamBool QvcamFpgaWrite(QvcamHandle h, uint32_t address, uint32_t value) {
  // Address and value are both cut to their low bytes, so 0x1FF is written as 0xFF.
  return FpgaWrite(h, std::uint8_t(address), std::uint8_t(value));
}

uint32_t QvcamGpioRead(QvcamHandle h, uint32_t a, uint32_t b) {
  return BrcamGpioRead(h, a, b);
}

uint32_t QvcamGpioWrite(QvcamHandle h, uint32_t value) {
  // Narrowed to a byte, as in QvcamGpoSelect below; bits 8 and up are dropped.
  return BrcamGpioWrite(h, std::uint8_t(value));
}

uint32_t QvcamGpoSelect(QvcamHandle h, uint32_t value) {
  return BrcamGpoSelect(h, std::uint8_t(value));
}

uint32_t QvcamPermanentBufferRead(QvcamHandle h, uint32_t a, uint32_t b, uint32_t c) {
  return BrcamPermanentBufferRead(h, a, b, c);
}

uint32_t QvcamPermanentBufferWrite(QvcamHandle h, uint32_t a, uint32_t b, uint32_t c) {
  return BrcamPermanentBufferWrite(h, a, b, c);
}

QvcamBool QvcamReadEepromForQvParams(QvcamHandle h, uint8_t* timing1, uint16_t* timing2,
                                     void* block, uint32_t size) {
  // ReadModeMask and UpdateStageDirection use this export too, with stack buffers of exactly the
  // size they pass. The block must have room for size bytes.
  return ReadEepromForQvParams(h, timing1, timing2, block, size);
}

QvcamBool QvcamProgramEepromWithQvParams(QvcamHandle h, uint32_t timing1, uint32_t timing2,
                                         const void* block, uint32_t size) {
  // The two timings lose their upper bits separately: timing1 keeps 8 bits and timing2 keeps 16,
  // so a timing2 of 70000 would be stored as 4464.
  return ProgramEepromWithQvParams(h, std::uint8_t(timing1), std::uint16_t(timing2), block, size);
}

QvcamBool QvcamWritePwmTableDescToEeprom(QvcamHandle h, const void* descriptor, uint32_t size) {
  return WritePwmTableDescToEeprom(h, descriptor, size);
}

const void* QvcamGetPwmTableDescPtr(QvcamHandle h, uint32_t* size) {
  // The pointer is the device library's own, returned without a copy.
  return GetPwmTableDescPtr(h, size);
}

// ---- High-resolution build
// ---------------------------------------------------------------------------

QvcamBool QvcamBuildHighResImage(QvcamHandle h, const QvcamFrameFormat* window, uint8_t* rgbOut,
                                 uint32_t code) {
  return BrcamBuildHighResImage(h, dev(window), rgbOut, code);
}

QvcamBool QvcamBuildHighResImageEx(QvcamHandle h, const QvcamFrameFormat* window, uint8_t* rgbOut,
                                   uint32_t code, QvcamProgressCallback progress, void* context) {
  // Adds progress reports to the plain build. The callback pointer is again passed without a cast,
  // so its type must match the device library's exactly.
  return BrcamBuildHighResImageEx(h, dev(window), rgbOut, code, progress, context);
}

}  // extern "C"
