#include "viewer/frame/Unitwindows.h"

#include <cstdio>

#include "platform/sysinfo/Sysinfo.h"
#include "viewer/frame/Unitregistry.h"

namespace sysinfo = platform::sysinfo;

double CachedCpuClockMHz = 0;

std::string BuiltOSNameLine() {
  const auto kernel = sysinfo::readKernel();
  if (!kernel) return {};
  return kernel->sysname + " " + kernel->machine;
}

std::string BuiltOSVersionLine() {
  const auto kernel = sysinfo::readKernel();
  if (!kernel) return {};
  return "Version " + std::to_string(kernel->major) + "." + std::to_string(kernel->minor) + " " +
         kernel->release + " (Build " + std::to_string(kernel->patch) + ")";
}

bool TFormWindows::GetOSName(std::string& name) {
  const auto release = sysinfo::readOsRelease();
  if (!release) return false;
  name = sysinfo::productName(*release);
  return true;
}

std::string TFormWindows::GetOSDescription(bool nameLine) {
  if (!nameLine) return BuiltOSVersionLine();
  std::string name;
  if (GetOSName(name)) return name;
  return BuiltOSNameLine();
}

bool TFormWindows::IsOSNameContaining(const std::string& text) {
  std::string name;
  return GetOSName(name) && name.find(text) != std::string::npos;
}

void MeasureCpuClock() {
  CachedCpuClockMHz = sysinfo::measureCpuClockMHz();
}

double TFormWindows::GetCpuClockGHz() {
  if (CachedCpuClockMHz == 0) MeasureCpuClock();
  return CachedCpuClockMHz * 0.001;
}

int TFormWindows::GetCpuClockMHz() {
  if (CachedCpuClockMHz == 0) MeasureCpuClock();
  return int(CachedCpuClockMHz);
}

std::string TFormWindows::GetCpuName() {
  return TFormRegistry::ReadStringFromKeyDef(platform::registry::Root::LocalMachine,
                                             "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                             "ProcessorNameString", "?");
}

std::string FormatCpuSerialNumberText(unsigned leaf1Eax, unsigned leaf1Edx, unsigned leaf3Ecx,
                                      unsigned leaf3Edx) {
  if ((leaf1Edx & (1u << 18)) == 0) return "Serial number not Enabled";
  char text[96];
  std::snprintf(text, sizeof text, "Flags: %X\nSerial: %.08X%.08X%.08X", leaf1Edx, leaf1Eax,
                leaf3Edx, leaf3Ecx);
  return text;
}

std::string GetCpuSerialNumberText() {
  sysinfo::CpuidRegisters leaf1, leaf3;
  if (!sysinfo::cpuid(1, &leaf1)) return "Serial number not Enabled";
  if (!sysinfo::cpuid(3, &leaf3)) leaf3 = {};
  return FormatCpuSerialNumberText(leaf1.eax, leaf1.edx, leaf3.ecx, leaf3.edx);
}
