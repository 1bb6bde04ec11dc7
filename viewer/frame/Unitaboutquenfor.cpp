/*
 * Builds a white about box with a picture on the left and, on the right, a link above the build
 * stamp. The constructor creates and arranges the widgets, then calls FormCreate to fill in the
 * texts and the link's address. A click on the link goes through HyperLabelQuenforClick to the
 * label's Execute.
 */
#include "viewer/frame/Unitaboutquenfor.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/vcl/Hyperlabel.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitminigui.h"

TFormAboutQuenfor* FormAboutQuenfor = nullptr;

std::string AboutBuildText() {
  return BuildVersionText() + "  -  " + BuildDateText() + "  " + BuildTimeText();
}

TFormAboutQuenfor::TFormAboutQuenfor(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("FormAboutQuenfor");
  setWindowTitle("About");
  setAutoFillBackground(true);
  // The palette is a copy, so the changed colour takes effect only when it is set back.
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  const QImage picture = LoadMiniGuiPicture();
  // Without a picture the label stays empty and the window still opens.
  if (!picture.isNull()) Image1->setPixmap(QPixmap::fromImage(picture));

  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  auto* powered = new QLabel("Powered by", panel);
  HyperLabelQuenfor = new THyperLabel(panel);
  HyperLabelQuenfor->setObjectName("HyperLabelQuenfor");
  HyperLabelQuenfor->setCursor(Qt::PointingHandCursor);
  QFont underlined = HyperLabelQuenfor->font();
  underlined.setUnderline(true);
  HyperLabelQuenfor->setFont(underlined);
  // As the form stores them: kind first, then subject and body lines.
  HyperLabelQuenfor->SetLinkType(ltInternet);
  HyperLabelQuenfor->SetBody1("Body1");
  HyperLabelQuenfor->SetBody2("Body2");
  HyperLabelQuenfor->SetBody3("Body3");
  HyperLabelQuenfor->SetBody4("Body4");
  HyperLabelQuenfor->SetSubject("Subject");
  // The label is a child of this window, so the connection ends with it and the captured pointer
  // does not outlive the form.
  QObject::connect(HyperLabelQuenfor, &THyperLabel::clicked, [this] { HyperLabelQuenforClick(); });
  LabelAboutBuild = new QLabel(panel);
  LabelAboutBuild->setObjectName("LabelAboutBuild");
  LabelAboutBuild->setTextInteractionFlags(Qt::TextSelectableByMouse);

  // This row has no parent yet; addLayout below hands it to the column.
  auto* line = new QHBoxLayout;
  line->addWidget(powered);
  line->addWidget(HyperLabelQuenfor);
  line->addStretch(1);
  auto* column = new QVBoxLayout(panel);
  column->addStretch(1);
  column->addLayout(line);
  column->addWidget(LabelAboutBuild);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(Image1, 0, Qt::AlignTop);
  layout->addWidget(panel, 1);
  // Must come after the labels are created, as FormCreate uses them without a null test.
  FormCreate();
}

void TFormAboutQuenfor::FormCreate() {
  LabelAboutBuild->setText(QString::fromStdString(AboutBuildText()));
  HyperLabelQuenfor->setText("Quenfor");
  HyperLabelQuenfor->SetAddress(MakerWebAddress);
}

void TFormAboutQuenfor::HyperLabelQuenforClick() {
  HyperLabelQuenfor->Execute();
}
