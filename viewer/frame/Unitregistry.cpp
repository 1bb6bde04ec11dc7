/*
 * Keeps settings as text values under one registry key of the current user and moves them to and
 * from profile files. Numbers pass through text encoders and strict parsers, and an empty or
 * unreadable text counts as absent. A profile is either a copy of the registry key, restored as a
 * whole, or a flat text file with one line per setting, written from the name table and read back
 * in pieces. RestoreSettingsFromFile and both flat-file methods share one list of names that stay
 * out of profiles. Float text uses the locale's decimal separator, so writing and reading must run
 * under the same one.
 */
#include "viewer/frame/Unitregistry.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/win/Paths.h"

namespace reg = platform::registry;

TFormRegistry* FormRegistry = nullptr;

// SaveFlatProfile walks this table in order and stops at the empty string, so that entry must stay
// last and new names go before it. Loading takes its names from the file instead, so the order
// here decides only the order of lines in a saved profile.
const std::array<std::string_view, SettingsNameCount + 1> SettingsNameTable = {
    "ActuatorMaxPWM",
    "ActuatorMaxTotalPWM",
    "ActuatorMinPWMPixPWM",
    "ActuatorPreheatPos",
    "ActuatorPreheatTime",
    "AnnotateFreehandColor",
    "AnnotateTextColor",
    "AnnotateTextFont",
    "AnnotateTextHeight",
    "ApplicationFormHeight",
    "ApplicationFormLeft",
    "ApplicationFormTop",
    "ApplicationFormWidth",
    "ApplicationTrayicon",
    "AutoExposure",
    "AutoExposureTarget",
    "AutoFileName",
    "AutoLoadShadingCorrectionFile",
    "AutoWhiteBalance",
    "BatchProcessTask",
    "Binning",
    "BitMask",
    "BlueOffset",
    "BrowseSplitLeft",
    "ButtonBar",
    "CalibrationApplicationOnly",
    "CalibrationBasePosition",
    "ColorCorrection",
    "CpuMhz",
    "d0",
    "d01",
    "KelvoXY",
    "DicomAddress",
    "DicomBirthday",
    "DicomComments",
    "DicomDiagnosesDesc",
    "DicomId",
    "DicomImageComments",
    "DicomInstitution",
    "DicomModality",
    "DicomName",
    "DicomPatientComments",
    "DicomPerformingPhysician",
    "DicomReferringPhysician",
    "DicomSeriesDesc",
    "DicomStudyComments",
    "DicomStudyDesc",
    "DicomStudyId",
    "DoneMsgBox",
    "DoneMsgSound",
    "DoneOpenOutputWindow",
    "DoneOpenPrinterDialog",
    "DoneOpenSaveDialog",
    "DonePrintImage",
    "DontAskAgain1",
    "DontAskForSerialNumber",
    "mrextdim",
    "EnableShadeCorrect",
    "EstimateContrast",
    "EstimateContrastSerNo",
    "FileFilterIndex",
    "FileSaveName",
    "FileSaveProfileName",
    "FileSaveProfileName",
    "FileSaveVideoName",
    "FixMagnification1",
    "FixMagnification2",
    "FlipImage",
    "FormatXY",
    "FrameAverage",
    "FTPFileDirectory",
    "FTPFileName",
    "FTPHost",
    "FTPPassword",
    "FTPUserID",
    "GainBlue",
    "GainGreen",
    "GainRed",
    "GammaBlue",
    "GammaGreen",
    "GammaRed",
    "GreenOffset",
    "HiResFileOpenName",
    "HiResFileSaveName",
    "Zenthe1Cnt",
    "InvenFileNameWhenSavingImage",
    "IteratePWM",
    "KeepFTPSettings",
    "LightFrequency",
    "M_CTOX",
    "M_CTOY",
    "MagCalInsert",
    "MagicActX",
    "MagicActY",
    "MagicBase",
    "MagicBase2",
    "MagicCoef",
    "MagicCross",
    "MagnificationCalDPIx100",
    "MagnificationCalFactor",
    "MagnificationCalLength",
    "MagnificationCalLength",
    "MagnificationCalUnit",
    "MagnificationCalUnitCombo",
    "MainFormStayOnTop",
    "ManExposure",
    "MaxAutoExpTime",
    "MaxExpTime",
    "ModeExposure",
    "OpenSaveSound",
    "OpticsCalMagnification",
    "OptimizeFramerate",
    "PixelTolerance",
    "Preview",
    "PreviewDemosaicing",
    "ptBrowseDir",
    "ptFileMask",
    "ptFileName",
    "ptFileType",
    "QualityJPEG",
    "RedOffset",
    "ReferenceColor",
    "ResetFocusWhenExpChange",
    "SaveRawImages",
    "ShadeCorrectLIvePreview",
    "ShadingCorrectionFileName",
    "ShowIfCameraAlreadyCalibrated",
    "SimulateZenthe1",
    "StaticFeatures",
    "StaticText",
    "SuperImageFormHeight",
    "SuperImageFormLeft",
    "SuperImageFormTop",
    "SuperImageFormWidth",
    "SuperZoom",
    "TemperatureSettleTime",
    "TemperatureSettleTimeAdaptive",
    "ThumbSelColor",
    "ToolbarVisible",
    "TrackBarBrightness",
    "TrackBarContrast",
    "TrackBarGain",
    "TrackBarGainB",
    "TrackBarGainG",
    "TrackBarGainR",
    "TrackBarGainRDigital",
    "TrackBarGainGDigital",
    "TrackBarGainBDigital",
    "TrackBarGamma",
    "TrackBarHue",
    "TrackBarSaturation",
    "TWAINRunMinimized",
    "UserCountry",
    "UserFilterBias",
    "UserFilterCoef",
    "UserFilterDiv",
    "UserName",
    "UserReplyTo",
    "VarMagnification",
    "VideoCaptureToolbarVisible",
    "VievFinderOn",
    "VievFinderSensorRegion",
    "VievFinderZoom",
    "VisualizerModeOn",
    "WarningMask",
    "XTalkX2Y",
    "XTalkY2X",
    "Zoom",
    "AddDPIinfo",
    "ptFastSaveFileName",
    "ptFastSaveFileType",
    "ptFastSaveFileId",
    "ptFastSave\xC1utoClose",
    "ptFastSaveEnabled",
    "HfRadius",
    "HfDeformation",
    "HfMagnification",
    "HfRotation",
    "HfSmoothing",
    "HfAllowResampling",
    "HfAutoDelete",
    "HfAllowResampling",
    "HfShowHints",
    "MarkZ1",
    "MarkZ2",
    "ExtExp",
    "SlicesZ",
    "EnableAutoZ",
    "PmAutoDelete",
    "SnapshotExposure",
    "SnapshotGain",
    "SnapshotFixHotspot",
    "MTBAutoLogin",
    "MTBEnableZ",
    "StandaCalOnStartUp",
    "StandaInitOnStartUp",
    "StandaSpeedZ",
    "StandaSwapUpDn",
    "StandaPowerSave",
    "StandaShowHints",
    "StopPreviewwhendeactivatingCameraWindow",
    "ImageAddMethod",
    "TwainTx",
    "PTSplitterPosition",
    "ApplicatiomsRunning",
    "ZentheXKey",
    "TwainCommandToApp",
    "TWAINaware",
    "TwainAutoDS",
    "TwainCloseDS",
    "TwainOpenCloseSilentDS",
    "TwainDsReady",
    "TwainAcquire",
    "TwainWinMode",
    "SaveProfilesAsFlatFiles",
    "WarnLoadingNonPersistentCal",
    "",
};

