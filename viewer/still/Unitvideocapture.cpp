/*
 * Records the live camera image into an AVI file and runs the window that holds the settings.
 * AviState steers it: 0 is idle, 1 a timed recording waiting for its first frame, 2 a timed
 * recording with a frame in hand, 10 a recording at camera rate. TakeFrame copies a live image
 * into the shared AviFrameBuffer; WriteFrame opens the file at the first frame and appends the
 * buffer, on TimerGrab's ticks in the timed modes. The writer functions must run in the order
 * open, create stream, set compression, write, release. EndRecording closes the file and resets
 * the state, which lives in module globals.
 */
#include "viewer/still/Unitvideocapture.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"
#include "platform/win/Errors.h"
#include "platform/win/Paths.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Unitimagerenderer.h"
#include "viewer/still/Unitsuperimage.h"

namespace avi = platform::avifile;

// ---- Module globals --------------------------------------------------------------------------

std::vector<BYTE> AviFrameBuffer;
// Size and row order of the picture now in AviFrameBuffer. TakeFrame sets them with each copy; the
// vector itself can be larger than the picture, so its size says nothing about the frame.
int AviFrameBufferWidth = 0;
int AviFrameBufferHeight = 0;
bool AviFrameBufferTopDown = false;
// Set by TakeFrame and cleared at the start of a recording, so that a picture left from an earlier
// recording cannot become frame 0.
bool AviFrameTaken = false;
int AviState = 0;
// Number of frames written so far, which is also the index of the next one. The recording ends
// when it reaches AviTotalFrames.
int AviFrameIndex = 0;
int AviTotalFrames = 1;
// TimerGrab's ticks since the last due write. When the count reaches AviTickDivider it restarts;
// this spreads intervals above one second over several ticks.
int AviTickCount = 0;
int AviTickDivider = 0;
float AviCameraFps = 0;
// Kept apart from AviCompressOptions because those options are reset at each start and filled
// again from this value.
std::uint32_t AviCodecHandler = 0;
// Codec quality from 0 to 10000, a hundred times the percentage on the scroll bar.
int AviQuality = 8000;
bool AviUncompressed = false;
std::string AviFileName = "Output.avi";
bool AviRecording = false;
// True while the writer reads AviFrameBuffer; TakeFrame refuses new pictures during that time.
bool AviWriting = false;
// True while the codec is being set up, so that a nested call of WriteFrame returns without
// touching the half-opened file.
bool AviOpening = false;
// Frame size fixed when the file was opened. WriteFrame compares it with the buffer's size, since
// one AVI stream here has a single frame size.
int AviFrameWidth = 0;
int AviFrameHeight = 0;
avi::CompressOptions AviCompressOptions;
std::uint64_t AviFileSizeLimit = avi::kAvi10SizeLimit;

TFormVideoCapture* FormVideoCapture = nullptr;

namespace {

constexpr const char* kCameraRateNotice =
    "Recording large frames at camera frame-rate may drop frames.\n\nPossible solutions are:\n(1) "
    "Select a small frameformat (like 640x480)\n(2) Reduce the demosaicing quality.\n(3) Select "
    "the a lower frame-rate manually.\nPlease consult your manual on how to do this.";
constexpr const char* kUncompressedNotice =
    "Uncompressed recording generates huge files!\nLarge uncompressed recording may generate "
    "files that can not be played.\nIt is recommended to use a CODEC\n";
constexpr const char* kOpenFailed = "Error opening the file.\nMaybe the file is open in another program?";
constexpr const char* kCodecFailed =
    "The selected CODEC is not compliant with the current format.\nPlease select another CODEC.";
// Messages of the recording's early ends.
constexpr const char* kSizeChanged =
    "The frame size of the live image changed: the recording was ended.";
constexpr const char* kFileFull =
    "The AVI file has reached its largest size (2 GB): the recording was ended.";

// The file being written and its streams.
std::unique_ptr<avi::AviWriter> AviWriterHandle;
// AviStreamCreated allows the compression step and AviCompressed allows writing. AviCompressed
// also tells ReleaseAviFile whether there is a file worth closing or one to discard.
bool AviStreamCreated = false;
bool AviCompressed = false;

// Names the file and gives the system's reason when the writer recorded one.
std::string WriteErrorText(LONG error) {
  // The recorded reason is copied before it is cleared, so it cannot show up again with a later,
  // unrelated failure.
  std::string reason = platform::win::lastWriteFailure().reason;
  platform::win::clearWriteFailure();
  // A recorded reason wins over the code: turning the code into ERROR_SUCCESS makes the switch
  // leave the text as it is.
  if (!reason.empty()) error = ERROR_SUCCESS;
  switch (error) {
    case ERROR_SUCCESS:
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      reason = "the disk is full";
      break;
    case ERROR_ACCESS_DENIED:
      reason = "access was denied";
      break;
    default:
      reason = "error " + std::to_string(error);
      break;
  }
  return "Writing the AVI file " + AviFileName + " failed (" + reason +
         "): the recording was ended.";
}

}  // namespace

// Plays the frames 0 to 100 of an AVI file, repeating: the busy animation.
class TAviAnimate : public QLabel {
 public:
  explicit TAviAnimate(QWidget* parent) : QLabel(parent) {
    timer_.setSingleShot(false);
    // The timer is a member, so it and this connection end together with the object that the
    // lambda points to.
    QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
  }
  bool Open(const std::string& path) {
    // An empty file is refused because Step computes FrameCount() - 1 in unsigned arithmetic,
    // which would wrap around at zero.
    if (reader_.Open(path) != ERROR_SUCCESS || reader_.FrameCount() == 0) return false;
    frame_ = 0;
    const std::uint32_t us = reader_.MicroSecPerFrame();
    // Microseconds become milliseconds, held between 20 and 1000: 100000 us gives a 100 ms step,
    // while a header value of 0 gives 20 ms rather than a timer that fires without pause.
    timer_.setInterval(std::clamp(int(us / 1000), 20, 1000));
    return true;
  }
  void Play() {
    // The first picture is drawn at once; the timer alone would leave the label empty for one
    // interval.
    Step();
    timer_.start();
  }
  void Stop() {
    // The timer stops before the reader closes, so no step reads from a closed file.
    timer_.stop();
    reader_.Close();
  }
  bool Playing() const { return timer_.isActive(); }

