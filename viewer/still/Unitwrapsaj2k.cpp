/*
 * Reads and writes BMP, JPEG, TIFF and JPEG 2000 files through two image libraries whose functions
 * are looked up by name. The public calls for one format are thin wrappers around WriteImage and
 * ReadImage, which load the libraries, fetch the exports, run the codec and unload again. The
 * library handles and the last resolution are module state shared by all calls, so the operations
 * must not overlap or nest. Scope guards do the clean-up on each early return, in reverse order of
 * declaration. Callers keep pixels as B, G, R, and the red and blue bytes are exchanged around the
 * codecs that want the other order.
 */
#include "viewer/still/Unitwrapsaj2k.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/imagefiles/PixelOrder.h"
#include "platform/vcl/Hyperlabel.h"
#include "platform/win/Errors.h"
#include "platform/win/Paths.h"
#include "viewer/frame/Unitregistry.h"

namespace imf = platform::imagefiles;

TWrapSAJ2k* WrapSAJ2k = nullptr;

namespace {

// Module state of the binding, as the libraries leave it after each operation.
imf::LibraryHandle HandleIS3 = 0;
imf::LibraryHandle HandleSAJ2K = 0;
// Passed to the encoders and filled by the header readers. The writers set unit 1 for BMP, in
// pixels per metre, and for JPEG, in dots per inch; TIFF and JPEG 2000 get unit 2.
imf::ResolutionInfo ResolutionInfo;
UINT LastWidth = 0;
UINT LastHeight = 0;
std::uint64_t LastSize = 0;
char VersionBuffer[imf::kVersionBufferSize];

constexpr const char* kVendorPage = "www.openjpeg.org";

// Exchanges B and R in the caller's buffer and exchanges them back when it
// goes out of scope, whatever path the write takes.
class ExchangedPixels {
 public:
  // `count` is a number of pixels, not bytes. The buffer must stay valid for the guard's whole
  // life, since the destructor writes to it again.
  ExchangedPixels(BYTE* pixels, std::size_t count) : pixels_(pixels), count_(count) {
    imf::exchangeRedBlue(pixels_, count_);
  }
  // A copy would exchange the bytes once more on its own destruction and leave the caller's
  // picture with red and blue swapped.
  ExchangedPixels(const ExchangedPixels&) = delete;
  ExchangedPixels& operator=(const ExchangedPixels&) = delete;
  ~ExchangedPixels() { imf::exchangeRedBlue(pixels_, count_); }

 private:
  BYTE* pixels_;
  std::size_t count_;
};

// Runs its function when it goes out of scope.
template <typename F>
class ScopeExit {
 public:
  // Guards run in reverse order of declaration. The one that unloads the libraries is therefore
  // declared first, so that sources and blocks are released while the libraries are still loaded.
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { f_(); }

