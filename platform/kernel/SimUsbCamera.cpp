// The simulated USB camera.
#include "platform/kernel/SimUsbCamera.h"

#include <algorithm>
#include <atomic>

#include "platform/kernel/Control.h"

namespace platform::kernel {
namespace {

constexpr UCHAR kRequestRegister = 0x12;
constexpr UCHAR kRequestVendor = 0x13;
constexpr USHORT kRegReset = 0x0000;
constexpr USHORT kRegHighSpeed = 0x0004;
constexpr USHORT kRegFpga = 0x0008;
constexpr USHORT kRegFpgaVersion = 0x000C;
constexpr USHORT kRegModeCount = 0x019C;
constexpr USHORT kRegCapture = 0x0214;
constexpr USHORT kRegStill = 0x0218;
constexpr USHORT kRegEventSources = 0x0220;
constexpr USHORT kRegEventEnable = 0x0224;
constexpr USHORT kRegEventDisable = 0x0228;
constexpr USHORT kRegParameters = 0x0400;
constexpr USHORT kRegCaptureSubsampleWord = 0x101C;
constexpr USHORT kRegWindowPresent = 0x4FF8;
constexpr USHORT kRegWindowPage = 0x4FFC;
constexpr USHORT kRegWindowData = 0x5000;
constexpr ULONG kWindowSize = 0x1000;
constexpr ULONG kFpgaBusy = 0x40;
constexpr ULONG kFpgaDone = 0x20;

USHORT modeReg(int m, USHORT offset) {
  return USHORT(0x1000 + 128 * m + offset);
}
USHORT stillReg(int m, USHORT offset) {
  return USHORT(0x4000 + 128 * m + offset);
}

int bitsOfCode(ULONG code) {
  switch (code) {
    case 0:
      return 8;
    case 1:
      return 12;
    case 2:
    case 5:
    case 6:
      return 16;
    case 3:
    case 4:
    case 7:
      return 24;
    case 128:
    case 129:
      return 8;
    default:
      if (code >= 8 && code <= 11) return 8;
      if (code >= 12 && code <= 15) return 16;
      if (code >= 16 && code <= 19) return 8;
      if (code >= 20 && code <= 31) return 16;
      return 8;
  }
}

std::atomic<int> cameraCount{0};

void* transferBuffer(PVOID buffer, MDL* mdl) {
  return mdl ? MmGetMdlVirtualAddress(mdl) : buffer;
}

}  // namespace

std::array<SimParameter, 47> SimCameraConfig::defaultParameters() {
  std::array<SimParameter, 47> p{};
  constexpr ULONG present = 0x80000000u, autoCapable = 0x40000000u;
  p[0] = {present, 0, -64, 64};                          // brightness
  p[1] = {present, 32, 0, 64};                           // contrast
  p[10] = {present | autoCapable, 20000, 100, 4000000};  // exposure, microseconds
  p[13] = {present, 1, 0, 3};
  p[15] = {present, 4096, 4096, 16384};  // gain, 4096 = 1x
  p[16] = {present, 0, 0, 255};
  return p;
}

namespace match {
std::function<bool(const UsbRecord&)> registerRead(USHORT address) {
  return [address](const UsbRecord& r) {
    return r.kind == UsbRecord::Kind::Vendor && r.request == kRequestRegister && r.in &&
           r.index == address;
  };
}
std::function<bool(const UsbRecord&)> registerWrite(USHORT address) {
  return [address](const UsbRecord& r) {
    return r.kind == UsbRecord::Kind::Vendor && r.request == kRequestRegister && !r.in &&
           r.index == address;
  };
}
std::function<bool(const UsbRecord&)> vendor(UCHAR request, bool in) {
  return [request, in](const UsbRecord& r) {
    return r.kind == UsbRecord::Kind::Vendor && r.request == request && r.in == in;
  };
}
std::function<bool(const UsbRecord&)> kind(UsbRecord::Kind k) {
  return [k](const UsbRecord& r) { return r.kind == k; };
}
std::function<bool(const UsbRecord&)> descriptor(UCHAR type) {
  return [type](const UsbRecord& r) {
    return r.kind == UsbRecord::Kind::GetDescriptor && r.descriptorType == type;
  };
}
std::function<bool(const UsbRecord&)> any() {
  return [](const UsbRecord&) { return true; };
}
}  // namespace match

std::vector<UCHAR> SimUsbCamera::framePattern(std::uint64_t n, std::size_t bytes) {
  std::vector<UCHAR> frame(bytes);
  for (std::size_t i = 0; i < bytes; ++i) frame[i] = UCHAR((i + n) & 0xFF);
  for (std::size_t i = 0; i < 4 && i < bytes; ++i) frame[i] = UCHAR((n >> (8 * i)) & 0xFF);
  return frame;
}

SimUsbCamera::SimUsbCamera(SimCameraConfig config) : config_(std::move(config)) {
  const int number = cameraCount.fetch_add(1);
  char path[96];
  std::snprintf(path, sizeof path, "System\\CurrentControlSet\\Control\\Class\\Image\\%04d",
                number);
  keyPath_ = path;
  driver_.Type = 4;
  driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &SimUsbCamera::dispatchInternal;
  device_.Type = 3;
  device_.DriverObject = &driver_;
  device_.DeviceExtension = this;
  device_.StackSize = 1;
  setDeviceRegistryKey(&device_, keyPath_);
  registers_.assign(0x10000, 0);
  vendorMemory_.assign(0x10000, 0);
  buildDescriptors();
  resetRegisters();
  KeInitializeEvent(&wake_, SynchronizationEvent, FALSE);
  reserveParticipant();
  thread_ = std::thread([this] { threadMain(); });
}

SimUsbCamera::~SimUsbCamera() {
  std::vector<Completion> done;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    failAll(done, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
  }
  complete(done, false);
  KeSetEvent(&wake_, 0, FALSE);
  thread_.join();
  clearDeviceRegistryKey(&device_);
}

void SimUsbCamera::buildDescriptors() {
  USB_DEVICE_DESCRIPTOR d{};
  d.bLength = 18;
  d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
  d.bcdUSB = config_.highSpeed ? 0x0200 : 0x0110;
  d.bDeviceClass = 0xFF;
  d.bMaxPacketSize0 = 64;
  d.idVendor = config_.vendorId;
  d.idProduct = config_.productId;
  d.bcdDevice = config_.bcdDevice;
  d.iManufacturer = 1;
  d.iProduct = 2;
  d.iSerialNumber = config_.serialIndex;
  d.bNumConfigurations = 1;
  deviceDescriptor_.resize(sizeof d);
  std::memcpy(deviceDescriptor_.data(), &d, sizeof d);

  std::vector<UCHAR>& c = configDescriptor_;
  c.assign(9, 0);
  for (std::size_t alt = 0; alt < config_.alternates.size(); ++alt) {
    const SimAlternate& a = config_.alternates[alt];
    c.insert(c.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, UCHAR(alt), UCHAR(a.endpoints.size()),
                       0xFF, 0, 0, 0});
    for (const SimEndpoint& e : a.endpoints) {
      USHORT packet = e.maxPacket ? e.maxPacket : USHORT(config_.highSpeed ? 512 : 64);
      c.insert(c.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, e.address, e.type, UCHAR(packet & 0xFF),
                         UCHAR(packet >> 8), e.interval});
    }
  }
  if (config_.extraConfigBytes >= 2) {
    std::vector<UCHAR> extra(config_.extraConfigBytes, 0x5A);
    extra[0] = UCHAR(std::min<std::size_t>(config_.extraConfigBytes, 255));
    extra[1] = 0x41;  // vendor-specific descriptor
    c.insert(c.end(), extra.begin(), extra.begin() + extra[0]);
  }
  USB_CONFIGURATION_DESCRIPTOR h{};
  h.bLength = 9;
  h.bDescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
  h.wTotalLength = USHORT(c.size());
  h.bNumInterfaces = 1;
  h.bConfigurationValue = 1;
  h.bmAttributes = 0x80;
  h.MaxPower = 250;
  std::memcpy(c.data(), &h, 9);
  if (!config_.rawDeviceDescriptor.empty()) deviceDescriptor_ = config_.rawDeviceDescriptor;
  if (!config_.rawConfigDescriptor.empty()) configDescriptor_ = config_.rawConfigDescriptor;
}

