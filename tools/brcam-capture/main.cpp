// brcam-capture: see Capture.h.
#include <iostream>

#include "tools/brcam-capture/Capture.h"

// Turns the command line into Options and hands them to run, whose result becomes the exit status;
// a bad command line ends with 2 instead.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  brcamcapture::Options options;
  std::string error;
  if (!brcamcapture::parseArguments(args, &options, &error)) {
    std::cerr << "brcam-capture: " << error << "\n" << brcamcapture::usage();
    return 2;
  }
  if (options.help) {
    std::cout << brcamcapture::usage();
    return 0;
  }
  return brcamcapture::run(options, std::cout, std::cerr);
}
