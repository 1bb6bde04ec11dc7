/*
 * Prints a region of a BMP image through Qt: the image is held in 32-bit form, the page is
 * measured in device pixels, and the region is painted in horizontal bands with a callback between
 * them. That callback is where a caller can poll the dialog's cancel flag, as the drawing code
 * does not know the dialog. A job runs from Begin through painting and NewPage to End, and a live
 * painter marks it as begun, so leaving early drops it.
 */
#include "platform/printing/Printing.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace platform::printing {

// ---- Bitmap ----

Bitmap::Bitmap() = default;
// Defaulted here because the header only declares QImage, and unique_ptr needs the complete type
// to delete it.
Bitmap::~Bitmap() = default;
Bitmap::Bitmap(Bitmap&&) noexcept = default;
Bitmap& Bitmap::operator=(Bitmap&&) noexcept = default;

bool Bitmap::Load(const std::string& path) {
  // The old image goes first, so a failed load leaves the bitmap empty rather than holding the
  // previous picture.
  Free();
  auto image = std::make_unique<QImage>();
  if (!image->load(QString::fromStdString(path), "BMP") || image->isNull()) return false;
  if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32)
    *image = image->convertToFormat(QImage::Format_RGB32);
  // The conversion yields a null image when it fails, for example for lack of memory.
  if (image->isNull()) return false;
  image_ = std::move(image);
  return true;
}

void Bitmap::Free() {
  image_.reset();
}
bool Bitmap::Loaded() const {
  return image_ != nullptr;
}
int Bitmap::Width() const {
  return image_ ? image_->width() : 0;
}
int Bitmap::Height() const {
  return image_ ? image_->height() : 0;
}
const QImage& Bitmap::Image() const {
  // An empty bitmap hands out this shared null image, so the reference is valid either way. A
  // loaded bitmap's reference lasts only until the next Load or Free.
  static const QImage none;
  return image_ ? *image_ : none;
}

// ---- Page ----

PageInfo QueryPage(const QPrinter& printer) {
  const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
  const QRectF page = printer.pageRect(QPrinter::DevicePixel);
  const int left = int(page.left() - paper.left());
  const int top = int(page.top() - paper.top());
  const int right = int(paper.right() - page.right());
  const int bottom = int(paper.bottom() - page.bottom());
  // With unprintable margins of 100 left, 120 top, 100 right and 200 bottom, the margin is 200.
  // Paper 5000 wide then leaves 4600, and the origin moves by 100 across and 80 down.
  const int margin = std::max({left, top, right, bottom, 0});
  PageInfo info;
  info.printableWidth = std::max(0, int(paper.width()) - 2 * margin);
  info.printableHeight = std::max(0, int(paper.height()) - 2 * margin);
  // The painter's origin is the printable area's corner.
  info.originX = margin - left;
  info.originY = margin - top;
  info.pixelsPerInchY = printer.resolution();
  return info;
}

// ---- Drawing ----

