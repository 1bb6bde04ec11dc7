// TFormCM (global FormCM, "Color Correction"): chooses the colour-correction
// matrix of the live conversion (the camera's Halogen, Daylight, Fluorescens,
// None, or one of two templates from the installation folder) with a colour
// offset between "Cooler" and "Warmer" on top. Every choice ends with the
// camera in custom-matrix mode (property 65 = 15) holding the chosen matrix.
// At the engineering level a 3 x 3 grid reads and writes the matrix directly.
#pragma once

#include <QWidget>
#include <string>

#include "viewer/camera/Camerawindows.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QTableWidget;
class THotLinkLabel;

extern ColorMatrix CmMatrix;      // the matrix last uploaded (or typed into the grid)
extern ColorMatrix CmBaseMatrix;  // the chosen matrix before the colour offset

class TFormCM : public QWidget {
 public:
  explicit TFormCM(QWidget* parent = nullptr);

  void FormCreate();
  // Sets the mode (camera property 65), loads and uploads its matrix. Returns
  // property 65's value before the change, 117 for an unknown mode, 0 without a camera.
  int ApplyColorCorrection(int mode, bool save, bool queryOnly);
  void LoadMatrixForMode(int mode);
  void ApplyColorOffset();
  void ShowMatrix();
  // Reads a template file of the installation folder; false when it cannot be
  // opened or holds a value that is not a number (then a message names the line
  // and nothing is stored). The name comes from its ">" line, if any.
  bool ReadTemplateFile(const std::string& fileName, float* matrix, std::string& name);
  void Show();

  void RadioGroupCMClick(int item);
  void TrackBarColorTempChange();
  void HotLinkLabelNeutralCMClick();
  void Image1DblClick();
  void ButtonGetClick();
  void ButtonSetClick();

  QLabel* Image1 = nullptr;
  QGroupBox* RadioGroupCM = nullptr;
  QButtonGroup* RadioGroupCMItems = nullptr;
  QGroupBox* GroupBoxColorOffset = nullptr;  // " Color Offset "
  QSlider* TrackBarColorTemp = nullptr;
  THotLinkLabel* HotLinkLabelNeutralCM = nullptr;
  QTableWidget* StringGridCM = nullptr;
  QPushButton* ButtonGet = nullptr;
  QPushButton* ButtonSet = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Checks a radio item (-1: none) and remembers it as the choice.
  void SelectItem(int item);
  std::string TemplatePath(const std::string& fileName) const;

  int chosenItem_ = -1;           // the item of the last choice
  bool templateRefused_ = false;  // the last template read held a value that is not a number
};

extern TFormCM* FormCM;
