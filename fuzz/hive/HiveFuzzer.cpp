// The hive reader: a saved settings file restored over a key, and the
// question where a hive was saved from.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/registry/Registry.h"

namespace {

std::uint32_t Crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The text with its end line made to match: the count of key and value lines
// and the CRC-32 of everything before it. Without this, nearly every input
// would stop at the end line's check.
std::string WithEndLine(std::string text) {
  if (const std::size_t end = text.rfind("\nend "); end != std::string::npos)
    text.resize(end + 1);
  else if (!text.empty() && text.back() != '\n')
    text += '\n';
  int lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t next = text.find('\n', at);
    const std::string_view line(text.data() + at, (next == std::string::npos ? text.size() : next) - at);
    if (line.rfind("key ", 0) == 0 || line.rfind("value ", 0) == 0) ++lines;
    if (next == std::string::npos) break;
    at = next + 1;
  }
  char end[48];
  std::snprintf(end, sizeof end, "end %d %08x\n", lines, unsigned(Crc32(text)));
  return text + end;
}

}  // namespace

// The first byte chooses whether the harness mends the end line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace reg = platform::registry;
  quenfor::fuzz::WorkDir();
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) text = WithEndLine(std::move(text));
  const std::string file = quenfor::fuzz::WriteInput(
      "input.hive", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  reg::Root root;
  std::string path;
  reg::readHiveOrigin(file, &root, &path);
  if (reg::restoreKey(reg::Root::CurrentUser, "Software\\Fuzz", file) == ERROR_SUCCESS) {
    // What was restored can be saved again.
    const std::string again = quenfor::fuzz::WorkDir() + "/again.hive";
    std::remove(again.c_str());
    if (reg::saveKey(reg::Root::CurrentUser, "Software\\Fuzz", again) != ERROR_SUCCESS)
      __builtin_trap();
  }
  return 0;
}
