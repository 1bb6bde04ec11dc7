// Stream states and the sensor format of the main window: the sensor-region
// items and their values, the caption parser, the per-model sensor sizes, the
// format computation and the stream-state machine over the camera binding.
// The menu items themselves are the main window's; these functions take the
// checked item and the window's state by reference.
#pragma once

#include <optional>
#include <string_view>

#include "platform/win/WinTypes.h"
#include "viewer/camera/Qvcamrecords.h"

class LiveCameraBinding;

// ---- Stream states
inline constexpr int StreamDisconnected = 0;
inline constexpr int StreamConnected = 1;
inline constexpr int StreamLive = 2;
inline constexpr int StreamPaused = 3;
inline constexpr int StreamStill = 8;

bool IsStreamState(int mode);
// Status-bar text of a state ("Disconnected", "Connected", "Live",
// "   Camera Paused", "Still"); empty for other values.
const char* StreamStateText(int mode);

// ---- Sensor regions, in the order of the menu.
enum class SensorRegion {
  N160x120,
  N320x240,
  N640x480,
  N800x600,
  N1024x768,
  N1280x1024,
  N1280x1024Subsampled,  // "1280 x 1024 (x2 subsampled)"
  N2048x1536,
  N2048x1536Subsampled,  // "2048 x 1536 (x2 subsampled)"
  N2048x1536Binning2,    // "2048 x 1536 (2x2 binning)"
  N2048x1536Binning4,    // "2048 x 1536 (4x4 binning)"
  N1392x1040Binning2,    // "1392 x 1040 (2x2 binning)"
  N1600x1200,
  N1616x1216Binning2,  // "1616 x 1216 (x2 binning)"
  N1616x1216Binning4,  // "1616 x 1216 (x4 binning)"
};
inline constexpr int SensorRegionCount = 15;

struct SensorRegionItem {
  SensorRegion region;
  const char* itemName;      // main menu item
  const char* caption;       // its caption
  const char* popupName;     // twin in the preview pop-up, null when none
  const char* popupCaption;  // the twin's caption
  int formatXY;              // stored in "FormatXY"
  const char* shownCaption;  // shown after "Sensor region is "
  unsigned regionSubsampling;
  unsigned snapshotSizeFactor;
};

const SensorRegionItem& SensorRegionInfo(SensorRegion region);
// "Sensor region is " followed by the item's shown caption.
std::string_view SensorRegionCaptionPrefix();

// The region an index of SelectSensorRegion clicks (8 and 9: the 2048 x 1536
// x2 subsampled region; every index without an entry: 1280 x 1024).
SensorRegion SensorRegionOfIndex(int index);
// The index SelectSensorRegion reports for a checked region (the last index
// mapped to it: 9 for 2048 x 1536 x2 subsampled); -1 for none.
int SensorRegionIndex(std::optional<SensorRegion> checked);

// "Higher resulution" and "Lower resulution" steps; none where they do nothing.
std::optional<SensorRegion> HigherRegion(SensorRegion current);
std::optional<SensorRegion> LowerRegion(SensorRegion current);

// ---- Caption parsing
// Leading white space, an optional sign, then digits up to the first other
// character; 0 without digits (saturates at the int range).
int StrToIntOrZero(std::string_view text);
// The window size in a caption of the form "Sensor region is <w> x <h> ...":
// "&" removed; the width after the first "is", the height two characters after
// the first "x". A missing mark gives 0 for that value.
void ParseRegionCaption(std::string_view caption, int* width, int* height);

// ---- Format
struct SensorSize {
  int width = 1280;
  int height = 1024;
  bool keepsLargerWindow = false;  // 179, 180: a larger window stays as requested
};
SensorSize SensorSizeOfModel(int modelId);

struct VideoFormatResult {
  QvcamFrameFormat format;
  int imageWidth = 0;  // live frame size
  int imageHeight = 0;
};
// The format for a requested window with the given region checked on a model:
// subsampling or binning factors, the window (reduced to the whole sensor when
// larger, except on 179 and 180) centred in the sensor, and the live frame size.
VideoFormatResult ComputeVideoFormat(int requestedWidth, int requestedHeight, SensorRegion checked,
                                     int modelId);

// Where the device library's display window goes (the live view's top left).
struct DisplayWindowPlacement {
  int left = 0;
  int top = 0;
};

// Enters a stream state through the binding and stores it in streamMode;
// returns it. Returns 0 and changes nothing without a camera or for a value
// that is no state. *statusText (when given) receives the state's text for
// status panel 6, or null when nothing changed. The library's results are
// ignored.
int SetStreamMode(int mode, LiveCameraBinding& binding, const DisplayWindowPlacement& place,
                  int imageWidth, int imageHeight, int& streamMode,
                  const char** statusText = nullptr);

enum class FormatOutcome {
  Computed,  // no camera: computed and stored only
  Sent,      // the camera took the format
  Failed,    // SetFormat failed: show FailedToSetVideoFormatText
};
inline constexpr const char* FailedToSetVideoFormatText = "Failed to set the video format.";
// Computes the format and, with a camera open, sends it with the stream
// stopped around the change (frame rate 5.0) and restores the stream state
// afterwards. videoFormat, imageWidth and imageHeight take the new values,
// except after a failed SetFormat, where the previous ones stay in force.
// *statusText receives the text of the last stream state entered.
FormatOutcome ApplyVideoFormat(int requestedWidth, int requestedHeight, SensorRegion checked,
                               int modelId, LiveCameraBinding& binding,
                               const DisplayWindowPlacement& place, QvcamFrameFormat& videoFormat,
                               int& imageWidth, int& imageHeight, int& streamMode,
                               const char** statusText = nullptr);

// ---- FastFocus and Visualizer
// The region index FastFocus selects (10 on model 180, else 6) and Visualizer (2).
int FastFocusRegionIndex(int modelId);
inline constexpr int VisualizerRegionIndex = 2;
// Default of "VievFinderSensorRegion" when the mode is left (8 on model 180, else 5).
int ViewfinderDefaultRegionIndex(int modelId);
