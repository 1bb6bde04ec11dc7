/*
 * Connects a camera's kernel streaming pin and device properties to a DirectShow graph. The pin
 * turns the driver's data ranges into offers once, at construction, and Intersect is the common
 * test for every type: it asks the driver for a format and compares the answer with the request.
 * SetMediaType keeps that answer in format_, Active opens the driver's pin with it, Run passes
 * OnFrame to the reads, and Inactive ends them. Property calls take a separate path, where
 * CheckProperty validates the request and builds the record that Get and Set send. The statistics
 * have their own lock because OnFrame updates them while other callers read them.
 */
#include "platform/ksproxy/KsCaptureFilter.h"

#include <algorithm>
#include <cstring>

#include "platform/dshow/Allocator.h"
#include "platform/kernel/KsClient.h"

using platform::com::GetInterface;
using platform::kernel::KsFilter;
using platform::kernel::KsFrame;

namespace {

constexpr LONG ERROR_NOT_READY = 21;
constexpr LONG WAIT_TIMEOUT = 258;
constexpr LONG ERROR_DEVICE_NOT_CONNECTED = 1167;

constexpr ULONG kCapturePin = 0;
constexpr ULONG kQueuedReads = 4;
constexpr LONG kSamples = 3;
// Instance data of a property beyond this is refused.
constexpr DWORD kMaxInstance = 64 * 1024;

constexpr std::size_t kVideoInfoOffset = offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader);
// One offset serves both range layouts, so RangeVideoInfo needs no separate case for palette
// ranges.
static_assert(kVideoInfoOffset == offsetof(KS_DATARANGE_VIDEO_PALETTE, VideoInfo));

// The video info block of a range or format (88 bytes, or 1128 with the
// palette), or null when it has none.
const KS_VIDEOINFOHEADER* RangeVideoInfo(const std::vector<UCHAR>& range, ULONG* length) {
  if (range.size() < sizeof(KS_DATARANGE_VIDEO)) return nullptr;
  const auto* r = reinterpret_cast<const KSDATARANGE*>(range.data());
  // FormatSize must fit in the vector, because the length chosen below relies on it: a palette
  // length is given only when that many bytes are present. The pointer returned points into the
  // vector and lasts no longer than its contents.
  if (!(r->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO) || r->FormatSize > range.size())
    return nullptr;
  *length = r->FormatSize >= sizeof(KS_DATARANGE_VIDEO_PALETTE) ? sizeof(KS_VIDEOINFO)
                                                                : sizeof(KS_VIDEOINFOHEADER);
  return reinterpret_cast<const KS_VIDEOINFOHEADER*>(range.data() + kVideoInfoOffset);
}

// The counterpart of RangeVideoInfo for the driver's answer. Here the info block follows the
// KSDATAFORMAT header directly, while in a range other fields lie between them.
const KS_VIDEOINFOHEADER* FormatVideoInfo(const std::vector<UCHAR>& format, ULONG* length) {
  if (format.size() < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) return nullptr;
  const auto* f = reinterpret_cast<const KSDATAFORMAT*>(format.data());
  if (!(f->Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO) || f->FormatSize > format.size())
    return nullptr;
  *length = f->FormatSize >= sizeof(KS_DATAFORMAT_VIDEOINFO_PALETTE) ? sizeof(KS_VIDEOINFO)
                                                                     : sizeof(KS_VIDEOINFOHEADER);
  return reinterpret_cast<const KS_VIDEOINFOHEADER*>(format.data() + sizeof(KSDATAFORMAT));
}

// A media type with the header of a range or format and its video info block;
// the sample flags come from the range.
bool MakeType(const KSDATAFORMAT& header, const KS_VIDEOINFOHEADER* info, ULONG infoLength,
              const KS_DATARANGE_VIDEO& range, CMediaType* type) {
  *type = CMediaType(&header.MajorFormat);
  type->SetSubtype(&header.SubFormat);
  type->SetFormatType(&header.Specifier);
  type->lSampleSize = header.SampleSize;
  type->bFixedSizeSamples = range.bFixedSizeSamples;
  type->bTemporalCompression = range.bTemporalCompression;
  return type->SetFormat(reinterpret_cast<const BYTE*>(info), infoLength);
}