namespace {

// The TWAIN mailbox, the running flag, the engineering lock state and code,
// and the FTP password.
constexpr std::string_view kProfileExcluded[] = {
    "TwainDsReady",      "TwainAcquire",      "TwainAcquireProgress", "TwainAcquireProcess",
    "TwainCommandToApp", "TwainCloseDS",      "TwainSzStr",           "TwainCameraType",
    "TwainDrive",        "TwainAcquireOwner", "ApplicatiomsRunning",  "ZentheXKey",
    "FTPPassword",       "EngineeringCode",
};

// This pair is the first line of every flat profile. Loading compares both parts exactly, so
// changing either one makes profiles saved earlier unreadable.
constexpr std::string_view kFileIdName = "FileId";
constexpr std::string_view kFileIdValue = "121260";

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool equalsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string quoted(std::string_view name) {
  return "'" + std::string(name) + "'";
}

// The text of a value, or nullopt-like empty when it cannot be read; a value of
// another type raises the class library's error.
std::string readText(reg::Root root, std::string_view path, std::string_view name) {
  reg::Key key;
  if (key.open(root, path, false) != ERROR_SUCCESS) return {};
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
  if (key.queryValue(name, &type, &data) != ERROR_SUCCESS) return {};
  // Both string types are accepted. Another type throws instead of returning empty, so callers can
  // tell it from an absent value.
  if (type != REG_SZ && type != REG_EXPAND_SZ)
    throw ERegistryException("Invalid data type for " + quoted(name));
  std::string text(data.begin(), data.end());
  // Read as a C string: the text ends at its first NUL.
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

void showError(const std::string& text) {
  vcl::MessageBox(text, vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
}

std::string cantRestore(std::string_view call, LONG code) {
  return "Can't restore profile.\n[" + std::string(call) +
         "(...) reason = " + std::to_string(code) + "]";
}

// Reads a file in pieces of at most 255 characters, each ending at a line
// feed or at the limit; CR LF reads as LF, as a text-mode read does.
class PieceReader {
 public:
  // Borrows the file; the caller keeps it open while reading and closes it afterwards.
  explicit PieceReader(std::FILE* f) : f_(f) {}
  // Returns false only when the end of the file is reached with nothing read: a blank line still
  // yields a piece holding its line feed. A line of 300 characters comes out as one piece of 255
  // and a second of 45 plus the line feed, and each piece is then parsed on its own.
  bool next(std::string& piece) {
    piece.clear();
    while (piece.size() < ProfilePieceMax) {
      int c = std::getc(f_);
      if (c == EOF) break;
      if (c == '\r') {
        const int n = std::getc(f_);
        if (n == '\n') {
          c = '\n';
        } else if (n != EOF) {
          // A CR without LF stays in the piece, and the character read ahead goes back to be read
          // next. One pushed-back character is all the C library guarantees.
          std::ungetc(n, f_);
        }
      }
      piece.push_back(char(c));
      if (c == '\n') break;
    }
    return !piece.empty();
  }

 private:
  std::FILE* f_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Ignores case because registry value names do: "ftppassword" in a profile would reach the same
// value as "FTPPassword".
bool IsProfileExcludedName(std::string_view name) {
  for (auto excluded : kProfileExcluded)
    if (equalsFolded(name, excluded)) return true;
  return false;
}

// ---- encodings ----

int ParseSettingInteger(std::string_view text) {
  // The whole text must be an optional sign followed by decimal digits. Empty text, a sign alone,
  // spaces or trailing characters give AbsentInteger.
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return AbsentInteger;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return AbsentInteger;
    v = v * 10 + (c - '0');
    // Checked after each digit, so v cannot overflow however long the text is. The limit is one
    // above INT32_MAX to let "-2147483648" through; the same digits without the minus are refused
    // by the range check below.
    if (v > 2147483648LL) return AbsentInteger;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return AbsentInteger;
  return int(v);
}

// Writes the float's exact value to 15 significant digits, not the shortest text that reads back:
// 0.1f becomes "0.100000001490116" with a point as separator.
std::string FormatSettingFloat(float value, std::string_view sep) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Negative zero also takes this path and loses its sign.
  if (value == 0) return "0";
  const double widened = value;
  // Every digit of the exact value (a float has at most 112 significant ones).
  char exact[160];
  // One digit before the point and 120 after it give 121, enough for every significant digit, and
  // the text with its exponent fits the buffer.
  std::snprintf(exact, sizeof exact, "%.120e", std::fabs(widened));
  std::string digits;
  // Keeps digits only, so whatever decimal separator snprintf used drops out. The loop ends at the
  // 'e', where the exponent is read from the next character.
  const char* p = exact;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  int exponent = std::atoi(p + 1);
  // 15 significant digits, rounded half away from zero.
  std::string s = digits.substr(0, 15);
  // The digits are exact, so the sixteenth alone tells whether the rest is at least half a unit.
  // Nines at the end turn to zeros while the carry moves left.
  if (digits[15] >= '5') {
    int i = 14;
    for (; i >= 0 && s[i] == '9'; --i) s[i] = '0';
    if (i >= 0) {
      ++s[i];
    } else {
      // The carry ran through fifteen nines: all are zeros by now, so a leading 1 replaces one
      // zero and the exponent grows by one.
      s.insert(s.begin(), '1');
      s.pop_back();
      ++exponent;
    }
  }
  while (s.size() > 1 && s.back() == '0') s.pop_back();

  std::string out = value < 0 ? "-" : "";
  const int n = int(s.size());
  // Exponents from -5 to 14 are written without an E part; others use scientific form.
  if (exponent >= -5 && exponent <= 14) {
    if (exponent >= 0) {
      // All digits lie before the point, and zeros fill the gap: 1500 has the digits "15" and
      // exponent 3, so two zeros follow.
      if (n <= exponent + 1) {
        out += s + std::string(std::size_t(exponent + 1 - n), '0');
      } else {
        out += s.substr(0, std::size_t(exponent + 1));
        out += sep;
        out += s.substr(std::size_t(exponent + 1));
      }
    } else {
      // The zeros after the point number one less than the negative exponent: 0.0009765625 has
      // exponent -4 and gets three.
      out += "0";
      out += sep;
      out += std::string(std::size_t(-exponent - 1), '0') + s;
    }
  } else {
    out += s[0];
    if (n > 1) {
      out += sep;
      out += s.substr(1);
    }
    // The exponent has no plus sign and no padding: 1e20f gives "1.00000002004088E20" with a point
    // as separator.
    out += "E" + std::to_string(exponent);
  }
  return out;
}

// Sets value only when it returns true; on failure the caller's value is untouched. Spaces at both
// ends are dropped, but not tabs or line ends.
bool ParseSettingFloat(std::string_view text, std::string_view sep, float& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (upper == "NAN") {
    value = std::nanf("");
    return true;
  }
  if (upper == "INF" || upper == "+INF" || upper == "-INF") {
    value = upper[0] == '-' ? -INFINITY : INFINITY;
    return true;
  }
  // Canonical form for from_chars: [-]digits[.digits][e[-]digits].
  std::string canon;
  // from_chars ignores the locale, wants a point and refuses a leading plus, so the text is
  // rebuilt as it is checked. With a comma as separator "+1,5E+3" becomes "1.5e3", which is 1500.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') canon.push_back('-');
    ++i;
  }
  int mantissaDigits = 0;
  auto takeDigits = [&](int& count) {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      canon.push_back(text[i++]);
      ++count;
    }
  };
  takeDigits(mantissaDigits);
  if (!sep.empty() && text.substr(i, sep.size()) == sep) {
    i += sep.size();
    canon.push_back('.');
    takeDigits(mantissaDigits);
  }
  // Digits on either side of the separator are enough: "5." and ".5" pass, a separator alone does
  // not.
  if (mantissaDigits == 0) return false;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    canon.push_back('e');
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      if (text[i] == '-') canon.push_back('-');
      ++i;
    }
    int exponentDigits = 0;
    takeDigits(exponentDigits);
    if (exponentDigits == 0) return false;
  }
  // Anything left over makes the text invalid, including a point when the separator is a comma.
  if (i != text.size()) return false;
  double d = 0;
  const auto [end, ec] = std::from_chars(canon.data(), canon.data() + canon.size(), d);
  // An exponent beyond double's range, such as in "1E400", ends here with an error code.
  if (ec != std::errc() || end != canon.data() + canon.size()) return false;
  const float f = float(d);
  if (std::isinf(f)) return false;  // beyond single precision
  value = f;
  return true;
}

