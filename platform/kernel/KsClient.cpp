// The Kernel Streaming client of a hosted camera filter.
#include "platform/kernel/KsClient.h"

namespace platform::kernel {

// ---- KsFilter -------------------------------------------------------------------------------
KsFilter::KsFilter(DriverEntryFunction entry, SimUsbCamera& camera) {
  // When the driver does not load, device_ stays null. The constructor reports nothing; start()
  // then returns STATUS_UNSUCCESSFUL and pinCount() returns 0.
  if (NT_SUCCESS(host_.loadDriver(entry))) device_ = &host_.addDevice(camera);
}

KsFilter::~KsFilter() {
  finish();
}

NTSTATUS KsFilter::start() {
  return device_ != nullptr ? device_->start() : STATUS_UNSUCCESSFUL;
}

ULONG KsFilter::pinCount() const {
  const HW_STREAM_DESCRIPTOR* d = device_ ? device_->streamDescriptor() : nullptr;
  // The descriptor can still be missing although the device exists, and the filter then counts as
  // having no pins.
  return d ? d->StreamHeader.NumberOfStreams : 0;
}

std::vector<std::vector<UCHAR>> KsFilter::dataRanges(ULONG pin) const {
  std::vector<std::vector<UCHAR>> ranges;
  // Also covers a missing device or descriptor, since pinCount() is 0 then and every pin number is
  // refused before device_ is used.
  if (pin >= pinCount()) return ranges;
  const HW_STREAM_INFORMATION& info = device_->streamDescriptor()->StreamInfo[pin];
  for (ULONG i = 0; i < info.NumberOfFormatArrayEntries; ++i) {
    const auto* bytes = reinterpret_cast<const UCHAR*>(info.StreamFormatsArray[i]);
    // Copies the whole record, trailing video info included, so the result does not depend on the
    // driver's tables.
    ranges.emplace_back(bytes, bytes + info.StreamFormatsArray[i]->FormatSize);
  }
  return ranges;
}

NTSTATUS KsFilter::intersect(ULONG pin, const std::vector<UCHAR>& range,
                             std::vector<UCHAR>* format) {
  if (device_ == nullptr) return STATUS_UNSUCCESSFUL;
  ULONG size = 0;
  // First of two calls: with no room for an answer, the device reports only the size it needs.
  NTSTATUS status = device_->intersect(pin, range.data(), range.size(), 0, nullptr, &size);
  // STATUS_BUFFER_OVERFLOW is the expected answer here, though NT_SUCCESS counts it as a failure.
  // A success would mean that no size was asked for, so it becomes STATUS_UNSUCCESSFUL; other
  // failures go back unchanged.
  if (status != STATUS_BUFFER_OVERFLOW) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  return device_->intersect(pin, range.data(), range.size(), size, format);
}

NTSTATUS KsFilter::getProperty(const void* property, ULONG propertySize, void* data,
                               ULONG dataSize, ULONG* returned, bool privileged) {
  if (device_ == nullptr) return STATUS_UNSUCCESSFUL;
  return device_->property(SRB_GET_DEVICE_PROPERTY, property, propertySize, data, dataSize,
                           returned, privileged);
}

NTSTATUS KsFilter::setProperty(const void* property, ULONG propertySize, const void* data,
                               ULONG dataSize, bool privileged) {
  if (device_ == nullptr) return STATUS_UNSUCCESSFUL;
  // The device call is shared with reading and takes writable data, so it gets a copy and the
  // caller's const buffer stays untouched. With dataSize 0 the copy is empty and a null pointer is
  // passed.
  std::vector<UCHAR> copy(static_cast<const UCHAR*>(data),
                          static_cast<const UCHAR*>(data) + dataSize);
  return device_->property(SRB_SET_DEVICE_PROPERTY, property, propertySize,
                           copy.empty() ? nullptr : copy.data(), dataSize, nullptr, privileged);
}

NTSTATUS KsFilter::getProperty(const GUID& set, ULONG id, void* data, ULONG dataSize,
                               ULONG* returned) {
  const KSPROPERTY property{set, id, KSPROPERTY_TYPE_GET};
  return getProperty(&property, sizeof property, data, dataSize, returned);
}

NTSTATUS KsFilter::setProperty(const GUID& set, ULONG id, const void* data, ULONG dataSize,
                               bool privileged) {
  const KSPROPERTY property{set, id, KSPROPERTY_TYPE_SET};
  return setProperty(&property, sizeof property, data, dataSize, privileged);
}

std::unique_ptr<KsPin> KsFilter::openPin(ULONG pin, const std::vector<UCHAR>& format,
                                         NTSTATUS* status) {
  NTSTATUS result = STATUS_UNSUCCESSFUL;
  // Without a device, result keeps its initial STATUS_UNSUCCESSFUL, so the caller sees a failure
  // status along with the null pin.
  HostStream* stream =
      device_ != nullptr ? device_->openStream(pin, format.data(), format.size(), &result) : nullptr;
  if (status) *status = result;
  if (stream == nullptr) return nullptr;
  // The KsPin constructor is private and open to KsFilter as a friend, which std::make_unique is
  // not. The pin keeps a reference to this filter and uses it in close(), so it must be gone
  // before the filter is.
  return std::unique_ptr<KsPin>(new KsPin(*this, stream, format));
}

std::vector<std::string> KsFilter::finish() {
  // The flag lets the destructor run after an explicit finish() without shutting the host down
  // twice; a repeated call just returns the faults again.
  if (!finished_) {
    finished_ = true;
    host_.finish();
  }
  return host_.faults();
}

// ---- KsPin -----------------------------------------------------------------------------------
KsPin::KsPin(KsFilter& filter, HostStream* stream, std::vector<UCHAR> format)
    : filter_(filter), stream_(stream), format_(std::move(format)) {
  // Reads the member format_, already filled by the initialiser list; the parameter has been moved
  // from by now.
  frameBytes_ = videoInfo().bmiHeader.biSizeImage;
}

KsPin::~KsPin() {
  close();
}

const KS_VIDEOINFOHEADER& KsPin::videoInfo() const {
  // The reference points into format_ and lives as long as the pin.
  return reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format_.data())->VideoInfoHeader;
}

