// The viewer's main window TFormMain (global FormMain) and the module state of
// its unit: image buffers, camera identity, start-up state.
//
// One class; each method is defined in the folder of the feature that owns it:
//   viewer/frame/Unitmain.cpp          creation, buffers, settings load, shutdown, window services
//   viewer/frame/Unitmainstartup.cpp   the start-up sequence and its steps
//   viewer/camera/Unitmaincamera.cpp   camera model names, serial number, report, reconnect
//   viewer/camera/Unitmainlive.cpp     live view, stream states, sensor regions
//   viewer/camera/Unitmainexposure.cpp exposure modes, limits, mains frequency, read-back timers
//   viewer/camera/Unitmainwhitebalance.cpp  white-balance modes and the spot job
//   viewer/camera/Unitmainproperties.cpp    frame rate, flip, cooling, other camera properties
//   viewer/camera/Unitmainfloat.cpp    the camera tool windows' items, the camera settings toolbar
//   viewer/camera/Unithistogram.cpp    the histogram window's switch
// Components keep the form's names (menu items, tool buttons, timers, panels).
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/win/WinTypes.h"
#include "viewer/camera/Camerasettings.h"
#include "viewer/camera/Qvcamrecords.h"
#include "viewer/still/Unitimagerenderer.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QSlider;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class QToolButton;
class QKeyEvent;
class QMouseEvent;
class TPanelPreview;
class TStatusBar;
class THyperLabel;
class CpuLoadThread;
class PreviewThread;
class WorkerThread;

// ---- Image buffers (owned by the main window, never freed before exit) -------------------
// 24-bit images are B, G, R with rows directly one after another.

inline constexpr int MaxImageWidth = 5120;
inline constexpr int MaxImageHeight = 4096;
inline constexpr std::size_t RawPreviewBufferSize = 3145728;
inline constexpr int PreviewRgbMaxWidth = 2048;
inline constexpr int PreviewRgbMaxHeight = 1536;
inline constexpr std::size_t PreviewRgbBufferSize =
    std::size_t(PreviewRgbMaxWidth) * PreviewRgbMaxHeight * 3;
inline constexpr std::size_t FrameAverageBufferSize =
    std::size_t(MaxImageWidth) * MaxImageHeight * 3;
inline constexpr std::size_t HighResImageBufferSize =
    std::size_t(MaxImageWidth) * MaxImageHeight * 3;
inline constexpr std::size_t CorrectionTableSize = std::size_t(MaxImageWidth) * MaxImageHeight;

extern BYTE* RawPreviewBuffer;                       // the last raw frame handed to the preview
extern BYTE PreviewRgbBuffer[PreviewRgbBufferSize];  // the rendered live image
extern BYTE* FrameAverageBuffer;                     // frame-averaging accumulator
extern BYTE* HighResImageBuffer;                     // still and high-resolution image
extern BYTE* CorrectionTable;                        // black-frame or shading table
// The main thread's own copy of the handed frame (RawPreviewBufferSize bytes),
// taken while the hand-off holds the frame. Every render reads it, so a render
// at any time (window activation, paint) never meets the camera thread's copy.
extern BYTE* RenderRawBuffer;
// The size of the frame in RenderRawBuffer (0 x 0 before the first): a render
// after a size change waits for a frame of the new size.
extern int RenderRawWidth;
extern int RenderRawHeight;

// Allocation of the three large buffers; tests replace it to reach the failure path.
// Returns the locked data of a fixed block (all zero when `zeroed`), or null.
using ImageBufferAllocator = BYTE* (*)(std::size_t bytes, bool zeroed);
extern ImageBufferAllocator AllocateImageBuffer;
BYTE* DefaultAllocateImageBuffer(std::size_t bytes, bool zeroed);
// Its counterpart, replaced together with it.
using ImageBufferRelease = void (*)(BYTE* data);
extern ImageBufferRelease ReleaseImageBuffer;
void DefaultReleaseImageBuffer(BYTE* data);
// Frees the three large buffers; only once the camera, the threads and the
// windows are gone.
void ReleaseLargeBuffers();

// ---- Module state --------------------------------------------------------------------------

extern bool ShowBanner;                        // the splash is shown ("-banner" clears it)
extern std::optional<std::string> InstallDir;  // "QVXDIR"; none when the variable is missing
extern std::string CameraModelText;            // model name of the open camera
extern bool StartupComplete;                   // the camera part of the start-up has run
extern std::array<BYTE, 1024> FrameAverageLut;
extern int ImageWidth;  // live frame size
extern int ImageHeight;
extern int CameraModelId;  // model id of the open camera (after remapping)
extern bool MonoCamera;    // colour format 0; never cleared
extern bool AutoExposureSupported;
extern int RunCount;                // this start's number
extern int StreamMode;              // last result of SetStreamMode
extern int LightFrequency;          // 0 (DC), 50 or 60 Hz
extern int CameraCorrectionMatrix;  // colour-correction selection, -1 = none
extern int StreamingCallbackId;     // -1 = not registered
extern int SnapshotCallbackId;      // -1 = not registered
// The live view's pause switch (the frame callback's own flag).
extern std::atomic<bool>& FrameProcessingPaused;
extern QvcamFrameFormat VideoFormat;  // the format last sent to the camera
extern DISPLAY_T PreviewDisplay;      // the live view record, drawn by PanelPreview
extern int PreviewDemosaicMethod;     // 0 .. 3 or 117 (raw mosaic)
extern bool FocusAidOn;
extern std::uint32_t FocusValue;
extern std::uint32_t FocusMax;
extern unsigned RegionSubsampling;
extern unsigned SnapshotSizeFactor;
extern bool LiveButtonSync;         // tool-button sync requested, applied by TimerPositionStready
extern int LastReceivedFrameCount;  // frames counted in the last second

// ---- Commands, sounds, tray, layout and mouse tools (main thread)
extern int LastSoundKind;       // the event sound loaded in the player, 0 none
extern bool PausedByMinimize;   // the live image was stopped by a minimise
extern int HomeKeyCount;        // presses of Home that reached the main window
extern bool PreviewPausedForMdi;  // the resume mark of PausePreviewForMdi
extern int SavedWindowTop, SavedWindowHeight, SavedWindowLeft, SavedWindowWidth;
// Mouse tools of the live view; image coordinates count rows from the bottom.
extern int CursorImageX;
extern int CursorImageY;
extern double FitScale;
extern int RulerStartX, RulerStartY, RulerEndX, RulerEndY;
extern int DragActive;
extern int DragLastX, DragLastY;

// Panel to image coordinates while the record draws no picture (Zoom >= 1;
// srcX < 0 is not added). Integer divisions truncate toward zero.
int ZoomedImageX(int x, int zoom, int srcX);
int ZoomedImageY(int y, int zoom, int panelHeight, int srcY);
// A panel point of the live view in image coordinates (rows counted from the
// bottom), as the renderer draws the view record: the pixel drawn there, or
// beyond the picture the renderer's steps continued. usable: the record draws
// a picture; shown: an image pixel is drawn at the point.
struct LiveViewPoint {
  bool usable = false;
  bool shown = false;
  int x = 0;
  int y = 0;
};
LiveViewPoint MapLiveViewPoint(const DISPLAY_T& view, int x, int y);
// The read-out of status panel 4: "  XY(x,y)=RGB(r:g:b)" inside the image, else "".
std::string PixelReadoutText(int ix, int iy, int width, int height, int r, int g, int b);

// ---- Camera settings (exposure, white balance, frame rate; main thread unless noted)
extern int ExposureMode;         // 1 auto, 2 one shot, 3 manual; 0 before the first mode
extern float CurrentExposure;    // ms, last read-back
extern float LastExposure;       // the read-back before
extern float ConvergeReference;  // exposure at the last converging check
extern float PendingExposure;    // ms, set by TimerPositionStready; 0 = none
extern bool ExposureButtonSync;  // requests served by TimerPositionStready
extern bool BlackFrameButtonSync;
extern bool ShadeButtonSync;
// Capture restore, set by the capture flow and served by TimerPositionStready.
extern bool CaptureRestorePending;
extern int SavedExposureMode;
extern int SavedExposurePosition;
extern int SavedWhiteBalanceMode;
extern bool SavedFastFocus;
extern int ToolbarHideCountdown;  // auto-hiding tool bar, -1 = never hides
extern int LastPreviewMouseY;
extern SpotWhiteBalanceRecord SpotWhiteBalanceWindow;
extern int SavedColorCorrection;            // colour correction parked by the spot job
extern std::array<float, 5> FrameRateList;  // rates offered by the camera
extern float CurrentFrameRate;
// Camera-settings state back to that of a fresh program (tests, reconnect-free runs).
void ResetCameraSettingsState();
// A submenu whose item is enabled and disabled by the program: the submenu
// keeps that state when the main window as a whole is disabled and enabled
// again (which otherwise re-enables every submenu item).
void KeepMenuEnabledAsItsItem(QMenu* menu);