 private:
  void Step() {
    std::vector<std::uint8_t> bgr;
    // Index of the last frame shown: 100, or the end of a shorter file. With 30 frames it is 29,
    // and frame_ goes from 29 back to 0.
    const std::uint32_t last = std::min<std::uint32_t>(100, reader_.FrameCount() - 1);
    // A frame that cannot be read leaves the previous picture standing, and the position still
    // moves on, so one bad frame does not stop the animation.
    if (reader_.ReadFrame(frame_, bgr) == ERROR_SUCCESS) {
      const auto& f = reader_.Format();
      // A DIB height may be negative to mark its row order; the image needs the plain row count.
      const int height = std::abs(f.height);
      // This QImage only borrows the pixels of bgr, which is freed on return. The copy gives the
      // picture memory of its own.
      QImage image(bgr.data(), f.width, height, f.width * 3, QImage::Format_BGR888);
      setPixmap(QPixmap::fromImage(image.copy()));
    }
    frame_ = frame_ >= last ? 0 : frame_ + 1;
  }
  avi::AviReader reader_;
  QTimer timer_;
  std::uint32_t frame_ = 0;
};

// ---- Pure helpers ----------------------------------------------------------------------------

AviRateSettings ComputeAviRateSettings(int mode, int rate, long long seconds, int acceleration,
                                       int liveWidth) {
  AviRateSettings s;
  // A rate of at least 1 keeps the interval divisions below from dividing by zero.
  rate = std::max(rate, 1);
  seconds = std::max(seconds, 0LL);
  long long total = 0;
  switch (mode) {
    case AviModeHour:
      // Multiplied before dividing, to keep short durations exact. 10 seconds at 60 frames per
      // hour is 600 / 3600 = 0, which the clamp further down raises to one frame.
      total = seconds * rate / 3600;
      s.intervalMs = 3600000 / rate;
      s.recordCaption = "Record [ " + std::to_string(rate) + " fph ] ";
      s.rateBarMaximum = 60;
      break;
    case AviModeMin:
      total = seconds * rate / 60;
      s.intervalMs = 60000 / rate;
      s.recordCaption = "Record [ " + std::to_string(rate) + " fpm ] ";
      s.rateBarMaximum = 60;
      break;
    case AviModeSec:
      total = seconds * rate;
      s.intervalMs = 1000 / rate;
      s.recordCaption = "Record [ " + std::to_string(rate) + " fps ] ";
      // Larger pictures get a lower top rate: 30 at a width of 320, 15 at 640, and 10 at other
      // widths, including 0 before any live image.
      s.rateBarMaximum = liveWidth == 320 ? 30 : liveWidth == 640 ? 15 : 10;
      break;
    default:
      // Camera rate has no interval, since its frames are not paced by the timer. The record
      // caption stays empty too; SetCameraFrameRate supplies that text.
      total = seconds * rate;
      s.intervalMs = 0;
      break;
  }
  // The product is built in 64 bits and limited before the cast, so a long duration at a high rate
  // cannot overflow the int.
  s.totalFrames = int(std::clamp<long long>(total, 1, AviCameraTotalFrames));
  // Intervals up to a second go straight to the timer. Longer ones use one-second ticks and a
  // count: 10 frames per minute is 6000 ms, so the timer runs at 1000 ms and the divider is 6.
  if (s.intervalMs <= 1000) {
    s.timerInterval = s.intervalMs;
    s.tickDivider = 0;
  } else {
    s.timerInterval = 1000;
    s.tickDivider = s.intervalMs / 1000;
  }
  // Acceleration is a percentage. 25 fps at 200 gives 50; 1 fps at 10 comes to 0 in integer
  // division and is raised to 1, which also protects the division in the caption.
  s.playbackRate = rate * acceleration / 100;
  if (s.playbackRate == 0) s.playbackRate = 1;
  s.playCaption = "Playback [ " + std::to_string(s.playbackRate) + " fps is " +
                  std::to_string(s.totalFrames / s.playbackRate) + "sec ] ";
  return s;
}

// Gives the stream's rate to be used over AviStreamScale, in hundredths of a frame per second. A
// timed recording multiplies rate by percentage, so 25 fps at 100 gives 2500 and at 200 gives
// 5000, which plays twice as fast. A camera rate of 12.5 gives 1250.
std::uint32_t AviStreamRate(int mode, int rate, int acceleration, float cameraFps,
                            float fallbackFps) {
  long long value;
  if (mode == AviModeCamera) {
    // A camera rate below 0.01 counts as not reported, because it would truncate to zero
    // hundredths.
    float fps = cameraFps >= 0.01f ? cameraFps : fallbackFps;
    value = (long long)std::trunc(double(fps) * 100.0);
  } else {
    value = (long long)std::max(rate, 0) * std::max(acceleration, 0);
  }
  // A stream cannot have a rate of zero, so ten frames per second stands in when neither source
  // gives a usable value.
  if (value <= 0) value = 10 * AviStreamScale;
  return std::uint32_t(std::min<long long>(value, 0x7FFFFFFF));
}

std::string AviCameraRateCaption(float fps) {
  return "Record [ " + FloatToFixedText(fps, 1) + " fps ] ";
}

std::string AviWindowCaption(const std::string& fileName) {
  // Shows the bare name without its folder: "video/test.avi" becomes "AVI : test.avi ".
  return "AVI : " + std::filesystem::path(fileName).stem().string() + ".avi ";
}

std::string AviFileNameWithExtension(const std::string& fileName) {
  // Replaces the last extension or adds one: "clip" and "clip.mov" both become "clip.avi", and
  // "a.b" becomes "a.avi".
  return std::filesystem::path(fileName).replace_extension(".avi").string();
}

std::string AviCodecCaption(int quality) {
  return " Codec [Quality=" + std::to_string(quality / 100) + "%] ";
}

// ---- Video for Windows stand-ins -------------------------------------------------------------

bool InitAviLibrary() {
  return true;
}

bool OpenAviFile(const std::string& fileName) {
  AviWriterHandle = std::make_unique<avi::AviWriter>();
  // Both flags are cleared before the attempt, so a failed open cannot leave the marks of an
  // earlier file.
  AviStreamCreated = AviCompressed = false;
  if (AviWriterHandle->Open(fileName) != ERROR_SUCCESS) {
    AviWriterHandle.reset();
    return false;
  }
  // The limit has to be set before frames are written; WriteFrame turns the resulting
  // kErrorFileTooLarge into an orderly end.
  AviWriterHandle->SetSizeLimit(AviFileSizeLimit);
  return true;
}

