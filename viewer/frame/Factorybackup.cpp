#include "viewer/frame/Factorybackup.h"

#include "platform/vcl/Dialogs.h"
#include "platform/win/Paths.h"
#include "sensorshift/EepromImage.h"
#include "viewer/camera/Unitwrapbrcam.h"

std::string FactoryBackupPath(const std::optional<std::string>& installDir, ULONG serial) {
  const std::string name = "Factory-" + std::to_string(serial) + ".cfg";
  if (installDir) return *installDir + "/" + name;
  return platform::win::mapWindowsPath("\\" + name);
}

bool SaveFactoryBackup(const std::string& path, std::string* failure) {
  sensorshift::EepromImage image;
  BYTE timing1 = 0;
  USHORT timing2 = 0;
  if (!WrapBrcam ||
      !WrapBrcam->ReadEepromForQvParams(0, &timing1, &timing2, image.data(), ULONG(image.size()))) {
    if (failure) *failure = "The camera configuration could not be read.";
    return false;
  }
  if (!sensorshift::ChecksumMatches(image))
    vcl::MessageBox("EEPROM checksum error...", vcl::kViewerCaption,
                    vcl::MB_ICONERROR | vcl::MB_TOPMOST);
  if (path.empty() || !sensorshift::SaveImageToFile(path, image)) {
    if (failure) *failure = "The file could not be written.";
    return false;
  }
  return true;
}
