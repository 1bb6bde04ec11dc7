// Filters for tests: a source with one output pin that delivers frames (and,
// when asked, answers a Kernel Streaming property), a sink with one input pin
// that records what it receives, and a copying transform (times included).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dshow/Allocator.h"
#include "platform/dshow/Filter.h"
#include "platform/dshow/Transform.h"

namespace dshow_test {

using platform::com::GetInterface;

// Creates an object of type T with one reference held by the returned handle.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  // Objects start without a reference of their own, so this first one is what keeps the object
  // alive, and the matching release in the destructor can delete it.
  explicit Ref(T* object) : p(object) {
    if (p) p->NonDelegatingAddRef();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) p->NonDelegatingRelease();
  }
  void reset(T* object = nullptr) {
    // The new object is referenced before the old one is released. If both are the same object
    // with a count of 1, it goes to 2 and back to 1; the other order would delete it in between.
    if (object) object->NonDelegatingAddRef();
    if (p) p->NonDelegatingRelease();
    p = object;
  }
  T* operator->() const { return p; }
  T* get() const { return p; }
};

class TestSource;

// The output end of the source. Its type list decides both what it offers and what it accepts, and
// its buffer size is settled with the allocator when a connection is made.
class TestSourcePin final : public CBaseOutputPin {
 public:
  TestSourcePin(CBaseFilter* filter, std::recursive_mutex* lock, std::vector<CMediaType> types,
                LONG bufferSize)
      : CBaseOutputPin("test source pin", filter, lock, nullptr, "Capture"),
        types_(std::move(types)),
        bufferSize_(bufferSize) {}

  HRESULT CheckMediaType(const CMediaType* type) override {
    for (const CMediaType& t : types_)
      if (t == *type && t.subtype == type->subtype) return S_OK;
    // S_FALSE means refusal although it is a success code, so a caller has to compare with S_OK
    // and not use SUCCEEDED.
    return S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position < 0) return E_INVALIDARG;
    // Running past the list is a normal end, not an error. With two types, positions 0 and 1 are
    // answered and 2 gives VFW_S_NO_MORE_ITEMS.
    if (position >= int(types_.size())) return VFW_S_NO_MORE_ITEMS;
    *type = types_[std::size_t(position)];
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
    props->cBuffers = 2;
    props->cbBuffer = bufferSize_;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(props, &actual);
    if (FAILED(hr)) return hr;
    // SetProperties may succeed with other values than requested, so the granted size is checked
    // as well; a smaller buffer would cut the frames.
    return actual.cbBuffer >= bufferSize_ ? S_OK : E_FAIL;
  }

 private:
  std::vector<CMediaType> types_;
  LONG bufferSize_;
};

// An input pin that takes any type and is left unconnected.
class IdleInputPin final : public CBaseInputPin {
 public:
  IdleInputPin(CBaseFilter* filter, std::recursive_mutex* lock)
      : CBaseInputPin("idle input pin", filter, lock, nullptr, "Idle") {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
};

// A source: one output pin offering `types` (after an unconnected input pin
// when inputPin is set); optionally IKsPropertySet with one property answered
// by `property`.
class TestSource final : public CBaseFilter, public IKsPropertySet {
 public:
  using PropertyHandler =
      std::function<HRESULT(REFGUID set, DWORD id, void* data, DWORD length, DWORD* returned)>;

  TestSource(std::vector<CMediaType> types, LONG bufferSize, bool inputPin = false)
      : CBaseFilter("test source", nullptr, &lock_, GUID_NULL),
        pin_(this, &lock_, std::move(types), bufferSize),
        input_(this, &lock_),
        hasInput_(inputPin) {}

  QUENFOR_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // The interface exists only while a handler is set. Assign property before anything queries
    // for it, since Get calls the handler without a check.
    if (iid == IID_IKsPropertySet && property) return GetInterface<IKsPropertySet>(this, out);
    return CBaseFilter::NonDelegatingQueryInterface(iid, out);
  }

