/*
 * Edits the camera's sensor-shift configuration: an EEPROM image, a descriptor table and two FPGA
 * delays. Data arrives from the camera, a backup file or the table builder, lands in EepromImage
 * and the module globals, and is drawn by ShowTables; edited PWM cells return through GridToImage.
 * On the way out, DownloadToCamera completes the image and WriteImageAndDescriptors programs it.
 * Number fields are kept in the settings store as they change. The table mathematics lies in the
 * sensorshift functions, for which the form gathers the inputs.
 */
#include "viewer/service/Uniteeprom.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "platform/win/Paths.h"
#include "sensorshift/MovementTables.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/service/Unitautocalibration.h"

namespace ss = sensorshift;
namespace cal = sensorshift::calib;

// The descriptor table and the two delays live outside the form. Uploads, the builder and the
// delay edits change them, and a download sends them to the camera beside the image. The variable
// has the same name as its type, so the type needs its ss:: prefix here.
ss::PwmTableDesc PwmTableDesc;
std::uint16_t FpgaDelayD0 = ss::kDefaultFpgaDelayD0;
std::uint16_t FpgaDelayD01 = ss::kDefaultFpgaDelayD01;
// Set when the user accepts the monochrome prompt, so that later builds in the same run do not ask
// again.
bool MonochromeConfirmed = false;

TFormEEPROM* FormEEPROM = nullptr;

// Returns the module globals to their start values, including the monochrome answer, so the next
// build for a monochrome camera asks again. An existing form keeps its EepromImage, and its labels
// show the old delays until they are redrawn.
void ResetEepromModuleState() {
  PwmTableDesc = ss::PwmTableDesc{};
  FpgaDelayD0 = ss::kDefaultFpgaDelayD0;
  FpgaDelayD01 = ss::kDefaultFpgaDelayD01;
  MonochromeConfirmed = false;
}

namespace {

int Box(const std::string& text, UINT flags) {
  return vcl::MessageBox(text, vcl::kViewerCaption, flags);
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  // The digit count is a minimum width: Hex(10, 4) gives 000A, while a value that needs more
  // digits is printed in full.
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

}  // namespace

// ---- Pure logic ----------------------------------------------------------------------------

int EditInteger(std::string_view text, int def) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // std::from_chars accepts a minus sign but no plus sign, so a leading plus is removed by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be a number. "12x" stops at the x and gives def, and so do empty text
  // and a value outside the range of int.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return def;
  return value;
}

std::uint16_t LimitDelay(int value) {
  // The value is reduced to 16 bits before it is capped, so -1 becomes 65535 and ends at the upper
  // limit, not at 0.
  const auto v = std::uint16_t(value);
  return v > ss::kMaxSettleValue ? std::uint16_t(ss::kMaxSettleValue) : v;
}

std::string DelayD0LabelText(std::uint16_t d0) {
  // One count of d0 stands for 0.05 ms in this label, so 100 counts read as 5 ms.
  return "D0=" + FloatToGeneralText(d0 * 0.05, 5) + "ms (x2)";
}

std::string DelayD01LabelText(std::uint16_t d01) {
  // One count of d01 stands for 0.016 ms, so 250 counts read as 4 ms.
  return "D01=" + FloatToGeneralText(d01 * 0.016, 15) + "ms";
}

std::vector<std::string> RowCells(const ss::PwmTableRow& row) {
  // CellsToRow reads the cells back in this same order, and the grid headings follow it too, so a
  // change of order has to be made in all of these places.
  return {std::to_string(row.x0), std::to_string(row.y0), std::to_string(row.x1),
          std::to_string(row.y1), std::to_string(row.d0), std::to_string(row.d01)};
}

ss::PwmTableRow CellsToRow(const std::vector<std::string>& cells) {
  auto cell = [&](std::size_t i) {
    // A missing cell, or one that holds no number, becomes 0. The cast keeps the low 16 bits, so a
    // typed -1 is stored as 65535.
    return std::uint16_t(i < cells.size() ? EditInteger(cells[i], 0) : 0);
  };
  ss::PwmTableRow row;
  row.x0 = cell(0);
  row.y0 = cell(1);
  row.x1 = cell(2);
  row.y1 = cell(3);
  row.d0 = cell(4);
  row.d01 = cell(5);
  return row;
}

std::vector<std::string> DescriptorCells(const ss::PwmTableDescEntry& entry) {
  // Cmd is shown with at least six hexadecimal digits and the flag with at least four, while the
  // first row is decimal.
  return {Hex(entry.Cmd, 6), Hex(entry.flag, 4), std::to_string(entry.firstRow)};
}

std::string BackupRenameName(const std::string& chosen, int counter) {
  const std::filesystem::path path(chosen);
  // The stem drops the chosen extension and the counter follows it as two hexadecimal digits:
  // eeprom7.cfg with counter 10 becomes eeprom70A.CFG in the same directory. The mask keeps the
  // suffix at two digits.
  const std::string name = path.stem().string() + Hex(unsigned(counter) & 0xFF, 2) + ".CFG";
  return (path.parent_path() / name).string();
}

std::optional<std::string> FreeBackupRenameName(
    const std::string& chosen, const std::function<bool(const std::string&)>& exists) {
  // Tries the 256 suffixes from 00 to FF in order and takes the first free name. If all are taken
  // the result is empty, and the caller must not write over the chosen file. The existence test is
  // passed in, so the search itself does not touch the disk.
  for (int counter = 0; counter <= 0xFF; ++counter) {
    std::string name = BackupRenameName(chosen, counter);
    if (!exists(name)) return name;
  }
  return std::nullopt;
}

