/* qvcamapi: the camera library through which the viewer reaches the camera.
 *
 * 60 exports with C linkage under their plain names. Nearly every export
 * passes its arguments to the device library's function of the same role and
 * returns that function's result unchanged; arguments marked "byte" or
 * "16 bits" are narrowed to that width on the way. The records below belong to
 * the caller and have a fixed layout (little-endian, offsets checked at
 * compile time). Usable from C and C++.
 *
 * Version 1.0.6.3 ("1, 0, 6, 3"); QvcamVersionAPI() answers 0x1063.
 */
#ifndef QUENFOR_QVCAMAPI_H
#define QUENFOR_QVCAMAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
/* C++ and C spell the compile-time check differently; this name lets the layout checks below serve
   both. The message is required here because both spellings are given two arguments. */
#define QVCAM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
/* The C11 keyword, so a C client needs a compiler that supports at least that standard. */
#define QVCAM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__GNUC__)
/* Keeps the exports visible when the library is built with hidden symbols as the default.
   QVCAM_DECLARE puts it on each declaration, while the function-pointer types do without it. */
#define QVCAM_EXPORT __attribute__((visibility("default")))
#else
#define QVCAM_EXPORT
#endif

/* A camera handle: an opaque 32-bit value of the device library, 0 = none. */
typedef uint32_t QvcamHandle;
/* A 32-bit integer and not a bool, so that C and C++ clients agree on its width and on how it is
   returned. */
typedef int32_t QvcamBool;

/* Sensor window and sample format, 28 bytes. The frame is width / subSampleX
 * by height / subSampleY samples. */
typedef struct QvcamFrameFormat {
  /* The window is given in sensor pixels before any subsampling. A width of 1600 and a height of
     1200 with both factors at 2 give a frame of 800 by 600 samples. */
  uint32_t xOffset;     /* left edge of the window, sensor pixels */
  uint32_t yOffset;     /* top edge */
  uint32_t width;       /* sensor pixels */
  uint32_t height;      /* sensor pixels */
  /* Doubles the bytes of a frame when it is 1: 800 by 600 samples take 480000 bytes at 8 bits and
     960000 at 16. */
  uint32_t pixelFormat; /* 0: 8 bits a sample, 1: 16 bits */
  /* A divisor, so no subsampling is written as 1 and not as 0. From here on the fields are 16 bits
     wide, and four of them fill the last 8 of the 28 bytes without padding. */
  uint16_t subSampleX;  /* 1 none, 2, 4 */
  /* Sits between the two factors: the record holds an X pair followed by a Y pair, so the factors
     are not neighbours in memory. */
  uint16_t flagsX;      /* bit 0: binning instead of skipping */
  /* Independent of subSampleX; it divides the height alone. */
  uint16_t subSampleY;
  /* The last field, at offset 26. Its position is compared with the device library's record when
     qvcamapi.cpp is compiled, so a change to an earlier field shows up there. */
  uint16_t flagsY;
} QvcamFrameFormat;

/* One still capture, 92 bytes. */
typedef struct QvcamSnapshotSettings {
  /* Milliseconds as a float, so fractions can be given: 0.5 is 500 microseconds. */
  float exposure;   /* ms */
  float gain;       /* master analog gain */
  /* The colour gains run red, blue, green 1, green 2, in the order of their property numbers.
     Filling them as red, green, blue would put gains on the wrong channels. */
  float gainRed;    /* property 41 */
  float gainBlue;   /* property 42 */
  float gainGreen1; /* property 43 */
  float gainGreen2; /* property 44 */
  /* An integer among floats. Storing the bits of a float here gives a very different number: 1.0f
     would be read as 0x3F800000. */
  uint32_t control0;
  /* A float again, between two integer controls; the three must not be filled as an array of one
     type. */
  float control1;
  uint32_t control2;
  /* Preceded by nine 4-byte fields, hence its offset of 36. The unit is the same as for exposure. */
  float timeout; /* ms */
  /* Embedded by value, so a capture carries its own window and sample format. It covers bytes 40
     to 67. */
  QvcamFrameFormat format;
  /* Six words, 24 bytes, that bring the record from 68 to its full 92. The record is passed on by
     address, so the device library receives these along with the rest. */
  uint32_t reserved[6];
} QvcamSnapshotSettings;

/* The version query, 24 bytes. Version words: one component per byte, most
 * significant first. */
typedef struct QvcamVersionInfo {
  uint32_t firmware;
  uint32_t fpga;
  uint32_t api;
  uint32_t driver;
  /* Follows four 4-byte version words, which puts it at offset 16. */
  uint32_t serialNumber;
  /* Completes the 24 bytes that the device library's record also has. */
  uint32_t reserved;
} QvcamVersionInfo;

