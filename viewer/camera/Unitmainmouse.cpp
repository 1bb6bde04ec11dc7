// TFormMain: zoom, pan and the mouse tools of the live view: the mapping from
// the panel to image coordinates (rows from the bottom), the pixel read-out,
// the magnification ruler, the white-balance spot, dragging, the wheel and
// the auto-hiding tool bar's pointer watch.
#include <QAction>
#include <QBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolBar>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>

#include "viewer/camera/Panelpreview.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitliverender.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/ViewerMenus.h"

// Turns pointer positions on the live panel into image pixels and lets the mouse pan, zoom,
// measure and read colours there. Panel events reach the handlers through the callbacks that
// BuildZoomMenus installs. ScreenToImageX and ScreenToImageY ask MapLiveViewPoint, which uses the
// renderer's geometry, and fall back to plain scaling while that gives nothing usable. Press, move
// and release share the drag, ruler and cursor variables below, and CalibrationState decides
// whether a drag pans the view or draws the ruler.
int CursorImageX = 0;
int CursorImageY = 0;
// Panel pixels per image pixel in a fitted view. It stays 0 until a fitted view with a known image
// size is mapped, so the code that divides by it tests for more than 0 first.
double FitScale = 0;
// Both ends are in image pixels, with rows counted from the bottom, so the measured length does
// not depend on the zoom.
int RulerStartX = 0, RulerStartY = 0, RulerEndX = 0, RulerEndY = 0;
int DragActive = 0;
int DragLastX = 0, DragLastY = 0;

// The zoom must not be 0; callers pass at least 1. A negative srcX counts as 0. With x 130, zoom 4
// and srcX 10 the column is 32 + 10 = 42.
int ZoomedImageX(int x, int zoom, int srcX) {
  return x / zoom + (srcX >= 0 ? srcX : 0);
}

// Panel rows run downwards and image rows upwards, hence the subtraction. With a panel height of
// 480, y 80, zoom 4 and srcY 10 the row is 400 / 4 + 10 = 110.
int ZoomedImageY(int y, int zoom, int panelHeight, int srcY) {
  return (panelHeight - y) / zoom + srcY;
}

namespace {

// Rounds towards minus infinity, where C++ division rounds towards zero: -7 by 2 gives -((7 + 1) /
// 2) = -4, not -3.
long long FloorDiv(long long a, long long b) {  // b > 0
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Clamping to half the int range leaves callers room to add or subtract two such coordinates
// without overflow.
int ToInt(long long v) {
  return int(std::clamp<long long>(v, INT_MIN / 2, INT_MAX / 2));
}

}  // namespace

// Returns the point as constructed when a size is not positive, which also keeps the divisions
// below from dividing by zero. A point outside the picture still gets coordinates, so a ruler can
// run past the edge; the shown flag tells the two cases apart.
LiveViewPoint MapLiveViewPoint(const DISPLAY_T& record, int x, int y) {
  LiveViewPoint at;
  DISPLAY_T v = record;  // the geometry is computed on a copy
  const ViewGeometry g = ComputeViewGeometry(v);
  if (v.Width <= 0 || v.Height <= 0 || v.SrcWidth <= 0 || v.SrcHeight <= 0 || g.width <= 0 ||
      g.height <= 0)
    return at;
  at.usable = true;
  // Inside the picture the renderer's own pixel choice; before it the same
  // steps continue (floor division, where the renderer's truncates).
  const long long c = (long long)x - g.x;
  // The factor 2 * c + 1 over twice the width samples at the middle of a panel pixel. With 100
  // source columns drawn 200 wide, c = -1 gives floor(-100 / 400) = -1, the column just before
  // SrcX; truncation would give SrcX again.
  const long long column = c >= 0 ? ShownImageColumn(v, c, g.width)
                                  : v.SrcX + FloorDiv((2 * c + 1) * v.SrcWidth, 2LL * g.width);
  const long long r = (long long)y - g.y;
  long long fromBottom;
  if (r >= 0) {
    const long long memoryRow = ShownImageRow(v, r, g.height);
    // ShownImageRow gives a row in memory order. In a top-down image row 0 is the top one, so with
    // a height of 480 it becomes 479 counted from the bottom.
    fromBottom = v.TopDown ? v.Height - 1 - memoryRow : memoryRow;
  } else {
    // Above the picture the floor is negative, so the row rises past the top source row: -1 gives
    // SrcY + SrcHeight.
    fromBottom = v.SrcY + v.SrcHeight - 1 - FloorDiv((2 * r + 1) * v.SrcHeight, 2LL * g.height);
  }
  at.x = ToInt(column);
  at.y = ToInt(fromBottom);
  // The point must lie inside the drawn rectangle and also inside the image, because the source
  // area alone does not guarantee the latter.
  at.shown = c >= 0 && c < g.width && r >= 0 && r < g.height && column >= 0 && column < v.Width &&
             fromBottom >= 0 && fromBottom < v.Height;
  return at;
}

// Coordinates outside the image give an empty text, which blanks the status panel. Pixel 3,4 with
// colour 10, 20, 30 reads "  XY(3,4)=RGB(10:20:30)".
std::string PixelReadoutText(int ix, int iy, int width, int height, int r, int g, int b) {
  if (ix < 0 || iy < 0 || ix >= width || iy >= height) return {};
  return "  XY(" + std::to_string(ix) + "," + std::to_string(iy) + ")=RGB(" + std::to_string(r) +
         ":" + std::to_string(g) + ":" + std::to_string(b) + ")";
}

namespace {

// Wheel turns anywhere in the main window that no control takes for itself
// zoom the live view, as over the panel.
class MainWindowWheel : public QObject {
 public:
  // The form becomes the parent and so deletes the filter; form_ cannot outlive its target.
  explicit MainWindowWheel(TFormMain* form) : QObject(form), form_(form) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt hands a wheel event up to the window when the child under the pointer ignores it, so
    // testing for the form itself leaves controls that use the wheel alone.
    if (watched != form_ || event->type() != QEvent::Wheel) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    wheel->accept();
    form_->FormMouseWheel(wheel->angleDelta().y());
    return true;
  }

