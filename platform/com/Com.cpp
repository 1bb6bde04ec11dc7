/*
 * Turns a class id into a running object: the registry gives the server's path, the library is
 * loaded once, and its DllGetClassObject supplies the factory that creates the object. Loaded
 * servers are kept in a map shared by CoGetClassObject and CoFreeUnusedLibraries and guarded by
 * serversMutex. The task memory functions and the conversion of GUIDs to and from text stand
 * beside this.
 */
#include "platform/com/Com.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/registry/Registry.h"
#include "platform/win/Library.h"

void* CoTaskMemAlloc(std::size_t bytes) {
  // At least one byte is requested, so null means failure and not an empty block.
  return std::malloc(bytes ? bytes : 1);
}

void* CoTaskMemRealloc(void* block, std::size_t bytes) {
  // A size of 0 passed to realloc may free the block; asking for 1 keeps it valid for the caller.
  return std::realloc(block, bytes ? bytes : 1);
}

void CoTaskMemFree(void* block) {
  std::free(block);
}

namespace platform::com {

std::string GuidToString(const GUID& g) {
  // 38 characters with braces and dashes, plus the terminator.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::optional<GUID> GuidFromString(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  // Hex digit positions of 8-4-4-4-12.
  std::uint8_t bytes[16];
  int n = 0;
  for (std::size_t i = 0; i < 36;) {
    // The dashes sit between groups of even length, so the digit pairs read below never straddle
    // one. A dash elsewhere fails as a non-digit.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int v = 0;
    for (int k = 0; k < 2; ++k, ++i) {
      const char c = text[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return std::nullopt;
      v = v * 16 + d;
    }
    bytes[n++] = std::uint8_t(v);
  }
  GUID g;
  // The text has the most significant byte first, so the fields are built by shifts whatever the
  // host's byte order: "00000001" gives bytes 0, 0, 0, 1 and Data1 = 1.
  g.Data1 = ULONG(bytes[0]) << 24 | ULONG(bytes[1]) << 16 | ULONG(bytes[2]) << 8 | bytes[3];
  g.Data2 = USHORT(bytes[4] << 8 | bytes[5]);
  g.Data3 = USHORT(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

namespace {

// Servers loaded by CoGetClassObject, by path.
std::mutex serversMutex;
std::map<std::string, HMODULE>& Servers() {
  static auto* servers = new std::map<std::string, HMODULE>;  // outlives static destructors
  return *servers;
}

}  // namespace
}  // namespace platform::com

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** out) {
  namespace reg = platform::registry;
  using namespace platform::com;
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  std::string path;
  const LONG rc = reg::readString(reg::Root::ClassesRoot,
                                  "CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "", &path);
  if (rc == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  // Never a search: only a registered absolute path is loaded.
  if (path.empty() || path[0] != '/') return CO_E_DLLNOTFOUND;

  HMODULE module;
  {
    std::lock_guard g(serversMutex);
    // Classes that share a library share one handle, so the single FreeLibrary in
    // CoFreeUnusedLibraries matches a single load.
    auto it = Servers().find(path);
    if (it == Servers().end()) {
      module = LoadLibraryA(path.c_str());
      if (!module) return CO_E_DLLNOTFOUND;
      Servers().emplace(path, module);
    } else {
      module = it->second;
    }
  }
  auto get = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
  if (!get) return CO_E_ERRORINDLL;
  return get(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, out);
  // The created object carries its own reference and does not need the factory any more.
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() {
  using namespace platform::com;
  std::lock_guard g(serversMutex);
  for (auto it = Servers().begin(); it != Servers().end();) {
    auto canUnload =
        reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(it->second, "DllCanUnloadNow"));
    // Runs with serversMutex held, so a server's DllCanUnloadNow must not call back into the
    // creation functions. A server without that export stays loaded.
    if (canUnload && canUnload() == S_OK) {
      FreeLibrary(it->second);
      it = Servers().erase(it);
    } else {
      ++it;
    }
  }
}
