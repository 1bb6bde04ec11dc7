/*
 * Lets the user edit the filter's coefficient grid and kernel size, checks them at each change and
 * stores them in the registry. Typed text travels from the cell editor to the cell, whose change
 * signal runs CheckCoefficients; that sums the gain, colours the window and saves. While loading_
 * is set, this check is held back so that code can fill many cells as one change. The command
 * buttons do no filtering themselves but pass the request to the still-image and filter test
 * windows.
 */
#include "viewer/still/UnitMarloExt.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Stilllaterforms.h"
#include "viewer/still/Unitfiltertest.h"
#include "viewer/still/Unitsuperimage.h"

TFormMarloExt* FormMarloExt = nullptr;

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Cell editor that hands its text to the cell at every key release, so the
// grid is checked and stored while the user types.
class KeyUpCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // The base class handles the event first. commitData then writes the text to the cell while the
  // editor stays open, and the resulting itemChanged signal starts the check.
  bool eventFilter(QObject* object, QEvent* event) override {
    const bool handled = QStyledItemDelegate::eventFilter(object, event);
    if (event->type() == QEvent::KeyRelease)
      if (auto* editor = qobject_cast<QWidget*>(object)) commitData(editor);
    return handled;
  }
};

}  // namespace

float ParseMarloCoefficient(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (text.empty()) return MarloNotANumber;
  std::string s(text);
  const auto comma = s.find(',');
  if (comma != std::string::npos) {
    // A single comma serves as the decimal sign, so "0,3" reads as 0.3. Text such as "1,234.5" or
    // "1,2,3" is ambiguous and is rejected.
    if (s.find('.') != std::string::npos || s.find(',', comma + 1) != std::string::npos)
      return MarloNotANumber;
    s[comma] = '.';
  }
  // A sign, then digits or the point: no "inf", "nan" or hexadecimal.
  std::size_t at = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (at >= s.size() || !(std::isdigit(static_cast<unsigned char>(s[at])) || s[at] == '.'))
    return MarloNotANumber;
  // std::from_chars takes no leading plus. It is removed after the test above, so "+-3" has
  // already been refused.
  if (s[0] == '+') s.erase(0, 1);
  float value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value,
                                         std::chars_format::general);
  // The whole text must be consumed: "0x1A" stops after the 0 and is refused, as is "1e50", which
  // does not fit a float.
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(value))
    return MarloNotANumber;
  return value;
}

std::string MarloCellText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string s = text;
  for (char& c : s)
    if (c == ',') c = '.';  // whatever LC_NUMERIC says
  // A small negative value such as -0.04 rounds to "-0.0"; the sign is dropped so that zero has
  // one spelling.
  if (s == "-0.0") s = "0.0";
  return s;
}

// Column comes first: column 2, row 1 is "mrext21". These names are the registry keys of the grid,
// so swapping the digits would load stored grids transposed.
std::string MarloSettingName(int column, int row) {
  return "mrext" + std::to_string(column) + std::to_string(row);
}

// Cells outside the k x k corner are not parsed, so bad text there affects neither the gain nor
// the validity.
MarloGain ComputeMarloGain(const std::array<std::array<std::string, 4>, 4>& cells, int kernelSize) {
  MarloGain g;
  for (int c = 0; c < kernelSize && c < 4; ++c)
    for (int r = 0; r < kernelSize && r < 4; ++r) {
      const float v = ParseMarloCoefficient(cells[std::size_t(c)][std::size_t(r)]);
      if (v == MarloNotANumber) g.valid = false;
      g.gain += v;
    }
  // A bank's weights sum to 1 + (gain - 1) / D, so a gain of 1 keeps the brightness of even areas.
  // The margin of 0.01 absorbs rounding in the float sum.
  g.inRange = 0.99 < double(g.gain) && double(g.gain) < 1.01;
  return g;
}

