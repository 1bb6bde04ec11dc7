/*
 * Runs the colour correction window: a mode choice, a cooler-to-warmer slider and a matrix table
 * that starts hidden. ApplyColorCorrection sends a chosen mode to the camera and has
 * LoadMatrixForMode fill CmMatrix from the identity, a template or the camera. CmBaseMatrix keeps
 * that matrix without the slider's offset, and ApplyColorOffset works from it, so repeated slider
 * moves do not add up. Upload sends CmMatrix to the camera, and ShowMatrix copies it into the
 * table.
 */
#include "viewer/camera/Unitcm.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"
#include "viewer/camera/Cameracontrols.h"
#include "viewer/camera/Camerasettings.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"

TFormCM* FormCM = nullptr;
ColorMatrix CmMatrix = IdentityColorMatrix;
// The matrix as LoadMatrixForMode last loaded it, before any offset.
ColorMatrix CmBaseMatrix = IdentityColorMatrix;

namespace {

constexpr const char* kFailedToSetCM = "Failed to set CM";
// Templates are a few lines; anything larger is not one.
constexpr std::streamsize kTemplateMaxBytes = 1 << 20;

// NotOpened and Refused are kept apart because a template that cannot be opened is replaced by the
// built-in one, while a refused one changes nothing.
enum class TemplateRead { NotOpened, Read, Refused };

void FailedToSetCM() {
  vcl::MessageBox(kFailedToSetCM, vcl::kViewerCaption,
                  vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
}

// Also false when the camera library is not there, so callers report that as a failed upload too.
bool Upload(ColorMatrix& matrix) {
  return WrapBrcam && WrapBrcam->SetupCustomMatrix(CurrentCameraHandle, matrix.data());
}

}  // namespace

TFormCM::TFormCM(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("FormCM");
  setWindowTitle("Color Correction");
  auto* layout = new QGridLayout(this);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(style()->standardIcon(QStyle::SP_DesktopIcon).pixmap(32, 32));
  // A label has no double-click signal; eventFilter catches the event for it.
  Image1->installEventFilter(this);
  layout->addWidget(Image1, 0, 0, Qt::AlignTop);

  RadioGroupCM = new QGroupBox(this);
  RadioGroupCM->setObjectName("RadioGroupCM");
  RadioGroupCMItems = new QButtonGroup(this);
  auto* items = new QVBoxLayout(RadioGroupCM);
  const char* const captions[6] = {"Halogen", "Daylight", "Fluorescens",
                                   "None",    "Tungsten", "Flourecens"};
  for (int i = 0; i < 6; ++i) {
    auto* item = new QRadioButton(captions[i], RadioGroupCM);
    item->setObjectName(QString("RadioGroupCMItem%1").arg(i));
    // The id is the item index that ColorModeOfItem expects, and FormCreate relies on 4 and 5
    // being the templates.
    RadioGroupCMItems->addButton(item, i);
    items->addWidget(item);
  }
  layout->addWidget(RadioGroupCM, 0, 1);
  // idClicked comes from clicks only, not from setChecked, so SelectItem can change the choice
  // without starting another mode change.
  QObject::connect(RadioGroupCMItems, &QButtonGroup::idClicked,
                   [this](int item) { RadioGroupCMClick(item); });

  GroupBoxColorOffset = new QGroupBox(" Color Offset ", this);
  GroupBoxColorOffset->setObjectName("GroupBoxColorOffset");
  auto* offset = new QGridLayout(GroupBoxColorOffset);
  TrackBarColorTemp = new QSlider(Qt::Horizontal, GroupBoxColorOffset);
  TrackBarColorTemp->setObjectName("TrackBarColorTemp");
  TrackBarColorTemp->setRange(0, 1000);
  TrackBarColorTemp->setValue(500);
  TrackBarColorTemp->setTickInterval(100);
  TrackBarColorTemp->setTickPosition(QSlider::TicksBelow);
  SwallowWheel(TrackBarColorTemp);
  offset->addWidget(TrackBarColorTemp, 0, 0, 1, 3);
  offset->addWidget(new QLabel("Cooler", GroupBoxColorOffset), 1, 0, Qt::AlignLeft);
  HotLinkLabelNeutralCM = new THotLinkLabel("Neutral", GroupBoxColorOffset);
  HotLinkLabelNeutralCM->setObjectName("HotLinkLabelNeutralCM");
  HotLinkLabelNeutralCM->OnClick = [this] { HotLinkLabelNeutralCMClick(); };
  offset->addWidget(HotLinkLabelNeutralCM, 1, 1, Qt::AlignHCenter);
  offset->addWidget(new QLabel("Warmer", GroupBoxColorOffset), 1, 2, Qt::AlignRight);
  layout->addWidget(GroupBoxColorOffset, 1, 0, 1, 2);
  // Connected after the initial setValue, so building the window neither stores a position nor
  // uploads a matrix.
  QObject::connect(TrackBarColorTemp, &QSlider::valueChanged,
                   [this] { TrackBarColorTempChange(); });

  StringGridCM = new QTableWidget(3, 3, this);
  StringGridCM->setObjectName("StringGridCM");
  StringGridCM->horizontalHeader()->hide();
  StringGridCM->verticalHeader()->hide();
  StringGridCM->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  StringGridCM->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // A new table has no items; ShowMatrix and ButtonSetClick use item(i, j) without a null check.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) StringGridCM->setItem(i, j, new QTableWidgetItem);
  layout->addWidget(StringGridCM, 2, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  ButtonGet = new QPushButton("Get", this);
  ButtonGet->setObjectName("ButtonGet");
  ButtonSet = new QPushButton("Set", this);
  ButtonSet->setObjectName("ButtonSet");
  buttons->addWidget(ButtonGet);
  buttons->addWidget(ButtonSet);
  layout->addLayout(buttons, 3, 0, 1, 2);
  QObject::connect(ButtonGet, &QPushButton::clicked, [this] { ButtonGetClick(); });
  QObject::connect(ButtonSet, &QPushButton::clicked, [this] { ButtonSetClick(); });
  // These stay hidden until Image1DblClick shows them at the engineering access level.
  for (QWidget* w : std::initializer_list<QWidget*>{StringGridCM, ButtonGet, ButtonSet}) w->hide();

  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  FormCreate();
}

void TFormCM::FormCreate() {
  {
    // Restoring the stored position must not run the change handler, which would write it back and
    // upload an offset matrix.
    const QSignalBlocker quiet(TrackBarColorTemp);
    TrackBarColorTemp->setValue(TFormRegistry::ReadIntegerDef("TBColorTemp", 500));
  }
  const char* const files[2] = {TemplateFile1, TemplateFile2};
  for (int k = 0; k < 2; ++k) {
    // A null matrix asks for the name only, so the values are not checked here and a bad number
    // raises no message at start-up.
    std::string name;
    // A template without a name line keeps the built-in name.
    if (ReadTemplateFile(files[k], nullptr, name) && !name.empty())
      RadioGroupCMItems->button(4 + k)->setText(QString::fromStdString(name));
  }
  ShowMatrix();
  // The size must be final before the window is centred, since rect() is used for that.
  adjustSize();
  if (FormMain) move(FormMain->frameGeometry().center() - rect().center());
  vcl::KeepOnScreen(this);
}

void TFormCM::Show() {
  show();
  raise();
}

std::string TFormCM::TemplatePath(const std::string& fileName) const {
  if (!InstallDir) return fileName;
  // The installation folder holds the file, or its data folder does.
  const std::string direct = *InstallDir + "/" + fileName;
  const std::string data = *InstallDir + "/data/" + fileName;
  std::error_code ignored;
  if (!std::filesystem::exists(direct, ignored) && std::filesystem::is_regular_file(data, ignored))
    return data;
  // Also the answer when neither place has the file; opening it then fails and the read reports
  // NotOpened.
  return direct;
}

namespace {

// Reads a template into matrix (when given) and its name; a value that is not
// a number refuses the whole file with a message naming its line.
TemplateRead ReadTemplate(const std::string& path, const std::string& fileName, float* matrix,
                          std::string& name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return TemplateRead::NotOpened;
  std::string text(std::size_t(kTemplateMaxBytes), '\0');
  in.read(text.data(), kTemplateMaxBytes);
  // Cut to the bytes really read, so the parser does not see the zero filling.
  text.resize(std::size_t(in.gcount()));
  // Parsing starts from the caller's coefficients, so a template with fewer than nine values keeps
  // the rest of them.
  ColorMatrix start = IdentityColorMatrix;
  if (matrix) std::copy(matrix, matrix + 9, start.begin());
  const ColorTemplate parsed = ParseColorTemplate(text, start, matrix != nullptr);
  if (!parsed.valid) {
    vcl::MessageBox(TemplateErrorText(fileName, parsed), vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
    return TemplateRead::Refused;
  }
  name = parsed.named ? parsed.name : std::string();
  // Copied only after the whole text proved valid, which leaves the caller's matrix untouched by a
  // refused file.
  if (matrix) std::copy(parsed.matrix.begin(), parsed.matrix.end(), matrix);
  return TemplateRead::Read;
}

}  // namespace

bool TFormCM::ReadTemplateFile(const std::string& fileName, float* matrix, std::string& name) {
  return ReadTemplate(TemplatePath(fileName), fileName, matrix, name) == TemplateRead::Read;
}

// Returns the mode the camera had before the change, 0 without a camera, or CmModeUnknown for a
// mode the window does not know. LoadMatrixForMode calls back in here with CmModeCustom; that
// inner call returns before loading or saving, which ends the recursion and leaves the stored mode
// to the outer call. For template 1 the camera therefore runs the custom mode, while the registry
// gets 101.
int TFormCM::ApplyColorCorrection(int mode, bool save, bool queryOnly) {
  // Nothing without an open camera.
  if (CurrentCameraHandle == 0 || !WrapBrcam) return 0;
  // Remember the mode and read the camera's current one.
  CameraCorrectionMatrix = mode;
  float value = 0;
  // The flags read with the property are sent back with the new mode.
  LONG flags = 0;
  WrapBrcam->GetProperty(0, camprop::ColorCorrectionMode, &value, &flags);
  int result = int(std::trunc(value));
  // A query only answers the camera's mode.
  if (queryOnly) return result;
  // The templates run on the custom matrix; an unknown mode selects nothing.
  const int previousItem = chosenItem_;
  // A mode without an item, such as the custom one, keeps the present choice, so the inner call
  // does not uncheck the template just selected.
  if (ColorItemOfMode(mode) >= 0) SelectItem(ColorItemOfMode(mode));
  if (!IsKnownColorMode(mode)) result = CmModeUnknown;
  // Send the mode to the camera.
  WrapBrcam->SetProperty(0, camprop::ColorCorrectionMode, float(ColorModeSent(mode)), flags);
  // The custom matrix is loaded by its caller; other modes load theirs here.
  if (mode == CmModeCustom) return result;
  // Cleared first, because LoadMatrixForMode only ever sets it.
  templateRefused_ = false;
  LoadMatrixForMode(mode);
  // A refused template leaves the choice as it was.
  if (templateRefused_) {
    // After a click the group already shows the new item, so the old one has to come from
    // chosenItem_; -1 unchecks them all.
    SelectItem(previousItem);
    return result;
  }
  if (save) TFormRegistry::WriteInteger("ColorCorrection", mode);
  return result;
}

void TFormCM::LoadMatrixForMode(int mode) {
  // The matrix of the mode: identity, a template file, or the camera's own.
  if (mode == CmModeNone) {
    CmMatrix = IdentityColorMatrix;
  } else if (mode == CmModeTemplate2 || mode == CmModeTemplate1) {
    const bool first = mode == CmModeTemplate1;
    const std::string file = first ? TemplateFile1 : TemplateFile2;
    std::string name;
    // CmMatrix is both the start and the target, so values a short template leaves out stay as
    // they were loaded or offset before.
    switch (ReadTemplate(TemplatePath(file), file, CmMatrix.data(), name)) {
      case TemplateRead::NotOpened:
        CmMatrix = first ? BuiltInTemplate1 : BuiltInTemplate2;
        break;
      case TemplateRead::Refused:  // nothing changes
        templateRefused_ = true;
        return;
      case TemplateRead::Read:
        break;
    }
  } else if (!WrapBrcam || !WrapBrcam->GetCurrentMatrix(CurrentCameraHandle, CmMatrix.data())) {
    // Without a matrix from the camera, the base and the table stay as they were and the custom
    // mode is not switched on.
    return;
  }
  // Keep it as the base, upload it, switch to custom and show it.
  CmBaseMatrix = CmMatrix;
  // Uploaded before the switch, so that the custom mode starts with this matrix and not with an
  // earlier one.
  if (!Upload(CmMatrix)) FailedToSetCM();
  ApplyColorCorrection(CmModeCustom, true, false);
  // The upload above was the plain base; this sends it again with the slider's present offset.
  ApplyColorOffset();
  ShowMatrix();
}

// Rebuilds the outer columns from the base each time. With the identity as base and the slider at
// 1000, x is 0.1 and the diagonal becomes 1.1, 1, 0.9. Without an open camera CmMatrix is left
// alone.
void TFormCM::ApplyColorOffset() {
  const float x = ColorOffsetAmount(TrackBarColorTemp->value(), TrackBarColorTemp->minimum(),
                                    TrackBarColorTemp->maximum());
  if (CurrentCameraHandle == 0) return;
  CmMatrix = OffsetColorMatrix(CmBaseMatrix, CmMatrix, x);
  if (!Upload(CmMatrix)) FailedToSetCM();
}

void TFormCM::ShowMatrix() {
  // The matrix is stored row by row: row 1, column 2 is element 5.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      StringGridCM->item(i, j)->setText(
          QString::fromStdString(FloatToFixedText(CmMatrix[std::size_t(3 * i + j)], 4)));
}

// Checks an item and remembers it as the choice to return to; a negative item clears the choice.
void TFormCM::SelectItem(int item) {
  if (item >= 0) {
    if (QAbstractButton* button = RadioGroupCMItems->button(item)) button->setChecked(true);
    chosenItem_ = item;
    return;
  }
  // No item: an exclusive group unchecks only when it is not exclusive.
  if (QAbstractButton* checked = RadioGroupCMItems->checkedButton()) {
    RadioGroupCMItems->setExclusive(false);
    checked->setChecked(false);
    RadioGroupCMItems->setExclusive(true);
  }
  chosenItem_ = -1;
}

// ---- Handlers ------------------------------------------------------------------------------

void TFormCM::RadioGroupCMClick(int item) {
  const int mode = ColorModeOfItem(item);
  if (mode < 0) return;
  ApplyColorCorrection(mode, true, false);
  // Repeating this after LoadMatrixForMode does no harm, since the same base and slider position
  // give the same matrix.
  ApplyColorOffset();
  ShowMatrix();
}

void TFormCM::TrackBarColorTempChange() {
  // Stored on each change, so that FormCreate can restore the position next time.
  TFormRegistry::WriteInteger("TBColorTemp", TrackBarColorTemp->value());
  ApplyColorOffset();
  ShowMatrix();
}

void TFormCM::HotLinkLabelNeutralCMClick() {
  // Gives 500 for the range 0 to 1000. The change signal then stores and applies it; if the slider
  // is already there, Qt sends no signal and nothing is uploaded.
  TrackBarColorTemp->setValue((TrackBarColorTemp->maximum() + TrackBarColorTemp->minimum()) / 2);
}

void TFormCM::Image1DblClick() {
  if (TFormLockApp::GetAccessLevel() != EngineeringCode) return;
  for (QWidget* w : std::initializer_list<QWidget*>{StringGridCM, ButtonGet, ButtonSet}) w->show();
  // Makes room for the table: at least 274 pixels high, more if the layout needs it, at the same
  // width.
  resize(width(), std::max(274, minimumSizeHint().height()));
}

void TFormCM::ButtonGetClick() {
  if (WrapBrcam && WrapBrcam->GetCurrentMatrix(CurrentCameraHandle, CmMatrix.data())) ShowMatrix();
}

// Typed values go into CmMatrix but not into CmBaseMatrix. The next slider move therefore takes
// the first and third columns from the base again and keeps only the typed middle column.
void TFormCM::ButtonSetClick() {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float& c = CmMatrix[std::size_t(3 * i + j)];
      c = TFormMain::TextToFloat(StringGridCM->item(i, j)->text().toStdString(), c);
    }
  if (!Upload(CmMatrix)) FailedToSetCM();
}

bool TFormCM::eventFilter(QObject* watched, QEvent* event) {
  // Returning true ends the handling of the double click; other events take their normal course.
  if (watched == Image1 && event->type() == QEvent::MouseButtonDblClick) {
    Image1DblClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
