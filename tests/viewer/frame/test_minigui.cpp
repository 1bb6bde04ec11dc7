// The Mini GUI: the contour follower on the installed picture and on pictures
// that defeat it, the traced window shape, the click zones and the capture notice.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <cstdlib>
#include <filesystem>

#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/camera/Unitgainrgb.h"
#include "viewer/camera/Unitmainfloat.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitminigui.h"

namespace {

std::string SourcePicture() {
  const char* source = std::getenv("QUENFOR_TEST_SOURCE_DIR");
  return std::string(source ? source : ".") + "/data/" + MiniGuiPictureFile;
}

QImage Picture() {
  return QImage(QString::fromStdString(SourcePicture())).convertToFormat(QImage::Format_RGB32);
}

bool White(const QImage& picture, int x, int y) {
  return !ContourPixelInside(picture, x, y);
}

// The smallest rectangle around the pixels for which the test holds.
template <typename Test>
QRect Bounds(const QImage& picture, Test test) {
  QRect r;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (test(x, y)) r |= QRect(x, y, 1, 1);
  return r;
}

QRect PointBounds(const std::vector<QPoint>& points) {
  QRect r;
  for (const QPoint& p : points) r |= QRect(p, QSize(1, 1));
  return r;
}

// A closed outline: every point is a boundary pixel of the shape, and each
// follows its predecessor (the last one the first) as a neighbour.
void ExpectClosedOutline(const QImage& picture, const std::vector<QPoint>& points) {
  ASSERT_GE(points.size(), 4u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const QPoint p = points[i];
    ASSERT_TRUE(ContourPixelInside(picture, p.x(), p.y())) << p.x() << "," << p.y();
    bool touchesOutside = false;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) touchesOutside |= White(picture, p.x() + dx, p.y() + dy);
    EXPECT_TRUE(touchesOutside) << p.x() << "," << p.y();
    const QPoint next = points[(i + 1) % points.size()];
    EXPECT_LE(std::abs(next.x() - p.x()), 1);
    EXPECT_LE(std::abs(next.y() - p.y()), 1);
  }
}

TEST(ContourFollower, TracesThePictureAndItsHole) {
  const QImage picture = Picture();
  ASSERT_FALSE(picture.isNull()) << SourcePicture();
  ASSERT_EQ(picture.size(), QSize(81, 121));
  ASSERT_TRUE(ContourPixelInside(picture, MiniGuiOuterSeed.x(), MiniGuiOuterSeed.y()));

  std::vector<QPoint> outer;
  EXPECT_TRUE(TraceContour(picture, MiniGuiOuterSeed.x(), MiniGuiOuterSeed.y(), {}, outer));
  ExpectClosedOutline(picture, outer);
  EXPECT_LT(outer.size(), MaxContourPoints);
  // The outer outline spans the whole shape.
  EXPECT_EQ(PointBounds(outer),
            Bounds(picture, [&](int x, int y) { return !White(picture, x, y); }));

  std::vector<QPoint> hole;
  EXPECT_TRUE(TraceContour(picture, MiniGuiHoleSeed.x(), MiniGuiHoleSeed.y(), {}, hole));
  ExpectClosedOutline(picture, hole);
  // The hole's outline runs round the white pixels of the lens, one pixel out.
  const QRect lens(20, 40, 41, 41);
  const QRect white =
      Bounds(picture, [&](int x, int y) { return lens.contains(x, y) && White(picture, x, y); });
  ASSERT_TRUE(white.isValid());
  EXPECT_EQ(PointBounds(hole), white.adjusted(-1, -1, 1, 1));

  // The shape: the outline with the hole cut out.
  const QRegion shape = ContourRegion(outer).xored(ContourRegion(hole));
  EXPECT_TRUE(shape.contains(QPoint(10, 60)));    // body
  EXPECT_TRUE(shape.contains(QPoint(40, 10)));    // shutter cap
  EXPECT_TRUE(shape.contains(QPoint(40, 110)));   // grip
  EXPECT_FALSE(shape.contains(white.center()));   // the hole
  EXPECT_FALSE(shape.contains(QPoint(2, 2)));     // white corner
  EXPECT_FALSE(shape.contains(QPoint(75, 115)));  // white corner
}

