// TFormMain: saving, copying and printing the live image (a snapshot of
// PreviewRgbBuffer), and the viewer's minimal BMP writer.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QToolButton>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/win/Errors.h"
#include "platform/win/Paths.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Unitdicom.h"
#include "viewer/still/Unitftp.h"
#include "viewer/still/Unitprintimage.h"
#include "viewer/still/Unitsavequality.h"
#include "viewer/still/Unitsuperimage.h"
#include "viewer/still/Unitworkingjpeg2000.h"
#include "viewer/still/Unitwrapsaj2k.h"

namespace {

// Saving, copying and printing all pass the live buffer through SaveSnapshotFile, which works on a
// copy, turns it top-down if needed, adds the scale bar and picks a writer by file extension. Copy
// and print go through an intermediate file, while saving asks for a name first. Failures are
// recorded along the way, so save and print clear the old record before they start and report it
// afterwards. WriteBitmapFile is a separate writer that builds the BMP bytes itself.
constexpr const char* kSnapshotFilter =
    "Windows Bitmap (*.bmp)|*.BMP|JPEG (*.jpg)|*.JPG|JPEG 2000(*.jp2)|*.JP2|TIFF "
    "(*.tif)|*.TIF|DICOM (*.dcm)|*.DCM";

// The JPEG quality the quality window leaves in the settings (40 when absent).
int AskJpegQuality() {
  // The modal call returns only when the window is closed, so the setting read next already holds
  // the user's choice. Without the window the stored quality is used unasked.
  if (FormSaveQuality) vcl::ExecModal(FormSaveQuality);
  return TFormRegistry::ReadIntegerDef("QualityJPEG", 40);
}

// The still-image window's scale bar, at size factor 1, drawn into the copy.
void InsertSnapshotScaleBar(BYTE* image, unsigned width, unsigned height, unsigned bitsPerPixel,
                            float magnification) {
  // The bar is drawn only into 24-bit images; other depths pass through unchanged.
  if (FormSuperImage && bitsPerPixel == 24)
    FormSuperImage->InsertScaleBarInto(image, int(width), int(height), 1, magnification);
}

// The live image's rows are bottom-up except in the raw mosaic mode; the files
// get them top-down either way.
bool SnapshotFlip() {
  return !PreviewDisplay.TopDown;
}

// Returns the extension with its dot and in its original case. A dot before the last slash belongs
// to a folder: "/a.b/pic" gives an empty string, "/a.b/pic.tif" gives ".tif".
std::string Extension(const std::string& fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  const std::size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot);
}

}  // namespace

void TFormMain::BuildSnapshotMenus() {
  auto item = [this](QAction*& target, const char* name, const char* caption, const char* key) {
    target = new QAction(QString::fromUtf8(caption), this);
    target->setObjectName(name);
    if (key) target->setShortcut(QKeySequence(QString::fromUtf8(key)));
    // Each action goes directly before Exit, so the items appear in the order of the calls below,
    // and the separator added after them lands between them and Exit.
    File1->insertAction(Exit1, target);
  };
  item(SavePreview1, "SavePreview1", "Save Image", nullptr);
  item(CopyToClipboard, "CopyToClipboard", "Copy Image to Clipboard", "Ctrl+C");
  item(Print1, "Print1", "Print  Image", "Ctrl+P");
  item(PrintImage1, "PrintImage1", "Print Image", nullptr);
  PrintImage1->setVisible(false);
  File1->insertSeparator(Exit1);
  QObject::connect(SavePreview1, &QAction::triggered, [this] { SavePreview1Click(); });
  QObject::connect(CopyToClipboard, &QAction::triggered, [this] { CopyToClipboardClick(); });
  QObject::connect(Print1, &QAction::triggered, [this] { Print1Click(); });
  QObject::connect(PrintImage1, &QAction::triggered, [this] { PrintImage1Click(); });
  SnapShot1 = Enginnering1->addAction("SnapShot");
  SnapShot1->setObjectName("SnapShot1");
  QObject::connect(SnapShot1, &QAction::triggered, [this] { SnapShot1Click(); });
  // Settings > "FTP" shows the FTP client window.
  if (FTP1) QObject::connect(FTP1, &QAction::triggered, this, &TFormMain::FTP1Click);
  if (ToolButtonSaveSnapshot)
    QObject::connect(ToolButtonSaveSnapshot, &QToolButton::clicked,
                     [this] { ToolButtonSaveSnapshotClick(); });
  if (ToolButtonPrintSnapshot)
    QObject::connect(ToolButtonPrintSnapshot, &QToolButton::clicked,
                     [this] { ToolButtonPrintSnapshotClick(); });
  SaveDialogPic.kind = vcl::FileDialog::Kind::Save;
  SaveDialogPic.owner = this;
}