/* Raw-to-RGB conversion, 8 bytes. */
typedef struct QvcamConversionParams {
  /* These numbers are not those of the colour filter: CBayerToRgb::SetDemosaicMethod takes 0, 1, 2
     and 8 and answers S_FALSE to 3. A method cannot be passed from one to the other unchecked. */
  uint32_t demosaicMethod;  /* 0 none, 1 fast, 2 good, 3 best */
  /* Signed because of the -1. The colour filter's SetCorrectionMatrix takes an unsigned index,
     where -1 turns into 4294967295 and is refused. */
  int32_t correctionMatrix; /* colour-correction selection; -1 the camera's own */
} QvcamConversionParams;

/* Five 32-bit fields and four 16-bit ones: 5 * 4 + 4 * 2 = 28. These checks fail the build of any
   client whose compiler or packing options would lay the records out differently, before a wrong
   record can reach the camera. */
QVCAM_STATIC_ASSERT(sizeof(QvcamFrameFormat) == 28, "QvcamFrameFormat is 28 bytes");
/* Four window fields of 4 bytes come first. */
QVCAM_STATIC_ASSERT(offsetof(QvcamFrameFormat, pixelFormat) == 16, "pixelFormat at 16");
QVCAM_STATIC_ASSERT(offsetof(QvcamFrameFormat, subSampleX) == 20, "subSampleX at 20");
QVCAM_STATIC_ASSERT(offsetof(QvcamFrameFormat, flagsX) == 22, "flagsX at 22");
QVCAM_STATIC_ASSERT(offsetof(QvcamFrameFormat, subSampleY) == 24, "subSampleY at 24");
/* With the three checks before it this fixes the order of the 16-bit fields, which the size check
   would miss if two of them were swapped. */
QVCAM_STATIC_ASSERT(offsetof(QvcamFrameFormat, flagsY) == 26, "flagsY at 26");
/* Ten 4-byte fields, the nested format and the reserved words: 40 + 28 + 24 = 92. */
QVCAM_STATIC_ASSERT(sizeof(QvcamSnapshotSettings) == 92, "QvcamSnapshotSettings is 92 bytes");
/* Six float gains and times come before it, 6 * 4 = 24. */
QVCAM_STATIC_ASSERT(offsetof(QvcamSnapshotSettings, control0) == 24, "control0 at 24");
QVCAM_STATIC_ASSERT(offsetof(QvcamSnapshotSettings, timeout) == 36, "timeout at 36");
/* The nested format follows directly after timeout, 36 + 4 = 40, with no padding because 4-byte
   alignment suffices. */
QVCAM_STATIC_ASSERT(offsetof(QvcamSnapshotSettings, format) == 40, "format at 40");
/* Also confirms the size of the nested format: 40 + 28 = 68. A longer frame format would push this
   field on. */
QVCAM_STATIC_ASSERT(offsetof(QvcamSnapshotSettings, reserved) == 68, "reserved at 68");
QVCAM_STATIC_ASSERT(sizeof(QvcamVersionInfo) == 24, "QvcamVersionInfo is 24 bytes");
/* The serial number has the same width as the version words, so a shift by one field would
   otherwise pass unnoticed. */
QVCAM_STATIC_ASSERT(offsetof(QvcamVersionInfo, serialNumber) == 16, "serialNumber at 16");
QVCAM_STATIC_ASSERT(sizeof(QvcamConversionParams) == 8, "QvcamConversionParams is 8 bytes");
/* Two 4-byte fields of different signedness; swapping them would leave the size at 8, which is why
   the offset is checked too. */
QVCAM_STATIC_ASSERT(offsetof(QvcamConversionParams, correctionMatrix) == 4,
                    "correctionMatrix at 4");

/* Called on the device library's thread for every frame (or snapshot frame);
 * data is valid only during the call. */
typedef void (*QvcamFrameCallback)(void* context, uint8_t* data, uint32_t length);
/* stage 0: acquiring, 1: combining; percent 0 ... 100. Return 0 to cancel. */
typedef int32_t (*QvcamProgressCallback)(void* context, int32_t stage, int32_t percent);

/* clang-format off */
/* The exports, as function-pointer types for clients that look them up by name
 * (PFN_<export>) and as declarations. */
