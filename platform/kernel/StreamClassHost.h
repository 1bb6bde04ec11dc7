// A stream-class host that plays the system around a minidriver: it calls its
// DriverEntry, keeps its registration, allocates device and stream extensions,
// sends device requests (also from several threads at once), opens streams, sends
// data and control requests, calls the cancel and time-out handlers, provides a
// master clock and records device events. It checks what the class would rely
// on: every request is completed exactly once, by the right notification, and
// nothing arrives after uninitialisation; at the end nothing is left in the pool,
// no registry handle is open and no request is outstanding. Violations are
// collected as faults (faults()), which tests expect to be empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/SimUsbCamera.h"
#include "platform/kernel/StreamClass.h"

namespace platform::kernel {

using DriverEntryFunction = NTSTATUS (*)(DRIVER_OBJECT* driver, PUNICODE_STRING registryPath);

class StreamClassHost;
class HostDevice;
class HostStream;

// One request block and everything it points to.
class HostSrb {
 public:
  HW_STREAM_REQUEST_BLOCK srb{};
  PORT_CONFIGURATION_INFORMATION config{};
  STREAM_PROPERTY_DESCRIPTOR property{};
  STREAM_DATA_INTERSECT_INFO intersect{};
  std::vector<UCHAR> input;   // property request, data range, open format
  std::vector<UCHAR> buffer;  // stream information, property data, frame data, format
  std::vector<UCHAR> header;  // stream header with its media-specific part
  // The caller holds every privilege (see PrivilegedCallerScope); requests of
  // clients come from user mode (IRP RequestorMode), those of the system from
  // kernel mode.
  bool privileged = false;
  // The virtual clock stands still from the request's completion until the
  // client calls release() (or lets the request go): time passes only while
  // the client waits, as it would for a client that keeps up. release() before
  // the completion means the completion holds nothing.
  bool holdClockOnCompletion = false;
  void release();

  // Waits (real time) for the completion; false when it did not come.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  bool done() const;
  NTSTATUS status() const { return srb.Status; }
  KSSTREAM_HEADER* streamHeader() { return reinterpret_cast<KSSTREAM_HEADER*>(header.data()); }

  ~HostSrb();

 private:
  friend class StreamClassHost;
  friend class HostDevice;
  friend class HostStream;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int completions_ = 0;
  bool clockHeld_ = false;
  bool streamRequest_ = false;
  HostDevice* device_ = nullptr;
  HostStream* stream_ = nullptr;
  IRP irp_{};
  MDL* mdl_ = nullptr;
};
using SrbHandle = std::shared_ptr<HostSrb>;

struct HostEventRecord {
  GUID set;
  ULONG id;
  LONGLONG time;
};

class HostStream {
 public:
  HW_STREAM_OBJECT& object() { return object_; }
  template <class T>
  T* extension() {
    return reinterpret_cast<T*>(extension_.get());
  }
  ULONG number() const { return object_.StreamNumber; }

  // SRB_READ_DATA with a buffer of the given size; returns at once.
  SrbHandle read(ULONG bytes);
  // SRB_READ_DATA into the caller's buffer, which must outlive the request.
  SrbHandle read(UCHAR* buffer, ULONG bytes, bool holdClockOnCompletion = false);
  SrbHandle data(SRB_COMMAND command, const std::function<void(HostSrb&)>& setup);
  NTSTATUS control(SRB_COMMAND command, const std::function<void(HostSrb&)>& setup = {});
  // As control(), giving the completed request.
  SrbHandle controlRequest(SRB_COMMAND command, const std::function<void(HostSrb&)>& setup);
  NTSTATUS setState(KSSTATE state);
  NTSTATUS getState(KSSTATE* state);
  NTSTATUS indicateMasterClock(HANDLE clock);
  // SRB_GET_STREAM_PROPERTY of the pin's set with that GUID.
  NTSTATUS getProperty(const GUID& set, ULONG id, void* data, ULONG dataSize, ULONG* returned);
  // Data requests arrive at DISPATCH_LEVEL, as the class may send them.
  void setDataAtDispatchLevel(bool on) { dataAtDispatch_ = on; }