bool CreateAviVideoStream(std::uint32_t rate, std::uint32_t scale, std::uint32_t bufferSize,
                          int width, int height) {
  if (!AviWriterHandle) return false;
  avi::StreamInfo info;
  info.fccType = avi::kStreamTypeVideo;
  // No codec is named at this stage. MakeCompressedAviStream supplies it in the next step.
  info.fccHandler = 0;
  info.scale = scale;
  info.rate = rate;
  info.suggestedBufferSize = bufferSize;
  info.frameRight = width;
  info.frameBottom = height;
  AviStreamCreated = AviWriterHandle->CreateVideoStream(info) == ERROR_SUCCESS;
  return AviStreamCreated;
}

// Succeeds only after CreateAviVideoStream. A refusal by the codec leaves AviCompressed false, so
// WriteAviFrame rejects frames and ReleaseAviFile discards the file.
bool MakeCompressedAviStream(const avi::BitmapInfoHeader& format) {
  if (!AviWriterHandle || !AviStreamCreated) return false;
  AviCompressed = AviWriterHandle->SetCompression(AviCompressOptions, format) == ERROR_SUCCESS;
  return AviCompressed;
}

LONG WriteAviFrame(const BYTE* frame, std::size_t bytes, bool topDown) {
  if (!AviWriterHandle || !AviCompressed) return ERROR_INVALID_HANDLE;
  return AviWriterHandle->WriteFrame(frame, bytes, topDown);
}

void ReleaseAviStreams() {
  // The stream belongs to the writer, so only the flag goes here. AviCompressed stays set because
  // ReleaseAviFile still needs it to choose between closing and discarding.
  AviStreamCreated = false;
}

// Closes the file if it got a stream format, discards it otherwise, and destroys the writer in
// both cases. Without a writer it reports success, so it can be called when the file was never
// opened. The optional error pointer receives the result of the close.
bool ReleaseAviFile(LONG* error) {
  LONG rc = ERROR_SUCCESS;
  if (AviWriterHandle) {
    if (AviCompressed)
      rc = AviWriterHandle->Close();
    else
      AviWriterHandle->Discard();  // no stream format: nothing to keep
  }
  AviWriterHandle.reset();
  AviCompressed = false;
  if (error) *error = rc;
  return rc == ERROR_SUCCESS;
}

void ExitAviLibrary() {}

// ---- The window ------------------------------------------------------------------------------

