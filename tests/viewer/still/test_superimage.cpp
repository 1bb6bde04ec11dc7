// The still-image window: creation, zoom, pan, the mouse and what it paints.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMargins>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <cstdlib>

#include "platform/vcl/Screen.h"
#include "tests/viewer/still/CaptureFixture.h"
#include "viewer/camera/Panelpreview.h"
#include "viewer/still/Stilllaterforms.h"
#include "viewer/still/Unitfiltertest.h"

namespace {

class SuperImageTest : public CaptureFixture {
 protected:
  // A still image of width x height whose pixel (x, y) is B = x, G = y, R = 200.
  static void FillImage(int width, int height) {
    ASSERT_NE(HighResImageBuffer, nullptr);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        BYTE* p = HighResImageBuffer + (std::size_t(y) * width + x) * 3;
        p[0] = BYTE(x);
        p[1] = BYTE(y);
        p[2] = 200;
      }
    SetStillImageSize(width, height);
  }
  // The windows without a camera, the image of FillImage, and the window at 800 x 600.
  void OpenWindow(int width = 200, int height = 150) {
    Cameras("none");
    CreateForms();
    ASSERT_NE(FormSuperImage, nullptr);
    FillImage(width, height);
    FormSuperImage->resize(800, 600);
    FormSuperImage->show();
    FormSuperImage->RefreshImage();
    Pump(50);
  }
  static std::string ZoomPanel() { return FormSuperImage->StatusBarSuperImage->PanelText(2); }
};

TEST_F(SuperImageTest, CreationReadsItsSettings) {
  TFormRegistry::WriteInteger("SuperZoom", 4);
  TFormRegistry::WriteInteger("SuperImageFormWidth", 900);
  TFormRegistry::WriteString("RulerTextFont", "DejaVu Sans");
  TFormRegistry::WriteInteger("MarloOption", 101);
  OpenWindow();
  // The Marlo option starts from its first item, which stores itself.
  EXPECT_TRUE(FormSuperImage->Thegoodoldwayfullcositesampling1->isChecked());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("MarloOption", -1), 0);
  EXPECT_EQ(FormSuperImage->windowTitle().toStdString(), " QvxView  - Still Image");
  EXPECT_EQ(HighResView.Zoom, 4);
  EXPECT_FALSE(HighResView.FitToWindow);
  EXPECT_EQ(RulerFontName, "DejaVu Sans");
  EXPECT_EQ(RendererStampStyle.fontName, "DejaVu Sans");
  EXPECT_EQ(AnnotateTextColour, 255u);
  EXPECT_FALSE(FormSuperImage->Last1->isEnabled());
  EXPECT_FALSE(FormSuperImage->XFiles1->menuAction()->isVisible());
  // Closing hides the window and stores its geometry.
  FormSuperImage->resize(820, 640);
  FormSuperImage->close();
  EXPECT_FALSE(FormSuperImage->isVisible());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("SuperImageFormWidth", 0), 820);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("SuperImageFormHeight", 0), 640);
}

