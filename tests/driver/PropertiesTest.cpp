// The property and event sets: value conversions, the table layouts, the
// parameter block behind VideoProcAmp, CameraControl and the private set,
// VideoControl, vendor requests, data sizes, privileges, the event mask with
// the interrupt transfer, device events and the still-request wait.
#include <map>
#include <set>
#include <thread>

#include "tests/driver/DriverFixture.h"

namespace brcam1test {
namespace {

using platform::kernel::HostSrb;
using platform::kernel::HostStream;
using platform::kernel::SimAlternate;
using platform::kernel::SimFault;
using platform::kernel::SrbHandle;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace clock = platform::kernel::clock;
namespace match = platform::kernel::match;

// Adds short forms of the property calls and table lookups to the driver fixture. They work on the
// fixture's current device, so a test calls Started before using them.
class PropertyTest : public DriverTest {
 protected:
  // A failed start is reported with EXPECT because the fatal ASSERT macros cannot be used in a
  // function that returns a value.
  HostDevice& Started(SimCameraConfig config = DefaultCamera()) {
    HostDevice& d = NewDevice(std::move(config));
    EXPECT_EQ(Start(d), STATUS_SUCCESS);
    return d;
  }
  NTSTATUS Get(const GUID& set, ULONG id, void* data, ULONG size, ULONG* returned = nullptr) {
    KSPROPERTY p = Property(set, id);
    return device_->property(SRB_GET_DEVICE_PROPERTY, &p, sizeof p, data, size, returned);
  }
  NTSTATUS Set(const GUID& set, ULONG id, void* data, ULONG size, bool privileged = false,
               ULONG* returned = nullptr) {
    KSPROPERTY p = Property(set, id, KSPROPERTY_TYPE_SET);
    return device_->property(SRB_SET_DEVICE_PROPERTY, &p, sizeof p, data, size, returned,
                             privileged);
  }
  // Searches the table the device handed out and returns null when the set is not offered. Callers
  // that dereference the result at once have checked beforehand that the set is there.
  const KSPROPERTY_SET* FindSet(const GUID& set) {
    const HW_STREAM_HEADER& h = device_->streamDescriptor()->StreamHeader;
    for (ULONG i = 0; i < h.NumDevPropArrayEntries; ++i)
      if (*h.DevicePropertiesArray[i].Set == set) return &h.DevicePropertiesArray[i];
    return nullptr;
  }
  // Keeps the table's order, so tests can check positions as well as presence. A set that is not
  // offered gives an empty list.
  std::vector<ULONG> Ids(const GUID& set) {
    std::vector<ULONG> ids;
    if (const KSPROPERTY_SET* s = FindSet(set))
      for (ULONG i = 0; i < s->PropertiesCount; ++i) ids.push_back(s->PropertyItem[i].PropertyId);
    return ids;
  }
  // Register accesses recorded since the given journal length. The copy is named so that both
  // iterators belong to the same vector.
  std::vector<std::string> Registers(std::size_t mark) {
    auto all = Camera().journal();
    return RegisterTrace({all.begin() + std::ptrdiff_t(mark), all.end()});
  }
  // Opens the still pin in a small 8-bit format.
  HostStream* OpenStill() {
    // The intersection comes first because the opening needs the complete format it returns. The
    // opening's status is dropped; a refusal shows as a null stream, which the caller must test.
    std::vector<UCHAR> format;
    EXPECT_EQ(Intersect(*device_, 1, Asking(Ranges(*device_, 1)[0], 64, 64), &format),
              STATUS_SUCCESS);
    NTSTATUS s = 0;
    return device_->openStream(1, format.data(), format.size(), &s);
  }
};

TEST(Conversions, ExposureAndGain) {
  // Raw values are microseconds and n is a power of two in seconds. The step to the next power
  // lies below the geometric middle: 700,000 already counts as 2^0, although 2^-0.5 s is about
  // 707,000, and 1,400,000 is the same 0.7 of 2 s. Zero has no logarithm and gets -21, one below
  // the -20 of a single microsecond.
  struct ToLog2 {
    ULONG raw;
    LONG n;
  };
  for (const ToLog2& k : {ToLog2{1'000'000, 0}, ToLog2{700'000, 0}, ToLog2{600'000, -1},
                          ToLog2{1'400'000, 1}, ToLog2{0, -21}, ToLog2{1, -20},
                          ToLog2{4'096'000'000u, 12}, ToLog2{0xFFFFFFFFu, 12}})
    EXPECT_EQ(ExposureToLog2(k.raw), k.n) << k.raw;
  // Fractions are dropped: 2^-19 s is 1.9 us and gives 1, and 2^-21 s gives 0. At the top 2^12 s =
  // 4,096,000,000 us is the largest power that fits 32 bits, so larger exponents stay there.
  struct FromLog2 {
    LONG n;
    ULONG raw;
  };
  for (const FromLog2& k : {FromLog2{0, 1'000'000}, FromLog2{3, 8'000'000}, FromLog2{-19, 1},
                            FromLog2{-21, 0}, FromLog2{20, 4'096'000'000u}, FromLog2{-40, 0}})
    EXPECT_EQ(Log2ToExposure(k.n), k.raw) << k.n;
  // Unity gain, 4096 raw, is 0 for the property, and one property step is 16 raw units: (5120 -
  // 4096) / 16 = 64, and back again 64 * 16 + 4096 = 5120. At -256 the raw value reaches 0.
  EXPECT_EQ(GainToProperty(4096), 0);
  EXPECT_EQ(GainToProperty(5120), 64);
  EXPECT_EQ(GainToProperty(2048), -128);  // below unity gain: negative, not a huge number
  EXPECT_EQ(GainFromProperty(64), 5120);
  EXPECT_EQ(GainFromProperty(-256), 0);
}

// The private set's parameter ids (KSPROPERTY_BRCAM_PARAMETER) and the
// exposure id reach the entries of the camera's parameter block.
TEST(ParameterEntries, PrivateIdsReachTheirEntries) {
  struct Span {
    ULONG firstId, lastId;
    LONG firstEntry;
  };
  // Each span runs on by one entry per id: id 5 lies two past id 3 and so reaches entry 18. Id 31
  // stands apart, as it leads to entry 10, the exposure that CameraControl also uses.
  const Span spans[] = {{0, 1, 13},   {2, 2, 15},   {3, 6, 16},   {9, 15, 20},
                        {21, 30, 27}, {33, 36, 37}, {39, 44, 41}, {31, 31, 10}};
  std::map<ULONG, LONG> expected;
  for (const Span& r : spans)
    for (ULONG id = r.firstId; id <= r.lastId; ++id)
      expected[id] = r.firstEntry + LONG(id - r.firstId);
  // Going up to 63 also covers the ids without an entry, which must give -1. Among them are 7, 8,
  // 16 to 20, 32, 37 and 38, the ids under which the default camera offers its other private
  // properties.
  for (ULONG id = 0; id < 64; ++id) {
    const auto it = expected.find(id);
    EXPECT_EQ(ParameterIndex(BrcamPropertySet::Camera, id), it == expected.end() ? -1 : it->second)
        << "id " << id;
  }
  std::set<ULONG> parameterIds;
  for (const KSPROPERTY_BRCAM_ID_RANGE& r : KSPROPERTY_BRCAM_PARAMETER)
    for (ULONG id = r.first; id <= r.last; ++id) parameterIds.insert(id);
  // The header's parameter ranges do not list the exposure id, so it is taken out before the two
  // sets are compared. This has to wait until the loop above has checked its entry.
  expected.erase(KSPROPERTY_BRCAM_EXPOSURE);
  std::set<ULONG> blockIds;
  for (const auto& [id, entry] : expected) blockIds.insert(id);
  EXPECT_EQ(parameterIds, blockIds);
  // The highest id must land on the last entry: 41 + (44 - 39) = 46, so the block holds 47
  // entries.
  EXPECT_EQ(ParameterIndex(BrcamPropertySet::Camera, 44), LONG(BRCAM_PARAMETER_COUNT) - 1);
}

// Checks the order of the sets, the order of ids inside them, the sizes of an item and the value
// records that describe ranges and defaults. Later lookups by index depend on these positions.
TEST_F(PropertyTest, TableLayoutOfTheDefaultCamera) {
  HostDevice& d = Started();
  const HW_STREAM_HEADER& h = d.streamDescriptor()->StreamHeader;
  ASSERT_EQ(h.NumDevPropArrayEntries, 5u);
  EXPECT_EQ(*h.DevicePropertiesArray[0].Set, PROPSETID_VIDCAP_VIDEOPROCAMP);
  EXPECT_EQ(*h.DevicePropertiesArray[1].Set, PROPSETID_VIDCAP_CAMERACONTROL);
  EXPECT_EQ(*h.DevicePropertiesArray[2].Set, PROPSETID_BRCAM_CAMERA);
  EXPECT_EQ(*h.DevicePropertiesArray[3].Set, PROPSETID_VIDCAP_VIDEOCONTROL);
  EXPECT_EQ(*h.DevicePropertiesArray[4].Set, PROPSETID_BRCAM_VENDOR_REQUEST);
  // Entries 0, 1, 10, 13, 15 and 16 exist.
  EXPECT_THAT(Ids(PROPSETID_VIDCAP_VIDEOPROCAMP), ElementsAre(0, 1, 9));
  // Exposure is the one id in this set. The same entry 10 appears again as id 31 in the private
  // set, once as a power of two and once in microseconds.
  EXPECT_THAT(Ids(PROPSETID_VIDCAP_CAMERACONTROL), ElementsAre(4));
  // The parameter ids come first, exposure ahead of the rest, and then the ids without an entry in
  // the block. That puts the camera information at index 7, where it is looked up below.
  EXPECT_THAT(Ids(PROPSETID_BRCAM_CAMERA),
              ElementsAre(31, 0, 2, 3, 7, 8, 16, 17, 20, 18, 19, 32, 38, 37));
  EXPECT_THAT(Ids(PROPSETID_VIDCAP_VIDEOCONTROL), ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(Ids(PROPSETID_BRCAM_VENDOR_REQUEST), ElementsAre(0));

  // The smallest property and data sizes are those of the whole 40-byte record, while the
  // serialized value is a single 4-byte number.
  const KSPROPERTY_ITEM& brightness = FindSet(PROPSETID_VIDCAP_VIDEOPROCAMP)->PropertyItem[0];
  EXPECT_EQ(brightness.MinProperty, 40u);
  EXPECT_EQ(brightness.MinData, 40u);
  EXPECT_EQ(brightness.SerializedSize, 4u);
  EXPECT_TRUE(brightness.GetSupported);
  EXPECT_TRUE(brightness.SetSupported);
  // The values record: a stepping range and one default, converted for gain and exposure.
  struct Expected {
    const KSPROPERTY_ITEM* item;
    LONG minimum, maximum, value;
  };
  // The gain's upper end follows from the conversion: 768 * 16 + 4096 is 16384 raw. Its default of
  // 0 is unity gain.
  const Expected expected[] = {
      {&brightness, -64, 64, 0},
      {&FindSet(PROPSETID_VIDCAP_VIDEOPROCAMP)->PropertyItem[2], 0, 768, 0},  // gain
      // Exposure 100 us .. 4 s, 20 ms: 2^-13, 2^2, 2^-6 seconds.
      {&FindSet(PROPSETID_VIDCAP_CAMERACONTROL)->PropertyItem[0], -13, 2, -6},
  };
  for (const Expected& e : expected) {
    const KSPROPERTY_VALUES* v = e.item->Values;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->PropTypeSet.Set, KSPROPTYPESETID_General);
    EXPECT_EQ(v->PropTypeSet.Id, VT_I4);
    ASSERT_EQ(v->MembersListCount, 2u);
    // The first list holds the range and the second the default; the flags tell them apart. A
    // stepping record is four 4-byte fields, which accounts for the 16 bytes.
    const KSPROPERTY_MEMBERSLIST& range = v->MembersList[0];
    EXPECT_EQ(range.MembersHeader.MembersFlags, KSPROPERTY_MEMBER_RANGES);
    EXPECT_EQ(range.MembersHeader.MembersSize, 16u);
    EXPECT_EQ(range.MembersHeader.MembersCount, 1u);
    auto* stepping = static_cast<const KSPROPERTY_STEPPING_LONG*>(range.Members);
    EXPECT_EQ(stepping->SteppingDelta, 1u);
    EXPECT_EQ(stepping->Bounds.SignedMinimum, e.minimum);
    EXPECT_EQ(stepping->Bounds.SignedMaximum, e.maximum);
    const KSPROPERTY_MEMBERSLIST& defaults = v->MembersList[1];
    EXPECT_EQ(defaults.MembersHeader.MembersFlags, KSPROPERTY_MEMBER_VALUES);
    EXPECT_EQ(defaults.MembersHeader.Flags, KSPROPERTY_MEMBER_FLAG_DEFAULT);
    EXPECT_EQ(defaults.MembersHeader.MembersSize, 4u);
    EXPECT_EQ(defaults.MembersHeader.MembersCount, 1u);
    EXPECT_EQ(*static_cast<const LONG*>(defaults.Members), e.value);
  }
  // A programmed mode rewrites the exposure range from the camera's limits.
  Camera().pokeRegister(0x04A8, 1'000'000);
  std::vector<UCHAR> format;
  ASSERT_EQ(Intersect(d, 0, Ranges(d, 0)[0], &format), STATUS_SUCCESS);
  // The lower limit was set to 1,000,000 us, which is 2^0 s, so the range now starts at 0 where it
  // started at -13. The extension keeps a pointer to the range, so the record is changed in place.
  EXPECT_EQ(Ext()->exposureRange->Bounds.SignedMinimum, 0);

  const KSPROPERTY_ITEM& info = FindSet(PROPSETID_BRCAM_CAMERA)->PropertyItem[7];
  EXPECT_EQ(info.PropertyId, KSPROPERTY_BRCAM_CAMERA_INFO);
  EXPECT_EQ(info.MinProperty, 24u);
  // A smallest data size of 0 lets a caller ask with a buffer that is too small and be told the
  // size it needs, as the "identity" row of the data size test does.
  EXPECT_EQ(info.MinData, 0u);
  EXPECT_TRUE(info.GetSupported);
  EXPECT_FALSE(info.SetSupported);

  ASSERT_EQ(h.NumDevEventArrayEntries, 2u);
  EXPECT_EQ(*h.DeviceEventsArray[0].Set, KSEVENTSETID_VIDCAPTOSTI);
  EXPECT_EQ(h.DeviceEventsArray[0].EventsCount, 1u);
  EXPECT_EQ(*h.DeviceEventsArray[1].Set, KSEVENTSETID_BRCAM_DEVICE);
  ASSERT_EQ(h.DeviceEventsArray[1].EventsCount, 3u);  // event sources 0x7
  EXPECT_EQ(h.DeviceEventsArray[1].EventItem[2].EventId, 2u);
}

// What the camera has decides what is offered.
TEST_F(PropertyTest, TablesFollowTheCamera) {
  struct Case {
    const char* name;
    std::function<void(SimCameraConfig&)> shape;
    std::vector<ULONG> privateIds;
    ULONG sets, eventSets;
    std::vector<ULONG> deviceEvents;
  };
  // Without the exposure entry the CameraControl set has nothing left in it and disappears, which
  // leaves four sets. Without the memory window it is just id 32 that goes.
  const Case cases[] = {
      {"no exposure entry",
       [](SimCameraConfig& c) { c.parameters[10].control = 0; },
       {0, 2, 3, 7, 8, 16, 17, 20, 18, 19, 32, 38, 37},
       4,
       2,
       {0, 1, 2}},
      {"no memory window",
       [](SimCameraConfig& c) { c.memoryWindow = false; },
       {31, 0, 2, 3, 7, 8, 16, 17, 20, 18, 19, 38, 37},
       5,
       2,
       {0, 1, 2}},
      {"one pin, no interrupt pipe",
       [](SimCameraConfig& c) {
         // Leaves the alternate setting with a single bulk endpoint. The second pin's ids 8 and 19
         // go, and so do 38 and 37 along with both event sets and the event routine. In the last
         // case the endpoints stay but the camera names no event sources, and one device event
         // remains.
         c.alternates[1].endpoints = {{0x81, USB_ENDPOINT_TYPE_BULK, 0}};
       },
       {31, 0, 2, 3, 7, 16, 17, 20, 18, 32},
       5,
       0,
       {}},
      {"no event sources",
       [](SimCameraConfig& c) { c.eventSources = 0; },
       {31, 0, 2, 3, 7, 8, 16, 17, 20, 18, 19, 32, 38, 37},
       5,
       2,
       {0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SimCameraConfig c = DefaultCamera();
    k.shape(c);
    HostDevice& d = Started(c);
    const HW_STREAM_HEADER& h = d.streamDescriptor()->StreamHeader;
    EXPECT_THAT(Ids(PROPSETID_BRCAM_CAMERA), ElementsAreArray(k.privateIds));
    EXPECT_EQ(h.NumDevPropArrayEntries, k.sets);
    ASSERT_EQ(h.NumDevEventArrayEntries, k.eventSets);
    std::vector<ULONG> events;
    // The second event set may be read only when both exist. Otherwise the list stays empty, which
    // is what the case without an interrupt pipe expects.
    if (k.eventSets == 2)
      for (ULONG i = 0; i < h.DeviceEventsArray[1].EventsCount; ++i)
        events.push_back(h.DeviceEventsArray[1].EventItem[i].EventId);
    EXPECT_EQ(events, k.deviceEvents);
    EXPECT_EQ(h.DeviceEventRoutine != nullptr, k.eventSets != 0);
    EndDevice();
  }
}

// Follows a value in both directions: the camera's raw number becomes property units on a read,
// and a write is converted back before it reaches the registers.
TEST_F(PropertyTest, VideoProcAmpAndCameraControl) {
  Started();
  KSPROPERTY_VIDEOPROCAMP_S s{};
  ULONG returned = 0;
  ASSERT_EQ(Get(PROPSETID_VIDCAP_CAMERACONTROL, 4, &s, sizeof s, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 40u);
  // 20,000 us lies between 2^-6 s = 15,625 us and 2^-5 s = 31,250 us and is rounded to the nearer
  // -6. The read is therefore coarser than the private exposure id, which returns 20000.
  EXPECT_EQ(s.Value, -6);  // 20 ms
  EXPECT_EQ(s.Flags, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
  EXPECT_EQ(s.Capabilities,
            KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO | KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);

  const std::size_t mark = Camera().journal().size();
  s.Value = 3;
  s.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO;
  ASSERT_EQ(Set(PROPSETID_VIDCAP_CAMERACONTROL, 4, &s, sizeof s, false, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 40u);
  // The control word with the automatic flag is written before the value. Both addresses follow
  // from entry 10 of the block: entries are 16 bytes apart from 0x0400, so 0x0400 + 10 * 16 =
  // 0x04A0, with the value 4 bytes in.
  EXPECT_THAT(Registers(mark), ElementsAre("W 04A0=4000", "W 04A4=7A1200"));  // 8,000,000 us
  ASSERT_EQ(Get(PROPSETID_VIDCAP_CAMERACONTROL, 4, &s, sizeof s), STATUS_SUCCESS);
  EXPECT_EQ(s.Value, 3);
  EXPECT_EQ(s.Flags, KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO);

  s = {};
  s.Value = 64;
  s.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
  ASSERT_EQ(Set(PROPSETID_VIDCAP_VIDEOPROCAMP, 9, &s, sizeof s), STATUS_SUCCESS);
  // Gain 64 becomes 5120 raw. The address is the value field of entry 15, 0x04F0 + 4, so this
  // property and private id 2 share one entry.
  EXPECT_EQ(Camera().peekRegister(0x04F4), 5120u);
  ASSERT_EQ(Get(PROPSETID_VIDCAP_VIDEOPROCAMP, 1, &s, sizeof s), STATUS_SUCCESS);
  EXPECT_EQ(s.Value, 32);  // contrast as it is
  EXPECT_EQ(s.Capabilities, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
  // Hue (entry 2) is not there; neither is a set of no known kind.
  EXPECT_EQ(Get(PROPSETID_VIDCAP_VIDEOPROCAMP, 2, &s, sizeof s), STATUS_NOT_SUPPORTED);
  // The first refusal is for an id inside a known set that the camera has no entry for; this one
  // is for a set the driver does not handle as a device property.
  EXPECT_EQ(Get(KSPROPSETID_Connection, 0, &s, sizeof s), STATUS_NOT_SUPPORTED);
}

// Every property refuses a buffer too small for its record.
TEST_F(PropertyTest, DataSizesAreChecked) {
  Started();
  struct Case {
    const char* name;
    bool set;
    GUID propertySet;
    ULONG id;
    ULONG size;
    NTSTATUS status;
    ULONG returned;
  };
  const GUID camera = PROPSETID_BRCAM_CAMERA, procAmp = PROPSETID_VIDCAP_VIDEOPROCAMP;
  // In the private set a short read reports an overflow and the size needed, while a short write
  // reports that the buffer is too small and a size of 0. VideoProcAmp answers a short read like a
  // short write. A parameter may be read in part: 8 bytes bring back the control word and the
  // value.
  const Case cases[] = {
      {"region get", false, camera, KSPROPERTY_BRCAM_VIDEO_OFFSET, 7, STATUS_BUFFER_OVERFLOW, 8},
      {"region set", true, camera, KSPROPERTY_BRCAM_VIDEO_OFFSET, 7, STATUS_BUFFER_TOO_SMALL, 0},
      {"subsampling set", true, camera, KSPROPERTY_BRCAM_VIDEO_SUBSAMPLING, 4,
       STATUS_BUFFER_TOO_SMALL, 0},
      {"identity", false, camera, KSPROPERTY_BRCAM_CAMERA_INFO, 15, STATUS_BUFFER_OVERFLOW, 16},
      {"event mask set", true, camera, KSPROPERTY_BRCAM_EVENT_MASK, 4, STATUS_BUFFER_TOO_SMALL, 0},
      {"parameter set", true, camera, 0, 7, STATUS_BUFFER_TOO_SMALL, 0},
      {"parameter get, part of it", false, camera, 0, 8, STATUS_SUCCESS, 8},
      {"still-request wait", true, camera, KSPROPERTY_BRCAM_WAIT_STILL_REQUEST, 4,
       STATUS_BUFFER_TOO_SMALL, 0},
      {"VideoProcAmp get", false, procAmp, 0, 39, STATUS_BUFFER_TOO_SMALL, 0},
      {"VideoProcAmp set", true, procAmp, 0, 39, STATUS_BUFFER_TOO_SMALL, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<UCHAR> data(k.size, 0);
    // Starting from 99 makes the expected 0 meaningful, since it can only come from the call.
    ULONG returned = 99;
    KSPROPERTY p = Property(k.propertySet, k.id, k.set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET);
    EXPECT_EQ(device_->property(k.set ? SRB_SET_DEVICE_PROPERTY : SRB_GET_DEVICE_PROPERTY, &p,
                                sizeof p, data.data(), k.size, &returned),
              k.status);
    EXPECT_EQ(returned, k.returned);
  }
  // VideoControl records carry the stream index in the property.
  KSPROPERTY_VIDEOCONTROL_CAPS_S caps{};
  caps.Property = Property(PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_CAPS);
  caps.StreamIndex = 1;
  // The data is one byte short of the 32-byte record here. The next call has enough data but
  // passes only the 24 bytes of the KSPROPERTY, so the stream index behind it is not part of the
  // input.
  EXPECT_EQ(device_->property(SRB_GET_DEVICE_PROPERTY, &caps, sizeof caps, &caps, 31),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(device_->property(SRB_GET_DEVICE_PROPERTY, &caps, 24, &caps, sizeof caps),
            STATUS_BUFFER_TOO_SMALL);
}

// Walks through the private ids, from the read-only ones to the ones that change state. The order
// matters towards the end, where an open pin is needed for the busy answers and a closed one for
// the reset.
TEST_F(PropertyTest, PrivateSet) {
  HostDevice& d = Started();
  BRCAM_CAMERA_INFO info{};
  ULONG returned = 0;
  ASSERT_EQ(Get(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_CAMERA_INFO, &info, sizeof info, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(info.cameraId, 0x0150u);
  EXPECT_EQ(info.serialNumber, 123456u);
  EXPECT_EQ(info.fpgaVersion, 0x00020105u);
  EXPECT_EQ(info.interfaceVersion, 0x0501014Eu);
  EXPECT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_CAMERA_INFO, &info, sizeof info),
            STATUS_NOT_SUPPORTED);

  BRCAM_USB_SPEED speed{};
  ASSERT_EQ(Get(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_USB_SPEED, &speed, sizeof speed),
            STATUS_SUCCESS);
  EXPECT_EQ(speed.speed, 2u);

  // Parameter ids read and write whole entries (the camera keeps its own bits).
  BRCAM_PARAMETER_ENTRY entry{};
  ASSERT_EQ(Get(PROPSETID_BRCAM_CAMERA, 0, &entry, sizeof entry, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 16u);
  EXPECT_EQ(entry.control, 0x80000000u);
  EXPECT_EQ(entry.value, 1);
  EXPECT_EQ(entry.maximum, 3);
  entry.control = 0;
  entry.value = 2;
  const std::size_t mark = Camera().journal().size();
  ASSERT_EQ(Set(PROPSETID_BRCAM_CAMERA, 0, &entry, sizeof entry, false, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 16u);
  // Only the first 8 bytes of the entry are written, its control word and its value; the limits
  // behind them are left alone although the call reports all 16 bytes. Private id 0 is entry 13,
  // and 0x0400 + 13 * 16 = 0x04D0.
  EXPECT_THAT(Registers(mark), ElementsAre("B 04D0+8"));
  ASSERT_EQ(Get(PROPSETID_BRCAM_CAMERA, 0, &entry, sizeof entry), STATUS_SUCCESS);
  EXPECT_EQ(entry.value, 2);
  EXPECT_EQ(entry.control, 0x80000000u);
  // Id 4 maps to entry 17, which this camera does not have, while id 50 maps to no entry at all.
  // Both give the same status.
  EXPECT_EQ(Get(PROPSETID_BRCAM_CAMERA, 4, &entry, sizeof entry), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(Get(PROPSETID_BRCAM_CAMERA, 50, &entry, sizeof entry), STATUS_NOT_SUPPORTED);

  // The exposure in microseconds makes the transfer rates be read again.
  std::vector<UCHAR> format;
  ASSERT_EQ(Intersect(d, 0, Ranges(d, 0)[0], &format), STATUS_SUCCESS);
  // The intersection before this loads the rate table. Without a count above zero here, the zero
  // expected after the exposure is set would prove nothing.
  ASSERT_NE(Ext()->rateCount, 0u);
  ASSERT_EQ(Get(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_EXPOSURE, &entry, sizeof entry),
            STATUS_SUCCESS);
  EXPECT_EQ(entry.value, 20000);
  entry.value = 5000;
  ASSERT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_EXPOSURE, &entry, sizeof entry),
            STATUS_SUCCESS);
  // Both the count and the capture pin's highest rate are dropped, because a new exposure may
  // change which rates the camera allows. The next use reads them again.
  EXPECT_EQ(Ext()->rateCount, 0u);
  EXPECT_EQ(Ext()->captureMaxRate, 0u);
  EXPECT_EQ(Camera().peekRegister(0x04A4), 5000u);

  // Subsampling: not zero, not while the pin is open.
  BRCAM_REGION region{0, 0, 2};
  EXPECT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_VIDEO_SUBSAMPLING, &region, sizeof region),
            STATUS_INVALID_PARAMETER);
  NTSTATUS s = 0;
  HostStream* stream = d.openStream(0, format.data(), format.size(), &s);
  ASSERT_NE(stream, nullptr);
  region = {0, 2, 2};
  EXPECT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_VIDEO_SUBSAMPLING, &region, sizeof region),
            STATUS_DEVICE_BUSY);
  // The still pin is closed, so its subsampling may change while the capture pin streams. The
  // value is kept in the extension as a request.
  EXPECT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_STILL_SUBSAMPLING, &region, sizeof region),
            STATUS_SUCCESS);
  EXPECT_EQ(Ext()->requestedStillSubsampleX, 2u);

  // Reset: privileged, and only with no pin open.
  EXPECT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_RESET, nullptr, 0),
            STATUS_PRIVILEGE_NOT_HELD);
  // The privilege is checked ahead of the pins: the same call without it, also made with the pin
  // open, was refused for the privilege.
  EXPECT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_RESET, nullptr, 0, true),
            STATUS_UNSUCCESSFUL);
  EXPECT_EQ(d.closeStream(stream), STATUS_SUCCESS);
  const std::size_t beforeReset = Camera().journal().size();
  EXPECT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_RESET, nullptr, 0, true), STATUS_SUCCESS);
  EXPECT_THAT(Registers(beforeReset), ElementsAre("W 0000=FFFFFFFF"));
  // The camera forgets its settings on a reset, so what the driver remembered about them goes too:
  // the agreed format, the rate table, and the still subsampling of 2 set above, which returns to
  // 1.
  EXPECT_EQ(Ext()->captureFormat, nullptr);
  EXPECT_EQ(Ext()->requestedStillSubsampleX, 1u);
  EXPECT_EQ(Ext()->rateTable, nullptr);
}

// The memory block is written by privileged callers only, at most 256 bytes of
// it, and reads back what was written.
TEST_F(PropertyTest, MemoryBlock) {
  Started();
  // 300 bytes is above the limit of 256, so one write tests both the privilege and the cut. The
  // factor 3 is odd, so the first 256 bytes all differ and a shifted byte would be noticed.
  std::vector<UCHAR> block(300);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = UCHAR(i * 3);
  EXPECT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_MEMORY_BLOCK, block.data(), 300),
            STATUS_PRIVILEGE_NOT_HELD);
  EXPECT_TRUE(Camera().memoryWindow().empty());
  ASSERT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_MEMORY_BLOCK, block.data(), 300, true),
            STATUS_SUCCESS);
  const std::vector<UCHAR> written(block.begin(), block.begin() + 256);
  EXPECT_EQ(Camera().memoryWindow().at(0), written);
  // The size kept is that of the part written, not the 300 bytes offered. A later read with room
  // for only 100 is told 256 and gets an overflow.
  EXPECT_EQ(Ext()->memoryBlockSize, 256u);
  std::vector<UCHAR> back(256);
  ULONG returned = 0;
  EXPECT_EQ(Get(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_MEMORY_BLOCK, back.data(), 100, &returned),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(returned, 256u);
  ASSERT_EQ(Get(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_MEMORY_BLOCK, back.data(), 256, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(back, written);
  // A shorter block replaces it.
  ASSERT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_MEMORY_BLOCK, block.data(), 10, true),
            STATUS_SUCCESS);
  EXPECT_EQ(Ext()->memoryBlockSize, 10u);
}

TEST_F(PropertyTest, VideoControl) {
  HostDevice& d = Started();
  // The largest of the VideoControl property records; all hold the stream index
  // right after the KSPROPERTY.
  auto property = [](ULONG id, ULONG stream, ULONG flags = KSPROPERTY_TYPE_GET) {
    // One record type serves each request; the input size passed with it, 32, 40 or 56 bytes, says
    // how much of it counts.
    KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S p{};
    p.Property = Property(PROPSETID_VIDCAP_VIDEOCONTROL, id, flags);
    p.StreamIndex = stream;
    return p;
  };
  // Before any mode was programmed the rates are those of the camera's mode 0
  // as it stands: 1280 x 1024, 16 bits.
  auto p = property(KSPROPERTY_VIDEOCONTROL_FRAME_RATES, 0);
  // The answer is an 8-byte list header followed by five 8-byte intervals, one for each rate in
  // the table.
  std::vector<UCHAR> before(8 + 8 * 5);
  ASSERT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &p, 40, before.data(), ULONG(before.size())),
            STATUS_SUCCESS);
  // Here the multiplication comes before the divisions, so the slowest rate gives exactly
  // 6,250,000. The data range of the same mode gives 6,248,960 because it divides first.
  EXPECT_EQ(reinterpret_cast<LONGLONG*>(before.data() + 8)[0],
            16LL * 1280 * 1024 * 10'000'000 / 8192 / 4096);
  EXPECT_EQ(Ext()->captureRate, 16384u);