// The result points into the type's own format block, so it must not be used after the type
// changes or goes away. A null result covers a foreign format type, a missing block and one that
// is too short.
const VIDEOINFOHEADER* TypeVideoInfo(const AM_MEDIA_TYPE& type) {
  if (!(type.formattype == FORMAT_VideoInfo) || !type.pbFormat ||
      type.cbFormat < sizeof(VIDEOINFOHEADER))
    return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

}  // namespace

// Statuses with a close Win32 or COM counterpart are mapped by name; other failures only gain the
// bit 0x10000000, so STATUS_UNSUCCESSFUL, 0xC0000001, becomes 0xD0000001.
HRESULT HresultFromKsStatus(std::int32_t status) {
  switch (status) {
    // NT_SUCCESS accepts a time-out, so without this case the default branch would turn it into
    // S_OK.
    case STATUS_TIMEOUT:
      return HRESULT_FROM_WIN32(WAIT_TIMEOUT);
    case STATUS_BUFFER_OVERFLOW:
      return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    case STATUS_BUFFER_TOO_SMALL:
      return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    case STATUS_NOT_SUPPORTED:
      return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    case STATUS_INVALID_PARAMETER:
      return E_INVALIDARG;
    case STATUS_INSUFFICIENT_RESOURCES:
      return E_OUTOFMEMORY;
    case STATUS_DEVICE_BUSY:
      return HRESULT_FROM_WIN32(ERROR_BUSY);
    case STATUS_PRIVILEGE_NOT_HELD:
      return HRESULT_FROM_WIN32(ERROR_PRIVILEGE_NOT_HELD);
    case STATUS_DEVICE_NOT_READY:
      return HRESULT_FROM_WIN32(ERROR_NOT_READY);
    case STATUS_DEVICE_REMOVED:
    case STATUS_DEVICE_NOT_CONNECTED:
      return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    case STATUS_NO_MATCH:
      return VFW_E_TYPE_NOT_ACCEPTED;
    default:
      // Other failures keep their code, marked as kernel statuses.
      return NT_SUCCESS(status) ? S_OK : HRESULT(std::uint32_t(status) | 0x10000000u);
  }
}

// ---- Capture pin ----------------------------------------------------------------------

CKsCapturePin::CKsCapturePin(CKsCaptureFilter* filter, std::recursive_mutex* lock, KsFilter& camera)
    : CBaseOutputPin("Kernel Streaming capture pin", filter, lock, nullptr, "Capture"),
      camera_(camera) {
  // Without a capture pin both lists stay empty: no type is offered and Intersect refuses every
  // type.
  if (camera_.pinCount() <= kCapturePin) return;
  ranges_ = camera_.dataRanges(kCapturePin);
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    ULONG length = 0;
    const KS_VIDEOINFOHEADER* info = RangeVideoInfo(ranges_[i], &length);
    if (!info) continue;  // only video info formats are offered
    // The range index is stored because skipped ranges shift the positions: if range 0 has no
    // video info and range 1 does, offer 0 refers to range 1.
    Offer offer{CMediaType(), i};
    const auto& range = *reinterpret_cast<const KS_DATARANGE_VIDEO*>(ranges_[i].data());
    if (MakeType(range.DataRange, info, length, range, &offer.type))
      offers_.push_back(std::move(offer));
  }
}

// The read callback captures this pin, so reads must end before its members are destroyed.
CKsCapturePin::~CKsCapturePin() {
  StopStreaming();
}

