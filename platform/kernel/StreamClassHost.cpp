// The stream-class host.
#include "platform/kernel/StreamClassHost.h"

#include <algorithm>

#include "platform/kernel/Control.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Extensions are poisoned when a device is retired, although their memory is still allocated, so a
// late access by the minidriver is reported at the point where it happens.
#define QUENFOR_POISON(p, n) __asan_poison_memory_region((p), (n))
#define QUENFOR_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
// Without the sanitizer the macros still evaluate their arguments, so the variables count as used
// and each call remains a valid statement, even as the sole body of a loop.
#define QUENFOR_POISON(p, n) ((void)(p), (void)(n))
#define QUENFOR_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace platform::kernel {
namespace {

// Guards hosts and orphanFaults. Where both locks are needed, this one is taken before a host's
// mutex_; the opposite order could deadlock with the notification calls.
std::mutex hostsMutex;
// Non-owning pointers. A host adds itself in its constructor and removes itself in its destructor
// before its devices are freed.
std::vector<StreamClassHost*> hosts;
std::vector<std::string> orphanFaults;  // notifications no host could place
// Set just while loadDriver runs DriverEntry. Registration carries no host argument, so this is
// how StreamClassRegisterAdapter finds the host, and being per thread it lets separate threads
// load drivers without mixing them up.
thread_local StreamClassHost* registering = nullptr;

// Names are for fault texts. A command without a case is shown by number, so SRB_BEGIN_FLUSH
// becomes "SRB command 16".
std::string commandName(SRB_COMMAND c) {
  switch (c) {
    case SRB_READ_DATA:
      return "SRB_READ_DATA";
    case SRB_WRITE_DATA:
      return "SRB_WRITE_DATA";
    case SRB_GET_STREAM_STATE:
      return "SRB_GET_STREAM_STATE";
    case SRB_SET_STREAM_STATE:
      return "SRB_SET_STREAM_STATE";
    case SRB_SET_STREAM_PROPERTY:
      return "SRB_SET_STREAM_PROPERTY";
    case SRB_GET_STREAM_PROPERTY:
      return "SRB_GET_STREAM_PROPERTY";
    case SRB_INDICATE_MASTER_CLOCK:
      return "SRB_INDICATE_MASTER_CLOCK";
    case SRB_GET_STREAM_INFO:
      return "SRB_GET_STREAM_INFO";
    case SRB_OPEN_STREAM:
      return "SRB_OPEN_STREAM";
    case SRB_CLOSE_STREAM:
      return "SRB_CLOSE_STREAM";
    case SRB_GET_DEVICE_PROPERTY:
      return "SRB_GET_DEVICE_PROPERTY";
    case SRB_SET_DEVICE_PROPERTY:
      return "SRB_SET_DEVICE_PROPERTY";
    case SRB_INITIALIZE_DEVICE:
      return "SRB_INITIALIZE_DEVICE";
    case SRB_CHANGE_POWER_STATE:
      return "SRB_CHANGE_POWER_STATE";
    case SRB_UNINITIALIZE_DEVICE:
      return "SRB_UNINITIALIZE_DEVICE";
    case SRB_PAGING_OUT_DRIVER:
      return "SRB_PAGING_OUT_DRIVER";
    case SRB_GET_DATA_INTERSECTION:
      return "SRB_GET_DATA_INTERSECTION";
    case SRB_INITIALIZATION_COMPLETE:
      return "SRB_INITIALIZATION_COMPLETE";
    case SRB_SURPRISE_REMOVAL:
      return "SRB_SURPRISE_REMOVAL";
    default:
      return "SRB command " + std::to_string(ULONG(c));
  }
}

void orphan(std::string what) {
  // Takes hostsMutex itself, so a caller that already holds it must append to orphanFaults
  // directly instead.
  std::lock_guard lock(hostsMutex);
  orphanFaults.push_back(std::move(what));
}

// Finds the host that sent a request; hostsMutex held.
StreamClassHost* hostOfLocked(const std::function<bool(StreamClassHost*)>& owns) {
  // The first host that accepts wins. The callers' predicates lock that host's mutex_ while
  // hostsMutex is held, which is where the lock order comes from.
  for (StreamClassHost* h : hosts)
    if (owns(h)) return h;
  return nullptr;
}

}  // namespace

// ---- HostSrb ----------------------------------------------------------------------------
bool HostSrb::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a completion that arrived before the call returns
  // true at once and no wakeup is missed. The result is false if the limit passes first.
  return cv_.wait_for(lock, limit, [this] { return completions_ > 0; });
}
bool HostSrb::done() const {
  std::lock_guard lock(mutex_);
  return completions_ > 0;
}
// Gives back the participant that completed() may have reserved for this request. The flag is read
// and cleared under the lock, so repeated calls, including the one in the destructor, release it
// once at most.
void HostSrb::release() {
  bool held;
  {
    std::lock_guard lock(mutex_);
    holdClockOnCompletion = false;  // nor when it completes later
    held = clockHeld_;
    clockHeld_ = false;
  }
  if (held) releaseParticipant();
}

// The last handle to go frees the MDL made by read() and drops a participant that is still held.
HostSrb::~HostSrb() {
  release();
  freeHostMdl(mdl_);
}

// ---- StreamClassHost ------------------------------------------------------------------------
StreamClassHost::StreamClassHost() {
  // Work left over from earlier is drained before the baselines are taken. Otherwise an old work
  // item could allocate or free after the count and make this host's leak check wrong.
  drainWorkQueue();
  poolBaseline_ = pool::outstanding();
  handleBaseline_ = openRegistryHandles();
  std::lock_guard lock(hostsMutex);
  hosts.push_back(this);
}

