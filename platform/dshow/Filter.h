// Filter and pin base classes.
//
// A pin's references are its filter's (pins live and die with the filter).
// Connection: the output pin's Connect tries its own media types, then the
// receiving pin's, each through CheckConnect, CheckMediaType, SetMediaType,
// the peer's ReceiveConnection and CompleteConnect (which, on an output pin,
// decides the allocator: the peer's if it takes the buffer size, else one of
// ours). A failed step undoes the connection (BreakConnect). Pins connect and
// disconnect only while their filter is stopped.
//
// States: Pause from stopped makes every connected pin active (an output pin
// commits its allocator); Stop makes them inactive (decommits).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/com/Unknown.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/MediaType.h"

// The graph a filter has joined: held and handed back, never called here.
struct IFilterGraph : IUnknown {
 protected:
  ~IFilterGraph() = default;
};

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  // lock: the filter lock, held for state changes and connections.
  CBaseFilter(const char* name, IUnknown* outer, std::recursive_mutex* lock, REFCLSID clsid);

  QUENFOR_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(const char* id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, const char* name) override;
  HRESULT QueryVendorInfo(char** info) override;  // E_NOTIMPL: no vendor text

  bool IsStopped() const { return m_State == State_Stopped; }
  bool IsActive() const { return m_State != State_Stopped; }
  std::recursive_mutex* pStateLock() const { return m_pLock; }

 protected:
  std::recursive_mutex* m_pLock;
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  std::string m_name;  // given by JoinFilterGraph
  IFilterGraph* m_pGraph = nullptr;  // not referenced, as the graph owns the filter
};

class CBasePin : public CUnknown, public IPin {
 public:
  CBasePin(const char* objectName, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT* hr,
           const char* name, PIN_DIRECTION dir);
  ~CBasePin() override;

  QUENFOR_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  ULONG NonDelegatingAddRef() override;   // the filter's
  ULONG NonDelegatingRelease() override;  // the filter's

  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(char** id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;  // E_NOTIMPL: all pins
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // S_OK accepts the type; anything else refuses it.
  virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
  // The pin's preferred types: S_OK with a type, VFW_S_NO_MORE_ITEMS past the end.
  virtual HRESULT GetMediaType(int position, CMediaType* type);
  virtual HRESULT SetMediaType(const CMediaType* type);
  // The peer must have the other direction.
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* receivePin);
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME start);

  bool IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  const CMediaType& CurrentMediaType() const { return m_mt; }
  PIN_DIRECTION Direction() const { return m_dir; }
  const std::string& Name() const { return m_pName; }

 protected:
  HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* partial);
  HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
  HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
  void DropConnection();

  CBaseFilter* m_pFilter;
  std::recursive_mutex* m_pLock;
  std::string m_pName;
  PIN_DIRECTION m_dir;
  IPin* m_Connected = nullptr;
  CMediaType m_mt;
  std::atomic<bool> m_bFlushing{false};
  REFERENCE_TIME m_tStart = 0, m_tStop = 0;
  double m_dRate = 1.0;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char* objectName, CBaseFilter* filter, std::recursive_mutex* lock,
                 HRESULT* hr, const char* name);
  ~CBaseOutputPin() override;

  HRESULT CheckConnect(IPin* pin) override;  // the peer must take samples (IMemInputPin)
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receivePin) override;  // decides the allocator
  HRESULT Active() override;                           // commits the allocator
  HRESULT Inactive() override;                         // decommits it

  // Asks the allocator for the buffer size; S_OK only when it granted enough.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  virtual HRESULT InitAllocator(IMemAllocator** allocator);

  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                            DWORD flags);
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // An output pin receives no stream commands.
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  IMemInputPin* m_pInputPin = nullptr;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const char* objectName, CBaseFilter* filter, std::recursive_mutex* lock,
                HRESULT* hr, const char* name);
  ~CBaseInputPin() override;

  QUENFOR_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;  // E_NOTIMPL: none
  // Checks that samples may be received now (connected, not stopped, not
  // flushing: S_FALSE) and that a sample carrying a new type gets a type the
  // pin accepts (else VFW_E_INVALIDMEDIATYPE). Derived pins process the sample after it.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override;

  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT EndOfStream() override;
  HRESULT BreakConnect() override;
  HRESULT Inactive() override;

  bool IsFlushing() const { return m_bFlushing; }

 protected:
  HRESULT CheckStreaming();

  IMemAllocator* m_pAllocator = nullptr;
  bool m_bReadOnly = false;
};

// Enumerators over a filter's pins and a pin's preferred types.
HRESULT CreatePinEnumerator(CBaseFilter* filter, IEnumPins** out);
HRESULT CreateMediaTypeEnumerator(CBasePin* pin, IEnumMediaTypes** out);
