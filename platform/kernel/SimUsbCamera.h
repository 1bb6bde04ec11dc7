// A simulated USB 2.0 camera as the lower device of the driver: descriptors, the
// register file behind vendor requests 0x12 and 0x13, the FPGA upload handshake,
// bulk IN frames, interrupt IN events, pipe abort and reset, and fault injection.
// Requests complete on the camera's own thread at DISPATCH_LEVEL, or inline.
// Every request is recorded in a journal that tests read.
//
// Frames are images of the simulated specimen rendered by the camera model of
// platform/camsim (sensor, optics, colour mosaic, noise) in the mode, window,
// offset, subsampling and sample format the registers hold, with the exposure and
// gain of the parameter block. They come at the interval the transfer-rate
// register gives, never faster than the exposure or than USB 2.0 bulk transfers
// can carry them (53,248,000 bytes a second at high speed, 1,216,000 at full
// speed). A mode smaller than the sensor reads it subsampled; a mosaic code other
// than the sensor's own G R / B G moves the window by one site so that the code
// holds (complementary-colour codes show the sensor's own mosaic). A 16-bit
// sample carries its picture in the byte its code names: the "high" codes
// (6, 24-31) send the 10-bit sample shifted left by 6; the low-byte codes (5,
// 12-15, 20-23) send its 8 most significant bits, the 8-bit picture, in the
// low byte and its two further bits in the high byte; code 2 sends the 10-bit
// sample as it is.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/StreamClass.h"
#include "platform/kernel/Usb.h"

namespace platform::camsim {
class Camera;
}

namespace platform::kernel {

struct SimEndpoint {
  UCHAR address;     // bit 7 set for IN
  UCHAR type;        // USB_ENDPOINT_TYPE_*
  USHORT maxPacket;  // 0: 512 on high speed, 64 on full speed (bulk)
  UCHAR interval = 0;
};

struct SimAlternate {
  std::vector<SimEndpoint> endpoints;
};

struct SimMode {
  USHORT maxWidth = 1280, maxHeight = 1024;
  USHORT minWidth = 8, minHeight = 8;
  UCHAR nativeCode = 13;   // low byte of 0x1014 + 128m
  ULONG extraBits = 0;     // bits 8-23 of 0x1014 + 128m (already shifted)
  UCHAR modeFlags = 0;     // bits 24-31 of 0x1014 + 128m; bit 0 interlaced readout
  UCHAR captureCode = 13;  // initial low byte of 0x1010 + 128m
  USHORT rateLow = 4096, rateHigh = 32768, rateCurrent = 16384;  // units of 1024 bytes/s
  std::vector<USHORT> rates{4096, 8192, 16384, 24576, 32768};
};

struct SimParameter {
  ULONG control = 0;  // bit 31 present, bit 30 auto capable, bit 14 auto on
  LONG value = 0, minimum = 0, maximum = 0;
};

enum class SimCompletion { Thread, Inline };

struct SimCameraConfig {
  USHORT vendorId = 0x5151;
  USHORT productId = 0x0150;  // the camera id
  USHORT bcdDevice = 0x0000;  // selects the FPGA image
  bool highSpeed = true;
  UCHAR serialIndex = 3;  // 0: no serial number string
  std::u16string serial = u"00123456";
  // Interface 0's alternate settings: 0 without pipes, 1 streaming (two bulk IN and
  // the interrupt IN), 2 the bulk OUT of the FPGA image.
  std::vector<SimAlternate> alternates{SimAlternate{},
                                       SimAlternate{{{0x81, USB_ENDPOINT_TYPE_BULK, 0},
                                                     {0x82, USB_ENDPOINT_TYPE_BULK, 0},
                                                     {0x83, USB_ENDPOINT_TYPE_INTERRUPT, 4, 1}}},
                                       SimAlternate{{{0x02, USB_ENDPOINT_TYPE_BULK, 0}}}};
  std::size_t extraConfigBytes = 0;  // a vendor descriptor of this size closes the configuration
  // When not empty, sent as they are in place of the descriptors built from the fields above.
  std::vector<UCHAR> rawDeviceDescriptor;
  std::vector<UCHAR> rawConfigDescriptor;
  // The camera model of platform/camsim whose sensor the frames come from.
  std::uint32_t model = 160;
  bool monochrome = false;
  // Frames as fast as transfers wait for them, whatever the registers, the
  // exposure and the bus allow (for benchmarks of the driver).
  bool unlimitedRate = false;
  // False: every frame of a format repeats the first one rendered (for benchmarks).
  bool renderEveryFrame = true;
  // Keep copies of the last frames each pipe sent, for lastFrame() and recentFrames().
  bool keepLastFrame = true;
  // False: bulk IN transfers carry the frame's length without its bytes being
  // written (the driver's own cost, without the bus's copying, for benchmarks).
  bool transferData = true;
  ULONG fpgaImageSize = 98023;
  std::vector<UCHAR> expectedFpgaImage;  // when set, the upload must equal it
  int fpgaBusyReads = 1;                 // reads of register 8 that show busy after the upload
  ULONG fpgaVersion = 0x00020105;
  // Full sensor, and the sensor read every second row and column.
  std::vector<SimMode> modes{
      SimMode{}, SimMode{640, 512, 8, 8, 9, 0x000000, 0, 9, 20480, 20480, 20480, {20480}}};
  ULONG eventSources = 0x00000007;
  bool memoryWindow = true;
  std::array<SimParameter, 47> parameters = defaultParameters();
  SimCompletion completion = SimCompletion::Thread;

