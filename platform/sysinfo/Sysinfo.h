// What the viewer asks of the machine: the operating system's name and kernel
// version, the processor's name, CPUID and time-stamp counter, and the
// processor times of /proc/stat. Parsers take the file text so that they can
// be tested on any content; the readers pass the real files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::sysinfo {

// /etc/os-release (else /usr/lib/os-release).
struct OsRelease {
  std::string name;        // NAME
  std::string version;     // VERSION
  std::string versionId;   // VERSION_ID
  std::string prettyName;  // PRETTY_NAME
};
// Parses KEY=value lines; values may be quoted ("..." or '...') with backslash escapes.
OsRelease parseOsRelease(std::string_view text);
// The product name: PRETTY_NAME, else NAME and VERSION; "" when neither is given.
std::string productName(const OsRelease& release);
std::optional<OsRelease> readOsRelease();

// uname(2).
struct Kernel {
  std::string sysname;  // "Linux"
  std::string release;  // "6.1.0-18-amd64"
  std::string version;  // "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"
  std::string machine;  // "x86_64"
  int major = 0;
  int minor = 0;
  int patch = 0;
};
// Splits the leading "major.minor.patch" of a release; missing parts are 0.
void parseKernelRelease(std::string_view release, int* major, int* minor, int* patch);
std::optional<Kernel> readKernel();

// The processor's name from /proc/cpuinfo ("model name", else "Hardware", else
// "Processor"); "" when none is given.
std::string parseCpuName(std::string_view cpuinfo);
std::string cpuName();
// The first "cpu MHz" of /proc/cpuinfo; 0 when none.
double parseCpuMHz(std::string_view cpuinfo);

// CPUID of the running processor; false on other architectures or for a leaf
// above the highest one the processor answers.
struct CpuidRegisters {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
bool cpuid(std::uint32_t leaf, CpuidRegisters* out);

// The time-stamp counter; false on processors without one.
bool hasTimeStampCounter();
std::uint64_t readTimeStampCounter();

// Measures the processor clock in MHz: time-stamp counts over about 500 ms of
// wall-clock time (after a 10 ms settle). Without a time-stamp counter the
// clock that /proc/cpuinfo or cpufreq reports is used; 0 when nothing is known.
double measureCpuClockMHz();

// Processor times of a line of /proc/stat, in clock ticks: all processors
// together ("cpu"), or processor `cpu` ("cpu<N>").
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
std::optional<CpuTimes> parseProcStat(std::string_view text);
std::optional<CpuTimes> parseProcStat(std::string_view text, int cpu);
std::optional<CpuTimes> readCpuTimes();
// Load in percent between two samples (0 when no time passed).
int cpuLoadPercent(const CpuTimes& before, const CpuTimes& after);

// Reads a whole small file (procfs files report size 0); nullopt when unreadable.
std::optional<std::string> readTextFile(const std::string& path);

}  // namespace platform::sysinfo
