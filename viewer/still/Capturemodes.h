// The capture modes: the resolution index 0 .. 7 of the menus, the capture code
// each hands to the build, the engineering override codes and the size texts
// shown for every mode. Pure logic of the capture flow.
#pragma once

#include <array>
#include <string>

#include "platform/win/WinTypes.h"

// The engineering override items of "New Capture Modes".
struct OverrideMode {
  const char* item;     // component name
  const char* caption;  // menu text
  int code;
  int images;        // shots, as the tray text counts them
  int captionTenths;  // size factor of the tray text, in tenths
};
extern const std::array<OverrideMode, 14> OverrideModes;
// The entry of a code, null for codes without one.
const OverrideMode* FindOverrideMode(int code);

// The size texts of the capture modes.
struct CaptureModeTexts {
  std::array<std::string, 8> items;  // each index's mode text (both menu items' caption)
  std::string tray;                  // the current mode with the override (tray hint)
  bool modePicture = false;          // the status bar's mode picture is shown
};
// width x height: the sensor region's size as its caption reads; index: the
// current index; override: HighResModeOverride (0 none).
CaptureModeTexts ComputeCaptureModeTexts(int width, int height, int index, int override, bool mono,
                                         int modelId, unsigned subsampling);

// The capture code the capture flow hands to the worker for an index above 0.
int CaptureCodeForIndex(int index, ULONG modeMask);
// The capture size factor from the size built: the built width over the frame
// width, rounded to the nearest whole number, at least 1.
int BuiltSizeFactor(int builtWidth, int frameWidth);

inline constexpr const char* FlipRefusalText =
    "Image Flipping is not allowed for this capture mode.";
inline constexpr const char* MarloRefusalText =
    "To capture high resolution Marlo images, the following features must be disabled:\n- Frame "
    "averaging.\n- Binning.\n- Subsampling.\n\nTo capture images using these features, select "
    "lowest resolution mode.";
