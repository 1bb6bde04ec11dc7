// The live path over frames of the simulated camera model: corrections in the
// frame callback, the preview hand-off and the rendering.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <vector>

#include "platform/camsim/Camera.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitliverender.h"
#include "viewer/still/Unitrawlut.h"

namespace {

namespace sim = platform::camsim;

// Joins a simulated camera to a LiveFrameState that works on buffers owned by the fixture. The
// tests feed frames to the callback themselves, and Show carries a handed-over frame on to the
// render.
class LiveCamsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quenfor-live-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("QUENFOR_SIM_STATE", dir_.c_str(), 1);

    sim::CameraConfig config;
    config.model = 423;
    config.serial = 4230001;
    camera_ = std::make_unique<sim::Camera>(config);
    sim::FrameFormat format;
    // 1616 / 4 = 404 and 1216 / 4 = 304 are the W and H that size the buffers and the state, so
    // these figures must change together.
    format.width = 1616;
    format.height = 1216;
    format.subSampleX = format.subSampleY = 4;
    format.flagsX = format.flagsY = 1;
    ASSERT_TRUE(camera_->setFormat(format, 0));

    state_.RawLuts = &luts_;
    state_.SetFrameSize(W, H);
    state_.RawPreviewBuffer = raw_.data();
    state_.RawPreviewBufferSize = raw_.size();
    state_.PreviewPending = &pending_;
    // The signal only counts and marks a render as pending. Show compares the count before and
    // after the callback to learn whether its frame was handed over.
    state_.SignalPreview = [this] {
      ++signals_;
      pending_ = 1;
    };
    state_.CBPreview = true;
  }
  void TearDown() override {
    // The camera goes first, while the directory named by QUENFOR_SIM_STATE still exists.
    camera_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::vector<BYTE> Frame() {
    sim::RenderJob job = camera_->liveJob();
    std::vector<BYTE> f(sim::Camera::frameBytes(job.format));
    camera_->render(job, f.data());
    return f;
  }

  // One frame through the callback and, when handed over, the render.
  bool Show() {
    std::vector<BYTE> f = Frame();
    const int before = signals_;
    ProcessCameraFrame(&state_, f.data(), ULONG(f.size()));
    if (signals_ == before) return false;
    LiveRenderRequest request;
    request.raw = raw_.data();
    request.rgb = rgb_.data();
    request.width = W;
    request.height = H;
    request.cameraOpen = true;
    request.focusAidOn = true;
    request.panelWidth = 800;
    request.panelHeight = 600;
    view_.FitToWindow = true;
    RenderPreview(true, true, request, view_, focus_, focusMax_, ConvertRawWithColourKernels);
    pending_ = 0;  // the render is done
    return true;
  }

  static double Spread(const std::vector<BYTE>& f, int w, int h) {
    // Standard deviation of the green samples of even rows.
    double sum = 0, sq = 0;
    int n = 0;
    // Even columns of even rows hold one colour of the mosaic, so level differences between
    // colours cannot pass for unevenness.
    for (int y = 0; y < h; y += 2)
      for (int x = 0; x < w; x += 2) {
        const double v = f[std::size_t(y) * w + x];
        sum += v;
        sq += v * v;
        ++n;
      }
    const double mean = sum / n;
    // Root of the mean square less the squared mean: samples 10 and 20 give 250 - 225 = 25, so 5.
    return std::sqrt(sq / n - mean * mean);
  }

  static constexpr int W = 404, H = 304;
  std::string dir_;
  std::unique_ptr<sim::Camera> camera_;
  LiveFrameState state_;
  RawLutPublisher luts_;
  std::vector<BYTE> raw_ = std::vector<BYTE>(std::size_t(W) * H);
  std::vector<BYTE> rgb_ = std::vector<BYTE>(std::size_t(W) * H * 3);
  std::atomic<int> pending_{0};
  int signals_ = 0;
  DISPLAY_T view_;
  std::uint32_t focus_ = 0, focusMax_ = 0;
};

TEST_F(LiveCamsimTest, FramesReachThePreviewAndFollowTheSpecimen) {
  sim::SceneSpec grating;
  grating.kind = sim::SceneKind::Grating;
  grating.period = 64;
  camera_->setScene(grating);
  ASSERT_TRUE(Show());
  const std::vector<BYTE> first = rgb_;
  EXPECT_GT(focus_, 0u);

  // A frame that arrives while the render is pending is not shown.
  pending_ = 1;
  EXPECT_FALSE(Show());
  pending_ = 0;

  grating.angle = 90;
  camera_->setScene(grating);
  ASSERT_TRUE(Show());
  long long differing = 0;
  for (std::size_t i = 0; i < rgb_.size(); ++i) differing += std::abs(int(rgb_[i]) - first[i]) > 30;
  EXPECT_GT(differing, (long long)(rgb_.size() / 10)) << "the rendered image follows the scene";
  // Two frames were shown and one was refused, yet the count is 3: a frame is counted even when
  // its hand-off is skipped.
  EXPECT_EQ(state_.ReceivedFrameCount.load(), 3);
}

TEST_F(LiveCamsimTest, ShadingCorrectionFlattensVignetting) {
  sim::SceneSpec flat;
  flat.kind = sim::SceneKind::Flat;
  flat.level = 0.5;
  camera_->setScene(flat);
  state_.CBPreview = false;

  std::vector<BYTE> raw = Frame();
  const double before = Spread(raw, W, H);
  // The request is raised before the call because the capture takes the very frame passed in; the
  // correction is there as soon as the call returns.
  state_.ShadingCaptureRequest = true;
  ProcessCameraFrame(&state_, raw.data(), ULONG(raw.size()));
  ASSERT_NE(state_.Correction(), nullptr);
  EXPECT_GT(state_.Correction()->mean, 20u);

  state_.EnableShadingCorrection = true;
  std::vector<BYTE> corrected = Frame();
  ProcessCameraFrame(&state_, corrected.data(), ULONG(corrected.size()));
  EXPECT_LT(Spread(corrected, W, H), before * 0.7) << "before " << before;
}

}  // namespace
