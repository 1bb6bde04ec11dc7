// The still-image window TFormSuperImage (global FormSuperImage): shows the
// still image in HighResImageBuffer through the image renderer, with zoom,
// pan, colour read-out and the black clamp, and opens, saves, prints and
// uploads it; its menus run the filters, batch steps, stamps and scale bar.
//
// One class; its methods are defined by feature:
//   viewer/still/Unitsuperimage.cpp         window, view, zoom, mouse, single capture
//   viewer/still/Unitsuperimagefiles.cpp    open, save, unique names, print and FTP hand-overs
//   viewer/still/Unitsuperimageprocessing.cpp  processing commands, batch steps, flips, options
//   viewer/still/Unitsuperimagestamps.cpp   text, stamps, scale bar, DPI, fonts and colours
//   viewer/service/Unitsuperimagecalibration.cpp  calibration-image check, embedded information
#pragma once

#include <QMainWindow>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vcl/Dialogs.h"
#include "platform/win/WinTypes.h"
#include "viewer/still/Unitimagerenderer.h"

class QAction;
class QLabel;
class QMenu;
class QPainter;
class QProgressBar;
class QRect;
class QTimer;
class TStatusBar;

// ---- Still-image globals -------------------------------------------------------------------
// Size used by filters and file writers, and size drawn; every producer sets both.
extern int HighResImageWidth;
extern int HighResImageHeight;
extern int HighResViewWidth;
extern int HighResViewHeight;
extern int HighResImageBitCount;  // 24
extern int HighResImageDpi;       // stored with saved files
extern DISPLAY_T HighResView;     // the window's view record
// Sets all four size globals.
void SetStillImageSize(int width, int height);

// The font the text rasteriser uses; callers copy the ruler or annotation font
// into it before each use.
extern std::string RenderFontName;
extern int RenderFontHeight;
// The freehand colour ("AnnotateFreehandColor"): stored; nothing draws with it.
extern COLORREF AnnotateFreehandColour;

// Fonts and colours of annotations and rulers, read when the window is created.
extern COLORREF AnnotateTextColour;
extern std::string AnnotateFontName;
extern int AnnotateFontHeight;
extern COLORREF RulerTextColour;
extern std::string RulerFontName;
extern int RulerFontHeight;

// ---- Pure helpers --------------------------------------------------------------------------
// Reverse the row order / the pixel order of every row in place; unchanged when
// the temporary row or pixel cannot be had.
void FlipRowsInPlace(BYTE* buffer, int width, int height, int bytesPerPixel);
void FlipColumnsInPlace(BYTE* buffer, int width, int height, int bytesPerPixel);
// The image pixel (buffer column and memory row) shown at (x, y) of the drawing
// area by the view's geometry; false where no image pixel is shown.
bool ViewPointToImage(const DISPLAY_T& view, int x, int y, int* imageX, int* imageY);
// Status panel 2: "      Window" for zoom 0 or below, else "      <zoom x 100>%".
std::string ZoomStatusText(int zoom);

// The file type of the open and save dialogs (filter index 1 .. 5).
inline constexpr const char* StillFileFilter =
    "Windows Bitmap (*.bmp)|*.BMP|JPEG (*.jpg)|*.JPG|JPEG 2000(*.jp2)|*.JP2|TIFF "
    "(*.tif)|*.TIF|DICOM (*.dcm)|*.DCM";
// The extension a filter index forces (".bmp" for indexes out of range).
std::string_view StillFileExtension(int filterIndex);
// The name with its extension replaced by (or extended with) `extension`.
std::string ForceExtension(std::string_view fileName, std::string_view extension);
// The first name of the series "<folder><base>#<n><ext>" (base cut before its
// first '#') for which `exists` is false, n = 0, 1, ...
template <typename Exists>
std::string NumberedFileName(std::string_view fileName, Exists&& exists);
// The remote name of an FTP upload: the last path component of what was typed
// ('/' and '\' both separate), without its extension, followed by the local
// file's extension. None for an empty base name, ".", "..", control characters
// or a typed text of one character or less.
std::optional<std::string> FtpRemoteName(std::string_view typed, std::string_view localExtension);