TFormMarloExt::TFormMarloExt(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("FormMarloExt");
  setWindowTitle("Marlo Ext");

  StringGridMarloExtCoef = new QTableWidget(4, 4, this);
  StringGridMarloExtCoef->setObjectName("StringGridMarloExtCoef");
  StringGridMarloExtCoef->horizontalHeader()->hide();
  StringGridMarloExtCoef->verticalHeader()->hide();
  StringGridMarloExtCoef->horizontalHeader()->setDefaultSectionSize(56);
  // Every cell gets an item here because SetCellText uses the item without testing for null.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) StringGridMarloExtCoef->setItem(r, c, new QTableWidgetItem);
  StringGridMarloExtCoef->setFixedSize(4 * 56 + 4, 4 * 30 + 4);
  StringGridMarloExtCoef->setItemDelegate(new KeyUpCellDelegate(StringGridMarloExtCoef));

  RadioGroupKernelSize = new QGroupBox(" Kernel Size ", this);
  RadioGroupKernelSize->setObjectName("RadioGroupKernelSize");
  RadioGroupKernelSizeItems = new QButtonGroup(RadioGroupKernelSize);
  auto* sizes = new QVBoxLayout(RadioGroupKernelSize);
  const char* items[] = {"None", "1 x 1", "2 x 2", "3 x 3", "4 x 4"};
  for (int i = 0; i < 5; ++i) {
    auto* b = new QRadioButton(items[i], RadioGroupKernelSize);
    // The button's id is the kernel size itself, so KernelSize and the stored setting need no
    // translation.
    RadioGroupKernelSizeItems->addButton(b, i);
    sizes->addWidget(b);
  }

  auto spin = [this](QSpinBox*& s, const char* name, int min, int max, int value) {
    s = new QSpinBox(this);
    s->setObjectName(name);
    s->setRange(min, max);
    s->setValue(value);
  };
  // The spin box counts tenths: 8 stands for a gamma of 0.8, and the range is 0.5 to 1.5.
  spin(CSpinEditGamma, "CSpinEditGamma", 5, 15, 8);
  spin(CSpinEditBanksToLP, "CSpinEditBanksToLP", 0, 8, 0);
  auto check = [this](QCheckBox*& c, const char* name, const char* text, bool on) {
    c = new QCheckBox(text, this);
    c->setObjectName(name);
    c->setChecked(on);
  };
  check(CheckBoxMultiBank, "CheckBoxMultiBank", "Multi Bank Coeficients", true);
  check(CheckBoxFakeCol, "CheckBoxFakeCol", "Fake Color", false);
  check(CheckBoxDoAuto, "CheckBoxDoAuto", "Apply when Acquiring", false);
  LabelGain = new QLabel("Gain : ", this);
  LabelGain->setObjectName("LabelGain");

  auto button = [this](QPushButton*& b, const char* name, const char* text, const char* hint) {
    b = new QPushButton(text, this);
    b->setObjectName(name);
    if (hint) b->setToolTip(hint);
  };
  button(BitBtn1, "BitBtn1", "Marlo Ext", nullptr);
  button(BitBtnUndo, "BitBtnUndo", "Undo          ", nullptr);
  button(BitBtnTestImage, "BitBtnTestImage", "Test", "Test Image");
  button(BitBtnGrab, "BitBtnGrab", "Grab", "Grab");
  button(BitBtnVarnetDefault, "BitBtnVarnetDefault", "Default", "Varnet Default");

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  StatusBar2 = new QStatusBar(this);
  StatusBar2->setObjectName("StatusBar2");
  StatusBar2->setSizeGripEnabled(false);
  ProgressBarDynamic = new QProgressBar(this);
  ProgressBarDynamic->setObjectName("ProgressBarDynamic");
  ProgressBarDynamic->setRange(0, 100);

  auto* options = new QGridLayout;
  options->addWidget(new QLabel("Gamma (x10)", this), 0, 0);
  options->addWidget(CSpinEditGamma, 0, 1);
  options->addWidget(new QLabel("LP Banks", this), 1, 0);
  options->addWidget(CSpinEditBanksToLP, 1, 1);
  options->addWidget(CheckBoxMultiBank, 2, 0, 1, 2);
  options->addWidget(CheckBoxFakeCol, 3, 0, 1, 2);
  options->addWidget(CheckBoxDoAuto, 4, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {BitBtn1, BitBtnUndo, BitBtnTestImage, BitBtnGrab, BitBtnVarnetDefault})
    buttons->addWidget(b);
  auto* layout = new QGridLayout(this);
  layout->addWidget(StringGridMarloExtCoef, 0, 0);
  layout->addWidget(RadioGroupKernelSize, 0, 1);
  layout->addLayout(options, 0, 2);
  layout->addWidget(LabelGain, 1, 0);
  layout->addLayout(buttons, 2, 0, 1, 3);
  layout->addWidget(ProgressBarDynamic, 3, 0, 1, 3);
  layout->addWidget(StatusBar1, 4, 0, 1, 3);
  layout->addWidget(StatusBar2, 5, 0, 1, 3);

  // itemChanged also fires when code sets a cell, which is why bulk changes set loading_.
  // idClicked below reports user clicks and stays silent on setChecked.
  QObject::connect(StringGridMarloExtCoef, &QTableWidget::itemChanged,
                   [this] { StringGridMarloExtCoefKeyUp(); });
  QObject::connect(RadioGroupKernelSizeItems, &QButtonGroup::idClicked,
                   [this] { RadioGroupKernelSizeClick(); });
  QObject::connect(BitBtnVarnetDefault, &QPushButton::clicked, [this] { BitBtnVarnetDefaultClick(); });
  QObject::connect(BitBtn1, &QPushButton::clicked, [this] { BitBtn1Click(); });
  QObject::connect(BitBtnUndo, &QPushButton::clicked, [this] { BitBtnUndoClick(); });
  QObject::connect(BitBtnTestImage, &QPushButton::clicked, [this] { BitBtnTestImageClick(); });
  QObject::connect(BitBtnGrab, &QPushButton::clicked, [this] { BitBtnGrabClick(); });
  // Comes last because it fills the widgets built above and runs the first check.
  FormCreate();
}

