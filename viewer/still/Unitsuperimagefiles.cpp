// TFormSuperImage: opening and saving the still image, unique file names, and
// the TWAIN, print and FTP hand-over files.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QLineEdit>
#include <algorithm>
#include <string>

#include "common/TwainMailbox.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Errors.h"
#include "platform/win/Paths.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Stilllaterforms.h"
#include "viewer/still/Unitftp.h"
#include "viewer/still/Unitprintimage.h"
#include "viewer/still/Unitremotefilename.h"
#include "viewer/still/Unitfiltertest.h"
#include "viewer/still/Unitdicom.h"
#include "viewer/still/Unitsavequality.h"
#include "viewer/still/Unitsuperimage.h"
#include "viewer/still/Unitworkingjpeg2000.h"
#include "viewer/still/Unitwrapsaj2k.h"

namespace {

// Moves the still image between HighResImageBuffer and files: saving and opening through dialogs,
// and writing temporary files for TWAIN, printing and FTP. SaveImage first settles a path and a
// type by one of three routes (TWAIN, dialog or upload), then a single switch writes the 24-bit
// image, and an upload follows only a successful write. These type numbers double as the dialog's
// filter index, so 3 means JPEG 2000 both here and in the stored FileFilterIndex. Names, the
// filter index and the JPEG quality pass from one call to the next through the registry settings.
enum FileType { kNone = 0, kBmp = 1, kJpeg = 2, kJ2k = 3, kTiff = 4, kDicom = 5 };

// unlink() never removes a folder that holds the name.
void RemoveHandOverFile(const std::string& path) {
  // An empty path stands for a hand-over file that has no usable place, so there is nothing to
  // remove.
  if (!path.empty()) ::unlink(path.c_str());
}

bool FileExists(const std::string& name) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link whose target is gone still counts as a
  // taken name.
  return ::lstat(name.c_str(), &st) == 0;
}

std::string FileNameOnly(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // "/a/b/x.jp2" gives "x.jp2"; a path without a slash is returned whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Checked(QAction* TFormMain::*item) {
  // A missing main window or menu item counts as unchecked. Code that runs after a true result may
  // therefore use FormMain without a test of its own.
  return FormMain && FormMain->*item && (FormMain->*item)->isChecked();
}

// The JPEG quality the quality window leaves in the settings.
int AskQuality() {
  // The window runs to its end before the setting is read back, so a quality chosen now applies to
  // this save. If no quality is stored, 40 is used.
  if (FormSaveQuality) vcl::ExecModal(FormSaveQuality);
  int quality = 0;
  return TFormRegistry::ReadInteger("QualityJPEG", quality) ? quality : 40;
}

}  // namespace

// ---- Pure helpers --------------------------------------------------------------------------

std::string_view StillFileExtension(int filterIndex) {
  switch (filterIndex) {
    case kJpeg:
      return ".jpg";
    case kJ2k:
      return ".jp2";
    case kTiff:
      return ".tif";
    case kDicom:
      return ".dcm";
    default:
      // Type 1 and every number outside the list give the bitmap extension.
      return ".bmp";
  }
}

std::string ForceExtension(std::string_view fileName, std::string_view extension) {
  // Only a dot behind the last slash starts an extension: "/a.b/scan" with ".jpg" becomes
  // "/a.b/scan.jpg", while "scan.tif" becomes "scan.jpg". A name that already has the extension
  // comes out unchanged, so SaveImage can apply this twice to one name.
  const std::size_t slash = fileName.find_last_of('/');
  const std::size_t dot = fileName.find_last_of('.');
  std::string out(fileName);
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
    out.resize(dot);
  out.append(extension);
  return out;
}

std::optional<std::string> FtpRemoteName(std::string_view typed, std::string_view localExtension) {
  // A name of one character or none is refused; the caller gets nullopt and does not upload.
  if (typed.size() <= 1) return std::nullopt;
  // FTP commands are lines of text, so a line break inside the name would end the command early.
  // The unsigned type keeps the bytes of UTF-8 letters from turning negative and being refused as
  // control characters.
  for (unsigned char c : typed)
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  // Both kinds of slash end a folder part, so "C:\pics\a.bmp" is cut to "a.bmp" and finally
  // becomes "a.jpg".
  const std::size_t slash = typed.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? typed : typed.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  // A dot in first place belongs to the name and is kept: ".abc" becomes ".abc.jpg".
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  // This runs after the cut, which can itself leave only dots: "..." has become ".." by now. Typed
  // text that ends in a slash arrives here empty.
  if (name.empty() || name == "." || name == ".." || name.find_first_not_of('.') == std::string_view::npos)
    return std::nullopt;
  return std::string(name) + std::string(localExtension);
}

