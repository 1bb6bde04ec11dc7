// Vendor requests, register wrappers, the memory window, synchronous URBs that
// time out or are cancelled, and the deferred-free list, on a started camera.
#include <chrono>

#include "tests/driver/DriverFixture.h"

namespace brcam1test {
namespace {

using platform::kernel::SimFault;
using ::testing::ElementsAre;
namespace match = platform::kernel::match;
namespace clock = platform::kernel::clock;

// Every test begins with one camera that has been created and started. mark_ holds a position in
// the camera's journal and Since() returns what was recorded after it, so a test that wants a
// shorter view moves mark_ forward itself.
class TransportTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    HostDevice& d = NewDevice();
    ASSERT_EQ(Start(d), STATUS_SUCCESS);
    // Taken after Start, so that whatever the start journals stays out of the traces the tests
    // compare exactly.
    mark_ = Camera().journal().size();
  }
  // Requests since the start.
  std::vector<UsbRecord> Since() {
    // Both iterators must come from one container, hence the local. mark_ must not exceed the
    // journal's size, which holds as long as the journal only grows.
    auto all = Camera().journal();
    return {all.begin() + std::ptrdiff_t(mark_), all.end()};
  }
  // The lambdas passed here write to locals of the test by reference and the test reads them on
  // the next line, so f must have finished when this returns.
  void Call(const std::function<void()>& f) { device_->call(f); }
  std::size_t mark_ = 0;
};

// The page register is written once, then the data goes out at rising offsets: 130 bytes give 64
// at 0x5000, 64 at 0x5040 and the remaining 2 at 0x5080.
TEST_F(TransportTest, MemoryWindowIsWrittenIn64BytePieces) {
  std::vector<UCHAR> data(130);
  // The product wraps at 256, but 7 is odd, so the 130 bytes are all different and a repeated or
  // swapped piece cannot go unnoticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(i * 7);
  NTSTATUS s = 0;
  Call([&] { s = WriteMemoryWindow(Ext(), 3, data.data(), ULONG(data.size())); });
  EXPECT_EQ(s, STATUS_SUCCESS);
  EXPECT_THAT(RegisterTrace(Since()),
              ElementsAre("W 4FFC=3", "B 5000+64", "B 5040+64", "B 5080+2"));
  EXPECT_EQ(Camera().memoryWindow().at(3), data);

  mark_ = Camera().journal().size();
  // Null data is accepted with length 0. The page is still selected and one empty block request is
  // still sent.
  Call([&] { s = WriteMemoryWindow(Ext(), 1, nullptr, 0); });
  EXPECT_EQ(s, STATUS_SUCCESS);
  EXPECT_THAT(RegisterTrace(Since()), ElementsAre("W 4FFC=1", "B 5000+0"));
}

