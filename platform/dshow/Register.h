// Registration of filter libraries: the filter mapper's list of filters (name,
// merit, pins and media types, kept under HKEY_CLASSES_ROOT
// "CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance\{clsid}") and the
// whole registration of a library from its factory templates.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/dshow/DShow.h"

namespace platform::dshow {

// The category of filters registered by libraries.
inline constexpr CLSID CLSID_LegacyAmFilterCategory = {
    0x083863F1, 0x70DE, 0x11D0, {0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

struct RegisteredMediaType {
  GUID major;
  GUID minor;
};

struct RegisteredPin {
  std::string name;
  bool rendered = false;
  bool output = false;
  bool zero = false;
  bool many = false;
  CLSID connectsToFilter = GUID_NULL;
  std::string connectsToPin;
  std::vector<RegisteredMediaType> types;
};

struct RegisteredFilter {
  CLSID clsid = GUID_NULL;
  std::string name;
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
};

// The filter mapper. RegisterFilter replaces an earlier registration of the
// same class; UnregisterFilter of a filter not registered succeeds.
HRESULT RegisterFilter(const AMOVIESETUP_FILTER& setup);
HRESULT UnregisterFilter(REFCLSID clsid);
// Registered filters in registration order; entries that cannot be read are skipped.
std::vector<RegisteredFilter> EnumRegisteredFilters();
std::optional<RegisteredFilter> FindRegisteredFilter(REFCLSID clsid);

// A filter library's DllRegisterServer (doRegister) or DllUnregisterServer:
// the library's path from moduleAddress (any address inside it); registering
// writes each template's class key, then registers each template with setup
// data (an AMOVIESETUP_FILTER) with the mapper; unregistering removes them from
// the mapper, then removes the class keys. The first failing step ends the
// walk and its result is returned; the steps done before it stay done.
HRESULT RegisterFilterLibrary(std::span<const platform::com::FactoryTemplate> templates,
                              bool doRegister, const void* moduleAddress);

}  // namespace platform::dshow
