/*
 * Implements the common behaviour of filters and pins: state changes, connecting, allocator choice
 * and sample delivery, with hooks that concrete pins override. Connect on a pin agrees on a media
 * type with the peer, which checks it again in ReceiveConnection; an output pin then chooses an
 * allocator. Pausing a stopped filter activates its connected pins, which commits the output pins'
 * allocators, and stopping decommits them. Pins have no lifetime of their own: their references
 * count on the filter. State and connections change under the lock passed to the constructors,
 * which must be recursive because these methods call each other while holding it.
 */
#include "platform/dshow/Filter.h"

#include <cstring>
#include <new>

#include "platform/dshow/Allocator.h"

using platform::com::GetInterface;

namespace {

// Cuts by bytes: a 200-byte name keeps its first 127 bytes, with the terminator at index 127.
void CopyName(char (&to)[128], const std::string& from) {
  const std::size_t n = from.size() < 127 ? from.size() : 127;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

char* TaskMemString(const std::string& s) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// ---- Enumerators -------------------------------------------------------------

class CEnumPins final : public CUnknown, public IEnumPins {
 public:
  CEnumPins(CBaseFilter* filter, int position) : CUnknown(nullptr), filter_(filter), pos_(position) {
    // Keeps the filter, and with it the pins, alive as long as the enumerator.
    filter_->AddRef();
  }
  ~CEnumPins() override { filter_->Release(); }

  QUENFOR_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IEnumPins) return GetInterface<IEnumPins>(this, out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
  }

  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (!pins) return E_POINTER;
    // Without fetched the caller could not tell how many of several entries were filled.
    if (!fetched && count > 1) return E_INVALIDARG;
    ULONG n = 0;
    // Reads the live pin count each time. With three pins and pos_ 2, Next(2) gives one pin and
    // S_FALSE.
    while (n < count && pos_ < filter_->GetPinCount()) {
      CBasePin* pin = filter_->GetPin(pos_++);
      pins[n++] = pin;
      pin->AddRef();
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const int left = filter_->GetPinCount() - pos_;
    if (int(count) > left) {
      pos_ += left;
      return S_FALSE;
    }
    pos_ += int(count);
    return S_OK;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumPins** copy) override {
    if (!copy) return E_POINTER;
    auto* e = new (std::nothrow) CEnumPins(filter_, pos_);
    if (!e) return E_OUTOFMEMORY;
    // The new object has no reference yet; this one is the caller's.
    e->NonDelegatingAddRef();
    *copy = e;
    return S_OK;
  }

 private:
  CBaseFilter* filter_;
  int pos_;
};

class CEnumMediaTypes final : public CUnknown, public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pin, int position) : CUnknown(nullptr), pin_(pin), pos_(position) {
    pin_->AddRef();
  }
  ~CEnumMediaTypes() override { pin_->Release(); }

  QUENFOR_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IEnumMediaTypes) return GetInterface<IEnumMediaTypes>(this, out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
  }

  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    if (!types) return E_POINTER;
    if (!fetched && count > 1) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count) {
      CMediaType mt;
      // The end of the list is VFW_S_NO_MORE_ITEMS, a success code, so the test is for S_OK and
      // not SUCCEEDED.
      if (pin_->GetMediaType(pos_, &mt) != S_OK) break;
      ++pos_;
      AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
      if (!copy) break;
      types[n++] = copy;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // A pin has no count of its types, so skipping asks for them one by one and stops at the end.
    for (ULONG i = 0; i < count; ++i) {
      CMediaType mt;
      if (pin_->GetMediaType(pos_, &mt) != S_OK) return S_FALSE;
      ++pos_;
    }
    return S_OK;
  }
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumMediaTypes** copy) override {
    if (!copy) return E_POINTER;
    auto* e = new (std::nothrow) CEnumMediaTypes(pin_, pos_);
    if (!e) return E_OUTOFMEMORY;
    e->NonDelegatingAddRef();
    *copy = e;
    return S_OK;
  }

 private:
  CBasePin* pin_;
  int pos_;
};

}  // namespace

HRESULT CreatePinEnumerator(CBaseFilter* filter, IEnumPins** out) {
  if (!out) return E_POINTER;
  auto* e = new (std::nothrow) CEnumPins(filter, 0);
  if (!e) return E_OUTOFMEMORY;
  e->NonDelegatingAddRef();
  *out = e;
  return S_OK;
}

