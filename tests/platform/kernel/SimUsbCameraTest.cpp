// The simulated camera at the level of URBs: frames, abort, out-of-order
// completion and interrupt events.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <string>
#include <vector>

#include "platform/camsim/Camera.h"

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

// Virtual completion times of the successful bulk IN transfers.
std::vector<LONGLONG> FrameTimes(const SimUsbCamera& camera) {
  std::vector<LONGLONG> times;
  for (const UsbRecord& r : camera.journal())
    if (r.kind == UsbRecord::Kind::BulkIn && r.status == STATUS_SUCCESS) times.push_back(r.completed);
  return times;
}

// Register 0x0400 + 16k + 4: the value of parameter entry k.
constexpr USHORT ParameterValue(int k) {
  return USHORT(0x0400 + 16 * k + 4);
}

// The interval between frames is the longest of the transfer rate's time for the
// frame, its time on the bus and the exposure; the lifted limit sends frames as
// fast as transfers wait.
TEST(SimUsbCamera, FramesComeAtTheIntervalTheRegistersAndTheBusAllow) {
  struct Case {
    const char* name;
    ULONG window;  // height << 16 | width, 16-bit samples
    LONG exposureUs;
    ULONG rate;  // 1024 bytes a second
    bool unlimited;
    LONGLONG interval;  // 100 ns
  };
  const Case cases[] = {
      // 64 x 64 x 16 bits: ((65536 * 1,250,000) >> 10) / 16384 = 4882.
      {"transfer rate", (64u << 16) | 64, 100, 16384, false, 4882},
      {"exposure", (64u << 16) | 64, 20000, 16384, false, 200000},
      // 8192 bytes at 53,248,000 bytes a second: 1538.5, above 80,000,000 / 65535.
      {"bus", (64u << 16) | 64, 100, 65535, false, 1539},
      {"no limit", (64u << 16) | 64, 20000, 16384, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    platform::kernel::SimCameraConfig config;
    config.unlimitedRate = k.unlimited;
    SimUsbCamera camera(config);
    Client client(camera);
    client.Stream();
    client.WriteRegister(0x100C, k.window);
    client.WriteRegister(ParameterValue(10), ULONG(k.exposureUs));
    client.WriteRegister(0x1048, k.rate);
    std::vector<Client::Transfer*> transfers;
    for (int i = 0; i < 3; ++i) transfers.push_back(&client.Submit(client.Bulk(0), 8192));
    client.WriteRegister(0x0214, 0xFFFFFFFF);
    for (auto* t : transfers) EXPECT_EQ(client.Wait(*t), STATUS_SUCCESS);
    client.WriteRegister(0x0214, 0x40404040);
    const auto times = FrameTimes(camera);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[1] - times[0], k.interval);
    EXPECT_EQ(times[2] - times[1], k.interval);
    EXPECT_TRUE(camera.protocolFaults().empty());
  }
}

// The frame's size follows the mode, window, subsampling and format code.
TEST(SimUsbCamera, FrameSizeFollowsModeWindowSubsamplingAndCode) {
  struct Case {
    const char* name;
    int mode;
    ULONG code, window, subsampling;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"16-bit window", 0, 13, (32u << 16) | 48, 0x00010001, 48 * 32 * 2},
      {"8-bit window", 0, 9, (32u << 16) | 48, 0x00010001, 48 * 32},
      {"subsampled by 2 and 4", 0, 9, (32u << 16) | 48, 0x00040002, 24 * 8},
      {"half-size mode", 1, 9, (16u << 16) | 16, 0x00010001, 16 * 16},
      {"counter", 0, 128, (32u << 16) | 48, 0x00010001, 4},
      {"binned", 0, 129, (32u << 16) | 48, 0x00010001, 24 * 16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SimUsbCamera camera;
    Client client(camera);
    client.Stream();
    const USHORT base = USHORT(0x1000 + 128 * k.mode);
    client.WriteRegister(base + 0x10, k.code);
    client.WriteRegister(base + 0x0C, k.window);
    client.WriteRegister(base + 0x18, k.subsampling);
    client.WriteRegister(ParameterValue(10), 100);
    auto& t = client.Submit(client.Bulk(0), 1 << 16);
    client.WriteRegister(0x0214, 0xFFFFFFFF);
    EXPECT_EQ(client.Wait(t), STATUS_SUCCESS);
    client.WriteRegister(0x0214, 0x40404040);
    EXPECT_EQ(t.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, k.bytes);
    EXPECT_EQ(camera.lastFrame().size(), k.bytes);
  }
}

// One frame of the capture pipe with the registers as they are.
std::vector<UCHAR> Grab(SimUsbCamera& camera, Client& client, ULONG bytes) {
  auto& t = client.Submit(client.Bulk(0), bytes);
  client.WriteRegister(0x0214, 0xFFFFFFFF);
  client.Wait(t);
  client.WriteRegister(0x0214, 0x40404040);
  EXPECT_EQ(t.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, bytes);
  EXPECT_EQ(t.buffer, camera.lastFrame());
  return t.buffer;
}

