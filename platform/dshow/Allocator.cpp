/*
 * Implements a fixed pool of media samples cut from one block of memory. SetProperties must come
 * before the first Commit, which builds the samples; GetBuffer then takes one from the free list,
 * and the sample's last Release returns it through ReleaseBuffer. Each sample in use holds a
 * reference on the allocator, and mutex_ guards the pool's state. After Decommit the memory goes
 * once the last sample is back.
 */
#include "platform/dshow/Allocator.h"

#include <cstdlib>
#include <new>

#include "platform/dshow/MediaType.h"

// ---- CMediaSample -------------------------------------------------------------

CMediaSample::CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size)
    : allocator_(allocator), buffer_(buffer), size_(size) {}

CMediaSample::~CMediaSample() {
  DeleteMediaType(type_);
}

// Called as a sample returns to the pool, so the next user does not inherit times, flags or a
// format. The buffer's bytes are left as they are.
void CMediaSample::ResetProperties() {
  startValid_ = stopValid_ = mediaTimeValid_ = false;
  syncPoint_ = preroll_ = discontinuity_ = false;
  actual_ = 0;
  DeleteMediaType(type_);
  type_ = nullptr;
}

HRESULT CMediaSample::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMediaSample)
    return platform::com::GetInterface<IMediaSample>(this, out);
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() {
  return ++ref_;
}

ULONG CMediaSample::Release() {
  // The count is kept in a local because ReleaseBuffer may delete this sample, when it is the last
  // one back after a Decommit.
  const ULONG n = --ref_;
  if (n == 0) allocator_->ReleaseBuffer(this);
  return n;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

LONG CMediaSample::GetSize() {
  return size_;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return E_POINTER;
  if (!startValid_) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  // With only a start time set, the end is made up as one unit later: start 400000 gives end
  // 400001. The result is still a success code, so callers that need a real end must compare with
  // VFW_S_NO_STOP_TIME.
  if (!stopValid_) {
    *end = start_ + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *end = end_;
  return S_OK;
}

// A null start clears both times, and an end given without a start is ignored.
HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  startValid_ = start != nullptr;
  stopValid_ = start != nullptr && end != nullptr;
  if (start) start_ = *start;
  if (start && end) end_ = *end;
  return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() {
  return syncPoint_ ? S_OK : S_FALSE;
}
HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
  syncPoint_ = sync != 0;
  return S_OK;
}
HRESULT CMediaSample::IsPreroll() {
  return preroll_ ? S_OK : S_FALSE;
}
HRESULT CMediaSample::SetPreroll(BOOL preroll) {
  preroll_ = preroll != 0;
  return S_OK;
}
HRESULT CMediaSample::IsDiscontinuity() {
  return discontinuity_ ? S_OK : S_FALSE;
}
HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  discontinuity_ = discontinuity != 0;
  return S_OK;
}

LONG CMediaSample::GetActualDataLength() {
  return actual_;
}

HRESULT CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_ = length;
  return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  if (!type_) return S_FALSE;
  *type = CreateMediaType(type_);
  return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  // The old type is dropped first, so when the copy fails the sample is left with none.
  DeleteMediaType(type_);
  type_ = nullptr;
  if (!type) return S_OK;
  type_ = CreateMediaType(type);
  return type_ ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start || !end) return E_POINTER;
  if (!mediaTimeValid_) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  *end = mediaEnd_;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start) {
    mediaTimeValid_ = false;
    return S_OK;
  }
  // Checked before anything is stored, so a refused call leaves the earlier media times in force.
  if (!end) return E_POINTER;
  mediaStart_ = *start;
  mediaEnd_ = *end;
  mediaTimeValid_ = true;
  return S_OK;
}

// ---- CMemAllocator ---------------------------------------------------------------

CMemAllocator* CMemAllocator::Create() {
  return new (std::nothrow) CMemAllocator();
}

CMemAllocator::CMemAllocator() : CUnknown(nullptr) {}