TEST_F(TransportTest, MemoryWindowStopsAtTheFirstFailure) {
  std::vector<UCHAR> data(200, 0x11);
  // 200 bytes would need four pieces (64 + 64 + 64 + 8). The second one fails; it is journalled
  // like the others, and the pieces at 0x5080 and 0x50C0 must not follow.
  Camera().injectFault({match::registerWrite(0x5040), SimFault::TransactionError});
  NTSTATUS s = 0;
  Call([&] { s = WriteMemoryWindow(Ext(), 0, data.data(), ULONG(data.size())); });
  EXPECT_EQ(s, STATUS_UNSUCCESSFUL);
  EXPECT_THAT(RegisterTrace(Since()), ElementsAre("W 4FFC=0", "B 5000+64", "B 5040+64"));

  mark_ = Camera().journal().size();
  // Here the page selection itself fails. No data may be sent after that, because it would land in
  // whichever page the window showed before.
  Camera().injectFault({match::registerWrite(BRCAM_REG_WINDOW_PAGE), SimFault::TransactionError});
  Call([&] { s = WriteMemoryWindow(Ext(), 0, data.data(), ULONG(data.size())); });
  EXPECT_EQ(s, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(RegisterTrace(Since()).size(), 1u);
}

TEST_F(TransportTest, RegistersAndBlocks) {
  // Four different bytes, so a wrong byte order would change the value read back.
  Camera().pokeRegister(0x1234, 0xA1B2C3D4);
  ULONG value = 0;
  NTSTATUS s = 0;
  Call([&] { s = ReadRegister(Ext(), 0x1234, &value); });
  EXPECT_EQ(s, STATUS_SUCCESS);
  EXPECT_EQ(value, 0xA1B2C3D4u);
  Call([&] { s = WriteRegister(Ext(), 0x1238, 0x01020304); });
  EXPECT_EQ(s, STATUS_SUCCESS);
  EXPECT_EQ(Camera().peekRegister(0x1238), 0x01020304u);

  // Odd lengths: the URB that follows the data copy stays aligned.
  const UCHAR three[3] = {9, 8, 7};
  Call([&] { s = WriteRegisterBlock(Ext(), 0x0400, three, 3); });
  EXPECT_EQ(s, STATUS_SUCCESS);
  // Two bytes more than were written above; only bytes that came from the three-byte write are
  // compared.
  UCHAR five[5] = {};
  Call([&] { s = ReadRegisterBlock(Ext(), 0x0400, five, 5); });
  EXPECT_EQ(s, STATUS_SUCCESS);
  EXPECT_EQ(five[0], 9);
  EXPECT_EQ(five[2], 7);
}

// A vendor IN request that returns fewer bytes than asked.
TEST_F(TransportTest, ShortVendorReads) {
  Camera().pokeRegister(0x1234, 0xA1B2C3D4);
  NTSTATUS s = 0;

  // The length goes both ways: the buffer size on the way in, the number of bytes transferred on
  // the way out.
  ULONG length = 4;
  ULONG word = 0;
  // Two of the four bytes arrive. They are the low half of 0xA1B2C3D4 in little-endian order, and
  // word was zeroed, so it ends as 0x0000C3D4.
  Camera().injectFault({match::registerRead(0x1234), SimFault::ShortTransfer, 2});
  Call([&] {
    s = SendVendorRequestSync(Ext(), BRCAM_REQUEST_REGISTER, 0, 0x1234, &word, &length,
                              BRCAM_DIRECTION_IN);
  });
  EXPECT_EQ(s, STATUS_SUCCESS);
  EXPECT_EQ(length, 2u);  // the real count
  EXPECT_EQ(word, 0xC3D4u);

  word = 0;
  Camera().injectFault({match::registerRead(0x1234), SimFault::ShortTransfer, 2});
  Call([&] { s = ReadRegister(Ext(), 0x1234, &word); });
  EXPECT_EQ(s, STATUS_SUCCESS);  // the single register read does not check

  UCHAR block[8];
  // This matches by request and direction (true is IN), not by address. Six bytes of eight arrive,
  // and unlike the single register read the block read turns the short count into an error.
  Camera().injectFault({match::vendor(BRCAM_REQUEST_REGISTER, true), SimFault::ShortTransfer, 6});
  Call([&] { s = ReadRegisterBlock(Ext(), 0x0400, block, 8); });
  EXPECT_EQ(s, STATUS_INVALID_PARAMETER);

  Camera().injectFault({match::vendor(BRCAM_REQUEST_VENDOR, true), SimFault::ShortTransfer, 3});
  Call([&] { s = VendorRead(Ext(), 0x100, 0, 8, block); });
  EXPECT_EQ(s, STATUS_INVALID_PARAMETER);
}

TEST_F(TransportTest, VendorPassThrough) {
  const UCHAR data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  NTSTATUS s = 0;
  // The journal checks below pin the argument order: 0x0100 travels as the request's index and
  // 0x55 as its value.
  Call([&] { s = VendorWrite(Ext(), 0x0100, 0x55, sizeof data, data); });
  EXPECT_EQ(s, STATUS_SUCCESS);
  EXPECT_EQ(Camera().vendorMemory(0x0100, 10), std::vector<UCHAR>(data, data + 10));
  auto journal = Since();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].request, BRCAM_REQUEST_VENDOR);
  EXPECT_EQ(journal[0].value, 0x55);
  EXPECT_EQ(journal[0].index, 0x0100);
  EXPECT_FALSE(journal[0].in);

  UCHAR back[10] = {};
  Call([&] { s = VendorRead(Ext(), 0x0100, 0x55, sizeof back, back); });
  EXPECT_EQ(s, STATUS_SUCCESS);
  EXPECT_EQ(std::vector<UCHAR>(back, back + 10), std::vector<UCHAR>(data, data + 10));

  // The OUT direction checks its count as well: 4 of 10 bytes taken is a failure, although the
  // transfer itself completed.
  Camera().injectFault({match::vendor(BRCAM_REQUEST_VENDOR, false), SimFault::ShortTransfer, 4});
  Call([&] { s = VendorWrite(Ext(), 0x0100, 0, sizeof data, data); });
  EXPECT_EQ(s, STATUS_INVALID_PARAMETER);
}