// ---- Capture flow state (viewer/still/Unitmaincapture.cpp)
inline constexpr int crHandPoint = -21;
inline constexpr int crAppStart = -19;
// The capture index while a worker build runs, 0 otherwise; set while the build is requested.
extern std::atomic<int>& CaptureInProgress;
extern std::atomic<bool>& HighResBuildActive;
extern int StreamModeAfterCapture;  // 9 none, 2 live
extern bool CaptureDeferred;        // waits for the end of the format-change block
extern int CaptureSizeFactor;       // size multiplier of the last build
extern bool DirectGrabActive;
extern int SavedPauseState;         // -1 nothing saved
// The capture and still-image state back to that of a fresh program (tests).
void ResetCaptureState();

// ---- Optics and magnification (viewer/still/Unitmainoptics.cpp; main thread)
extern float CurrentMagnification;  // product of the two combos; 1 when they are no numbers
extern float RulerLengthPixels;     // the last calibration ruler, in preview pixels
extern int CalibrationState;        // 0 idle, 1 waiting for a ruler, 2 a ruler is drawn
// The magnification calibration dialog, run modally; 1 on OK (the dialog has
// stored "MagnificationCalLength" then), anything else when cancelled.
extern int (*RunMagnificationCalibrationDialog)();
// These values back to those of a fresh program.
void ResetOpticsState();

// Set by ShutDown(true): the application has been asked to end.
extern bool ApplicationTerminateRequested;
// Set once the program ends (main window closed, or ShutDown(true)): windows
// closing from then on were not closed by the user and keep their switches.
extern bool ApplicationClosing;

extern CpuLoadThread* CpuLoadThreadInstance;
extern WorkerThread* WorkerThreadInstance;
extern PreviewThread* PreviewThreadInstance;

// The current directory, at most 139 characters (the end of a longer path is cut off).
// There are no drive letters here: the text is the Linux path.
inline constexpr std::size_t WorkingDirectoryMax = 139;
std::string ReadWorkingDirectory();

// "-banner" in any letter case as a whole argument (the 0th included).
bool CommandLineHasBanner(int argc, const char* const* argv);

// How the main window first shows, from the program's arguments (any letter
// case): "-minimized" minimised, "-noactivate" normally, both without taking
// the focus (a program that starts the viewer keeps it); else normally.
enum class TStartShow { Normal, NoActivate, MinimizedNoActivate };
TStartShow CommandLineStartShow(int argc, const char* const* argv);

// The build stamp of the program: "Mar 16 2006" and "10:26:48".
std::string BuildDateText();
std::string BuildTimeText();
// The program's version text ("1.11"), set by the build.
std::string BuildVersionText();

// The installation folder: "QVXDIR" when set, else the folder the program is
// installed in (beside the executable); none when neither is known.
std::optional<std::string> ReadInstallDir();
// An installation data file by its plain name: the one in the installation
// folder (InstallDir, else ReadInstallDir()), else the one in its data/
// folder; "" when neither is a regular file.
std::string InstallationDataFile(std::string_view name);

// Decimal text of an integer.
std::string IntToText(int value);

class TFormMain : public QMainWindow {
 public:
  explicit TFormMain(QWidget* parent = nullptr);
  ~TFormMain() override;

  // ==== Frame: creation, buffers, window services (viewer/frame/Unitmain.cpp) ====
  // argc/argv are scanned for "-banner".
  void FormCreate(int argc, const char* const* argv);
  void FormActivate();
  void FormShow();
  void FormResize();
  // Main window settings; allocates the large buffers once.
  void LoadSettings();
  // The large buffers; false after the failure message and ShutDown(true).
  bool AllocateLargeBuffers();
  void SetProgress(int percent);
  void ApplyStayOnTop();
  void ForceRelayout();
  // Shows or hides a tool button or group of ToolBarButtons.
  void SetToolBarWidgetVisible(QWidget* widget, bool visible);
  // Closing: the close-time saving (gains, frame callbacks removed, geometry,
  // camera closed, tray icon, timers), the window's close query and close, the
  // Exit command, and the shutdown that many features call.
  void SaveStateOnClose();
  bool FormCloseQuery();
  void FormClose();
  void Exit1Click();
  void ShutDown(bool terminate);
  // The end of the program, before the threads end and the windows go: the
  // frame callbacks are removed and the camera is closed, so that no frame
  // reaches the viewer afterwards.
  void ReleaseCamera();
  // Threads: started by FormCreate; StopThreads wakes and joins them at exit.
  void StartThreads();
  void StopThreads();
  // The pictures of ImageList1 (status-bar pictures).
  static QPixmap ImageList1(int index);

  // ==== Start-up sequence (viewer/frame/Unitmainstartup.cpp) ====
  void TimerWhenEverythingRunsTimer();
  bool StartupStep(int progress);
  // Camera set-up of the sequence; extends the caption suffix.
  void SetupOpenedCamera(std::string& captionSuffix);
  void SetupModelMenus(int modelId);
  void FirstUseOfSensorShiftCamera();

  // ==== Camera identity and connection (viewer/camera/Unitmaincamera.cpp) ====
  std::string CameraModelName(int modelId, bool markMono);
  bool HasSnapshotMode(int modelId);
  ULONG CameraSerialNumber();
  std::string CameraInformationText();
  void ReconnectCamera();
  void Camera2Click();
  void ColorCorrect1Click();

  // ==== Live view, stream and camera settings (viewer/camera/Unitmainlive.cpp) ====
  // These belong to the live view and camera-settings features; the start-up calls them.
  void FitPreviewPanel();
  void RenderPreview(bool draw, bool render);
  // A paint of the window redraws the last frame with the current settings.
  void FormPaint();
  void PreviewFrameExtras();
  int SetZoom(int zoom);
  // Zoom one step in (positive delta) or out from the mouse wheel.
  void FormMouseWheel(int delta);
  bool ParseSensorRegion(int unused);
  int SetStreamMode(int mode);
  void ToggleCallbackPreview();
  bool EnableFrameCallbacks(bool on);
  // Points the frame callback's record at the preview hand-off and this window.
  void WireLiveFrame();
  // Sensor regions: the item click, the checked item, the index selection.
  void SensorRegionClick(int region);
  int CheckedSensorRegion() const;  // -1 none
  int SelectSensorRegion(int index);
  void BlockCaptureDuringFormatChange();
  void TimerDisableCaptureWhileChanfeImageSizeTimer();
  void PreviewOn1Click();
  // FastFocus (true) and Visualizer (false) modes: each toggles its tick
  // (the body of ViewfinderMode1Click and VisualizerMode2Click).
  void ToggleViewMode(bool fastFocus);
  bool FastFocusOn() const;
  bool VisualizerOn() const;
  void ApplyViewModeStates();
  void TimerPositionStreadyTimer();
  void TimerReadParamatersTimer();
  // Event sound of a kind (1 capture ... 6); false without an installation folder.
  bool PlayEventSound(unsigned kind, bool keepPlaying);
  void PausePreviewForMdi(char phase);
  int SetExposureMode(int mode);
  void SetMaxAutoExposureTime(float ms, bool checkMenus);
  int SetWhiteBalanceMode(int mode);
  void SetFlip(int flip);
  bool EnumerateFrameRates(bool pickLast, bool pickSecondLast, bool adaptive);
  // Item handlers of the region steps and "Live Image" (viewer/camera/Unitmainlive.cpp).
  void Higherresulution2Click();
  void Lowerresulution1Click();
  void Preview1Click();
  void ToolButtonLivePreviewClick();

