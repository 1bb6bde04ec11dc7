// A DirectShow capture filter over a camera filter hosted by the stream-class
// host (platform/kernel): what the system's Kernel Streaming proxy is to a
// capture driver, for the filters of a capture graph.
//
// Its one output pin, "Capture", is the camera filter's capture pin (pin 0). It
// offers each video data range of that pin as a media type (the range's own
// size and frame interval; the format block is the range's video info header,
// with the palette for 8-bit formats) and accepts a type of another size or
// frame interval when the driver's data intersection takes it. SetFormat
// restricts the pin to one such type, completed by the driver.
//
// States: Pause opens the driver's pin in the connected format (the driver
// programs the camera), Run starts its reads, Stop stops and closes it. Every
// frame the driver completes while the filter runs is copied into a media
// sample and delivered: times from the pin's master clock (start = presentation
// time, stop = start + duration), the picture number as media time, a sync
// point, a discontinuity on the first sample of a run and after the camera
// dropped frames. Reads that fail or bring no data deliver nothing. A
// downstream pin that refuses a sample, or takes one and answers S_FALSE (no
// more), ends the delivery until the next run.
//
// IKsPropertySet reaches the camera filter's device properties: the property
// record is a KSPROPERTY with the caller's instance data after it. Sets and
// items the driver does not report, and records or buffers below the item's
// minimum sizes, are refused here, as the class would.
//
// The camera filter must be started before the filter is made and must
// outlive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dshow/Filter.h"

namespace platform::kernel {
class KsFilter;
class KsPin;
struct KsFrame;
}  // namespace platform::kernel
struct KSPROPERTY_ITEM;

inline constexpr HRESULT VFW_E_NO_CAPTURE_HARDWARE = MakeHresult(0x80040218);

// A kernel status as a result code: success codes give S_OK, except the
// time-out of a wait.
HRESULT HresultFromKsStatus(std::int32_t status);

// What the capture pin did since it last ran.
struct KsCaptureStatistics {
  std::uint64_t delivered = 0;    // samples delivered downstream
  std::uint64_t undelivered = 0;  // frames read while paused, or refused downstream
  std::uint64_t failedReads = 0;  // reads completed with a failure or without data
  LONGLONG cameraDrops = 0;       // frames the camera dropped (the driver's count)
  HRESULT lastError = S_OK;       // the failure that ended the delivery
};

class CKsCaptureFilter;

class CKsCapturePin final : public CBaseOutputPin {
 public:
  CKsCapturePin(CKsCaptureFilter* filter, std::recursive_mutex* lock,
                platform::kernel::KsFilter& camera);
  ~CKsCapturePin() override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT BreakConnect() override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Run(REFERENCE_TIME start) override;

  // The pin then offers only this type: one of its types at the size and frame
  // interval of `type`, the rest as the driver gives it. Null offers every
  // range again. Only while unconnected (VFW_E_ALREADY_CONNECTED).
  HRESULT SetFormat(const AM_MEDIA_TYPE* type);
  int RangeCount() const { return int(offers_.size()); }
  KsCaptureStatistics Statistics() const;

 private:
  struct Offer {
    CMediaType type;
    std::size_t range;  // in ranges_
  };
  // The driver's format for `type`; strict: the type's sizes must be the
  // driver's, else only its size and interval are asked for.
  HRESULT Intersect(const CMediaType& type, bool strict, std::vector<UCHAR>* format,
                    std::size_t* range);
  bool OnFrame(const platform::kernel::KsFrame& frame);
  void StopStreaming();

  platform::kernel::KsFilter& camera_;
  std::vector<std::vector<UCHAR>> ranges_;
  std::vector<Offer> offers_;
  std::unique_ptr<CMediaType> fixed_;  // SetFormat's type
  std::vector<UCHAR> format_;          // of the connection
  std::unique_ptr<platform::kernel::KsPin> pin_;
  bool firstSample_ = true;
  LONGLONG lastDrops_ = 0;
  mutable std::mutex statisticsLock_;
  KsCaptureStatistics statistics_;
};

class CKsCaptureFilter final : public CBaseFilter, public IKsPropertySet {
 public:
  // *hr: VFW_E_NO_CAPTURE_HARDWARE when the camera filter has no started capture pin.
  CKsCaptureFilter(platform::kernel::KsFilter& camera, IUnknown* outer, HRESULT* hr);
  ~CKsCaptureFilter() override;

  QUENFOR_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  CKsCapturePin* Pin() { return &pin_; }

  // IKsPropertySet
  HRESULT Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
              DWORD dataLength) override;
  HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
              DWORD dataLength, DWORD* returned) override;
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

 private:
  // The item of a device property set the driver reports.
  HRESULT FindItem(REFGUID set, DWORD id, const KSPROPERTY_ITEM** item);
  // Checks the request against the item and builds its property record.
  HRESULT CheckProperty(REFGUID set, DWORD id, bool get, void* instance, DWORD instanceLength,
                        void* data, DWORD dataLength, DWORD* returned, std::vector<UCHAR>* record);

  std::recursive_mutex lock_;
  platform::kernel::KsFilter& camera_;
  CKsCapturePin pin_;
};
