// The simulated USB camera.
#include "platform/kernel/SimUsbCamera.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/camsim/Camera.h"
#include "platform/camsim/Models.h"
#include "platform/kernel/Control.h"

namespace platform::kernel {
namespace {

// Requests with this code act on the register file, where a four-byte access can have side
// effects. Those with kRequestVendor copy to or from a separate flat memory and trigger nothing.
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
// A write here selects a page, and later writes from kRegWindowData on are collected in that page
// of window_. The page number therefore has to be set before the data is sent.
constexpr USHORT kRegWindowPage = 0x4FFC;
constexpr USHORT kRegWindowData = 0x5000;
constexpr ULONG kWindowSize = 0x1000;
constexpr ULONG kFpgaBusy = 0x40;
constexpr ULONG kFpgaDone = 0x20;
constexpr ULONG kCaptureStart = 0xFFFFFFFF;
constexpr ULONG kStillStart = 4;
constexpr ULONG kStillTrigger = 2;
constexpr ULONG kInterlaced = 1u << 24;
// Index into the parameter table, not an address. Entries are 16 bytes apart from kRegParameters,
// so exposure starts at 0x0400 + 160 = 0x04A0 and gain at 0x04F0. Within an entry, the control
// word is at +0, the value at +4, the minimum at +8 and the maximum at +12.
constexpr int kExposureEntry = 10;
constexpr int kGainEntry = 15;
constexpr ULONG kParameterPresent = 0x80000000u;
// The switch the host sets to turn automatic control on. It is a different bit from the capability
// bit 0x40000000, which processVendor() does not let the host change.
constexpr ULONG kParameterAuto = 0x4000;
// USB 2.0 bulk: 13 packets of 512 bytes a microframe at high speed, 19 of 64
// bytes a frame at full speed.
constexpr double kHighSpeedBulk = 13.0 * 512 * 8000;
// Gives 1,216,000 bytes a second, against 53,248,000 at high speed. captureInterval() uses these
// as a floor on the frame time.
constexpr double kFullSpeedBulk = 19.0 * 64 * 1000;

// Each mode owns a 128-byte bank, so the format code register of mode 1 is 0x1000 + 128 + 0x10 =
// 0x1090. The still banks have the same layout from 0x4000.
USHORT modeReg(int m, USHORT offset) {
  return USHORT(0x1000 + 128 * m + offset);
}
USHORT stillReg(int m, USHORT offset) {
  return USHORT(0x4000 + 128 * m + offset);
}

// Bits per pixel as sent over the bus. Frame sizes, frame timing and the packing in render() all
// rely on this table, so a new code has to be given its width here as well as its packing there.
// An unknown code counts as 8 bits.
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

// Counts upwards and is not lowered when a camera goes, so cameras created one after another get
// different registry paths.
std::atomic<int> cameraCount{0};

// The MDL wins when both are given. The result may be null, and the callers test for that when the
// length is not zero.
void* transferBuffer(PVOID buffer, MDL* mdl) {
  return mdl ? MmGetMdlVirtualAddress(mdl) : buffer;
}

}  // namespace

std::array<SimParameter, 47> SimCameraConfig::defaultParameters() {
  // Entries that are not filled in below stay zero. Their present bit is then clear, and
  // frameJob() uses its fallback value for such an entry.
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
// The matchers capture their arguments by value, so they stay usable inside a fault rule long
// after this call. They see a record after describe() has filled it but before the request is
// carried out, so they cannot test for results.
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

// Builds a configuration with two modes: the whole sensor at 16 bits a pixel with a choice of
// rates, and half the width and height at 8 bits with one fixed rate. Mode 0 is the one active
// after a register reset.
SimCameraConfig SimCameraConfig::forModel(std::uint32_t model, bool monochrome) {
  SimCameraConfig c;
  c.model = model;
  c.monochrome = monochrome;
  c.productId = USHORT(model);  // the camera id the driver reports
  const camsim::ModelInfo info = camsim::modelInfo(model);
  SimMode full;
  full.maxWidth = USHORT(info.sensorWidth);
  full.maxHeight = USHORT(info.sensorHeight);
  full.nativeCode = full.captureCode = monochrome ? 5 : 13;
  full.rateLow = 4096;
  full.rateHigh = 49152;
  full.rateCurrent = 24576;
  full.rates = {4096, 8192, 12288, 16384, 24576, 32768, 40960, 49152};
  SimMode half = full;
  half.maxWidth = USHORT(info.sensorWidth / 2);
  half.maxHeight = USHORT(info.sensorHeight / 2);
  half.nativeCode = half.captureCode = monochrome ? 0 : 9;
  // Equal low and high limits mark a fixed rate. captureInterval() then takes the rate from the
  // range register and ignores the current-rate register.
  half.rateLow = half.rateHigh = half.rateCurrent = 20480;
  half.rates = {20480};
  c.modes = {full, half};
  return c;
}

// Sets up the device object, the sensor, the descriptors and the registers before it starts the
// thread, because threadMain() uses them without any further handshake. Anything the thread
// touches has to be initialised above that last step.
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
  // The static dispatch and cancel routines get back to the camera through this pointer.
  device_.DeviceExtension = this;
  device_.StackSize = 1;
  setDeviceRegistryKey(&device_, keyPath_);
  // Indexed by byte address over the whole 16-bit range. A register is four consecutive bytes
  // here, so neighbouring registers can also be read or written in one longer transfer.
  registers_.assign(0x10000, 0);
  vendorMemory_.assign(0x10000, 0);
  camsim::CameraConfig sensor;
  sensor.model = config_.model;
  sensor.monochrome = config_.monochrome;
  // Characters other than digits are skipped, so "A12-3" gives the number 123. The descriptor
  // still reports the full string.
  for (char16_t ch : config_.serial)
    if (ch >= u'0' && ch <= u'9') sensor.serial = sensor.serial * 10 + std::uint32_t(ch - u'0');
  sensor_ = std::make_unique<camsim::Camera>(sensor);
  buildDescriptors();
  resetRegisters();
  KeInitializeEvent(&wake_, SynchronizationEvent, FALSE);
  // Reserved before the thread exists and taken up by the ParticipantScope in threadMain(), so the
  // reservation does not depend on when the thread first runs.
  reserveParticipant();
  thread_ = std::thread([this] { threadMain(); });
}

// Setting stop_ and failing the kept requests happen under one lock, so the thread cannot pick up
// work in between. The event then wakes the thread, which sees stop_ and leaves its loop; without
// that wake-up, join() could wait for ever on an idle camera.
SimUsbCamera::~SimUsbCamera() {
  std::vector<Completion> done;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    failAll(done, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
  }
  // Called after the lock is released because complete() takes mutex_ itself, and a completion
  // routine may submit the next request straight away.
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
  // Reserves the header's nine bytes. They are filled in last, once the total length is known.
  c.assign(9, 0);
  for (std::size_t alt = 0; alt < config_.alternates.size(); ++alt) {
    const SimAlternate& a = config_.alternates[alt];
    c.insert(c.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, UCHAR(alt), UCHAR(a.endpoints.size()),
                       0xFF, 0, 0, 0});
    for (const SimEndpoint& e : a.endpoints) {
      // An endpoint without a packet size of its own gets the bulk size for the bus speed.
      // assignPipes() applies the same rule, so the descriptor and the pipe information agree.
      USHORT packet = e.maxPacket ? e.maxPacket : USHORT(config_.highSpeed ? 512 : 64);
      c.insert(c.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, e.address, e.type, UCHAR(packet & 0xFF),
                         UCHAR(packet >> 8), e.interval});
    }
  }
  if (config_.extraConfigBytes >= 2) {
    std::vector<UCHAR> extra(config_.extraConfigBytes, 0x5A);
    // The length field is a single byte, and only that many bytes are appended: a setting of 300
    // adds 255. A setting of 1 adds nothing, since a descriptor needs at least its length and type
    // bytes.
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
  // The raw descriptors replace the built ones unchanged, including their length fields, so a
  // malformed descriptor can be presented to the driver.
  if (!config_.rawDeviceDescriptor.empty()) deviceDescriptor_ = config_.rawDeviceDescriptor;
  if (!config_.rawConfigDescriptor.empty()) configDescriptor_ = config_.rawConfigDescriptor;
}

