/*
 * Judges a test image by how much neighbouring pixels differ, and stores the verdict inside the
 * image. MeasureFlicker finds the worst row and the worst column per channel and sums the channels
 * into two figures, which FlickerPasses compares with the limit from FlickerLimit.
 * EmbedCalibrationRecord writes a small record over the first pixels, and ReadCalibrationRecord
 * recovers it if the leading number matches. Both use the same byte offsets and must change
 * together.
 */
#include "viewer/service/Calibrationimage.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Channel c (0 R, 1 G, 2 B) of a B, G, R pixel.
inline int Sample(const std::uint8_t* image, std::size_t stride, int x, int y, int c) {
  // Channels are stored in reverse order: red, c = 0, is at offset 2 of the pixel and blue, c = 2,
  // at offset 0.
  return image[std::size_t(y) * stride + std::size_t(x) * 3 + std::size_t(2 - c)];
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::string Figures(const unsigned (&f)[3]) {
  return std::to_string(f[0]) + "+" + std::to_string(f[1]) + "+" + std::to_string(f[2]);
}

}  // namespace

FlickerFigures MeasureFlicker(const std::uint8_t* image, int width, int height) {
  FlickerFigures f;
  // A width or height of 65 leaves one pixel to measure, 64 leaves none. The border also
  // guarantees that the left and upper neighbours read below exist.
  if (!image || width <= 2 * FlickerBorder || height <= 2 * FlickerBorder) return f;
  f.measured = true;
  const std::size_t stride = std::size_t(width) * 3;
  const int x0 = FlickerBorder, x1 = width - FlickerBorder;
  const int y0 = FlickerBorder, y1 = height - FlickerBorder;
  for (int c = 0; c < 3; ++c) {
    std::uint64_t best = 0;
    for (int y = y0; y < y1; ++y) {
      std::uint64_t s = 0;
      for (int x = x0; x < x1; ++x)
        s += unsigned(std::abs(Sample(image, stride, x - 1, y, c) - Sample(image, stride, x, y, c)));
      best = std::max(best, s);
    }
    // The mean difference along the worst row, rounded down. A row alternating between 10 and 12
    // differs by 2 at each step and gives 2.
    f.horizontal[c] = unsigned(best / unsigned(width - 2 * FlickerBorder));
  }
  // Column sums gathered row by row, so that the image is read in memory order.
  std::vector<std::uint64_t> columns(std::size_t(x1 - x0) * 3, 0);
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* above = image + std::size_t(y - 1) * stride;
    const std::uint8_t* row = image + std::size_t(y) * stride;
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = std::size_t(x) * 3 + std::size_t(2 - c);
        // Each column and channel has its own sum of differences to the row above; column x0
        // starts at index 0.
        columns[std::size_t(x - x0) * 3 + std::size_t(c)] += unsigned(std::abs(above[i] - row[i]));
      }
  }
  for (int c = 0; c < 3; ++c) {
    std::uint64_t best = 0;
    for (int x = x0; x < x1; ++x) best = std::max(best, columns[std::size_t(x - x0) * 3 + std::size_t(c)]);
    unsigned v = unsigned(best / unsigned(height - 2 * FlickerBorder));
    // Red and blue count for eight tenths in the vertical figure, in whole numbers: 10 becomes 8
    // and 9 becomes 7.
    if (c != 1) v = v * 8 / 10;
    f.vertical[c] = v;
  }
  f.horz = f.horizontal[0] + f.horizontal[1] + f.horizontal[2];
  f.vert = f.vertical[0] + f.vertical[1] + f.vertical[2];
  return f;
}

unsigned FlickerLimit(int contrast) {
  if (contrast <= 0) return DefaultFlickerLimit;
  // Multiplied before dividing to keep precision: contrast 297 gives 19, and 150 gives 2850 / 297,
  // rounded down to 9.
  return unsigned(contrast) * DefaultFlickerLimit / 297u;
}

bool FlickerPasses(const FlickerFigures& figures, unsigned limit) {
  // A figure equal to the limit still passes; an unmeasured image fails although its figures are
  // 0.
  return figures.measured && figures.horz <= limit && figures.vert <= limit;
}

std::string FlickerLineQX(const FlickerFigures& figures, unsigned limit) {
  return " Image QX is " + Figures(figures.horizontal) + ", limit " + std::to_string(limit);
}

std::string FlickerLineQY(const FlickerFigures& figures, unsigned limit) {
  return " Image QY is " + Figures(figures.vertical) + ", limit " + std::to_string(limit);
}

std::string FlickerStatusText(const FlickerFigures& figures, bool ok, int width, int height) {
  if (ok) return "OK";
  std::string text = "NOT OK!\nIt is recommended that the camera is inspected and repaired.";
  if (!figures.measured)
    text = "NOT OK!\nThe test image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is too small to be checked.";
  return text;
}

void EmbedCalibrationRecord(std::uint8_t* image, int width, int height,
                            const CalibrationCheckRecord& record) {
  // The record needs 24 bytes, which is eight pixels in whatever shape, so 2 x 4 is just enough.
  if (!image || width <= 0 || height <= 0 || std::size_t(width) * std::size_t(height) * 3 < 24)
    return;
  const std::size_t stride = std::size_t(width) * 3;
  // Green B 0, G 255, R 0 when OK; red B 0, G 0, R 255 when not.
  const std::uint8_t colour[3] = {0, std::uint8_t(record.ok ? 255 : 0),
                                  std::uint8_t(record.ok ? 0 : 255)};
  // The square is 32 x 32 pixels, cut off at the right and bottom edges of a smaller image.
  for (int y = 32; y <= 63 && y < height; ++y)
    for (int x = 31; x <= 62 && x < width; ++x)
      std::copy(colour, colour + 3, image + std::size_t(y) * stride + std::size_t(x) * 3);
  PutU32(image, CalibrationRecordNumber);
  PutU32(image + 4, record.serial);
  // One byte holds the verdict; bytes 9 to 11 keep their pixel values, and the reader does not
  // look at them.
  image[8] = record.ok ? 1 : 0;
  PutU32(image + 12, record.flickerHorz);
  PutU32(image + 16, record.flickerVert);
  PutU32(image + 20, record.limit);
}

std::optional<CalibrationCheckRecord> ReadCalibrationRecord(const std::uint8_t* image,
                                                            std::size_t bytes) {
  // The length is checked first, so the number is not read from a shorter buffer.
  if (!image || bytes < 24 || GetU32(image) != CalibrationRecordNumber) return std::nullopt;
  CalibrationCheckRecord r;
  r.serial = GetU32(image + 4);
  r.ok = image[8] != 0;
  r.flickerHorz = GetU32(image + 12);
  r.flickerVert = GetU32(image + 16);
  r.limit = GetU32(image + 20);
  return r;
}

std::string EmbeddedInformationText(const std::optional<CalibrationCheckRecord>& record) {
  if (!record) return "Image contains no embedded information....";
  return "Embedded information:\n  SerialNo : " + std::to_string(record->serial) +
         "\n  Status   : " + (record->ok ? "Ok" : "Not Ok") + "\n" + "  FlickerHorz : " +
         std::to_string(record->flickerHorz) + "\n" + "  FlickerVert : " +
         std::to_string(record->flickerVert) + "\n" + "  Limit       : " +
         std::to_string(record->limit);
}
