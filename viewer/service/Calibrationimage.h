// The calibration-image check: the flicker figures of a high-resolution test
// image (differences between neighbouring pixels, per channel), the limit
// derived from the calibration's contrast estimate, the verdict, and the
// record a checked image carries in its first pixels with a coloured marker
// square. Pure functions over 24-bit B, G, R images stored row after row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr std::uint32_t CalibrationRecordNumber = 121260;
inline constexpr std::uint32_t DefaultFlickerLimit = 19;
// Pixels left out on each side of the measured region.
inline constexpr int FlickerBorder = 32;

struct FlickerFigures {
  bool measured = false;       // the image had an inner region to measure
  unsigned horizontal[3] = {};  // R, G, B
  unsigned vertical[3] = {};    // R, G, B (R and B weighted by 8/10)
  unsigned horz = 0;            // FlickerHorz: the sum of the three
  unsigned vert = 0;            // FlickerVert
};

// The figures of an image of width x height pixels. An image 64 pixels wide or
// high, or smaller, has no inner region: nothing is measured.
FlickerFigures MeasureFlicker(const std::uint8_t* image, int width, int height);
// 19, or contrast x 19 / 297 for a contrast above 0.
unsigned FlickerLimit(int contrast);
// The image passes when it was measured and both figures are within the limit.
bool FlickerPasses(const FlickerFigures& figures, unsigned limit);
// " Image QX is r+g+b, limit L" and " Image QY is r+g+b, limit L".
std::string FlickerLineQX(const FlickerFigures& figures, unsigned limit);
std::string FlickerLineQY(const FlickerFigures& figures, unsigned limit);
// "OK", or the NOT OK advice (with the reason when the image could not be measured).
std::string FlickerStatusText(const FlickerFigures& figures, bool ok, int width, int height);

struct CalibrationCheckRecord {
  std::uint32_t serial = 0;
  bool ok = false;
  std::uint32_t flickerHorz = 0;
  std::uint32_t flickerVert = 0;
  std::uint32_t limit = 0;
};

// Writes the marker square (green when ok, red when not; as much of it as the
// image holds) and the record over the first 24 bytes. Nothing when the image
// is smaller than the record.
void EmbedCalibrationRecord(std::uint8_t* image, int width, int height,
                            const CalibrationCheckRecord& record);
// The record of an image whose first 32-bit value is the record number.
std::optional<CalibrationCheckRecord> ReadCalibrationRecord(const std::uint8_t* image,
                                                            std::size_t bytes);
// The text of the "Extract Watermark Information" box.
std::string EmbeddedInformationText(const std::optional<CalibrationCheckRecord>& record);
