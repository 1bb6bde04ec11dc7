// The capture graph as an application builds it: the simulated USB camera, the
// driver brcam1, the capture filter over it, the colour filter brtf.ax
// registered with regsvr32 and created by its class id, and a sink.
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>

#include "colour_filter/IBayerToRgb.h"
#include "colour_filter/RawFormats.h"
#include "colour_filter/RegistryMatrices.h"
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
  // samples, and the sink.
  void BuildGraph() {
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
    ASSERT_EQ(capture_->Pin()->Connect(colourIn_, nullptr), S_OK);
    ASSERT_EQ(colourOut_->Connect(sink_->Pin(), nullptr), S_OK);
  }

  void EndGraph() {
    StopGraph();
    if (colour_) {
      capture_->Pin()->Disconnect();
      colourIn_->Disconnect();
      colourOut_->Disconnect();
      sink_->Pin()->Disconnect();
    }
    platform::com::SafeRelease(&colourIn_);
    platform::com::SafeRelease(&colourOut_);
    platform::com::SafeRelease(&settings_);
    platform::com::SafeRelease(&colour_);
  }

  void StopGraph() override {
    sink_->Stop();
    if (colour_) colour_->Stop();
    if (capture_.get()) capture_->Stop();
  }

  // Runs the graph until `kFrames` more samples came, stops it and measures the last.
  Picture Capture() {
    const std::size_t before = sink_->Samples().size();
    EXPECT_EQ(sink_->Run(0), S_OK);
    EXPECT_EQ(colour_->Run(0), S_OK);
    EXPECT_EQ(capture_->Run(0), S_OK);
    const bool came = sink_->WaitForSamples(before + kFrames, kPatience);
    StopGraph();
    EXPECT_TRUE(came);
    const auto samples = sink_->Samples();
    if (!came || samples.size() < before + kFrames) return {};
    for (std::size_t i = before; i < samples.size(); ++i)
      EXPECT_EQ(samples[i].bytes.size(), std::size_t(kWidth) * kHeight * 3) << i;
    return Measure(samples.back().bytes, kWidth, kHeight);
  }

  IBaseFilter* colour_ = nullptr;
  IBayerToRgb* settings_ = nullptr;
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
