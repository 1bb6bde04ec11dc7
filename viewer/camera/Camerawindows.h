// Pure logic of the camera tool windows: the floating camera window's slider
// scales and captions, the colour matrix window's modes, templates and colour
// offset, and the colour gain window's factors and read-back search. The
// windows (Unitmainfloat, Unitcm, Unitgainrgb) apply them.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// ---- Floating camera window

// range x (x / range)^(1 / gamma); 0 for a range or gamma of 0.
float GammaCurve(float x, float range, float gamma);
// The caption up to and including its first ":" followed by the value in fixed
// notation with 3 decimals, rounded to 4 significant digits ("Gain :1.000");
// a caption without ":" comes back unchanged.
std::string LabelWithValue(std::string_view caption, float value);

// The six sliders of the floating window, in the order they are set up.
enum class FloatSlider { Contrast, Brightness, Gamma, Hue, Saturation, Gain };
inline constexpr int FloatSliderCount = 6;
// The model whose gain starts at 2.0 and never goes below 1.5.
inline constexpr int HighGainModel = 439;

struct SliderSetup {
  int minimum = 0;
  int maximum = 0;
  int defaultPosition = 0;
};
// Range and default position of a slider from the camera's range of its
// property (position = value x 1000; contrast ends at 2000; hue spans half of
// the camera's range; gamma is the program's own 100 .. 3000 at 1000).
SliderSetup FloatSliderSetup(FloatSlider slider, float min, float max, float def, int cameraModel);
// The value a slider position stands for.
inline float SliderValue(int position) {
  return float(position) * 0.001f;
}

// ---- Colour matrix window

using ColorMatrix = std::array<float, 9>;  // row by row
inline constexpr ColorMatrix IdentityColorMatrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
inline constexpr ColorMatrix BuiltInTemplate1 = {2.276f,   -1.395f,  0.1194f, -0.2625f, 1.448f,
                                                 -0.1848f, -0.3208f, -1.78f,  3.101f};
inline constexpr ColorMatrix BuiltInTemplate2 = {1.896f,   -1.009f, 0.1123f, -0.1743f, 1.32f,
                                                 -0.1453f, -0.219f, -1.423f, 2.642f};

// Colour-correction modes of camera property 65.
inline constexpr int CmModeNone = 0;
inline constexpr int CmModeCustom = 15;
inline constexpr int CmModeTemplate2 = 100;
inline constexpr int CmModeTemplate1 = 101;
inline constexpr int CmModeUnknown = 117;  // the result for a mode without a meaning
inline constexpr const char* TemplateFile1 = "option1.cm.txt";
inline constexpr const char* TemplateFile2 = "option2.cm.txt";

// Mode of a radio item (0 Halogen, 1 Daylight, 2 Fluorescens, 3 None,
// 4 template 1, 5 template 2); -1 for any other index.
int ColorModeOfItem(int item);
// Radio item of a mode; -1 when the mode has none.
int ColorItemOfMode(int mode);
// A mode the window knows (0 .. 5, 100, 101).
bool IsKnownColorMode(int mode);
// The value property 65 is sent for a mode: the templates run on the custom matrix.
int ColorModeSent(int mode);

// The colour offset of the slider, -0.1 ("Cooler") .. +0.1 ("Warmer").
float ColorOffsetAmount(int position, int minimum, int maximum);
// First column x (1 + x), third column x (1 - x) of the base; the middle
// column keeps the current matrix's values.
ColorMatrix OffsetColorMatrix(const ColorMatrix& base, const ColorMatrix& current, float x);

// A colour template read from its text. The first character of a line is a
// marker: "/" comment, ">" the name (the rest of the line), any other a value
// (the rest up to "/" or the line's end, "." as decimal point). Lines of any
// length are read whole; empty lines are skipped.
struct ColorTemplate {
  bool valid = true;
  int errorLine = 0;       // 1-based line of the first value that is not a number
  std::string errorValue;  // its text without surrounding blanks
  bool named = false;
  std::string name;  // of the last ">" line
  int values = 0;    // value lines stored (at most 9)
  ColorMatrix matrix{};
};
// Parses a template; the values fill `start`'s coefficients in row order and
// the others keep start's values. Values are checked only when `readValues`.
ColorTemplate ParseColorTemplate(std::string_view text, const ColorMatrix& start, bool readValues);
// Message for a template whose value is not a number.
std::string TemplateErrorText(std::string_view fileName, const ColorTemplate& parsed);
// A number in "." notation with optional sign and exponent, surrounding blanks allowed.
bool ParseDotNumber(std::string_view text, float* value);

// ---- Colour gain window

// Digital factor of a slider position, (p + 0.0005) / 1000, and back.
double DigitalFactorOfPosition(int position);
int DigitalPositionOfFactor(double factor);
// The gain a stored "RealGain" value restores: at least 1.0. Nothing when
// none is stored: the camera keeps its own gain.
std::optional<float> RestoredGain(bool present, float stored);
// The slider position whose written gain reads back closest to x: probes
// trunc(x x 1000) - 4 while below x x 1000 + 4, writing i / 1000 and reading it
// back; ties keep the earlier position. A failed write still reads back.
int ClosestGainPosition(float x, const std::function<void(float)>& write,
                        const std::function<float()>& readBack);
