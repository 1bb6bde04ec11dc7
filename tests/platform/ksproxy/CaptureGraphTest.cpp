// The capture graph as an application builds it: the simulated USB camera, the
// driver brcam1, the capture filter over it, the colour filter brtf.ax
// registered with regsvr32 and created by its class id, and a sink.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "colour_filter/IBayerToRgb.h"
#include "colour_filter/RegistryMatrices.h"
#include "imaging/ColorMatrix.h"
#include "imaging/Demosaic.h"
#include "imaging/RawFormats.h"
#include "platform/camsim/Camera.h"
#include "platform/camsim/Scene.h"
#include "platform/registry/Registry.h"
#include "tests/platform/ksproxy/CaptureFixture.h"

extern char** environ;

namespace ksproxy_test {
namespace {

namespace reg = platform::registry;

constexpr LONG kWidth = 640, kHeight = 512;
constexpr int kFrames = 3;

// Runs a program (no shell) and gives its exit status.
int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Statistics of one bottom-up RGB24 frame, channels in R, G, B order.
struct Picture {
  double mean[3] = {};
  double spread[3] = {};  // standard deviation
  double neighbour = 0;   // mean difference of horizontally adjacent green values
  double distant = 0;     // the same for values half a row apart
};

Picture Measure(const std::vector<BYTE>& bytes, LONG width, LONG height) {
  Picture p;
  const std::size_t n = std::size_t(width) * height;
  double sum[3] = {}, squares[3] = {};
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const double v = bytes[3 * i + std::size_t(2 - c)];  // B, G, R in memory
      sum[c] += v;
      squares[c] += v * v;
    }
  for (int c = 0; c < 3; ++c) {
    p.mean[c] = sum[c] / double(n);
    p.spread[c] = std::sqrt(std::max(0.0, squares[c] / double(n) - p.mean[c] * p.mean[c]));
  }
  double near = 0, far = 0;
  std::size_t pairs = 0;
  for (LONG y = 0; y < height; ++y)
    for (LONG x = 0; x + width / 2 < width; ++x) {
      auto green = [&](LONG at) { return double(bytes[3 * (std::size_t(y) * width + at) + 1]); };
      near += std::abs(green(x + 1) - green(x));
      far += std::abs(green(x + width / 2) - green(x));
      ++pairs;
    }
  p.neighbour = near / double(pairs);
  p.distant = far / double(pairs);
  return p;
}

// Nine words of a registry matrix (blue, green, red output rows, each for
// blue, green, red input), stored as the value `name` for the camera.
void PutMatrix(DWORD cameraId, const std::string& name, const short (&words)[9]) {
  std::vector<std::uint8_t> data;
  for (short w : words) {
    data.push_back(std::uint8_t(w & 0xFF));
    data.push_back(std::uint8_t((w >> 8) & 0xFF));
  }
  reg::Key key;
  ASSERT_EQ(key.open(reg::Root::LocalMachine, colour_filter::RegistryMatrixKeyPath(cameraId), true),
            ERROR_SUCCESS);
  ASSERT_EQ(key.setValue(name, REG_BINARY, data), ERROR_SUCCESS);
}

constexpr short kIdentity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
// Red and blue exchanged.
constexpr short kSwap[9] = {0, 0, 4096, 0, 4096, 0, 4096, 0, 0};

IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (!found && pins->Next(1, &pin, &got) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
      found = pin;
    else
      pin->Release();
  }
  pins->Release();
  return found;
}

class CaptureGraph : public CaptureFilterTest {
 protected:
  static void SetUpTestSuite() {
    test_support::ProcessRegistry();
    reg::deleteKeyTree(reg::Root::ClassesRoot, "CLSID");
    ASSERT_EQ(
        RunProgram({QUENFOR_REGSVR32, "/s", std::filesystem::canonical(QUENFOR_BRTF).string()}), 0);
  }
  void SetUp() override {
    CaptureFilterTest::SetUp();
    reg::deleteKeyTree(reg::Root::LocalMachine, "Software\\Brantel Corporation");
  }
  void TearDown() override {
    EndGraph();
    // brtf.ax stays loaded: a library it brings in (below Qt) keeps memory
    // that only its exit handlers free.
    CaptureFilterTest::TearDown();
  }

