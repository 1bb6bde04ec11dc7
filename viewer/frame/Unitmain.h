// The viewer's main window TFormMain (global FormMain) and the module state of
// its unit: image buffers, camera identity, start-up state.
//
// One class; each method is defined in the folder of the feature that owns it:
//   viewer/frame/Unitmain.cpp          creation, buffers, settings load, shutdown, window services
//   viewer/frame/Unitmainstartup.cpp   the start-up sequence and its steps
//   viewer/camera/Unitmaincamera.cpp   camera model names, serial number, report, reconnect
//   viewer/camera/Unitmainlive.cpp     live view, stream and camera settings (operations the
//                                      start-up calls; completed by the features that own them)
// Components keep the form's names (menu items, tool buttons, timers, panels).
#pragma once

#include <QMainWindow>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/win/WinTypes.h"
#include "viewer/camera/Qvcamrecords.h"
#include "viewer/still/Unitimagerenderer.h"

class QAction;
class QActionGroup;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class QToolButton;
class TPanelPreview;
class TStatusBar;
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

// Allocation of the three large buffers; tests replace it to reach the failure path.
// Returns the locked data of a fixed block, or null.
using ImageBufferAllocator = BYTE* (*)(std::size_t bytes);
extern ImageBufferAllocator AllocateImageBuffer;
BYTE* DefaultAllocateImageBuffer(std::size_t bytes);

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

// ---- Capture flow state (viewer/still/Unitmaincapture.cpp)
inline constexpr int crHandPoint = -21;
inline constexpr int crAppStart = -19;
// The capture index while a worker build runs, 0 otherwise; set while the build is requested.
extern std::atomic<int>& CaptureInProgress;
extern std::atomic<bool>& HighResBuildActive;
extern int StreamModeAfterCapture;  // 9 none, 2 live
extern int SavedExposureMode;       // 1 auto, 2 one shot, 3 manual (0: none saved)
extern int SavedExposurePosition;
extern int SavedWhiteBalanceMode;
extern bool SavedFastFocus;
extern bool CaptureDeferred;        // waits for the end of the format-change block
extern bool CaptureRestorePending;  // served by TimerPositionStready
extern int CaptureSizeFactor;       // size multiplier of the last build
extern bool DirectGrabActive;
extern int SavedPauseState;         // -1 nothing saved
extern float CurrentMagnification;
// The capture and still-image state back to that of a fresh program (tests).
void ResetCaptureState();

// Set by ShutDown(true): the application has been asked to end.
extern bool ApplicationTerminateRequested;

extern CpuLoadThread* CpuLoadThreadInstance;
extern WorkerThread* WorkerThreadInstance;
extern PreviewThread* PreviewThreadInstance;

// The current directory, at most 139 characters (the end of a longer path is cut off).
// There are no drive letters here: the text is the Linux path.
inline constexpr std::size_t WorkingDirectoryMax = 139;
std::string ReadWorkingDirectory();

// "-banner" in any letter case as a whole argument (the 0th included).
bool CommandLineHasBanner(int argc, const char* const* argv);

// The build stamp of the program: "Mar 16 2006" and "10:26:48".
std::string BuildDateText();
std::string BuildTimeText();