// Loads the registers from the configuration and stops any capture. Registers that are not written
// here keep their contents, and the FPGA state and the event mask are left alone. The constructor
// calls it before the thread exists; writeRegister() calls it with mutex_ held.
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
    // The height goes in the upper half and the width in the lower, so 640 x 480 is 0x01E00280.
    // outputOf() takes it apart again.
    ULONG full = (ULONG(mode.maxHeight) << 16) | mode.maxWidth;
    put(modeReg(i, 0x00), full);
    put(modeReg(i, 0x04), (ULONG(mode.minHeight) << 16) | mode.minWidth);
    put(modeReg(i, 0x08), 0);
    put(modeReg(i, 0x0C), full);
    const ULONG interlaced = (mode.modeFlags & 1) ? kInterlaced : 0;
    put(modeReg(i, 0x10), mode.captureCode | interlaced);
    put(modeReg(i, 0x14),
        mode.nativeCode | ((mode.extraBits & 0xFFFF) << 8) | (ULONG(mode.modeFlags) << 24));
    put(modeReg(i, 0x18), 0x00010001);
    put(modeReg(i, 0x40), (ULONG(mode.rateHigh) << 16) | mode.rateLow);
    put(modeReg(i, 0x48), mode.rateCurrent);
    // The number of rates. Reading this register also rewinds the list that is read through offset
    // 0x50; see readRegister().
    put(modeReg(i, 0x4C), ULONG(mode.rates.size()));
    put(stillReg(i, 0x08), 0);
    put(stillReg(i, 0x0C), full);
    put(stillReg(i, 0x10), mode.captureCode | interlaced);
    put(stillReg(i, 0x18), 0x00010001);
  }
  put(kRegCaptureSubsampleWord, 0x00010001);
  ratePort_.clear();
  activeMode_ = 0;
  activeStillMode_ = 0;
  capturing_ = false;
  stillRequested_ = false;
  // Besides dropping waiting frames, this marks a frame that is being rendered right now as stale,
  // so install() discards it.
  flushFrames(0);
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
// Copies the stored bytes without going through readRegister(), so looking does not advance the
// FPGA's busy countdown or the rate list.
ULONG SimUsbCamera::peekRegister(USHORT address) const {
  std::lock_guard lock(mutex_);
  ULONG v;
  std::memcpy(&v, &registers_[address], 4);
  return v;
}
// Stores the value without the actions of writeRegister(): poking the capture register does not
// start a capture.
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
  // Cut off at the end of the memory: 32 bytes asked for at 0xFFF0 give 16.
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
// The newest of the up to four frames that deliverFrames() keeps for the endpoint. It is empty
// when nothing has been delivered yet or when keepLastFrame is off.
std::vector<UCHAR> SimUsbCamera::lastFrame(bool still) const {
  std::lock_guard lock(mutex_);
  auto it = lastFrames_.find(still ? stillEndpoint() : captureEndpoint());
  return it == lastFrames_.end() || it->second.empty() ? std::vector<UCHAR>{} : it->second.back();
}
std::vector<std::vector<UCHAR>> SimUsbCamera::recentFrames(bool still) const {
  std::lock_guard lock(mutex_);
  auto it = lastFrames_.find(still ? stillEndpoint() : captureEndpoint());
  if (it == lastFrames_.end()) return {};
  return {it->second.begin(), it->second.end()};
}
double SimUsbCamera::busBytesPerSecond() const {
  return config_.highSpeed ? kHighSpeedBulk : kFullSpeedBulk;
}
ULONG SimUsbCamera::enabledEvents() const {
  std::lock_guard lock(mutex_);
  return eventsEnabled_;
}
UCHAR SimUsbCamera::currentAlternate() const {
  std::lock_guard lock(mutex_);
  return alternate_;
}
// Counts each request the camera holds, including control requests that a fault rule keeps
// unanswered, not just bulk and interrupt transfers.
int SimUsbCamera::pendingTransfers() const {
  std::lock_guard lock(mutex_);
  return int(kept_.size());
}

// Clears present_ under the same lock that fails the held requests. A request submitted afterwards
// is refused in process(), so none can slip in and stay pending.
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
      // False means a cancel is already under way. The cancel routine then completes the request,
      // and completing it here too would do so twice.
      if (!unkeep(irp)) continue;
      done.push_back({irp, STATUS_UNSUCCESSFUL, USBD_STATUS_DEV_NOT_RESPONDING, recordOf_[irp]});
    }
  }
  complete(done, false);
}

// Entering D3 loses the FPGA image, the capture and the events, while the registers stay. Leaving
// D3 restores nothing, so the driver has to upload the image again, restart the capture and enable
// its events.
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
    // Bits that are not enabled at this moment are dropped, not remembered. With only bit 4
    // enabled, raising 5 leaves 4 pending, and enabling bit 1 later does not bring the lost one
    // back.
    eventsPending_ |= bits & eventsEnabled_;
    deliverEvents(done);
  }
  complete(done, false);
}

// The caller holds mutex_. The text is only recorded; failing the request is left to the caller.
void SimUsbCamera::protocolFault(std::string what) {
  protocolFaults_.push_back(std::move(what));
}

// ---- Request flow -------------------------------------------------------------------------
NTSTATUS SimUsbCamera::dispatchInternal(DEVICE_OBJECT* device, IRP* irp) {
  return static_cast<SimUsbCamera*>(device->DeviceExtension)->submit(irp);
}

void SimUsbCamera::cancelRoutine(DEVICE_OBJECT* device, IRP* irp) {
  // The kernel calls a cancel routine with the cancel spin lock held. It is released before mutex_
  // is taken, so the two are not nested and the completion below does not run under it.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* self = static_cast<SimUsbCamera*>(device->DeviceExtension);
  std::vector<Completion> done;
  {
    std::lock_guard lock(self->mutex_);
    auto it = std::find(self->kept_.begin(), self->kept_.end(), irp);
    if (it == self->kept_.end()) return;  // cannot happen: only kept requests have this routine
    self->kept_.erase(it);
    // The request may sit in any of these queues, so its pointer is removed from all of them. One
    // left behind would be used again after the request had been completed.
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

// From here on the request belongs to the camera and can be cancelled. It is entered in kept_
// first because cancelRoutine() looks for it there. Expects mutex_ held and a request that is not
// kept yet.
void SimUsbCamera::keep(IRP* irp) {
  kept_.push_back(irp);
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, &SimUsbCamera::cancelRoutine);
}

// Claims a request for completion. A request that was never kept can be completed directly, so it
// gives true. Otherwise the exchange of the cancel routine decides: whoever takes out the non-null
// pointer completes the request. On false it stays in kept_, where cancelRoutine() finds it once
// it gets mutex_.
bool SimUsbCamera::unkeep(IRP* irp) {
  auto it = std::find(kept_.begin(), kept_.end(), irp);
  if (it == kept_.end()) return true;
  if (IoSetCancelRoutine(irp, nullptr) == nullptr) return false;  // the cancel routine has it
  kept_.erase(it);
  return true;
}

// Journals the request, then either queues it for the camera's thread or carries it out in the
// caller's context, depending on config_.completion. In both cases STATUS_PENDING is returned for
// a request that has not finished.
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
    // record() finds id n at index n - 1, so each id needs exactly one appended entry and entries
    // must not be removed from the journal.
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
  // The list may also hold other requests, such as transfers ended by an abort, so this one is
  // searched for. If it is not there, it is being held and stays pending. The status is read
  // before complete(), which empties the list and after which the IRP may no longer exist.
  NTSTATUS status = STATUS_PENDING;
  for (const Completion& c : done)
    if (c.irp == irp) status = c.status;
  complete(done, false);
  return status;
}

