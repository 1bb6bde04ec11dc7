/*
 * Turns a view record into pixels: stamps go into the source buffer first, then the geometry is
 * fixed, then each drawn pixel is fetched from its nearest source pixel. ComputeViewGeometry
 * writes the source rectangle back into the record, and ShownImageColumn and ShownImageRow read it
 * from there, so it has to run before them. The pixels land in the painter's own image when
 * DirectTarget allows it, otherwise in a scaled picture that the painter copies. That picture and
 * the column map are file-wide and reused between draws, so two draws must not overlap.
 */
#include "viewer/still/Unitimagerenderer.h"

#include <QColor>
#include <QDate>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QPaintEngine>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "viewer/frame/Timetext.h"

// Read afresh at each stamped draw, so a change shows from the next draw on.
StampStyle RendererStampStyle;

namespace {
// The drawn picture and its column map, kept between draws (main thread only).
QImage scaled;
// Byte offset within a source row for each drawn column; only the entries of columns that hit the
// image are written in a draw.
std::vector<int> columnOffsets;

// The painter's own 32-bit image when an opaque picture drawn through it lands
// unchanged in the image's pixels: no redirection, clip, scale or opacity, a
// whole-pixel translation (returned in dx, dy). Null otherwise.
QImage* DirectTarget(QPainter& painter, int* dx, int* dy) {
  QPaintEngine* engine = painter.paintEngine();
  QPaintDevice* device = painter.device();
  if (!engine || engine->type() != QPaintEngine::Raster || !device ||
      device->devType() != QInternal::Image || engine->paintDevice() != device)
    return nullptr;
  auto* image = static_cast<QImage*>(device);
  if (!image->isDetached()) return nullptr;  // writing would detach it from the painter
  const QImage::Format format = image->format();
  // An opaque pixel has the same 32-bit value, 0xFFRRGGBB, in these three formats, so one write
  // loop serves them all.
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
      format != QImage::Format_ARGB32_Premultiplied)
    return nullptr;
  if (image->devicePixelRatio() != 1.0 || painter.opacity() != 1.0 || painter.hasClipping() ||
      !engine->systemClip().isEmpty())
    return nullptr;
  // With alpha at 255 both modes simply replace the target pixel, which is what a plain memory
  // write does.
  const QPainter::CompositionMode mode = painter.compositionMode();
  if (mode != QPainter::CompositionMode_SourceOver && mode != QPainter::CompositionMode_Source)
    return nullptr;
  const QTransform t = painter.deviceTransform();
  // The bound of a million keeps the conversions to int below in range.
  if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) ||
      t.dy() != std::floor(t.dy()) || std::abs(t.dx()) > 1e6 || std::abs(t.dy()) > 1e6)
    return nullptr;
  *dx = int(t.dx());
  *dy = int(t.dy());
  return image;
}
}  // namespace

ViewGeometry ComputeViewGeometry(DISPLAY_T& v) {
  ViewGeometry g;
  if (v.FitToWindow) {
    v.SrcWidth = v.Width;
    v.SrcHeight = v.Height;
    v.SrcX = 0;
    v.SrcY = 0;
    v.DestX = 0;
  } else {
    // Leaves before anything is written and before the divisions by Zoom; g.draw is still false.
    if (v.Zoom <= 0) return g;
    v.SrcWidth = v.DestWidth / v.Zoom;
    v.SrcHeight = v.DestHeight / v.Zoom;
    v.SrcX = v.CentreX - v.SrcWidth / 2;
    // The lower clamp must come before the upper one. A picture narrower than the view then ends
    // with a negative SrcX, which DestX below makes up for.
    if (v.SrcX < 0) v.SrcX = 0;
    if (v.SrcX + v.SrcWidth > v.Width) v.SrcX = v.Width - v.SrcWidth;
    v.SrcY = v.CentreY - v.SrcHeight / 2;
    if (v.SrcY < 0) v.SrcY = 0;
    if (v.SrcY + v.SrcHeight > v.Height) v.SrcY = v.Height - v.SrcHeight;
    // Moves a narrow picture to the left edge. Width 100, Zoom 2, DestWidth 400: SrcWidth is 200,
    // SrcX -100 and DestX -200. Source column 0 is drawn column 200, which lands on 0.
    const long long destX = (long long)v.Width * v.Zoom - v.DestWidth;
    v.DestX = destX > 0 ? 0 : int32_t(destX);
  }
  // The centre follows the clamped rectangle, so panning past an edge does not build up. Width
  // 1000, SrcWidth 200, CentreX 980: SrcX is clamped from 880 to 800 and the centre becomes 900.
  v.CentreX = v.SrcX + v.SrcWidth / 2;
  v.CentreY = v.SrcY + v.SrcHeight / 2;

  long long drawnWidth = v.DestWidth;
  long long drawnHeight = v.DestHeight;
  if (v.FitToWindow && v.SrcHeight > 0) {
    if (v.DestWidth <= 0 || v.DestHeight <= 0 || v.SrcWidth <= 0) return g;
    // Aspect ratios in ten-thousandths, compared as integers. 640 x 480 into 800 x 400 gives 13333
    // against 20000, so the height limits and the picture is drawn 533 x 400.
    const auto a = std::uint32_t((long long)v.SrcWidth * 10000 / v.SrcHeight);
    const auto b = std::uint32_t((long long)v.DestWidth * 10000 / v.DestHeight);
    if (a > b) {
      drawnWidth = v.DestWidth;
      drawnHeight = (long long)v.DestWidth * v.SrcHeight / v.SrcWidth;
    } else {
      drawnWidth = (long long)v.DestHeight * v.SrcWidth / v.SrcHeight;
      drawnHeight = v.DestHeight;
    }
  }
  g.x = v.DestX;
  g.y = v.DestY;
  g.width = int32_t(drawnWidth);
  g.height = int32_t(drawnHeight);
  g.draw = v.Image && v.Width > 0 && v.Height > 0 && v.SrcWidth > 0 && v.SrcHeight > 0 &&
           g.width > 0 && g.height > 0;
  return g;
}

