// TFormSuperImage: the window, its view of the still image, zoom and pan, the
// mouse, the pixel primitives and the single capture.
#include "viewer/still/Unitsuperimage.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/Unitshortref.h"
#include "viewer/frame/Unittextout.h"
#include "viewer/still/Stilllaterforms.h"
#include "viewer/still/Unitftp.h"
#include "viewer/still/Unitfiltertest.h"
#include "viewer/still/Scalebar.h"
#include "viewer/still/Unitdatadicom.h"

int HighResImageWidth = 0;
int HighResImageHeight = 0;
int HighResViewWidth = 0;
int HighResViewHeight = 0;
int HighResImageBitCount = 24;
int HighResImageDpi = 0;
// The view state shared by painting, zoom, panning and mouse mapping. SetupView fills in image and
// sizes, SetZoom the magnification, and the mouse and move commands shift the centre.
DISPLAY_T HighResView;
// A COLORREF holds red in its low byte, so 255 is pure red.
COLORREF AnnotateTextColour = 255;
std::string AnnotateFontName = "MS Sans Serif";
int AnnotateFontHeight = 12;
COLORREF RulerTextColour = 255;
std::string RulerFontName = "MS Sans Serif";
int RulerFontHeight = 12;

TFormSuperImage* FormSuperImage = nullptr;

namespace {

// Fit mode counts as 100%, so zooming in from it leads to 200%, and zooming out to 100%.
int ZoomOf(const DISPLAY_T& view) {
  return view.FitToWindow ? 1 : view.Zoom;
}

}  // namespace

// ---- Pure helpers --------------------------------------------------------------------------

void SetStillImageSize(int width, int height) {
  // Sets image and view size together. The pixel primitives clip to the image size while SetupView
  // shows the view size, so a difference between them would make the two disagree.
  HighResImageWidth = HighResViewWidth = width;
  HighResImageHeight = HighResViewHeight = height;
}

void FlipRowsInPlace(BYTE* buffer, int width, int height, int bytesPerPixel) {
  FlipImageRowsInPlace(buffer, width, height, bytesPerPixel);
}

// Mirrors each row by swapping pixels from both ends towards the middle; with a width of 5,
// columns 0 and 4 and then 1 and 3 change places, and column 2 stays. Rows must be packed without
// padding, since the stride is width x bytesPerPixel.
void FlipColumnsInPlace(BYTE* buffer, int width, int height, int bytesPerPixel) {
  if (!buffer || width <= 1 || height <= 0 || bytesPerPixel <= 0) return;
  std::unique_ptr<BYTE[]> pixel(new (std::nothrow) BYTE[std::size_t(bytesPerPixel)]);
  // If the one-pixel buffer cannot be allocated, the image is left unmirrored and the caller is
  // not told.
  if (!pixel) return;
  const std::size_t bpp = std::size_t(bytesPerPixel);
  const std::size_t stride = std::size_t(width) * bpp;
  for (int y = 0; y < height; ++y) {
    BYTE* row = buffer + std::size_t(y) * stride;
    for (int j = 0; j < width / 2; ++j) {
      BYTE* a = row + std::size_t(j) * bpp;
      BYTE* b = row + std::size_t(width - 1 - j) * bpp;
      std::memcpy(pixel.get(), a, bpp);
      std::memcpy(a, b, bpp);
      std::memcpy(b, pixel.get(), bpp);
    }
  }
}

// Converts a point of the drawing area to an image pixel. It returns false when nothing is drawn,
// when the point lies beside the picture or when the mapped pixel is outside the image; imageX and
// imageY are written only on success.
bool ViewPointToImage(const DISPLAY_T& view, int x, int y, int* imageX, int* imageY) {
  DISPLAY_T v = view;  // the geometry is computed on a copy
  const ViewGeometry g = ComputeViewGeometry(v);
  if (!g.draw) return false;
  // The right and bottom edges are exclusive: with g.x = 10 and g.width = 100, columns 10 to 109
  // belong to the picture.
  if (x < g.x || y < g.y || x >= g.x + g.width || y >= g.y + g.height) return false;
  const long long sx = ShownImageColumn(v, x - g.x, g.width);
  const long long sy = ShownImageRow(v, y - g.y, g.height);
  if (sx < 0 || sy < 0 || sx >= v.Width || sy >= v.Height) return false;
  *imageX = int(sx);
  *imageY = int(sy);
  return true;
}

// Zoom 4 gives "400%"; 0, the value for fit mode, gives "Window".
std::string ZoomStatusText(int zoom) {
  if (zoom <= 0) return "      Window";
  return "      " + std::to_string(zoom * 100) + "%";
}

// ---- Drawing area --------------------------------------------------------------------------

