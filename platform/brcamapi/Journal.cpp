/*
 * Records calls as entries of function, thread, arguments, result and error value, and hands them
 * out for lookup or as text. A JournalCall gathers one entry privately, its argument methods
 * chaining by returning the object, and finish() moves it into a process-wide store. One mutex
 * guards that store, and readers get copies, so they can work on them while other threads go on
 * recording. Entries stand in the order in which calls finished, not began.
 */
#include "platform/brcamapi/Journal.h"

#include <pthread.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace platform::brcamapi {

// Defined with the error state in Api.cpp.
std::uint32_t lastErrorValue();

namespace {

// Once 20000 entries are held, each new one pushes out the oldest.
constexpr std::size_t kKept = 20000;

struct Store {
  std::mutex mutex;
  std::deque<JournalEntry> entries;
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

// The first match wins if a name was recorded twice. The pointer leads into this entry's own list,
// so it must not outlive the entry.
const JournalArg* JournalEntry::arg(std::string_view name) const {
  for (const JournalArg& a : args)
    if (a.name == name) return &a;
  return nullptr;
}

std::int64_t JournalEntry::value(std::string_view name) const {
  const JournalArg* a = arg(name);
  if (!a) {
    std::string what = "no argument ";
    what.append(name).append(" in ").append(function);
    throw std::out_of_range(what);
  }
  return a->value;
}

// Gives, for example, "f(a=1, b=NULL) = 0"; the thread and the error are left out.
std::string JournalEntry::text() const {
  std::string s = function;
  s += '(';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) s += ", ";
    s.append(args[i].name).append("=").append(args[i].text);
  }
  s.append(") = ").append(std::to_string(result));
  return s;
}

std::vector<JournalEntry> journal() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  return {s.entries.begin(), s.entries.end()};
}

std::vector<JournalEntry> journalOf(std::string_view function) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  std::vector<JournalEntry> out;
  for (const JournalEntry& e : s.entries)
    if (e.function == function) out.push_back(e);
  return out;
}

void clearJournal() {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  s.entries.clear();
}

JournalCall::JournalCall(const char* function) {
  entry_.function = function;
  entry_.thread = std::uint64_t(pthread_self());
}

JournalCall& JournalCall::arg(const char* name, std::int64_t v) {
  entry_.args.push_back({name, std::to_string(v), v, double(v)});
  return *this;
}

// The integer form drops the fraction: 2.75 is kept as text "2.75", integer 2 and the double
// itself. %g rounds the text to six significant digits.
JournalCall& JournalCall::arg(const char* name, double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  entry_.args.push_back({name, buf, std::int64_t(v), v});
  return *this;
}

JournalCall& JournalCall::arg(const char* name, const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  entry_.args.push_back(
      {name, p ? buf : "NULL", std::int64_t(reinterpret_cast<std::intptr_t>(p)), 0});
  return *this;
}

JournalCall& JournalCall::text(const char* name, const char* s) {
  std::string quoted;
  if (s) {
    // The quotes tell the string "NULL" from a null pointer.
    quoted.push_back('"');
    quoted.append(s);
    quoted.push_back('"');
  } else {
    quoted.assign("NULL");
  }
  entry_.args.push_back({name, quoted, std::int64_t(reinterpret_cast<std::intptr_t>(s)), 0});
  return *this;
}

JournalCall& JournalCall::format(const char* name, const BRCAM_FRAME_FORMAT* f) {
  // A null format leaves one NULL argument and no field entries, so value() on a field name
  // throws.
  if (!f) return arg(name, static_cast<const void*>(nullptr));
  char buf[160];
  std::snprintf(buf, sizeof buf, "{%u,%u %ux%u px%u sub %u/%u,%u/%u}", f->xOffset, f->yOffset,
                f->width, f->height, f->pixelFormat, f->subSampleX, f->flagsX, f->subSampleY,
                f->flagsY);
  entry_.args.push_back({name, buf, std::int64_t(reinterpret_cast<std::intptr_t>(f)), 0});
  static const char* const fields[] = {".xOffset", ".yOffset",     ".width",
                                       ".height",  ".pixelFormat", ".subSampleX",
                                       ".flagsX",  ".subSampleY",  ".flagsY"};
  const std::uint32_t values[] = {f->xOffset, f->yOffset,     f->width,
                                  f->height,  f->pixelFormat, f->subSampleX,
                                  f->flagsX,  f->subSampleY,  f->flagsY};
  // With the name "fmt", the width can be looked up as "fmt.width". Both arrays must keep the same
  // order and length as this count.
  for (std::size_t i = 0; i < 9; ++i) {
    std::string field = name;
    field.append(fields[i]);
    arg(field.c_str(), values[i]);
  }
  return *this;
}

void JournalCall::finish(std::int64_t result) {
  entry_.result = result;
  // Read here, so a call must set its error before finish().
  entry_.error = lastErrorValue();
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // The entry is moved out, so finish() comes once, after the last argument.
  s.entries.push_back(std::move(entry_));
  if (s.entries.size() > kKept) s.entries.pop_front();
}

}  // namespace platform::brcamapi
