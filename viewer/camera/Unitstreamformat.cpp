/*
 * Turns a checked sensor region and a requested window into the camera's frame format, and moves
 * the camera between stream states through the binding it is given. A region table and an index
 * list serve the small lookups, beside a caption parser and the sensor sizes by model.
 * ApplyVideoFormat ties the parts together: it computes the format, stops the stream with
 * SetStreamMode, sends the format and enters the former state again. Nothing is kept here between
 * calls; stream mode, format and frame size belong to the caller and come in by reference.
 */
#include "viewer/camera/Unitstreamformat.h"

#include <algorithm>
#include <climits>
#include <string>

#include "viewer/camera/Unitlivebinding.h"

namespace {

using R = SensorRegion;

// Rows must follow the order of SensorRegion, because SensorRegionInfo indexes by the enum value
// and does not compare the region field. A row left out still compiles: the tail is zero-filled
// and its captions are null.
constexpr SensorRegionItem kRegions[SensorRegionCount] = {
    {R::N160x120, "N160x1201", "160 x 120", nullptr, nullptr, 0, "160 x 120", 1, 1},
    {R::N320x240, "N320x2401", "320 x 240", nullptr, nullptr, 1, "320 x 240", 1, 1},
    {R::N640x480, "N640x4801", "640 x 480", "N640x4802", "640 x 480", 2, "640 x 480", 1, 1},
    {R::N800x600, "N800x6001", "800 x 600", "N800x6002", "800 x 600", 3, "800 x 600", 1, 1},
    {R::N1024x768, "N1024x7681", "1024 x 768", "N1024x7682", "1024 x 768", 4, "1024 x 768", 1, 1},
    {R::N1280x1024, "N1280x10241", "1280 x 1024", "N1280x10242", "1280 x 1024", 5, "1280 x 1024", 1,
     1},
    {R::N1280x1024Subsampled, "N1280x1024x1", "1280 x 1024 (x2 subsampled)",
     "N1280x1024x2subsampled1", "1280 x 1024 (2x2 subsampled)", 8, "1280 x 1024", 2, 1},
    {R::N2048x1536, "N2048x15361", "2048 x 1536", "N2048x15362", "2048 x 1536", 7, "2048 x 1536", 1,
     1},
    {R::N2048x1536Subsampled, "N2048x1536x2subsampled1", "2048 x 1536 (x2 subsampled)",
     "N2048x15363", "2048 x 1536 (2x2 subsampled)", 8, "2048 x 1536", 2, 1},
    {R::N2048x1536Binning2, "N2048x15362x2binning1", "2048 x 1536 (2x2 binning)",
     "N2048x1536x2binning1", "2048 x 1536 (2x2 binning)", 10, "2048 x 1536 (2x2 binning)", 1, 2},
    {R::N2048x1536Binning4, "N2048x15364x4binning2", "2048 x 1536 (4x4 binning)",
     "N2048x15364x4binning1", "2048 x 1536 (4x4 binning)", 11, "2048 x 1536 (4x4 binning)", 1, 4},
    {R::N1392x1040Binning2, "N1280x10242x2binning1", "1392 x 1040 (2x2 binning)",
     "N1280x1024x2binning", "1392 x 1040 (2x2 binning)", 12, "1392 x 1040 (2x2 binning)", 1, 2},
    {R::N1600x1200, "N1600x12001", "1600 x 1200", "N1600x12002", "1600 x 1200", 13, "1600 x 1200",
     1, 1},
    {R::N1616x1216Binning2, "N1600x1200x2binning1", "1616 x 1216 (x2 binning)",
     "N1616x1216x2binning1", "1616 x 1216 (x2 binning)", 14, "1616 x 1216 (x2 binning)", 1, 2},
    {R::N1616x1216Binning4, "N1600x1200x4binning1", "1616 x 1216 (x4 binning)",
     "N1616x1216x4binning1", "1616 x 1216 (x4 binning)", 15, "1616 x 1216 (x4 binning)", 1, 4},
};

// SelectSensorRegion's index list: index -> region.
constexpr R kIndexRegions[16] = {
    R::N160x120,
    R::N320x240,
    R::N640x480,
    R::N800x600,
    R::N1024x768,
    R::N1280x1024,
    R::N1280x1024Subsampled,
    R::N2048x1536,
    R::N2048x1536Subsampled,
    R::N2048x1536Subsampled,
    R::N2048x1536Binning2,
    R::N2048x1536Binning4,
    R::N1392x1040Binning2,
    R::N1600x1200,
    R::N1616x1216Binning2,
    R::N1616x1216Binning4,
};

}  // namespace

// The state values have a gap, 0 to 3 and then 8, so a plain range test would let 4 to 7 through.
bool IsStreamState(int mode) {
  return mode == StreamDisconnected || mode == StreamConnected || mode == StreamLive ||
         mode == StreamPaused || mode == StreamStill;
}

