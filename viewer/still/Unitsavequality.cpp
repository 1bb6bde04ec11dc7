/*
 * A dialog with one slider from 0 to 100 whose position is written to the setting "QualityJPEG" at
 * every change. OK merely closes the window, since the value is already stored by then.
 */
#include "viewer/still/Unitsavequality.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include "viewer/frame/Unitregistry.h"

TFormSaveQuality* FormSaveQuality = nullptr;

TFormSaveQuality::TFormSaveQuality(QWidget* parent) : QDialog(parent) {
  setObjectName("FormSaveQuality");
  setWindowTitle("Quality");
  // A tool window without border icons.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  Label1 = new QLabel("Small File", this);
  TrackBar1 = new QSlider(Qt::Horizontal, this);
  TrackBar1->setObjectName("TrackBar1");
  TrackBar1->setRange(0, 100);
  TrackBar1->setTickInterval(10);
  TrackBar1->setTickPosition(QSlider::TicksBothSides);
  TrackBar1->setMinimumWidth(200);
  Label2 = new QLabel("Good Quality", this);
  row->addWidget(Label1);
  row->addWidget(TrackBar1, 1);
  row->addWidget(Label2);
  layout->addLayout(row);
  BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "OK", this);
  BitBtn2->setObjectName("BitBtn2");
  BitBtn2->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtn2);
  layout->addLayout(buttons);
  // Runs before valueChanged is connected, so loading the stored value neither writes it back nor
  // changes the title, which stays "Quality" until the slider moves.
  FormCreate();
  connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
}

void TFormSaveQuality::FormCreate() {
  int quality = 0;
  // A missing setting gives 40. QSlider limits the value to its range, so a stored 130 shows as
  // 100.
  TrackBar1->setValue(TFormRegistry::ReadInteger("QualityJPEG", quality) ? quality : 40);
}

void TFormSaveQuality::TrackBar1Change() {
  setWindowTitle(QString("Quality %1").arg(TrackBar1->value()));
  TFormRegistry::WriteInteger("QualityJPEG", TrackBar1->value());
}

void TFormSaveQuality::BitBtn2Click() {
  accept();
}
