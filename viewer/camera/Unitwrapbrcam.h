// TWrapBrcam (global WrapBrcam): the viewer's binding to the camera library
// "qvcamapi". The library is loaded by name on first use and kept for the life
// of the process; every method looks its export up by name at each call and
// passes the export's arguments in the export's order, camera handle first.
// The hidden form's memo Memo1 is the binding's call log; "Debug Print"
// switches the detailed log on. The form also runs the device-change watch.
#pragma once

#include <QWidget>
#include <atomic>
#include <string>
#include <string_view>

#include "platform/vcl/Dialogs.h"
#include "platform/win/Library.h"
#include "platform/win/WinTypes.h"
#include "viewer/camera/Qvcamrecords.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QTimer;
class TDeviceWatch;
class TMemo;

// ---- Camera property ids and flags
namespace camprop {
inline constexpr ULONG Brightness = 0;
inline constexpr ULONG Contrast = 1;
inline constexpr ULONG Hue = 2;
inline constexpr ULONG Saturation = 3;
inline constexpr ULONG Exposure = 20;
inline constexpr ULONG Gain = 40;
inline constexpr ULONG RedGain = 41;
inline constexpr ULONG BlueGain = 42;
inline constexpr ULONG Green1Gain = 43;
inline constexpr ULONG Green2Gain = 44;
inline constexpr ULONG ColorCorrectionMode = 65;
inline constexpr ULONG ImageFlip = 66;
inline constexpr ULONG ColorFormat = 80;
inline constexpr ULONG AutoExposureTarget = 103;
inline constexpr ULONG SensorClock = 106;
inline constexpr ULONG MaxAutoExposure = 107;
inline constexpr ULONG Cooling = 108;
inline constexpr ULONG DefectCorrection = 109;
inline constexpr LONG FlagAuto = 0x40000000;
inline constexpr LONG FlagOn = LONG(0x80000000u);
}  // namespace camprop

// Windows' device-change message.
inline constexpr UINT WM_DEVICECHANGE = 537;

// ---- Module state of the binding's unit
extern HMODULE CameraLibraryModule;
extern QvcamHandle CurrentCameraHandle;
extern bool CameraLibraryFailed;
extern int DeviceChangeCount;
extern int LastCameraCount;
extern bool FirstDeviceCheck;
extern bool NoCameraAsked;

// ---- High-resolution build (Unitwrapbrcamhighres.cpp)
// Cancel flag read by the progress callback: 1 go on, 0 cancel.
extern std::atomic<BYTE> HighResContinue;
// Last progress reported by the device library (stage 0 acquiring, 1 combining).
extern std::atomic<int> HighResStage;
extern std::atomic<int> HighResPercent;
extern int LastShownProgress;  // stage x 200 + percent as last shown
// The progress timer's tag: 1 while a build runs.
extern std::atomic<int> HighResBuildTag;
// Engineering capture code chosen in the main window (0 = none).
extern std::atomic<int> HighResModeOverride;
// 0.0 except while the still window's single capture runs (8.0).
extern float CaptureConvertBits;
extern int ScaleBarFactor;
// Why the last threaded build was refused before the library was called; empty
// when it was not.
extern std::string HighResBuildRefusal;
// The library's error code of the last threaded build that failed (48 when it
// was cancelled), read as the build returned: the library keeps one last error
// for all threads, which the main thread's own calls change meanwhile.
extern ULONG HighResBuildError;

// Shown instead of the library's error when a build was refused for its size.
inline constexpr const char* HighResTooLargeText =
    "The image of this capture mode does not fit the image buffer.\nChoose a smaller sensor "
    "region or a lower resolution.";

// Shown when the camera has no build for the chosen mode.
inline constexpr const char* HighResModeNotAvailableText =
    "This capture mode is not available for this camera.";

// The capture code a threaded build passes to the library for the capture
// flow's argument (1..4, 35, 39, 66, 71) and the engineering override; 0 when
// the build is refused.
int HighResBuildCode(int argument, int override, bool mono);
// Output size factor of a capture code in tenths (10 .. 40); 0 for unknown codes.
int HighResFactorTenths(int code, bool mono);
// The build window: width x height centred in the 1280 x 1024 sensor.
QvcamFrameFormat HighResWindow(int width, int height, ULONG pixelFormat);
// The output of tenths x the frame size fits the high-resolution buffer and the
// window fits the sensor.
bool HighResBuildFits(int windowWidth, int windowHeight, int frameWidth, int frameHeight,
                      int tenths);
// Reverses the row order in place; unchanged when the row buffer cannot be had.
void FlipImageRowsInPlace(BYTE* image, int width, int height, int bytesPerPixel);
// The progress callback of both builds.
extern "C" LONG HighResProgressCallback(void* context, LONG stage, LONG percent);