TFormMarloExt::~TFormMarloExt() {
  // The global is cleared when it points to this window; destroying another instance leaves it
  // alone.
  if (FormMarloExt == this) FormMarloExt = nullptr;
}

void TFormMarloExt::FormCreate() {
  // Without this flag, the first cell's change would run the check and store the cells still
  // empty, wiping coefficients not yet read. The grid and kernel size are restored here; the other
  // options start at the constructor's values.
  loading_ = true;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      SetCellText(c, r, TFormRegistry::ReadStringDef(MarloSettingName(c, r), MarloCellText(0.0)));
  // Clamping guarantees that a button with this id exists: a stored 9 selects 4 x 4, where
  // button(9) would be null.
  const int size = std::clamp(TFormRegistry::ReadIntegerDef("mrextdim", 2), 0, 4);
  RadioGroupKernelSizeItems->button(size)->setChecked(true);
  loading_ = false;
  CheckCoefficients();
}

int TFormMarloExt::KernelSize() const {
  const int id = RadioGroupKernelSizeItems->checkedId();
  // checkedId is -1 when no button is checked; that counts as 0, the same as "None".
  return id < 0 ? 0 : id;
}

std::string TFormMarloExt::CellText(int column, int row) const {
  // Qt addresses cells as row, column, while this class uses column, row. The swap is made here
  // and in SetCellText.
  const QTableWidgetItem* item = StringGridMarloExtCoef->item(row, column);
  return item ? item->text().toStdString() : std::string();
}

void TFormMarloExt::SetCellText(int column, int row, const std::string& text) {
  StringGridMarloExtCoef->item(row, column)->setText(QString::fromStdString(text));
}

// Parses the cell anew at each call, so the result follows the grid at once. Text that is not a
// number gives MarloNotANumber.
float TFormMarloExt::Coefficient(int column, int row) const {
  return ParseMarloCoefficient(CellText(column, row));
}

