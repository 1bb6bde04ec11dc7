// The image-printing kit's stand-in over Qt PrintSupport: loads a BMP file,
// measures the printer's page, draws a bitmap region in bands with progress
// and a stop, runs the "Printing" abort dialog and the print job. A printer
// set to PDF output (QPrinter::PdfFormat with a file name) prints to that file.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QImage;
class QPainter;
class QPrinter;
class QWidget;

namespace platform::printing {

// The drawing call's results.
inline constexpr int kDrawn = 1;
inline constexpr int kBadParameter = -1;
inline constexpr int kMemoryAllocFailed = -2;
inline constexpr int kMemoryReadFailed = -3;
inline constexpr int kMemoryWriteFailed = -4;
inline constexpr int kUserAbortOrOtherError = -5;

// A loaded bitmap (the kit's device-independent bitmap).
class Bitmap {
 public:
  Bitmap();
  ~Bitmap();
  Bitmap(Bitmap&&) noexcept;
  Bitmap& operator=(Bitmap&&) noexcept;
  // Reads a BMP file; false when it cannot be read.
  bool Load(const std::string& path);
  void Free();
  bool Loaded() const;
  int Width() const;
  int Height() const;
  const QImage& Image() const;

 private:
  std::unique_ptr<QImage> image_;
};

// The printer's page in device pixels, with equal margins on all four sides:
// the margin is the largest unprintable margin of the physical page.
struct PageInfo {
  int printableWidth = 0;
  int printableHeight = 0;
  int originX = 0;  // moves the drawing origin (the printable area's corner) to the margin
  int originY = 0;
  int pixelsPerInchY = 0;
};
PageInfo QueryPage(const QPrinter& printer);

// Called while a page is drawn with the part done and the total; returning 0
// stops the drawing.
using ProgressCallback = std::function<int(long long done, long long total)>;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Draws the source rectangle of `bitmap` into the destination rectangle,
// scaled, clipped to `clip`, band by band (only bands that reach the clip
// are drawn); calls `progress` after every band. kDrawn, or a negative code:
// kBadParameter for empty rectangles or a source outside the bitmap,
// kUserAbortOrOtherError when the callback stopped it.
int DrawBitmap(QPainter& painter, const Rect& destination, const Rect& source,
               const Bitmap& bitmap, const Rect& clip, const ProgressCallback& progress);

// The abort dialog: a window "Printing" with a text and a Cancel button.
class AbortDialog {
 public:
  explicit AbortDialog(QWidget* parent = nullptr);
  ~AbortDialog();
  void Show();
  void SetText(const std::string& text);
  std::string Text() const;
  // Lets the dialog's events run; true once Cancel was pressed.
  bool CancelPressed();
  // Presses Cancel (tests, and the dialog's own button).
  void PressCancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// One print job on a printer.
class PrintJob {
 public:
  explicit PrintJob(QPrinter& printer);
  ~PrintJob();  // a job that was begun and not ended is aborted
  // False when the printer cannot start a job.
  bool Begin();
  QPainter& Painter();
  bool NewPage();
  // Ends the job; true when the printer took it.
  bool End();
  // Drops the job: nothing of it is printed (a PDF file is removed).
  void Abort();

 private:
  QPrinter& printer_;
  std::unique_ptr<QPainter> painter_;
};

}  // namespace platform::printing