void SimUsbCamera::resetRegisters() {
  auto put = [this](USHORT a, ULONG v) { std::memcpy(&registers_[a], &v, 4); };
  put(kRegHighSpeed, config_.highSpeed ? 1 : 0);
  put(kRegModeCount, ULONG(config_.modes.size()));
  put(kRegEventSources, config_.eventSources);
  put(kRegWindowPresent, config_.memoryWindow ? 1 : 0);
  for (std::size_t i = 0; i < config_.parameters.size(); ++i) {
    const SimParameter& p = config_.parameters[i];
    USHORT a = USHORT(kRegParameters + 16 * i);
    put(a, p.control);
    put(USHORT(a + 4), ULONG(p.value));
    put(USHORT(a + 8), ULONG(p.minimum));
    put(USHORT(a + 12), ULONG(p.maximum));
  }
  for (std::size_t m = 0; m < config_.modes.size(); ++m) {
    const SimMode& mode = config_.modes[m];
    int i = int(m);
    ULONG full = (ULONG(mode.maxHeight) << 16) | mode.maxWidth;
    put(modeReg(i, 0x00), full);
    put(modeReg(i, 0x04), (ULONG(mode.minHeight) << 16) | mode.minWidth);
    put(modeReg(i, 0x08), 0);
    put(modeReg(i, 0x0C), full);
    put(modeReg(i, 0x10), mode.captureCode);
    put(modeReg(i, 0x14),
        mode.nativeCode | ((mode.extraBits & 0xFFFF) << 8) | (ULONG(mode.modeFlags) << 24));
    put(modeReg(i, 0x18), 0x00010001);
    put(modeReg(i, 0x40), (ULONG(mode.rateHigh) << 16) | mode.rateLow);
    put(modeReg(i, 0x48), mode.rateCurrent);
    put(modeReg(i, 0x4C), ULONG(mode.rates.size()));
    put(stillReg(i, 0x08), 0);
    put(stillReg(i, 0x0C), full);
    put(stillReg(i, 0x10), mode.captureCode);
    put(stillReg(i, 0x18), 0x00010001);
  }
  put(kRegCaptureSubsampleWord, 0x00010001);
  ratePort_.clear();
  activeMode_ = 0;
  capturing_ = false;
  stillRequested_ = false;
}