float TFormMarloExt::Gamma() const {
  return float(CSpinEditGamma->value()) * 0.1f;
}
int TFormMarloExt::BanksToLP() const {
  return CSpinEditBanksToLP->value();
}
bool TFormMarloExt::MultiBank() const {
  return CheckBoxMultiBank->isChecked();
}
bool TFormMarloExt::FakeColor() const {
  return CheckBoxFakeCol->isChecked();
}
bool TFormMarloExt::DoAutoChecked() const {
  return CheckBoxDoAuto->isChecked();
}

void TFormMarloExt::CheckCoefficients() {
  // Code that set the flag calls this method once itself after clearing it.
  if (loading_) return;
  std::array<std::array<std::string, 4>, 4> cells;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) cells[std::size_t(c)][std::size_t(r)] = CellText(c, r);
  const int k = KernelSize();
  const MarloGain g = ComputeMarloGain(cells, k);
  LabelGain->setText(QString::fromStdString("Gain : " + FloatToFixedText(g.gain, 3, 2)));
  // A gain outside the margin is a warning on the label and leaves gridValid_ untouched;
  // unreadable text in the k x k corner turns the grid red. An empty style sheet restores the
  // normal look.
  LabelGain->setStyleSheet(g.inRange ? QString() : QStringLiteral("color: red;"));
  gridValid_ = g.valid;
  StringGridMarloExtCoef->setStyleSheet(
      g.valid ? QString() : QStringLiteral("QTableWidget { background-color: red; }"));
  // All 16 texts are stored as typed, even invalid ones or those outside the kernel, so a
  // half-finished entry returns at the next start.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      TFormRegistry::WriteString(MarloSettingName(c, r), cells[std::size_t(c)][std::size_t(r)]);
  TFormRegistry::WriteInteger("mrextdim", k);
}

void TFormMarloExt::StringGridMarloExtCoefKeyUp() {
  CheckCoefficients();
}

void TFormMarloExt::RadioGroupKernelSizeClick() {
  CheckCoefficients();
}

void TFormMarloExt::BitBtnVarnetDefaultClick() {
  // Holds back the check for each of the 16 cells; one check at the end judges and stores the
  // finished grid.
  loading_ = true;
  RadioGroupKernelSizeItems->button(3)->setChecked(true);
  CheckBoxFakeCol->setChecked(false);
  CheckBoxMultiBank->setChecked(true);
  CheckBoxDoAuto->setChecked(false);
  CSpinEditBanksToLP->setValue(1);
  CSpinEditGamma->setValue(8);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double v = 0.0;
      // Later tests override earlier ones, building rings around the pixel itself: 2.4 at the
      // corner, three cells of -0.3 and five of -0.1. The gain is 2.4 - 0.9 - 0.5 = 1.0, and the
      // seven cells outside 3 x 3 get 0.
      if (c < 3 && r < 3) v = -0.1;
      if (c < 2 && r < 2) v = -0.3;
      if (c == 0 && r == 0) v = 2.4;
      SetCellText(c, r, MarloCellText(v));
    }
  loading_ = false;
  CheckCoefficients();
}

// The still-image window's "Marlo Ext" filter item and its "Undo" > "All".
void TFormMarloExt::BitBtn1Click() {
  // Triggering the menu action makes the button take the same path as the menu. Both pointers are
  // tested, so without the still-image window the click does nothing.
  if (FormSuperImage && FormSuperImage->KelvoPolate1) FormSuperImage->KelvoPolate1->trigger();
}
void TFormMarloExt::BitBtnUndoClick() {
  if (FormSuperImage && FormSuperImage->All1) FormSuperImage->All1->trigger();
}

void TFormMarloExt::Show() {
  show();
  // show() alone does not bring forward a window that is already visible but covered.
  raise();
}

void TFormMarloExt::BitBtnTestImageClick() {
  // The two windows are tested separately, so either step still runs when the other window is
  // absent. The filter call comes before the zoom change.
  if (FormFilterTest) FormFilterTest->ApplyFilter(32);
  if (FormSuperImage) FormSuperImage->SetZoom(99);
}

void TFormMarloExt::BitBtnGrabClick() {
  if (FormSuperImage && FormSuperImage->GrabandProcess2) FormSuperImage->GrabandProcess2->trigger();
}