HRESULT CreateMediaTypeEnumerator(CBasePin* pin, IEnumMediaTypes** out) {
  if (!out) return E_POINTER;
  auto* e = new (std::nothrow) CEnumMediaTypes(pin, 0);
  if (!e) return E_OUTOFMEMORY;
  e->NonDelegatingAddRef();
  *out = e;
  return S_OK;
}

// ---- CBaseFilter -------------------------------------------------------------------

CBaseFilter::CBaseFilter(const char*, IUnknown* outer, std::recursive_mutex* lock, REFCLSID clsid)
    : CUnknown(outer), m_pLock(lock), m_clsid(clsid) {}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
    return GetInterface<IBaseFilter>(this, out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

// Deactivates every connected pin even when one fails, and returns the first failure. The filter
// ends up stopped in any case; a second call finds nothing to deactivate.
HRESULT CBaseFilter::Stop() {
  std::lock_guard g(*m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin->IsConnected()) {
        const HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  m_State = State_Stopped;
  return result;
}

// Only the step from stopped activates pins; coming from running, no pin is called and just the
// state changes.
HRESULT CBaseFilter::Pause() {
  std::lock_guard g(*m_pLock);
  if (m_State == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin->IsConnected()) {
        const HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
  std::lock_guard g(*m_pLock);
  if (m_State == State_Stopped) {
    // Pause takes the same lock again, which the recursive mutex allows, and activates the pins
    // before any of them runs.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  m_tStart = start;
  if (m_State == State_Paused) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin->IsConnected()) {
        const HRESULT hr = pin->Run(start);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = m_State;
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  // No clock is modelled: running without one is what a graph does when told so.
  return clock ? E_NOTIMPL : S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  *clock = nullptr;
  return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
  return CreatePinEnumerator(this, pins);
}

HRESULT CBaseFilter::FindPin(const char* id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* p = GetPin(i);
    if (p->Name() == id) {
      p->AddRef();
      *pin = p;
      return S_OK;
    }
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  CopyName(info->achName, m_name);
  info->pGraph = m_pGraph;
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, const char* name) {
  std::lock_guard g(*m_pLock);
  // Stored without a reference. A null graph, on leaving, also clears the name.
  m_pGraph = graph;
  m_name = graph && name ? name : "";
  return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(char** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  return E_NOTIMPL;
}

// ---- CBasePin -------------------------------------------------------------------------

CBasePin::CBasePin(const char*, CBaseFilter* filter, std::recursive_mutex* lock, HRESULT*,
                   const char* name, PIN_DIRECTION dir)
    : CUnknown(nullptr), m_pFilter(filter), m_pLock(lock), m_pName(name ? name : ""), m_dir(dir) {}

CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IPin) return GetInterface<IPin>(this, out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// Pins are parts of their filter, so a reference to a pin keeps the whole filter alive, and
// releasing the last one can destroy the filter with its pins.
ULONG CBasePin::NonDelegatingAddRef() {
  return m_pFilter->AddRef();
}

ULONG CBasePin::NonDelegatingRelease() {
  return m_pFilter->Release();
}

// type may be null (any type), partly specified (narrows the search) or complete (tried alone).
HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (!receivePin) return E_POINTER;
  std::lock_guard g(*m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
  if (type) {
    const CMediaType partial(*type);
    return AgreeMediaType(receivePin, &partial);
  }
  return AgreeMediaType(receivePin, nullptr);
}

// Tries this pin's own types in round 0, then the peer's in round 1, and stops at the first that
// connects. An enumerator that cannot be had is passed over. The result keeps the last failure
// that says more than that no type fitted.
HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* partial) {
  if (partial && !partial->IsPartiallySpecified()) return AttemptConnection(receivePin, partial);
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int round = 0; round < 2; ++round) {
    IEnumMediaTypes* types = nullptr;
    const HRESULT hr =
        round == 0 ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
    if (FAILED(hr) || !types) continue;
    const HRESULT tried = TryMediaTypes(receivePin, partial, types);
    types->Release();
    if (SUCCEEDED(tried)) return S_OK;
    if (tried != VFW_E_NO_ACCEPTABLE_TYPES) last = tried;
  }
  return last;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial,
                                IEnumMediaTypes* types) {
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* t = nullptr;
    ULONG got = 0;
    if (types->Next(1, &t, &got) != S_OK || got != 1) break;
    const CMediaType mt(*t);
    DeleteMediaType(t);
    if (partial && !mt.MatchesPartial(partial)) continue;
    const HRESULT hr = AttemptConnection(receivePin, &mt);
    if (SUCCEEDED(hr)) return hr;
    last = hr;
  }
  // A refused type is the normal case while searching, so it is reported as nothing found;
  // AgreeMediaType then keeps a more telling error from the other round, if there is one.
  return last == VFW_E_TYPE_NOT_ACCEPTED ? VFW_E_NO_ACCEPTABLE_TYPES : last;
}

// Puts the pin back to unconnected: releases the peer, lets BreakConnect drop what the subclass
// acquired, and empties the type. Callers hold the lock.
void CBasePin::DropConnection() {
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  BreakConnect();
  m_mt = CMediaType();
}

// Runs one complete attempt with one type and undoes this pin's part on failure, so that the
// search can go on with the next type.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    // An override of CheckConnect may already have taken something, as the output pin does with
    // the peer's IMemInputPin.
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(type);
  // S_FALSE is a refusal too.
  if (hr != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_Connected = receivePin;
  m_Connected->AddRef();
  hr = SetMediaType(type);
  if (SUCCEEDED(hr)) {
    hr = receivePin->ReceiveConnection(this, type);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // The peer has accepted and may hold a reference to this pin, so it must be told; hr keeps
      // the error of CompleteConnect.
      receivePin->Disconnect();
    }
  }
  DropConnection();
  return FAILED(hr) ? hr : E_FAIL;
}

// The peer's half of AttemptConnection, with the same order of steps. It checks its own state and
// the type itself, since the connector has checked only its own side.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  std::lock_guard g(*m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  const CMediaType mt(*type);
  if (CheckMediaType(&mt) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_Connected = connector;
  m_Connected->AddRef();
  hr = SetMediaType(&mt);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (FAILED(hr)) {
    DropConnection();
    return hr;
  }
  return S_OK;
}

// Undoes this end only; S_FALSE says there was nothing to undo.
HRESULT CBasePin::Disconnect() {
  std::lock_guard g(*m_pLock);
  if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
  if (!m_Connected) return S_FALSE;
  DropConnection();
  return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  std::lock_guard g(*m_pLock);
  *pin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  std::lock_guard g(*m_pLock);
  if (!m_Connected) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = m_pFilter;
  m_pFilter->AddRef();
  info->dir = m_dir;
  CopyName(info->achName, m_pName);
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryId(char** id) {
  if (!id) return E_POINTER;
  *id = TaskMemString(m_pName);
  return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  const CMediaType mt(*type);
  return CheckMediaType(&mt) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  return CreateMediaTypeEnumerator(this, types);
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) {
  return E_NOTIMPL;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_tStart = start;
  m_tStop = stop;
  m_dRate = rate;
  return S_OK;
}

// By default a pin proposes no types of its own; a connection then depends on the peer's list or a
// complete type given to Connect.
HRESULT CBasePin::GetMediaType(int position, CMediaType*) {
  return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type) {
  m_mt = *type;
  return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION dir;
  const HRESULT hr = pin->QueryDirection(&dir);
  if (FAILED(hr)) return hr;
  return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// BreakConnect also runs after a failed attempt, so overrides must cope with state that was never
// set up.
HRESULT CBasePin::BreakConnect() {
  return S_OK;
}
HRESULT CBasePin::CompleteConnect(IPin*) {
  return S_OK;
}
HRESULT CBasePin::Active() {
  return S_OK;
}
HRESULT CBasePin::Inactive() {
  return S_OK;
}
HRESULT CBasePin::Run(REFERENCE_TIME) {
  return S_OK;
}

// ---- CBaseOutputPin -------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter,
                               std::recursive_mutex* lock, HRESULT* hr, const char* name)
    : CBasePin(objectName, filter, lock, hr, name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  IMemInputPin* input = nullptr;
  hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  if (FAILED(hr)) return E_NOINTERFACE;
  // A pointer left from an earlier check is released before it is replaced; QueryInterface has
  // already added the reference for the new one.
  if (m_pInputPin) m_pInputPin->Release();
  m_pInputPin = input;
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    // Decommitting first fails any GetBuffer that is waiting; the peer may hold its own reference,
    // so Release alone would not do that.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  if (!pin) return VFW_E_NOT_CONNECTED;
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES props{};
  pin->GetAllocatorRequirements(&props);  // E_NOTIMPL: no requirements
  // An alignment of 1 puts no constraint on the address; 0 would not be a valid request.
  if (props.cbAlign <= 0) props.cbAlign = 1;

  // The peer's allocator first, then one of ours.
  HRESULT hr = pin->GetAllocator(allocator);
  if (SUCCEEDED(hr)) {
    // An allocator counts as chosen only when its size is settled and the peer has been notified;
    // failing at either step moves on to the next one.
    hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*allocator, 0);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  hr = InitAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr)) {
      hr = pin->NotifyAllocator(*allocator, 0);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
  CMemAllocator* a = CMemAllocator::Create();
  if (!a) return E_OUTOFMEMORY;
  a->NonDelegatingAddRef();
  *allocator = a;
  return S_OK;
}

HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

// Decommitting makes a GetBuffer that is waiting for a free sample fail, so the streaming thread
// can end.
HRESULT CBaseOutputPin::Inactive() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                          REFERENCE_TIME* end, DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->GetBuffer(sample, start, end, flags);
}