const char* StreamStateText(int mode) {
  switch (mode) {
    case StreamDisconnected:
      return "Disconnected";
    case StreamConnected:
      return "Connected";
    case StreamLive:
      return "Live";
    case StreamPaused:
      return "   Camera Paused";
    case StreamStill:
      return "Still";
    default:
      return "";
  }
}

// An out-of-range value is clamped to the first or last row, so the reference returned is to a
// real row.
const SensorRegionItem& SensorRegionInfo(SensorRegion region) {
  return kRegions[std::clamp(int(region), 0, SensorRegionCount - 1)];
}

std::string_view SensorRegionCaptionPrefix() {
  return "Sensor region is ";
}

// The bound 15 here and the limit 16 in SensorRegionIndex both follow the length of kIndexRegions;
// change them together.
SensorRegion SensorRegionOfIndex(int index) {
  if (index < 0 || index > 15) return R::N1280x1024;
  return kIndexRegions[index];
}

int SensorRegionIndex(std::optional<SensorRegion> checked) {
  int found = -1;
  if (!checked) return found;
  // The loop runs on after a match so that the last index wins: the subsampled 2048 x 1536 region
  // matches at 8 and again at 9, and 9 is returned.
  for (int i = 0; i < 16; ++i)
    if (kIndexRegions[i] == *checked) found = i;
  return found;
}

// The steps pass over 1024 x 768: 800 x 600 goes straight to 1280 x 1024, and 1024 x 768 itself
// has no step up or down.
std::optional<SensorRegion> HigherRegion(SensorRegion current) {
  switch (current) {
    case R::N320x240:
      return R::N640x480;
    case R::N640x480:
      return R::N800x600;
    case R::N800x600:
      return R::N1280x1024;
    default:
      return std::nullopt;
  }
}

// Mirrors HigherRegion, so a step up followed by a step down ends at the starting region. A change
// to one switch needs the same change in the other.
std::optional<SensorRegion> LowerRegion(SensorRegion current) {
  switch (current) {
    case R::N640x480:
      return R::N320x240;
    case R::N800x600:
      return R::N640x480;
    case R::N1280x1024:
      return R::N800x600;
    default:
      return std::nullopt;
  }
}

