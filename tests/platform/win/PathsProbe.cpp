// Prints the installation folder as the program sees it (run from a copy).
#include <cstdio>

#include "platform/win/Paths.h"

int main() {
  std::printf("installation=%s\n", platform::win::installationFolder().c_str());
  return 0;
}