#define QVCAM_EXPORTS(X)                                                                        \
  X(int32_t, QvcamNumCameras, (void))                                                           \
  X(uint32_t, QvcamEnumCameras, (uint32_t a, uint32_t b))                                       \
  X(QvcamHandle, QvcamCameraOpen, (uint32_t cameraNumber))                                      \
  X(QvcamHandle, QvcamCameraOpenExt, (uint32_t cameraNumber))                                   \
  X(QvcamBool, QvcamCameraClose, (QvcamHandle h))                                               \
  X(QvcamBool, QvcamCameraReset, (QvcamHandle h))                                               \
  X(QvcamBool, QvcamQueryVersion, (QvcamHandle h, QvcamVersionInfo * info))                     \
  X(QvcamBool, QvcamQueryExternInterface, (QvcamHandle h, uint32_t * kind))                     \
  X(QvcamBool, QvcamGetCameraId, (QvcamHandle h, uint32_t * id))                                \
  X(uint32_t, QvcamVersionAPI, (void))                                                          \
  X(uint32_t, QvcamAskModeExt, (void))                                                          \
  X(uint32_t, QvcamInitExt, (QvcamHandle h))                                                    \
  X(uint32_t, QvcamGetLastError, (void))                                                        \
  X(QvcamBool, QvcamGetProperty, (QvcamHandle h, uint32_t property, float* value, int32_t* flags)) \
  X(QvcamBool, QvcamSetProperty, (QvcamHandle h, uint32_t property, float value, int32_t flags)) \
  X(QvcamBool, QvcamPropertyRange,                                                              \
    (QvcamHandle h, uint32_t property, float* min, float* max, float* def, int32_t* flags))     \
  X(QvcamBool, QvcamSetFormat, (QvcamHandle h, const QvcamFrameFormat* format, float frameRate)) \
  X(QvcamBool, QvcamGetFormat, (QvcamHandle h, QvcamFrameFormat * format, float* frameRate))    \
  X(uint32_t, QvcamEnumAvailableFrameRates, (QvcamHandle h, uint32_t count, float* rates))      \
  X(QvcamBool, QvcamStreamVideoControl, (QvcamHandle h, uint32_t control, void* window))        \
  X(QvcamBool, QvcamCreateDisplayWindow,                                                        \
    (QvcamHandle h, const char* title, uint32_t style, int32_t x, int32_t y, int32_t width,     \
     int32_t height, void* parent, void* id))                                                   \
  X(QvcamBool, QvcamDestroyDisplayWindow, (QvcamHandle h))                                      \
  X(uint32_t, QvcamQueryDisplayFrameRate, (QvcamHandle h, uint32_t a))                          \
  X(QvcamBool, QvcamDisplayPropertyPage, (QvcamHandle h, void* parent))                         \
  X(QvcamBool, QvcamDisplayVideoFormatPage, (QvcamHandle h, void* parent))                      \
  X(QvcamBool, QvcamTakeVideo, (QvcamHandle h, int32_t frameCount, uint8_t * raw))              \
  X(uint32_t, QvcamTakeVideoEx, (QvcamHandle h, uint32_t a, uint32_t b, uint32_t c))            \
  X(QvcamBool, QvcamTakeSnapshot,                                                               \
    (QvcamHandle h, const QvcamSnapshotSettings* settings, uint8_t* raw))                       \
  X(QvcamBool, QvcamSaveImage,                                                                  \
    (uint32_t width, uint32_t height, uint32_t formatCode, const uint8_t* data,                 \
     const char* fileName))                                                                     \
  X(int32_t, QvcamAddStreamingCallback, (QvcamHandle h, QvcamFrameCallback callback, void* context)) \
  X(QvcamBool, QvcamRemoveStreamingCallback, (QvcamHandle h, int32_t id))                       \
  X(int32_t, QvcamAddSnapshotCallback, (QvcamHandle h, QvcamFrameCallback callback, void* context)) \
  X(uint32_t, QvcamRemoveSnapshotCallback, (QvcamHandle h, int32_t id))                         \
  X(uint32_t, QvcamAddRgbPreviewCallback, (QvcamHandle h, uint32_t a, uint32_t b, uint32_t c))  \
  X(uint32_t, QvcamRemoveRgbPreviewCallback, (QvcamHandle h, uint32_t a))                       \
  X(uint32_t, QvcamQueryRgbPreviewPixelFormat, (QvcamHandle h, uint32_t a))                     \
  X(QvcamBool, QvcamConvertFrameToRgb24,                                                        \
    (QvcamHandle h, uint8_t * rgbOut, const uint8_t* rawIn, uint32_t width, uint32_t height,    \
     uint32_t pixelFormat, const QvcamConversionParams* params))                                \
  X(uint32_t, QvcamConvertFrameToRgb48,                                                         \
    (QvcamHandle h, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f))    \
  X(uint32_t, QvcamConvertBmp24ToRgb24, (uint32_t a, uint32_t b, uint32_t c))                   \
  X(QvcamBool, QvcamSetupCustomMatrix, (QvcamHandle h, const float* matrix))                    \
  X(QvcamBool, QvcamGetCurrentMatrix, (QvcamHandle h, float* matrix))                           \
  X(uint32_t, QvcamSetup8bitsLUT, (QvcamHandle h, uint32_t a, uint32_t b))                      \
  /* target: byte */                                                                            \
  X(QvcamBool, QvcamOneShotAutoExposure,                                                        \
    (QvcamHandle h, uint32_t target, uint32_t startX, uint32_t startY, uint32_t width,          \
     uint32_t height))                                                                          \
  X(QvcamBool, QvcamOneShotAutoWhiteBalance,                                                    \
    (QvcamHandle h, uint32_t startX, uint32_t startY, uint32_t width, uint32_t height))         \
  X(QvcamBool, QvcamOneShotAutoWhiteBalanceEx,                                                  \
    (QvcamHandle h, float redOverGreen, float blueOverGreen, uint32_t startX, uint32_t startY,  \
     uint32_t width, uint32_t height))                                                          \
  X(uint32_t, QvcamReadRegister, (QvcamHandle h, uint32_t a, uint32_t b, uint32_t c))           \
  X(uint32_t, QvcamWriteRegister, (QvcamHandle h, uint32_t a, uint32_t b, uint32_t c))          \
  /* address and value: bytes */                                                                \
  X(QvcamBool, QvcamFpgaRead, (QvcamHandle h, uint32_t address, uint8_t * value))               \
  X(QvcamBool, QvcamFpgaWrite, (QvcamHandle h, uint32_t address, uint32_t value))               \
  X(uint32_t, QvcamGpioRead, (QvcamHandle h, uint32_t a, uint32_t b))                           \
  X(uint32_t, QvcamGpioWrite, (QvcamHandle h, uint32_t value))                                  \
  X(uint32_t, QvcamGpoSelect, (QvcamHandle h, uint32_t value))                                  \
  X(uint32_t, QvcamPermanentBufferRead, (QvcamHandle h, uint32_t a, uint32_t b, uint32_t c))    \
  X(uint32_t, QvcamPermanentBufferWrite, (QvcamHandle h, uint32_t a, uint32_t b, uint32_t c))   \
  X(QvcamBool, QvcamReadEepromForQvParams,                                                      \
    (QvcamHandle h, uint8_t * timing1, uint16_t * timing2, void* block, uint32_t size))         \
  /* timing1: byte, timing2: 16 bits */                                                         \
  X(QvcamBool, QvcamProgramEepromWithQvParams,                                                  \
    (QvcamHandle h, uint32_t timing1, uint32_t timing2, const void* block, uint32_t size))      \
  X(QvcamBool, QvcamWritePwmTableDescToEeprom,                                                  \
    (QvcamHandle h, const void* descriptor, uint32_t size))                                     \
  X(const void*, QvcamGetPwmTableDescPtr, (QvcamHandle h, uint32_t * size))                     \
  X(QvcamBool, QvcamBuildHighResImage,                                                          \
    (QvcamHandle h, const QvcamFrameFormat* window, uint8_t* rgbOut, uint32_t code))            \
  X(QvcamBool, QvcamBuildHighResImageEx,                                                        \
    (QvcamHandle h, const QvcamFrameFormat* window, uint8_t* rgbOut, uint32_t code,             \
     QvcamProgressCallback progress, void* context))

/* Joins the name to the prefix: the entry for QvcamGetLastError becomes typedef
   uint32_t(*PFN_QvcamGetLastError)(void). The list keeps each parameter list in its own
   parentheses, so its commas do not split it into several macro arguments. */
#define QVCAM_DECLARE_PFN(ret, name, args) typedef ret(*PFN_##name) args;
/* First of two expansions of the same list; the second declares the functions. Since both come
   from one entry, a pointer type cannot drift from its declaration. A new export needs an entry in
   the list, a definition in qvcamapi.cpp and a new value for QVCAM_EXPORT_COUNT, which is written
   by hand. */
QVCAM_EXPORTS(QVCAM_DECLARE_PFN)
#undef QVCAM_DECLARE_PFN

#define QVCAM_DECLARE(ret, name, args) QVCAM_EXPORT ret name args;
QVCAM_EXPORTS(QVCAM_DECLARE)
#undef QVCAM_DECLARE

/* clang-format on */

/* The number of exports. */
#define QVCAM_EXPORT_COUNT 60

#ifdef __cplusplus
}
#endif

#endif /* QUENFOR_QVCAMAPI_H */