// Runs finish() if nobody has, then joins any thread submitted since. The host leaves the list
// before its devices are freed, so notifications can no longer look it up while its memory is
// going away.
StreamClassHost::~StreamClassHost() {
  if (!finished_) finish();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  {
    std::lock_guard lock(hostsMutex);
    hosts.erase(std::find(hosts.begin(), hosts.end(), this));
  }
  for (auto& d : devices_) {
    // Memory poisoned by hand must be unpoisoned before it goes back to the allocator. The stream
    // extensions are freed later, together with their owning objects.
    QUENFOR_UNPOISON(d->extension_, d->extensionSize_);
    delete[] d->extension_;
    for (auto& s : d->streams_) QUENFOR_UNPOISON(s->extension_.get(), s->extensionSize_);
  }
}

// Locks mutex_, so code that already holds it pushes onto faults_ directly.
void StreamClassHost::fault(std::string what) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(what));
}

std::vector<std::string> StreamClassHost::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

NTSTATUS StreamClassHost::loadDriver(DriverEntryFunction entry) {
  static const char16_t path[] =
      u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\minidriver";
  driver_.Type = 4;
  driver_.Size = sizeof(DRIVER_OBJECT);
  RtlInitUnicodeString(&registryPath_, path);
  // Must be set before the entry point runs and cleared after it, because registration is accepted
  // only in between.
  registering = this;
  NTSTATUS status;
  {
    ParticipantScope participant;
    status = entry(&driver_, &registryPath_);
  }
  registering = nullptr;
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) bugCheck("DriverEntry returned at a raised IRQL");
  // A failing DriverEntry is a legitimate result and is simply returned. Success without a
  // registration leaves no handler to send requests to, so it is recorded.
  if (NT_SUCCESS(status) && !registered_)
    fault("DriverEntry succeeded without registering with the stream class");
  return status;
}

// Builds the device around a raw extension block whose address later identifies it in deviceOf().
// The returned reference stays valid when devices_ grows, since the vector holds pointers and the
// object itself does not move.
HostDevice& StreamClassHost::addDevice(SimUsbCamera& camera, DEVICE_OBJECT* realPdo) {
  if (!registered_) bugCheck("a device arrived for a driver that did not register");
  auto device = std::make_unique<HostDevice>();
  HostDevice& d = *device;
  d.host_ = this;
  d.camera_ = &camera;
  d.realPdo_ = realPdo;
  // A requested size of 0 still gets one byte, so each device has real storage behind its
  // extension pointer.
  d.extensionSize_ = std::max<std::size_t>(registration_.DeviceExtensionSize, 1);
  d.extension_ = new UCHAR[d.extensionSize_];
  std::memset(d.extension_, 0xCD, d.extensionSize_);  // the minidriver initialises it itself
  d.fdo_.Type = 3;
  d.fdo_.Size = sizeof(DEVICE_OBJECT);
  d.fdo_.DriverObject = &driver_;
  // The device starts out marked as initialising. The minidriver has to clear the flag during
  // SRB_INITIALIZE_DEVICE, and initialize() checks that it did.
  d.fdo_.Flags = DO_DEVICE_INITIALIZING;
  d.fdo_.DeviceExtension = d.extension_;
  // One more stack location than the device below needs: a lower StackSize of 3 gives 4 here.
  d.fdo_.StackSize = CCHAR(camera.device()->StackSize + 1);
  std::lock_guard lock(mutex_);
  devices_.push_back(std::move(device));
  return d;
}

// Must run before the request is delivered. The minidriver may complete it inside the entry call,
// and the notification finds the host by looking for this address.
void StreamClassHost::track(const SrbHandle& request) {
  std::lock_guard lock(mutex_);
  finishedData_.erase(&request->srb);  // that memory now holds a new request
  requests_[&request->srb] = request;
}

// Compares addresses and does not dereference the extension, so an unknown pointer just gives
// null. Call it with mutex_ held, as the event notification does.
HostDevice* StreamClassHost::deviceOf(PVOID extension) {
  for (auto& d : devices_)
    if (d->extension_ == extension) return d.get();
  return nullptr;
}

// Completion has two stages. Under the host's mutex_ the request is looked up and checked, with
// each broken rule recorded as a fault; then, under the request's own mutex, the completion is
// counted and waiters are woken. A mismatch does not stop the second stage, so a client is not
// left waiting after a faulty completion.
void StreamClassHost::completed(HW_STREAM_REQUEST_BLOCK* srb, PVOID extension,
                                HW_STREAM_OBJECT* stream, bool viaStream) {
  SrbHandle request;
  {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(srb);
    // Data requests leave requests_ when they first complete. If such a request is still alive
    // through its weak entry, this is a second completion; if not, the block no longer belongs to
    // anyone.
    if (it == requests_.end()) {
      auto finished = finishedData_.find(srb);
      request = finished == finishedData_.end() ? nullptr : finished->second.lock();
      faults_.push_back(request ? commandName(request->srb.Command) + " completed twice"
                                : std::string("a request completed after its client let it go"));
      return;
    }
    request = it->second;
    const std::string name = commandName(request->srb.Command);
    HostDevice* d = request->device_;
    if (request->done()) faults_.push_back(name + " completed twice");
    // A request must come back through the notification that matches the way it was sent. Opening
    // and closing a stream are device requests here, even though they carry a stream object.
    if (viaStream != request->streamRequest_)
      faults_.push_back(name + (viaStream ? " (a device request) completed as a stream request"
                                          : " (a stream request) completed as a device request"));
    if (!viaStream && extension != d->extension_)
      faults_.push_back(name + " completed for another device extension");
    if (viaStream && stream != request->srb.StreamObject)
      faults_.push_back(name + " completed for another stream");
    if (d->retired_) faults_.push_back(name + " completed after the device was uninitialised");
    // makeSrb() presets this status, so finding it here means that the minidriver completed the
    // request without storing a result.
    if (request->srb.Status == STATUS_PENDING)
      faults_.push_back(name + " completed with STATUS_PENDING");
    if (request->streamRequest_ &&
        (request->srb.Command == SRB_READ_DATA || request->srb.Command == SRB_WRITE_DATA)) {
      // Finished data requests are kept by weak reference alone, so a long run of reads does not
      // pile up buffers once clients drop their handles. Other requests stay in requests_ with a
      // strong reference.
      finishedData_[srb] = request;
      requests_.erase(it);
    }
  }
  {
    std::lock_guard lock(request->mutex_);
    // The participant is reserved on the first completion and before any waiter wakes, so the
    // client already holds it when wait() returns and gives it back with release().
    if (request->holdClockOnCompletion && request->completions_ == 0) {
      reserveParticipant();
      request->clockHeld_ = true;
    }
    // Duplicates are counted too. Waiters test for a count above zero, so a second completion does
    // not disturb them.
    ++request->completions_;
  }
  request->cv_.notify_all();
}

