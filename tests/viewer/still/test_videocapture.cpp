// The AVI recorder: its rate arithmetic, and recordings driven frame by frame
// through TakeFrame, WriteFrame and the frame clock, checked with ffprobe and
// ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/avifile/AviFile.h"
#include "tests/support/PeerTool.h"
#include "tests/support/RunProgram.h"
#include "tests/viewer/still/AviProbe.h"
#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/still/Unitimagerenderer.h"
#include "viewer/still/Unitvideocapture.h"

namespace avi = platform::avifile;

namespace {

struct RateCase {
  const char* name;
  int mode, rate;
  long long seconds;
  int acceleration, liveWidth;
  int total, interval, timer, divider;
  const char* record;
  const char* play;
  std::uint32_t streamRate;
};

// The worked examples of the recorder's rate settings.
TEST(AviRateSettings, Examples) {
  const RateCase cases[] = {
      {"sec", AviModeSec, 10, 10, 100, 640, 100, 100, 100, 0, "Record [ 10 fps ] ",
       "Playback [ 10 fps is 10sec ] ", 1000},
      {"min", AviModeMin, 6, 3600, 100, 640, 360, 10000, 1000, 10, "Record [ 6 fpm ] ",
       "Playback [ 6 fps is 60sec ] ", 600},
      {"hour", AviModeHour, 1, 10, 100, 640, 1, 3600000, 1000, 3600, "Record [ 1 fph ] ",
       "Playback [ 1 fps is 1sec ] ", 100},
      {"acceleration", AviModeSec, 10, 10, 250, 640, 100, 100, 100, 0, "Record [ 10 fps ] ",
       "Playback [ 25 fps is 4sec ] ", 2500},
      {"slowplay", AviModeSec, 1, 5, 10, 1280, 5, 1000, 1000, 0, "Record [ 1 fps ] ",
       "Playback [ 1 fps is 5sec ] ", 10},
  };
  for (const RateCase& c : cases) {
    const AviRateSettings s =
        ComputeAviRateSettings(c.mode, c.rate, c.seconds, c.acceleration, c.liveWidth);
    EXPECT_EQ(s.totalFrames, c.total) << c.name;
    EXPECT_EQ(s.intervalMs, c.interval) << c.name;
    EXPECT_EQ(s.timerInterval, c.timer) << c.name;
    EXPECT_EQ(s.tickDivider, c.divider) << c.name;
    EXPECT_EQ(s.recordCaption, c.record) << c.name;
    EXPECT_EQ(s.playCaption, c.play) << c.name;
    EXPECT_EQ(AviStreamRate(c.mode, c.rate, c.acceleration, 0, 0), c.streamRate) << c.name;
  }
  // The "Sec" bar's maximum follows the live frame's width.
  EXPECT_EQ(ComputeAviRateSettings(AviModeSec, 1, 10, 100, 320).rateBarMaximum, 30);
  EXPECT_EQ(ComputeAviRateSettings(AviModeSec, 1, 10, 100, 640).rateBarMaximum, 15);
  EXPECT_EQ(ComputeAviRateSettings(AviModeSec, 1, 10, 100, 2048).rateBarMaximum, 10);
  EXPECT_EQ(ComputeAviRateSettings(AviModeMin, 1, 10, 100, 320).rateBarMaximum, 60);
}

// At camera rate the reported rate gives the stream's; a rate never reported
// takes the fallback, and no rate at all 10 fps: a file never gets rate 0.
TEST(AviRateSettings, CameraRate) {
  EXPECT_EQ(AviStreamRate(AviModeCamera, 1, 100, 12.5f, 0), 1250u);
  EXPECT_EQ(AviStreamRate(AviModeCamera, 1, 100, 0, 7.5f), 750u);
  EXPECT_EQ(AviStreamRate(AviModeCamera, 1, 100, 0, 0), 1000u);
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(AviCameraRateCaption(12.5f), "Record [ 12.5 fps ] ");
  EXPECT_EQ(AviWindowCaption("/data/clips/Run 3.avi"), "AVI : Run 3.avi ");
  EXPECT_EQ(AviFileNameWithExtension("/data/clip.AVI"), "/data/clip.avi");
  EXPECT_EQ(AviFileNameWithExtension("clip"), "clip.avi");
  EXPECT_EQ(AviCodecCaption(8000), " Codec [Quality=80%] ");
}

class VideoCaptureTest : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    CreateForms();
    vc_ = FormVideoCapture;
    ASSERT_NE(vc_, nullptr);
    AviFileName = path("clip.avi");
  }
  void TearDown() override {
    AviFileSizeLimit = avi::kAvi10SizeLimit;
    ViewerFixture::TearDown();
  }

  void Mode(int mode) {
    vc_->RadioGroupFramePerItems->button(mode)->setChecked(true);
    vc_->UpdateRateSettings();
  }
  // "Sec" at `rate` fps for `seconds` seconds.
  void Timed(int rate, int seconds) {
    Mode(AviModeSec);
    vc_->ScrollBarRecordFps->setMaximum(30);
    vc_->ScrollBarRecordFps->setValue(rate);
    vc_->CSpinEditHour->setValue(0);
    vc_->CSpinEditMins->setValue(0);
    vc_->CSpinEditSecs->setValue(seconds);
    vc_->UpdateRateSettings();
  }

  // A drawn live frame: bright top half, dark bottom half in picture terms,
  // with the frame number in the green channel.
  DISPLAY_T View(int width, int height, int number, bool topDown) {
    pixels_.assign(std::size_t(width) * height * 3, 0);
    for (int row = 0; row < height; ++row) {
      const int pictureRow = topDown ? row : height - 1 - row;
      for (int x = 0; x < width; ++x) {
        BYTE* p = &pixels_[(std::size_t(row) * width + x) * 3];
        p[0] = pictureRow < height / 2 ? 230 : 20;
        p[1] = BYTE(20 + number * 10);
        p[2] = 128;
      }
    }
    DISPLAY_T view;
    view.Image = pixels_.data();
    view.Width = width;
    view.Height = height;
    view.TopDown = topDown;
    return view;
  }

  // The frames of the file as top-down B, G, R through ffmpeg.
  std::vector<BYTE> Decoded(const std::string& file) {
    const std::string ffmpeg = quenfor::test::FindPeerTool("ffmpeg");
    const std::string raw = path("decoded.bgr");
    const auto r = quenfor::test::RunProgram({ffmpeg, "-v", "error", "-nostdin", "-i", file, "-f",
                                              "rawvideo", "-pix_fmt", "bgr24", "-y", raw});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = readFile(raw);
    return {bytes.begin(), bytes.end()};
  }

  TFormVideoCapture* vc_ = nullptr;
  std::vector<BYTE> pixels_;
};