// Returns a sentence that describes the first fault found, or an empty string when the image may
// be restored. The checksum is tested first, so a corrupted image is reported as such and not by
// whatever row values it happens to contain.
std::string RestoredImageFault(const ss::EepromImage& image) {
  if (!ss::ChecksumMatches(image))
    return "Its checksum is wrong (stored 0x" + Hex(image.storedChecksum(), 4) + ", computed 0x" +
           Hex(ss::ComputeChecksum(image), 4) + ").";
  // Both bounds are inclusive, and the search stops at the first row whose target position x1 or
  // y1 exceeds kMaxPwm.
  auto rangeFault = [&](int first, int last) -> std::string {
    for (int r = first; r <= last; ++r) {
      const ss::PwmTableRow row = image.row(r);
      if (row.x1 > ss::kMaxPwm || row.y1 > ss::kMaxPwm)
        return "Row " + std::to_string(r) + " moves to PWM (" + std::to_string(row.x1) + "," +
               std::to_string(row.y1) + "), beyond 1023.";
    }
    return {};
  };
  // The two movement tables are checked separately, because rows that lie between them are not
  // movement rows of either table and may hold values above the PWM limit.
  std::string fault = rangeFault(0, ss::kTable1RowCount - 1);
  if (fault.empty()) fault = rangeFault(ss::kTable2FirstRow, ss::kPwmRowCount - 1);
  return fault;
}

bool IsMonochromeCamera() {
  // The start value 9 is simply not 0, so a call that succeeds without filling it in does not make
  // the camera monochrome. A reported value of 0 means monochrome; without a camera object, or
  // when the property cannot be read, the answer is false.
  float value = 9.0f;
  LONG flags = 0;
  if (!WrapBrcam || !WrapBrcam->GetProperty(0, camprop::ColorFormat, &value, &flags)) return false;
  return int(value) == 0;
}

// ---- Form --------------------------------------------------------------------------------

namespace {

QTableWidget* MakeGrid(QWidget* parent, const char* name, int rows,
                       const std::vector<const char*>& headings) {
  // The row count passed in includes the heading, which Qt keeps apart from the body. A grid of 10
  // rows therefore gets 9 body rows, and grid row g, counted from 1, is item row g - 1 throughout
  // the form.
  auto* grid = new QTableWidget(rows - 1, int(headings.size()), parent);
  grid->setObjectName(name);
  QStringList labels;
  for (const char* h : headings) labels << h;
  grid->setHorizontalHeaderLabels(labels);
  grid->verticalHeader()->setVisible(false);
  grid->verticalHeader()->setDefaultSectionSize(18);
  grid->horizontalHeader()->setDefaultSectionSize(52);
  // Every cell gets an item now, because ShowGridRow, ShowTables, GridToImage and GridTexts use
  // the result of item() without a null check.
  for (int r = 0; r < rows - 1; ++r)
    for (int c = 0; c < int(headings.size()); ++c) grid->setItem(r, c, new QTableWidgetItem);
  return grid;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setMaximumWidth(70);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  return button;
}

// An edit whose text is stored as a decimal integer setting at every change.
void StoreOnChange(QLineEdit* edit, const char* setting, int def) {
  // textChanged also fires when the program sets the text, so values filled in by FormCreate and
  // ShowTables are stored as well. Half-typed text such as a lone minus sign stores the default.
  // The lambda keeps the setting pointer itself, so the name must outlive the edit, as the string
  // literals used below do.
  QObject::connect(edit, &QLineEdit::textChanged, [setting, def](const QString& text) {
    TFormRegistry::WriteInteger(setting, EditInteger(text.toStdString(), def));
  });
}

}  // namespace

