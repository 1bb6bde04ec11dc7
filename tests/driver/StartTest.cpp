// Driver entry, start-up against the simulated camera, camera identity.
#include "tests/driver/DriverFixture.h"

namespace brcam1test {
namespace {

using platform::kernel::SimAlternate;
using platform::kernel::SimFault;
using platform::kernel::SimFaultRule;
using ::testing::ElementsAre;
namespace match = platform::kernel::match;

// Checks the table handed to the stream class without starting the camera, so a wrong entry point
// or size shows up here and not as an odd failure later.
TEST_F(DriverTest, RegistersWithTheStreamClass) {
  NewDevice();
  const HW_INITIALIZATION_DATA& r = Host().registration();
  EXPECT_EQ(r.HwInitializationDataSize, sizeof(HW_INITIALIZATION_DATA));
  // The camera sits on USB and has no interrupt line of its own, so no interrupt routine is
  // registered.
  EXPECT_EQ(r.HwInterrupt, nullptr);
  EXPECT_EQ(r.HwReceivePacket, &AdapterReceivePacket);
  EXPECT_EQ(r.HwCancelPacket, &AdapterCancelPacket);
  EXPECT_EQ(r.HwRequestTimeoutHandler, &AdapterTimeoutPacket);
  EXPECT_EQ(r.DeviceExtensionSize, sizeof(BRCAM_DEVICE_EXTENSION));
  EXPECT_EQ(r.PerStreamExtensionSize, sizeof(BRCAM_STREAM_EXTENSION));
  EXPECT_EQ(r.PerRequestExtensionSize, 0u);
  EXPECT_EQ(r.FilterInstanceExtensionSize, 0u);
  // The field is a mask, not a size: 3 asks for buffers aligned to 4 bytes.
  EXPECT_EQ(r.BufferAlignment, 3u);
  // With this set the stream class does not serialise its calls into the driver, so the driver's
  // entry points must do their own locking.
  EXPECT_TRUE(r.TurnOffSynchronization);
  EXPECT_FALSE(r.BusMasterDMA);
}

TEST_F(DriverTest, StartsInTheCamerasOrder) {
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  auto journal = Camera().journal();

  // Descriptors, the first configuration, the FPGA upload in its own setting,
  // then the configuration again.
  std::vector<UsbRecord::Kind> kinds;
  // Vendor requests are left out because the register traffic runs in between; FpgaTrace checks
  // its order separately below.
  for (const UsbRecord& r : journal)
    if (r.kind != UsbRecord::Kind::Vendor) kinds.push_back(r.kind);
  EXPECT_THAT(kinds,
              ElementsAre(UsbRecord::Kind::GetDescriptor, UsbRecord::Kind::GetDescriptor,
                          UsbRecord::Kind::SelectConfiguration, UsbRecord::Kind::SelectInterface,
                          UsbRecord::Kind::BulkOut, UsbRecord::Kind::SelectInterface,
                          UsbRecord::Kind::SelectConfiguration));
  EXPECT_EQ(journal[0].descriptorType, USB_DEVICE_DESCRIPTOR_TYPE);
  // 18 bytes is the full length of a USB device descriptor.
  EXPECT_EQ(journal[0].length, 18u);
  EXPECT_EQ(journal[1].descriptorType, USB_CONFIGURATION_DESCRIPTOR_TYPE);
  // The default configuration is exactly 64 bytes long: 9 for its header, 3 x 9 for the settings
  // and 4 x 7 for the endpoints. One read is therefore enough, and no second one appears in the
  // journal.
  EXPECT_EQ(journal[1].length, 64u);

  // The handshake on register 8 around the single bulk OUT of the image.
  EXPECT_THAT(FpgaTrace(journal),
              ElementsAre("W 0008=FFFFFFFF", "R 0008", "R 0008", "W 0008=0", "R 0008", "R 000C"));
  int bulkOut = 0;
  for (const UsbRecord& r : journal)
    if (r.kind == UsbRecord::Kind::BulkOut) {
      ++bulkOut;
      EXPECT_EQ(r.endpoint, 0x02);
      EXPECT_EQ(r.data, DriverImage());
    }
  // The loop above checks the content of a bulk OUT; the count is needed as well, since an upload
  // that never ran, or ran twice, would pass the loop.
  EXPECT_EQ(bulkOut, 1);
  EXPECT_EQ(DriverImage().size(), 98023u);
  EXPECT_TRUE(Camera().fpgaConfigured());

  // The upload ran in the FPGA setting and the interface came back to setting 0.
  std::vector<int> alternates;
  for (const UsbRecord& r : journal)
    if (r.kind == UsbRecord::Kind::SelectInterface ||
        r.kind == UsbRecord::Kind::SelectConfiguration)
      alternates.push_back(r.alternate);
  // In order: first configuration (0), FPGA setting (2), back to 0, second configuration (0).
  EXPECT_THAT(alternates, ElementsAre(0, 2, 0, 0));
  EXPECT_EQ(Camera().currentAlternate(), 0);

  BRCAM_DEVICE_EXTENSION* e = Ext();
  EXPECT_EQ(e->marker, BRCAM_DEVICE_MARKER);
  EXPECT_EQ(e->initialised, 1);
  EXPECT_EQ(e->cameraId, 0x0150u);
  EXPECT_EQ(e->fpgaVersion, 0x00020105u);
  EXPECT_EQ(e->powerState, ULONG(PowerDeviceD0));
  // Capture and still pipes become pins; the event pipe does not, so three pipes in the streaming
  // setting give two pins.
  EXPECT_EQ(e->pinCount, 2u);
  EXPECT_EQ(e->highSpeed, 1);
  EXPECT_EQ(e->streamingAlternate, 1u);
  // Pipe numbers are indexes within a setting, not endpoint addresses. capturePipe and fpgaPipe
  // are both 0 here and still name different pipes, since one belongs to setting 1 and the other
  // to setting 2.
  EXPECT_EQ(e->capturePipe, 0);
  EXPECT_EQ(e->stillPipe, 1);
  EXPECT_EQ(e->eventPipe, 2);
  EXPECT_EQ(e->fpgaAlternate, 2u);
  EXPECT_EQ(e->fpgaPipe, 0);
  EXPECT_EQ(e->currentAlternate, 0u);
  EXPECT_EQ(e->realPhysicalDevice, Camera().device());
  // Fatal on mismatch, because the checks below index entries 1 and 2 of the table.
  ASSERT_EQ(AlternateCount(e), 3u);
  // Bulk IN transfers of the largest frame (1280 x 1024 x 16 bits), at most 2 MiB on
  // high speed; the image size for the bulk OUT.
  EXPECT_EQ(e->alternateTable[1]->Pipes[0].MaximumTransferSize, 0x200000u);
  // 1280 x 1024 x 2 bytes is 2,621,440, above the 2 MiB cap of 2,097,152, so both bulk IN pipes
  // show the cap and not the frame size.
  EXPECT_EQ(e->alternateTable[1]->Pipes[1].MaximumTransferSize, 0x200000u);
  EXPECT_EQ(e->alternateTable[1]->Pipes[2].MaximumTransferSize, 4u);
  EXPECT_EQ(e->alternateTable[2]->Pipes[0].MaximumTransferSize, 98023u);
  // The descriptor must have room for as many streams as there are pins, here two.
  EXPECT_EQ(d.streamDescriptorSize(), HwStreamDescriptorSize(2));
  EXPECT_TRUE(d.classDevice()->Flags & DO_DIRECT_IO);
  // While this flag is set the I/O manager refuses to open the device, so it has to be cleared by
  // the end of the start.
  EXPECT_FALSE(d.classDevice()->Flags & DO_DEVICE_INITIALIZING);

  EXPECT_EQ(d.uninitialize(), STATUS_SUCCESS);
}

TEST_F(DriverTest, ReadsALongConfigurationAgainWithItsTotalLength) {
  SimCameraConfig c = DefaultCamera();
  c.extraConfigBytes = 40;
  HostDevice& d = NewDevice(c);
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  std::vector<ULONG> lengths;
  for (const UsbRecord& r : Camera().journal())
    if (r.kind == UsbRecord::Kind::GetDescriptor &&
        r.descriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE)
      lengths.push_back(r.length);
  // The first read asks for 64 bytes and finds a total length of 64 + 40 = 104 in the header; the
  // second read asks for that total.
  EXPECT_THAT(lengths, ElementsAre(64u, 104u));
  EXPECT_EQ(Ext()->pinCount, 2u);
}

// Cameras of other shapes: which pipes become pins and whether the FPGA is loaded.
TEST_F(DriverTest, PipeChoiceAndFpgaUploadFollowTheCamera) {
  struct Case {
    const char* name;
    std::function<void(SimCameraConfig&)> shape;
    ULONG pins;
    int uploads;
    bool highSpeed;
  };
  // Dropping the last setting removes the bulk OUT and with it the upload, but leaves both pins.
  // With the still pipe moved to setting 2, the streaming setting holds just 0x81, which gives one
  // pin, while 0x02 keeps the upload.
  const Case cases[] = {
      {"default", [](SimCameraConfig&) {}, 2, 1, true},
      {"no bulk OUT", [](SimCameraConfig& c) { c.alternates.pop_back(); }, 2, 0, true},
      {"second image asked (bcdDevice 1)", [](SimCameraConfig& c) { c.bcdDevice = 1; }, 2, 0, true},
      {"still pipe in another setting",
       [](SimCameraConfig& c) {
         c.alternates = {
             SimAlternate{}, SimAlternate{{{0x81, USB_ENDPOINT_TYPE_BULK, 0}}},
             SimAlternate{{{0x82, USB_ENDPOINT_TYPE_BULK, 0}, {0x02, USB_ENDPOINT_TYPE_BULK, 0}}}};
       },
       1, 1, true},
      {"full speed", [](SimCameraConfig& c) { c.highSpeed = false; }, 2, 1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SimCameraConfig c = DefaultCamera();
    k.shape(c);
    HostDevice& d = NewDevice(c);
    ASSERT_EQ(Start(d), STATUS_SUCCESS);
    EXPECT_EQ(Ext()->pinCount, k.pins);
    EXPECT_EQ(Camera().fpgaUploads(), k.uploads);
    EXPECT_EQ(Ext()->highSpeed, k.highSpeed ? 1 : 0);
    // The configuration is selected a second time even for the cameras that get no upload.
    EXPECT_EQ(Count(Camera().journal(), UsbRecord::Kind::SelectConfiguration), 2);
    EndDevice();
  }
}

// A failure before the configuration is selected fails the start and undoes it.
TEST_F(DriverTest, DescriptorFailuresFailTheStart) {
  struct Case {
    const char* name;
    SimFaultRule rule;
    NTSTATUS expected;
  };
  // A transfer that fails and one that succeeds with too little data are told apart: 8 of 18
  // device descriptor bytes, or 4 of the 9 header bytes of the configuration, give
  // STATUS_DEVICE_DATA_ERROR, while the failed transfers give STATUS_UNSUCCESSFUL or, for a camera
  // that is gone, STATUS_DEVICE_NOT_CONNECTED.
  const Case cases[] = {
      {"device descriptor stalls",
       {match::descriptor(USB_DEVICE_DESCRIPTOR_TYPE), SimFault::TransactionError},
       STATUS_UNSUCCESSFUL},
      {"device descriptor short",
       {match::descriptor(USB_DEVICE_DESCRIPTOR_TYPE), SimFault::ShortTransfer, 8},
       STATUS_DEVICE_DATA_ERROR},
      {"configuration cut before its header",
       {match::descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE), SimFault::ShortTransfer, 4},
       STATUS_DEVICE_DATA_ERROR},
      {"configuration refused",
       {match::kind(UsbRecord::Kind::SelectConfiguration), SimFault::Babble},
       STATUS_UNSUCCESSFUL},
      {"camera gone",
       {match::descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE), SimFault::DeviceGone},
       STATUS_DEVICE_NOT_CONNECTED},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HostDevice& d = NewDevice();
    // The fault goes in after the camera exists and before initialize, so that the requests of the
    // start meet it.
    Camera().injectFault(k.rule);
    EXPECT_EQ(d.initialize(), k.expected);
    EXPECT_TRUE(d.retired());
    EndDevice();
  }
}

// A configuration cut short is walked only as far as it was read: here setting 1
// with one of its three endpoints, and no setting 2.
TEST_F(DriverTest, AConfigurationCutShortIsWalkedAsFarAsItWasRead) {
  HostDevice& d = NewDevice();
  // 34 bytes cover the header (9), setting 0 (9), setting 1 (9) and its first endpoint (7). That
  // endpoint is the capture pipe, hence one pin and a start that still succeeds.
  Camera().injectFault(
      {match::descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE), SimFault::ShortTransfer, 34});
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  EXPECT_EQ(AlternateCount(Ext()), 2u);
  EXPECT_EQ(Ext()->pinCount, 1u);
  EXPECT_EQ(Ext()->fpgaPipe, -1);
  EXPECT_EQ(Camera().fpgaUploads(), 0);
}

