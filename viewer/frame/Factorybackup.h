// The factory backup of a sensor-shift camera's configuration image, written
// at the first use of the camera: "Factory-<serial>.cfg" in the per-user data
// folder, in the EEPROM backup format of the sensor-shift service.
#pragma once

#include <optional>
#include <string>

#include "platform/win/WinTypes.h"

// Where the first use writes the backup: the per-user data folder +
// "/Factory-<serial>.cfg" (an installed suite cannot write its own folder).
std::string FactoryBackupPath(ULONG serial);
// This camera's backup that exists already: the per-user one, else the one an
// older version left in the installation folder; "" when there is none.
std::string FindFactoryBackup(const std::optional<std::string>& installDir, ULONG serial);

// Reads the open camera's configuration image into the EEPROM window (a
// checksum mismatch is shown, and the image is kept as read) and writes the
// window's backup file, creating its folder. False with a short reason (the
// system's, when writing failed) when the image cannot be read or the file
// cannot be written; no partial file is left behind.
bool SaveFactoryBackup(const std::string& path, std::string* failure);
