/*
 * Shows a small frameless window cut to the outline of its picture, and turns clicks on that
 * picture into commands for the main window. SetPicture stores the image and then builds the mask:
 * two boundary traces, one from the outer seed and one from the hole seed, become regions that are
 * combined. The picture control keeps its mouse events from the form and hands them on through
 * callbacks. The height of a press decides whether it captures, opens a menu, drags the window or
 * asks to quit. The main window is tested for null before each use.
 */
#include "viewer/frame/Unitminigui.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPolygon>
#include <QToolButton>
#include <cstdio>
#include <functional>

#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/ViewerMenus.h"

TFormIrregular* FormIrregular = nullptr;

// ---- Contour follower ----------------------------------------------------------------------

namespace {

// Steps of one landing while settling on the boundary, and while following it
// (a lone pixel or a lost walk never lands: it is given up after these).
constexpr int kSettleSteps = 10;
// More landings than a tiny shape has boundary pixels do no harm, since the trace's start is taken
// only after the last of them.
constexpr int kSettleLandings = 6;
constexpr int kFollowSteps = 16;

enum Direction { Up = 0, Down = 1, Right = 2, Left = 3 };

// Holds the picture by reference, so the image must outlive the walker. The position may leave the
// picture: such pixels count as outside and turn the walker back.
struct Walker {
  const QImage& picture;
  int x = 0;
  int y = 0;
  int direction = Right;

  bool inside() const { return ContourPixelInside(picture, x, y); }

  // On an inside pixel turn right (as seen on the screen), on an outside one left.
  void step() {
    // Decided before the move: the turn depends on the pixel being left, not on the one entered.
    // Facing Right on an inside pixel (5,5) leads to (5,6) facing Down; if that is outside, the
    // next step goes to (6,6) facing Right.
    const bool in = inside();
    switch (direction) {
      case Up:
        in ? (++x, direction = Right) : (--x, direction = Left);
        break;
      case Down:
        in ? (--x, direction = Left) : (++x, direction = Right);
        break;
      case Right:
        in ? (++y, direction = Down) : (--y, direction = Up);
        break;
      default:
        in ? (--y, direction = Up) : (++y, direction = Down);
        break;
    }
  }

  // Steps until an inside pixel other than the one it started on; false when
  // that takes more than maxSteps.
  bool land(int maxSteps) {
    const int startX = x;
    const int startY = y;
    for (int i = 0; i < maxSteps; ++i) {
      step();
      // Coming back to the starting pixel is normal and must not count. In a 2 x 2 block at (0,0),
      // the walk from (0,1) facing Down passes (-1,1), (-1,2), (0,2) and (0,1) again before it
      // lands on (1,1) at the fifth step. A lone pixel repeats a circle of four steps, so only
      // maxSteps ends it.
      if (inside() && (x != startX || y != startY)) return true;
    }
    return false;
  }
};

}  // namespace

// Pure white is the background and any other colour belongs to the shape, even 254,255,255.
// Coordinates beyond the edges are outside, so a shape touching the border still has a boundary,
// and a null image has no inside pixel at all.
bool ContourPixelInside(const QImage& picture, int x, int y) {
  if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height()) return false;
  const QRgb c = picture.pixel(x, y);
  return !(qRed(c) == 255 && qGreen(c) == 255 && qBlue(c) == 255);
}

// Settles on the boundary from a seed inside the picture: the walker stands
// on the start of the trace, or false (nothing traced).
static bool FindContourStart(const QImage& picture, int x, int y, Walker& walker) {
  // The seed has to lie on a non-white pixel, for the hole as well: from there the search runs
  // left to the nearest white pixel or the picture's edge, and that boundary is the one traced.
  if (!ContourPixelInside(picture, x, y)) return false;
  // The start is the leftmost inside pixel of the seed's run.
  while (ContourPixelInside(picture, x - 1, y)) --x;
  walker.x = x;
  walker.y = y;
  walker.direction = Right;
  for (int i = 0; i < kSettleLandings; ++i)
    if (!walker.land(kSettleSteps)) return false;
  return true;
}

// Follows the boundary once round, appending each landing; the start pixel is
// the last point.
static bool FollowContour(Walker& walker, QPoint offset, std::vector<QPoint>& points) {
  const int startX = walker.x;
  const int startY = walker.y;
  // The limit ends a walk that never returns to its start. The points collected up to then stay in
  // the vector although the result is false. For the 2 x 2 block, settling ends on (1,1), and the
  // trace appends (1,0), (0,0), (0,1), (1,1).
  while (points.size() < MaxContourPoints) {
    if (!walker.land(kFollowSteps)) return false;
    points.push_back(QPoint(walker.x, walker.y) + offset);
    if (walker.x == startX && walker.y == startY) return true;
  }
  return false;
}