// At DISPATCH_LEVEL the request goes to a work item and reports through the callback.
TEST_F(TransportTest, VendorRequestAtDispatchLevelRunsInAWorkItem) {
  Camera().pokeRegister(0x2000, 0x600DF00D);
  // Result, value and length are written after VendorRequest has returned, so they must stay alive
  // until the callback has signalled done.
  struct Result {
    KEVENT done;
    NTSTATUS status;
    BRCAM_DEVICE_EXTENSION* device;
  } result{};
  // A notification event stays signalled once set, so the wait below also succeeds when the
  // callback runs before the wait begins.
  KeInitializeEvent(&result.done, NotificationEvent, FALSE);
  ULONG value = 0;
  ULONG length = 4;
  NTSTATUS s = 0;
  Call([&] {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    s = VendorRequest(
        Ext(), BRCAM_REQUEST_REGISTER, 0, 0x2000, &value, &length, BRCAM_DIRECTION_IN,
        [](BRCAM_DEVICE_EXTENSION* device, PVOID context, NTSTATUS status) {
          auto* r = static_cast<Result*>(context);
          r->status = status;
          r->device = device;
          // Set last: the waiter may read status and device, and leave the frame that holds them,
          // as soon as the event is signalled.
          KeSetEvent(&r->done, 0, FALSE);
        },
        &result);
    // The IRQL has to drop before the wait, since a thread may not block at DISPATCH_LEVEL.
    KeLowerIrql(old);
    KeWaitForSingleObject(&result.done, Executive, KernelMode, FALSE, nullptr);
  });
  // The direct return value says only that the request was queued; its outcome is the status given
  // to the callback.
  EXPECT_EQ(s, STATUS_PENDING);
  EXPECT_EQ(result.status, STATUS_SUCCESS);
  EXPECT_EQ(result.device, Ext());
  EXPECT_EQ(value, 0x600DF00Du);
  EXPECT_EQ(length, 4u);
}

