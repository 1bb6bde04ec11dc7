// The sensor-shift camera's EEPROM backup file, as the restore command reads
// it, and the image it gives as the service windows read it: calibration
// record, transfer polynomials, the PWM search, movement rows and checksum.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sensorshift/EepromImage.h"
#include "sensorshift/MovementTables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ss = sensorshift;
  ss::EepromImage image, fromFile;
  const ss::BackupStatus status = ss::DecodeBackupFile({data, size}, image);
  const std::string file = quenfor::fuzz::WriteInput("eeprom.bak", data, size);
  // The file is read as the bytes are decoded.
  if (ss::LoadImageFromFile(file, fromFile) != status) __builtin_trap();
  if (status != ss::BackupStatus::Ok) return 0;
  if (fromFile.bytes != image.bytes) __builtin_trap();

  ss::ReadCalibrationRecord(image);
  ss::ChecksumMatches(image);
  for (int r = 0; r < ss::kPwmRowCount; ++r) image.row(r);
  for (double pwm : {0.0, 1.0, 511.0, 1023.0}) {
    double x = 0, y = 0;
    ss::EvaluateTransferFunctions(image, pwm, x, y);
  }
  double pwmX = 0, pwmY = 0;
  ss::FindPwmForShift(image, 10.0, -5.0, pwmX, pwmY);
  ss::EepromImage scaled = image;
  ss::ApplyMagicCoef(scaled, 80);
  ss::ZeroFirstPhaseX(scaled);
  ss::StoreChecksum(scaled);
  if (!ss::ChecksumMatches(scaled)) __builtin_trap();
  return 0;
}
