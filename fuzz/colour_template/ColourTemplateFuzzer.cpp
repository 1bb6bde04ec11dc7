// The colour matrix window's template files: markers, names, values in "."
// notation, line ends and the message for a value that is not a number.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "viewer/camera/Camerawindows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ColorMatrix start = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  const ColorTemplate read = ParseColorTemplate(text, start, true);
  const ColorTemplate names = ParseColorTemplate(text, start, false);
  // Reading names only never refuses and never touches the matrix.
  if (!names.valid || names.matrix != start) __builtin_trap();
  if (read.values < 0 || read.values > 9 || names.values < read.values) __builtin_trap();
  if (read.valid) {
    if (read.values != names.values || read.name != names.name) __builtin_trap();
    // Coefficients past the values read keep the starting ones.
    for (int i = read.values; i < 9; ++i)
      if (read.matrix[std::size_t(i)] != start[std::size_t(i)]) __builtin_trap();
  } else {
    if (read.errorLine < 1 || read.matrix != start) __builtin_trap();
    if (TemplateErrorText("option1.cm.txt", read).empty()) __builtin_trap();
  }
  float value = 0;
  ParseDotNumber(text, &value);
  return 0;
}