// ---- Public state ----------------------------------------------------------------------
std::vector<UsbRecord> SimUsbCamera::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}
void SimUsbCamera::clearJournal() {
  std::lock_guard lock(mutex_);
  // Records of requests still held stay reachable by id: keep the numbering.
  for (auto& r : journal_) r.data.clear();
}
std::vector<std::string> SimUsbCamera::protocolFaults() const {
  std::lock_guard lock(mutex_);
  return protocolFaults_;
}
void SimUsbCamera::injectFault(SimFaultRule rule) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(rule));
}
void SimUsbCamera::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}
bool SimUsbCamera::present() const {
  std::lock_guard lock(mutex_);
  return present_;
}
void SimUsbCamera::setDetached(bool detached) {
  std::lock_guard lock(mutex_);
  detached_ = detached;
}
ULONG SimUsbCamera::peekRegister(USHORT address) const {
  std::lock_guard lock(mutex_);
  ULONG v;
  std::memcpy(&v, &registers_[address], 4);
  return v;
}
void SimUsbCamera::pokeRegister(USHORT address, ULONG value) {
  std::lock_guard lock(mutex_);
  std::memcpy(&registers_[address], &value, 4);
}
bool SimUsbCamera::fpgaConfigured() const {
  std::lock_guard lock(mutex_);
  return fpga_ == FpgaState::Configured;
}
int SimUsbCamera::fpgaUploads() const {
  std::lock_guard lock(mutex_);
  return fpgaUploads_;
}
std::map<ULONG, std::vector<UCHAR>> SimUsbCamera::memoryWindow() const {
  std::lock_guard lock(mutex_);
  return window_;
}
std::vector<UCHAR> SimUsbCamera::vendorMemory(USHORT address, std::size_t length) const {
  std::lock_guard lock(mutex_);
  length = std::min<std::size_t>(length, vendorMemory_.size() - address);
  return {vendorMemory_.begin() + address, vendorMemory_.begin() + address + length};
}
void SimUsbCamera::setVendorMemory(USHORT address, const std::vector<UCHAR>& bytes) {
  std::lock_guard lock(mutex_);
  std::size_t n = std::min<std::size_t>(bytes.size(), vendorMemory_.size() - address);
  std::copy_n(bytes.begin(), n, vendorMemory_.begin() + address);
}
std::uint64_t SimUsbCamera::framesSent() const {
  std::lock_guard lock(mutex_);
  return framesSent_;
}
std::uint64_t SimUsbCamera::framesDropped() const {
  std::lock_guard lock(mutex_);
  return framesDropped_;
}
ULONG SimUsbCamera::enabledEvents() const {
  std::lock_guard lock(mutex_);
  return eventsEnabled_;
}
UCHAR SimUsbCamera::currentAlternate() const {
  std::lock_guard lock(mutex_);
  return alternate_;
}
int SimUsbCamera::pendingTransfers() const {
  std::lock_guard lock(mutex_);
  return int(kept_.size());
}

void SimUsbCamera::unplug() {
  std::vector<Completion> done;
  {
    std::lock_guard lock(mutex_);
    present_ = false;
    failAll(done, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
  }
  complete(done, false);
}

void SimUsbCamera::releaseNeverAnswered() {
  std::vector<Completion> done;
  {
    std::lock_guard lock(mutex_);
    std::vector<IRP*> held;
    held.swap(neverAnswered_);
    for (IRP* irp : held) {
      if (!unkeep(irp)) continue;
      done.push_back({irp, STATUS_UNSUCCESSFUL, USBD_STATUS_DEV_NOT_RESPONDING, recordOf_[irp]});
    }
  }
  complete(done, false);
}

void SimUsbCamera::setPowerState(DEVICE_POWER_STATE state) {
  std::lock_guard lock(mutex_);
  if (state == PowerDeviceD3) {
    fpga_ = FpgaState::Unconfigured;
    capturing_ = false;
    eventsEnabled_ = 0;
    eventsPending_ = 0;
  }
}

void SimUsbCamera::raiseEvents(ULONG bits) {
  std::vector<Completion> done;
  {
    std::lock_guard lock(mutex_);
    eventsPending_ |= bits & eventsEnabled_;
    deliverEvents(done);
  }
  complete(done, false);
}

void SimUsbCamera::protocolFault(std::string what) {
  protocolFaults_.push_back(std::move(what));
}

// ---- Request flow -------------------------------------------------------------------------
NTSTATUS SimUsbCamera::dispatchInternal(DEVICE_OBJECT* device, IRP* irp) {
  return static_cast<SimUsbCamera*>(device->DeviceExtension)->submit(irp);
}

void SimUsbCamera::cancelRoutine(DEVICE_OBJECT* device, IRP* irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* self = static_cast<SimUsbCamera*>(device->DeviceExtension);
  std::vector<Completion> done;
  {
    std::lock_guard lock(self->mutex_);
    auto it = std::find(self->kept_.begin(), self->kept_.end(), irp);
    if (it == self->kept_.end()) return;  // cannot happen: only kept requests have this routine
    self->kept_.erase(it);
    self->incoming_.erase(std::remove(self->incoming_.begin(), self->incoming_.end(), irp),
                          self->incoming_.end());
    self->neverAnswered_.erase(
        std::remove(self->neverAnswered_.begin(), self->neverAnswered_.end(), irp),
        self->neverAnswered_.end());
    for (auto& [ep, q] : self->pipeQueues_) q.erase(std::remove(q.begin(), q.end(), irp), q.end());
    done.push_back({irp, STATUS_CANCELLED, USBD_STATUS_CANCELED, self->recordOf_[irp]});
  }
  self->complete(done, false);
}

void SimUsbCamera::keep(IRP* irp) {
  kept_.push_back(irp);
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, &SimUsbCamera::cancelRoutine);
}

bool SimUsbCamera::unkeep(IRP* irp) {
  auto it = std::find(kept_.begin(), kept_.end(), irp);
  if (it == kept_.end()) return true;
  if (IoSetCancelRoutine(irp, nullptr) == nullptr) return false;  // the cancel routine has it
  kept_.erase(it);
  return true;
}

NTSTATUS SimUsbCamera::submit(IRP* irp) {
  IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
  URB* urb = static_cast<URB*>(location->Parameters.Others.Argument1);
  if (location->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL ||
      location->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB ||
      urb == nullptr) {
    {
      std::lock_guard lock(mutex_);
      protocolFault("request that is not a URB submission");
    }
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
  }

  // Journal entry first, so that the journal keeps the order of arrival.
  std::vector<Completion> done;
  bool wait = false;
  {
    std::lock_guard lock(mutex_);
    UsbRecord rec;
    rec.id = nextId_++;
    rec.submitted = clock::now();
    journal_.push_back(std::move(rec));
    recordOf_[irp] = journal_.back().id;
    if (config_.completion == SimCompletion::Thread) {
      incoming_.push_back(irp);
      keep(irp);
      wait = true;
    } else {
      process(irp, done);
    }
  }
  if (wait) {
    KeSetEvent(&wake_, 0, FALSE);
    return STATUS_PENDING;
  }
  NTSTATUS status = STATUS_PENDING;
  for (const Completion& c : done)
    if (c.irp == irp) status = c.status;
  complete(done, false);
  return status;
}