TStillPanel::TStillPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("PanelPreview");
  // Qt no longer erases the background with this attribute, so paintEvent has to fill the whole
  // area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Delivers moves without a pressed button, which the RGB display in the status bar needs.
  setMouseTracking(true);
}

// Fills the background, brings the view up to date and draws the image. SetupView is called with
// draw = false here, because an update() from within painting would schedule the next paint
// without end.
void TStillPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  // The view follows the area's size as it is now: the window may have been
  // laid out or resized since the last set-up (a set-up while hidden sees the
  // area before its layout).
  if (FormSuperImage && FormSuperImage->PanelPreview == this) FormSuperImage->SetupView(false, true);
  if (!HighResImageBuffer || !HighResView.Image) return;
  // The painter is a local object, so the pointer is valid only during this draw and is cleared
  // right after it.
  HighResView.Dc = &painter;
  DrawImageView(HighResView);
  HighResView.Dc = nullptr;
}

void TStillPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (FormSuperImage && FormSuperImage->PanelPreview == this) FormSuperImage->LayoutPreviewPanel();
}

void TStillPanel::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::RightButton) {
    // The right button ends here, so it opens the menu without starting a drag.
    if (FormSuperImage && FormSuperImage->PopupMenu1)
      FormSuperImage->PopupMenu1->popup(event->globalPosition().toPoint());
    return;
  }
  if (FormSuperImage)
    FormSuperImage->FormMouseDown(event->button(), event->modifiers(), false, p.x(), p.y());
}

// Qt sends this event in place of the second press, so the click has to be passed on from here
// with doubleClick set.
void TStillPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (FormSuperImage && event->button() == Qt::LeftButton)
    FormSuperImage->FormMouseDown(event->button(), event->modifiers(), true, p.x(), p.y());
}

void TStillPanel::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (FormSuperImage) FormSuperImage->FormMouseMove(event->modifiers(), p.x(), p.y());
}

void TStillPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (FormSuperImage) FormSuperImage->FormMouseUp(event->button());
}

// ---- Window --------------------------------------------------------------------------------

TFormSuperImage::TFormSuperImage(QWidget* parent) : QMainWindow(parent) {
  setObjectName("FormSuperImage");
  setWindowTitle(" - Still Image");
  setMinimumSize(640, 480);
  resize(800, 600);
  PanelPreview = new TStillPanel(this);
  setCentralWidget(PanelPreview);

  StatusBarSuperImage = new TStatusBar(this);
  StatusBarSuperImage->setObjectName("StatusBarSuperImage");
  setStatusBar(StatusBarSuperImage);
  StatusBarSuperImage->SetPanelWidths({160, 200, 80, 60, 0, 0, 0, 0});
  StatusBarSuperImage->SetPanelAlignment(1, Qt::AlignHCenter);
  StatusBarSuperImage->SetPanelAlignment(2, Qt::AlignHCenter);

  TimerFormPaintDelayed = new QTimer(this);
  TimerFormPaintDelayed->setObjectName("TimerFormPaintDelayed");
  TimerFormPaintDelayed->setInterval(100);
  QObject::connect(TimerFormPaintDelayed, &QTimer::timeout,
                   [this] { TimerFormPaintDelayedTimer(); });
  TimerAnnotation = new QTimer(this);
  TimerAnnotation->setObjectName("TimerAnnotation");
  TimerAnnotation->setInterval(50);

  OpenDialog1.kind = vcl::FileDialog::Kind::Open;
  OpenDialog1.owner = this;
  SaveDialog1.kind = vcl::FileDialog::Kind::Save;
  SaveDialog1.owner = this;
  // Has to run before FormCreate, which triggers and enables actions made here. The panel, status
  // bar and timers above must exist by then too, as FormCreate reaches them through SetZoom and
  // Redraw.
  BuildMenus();
  FormCreate();
}

TFormSuperImage::~TFormSuperImage() {
  if (FormSuperImage == this) HighResView.Dc = nullptr;
}