// Appends to points without clearing them, and older entries count towards the limit, so the
// caller passes an empty vector. The offset is added to the stored points only; the walk itself
// stays in picture coordinates.
bool TraceContour(const QImage& picture, int x, int y, QPoint offset, std::vector<QPoint>& points) {
  Walker walker{picture};
  return FindContourStart(picture, x, y, walker) && FollowContour(walker, offset, points);
}

QRegion ContourRegion(const std::vector<QPoint>& points) {
  if (points.empty()) return {};
  return QRegion(QPolygon(QList<QPoint>(points.begin(), points.end())), Qt::OddEvenFill);
}

// A missing or unreadable file gives a null image, which SetPicture accepts. The conversion gives
// one 32-bit format whatever the file's own depth.
QImage LoadMiniGuiPicture() {
  const std::string path = InstallationDataFile(MiniGuiPictureFile);
  if (path.empty()) return {};
  QImage picture(QString::fromStdString(path));
  if (picture.isNull()) return {};
  return picture.convertToFormat(QImage::Format_RGB32);
}

// ---- Window --------------------------------------------------------------------------------

namespace {

// The picture control: hands its mouse events to the form in picture coordinates.
class TPicture : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void(Qt::MouseButton, int, int)> OnMouseDown, OnMouseUp;
  std::function<void(int, int)> OnMouseMove;

 protected:
  // QLabel's own handler is not called and the event stays accepted, so a press on the picture
  // does not also reach the form's mousePressEvent and open a second menu.
  void mousePressEvent(QMouseEvent* e) override {
    if (OnMouseDown)
      OnMouseDown(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (OnMouseUp) OnMouseUp(e->button(), e->position().toPoint().x(), e->position().toPoint().y());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (OnMouseMove) OnMouseMove(e->position().toPoint().x(), e->position().toPoint().y());
  }
};

constexpr int kPictureWidth = 81;
constexpr int kPictureHeight = 121;

}  // namespace

TFormIrregular::TFormIrregular(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("FormIrregular");
  setWindowTitle("Non-Rectangular Form Fun");
  setFixedSize(283, 293);
  setAutoFillBackground(true);
  QPalette tip = palette();
  tip.setColor(QPalette::Window, palette().color(QPalette::ToolTipBase));
  setPalette(tip);
  // With tracking on, moves arrive without a button held, which the pixel readout needs. The
  // picture control needs its own setting, because Qt does not pass this one on to children.
  setMouseTracking(true);

  auto* picture = new TPicture(this);
  Image1 = picture;
  Image1->setObjectName("Image1");
  Image1->setGeometry(0, 0, kPictureWidth, kPictureHeight);
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image1->setCursor(Qt::PointingHandCursor);
  Image1->setToolTip("Zenthe X -  Mini GUI");
  Image1->setMouseTracking(true);
  picture->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { Image1MouseDown(b, x, y); };
  picture->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { Image1MouseUp(b, x, y); };
  picture->OnMouseMove = [this](int x, int y) { Image1MouseMove(x, y); };

  // Diagnostic labels, outside the traced shape.
  LabelPix = new QLabel(this);
  LabelPix->setObjectName("LabelPix");
  LabelPix->setGeometry(120, 200, 150, 16);
  LabelMove = new QLabel(this);
  LabelMove->setObjectName("LabelMove");
  LabelMove->setGeometry(120, 220, 150, 16);

  auto item = [](QMenu* menu, QAction*& target, const char* name, const char* caption,
                 bool checkable) {
    target = menu->addAction(caption);
    target->setObjectName(name);
    target->setCheckable(checkable);
  };
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  item(PopupMenu1, Hello1, "Hello1", "Maxi GUI", false);
  item(PopupMenu1, ViewOutputWindow1, "ViewOutputWindow1", "View Output Window", false);
  item(PopupMenu1, Quit1, "Quit1", "Quit", false);
  QObject::connect(Hello1, &QAction::triggered, [this] { Hello1Click(); });
  QObject::connect(ViewOutputWindow1, &QAction::triggered, [this] { ViewOutputWindow1Click(); });
  QObject::connect(Quit1, &QAction::triggered, [this] { Quit1Click(); });

  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName("PopupMenu2");
  item(PopupMenu2, N640x480SWdemosaic1, "N640x480SWdemosaic1", "640 x 480 SW demosaic", true);
  item(PopupMenu2, N640x480truecolor1, "N640x480truecolor1", "640 x 480 true color", true);
  item(PopupMenu2, N1280x960truecolor1, "N1280x960truecolor1", "1280 x 960 true color", true);
  item(PopupMenu2, N2560x1920truecolor1, "N2560x1920truecolor1", "2560 x 1920 true color", true);
  item(PopupMenu2, N5120x3840truecolor1, "N5120x3840truecolor1", "5120 x 3840 true color", true);
  auto* resolutions = new QActionGroup(this);
  // This policy lets a click untick the current item, and the handler below ticks it again. So
  // nothing is ticked at first, and one item stays ticked after the first choice.
  resolutions->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (QAction* a : {N640x480SWdemosaic1, N640x480truecolor1, N1280x960truecolor1,
                     N2560x1920truecolor1, N5120x3840truecolor1}) {
    resolutions->addAction(a);
    // A resolution item only ticks itself and names itself in the picture's hint.
    QObject::connect(a, &QAction::triggered, [this, a] {
      a->setChecked(true);
      Image1->setToolTip(a->text());
    });
  }
  PopupMenu2->addSeparator();
  item(PopupMenu2, AutoWhiteBalance1, "AutoWhiteBalance1", "Auto White Balance", true);
  item(PopupMenu2, AutoExposure1, "AutoExposure1", "Auto Exposure", true);
  ConnectClick(AutoWhiteBalance1, [this] { AutoWhiteBalance1Click(); });
  ConnectClick(AutoExposure1, [this] { AutoExposure1Click(); });

  // Comes last, because setting the picture uses Image1.
  FormCreate();
}

