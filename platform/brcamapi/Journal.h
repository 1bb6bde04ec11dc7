// The journal of the device library: every call with its decoded arguments,
// its result and the error code it left. Tests read it to check what the
// camera library and the viewer sent. The last 20,000 calls are kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/brcamapi/brcamapi.h"

namespace platform::brcamapi {

struct JournalArg {
  std::string name;
  std::string text;        // as written in the journal line
  std::int64_t value = 0;  // integers, handles and pointer addresses
  double real = 0;         // floats
};

struct BRCAM_EXPORT JournalEntry {
  std::string function;
  std::vector<JournalArg> args;
  std::int64_t result = 0;  // pointer results as addresses
  std::uint32_t error = 0;  // the last error after the call
  std::uint64_t thread = 0;

  const JournalArg* arg(std::string_view name) const;
  // The value of an argument; throws std::out_of_range when there is none.
  std::int64_t value(std::string_view name) const;
  // "Function(name=value, ...) = result"
  std::string text() const;
};

BRCAM_EXPORT std::vector<JournalEntry> journal();
// The calls of one function, oldest first.
BRCAM_EXPORT std::vector<JournalEntry> journalOf(std::string_view function);
BRCAM_EXPORT void clearJournal();

// Recording side, used by the library's functions.
class JournalCall {
 public:
  explicit JournalCall(const char* function);
  JournalCall& arg(const char* name, std::int64_t v);
  JournalCall& arg(const char* name, std::uint64_t v) { return arg(name, std::int64_t(v)); }
  JournalCall& arg(const char* name, std::int32_t v) { return arg(name, std::int64_t(v)); }
  JournalCall& arg(const char* name, std::uint32_t v) { return arg(name, std::int64_t(v)); }
  JournalCall& arg(const char* name, std::uint16_t v) { return arg(name, std::int64_t(v)); }
  JournalCall& arg(const char* name, std::uint8_t v) { return arg(name, std::int64_t(v)); }
  JournalCall& arg(const char* name, double v);
  JournalCall& arg(const char* name, float v) { return arg(name, double(v)); }
  JournalCall& arg(const char* name, const void* p);
  JournalCall& text(const char* name, const char* s);
  JournalCall& format(const char* name, const BRCAM_FRAME_FORMAT* f);
  // Appends the entry with the result and the current last error.
  void finish(std::int64_t result);

 private:
  JournalEntry entry_;
};

}  // namespace platform::brcamapi