void TFormSuperImage::BuildMenus() {
  // Creates an action, stores it in the given member and names it. Without a parent menu the
  // action is added to the window itself, so that its shortcut works although no visible menu
  // contains it.
  auto item = [this](QMenu* parent, QAction*& target, const char* name, const char* caption,
                     const char* shortcut = nullptr) {
    target = parent ? parent->addAction(QString::fromUtf8(caption))
                    : new QAction(QString::fromUtf8(caption), this);
    target->setObjectName(name);
    if (shortcut) target->setShortcut(QKeySequence(shortcut));
    if (!parent) addAction(target);
  };
  QMenuBar* bar = menuBar();
  File1 = bar->addMenu("File");
  File1->setObjectName("File1");
  item(File1, LoadImage1, "LoadImage1", "Open Image", "Ctrl+O");
  item(File1, SaveImage2, "SaveImage2", "Save Image", "Ctrl+S");
  UploadImageas1 = File1->addMenu("Upload Image as");
  UploadImageas1->setObjectName("UploadImageas1");
  item(UploadImageas1, JPEGjpg1, "JPEGjpg1", "JPEG (*.jpg)");
  item(UploadImageas1, WindowsBitmapbmp1, "WindowsBitmapbmp1", "Windows Bitmap (*.bmp)");
  item(UploadImageas1, JPEG2000jp21, "JPEG2000jp21", "JPEG2000 (*.jp2)");
  item(UploadImageas1, TIFFtif1, "TIFFtif1", "TIFF (*.tif)");
  // Of the four upload formats only JPEG can be chosen.
  for (QAction* a : {WindowsBitmapbmp1, JPEG2000jp21, TIFFtif1}) a->setEnabled(false);
  item(File1, FTPConfiguration1, "FTPConfiguration1", "FTP Configuration");
  item(File1, PrintImage1, "PrintImage1", "Print Image", "Ctrl+P");
  File1->addSeparator();
  item(File1, InputImage, "InputImage", "Camera Still Image", "Ctrl+C");

  View1Menu = bar->addMenu("View");
  View1Menu->setObjectName("View1");
  View1 = View1Menu->menuAction();
  View1->setObjectName("View1");
  item(View1Menu, MarloImage1, "MarloImage1", "Marlo Still Image");
  item(View1Menu, DICOMData1, "DICOMData1", "DICOM Data");
  View1Menu->addSeparator();
  struct ZoomItem {
    QAction** target;
    const char* name;
    const char* caption;
    int zoom;
  };
  const ZoomItem zooms[] = {{&N1001, "N1001", "100%", 1},   {&N2001, "N2001", "200%", 2},
                            {&N4001, "N4001", "400%", 4},   {&N8001, "N8001", "800%", 8},
                            {&x162, "x162", "1600%", 16},   {&x321, "x321", "3200%", 32},
                            {&FittoWindow1, "FittoWindow1", "Fit to Window", 0}};
  for (const ZoomItem& z : zooms) {
    item(View1Menu, *z.target, z.name, z.caption);
    // The lambda copies this number; holding on to z would leave it with a reference to a local
    // array that is gone when the action is triggered.
    const int zoom = z.zoom;
    QObject::connect(*z.target, &QAction::triggered, [this, zoom] { SetZoom(zoom); });
  }

  // Reachable by their shortcuts only.
  MoveStuff1 = new QMenu("MoveStuff", this);
  MoveStuff1->setObjectName("MoveStuff1");
  item(nullptr, ZoomIn1, "ZoomIn1", "Zoom In");
  item(nullptr, ZoomOut1, "ZoomOut1", "Zoom Out");
  item(nullptr, FitWindow1, "FitWindow1", "Fit Window", "Ctrl+F");
  QObject::connect(ZoomIn1, &QAction::triggered, [this] { SetZoom(ZoomOf(HighResView) + 1); });
  QObject::connect(ZoomOut1, &QAction::triggered,
                   [this] { SetZoom(std::max(1, ZoomOf(HighResView) - 1)); });
  QObject::connect(FitWindow1, &QAction::triggered, [this] { SetZoom(0); });
  struct MoveItem {
    QAction** target;
    const char* name;
    const char* caption;
    const char* shortcut;
    int dx, dy, step;  // signs of the centre's move (CentreY counts from the bottom)
  };
  const MoveItem moves[] = {
      {&MoveUp1, "MoveUp1", "Move Up", "Ctrl+U", 0, -1, 64},
      {&MoveDown1, "MoveDown1", "Move Down", "Ctrl+D", 0, 1, 64},
      {&MoveLeft1, "MoveLeft1", "Move Left", "Ctrl+L", -1, 0, 64},
      {&MoveRight1, "MoveRight1", "Move Right", "Ctrl+R", 1, 0, 64},
      {&MoveUpFast1, "MoveUpFast1", "Move Up Fast", "Ctrl+Alt+U", 0, -1, 612},
      {&MoveDownFast1, "MoveDownFast1", "Move Down Fast", "Ctrl+Alt+D", 0, 1, 612},
      {&MoveLeftFast1, "MoveLeftFast1", "Move Left Fast", "Ctrl+Alt+L", -1, 0, 612},
      {&MoveRightFast1, "MoveRightFast1", "Move Right Fast", "Ctrl+Alt+R", 1, 0, 612},
  };
  for (const MoveItem& m : moves) {
    item(nullptr, *m.target, m.name, m.caption, m.shortcut);
    const int dx = m.dx, dy = m.dy, step = m.step;
    QObject::connect(*m.target, &QAction::triggered, [this, dx, dy, step] {
      // Divides the step by the zoom, so the picture shifts by about the same distance on screen
      // at every magnification: 64 at 400% moves the centre by 16 image pixels. Integer division
      // rounds down, so 612 at 3200% gives 19.
      const int z = ZoomOf(HighResView);
      MoveView(dx * (step / z), dy * (step / z));
    });
  }
  item(nullptr, Shortreference1, "Shortreference1", "Help shortcuts", "Ctrl+H");
  QObject::connect(Shortreference1, &QAction::triggered, [] {
    if (!FormShortReference) return;
    FormShortReference->show();
    FormShortReference->raise();
  });
  item(nullptr, GrabandProcess2, "GrabandProcess2", "Grab and Process", "F1");
  item(nullptr, CameraWindow2, "CameraWindow2", "Camera Window", "F2");
  QObject::connect(CameraWindow2, &QAction::triggered, [] {
    if (!FormMain) return;
    FormMain->show();
    FormMain->raise();
    FormMain->activateWindow();
  });
  for (QAction* a : {ZoomIn1, ZoomOut1, FitWindow1, MoveUp1, MoveDown1, MoveLeft1, MoveRight1,
                     MoveUpFast1, MoveDownFast1, MoveLeftFast1, MoveRightFast1, Shortreference1,
                     GrabandProcess2, CameraWindow2})
    MoveStuff1->addAction(a);

  QMenu* undo = bar->addMenu("Undo");
  undo->setObjectName("Undo1");
  item(undo, Last1, "Last1", "Last operation");
  XFiles1 = bar->addMenu("Marlo Ext");
  XFiles1->setObjectName("XFiles1");
  XFiles1->menuAction()->setObjectName("XFiles1");
  // Stays hidden and disabled unless FormCreate finds the engineering access level.
  XFiles1->menuAction()->setVisible(false);
  XFiles1->menuAction()->setEnabled(false);
  // The annotation colour and font (their dialogs belong to the annotations).
  item(nullptr, Color1, "Color1", "Annotation Color");
  item(nullptr, Font1, "Font1", "Annotation Font");
  QMenu* test = bar->addMenu("Test");
  test->menuAction()->setVisible(false);
  item(test, GDITest1, "GDITest1", "GDI Test");
  QObject::connect(GDITest1, &QAction::triggered, [this] { GDITest1Click(); });

  // Pop-up.
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  item(PopupMenu1, GrabandProcess1, "GrabandProcess1", "Grab and Process");
  PopupMenu1->addSeparator();
  item(PopupMenu1, SaveImage1, "SaveImage1", "Save Image");
  item(PopupMenu1, LoadImage2, "LoadImage2", "Load Image");
  PopupMenu1->addSeparator();
  const ZoomItem popupZooms[] = {{&MenuItem1, "MenuItem1", "100%", 1},
                                 {&MenuItem2, "MenuItem2", "200%", 2},
                                 {&MenuItem3, "MenuItem3", "400%", 4},
                                 {&MenuItem4, "MenuItem4", "800%", 8},
                                 {&x161, "x161", "1600%", 16},
                                 {&x322, "x322", "3200%", 32},
                                 {&Window1, "Window1", "Fit to Window", 0}};
  for (const ZoomItem& z : popupZooms) {
    item(PopupMenu1, *z.target, z.name, z.caption);
    const int zoom = z.zoom;
    QObject::connect(*z.target, &QAction::triggered, [this, zoom] { SetZoom(zoom); });
  }

  // Goes through the pop-up menu's action, so F1 and the menu entry share one handler.
  QObject::connect(GrabandProcess2, &QAction::triggered, [this] { GrabandProcess1->trigger(); });
  QObject::connect(GrabandProcess1, &QAction::triggered, [] {
    if (FormMain) FormMain->RequestHighResCapture();
  });
  QObject::connect(LoadImage1, &QAction::triggered, [this] {
    if (OpenImage() && FormMain && FormMain->PlaySoundwhenimagesavedoropened1 &&
        FormMain->PlaySoundwhenimagesavedoropened1->isChecked())
      FormMain->PlayEventSound(5, true);
  });
  QObject::connect(LoadImage2, &QAction::triggered, [this] { OpenImage(); });
  QObject::connect(SaveImage2, &QAction::triggered, [this] {
    // The earlier state is put back instead of false, so processing that was already paused stays
    // paused after the save.
    const bool paused = FrameProcessingPaused.load();
    FrameProcessingPaused.store(true);
    SaveImage(true, false);
    FrameProcessingPaused.store(paused);
  });
  QObject::connect(SaveImage1, &QAction::triggered, [this] { SaveImage(true, false); });
  QObject::connect(JPEGjpg1, &QAction::triggered, [this] { SaveImage(false, false); });
  QObject::connect(FTPConfiguration1, &QAction::triggered, [] {
    if (FormFTP) FormFTP->Show();
  });
  QObject::connect(PrintImage1, &QAction::triggered, [this] { PrintImage1Click(); });
  QObject::connect(InputImage, &QAction::triggered, [this] { InputImageClick(); });
  QObject::connect(MarloImage1, &QAction::triggered, [this] { MarloImage1Click(); });
  QObject::connect(DICOMData1, &QAction::triggered, [this] { DICOMData1Click(); });
  // Adds the remaining menus. FormCreate relies on their actions, which is why it tests the first
  // Marlo option for null before triggering it.
  BuildProcessingMenus();
  BuildAnnotationMenus();
}

