/*
 * Applies numbered filters to the still image in HighResImageBuffer and lets the user edit a 7 x 7
 * kernel whose texts are kept in the settings. ApplyFilter checks a user kernel first, saves the
 * undo copies where the id calls for them, and then hands the image to the pixel functions through
 * thin methods. The convolution takes its coefficients from the FilterKernel member, so that has
 * to be loaded before Convolve7x7 runs. The form owns the memory of the undo copies; the global
 * pointers and sizes expose it. The flag creating_ keeps texts set by the program from being saved
 * as if the user had typed them.
 */
#include "viewer/still/Unitfiltertest.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Numbertext.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/UnitMarloExt.h"
#include "viewer/still/Unitsuperimage.h"

// Both pointers are aliases of blocks owned by the form (lastStorage_ and originalStorage_). They
// must not be deleted here, and a value read from them goes stale when AllocateUndoCopies grows
// the block.
BYTE* FilterLastCopy = nullptr;
BYTE* FilterOriginalCopy = nullptr;
int FilterLastWidth = 0;
int FilterLastHeight = 0;
int FilterOriginalWidth = 0;
int FilterOriginalHeight = 0;
bool FilterOriginalTaken = false;
COLORREF BlackClampReference = 0;

TFormFilterTest* FormFilterTest = nullptr;

namespace {

// The nothrow form turns a shortage of memory into a null pointer, which AllocateUndoCopies tests;
// a plain new would throw through ApplyFilter instead.
BYTE* DefaultAllocateFilterCopy(std::size_t bytes) {
  return new (std::nothrow) BYTE[bytes];
}

// A whole integer, nothing else (blanks around it allowed).
bool ParseInteger(std::string_view text, long long& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // std::from_chars accepts a minus but no plus, so "+5" has to lose its sign first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer must reach the end of the text: "1.5" stops at the point and fails. In that
  // case value has already been set to 1, so a caller must not use it after false.
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A decimal number written with either separator.
bool ParseDecimal(std::string text, float& value) {
  // A comma always counts as the decimal separator: "1,5" gives 1.5, while "1,000.5" becomes
  // "1.000.5", stops at the second point and fails.
  for (char& c : text)
    if (c == ',') c = '.';
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // std::from_chars also reads words such as "inf" and "nan", hence the test for a finite value. A
  // number too large for a float fails through r.ec.
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(value);
}

// Size of the still image at 3 bytes per pixel. The factors are widened before they are
// multiplied: 30000 x 30000 x 3 is 2,700,000,000, more than an int holds. A negative side counts
// as 0.
std::size_t StillBytes() {
  return std::size_t(std::max(HighResImageWidth, 0)) * std::size_t(std::max(HighResImageHeight, 0)) *
         3;
}

}  // namespace

BYTE* (*AllocateFilterCopy)(std::size_t bytes) = DefaultAllocateFilterCopy;

bool ReadMarloExtSettings(marlo::MarloExtSettings& settings, std::string& badCell) {
  // Starts from the defaults, so nothing of an earlier run survives in settings. After a bad cell
  // the structure is partly filled, and the caller has to drop it.
  settings = marlo::MarloExtSettings{};
  // The coefficient window's controls; without the window, what it would start
  // with: the stored grid and kernel size and the form's other values.
  const TFormMarloExt* window = FormMarloExt;
  // A stored size outside the range is pulled in rather than refused: 9 gives 4, -1 gives 0.
  settings.kernelSize =
      std::clamp(window ? window->KernelSize() : TFormRegistry::ReadIntegerDef("mrextdim", 2), 0, 4);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      const std::string text = window ? window->CellText(c, r)
                                      : TFormRegistry::ReadStringDef(MarloSettingName(c, r), "0.0");
      float value = 0;
      if (!ParseDecimal(text, value)) {
        badCell = text;
        return false;
      }
      settings.grid[std::size_t(c)][std::size_t(r)] = value;
    }
  // Without the window these four fields keep the defaults of MarloExtSettings; they are not read
  // from the stored settings.
  if (window) {
    settings.multiBank = window->MultiBank();
    settings.fakeColour = window->FakeColor();
    settings.banksToLowPass = std::clamp(window->BanksToLP(), 0, 8);
    settings.gamma = window->Gamma();
  }
  return true;
}

