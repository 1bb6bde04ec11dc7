// The capture filter over the driver: its types from the driver's data ranges,
// the formats the intersection takes, streaming samples through the states, and
// the device properties through IKsPropertySet.
#include <cstring>
#include <set>

#include "imaging/RawFormats.h"
#include "tests/platform/ksproxy/CaptureFixture.h"

namespace ksproxy_test {
namespace {

// Views the constant's bytes as a GUID in place, so both structs must have the same size and field
// layout. The result refers to the argument itself and lives no longer than it does.
const GUID& Guid(const rawformats::Guid& g) {
  return *reinterpret_cast<const GUID*>(&g);
}

// Asks for index 0, 1, 2 and so on until the pin answers something other than S_OK. An error ends
// the list just as its regular end does, so callers that need types check the count.
std::vector<CMediaType> OfferedTypes(CKsCapturePin* pin) {
  std::vector<CMediaType> types;
  for (int i = 0;; ++i) {
    CMediaType type;
    if (pin->GetMediaType(i, &type) != S_OK) break;
    types.push_back(type);
  }
  return types;
}

// Most statuses map to 0x80070000 plus a Win32 code: STATUS_BUFFER_OVERFLOW gives 0x800700EA,
// where 0xEA is 234, ERROR_MORE_DATA, which the property tests below expect. The last two rows
// carry the status itself with bit 0x10000000 set: 0xC0000001 becomes 0xD0000001.
TEST(KsStatus, ResultCodes) {
  const struct {
    NTSTATUS status;
    HRESULT hr;
  } cases[] = {
      {STATUS_SUCCESS, S_OK},
      {STATUS_TIMEOUT, MakeHresult(0x80070102)},
      {STATUS_BUFFER_OVERFLOW, MakeHresult(0x800700EA)},
      {STATUS_BUFFER_TOO_SMALL, MakeHresult(0x8007007A)},
      {STATUS_NOT_SUPPORTED, MakeHresult(0x80070032)},
      {STATUS_INVALID_PARAMETER, E_INVALIDARG},
      {STATUS_INSUFFICIENT_RESOURCES, E_OUTOFMEMORY},
      {STATUS_DEVICE_BUSY, MakeHresult(0x800700AA)},
      {STATUS_PRIVILEGE_NOT_HELD, MakeHresult(0x80070522)},
      {STATUS_DEVICE_NOT_READY, MakeHresult(0x80070015)},
      {STATUS_DEVICE_REMOVED, MakeHresult(0x8007048F)},
      {STATUS_NO_MATCH, VFW_E_TYPE_NOT_ACCEPTED},
      {STATUS_UNSUCCESSFUL, MakeHresult(0xD0000001)},
      {STATUS_CANCELLED, MakeHresult(0xD0000120)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HresultFromKsStatus(c.status), c.hr) << std::hex << c.status;
}

// Builds the camera, the driver and the filter by hand because StartCamera is not called. The
// constructor reports the failure through hr, yet the object must stay usable: its pin exists and
// offers nothing, and a property query gets an error instead of reaching the driver.
TEST_F(CaptureFilterTest, TheCaptureFilterNeedsAStartedCamera) {
  camera_ = std::make_unique<SimUsbCamera>(SimCameraConfig::forModel(160));
  ks_ = std::make_unique<KsFilter>(DriverEntry, *camera_);
  HRESULT hr = S_OK;
  capture_.reset(new CKsCaptureFilter(*ks_, nullptr, &hr));
  EXPECT_EQ(hr, VFW_E_NO_CAPTURE_HARDWARE);
  EXPECT_TRUE(OfferedTypes(capture_->Pin()).empty());
  DWORD support = 0;
  EXPECT_EQ(
      capture_->QuerySupported(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_CAMERA_INFO, &support),
      E_UNEXPECTED);
}

// Compares the offered types with the driver's ranges index by index, so the order of the types
// counts as well as their number.
TEST_F(CaptureFilterTest, OneTypePerDataRangeOfTheCapturePin) {
  StartCamera();
  const auto ranges = ks_->dataRanges(0);
  const auto types = OfferedTypes(capture_->Pin());
  ASSERT_EQ(types.size(), ranges.size());
  ASSERT_EQ(capture_->Pin()->RangeCount(), int(ranges.size()));
  // Model 160 in colour: the whole sensor in 8 and 16 bits, and half the sensor in 8 bits.
  const GUID* subtypes[] = {&Guid(rawformats::MEDIASUBTYPE_BRCAM_RAW8),
                            &Guid(rawformats::MEDIASUBTYPE_BRCAM_RAW16),
                            &Guid(rawformats::MEDIASUBTYPE_BRCAM_RAW8)};
  const LONG widths[] = {1280, 1280, 640};
  // The two tables above have three entries and the loop indexes them by type, so any other count
  // has to end the test here.
  ASSERT_EQ(types.size(), 3u);
  for (std::size_t i = 0; i < types.size(); ++i) {
    SCOPED_TRACE(i);
    const CMediaType& t = types[i];
    // The range is read in place from the bytes held by ranges, which therefore has to outlive the
    // loop body's use of it.
    const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(ranges[i].data());
    EXPECT_TRUE(t.majortype == MEDIATYPE_Video);
    EXPECT_TRUE(t.subtype == *subtypes[i]);
    EXPECT_TRUE(t.formattype == FORMAT_VideoInfo);
    EXPECT_TRUE(t.bFixedSizeSamples);
    EXPECT_EQ(t.lSampleSize, range->DataRange.SampleSize);
    // Index 1 is the sole 16-bit entry. The 8-bit types carry a colour table behind the header,
    // hence the larger VIDEOINFO; the 16-bit type ends with the header.
    const bool eightBit = i != 1;
    ASSERT_EQ(t.cbFormat, eightBit ? sizeof(VIDEOINFO) : sizeof(VIDEOINFOHEADER));
    // The format block is the range's own video info, palette included.
    EXPECT_EQ(std::memcmp(t.pbFormat, &range->VideoInfoHeader, t.cbFormat), 0);
    const BITMAPINFOHEADER& h = VideoInfo(t).bmiHeader;
    EXPECT_EQ(h.biWidth, widths[i]);
    // The sensor's ratio is 5 to 4: -1280 * 4 / 5 is -1024 and -640 * 4 / 5 is -512. Multiplying
    // first keeps the integer division exact.
    EXPECT_EQ(h.biHeight, -widths[i] * 4 / 5);  // top-down
    EXPECT_EQ(h.biBitCount, eightBit ? 8 : 16);
    // The compression field carries the mosaic code at both depths, so the depth has to be read
    // from biBitCount or the subtype.
    EXPECT_EQ(h.biCompression, rawformats::FOURCC_GRBG);
    EXPECT_EQ(h.biSizeImage, t.lSampleSize);
    EXPECT_GT(VideoInfo(t).AvgTimePerFrame, 0);
  }
}

// Starts from a type the pin offers and changes one aspect per case, so that a refusal can be
// traced to that aspect.
TEST_F(CaptureFilterTest, TypesTheIntersectionTakes) {
  StartCamera();
  const CMediaType raw8 = OfferedTypes(capture_->Pin())[0];
  // Sets the picture size together with both byte counts, since the pin compares them: 320 by 256
  // in 8 bits is 81920 bytes, and the same window with 1280 * 1024 is refused. Each CMediaType
  // copy has its own format block, so raw8 stays as offered.
  auto sized = [&](LONG width, LONG height, DWORD bytes) {
    CMediaType t = raw8;
    auto* v = reinterpret_cast<VIDEOINFOHEADER*>(t.pbFormat);
    v->bmiHeader.biWidth = width;
    v->bmiHeader.biHeight = height;
    v->bmiHeader.biSizeImage = bytes;
    t.lSampleSize = bytes;
    return t;
  };
  CMediaType otherSubtype = raw8;
  otherSubtype.subtype = MEDIASUBTYPE_RGB24;
  CMediaType otherCode = raw8;
  reinterpret_cast<VIDEOINFOHEADER*>(otherCode.pbFormat)->bmiHeader.biCompression =
      rawformats::FOURCC_RGGB;
  // Leaves subtype and sample size valid but takes the format block away, so the check has to
  // notice the absent block before it reads a header from it.
  CMediaType noFormat = raw8;
  noFormat.ResetFormatBuffer();
  const struct {
    const char* what;
    CMediaType type;
    bool accepted;
  } cases[] = {
      {"the range's own type", raw8, true},
      {"a smaller window", sized(320, -256, 320 * 256), true},
      {"a size with stale sample sizes", sized(320, -256, 1280 * 1024), false},
      {"a width off the granularity", sized(321, -256, 321 * 256), false},
      {"larger than the sensor", sized(2560, -1024, 2560 * 1024), false},
      {"bottom-up rows", sized(320, 256, 320 * 256), false},
      {"another subtype", otherSubtype, false},
      {"another mosaic", otherCode, false},
      {"no format block", noFormat, false},
  };
  // Compares with S_OK instead of using SUCCEEDED, because S_FALSE is a success code that still
  // means the type was not taken.
  for (const auto& c : cases)
    EXPECT_EQ(capture_->Pin()->CheckMediaType(&c.type) == S_OK, c.accepted) << c.what;
}

// Follows the chosen format through its life: SetFormat narrows the list from three types to one,
// a null argument restores the three, a refused type changes nothing, and a connection freezes the
// choice.
TEST_F(CaptureFilterTest, SetFormatOffersOneCompletedType) {
  StartCamera();
  ASSERT_EQ(ChooseFormat(Guid(rawformats::MEDIASUBTYPE_BRCAM_RAW16), 320, 256), S_OK);
  auto types = OfferedTypes(capture_->Pin());
  ASSERT_EQ(types.size(), 1u);
  const CMediaType& t = types[0];
  EXPECT_TRUE(t.subtype == Guid(rawformats::MEDIASUBTYPE_BRCAM_RAW16));
  // Two bytes per pixel: 320 * 256 * 2 is 163840. The pin fills in both byte counts for the chosen
  // size.
  EXPECT_EQ(t.lSampleSize, 320u * 256 * 2);
  EXPECT_EQ(VideoInfo(t).bmiHeader.biSizeImage, 320u * 256 * 2);
  EXPECT_EQ(VideoInfo(t).bmiHeader.biWidth, 320);
  EXPECT_EQ(VideoInfo(t).bmiHeader.biHeight, -256);
  EXPECT_EQ(capture_->Pin()->CheckMediaType(&t), S_OK);
  // Another of the pin's types is no longer taken.
  CMediaType whole;
  // Clearing the choice is what makes the full-size type available again as index 0. The reference
  // t stays valid meanwhile, because types holds its own copies.
  ASSERT_EQ(capture_->Pin()->SetFormat(nullptr), S_OK);
  ASSERT_EQ(capture_->Pin()->GetMediaType(0, &whole), S_OK);
  EXPECT_EQ(OfferedTypes(capture_->Pin()).size(), 3u);
  ASSERT_EQ(capture_->Pin()->SetFormat(&t), S_OK);
  EXPECT_NE(capture_->Pin()->CheckMediaType(&whole), S_OK);

  // A size the driver refuses leaves the choice as it was.
  CMediaType odd = t;
  // 321 is the same width that the intersection test finds off the granularity.
  reinterpret_cast<VIDEOINFOHEADER*>(odd.pbFormat)->bmiHeader.biWidth = 321;
  EXPECT_EQ(capture_->Pin()->SetFormat(&odd), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(OfferedTypes(capture_->Pin()).size(), 1u);

  ASSERT_EQ(capture_->Pin()->Connect(sink_->Pin(), nullptr), S_OK);
  // With a connection in place even clearing the choice is refused, so a format has to be chosen
  // before Connect, as the Streaming fixture does.
  EXPECT_EQ(capture_->Pin()->SetFormat(nullptr), VFW_E_ALREADY_CONNECTED);
  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(sink_->Pin()->ConnectionMediaType(&connected), S_OK);
  EXPECT_EQ(connected.lSampleSize, 320u * 256 * 2);
  // ConnectionMediaType hands out a format block that belongs to the caller, so it has to be freed
  // here.
  FreeMediaType(connected);
}

// ---- Streaming ----------------------------------------------------------------------------

class Streaming : public CaptureFilterTest {
 protected:
  // The order matters: types exist once the camera has started, and SetFormat is refused after
  // Connect. The small window makes each sample 320 * 256, or 81920 bytes.
  void SetUp() override {
    CaptureFilterTest::SetUp();
    StartCamera();
    ASSERT_EQ(ChooseFormat(Guid(rawformats::MEDIASUBTYPE_BRCAM_RAW8), 320, 256), S_OK);
    ASSERT_EQ(capture_->Pin()->Connect(sink_->Pin(), nullptr), S_OK);
  }
  // Starts the sink before the source, because a sink that is still stopped refuses samples and
  // the first refusal ends the delivery. If the sink fails to run, the capture filter is not
  // started.
  HRESULT Run() {
    HRESULT hr = sink_->Run(0);
    return FAILED(hr) ? hr : capture_->Run(0);
  }
  // Waits until the statistics satisfy `done`.
  template <class F>
  bool WaitFor(F done) {
    // The condition is tested before the clock, so it is evaluated at least once and a result that
    // is already there counts. False means that kPatience ran out.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done(capture_->Pin()->Statistics())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

TEST_F(Streaming, FramesBecomeSamplesWithTheirTimes) {
  ASSERT_EQ(Run(), S_OK);
  ASSERT_TRUE(sink_->WaitForSamples(6, kPatience));
  // Stopping first keeps the statistics and the sample list from moving between the two reads, so
  // that delivered can be compared with the list exactly.
  StopGraph();
  const auto samples = sink_->Samples();
  const KsCaptureStatistics s = capture_->Pin()->Statistics();
  EXPECT_EQ(s.delivered, samples.size());
  EXPECT_EQ(s.failedReads, 0u);
  EXPECT_EQ(s.lastError, S_OK);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = samples[i];
    ASSERT_EQ(r.bytes.size(), 320u * 256);
    EXPECT_EQ(r.size, LONG(320 * 256));
    EXPECT_TRUE(r.sync);
    EXPECT_FALSE(r.preroll);
    EXPECT_EQ(r.timeResult, S_OK);
    EXPECT_GT(r.stop, r.start);
    EXPECT_EQ(r.mediaTimeResult, S_OK);
    // Media times count pictures, not time units: a sample that starts at 7 stops at 8.
    EXPECT_EQ(r.mediaStop, r.mediaStart + 1);
    // The first sample has no predecessor to compare with, and as the start of a stream it is
    // marked as a discontinuity in any case.
    if (i == 0) {
      EXPECT_TRUE(r.discontinuity);
      EXPECT_GE(r.start, 0);
      continue;
    }
    const auto& p = samples[i - 1];
    EXPECT_GT(r.start, p.start);
    EXPECT_GE(r.start, p.stop);  // frames follow each other on the master clock
    EXPECT_GT(r.mediaStart, p.mediaStart);
    // A frame after dropped ones is marked; picture numbers then jump.
    EXPECT_EQ(r.discontinuity, r.mediaStart != p.mediaStart + 1);
  }
  // The picture: the camera's specimen, not a constant frame.
  const auto& bytes = samples.back().bytes;
  const auto [low, high] = std::minmax_element(bytes.begin(), bytes.end());
  // A spread of more than 64 levels rules out a blank or constant buffer. The earlier assertions
  // ensure that there is a sample and that it has bytes.
  EXPECT_GT(*high - *low, 64);
}

// Uses the undelivered counter as a clock: it shows that frames keep arriving during the pause
// while the delivered count and the sink's list stand still.
TEST_F(Streaming, NothingIsDeliveredWhilePausedOrStopped) {
  ASSERT_EQ(Run(), S_OK);
  ASSERT_TRUE(sink_->WaitForSamples(2, kPatience));
  ASSERT_EQ(capture_->Pause(), S_OK);
  // Frames go on coming from the driver; none goes downstream once the first
  // frame after the pause was held back (frames are handled one at a time).
  ASSERT_TRUE(WaitFor([](const KsCaptureStatistics& s) { return s.undelivered >= 1; }));
  // Read after the first held-back frame. Any sample still under way when Pause returned has been
  // counted by then, so this value has to be final until the next Run.
  const std::uint64_t before = capture_->Pin()->Statistics().delivered;
  EXPECT_EQ(sink_->Samples().size(), before);
  // Going from one held-back frame to four proves that the driver went on producing while nothing
  // was passed on.
  ASSERT_TRUE(WaitFor([](const KsCaptureStatistics& s) { return s.undelivered >= 4; }));
  EXPECT_EQ(capture_->Pin()->Statistics().delivered, before);
  EXPECT_EQ(sink_->Samples().size(), before);

  ASSERT_EQ(capture_->Run(0), S_OK);
  ASSERT_TRUE(sink_->WaitForSamples(before + 2, kPatience));
  ASSERT_EQ(capture_->Stop(), S_OK);
  // Taken after Stop, the count is also the index of the first sample of the next run: with 7
  // samples so far, that sample is number 7 counting from 0.
  const std::size_t stopped = sink_->Samples().size();
  // Stopped, the driver's pin is closed; a new run opens it again.
  ASSERT_EQ(capture_->Run(0), S_OK);
  ASSERT_TRUE(sink_->WaitForSamples(stopped + 2, kPatience));
  // Reopening the driver's pin starts a new stream, so its first sample is marked like the very
  // first one.
  EXPECT_TRUE(sink_->Samples()[stopped].discontinuity);
}

TEST_F(Streaming, ARefusedSampleEndsTheDelivery) {
  // The sink is left stopped: it refuses every sample.
  ASSERT_EQ(capture_->Run(0), S_OK);
  ASSERT_TRUE(WaitFor([](const KsCaptureStatistics& s) { return s.undelivered >= 1; }));
  StopGraph();
  const KsCaptureStatistics s = capture_->Pin()->Statistics();
  EXPECT_EQ(s.lastError, VFW_E_WRONG_STATE);
  // Exactly one, unlike in a pause, where the counter goes on rising: after the first refusal no
  // further sample is tried. The sink's own error is kept in lastError.
  EXPECT_EQ(s.undelivered, 1u);
  EXPECT_EQ(s.delivered, 0u);
  EXPECT_TRUE(sink_->Samples().empty());
}

TEST_F(Streaming, ASinkThatHasEnoughEndsTheDelivery) {
  sink_->enough = 2;
  ASSERT_EQ(Run(), S_OK);
  // The sink can have stored the second sample before the pin has counted it, so the wait for the
  // sink is followed by one for the pin's own counter.
  ASSERT_TRUE(sink_->WaitForSamples(2, kPatience));
  // The pin queues no more reads: nothing follows the second sample.
  ASSERT_TRUE(WaitFor([](const KsCaptureStatistics& s) { return s.delivered == 2; }));
  StopGraph();
  const KsCaptureStatistics s = capture_->Pin()->Statistics();
  EXPECT_EQ(s.delivered, 2u);
  EXPECT_EQ(s.undelivered, 0u);
  // A sink that has enough is a regular end: no error is kept and no frame counts as undelivered,
  // in contrast to the refusal in the test before.
  EXPECT_EQ(s.lastError, S_OK);
  EXPECT_EQ(sink_->Samples().size(), 2u);
}

TEST_F(Streaming, APinThatDoesNotOpenFailsThePause) {
  // The device goes away while the graph is connected but stopped. The driver's pin is opened on
  // the way to the paused state, so Pause is where the failure has to show.
  camera_->unplug();
  ASSERT_EQ(ks_->device().surpriseRemoval(), STATUS_SUCCESS);
  EXPECT_EQ(capture_->Pause(), HresultFromKsStatus(STATUS_DEVICE_REMOVED));
  // The samples were given back: stopping and disconnecting work as ever.
  EXPECT_EQ(capture_->Stop(), S_OK);
  EXPECT_EQ(capture_->Pin()->Disconnect(), S_OK);
}

// ---- Properties ---------------------------------------------------------------------------

TEST_F(CaptureFilterTest, CameraIdentityThroughThePropertySet) {
  SimCameraConfig config = SimCameraConfig::forModel(160);
  // The leading zero checks that the text is read as decimal: the expected number is 1234567,
  // whereas an octal reading would give 342391.
  config.serial = u"01234567";
  StartCamera(config);
  IKsPropertySet* set = nullptr;
  // A successful QueryInterface adds a reference, which the Release at the end gives back.
  ASSERT_EQ(capture_->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&set)), S_OK);
  BRCAM_CAMERA_INFO info{};
  DWORD returned = 0;
  ASSERT_EQ(set->Get(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_CAMERA_INFO, nullptr, 0, &info,
                     sizeof info, &returned),
            S_OK);
  EXPECT_EQ(returned, sizeof info);
  EXPECT_EQ(info.cameraId, 160u);
  EXPECT_EQ(info.serialNumber, 1234567u);
  EXPECT_EQ(info.interfaceVersion, BRCAM_INTERFACE_VERSION);
  // The driver's own answer to a small buffer: the size it needs.
  EXPECT_EQ(set->Get(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_CAMERA_INFO, nullptr, 0, &info, 8,
                     &returned),
            HRESULT_FROM_WIN32(ERROR_MORE_DATA));
  // The full record is 16 bytes although the buffer has 8, so a caller can allocate from this
  // value and ask again.
  EXPECT_EQ(returned, 16u);
  set->Release();
}

TEST_F(CaptureFilterTest, PropertyRequestsAreCheckedAgainstTheDriversTables) {
  StartCamera();
  KSPROPERTY_VIDEOPROCAMP_S amp{};
  // Instance data is what follows the KSPROPERTY header in the record. The header takes 24 of the
  // 40 bytes, which leaves 16 for the instance part.
  auto* ampInstance = reinterpret_cast<BYTE*>(&amp) + sizeof(KSPROPERTY);
  const DWORD ampInstanceLength = sizeof amp - sizeof(KSPROPERTY);
  const GUID unknownSet = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  BRCAM_CAMERA_INFO info{};
  // The rows differ in how far a request gets. A null buffer of length 0 is a size query and
  // returns 40; a null buffer that claims 16 bytes is a pointer error. Setting a read-only item
  // reports an unsupported id, as if the item did not exist in that direction.
  const struct {
    const char* what;
    bool get;
    GUID set;
    DWORD id;
    void* instance;
    DWORD instanceLength;
    void* data;
    DWORD dataLength;
    HRESULT result;
    DWORD returned;
  } cases[] = {
      {"unknown set", true, unknownSet, 0, nullptr, 0, &info, 16, E_PROP_SET_UNSUPPORTED, 0},
      {"unknown item", true, PROPSETID_BRCAM_CAMERA, 99, nullptr, 0, &info, 16,
       E_PROP_ID_UNSUPPORTED, 0},
      {"set of a read-only item", false, PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_CAMERA_INFO,
       nullptr, 0, &info, 16, E_PROP_ID_UNSUPPORTED, 0},
      {"record below its minimum", true, PROPSETID_VIDCAP_VIDEOPROCAMP, 0, nullptr, 0, &amp,
       sizeof amp, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), 0},
      {"data below its minimum", true, PROPSETID_VIDCAP_VIDEOPROCAMP, 0, ampInstance,
       ampInstanceLength, &amp, 8, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), 0},
      {"size query", true, PROPSETID_VIDCAP_VIDEOPROCAMP, 0, ampInstance, ampInstanceLength,
       nullptr, 0, HRESULT_FROM_WIN32(ERROR_MORE_DATA), 40},
      {"data without a buffer", true, PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_CAMERA_INFO, nullptr,
       0, nullptr, 16, E_POINTER, 0},
      {"whole instance data", true, PROPSETID_VIDCAP_VIDEOPROCAMP, 0, ampInstance,
       ampInstanceLength, &amp, sizeof amp, S_OK, 40},
  };
  for (const auto& c : cases) {
    // The odd start value shows whether the call wrote the count: a failed Get has to set it to 0,
    // not leave it alone.
    DWORD returned = 12345;
    const HRESULT hr =
        c.get ? capture_->Get(c.set, c.id, c.instance, c.instanceLength, c.data, c.dataLength,
                              &returned)
              : capture_->Set(c.set, c.id, c.instance, c.instanceLength, c.data, c.dataLength);
    EXPECT_EQ(hr, c.result) << c.what;
    // Set has no output count, so there is nothing to compare for those rows.
    if (c.get) {
      EXPECT_EQ(returned, c.returned) << c.what;
    }
  }