void TFormSuperImage::FormCreate() {
  setCursor(Qt::PointingHandCursor);
  PanelPreview->setCursor(Qt::PointingHandCursor);
  // The Marlo options start from the first one at every start (and store it).
  if (Thegoodoldwayfullcositesampling1) Thegoodoldwayfullcositesampling1->trigger();
  // Gauge over status panel 0, picture after panel 1.
  Gauge = new QProgressBar(StatusBarSuperImage);
  Gauge->setObjectName("Gauge");
  Gauge->setRange(0, 100);
  Gauge->setValue(0);
  Gauge->setTextVisible(false);
  // Sized from panel 0 of the status bar, with a height of at least 4 should the bar report a
  // small minimum.
  Gauge->setGeometry(1, 4, StatusBarSuperImage->PanelWidth(0) - 5,
                     std::max(4, StatusBarSuperImage->minimumHeight() - 6));
  Gauge->setStyleSheet(
      "QProgressBar { border: none; background: palette(button); }"
      "QProgressBar::chunk { background: rgb(160, 200, 245); }");
  Gauge->show();
  StatusImage = new QLabel(StatusBarSuperImage);
  StatusImage->setAttribute(Qt::WA_TranslucentBackground);
  StatusImage->setGeometry(StatusBarSuperImage->PanelLeft(2) + 4, 4, 16, 16);
  StatusBarSuperImage->AttachToPanel(StatusImage, 2, 4);
  StatusImage->setPixmap(TFormMain::ImageList1(3));
  StatusImage->show();
  setWindowTitle(QString(vcl::kViewerCaption) + windowTitle());
  int value = 0;
  // Each stored value is applied on its own, and a missing one keeps the current size or position.
  // FormCloseQuery writes these four settings.
  if (TFormRegistry::ReadInteger("SuperImageFormWidth", value)) resize(value, height());
  if (TFormRegistry::ReadInteger("SuperImageFormHeight", value)) resize(width(), value);
  if (TFormRegistry::ReadInteger("SuperImageFormTop", value)) move(x(), value);
  if (TFormRegistry::ReadInteger("SuperImageFormLeft", value)) move(value, y());
  // Follows the restored size and position because it has to act on the final rectangle.
  vcl::KeepOnScreen(this);
  AnnotateTextColour = COLORREF(TFormRegistry::ReadIntegerDef("AnnotateTextColor", 255));
  AnnotateFontName = TFormRegistry::ReadStringDef("AnnotateTextFont", "MS Sans Serif");
  AnnotateFontHeight = TFormRegistry::ReadIntegerDef("AnnotateTextHeight", 12);
  RulerTextColour = COLORREF(TFormRegistry::ReadIntegerDef("RulerTextColor", 255));
  RulerFontName = TFormRegistry::ReadStringDef("RulerTextFont", "MS Sans Serif");
  RulerFontHeight = TFormRegistry::ReadIntegerDef("RulerTextHeight", 12);
  AnnotateFreehandColour = COLORREF(TFormRegistry::ReadIntegerDef("AnnotateFreehandColor", 255));
  // The stamp style takes copies of the ruler settings, so this must come after they are read.
  RendererStampStyle.colour = RulerTextColour;
  RendererStampStyle.fontName = RulerFontName;
  RendererStampStyle.fontHeight = RulerFontHeight;
  CreateImagePalette();
  // The full set-up resets zoom and centre; the stored zoom is therefore applied further down, by
  // SetZoom.
  SetupView(false, false);
  UpdateView();
  Redraw();
  // No operation has been done yet that could be undone.
  Last1->setEnabled(false);
  LoadBatchTask();
  // A stored 0 restores fit mode. Without a stored value the zoom of 1 from SetupView is kept.
  SetZoom(TFormRegistry::ReadIntegerDef("SuperZoom", HighResView.Zoom));
  if (TFormLockApp::GetAccessLevel() == EngineeringCode) {
    XFiles1->menuAction()->setEnabled(true);
    XFiles1->menuAction()->setVisible(true);
  }
}