 private:
  F f_;
};

// Accepts 24-bit images only. The sides are checked before the product and the arithmetic is
// 64-bit, so a large image cannot wrap round to a small byte count. Rows count as width x 3 bytes
// without padding: 101 x 10 pixels are 3030 bytes.
bool ValidImage(const BYTE* pixels, int bitsPerPixel, int width, int height) {
  return pixels && bitsPerPixel == 24 && width > 0 && height > 0 &&
         std::uint64_t(width) <= imf::kMaxDimension &&
         std::uint64_t(height) <= imf::kMaxDimension &&
         std::uint64_t(width) * std::uint64_t(height) * 3 <= imf::kMaxImageBytes;
}

std::string FileNameOnly(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void ShowInformation(const char* text) {
  vcl::MessageBox(text, vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
}

// The image library's error codes in words.
std::string ImageLibraryErrorText(UINT code) {
  switch (code) {
    case imf::kErrOpen:
      return "the file could not be opened";
    case imf::kErrWrite:
      return "the file could not be written";
    case imf::kErrTooLarge:
      return "the image is too large for this format";
    case imf::kErrMemory:
      return "not enough memory";
    case imf::kErrCodec:
      return "the image library could not encode the image";
    default:
      return "the image library failed (error " + std::to_string(code) + ")";
  }
}

// The warning is on when the setting is absent; a stored 0 turns it off.
bool WarnNonPersistentCalibration() {
  return TFormRegistry::ReadIntegerDef("WarnLoadingNonPersistentCal", 1) != 0;
}

}  // namespace

// Off when the setting is absent. WriteImage then hands the encoder a null resolution, whatever
// dpi its caller gave.
bool EmbedDpiInformation() {
  return TFormRegistry::ReadIntegerDef("AddDPIinfo", 0) != 0;
}

// Maps the 0 to 100 JPEG scale onto the 1 to 11 that WriteImage accepts for JPEG 2000, with
// integer division: 0 gives 1, 95 gives 10 and 100 gives 11.
int J2kQualityFromSetting(int qualityJpeg) {
  return qualityJpeg / 10 + 1;
}

TWrapSAJ2k::TWrapSAJ2k(QWidget* parent) : QWidget(parent) {
  setObjectName("WrapSAJ2k");
  setWindowTitle("JPEG2k");
  setWindowFlags(Qt::Tool);
  auto* layout = new QVBoxLayout(this);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  // Mouse events of a text edit arrive at its viewport, not at the edit itself, so the filter has
  // to sit there.
  Memo1->viewport()->installEventFilter(this);
  layout->addWidget(Memo1, 1);
  auto* buttons = new QHBoxLayout;
  BitBtnTestRead1 =
      new QPushButton(style()->standardIcon(QStyle::SP_DialogOpenButton), "Read", this);
  BitBtnTestRead1->setObjectName("BitBtnTestRead1");
  BitBtnTestWrite =
      new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), "Write", this);
  BitBtnTestWrite->setObjectName("BitBtnTestWrite");
  buttons->addWidget(BitBtnTestRead1);
  buttons->addWidget(BitBtnTestWrite);
  buttons->addStretch();
  HyperLabelSmalleAnimals = new THyperLabel(this);
  HyperLabelSmalleAnimals->setObjectName("HyperLabelSmalleAnimals");
  HyperLabelSmalleAnimals->setText(kVendorPage);
  HyperLabelSmalleAnimals->setCursor(Qt::PointingHandCursor);
  QFont underlined = HyperLabelSmalleAnimals->font();
  underlined.setUnderline(true);
  HyperLabelSmalleAnimals->setFont(underlined);
  HyperLabelSmalleAnimals->SetLinkType(ltInternet);
  HyperLabelSmalleAnimals->SetAddress(kVendorPage);
  buttons->addWidget(HyperLabelSmalleAnimals);
  layout->addLayout(buttons);
  connect(BitBtnTestRead1, &QPushButton::clicked, this, [this] { BitBtnTestRead1Click(); });
  connect(BitBtnTestWrite, &QPushButton::clicked, this, [this] { BitBtnTestWriteClick(); });
  connect(HyperLabelSmalleAnimals, &THyperLabel::clicked, this,
          [this] { HyperLabelSmalleAnimalsClick(); });
  resize(420, 240);
  // Comes last because it writes the version lines into Memo1. It also loads and unloads the
  // libraries, so building this widget touches the shared handles.
  FormCreate();
}

bool TWrapSAJ2k::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Memo1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    Memo1DblClick();
    // Swallows the double click, so the edit does not go on to select a word in the text just
    // cleared.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TWrapSAJ2k::FormCreate() {
  Memo1->clear();
  Memo1->appendPlainText(QString::fromStdString(GetJ2kLibraryVersion()));
  Memo1->appendPlainText(QString::fromStdString(GetImageLibraryVersion()));
}

void TWrapSAJ2k::Memo1DblClick() {
  Memo1->clear();
}

void TWrapSAJ2k::BitBtnTestRead1Click() {
  // Room for exactly 1000 x 1000 pixels at 3 bytes each. A larger picture, such as 1024 x 1024
  // with 3145728 bytes, is refused by ReadJ2K.
  std::vector<BYTE> buffer(3000000);
  TestReadJ2K(buffer.data(), int(buffer.size()));
}

void TWrapSAJ2k::BitBtnTestWriteClick() {}

void TWrapSAJ2k::HyperLabelSmalleAnimalsClick() {
  HyperLabelSmalleAnimals->Execute();
}

