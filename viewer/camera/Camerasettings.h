// Pure logic of the main window's camera settings: exposure mappings and
// captions, the white-balance spot arithmetic, the frame-rate list and its
// picks, number texts. The window's methods (Unitmainexposure.cpp,
// Unitmainwhitebalance.cpp, Unitmainproperties.cpp) apply them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

// ---- Number texts (decimal separator of the user's locale)

// The value rounded to `precision` significant digits, then written in fixed
// notation with `decimals` decimals ("29.50" for 29.54, precision 3, decimals 2).
std::string FloatToFixedPrecisionText(double value, int precision, int decimals);
// "&" removed (menu accelerator marks).
std::string WithoutAmpersands(std::string_view text);
// The text as a number in the locale's notation; `def` when it is not one.
float TextToFloatDef(std::string_view text, float def);
// The largest float, the default that marks "no number".
inline constexpr float LargestFloat = 3.4028235e38f;

// ---- Exposure

inline constexpr int ExposureModeAuto = 1;
inline constexpr int ExposureModeOneShot = 2;
inline constexpr int ExposureModeManual = 3;
inline constexpr int ExposureModeToggle = 100;
inline constexpr int ExposureModeQuery = 99;

// Manual exposure of a track-bar position: p x p / maxExpTime ms.
float ManualExposureMs(int position, int maxExpTime);
// The manual position that gives an exposure back: trunc(sqrt(e x maxExpTime)).
int ManualPositionForExposure(float ms, int maxExpTime);
// Upper end of the manual range: "MaxExpTime", or a fifth of it without "Ext.".
int ManualRangeMaximum(int maxExpTime, bool wide);
// Step of the fast increase and decrease items.
inline int FastExposureStep(int minimum, int maximum) {
  return (maximum - minimum) / 32;
}
// Caption of the exposure group: "Auto Exposure : " or "Exposure : ", then the
// exposure in ms ("3.50ms ", "250ms ") or in seconds above 1000 ms ("1.50s ").
std::string ExposureCaptionText(bool autoMode, float ms);
// Interval of the frame-rate timer for an exposure: 5000 ms, or above 2000 ms
// the whole seconds of 2 x e + 1000 ms.
int FrameRateTimerInterval(float ms);
// Status panel 2: eight blanks and the active automatic functions.
std::string ModeStatusText(bool autoExposure, bool autoWhiteBalance, bool blackFrame, bool shading,
                           bool sensorCorrection);
// Row of a maximum automatic exposure in the three menus (0: 50 ms ... 4:
// 6000 ms), -1 for any other value.
int MaxAutoExposureRow(float ms);
inline constexpr std::array<int, 5> MaxAutoExposureValues = {50, 100, 500, 1000, 6000};

// ---- White balance

inline constexpr int WhiteBalanceAuto = 1;
inline constexpr int WhiteBalanceOneShot = 2;
inline constexpr int WhiteBalanceNone = 3;
inline constexpr int WhiteBalanceQuery = 99;

// The spot job of the one-shot spot white balance.
struct SpotWhiteBalanceRecord {
  int x = 0;  // window in sensor coordinates (rows from the top), even
  int y = 0;
  int x2 = 0;  // the same window in PreviewRgbBuffer (rows from the bottom)
  int y2 = 0;
  int width = 16;
  int height = 16;
  int count = 0;  // schedule step
  float redOverGreen = 1;
  float blueOverGreen = 1;
  float meanLevel = 0;
};

// Default reference colour: grey 128, 128, 128 (R + G x 256 + B x 65536).
inline constexpr int DefaultReferenceColor = 8421504;
// Target ratios and mean level of a reference colour.
void ReferenceColorRatiosOf(int colour, SpotWhiteBalanceRecord& job);
// Moves both windows of the job inside a width x height image (0 .. W - w,
// 0 .. H - h); the sensor window stays even.
void ClampSpotWindow(SpotWhiteBalanceRecord& job, int imageWidth, int imageHeight);
// Measures the job's buffer window (clamped first) of a B, G, R image of
// imageWidth pixels a row into the job's ratios and level; false when the
// image is smaller than the window. The window's rows count from the bottom of
// the picture: in a top-down buffer they lie mirrored.
bool MeasureSpotRatiosOf(const BYTE* rgb, int imageWidth, int imageHeight,
                         SpotWhiteBalanceRecord& job, bool topDown = false);
// Digital factor for a measured ratio: 1 / ratio, 999 when the ratio is not positive.
double DigitalWhiteBalanceFactor(float ratio);

// ---- Frame rates

// The "Frame rate" items built from the offered rates (entries below 0.01
// count as 0): captions, which of items 2 to 4 are shown, and the two picks.
struct FrameRateMenu {
  std::array<float, 5> rates{};
  std::array<std::string, 4> captions;
  std::array<bool, 4> shown{};
  std::string pickLast;        // caption of the last shown item
  std::string pickSecondLast;  // caption of the item before the last shown
};
FrameRateMenu FrameRateMenuOf(const std::array<float, 5>& offered);
// An adaptive pick is set only when the current rate is known (above 0.1),
// the pick is below 100 and it differs by more than 0.25 from the current rate.
bool AdaptivePickApplies(float currentRate, float pick);
// "15 fps", "7.5 fps".
std::string FrameRateText(float fps);
// "Temperature : -4.87'C", or "Temperature : Unknown" when not read.
std::string TemperatureText(bool read, float celsius);
// Model with Peltier cooling.
inline constexpr int CoolingModel = 186;
