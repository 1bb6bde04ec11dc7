// Test hooks of the device library: reach the simulated camera behind a
// handle and rebuild the simulator.
#pragma once

#include <memory>

#include "platform/brcamapi/brcamapi.h"
#include "platform/camsim/Camera.h"

namespace platform::brcamapi {

// Closes every open handle and builds the cameras of $QUENFOR_SIM again (with
// their persisted state read again).
BRCAM_EXPORT void resetSimulator();
// The camera behind an open handle, null for any other value.
BRCAM_EXPORT std::shared_ptr<camsim::Camera> cameraOf(BRCAM_HANDLE handle);
// Frames the streaming thread of a handle has delivered so far.
BRCAM_EXPORT std::uint64_t streamedFrames(BRCAM_HANDLE handle);

}  // namespace platform::brcamapi
