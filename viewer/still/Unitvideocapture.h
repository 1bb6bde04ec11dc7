// TFormVideoCapture (global FormVideoCapture): the "AVI Recording" window.
// Records the live view, as the renderer drew it with its stamps, into an AVI
// file: timed (frames per hour, minute or second for a set duration) or one
// frame per displayed camera frame until stopped. Main thread only.
//
// The frames come from the live view: TakeFrame after each render copies the
// drawn image, WriteFrame appends the last one taken (from the timer, or from
// PreviewFrameExtras before each render at camera rate). A recording ends by
// itself when its frames are written, and also, with a message, when the file
// cannot be opened or written, when the frame size changes, and before the
// file would pass the AVI 1.0 size limit.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/avifile/AviFile.h"
#include "platform/win/WinTypes.h"

struct DISPLAY_T;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QSpinBox;
class QStatusBar;
class QTimer;
class QToolButton;
class TAviAnimate;

// Items of RadioGroupFramePer.
inline constexpr int AviModeHour = 0;
inline constexpr int AviModeMin = 1;
inline constexpr int AviModeSec = 2;
inline constexpr int AviModeCamera = 3;
// Frames of a recording at camera rate (until stopped).
inline constexpr int AviCameraTotalFrames = 16777215;
// The stream's time scale: the file plays at rate / 100 frames per second.
inline constexpr std::uint32_t AviStreamScale = 100;
// Frames from the live view up to this size are recorded.
inline constexpr int AviMaxFrameWidth = 5120;
inline constexpr int AviMaxFrameHeight = 4096;

// What UpdateRateSettings derives from the controls.
struct AviRateSettings {
  int totalFrames = 1;    // at least 1
  int intervalMs = 0;     // between frames; 0 at camera rate
  int timerInterval = 0;  // of TimerGrab
  int tickDivider = 0;    // timer ticks per frame (0: a frame every tick)
  std::string recordCaption;  // "" at camera rate (SetCameraFrameRate sets it)
  int rateBarMaximum = 0;     // 0 at camera rate: unchanged
  int playbackRate = 1;       // frames per second when played
  std::string playCaption;
};
// mode: AviModeHour .. AviModeCamera; rate: the rate bar; seconds: the
// duration; acceleration: percent of the recording rate; liveWidth: the live
// frame's width (the "Sec" bar's maximum follows it).
AviRateSettings ComputeAviRateSettings(int mode, int rate, long long seconds, int acceleration,
                                       int liveWidth);
// The stream rate (scale 100): rate x acceleration in the timed modes,
// trunc(fps x 100) at camera rate. A camera rate that is not known (below
// 0.01 fps) is replaced by `fallbackFps`, and a rate of 0 by 10 fps.
std::uint32_t AviStreamRate(int mode, int rate, int acceleration, float cameraFps,
                            float fallbackFps);
// "Record [ 12.5 fps ] ".
std::string AviCameraRateCaption(float fps);
// "AVI : <name without folder and extension>.avi ".
std::string AviWindowCaption(const std::string& fileName);
// The file name with its extension replaced by ".avi".
std::string AviFileNameWithExtension(const std::string& fileName);
// " Codec [Quality=<quality / 100>%] ".
std::string AviCodecCaption(int quality);

// ---- Module globals --------------------------------------------------------------------------
// The last frame taken: B, G, R rows of AviFrameBufferWidth x AviFrameBufferHeight.
extern std::vector<BYTE> AviFrameBuffer;
extern int AviFrameBufferWidth;
extern int AviFrameBufferHeight;
extern bool AviFrameBufferTopDown;  // its first row is the top of the picture
extern bool AviFrameTaken;          // a frame was taken since the recording started
extern int AviState;  // 0 idle, 1 timed waiting for its first frame, 2 timed, 10 camera rate
extern int AviFrameIndex;
extern int AviTotalFrames;
extern int AviTickCount;
extern int AviTickDivider;
extern float AviCameraFps;
extern std::uint32_t AviCodecHandler;
extern int AviQuality;  // 0 .. 10000
extern bool AviUncompressed;
extern std::string AviFileName;
extern bool AviRecording;
extern bool AviWriting;
extern bool AviOpening;
extern int AviFrameWidth;  // size of the recording's frames
extern int AviFrameHeight;
extern platform::avifile::CompressOptions AviCompressOptions;
// The recording's size limit (the AVI 1.0 limit unless a test sets it lower).
extern std::uint64_t AviFileSizeLimit;