// Call with mutex_ held. A finished data request still counts as sent while a client holds it,
// which lets completed() recognise a duplicate. Once the weak entry has expired, the address is
// treated as unknown.
bool StreamClassHost::sentLocked(HW_STREAM_REQUEST_BLOCK* srb) const {
  if (requests_.count(srb) != 0) return true;
  auto finished = finishedData_.find(srb);
  return finished != finishedData_.end() && !finished->second.expired();
}

// Takes mutex_ itself, so it must be called without it. The text in when is added to each fault to
// show at which stage the request was found open.
void StreamClassHost::checkOutstanding(HostDevice* device, const char* when) {
  std::lock_guard lock(mutex_);
  for (auto& [srb, request] : requests_)
    if (request->device_ == device && !request->done())
      faults_.push_back(commandName(request->srb.Command) + " never completed (" + when + ")");
}

// Shuts everything down first and takes stock afterwards. Submitting threads are joined, live
// devices uninitialised and the work queue drained before pool blocks and registry handles are
// compared with their baselines, because each of those steps may still free something.
void StreamClassHost::finish() {
  // Set at the start so that the destructor does not run the shutdown a second time.
  finished_ = true;
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  std::vector<HostDevice*> devices;
  {
    std::lock_guard lock(mutex_);
    // The pointers are copied out so that the lock can be dropped: uninitialize() sends requests,
    // and both tracking and completing them take mutex_.
    for (auto& d : devices_) devices.push_back(d.get());
  }
  for (HostDevice* d : devices)
    if (d->initialised_ && !d->retired_) d->uninitialize();
  if (!drainWorkQueue()) fault("the work queue did not drain");
  {
    std::lock_guard lock(mutex_);
    // Retired devices are skipped because retire() has already reported their open requests.
    for (auto& [srb, request] : requests_)
      if (!request->done() && !request->device_->retired_)
        faults_.push_back(commandName(request->srb.Command) + " never completed");
  }
  if (pool::outstanding() != poolBaseline_) {
    std::string blocks;
    for (const std::string& b : pool::describeOutstanding()) blocks += " [" + b + "]";
    // The number is the difference from the baseline: 5 blocks at construction and 7 now are
    // reported as 2.
    fault("pool blocks not freed: " + std::to_string(pool::outstanding() - poolBaseline_) + blocks);
  }
  if (openRegistryHandles() != handleBaseline_) fault("registry handles left open");
  for (HostDevice* d : devices)
    for (const std::string& f : d->camera_->protocolFaults()) fault("camera: " + f);
  std::vector<std::string> orphans;
  {
    std::lock_guard lock(hostsMutex);
    // The swap empties the shared list, so each orphan is reported by the first host that finishes
    // after it was recorded.
    orphans.swap(orphanFaults);
  }
  for (auto& o : orphans) fault(o);
}

// ---- HostDevice -----------------------------------------------------------------------------
SrbHandle HostDevice::makeSrb(SRB_COMMAND command) {
  // Fills the fields common to every request; callers add the command data afterwards. The IRP
  // lives inside the HostSrb, so it lasts as long as the request does.
  auto request = std::make_shared<HostSrb>();
  request->device_ = this;
  HW_STREAM_REQUEST_BLOCK& srb = request->srb;
  srb.SizeOfThisPacket = sizeof(HW_STREAM_REQUEST_BLOCK);
  srb.Command = command;
  srb.Status = STATUS_PENDING;
  srb.HwDeviceExtension = extension_;
  srb.Irp = &request->irp_;
  // RequestorMode tells the minidriver on whose behalf a request comes. Stream data, control,
  // property, open, close and intersection requests fall to the default and arrive as UserMode.
  switch (command) {
    case SRB_INITIALIZE_DEVICE:
    case SRB_UNINITIALIZE_DEVICE:
    case SRB_CHANGE_POWER_STATE:
    case SRB_SURPRISE_REMOVAL:
    case SRB_PAGING_OUT_DRIVER:
    case SRB_INITIALIZATION_COMPLETE:
    case SRB_GET_STREAM_INFO:
      request->irp_.RequestorMode = KernelMode;  // the system's own requests
      break;
    default:
      request->irp_.RequestorMode = UserMode;  // on behalf of a client
      break;
  }
  return request;
}

// Sends a prepared request and waits with the default limit. A time-out is recorded but the
// request is returned all the same, so callers can read its fields in either case.
SrbHandle HostDevice::run(const SrbHandle& request) {
  host_->track(request);
  deliver(request, host_->registration_.HwReceivePacket);
  if (!request->wait()) host_->fault(commandName(request->srb.Command) + " was not completed");
  return request;
}