  KSPROPERTY_VIDEOCONTROL_CAPS_S caps{};
  p = property(KSPROPERTY_VIDEOCONTROL_CAPS, 1);
  ASSERT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &p, 32, &caps, sizeof caps), STATUS_SUCCESS);
  // 12 is the external trigger enable, 4, together with the trigger, 8. Only the still stream has
  // these abilities; the capture stream's request is refused next.
  EXPECT_EQ(caps.VideoControlCaps, 12u);
  p = property(KSPROPERTY_VIDEOCONTROL_CAPS, 0);
  EXPECT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &p, 32, &caps, sizeof caps), STATUS_NOT_SUPPORTED);

  KSPROPERTY_VIDEOCONTROL_MODE_S mode{};
  ULONG returned = 0;
  p = property(KSPROPERTY_VIDEOCONTROL_MODE, 1);
  EXPECT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &p, 32, &mode, 0, &returned),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(returned, 32u);
  ASSERT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &p, 32, &mode, sizeof mode), STATUS_SUCCESS);
  EXPECT_EQ(mode.Mode, 12);
  // Both streams accept the mode, but it reaches the camera only for the still stream: the capture
  // stream must succeed without a register write.
  for (ULONG stream : {0u, 1u}) {
    const std::size_t mark = Camera().journal().size();
    mode.StreamIndex = stream;
    mode.Mode = KS_VideoControlFlag_ExternalTriggerEnable | KS_VideoControlFlag_Trigger;
    p = property(KSPROPERTY_VIDEOCONTROL_MODE, stream, KSPROPERTY_TYPE_SET);
    ASSERT_EQ(d.property(SRB_SET_DEVICE_PROPERTY, &p, 32, &mode, sizeof mode), STATUS_SUCCESS);
    EXPECT_EQ(Registers(mark), stream == 1 ? std::vector<std::string>{"W 0218=3"}
                                           : std::vector<std::string>{});
  }

  // Frame rates of the programmed capture mode: 1280 x 1024 x 8 bits.
  std::vector<UCHAR> format;
  // 1,562,500 is exactly the interval of rate 8192, so the rate in force differs from both the
  // camera's initial 16384 and the ends of the table.
  ASSERT_EQ(Intersect(d, 0, Asking(Ranges(d, 0)[0], 1280, 1024, 1'562'500), &format),
            STATUS_SUCCESS);
  // Works out to 12,800,000,000, so that dividing by a rate gives the interval in units of 100 ns.
  const LONGLONG k = 8LL * 1280 * 1024 * 10'000'000 / 8192;
  KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S actual{};
  p = property(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, 0);
  EXPECT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &p, 56, &actual, 0, &returned),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(returned, 56u);
  EXPECT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &p, 56, &actual, 55), STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &p, 56, &actual, sizeof actual), STATUS_SUCCESS);
  EXPECT_EQ(actual.CurrentActualFrameRate, k / 8192);
  // Despite the names both members hold intervals. The largest available rate therefore shows as
  // the smallest number: 12,800,000,000 / 32768 = 390,625, against 1,562,500 for the current one.
  EXPECT_EQ(actual.CurrentMaxAvailableFrameRate, k / 32768);
  p = property(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, 1);
  EXPECT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &p, 56, &actual, sizeof actual),
            STATUS_NOT_SUPPORTED);

  p = property(KSPROPERTY_VIDEOCONTROL_FRAME_RATES, 0);
  const ULONG needed = 8 + 8 * 5;
  EXPECT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &p, 40, nullptr, 0, &returned),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(returned, needed);
  std::vector<UCHAR> rates(needed);
  EXPECT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &p, 40, rates.data(), needed - 1),
            STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &p, 40, rates.data(), needed, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, needed);
  auto* list = reinterpret_cast<KSMULTIPLE_ITEM*>(rates.data());
  // The list's size counts its own 8-byte header as well as the five intervals: 8 + 40 = 48.
  EXPECT_EQ(list->Size, needed);
  EXPECT_EQ(list->Count, 5u);
  auto* intervals = reinterpret_cast<LONGLONG*>(list + 1);
  const ULONG table[] = {4096, 8192, 16384, 24576, 32768};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(intervals[i], k / table[i]);  // longest first
}

