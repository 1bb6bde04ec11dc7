// twain-acquire: a small TWAIN application on the source manager. It loads a
// data source, opens it, reports its identity, negotiates units, resolution,
// pixel type and the transfer mechanism, enables it (without user interface
// unless asked), waits for the transfer-ready notification, transfers the
// image by native, memory or file transfer and saves it (a BMP file; the file
// transfer writes the file itself), then disables and closes the source.
//
// With a display (or --gui) the program runs a Qt event loop while it waits,
// so that a source can show its window there, and a quit request posted to it
// (the source window's "Exit") ends the wait with no image; otherwise it
// drives the source with MSG_PROCESSEVENT every 20 ms.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace twain_acquire {

enum class Transfer { Native, Memory, File };
enum class Gui { Auto, On, Off };

struct Options {
  std::string source;  // absolute path of the .ds file; empty: the installed sources
  std::string output = "twain-acquire.bmp";
  double timeoutSeconds = 60;
  int units = 0;            // TWUN_...
  double resolution = 300;  // dots per unit
  int pixelType = 2;        // TWPT_...
  bool showUI = false;
  Transfer transfer = Transfer::Native;
  std::uint32_t bufferSize = 0;  // memory transfer; 0: the source's preferred size
  Gui gui = Gui::Auto;
};

// Exit codes of the program.
enum ExitCode : int {
  kImageSaved = 0,
  kUsage = 1,
  kSourceError = 2,  // the source could not be loaded, opened or negotiated with
  kNoImage = 3,      // the source was enabled but delivered no image (or the quit came first)
  kTransferFailed = 4,
};

// Parses the command line; false with *error set on bad arguments.
bool ParseArguments(int argc, char** argv, Options* options, std::string* error);
std::string Usage();

// Where a source is looked for when --source is not given: every ".ds" below
// "<windir>/twain_32"; when that folder does not exist, QuenforTwainDS.ds
// beside the program.
std::string InstalledSourcesFolder();

// Whether a Qt event loop is run: --gui / --no-gui, else when a display is
// there and Qt is not told to draw off screen.
bool WantGui(const Options& options);

// Runs one acquisition, reporting each step to `out`. A QApplication, when
// wanted, must exist before the call.
int Run(const Options& options, std::ostream& out);

}  // namespace twain_acquire
