/*
 * Runs a modal check list in which the user picks one connected camera. ChooseCamera drives it: it
 * rebuilds the list by briefly opening each camera, runs the window and returns chosen_. A click
 * on an entry goes through CheckListBoxCamerasClick, which leaves a single tick, and OK turns that
 * tick into chosen_ through BitBtn1Click.
 */
#include "viewer/frame/Unitselectcamera.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/vcl/Dialogs.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Unitmain.h"

TFormSelectCamera* FormSelectCamera = nullptr;
std::function<void(TFormSelectCamera&)> TFormSelectCamera::ModalResponder;

TFormSelectCamera::TFormSelectCamera(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName("FormSelectCamera");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  LabelSelectCamera = new QLabel(this);
  LabelSelectCamera->setObjectName("LabelSelectCamera");
  CheckListBoxCameras = new QListWidget(this);
  CheckListBoxCameras->setObjectName("CheckListBoxCameras");
  QFont font = CheckListBoxCameras->font();
  font.setPixelSize(13);
  CheckListBoxCameras->setFont(font);
  BitBtn1 = new QPushButton("OK", this);
  BitBtn1->setObjectName("BitBtn1");
  layout->addWidget(LabelSelectCamera);
  layout->addWidget(CheckListBoxCameras);
  layout->addWidget(BitBtn1);
  QObject::connect(CheckListBoxCameras, &QListWidget::itemClicked,
                   [this](QListWidgetItem*) { CheckListBoxCamerasClick(); });
  QObject::connect(BitBtn1, &QPushButton::clicked, [this] { BitBtn1Click(); });
  resize(300, 200);
  // Comes last because FormCreate writes to the label built above.
  FormCreate();
}

void TFormSelectCamera::FormCreate() {
  setWindowTitle(vcl::kViewerCaption);
  LabelSelectCamera->setText("Select camera for this session");
}

void TFormSelectCamera::CheckListBoxCamerasClick() {
  const int selected = CheckListBoxCameras->currentRow();
  // Makes the check boxes act like radio buttons: the clicked row is ticked, even if the click had
  // just cleared it, and the others are cleared.
  for (int i = 0; i < CheckListBoxCameras->count(); ++i) SetTicked(i, i == selected);
}

void TFormSelectCamera::BitBtn1Click() {
  chosen_ = 1;
  for (int i = 0; i < CheckListBoxCameras->count(); ++i) {
    QListWidgetItem* entry = CheckListBoxCameras->item(i);
    // With several entries ticked, the last one in the list wins.
    if (entry->checkState() == Qt::Checked) chosen_ = entry->data(Qt::UserRole).toInt();
  }
  done(chosen_);
}

void TFormSelectCamera::AddEntry(const std::string& text, int cameraNumber) {
  // Naming the list as parent appends the entry and hands over ownership, so clear() deletes it
  // later.
  auto* entry = new QListWidgetItem(QString::fromStdString(text), CheckListBoxCameras);
  entry->setFlags(entry->flags() | Qt::ItemIsUserCheckable);
  entry->setCheckState(Qt::Unchecked);
  entry->setData(Qt::UserRole, cameraNumber);
}

std::vector<std::string> TFormSelectCamera::EntryTexts() const {
  std::vector<std::string> texts;
  for (int i = 0; i < CheckListBoxCameras->count(); ++i)
    texts.push_back(CheckListBoxCameras->item(i)->text().toStdString());
  return texts;
}

// An index outside the list is ignored, which lets ChooseCamera tick entry 0 of an empty list.
void TFormSelectCamera::SetTicked(int index, bool ticked) {
  if (QListWidgetItem* entry = CheckListBoxCameras->item(index))
    entry->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

int TFormSelectCamera::ChooseCamera() {
  CheckListBoxCameras->clear();
  const int count = WrapBrcam ? WrapBrcam->NumCameras() : 0;
  for (int number = 1; number <= count; ++number) {
    const QvcamHandle handle = WrapBrcam->CameraOpen(number);
    // If camera 2 of 3 does not open, rows 0 and 1 carry the numbers 1 and 3, so ticking row 1
    // returns 3.
    if (!handle) continue;
    ULONG id = 0;
    WrapBrcam->GetCameraId(handle, &id);
    const std::string name = FormMain ? FormMain->CameraModelName(int(id), true) : "Unknown";
    const ULONG serial = FormMain ? FormMain->CameraSerialNumber() : 0;
    AddEntry(" " + name + " [sn : " + std::to_string(serial) + "]", number);
    WrapBrcam->CameraClose(handle);
  }
  SetTicked(0, true);
  // Reset before the window runs, so closing it without OK does not return the choice of an
  // earlier run.
  chosen_ = 1;
  if (ModalResponder)
    ModalResponder(*this);
  else
    vcl::ExecModal(this);
  return chosen_;
}
