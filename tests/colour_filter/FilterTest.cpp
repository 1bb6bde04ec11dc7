/*
 * Drives a raw-to-RGB DirectShow filter through its pins and interface and compares the results
 * with fixed expectations. Most tests put the filter between a test source and a test sink: set
 * options, connect the input, connect the output, run, deliver frames, then read what the sink
 * collected. The order matters, because the output types, the buffer size and the composed colour
 * matrix all depend on a connected input. DirectTransform skips the streaming and calls Transform
 * with hand-made samples, and CameraIdentity clears the registry branch it uses before each test.
 * Tests that loop over cases rebuild or disconnect the graph between rounds so that no state
 * carries over.
 */
#include <climits>
#include <cstring>
#include <string>

#include "colour_filter/RegistryMatrices.h"
#include "imaging/Demosaic.h"
#include "platform/dshow/Dialog.h"
#include "platform/registry/Registry.h"
#include "tests/colour_filter/FilterFixture.h"

namespace filter_test {
namespace {

namespace reg = platform::registry;
using namespace rawformats;

// Three rows of four words in blue, green, red order, where 4096 stands for 1.0. The rows sum to
// 4095, 4096 and 4096, so a grey input stays grey except that blue can lose one step to
// truncation.
constexpr imaging::Q12Matrix kDefaultRgbWords = {7458, -3571, 208,  0,    -385, 5193,
                                                 -712, 0,     -516, -413, 5025, 0};

// ---- Input types ------------------------------------------------------------------

TEST_F(FilterGraph, InputTypeChecks) {
  struct Case {
    const char* what;
    CMediaType type;
    HRESULT expected;
  };
  // Each spoiled type starts as the accepted RAW8 GRBG type and differs in one respect, so a
  // refusal can only come from that respect.
  CMediaType wrongMajor = RawType(kRaw8, FOURCC_GRBG, 64, -48);
  wrongMajor.majortype = GUID_NULL;
  CMediaType wrongFormat = RawType(kRaw8, FOURCC_GRBG, 64, -48);
  wrongFormat.formattype = GUID_NULL;
  CMediaType otherSubtype = RawType(kRaw8, FOURCC_GRBG, 64, -48);
  otherSubtype.subtype = Guid(MEDIASUBTYPE_BRCAM_IYRB);
  CMediaType shortFormat = RawType(kRaw8, FOURCC_GRBG, 64, -48);
  // One byte too short to hold the fixed header, so the header fields must not be read from it.
  shortFormat.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 1);
  CMediaType eightBitsIn16 = RawType(kRaw16, FOURCC_GRBG, 64, -48);
  reinterpret_cast<VIDEOINFOHEADER*>(eightBitsIn16.pbFormat)->bmiHeader.biBitCount = 8;
  CMediaType sixteenBitsIn8 = RawType(kRaw8, FOURCC_GRBG, 64, -48);
  reinterpret_cast<VIDEOINFOHEADER*>(sixteenBitsIn8.pbFormat)->bmiHeader.biBitCount = 16;
  // Both signs of height are accepted, but INT_MIN is not, since it has no positive counterpart in
  // an int. The two large frames sit on either side of the limit: at four bytes a pixel, 32768 x
  // 16384 needs 2^31 bytes, one more than a signed 32-bit length can hold, while 32768 x 16383
  // needs 2,147,352,576 and fits.
  const Case cases[] = {
      {"RAW8 GRBG", RawType(kRaw8, FOURCC_GRBG, 64, -48), S_OK},
      {"RAW16 monochrome", RawType(kRaw16, FOURCC_MONOCHROME, 64, -48), S_OK},
      {"RAW16_HIGH Intr", RawType(kRaw16High, FOURCC_INTR, 64, 48), S_OK},
      {"CMY fields", RawType(kRaw8, FOURCC_CYCY, 64, -48), S_OK},
      {"major type", wrongMajor, E_INVALIDARG},
      {"format type", wrongFormat, E_INVALIDARG},
      {"subtype", otherSubtype, E_INVALIDARG},
      {"format block", shortFormat, E_INVALIDARG},
      {"bits of RAW16", eightBitsIn16, E_INVALIDARG},
      {"bits of RAW8", sixteenBitsIn8, E_INVALIDARG},
      {"mosaic code", RawType(kRaw8, MakeFourcc('X', 'Y', 'Z', 'W'), 64, -48), E_INVALIDARG},
      {"IYrb code", RawType(kRaw8, FOURCC_IYRB, 64, -48), E_INVALIDARG},
      {"zero width", RawType(kRaw8, FOURCC_GRBG, 0, -48), E_INVALIDARG},
      {"negative width", RawType(kRaw8, FOURCC_GRBG, -64, -48), E_INVALIDARG},
      {"zero height", RawType(kRaw8, FOURCC_GRBG, 64, 0), E_INVALIDARG},
      {"lowest height", RawType(kRaw8, FOURCC_GRBG, 64, INT_MIN), E_INVALIDARG},
      {"frame too large", RawType(kRaw8, FOURCC_GRBG, 32768, -16384), E_INVALIDARG},
      {"largest frame", RawType(kRaw8, FOURCC_GRBG, 32768, -16383), S_OK},
  };
  // No pin is connected here: the check depends on the type alone.
  for (const Case& c : cases) EXPECT_EQ(filter_->CheckInputType(&c.type), c.expected) << c.what;
}

// ---- Negotiation --------------------------------------------------------------------

TEST_F(FilterGraph, OfferedOutputTypesFollowInputDisplayAndCallback) {
  struct Case {
    DWORD code;
    int display;
    int callbackType;
    // In the order of preference in which the output pin must offer them.
    std::vector<const GUID*> subtypes;
  };
  // A 32-bit display puts RGB32 before RGB24, and the other depths listed put RGB24 first.
  // Monochrome and Intr input adds RGB8 in front. A non-zero callback type leaves only the subtype
  // of that depth, so colour input with callback type 8 has nothing to offer.
  const Case cases[] = {
      {FOURCC_GRBG, 32, 0, {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24}},
      // A true-colour screen: depth 24 in 32-bit pixels.
      {FOURCC_GRBG, platform::dshow::BitsPerPixelOfDepth(24), 0,
       {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24}},
      {FOURCC_GRBG, 24, 0, {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32}},
      {FOURCC_GRBG, 0, 0, {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32}},
      {FOURCC_MONOCHROME, 32, 0, {&MEDIASUBTYPE_RGB8, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24}},
      {FOURCC_INTR, 16, 0, {&MEDIASUBTYPE_RGB8, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32}},
      {FOURCC_GRBG, 32, 8, {}},
      {FOURCC_MONOCHROME, 32, 8, {&MEDIASUBTYPE_RGB8}},
      {FOURCC_GRBG, 32, 24, {&MEDIASUBTYPE_RGB24}},
      {FOURCC_MONOCHROME, 24, 32, {&MEDIASUBTYPE_RGB32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << std::hex << c.code << std::dec << " display "
                                    << c.display << " callback " << c.callbackType);
    MakeFilter(c.display);
    CMediaType mt;
    // The offered types derive from the input type, so asking before the input is connected is an
    // error and not an empty list.
    EXPECT_EQ(filter_->OutputPin()->GetMediaType(0, &mt), E_UNEXPECTED);
    // A null function with a type is allowed: it restricts the output depth without installing a
    // callback.
    ASSERT_EQ(filter_->SetFrameCallback(nullptr, nullptr, c.callbackType), S_OK);
    ASSERT_EQ(ConnectInput(RawType(kRaw8, c.code, 64, -48)), S_OK);
    const auto types = OfferedTypes();
    // Must be fatal, because the loop below indexes both lists by the same counter.
    ASSERT_EQ(types.size(), c.subtypes.size());
    for (std::size_t i = 0; i < types.size(); ++i) EXPECT_TRUE(types[i].subtype == *c.subtypes[i]);
    // One past the last index gives a success code that ends an enumeration, while a negative
    // index is an error.
    EXPECT_EQ(filter_->OutputPin()->GetMediaType(int(types.size()), &mt), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(filter_->OutputPin()->GetMediaType(-1, &mt), E_INVALIDARG);
    // Disconnecting a pin releases only its own side, so both ends of the connection have to be
    // told.
    source_->Pin()->Disconnect();
    filter_->InputPin()->Disconnect();
  }
}

TEST_F(FilterGraph, OfferedTypesDescribeTheBottomUpImage) {
  MakeFilter(32);
  ASSERT_EQ(ConnectInput(RawType(kRaw16, FOURCC_MONOCHROME, 64, -48)), S_OK);
  const auto types = OfferedTypes();
  ASSERT_EQ(types.size(), 3u);
  struct Expect {
    int bytes;
    // An 88-byte block is a plain VIDEOINFOHEADER. The 8-bit type carries a whole VIDEOINFO: 88
    // bytes of header plus 1036 for the colour masks and 256 palette entries make 1124, rounded up
    // to 1128 for 8-byte alignment.
    ULONG formatBytes;
  } expect[] = {{1, 1128}, {4, 88}, {3, 88}};
  for (std::size_t i = 0; i < 3; ++i) {
    const CMediaType& t = types[i];
    const int b = expect[i].bytes;
    EXPECT_TRUE(t.majortype == MEDIATYPE_Video && t.formattype == FORMAT_VideoInfo);
    EXPECT_EQ(t.lSampleSize, ULONG(64 * 48 * b));
    EXPECT_EQ(t.cbFormat, expect[i].formatBytes);
    // The cast fits the 8-bit type in full. For the 88-byte blocks only the header part exists, so
    // bmiColors may be read only in the one-byte branch below.
    const auto* vi = reinterpret_cast<const VIDEOINFO*>(t.pbFormat);
    EXPECT_EQ(vi->bmiHeader.biWidth, 64);
    EXPECT_EQ(vi->bmiHeader.biHeight, 48);  // minus the input's -48
    EXPECT_EQ(vi->bmiHeader.biBitCount, 8 * b);
    EXPECT_EQ(vi->bmiHeader.biCompression, BI_RGB);
    EXPECT_EQ(vi->bmiHeader.biSizeImage, DWORD(64 * 48 * b));
    // The rate scales with output bytes over input bytes per pixel: 50, 200 and 150 million for
    // one, four and three bytes.
    EXPECT_EQ(vi->dwBitRate, DWORD(100000000LL * b / 2));  // 16-bit input halves it
    // In units of 100 ns, so about 30 frames a second.
    EXPECT_EQ(vi->AvgTimePerFrame, 333333);
    EXPECT_EQ(vi->rcSource.right, 64);
    if (b == 1) {
      EXPECT_EQ(vi->bmiHeader.biClrUsed, 7u);  // kept from the input
      // The palette is a grey ramp: entry n is (n, n, n), so an 8-bit sample shows as its own
      // brightness. The ends and two values between them stand for the whole ramp.
      for (int c : {0, 1, 128, 255}) {
        EXPECT_EQ(vi->bmiColors[c].rgbBlue, c);
        EXPECT_EQ(vi->bmiColors[c].rgbGreen, c);
        EXPECT_EQ(vi->bmiColors[c].rgbRed, c);
        EXPECT_EQ(vi->bmiColors[c].rgbReserved, 0);
      }
    } else {
      EXPECT_EQ(vi->bmiHeader.biClrUsed, 0u);
    }
  }
}

TEST_F(FilterGraph, OutputTypeChecks) {
  // The table below holds pointers to these two types, so they must outlive it.
  const CMediaType colour = RawType(kRaw8, FOURCC_GRBG, 64, -48);
  const CMediaType intr = RawType(kRaw8, FOURCC_INTR, 64, -48);
  CMediaType compressed = OutputType(MEDIASUBTYPE_RGB24, 24, 64, 48);
  // A value other than BI_RGB, in a type that is otherwise acceptable.
  reinterpret_cast<VIDEOINFOHEADER*>(compressed.pbFormat)->bmiHeader.biCompression = 3;
  CMediaType otherMajor = OutputType(MEDIASUBTYPE_RGB24, 24, 64, 48);
  otherMajor.majortype = GUID_NULL;
  struct Case {
    const char* what;
    const CMediaType* in;
    CMediaType out;
    HRESULT expected;
  };
  // An input of height -48 calls for an output height of +48, and the width must match exactly, so
  // even a narrower output is refused. Grey output is accepted for Intr but not for a colour
  // mosaic, and its format block must have room for the palette, which 88 bytes do not give.
  const Case cases[] = {
      {"RGB24", &colour, OutputType(MEDIASUBTYPE_RGB24, 24, 64, 48), S_OK},
      {"RGB32", &colour, OutputType(MEDIASUBTYPE_RGB32, 32, 64, 48), S_OK},
      {"top-down output", &colour, OutputType(MEDIASUBTYPE_RGB24, 24, 64, -48), E_INVALIDARG},
      {"other width", &colour, OutputType(MEDIASUBTYPE_RGB24, 24, 63, 48), E_INVALIDARG},
      {"bits of RGB24", &colour, OutputType(MEDIASUBTYPE_RGB24, 32, 64, 48), E_INVALIDARG},
      {"grey for colour", &colour, OutputType(MEDIASUBTYPE_RGB8, 8, 64, 48), E_INVALIDARG},
      {"grey for Intr", &intr, OutputType(MEDIASUBTYPE_RGB8, 8, 64, 48), S_OK},
      {"grey block of 88 bytes", &intr, OutputType(MEDIASUBTYPE_RGB8, 8, 64, 48, 88), E_INVALIDARG},
      {"compressed", &colour, compressed, E_INVALIDARG},
      {"major type", &colour, otherMajor, E_INVALIDARG},
      {"other subtype", &colour, OutputType(Guid(MEDIASUBTYPE_BRCAM_RAW8), 8, 64, 48), E_INVALIDARG},
  };
  for (const Case& c : cases) EXPECT_EQ(filter_->CheckTransform(c.in, &c.out), c.expected) << c.what;

  // A callback output type admits only its depth.
  ASSERT_EQ(filter_->SetFrameCallback(nullptr, nullptr, 24), S_OK);
  const CMediaType rgb32 = OutputType(MEDIASUBTYPE_RGB32, 32, 64, 48);
  // The same RGB32 type passed in the table above, so the refusal comes from the callback type
  // alone.
  EXPECT_EQ(filter_->CheckTransform(&colour, &rgb32), E_INVALIDARG);
  const CMediaType rgb24 = OutputType(MEDIASUBTYPE_RGB24, 24, 64, 48);
  EXPECT_EQ(filter_->CheckTransform(&colour, &rgb24), S_OK);
  // And a refused input type is refused first.
  const CMediaType bad = RawType(kRaw8, FOURCC_IYRB, 64, -48);
  EXPECT_EQ(filter_->CheckTransform(&bad, &rgb24), E_INVALIDARG);
}

TEST_F(FilterGraph, OutputConnectsAfterTheInputWithAWholeFrameBuffer) {
  // Without an input there is no type to propose. The same call succeeds two lines further on,
  // once the input is connected.
  EXPECT_EQ(ConnectOutput(), VFW_E_NO_ACCEPTABLE_TYPES);
  ASSERT_EQ(ConnectInput(RawType(kRaw16, FOURCC_GRBG, 64, -48)), S_OK);
  ASSERT_EQ(ConnectOutput(), S_OK);
  AM_MEDIA_TYPE mt{};
  // The pin returns a copy whose format block belongs to the caller, hence the FreeMediaType
  // below.
  ASSERT_EQ(sink_->Pin()->ConnectionMediaType(&mt), S_OK);
  EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB24);
  EXPECT_EQ(HeaderOf(mt).biHeight, 48);
  FreeMediaType(mt);
  ALLOCATOR_PROPERTIES props{};
  // This is the allocator the two pins agreed on, so its properties show what was really granted
  // and not just what was asked for.
  ASSERT_EQ(filter_->OutputPin()->Allocator()->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 1);
  EXPECT_EQ(props.cbBuffer, 64 * 48 * 3);  // 2 bytes a sample in, 3 out
}

// An allocator that grants less than asked.
class StingyAllocator final : public CUnknown, public IMemAllocator {
 public:
  StingyAllocator(LONG buffersLess, LONG bytesLess)
      : CUnknown(nullptr), buffersLess_(buffersLess), bytesLess_(bytesLess) {}
  QUENFOR_DECLARE_IUNKNOWN
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    // Kept so that a test can see what the filter requested, separately from what was granted.
    asked = *request;
    *actual = *request;
    // The shortfall is reported only through `actual`, while the call itself returns S_OK. A
    // caller that looks at the result alone would miss it.
    actual->cBuffers -= buffersLess_;
    actual->cbBuffer -= bytesLess_;
    return S_OK;
  }
  // The remaining methods fail, so the size decision has to get by with SetProperties alone.
  HRESULT GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT Commit() override { return E_NOTIMPL; }
  HRESULT Decommit() override { return E_NOTIMPL; }
  HRESULT GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
  ALLOCATOR_PROPERTIES asked{};

 private:
  LONG buffersLess_, bytesLess_;
};

TEST_F(FilterGraph, BufferSizeDecision) {
  // No count and no size proposed, but an alignment of 16 and a prefix of 8, which the filter must
  // pass on.
  ALLOCATOR_PROPERTIES props{0, 0, 16, 8};
  StingyAllocator fair(0, 0), fewer(1, 0), smaller(0, 1);
  EXPECT_EQ(filter_->DecideBufferSize(&fair, &props), E_UNEXPECTED);  // input unconnected

  ASSERT_EQ(ConnectInput(RawType(kRaw8, FOURCC_GRBG, 64, -48)), S_OK);
  const CMediaType rgb32 = OutputType(MEDIASUBTYPE_RGB32, 32, 64, 48);
  ASSERT_EQ(ConnectOutput(&rgb32), S_OK);
  EXPECT_EQ(filter_->DecideBufferSize(&fair, &props), S_OK);
  EXPECT_EQ(fair.asked.cBuffers, 1);
  EXPECT_EQ(fair.asked.cbBuffer, 64 * 48 * 4);
  EXPECT_EQ(fair.asked.cbAlign, 16);  // alignment and prefix as proposed
  EXPECT_EQ(fair.asked.cbPrefix, 8);
  // The first allocator grants 0 buffers of the 1 needed, the second 12287 bytes of 12288. Either
  // shortfall must fail the decision.
  EXPECT_EQ(filter_->DecideBufferSize(&fewer, &props), E_FAIL);
  EXPECT_EQ(filter_->DecideBufferSize(&smaller, &props), E_FAIL);
}

TEST_F(FilterGraph, VariableSizeSamplesStillGetAWholeFrame) {
  ASSERT_EQ(ConnectInput(RawType(kRaw8, FOURCC_GRBG, 64, -48, false), {}, 64 * 48), S_OK);
  ASSERT_EQ(ConnectOutput(), S_OK);
  ALLOCATOR_PROPERTIES props{};
  filter_->OutputPin()->Allocator()->GetProperties(&props);
  // The size comes from the frame's dimensions, 64 x 48 x 3 = 9216 bytes, and not from the 3072
  // bytes of the source's buffers.
  EXPECT_EQ(props.cbBuffer, 64 * 48 * 3);
}

// ---- Transform -------------------------------------------------------------------------

struct CodeCase {
  DWORD code;
  const char* pattern;  // the 2 x 2 pattern of the (rebuilt) frame, row by row
};
// The first eight codes spell the 2 x 2 pattern directly. The last eight repeat one pair of
// letters and stand for frames stored as two fields: RGRG has all the RG rows in its upper half
// and all the GB rows below, which gives RGGB when interleaved.
constexpr CodeCase kCodes[] = {
    {FOURCC_RGGB, "RGGB"}, {FOURCC_GRBG, "GRBG"}, {FOURCC_GBRG, "GBRG"}, {FOURCC_BGGR, "BGGR"},
    {FOURCC_MYYC, "MYYC"}, {FOURCC_YMCY, "YMCY"}, {FOURCC_YCMY, "YCMY"}, {FOURCC_CYYM, "CYYM"},
    {FOURCC_RGRG, "RGGB"}, {FOURCC_GRGR, "GRBG"}, {FOURCC_GBGB, "GBRG"}, {FOURCC_BGBG, "BGGR"},
    {FOURCC_MYMY, "MYYC"}, {FOURCC_YMYM, "YMCY"}, {FOURCC_YCYC, "YCMY"}, {FOURCC_CYCY, "CYYM"},
};

int ChannelOf(char letter) {
  // Output bytes lie in the order blue, green, red. The complementary letters share those places:
  // C with blue, Y with green, M with red.
  return letter == 'R' || letter == 'M' ? 2 : letter == 'G' || letter == 'Y' ? 1 : 0;
}

TEST_F(FilterGraph, EveryMosaicCodeKeepsEachSampleInItsOwnChannel) {
  constexpr int W = 8, H = 8;
  for (const CodeCase& c : kCodes) {
    SCOPED_TRACE(c.pattern);
    MakeFilter(24);
    // A new sink starts with no samples, so index 0 below is the frame of this code.
    sink_.reset(new TestSink);
    // With the correction on, the channels would be mixed and could no longer be compared with the
    // raw samples.
    ASSERT_EQ(filter_->SetCorrectionMatrix(0), S_OK);
    ASSERT_EQ(ConnectInput(RawType(kRaw8, c.code, W, -H)), S_OK);
    ASSERT_EQ(ConnectOutput(), S_OK);
    ASSERT_EQ(RunAll(), S_OK);
    const std::vector<BYTE> frame = CountingFrame(W, H);
    ASSERT_EQ(source_->Deliver(frame), S_OK);
    const auto samples = sink_->Samples();
    ASSERT_EQ(samples.size(), 1u);
    const std::vector<BYTE>& out = samples[0].bytes;
    ASSERT_EQ(out.size(), std::size_t(W * H * 3));
    // A four-character code keeps its first two letters in the low 16 bits. Equal halves therefore
    // mean a repeated pair, as in GRGR, which marks a frame stored as fields.
    const bool fields = (c.code & 0xFFFF) == (c.code >> 16);
    for (int y = 0; y < H; ++y) {
      // For 8 rows, frame rows 0, 1, 2, 3 come from buffer rows 0, 4, 1, 5: even rows from the
      // upper half, odd rows from the lower.
      const int sourceRow = fields ? (y % 2 ? H / 2 + y / 2 : y / 2) : y;
      for (int x = 0; x < W; ++x) {
        // The letter at this position of the repeating pattern picks the one channel that was
        // measured here. At x 3, y 2 it is letter 1, the second of the first row. The other two
        // channels are not checked.
        const int channel = ChannelOf(c.pattern[(y % 2) * 2 + x % 2]);
        // Upright bottom-up image: frame row y is buffer row H - 1 - y.
        EXPECT_EQ(out[std::size_t(((H - 1 - y) * W + x) * 3 + channel)],
                  frame[std::size_t(sourceRow * W + x)])
            << "x " << x << " y " << y;
      }
    }
    // Stopping comes first, because pins of a running filter cannot be disconnected.
    StopAll();
    source_->Pin()->Disconnect();
    filter_->InputPin()->Disconnect();
    filter_->OutputPin()->Disconnect();
    sink_->Pin()->Disconnect();
  }
}

TEST_F(FilterGraph, FlipsAndMethodNone) {
  constexpr int W = 6, H = 4;
  ASSERT_EQ(filter_->SetCorrectionMatrix(0), S_OK);
  // Method 0 does not interpolate: each sample goes unchanged into all three channels, so every
  // output byte can be predicted.
  ASSERT_EQ(filter_->SetDemosaicMethod(0), S_OK);
  ASSERT_EQ(ConnectInput(RawType(kRaw8, FOURCC_GRBG, W, -H)), S_OK);
  ASSERT_EQ(ConnectOutput(), S_OK);
  ASSERT_EQ(RunAll(), S_OK);
  const std::vector<BYTE> frame = CountingFrame(W, H);
  ASSERT_EQ(source_->Deliver(frame), S_OK);
  // Any non-zero value mirrors, from the next frame; the values are kept as given.
  ASSERT_EQ(filter_->SetFlip(2, -1), S_OK);
  int fx = 0, fy = 0;
  ASSERT_EQ(filter_->GetFlip(&fx, &fy), S_OK);
  // The getter returns 2 and -1 and not a normalised 1, so callers must test for non-zero.
  EXPECT_EQ(fx, 2);
  EXPECT_EQ(fy, -1);
  ASSERT_EQ(source_->Deliver(frame), S_OK);
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 2u);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const BYTE v = frame[std::size_t(y * W + x)];
      // For a width of 6 and height of 4, the pixel at x 1, y 0 starts at ((3 x 6) + 1) x 3 = 57
      // in the upright image. The vertical flip cancels the bottom-up order, so the mirrored one
      // has it in the first buffer row at (6 - 1 - 1) x 3 = 12.
      const std::size_t upright = std::size_t(((H - 1 - y) * W + x) * 3);
      const std::size_t flipped = std::size_t((y * W + (W - 1 - x)) * 3);
      for (int ch = 0; ch < 3; ++ch) {
        // Sample 0 was delivered before SetFlip and must have stayed upright.
        EXPECT_EQ(samples[0].bytes[upright + ch], v);  // a grey mosaic
        EXPECT_EQ(samples[1].bytes[flipped + ch], v);
      }
    }
}