// Creates the controls, lays them out, connects their signals and calls FormCreate last. That
// order matters: FormCreate fills grids and edits that must exist by then, and it relies on the
// connected change handlers to pass the start delays on to the module globals. The controls have
// Qt parents, which delete them.
TFormEEPROM::TFormEEPROM(QWidget* parent) : QWidget(parent) {
  setObjectName("FormEEPROM");
  setWindowFlags(Qt::Window);
  resize(900, 640);

  StringGridTableEEPROM = MakeGrid(this, "StringGridTableEEPROM", PwmGridRows,
                                   {"Idx", "x0", "y0", "x1", "y1", "d0", "d0 + d1"});
  StringGridDescEEPROM =
      MakeGrid(this, "StringGridDescEEPROM", DescGridRows, {"Idx", "Cmd", "Resv'd", "Offs"});
  StringGridScratch = MakeGrid(this, "StringGridScratch", ScratchGridRows,
                               {"Idx", "x0", "y0", "x1", "y1", "d0", "d0 + d1"});

  Editd0 = MakeEdit(this, "Editd0");
  Labeld0 = new QLabel(this);
  Labeld0->setObjectName("Labeld0");
  Editd01 = MakeEdit(this, "Editd01");
  Labeld01 = new QLabel(this);
  Labeld01->setObjectName("Labeld01");

  BitBtnUploadFromEEPROM = MakeButton(this, "BitBtnUploadFromEEPROM", "Upload");
  BitBtnDownloadToEEPROM = MakeButton(this, "BitBtnDownloadToEEPROM", "Download");
  BitBtnSave = MakeButton(this, "BitBtnSave", "Backup");
  BitBtnLoad = MakeButton(this, "BitBtnLoad", "Restore");
  BitBtnDisassemble = MakeButton(this, "BitBtnDisassemble", "What?");
  BitBtnClearTable = MakeButton(this, "BitBtnClearTable", "PWM");
  BitBtnClearAll = MakeButton(this, "BitBtnClearAll", "GPNV");
  BitBtnCalculate = MakeButton(this, "BitBtnCalculate", "Calculate");
  BitBtnTest = MakeButton(this, "BitBtnTest", "Scrutinize");
  BitBtnUpdateAll = MakeButton(this, "BitBtnUpdateAll", "Update");

  CheckboxConvert = new QCheckBox("PWM", this);
  CheckboxConvert->setObjectName("CheckboxConvert");
  CheckboxConvert->setChecked(true);
  CheckBoxHexView = new QCheckBox("Hex", this);
  CheckBoxHexView->setObjectName("CheckBoxHexView");
  CheckBoxHexView->setEnabled(false);
  CheckBoxInvX = new QCheckBox("InvX", this);
  CheckBoxInvX->setObjectName("CheckBoxInvX");
  CheckBoxInvX->setEnabled(false);
  CheckBoxInvY = new QCheckBox("InvY", this);
  CheckBoxInvY->setObjectName("CheckBoxInvY");

  LabelMagicBraskCoef = new QLabel("MagicCoef (%)\n(100=Neutral)", this);
  LabelMagicBraskCoef->setObjectName("LabelMagicBraskCoef");
  EditMagicBraskCoef = MakeEdit(this, "EditMagicBraskCoef");
  LabelMagicBraskActuator = new QLabel("MagicAct (%) (X,Y)", this);
  LabelMagicBraskActuator->setObjectName("LabelMagicBraskActuator");
  EditMagicBraskActuatorX = MakeEdit(this, "EditMagicBraskActuatorX");
  EditMagicBraskActuatorY = MakeEdit(this, "EditMagicBraskActuatorY");
  LabelMagicBase = new QLabel("MagicBase (%)", this);
  LabelMagicBase->setObjectName("LabelMagicBase");
  EditMagicBase = MakeEdit(this, "EditMagicBase");
  EditMagicBase2 = MakeEdit(this, "EditMagicBase2");

  GroupBoxActuatorXTalk = new QGroupBox(" Suspension Cross Talk Elimination x1000 ", this);
  GroupBoxActuatorXTalk->setObjectName("GroupBoxActuatorXTalk");
  auto* xtalk = new QGridLayout(GroupBoxActuatorXTalk);
  EditXTalkX2Y = MakeEdit(GroupBoxActuatorXTalk, "EditXTalkX2Y");
  EditXTalkY2X = MakeEdit(GroupBoxActuatorXTalk, "EditXTalkY2X");
  CheckBoxUse = new QCheckBox("Use", GroupBoxActuatorXTalk);
  CheckBoxUse->setObjectName("CheckBoxUse");
  CheckBoxUse->setChecked(true);
  EditMagicEliminateCross = MakeEdit(GroupBoxActuatorXTalk, "EditMagicEliminateCross");
  xtalk->addWidget(new QLabel("Cross X ->  Y", GroupBoxActuatorXTalk), 0, 0);
  xtalk->addWidget(EditXTalkX2Y, 0, 1);
  xtalk->addWidget(new QLabel("Cross Y -> X", GroupBoxActuatorXTalk), 1, 0);
  xtalk->addWidget(EditXTalkY2X, 1, 1);
  xtalk->addWidget(CheckBoxUse, 2, 0);
  xtalk->addWidget(new QLabel("MagicCross  [%]", GroupBoxActuatorXTalk), 3, 0);
  xtalk->addWidget(EditMagicEliminateCross, 3, 1);

  LabelCTO = new QLabel("LabelCTO (X,Y)", this);
  LabelCTO->setObjectName("LabelCTO");
  EditCTOX = MakeEdit(this, "EditCTOX");
  EditCTOY = MakeEdit(this, "EditCTOY");

  Memo1 = new TMemo(this);
  Memo1->setObjectName("Memo1");
  Memo1->OnDblClick = [this] { Memo1DblClick(); };
  MemoInfo = new TMemo(this);
  MemoInfo->setObjectName("MemoInfo");
  MemoInfo->hide();

  // Layout: the PWM grid on the left, the other grids and the controls on the right.
  auto* main = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("PWM Table", this));
  left->addWidget(StringGridTableEEPROM, 1);
  main->addLayout(left, 3);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel("Descriptor List", this));
  right->addWidget(StringGridDescEEPROM, 1);
  right->addWidget(new QLabel("General Purpose NV Table", this));
  right->addWidget(StringGridScratch, 1);
  auto* controls = new QGridLayout;
  // The row counter moves on inside the last addWidget call of a line of controls. A control added
  // at the end of a line has to take over that increment, or it lands in the next row.
  int row = 0;
  controls->addWidget(Editd0, row, 0);
  controls->addWidget(Labeld0, row++, 1, 1, 2);
  controls->addWidget(Editd01, row, 0);
  controls->addWidget(Labeld01, row++, 1, 1, 2);
  controls->addWidget(BitBtnUploadFromEEPROM, row, 0);
  controls->addWidget(BitBtnDownloadToEEPROM, row, 1);
  controls->addWidget(BitBtnDisassemble, row++, 2);
  controls->addWidget(BitBtnSave, row, 0);
  controls->addWidget(BitBtnLoad, row, 1);
  controls->addWidget(BitBtnTest, row++, 2);
  controls->addWidget(BitBtnClearTable, row, 0);
  controls->addWidget(BitBtnClearAll, row, 1);
  controls->addWidget(BitBtnCalculate, row++, 2);
  controls->addWidget(BitBtnUpdateAll, row++, 2);
  controls->addWidget(CheckboxConvert, row, 0);
  controls->addWidget(CheckBoxHexView, row, 1);
  controls->addWidget(CheckBoxInvX, row, 2);
  controls->addWidget(CheckBoxInvY, row++, 3);
  controls->addWidget(LabelMagicBraskCoef, row, 0);
  controls->addWidget(EditMagicBraskCoef, row++, 1);
  controls->addWidget(LabelMagicBraskActuator, row, 0);
  controls->addWidget(EditMagicBraskActuatorX, row, 1);
  controls->addWidget(EditMagicBraskActuatorY, row++, 2);
  controls->addWidget(LabelMagicBase, row, 0);
  controls->addWidget(EditMagicBase, row, 1);
  controls->addWidget(EditMagicBase2, row++, 2);
  controls->addWidget(LabelCTO, row, 0);
  controls->addWidget(EditCTOX, row, 1);
  controls->addWidget(EditCTOY, row++, 2);
  controls->addWidget(GroupBoxActuatorXTalk, row++, 0, 1, 4);
  right->addLayout(controls);
  right->addWidget(Memo1, 1);
  main->addLayout(right, 2);

  QObject::connect(BitBtnUploadFromEEPROM, &QPushButton::clicked,
                   [this] { BitBtnUploadFromEEPROMClick(); });
  QObject::connect(BitBtnDownloadToEEPROM, &QPushButton::clicked,
                   [this] { BitBtnDownloadToEEPROMClick(); });
  QObject::connect(BitBtnSave, &QPushButton::clicked, [this] { BitBtnSaveClick(); });
  QObject::connect(BitBtnLoad, &QPushButton::clicked, [this] { BitBtnLoadClick(); });
  QObject::connect(BitBtnDisassemble, &QPushButton::clicked, [this] { BitBtnDisassembleClick(); });
  QObject::connect(BitBtnClearTable, &QPushButton::clicked, [this] { BitBtnClearTableClick(); });
  QObject::connect(BitBtnClearAll, &QPushButton::clicked, [this] { BitBtnClearAllClick(); });
  QObject::connect(BitBtnCalculate, &QPushButton::clicked, [this] { BitBtnCalculateClick(); });
  QObject::connect(BitBtnTest, &QPushButton::clicked, [this] { BitBtnTestClick(); });
  QObject::connect(CheckBoxHexView, &QCheckBox::clicked, [this] { CheckBoxHexViewClick(); });
  // An edited cell of any grid goes back into the image.
  for (QTableWidget* grid : {StringGridTableEEPROM, StringGridDescEEPROM, StringGridScratch})
    QObject::connect(grid, &QTableWidget::itemChanged, [this] {
      // ShowTables changes cells one after another. Without this test the first changed cell would
      // copy a half-updated grid over the image that is being shown.
      if (!showing_) GridToImage();
    });

  // The names and defaults for the magic coefficient, the base values and the cross-talk fields
  // agree with those FormCreate reads, so a field with unreadable text starts from the same
  // default next time.
  StoreOnChange(EditMagicBraskCoef, "MagicCoef", 70);
  StoreOnChange(EditMagicBraskActuatorX, "MagicActX", 170);
  StoreOnChange(EditMagicBraskActuatorY, "MagicActY", 100);
  StoreOnChange(EditMagicBase, "MagicBase", 100);
  StoreOnChange(EditMagicBase2, "MagicBase2", 100);
  StoreOnChange(EditMagicEliminateCross, "MagicCross", -100);
  StoreOnChange(EditXTalkX2Y, "XTalkX2Y", 0);
  StoreOnChange(EditXTalkY2X, "XTalkY2X", 0);
  StoreOnChange(EditCTOX, "M_CTOX", 0);
  StoreOnChange(EditCTOY, "M_CTOY", 0);
  // The delay fields have handlers of their own, since they also limit the value and update a
  // module global and a label.
  QObject::connect(Editd0, &QLineEdit::textChanged, [this] { Editd0Change(); });
  QObject::connect(Editd01, &QLineEdit::textChanged, [this] { Editd01Change(); });

  SaveDialog1.kind = vcl::FileDialog::Kind::Save;
  SaveDialog1.filter = "CFG|*.cfg|All files (*.*)|*.*";
  SaveDialog1.owner = this;
  OpenDialog1.kind = vcl::FileDialog::Kind::Open;
  OpenDialog1.owner = this;
  OpenDialog1.filter = "CFG|*.cfg|All files (*.*)|*.*";

  FormCreate();
}