// ---- Pure logic of the binding
// Variant ids of the same camera: 162 -> 178, 163 -> 179, 164 -> 180, 165/394/437 -> 181,
// 230 -> 186; every other id is kept.
ULONG RemapCameraId(ULONG id);
// Exposure snapped to whole mains half-periods at 50 or 60 Hz; other frequencies pass.
float SnapExposureToMains(float value, int lightFrequency);
// Text of a library error code; *show tells whether callers show it.
std::string LastErrorText(ULONG code, bool* show);
// The library's error "No camera!": the camera was pulled out (or its handle closed).
inline constexpr ULONG NoCameraError = 18;
// "a.b.c.d", most significant byte first.
std::string VersionWordToText(ULONG version);
// Upper-case hexadecimal of the 32-bit value, at least one digit.
std::string HexText(ULONG value);

class TWrapBrcam : public QWidget {
 public:
  explicit TWrapBrcam(QWidget* parent = nullptr);
  ~TWrapBrcam() override;

  void FormCreate();

  // ---- Library
  bool LoadCameraLibrary();
  void* GetLibraryFunction(HMODULE module, const char* name);
  void ReleaseCameraLibrary() {}
  bool IsLibraryUsable() const { return !CameraLibraryFailed; }

  // ---- Enumeration, open, identity
  LONG NumCameras();
  QvcamHandle CameraOpen(int cameraNumber);
  void CameraClose(QvcamHandle handle);
  bool CameraReset(QvcamHandle handle);
  bool QueryVersion(QvcamHandle handle, QvcamVersionInfo* info);
  std::string VersionToText(ULONG version) { return VersionWordToText(version); }
  bool QueryExternInterface(QvcamHandle handle, ULONG* kind);
  bool QueryCurrentExternInterface();
  bool GetCameraId(QvcamHandle handle, ULONG* id);
  bool GetCameraIdFlag(QvcamHandle handle);
  ULONG VersionAPI();
  ULONG AskModeExt();

  // ---- Properties
  bool GetProperty(QvcamHandle handle, ULONG property, float* value, LONG* flags);
  bool SetProperty(QvcamHandle handle, ULONG property, float value, LONG flags);
  bool PropertyRange(QvcamHandle handle, ULONG property, float* min, float* max, float* def,
                     LONG* flags);

  // ---- Format, streaming and display
  bool SetFormat(QvcamHandle handle, const QvcamFrameFormat* format, float frameRate);
  bool GetFormat(QvcamHandle handle, QvcamFrameFormat* format, float* frameRate);
  bool EnumAvailableFrameRates(QvcamHandle handle, ULONG count, float* rates);
  bool StreamVideoControl(QvcamHandle handle, ULONG control, QvcamHwnd window);
  bool CreateDisplayWindow(QvcamHandle handle, const char* title, ULONG style, int x, int y,
                           int width, int height, QvcamHwnd parent, void* id);
  bool DestroyDisplayWindow(QvcamHandle handle);
  bool DisplayPropertyPage(QvcamHandle handle, QvcamHwnd parent);
  bool DisplayVideoFormatPage(QvcamHandle handle, QvcamHwnd parent);

  // ---- Capture, callbacks, files
  bool TakeVideo(QvcamHandle handle, LONG frames, BYTE* raw);
  bool TakeSnapshot(QvcamHandle handle, QvcamSnapshotSettings* settings, BYTE* raw);
  bool SaveImage(ULONG width, ULONG height, ULONG formatCode, BYTE* data, const char* fileName);
  bool ConvertFrameToRgb24(QvcamHandle handle, BYTE* rgbOut, BYTE* rawIn, ULONG width, ULONG height,
                           ULONG pixelFormat, QvcamConversionParams* params);
  LONG AddStreamingCallback(QvcamHandle handle, QvcamFrameCallback callback, void* context);
  bool RemoveStreamingCallback(QvcamHandle handle, LONG id);
  LONG AddSnapshotCallback(QvcamHandle handle, QvcamFrameCallback callback, void* context);
  bool GetCurrentMatrix(QvcamHandle handle, float matrix[9]);
  bool SetupCustomMatrix(QvcamHandle handle, float matrix[9]);

  // ---- One-shot adjustments
  bool OneShotAutoExposure(QvcamHandle handle, BYTE target, ULONG x, ULONG y, ULONG width,
                           ULONG height);
  bool OneShotAutoWhiteBalance(QvcamHandle handle, ULONG x, ULONG y, ULONG width, ULONG height);
  bool OneShotAutoWhiteBalanceEx(QvcamHandle handle, float redOverGreen, float blueOverGreen,
                                 ULONG x, ULONG y, ULONG width, ULONG height);