// Where the items are: the Marlo and DICOM views in "View", the hidden
// brightness item in the pop-up; the progress and zoom panels are centred.
TEST_F(SuperImageTest, MenusAndStatusPanels) {
  OpenWindow();
  TFormSuperImage* f = FormSuperImage;
  for (QAction* a : {f->MarloImage1, f->DICOMData1}) {
    SCOPED_TRACE(a->objectName().toStdString());
    EXPECT_TRUE(f->View1Menu->actions().contains(a));
    EXPECT_FALSE(f->File1->actions().contains(a));
  }
  EXPECT_TRUE(f->File1->actions().contains(f->InputImage));
  ASSERT_NE(f->BrighrnessandContrast1, nullptr);
  EXPECT_TRUE(f->PopupMenu1->actions().contains(f->BrighrnessandContrast1));
  EXPECT_FALSE(f->BrighrnessandContrast1->isVisible());
  EXPECT_EQ(f->BrighrnessandContrast1->text().toStdString(),
            "User Interactive Brighrness and Contrast");
  struct Panel {
    const char* name;
    bool centred;
  } panels[] = {{"Panel0", false}, {"Panel1", true}, {"Panel2", true}, {"Panel3", false}};
  for (const Panel& p : panels) {
    SCOPED_TRACE(p.name);
    const auto* label = f->StatusBarSuperImage->findChild<QLabel*>(p.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(bool(label->alignment() & Qt::AlignHCenter), p.centred);
  }
}

TEST_F(SuperImageTest, ZoomStepsWheelAndFit) {
  OpenWindow();
  FormSuperImage->SetZoom(0);
  EXPECT_TRUE(HighResView.FitToWindow);
  EXPECT_EQ(ZoomPanel(), "      Window");
  EXPECT_EQ(TFormRegistry::ReadString("SuperZoom"), "0");
  // 99 keeps the zoom: in fit mode that is 1, and fit ends.
  FormSuperImage->SetZoom(99);
  EXPECT_FALSE(HighResView.FitToWindow);
  EXPECT_EQ(HighResView.Zoom, 1);
  EXPECT_EQ(ZoomPanel(), "      100%");
  // The wheel stays within 1 .. 32; "Zoom In" has no upper bound.
  FormSuperImage->FormMouseWheel(-120);
  EXPECT_EQ(HighResView.Zoom, 1);
  FormSuperImage->SetZoom(32);
  FormSuperImage->FormMouseWheel(120);
  EXPECT_EQ(HighResView.Zoom, 32);
  FormSuperImage->ZoomIn1->trigger();
  EXPECT_EQ(HighResView.Zoom, 33);
  EXPECT_EQ(ZoomPanel(), "      3300%");
  FormSuperImage->SetZoom(2);
  FormSuperImage->ZoomOut1->trigger();
  FormSuperImage->ZoomOut1->trigger();
  EXPECT_EQ(HighResView.Zoom, 1);
  // A wheel step in fit mode leaves it.
  FormSuperImage->FitWindow1->trigger();
  FormSuperImage->FormMouseWheel(120);
  EXPECT_FALSE(HighResView.FitToWindow);
  EXPECT_EQ(HighResView.Zoom, 2);
  // The zoom items of both menus.
  FormSuperImage->x321->trigger();
  EXPECT_EQ(HighResView.Zoom, 32);
  FormSuperImage->MenuItem3->trigger();
  EXPECT_EQ(HighResView.Zoom, 4);
  FormSuperImage->Window1->trigger();
  EXPECT_TRUE(HighResView.FitToWindow);
}

TEST_F(SuperImageTest, MovesAndDragsPanTheView) {
  OpenWindow(640, 480);
  FormSuperImage->SetZoom(32);
  HighResView.CentreX = 200;
  HighResView.CentreY = 200;
  FormSuperImage->Redraw();
  const int x = HighResView.CentreX;
  FormSuperImage->MoveLeftFast1->trigger();  // 612 / 32
  EXPECT_EQ(HighResView.CentreX, x - 19);
  FormSuperImage->MoveRight1->trigger();  // 64 / 32
  EXPECT_EQ(HighResView.CentreX, x - 17);
  // "Move Up" moves the picture up: the centre, counted from the bottom row,
  // goes down the picture.
  const int y = HighResView.CentreY;
  FormSuperImage->MoveUp1->trigger();
  EXPECT_EQ(HighResView.CentreY, y - 2);
  // Dragging 10 pixels to the right moves the centre 10 image pixels left,
  // whatever the zoom; the picture follows the mouse.
  FormSuperImage->SetZoom(4);
  HighResView.CentreX = 300;
  HighResView.CentreY = 240;
  FormSuperImage->Redraw();
  FormSuperImage->FormMouseDown(Qt::LeftButton, Qt::NoModifier, false, 100, 100);
  FormSuperImage->FormMouseMove(Qt::NoModifier, 110, 95);
  EXPECT_EQ(HighResView.CentreX, 290);
  EXPECT_EQ(HighResView.CentreY, 235);
  FormSuperImage->FormMouseUp(Qt::LeftButton);
  FormSuperImage->FormMouseMove(Qt::NoModifier, 150, 95);
  EXPECT_EQ(HighResView.CentreX, 290);
}

// A still larger than the window opens on its bottom rows. The read-out names
// the pixel drawn under the cursor; a drag, the move keys and a double click
// move the picture the way the user expects.
TEST_F(SuperImageTest, TallStillOpensOnItsBottomRowsAndPansTheWayTheUserDrags) {
  const int width = 1600, height = 1200;
  OpenWindow(width, height);
  FormSuperImage->SetZoom(1);
  TStillPanel* panel = FormSuperImage->PanelPreview;
  const int w = panel->width(), h = panel->height();
  ASSERT_LT(h, height);
  ASSERT_LT(w, width);
  auto imageAt = [&](int x, int y) {
    int ix = -1, iy = -1;
    EXPECT_TRUE(ViewPointToImage(HighResView, x, y, &ix, &iy)) << x << ", " << y;
    return QPoint(ix, iy);
  };
  auto colourOf = [](QPoint p) { return QColor(200, p.y() & 0xFF, p.x() & 0xFF); };

  // The bottom row of the drawing area shows the last image row, the top row
  // the one h rows above it; what is painted is what the mouse names.
  EXPECT_EQ(imageAt(0, h - 1).y(), height - 1);
  EXPECT_EQ(imageAt(0, 0).y(), height - h);
  QImage shot = panel->grab().toImage();
  for (const QPoint at : {QPoint(0, h - 1), QPoint(0, 0), QPoint(37, h - 5), QPoint(w - 1, 11)})
    EXPECT_EQ(shot.pixelColor(at), colourOf(imageAt(at.x(), at.y()))) << at.x() << ", " << at.y();
  // The read-out under the cursor.
  FormSuperImage->FormMouseMove(Qt::NoModifier, 37, h - 5);
  EXPECT_EQ(FormSuperImage->StatusBarSuperImage->PanelText(3),
            "   RGB(200:" + std::to_string((height - 5) & 0xFF) + ":" +
                std::to_string(imageAt(37, h - 5).x() & 0xFF) + ")");

  // Dragging down and to the left: the pixel under the mouse stays under it.
  const QPoint grabbed = imageAt(300, 100);
  FormSuperImage->FormMouseDown(Qt::LeftButton, Qt::NoModifier, false, 300, 100);
  FormSuperImage->FormMouseMove(Qt::NoModifier, 260, 140);
  FormSuperImage->FormMouseUp(Qt::LeftButton);
  EXPECT_EQ(imageAt(260, 140), grabbed);
  shot = panel->grab().toImage();
  EXPECT_EQ(shot.pixelColor(260, 140), colourOf(grabbed));
  EXPECT_EQ(imageAt(0, h - 1).y(), height - 1 - 40) << "the picture moved 40 rows down";

  // "Move Down" moves the picture 64 / zoom rows down, "Move Up" back up.
  const QPoint marked = imageAt(300, 140);
  FormSuperImage->MoveDown1->trigger();
  EXPECT_EQ(imageAt(300, 140 + 64), marked);
  FormSuperImage->MoveUp1->trigger();
  EXPECT_EQ(imageAt(300, 140), marked);
  FormSuperImage->SetZoom(2);
  const QPoint zoomed = imageAt(300, 140);
  FormSuperImage->MoveDownFast1->trigger();  // 612 / 2 image rows
  EXPECT_EQ(imageAt(300, 140), zoomed - QPoint(0, 306));
  FormSuperImage->MoveUpFast1->trigger();
  EXPECT_EQ(imageAt(300, 140), zoomed);

  // A double click centres the view on the pixel clicked.
  const QPoint clicked = imageAt(100, 80);
  FormSuperImage->FormMouseDown(Qt::LeftButton, Qt::NoModifier, true, 100, 80);
  FormSuperImage->FormMouseUp(Qt::LeftButton);
  const QPoint centre = imageAt(w / 2, h / 2);
  EXPECT_LE(std::abs(centre.x() - clicked.x()), 1) << centre.x() << " " << clicked.x();
  EXPECT_LE(std::abs(centre.y() - clicked.y()), 1) << centre.y() << " " << clicked.y();
  shot = panel->grab().toImage();
  EXPECT_EQ(shot.pixelColor(w / 2, h / 2), colourOf(centre));
}

TEST_F(SuperImageTest, MouseReadsOnlyPixelsOfTheImage) {
  OpenWindow(64, 48);
  FormSuperImage->SetZoom(2);
  // A point of the drawing area over pixel (10, 5).
  int px = -1, py = -1;
  for (int y = 0; y < 200 && px < 0; ++y)
    for (int x = 0; x < 200 && px < 0; ++x) {
      int ix = -1, iy = -1;
      if (ViewPointToImage(HighResView, x, y, &ix, &iy) && ix == 10 && iy == 5) {
        px = x;
        py = y;
      }
    }
  ASSERT_GE(px, 0);
  // At zoom 2 the image starts at the top-left corner.
  EXPECT_EQ(px, 20);
  EXPECT_EQ(py, 10);
  FormSuperImage->FormMouseMove(Qt::NoModifier, px, py);
  EXPECT_EQ(FormSuperImage->StatusBarSuperImage->PanelText(3), "   RGB(200:5:10)");
  // The black clamp takes its reference from the pixel clicked, and only
  // from a pixel of the image.
  BlackClampReference = 0x123456;
  FormSuperImage->FormMouseDown(Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, false,
                                600, 400);
  EXPECT_EQ(BlackClampReference, 0x123456u);
  FormSuperImage->FormMouseUp(Qt::LeftButton);
  FormSuperImage->FormMouseDown(Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, false,
                                px, py);
  EXPECT_EQ(BlackClampReference, COLORREF(200 | 5 << 8 | 10 << 16));
  FormSuperImage->FormMouseUp(Qt::LeftButton);
  // A double click outside the image leaves the centre; inside it centres there.
  const int cx = HighResView.CentreX;
  FormSuperImage->FormMouseDown(Qt::LeftButton, Qt::NoModifier, true, 700, 500);
  EXPECT_EQ(HighResView.CentreX, cx);
  FormSuperImage->FormMouseUp(Qt::LeftButton);
  // Black clamp and annotation want a zoom.
  FormSuperImage->SetZoom(0);
  vcl::ClearRecordedMessages();
  FormSuperImage->FormMouseDown(Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, false,
                                px, py);
  FormSuperImage->FormMouseDown(Qt::LeftButton, Qt::AltModifier, false, px, py);
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{
                "Please select a zoom factor equal to (or above) 100% before Black clamping.",
                "Please select a zoom factor equal to (or above) 100% before doing annotation."}));
}

