// A small COM: result codes, GUIDs, IUnknown and IClassFactory, task memory and
// the creation of registered in-process servers by class id.
//
// Interfaces are abstract classes with the methods in their slot order and no
// virtual destructor, so that slot n of the table is the n-th method as callers
// expect. A server is a shared object exporting DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer and DllUnregisterServer; its class keys
// live under HKEY_CLASSES_ROOT "CLSID\{...}" in our registry
// (platform/registry), "InprocServer32" naming the library by absolute path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

// ---- GUIDs ------------------------------------------------------------------
// The same definition as the kernel layer's, so both can be included together.
#ifndef QUENFOR_GUID_DEFINED
#define QUENFOR_GUID_DEFINED
struct GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
#endif
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr const GUID& CLSID_NULL = GUID_NULL;

// ---- Result codes ---------------------------------------------------------------
using HRESULT = std::int32_t;

constexpr HRESULT MakeHresult(std::uint32_t v) {
  return HRESULT(v);
}
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT NOERROR = 0;
inline constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHresult(0x80040201);

constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}
// Win32 error code as a result (facility 7); 0 stays S_OK.
constexpr HRESULT HRESULT_FROM_WIN32(LONG code) {
  return code <= 0 ? HRESULT(code) : HRESULT((std::uint32_t(code) & 0xFFFF) | 0x80070000u);
}

// ---- Interfaces -----------------------------------------------------------------
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000,
                                     {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000,
                                          {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The exports of an in-process server.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();

// ---- Task memory ---------------------------------------------------------------
// One heap for every module of the process (the C library's).
void* CoTaskMemAlloc(std::size_t bytes);
void* CoTaskMemRealloc(void* block, std::size_t bytes);
void CoTaskMemFree(void* block);

// Counted array of GUIDs, filled by ISpecifyPropertyPages::GetPages; pElems
// comes from CoTaskMemAlloc and belongs to the caller.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

// ---- Creation ---------------------------------------------------------------------
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// Looks the class up under HKEY_CLASSES_ROOT, loads its server (by the
// absolute path in "InprocServer32"; a relative path is refused with
// CO_E_DLLNOTFOUND), asks its DllGetClassObject for the factory and the factory
// for the object. REGDB_E_CLASSNOTREG when the class is not registered.
// Servers stay loaded until CoFreeUnusedLibraries finds them idle.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** out);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
// Unloads the servers whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

namespace platform::com {

// "{8F17C387-D58B-4105-B2DC-6A2B4235936D}" (upper-case hexadecimal).
std::string GuidToString(const GUID& guid);
// Braced or bare, either case; nullopt for anything else.
std::optional<GUID> GuidFromString(std::string_view text);

// Releases *p and sets it to null (no-op on null).
template <class T>
void SafeRelease(T** p) {
  if (*p) {
    (*p)->Release();
    *p = nullptr;
  }
}

}  // namespace platform::com
