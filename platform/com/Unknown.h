// CUnknown: the reference-counted base of a COM object that can be aggregated.
//
// The object's own (non-delegating) IUnknown counts references and answers
// IID_IUnknown; every other interface of the object forwards its IUnknown
// methods to the owner (GetOwner()): the outer object when aggregated, else the
// object's own non-delegating IUnknown. A class adds interfaces by deriving from
// them, overriding NonDelegatingQueryInterface and putting
// QUENFOR_DECLARE_IUNKNOWN in its body.
//
// Objects are counted per module (the static library is linked into each
// module), for DllCanUnloadNow.
#pragma once

#include <atomic>

#include "platform/com/Com.h"

namespace platform::com {

// Live objects and server locks of this module.
LONG ModuleObjectCount();
LONG ModuleLockCount();
void ModuleLock(bool lock);

// Hands out an interface pointer with a reference added.
template <class I>
HRESULT GetInterface(I* itf, void** out) {
  if (!out) return E_POINTER;
  *out = static_cast<void*>(itf);
  itf->AddRef();
  return S_OK;
}

}  // namespace platform::com

class CUnknown {
 public:
  // outer: the controlling unknown when aggregated, else null.
  explicit CUnknown(IUnknown* outer);
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;
  virtual ~CUnknown();

  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out);
  virtual ULONG NonDelegatingAddRef();
  // Deletes the object when the count reaches 0.
  virtual ULONG NonDelegatingRelease();

  IUnknown* GetOwner() const { return owner_; }
  // The object's own IUnknown: what an aggregating object keeps.
  IUnknown* GetNonDelegatingUnknown() { return &inner_; }

 protected:
  std::atomic<ULONG> m_cRef{0};

 private:
  struct InnerUnknown final : IUnknown {
    CUnknown* self;
    explicit InnerUnknown(CUnknown* s) : self(s) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
      return self->NonDelegatingQueryInterface(iid, out);
    }
    ULONG AddRef() override { return self->NonDelegatingAddRef(); }
    ULONG Release() override { return self->NonDelegatingRelease(); }
  };
  InnerUnknown inner_{this};
  IUnknown* owner_;
};

// The IUnknown methods of an interface, forwarded to the owner.
#define QUENFOR_DECLARE_IUNKNOWN                                 \
  HRESULT QueryInterface(REFIID riid, void** ppv) override {     \
    return GetOwner()->QueryInterface(riid, ppv);                \
  }                                                              \
  ULONG AddRef() override { return GetOwner()->AddRef(); }       \
  ULONG Release() override { return GetOwner()->Release(); }