// The installation folder: "QVXDIR" when set, else the folder the program is
// installed in (beside the executable); none when neither is known.
std::optional<std::string> ReadInstallDir();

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
  void ShutDown(bool terminate);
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
  void PreviewFrameExtras();
  int SetZoom(int zoom);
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
  // FastFocus (true) and Visualizer (false) modes: each toggles its tick.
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

  // ==== Capture modes and the capture flow (viewer/still/Unitmaincapture.cpp) ====
  // The capture menus, tool-bar pop-up and option items; called by BuildMenus.
  void BuildCaptureMenus();
  // The capture settings of the settings load.
  void LoadCaptureSettings();
  int SetCaptureResolution(int index);
  void UpdateCaptureModeCaptions();
  void CheckResolutionMenu(int index);
  // Res11Click ... Res71Click (index 0 .. 7).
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
  // The grab tool button: idle picture 63 grabs, busy picture 64 cancels.
  void ToolButtonGrabAndProcessClick();
  void SetGrabButtonImage(int index);
  int GrabButtonImage() const { return GrabButtonImageIndex; }
  // Exposure, white balance and FastFocus back after a capture (TimerPositionStready).
  void RestoreAfterCapture();
  void TimerTwainPausePreviewTimer();
  // Cursor on the preview and the still-image window (crAppStart, crHandPoint).
  void SetBusyCursor(int cursor);
  // 24-bit BMP of a buffer (snapshot saving).
  bool WriteBitmapFile(unsigned bitsPerPixel, const std::string& fileName, const BYTE* buffer,
                       int width, int height);
  // Camera settings the capture start fixes and the restore brings back.
  int SetCameraAutoExposure(int mode);

  // ==== Commands, tool windows, layout, TWAIN (later Parts of the frame) ====
  void ShowCameraToolbar(bool show);
  void ShowSnapshotToolbar(bool show);
  void ShowVideoToolbar(bool show);
  void UpdateButtonBar(int bits, bool setMode, bool on, bool store);
  void ApplyAccessLevelMenus();
  bool TwainSourceInstalled();
  void TimerTWAINTimer();
  void AppMinimize();
  void AppRestore();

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
  QTimer* TimerMaximizeFramerate = nullptr;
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
  QMenu* Framerate = nullptr;
  QAction* Dontcare1 = nullptr;
  QAction* High1 = nullptr;
  QAction* OptimizeFramerate1 = nullptr;
  QAction* FrameRateAdaptiveHigh = nullptr;
  QAction* FrameRateAdaptiveMax = nullptr;
  QAction* ViewfinderFastUpdate1 = nullptr;
  QAction* VisualizerMode1 = nullptr;
  // Camera: exposure.
  QAction* AutoExposure = nullptr;
  QAction* Converge1 = nullptr;
  QAction* AutoExposure2 = nullptr;
  QAction* ConvergeExposure1 = nullptr;
  // Camera: white balance.
  QAction* WhiteBalance1 = nullptr;
  QAction* WhiteBalanceSpot1 = nullptr;
  QAction* AutoWhiteBalanceOnOff1 = nullptr;
  QAction* Analog1 = nullptr;
  QAction* Digital1 = nullptr;
  QAction* Referencecolor1 = nullptr;
  // Camera: flip, corrections, cooling, snapshot, reset.
  QMenu* FlipImage1 = nullptr;
  QAction* None4 = nullptr;
  QAction* X1 = nullptr;
  QAction* Y1 = nullptr;
  QAction* XY1 = nullptr;
  QAction* DarkFrame1 = nullptr;
  QAction* SoftwareCorrection1 = nullptr;
  QAction* ColorCorrect1 = nullptr;
  QAction* EnablePeltierCooling1 = nullptr;
  QAction* CameraCoolingOnOff1 = nullptr;
  QAction* SnapshotSettings1 = nullptr;
  QMenu* Reset1 = nullptr;
  QAction* Camera2 = nullptr;
  // Settings.
  QMenu* Options1 = nullptr;
  QMenu* Advanced1 = nullptr;
  QAction* ApplicationTrayicon1 = nullptr;
  QAction* StayonTop1 = nullptr;
  QAction* UpgradeCamera1 = nullptr;
  QAction* EnablePeltierCooling2 = nullptr;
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
  QAction* Shortcuts1 = nullptr;
  QAction* WebSite1 = nullptr;
  QAction* InstallDriver1 = nullptr;
  QAction* About1 = nullptr;
  // Calibrate and engineering.
  QAction* Calibrate3 = nullptr;
  QAction* CBPreview1 = nullptr;
  // Preview pop-up menu.
  QMenu* PopupMenuPreview = nullptr;
  QAction* WhiteBalance2 = nullptr;
  QAction* OneShotSpot2 = nullptr;
  QAction* PlaceABWPointHere = nullptr;
  QAction* SnapshotSettingsPopUp2 = nullptr;
  QAction* N1 = nullptr;  // separators
  QAction* N5 = nullptr;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void BuildToolBar();
  void BuildStatusBar();
};

extern TFormMain* FormMain;