  static std::array<SimParameter, 47> defaultParameters();
  // A camera of the given camsim model: mode 0 its whole sensor with 16-bit
  // samples (8-bit offered too), mode 1 the sensor subsampled by two.
  static SimCameraConfig forModel(std::uint32_t model, bool monochrome = false);
};

// One request as the camera saw it.
struct UsbRecord {
  enum class Kind {
    GetDescriptor,
    SelectConfiguration,
    SelectInterface,
    AbortPipe,
    ResetPipe,
    ClearEndpointHalt,
    Vendor,
    BulkOut,
    BulkIn,
    InterruptIn,
    Other
  };
  Kind kind = Kind::Other;
  bool in = false;
  UCHAR request = 0;  // vendor bRequest
  USHORT value = 0, index = 0;
  ULONG length = 0;       // asked
  ULONG transferred = 0;  // given back
  UCHAR endpoint = 0;
  UCHAR descriptorType = 0, descriptorIndex = 0;
  USHORT language = 0;
  UCHAR alternate = 0;                  // selected setting (select configuration / interface)
  std::vector<ULONG> maxTransferSizes;  // per pipe of the selected setting
  std::vector<UCHAR> data;              // OUT data, or the data an IN request returned
  NTSTATUS status = STATUS_PENDING;
  USBD_STATUS usbdStatus = USBD_STATUS_PENDING;
  LONGLONG submitted = 0, completed = 0;  // virtual time
  std::uint64_t id = 0;
};

enum class SimFault {
  ShortTransfer,     // returns shortLength bytes
  TransactionError,  // USBD_STATUS_XACT_ERROR, the pipe halts
  Babble,            // USBD_STATUS_BABBLE_DETECTED, the pipe halts
  NeverAnswer,       // kept until cancelled, aborted or the camera is gone
  OutOfOrder,        // a bulk IN transfer completes after the one queued behind it
  DeviceGone,        // the camera disappears at this request
  Stuck,             // like NeverAnswer, but an abort of its pipe does not end it
};

struct SimFaultRule {
  std::function<bool(const UsbRecord&)> match;
  SimFault fault;
  ULONG shortLength = 0;
  int skip = 0;   // matching requests to let through first
  int count = 1;  // matching requests to affect (-1: all)
};

// Matchers for fault rules.
namespace match {
std::function<bool(const UsbRecord&)> registerRead(USHORT address);
std::function<bool(const UsbRecord&)> registerWrite(USHORT address);
std::function<bool(const UsbRecord&)> vendor(UCHAR request, bool in);
std::function<bool(const UsbRecord&)> kind(UsbRecord::Kind kind);
std::function<bool(const UsbRecord&)> descriptor(UCHAR type);
std::function<bool(const UsbRecord&)> any();
}  // namespace match

class SimUsbCamera {
 public:
  explicit SimUsbCamera(SimCameraConfig config = {});
  ~SimUsbCamera();
  SimUsbCamera(const SimUsbCamera&) = delete;
  SimUsbCamera& operator=(const SimUsbCamera&) = delete;