// Samples at the middle of the drawn column, hence 2c + 1 over twice the width. With SrcX 0, 8
// source columns drawn on 4 show columns 1, 3, 5 and 7. drawnWidth must not be 0.
long long ShownImageColumn(const DISPLAY_T& v, long long c, long long drawnWidth) {
  return v.SrcX + (2 * c + 1) * v.SrcWidth / (2 * drawnWidth);
}

long long ShownImageRow(const DISPLAY_T& v, long long r, long long drawnHeight) {
  // Drawn row 0 is the top row of the source rectangle.
  const long long fromBottom =
      v.SrcY + v.SrcHeight - 1 - (2 * r + 1) * v.SrcHeight / (2 * drawnHeight);
  // For a 100-row picture shown whole at its own size, drawn row 0 gives fromBottom 99: memory row
  // 99 bottom-up, 0 top-down.
  return v.TopDown ? v.Height - 1 - fromBottom : fromBottom;
}

std::string BuildStampText(const DISPLAY_T& view, std::string_view timeText,
                           std::string_view dateText) {
  const bool time = view.StampTime == 1;
  const bool date = view.StampDate == 1;
  const bool user = view.StampUserText == 1;
  std::string text;
  if (time) text += timeText;
  if (time && date) text += " / ";
  if (date) text += dateText;
  if (user) {
    if (time || date) text += " - ";
    text += view.UserText;
  }
  return text;
}

namespace {

QFont RasterFont(std::string_view name, int height) {
  QFont font(QString::fromUtf8(name.data(), qsizetype(name.size())));
  // Qt takes only pixel sizes above zero, so a height of 0 becomes 1.
  font.setPixelSize(std::max(std::abs(height), 1));
  font.setBold(true);
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

QString RasterText(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

QRect MeasureText(QPainter* dc, int x, int y, std::string_view text, std::string_view fontName,
                  int fontHeight) {
  const QFont font = RasterFont(fontName, fontHeight);
  QPaintDevice* device = dc ? dc->device() : nullptr;
  const QFontMetrics metrics = device ? QFontMetrics(font, device) : QFontMetrics(font);
  const QString qtext = RasterText(text);
  return QRect(x, y, metrics.horizontalAdvance(qtext), metrics.height());
}

bool DrawTextAt(QPainter& dc, int x, int y, std::string_view text, COLORREF colour,
                std::string_view fontName, int fontHeight) {
  const QRect rect = MeasureText(&dc, x, y, text, fontName, fontHeight);
  dc.save();
  dc.setFont(RasterFont(fontName, fontHeight));
  // COLORREF keeps red in the low byte: 0x0000FF is pure red.
  dc.setPen(QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)));
  dc.setBackgroundMode(Qt::TransparentMode);
  dc.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, RasterText(text));
  dc.restore();
  return true;
}

