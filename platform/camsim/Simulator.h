// The simulated cameras attached to this machine.
//
// $QUENFOR_SIM lists them, in enumeration order:
//
//   QUENFOR_SIM  = "none" | ENTRY { "," ENTRY }
//   ENTRY        = MODEL [ "c" | "m" ] [ ":" SERIAL ] { "/" OPTION }
//   OPTION       = "uncalibrated" | "usb1" | "noopen"
//
// MODEL is the decimal model id the camera reports (160 is the sensor-shift
// camera; any id is accepted, ids the model table does not know get a
// 1280 x 1024 sensor), "c" a colour mosaic (the default), "m" monochrome.
// SERIAL is the decimal serial number (default: MODEL x 100000 + position).
// Options: "uncalibrated" gives a sensor-shift camera a blank parameter block
// and descriptor table instead of its factory calibration; "usb1" connects the
// camera at USB 1.x speed; "noopen" makes every open fail.
// Unset or empty: one colour model-160 camera ("160c"). Examples:
//   QUENFOR_SIM=160c:1234567,423m:2000001
//   QUENFOR_SIM=160c/uncalibrated
//   QUENFOR_SIM=none
// Entries that cannot be read, and repeated serial numbers, are reported on
// stderr and left out.
//
// $QUENFOR_SIM_STATE: the folder that keeps each camera's parameter block and
// descriptor table across runs (default ${XDG_STATE_HOME:-~/.local/state}/quenfor/sim;
// see Camera::stateFolder).
// $QUENFOR_SIM_TIMESCALE: simulated seconds per real second (default 1); 20
// makes exposures, settle times and warm-ups pass twenty times as fast.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/camsim/Camera.h"

namespace platform::camsim {

// Parses a $QUENFOR_SIM value. Bad entries are skipped and described in *errors.
std::vector<CameraConfig> parseSimConfig(std::string_view text, std::string* errors = nullptr);

class Simulator {
 public:
  // The process's simulator, built from the environment at first use.
  static Simulator& instance();

  // Cameras plugged in now, in enumeration order.
  std::vector<std::shared_ptr<Camera>> attached() const;
  int attachedCount() const;
  // Every configured camera, plugged in or not.
  std::vector<std::shared_ptr<Camera>> all() const;
  std::shared_ptr<Camera> findBySerial(std::uint32_t serial) const;

  // Unplugs or plugs the camera at a configured position (0-based). False for
  // a position that does not exist.
  bool unplug(int index);
  bool plug(int index);

  // Reads $QUENFOR_SIM again and builds fresh cameras (their persisted state
  // is read again). Cameras handed out earlier stay valid but are no longer listed.
  void reload();
  // Builds the given cameras instead of those of the environment.
  void configure(const std::vector<CameraConfig>& cameras);

 private:
  Simulator();
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Camera>> cameras_;
};

}  // namespace platform::camsim