  DEVICE_OBJECT* device() { return &device_; }
  const SimCameraConfig& config() const { return config_; }
  // The device's driver key under HKEY_LOCAL_MACHINE (holds "BrantelKey").
  const std::string& driverKeyPath() const { return keyPath_; }

  // Journal of every request, in arrival order.
  std::vector<UsbRecord> journal() const;
  void clearJournal();
  // Violations of the USB stack's rules by the driver (bad lengths, stale pipe
  // handles, buffers smaller than the transfer, requests after detach).
  std::vector<std::string> protocolFaults() const;

  void injectFault(SimFaultRule rule);
  void clearFaults();
  // Completes every request kept by NeverAnswer with the given outcome.
  void releaseNeverAnswered();

  // Unplugs the camera: pending requests end with USBD_STATUS_DEVICE_GONE, and so
  // does every later one.
  void unplug();
  bool present() const;
  // The bus's power state of the device; D3 loses the FPGA configuration.
  void setPowerState(DEVICE_POWER_STATE state);
  // After the driver was uninitialised no request may arrive.
  void setDetached(bool detached);

  // Register file.
  ULONG peekRegister(USHORT address) const;
  void pokeRegister(USHORT address, ULONG value);
  bool fpgaConfigured() const;
  int fpgaUploads() const;                                   // complete images received
  std::map<ULONG, std::vector<UCHAR>> memoryWindow() const;  // page -> bytes written
  std::vector<UCHAR> vendorMemory(USHORT address, std::size_t length) const;  // request 0x13
  void setVendorMemory(USHORT address, const std::vector<UCHAR>& bytes);

  // Streaming and events.
  std::uint64_t framesSent() const;
  std::uint64_t framesDropped() const;  // frames due while the previous one was unsent
  // The last frame the capture or the still pipe began to send to the host.
  std::vector<UCHAR> lastFrame(bool still = false) const;
  // The last few frames it began to send, oldest first: while the host reads
  // one frame, the next may already be on its way.
  std::vector<std::vector<UCHAR>> recentFrames(bool still = false) const;
  // Bytes a second the bus carries.
  double busBytesPerSecond() const;
  // The camera model behind the frames (its scene can be set for tests).
  camsim::Camera& sensor() { return *sensor_; }
  void raiseEvents(ULONG bits);
  ULONG enabledEvents() const;
  UCHAR currentAlternate() const;
  int pendingTransfers() const;  // requests the camera holds now

 private:
  struct Pending;
  struct Completion {
    IRP* irp;
    NTSTATUS status;
    USBD_STATUS usbd;
    std::uint64_t record;
  };
  enum class FpgaState { Unconfigured, Loading, Busy, Ready, Configured };
  // A frame to render: the registers it was due with.
  struct FrameJob {
    UCHAR endpoint = 0;
    bool still = false;
    int mode = 0;
    ULONG codeRegister = 0, window = 0, offset = 0, subsampling = 0;
    ULONG exposureUs = 0, gain = 4096;
    LONG brightness = 0, contrast = 32;
    bool autoExposure = false;
    std::uint64_t number = 0, flush = 0;
    std::vector<UCHAR> bytes;
    double mean = 0;  // mean sample, 0 .. 255
  };
  // A frame being sent on a pipe.
  struct PipeFrame {
    std::vector<UCHAR> bytes;
    std::size_t offset = 0;
    bool pending = false;  // bytes left to send
  };