// Tries the offers in order and returns the first driver format that agrees with the request. The
// outputs are written only on success.
HRESULT CKsCapturePin::Intersect(const CMediaType& type, bool strict, std::vector<UCHAR>* format,
                                 std::size_t* rangeIndex) {
  const VIDEOINFOHEADER* asked = TypeVideoInfo(type);
  if (!asked) return VFW_E_TYPE_NOT_ACCEPTED;
  for (const Offer& offer : offers_) {
    const CMediaType& t = offer.type;
    const VIDEOINFOHEADER* own = TypeVideoInfo(t);
    // Size and frame interval are left out of this comparison on purpose: an offer of another size
    // may still lead to a format the driver accepts.
    if (!(t.majortype == type.majortype) || !(t.subtype == type.subtype) || !own ||
        own->bmiHeader.biBitCount != asked->bmiHeader.biBitCount ||
        own->bmiHeader.biCompression != asked->bmiHeader.biCompression)
      continue;
    // The request is written into a copy, so ranges_ keeps the driver's own values for later
    // calls.
    std::vector<UCHAR> range = ranges_[offer.range];
    auto* r = reinterpret_cast<KS_DATARANGE_VIDEO*>(range.data());
    r->VideoInfoHeader.bmiHeader.biWidth = asked->bmiHeader.biWidth;
    r->VideoInfoHeader.bmiHeader.biHeight = asked->bmiHeader.biHeight;
    // An interval of zero or less leaves the range's own interval in place.
    if (asked->AvgTimePerFrame > 0) r->VideoInfoHeader.AvgTimePerFrame = asked->AvgTimePerFrame;
    std::vector<UCHAR> answer;
    // A refusal ends only this attempt, as a later offer with the same subtype may still fit.
    if (!NT_SUCCESS(camera_.intersect(kCapturePin, range, &answer))) continue;
    ULONG length = 0;
    const KS_VIDEOINFOHEADER* got = FormatVideoInfo(answer, &length);
    if (!got) continue;
    // Success from the driver is not enough: its answer may carry another size than the one asked
    // for, so the fields are compared again.
    const KS_BITMAPINFOHEADER& g = got->bmiHeader;
    const BITMAPINFOHEADER& a = asked->bmiHeader;
    // Frames come top-down: a bottom-up type is not what the pin delivers.
    if (g.biWidth != a.biWidth || g.biHeight != a.biHeight || g.biBitCount != a.biBitCount ||
        g.biCompression != a.biCompression)
      continue;
    // A type about to be connected must carry the driver's byte sizes, since DecideBufferSize
    // takes the buffer size from them. SetFormat is not strict, so its caller may leave them unset
    // and have the driver's values filled in.
    if (strict &&
        (g.biSizeImage != a.biSizeImage ||
         reinterpret_cast<const KSDATAFORMAT*>(answer.data())->SampleSize != type.lSampleSize))
      continue;
    *format = std::move(answer);
    if (rangeIndex) *rangeIndex = offer.range;
    return S_OK;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CKsCapturePin::CheckMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  // With a fixed type the whole type must be equal, not just its size; it still goes through the
  // driver afterwards.
  if (fixed_ && !(*type == *fixed_)) return VFW_E_TYPE_NOT_ACCEPTED;
  std::vector<UCHAR> format;
  return Intersect(*type, true, &format, nullptr);
}

HRESULT CKsCapturePin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (!type) return E_POINTER;
  // A fixed type is the only entry in the list: position 0 gives it, and position 1 already ends
  // the enumeration.
  if (fixed_) {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = *fixed_;
    return S_OK;
  }
  if (position >= int(offers_.size())) return VFW_S_NO_MORE_ITEMS;
  *type = offers_[std::size_t(position)].type;
  return S_OK;
}

// Asks the driver again, because CheckMediaType discards the format it obtained. On a refusal
// format_ keeps its earlier value. The type must not be null.
HRESULT CKsCapturePin::SetMediaType(const CMediaType* type) {
  std::vector<UCHAR> format;
  const HRESULT hr = Intersect(*type, true, &format, nullptr);
  if (FAILED(hr)) return hr;
  format_ = std::move(format);
  return CBaseOutputPin::SetMediaType(type);
}

HRESULT CKsCapturePin::BreakConnect() {
  // format_ belongs to the connection, so it goes when the connection does.
  format_.clear();
  return CBaseOutputPin::BreakConnect();
}