// A timed recording, frames taken from a view drawn top-down: the file holds
// the set number of frames at the set rate and size, upright and in order.
TEST_F(VideoCaptureTest, TimedRecordingFramesRateAndSize) {
  QUENFOR_PEER_TOOL(ffprobe, "ffprobe");
  QUENFOR_PEER_TOOL(ffmpeg, "ffmpeg");
  Timed(5, 1);
  EXPECT_EQ(AviTotalFrames, 5);
  vc_->FormShow();
  ASSERT_NE(AviCodecHandler, 0u);  // the recommended compressor is chosen
  vc_->BitBtnRecordClick();
  EXPECT_TRUE(AviRecording);
  EXPECT_EQ(AviState, 1);
  EXPECT_FALSE(vc_->BitBtnRecord->isEnabled());
  int number = 0;
  // The first frame drawn after Record is frame 0; then one per tick.
  while (AviRecording && number < 20) {
    DISPLAY_T view = View(160, 120, number, true);
    vc_->TakeFrame(&view);
    if (number++ > 0 && AviRecording) vc_->TimerGrabTimer();
  }
  EXPECT_FALSE(AviRecording);
  EXPECT_EQ(AviState, 0);
  EXPECT_TRUE(vc_->BitBtnRecord->isEnabled());
  EXPECT_EQ(vc_->Gauge->value(), 100);  // the last frame's progress
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});  // no early end
  const AviProbe p = ProbeAvi(AviFileName);
  EXPECT_EQ(p.frames, 5);
  EXPECT_EQ(p.rate, "5/1");
  EXPECT_EQ(p.width, 160);
  EXPECT_EQ(p.height, 120);
  EXPECT_EQ(p.codec, "mjpeg");
  const std::vector<BYTE> frames = Decoded(AviFileName);
  ASSERT_EQ(frames.size(), std::size_t(160) * 120 * 3 * 5);
  for (int f = 0; f < 5; ++f) {
    const BYTE* frame = frames.data() + std::size_t(f) * 160 * 120 * 3;
    EXPECT_NEAR(frame[0], 230, 6) << "top row of frame " << f;  // upright
    EXPECT_NEAR(frame[(119 * 160) * 3], 20, 6) << "bottom row of frame " << f;
    EXPECT_NEAR(frame[(60 * 160 + 80) * 3 + 1], 20 + f * 10, 6) << "frame " << f;
  }
}