// The renderer draws 24-bit images and 8-bit images through its own grey table.
bool TFormSuperImage::CreateImagePalette() {
  return true;
}

// Works in two ways. With refresh it renews the image pointer, sizes and geometry but keeps zoom,
// centre and fit mode, and draw then schedules a repaint. Without refresh it resets the whole view
// to 100% around a fixed centre, and draw has no effect.
void TFormSuperImage::SetupView(bool draw, bool refresh) {
  if (refresh) {
    // With no image the view stays as it was; paintEvent then shows just the background.
    if (!HighResImageBuffer) return;
    HighResView.Image = HighResImageBuffer;
    HighResView.Width = HighResViewWidth;
    HighResView.Height = HighResViewHeight;
    HighResView.BitsPerPixel = HighResImageBitCount;
    // The whole drawing area: a size rounded down to a multiple of 8 would
    // leave a strip of background at the right and bottom edges.
    HighResView.DestWidth = PanelPreview->width();
    HighResView.DestHeight = PanelPreview->height();
    HighResView.TopDown = true;
    // The geometry of the coming draw, so that the mouse maps onto it at once.
    ComputeViewGeometry(HighResView);
    // Only schedules the paint, so several calls in a row may end in a single draw by paintEvent.
    if (draw) PanelPreview->update();
    return;
  }
  HighResView.Image = HighResImageBuffer;
  HighResView.Width = HighResViewWidth;
  HighResView.Height = HighResViewHeight;
  HighResView.BitsPerPixel = HighResImageBitCount;
  HighResView.Dc = nullptr;
  HighResView.DestX = HighResView.DestY = 0;
  HighResView.DestWidth = PanelPreview->width();
  HighResView.DestHeight = PanelPreview->height();
  HighResView.CentreX = HighResView.CentreY = 200;
  HighResView.Zoom = 1;
  HighResView.FitToWindow = false;
  HighResView.TopDown = true;
}