TEST_F(FilterGraph, SixteenBitInputUsesTheLowOrHighByte) {
  constexpr int W = 640, H = 480;
  for (Kind kind : {kRaw16, kRaw16High}) {
    SCOPED_TRACE(kind);
    MakeFilter(24);
    sink_.reset(new TestSink);
    ASSERT_EQ(filter_->SetDemosaicMethod(0), S_OK);
    ASSERT_EQ(filter_->SetCorrectionMatrix(0), S_OK);
    ASSERT_EQ(ConnectInput(RawType(kind, FOURCC_GRBG, W, -H)), S_OK);
    ASSERT_EQ(ConnectOutput(), S_OK);
    ASSERT_EQ(RunAll(), S_OK);
    std::vector<BYTE> frame(std::size_t(W) * H * 2);
    // Two different byte values, low byte first, so that the output reveals which one was used.
    for (std::size_t i = 0; i < frame.size(); i += 2) {
      frame[i] = 0x12;
      frame[i + 1] = 0x34;
    }
    // W x H bytes would have been enough for an 8-bit frame: too short here.
    ASSERT_EQ(source_->Deliver(std::vector<BYTE>(frame.begin(), frame.begin() + W * H)), S_OK);
    // The short frame before this was answered with S_OK as well. That it was dropped shows only
    // in the sink, which must end up with one sample.
    ASSERT_EQ(source_->Deliver(frame), S_OK);
    const auto samples = sink_->Samples();
    ASSERT_EQ(samples.size(), 1u);
    ASSERT_EQ(samples[0].bytes.size(), 921600u);  // 614,400 x 3 / 2
    const BYTE expected = kind == kRaw16 ? 0x12 : 0x34;
    // With no interpolation and no correction, all 640 x 480 x 3 bytes must equal the chosen byte,
    // so one count covers the whole image.
    EXPECT_EQ(std::count(samples[0].bytes.begin(), samples[0].bytes.end(), expected), 921600);
    StopAll();
    source_->Pin()->Disconnect();
    filter_->InputPin()->Disconnect();
    filter_->OutputPin()->Disconnect();
    sink_->Pin()->Disconnect();
  }
}