  // ==== Exposure (viewer/camera/Unitmainexposure.cpp) ====
  // SetExposureMode, SetMaxAutoExposureTime and the two timers above live there too.
  void BuildExposureMenus();          // "Camera" > "Exposure", hidden items, light frequency
  void BuildExposurePopupItems();     // the preview pop-up's "Exposure"
  void BuildExposureSettingsItems();  // Settings > "Light source frequency", focus reset
  void BuildExposureToolControls();   // track bar, arrows, "Ext.", buttons, drop-down
  int SetCameraAutoExposure(int mode);
  bool SetAutoExposureFlag(bool on);
  void ShowExposureCaption(float ms);
  void UpdateModeStatus();
  void TrackBarExposureChangeChange();
  // Sets the track bar's range and position from the program; the change
  // handler runs once (not for the intermediate values of the range change).
  void SetExposureTrackBar(int minimum, int maximum, int position);
  void StepExposure(int delta);  // the move items and the arrows
  void CheckBoxRangeWideClick();
  void ToolButtonResetClick();
  void ConvergeExposure1Click();
  void LightFrequencyClick(int hz);
  void MaxExposureTimeClick(int ms);
  void ResetFocusAid1Click();
  void ResetFocuswhenExposurechanges101Click();
  // Item handlers.
  void AutoExposureClick();
  void AutoExposure2Click();
  void ToolButtonAutoExposureOnClick();
  void GroupBoxExposureDblClick();
  void OneShot2Click();
  void Manual1Click();
  void Converge1Click();
  void ToolButtonExposureConvergeClick();
  void UpDownExposureClick(int direction);  // +1 upper button, -1 lower
  void IncreaseExp1Click();
  void DecreaseExp1Click();
  void FastIncreaseExp1Click();
  void FastDecreaseExp1Click();
  void FastStepExposure(int sign);  // a 32nd of the track bar's range
  void DC1Click();
  void N50Hz1Click();
  void N60Hz1Click();

  // ==== White balance (viewer/camera/Unitmainwhitebalance.cpp) ====
  // SetWhiteBalanceMode lives there too.
  void BuildWhiteBalanceMenus();       // "Camera" > "White Balance" and its hidden items
  void BuildWhiteBalancePopupItems();  // the preview pop-up's "White Balance"
  void BuildWhiteBalanceOptions();     // "White Balance algorithm" in Settings > Advanced
  void BuildWhiteBalanceToolControls();
  bool SetAutoWhiteBalanceFlag(bool on);
  bool ReferenceColorRatios(int* colourOut, SpotWhiteBalanceRecord* job);
  bool MeasureSpotRatios(SpotWhiteBalanceRecord* job);
  void TimerWhiteBalanceTimer();
  void AutoWhiteBalance1Click();
  void PlaceSpot1Click();
  // The spot placed at an image point of the live view (rows from the bottom).
  void PlaceWhiteBalanceSpot(int imageX, int imageY);
  void Referencecolor1Click();
  void ColorGains1Click();
  void ColorCorrection2Click();
  void DisableItemsOfMissingWindows();
  // Item handlers.
  void AutoWhiteBalanceClick();
  void ToolButtonAutoWhiteBalanceOnClick();
  void OneShot1Click();
  void None3Click();
  void Place1Click();
  void ToolButtonWhiteBalanceSpotClick();
  void ColorTarget1Click();
  void Whitereferencecolor1Click();
  void SetRGBGain1Click();
  void Manualfinetune2Click();
  void Manualfinetune1Click();
  void AdjustColor1Click();
  void Analog1Click();
  void Digital1Click();
  void DisableWBColorCorrection1Click();

  // ==== Frame rate, flip, cooling, properties (viewer/camera/Unitmainproperties.cpp) ====
  // SetFlip and EnumerateFrameRates live there too.
  void BuildFrameRateMenus();  // "Framerate mode", "Frame rate"
  void BuildPropertyMenus();   // cooling, bad pixel, property page
  void BuildPropertyPopupItems();
  void BuildPropertyToolControls();
  bool SetFrameRateFromText(std::string text);
  static float TextToFloat(std::string_view text, float def);
  static float CaptionToFloat(std::string_view text);
  void ShowFrameRate(float fps);
  void FrameRateModeClick(int mode);
  void FrameRateItemClick(int index);
  void TimerMaximizeFramerateTimer();
  void Camera1Click();
  void EnableCooling1Click();
  void CameraCoolingOnOff1Click();
  void TimerAskTemperatureTimer();
  void SoftwareCorrection1Click();
  void Propertiespage1Click();
  void Format1Click();
  // The settings-load rows of these features (maximum exposure, frame-rate
  // twins and timer, white-balance options, focus reset).
  void LoadCameraSettingsItems();
  // Item handlers.
  void FrameRate1Click();
  void FrameRate2Click();
  void FrameRate3Click();
  void FrameRate4Click();
  void FlipItemClick(int flip);  // ticks the flip's item and applies it
  void None4Click();
  void X1Click();
  void Y1Click();
  void XY1Click();
  void EnableCooling2Click();
  void ToolButtonEnableCoolingClick();

  // ==== Capture modes and the capture flow (viewer/still/Unitmaincapture.cpp) ====
  // The capture menus, tool-bar pop-up and option items; called by BuildMenus.
  void BuildCaptureMenus();
  // The capture settings of the settings load.
  void LoadCaptureSettings();
  int SetCaptureResolution(int index);
  void UpdateCaptureModeCaptions();
  void CheckResolutionMenu(int index);
  // The body of Res11Click ... Res71Click (index 0 .. 7).
  void ResolutionItemClick(int index);
  void GrabHiResImage1Click();
  void GrabHiResImage2Click();
  void RequestHighResCapture();
  void StartHighResCapture();
  void WorkerJobDone(int job);
  void CaptureCompleted();
  void GrabHighResDirect();
  void Higherresulution1Click();
  void Lowerresolution1Click();
  void LoopResolution1Click();
  void ShowHighResImage1Click();
  // Cancel of a running build (the floating window's cancel button).
  void CancelHighResBuild();
  // A mouse button released over the grab tool button (Qt::MouseButton): the
  // right one opens the snapshot settings; the others grab while the button
  // shows the idle picture 63 and cancel while it shows 64.
  void ToolButtonGrabAndProcessMouseUp(int button);
  void SetGrabButtonImage(int index);
  int GrabButtonImage() const { return GrabButtonImageIndex; }
  void TimerTwainPausePreviewTimer();
  // Cursor on the preview and the still-image window (crAppStart, crHandPoint).
  void SetBusyCursor(int cursor);

  // ==== Snapshot saving, clipboard and printing (viewer/still/Unitmainsnapshot.cpp) ====
  // The File menu's image items and the snapshot tool buttons; called by the constructor.
  void BuildSnapshotMenus();
  // Writes a copy of the image (flipped on request, with the scale bar when
  // "MagCalInsert" is set) as the file type its extension names; true when the
  // writer reported success.
  bool SaveSnapshotFile(const std::string& fileName, const BYTE* buffer, unsigned width,
                        unsigned height, unsigned bitsPerPixel, int quality, int dpi, bool flip);
  // Stores the `count` low-order bytes of value, least significant first.
  static void StoreLittleEndian(BYTE* p, int value, int count);
  // The minimal BMP writer (8, 16 or 24 bits, rows in memory order).
  bool WriteBitmapFile(unsigned bitsPerPixel, const std::string& fileName, const BYTE* buffer,
                       int width, int height);
  void SavePreview1Click();
  void CopyToClipboardClick();
  void Print1Click();
  void PrintImage1Click();
  // Engineering "SnapShot": shows the snapshot settings window.
  void SnapShot1Click();
  // Settings > "FTP": the FTP client window.
  void FTP1Click();
  QAction* SavePreview1 = nullptr;
  QAction* CopyToClipboard = nullptr;
  QAction* Print1 = nullptr;
  QAction* PrintImage1 = nullptr;  // hidden
  QAction* SnapShot1 = nullptr;    // engineering menu

  // ==== Snapshot and still-image tool buttons, "Determine noise" (viewer/still/) ====
  // Click "Save Image" and "Print  Image".
  void ToolButtonSaveSnapshotClick();
  void ToolButtonPrintSnapshotClick();
  // Any button shows the still-image window.
  void ToolButtonHighResolutionStilImageMouseUp(int button);
  // Toggles the item's check; nothing reads it.
  void Determinenoise1Click();
  // The dialog of "Save Image".
  vcl::FileDialog SaveDialogPic;

