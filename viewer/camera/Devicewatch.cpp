/*
 * Turns device arrivals and removals from two independent sources into the same PostDeviceChange
 * call. Where udev is built in, the constructor opens a monitor for USB devices, read through a
 * socket notifier; the device library's callback is added later by WatchDeviceLibrary. No details
 * of the device are passed on, so an event says only that something changed.
 */
#include "viewer/camera/Devicewatch.h"

#include <cstdint>

#include "platform/win/Library.h"
#include "viewer/camera/Unitwrapbrcam.h"

#ifdef QUENFOR_HAVE_UDEV
#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>
#endif

namespace {

// The device library's announcement of arrivals and removals (brcamapi.h).
extern "C" {
using DeviceCallback = void (*)(void* context, std::uint32_t event, std::uint32_t serial);
using FnAddDeviceCallback = std::int32_t (*)(DeviceCallback callback, void* context);
using FnRemoveDeviceCallback = std::int32_t (*)(std::int32_t id);
}

void DeviceArrivedOrRemoved(void*, std::uint32_t, std::uint32_t) {
  PostDeviceChange();
}

// The cameras that the device library announces itself: the simulated ones.
// A device library without the announcement (one for real cameras) leaves
// them to udev.
class LibraryWatch {
 public:
  LibraryWatch() = default;
  ~LibraryWatch() { Close(); }
  LibraryWatch(const LibraryWatch&) = delete;
  LibraryWatch& operator=(const LibraryWatch&) = delete;

  // Subscribes once; the device library is the one the camera library loaded.
  void Open() {
    // The flag is set before the attempt, so a failed first try is not repeated by later calls.
    if (opened_) return;
    opened_ = true;
    module_ = LoadLibraryA("brcamapi");
    if (!module_) return;
    auto add = reinterpret_cast<FnAddDeviceCallback>(
        GetProcAddress(module_, "BrcamAddDeviceCallback"));
    remove_ = reinterpret_cast<FnRemoveDeviceCallback>(
        GetProcAddress(module_, "BrcamRemoveDeviceCallback"));
    // Both functions must be there, since a callback that could not be withdrawn would outlive
    // this object's hold on the library. An id below 1 means no subscription, and the library is
    // released again.
    if (add && remove_) id_ = add(&DeviceArrivedOrRemoved, nullptr);
    if (id_ < 1) Close();
  }
  bool Active() const { return id_ >= 1; }

 private:
  void Close() {
    // Withdraw first: remove_ points into the module and is not usable once that is freed.
    if (id_ >= 1 && remove_) remove_(id_);
    id_ = -1;
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
  }

  bool opened_ = false;
  HMODULE module_ = nullptr;
  FnRemoveDeviceCallback remove_ = nullptr;
  std::int32_t id_ = -1;
};

}  // namespace

#ifdef QUENFOR_HAVE_UDEV

struct TDeviceWatch::Impl {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  QSocketNotifier* notifier = nullptr;
  LibraryWatch library;

  Impl() {
    context = udev_new();
    if (!context) return;
    // The "udev" source delivers events after the udev daemon has processed its rules, unlike the
    // raw "kernel" source.
    monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
      Close();
      return;
    }
    // It has no parent, so Close() deletes it, which also ends the connection that captures this.
    notifier = new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [this] { Read(); });
  }
  ~Impl() { Close(); }

  void Read() {
    // One event is taken per activation; the notifier fires again while more are waiting. The
    // device comes with a reference that must be dropped below.
    udev_device* device = udev_monitor_receive_device(monitor);
    if (!device) return;
    const char* action = udev_device_get_action(device);
    if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
      PostDeviceChange();
    udev_device_unref(device);
  }

  void Close() {
    // The notifier goes before the monitor because it watches the monitor's descriptor. Nulling
    // each pointer lets the destructor run this again after a failed setup.
    delete notifier;
    notifier = nullptr;
    if (monitor) udev_monitor_unref(monitor);
    monitor = nullptr;
    if (context) udev_unref(context);
    context = nullptr;
  }
};

bool TDeviceWatch::Active() const {
  return impl_ && (impl_->notifier || impl_->library.Active());
}

#else

struct TDeviceWatch::Impl {
  LibraryWatch library;
};

bool TDeviceWatch::Active() const {
  return impl_ && impl_->library.Active();
}

#endif

TDeviceWatch::TDeviceWatch() : impl_(std::make_unique<Impl>()) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
TDeviceWatch::~TDeviceWatch() = default;

void TDeviceWatch::WatchDeviceLibrary() {
  impl_->library.Open();
}