 private:
  friend class HostDevice;
  friend class StreamClassHost;
  HostDevice* device_ = nullptr;
  HW_STREAM_OBJECT object_{};
  std::unique_ptr<UCHAR[]> extension_;
  std::size_t extensionSize_ = 0;
  bool open_ = false;
  bool dataAtDispatch_ = false;
};

class HostDevice {
 public:
  // SRB_INITIALIZE_DEVICE with the port configuration of the camera.
  NTSTATUS initialize();
  NTSTATUS getStreamInfo();
  NTSTATUS initializationComplete();
  // The class's order: initialise, stream information, initialisation complete.
  NTSTATUS start();
  // Power: going down the request comes first, then the bus changes the camera's
  // state; going up the bus first.
  NTSTATUS changePowerState(DEVICE_POWER_STATE state);
  NTSTATUS pagingOut();
  NTSTATUS surpriseRemoval();
  // Closes open streams, sends SRB_UNINITIALIZE_DEVICE and retires the extension.
  NTSTATUS uninitialize();

  // Any device request, on the calling thread.
  NTSTATUS send(SRB_COMMAND command, const std::function<void(HostSrb&)>& setup = {});
  // Any device request, on a thread of its own; returns at once.
  SrbHandle submit(SRB_COMMAND command, const std::function<void(HostSrb&)>& setup = {});

  // Runs code of the test against the driver as the system would: at
  // PASSIVE_LEVEL, as a participant of the virtual clock.
  void call(const std::function<void()>& f);

  HostStream* openStream(ULONG number, const void* format, std::size_t formatSize,
                         NTSTATUS* status);
  // SRB_GET_DATA_INTERSECTION of a data range (rangeSize bytes) with an answer
  // buffer of bufferSize bytes; the answer (ActualBytesTransferred of it) lands
  // in out, and *returned tells its size.
  NTSTATUS intersect(ULONG stream, const void* range, std::size_t rangeSize, ULONG bufferSize,
                     std::vector<UCHAR>* out, ULONG* returned = nullptr);
  // SRB_GET_DEVICE_PROPERTY / SRB_SET_DEVICE_PROPERTY: the property record
  // (propertySize bytes, its KSPROPERTY first) and the data buffer. The set index
  // is looked up in the reported device property sets by the record's GUID.
  NTSTATUS property(SRB_COMMAND command, const void* property, ULONG propertySize, void* data,
                    ULONG dataSize, ULONG* returned = nullptr, bool privileged = false);
  NTSTATUS closeStream(HostStream* stream);

  // Calls the minidriver's cancel handler (at DISPATCH_LEVEL) for an outstanding request.
  void cancel(const SrbHandle& request);
  // One second of the class's request timer: counts down the time-outs of
  // outstanding requests and calls the time-out handler at zero.
  void tickRequestTimers();
  NTSTATUS enableDeviceEvent(ULONG setIndex, bool enable);

  HANDLE masterClock();
  void startMasterClock();  // stream time 0 now

  template <class T>
  T* extension() {
    return reinterpret_cast<T*>(extension_);
  }
  DEVICE_OBJECT* classDevice() { return &fdo_; }
  SimUsbCamera& camera() { return *camera_; }
  const HW_STREAM_DESCRIPTOR* streamDescriptor() const;
  ULONG streamDescriptorSize() const { return descriptorSize_; }
  std::vector<HostEventRecord> events() const;
  bool initialised() const { return initialised_; }
  bool retired() const { return retired_; }