  static NTSTATUS dispatchInternal(DEVICE_OBJECT* device, IRP* irp);
  static void cancelRoutine(DEVICE_OBJECT* device, IRP* irp);
  NTSTATUS submit(IRP* irp);
  void threadMain();
  struct Request;
  // Called with mutex_ held; adds to done what completes now. One function per
  // kind of request.
  void process(IRP* irp, std::vector<Completion>& done);
  void describe(const URB* urb, UsbRecord& rec) const;
  void processDescriptor(Request& q);
  void processSelectConfiguration(Request& q);
  void processSelectInterface(Request& q);
  void processPipeRequest(Request& q);  // abort, and reset with clear-stall
  void processClearHalt(Request& q);
  void processVendor(Request& q);
  void processTransfer(Request& q);  // bulk and interrupt, both directions
  void receiveBulkOut(Request& q);
  void finish(Request& q, NTSTATUS status, USBD_STATUS usbd);
  void hold(IRP* irp);
  // Frames that are due now (mutex_ held); their rendering happens outside it.
  std::vector<FrameJob> dueFrames(LONGLONG now);
  FrameJob frameJob(UCHAR endpoint, bool still);
  void render(FrameJob& job);
  void install(std::vector<FrameJob>& jobs);
  void deliverFrames(std::vector<Completion>& done);
  void deliverEvents(std::vector<Completion>& done);
  void flushFrames(UCHAR endpoint);
  void failAll(std::vector<Completion>& done, NTSTATUS status, USBD_STATUS usbd);
  void keep(IRP* irp);  // held with a cancel routine
  bool unkeep(IRP* irp);
  void complete(std::vector<Completion>& done, bool raise);
  std::optional<SimFaultRule> takeFault(const UsbRecord& rec);
  UsbRecord& record(std::uint64_t id);
  void buildDescriptors();
  void resetRegisters();
  ULONG readRegister(USHORT address);
  void writeRegister(USHORT address, ULONG value);
  const SimEndpoint* endpointOfHandle(USBD_PIPE_HANDLE handle) const;
  void assignPipes(USBD_INTERFACE_INFORMATION* info);
  bool checkInterface(const USBD_INTERFACE_INFORMATION* info, ULONG room, std::string& why) const;
  ULONG reg(USHORT address) const;
  LONGLONG captureInterval() const;
  UCHAR captureEndpoint() const;
  UCHAR stillEndpoint() const;
  void protocolFault(std::string what);

  SimCameraConfig config_;
  std::string keyPath_;
  DRIVER_OBJECT driver_{};
  DEVICE_OBJECT device_{};

  mutable std::mutex mutex_;
  std::vector<UsbRecord> journal_;
  std::uint64_t nextId_ = 1;
  std::vector<std::string> protocolFaults_;
  std::vector<SimFaultRule> faults_;
  std::vector<UCHAR> deviceDescriptor_, configDescriptor_;

  std::deque<IRP*> incoming_;
  std::vector<IRP*> neverAnswered_;
  std::map<UCHAR, std::deque<IRP*>> pipeQueues_;  // endpoint -> bulk / interrupt IN transfers
  std::map<IRP*, std::uint64_t> recordOf_;
  std::map<IRP*, SimFault> transferFaults_;
  std::map<IRP*, ULONG> shortLengths_;
  std::vector<IRP*> kept_;

  bool present_ = true;
  bool detached_ = false;
  bool configured_ = false;
  UCHAR alternate_ = 0;
  std::uint64_t handleGeneration_ = 0;
  std::map<USBD_PIPE_HANDLE, SimEndpoint> pipes_;
  std::map<UCHAR, bool> halted_;

  std::vector<UCHAR> registers_;
  FpgaState fpga_ = FpgaState::Unconfigured;
  std::vector<UCHAR> fpgaReceived_;
  int fpgaBusyLeft_ = 0;
  int fpgaUploads_ = 0;
  ULONG memoryPage_ = 0;
  std::map<ULONG, std::vector<UCHAR>> window_;
  std::vector<UCHAR> vendorMemory_;
  std::map<int, std::size_t> ratePort_;  // mode -> next rate table entry
  int activeMode_ = 0;
  int activeStillMode_ = 0;

  std::unique_ptr<camsim::Camera> sensor_;
  bool capturing_ = false;
  bool stillRequested_ = false;
  LONGLONG nextFrameTime_ = 0;
  std::uint64_t framesSent_ = 0, framesDropped_ = 0;
  std::map<UCHAR, std::uint64_t> flushes_;  // frames due before a flush are not sent
  std::map<UCHAR, PipeFrame> frames_;        // endpoint -> frame being sent
  std::map<UCHAR, std::deque<std::vector<UCHAR>>> lastFrames_;
  // Used by the camera's thread only, outside mutex_.
  std::vector<UCHAR> scratch_, cropped_;
  FrameJob cachedJob_;
  std::vector<UCHAR> cachedFrame_;
  ULONG eventsEnabled_ = 0, eventsPending_ = 0;

  KEVENT wake_{};
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace platform::kernel
