/*
 * Prints the hand-over image over a grid of pages and builds the window that holds the settings. A
 * click on "Print" leads to PrintImage, which loads the file, lets ComputePrintLayout place the
 * image on one virtual sheet, and draws the whole image once per page, shifted so that the page's
 * own part falls inside its clip. PrintProgressCallback is called back during drawing and finds
 * the running job through AbortDialog, CurrentColumn and CurrentRow, which PrintImage sets and
 * clears. The hand-over file stays while the window is open and goes when it closes, or after one
 * print request if the window is hidden.
 */
#include "viewer/still/Unitprintimage.h"

#include <unistd.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <optional>

#include "platform/printing/Printing.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Paths.h"
#include "viewer/still/Unitsuperimage.h"

namespace printing = platform::printing;

TFormPrintImage* FormPrintImage = nullptr;

namespace {

}  // namespace

// All sizes are in printer pixels. Without scaleToPage both scales stay 1.0, so one image pixel
// takes one printer pixel.
PrintLayout ComputePrintLayout(int imageWidth, int imageHeight, int printableWidth,
                               int printableHeight, int pagesAcross, int pagesDown, bool autoPage,
                               bool center, bool scaleToPage) {
  PrintLayout l;
  l.pagesAcross = pagesAcross;
  l.pagesDown = pagesDown;
  // Auto page replaces the caller's counts; the size checks keep the divisions away from zero.
  if (autoPage && printableWidth > 0 && printableHeight > 0) {
    // An image 2500 high on a printable height of 1000 gives 2500 / 1000 + 1 = 3 pages down.
    l.pagesDown = imageHeight / printableHeight + 1;
    l.pagesAcross = imageWidth / printableWidth + 1;
  }
  // The products are formed in 64 bits, so pages times pixels cannot overflow an int here.
  const long long sheetWidth = (long long)l.pagesAcross * printableWidth;
  const long long sheetHeight = (long long)l.pagesDown * printableHeight;
  if (scaleToPage && imageWidth > 0 && imageHeight > 0) {
    l.scaleX = double(sheetWidth) / imageWidth;
    l.scaleY = double(sheetHeight) / imageHeight;
  }
  // The smaller scale wins, which keeps the proportions and the whole image on the sheet. A 2000 x
  // 1000 image on a 1000 x 1000 sheet has scales 0.5 and 1.0: it is drawn 1000 x 500 with offsetY
  // 500 - 250 = 250.
  if (l.scaleX < l.scaleY) {
    l.drawnWidth = int(sheetWidth);
    l.drawnHeight = int(std::trunc(imageHeight * l.scaleX));
    l.offsetX = 0;
    l.offsetY = int(sheetHeight / 2) - l.drawnHeight / 2;
  } else if (l.scaleX > l.scaleY) {
    l.drawnHeight = int(sheetHeight);
    l.drawnWidth = int(std::trunc(imageWidth * l.scaleY));
    l.offsetX = int(sheetWidth / 2) - l.drawnWidth / 2;
    l.offsetY = 0;
  } else {
    // Equal scales, which includes unscaled printing. An image 3000 wide on a sheet 2000 wide gets
    // offsetX 1000 - 1500 = -500, so centring cuts both sides equally.
    l.drawnWidth = int(std::trunc(imageWidth * l.scaleY));
    l.drawnHeight = int(std::trunc(imageHeight * l.scaleX));
    l.offsetX = int(sheetWidth / 2) - l.drawnWidth / 2;
    l.offsetY = int(sheetHeight / 2) - l.drawnHeight / 2;
  }
  // Uncentred images start at the sheet's top left corner, whichever branch ran.
  if (!center) l.offsetX = l.offsetY = 0;
  return l;
}

std::string PrintPageText(bool includeTitle, const std::string& title, bool pageNumbers, int column,
                          int row) {
  // Title "Cells" with numbers on column 2, row 1 gives "Cells  (2/1)". With both options off the
  // text is empty.
  std::string text = includeTitle ? title : std::string();
  if (pageNumbers) text += "  (" + std::to_string(column) + "/" + std::to_string(row) + ")";
  return text;
}

std::string PrintProgressText(int column, int row, long long done, long long total) {
  // A total of zero or less reports 0 instead of dividing; fractions are cut, so 2 of 3 shows 66%.
  const long long percent = total > 0 ? (long long)std::trunc(double(done) / double(total) * 100) : 0;
  return "Printing Page " + std::to_string(column) + ":" + std::to_string(row) + " - " +
         std::to_string(percent) + "%";
}

