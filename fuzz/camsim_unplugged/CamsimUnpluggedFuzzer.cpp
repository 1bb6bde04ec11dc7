// The simulated cameras' "unplugged" file, read as every simulator reads it
// when it changes: the serial numbers it lists, and the file written back for
// them reads as the same list.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/camsim/PlugControl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace camsim = platform::camsim;
  const std::set<std::uint32_t> serials =
      camsim::parseUnplugged(std::string_view(reinterpret_cast<const char*>(data), size));
  if (serials.count(0)) __builtin_trap();
  if (camsim::parseUnplugged(camsim::unpluggedText(serials)) != serials) __builtin_trap();
  return 0;
}
