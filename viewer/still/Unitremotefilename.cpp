/*
 * Builds a small modal dialog with a line edit, prefilled with a default name, and an OK button
 * that accepts it. The typed name stays in EditRemFileName after the window closes.
 */
#include "viewer/still/Unitremotefilename.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "platform/vcl/Dialogs.h"

TFormRemoteFileName* FormRemoteFileName = nullptr;

TFormRemoteFileName::TFormRemoteFileName(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("FormRemoteFileName");
  setWindowTitle("Remote File");
  EditRemFileName = new QLineEdit("FtpImage", this);
  EditRemFileName->setObjectName("EditRemFileName");
  BitBtn2 = new QPushButton("OK", this);
  BitBtn2->setObjectName("BitBtn2");
  BitBtn2->setDefault(true);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(EditRemFileName, 1);
  layout->addWidget(BitBtn2);
  QObject::connect(BitBtn2, &QPushButton::clicked, this, &QDialog::accept);
}

TFormRemoteFileName::~TFormRemoteFileName() {
  // Clears the global only if it points here, so destroying another instance leaves it intact.
  if (FormRemoteFileName == this) FormRemoteFileName = nullptr;
}

int TFormRemoteFileName::ShowModal() {
  // Preselected, so typing replaces the previous name at once.
  EditRemFileName->selectAll();
  EditRemFileName->setFocus();
  return vcl::ExecModal(this);
}