  // ==== Commands, tool windows, layout, TWAIN ====
  // The items and buttons of the camera tool windows (viewer/camera/Unitmainfloat.cpp).
  void BuildCameraWindowItems();
  void ShowCameraToolbar(bool show);  // viewer/camera/Unitmainfloat.cpp
  void ShowSnapshotToolbar(bool show);  // viewer/camera/Unitsnapshot.cpp
  void ShowHistogram(bool show);  // viewer/camera/Unithistogram.cpp
  void ShowVideoToolbar(bool show);  // Unitmaintoolbars.cpp
  void VideoCaptureClick();  // "Video Capture": shows the AVI window
  // The switches of the tool windows, beside the Show operation each calls:
  // each shows the window when the item's tick was clear before the click.
  void Menu1Click();
  void Toolbar1Click();
  void ToolButtonCameraToolbarVisibleClick();
  void SnapshotSettings1Click();
  void SnapshotSettingsPopUp2Click();
  void ToolButtonSnapshotSettingsClick();
  void Histogram1Click();
  void ToolButtonHistogramClick();  // clicks Histogram1
  void VideoCaptureToolbar1Click();
  void ToolButtonViodeoCaptureToolbarVisibleClick();
  void VideoCaptureToolbarVisible1Click();
  void UpdateButtonBar(int bits, bool setMode, bool on, bool store);
  void ApplyAccessLevelMenus();
  // TWAIN hand-over (viewer/frame/Unitmaintwain.cpp).
  void BuildTwainItems();
  bool TwainSourceInstalled();
  void SetTwainSourceEnabled(bool enable);
  void TwainEnable1Click();
  // Settings > Options > "TWAIN Data Source": each toggles its tick and stores it.
  void TwainRunautomatic1Click();
  void TwainOpenandclosesilently1Click();
  void TwainRunminimized1Click();
  void Swapfile1Click();
  void TimerTWAINTimer();
  // A waiting TWAIN request becomes this viewer's (Requested -> Capturing);
  // true when taken.
  bool TakeTwainRequest();
  // The poll's presence answer: "TwainDsReady" 0 becomes 1.
  void AnswerTwainPresence();
  // The data source's file in the folder the source manager scans: ".ds"
  // when enabled, ".dstmp" when disabled.
  static std::string TwainSourceFile(bool enabled);
  int TwainBlinkCount = 0;
  void AppMinimize();
  void AppRestore();
  // Shows (raised) or hides a tool window of the main window; `place` places
  // it right before it shows. While the main window is minimised a tool
  // window to be shown waits for the restore.
  void ShowToolWindow(QWidget* window, bool show, std::function<void()> place = {});

  // ==== Commands, sounds, tray, profiles (viewer/frame/Unitmaincommands.cpp) ====
  void BuildCommandMenus();
  void TimerClockTimer();
  void ConnectTrayIcon();
  void TrayIcon1MouseDown(bool rightButton);
  void ApplicationTrayicon1Click();
  void RegisterDirectShow1Click();
  void Deregister1Click();
  void InstallDriver1Click();
  void Windows1Click();
  void DICOM1Click();
  // Engineering windows and panels; EEPROM1Click, FPGA1Click and QV1Click
  // live in viewer/camera/Unitmaincalibration.cpp.
  void BrcamAPI1Click();
  void EEPROM1Click();
  void FPGA1Click();
  void QV1Click();
  // Items that click another command.
  void MiniDICOMViewer1Click();   // DICOM1
  void Exit3Click();              // Exit1
  void ToolButtonExitClick();     // Exit1
  void Load2Click();              // Load1
  void ToolButtonProfileClick();  // Load1
  void Save2Click();              // Save1
  void Amnesia1Click();           // ResetSettings(false)
  // "Who" (Alt+Backspace) and the engineering "Photomatrix" do nothing.
  void Who1Click();
  void Photomatrix1Click();
  void Enginneringlogin1Click();
  void ShowHideEngineering1Click();
  void ThemedPainting1Click();
  // Asks before deleting the whole settings key; true when it was deleted.
  bool Flushregistry1Click();
  void AddCallback1Click();
  void WMCOPY1Click();
  void FormKeyDown(int key);
  void StopPreviewwhendeactivatingCameraWindow1Click();
  // Workspace and engineering profile commands, settings reset.
  void Save1Click();
  void Load1Click();
  void SaveProfilesasflatfiles1Click();
  void Backup1Click();
  void Restore1Click();
  void NewRegSave1Click();
  void NewRegLoad1Click();
  void ResetSettings(bool reconnect);
  void All1Click();
  // The settings-load rows of the frame's own option items.
  void LoadCommandSettings();

  // ==== Tool bars and layout (viewer/frame/Unitmaintoolbars.cpp) ====
  void BuildButtonBarMenus();
  void ApplyToolButtonIcons();
  void AddMainMenuShortcuts();
  void FullScreen1Click();
  void FullScteen1Click();  // the preview pop-up's copy of FullScreen1
  void Windowheader1Click();
  void StayonTop1Click();
  // The items of the button-bar menu: each toggles its bit of "ButtonBar".
  void GrabAndProcess1Click();
  void CameraToolbar1Click();
  void AVICaptureToolbar1Click();
  void HighResolutionStillImage1Click();
  void AutoExposureOnOff1Click();
  void OpticsCalibrate1Click();
  void ExposureConverge1Click();
  void ExposureRescue1Click();
  void AutoWhiteBalanceOnOff1Click();
  void WhiteBalanceSpot1Click();
  void SaveSnapshot1Click();
  void PrintSnapshot1Click();
  void SnapshotToolbar1Click();
  void Exit2Click();
  void FileMenuVisibleClick();
  void ButtonToolbar1Click();
  void SupportMail1Click();
  void SaveorOpenProfile1Click();
  void LivePreview1Click();
  void Microscope1Click();
  void ExposureBar1Click();
  void Magnification2Click();
  void StatusBar1Click();
  void FocusAid1Click();
  void AutohideButtonbar3Click();
  void Buttonsonoff1Click();
  void ViewfinderFastUpdate1Click();
  void VisualizerMode1Click();
  void BlackFrameCompensate1Click();
  void ShadeCorrect1Click();
  // (Windowheader1Click above, CameraCoolingOnOff1Click with the cooling.)
  // Their copies in the View menu and the preview pop-up click the item.
  void WindowsMenuClick();
  void FilemenuVisible1Click();
  void ButtonToolbarVisibleClick();
  void StatusBarVisibleClick();
  void AutohideButtonbar1Click();
  void AutohideButtonbar2Click();
  void Windowheader2Click();
  // Opens the button-bar menu; x, y: the press on the tool bar.
  void ToolBarButtonsMouseDown(Qt::MouseButton button, int x, int y);
  void ToolButtonMenuClick();
  // Where ToolButtonMenuClick opens the menu.
  QPoint ToolButtonMenuPoint() const;

  // ==== Correction data and its menus (viewer/camera/Unitmaincorrections.cpp) ====
  void BuildCorrectionMenus();
  void BlackFrameCapture1Click();
  void CaptureShadingCorrectionClick();
  void CreateSensorCorrectionFile1Click();
  void EnableBlackFrameCompensationClick();
  void EnableShadingCorrection(bool on);
  void EnableSensorCorrection(bool on);
  void SetShadeCorrectLivePreview(bool on);
  bool LoadShadingCorrectionFile(const char* fileName);
  bool SaveShadingCorrectionFile(bool useDialog, bool storeName, const std::string& title,
                                 const std::string& fileName, const std::string& filter);
  void OpenCorrectionFile(bool useDialog, const std::string& title, const std::string& fileName,
                          const std::string& filter);
  void FrameAverageClick(int frames);
  void SoftwareBinningClick(int mode);
  void LoadShadingCorrectionfileuponprogramstart1Click();
  // Settings-load rows: binning, averaging, the shading file and switches.
  void LoadCorrectionSettings();
  void LoadAutoShadingSettings();
  // Item handlers.
  void EnableShadingCorrectionClick();
  void EnableSensorCorrectionClick();
  void ShadeCorrectLIvePreview1Click();

  // ==== Zoom, pan and mouse tools (viewer/camera/Unitmainmouse.cpp) ====
  void BuildZoomMenus();
  void PanelPreviewMouseMove(int x, int y);
  void PanelPreviewMouseDown(Qt::MouseButton button, bool doubleClick, int x, int y);
  void PanelPreviewMouseUp(Qt::MouseButton button);
  int ScreenToImageX(int x);
  int ScreenToImageY(int y);
  void MovePreview(int dx, int dy);

