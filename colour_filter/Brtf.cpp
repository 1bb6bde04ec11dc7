// brtf.ax: the colour filter library, a COM in-process server that registers
// itself. Its exports are the four of every filter library.
#include "colour_filter/BayerToRgb.h"
#include "colour_filter/BayerToRgbProperties.h"
#include "imaging/RawFormats.h"
#include "platform/dshow/Register.h"

namespace {

// The casts let the raw subtypes, declared with a type of their own, fill GUID pointers; this
// works only while that type keeps the GUID layout.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Video, reinterpret_cast<const GUID*>(&rawformats::MEDIASUBTYPE_BRCAM_RAW8)},
    {&MEDIATYPE_Video, reinterpret_cast<const GUID*>(&rawformats::MEDIASUBTYPE_BRCAM_RAW16)},
    {&MEDIATYPE_Video, reinterpret_cast<const GUID*>(&rawformats::MEDIASUBTYPE_BRCAM_RAW16_HIGH)},
};

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB8},
};

// The 3 in each row is the length of its media type table, written by hand: a type added to a
// table must be counted here too. The second number marks the output pin.
const AMOVIESETUP_PIN kPins[] = {
    {"Input", 0, 0, 0, 0, &CLSID_NULL, "Output", 3, kInputTypes},
    {"Output", 0, 1, 0, 0, &CLSID_NULL, "Input", 3, kOutputTypes},
};

// MERIT_NORMAL lets automatic graph building consider the filter; 2 is the length of kPins.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_BayerToRgb, "Bayer To RGB", MERIT_NORMAL, 2, kPins};

// Registration and class creation share this table, so a class needs a row here for both. The
// property pages have no pins or merit, hence their null setup.
const platform::com::FactoryTemplate kTemplates[] = {
    {"Bayer To RGB", &CLSID_BayerToRgb, &CBayerToRgb::CreateInstance, &kFilterSetup},
    {"Brantel Bayer To RGB Property Page", &CLSID_BayerToRgbPropertyPage,
     &CBayerToRgbProperties::CreateInstance, nullptr},
    {"Brantel Bayer To RGB Property Page 2", &CLSID_BayerToRgbPropertyPage2,
     &CBayerToRgbProperties2::CreateInstance, nullptr},
};

}  // namespace

// C linkage keeps the export names unmangled, as a COM host looks them up by name.
#define BRTF_EXPORT extern "C" __attribute__((visibility("default")))

BRTF_EXPORT HRESULT DllRegisterServer() {
  return platform::dshow::RegisterFilterLibrary(kTemplates, true,
                                                reinterpret_cast<const void*>(&DllRegisterServer));
}

BRTF_EXPORT HRESULT DllUnregisterServer() {
  // Only the flag differs from registration; the address passed is the same.
  return platform::dshow::RegisterFilterLibrary(kTemplates, false,
                                                reinterpret_cast<const void*>(&DllRegisterServer));
}

BRTF_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return platform::com::GetClassObject(kTemplates, clsid, iid, out);
}

BRTF_EXPORT HRESULT DllCanUnloadNow() {
  return platform::com::CanUnloadNow();
}