TEST_F(FilterGraph, OutputLengthsShortAndLongSamples) {
  constexpr int W = 640, H = 480;
  // The source's buffers hold more than one frame.
  ASSERT_EQ(ConnectInput(RawType(kRaw8, FOURCC_GRBG, W, -H), {}, W * H + 64), S_OK);
  ASSERT_EQ(ConnectOutput(), S_OK);
  ASSERT_EQ(RunAll(), S_OK);
  const std::vector<BYTE> frame = CountingFrame(W, H);
  // One byte short is enough to drop a frame, yet the source sees success and the stream goes on.
  ASSERT_EQ(source_->Deliver(std::vector<BYTE>(frame.begin(), frame.end() - 1)), S_OK);  // dropped
  EXPECT_TRUE(sink_->Samples().empty());
  ASSERT_EQ(source_->Deliver(frame), S_OK);
  std::vector<BYTE> longer = frame;
  // The 64 extra bytes just fit the source's buffers. Scaled by three, the data length would come
  // to 921,792, more than the 921,600 bytes of an output buffer.
  longer.resize(frame.size() + 64);
  ASSERT_EQ(source_->Deliver(longer), S_OK);
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].bytes.size(), 921600u);
  EXPECT_EQ(samples[1].bytes.size(), std::size_t(samples[1].size));  // capped at the buffer
  EXPECT_EQ(samples[1].size, W * H * 3);
}