// Uncompressed recording at camera rate: frames come from the live path
// (WriteFrame before each render, TakeFrame after it) until Stop, which ends
// the file at once. Bottom-up views are recorded upright too.
TEST_F(VideoCaptureTest, CameraRateUncompressedUntilStop) {
  QUENFOR_PEER_TOOL(ffprobe, "ffprobe");
  QUENFOR_PEER_TOOL(ffmpeg, "ffmpeg");
  Mode(AviModeCamera);
  EXPECT_EQ(CountMessages(
                "Recording large frames at camera frame-rate may drop frames.\n\nPossible "
                "solutions are:\n(1) Select a small frameformat (like 640x480)\n(2) Reduce the "
                "demosaicing quality.\n(3) Select the a lower frame-rate manually.\nPlease consult "
                "your manual on how to do this."),
            1);
  EXPECT_FALSE(vc_->GroupBoxCodec->isEnabled());
  vc_->SetCameraFrameRate(12.5f);
  EXPECT_EQ(vc_->GroupBoxRecord->title().toStdString(), "Record [ 12.5 fps ] ");
  vc_->CheckBoxUncompressed->setChecked(true);
  vc_->CheckBoxUncompressedClick();
  EXPECT_EQ(AviQuality, 10000);
  vc_->BitBtnRecordClick();
  EXPECT_EQ(AviState, 10);
  EXPECT_EQ(AviTotalFrames, AviCameraTotalFrames);
  // The controls stay as they were; Record again changes nothing.
  EXPECT_TRUE(vc_->BitBtnRecord->isEnabled());
  vc_->BitBtnRecordClick();
  EXPECT_EQ(AviState, 10);
  for (int n = 0; n < 6; ++n) {
    FormMain->PreviewFrameExtras();  // writes the frame taken at the last render
    DISPLAY_T view = View(64, 48, n, false);
    vc_->TakeFrame(&view);
  }
  vc_->BitBtnStopClick();
  EXPECT_FALSE(AviRecording);
  const AviProbe p = ProbeAvi(AviFileName);
  EXPECT_EQ(p.frames, 5);  // the first call came before any frame was drawn
  EXPECT_EQ(p.rate, "25/2");
  EXPECT_EQ(p.codec, "rawvideo");
  const std::vector<BYTE> frames = Decoded(AviFileName);
  ASSERT_EQ(frames.size(), std::size_t(64) * 48 * 3 * 5);
  EXPECT_EQ(frames[0], 230);                 // top row
  EXPECT_EQ(frames[(47 * 64) * 3], 20);      // bottom row
  EXPECT_EQ(frames[1], 20);                  // frame 0 is the first frame drawn
  EXPECT_EQ(frames[64 * 48 * 3 * 4 + 1], 60);  // frame 4
}

