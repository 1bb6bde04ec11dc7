/*
 * Fills the image's movement rows with PWM values and step times, for the rasters of table 1 and
 * the multi-shot patterns of table 2. BuildPwmTable drives a run: CalculatePwmTable turns pixel
 * positions into final PWM values and derives the first-phase values from them, then, when
 * converting, ApplyMagicCoef scales the rows and ZeroFirstPhaseX removes some X first phases.
 * Conversion searches the transfer polynomials stored in the same image, so these must be in place
 * beforehand. The image is the only state passed between the steps, and each later step reads the
 * rows the earlier one wrote.
 */
#include "sensorshift/MovementTables.h"

#include <array>
#include <cmath>
#include <limits>

namespace sensorshift {

namespace {

// Starting distance for SearchAxis. It stays in place when no candidate turns up, and the search
// then reports failure.
constexpr double kLargestFloat = 3.4028234663852886e38;

// Rasters of table 1: (n, first row).
constexpr std::array<std::pair<int, int>, 4> kRasters = {{{2, 0}, {4, 6}, {6, 24}, {8, 62}}};

// E fills the nine-position patterns up to 16 entries, the length of kQuarter4x4, so modes 10 and
// 17 occupy 16 rows with either kind of sensor.
constexpr ModeShot E{kEmptyShot, kEmptyShot};
constexpr ModeShot Z{0, 0};

constexpr std::array<ModeShot, 2> kMode2Zero = {Z, Z};
constexpr std::array<ModeShot, 3> kMode3Zero = {Z, Z, Z};
constexpr std::array<ModeShot, 4> kMode4Zero = {Z, Z, Z, Z};
constexpr std::array<ModeShot, 5> kMode5Zero = {Z, Z, Z, Z, Z};
constexpr std::array<ModeShot, 6> kMode6Zero = {Z, Z, Z, Z, Z, Z};
constexpr std::array<ModeShot, 8> kMode8Zero = {Z, Z, Z, Z, Z, Z, Z, Z};
// Shot offsets are in thousandths of a pixel: CalculatePwmTable multiplies them by 0.001, so 500
// is half a pixel.
constexpr std::array<ModeShot, 4> kHalfPixel2x2 = {{{0, 0}, {500, 0}, {0, 500}, {500, 500}}};
constexpr std::array<ModeShot, 16> kTwoThirds3x3 = {{{0, 0},
                                                     {666, 0},
                                                     {1333, 0},
                                                     {0, 666},
                                                     {666, 666},
                                                     {1333, 666},
                                                     {0, 1333},
                                                     {666, 1333},
                                                     {1333, 1333},
                                                     E,
                                                     E,
                                                     E,
                                                     E,
                                                     E,
                                                     E,
                                                     E}};
constexpr std::array<ModeShot, 16> kQuarter4x4 = {{{0, 0},
                                                   {250, 0},
                                                   {500, 0},
                                                   {750, 0},
                                                   {0, 250},
                                                   {250, 250},
                                                   {500, 250},
                                                   {750, 250},
                                                   {0, 500},
                                                   {250, 500},
                                                   {500, 500},
                                                   {750, 500},
                                                   {0, 750},
                                                   {250, 750},
                                                   {500, 750},
                                                   {750, 750}}};
constexpr std::array<ModeShot, 16> kThird3x3 = {{{0, 0},
                                                 {333, 0},
                                                 {666, 0},
                                                 {0, 333},
                                                 {333, 333},
                                                 {666, 333},
                                                 {0, 666},
                                                 {333, 666},
                                                 {666, 666},
                                                 E,
                                                 E,
                                                 E,
                                                 E,
                                                 E,
                                                 E,
                                                 E}};
constexpr std::array<ModeShot, 3> kNoiseReduction = {{{0, 0}, {0, 2000}, {2000, 0}}};

// Each minimum starts at the top of the scale and each maximum at 0, so recorded values can only
// pull them apart. widen counts zeros, unlike the tracking in ApplyMagicCoef.
struct Ranges {
  int minX = kMaxPwm, maxX = 0, minY = kMaxPwm, maxY = 0;
  void widen(int x, int y) {
    if (x > maxX) maxX = x;
    if (x < minX) minX = x;
    if (y > maxY) maxY = y;
    if (y < minY) minY = y;
  }
};

// The sum of coef[i] * x^i with the power and the sum held as doubles.
double EvaluateUnpacked(const long double* coef, int count, double x) {
  double sum = 0;
  double power = 1;
  for (int i = 0; i < count; ++i) {
    sum = double(sum + coef[i] * power);
    power *= x;
  }
  return sum;
}

// Best PWM value of one axis; pwm is replaced only when a candidate is found.
bool SearchAxis(const std::uint8_t* packed, double want, double& pwm) {
  long double coef[calib::kPolynomialTerms];
  // The coefficients are unpacked once here because the loop below evaluates the polynomial for
  // nearly every PWM value.
  for (int i = 0; i < calib::kPolynomialTerms; ++i) coef[i] = UnpackExtended80Long(packed, i);
  double best = kLargestFloat;
  bool stopped = false;
  double prev = EvaluateUnpacked(coef, calib::kPolynomialTerms, 0.0);
  for (int p = 1; p < kMaxPwm; ++p) {
    const double cur = EvaluateUnpacked(coef, calib::kPolynomialTerms, double(p));
    // Only points where the curve is rising and positive are candidates. The strict comparison
    // below keeps the lower PWM value when two are equally close.
    if (cur > prev && cur > 0) {
      const double d = std::fabs(cur - want);
      if (d < best && !stopped) {
        best = d;
        pwm = p;
      }
    }
    // Once a candidate within 2.0 is known and the curve turns down, a later rising stretch can no
    // longer replace it.
    if (cur < prev && best < 2.0) stopped = true;
    prev = cur;
  }
  // False does not mean that pwm is unchanged: a best distance of 1.5 has already replaced it.
  return best < 1.0;
}

// PWM values for a position in pixels: the guesses 100 x position, replaced through the
// transfer functions at the cross-talk corrected position when converting.
void PositionToPwm(const EepromImage& image, bool convert, double x, double y, int xtalkX2Y,
                   int xtalkY2X, double& gx, double& gy) {
  // These guesses are the result when not converting, and also remain for an axis on which the
  // search finds no candidate.
  gx = 100 * x;
  gy = 100 * y;
  double xc = x, yc = y;
  // Each axis shifts the other, so the corrected pair is approached by repetition, with yc using
  // the xc just computed. For x = 1, y = 0, xtalkX2Y = 10 and xtalkY2X = 0 it settles at xc = 1,
  // yc = 0.01.
  for (int i = 0; i < 10; ++i) {
    xc = x + xtalkY2X * yc * 0.001;
    yc = y + xtalkX2Y * xc * 0.001;
  }
  // The transfer polynomials are searched in units of 20 per pixel, so a position of 0.5 looks for
  // the value 10.
  if (convert) FindPwmForShift(image, 20 * xc, 20 * yc, gx, gy);
}

int TruncToInt(double v) {
  // Converting a double outside the int range is undefined, so such values are limited first. The
  // negated comparison also catches NaN, which becomes the lowest int.
  if (!(v > double(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
  if (!(v < double(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
  return int(std::trunc(v));
}

// last is included. A cleared row has d0 = 1, so isEmptyShot is false for it.
void ClearRows(EepromImage& image, int first, int last) {
  for (int r = first; r <= last; ++r) image.setRow(r, PwmTableRow::cleared());
}

}  // namespace

std::uint16_t LongSettleValue(std::uint16_t fpgaDelayD01) {
  // Multiplying before dividing keeps the half: 101 gives 2525 / 10 = 252. The product of any
  // 16-bit value fits an int, and the cap is applied before narrowing.
  const int v = int(fpgaDelayD01) * 25 / 10;
  return std::uint16_t(v > kMaxSettleValue ? kMaxSettleValue : v);
}

// Works like EvaluateUnpacked but unpacks each coefficient as it goes. The sum is rounded to
// double after every term, so the two must keep the same order of operations to agree.
double EvaluatePolynomial(const std::uint8_t* coef, int count, double x) {
  double sum = 0;
  double power = 1;
  for (int i = 0; i < count; ++i) {
    sum = double(sum + UnpackExtended80Long(coef, i) * power);
    power *= x;
  }
  return sum;
}

void EvaluateTransferFunctions(const EepromImage& image, double pwm, double& shiftX,
                               double& shiftY) {
  shiftX = EvaluatePolynomial(image.pfx(), calib::kPolynomialTerms, pwm);
  shiftY = EvaluatePolynomial(image.pfy(), calib::kPolynomialTerms, pwm);
}

bool FindPwmForShift(const EepromImage& image, double wantX, double wantY, double& pwmX,
                     double& pwmY) {
  // Both axes are searched even if X fails, so one value may be replaced while the other keeps the
  // caller's guess.
  const bool okX = SearchAxis(image.pfx(), wantX, pwmX);
  const bool okY = SearchAxis(image.pfy(), wantY, pwmY);
  return okX && okY;
}

// The reduction grows with the square of v / 1023, so small values hardly change while 1023
// receives the full percentage: with p = 90 it becomes 920.7, cut to 920.
int ScalePwmValue(int v, int p) {
  const double q = v / 1023.0;
  return TruncToInt(v * (100 - (100.0 - p) * (q * q)) * 0.01);
}

// Gives the first-phase value for a step from prevPwm to pwm. A pct above 100 overshoots the
// target and one below 100 stops short: from 400 to 500, pct 150 gives 550 and pct 80 gives 480
// before the limits are applied. A prevPwm of 0 means there is no previous position, and the
// target is raised by 5 percent instead.
int ClampPwm(int prevPwm, int pwm, int pct) {
  if (prevPwm == 0) return TruncToInt(pwm * 1.05);
  const long long v =
      pwm - ((100LL - pct) * (static_cast<long long>(pwm) - prevPwm)) / 100;  // toward zero
  return int(v < 0 ? 0 : (v > kMaxPwm ? kMaxPwm : v));
}

// Scales the rows in place, so it must run once on freshly calculated rows; a second call would
// reduce them again. The PWM limits it stores replace those from CalculatePwmTable and cover only
// the scaled rows. If an axis has no non-zero value, its minimum stays at kMaxPwm.
bool ApplyMagicCoef(EepromImage& image, int p) {
  Ranges ranges;
  // The minimum runs over non-zero values only.
  auto track = [&](std::uint16_t x0, std::uint16_t x1, std::uint16_t y0, std::uint16_t y1) {
    for (int x : {int(x0), int(x1)}) {
      if (x > ranges.maxX) ranges.maxX = x;
      if (x != 0 && x < ranges.minX) ranges.minX = x;
    }
    for (int y : {int(y0), int(y1)}) {
      if (y > ranges.maxY) ranges.maxY = y;
      if (y != 0 && y < ranges.minY) ranges.minY = y;
    }
  };
  auto scaleRows = [&](int first, int last) {
    for (int r = first; r <= last; ++r) {
      PwmTableRow row = image.row(r);
      row.x0 = std::uint16_t(ScalePwmValue(row.x0, p));
      row.y0 = std::uint16_t(ScalePwmValue(row.y0, p));
      row.x1 = std::uint16_t(ScalePwmValue(row.x1, p));
      row.y1 = std::uint16_t(ScalePwmValue(row.y1, p));
      image.setRow(r, row);
      track(row.x0, row.x1, row.y0, row.y1);
    }
  };
  // Rows 128 and 129 belong to table 1 but lie outside the range that CalculatePwmTable fills, and
  // they are not scaled either.
  scaleRows(0, 127);
  scaleRows(kTable2FirstRow + 1, kPwmRowCount - 1);  // row 196 keeps its values
  image.setU16(calib::PwmXMin, std::uint16_t(ranges.minX));
  image.setU16(calib::PwmXMax, std::uint16_t(ranges.maxX));
  image.setU16(calib::PwmYMin, std::uint16_t(ranges.minY));
  image.setU16(calib::PwmYMax, std::uint16_t(ranges.maxY));
  return true;
}

bool ZeroFirstPhaseX(EepromImage& image) {
  auto zero = [&](int first, int last) {
    for (int r = first; r <= last; ++r) {
      PwmTableRow row = image.row(r);
      // An X value that falls or stays the same gets no X first phase. Only x1 is compared and
      // only x0 changes, so clearing one row cannot affect the next decision. Both passes start at
      // the second row of their table because each row needs a predecessor.
      if (image.row(r - 1).x1 >= row.x1) {
        row.x0 = 0;
        image.setRow(r, row);
      }
    }
  };
  zero(1, kTable1RowCount - 1);
  zero(kTable2FirstRow + 1, kPwmRowCount - 1);
  return true;
}

// mode is the index of a descriptor entry, not a capture code. The spans refer to constant arrays
// that live as long as the program; an unlisted mode gives an empty span and so takes no rows.
std::span<const ModeShot> ModeOffsetPattern(int mode, bool monochrome) {
  switch (mode) {
    case 4:
    case 11:
      return kMode2Zero;
    case 5:
      return kMode3Zero;
    case 6:
      return kHalfPixel2x2;  // the same four shots on a monochrome camera
    case 7:
    case 14:
      return kMode5Zero;
    case 8:
    case 15:
      return kMode6Zero;
    case 9:
    case 16:
      return kMode8Zero;
    case 10:
      return monochrome ? std::span<const ModeShot>(kQuarter4x4) : kTwoThirds3x3;
    case 12:
      return kNoiseReduction;
    case 13:
      return kMode4Zero;
    case 17:
      return monochrome ? kThird3x3 : kTwoThirds3x3;
    default:
      return {};
  }
}

bool CalculatePwmTable(EepromImage& image, const PwmTableDesc& desc, bool convert, int baseX,
                       int baseY, int actX, int actY, int xtalkX2Y, int xtalkY2X,
                       const PwmTableContext& context) {
  // Rows that no raster reaches, such as 4, 5, 22 and 23, stay in this cleared state.
  ClearRows(image, 0, 127);
  ClearRows(image, kTable2FirstRow, kPwmRowCount - 1);

  const double bx = baseX * 0.01;
  const double by = baseY * 0.01;
  const std::uint16_t d0 = context.fpgaDelayD0;
  const std::uint16_t d01 = context.fpgaDelayD01;
  const std::uint16_t longSettle = LongSettleValue(d01);
  Ranges ranges;

  auto firstPhasePass = [&](int first, int count, bool table2) {
    // Starting from 0 sends the first row of each raster or mode through the 5 percent branch of
    // ClampPwm, whatever the row before it holds. Afterwards the final values are carried on, not
    // the first-phase ones.
    int prevX = 0, prevY = 0;
    for (int r = first; r < first + count; ++r) {
      PwmTableRow row = image.row(r);
      row.x0 = std::uint16_t(ClampPwm(prevX, row.x1, actX));
      row.y0 = std::uint16_t(ClampPwm(prevY, row.y1, actY));
      // In table 2 a step back in X, or one with no previous X value, gets the long settle time.
      // For X values 100, 150, 100, 150 these are the first and third rows.
      if (table2 && (prevX > row.x1 || prevX == 0)) {
        row.d0 = d0;
        row.d01 = longSettle;
      }
      image.setRow(r, row);
      ranges.widen(row.x0, row.y0);
      prevX = row.x1;
      prevY = row.y1;
    }
  };

  // Table 1: the rasters, n x n positions 2 / n pixels apart.
  for (const auto& [n, first] : kRasters) {
    const double step = 2.0 / n;
    for (int p = 0; p < n * n; ++p) {
      // For n = 4, p = 6 gives r = 1 and c = 2: 1.0 pixel in X and 0.5 in Y from the base, stored
      // in row 6 + 6 = 12. Inversion mirrors the position but leaves the row order alone.
      const int r = p / n, c = p % n;
      const double x = bx + (context.invX ? n - 1 - c : c) * step;
      const double y = by + (context.invY ? n - 1 - r : r) * step;
      double gx, gy;
      PositionToPwm(image, convert, x, y, xtalkX2Y, xtalkY2X, gx, gy);
      if (gx > ranges.maxX) ranges.maxX = TruncToInt(gx);
      if (gx < ranges.minX) ranges.minX = TruncToInt(gx);
      if (gy > ranges.maxY) ranges.maxY = TruncToInt(gy);
      if (gy < ranges.minY) ranges.minY = TruncToInt(gy);
      PwmTableRow row;
      row.x1 = std::uint16_t(TruncToInt(gx));
      row.y1 = std::uint16_t(TruncToInt(gy));
      row.d0 = d0;
      // Column 0 follows the travel back across a whole raster line, or starts the raster, and so
      // needs the longer settle time.
      row.d01 = c == 0 ? longSettle : d01;
      image.setRow(first + p, row);
    }
    // This pass needs the final values of the whole raster, so it runs after they are stored.
    firstPhasePass(first, n * n, false);
  }

  // Table 2: every multi-shot mode must start where its descriptor entry says, inside table 2.
  if (desc.entries[kFirstMultiShotMode].firstRow != kTable2FirstRow) return false;
  // All modes are checked before any row of table 2 is written, so a bad entry cannot leave only
  // some of the modes filled in.
  for (int t = kFirstMultiShotMode; t <= kLastMultiShotMode; ++t) {
    const int first = desc.entries[t].firstRow;
    const int count = int(ModeOffsetPattern(t, context.monochrome).size());
    if (first < kTable2FirstRow || first + count > kPwmRowCount) return false;
  }
  for (int t = kFirstMultiShotMode; t <= kLastMultiShotMode; ++t) {
    const int first = desc.entries[t].firstRow;
    const auto pattern = ModeOffsetPattern(t, context.monochrome);
    for (std::size_t k = 0; k < pattern.size(); ++k) {
      const bool empty = pattern[k].empty();
      // An empty shot takes the base position, so its marker value never enters the arithmetic.
      const double x = (empty ? 0 : pattern[k].dx) * 0.001 + bx;
      const double y = (empty ? 0 : pattern[k].dy) * 0.001 + by;
      double gx, gy;
      PositionToPwm(image, convert, x, y, xtalkX2Y, xtalkY2X, gx, gy);
      PwmTableRow row;
      row.x1 = std::uint16_t(TruncToInt(gx));
      row.y1 = std::uint16_t(TruncToInt(gy));
      row.d0 = empty ? 0 : d0;
      row.d01 = empty ? 0 : d01;
      image.setRow(first + int(k), row);
    }
    firstPhasePass(first, int(pattern.size()), true);
  }

  image.setU16(calib::PwmXMin, std::uint16_t(ranges.minX));
  image.setU16(calib::PwmXMax, std::uint16_t(ranges.maxX));
  image.setU16(calib::PwmYMin, std::uint16_t(ranges.minY));
  image.setU16(calib::PwmYMax, std::uint16_t(ranges.maxY));
  image.setI16(calib::EX2Y, std::int16_t(xtalkX2Y));
  image.setI16(calib::EY2X, std::int16_t(xtalkY2X));
  // "1.11" and its terminator; the other bytes of the field stay.
  for (std::size_t i = 0; i < sizeof(kTableBuilderVersion); ++i)
    image.bytes[calib::SwVersion + i] = std::uint8_t(kTableBuilderVersion[i]);
  return true;
}

// The 64-bit product avoids overflow, and the division drops the fraction: magicCross 50 with 30
// and -7 gives 1150 / 100 = 11.
int CrossTalkForBuild(bool use, int editValue, int ctoValue, int magicCross) {
  if (!use) return 0;
  return int(static_cast<long long>(magicCross) * (static_cast<long long>(editValue) + ctoValue) /
             100);
}

// Runs a complete build and records its settings and outcome in the image. MBX and MBY are inputs
// and must be set before the call. The stored checksum is not updated, although table 1 and the
// calibration record lie in the bytes it covers, so StoreChecksum has to follow.
bool BuildPwmTable(EepromImage& image, const PwmTableDesc& desc, const PwmBuildSettings& s) {
  const int baseX = image.i16(calib::MBX);
  const int baseY = image.i16(calib::MBY);
  bool result = CalculatePwmTable(image, desc, s.convert, baseX, baseY, s.actX, s.actY, s.xtalkX2Y,
                                  s.xtalkY2X, s.context);
  // Without conversion the PWM values are plain 100 x position, and neither the scaling nor the X
  // clearing applies. The scaling stores its limits before the clearing, so they still count x0
  // values that are then set to 0.
  if (s.convert) {
    ApplyMagicCoef(image, s.magicCoef);
    result = ZeroFirstPhaseX(image) && result;
  }
  image.setI16(calib::MAX, std::int16_t(s.actX));
  image.setI16(calib::MAY, std::int16_t(s.actY));
  image.setI16(calib::Fixed100, 100);
  // Valid is 0 when the descriptor table was refused, even though the rows and settings have been
  // changed.
  image.setU16(calib::Valid, result ? 1 : 0);
  return result;
}

// Factors are in tenths, so 15 means 1.5. An unknown code gives 0, which a caller must check for
// before dividing.
int CaptureFactorTenths(int code, bool monochrome) {
  switch (code) {
    case 1:
    case 33:
    case 66:
      return 10;
    case 34:
    case 37:
      return 15;
    case 2:
    case 35:
    case 38:
    case 65:
      return 20;
    case 36:
    case 68:
      return 25;
    case 4:
    case 69:
    case 71:
      return 30;
    case 39:
      return monochrome ? 40 : 30;
    case 8:
    case 67:
    case 70:
      return 40;
    default:
      return 0;
  }
}

}  // namespace sensorshift
