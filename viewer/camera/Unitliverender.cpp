/*
 * Turns one raw preview frame into a B, G, R picture and hands it to the image renderer through
 * the view record. RenderPreview runs the chain in a fixed order: conversion, focus measure, view
 * record, overlays, drawing. The overlays are painted into the same buffer that was just converted
 * and measured, so the measure has to come first. The conversion also decides whether the rows are
 * stored top-down, and the overlay canvas takes that flag over to find its rows. All overlay
 * pixels pass through PutPreviewPixel, which does the clipping for the line, rectangle and ruler
 * code.
 */
#include "viewer/camera/Unitliverender.h"

#include <algorithm>
#include <cstddef>

#include "imaging/Demosaic.h"
#include "imaging/RawFormats.h"
#include "viewer/camera/Unitlivebinding.h"
#include "viewer/camera/Unitrawfilters.h"

// The two buffers must not overlap, as __restrict promises. In row 0 a sample of 200 at x = 1 is a
// red site and becomes the bytes 0, 0, 200.
void BayerMosaicToRgb24(BYTE* __restrict rgbOut, const BYTE* __restrict raw, int width,
                        int height) {
  for (int y = 0; y < height; ++y) {
    const BYTE* in = raw + std::ptrdiff_t(y) * width;
    BYTE* out = rgbOut + std::ptrdiff_t(y) * width * 3;
    // Channel of the even and the odd columns: even rows green / red, odd rows
    // blue / green (byte 0 blue, 1 green, 2 red).
    const int evenChannel = (y & 1) ? 0 : 1;
    const int oddChannel = (y & 1) ? 1 : 2;
    for (int x = 0; x < width; ++x) {
      BYTE* p = out + std::ptrdiff_t(x) * 3;
      p[0] = p[1] = p[2] = 0;
      p[(x & 1) ? oddChannel : evenChannel] = in[x];
    }
  }
}

namespace {
int BufferRow(const PreviewCanvas& c, int y) {
  return c.topDown ? c.height - 1 - y : y;
}
}  // namespace

void PutPreviewPixel(const PreviewCanvas& c, int x, int y, COLORREF colour) {
  if (x < 0 || y < 0 || x >= c.width || y >= c.height || !c.rgb) return;
  // Rows have no padding, so in a bottom-up image 800 wide the pixel x = 2, y = 1 starts at byte
  // (800 + 2) x 3 = 2406.
  BYTE* p = c.rgb + (std::size_t(BufferRow(c, y)) * c.width + x) * 3;
  // The colour holds red in its low byte while the buffer starts with blue, so 255 is stored as 0,
  // 0, 255.
  p[0] = BYTE(colour >> 16);
  p[1] = BYTE(colour >> 8);
  p[2] = BYTE(colour);
}

bool GetPreviewPixel(const PreviewCanvas& c, int x, int y, BYTE* r, BYTE* g, BYTE* b) {
  if (x < 0 || y < 0 || x >= c.width || y >= c.height || !c.rgb) return false;
  const BYTE* p = c.rgb + (std::size_t(BufferRow(c, y)) * c.width + x) * 3;
  *b = p[0];
  *g = p[1];
  *r = p[2];
  return true;
}

void DrawPreviewLine(const PreviewCanvas& c, int x0, int y0, int x1, int y1, COLORREF colour) {
  WalkLine(x0, y0, x1, y1, [&](int x, int y) { PutPreviewPixel(c, x, y, colour); });
}

void DrawPreviewRectangle(const PreviewCanvas& c, int x0, int y0, int x1, int y1, COLORREF colour) {
  DrawPreviewLine(c, x0, y0, x1, y0, colour);
  DrawPreviewLine(c, x0, y0, x0, y1, colour);
  DrawPreviewLine(c, x1, y1, x0, y1, colour);
  DrawPreviewLine(c, x1, y1, x1, y0, colour);
}

// Each tick is stepped at right angles to the line by an error term, two walkers starting at
// either end. For (10, 50) to (110, 50), dx is 100 and dy 0, so e stays at -100 and only y moves:
// the ticks run from y = 42 to 58. A diagonal line alternates x and y steps.
void DrawPreviewRuler(const PreviewCanvas& c, int x0, int y0, int x1, int y1, COLORREF colour) {
  DrawPreviewLine(c, x0, y0, x1, y1, colour);
  const long long dx = x1 >= x0 ? (long long)x1 - x0 : (long long)x0 - x1;
  const long long dy = y1 >= y0 ? (long long)y1 - y0 : (long long)y0 - y1;
  const int sx = x1 - x0 > 0 ? 1 : -1;
  const int sy = y1 - y0 > 0 ? 1 : -1;
  long long e = dy - dx;
  int wx[4] = {x0, x0, x1, x1};
  int wy[4] = {y0, y0, y1, y1};
  for (int n = 0; n < 9; ++n) {
    for (int k = 0; k < 4; ++k) PutPreviewPixel(c, wx[k], wy[k], colour);
    if (e > 0) {
      wx[0] -= sx;
      wx[2] -= sx;
      wx[1] += sx;
      wx[3] += sx;
      e -= 2 * dx;
    } else {
      wy[0] += sy;
      wy[2] += sy;
      wy[1] -= sy;
      wy[3] -= sy;
      e += 2 * dy;
    }
  }
}