// The drawing area of the still-image window: paints HighResView and hands its
// mouse events to the window.
class TStillPanel : public QWidget {
 public:
  explicit TStillPanel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class TFormSuperImage : public QMainWindow {
 public:
  explicit TFormSuperImage(QWidget* parent = nullptr);
  ~TFormSuperImage() override;

  // ==== Window, view, zoom, mouse (Unitsuperimage.cpp) ====
  void FormCreate();
  void SetZoom(int zoom);
  void RefreshImage();
  void UpdateView() {}
  void Redraw();
  void SetupView(bool draw, bool refresh);
  void LayoutPreviewPanel();
  bool CreateImagePalette();
  void SetProgress(int percent);
  // Single still into the still image; false when it failed.
  bool GrabStillImage(bool flag);
  void FormPaint();
  void TimerFormPaintDelayedTimer();
  bool FormCloseQuery();
  void FormMouseWheel(int delta);
  void FormMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, bool doubleClick, int x,
                     int y);
  void FormMouseMove(Qt::KeyboardModifiers shift, int x, int y);
  void FormMouseUp(Qt::MouseButton button);
  // Moves the pan centre by (dx, dy) image pixels (CentreY counts from the
  // bottom row, so a negative dy shows lower rows), then SetZoom(zoom).
  void MoveView(int dx, int dy);
  // Pixel primitives on the still image; points outside it are skipped (a
  // read there gives black).
  static void SetStillPixel(int x, int y, COLORREF colour);
  static COLORREF GetStillPixel(int x, int y);
  static void DrawStillLine(int x0, int y0, int x1, int y1, COLORREF colour);
  static void DrawStillRectangle(int x0, int y0, int x1, int y1, COLORREF colour);
  void DICOMData1Click();
  void InputImageClick();

  // ==== Files and hand-overs (Unitsuperimagefiles.cpp) ====
  bool SaveImage(bool withDialog, bool twainHandOver);
  bool OpenImage();
  std::string MakeUniqueFileName(const std::string& fileName, bool& declined, bool silent);
  // Writes "prswp.bmp" and shows the print window; false when the file was not written.
  bool WritePrintHandOver();
  void PrintImage1Click();
  // The hand-over files' paths (the private folder; "" when it is refused).
  static std::string TwainHandOverPath();
  // The copy a TWAIN source keeps of the bitmap it took.
  static std::string TwainTakenPath();
  static std::string PrintHandOverPath();
  static std::string FtpHandOverPath();
  static std::string ClipboardHandOverPath();
  // At the program's end: the print, upload and clipboard files go, and the
  // TWAIN bitmap once no source can still take it (sourceAskedToClose: a
  // source's close request ends the program).
  static void RemoveHandOverFiles(bool sourceAskedToClose);

  // ==== Calibration-image check (viewer/service/Unitsuperimagecalibration.cpp) ====
  // Checks the still image as a calibration test image; true when it passes.
  // flickerH and flickerV, when given, receive the two flicker figures.
  bool CheckCalibrationImage(bool logOnly, int* flickerH, int* flickerV);
  void EmbedCalibrationResult(ULONG serial, bool ok, int flickerH, int flickerV, int limit);
  void ShowEmbeddedInformation();

  // ==== Processing commands and options (Unitsuperimageprocessing.cpp) ====
  void BuildProcessingMenus();
  // "BatchProcessTask" into the batch items (window creation).
  void LoadBatchTask();
  void StoreBatchTask();
  // The checked batch steps, in their fixed order, on the still image.
  void RunBatchProcess();
  void AutoContrastClick(int mode);
  void ManualDefine1Click();
  void ColorAdjust1Click();
  // Mirror left-right (columns), upside down (rows) or both, after an undo copy.
  void FlipClick(bool columns, bool rows);
  void Invert1Click();
  void Forcemono1Click();
  void MarloExtSetup1Click();
  // A "KL" item: checks itself (and its parent item) and stores "MarloOption".
  void MarloOptionClick(QAction* item, int value, QAction* parentItem);
  void MarloImage1Click();
  void ShowMarloClassification(int x, int y);
  // A number in the user's locale; def when the text is not one.
  static float ParseFloatSetting(std::string_view text, float def);