// Early ends: each closes a playable file with the frames written before, and
// says why.
TEST_F(VideoCaptureTest, EarlyEndsKeepTheFramesBefore) {
  QUENFOR_PEER_TOOL(ffprobe, "ffprobe");
  struct Case {
    const char* name;
    std::function<void()> before;  // before Record
    bool smallerFrame;             // the fourth frame is smaller
    const char* message;           // start of the message
    int frames;
  };
  const int chunk = 64 * 48 * 3 + 8;
  const std::vector<Case> cases = {
      {"size change", [] {}, true, "The frame size of the live image changed", 3},
      {"size limit", [&] { AviFileSizeLimit = 224 + 3 * chunk + 8 + 4 * 16; }, false,
       "The AVI file has reached its largest size", 3},
  };
  for (const Case& c : cases) {
    vcl::ClearRecordedMessages();
    AviFileName = path(std::string(c.name) + ".avi");
    Timed(10, 10);
    vc_->CheckBoxUncompressed->setChecked(true);
    vc_->CheckBoxUncompressedClick();
    vcl::ClearRecordedMessages();
    c.before();
    vc_->BitBtnRecordClick();
    for (int n = 0; n < 3; ++n) {
      DISPLAY_T view = View(64, 48, n, true);
      vc_->TakeFrame(&view);
      if (n > 0) vc_->TimerGrabTimer();
    }
    ASSERT_TRUE(AviRecording) << c.name;
    DISPLAY_T next = c.smallerFrame ? View(32, 24, 3, true) : View(64, 48, 3, true);
    vc_->TakeFrame(&next);
    vc_->TimerGrabTimer();
    EXPECT_FALSE(AviRecording) << c.name;
    EXPECT_TRUE(HasMessageStartingWith(c.message)) << c.name;
    EXPECT_EQ(ProbeAvi(AviFileName).frames, c.frames) << c.name;
    AviFileSizeLimit = avi::kAvi10SizeLimit;
  }
}

// A write that fails (the process's file size limit here) ends the recording
// with a message; the frames before it stay playable.
TEST_F(VideoCaptureTest, WriteErrorEndsTheRecording) {
  QUENFOR_PEER_TOOL(ffprobe, "ffprobe");
  Timed(10, 10);
  vc_->CheckBoxUncompressed->setChecked(true);
  vc_->CheckBoxUncompressedClick();
  vcl::ClearRecordedMessages();
  vc_->BitBtnRecordClick();
  const rlim_t frameChunk = 64 * 48 * 3 + 8;
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 224 + 2 * frameChunk + frameChunk / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int n = 0; n < 4 && AviRecording; ++n) {
    DISPLAY_T view = View(64, 48, n, true);
    vc_->TakeFrame(&view);
    if (n > 0) vc_->TimerGrabTimer();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(AviRecording);
  // The message names the file and the system's reason.
  EXPECT_EQ(CountMessages("Writing the AVI file " + AviFileName + " failed (" +
                          std::strerror(EFBIG) + "): the recording was ended."),
            1)
      << ::testing::PrintToString(MessageTexts());
  EXPECT_EQ(ProbeAvi(AviFileName).frames, 2);
}