bool ParseUserKernel(const std::string (&cells)[7][7], const std::string& divisorText,
                     filterkernels::Kernel7x7& kernel, int& divisor) {
  // The cells are collected in a local kernel, so a bad cell in the middle leaves the caller's
  // kernel and divisor as they were. LoadUserKernel relies on this, since it passes FilterKernel
  // itself.
  filterkernels::Kernel7x7 k{};
  for (int c = 0; c < 7; ++c)
    for (int r = 0; r < 7; ++r) {
      long long value = 0;
      // An empty cell fails as well, because ParseInteger refuses empty text; it is not taken as
      // 0.
      if (!ParseInteger(cells[c][r], value) || value < -filterkernels::MaxUserCoefficient ||
          value > filterkernels::MaxUserCoefficient)
        return false;
      // The grid shows the kernel with its rows as columns.
      k[std::size_t(c * 7 + r)] = std::int32_t(value);
    }
  long long d = 1;
  // The reset is needed: for "12x" ParseInteger fails but has already put 12 into d.
  if (!ParseInteger(divisorText, d)) d = 1;
  // Keeps the divisor positive and within an int: "0" and "-5" give 1, "3000000000" gives
  // 2147483647. This also rules out a division by zero later on.
  divisor = int(std::clamp<long long>(d, 1, 2147483647));
  kernel = k;
  return true;
}

// ---- Window ----------------------------------------------------------------------------------

