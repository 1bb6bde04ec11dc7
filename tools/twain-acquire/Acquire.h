// twain-acquire: a small TWAIN application on the source manager. It loads a
// data source, opens it, reports its identity, negotiates units, resolution,
// pixel type and the native transfer, enables it without user interface,
// waits for the transfer-ready notification, transfers the image and saves it
// as a BMP file, then disables and closes the source.
#pragma once

#include <iosfwd>
#include <string>

namespace twain_acquire {

struct Options {
  std::string source;  // absolute path of the .ds file
  std::string output = "twain-acquire.bmp";
  double timeoutSeconds = 30;
  int units = 0;            // TWUN_...
  double resolution = 300;  // dots per unit
  int pixelType = 2;        // TWPT_...
  bool showUI = false;
};

// Exit codes of the program.
enum ExitCode : int {
  kImageSaved = 0,
  kUsage = 1,
  kSourceError = 2,  // the source could not be loaded, opened or negotiated with
  kNoImage = 3,      // the source was enabled but delivered no image
  kTransferFailed = 4,
};

// Parses the command line; false with *error set on bad arguments.
bool ParseArguments(int argc, char** argv, Options* options, std::string* error);
std::string Usage();

// Runs one acquisition, reporting each step to `out`.
int Run(const Options& options, std::ostream& out);

}  // namespace twain_acquire