NTSTATUS KsPin::run(ULONG buffers, FrameHandler handler) {
  // The thread stays joinable after the handler has returned false, so stop() has to come before
  // another run(). A closed pin is refused with the same status.
  if (thread_.joinable() || !open_) return STATUS_DEVICE_BUSY;
  handler_ = std::move(handler);
  stopping_ = false;
  {
    std::lock_guard lock(mutex_);
    statistics_ = {};
    sequence_ = 0;
    idle_ = false;
  }
  // Done before any read is queued: the stream gets raw pointers into these vectors, so they must
  // not be resized while reads are outstanding.
  buffers_.assign(buffers, std::vector<UCHAR>(frameBytes_));
  NTSTATUS status = stream_->setState(KSSTATE_ACQUIRE);
  if (NT_SUCCESS(status)) status = stream_->setState(KSSTATE_PAUSE);
  if (NT_SUCCESS(status)) status = stream_->indicateMasterClock(filter_.device().masterClock());
  // No thread or read exists yet, so going back to STOP is all the cleanup needed.
  if (!NT_SUCCESS(status)) {
    stream_->setState(KSSTATE_STOP);
    return status;
  }
  // Starting before the first read is harmless, because pump() sleeps while the queue is empty and
  // stopping_ is false.
  thread_ = std::thread([this] { pump(); });
  // Queued while the pin is still paused, so that buffers are waiting when the RUN state produces
  // the first frame.
  for (std::size_t i = 0; i < buffers_.size(); ++i) queue(i);
  filter_.device().startMasterClock();
  status = stream_->setState(KSSTATE_RUN);
  // stop() cancels the reads and joins the thread; the caller still gets the failure of the RUN
  // request.
  if (!NT_SUCCESS(status)) stop();
  return status;
}

void KsPin::queue(std::size_t buffer) {
  SrbHandle request = stream_->read(buffers_[buffer].data(), frameBytes_, true);
  std::lock_guard lock(mutex_);
  reads_.push_back({request, buffer});
  changed_.notify_all();
}