TEST_F(FilterGraph, TimesAndFlagsPassThrough) {
  ASSERT_EQ(ConnectInput(RawType(kRaw8, FOURCC_GRBG, 8, -4)), S_OK);
  ASSERT_EQ(ConnectOutput(), S_OK);
  ASSERT_EQ(RunAll(), S_OK);
  const std::vector<BYTE> frame = CountingFrame(8, 4);
  ASSERT_EQ(source_->Deliver(frame,
                             [](IMediaSample* s) {
                               // Set on the input sample before it is delivered. The values differ
                               // from each other so that a mix-up of start and stop would show.
                               REFERENCE_TIME a = 1000, b = 2000;
                               LONGLONG m = 7, n = 8;
                               s->SetTime(&a, &b);
                               s->SetMediaTime(&m, &n);
                               s->SetSyncPoint(1);
                               s->SetPreroll(1);
                               s->SetDiscontinuity(1);
                             }),
            S_OK);
  // Sent without times or flags. The output allocator has one buffer, so this frame can reuse the
  // sample that carried the first one's properties, and none of them may survive.
  ASSERT_EQ(source_->Deliver(frame), S_OK);
  const auto samples = sink_->Samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].timeResult, S_OK);
  EXPECT_EQ(samples[0].start, 1000);
  EXPECT_EQ(samples[0].stop, 2000);
  EXPECT_EQ(samples[0].mediaTimeResult, S_OK);
  EXPECT_EQ(samples[0].mediaStart, 7);
  EXPECT_TRUE(samples[0].sync && samples[0].preroll && samples[0].discontinuity);
  EXPECT_EQ(samples[1].timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(samples[1].mediaTimeResult, VFW_E_MEDIA_TIME_NOT_SET);
  EXPECT_FALSE(samples[1].sync || samples[1].preroll || samples[1].discontinuity);
  EXPECT_FALSE(samples[1].type);
}