TFormVideoCapture::TFormVideoCapture(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("FormVideoCapture");
  setWindowTitle("AVI Recording");

  auto* layout = new QGridLayout(this);
  GroupBoxRecord = new QGroupBox("Record [ 1 fps ] ", this);
  GroupBoxRecord->setObjectName("GroupBoxRecord");
  ScrollBarRecordFps = new QScrollBar(Qt::Horizontal, GroupBoxRecord);
  ScrollBarRecordFps->setObjectName("ScrollBarRecordFps");
  // A starting range; UpdateRateSettings replaces the maximum when the mode or the image width
  // asks for another.
  ScrollBarRecordFps->setRange(1, 25);
  ScrollBarRecordFps->setMinimumWidth(160);
  (new QVBoxLayout(GroupBoxRecord))->addWidget(ScrollBarRecordFps);

  RadioGroupFramePer = new QGroupBox(" fpx ", this);
  RadioGroupFramePer->setObjectName("RadioGroupFramePer");
  RadioGroupFramePer->setToolTip("Frames / [hour,min,sec]");
  RadioGroupFramePerItems = new QButtonGroup(RadioGroupFramePer);
  auto* modes = new QHBoxLayout(RadioGroupFramePer);
  const char* items[] = {"Hour", "Min", "Sec", "Camera"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QRadioButton(items[i], RadioGroupFramePer);
    // The button ids are the positions in the list and are compared with the AviMode constants, so
    // the order of the texts must match those values.
    RadioGroupFramePerItems->addButton(b, i);
    modes->addWidget(b);
  }
  RadioGroupFramePerItems->button(AviModeSec)->setChecked(true);

  GroupBoxDuration = new QGroupBox("Duration", this);
  GroupBoxDuration->setObjectName("GroupBoxDuration");
  auto* duration = new QGridLayout(GroupBoxDuration);
  duration->addWidget(new QLabel("Hour     Min       Sec", GroupBoxDuration), 0, 0, 1, 3);
  auto spin = [this](QSpinBox*& s, const char* name, int max, int value) {
    s = new QSpinBox(GroupBoxDuration);
    s->setObjectName(name);
    s->setRange(0, max);
    s->setValue(value);
  };
  spin(CSpinEditHour, "CSpinEditHour", 99, 0);
  spin(CSpinEditMins, "CSpinEditMins", 59, 0);
  spin(CSpinEditSecs, "CSpinEditSecs", 59, 10);
  duration->addWidget(CSpinEditHour, 1, 0);
  duration->addWidget(CSpinEditMins, 1, 1);
  duration->addWidget(CSpinEditSecs, 1, 2);

  GroupBoxPlay = new QGroupBox(" Play Acceleration ", this);
  GroupBoxPlay->setObjectName("GroupBoxPlay");
  ScrollBarPlayAcceleration = new QScrollBar(Qt::Horizontal, GroupBoxPlay);
  ScrollBarPlayAcceleration->setObjectName("ScrollBarPlayAcceleration");
  ScrollBarPlayAcceleration->setRange(10, 1000);
  ScrollBarPlayAcceleration->setSingleStep(10);
  ScrollBarPlayAcceleration->setPageStep(10);
  (new QVBoxLayout(GroupBoxPlay))->addWidget(ScrollBarPlayAcceleration);

  GroupBoxCodec = new QGroupBox(" Codec ", this);
  GroupBoxCodec->setObjectName("GroupBoxCodec");
  auto* codec = new QGridLayout(GroupBoxCodec);
  ComboBoxCODEC = new QComboBox(GroupBoxCodec);
  ComboBoxCODEC->setObjectName("ComboBoxCODEC");
  ScrollBarQuality = new QScrollBar(Qt::Horizontal, GroupBoxCodec);
  ScrollBarQuality->setObjectName("ScrollBarQuality");
  ScrollBarQuality->setRange(0, 100);
  CheckBoxUncompressed = new QCheckBox("Uncompressed", GroupBoxCodec);
  CheckBoxUncompressed->setObjectName("CheckBoxUncompressed");
  SpeedButton1 = new QToolButton(GroupBoxCodec);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton1->setText("D");
  SpeedButton1->setToolTip("Default CODEC settings.");
  codec->addWidget(ComboBoxCODEC, 0, 0, 1, 2);
  codec->addWidget(SpeedButton1, 0, 2);
  codec->addWidget(ScrollBarQuality, 1, 0, 1, 3);
  codec->addWidget(CheckBoxUncompressed, 2, 0, 1, 3);

  GroupBoxAdd = new QGroupBox(" Add ", this);
  GroupBoxAdd->setObjectName("GroupBoxAdd");
  auto* add = new QGridLayout(GroupBoxAdd);
  CheckBoxDate = new QCheckBox("Date", GroupBoxAdd);
  CheckBoxDate->setObjectName("CheckBoxDate");
  CheckBoxTime = new QCheckBox("Time", GroupBoxAdd);
  CheckBoxTime->setObjectName("CheckBoxTime");
  CheckBoxFixText = new QCheckBox(GroupBoxAdd);
  CheckBoxFixText->setObjectName("CheckBoxFixText");
  EditText = new QLineEdit("Quenfor", GroupBoxAdd);
  EditText->setObjectName("EditText");
  EditText->setEnabled(false);
  SpeedButtonFont = new QToolButton(GroupBoxAdd);
  SpeedButtonFont->setObjectName("SpeedButtonFont");
  SpeedButtonFont->setText("F");
  add->addWidget(CheckBoxDate, 0, 0);
  add->addWidget(CheckBoxTime, 0, 1);
  add->addWidget(CheckBoxFixText, 1, 0);
  add->addWidget(EditText, 1, 1);
  add->addWidget(SpeedButtonFont, 1, 2);

  auto button = [this](QPushButton*& b, const char* name, const char* text) {
    b = new QPushButton(text, this);
    b->setObjectName(name);
  };
  button(BitBtnFile, "BitBtnFile", "File...");
  BitBtnFile->setToolTip("Select folder and file");
  button(BitBtnRecord, "BitBtnRecord", "Record");
  button(BitBtnStop, "BitBtnStop", "Stop");
  button(BitBtnMediaPlayer, "BitBtnMediaPlayer", "Windows Media Player");
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {BitBtnFile, BitBtnRecord, BitBtnStop, BitBtnMediaPlayer})
    buttons->addWidget(b);

  Animate1 = new TAviAnimate(this);
  Animate1->setObjectName("Animate1");
  Animate1->hide();

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  Gauge = new QProgressBar(StatusBar1);
  Gauge->setObjectName("Gauge");
  Gauge->setRange(0, 100);
  Gauge->setValue(0);
  Gauge->setTextVisible(false);
  Gauge->setStyleSheet(
      "QProgressBar { border: none; background-color: palette(button); }"
      "QProgressBar::chunk { background-color: rgb(160, 200, 245); }");
  StatusBar1->addWidget(Gauge, 1);

  layout->addWidget(GroupBoxRecord, 0, 0);
  layout->addWidget(RadioGroupFramePer, 0, 1);
  layout->addWidget(GroupBoxDuration, 1, 0);
  layout->addWidget(GroupBoxPlay, 1, 1);
  layout->addWidget(GroupBoxCodec, 2, 0);
  layout->addWidget(GroupBoxAdd, 2, 1);
  layout->addLayout(buttons, 3, 0, 1, 2);
  layout->addWidget(Animate1, 4, 0, 1, 2, Qt::AlignHCenter);
  layout->addWidget(StatusBar1, 5, 0, 1, 2);

  TimerGrab = new QTimer(this);
  TimerGrab->setObjectName("TimerGrab");

  // updating_ is set while code moves the bars itself, so those changes do not start a nested
  // recalculation.
  auto update = [this] {
    if (!updating_) UpdateRateSettings();
  };
  QObject::connect(ScrollBarRecordFps, &QScrollBar::valueChanged, update);
  QObject::connect(RadioGroupFramePerItems, &QButtonGroup::idClicked, update);
  for (QSpinBox* s : {CSpinEditHour, CSpinEditMins, CSpinEditSecs})
    QObject::connect(s, &QSpinBox::valueChanged, update);
  QObject::connect(ScrollBarPlayAcceleration, &QScrollBar::valueChanged, update);
  // activated reports choices by the user alone. Clearing and refilling the list in FillCodecList
  // therefore does not call this handler again.
  QObject::connect(ComboBoxCODEC, &QComboBox::activated, [this] { ComboBoxCODECChange(); });
  QObject::connect(ScrollBarQuality, &QScrollBar::valueChanged, [this] {
    if (!updating_) ScrollBarQualityChange();
  });
  QObject::connect(CheckBoxUncompressed, &QCheckBox::clicked, [this] { CheckBoxUncompressedClick(); });
  QObject::connect(SpeedButton1, &QToolButton::clicked, [this] { SpeedButton1Click(); });
  QObject::connect(CheckBoxDate, &QCheckBox::clicked, [this] { CheckBoxDateClick(); });
  QObject::connect(CheckBoxTime, &QCheckBox::clicked, [this] { CheckBoxTimeClick(); });
  QObject::connect(CheckBoxFixText, &QCheckBox::clicked, [this] { CheckBoxFixTextClick(); });
  QObject::connect(EditText, &QLineEdit::textEdited, [this] { EditTextChange(); });
  QObject::connect(SpeedButtonFont, &QToolButton::clicked, [this] { SpeedButtonFontClick(); });
  QObject::connect(BitBtnFile, &QPushButton::clicked, [this] { BitBtnFileClick(); });
  QObject::connect(BitBtnRecord, &QPushButton::clicked, [this] { BitBtnRecordClick(); });
  QObject::connect(BitBtnStop, &QPushButton::clicked, [this] { BitBtnStopClick(); });
  QObject::connect(BitBtnMediaPlayer, &QPushButton::clicked, [this] { BitBtnMediaPlayerClick(); });
  QObject::connect(TimerGrab, &QTimer::timeout, [this] { TimerGrabTimer(); });

  // Comes last, because it sets values on widgets created above and relies on updating_ to silence
  // the connections just made.
  FormCreate();
}