// Interface 0's settings read from the descriptor bytes alone: the pipe of each
// use and its setting. The interrupt pipe counts only in the streaming setting,
// where the event transfer looks it up.
TEST(ParseConfigurationTest, PicksEachPipeInTheSettingItIsUsedIn) {
  struct Endpoint {
    UCHAR address, type;
    USHORT packet;
  };
  using Setting = std::vector<Endpoint>;
  constexpr UCHAR kBulk = USB_ENDPOINT_TYPE_BULK, kInterrupt = USB_ENDPOINT_TYPE_INTERRUPT;
  // Pipe indexes within their settings (-1: none) and those settings.
  struct Pipes {
    // streaming and fpgaSetting carry meaning only where capture and fpga are not -1; the checks
    // below skip them otherwise.
    ULONG streaming;
    LONG capture, still, event;
    ULONG fpgaSetting;
    LONG fpga;
  };
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    Pipes want;
  };
  // Indexes follow descriptor order: with the interrupt pipe listed first, capture and still move
  // to 1 and 2. In the last case no setting has a bulk IN, so there is no streaming setting and
  // the interrupt pipe is dropped even though its address is 0x81.
  const Case cases[] = {
      {"the camera's",
       {{}, {{0x81, kBulk, 512}, {0x82, kBulk, 512}, {0x83, kInterrupt, 4}}, {{0x02, kBulk, 512}}},
       {1, 0, 1, 2, 2, 0}},
      {"interrupt pipe first",
       {{}, {{0x83, kInterrupt, 4}, {0x81, kBulk, 512}, {0x82, kBulk, 512}}},
       {1, 1, 2, 0, 0, -1}},
      {"interrupt pipe in the FPGA setting",
       {{}, {{0x81, kBulk, 512}, {0x82, kBulk, 512}}, {{0x83, kInterrupt, 4}, {0x02, kBulk, 512}}},
       {1, 0, 1, -1, 2, 1}},
      {"interrupt pipe in a setting before the streaming one",
       {{{0x83, kInterrupt, 4}}, {{0x81, kBulk, 64}}},
       {1, 0, -1, -1, 0, -1}},
      {"interrupt pipe without a bulk IN",
       {{}, {{0x81, kInterrupt, 4}}, {{0x02, kBulk, 64}}},
       {0, -1, -1, -1, 2, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Pipes& want = k.want;
    // Nine zero bytes hold the place of the configuration header, which is filled in once the
    // total length is known.
    std::vector<UCHAR> bytes(9);
    for (std::size_t alt = 0; alt < k.settings.size(); ++alt) {
      const Setting& setting = k.settings[alt];
      bytes.insert(bytes.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, UCHAR(alt),
                                 UCHAR(setting.size()), 0xFF, 0, 0, 0});
      // The packet size is stored low byte first: 512 becomes 0x00, 0x02.
      for (const Endpoint& e : setting)
        bytes.insert(bytes.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, e.address, e.type,
                                   UCHAR(e.packet), UCHAR(e.packet >> 8), 1});
    }
    bytes[0] = 9;
    bytes[1] = USB_CONFIGURATION_DESCRIPTOR_TYPE;
    // Just the low byte of the total length is written, so a case must stay below 256 bytes. The
    // largest here takes 64; a much bigger one would need bytes[3] too.
    bytes[2] = UCHAR(bytes.size());
    bytes[4] = 1;

    // Baseline for the leak check at the end of the loop body.
    const std::size_t before = platform::kernel::pool::outstanding();
    // make_unique value-initialises the extension, so the parser starts from zeroed fields and a
    // -1 afterwards was written by it.
    auto device = std::make_unique<BRCAM_DEVICE_EXTENSION>();
    URB* request = nullptr;
    ASSERT_EQ(
        ParseConfiguration(device.get(),
                           reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(bytes.data()), &request),
        STATUS_SUCCESS);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(AlternateCount(device.get()), k.settings.size());
    EXPECT_EQ(device->capturePipe, want.capture);
    EXPECT_EQ(device->stillPipe, want.still);
    EXPECT_EQ(device->eventPipe, want.event);
    EXPECT_EQ(device->fpgaPipe, want.fpga);
    if (want.capture >= 0) {
      EXPECT_EQ(device->streamingAlternate, want.streaming);
    }
    if (want.fpga >= 0) {
      EXPECT_EQ(device->fpgaAlternate, want.fpgaSetting);
    }
    // The event pipe is looked up through the streaming setting's pipes, the same way the event
    // transfer does it; the guard keeps -1 from being used as an index.
    if (want.event >= 0) {
      EXPECT_EQ(device->alternateTable[want.streaming]->Pipes[want.event].MaximumTransferSize, 4u);
    }
    // The request selects setting 0 alone.
    EXPECT_EQ(request->UrbSelectConfiguration.Interface.AlternateSetting, 0);
    EXPECT_EQ(request->UrbSelectConfiguration.Interface.NumberOfPipes,
              device->alternateTable[0]->NumberOfPipes);
    // The caller owns both the request and the alternate table. These two frees must bring the
    // pool back to the baseline, so the table's entries need no free of their own.
    ExFreePool(request);
    ExFreePool(device->alternateTable);
    EXPECT_EQ(platform::kernel::pool::outstanding(), before);
  }
}

