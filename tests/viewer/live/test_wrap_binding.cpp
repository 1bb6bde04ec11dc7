// The live view's adapter over the camera binding compiles against the binding.
#include <gtest/gtest.h>

#include <type_traits>

#include "viewer/camera/Unitlivewrapbinding.h"

static_assert(std::is_base_of_v<LiveCameraBinding, LiveWrapBinding>);
static_assert(!std::is_abstract_v<LiveWrapBinding>, "every binding call is forwarded");