TFormFilterTest::TFormFilterTest(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("FormFilterTest");
  setWindowTitle("Quenfor - Custom Filter");
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  resize(255, 223);

  // Behind the grid: the test image and the second median (created first, so
  // that the grid covers them).
  auto edit = [this](QLineEdit*& target, const char* name, int x, int y) {
    target = new QLineEdit(this);
    target->setObjectName(name);
    target->setGeometry(x, y, 60, 21);
  };
  edit(EditRealCorner, "EditRealCorner", 60, 10);
  edit(EditImgCorner, "EditImgCorner", 60, 34);
  edit(EditSide, "EditSide", 60, 58);
  // These three texts last until FormCreate, which ends with RadioGroupMandelbrotViewClick and
  // puts the values of the second view in their place.
  EditRealCorner->setText("1,0");
  EditImgCorner->setText("0,0");
  EditSide->setText("3,0");
  auto* center = new QLabel("Center", this);
  center->setGeometry(10, 12, 48, 16);
  auto* side = new QLabel("Side", this);
  side->setGeometry(10, 60, 48, 16);
  RadioGroupMandelbrotView = new QGroupBox(" View ", this);
  RadioGroupMandelbrotView->setObjectName("RadioGroupMandelbrotView");
  RadioGroupMandelbrotView->setGeometry(130, 4, 100, 60);
  MandelbrotView1 = new QRadioButton("1'st", RadioGroupMandelbrotView);
  MandelbrotView1->setGeometry(8, 16, 80, 18);
  MandelbrotView2 = new QRadioButton("2'nd", RadioGroupMandelbrotView);
  MandelbrotView2->setGeometry(8, 36, 80, 18);
  auto* views = new QButtonGroup(this);
  views->addButton(MandelbrotView1, 0);
  views->addButton(MandelbrotView2, 1);
  // idClicked reports clicks of the user, not setChecked, which is why FormCreate calls the
  // handler itself after choosing a view.
  QObject::connect(views, &QButtonGroup::idClicked, [this] { RadioGroupMandelbrotViewClick(); });
  auto button = [this](QPushButton*& target, const char* name, const char* caption, int x, int y,
                       int w) {
    target = new QPushButton(caption, this);
    target->setObjectName(name);
    target->setGeometry(x, y, w, 25);
  };
  button(BitBtnColorMedianImgCorner, "BitBtnColorMedianImgCorner", "Image", 10, 90, 70);
  button(BitBtnRunFilter, "BitBtnRunFilter", "Filter", 90, 90, 70);
  ProgressBarImage = new QProgressBar(this);
  ProgressBarImage->setObjectName("ProgressBarImage");
  ProgressBarImage->setGeometry(10, 120, 150, 10);
  ProgressBarMedian = new QProgressBar(this);
  ProgressBarMedian->setObjectName("ProgressBarMedian");
  ProgressBarMedian->setGeometry(10, 134, 150, 10);
  for (QProgressBar* bar : {ProgressBarImage, ProgressBarMedian}) {
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
  }
  QObject::connect(BitBtnColorMedianImgCorner, &QPushButton::clicked,
                   [this] { BitBtnColorMedianImgCornerClick(); });
  QObject::connect(BitBtnRunFilter, &QPushButton::clicked, [this] { BitBtnRunFilterClick(); });

  // The visible window.
  StringGridImageFilter = new QTableWidget(7, 7, this);
  StringGridImageFilter->setObjectName("StringGridImageFilter");
  StringGridImageFilter->horizontalHeader()->hide();
  StringGridImageFilter->verticalHeader()->hide();
  StringGridImageFilter->horizontalHeader()->setDefaultSectionSize(32);
  StringGridImageFilter->verticalHeader()->setDefaultSectionSize(16);
  // 228 x 116 pixels: seven columns of 32 and seven rows of 16, plus 4 for the frame. With the
  // scroll bars off, a larger section size would cut cells away.
  StringGridImageFilter->setGeometry(4, 4, 7 * 32 + 4, 7 * 16 + 4);
  StringGridImageFilter->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGridImageFilter->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c) StringGridImageFilter->setItem(r, c, new QTableWidgetItem("0"));
  // itemChanged also fires when the program sets a cell, so creating_ has to be true around every
  // bulk change of the grid.
  QObject::connect(StringGridImageFilter, &QTableWidget::itemChanged, [this] {
    if (!creating_) StringGridImageFilterKeyUp();
  });
  auto* divisor = new QLabel("Divisor : ", this);
  divisor->setGeometry(8, 126, 60, 16);
  EditUserFilterDivisor = new QLineEdit("8", this);
  EditUserFilterDivisor->setObjectName("EditUserFilterDivisor");
  EditUserFilterDivisor->setGeometry(68, 124, 50, 21);
  auto* bias = new QLabel("Bias : ", this);
  bias->setGeometry(130, 126, 50, 16);
  EditUserFilterBias = new QLineEdit("0", this);
  EditUserFilterBias->setObjectName("EditUserFilterBias");
  EditUserFilterBias->setGeometry(180, 124, 50, 21);
  // textChanged fires for setText too, so the same guard is needed here as for the grid.
  for (QLineEdit* e : {EditUserFilterDivisor, EditUserFilterBias})
    QObject::connect(e, &QLineEdit::textChanged, [this] {
      if (!creating_) SaveUserFilter();
    });
  button(BitBtnTryFilter, "BitBtnTryFilter", "Try", 8, 156, 70);
  button(BitBtnUserFilterUndo, "BitBtnUserFilterUndo", "Undo", 90, 156, 70);
  button(BitBtnUserFilterReset, "BitBtnUserFilterReset", "Default", 172, 156, 70);
  BitBtnUserFilterUndo->setEnabled(false);
  button(BitBtnSharpenNormal, "BitBtnSharpenNormal", "SharpenNormal", 8, 188, 100);
  BitBtnSharpenNormal->hide();
  ComboBoxLoadUserFilter = new QComboBox(this);
  ComboBoxLoadUserFilter->setObjectName("ComboBoxLoadUserFilter");
  ComboBoxLoadUserFilter->setGeometry(120, 188, 120, 21);
  ComboBoxLoadUserFilter->hide();
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->hide();
  QObject::connect(BitBtnTryFilter, &QPushButton::clicked, [this] { BitBtnTryFilterClick(); });
  QObject::connect(BitBtnUserFilterUndo, &QPushButton::clicked,
                   [this] { BitBtnUserFilterUndoClick(); });
  QObject::connect(BitBtnUserFilterReset, &QPushButton::clicked,
                   [this] { BitBtnUserFilterResetClick(); });
  QObject::connect(BitBtnSharpenNormal, &QPushButton::clicked,
                   [this] { BitBtnSharpenNormalClick(); });
  // Widgets created later lie above earlier ones, so the grid is lifted over all its siblings.
  StringGridImageFilter->raise();
  // Has to come last: it fills the grid, the edits, the combo box and the radio buttons created
  // above.
  FormCreate();
}