TEST_F(FilterGraph, ColourCorrectionOnlyForColourFrames) {
  constexpr int W = 8, H = 4;
  struct Case {
    const char* what;
    DWORD code;
    int matrix;
    const GUID* output;
    // Expected bytes of one pixel in memory order: blue, green, red and, for RGB32, a fourth byte
    // that holds the raw sample value and is left alone by the correction.
    std::vector<BYTE> pixel;
  };
  // A uniform frame of 100: with the default words, blue 4095 x 100 >> 12 = 99.
  const Case cases[] = {
      {"colour RGB24", FOURCC_GRBG, 1, &MEDIASUBTYPE_RGB24, {99, 100, 100}},
      {"colour RGB32", FOURCC_GRBG, 1, &MEDIASUBTYPE_RGB32, {99, 100, 100, 100}},
      {"colour, index 0", FOURCC_GRBG, 0, &MEDIASUBTYPE_RGB24, {100, 100, 100}},
      {"monochrome", FOURCC_MONOCHROME, 1, &MEDIASUBTYPE_RGB24, {100, 100, 100}},
      {"monochrome RGB32", FOURCC_MONOCHROME, 5, &MEDIASUBTYPE_RGB32, {100, 100, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFilter(24);
    sink_.reset(new TestSink);
    ASSERT_EQ(filter_->SetDemosaicMethod(0), S_OK);
    ASSERT_EQ(filter_->SetCorrectionMatrix(unsigned(c.matrix)), S_OK);
    ASSERT_EQ(ConnectInput(RawType(kRaw8, c.code, W, -H)), S_OK);
    // Comparing addresses is enough, as the table stores the address of the same GUID constant.
    const int bits = c.output == &MEDIASUBTYPE_RGB24 ? 24 : 32;
    const CMediaType out = OutputType(*c.output, bits, W, H);
    // The type is given explicitly, because this filter would offer RGB24 first.
    ASSERT_EQ(ConnectOutput(&out), S_OK);
    ASSERT_EQ(RunAll(), S_OK);
    ASSERT_EQ(source_->Deliver(std::vector<BYTE>(W * H, 100)), S_OK);
    const auto samples = sink_->Samples();
    ASSERT_EQ(samples.size(), 1u);
    const std::size_t b = c.pixel.size();
    // A fatal check ends the test at the first wrong pixel, so a bad matrix does not produce one
    // message per pixel.
    for (std::size_t i = 0; i < std::size_t(W * H); ++i)
      ASSERT_TRUE(std::equal(c.pixel.begin(), c.pixel.end(), samples[0].bytes.begin() + i * b))
          << "pixel " << i;
    StopAll();
    source_->Pin()->Disconnect();
    filter_->InputPin()->Disconnect();
    filter_->OutputPin()->Disconnect();
    sink_->Pin()->Disconnect();
  }
}

// An input sample whose answers a test chooses.
class FakeSample final : public IMediaSample {
 public:
  explicit FakeSample(std::vector<BYTE> data) : data_(std::move(data)) {}
  // The sample owns `type`. DeleteMediaType accepts null, so a sample without a type needs no
  // special case.
  ~FakeSample() { DeleteMediaType(type); }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // References are not counted: the object lives as long as the test's local variable, so nobody
  // may keep it beyond the Transform call.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetPointer(BYTE** b) override {
    *b = data_.data();
    return S_OK;
  }
  LONG GetSize() override { return LONG(data_.size()); }
  HRESULT GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
  HRESULT SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  HRESULT IsSyncPoint() override { return sync; }
  HRESULT SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT IsPreroll() override { return preroll; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  LONG GetActualDataLength() override { return LONG(data_.size()); }
  HRESULT SetActualDataLength(LONG) override { return S_OK; }
  // Follows the IMediaSample contract: the caller receives its own copy to delete, or null with
  // S_FALSE when the type has not changed.
  HRESULT GetMediaType(AM_MEDIA_TYPE** t) override {
    *t = type ? CreateMediaType(type) : nullptr;
    return type ? S_OK : S_FALSE;
  }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return discontinuity; }
  HRESULT SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

  // S_FALSE means that the flag is not set. The members are public so that a test can overwrite
  // them with any HRESULT.
  HRESULT sync = S_FALSE, preroll = S_FALSE, discontinuity = S_FALSE;
  AM_MEDIA_TYPE* type = nullptr;

 private:
  std::vector<BYTE> data_;
};

class DirectTransform : public FilterGraph {
 protected:
  // The graph is connected but not run. Transform needs the types of both connections, while the
  // samples come from the test itself.
  void SetUp() override {
    FilterGraph::SetUp();
    ASSERT_EQ(ConnectInput(RawType(kRaw8, FOURCC_GRBG, W, -H)), S_OK);
    ASSERT_EQ(ConnectOutput(), S_OK);
    ALLOCATOR_PROPERTIES props{1, W * H * 3, 1, 0}, actual{};
    // The order is fixed: properties cannot be changed once the allocator is committed, and
    // GetBuffer fails before that.
    allocator_->SetProperties(&props, &actual);
    allocator_->Commit();
    allocator_->GetBuffer(&out_, nullptr, nullptr, 0);
  }
  void TearDown() override {
    // The pointer is null when SetUp stopped early. Otherwise the sample goes back before
    // Decommit, so that the allocator can free its memory.
    if (out_) out_->Release();
    allocator_->Decommit();
    FilterGraph::TearDown();
  }
  static constexpr int W = 16, H = 8;
  Ref<CMemAllocator> allocator_{CMemAllocator::Create()};
  IMediaSample* out_ = nullptr;
};

TEST_F(DirectTransform, FlagAnswersOtherThanOkOrFalseFailTheSample) {
  // Pointers to members let one loop body try each of the three flags in turn.
  for (HRESULT FakeSample::*flag : {&FakeSample::sync, &FakeSample::preroll,
                                    &FakeSample::discontinuity}) {
    FakeSample in(CountingFrame(W, H));
    // The untouched sample passes first, so the failure that follows is due to the changed flag
    // alone.
    EXPECT_EQ(filter_->Transform(&in, out_), S_OK);
    in.*flag = E_NOTIMPL;
    EXPECT_EQ(filter_->Transform(&in, out_), E_UNEXPECTED);
  }
}

TEST_F(DirectTransform, ANewInputTypeKeepsTheConnectedFormat) {
  FakeSample in(CountingFrame(W, H));
  // Differs from the connected type in both mosaic code and size: 8 x 4 instead of 16 x 8.
  CMediaType other = RawType(kRaw8, FOURCC_RGGB, W / 2, -H / 2);
  in.type = CreateMediaType(&other);
  ASSERT_EQ(filter_->Transform(&in, out_), S_OK);
  AM_MEDIA_TYPE* t = nullptr;
  // The output sample hands out a copy, which this test must delete.
  ASSERT_EQ(out_->GetMediaType(&t), S_OK);
  EXPECT_TRUE(t->subtype == MEDIASUBTYPE_RGB24);
  // Taken from the new input type: 8 x 4 x 3 = 96 bytes. The format block checked next still
  // describes 16 x 8, so the two parts of this type have different origins.
  EXPECT_EQ(t->lSampleSize, ULONG(W / 2 * H / 2 * 3));
  ASSERT_EQ(t->cbFormat, sizeof(VIDEOINFOHEADER));
  EXPECT_EQ(HeaderOf(*t).biWidth, W);  // the connected output format
  EXPECT_EQ(HeaderOf(*t).biHeight, H);
  EXPECT_EQ(HeaderOf(*t).biBitCount, 24);
  DeleteMediaType(t);
  EXPECT_EQ(out_->GetActualDataLength(), W * H * 3);  // the connected size
}

TEST_F(DirectTransform, AnOutputBufferSmallerThanTheFrameIsNotWritten) {
  Ref<CMemAllocator> small{CMemAllocator::Create()};
  // One byte less than the 384 that a 16 x 8 RGB24 frame needs.
  ALLOCATOR_PROPERTIES props{1, W * H * 3 - 1, 1, 0}, actual{};
  small->SetProperties(&props, &actual);
  small->Commit();
  IMediaSample* out = nullptr;
  small->GetBuffer(&out, nullptr, nullptr, 0);
  FakeSample in(CountingFrame(W, H));
  // S_FALSE is not a failure: to the transform base class it means that this sample is not to be
  // passed on, and streaming continues.
  EXPECT_EQ(filter_->Transform(&in, out), S_FALSE);
  out->Release();
  small->Decommit();
}

// ---- Interface ----------------------------------------------------------------------------

TEST_F(FilterGraph, DemosaicMethodAndVersion) {
  int method = -1;
  for (int m : {0, 1, 2, 8}) {
    EXPECT_EQ(filter_->SetDemosaicMethod(m), S_OK);
    filter_->GetDemosaicMethod(&method);
    EXPECT_EQ(method, m);
  }
  // A refused method answers S_FALSE, which SUCCEEDED() does not tell from S_OK, and leaves the
  // last accepted method, 8, in force.
  for (int m : {3, -1, 7, 9}) {
    EXPECT_EQ(filter_->SetDemosaicMethod(m), S_FALSE);
    filter_->GetDemosaicMethod(&method);
    EXPECT_EQ(method, 8);
  }
  int version = 0;
  ASSERT_EQ(filter_->GetVersion(&version), S_OK);
  EXPECT_EQ(version, 0x01000011);
}

TEST_F(FilterGraph, OneInterfaceUnderFourIds) {
  // GetOwner adds no reference, so this pointer is not released at the end.
  IUnknown* unknown = filter_->GetOwner();
  void* first = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IBayerToRgb, &first), S_OK);
  for (const IID* iid : {&IID_IBayerToRgb2, &IID_IBayerToRgb3, &IID_IBayerToRgb4}) {
    void* p = nullptr;
    ASSERT_EQ(unknown->QueryInterface(*iid, &p), S_OK);
    // Each query must yield the same pointer, because all four identifiers name one interface.
    // This is also what makes the cast in the next line valid.
    EXPECT_EQ(p, first);
    static_cast<IBayerToRgb*>(p)->Release();
  }
  static_cast<IBayerToRgb*>(first)->Release();
  ISpecifyPropertyPages* specify = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)),
            S_OK);
  CAUUID pages{};
  ASSERT_EQ(specify->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 2u);
  EXPECT_TRUE(pages.pElems[0] == CLSID_BayerToRgbPropertyPage);
  EXPECT_TRUE(pages.pElems[1] == CLSID_BayerToRgbPropertyPage2);
  // GetPages allocates the array with the COM task allocator and the caller has to free it.
  CoTaskMemFree(pages.pElems);
  specify->Release();
  void* p = nullptr;
  EXPECT_EQ(unknown->QueryInterface(IID_IBaseFilter, &p), S_OK);
  static_cast<IBaseFilter*>(p)->Release();
  EXPECT_EQ(unknown->QueryInterface(IID_IBayerToRgb, nullptr), E_POINTER);
  EXPECT_EQ(unknown->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
}

