// What an in-process server module needs: a table of factory templates (one
// per class it serves), the class factory handed out by DllGetClassObject, the
// unload check and the class keys under HKEY_CLASSES_ROOT.
#pragma once

#include <span>
#include <string>

#include "platform/com/Unknown.h"

namespace platform::com {

// Creates an object; stores the result code in *hr (E_OUTOFMEMORY when the
// allocation fails) and returns it with no reference taken, or null.
using NewComObjectFunction = CUnknown* (*)(IUnknown* outer, HRESULT* hr);
struct FactoryTemplate {
  const char* name;  // the class key's default value
  const CLSID* clsid;
  NewComObjectFunction create;
  const void* setup;         // filter setup data for the filter mapper, or null
};

// DllGetClassObject over a table: a factory for a class of the table
// (CLASS_E_CLASSNOTAVAILABLE otherwise). The factory passes the outer unknown
// on; an aggregated object must be asked for IID_IUnknown (else
// CLASS_E_NOAGGREGATION, as COM requires).
HRESULT GetClassObject(std::span<const FactoryTemplate> templates, REFCLSID clsid, REFIID iid,
                       void** out);
// DllCanUnloadNow: S_OK when no object of the module lives and no lock is held.
HRESULT CanUnloadNow();

// The module that holds `address` (any function or object of it), as an
// absolute path; "" with *error set (a Win32 code) when it cannot be found.
std::string ModulePath(const void* address, LONG* error = nullptr);

// HKEY_CLASSES_ROOT "CLSID\{clsid}": default value `name`, subkey
// "InprocServer32" with the default value `modulePath` and "ThreadingModel"
// `threadingModel`. Results are HRESULTs of the registry's codes.
HRESULT RegisterClassKey(REFCLSID clsid, const std::string& name, const std::string& modulePath,
                         const std::string& threadingModel = "Both");
// Removes the class key and everything below it; a missing key is not an error.
HRESULT UnregisterClassKey(REFCLSID clsid);

// "CLSID\{...}" for a class id.
std::string ClassKeyPath(REFCLSID clsid);

}  // namespace platform::com