  // Has to agree with GetPin: with the idle input present, that pin is number 0 and the output
  // moves to 1.
  int GetPinCount() override { return hasInput_ ? 2 : 1; }
  CBasePin* GetPin(int n) override {
    // The cast gives the two branches a common pointer type; the pin classes are siblings and
    // don't convert to each other.
    if (hasInput_) return n == 0 ? static_cast<CBasePin*>(&input_) : n == 1 ? &pin_ : nullptr;
    return n == 0 ? &pin_ : nullptr;
  }
  TestSourcePin* Pin() { return &pin_; }

  HRESULT Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_NOTIMPL; }
  HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD length,
              DWORD* returned) override {
    // Counted before the handler runs, so failed requests are included.
    ++propertyCalls;
    return property(set, id, data, length, returned);
  }
  HRESULT QuerySupported(REFGUID, DWORD, DWORD* support) override {
    *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }

  // One sample: the bytes, then the properties set by `setup`.
  HRESULT Deliver(const std::vector<BYTE>& bytes,
                  const std::function<void(IMediaSample*)>& setup = {}) {
    IMediaSample* sample = nullptr;
    // On success this function owns one reference to the sample and gives it back after delivery,
    // whatever the result; on failure there is nothing to release.
    HRESULT hr = pin_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // Data longer than the buffer is cut: 10 bytes into a buffer of 8 sends 8.
    const std::size_t n = std::min<std::size_t>(bytes.size(), std::size_t(sample->GetSize()));
    std::memcpy(p, bytes.data(), n);
    // The buffer may be larger than the data, and the receiver reads only the actual length.
    sample->SetActualDataLength(LONG(n));
    // Runs last before delivery, so it can add times and flags and even override the length set
    // above.
    if (setup) setup(sample);
    hr = pin_.Deliver(sample);
    sample->Release();
    return hr;
  }

  PropertyHandler property;  // null: no IKsPropertySet
  int propertyCalls = 0;

 private:
  // Declared before the pins, so it is constructed before them and destroyed after them; both hold
  // its address.
  std::recursive_mutex lock_;
  TestSourcePin pin_;
  IdleInputPin input_;
  bool hasInput_;
};

// A copy that stays valid after the sample returns to its allocator. size is the buffer's
// capacity, while bytes has the length of the actual data. The start and stop values mean
// something only if the result stored with them is a success.
struct ReceivedSample {
  std::vector<BYTE> bytes;
  LONG size = 0;
  HRESULT timeResult = S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT mediaTimeResult = S_OK;
  LONGLONG mediaStart = 0, mediaStop = 0;
  bool sync = false, preroll = false, discontinuity = false;
  // Empty unless the sample itself carried a media type, as it does when the format changes.
  std::optional<CMediaType> type;
};

class TestSink;

// Its methods are defined after TestSink, because they use that class's members and need it
// complete.
class TestSinkPin final : public CBaseInputPin {
 public:
  TestSinkPin(TestSink* sink, std::recursive_mutex* lock);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT Receive(IMediaSample* sample) override;

 private:
  // Not owned. The pin is a member of this sink, so the pointer can't outlive its target.
  TestSink* sink_;
};

// A sink: one input pin accepting the types `accept` allows (all when null);
// keeps a copy of every sample.
class TestSink final : public CBaseFilter {
 public:
  TestSink() : CBaseFilter("test sink", nullptr, &lock_, GUID_NULL), pin_(this, &lock_) {}

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
  TestSinkPin* Pin() { return &pin_; }

  // Returns a copy made under the lock, so a test can look through it while another thread goes on
  // delivering.
  std::vector<ReceivedSample> Samples() {
    std::lock_guard g(samplesLock_);
    return samples_;
  }
  // Waits (real time) until `count` samples have come; false when they did not.
  bool WaitForSamples(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock g(samplesLock_);
    // The condition is tested before waiting, so samples that came earlier count, and again on
    // each wakeup. At the time limit its final value is the result.
    return received_.wait_for(g, limit, [&] { return samples_.size() >= count; });
  }

  std::function<bool(const CMediaType&)> accept;
  std::vector<CMediaType> offered;  // types the sink's pin proposes
  std::size_t enough = 0;           // from this many samples on, Receive answers S_FALSE