// ---- Hand-over files -----------------------------------------------------------------------

std::string TFormSuperImage::TwainHandOverPath() {
  // SaveImage reads an empty result as a temp folder that could not be made.
  return platform::win::mapWindowsPath("\\temp\\twswp.bmp");
}

std::string TFormSuperImage::TwainTakenPath() {
  return platform::win::mapWindowsPath("\\temp\\twswp-taken.bmp");
}

std::string TFormSuperImage::PrintHandOverPath() {
  return platform::win::privateFile("prswp.bmp");
}

std::string TFormSuperImage::FtpHandOverPath() {
  return platform::win::privateFile("filetoftp.jpg");
}

std::string TFormSuperImage::ClipboardHandOverPath() {
  return platform::win::privateFile("cb.bmp");
}

void TFormSuperImage::RemoveHandOverFiles(bool sourceAskedToClose) {
  // These four are removed in every case; only the offered TWAIN bitmap below depends on the state
  // of the mailbox.
  for (const std::string& path : {PrintHandOverPath(), FtpHandOverPath(), ClipboardHandOverPath(),
                                  TwainTakenPath()})
    RemoveHandOverFile(path);
  // A source takes an offered bitmap whenever it sees the offer, also after
  // the viewer has ended, so an offered bitmap stays. A source that asks the
  // viewer to close has taken its image or given it up: its offer goes.
  const int ready = MailboxValue(TwainAcquireState::ImageReady);
  // The offer is withdrawn before the state is read again below, so that the same call can also
  // remove the bitmap.
  if (sourceAskedToClose)
    TFormRegistry::ReplaceInteger("TwainAcquire", ready, MailboxValue(TwainAcquireState::Idle));
  // A state that was never stored reads as 0; any state other than ready lets the file go.
  if (TFormRegistry::ReadIntegerDef("TwainAcquire", 0) != ready)
    RemoveHandOverFile(TwainHandOverPath());
}

// ---- Unique names --------------------------------------------------------------------------

std::string TFormSuperImage::MakeUniqueFileName(const std::string& fileName, bool& declined,
                                                bool silent) {
  // Callers may reuse their variable, so an answer from an earlier call must not linger in it.
  declined = false;
  if (!FileExists(fileName)) return fileName;
  // FileExists is handed over as the test with which the numbering looks for a free name.
  const std::string candidate = NumberedFileName(fileName, FileExists);
  // Without the menu option, or in a silent call, the numbered name is taken without a question.
  if (Checked(&TFormMain::PromptWhenRenamingFiles1) && !silent) {
    const int answer = vcl::MessageBox("File " + fileName + " exists,\nsave as " + candidate + " ?",
                                       vcl::kViewerCaption,
                                       vcl::MB_TOPMOST | vcl::MB_ICONQUESTION | vcl::MB_YESNO);
    if (answer != vcl::IDYES) {
      // The name returned here belongs to an existing file, so the caller must look at declined
      // before writing to it.
      declined = true;
      return fileName;
    }
  }
  return candidate;
}

// ---- Save ----------------------------------------------------------------------------------