// ---- Video for Windows stand-ins (true on success) --------------------------------------------
bool InitAviLibrary();
bool OpenAviFile(const std::string& fileName);
bool CreateAviVideoStream(std::uint32_t rate, std::uint32_t scale, std::uint32_t bufferSize,
                          int width, int height);
bool MakeCompressedAviStream(const platform::avifile::BitmapInfoHeader& format);
// The writer's status: ERROR_SUCCESS, platform::avifile::kErrorFileTooLarge, or a write error.
LONG WriteAviFrame(const BYTE* frame, std::size_t bytes, bool topDown);
void ReleaseAviStreams();
// Completes the file; false (with its error in *error) when it could not be written.
bool ReleaseAviFile(LONG* error = nullptr);
void ExitAviLibrary();

class TFormVideoCapture : public QWidget {
 public:
  explicit TFormVideoCapture(QWidget* parent = nullptr);
  ~TFormVideoCapture() override;

  void FormCreate();
  void FormShow();
  void UpdateRateSettings();
  void FillCodecList(const std::string& preferred);
  void ComboBoxCODECChange();
  void ScrollBarQualityChange();
  void CheckBoxUncompressedClick();
  void SpeedButton1Click();  // default codec settings
  void BitBtnFileClick();
  void BitBtnRecordClick();
  void BitBtnStopClick();
  void BitBtnMediaPlayerClick();
  void TimerGrabTimer();
  void CheckBoxTimeClick();
  void CheckBoxDateClick();
  void CheckBoxFixTextClick();
  void EditTextChange();
  void SpeedButtonFontClick();

  // Called by the live renderer after a frame was drawn; true when the frame was taken.
  bool TakeFrame(DISPLAY_T* view);
  // Appends the last frame taken (opening the file at the first frame).
  void WriteFrame();
  void SetCameraFrameRate(float fps);
  void ShowBusyAnimation(bool show);
  // The recording's end: closes the file, enables the controls. A message,
  // when given, says why it ended early.
  void EndRecording(const std::string& message = {});
  // The progress gauge: (AviFrameIndex x 4) mod 100 at camera rate (it
  // cycles), else the share of the frames written.
  void ShowProgress(bool cameraRate);
  int FramePerIndex() const;

  // ---- Components
  QGroupBox* GroupBoxRecord = nullptr;
  QScrollBar* ScrollBarRecordFps = nullptr;
  QGroupBox* RadioGroupFramePer = nullptr;  // " fpx "
  QButtonGroup* RadioGroupFramePerItems = nullptr;
  QGroupBox* GroupBoxDuration = nullptr;  // "Duration"
  QSpinBox* CSpinEditHour = nullptr;
  QSpinBox* CSpinEditMins = nullptr;
  QSpinBox* CSpinEditSecs = nullptr;
  QGroupBox* GroupBoxPlay = nullptr;  // " Play Acceleration "
  QScrollBar* ScrollBarPlayAcceleration = nullptr;
  QGroupBox* GroupBoxCodec = nullptr;  // " Codec "
  QComboBox* ComboBoxCODEC = nullptr;
  QScrollBar* ScrollBarQuality = nullptr;
  QCheckBox* CheckBoxUncompressed = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QGroupBox* GroupBoxAdd = nullptr;  // " Add "
  QCheckBox* CheckBoxDate = nullptr;
  QCheckBox* CheckBoxTime = nullptr;
  QCheckBox* CheckBoxFixText = nullptr;
  QLineEdit* EditText = nullptr;
  QToolButton* SpeedButtonFont = nullptr;
  QPushButton* BitBtnFile = nullptr;
  QPushButton* BitBtnRecord = nullptr;
  QPushButton* BitBtnStop = nullptr;
  QPushButton* BitBtnMediaPlayer = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QProgressBar* Gauge = nullptr;
  TAviAnimate* Animate1 = nullptr;
  QTimer* TimerGrab = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The controls that only timed recordings use are enabled in the timed modes.
  void ApplyModeEnabling();
  bool updating_ = false;
};

extern TFormVideoCapture* FormVideoCapture;

// Shows the window 225 pixels right of and 50 below the live view's top left
// corner, or hides it.
void ShowVideoCaptureWindow(bool show);