TEST_F(TransportTest, VendorRequestAtDispatchLevelWithoutPool) {
  ULONG value = 0, length = 4;
  NTSTATUS s = 0;
  Call([&] {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Armed right before the call, so the allocation that fails is the first one VendorRequest
    // makes. The error then comes back directly and no request reaches the camera.
    platform::kernel::pool::failNth(1);
    s = VendorRequest(Ext(), BRCAM_REQUEST_REGISTER, 0, 0x2000, &value, &length, BRCAM_DIRECTION_IN,
                      nullptr, nullptr);
    KeLowerIrql(old);
  });
  EXPECT_EQ(s, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_TRUE(Since().empty());
}

// A camera that never answers: the synchronous URB is cancelled after 5 s of
// the virtual clock, reports a time-out, and the next request goes through.
TEST_F(TransportTest, NeverAnsweredRequestTimesOutAndIsCancelled) {
  Camera().injectFault({match::registerRead(BRCAM_REG_FPGA_VERSION), SimFault::NeverAnswer});
  ULONG value = 0;
  NTSTATUS s = 0;
  // Two clocks are read: the virtual one must advance by 5 to 6 seconds while less than 4 real
  // seconds pass, so the wait cannot have been a real one.
  const LONGLONG before = clock::now();
  const auto realBefore = std::chrono::steady_clock::now();
  Call([&] { s = ReadRegister(Ext(), BRCAM_REG_FPGA_VERSION, &value); });
  EXPECT_EQ(s, STATUS_IO_TIMEOUT);
  EXPECT_GE(clock::now() - before, clock::seconds(5));
  EXPECT_LT(clock::now() - before, clock::seconds(6));
  EXPECT_LT(std::chrono::steady_clock::now() - realBefore, std::chrono::seconds(4));
  auto journal = Since();
  ASSERT_EQ(journal.size(), 1u);
  // The URB itself ends as cancelled; the time-out status exists only in what ReadRegister
  // returns.
  EXPECT_EQ(journal[0].status, STATUS_CANCELLED);
  EXPECT_EQ(journal[0].usbdStatus, USBD_STATUS_CANCELED);

  // The fault applied to one request only. The same register now answers, so the cancelled URB
  // left nothing behind that blocks the next.
  Call([&] { s = ReadRegister(Ext(), BRCAM_REG_FPGA_VERSION, &value); });
  EXPECT_EQ(s, STATUS_SUCCESS);
  EXPECT_EQ(value, 0x00020105u);
}

// Completed on the caller's thread, without pending.
TEST_F(TransportTest, RequestsCompletedInline) {
  // The completion mode is part of the configuration, so it must be set before the device is
  // created. The whole start then runs on inline completions too.
  SimCameraConfig c = DefaultCamera();
  c.completion = platform::kernel::SimCompletion::Inline;
  HostDevice& d = NewDevice(c);
  ASSERT_EQ(Start(d), STATUS_SUCCESS);
  EXPECT_EQ(Camera().fpgaUploads(), 1);
  EXPECT_EQ(Ext()->fpgaVersion, 0x00020105u);
  // An unanswered request cannot complete inline, so the wait with its time-out must still work in
  // this mode.
  Camera().injectFault({match::registerRead(0x1000), SimFault::NeverAnswer});
  ULONG value = 0;
  NTSTATUS s = 0;
  d.call([&] { s = ReadRegister(Ext(), 0x1000, &value); });
  EXPECT_EQ(s, STATUS_IO_TIMEOUT);
}

TEST_F(TransportTest, PipeResetAndAlternateSettings) {
  NTSTATUS s = 0;
  Call([&] { s = SelectAlternateSetting(Ext(), 0); });
  EXPECT_EQ(s, STATUS_SUCCESS);
  EXPECT_TRUE(Since().empty());  // already selected: nothing sent

  Call([&] { s = SelectAlternateSetting(Ext(), 1); });
  EXPECT_EQ(s, STATUS_SUCCESS);
  EXPECT_EQ(Camera().currentAlternate(), 1);
  EXPECT_EQ(Ext()->currentAlternate, 1u);
  // Selecting the setting also fills in the pipe handles of its table entry, which later transfers
  // need.
  EXPECT_NE(Ext()->alternateTable[1]->Pipes[0].PipeHandle, nullptr);

  mark_ = Camera().journal().size();
  // The argument is a pipe index, while the journal shows the endpoint address 0x82. One call
  // gives two records: the pipe reset, then the request that clears the endpoint's halt.
  Call([&] { s = ResetPipe(Ext(), 1); });
  EXPECT_EQ(s, STATUS_SUCCESS);
  auto journal = Since();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].kind, UsbRecord::Kind::ResetPipe);
  EXPECT_EQ(journal[0].endpoint, 0x82);
  EXPECT_EQ(journal[1].kind, UsbRecord::Kind::ClearEndpointHalt);
  EXPECT_EQ(journal[1].index, 0x82);
  EXPECT_EQ(journal[1].value, USB_FEATURE_ENDPOINT_STALL);

  // A setting the device lacks is refused, and the selection still works afterwards.
  Call([&] { s = SelectAlternateSetting(Ext(), 7); });
  EXPECT_EQ(s, STATUS_INVALID_PARAMETER);
  Call([&] { s = SelectAlternateSetting(Ext(), 0); });
  EXPECT_EQ(s, STATUS_SUCCESS);
}

TEST_F(TransportTest, DeferredFreeList) {
  Call([&] { FreeStreamFormats(Ext()); });  // the tables of the start are on the list too
  // The baseline is taken after the list has been emptied, so the counts below cover just what
  // this test adds.
  const std::size_t before = platform::kernel::pool::outstanding();
  NTSTATUS s = 0;
  // STATUS_SUCCESS is 0, so OR-ing the results leaves 0 only if each of the five calls succeeded.
  Call([&] {
    for (int i = 0; i < 5; ++i)
      s |= DeferFree(Ext(), ExAllocatePoolWithTag(NonPagedPool, 100, BRCAM_POOL_TAG));
  });
  EXPECT_EQ(s, STATUS_SUCCESS);
  // Each deferred block costs two allocations, the block and its list entry: 5 x 2 = 10.
  EXPECT_EQ(platform::kernel::pool::outstanding(), before + 10);
  Call([&] {
    // The failing allocation is that of the list entry. Passing null means that no block is left
    // without an owner when the call fails.
    platform::kernel::pool::failNth(1);
    s = DeferFree(Ext(), nullptr);
  });
  EXPECT_EQ(s, STATUS_INSUFFICIENT_RESOURCES);
  Call([&] { FreeDeferred(Ext()); });
  // Blocks and list entries are both gone, and the empty list is null again.
  EXPECT_EQ(platform::kernel::pool::outstanding(), before);
  EXPECT_EQ(Ext()->deferredFree, nullptr);
}

}  // namespace
}  // namespace brcam1test