// Started with its interrupt pipe outside the streaming setting, the camera has
// no event pipe, rather than one looked up in the streaming setting's pipes.
TEST_F(DriverTest, AnInterruptPipeOutsideTheStreamingSettingIsNotUsed) {
  SimCameraConfig c = DefaultCamera();
  c.alternates = {
      SimAlternate{},
      SimAlternate{{{0x81, USB_ENDPOINT_TYPE_BULK, 0}, {0x82, USB_ENDPOINT_TYPE_BULK, 0}}},
      SimAlternate{{{0x83, USB_ENDPOINT_TYPE_INTERRUPT, 4, 1}, {0x02, USB_ENDPOINT_TYPE_BULK, 0}}}};
  HostDevice& d = NewDevice(c);
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  EXPECT_EQ(Ext()->pinCount, 2u);
  // The interrupt pipe has index 0 in setting 2. Looked up in setting 1, that index would name the
  // bulk IN 0x81.
  EXPECT_EQ(Ext()->eventPipe, -1);
  EXPECT_EQ(Ext()->fpgaAlternate, 2u);
  // Index 1, because the interrupt pipe comes first in this setting.
  EXPECT_EQ(Ext()->fpgaPipe, 1);
  EXPECT_EQ(Camera().fpgaUploads(), 1);
}