std::string PrintErrorText(int code) {
  switch (code) {
    case printing::kBadParameter:
      return "BAD_PARAMETER";
    case printing::kMemoryAllocFailed:
      return "MEMORY_ALLOC_FAILED";
    case printing::kMemoryReadFailed:
      return "MEMORY_READ_FAILED";
    case printing::kMemoryWriteFailed:
      return "MEMORY_WRITE_FAILED";
    case printing::kUserAbortOrOtherError:
      return "USER_ABORT_OR_OTHER_ERROR!";
    // PrintImage shows no message for a code that ends up here.
    default:
      return {};
  }
}

// The widgets are children of the window or its group boxes, so Qt deletes them with it. The
// signals are connected after the start values are set, so those values do not run the handlers.
// FormCreate comes last because it fixes the size from the finished layout.
TFormPrintImage::TFormPrintImage(QWidget* parent)
    : QWidget(parent, Qt::Tool), printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
  setObjectName("FormPrintImage");
  setWindowTitle("Print Image");
  // A non-owning pointer; printer_ keeps the object alive as long as the window.
  Printer = printer_.get();

  GroupBoxLayout = new QGroupBox(" Layout ", this);
  GroupBoxLayout->setObjectName("GroupBoxLayout");
  // The pointer is taken by reference so that the helper fills the member itself.
  auto spin = [this](QSpinBox*& s, const char* name) {
    s = new QSpinBox(GroupBoxLayout);
    s->setObjectName(name);
    // Limits only what is typed here; page counts from "Auto page" may be higher.
    s->setRange(1, 8);
    s->setValue(1);
  };
  spin(CSpinEditWidthPages, "CSpinEditWidthPages");
  spin(CSpinEditHeightPages, "CSpinEditHeightPages");
  auto check = [this](QCheckBox*& c, const char* name, const char* text, bool on) {
    c = new QCheckBox(text, GroupBoxLayout);
    c->setObjectName(name);
    c->setChecked(on);
  };
  check(CheckBoxAutopage, "CheckBoxAutopage", "Auto page", false);
  check(CheckBoxCenterOnPage, "CheckBoxCenterOnPage", "Center on page(s)", true);
  check(CheckBoxScale, "CheckBoxScale", "Scale to page", false);
  check(CheckBoxpageNumbers, "CheckBoxpageNumbers", "Page numbers", false);
  check(CheckBoxTitle, "CheckBoxTitle", "Include title", false);
  EditTitle = new QLineEdit(GroupBoxLayout);
  EditTitle->setObjectName("EditTitle");
  auto* grid = new QGridLayout(GroupBoxLayout);
  grid->addWidget(CSpinEditWidthPages, 0, 0);
  grid->addWidget(new QLabel("X", GroupBoxLayout), 0, 1, Qt::AlignCenter);
  grid->addWidget(CSpinEditHeightPages, 0, 2);
  grid->addWidget(new QLabel("___ Pages ___", GroupBoxLayout), 1, 0, 1, 3, Qt::AlignCenter);
  grid->addWidget(CheckBoxAutopage, 2, 0, 1, 3);
  grid->addWidget(CheckBoxCenterOnPage, 3, 0, 1, 3);
  grid->addWidget(CheckBoxScale, 4, 0, 1, 3);
  grid->addWidget(CheckBoxpageNumbers, 5, 0, 1, 3);
  grid->addWidget(CheckBoxTitle, 6, 0, 1, 3);
  grid->addWidget(new QLabel("Title :", GroupBoxLayout), 7, 0);
  grid->addWidget(EditTitle, 7, 1, 1, 2);

  RadioGroupOrientation = new QGroupBox(" Orientation ", this);
  RadioGroupOrientation->setObjectName("RadioGroupOrientation");
  OrientationPortrait = new QRadioButton("Portrait", RadioGroupOrientation);
  OrientationLandscape = new QRadioButton("Landscape", RadioGroupOrientation);
  OrientationLandscape->setChecked(true);
  auto* orientation = new QVBoxLayout(RadioGroupOrientation);
  orientation->addWidget(OrientationPortrait);
  orientation->addWidget(OrientationLandscape);

  BitBtn1 = new QPushButton("Print", this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtnSetup = new QPushButton("Setup", this);
  BitBtnSetup->setObjectName("BitBtnSetup");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtnSetup);

  auto* layout = new QGridLayout(this);
  layout->addWidget(GroupBoxLayout, 0, 0, 2, 1);
  layout->addWidget(RadioGroupOrientation, 0, 1);
  layout->addLayout(buttons, 1, 1, Qt::AlignBottom);

  QObject::connect(BitBtn1, &QPushButton::clicked, [this] { BitBtn1Click(); });
  QObject::connect(BitBtnSetup, &QPushButton::clicked, [this] { BitBtnSetupClick(); });
  QObject::connect(CSpinEditWidthPages, &QSpinBox::valueChanged,
                   [this] { CSpinEditWidthPagesChange(); });
  QObject::connect(CSpinEditHeightPages, &QSpinBox::valueChanged,
                   [this] { CSpinEditHeightPagesChange(); });
  FormCreate();
}