  // ==== Text, stamps, scale bar, DPI, fonts (Unitsuperimagestamps.cpp) ====
  void BuildAnnotationMenus();
  // The rectangle at (x, y) of the text's size in the render font (dc's
  // device, or the screen's when dc is null).
  QRect MeasureText(QPainter* dc, int x, int y, const std::string& text);
  // Draws the text into dc in the render font and the colour on a transparent
  // background, vertically centred in the rectangle of MeasureText; dc's pen,
  // background mode and font are restored. Always true.
  bool DrawTextAt(QPainter& dc, int x, int y, const std::string& text, COLORREF colour);
  // Rasterises text in the render font into a B, G, R buffer (see the image renderer).
  bool RenderTextIntoBuffer(int x, int y, const std::string& text, COLORREF colour, BYTE* buffer,
                            int width, int height, bool flipGlyphs, bool keepInside);
  void InsertScaleBar(int sizeFactor, float magnification);
  void InsertScaleBarInto(BYTE* buffer, int width, int height, int sizeFactor,
                          float magnification);
  // The static-text stamp's text from "StaticFeatures" and "StaticText".
  static std::string StaticStampText();
  void InsertStaticText();
  float MagnificationToDpi(int sizeFactor, float magnification);
  void ConvertToGrey();
  void RulerFont1Click();
  void Font1Click();
  void Color1Click();
  void Color2Click();
  // Draws the view record once through the renderer.
  void GDITest1Click();

