/*
 * Edits a fixed set of DICOM texts and a modality choice and keeps them in the settings. One
 * table, kRows, drives the creation of the edits, their loading in FormCreate and the connection
 * of their change handlers. Each change is stored at once, so OK and Cancel differ only in the
 * confirmed_ flag and the dialog result. Loading comes before the handlers are connected, and
 * showing the dialog clears the flag.
 */
#include "viewer/still/Unitdatadicom.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "viewer/frame/Unitregistry.h"

TFormDataDICOM* FormDataDICOM = nullptr;

// Converts to UTF-8, and SetEditText converts back the same way, so text outside ASCII survives
// the round trip.
std::string EditText(const QLineEdit* edit) {
  return edit->text().toStdString();
}

void SetEditText(QLineEdit* edit, const std::string& text) {
  edit->setText(QString::fromStdString(text));
}

namespace {

// Describes one line of the form. edit and change are pointers to members, so the table can be
// constant while each dialog fills in its own widgets. labelHint puts the tooltip on the label as
// well as on the edit.
struct Row {
  const char* label;
  QLineEdit* TFormDataDICOM::*edit;
  const char* objectName;
  const char* setting;
  const char* hint;
  void (TFormDataDICOM::*change)();
  bool labelHint;
};

// The order here is the order on screen. The fourth text of a row is the key in the settings,
// which does not always follow the object name (EditDiagnosesDescription uses DicomDiagnosesDesc);
// renaming a key would orphan the values already stored.
const Row kRows[] = {
    {"Name:", &TFormDataDICOM::EditName, "EditName", "DicomName", "Tag 0x0010 - 0x0010",
     &TFormDataDICOM::EditNameChange, false},
    {"Id:", &TFormDataDICOM::EditId, "EditId", "DicomId", "Tag 0x0010 - 0x0020",
     &TFormDataDICOM::EditIdChange, false},
    {"Birthday", &TFormDataDICOM::EditBirthday, "EditBirthday", "DicomBirthday",
     "Tag 0x0010 - 0x0030", &TFormDataDICOM::EditBirthdayChange, true},
    {"Patient Comments", &TFormDataDICOM::EditPatientComments, "EditPatientComments",
     "DicomPatientComments", "Tag 0x0010 - 0x4000", &TFormDataDICOM::EditPatientCommentsChange,
     false},
    {"Institution:", &TFormDataDICOM::EditInstitution, "EditInstitution", "DicomInstitution",
     "Tag 0x0008 - 0x0080", &TFormDataDICOM::EditInstitutionChange, false},
    {"Address", &TFormDataDICOM::EditAddress, "EditAddress", "DicomAddress", "Tag 0x0008 - 0x0081",
     &TFormDataDICOM::EditAddressChange, false},
    {"Referring Physician", &TFormDataDICOM::EditReferringPhysician, "EditReferringPhysician",
     "DicomReferringPhysician", "Tag 0x0008 - 0x0090",
     &TFormDataDICOM::EditReferringPhysicianChange, false},
    {"Performing Physician", &TFormDataDICOM::EditPerformingPhysician, "EditPerformingPhysician",
     "DicomPerformingPhysician", "Tag 0x0008 - 0x1050",
     &TFormDataDICOM::EditPerformingPhysicianChange, false},
    {"Study Description", &TFormDataDICOM::EditStudyDesc, "EditStudyDesc", "DicomStudyDesc",
     "Tag 0x0008 - 0x1030", &TFormDataDICOM::EditStudyDescChange, false},
    {"Diagnoses Description", &TFormDataDICOM::EditDiagnosesDescription, "EditDiagnosesDescription",
     "DicomDiagnosesDesc", "Tag 0x0008 - 0x1080", &TFormDataDICOM::EditDiagnosesDescriptionChange,
     true},
    {"Study Id", &TFormDataDICOM::EditStudyId, "EditStudyId", "DicomStudyId", "Tag 0x0020 - 0x0010",
     &TFormDataDICOM::EditStudyIdChange, false},
    {"Study Comments", &TFormDataDICOM::EditStudyComments, "EditStudyComments",
     "DicomStudyComments", "Tag 0x0032 - 0x4000", &TFormDataDICOM::EditStudyCommentsChange, false},
    {"Series Description", &TFormDataDICOM::EditSeriesDesc, "EditSeriesDesc", "DicomSeriesDesc",
     "Tag 0x0008 - 0x103E", &TFormDataDICOM::EditSeriesDescChange, false},
    {"Image Comments", &TFormDataDICOM::EditImageComments, "EditImageComments",
     "DicomImageComments", "Tag 0x0020 - 0x4000", &TFormDataDICOM::EditImageCommentsChange, false},
    {"Comments", &TFormDataDICOM::EditComments, "EditComments", "DicomComments",
     "Tag 0x0028 - 0x4000", &TFormDataDICOM::EditCommentsChange, false},
};

// The position in this list is both the button id and the number stored as DicomModality, so
// reordering would change the meaning of stored choices.
const char* const kModalityItems[] = {"OT (Other)", "GM (Microscopy)", "VL (Visible Light)",
                                      "XC (Macro)"};

void Store(const char* setting, const QLineEdit* edit) {
  TFormRegistry::WriteString(setting, EditText(edit));
}

// Finds the row by comparing member pointers, so a handler needs no second copy of its key. The
// fallback is not reached by the handlers below, as each of their edits has a row; an edit without
// one would be stored under DicomName.
const Row& RowOf(QLineEdit* TFormDataDICOM::*edit) {
  for (const Row& r : kRows)
    if (r.edit == edit) return r;
  return kRows[0];
}

}  // namespace