void TFormMain::ToolButtonSaveSnapshotClick() {
  // Triggers the menu action instead of calling the handler, so the button follows whatever is
  // connected to that action.
  SavePreview1->trigger();
}

void TFormMain::ToolButtonPrintSnapshotClick() {
  Print1->trigger();
}

void TFormMain::FTP1Click() {
  if (FormFTP) FormFTP->Show();
}

// Writes the lowest byte first: 300 with a count of 2 gives the bytes 44 and 1. The caller must
// provide room for count bytes.
void TFormMain::StoreLittleEndian(BYTE* p, int value, int count) {
  auto v = std::uint32_t(value);
  for (int i = 0; i < count; ++i) {
    p[i] = BYTE(v & 0xFF);
    v >>= 8;
  }
}

// Expects rows packed without padding and writes them in the order given. The stored height is
// positive, which in a BMP means bottom-up, so the first row of the buffer is shown at the bottom.
bool TFormMain::WriteBitmapFile(unsigned bitsPerPixel, const std::string& fileName,
                                const BYTE* buffer, int width, int height) {
  if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24) return false;
  if (!buffer || width <= 0 || height <= 0) return false;
  const std::uint64_t rowBytes = std::uint64_t(width) * bitsPerPixel / 8;
  // BMP rows are padded to a multiple of four bytes. Five pixels at 24 bits take 15 bytes and are
  // stored as 16.
  const std::uint64_t rowSize = (rowBytes + 3) / 4 * 4;
  const std::uint64_t paletteSize = bitsPerPixel == 8 ? 1024 : 0;
  const std::uint64_t imageSize = rowSize * std::uint64_t(height);
  // The sizes are computed in 64 bits and checked here, because they are cast to int for the
  // header below.
  if (54 + paletteSize + imageSize > 0x7FFFFFFFull) return false;
  // Starts zeroed, so fields that are not stored below, such as the compression type, stay 0. With
  // the palette the pixels begin at 54 + 1024 = 1078.
  std::vector<BYTE> header(std::size_t(54 + paletteSize), 0);
  BYTE* h = header.data();
  h[0] = 'B';
  h[1] = 'M';
  StoreLittleEndian(h + 2, int(54 + paletteSize + imageSize), 4);
  StoreLittleEndian(h + 10, int(54 + paletteSize), 4);
  StoreLittleEndian(h + 14, 40, 4);
  StoreLittleEndian(h + 18, width, 4);
  StoreLittleEndian(h + 22, height, 4);
  StoreLittleEndian(h + 26, 1, 2);
  StoreLittleEndian(h + 28, int(bitsPerPixel), 2);
  StoreLittleEndian(h + 34, int(imageSize), 4);
  if (bitsPerPixel == 8) {
    StoreLittleEndian(h + 46, 256, 4);
    StoreLittleEndian(h + 50, 256, 4);
    for (int i = 0; i < 256; ++i) {
      BYTE* entry = h + 54 + 4 * i;
      // Equal blue, green and red give a grey ramp, so each 8-bit pixel value shows as its own
      // brightness.
      entry[0] = entry[1] = entry[2] = BYTE(i);
    }
  }
  // Written under a temporary name: a failed write leaves no partial file.
  platform::win::AtomicFile file(fileName);
  if (file.open() != ERROR_SUCCESS) return false;
  if (file.write(header) != ERROR_SUCCESS) return false;
  // One row buffer is reused. Only the first rowBytes are overwritten each time, so the padding at
  // its end stays zero.
  std::vector<BYTE> row(std::size_t(rowSize), 0);
  for (int y = 0; y < height; ++y) {
    std::memcpy(row.data(), buffer + std::uint64_t(y) * rowBytes, std::size_t(rowBytes));
    if (file.write(row) != ERROR_SUCCESS) return false;
  }
  return file.commit() == ERROR_SUCCESS;
}

