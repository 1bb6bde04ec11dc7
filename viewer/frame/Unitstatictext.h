// TFormStaticText (global FormStaticText): edits the static stamp text stored
// in "StaticText"; Cancel puts the stored text back.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

class TFormStaticText : public QDialog {
 public:
  explicit TFormStaticText(QWidget* parent = nullptr);

  void FormCreate();
  void BitBtn1Click();  // stores the text, OK
  void BitBtn2Click();  // restores the stored text, Cancel
  int ShowModal();

  QLineEdit* EditStaticText = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
};

extern TFormStaticText* FormStaticText;
