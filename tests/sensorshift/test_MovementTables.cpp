#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sensorshift/MovementTables.h"

namespace sensorshift {
namespace {

struct Xy {
  int x, y;
};

PwmTableDesc InitialisedDesc() {
  PwmTableDesc desc;
  InitDescriptorTable(desc);
  return desc;
}

std::vector<Xy> FinalValues(const EepromImage& image, int first, int count) {
  std::vector<Xy> v;
  for (int r = first; r < first + count; ++r) v.push_back({image.row(r).x1, image.row(r).y1});
  return v;
}

bool operator==(const Xy& a, const Xy& b) {
  return a.x == b.x && a.y == b.y;
}
std::ostream& operator<<(std::ostream& os, const Xy& v) {
  return os << "(" << v.x << "," << v.y << ")";
}

// Reference camera: both axes move 0.1 twentieths of a pixel per PWM step, so one pixel is
// 200 PWM steps; base position 1 pixel on each axis.
EepromImage ReferenceImage() {
  EepromImage image;
  const double linear[5] = {0, 0.1, 0, 0, 0};
  image.setPfx(linear);
  image.setPfy(linear);
  image.setI16(calib::MBX, 100);
  image.setI16(calib::MBY, 100);
  return image;
}

int Pwm(double pixels) {
  return int(std::lround(200 * pixels));
}

TEST(MovementTables, SmallConversions) {
  EXPECT_EQ(LongSettleValue(10000), 25000);
  EXPECT_EQ(LongSettleValue(12499), 31247);
  EXPECT_EQ(LongSettleValue(20000), 31250);
  EXPECT_EQ(LongSettleValue(65535), 31250);

  struct Scale {
    int v, p, expected;
  };
  for (const auto& c : std::vector<Scale>{{1023, 70, 716},
                                          {0, 70, 0},
                                          {0, 130, 0},
                                          {500, 70, 464},
                                          {200, 70, 197},
                                          {1023, 100, 1023},
                                          {517, 100, 517},
                                          {1, 100, 1},
                                          {1050, 70, 718}}) {
    EXPECT_EQ(ScalePwmValue(c.v, c.p), c.expected) << c.v << " " << c.p;
  }

  struct Clamp {
    int prev, pwm, pct, expected;
  };
  for (const auto& c : std::vector<Clamp>{
           {0, 1000, 170, 1050},  // first step: x 1.05, not limited
           {0, 1000, 100, 1050},
           {0, 0, 170, 0},
           {100, 200, 170, 270},    // 70 % of the move beyond the target
           {500, 1000, 170, 1023},  // limited
           {1000, 0, 170, 0},       // limited below
           {200, 100, 100, 100},    // 100 % is no pre-emphasis
           {3, 10, 33, 6},          // 469 / 100 = 4
           {10, 3, 33, 7},          // -469 / 100 = -4: toward zero
       }) {
    EXPECT_EQ(ClampPwm(c.prev, c.pwm, c.pct), c.expected) << c.prev << " " << c.pwm << " " << c.pct;
  }
}

TEST(MovementTables, EvaluatePolynomialReadsPacked80BitCoefficients) {
  std::uint8_t coef[50] = {};
  PackExtended80(coef, 0, 1);
  PackExtended80(coef, 1, 2);
  PackExtended80(coef, 2, 3);
  EXPECT_EQ(EvaluatePolynomial(coef, 3, 2.0), 17.0);
  EXPECT_EQ(EvaluatePolynomial(coef, 5, -1.0), 2.0);
  EXPECT_EQ(EvaluatePolynomial(coef, 0, 2.0), 0.0);
  EXPECT_EQ(EvaluatePolynomial(coef, -3, 2.0), 0.0);

  EepromImage image;
  const double px[5] = {1, 0, 0, 0, 1e-12};
  const double py[5] = {0, -1, 0.5, 0, 0};
  image.setPfx(px);
  image.setPfy(py);
  double sx = 0, sy = 0;
  EvaluateTransferFunctions(image, 1000, sx, sy);
  EXPECT_DOUBLE_EQ(sx, 2.0);
  EXPECT_DOUBLE_EQ(sy, 499000.0);
}

TEST(MovementTables, FindPwmForShiftTakesTheFirstRisingMatch) {
  EepromImage image;
  // Rises to 72.36 at PWM 276, falls to 27.64 at 724, rises again to 114 at 1022.
  const double wavy[5] = {0, 0.6, -1.5e-3, 1e-6, 0};
  const double linear[5] = {0, 0.1, 0, 0, 0};
  image.setPfx(wavy);
  image.setPfy(linear);

  // 73.5 comes within 2.0 at the peak, so the second rise, though nearer, gives nothing;
  // 1.14 is not below 1.0: no success.
  double px = -1, py = -1;
  EXPECT_FALSE(FindPwmForShift(image, 73.5, 30.0, px, py));
  EXPECT_EQ(px, 276);
  EXPECT_EQ(py, 300);

  // 75 never comes within 2.0 on the first rise: the second rise finds it.
  px = py = -1;
  EXPECT_TRUE(FindPwmForShift(image, 75.0, 30.04, px, py));
  EXPECT_EQ(px, 953);
  EXPECT_EQ(py, 300);  // the first minimum wins

  // Nothing rising above 0: both guesses stay.
  EepromImage flat;
  px = 12.5, py = 7.5;
  EXPECT_FALSE(FindPwmForShift(flat, 10, 10, px, py));
  EXPECT_EQ(px, 12.5);
  EXPECT_EQ(py, 7.5);

  // Wanted beyond the range: the nearest value is kept but the result is false.
  px = py = 0;
  EXPECT_FALSE(FindPwmForShift(image, 60, 500, px, py));
  EXPECT_EQ(py, 1022);
}

TEST(MovementTables, ConvertOffBaseZeroRaster2x2) {
  for (bool invX : {false, true}) {
    EepromImage image;
    PwmTableContext context;
    context.invX = invX;
    ASSERT_TRUE(CalculatePwmTable(image, InitialisedDesc(), false, 0, 0, 170, 100, 0, 0, context));
    const std::vector<Xy> expected = invX ? std::vector<Xy>{{100, 0}, {0, 0}, {100, 100}, {0, 100}}
                                          : std::vector<Xy>{{0, 0}, {100, 0}, {0, 100}, {100, 100}};
    EXPECT_EQ(FinalValues(image, 0, 4), expected);
    // Settle: long at the start of every line.
    EXPECT_EQ(image.row(0).d01, 25000);
    EXPECT_EQ(image.row(1).d01, 10000);
    EXPECT_EQ(image.row(2).d01, 25000);
    EXPECT_EQ(image.row(3).d01, 10000);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(image.row(r).d0, 300);
  }
  EepromImage image;
  CalculatePwmTable(image, InitialisedDesc(), false, 0, 0, 170, 100, 0, 0, {});
  // First phases: after a final value of 0 a step gets x 1.05; a move back is limited at 0.
  EXPECT_EQ(image.row(0).x0, 0);
  EXPECT_EQ(image.row(1).x0, 105);
  EXPECT_EQ(image.row(2).x0, 0);
  EXPECT_EQ(image.row(3).x0, 105);
  EXPECT_EQ(image.row(2).y0, 105);
  EXPECT_EQ(image.row(3).y0, 100);
  // Rows between the rasters and rows 126, 127 are cleared; 128 and 129 are left.
  EXPECT_EQ(image.row(4), PwmTableRow::cleared());
  EXPECT_EQ(image.row(127), PwmTableRow::cleared());
  EXPECT_EQ(image.row(128), PwmTableRow{});
  EXPECT_EQ(image.swVersion(), "1.11");
}

TEST(MovementTables, FirstPhaseOfTheFirstRowIsNotLimited) {
  EepromImage image;
  image.setRow(128, PwmTableRow{9, 9, 9, 9, 9, 9});
  ASSERT_TRUE(CalculatePwmTable(image, InitialisedDesc(), false, 1000, 1000, 170, 170, 0, 0, {}));
  EXPECT_EQ(image.row(0).x1, 1000);
  EXPECT_EQ(image.row(0).x0, 1050);
  EXPECT_EQ(image.row(1).x1, 1100);
  EXPECT_EQ(image.row(1).x0, 1023);
  EXPECT_EQ(image.row(196).x0, 1050);
  EXPECT_EQ(image.row(128), (PwmTableRow{9, 9, 9, 9, 9, 9}));
}

TEST(MovementTables, LongSettleIsLimited) {
  EepromImage image;
  PwmTableContext context;
  context.fpgaDelayD0 = 123;
  context.fpgaDelayD01 = 20000;
  ASSERT_TRUE(CalculatePwmTable(image, InitialisedDesc(), false, 0, 0, 170, 100, 0, 0, context));
  EXPECT_EQ(image.row(0).d01, 31250);
  EXPECT_EQ(image.row(1).d01, 20000);
  EXPECT_EQ(image.row(0).d0, 123);
  EXPECT_EQ(image.row(196).d01, 31250);
}

// Every capture code's rows from the reference image: the positions are the rasters' and
// the offset patterns' own, in thousandths of a pixel.
struct Sequence {
  int entry;
  std::uint8_t cmd;
  bool monochrome;
  std::vector<Xy> offsets;  // thousandths of a pixel; {-1,-1} empty
};

std::vector<Xy> Grid(int n, int step, int count) {
  std::vector<Xy> v;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) v.push_back({c * step, r * step});
  while (int(v.size()) < count) v.push_back({-1, -1});
  return v;
}

std::vector<Xy> Same(int count) {
  return std::vector<Xy>(std::size_t(count), Xy{0, 0});
}

TEST(MovementTables, EveryCaptureCodeFromTheReferenceImage) {
  const std::vector<Xy> nine = {{0, 0},      {666, 0},  {1333, 0},   {0, 666},    {666, 666},
                                {1333, 666}, {0, 1333}, {666, 1333}, {1333, 1333}};
  auto withEmpty = [](std::vector<Xy> v) {
    v.resize(16, Xy{-1, -1});
    return v;
  };
  const std::vector<Sequence> sequences = {
      {0, 0x01, false, Grid(2, 1000, 4)},
      {1, 0x02, false, Grid(4, 500, 16)},
      {2, 0x04, false, {}},  // 6 x 6 in thirds of two pixels, checked below
      {3, 0x08, false, Grid(8, 250, 64)},
      {4, 0x21, false, Same(2)},
      {5, 0x22, false, Same(3)},
      {6, 0x23, false, {{0, 0}, {500, 0}, {0, 500}, {500, 500}}},
      {6, 0x23, true, {{0, 0}, {500, 0}, {0, 500}, {500, 500}}},
      {7, 0x24, false, Same(5)},
      {8, 0x25, false, Same(6)},
      {9, 0x26, false, Same(8)},
      {10, 0x27, false, withEmpty(nine)},
      {10, 0x27, true, Grid(4, 250, 16)},
      {11, 0x41, false, Same(2)},
      {12, 0x42, false, {{0, 0}, {0, 2000}, {2000, 0}}},
      {13, 0x43, false, Same(4)},
      {14, 0x44, false, Same(5)},
      {15, 0x45, false, Same(6)},
      {16, 0x46, false, Same(8)},
      {17, 0x47, false, withEmpty(nine)},
      {17, 0x47, true,
       withEmpty({{0, 0},
                  {333, 0},
                  {666, 0},
                  {0, 333},
                  {333, 333},
                  {666, 333},
                  {0, 666},
                  {333, 666},
                  {666, 666}})},
  };
  for (bool mono : {false, true}) {
    EepromImage image = ReferenceImage();
    const PwmTableDesc desc = InitialisedDesc();
    PwmTableContext context;
    context.monochrome = mono;
    ASSERT_TRUE(CalculatePwmTable(image, desc, true, 100, 100, 170, 100, 0, 0, context));
    for (const auto& s : sequences) {
      // Entries 6, 10 and 17 have a list of their own for a monochrome camera.
      const bool ownMonochromeList = s.entry == 6 || s.entry == 10 || s.entry == 17;
      if (s.offsets.empty() || s.monochrome != (mono && ownMonochromeList)) continue;
      SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << int(s.cmd) << " mono " << mono);
      const auto& entry = desc.entries[s.entry];
      ASSERT_EQ(entry.Cmd, s.cmd);
      std::vector<Xy> expected;
      for (const auto& o : s.offsets) {
        const bool empty = o.x < 0;
        expected.push_back(
            {Pwm(1 + (empty ? 0 : o.x) * 0.001), Pwm(1 + (empty ? 0 : o.y) * 0.001)});
      }
      EXPECT_EQ(FinalValues(image, entry.firstRow, int(expected.size())), expected);
      for (std::size_t k = 0; k < s.offsets.size(); ++k) {
        const PwmTableRow row = image.row(entry.firstRow + int(k));
        if (s.offsets[k].x >= 0) {
          EXPECT_EQ(row.d0, 300) << k;
        }
      }
    }
    // 6 x 6: positions 1 + c x 1/3 pixel.
    const std::vector<int> six = {200, 267, 333, 400, 467, 533};
    for (int p = 0; p < 36; ++p) {
      EXPECT_EQ(image.row(24 + p).x1, six[std::size_t(p % 6)]) << p;
      EXPECT_EQ(image.row(24 + p).y1, six[std::size_t(p / 6)]) << p;
    }
    // Rows of table 2 no sequence uses stay cleared.
    for (int r = 310; r < 324; ++r) EXPECT_EQ(image.row(r), PwmTableRow::cleared()) << r;
  }
}