// Falls back to a point when the locale names no separator. The text is copied out because a later
// localeconv or setlocale call may change the C library's buffer.
std::string LocaleDecimalSeparator() {
  const std::lconv* lc = std::localeconv();
  if (!lc || !lc->decimal_point || !*lc->decimal_point) return ".";
  return lc->decimal_point;
}

ProfileLine ParseProfileLine(std::string_view piece) {
  enum class State { Outside, Name, Value } state = State::Outside;
  ProfileLine line;
  auto append = [&](std::string& field, char c) {
    // Characters past the limit are dropped but flagged, so the caller can skip the line instead
    // of storing a cut value.
    if (field.size() < ProfileFieldMax)
      field.push_back(c);
    else
      line.overlong = true;
  };
  for (const char c : piece) {
    // The first ')' ends the parse wherever it stands, so a value cannot contain one and the rest
    // of the piece is ignored.
    if (c == ')') {
      break;
    } else if (c == '>') {
      state = State::Outside;
    }
    // Appending sits between the closing and the opening tests, which keeps the delimiters out of
    // the fields: '>' has already left the name, and '(' or '<' has not yet switched the state.
    // "<Zoom> = (3)" gives the name "Zoom" and the value "3". A further '(' inside a value is kept
    // as text.
    if (state == State::Name) append(line.name, c);
    if (state == State::Value) append(line.value, c);
    if (c == '(') {
      state = State::Value;
    } else if (c == '<') {
      state = State::Name;
    }
  }
  return line;
}