TEST_F(DriverTest, EveryAllocationOfTheStartMayFail) {
  // Count the allocations of a start that succeeds.
  std::uint64_t allocations_ = 0;
  {
    HostDevice& d = NewDevice();
    const auto before = platform::kernel::pool::attempts();
    ASSERT_EQ(d.initialize(), STATUS_SUCCESS);
    allocations_ = platform::kernel::pool::attempts() - before;
    EndDevice();
  }
  // Guards the loop below: with a count near zero it would pass while testing almost nothing.
  ASSERT_GT(allocations_, 20u);
  int failed = 0, started = 0;
  for (std::uint64_t n = 1; n <= allocations_; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    HostDevice& d = NewDevice();
    // Armed after NewDevice, so that n counts from the first allocation of initialize, as in the
    // counting run.
    platform::kernel::pool::failNth(n);
    NTSTATUS s = d.initialize();
    // Disarmed before the teardown, so that a failure not yet used up cannot hit uninitialize or
    // EndDevice.
    platform::kernel::pool::failNone();
    if (NT_SUCCESS(s)) {
      ++started;  // what failed was not needed to start (the FPGA load or the second look)
      EXPECT_EQ(d.uninitialize(), STATUS_SUCCESS);
    } else {
      ++failed;
      EXPECT_TRUE(s == STATUS_INSUFFICIENT_RESOURCES || s == STATUS_UNSUCCESSFUL) << std::hex << s;
    }
    EndDevice();
  }
  // Both outcomes must occur, or one branch of the loop was never tried.
  EXPECT_GT(failed, 0);
  EXPECT_GT(started, 0);
}