// Refusals before anything is recorded.
TEST_F(VideoCaptureTest, OpenFailuresAndOverwrite) {
  // A folder that does not exist: reported, nothing starts.
  AviFileName = path("missing/clip.avi");
  Timed(10, 1);
  vcl::ClearRecordedMessages();
  vc_->BitBtnRecordClick();
  EXPECT_FALSE(AviRecording);
  EXPECT_EQ(CountMessages("Error opening the file.\nMaybe the file is open in another program?"), 1);

  // An existing file: No opens the file dialog instead; Yes replaces it.
  AviFileName = path("old.avi");
  std::ofstream(AviFileName) << "old";
  SetAnswer([](const vcl::Message&) { return vcl::IDNO; });
  vc_->BitBtnRecordClick();
  EXPECT_FALSE(AviRecording);
  EXPECT_TRUE(HasMessageStartingWith("Overwrite existing the file : "));
  bool dialog = false;
  for (const vcl::Message& m : vcl::RecordedMessages())
    dialog |= m.kind == vcl::Message::Kind::FileDialog && m.text == "Name of AVI file to record.";
  EXPECT_TRUE(dialog);
  SetAnswer([](const vcl::Message&) { return vcl::IDYES; });
  vc_->BitBtnRecordClick();
  EXPECT_TRUE(AviRecording);
  EXPECT_FALSE(std::filesystem::exists(AviFileName));
  vc_->BitBtnStopClick();

  // No compressor chosen: the codec message ends the recording at its first frame.
  vcl::ClearRecordedMessages();
  AviFileName = path("codec.avi");
  AviCodecHandler = 0;
  vc_->CheckBoxUncompressed->setChecked(false);
  vc_->CheckBoxUncompressedClick();
  vc_->BitBtnRecordClick();
  DISPLAY_T view = View(64, 48, 0, true);
  vc_->TakeFrame(&view);
  EXPECT_FALSE(AviRecording);
  EXPECT_EQ(CountMessages("The selected CODEC is not compliant with the current format.\nPlease "
                          "select another CODEC."),
            1);
  EXPECT_FALSE(std::filesystem::exists(AviFileName));
}

// TakeFrame copies only while a recording waits for frames, only 24-bit
// views within the largest frame, and grows its buffer for frames larger than
// the live image's.
TEST_F(VideoCaptureTest, TakeFrameIsBounded) {
  DISPLAY_T view = View(64, 48, 0, true);
  EXPECT_FALSE(vc_->TakeFrame(&view));  // idle
  AviState = 10;
  EXPECT_TRUE(vc_->TakeFrame(&view));
  DISPLAY_T large = View(2592, 1944, 0, false);
  EXPECT_TRUE(vc_->TakeFrame(&large));
  EXPECT_GE(AviFrameBuffer.size(), std::size_t(2592) * 1944 * 3);
  EXPECT_EQ(AviFrameBufferWidth, 2592);
  DISPLAY_T huge = large;
  huge.Width = AviMaxFrameWidth + 1;
  EXPECT_FALSE(vc_->TakeFrame(&huge));
  DISPLAY_T grey = view;
  grey.BitsPerPixel = 8;
  EXPECT_FALSE(vc_->TakeFrame(&grey));
  AviWriting = true;
  EXPECT_FALSE(vc_->TakeFrame(&view));
  AviWriting = false;
  AviState = 0;
}

// The main window shows and hides the recorder; closing it says so to the main window.
TEST_F(VideoCaptureTest, ShownAndClosedThroughTheMainWindow) {
  FormMain->ShowVideoToolbar(true);
  EXPECT_TRUE(vc_->isVisible());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("VideoCaptureToolbarVisible", -1), 1);
  EXPECT_TRUE(FormMain->ToolButtonViodeoCaptureToolbarVisible->isChecked());
  vc_->close();
  EXPECT_FALSE(vc_->isVisible());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("VideoCaptureToolbarVisible", -1), 0);
  EXPECT_FALSE(FormMain->ToolButtonViodeoCaptureToolbarVisible->isChecked());
}

// "Video Capture" in the View menu shows the recorder.
TEST_F(VideoCaptureTest, VideoCaptureCommandShowsTheWindow) {
  QAction* item = FormMain->findChild<QAction*>("VideoCapture");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text().toStdString(), "Video Capture");
  EXPECT_TRUE(FormMain->View1->actions().contains(item));
  ASSERT_FALSE(vc_->isVisible());
  item->trigger();
  EXPECT_TRUE(vc_->isVisible());
}

