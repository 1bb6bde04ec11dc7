// TFormCameraSerialNo (global FormCameraSerialNo): the prompt that asks for
// the camera's serial number before the camera is recalibrated or its movement
// tables are rewritten. The operation runs only when the typed number is the
// camera's.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string_view>

class QLineEdit;
class QPushButton;

class TFormCameraSerialNo : public QDialog {
 public:
  explicit TFormCameraSerialNo(QWidget* parent = nullptr);

  // Result 0, edit emptied, the window shown modally; the caller reads SerialCheckResult.
  void ConfirmSerialNumber();
  // The serial number the current camera reports; -1 when it does not answer.
  int QueryCameraSerialNumber();
  // Mouse button pressed on OK: with Ctrl held it confirms without comparing,
  // at every access level; otherwise the typed number must be the camera's.
  void BitBtnOKMouseDown(bool ctrlHeld);
  void BitBtn1Click();

  // 1 confirmed, 0 not confirmed, -1 cancelled.
  int SerialCheckResult = 0;

  QLineEdit* EditSerNo = nullptr;
  QPushButton* BitBtnOK = nullptr;
  QPushButton* BitBtn1 = nullptr;

  // Tests: acts on the window instead of the modal loop.
  static std::function<void(TFormCameraSerialNo&)> ModalResponder;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

extern TFormCameraSerialNo* FormCameraSerialNo;

// Whether a typed serial confirms the camera's: its decimal number (0 when it
// is not one) equals the camera's, and the camera answered.
bool SerialNumberMatches(std::string_view typed, std::optional<unsigned long> camera);