  const struct {
    GUID set;
    DWORD id;
    HRESULT result;
    DWORD support;
  } supported[] = {
      {PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_CAMERA_INFO, S_OK, KSPROPERTY_SUPPORT_GET},
      {PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_RESET, S_OK, KSPROPERTY_SUPPORT_SET},
      {PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_VIDEO_OFFSET, S_OK,
       KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET},
      {PROPSETID_VIDCAP_VIDEOPROCAMP, 1, S_OK, KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET},
      // Hue: the camera's parameter block has no such entry.
      {PROPSETID_VIDCAP_VIDEOPROCAMP, 2, E_PROP_ID_UNSUPPORTED, 0},
      {unknownSet, 0, E_PROP_SET_UNSUPPORTED, 0},
  };
  for (const auto& c : supported) {
    // Starts at 99 so that a refused query has to clear the flags to 0 itself.
    DWORD support = 99;
    EXPECT_EQ(capture_->QuerySupported(c.set, c.id, &support), c.result) << c.id;
    EXPECT_EQ(support, c.support) << c.id;
  }
}

// Writes each value through the property set, reads it back the same way, and then looks at the
// camera's register, so a value that was merely cached in the driver would not pass.
TEST_F(CaptureFilterTest, VideoProcAmpValuesReachTheCamerasParameters) {
  StartCamera();
  // The entry column is the index into the camera's parameter block. The second row overwrites the
  // first with a negative value, which checks the sign as well as the change.
  const struct {
    ULONG id;
    LONG value;
    int entry;
  } cases[] = {{0, 40, 0}, {0, -64, 0}, {1, 50, 1}};
  for (const auto& c : cases) {
    KSPROPERTY_VIDEOPROCAMP_S amp{};
    amp.Value = c.value;
    amp.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    auto* instance = reinterpret_cast<BYTE*>(&amp) + sizeof(KSPROPERTY);
    ASSERT_EQ(capture_->Set(PROPSETID_VIDCAP_VIDEOPROCAMP, c.id, instance, 16, &amp, sizeof amp),
              S_OK);
    // A fresh zeroed record receives the answer, so the value compared below cannot be left over
    // from the Set.
    KSPROPERTY_VIDEOPROCAMP_S back{};
    DWORD returned = 0;
    ASSERT_EQ(capture_->Get(PROPSETID_VIDCAP_VIDEOPROCAMP, c.id, instance, 16, &back, sizeof back,
                            &returned),
              S_OK);
    EXPECT_EQ(back.Value, c.value);
    // The camera's parameter block holds it.
    EXPECT_EQ(LONG(camera_->peekRegister(USHORT(0x0400 + 16 * c.entry + 4))), c.value);
  }
}

}  // namespace
}  // namespace ksproxy_test
