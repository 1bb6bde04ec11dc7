// Power, the device-request dispatcher from several threads, paging out,
// surprise removal with requests pending.
#include <chrono>
#include <thread>

#include "tests/driver/DriverFixture.h"

namespace brcam1test {
namespace {

using platform::kernel::ClockHold;
using platform::kernel::SimFault;
using platform::kernel::SimFaultRule;
using platform::kernel::SrbHandle;
using ::testing::ElementsAre;
namespace match = platform::kernel::match;
namespace clock = platform::kernel::clock;

TEST_F(DriverTest, PowerTransitions) {
  struct Case {
    const char* name;
    std::vector<ULONG> states;
    std::vector<NTSTATUS> statuses;
    int uploads;  // counting the one at start
    ULONG finalState;
  };
  const Case cases[] = {
      {"D3 then D0 reloads the FPGA", {4, 1}, {STATUS_SUCCESS, STATUS_SUCCESS}, 2, 1},
      {"D3, D1, D0 does not", {4, 2, 1}, {STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS}, 1, 1},
      {"D2 then D0 does not", {3, 1}, {STATUS_SUCCESS, STATUS_SUCCESS}, 1, 1},
      {"D0 twice does nothing", {1, 1}, {STATUS_SUCCESS, STATUS_SUCCESS}, 1, 1},
      {"twice D3 then D0 reloads once",
       {4, 4, 1},
       {STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS},
       2,
       1},
      // A value that is no device state is refused and not recorded: the device
      // is still in D3, so the way back to D0 reloads.
      {"an invalid state is not recorded",
       {4, 7, 1},
       {STATUS_SUCCESS, STATUS_INVALID_PARAMETER, STATUS_SUCCESS},
       2,
       1},
      {"unspecified is refused", {0}, {STATUS_INVALID_PARAMETER}, 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HostDevice& d = NewDevice();
    ASSERT_EQ(Start(d), STATUS_SUCCESS);
    for (std::size_t i = 0; i < k.states.size(); ++i)
      EXPECT_EQ(d.changePowerState(DEVICE_POWER_STATE(k.states[i])), k.statuses[i]) << "step " << i;
    EXPECT_EQ(Camera().fpgaUploads(), k.uploads);
    EXPECT_EQ(Ext()->powerState, k.finalState);
    if (k.uploads == 2) {
      EXPECT_TRUE(Camera().fpgaConfigured());
    }
    EndDevice();
  }
}

TEST_F(DriverTest, ReloadOnD0FollowsTheHandshakeAndKeepsTheFirstVersion) {
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  ASSERT_EQ(d.changePowerState(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_FALSE(Camera().fpgaConfigured());
  Camera().clearJournal();
  const std::size_t before = Camera().journal().size();
  ASSERT_EQ(d.changePowerState(PowerDeviceD0), STATUS_SUCCESS);
  auto all = Camera().journal();
  std::vector<UsbRecord> journal(all.begin() + std::ptrdiff_t(before), all.end());
  // Register 12 is read only after the first configuration.
  EXPECT_THAT(RegisterTrace(journal),
              ElementsAre("W 0008=FFFFFFFF", "R 0008", "R 0008", "W 0008=0", "R 0008"));
  EXPECT_EQ(Count(journal, UsbRecord::Kind::BulkOut), 1);
  EXPECT_TRUE(Camera().fpgaConfigured());
  EXPECT_EQ(Ext()->currentAlternate, 0u);
}

// The busy bit never clears: three reads, register 8 back to 0, and a time-out
// is reported rather than success.
TEST_F(DriverTest, FpgaLoadThatStaysBusyReportsATimeout) {
  SimCameraConfig c = DefaultCamera();
  c.fpgaBusyReads = -1;
  HostDevice& d = NewDevice(c);
  ASSERT_EQ(Start(d), STATUS_SUCCESS);  // a failed load does not stop the start
  EXPECT_THAT(FpgaTrace(Camera().journal()),
              ElementsAre("W 0008=FFFFFFFF", "R 0008", "R 0008", "R 0008", "W 0008=0"));
  EXPECT_EQ(Ext()->fpgaVersion, 0u);
  EXPECT_EQ(Ext()->currentAlternate, 0u);
  ASSERT_EQ(d.changePowerState(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(d.changePowerState(PowerDeviceD0), STATUS_IO_TIMEOUT);
  EXPECT_EQ(Ext()->powerState, ULONG(PowerDeviceD0));
}

TEST_F(DriverTest, FpgaLoadWithoutTheDoneBitFails) {
  SimCameraConfig c = DefaultCamera();
  c.expectedFpgaImage.assign(c.fpgaImageSize, 0);  // the camera rejects our image
  HostDevice& d = NewDevice(c);
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  ASSERT_EQ(d.changePowerState(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(d.changePowerState(PowerDeviceD0), STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(Camera().fpgaConfigured());
}

TEST_F(DriverTest, OtherDeviceRequests) {
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  EXPECT_EQ(d.pagingOut(), STATUS_SUCCESS);
  EXPECT_EQ(d.send(SRB_OPEN_DEVICE_INSTANCE), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(d.send(SRB_CLOSE_DEVICE_INSTANCE), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(d.send(SRB_UNKNOWN_DEVICE_COMMAND), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(d.send(SRB_INITIALIZATION_COMPLETE), STATUS_SUCCESS);
}

// Device requests from several threads run one at a time: the upload sequences
// of concurrent D3 -> D0 transitions never interleave.
TEST_F(DriverTest, DeviceRequestsFromSeveralThreadsAreSerialised) {
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  std::vector<SrbHandle> requests;
  for (int round = 0; round < 6; ++round) {
    for (DEVICE_POWER_STATE s : {PowerDeviceD3, PowerDeviceD0})
      requests.push_back(d.submit(SRB_CHANGE_POWER_STATE, [s](platform::kernel::HostSrb& r) {
        r.srb.CommandData.DeviceState = s;
      }));
    requests.push_back(d.submit(SRB_PAGING_OUT_DRIVER));
    requests.push_back(d.submit(SRB_OPEN_DEVICE_INSTANCE));
  }
  for (auto& r : requests) {
    ASSERT_TRUE(r->wait());
    if (r->srb.Command == SRB_OPEN_DEVICE_INSTANCE)
      EXPECT_EQ(r->status(), STATUS_NOT_IMPLEMENTED);
    else
      EXPECT_EQ(r->status(), STATUS_SUCCESS);
  }
  // Between a start of upload and its end nothing else talks to register 8.
  auto trace = RegisterTrace(Camera().journal());
  int uploads = 0;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i] != "W 0008=FFFFFFFF") continue;
    ++uploads;
    ASSERT_LE(i + 4, trace.size());
    EXPECT_EQ(trace[i + 1], "R 0008");
    EXPECT_EQ(trace[i + 2], "R 0008");
    EXPECT_EQ(trace[i + 3], "W 0008=0");
    EXPECT_EQ(trace[i + 4], "R 0008");
  }
  EXPECT_EQ(uploads, Camera().fpgaUploads());
  EXPECT_GE(uploads, 2);
}

// A device request waits for a camera that does not answer; the camera goes
// away and the system sends the surprise removal while the request is pending.
TEST_F(DriverTest, SurpriseRemovalWithARequestPending) {
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  ASSERT_EQ(d.changePowerState(PowerDeviceD3), STATUS_SUCCESS);
  SrbHandle power;
  SrbHandle removal;
  {
    ClockHold hold;  // the 5 s time-out must not pass while we set this up
    Camera().injectFault({match::registerWrite(BRCAM_REG_FPGA_CONTROL), SimFault::NeverAnswer});
    Camera().setPowerState(PowerDeviceD0);
    const std::size_t mark = Camera().journal().size();
    power = d.submit(SRB_CHANGE_POWER_STATE, [](platform::kernel::HostSrb& r) {
      r.srb.CommandData.DeviceState = PowerDeviceD0;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto waitingOnRegister8 = [&] {
      auto journal = Camera().journal();
      for (std::size_t i = mark; i < journal.size(); ++i)
        if (journal[i].kind == UsbRecord::Kind::Vendor && !journal[i].in &&
            journal[i].index == BRCAM_REG_FPGA_CONTROL)
          return true;
      return false;
    };
    while (!waitingOnRegister8() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Camera().pendingTransfers(), 1);
    removal = d.submit(SRB_SURPRISE_REMOVAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(power->done());
    EXPECT_FALSE(removal->done());  // behind the device mutex
    Camera().unplug();
  }
  ASSERT_TRUE(power->wait());
  ASSERT_TRUE(removal->wait());
  EXPECT_EQ(power->status(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(removal->status(), STATUS_SUCCESS);
  EXPECT_EQ(Ext()->removed, 1);

  NTSTATUS select = 0, reset = 0;
  d.call([&] {
    select = SelectAlternateSetting(Ext(), 1);
    reset = ResetPipe(Ext(), 0);
  });
  EXPECT_EQ(select, STATUS_DEVICE_REMOVED);
  EXPECT_EQ(reset, STATUS_DEVICE_REMOVED);
  EXPECT_EQ(d.uninitialize(), STATUS_SUCCESS);
}

TEST_F(DriverTest, PowerRequestTimesOutOnACameraThatNeverAnswers) {
  HostDevice& d = NewDevice();
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  ASSERT_EQ(d.changePowerState(PowerDeviceD3), STATUS_SUCCESS);
  Camera().injectFault({match::kind(UsbRecord::Kind::BulkOut), SimFault::NeverAnswer});
  const LONGLONG before = clock::now();
  const auto realBefore = std::chrono::steady_clock::now();
  EXPECT_EQ(d.changePowerState(PowerDeviceD0), STATUS_IO_TIMEOUT);
  EXPECT_GE(clock::now() - before, clock::seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - realBefore, std::chrono::seconds(4));
  // The upload was abandoned: register 8 back to 0, setting 0 again.
  auto trace = RegisterTrace(Camera().journal());
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), "W 0008=0");
  EXPECT_EQ(Ext()->currentAlternate, 0u);
  EXPECT_EQ(Camera().pendingTransfers(), 0);
}

}  // namespace
}  // namespace brcam1test