  // The colour filter between the capture filter, at kWidth x kHeight 8-bit
  // samples, and the sink; with `tap`, a copying filter before the colour
  // filter keeps each raw frame the colour filter gets.
  void BuildGraph(bool tap = false) {
    EndGraph();
    ASSERT_EQ(CoCreateInstance(CLSID_BayerToRgb, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&colour_)),
              S_OK);
    ASSERT_EQ(colour_->QueryInterface(IID_IBayerToRgb, reinterpret_cast<void**>(&settings_)), S_OK);
    colourIn_ = PinOf(colour_, PINDIR_INPUT);
    colourOut_ = PinOf(colour_, PINDIR_OUTPUT);
    ASSERT_TRUE(colourIn_ && colourOut_);
    ASSERT_EQ(ChooseFormat(*reinterpret_cast<const GUID*>(&rawformats::MEDIASUBTYPE_BRCAM_RAW8),
                           kWidth, kHeight),
              S_OK);
    if (tap) {
      tap_.reset(new dshow_test::TestCopyFilter);
      tap_->seen = [this](IMediaSample* sample) {
        RawFrame f;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        f.bytes.assign(p, p + sample->GetActualDataLength());
        f.timed = sample->GetMediaTime(&f.picture, &f.pictureEnd) == S_OK;
        std::lock_guard g(rawLock_);
        raw_.push_back(std::move(f));
      };
      ASSERT_EQ(capture_->Pin()->Connect(tap_->InputPin(), nullptr), S_OK);
      ASSERT_EQ(tap_->OutputPin()->Connect(colourIn_, nullptr), S_OK);
    } else {
      ASSERT_EQ(capture_->Pin()->Connect(colourIn_, nullptr), S_OK);
    }
    ASSERT_EQ(colourOut_->Connect(sink_->Pin(), nullptr), S_OK);
  }

  void EndGraph() {
    StopGraph();
    if (colour_) {
      capture_->Pin()->Disconnect();
      if (tap_.get()) {
        tap_->InputPin()->Disconnect();
        tap_->OutputPin()->Disconnect();
      }
      colourIn_->Disconnect();
      colourOut_->Disconnect();
      sink_->Pin()->Disconnect();
    }
    tap_.reset();
    platform::com::SafeRelease(&colourIn_);
    platform::com::SafeRelease(&colourOut_);
    platform::com::SafeRelease(&settings_);
    platform::com::SafeRelease(&colour_);
  }

  void StopGraph() override {
    sink_->Stop();
    if (colour_) colour_->Stop();
    if (tap_.get()) tap_->Stop();
    if (capture_.get()) capture_->Stop();
  }

  // Runs the graph until `kFrames` more samples came and stops it.
  bool RunForFrames() {
    const std::size_t before = sink_->Samples().size();
    EXPECT_EQ(sink_->Run(0), S_OK);
    EXPECT_EQ(colour_->Run(0), S_OK);
    if (tap_.get()) {
      EXPECT_EQ(tap_->Run(0), S_OK);
    }
    EXPECT_EQ(capture_->Run(0), S_OK);
    const bool came = sink_->WaitForSamples(before + kFrames, kPatience);
    StopGraph();
    EXPECT_TRUE(came);
    return came;
  }

  // Runs the graph until `kFrames` more samples came, stops it and measures the last.
  Picture Capture() {
    const std::size_t before = sink_->Samples().size();
    const bool came = RunForFrames();
    const auto samples = sink_->Samples();
    if (!came || samples.size() < before + kFrames) return {};
    for (std::size_t i = before; i < samples.size(); ++i)
      EXPECT_EQ(samples[i].bytes.size(), std::size_t(kWidth) * kHeight * 3) << i;
    return Measure(samples.back().bytes, kWidth, kHeight);
  }

  struct RawFrame {
    std::vector<BYTE> bytes;
    bool timed = false;
    LONGLONG picture = 0, pictureEnd = 0;  // the sample's media time
  };

  // The raw frame the tap kept for an output sample (same picture number).
  const RawFrame* RawFrameOf(const dshow_test::ReceivedSample& out) {
    std::lock_guard g(rawLock_);
    for (const RawFrame& f : raw_)
      if (f.timed && f.picture == out.mediaStart) return &f;
    return nullptr;
  }

  IBaseFilter* colour_ = nullptr;
  IBayerToRgb* settings_ = nullptr;
  dshow_test::Ref<dshow_test::TestCopyFilter> tap_;
  std::mutex rawLock_;
  std::vector<RawFrame> raw_;
  IPin* colourIn_ = nullptr;
  IPin* colourOut_ = nullptr;
};