// The storage is freed after this body, so the global pointers are cleared first. They are
// compared with this form's own blocks, so that destroying another instance does not cut off
// copies it does not own; the sizes and the flag are reset only by the form that is
// FormFilterTest.
TFormFilterTest::~TFormFilterTest() {
  if (FilterLastCopy == lastStorage_.get()) FilterLastCopy = nullptr;
  if (FilterOriginalCopy == originalStorage_.get()) FilterOriginalCopy = nullptr;
  if (FormFilterTest == this) {
    FilterLastWidth = FilterLastHeight = FilterOriginalWidth = FilterOriginalHeight = 0;
    FilterOriginalTaken = false;
  }
}

void TFormFilterTest::FormCreate() {
  // Without the flag the first SetCellText could trigger SaveUserFilter, which would write the
  // half-loaded grid over stored coefficients that have not been read yet.
  creating_ = true;
  for (int c = 0; c < 7; ++c)
    for (int r = 0; r < 7; ++r) {
      // The fallback is the identity kernel, a single 1 in the middle cell (column 3, row 3).
      std::string text = c == 3 && r == 3 ? "1" : "0";
      // Column first, then row: column 2, row 5 is stored as "UserFilterCoef25". SaveUserFilter
      // builds the same names, so both must change together.
      const std::string name = "UserFilterCoef" + std::to_string(c) + std::to_string(r);
      int value = 0;
      if (TFormRegistry::ReadInteger(name, value)) text = std::to_string(value);
      SetCellText(c, r, text);
    }
  // A missing entry leaves the text given in the constructor, "8" for the divisor and "0" for the
  // bias.
  int value = 0;
  if (TFormRegistry::ReadInteger("UserFilterDiv", value))
    EditUserFilterDivisor->setText(QString::number(value));
  if (TFormRegistry::ReadInteger("UserFilterBias", value))
    EditUserFilterBias->setText(QString::number(value));
  ComboBoxLoadUserFilter->clear();
  ComboBoxLoadUserFilter->addItem("Default");
  ComboBoxLoadUserFilter->setCurrentIndex(0);
  ComboBoxLoadUserFilter->setEnabled(false);
  MandelbrotView2->setChecked(true);
  RadioGroupMandelbrotViewClick();
  creating_ = false;
}

// The grid takes the row first, this method the column. A cell without an item reads as empty
// text, which ParseUserKernel refuses.
std::string TFormFilterTest::CellText(int column, int row) const {
  const QTableWidgetItem* item = StringGridImageFilter->item(row, column);
  return item ? item->text().toStdString() : std::string();
}

void TFormFilterTest::SetCellText(int column, int row, const std::string& text) {
  QTableWidgetItem* item = StringGridImageFilter->item(row, column);
  if (item)
    item->setText(QString::fromStdString(text));
  else
    StringGridImageFilter->setItem(row, column, new QTableWidgetItem(QString::fromStdString(text)));
}

// ---- Engine ----------------------------------------------------------------------------------

filterkernels::Progress TFormFilterTest::Gauge() const {
  // The callback captures nothing and looks up the still window at each call, so a filter also
  // runs without that window.
  return [](int percent) {
    if (!FormSuperImage) return;
    FormSuperImage->SetProgress(percent);
    // The filter keeps the main thread busy, so an ordinary update would wait until it returns;
    // repaint draws the gauge at once.
    if (FormSuperImage->Gauge) FormSuperImage->Gauge->repaint();
  };
}

void TFormFilterTest::Refresh() const {
  if (FormSuperImage) FormSuperImage->RefreshImage();
}

