// TFormRemoteFileName (global FormRemoteFileName): the "Remote File" window
// that asks for the name under which an uploaded image is stored.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

class TFormRemoteFileName : public QDialog {
 public:
  explicit TFormRemoteFileName(QWidget* parent = nullptr);
  ~TFormRemoteFileName() override;

  // Shows the window modally; QDialog::Accepted after OK.
  int ShowModal();

  QLineEdit* EditRemFileName = nullptr;
  QPushButton* BitBtn2 = nullptr;  // OK, the default button
};

extern TFormRemoteFileName* FormRemoteFileName;