void SimUsbCamera::threadMain() {
  ParticipantScope participant{ParticipantScope::Reserved{}};
  for (;;) {
    LARGE_INTEGER deadline{};
    bool timed = false;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      if (capturing_) {
        deadline.QuadPart = nextFrameTime_;
        timed = true;
      }
    }
    KeWaitForSingleObject(&wake_, Executive, KernelMode, FALSE, timed ? &deadline : nullptr);
    std::vector<Completion> done;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      while (!incoming_.empty()) {
        IRP* irp = incoming_.front();
        incoming_.pop_front();
        process(irp, done);
      }
      deliverFrames(done);
      deliverEvents(done);
    }
    complete(done, true);
  }
}

void SimUsbCamera::complete(std::vector<Completion>& done, bool raise) {
  for (const Completion& c : done) {
    IRP* irp = c.irp;
    URB* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    urb->UrbHeader.Status = c.usbd;
    irp->IoStatus.Status = c.status;
    irp->IoStatus.Information = 0;
    {
      std::lock_guard lock(mutex_);
      UsbRecord& r = record(c.record);
      r.status = c.status;
      r.usbdStatus = c.usbd;
      r.completed = clock::now();
      recordOf_.erase(irp);
      transferFaults_.erase(irp);
      shortLengths_.erase(irp);
    }
    KIRQL old = PASSIVE_LEVEL;
    if (raise) KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    if (raise) KeLowerIrql(old);
  }
  done.clear();
}

UsbRecord& SimUsbCamera::record(std::uint64_t id) {
  return journal_[id - 1];
}

void SimUsbCamera::failAll(std::vector<Completion>& done, NTSTATUS status, USBD_STATUS usbd) {
  std::vector<IRP*> all(kept_.begin(), kept_.end());
  for (IRP* irp : all) {
    if (!unkeep(irp)) continue;
    done.push_back({irp, status, usbd, recordOf_[irp]});
  }
  incoming_.clear();
  neverAnswered_.clear();
  pipeQueues_.clear();
  frameData_.clear();
}

std::optional<SimFaultRule> SimUsbCamera::takeFault(const UsbRecord& rec) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->match || !it->match(rec)) continue;
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    SimFaultRule rule = *it;
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    return rule;
  }
  return std::nullopt;
}

const SimEndpoint* SimUsbCamera::endpointOfHandle(USBD_PIPE_HANDLE handle) const {
  auto it = pipes_.find(handle);
  return it == pipes_.end() ? nullptr : &it->second;
}

void SimUsbCamera::assignPipes(USBD_INTERFACE_INFORMATION* info) {
  const SimAlternate& a = config_.alternates[info->AlternateSetting];
  ++handleGeneration_;
  pipes_.clear();
  info->Class = 0xFF;
  info->SubClass = 0;
  info->Protocol = 0;
  info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(0x1F000 + handleGeneration_);
  for (ULONG j = 0; j < info->NumberOfPipes; ++j) {
    const SimEndpoint& e = a.endpoints[j];
    USBD_PIPE_INFORMATION& p = info->Pipes[j];
    p.MaximumPacketSize = e.maxPacket ? e.maxPacket : USHORT(config_.highSpeed ? 512 : 64);
    p.EndpointAddress = e.address;
    p.Interval = e.interval;
    p.PipeType = USBD_PIPE_TYPE(e.type);
    p.PipeHandle =
        reinterpret_cast<USBD_PIPE_HANDLE>((handleGeneration_ << 12) | 0x800 | e.address);
    pipes_[p.PipeHandle] = e;
    halted_[e.address] = false;
  }
  alternate_ = info->AlternateSetting;
}

bool SimUsbCamera::checkInterface(const USBD_INTERFACE_INFORMATION* info, ULONG room,
                                  std::string& why) const {
  if (room < UsbInterfaceInformationSize(0)) {
    why = "interface information cut short";
    return false;
  }
  if (info->InterfaceNumber != 0 || info->AlternateSetting >= config_.alternates.size()) {
    why = "interface or alternate setting that does not exist";
    return false;
  }
  const SimAlternate& a = config_.alternates[info->AlternateSetting];
  if (info->NumberOfPipes != a.endpoints.size()) {
    why = "NumberOfPipes differs from the interface's endpoints";
    return false;
  }
  if (info->Length != UsbInterfaceInformationSize(info->NumberOfPipes) || info->Length > room) {
    why = "interface information Length does not fit its pipes";
    return false;
  }
  return true;
}

