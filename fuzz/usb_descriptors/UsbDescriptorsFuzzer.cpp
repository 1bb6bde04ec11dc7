// The USB descriptors the driver reads at start: a device whose device and
// configuration descriptors are the input, started by the stream-class host
// as the class would. The host's own checks (every request completed once,
// nothing leaked, nothing after uninitialisation) must hold whatever the
// descriptors say. The camera's checks of the driver's requests are left
// aside: they compare with the camera's own model, not with the descriptors
// it was made to send.
//
// Input: one byte n, then n bytes of device descriptor (n = 0: the camera's
// own), then the configuration descriptor set (none left: the camera's own).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/Brcam1.h"
#include "fuzz/FuzzSupport.h"
#include "platform/kernel/Control.h"
#include "platform/kernel/SimUsbCamera.h"
#include "platform/kernel/StreamClassHost.h"
#include "platform/registry/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace kernel = platform::kernel;
  static const bool ready = [] {
    quenfor::fuzz::WorkDir();
    platform::registry::reset();
    kernel::pool::failNone();
    return true;
  }();
  (void)ready;
  quenfor::fuzz::InputBytes in(data, size);
  kernel::SimCameraConfig config;
  const std::size_t deviceBytes = in.u8();
  config.rawDeviceDescriptor.resize(deviceBytes);
  config.rawDeviceDescriptor.resize(in.take(config.rawDeviceDescriptor.data(), deviceBytes));
  config.rawConfigDescriptor.resize(in.remaining());
  in.take(config.rawConfigDescriptor.data(), config.rawConfigDescriptor.size());

  kernel::SimUsbCamera camera(std::move(config));
  std::vector<std::string> faults;
  {
    kernel::StreamClassHost host;
    if (host.loadDriver(DriverEntry) != STATUS_SUCCESS) __builtin_trap();
    kernel::HostDevice& device = host.addDevice(camera);
    if (NT_SUCCESS(device.initialize())) device.initializationComplete();
    host.finish();
    for (std::string& f : host.faults())
      if (f.rfind("camera: ", 0) != 0) faults.push_back(std::move(f));
  }
  if (!faults.empty()) {
    for (const std::string& f : faults) std::fprintf(stderr, "host: %s\n", f.c_str());
    __builtin_trap();
  }
  return 0;
}