  // ---- Components
  TStillPanel* PanelPreview = nullptr;  // the drawing area; its size is the view's destination
  TStatusBar* StatusBarSuperImage = nullptr;
  QProgressBar* Gauge = nullptr;  // over status panel 0
  QLabel* StatusImage = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QTimer* TimerFormPaintDelayed = nullptr;  // 100 ms, off at design
  QTimer* TimerAnnotation = nullptr;        // 50 ms, off at design
  vcl::FileDialog OpenDialog1;
  vcl::FileDialog SaveDialog1;
  vcl::ColorDialog ColorDialog1;
  vcl::FontDialog FontDialog1;
  // Main menu.
  QMenu* File1 = nullptr;
  QAction* LoadImage1 = nullptr;
  QAction* SaveImage2 = nullptr;
  QMenu* UploadImageas1 = nullptr;
  QAction* JPEGjpg1 = nullptr;
  QAction* WindowsBitmapbmp1 = nullptr;
  QAction* JPEG2000jp21 = nullptr;
  QAction* TIFFtif1 = nullptr;
  QAction* FTPConfiguration1 = nullptr;
  QAction* PrintImage1 = nullptr;
  QAction* InputImage = nullptr;
  QAction* MarloImage1 = nullptr;
  QAction* DICOMData1 = nullptr;
  QMenu* View1Menu = nullptr;
  QAction* View1 = nullptr;  // the "View" menu's item
  QAction* N1001 = nullptr;
  QAction* N2001 = nullptr;
  QAction* N4001 = nullptr;
  QAction* N8001 = nullptr;
  QAction* x162 = nullptr;
  QAction* x321 = nullptr;
  QAction* FittoWindow1 = nullptr;
  QMenu* MoveStuff1 = nullptr;
  QAction* ZoomIn1 = nullptr;
  QAction* ZoomOut1 = nullptr;
  QAction* FitWindow1 = nullptr;
  QAction* MoveUp1 = nullptr;
  QAction* MoveDown1 = nullptr;
  QAction* MoveLeft1 = nullptr;
  QAction* MoveRight1 = nullptr;
  QAction* MoveUpFast1 = nullptr;
  QAction* MoveDownFast1 = nullptr;
  QAction* MoveLeftFast1 = nullptr;
  QAction* MoveRightFast1 = nullptr;
  QAction* Shortreference1 = nullptr;
  QAction* GrabandProcess2 = nullptr;
  QAction* CameraWindow2 = nullptr;
  QMenu* XFiles1 = nullptr;  // "Marlo Ext", engineering level only
  QAction* Last1 = nullptr;  // undo "Last operation"
  QAction* Color1 = nullptr;  // annotation colour
  QAction* Font1 = nullptr;   // annotation font
  QAction* GDITest1 = nullptr;
  // Effects.
  QMenu* Effects1 = nullptr;
  QAction* BigEdge1 = nullptr;
  QAction* Borderize1 = nullptr;
  QAction* Define1 = nullptr;
  QAction* EdgeDetect1 = nullptr;
  QAction* Highlight1 = nullptr;
  QAction* NWLight1 = nullptr;
  QMenu* OldStone2 = nullptr;
  QAction* N11 = nullptr;
  QAction* N21 = nullptr;
  QAction* N31 = nullptr;
  QAction* Outline1 = nullptr;
  QAction* Emboss1 = nullptr;
  QMenu* Sharpen1 = nullptr;
  QAction* Normal1 = nullptr;
  QAction* More1 = nullptr;
  QAction* EvenMore1 = nullptr;
  QAction* Clarify1 = nullptr;
  QMenu* MeduanFilter1 = nullptr;
  QAction* Individual1 = nullptr;
  QAction* Red1 = nullptr;
  QAction* Green1 = nullptr;
  QAction* Blue1 = nullptr;
  QAction* SumRGB1 = nullptr;
  QMenu* User1 = nullptr;  // "Custom Filter"
  QAction* Define2 = nullptr;
  QAction* Execute1 = nullptr;
  QAction* ProcessRGBSeperately1 = nullptr;  // checked at start
  QMenu* Contrast1 = nullptr;
  QAction* ManualDefine1 = nullptr;
  QAction* Contrast11 = nullptr;
  QAction* Contrast21 = nullptr;
  QAction* ColorAdjust1 = nullptr;
  QMenu* Flip1 = nullptr;
  QAction* X1 = nullptr;
  QAction* Y1 = nullptr;
  QAction* XY1 = nullptr;
  QAction* Invert1 = nullptr;     // F5
  QAction* Forcemono1 = nullptr;  // F6
  // Batch steps.
  QMenu* PostProcess1 = nullptr;
  QAction* MinMax1 = nullptr;
  QAction* StdDev1 = nullptr;
  QAction* Normal2 = nullptr;
  QAction* More2 = nullptr;
  QAction* EvenMore2 = nullptr;
  QAction* Clarify2 = nullptr;
  QAction* UserFilter1 = nullptr;
  QAction* ColorAdjust2 = nullptr;
  // Undo "All".
  QAction* All1 = nullptr;
  // Marlo Ext.
  QAction* KelvoPolate1 = nullptr;
  QAction* KelvoPolate3x31 = nullptr;  // hidden
  QAction* KelvoPolate4x41 = nullptr;  // hidden
  QAction* MarloExtSetup1 = nullptr;
  QMenu* KL1 = nullptr;
  QAction* Thegoodoldwayfullcositesampling1 = nullptr;
  QAction* ThenewwaycositeG25calculateRandB1 = nullptr;
  QAction* ThenewwaycositesampleG25calculateRandB8neighbouravg1 = nullptr;
  QAction* ThenewwaycositesampleG25calculateRandB16neighbouravg1 = nullptr;
  QMenu* More = nullptr;  // "More Avg options..."
  std::array<QAction*, 7> MoreAvgItems{};  // "1" .. "7"
  QAction* Fakecolor1 = nullptr;
  QAction* CreateTestImage1 = nullptr;  // hidden
  // Annotations.
  QMenu* Annotate1 = nullptr;
  QAction* Color2 = nullptr;  // freehand colour
  QAction* RulerFont1 = nullptr;
  // Pop-up menu.
  QAction* GrabandProcess1 = nullptr;
  QAction* SaveImage1 = nullptr;
  QAction* LoadImage2 = nullptr;
  QAction* MenuItem1 = nullptr;
  QAction* MenuItem2 = nullptr;
  QAction* MenuItem3 = nullptr;
  QAction* MenuItem4 = nullptr;
  QAction* x161 = nullptr;
  QAction* x322 = nullptr;
  QAction* Window1 = nullptr;
  QAction* BrighrnessandContrast1 = nullptr;  // hidden

  // Drag state.
  int Dragging = 0;
  int LastMouseX = 0;
  int LastMouseY = 0;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void BuildMenus();
  // The scale bar with its label; the bar is at most widthLimit pixels long.
  void InsertScaleBarLimited(BYTE* buffer, int width, int height, int sizeFactor,
                             float magnification, int widthLimit);
};

extern TFormSuperImage* FormSuperImage;

// ---- Template definitions ------------------------------------------------------------------

template <typename Exists>
std::string NumberedFileName(std::string_view fileName, Exists&& exists) {
  const std::size_t slash = fileName.find_last_of('/');
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view folder = fileName.substr(0, nameStart);
  std::string_view name = fileName.substr(nameStart);
  const std::size_t dot = name.find_last_of('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  std::string_view base = name.substr(0, name.size() - extension.size());
  if (const std::size_t hash = base.find('#'); hash != std::string_view::npos)
    base = base.substr(0, hash);
  for (unsigned long long n = 0;; ++n) {
    std::string candidate;
    candidate.reserve(fileName.size() + 24);
    candidate.append(folder).append(base).append("#").append(std::to_string(n)).append(extension);
    if (!exists(candidate)) return candidate;
  }
}