TFormVideoCapture::~TFormVideoCapture() {
  // A recording still running at exit keeps what it has.
  if (AviRecording) {
    TimerGrab->stop();
    ReleaseAviStreams();
    ReleaseAviFile();
    AviRecording = false;
    AviState = 0;
  }
  if (FormVideoCapture == this) FormVideoCapture = nullptr;
}

// Resets the module state and loads the stored settings into the controls. The codec list is not
// filled here but when the window is shown, so AviCodecHandler is 0 until then.
void TFormVideoCapture::FormCreate() {
  AviFileName = TFormRegistry::ReadStringDef("FileSaveVideoName", "Quenfor.avi");
  setWindowTitle(QString::fromStdString(AviWindowCaption(AviFileName)));
  // The frame buffer holds the largest live image; larger views grow it.
  AviFrameBuffer.clear();
  try {
    AviFrameBuffer.resize(PreviewRgbBufferSize);
  } catch (const std::bad_alloc&) {
    // Without memory the buffer stays empty, and TakeFrame then refuses every picture; the window
    // itself still opens.
    AviFrameBuffer.clear();
  }
  AviFrameBufferWidth = AviFrameBufferHeight = 0;
  AviFrameTaken = false;
  AviState = 0;
  AviFrameIndex = 0;
  AviRecording = AviWriting = AviOpening = false;
  AviCompressOptions = {};
  AviCodecHandler = 0;
  AviUncompressed = false;
  // The bars are set silently, so that the settings are computed once, below, with both values in
  // place.
  updating_ = true;
  ScrollBarQuality->setValue(80);
  AviQuality = 8000;
  ScrollBarPlayAcceleration->setValue(100);
  updating_ = false;
  GroupBoxCodec->setTitle(QString::fromStdString(AviCodecCaption(AviQuality)));
  UpdateRateSettings();
  // setChecked and setText do not emit the clicked and textEdited signals the handlers listen to,
  // so the stamp settings in PreviewDisplay are copied by hand further down.
  CheckBoxTime->setChecked(TFormRegistry::ReadIntegerDef("VideoTime", 0) != 0);
  CheckBoxDate->setChecked(TFormRegistry::ReadIntegerDef("VideoDate", 0) != 0);
  CheckBoxFixText->setChecked(TFormRegistry::ReadIntegerDef("VideoFixText", 0) != 0);
  EditText->setText(QString::fromStdString(TFormRegistry::ReadStringDef("VideoFixStr", "Quenfor")));
  EditText->setEnabled(CheckBoxFixText->isChecked());
  PreviewDisplay.StampTime = CheckBoxTime->isChecked() ? 1 : 0;
  PreviewDisplay.StampDate = CheckBoxDate->isChecked() ? 1 : 0;
  PreviewDisplay.StampUserText = CheckBoxFixText->isChecked() ? 1 : 0;
  PreviewDisplay.UserText = EditText->text().toStdString();
}

int TFormVideoCapture::FramePerIndex() const {
  const int id = RadioGroupFramePerItems->checkedId();
  // checkedId is -1 when no button is checked; seconds is then the mode.
  return id < 0 ? AviModeSec : id;
}