bool TFormSuperImage::SaveImage(bool withDialog, bool twainHandOver) {
  int type = kNone;
  // No dialog means upload, unless the TWAIN branch below switches it off: (true, false) asks for
  // a name, (false, false) uploads, and a true twainHandOver wins over both.
  bool upload = !withDialog;
  std::string fileName;
  std::string remoteName;

  if (twainHandOver) {
    // No drive letters here: the hand-over folder is the private folder.
    TFormRegistry::WriteString("TwainDrive", "");
    upload = false;
    fileName = TwainHandOverPath();
    type = kBmp;
    if (fileName.empty()) {
      vcl::MessageBox("Cannot create \\temp directory.", vcl::kViewerCaption,
                      vcl::MB_TOPMOST | vcl::MB_ICONERROR);
      return false;
    }
  } else if (withDialog) {
    SaveDialog1.title = "Save Image as";
    SaveDialog1.fileName = TFormRegistry::ReadStringDef("HiResFileSaveName", "OutputImage");
    SaveDialog1.filter = StillFileFilter;
    SaveDialog1.filterIndex = TFormRegistry::ReadIntegerDef("FileFilterIndex", 1);
    bool declined = false;
    // The silent call only changes the suggestion shown in the dialog. The final name is checked
    // again below, because the user may type another name or pick another type.
    if (Checked(&TFormMain::Autosuggestfilename1))
      SaveDialog1.fileName = MakeUniqueFileName(SaveDialog1.fileName, declined, true);
    // With this option on, no dialog appears, and the stored name and filter index decide the
    // file.
    if (!Checked(&TFormMain::InvenFileNameWhenSavingImage1)) {
      if (!SaveDialog1.Execute()) {
        // Cancelling also resets the remembered name, so the next dialog starts from the default
        // suggestion.
        TFormRegistry::WriteString("HiResFileSaveName", "OutputImage");
        return false;
      }
      TFormRegistry::WriteInteger("FileFilterIndex", SaveDialog1.filterIndex);
      TFormRegistry::WriteString("HiResFileSaveName", SaveDialog1.fileName);
    }
    // The index may come straight from the settings; 0 becomes 1 and 9 becomes 5, so the switch
    // below has a case for it.
    type = std::clamp(SaveDialog1.filterIndex, int(kBmp), int(kDicom));
    // The extension is set before the search for a free name, since the file actually written must
    // be the one that is checked: "scan" with type 2 is looked up as "scan.jpg".
    fileName = ForceExtension(SaveDialog1.fileName, StillFileExtension(type));
    fileName = MakeUniqueFileName(fileName, declined, false);
    if (declined) return false;
    TFormRegistry::WriteString("HiResFileSaveName", fileName);
  }

  if (upload) {
    if (!FormRemoteFileName || FormRemoteFileName->ShowModal() != QDialog::Accepted) return false;
    fileName = FtpHandOverPath();
    // An upload is a JPEG whatever the stored filter index says, which is why the remote name gets
    // ".jpg" too.
    type = kJpeg;
    const std::optional<std::string> name =
        FtpRemoteName(FormRemoteFileName->EditRemFileName->text().toStdString(), ".jpg");
    if (!name) return false;
    if (fileName.empty()) {
      vcl::ReportWriteFailure("filetoftp.jpg");
      return false;
    }
    remoteName = *name;
  }

  bool result = false;
  const int width = HighResImageWidth;
  const int height = HighResImageHeight;
  // Without an image or a codec wrapper nothing is written or reported; result stays false, which
  // also stops the upload below.
  if (HighResImageBuffer && width > 0 && height > 0 && WrapSAJ2k) {
    // Cleared before the write, so that the report further down does not show a failure left by an
    // earlier file.
    platform::win::clearWriteFailure();
    switch (type) {
      case kDicom:
        fileName = ForceExtension(fileName, ".dcm");
        result = FormDICOM && FormDICOM->SaveDicomFile(24, fileName, HighResImageBuffer, width, height);
        break;
      case kTiff:
        fileName = ForceExtension(fileName, ".tif");
        result = WrapSAJ2k->WriteTiff(fileName, HighResImageBuffer, 24, width, height, 0,
                                      HighResImageDpi);
        break;
      case kBmp:
        fileName = ForceExtension(fileName, ".bmp");
        result = WrapSAJ2k->WriteBmp(fileName, HighResImageBuffer, 24, width, height,
                                     HighResImageDpi);
        break;
      case kJ2k: {
        fileName = ForceExtension(fileName, ".jp2");
        // StartWorking and StopWorking form a pair around the encoding; a new exit between them
        // would leave the progress window working.
        if (FormWorkingJPEG2000) FormWorkingJPEG2000->StartWorking(FileNameOnly(fileName), this);
        // The setting is on the JPEG scale and has to be converted for the JPEG 2000 writer.
        const int quality = J2kQualityFromSetting(AskQuality());
        result = WrapSAJ2k->WriteJ2K(fileName, HighResImageBuffer, 24, width, height, quality,
                                     HighResImageDpi);
        if (FormWorkingJPEG2000) FormWorkingJPEG2000->StopWorking();
        break;
      }
      case kJpeg: {
        fileName = ForceExtension(fileName, ".jpg");
        const int quality = AskQuality();
        result = WrapSAJ2k->WriteJpeg(fileName, HighResImageBuffer, 24, width, height, quality,
                                      HighResImageDpi);
        break;
      }
      default:
        break;
    }
    if (!result) vcl::ReportWriteFailure(fileName);
  }
  // Only a copy that was written is uploaded; the result is the upload's.
  // Changed: the local copy goes once the upload is over.
  if (upload) {
    // The destructor removes the local copy when this block ends, whether the upload worked,
    // failed or never started. The struct holds a reference, so fileName has to outlive it, as it
    // does in the enclosing function.
    struct RemoveCopy {
      const std::string& path;
      ~RemoveCopy() { RemoveHandOverFile(path); }
    } removeCopy{fileName};
    // The order matters: a failed write stops the chain before the upload window is asked.
    result = result && FormFTP && FormFTP->UploadFile(fileName, remoteName);
  }
  if (Checked(&TFormMain::PlaySoundwhenimagesavedoropened1)) FormMain->PlayEventSound(4, true);
  return result;
}