// ---- the store ----

std::string TFormRegistry::ReadString(std::string_view name) {
  return readText(reg::Root::CurrentUser, RegistryKeyPath, name);
}

// Failure shows in two ways: false when the key cannot be opened, an exception when the value
// cannot be set.
bool TFormRegistry::WriteString(std::string_view name, std::string_view value) {
  reg::Key key;
  if (key.open(reg::Root::CurrentUser, RegistryKeyPath, true) != ERROR_SUCCESS) return false;
  if (key.setString(name, value) != ERROR_SUCCESS)
    throw ERegistryException("Failed to set data for " + quoted(name));
  return true;
}

// A stored empty string counts as absent too and gives the default.
std::string TFormRegistry::ReadStringDef(std::string_view name, std::string_view def) {
  std::string text = ReadString(name);
  return text.empty() ? std::string(def) : text;
}

// On failure value becomes 0, not what the caller had in it. A stored number equal to
// AbsentInteger also reads as absent, and a value of the wrong type throws through from
// ReadString.
bool TFormRegistry::ReadInteger(std::string_view name, int& value) {
  const int v = ParseSettingInteger(ReadString(name));
  if (v == AbsentInteger) {
    value = 0;
    return false;
  }
  value = v;
  return true;
}

bool TFormRegistry::WriteInteger(std::string_view name, int value) {
  return WriteString(name, std::to_string(value));
}

