/*
 * Answers two operating-system questions from ready-made description lines and a kernel query.
 */
#include "viewer/frame/Unitabout.h"

#include "platform/sysinfo/Sysinfo.h"
#include "viewer/frame/Unitwindows.h"

std::string TFormAbout::GetOSDescription(bool nameLine) {
  return nameLine ? BuiltOSNameLine() : BuiltOSVersionLine();
}

bool TFormAbout::IsOSCompliant() {
  // Any reading passes; its content is not compared.
  return platform::sysinfo::readKernel().has_value();
}