// Grows one block after the other. If the second cannot be had, the first may already be larger
// but still holds its image, so a failure loses no undo step.
bool TFormFilterTest::AllocateUndoCopies() {
  // An empty image still asks for one byte, so that both copies end up with real storage.
  const std::size_t bytes = std::max<std::size_t>(StillBytes(), 1);
  // Larger storage keeps the image a copy holds, with its size; when it cannot
  // be had, the copy stays as it was.
  auto ensure = [&](std::unique_ptr<BYTE[]>& storage, std::size_t& capacity, BYTE*& global,
                    int heldWidth, int heldHeight) {
    // Storage is kept when a smaller image follows: a block made for 4000 x 3000 (36,000,000
    // bytes) also serves 2000 x 1500 (9,000,000 bytes).
    if (storage && capacity >= bytes) return true;
    std::unique_ptr<BYTE[]> grown(AllocateFilterCopy(bytes));
    if (!grown) return false;
    const std::size_t held =
        heldWidth > 0 && heldHeight > 0 ? std::size_t(heldWidth) * std::size_t(heldHeight) * 3 : 0;
    // The test against capacity keeps the read inside the old block. The new one is larger than
    // the old, so it has room for whatever passes.
    if (storage && held > 0 && held <= capacity) std::memcpy(grown.get(), storage.get(), held);
    storage = std::move(grown);
    capacity = bytes;
    // The assignment above has freed the old block, so the global pointer must follow at once.
    global = storage.get();
    return true;
  };
  return ensure(lastStorage_, lastCapacity_, FilterLastCopy, FilterLastWidth, FilterLastHeight) &&
         ensure(originalStorage_, originalCapacity_, FilterOriginalCopy, FilterOriginalWidth,
                FilterOriginalHeight);
}

void TFormFilterTest::DropUndoCopies() {
  // The memory stays for the next image. Sizes of 0 are enough to mark the copies as empty,
  // because restore in ApplyFilter does nothing for them.
  FilterLastWidth = FilterLastHeight = 0;
  FilterOriginalWidth = FilterOriginalHeight = 0;
  FilterOriginalTaken = false;
  if (FormSuperImage && FormSuperImage->Last1) FormSuperImage->Last1->setEnabled(false);
}

// Runs in a fixed order: check the user kernel, save the copies, change the image, set the cursor
// and the undo entry. Each early return lies before the first change of the image. True means that
// the id was processed, not that pixels changed: an id without a case also returns true.
bool TFormFilterTest::ApplyFilter(int id) {
  if (!HighResImageBuffer) return false;
  const int w = HighResImageWidth, h = HighResImageHeight;
  // The user kernel is checked before anything changes.
  int userDivisor = 1;
  // LoadUserKernel puts the grid into FilterKernel here, and case 28 further down convolves with
  // it. Nothing in between may overwrite that member.
  if (id == 28 && !LoadUserKernel(userDivisor)) return false;
  if (FormSuperImage) FormSuperImage->setCursor(Qt::WaitCursor);
  auto done = [](int id) {
    if (!FormSuperImage) return;
    FormSuperImage->setCursor(Qt::PointingHandCursor);
    // The undo entry becomes available after a filter such as 5 or 18, and is switched off after
    // the two undo ids (27, 29), the return to the starting image (30), 31 and 26.
    if (FormSuperImage->Last1)
      FormSuperImage->Last1->setEnabled(id != 26 && id != 27 && id != 29 && id != 30 && id != 31);
  };
  // Undo must not save first: the copy would be overwritten with the very image the user wants to
  // leave. Filter 31 only clears a flag and has nothing to save.
  if (id != 27 && id != 29 && id != 31) {
    if (!AllocateUndoCopies()) {
      vcl::MessageBox("Could not allocate memory for the undo copy; the image was left unchanged.",
                      vcl::kViewerCaption, vcl::MB_ICONERROR);
      if (FormSuperImage) FormSuperImage->setCursor(Qt::PointingHandCursor);
      return false;
    }
    const std::size_t bytes = StillBytes();
    // Taken once and then kept through all later filters, until the flag is cleared. If filter 30
    // comes first, the current image becomes the starting image and is restored unchanged.
    if (!FilterOriginalTaken) {
      std::memcpy(FilterOriginalCopy, HighResImageBuffer, bytes);
      FilterOriginalWidth = w;
      FilterOriginalHeight = h;
      FilterOriginalTaken = true;
    }
    // Also runs for filter 30, so the image before the return to the start is held in
    // FilterLastCopy.
    std::memcpy(FilterLastCopy, HighResImageBuffer, bytes);
    FilterLastWidth = w;
    FilterLastHeight = h;
  }
  // Back to a copy, with the size it was taken at.
  auto restore = [this](const BYTE* copy, int cw, int ch) {
    if (!copy || cw <= 0 || ch <= 0) return;
    // The size comes first, since the buffer must have the copy's dimensions before its bytes are
    // written. The global buffer pointer is read again after the call.
    if (cw != HighResImageWidth || ch != HighResImageHeight) SetStillImageSize(cw, ch);
    std::memcpy(HighResImageBuffer, copy, std::size_t(cw) * std::size_t(ch) * 3);
    Refresh();
  };

  // Ids in this range index the built-in kernels, and each brings its own bias and divisor.
  if (id >= 0 && id < filterkernels::FixedKernelCount) {
    const filterkernels::FixedKernel& k = filterkernels::BuiltInKernel(id);
    FilterKernel = k.coefficients;
    Convolve7x7(k.bias, k.divisor);
  } else {
    switch (id) {
      case 16: {
        // The contrast is stretched first, so the kernel works on the new values. Bias 0 and
        // divisor 8 are given here and not taken from the kernel's entry.
        AutoContrast(0);
        const filterkernels::FixedKernel& k =
            filterkernels::BuiltInKernel(filterkernels::ClarifyKernelId);
        FilterKernel = k.coefficients;
        Convolve7x7(0, 8);
        break;
      }
      case 18:
      case 19:
      case 20:
      case 21:
      case 22: MedianFilter(id); break;
      case 23: MarloExtFilter(); break;
      case 24:
        vcl::MessageBox("FILTER_KELVOPOLATION_3x3 not supported...", vcl::kViewerCaption,
                        vcl::MB_ICONERROR);
        break;
      case 25:
        vcl::MessageBox("FILTER_KELVOPOLATION_4x4 not supported...", vcl::kViewerCaption,
                        vcl::MB_ICONERROR);
        break;
      case 27:
      case 29: restore(FilterLastCopy, FilterLastWidth, FilterLastHeight); break;
      case 28: Convolve7x7(0, userDivisor); break;
      case 30: restore(FilterOriginalCopy, FilterOriginalWidth, FilterOriginalHeight); break;
      // The bytes stay where they are; the next filter that saves copies will take the image of
      // that moment as the new start.
      case 31: FilterOriginalTaken = false; break;
      case 32: DrawTestTarget(); break;
      case 37:
        BlackClamp();
        // BlackClamp changes the buffer without repainting the window, unlike AutoContrast or
        // Convolve7x7, so it is done here.
        Refresh();
        break;
      default: break;  // 17, 26, 33 .. 36 and the rest: the undo copy only
    }
  }
  done(id);
  return true;
}

