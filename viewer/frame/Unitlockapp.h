// The engineering access lock: the stored state ("ZentheXKey", encoded), the
// query every part of the viewer asks (TFormLockApp::GetAccessLevel) and the
// lock window "Restricted Engineering" (TFormLockApp, global FormLockApp).
//
// The engineering code is a setting ("EngineeringCode", default 5903718): it is
// the access level while the lock is open. The password is not derived from it
// and is stored nowhere: the installation data file "engineering.digest" holds
// the digest a typed password must have. Without a readable digest no password
// opens the lock.
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

inline constexpr int DefaultEngineeringCode = 5903718;
// The level of a closed lock; never taken as an engineering code.
inline constexpr int LockedCode = 0;

// The engineering code in force: the setting, or the default when it is
// absent, 0 or not a number.
int ReadEngineeringCode();
// Converts to the code in force at each use, so that callers write
// `TFormLockApp::GetAccessLevel() == EngineeringCode`.
struct EngineeringCodeSetting {
  operator int() const { return ReadEngineeringCode(); }
};
inline constexpr EngineeringCodeSetting EngineeringCode{};

// The reversible encoding of a state code as stored in "ZentheXKey".
std::int32_t EncodeAccessLevel(std::int32_t code);
std::int32_t DecodeAccessLevel(std::int32_t stored);
// The installation data file with the expected password digest.
inline constexpr const char* PasswordDigestFile = "engineering.digest";
// 32-bit digest of a typed password: the first four bytes of the SHA-256 of
// its UTF-8 bytes, big-endian (the first 8 hex digits `sha256sum` prints).
std::uint32_t PasswordDigest(std::string_view text);
// The digest a digest file holds: blank lines and lines starting with '#' are
// skipped; exactly one other line, of 8 hex digits (blanks around them
// allowed). Anything else holds none.
std::optional<std::uint32_t> ParsePasswordDigest(std::string_view content);
// The expected digest from the installation's digest file; none when the file
// is missing, unreadable or holds none.
std::optional<std::uint32_t> ExpectedPasswordDigest();
// True when the typed text has the expected digest.
bool PasswordMatches(std::string_view text);

class TFormLockApp : public QDialog {
 public:
  explicit TFormLockApp(QWidget* parent = nullptr);

  // "ZentheXKey" decoded; LockedCode when absent.
  static int GetAccessLevel();

  void FormCreate();
  void EditPasswordChange();
  void BitBtnKeyClick();
  void BitBtn1MouseDown();
  bool OpenShown() const { return openShown_; }
  bool eventFilter(QObject* watched, QEvent* event) override;

  QLabel* Image1 = nullptr;  // closed padlock
  QLabel* Image2 = nullptr;  // open padlock
  QLabel* Label1 = nullptr;  // "Closed" or "Open"
  QLineEdit* EditPassword = nullptr;
  QPushButton* BitBtnKey = nullptr;  // "Unlock / Lock"
  QPushButton* BitBtn1 = nullptr;    // "Flush registry"
  QCheckBox* CheckBoxAutoClear = nullptr;

 private:
  void ShowPicture(bool open);
  bool openShown_ = false;
};
extern TFormLockApp* FormLockApp;
