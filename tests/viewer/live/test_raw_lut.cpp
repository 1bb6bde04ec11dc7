/*
 * Checks the tables that map raw samples and the code that applies them to frames. Single tables
 * are built from gamma, gain and offset; whole sets add a factor per colour and reach the frames
 * through the global functions, a separate publisher or the row mappers. The global functions
 * remember parameters, factors and the current set between calls, so the fixture resets them
 * before and after its tests. One test publishes new sets from a second thread while frames are
 * being mapped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "viewer/still/Unitrawlut.h"

namespace {

class RawLutTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetRawLUTs(); }
  void TearDown() override { ResetRawLUTs(); }
};

std::array<std::uint16_t, 256> Table(double gamma, double gain, int offset) {
  std::array<std::uint16_t, 256> t{};
  BuildLutTable(t.data(), gamma, gain, offset);
  return t;
}

TEST(LutFormula, Examples) {
  // The expected values fit 255 * (i / 256) ^ (1 / gamma), cut to a whole number. Entry 64 is
  // 63.75 and becomes 63; entry 255 is about 254.004, so this table ends at 254.
  const auto linear = Table(1.0, 1.0, 0);
  for (auto [i, v] : {std::pair{0, 0}, {64, 63}, {128, 127}, {192, 191}, {255, 254}})
    EXPECT_EQ(linear[i], v) << i;

  // With gamma 2 the root lifts dark entries: 255 * sqrt(1 / 256) = 15.94, so entry 1 is 15.
  const auto startup = Table(2.0, 1.0, 0);
  for (auto [i, v] : {std::pair{0, 0}, {1, 15}, {64, 127}, {128, 180}, {192, 220}, {255, 254}})
    EXPECT_EQ(startup[i], v) << i;

  const auto darker = Table(1.0, 1.0, -63);
  for (int i = 0; i <= 64; ++i) EXPECT_EQ(darker[i], 0) << i;
  EXPECT_EQ(darker[65], 1);
  EXPECT_EQ(darker[255], 191);

  const auto lighter = Table(1.0, 1.0, 63);
  EXPECT_EQ(lighter[0], 63);
  EXPECT_EQ(lighter[192], 254);
  for (int i = 193; i < 256; ++i) EXPECT_EQ(lighter[i], 255) << i;

  // The gain is 4.1: entry 62 is 61.76 * 4.1 = 253.2, while entry 63 would be 257.3 and is held at
  // 255.
  const auto gain = Table(1.0, (40 - 0 + 1) * 0.1, 0);  // bar at the top
  EXPECT_EQ(gain[62], 253);
  for (int i = 63; i < 256; ++i) EXPECT_EQ(gain[i], 255) << i;
}

TEST(LutFormula, OutOfRangeParametersStayInRange) {
  for (double gamma : {0.0, -1.0, 1e-9}) {
    const auto t = Table(gamma, 1.0, 0);
    for (auto v : t) EXPECT_LE(v, 255);
  }
  const auto huge = Table(1.0, 1e300, 0);
  EXPECT_EQ(huge[0], 0);
  EXPECT_EQ(huge[1], 255);
}

TEST_F(RawLutTest, FactorsPerChannelAndRebuild) {
  std::vector<BYTE> frame(4 * 2, 128);
  ApplyRawLUT(nullptr, frame.data(), ULONG(frame.size()), 4, 2);
  EXPECT_EQ(frame, std::vector<BYTE>(8, 128)) << "no tables before the first build";

  BuildRawLUTs(1.0, 1.0, 0);
  SetRawRGBFactors(1.5, 1.0, 0.5);
  double r = 0, g = 0, b = 0;
  GetRawRGBFactors(&r, &g, &b);
  EXPECT_EQ(r, 1.5);
  EXPECT_EQ(g, 1.0);
  EXPECT_EQ(b, 0.5);
  EXPECT_EQ(RawLutGamma, 1.0) << "remembered parameters are kept";

  // 128 maps to 127.5 before the factors: green 127, red 127.5 * 1.5 = 191.25 and blue 127.5 * 0.5
  // = 63.75, each cut to a whole number.
  ApplyRawLUT(nullptr, frame.data(), ULONG(frame.size()), 4, 2);
  // G R G R / B G B G
  const std::vector<BYTE> expected = {127, 191, 127, 191, 63, 127, 63, 127};
  EXPECT_EQ(frame, expected);

  // A later gamma keeps the factors.
  BuildRawLUTs(2.0, 1.0, 0);
  const auto tables = LiveRawLuts.Current();
  EXPECT_EQ(tables->green[64], 127);
  EXPECT_EQ(tables->red[64], std::min(255, int(0.5 * 1.5 * 255)));
}

TEST_F(RawLutTest, SitesAndLengths) {
  BuildRawLUTs(1.0, 1.0, 0);
  SetRawRGBFactors(1.0, 0.0, 2.0);  // green to 0, blue doubled, red as is
  // 648 x 488 (640 x 480 with its border) maps with the same site parities.
  const int w = 648, h = 488;
  std::vector<BYTE> frame(std::size_t(w) * h, 100);
  ApplyRawLUT(nullptr, frame.data(), ULONG(frame.size()), w, h);
  EXPECT_EQ(frame[0], 0);
  EXPECT_EQ(frame[1], 99);
  EXPECT_EQ(frame[w], 199);
  EXPECT_EQ(frame[w + 1], 0);
  EXPECT_EQ(frame[std::size_t(w) * (h - 1) + w - 1], 0) << "odd row, odd column";

  std::vector<BYTE> other(100, 100);
  ApplyRawLUT(nullptr, other.data(), 99, 10, 10);
  EXPECT_EQ(other, std::vector<BYTE>(100, 100)) << "length differs from width x height";
}

// Sets replaced while frames are mapped: each frame is mapped by one set.
TEST_F(RawLutTest, SetsArePublishedWhole) {
  RawLutPublisher publisher;
  // Published before the writer starts, so that the first frame already finds a set.
  publisher.Publish(MakeRawLutSet(1.0, 1.0, 10, 1, 1, 1));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int n = 0; !stop.load(); ++n)
      publisher.Publish(MakeRawLutSet(1.0, 1.0, n % 2 ? 10 : 60, 1, 1, 1));
  });
  for (int n = 0; n < 300; ++n) {
    // Entry 0 is just the offset, so a black frame shows by its value, 10 or 60, which set mapped
    // it; a mixture would mean two sets.
    std::vector<BYTE> frame(64 * 48, 0);
    ApplyRawLUTFrom(publisher, frame.data(), ULONG(frame.size()), 64, 48);
    ASSERT_TRUE(frame[0] == 10 || frame[0] == 60);
    ASSERT_TRUE(std::all_of(frame.begin(), frame.end(), [&](BYTE v) { return v == frame[0]; }));
  }
  stop = true;
  writer.join();
}

// Every value at every site of rows of any width, through the rows' mapping
// with and without vector instructions: the entry of the site's 16-bit table.
TEST(RawLutMapping, RowsMapEverySiteThroughItsTable) {
  const auto set = MakeRawLutSet(0.7, 1.3, -9, 1.4, 0.8, 1.9);
  std::vector<BYTE> values(600);
  // 97 is odd, so the first 256 entries hold each byte value once. Adding i / 256 shifts the next
  // round by one, which puts each value on a column of the other parity.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = BYTE(i * 97 + i / 256);
  for (int width : {1, 2, 7, 8, 9, 63, 64, 65, 127, 128, 130, 200, 600})
    for (bool odd : {false, true})
      for (auto map : {MapRawRow, MapRawRowPortable}) {
        std::vector<BYTE> row(values.begin(), values.begin() + width);
        map(*set, row.data(), width, odd);
        for (int x = 0; x < width; ++x) {
          const auto& table = odd ? ((x & 1) ? set->green : set->blue)
                                  : ((x & 1) ? set->red : set->green);
          ASSERT_EQ(row[std::size_t(x)], BYTE(table[values[std::size_t(x)]]))
              << width << " " << odd << " " << x << " " << (map == MapRawRow);
        }
      }
}

}  // namespace
