/*
 * Asks a yes/no question in a modal dialog with a tick box that stores whether to ask again. The
 * constructor builds the controls, and FormCreate completes the title. ShowModal runs the dialog
 * until one of the two button handlers ends it with its result code.
 */
#include "viewer/frame/Unitinfo.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Unitregistry.h"

TFormInfo* FormInfo = nullptr;

TFormInfo::TFormInfo(QWidget* parent) : QDialog(parent) {
  setObjectName("FormInfo");
  setWindowTitle("");
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(48, 48));
  LabelInfo = new QLabel(this);
  LabelInfo->setObjectName("LabelInfo");
  LabelInfo->setWordWrap(true);
  LabelInfo->setMinimumWidth(300);
  CheckBoxDontAskAgain = new QCheckBox("Never ask me again!", this);
  CheckBoxDontAskAgain->setObjectName("CheckBoxDontAskAgain");
  BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogYesButton), "&Yes", this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogNoButton), "&No", this);
  BitBtn2->setObjectName("BitBtn2");
  QObject::connect(CheckBoxDontAskAgain, &QCheckBox::clicked,
                   [this] { CheckBoxDontAskAgainClick(); });
  QObject::connect(BitBtn1, &QPushButton::clicked, [this] { BitBtn1Click(); });
  QObject::connect(BitBtn2, &QPushButton::clicked, [this] { BitBtn2Click(); });

  auto* layout = new QGridLayout(this);
  layout->addWidget(Image1, 0, 0, Qt::AlignTop);
  layout->addWidget(LabelInfo, 0, 1, 1, 3);
  layout->addWidget(CheckBoxDontAskAgain, 1, 1);
  layout->addWidget(BitBtn1, 1, 2);
  layout->addWidget(BitBtn2, 1, 3);
  FormCreate();
}

void TFormInfo::FormCreate() {
  // The constructor left the title empty, so the result is the viewer caption alone.
  setWindowTitle(QString(vcl::kViewerCaption) + windowTitle());
}

void TFormInfo::CheckBoxDontAskAgainClick() {
  // Stored at the click, so the choice holds whichever button ends the dialog. The value is
  // inverted: ticked writes 0, unticked writes 1.
  TFormRegistry::WriteInteger("DontAskAgain1", CheckBoxDontAskAgain->isChecked() ? 0 : 1);
}

void TFormInfo::BitBtn1Click() {
  done(vcl::IDOK);
}

void TFormInfo::BitBtn2Click() {
  done(vcl::IDNO);
}

// When set, this function answers in place of the dialog, which is then not shown.
std::function<int(TFormInfo&)> TFormInfo::ModalResponder;

int TFormInfo::ShowModal() {
  if (ModalResponder) return ModalResponder(*this);
  return vcl::ExecModal(this);
}