TEST_F(SuperImageTest, PaintsTheStillImage) {
  OpenWindow(100, 80);
  FormSuperImage->SetZoom(1);
  const QImage shot = FormSuperImage->PanelPreview->grab().toImage();
  // Image pixel (30, 20) at the same point of the drawing area: R 200, G 20, B 30.
  EXPECT_EQ(shot.pixelColor(30, 20), QColor(200, 20, 30));
  // Beyond the image the window's background shows.
  EXPECT_NE(shot.pixelColor(400, 300).red(), 200);
  // Fit: the image fills the height of the drawing area.
  FormSuperImage->SetZoom(0);
  const QImage fitted = FormSuperImage->PanelPreview->grab().toImage();
  const int h = HighResView.DestHeight;
  EXPECT_EQ(fitted.pixelColor(2, h - 2).red(), 200);
  EXPECT_EQ(fitted.pixelColor(2, h - 2).green(), 79);
}

// What the drawing area shows: image pixels (R = 200) over the whole area, or
// in fit mode over a rectangle at the top left with the image's aspect that
// fills the area's width or height.
::testing::AssertionResult ShowsTheWholeImagePart(const QImage& shot, int imageWidth,
                                                  int imageHeight, bool fit) {
  int right = 0, bottom = 0;
  while (right < shot.width() && shot.pixelColor(right, 0).red() == 200) ++right;
  while (bottom < shot.height() && shot.pixelColor(0, bottom).red() == 200) ++bottom;
  if (!fit && (right != shot.width() || bottom != shot.height()))
    return ::testing::AssertionFailure() << "image over " << right << " x " << bottom << " of "
                                         << shot.width() << " x " << shot.height();
  if (fit) {
    if (right != shot.width() && bottom != shot.height())
      return ::testing::AssertionFailure() << "fitted image " << right << " x " << bottom
                                           << " fills neither side of " << shot.width() << " x "
                                           << shot.height();
    if (std::abs((long long)right * imageHeight - (long long)bottom * imageWidth) >
        std::max(imageWidth, imageHeight))
      return ::testing::AssertionFailure() << "fitted image " << right << " x " << bottom
                                           << " loses the aspect";
  }
  for (int y = 0; y < bottom; ++y)
    for (int x = 0; x < right; ++x)
      if (shot.pixelColor(x, y).red() != 200)
        return ::testing::AssertionFailure() << "background at " << x << ", " << y;
  return ::testing::AssertionSuccess();
}

