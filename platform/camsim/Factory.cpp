/*
 * Builds the calibration block and descriptor table of a sensor-shift camera from its actuators'
 * response, and lists the nominal shot offsets of a descriptor entry. The order matters: the
 * fitted curves go into the image before the movement tables are built from it, and the checksum
 * is stored after the last change to the image. Only then are the image and the descriptor copied
 * into the returned state.
 */
#include "platform/camsim/Factory.h"

#include <algorithm>

#include "platform/camsim/Models.h"
#include "sensorshift/EepromImage.h"
#include "sensorshift/MovementTables.h"
#include "sensorshift/Polyfit.h"

namespace platform::camsim {

namespace {

// Fits the axis's response (1/20 pixel against PWM) as the calibration does:
// a degree-4 polynomial and a straight line. Returns the correlation of the fit.
double fitAxis(const Actuator& actuator, int axis, sensorshift::EepromImage& image,
               std::size_t polyOffset, std::size_t slopeOffset, std::size_t interceptOffset) {
  sensorshift::PolyVector xs, ys;
  for (int p = 64; p <= 1023; ++p) {
    // Fits over PWM 64 to 1023, which is 960 samples. The factor 20 turns pixels into 1/20 pixel,
    // so a response of 1.5 pixels enters the fit as 30.
    xs.push_back(p);
    ys.push_back(20.0L * actuator.response(axis, p));
  }
  sensorshift::PolyVector coef = sensorshift::ZeroVector(5);
  const long double r = sensorshift::PolyFit(xs, ys, coef);
  for (int j = 0; j < 5; ++j)
    sensorshift::PackExtended80(image.data() + polyOffset, j, coef[std::size_t(j)]);
  sensorshift::PolyVector line = sensorshift::ZeroVector(2);
  sensorshift::PolyFit(xs, ys, line);
  // Coefficients come lowest power first: line[1] is the slope and line[0] the intercept.
  image.setF64(slopeOffset, double(line[1]));
  image.setF64(interceptOffset, double(line[0]));
  return double(r);
}

}  // namespace

FactoryState factoryState(const CameraConfig& config, const Actuator& actuator) {
  FactoryState state;
  // The early return leaves both byte arrays zeroed and the two timing values at their defaults.
  if (!modelInfo(config.model).sensorShift || config.uncalibrated) return state;

  namespace cal = sensorshift::calib;
  sensorshift::EepromImage image;
  sensorshift::PwmTableDesc desc;
  sensorshift::InitDescriptorTable(desc);

  const double qx = fitAxis(actuator, 0, image, cal::PFX, cal::LmsXSlope, cal::LmsXIntercept);
  const double qy = fitAxis(actuator, 1, image, cal::PFY, cal::LmsYSlope, cal::LmsYIntercept);
  image.setF32(cal::QX, float(qx));
  image.setF32(cal::QY, float(qy));
  image.setCalibrationDate("14.05.2008 09:12:33");
  image.setI32(cal::StaticCalibrated, 1);
  // Keeps the low 16 bits only, so serial 65537 is stored as 1.
  image.setU16(cal::SerialNo, std::uint16_t(config.serial & 0xFFFF));
  // Stored in millionths. A cross-talk of 0.04 would be 40000 and is cut to 32767, because
  // converting an out-of-range double to a 16-bit integer is undefined.
  image.setI16(cal::CX2Y,
               std::int16_t(std::clamp(actuator.crossTalkXToY() * 1e6, -32768.0, 32767.0)));
  image.setI16(cal::CY2X,
               std::int16_t(std::clamp(actuator.crossTalkYToX() * 1e6, -32768.0, 32767.0)));
  image.setI16(cal::MBX, kFactoryBasePosition);
  image.setI16(cal::MBY, kFactoryBasePosition);
  image.setFastModes(config.monochrome ? sensorshift::kFastModesMonochrome : 0x001F);
  image.setU16(cal::ConfigMarker, 0x5AA5);

  // The tables as the table builder makes them, without MagicCoef scaling: the
  // positions are those the transfer polynomials predict.
  sensorshift::PwmBuildSettings settings;
  settings.convert = true;
  settings.actX = 170;
  settings.actY = 170;
  settings.magicCoef = 100;
  settings.context.monochrome = config.monochrome;
  sensorshift::BuildPwmTable(image, desc, settings);
  sensorshift::StoreChecksum(image);

  std::copy(image.bytes.begin(), image.bytes.end(), state.eeprom.begin());
  const auto descBytes = desc.toBytes();
  std::copy(descBytes.begin(), descBytes.end(), state.descriptor.begin());
  return state;
}

std::vector<std::pair<double, double>> nominalShots(int entry, bool monochrome) {
  std::vector<std::pair<double, double>> shots;
  if (entry >= 0 && entry <= 3) {
    const int n = 2 * (entry + 1);
    // Entry 1 gives n = 4 and steps of 0.5 pixel: shot p = 6 lies in column 2 of row 1, at (1.0,
    // 0.5).
    for (int p = 0; p < n * n; ++p) shots.emplace_back((p % n) * 2.0 / n, (p / n) * 2.0 / n);
    return shots;
  }
  for (const sensorshift::ModeShot& s : sensorshift::ModeOffsetPattern(entry, monochrome)) {
    // An empty shot still adds an element, so that indices here match those of the pattern, whose
    // offsets are in thousandths of a pixel.
    if (s.empty())
      shots.emplace_back(0.0, 0.0);
    else
      shots.emplace_back(s.dx * 0.001, s.dy * 0.001);
  }
  return shots;
}

}  // namespace platform::camsim