CMemAllocator::~CMemAllocator() {
  std::lock_guard g(mutex_);
  committed_ = false;
  FreeBuffers();
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMemAllocator) return platform::com::GetInterface<IMemAllocator>(this, out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  std::lock_guard g(mutex_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  // Samples still out after a Decommit use the old layout, and a later Commit may take them up
  // again, so the properties stay fixed until all are back.
  if (free_.size() != samples_.size()) return VFW_E_BUFFERS_OUTSTANDING;
  const LONG align = request->cbAlign;
  // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16 and
  // is refused.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0)
    return E_INVALIDARG;
  props_ = *request;
  propertiesSet_ = true;
  *actual = props_;
  return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  std::lock_guard g(mutex_);
  *props = props_;
  return S_OK;
}

HRESULT CMemAllocator::Commit() {
  std::lock_guard g(mutex_);
  if (committed_) return S_OK;
  if (!propertiesSet_ || props_.cBuffers <= 0) return VFW_E_SIZENOTSET;
  // Samples remain here when a Decommit found some still in use; they are then reused, and their
  // sizes still match props_.
  if (samples_.empty()) {
    // Each buffer: prefix, then the data, rounded up to the alignment.
    const std::int64_t align = props_.cbAlign;
    // With prefix 8, data 100 and alignment 16 this is 123 / 16 * 16 = 112, so sample 1 has its
    // prefix at 112 and its data at 120. The prefix is what gets aligned. 64-bit arithmetic keeps
    // the products from overflowing a LONG.
    const std::int64_t stride =
        (std::int64_t(props_.cbPrefix) + props_.cbBuffer + align - 1) / align * align;
    const std::int64_t total = stride * props_.cBuffers;
    const std::int64_t a = align < 16 ? 16 : align;
    // aligned_alloc wants a size that is a multiple of the alignment: three strides of 100 at
    // alignment 1 make 300, rounded up to 304.
    const std::int64_t bytes = (total + a - 1) / a * a;
    memory_ = static_cast<BYTE*>(std::aligned_alloc(std::size_t(a), std::size_t(bytes ? bytes : a)));
    if (!memory_) return E_OUTOFMEMORY;
    for (LONG i = 0; i < props_.cBuffers; ++i) {
      auto* s = new (std::nothrow)
          CMediaSample(this, memory_ + stride * i + props_.cbPrefix, props_.cbBuffer);
      if (!s) {
        FreeBuffers();
        return E_OUTOFMEMORY;
      }
      samples_.push_back(s);
      free_.push_back(s);
    }
  }
  committed_ = true;
  return S_OK;
}

HRESULT CMemAllocator::Decommit() {
  std::lock_guard g(mutex_);
  if (!committed_) return S_OK;
  committed_ = false;
  // Otherwise ReleaseBuffer frees the memory when the last sample returns.
  if (free_.size() == samples_.size()) FreeBuffers();
  // Wakes every thread blocked in GetBuffer, which then gives up with VFW_E_NOT_COMMITTED.
  freed_.notify_all();
  return S_OK;
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                 DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  CMediaSample* s;
  {
    std::unique_lock g(mutex_);
    for (;;) {
      // Tested again after each wake and ahead of the free list, so no sample leaves a decommitted
      // pool.
      if (!committed_) return VFW_E_NOT_COMMITTED;
      if (!free_.empty()) break;
      if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      freed_.wait(g);
    }
    s = free_.back();
    free_.pop_back();
  }
  NonDelegatingAddRef();  // an outstanding sample keeps its allocator
  s->ref_ = 1;
  *sample = s;
  return S_OK;
}

HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* sample) {
  auto* s = static_cast<CMediaSample*>(sample);
  {
    std::lock_guard g(mutex_);
    s->ResetProperties();
    free_.push_back(s);
    // From here on the sample may be gone and must not be touched.
    if (!committed_ && free_.size() == samples_.size()) FreeBuffers();
    freed_.notify_one();
  }
  // Done outside the lock: this may be the last reference, and the destructor locks mutex_ itself.
  NonDelegatingRelease();
  return S_OK;
}

bool CMemAllocator::IsCommitted() const {
  std::lock_guard g(mutex_);
  return committed_;
}

int CMemAllocator::FreeCount() const {
  std::lock_guard g(mutex_);
  return int(free_.size());
}

// The caller holds mutex_ and makes sure no sample is in use, since their buffers point into
// memory_.
void CMemAllocator::FreeBuffers() {
  for (CMediaSample* s : samples_) delete s;
  samples_.clear();
  free_.clear();
  std::free(memory_);
  memory_ = nullptr;
}