int StrToIntOrZero(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // One sign at most is consumed; a second one ends the number before any digit, so "+-5" gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping at 2147483648, one above INT_MAX, keeps a long run of digits from overflowing and
    // still lets "-2147483648" come out exactly. The clamp at the end brings the positive case
    // down to 2147483647.
    if (value > (long long)INT_MAX + 1) value = (long long)INT_MAX + 1;
  }
  if (negative) value = -value;
  return int(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// "Sensor region is 1280 x 1024 (x2 subsampled)" gives 1280 from the text after "is" and 1024 from
// the text after the first "x" and its blank; the later "x2" is not reached. Text before the
// numbers must therefore contain no earlier "is" or "x".
void ParseRegionCaption(std::string_view caption, int* width, int* height) {
  std::string text(caption);
  // A menu accelerator mark inside a number would end the digit scan early: "1&280" would read as
  // 1.
  text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
  const std::size_t is = text.find("is");
  *width = is == std::string::npos ? 0 : StrToIntOrZero(std::string_view(text).substr(is + 2));
  // substr throws when its start lies past the end, hence the size test for a caption that ends in
  // "x".
  const std::size_t x = text.find('x');
  *height = x == std::string::npos || x + 2 > text.size()
                ? 0
                : StrToIntOrZero(std::string_view(text).substr(x + 2));
}

// Expects ids already folded by RemapCameraId: 163 falls to the default 1280 x 1024 here, while
// its folded value 179 gives 2048 x 1536.
SensorSize SensorSizeOfModel(int modelId) {
  switch (modelId) {
    case 141:
    case 151:
      return {1600, 1200, false};
    case 178:
    case 181:
    case 186:
    case 410:
      return {1392, 1040, false};
    case 179:
    case 180:
      return {2048, 1536, true};
    case 423:
    case 439:
      return {1616, 1216, false};
    default:
      return {1280, 1024, false};
  }
}

VideoFormatResult ComputeVideoFormat(int requestedWidth, int requestedHeight, SensorRegion checked,
                                     int modelId) {
  VideoFormatResult r;
  QvcamFrameFormat& f = r.format;
  f.pixelFormat = 0;
  USHORT factor = 1;
  USHORT flags = 0;
  // The region supplies only the factor and the binning flag; the window size comes from the
  // request.
  switch (checked) {
    case R::N1280x1024Subsampled:
    case R::N2048x1536Subsampled:
      factor = 2;
      break;
    case R::N2048x1536Binning2:
    case R::N1392x1040Binning2:
    case R::N1616x1216Binning2:
      factor = 2;
      flags = 1;
      break;
    case R::N2048x1536Binning4:
    case R::N1616x1216Binning4:
      factor = 4;
      flags = 1;
      break;
    default:
      break;
  }
  f.subSampleX = f.subSampleY = factor;
  f.flagsX = f.flagsY = flags;

  // Negative sizes become 0 before the casts to ULONG, where they would wrap to huge values.
  int w = std::max(requestedWidth, 0);
  int h = std::max(requestedHeight, 0);
  const SensorSize sensor = SensorSizeOfModel(modelId);
  // One side too large replaces both: 1600 x 500 on a 1280 x 1024 sensor becomes 1280 x 1024, not
  // 1280 x 500.
  if (!sensor.keepsLargerWindow && (w > sensor.width || h > sensor.height)) {
    w = sensor.width;
    h = sensor.height;
  }
  f.width = ULONG(w);
  f.height = ULONG(h);
  // Half the unused sensor goes on each side: 640 x 480 on 1280 x 1024 gives offsets 320 and 272.
  // A window kept larger than the sensor would give a negative offset, so that is held at 0.
  f.xOffset = ULONG(std::max((sensor.width - w) / 2, 0));
  f.yOffset = ULONG(std::max((sensor.height - h) / 2, 0));
  // The window counts sensor pixels, the frame what is left after the factor: 2048 x 1536 with
  // factor 4 gives 512 x 384.
  r.imageWidth = w / factor;
  r.imageHeight = h / factor;
  return r;
}

// A return of 0 can also mean StreamDisconnected was entered; *statusText, null only on refusal,
// tells the two apart.
int SetStreamMode(int mode, LiveCameraBinding& binding, const DisplayWindowPlacement& place,
                  int imageWidth, int imageHeight, int& streamMode, const char** statusText) {
  if (statusText) *statusText = nullptr;
  const QvcamHandle camera = binding.CurrentCamera();
  if (camera == 0 || !IsStreamState(mode)) return 0;
  switch (mode) {
    case StreamDisconnected:
      binding.StreamVideoControl(camera, StreamControlStop, nullptr);
      binding.DestroyDisplayWindow(camera);
      break;
    case StreamConnected:
      binding.StreamVideoControl(camera, StreamControlStop, nullptr);
      binding.DestroyDisplayWindow(camera);
      binding.StreamVideoControl(camera, StreamControlCallbacks, nullptr);
      break;
    case StreamLive:
      binding.StreamVideoControl(camera, StreamControlStop, nullptr);
      binding.CreateDisplayWindow(camera, "", DisplayWindowStyle, place.left, place.top, imageWidth,
                                  imageHeight, nullptr, nullptr);
      binding.StreamVideoControl(camera, StreamControlWindow, nullptr);
      break;
    // The stream is not stopped first and the display window stays.
    case StreamPaused:
      binding.StreamVideoControl(camera, StreamControlPause, nullptr);
      break;
    // Stops the stream but leaves the display window, unlike Disconnected and Connected.
    case StreamStill:
      binding.StreamVideoControl(camera, StreamControlStop, nullptr);
      break;
  }
  if (statusText) *statusText = StreamStateText(mode);
  streamMode = mode;
  return mode;
}

FormatOutcome ApplyVideoFormat(int requestedWidth, int requestedHeight, SensorRegion checked,
                               int modelId, LiveCameraBinding& binding,
                               const DisplayWindowPlacement& place, QvcamFrameFormat& videoFormat,
                               int& imageWidth, int& imageHeight, int& streamMode,
                               const char** statusText) {
  if (statusText) *statusText = nullptr;
  const VideoFormatResult next =
      ComputeVideoFormat(requestedWidth, requestedHeight, checked, modelId);
  if (binding.CurrentCamera() == 0) {
    videoFormat = next.format;
    imageWidth = next.imageWidth;
    imageHeight = next.imageHeight;
    return FormatOutcome::Computed;
  }
  // Saved first, because the SetStreamMode call below overwrites streamMode with
  // StreamDisconnected.
  const int kept = streamMode;
  const char* text = nullptr;
  SetStreamMode(StreamDisconnected, binding, place, imageWidth, imageHeight, streamMode, &text);
  const bool ok = binding.SetFormat(binding.CurrentCamera(), &next.format, 5.0f);
  if (ok) {
    videoFormat = next.format;
    imageWidth = next.imageWidth;
    imageHeight = next.imageHeight;
  } else {
    // changed: a refused format keeps the previous frame size, which is the
    // size the camera goes on sending.
    binding.GetLastError();  // logs the code
  }
  // Runs after the frame size is updated, so a return to Live creates its window at the new size.
  // If the former value was no valid state, this call is refused and the mode stays
  // StreamDisconnected.
  SetStreamMode(kept, binding, place, imageWidth, imageHeight, streamMode, &text);
  if (statusText) *statusText = text;
  return ok ? FormatOutcome::Sent : FormatOutcome::Failed;
}

// Through SensorRegionOfIndex, 10 is 2048 x 1536 with 2x2 binning and 6 is 1280 x 1024 subsampled.
int FastFocusRegionIndex(int modelId) {
  return modelId == 180 ? 10 : 6;
}

int ViewfinderDefaultRegionIndex(int modelId) {
  return modelId == 180 ? 8 : 5;
}
