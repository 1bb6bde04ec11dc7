/*
 * Turns a ruler of known pixel length and a typed real length into dots per inch, and leaves the
 * result in the registry for the caller. FormCreate fills the controls from the stored settings,
 * and edits to the length or the unit then run through UpdateDpi, which recomputes CalibratedDpi,
 * the label and the state of the OK button. RulerLengthPixels has to be set before the dialog is
 * shown, because FormShow calculates from it. Edits are stored as they are made, while the DPI
 * itself is written on OK alone.
 */
#include "viewer/still/Unitmagnificationcalibration.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Unitregistry.h"

TFormMagnificationCalibration* FormMagnificationCalibration = nullptr;

namespace {

// An inch is exactly 0.0254 m, so a metre holds 5000/127, about 39.37 inches.
constexpr double kInchesPerMetre = 5000.0 / 127.0;

void SetTextColour(QWidget* widget, bool red) {
  widget->setStyleSheet(red ? "color: red;" : QString());
}

// The field's background: red, or the normal colour of an input field.
void SetFieldColour(QWidget* widget, bool red) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base,
                   red ? QColor(Qt::red) : QApplication::palette(widget).color(QPalette::Base));
  widget->setPalette(palette);
}

}  // namespace

int MagnificationLength(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading blank or plus sign and reports overflow through ec. Comparing ptr
  // with the end rejects trailing text, so "100" gives 100 while "100um", "1.5" and an empty text
  // give 0.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value <= 0) return 0;
  return value;
}

float MagnificationDpi(float pixels, int length, int unit) {
  // A combo box without a selection reports -1, so the index is checked before it reaches the
  // table; a zero length would divide by zero.
  if (unit < 0 || unit >= MagnificationUnitCount || length <= 0) return 0;
  // For example, 500 pixels over 100 micrometers: 100 * 0.000001 * 39.37 is 0.003937 inches, and
  // 500 / 0.003937 gives about 127000 DPI.
  const double inches = double(length) * MagnificationUnits[unit].metres * kInchesPerMetre;
  return float(double(pixels) / inches);
}

std::string MagnificationDpiText(float dpi) {
  return "Image DPI is " + FloatToFixedText(dpi, 5, 2);
}

TFormMagnificationCalibration::TFormMagnificationCalibration(QWidget* parent) : QDialog(parent) {
  setObjectName("FormMagnificationCalibration");
  setWindowTitle("Calibration");
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName("Edit1");
  ComboBoxUnit = new QComboBox(this);
  ComboBoxUnit->setObjectName("ComboBoxUnit");
  EditUnit = new QLineEdit(this);
  EditUnit->setObjectName("EditUnit");
  EditUnit->hide();
  LabelDPI = new QLabel("DPI : ", this);
  LabelDPI->setObjectName("LabelDPI");
  LabelPixDist = new QLabel(this);
  LabelPixDist->setObjectName("LabelPixDist");
  LabelPixDist->setStyleSheet("color: grey;");
  BitBtn3 = new QPushButton("OK", this);
  BitBtn3->setObjectName("BitBtn3");
  BitBtn3->setDefault(true);
  BitBtn2 = new QPushButton("Cancel", this);
  BitBtn2->setObjectName("BitBtn2");

  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel("Ruler length", this), 0, 0);
  layout->addWidget(Edit1, 0, 1);
  layout->addWidget(LabelPixDist, 0, 2);
  layout->addWidget(new QLabel("Unit", this), 1, 0);
  layout->addWidget(ComboBoxUnit, 1, 1, 1, 2);
  layout->addWidget(LabelDPI, 2, 0, 1, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtn3);
  buttons->addWidget(BitBtn2);
  layout->addLayout(buttons, 3, 0, 1, 3);

  QObject::connect(Edit1, &QLineEdit::textChanged, [this] { Edit1Change(); });
  QObject::connect(ComboBoxUnit, &QComboBox::currentIndexChanged, [this] { ComboBoxUnitChange(); });
  QObject::connect(EditUnit, &QLineEdit::textChanged, [this] { EditUnitChange(); });
  QObject::connect(BitBtn3, &QPushButton::clicked, [this] { BitBtn3Click(); });
  QObject::connect(BitBtn2, &QPushButton::clicked, [this] { BitBtn2Click(); });
  // Runs after the connections exist, so filling the controls does fire the handlers; loading_
  // makes them return at once.
  FormCreate();
}