// The single path by which requests enter the minidriver. It checks the IRQL before and after, so
// a routine that forgets to lower it is caught at the request that caused it.
void HostDevice::deliver(const SrbHandle& request, PHW_RECEIVE_DEVICE_SRB entry,
                         bool atDispatch) {
  // Stream routines come from the stream object, so one the minidriver left null is recorded here
  // and not called.
  if (entry == nullptr) {
    host_->fault(commandName(request->srb.Command) + " has no handler in the minidriver");
    return;
  }
  if (KeGetCurrentIrql() != PASSIVE_LEVEL)
    bugCheck("the host sends requests at PASSIVE_LEVEL only");
  ParticipantScope participant;
  PrivilegedCallerScope caller(request->privileged);
  // The entry runs at PASSIVE_LEVEL only if synchronization is turned off and atDispatch is false.
  // With TurnOffSynchronization set and atDispatch true, it still runs at DISPATCH_LEVEL.
  if (host_->registration_.TurnOffSynchronization && !atDispatch) {
    entry(&request->srb);
  } else {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    entry(&request->srb);
    KeLowerIrql(old);
  }
  if (KeGetCurrentIrql() != PASSIVE_LEVEL)
    bugCheck("minidriver returned from " + commandName(request->srb.Command) + " at a raised IRQL");
}

// Setup runs before tracking and delivery, so the minidriver sees a complete block. A time-out
// gives STATUS_IO_TIMEOUT in place of the block's own status.
NTSTATUS HostDevice::send(SRB_COMMAND command, const std::function<void(HostSrb&)>& setup) {
  SrbHandle request = makeSrb(command);
  if (setup) setup(*request);
  host_->track(request);
  deliver(request, host_->registration_.HwReceivePacket);
  if (!request->wait()) {
    host_->fault(commandName(command) + " was not completed");
    return STATUS_IO_TIMEOUT;
  }
  return request->srb.Status;
}

// Delivers on a new thread and returns at once; the caller waits on the handle. The thread holds
// its own reference to the request and is joined by finish() or the destructor.
SrbHandle HostDevice::submit(SRB_COMMAND command, const std::function<void(HostSrb&)>& setup) {
  SrbHandle request = makeSrb(command);
  if (setup) setup(*request);
  host_->track(request);
  std::lock_guard lock(host_->mutex_);
  // The participant is reserved here and adopted inside the thread, so it already counts during
  // the gap before the new thread starts running.
  reserveParticipant();
  host_->threads_.emplace_back([this, request] {
    ParticipantScope participant{ParticipantScope::Reserved{}};
    deliver(request, host_->registration_.HwReceivePacket);
  });
  return request;
}

// Runs arbitrary code as a participant and checks that it leaves the IRQL at PASSIVE_LEVEL.
void HostDevice::call(const std::function<void()>& f) {
  ParticipantScope participant;
  f();
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) bugCheck("code returned at a raised IRQL");
}

NTSTATUS HostDevice::initialize() {
  SrbHandle request = makeSrb(SRB_INITIALIZE_DEVICE);
  // The configuration is part of the request, so the minidriver's StreamDescriptorSize can be read
  // back from it once the request completes.
  PORT_CONFIGURATION_INFORMATION& c = request->config;
  c.SizeOfThisPacket = sizeof c;
  c.HwDeviceExtension = extension_;
  c.ClassDeviceObject = &fdo_;
  c.PhysicalDeviceObject = camera_->device();
  c.RealPhysicalDeviceObject = realPdo_;
  c.Irp = &request->irp_;
  request->srb.CommandData.ConfigInfo = &c;
  host_->track(request);
  deliver(request, host_->registration_.HwReceivePacket);
  if (!request->wait()) {
    host_->fault("SRB_INITIALIZE_DEVICE was not completed");
    return STATUS_IO_TIMEOUT;
  }
  NTSTATUS status = request->srb.Status;
  // A device that failed to initialise gets no SRB_UNINITIALIZE_DEVICE. It is retired directly, so
  // finish() skips it.
  if (!NT_SUCCESS(status)) {
    retire("after a failed SRB_INITIALIZE_DEVICE");
    return status;
  }
  initialised_ = true;
  descriptorSize_ = c.StreamDescriptorSize;
  if (fdo_.Flags & DO_DEVICE_INITIALIZING)
    host_->fault(
        "the class device object is still marked as initialising after SRB_INITIALIZE_DEVICE");
  return status;
}

// The size comes from initialize(), which must have succeeded first. It has to cover at least the
// header, since streamDescriptor() and the property lookups read that part.
NTSTATUS HostDevice::getStreamInfo() {
  if (descriptorSize_ < sizeof(HW_STREAM_HEADER)) {
    host_->fault("StreamDescriptorSize smaller than a stream header");
    return STATUS_INVALID_PARAMETER;
  }
  // Zeroed, so any count or pointer that the minidriver leaves alone reads as zero or null.
  descriptor_.assign(descriptorSize_, 0);
  return send(SRB_GET_STREAM_INFO, [this](HostSrb& r) {
    r.srb.CommandData.StreamBuffer = reinterpret_cast<HW_STREAM_DESCRIPTOR*>(descriptor_.data());
    r.srb.NumberOfBytesToTransfer = descriptorSize_;
  });
}

// Points into descriptor_, so the result is invalidated by another getStreamInfo(). It is null
// until a buffer of at least header size exists.
const HW_STREAM_DESCRIPTOR* HostDevice::streamDescriptor() const {
  return descriptor_.size() >= sizeof(HW_STREAM_HEADER)
             ? reinterpret_cast<const HW_STREAM_DESCRIPTOR*>(descriptor_.data())
             : nullptr;
}

NTSTATUS HostDevice::initializationComplete() {
  return send(SRB_INITIALIZATION_COMPLETE);
}

// Brings the device up in order: configuration, stream information, then the completion notice. If
// the second step fails, the device is already initialised and therefore has to be uninitialised
// before the error is returned.
NTSTATUS HostDevice::start() {
  NTSTATUS status = initialize();
  if (!NT_SUCCESS(status)) return status;
  status = getStreamInfo();
  if (!NT_SUCCESS(status)) {
    uninitialize();
    return status;
  }
  return initializationComplete();
}

