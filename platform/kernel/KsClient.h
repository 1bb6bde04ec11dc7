// The client side of Kernel Streaming for a camera filter hosted by the
// stream-class host: what a capture graph (the KS proxy) does with the filter.
// KsFilter starts the camera's minidriver, lists each pin's data ranges, asks for
// data intersections and device properties and opens pins; KsPin runs an open
// pin with a master clock, keeps frame buffers queued and hands every completed
// frame to the caller. A filter downstream of the capture pin (the colour
// filter) connects here: it takes the pin's format (a KS_DATAFORMAT_VIDEOINFO
// header: sizes, bit count, mosaic FOURCC in biCompression) and its frames, and
// reads the camera identity through getProperty.
//
// Threads: every call but KsPin's frame handler runs on the caller's thread; the
// handler runs on the pin's own thread, one frame at a time, in the order the
// reads were queued. On the virtual clock (platform/kernel/Control.h) simulated
// time stands still while the handler runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/StreamClassHost.h"

namespace platform::kernel {

// One completed read of a pin.
struct KsFrame {
  const UCHAR* data = nullptr;  // the frame buffer (valid during the handler only)
  ULONG bytes = 0;              // DataUsed: 0 when the frame failed or came short
  NTSTATUS status = STATUS_SUCCESS;
  bool timeValid = false;           // the pin has a master clock
  LONGLONG presentationTime = 0;    // stream time, 100 ns
  LONGLONG duration = 0;            // 100 ns
  LONGLONG pictureNumber = 0;       // capture pin: frames delivered and dropped so far
  LONGLONG dropCount = 0;           // capture pin: frames dropped so far
  std::uint64_t sequence = 0;       // 0, 1, 2, ... in the order of the reads
};

// Counts of a pin's reads since it last ran.
struct KsPinStatistics {
  std::uint64_t completed = 0;  // reads completed
  std::uint64_t frames = 0;     // reads completed with STATUS_SUCCESS and data
  std::uint64_t empty = 0;      // reads completed with STATUS_SUCCESS and no data
  std::uint64_t failed = 0;     // reads completed with a failure status (lost requests)
};

class KsPin;

class KsFilter {
 public:
  // The camera must outlive the filter.
  KsFilter(DriverEntryFunction entry, SimUsbCamera& camera);
  ~KsFilter();  // closes pins still open and uninitialises the device
  KsFilter(const KsFilter&) = delete;
  KsFilter& operator=(const KsFilter&) = delete;

  // Initialisation, stream information, initialisation complete.
  NTSTATUS start();
  ULONG pinCount() const;
  // The data ranges a pin offers, each FormatSize bytes long.
  std::vector<std::vector<UCHAR>> dataRanges(ULONG pin) const;
  // The format the filter gives for a data range (which may ask for another size
  // and AvgTimePerFrame in its video info header).
  NTSTATUS intersect(ULONG pin, const std::vector<UCHAR>& range, std::vector<UCHAR>* format);

  // Device properties: the property record (a KSPROPERTY first) and the data.
  NTSTATUS getProperty(const void* property, ULONG propertySize, void* data, ULONG dataSize,
                       ULONG* returned = nullptr, bool privileged = false);
  NTSTATUS setProperty(const void* property, ULONG propertySize, const void* data, ULONG dataSize,
                       bool privileged = false);
  // With a plain KSPROPERTY record of that set and id.
  NTSTATUS getProperty(const GUID& set, ULONG id, void* data, ULONG dataSize,
                       ULONG* returned = nullptr);
  NTSTATUS setProperty(const GUID& set, ULONG id, const void* data, ULONG dataSize,
                       bool privileged = false);

  // Opens a pin in a format (an intersection's answer); null on failure.
  std::unique_ptr<KsPin> openPin(ULONG pin, const std::vector<UCHAR>& format,
                                 NTSTATUS* status = nullptr);

  // Uninitialises the device and returns what the host found wrong (requests
  // completed twice or never, leaks); empty when all was well.
  std::vector<std::string> finish();

  HostDevice& device() { return *device_; }
  StreamClassHost& host() { return host_; }

 private:
  StreamClassHost host_;
  HostDevice* device_ = nullptr;
  bool finished_ = false;
};

class KsPin {
 public:
  // Returns false to stop: no more reads are queued.
  using FrameHandler = std::function<bool(const KsFrame&)>;

  ~KsPin();  // stops and closes the pin
  KsPin(const KsPin&) = delete;
  KsPin& operator=(const KsPin&) = delete;

  ULONG number() const { return stream_->number(); }
  const std::vector<UCHAR>& format() const { return format_; }
  const KS_VIDEOINFOHEADER& videoInfo() const;
  ULONG frameBytes() const { return frameBytes_; }

  // Acquire, pause with `buffers` reads queued, master clock, run; frames go to
  // the handler until stop() or until it returns false.
  NTSTATUS run(ULONG buffers, FrameHandler handler);
  // Waits (real time) until the handler has refused a frame or every read ended.
  bool waitUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(600));
  // Pause, then stop: the reads still queued come back cancelled.
  NTSTATUS stop();
  NTSTATUS close();

  NTSTATUS droppedFrames(LONGLONG* pictureNumber, LONGLONG* dropCount);
  NTSTATUS allocatorFraming(KSALLOCATOR_FRAMING* framing);
  KsPinStatistics statistics() const;
  HostStream& stream() { return *stream_; }

 private:
  friend class KsFilter;
  KsPin(KsFilter& filter, HostStream* stream, std::vector<UCHAR> format);
  void pump();
  void queue(std::size_t buffer);

  struct Read {
    SrbHandle request;
    std::size_t buffer;
  };

  KsFilter& filter_;
  HostStream* stream_;
  std::vector<UCHAR> format_;
  ULONG frameBytes_ = 0;
  std::vector<std::vector<UCHAR>> buffers_;
  FrameHandler handler_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Read> reads_;
  std::atomic<bool> stopping_{false};
  bool idle_ = true;
  std::uint64_t sequence_ = 0;
  KsPinStatistics statistics_;
  std::thread thread_;
  bool open_ = true;
};

}  // namespace platform::kernel