TEST(MovementTables, ReferenceRowsInFull) {
  EepromImage image = ReferenceImage();
  ASSERT_TRUE(CalculatePwmTable(image, InitialisedDesc(), true, 100, 100, 170, 100, 0, 0, {}));
  // d01, d0, x0, y0, x1, y1.
  const std::vector<PwmTableRow> raster2 = {{25000, 300, 210, 210, 200, 200},
                                            {10000, 300, 540, 200, 400, 200},
                                            {25000, 300, 60, 400, 200, 400},
                                            {10000, 300, 540, 400, 400, 400}};
  for (int r = 0; r < 4; ++r) EXPECT_EQ(image.row(r), raster2[std::size_t(r)]) << r;

  const std::vector<PwmTableRow> code23 = {{25000, 300, 210, 210, 200, 200},
                                           {10000, 300, 370, 200, 300, 200},
                                           {25000, 300, 130, 300, 200, 300},
                                           {10000, 300, 370, 300, 300, 300}};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(image.row(205 + k), code23[std::size_t(k)]) << k;

  const std::vector<PwmTableRow> code42 = {{25000, 300, 210, 210, 200, 200},
                                           {10000, 300, 200, 600, 200, 600},
                                           {10000, 300, 880, 200, 600, 200}};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(image.row(258 + k), code42[std::size_t(k)]) << k;

  // Nine-image mode: a 3 x 3 grid, then a return to the base position (shot 9, with the long
  // settle) and six empty shots.
  const std::vector<PwmTableRow> code27 = {
      {25000, 300, 210, 210, 200, 200}, {10000, 300, 426, 200, 333, 200},
      {10000, 300, 560, 200, 467, 200}, {25000, 300, 14, 333, 200, 333},
      {10000, 300, 426, 333, 333, 333}, {10000, 300, 560, 333, 467, 333},
      {25000, 300, 14, 467, 200, 467},  {10000, 300, 426, 467, 333, 467},
      {10000, 300, 560, 467, 467, 467}, {25000, 300, 14, 200, 200, 200},
      {0, 0, 200, 200, 200, 200},       {0, 0, 200, 200, 200, 200},
      {0, 0, 200, 200, 200, 200},       {0, 0, 200, 200, 200, 200},
      {0, 0, 200, 200, 200, 200},       {0, 0, 200, 200, 200, 200}};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(image.row(236 + k), code27[std::size_t(k)]) << k;
  for (int k = 0; k < 16; ++k) EXPECT_EQ(image.row(294 + k), code27[std::size_t(k)]) << k;

  // Ranges over the final values of the rasters and every first phase.
  EXPECT_EQ(image.u16(calib::PwmXMin), 0);  // a line change of the 8 x 8 raster
  EXPECT_EQ(image.u16(calib::PwmYMin), 200);
  EXPECT_EQ(image.u16(calib::PwmXMax), 880);
  EXPECT_EQ(image.u16(calib::PwmYMax), 600);
}