TFormPrintImage::~TFormPrintImage() {
  // Clears the global only if it points to this window, so destroying another instance leaves it
  // valid.
  if (FormPrintImage == this) FormPrintImage = nullptr;
}

void TFormPrintImage::FormCreate() {
  setWindowTitle(QString(vcl::kViewerCaption) + "Print Image");
  // The window keeps its design size.
  adjustSize();
  setFixedSize(sizeHint());
}

void TFormPrintImage::Show() {
  show();
  raise();
}

std::string TFormPrintImage::HandOverPath() {
  return platform::win::privateFile("prswp.bmp");
}

void TFormPrintImage::RemoveHandOver() {
  const std::string file = HandOverPath();
  // An empty path is skipped, and the result of unlink is ignored, so a file that is already gone
  // does no harm.
  if (!file.empty()) ::unlink(file.c_str());
}

// Changed: the window prints its file as often as asked while it is open;
// closed, it is done with the file.
void TFormPrintImage::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  RemoveHandOver();
}

// Going above one page turns scaling on. Going back to one does not turn it off, and the user may
// still clear the box by hand.
void TFormPrintImage::CSpinEditWidthPagesChange() {
  if (CSpinEditWidthPages->value() > 1) CheckBoxScale->setChecked(true);
}

void TFormPrintImage::CSpinEditHeightPagesChange() {
  if (CSpinEditHeightPages->value() > 1) CheckBoxScale->setChecked(true);
}

void TFormPrintImage::BitBtnSetupClick() {
  // The dialog changes the same printer that PrintImage uses, but the page orientation is set
  // again from the radio buttons at each print.
  QPrintDialog dialog(Printer, this);
  vcl::ExecModal(&dialog);
}

// With the window hidden, the hand-over file is removed whatever happened before: printed, failed
// or answered with No.
void TFormPrintImage::BitBtn1Click() {
  if (CSpinEditWidthPages->value() > 1 || CSpinEditHeightPages->value() > 1) {
    const int answer = vcl::MessageBox("Printing multipage images is very slow!\nContinue anyway?",
                                       vcl::kViewerCaption,
                                       vcl::MB_YESNO | vcl::MB_ICONQUESTION | vcl::MB_TOPMOST);
    if (answer == vcl::IDYES) PrintImage();
  } else {
    PrintImage();
  }
  // Changed: a print that the window was not shown for (after a capture) is
  // the only one of its file.
  if (!isVisible()) RemoveHandOver();
}

