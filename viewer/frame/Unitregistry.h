// The settings store: every setting of the viewer is a REG_SZ text under
// HKEY_CURRENT_USER "\Software\Quenfor". Nothing is cached; each operation
// opens the key, does its one read or write and closes it again. The
// operations need no form object: they are static members, usable before
// FormRegistry exists.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/registry/Registry.h"

// Raised by the reads of a value that is not text ("Invalid data type for
// '<name>'") and by writes the registry refuses once the key is open ("Failed
// to set data for '<name>'"); the application's handler shows it.
class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The settings key, from the root HKEY_CURRENT_USER.
inline constexpr std::string_view RegistryKeyPath = "\\Software\\Quenfor";
// The same key as the profile commands name it (without the leading backslash).
inline constexpr std::string_view SettingsSubKey = "Software\\Quenfor";

// What an integer read gives for a text that is not an integer; a stored
// 2147483647 therefore reads as absent.
inline constexpr int AbsentInteger = 2147483647;

// The value names a flat profile carries, in order, duplicates kept, ended by
// an empty name.
inline constexpr int SettingsNameCount = 216;
extern const std::array<std::string_view, SettingsNameCount + 1> SettingsNameTable;

// Values that live outside profiles: flat profiles neither write nor load
// them, and a workspace restore keeps their live values. The TWAIN mailbox,
// the running flag, the engineering lock state and code, and the FTP password.
bool IsProfileExcludedName(std::string_view name);

class TFormRegistry {
 public:
  // Text values. ReadString: the empty text when the key or value is missing.
  static std::string ReadString(std::string_view name);
  // False (nothing written) when the key cannot be opened or created.
  static bool WriteString(std::string_view name, std::string_view value);
  static std::string ReadStringDef(std::string_view name, std::string_view def);

  // Integers as decimal text. ReadInteger: false and value = 0 when absent,
  // not an integer, out of range or 2147483647.
  static bool ReadInteger(std::string_view name, int& value);
  static bool WriteInteger(std::string_view name, int value);
  static int ReadIntegerDef(std::string_view name, int def);
  // Writes value only while the stored text is expected's, with no other
  // writer (of any process) in between; true when written.
  static bool ReplaceInteger(std::string_view name, int expected, int value);

  // Floats as general-format text with 15 significant digits and the locale's
  // decimal separator. ReadFloat: empty text gives false with value unchanged;
  // any other failure false with value = 0.
  static bool WriteFloat(std::string_view name, float value);
  static bool ReadFloat(std::string_view name, float& value);

  // Reads a text value under any root and path (opened without creating).
  static std::string ReadStringFromKey(platform::registry::Root root, std::string_view path,
                                       std::string_view name);
  static std::string ReadStringFromKeyDef(platform::registry::Root root, std::string_view path,
                                          std::string_view name, std::string_view def);

  // Deletes the settings key with all its values and subkeys.
  static void DeleteSettings();

  // Profiles. SaveKeyToFile: 0 or the error code; the file must not exist.
  static int SaveKeyToFile(std::string_view subKey, const std::string& fileName);
  // Replaces HKEY_CURRENT_USER\subKey with the hive file; 0 or the error code,
  // each failure shown. A failed restore leaves the key as it was.
  static int RestoreKeyFromFile(std::string_view subKey, const std::string& fileName, bool verbose);
  // The workspace and engineering restores: replaces the whole settings key
  // with the hive file, keeping the live values of the names that live outside
  // profiles (IsProfileExcludedName). Use it in place of DeleteSettings
  // followed by RestoreKeyFromFile, which would lose the settings when the
  // file is refused.
  static int RestoreSettingsFromFile(const std::string& fileName, bool verbose);
  // Writes the flat text profile; false when the file cannot be written (no
  // file is left behind then).
  static bool SaveFlatProfile(const std::string& fileName);
  // Writes every "<name> = (value)" line of a flat profile back; false when the
  // file cannot be opened, its first line is not "<FileId> = (121260)" or a
  // write fails (the load stops there; what was written stays).
  static bool LoadFlatProfile(const std::string& fileName);
};

// The settings form; its operations are reached through the class.
extern TFormRegistry* FormRegistry;

// Encodings, without the registry.

// Signed 32-bit decimal, optionally signed, nothing else; AbsentInteger otherwise.
int ParseSettingInteger(std::string_view text);
// The float widened and written with 15 significant digits (rounded half away
// from zero): fixed notation from 0.00001 up to 15 integer digits, trailing
// zeros and a needless separator dropped; otherwise "d.dddE<exp>" ("1E20",
// "9.99999974737875E-6"); "NAN", "INF", "-INF".
std::string FormatSettingFloat(float value, std::string_view decimalSeparator);
// Parses what FormatSettingFloat writes (and plain decimal text with blanks
// around it); false for any other text or a value beyond single precision.
bool ParseSettingFloat(std::string_view text, std::string_view decimalSeparator, float& value);
// The decimal separator of the current LC_NUMERIC locale.
std::string LocaleDecimalSeparator();

// One line (or 255-character piece) of a flat profile, parsed by the
// profile loader's state machine. A name or value longer than 63 bytes marks
// the line as overlong; such a line is not written.
struct ProfileLine {
  std::string name;
  std::string value;
  bool overlong = false;
};
inline constexpr std::size_t ProfileFieldMax = 63;
inline constexpr std::size_t ProfilePieceMax = 255;
ProfileLine ParseProfileLine(std::string_view piece);
