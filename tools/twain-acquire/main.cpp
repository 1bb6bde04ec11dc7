#include <iostream>

#include "tools/twain-acquire/Acquire.h"

int main(int argc, char** argv) {
  twain_acquire::Options options;
  std::string error;
  if (!twain_acquire::ParseArguments(argc, argv, &options, &error)) {
    std::cerr << error << "\n" << twain_acquire::Usage();
    return twain_acquire::kUsage;
  }
  return twain_acquire::Run(options, std::cout);
}