HRESULT CKsCapturePin::SetFormat(const AM_MEDIA_TYPE* type) {
  std::lock_guard g(*m_pLock);
  // Checked before the null case too, so a connected pin can neither gain nor lose its fixed type.
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!type) {
    fixed_.reset();
    return S_OK;
  }
  std::vector<UCHAR> format;
  std::size_t range = 0;
  const HRESULT hr = Intersect(CMediaType(*type), false, &format, &range);
  if (FAILED(hr)) return hr;
  ULONG length = 0;
  // Not null here: Intersect has already found the info block in these same bytes.
  const KS_VIDEOINFOHEADER* info = FormatVideoInfo(format, &length);
  // Built apart from fixed_, so a failure to copy the format block leaves the earlier restriction
  // in force.
  auto fixed = std::make_unique<CMediaType>();
  if (!MakeType(*reinterpret_cast<const KSDATAFORMAT*>(format.data()), info, length,
                *reinterpret_cast<const KS_DATARANGE_VIDEO*>(ranges_[range].data()), fixed.get()))
    return E_OUTOFMEMORY;
  fixed_ = std::move(fixed);
  return S_OK;
}

// Buffers hold one whole frame. A request for 1 buffer is raised to 3, while a request for 8 stays
// at 8.
HRESULT CKsCapturePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  const VIDEOINFOHEADER* info = TypeVideoInfo(m_mt);
  std::int64_t bytes = m_mt.lSampleSize;
  // A type without a fixed sample size falls back on the image size in its video info; if that is
  // zero too, the connection fails.
  if (bytes == 0 && info) bytes = info->bmiHeader.biSizeImage;
  if (bytes <= 0 || bytes > 0x7FFFFFFF) return E_FAIL;
  props->cBuffers = std::max(props->cBuffers, kSamples);
  props->cbBuffer = LONG(bytes);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(props, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed with less than was asked, so the values actually granted decide.
  return actual.cBuffers >= props->cBuffers && actual.cbBuffer >= props->cbBuffer ? S_OK : E_FAIL;
}

HRESULT CKsCapturePin::Active() {
  // The base class goes first, and its work is undone below if the driver's pin does not open.
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  pin_ = camera_.openPin(kCapturePin, format_, &status);
  if (!pin_) {
    CBaseOutputPin::Inactive();
    // No pin was opened, so a status that maps to success must still come out as a failure, hence
    // E_FAIL.
    return FAILED(HresultFromKsStatus(status)) ? HresultFromKsStatus(status) : E_FAIL;
  }
  return S_OK;
}

HRESULT CKsCapturePin::Run(REFERENCE_TIME) {
  // Run needs the pin that Active opened.
  if (!pin_) return VFW_E_NOT_COMMITTED;
  {
    std::lock_guard g(statisticsLock_);
    statistics_ = {};
  }
  // These are reset before the reads start, because OnFrame uses them from its first frame on.
  firstSample_ = true;
  lastDrops_ = 0;
  const NTSTATUS status =
      pin_->run(kQueuedReads, [this](const KsFrame& frame) { return OnFrame(frame); });
  // Running already: the reads go on.
  if (status == STATUS_DEVICE_BUSY) return S_OK;
  return HresultFromKsStatus(status);
}

HRESULT CKsCapturePin::Inactive() {
  // Decommitting first ends a wait for a free sample on the pin's thread.
  const HRESULT hr = CBaseOutputPin::Inactive();
  // Runs whatever the base class returned, so a failure there does not leave the driver's pin
  // open.
  StopStreaming();
  return hr;
}

void CKsCapturePin::StopStreaming() {
  // Both Inactive and the destructor come here; the second call finds no pin and does nothing.
  if (!pin_) return;
  pin_->stop();
  pin_->close();
  pin_.reset();
}