  // ==== Live view mapping; named handlers of the live view and the capture menus ====
  // The live view record as the panel paints it (the frame's size before the first render).
  DISPLAY_T LiveViewRecord() const;
  void ViewfinderMode1Click();  // FastFocus (viewer/camera/Unitmainlive.cpp)
  void VisualizerMode2Click();
  void HotLinkLabelFocusClick();  // "Restart" beside the focus bar (Unitmainmouse.cpp)
  // The resolution items of the tool-bar pop-up (index 0 .. 7) and their twins
  // in the preview pop-up, which click them (viewer/still/Unitmaincapture.cpp).
  void Res11Click();
  void Res1xClick();
  void Res21Click();
  void Res31Click();
  void Res41Click();
  void Res51Click();
  void Res61Click();
  void Res71Click();
  void Res12Click();
  void Res1x2Click();
  void Res22Click();
  void Res32Click();
  void Res42Click();
  void Res52Click();
  void Res62Click();
  void Res72Click();
  void ResolutionTwinClick(int index);
  void GrabHiRes2Click();
  void Grabnonthreaded1Click();

  // ==== Small windows: support mail, help, about, Mini GUI (viewer/frame/Unitmainsmallwindows.cpp) ====
  void BuildSmallWindowItems();
  void ApplicationInfo1Click();
  // Fills HyperLabel1 with the support request and opens it in the mail program.
  void ComposeSupportMail(const std::string& address, const std::string& country,
                          const std::string& name, const std::string& replyTo,
                          const std::string& company, const std::string& problem,
                          bool includeCameraInfo);
  void Support1Click();
  void Shortcuts1Click();
  void About1Click();
  void WebSite1Click();
  void MiniGUI2Click();
  // "Maxi GUI": the main window and the windows that went with it come back.
  void ShowAfterMiniGui();
  void WBAlgorithm1Click();
  void FormBinningClick();
  void DefineStaticImageText1Click();

  // ==== Calibration and service commands (viewer/camera/Unitmaincalibration.cpp) ====
  // Items of the Calibrate and Engineering menus, Settings > Options > Advanced >
  // "Calibrate Camera", "Questions and Answers" and the two hidden tool buttons.
  void BuildCalibrationMenus();
  // True when a calibration may start now (region 800 x 600, flip none, gamma 1.0).
  bool CheckCalibrationPreconditions();
  // The floating window's gamma strictly inside (centre - below, centre + above).
  bool GammaInRange(float centre, float above, float below);
  void AcquireTestImage(BYTE kind);
  void AcquireCalibrationImage(int kind);
  void Recalibrate1Click();
  void CalibrateCameraFast1Click();
  void AcquireTestImage1Click();
  void ToolButtonAcquireTestImageClick();
  void BackupCalibrationData1Click();
  void RestoreCalibrationData1Click();
  void BasibEEPROMInfo1Click();
  void UpgradeCamera1Click();
  void Saveallcamerainformation1Click();
  void DontaskforSerialnumber1Click();
  void ShowifCameraalreadycalibrated1Click();
  void OptimizeMovementScheme1Click();
  void SimulateZenthe11Click();
  void Banner1Click();
  void Modes1Click();
  void HelpFileClick();
  // Item handlers.
  void CalibrateCamera1Click();
  void CalibrateCamera2Click();
  void ToolButtonCalibrateCameraMechClick();
  void BackupCalibration1Click();
  void BackupCalibration2Click();
  void RestoreCalibration1Click();
  void RestoreCalibration2Click();

  // ==== Optics presets, magnification, scale bar and stamps (viewer/still/Unitmainoptics.cpp) ====
  // The two combos of "Magnification", the "Magnification" menu, the stamp options.
  void BuildOpticsControls();
  // The settings load's rows of these features (DPI option, preset files and
  // their indexes, scale-bar style, stamp options).
  void LoadOpticsSettings();
  bool LoadOpticsFile(const std::string& fileName, QComboBox* combo);
  void ApplyMagnification();
  // The change handler of both magnification combos.
  void ComboBoxMagnification2Change();
  void ShowMagnification(float magnification, const std::string& caption, bool enable);
  // The ruler's length in preview pixels; true when the calibration was stored.
  bool CalibrateMagnification(float rulerLengthPixels);
  void Calibrate4Click();
  void CalibrationBarClick(int style);  // "MagCalInsert" 0 .. 3
  void AddDPIinformationonSaveImageClick();
  // Toggles a "StaticFeatures" bit (1 text, 2 date, 4 time).
  void StaticFeatureClick(QAction* item, int bit);
  void AddStaticTexttoImages1Click();
  void AddDatetoImages1Click();
  void AddTimestamptoImages1Click();
  // The still image's items of the main window.
  void ExtractWatermarkInformation1Click();
  void OutputImageOpenImage1Click();

  // ==== XY stage and microscope devices (viewer/still/Unitmainstage.cpp) ====
  void BuildStageItems();
  // Ticks the microscope item of "DropDnMicroscope" (settings load).
  void LoadMicroscopeSetting();
  void Read1Click();

  // ---- Members
  int ResolutionMin = 0;
  int ResolutionMax = 7;
  int ResolutionIndex = 0;
  std::string WorkingDirectory;
  std::string CaptionSuffix;

  // ---- Components
  TPanelPreview* PanelPreview = nullptr;
  TStatusBar* StatusBar = nullptr;
  QProgressBar* StatusProgressGauge = nullptr;
  QLabel* CameraStatusImage = nullptr;
  int CameraStatusImageIndex = -1;  // the ImageList1 picture shown, -1 none
  QLabel* StatusBarModeImage = nullptr;
  QToolBar* ToolBarButtons = nullptr;
  QSystemTrayIcon* TrayIcon1 = nullptr;

  QTimer* TimerWhenEverythingRuns = nullptr;  // 300 ms, one pass
  QTimer* TimerTWAIN = nullptr;               // 250 ms, off until the last start-up step
  QTimer* TimerPositionStready = nullptr;     // 100 ms
  QTimer* TimerReadParamaters = nullptr;      // 1000 ms
  QTimer* TimerDisableCaptureWhileChanfeImageSize = nullptr;  // 3000 ms, off at design
  QTimer* TimerMaximizeFramerate = nullptr;                   // 10000 ms, then by the exposure
  QTimer* TimerWhiteBalance = nullptr;                        // the spot job, off at design
  QTimer* TimerAskTemperature = nullptr;                      // 2500 ms

  // Tool bar groups and buttons.
  QGroupBox* GroupBoxExposure = nullptr;
  QGroupBox* GroupBoxMagnification = nullptr;
  QGroupBox* GroupBoxFocus = nullptr;
  int GroupBoxExposureWidth = 0;  // design widths, remembered at creation
  int GroupBoxMagnificationWidth = 0;
  int GroupBoxFocusWidth = 0;
  QToolButton* ToolButtonLivePreview = nullptr;
  QToolButton* ToolButtonVievFinder = nullptr;
  QToolButton* ToolButtonVisualizer = nullptr;
  QToolButton* ToolButtonGrabAndProcess = nullptr;
  QToolButton* ToolButtonCameraToolbarVisible = nullptr;
  QToolButton* ToolButtonViodeoCaptureToolbarVisible = nullptr;
  QToolButton* ToolButtonHighResolutionStilImage = nullptr;
  QToolButton* ToolButtonAutoExposureOn = nullptr;
  QToolButton* ToolButtonExposureConverge = nullptr;
  QToolButton* ToolButtonReset = nullptr;
  QToolButton* ToolButtonAutoWhiteBalanceOn = nullptr;
  QToolButton* ToolButtonWhiteBalanceSpot = nullptr;
  QToolButton* ToolButtonBlackFrameComp = nullptr;
  QToolButton* ToolButtonShadeCorrect = nullptr;
  QToolButton* ToolButtonOpticsCalibrate = nullptr;
  QToolButton* ToolButtonProfile = nullptr;
  QToolButton* ToolButtonSaveSnapshot = nullptr;
  QToolButton* ToolButtonPrintSnapshot = nullptr;
  QToolButton* ToolButtonMenu = nullptr;
  QToolButton* ToolButtonHistogram = nullptr;
  QToolButton* ToolButtonSnapshotSettings = nullptr;
  QToolButton* ToolButtonMicroscope = nullptr;
  QToolButton* ToolButtonExit = nullptr;
  QToolButton* ToolButtonEnableCooling = nullptr;
  // Exposure controls of the tool bar.
  QSlider* TrackBarExposureChange = nullptr;
  QWidget* UpDownExposure = nullptr;  // up and down arrows
  QCheckBox* CheckBoxRangeWide = nullptr;
  QProgressBar* ProgressBarFocus = nullptr;
  QMenu* PopupMenuMaxExpTime = nullptr;        // drop-down of ToolButtonAutoExposureOn
  QMenu* PopupMenuFrameRate = nullptr;         // drop-down of ToolButtonLivePreview
  QMenu* PopupMenuWhiteBalanceSpot = nullptr;  // drop-down of ToolButtonWhiteBalanceSpot