TFormMagnificationCalibration::~TFormMagnificationCalibration() {
  // The global is cleared only when it points at this instance, so destroying a second dialog
  // leaves it alone.
  if (FormMagnificationCalibration == this) FormMagnificationCalibration = nullptr;
}

void TFormMagnificationCalibration::FormCreate() {
  // Without this flag, setting the texts and refilling the list would write half-loaded values
  // back to the registry and calculate from them.
  loading_ = true;
  // The buttons show their glyphs only.
  BitBtn3->setText(QString());
  BitBtn3->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtn2->setText(QString());
  BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  Edit1->setText(QString::fromStdString(TFormRegistry::ReadStringDef("MagnificationCalLength", "100")));
  EditUnit->setText(QString::fromStdString(TFormRegistry::ReadStringDef("MagnificationCalUnit", "um")));
  ComboBoxUnit->clear();
  for (const MagnificationUnit& u : MagnificationUnits) ComboBoxUnit->addItem(u.item);
  // The stored index may lie outside the list, so it is pulled into 0 to 6.
  ComboBoxUnit->setCurrentIndex(std::clamp(
      TFormRegistry::ReadIntegerDef("MagnificationCalUnitCombo", 0), 0, MagnificationUnitCount - 1));
  LabelPixDist->setText(QString::fromStdString(FloatToFixedText(RulerLengthPixels, 1)));
  loading_ = false;
}

void TFormMagnificationCalibration::FormShow() {
  // The ruler may have changed since the dialog was built, so each showing recalculates with the
  // current length.
  UpdateDpi();
  LabelPixDist->setText(QString::fromStdString("[" + FloatToFixedText(RulerLengthPixels, 1) + "pix]"));
}

void TFormMagnificationCalibration::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

int TFormMagnificationCalibration::ShowModal() {
  return vcl::ExecModal(this) == QDialog::Accepted ? 1 : 2;
}

void TFormMagnificationCalibration::UpdateDpi() {
  const int length = MagnificationLength(Edit1->text().toStdString());
  // OK only while the length can be used.
  BitBtn3->setEnabled(length != 0);
  // An unusable length leaves CalibratedDpi and its label at the last valid result; the disabled
  // OK button keeps that result from being accepted.
  if (length == 0) return;
  const int unit = ComboBoxUnit->currentIndex();
  // The first four units have a short name. For inches, feet and yards the pointer is null and
  // EditUnit keeps its earlier text. A changed text also reaches EditUnitChange, which stores it.
  if (unit >= 0 && unit < 4) EditUnit->setText(MagnificationUnits[unit].shortName);
  CalibratedDpi = MagnificationDpi(RulerLengthPixels, length, unit);
  LabelDPI->setText(QString::fromStdString(MagnificationDpiText(CalibratedDpi)));
  SetTextColour(LabelDPI, CalibratedDpi < 40);
}

void TFormMagnificationCalibration::Edit1Change() {
  if (loading_) return;
  TFormRegistry::WriteString("MagnificationCalLength", Edit1->text().toStdString());
  SetFieldColour(Edit1, MagnificationLength(Edit1->text().toStdString()) == 0);
  UpdateDpi();
}

void TFormMagnificationCalibration::ComboBoxUnitChange() {
  if (loading_) return;
  TFormRegistry::WriteInteger("MagnificationCalUnitCombo", ComboBoxUnit->currentIndex());
  UpdateDpi();
}

void TFormMagnificationCalibration::EditUnitChange() {
  if (loading_) return;
  TFormRegistry::WriteString("MagnificationCalUnit", EditUnit->text().toStdString());
}

void TFormMagnificationCalibration::BitBtn3Click() {
  if (MagnificationLength(Edit1->text().toStdString()) == 0) return;
  // The caller reads the length and the unit that the DPI stands for.
  TFormRegistry::WriteString("MagnificationCalLength", Edit1->text().toStdString());
  TFormRegistry::WriteInteger("MagnificationCalUnitCombo", ComboBoxUnit->currentIndex());
  TFormRegistry::WriteString("MagnificationCalUnit", EditUnit->text().toStdString());
  // The registry holds whole hundredths, cut off and not rounded: 96.458 becomes 9645. The clamp
  // keeps the conversion to int in range for very large results.
  const double value = std::trunc(double(CalibratedDpi) * 100.0);
  TFormRegistry::WriteInteger("MagnificationCalDPIx100",
                              int(std::clamp(value, 0.0, 2147483646.0)));
  accept();
}

void TFormMagnificationCalibration::BitBtn2Click() {
  reject();
}