// Passes the peer's answer on. S_FALSE, which a flushing input pin gives, means to stop sending,
// so test for S_OK.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  // Stream events go to the peer's IPin, samples to its IMemInputPin.
  return m_Connected ? m_Connected->EndOfStream() : VFW_E_NOT_CONNECTED;
}
HRESULT CBaseOutputPin::DeliverBeginFlush() {
  return m_Connected ? m_Connected->BeginFlush() : VFW_E_NOT_CONNECTED;
}
HRESULT CBaseOutputPin::DeliverEndFlush() {
  return m_Connected ? m_Connected->EndFlush() : VFW_E_NOT_CONNECTED;
}
HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return m_Connected ? m_Connected->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// ---- CBaseInputPin --------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(const char* objectName, CBaseFilter* filter,
                             std::recursive_mutex* lock, HRESULT* hr, const char* name)
    : CBasePin(objectName, filter, lock, hr, name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMemInputPin) return GetInterface<IMemInputPin>(this, out);
  return CBasePin::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  std::lock_guard g(*m_pLock);
  if (!m_pAllocator) {
    CMemAllocator* a = CMemAllocator::Create();
    if (!a) return E_OUTOFMEMORY;
    a->NonDelegatingAddRef();
    m_pAllocator = a;
  }
  // A second reference, for the caller; the first belongs to m_pAllocator.
  m_pAllocator->AddRef();
  *allocator = m_pAllocator;
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return E_POINTER;
  std::lock_guard g(*m_pLock);
  // Added before the old one is released, because the output pin may hand back the very allocator
  // this pin already holds, whose last reference could otherwise go.
  allocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = allocator;
  m_bReadOnly = readOnly != 0;
  return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
  return E_NOTIMPL;
}