// Handles one completed read. Returning true asks for the reads to go on, false ends them. A
// failed read or a frame that arrives outside the running state is only counted, while a missing
// buffer or a downstream refusal ends the run.
bool CKsCapturePin::OnFrame(const KsFrame& frame) {
  // Raises the chosen counter and records the error under one lock, so Statistics never sees one
  // without the other. A success code leaves the last error as it was.
  auto count = [this](std::uint64_t KsCaptureStatistics::*counter, HRESULT error = S_OK) {
    std::lock_guard g(statisticsLock_);
    ++(statistics_.*counter);
    if (FAILED(error)) statistics_.lastError = error;
  };
  if (frame.status != STATUS_SUCCESS || frame.bytes == 0) {
    count(&KsCaptureStatistics::failedReads);
    return true;
  }
  {
    std::lock_guard g(statisticsLock_);
    // Recorded before the state check, so the count also advances on frames that are not
    // delivered.
    statistics_.cameraDrops = frame.dropCount;
  }
  FILTER_STATE state = State_Stopped;
  // The zero time-out keeps this thread from waiting for a state change to finish.
  m_pFilter->GetState(0, &state);
  if (state != State_Running) {
    count(&KsCaptureStatistics::undelivered);
    return true;
  }

  IMediaSample* sample = nullptr;
  // May wait for a free sample, which is why Inactive decommits before it stops the reads.
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) {
    // Decommitted: the pin is stopping.
    count(&KsCaptureStatistics::undelivered, hr == VFW_E_NOT_COMMITTED ? S_OK : hr);
    return false;
  }
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  // Copies no more than the sample can hold: a frame of 614400 bytes in a sample of 460800 is cut
  // to 460800.
  const LONG bytes = LONG(std::min<std::int64_t>(frame.bytes, sample->GetSize()));
  std::memcpy(buffer, frame.data, std::size_t(bytes));
  sample->SetActualDataLength(bytes);
  if (frame.timeValid) {
    REFERENCE_TIME start = frame.presentationTime, stop = frame.presentationTime + frame.duration;
    sample->SetTime(&start, &stop);
  }
  // Each picture spans one unit of media time: picture 7 runs from 7 to 8.
  LONGLONG first = frame.pictureNumber, next = frame.pictureNumber + 1;
  sample->SetMediaTime(&first, &next);
  sample->SetSyncPoint(1);
  // Compares with the count at the last sample that got this far: 2 then 2 is continuous, 2 then 3
  // is not. Drops seen on undelivered frames therefore mark the next sample.
  sample->SetDiscontinuity(firstSample_ || frame.dropCount != lastDrops_);
  firstSample_ = false;
  lastDrops_ = frame.dropCount;
  hr = Deliver(sample);
  // Gives up the reference from GetDeliveryBuffer, whether or not the delivery succeeded.
  sample->Release();
  if (FAILED(hr)) {
    count(&KsCaptureStatistics::undelivered, hr);
    return false;
  }
  count(&KsCaptureStatistics::delivered);
  // S_FALSE is counted as delivered above, yet ends the reads like a refusal.
  return hr == S_OK;  // S_FALSE: taken, and no more wanted
}

KsCaptureStatistics CKsCapturePin::Statistics() const {
  // The copy is made under the lock, so its counters belong to the same moment.
  std::lock_guard g(statisticsLock_);
  return statistics_;
}

// ---- Filter -----------------------------------------------------------------------------

CKsCaptureFilter::CKsCaptureFilter(KsFilter& camera, IUnknown* outer, HRESULT* hr)
    : CBaseFilter("Kernel Streaming capture filter", outer, &lock_, GUID_NULL),
      camera_(camera),
      pin_(this, &lock_, camera) {
  // An earlier failure in *hr is kept, and hr itself may be null.
  if (hr && SUCCEEDED(*hr) && camera_.pinCount() <= kCapturePin) *hr = VFW_E_NO_CAPTURE_HARDWARE;
}

CKsCaptureFilter::~CKsCaptureFilter() = default;

HRESULT CKsCaptureFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IKsPropertySet) return GetInterface<IKsPropertySet>(this, out);
  return CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

CBasePin* CKsCaptureFilter::GetPin(int n) {
  return n == 0 ? &pin_ : nullptr;
}

