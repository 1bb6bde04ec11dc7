// The flat-profile loader: a text profile file written back into the settings.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Unitregistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    quenfor::fuzz::WorkDir();
    vcl::InstallResponder({});
    return true;
  }();
  (void)ready;
  const std::string file = quenfor::fuzz::WriteInput("profile.txt", data, size);
  try {
    TFormRegistry::LoadFlatProfile(file);
  } catch (const ERegistryException&) {
    // A value the store refuses; the application's handler shows it.
  }
  // Every line parsed alone as well, as the loader's state machine sees it.
  ParseProfileLine({reinterpret_cast<const char*>(data), size});
  TFormRegistry::DeleteSettings();
  vcl::ClearRecordedMessages();
  return 0;
}