// The order decides the answer: not connected, then stopped, then flushing. S_FALSE for flushing
// is a success code, so callers compare with S_OK. Paused counts as streaming.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  if (m_pFilter->IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  return S_OK;
}

// Does only the common checks; an override should call this first and use the sample only on S_OK.
HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE* type = nullptr;
  // A sample carries a type only when the format changes from here on; the copy is freed before
  // the check can return.
  if (sample->GetMediaType(&type) == S_OK && type) {
    const CMediaType mt(*type);
    DeleteMediaType(type);
    if (CheckMediaType(&mt) != S_OK) return VFW_E_INVALIDMEDIATYPE;
  }
  return S_OK;
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  // Stops at the first sample not answered with S_OK: when the third of five gives S_FALSE,
  // processed is 2 and the result S_FALSE.
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

// S_OK says that Receive may block, the careful default; S_FALSE would promise that it does not.
HRESULT CBaseInputPin::ReceiveCanBlock() {
  return S_OK;
}

// From here until EndFlush, Receive answers S_FALSE while streaming, so that samples under way are
// refused.
HRESULT CBaseInputPin::BeginFlush() {
  m_bFlushing = true;
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  m_bFlushing = false;
  return S_OK;
}

HRESULT CBaseInputPin::EndOfStream() {
  // Being stopped or flushing is no error here; only a missing connection is.
  return CheckStreaming() == VFW_E_NOT_CONNECTED ? VFW_E_NOT_CONNECTED : S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  // A flush cut short by stopping must not block the next run.
  m_bFlushing = false;
  if (m_pAllocator) m_pAllocator->Decommit();
  return S_OK;
}
