// The data source's access to the shared settings key HKEY_CURRENT_USER
// "\Software\Quenfor": text values, integers as decimal text. Each call opens
// the key for that one call; nothing is cached.
#pragma once

#include <string>
#include <string_view>

// "" when the key or the value is missing (or not text).
std::string ReadRegistryString(std::string_view name);
// Creates the key when missing; true when the value was written.
bool WriteRegistryString(std::string_view name, std::string_view text);
// Compare-and-write in one step, for the hand-over between processes: writes
// the text only while the value reads as `expected` (Replace) or while there
// is no such value (Create); true when it was written.
bool ReplaceRegistryString(std::string_view name, std::string_view expected, std::string_view text);
bool CreateRegistryString(std::string_view name, std::string_view text);
// False, with 0 in *value, when the text is absent, not a decimal integer, or
// 2147483647.
bool TryReadRegistryInteger(std::string_view name, int* value);
bool WriteRegistryInteger(std::string_view name, int value);
int ReadRegistryInteger(std::string_view name, int fallback);
// The stored text, else (also when it is empty) the fallback.
std::string ReadRegistryStringDefault(std::string_view name, std::string_view fallback);
