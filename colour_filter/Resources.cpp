/*
 * Serves the library's titles and version text from constant storage, so callers must not free the
 * pointers.
 */
#include "colour_filter/Resources.h"

namespace colour_filter {

namespace {
// The used attribute keeps the array in the object file even if no code refers to it.
[[gnu::used, gnu::section(".quenfor_version")]] const char kVersion[] =
    "FileVersionNumber=1.0.0.17\n"
    "ProductVersionNumber=1.0.0.0\n"
    "FileVersion=1.0.0.17\n"
    "ProductVersion=1.00\n"
    "FileDescription=Brantel Bayer to RGB filter\n"
    "InternalName=Brtf.ax\n"
    "OriginalFilename=Brtf.ax\n"
    "ActiveMovie=Filter dll\n"
    "OLESelfRegister=AM20\n";
}  // namespace

const char* ResourceString(int id) {
  switch (id) {
    case IDS_BAYERTORGB_TITLE:
      return "Brtf";
    case IDS_BAYERTORGB_TITLE2:
      return "BrTF";
    default:
      return nullptr;
  }
}

const char* VersionInformation() {
  return kVersion;
}

}  // namespace colour_filter