TEST(MovementTables, EmptyShotsAtBaseZeroAllSettle) {
  EepromImage image;
  ASSERT_TRUE(CalculatePwmTable(image, InitialisedDesc(), false, 0, 0, 170, 100, 0, 0, {}));
  // With the base position's x1 at 0 every empty shot follows a final value of 0.
  for (int k = 9; k < 16; ++k) {
    const PwmTableRow row = image.row(236 + k);
    EXPECT_EQ(row.x1, 0) << k;
    EXPECT_EQ(row.d0, 300) << k;
    EXPECT_EQ(row.d01, 25000) << k;
  }
}

TEST(MovementTables, CrossTalkIsCorrectedBeforeConversion) {
  EepromImage image = ReferenceImage();
  const int x2y = 50, y2x = -30;
  ASSERT_TRUE(CalculatePwmTable(image, InitialisedDesc(), true, 100, 100, 100, 100, x2y, y2x, {}));
  // Fixed point of X' = X + a Y', Y' = Y + b X'.
  auto corrected = [&](double x, double y) {
    const double a = y2x * 0.001, b = x2y * 0.001;
    const double xc = (x + a * y) / (1 - a * b);
    return Xy{Pwm(xc), Pwm(y + b * xc)};
  };
  EXPECT_EQ(FinalValues(image, 0, 4),
            (std::vector<Xy>{corrected(1, 1), corrected(2, 1), corrected(1, 2), corrected(2, 2)}));
  EXPECT_EQ(FinalValues(image, 259, 1), (std::vector<Xy>{corrected(1, 3)}));
  EXPECT_EQ(image.i16(calib::EX2Y), 50);
  EXPECT_EQ(image.i16(calib::EY2X), -30);

  // Without conversion the cross talk has no effect.
  EepromImage plain;
  ASSERT_TRUE(CalculatePwmTable(plain, InitialisedDesc(), false, 0, 0, 100, 100, x2y, y2x, {}));
  EXPECT_EQ(FinalValues(plain, 0, 2), (std::vector<Xy>{{0, 0}, {100, 0}}));
}