TEST_F(FilterGraph, ColourSettingsRecomposeOnlyWhileColourInputIsConnected) {
  const imaging::Q12Matrix zero{};
  ASSERT_EQ(filter_->SetSaturation(0, 0), S_OK);
  EXPECT_EQ(filter_->ColorMatrix(), zero);  // nothing connected: not composed
  // Back to neutral before connecting, since settings made without an input are still used by the
  // composition that the connection triggers.
  ASSERT_EQ(filter_->SetSaturation(1, 1), S_OK);
  ASSERT_EQ(ConnectInput(RawType(kRaw8, FOURCC_GRBG, 8, -4)), S_OK);
  // With neutral settings, composing gives exactly the default words, with no rounding drift.
  EXPECT_EQ(filter_->ColorMatrix(), kDefaultRgbWords);

  // Saturation 0: every output row is the luma row.
  ASSERT_EQ(filter_->SetSaturation(0, 0), S_OK);
  // With saturation 0 no colour difference is left, so blue, green and red get the same weights.
  const auto grey = filter_->ColorMatrix();
  for (int row = 1; row < 3; ++row)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(grey[std::size_t(4 * row + i)], grey[std::size_t(i)]);
  ASSERT_EQ(filter_->SetSaturation(1, 0.8), S_OK);
  EXPECT_NE(filter_->ColorMatrix(), grey);
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different types and could not share one list.
  for (auto set : {+[](CBayerToRgb* f) { f->SetHue(30); }, +[](CBayerToRgb* f) { f->SetGain(1.5); },
                   +[](CBayerToRgb* f) { f->SetWhiteBalance(0.2, -0.1); }}) {
    // Read anew in every round, so each setter is compared with the state its predecessor left.
    const auto before = filter_->ColorMatrix();
    set(filter_.get());
    EXPECT_NE(filter_->ColorMatrix(), before);
  }
  double u, v;
  filter_->GetWhiteBalance(&u, &v);
  // Exact comparison of doubles is right here, as the values are stored and returned without any
  // arithmetic.
  EXPECT_EQ(u, 0.2);
  EXPECT_EQ(v, -0.1);
}

