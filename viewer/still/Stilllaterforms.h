// The place for windows that the capture flow and the still-image window call
// before their feature has a unit of its own (none at present): such a window
// is never created, its global stays null, callers skip it, and every
// operation has the smallest body that claims nothing.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

