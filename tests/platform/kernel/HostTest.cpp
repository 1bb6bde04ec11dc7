// The stream-class host's own checks, with a small minidriver of the test's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <atomic>

#include <atomic>
#include <thread>

#include "platform/kernel/Control.h"
#include "platform/kernel/StreamClassHost.h"

namespace {

using platform::kernel::SimUsbCamera;
using platform::kernel::StreamClassHost;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The minidriver: device requests complete `completions` times (0: kept in
// `held`); reads wait in a queue until cancelled.
namespace toy {
// Read by the host's request threads while the test changes them.
std::atomic<int> completions = 1;
// Receive stores the request here from a host thread while the test spins on it, so the pointer is
// atomic.
std::atomic<HW_STREAM_REQUEST_BLOCK*> held = nullptr;
int timeouts = 0;
bool leak = false;
struct StreamExt {
  HW_STREAM_REQUEST_BLOCK* queued[8];
  int count;
};

// Leaves the read pending: nothing is notified here, so it stays in `queued` until Cancel or the
// test itself completes it. Both timer fields start at 2, so the first tick of the request timers
// leaves the read alone and the second one calls Timeout.
void Data(HW_STREAM_REQUEST_BLOCK* srb) {
  auto* s = static_cast<StreamExt*>(srb->StreamObject->HwStreamExtension);
  srb->TimeoutOriginal = srb->TimeoutCounter = 2;
  s->queued[s->count++] = srb;
}
void Control(HW_STREAM_REQUEST_BLOCK* srb) {
  srb->Status = STATUS_SUCCESS;
  StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}
// Handles each device request in two steps: first the effects that belong to the command, then the
// completion, as often as `completions` says. The status is set before that because the host may
// read it as soon as it is notified.
void Receive(HW_STREAM_REQUEST_BLOCK* srb) {
  srb->Status = STATUS_SUCCESS;
  if (srb->Command == SRB_INITIALIZE_DEVICE) {
    srb->CommandData.ConfigInfo->ClassDeviceObject->Flags &= ~DO_DEVICE_INITIALIZING;
    // The pointer is dropped, so this one block is still live when the host finishes;
    // LeaksAreFaults counts on exactly 1.
    if (leak) ExAllocatePoolWithTag(NonPagedPool, 10, 0x6B61654C);
  }
  if (srb->Command == SRB_OPEN_STREAM) {
    // Reads and state changes reach the stream only through these two pointers, so they are set
    // before the open request is completed.
    srb->StreamObject->ReceiveDataPacket = Data;
    srb->StreamObject->ReceiveControlPacket = Control;
    static_cast<StreamExt*>(srb->StreamObject->HwStreamExtension)->count = 0;
  }
  // Returning without a notification leaves the request open. The test can complete it later
  // through `held`.
  if (completions == 0) {
    held = srb;
    return;
  }
  for (int i = 0; i < completions; ++i)
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
}
void Cancel(HW_STREAM_REQUEST_BLOCK* srb) {
  auto* s = static_cast<StreamExt*>(srb->StreamObject->HwStreamExtension);
  for (int i = 0; i < s->count; ++i)
    if (s->queued[i] == srb) {
      // The last entry fills the gap, so order is not kept: cancelling A in {A, B, C} leaves {C,
      // B}. The request leaves the queue before the host is notified, since the host may let go of
      // it then.
      s->queued[i] = s->queued[--s->count];
      srb->Status = STATUS_CANCELLED;
      StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
      return;
    }
}
// Only counts. The read stays in the queue after its time-out, so a test can still cancel it.
void Timeout(HW_STREAM_REQUEST_BLOCK*) {
  ++timeouts;
}
NTSTATUS Entry(DRIVER_OBJECT* driver, PUNICODE_STRING path) {
  HW_INITIALIZATION_DATA d{};
  d.HwInitializationDataSize = sizeof d;
  d.HwReceivePacket = Receive;
  d.HwCancelPacket = Cancel;
  d.HwRequestTimeoutHandler = Timeout;
  d.DeviceExtensionSize = 16;
  // The host allocates this much for each stream and hands it over as HwStreamExtension, which
  // Data, Receive and Cancel cast back to StreamExt.
  d.PerStreamExtensionSize = sizeof(StreamExt);
  d.TurnOffSynchronization = TRUE;
  return StreamClassRegisterAdapter(driver, path, &d);
}
}  // namespace toy

class HostTest : public ::testing::Test {
 protected:
  // The toy's variables are globals shared by all tests in the process, so they are reset before
  // the driver is loaded. A failed ASSERT here makes GoogleTest skip the test body.
  void SetUp() override {
    toy::completions = 1;
    toy::held = nullptr;
    toy::timeouts = 0;
    toy::leak = false;
    ASSERT_EQ(host_.loadDriver(toy::Entry), STATUS_SUCCESS);
  }
  // Members are destroyed in reverse order, so the camera outlives the host that was given it.
  SimUsbCamera camera_;
  StreamClassHost host_;
};

TEST_F(HostTest, ACleanRunHasNoFaults) {
  auto& d = host_.addDevice(camera_);
  ASSERT_EQ(d.initialize(), STATUS_SUCCESS);
  EXPECT_EQ(d.changePowerState(PowerDeviceD3), STATUS_SUCCESS);
  host_.finish();
  EXPECT_THAT(host_.faults(), IsEmpty());
  EXPECT_TRUE(d.retired());
}

TEST_F(HostTest, DoubleCompletionIsAFault) {
  auto& d = host_.addDevice(camera_);
  ASSERT_EQ(d.initialize(), STATUS_SUCCESS);
  // Raised only after initialize(), so the start-up requests complete once each and the fault
  // names just the request sent next.
  toy::completions = 2;
  d.send(SRB_INITIALIZATION_COMPLETE);
  toy::completions = 1;
  host_.finish();
  EXPECT_THAT(host_.faults(), Contains(HasSubstr("SRB_INITIALIZATION_COMPLETE completed twice")));
}

TEST_F(HostTest, RequestsLeftOpenOrCompletedLateAreFaults) {
  auto& d = host_.addDevice(camera_);
  ASSERT_EQ(d.initialize(), STATUS_SUCCESS);
  // From here Receive keeps requests, so the power change below stays open.
  toy::completions = 0;
  auto pending = d.submit(SRB_CHANGE_POWER_STATE, [](platform::kernel::HostSrb& r) {
    r.srb.CommandData.DeviceState = PowerDeviceD1;
  });
  platform::kernel::drainWorkQueue();
  while (toy::held == nullptr) std::this_thread::yield();
  // Keeps the pointer for the late completion. `completions` then goes back to 1, so that a
  // request sent during uninitialize() would be answered and not kept as well.
  HW_STREAM_REQUEST_BLOCK* late = toy::held;
  toy::completions = 1;
  d.uninitialize();
  // The same request gives two faults: it was still open when the device was uninitialised, and it
  // is completed now, afterwards.
  StreamClassDeviceNotification(DeviceRequestComplete, late->HwDeviceExtension, late);
  host_.finish();
  EXPECT_THAT(host_.faults(), Contains(HasSubstr("SRB_CHANGE_POWER_STATE never completed")));
  EXPECT_THAT(host_.faults(), Contains(HasSubstr("completed after the device was uninitialised")));
}

TEST_F(HostTest, LeaksAreFaults) {
  // Must be set before initialize(), because Receive allocates the block only while handling
  // SRB_INITIALIZE_DEVICE.
  toy::leak = true;
  auto& d = host_.addDevice(camera_);
  ASSERT_EQ(d.initialize(), STATUS_SUCCESS);
  host_.finish();
  EXPECT_THAT(host_.faults(), Contains(HasSubstr("pool blocks not freed: 1")));
  platform::kernel::pool::failNone();
}

TEST_F(HostTest, StreamsTimersCancelClockAndEvents) {
  auto& d = host_.addDevice(camera_);
  ASSERT_EQ(d.initialize(), STATUS_SUCCESS);
  NTSTATUS status;
  KSDATAFORMAT format{};
  format.FormatSize = sizeof format;
  auto* stream = d.openStream(0, &format, sizeof format, &status);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->setState(KSSTATE_RUN), STATUS_SUCCESS);
  auto read = stream->read(1000);
  EXPECT_FALSE(read->done());
  EXPECT_EQ(read->srb.Irp->MdlAddress->ByteCount, 1000u);
  // Data set the counter to 2: one tick leaves it running, the next one expires it.
  d.tickRequestTimers();
  EXPECT_EQ(toy::timeouts, 0);
  d.tickRequestTimers();
  EXPECT_EQ(toy::timeouts, 1);
  d.cancel(read);
  ASSERT_TRUE(read->done());
  EXPECT_EQ(read->status(), STATUS_CANCELLED);

  d.startMasterClock();
  // The master clock has just started, so advancing by one second must read as exactly one second,
  // with no offset from earlier virtual time.
  platform::kernel::clock::advance(platform::kernel::clock::seconds(1));
  HW_TIME_CONTEXT t{};
  StreamClassQueryMasterClockSync(d.masterClock(), &t);
  EXPECT_EQ(t.Time, ULONGLONG(platform::kernel::clock::seconds(1)));

  static const GUID set = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  StreamClassDeviceNotification(SignalMultipleDeviceEvents, d.extension<void>(), &set, 3);
  ASSERT_EQ(d.events().size(), 1u);
  EXPECT_EQ(d.events()[0].id, 3u);

  auto second = stream->read(10);  // cancelled by the close
  // The status of `second` is read after the close, so the read handle must stay usable once its
  // stream is gone.
  EXPECT_EQ(d.closeStream(stream), STATUS_SUCCESS);
  EXPECT_EQ(second->status(), STATUS_CANCELLED);
  host_.finish();
  EXPECT_THAT(host_.faults(), IsEmpty());
}

// A completed read stops simulated time until its client lets it go; a read
// completed a second time is a fault even after the host let it go.
TEST_F(HostTest, ReadsHoldTheClockAndCompleteOnce) {
  auto& d = host_.addDevice(camera_);
  ASSERT_EQ(d.initialize(), STATUS_SUCCESS);
  KSDATAFORMAT format{};
  format.FormatSize = sizeof format;
  NTSTATUS status;
  auto* stream = d.openStream(0, &format, sizeof format, &status);
  ASSERT_NE(stream, nullptr);
  std::vector<UCHAR> buffer(64);
  auto read = stream->read(buffer.data(), 64, true);
  auto* ext = static_cast<toy::StreamExt*>(stream->object().HwStreamExtension);
  ASSERT_EQ(ext->count, 1);
  HW_STREAM_REQUEST_BLOCK* srb = ext->queued[0];
  // Empties the queue by hand, as Cancel would, because the test completes this read itself.
  ext->count = 0;
  srb->Status = STATUS_SUCCESS;
  StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
  ASSERT_TRUE(read->done());

  // A waiter with a deadline: the clock does not move while the read is held.
  KEVENT never;
  KeInitializeEvent(&never, NotificationEvent, FALSE);
  std::atomic<bool> timedOut{false};
  const LONGLONG before = platform::kernel::clock::now();
  // Reserved before the thread exists, so the clock already counts the waiter while it is starting
  // up.
  platform::kernel::reserveParticipant();
  std::thread waiter([&] {
    platform::kernel::ParticipantScope p{platform::kernel::ParticipantScope::Reserved{}};
    LARGE_INTEGER t;
    t.QuadPart = -platform::kernel::clock::seconds(1);
    timedOut = KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &t) == STATUS_TIMEOUT;
  });
  // Real time for the waiter to reach its wait. If the held read did not stop the clock, the 1 s
  // deadline would be jumped to within these 50 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(platform::kernel::clock::now(), before);
  EXPECT_FALSE(timedOut);
  // Must come before join(): the waiter can only time out once the clock is free to move.
  read->release();
  waiter.join();
  EXPECT_TRUE(timedOut);

  StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
  EXPECT_EQ(d.closeStream(stream), STATUS_SUCCESS);
  host_.finish();
  EXPECT_THAT(host_.faults(), Contains(HasSubstr("SRB_READ_DATA completed twice")));
}

}  // namespace
