// The factory backup of a sensor-shift camera's configuration image, written
// at the first use of the camera: "Factory-<serial>.cfg" in the installation
// folder, in the EEPROM backup format of the sensor-shift service.
#pragma once

#include <optional>
#include <string>

#include "platform/win/WinTypes.h"

// InstallDir + "/Factory-<serial>.cfg"; without an installation folder the
// file goes where the system's root-folder paths are mapped ("\Factory-...").
std::string FactoryBackupPath(const std::optional<std::string>& installDir, ULONG serial);

// Reads the open camera's configuration image into the EEPROM window (a
// checksum mismatch is shown, and the image is kept as read) and writes the
// window's backup file. False with a short reason when the image cannot be
// read or the file cannot be written; no partial file is left behind.
bool SaveFactoryBackup(const std::string& path, std::string* failure);