// Each pass carries out the queued requests, makes jobs for the frames that are due, and hands
// waiting frames and events to queued transfers. Rendering is slow, so it runs without the lock.
// The lock is then taken again to install the results and deliver them.
void SimUsbCamera::threadMain() {
  ParticipantScope participant{ParticipantScope::Reserved{}};
  for (;;) {
    LARGE_INTEGER deadline{};
    bool timed = false;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      // The deadline is an absolute time and is set only for a paced capture. In other cases the
      // thread sleeps until an event wakes it.
      if (capturing_ && !config_.unlimitedRate) {
        deadline.QuadPart = nextFrameTime_;
        timed = true;
      }
    }
    KeWaitForSingleObject(&wake_, Executive, KernelMode, FALSE, timed ? &deadline : nullptr);
    std::vector<Completion> done;
    std::vector<FrameJob> jobs;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      while (!incoming_.empty()) {
        IRP* irp = incoming_.front();
        incoming_.pop_front();
        process(irp, done);
      }
      jobs = dueFrames(clock::now());
      // A frame left over from an earlier pass can go out now to transfers that have just arrived,
      // without waiting for the next rendering.
      deliverFrames(done);
      deliverEvents(done);
    }
    complete(done, true);
    if (jobs.empty()) continue;
    for (FrameJob& job : jobs) render(job);
    {
      std::lock_guard lock(mutex_);
      // Checked again because the destructor may have run while the lock was free for rendering.
      if (stop_) break;
      install(jobs);
      deliverFrames(done);
    }
    complete(done, true);
    // With no deadline to wake it, the thread sets its own event for another pass. This ends once
    // dueFrames() finds no transfer queued, because the loop then continues above without reaching
    // this line.
    if (config_.unlimitedRate) KeSetEvent(&wake_, 0, FALSE);  // more transfers may wait
  }
}

// Must be called without mutex_, which it takes briefly for each request. It writes the results
// into the URB and the IRP, closes the journal entry and then completes the IRP, which must not be
// touched after that.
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
      // These tables are keyed by the IRP's address. They are cleared before the completion,
      // because the driver may reuse or resubmit the IRP from its completion routine, and the new
      // use would inherit the old record or fault.
      recordOf_.erase(irp);
      transferFaults_.erase(irp);
      shortLengths_.erase(irp);
    }
    KIRQL old = PASSIVE_LEVEL;
    // Completions from the camera's thread arrive at DISPATCH_LEVEL, as a driver has to expect
    // from a real USB stack. Code in a completion routine that needs a lower level is thereby
    // exposed.
    if (raise) KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    if (raise) KeLowerIrql(old);
  }
  done.clear();
}

UsbRecord& SimUsbCamera::record(std::uint64_t id) {
  return journal_[id - 1];
}

// Moves the held requests into the completion list and empties the queues. A request being
// cancelled is skipped and left to its cancel routine, though its queue entries go as well.
// Expects mutex_ held.
void SimUsbCamera::failAll(std::vector<Completion>& done, NTSTATUS status, USBD_STATUS usbd) {
  // A copy, because unkeep() erases from kept_ during the loop.
  std::vector<IRP*> all(kept_.begin(), kept_.end());
  for (IRP* irp : all) {
    if (!unkeep(irp)) continue;
    done.push_back({irp, status, usbd, recordOf_[irp]});
  }
  incoming_.clear();
  neverAnswered_.clear();
  pipeQueues_.clear();
  flushFrames(0);
}

// Finds the first rule that applies to the record and uses it up by one. With skip = 2 and count =
// 1, the first two matching requests pass, the third gets the fault and the rule is then removed.
// A count that starts at 0 does not run out.
std::optional<SimFaultRule> SimUsbCamera::takeFault(const UsbRecord& rec) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->match || !it->match(rec)) continue;
    if (it->skip > 0) {
      --it->skip;
      // A rule that is still skipping does not end the search, so a later rule can hit the same
      // request.
      continue;
    }
    // Copied first, since erasing the rule would invalidate the iterator.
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

// Opens the pipes of an alternate setting and fills in the caller's structure. It indexes the
// setting and its endpoints without checking, so checkInterface() must have accepted the structure
// first.
void SimUsbCamera::assignPipes(USBD_INTERFACE_INFORMATION* info) {
  const SimAlternate& a = config_.alternates[info->AlternateSetting];
  // The number goes into each handle: generation 3 and endpoint 0x82 give 0x3882. Handles from an
  // earlier selection are then no longer in pipes_, and using one is reported as a protocol fault.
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
    // Selecting a setting clears the halt on its endpoints, even if the same setting is chosen
    // again.
    halted_[e.address] = false;
  }
  alternate_ = info->AlternateSetting;
}

// Each test makes the next one possible: there must be room for the fixed part before its fields
// are read, and the setting must exist before its endpoints are counted. The first failure is
// described in why; on success why is left as it was.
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
// One request being processed: its IRP, URB, journal record, the fault that hit
// it, and the completions of this pass.
struct SimUsbCamera::Request {
  IRP* irp;
  URB* urb;
  std::uint64_t id;
  std::optional<SimFaultRule> fault;
  // Results are collected here rather than completed on the spot, because mutex_ is held during
  // processing and complete() needs it free.
  std::vector<Completion>& done;

  bool faulted(SimFault kind) const { return fault && fault->fault == kind; }
};

void SimUsbCamera::finish(Request& r, NTSTATUS status, USBD_STATUS usbd) {
  if (!unkeep(r.irp)) return;  // being cancelled: the cancel routine completes it
  r.done.push_back({r.irp, status, usbd, r.id});
}

void SimUsbCamera::hold(IRP* irp) {
  // With thread completion the request was already kept in submit(). Keeping it twice would leave
  // a second entry in kept_ after the first was removed.
  if (std::find(kept_.begin(), kept_.end(), irp) == kept_.end()) keep(irp);
}

// The journal fields a request shows before it is carried out.
void SimUsbCamera::describe(const URB* urb, UsbRecord& rec) const {
  switch (urb->UrbHeader.Function) {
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
      // An unknown handle is journalled as endpoint 0; processTransfer() then rejects the request.
      rec.endpoint = e ? e->address : 0;
      // The endpoint's type is tested before the direction, so a transfer on an interrupt pipe is
      // not taken for a bulk one.
      rec.kind = e && e->type == USB_ENDPOINT_TYPE_INTERRUPT ? UsbRecord::Kind::InterruptIn
                 : rec.in                                    ? UsbRecord::Kind::BulkIn
                                                             : UsbRecord::Kind::BulkOut;
      break;
    }
    default:
      rec.kind = UsbRecord::Kind::Other;
      break;
  }
}

