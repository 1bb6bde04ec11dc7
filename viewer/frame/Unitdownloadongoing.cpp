/*
 * Builds a small notice window from a picture and three stacked labels inside a bordered frame,
 * coloured like a tool tip. The constructor makes and lays out the parts and ends with FormCreate,
 * which sets the title. The labels are public members, so a caller changes their text directly;
 * nothing here shows the window.
 */
#include "viewer/frame/Unitdownloadongoing.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>

TFormDownloadOngoing* FormDownloadOngoing = nullptr;

TFormDownloadOngoing::TFormDownloadOngoing(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("FormDownloadOngoing");
  setAutoFillBackground(true);
  // The tool-tip colours are copied into the general window roles, and the frame and labels
  // inherit them from this widget's palette.
  QPalette tip = palette();
  tip.setColor(QPalette::Window, tip.color(QPalette::ToolTipBase));
  tip.setColor(QPalette::WindowText, tip.color(QPalette::ToolTipText));
  setPalette(tip);
  auto* frame = new QFrame(this);
  frame->setFrameStyle(QFrame::Box | QFrame::Plain);
  frame->setLineWidth(2);
  Image1 = new QLabel(frame);
  Image1->setObjectName("Image1");
  Image1->setPixmap(style()->standardIcon(QStyle::SP_ArrowDown).pixmap(48, 48));
  LabelMsg1 = new QLabel("Downloading to Camera, stand by.......", frame);
  LabelMsg1->setObjectName("LabelMsg1");
  QFont large = LabelMsg1->font();
  large.setPointSizeF(large.pointSizeF() * 1.5);
  large.setBold(true);
  LabelMsg1->setFont(large);
  LabelMsg2 = new QLabel("......", frame);
  LabelMsg2->setObjectName("LabelMsg2");
  LabelMsg3 = new QLabel("......", frame);
  LabelMsg3->setObjectName("LabelMsg3");
  auto* inner = new QGridLayout(frame);
  inner->addWidget(Image1, 0, 0, 3, 1, Qt::AlignTop);
  inner->addWidget(LabelMsg1, 0, 1);
  inner->addWidget(LabelMsg2, 1, 1);
  inner->addWidget(LabelMsg3, 2, 1);
  auto* outer = new QGridLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame);
  FormCreate();
}

void TFormDownloadOngoing::FormCreate() {
  setWindowTitle("Zenthe X");
}