TEST(MovementTables, DescriptorOutsideTable2Fails) {
  struct Case {
    int entry;
    std::uint16_t firstRow;
  };
  for (const auto& c : std::vector<Case>{{4, 197}, {4, 0}, {17, 309}, {9, 190}, {12, 322}}) {
    SCOPED_TRACE(::testing::Message() << c.entry << " at " << c.firstRow);
    EepromImage image = ReferenceImage();
    for (int r = 196; r < 324; ++r) image.setRow(r, PwmTableRow{7, 7, 7, 7, 7, 7});
    image.setU16(calib::PwmXMax, 4321);
    image.bytes[calib::SwVersion] = 'z';
    PwmTableDesc desc = InitialisedDesc();
    desc.entries[std::size_t(c.entry)].firstRow = c.firstRow;
    EXPECT_FALSE(CalculatePwmTable(image, desc, true, 100, 100, 170, 100, 0, 0, {}));
    EXPECT_EQ(image.row(1).x1, 400);  // table 1 built
    for (int r = 196; r < 324; ++r) ASSERT_EQ(image.row(r), PwmTableRow::cleared()) << r;
    EXPECT_EQ(image.u16(calib::PwmXMax), 4321);  // record untouched
    EXPECT_EQ(image.bytes[calib::SwVersion], 'z');
  }
  // 309 + 16 rows end exactly at row 324: allowed.
  EepromImage image = ReferenceImage();
  PwmTableDesc desc = InitialisedDesc();
  desc.entries[17].firstRow = 308;
  EXPECT_TRUE(CalculatePwmTable(image, desc, true, 100, 100, 170, 100, 0, 0, {}));
}

