// TFormMagnificationCalibration (global FormMagnificationCalibration): the
// "Calibration" dialog that turns a ruler drawn over an object of known size
// into the image resolution in dots per inch.
#pragma once

#include <QDialog>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The length of the last ruler drawn on the live image, in preview pixels (set
// by the main window's calibration step before it shows the dialog).
extern float RulerLengthPixels;

// Units of ComboBoxUnit, in the list's order.
struct MagnificationUnit {
  const char* item;
  double metres;
  const char* shortName;  // written to EditUnit; null: unchanged
};
inline constexpr MagnificationUnit MagnificationUnits[] = {
    {"Micrometers", 0.000001, "um"}, {"Millimeters", 0.001, "mm"}, {"Centimeters", 0.01, "cm"},
    {"Meters", 1.0, "m"},            {"Inches", 0.0254, nullptr},  {"Feet", 0.3048, nullptr},
    {"Yards", 0.9144, nullptr}};
inline constexpr int MagnificationUnitCount = 7;

// The ruler's true length as typed: a positive integer, else 0 (not usable).
int MagnificationLength(const std::string& text);
// Dots per inch of a ruler of `pixels` that is `length` units long.
float MagnificationDpi(float pixels, int length, int unit);
// "Image DPI is " and the DPI rounded to five significant digits, with two decimals.
std::string MagnificationDpiText(float dpi);

class TFormMagnificationCalibration : public QDialog {
 public:
  explicit TFormMagnificationCalibration(QWidget* parent = nullptr);
  ~TFormMagnificationCalibration() override;

  void FormCreate();
  void FormShow();
  // Shows the dialog modally: 1 after OK, 2 after Cancel.
  int ShowModal();
  void UpdateDpi();
  void Edit1Change();
  void ComboBoxUnitChange();
  void EditUnitChange();
  void BitBtn3Click();  // OK
  void BitBtn2Click();  // Cancel

  float CalibratedDpi = 0;  // the DPI of the last valid entry

  QLineEdit* Edit1 = nullptr;
  QComboBox* ComboBoxUnit = nullptr;
  QLineEdit* EditUnit = nullptr;  // hidden
  QLabel* LabelDPI = nullptr;
  QLabel* LabelPixDist = nullptr;
  QPushButton* BitBtn3 = nullptr;
  QPushButton* BitBtn2 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool loading_ = false;
};

extern TFormMagnificationCalibration* FormMagnificationCalibration;
