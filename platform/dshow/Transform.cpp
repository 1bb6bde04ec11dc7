/*
 * Connects one input pin to one output pin through a filter that supplies the actual transform.
 * The pins hold little logic: they combine the base class behaviour with a call to the filter, and
 * the order of the two differs from method to method. Samples arrive at the input pin, pass
 * through CTransformFilter::Receive, which obtains an output buffer and calls Transform, and leave
 * by the output pin. Stream events take the same route. Two locks are involved: m_csFilter guards
 * state changes and m_csReceive is held for the length of one sample, which lets Stop wait for it.
 */
#include "platform/dshow/Transform.h"

// ---- Input pin -------------------------------------------------------------------

CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter,
                                       HRESULT* hr, const char* name)
    : CBaseInputPin(objectName, filter, filter->pStateLock(), hr, name),
      m_pTransformFilter(filter) {}

// The filter can veto first; the base class check runs only if it does not fail.
HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
  return FAILED(hr) ? hr : CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
  const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
  return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(receivePin);
}

// Any result other than S_OK refuses the type, S_FALSE included. With the output already
// connected, the new input type must also fit the type in use there, or the running connection
// would carry something the filter cannot produce.
HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
  const HRESULT hr = m_pTransformFilter->CheckInputType(type);
  if (hr != S_OK) return hr;
  CTransformOutputPin* out = m_pTransformFilter->OutputPin();
  if (out->IsConnected()) return m_pTransformFilter->CheckTransform(type, &out->CurrentMediaType());
  return S_OK;
}

// The pin takes the type first, so the filter is told only about a type the base class accepted.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* type) {
  const HRESULT hr = CBaseInputPin::SetMediaType(type);
  return FAILED(hr) ? hr : m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

// Anything but S_OK from the base class, even a success code such as S_FALSE, means the sample is
// not to be processed; the code goes back upstream unchanged.
HRESULT CTransformInputPin::Receive(IMediaSample* sample) {
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_pTransformFilter->Receive(sample);
}

HRESULT CTransformInputPin::EndOfStream() {
  const HRESULT hr = CBaseInputPin::EndOfStream();
  return FAILED(hr) ? hr : m_pTransformFilter->EndOfStream();
}

// The base class result is not looked at, so the flush reaches the filter, and through it the
// downstream side, in any case. EndFlush does the same, which keeps the two paired.
HRESULT CTransformInputPin::BeginFlush() {
  CBaseInputPin::BeginFlush();
  return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
  CBaseInputPin::EndFlush();
  return m_pTransformFilter->EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  CBasePin::NewSegment(start, stop, rate);
  return m_pTransformFilter->NewSegment(start, stop, rate);
}

// ---- Output pin ------------------------------------------------------------------

CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter,
                                         HRESULT* hr, const char* name)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), hr, name),
      m_pTransformFilter(filter) {}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
  return FAILED(hr) ? hr : CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

// The reverse of the input pin's order: the base class completes its part first, and the filter's
// hook runs only if that succeeded.
HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
  const HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
  return FAILED(hr) ? hr : m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
}

// Output types can only be judged against an input type, so without a connected input each one is
// refused.
HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
  CTransformInputPin* in = m_pTransformFilter->InputPin();
  if (!in->IsConnected()) return E_UNEXPECTED;
  return m_pTransformFilter->CheckTransform(&in->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type) {
  const HRESULT hr = CBaseOutputPin::SetMediaType(type);
  return FAILED(hr) ? hr : m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
  if (!m_pTransformFilter->InputPin()->IsConnected()) return E_UNEXPECTED;
  return m_pTransformFilter->GetMediaType(position, type);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                              ALLOCATOR_PROPERTIES* props) {
  return m_pTransformFilter->DecideBufferSize(allocator, props);
}

// ---- Filter -------------------------------------------------------------------------

CTransformFilter::CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid) {
  HRESULT hr = S_OK;
  // Both pins are made here and live as long as the filter, so InputPin() and OutputPin() can be
  // used without a null check. Each pin points back to the filter without owning it.
  m_pInput = new CTransformInputPin("Transform input pin", this, &hr, "XForm In");
  m_pOutput = new CTransformOutputPin("Transform output pin", this, &hr, "XForm Out");
}

CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

CBasePin* CTransformFilter::GetPin(int n) {
  // The cast gives the conditional a common type, since the two pin classes are unrelated
  // pointers. Other values of n give null.
  return n == 0 ? static_cast<CBasePin*>(m_pInput) : n == 1 ? m_pOutput : nullptr;
}

// The order matters. Receive may hold m_csReceive while it waits for an output buffer, so taking
// that lock before the base class Stop would wait for a thread that nothing wakes. Once Stop has
// run, the lock is taken only to wait until that Receive has left.
HRESULT CTransformFilter::Stop() {
  std::lock_guard g(m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // Decommitting ends a wait for an output buffer; then no sample is in flight.
  const HRESULT hr = CBaseFilter::Stop();
  std::lock_guard r(m_csReceive);
  return hr;
}

// The four default hooks accept everything; a transform overrides those it needs.
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) {
  return S_OK;
}
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) {
  return S_OK;
}
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) {
  return S_OK;
}
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) {
  return S_OK;
}

// Handles one sample from start to end under m_csReceive. Transform's result decides what follows:
// S_OK delivers the buffer, S_FALSE drops it but reports S_OK so that upstream keeps sending, and
// other codes are returned as they are.
HRESULT CTransformFilter::Receive(IMediaSample* sample) {
  std::lock_guard r(m_csReceive);
  if (!m_pOutput->IsConnected()) return S_OK;  // nowhere to deliver to
  IMediaSample* out = nullptr;
  // Can block until a buffer is free. On failure there is no buffer to release, so returning at
  // once is right.
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  hr = Transform(sample, out);
  if (hr == S_OK)
    hr = m_pOutput->Deliver(out);
  else if (hr == S_FALSE)
    hr = S_OK;  // dropped on purpose
  // Drops this method's reference on every path after the buffer was obtained; without it the
  // buffer would not return to the allocator. A downstream filter that keeps the sample holds its
  // own reference.
  out->Release();
  return hr;
}

// As with the three methods below, an unconnected output is not an error: there is nobody to tell,
// so the event is done.
HRESULT CTransformFilter::EndOfStream() {
  return m_pOutput->IsConnected() ? m_pOutput->DeliverEndOfStream() : S_OK;
}
// Does not take m_csReceive: a Receive in progress may hold it while blocked downstream, and the
// flush has to get past it.
HRESULT CTransformFilter::BeginFlush() {
  return m_pOutput->IsConnected() ? m_pOutput->DeliverBeginFlush() : S_OK;
}
HRESULT CTransformFilter::EndFlush() {
  return m_pOutput->IsConnected() ? m_pOutput->DeliverEndFlush() : S_OK;
}
HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return m_pOutput->IsConnected() ? m_pOutput->DeliverNewSegment(start, stop, rate) : S_OK;
}
