// The simulated camera at the level of URBs: frames, abort, out-of-order
// completion and interrupt events.
#include <algorithm>
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/Control.h"
#include "platform/kernel/SimUsbCamera.h"

namespace {

using platform::kernel::ParticipantScope;
using platform::kernel::SimFault;
using platform::kernel::SimUsbCamera;
using platform::kernel::UsbRecord;
namespace match = platform::kernel::match;

// A client of the camera: URBs through IRPs of its own, completions in order.
class Client {
 public:
  explicit Client(SimUsbCamera& camera) : camera_(camera) {}
  ~Client() {
    for (auto& t : transfers_) IoFreeIrp(t->irp);
  }

  struct Transfer {
    IRP* irp;
    URB urb;
    std::vector<UCHAR> buffer;
    KEVENT done;
    Client* client;
  };

  Transfer& Submit(const URB& urb, ULONG bytes = 0) {
    auto t = std::make_unique<Transfer>();
    t->client = this;
    t->urb = urb;
    t->buffer.assign(bytes, 0);
    if (bytes) {
      t->urb.UrbBulkOrInterruptTransfer.TransferBuffer = t->buffer.data();
      t->urb.UrbBulkOrInterruptTransfer.TransferBufferLength = bytes;
    }
    KeInitializeEvent(&t->done, NotificationEvent, FALSE);
    t->irp = IoAllocateIrp(camera_.device()->StackSize, FALSE);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(t->irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.Others.Argument1 = &t->urb;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    IoSetCompletionRoutine(t->irp, &Completed, t.get(), TRUE, TRUE, TRUE);
    transfers_.push_back(std::move(t));
    Transfer& r = *transfers_.back();
    ParticipantScope p;
    IoCallDriver(camera_.device(), r.irp);
    return r;
  }

  NTSTATUS Wait(Transfer& t) {
    ParticipantScope p;
    KeWaitForSingleObject(&t.done, Executive, KernelMode, FALSE, nullptr);
    return t.irp->IoStatus.Status;
  }

  NTSTATUS Sync(const URB& urb, ULONG bytes = 0) { return Wait(Submit(urb, bytes)); }

  // Setting 1 of interface 0: the streaming pipes.
  void Stream() {
    // The request's own length; the block is at least a whole URB so that it
    // may be reached through the union.
    const std::size_t length =
        offsetof(_URB_SELECT_CONFIGURATION, Interface) + UsbInterfaceInformationSize(0);
    std::vector<UCHAR> block(std::max(length, sizeof(URB)));
    auto* select = reinterpret_cast<URB*>(block.data());
    USB_CONFIGURATION_DESCRIPTOR descriptor{};
    descriptor.bNumInterfaces = 1;
    select->UrbHeader.Length = USHORT(length);
    select->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    select->UrbSelectConfiguration.ConfigurationDescriptor = &descriptor;
    select->UrbSelectConfiguration.Interface.Length = USHORT(UsbInterfaceInformationSize(0));
    DirectSync(select);
    configuration_ = select->UrbSelectConfiguration.ConfigurationHandle;

    const std::size_t length2 =
        offsetof(_URB_SELECT_INTERFACE, Interface) + UsbInterfaceInformationSize(3);
    std::vector<UCHAR> block2(std::max(length2, sizeof(URB)));
    auto* alt = reinterpret_cast<URB*>(block2.data());
    alt->UrbHeader.Length = USHORT(length2);
    alt->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    alt->UrbSelectInterface.ConfigurationHandle = configuration_;
    alt->UrbSelectInterface.Interface.Length = USHORT(UsbInterfaceInformationSize(3));
    alt->UrbSelectInterface.Interface.AlternateSetting = 1;
    alt->UrbSelectInterface.Interface.NumberOfPipes = 3;
    DirectSync(alt);
    for (int i = 0; i < 3; ++i) pipes_[i] = alt->UrbSelectInterface.Interface.Pipes[i].PipeHandle;
  }

  URB Bulk(int pipe) {
    URB u{};
    u.UrbHeader.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    u.UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    u.UrbBulkOrInterruptTransfer.PipeHandle = pipes_[pipe];
    u.UrbBulkOrInterruptTransfer.TransferFlags =
        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    return u;
  }

  URB Abort(int pipe) {
    URB u{};
    u.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    u.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    u.UrbPipeRequest.PipeHandle = pipes_[pipe];
    return u;
  }

  void WriteRegister(USHORT address, ULONG value) {
    URB u{};
    auto& r = u.UrbControlVendorClassRequest;
    r.Hdr.Length = sizeof r;
    r.Hdr.Function = URB_FUNCTION_VENDOR_DEVICE;
    r.Request = 0x12;
    r.Index = address;
    r.TransferBufferLength = 4;
    r.TransferBuffer = &value;
    ASSERT_EQ(DirectSync(&u), STATUS_SUCCESS);
  }

  std::vector<Transfer*> order;  // in the order of completion

 private:
  // For URBs that live in the caller's memory.
  NTSTATUS DirectSync(URB* urb) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IRP* irp = IoAllocateIrp(camera_.device()->StackSize, FALSE);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.Others.Argument1 = urb;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    IoSetCompletionRoutine(
        irp,
        [](DEVICE_OBJECT*, IRP*, PVOID e) {
          KeSetEvent(static_cast<KEVENT*>(e), 0, FALSE);
          return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &done, TRUE, TRUE, TRUE);
    ParticipantScope p;
    IoCallDriver(camera_.device(), irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS s = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return s;
  }

  static NTSTATUS Completed(DEVICE_OBJECT*, IRP*, PVOID context) {
    auto* t = static_cast<Transfer*>(context);
    t->client->order.push_back(t);
    KeSetEvent(&t->done, 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  SimUsbCamera& camera_;
  USBD_CONFIGURATION_HANDLE configuration_ = nullptr;
  USBD_PIPE_HANDLE pipes_[3] = {};
  std::vector<std::unique_ptr<Transfer>> transfers_;
};

TEST(SimUsbCamera, FramesCarryTheirNumberAndArriveAtTheFrameRate) {
  SimUsbCamera camera;
  Client client(camera);
  client.Stream();
  client.WriteRegister(0x100C, (16u << 16) | 16);  // a 16 x 16 window of 16-bit samples
  const LONGLONG start = platform::kernel::clock::now();
  client.WriteRegister(0x0214, 0xFFFFFFFF);
  auto& first = client.Submit(client.Bulk(0), 1024);
  EXPECT_EQ(client.Wait(first), STATUS_SUCCESS);
  EXPECT_EQ(first.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 512u);  // one frame, short
  EXPECT_EQ(first.buffer, [] {
    auto f = SimUsbCamera::framePattern(0, 512);
    f.resize(1024);
    return f;
  }());
  auto& second = client.Submit(client.Bulk(0), 512);
  EXPECT_EQ(client.Wait(second), STATUS_SUCCESS);
  EXPECT_EQ(second.buffer[0], 1);  // frame counter
  // 4096 bits at 16384 x 1024 bytes/s: 4096 * 10^7 / 8192 / 16384 in 100 ns, at least 1 ms.
  EXPECT_GE(platform::kernel::clock::now() - start, 2 * platform::kernel::clock::milliseconds(1));
  client.WriteRegister(0x0214, 0x40404040);
  EXPECT_TRUE(camera.protocolFaults().empty());
}

TEST(SimUsbCamera, AbortEndsPendingTransfersBeforeItself) {
  SimUsbCamera camera;
  Client client(camera);
  client.Stream();
  auto& a = client.Submit(client.Bulk(0), 64);
  auto& b = client.Submit(client.Bulk(0), 64);
  auto& abort = client.Submit(client.Abort(0));
  EXPECT_EQ(client.Wait(abort), STATUS_SUCCESS);
  ASSERT_EQ(client.order.size(), 3u);
  EXPECT_EQ(client.order[0], &a);
  EXPECT_EQ(client.order[1], &b);
  EXPECT_EQ(client.order[2], &abort);
  EXPECT_EQ(a.irp->IoStatus.Status, STATUS_CANCELLED);
  EXPECT_EQ(a.urb.UrbHeader.Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(camera.pendingTransfers(), 0);
}

TEST(SimUsbCamera, FaultsOnBulkReads) {
  SimUsbCamera camera;
  Client client(camera);
  client.Stream();
  client.WriteRegister(0x100C, (8u << 16) | 8);  // 128-byte frames
  camera.injectFault({match::kind(UsbRecord::Kind::BulkIn), SimFault::OutOfOrder});
  auto& a = client.Submit(client.Bulk(0), 64);
  auto& b = client.Submit(client.Bulk(0), 64);
  client.WriteRegister(0x0214, 0xFFFFFFFF);
  client.Wait(a);
  client.Wait(b);
  ASSERT_EQ(client.order.size(), 2u);
  EXPECT_EQ(client.order[0], &b);  // the second was answered first, with the frame's start
  const auto frame = SimUsbCamera::framePattern(0, 128);
  EXPECT_EQ(b.buffer, std::vector<UCHAR>(frame.begin(), frame.begin() + 64));
  EXPECT_EQ(a.buffer, std::vector<UCHAR>(frame.begin() + 64, frame.end()));

  camera.injectFault({match::kind(UsbRecord::Kind::BulkIn), SimFault::TransactionError});
  auto& c = client.Submit(client.Bulk(0), 128);
  EXPECT_EQ(client.Wait(c), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(c.urb.UrbHeader.Status, USBD_STATUS_XACT_ERROR);
  auto& d = client.Submit(client.Bulk(0), 128);  // the pipe halted
  EXPECT_EQ(client.Wait(d), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(d.urb.UrbHeader.Status, USBD_STATUS_ENDPOINT_HALTED);
  client.WriteRegister(0x0214, 0);
}

TEST(SimUsbCamera, InterruptTransferCarriesEnabledEvents) {
  SimUsbCamera camera;
  Client client(camera);
  client.Stream();
  client.WriteRegister(0x0224, 0x5);
  auto& t = client.Submit(client.Bulk(2), 4);
  camera.raiseEvents(0x7);
  EXPECT_EQ(client.Wait(t), STATUS_SUCCESS);
  ULONG bits;
  std::memcpy(&bits, t.buffer.data(), 4);
  EXPECT_EQ(bits, 0x5u);

  auto& gone = client.Submit(client.Bulk(2), 4);
  camera.unplug();
  EXPECT_EQ(client.Wait(gone), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(gone.urb.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
}

}  // namespace