// F2 after a capture: the image was refreshed while the window was hidden; the
// window shows the visible part of it over the whole drawing area when it is
// first shown and after a resize, in every zoom mode.
TEST_F(SuperImageTest, DrawsTheWholeVisiblePartWhenShownAndAfterAResize) {
  Cameras("none");
  CreateForms();
  ASSERT_NE(FormSuperImage, nullptr);
  const int width = 1600, height = 1200;
  FillImage(width, height);
  QSize size(700, 520);
  for (int zoom : {1, 2, 8, 0}) {
    SCOPED_TRACE(zoom);
    FormSuperImage->hide();
    FormSuperImage->SetZoom(zoom);
    FormSuperImage->RefreshImage();
    FormMain->ShowHighResImage1->trigger();
    TStillPanel* panel = FormSuperImage->PanelPreview;
    ASSERT_TRUE(PumpUntil([&] { return panel->isVisible() && panel->width() > 200; }));
    EXPECT_TRUE(ShowsTheWholeImagePart(panel->grab().toImage(), width, height, zoom == 0))
        << "first show";
    const QSize before = panel->size();
    size = size == QSize(700, 520) ? QSize(780, 580) : QSize(700, 520);
    FormSuperImage->resize(size);
    ASSERT_TRUE(PumpUntil([&] { return panel->size() != before; }));
    EXPECT_TRUE(ShowsTheWholeImagePart(panel->grab().toImage(), width, height, zoom == 0))
        << "after a resize to " << size.width() << " x " << size.height();
  }
}

