// Operating-system and processor queries of the "Windows" window TFormWindows
// (the window itself comes with the processor-load feature). They use no
// instance data and may be called at any time on the main thread.
//
// On Linux the product name is the distribution's name from os-release
// ("Debian GNU/Linux 12 (bookworm)"); the built name line is the kernel's name
// and machine ("Linux x86_64"), the version line "Version <major>.<minor>
// <release> (Build <patch>)".
#pragma once

#include <string>

class TFormWindows {
 public:
  // nameLine: the product name when GetOSName succeeds, else the built name
  // line; otherwise the version line. "" when the system cannot be asked.
  static std::string GetOSDescription(bool nameLine);
  // False when the system's release information cannot be read.
  static bool GetOSName(std::string& name);
  static bool IsOSNameContaining(const std::string& text);

  static double GetCpuClockGHz();
  static int GetCpuClockMHz();
  // The processor's name as the registry answers it, "?" when unknown.
  static std::string GetCpuName();
};

// The built name and version lines of the operating-system description.
std::string BuiltOSNameLine();
std::string BuiltOSVersionLine();

// Measures and caches the processor clock (about half a second, once per process).
void MeasureCpuClock();
// The cached clock in MHz, 0 until measured; tests may preset it.
extern double CachedCpuClockMHz;

// "Flags: %X\nSerial: %.08X%.08X%.08X" when the processor offers a serial
// number (CPUID leaf 1, EDX bit 18), else "Serial number not Enabled".
std::string GetCpuSerialNumberText();
std::string FormatCpuSerialNumberText(unsigned leaf1Eax, unsigned leaf1Edx, unsigned leaf3Ecx,
                                      unsigned leaf3Edx);