void TFormSuperImage::GDITest1Click() {
  // Paints at once, unlike update(), which waits for the event loop.
  PanelPreview->repaint();
}

void TFormSuperImage::Redraw() {
  SetupView(true, true);
}

void TFormSuperImage::RefreshImage() {
  // Set before Redraw, because SetupView copies the bit count into the view.
  HighResImageBitCount = 24;
  UpdateView();
  Redraw();
}

// Every zoom mode draws again at the new size: a magnified view shows more or
// less of the image, a fitted one scales it.
void TFormSuperImage::LayoutPreviewPanel() {
  Redraw();
}

void TFormSuperImage::SetProgress(int percent) {
  // Values outside 0 to 100 are limited first, since QProgressBar ignores a value out of its
  // range.
  Gauge->setValue(std::clamp(percent, 0, 100));
}

// Sets the magnification, stores it, shows it in the status bar and redraws. 0 and negative values
// mean fit to window; 99 stands for the current HighResView.Zoom, which is 1 in fit mode.
void TFormSuperImage::SetZoom(int zoom) {
  if (zoom == 99) zoom = HighResView.Zoom;
  if (zoom < 0) zoom = 0;
  if (zoom < HighResView.Zoom) PanelPreview->update();  // erased before the redraw
  // Stores the requested number, so fit mode is kept as 0 and not as the 1 that HighResView.Zoom
  // holds in that mode.
  TFormRegistry::WriteInteger("SuperZoom", zoom);
  if (zoom != 0) {
    HighResView.Zoom = zoom;
    HighResView.FitToWindow = false;
  } else {
    // Zoom stays at 1 in fit mode, so code that divides by it or steps from it still has a valid
    // base.
    HighResView.Zoom = 1;
    HighResView.FitToWindow = true;
  }
  StatusBarSuperImage->SetPanelText(2, ZoomStatusText(zoom));
  UpdateView();
  Redraw();
}

// Shifts the centre in image pixels; a positive dy moves it towards the top row, because CentreY
// counts from the bottom. Redrawing goes through SetZoom with ZoomOf, so a move in fit mode
// switches to 100%.
void TFormSuperImage::MoveView(int dx, int dy) {
  HighResView.CentreX += dx;
  HighResView.CentreY += dy;
  SetZoom(ZoomOf(HighResView));
}

void TFormSuperImage::FormPaint() {
  // Defers the redraw by the timer's 100 ms. Starting a running timer restarts it, so a burst of
  // calls leads to one redraw after the last of them.
  TimerFormPaintDelayed->start();
}