// Creates the edits from kRows, then the modality buttons, and only then calls FormCreate, which
// writes into all of them.
TFormDataDICOM::TFormDataDICOM(QWidget* parent) : QDialog(parent) {
  setObjectName("FormDataDICOM");
  setWindowTitle(" - DICOM Data");
  // A sizeable tool window with only the system menu.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(32, 32));
  EditFileName = new QLineEdit(this);
  EditFileName->setObjectName("EditFileName");
  EditFileName->setReadOnly(true);
  top->addWidget(Image1);
  top->addWidget(EditFileName, 1);
  layout->addLayout(top);

  auto* grid = new QGridLayout;
  int row = 0;
  for (const Row& r : kRows) {
    auto* label = new QLabel(QString::fromLatin1(r.label), this);
    auto* edit = new QLineEdit(this);
    edit->setObjectName(r.objectName);
    edit->setToolTip(QString::fromLatin1(r.hint));
    if (r.labelHint) label->setToolTip(QString::fromLatin1(r.hint));
    label->setBuddy(edit);
    // Fills the member that the row names; FormCreate, the handlers and the connect loop all reach
    // the edit through it.
    this->*r.edit = edit;
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    ++row;
  }
  layout->addLayout(grid);

  RadioGroupModality = new QGroupBox("Modality", this);
  RadioGroupModality->setObjectName("RadioGroupModality");
  RadioGroupModality->setToolTip("Tag 0x0008 - 0x0060");
  auto* radios = new QGridLayout(RadioGroupModality);
  modalityButtons_ = new QButtonGroup(this);
  // The bound must equal the number of kModalityItems. Item 2 lands in row 1, column 0.
  for (int i = 0; i < 4; ++i) {
    auto* b = new QRadioButton(QString::fromLatin1(kModalityItems[i]), RadioGroupModality);
    modalityButtons_->addButton(b, i);
    radios->addWidget(b, i / 2, i % 2);  // two columns
  }
  layout->addWidget(RadioGroupModality);

  auto* buttons = new QHBoxLayout;
  BitBtnOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "OK", this);
  BitBtnOK->setObjectName("BitBtnOK");
  // Makes Enter act as OK.
  BitBtnOK->setDefault(true);
  BitBtnCancel =
      new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", this);
  BitBtnCancel->setObjectName("BitBtnCancel");
  buttons->addStretch();
  buttons->addWidget(BitBtnOK);
  buttons->addWidget(BitBtnCancel);
  layout->addLayout(buttons);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVisible(false);
  layout->addWidget(Memo1);

  // Runs before the handlers are connected, so that loading the settings does not write each value
  // straight back.
  FormCreate();

  // Change handlers run for every change, also when a program step sets the text.
  for (const Row& r : kRows) {
    // Copied into a local so that the lambda can capture the member pointer by value.
    auto handler = r.change;
    connect(this->*r.edit, &QLineEdit::textChanged, this, [this, handler] { (this->*handler)(); });
  }
  // idClicked fires for user clicks only, so SetModalityIndex does not store anything.
  connect(modalityButtons_, &QButtonGroup::idClicked, this, [this] { RadioGroupModalityClick(); });
  connect(BitBtnOK, &QPushButton::clicked, this, [this] { BitBtnOKClick(); });
  connect(BitBtnCancel, &QPushButton::clicked, this, [this] { BitBtnCancelClick(); });
}