// ---- Processing (mutex_ held) ---------------------------------------------------------------
void SimUsbCamera::process(IRP* irp, std::vector<Completion>& done) {
  URB* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
  const std::uint64_t id = recordOf_[irp];
  auto finish = [&](NTSTATUS status, USBD_STATUS usbd) {
    if (!unkeep(irp)) return;  // being cancelled: the cancel routine completes it
    done.push_back({irp, status, usbd, id});
  };
  auto hold = [&]() {
    if (std::find(kept_.begin(), kept_.end(), irp) == kept_.end()) keep(irp);
  };
  {
    UsbRecord& rec = record(id);
    rec.kind = UsbRecord::Kind::Other;
  }
  if (detached_) protocolFault("request after the driver was uninitialised");
  if (!present_ || detached_) {
    finish(STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
    return;
  }

  const USHORT function = urb->UrbHeader.Function;
  UsbRecord rec = record(id);  // filled below, stored back before fault lookup
  switch (function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
      auto& r = urb->UrbControlDescriptorRequest;
      rec.kind = UsbRecord::Kind::GetDescriptor;
      rec.in = true;
      rec.descriptorType = r.DescriptorType;
      rec.descriptorIndex = r.Index;
      rec.language = r.LanguageId;
      rec.length = r.TransferBufferLength;
      break;
    }
    case URB_FUNCTION_SELECT_CONFIGURATION:
      rec.kind = UsbRecord::Kind::SelectConfiguration;
      break;
    case URB_FUNCTION_SELECT_INTERFACE:
      rec.kind = UsbRecord::Kind::SelectInterface;
      break;
    case URB_FUNCTION_ABORT_PIPE:
      rec.kind = UsbRecord::Kind::AbortPipe;
      break;
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
      rec.kind = UsbRecord::Kind::ResetPipe;
      break;
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
      rec.kind = UsbRecord::Kind::ClearEndpointHalt;
      rec.index = urb->UrbControlFeatureRequest.Index;
      rec.value = urb->UrbControlFeatureRequest.FeatureSelector;
      break;
    case URB_FUNCTION_VENDOR_DEVICE: {
      auto& r = urb->UrbControlVendorClassRequest;
      rec.kind = UsbRecord::Kind::Vendor;
      rec.in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
      rec.request = r.Request;
      rec.value = r.Value;
      rec.index = r.Index;
      rec.length = r.TransferBufferLength;
      break;
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
      auto& r = urb->UrbBulkOrInterruptTransfer;
      const SimEndpoint* e = endpointOfHandle(r.PipeHandle);
      rec.in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
      rec.length = r.TransferBufferLength;
      rec.endpoint = e ? e->address : 0;
      rec.kind = e && e->type == USB_ENDPOINT_TYPE_INTERRUPT ? UsbRecord::Kind::InterruptIn
                 : rec.in                                    ? UsbRecord::Kind::BulkIn
                                                             : UsbRecord::Kind::BulkOut;
      break;
    }
    default:
      break;
  }
  record(id) = rec;
  std::optional<SimFaultRule> fault = takeFault(rec);
  if (fault && fault->fault == SimFault::DeviceGone) {
    present_ = false;
    finish(STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
    failAll(done, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
    return;
  }
  if (fault && fault->fault == SimFault::NeverAnswer) {
    hold();
    neverAnswered_.push_back(irp);
    return;
  }
  if (fault && (fault->fault == SimFault::TransactionError || fault->fault == SimFault::Babble) &&
      rec.kind != UsbRecord::Kind::BulkIn && rec.kind != UsbRecord::Kind::InterruptIn) {
    finish(STATUS_UNSUCCESSFUL,
           fault->fault == SimFault::Babble ? USBD_STATUS_BABBLE_DETECTED : USBD_STATUS_XACT_ERROR);
    return;
  }

  switch (function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
      auto& r = urb->UrbControlDescriptorRequest;
      std::vector<UCHAR> source;
      if (r.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE && r.Index == 0) {
        source = deviceDescriptor_;
      } else if (r.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE && r.Index == 0) {
        source = configDescriptor_;
      } else if (r.DescriptorType == USB_STRING_DESCRIPTOR_TYPE && r.Index == 0) {
        source = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
      } else if (r.DescriptorType == USB_STRING_DESCRIPTOR_TYPE && r.LanguageId == 0x0409) {
        std::u16string text = r.Index == config_.serialIndex ? config_.serial
                              : r.Index == 1                 ? u"Quenfor"
                              : r.Index == 2                 ? u"USB 2.0 Camera"
                                                             : u"";
        if (r.Index == config_.serialIndex || r.Index == 1 || r.Index == 2) {
          source = {UCHAR(2 + 2 * text.size()), USB_STRING_DESCRIPTOR_TYPE};
          for (char16_t ch : text) {
            source.push_back(UCHAR(ch & 0xFF));
            source.push_back(UCHAR(ch >> 8));
          }
        }
      }
      if (source.empty()) {
        finish(STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
        return;
      }
      ULONG n = std::min<ULONG>(ULONG(source.size()), r.TransferBufferLength);
      if (fault && fault->fault == SimFault::ShortTransfer) n = std::min(n, fault->shortLength);
      if (r.TransferBufferMDL && r.TransferBufferLength > r.TransferBufferMDL->ByteCount) {
        protocolFault("descriptor request longer than its MDL");
        finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        return;
      }
      void* buffer = transferBuffer(r.TransferBuffer, r.TransferBufferMDL);
      if (n > 0 && buffer == nullptr) {
        protocolFault("descriptor request without a buffer");
        finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        return;
      }
      if (n) std::memcpy(buffer, source.data(), n);
      r.TransferBufferLength = n;
      record(id).transferred = n;
      record(id).data.assign(source.begin(), source.begin() + n);
      finish(STATUS_SUCCESS, USBD_STATUS_SUCCESS);
      return;
    }

    case URB_FUNCTION_SELECT_CONFIGURATION: {
      auto& r = urb->UrbSelectConfiguration;
      if (r.ConfigurationDescriptor == nullptr) {
        configured_ = false;
        pipes_.clear();
        finish(STATUS_SUCCESS, USBD_STATUS_SUCCESS);
        return;
      }
      const ULONG header = ULONG(offsetof(_URB_SELECT_CONFIGURATION, Interface));
      if (urb->UrbHeader.Length < header) {
        protocolFault("select-configuration URB shorter than its header");
        finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        return;
      }
      auto* info = &r.Interface;
      ULONG room = urb->UrbHeader.Length - header;
      std::string why;
      if (r.ConfigurationDescriptor->bNumInterfaces != 1 || !checkInterface(info, room, why)) {
        protocolFault("select configuration: " +
                      (why.empty() ? std::string("wrong interface count") : why));
        finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        return;
      }
      if (room != info->Length) {
        protocolFault("select configuration: URB Length does not match its interfaces");
        finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        return;
      }
      assignPipes(info);
      configured_ = true;
      r.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(0xC0F1);
      UsbRecord& out = record(id);
      out.alternate = info->AlternateSetting;
      for (ULONG j = 0; j < info->NumberOfPipes; ++j)
        out.maxTransferSizes.push_back(info->Pipes[j].MaximumTransferSize);
      finish(STATUS_SUCCESS, USBD_STATUS_SUCCESS);
      return;
    }

    case URB_FUNCTION_SELECT_INTERFACE: {
      auto& r = urb->UrbSelectInterface;
      const ULONG header = ULONG(offsetof(_URB_SELECT_INTERFACE, Interface));
      std::string why;
      if (!configured_ ||
          r.ConfigurationHandle != reinterpret_cast<USBD_CONFIGURATION_HANDLE>(0xC0F1)) {
        protocolFault("select interface without a configuration");
        finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        return;
      }
      if (urb->UrbHeader.Length < header ||
          !checkInterface(&r.Interface, urb->UrbHeader.Length - header, why) ||
          urb->UrbHeader.Length - header != r.Interface.Length) {
        protocolFault("select interface: " +
                      (why.empty() ? std::string("URB Length does not match") : why));
        finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        return;
      }
      // Transfers on the pipes of the old setting end first.
      for (auto& [ep, q] : pipeQueues_) {
        for (IRP* pending : q)
          if (unkeep(pending))
            done.push_back({pending, STATUS_CANCELLED, USBD_STATUS_CANCELED, recordOf_[pending]});
        q.clear();
      }
      frameData_.clear();
      assignPipes(&r.Interface);
      UsbRecord& out = record(id);
      out.alternate = r.Interface.AlternateSetting;
      for (ULONG j = 0; j < r.Interface.NumberOfPipes; ++j)
        out.maxTransferSizes.push_back(r.Interface.Pipes[j].MaximumTransferSize);
      finish(STATUS_SUCCESS, USBD_STATUS_SUCCESS);
      return;
    }

    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
      const SimEndpoint* e = endpointOfHandle(urb->UrbPipeRequest.PipeHandle);
      if (e == nullptr) {
        protocolFault("pipe request with a handle that is not valid in the current setting");
        finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
        return;
      }
      record(id).endpoint = e->address;
      if (function == URB_FUNCTION_ABORT_PIPE) {
        // Pending transfers of the pipe end first, then the abort itself.
        auto& q = pipeQueues_[e->address];
        for (IRP* pending : q)
          if (unkeep(pending))
            done.push_back({pending, STATUS_CANCELLED, USBD_STATUS_CANCELED, recordOf_[pending]});
        q.clear();
        std::vector<IRP*> held;
        for (IRP* pending : neverAnswered_) {
          IO_STACK_LOCATION* l = IoGetCurrentIrpStackLocation(pending);
          URB* u = static_cast<URB*>(l->Parameters.Others.Argument1);
          if (u->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER &&
              u->UrbBulkOrInterruptTransfer.PipeHandle == urb->UrbPipeRequest.PipeHandle) {
            if (unkeep(pending))
              done.push_back({pending, STATUS_CANCELLED, USBD_STATUS_CANCELED, recordOf_[pending]});
          } else {
            held.push_back(pending);
          }
        }
        neverAnswered_.swap(held);
        frameData_.erase(e->address);
      } else {
        halted_[e->address] = false;
      }
      finish(STATUS_SUCCESS, USBD_STATUS_SUCCESS);
      return;
    }

    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT: {
      auto& r = urb->UrbControlFeatureRequest;
      bool found = false;
      for (auto& [h, e] : pipes_) found = found || e.address == r.Index;
      if (!found || r.FeatureSelector != USB_FEATURE_ENDPOINT_STALL) {
        finish(STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
        return;
      }
      halted_[UCHAR(r.Index)] = false;
      finish(STATUS_SUCCESS, USBD_STATUS_SUCCESS);
      return;
    }

    case URB_FUNCTION_VENDOR_DEVICE:
      processVendor(irp, urb, record(id), fault, done);
      return;

    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
      auto& r = urb->UrbBulkOrInterruptTransfer;
      const SimEndpoint* e = endpointOfHandle(r.PipeHandle);
      if (e == nullptr) {
        protocolFault("transfer on a pipe handle that is not valid in the current setting");
        finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
        return;
      }
      if (r.TransferBufferMDL && r.TransferBufferLength > r.TransferBufferMDL->ByteCount) {
        protocolFault("transfer longer than its MDL");
        finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        return;
      }
      if (r.TransferBufferLength > 0 &&
          transferBuffer(r.TransferBuffer, r.TransferBufferMDL) == nullptr) {
        protocolFault("transfer without a buffer");
        finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        return;
      }
      const bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
      if (in != USB_ENDPOINT_DIRECTION_IN(e->address)) {
        protocolFault("transfer direction differs from the endpoint's");
        finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        return;
      }
      if (halted_[e->address]) {
        finish(STATUS_UNSUCCESSFUL, USBD_STATUS_ENDPOINT_HALTED);
        return;
      }
      if (!in) {
        auto* bytes =
            static_cast<const UCHAR*>(transferBuffer(r.TransferBuffer, r.TransferBufferMDL));
        ULONG n = r.TransferBufferLength;
        if (fault && fault->fault == SimFault::ShortTransfer) n = std::min(n, fault->shortLength);
        UsbRecord& out = record(id);
        out.data.assign(bytes, bytes + n);
        out.transferred = n;
        if (fpga_ == FpgaState::Loading) {
          fpgaReceived_.insert(fpgaReceived_.end(), bytes, bytes + n);
          if (fpgaReceived_.size() >= config_.fpgaImageSize) {
            bool good =
                fpgaReceived_.size() == config_.fpgaImageSize &&
                (config_.expectedFpgaImage.empty() || config_.expectedFpgaImage == fpgaReceived_);
            if (good) {
              ++fpgaUploads_;
              fpgaBusyLeft_ = config_.fpgaBusyReads;
              fpga_ = fpgaBusyLeft_ == 0 ? FpgaState::Ready : FpgaState::Busy;
            } else {
              fpga_ = FpgaState::Unconfigured;
            }
          }
        }
        r.TransferBufferLength = n;
        finish(STATUS_SUCCESS, USBD_STATUS_SUCCESS);
        return;
      }
      hold();
      if (fault) {
        transferFaults_[irp] = fault->fault;
        shortLengths_[irp] = fault->shortLength;
      }
      pipeQueues_[e->address].push_back(irp);
      deliverFrames(done);
      deliverEvents(done);
      return;
    }

    default:
      protocolFault("URB function " + std::to_string(function) + " not supported");
      finish(STATUS_NOT_SUPPORTED, USBD_STATUS_INVALID_URB_FUNCTION);
      return;
  }
}

void SimUsbCamera::processVendor(IRP* irp, URB* urb, UsbRecord& rec,
                                 std::optional<SimFaultRule>& fault,
                                 std::vector<Completion>& done) {
  auto& r = urb->UrbControlVendorClassRequest;
  const std::uint64_t id = rec.id;
  auto finish = [&](NTSTATUS status, USBD_STATUS usbd) {
    if (!unkeep(irp)) return;
    done.push_back({irp, status, usbd, id});
  };
  ULONG n = r.TransferBufferLength;
  if (r.TransferBufferMDL && n > r.TransferBufferMDL->ByteCount) {
    protocolFault("vendor request longer than its MDL");
    finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  auto* buffer = static_cast<UCHAR*>(transferBuffer(r.TransferBuffer, r.TransferBufferMDL));
  if (n > 0 && buffer == nullptr) {
    protocolFault("vendor request without a buffer");
    finish(STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  const bool in = rec.in;
  const ULONG address = r.Index;
  if ((r.Request != kRequestRegister && r.Request != kRequestVendor) || address + n > 0x10000) {
    finish(STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
    return;
  }
  const bool shortened = fault && fault->fault == SimFault::ShortTransfer;
  const ULONG given = shortened ? std::min(n, fault->shortLength) : n;
  if (r.Request == kRequestVendor) {
    if (in)
      std::memcpy(buffer, &vendorMemory_[address], given);
    else if (given)
      std::memcpy(&vendorMemory_[address], buffer, given);
  } else if (in) {
    std::vector<UCHAR> bytes(n);
    if (n == 4) {
      ULONG v = readRegister(USHORT(address));
      std::memcpy(bytes.data(), &v, 4);
    } else if (n) {
      std::memcpy(bytes.data(), &registers_[address], n);
    }
    if (given) std::memcpy(buffer, bytes.data(), given);
  } else {
    if (given == 4 && !(address >= kRegWindowData && address < kRegWindowData + kWindowSize)) {
      ULONG v;
      std::memcpy(&v, buffer, 4);
      writeRegister(USHORT(address), v);
    } else if (given) {
      std::memcpy(&registers_[address], buffer, given);
    }
    if (address >= kRegWindowData && address < kRegWindowData + kWindowSize) {
      auto& page = window_[memoryPage_];
      ULONG offset = address - kRegWindowData;
      if (page.size() < offset + given) page.resize(offset + given, 0);
      if (given) std::memcpy(page.data() + offset, buffer, given);
    }
  }
  r.TransferBufferLength = given;
  rec.transferred = given;
  if (buffer && given) rec.data.assign(buffer, buffer + given);
  finish(STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

ULONG SimUsbCamera::readRegister(USHORT address) {
  ULONG v = 0;
  std::memcpy(&v, &registers_[address], 4);
  if (address == kRegFpga) {
    switch (fpga_) {
      case FpgaState::Busy:
        if (fpgaBusyLeft_ > 0 && --fpgaBusyLeft_ == 0) fpga_ = FpgaState::Ready;
        return kFpgaBusy;
      case FpgaState::Ready:
      case FpgaState::Configured:
        return kFpgaDone;
      default:
        return 0;
    }
  }
  if (address == kRegFpgaVersion) return fpga_ == FpgaState::Configured ? config_.fpgaVersion : 0;
  if (address >= 0x1000 && address < 0x1000 + 128 * config_.modes.size()) {
    int m = (address - 0x1000) / 128;
    USHORT offset = USHORT((address - 0x1000) % 128);
    if (offset == 0x4C) ratePort_[m] = 0;
    if (offset == 0x50) {
      const auto& rates = config_.modes[m].rates;
      std::size_t i = ratePort_[m];
      ULONG low = i < rates.size() ? rates[i] : 0;
      ULONG high = i + 1 < rates.size() ? rates[i + 1] : 0;
      ratePort_[m] = i + 2;
      return low | (high << 16);
    }
  }
  return v;
}

void SimUsbCamera::writeRegister(USHORT address, ULONG value) {
  std::memcpy(&registers_[address], &value, 4);
  switch (address) {
    case kRegReset:
      if (value == 0xFFFFFFFF) resetRegisters();
      return;
    case kRegFpga:
      if (value == 0xFFFFFFFF) {
        fpga_ = FpgaState::Loading;
        fpgaReceived_.clear();
      } else if (value == 0) {
        fpga_ = fpga_ == FpgaState::Ready || fpga_ == FpgaState::Configured
                    ? FpgaState::Configured
                    : FpgaState::Unconfigured;
      }
      return;
    case kRegCapture:
      if (value == 0xFFFFFFFF && !capturing_) {
        capturing_ = true;
        nextFrameTime_ = clock::now() + frameInterval();
      } else if (value != 0xFFFFFFFF) {
        capturing_ = false;
      }
      return;
    case kRegStill:
      if (value == 4) stillRequested_ = true;
      return;
    case kRegEventEnable:
      eventsEnabled_ |= value;
      return;
    case kRegEventDisable:
      eventsEnabled_ &= ~value;
      eventsPending_ &= ~value;
      return;
    case kRegWindowPage:
      memoryPage_ = value;
      return;
    default:
      break;
  }
  if (address >= 0x1000 && address < 0x1000 + 128 * config_.modes.size() &&
      (address - 0x1000) % 128 == 0x10)
    activeMode_ = (address - 0x1000) / 128;
}

std::size_t SimUsbCamera::captureFrameBytes() const {
  auto reg = [this](USHORT a) {
    ULONG v;
    std::memcpy(&v, &registers_[a], 4);
    return v;
  };
  ULONG code = reg(modeReg(activeMode_, 0x10)) & 0xFF;
  if (code == 128) return 4;
  ULONG size = reg(modeReg(activeMode_, 0x0C));
  ULONG sub = reg(modeReg(activeMode_, 0x18));
  ULONG sx = std::max<ULONG>(sub & 0xFF, 1), sy = std::max<ULONG>((sub >> 16) & 0xFF, 1);
  std::size_t bytes =
      std::size_t((size & 0xFFFF) / sx) * ((size >> 16) / sy) * bitsOfCode(code) / 8;
  return std::max<std::size_t>(bytes, 1);
}

LONGLONG SimUsbCamera::frameInterval() const {
  auto reg = [this](USHORT a) {
    ULONG v;
    std::memcpy(&v, &registers_[a], 4);
    return v;
  };
  ULONG range = reg(modeReg(activeMode_, 0x40));
  ULONG rate = (range & 0xFFFF) == (range >> 16) ? (range & 0xFFFF)
                                                 : (reg(modeReg(activeMode_, 0x48)) & 0xFFFF);
  if (rate == 0) return clock::milliseconds(100);
  ULONG code = reg(modeReg(activeMode_, 0x10)) & 0xFF;
  ULONG size = reg(modeReg(activeMode_, 0x0C));
  LONGLONG bits = LONGLONG(size & 0xFFFF) * (size >> 16) * bitsOfCode(code);
  LONGLONG interval = bits * 10'000'000 / 8192 / rate;
  return std::max<LONGLONG>(interval, clock::milliseconds(1));
}

void SimUsbCamera::deliverFrames(std::vector<Completion>& done) {
  UCHAR captureEp = 0, stillEp = 0;
  for (const SimAlternate& a : config_.alternates)
    for (const SimEndpoint& e : a.endpoints)
      if (e.type == USB_ENDPOINT_TYPE_BULK && USB_ENDPOINT_DIRECTION_IN(e.address)) {
        if (!captureEp)
          captureEp = e.address;
        else if (!stillEp)
          stillEp = e.address;
      }
  const LONGLONG now = clock::now();
  if (capturing_ && captureEp && now >= nextFrameTime_) {
    if (frameData_.count(captureEp) && !frameData_[captureEp].empty()) {
      ++framesDropped_;
    } else {
      frameData_[captureEp] = framePattern(framesSent_, captureFrameBytes());
      frameOffset_[captureEp] = 0;
      ++framesSent_;
    }
    LONGLONG interval = frameInterval();
    nextFrameTime_ += interval;
    if (nextFrameTime_ <= now) nextFrameTime_ = now + interval;
  }
  if (stillRequested_ && stillEp) {
    stillRequested_ = false;
    frameData_[stillEp] = framePattern(framesSent_++, captureFrameBytes());
    frameOffset_[stillEp] = 0;
  }
  for (auto& [ep, frame] : frameData_) {
    auto& q = pipeQueues_[ep];
    while (!frame.empty() && !q.empty()) {
      std::size_t pick = 0;
      if (q.size() > 1 && transferFaults_.count(q[0]) &&
          transferFaults_[q[0]] == SimFault::OutOfOrder) {
        transferFaults_.erase(q[0]);
        pick = 1;
      }
      IRP* irp = q[pick];
      q.erase(q.begin() + std::ptrdiff_t(pick));
      if (!unkeep(irp)) continue;
      URB* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
      auto& r = urb->UrbBulkOrInterruptTransfer;
      std::uint64_t id = recordOf_[irp];
      std::size_t& offset = frameOffset_[ep];
      auto f = transferFaults_.find(irp);
      if (f != transferFaults_.end() &&
          (f->second == SimFault::TransactionError || f->second == SimFault::Babble)) {
        halted_[ep] = true;
        frame.clear();
        done.push_back(
            {irp, STATUS_UNSUCCESSFUL,
             f->second == SimFault::Babble ? USBD_STATUS_BABBLE_DETECTED : USBD_STATUS_XACT_ERROR,
             id});
        break;
      }
      std::size_t n = std::min<std::size_t>(r.TransferBufferLength, frame.size() - offset);
      bool cut = false;
      if (f != transferFaults_.end() && f->second == SimFault::ShortTransfer) {
        n = std::min<std::size_t>(n, shortLengths_[irp]);
        cut = true;
      }
      auto* buffer = static_cast<UCHAR*>(transferBuffer(r.TransferBuffer, r.TransferBufferMDL));
      if (n) std::memcpy(buffer, frame.data() + offset, n);
      offset += n;
      r.TransferBufferLength = ULONG(n);
      record(id).transferred = ULONG(n);
      if (cut || offset >= frame.size()) {
        frame.clear();
        offset = 0;
      }
      done.push_back({irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS, id});
    }
  }
}

void SimUsbCamera::deliverEvents(std::vector<Completion>& done) {
  if (eventsPending_ == 0) return;
  for (const SimAlternate& a : config_.alternates)
    for (const SimEndpoint& e : a.endpoints) {
      if (e.type != USB_ENDPOINT_TYPE_INTERRUPT) continue;
      auto& q = pipeQueues_[e.address];
      while (!q.empty() && eventsPending_ != 0) {
        IRP* irp = q.front();
        q.pop_front();
        if (!unkeep(irp)) continue;
        URB* urb =
            static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
        auto& r = urb->UrbBulkOrInterruptTransfer;
        ULONG n = std::min<ULONG>(r.TransferBufferLength, 4);
        auto* buffer = static_cast<UCHAR*>(transferBuffer(r.TransferBuffer, r.TransferBufferMDL));
        if (n) std::memcpy(buffer, &eventsPending_, n);
        eventsPending_ = 0;
        r.TransferBufferLength = n;
        record(recordOf_[irp]).transferred = n;
        done.push_back({irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS, recordOf_[irp]});
      }
    }
}

}  // namespace platform::kernel
