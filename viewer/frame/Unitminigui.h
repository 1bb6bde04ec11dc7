// TFormIrregular (global FormIrregular): the Mini GUI, a small top-most window
// shaped like its picture that stands in for the hidden main window. Its shape
// is traced from the picture's pixels (white is outside) with a square-tracing
// contour follower: the outer outline XOR the outline of the hole in the lens.
// Three horizontal zones of the picture grab, open menus, or drag and close.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QCloseEvent;
class QLabel;
class QMenu;
class QMouseEvent;

// ---- Contour follower ----------------------------------------------------------------------

// A contour holds at most this many points; a longer walk is cut there.
inline constexpr std::size_t MaxContourPoints = 2000;

// White (255, 255, 255) and every position off the picture are outside.
bool ContourPixelInside(const QImage& picture, int x, int y);

// Appends the contour through the seed to points, each point being the
// pixel's position plus offset; the start pixel is the last point. Returns
// true when the walk came back to its start. Nothing is appended for a seed
// outside the picture's shape or a walk that cannot settle on a boundary;
// a walk that loses the boundary, or reaches MaxContourPoints points in all,
// stops there and returns false.
bool TraceContour(const QImage& picture, int x, int y, QPoint offset, std::vector<QPoint>& points);

// The polygon region of contour points (alternate fill); empty for no points.
QRegion ContourRegion(const std::vector<QPoint>& points);

// The file name of the picture in the installation folder, and the seeds of its
// outer outline and of the outline around its hole.
inline constexpr const char* MiniGuiPictureFile = "minigui.png";
inline constexpr QPoint MiniGuiOuterSeed{40, 110};
inline constexpr QPoint MiniGuiHoleSeed{56, 60};
// Zones of the picture: rows up to GrabZoneEnd grab, up to MenuZoneEnd open
// the menu, below that drag (left) or close (right).
inline constexpr int GrabZoneEnd = 25;
inline constexpr int MenuZoneEnd = 96;

// The picture from the installation folder; a null image when it is missing.
QImage LoadMiniGuiPicture();

// ---- Window --------------------------------------------------------------------------------

class TFormIrregular : public QWidget {
 public:
  explicit TFormIrregular(QWidget* parent = nullptr);

  void FormCreate();
  // Picture coordinates; button is Qt's.
  void Image1MouseDown(Qt::MouseButton button, int x, int y);
  void Image1MouseMove(int x, int y);
  void Image1MouseUp(Qt::MouseButton button, int x, int y);
  void FormMouseDown(Qt::MouseButton button, int x, int y);
  void FormMouseMove(int x, int y);
  void Hello1Click();
  void ViewOutputWindow1Click();
  void Quit1Click();
  // The two switches of PopupMenu2 only tick and untick themselves.
  void AutoWhiteBalance1Click();
  void AutoExposure1Click();
  // Replaces the picture and traces the window's shape from it again.
  void SetPicture(const QImage& picture);

  // Capture completion while the main window is hidden.
  void NotifyCaptureComplete(bool sound, bool message);
  void PlayCaptureSound();

  // The "x:y=colour" text of a pixel, in hex digits (colour as R + G*256 + B*65536).
  static std::string PixelText(int x, int y, QRgb colour);

  QLabel* Image1 = nullptr;
  QLabel* LabelPix = nullptr;
  QLabel* LabelMove = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* Hello1 = nullptr;
  QAction* ViewOutputWindow1 = nullptr;
  QAction* Quit1 = nullptr;
  QMenu* PopupMenu2 = nullptr;
  QAction* N640x480SWdemosaic1 = nullptr;
  QAction* N640x480truecolor1 = nullptr;
  QAction* N1280x960truecolor1 = nullptr;
  QAction* N2560x1920truecolor1 = nullptr;
  QAction* N5120x3840truecolor1 = nullptr;
  QAction* AutoWhiteBalance1 = nullptr;
  QAction* AutoExposure1 = nullptr;

  // The traced shape (window coordinates) and how it was made.
  const QRegion& Shape() const { return shape_; }
  bool ShapeTraced() const { return shapeTraced_; }
  bool Dragging() const { return dragging_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  // Closed by the window manager while it stands in for the hidden main
  // window: the main window comes back, as "Maxi GUI" brings it.
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildShape();
  void ShowMenu(QMenu* menu, int x, int y);

  QImage picture_;
  std::vector<QPoint> contour_;
  QRegion shape_;
  bool shapeTraced_ = false;
  bool dragging_ = false;
  QPoint grab_;
  QPoint lastUp_;
};

extern TFormIrregular* FormIrregular;
