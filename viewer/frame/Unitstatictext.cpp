/*
 * Lets the user edit one stored string in a small dialog. Construction loads the StaticText
 * setting into the field, OK writes the field back and Cancel reloads it, so a reused dialog opens
 * with the stored text after either button. ShowModal returns the code that the pressed button
 * passed to done.
 */
#include "viewer/frame/Unitstatictext.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Unitregistry.h"

TFormStaticText* FormStaticText = nullptr;

TFormStaticText::TFormStaticText(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
  setObjectName("FormStaticText");
  setWindowTitle("StaticText");
  EditStaticText = new QLineEdit(this);
  EditStaticText->setObjectName("EditStaticText");
  EditStaticText->setMinimumWidth(260);
  BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "OK", this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", this);
  BitBtn2->setObjectName("BitBtn2");
  QObject::connect(BitBtn1, &QPushButton::clicked, [this] { BitBtn1Click(); });
  QObject::connect(BitBtn2, &QPushButton::clicked, [this] { BitBtn2Click(); });
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(EditStaticText, 1);
  layout->addWidget(BitBtn1);
  layout->addWidget(BitBtn2);
  FormCreate();
}

void TFormStaticText::FormCreate() {
  // The captions given in the constructor are blanked here, which leaves the icons as the buttons'
  // only content.
  BitBtn1->setText("");
  BitBtn2->setText("");
  EditStaticText->setText(QString::fromStdString(TFormRegistry::ReadString("StaticText")));
}

void TFormStaticText::BitBtn1Click() {
  // The write comes before done, so the new text is already in the settings when ShowModal
  // returns.
  TFormRegistry::WriteString("StaticText", EditStaticText->text().toStdString());
  done(vcl::IDOK);
}

void TFormStaticText::BitBtn2Click() {
  EditStaticText->setText(QString::fromStdString(TFormRegistry::ReadString("StaticText")));
  done(vcl::IDCANCEL);
}

int TFormStaticText::ShowModal() {
  return vcl::ExecModal(this);
}