TEST_F(DriverTest, CameraIdOverride) {
  struct Case {
    const char* text;  // null: no value
    ULONG expected;
  };
  // The text after the prefix is read as hexadecimal, and the prefix matches in any letter case.
  // Overlong numbers keep their low 32 bits: 123456789ab loses its first three digits and leaves
  // 456789AB. A result of 0 falls back to the idProduct, 0x0150.
  const Case cases[] = {
      {nullptr, 0x0150},
      {"BRCAM1A2", 0x1A2},
      {"brcam1a2", 0x1A2},
      {"BrCaM00fF", 0xFF},
      {"brcamghi", 0x0150},   // letters beyond f: no digits, id 0, the idProduct is used
      {"brcam12x4", 0x12},    // the first other character ends the number
      {"camera1A2", 0x0150},  // another prefix is ignored
      {"brcam", 0x0150},
      {"brcam0123456789abc", 0x0150},    // longer than the 48-byte answer: not read
      {"brcam123456789ab", 0x456789AB},  // more digits than 32 bits hold
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text ? k.text : "(none)");
    SimCameraConfig c = DefaultCamera();
    HostDevice& d = NewDevice(c);
    // The value has to be in the registry before Start, which is when the camera id is settled.
    if (k.text) {
      ASSERT_EQ(platform::registry::writeString(platform::registry::Root::LocalMachine,
                                                Camera().driverKeyPath(), "BrantelKey", k.text),
                ERROR_SUCCESS);
    }
    ASSERT_EQ(Start(d), STATUS_SUCCESS);
    EXPECT_EQ(Ext()->cameraId, k.expected);
    EndDevice();
  }
}