void TFormSuperImage::TimerFormPaintDelayedTimer() {
  Redraw();
  // The timer repeats by default; stopping it here makes each start count for one redraw.
  TimerFormPaintDelayed->stop();
}

// Saves size and position for the next start and always allows closing.
bool TFormSuperImage::FormCloseQuery() {
  TFormRegistry::WriteInteger("SuperImageFormWidth", width());
  TFormRegistry::WriteInteger("SuperImageFormHeight", height());
  TFormRegistry::WriteInteger("SuperImageFormTop", y());
  TFormRegistry::WriteInteger("SuperImageFormLeft", x());
  return true;
}

void TFormSuperImage::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery())
    event->accept();
  else
    event->ignore();
}

void TFormSuperImage::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  LayoutPreviewPanel();
}

void TFormSuperImage::wheelEvent(QWheelEvent* event) {
  FormMouseWheel(event->angleDelta().y());
  event->accept();
}

void TFormSuperImage::FormMouseWheel(int delta) {
  if (delta == 0) return;
  // Goes one zoom step per event however large delta is, and stays within 100% to 3200%. Turning
  // down never reaches fit mode, since the lower limit is 1.
  const int zoom = std::clamp(ZoomOf(HighResView) + (delta > 0 ? 1 : -1), 1, 32);
  SetZoom(zoom);
}

// Mouse positions are those of the drawing area. Points where no image pixel is
// shown are ignored (nothing is read outside the image).
void TFormSuperImage::FormMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift,
                                    bool doubleClick, int x, int y) {
  if (button != Qt::LeftButton) return;
  int ix = 0, iy = 0;
  // Mapped before a double click moves the centre, so ix and iy keep naming the pixel that was
  // clicked.
  const bool inside = ViewPointToImage(HighResView, x, y, &ix, &iy);
  if (doubleClick && inside) {
    HighResView.CentreX = ix;
    // In an image 3000 rows high, a click on the top row, iy = 0, gives CentreY 2999.
    HighResView.CentreY = HighResView.Height - 1 - iy;  // counted from the bottom row
    SetupView(true, true);
  }
  // Starting point for panning; FormMouseMove works with the distance from here.
  Dragging = 1;
  LastMouseX = x;
  LastMouseY = y;
  if ((shift & Qt::ControlModifier) && (shift & Qt::ShiftModifier)) {
    // Refused in fit mode, where a shrunken picture lets one view point stand for several image
    // pixels.
    if (HighResView.FitToWindow) {
      vcl::MessageBox("Please select a zoom factor equal to (or above) 100% before Black clamping.",
                      vcl::kViewerCaption, vcl::MB_ICONINFORMATION);
      return;
    }
    if (!inside) return;
    // Sampled before the filter runs, so the reference is the colour the user clicked on.
    BlackClampReference = GetStillPixel(ix, iy);
    if (FormFilterTest) FormFilterTest->ApplyFilter(37);
    return;
  }
  if (shift & Qt::AltModifier) {
    if (HighResView.FitToWindow) {
      vcl::MessageBox(
          "Please select a zoom factor equal to (or above) 100% before doing annotation.",
          vcl::kViewerCaption, vcl::MB_ICONINFORMATION);
      return;
    }
    // Ends the drag before the modal text window opens, as the button's release may not reach the
    // panel; later moves would otherwise pan the view.
    Dragging = 0;
    if (!inside || !FormTextOut) return;
    if (FormTextOut->ShowModal() != vcl::IDOK) return;
    // A filter run that reports failure cancels the annotation, and the image gets no text.
    if (FormFilterTest && !FormFilterTest->ApplyFilter(17)) return;
    // The renderer's font is set through these shared variables, not by arguments, so they must be
    // filled before the call below.
    RenderFontName = AnnotateFontName;
    RenderFontHeight = AnnotateFontHeight;
    RenderTextIntoBuffer(ix, iy, FormTextOut->EditTest->text().toStdString(), AnnotateTextColour,
                         HighResImageBuffer, HighResViewWidth, HighResViewHeight, false, false);
    Redraw();
  }
}