 private:
  friend class StreamClassHost;
  friend class HostStream;
  friend void(::StreamClassDeviceNotification)(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE, PVOID,
                                               const GUID*, ULONG);
  friend void(::StreamClassQueryMasterClockSync)(HANDLE, HW_TIME_CONTEXT*);
  SrbHandle makeSrb(SRB_COMMAND command);
  void deliver(const SrbHandle& request, PHW_RECEIVE_DEVICE_SRB entry, bool atDispatch = false);
  // Sends a device request on the calling thread and waits for it.
  SrbHandle run(const SrbHandle& request);
  void retire(const char* why);

  StreamClassHost* host_ = nullptr;
  SimUsbCamera* camera_ = nullptr;
  DEVICE_OBJECT* realPdo_ = nullptr;
  DEVICE_OBJECT fdo_{};
  UCHAR* extension_ = nullptr;
  std::size_t extensionSize_ = 0;
  std::vector<UCHAR> descriptor_;
  ULONG descriptorSize_ = 0;
  bool initialised_ = false;
  bool retired_ = false;
  bool uninitialising_ = false;
  std::list<std::unique_ptr<HostStream>> streams_;
  std::vector<HostEventRecord> events_;
  LONGLONG clockBase_ = 0;
  int clockToken_ = 0;
};

class StreamClassHost {
 public:
  StreamClassHost();
  ~StreamClassHost();  // finish() if it was not called
  StreamClassHost(const StreamClassHost&) = delete;
  StreamClassHost& operator=(const StreamClassHost&) = delete;

  NTSTATUS loadDriver(DriverEntryFunction entry);
  const HW_INITIALIZATION_DATA& registration() const { return registration_; }
  DRIVER_OBJECT* driverObject() { return &driver_; }

  // A camera arrives; realPdo is the port configuration's RealPhysicalDeviceObject.
  HostDevice& addDevice(SimUsbCamera& camera, DEVICE_OBJECT* realPdo = nullptr);

  // Uninitialises devices still started, joins request threads, drains the work
  // queue and checks for leaks and requests never completed.
  void finish();
  std::vector<std::string> faults() const;
  void fault(std::string what);

 private:
  friend class HostDevice;
  friend class HostStream;
  friend NTSTATUS(::StreamClassRegisterAdapter)(PVOID, PVOID, HW_INITIALIZATION_DATA*);
  friend void(::StreamClassDeviceNotification)(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE, PVOID,
                                               HW_STREAM_REQUEST_BLOCK*);
  friend void(::StreamClassDeviceNotification)(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE, PVOID,
                                               const GUID*, ULONG);
  friend void(::StreamClassStreamNotification)(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE,
                                               HW_STREAM_OBJECT*, HW_STREAM_REQUEST_BLOCK*);
  friend void(::StreamClassQueryMasterClockSync)(HANDLE, HW_TIME_CONTEXT*);

  void completed(HW_STREAM_REQUEST_BLOCK* srb, PVOID extension, HW_STREAM_OBJECT* stream,
                 bool viaStream);
  bool sentLocked(HW_STREAM_REQUEST_BLOCK* srb) const;
  HostDevice* deviceOf(PVOID extension);
  void track(const SrbHandle& request);
  void checkOutstanding(HostDevice* device, const char* when);

  mutable std::mutex mutex_;
  DRIVER_OBJECT driver_{};
  UNICODE_STRING registryPath_{};
  HW_INITIALIZATION_DATA registration_{};
  bool registered_ = false;
  std::list<std::unique_ptr<HostDevice>> devices_;
  std::map<HW_STREAM_REQUEST_BLOCK*, SrbHandle> requests_;
  // Completed data requests are let go (frames are large); a second completion
  // is still recognised while the client holds the request.
  std::map<HW_STREAM_REQUEST_BLOCK*, std::weak_ptr<HostSrb>> finishedData_;
  std::vector<std::thread> threads_;
  std::vector<std::string> faults_;
  std::size_t poolBaseline_ = 0;
  std::size_t handleBaseline_ = 0;
  bool finished_ = false;
};

}  // namespace platform::kernel