// Writes one image through a private copy, so the flip and the scale bar never alter the caller's
// buffer. Rows must be packed without padding. Extensions are compared in lower case, so ".JPG"
// counts as unknown.
bool TFormMain::SaveSnapshotFile(const std::string& fileName, const BYTE* buffer, unsigned width,
                                 unsigned height, unsigned bitsPerPixel, int quality, int dpi,
                                 bool flip) {
  if (!buffer || width == 0 || height == 0 || bitsPerPixel == 0) {
    // The reason is recorded so that a caller using ReportWriteFailure has something to show.
    platform::win::recordWriteFailure("there is no image to save");
    return false;
  }
  const std::size_t rowSize = std::size_t(width) * bitsPerPixel / 8;
  std::vector<BYTE> copy;
  try {
    copy.resize(rowSize * height);
  } catch (const std::bad_alloc&) {
    platform::win::recordWriteFailure(ENOMEM);
    return false;
  }
  if (flip) {
    // With three rows, output rows 0, 1 and 2 come from source rows 2, 1 and 0.
    for (unsigned y = 0; y < height; ++y)
      std::memcpy(copy.data() + std::size_t(y) * rowSize,
                  buffer + std::size_t(height - 1 - y) * rowSize, rowSize);
  } else {
    std::memcpy(copy.data(), buffer, copy.size());
  }
  // Drawn after the flip, so the bar is placed on rows that are already in their final order.
  if (TFormRegistry::ReadIntegerDef("MagCalInsert", 0) != 0)
    InsertSnapshotScaleBar(copy.data(), width, height, bitsPerPixel, CurrentMagnification);
  const std::string extension = Extension(fileName);
  const int w = int(width), h = int(height), bits = int(bitsPerPixel);
  // Handled before the WrapSAJ2k check because DICOM files are written by FormDICOM and do not
  // need that library object.
  if (extension == ".dcm")
    return FormDICOM && FormDICOM->SaveDicomFile(bits, fileName, copy.data(), w, h);
  if (!WrapSAJ2k) {
    platform::win::recordWriteFailure("the image library is not available");
    return false;
  }
  if (extension == ".tif")
    return WrapSAJ2k->WriteTiff(fileName, copy.data(), bits, w, h, quality, dpi);
  if (extension == ".bmp") return WrapSAJ2k->WriteBmp(fileName, copy.data(), bits, w, h, dpi);
  if (extension == ".jp2") {
    // A quality of 0 means the user is asked. JPEG below asks in every case, and TIFF passes the
    // value on unchanged.
    if (quality == 0) quality = J2kQualityFromSetting(AskJpegQuality());
    const bool written = WrapSAJ2k->WriteJ2K(fileName, copy.data(), bits, w, h, quality, dpi);
    // Called whether or not the write succeeded, so the working window is stopped after a failure
    // too.
    if (FormWorkingJPEG2000) FormWorkingJPEG2000->StopWorking();
    return written;
  }
  if (extension == ".jpg")
    return WrapSAJ2k->WriteJpeg(fileName, copy.data(), bits, w, h, AskJpegQuality(), dpi);
  platform::win::recordWriteFailure("unknown file type " + extension);
  return false;
}

