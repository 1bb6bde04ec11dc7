/* The device library stand-in: the camera platform's functions that the
 * camera library qvcamapi forwards to, answered by the simulated cameras of
 * platform/camsim. C linkage; usable from C and C++.
 *
 * Results: BOOL functions return non-zero on success; on failure
 * BrcamGetLastError() gives the code of the last failed call made on the
 * calling thread (each thread keeps its own, as Windows does). Handles are
 * opaque non-zero 32-bit values; 0 is never a camera. A closed handle, or one
 * whose camera has been unplugged, fails every call with BRCAM_ERR_NO_CAMERA.
 *
 * Frames: the colour mosaic is G R G R on even rows and B G B G on odd rows.
 * Streamed frames are plain (width / subSampleX by height / subSampleY
 * samples). During a high-resolution build each shot is a bordered frame,
 * (W + 8) x (H + 8) samples with 4 samples of sensor around the image and the
 * shot's tag (its index) in the least significant bits of the last 8 samples,
 * most significant bit first; it is passed through the streaming callbacks,
 * which may correct it in place, before it is combined.
 *
 * Callbacks run on the library's streaming thread (streamed frames) or on the
 * calling thread (snapshots, high-resolution builds), one frame at a time per
 * camera. Removing a callback returns only after a call of it that is in
 * flight on another thread has returned; a callback may remove itself.
 */
#ifndef QUENFOR_BRCAMAPI_H
#define QUENFOR_BRCAMAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define BRCAM_EXPORT __attribute__((visibility("default")))
#else
#define BRCAM_EXPORT
#endif

typedef int32_t BRCAM_BOOL;
typedef uint32_t BRCAM_HANDLE;

/* Error codes. */
#define BRCAM_ERR_SNAPSHOT_NOT_SUPPORTED 2u
#define BRCAM_ERR_BUSY 16u /* the camera is open already */
#define BRCAM_ERR_NO_CAMERA 18u
#define BRCAM_ERR_TIMEOUT 19u
#define BRCAM_ERR_NOT_SUPPORTED 22u
#define BRCAM_ERR_WRITE_FAILED 29u /* a file or the camera's memory could not be written */
#define BRCAM_ERR_BAD_ARGUMENT 39u /* "Command not supported!": a value the camera cannot take */
#define BRCAM_ERR_UNKNOWN_PROPERTY 40u
#define BRCAM_ERR_INVALID_POSITION 45u
#define BRCAM_ERR_TOO_DARK 46u
#define BRCAM_ERR_CANCELLED 48u
#define BRCAM_ERR_NOT_CONFIGURED 55u
#define BRCAM_ERR_TOO_LIGHT 66u

/* Sensor window and sample format, 28 bytes. */
typedef struct BRCAM_FRAME_FORMAT {
  uint32_t xOffset;
  uint32_t yOffset;
  uint32_t width;
  uint32_t height;
  uint32_t pixelFormat; /* 0: 8 bits a sample; 1: 16 bits, 10 significant */
  uint16_t subSampleX;  /* 1, 2 or 4 */
  uint16_t flagsX;      /* bit 0: binning */
  uint16_t subSampleY;
  uint16_t flagsY;
} BRCAM_FRAME_FORMAT;

/* One still capture, 92 bytes. Gains of 0 or less keep the camera's values. */
typedef struct BRCAM_SNAPSHOT_SETTINGS {
  float exposure; /* ms */
  float gain;
  float gainRed;
  float gainBlue;
  float gainGreen1;
  float gainGreen2;
  uint32_t control0; /* not used */
  float control1;    /* not used */
  uint32_t control2; /* not used */
  float timeout;     /* ms; 0 = none */
  BRCAM_FRAME_FORMAT format;
  uint32_t reserved[6];
} BRCAM_SNAPSHOT_SETTINGS;

/* Version words hold one component per byte, most significant first. 24 bytes. */
typedef struct BRCAM_VERSION_INFO {
  uint32_t firmware;
  uint32_t fpga;
  uint32_t api;
  uint32_t driver;
  uint32_t serialNumber;
  uint32_t reserved;
} BRCAM_VERSION_INFO;