// On the way to D0 the camera is powered before the minidriver is told; for any other state it is
// changed afterwards. Either way the camera still has power when the minidriver starts handling
// the request.
NTSTATUS HostDevice::changePowerState(DEVICE_POWER_STATE state) {
  if (state == PowerDeviceD0) camera_->setPowerState(state);
  NTSTATUS status =
      send(SRB_CHANGE_POWER_STATE, [state](HostSrb& r) { r.srb.CommandData.DeviceState = state; });
  if (state != PowerDeviceD0) camera_->setPowerState(state);
  return status;
}

NTSTATUS HostDevice::pagingOut() {
  return send(SRB_PAGING_OUT_DRIVER);
}

NTSTATUS HostDevice::surpriseRemoval() {
  return send(SRB_SURPRISE_REMOVAL);
}

NTSTATUS HostDevice::uninitialize() {
  // Open streams are closed first, while the device still accepts requests. closeStream() only
  // marks them closed and leaves streams_ unchanged, so the loop can go on safely.
  for (auto& s : streams_)
    if (s->open_) closeStream(s.get());
  uninitialising_ = true;
  NTSTATUS status = send(SRB_UNINITIALIZE_DEVICE);
  if (!NT_SUCCESS(status)) host_->fault("SRB_UNINITIALIZE_DEVICE failed");
  // The device is retired whatever the status was, so nothing more is expected from it after this
  // point.
  retire("at SRB_UNINITIALIZE_DEVICE");
  return status;
}

// Open requests are reported before retired_ is set, because finish() ignores retired devices.
// From then on, completions and device events for this device are recorded as faults.
void HostDevice::retire(const char* why) {
  host_->checkOutstanding(this, why);
  {
    std::lock_guard lock(host_->mutex_);
    retired_ = true;
  }
  camera_->setDetached(true);
  // The class frees the extensions now: any later use is caught by the sanitizer.
  QUENFOR_POISON(extension_, extensionSize_);
  // The stream objects stay allocated until the host is destroyed, which keeps the poisoned memory
  // from being reused in the meantime.
  for (auto& s : streams_) QUENFOR_POISON(s->extension_.get(), s->extensionSize_);
}

HostStream* HostDevice::openStream(ULONG number, const void* format, std::size_t formatSize,
                                   NTSTATUS* status) {
  auto stream = std::make_unique<HostStream>();
  HostStream& s = *stream;
  s.device_ = this;
  s.extensionSize_ = std::max<std::size_t>(host_->registration_.PerStreamExtensionSize, 1);
  s.extension_ = std::make_unique<UCHAR[]>(s.extensionSize_);
  // The fill pattern makes reads of uninitialised extension memory stand out from zeroed memory.
  std::memset(s.extension_.get(), 0xCD, s.extensionSize_);
  s.object_.SizeOfThisPacket = sizeof(HW_STREAM_OBJECT);
  s.object_.StreamNumber = number;
  s.object_.HwStreamExtension = s.extension_.get();
  s.object_.HwDeviceExtension = extension_;
  NTSTATUS result = send(SRB_OPEN_STREAM, [&](HostSrb& r) {
    // The format is copied into the request, so the minidriver works on the request's own bytes
    // and the caller's buffer is not touched.
    r.input.assign(static_cast<const UCHAR*>(format),
                   static_cast<const UCHAR*>(format) + formatSize);
    r.srb.StreamObject = &s.object_;
    r.srb.CommandData.OpenFormat = reinterpret_cast<KSDATAFORMAT*>(r.input.data());
  });
  if (status) *status = result;
  // On failure the stream object and its extension are destroyed on return. Only an opened stream
  // joins streams_, and moving the owner there does not change the address returned.
  if (!NT_SUCCESS(result)) return nullptr;
  s.open_ = true;
  streams_.push_back(std::move(stream));
  return &s;
}

NTSTATUS HostDevice::closeStream(HostStream* stream) {
  // The class cancels what the stream still holds before closing it.
  std::vector<SrbHandle> outstanding;
  {
    // Requests are gathered under the lock and cancelled after it is released, because the cancel
    // routine may complete a request at once and completed() takes the same mutex.
    std::lock_guard lock(host_->mutex_);
    for (auto& [srb, request] : host_->requests_)
      if (request->stream_ == stream && !request->done()) outstanding.push_back(request);
  }
  for (auto& request : outstanding) cancel(request);
  // All cancels are issued before the first wait. A request that still does not complete is
  // recorded, and the stream is closed regardless.
  for (auto& request : outstanding)
    if (!request->wait())
      host_->fault(commandName(request->srb.Command) + " not completed after its cancel");
  NTSTATUS status =
      send(SRB_CLOSE_STREAM, [stream](HostSrb& r) { r.srb.StreamObject = &stream->object_; });
  stream->open_ = false;
  return status;
}

