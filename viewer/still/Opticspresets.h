// Optics preset files and magnification arithmetic, as plain functions: the
// reading of "optics.path1.txt" and "optics.path2.txt", the magnification's
// caption text and the resolution that follows from the calibration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a preset file gives its combo box.
struct OpticsPreset {
  bool hintSet = false;  // a hint line was read (the last one holds)
  std::string hint;
  std::vector<std::string> items;
};

// Reads the file's text as 64-byte line buffers do: at most 63 characters a
// line, the rest of a longer line read as the next one. The first character of
// each line is a marker: "%" hint, "/" comment, anything else an item; the
// text after it runs to the first "/" or the line's end. An item is further cut
// at its first blank, and each "." or "," in it becomes `separator`; an empty
// item is kept.
OpticsPreset ParseOpticsPreset(std::string_view content, std::string_view separator);

// The magnification as the group box shows it: an integer when it has no
// fraction, else fixed-point with 2 decimals of at most 3 significant digits
// ("1", "12.50", "2.25", "15.80"); from 1000 up the nearest integer.
std::string MagnificationValueText(float magnification, std::string_view separator);
// caption + " [x " + value + "]".
std::string MagnificationCaption(std::string_view caption, float magnification,
                                 std::string_view separator);

// A calibration magnification that cannot divide (0, negative, not finite)
// counts as 1.
float UsableCalibrationMagnification(float calibrationMagnification);

// Dots per inch of a still image: trunc(dpiX100 x ratio x 0.01) with ratio =
// sizeFactor x magnification / calibration magnification (single precision);
// 0 for a negative or unusable result.
int MagnificationDpi(int dpiX100, int sizeFactor, float magnification,
                     float calibrationMagnification);
