/*
 * Asks for one line of annotation text and reports by its modal result whether it was accepted.
 * The dialog neither stores nor applies the text: it stays in EditTest, to be read after ShowModal
 * returns. The two tool buttons change nothing here but set off the colour and font actions of
 * FormSuperImage.
 */
#include "viewer/frame/Unittextout.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/still/Unitsuperimage.h"

TFormTextOut* FormTextOut = nullptr;

TFormTextOut::TFormTextOut(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowContextHelpButtonHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName("FormTextOut");
  setWindowTitle("Annotation Text");
  EditTest = new QLineEdit(this);
  EditTest->setObjectName("EditTest");
  EditTest->setMinimumWidth(260);
  BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "OK", this);
  BitBtn1->setObjectName("BitBtn1");
  // As the default button it is also pressed by Return in the text field.
  BitBtn1->setDefault(true);
  BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", this);
  BitBtn2->setObjectName("BitBtn2");
  SpeedButton1 = new QToolButton(this);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_DesktopIcon));
  SpeedButton1->setToolTip("Text colour");
  SpeedButton2 = new QToolButton(this);
  SpeedButton2->setObjectName("SpeedButton2");
  SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  SpeedButton2->setToolTip("Font");
  QObject::connect(BitBtn1, &QPushButton::clicked, [this] { BitBtn1Click(); });
  QObject::connect(BitBtn2, &QPushButton::clicked, [this] { BitBtn2Click(); });
  QObject::connect(SpeedButton1, &QToolButton::clicked, [this] { SpeedButton1Click(); });
  QObject::connect(SpeedButton2, &QToolButton::clicked, [this] { SpeedButton2Click(); });

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(EditTest, 1);
  layout->addWidget(SpeedButton1);
  layout->addWidget(SpeedButton2);
  layout->addWidget(BitBtn1);
  layout->addWidget(BitBtn2);
  FormCreate();
}

void TFormTextOut::FormCreate() {
  // The buttons show their glyphs only.
  BitBtn1->setText("");
  BitBtn2->setText("");
}

void TFormTextOut::BitBtn1Click() {
  done(vcl::IDOK);
}

// Only the result code tells Cancel from OK; EditTest keeps the typed text either way, so a caller
// must test the code before using it.
void TFormTextOut::BitBtn2Click() {
  done(vcl::IDCANCEL);
}

void TFormTextOut::SpeedButton1Click() {
  // Triggering the action runs the same code as choosing it in the still-image window, and this
  // dialog is not closed by it. Without that window or its action the click does nothing.
  if (FormSuperImage && FormSuperImage->Color1) FormSuperImage->Color1->trigger();
}

void TFormTextOut::SpeedButton2Click() {
  if (FormSuperImage && FormSuperImage->Font1) FormSuperImage->Font1->trigger();
}

int TFormTextOut::ShowModal() {
  return vcl::ExecModal(this);
}