int DrawBitmap(QPainter& painter, const Rect& destination, const Rect& source,
               const Bitmap& bitmap, const Rect& clip, const ProgressCallback& progress) {
  if (!bitmap.Loaded() || destination.width <= 0 || destination.height <= 0 ||
      source.width <= 0 || source.height <= 0 || clip.width <= 0 || clip.height <= 0)
    return kBadParameter;
  if (source.x < 0 || source.y < 0 || source.x + source.width > bitmap.Width() ||
      source.y + source.height > bitmap.Height())
    return kBadParameter;
  const QImage& image = bitmap.Image();
  // Destination rows for each source row. At a scale of 4 a band takes 64 / 4 = 16 source rows and
  // at 0.5 it takes 128; at 100 the division truncates to 0 and is raised to 1, without which the
  // loop would not advance.
  const double scaleY = double(destination.height) / source.height;
  // Bands of source rows, about 64 destination rows (and at least one source row) each.
  const int bandRows = std::max(1, int(64.0 / scaleY));
  const long long total = source.height;
  // Both exits below restore the painter, so the caller's clip and render hint come back even
  // after a stop.
  painter.save();
  painter.setClipRect(QRect(clip.x, clip.y, clip.width, clip.height), Qt::IntersectClip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  for (int row = 0; row < source.height; row += bandRows) {
    const int rows = std::min(bandRows, source.height - row);
    // Both edges are computed from the row number rather than added up, so one band's bottom
    // equals the next one's top and rounding opens no gaps.
    const double top = destination.y + row * scaleY;
    const double bottom = destination.y + (row + rows) * scaleY;
    // Only bands that reach the clipping rectangle are drawn.
    if (bottom > clip.y && top < clip.y + clip.height) {
      painter.drawImage(QRectF(destination.x, top, destination.width, bottom - top), image,
                        QRectF(source.x, source.y + row, source.width, rows));
    }
    // Called for skipped bands too, so the count rises steadily and ends at exactly total. An
    // empty callback means the drawing cannot be stopped.
    if (progress && progress(row + rows, total) == 0) {
      painter.restore();
      return kUserAbortOrOtherError;
    }
  }
  painter.restore();
  return kDrawn;
}

// ---- Abort dialog ----

struct AbortDialog::Impl {
  QDialog dialog;
  QLabel* label = nullptr;
  // Nothing sets this back to false, so a dialog that was cancelled stays cancelled.
  bool cancelled = false;
};

AbortDialog::AbortDialog(QWidget* parent) : d_(std::make_unique<Impl>()) {
  // The Qt::Dialog flag keeps it a separate window instead of a widget inside the parent. A Qt
  // parent deletes its children and this dialog is a member, so the AbortDialog must be destroyed
  // before its parent.
  if (parent) d_->dialog.setParent(parent, Qt::Dialog);
  d_->dialog.setWindowTitle("Printing");
  auto* layout = new QVBoxLayout(&d_->dialog);
  d_->label = new QLabel(&d_->dialog);
  d_->label->setMinimumWidth(260);
  layout->addWidget(d_->label);
  auto* cancel = new QPushButton("Cancel", &d_->dialog);
  cancel->setObjectName("Cancel");
  layout->addWidget(cancel, 0, Qt::AlignHCenter);
  QObject::connect(cancel, &QPushButton::clicked, [this] { PressCancel(); });
}

AbortDialog::~AbortDialog() = default;

void AbortDialog::Show() {
  d_->dialog.show();
}
void AbortDialog::SetText(const std::string& text) {
  d_->label->setText(QString::fromStdString(text));
}
std::string AbortDialog::Text() const {
  return d_->label->text().toStdString();
}
bool AbortDialog::CancelPressed() {
  // The printing loop occupies the thread, so a click on Cancel is only delivered when events are
  // run here. Other event handlers of the application may run inside this call as well.
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
  return d_->cancelled;
}
void AbortDialog::PressCancel() {
  d_->cancelled = true;
}

// ---- Print job ----

PrintJob::PrintJob(QPrinter& printer) : printer_(printer) {}

PrintJob::~PrintJob() {
  if (painter_) Abort();
}

bool PrintJob::Begin() {
  auto painter = std::make_unique<QPainter>();
  // The painter is stored only once it has begun, so a non-null painter_ means a job is under way.
  if (!painter->begin(&printer_)) return false;
  painter_ = std::move(painter);
  return true;
}

QPainter& PrintJob::Painter() {
  // Valid only between a successful Begin and the matching End or Abort; otherwise there is no
  // painter to refer to.
  return *painter_;
}

bool PrintJob::NewPage() {
  return painter_ && printer_.newPage();
}

bool PrintJob::End() {
  if (!painter_) return false;
  const bool ok = painter_->end();
  // Released even when ending failed, so the destructor does not abort a job that was already
  // ended.
  painter_.reset();
  // The state is read after the painter has ended, so that an error raised while finishing the
  // output is seen too.
  return ok && printer_.printerState() != QPrinter::Error;
}

void PrintJob::Abort() {
  if (!painter_) return;
  // The printer is told to abort before the painter ends, as ending it first would complete the
  // job. The PDF file is removed last, once painting on it is over.
  printer_.abort();
  if (painter_->isActive()) painter_->end();
  painter_.reset();
  if (printer_.outputFormat() == QPrinter::PdfFormat && !printer_.outputFileName().isEmpty())
    QFile::remove(printer_.outputFileName());
}

}  // namespace platform::printing
