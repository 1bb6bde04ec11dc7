// The DICOM data window: the patient and study data that every DICOM file
// written carries and that opening one of our DICOM files puts back. Every
// change is stored in the settings at once.
#pragma once

#include <QDialog>
#include <string>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TFormDataDICOM : public QDialog {
 public:
  explicit TFormDataDICOM(QWidget* parent = nullptr);

  QLabel* Image1;
  QLineEdit* EditFileName;
  QLineEdit* EditName;
  QLineEdit* EditId;
  QLineEdit* EditBirthday;
  QLineEdit* EditPatientComments;
  QLineEdit* EditInstitution;
  QLineEdit* EditAddress;
  QLineEdit* EditReferringPhysician;
  QLineEdit* EditPerformingPhysician;
  QLineEdit* EditStudyDesc;
  QLineEdit* EditDiagnosesDescription;
  QLineEdit* EditStudyId;
  QLineEdit* EditStudyComments;
  QLineEdit* EditSeriesDesc;
  QLineEdit* EditImageComments;
  QLineEdit* EditComments;
  QGroupBox* RadioGroupModality;
  QPushButton* BitBtnOK;
  QPushButton* BitBtnCancel;
  QPlainTextEdit* Memo1;  // never shown: the DICOM reader lists the elements it reads here

  void FormCreate();
  void FormShow();
  void BitBtnOKClick();
  void BitBtnCancelClick();
  void EditNameChange();
  void EditIdChange();
  void EditBirthdayChange();
  void EditPatientCommentsChange();
  void EditInstitutionChange();
  void EditAddressChange();
  void EditReferringPhysicianChange();
  void EditPerformingPhysicianChange();
  void EditStudyDescChange();
  void EditDiagnosesDescriptionChange();
  void EditStudyIdChange();
  void EditStudyCommentsChange();
  void EditSeriesDescChange();
  void EditImageCommentsChange();
  void EditCommentsChange();
  void RadioGroupModalityClick();

  // True only after the window was closed with OK.
  bool Confirmed() const { return confirmed_; }
  // The radio group's ItemIndex: 0 "OT (Other)" .. 3 "XC (Macro)", -1 none.
  int ModalityIndex() const;
  void SetModalityIndex(int index);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QButtonGroup* modalityButtons_;
  bool confirmed_ = false;
};

extern TFormDataDICOM* FormDataDICOM;

// Text of a line edit as UTF-8, and setting it (which runs its change handler).
std::string EditText(const QLineEdit* edit);
void SetEditText(QLineEdit* edit, const std::string& text);