  // ---- Registers and camera memory
  bool FpgaRead(QvcamHandle handle, BYTE address, BYTE* value);
  bool FpgaWrite(QvcamHandle handle, BYTE address, BYTE value);
  bool ReadEepromForQvParams(QvcamHandle handle, BYTE* timing1, USHORT* timing2, void* block,
                             ULONG size);
  bool ProgramEepromWithQvParams(QvcamHandle handle, BYTE timing1, USHORT timing2,
                                 const void* block, ULONG size);
  bool WritePwmTableDescToEeprom(QvcamHandle handle, const void* descriptor, ULONG size);
  const void* GetPwmTableDescPtr(QvcamHandle handle, ULONG* size);

  // ---- Errors
  ULONG GetLastError();
  std::string GetLastErrorText(bool* show, int* code);

  // ---- High-resolution build and still capture (Unitwrapbrcamhighres.cpp)
  bool BuildHighResImageEx(const QvcamFrameFormat* window, BYTE* rgbOut, ULONG code,
                           QvcamProgressCallback progress, void* context);
  // Main thread: resolution 0 single still, 1..4 raster builds.
  bool BuildHighResImage(int resolution, bool autoSave, bool saveToFile, int spare);
  // Worker thread: the capture flow's build.
  bool BuildHighResImageThreaded(int captureCode);
  bool PrepareHighResConfig();
  void TimerShowProgressTimer();
  bool CaptureVideoFrame(BYTE* rgbOut, bool convert, ULONG demosaic, ULONG matrix);
  bool CaptureSnapshotFrame(BYTE* rgbOut, QvcamSnapshotSettings* settings, bool convert,
                            ULONG demosaic, ULONG matrix);

  // ---- Device-change watch
  // The form's message dispatcher: WM_DEVICECHANGE only restarts the debounce.
  void Dispatch(UINT message);
  void ResetDeviceChangeCount() { DeviceChangeCount = 0; }
  void TimerDeviceChangeTimer();

  // ---- Engineering panel (Unitwrapbrcampanel.cpp)
  void BuildEngineeringPanel();
  void EditBrcalApiDLLChange();
  void Memo1DblClick();
  void EnumerateCameras1Click();
  void CameraId1Click();
  void EnumAvaliableFramerates1Click();
  void ReadBadPixMaps1Click();
  void ReadBadPixelMaps(QvcamHandle handle);
  bool ReadVpdSection(QvcamHandle handle, void* buffer, ULONG* size, ULONG section);
  void Button1Click();
  void TestHighResBuild();

  // ---- Call log
  // Appends a line to Memo1; from another thread the line is handed to the main thread.
  void MemoAdd(std::string_view line);
  bool DebugPrint() const { return debugPrint_.load(std::memory_order_relaxed); }
  void SetDebugPrint(bool on);

  TMemo* Memo1 = nullptr;
  QCheckBox* CheckBoxDebugPrint = nullptr;
  QTimer* TimerDeviceChange = nullptr;  // 100 ms, runs from creation
  QTimer* TimerShowProgress = nullptr;  // 100 ms, high-resolution progress
  QGroupBox* RadioGroupBPP = nullptr;   // "BPP": sample depth of direct builds, "8" or "10"
  QButtonGroup* RadioGroupBPPItems = nullptr;
  vcl::FileDialog SavePictureDialog1;
  vcl::FileDialog OpenPictureDialog1;  // not used
  QLabel* LabelUseDll = nullptr;
  QLineEdit* EditBrcalApiDLL = nullptr;  // "BrCamAPI": shown and stored, never loaded
  QPushButton* Button1 = nullptr;        // "heresy(T)"
  QMenuBar* MainMenu1 = nullptr;
  QAction* EnumerateCameras1 = nullptr;
  QAction* CameraId1 = nullptr;
  QAction* EnumAvaliableFramerates1 = nullptr;
  QAction* ReadBadPixMaps1 = nullptr;

 private:
  template <typename Fn>
  Fn Export(const char* name);
  void DebugLine(const char* name, ULONG result);
  void FailedLine(bool always);

  std::atomic<bool> debugPrint_{false};
  TDeviceWatch* deviceWatch_ = nullptr;
};

extern TWrapBrcam* WrapBrcam;

// Posts a device-change message to the binding's form from any thread (the
// udev monitor and the device library's announcement of its cameras use it).
void PostDeviceChange();

// Resets the binding's module state to that of a fresh process (tests).
void ResetWrapBrcamState();