// Reads and then writes the camera's vendor memory, trying each direction first without the
// privilege and with a buffer shorter than the asked length.
TEST_F(PropertyTest, VendorRequests) {
  HostDevice& d = Started();
  Camera().setVendorMemory(0x0120, {1, 2, 3, 4, 5});
  BRCAM_VENDOR_REQUEST_S request{};
  request.Property = Property(PROPSETID_BRCAM_VENDOR_REQUEST, 0);
  request.wIndex = 0x0120;
  request.length = 5;
  std::vector<UCHAR> data(5);
  ULONG returned = 0;
  EXPECT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &request, sizeof request, data.data(), 5),
            STATUS_PRIVILEGE_NOT_HELD);
  EXPECT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &request, sizeof request, data.data(), 4,
                       &returned, true),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(returned, 5u);
  // The request is cut one byte short of its record, so its length field cannot be relied on. This
  // is refused although the data buffer is large enough.
  EXPECT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &request, 31, data.data(), 5, nullptr, true),
            STATUS_BUFFER_TOO_SMALL);
  ASSERT_EQ(d.property(SRB_GET_DEVICE_PROPERTY, &request, sizeof request, data.data(), 5,
                       &returned, true),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 5u);
  EXPECT_THAT(data, ElementsAre(1, 2, 3, 4, 5));

  request.Property.Flags = KSPROPERTY_TYPE_SET;
  request.wIndex = 0x0200;
  request.length = 3;
  data = {9, 8, 7};
  EXPECT_EQ(d.property(SRB_SET_DEVICE_PROPERTY, &request, sizeof request, data.data(), 3),
            STATUS_PRIVILEGE_NOT_HELD);
  EXPECT_EQ(d.property(SRB_SET_DEVICE_PROPERTY, &request, sizeof request, data.data(), 2, nullptr,
                       true),
            STATUS_BUFFER_TOO_SMALL);
  // Neither refused write may have touched the camera, so the three bytes still read as zero
  // before the accepted one.
  EXPECT_EQ(Camera().vendorMemory(0x0200, 3), std::vector<UCHAR>(3, 0));
  ASSERT_EQ(d.property(SRB_SET_DEVICE_PROPERTY, &request, sizeof request, data.data(), 3, &returned,
                       true),
            STATUS_SUCCESS);
  EXPECT_EQ(Camera().vendorMemory(0x0200, 3), data);
  request.Property.Id = 1;
  EXPECT_EQ(d.property(SRB_SET_DEVICE_PROPERTY, &request, sizeof request, data.data(), 3, nullptr,
                       true),
            STATUS_NOT_SUPPORTED);
}