bool RenderTextIntoBuffer(int x, int y, std::string_view text, COLORREF colour, BYTE* buffer,
                          int width, int height, bool flipGlyphs, bool keepInside,
                          std::string_view fontName, int fontHeight) {
  // Qt fonts need a GUI application object; without one the text is skipped.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  if (text.empty() || !buffer) return false;
  QRect r = MeasureText(nullptr, x, y, text, fontName, fontHeight);
  if (r.width() <= 0 || r.height() <= 0) return false;
  // Width 640 and a 200-pixel text at x 500 would end at 700, so it moves to 432 and ends at 632.
  // A text wider than the buffer gets a negative x and loses its first columns in the loop below.
  if (keepInside && r.left() + r.width() > width)
    r = MeasureText(nullptr, width - r.width() - 8, y, text, fontName, fontHeight);

  // The text is drawn white on black into a mask of its own; any non-zero mask pixel then takes
  // the full colour, and the others leave the buffer untouched.
  QImage mask(r.width(), r.height(), QImage::Format_Grayscale8);
  if (mask.isNull()) return false;
  mask.fill(0);
  {
    QPainter painter(&mask);
    DrawTextAt(painter, 0, 0, text, 0xFFFFFF, fontName, fontHeight);
  }
  const BYTE b = BYTE(colour >> 16), g = BYTE(colour >> 8), red = BYTE(colour);
  const int top = r.top(), bottom = r.top() + r.height();
  const int left = r.left(), right = r.left() + r.width();
  for (int t = top; t < bottom; ++t) {
    const uchar* line = mask.constScanLine(t - top);
    // Mirrors the row within the text box: for a box of rows 0 to 15, mask row 0 goes to buffer
    // row 15.
    const int row = flipGlyphs ? top + bottom - 1 - t : t;
    if (row < 0 || row >= height) continue;
    for (int c = left; c < right; ++c) {
      if (c < 0 || c >= width || line[c - left] == 0) continue;
      BYTE* p = buffer + (std::size_t(row) * width + c) * 3;
      p[0] = b;
      p[1] = g;
      p[2] = red;
    }
  }
  return true;
}