void TFormIrregular::FormCreate() {
  SetPicture(LoadMiniGuiPicture());
}

// The image is kept beside the pixmap because both the tracing and the pixel readout read its
// pixels. BuildShape must follow the assignment, or the mask would fit the previous picture.
void TFormIrregular::SetPicture(const QImage& picture) {
  picture_ = picture;
  Image1->setPixmap(picture_.isNull() ? QPixmap() : QPixmap::fromImage(picture_));
  BuildShape();
}

void TFormIrregular::BuildShape() {
  // The picture lies at the window's origin, so picture and window coordinates agree.
  const QPoint offset = Image1->pos();
  contour_.clear();
  const bool outer =
      TraceContour(picture_, MiniGuiOuterSeed.x(), MiniGuiOuterSeed.y(), offset, contour_);
  const QRegion outline = ContourRegion(contour_);
  // The vector is reused, so the outer points must go before the hole is traced; the outer region
  // is already a copy of them.
  contour_.clear();
  const bool hole =
      TraceContour(picture_, MiniGuiHoleSeed.x(), MiniGuiHoleSeed.y(), offset, contour_);
  const QRegion inner = ContourRegion(contour_);
  // Both traces must close. A failed one may have left part of a boundary, and its region is then
  // not used.
  shapeTraced_ = outer && hole;
  if (shapeTraced_) {
    // Where the hole lies within the outline the two areas cancel, which leaves the opening.
    shape_ = outline.xored(inner);
  } else {
    // A picture that cannot be traced (or none): the picture's rectangle.
    shape_ = QRegion(Image1->geometry());
  }
  setMask(shape_);
}

void TFormIrregular::ShowMenu(QMenu* menu, int x, int y) {
  menu->popup(mapToGlobal(QPoint(x, y)));
}

// The red byte is lowest, so the text reads blue, green, red: red 12, green 34, blue 56 (hex) at
// (10,20) gives "00A:014=563412". The masks hold each coordinate to three digits; -1 shows as FFF.
std::string TFormIrregular::PixelText(int x, int y, QRgb colour) {
  const unsigned value =
      unsigned(qRed(colour)) | unsigned(qGreen(colour)) << 8 | unsigned(qBlue(colour)) << 16;
  char text[32];
  std::snprintf(text, sizeof text, "%03X:%03X=%06X", unsigned(x) & 0xFFFu, unsigned(y) & 0xFFFu,
                value);
  return text;
}