TEST(ContourFollower, OffsetMovesEveryPoint) {
  const QImage picture = Picture();
  std::vector<QPoint> plain, moved;
  ASSERT_TRUE(TraceContour(picture, MiniGuiHoleSeed.x(), MiniGuiHoleSeed.y(), {}, plain));
  ASSERT_TRUE(TraceContour(picture, MiniGuiHoleSeed.x(), MiniGuiHoleSeed.y(), {3, 29}, moved));
  ASSERT_EQ(plain.size(), moved.size());
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(moved[i], plain[i] + QPoint(3, 29));
}

TEST(ContourFollower, WalksThatCannotBeTracedStayBounded) {
  const QImage picture = Picture();
  // A seed on white, or off the picture, traces nothing.
  for (QPoint seed : {QPoint(0, 0), QPoint(40, 60), QPoint(-5, 10), QPoint(500, 500)}) {
    std::vector<QPoint> points;
    EXPECT_FALSE(TraceContour(picture, seed.x(), seed.y(), {}, points)) << seed.x();
    EXPECT_TRUE(points.empty());
    EXPECT_TRUE(ContourRegion(points).isEmpty());
  }

  // A lone pixel has no boundary to settle on.
  QImage lone(20, 20, QImage::Format_RGB32);
  lone.fill(Qt::white);
  lone.setPixel(10, 10, qRgb(0, 0, 0));
  std::vector<QPoint> points;
  EXPECT_FALSE(TraceContour(lone, 10, 10, {}, points));
  EXPECT_TRUE(points.empty());

  // Pixels touching only at corners: every walk ends.
  QImage diagonal(20, 20, QImage::Format_RGB32);
  diagonal.fill(Qt::white);
  for (int i = 2; i < 18; ++i) diagonal.setPixel(i, i, qRgb(0, 0, 0));
  points.clear();
  TraceContour(diagonal, 9, 9, {}, points);
  EXPECT_LE(points.size(), MaxContourPoints);

  // An outline longer than the bound is cut at the bound.
  QImage large(700, 700, QImage::Format_RGB32);
  large.fill(Qt::white);
  QPainter(&large).fillRect(QRect(10, 10, 680, 680), Qt::black);
  points.clear();
  EXPECT_FALSE(TraceContour(large, 300, 300, {}, points));
  EXPECT_EQ(points.size(), MaxContourPoints);
  // Points already there count towards the bound.
  points.assign(MaxContourPoints - 5, QPoint());
  EXPECT_FALSE(TraceContour(large, 300, 300, {}, points));
  EXPECT_EQ(points.size(), MaxContourPoints);
}

TEST(MiniGui, PixelText) {
  EXPECT_EQ(TFormIrregular::PixelText(0x12, 0x3, qRgb(1, 2, 3)), "012:003=030201");
  EXPECT_EQ(TFormIrregular::PixelText(80, 120, qRgb(255, 255, 255)), "050:078=FFFFFF");
}

class MiniGuiTest : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    std::filesystem::copy_file(SourcePicture(), dir_ / "install" / MiniGuiPictureFile);
  }
};