TEST_F(FilterGraph, CustomMatrixIsCopied) {
  // The identity, with 4096 as 1.0 and the fourth word of each row zero.
  short words[12] = {4096, 0, 0, 0, 0, 4096, 0, 0, 0, 0, 4096, 0};
  EXPECT_EQ(filter_->SetCorrectionMatrix(15), S_FALSE);  // no custom matrix yet
  int index = 0;
  filter_->GetCorrectionMatrix(&index);
  // A refused index leaves the current one in place, here the default 1.
  EXPECT_EQ(index, 1);
  ASSERT_EQ(ConnectInput(RawType(kRaw8, FOURCC_GRBG, 8, -4)), S_OK);
  ASSERT_EQ(filter_->SetCustomMatrix(words), S_OK);
  ASSERT_EQ(filter_->SetCorrectionMatrix(15), S_OK);
  const auto fromCustom = filter_->ColorMatrix();
  ASSERT_EQ(filter_->SetCorrectionMatrix(14), S_OK);  // the identity base
  // Index 14 and a custom identity start from the same base, so the composed results must agree
  // word for word.
  EXPECT_EQ(filter_->ColorMatrix(), fromCustom);
  ASSERT_EQ(filter_->SetCorrectionMatrix(15), S_OK);

  // The caller's array may change or go away: the filter uses its copy.
  words[0] = words[5] = words[10] = 2048;
  // Setting the gain composes the matrix again. Had the filter kept the caller's pointer, it would
  // now read 2048 in place of 4096 and the result would change.
  ASSERT_EQ(filter_->SetGain(1.0), S_OK);
  EXPECT_EQ(filter_->ColorMatrix(), fromCustom);
  ASSERT_EQ(filter_->SetCustomMatrix(words), S_OK);
  // Passing the array again takes a new copy, and as index 15 is in use it takes effect at once.
  EXPECT_NE(filter_->ColorMatrix(), fromCustom);

  // Cleared while in use: the last composed matrix stays; 15 can no longer be chosen.
  const auto last = filter_->ColorMatrix();
  ASSERT_EQ(filter_->SetCustomMatrix(nullptr), S_OK);
  ASSERT_EQ(filter_->SetGain(1.2), S_OK);
  // A gain of 1.2 would normally change the matrix. With the custom words gone there is nothing to
  // compose from, so the setting has no visible effect.
  EXPECT_EQ(filter_->ColorMatrix(), last);
  EXPECT_EQ(filter_->SetCorrectionMatrix(15), S_FALSE);
  EXPECT_EQ(filter_->SetCorrectionMatrix(16), S_FALSE);
}

// ---- Callback -------------------------------------------------------------------------------

struct Calls {
  CBayerToRgb* filter = nullptr;
  std::vector<std::vector<BYTE>> frames;
  std::vector<LONG> reserved;
};

void Record(void* context, BYTE* buffer, LONG length, LONG reserved) {
  auto* calls = static_cast<Calls*>(context);
  // The bytes are copied, so the recording does not depend on the buffer after the callback
  // returns.
  calls->frames.emplace_back(buffer, buffer + length);
  calls->reserved.push_back(reserved);
  calls->filter->SetGain(1.5);  // the interface from the streaming thread
}
// Does nothing: it only supplies a function address different from Record.
void Other(void*, BYTE*, LONG, LONG) {}

TEST_F(FilterGraph, FrameCallbackSeesEveryFrameAndItsRules) {
  Calls calls;
  calls.filter = filter_.get();
  // A callback type of 16 is refused, and the next call shows that the refusal registered nothing.
  EXPECT_EQ(filter_->SetFrameCallback(&Record, &calls, 16), E_FAIL);
  ASSERT_EQ(filter_->SetFrameCallback(&Record, &calls, 24), S_OK);
  ASSERT_EQ(ConnectInput(RawType(kRaw8, FOURCC_GRBG, 8, -4)), S_OK);
  ASSERT_EQ(ConnectOutput(), S_OK);
  ASSERT_EQ(RunAll(), S_OK);
  ASSERT_EQ(source_->Deliver(CountingFrame(8, 4)), S_OK);
  ASSERT_EQ(source_->Deliver(std::vector<BYTE>(32, 9)), S_OK);
  const auto samples = sink_->Samples();
  ASSERT_EQ(calls.frames.size(), 2u);
  ASSERT_EQ(samples.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The callback gets the finished image, byte for byte what the sink receives.
    EXPECT_EQ(calls.frames[i], samples[i].bytes);
    EXPECT_EQ(calls.reserved[i], 0);
  }
  double gain = 0;
  filter_->GetGain(&gain);
  // Proves that the SetGain call made inside Record took effect.
  EXPECT_EQ(gain, 1.5);

  // While a callback is registered, the function and the context must both match to change
  // anything. The same pair may then choose another type, as the call with 32 shows.
  EXPECT_EQ(filter_->SetFrameCallback(&Other, &calls, 24), E_FAIL);
  EXPECT_EQ(filter_->SetFrameCallback(&Record, nullptr, 24), E_FAIL);
  EXPECT_EQ(filter_->SetFrameCallback(&Record, &calls, 32), S_OK);
  // Type 0 clears the registration whatever function is passed. The frame delivered next is no
  // longer recorded, and a different function can be registered afterwards.
  ASSERT_EQ(filter_->SetFrameCallback(&Other, &calls, 0), S_OK);  // clears
  ASSERT_EQ(source_->Deliver(CountingFrame(8, 4)), S_OK);
  EXPECT_EQ(calls.frames.size(), 2u);
  EXPECT_EQ(filter_->SetFrameCallback(&Other, &calls, 24), S_OK);
}