// Works on the buffer directly. Undo is possible when the call comes through ApplyFilter, which
// has saved the image before.
void TFormFilterTest::AutoContrast(int mode) {
  if (!HighResImageBuffer) return;
  filterkernels::AutoContrast(HighResImageBuffer, HighResImageWidth, HighResImageHeight, mode);
  Refresh();
}

void TFormFilterTest::Convolve7x7(int bias, int divisor) {
  if (!HighResImageBuffer) return;
  // The channels are processed separately unless the menu entry exists and is unchecked; without
  // the still window, separate is the default.
  const bool separate = !FormSuperImage || !FormSuperImage->ProcessRGBSeperately1 ||
                        FormSuperImage->ProcessRGBSeperately1->isChecked();
  // The window is repainted only if the kernel function reports success.
  if (filterkernels::Convolve7x7(HighResImageBuffer, HighResImageWidth, HighResImageHeight,
                                 FilterKernel, bias, divisor, separate, Gauge()))
    Refresh();
}

void TFormFilterTest::MedianFilter(int id) {
  if (!HighResImageBuffer) return;
  bool ok = false;
  if (id == 18) {
    ok = filterkernels::MedianChannels3x3(HighResImageBuffer, HighResImageWidth, HighResImageHeight,
                                          Gauge());
  } else if (id >= 19 && id <= 22) {
    // The order of the keys follows the ids: 19 is red, 20 is green (keys[1]), 21 is blue, 22 the
    // sum. Any other id than 18 .. 22 leaves ok false and the image alone.
    const filterkernels::MedianKey keys[] = {
        filterkernels::MedianKey::Red, filterkernels::MedianKey::Green,
        filterkernels::MedianKey::Blue, filterkernels::MedianKey::Sum};
    ok = filterkernels::MedianPixels3x3(HighResImageBuffer, HighResImageWidth, HighResImageHeight,
                                        keys[id - 19], 3, Gauge());
  }
  if (ok) Refresh();
}

