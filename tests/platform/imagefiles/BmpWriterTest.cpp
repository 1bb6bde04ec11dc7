// The shared BMP writer: headers, row order and padding, sample order, colour
// tables, refusals, and no file left behind when writing fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/imagefiles/BmpWriter.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::imagefiles;

// The top byte is widened to an unsigned type before its shift; as a promoted int, a byte of 128
// or more shifted by 24 would run into the sign bit. The caller must have checked that four bytes
// exist at `at`.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// Joins the pieces handed to the sink into one file image. The sink accepts them all, so a false
// result means that the writer itself refused the image; the size assertion in the caller then
// stops on the empty or partial result.
std::vector<std::uint8_t> encode(const BmpImage& image) {
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(WriteBmp(image, [&](std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  }));
  return out;
}

TEST(BmpWriter, LayoutOfEachKind) {
  // 3 x 2 pixels, a spare byte at the end of each source row.
  std::vector<std::uint8_t> rgb(2 * 10), grey(2 * 4);
  // Bytes count from 1 and source rows are 10 bytes apart, so the image's last row starts with 11,
  // 12, 13. That row comes first in the file, and RGB input must turn it into 13, 12, 11.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i + 1);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = std::uint8_t(100 + i);
  std::vector<std::uint8_t> palette(1024);
  // Entry 1 occupies bytes 4 to 7, which hold 251, 250, 249, 248. The expected fourth byte is 0,
  // so the writer has to clear it instead of copying it.
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = std::uint8_t(255 - i % 256);
  const struct {
    const char* what;
    BmpImage image;
    std::uint32_t stride;    // in the file
    std::uint8_t first[3];   // first bytes of the file's first row (the image's last)
    std::uint8_t entry1[4];  // colour table entry 1 (8 bits)
  } cases[] = {
      {"BGR", {rgb.data(), 3, 2, 24, 10, false, nullptr, 3780, 2835}, 12, {11, 12, 13}, {}},
      {"RGB", {rgb.data(), 3, 2, 24, 10, true, nullptr, 0, 0}, 12, {13, 12, 11}, {}},
      {"grey", {grey.data(), 3, 2, 8, 4, false, nullptr, 0, 0}, 4, {104, 105, 106}, {1, 1, 1, 0}},
      {"table",
       {grey.data(), 3, 2, 8, 4, false, palette.data(), 0, 0},
       4,
       {104, 105, 106},
       {251, 250, 249, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = encode(c.image);
    // Pixels follow the 14-byte file header, the 40-byte info header and, at 8 bits, 256 table
    // entries of 4 bytes each.
    const std::uint32_t offset = 54 + (c.image.bitsPerPixel == 8 ? 1024 : 0);
    ASSERT_EQ(file.size(), offset + 2 * c.stride);
    EXPECT_EQ(BmpFileSize(c.image), file.size());
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(le32(file, 2), file.size());
    EXPECT_EQ(le32(file, 10), offset);
    EXPECT_EQ(le32(file, 14), 40u);
    EXPECT_EQ(le32(file, 18), 3u);
    EXPECT_EQ(le32(file, 22), 2u);  // bottom-up
    EXPECT_EQ(file[28], c.image.bitsPerPixel);
    EXPECT_EQ(le32(file, 30), 0u);
    EXPECT_EQ(le32(file, 34), 2 * c.stride);
    EXPECT_EQ(le32(file, 38), c.image.xPelsPerMeter);
    EXPECT_EQ(le32(file, 42), c.image.yPelsPerMeter);
    EXPECT_EQ(le32(file, 46), c.image.bitsPerPixel == 8 ? 256u : 0u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(file[offset + k], c.first[k]) << k;
    if (c.image.bitsPerPixel == 8) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(file[54 + 4 + k], c.entry1[k]) << k;
    }
    // Padding bytes are zero.
    for (std::size_t i = offset + 3 * c.image.bitsPerPixel / 8; i < offset + c.stride; ++i)
      EXPECT_EQ(file[i], 0) << i;
  }
}

TEST(BmpWriter, RefusalsAndFailures) {
  std::vector<std::uint8_t> px(64 * 3);
  // A stride of 0 goes with tightly packed rows: 8 pixels of 3 bytes make 24, and 8 such rows fill
  // the 192-byte buffer exactly. The short stride below is one byte less than this.
  const BmpImage good{px.data(), 8, 8, 24, 0, false, nullptr, 0, 0};
  const struct {
    const char* what;
    BmpImage image;
  } refused[] = {
      {"no pixels", {nullptr, 8, 8, 24, 0, false, nullptr, 0, 0}},
      {"no width", {px.data(), 0, 8, 24, 0, false, nullptr, 0, 0}},
      {"no height", {px.data(), 8, 0, 24, 0, false, nullptr, 0, 0}},
      {"16 bits", {px.data(), 8, 8, 16, 0, false, nullptr, 0, 0}},
      {"short stride", {px.data(), 8, 8, 24, 23, false, nullptr, 0, 0}},
      {"4 GB", {px.data(), 40000, 40000, 24, 0, false, nullptr, 0, 0}},
  };
  // The 4 GB case needs 40000 x 120000 = 4.8 billion bytes, beyond a 32-bit size field. It has to
  // be refused before any row is read, since the buffer holds just 192 bytes.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BmpFileSize(c.image), 0u);
    EXPECT_FALSE(WriteBmp(c.image, [](std::span<const std::uint8_t>) { return true; }));
  }
  // A sink that fails ends the write.
  int calls = 0;
  // The sink accepts two pieces and rejects the third. A count of exactly 3 shows that nothing
  // more is sent after the rejection.
  EXPECT_FALSE(WriteBmp(good, [&](std::span<const std::uint8_t>) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3);

  // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
  // holds the real directory name.
  std::string tmpl = (fs::temp_directory_path() / "bmpwriter-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  EXPECT_EQ(WriteBmpFile((dir / "a.bmp").string(), good), ERROR_SUCCESS);
  EXPECT_EQ(fs::file_size(dir / "a.bmp"), BmpFileSize(good));
  EXPECT_EQ(WriteBmpFile((dir / "b.bmp").string(), refused[0].image), ERROR_INVALID_PARAMETER);
  EXPECT_NE(WriteBmpFile((dir / "missing" / "c.bmp").string(), good), ERROR_SUCCESS);
  // A directory with something in it cannot be overwritten or replaced by a file, so this write
  // fails at a target that already exists.
  fs::create_directories(dir / "taken.bmp" / "inside");
  EXPECT_NE(WriteBmpFile((dir / "taken.bmp").string(), good), ERROR_SUCCESS);
  // The two entries are a.bmp and the taken.bmp directory. A leftover b.bmp, a temporary file or a
  // newly created "missing" directory would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  fs::remove_all(dir);
}

}  // namespace
