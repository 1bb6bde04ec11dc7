// quenfor-sim: unplugs and plugs the simulated cameras of $QUENFOR_SIM in every
// process that runs them (the viewer, the TWAIN source), through the state
// folder's "unplugged" file that their simulators watch.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/camsim/Camera.h"
#include "platform/camsim/PlugControl.h"
#include "platform/camsim/Simulator.h"

namespace camsim = platform::camsim;

namespace {

// Changes or shows which simulated cameras count as unplugged, ending with 0 when done, 1 when the
// state folder is missing or cannot be updated, and 2 for a bad command or camera. main reads the
// cameras from the environment and finds the state folder; list then joins the two for printing.
// The other commands check every serial number against the configured cameras and pass the full
// list to markUnplugged in one call.
constexpr const char* kUsage =
    "quenfor-sim list\n"
    "quenfor-sim unplug [SERIAL...]\n"
    "quenfor-sim plug [SERIAL...]\n"
    "\n"
    "Pulls simulated cameras out (unplug) or puts them back (plug) in every program\n"
    "that runs them, as pulling a real camera's cable would; without a serial\n"
    "number, every camera of QUENFOR_SIM. list shows the cameras of QUENFOR_SIM and\n"
    "whether each is plugged in. Run it with the QUENFOR_SIM and QUENFOR_SIM_STATE\n"
    "of the programs it is meant for. A camera stays out until it is plugged again.\n";

int usageError(const std::string& why) {
  std::fprintf(stderr, "quenfor-sim: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usageError("no command");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool list = command == "list";
  if (!list && command != "unplug" && command != "plug")
    return usageError("unknown command '" + command + "'");

  std::string errors;
  const char* env = std::getenv("QUENFOR_SIM");
  const std::vector<camsim::CameraConfig> cameras = camsim::parseSimConfig(env ? env : "", &errors);
  // Configuration errors are only reported; the work goes on with the cameras that parseSimConfig
  // returned.
  if (!errors.empty()) std::fputs(errors.c_str(), stderr);
  const std::string folder = camsim::Camera::stateFolder();
  if (folder.empty()) {
    std::fprintf(stderr, "quenfor-sim: no state folder for the simulated cameras\n");
    return 1;
  }

  if (list) {
    if (args.size() > 1) return usageError("list takes no arguments");
    const std::set<std::uint32_t> out = camsim::readUnplugged(folder);
    for (const camsim::CameraConfig& c : cameras)
      std::printf("%u  model %u%s  %s\n", unsigned(c.serial), unsigned(c.model),
                  c.monochrome ? "m" : "c", out.count(c.serial) ? "unplugged" : "plugged");
    return 0;
  }

  std::vector<std::uint32_t> serials;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view text = args[i];
    std::uint32_t serial = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), serial);
    // from_chars accepts no sign or leading blank here and reports numbers beyond 32 bits through
    // ec. It stops at the first non-digit, so the end check is what refuses "123x". Zero is not
    // taken as a serial number.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || serial == 0)
      return usageError("'" + args[i] + "' is not a serial number");
    bool known = false;
    for (const camsim::CameraConfig& c : cameras) known |= c.serial == serial;
    // Returning here, before markUnplugged has run, means that one unknown number leaves all the
    // cameras named as they were.
    if (!known) {
      std::fprintf(stderr, "quenfor-sim: no camera with serial number %u in QUENFOR_SIM\n",
                   unsigned(serial));
      return 2;
    }
    serials.push_back(serial);
  }
  // Tests the arguments, not the empty list, so all cameras are taken only when no serial number
  // was given.
  if (args.size() == 1)
    for (const camsim::CameraConfig& c : cameras) serials.push_back(c.serial);
  if (serials.empty()) {
    std::fprintf(stderr, "quenfor-sim: QUENFOR_SIM has no camera\n");
    return 2;
  }
  std::string error;
  // The third argument alone tells unplug from plug; the command was checked above, so anything
  // but "unplug" is "plug" here.
  if (!camsim::markUnplugged(folder, serials, command == "unplug", &error)) {
    std::fprintf(stderr, "quenfor-sim: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
