// Windows of features that the capture flow and the still-image window call
// but that are not built yet, reduced to the operations called. None of them is
// created: each global stays null, callers skip it, and every operation has the
// smallest body that claims nothing. Each class moves to its own unit when its
// feature is built.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