TEST_F(DriverTest, CameraIdOverrideOfAnotherTypeIsIgnored) {
  HostDevice& d = NewDevice();
  platform::registry::Key key;
  ASSERT_EQ(key.open(platform::registry::Root::LocalMachine, Camera().driverKeyPath(), true),
            ERROR_SUCCESS);
  // The number is one that would be accepted as text, so getting 0x0150 below shows that the
  // value's type was checked.
  ASSERT_EQ(key.setDword("BrantelKey", 0x1A2), ERROR_SUCCESS);
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  EXPECT_EQ(Ext()->cameraId, 0x0150u);
}

TEST_F(DriverTest, SerialNumber) {
  struct Case {
    const char* name;
    UCHAR index;
    std::u16string text;
    ULONG expected;
  };
  // Exactly eight characters are needed, all digits. In the high-byte case the low bytes of U+0130
  // and U+4035 are '0' and '5', so the text reads as 00012356, which is 12356.
  const Case cases[] = {
      {"eight digits", 3, u"00123456", 123456},
      {"seven digits and a letter", 3, u"0012345A", 0},
      {"seven characters", 3, u"0012345", 0},
      {"nine characters", 3, u"001234567", 0},
      {"high bytes are not looked at", 3, u"\u0130\u01300123\u40356", 12356},
      {"no serial string", 0, u"00123456", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SimCameraConfig c = DefaultCamera();
    // String index 0 means "no string" in USB, so the last case gives 0 although a valid text is
    // set.
    c.serialIndex = k.index;
    c.serial = k.text;
    HostDevice& d = NewDevice(c);
    ASSERT_EQ(Start(d), STATUS_SUCCESS);
    // 99 is none of the expected results, so an expected 0 must come from ReadSerialNumber and not
    // from a call that never ran.
    ULONG serial = 99;
    d.call([&] { serial = ReadSerialNumber(Ext()); });
    EXPECT_EQ(serial, k.expected);
    EndDevice();
  }
  // A string read that returns fewer bytes than it claims gives 0.
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  // Injected after the start, so it meets the serial read below. Ten bytes hold the 2-byte header
  // and four characters, where eight digits need 18.
  Camera().injectFault(
      {match::descriptor(USB_STRING_DESCRIPTOR_TYPE), SimFault::ShortTransfer, 10});
  ULONG serial = 99;
  d.call([&] { serial = ReadSerialNumber(Ext()); });
  EXPECT_EQ(serial, 0u);
}

}  // namespace
}  // namespace brcam1test