// Every early return before the window is disabled has nothing to undo. After that point each exit
// must enable the window again, and once the abort dialog exists this is done through finish.
bool TFormPrintImage::PrintImage() {
  int pagesAcross = CSpinEditWidthPages->value();
  int pagesDown = CSpinEditHeightPages->value();
  const bool center = CheckBoxCenterOnPage->isChecked();
  const std::string file = HandOverPath();
  std::error_code ec;
  // A missing file ends the print without a message; the error_code overload keeps exists from
  // throwing.
  if (file.empty() || !std::filesystem::exists(file, ec)) return false;
  printing::Bitmap bitmap;
  if (!bitmap.Load(file)) {
    vcl::ShowMessage("Bad Load");
    return false;
  }
  // Must come before QueryPage, because turning the page changes the printable width and height
  // the layout is computed from.
  Printer->setPageOrientation(OrientationPortrait->isChecked() ? QPageLayout::Portrait
                                                               : QPageLayout::Landscape);
  // Printing to a file never replaces one unasked: without a destination, or
  // when the destination exists (the previous print), the user names the file,
  // offered a free name of the same series.
  if (Printer->outputFormat() == QPrinter::PdfFormat) {
    auto exists = [](const std::string& name) {
      std::error_code error;
      return std::filesystem::exists(name, error);
    };
    std::string proposed = Printer->outputFileName().toStdString();
    // The chosen name stays in the printer, so a second print finds the first one's file there and
    // asks again.
    if (proposed.empty() || exists(proposed)) {
      if (proposed.empty()) proposed = "Image.pdf";
      if (exists(proposed)) proposed = NumberedFileName(proposed, exists);
      vcl::FileDialog dialog;
      dialog.owner = this;
      dialog.kind = vcl::FileDialog::Kind::Save;
      dialog.title = "Print to File";
      dialog.filter = "PDF (*.pdf)|*.PDF";
      dialog.defaultExt = "pdf";
      dialog.fileName = proposed;
      dialog.overwritePrompt = true;
      // Cancelling here leaves the printer's file name unchanged and starts no job.
      if (!dialog.Execute()) return false;
      Printer->setOutputFileName(QString::fromStdString(dialog.fileName));
    }
  }
  const printing::PageInfo page = printing::QueryPage(*Printer);
  const PrintLayout layout =
      ComputePrintLayout(bitmap.Width(), bitmap.Height(), page.printableWidth,
                         page.printableHeight, pagesAcross, pagesDown,
                         CheckBoxAutopage->isChecked(), center, CheckBoxScale->isChecked());
  // "Auto page" may have replaced the spin box values, so the loops below must use the layout's
  // counts.
  pagesAcross = layout.pagesAcross;
  pagesDown = layout.pagesDown;

  // Keeps the user from starting another print or changing the settings while this job runs.
  setEnabled(false);
  printing::PrintJob job(*Printer);
  if (!job.Begin()) {
    bitmap.Free();
    setEnabled(true);
    vcl::ShowMessage("Printer corrupt or not installed!");
    return false;
  }
  // Held in an optional so that finish can destroy it before the function ends. The member points
  // into it and is therefore cleared first.
  std::optional<printing::AbortDialog> abortDialog(std::in_place, this);
  abortDialog->Show();
  AbortDialog = &*abortDialog;
  // The abort dialog is gone before any closing message shows.
  auto finish = [this, &abortDialog] {
    AbortDialog = nullptr;
    abortDialog.reset();
    CurrentColumn = CurrentRow = 0;
    setEnabled(true);
  };
  QPainter& painter = job.Painter();
  QFont font("Arial");
  // Ten points in device pixels: at 600 pixels per inch, 10 * 600 / 72 = 83. The lower bound keeps
  // the size valid, as Qt needs a pixel size above zero.
  font.setPixelSize(std::max(1, 10 * page.pixelsPerInchY / 72));
  const printing::Rect clip{0, 0, page.printableWidth, page.printableHeight};
  // Pages come out row by row: a 2 x 2 job prints 1:1, 2:1, 1:2, 2:2 as column:row.
  for (int row = 1; row <= pagesDown; ++row) {
    for (int column = 1; column <= pagesAcross; ++column) {
      CurrentColumn = column;
      CurrentRow = row;
      const std::string text = PrintPageText(CheckBoxTitle->isChecked(),
                                             EditTitle->text().toStdString(),
                                             CheckBoxpageNumbers->isChecked(), column, row);
      abortDialog->SetText("Printing " + text);
      // Catches a Cancel between pages; during a page the progress callback looks for it.
      if (abortDialog->CancelPressed()) {
        bitmap.Free();
        job.Abort();
        finish();
        vcl::ShowMessage("Printing Aborted!");
        return false;
      }
      // Paired with restore on both ways out of the page, otherwise the origin shift would add up
      // from page to page.
      painter.save();
      painter.translate(page.originX, page.originY);
      painter.setClipRect(0, 0, page.printableWidth, page.printableHeight);
      // The destination is the full drawn image, moved left and up by the pages already covered.
      // With offsetX 0, a printable width of 2000 and a drawn width of 4000, column 2 starts at
      // -2000 and shows the right half.
      const int rc = printing::DrawBitmap(
          painter,
          {PrintTileX(layout, column, page.printableWidth),
           PrintTileY(layout, row, page.printableHeight), layout.drawnWidth, layout.drawnHeight},
          {0, 0, bitmap.Width(), bitmap.Height()}, bitmap, clip,
          [this](long long done, long long total) { return PrintProgressCallback(done, total); });
      // Only negative results count as failure; the painter state is restored before the job is
      // aborted.
      if (rc < 0) {
        painter.restore();
        job.Abort();
        bitmap.Free();
        finish();
        const std::string error = PrintErrorText(rc);
        if (!error.empty()) vcl::ShowMessage(error);
        return false;
      }
      // Drawn after the image so that the text lies on top of it.
      painter.setFont(font);
      painter.setPen(Qt::black);
      painter.drawText(QRect(0, 0, page.printableWidth, page.printableHeight),
                       Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(text));
      painter.restore();
      // A new page is started only between pages; one after the last would add an empty sheet.
      if (!(row == pagesDown && column == pagesAcross)) job.NewPage();
    }
  }
  bitmap.Free();
  // The job can still fail while closing, so its result decides the return value.
  const bool ended = job.End();
  finish();
  if (!ended) vcl::ShowMessage("Printer corrupt or not installed!");
  return ended;
}

int TFormPrintImage::PrintProgressCallback(long long done, long long total) {
  // Without a running job's dialog the answer is stop.
  if (!AbortDialog) return 0;
  AbortDialog->SetText(PrintProgressText(CurrentColumn, CurrentRow, done, total));
  // Read before OnProgress runs, so a Cancel pressed inside that hook takes effect at the next
  // check.
  const bool stop = AbortDialog->CancelPressed();
  if (OnProgress) OnProgress(done, total);
  return stop ? 0 : 1;
}