NTSTATUS HostDevice::intersect(ULONG stream, const void* range, std::size_t rangeSize,
                               ULONG bufferSize, std::vector<UCHAR>* out, ULONG* returned) {
  SrbHandle request = makeSrb(SRB_GET_DATA_INTERSECTION);
  HostSrb& r = *request;
  r.input.assign(static_cast<const UCHAR*>(range), static_cast<const UCHAR*>(range) + rangeSize);
  // A range shorter than the fixed structure, or one claiming more bytes than were supplied, is
  // refused without being sent. For example, a FormatSize of 100 in an 80-byte range gives
  // STATUS_INVALID_PARAMETER.
  if (rangeSize < sizeof(KSDATARANGE) ||
      reinterpret_cast<const KSDATARANGE*>(r.input.data())->FormatSize > rangeSize)
    return STATUS_INVALID_PARAMETER;  // the class checks a range against its FormatSize
  r.buffer.assign(bufferSize, 0);
  r.intersect.StreamNumber = stream;
  r.intersect.DataRange = reinterpret_cast<KSDATARANGE*>(r.input.data());
  // A zero-sized buffer is passed as null, so a caller can ask for the needed size without
  // receiving a format.
  r.intersect.DataFormatBuffer = bufferSize ? r.buffer.data() : nullptr;
  r.intersect.SizeOfDataFormatBuffer = bufferSize;
  r.srb.CommandData.IntersectInfo = &r.intersect;
  run(request);
  const ULONG actual = r.srb.ActualBytesTransferred;
  if (returned) *returned = actual;
  // The copy is limited to the buffer while *returned keeps the full count: an actual size of 88
  // with a 64-byte buffer copies 64 bytes and reports 88.
  if (out) out->assign(r.buffer.begin(), r.buffer.begin() + std::min<std::size_t>(actual, bufferSize));
  return r.srb.Status;
}

NTSTATUS HostDevice::property(SRB_COMMAND command, const void* property, ULONG propertySize,
                              void* data, ULONG dataSize, ULONG* returned, bool privileged) {
  SrbHandle request = makeSrb(command);
  HostSrb& r = *request;
  r.privileged = privileged;
  // The copy is padded with zeros to at least a whole KSPROPERTY, so reading its set GUID stays in
  // bounds. An 8-byte input is stored in 24 bytes, but PropertyInputSize still tells the
  // minidriver 8.
  r.input.assign(std::max<std::size_t>(propertySize, sizeof(KSPROPERTY)), 0);
  std::memcpy(r.input.data(), property, propertySize);
  r.buffer.assign(static_cast<UCHAR*>(data), static_cast<UCHAR*>(data) + dataSize);
  auto* p = reinterpret_cast<KSPROPERTY*>(r.input.data());
  r.property.Property = p;
  // This value remains if no descriptor is available or no reported set matches, and the request
  // is sent all the same.
  r.property.PropertySetID = 0xFFFFFFFF;
  if (const HW_STREAM_DESCRIPTOR* d = streamDescriptor())
    for (ULONG i = 0; i < d->StreamHeader.NumDevPropArrayEntries; ++i)
      if (*d->StreamHeader.DevicePropertiesArray[i].Set == p->Set) r.property.PropertySetID = i;
  r.property.PropertyInfo = dataSize ? r.buffer.data() : nullptr;
  r.property.PropertyInputSize = propertySize;
  r.property.PropertyOutputSize = dataSize;
  r.srb.CommandData.PropertyInfo = &r.property;
  run(request);
  // The whole buffer is copied back whatever the status or returned length. It began as a copy of
  // the caller's data, so bytes the minidriver did not write keep their old values.
  if (dataSize) std::memcpy(data, r.buffer.data(), dataSize);
  if (returned) *returned = r.srb.ActualBytesTransferred;
  return r.srb.Status;
}

// Asks the minidriver to give up a request, without waiting for it. Without a cancel routine
// nothing happens, and the request must complete by itself.
void HostDevice::cancel(const SrbHandle& request) {
  if (host_->registration_.HwCancelPacket == nullptr) return;
  ParticipantScope participant;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  host_->registration_.HwCancelPacket(&request->srb);
  KeLowerIrql(old);
}

// One call stands for one second for this device. Expired requests are collected under the lock
// and handled outside it, since the time-out handler may complete them.
void HostDevice::tickRequestTimers() {
  std::vector<SrbHandle> expired;
  {
    std::lock_guard lock(host_->mutex_);
    for (auto& [srb, request] : host_->requests_) {
      // Zero means that no time-out is running, and skipping it also keeps the unsigned counter
      // from wrapping. A counter of 2 drops to 1 on the first call and reaches 0, and so the
      // handler, on the second.
      if (request->device_ != this || request->done() || srb->TimeoutCounter == 0) continue;
      if (--srb->TimeoutCounter == 0) expired.push_back(request);
    }
  }
  for (auto& request : expired) {
    if (host_->registration_.HwRequestTimeoutHandler == nullptr) continue;
    ParticipantScope participant;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    host_->registration_.HwRequestTimeoutHandler(&request->srb);
    KeLowerIrql(old);
  }
}

NTSTATUS HostDevice::enableDeviceEvent(ULONG setIndex, bool enable) {
  const HW_STREAM_DESCRIPTOR* d = streamDescriptor();
  // The routine comes from the descriptor, so stream information must have been fetched before
  // events can be enabled.
  if (d == nullptr || d->StreamHeader.DeviceEventRoutine == nullptr) return STATUS_NOT_IMPLEMENTED;
  HW_EVENT_DESCRIPTOR e{};
  e.Enable = enable ? TRUE : FALSE;
  e.HwDeviceExtension = extension_;
  e.EnableEventSetIndex = setIndex;
  ParticipantScope participant;
  return d->StreamHeader.DeviceEventRoutine(&e);
}

HANDLE HostDevice::masterClock() {
  // The address serves purely as an identity. StreamClassQueryMasterClockSync compares it with
  // each device's handle to find the clock meant.
  return &clockToken_;
}

void HostDevice::startMasterClock() {
  // Stream time is measured from this moment, so calling it again restarts the clock at zero.
  clockBase_ = clock::now();
}

std::vector<HostEventRecord> HostDevice::events() const {
  // Returns a copy made under the lock, because notifications may append from other threads.
  std::lock_guard lock(host_->mutex_);
  return events_;
}

