#include "viewer/camera/Devicewatch.h"

#include "viewer/camera/Unitwrapbrcam.h"

#ifdef QUENFOR_HAVE_UDEV
#include <libudev.h>

#include <QSocketNotifier>
#include <cstring>

struct TDeviceWatch::Impl {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  QSocketNotifier* notifier = nullptr;

  Impl() {
    context = udev_new();
    if (!context) return;
    monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
      Close();
      return;
    }
    notifier = new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [this] { Read(); });
  }
  ~Impl() { Close(); }

  void Read() {
    udev_device* device = udev_monitor_receive_device(monitor);
    if (!device) return;
    const char* action = udev_device_get_action(device);
    if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
      PostDeviceChange();
    udev_device_unref(device);
  }

  void Close() {
    delete notifier;
    notifier = nullptr;
    if (monitor) udev_monitor_unref(monitor);
    monitor = nullptr;
    if (context) udev_unref(context);
    context = nullptr;
  }
};

TDeviceWatch::TDeviceWatch() : impl_(std::make_unique<Impl>()) {}
TDeviceWatch::~TDeviceWatch() = default;
bool TDeviceWatch::Active() const {
  return impl_ && impl_->notifier;
}

#else

struct TDeviceWatch::Impl {};
TDeviceWatch::TDeviceWatch() = default;
TDeviceWatch::~TDeviceWatch() = default;
bool TDeviceWatch::Active() const {
  return false;
}

#endif