void TFormEEPROM::FormCreate() {
  // The descriptor table has to be set up before the next step, because clearing the PWM table
  // also redraws the descriptor grid.
  InitDescriptorTable();
  setWindowTitle(QString(vcl::kViewerCaption) + "EEPROM");
  BitBtnClearTableClick();
  auto text = [](QLineEdit* edit, int value) { edit->setText(QString::number(value)); };
  text(EditMagicBraskCoef, TFormRegistry::ReadIntegerDef("MagicCoef", 70));
  // Both actuator fields start from fixed values, not from the store; their change handlers then
  // write these values to the store.
  text(EditMagicBraskActuatorX, 170);
  text(EditMagicBraskActuatorY, 100);
  text(EditMagicBase, TFormRegistry::ReadIntegerDef("MagicBase", 100));
  text(EditMagicBase2, TFormRegistry::ReadIntegerDef("MagicBase2", 100));
  text(EditMagicEliminateCross, TFormRegistry::ReadIntegerDef("MagicCross", -100));
  text(EditXTalkX2Y, TFormRegistry::ReadIntegerDef("XTalkX2Y", 0));
  text(EditXTalkY2X, TFormRegistry::ReadIntegerDef("XTalkY2X", 0));
  text(EditCTOX, TFormRegistry::ReadIntegerDef("M_CTOX", 0));
  text(EditCTOY, TFormRegistry::ReadIntegerDef("M_CTOY", 0));
  // Setting the text runs Editd0Change, which puts the stored delay into FpgaDelayD0 after
  // limiting it. The next line does the same for d01.
  text(Editd0, TFormRegistry::ReadIntegerDef("d0", ss::kDefaultFpgaDelayD0));
  text(Editd01, TFormRegistry::ReadIntegerDef("d01", ss::kDefaultFpgaDelayD01));
  Memo1->Clear();

  QWidget* const engineering[] = {
      BitBtnTest,      LabelMagicBraskCoef,   EditMagicBraskCoef, LabelMagicBraskActuator,
      EditMagicBraskActuatorX, EditMagicBraskActuatorY, LabelMagicBase, EditMagicBase,
      EditMagicBase2,  GroupBoxActuatorXTalk, CheckboxConvert,    BitBtnCalculate,
      CheckBoxHexView};
  // The engineering controls are hidden first and shown again only when the access level is
  // EngineeringCode. BitBtnUpdateAll is not in the list, so this step does not bring it back.
  for (QWidget* w : engineering) w->hide();
  BitBtnUpdateAll->hide();
  if (TFormLockApp::GetAccessLevel() == EngineeringCode)
    for (QWidget* w : engineering) w->show();
}

// ---- Image and descriptor table ------------------------------------------------------------

std::uint16_t TFormEEPROM::ComputeChecksum() {
  return ss::ComputeChecksum(EepromImage);
}

bool TFormEEPROM::InitDescriptorTable() {
  return ss::InitDescriptorTable(PwmTableDesc);
}

