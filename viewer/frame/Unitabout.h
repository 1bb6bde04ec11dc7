// TFormAbout: the twin of the operating-system description and the compliance
// test of the start-up (the window itself is never shown by a command).
#pragma once

#include <string>

class TFormAbout {
 public:
  // Always the built lines (never the product name).
  static std::string GetOSDescription(bool nameLine);
  // False only when the system's version cannot be asked: every Linux kernel
  // the viewer runs on is a supported system.
  static bool IsOSCompliant();
};
