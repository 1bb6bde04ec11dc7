// A server whose registration fails and which cannot be unregistered.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer() {
  return std::int32_t(0x80070005);  // access denied
}
