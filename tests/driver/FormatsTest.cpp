// Stream formats from the camera's modes, stream information, data intersection
// with its answer sizes and codes, transfer-rate choice and mode programming,
// opening and closing pins.
#include "tests/driver/DriverFixture.h"

namespace brcam1test {
namespace {

using platform::kernel::SimMode;
using ::testing::ElementsAre;

// A small mode of the given codes; sizes 64 x 48, granularity 8 x 8.
SimMode SmallMode(UCHAR native, ULONG extraBits = 0, UCHAR flags = 0) {
  // The one code goes into both the native and the capture field, so the camera stands in the very
  // code under test. Fields left alone here keep the defaults of SimMode; two cases below zero the
  // rates or the smallest width on top of this to get a mode that yields no range.
  SimMode m;
  m.maxWidth = 64;
  m.maxHeight = 48;
  m.nativeCode = m.captureCode = native;
  m.extraBits = extraBits;
  m.modeFlags = flags;
  return m;
}

// The four bytes are read in memory order, so on a little-endian machine the lowest byte is the
// first letter. The explicit length of 4 is needed because a DWORD carries no terminating zero.
// Zero is spelled "0", which is what the monochrome cases expect, instead of four NUL characters.
std::string FourCC(DWORD f) {
  if (f == 0) return "0";
  return std::string(reinterpret_cast<const char*>(&f), 4);
}

// Each case gives the camera a single mode, so whatever ranges come back stem from that mode's
// code, extra bits and flags. An empty list means that the device starts and yet offers nothing.
TEST_F(DriverTest, FormatsFollowTheModesCodes) {
  struct Format {
    const GUID* subtype;
    WORD bits;
    const char* fourcc;
    bool fixedSize;
    ULONG sampleSize;
  };
  // One byte a pixel gives 64 * 48 = 3072, two give 6144. The "Cnt " row expects 4 bytes instead
  // of a frame's worth, and "Fltr" is the row whose samples may vary in size.
  constexpr ULONG k8 = 64 * 48, k16 = 64 * 48 * 2;
  struct Case {
    const char* name;
    SimMode mode;
    std::vector<Format> formats;
  };
  // Rows are compared by index, so the order of formats within a case counts. The flags matter as
  // much as the code: 13 gives GRBG on a progressive mode and GRGR on an interlaced one, and 2
  // gives nothing until the mode is interlaced.
  const Case cases[] = {
      {"16-bit G R / B G",
       SmallMode(13),
       {{&MEDIASUBTYPE_BRCAM_RAW8, 8, "GRBG", true, k8},
        {&MEDIASUBTYPE_BRCAM_RAW16, 16, "GRBG", true, k16}}},
      {"interlaced",
       SmallMode(13, 0, 1),
       {{&MEDIASUBTYPE_BRCAM_RAW8, 8, "GRGR", true, k8},
        {&MEDIASUBTYPE_BRCAM_RAW16, 16, "GRGR", true, k16}}},
      {"RGB24 is never offered", SmallMode(7), {}},
      {"extra formats",
       SmallMode(13, 0x3),
       {{&MEDIASUBTYPE_BRCAM_RAW8, 8, "GRBG", true, k8},
        {&MEDIASUBTYPE_BRCAM_RAW16, 16, "GRBG", true, k16},
        {&MEDIASUBTYPE_BRCAM_CNT, 8, "Cnt ", true, 4},
        {&MEDIASUBTYPE_BRCAM_FLTR, 8, "Fltr", false, k8}}},
      {"monochrome 16-bit",
       SmallMode(5),
       {{&MEDIASUBTYPE_BRCAM_RAW8, 8, "0", true, k8},
        {&MEDIASUBTYPE_BRCAM_RAW16, 16, "0", true, k16}}},
      {"monochrome interlaced",
       SmallMode(6, 0, 1),
       {{&MEDIASUBTYPE_BRCAM_RAW8, 8, "Intr", true, k8},
        {&MEDIASUBTYPE_BRCAM_RAW16_HIGH, 16, "Intr", true, k16}}},
      {"IYrb on a progressive mode", SmallMode(2), {}},
      {"IYrb interlaced", SmallMode(2, 0, 1), {{&MEDIASUBTYPE_BRCAM_IYRB, 16, "IYrb", true, k16}}},
      {"high 16-bit G B / R G",
       SmallMode(26),
       {{&MEDIASUBTYPE_BRCAM_RAW8, 8, "GBRG", true, k8},
        {&MEDIASUBTYPE_BRCAM_RAW16_HIGH, 16, "GBRG", true, k16}}},
      {"high 16-bit Y M / C Y",
       SmallMode(30),
       {{&MEDIASUBTYPE_BRCAM_RAW8, 8, "YMCY", true, k8},
        {&MEDIASUBTYPE_BRCAM_RAW16_HIGH, 16, "YMCY", true, k16}}},
      {"complementary 16-bit",
       SmallMode(21),
       {{&MEDIASUBTYPE_BRCAM_RAW8, 8, "YCMY", true, k8},
        {&MEDIASUBTYPE_BRCAM_RAW16, 16, "YCMY", true, k16}}},
      {"8-bit only", SmallMode(11), {{&MEDIASUBTYPE_BRCAM_RAW8, 8, "BGGR", true, k8}}},
      {"no transfer rate",
       [] {
         SimMode m = SmallMode(13);
         // A range's intervals are found by dividing by a rate, so a mode whose rates are zero has
         // none to describe and is left out.
         m.rateLow = m.rateHigh = m.rateCurrent = 0;
         return m;
       }(),
       {}},
      {"no size granularity",
       [] {
         SimMode m = SmallMode(13);
         // The smallest width also serves as the step between widths, as the default camera's 8
         // and 8 show in the next test. A step of zero could not be applied to any width.
         m.minWidth = 0;
         return m;
       }(),
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SimCameraConfig c = DefaultCamera();
    c.modes = {k.mode};
    HostDevice& d = NewDevice(c);
    ASSERT_EQ(Start(d), STATUS_SUCCESS);
    auto ranges = Ranges(d, 0);
    EXPECT_EQ(Ranges(d, 1), ranges);  // both pins offer the same
    // This has to stop the test on a mismatch: the loop below indexes k.formats by the number of
    // ranges and would run past its end if the device offered more.
    ASSERT_EQ(ranges.size(), k.formats.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      SCOPED_TRACE("format " + std::to_string(i));
      const KS_DATARANGE_VIDEO* v = Video(ranges[i]);
      const Format& f = k.formats[i];
      EXPECT_EQ(v->DataRange.SubFormat, *f.subtype);
      EXPECT_EQ(v->VideoInfoHeader.bmiHeader.biBitCount, f.bits);
      EXPECT_EQ(FourCC(v->VideoInfoHeader.bmiHeader.biCompression), f.fourcc);
      EXPECT_EQ(v->bFixedSizeSamples != 0, f.fixedSize);
      EXPECT_EQ(v->DataRange.SampleSize, f.sampleSize);
      EXPECT_EQ(v->VideoInfoHeader.bmiHeader.biSizeImage, f.sampleSize);
      // An 8-bit range carries the palette form of the video information, which makes it 1336 -
      // 296 = 1040 bytes longer. The intersection answers further down differ by the same amount:
      // 1192 - 152 = 1040.
      EXPECT_EQ(v->DataRange.FormatSize, f.bits == 8 ? 1336u : 296u);
      EXPECT_EQ(v->VideoInfoHeader.bmiHeader.biClrUsed, f.bits == 8 ? 256u : 0u);
    }
    EndDevice();
  }
}

// Every field of a range, for the default camera's full-sensor mode.
TEST_F(DriverTest, RangeFieldsAndIntervals) {
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  auto ranges = Ranges(d, 0);
  ASSERT_EQ(ranges.size(), 3u);  // codes 9 and 13 of mode 0, code 9 of mode 1
  // The palette layout may be laid over this range because it is an 8-bit one. A 16-bit range ends
  // before the colours, and reading bmiColors there would run off the vector.
  auto* p = reinterpret_cast<KS_DATARANGE_VIDEO_PALETTE*>(ranges[0].data());
  EXPECT_EQ(p->DataRange.MajorFormat, KSDATAFORMAT_TYPE_VIDEO);
  EXPECT_EQ(p->DataRange.Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO);
  EXPECT_EQ(p->StreamDescriptionFlags, KS_VIDEOSTREAM_CAPTURE);
  EXPECT_TRUE(p->bTemporalCompression);
  const KS_VIDEO_STREAM_CONFIG_CAPS& c = p->ConfigCaps;
  EXPECT_EQ(c.guid, KSDATAFORMAT_SPECIFIER_VIDEOINFO);
  EXPECT_EQ(c.InputSize.cx, 1280);
  EXPECT_EQ(c.InputSize.cy, 1024);
  EXPECT_EQ(c.MinOutputSize.cx, 8);
  EXPECT_EQ(c.MaxOutputSize.cy, 1024);
  EXPECT_EQ(c.OutputGranularityX, 8);
  EXPECT_EQ(c.CropGranularityX, 1);
  // Intervals are those of the camera's current 16-bit code, whatever the range's.
  constexpr LONGLONG bits = 16LL * 1280 * 1024;
  // The division by the rate comes first and drops its remainder, and the expectation must do the
  // same. For the slowest rate 10,000,000 / 4096 = 2441, times 20,971,520 bits / 8192 = 2560,
  // gives 6,248,960 and not 6,250,000. The shortest interval belongs to the highest rate.
  EXPECT_EQ(c.MinFrameInterval, (10'000'000 / 32768) * bits / 8192);
  EXPECT_EQ(c.MaxFrameInterval, (10'000'000 / 4096) * bits / 8192);
  EXPECT_EQ(p->VideoInfo.AvgTimePerFrame, (10'000'000 / 16384) * bits / 8192);
  EXPECT_EQ(c.MinBitsPerSecond, 4096 * 1024);
  EXPECT_EQ(c.MaxBitsPerSecond, 32768 * 1024);
  EXPECT_EQ(p->VideoInfo.dwBitRate, 16384u * 1024);
  EXPECT_EQ(p->VideoInfo.bmiHeader.biWidth, 1280);
  EXPECT_EQ(p->VideoInfo.bmiHeader.biHeight, -1024);  // rows top-down
  // The palette is a grey ramp in which each sampled entry holds its own index. The intersection
  // test relies on this when it alters entry 9 to get a palette that must not match.
  for (int j : {0, 77, 255}) {
    EXPECT_EQ(p->VideoInfo.bmiColors[j].rgbRed, j);
    EXPECT_EQ(p->VideoInfo.bmiColors[j].rgbBlue, j);
    EXPECT_EQ(p->VideoInfo.bmiColors[j].rgbReserved, 0);
  }
  // Mode 1 holds one rate: its intervals are all equal.
  const KS_DATARANGE_VIDEO* m1 = Video(ranges[2]);
  EXPECT_EQ(m1->ConfigCaps.MaxOutputSize.cx, 640);
  EXPECT_EQ(m1->ConfigCaps.MinFrameInterval, m1->ConfigCaps.MaxFrameInterval);
}

// Checks the header, the topology and both pins' records in the one descriptor that the device
// hands out. Counts are asserted before the arrays behind them are indexed.
TEST_F(DriverTest, StreamInformation) {
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  const HW_STREAM_DESCRIPTOR* s = d.streamDescriptor();
  ASSERT_NE(s, nullptr);
  const HW_STREAM_HEADER& h = s->StreamHeader;
  EXPECT_EQ(h.NumberOfStreams, 2u);
  EXPECT_EQ(h.SizeOfHwStreamInformation, sizeof(HW_STREAM_INFORMATION));
  EXPECT_EQ(h.NumDevPropArrayEntries, 5u);
  EXPECT_EQ(h.NumDevEventArrayEntries, 2u);
  EXPECT_NE(h.DeviceEventRoutine, nullptr);
  ASSERT_NE(h.Topology, nullptr);
  ASSERT_EQ(h.Topology->CategoriesCount, 3u);
  EXPECT_EQ(h.Topology->Categories[0], KSCATEGORY_VIDEO);
  EXPECT_EQ(h.Topology->Categories[1], PINNAME_VIDEO_STILL);
  EXPECT_EQ(h.Topology->Categories[2], KSCATEGORY_CAPTURE);
  for (ULONG pin = 0; pin < 2; ++pin) {
    const HW_STREAM_INFORMATION& i = s->StreamInfo[pin];
    EXPECT_EQ(*i.Name, pin == 0 ? PINNAME_VIDEO_CAPTURE : PINNAME_VIDEO_STILL);
    // Both members are pointers, so they are dereferenced to compare the GUIDs themselves and not
    // where they are stored.
    EXPECT_EQ(*i.Category, *i.Name);
    EXPECT_EQ(i.NumberOfPossibleInstances, 1u);
    EXPECT_EQ(i.DataFlow, KSPIN_DATAFLOW_OUT);
    EXPECT_EQ(i.NumberOfFormatArrayEntries, 3u);
    ASSERT_EQ(i.NumStreamPropArrayEntries, 2u);
    EXPECT_EQ(*i.StreamPropertiesArray[0].Set, KSPROPSETID_Connection);
    EXPECT_EQ(*i.StreamPropertiesArray[1].Set, PROPSETID_VIDCAP_DROPPEDFRAMES);
  }
  // Not while the device is uninitialising.
  const auto range = Ranges(d, 0)[0];
  // The flag is set by hand in the device extension, after the range was fetched from a device
  // that still answered. It is put back at the end so that it does not outlast the two refusals
  // checked here.
  Ext()->uninitialising = 1;
  std::vector<UCHAR> format;
  EXPECT_EQ(Intersect(d, 0, range, &format), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(d.getStreamInfo(), STATUS_DEVICE_NOT_READY);
  Ext()->uninitialising = 0;
}

// Answer sizes, overflow codes and the ranges that do not match.
TEST_F(DriverTest, IntersectionAnswersAndRefusals) {
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  const auto ranges = Ranges(d, 0);
  struct Case {
    const char* name;
    ULONG pin;
    std::vector<UCHAR> range;
    ULONG buffer;
    NTSTATUS status;
    ULONG returned;
  };
  // Entry 9 of the grey ramp normally holds red 9, so a red of 1 is a single-byte difference.
  // Working on a copy leaves the shared ranges untouched for the other rows.
  auto otherPalette = [&] {
    auto r = ranges[0];
    reinterpret_cast<KS_DATARANGE_VIDEO_PALETTE*>(r.data())->VideoInfo.bmiColors[9].rgbRed = 1;
    return r;
  };
  auto otherSubtype = [&] {
    auto r = ranges[1];
    Video(r)->DataRange.SubFormat = MEDIASUBTYPE_RGB24;
    return r;
  };
  // With no buffer at all the answer is an overflow together with the needed size, while a buffer
  // that is merely short gets its own code and a size of 0. The rows that expect no match pass a
  // buffer that is large enough, so its size cannot be what refuses them. Width 1276 is no
  // multiple of 8; 1288 is one, but lies above 1280.
  const Case cases[] = {
      {"8-bit, no buffer", 0, ranges[0], 0, STATUS_BUFFER_OVERFLOW, 1192},
      {"16-bit, no buffer", 0, ranges[1], 0, STATUS_BUFFER_OVERFLOW, 152},
      {"8-bit, buffer too small", 0, ranges[0], 1191, STATUS_BUFFER_TOO_SMALL, 0},
      {"16-bit, exact buffer", 0, ranges[1], 152, STATUS_SUCCESS, 152},
      {"still pin", 1, ranges[1], 152, STATUS_SUCCESS, 152},
      {"width off the granularity", 0, Asking(ranges[1], 1276, -1024), 152, STATUS_NO_MATCH, 0},
      {"wider than the mode", 0, Asking(ranges[1], 1288, -1024), 152, STATUS_NO_MATCH, 0},
      {"no width", 0, Asking(ranges[1], 0, -1024), 152, STATUS_NO_MATCH, 0},
      {"another subtype", 0, otherSubtype(), 152, STATUS_NO_MATCH, 0},
      {"another palette", 0, otherPalette(), 1192, STATUS_NO_MATCH, 0},
      {"no such pin", 2, ranges[1], 152, STATUS_NO_MATCH, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ULONG returned = 0;
    std::vector<UCHAR> out;
    EXPECT_EQ(d.intersect(k.pin, k.range.data(), k.range.size(), k.buffer, &out, &returned),
              k.status);
    EXPECT_EQ(returned, k.returned);
  }
}

// A matched range programs the mode: format code, window, then the rate that
// gives the asked interval; the answer carries the size and the chosen interval.
TEST_F(DriverTest, IntersectionProgramsTheCaptureMode) {
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  // The journal already holds the start's traffic. Remembering its length lets the trace below
  // begin with the intersection.
  const std::size_t mark = Camera().journal().size();
  std::vector<UCHAR> format;
  const auto asked = Asking(Ranges(d, 0)[0], 640, 480, 3'000'000);
  ASSERT_EQ(d.intersect(0, asked.data(), asked.size(), 1192, &format), STATUS_SUCCESS);
  auto all = Camera().journal();
  // Both iterators must come from the same copy of the journal, hence the named variable. In the
  // expected trace 1E00280 is the window with the height 0x1E0 = 480 in the upper half and the
  // width 0x280 = 640 in the lower. The offset is written as 0 before the new size and again after
  // it.
  std::vector<UsbRecord> since(all.begin() + std::ptrdiff_t(mark), all.end());
  // 640 x 480 x 8 bits take ((2457600 * 1,250,000) >> 10) / rate: 732,421 at the
  // slowest rate, below the 3,000,000 asked, so the slowest rate (4096). Then the
  // exposure limits are read for the exposure property's range.
  EXPECT_THAT(RegisterTrace(since),
              ElementsAre("W 1010=9", "W 1008=0", "W 1018=10001", "W 100C=1E00280", "W 1008=0",
                          "R 1040", "R 1048", "R 104C", "R 1050", "R 1050", "R 1050",
                          "W 1048=1000", "R 1010", "b 04A8+8"));
  // The size is asserted before the bytes are viewed as format structures, because those views
  // read whatever lies in the vector.
  ASSERT_EQ(format.size(), 1192u);
  const KS_VIDEOINFOHEADER& v = Info(format);
  auto* f = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format.data());
  EXPECT_EQ(f->DataFormat.FormatSize, 1192u);
  EXPECT_EQ(f->DataFormat.SampleSize, 640u * 480);
  EXPECT_EQ(v.bmiHeader.biSizeImage, 640u * 480);
  EXPECT_EQ(v.bmiHeader.biWidth, 640);
  EXPECT_EQ(v.bmiHeader.biHeight, -480);  // asked positive, answered top-down
  // 640 * 480 * 8 = 2,457,600 bits; times 1,250,000 and shifted right by 10 gives 3,000,000,000,
  // and divided by 4096 it is 732,421 after truncation. The product exceeds 32 bits, which is why
  // the constant is a ULL.
  const LONGLONG interval = ((2457600ULL * 1'250'000) >> 10) / 4096;
  EXPECT_EQ(v.AvgTimePerFrame, interval);
  // Frames a second are truncated before the multiplication: 80,000,000 / 732,421 = 109, times
  // 307,200 gives 33,484,800. Multiplying first would give a different number.
  EXPECT_EQ(v.dwBitRate, ULONG(80'000'000 / interval) * 640 * 480);
  EXPECT_EQ(Ext()->captureFrameInterval, interval);

  // The same again changes nothing but the rate.
  const std::size_t again = Camera().journal().size();
  // Code, window and subsampling are already in place, so their writes are absent from this trace.
  // The rate table is still read anew and the rate written again.
  ASSERT_EQ(d.intersect(0, asked.data(), asked.size(), 1192, &format), STATUS_SUCCESS);
  all = Camera().journal();
  EXPECT_THAT(RegisterTrace({all.begin() + std::ptrdiff_t(again), all.end()}),
              ElementsAre("R 1040", "R 1048", "R 104C", "R 1050", "R 1050", "R 1050",
                          "W 1048=1000", "R 1010", "b 04A8+8"));
}

// The rate whose interval lies within 1/128 of the asked one, from the slowest;
// between two rates the slower; beyond the table its end.
TEST_F(DriverTest, TransferRateChoice) {
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  // 1280 x 1024 x 8 bits: 12,800,000,000 / rate.
  auto interval = [](ULONG rate) { return LONGLONG(12'800'000'000LL / rate); };
  struct Case {
    LONGLONG asked;
    ULONG rate;
  };
  // The intervals work out to 3,125,000 for 4096, 1,562,500 for 8192 and 781,250 for 16384. The
  // tolerance at 4096 is 3,125,000 / 128 = 24,414, so 24,000 more still hits it; at 16384 it is
  // 6,103, so 6,000 less does.
  const Case cases[] = {
      {interval(4096), 4096},
      {interval(4096) + 24'000, 4096},  // within 1/128
      {2'000'000, 4096},                // between 4096 and 8192: the slower
      {interval(8192), 8192},
      {interval(16384) - 6'000, 16384},
      {interval(24576), 24576},
      {50'000'000, 4096},  // slower than any
      {100'000, 32768},    // faster than any
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.asked);
    std::vector<UCHAR> format;
    ASSERT_EQ(Intersect(d, 0, Asking(Ranges(d, 0)[0], 1280, 1024, k.asked), &format),
              STATUS_SUCCESS);
    EXPECT_EQ(Camera().peekRegister(0x1048), k.rate);
    // The answer names the interval of the chosen rate, not the asked one: a request for 2,000,000
    // comes back as 3,125,000.
    EXPECT_EQ(Info(format).AvgTimePerFrame, interval(k.rate));
  }
}

// The table port gives two rates a read; a count of 5 takes three reads. Tables
// that descend by more than 1/128, or count fewer than two, are refused.
TEST_F(DriverTest, RateTables) {
  struct Case {
    const char* name;
    std::vector<USHORT> rates;
    int portReads;
    bool usable;
  };
  // Port reads are half the count, rounded up, except that two rates need none. In "descending"
  // the step from 16384 to 8192 is far beyond the tolerance; in "within 1/128" the drop from 8192
  // to 8150 is 42, under the 64 allowed.
  const Case cases[] = {
      {"five rates", {4096, 8192, 12288, 16384, 32768}, 3, true},
      {"two rates", {4096, 32768}, 0, true},
      {"descending", {4096, 16384, 8192, 32768}, 2, false},
      {"within 1/128", {4096, 8192, 8150, 32768}, 2, true},
      {"a single rate in the count", {4096}, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SimCameraConfig c = DefaultCamera();
    // With one mode left, the first range is bound to belong to the mode whose rates are replaced.
    c.modes.resize(1);
    c.modes[0].rates = k.rates;
    HostDevice& d = NewDevice(c);
    ASSERT_EQ(Start(d), STATUS_SUCCESS);
    const std::size_t mark = Camera().journal().size();
    const auto range = Ranges(d, 0)[0];
    EXPECT_EQ(d.intersect(0, range.data(), range.size(), 1192, nullptr),
              k.usable ? STATUS_SUCCESS : STATUS_NO_MATCH);
    int reads = 0;
    auto all = Camera().journal();
    // Counts incoming vendor requests on the port's index from the mark on; each comparison adds 0
    // or 1.
    for (std::size_t i = mark; i < all.size(); ++i)
      reads += all[i].kind == UsbRecord::Kind::Vendor && all[i].in && all[i].index == 0x1050;
    EXPECT_EQ(reads, k.portReads);
    // A refused table leaves a count of 0, so no part of it stays in use.
    EXPECT_EQ(Ext()->rateCount, k.usable ? ULONG(k.rates.size()) : 0u);
    EndDevice();
  }
}

// Subsampling and offset asked through the private set are programmed by the
// next intersection; a window that would not fit falls back to no subsampling.
TEST_F(DriverTest, RequestedRegionIsProgrammed) {
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  // Builds a region with its word at 0 and the two numbers as x and y, and sends it as a device
  // property.
  auto set = [&](ULONG id, USHORT x, USHORT y) {
    BRCAM_REGION r{0, x, y};
    KSPROPERTY p = Property(PROPSETID_BRCAM_CAMERA, id, KSPROPERTY_TYPE_SET);
    return d.property(SRB_SET_DEVICE_PROPERTY, &p, sizeof p, &r, sizeof r);
  };
  ASSERT_EQ(set(KSPROPERTY_BRCAM_VIDEO_SUBSAMPLING, 2, 2), STATUS_SUCCESS);
  ASSERT_EQ(set(KSPROPERTY_BRCAM_VIDEO_OFFSET, 16, 8), STATUS_SUCCESS);
  std::vector<UCHAR> format;
  ASSERT_EQ(Intersect(d, 0, Asking(Ranges(d, 0)[0], 320, 256), &format), STATUS_SUCCESS);
  EXPECT_EQ(Camera().peekRegister(0x1018), 0x00020002u);
  // The window register is in sensor pixels: 320 x 256 at a subsampling of 2 covers 640 x 512.
  // Moved by 16 and 8 that still fits into 1280 x 1024. The image size below stays that of the
  // output, 320 * 256 bytes.
  EXPECT_EQ(Camera().peekRegister(0x100C), (512u << 16) | 640);
  EXPECT_EQ(Camera().peekRegister(0x1008), (8u << 16) | 16);
  EXPECT_EQ(Info(format).bmiHeader.biSizeImage, 320u * 256);

  // The full sensor cannot be read subsampled, nor moved.
  ASSERT_EQ(Intersect(d, 0, Asking(Ranges(d, 0)[0], 1280, 1024), &format), STATUS_SUCCESS);
  // At a subsampling of 2 this request would need 2560 x 2048 sensor pixels, so it is read at 1 by
  // 1 and from the origin.
  EXPECT_EQ(Camera().peekRegister(0x1018), 0x00010001u);
  EXPECT_EQ(Camera().peekRegister(0x1008), 0u);

  BRCAM_REGION r{};
  KSPROPERTY p = Property(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_VIDEO_SUBSAMPLING);
  ULONG returned = 0;
  ASSERT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &p, sizeof p, &r, sizeof r, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 8u);
  // After the fallback the property answers 1, not the 2 that was set above. The size of 8 is one
  // 4-byte word and two 2-byte numbers.
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(r.word, Camera().peekRegister(0x101C));
}

// Takes one agreed format through refused openings, a real opening, a second instance and the
// close, then does the same for the still pin and ends with a removed camera.
TEST_F(DriverTest, OpeningAndClosingPins) {
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  std::vector<UCHAR> format;
  ASSERT_EQ(Intersect(d, 0, Asking(Ranges(d, 0)[1], 256, 128, 100'000), &format), STATUS_SUCCESS);
  struct Case {
    const char* name;
    ULONG pin;
    std::function<void(std::vector<UCHAR>&)> change;
    NTSTATUS status;
  };
  // Each change breaks one thing in a format the driver itself produced, so the refusal can be
  // pinned to it. The cut record claims only the bare KSDATAFORMAT, which leaves no room for a
  // video header.
  const Case cases[] = {
      {"another image size", 0,
       [](auto& f) {
         reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(f.data())->VideoInfoHeader.bmiHeader
             .biSizeImage += 2;
       },
       STATUS_INVALID_PARAMETER},
      {"format record cut short", 0,
       [](auto& f) {
         reinterpret_cast<KSDATAFORMAT*>(f.data())->FormatSize = sizeof(KSDATAFORMAT);
       },
       STATUS_INVALID_PARAMETER},
      {"no such pin", 2, [](auto&) {}, STATUS_INVALID_PARAMETER},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh copy for each case keeps one change from leaking into the next, and leaves the good
    // format for the opening that follows.
    auto f = format;
    k.change(f);
    NTSTATUS s = 0;
    EXPECT_EQ(d.openStream(k.pin, f.data(), f.size(), &s), nullptr);
    EXPECT_EQ(s, k.status);
  }

  NTSTATUS s = 0;
  auto* stream = d.openStream(0, format.data(), format.size(), &s);
  ASSERT_NE(stream, nullptr);
  auto* pin = stream->extension<BRCAM_STREAM_EXTENSION>();
  EXPECT_EQ(pin->marker, BRCAM_STREAM_MARKER);
  EXPECT_EQ(pin->frameBytes, 256u * 128 * 2);
  EXPECT_EQ(pin->frameDuration, Info(format).AvgTimePerFrame);
  // The device extension points at the open pin's own extension. Closing the stream must clear
  // this pointer, as checked below, since the stream's memory goes with it.
  EXPECT_EQ(Ext()->captureStream, pin);
  EXPECT_EQ(stream->object().StreamHeaderMediaSpecific, sizeof(KS_FRAME_INFO));
  EXPECT_FALSE(stream->object().Pio);
  // A second instance of the pin is refused; an intersection leaves the camera alone.
  EXPECT_EQ(d.openStream(0, format.data(), format.size(), &s), nullptr);
  // While the capture pin is open an intersection still answers, but the journal must not grow:
  // programming another mode would change the size of the frames being delivered.
  const std::size_t mark = Camera().journal().size();
  std::vector<UCHAR> again;
  EXPECT_EQ(Intersect(d, 0, Asking(Ranges(d, 0)[0], 64, 64), &again), STATUS_SUCCESS);
  EXPECT_EQ(Camera().journal().size(), mark);
  EXPECT_EQ(d.closeStream(stream), STATUS_SUCCESS);
  EXPECT_EQ(Ext()->captureStream, nullptr);

  // The still pin reads into the requests' buffers.
  std::vector<UCHAR> still;
  ASSERT_EQ(Intersect(d, 1, Asking(Ranges(d, 1)[0], 64, 64), &still), STATUS_SUCCESS);
  auto* stillStream = d.openStream(1, still.data(), still.size(), &s);
  ASSERT_NE(stillStream, nullptr);
  EXPECT_TRUE(stillStream->object().Pio);
  // The still pin has a window register of its own at 0x400C, packed like the capture one at
  // 0x100C with the height in the upper half.
  EXPECT_EQ(Camera().peekRegister(0x400C), (64u << 16) | 64);
  EXPECT_EQ(d.closeStream(stillStream), STATUS_SUCCESS);

  // A camera that went away opens no pin.
  Camera().unplug();
  // The camera goes first and the device is told afterwards. The format is the one that opened the
  // pin earlier, so the refusal comes from the removal and not from the format.
  ASSERT_EQ(d.surpriseRemoval(), STATUS_SUCCESS);
  EXPECT_EQ(d.openStream(0, format.data(), format.size(), &s), nullptr);
  EXPECT_EQ(s, STATUS_DEVICE_REMOVED);
}

}  // namespace
}  // namespace brcam1test