TEST_F(MiniGuiTest, ShapedTopMostWindow) {
  CreateForms();
  ASSERT_NE(FormIrregular, nullptr);
  EXPECT_EQ(FormIrregular->windowTitle().toStdString(), "Non-Rectangular Form Fun");
  EXPECT_TRUE(FormIrregular->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(FormIrregular->isVisible());
  EXPECT_TRUE(FormIrregular->ShapeTraced());
  EXPECT_EQ(FormIrregular->mask(), FormIrregular->Shape());
  EXPECT_FALSE(FormIrregular->Shape().contains(QPoint(40, 60)));
  EXPECT_TRUE(FormIrregular->Shape().contains(QPoint(10, 60)));
  // The hidden diagnostics lie outside the shape.
  EXPECT_FALSE(FormIrregular->Shape().intersects(FormIrregular->LabelPix->geometry()));
  EXPECT_EQ(FormIrregular->Image1->toolTip().toStdString(), "Zenthe X -  Mini GUI");
}

TEST_F(MiniGuiTest, MissingPictureLeavesARectangularWindow) {
  std::filesystem::remove(dir_ / "install" / MiniGuiPictureFile);
  CreateForms();
  EXPECT_FALSE(FormIrregular->ShapeTraced());
  EXPECT_EQ(FormIrregular->Shape(), QRegion(FormIrregular->Image1->geometry()));
}

TEST_F(MiniGuiTest, ClickZones) {
  CreateForms();
  int grabs = 0;
  QObject::connect(FormMain->GrabHiResImage1, &QAction::triggered, [&] { ++grabs; });
  // While the sensor format settles the grab is refused.
  FormIrregular->Image1MouseDown(Qt::LeftButton, 40, 10);
  EXPECT_EQ(grabs, 0);
  FormMain->TimerDisableCaptureWhileChanfeImageSizeTimer();
  struct Case {
    int y;
    Qt::MouseButton button;
    int grabs;
    bool menu1, menu2, dragging, question;
  };
  const Case cases[] = {
      {0, Qt::LeftButton, 1, false, false, false, false},
      {25, Qt::LeftButton, 1, false, false, false, false},
      {25, Qt::RightButton, 0, false, true, false, false},
      {26, Qt::LeftButton, 0, true, false, false, false},
      {60, Qt::RightButton, 0, false, false, false, false},
      {96, Qt::LeftButton, 0, true, false, false, false},
      {97, Qt::LeftButton, 0, false, false, true, false},
      {97, Qt::RightButton, 0, false, false, false, true},
  };
  SetAnswer([](const vcl::Message&) { return vcl::IDCANCEL; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    grabs = 0;
    vcl::ClearRecordedMessages();
    FormIrregular->Image1MouseDown(c.button, 40, c.y);
    EXPECT_EQ(grabs, c.grabs);
    EXPECT_EQ(FormIrregular->PopupMenu1->isVisible(), c.menu1);
    EXPECT_EQ(FormIrregular->PopupMenu2->isVisible(), c.menu2);
    EXPECT_EQ(FormIrregular->Dragging(), c.dragging);
    EXPECT_EQ(CountMessages("Close this Application"), c.question ? 1 : 0);
    FormIrregular->PopupMenu1->hide();
    FormIrregular->PopupMenu2->hide();
    FormIrregular->Image1MouseUp(c.button, 40, c.y);
  }
  // Cancel leaves the viewer running.
  EXPECT_FALSE(ApplicationTerminateRequested);
  const auto boxes = vcl::RecordedMessages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "ZentheX");
  EXPECT_EQ(boxes[0].flags & 0xF, vcl::MB_OKCANCEL);
}

TEST_F(MiniGuiTest, CloseQuestionAnsweredOkEndsTheViewer) {
  CreateForms();
  SetAnswer([](const vcl::Message&) { return vcl::IDOK; });
  FormIrregular->Image1MouseDown(Qt::RightButton, 40, 110);
  EXPECT_TRUE(ApplicationTerminateRequested);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", -1), 0);
}

TEST_F(MiniGuiTest, ResolutionItemsTickThemselvesAlone) {
  CreateForms();
  QAction* items[] = {FormIrregular->N640x480SWdemosaic1, FormIrregular->N640x480truecolor1,
                      FormIrregular->N1280x960truecolor1, FormIrregular->N2560x1920truecolor1,
                      FormIrregular->N5120x3840truecolor1};
  for (QAction* chosen : {items[2], items[4], items[2]}) {
    chosen->trigger();
    for (QAction* a : items) EXPECT_EQ(a->isChecked(), a == chosen) << a->text().toStdString();
    EXPECT_EQ(FormIrregular->Image1->toolTip(), chosen->text());
  }
  EXPECT_EQ(items[2]->text().toStdString(), "1280 x 960 true color");
  FormIrregular->AutoExposure1->trigger();
  EXPECT_TRUE(FormIrregular->AutoExposure1->isChecked());
  EXPECT_FALSE(FormIrregular->AutoWhiteBalance1->isChecked());
  // The two switches toggle their own tick, by the menu or their handler.
  FormIrregular->AutoWhiteBalance1->trigger();
  EXPECT_TRUE(FormIrregular->AutoWhiteBalance1->isChecked());
  FormIrregular->AutoWhiteBalance1Click();
  FormIrregular->AutoExposure1Click();
  EXPECT_FALSE(FormIrregular->AutoWhiteBalance1->isChecked());
  EXPECT_FALSE(FormIrregular->AutoExposure1->isChecked());
  EXPECT_TRUE(items[2]->isChecked());
}

TEST_F(MiniGuiTest, DragMovesTheWindowAndShowsPixels) {
  CreateForms();
  FormIrregular->move(300, 200);
  const QPoint start = FormIrregular->pos();
  FormIrregular->Image1MouseDown(Qt::LeftButton, 40, 100);
  FormIrregular->Image1MouseMove(45, 103);
  EXPECT_EQ(FormIrregular->pos(), start + QPoint(5, 3));
  EXPECT_EQ(FormIrregular->LabelMove->text().toStdString(), "5:3");
  const QImage picture = Picture();
  EXPECT_EQ(FormIrregular->LabelPix->text().toStdString(),
            TFormIrregular::PixelText(45, 103, picture.pixel(45, 103)));
  FormIrregular->Image1MouseUp(Qt::LeftButton, 45, 103);
  EXPECT_FALSE(FormIrregular->Dragging());
  // Without a press the window stays where it is.
  FormIrregular->Image1MouseMove(60, 110);
  EXPECT_EQ(FormIrregular->pos(), start + QPoint(5, 3));
}

TEST_F(MiniGuiTest, StandsInForTheMainWindow) {
  CreateForms();
  ASSERT_TRUE(FormMain->isVisible());
  // The camera settings window goes and comes back with the main window; a
  // window that was not shown stays hidden.
  FormMain->ShowCameraToolbar(true);
  ASSERT_TRUE(FormMainFloat->isVisible());
  ASSERT_FALSE(FormFloatGainRGB->isVisible());
  FormMain->MiniGUI2->trigger();
  EXPECT_FALSE(FormMain->isVisible());
  EXPECT_TRUE(FormIrregular->isVisible());
  EXPECT_FALSE(FormMainFloat->isVisible());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ToolbarVisible", -1), 1);
  FormIrregular->Hello1->trigger();
  EXPECT_TRUE(FormMain->isVisible());
  EXPECT_FALSE(FormIrregular->isVisible());
  EXPECT_TRUE(FormMainFloat->isVisible());
  EXPECT_FALSE(FormFloatGainRGB->isVisible());
}

// Closed by the window manager, the Mini GUI gives the main window back: the
// program does not run on without a window.
TEST_F(MiniGuiTest, ClosingItBringsTheMainWindowBack) {
  CreateForms();
  FormMain->MiniGUI2->trigger();
  ASSERT_FALSE(FormMain->isVisible());
  ASSERT_TRUE(FormIrregular->isVisible());
  FormIrregular->close();
  EXPECT_FALSE(FormIrregular->isVisible());
  EXPECT_TRUE(FormMain->isVisible());
  EXPECT_FALSE(ApplicationTerminateRequested);
}

TEST_F(MiniGuiTest, CaptureNotice) {
  CreateForms();
  FormMain->StatusBar->SetPanelText(0, "2 x");
  FormIrregular->NotifyCaptureComplete(true, false);
  EXPECT_TRUE(vcl::RecordedMessages().empty());
  FormIrregular->NotifyCaptureComplete(false, true);
  const auto boxes = vcl::RecordedMessages();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "2 x capture complete...");
  EXPECT_EQ(boxes[0].caption, " QvxView ");
  // Top-most, no icon.
  EXPECT_EQ(boxes[0].flags, vcl::MB_OK | vcl::MB_TOPMOST);
}

}  // namespace