// A failed vendor read still reports the asked length, with the failure as
// its status; a failed write reports nothing.
TEST_F(PropertyTest, FailedVendorRequests) {
  HostDevice& d = Started();
  struct Case {
    const char* name;
    bool in;
    // The fault hits vendor requests of the case's direction. In the short ones 2 of the 5 bytes
    // move, yet the read reports 5 and not 2.
    SimFault fault;
    ULONG shortLength;
    ULONG returned;
  } cases[] = {
      {"read, transaction error", true, SimFault::TransactionError, 0, 5},
      {"read, short", true, SimFault::ShortTransfer, 2, 5},
      {"write, transaction error", false, SimFault::TransactionError, 0, 0},
      {"write, short", false, SimFault::ShortTransfer, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BRCAM_VENDOR_REQUEST_S request{};
    request.Property = Property(PROPSETID_BRCAM_VENDOR_REQUEST, KSPROPERTY_BRCAM_VENDOR_REQUEST,
                                c.in ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET);
    request.wIndex = 0x0120;
    request.length = 5;
    std::vector<UCHAR> data(5, 0xAA);
    Camera().injectFault({match::vendor(BRCAM_REQUEST_VENDOR, c.in), c.fault, c.shortLength});
    // A value no case expects, so that a count left unwritten would be caught.
    ULONG returned = 12345;
    const NTSTATUS status = d.property(c.in ? SRB_GET_DEVICE_PROPERTY : SRB_SET_DEVICE_PROPERTY,
                                       &request, sizeof request, data.data(), 5, &returned, true);
    // Removed as soon as the request is back, so that it cannot strike a request of the next case.
    Camera().clearFaults();
    EXPECT_FALSE(NT_SUCCESS(status)) << std::hex << status;
    EXPECT_EQ(returned, c.returned);
  }
}

// The event mask starts the interrupt transfer and enables the camera's
// events; they arrive as device events; clearing the bits stops it again.
TEST_F(PropertyTest, EventMaskAndTheInterruptTransfer) {
  HostDevice& d = Started();
  // The first argument picks an event set by its index, here the camera's own set. Listening alone
  // sends nothing to the camera; the mask set below does.
  ASSERT_EQ(d.enableDeviceEvent(1, true), STATUS_SUCCESS);
  EXPECT_EQ(Ext()->cameraEventCount, 1u);
  const std::size_t mark = Camera().journal().size();
  BRCAM_EVENT_MASK mask{BRCAM_EVENT_MASK_ENABLE, 0x5};
  ASSERT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_EVENT_MASK, &mask, sizeof mask),
            STATUS_SUCCESS);
  EXPECT_THAT(Registers(mark), ElementsAre("W 0224=5"));
  EXPECT_EQ(Camera().enabledEvents(), 0x5u);
  // The interrupt endpoint belongs to alternate setting 1, so the interface has to be switched
  // before the transfer can be pending.
  EXPECT_EQ(Camera().currentAlternate(), 1);
  EXPECT_EQ(Ext()->eventTransferActive, 1);
  EXPECT_EQ(Camera().pendingTransfers(), 1);

  Camera().raiseEvents(0x6);  // bit 1 is not enabled
  // The event arrives on another thread, so the test polls in real time and gives up after 30
  // seconds instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (d.events().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto events = d.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].set, KSEVENTSETID_BRCAM_DEVICE);
  // 0x6 raises bits 1 and 2. The mask 0x5 lets bit 2 through, and the event id is the bit's
  // number.
  EXPECT_EQ(events[0].id, 2u);

  BRCAM_EVENT_MASK got{};
  ASSERT_EQ(Get(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_EVENT_MASK, &got, sizeof got),
            STATUS_SUCCESS);
  EXPECT_EQ(got.events, 0x5u);

  const std::size_t before = Camera().journal().size();
  // Without the enable flag the same bits are switched off, through a register of their own:
  // 0x0228 instead of 0x0224.
  mask = {0, 0x5};
  ASSERT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_EVENT_MASK, &mask, sizeof mask),
            STATUS_SUCCESS);
  EXPECT_THAT(Registers(before), ElementsAre("W 0228=5"));
  // When no bit is left, the transfer is cancelled, its request block is released and the
  // interface goes back to setting 0. Nothing may stay pending, since a completion would then find
  // no block.
  EXPECT_EQ(Ext()->eventTransferActive, 0);
  EXPECT_EQ(Ext()->eventUrb, nullptr);
  EXPECT_EQ(Ext()->enabledEvents, 0u);
  EXPECT_EQ(Camera().pendingTransfers(), 0);
  EXPECT_EQ(Camera().currentAlternate(), 0);
  EXPECT_EQ(d.enableDeviceEvent(1, false), STATUS_SUCCESS);
}