// The binding is captured by reference and must outlive the returned function. The camera is asked
// for at each conversion, and the parameters are copied because the binding takes a pointer it may
// write through.
RgbConversion ConversionThroughBinding(LiveCameraBinding& binding) {
  return [&binding](BYTE* rgbOut, BYTE* rawIn, int width, int height,
                    const QvcamConversionParams& params) {
    QvcamConversionParams p = params;
    return binding.ConvertFrameToRgb24(binding.CurrentCamera(), rgbOut, rawIn, ULONG(width),
                                       ULONG(height), 0, &p);
  };
}

bool ConvertRawWithColourKernels(BYTE* rgbOut, BYTE* rawIn, int width, int height,
                                 const QvcamConversionParams& params) {
  using namespace imaging;
  int method = kMethodNone;
  switch (params.demosaicMethod) {
    case 0:
      method = kMethodNone;
      break;
    case 1:
      method = kMethodFast;
      break;
    case 2:
    case 3:
      method = kMethodHighQuality;
      break;
    default:
      // An unknown method, 117 included, fails before anything is written to the output.
      return false;
  }
  KernelChoice choice;
  if (!ChooseKernelForCode(rawformats::FOURCC_GRBG, method, SampleDepth::Bits8, PixelFormat::Rgb24,
                           false, false, &choice))
    return false;
  choice.run(rgbOut, rawIn, width, height, choice.flags);
  return true;
}

void ResetPreviewDisplay(DISPLAY_T& view, int width, int height, int panelWidth, int panelHeight) {
  view.Image = nullptr;
  view.Width = width;
  view.Height = height;
  view.BitsPerPixel = 24;
  view.CentreX = 200;
  view.CentreY = 200;
  view.Zoom = 1;
  view.FitToWindow = false;
  view.Dc = nullptr;
  view.DestX = 0;
  view.DestY = 0;
  view.DestWidth = panelWidth;
  view.DestHeight = panelHeight;
}

RenderOutcome RenderPreview(bool draw, bool render, const LiveRenderRequest& r, DISPLAY_T& view,
                            std::uint32_t& focusValue, std::uint32_t& focusMax,
                            const RgbConversion& convert,
                            const std::function<void(DISPLAY_T&)>& drawView) {
  if (!render) {
    ResetPreviewDisplay(view, r.width, r.height, r.panelWidth, r.panelHeight);
    return RenderOutcome::Reset;
  }
  if (!r.cameraOpen || !r.raw || !r.rgb || r.width <= 0 || r.height <= 0)
    return RenderOutcome::NoCamera;

  // Conversion.
  bool converted = true;
  if (r.demosaicMethod == PreviewDemosaicBayer) {
    BayerMosaicToRgb24(r.rgb, r.raw, r.width, r.height);
    view.TopDown = true;
  } else {
    QvcamConversionParams params;
    // A monochrome camera has no colour mosaic to interpolate, so the chosen method is ignored for
    // it.
    params.demosaicMethod = r.monoCamera ? 0 : ULONG(r.demosaicMethod);
    params.correctionMatrix = r.correctionMatrix;
    // An empty converter counts as a failed conversion. The steps below run all the same, on
    // whatever the buffer holds then.
    converted = convert && convert(r.rgb, r.raw, r.width, r.height, params);
    view.TopDown = false;
  }

  // Focus.
  if (r.focusAidOn && r.captureInProgress == 0) {
    // Taken before the overlays are drawn, otherwise their sharp edges would count as focus. The
    // maximum only rises here.
    focusValue = FocusMeasure(r.rgb, unsigned(r.width), unsigned(r.height));
    focusMax = std::max(focusMax, focusValue);
  }

  // The record.
  view.Image = r.rgb;
  view.Width = r.width;
  view.Height = r.height;
  view.BitsPerPixel = 24;
  // Rounded down to a multiple of 8, a negative size to 0 first: a panel 645 wide gives 640.
  view.DestWidth = std::max(r.panelWidth, 0) / 8 * 8;
  view.DestHeight = std::max(r.panelHeight, 0) / 8 * 8;

  if (draw) {
    // The overlays sit where the pointer was, whichever way the buffer is stored.
    const PreviewCanvas canvas{r.rgb, r.width, r.height, view.TopDown};
    const LiveOverlays& o = r.overlays;
    if (o.calibrationState == 2)
      DrawPreviewRuler(canvas, o.rulerStartX, o.rulerStartY, o.rulerEndX, o.rulerEndY,
                       o.rulerColour);
    if (o.placeSpot) {
      DrawPreviewRectangle(canvas, o.cursorX - 8, o.cursorY - 8, o.cursorX + 8, o.cursorY + 8, 255);
      DrawPreviewRectangle(canvas, o.cursorX - 9, o.cursorY - 9, o.cursorX + 9, o.cursorY + 9, 255);
    }
    if (drawView)
      drawView(view);
    else
      DrawImageView(view);
  }
  return converted ? RenderOutcome::Rendered : RenderOutcome::ConversionFailed;
}
