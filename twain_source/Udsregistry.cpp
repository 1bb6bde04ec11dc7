/*
 * Keeps settings as strings under one key of the current user and reduces the registry's status
 * codes to a bool, a value or the caller's fallback. Integers are stored as decimal text and so
 * pass through the same string functions.
 */
#include "twain_source/Udsregistry.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/registry/Registry.h"

namespace {

constexpr std::string_view kKey = "Software\\Quenfor";

}  // namespace

// A failed read and a stored empty string look alike to the caller, which is why
// ReadRegistryStringDefault gives its fallback for both.
std::string ReadRegistryString(std::string_view name) {
  std::string value;
  if (platform::registry::readString(platform::registry::Root::CurrentUser, kKey, name, &value) !=
      ERROR_SUCCESS)
    return {};
  return value;
}

bool WriteRegistryString(std::string_view name, std::string_view text) {
  return platform::registry::writeString(platform::registry::Root::CurrentUser, kKey, name, text) ==
         ERROR_SUCCESS;
}

// False covers both a failed call and one that reports no replacement.
bool ReplaceRegistryString(std::string_view name, std::string_view expected,
                           std::string_view text) {
  bool replaced = false;
  return platform::registry::replaceString(platform::registry::Root::CurrentUser, kKey, name,
                                           expected, text, &replaced) == ERROR_SUCCESS &&
         replaced;
}

bool CreateRegistryString(std::string_view name, std::string_view text) {
  bool created = false;
  return platform::registry::createString(platform::registry::Root::CurrentUser, kKey, name, text,
                                          &created) == ERROR_SUCCESS &&
         created;
}

bool TryReadRegistryInteger(std::string_view name, int* value) {
  *value = 0;
  const std::string text = ReadRegistryString(name);
  if (text.empty()) return false;
  // Decimal only: an optional sign and digits, nothing around them.
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i >= text.size()) return false;
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  // strtoll sets errno on overflow but never clears it, so an older ERANGE would be taken for this
  // one.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  // INT_MAX itself is refused, so 2147483646 is the largest value read; *value stays 0 on failure.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX || v == INT_MAX) return false;
  *value = int(v);
  return true;
}

bool WriteRegistryInteger(std::string_view name, int value) {
  return WriteRegistryString(name, std::to_string(value));
}

int ReadRegistryInteger(std::string_view name, int fallback) {
  int value = 0;
  return TryReadRegistryInteger(name, &value) ? value : fallback;
}

std::string ReadRegistryStringDefault(std::string_view name, std::string_view fallback) {
  const std::string text = ReadRegistryString(name);
  return text.empty() ? std::string(fallback) : text;
}