void TFormEEPROM::ShowGridRow(QTableWidget* grid, int gridRow, int imageRow) {
  const std::vector<std::string> cells = RowCells(EepromImage.row(imageRow));
  // gridRow counts the heading as row 0, hence the minus one. Column 0 holds the row index, so the
  // six values start in column 1.
  for (std::size_t c = 0; c < cells.size(); ++c)
    grid->item(gridRow - 1, int(c) + 1)->setText(QString::fromStdString(cells[c]));
}

// Redraws the labels and the three grids from EepromImage and the module globals. It has to follow
// every change of the image: the next cell edit copies the entire PWM grid back, so cells left
// stale would overwrite the new data. While showing_ is true, cell changes are not taken for edits
// by the user.
void TFormEEPROM::ShowTables() {
  showing_ = true;
  Labeld0->setText(QString::fromStdString(DelayD0LabelText(FpgaDelayD0)));
  Labeld01->setText(QString::fromStdString(DelayD01LabelText(FpgaDelayD01)));
  for (int g = 1; g < PwmGridRows; ++g) {
    StringGridTableEEPROM->item(g - 1, 0)->setText(QString::number(g - 1));
    ShowGridRow(StringGridTableEEPROM, g, g - 1);
  }
  for (int g = 1; g < ScratchGridRows; ++g) {
    StringGridScratch->item(g - 1, 0)->setText(QString::number(g - 1));
    // This grid starts right behind the first movement table: grid row 1 shows image row
    // kTable1RowCount, although its index column starts again at 0.
    ShowGridRow(StringGridScratch, g, ss::kTable1RowCount - 1 + g);
  }
  for (int g = 1; g < DescGridRows; ++g) {
    const std::vector<std::string> cells =
        DescriptorCells(PwmTableDesc.entries[std::size_t(g - 1)]);
    StringGridDescEEPROM->item(g - 1, 0)->setText(QString::number(g - 1));
    for (std::size_t c = 0; c < cells.size(); ++c)
      StringGridDescEEPROM->item(g - 1, int(c) + 1)->setText(QString::fromStdString(cells[c]));
  }
  showing_ = false;
  auto text = [](QLineEdit* edit, int value) { edit->setText(QString::number(value)); };
  // These fields take their values from the calibration record in the image. When the text
  // changes, the connected handlers store it too, so an uploaded or restored record replaces the
  // stored settings, and the next build uses its cross-talk values.
  text(EditMagicBraskActuatorX, EepromImage.i16(cal::MAX));
  text(EditMagicBraskActuatorY, EepromImage.i16(cal::MAY));
  text(EditXTalkX2Y, EepromImage.i16(cal::CX2Y));
  text(EditXTalkY2X, EepromImage.i16(cal::CY2X));
}

// Parses the entire PWM grid back into the image, not just the edited cell. Column 0 is skipped,
// as it holds the row index. Cells without a number become 0 through CellsToRow.
void TFormEEPROM::GridToImage() {
  for (int g = 1; g < PwmGridRows; ++g) {
    std::vector<std::string> cells;
    for (int c = 1; c <= 6; ++c)
      cells.push_back(StringGridTableEEPROM->item(g - 1, c)->text().toStdString());
    EepromImage.setRow(g - 1, CellsToRow(cells));
  }
}

std::vector<std::vector<std::string>> TFormEEPROM::GridTexts(QTableWidget* grid) const {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> heading;
  for (int c = 0; c < grid->columnCount(); ++c)
    heading.push_back(grid->horizontalHeaderItem(c)->text().toStdString());
  // The headings come first, so the index into the result matches the grid numbering used
  // elsewhere: entry 0 is the heading and entry g is grid row g.
  rows.push_back(heading);
  for (int r = 0; r < grid->rowCount(); ++r) {
    std::vector<std::string> cells;
    for (int c = 0; c < grid->columnCount(); ++c) cells.push_back(grid->item(r, c)->text().toStdString());
    rows.push_back(cells);
  }
  return rows;
}

