// The USB descriptors the driver reads at start, parsed as the driver parses
// them once they are read: the device descriptor, then interface 0's settings
// of the configuration descriptor set, their pipes and the pipes the driver
// picks, into the alternate table and the request that selects the
// configuration. No device is started. Whatever the descriptors say, every
// pipe the driver picks must be a pipe of the setting it is used in, the
// records must hold what they claim, and nothing may be leaked.
//
// Input: one byte n, then n bytes of device descriptor (n = 0: the camera's
// own), then the configuration descriptor set (none left: the camera's own).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/Brcam1.h"
#include "fuzz/FuzzSupport.h"
#include "platform/kernel/Control.h"

namespace {

// The simulated camera's own descriptors: high speed, interface 0 with a setting
// without pipes, the streaming one (two bulk IN, an interrupt IN) and the FPGA
// image's bulk OUT.
// clang-format off
const std::uint8_t kDevice[18] = {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64, 0x51, 0x51, 0x50, 0x01,
                                  0, 0, 1, 2, 3, 1};
const std::uint8_t kConfig[64] = {
    9, 2, 64, 0, 1, 1, 0, 0x80, 250,  // configuration
    9, 4, 0, 0, 0, 0xFF, 0, 0, 0,     // setting 0
    9, 4, 0, 1, 3, 0xFF, 0, 0, 0,     // setting 1
    7, 5, 0x81, 2, 0x00, 0x02, 0,     // bulk IN
    7, 5, 0x82, 2, 0x00, 0x02, 0,     // bulk IN
    7, 5, 0x83, 3, 4, 0, 1,           // interrupt IN
    9, 4, 0, 2, 1, 0xFF, 0, 0, 0,     // setting 2
    7, 5, 0x02, 2, 0x00, 0x02, 0};    // bulk OUT
// clang-format on

// The driver asks for 64 bytes of the set, then again for its wTotalLength
// when that is more; it walks no further than it was given.
constexpr ULONG kFirstRead = 64;

bool PipeOf(const BRCAM_DEVICE_EXTENSION* device, ULONG setting, LONG pipe) {
  return setting < AlternateCount(device) &&
         ULONG(pipe) < device->alternateTable[setting]->NumberOfPipes;
}

void Check(const BRCAM_DEVICE_EXTENSION* device, const URB* request) {
  const ULONG settings = AlternateCount(device);
  if (settings == 0) __builtin_trap();
  for (ULONG i = 0; i < settings; ++i) {
    const USBD_INTERFACE_INFORMATION* info = device->alternateTable[i];
    if (info->Length != UsbInterfaceInformationSize(info->NumberOfPipes) ||
        info->AlternateSetting != i || info->InterfaceNumber != 0)
      __builtin_trap();
  }
  // The pipes as the transfers look them up.
  if (device->capturePipe >= 0 && !PipeOf(device, device->streamingAlternate, device->capturePipe))
    __builtin_trap();
  if (device->stillPipe >= 0 && !PipeOf(device, device->streamingAlternate, device->stillPipe))
    __builtin_trap();
  if (device->eventPipe >= 0 && !PipeOf(device, device->streamingAlternate, device->eventPipe))
    __builtin_trap();
  if (device->fpgaPipe >= 0 && !PipeOf(device, device->fpgaAlternate, device->fpgaPipe))
    __builtin_trap();
  // The request names setting 0 alone.
  const USBD_INTERFACE_INFORMATION& named = request->UrbSelectConfiguration.Interface;
  if (request->UrbHeader.Length !=
          offsetof(_URB_SELECT_CONFIGURATION, Interface) + device->alternateTable[0]->Length ||
      named.Length != device->alternateTable[0]->Length || named.AlternateSetting != 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace kernel = platform::kernel;
  static const bool ready = [] {
    kernel::pool::failNone();
    return true;
  }();
  (void)ready;
  quenfor::fuzz::InputBytes in(data, size);
  std::vector<std::uint8_t> device(in.u8());
  device.resize(in.take(device.data(), device.size()));
  std::vector<std::uint8_t> config(in.remaining());
  in.take(config.data(), config.size());
  if (device.empty()) device.assign(std::begin(kDevice), std::end(kDevice));
  if (config.empty()) config.assign(std::begin(kConfig), std::end(kConfig));
  // Shorter than their fixed parts, the driver refuses them.
  if (device.size() < sizeof(USB_DEVICE_DESCRIPTOR) ||
      config.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR))
    return 0;

  const std::size_t before = kernel::pool::outstanding();
  auto extension = std::make_unique<BRCAM_DEVICE_EXTENSION>();
  extension->capturePipe = extension->stillPipe = extension->fpgaPipe = extension->eventPipe = -1;
  auto* descriptor = static_cast<USB_DEVICE_DESCRIPTOR*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(USB_DEVICE_DESCRIPTOR), BRCAM_POOL_TAG));
  std::memcpy(descriptor, device.data(), sizeof(USB_DEVICE_DESCRIPTOR));
  extension->deviceDescriptor = descriptor;

  USHORT total;
  std::memcpy(&total, config.data() + 2, sizeof total);
  const ULONG asked = total > kFirstRead ? total : kFirstRead;
  const ULONG received = config.size() < asked ? ULONG(config.size()) : asked;
  auto* set = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(
      ExAllocatePoolWithTag(NonPagedPool, asked, BRCAM_POOL_TAG));
  std::memcpy(set, config.data(), received);
  if (set->wTotalLength > received) set->wTotalLength = USHORT(received);

  // Twice, as at start: the second parse replaces the table of the first.
  for (int pass = 0; pass < 2; ++pass) {
    URB* request = nullptr;
    if (!NT_SUCCESS(ParseConfiguration(extension.get(), set, &request))) break;
    Check(extension.get(), request);
    ExFreePool(request);
  }
  if (extension->alternateTable) ExFreePool(extension->alternateTable);
  ExFreePool(set);
  ExFreePool(descriptor);
  extension.reset();
  if (kernel::pool::outstanding() != before) __builtin_trap();
  return 0;
}
