// TFormTextOut (global FormTextOut): the one-line annotation text of the
// still image, asked for modally; the still-image window reads EditTest.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QToolButton;

class TFormTextOut : public QDialog {
 public:
  explicit TFormTextOut(QWidget* parent = nullptr);

  void FormCreate();
  void BitBtn1Click();  // OK
  void BitBtn2Click();  // Cancel
  // The still-image window's annotation colour and font commands.
  void SpeedButton1Click();
  void SpeedButton2Click();
  int ShowModal();

  QLineEdit* EditTest = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QToolButton* SpeedButton2 = nullptr;
};

extern TFormTextOut* FormTextOut;