int TFormRegistry::ReadIntegerDef(std::string_view name, int def) {
  int v = 0;
  return ReadInteger(name, v) ? v : def;
}

// False means the call succeeded without replacing anything; a failed call throws instead. Both
// numbers are passed as the decimal text WriteInteger stores.
bool TFormRegistry::ReplaceInteger(std::string_view name, int expected, int value) {
  bool replaced = false;
  if (reg::replaceString(reg::Root::CurrentUser, RegistryKeyPath, name, std::to_string(expected),
                         std::to_string(value), &replaced) != ERROR_SUCCESS)
    throw ERegistryException("Failed to set data for " + quoted(name));
  return replaced;
}

bool TFormRegistry::WriteFloat(std::string_view name, float value) {
  return WriteString(name, FormatSettingFloat(value, LocaleDecimalSeparator()));
}

// Absent or empty text returns false and leaves value alone, so a caller can preload a default. A
// read that throws or a text that does not parse also returns false, but sets value to 0.
bool TFormRegistry::ReadFloat(std::string_view name, float& value) {
  std::string text;
  try {
    text = ReadString(name);
  } catch (...) {
    value = 0;
    return false;
  }
  if (text.empty()) return false;
  if (!ParseSettingFloat(text, LocaleDecimalSeparator(), value)) {
    value = 0;
    return false;
  }
  return true;
}

std::string TFormRegistry::ReadStringFromKey(reg::Root root, std::string_view path,
                                             std::string_view name) {
  return readText(root, path, name);
}

std::string TFormRegistry::ReadStringFromKeyDef(reg::Root root, std::string_view path,
                                                std::string_view name, std::string_view def) {
  std::string text = ReadStringFromKey(root, path, name);
  return text.empty() ? std::string(def) : text;
}

// Acts on the key as a whole, not name by name, so the names kept out of profiles go as well.
void TFormRegistry::DeleteSettings() {
  reg::deleteKeyTree(reg::Root::CurrentUser, RegistryKeyPath);
}

