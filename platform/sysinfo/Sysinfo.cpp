/*
 * Gathers facts about the machine by reading small system files as text and picking fields from
 * them, and by asking the kernel and the processor directly. The readers fetch the text with
 * readTextFile and hand it to parsers that share the line splitter; the parsers touch no files.
 * Nothing is cached, so each call reads afresh. Load needs two samples of CpuTimes taken some time
 * apart, which cpuLoadPercent compares.
 */
#include "platform/sysinfo/Sysinfo.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/Text.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define QUENFOR_X86 1
#endif

namespace platform::sysinfo {

namespace {

// Splits at '\n' into views of `text`, which must outlive the result. Empty lines inside are kept,
// but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Strips one matching pair of quotes; a value without such a pair comes back trimmed but otherwise
// as it is.
std::string unquote(std::string_view value) {
  value = common::TrimBlanks(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Inside double quotes a backslash is dropped and the next character taken literally, so
      // "a\"b" gives a"b. Inside single quotes backslashes stay, as does one that is the last
      // character.
      if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

// The value of "key : value" lines of /proc/cpuinfo.
std::string cpuinfoField(std::string_view cpuinfo, std::string_view key) {
  // The first matching line wins, so where each processor has its own block, the first block
  // answers. The split is at the first colon, which lets the value contain more of them.
  for (std::string_view line : lines(cpuinfo)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (common::TrimBlanks(line.substr(0, colon)) == key)
      return std::string(common::TrimBlanks(line.substr(colon + 1)));
  }
  return {};
}

}  // namespace

std::optional<std::string> readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // An empty file sets the fail bit on `text` alone, so it gives an empty string and not nullopt.
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

OsRelease parseOsRelease(std::string_view text) {
  OsRelease out;
  for (std::string_view line : lines(text)) {
    line = common::TrimBlanks(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = common::TrimBlanks(line.substr(0, eq));
    const std::string value = unquote(line.substr(eq + 1));
    if (key == "NAME")
      out.name = value;
    else if (key == "VERSION")
      out.version = value;
    else if (key == "VERSION_ID")
      out.versionId = value;
    else if (key == "PRETTY_NAME")
      out.prettyName = value;
  }
  return out;
}

std::string productName(const OsRelease& release) {
  if (!release.prettyName.empty()) return release.prettyName;
  if (release.name.empty()) return {};
  return release.version.empty() ? release.name : release.name + " " + release.version;
}

std::optional<OsRelease> readOsRelease() {
  // The first file that can be read decides, even when it holds none of the wanted keys.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
    if (auto text = readTextFile(path)) return parseOsRelease(*text);
  return std::nullopt;
}

void parseKernelRelease(std::string_view release, int* major, int* minor, int* patch) {
  int* parts[] = {major, minor, patch};
  // All three are set first, so the parts after an early stop stay 0.
  for (int* p : parts) *p = 0;
  const char* cursor = release.data();
  const char* end = release.data() + release.size();
  for (int i = 0; i < 3 && cursor < end; ++i) {
    // Reads one number and goes on only over a dot: "6.1.0-18-amd64" gives 6, 1, 0, and "6.1-rc3"
    // stops at the '-' with 6, 1, 0.
    const auto [next, ec] = std::from_chars(cursor, end, *parts[i]);
    if (ec != std::errc()) {
      *parts[i] = 0;
      break;
    }
    cursor = next;
    if (cursor < end && *cursor == '.')
      ++cursor;
    else
      break;
  }
}

std::optional<Kernel> readKernel() {
  struct utsname name {};
  if (::uname(&name) != 0) return std::nullopt;
  Kernel k;
  k.sysname = name.sysname;
  k.release = name.release;
  k.version = name.version;
  k.machine = name.machine;
  parseKernelRelease(k.release, &k.major, &k.minor, &k.patch);
  return k;
}

std::string parseCpuName(std::string_view cpuinfo) {
  // In order of preference; a key that is present with an empty value counts as missing.
  for (const char* key : {"model name", "Hardware", "Processor", "cpu model"}) {
    std::string value = cpuinfoField(cpuinfo, key);
    if (!value.empty()) return value;
  }
  return {};
}

std::string cpuName() {
  const auto text = readTextFile("/proc/cpuinfo");
  return text ? parseCpuName(*text) : std::string();
}

double parseCpuMHz(std::string_view cpuinfo) {
  const std::string value = cpuinfoField(cpuinfo, "cpu MHz");
  if (value.empty()) return 0;
  char* end = nullptr;
  const double mhz = std::strtod(value.c_str(), &end);
  // No digits, a negative number or NaN all give 0.
  return end != value.c_str() && mhz > 0 ? mhz : 0;
}

bool cpuid(std::uint32_t leaf, CpuidRegisters* out) {
#ifdef QUENFOR_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(leaf, &a, &b, &c, &d)) return false;
  *out = {a, b, c, d};
  return true;
#else
  (void)leaf;
  (void)out;
  return false;
#endif
}

bool hasTimeStampCounter() {
  CpuidRegisters r;
  // Bit 4 of EDX in CPUID leaf 1 reports the time-stamp counter.
  return cpuid(1, &r) && (r.edx & (1u << 4)) != 0;
}

std::uint64_t readTimeStampCounter() {
#ifdef QUENFOR_X86
  return __rdtsc();
#else
  return 0;
#endif
}

double measureCpuClockMHz() {
  using clock = std::chrono::steady_clock;
  if (hasTimeStampCounter()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The clock is read outside the two counter readings, so the measured time covers the whole
    // counted span.
    const auto t0 = clock::now();
    const std::uint64_t c0 = readTimeStampCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t c1 = readTimeStampCounter();
    const auto t1 = clock::now();
    const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    // Counts per microsecond are MHz: 1,500,000,000 counts in 500,000 us give 3000. A counter that
    // did not advance falls through to the reported clock.
    if (us > 0 && c1 > c0) return double(c1 - c0) / us;
  }
  if (auto text = readTextFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")) {
    const double khz = std::strtod(text->c_str(), nullptr);
    // cpufreq reports kHz: 3600000 becomes 3600 MHz.
    if (khz > 0) return khz / 1000.0;
  }
  if (auto text = readTextFile("/proc/cpuinfo")) return parseCpuMHz(*text);
  return 0;
}

std::optional<CpuTimes> parseProcStat(std::string_view text) {
  return parseProcStat(text, -1);
}

std::optional<CpuTimes> parseProcStat(std::string_view text, int cpu) {
  // The space at the end keeps "cpu " from matching "cpu0 ..." and "cpu1 " from matching "cpu10
  // ...".
  const std::string key = cpu < 0 ? std::string("cpu ") : "cpu" + std::to_string(cpu) + " ";
  for (std::string_view line : lines(text)) {
    if (line.substr(0, key.size()) != key) continue;
    std::uint64_t fields[10] = {};
    int count = 0;
    std::string_view rest = line.substr(key.size());
    while (count < 10) {
      // from_chars skips no blanks, so they are trimmed before each number.
      rest = common::TrimBlanks(rest);
      if (rest.empty()) break;
      const auto [next, ec] =
          std::from_chars(rest.data(), rest.data() + rest.size(), fields[count]);
      if (ec != std::errc()) return std::nullopt;
      rest.remove_prefix(std::size_t(next - rest.data()));
      ++count;
    }
    // The fourth field, idle, is needed to tell busy from total; older or shorter lines with fewer
    // of the later fields still pass.
    if (count < 4) return std::nullopt;
    CpuTimes t;
    // user nice system idle iowait irq softirq steal (guest times are inside user).
    for (int i = 0; i < std::min(count, 8); ++i) t.total += fields[i];
    // Waiting for I/O counts as idle. "cpu 10 0 5 80 5" has a total of 100 and an idle time of 85,
    // so busy is 15.
    const std::uint64_t idle = fields[3] + (count > 4 ? fields[4] : 0);
    t.busy = t.total - idle;
    return t;
  }
  return std::nullopt;
}

std::optional<CpuTimes> readCpuTimes() {
  const auto text = readTextFile("/proc/stat");
  return text ? parseProcStat(*text) : std::nullopt;
}

int cpuLoadPercent(const CpuTimes& before, const CpuTimes& after) {
  // The fields are unsigned: a sample that went backwards would wrap to a huge difference, so it
  // gives 0.
  if (after.total <= before.total || after.busy < before.busy) return 0;
  const double busy = double(after.busy - before.busy);
  const double total = double(after.total - before.total);
  // Adding 0.5 rounds to the nearest: 1 busy tick of 8 is 12.5, which gives 13.
  const int percent = int(busy * 100.0 / total + 0.5);
  return percent < 0 ? 0 : (percent > 100 ? 100 : percent);
}

}  // namespace platform::sysinfo