// Mean of the 8-bit samples at each site of the 2 x 2 mosaic cell (row parity
// times 2 plus column parity), over a frame of the given width.
std::array<double, 4> SiteMeans(const std::vector<UCHAR>& frame, int width) {
  std::array<double, 4> sum{};
  std::array<int, 4> n{};
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const int x = int(i % std::size_t(width)), y = int(i / std::size_t(width));
    sum[std::size_t((y & 1) * 2 + (x & 1))] += frame[i];
    ++n[std::size_t((y & 1) * 2 + (x & 1))];
  }
  for (int p = 0; p < 4; ++p) sum[std::size_t(p)] /= std::max(n[std::size_t(p)], 1);
  return sum;
}

// On a flat grey scene the green sites are the brightest and the blue the
// darkest (the sensor's quantum efficiency): the mosaic code decides where each
// colour lies in the frame. Exposure and gain scale the signal above the dark level.
TEST(SimUsbCamera, MosaicExposureAndGainFollowTheRegisters) {
  SimUsbCamera camera;
  camera.sensor().setScene({platform::camsim::SceneKind::Flat, 0.5});
  Client client(camera);
  client.Stream();
  client.WriteRegister(0x100C, (64u << 16) | 64);
  client.WriteRegister(0x1008, (400u << 16) | 600);  // near the optical axis
  struct Case {
    ULONG code;
    int red, blue;  // sites of red and blue
  };
  for (const Case& k : {Case{8, 0, 3}, Case{9, 1, 2}, Case{10, 2, 1}, Case{11, 3, 0}}) {
    SCOPED_TRACE("code " + std::to_string(k.code));
    client.WriteRegister(0x1010, k.code);
    const auto m = SiteMeans(Grab(camera, client, 64 * 64), 64);
    for (int p = 0; p < 4; ++p) {
      if (p == k.red || p == k.blue) continue;
      EXPECT_GT(m[std::size_t(p)], m[std::size_t(k.red)] + 10);
    }
    EXPECT_GT(m[std::size_t(k.red)], m[std::size_t(k.blue)] + 3);
  }

  client.WriteRegister(0x1010, 9);
  auto green = [&] {
    const auto m = SiteMeans(Grab(camera, client, 64 * 64), 64);
    return (m[0] + m[3]) / 2 - 4.0;  // above the dark level
  };
  client.WriteRegister(ParameterValue(10), 20000);
  const double at20ms = green();
  client.WriteRegister(ParameterValue(10), 10000);
  const double at10ms = green();
  client.WriteRegister(ParameterValue(15), 8192);  // gain 2
  const double at10msGain2 = green();
  EXPECT_GT(at20ms, 60.0);
  EXPECT_NEAR(at10ms / at20ms, 0.5, 0.05);
  EXPECT_NEAR(at10msGain2 / at20ms, 1.0, 0.05);

  // A 16-bit sample carries the 8-bit picture in the byte its code names: the
  // low byte (its two further bits in the high byte), or the high byte of the
  // 10-bit sample shifted left by 6. The same mosaic cell as code 9 throughout.
  client.WriteRegister(0x1010, 9);
  const auto sites = SiteMeans(Grab(camera, client, 64 * 64), 64);
  const double eight = std::accumulate(sites.begin(), sites.end(), 0.0) / 4;
  struct Wide {
    ULONG code;
    bool high;
  };
  for (const Wide& k : {Wide{5, false}, Wide{13, false}, Wide{21, false}, Wide{6, true},
                        Wide{25, true}, Wide{29, true}}) {
    SCOPED_TRACE("code " + std::to_string(k.code));
    client.WriteRegister(0x1010, k.code);
    const auto frame = Grab(camera, client, 64 * 64 * 2);
    std::vector<UCHAR> picture(64 * 64);
    int largest = 0, stray = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) {
      const int word = frame[2 * i] | frame[2 * i + 1] << 8;
      picture[i] = UCHAR(k.high ? word >> 8 : word & 0xFF);
      const int sample = k.high ? word >> 6 : (word & 0xFF) << 2 | word >> 8;
      stray += k.high ? (word & 63) != 0 : (word >> 8) > 3;
      largest = std::max(largest, sample);
    }
    EXPECT_EQ(stray, 0);
    EXPECT_GT(largest, 255);  // beyond what a low byte of the sample could hold
    EXPECT_LT(largest, 1024);
    const auto m = SiteMeans(picture, 64);
    EXPECT_NEAR(std::accumulate(m.begin(), m.end(), 0.0) / 4, eight, 1.5);
  }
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
  {
    platform::kernel::ClockHold hold;  // one frame only, so that it stays the last
    auto& a = client.Submit(client.Bulk(0), 64);
    auto& b = client.Submit(client.Bulk(0), 64);
    client.WriteRegister(0x0214, 0xFFFFFFFF);
    platform::kernel::clock::advance(platform::kernel::clock::milliseconds(20));
    client.Wait(a);
    client.Wait(b);
    ASSERT_EQ(client.order.size(), 2u);
    EXPECT_EQ(client.order[0], &b);  // the second was answered first, with the frame's start
    const auto frame = camera.lastFrame();
    ASSERT_EQ(frame.size(), 128u);
    EXPECT_EQ(b.buffer, std::vector<UCHAR>(frame.begin(), frame.begin() + 64));
    EXPECT_EQ(a.buffer, std::vector<UCHAR>(frame.begin() + 64, frame.end()));
  }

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
