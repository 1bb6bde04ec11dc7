// The simulated cameras attached to this machine.
//
// $QUENFOR_SIM lists them, in enumeration order:
//
//   QUENFOR_SIM  = "none" | ENTRY { "," ENTRY }
//   ENTRY        = MODEL [ "c" | "m" ] [ ":" SERIAL ] { "/" OPTION }
//   OPTION       = "uncalibrated" | "usb1" | "noopen" | "reversed" | "reversedx" | "reversedy"
//                | "slide" | "clip254"
//
// MODEL is the decimal model id the camera reports (160 is the sensor-shift
// camera; any id is accepted, ids the model table does not know get a
// 1280 x 1024 sensor), "c" a colour mosaic (the default), "m" monochrome.
// SERIAL is the decimal serial number (default: MODEL x 100000 + position).
// Options: "uncalibrated" gives a sensor-shift camera a blank parameter block
// and descriptor table instead of its factory calibration, and puts the
// calibration slide under it; "usb1" connects the camera at USB 1.x speed;
// "noopen" makes every open fail; "reversedx" and "reversedy" ("reversed":
// both) give a sensor-shift camera factory movement tables that drive that
// axis with decreasing PWM values, as built for actuators mounted the other
// way round; "slide" shows the calibration slide instead of the specimen;
// "clip254" makes 8-bit samples saturate at 254.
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
// Plugging from outside: the state folder's file "unplugged" (PlugControl.h)
// lists the serial numbers of the cameras pulled out; the simulator watches it
// and unplugs and plugs its cameras as it changes.
// $QUENFOR_SIM_TIMESCALE: simulated seconds per real second (default 1); 20
// makes exposures, settle times and warm-ups pass twenty times as fast.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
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

  // Called with a camera's serial number and its new state at every plug or
  // unplug that changes it (not when cameras are built), on the thread that
  // made the change: a caller of unplug() or plug(), or the simulator's watch
  // of the "unplugged" file. A listener must not add or remove listeners.
  using PlugListener = std::function<void(std::uint32_t serial, bool attached)>;
  // The listener's id (1 or more).
  int addPlugListener(PlugListener listener);
  // Returns after a call of the listener in flight on another thread has
  // returned. False for an unknown id.
  bool removePlugListener(int id);

  // Reads $QUENFOR_SIM again and builds fresh cameras (their persisted state
  // is read again). Cameras handed out earlier stay valid but are no longer listed.
  void reload();
  // Builds the given cameras instead of those of the environment. Both take
  // the state folder's "unplugged" file as it is now and watch that folder.
  void configure(const std::vector<CameraConfig>& cameras);

  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

 private:
  struct Change {
    std::uint32_t serial;
    bool attached;
  };
  class Watch;

  Simulator();
  bool setAttached(int index, bool on);
  // Plugs and unplugs the cameras whose serial numbers entered or left the
  // file's set since it was last applied (fileMutex_ held); the changes made.
  std::vector<Change> applyUnplugged(const std::set<std::uint32_t>& before,
                                     const std::set<std::uint32_t>& now);
  void announce(const std::vector<Change>& changes);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Camera>> cameras_;

  // Held while the "unplugged" file is applied to the cameras, and while they
  // are built with it.
  std::mutex fileMutex_;

  std::mutex listenersMutex_;  // held while listeners run
  std::vector<std::pair<int, PlugListener>> listeners_;
  int nextListener_ = 1;

  std::unique_ptr<Watch> watch_;
};

}  // namespace platform::camsim