// ---- profiles ----

int TFormRegistry::SaveKeyToFile(std::string_view subKey, const std::string& fileName) {
  // Returns ERROR_SUCCESS or the system's error code. Opening the key first reports one that
  // cannot be opened before any file is written.
  reg::Key key;
  if (LONG rc = key.open(reg::Root::CurrentUser, subKey, true); rc != ERROR_SUCCESS) return rc;
  const LONG rc = reg::saveKey(reg::Root::CurrentUser, subKey, fileName);
  key.close();
  return rc;
}

namespace {

// Common path of both restore methods, which differ only in the key and in keep, the names whose
// live values survive. verbose adds just the announcement; the error boxes appear either way.
int restoreFromFile(std::string_view subKey, const std::string& fileName, bool verbose,
                    std::span<const std::string_view> keep) {
  if (verbose) {
    showError("Restoring registry entry \"" + std::string(subKey) + "\" from \"" + fileName + "\"");
  }
  reg::Key key;
  if (LONG rc = key.open(reg::Root::CurrentUser, subKey, true); rc != ERROR_SUCCESS) {
    showError(cantRestore("RegCreateKeyEx", rc));
    return rc;
  }
  // The restore replaces the subtree in one transaction: a refused or damaged
  // file leaves the key as it was.
  const LONG rc = reg::restoreKey(reg::Root::CurrentUser, subKey, fileName, keep);
  key.close();
  if (rc != ERROR_SUCCESS) showError(cantRestore("RegRestoreKey", rc));
  return rc;
}

}  // namespace

int TFormRegistry::RestoreKeyFromFile(std::string_view subKey, const std::string& fileName,
                                      bool verbose) {
  // The empty keep list means no live value is carried over, unlike RestoreSettingsFromFile.
  return restoreFromFile(subKey, fileName, verbose, {});
}

int TFormRegistry::RestoreSettingsFromFile(const std::string& fileName, bool verbose) {
  // What lives outside profiles keeps its live value, in the restore's own
  // transaction.
  return restoreFromFile(SettingsSubKey, fileName, verbose, kProfileExcluded);
}

bool TFormRegistry::SaveFlatProfile(const std::string& fileName) {
  std::string text = "<" + std::string(kFileIdName) + "> = (" + std::string(kFileIdValue) + ")\r\n";
  for (const std::string_view name : SettingsNameTable) {
    if (name.empty()) break;
    if (IsProfileExcludedName(name)) continue;
    // "na" marks an absent or empty value. It gets no line in the file, so loading the profile
    // later leaves that setting as it is.
    const std::string value = ReadStringDef(name, "na");
    if (value == "na") continue;
    text += "<" + std::string(name) + "> = (" + value + ")\r\n";
  }
  // The text is built in memory first and handed over in one write, so a registry read that throws
  // leaves an existing profile file untouched.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return platform::win::writeFileAtomic(fileName, bytes) == ERROR_SUCCESS;
}

bool TFormRegistry::LoadFlatProfile(const std::string& fileName) {
  // Opened in binary mode because PieceReader folds CR LF itself.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "rb"));
  if (!file) return false;
  PieceReader reader(file.get());
  std::string piece;
  bool first = true;
  // The test on first lets the body run once even for an empty file, whose empty line then fails
  // the format check and shows the error. The call to next comes first, so piece is filled before
  // the body uses it.
  while (reader.next(piece) || first) {
    const ProfileLine line = ParseProfileLine(piece);
    if (first) {
      // Cleared before the check, which applies to the first piece alone. An accepted first line
      // then goes on like any other and is written to the settings as FileId.
      first = false;
      if (line.overlong || line.name != kFileIdName || line.value != kFileIdValue) {
        showError("File has wrong format, profile can not be restored.");
        return false;
      }
    }
    // Such lines are skipped and loading goes on; an FTPPassword line in a file does not replace
    // the stored one.
    if (line.overlong || IsProfileExcludedName(line.name)) continue;
    // Values are written one at a time, not in one transaction as in RestoreSettingsFromFile: when
    // a write fails, the settings from earlier lines stay changed.
    if (!WriteString(line.name, line.value)) return false;
  }
  return true;
}