 private:
  TFormMain* form_;
};

}  // namespace

// Needs the camera menu, the preview pop-up and the panel to exist already. Each zoom is offered
// in both menus, and the fit items of both trigger ZoomWindow1, so fitting has a single path:
// SetZoom(0).
void TFormMain::BuildZoomMenus() {
  Zoom1 = Camera1->addMenu("Zoom");
  Zoom1->menuAction()->setObjectName("Zoom1");
  Zoom2 = PopupMenuPreview->addMenu("Zoom");
  Zoom2->menuAction()->setObjectName("Zoom2");
  const std::tuple<const char*, const char*, const char*, int> zooms[] = {
      {"N1001", "N1002", "100%", 1},     {"N2001", "N2002", "200%", 2},
      {"N4001", "N4002", "400%", 4},     {"N8001", "N8002", "800%", 8},
      {"N16001", "N16002", "1600%", 16}, {"x321", "N32001", "3200%", 32}};
  for (const auto& [popupName, menuName, caption, zoom] : zooms) {
    // A plain copy for the lambdas, since structured bindings cannot be captured before C++20.
    const int z = zoom;
    QObject::connect(AddItem(Zoom2, popupName, caption), &QAction::triggered,
                     [this, z] { SetZoom(z); });
    QObject::connect(AddItem(Zoom1, menuName, caption), &QAction::triggered,
                     [this, z] { SetZoom(z); });
  }
  Zoom1->addSeparator();
  Zoom2->addSeparator();
  Fittowindow1 = AddItem(Zoom2, "Fittowindow1", "Fit to Window");
  FittoWindow2 = AddItem(Zoom1, "FittoWindow2", "Fit to Window");
  FittoWindow2->setShortcut(QKeySequence("Ctrl+F"));

  // "Move Stuff": fit, zoom steps, panning, reached by their shortcuts.
  QMenu* moveStuff = MoveStuff1 ? MoveStuff1 : Camera1;
  ZoomWindow1 = AddItem(moveStuff, "ZoomWindow1", "Fit Window");
  QObject::connect(ZoomWindow1, &QAction::triggered, [this] { SetZoom(0); });
  for (QAction* copy : {Fittowindow1, FittoWindow2})
    QObject::connect(copy, &QAction::triggered, [this] { ZoomWindow1->trigger(); });
  ZoomIn1 = AddItem(moveStuff, "ZoomIn1", "Zoom In");
  QObject::connect(ZoomIn1, &QAction::triggered, [this] { SetZoom(PreviewDisplay.Zoom + 1); });
  ZoomOut1 = AddItem(moveStuff, "ZoomOut1", "Zoom Out");
  QObject::connect(ZoomOut1, &QAction::triggered, [this] {
    // From a fitted view the zoom counts as 1: zooming out stays fitted.
    SetZoom(PreviewDisplay.FitToWindow ? 0 : PreviewDisplay.Zoom - 1);
  });
  // Ctrl+L stays with "Live Image"; panning left slowly is done by dragging.
  const std::tuple<const char*, const char*, const char*, int, int> moves[] = {
      {"MoveUp1", "Move Up", "Ctrl+U", 0, 64},
      {"MoveDown1", "Move Down", "Ctrl+D", 0, -64},
      {"MoveLeft1", "Move Left", "", -64, 0},
      {"MoveRight1", "Move Right", "Ctrl+R", 64, 0},
      {"MooveUpFast1", "Move Up Fast", "Ctrl+Alt+U", 0, 612},
      {"MoveDownFast1", "Move Down Fast", "Ctrl+Alt+D", 0, -612},
      {"MoveLeftFast1", "Move Left Fast", "Ctrl+Alt+L", -612, 0},
      {"MoveRightFast1", "Move Right Fast", "Ctrl+Alt+R", 612, 0}};
  for (const auto& [name, caption, shortcut, dx, dy] : moves) {
    QAction* item = AddItem(moveStuff, name, caption);
    if (*shortcut) item->setShortcut(QKeySequence(shortcut));
    const int stepX = dx, stepY = dy;
    QObject::connect(item, &QAction::triggered,
                     [this, stepX, stepY] { MovePreview(stepX, stepY); });
  }
  // Adding the actions to the window ties their shortcuts to it as well as to the menu. This is
  // skipped when the items went straight into the camera menu.
  if (moveStuff == MoveStuff1) addActions(MoveStuff1->actions());

  // "Restart" beside the focus bar resets the relative focus measure.
  if (GroupBoxFocus && GroupBoxFocus->layout()) {
    auto* restart = new QLabel(R"(<a href="#restart">Restart</a>)", GroupBoxFocus);
    restart->setObjectName("HotLinkLabelFocus");
    restart->setToolTip("Restart relative Focus measurement (Ctrl-Alt-F)");
    restart->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    QObject::connect(restart, &QLabel::linkActivated, [this] { HotLinkLabelFocusClick(); });
    if (auto* box = qobject_cast<QBoxLayout*>(GroupBoxFocus->layout()))
      box->insertWidget(0, restart);
  }

  PanelPreview->OnMouseDown = [this](QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    PanelPreviewMouseDown(event->button(), event->type() == QEvent::MouseButtonDblClick, p.x(),
                          p.y());
  };
  PanelPreview->OnMouseMove = [this](QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    PanelPreviewMouseMove(p.x(), p.y());
  };
  PanelPreview->OnMouseUp = [this](QMouseEvent* event) { PanelPreviewMouseUp(event->button()); };
  PanelPreview->OnMouseWheel = [this](QWheelEvent* event) {
    event->accept();
    FormMouseWheel(event->angleDelta().y());
  };
  installEventFilter(new MainWindowWheel(this));
}

void TFormMain::HotLinkLabelFocusClick() {
  if (ResetFocusAid1) ResetFocusAid1->trigger();
}

// The steps are panel pixels, divided by the zoom to give image pixels: 64 at zoom 4 moves the
// centre by 16. A positive dy moves up, as rows count from the bottom.
void TFormMain::MovePreview(int dx, int dy) {
  const int zoom = std::max(1, PreviewDisplay.Zoom);
  PreviewDisplay.CentreX += dx / zoom;
  PreviewDisplay.CentreY += dy / zoom;
  RenderPreview(true, true);
}

// Works on a copy, so filling in the image size does not touch the record the renderer uses.
DISPLAY_T TFormMain::LiveViewRecord() const {
  DISPLAY_T view = PreviewDisplay;
  // Before the first render the record has no picture size yet.
  if (view.Width <= 0 || view.Height <= 0) {
    view.Width = ImageWidth;
    view.Height = ImageHeight;
  }
  return view;
}

int TFormMain::ScreenToImageX(int x) {
  // The smaller ratio makes the whole image fit: a 1600 x 900 image in an 800 x 600 panel gives
  // min(0.667, 0.5) = 0.5.
  if (PreviewDisplay.FitToWindow && PanelPreview->height() != 0 && ImageHeight > 0 &&
      PanelPreview->width() != 0 && ImageWidth > 0)
    FitScale = std::min(double(PanelPreview->height()) / ImageHeight,
                        double(PanelPreview->width()) / ImageWidth);
  // Through the renderer's geometry: the column drawn under the pointer.
  const LiveViewPoint at = MapLiveViewPoint(LiveViewRecord(), x, 0);
  if (at.usable) return at.x;
  if (PreviewDisplay.FitToWindow && FitScale > 0) return int(std::trunc(x / FitScale));
  return ZoomedImageX(x, std::max(1, PreviewDisplay.Zoom), PreviewDisplay.SrcX);
}

int TFormMain::ScreenToImageY(int y) {
  if (PreviewDisplay.FitToWindow && PanelPreview->height() != 0 && ImageHeight > 0 &&
      PanelPreview->width() != 0 && ImageWidth > 0)
    FitScale = std::min(double(PanelPreview->height()) / ImageHeight,
                        double(PanelPreview->width()) / ImageWidth);
  const LiveViewPoint at = MapLiveViewPoint(LiveViewRecord(), 0, y);
  if (at.usable) return at.y;
  // The scaled image height stands in for the panel height: with height 900, scale 0.5 and y 100
  // the row is (450 - 100) / 0.5 = 700.
  if (PreviewDisplay.FitToWindow && FitScale > 0)
    return int(std::trunc((ImageHeight * FitScale - y) / FitScale));
  return ZoomedImageY(y, std::max(1, PreviewDisplay.Zoom), PanelPreview->height(),
                      PreviewDisplay.SrcY);
}

void TFormMain::PanelPreviewMouseMove(int x, int y) {
  if (LiveFrame.VideoPlaying.load()) return;
  const int ix = ScreenToImageX(x);
  const int iy = ScreenToImageY(y);
  // The auto-hidden tool bar comes back when the pointer enters the top rows.
  if (ButtonToolbar1 && ButtonToolbar1->isChecked()) {
    // Being near the top re-arms the countdown on each move, but the bar is shown just on the
    // crossing from row 50 or below. A countdown of -1 switches this off.
    if (y < 50 && ToolbarHideCountdown != -1) {
      ToolbarHideCountdown = 10;
      if (LastPreviewMouseY >= 50) ToolBarButtons->show();
    }
    LastPreviewMouseY = y;
  }
  if (DragActive == 1) {
    // While the ruler is drawn, the move sets its end and returns, so the view neither pans nor
    // updates the read-out.
    if (CalibrationState == 2) {
      RulerEndX = ix;
      RulerEndY = iy;
      return;
    }
    // The signs make the picture follow the pointer: moving right lowers CentreX, and moving down
    // raises CentreY because image rows count upwards.
    PreviewDisplay.CentreX -= x - DragLastX;
    PreviewDisplay.CentreY += y - DragLastY;
    DragLastX = x;
    DragLastY = y;
    RenderPreview(true, true);
  }
  // A later press places the white-balance spot at this stored position.
  CursorImageX = ix;
  CursorImageY = iy;
  // Only a pixel that the view shows under the pointer is read, from the
  // image the view draws.
  std::string text;
  const DISPLAY_T view = LiveViewRecord();
  // The size limits keep the canvas within the preview buffer. When a test fails the text stays
  // empty and clears the old read-out.
  if (MapLiveViewPoint(view, x, y).shown && view.Width <= PreviewRgbMaxWidth &&
      view.Height <= PreviewRgbMaxHeight) {
    BYTE r = 0, g = 0, b = 0;
    const PreviewCanvas canvas{PreviewRgbBuffer, view.Width, view.Height, view.TopDown};
    if (GetPreviewPixel(canvas, ix, iy, &r, &g, &b))
      text = PixelReadoutText(ix, iy, view.Width, view.Height, r, g, b);
  }
  StatusBar->SetPanelText(4, text);
}

void TFormMain::PanelPreviewMouseDown(Qt::MouseButton button, bool doubleClick, int x, int y) {
  if (button == Qt::RightButton) {
    PopupMenuPreview->popup(PanelPreview->mapToGlobal(QPoint(x, y)));
    return;
  }
  if (button != Qt::LeftButton) return;
  const int ix = ScreenToImageX(x);
  const int iy = ScreenToImageY(y);
  // State 1 waits for the first press and state 2 means the ruler is being drawn. Both ends start
  // at the same point, so its length begins at 0.
  if (CalibrationState == 1) {
    RulerStartX = RulerEndX = ix;
    RulerStartY = RulerEndY = iy;
    CalibrationState = 2;
  }
  if (PlaceABWPointHere && PlaceABWPointHere->isChecked()) {
    PlaceWhiteBalanceSpot(CursorImageX, CursorImageY);
    return;
  }
  if (doubleClick) SetZoom(0);
  DragActive = 1;
  DragLastX = x;
  DragLastY = y;
}

void TFormMain::PanelPreviewMouseUp(Qt::MouseButton button) {
  // A middle click triggers the spot action and leaves a running drag as it is.
  if (button == Qt::MiddleButton) {
    if (QAction* placeSpot = findChild<QAction*>("PlaceSpot1")) placeSpot->trigger();
    return;
  }
  DragActive = 0;
  if (CalibrationState != 2) return;
  const double dx = RulerStartX - RulerEndX;
  const double dy = RulerStartY - RulerEndY;
  // The length is in image pixels: from (10, 20) to (40, 60) it is 50. If it is not accepted,
  // state 1 lets the next left press start a new ruler.
  if (CalibrateMagnification(float(std::sqrt(dx * dx + dy * dy)))) {
    CalibrationState = 0;
    // The panel carries the crosshair of the calibration too.
    setCursor(Qt::PointingHandCursor);
    PanelPreview->setCursor(Qt::PointingHandCursor);
  } else {
    CalibrationState = 1;
  }
}