// ---- HostStream -----------------------------------------------------------------------------
SrbHandle HostStream::data(SRB_COMMAND command, const std::function<void(HostSrb&)>& setup) {
  SrbHandle request = device_->makeSrb(command);
  // This flag makes completed() expect the stream notification, and it lets finished reads and
  // writes leave requests_.
  request->streamRequest_ = true;
  request->stream_ = this;
  request->srb.StreamObject = &object_;
  request->srb.Flags = SRB_HW_FLAGS_DATA_TRANSFER | SRB_HW_FLAGS_STREAM_REQUEST;
  if (setup) setup(*request);
  device_->host_->track(request);
  // Returns without waiting, so several reads can be queued. dataAtDispatch_ forces DISPATCH_LEVEL
  // even when synchronization is turned off.
  device_->deliver(request, object_.ReceiveDataPacket, dataAtDispatch_);
  return request;
}

// Reads into memory owned by the caller, which must stay valid until the request completes because
// both the header and the MDL point at it.
SrbHandle HostStream::read(UCHAR* buffer, ULONG bytes, bool holdClockOnCompletion) {
  const ULONG extra = object_.StreamHeaderMediaSpecific;
  return data(SRB_READ_DATA, [&](HostSrb& r) {
    r.holdClockOnCompletion = holdClockOnCompletion;
    r.header.assign(sizeof(KSSTREAM_HEADER) + extra, 0);
    KSSTREAM_HEADER* h = r.streamHeader();
    // Size covers the media-specific bytes after the standard header, so the minidriver can find
    // them from the size alone.
    h->Size = ULONG(r.header.size());
    h->Data = buffer;
    h->FrameExtent = bytes;
    r.srb.CommandData.DataBufferArray = h;
    r.srb.NumberOfBuffers = 1;
    r.srb.NumberOfBytesToTransfer = bytes;
    r.mdl_ = makeHostMdl(buffer, bytes);
    r.irp_.MdlAddress = r.mdl_;
  });
}

// Here the request owns the data buffer, so its contents live as long as the handle. The buffer is
// sized before its address is stored, since resizing it later could move it.
SrbHandle HostStream::read(ULONG bytes) {
  const ULONG extra = object_.StreamHeaderMediaSpecific;
  return data(SRB_READ_DATA, [&](HostSrb& r) {
    r.buffer.assign(bytes, 0);
    r.header.assign(sizeof(KSSTREAM_HEADER) + extra, 0);
    KSSTREAM_HEADER* h = r.streamHeader();
    h->Size = ULONG(r.header.size());
    h->Data = r.buffer.data();
    h->FrameExtent = bytes;
    r.srb.CommandData.DataBufferArray = h;
    r.srb.NumberOfBuffers = 1;
    r.srb.NumberOfBytesToTransfer = bytes;
    r.mdl_ = makeHostMdl(r.buffer.data(), bytes);
    r.irp_.MdlAddress = r.mdl_;
  });
}

NTSTATUS HostStream::control(SRB_COMMAND command, const std::function<void(HostSrb&)>& setup) {
  return controlRequest(command, setup)->srb.Status;
}

// Control requests use the stream's own control routine and are waited for. The handle is returned
// so that callers can read results beyond the status.
SrbHandle HostStream::controlRequest(SRB_COMMAND command,
                                     const std::function<void(HostSrb&)>& setup) {
  SrbHandle request = device_->makeSrb(command);
  request->streamRequest_ = true;
  request->stream_ = this;
  request->srb.StreamObject = &object_;
  request->srb.Flags = SRB_HW_FLAGS_STREAM_REQUEST;
  if (setup) setup(*request);
  device_->host_->track(request);
  device_->deliver(request, object_.ReceiveControlPacket);
  if (!request->wait()) {
    device_->host_->fault(commandName(command) + " was not completed");
    // Replaces the pending status, so control() and the getters report a time-out like any other
    // failure.
    request->srb.Status = STATUS_IO_TIMEOUT;
  }
  return request;
}

NTSTATUS HostStream::setState(KSSTATE state) {
  return control(SRB_SET_STREAM_STATE,
                 [state](HostSrb& r) { r.srb.CommandData.StreamState = state; });
}

NTSTATUS HostStream::getState(KSSTATE* state) {
  SrbHandle request = controlRequest(SRB_GET_STREAM_STATE, [&](HostSrb& r) {
    // Preset so that the caller gets a defined state even if the minidriver completes the request
    // without storing one.
    r.srb.CommandData.StreamState = KSSTATE_STOP;
    r.srb.ActualBytesTransferred = 0;
  });
  if (state) *state = request->srb.CommandData.StreamState;
  return request->srb.Status;
}

NTSTATUS HostStream::getProperty(const GUID& set, ULONG id, void* data, ULONG dataSize,
                                 ULONG* returned) {
  ULONG index = 0xFFFFFFFF;
  // Stream property sets are listed per stream, so the number is checked against NumberOfStreams
  // before it is used as an index. Otherwise the set index stays 0xFFFFFFFF.
  if (const HW_STREAM_DESCRIPTOR* d = device_->streamDescriptor();
      d && number() < d->StreamHeader.NumberOfStreams) {
    const HW_STREAM_INFORMATION& info = d->StreamInfo[number()];
    for (ULONG i = 0; i < info.NumStreamPropArrayEntries; ++i)
      if (*info.StreamPropertiesArray[i].Set == set) index = i;
  }
  KSPROPERTY property{set, id, KSPROPERTY_TYPE_GET};
  SrbHandle request = controlRequest(SRB_GET_STREAM_PROPERTY, [&](HostSrb& r) {
    r.input.assign(reinterpret_cast<const UCHAR*>(&property),
                   reinterpret_cast<const UCHAR*>(&property) + sizeof property);
    r.buffer.assign(dataSize, 0);
    r.property.Property = reinterpret_cast<KSPROPERTY*>(r.input.data());
    r.property.PropertySetID = index;
    r.property.PropertyInfo = dataSize ? r.buffer.data() : nullptr;
    r.property.PropertyInputSize = sizeof property;
    r.property.PropertyOutputSize = dataSize;
    r.srb.CommandData.PropertyInfo = &r.property;
  });
  if (dataSize) std::memcpy(data, request->buffer.data(), dataSize);
  if (returned) *returned = request->srb.ActualBytesTransferred;
  return request->srb.Status;
}