// ---- Open ----------------------------------------------------------------------------------

bool TFormSuperImage::OpenImage() {
  OpenDialog1.title = "Load Image from";
  OpenDialog1.fileName = TFormRegistry::ReadStringDef("HiResFileOpenName", "InputImage");
  OpenDialog1.filter = StillFileFilter;
  // SaveImage uses the same setting, so a type chosen for saving is preselected for opening and
  // the other way round.
  OpenDialog1.filterIndex = TFormRegistry::ReadIntegerDef("FileFilterIndex", 1);
  if (!OpenDialog1.Execute()) return false;
  TFormRegistry::WriteInteger("FileFilterIndex", OpenDialog1.filterIndex);
  TFormRegistry::WriteString("HiResFileOpenName", OpenDialog1.fileName);
  const std::string& name = OpenDialog1.fileName;
  if (!HighResImageBuffer || !WrapSAJ2k) return false;

  // These go to the readers by address, holding the buffer's size and the largest dimensions.
  // Afterwards width and height are used as those of the loaded image.
  int size = int(HighResImageBufferSize);
  int width = MaxImageWidth;
  int height = MaxImageHeight;
  int dpi = 0;
  bool ok = false;
  // The detected type picks the reader; the filter chosen in the dialog has no say in it.
  switch (WrapSAJ2k->GuessFileType(name)) {
    case 1:
      ok = WrapSAJ2k->ReadBmp(name, HighResImageBuffer, &size, 24, &width, &height, &dpi);
      break;
    case 3:
      ok = WrapSAJ2k->ReadJpeg(name, HighResImageBuffer, &size, 24, &width, &height, &dpi);
      // The resolution of a JPEG comes from a separate call, so whatever ReadJpeg left in dpi is
      // dropped first.
      dpi = 0;
      if (ok) WrapSAJ2k->GetJpegDpi(name, &dpi);
      break;
    case 6:
      ok = WrapSAJ2k->ReadTiff(name, HighResImageBuffer, &size, 24, &width, &height, &dpi);
      break;
    case 17:
      ok = WrapSAJ2k->ReadJ2K(name, HighResImageBuffer, &size, 24, &width, &height, &dpi);
      break;
    default:
      // DICOM has no case of its own above, so the file name decides whether the DICOM reader gets
      // a try.
      if (name.find(".dcm") == std::string::npos) {
        vcl::MessageBox("Sorry, this file format can't be opened!", vcl::kViewerCaption,
                        vcl::MB_TOPMOST | vcl::MB_ICONERROR);
        return false;
      }
      dpi = 0;
      ok = FormDICOM && FormDICOM->LoadDicomFile(name, HighResImageBuffer, &size, 24, &width, &height);
      break;
  }
  if (!ok) return false;
  // The undo copies keep the image before, with its own size.
  SetStillImageSize(width, height);
  RefreshImage();
  // 0 means the file gave no resolution; the one already set then stays.
  if (dpi != 0) HighResImageDpi = dpi;
  return true;
}

// ---- Print ---------------------------------------------------------------------------------

bool TFormSuperImage::WritePrintHandOver() {
  if (!HighResImageBuffer || !WrapSAJ2k) return false;
  platform::win::clearWriteFailure();
  const std::string path = PrintHandOverPath();
  const bool written =
      !path.empty() && WrapSAJ2k->WriteBmp(path, HighResImageBuffer, 24, HighResImageWidth,
                                           HighResImageHeight, HighResImageDpi);
  // With an empty path there is no name to show, so the bare file name goes into the message.
  if (!written) vcl::ReportWriteFailure(path.empty() ? std::string("prswp.bmp") : path);
  return written;
}

void TFormSuperImage::PrintImage1Click() {
  // The print window opens only after the bitmap has been written, so a failed write does not lead
  // to a print of an older one.
  if (WritePrintHandOver() && FormPrintImage) FormPrintImage->Show();
}