  // Main menu: top items.
  QMenu* File1 = nullptr;
  QMenu* View1 = nullptr;
  QMenu* HighResolutionImage1 = nullptr;
  QMenu* Camera1 = nullptr;
  QMenu* Settings1 = nullptr;
  QMenu* Help1 = nullptr;
  QMenu* Calibrate1 = nullptr;
  QMenu* Enginnering1 = nullptr;
  // File.
  QAction* Load1 = nullptr;
  QAction* Save1 = nullptr;
  QAction* Exit1 = nullptr;
  // View.
  QAction* PreviewOn1 = nullptr;
  QMenu* PreviewDemosaicing1 = nullptr;
  QAction* None2 = nullptr;
  QAction* Fast1 = nullptr;
  QAction* Quality1 = nullptr;
  QAction* Quality2 = nullptr;
  QAction* Bayer1 = nullptr;
  QAction* ViewfinderMode1 = nullptr;
  QAction* VisualizerMode2 = nullptr;
  QAction* Menu1 = nullptr;     // camera settings window shown
  QAction* Toolbar1 = nullptr;  // "Camera Settings Toolbar"
  // "Histogram and Profile".
  QAction* Histogram1 = nullptr;
  QAction* Preview1 = nullptr;
  // High resolution image: capture modes.
  QAction* GrabHiResImage1 = nullptr;
  QAction* Res1x = nullptr;
  QAction* Res1x2 = nullptr;
  QAction* Res21 = nullptr;
  QAction* Res22 = nullptr;
  QAction* Res31 = nullptr;
  QAction* Res32 = nullptr;
  QAction* Res41 = nullptr;
  QAction* Res42 = nullptr;
  QAction* Res51 = nullptr;
  QAction* Res52 = nullptr;
  QAction* Res61 = nullptr;
  QAction* Res62 = nullptr;
  QAction* Res71 = nullptr;
  QAction* Res72 = nullptr;
  QAction* Higherresulution1 = nullptr;
  QAction* Lowerresolution1 = nullptr;
  QAction* Res11 = nullptr;
  QAction* Res12 = nullptr;
  QAction* GrabHiRes2 = nullptr;  // preview pop-up
  QAction* ShowHighResImage1 = nullptr;
  QAction* LoopResolution1 = nullptr;
  QMenu* PopupMenuToolBar1 = nullptr;  // the grab button's resolution pop-up
  QMenu* PopupResolution2 = nullptr;   // the preview pop-up's resolutions
  // Both items of each index (tool-bar pop-up, preview pop-up).
  std::array<QAction*, 8> ResolutionItems{};
  std::array<QAction*, 8> ResolutionTwins{};
  QMenu* CaptureOptions1 = nullptr;
  QAction* ShowMessagewhenimagegrabbed1 = nullptr;
  QAction* PlaySoundwhenimagegrabbed1 = nullptr;
  QAction* PlaySoundwhenimagesavedoropened1 = nullptr;
  QAction* Autoopenoutputwindowwhenhighresolutionimagecaptured1 = nullptr;
  QAction* Opensavedialogwhenhighresolutionimagecaptured1 = nullptr;
  QAction* PrintImageWhenHighresolutionimagecaptured1 = nullptr;
  QAction* OpenPrinterDialogWhenHighresolutionimagecaptured1 = nullptr;
  QAction* PromptWhenRenamingFiles1 = nullptr;
  QAction* InvenFileNameWhenSavingImage1 = nullptr;
  QAction* Autosuggestfilename1 = nullptr;
  QAction* Saverawimages1 = nullptr;
  QAction* Saveintermediatefiles1 = nullptr;
  QAction* LoopAcquire1 = nullptr;
  QAction* TestAcquire1 = nullptr;
  QAction* Grabnonthreaded1 = nullptr;
  QMenu* NewCaptureModes1 = nullptr;
  QAction* NONE5 = nullptr;
  std::array<QAction*, 14> OverrideItems{};  // codes 33 .. 39, 65 .. 71
  QTimer* TimerTwainPausePreview = nullptr;  // one shot
  int GrabButtonImageIndex = 63;
  // Camera: sensor regions.
  QMenu* SensorRegion1 = nullptr;
  QAction* N1280x1024x1 = nullptr;
  QAction* N1280x1024x2subsampled1 = nullptr;
  QAction* N1280x10242x2binning1 = nullptr;
  QAction* N1280x1024x2binning = nullptr;
  QAction* N1600x12001 = nullptr;
  QAction* N1600x12002 = nullptr;
  QAction* N1600x1200x2binning1 = nullptr;
  QAction* N1600x1200x4binning1 = nullptr;
  QAction* N1616x1216x2binning1 = nullptr;
  QAction* N1616x1216x4binning1 = nullptr;
  QAction* N2048x15361 = nullptr;
  QAction* N2048x15362 = nullptr;
  QAction* N2048x15363 = nullptr;
  QAction* N2048x1536x2subsampled1 = nullptr;
  QAction* N2048x1536x2binning1 = nullptr;
  QAction* N2048x15362x2binning1 = nullptr;
  QAction* N2048x15364x4binning1 = nullptr;
  QAction* N2048x15364x4binning2 = nullptr;
  QAction* N160x1201 = nullptr;
  QAction* N320x2401 = nullptr;
  QAction* N640x4801 = nullptr;
  QAction* N640x4802 = nullptr;
  QAction* N800x6001 = nullptr;
  QAction* N800x6002 = nullptr;
  QAction* N1024x7681 = nullptr;
  QAction* N1024x7682 = nullptr;
  QAction* N1280x10241 = nullptr;
  QAction* N1280x10242 = nullptr;
  QAction* Higherresulution2 = nullptr;  // Shift+F3
  QAction* Lowerresulution1 = nullptr;   // Shift+F4
  // Per region (menu order): the main item and its pop-up twin (null when none).
  std::array<QAction*, 15> SensorRegionItems{};
  std::array<QAction*, 15> SensorRegionTwins{};
  QMenu* SensorRegion2 = nullptr;  // the pop-up's "Sensor Region"
  // Camera: frame rate.
  QMenu* Framerate5 = nullptr;  // "Framerate mode"
  QAction* Dontcare1 = nullptr;
  QAction* High1 = nullptr;
  QAction* OptimizeFramerate1 = nullptr;
  QAction* FrameRateAdaptiveHigh = nullptr;
  QAction* FrameRateAdaptiveMax = nullptr;
  QMenu* Framerate = nullptr;                // "Frame rate", enabled in the manual mode only
  std::array<QAction*, 4> FrameRateItems{};  // FrameRate1 .. FrameRate4
  QAction* Nabua1 = nullptr;                 // the drop-down's "Manual"
  QAction* Adaptiveto501 = nullptr;
  QAction* Adaptiveto1001 = nullptr;
  QAction* CameraMenuFastFocus = nullptr;   // Camera > "FastFocus Mode"
  QAction* CameraMenuVisualizer = nullptr;  // Camera > "Visualizer Mode"
  // Camera: exposure.
  QMenu* Exposure1 = nullptr;  // "Camera" > "Exposure"
  QAction* AutoExposure = nullptr;
  QAction* OneShot2 = nullptr;  // hidden
  QAction* Manual1 = nullptr;   // hidden
  QAction* Converge1 = nullptr;
  QMenu* Exposure2 = nullptr;  // the pop-up's "Exposure"
  QAction* AutoExposure2 = nullptr;
  QAction* ConvergeExposure1 = nullptr;
  // Maximum automatic exposure: rows 50, 100, 500, 1000, 6000 ms; columns the
  // "Camera" menu's item, the pop-up's and the drop-down's.
  std::array<std::array<QAction*, 3>, 5> MaxAutoExposureItems{};
  // Hidden "Move Stuff".
  QAction* IncreaseExp1 = nullptr;
  QAction* DecreaseExp1 = nullptr;
  QAction* FastIncreaseExp1 = nullptr;
  QAction* FastDecreaseExp1 = nullptr;
  QAction* ResetFocusAid1 = nullptr;
  QAction* ResetFocuswhenExposurechanges101 = nullptr;
  // Hidden engineering "Max Exposure Time": 6000 (default), 4000, 6000, 8000 ms.
  QAction* ms20001 = nullptr;
  QAction* ms40001 = nullptr;
  QAction* ms60001 = nullptr;
  QAction* ms80001 = nullptr;
  QMenu* Lightsourcefrequency1 = nullptr;
  // Camera: white balance.
  QAction* WhiteBalance1 = nullptr;  // the "White Balance" submenu
  QAction* CameraMenuWhiteBalanceSpot = nullptr;
  QAction* CameraMenuAutoWhiteBalance = nullptr;
  QAction* AutoWhiteBalance = nullptr;
  QAction* OneShot1 = nullptr;  // hidden
  QAction* None3 = nullptr;     // hidden
  QAction* PlaceSpot1 = nullptr;
  QAction* ColorTarget1 = nullptr;
  QAction* Manualfinetune2 = nullptr;
  QAction* Referencecolor1 = nullptr;  // hidden
  QAction* ColorGains1 = nullptr;      // hidden
  QAction* ColorCorrection2 = nullptr;
  QAction* SetRGBGain1 = nullptr;
  // Settings > Advanced > "White Balance algorithm".
  QAction* Analog1 = nullptr;
  QAction* Digital1 = nullptr;
  QAction* DisableWBColorCorrection1 = nullptr;
  // Camera: flip, corrections, cooling, snapshot, reset.
  QMenu* FlipImage1 = nullptr;
  QAction* None4 = nullptr;
  QAction* X1 = nullptr;
  QAction* Y1 = nullptr;
  QAction* XY1 = nullptr;
  QAction* DarkFrame1 = nullptr;
  QAction* SoftwareCorrection1 = nullptr;  // Engineering > "Bad Pixel"
  QAction* HardwareCorrection1 = nullptr;
  QAction* Propertiespage1 = nullptr;  // Engineering > "Windows page"
  QAction* Format1 = nullptr;
  QAction* ColorCorrect1 = nullptr;
  QAction* EnablePeltierCooling1 = nullptr;  // the "Cooling" submenu
  QAction* EnableCooling1 = nullptr;
  QAction* ActualTemperature1 = nullptr;
  QAction* CameraMenuCooling = nullptr;  // Camera > "Camera Cooling On/Off"
  QAction* SnapshotSettings1 = nullptr;
  QMenu* Reset1 = nullptr;
  QAction* Camera2 = nullptr;
  // Settings.
  QMenu* Options1 = nullptr;
  QMenu* Advanced1 = nullptr;
  QAction* ApplicationTrayicon1 = nullptr;
  QAction* StayonTop1 = nullptr;
  QAction* UpgradeCamera1 = nullptr;
  QAction* EnablePeltierCooling2 = nullptr;  // the pop-up's "Cooling"
  QAction* EnableCooling2 = nullptr;
  QAction* ActualTemperature2 = nullptr;
  QAction* SimulateZenthe11 = nullptr;
  QAction* Makethisacalibrationapplicationonly1 = nullptr;
  QAction* OptimizeMovementScheme1 = nullptr;
  QAction* DC1 = nullptr;
  QAction* N50Hz1 = nullptr;
  QAction* N60Hz1 = nullptr;
  QAction* TwainEnable1 = nullptr;
  QAction* FTP1 = nullptr;
  QAction* Windows1 = nullptr;
  // Help.
  QAction* ApplicationInfo1 = nullptr;
  QAction* Support1 = nullptr;
  QAction* Countryselection1 = nullptr;  // shows the support window, as "Support" does
  QAction* Shortcuts1 = nullptr;
  QAction* WebSite1 = nullptr;
  QAction* InstallDriver1 = nullptr;
  QAction* About1 = nullptr;
  // Calibrate and engineering.
  QAction* Calibrate3 = nullptr;
  QAction* CBPreview1 = nullptr;
  // Preview pop-up menu.
  QMenu* PopupMenuPreview = nullptr;
  QAction* WhiteBalance2 = nullptr;      // the pop-up's "White Balance"
  QAction* OneShotSpot2 = nullptr;       // "Camera" > "White Balance" > "One Shot Spot"
  QAction* PlaceABWPointHere = nullptr;  // ticked: the next click places the spot
  QAction* AutoWhiteBalance1 = nullptr;
  QAction* Place1 = nullptr;
  QAction* Whitereferencecolor1 = nullptr;
  QAction* Manualfinetune1 = nullptr;
  QAction* AdjustColor1 = nullptr;
  QAction* SnapshotSettingsPopUp2 = nullptr;
  QAction* N1 = nullptr;  // separators
  QAction* N5 = nullptr;
  // Small windows.
  THyperLabel* HyperLabel1 = nullptr;  // hidden; sends the support mail
  QAction* MiniGUI2 = nullptr;         // preview pop-up "Mini GUI"
  QAction* WBAlgorithm1 = nullptr;     // engineering "WB Algorithm", Ctrl+Alt+Q
  QAction* FormBinning = nullptr;      // engineering "Binning"
  QAction* DefineStaticImageText1 = nullptr;
  // Calibration and service commands.
  QAction* Recalibrate1 = nullptr;
  QAction* AcquireTestImage1 = nullptr;
  QAction* BackupCalibrationData1 = nullptr;
  QAction* RestoreCalibrationData1 = nullptr;
  QAction* CalibrateCameraFast1 = nullptr;  // hidden, Ctrl+Shift+F12
  QAction* CalibrateCamera2 = nullptr;      // Settings > Options > Advanced > "Calibrate Camera"
  QAction* BackupCalibration2 = nullptr;
  QAction* RestoreCalibration2 = nullptr;
  QMenu* Calibrate2 = nullptr;  // Engineering > "Calibrate"
  QAction* CalibrateCamera1 = nullptr;
  QAction* BackupCalibration1 = nullptr;
  QAction* RestoreCalibration1 = nullptr;
  QAction* BasibEEPROMInfo1 = nullptr;
  QAction* Saveallcamerainformation1 = nullptr;
  QMenu* qvcamapidll1 = nullptr;
  QAction* Banner1 = nullptr;
  QAction* Modes1 = nullptr;
  QAction* HelpFile = nullptr;  // "Questions and Answers", Ctrl+Q
  QAction* DontaskforSerialnumber1 = nullptr;         // Calibrate > Settings
  QAction* ShowifCameraalreadycalibrated1 = nullptr;  // Calibrate > Settings
  QToolButton* ToolButtonCalibrateCameraMech = nullptr;  // hidden
  QToolButton* ToolButtonAcquireTestImage = nullptr;     // hidden