NTSTATUS HostStream::indicateMasterClock(HANDLE clock) {
  // The handle is passed on unchanged; the minidriver hands it back in
  // StreamClassQueryMasterClockSync.
  return control(SRB_INDICATE_MASTER_CLOCK,
                 [clock](HostSrb& r) { r.srb.CommandData.MasterClockHandle = clock; });
}

}  // namespace platform::kernel

// ---- The stream class's calls -------------------------------------------------------------------
using namespace platform::kernel;

// Runs inside DriverEntry, on the thread that called loadDriver(). A wrong driver object or a null
// receive routine is recorded without refusing the registration, whereas a wrong structure size is
// refused.
NTSTATUS StreamClassRegisterAdapter(PVOID argument1, PVOID, HW_INITIALIZATION_DATA* data) {
  StreamClassHost* host = registering;
  if (host == nullptr) {
    orphan("StreamClassRegisterAdapter outside DriverEntry");
    return STATUS_UNSUCCESSFUL;
  }
  if (data == nullptr || data->HwInitializationDataSize != sizeof(HW_INITIALIZATION_DATA))
    return STATUS_REVISION_MISMATCH;
  if (argument1 != &host->driver_)
    host->fault("StreamClassRegisterAdapter with another driver object");
  if (data->HwReceivePacket == nullptr) host->fault("registration without HwReceivePacket");
  // The data is copied, so the minidriver may build it on its stack.
  host->registration_ = *data;
  host->registered_ = true;
  return STATUS_SUCCESS;
}

void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE type,
                                   PVOID hwDeviceExtension, HW_STREAM_REQUEST_BLOCK* srb) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL)
    bugCheck("StreamClassDeviceNotification above DISPATCH_LEVEL");
  // The host does not hold requests back until the minidriver is ready, so this notification needs
  // no action.
  if (type == ReadyForNextDeviceRequest) return;
  if (type != DeviceRequestComplete) {
    orphan("StreamClassDeviceNotification with an unexpected type for a request");
    return;
  }
  StreamClassHost* host;
  {
    std::lock_guard lock(hostsMutex);
    // The request is found by address among all hosts. Both locks are released before completed()
    // runs, because it takes mutex_ again.
    host = hostOfLocked([srb](StreamClassHost* h) {
      std::lock_guard l(h->mutex_);
      return h->sentLocked(srb);
    });
  }
  if (host == nullptr) {
    orphan("DeviceRequestComplete for a request no host sent");
    return;
  }
  host->completed(srb, hwDeviceExtension, nullptr, false);
}

void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE type,
                                   PVOID hwDeviceExtension, const GUID* eventSet, ULONG eventId) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL)
    bugCheck("StreamClassDeviceNotification above DISPATCH_LEVEL");
  // Events carry a set and an id in place of a request, so this overload accepts just the one type
  // that signals them.
  if (type != SignalMultipleDeviceEvents || eventSet == nullptr) {
    orphan("StreamClassDeviceNotification: unexpected event notification");
    return;
  }
  std::lock_guard lock(hostsMutex);
  for (StreamClassHost* h : hosts) {
    std::lock_guard l(h->mutex_);
    HostDevice* d = h->deviceOf(hwDeviceExtension);
    if (d == nullptr) continue;
    // The event is recorded as a fault for a retired device but is still added to its list with
    // the current time.
    if (d->retired_)
      h->faults_.push_back("device event signalled after the device was uninitialised");
    d->events_.push_back({*eventSet, eventId, clock::now()});
    return;
  }
  // hostsMutex is still held here, so the fault is appended directly; orphan() would lock the same
  // mutex again.
  orphanFaults.push_back("device event for an unknown device extension");
}

void StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE type,
                                   HW_STREAM_OBJECT* stream, HW_STREAM_REQUEST_BLOCK* srb) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL)
    bugCheck("StreamClassStreamNotification above DISPATCH_LEVEL");
  // As with device requests, the ready notifications have no effect because the host does not
  // queue behind them.
  if (type == ReadyForNextStreamDataRequest || type == ReadyForNextStreamControlRequest) return;
  if (type != StreamRequestComplete) {
    orphan("StreamClassStreamNotification with an unexpected type");
    return;
  }
  StreamClassHost* host;
  {
    std::lock_guard lock(hostsMutex);
    host = hostOfLocked([srb](StreamClassHost* h) {
      std::lock_guard l(h->mutex_);
      return h->sentLocked(srb);
    });
  }
  if (host == nullptr) {
    orphan("StreamRequestComplete for a request no host sent");
    return;
  }
  // A null stream is passed on, and completed() reports it as a mismatch if the request has a
  // stream object.
  host->completed(srb, stream ? stream->HwDeviceExtension : nullptr, stream, true);
}

void StreamClassQueryMasterClockSync(HANDLE masterClock, HW_TIME_CONTEXT* context) {
  const LONGLONG now = clock::now();
  context->SystemTime = ULONGLONG(now);
  // The default for an unknown handle, which is also recorded as an orphan fault below.
  context->Time = 0;
  std::lock_guard lock(hostsMutex);
  for (StreamClassHost* h : hosts) {
    std::lock_guard l(h->mutex_);
    for (auto& d : h->devices_)
      if (d->masterClock() == masterClock) {
        // Time since startMasterClock(): with a base of 1000 and a reading of 1500, the stream
        // time is 500 and SystemTime is 1500.
        context->Time = ULONGLONG(now - d->clockBase_);
        return;
      }
  }
  orphanFaults.push_back("master clock query with an unknown handle");
}