// Three bands from top to bottom, each limit belonging to the band above it: capture or resolution
// menu, then the main pop-up on the left button only, then dragging or the question about closing.
void TFormIrregular::Image1MouseDown(Qt::MouseButton button, int x, int y) {
  if (y <= GrabZoneEnd) {
    if (button == Qt::LeftButton) {
      if (FormMain && FormMain->GrabHiResImage1) FormMain->GrabHiResImage1->trigger();
    } else if (button == Qt::RightButton) {
      ShowMenu(PopupMenu2, x, y);
    }
  } else if (y <= MenuZoneEnd) {
    if (button == Qt::LeftButton) ShowMenu(PopupMenu1, x, y);
  } else if (button == Qt::LeftButton) {
    grab_ = QPoint(x, y);
    dragging_ = true;
  } else if (button == Qt::RightButton) {
    if (vcl::MessageBox("Close this Application", "ZentheX",
                        vcl::MB_OKCANCEL | vcl::MB_ICONQUESTION | vcl::MB_TOPMOST) == vcl::IDOK &&
        FormMain)
      FormMain->ShutDown(true);
  }
}

void TFormIrregular::Image1MouseMove(int x, int y) {
  // During a drag the pointer can leave the picture, and there may be no picture; the test keeps
  // pixel() within range, and black is shown instead.
  const QRgb colour = picture_.valid(x, y) ? picture_.pixel(x, y) : qRgb(0, 0, 0);
  LabelPix->setText(QString::fromStdString(PixelText(x, y, colour)));
  if (!dragging_) return;
  // grab_ stays fixed during the drag, because moving the window brings the grabbed point back
  // under the pointer. Grabbed at (40,100) and moved to (45,98), the window shifts by 5 and -2,
  // and the pointer is at (40,100) again.
  const QPoint delta(x - grab_.x(), y - grab_.y());
  move(pos() + delta);
  LabelMove->setText(QString("%1:%2").arg(delta.x()).arg(delta.y()));
}

void TFormIrregular::Image1MouseUp(Qt::MouseButton /*button*/, int x, int y) {
  lastUp_ = QPoint(x, y);
  // Releasing any button ends the drag, not just the left one that began it.
  dragging_ = false;
}

void TFormIrregular::FormMouseDown(Qt::MouseButton button, int x, int y) {
  if (button == Qt::RightButton) ShowMenu(PopupMenu1, x, y);
}

void TFormIrregular::FormMouseMove(int x, int y) {
  // Renders a single pixel of the form, children included, so the readout gives the colour as
  // drawn and not the one in the picture file.
  const QImage canvas = grab(QRect(x, y, 1, 1)).toImage();
  const QRgb colour = canvas.isNull() ? qRgb(0, 0, 0) : canvas.pixel(0, 0);
  LabelPix->setText(QString::fromStdString(PixelText(x, y, colour)));
}

void TFormIrregular::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  FormMouseDown(event->button(), p.x(), p.y());
}

void TFormIrregular::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  FormMouseMove(p.x(), p.y());
}

void TFormIrregular::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Closing this window while the main one is hidden would leave the user with neither, so the
  // main window is brought back, unless the whole application is ending.
  if (!ApplicationClosing && FormMain && FormMain->isHidden()) Hello1Click();
}

void TFormIrregular::Hello1Click() {
  if (FormMain) FormMain->ShowAfterMiniGui();
  // Hidden and not destroyed, so the mask and the menu ticks are still there when the window is
  // shown again.
  hide();
}

void TFormIrregular::ViewOutputWindow1Click() {
  if (FormMain && FormMain->ToolButtonHighResolutionStilImage)
    FormMain->ToolButtonHighResolutionStilImage->click();
}

void TFormIrregular::Quit1Click() {
  if (FormMain) FormMain->ShutDown(true);
}

// Flips whatever tick it finds, so it has to be entered with the tick as it was before the click;
// if Qt's own toggle still stood, the two would cancel out.
void TFormIrregular::AutoWhiteBalance1Click() {
  AutoWhiteBalance1->setChecked(!AutoWhiteBalance1->isChecked());
}

void TFormIrregular::AutoExposure1Click() {
  AutoExposure1->setChecked(!AutoExposure1->isChecked());
}

void TFormIrregular::PlayCaptureSound() {
  if (FormMain) FormMain->PlayEventSound(1, true);
}

void TFormIrregular::NotifyCaptureComplete(bool sound, bool message) {
  // The sound comes first, because the message box waits for the user's answer.
  if (sound) PlayCaptureSound();
  if (message) {
    const std::string panel =
        FormMain && FormMain->StatusBar ? FormMain->StatusBar->PanelText(0) : "";
    vcl::MessageBox(panel + " capture complete...", vcl::kViewerCaption,
                    vcl::MB_OK | vcl::MB_TOPMOST);
  }
}
