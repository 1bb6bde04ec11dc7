// The source of device-change messages on Linux, each turned into a
// WM_DEVICECHANGE for the binding's form (PostDeviceChange): a udev monitor of
// USB device arrivals and removals, read on the main thread, and the device
// library's own announcement of the cameras it plugs and unplugs (the
// simulated ones, which udev never sees), which comes on the library's thread.
#pragma once

#include <memory>

class TDeviceWatch {
 public:
  TDeviceWatch();
  ~TDeviceWatch();
  TDeviceWatch(const TDeviceWatch&) = delete;
  TDeviceWatch& operator=(const TDeviceWatch&) = delete;

  // Takes the device library's announcement too; called once the camera
  // library, which loads the device library, is loaded.
  void WatchDeviceLibrary();

  // False when neither source could be set up (no udev or built without it,
  // and a device library without the announcement).
  bool Active() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
