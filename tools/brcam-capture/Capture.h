// brcam-capture: opens the capture (or still) pin of the driver brcam1 through the
// stream-class host, on a simulated camera, lists the formats, streams frames to
// files and reports the frame rates, drop counts and lost requests. With --rgb the
// capture pin's frames go through a capture graph (the capture filter over the
// driver and the registered colour filter) to RGB.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace brcamcapture {

struct Options {
  std::string camera;        // as one entry of $QUENFOR_SIM; empty: its first, or 160c
  bool list = false;         // print the formats and stop
  int format = 0;            // number of the format in the list
  int width = 0, height = 0; // 0: the format's own size
  double fps = 0;            // 0: the format's own rate
  int frames = 10;
  int buffers = 4;
  std::string out;           // folder for frame-NNNN.pgm files; empty: none
  bool still = false;        // the still pin, one triggered still a frame
  bool rgb = false;          // through the colour filter to RGB (PPM files)
  bool realtime = false;     // simulated time follows the real clock
  bool verbose = false;      // a line per frame
  bool help = false;
};

// Parses the command line (without the program name). False with a message in
// *error for an unknown option or a bad value.
bool parseArguments(const std::vector<std::string>& args, Options* options, std::string* error);
std::string usage();

// 0: every frame asked for came with its data, no request was lost and the host
// found nothing wrong; 1 otherwise (the reason on err).
int run(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace brcamcapture
