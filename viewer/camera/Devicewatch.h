// The source of device-change messages on Linux: a udev monitor of USB device
// arrivals and removals, read on the main thread, each turned into a
// WM_DEVICECHANGE for the binding's form (PostDeviceChange). Simulated
// cameras have no udev events; whatever plugs or unplugs them posts the
// message itself.
#pragma once

#include <memory>

class TDeviceWatch {
 public:
  TDeviceWatch();
  ~TDeviceWatch();
  TDeviceWatch(const TDeviceWatch&) = delete;
  TDeviceWatch& operator=(const TDeviceWatch&) = delete;

  // False when the monitor could not be set up (no udev, or built without it).
  bool Active() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