  // Optics and magnification.
  QComboBox* ComboBoxMagnification1 = nullptr;
  QComboBox* ComboBoxMagnification2 = nullptr;
  QMenu* Magnification1 = nullptr;  // the "Magnification" menu
  QAction* Calibrate4 = nullptr;    // "Magnification Calibrate", Ctrl+M
  QMenu* InsertCalibrationBarinImages1 = nullptr;
  QAction* NoneCalibrationBar = nullptr;
  QAction* DashedCalibrationBar = nullptr;
  QAction* ColoredCalibrationBar = nullptr;
  QAction* LineCalibrationBar = nullptr;
  QAction* MagCalGraphicsColor1 = nullptr;  // hidden
  QAction* RulerFont1 = nullptr;
  QAction* AddDPIinformationonSaveImage = nullptr;
  QAction* MeasureDistance1 = nullptr;  // hidden, disabled
  QAction* ZeissMTB1 = nullptr;         // hidden
  // Stamp options of the "Image" menu.
  QAction* AddStaticTexttoImages1 = nullptr;
  QAction* AddDatetoImages1 = nullptr;
  QAction* AddTimestamptoImages1 = nullptr;
  QAction* Font1 = nullptr;  // "Ruler and Stamp Font"
  QAction* ExtractWatermarkInformation1 = nullptr;  // engineering, hidden
  QAction* Determinenoise1 = nullptr;               // engineering, hidden
  QAction* OutputImageOpenImage1 = nullptr;         // Ctrl+O
  // XY stage and microscope devices.
  QMenu* Motor1 = nullptr;  // engineering "Motor", hidden
  QAction* Read1 = nullptr;  // "Show Form", Ctrl+Shift+F2
  QMenu* PopupMenuMicroscope = nullptr;
  QAction* NoneMicroscope = nullptr;
  QAction* PopUpZeissMicroscope = nullptr;
  QAction* PopUpLeicaMicroscope = nullptr;
  QAction* PopUpNIkonMicroscope = nullptr;
  QAction* PopUpStanda8SMC1 = nullptr;