// Searches the driver's property sets, then the items of the set found. The error tells an unknown
// set from an unknown item. Neither loop stops at a match, so the last of several duplicates is
// used.
HRESULT CKsCaptureFilter::FindItem(REFGUID set, DWORD id, const KSPROPERTY_ITEM** item) {
  *item = nullptr;
  // The device is asked for its descriptor only when the camera has pins; otherwise the search
  // ends with E_UNEXPECTED.
  const HW_STREAM_DESCRIPTOR* d =
      camera_.pinCount() ? camera_.device().streamDescriptor() : nullptr;
  if (!d) return E_UNEXPECTED;
  const KSPROPERTY_SET* found = nullptr;
  for (ULONG i = 0; i < d->StreamHeader.NumDevPropArrayEntries; ++i)
    if (*d->StreamHeader.DevicePropertiesArray[i].Set == set)
      found = &d->StreamHeader.DevicePropertiesArray[i];
  if (!found) return E_PROP_SET_UNSUPPORTED;
  for (ULONG i = 0; i < found->PropertiesCount; ++i)
    if (found->PropertyItem[i].PropertyId == id) *item = &found->PropertyItem[i];
  return *item ? S_OK : E_PROP_ID_UNSUPPORTED;
}

// Checks shared by Get and Set. The record is filled only after every check has passed, and holds
// the KSPROPERTY followed by the caller's instance bytes.
HRESULT CKsCaptureFilter::CheckProperty(REFGUID set, DWORD id, bool get, void* instance,
                                        DWORD instanceLength, void* data, DWORD dataLength,
                                        DWORD* returned, std::vector<UCHAR>* record) {
  if (returned) *returned = 0;
  // A null pointer is accepted as long as its length is zero.
  if ((!instance && instanceLength) || (!data && dataLength)) return E_POINTER;
  // Comes before the sums below, which this limit keeps small.
  if (instanceLength > kMaxInstance) return E_INVALIDARG;
  const KSPROPERTY_ITEM* item = nullptr;
  const HRESULT hr = FindItem(set, id, &item);
  if (FAILED(hr)) return hr;
  if (!(get ? item->GetSupported : item->SetSupported)) return E_PROP_ID_UNSUPPORTED;
  // MinProperty includes the KSPROPERTY itself: with a 24-byte KSPROPERTY and a minimum of 32, the
  // caller must supply at least 8 instance bytes.
  if (sizeof(KSPROPERTY) + instanceLength < item->MinProperty)
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  if (dataLength < item->MinData) {
    // A get without a buffer asks for the size.
    if (get && dataLength == 0) {
      if (returned) *returned = item->MinData;
      return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    }
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  record->assign(sizeof(KSPROPERTY) + instanceLength, 0);
  auto* property = reinterpret_cast<KSPROPERTY*>(record->data());
  property->Set = set;
  property->Id = id;
  property->Flags = get ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
  if (instanceLength) std::memcpy(record->data() + sizeof(KSPROPERTY), instance, instanceLength);
  return S_OK;
}

HRESULT CKsCaptureFilter::Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength,
                              void* data, DWORD dataLength, DWORD* returned) {
  std::vector<UCHAR> record;
  HRESULT hr =
      CheckProperty(set, id, true, instance, instanceLength, data, dataLength, returned, &record);
  if (FAILED(hr)) return hr;
  ULONG got = 0;
  const NTSTATUS status =
      camera_.getProperty(record.data(), ULONG(record.size()), data, dataLength, &got);
  // Written before the status is examined, so the driver's byte count reaches the caller even when
  // the result is a failure.
  if (returned) *returned = got;
  return HresultFromKsStatus(status);
}

// Nothing is returned but the result code, so CheckProperty gets no place for a byte count.
HRESULT CKsCaptureFilter::Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength,
                              void* data, DWORD dataLength) {
  std::vector<UCHAR> record;
  HRESULT hr =
      CheckProperty(set, id, false, instance, instanceLength, data, dataLength, nullptr, &record);
  if (FAILED(hr)) return hr;
  return HresultFromKsStatus(
      camera_.setProperty(record.data(), ULONG(record.size()), data, dataLength));
}

HRESULT CKsCaptureFilter::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (!support) return E_POINTER;
  *support = 0;
  const KSPROPERTY_ITEM* item = nullptr;
  const HRESULT hr = FindItem(set, id, &item);
  if (FAILED(hr)) return hr;
  if (item->GetSupported) *support |= KSPROPERTY_SUPPORT_GET;
  if (item->SetSupported) *support |= KSPROPERTY_SUPPORT_SET;
  // An item that supports neither direction is reported like an unknown one.
  return *support ? S_OK : E_PROP_ID_UNSUPPORTED;
}
