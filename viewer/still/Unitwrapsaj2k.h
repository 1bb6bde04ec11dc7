// The binding to the image-file libraries ("_ISource30" for BMP, JPEG and
// TIFF, "_SAJ2K10" for JPEG 2000), loaded around every single operation. Its
// window is normally hidden; shown, it is a small test window whose memo
// lists the library versions and every failure to load a library.
//
// Images are 24 bits per pixel, B, G, R, rows top first without padding. The
// libraries take R, G, B: the writers exchange the first and third byte of
// each pixel in the caller's buffer for the duration of the library call and
// restore it; the readers exchange them while copying out.
#pragma once

#include <QWidget>
#include <string>

#include "platform/imagefiles/ImageLibraries.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/WinTypes.h"

class QPlainTextEdit;
class QPushButton;
class THyperLabel;

class TWrapSAJ2k : public QWidget {
 public:
  explicit TWrapSAJ2k(QWidget* parent = nullptr);

  QPlainTextEdit* Memo1;
  QPushButton* BitBtnTestRead1;
  QPushButton* BitBtnTestWrite;
  vcl::FileDialog OpenDialog1;
  vcl::FileDialog SaveDialog1;
  THyperLabel* HyperLabelSmalleAnimals;

  void FormCreate();
  void Memo1DblClick();
  void BitBtnTestRead1Click();
  void BitBtnTestWriteClick();
  void HyperLabelSmalleAnimalsClick();

  // Writers: true only when the whole file was written; a file is written
  // under a temporary name and renamed into place, so a failed write leaves an
  // existing file as it was. dpi is embedded when "Embed DPI information in
  // Image" is on. quality: JPEG 0..100, JPEG 2000 1..11.
  bool WriteBmp(const std::string& fileName, BYTE* pixels, int bitsPerPixel, int width, int height,
                int dpi);
  bool WriteJpeg(const std::string& fileName, BYTE* pixels, int bitsPerPixel, int width, int height,
                 int quality, int dpi);
  bool WriteTiff(const std::string& fileName, BYTE* pixels, int bitsPerPixel, int width, int height,
                 int quality, int dpi);
  bool WriteJ2K(const std::string& fileName, BYTE* pixels, int bitsPerPixel, int width, int height,
                int quality, int dpi);

  // Readers: *inCapacityOutSize holds the destination's capacity on entry and
  // the image's size in bytes on return (also when it did not fit).
  bool ReadBmp(const std::string& fileName, BYTE* dst, int* inCapacityOutSize, int bitsPerPixel,
               int* width, int* height, int* dpi);
  bool ReadJpeg(const std::string& fileName, BYTE* dst, int* inCapacityOutSize, int bitsPerPixel,
                int* width, int* height, int* dpi);
  bool ReadTiff(const std::string& fileName, BYTE* dst, int* inCapacityOutSize, int bitsPerPixel,
                int* width, int* height, int* dpi);
  bool ReadJ2K(const std::string& fileName, BYTE* dst, int* inCapacityOutSize, int bitsPerPixel,
               int* width, int* height, int* dpi);

  bool GetJpegDpi(const std::string& fileName, int* dpi);
  // 1 BMP, 3 JPEG, 6 TIFF, 17 JPEG 2000, 0 unknown or on any failure.
  int GuessFileType(const std::string& fileName);
  std::string GetJ2kLibraryVersion();
  std::string GetImageLibraryVersion();

  // The test window's JPEG 2000 read into a buffer of `capacity` bytes.
  void TestReadJ2K(BYTE* buffer, int capacity);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Format { Bmp, Jpeg, Tiff, J2k };
  // The JPEG 2000 library is loaded only for the operations that need it, so
  // without it BMP, JPEG and TIFF still work.
  bool LoadLibraries(bool withJ2k);
  void FreeLibraries();
  // The export, or null after "'<name>' not found!" (quiet: without it).
  void* GetLibraryFunction(platform::imagefiles::LibraryHandle library, const char* name,
                           bool quiet = false);
  bool WriteImage(Format format, const std::string& fileName, BYTE* pixels, int bitsPerPixel,
                  int width, int height, int quality, int dpi);
  bool ReadImage(Format format, const std::string& fileName, BYTE* dst, int* inCapacityOutSize,
                 int bitsPerPixel, int* width, int* height, int* dpi);
  std::string LibraryVersion(bool j2k);
};

extern TWrapSAJ2k* WrapSAJ2k;

// Whether the writers embed the resolution: the main window's "Embed DPI
// information in Image" ("AddDPIinfo").
bool EmbedDpiInformation();
// The JPEG 2000 quality for a "QualityJPEG" value: value / 10 + 1.
int J2kQualityFromSetting(int qualityJpeg);
