// The engineering access lock: the stored state ("ZentheXKey", encoded), the
// query every part of the viewer asks (TFormLockApp::GetAccessLevel) and the
// lock window "Restricted Engineering" (TFormLockApp, global FormLockApp).
//
// The engineering code is a setting ("EngineeringCode", default 5903718): it is
// the access level while the lock is open, and its decimal text is the
// password that opens the lock. The password is compared by digest only.
#pragma once

#include <QDialog>
#include <cstdint>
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
// 32-bit digest of a typed password (FNV-1a over its bytes).
std::uint32_t PasswordDigest(std::string_view text);
// True when the typed text is the password of the engineering code in force.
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
