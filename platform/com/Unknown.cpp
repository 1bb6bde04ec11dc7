/*
 * Keeps the module's object and lock counts and the reference counting beneath each COM object.
 * Construction and destruction move the object count, which the unload check reads.
 */
#include "platform/com/Unknown.h"

namespace platform::com {
namespace {
std::atomic<LONG> objects{0};
std::atomic<LONG> locks{0};
}  // namespace

LONG ModuleObjectCount() {
  return objects.load();
}
LONG ModuleLockCount() {
  return locks.load();
}
void ModuleLock(bool lock) {
  if (lock)
    ++locks;
  else
    --locks;
}

}  // namespace platform::com

// The outer unknown gets no AddRef: it owns this object, and a reference back would keep both
// alive.
CUnknown::CUnknown(IUnknown* outer) : owner_(outer ? outer : &inner_) {
  ++platform::com::objects;
}

CUnknown::~CUnknown() {
  --platform::com::objects;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) return platform::com::GetInterface<IUnknown>(&inner_, out);
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
  return ++m_cRef;
}

ULONG CUnknown::NonDelegatingRelease() {
  const ULONG n = --m_cRef;
  if (n == 0) {
    // A destructor that hands out and releases references must not delete twice.
    m_cRef = 1;
    delete this;
  }
  return n;
}
