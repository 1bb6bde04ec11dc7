/*
 * Names, finds and writes the backup of a camera's configuration image. SaveFactoryBackup works
 * through the global EEPROM window and fails when there is none: the window reads the image from
 * the camera, the folder is made, and the window then writes the file.
 */
#include "viewer/frame/Factorybackup.h"

#include "platform/win/Errors.h"
#include "platform/win/Paths.h"
#include "viewer/service/Uniteeprom.h"

namespace {

std::string FactoryBackupName(ULONG serial) {
  return "Factory-" + std::to_string(serial) + ".cfg";
}

}  // namespace

std::string FactoryBackupPath(ULONG serial) {
  return platform::win::userDataFolder() + "/" + FactoryBackupName(serial);
}

std::string FindFactoryBackup(const std::optional<std::string>& installDir, ULONG serial) {
  return platform::win::findUserFile(FactoryBackupName(serial), installDir.value_or(""));
}

bool SaveFactoryBackup(const std::string& path, std::string* failure) {
  if (!FormEEPROM || !FormEEPROM->UploadFromCamera()) {
    if (failure) *failure = "The camera configuration could not be read.";
    return false;
  }
  // Forgets an earlier failure, so that the reason read below belongs to this attempt.
  platform::win::clearWriteFailure();
  const std::size_t slash = path.find_last_of('/');
  // A bare file name has no folder to make and counts as ready.
  const bool folder = slash == std::string::npos ||
                      platform::win::createFolders(path.substr(0, slash)) == ERROR_SUCCESS;
  if (!folder || !FormEEPROM->SaveImageToFile(path)) {
    const std::string reason = platform::win::lastWriteFailure().reason;
    if (failure)
      *failure = reason.empty() ? "The file could not be written."
                                : "The file could not be written: " + reason + ".";
    return false;
  }
  return true;
}
