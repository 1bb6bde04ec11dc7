/*
 * Compares a typed serial number with the one the camera reports and leaves the answer in
 * SerialCheckResult. ConfirmSerialNumber resets that field, runs the dialog and returns nothing,
 * so the caller reads the field afterwards. The comparison belongs to the mouse press on OK,
 * caught by an event filter before the button reacts, while Cancel and Escape share a path of
 * their own.
 */
#include "viewer/service/Unitcameraserialno.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <charconv>

#include "platform/vcl/Dialogs.h"
#include "viewer/camera/Unitwrapbrcam.h"

TFormCameraSerialNo* FormCameraSerialNo = nullptr;
std::function<void(TFormCameraSerialNo&)> TFormCameraSerialNo::ModalResponder;

namespace {

std::optional<unsigned long> CameraSerial() {
  QvcamVersionInfo info;
  if (!WrapBrcam || !WrapBrcam->QueryVersion(0, &info)) return std::nullopt;
  return info.serialNumber;
}

}  // namespace

bool SerialNumberMatches(std::string_view typed, std::optional<unsigned long> camera) {
  if (!camera) return false;
  while (!typed.empty() && typed.front() == ' ') typed.remove_prefix(1);
  while (!typed.empty() && typed.back() == ' ') typed.remove_suffix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(typed.data(), typed.data() + typed.size(), value);
  // Text that is not a whole decimal number, such as "12a", or one too large for long long counts
  // as 0.
  if (typed.empty() || ec != std::errc() || end != typed.data() + typed.size()) value = 0;
  // The sign is tested before the cast, which would turn -1 into a huge positive number.
  return value >= 0 && static_cast<unsigned long long>(value) == *camera;
}

TFormCameraSerialNo::TFormCameraSerialNo(QWidget* parent) : QDialog(parent) {
  setObjectName("FormCameraSerialNo");
  setWindowTitle("Enter the serial number of your camera");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  EditSerNo = new QLineEdit(this);
  EditSerNo->setObjectName("EditSerNo");
  layout->addWidget(EditSerNo);
  auto* buttons = new QHBoxLayout;
  BitBtnOK = new QPushButton("OK", this);
  BitBtnOK->setObjectName("BitBtnOK");
  BitBtnOK->setDefault(true);
  BitBtn1 = new QPushButton("Cancel", this);
  BitBtn1->setObjectName("BitBtn1");
  buttons->addWidget(BitBtnOK);
  buttons->addWidget(BitBtn1);
  layout->addLayout(buttons);
  BitBtnOK->installEventFilter(this);
  // Enter (the default button) closes without comparing.
  QObject::connect(BitBtnOK, &QPushButton::clicked, [this] { accept(); });
  QObject::connect(BitBtn1, &QPushButton::clicked, [this] { BitBtn1Click(); });
}

bool TFormCameraSerialNo::eventFilter(QObject* watched, QEvent* event) {
  if (watched == BitBtnOK && event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    BitBtnOKMouseDown(press->modifiers().testFlag(Qt::ControlModifier));
  }
  return QDialog::eventFilter(watched, event);
}

void TFormCameraSerialNo::keyPressEvent(QKeyEvent* event) {
  // QDialog's own Escape handling would reject without setting the result to -1.
  if (event->key() == Qt::Key_Escape) {
    BitBtn1Click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TFormCameraSerialNo::ConfirmSerialNumber() {
  // Closing with Enter leaves this field alone, so a 1 from an earlier prompt would otherwise
  // count again.
  SerialCheckResult = 0;
  EditSerNo->clear();
  if (ModalResponder)
    ModalResponder(*this);
  else
    vcl::ExecModal(this);
}

int TFormCameraSerialNo::QueryCameraSerialNumber() {
  const std::optional<unsigned long> serial = CameraSerial();
  return serial ? int(*serial) : -1;
}

void TFormCameraSerialNo::BitBtnOKMouseDown(bool ctrlHeld) {
  if (ctrlHeld)
    SerialCheckResult = 1;
  else if (SerialNumberMatches(EditSerNo->text().toStdString(), CameraSerial()))
    SerialCheckResult = 1;
  // The dialog also closes on a mismatch; the result then stays 0.
  accept();
}

void TFormCameraSerialNo::BitBtn1Click() {
  SerialCheckResult = -1;
  reject();
}