void KsPin::pump() {
  for (;;) {
    Read read;
    {
      std::unique_lock lock(mutex_);
      // Stopping alone does not end the thread: it leaves only once reads_ is empty, so cancelled
      // reads are collected and counted too.
      changed_.wait(lock, [this] { return !reads_.empty() || stopping_; });
      if (reads_.empty()) {
        idle_ = true;
        changed_.notify_all();
        return;
      }
      // Copied but left in the queue until it completes, so waitUntilIdle() still sees it as
      // outstanding.
      read = reads_.front();
    }
    // Each timeout just starts another wait, so this ends only when the request completes or is
    // cancelled.
    while (!read.request->wait(std::chrono::seconds(1))) {
    }
    HostSrb& r = *read.request;
    const KSSTREAM_HEADER* h = r.streamHeader();
    KsFrame frame;
    frame.data = buffers_[read.buffer].data();
    frame.status = r.status();
    // A failed read reports 0 bytes whatever DataUsed says.
    frame.bytes = frame.status == STATUS_SUCCESS ? h->DataUsed : 0;
    frame.timeValid = (h->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) != 0;
    frame.presentationTime = h->PresentationTime.Time;
    frame.duration = h->Duration;
    // The frame info is read only if the header buffer has room for it, 56 + 72 = 128 bytes on
    // this machine; otherwise both counters stay 0.
    if (r.header.size() >= sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO)) {
      const auto* info = reinterpret_cast<const KS_FRAME_INFO*>(h + 1);
      frame.pictureNumber = info->PictureNumber;
      frame.dropCount = info->DropCount;
    }
    {
      std::lock_guard lock(mutex_);
      reads_.pop_front();
      // Failed and empty reads use up a number too. Ten completed reads with two failed and one
      // empty leave seven in frames.
      frame.sequence = sequence_++;
      ++statistics_.completed;
      if (frame.status != STATUS_SUCCESS)
        ++statistics_.failed;
      else if (frame.bytes == 0)
        ++statistics_.empty;
      else
        ++statistics_.frames;
    }
    // Called without the mutex, so the handler may ask for statistics(). It must not call stop()
    // or close(), which join this very thread. Reads that complete after stopping has begun are
    // counted but not handed over.
    if (!stopping_ && !handler_(frame)) {
      stopping_ = true;
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    }
    // The buffer goes back before the release, so the stream has its next read before simulated
    // time moves on. The frame's data may be overwritten from here.
    if (!stopping_) queue(read.buffer);
    read.request->release();  // simulated time goes on
  }
}

bool KsPin::waitUntilIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // False means the limit ran out. True does not stop the pin; that still takes stop().
  return changed_.wait_for(lock, limit, [this] { return stopping_ || idle_ || reads_.empty(); });
}

NTSTATUS KsPin::stop() {
  if (!open_) return STATUS_SUCCESS;
  stopping_ = true;
  {
    // Taking the mutex before notifying closes the gap between pump()'s check of stopping_ and its
    // going to sleep, where the wake-up would be lost.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  NTSTATUS status = stream_->setState(KSSTATE_PAUSE);
  // Requested even when the pause failed; the first failure of the two is the one returned.
  const NTSTATUS stopped = stream_->setState(KSSTATE_STOP);
  if (NT_SUCCESS(status)) status = stopped;
  // A pin that did not stop keeps its reads until it is closed.
  if (NT_SUCCESS(status) && thread_.joinable()) thread_.join();
  return status;
}

NTSTATUS KsPin::close() {
  if (!open_) return STATUS_SUCCESS;
  stop();
  const NTSTATUS status = filter_.device().closeStream(stream_);
  // A thread that stop() left running is joined only after the stream is closed, when its
  // remaining reads have ended.
  if (thread_.joinable()) thread_.join();
  open_ = false;
  return status;
}

NTSTATUS KsPin::droppedFrames(LONGLONG* pictureNumber, LONGLONG* dropCount) {
  KSPROPERTY_DROPPEDFRAMES_CURRENT_S d{};
  NTSTATUS status = stream_->getProperty(PROPSETID_VIDCAP_DROPPEDFRAMES,
                                         KSPROPERTY_DROPPEDFRAMES_CURRENT, &d, sizeof d, nullptr);
  // Written on failure as well, from a record that starts out zeroed, so the status decides
  // whether the counts mean anything.
  if (pictureNumber) *pictureNumber = d.PictureNumber;
  if (dropCount) *dropCount = d.DropCount;
  return status;
}

NTSTATUS KsPin::allocatorFraming(KSALLOCATOR_FRAMING* framing) {
  return stream_->getProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                              framing, sizeof *framing, nullptr);
}

KsPinStatistics KsPin::statistics() const {
  // Keeps pump() from updating the counts during the copy, so the total and its parts agree.
  std::lock_guard lock(mutex_);
  return statistics_;
}

}  // namespace platform::kernel