void TWrapSAJ2k::TestReadJ2K(BYTE* buffer, int capacity) {
  OpenDialog1.kind = vcl::FileDialog::Kind::Open;
  OpenDialog1.fileName = "*.*";
  OpenDialog1.filter = "*.j2c *.jp2|All files (*.*)|*.*";
  OpenDialog1.filterIndex = 1;
  if (!OpenDialog1.Execute()) return;
  // `size` goes in as the buffer's capacity and comes back as the number of bytes of the picture.
  int size = capacity, width = 0, height = 0, dpi = 0;
  if (!ReadJ2K(OpenDialog1.fileName, buffer, &size, 24, &width, &height, &dpi)) return;
  Memo1->appendPlainText(QString::fromStdString(
      "JPG2K Open : " + FileNameOnly(OpenDialog1.fileName) + " - " + std::to_string(width) + " x " +
      std::to_string(height) + " , " + std::to_string(size) + " bytes..."));
}

// JPEG 2000 needs both libraries, because its file access goes through hooks taken from the first
// one. On failure a library that did load stays loaded, so callers set up their FreeLibraries
// guard before calling this. A handle that is already set is kept and not loaded again.
bool TWrapSAJ2k::LoadLibraries(bool withJ2k) {
  if (!HandleIS3) {
    HandleIS3 = imf::loadLibrary(imf::kImageLibraryName);
    if (!HandleIS3) {
      Memo1->appendPlainText("DLL IS3: Not loaded...");
      return false;
    }
  }
  if (withJ2k && !HandleSAJ2K) {
    HandleSAJ2K = imf::loadLibrary(imf::kJ2kLibraryName);
    if (!HandleSAJ2K) {
      Memo1->appendPlainText("DLL SAJ2k: Not loaded...");
      return false;
    }
  }
  return true;
}

void TWrapSAJ2k::FreeLibraries() {
  if (HandleIS3) imf::freeLibrary(HandleIS3);
  if (HandleSAJ2K) imf::freeLibrary(HandleSAJ2K);
  // Zeroed so that the next LoadLibraries loads afresh. Function addresses fetched earlier must
  // not be used after this point.
  HandleIS3 = 0;
  HandleSAJ2K = 0;
}

