// The main thread's side of the live view: the raw preview frame becomes the
// 24-bit B, G, R image PreviewRgbBuffer (rows back to back), the focus measure
// is taken, the ruler and the white-balance spot are drawn into the image, and
// the image renderer draws it through the live view record.
//
// The main window supplies the buffers, its switches and two seams: the RGB
// conversion (the camera library's, through the binding) and the drawing
// (a repaint of the live view widget, whose paint handler runs DrawImageView).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win/WinTypes.h"
#include "viewer/camera/Qvcamrecords.h"
#include "viewer/still/Unitimagerenderer.h"

class LiveCameraBinding;

// "Preview Demosaicing" values: 0 .. 3 the camera library's methods, 117 the
// raw mosaic shown in colour without interpolation.
inline constexpr int PreviewDemosaicBayer = 117;
inline constexpr int PreviewDemosaicDefault = 3;
inline constexpr const char* FailedToConvertText = "Failed to convert to RGB24";

// A B, G, R image to draw overlays on. Overlay rows count from the bottom of
// the picture as shown: row y is buffer row y of a bottom-up buffer and
// buffer row height - 1 - y of a top-down one (the raw mosaic display).
struct PreviewCanvas {
  BYTE* rgb = nullptr;
  int width = 0;
  int height = 0;
  bool topDown = false;
};

// Each raw sample into the channel of its site, the two others 0 (even rows
// G R, odd rows B G); output rows in the order of the raw rows.
void BayerMosaicToRgb24(BYTE* rgbOut, const BYTE* raw, int width, int height);

// Overlay drawing; every plot is clipped to the image. Colours are
// R | G << 8 | B << 16.
void PutPreviewPixel(const PreviewCanvas& canvas, int x, int y, COLORREF colour);
// False outside the image.
bool GetPreviewPixel(const PreviewCanvas& canvas, int x, int y, BYTE* r, BYTE* g, BYTE* b);
void DrawPreviewLine(const PreviewCanvas& canvas, int x0, int y0, int x1, int y1, COLORREF colour);
void DrawPreviewRectangle(const PreviewCanvas& canvas, int x0, int y0, int x1, int y1,
                          COLORREF colour);
// The ruler line with a 9-point tick each way across it at both ends.
void DrawPreviewRuler(const PreviewCanvas& canvas, int x0, int y0, int x1, int y1, COLORREF colour);

// Raw to RGB24 conversion of a width x height frame with the given parameters.
using RgbConversion = std::function<bool(BYTE* rgbOut, BYTE* rawIn, int width, int height,
                                         const QvcamConversionParams& params)>;
// Through the camera library (bottom-up output).
RgbConversion ConversionThroughBinding(LiveCameraBinding& binding);
// With the colour filter's kernels directly, bottom-up like the library's:
// method 0 replicate, 1 fast, 2 and 3 high quality.
bool ConvertRawWithColourKernels(BYTE* rgbOut, BYTE* rawIn, int width, int height,
                                 const QvcamConversionParams& params);

// Overlay state of the live view (written by the mouse tools).
struct LiveOverlays {
  int calibrationState = 0;  // 2 while a ruler is being drawn
  int rulerStartX = 0;
  int rulerStartY = 0;
  int rulerEndX = 0;
  int rulerEndY = 0;
  COLORREF rulerColour = 255;  // AnnotateTextColour
  bool placeSpot = false;      // PlaceABWPointHere ticked
  int cursorX = 0;             // CursorImageX, CursorImageY
  int cursorY = 0;
};

struct LiveRenderRequest {
  BYTE* raw = nullptr;  // RawPreviewBuffer, width x height
  BYTE* rgb = nullptr;  // PreviewRgbBuffer, width x height x 3
  int width = 0;        // ImageWidth, ImageHeight
  int height = 0;
  bool cameraOpen = false;
  int demosaicMethod = PreviewDemosaicDefault;
  bool monoCamera = false;
  LONG correctionMatrix = -1;  // CameraCorrectionMatrix
  bool focusAidOn = false;
  int captureInProgress = 0;
  int panelWidth = 0;  // PanelPreview's size
  int panelHeight = 0;
  LiveOverlays overlays;
};

// The view record's reset: no image, the frame size, 24 bits, centre 200/200,
// zoom 1, no fit, destination 0, 0 and the panel's size.
void ResetPreviewDisplay(DISPLAY_T& view, int width, int height, int panelWidth, int panelHeight);

enum class RenderOutcome {
  Reset,             // render false: the record was reset
  NoCamera,          // nothing done
  Rendered,          // converted, measured, filled (and drawn when asked)
  ConversionFailed,  // as Rendered, but the conversion failed: show FailedToConvertText
};

// RenderPreview(draw, render). With draw the ruler (calibration state 2) and
// the spot squares go into the image and drawView runs (DrawImageView on the
// record when drawView is empty). The window's own steps (device context,
// AVI frame, heartbeat panel) stay with the caller.
RenderOutcome RenderPreview(bool draw, bool render, const LiveRenderRequest& request,
                            DISPLAY_T& view, std::uint32_t& focusValue, std::uint32_t& focusMax,
                            const RgbConversion& convert,
                            const std::function<void(DISPLAY_T&)>& drawView = {});