void TFormSuperImage::FormMouseMove(Qt::KeyboardModifiers shift, int x, int y) {
  int ix = 0, iy = 0;
  const bool inside = ViewPointToImage(HighResView, x, y, &ix, &iy);
  // Uses the position from before any panning, so it names the pixel that was under the pointer
  // when the move arrived.
  if ((shift & Qt::ShiftModifier) && inside) ShowMarloClassification(ix, iy);
  if (Dragging) {
    // The picture follows the pointer: dragging 10 to the right lowers CentreX by 10, and dragging
    // 10 down raises CentreY by 10.
    HighResView.CentreX += LastMouseX - x;
    HighResView.CentreY += y - LastMouseY;  // counted from the bottom row
    // Moving the reference point along makes each event add only its own distance; otherwise the
    // pan would accelerate.
    LastMouseX = x;
    LastMouseY = y;
    SetupView(true, true);
  }
  // The colour shown there: the image pixel, or the window's background.
  COLORREF colour = 0;
  // Mapped a second time because panning may have changed which pixel lies under the pointer.
  if (inside && ViewPointToImage(HighResView, x, y, &ix, &iy)) {
    colour = GetStillPixel(ix, iy);
  } else {
    const QColor c = PanelPreview->palette().window().color();
    // Builds a COLORREF with red in the low byte: red 10, green 20 and blue 30 give 0x1E140A. The
    // text below takes the parts out in the same order.
    colour = COLORREF(c.red() | c.green() << 8 | c.blue() << 16);
  }
  StatusBarSuperImage->SetPanelText(3, "   RGB(" + std::to_string(colour & 0xFF) + ":" +
                                           std::to_string((colour >> 8) & 0xFF) + ":" +
                                           std::to_string((colour >> 16) & 0xFF) + ")");
}

void TFormSuperImage::FormMouseUp(Qt::MouseButton button) {
  if (button == Qt::MiddleButton) {
    // A middle click does the same as F2 and leaves the drag state alone.
    CameraWindow2->trigger();
    return;
  }
  Dragging = 0;
}

// ---- Pixel primitives ----------------------------------------------------------------------

void TFormSuperImage::SetStillPixel(int x, int y, COLORREF colour) {
  // Does nothing without an image; coordinates are clipped to the image size, so callers need not
  // check them.
  if (HighResImageBuffer)
    SetPixelClipped(HighResImageBuffer, HighResImageWidth, HighResImageHeight, x, y, colour);
}

// Returns 0 without an image or outside it, which a caller cannot tell from a black pixel.
COLORREF TFormSuperImage::GetStillPixel(int x, int y) {
  if (!HighResImageBuffer || x < 0 || y < 0 || x >= HighResImageWidth || y >= HighResImageHeight)
    return 0;
  // Three bytes per pixel and no row padding: x = 5, y = 2 in an image 100 wide gives (200 + 5) x
  // 3 = 615. The cast comes first so that the product is computed in size_t and not in int.
  const BYTE* p = HighResImageBuffer + (std::size_t(y) * HighResImageWidth + x) * 3;
  // The buffer holds blue, green, red, while a COLORREF has red lowest, hence the reversed order.
  return COLORREF(p[2] | p[1] << 8 | p[0] << 16);
}

void TFormSuperImage::DrawStillLine(int x0, int y0, int x1, int y1, COLORREF colour) {
  if (HighResImageBuffer)
    DrawLineClipped(HighResImageBuffer, HighResImageWidth, HighResImageHeight, x0, y0, x1, y1,
                    colour);
}

void TFormSuperImage::DrawStillRectangle(int x0, int y0, int x1, int y1, COLORREF colour) {
  if (HighResImageBuffer)
    DrawRectangleClipped(HighResImageBuffer, HighResImageWidth, HighResImageHeight, x0, y0, x1,
                         y1, colour);
}

// ---- Commands ------------------------------------------------------------------------------

bool TFormSuperImage::GrabStillImage(bool flag) {
  // CaptureConvertBits is shared, so its value is saved, set to 8 for this one capture and put
  // back whether or not the capture succeeds.
  const float saved = CaptureConvertBits;
  CaptureConvertBits = 8.0f;
  // A missing camera wrapper counts as a failed capture and leads to the same message.
  const bool ok = WrapBrcam && WrapBrcam->BuildHighResImage(0, false, false, flag ? 1 : 0);
  CaptureConvertBits = saved;
  if (!ok)
    vcl::MessageBox("Unable to capture ...", vcl::kViewerCaption,
                    vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  if (FormMain) {
    // Started after a failed capture too, so an error does not leave these timers stopped.
    FormMain->TimerReadParamaters->start();
    if (FormMain->TimerMaximizeFramerate) FormMain->TimerMaximizeFramerate->start();
  }
  return ok;
}

void TFormSuperImage::InputImageClick() {
  // The result is not looked at: the capture follows even if the filter run fails.
  if (FormFilterTest) FormFilterTest->ApplyFilter(17);
  GrabStillImage(true);
}

void TFormSuperImage::DICOMData1Click() {
  if (!FormDataDICOM) return;
  // Hidden before the window opens; nothing here shows the button again, so other uses of this
  // form must do that themselves.
  FormDataDICOM->BitBtnCancel->hide();
  vcl::ShowModeless(FormDataDICOM, this);
}