void DrawImageView(DISPLAY_T& view) {
  // Stamping changes view.Image itself and happens before the checks on geometry and painter, so
  // the buffer is stamped even when nothing gets drawn. Memory row 0 is the bottom row of a
  // bottom-up buffer, so the stamp sits at the bottom there and at the top in a top-down one.
  if ((view.StampTime == 1 || view.StampDate == 1 || view.StampUserText == 1) && view.Image &&
      view.BitsPerPixel == 24) {
    const QLocale locale = QLocale::system();
    const std::string text = BuildStampText(
        view, LongTimeText(QTime::currentTime()),
        locale.toString(QDate::currentDate(), QLocale::ShortFormat).toStdString());
    // Flipped rows read upright only where the buffer is shown bottom-up.
    RenderTextIntoBuffer(10, 0, text, RendererStampStyle.colour, view.Image, view.Width,
                         view.Height, !view.TopDown, true, RendererStampStyle.fontName,
                         RendererStampStyle.fontHeight);
  }
  const ViewGeometry g = ComputeViewGeometry(view);
  if (!g.draw || !view.Dc) return;
  if (view.BitsPerPixel != 24 && view.BitsPerPixel != 8) return;

  // Nearest pixel: drawn column c shows source column SrcX + (2c + 1) SrcWidth / 2 width,
  // rows likewise, counted from the bottom. Only the part whose source lies
  // inside the image is drawn.
  const int bytes = view.BitsPerPixel / 8;
  columnOffsets.resize(std::size_t(g.width));
  // Source columns never decrease as c grows, so those inside the image form one run, c0 up to but
  // not including c1. The rows work the same way with r0 and r1.
  int c0 = -1, c1 = -1;
  for (int c = 0; c < g.width; ++c) {
    const long long sx = ShownImageColumn(view, c, g.width);
    if (sx < 0 || sx >= view.Width) continue;
    if (c0 < 0) c0 = c;
    c1 = c + 1;
    columnOffsets[std::size_t(c)] = int(sx) * bytes;
  }
  int r0 = -1, r1 = -1;
  auto sourceRow = [&](int r) { return ShownImageRow(view, r, g.height); };
  for (int r = 0; r < g.height; ++r) {
    const long long sy = sourceRow(r);
    if (sy < 0 || sy >= view.Height) continue;
    if (r0 < 0) r0 = r;
    r1 = r + 1;
  }
  if (c0 < 0 || r0 < 0) return;

  // Straight into the destination when the painter allows it (only the part
  // that lies inside it), else through a picture that the painter copies.
  const std::size_t stride = std::size_t(view.Width) * bytes;
  int dx = 0, dy = 0;
  QImage* direct = DirectTarget(*view.Dc, &dx, &dy);
  if (direct) {
    // Drawn column c lands on target column g.x + dx + c, row r on g.y + dy + r.
    const long long ox = (long long)g.x + dx, oy = (long long)g.y + dy;
    // Trims the run to the target, since raw writes get no clipping from the painter. With ox at
    // -200, the first 200 drawn columns are dropped.
    c0 = int(std::max<long long>(c0, -ox));
    c1 = int(std::min<long long>(c1, direct->width() - ox));
    r0 = int(std::max<long long>(r0, -oy));
    r1 = int(std::min<long long>(r1, direct->height() - oy));
    if (c0 >= c1 || r0 >= r1) return;
  } else {
    if (scaled.width() != c1 - c0 || scaled.height() != r1 - r0)
      scaled = QImage(c1 - c0, r1 - r0, QImage::Format_RGB32);
    if (scaled.isNull()) return;
  }
  const int* offsets = columnOffsets.data() + c0;
  // Offsets ascend, so the count can stop at the first column that fails. In a 4-pixel row of 12
  // bytes, offset 6 passes (10) and offset 9 does not (13).
  const int count = c1 - c0;
  // Columns (from c0 on) whose pixel has a byte after it in its row.
  int wordColumns = 0;
  while (wordColumns < count && std::size_t(offsets[wordColumns]) + 4 <= stride) ++wordColumns;
  for (int r = r0; r < r1; ++r) {
    const BYTE* source = view.Image + std::size_t(sourceRow(r)) * stride;
    auto* out = direct ? reinterpret_cast<std::uint32_t*>(direct->scanLine(g.y + dy + r)) +
                             (g.x + dx + c0)
                       : reinterpret_cast<std::uint32_t*>(scaled.scanLine(r - r0));
    if (bytes == 3) {
      // B, G, R and the next byte read as one little-endian word, where the
      // word lies inside the image (all columns but the last of the last row).
      const int whole = sourceRow(r) == view.Height - 1 ? wordColumns : count;
      int c = 0;
      for (; c < whole; ++c) {
        std::uint32_t v;
        std::memcpy(&v, source + offsets[c], 4);
        out[c] = 0xFF000000u | (v & 0xFFFFFFu);
      }
      for (; c < count; ++c) {
        const BYTE* p = source + offsets[c];
        out[c] = 0xFF000000u | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
      }
    } else {
      // The multiplication copies the grey value into all three channels: 0x80 becomes 0xFF808080.
      for (int c = 0; c < count; ++c) out[c] = 0xFF000000u | 0x010101u * source[offsets[c]];
    }
  }
  // The scaled picture holds only the visible run, so it is placed at that run's first column and
  // row.
  if (!direct) view.Dc->drawImage(QPoint(g.x + c0, g.y + r0), scaled);
}

bool DrawsStraightInto(QPainter& painter) {
  int dx = 0, dy = 0;
  return DirectTarget(painter, &dx, &dy) != nullptr;
}

// Returns the index of the pixel's blue byte: width 100, x 2, y 1 gives 306. Here y counts memory
// rows, whichever way the picture is stored.
int SetBufferPixel(BYTE* buffer, int width, int x, int y, COLORREF colour) {
  const int index = (y * width + x) * 3;
  buffer[index] = BYTE(colour >> 16);
  buffer[index + 1] = BYTE(colour >> 8);
  buffer[index + 2] = BYTE(colour);
  return index;
}

void DrawBufferLine(BYTE* buffer, int width, int x0, int y0, int x1, int y1, COLORREF colour) {
  // From (0, 0) to (2, 1) the walk plots (0, 0), (1, 0), (1, 1) and (2, 1).
  WalkLine(x0, y0, x1, y1, [&](int x, int y) { SetBufferPixel(buffer, width, x, y, colour); });
}

// Corners are plotted by two edges each, which does no harm because a plot overwrites with the
// same colour.
void DrawBufferRectangle(BYTE* buffer, int width, int x0, int y0, int x1, int y1, COLORREF colour) {
  DrawBufferLine(buffer, width, x0, y0, x1, y0, colour);
  DrawBufferLine(buffer, width, x0, y0, x0, y1, colour);
  DrawBufferLine(buffer, width, x1, y1, x0, y1, colour);
  DrawBufferLine(buffer, width, x1, y1, x1, y0, colour);
}
