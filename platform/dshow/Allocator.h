// Media samples and the memory allocator that owns them. A sample goes back to
// its allocator's free list when its last reference is released; GetBuffer
// waits for a free sample (or fails at once with AM_GBF_NOWAIT) and fails with
// VFW_E_NOT_COMMITTED once the allocator is decommitted. The buffers are freed
// when the allocator is decommitted and every sample is back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/dshow/DShow.h"

inline constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHresult(0x80040249);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHresult(0x80040251);

class CMemAllocator;

class CMediaSample final : public IMediaSample {
 public:
  CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size);
  ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override;
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT IsSyncPoint() override;
  HRESULT SetSyncPoint(BOOL sync) override;
  HRESULT IsPreroll() override;
  HRESULT SetPreroll(BOOL preroll) override;
  LONG GetActualDataLength() override;
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT IsDiscontinuity() override;
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

 private:
  friend class CMemAllocator;
  void ResetProperties();

  std::atomic<ULONG> ref_{0};
  CMemAllocator* allocator_;
  BYTE* buffer_;
  LONG size_;
  LONG actual_ = 0;
  bool startValid_ = false, stopValid_ = false, mediaTimeValid_ = false;
  bool syncPoint_ = false, preroll_ = false, discontinuity_ = false;
  REFERENCE_TIME start_ = 0, end_ = 0;
  LONGLONG mediaStart_ = 0, mediaEnd_ = 0;
  AM_MEDIA_TYPE* type_ = nullptr;
};

class CMemAllocator final : public CUnknown, public IMemAllocator {
 public:
  // Objects are created with no reference; the creator adds the first.
  static CMemAllocator* Create();

  QUENFOR_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                    DWORD flags) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

  bool IsCommitted() const;
  int FreeCount() const;  // samples on the free list

 private:
  CMemAllocator();
  ~CMemAllocator() override;
  void FreeBuffers();  // with the lock held, every sample back

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  ALLOCATOR_PROPERTIES props_{};
  bool propertiesSet_ = false;
  bool committed_ = false;
  BYTE* memory_ = nullptr;
  std::vector<CMediaSample*> samples_;  // all samples of the committed buffers
  std::vector<CMediaSample*> free_;
};