// Stored places that run past the screen's edges, or are larger than it, are
// moved and shrunk onto the screen; a place that fits is kept.
TEST_F(SuperImageTest, StoredPlacesLieWhollyOnTheScreen) {
  Cameras("none");
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_FALSE(area.isEmpty());
  const struct {
    const char* name;
    int left, top, width, height;
  } places[] = {
      {"past the bottom", area.left() + 20, area.bottom() - 185, 700, 500},
      {"past the left and top", area.left() - 300, area.top() - 50, 650, 490},
      {"past the right", area.right() - 100, area.top() + 10, 660, 480},
      {"larger than the screen", area.left() + 10, area.top() + 10, area.width() + 200,
       area.height() + 100},
      {"on the screen", area.left() + 20, area.top() + 30, 650, 490},
  };
  const struct {
    const char* prefix;
    QWidget* (*window)();
  } windows[] = {{"ApplicationForm", [] { return static_cast<QWidget*>(FormMain); }},
                 {"SuperImageForm", [] { return static_cast<QWidget*>(FormSuperImage); }}};
  for (const auto& w : windows)
    for (const auto& p : places) {
      SCOPED_TRACE(std::string(w.prefix) + " " + p.name);
      const std::string prefix = w.prefix;
      TFormRegistry::WriteInteger(prefix + "Left", p.left);
      TFormRegistry::WriteInteger(prefix + "Top", p.top);
      TFormRegistry::WriteInteger(prefix + "Width", p.width);
      TFormRegistry::WriteInteger(prefix + "Height", p.height);
      CreateForms();
      QWidget* window = w.window();
      ASSERT_NE(window, nullptr);
      // Placed when created, and again once shown with its frame.
      for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown" : "created");
        if (shown) window->show();
        // Until the show the frame is the one the window will get: its borders
        // as allowed for.
        const QRect frame = shown ? window->frameGeometry()
                                  : QRect(window->frameGeometry().topLeft(),
                                          window->size().grownBy(vcl::FrameMargins(window)));
        const QSize borders = frame.size() - window->size();
        // The stored left and top are the frame's, the width and height the client's.
        const QRect stored(p.left, p.top, p.width + borders.width(), p.height + borders.height());
        EXPECT_TRUE(area.contains(frame)) << frame.x() << ", " << frame.y() << " "
                                          << frame.width() << " x " << frame.height();
        EXPECT_EQ(frame.size(), stored.size().boundedTo(area.size()));
        if (area.contains(stored)) {
          EXPECT_EQ(frame, stored);
        }
      }
      EndRun();
    }
}

TEST_F(SuperImageTest, ProgressAndBusyCursor) {
  OpenWindow();
  FormSuperImage->SetProgress(40);
  EXPECT_EQ(FormSuperImage->Gauge->value(), 40);
  FormSuperImage->SetProgress(140);
  EXPECT_EQ(FormSuperImage->Gauge->value(), 100);
  FormMain->SetBusyCursor(crAppStart);
  EXPECT_EQ(FormSuperImage->cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(FormSuperImage->PanelPreview->cursor().shape(), Qt::BusyCursor);
  EXPECT_EQ(FormMain->PanelPreview->cursor().shape(), Qt::BusyCursor);
  FormMain->SetBusyCursor(crHandPoint);
  EXPECT_EQ(FormSuperImage->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(SuperImageTest, SingleStillFailsWithoutCameraAndRestartsTheTimers) {
  OpenWindow();
  FormMain->TimerReadParamaters->stop();
  vcl::ClearRecordedMessages();
  EXPECT_FALSE(FormSuperImage->GrabStillImage(false));
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Unable to capture ..."});
  EXPECT_EQ(FlagsOf("Unable to capture ..."), vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  EXPECT_TRUE(FormMain->TimerReadParamaters->isActive());
  EXPECT_TRUE(FormMain->TimerMaximizeFramerate->isActive());
  EXPECT_EQ(CaptureConvertBits, 0.0f);
}

}  // namespace
