// Movement-table calculation: turns wanted sensor positions (pixels) into the PWM values of
// the movement rows through the transfer polynomials stored in the calibration record, with
// cross-talk correction, a pre-emphasis first phase per step, MagicCoef scaling and timing.
// Pure logic on an image in memory: the caller supplies what the EEPROM window and the camera
// would (settings, inversion boxes, whether the camera is monochrome) and asks the monochrome
// question itself before building.
#pragma once

#include <cstdint>
#include <span>

#include "sensorshift/EepromImage.h"

namespace sensorshift {

inline constexpr std::uint16_t kDefaultFpgaDelayD0 = 300;
inline constexpr std::uint16_t kDefaultFpgaDelayD01 = 10000;
inline constexpr int kMaxSettleValue = 31250;
inline constexpr int kMaxPwm = 1023;
inline constexpr char kTableBuilderVersion[] = "1.11";

// Texts and setting names of the build, for the window that asks and stores them.
inline constexpr char kMonochromeConfirmText[] = "Please confirm that this camera is an Zenthe XM.";
inline constexpr char kMessageCaption[] = " QvxView ";
inline constexpr char kSettingDirPWMXY[] = "DirPWMXY";
inline constexpr char kSettingMagicActX[] = "MagicActX";  // default 170
inline constexpr char kSettingMagicActY[] = "MagicActY";  // default 170 when unset
inline constexpr char kSettingCTOX[] = "M_CTOX";          // default 0
inline constexpr char kSettingCTOY[] = "M_CTOY";          // default 0

// FpgaDelayD01 x 25 / 10 in integers, limited to 31,250.
std::uint16_t LongSettleValue(std::uint16_t fpgaDelayD01);

// Sum of coef[i] * x^i over count packed 80-bit coefficients; power and sum held as doubles.
double EvaluatePolynomial(const std::uint8_t* coef, int count, double x);
// PFX and PFY of the image at pwm.
void EvaluateTransferFunctions(const EepromImage& image, double pwm, double& shiftX,
                               double& shiftY);

// Per axis, the PWM value 1 ... 1022 whose predicted shift (1/20 pixel) is nearest the wanted
// one on the rising part of the transfer function; pwmX/pwmY are overwritten only when their
// axis finds a candidate. True when both best distances are below 1.0.
bool FindPwmForShift(const EepromImage& image, double wantX, double wantY, double& pwmX,
                     double& pwmY);

// trunc(v * (100 - (100 - p) * (v / 1023)^2) * 0.01).
int ScalePwmValue(int v, int p);
// First-phase value of a step from prevPwm to pwm with pre-emphasis pct.
int ClampPwm(int prevPwm, int pwm, int pct);

// Scales the PWM fields of rows 0 ... 127 and 197 ... 323 and recomputes the record's ranges.
bool ApplyMagicCoef(EepromImage& image, int p);
// x0 = 0 where the previous row's x1 >= this row's x1 (rows 1 ... 129 and 197 ... 323).
bool ZeroFirstPhaseX(EepromImage& image);

// ---- Offset patterns of the multi-shot modes -----------------------------------------------

inline constexpr int kFirstMultiShotMode = 4;  // descriptor entries 4 ... 17
inline constexpr int kLastMultiShotMode = 17;
inline constexpr std::uint16_t kEmptyShot = 65535;

struct ModeShot {
  std::uint16_t dx = 0;  // 1/1000 pixel; 65535 in either marks an empty shot
  std::uint16_t dy = 0;
  bool empty() const { return dx == kEmptyShot || dy == kEmptyShot; }
};

// The shots of mode t (4 ... 17); modes 6, 10 and 17 have their own list for a monochrome
// camera. An empty span for any other t.
std::span<const ModeShot> ModeOffsetPattern(int mode, bool monochrome);

// ---- Table builds ------------------------------------------------------------------------

// What the calculation takes from the EEPROM window and the camera besides its arguments.
struct PwmTableContext {
  bool invX = false;        // "InvX"
  bool invY = false;        // "InvY"
  bool monochrome = false;  // IsMonochromeCamera()
  std::uint16_t fpgaDelayD0 = kDefaultFpgaDelayD0;
  std::uint16_t fpgaDelayD01 = kDefaultFpgaDelayD01;
};

// The setting "DirPWMXY" the window stores for the inversion boxes.
inline int DirPwmXY(bool invX, bool invY) {
  return (invX ? 1 : 0) + (invY ? 2 : 0);
}

// Builds table 1 and table 2 of image. baseX/baseY: base position in percent of a pixel;
// actX/actY: pre-emphasis in percent; xtalkX2Y/xtalkY2X: cross talk in thousandths;
// convert: use the transfer functions (else PWM = 100 x position in pixels).
// False, with table 1 built, table 2 cleared and the record untouched, when entry 4 of desc
// does not start at row 196 or a multi-shot mode's rows do not lie inside table 2.
bool CalculatePwmTable(EepromImage& image, const PwmTableDesc& desc, bool convert, int baseX,
                       int baseY, int actX, int actY, int xtalkX2Y, int xtalkY2X,
                       const PwmTableContext& context);

// Cross-talk coefficient of a build: with "Use" checked, magicCross x (edit + cto) / 100 in
// integers, else 0.
int CrossTalkForBuild(bool use, int editValue, int ctoValue, int magicCross);

// The settings of a full build; the defaults are the EEPROM window's after start-up.
struct PwmBuildSettings {
  bool convert = true;  // "PWM"
  int actX = 170;       // "MagicActX"
  int actY = 100;       // "MagicActY"
  int xtalkX2Y = 0;     // see CrossTalkForBuild
  int xtalkY2X = 0;
  int magicCoef = 70;  // "MagicCoef"
  PwmTableContext context;
};

// The full build: CalculatePwmTable from the record's base position (MBX, MBY), then with
// convert ApplyMagicCoef and ZeroFirstPhaseX, then MAX, MAY, Fixed100 and Valid. True only
// when the calculation succeeded; Valid is 1 then and 0 after a failed build.
bool BuildPwmTable(EepromImage& image, const PwmTableDesc& desc, const PwmBuildSettings& settings);

// Output size factor of a high-resolution capture code, in tenths (10 .. 40);
// 0 for codes without one.
int CaptureFactorTenths(int code, bool monochrome);

}  // namespace sensorshift