  // ---- Commands, profiles, engineering (Unitmaincommands.cpp)
  QTimer* TimerClock = nullptr;  // 1000 ms
  QMenu* Workspace1 = nullptr;
  QMenu* PopupMenuProfile = nullptr;  // drop-down of ToolButtonProfile
  QAction* Load2 = nullptr;
  QAction* Save2 = nullptr;
  QMenu* Tools1 = nullptr;  // View > "Tools"
  QAction* DICOM1 = nullptr;
  QMenu* MoveStuff1 = nullptr;  // hidden; its items work by their shortcuts
  QAction* Enginneringlogin1 = nullptr;
  QAction* Who1 = nullptr;
  QAction* Flushregistry1 = nullptr;
  QAction* BrcamAPI1 = nullptr;
  QAction* QV1 = nullptr;
  QAction* JPEG2k1 = nullptr;
  QAction* FPGA1 = nullptr;
  QAction* EEPROM1 = nullptr;
  QAction* WMCOPY1 = nullptr;
  QAction* ShowHideEngineering1 = nullptr;
  QAction* ThemedPainting1 = nullptr;
  QAction* Photomatrix1 = nullptr;
  QAction* Terminate1 = nullptr;
  QAction* AddCallback1 = nullptr;
  QMenu* Registry1 = nullptr;
  QAction* Backup1 = nullptr;
  QAction* Restore1 = nullptr;
  QAction* NewRegSave1 = nullptr;
  QAction* NewRegLoad1 = nullptr;
  QAction* Amnesia1 = nullptr;  // Calibrate > Settings > "Flush registry settings"
  QAction* All1 = nullptr;      // Camera > Reset > "All"
  QAction* SaveProfilesasflatfiles1 = nullptr;
  QMenu* DirectXSupport1 = nullptr;
  QAction* RegisterDirectShow1 = nullptr;
  QAction* Deregister1 = nullptr;
  QAction* VideoCapture = nullptr;  // View > "Video Capture"
  QAction* VideoCaptureToolbar1 = nullptr;
  QAction* VideoCaptureToolbarVisible1 = nullptr;
  QAction* StopPreviewwhendeactivatingCameraWindow1 = nullptr;
  QAction* Warnwhenloadingfileswithnonpersistentcalibrationinformation1 = nullptr;
  // TWAIN options.
  QMenu* Twain1 = nullptr;
  QAction* TwainRunautomatic1 = nullptr;
  QAction* Swapfile1 = nullptr;
  QAction* TwainRunminimized1 = nullptr;
  QAction* TwainOpenandclosesilently1 = nullptr;
  QMenu* TwainPausePreview1 = nullptr;
  QAction* N0sec1 = nullptr;
  QAction* N2sec1 = nullptr;
  QAction* N4sec1 = nullptr;
  QAction* N6sec1 = nullptr;
  QAction* N8sec1 = nullptr;

  // ---- Zoom and pan (Unitmainmouse.cpp)
  QMenu* Zoom1 = nullptr;  // Camera > "Zoom"
  QMenu* Zoom2 = nullptr;  // pop-up "Zoom"
  QAction* ZoomWindow1 = nullptr;
  QAction* Fittowindow1 = nullptr;
  QAction* FittoWindow2 = nullptr;
  QAction* ZoomIn1 = nullptr;
  QAction* ZoomOut1 = nullptr;

  // ---- Button bar and layout (Unitmaintoolbars.cpp)
  QMenu* PopupMenuSettings = nullptr;  // the button-bar menu
  std::array<QAction*, 32> ButtonBarItems{};  // the item of each mask bit
  QAction* ButtonToolbar1 = nullptr;
  // Button-bar items that the start-up shows, hides or enables by name.
  QAction* AutoWhiteBalanceOnOff1 = nullptr;
  QAction* WhiteBalanceSpot1 = nullptr;
  QAction* ViewfinderFastUpdate1 = nullptr;
  QAction* VisualizerMode1 = nullptr;
  QAction* CameraCoolingOnOff1 = nullptr;
  QAction* WindowsMenu = nullptr;  // View copies of the bar switches
  QAction* ButtonToolbarVisible = nullptr;
  QAction* StatusBarVisible = nullptr;
  QAction* AutohideButtonbar1 = nullptr;
  QAction* Windowheader2 = nullptr;
  QAction* FilemenuVisible1 = nullptr;  // preview pop-up copies
  QAction* AutohideButtonbar2 = nullptr;
  QAction* FullScreen1 = nullptr;
  QAction* FullScteen1 = nullptr;

  // ---- Correction menus (Unitmaincorrections.cpp)
  QMenu* BlackFrameCompensation = nullptr;   // Camera > "Black Frame Compensation"
  QMenu* BlackFrameCompensation1 = nullptr;  // pop-up copy
  QMenu* PopupMenuBlackFrame = nullptr;      // drop-down of ToolButtonBlackFrameComp
  QAction* BlackFrameCapture1 = nullptr;
  QAction* BlackFrameCapture2 = nullptr;
  QAction* CaptureBlackFrame = nullptr;
  QAction* EnableBlackFrameCompensation = nullptr;
  QAction* EnableBlackFrameCompensation1 = nullptr;
  QAction* EnableBlackFrame = nullptr;
  QAction* OpenBlackFrame = nullptr;
  QAction* SaveBlackFrame = nullptr;
  QMenu* ShadingCorrection1 = nullptr;  // Camera > "Shading Correction"
  QMenu* ShadingCorrection2 = nullptr;  // pop-up copy
  QMenu* PopupMenuShading = nullptr;    // drop-down of ToolButtonShadeCorrect
  QAction* CaptureShadingCorrection = nullptr;
  QAction* CaptureShadingCorrection2 = nullptr;
  QAction* CaptureShadeCorrect = nullptr;
  QAction* EnableShadingCorrection1 = nullptr;  // the "Enable" item (the form's EnableShadingCorrection)
  QAction* EnableShadingCorrection2 = nullptr;
  QAction* EnableShadeCorrect = nullptr;
  QAction* ShadeCorrectLIvePreview1 = nullptr;
  QAction* ShadeCorrectLiveImage1 = nullptr;
  QAction* ShadeCorrectLivePreview2 = nullptr;
  QAction* OpenShadeCorrection = nullptr;
  QAction* Open1 = nullptr;
  QAction* OpenShadeCorrect = nullptr;
  QAction* SaveShadeCorrection = nullptr;
  QAction* SaveShadingCorrection = nullptr;
  QAction* SaveShadeCiorrect = nullptr;
  QMenu* SensorCorrection1 = nullptr;  // hidden; its items work by their shortcuts
  QAction* EnableSensorCorrection1 = nullptr;  // the form's EnableSensorCorrection item
  QAction* SensorCorrectLiveImage1 = nullptr;
  QAction* CreateSensorCorrectionFile1 = nullptr;
  QAction* SaveSensorCorrectionFile = nullptr;
  QAction* OpenSensorCorrectionFile = nullptr;
  QAction* LoadShadingCorrectionfileuponprogramstart1 = nullptr;
  QMenu* FrameAverage = nullptr;
  QAction* FrameAveragingOff1 = nullptr;
  QAction* N2frames1 = nullptr;
  QAction* FrameAverage4 = nullptr;
  QAction* FrameAverage8 = nullptr;
  QAction* FrameAverage16 = nullptr;
  QAction* FrameAverage32 = nullptr;
  QMenu* PixelBinning1 = nullptr;
  QAction* PixelBinningOff = nullptr;
  QAction* PixelBinningRedOnClick = nullptr;
  QAction* PixelBinningGreenOn = nullptr;
  QAction* PixelBinningBlueOn = nullptr;
  QAction* PixelBinningRGBOn = nullptr;

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool formPaintQueued_ = false;
  // Tool windows shown while the main window was minimised, with their places.
  std::vector<std::pair<QPointer<QWidget>, std::function<void()>>> toolWindowsAtRestore_;
  void BuildMenus();
  // Shows and raises the window of a command, activated on request (none: nothing).
  void ShowCommandWindow(QWidget* window, bool activate = false);
  // Toggles a bit of "ButtonBar", stores and applies it.
  void ToggleButtonBarBit(int bit);
  // Clicks the button-bar menu's item of a bit.
  void ClickButtonBarItem(int bit);
  // Toggles the tick of a TWAIN option and stores it as the value (0 or 1).
  void StoreTwainSwitch(QAction* item, const char* value);
  void BuildToolBar();
  void BuildStatusBar();
  void CloseCamera();
};

extern TFormMain* FormMain;