void TFormMain::SavePreview1Click() {
  vcl::FileDialog& dialog = SaveDialogPic;
  dialog.title = "Save Snapshot as";
  dialog.fileName = TFormRegistry::ReadStringDef("FileSaveName", "Snapshot.bmp");
  dialog.filter = kSnapshotFilter;
  dialog.filterIndex = TFormRegistry::ReadIntegerDef("FileFilterIndex", 1);
  if (!dialog.Execute()) return;
  // Remembered as soon as the dialog is accepted, so the choice is kept even if the user then
  // declines the file name. The final name replaces it further down.
  TFormRegistry::WriteInteger("FileFilterIndex", dialog.filterIndex);
  TFormRegistry::WriteString("FileSaveName", dialog.fileName);
  std::string fileName = dialog.fileName;
  // The filter index counts from 1 in the order of kSnapshotFilter, so a new format must be added
  // there, in StillFileExtension and in this range. The extension is forced before the unique-name
  // step, which then sees the real name.
  if (dialog.filterIndex >= 1 && dialog.filterIndex <= 5)
    fileName = ForceExtension(fileName, StillFileExtension(dialog.filterIndex));
  if (FormSuperImage) {
    bool declined = false;
    fileName = FormSuperImage->MakeUniqueFileName(fileName, declined, false);
    if (declined) return;
  }
  TFormRegistry::WriteString("FileSaveName", fileName);
  platform::win::clearWriteFailure();
  // A negative size becomes 0 and is refused by SaveSnapshotFile; cast directly to unsigned, -1
  // would turn into 4294967295.
  if (!SaveSnapshotFile(fileName, PreviewRgbBuffer, unsigned(std::max(ImageWidth, 0)),
                        unsigned(std::max(ImageHeight, 0)), 24, 0, 0, SnapshotFlip()))
    vcl::ReportWriteFailure(fileName);
  if (PlaySoundwhenimagesavedoropened1 && PlaySoundwhenimagesavedoropened1->isChecked())
    PlayEventSound(4, true);
}

void TFormMain::CopyToClipboardClick() {
  bool copied = false;
  const std::string file = TFormSuperImage::ClipboardHandOverPath();
  if (!file.empty() &&
      SaveSnapshotFile(file, PreviewRgbBuffer, unsigned(std::max(ImageWidth, 0)),
                       unsigned(std::max(ImageHeight, 0)), 24, 0, 0, SnapshotFlip())) {
    // The image is read back fully into memory, so the file can be removed before the clipboard
    // gets the image. The removal takes an error code and does not throw if it fails.
    QImage image(QString::fromStdString(file), "BMP");
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (!image.isNull() && QApplication::clipboard()) {
      QApplication::clipboard()->setImage(image);
      copied = true;
    }
  }
  if (!copied) vcl::ShowMessage("Failed to copy image to clipboard!");
  if (PlaySoundwhenimagegrabbed1 && PlaySoundwhenimagegrabbed1->isChecked())
    PlayEventSound(2, true);
}

void TFormMain::Print1Click() {
  // Only a file that was written is printed.
  if (ImageWidth <= 0 || ImageHeight <= 0) {
    vcl::MessageBox("The image could not be written for printing.", vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
    return;
  }
  platform::win::clearWriteFailure();
  const std::string file = TFormPrintImage::HandOverPath();
  if (file.empty() ||
      !SaveSnapshotFile(file, PreviewRgbBuffer, unsigned(ImageWidth), unsigned(ImageHeight), 24,
                        0, 0, SnapshotFlip())) {
    // Without a hand-over path there is no real name to report, so a plain file name stands in.
    vcl::ReportWriteFailure(file.empty() ? std::string("prswp.bmp") : file);
    return;
  }
  if (FormPrintImage) FormPrintImage->Show();
}

// Opens the print window without writing a new snapshot first, unlike Print1Click.
void TFormMain::PrintImage1Click() {
  if (FormPrintImage) FormPrintImage->Show();
}

void TFormMain::SnapShot1Click() {
  // Shown through the window's switch, so that its menu checks and setting follow.
  ShowSnapshotToolbar(true);
}