bool TFormEEPROM::UploadFromCamera() {
  // The camera's data goes into local variables first, so that a failed read leaves the image and
  // the delay as they were.
  ss::EepromImage read;
  // The d0 value the camera returns is dropped, and FpgaDelayD0 keeps the value set in this
  // program. Only d01 is taken over from the camera.
  BYTE discarded = 0;
  USHORT d01 = FpgaDelayD01;
  if (!WrapBrcam || !WrapBrcam->ReadEepromForQvParams(0, &discarded, &d01, read.data(),
                                                      ULONG(read.size()))) {
    Memo1->Add("EEPROM upload failed, the previous configuration is kept ....");
    Box("The camera configuration could not be read.\nThe window keeps the configuration it "
        "held before.",
        vcl::MB_TOPMOST | vcl::MB_ICONERROR);
    ShowTables();
    return false;
  }
  EepromImage = read;
  FpgaDelayD01 = d01;
  // A checksum mismatch is reported but does not stop the upload: the image has been taken over
  // already and the method still returns true.
  if (ComputeChecksum() != EepromImage.storedChecksum())
    Box("EEPROM checksum error...", vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  ULONG size = 0;
  // Trouble with the descriptor table does not fail the upload either. If the table is absent or
  // too large, PwmTableDesc keeps its contents.
  const void* table = WrapBrcam->GetPwmTableDescPtr(0, &size);
  if (!table) {
    Box("GetPwmTableDescPtr error!\nFatal error condition.", vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  } else if (size > ss::kPwmTableDescSize) {
    // Bit 0 of the setting records that the notice has been shown, so it appears once and not at
    // each upload. The other bits are kept: a mask of 4 becomes 5.
    const int mask = TFormRegistry::ReadIntegerDef("WarningMask", 0);
    if ((mask & 1) == 0)
      Box("Unexpected large Camera Feature Description Table\nThis indicates that your software "
          "is not up to date.\nTo take full advantage of the new camera features, contact your "
          "Quenfor distributor.\n",
          vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
    TFormRegistry::WriteInteger("WarningMask", mask | 1);
  } else {
    PwmTableDesc.assignBytes(std::span(static_cast<const std::uint8_t*>(table), size));
  }
  // The grids follow every upload, so that no stale cell is written back.
  ShowTables();
  return true;
}

void TFormEEPROM::CalculateAndShow() {
  // The build starts from a fresh descriptor table, not from one an upload may have left behind.
  // If the user refuses the monochrome prompt, the image stays as it was, and the redraw and the
  // log line show its old limits.
  InitDescriptorTable();
  BuildPwmTable();
  ShowTables();
  LogLine(" PWM = [" + std::to_string(EepromImage.u16(cal::PwmXMin)) + ".." +
          std::to_string(EepromImage.u16(cal::PwmXMax)) + "][" +
          std::to_string(EepromImage.u16(cal::PwmYMin)) + ".." +
          std::to_string(EepromImage.u16(cal::PwmYMax)) + "]");
}

// Completes the image with the delays, mode flags, marker and serial number, then hands it on for
// programming and returns that result. The date is stamped only when stampDate is set and silent
// is not. With ask false, missing delays are replaced without a question.
bool TFormEEPROM::DownloadToCamera(bool stampDate, bool ask, bool silent) {
  if (stampDate && !silent) {
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    const std::string stamp = (locale.toString(now.date(), QLocale::ShortFormat) + " " +
                               locale.toString(now.time(), "hh:mm:ss"))
                                  .toStdString();
    EepromImage.setCalibrationDate(stamp);
    Memo1->Add("Stamp : " + EepromImage.calibrationDate());
  }
  // A d01 of 0 is taken as a sign that the delays were not configured, and both are then reset
  // together. If the user declines, the download goes on with the 0.
  if (FpgaDelayD01 == 0) {
    const bool reset = !ask || Box("FPGA delay parameters looks unconfigured, set to default?",
                                   vcl::MB_TOPMOST | vcl::MB_ICONSTOP | vcl::MB_OKCANCEL) ==
                                   vcl::IDOK;
    if (reset) {
      FpgaDelayD0 = ss::kDefaultFpgaDelayD0;
      FpgaDelayD01 = ss::kDefaultFpgaDelayD01;
      ShowTables();
    }
  }
  // The mode flags come from the ticks in the calibration window's menu and the camera type, and
  // they are composed anew at every download, whatever the image held before.
  EepromImage.setFastModes(ss::ComposeFastModes(OriginalMarloModesChecked(),
                                                Image9i3x3ModeChecked(), Image4i2x2ModeChecked(),
                                                Image3i1x1ModeChecked(), IsMonochromeCamera()));
  // Without the tick the marker is written as 0, so one left by an earlier configuration is
  // cleared.
  EepromImage.setU16(cal::ConfigMarker, RealQuenforChecked() ? RealConfigMarker : 0);
  EepromImage.setStoredChecksum(ComputeChecksum());
  const ULONG serial = FormMain ? FormMain->CameraSerialNumber() : 0;
  // The image has room for the low 16 bits of the serial number: 70000 is stored as 4464.
  // WriteImageAndDescriptors computes the checksum again before programming, so this later change
  // is taken into account.
  EepromImage.setU16(cal::SerialNo, std::uint16_t(serial & 0xFFFF));
  return WriteImageAndDescriptors(0, silent);
}

// Programs the image and the delays, then the descriptor table if the camera's copy is absent, too
// short or different. It returns false at the first refused or failed step. If the descriptor
// write fails, the new image is already in the camera.
bool TFormEEPROM::WriteImageAndDescriptors(QvcamHandle camera, bool silent) {
  if (!WrapBrcam) return false;
  bool needDesc = false;
  ULONG size = 0;
  const void* table = WrapBrcam->GetPwmTableDescPtr(0, &size);
  const auto ours = PwmTableDesc.toBytes();
  if (!table) {
    needDesc = true;
    Box("Descriptor table not found in camera.\n\nIt will be downloaded later...",
        vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
  } else if (size < ss::kPwmTableDescSize ||
             !std::equal(ours.begin(), ours.end(), static_cast<const std::uint8_t*>(table))) {
    needDesc = true;
    Box("Descriptor table not found in camera,\nor table not up to date.\n\nIt will be "
        "downloaded later...",
        vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
  }
  // silent skips this question and the closing message of a plain image download. Failures and the
  // steps concerning the descriptor table are still reported.
  if (!silent &&
      Box("Download configuration to camera.\nThis process may take a while - and your system may "
          "look frozen\nYou will be notified when complete...",
          vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION | vcl::MB_OKCANCEL) != vcl::IDOK) {
    Box("Configuration was not downloaded to camera.", vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
    return false;
  }
  // Computed right before programming, so that it covers whatever callers changed in the image up
  // to this point.
  EepromImage.setStoredChecksum(ComputeChecksum());
  if (!WrapBrcam->ProgramEepromWithQvParams(0, BYTE(FpgaDelayD0 & 0xFF), FpgaDelayD01,
                                            EepromImage.data(), ULONG(EepromImage.size()))) {
    Box("PWM Table download failed...\n[Code : 1623]", vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
    return false;
  }
  if (!needDesc) {
    if (silent) return true;
    Memo1->Add("EEPROM download complete ....");
    Box("Configuration download complete", vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
    return true;
  }
  Box("Now ready to download Descriptor table to camera.", vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
  if (!WrapBrcam->WritePwmTableDescToEeprom(camera, PwmTableDesc.toBytes().data(),
                                            ULONG(ss::kPwmTableDescSize))) {
    Box("Descriptor table download failed!\n[Code : 1638]", vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
    return false;
  }
  Memo1->Add("EEPROM download complete ....");
  if (FormMain) FormMain->PlayEventSound(3, true);
  if (Box("Do you want the new configuration take effect now?",
          vcl::MB_TOPMOST | vcl::MB_ICONQUESTION | vcl::MB_YESNO) == vcl::IDYES) {
    // The camera is closed before the user is told to unplug it, and the program shuts down after
    // the message has been confirmed.
    WrapBrcam->CameraClose(0);
    Box("To make new configuration take effect, unplug and plug the camera...\nThis program is "
        "being closed now.",
        vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
    if (FormMain) FormMain->ShutDown(true);
  } else {
    Box("New configuration not active until camera has been unplugged, and program restarted.",
        vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
  }
  return true;
}

bool SaveEepromBackupFile(const std::string& fileName, const ss::EepromImage& image) {
  return platform::win::writeFileAtomic(fileName, ss::EncodeBackupFile(image)) == ERROR_SUCCESS;
}

bool TFormEEPROM::SaveImageToFile(const std::string& fileName) {
  // An empty name gives false without any attempt to write.
  return !fileName.empty() && SaveEepromBackupFile(fileName, EepromImage);
}

// ---- Movement-table builder ----------------------------------------------------------------

bool TFormEEPROM::FindPwmForShift(double wantX, double wantY, ss::EepromImage& /*image*/,
                                  double& pwmX, double& pwmY) {
  return ss::FindPwmForShift(EepromImage, wantX, wantY, pwmX, pwmY);
}

bool TFormEEPROM::ApplyMagicCoef(ss::EepromImage& image, int p) {
  return ss::ApplyMagicCoef(image, p);
}

bool TFormEEPROM::ZeroFirstPhaseX(ss::EepromImage& image) {
  return ss::ZeroFirstPhaseX(image);
}

namespace {

// Asks once per run whether the monochrome camera is the monochrome model.
bool MonochromeAccepted(bool monochrome) {
  // A camera that is not monochrome passes without a question. A refusal is not remembered, so the
  // next calculation asks again.
  if (MonochromeConfirmed || !monochrome) return true;
  if (vcl::MessageBox(ss::kMonochromeConfirmText, vcl::kViewerCaption,
                      vcl::MB_TOPMOST | vcl::MB_ICONQUESTION | vcl::MB_OKCANCEL) != vcl::IDOK)
    return false;
  MonochromeConfirmed = true;
  return true;
}

}  // namespace

// Calculates into the image the caller passes, with the caller's base, actuator and cross-talk
// values. The axis inversion, delays and camera type still come from the form and the module
// globals. It returns false before changing anything when the monochrome prompt is refused.
bool TFormEEPROM::CalculatePwmTable(ss::EepromImage& image, bool convert, int baseX, int baseY,
                                    int actX, int actY, int xtalkX2Y, int xtalkY2X) {
  const bool monochrome = IsMonochromeCamera();
  if (!MonochromeAccepted(monochrome)) return false;
  ss::PwmTableContext context;
  context.invX = CheckBoxInvX->isChecked();
  context.invY = CheckBoxInvY->isChecked();
  context.monochrome = monochrome;
  context.fpgaDelayD0 = FpgaDelayD0;
  context.fpgaDelayD01 = FpgaDelayD01;
  TFormRegistry::WriteInteger(ss::kSettingDirPWMXY, ss::DirPwmXY(context.invX, context.invY));
  return ss::CalculatePwmTable(image, PwmTableDesc, convert, baseX, baseY, actX, actY, xtalkX2Y,
                               xtalkY2X, context);
}

// Gathers the inputs from the edits, the tick boxes and the settings store and builds the tables
// into EepromImage. It does not redraw; CalculateAndShow does that afterwards.
bool TFormEEPROM::BuildPwmTable() {
  const bool monochrome = IsMonochromeCamera();
  // A refused monochrome prompt leaves the image as it was.
  if (!MonochromeAccepted(monochrome)) return false;
  ss::PwmBuildSettings settings;
  settings.actX = TFormRegistry::ReadIntegerDef(ss::kSettingMagicActX, 170);
  settings.actY = TFormRegistry::ReadIntegerDef(ss::kSettingMagicActY, 170);
  const int magicCross = EditInteger(EditMagicEliminateCross->text().toStdString(), -100);
  const bool use = CheckBoxUse->isChecked();
  // Both directions share the Use tick and the MagicCross percentage, but each has its own edit
  // and stored setting: X to Y goes with CTOX, Y to X with CTOY.
  settings.xtalkX2Y =
      ss::CrossTalkForBuild(use, EditInteger(EditXTalkX2Y->text().toStdString(), 0),
                            TFormRegistry::ReadIntegerDef(ss::kSettingCTOX, 0), magicCross);
  settings.xtalkY2X =
      ss::CrossTalkForBuild(use, EditInteger(EditXTalkY2X->text().toStdString(), 0),
                            TFormRegistry::ReadIntegerDef(ss::kSettingCTOY, 0), magicCross);
  // The delays are read from the edits again. An upload changes the d01 global and its label but
  // not the edit, so a build returns to the value in the edit.
  FpgaDelayD0 = std::uint16_t(EditInteger(Editd0->text().toStdString(), 0));
  FpgaDelayD01 = std::uint16_t(EditInteger(Editd01->text().toStdString(), 0));
  settings.convert = CheckboxConvert->isChecked();
  settings.magicCoef = EditInteger(EditMagicBraskCoef->text().toStdString(), 100);
  settings.context.invX = CheckBoxInvX->isChecked();
  settings.context.invY = CheckBoxInvY->isChecked();
  settings.context.monochrome = monochrome;
  settings.context.fpgaDelayD0 = FpgaDelayD0;
  settings.context.fpgaDelayD01 = FpgaDelayD01;
  TFormRegistry::WriteInteger(ss::kSettingDirPWMXY,
                              ss::DirPwmXY(settings.context.invX, settings.context.invY));
  return ss::BuildPwmTable(EepromImage, PwmTableDesc, settings);
}

// ---- Handlers ------------------------------------------------------------------------------

void TFormEEPROM::BitBtnUploadFromEEPROMClick() {
  // UploadFromCamera reports its own failure, so a line is added here on success alone.
  if (UploadFromCamera()) Memo1->Add("EEPROM upload complete ....");
}

void TFormEEPROM::BitBtnDownloadToEEPROMClick() {
  // Started by hand, a download leaves the date stamp alone, asks about missing delays and shows
  // its messages.
  DownloadToCamera(false, true, false);
}

void TFormEEPROM::BitBtnSaveClick() {
  // Only what the camera holds now is backed up.
  if (!UploadFromCamera()) return;
  Memo1->Add("EEPROM upload complete ....");
  const ULONG serial = FormMain ? FormMain->CameraSerialNumber() : 0;
  SaveDialog1.fileName = "eeprom" + std::to_string(serial) + ".cfg";
  SaveDialog1.filterIndex = 1;
  // BitBtnLoadClick compares this word with the connected camera's number when the file is
  // restored.
  EepromImage.setU16(cal::SerialNo, std::uint16_t(serial & 0xFFFF));
  if (!SaveDialog1.Execute()) return;
  const std::string chosen = SaveDialog1.fileName;
  std::error_code error;
  if (std::filesystem::exists(chosen, error)) {
    const std::optional<std::string> renamed = FreeBackupRenameName(
        chosen, [](const std::string& name) {
          std::error_code e;
          return std::filesystem::exists(name, e);
        });
    // An existing backup is moved aside, not overwritten. An empty name means all 256 suffixes are
    // taken, and a set error means the rename failed; in both cases nothing is written and the old
    // file stays where it is.
    if (renamed) std::filesystem::rename(chosen, *renamed, error);
    if (!renamed || error) {
      Memo1->Add("Existing " + chosen + " could not be renamed....");
      Box("The existing file " + chosen + " could not be renamed.\nThe backup was not written.",
          vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
      return;
    }
    Memo1->Add("Existing " + chosen + " Renamed to " + *renamed + ")...");
  }
  if (!SaveImageToFile(chosen))
    Box("The backup file " + chosen + " could not be written.",
        vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
}

void TFormEEPROM::BitBtnLoadClick() {
  const ULONG serial = FormMain ? FormMain->CameraSerialNumber() : 0;
  OpenDialog1.fileName = "eeprom" + std::to_string(serial) + ".cfg";
  OpenDialog1.filterIndex = 1;
  if (!OpenDialog1.Execute()) return;
  const std::string name = OpenDialog1.fileName;
  // The file is loaded into a local image and has to pass the format, damage and serial checks in
  // turn. Each early return therefore leaves the form's image and the camera as they were.
  ss::EepromImage loaded;
  const ss::BackupStatus status = ss::LoadImageFromFile(name, loaded);
  if (status != ss::BackupStatus::Ok) {
    Memo1->Add(name + ss::BackupStatusText(status));
    return;
  }
  // A damaged file is not written to the camera.
  const std::string fault = RestoredImageFault(loaded);
  if (!fault.empty()) {
    Memo1->Add(name + " is damaged....");
    Box("The configuration in " + name + " is damaged:\n" + fault +
            "\n\nIt was not written to the camera.",
        vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
    return;
  }
  const unsigned fileSerial = loaded.u16(cal::SerialNo);
  // The file holds 16 bits of the serial number, so the camera's number is cut down likewise.
  // Cameras 5 and 65541 look the same to this test.
  const unsigned cameraSerial = unsigned(serial & 0xFFFF);
  if (fileSerial != cameraSerial &&
      Box("The configuration seems to be from a camera having serial no " +
              std::to_string(fileSerial) + "\nThis camera has serial no " +
              std::to_string(cameraSerial) + "\nContinue anyway?",
          vcl::MB_TOPMOST | vcl::MB_ICONQUESTION | vcl::MB_YESNO) != vcl::IDYES)
    return;
  // The image is taken over before the download asks for consent, so the window goes on showing
  // the restored configuration even if the user then declines to write it.
  EepromImage = loaded;
  ShowTables();
  Memo1->Add(name + " loaded ....");
  BitBtnDownloadToEEPROMClick();
}

void TFormEEPROM::BitBtnClearTableClick() {
  // Clears the bytes before RecordFirst and leaves the calibration record, the descriptor table
  // and the delays as they are. The camera does not change until a download.
  std::fill(EepromImage.bytes.begin(), EepromImage.bytes.begin() + cal::RecordFirst, 0);
  ShowTables();
}

void TFormEEPROM::BitBtnClearAllClick() {
  // The counterpart of BitBtnClearTableClick: it clears 768 bytes from RecordFirst on and keeps
  // the bytes before them. The image must be at least that long.
  std::fill(EepromImage.bytes.begin() + cal::RecordFirst,
            EepromImage.bytes.begin() + cal::RecordFirst + 768, 0);
  ShowTables();
}

void TFormEEPROM::BitBtnCalculateClick() {
  CalculateAndShow();
}

void TFormEEPROM::BitBtnTestClick() {
  // The same read as the Upload button makes, but without the completion line in the memo.
  UploadFromCamera();
}

void TFormEEPROM::CheckBoxHexViewClick() {
  ShowTables();
}

void TFormEEPROM::Memo1DblClick() {
  Memo1->Clear();
}

void TFormEEPROM::Editd0Change() {
  const int value = EditInteger(Editd0->text().toStdString(), 0);
  FpgaDelayD0 = LimitDelay(value);
  TFormRegistry::WriteInteger("d0", value);
  // When the limit changed the value, setting the text runs this handler again with the limited
  // number. That inner call stores it and finds no difference, so the recursion ends after one
  // step and the store does not keep the excessive value.
  if (FpgaDelayD0 != std::uint16_t(value)) Editd0->setText(QString::number(FpgaDelayD0));
  Labeld0->setText(QString::fromStdString(DelayD0LabelText(FpgaDelayD0)));
}

void TFormEEPROM::Editd01Change() {
  // An emptied field counts as 0, the value DownloadToCamera treats as not configured.
  const int value = EditInteger(Editd01->text().toStdString(), 0);
  FpgaDelayD01 = LimitDelay(value);
  TFormRegistry::WriteInteger("d01", value);
  if (FpgaDelayD01 != std::uint16_t(value)) Editd01->setText(QString::number(FpgaDelayD01));
  Labeld01->setText(QString::fromStdString(DelayD01LabelText(FpgaDelayD01)));
}