TEST(MovementTables, MagicCoefAndFirstPhaseZeroing) {
  EepromImage image;
  for (int r = 0; r < kPwmRowCount; ++r)
    image.setRow(r, PwmTableRow{5, 6, 1023, 500, std::uint16_t(r % 3 == 0 ? 0 : 200), 1050});
  ApplyMagicCoef(image, 70);
  EXPECT_EQ(image.row(1), (PwmTableRow{5, 6, 716, 464, 197, 718}));
  EXPECT_EQ(image.row(0).x1, 0);
  EXPECT_EQ(image.row(128).x0, 1023);  // rows 128 ... 196 are not scaled
  EXPECT_EQ(image.row(196).x0, 1023);
  EXPECT_EQ(image.row(197).x0, 716);
  EXPECT_EQ(image.u16(calib::PwmXMin), 197);  // zeros do not count as the minimum
  EXPECT_EQ(image.u16(calib::PwmXMax), 716);
  EXPECT_EQ(image.u16(calib::PwmYMin), 464);
  EXPECT_EQ(image.u16(calib::PwmYMax), 718);

  ZeroFirstPhaseX(image);
  // Row r keeps x0 only when the previous row's x1 is lower.
  EXPECT_EQ(image.row(0).x0, 716);     // first row of table 1
  EXPECT_EQ(image.row(1).x0, 716);     // 0 -> 197
  EXPECT_EQ(image.row(2).x0, 0);       // 197 -> 197
  EXPECT_EQ(image.row(3).x0, 0);       // 197 -> 0
  EXPECT_EQ(image.row(129).x0, 0);     // row 128 (not scaled) has x1 200
  EXPECT_EQ(image.row(130).x0, 1023);  // outside both tables
  EXPECT_EQ(image.row(196).x0, 1023);  // first row of table 2
  EXPECT_EQ(image.row(198).x0, 0);     // 197 -> 0
  EXPECT_EQ(image.row(199).y0, 464);   // only X
}