// A change of mode that lowers the rate bar's maximum moves the bar: every
// setting follows the bar's new position.
TEST_F(VideoCaptureTest, RateSettingsFollowTheBarThatAModeChangeMoves) {
  ImageWidth = 1280;  // "Sec" allows 10 fps at most
  vc_->CSpinEditHour->setValue(0);
  vc_->CSpinEditMins->setValue(0);
  vc_->CSpinEditSecs->setValue(10);
  vc_->RadioGroupFramePerItems->button(AviModeMin)->click();
  ASSERT_EQ(vc_->ScrollBarRecordFps->maximum(), 60);
  vc_->ScrollBarRecordFps->setValue(40);
  EXPECT_EQ(vc_->GroupBoxRecord->title().toStdString(), "Record [ 40 fpm ] ");
  EXPECT_EQ(AviTotalFrames, 6);

  vc_->RadioGroupFramePerItems->button(AviModeSec)->click();
  EXPECT_EQ(vc_->ScrollBarRecordFps->maximum(), 10);
  EXPECT_EQ(vc_->ScrollBarRecordFps->value(), 10);
  EXPECT_EQ(vc_->GroupBoxRecord->title().toStdString(), "Record [ 10 fps ] ");
  EXPECT_EQ(AviTotalFrames, 100);
  EXPECT_EQ(vc_->TimerGrab->interval(), 100);
  EXPECT_EQ(AviTickDivider, 0);
  EXPECT_EQ(vc_->GroupBoxPlay->title().toStdString(), "Playback [ 10 fps is 10sec ] ");
}

// The end of a recording gives back the record, play-acceleration and codec
// groups, also after a recording at camera rate, which disabled two of them.
TEST_F(VideoCaptureTest, RecordingEndEnablesTheGroups) {
  for (const bool cameraRate : {false, true}) {
    SCOPED_TRACE(cameraRate ? "camera rate" : "timed");
    std::filesystem::remove(AviFileName);
    if (cameraRate) {
      Mode(AviModeCamera);
      vc_->SetCameraFrameRate(10.0f);
    } else {
      Timed(10, 10);
    }
    vc_->CheckBoxUncompressed->setChecked(true);
    vc_->CheckBoxUncompressedClick();
    vc_->BitBtnRecordClick();
    ASSERT_TRUE(AviRecording);
    if (!cameraRate) {
      EXPECT_FALSE(vc_->GroupBoxRecord->isEnabled());
      EXPECT_FALSE(vc_->GroupBoxPlay->isEnabled());
    } else {
      EXPECT_FALSE(vc_->GroupBoxPlay->isEnabled());
      EXPECT_FALSE(vc_->GroupBoxCodec->isEnabled());
    }
    for (int n = 0; n < 3; ++n) {
      if (cameraRate) FormMain->PreviewFrameExtras();
      DISPLAY_T view = View(64, 48, n, true);
      vc_->TakeFrame(&view);
      if (!cameraRate && n > 0) vc_->TimerGrabTimer();
    }
    vc_->BitBtnStopClick();
    EXPECT_FALSE(AviRecording);
    EXPECT_TRUE(vc_->GroupBoxRecord->isEnabled());
    EXPECT_TRUE(vc_->GroupBoxPlay->isEnabled());
    EXPECT_TRUE(vc_->GroupBoxCodec->isEnabled());
  }
}

// A file dialog opens above the window that asks for it.
TEST_F(VideoCaptureTest, FileDialogsOpenAboveTheWindowThatAsks) {
  FormMain->show();
  FormMain->ShowVideoToolbar(true);
  ASSERT_TRUE(vc_->isVisible());
  const struct {
    const char* title;
    std::function<void()> ask;
    QWidget* window;
  } cases[] = {
      {"Name of AVI file to record.", [this] { vc_->BitBtnFile->click(); }, vc_},
      {"Save Application Profile as", [] { FormMain->Save1Click(); }, FormMain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    vcl::ClearRecordedMessages();
    c.ask();
    const auto messages = vcl::RecordedMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, c.title);
    EXPECT_EQ(messages[0].parent, c.window);
  }
}