/* Raw-to-RGB conversion, 8 bytes. */
typedef struct BRCAM_CONVERSION_PARAMS {
  uint32_t demosaicMethod;  /* 0 none, 1 fast, 2 good, 3 best */
  int32_t correctionMatrix; /* -1: the camera's colour-correction mode (property 65); 0 ... 15 */
} BRCAM_CONVERSION_PARAMS;

typedef void (*BRCAM_FRAME_CALLBACK)(void* context, uint8_t* data, uint32_t length);
/* stage 0: acquiring, 1: combining; percent 0 ... 100. Return 0 to cancel. */
typedef int32_t (*BRCAM_PROGRESS_CALLBACK)(void* context, int32_t stage, int32_t percent);

/* The version the library reports in BRCAM_VERSION_INFO.api. */
#define BRCAM_API_VERSION 0x02030001u

/* Enumeration, opening and identity. cameraNumber is 1-based. */
BRCAM_EXPORT int32_t BrcamNumCameras(void);
BRCAM_EXPORT uint32_t BrcamEnumCameras(uint32_t a, uint32_t b);
BRCAM_EXPORT BRCAM_HANDLE BrcamCameraOpen(uint32_t cameraNumber);
BRCAM_EXPORT BRCAM_BOOL BrcamCameraClose(BRCAM_HANDLE h);
BRCAM_EXPORT BRCAM_BOOL BrcamCameraReset(BRCAM_HANDLE h);
BRCAM_EXPORT BRCAM_BOOL BrcamQueryVersion(BRCAM_HANDLE h, BRCAM_VERSION_INFO* info);
BRCAM_EXPORT BRCAM_BOOL BrcamQueryExternInterface(BRCAM_HANDLE h, uint32_t* kind);
BRCAM_EXPORT BRCAM_BOOL BrcamGetCameraId(BRCAM_HANDLE h, uint32_t* id);
BRCAM_EXPORT uint32_t BrcamGetLastError(void);

/* Properties: values are floats, flags 0x40000000 automatic, 0x80000000 on. */
BRCAM_EXPORT BRCAM_BOOL BrcamGetProperty(BRCAM_HANDLE h, uint32_t property, float* value,
                                         int32_t* flags);
BRCAM_EXPORT BRCAM_BOOL BrcamSetProperty(BRCAM_HANDLE h, uint32_t property, float value,
                                         int32_t flags);
BRCAM_EXPORT BRCAM_BOOL BrcamPropertyRange(BRCAM_HANDLE h, uint32_t property, float* min,
                                           float* max, float* def, int32_t* flags);

/* Format, streaming and display. Frame rates are listed fastest first;
 * the result is the number of rates written. */
BRCAM_EXPORT BRCAM_BOOL BrcamSetFormat(BRCAM_HANDLE h, const BRCAM_FRAME_FORMAT* format,
                                       float frameRate);
BRCAM_EXPORT BRCAM_BOOL BrcamGetFormat(BRCAM_HANDLE h, BRCAM_FRAME_FORMAT* format,
                                       float* frameRate);
BRCAM_EXPORT uint32_t BrcamEnumAvailableFrameRates(BRCAM_HANDLE h, uint32_t count, float* rates);
/* control: 0 stop, 1 stream, 2 stream into the display window, 3 pause. */
BRCAM_EXPORT BRCAM_BOOL BrcamStreamVideoControl(BRCAM_HANDLE h, uint32_t control, void* window);
BRCAM_EXPORT BRCAM_BOOL BrcamCreateDisplayWindow(BRCAM_HANDLE h, const char* title, uint32_t style,
                                                 int32_t x, int32_t y, int32_t width,
                                                 int32_t height, void* parent, void* id);
BRCAM_EXPORT BRCAM_BOOL BrcamDestroyDisplayWindow(BRCAM_HANDLE h);
BRCAM_EXPORT uint32_t BrcamQueryDisplayFrameRate(BRCAM_HANDLE h, uint32_t a);
BRCAM_EXPORT BRCAM_BOOL BrcamDisplayPropertyPage(BRCAM_HANDLE h, void* parent);
BRCAM_EXPORT BRCAM_BOOL BrcamDisplayVideoFormatPage(BRCAM_HANDLE h, void* parent);