TEST(MovementTables, BuildScalesAllButRow196AndMarksValid) {
  EepromImage image = ReferenceImage();
  PwmBuildSettings settings;  // MagicCoef 70, act 170 / 100, convert
  ASSERT_TRUE(BuildPwmTable(image, InitialisedDesc(), settings));
  EXPECT_EQ(image.row(0).x1, 197);    // 200 scaled
  EXPECT_EQ(image.row(196).x1, 200);  // unscaled
  EXPECT_EQ(image.row(196).x0, 210);
  EXPECT_EQ(image.row(197).x1, 197);
  EXPECT_EQ(image.row(197).x0, 0);  // no X move after row 196
  EXPECT_EQ(image.row(2).x0, 0);    // moves back in X lose their first phase
  EXPECT_EQ(image.u16(calib::Valid), 1);
  EXPECT_EQ(image.i16(calib::MAX), 170);
  EXPECT_EQ(image.i16(calib::MAY), 100);
  EXPECT_EQ(image.i16(calib::Fixed100), 100);
  EXPECT_EQ(image.swVersion(), "1.11");

  // Without convert the build leaves the calculated rows as they are.
  EepromImage a = ReferenceImage(), b = ReferenceImage();
  settings.convert = false;
  ASSERT_TRUE(BuildPwmTable(a, InitialisedDesc(), settings));
  ASSERT_TRUE(CalculatePwmTable(b, InitialisedDesc(), false, 100, 100, 170, 100, 0, 0, {}));
  for (int r = 0; r < kPwmRowCount; ++r) {
    if (r < kTable1RowCount || r >= kTable2FirstRow) {
      ASSERT_EQ(a.row(r), b.row(r)) << r;
    }
  }
}

TEST(MovementTables, FailedBuildIsNotReportedAsSuccess) {
  EepromImage image = ReferenceImage();
  image.setU16(calib::Valid, 1);
  PwmTableDesc desc = InitialisedDesc();
  desc.entries[4].firstRow = 0;
  for (bool convert : {true, false}) {
    PwmBuildSettings settings;
    settings.convert = convert;
    EXPECT_FALSE(BuildPwmTable(image, desc, settings));
    EXPECT_EQ(image.u16(calib::Valid), 0);
  }
}

TEST(MovementTables, CrossTalkForBuild) {
  EXPECT_EQ(CrossTalkForBuild(false, 250, 10, -100), 0);
  EXPECT_EQ(CrossTalkForBuild(true, 250, 10, -100), -260);
  EXPECT_EQ(CrossTalkForBuild(true, 7, 0, 50), 3);
  EXPECT_EQ(CrossTalkForBuild(true, -7, 0, 50), -3);
  EXPECT_EQ(DirPwmXY(true, false), 1);
  EXPECT_EQ(DirPwmXY(true, true), 3);
}

TEST(MovementTables, OffsetPatterns) {
  const int counts[] = {2, 3, 4, 5, 6, 8, 16, 2, 3, 4, 5, 6, 8, 16};
  for (int t = 4; t <= 17; ++t) {
    EXPECT_EQ(int(ModeOffsetPattern(t, false).size()), counts[t - 4]) << t;
    EXPECT_EQ(int(ModeOffsetPattern(t, true).size()), counts[t - 4]) << t;
  }
  EXPECT_TRUE(ModeOffsetPattern(3, false).empty());
  EXPECT_TRUE(ModeOffsetPattern(18, false).empty());
  // The last row the default descriptor table uses is 309.
  const PwmTableDesc desc = InitialisedDesc();
  EXPECT_EQ(desc.entries[17].firstRow + int(ModeOffsetPattern(17, false).size()) - 1, 309);
  EXPECT_TRUE(ModeOffsetPattern(10, false)[9].empty());
  EXPECT_FALSE(ModeOffsetPattern(10, true)[9].empty());
}

}  // namespace
}  // namespace sensorshift