// Stop during a timed recording keeps the frames written so far in a
// playable file, and the gauge shows the recording as done.
TEST_F(VideoCaptureTest, StopEndsATimedRecording) {
  QUENFOR_PEER_TOOL(ffprobe, "ffprobe");
  Timed(10, 10);
  vc_->CheckBoxUncompressed->setChecked(true);
  vc_->CheckBoxUncompressedClick();
  vcl::ClearRecordedMessages();
  vc_->BitBtnRecordClick();
  for (int n = 0; n < 3; ++n) {
    DISPLAY_T view = View(64, 48, n, true);
    vc_->TakeFrame(&view);
    if (n > 0) vc_->TimerGrabTimer();
  }
  EXPECT_EQ(vc_->Gauge->value(), 3);
  vc_->BitBtnStopClick();
  EXPECT_FALSE(AviRecording);
  EXPECT_TRUE(vc_->BitBtnRecord->isEnabled());
  EXPECT_EQ(vc_->Gauge->value(), 100);
  EXPECT_EQ(ProbeAvi(AviFileName).frames, 3);
  EXPECT_TRUE(MessageTexts().empty());
}

// The progress gauge: light blue on the button face, no text.
TEST_F(VideoCaptureTest, GaugeColours) {
  QProgressBar* gauge = vc_->Gauge;
  gauge->resize(120, 16);
  auto centre = [gauge] {
    const QImage image = gauge->grab().toImage();
    return QColor(image.pixel(image.width() / 2, image.height() / 2));
  };
  gauge->setValue(100);
  EXPECT_EQ(centre(), QColor(160, 200, 245));
  gauge->setValue(0);
  EXPECT_EQ(centre(), gauge->palette().color(QPalette::Button));
  EXPECT_FALSE(gauge->isTextVisible());
}

// The font button is the still window's ruler and stamp font dialog: the
// live stamps take the font, and the settings keep it.
TEST_F(VideoCaptureTest, FontButtonChoosesTheStampFont) {
  responder_.onFontDialog = [](vcl::FontDialog& d) {
    d.name = "DejaVu Serif";
    d.height = 21;
    d.colour = 0x00FF00;
    return true;
  };
  vcl::InstallResponder(responder_);
  vc_->SpeedButtonFont->click();
  EXPECT_EQ(RendererStampStyle.fontName, "DejaVu Serif");
  EXPECT_EQ(RendererStampStyle.fontHeight, 21);
  EXPECT_EQ(RendererStampStyle.colour, COLORREF(0x00FF00));
  EXPECT_EQ(TFormRegistry::ReadString("RulerTextFont"), "DejaVu Serif");
  EXPECT_EQ(TFormRegistry::ReadString("RulerTextHeight"), "21");
}

// The stamp check boxes set the live view's stamps and keep their settings.
TEST_F(VideoCaptureTest, StampsAndSettings) {
  vc_->CheckBoxTime->setChecked(true);
  vc_->CheckBoxTimeClick();
  vc_->CheckBoxFixText->setChecked(true);
  vc_->CheckBoxFixTextClick();
  vc_->EditText->setText("Slide 4");
  vc_->EditTextChange();
  EXPECT_EQ(PreviewDisplay.StampTime, 1);
  EXPECT_EQ(PreviewDisplay.StampDate, 0);
  EXPECT_EQ(PreviewDisplay.StampUserText, 1);
  EXPECT_EQ(PreviewDisplay.UserText, "Slide 4");
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("VideoTime", 0), 1);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("VideoFixText", 0), 1);
  EXPECT_EQ(TFormRegistry::ReadString("VideoFixStr"), "Slide 4");
  EXPECT_TRUE(vc_->EditText->isEnabled());
  // The media player's file must exist.
  AviFileName = path("none.avi");
  vc_->BitBtnMediaPlayerClick();
  EXPECT_EQ(CountMessages("File " + AviFileName + " not found!"), 1);
}

}  // namespace