// Filters a request before it is carried out: a missing device comes first, then the journal
// fields, then a fault rule that may replace the normal handling. What remains goes to the handler
// for its URB function. Expects mutex_ held.
void SimUsbCamera::process(IRP* irp, std::vector<Completion>& done) {
  URB* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
  Request r{irp, urb, recordOf_[irp], std::nullopt, done};
  record(r.id).kind = UsbRecord::Kind::Other;
  if (detached_) protocolFault("request after the driver was uninitialised");
  if (!present_ || detached_) {
    finish(r, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
    return;
  }

  // Must come before takeFault(), whose matchers read the fields filled in here.
  describe(urb, record(r.id));
  r.fault = takeFault(record(r.id));
  if (r.faulted(SimFault::DeviceGone)) {
    present_ = false;
    // Finished first so that unkeep() takes it out of kept_; otherwise failAll() would complete
    // the same request a second time.
    finish(r, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
    failAll(done, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
    return;
  }
  if (r.faulted(SimFault::NeverAnswer)) {
    hold(irp);
    // Listed separately so that releaseNeverAnswered() or an abort of its pipe can end it later. A
    // stuck request is not listed, so neither of those reaches it.
    neverAnswered_.push_back(irp);
    return;
  }
  if (r.faulted(SimFault::Stuck)) {
    hold(irp);  // only a cancel or the camera's going ends it
    return;
  }
  const UsbRecord::Kind kind = record(r.id).kind;
  // These faults fail other kinds of request at once. An IN transfer carries them along on its
  // queue instead, and deliverFrames() applies them when a frame reaches it.
  if ((r.faulted(SimFault::TransactionError) || r.faulted(SimFault::Babble)) &&
      kind != UsbRecord::Kind::BulkIn && kind != UsbRecord::Kind::InterruptIn) {
    finish(r, STATUS_UNSUCCESSFUL,
           r.faulted(SimFault::Babble) ? USBD_STATUS_BABBLE_DETECTED : USBD_STATUS_XACT_ERROR);
    return;
  }

  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      processDescriptor(r);
      return;
    case URB_FUNCTION_SELECT_CONFIGURATION:
      processSelectConfiguration(r);
      return;
    case URB_FUNCTION_SELECT_INTERFACE:
      processSelectInterface(r);
      return;
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
      processPipeRequest(r);
      return;
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
      processClearHalt(r);
      return;
    case URB_FUNCTION_VENDOR_DEVICE:
      processVendor(r);
      return;
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      processTransfer(r);
      return;
    default:
      protocolFault("URB function " + std::to_string(urb->UrbHeader.Function) + " not supported");
      finish(r, STATUS_NOT_SUPPORTED, USBD_STATUS_INVALID_URB_FUNCTION);
      return;
  }
}

// Picks the bytes for the requested descriptor and returns as many as fit. A type or index the
// camera does not have leaves source empty and ends in a stall.
void SimUsbCamera::processDescriptor(Request& q) {
  auto& r = q.urb->UrbControlDescriptorRequest;
  std::vector<UCHAR> source;
  if (r.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE && r.Index == 0) {
    source = deviceDescriptor_;
  } else if (r.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE && r.Index == 0) {
    source = configDescriptor_;
  } else if (r.DescriptorType == USB_STRING_DESCRIPTOR_TYPE && r.Index == 0) {
    // String 0 is the list of languages, here just 0x0409. A request for any other string has to
    // name that language.
    source = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
  } else if (r.DescriptorType == USB_STRING_DESCRIPTOR_TYPE && r.LanguageId == 0x0409) {
    std::u16string text = r.Index == config_.serialIndex ? config_.serial
                          : r.Index == 1                 ? u"Quenfor"
                          : r.Index == 2                 ? u"USB 2.0 Camera"
                                                         : u"";
    if (r.Index == config_.serialIndex || r.Index == 1 || r.Index == 2) {
      // Two header bytes plus two for each UTF-16 unit, so an eight-character serial gives a
      // length of 18.
      source = {UCHAR(2 + 2 * text.size()), USB_STRING_DESCRIPTOR_TYPE};
      for (char16_t ch : text) {
        source.push_back(UCHAR(ch & 0xFF));
        source.push_back(UCHAR(ch >> 8));
      }
    }
  }
  if (source.empty()) {
    finish(q, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
    return;
  }
  // A short buffer is not an error. Asking for nine bytes of the configuration returns its header,
  // whose total length tells the driver how much to ask for next.
  ULONG n = std::min<ULONG>(ULONG(source.size()), r.TransferBufferLength);
  if (q.faulted(SimFault::ShortTransfer)) n = std::min(n, q.fault->shortLength);
  if (r.TransferBufferMDL && r.TransferBufferLength > r.TransferBufferMDL->ByteCount) {
    protocolFault("descriptor request longer than its MDL");
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  void* buffer = transferBuffer(r.TransferBuffer, r.TransferBufferMDL);
  if (n > 0 && buffer == nullptr) {
    protocolFault("descriptor request without a buffer");
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  if (n) std::memcpy(buffer, source.data(), n);
  // The field that held the buffer size on the way in reports the number of bytes transferred on
  // the way out.
  r.TransferBufferLength = n;
  record(q.id).transferred = n;
  record(q.id).data.assign(source.begin(), source.begin() + n);
  finish(q, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

void SimUsbCamera::processSelectConfiguration(Request& q) {
  auto& r = q.urb->UrbSelectConfiguration;
  // A null descriptor is the request to unconfigure. Dropping the pipes makes the old handles
  // invalid.
  if (r.ConfigurationDescriptor == nullptr) {
    configured_ = false;
    pipes_.clear();
    finish(q, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    return;
  }
  const ULONG header = ULONG(offsetof(_URB_SELECT_CONFIGURATION, Interface));
  // Tested before the subtraction below, which is unsigned and would wrap to a huge room for a
  // shorter URB.
  if (q.urb->UrbHeader.Length < header) {
    protocolFault("select-configuration URB shorter than its header");
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  auto* info = &r.Interface;
  ULONG room = q.urb->UrbHeader.Length - header;
  std::string why;
  if (r.ConfigurationDescriptor->bNumInterfaces != 1 || !checkInterface(info, room, why)) {
    protocolFault("select configuration: " +
                  (why.empty() ? std::string("wrong interface count") : why));
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  // The camera has one interface, so its structure has to fill the rest of the URB exactly.
  if (room != info->Length) {
    protocolFault("select configuration: URB Length does not match its interfaces");
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  assignPipes(info);
  configured_ = true;
  r.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(0xC0F1);
  UsbRecord& out = record(q.id);
  out.alternate = info->AlternateSetting;
  // MaximumTransferSize is the driver's own choice. It is copied to the journal so that it can be
  // examined later.
  for (ULONG j = 0; j < info->NumberOfPipes; ++j)
    out.maxTransferSizes.push_back(info->Pipes[j].MaximumTransferSize);
  finish(q, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

void SimUsbCamera::processSelectInterface(Request& q) {
  auto& r = q.urb->UrbSelectInterface;
  const ULONG header = ULONG(offsetof(_URB_SELECT_INTERFACE, Interface));
  std::string why;
  // The handle has to be the constant that processSelectConfiguration() handed out, and
  // unconfiguring has to void it even though the value is always the same; hence the separate
  // flag.
  if (!configured_ ||
      r.ConfigurationHandle != reinterpret_cast<USBD_CONFIGURATION_HANDLE>(0xC0F1)) {
    protocolFault("select interface without a configuration");
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  // The order counts: the header is known to fit before its length is subtracted, and Length is
  // compared only after checkInterface() has accepted the structure. If only the last comparison
  // fails, why is still empty and the general text is used.
  if (q.urb->UrbHeader.Length < header ||
      !checkInterface(&r.Interface, q.urb->UrbHeader.Length - header, why) ||
      q.urb->UrbHeader.Length - header != r.Interface.Length) {
    protocolFault("select interface: " +
                  (why.empty() ? std::string("URB Length does not match") : why));
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  // Transfers on the pipes of the old setting end first.
  for (auto& [ep, pending] : pipeQueues_) {
    for (IRP* irp : pending)
      if (unkeep(irp))
        q.done.push_back({irp, STATUS_CANCELLED, USBD_STATUS_CANCELED, recordOf_[irp]});
    pending.clear();
  }
  flushFrames(0);
  // Comes after the checks, so a rejected request leaves the old setting and its handles in force.
  assignPipes(&r.Interface);
  UsbRecord& out = record(q.id);
  out.alternate = r.Interface.AlternateSetting;
  for (ULONG j = 0; j < r.Interface.NumberOfPipes; ++j)
    out.maxTransferSizes.push_back(r.Interface.Pipes[j].MaximumTransferSize);
  finish(q, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// Handles both the abort and the reset of a pipe. An abort ends the transfers waiting on it but
// leaves a halt in place; a reset clears the halt but leaves the transfers queued. Both drop the
// frame that was being sent, so the next transfer starts with a new frame.
void SimUsbCamera::processPipeRequest(Request& q) {
  const SimEndpoint* e = endpointOfHandle(q.urb->UrbPipeRequest.PipeHandle);
  if (e == nullptr) {
    protocolFault("pipe request with a handle that is not valid in the current setting");
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
    return;
  }
  record(q.id).endpoint = e->address;
  if (q.urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
    // Pending transfers of the pipe end first, then the abort itself.
    auto& pending = pipeQueues_[e->address];
    for (IRP* irp : pending)
      if (unkeep(irp))
        q.done.push_back({irp, STATUS_CANCELLED, USBD_STATUS_CANCELED, recordOf_[irp]});
    pending.clear();
    std::vector<IRP*> held;
    for (IRP* irp : neverAnswered_) {
      IO_STACK_LOCATION* l = IoGetCurrentIrpStackLocation(irp);
      URB* u = static_cast<URB*>(l->Parameters.Others.Argument1);
      // The list can also hold control requests, whose URBs have a different layout, so the
      // function is tested before the pipe handle is read.
      if (u->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER &&
          u->UrbBulkOrInterruptTransfer.PipeHandle == q.urb->UrbPipeRequest.PipeHandle) {
        if (unkeep(irp))
          q.done.push_back({irp, STATUS_CANCELLED, USBD_STATUS_CANCELED, recordOf_[irp]});
      } else {
        held.push_back(irp);
      }
    }
    neverAnswered_.swap(held);
  } else {
    halted_[e->address] = false;
  }
  flushFrames(e->address);
  finish(q, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// Index carries the endpoint's address here, not a pipe handle. An address outside the current
// setting stalls. Unlike a pipe reset, this does not drop the frame being sent.
void SimUsbCamera::processClearHalt(Request& q) {
  auto& r = q.urb->UrbControlFeatureRequest;
  bool found = false;
  for (auto& [h, e] : pipes_) found = found || e.address == r.Index;
  if (!found || r.FeatureSelector != USB_FEATURE_ENDPOINT_STALL) {
    finish(q, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
    return;
  }
  halted_[UCHAR(r.Index)] = false;
  finish(q, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

void SimUsbCamera::processTransfer(Request& q) {
  auto& r = q.urb->UrbBulkOrInterruptTransfer;
  const SimEndpoint* e = endpointOfHandle(r.PipeHandle);
  if (e == nullptr) {
    protocolFault("transfer on a pipe handle that is not valid in the current setting");
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
    return;
  }
  if (r.TransferBufferMDL && r.TransferBufferLength > r.TransferBufferMDL->ByteCount) {
    protocolFault("transfer longer than its MDL");
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  if (r.TransferBufferLength > 0 &&
      transferBuffer(r.TransferBuffer, r.TransferBufferMDL) == nullptr) {
    protocolFault("transfer without a buffer");
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  const bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
  if (in != USB_ENDPOINT_DIRECTION_IN(e->address)) {
    protocolFault("transfer direction differs from the endpoint's");
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  // After an injected error the pipe refuses transfers until it is reset, its halt is cleared or a
  // setting is selected again.
  if (halted_[e->address]) {
    finish(q, STATUS_UNSUCCESSFUL, USBD_STATUS_ENDPOINT_HALTED);
    return;
  }
  if (!in) {
    receiveBulkOut(q);
    return;
  }
  // IN transfers wait on their pipe for a frame or an event.
  hold(q.irp);
  // The matched rule may be gone by the time a frame arrives, so the fault stays with the IRP
  // until it is completed.
  if (q.fault) {
    transferFaults_[q.irp] = q.fault->fault;
    shortLengths_[q.irp] = q.fault->shortLength;
  }
  pipeQueues_[e->address].push_back(q.irp);
  // Events may have been pending with no transfer to carry them. In that case this one is answered
  // at once.
  deliverEvents(q.done);
  // Frames are sent by the camera's thread (never from inside a submission).
  if (e->type == USB_ENDPOINT_TYPE_BULK) KeSetEvent(&wake_, 0, FALSE);
}

void SimUsbCamera::receiveBulkOut(Request& q) {
  auto& r = q.urb->UrbBulkOrInterruptTransfer;
  auto* bytes = static_cast<const UCHAR*>(transferBuffer(r.TransferBuffer, r.TransferBufferMDL));
  ULONG n = r.TransferBufferLength;
  if (q.faulted(SimFault::ShortTransfer)) n = std::min(n, q.fault->shortLength);
  UsbRecord& out = record(q.id);
  out.data.assign(bytes, bytes + n);
  out.transferred = n;
  // During an upload, the data is gathered across transfers until the expected size is reached,
  // and then judged. For an image of 1000 bytes, 512 + 488 is accepted if the content fits, while
  // 512 + 512 overshoots and puts the FPGA back to unconfigured.
  if (fpga_ == FpgaState::Loading) {
    fpgaReceived_.insert(fpgaReceived_.end(), bytes, bytes + n);
    if (fpgaReceived_.size() >= config_.fpgaImageSize) {
      bool good = fpgaReceived_.size() == config_.fpgaImageSize &&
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
  finish(q, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// Serves the register file and the vendor memory, in both directions. Addresses are byte offsets,
// so one request can cover several registers, but only a transfer of exactly four bytes goes
// through readRegister() or writeRegister() with their side effects.
void SimUsbCamera::processVendor(Request& q) {
  auto& r = q.urb->UrbControlVendorClassRequest;
  UsbRecord& rec = record(q.id);
  ULONG n = r.TransferBufferLength;
  if (r.TransferBufferMDL && n > r.TransferBufferMDL->ByteCount) {
    protocolFault("vendor request longer than its MDL");
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  auto* buffer = static_cast<UCHAR*>(transferBuffer(r.TransferBuffer, r.TransferBufferMDL));
  if (n > 0 && buffer == nullptr) {
    protocolFault("vendor request without a buffer");
    finish(q, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    return;
  }
  const bool in = rec.in;
  const ULONG address = r.Index;
  // The end may touch the limit: address 0xFFFC with four bytes gives 0x10000 and is accepted.
  // Unknown request codes and ranges beyond the limit stall.
  if ((r.Request != kRequestRegister && r.Request != kRequestVendor) || address + n > 0x10000) {
    finish(q, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
    return;
  }
  const ULONG given = q.faulted(SimFault::ShortTransfer) ? std::min(n, q.fault->shortLength) : n;
  if (r.Request == kRequestVendor) {
    if (in)
      std::memcpy(buffer, &vendorMemory_[address], given);
    else if (given)
      std::memcpy(&vendorMemory_[address], buffer, given);
  } else if (in) {
    std::vector<UCHAR> bytes(n);
    // The register is read in full even when a fault shortens the transfer, so its side effects
    // still take place.
    if (n == 4) {
      ULONG v = readRegister(USHORT(address));
      std::memcpy(bytes.data(), &v, 4);
    } else if (n) {
      std::memcpy(bytes.data(), &registers_[address], n);
    }
    if (given) std::memcpy(buffer, bytes.data(), given);
  } else {
    // Data in the window is stored as plain bytes, so four bytes of it are not mistaken for a
    // command to a register. A write cut by a short transfer also bypasses writeRegister().
    if (given == 4 && !(address >= kRegWindowData && address < kRegWindowData + kWindowSize)) {
      ULONG v;
      std::memcpy(&v, buffer, 4);
      writeRegister(USHORT(address), v);
    } else if (given) {
      std::memcpy(&registers_[address], buffer, given);
    }
    // The parameter block's present and automatic-capable bits are the camera's own.
    for (ULONG a = address; a < address + given; ++a) {
      if (a < kRegParameters || a >= kRegParameters + 16 * config_.parameters.size() ||
          (a - kRegParameters) % 16 != 0)
        continue;
      constexpr ULONG fixed = 0xC0000000u;
      const ULONG own = config_.parameters[(a - kRegParameters) / 16].control & fixed;
      // Writing 0x00004000 to the exposure entry of the default table stores 0xC0004000: the
      // host's switch for automatic control is taken, while the two top bits come from the
      // configuration.
      const ULONG v = (reg(USHORT(a)) & ~fixed) | own;
      std::memcpy(&registers_[a], &v, 4);
    }
    if (address >= kRegWindowData && address < kRegWindowData + kWindowSize) {
      auto& page = window_[memoryPage_];
      ULONG offset = address - kRegWindowData;
      // The page grows with what is written to it. Four bytes at 0x5010 make an empty page 20
      // bytes long, with zeros in the first 16.
      if (page.size() < offset + given) page.resize(offset + given, 0);
      if (given) std::memcpy(page.data() + offset, buffer, given);
    }
  }
  r.TransferBufferLength = given;
  rec.transferred = given;
  if (buffer && given) rec.data.assign(buffer, buffer + given);
  finish(q, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// Reading can change state, which is why this is not const: it counts down the FPGA's busy time
// and steps through a mode's rates. The camera's own code uses reg() when it just wants the stored
// value.
ULONG SimUsbCamera::readRegister(USHORT address) {
  ULONG v = 0;
  std::memcpy(&v, &registers_[address], 4);
  if (address == kRegFpga) {
    switch (fpga_) {
      case FpgaState::Busy:
        // The read that brings the count to zero still reports busy. With two busy reads
        // configured, the first two return busy and the third returns done.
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
    // Reading the number of rates restarts the list. Each read at 0x50 then returns the next two,
    // the first in the low half: 4096, 8192 and 12288 come as 0x20001000, then 0x00003000, then 0.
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
  // Stored first, so that the actions below work with the new contents and may overwrite them.
  std::memcpy(&registers_[address], &value, 4);
  switch (address) {
    case kRegReset:
      if (value == 0xFFFFFFFF) resetRegisters();
      return;
    case kRegFpga:
      // All ones begins an upload and discards anything received before. A zero ends it: the FPGA
      // becomes configured if its image was accepted and its busy time is over. A zero sent while
      // it is still loading or busy loses the image.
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
      // A second start during a capture changes nothing, so it does not shift the schedule. The
      // first frame is due one full interval after the start.
      if (value == kCaptureStart && !capturing_) {
        capturing_ = true;
        nextFrameTime_ = clock::now() + captureInterval();
        KeSetEvent(&wake_, 0, FALSE);
      } else if (value != kCaptureStart) {
        capturing_ = false;
        flushFrames(captureEndpoint());  // a frame cut short is not sent on
      }
      return;
    case kRegStill:
      if (value == kStillStart || (value & kStillTrigger)) {
        // Just a note for dueFrames(), and not a counter: several triggers before a transfer is
        // queued produce one still.
        stillRequested_ = true;
        KeSetEvent(&wake_, 0, FALSE);
      }
      return;
    case kRegEventEnable:
      eventsEnabled_ |= value;
      return;
    case kRegEventDisable:
      eventsEnabled_ &= ~value;
      // An event that was latched but not yet delivered is dropped along with its enable bit.
      eventsPending_ &= ~value;
      return;
    case kRegWindowPage:
      memoryPage_ = value;
      return;
    default:
      break;
  }
  // The format code registers name the mode in use; the camera reports the
  // interlaced readout of its mode in bit 24.
  for (USHORT bank : {USHORT(0x1000), USHORT(0x4000)}) {
    if (address < bank || address >= bank + 128 * config_.modes.size() ||
        (address - bank) % 128 != 0x10)
      continue;
    const int m = (address - bank) / 128;
    const ULONG v = (value & ~kInterlaced) | ((config_.modes[m].modeFlags & 1) ? kInterlaced : 0);
    std::memcpy(&registers_[address], &v, 4);
    (bank == 0x1000 ? activeMode_ : activeStillMode_) = m;
  }
}

ULONG SimUsbCamera::reg(USHORT address) const {
  ULONG v;
  std::memcpy(&v, &registers_[address], 4);
  return v;
}

// The first bulk IN endpoint carries the capture frames, the second the stills.
UCHAR SimUsbCamera::captureEndpoint() const {
  // Searches all the alternate settings, not just the current one, so the result does not change
  // with the selection. It is 0 if the configuration has no such endpoint.
  for (const SimAlternate& a : config_.alternates)
    for (const SimEndpoint& e : a.endpoints)
      if (e.type == USB_ENDPOINT_TYPE_BULK && USB_ENDPOINT_DIRECTION_IN(e.address)) return e.address;
  return 0;
}

UCHAR SimUsbCamera::stillEndpoint() const {
  const UCHAR capture = captureEndpoint();
  for (const SimAlternate& a : config_.alternates)
    for (const SimEndpoint& e : a.endpoints)
      if (e.type == USB_ENDPOINT_TYPE_BULK && USB_ENDPOINT_DIRECTION_IN(e.address) &&
          e.address != capture)
        return e.address;
  return 0;
}

namespace {

struct Output {
  ULONG width, height;
};

// The output size of a window with a subsampling (low bytes; 0 counts as 1).
Output outputOf(ULONG window, ULONG subsampling) {
  // A window of 0x01E00280 with subsampling 0x00020002 gives 320 x 240.
  const ULONG sx = std::max<ULONG>(subsampling & 0xFF, 1);
  const ULONG sy = std::max<ULONG>((subsampling >> 16) & 0xFF, 1);
  return {(window & 0xFFFF) / sx, (window >> 16) / sy};
}

// The exact size of one frame on the bus. 640 x 480 at 12 bits is 460,800 bytes, code 129 has half
// the width and height at one byte a pixel, and code 128 is just a four-byte counter.
std::size_t frameBytesOf(ULONG code, Output out) {
  if (code == 128) return 4;
  if (code == 129) return std::size_t(out.width / 2) * (out.height / 2);
  return std::size_t(out.width) * out.height * std::size_t(bitsOfCode(code)) / 8;
}

// Sites the window moves by so that the mosaic starts as the code says; the
// sensor's own mosaic is G R / B G.
void mosaicShift(ULONG code, ULONG* x, ULONG* y) {
  *x = *y = 0;
  const bool rgb = (code >= 8 && code <= 15) || (code >= 24 && code <= 27);
  if (!rgb) return;
  // Codes come in groups of four, one for each mosaic order. Code 13 gives (13 - 8) % 4 = 1, the
  // sensor's own order, and needs no shift.
  switch ((code - 8) % 4) {
    case 0:  // R G / G B
      *x = 1;
      break;
    case 2:  // G B / R G
      *x = *y = 1;
      break;
    case 3:  // B G / G R
      *y = 1;
      break;
    default:
      break;
  }
}

// The 16-bit codes whose word holds the 10-bit sample shifted left by 6, so
// that the high byte is the picture.
bool highAligned(ULONG code) {
  return code == 6 || (code >= 24 && code <= 31);
}
// The 16-bit codes whose low byte is the picture (the sample's 8 most
// significant bits); the high byte holds its two further bits.
bool lowPicture(ULONG code) {
  return code == 5 || (code >= 12 && code <= 15) || (code >= 20 && code <= 23);
}

}  // namespace

// The longest of three times, in units of 100 ns: the one the rate register asks for, the one the
// bus needs, and the exposure. For 640 x 480 at 16 bits and rate 24576, the first is 6,000,000,000
// / 24576 = 244140, about 24.4 ms. An exposure of 20 ms is shorter and does not slow it down.
LONGLONG SimUsbCamera::captureInterval() const {
  const int m = activeMode_;
  const ULONG range = reg(modeReg(m, 0x40));
  const ULONG rate =
      (range & 0xFFFF) == (range >> 16) ? (range & 0xFFFF) : (reg(modeReg(m, 0x48)) & 0xFFFF);
  const ULONG code = reg(modeReg(m, 0x10)) & 0xFF;
  const Output out = outputOf(reg(modeReg(m, 0x0C)), reg(modeReg(m, 0x18)));
  // The time the transfer rate takes for the frame, as the driver computes it.
  const ULONGLONG bits = ULONGLONG(out.width) * out.height * ULONGLONG(bitsOfCode(code));
  LONGLONG interval =
      rate ? LONGLONG(((bits * 1'250'000) >> 10) / rate) : LONGLONG(clock::milliseconds(100));
  const double bus = double(frameBytesOf(code, out)) * 1e7 / busBytesPerSecond();
  interval = std::max(interval, LONGLONG(std::ceil(bus)));
  const USHORT exposure = USHORT(kRegParameters + 16 * kExposureEntry);
  if (reg(exposure) & kParameterPresent)
    interval = std::max(interval, LONGLONG(std::max<LONG>(LONG(reg(exposure + 4)), 0)) * 10);
  return std::max<LONGLONG>(interval, 1);
}

// Drops waiting and partly sent frames of one endpoint, or of all with 0. Raising the flush count
// also reaches a frame that is still being rendered outside the lock: its job carries the old
// count and install() rejects it.
void SimUsbCamera::flushFrames(UCHAR endpoint) {
  for (auto& [ep, f] : frames_) {
    if (endpoint != 0 && ep != endpoint) continue;
    f.pending = false;
    f.offset = 0;
  }
  for (UCHAR ep : {captureEndpoint(), stillEndpoint()})
    if (ep && (endpoint == 0 || ep == endpoint)) ++flushes_[ep];
}

// Copies the settings a frame depends on while mutex_ is held. render() works from this copy, so
// register writes made meanwhile affect the next frame and not half of this one.
SimUsbCamera::FrameJob SimUsbCamera::frameJob(UCHAR endpoint, bool still) {
  FrameJob j;
  j.endpoint = endpoint;
  j.still = still;
  j.mode = still ? activeStillMode_ : activeMode_;
  const int bank = still ? 0x4000 : 0x1000;
  const USHORT base = USHORT(bank + 128 * j.mode);
  j.codeRegister = reg(USHORT(base + 0x10));
  j.window = reg(USHORT(base + 0x0C));
  j.offset = reg(USHORT(base + 0x08));
  j.subsampling = reg(USHORT(base + 0x18));
  auto entry = [this](int k, LONG fallback, ULONG* control = nullptr) {
    const USHORT a = USHORT(kRegParameters + 16 * k);
    if (control) *control = reg(a);
    // An entry whose present bit is clear is ignored, whatever its value register holds.
    return (reg(a) & kParameterPresent) ? LONG(reg(USHORT(a + 4))) : fallback;
  };
  ULONG exposureControl = 0;
  j.exposureUs = ULONG(std::max<LONG>(entry(kExposureEntry, 20000, &exposureControl), 0));
  j.autoExposure = (exposureControl & kParameterPresent) && (exposureControl & kParameterAuto);
  j.gain = ULONG(std::max<LONG>(entry(kGainEntry, 4096), 0));
  j.brightness = entry(0, 0);
  j.contrast = entry(1, 32);
  // The number is taken when the job is made, so a frame that install() later discards leaves a
  // gap in the sequence.
  j.number = framesSent_++;
  j.flush = flushes_[endpoint];
  return j;
}

// Decides which frames to render now. A paced capture follows nextFrameTime_ whether or not the
// host keeps up; an unlimited one makes a frame only when the last has gone and a transfer is
// waiting.
std::vector<SimUsbCamera::FrameJob> SimUsbCamera::dueFrames(LONGLONG now) {
  std::vector<FrameJob> jobs;
  const UCHAR capture = captureEndpoint(), still = stillEndpoint();
  if (capturing_ && capture) {
    PipeFrame& f = frames_[capture];
    if (config_.unlimitedRate) {
      if (!f.pending && !pipeQueues_[capture].empty()) jobs.push_back(frameJob(capture, false));
    } else if (now >= nextFrameTime_) {
      // The host has not taken the previous frame completely. The new one is counted as dropped,
      // so the old one is not overwritten halfway.
      if (f.pending)
        ++framesDropped_;
      else
        jobs.push_back(frameJob(capture, false));
      const LONGLONG interval = captureInterval();
      // Counting from the planned time keeps a small delay from adding up. Due at 1000 with
      // interval 100, a pass at 1030 plans 1100. A pass at 1250 would find 1100 already past and
      // plans 1350 instead of sending a burst.
      nextFrameTime_ += interval;
      if (nextFrameTime_ <= now) nextFrameTime_ = now + interval;
    }
  }
  // A still waits in the camera for a transfer to carry it.
  if (stillRequested_ && still && !pipeQueues_[still].empty()) {
    stillRequested_ = false;
    jobs.push_back(frameJob(still, true));
  }
  return jobs;
}

// Renders outside mutex_: only the camera's thread calls this.
void SimUsbCamera::render(FrameJob& job) {
  const ULONG code = job.codeRegister & 0xFF;
  const Output out = outputOf(job.window, job.subsampling);
  if (code == 128) {  // "Cnt ": the frame counter
    job.bytes.resize(4);
    const ULONG n = ULONG(job.number);
    std::memcpy(job.bytes.data(), &n, 4);
    return;
  }
  const std::size_t bytes = frameBytesOf(code, out);
  if (bytes == 0) {
    job.bytes.clear();
    return;
  }
  // The cached picture is used as long as the mode and geometry match. Exposure, gain, brightness
  // and contrast are not compared, so with renderEveryFrame off, changing them does not change the
  // picture.
  if (!config_.renderEveryFrame && !cachedFrame_.empty() && cachedJob_.codeRegister == job.codeRegister &&
      cachedJob_.window == job.window && cachedJob_.offset == job.offset &&
      cachedJob_.subsampling == job.subsampling && cachedJob_.mode == job.mode) {
    job.bytes = cachedFrame_;
    job.mean = cachedJob_.mean;
    return;
  }

  // The mode's window in sensor sites.
  const SimMode& mode = config_.modes[std::size_t(job.mode)];
  const camsim::ModelInfo& info = sensor_->model();
  // How many sensor sites one pixel of the mode spans: a sensor 1280 wide with a mode 640 wide
  // gives 2. The inner limit guards against a width of zero, the outer one against a mode wider
  // than the sensor.
  const ULONG kx = std::max<ULONG>(ULONG(info.sensorWidth) / std::max<ULONG>(mode.maxWidth, 1), 1);
  const ULONG ky = std::max<ULONG>(ULONG(info.sensorHeight) / std::max<ULONG>(mode.maxHeight, 1), 1);
  const ULONG sx = std::max<ULONG>(job.subsampling & 0xFF, 1);
  const ULONG sy = std::max<ULONG>((job.subsampling >> 16) & 0xFF, 1);
  const int bits = bitsOfCode(code);
  const bool filtered = code == 129;  // "Fltr": a two-by-two binned 8-bit image
  // The model's frames start with its own G R / B G cell; another cell is a frame
  // one site wider or higher with the first column or row left out.
  ULONG shiftX, shiftY;
  mosaicShift(code, &shiftX, &shiftY);
  const ULONG renderedWidth = (filtered ? out.width / 2 : out.width) + shiftX;
  const ULONG renderedHeight = (filtered ? out.height / 2 : out.height) + shiftY;
  camsim::RenderJob r;
  // The registers count offsets in pixels of the mode, while the sensor model wants sites, hence
  // the scaling.
  r.format.xOffset = (job.offset & 0xFFFF) * kx;
  r.format.yOffset = (job.offset >> 16) * ky;
  r.format.subSampleX = std::uint16_t(sx * kx * (filtered ? 2 : 1));
  r.format.subSampleY = std::uint16_t(sy * ky * (filtered ? 2 : 1));
  r.format.width = renderedWidth * r.format.subSampleX;
  r.format.height = renderedHeight * r.format.subSampleY;
  r.format.flagsX = r.format.flagsY = filtered ? 1 : 0;
  // 12- and 16-bit codes are rendered as two-byte samples, 8- and 24-bit codes as one byte.
  r.format.pixelFormat = bits == 16 || bits == 12 ? 1 : 0;
  r.exposure.exposureMs = job.exposureUs / 1000.0;
  r.exposure.gain = job.gain / 4096.0;
  r.exposure.red = r.exposure.blue = r.exposure.green1 = r.exposure.green2 = 1.0;
  // The camera's brightness register counts DN (64 = one brightness unit); contrast 32 = 1.0.
  sensor_->setProperty(camsim::prop::Brightness, float(job.brightness) / 64.0f, 0);
  sensor_->setProperty(camsim::prop::Contrast, float(job.contrast) / 32.0f, 0);

  const std::size_t bps = r.format.pixelFormat == 1 ? 2 : 1;
  // If no row or column has to be cut off and the samples already have their final size, the
  // sensor renders straight into the frame and a copy is saved.
  const bool direct = shiftX == 0 && shiftY == 0 && (bits == 8 || bits == 16);
  std::vector<UCHAR>& rendered = direct ? job.bytes : scratch_;
  rendered.resize(camsim::Camera::frameBytes(r.format));
  sensor_->render(r, rendered.data());
  const ULONG width = renderedWidth - shiftX, height = renderedHeight - shiftY;
  const std::size_t pixels = std::size_t(width) * height;
  // For 8 and 16 bits, the cropped samples are the frame itself, and the later steps change them
  // in place. For 12 and 24 bits they go to a separate buffer, because packing into the buffer
  // being read would overwrite samples not yet used.
  std::vector<UCHAR>& samples = bits == 8 || bits == 16 ? job.bytes : cropped_;
  if (!direct) {
    samples.resize(pixels * bps);
    for (ULONG y = 0; y < height; ++y)
      std::memcpy(samples.data() + std::size_t(y) * width * bps,
                  rendered.data() + (std::size_t(y + shiftY) * renderedWidth + shiftX) * bps,
                  std::size_t(width) * bps);
  }
  job.bytes.resize(bytes);
  if (bits == 24) {  // grey in all three bytes
    for (std::size_t i = 0; i < pixels; ++i)
      job.bytes[3 * i] = job.bytes[3 * i + 1] = job.bytes[3 * i + 2] = samples[i];
  } else if (bits == 12) {  // two samples in three bytes
    // The samples 0x123 and 0x456 become the bytes 23 61 45: the low byte of the first, then its
    // high bits with the low four of the second above them, then the rest of the second.
    for (std::size_t i = 0; i + 1 < pixels; i += 2) {
      const unsigned a = samples[2 * i] | samples[2 * i + 1] << 8;
      const unsigned b = samples[2 * i + 2] | samples[2 * i + 3] << 8;
      UCHAR* o = &job.bytes[i / 2 * 3];
      o[0] = UCHAR(a);
      o[1] = UCHAR((a >> 8) | (b << 4));
      o[2] = UCHAR(b >> 4);
    }
  } else if (bits == 16 && highAligned(code)) {
    auto* p = reinterpret_cast<std::uint16_t*>(job.bytes.data());
    for (std::size_t i = 0; i < pixels; ++i) p[i] = std::uint16_t(p[i] << 6);
  } else if (bits == 16 && lowPicture(code)) {
    auto* p = reinterpret_cast<std::uint16_t*>(job.bytes.data());
    // The sample 0x2A7 becomes 0x3A9: its upper eight bits 0xA9 form the low byte, and its two
    // lowest bits move to bits 8 and 9.
    for (std::size_t i = 0; i < pixels; ++i) p[i] = std::uint16_t(p[i] >> 2 | (p[i] & 3) << 8);
  }
  if (job.codeRegister & kInterlaced) {  // the even rows, then the odd rows
    const std::size_t row = bytes / std::max<ULONG>(out.height, 1);
    // Reordering needs a second copy, since rows would overwrite each other in place. The rendered
    // picture in scratch_ is no longer needed by now. Five rows go out in the order 0, 2, 4, 1, 3.
    scratch_.assign(job.bytes.begin(), job.bytes.end());
    std::size_t to = 0;
    for (int parity = 0; parity < 2; ++parity)
      for (ULONG y = ULONG(parity); y < out.height; y += 2, to += row)
        std::memcpy(job.bytes.data() + to, scratch_.data() + y * row, row);
  }
  // Mean level for the automatic exposure, on a sparse sample.
  double sum = 0;
  std::size_t n = 0;
  // The step is even for two-byte samples, so each read starts at a sample and not in its middle.
  const std::size_t step = bits == 16 ? 2 * 97 : 97;
  for (std::size_t i = 0; i + 1 < bytes; i += step, ++n) {
    const unsigned word = job.bytes[i] | job.bytes[i + 1] << 8;
    // The 16-bit layouts are brought to the same scale of about 0 to 255, so one target brightness
    // fits them. A full 10-bit sample of 0x3FF counts as 255.75 in the plain layout.
    sum += bits != 16           ? double(job.bytes[i])
           : highAligned(code) ? double(word) / 256.0
           : lowPicture(code)  ? double(word & 0xFF) + double(word >> 8) / 4.0
                               : double(word) / 4.0;
  }
  job.mean = n ? sum / double(n) : 0;
  if (!config_.renderEveryFrame) {
    cachedJob_ = job;
    // The pixels are kept once, in cachedFrame_; the job is kept for its geometry and its mean.
    cachedJob_.bytes.clear();
    cachedFrame_ = job.bytes;
  }
}

// Puts rendered frames on their endpoints, with mutex_ held again. Since the lock was free during
// rendering, each job is checked against what may have happened since: a flush, a stopped capture
// or a frame still waiting.
void SimUsbCamera::install(std::vector<FrameJob>& jobs) {
  for (FrameJob& job : jobs) {
    if (job.bytes.empty() || job.flush != flushes_[job.endpoint]) continue;  // flushed meanwhile
    if (!job.still && !capturing_) continue;
    PipeFrame& f = frames_[job.endpoint];
    if (f.pending) {
      ++framesDropped_;
      continue;
    }
    // Swapping hands over the pixels without copying a whole frame under the lock.
    std::swap(f.bytes, job.bytes);
    f.offset = 0;
    f.pending = true;
    if (job.autoExposure && job.mean > 0) {
      // Towards a mean of 118, at most a factor of two a frame, within the entry's range.
      const USHORT a = USHORT(kRegParameters + 16 * kExposureEntry);
      // A mean of 59 doubles the exposure from 20000 to 40000 and a mean of 236 halves it to
      // 10000. A mean of 30 asks for almost four times as much but is held to two. The test above
      // keeps a black frame from dividing by zero.
      const double factor = std::clamp(118.0 / job.mean, 0.5, 2.0);
      const double wanted = std::round(double(job.exposureUs) * factor);
      const LONG v = LONG(std::clamp(wanted, double(LONG(reg(USHORT(a + 8)))),
                                     double(LONG(reg(USHORT(a + 12))))));
      // Written to the entry's value register, where the host can read it and the next frameJob()
      // picks it up.
      std::memcpy(&registers_[USHORT(a + 4)], &v, 4);
    }
  }
}

// Spreads each waiting frame over the transfers queued on its endpoint. A frame of 1000 bytes
// fills a transfer of 600 and ends in the next with 400. The rest of that second transfer stays
// unused, so a frame always starts in a transfer of its own.
void SimUsbCamera::deliverFrames(std::vector<Completion>& done) {
  for (auto& [ep, frame] : frames_) {
    auto& q = pipeQueues_[ep];
    while (frame.pending && !q.empty()) {
      std::size_t pick = 0;
      // Gives the frame's next piece to the second transfer, so it completes ahead of the first.
      // The fault is erased first, so the first transfer then takes its normal turn. With just one
      // transfer queued there is nothing to swap, and the fault has no effect.
      if (q.size() > 1 && transferFaults_.count(q[0]) &&
          transferFaults_[q[0]] == SimFault::OutOfOrder) {
        transferFaults_.erase(q[0]);
        pick = 1;
      }
      IRP* irp = q[pick];
      q.erase(q.begin() + std::ptrdiff_t(pick));
      // A transfer being cancelled is passed over before any frame data is used, so the next
      // transfer continues without a gap.
      if (!unkeep(irp)) continue;
      URB* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
      auto& r = urb->UrbBulkOrInterruptTransfer;
      std::uint64_t id = recordOf_[irp];
      auto f = transferFaults_.find(irp);
      if (f != transferFaults_.end() &&
          (f->second == SimFault::TransactionError || f->second == SimFault::Babble)) {
        // Transfers submitted later are refused while this is set. Those already queued stay
        // there, since the loop ends here without completing them.
        halted_[ep] = true;
        frame.pending = false;  // the rest of the frame is lost
        done.push_back(
            {irp, STATUS_UNSUCCESSFUL,
             f->second == SimFault::Babble ? USBD_STATUS_BABBLE_DETECTED : USBD_STATUS_XACT_ERROR,
             id});
        break;
      }
      std::size_t n = std::min<std::size_t>(r.TransferBufferLength, frame.bytes.size() - frame.offset);
      bool cut = false;
      if (f != transferFaults_.end() && f->second == SimFault::ShortTransfer) {
        n = std::min<std::size_t>(n, shortLengths_[irp]);
        // A short transfer tells the host that the frame is over, so the remaining bytes are not
        // sent in the next one.
        cut = true;
      }
      auto* buffer = static_cast<UCHAR*>(transferBuffer(r.TransferBuffer, r.TransferBufferMDL));
      // Taken at the first piece, so a frame is kept once however many transfers carry it.
      if (frame.offset == 0 && config_.keepLastFrame) {
        auto& kept = lastFrames_[ep];
        kept.push_back(frame.bytes);
        if (kept.size() > 4) kept.pop_front();
      }
      // With transferData off, the lengths and statuses are the same but the host's buffer is left
      // untouched.
      if (n && config_.transferData) std::memcpy(buffer, frame.bytes.data() + frame.offset, n);
      frame.offset += n;
      r.TransferBufferLength = ULONG(n);
      record(id).transferred = ULONG(n);
      if (cut || frame.offset >= frame.bytes.size()) {
        frame.pending = false;
        frame.offset = 0;
      }
      done.push_back({irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS, id});
    }
  }
}

// Sends the pending event bits on the interrupt endpoints. All of them go in one transfer of up to
// four bytes, after which none are pending, so the other queued transfers keep waiting. If no
// transfer is queued, the bits stay and further events are added to them.
void SimUsbCamera::deliverEvents(std::vector<Completion>& done) {
  if (eventsPending_ == 0) return;
  for (const SimAlternate& a : config_.alternates)
    for (const SimEndpoint& e : a.endpoints) {
      if (e.type != USB_ENDPOINT_TYPE_INTERRUPT) continue;
      auto& q = pipeQueues_[e.address];
      while (!q.empty() && eventsPending_ != 0) {
        IRP* irp = q.front();
        q.pop_front();
        // Skipped before the bits are cleared, so a cancelled transfer does not swallow an event.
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
