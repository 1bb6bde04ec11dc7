// The image renderer: draws a view record (DISPLAY_T) into a Qt paint device,
// fitted to the destination with its aspect kept or magnified 1 to 32 times
// around a pan centre, with optional time, date and text stamps burnt into the
// image first. Also the pixel, line and rectangle primitives that overlays use
// on B, G, R buffers (rows back to back). Main thread only.
//
// SrcY and CentreY count rows from the bottom row of the picture, whichever
// way the buffer is stored: a view that shows part of a tall picture starts on
// its bottom rows, and a picture lower than the destination lies at its top.
// A bottom-up buffer (TopDown false) holds the bottom row first, a top-down one
// the top row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

class QPainter;
class QRect;

struct DISPLAY_T {
  BYTE* Image = nullptr;  // Width x Height pixels, rows back to back; not owned
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerPixel = 24;  // 24 (B, G, R) or 8 (grey)
  int32_t SrcX = 0;           // written by the renderer
  int32_t SrcY = 0;
  int32_t SrcWidth = 0;
  int32_t SrcHeight = 0;
  int32_t CentreX = 200;  // pan centre, clamped and written back by the renderer
  int32_t CentreY = 200;
  bool TopDown = false;  // first memory row is the top row
  int32_t Zoom = 1;      // 1 .. 32 when not fitting
  bool FitToWindow = false;
  BYTE StampTime = 0;  // only 1 stamps
  BYTE StampDate = 0;
  BYTE StampUserText = 0;
  std::string UserText;
  QPainter* Dc = nullptr;  // destination, valid while the owner draws
  int32_t DestX = 0;       // written by the renderer
  int32_t DestY = 0;
  int32_t DestWidth = 0;  // owners round both down to a multiple of 8
  int32_t DestHeight = 0;
};

// Where the picture goes, as computed by ComputeViewGeometry.
struct ViewGeometry {
  bool draw = false;  // false: nothing is drawn
  int32_t x = 0;      // drawn rectangle in the destination
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Steps 3, 4 and 6 of a draw: computes the source rectangle, clamps the centre
// and the destination x, writes them back into the view, and returns the drawn
// rectangle. A zoom of 0 or below outside fit mode writes nothing and draws
// nothing; in fit mode a destination of zero width or height draws nothing.
ViewGeometry ComputeViewGeometry(DISPLAY_T& view);

// The buffer column and memory row that drawn column c and drawn row r show,
// for a picture drawn drawnWidth x drawnHeight by the geometry last written
// into the view (nearest pixel). They may lie outside the image.
long long ShownImageColumn(const DISPLAY_T& view, long long c, long long drawnWidth);
long long ShownImageRow(const DISPLAY_T& view, long long r, long long drawnHeight);

// The stamp text: time, " / " when both, date, then " - " and the user text
// when time or date came first. Empty when no flag is 1.
std::string BuildStampText(const DISPLAY_T& view, std::string_view timeText,
                           std::string_view dateText);

// Font and colour of the renderer's stamps (the ruler and stamp font).
struct StampStyle {
  std::string fontName = "MS Sans Serif";
  int fontHeight = 12;         // pixels; a negative value counts the same
  COLORREF colour = 0x0000FF;  // red
};
extern StampStyle RendererStampStyle;

// Text in a font of the rasteriser: bold, no smoothing; a negative height
// counts the same as a positive one.
// The rectangle at (x, y) as wide and high as the text; measured for dc's
// device, or for the screen when dc is null.
QRect MeasureText(QPainter* dc, int x, int y, std::string_view text, std::string_view fontName,
                  int fontHeight);
// Draws the text into dc in one colour on a transparent background, one line,
// vertically centred in the rectangle of MeasureText; dc's pen, background
// mode and font are restored. Always true.
bool DrawTextAt(QPainter& dc, int x, int y, std::string_view text, COLORREF colour,
                std::string_view fontName, int fontHeight);
// Rasterises text into a B, G, R buffer at (x, y), measured and drawn by the
// two above: with keepInside the text is moved left to end 8 pixels before the
// right edge when it would run past it; with flipGlyphs its rows are written in
// reverse order within its box, so that it reads upright in a bottom-up buffer.
// Pixels outside the buffer are skipped. False when no text can be drawn (no
// GUI application, empty text).
bool RenderTextIntoBuffer(int x, int y, std::string_view text, COLORREF colour, BYTE* buffer,
                          int width, int height, bool flipGlyphs, bool keepInside,
                          std::string_view fontName, int fontHeight);

// Draws the view into view.Dc: stamps (24-bit images; flipped only for
// bottom-up buffers), geometry, then the picture, nearest pixel without
// blending. The rest of the destination is left as it was.
void DrawImageView(DISPLAY_T& view);
// True when DrawImageView writes the picture straight into the painter's own
// 32-bit image; otherwise it draws a scaled copy through the painter.
bool DrawsStraightInto(QPainter& painter);

// ---- Primitives on B, G, R buffers (colour R | G << 8 | B << 16). No
// coordinate checks: callers keep the points inside.
int SetBufferPixel(BYTE* buffer, int width, int x, int y, COLORREF colour);
// The 4-connected line: dx + dy + 1 pixels, never a diagonal step.
void DrawBufferLine(BYTE* buffer, int width, int x0, int y0, int x1, int y1, COLORREF colour);
// (x0, y0)-(x1, y0), (x0, y0)-(x0, y1), (x1, y1)-(x0, y1), (x1, y1)-(x1, y0).
void DrawBufferRectangle(BYTE* buffer, int width, int x0, int y0, int x1, int y1, COLORREF colour);

// The same line as a walk over its points, for callers that clip.
template <typename Plot>
void WalkLine(int x0, int y0, int x1, int y1, Plot&& plot) {
  const int dx = x1 >= x0 ? x1 - x0 : x0 - x1;
  const int dy = y1 >= y0 ? y1 - y0 : y0 - y1;
  const int sx = x1 - x0 >= 0 ? 1 : -1;
  const int sy = y1 - y0 >= 0 ? 1 : -1;
  long long e = (long long)dy - dx;
  int x = x0, y = y0;
  for (long long n = (long long)dx + dy + 1; n > 0; --n) {
    plot(x, y);
    if (e > 0) {
      y += sy;
      e -= 2LL * dx;
    } else {
      x += sx;
      e += 2LL * dy;
    }
  }
}
