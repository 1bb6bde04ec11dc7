// The place for windows and bindings that the main window's creation and
// start-up call before their feature has a unit of its own (none at present):
// such a window is never created, its global stays null, callers skip it, and
// every operation has the smallest body that claims nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/win/WinTypes.h"
#include "viewer/frame/Unitlockapp.h"

class QAction;

