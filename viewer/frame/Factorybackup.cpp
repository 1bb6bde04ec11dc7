#include "viewer/frame/Factorybackup.h"

#include "platform/win/Paths.h"
#include "viewer/service/Uniteeprom.h"

std::string FactoryBackupPath(const std::optional<std::string>& installDir, ULONG serial) {
  const std::string name = "Factory-" + std::to_string(serial) + ".cfg";
  if (installDir) return *installDir + "/" + name;
  return platform::win::mapWindowsPath("\\" + name);
}

bool SaveFactoryBackup(const std::string& path, std::string* failure) {
  if (!FormEEPROM || !FormEEPROM->UploadFromCamera()) {
    if (failure) *failure = "The camera configuration could not be read.";
    return false;
  }
  if (!FormEEPROM->SaveImageToFile(path)) {
    if (failure) *failure = "The file could not be written.";
    return false;
  }
  return true;
}