// Puts the program name before the title set in the constructor, so calling this twice would
// repeat it. A missing text setting loads as empty, and a missing modality as 0, the first item.
void TFormDataDICOM::FormCreate() {
  setWindowTitle(QString(" QvxView ") + windowTitle());
  confirmed_ = false;
  Memo1->clear();
  for (const Row& r : kRows)
    SetEditText(this->*r.edit, TFormRegistry::ReadStringDef(r.setting, ""));
  SetModalityIndex(TFormRegistry::ReadIntegerDef("DicomModality", 0));
}

// Runs FormShow on showing, so a confirmation from an earlier use does not carry over to the next
// one.
void TFormDataDICOM::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TFormDataDICOM::FormShow() {
  confirmed_ = false;
}

void TFormDataDICOM::BitBtnOKClick() {
  // Set before accept, which hides the dialog and emits its signals, so that code reacting to them
  // already sees the flag.
  confirmed_ = true;
  accept();
}

// Escape and the close button go to reject without passing through here; the flag is then still
// false from FormShow.
void TFormDataDICOM::BitBtnCancelClick() {
  confirmed_ = false;
  reject();
}

// This and the handlers below store the full text on each change. The member named in RowOf and
// the edit passed to Store must be the same one, or the text lands under another key.
void TFormDataDICOM::EditNameChange() {
  Store(RowOf(&TFormDataDICOM::EditName).setting, EditName);
}
void TFormDataDICOM::EditIdChange() {
  Store(RowOf(&TFormDataDICOM::EditId).setting, EditId);
}
void TFormDataDICOM::EditBirthdayChange() {
  Store(RowOf(&TFormDataDICOM::EditBirthday).setting, EditBirthday);
}
void TFormDataDICOM::EditPatientCommentsChange() {
  Store(RowOf(&TFormDataDICOM::EditPatientComments).setting, EditPatientComments);
}
void TFormDataDICOM::EditInstitutionChange() {
  Store(RowOf(&TFormDataDICOM::EditInstitution).setting, EditInstitution);
}
void TFormDataDICOM::EditAddressChange() {
  Store(RowOf(&TFormDataDICOM::EditAddress).setting, EditAddress);
}
void TFormDataDICOM::EditReferringPhysicianChange() {
  Store(RowOf(&TFormDataDICOM::EditReferringPhysician).setting, EditReferringPhysician);
}
void TFormDataDICOM::EditPerformingPhysicianChange() {
  Store(RowOf(&TFormDataDICOM::EditPerformingPhysician).setting, EditPerformingPhysician);
}
void TFormDataDICOM::EditStudyDescChange() {
  Store(RowOf(&TFormDataDICOM::EditStudyDesc).setting, EditStudyDesc);
}
void TFormDataDICOM::EditDiagnosesDescriptionChange() {
  Store(RowOf(&TFormDataDICOM::EditDiagnosesDescription).setting, EditDiagnosesDescription);
}
void TFormDataDICOM::EditStudyIdChange() {
  Store(RowOf(&TFormDataDICOM::EditStudyId).setting, EditStudyId);
}
void TFormDataDICOM::EditStudyCommentsChange() {
  Store(RowOf(&TFormDataDICOM::EditStudyComments).setting, EditStudyComments);
}
void TFormDataDICOM::EditSeriesDescChange() {
  Store(RowOf(&TFormDataDICOM::EditSeriesDesc).setting, EditSeriesDesc);
}
void TFormDataDICOM::EditImageCommentsChange() {
  Store(RowOf(&TFormDataDICOM::EditImageComments).setting, EditImageComments);
}
void TFormDataDICOM::EditCommentsChange() {
  Store(RowOf(&TFormDataDICOM::EditComments).setting, EditComments);
}

void TFormDataDICOM::RadioGroupModalityClick() {
  TFormRegistry::WriteInteger("DicomModality", ModalityIndex());
}

// Gives 0 to 3, or -1 when no button is checked.
int TFormDataDICOM::ModalityIndex() const {
  return modalityButtons_->checkedId();
}

// An index without a button, such as -1 or 7, clears the choice, after which ModalityIndex returns
// -1.
void TFormDataDICOM::SetModalityIndex(int index) {
  if (QAbstractButton* b = modalityButtons_->button(index)) {
    b->setChecked(true);
  } else if (QAbstractButton* checked = modalityButtons_->checkedButton()) {
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // for that one step and then restored.
    modalityButtons_->setExclusive(false);
    checked->setChecked(false);
    modalityButtons_->setExclusive(true);
  }
}