TEST_F(CaptureGraph, RgbFramesOfTheSpecimenWithTheCamerasOwnMatrix) {
  StartCamera();
  PutMatrix(160, "1", kIdentity);
  BuildGraph();
  // The sink gets the colour filter's bottom-up RGB24 frames.
  AM_MEDIA_TYPE type{};
  ASSERT_EQ(sink_->Pin()->ConnectionMediaType(&type), S_OK);
  EXPECT_TRUE(type.subtype == MEDIASUBTYPE_RGB24);
  EXPECT_EQ(VideoInfo(type).bmiHeader.biWidth, kWidth);
  EXPECT_EQ(VideoInfo(type).bmiHeader.biHeight, kHeight);
  FreeMediaType(type);
  int index = -1;
  ASSERT_EQ(settings_->GetCorrectionMatrix(&index), S_OK);
  EXPECT_EQ(index, 1);  // camera id 160: corrected with slot 1

  const Picture plain = Capture();
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_GT(plain.mean[c], 30);
    EXPECT_LT(plain.mean[c], 225);
    EXPECT_GT(plain.spread[c], 10);
  }
  // A colour picture: the channels differ.
  EXPECT_GT(std::abs(plain.mean[0] - plain.mean[2]), 8);
  // A picture of a specimen, not noise or a pattern: neighbours are alike.
  EXPECT_LT(plain.neighbour, 0.5 * plain.distant);

  // The camera's matrix in slot 1 exchanging red and blue: a new colour filter
  // reads it when it connects.
  PutMatrix(160, "1", kSwap);
  BuildGraph();
  const Picture swapped = Capture();
  EXPECT_NEAR(swapped.mean[0], plain.mean[2], 3);
  EXPECT_NEAR(swapped.mean[2], plain.mean[0], 3);
  EXPECT_NEAR(swapped.mean[1], plain.mean[1], 3);
  EXPECT_NEAR(swapped.spread[0], plain.spread[2], 3);
}

// The simulated sensor's mosaic: G R on even rows, B G on odd rows.
constexpr bool kBlueRowFirst = false, kGreenFirst = true;

// A correction with a different word in every place.
constexpr short kCorrection[9] = {5200, -700, -400, -600, 5000, -300, -200, -900, 5300};
// Every output channel the green input.
constexpr short kAllGreen[9] = {0, 4096, 0, 0, 4096, 0, 0, 4096, 0};

imaging::Q12Matrix Q12(const short (&words)[9]) {
  return {words[0], words[1], words[2], 0, words[3], words[4],
          words[5], 0,        words[6], words[7], words[8], 0};
}

TEST_F(CaptureGraph, EachPixelIsTheColourKernelsOfTheCamerasFrame) {
  StartCamera();
  PutMatrix(160, "1", kCorrection);
  PutMatrix(160, "2", kSwap);
  PutMatrix(0xA1, "1", kAllGreen);  // another camera's
  const struct {
    const char* what;
    int method;
    unsigned slot;
    const short (*words)[9];  // null: no correction
  } cases[] = {
      {"fast, the camera's first matrix", BAYERTORGB_METHOD_FAST, 1, &kCorrection},
      {"high quality, the camera's first matrix", BAYERTORGB_METHOD_HIGH_QUALITY, 1, &kCorrection},
      {"fast, the camera's second matrix", BAYERTORGB_METHOD_FAST, 2, &kSwap},
      {"fast, no correction", BAYERTORGB_METHOD_FAST, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard g(rawLock_);
      raw_.clear();
    }
    BuildGraph(/*tap=*/true);
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(capture_->Pin()->ConnectionMediaType(&type), S_OK);
    EXPECT_EQ(VideoInfo(type).bmiHeader.biCompression, rawformats::FOURCC_GRBG);
    FreeMediaType(type);
    ASSERT_EQ(settings_->SetDemosaicMethod(c.method), S_OK);
    ASSERT_EQ(settings_->SetCorrectionMatrix(c.slot), S_OK);
    ASSERT_TRUE(RunForFrames());

    const dshow_test::ReceivedSample out = sink_->Samples().back();
    ASSERT_EQ(out.mediaTimeResult, S_OK);
    const RawFrame* raw = RawFrameOf(out);
    ASSERT_NE(raw, nullptr);
    const std::size_t pixels = std::size_t(kWidth) * kHeight;
    ASSERT_EQ(raw->bytes.size(), pixels);
    ASSERT_EQ(out.bytes.size(), pixels * 3);

    std::vector<std::uint8_t> expected(pixels * 3);
    using imaging::PixelFormat;
    using imaging::SampleDepth;
    if (c.method == BAYERTORGB_METHOD_FAST)
      imaging::DemosaicFast<SampleDepth::Bits8, PixelFormat::Rgb24>(
          expected.data(), raw->bytes.data(), kWidth, kHeight, kBlueRowFirst, kGreenFirst, false,
          false);
    else
      imaging::DemosaicHighQuality<SampleDepth::Bits8, PixelFormat::Rgb24>(
          expected.data(), raw->bytes.data(), kWidth, kHeight, kBlueRowFirst, kGreenFirst, false,
          false);
    if (c.words) {
      const imaging::Q12Matrix q12 = Q12(*c.words);
      imaging::ApplyColorMatrixRgb24(q12.data(), expected.data(), std::int64_t(pixels));
    }
    // The filter composes the matrix through its colour space: a word may
    // differ by one, a channel then by one at most.
    int worst = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const int d = std::abs(int(out.bytes[i]) - int(expected[i]));
      worst = std::max(worst, d);
      differing += d != 0;
    }
    EXPECT_LE(worst, c.words ? 1 : 0) << differing << " bytes differ";
    EndGraph();
  }
}