 private:
  friend class TestSinkPin;
  std::recursive_mutex lock_;
  TestSinkPin pin_;
  // Guards only the sample list and is separate from the filter lock, so a waiting test doesn't
  // hold up the filter's other work.
  std::mutex samplesLock_;
  std::condition_variable received_;
  std::vector<ReceivedSample> samples_;
};

inline TestSinkPin::TestSinkPin(TestSink* sink, std::recursive_mutex* lock)
    : CBaseInputPin("test sink pin", sink, lock, nullptr, "In"), sink_(sink) {}

inline HRESULT TestSinkPin::CheckMediaType(const CMediaType* type) {
  // Without an accept function the first test is already true and the function is not called.
  return !sink_->accept || sink_->accept(*type) ? S_OK : S_FALSE;
}

inline HRESULT TestSinkPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position >= int(sink_->offered.size())) return VFW_S_NO_MORE_ITEMS;
  *type = sink_->offered[std::size_t(position)];
  return S_OK;
}

inline HRESULT TestSinkPin::Receive(IMediaSample* sample) {
  // The base class checks first whether the pin can take data now. Any answer but S_OK, S_FALSE
  // included, is passed back and the sample is not recorded.
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  ReceivedSample r;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  r.size = sample->GetSize();
  r.bytes.assign(p, p + sample->GetActualDataLength());
  r.timeResult = sample->GetTime(&r.start, &r.stop);
  r.mediaTimeResult = sample->GetMediaTime(&r.mediaStart, &r.mediaStop);
  r.sync = sample->IsSyncPoint() == S_OK;
  r.preroll = sample->IsPreroll() == S_OK;
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  AM_MEDIA_TYPE* t = nullptr;
  if (sample->GetMediaType(&t) == S_OK && t) {
    r.type = CMediaType(*t);
    // GetMediaType handed over an allocated copy. The record has made its own by now, so this one
    // is freed here.
    DeleteMediaType(t);
  }
  // Taken only after the copying is finished, which keeps the time under the lock short. It is
  // held to the end, since the return line reads the list again.
  std::lock_guard g(sink_->samplesLock_);
  sink_->samples_.push_back(std::move(r));
  sink_->received_.notify_all();
  // The sample that reaches the limit is still recorded: with enough at 3, the third is stored and
  // answered with S_FALSE, which tells the sender to stop. Zero turns the limit off.
  return sink_->enough && sink_->samples_.size() >= sink_->enough ? S_FALSE : S_OK;
}

// A transform that copies each sample and accepts any type on its input;
// its output offers the input's type.
class TestCopyFilter final : public CTransformFilter {
 public:
  TestCopyFilter() : CTransformFilter("copy", nullptr, GUID_NULL) {}

  HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    // Only the subtype has to match; differences in the format block are not looked at.
    return in->subtype == out->subtype ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    // The single type offered is the one agreed on the input pin, so it is meaningful only once
    // that pin is connected.
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    *type = InputPin()->CurrentMediaType();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override {
    props->cBuffers = 1;
    // The output buffer takes its size from the input type, so a type with too small an
    // lSampleSize leads to shortened copies in Transform.
    props->cbBuffer = LONG(InputPin()->CurrentMediaType().lSampleSize);
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(props, &actual);
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    // Called before the drop check, so dropped samples are seen too.
    if (seen) seen(in);
    // S_FALSE makes the base class skip delivery of this output sample without treating it as an
    // error.
    if (drop) return S_FALSE;
    BYTE *s = nullptr, *d = nullptr;
    in->GetPointer(&s);
    out->GetPointer(&d);
    // Limited by the room in the output buffer: 100 bytes of input into 80 bytes of space copies
    // 80.
    const LONG n = std::min(in->GetActualDataLength(), out->GetSize());
    std::memcpy(d, s, std::size_t(n));
    out->SetActualDataLength(n);
    REFERENCE_TIME start, stop;
    // The times are copied only on S_OK, because otherwise the local variables may not have been
    // filled in. The media times below follow the same rule.
    if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
    LONGLONG mediaStart, mediaStop;
    if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
      out->SetMediaTime(&mediaStart, &mediaStop);
    return S_OK;
  }

  bool drop = false;
  std::function<void(IMediaSample*)> seen;  // called with each input sample
};

}  // namespace dshow_test