/* Capture, callbacks and files. Callback ids are >= 1; -1 is a failure. */
BRCAM_EXPORT BRCAM_BOOL BrcamTakeVideo(BRCAM_HANDLE h, int32_t frameCount, uint8_t* raw);
BRCAM_EXPORT uint32_t BrcamTakeVideoEx(BRCAM_HANDLE h, uint32_t a, uint32_t b, uint32_t c);
BRCAM_EXPORT BRCAM_BOOL BrcamTakeSnapshot(BRCAM_HANDLE h, const BRCAM_SNAPSHOT_SETTINGS* settings,
                                          uint8_t* raw);
/* formatCode 2: 24-bit B, G, R pixels, rows top first; 1: 8-bit grey. Writes a BMP file. */
BRCAM_EXPORT BRCAM_BOOL BrcamSaveImage(uint32_t width, uint32_t height, uint32_t formatCode,
                                       const uint8_t* data, const char* fileName);
BRCAM_EXPORT int32_t BrcamAddStreamingCallback(BRCAM_HANDLE h, BRCAM_FRAME_CALLBACK callback,
                                               void* context);
BRCAM_EXPORT BRCAM_BOOL BrcamRemoveStreamingCallback(BRCAM_HANDLE h, int32_t id);
BRCAM_EXPORT int32_t BrcamAddSnapshotCallback(BRCAM_HANDLE h, BRCAM_FRAME_CALLBACK callback,
                                              void* context);
BRCAM_EXPORT uint32_t BrcamRemoveSnapshotCallback(BRCAM_HANDLE h, int32_t id);
BRCAM_EXPORT uint32_t BrcamAddRgbPreviewCallback(BRCAM_HANDLE h, uint32_t a, uint32_t b,
                                                 uint32_t c);
BRCAM_EXPORT uint32_t BrcamRemoveRgbPreviewCallback(BRCAM_HANDLE h, uint32_t a);
BRCAM_EXPORT uint32_t BrcamQueryRgbPreviewPixelFormat(BRCAM_HANDLE h, uint32_t a);

/* Conversion and colour. rgbOut: width x height pixels B, G, R, rows bottom-up. */
BRCAM_EXPORT BRCAM_BOOL BrcamConvertFrameToRgb24(BRCAM_HANDLE h, uint8_t* rgbOut,
                                                 const uint8_t* rawIn, uint32_t width,
                                                 uint32_t height, uint32_t pixelFormat,
                                                 const BRCAM_CONVERSION_PARAMS* params);
BRCAM_EXPORT uint32_t BrcamConvertFrameToRgb48(BRCAM_HANDLE h, uint32_t a, uint32_t b, uint32_t c,
                                               uint32_t d, uint32_t e, uint32_t f);
BRCAM_EXPORT uint32_t BrcamConvertBmp24ToRgb24(uint32_t a, uint32_t b, uint32_t c);
/* 3 x 3, row by row, rows red, green, blue output, columns red, green, blue input. */
BRCAM_EXPORT BRCAM_BOOL BrcamSetupCustomMatrix(BRCAM_HANDLE h, const float* matrix);
BRCAM_EXPORT BRCAM_BOOL BrcamGetCurrentMatrix(BRCAM_HANDLE h, float* matrix);
BRCAM_EXPORT uint32_t BrcamSetup8bitsLUT(BRCAM_HANDLE h, uint32_t a, uint32_t b);

/* Automatic adjustment over a window of the live frame. */
BRCAM_EXPORT BRCAM_BOOL BrcamOneShotAutoExposure(BRCAM_HANDLE h, uint8_t target, uint32_t startX,
                                                 uint32_t startY, uint32_t width, uint32_t height);
BRCAM_EXPORT BRCAM_BOOL BrcamOneShotAutoWhiteBalance(BRCAM_HANDLE h, uint32_t startX,
                                                     uint32_t startY, uint32_t width,
                                                     uint32_t height);
BRCAM_EXPORT BRCAM_BOOL BrcamOneShotAutoWhiteBalanceEx(BRCAM_HANDLE h, float redOverGreen,
                                                       float blueOverGreen, uint32_t startX,
                                                       uint32_t startY, uint32_t width,
                                                       uint32_t height);

