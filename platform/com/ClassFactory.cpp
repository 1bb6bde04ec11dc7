/*
 * Finds the template for a requested class id and wraps it in a factory, whose CreateInstance then
 * builds the object and hands out the interface asked for. Objects and LockServer locks are
 * counted for the module, and both counts must be zero before unloading is allowed. The
 * registration functions write the class key with the module's path, which CoGetClassObject later
 * reads to load the library.
 */
#include "platform/com/ClassFactory.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <new>

#include "platform/registry/Registry.h"

namespace platform::com {
namespace {

namespace reg = platform::registry;

class ClassFactory final : public CUnknown, public IClassFactory {
 public:
  explicit ClassFactory(const FactoryTemplate& t) : CUnknown(nullptr), template_(t) {}

  QUENFOR_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IClassFactory) return GetInterface<IClassFactory>(this, out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer && !(iid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* object = template_.create(outer, &hr);
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The object arrives with a count of 0, so a temporary reference is held across the query. On
    // success the count goes 0, 1, 2, 1 and the caller owns the last one; on failure it goes 0, 1,
    // 0.
    object->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(iid, out);
    object->NonDelegatingRelease();  // deletes it when nothing was handed out
    return hr;
  }

  HRESULT LockServer(BOOL lock) override {
    ModuleLock(lock != 0);
    return S_OK;
  }

 private:
  // Held by reference, so the template table must outlive the factories made from it.
  const FactoryTemplate& template_;
};

// Code 2 (ERROR_FILE_NOT_FOUND), for example, becomes 0x80070002.
HRESULT FromRegistry(LONG code) {
  return code == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(code);
}

}  // namespace

HRESULT GetClassObject(std::span<const FactoryTemplate> templates, REFCLSID clsid, REFIID iid,
                       void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
  for (const FactoryTemplate& t : templates) {
    if (!(*t.clsid == clsid)) continue;
    // The factory derives from CUnknown and so counts as a live object: while a client holds it,
    // CanUnloadNow answers S_FALSE.
    auto* factory = new (std::nothrow) ClassFactory(t);
    if (!factory) return E_OUTOFMEMORY;
    factory->NonDelegatingAddRef();
    const HRESULT hr = factory->NonDelegatingQueryInterface(iid, out);
    factory->NonDelegatingRelease();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() {
  return ModuleObjectCount() == 0 && ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

std::string ModulePath(const void* address, LONG* error) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || !info.dli_fname || info.dli_fname[0] == '\0') {
    if (error) *error = ERROR_MOD_NOT_FOUND;
    return {};
  }
  char resolved[PATH_MAX];
  // The loader may report a relative name. CoGetClassObject refuses a path that does not start
  // with '/', so the resolved one is returned.
  if (!realpath(info.dli_fname, resolved)) {
    if (error) *error = ERROR_MOD_NOT_FOUND;
    return {};
  }
  if (error) *error = ERROR_SUCCESS;
  return resolved;
}

std::string ClassKeyPath(REFCLSID clsid) {
  return "CLSID\\" + GuidToString(clsid);
}

HRESULT RegisterClassKey(REFCLSID clsid, const std::string& name, const std::string& modulePath,
                         const std::string& threadingModel) {
  reg::Key key;
  if (LONG rc = key.open(reg::Root::ClassesRoot, ClassKeyPath(clsid), true); rc != ERROR_SUCCESS)
    return FromRegistry(rc);
  if (LONG rc = key.setString("", name); rc != ERROR_SUCCESS) return FromRegistry(rc);
  reg::Key server;
  if (LONG rc = server.open(reg::Root::ClassesRoot, ClassKeyPath(clsid) + "\\InprocServer32", true);
      rc != ERROR_SUCCESS)
    return FromRegistry(rc);
  if (LONG rc = server.setString("", modulePath); rc != ERROR_SUCCESS) return FromRegistry(rc);
  return FromRegistry(server.setString("ThreadingModel", threadingModel));
}

HRESULT UnregisterClassKey(REFCLSID clsid) {
  const LONG rc = reg::deleteKeyTree(reg::Root::ClassesRoot, ClassKeyPath(clsid));
  return rc == ERROR_FILE_NOT_FOUND ? S_OK : FromRegistry(rc);
}

}  // namespace platform::com