// Returns null when the export is missing. Unless `quiet` is set, it also tells the user and
// records the text as the failure, so callers just return false. Quiet lookups are for exports
// whose absence the caller handles itself.
void* TWrapSAJ2k::GetLibraryFunction(imf::LibraryHandle library, const char* name, bool quiet) {
  void* address = imf::libraryExport(library, name);
  if (!address && !quiet) {
    std::string text(1, '\'');
    text.append(name).append("' not found!");
    vcl::MessageBox(text, vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
    platform::win::recordWriteFailure(text, true);
  }
  return address;
}

// Returns an empty string when a library or its version export is missing. Asking for the JPEG
// 2000 version loads both libraries, so it is also empty when only the first one is absent.
std::string TWrapSAJ2k::LibraryVersion(bool j2k) {
  ScopeExit freeLibraries([this] { FreeLibraries(); });
  if (!LoadLibraries(j2k)) return "";
  auto version = reinterpret_cast<imf::PFN_IS3GetLibVersion>(
      j2k ? GetLibraryFunction(HandleSAJ2K, "_SAJ2K_GetLibVersion", true)
          : GetLibraryFunction(HandleIS3, "_IS3GetLibVersion", true));
  if (!version) return "";
  std::memset(VersionBuffer, 0, sizeof VersionBuffer);
  version(VersionBuffer);
  // The length is bounded by the buffer, so a version text that fills it without a final zero is
  // still read within its limits. The string is a copy and outlives the unloading.
  return std::string(VersionBuffer, strnlen(VersionBuffer, sizeof VersionBuffer));
}

std::string TWrapSAJ2k::GetJ2kLibraryVersion() {
  return LibraryVersion(true);
}
std::string TWrapSAJ2k::GetImageLibraryVersion() {
  return LibraryVersion(false);
}

// Shared path of the four writers; true only when the image was encoded, the destination closed
// and the file committed. Exports are looked up before the file is opened, so a missing function
// leaves no file work behind. `pixels` must be writable for all formats but JPEG, because red and
// blue are exchanged in place during the write. Quality is used by JPEG and JPEG 2000, and a dpi
// of 0 or less is stored as 0.
bool TWrapSAJ2k::WriteImage(Format format, const std::string& fileName, BYTE* pixels,
                            int bitsPerPixel, int width, int height, int quality, int dpi) {
  const bool j2k = format == Format::J2k;
  if (j2k && WarnNonPersistentCalibration())
    ShowInformation(
        "This file format does not support saving of the calibration information.\nYou should "
        "use another format to maintain the calibration information.\n\nNote: This message can "
        "be permanently disabled in the Settings | Options menu");
  // Cleared first, so that a reason found after the encoding belongs to this write and not to an
  // earlier one.
  platform::win::clearWriteFailure();
  ScopeExit freeLibraries([this] { FreeLibraries(); });
  if (!LoadLibraries(j2k)) {
    // LoadLibraries stops at the first failure, so a set HandleIS3 means that the JPEG 2000
    // library is the missing one.
    platform::win::recordWriteFailure(std::string("the image library ") +
                                      (HandleIS3 ? imf::kJ2kLibraryName : imf::kImageLibraryName) +
                                      " could not be loaded");
    return false;
  }
  if (!ValidImage(pixels, bitsPerPixel, width, height) || fileName.empty()) {
    platform::win::recordWriteFailure(fileName.empty() ? "no file name"
                                                       : "the image cannot be written");
    return false;
  }

  imf::Block hooks = nullptr;
  // Captures `hooks` by reference, as the block is fetched later. It is declared after the library
  // guard and so frees the block before the libraries are unloaded.
  ScopeExit freeHooks([&hooks] { imf::freeBlock(hooks); });
  if (j2k) {
    auto getExtHook = reinterpret_cast<imf::PFN_IS3GetExtHook>(
        GetLibraryFunction(HandleIS3, "_IS3GetExtHook", true));
    if (!getExtHook) return false;
    auto setHooks = reinterpret_cast<imf::PFN_SAJ2K_SetImgSourceHooks>(
        GetLibraryFunction(HandleSAJ2K, "_SAJ2K_SetImgSourceHooks"));
    if (!setHooks) return false;
    // The hooks must be installed before the destination is used: the JPEG 2000 encoder is given a
    // destination opened by the other library and reaches it through them.
    hooks = getExtHook(0);
    if (!hooks || !setHooks(hooks)) return false;
  }
  auto openDest =
      reinterpret_cast<imf::PFN_IS3OpenFileDest>(GetLibraryFunction(HandleIS3, "_IS3OpenFileDest"));
  if (!openDest) return false;
  auto closeDest =
      reinterpret_cast<imf::PFN_IS3CloseDest>(GetLibraryFunction(HandleIS3, "_IS3CloseDest"));
  if (!closeDest) return false;
  void* write = nullptr;
  switch (format) {
    case Format::Bmp:
      write = GetLibraryFunction(HandleIS3, "_IS3WriteBMP");
      break;
    case Format::Jpeg:
      write = GetLibraryFunction(HandleIS3, "_IS3WriteJPG");
      break;
    case Format::Tiff:
      write = GetLibraryFunction(HandleIS3, "_IS3WriteTIFF");
      break;
    case Format::J2k:
      write = GetLibraryFunction(HandleSAJ2K, "_SAJ2K_WriteJ2K");
      break;
  }
  if (!write) return false;

  // The encoder writes to the temporary path, and commit is reached only after a good encode and a
  // good close.
  platform::win::AtomicFile file(fileName);
  if (file.open() != ERROR_SUCCESS) return false;
  const imf::DestHandle dest = openDest(file.tempPath().c_str(), 0);
  if (!dest) return false;

  // Grey palette for 8-bit images: entry i = (i, i, i, i).
  imf::RgbQuad palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = {BYTE(i), BYTE(i), BYTE(i), BYTE(i)};
  const std::uint32_t d = dpi > 0 ? std::uint32_t(dpi) : 0;
  ResolutionInfo = {};
  switch (format) {
    case Format::Bmp: {
      // Dots per inch to pixels per metre, rounded: 300 x 39.3700787 is 11811.02, which gives
      // 11811. ReadImage turns that back into 300.
      const auto perMetre = std::uint32_t(double(d) * 39.3700787 + 0.5);
      ResolutionInfo = {perMetre, perMetre, 1};
      break;
    }
    case Format::Jpeg:
      ResolutionInfo = {d, d, 1};
      break;
    case Format::Tiff:
    case Format::J2k:
      ResolutionInfo = {d, d, 2};
      break;
  }
  const imf::ResolutionInfo* resolution = EmbedDpiInformation() ? &ResolutionInfo : nullptr;
  const UINT w = UINT(width), h = UINT(height), bpp = UINT(bitsPerPixel);
  bool written = false;
  if (format == Format::Jpeg) {
    // The encoder takes the B, G, R rows as they are: the caller's buffer is
    // only read.
    written = reinterpret_cast<imf::PFN_IS3WriteJPG>(write)(
        dest, pixels, w, h, UINT(std::clamp(quality, 0, 100)), bpp, resolution, imf::kWriteJpgBgr);
  } else {
    // Lives to the end of this block, so the caller's B, G, R order is back before the destination
    // is closed, and also if the encoder call throws. No other thread may read the buffer
    // meanwhile, as it would see red and blue swapped.
    ExchangedPixels exchanged(pixels, std::size_t(w) * h);
    switch (format) {
      case Format::Bmp:
        written = reinterpret_cast<imf::PFN_IS3WriteBMP>(write)(dest, pixels, w, h, bpp, 0, palette,
                                                                resolution, 0);
        break;
      // Handled in the branch above; the case is here to keep the switch complete.
      case Format::Jpeg:
        break;
      case Format::Tiff:
        written = reinterpret_cast<imf::PFN_IS3WriteTIFF>(write)(dest, pixels, w, h, bpp, palette,
                                                                 1, resolution, 0);
        break;
      case Format::J2k: {
        // This encoder returns a block rather than a success flag, so null means failure, and the
        // block is freed here once tested. Quality is held to 1 to 11, the range
        // J2kQualityFromSetting produces: a caller passing 95 directly gets 11.
        imf::Block result = reinterpret_cast<imf::PFN_SAJ2K_WriteJ2K>(write)(
            dest, pixels, w, h, bpp, UINT(std::clamp(quality, 1, 11)), 6, resolution,
            imf::kJ2kFormatJp2);
        written = result != nullptr;
        imf::freeBlock(result);
        break;
      }
    }
  }
  // Closed even after a failed encode, and before commit, so the encoder's handle on the temporary
  // file is released first. A close that fails makes the whole write fail.
  const bool closed = closeDest(dest);
  if (written && closed) return file.commit() == ERROR_SUCCESS;
  // A failed write without a system reason is the codec's own refusal.
  if (platform::win::lastWriteFailure().reason.empty()) {
    auto lastError = reinterpret_cast<imf::PFN_IS3GetLastError>(
        GetLibraryFunction(HandleIS3, "_IS3GetLastError", true));
    // Asked for while the library is still loaded. If the export is missing, code 0 is put into
    // words instead.
    platform::win::recordWriteFailure(ImageLibraryErrorText(lastError ? lastError() : 0));
  }
  return false;
}

bool TWrapSAJ2k::WriteBmp(const std::string& fileName, BYTE* pixels, int bitsPerPixel, int width,
                          int height, int dpi) {
  return WriteImage(Format::Bmp, fileName, pixels, bitsPerPixel, width, height, 0, dpi);
}
bool TWrapSAJ2k::WriteJpeg(const std::string& fileName, BYTE* pixels, int bitsPerPixel, int width,
                           int height, int quality, int dpi) {
  return WriteImage(Format::Jpeg, fileName, pixels, bitsPerPixel, width, height, quality, dpi);
}
// The unnamed argument is the quality in the other signatures; it is ignored here and 0 is passed
// on.
bool TWrapSAJ2k::WriteTiff(const std::string& fileName, BYTE* pixels, int bitsPerPixel, int width,
                           int height, int, int dpi) {
  return WriteImage(Format::Tiff, fileName, pixels, bitsPerPixel, width, height, 0, dpi);
}
bool TWrapSAJ2k::WriteJ2K(const std::string& fileName, BYTE* pixels, int bitsPerPixel, int width,
                          int height, int quality, int dpi) {
  return WriteImage(Format::J2k, fileName, pixels, bitsPerPixel, width, height, quality, dpi);
}

// Shared path of the four readers. *inCapacityOutSize is the size of `dst` in bytes on entry and
// the size of the picture on return. When the picture is too large the result is false, but the
// needed size and the dimensions are still handed back, so a caller can allocate and try again.
// Earlier failures leave these outputs as they were. `width`, `height` and `dpi` may be null, and
// `dpi` is set for BMP and TIFF only.
bool TWrapSAJ2k::ReadImage(Format format, const std::string& fileName, BYTE* dst,
                           int* inCapacityOutSize, int bitsPerPixel, int* width, int* height,
                           int* dpi) {
  LastWidth = LastHeight = 0;
  LastSize = 0;
  const bool j2k = format == Format::J2k;
  if (j2k && WarnNonPersistentCalibration())
    ShowInformation(
        "This file format does not support load of the calibration information.\nYou should use "
        "another format to maintain the calibration information.\n\nNote: This message can be "
        "permanently disabled in the Settings | Options menu");
  if (!inCapacityOutSize) return false;
  // A negative capacity counts as 0; converted directly to unsigned it would look like an enormous
  // buffer.
  const std::uint64_t capacity = *inCapacityOutSize > 0 ? std::uint64_t(*inCapacityOutSize) : 0;
  ScopeExit freeLibraries([this] { FreeLibraries(); });
  if (!LoadLibraries(j2k)) return false;
  if (!dst || bitsPerPixel != 24) return false;

  imf::Block hooks = nullptr;
  ScopeExit freeHooks([&hooks] { imf::freeBlock(hooks); });
  if (j2k) {
    auto getExtHook =
        reinterpret_cast<imf::PFN_IS3GetExtHook>(GetLibraryFunction(HandleIS3, "_IS3GetExtHook"));
    if (!getExtHook) return false;
    auto setHooks = reinterpret_cast<imf::PFN_SAJ2K_SetImgSourceHooks>(
        GetLibraryFunction(HandleSAJ2K, "_SAJ2K_SetImgSourceHooks"));
    if (!setHooks) return false;
    hooks = getExtHook(0);
    if (!hooks || !setHooks(hooks)) return false;
  }
  auto openSource = reinterpret_cast<imf::PFN_IS3OpenFileSource>(
      GetLibraryFunction(HandleIS3, "_IS3OpenFileSource"));
  if (!openSource) return false;
  auto closeSource =
      reinterpret_cast<imf::PFN_IS3CloseSource>(GetLibraryFunction(HandleIS3, "_IS3CloseSource"));
  if (!closeSource) return false;
  auto seek = reinterpret_cast<imf::PFN_IS3Seek>(GetLibraryFunction(HandleIS3, "_IS3Seek"));
  if (!seek) return false;
  void* dims = nullptr;
  void* read = nullptr;
  switch (format) {
    case Format::Bmp:
      dims = GetLibraryFunction(HandleIS3, "_IS3GetBMPDims");
      // The reader is looked up only when the header function was found. One null test on `read`
      // then covers both, and the user sees a single message.
      read = dims ? GetLibraryFunction(HandleIS3, "_IS3ReadBMP") : nullptr;
      break;
    case Format::Jpeg:
      dims = GetLibraryFunction(HandleIS3, "_IS3GetJPGDims");
      read = dims ? GetLibraryFunction(HandleIS3, "_IS3ReadJPG") : nullptr;
      break;
    case Format::Tiff:
      dims = GetLibraryFunction(HandleIS3, "_IS3GetTIFFDims");
      read = dims ? GetLibraryFunction(HandleIS3, "_IS3ReadTIFF") : nullptr;
      break;
    case Format::J2k:
      dims = GetLibraryFunction(HandleSAJ2K, "_SAJ2K_GetJ2KDims");
      read = dims ? GetLibraryFunction(HandleSAJ2K, "_SAJ2K_ReadJ2K") : nullptr;
      break;
  }
  if (!read) return false;

  const imf::SourceHandle source = openSource(fileName.c_str());
  if (!source) return false;
  // Declared after the library guard, so the source is closed before the library that owns
  // closeSource is unloaded.
  ScopeExit closeIt([&] { closeSource(source); });

  // The size from the file's header is checked against the capacity before
  // anything is decoded.
  auto handBack = [&](std::uint64_t size, UINT w, UINT h) {
    *inCapacityOutSize = size > std::uint64_t(INT32_MAX) ? INT32_MAX : int(size);
    if (width) *width = int(w);
    if (height) *height = int(h);
  };
  UINT w = 0, h = 0, depth = 0;
  if (dims) {
    ResolutionInfo = {};
    BOOL ok = 0;
    if (format == Format::Bmp)
      ok = reinterpret_cast<imf::PFN_IS3GetBMPDims>(dims)(source, &w, &h, &depth, &ResolutionInfo);
    else if (format == Format::Jpeg)
      ok = reinterpret_cast<imf::PFN_IS3GetJPGDims>(dims)(source, &w, &h, &depth, &ResolutionInfo);
    else if (format == Format::Tiff)
      ok = reinterpret_cast<imf::PFN_IS3GetTIFFDims>(dims)(source, 0, &w, &h, &depth,
                                                           &ResolutionInfo);
    else
      ok = reinterpret_cast<imf::PFN_SAJ2K_GetJ2KDims>(dims)(source, &w, &h, &depth);
    if (!ok) return false;
    if (format == Format::Bmp) {
      // The caller gets a single dpi value, so a file with different resolutions across and down
      // is refused. 11811 x 0.0254 + 0.5 is 300.4999, cut to 300.
      if (ResolutionInfo.x != ResolutionInfo.y) return false;
      // Pixels per metre to dots per inch, rounded: 11811 gives 300 again.
      if (dpi) *dpi = int(double(ResolutionInfo.x) * 0.0254 + 0.5);
    } else if (format == Format::Tiff) {
      // Unit 2 is what WriteImage stores for TIFF. Another unit would make the number something
      // other than the dpi handed back.
      if (ResolutionInfo.unit != 2 || ResolutionInfo.x != ResolutionInfo.y) return false;
      if (dpi) *dpi = int(std::min<std::uint32_t>(ResolutionInfo.x, INT32_MAX));
    }
    // The first factor is 64-bit, so the whole product is: 4000 x 3000 pixels need 36000000 bytes.
    const std::uint64_t needed = std::uint64_t(bitsPerPixel / 8) * w * h;
    // Refused before decoding, with the needed size reported. handBack caps that size at
    // INT32_MAX, so a picture beyond it does not come back as a negative number.
    if (needed > capacity) {
      handBack(needed, w, h);
      return false;
    }
    // Reading the header moved the source on; the decoder has to start at the first byte again.
    if (!seek(source, 0, 0)) return false;
  }

  imf::RgbQuad palette[256];
  imf::Block block = nullptr;
  switch (format) {
    case Format::Bmp:
      block = reinterpret_cast<imf::PFN_IS3ReadBMP>(read)(source, &w, &h, 24, palette, 0);
      break;
    case Format::Jpeg:
      block = reinterpret_cast<imf::PFN_IS3ReadJPG>(read)(source, &w, &h, 24, 0);
      break;
    case Format::Tiff:
      block = reinterpret_cast<imf::PFN_IS3ReadTIFF>(read)(source, &w, &h, 24, palette, 0, 0);
      break;
    case Format::J2k:
      block = reinterpret_cast<imf::PFN_SAJ2K_ReadJ2K>(read)(source, &w, &h, 24, 1.0, 0);
      break;
  }
  // Runs on each return below, before the source is closed and the libraries are unloaded.
  ScopeExit freeBlock([&block] { imf::freeBlock(block); });
  if (!block) {
    auto lastError = reinterpret_cast<imf::PFN_IS3GetLastError>(
        GetLibraryFunction(HandleIS3, "_IS3GetLastError"));
    // Only TIFF shows the code to the user; the other formats fail with the return value alone,
    // apart from the message for a missing export.
    const UINT code = lastError ? lastError() : 0;
    if (format == Format::Tiff)
      vcl::MessageBox("Failed to open image.\nIS3 reason code = " + std::to_string(code),
                      vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONERROR);
    return false;
  }
  LastWidth = w;
  LastHeight = h;
  // Uses the width and height the decoder returned, which replaced those from the header.
  LastSize = std::uint64_t(bitsPerPixel / 8) * w * h;
  handBack(LastSize, w, h);
  // Checked again because the decoder's size decides how much is copied. The first test protects
  // `dst`, and the second keeps the copy from reading past the end of the decoded block.
  if (LastSize > capacity || imf::blockSize(block) < LastSize) return false;
  // Copies and exchanges in one pass, so the caller receives B, G, R while the block keeps the
  // decoder's order.
  imf::copyExchangeRedBlue(dst, static_cast<const BYTE*>(block), std::size_t(w) * h);
  return true;
}

bool TWrapSAJ2k::ReadBmp(const std::string& fileName, BYTE* dst, int* inCapacityOutSize,
                         int bitsPerPixel, int* width, int* height, int* dpi) {
  return ReadImage(Format::Bmp, fileName, dst, inCapacityOutSize, bitsPerPixel, width, height, dpi);
}
// The dpi argument is ignored and left unset; GetJpegDpi reads a JPEG's resolution.
bool TWrapSAJ2k::ReadJpeg(const std::string& fileName, BYTE* dst, int* inCapacityOutSize,
                          int bitsPerPixel, int* width, int* height, int*) {
  return ReadImage(Format::Jpeg, fileName, dst, inCapacityOutSize, bitsPerPixel, width, height,
                   nullptr);
}
bool TWrapSAJ2k::ReadTiff(const std::string& fileName, BYTE* dst, int* inCapacityOutSize,
                          int bitsPerPixel, int* width, int* height, int* dpi) {
  return ReadImage(Format::Tiff, fileName, dst, inCapacityOutSize, bitsPerPixel, width, height,
                   dpi);
}
// The dpi argument is ignored here too, since the JPEG 2000 header call returns dimensions and
// depth but no resolution.
bool TWrapSAJ2k::ReadJ2K(const std::string& fileName, BYTE* dst, int* inCapacityOutSize,
                         int bitsPerPixel, int* width, int* height, int*) {
  return ReadImage(Format::J2k, fileName, dst, inCapacityOutSize, bitsPerPixel, width, height,
                   nullptr);
}

// Reads the header only and decodes no pixels. On false, *dpi is unchanged, so a caller can preset
// a default.
bool TWrapSAJ2k::GetJpegDpi(const std::string& fileName, int* dpi) {
  ScopeExit freeLibraries([this] { FreeLibraries(); });
  if (!LoadLibraries(false)) return false;
  auto openSource = reinterpret_cast<imf::PFN_IS3OpenFileSource>(
      GetLibraryFunction(HandleIS3, "_IS3OpenFileSource"));
  if (!openSource) return false;
  auto closeSource =
      reinterpret_cast<imf::PFN_IS3CloseSource>(GetLibraryFunction(HandleIS3, "_IS3CloseSource"));
  if (!closeSource) return false;
  auto dims =
      reinterpret_cast<imf::PFN_IS3GetJPGDims>(GetLibraryFunction(HandleIS3, "_IS3GetJPGDims"));
  if (!dims) return false;
  const imf::SourceHandle source = openSource(fileName.c_str());
  if (!source) return false;
  ScopeExit closeIt([&] { closeSource(source); });
  UINT w = 0, h = 0, depth = 0;
  ResolutionInfo = {};
  if (!dims(source, &w, &h, &depth, &ResolutionInfo)) return false;
  // Unit 1 is the one WriteImage stores for JPEG. Files in another unit, or with unequal
  // resolutions, count as having no usable dpi.
  if (ResolutionInfo.unit != 1 || ResolutionInfo.x != ResolutionInfo.y) return false;
  if (dpi) *dpi = int(ResolutionInfo.x);
  return true;
}

// Returns the image library's own type code for the file. A library, export or source that cannot
// be had gives 0, so callers cannot tell these failures apart from the result.
int TWrapSAJ2k::GuessFileType(const std::string& fileName) {
  ScopeExit freeLibraries([this] { FreeLibraries(); });
  if (!LoadLibraries(false)) return 0;
  auto openSource = reinterpret_cast<imf::PFN_IS3OpenFileSource>(
      GetLibraryFunction(HandleIS3, "_IS3OpenFileSource"));
  if (!openSource) return 0;
  auto closeSource =
      reinterpret_cast<imf::PFN_IS3CloseSource>(GetLibraryFunction(HandleIS3, "_IS3CloseSource"));
  if (!closeSource) return 0;
  auto guess = reinterpret_cast<imf::PFN_IS3GuessFileType>(
      GetLibraryFunction(HandleIS3, "_IS3GuessFileType"));
  if (!guess) return 0;
  const imf::SourceHandle source = openSource(fileName.c_str());
  if (!source) return 0;
  const int type = guess(source);
  // Closed by hand, as nothing can return between opening and here; it must still come before the
  // guard unloads the library.
  closeSource(source);
  return type;
}