void TFormFilterTest::BlackClamp() {
  if (!HighResImageBuffer) return;
  filterkernels::BlackClamp(HighResImageBuffer, HighResImageWidth, HighResImageHeight,
                            BlackClampReference, Gauge());
}

void TFormFilterTest::MarloExtFilter() {
  if (!HighResImageBuffer) return;
  marlo::MarloExtSettings settings;
  std::string bad;
  // All settings are read before a pixel is touched, so a bad cell ends in a message and an
  // unchanged image.
  if (!ReadMarloExtSettings(settings, bad)) {
    vcl::MessageBox("'" + bad + "' is not a valid floating point value", vcl::kViewerCaption,
                    vcl::MB_ICONERROR);
    return;
  }
  // Kernel size 0 switches the filter off.
  if (settings.kernelSize == 0) return;
  marlo::MarloExtFilter(HighResImageBuffer, HighResImageWidth, HighResImageHeight, settings,
                        Gauge());
  Refresh();
}

// Reads the image without changing it. The result is also -1 when there is no image.
int TFormFilterTest::PixelClass(int x, int y, bool show) {
  if (!HighResImageBuffer) return -1;
  // Same source and range as in ReadMarloExtSettings, so the class shown belongs to the kernel
  // size a run would use.
  const int k = std::clamp(
      FormMarloExt ? FormMarloExt->KernelSize() : TFormRegistry::ReadIntegerDef("mrextdim", 2), 0, 4);
  const marlo::PixelClassReadout r =
      marlo::MarloPixelClass(HighResImageBuffer, HighResImageWidth, HighResImageHeight, k, x, y);
  // For a pixel without a class the read-outs keep what they showed before.
  if (show && FormMarloExt && r.pixelClass >= 0) {
    FormMarloExt->StatusBar1->showMessage(QString::fromStdString(marlo::PixelClassRangeText(r)));
    FormMarloExt->ProgressBarDynamic->setValue(std::clamp(r.meanRange, 0, 100));
    FormMarloExt->StatusBar2->showMessage(QString::fromStdString(marlo::PixelClassPixelText(r)));
  }
  return r.pixelClass;
}

void TFormFilterTest::DrawTestTarget() {
  if (!HighResImageBuffer) return;
  filterkernels::DrawTestTarget(HighResImageBuffer, HighResImageWidth, HighResImageHeight);
}

// Reads the grid anew at each run, since built-in filters leave their own coefficients in
// FilterKernel. After a failure that member is unchanged.
bool TFormFilterTest::LoadUserKernel(int& divisor) {
  std::string cells[7][7];
  for (int c = 0; c < 7; ++c)
    for (int r = 0; r < 7; ++r) cells[c][r] = CellText(c, r);
  if (!ParseUserKernel(cells, EditUserFilterDivisor->text().toStdString(), FilterKernel,
                       divisor)) {
    vcl::MessageBox("Custom filter: every cell must hold a whole number from -32767 to 32767.",
                    vcl::kViewerCaption, vcl::MB_ICONERROR);
    return false;
  }
  return true;
}

// ---- Custom filter window ---------------------------------------------------------------------

void TFormFilterTest::SaveUserFilter() {
  long long value = 0;
  // A cell that is no integer is skipped, so its last good value stays stored while the user is
  // still typing. The range here is that of an int, wider than the one ParseUserKernel accepts: a
  // coefficient can be stored and still be refused by Try.
  for (int c = 0; c < 7; ++c)
    for (int r = 0; r < 7; ++r)
      if (ParseInteger(CellText(c, r), value) && value >= INT32_MIN && value <= INT32_MAX)
        TFormRegistry::WriteInteger("UserFilterCoef" + std::to_string(c) + std::to_string(r),
                                    int(value));
  if (ParseInteger(EditUserFilterDivisor->text().toStdString(), value) && value >= INT32_MIN &&
      value <= INT32_MAX)
    TFormRegistry::WriteInteger("UserFilterDiv", int(value));
  if (ParseInteger(EditUserFilterBias->text().toStdString(), value) && value >= INT32_MIN &&
      value <= INT32_MAX)
    TFormRegistry::WriteInteger("UserFilterBias", int(value));
}