// ---- Camera identity ---------------------------------------------------------------------------

class CameraIdentity : public FilterGraph {
 protected:
  void SetUp() override {
    FilterGraph::SetUp();
    // Clears matrices that an earlier test or run may have stored, since they would change the
    // results here.
    reg::deleteKeyTree(reg::Root::LocalMachine, "Software\\Brantel Corporation");
  }
  // Nine words of an identity matrix in registry order into slot `name`.
  void PutIdentity(DWORD cameraId, const std::string& name) {
    // Three words a row with no offsets, unlike the twelve words of a custom matrix.
    const short words[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    std::vector<std::uint8_t> data;
    for (short w : words) {
      // Low byte first: 4096 is 0x1000 and becomes 00 10. The nine words make 18 bytes.
      data.push_back(std::uint8_t(w & 0xFF));
      data.push_back(std::uint8_t((w >> 8) & 0xFF));
    }
    reg::Key key;
    // A failed assertion in a helper leaves only the helper. The calling test goes on without the
    // stored matrix and reports the mismatch later.
    ASSERT_EQ(key.open(reg::Root::LocalMachine, colour_filter::RegistryMatrixKeyPath(cameraId), true),
              ERROR_SUCCESS);
    ASSERT_EQ(key.setValue(name, REG_BINARY, data), ERROR_SUCCESS);
  }
  int Index() {
    // Starts at a value that is no index, so a getter that writes nothing would be noticed.
    int index = -1;
    filter_->GetCorrectionMatrix(&index);
    return index;
  }
};

TEST_F(CameraIdentity, CameraIdsBelow64SwitchTheCorrectionOff) {
  ASSERT_EQ(ConnectInput(RawType(kRaw8, FOURCC_GRBG, 8, -4), CameraProperty(48)), S_OK);
  EXPECT_EQ(filter_->CameraId(), 48u);
  // The source is asked for its identity once per connection.
  EXPECT_EQ(source_->propertyCalls, 1);
  EXPECT_EQ(Index(), 0);
}

TEST_F(CameraIdentity, AChosenMatrixStaysEvenWhenTheChoiceWasRefused) {
  EXPECT_EQ(filter_->SetCorrectionMatrix(15), S_FALSE);
  ASSERT_EQ(ConnectInput(RawType(kRaw8, FOURCC_GRBG, 8, -4), CameraProperty(48)), S_OK);
  // Camera 48 alone would switch the index to 0. The attempt to set 15, although refused, counts
  // as a choice by the user, so the index stays at 1.
  EXPECT_EQ(Index(), 1);
}

TEST_F(CameraIdentity, RegistryMatricesOfTheCamera) {
  // The slot is taken from the number at the start of the name, and the text after it does not
  // matter.
  PutIdentity(0x97, "2 daylight");
  PutIdentity(0x98, "1");  // another camera
  ASSERT_EQ(ConnectInput(RawType(kRaw8, FOURCC_GRBG, 8, -4), CameraProperty(0x97)), S_OK);
  EXPECT_EQ(Index(), 1);
  // Reading the other camera's slot 1 here would give the identity result instead.
  EXPECT_EQ(filter_->ColorMatrix(), kDefaultRgbWords);  // slot 1 is empty for this camera
  ASSERT_EQ(filter_->SetCorrectionMatrix(14), S_OK);
  const auto identityBase = filter_->ColorMatrix();
  ASSERT_EQ(filter_->SetCorrectionMatrix(2), S_OK);
  // Slot 2 holds the identity, so it must compose to the same matrix as the built-in identity
  // base.
  EXPECT_EQ(filter_->ColorMatrix(), identityBase);
}

TEST_F(CameraIdentity, TheWalkFollowsFirstInputPinsUpstream) {
  Ref<TestCopyFilter> middle{new TestCopyFilter};
  const CMediaType raw = RawType(kRaw8, FOURCC_GRBG, 8, -4);
  source_.reset(new TestSource({raw}, 32));
  source_->property = CameraProperty(48);
  // The upstream link is made first. The filter looks for the camera while its own input connects,
  // so the chain has to be complete by then.
  ASSERT_EQ(source_->Pin()->Connect(middle->InputPin(), nullptr), S_OK);
  ASSERT_EQ(middle->OutputPin()->Connect(filter_->InputPin(), nullptr), S_OK);
  EXPECT_EQ(filter_->CameraId(), 48u);
  EXPECT_EQ(Index(), 0);
  filter_->InputPin()->Disconnect();
  middle->OutputPin()->Disconnect();
  middle->InputPin()->Disconnect();
  source_->Pin()->Disconnect();
  source_.reset();

  // A filter upstream whose first input pin is not connected ends the walk:
  // no camera, although that filter answers the property.
  MakeFilter(24);
  // The same camera answer as before, but this source also has an input pin that leads nowhere.
  source_.reset(new TestSource({raw}, 32, /*inputPin=*/true));
  source_->property = CameraProperty(48);
  ASSERT_EQ(source_->Pin()->Connect(filter_->InputPin(), nullptr), S_OK);
  EXPECT_EQ(filter_->CameraId(), 0u);
  // Zero calls show that the walk ended before the question, not that the answer was ignored.
  EXPECT_EQ(source_->propertyCalls, 0);
  EXPECT_EQ(Index(), 1);
}

TEST_F(CameraIdentity, NoCameraWithoutAnAnswer) {
  struct Case {
    const char* what;
    TestSource::PropertyHandler property;
  } cases[] = {
      {"no property set", {}},
      {"request fails", [](REFGUID, DWORD, void*, DWORD, DWORD*) { return HRESULT_FROM_WIN32(1168); }},
      {"short record", CameraProperty(48, 7)},
  };
  // In each case the identity is unknown, which is reported as 0. That 0 must not be taken for an
  // id below 64: the index stays at 1 and the correction stays on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFilter(24);
    ASSERT_EQ(ConnectInput(RawType(kRaw8, FOURCC_GRBG, 8, -4), c.property), S_OK);
    EXPECT_EQ(filter_->CameraId(), 0u);
    EXPECT_EQ(Index(), 1);
    source_->Pin()->Disconnect();
    filter_->InputPin()->Disconnect();
  }
}

}  // namespace
}  // namespace filter_test
