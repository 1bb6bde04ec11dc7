// AVI recording of the live view of a simulated camera, end to end: frame
// callback, preview thread, render, recorder and file.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>

#include "tests/viewer/camera/StartupFixture.h"
#include "tests/viewer/still/AviProbe.h"
#include "viewer/still/Unitvideocapture.h"

namespace {

class VideoCaptureLive : public StartupFixture {
 protected:
  void SetUp() override {
    StartupFixture::SetUp();
    TFormRegistry::WriteInteger("ModeExposure", 3);
    TFormRegistry::WriteInteger("ManExposure", 346);
    TFormRegistry::WriteInteger("OptimizeFramerate", 0);
  }
  void StartLive() {
    Cameras("423c:2222222");
    Start();
    ASSERT_NE(CurrentCameraHandle, 0u);
    ASSERT_TRUE(PumpUntil([] { return PreviewDisplay.Image == PreviewRgbBuffer; }));
    vc_ = FormVideoCapture;
    AviFileName = path("live.avi");
  }
  void Mode(int mode) {
    vc_->RadioGroupFramePerItems->button(mode)->setChecked(true);
    vc_->UpdateRateSettings();
  }
  TFormVideoCapture* vc_ = nullptr;
};

// "Sec" at 10 fps for 2 s: 20 frames of the live frame's size, played at 10 fps,
// whatever the machine's speed (the recording ends when its frames are written).
TEST_F(VideoCaptureLive, TimedRecording) {
  QUENFOR_PEER_TOOL(ffprobe, "ffprobe");
  StartLive();
  Mode(AviModeSec);
  vc_->ScrollBarRecordFps->setValue(10);
  vc_->CSpinEditSecs->setValue(2);
  vc_->UpdateRateSettings();
  ASSERT_EQ(AviTotalFrames, 20);
  vc_->FormShow();
  vc_->BitBtnRecordClick();
  ASSERT_TRUE(AviRecording);
  ASSERT_TRUE(PumpUntil([] { return !AviRecording; }, 120000));
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  const AviProbe p = ProbeAvi(AviFileName);
  EXPECT_EQ(p.frames, 20);
  EXPECT_EQ(p.rate, "10/1");
  EXPECT_EQ(p.width, ImageWidth);
  EXPECT_EQ(p.height, ImageHeight);
  EXPECT_EQ(p.codec, "mjpeg");
}

// At camera rate every displayed frame is recorded until Stop; the stream's
// rate is the camera's.
TEST_F(VideoCaptureLive, CameraRateRecording) {
  QUENFOR_PEER_TOOL(ffprobe, "ffprobe");
  StartLive();
  Mode(AviModeCamera);
  vc_->SetCameraFrameRate(7.5f);
  vc_->FormShow();
  vc_->BitBtnRecordClick();
  ASSERT_EQ(AviState, 10);
  ASSERT_TRUE(PumpUntil([] { return AviFrameIndex >= 6; }, 120000));
  vc_->BitBtnStopClick();
  const int written = AviFrameIndex;
  EXPECT_FALSE(AviRecording);
  const AviProbe p = ProbeAvi(AviFileName);
  EXPECT_EQ(p.frames, written);
  EXPECT_EQ(p.rate, "15/2");
  EXPECT_EQ(p.width, ImageWidth);
}

}  // namespace
