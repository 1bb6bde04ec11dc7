// A COM server for tests: one class, a counter object with an interface of
// its own. Exports the four server functions.
#include "platform/com/ClassFactory.h"
#include "tests/platform/com/TestServer.h"

namespace {

// Can stand alone or be aggregated: the private query answers for ICounter and leaves the rest to
// CUnknown.
class Counter final : public CUnknown, public ICounter {
 public:
  explicit Counter(IUnknown* outer) : CUnknown(outer) {}
  QUENFOR_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_ICounter) return platform::com::GetInterface<ICounter>(this, out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
  }
  LONG Next() override { return ++value_; }

 private:
  LONG value_ = 0;
};

CUnknown* CreateCounter(IUnknown* outer, HRESULT* hr) {
  // The nothrow form turns lack of memory into a null and a result code, so no exception leaves
  // through the exported C functions.
  auto* c = new (std::nothrow) Counter(outer);
  if (!c) *hr = E_OUTOFMEMORY;
  return c;
}

const platform::com::FactoryTemplate kTemplates[] = {
    {"Test Counter", &CLSID_TestCounter, &CreateCounter, nullptr},
};

}  // namespace

// C linkage keeps the plain names that GetProcAddress looks up, and default visibility exports
// them even if the library is built with hidden symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return platform::com::GetClassObject(kTemplates, clsid, iid, out);
}
EXPORT HRESULT DllCanUnloadNow() {
  return platform::com::CanUnloadNow();
}
EXPORT HRESULT DllRegisterServer() {
  // The address of a function in this library tells ModulePath which loaded module to name.
  const std::string path = platform::com::ModulePath(reinterpret_cast<const void*>(&DllRegisterServer));
  return platform::com::RegisterClassKey(CLSID_TestCounter, kTemplates[0].name, path);
}
EXPORT HRESULT DllUnregisterServer() {
  return platform::com::UnregisterClassKey(CLSID_TestCounter);
}