// Reads the controls, computes the settings and spreads them over the globals, the timer and the
// captions. It runs after changes to the rate, mode, duration or acceleration, and again when a
// timed recording starts, as the image width may have changed since.
void TFormVideoCapture::UpdateRateSettings() {
  const int mode = FramePerIndex();
  const long long seconds = (long long)CSpinEditHour->value() * 3600 +
                            (long long)CSpinEditMins->value() * 60 + CSpinEditSecs->value();
  auto compute = [&] {
    return ComputeAviRateSettings(mode, ScrollBarRecordFps->value(), seconds,
                                  ScrollBarPlayAcceleration->value(), ImageWidth);
  };
  AviRateSettings s = compute();
  // Example: the bar stands at 45 per minute and the mode changes to seconds with a 640 wide
  // image. The maximum drops to 15, Qt moves the bar to 15, and the second computation gives 150
  // frames for 10 seconds instead of 450.
  if (mode != AviModeCamera && ScrollBarRecordFps->maximum() != s.rateBarMaximum) {
    updating_ = true;
    ScrollBarRecordFps->setMaximum(s.rateBarMaximum);
    updating_ = false;
    // A lower maximum moves the bar: the settings follow where it is now.
    s = compute();
  }
  AviTotalFrames = s.totalFrames;
  if (mode != AviModeCamera) GroupBoxRecord->setTitle(QString::fromStdString(s.recordCaption));
  ApplyModeEnabling();
  if (mode == AviModeCamera) {
    // The recording's rate is the camera's: until it reports one, the current one.
    if (AviCameraFps < 0.01f && CurrentFrameRate > 0) SetCameraFrameRate(CurrentFrameRate);
    // This appears when the user picks camera rate. Starting such a recording does not repeat it,
    // because BitBtnRecordClick returns before it would call this method.
    vcl::MessageBox(kCameraRateNotice, vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
  }
  TimerGrab->setInterval(s.timerInterval);
  AviTickDivider = s.tickDivider;
  GroupBoxPlay->setTitle(QString::fromStdString(s.playCaption));
}

// Rebuilds the list with the compressors that accept the live image's size, then selects the one
// whose description contains the preferred text. A match also becomes AviCodecHandler; if several
// match, the last one wins. The green background marks the system's default compressor.
void TFormVideoCapture::FillCodecList(const std::string& preferred) {
  ComboBoxCODEC->clear();
  ComboBoxCODEC->setStyleSheet(QString());
  avi::BitmapInfoHeader query;
  // Before any live image the list is for the usual VGA frame.
  query.width = ImageWidth > 0 ? ImageWidth : 640;
  query.height = ImageHeight > 0 ? ImageHeight : 480;
  query.xPelsPerMeter = query.yPelsPerMeter = 1024;
  int selected = -1;
  for (const avi::CompressorInfo& c : avi::InstalledCompressors()) {
    if (!avi::CompressorAccepts(c.handler, query)) continue;
    ComboBoxCODEC->addItem(QString::fromStdString(c.description), QVariant(uint(c.handler)));
    if (!preferred.empty() && c.description.find(preferred) != std::string::npos) {
      selected = ComboBoxCODEC->count() - 1;
      AviCodecHandler = c.handler;
      ComboBoxCODEC->setToolTip(QString::fromStdString(c.description));
      if (c.handler == avi::DefaultCompressor())
        ComboBoxCODEC->setStyleSheet("QComboBox { background-color: rgb(0, 255, 128); }");
    }
  }
  if (ComboBoxCODEC->count() > 0) ComboBoxCODEC->setCurrentIndex(selected >= 0 ? selected : 0);
}

void TFormVideoCapture::FormShow() {
  // The platform's recommended compressor (this system has no "Microsoft Video 1").
  std::string preferred;
  // Runs at each show event and from the default button, so a codec chosen earlier gives way to
  // the default compressor when that one is in the list.
  for (const avi::CompressorInfo& c : avi::InstalledCompressors())
    if (c.handler == avi::DefaultCompressor()) preferred = c.description;
  FillCodecList(preferred);
  GroupBoxCodec->setTitle(QString::fromStdString(AviCodecCaption(AviQuality)));
}

void TFormVideoCapture::ComboBoxCODECChange() {
  // The text is copied out of the box before FillCodecList clears it, then found again in the new
  // list, which updates the handler, tooltip and colour.
  FillCodecList(ComboBoxCODEC->currentText().toStdString());
}

void TFormVideoCapture::ScrollBarQualityChange() {
  AviQuality = ScrollBarQuality->value() * 100;
  GroupBoxCodec->setTitle(QString::fromStdString(AviCodecCaption(AviQuality)));
}

void TFormVideoCapture::CheckBoxUncompressedClick() {
  AviUncompressed = CheckBoxUncompressed->isChecked();
  ComboBoxCODEC->setEnabled(!AviUncompressed);
  ScrollBarQuality->setEnabled(!AviUncompressed);
  if (AviUncompressed) {
    AviQuality = 10000;
    GroupBoxCodec->setTitle(QString::fromStdString(AviCodecCaption(AviQuality)));
    vcl::MessageBox(kUncompressedNotice, vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
  }
}

void TFormVideoCapture::SpeedButton1Click() {
  FormShow();
  // The bar signals only when its value really changes. After "Uncompressed" it may still stand at
  // 80 while AviQuality is 10000, so the value and the caption are also set directly.
  ScrollBarQuality->setValue(80);
  AviQuality = 8000;
  GroupBoxCodec->setTitle(QString::fromStdString(AviCodecCaption(AviQuality)));
  // setChecked does not emit clicked, so the flag and the two controls that the checkbox governs
  // are restored here as well.
  CheckBoxUncompressed->setChecked(false);
  AviUncompressed = false;
  ComboBoxCODEC->setEnabled(true);
  ScrollBarQuality->setEnabled(true);
}

void TFormVideoCapture::BitBtnFileClick() {
  vcl::FileDialog dialog;
  dialog.owner = this;
  dialog.kind = vcl::FileDialog::Kind::Save;
  dialog.filter = "Video (*.avi)|*.AVI";
  dialog.filterIndex = 1;
  dialog.title = "Name of AVI file to record.";
  dialog.fileName = TFormRegistry::ReadStringDef("FileSaveVideoName", "Quenfor.avi");
  // A cancelled dialog leaves the current name, caption and stored setting as they were.
  if (!dialog.Execute()) return;
  // The name is stored with its forced extension, and FormCreate reads it back at the next start.
  AviFileName = AviFileNameWithExtension(dialog.fileName);
  TFormRegistry::WriteString("FileSaveVideoName", AviFileName);
  setWindowTitle(QString::fromStdString(AviWindowCaption(AviFileName)));
}

// In camera mode the rate, duration and playback controls have no effect on the recording, so they
// are disabled along with the codec box.
void TFormVideoCapture::ApplyModeEnabling() {
  const bool timed = FramePerIndex() != AviModeCamera;
  GroupBoxRecord->setEnabled(true);
  ScrollBarRecordFps->setEnabled(timed);
  GroupBoxDuration->setEnabled(timed);
  GroupBoxPlay->setEnabled(timed);
  GroupBoxCodec->setEnabled(timed);
}

// Prepares a recording but does not open the AVI stream: the frame size is not known until a live
// picture arrives, so WriteFrame opens the file then. Camera mode goes to state 10 and returns
// early; the timed modes start the timer and go to state 1.
void TFormVideoCapture::BitBtnRecordClick() {
  if (AviRecording) return;
  std::error_code ec;
  if (std::filesystem::exists(AviFileName, ec)) {
    const int answer =
        vcl::MessageBox("Overwrite existing the file : " + AviFileName, vcl::kViewerCaption,
                        vcl::MB_YESNO | vcl::MB_ICONQUESTION | vcl::MB_TOPMOST);
    // Declining leads to the file dialog and ends this attempt; Record has to be pressed again
    // with the new name.
    if (answer != vcl::IDYES) {
      BitBtnFileClick();
      return;
    }
    // A failed removal is not reported here. The error code keeps it from throwing, and the probe
    // below checks whether the file can be written.
    std::filesystem::remove(AviFileName, ec);
  }
  // The folder must take a new file.
  {
    // The probe lives in its own block, so it is gone before the recording opens the same name.
    platform::win::AtomicFile probe(AviFileName);
    if (probe.open() != ERROR_SUCCESS) {
      vcl::MessageBox(kOpenFailed, vcl::kViewerCaption,
                      vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
      return;
    }
  }
  AviFrameIndex = 0;
  AviTickCount = 0;
  AviFrameTaken = false;  // frame 0 is the first frame drawn after the start
  // Starting from empty options keeps values of an earlier recording, such as its quality and
  // flags, out of an uncompressed one.
  AviCompressOptions = {};
  if (AviUncompressed) {
    AviCompressOptions.fccHandler = avi::kHandlerDib;
    AviCodecHandler = avi::kHandlerDib;
  } else {
    AviCompressOptions.fccType = avi::kStreamTypeVideo;
    AviCompressOptions.fccHandler = AviCodecHandler;
    AviCompressOptions.quality = std::uint32_t(std::clamp(AviQuality, 0, 10000));
    AviCompressOptions.flags = avi::kCompressValid;
  }
  if (FramePerIndex() == AviModeCamera) {
    AviTotalFrames = AviCameraTotalFrames;
    AviState = 10;
    AviRecording = true;
    // The frames come from the live view; the timer is not needed, and the
    // controls stay as they are.
    return;
  }
  // This must precede the disabling below, because it calls ApplyModeEnabling, which would switch
  // the groups on again.
  UpdateRateSettings();
  TimerGrab->start();
  GroupBoxRecord->setEnabled(false);
  GroupBoxPlay->setEnabled(false);
  GroupBoxCodec->setEnabled(false);
  AviRecording = true;
  AviState = 1;
  BitBtnRecord->setEnabled(false);
  ShowBusyAnimation(true);
  WriteFrame();
}

void TFormVideoCapture::TimerGrabTimer() {
  ++AviTickCount;
  // With a divider of 0 each tick is due, since the count is already 1. With 6, the sixth
  // one-second tick writes. In state 1 nothing is written, as no picture has come yet.
  if (AviTickCount >= AviTickDivider) {
    AviTickCount = 0;
    if (AviState == 2) WriteFrame();
  }
}

// Copies a live picture into the frame buffer and returns whether it did. It accepts 24-bit images
// up to the largest frame size, stored without padding between rows. In state 1 the first accepted
// picture also starts the file; in the other states it only replaces the buffer's content, so a
// timed recording may skip pictures or write one twice.
bool TFormVideoCapture::TakeFrame(DISPLAY_T* view) {
  if (AviFrameBuffer.empty() || AviState == 0 || !view || !view->Image) return false;
  if (view->BitsPerPixel != 24 || view->Width <= 0 || view->Height <= 0 ||
      view->Width > AviMaxFrameWidth || view->Height > AviMaxFrameHeight)
    return false;
  // The writer is reading the buffer; a copy now could mix two pictures in one frame or move the
  // memory by growing it.
  if (AviWriting) return false;
  // A 640 by 480 picture takes 921600 bytes. The product is formed in size_t after the size
  // checks, so it cannot overflow.
  const std::size_t bytes = std::size_t(view->Width) * std::size_t(view->Height) * 3;
  if (bytes > AviFrameBuffer.size()) {
    try {
      AviFrameBuffer.resize(bytes);
    } catch (const std::bad_alloc&) {
      // A failed resize leaves the vector unchanged, so this picture is skipped and the earlier
      // one stays valid.
      return false;
    }
  }
  std::copy_n(view->Image, bytes, AviFrameBuffer.data());
  AviFrameBufferWidth = view->Width;
  AviFrameBufferHeight = view->Height;
  AviFrameBufferTopDown = view->TopDown;
  AviFrameTaken = true;
  if (AviState == 1) {
    // The state changes before the write, so the timer's ticks count from here on and this branch
    // is not entered twice.
    AviState = 2;
    // A timed recording starts with the first frame drawn after Record.
    if (AviFrameIndex == 0 && !AviWriterHandle) WriteFrame();
  }
  return true;
}

// Appends the buffered picture to the file, opening the file first if needed. Failures go through
// EndRecording and return at once, because the writer no longer exists after that call.
void TFormVideoCapture::WriteFrame() {
  if (AviOpening || AviState == 0) return;
  if (!AviWriterHandle) {
    // Opening: at the first frame, once one was taken.
    if (AviFrameIndex != 0 || !AviFrameTaken) return;
    // Size and rate are fixed here for the whole file. Moving the bars or a new camera rate later
    // does not alter the stream.
    AviFrameWidth = AviFrameBufferWidth;
    AviFrameHeight = AviFrameBufferHeight;
    const std::uint32_t rate =
        AviStreamRate(FramePerIndex(), ScrollBarRecordFps->value(),
                      ScrollBarPlayAcceleration->value(), AviCameraFps,
                      CurrentFrameRate > 0 ? CurrentFrameRate : float(LastReceivedFrameCount));
    if (!InitAviLibrary() || !OpenAviFile(AviFileName) ||
        !CreateAviVideoStream(rate, AviStreamScale, std::uint32_t(AviFrameWidth * AviFrameHeight),
                              AviFrameWidth, AviFrameHeight)) {
      // The chain stops at its first failure. EndRecording copes with both outcomes: no writer at
      // all, or one without a stream format, which is discarded.
      EndRecording(kOpenFailed);
      return;
    }
    AviOpening = true;
    avi::BitmapInfoHeader format;
    format.width = AviFrameWidth;
    format.height = AviFrameHeight;
    format.sizeImage = std::uint32_t(avi::DibStride(AviFrameWidth) * std::uint64_t(AviFrameHeight));
    const bool made = MakeCompressedAviStream(format);
    AviOpening = false;
    if (!made) {
      EndRecording(kCodecFailed);
      return;
    }
  }
  if (AviFrameIndex < AviTotalFrames) {
    // TakeFrame may have stored a picture of another size since the opening. The frames already
    // written are kept, because EndRecording closes a file that has its format.
    if (AviFrameBufferWidth != AviFrameWidth || AviFrameBufferHeight != AviFrameHeight) {
      EndRecording(kSizeChanged);
      return;
    }
    AviWriting = true;
    const LONG rc = WriteAviFrame(AviFrameBuffer.data(),
                                  std::size_t(AviFrameWidth) * std::size_t(AviFrameHeight) * 3,
                                  AviFrameBufferTopDown);
    AviWriting = false;
    // Tested before the general error, since a full file is an expected end with its own message.
    if (rc == avi::kErrorFileTooLarge) {
      EndRecording(kFileFull);
      return;
    }
    if (rc != ERROR_SUCCESS) {
      EndRecording(WriteErrorText(rc));
      return;
    }
    ++AviFrameIndex;
  }
  // With 250 frames in total, the write of index 249 raises the count to 250 and the recording
  // ends in the same call, without waiting for another tick.
  if (AviFrameIndex >= AviTotalFrames) {
    EndRecording();
    return;
  }
  ShowProgress(AviState == 10);
}

void TFormVideoCapture::ShowProgress(bool cameraRate) {
  // A camera recording has no planned end to measure against, so the gauge moves four percent per
  // frame and starts again after 25. A timed one shows its real share: 125 of 250 frames is 50.
  Gauge->setValue(cameraRate ? (AviFrameIndex * 4) % 100
                             : int((long long)AviFrameIndex * 100 / std::max(AviTotalFrames, 1)));
}

// Common end for complete, stopped and failed recordings. An empty message means a normal end; an
// error on closing is then reported, whereas a given message takes precedence over it.
void TFormVideoCapture::EndRecording(const std::string& message) {
  // Read before AviState is cleared, as the final gauge value still depends on the kind of
  // recording.
  const bool cameraRate = AviState == 10;
  TimerGrab->stop();
  ReleaseAviStreams();
  LONG error = ERROR_SUCCESS;
  const bool closed = ReleaseAviFile(&error);
  ExitAviLibrary();
  AviRecording = false;
  AviState = 0;
  AviOpening = AviWriting = false;
  GroupBoxRecord->setEnabled(true);
  GroupBoxPlay->setEnabled(true);
  GroupBoxCodec->setEnabled(true);
  BitBtnRecord->setEnabled(true);
  BitBtnStop->setEnabled(true);
  ShowBusyAnimation(false);
  ShowProgress(cameraRate);
  std::string text = message;
  if (!closed && text.empty()) text = WriteErrorText(error);
  if (!text.empty())
    vcl::MessageBox(text, vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
}

void TFormVideoCapture::BitBtnStopClick() {
  if (AviRecording) {
    // The recording ends at once, whether or not more frames come; a timed
    // one counts as complete.
    if (AviState != 10) AviFrameIndex = AviTotalFrames;
    EndRecording();
    return;
  }
  // With no recording running, the button clears the playing flag and puts the controls back to
  // their idle look.
  LiveFrame.VideoPlaying.store(false);
  BitBtnRecord->setEnabled(true);
  BitBtnStop->setEnabled(true);
  ShowBusyAnimation(false);
}

void TFormVideoCapture::BitBtnMediaPlayerClick() {
  std::error_code ec;
  if (!std::filesystem::exists(AviFileName, ec)) {
    vcl::MessageBox("File " + AviFileName + " not found!", vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
    return;
  }
  // A file URL needs a full path, while AviFileName may be relative, like the default name. The
  // system then opens the file with the program registered for its type.
  const std::string path = std::filesystem::absolute(AviFileName, ec).string();
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

// Takes effect in camera mode only. The value is used when WriteFrame opens the file; later
// reports change the caption but not the rate of a file already open.
void TFormVideoCapture::SetCameraFrameRate(float fps) {
  if (FramePerIndex() != AviModeCamera) return;
  GroupBoxRecord->setTitle(QString::fromStdString(AviCameraRateCaption(fps)));
  AviCameraFps = fps;
}

void TFormVideoCapture::ShowBusyAnimation(bool show) {
  if (show) {
    const std::string folder = InstallDir ? *InstallDir : std::string();
    const std::string file = folder.empty() ? "Hourglass.avi" : folder + "/Hourglass.avi";
    // If the animation file is missing or unreadable, nothing is shown and the recording goes on
    // without it.
    if (Animate1->Open(file)) {
      Animate1->show();
      Animate1->Play();
    }
    return;
  }
  // Also reached at the end of camera recordings, which do not start the animation.
  Animate1->Stop();
  Animate1->hide();
}

void TFormVideoCapture::CheckBoxTimeClick() {
  // The change reaches the live image's stamp settings at once, and the stored value is what
  // FormCreate reads at the next start.
  PreviewDisplay.StampTime = CheckBoxTime->isChecked() ? 1 : 0;
  TFormRegistry::WriteInteger("VideoTime", CheckBoxTime->isChecked() ? 1 : 0);
}

void TFormVideoCapture::CheckBoxDateClick() {
  PreviewDisplay.StampDate = CheckBoxDate->isChecked() ? 1 : 0;
  TFormRegistry::WriteInteger("VideoDate", CheckBoxDate->isChecked() ? 1 : 0);
}

void TFormVideoCapture::CheckBoxFixTextClick() {
  const bool on = CheckBoxFixText->isChecked();
  PreviewDisplay.StampUserText = on ? 1 : 0;
  // The text is copied along with the switch, so the stamp shows what the field holds now.
  PreviewDisplay.UserText = EditText->text().toStdString();
  EditText->setEnabled(on);
  TFormRegistry::WriteInteger("VideoFixText", on ? 1 : 0);
}

void TFormVideoCapture::EditTextChange() {
  PreviewDisplay.UserText = EditText->text().toStdString();
  TFormRegistry::WriteString("VideoFixStr", PreviewDisplay.UserText);
}

void TFormVideoCapture::SpeedButtonFontClick() {
  // The still window's ruler and stamp font, which the live stamps use too.
  if (FormSuperImage) FormSuperImage->RulerFont1Click();
}

void TFormVideoCapture::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FormShow();
}

// Does nothing before the window exists. Without a main window it just sets the visibility;
// otherwise the main window shows it and runs the placement.
void ShowVideoCaptureWindow(bool show) {
  if (!FormVideoCapture) return;
  if (!FormMain) {
    FormVideoCapture->setVisible(show);
    return;
  }
  // Placed over the live image, relative to the preview panel.
  auto place = [] {
    // The pointers are checked again because this also runs from a later callback, when a window
    // may be gone. The lambda captures nothing, so copies of it can outlive this function.
    if (!FormMain || !FormMain->PanelPreview || !FormVideoCapture) return;
    FormVideoCapture->move(FormMain->PanelPreview->mapToGlobal(QPoint(225, 50)));
    vcl::KeepOnScreen(FormVideoCapture);
  };
  FormMain->ShowToolWindow(FormVideoCapture, show, [place] {
    place();
    // Again once the live image lies where the main window's frame puts it.
    vcl::WhenFramed(FormMain, FormVideoCapture, [place] {
      // The user may have hidden the window in the meantime; it is then left where it is.
      if (FormVideoCapture && FormVideoCapture->isVisible()) place();
    });
  });
}

void TFormVideoCapture::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // During shutdown the main window is left alone. Otherwise its video toolbar is hidden with this
  // window. This handler does not itself end a running recording.
  if (ApplicationClosing) return;
  if (FormMain) FormMain->ShowVideoToolbar(false);
}