// A camera that names no event sources has a fixed mask. Setting and clearing it must succeed as
// usual but write no register.
TEST_F(PropertyTest, FixedEventMaskWritesNoRegister) {
  SimCameraConfig c = DefaultCamera();
  c.eventSources = 0;
  Started(c);
  EXPECT_EQ(Ext()->fixedEventMask, 1);
  const std::size_t mark = Camera().journal().size();
  BRCAM_EVENT_MASK mask{BRCAM_EVENT_MASK_ENABLE, 0x1};
  ASSERT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_EVENT_MASK, &mask, sizeof mask),
            STATUS_SUCCESS);
  mask.control = 0;
  ASSERT_EQ(Set(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_EVENT_MASK, &mask, sizeof mask),
            STATUS_SUCCESS);
  EXPECT_TRUE(Registers(mark).empty());
}

TEST_F(PropertyTest, DeviceEventRoutine) {
  HostDevice& d = Started();
  // There are two event sets, with the indexes 0 and 1, so 2 is just past the end.
  EXPECT_EQ(d.enableDeviceEvent(2, true), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(d.enableDeviceEvent(0, true), STATUS_SUCCESS);
  EXPECT_EQ(Ext()->stillEventCount, 1u);
  EXPECT_EQ(Ext()->cameraEventCount, 1u);  // both follow every device event
  ASSERT_EQ(d.enableDeviceEvent(0, false), STATUS_SUCCESS);
  EXPECT_EQ(Ext()->stillEventCount, 0u);
  Camera().unplug();
  ASSERT_EQ(d.surpriseRemoval(), STATUS_SUCCESS);
  // The routine can still be called after the removal, and must answer with the removed status
  // instead of counting another listener.
  EXPECT_EQ(d.enableDeviceEvent(0, true), STATUS_DEVICE_REMOVED);
}

// The still-request wait: at once without a running still pin; else until a
// still read request arrives, the time-out passes, or the pin stops or goes away,
// without holding the device mutex meanwhile.
TEST_F(PropertyTest, StillRequestWait) {
  // Submits the wait without blocking the test, so that something else can wake it. The time-out
  // is in microseconds, and -1 sets no limit.
  auto waitOn = [](HostDevice& device, LONG microseconds) {
    return device.submit(SRB_SET_DEVICE_PROPERTY, [microseconds](HostSrb& r) {
      KSPROPERTY p = Property(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_WAIT_STILL_REQUEST,
                              KSPROPERTY_TYPE_SET);
      BRCAM_WAIT_STILL w{0, microseconds};
      // The property and the time-out are locals of this lambda, while the request lives on after
      // it returns. They are copied into the request's own vectors, and the pointers are taken
      // only once those are filled.
      r.input.assign(reinterpret_cast<UCHAR*>(&p), reinterpret_cast<UCHAR*>(&p) + sizeof p);
      r.buffer.assign(reinterpret_cast<UCHAR*>(&w), reinterpret_cast<UCHAR*>(&w) + sizeof w);
      r.property.Property = reinterpret_cast<KSPROPERTY*>(r.input.data());
      r.property.PropertyInfo = r.buffer.data();
      r.property.PropertyInputSize = sizeof p;
      r.property.PropertyOutputSize = sizeof w;
      r.srb.CommandData.PropertyInfo = &r.property;
    });
  };
  // Nothing to wait for, at once: a camera without a still pin, a still pin not open.
  {
    // The same one-pin shape as in the table test. The block ends the handle's life before the
    // next device is made.
    SimCameraConfig onePin = DefaultCamera();
    onePin.alternates[1].endpoints = {{0x81, USB_ENDPOINT_TYPE_BULK, 0}};
    SrbHandle none = waitOn(Started(onePin), -1);
    ASSERT_TRUE(none->wait());
    EXPECT_EQ(none->status(), STATUS_SUCCESS);
  }
  HostDevice& d = Started();
  auto wait = [&](LONG microseconds) { return waitOn(d, microseconds); };
  auto none = wait(-1);
  ASSERT_TRUE(none->wait());
  EXPECT_EQ(none->status(), STATUS_SUCCESS);

  HostStream* still = OpenStill();
  ASSERT_NE(still, nullptr);
  ASSERT_EQ(still->setState(KSSTATE_RUN), STATUS_SUCCESS);
  // The stream's extension gives access to the counters and the waiting flag that the rest of the
  // test watches.
  BRCAM_STREAM_EXTENSION* pin = still->extension<BRCAM_STREAM_EXTENSION>();
  // The start takes a still that finds no request; it must not take ours.
  const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (FramesWithoutRequest(pin) == 0 && std::chrono::steady_clock::now() < started)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Once this still has been counted, no other is on its way, and a read queued later stays queued
  // until the test removes it.
  ASSERT_EQ(FramesWithoutRequest(pin), 1u);
  auto waitingNow = [&] {
    // Submitting a wait does not mean it has begun. Polling the flag makes sure that the event
    // meant to wake it comes after the wait has started; otherwise the request might end by the
    // path for nothing to wait for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Set and cleared atomically by the waiting request's thread.
    auto waiting = [&] { return __atomic_load_n(&pin->waitingForStillRequest, __ATOMIC_SEQ_CST); };
    while (!waiting() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return waiting() != 0;
  };

  // Bounded by its time-out.
  const LONGLONG before = clock::now();
  auto timed = wait(5000);
  ASSERT_TRUE(timed->wait());
  // 5000 us is 5 ms on the simulated clock. The time passed may be longer, so only the lower bound
  // is checked.
  EXPECT_EQ(timed->status(), STATUS_TIMEOUT);
  EXPECT_GE(clock::now() - before, clock::milliseconds(5));

  // Woken by a still read request; meanwhile other device requests go on.
  SrbHandle woken;
  {
    platform::kernel::ClockHold hold;
    woken = wait(-1);
    ASSERT_TRUE(waitingNow());
    BRCAM_CAMERA_INFO info{};
    EXPECT_EQ(Get(PROPSETID_BRCAM_CAMERA, KSPROPERTY_BRCAM_CAMERA_INFO, &info, sizeof info),
              STATUS_SUCCESS);
    // The information request above has completed while this one is still waiting, which it could
    // not do if the wait held the device mutex.
    EXPECT_FALSE(woken->done());
    auto read = still->read(64 * 64);
    ASSERT_TRUE(woken->wait());
  }
  EXPECT_EQ(woken->status(), STATUS_SUCCESS);

  // A request already queued: at once.
  auto queued = wait(-1);
  ASSERT_TRUE(queued->wait());
  EXPECT_EQ(queued->status(), STATUS_SUCCESS);

  // Woken by the pin's stop.
  SrbHandle stopped;
  {
    platform::kernel::ClockHold hold;
    // The read from the block before is still queued, and a wait would end at once because of it.
    // This stop hands it back, so the wait submitted after the restart really has to wait.
    ASSERT_EQ(still->setState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(still->setState(KSSTATE_RUN), STATUS_SUCCESS);
    stopped = wait(-1);
    ASSERT_TRUE(waitingNow());
    ASSERT_EQ(still->setState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_TRUE(stopped->wait());
  }
  // A stop is told apart from an arriving request: this ends as cancelled, the earlier one as a
  // success.
  EXPECT_EQ(stopped->status(), STATUS_CANCELLED);

  // With no limit of its own it waits however long no request comes (here well
  // past the 4100 s a still read request may wait), until one does.
  ASSERT_EQ(still->setState(KSSTATE_RUN), STATUS_SUCCESS);
  const LONGLONG start = clock::now();
  SrbHandle unlimited = wait(-1);
  ASSERT_TRUE(waitingNow());
  d.call([] {
    LARGE_INTEGER delay;
    // A negative value is a delay relative to now. It runs as a call on the device, so the
    // simulated clock moves on while the wait is still outstanding.
    delay.QuadPart = -clock::seconds(5000);
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
  });
  EXPECT_GE(clock::now() - start, clock::seconds(5000));
  // Had the unlimited wait been given some large default instead, it would have ended during these
  // 5000 seconds.
  EXPECT_FALSE(unlimited->done());
  {
    platform::kernel::ClockHold hold;
    auto read = still->read(64 * 64);
    ASSERT_TRUE(unlimited->wait());
  }
  EXPECT_EQ(unlimited->status(), STATUS_SUCCESS);
  ASSERT_EQ(still->setState(KSSTATE_STOP), STATUS_SUCCESS);  // gives the request back
  ASSERT_EQ(still->setState(KSSTATE_RUN), STATUS_SUCCESS);

  // Woken by the camera's removal.
  SrbHandle removed;
  {
    platform::kernel::ClockHold hold;
    removed = wait(-1);
    ASSERT_TRUE(waitingNow());
    Camera().unplug();
    // The removal must finish although a wait is outstanding, and it is what wakes that wait; the
    // wait is then given up as cancelled, like one ended by a stop.
    ASSERT_EQ(d.surpriseRemoval(), STATUS_SUCCESS);
    ASSERT_TRUE(removed->wait());
  }
  EXPECT_EQ(removed->status(), STATUS_CANCELLED);
}

}  // namespace
}  // namespace brcam1test