/* Registers, general-purpose I/O and camera memory. */
BRCAM_EXPORT uint32_t BrcamReadRegister(BRCAM_HANDLE h, uint32_t a, uint32_t b, uint32_t c);
BRCAM_EXPORT uint32_t BrcamWriteRegister(BRCAM_HANDLE h, uint32_t a, uint32_t b, uint32_t c);
BRCAM_EXPORT BRCAM_BOOL FpgaRead(BRCAM_HANDLE h, uint8_t address, uint8_t* value);
BRCAM_EXPORT BRCAM_BOOL FpgaWrite(BRCAM_HANDLE h, uint8_t address, uint8_t value);
BRCAM_EXPORT uint32_t BrcamGpioRead(BRCAM_HANDLE h, uint32_t a, uint32_t b);
BRCAM_EXPORT uint32_t BrcamGpioWrite(BRCAM_HANDLE h, uint8_t value);
BRCAM_EXPORT uint32_t BrcamGpoSelect(BRCAM_HANDLE h, uint8_t value);
BRCAM_EXPORT uint32_t BrcamPermanentBufferRead(BRCAM_HANDLE h, uint32_t a, uint32_t b, uint32_t c);
BRCAM_EXPORT uint32_t BrcamPermanentBufferWrite(BRCAM_HANDLE h, uint32_t a, uint32_t b, uint32_t c);
/* The parameter block (3888 bytes) and its two timing values. Returns 1 on success. */
BRCAM_EXPORT BRCAM_BOOL ReadEepromForQvParams(BRCAM_HANDLE h, uint8_t* timing1, uint16_t* timing2,
                                              void* block, uint32_t size);
BRCAM_EXPORT BRCAM_BOOL ProgramEepromWithQvParams(BRCAM_HANDLE h, uint8_t timing1, uint16_t timing2,
                                                  const void* block, uint32_t size);
/* The 72-byte movement-sequence descriptor table (sensor-shift cameras). The
 * returned table stays valid until the handle is closed. */
BRCAM_EXPORT BRCAM_BOOL WritePwmTableDescToEeprom(BRCAM_HANDLE h, const void* descriptor,
                                                  uint32_t size);
BRCAM_EXPORT const void* GetPwmTableDescPtr(BRCAM_HANDLE h, uint32_t* size);

/* Arrival and removal of cameras, as the system announces them for a device:
 * the callback is called once for each camera plugged in (BRCAM_DEVICE_ARRIVAL)
 * or pulled out (BRCAM_DEVICE_REMOVAL), with its serial number, on the thread
 * that made the change (the simulator's watch of its "unplugged" file, or a
 * test's call). The callback must not add or remove device callbacks. Ids are
 * >= 1; -1 is a failure (a null callback). Removing a callback returns only
 * after a call of it that is in flight on another thread has returned. */
#define BRCAM_DEVICE_ARRIVAL 1u
#define BRCAM_DEVICE_REMOVAL 2u
typedef void (*BRCAM_DEVICE_CALLBACK)(void* context, uint32_t event, uint32_t serialNumber);
BRCAM_EXPORT int32_t BrcamAddDeviceCallback(BRCAM_DEVICE_CALLBACK callback, void* context);
BRCAM_EXPORT BRCAM_BOOL BrcamRemoveDeviceCallback(int32_t id);

/* High-resolution build (sensor-shift cameras, a capture code present in the
 * descriptor table). rgbOut receives factor x (window / the current format's
 * reduction) pixels, B, G, R, rows top first; at most 5120 x 4096 pixels. */
BRCAM_EXPORT BRCAM_BOOL BrcamBuildHighResImage(BRCAM_HANDLE h, const BRCAM_FRAME_FORMAT* window,
                                               uint8_t* rgbOut, uint32_t code);
BRCAM_EXPORT BRCAM_BOOL BrcamBuildHighResImageEx(BRCAM_HANDLE h, const BRCAM_FRAME_FORMAT* window,
                                                 uint8_t* rgbOut, uint32_t code,
                                                 BRCAM_PROGRESS_CALLBACK progress, void* context);

#ifdef __cplusplus
}
#endif

#endif /* QUENFOR_BRCAMAPI_H */