void TFormFilterTest::StringGridImageFilterKeyUp() {
  SaveUserFilter();
}

void TFormFilterTest::BitBtnTryFilterClick() {
  // Filter 28 loads the grid, saves the undo copies and convolves; a bad cell is reported from
  // within.
  ApplyFilter(28);
  BitBtnUserFilterUndo->setEnabled(true);
}

void TFormFilterTest::BitBtnUserFilterUndoClick() {
  // Goes back to FilterLastCopy, the image before the latest filter that saved one, whichever
  // filter that was.
  ApplyFilter(29);
  BitBtnUserFilterUndo->setEnabled(false);
}

void TFormFilterTest::BitBtnUserFilterResetClick() {
  // Holds back the saves of up to 49 cell changes and the divisor; the single SaveUserFilter at
  // the end stores them together.
  creating_ = true;
  for (int c = 0; c < 7; ++c)
    for (int r = 0; r < 7; ++r) SetCellText(c, r, c == 3 && r == 3 ? "1" : "0");
  // With a single 1 in the middle, divisor 1 gives each pixel its own value back.
  EditUserFilterDivisor->setText("1");
  creating_ = false;
  SaveUserFilter();
}

void TFormFilterTest::BitBtnSharpenNormalClick() {
  const filterkernels::Kernel7x7& k = filterkernels::BuiltInKernel(12).coefficients;
  creating_ = true;
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 7; ++c) SetCellText(r, c, std::to_string(k[std::size_t(r * 7 + c)]));
  EditUserFilterDivisor->setText("8");
  creating_ = false;
  SaveUserFilter();
}

void TFormFilterTest::RadioGroupMandelbrotViewClick() {
  // The first view starts at 0.85 with side 3, the second at 1.4 with side 0.08, a far smaller
  // section.
  const bool first = MandelbrotView1->isChecked();
  EditRealCorner->setText(QString::fromStdString(FloatToGeneralText(first ? 0.85 : 1.4, 15)));
  EditImgCorner->setText(QString::fromStdString(FloatToGeneralText(0.0, 15)));
  EditSide->setText(QString::fromStdString(FloatToGeneralText(first ? 3.0 : 0.08, 15)));
}

void TFormFilterTest::BitBtnColorMedianImgCornerClick() {
  if (!HighResImageBuffer) return;
  // The three edits as decimal numbers, written back in their plain form.
  float values[3] = {};
  QLineEdit* const edits[3] = {EditRealCorner, EditImgCorner, EditSide};
  for (int i = 0; i < 3; ++i) {
    // Stops at the first bad edit. Edits before it have already been rewritten in their plain
    // form, but the image is untouched.
    if (!ParseSettingFloat(edits[i]->text().toStdString(), LocaleDecimalSeparator(), values[i]) ||
        !std::isfinite(values[i])) {
      vcl::MessageBox(
          "'" + edits[i]->text().toStdString() + "' is not a valid floating point value",
          vcl::kViewerCaption, vcl::MB_ICONERROR);
      return;
    }
    edits[i]->setText(QString::fromStdString(FloatToGeneralText(values[i], 15)));
  }
  // Draws straight into the still image without going through ApplyFilter, so no undo copy of the
  // former picture is taken here.
  filterkernels::DrawFractal(HighResImageBuffer, HighResImageWidth, HighResImageHeight, values[0],
                             values[1], values[2], [this](int percent) {
                               ProgressBarImage->setValue(percent);
                               ProgressBarImage->repaint();
                             });
  Refresh();
}

void TFormFilterTest::BitBtnRunFilterClick() {
  if (!HighResImageBuffer) return;
  // Calls the pixel function directly, with this window's own progress bar in place of the still
  // window's gauge. The handler leaves the undo copies and the undo entry as they are.
  if (filterkernels::MedianPixels3x3(HighResImageBuffer, HighResImageWidth, HighResImageHeight,
                                     filterkernels::MedianKey::Sum, 1, [this](int percent) {
                                       ProgressBarMedian->setValue(percent);
                                       ProgressBarMedian->repaint();
                                     }))
    Refresh();
}