TEST_F(CaptureGraph, TheColourOfTheLightComesOutInItsChannel) {
  // A clear field under a tinted lamp, without colour correction, against the
  // same field under a white lamp (which takes out the sensor's own colour
  // response), both above the dark field: each channel follows its part of
  // the light. A mosaic read in the wrong phase puts one part of the light in
  // another channel.
  auto field = [&](std::array<double, 3> light) {
    StartCamera();
    platform::camsim::SceneSpec scene;
    scene.kind = platform::camsim::SceneKind::Flat;
    scene.level = 0.5;
    scene.illuminant = light;
    camera_->sensor().setScene(scene);
    BuildGraph();
    EXPECT_EQ(settings_->SetCorrectionMatrix(0), S_OK);
    const Picture p = Capture();
    EndGraph();
    return p;
  };
  const Picture dark = field({0.0, 0.0, 0.0});
  const Picture white = field({1.0, 1.0, 1.0});
  const std::array<double, 3> lights[] = {{1.0, 0.55, 0.3}, {0.3, 0.55, 1.0}, {0.4, 1.0, 0.6}};
  for (const auto& light : lights) {
    SCOPED_TRACE(::testing::Message() << light[0] << " " << light[1] << " " << light[2]);
    const Picture tinted = field(light);
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE(c);
      ASSERT_GT(white.mean[c] - dark.mean[c], 20);
      const double relative = (tinted.mean[c] - dark.mean[c]) / (white.mean[c] - dark.mean[c]);
      EXPECT_NEAR(relative, light[c], 0.1 * light[c]);
    }
  }
}

TEST_F(CaptureGraph, TheCameraIdComesFromTheDriver) {
  const struct {
    USHORT productId;
    int index;
  } cases[] = {{160, 1}, {0x97, 1}, {48, 0}};  // ids below 64 get no correction
  for (const auto& c : cases) {
    SCOPED_TRACE(c.productId);
    SimCameraConfig config = SimCameraConfig::forModel(160);
    config.productId = c.productId;
    StartCamera(config);
    BuildGraph();
    int index = -1;
    ASSERT_EQ(settings_->GetCorrectionMatrix(&index), S_OK);
    EXPECT_EQ(index, c.index);
    EndGraph();
  }
}

TEST_F(CaptureGraph, BrightnessAndContrastOfTheDriverReachThePicture) {
  StartCamera();
  BuildGraph();
  ASSERT_EQ(settings_->SetCorrectionMatrix(0), S_OK);  // the camera's samples as they come
  IKsPropertySet* properties = nullptr;
  ASSERT_EQ(capture_->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties)),
            S_OK);
  auto set = [&](ULONG id, LONG value) {
    KSPROPERTY_VIDEOPROCAMP_S amp{};
    amp.Value = value;
    amp.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    return properties->Set(PROPSETID_VIDCAP_VIDEOPROCAMP, id,
                           reinterpret_cast<BYTE*>(&amp) + sizeof(KSPROPERTY),
                           sizeof amp - sizeof(KSPROPERTY), &amp, sizeof amp);
  };
  const Picture plain = Capture();
  // Brightness 32 DN: half a unit of the camera's brightness.
  ASSERT_EQ(set(0, 32), S_OK);
  const Picture brighter = Capture();
  // Contrast 48: 1.5 times, around the middle grey.
  ASSERT_EQ(set(0, 0), S_OK);
  ASSERT_EQ(set(1, 48), S_OK);
  const Picture steeper = Capture();
  properties->Release();
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_NEAR(brighter.mean[c] - plain.mean[c], 32, 4);
    EXPECT_NEAR(steeper.spread[c] / plain.spread[c], 1.5, 0.1);
  }
}

}  // namespace
}  // namespace ksproxy_test
