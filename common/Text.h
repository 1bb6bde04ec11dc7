// Small text helpers for the parsers of settings and state files (no Qt).
#pragma once

#include <string_view>

namespace common {

// The text without the blanks (space, tab, carriage return) at either end.
inline std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace common
