// TFormInfo (global FormInfo): a modal yes/no question whose text the caller
// puts in LabelInfo, with "Never ask me again!" stored in "DontAskAgain1"
// (1 = ask, 0 = never ask).
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

class TFormInfo : public QDialog {
 public:
  explicit TFormInfo(QWidget* parent = nullptr);

  void FormCreate();
  void CheckBoxDontAskAgainClick();
  // Yes ends the dialog with 1 (OK), No with 7.
  void BitBtn1Click();
  void BitBtn2Click();
  // Shows the dialog modally; its result.
  int ShowModal();

  QLabel* Image1 = nullptr;
  QLabel* LabelInfo = nullptr;
  QCheckBox* CheckBoxDontAskAgain = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
};

extern TFormInfo* FormInfo;
