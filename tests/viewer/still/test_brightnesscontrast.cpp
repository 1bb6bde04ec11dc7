// Brightness and contrast of the still image: windows, tables, histograms,
// centroids and the window's update animation.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QChart>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QLabel>
#include <QLineSeries>
#include <QScrollBar>
#include <QTimer>
#include <cstring>

#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/still/Stilllaterforms.h"
#include "viewer/still/Unitfiltertest.h"
#include "viewer/still/Unitbrightnessandcontrast.h"
#include "viewer/still/Unitsuperimage.h"

namespace {

struct Tables {
  std::array<BYTE, 256> red, green;
};
// The red and green tables of centre c, contrast position p and brightness position q.
Tables TablesOf(int c, int p, int q) {
  const int w = ContrastWindowWidth(p);
  int lo = 0, hi = 0;
  ContrastWindow(c, w, &lo, &hi);
  Tables t;
  BuildContrastTable(t.red.data(), lo, w, 255, BrightnessPercent(q));
  BuildContrastTable(t.green.data(), lo, w, 256, BrightnessPercent(q));
  return t;
}

// The worked examples of the windows and tables.
TEST(ContrastTables, Examples) {
  EXPECT_EQ(ContrastWindowWidth(0), 256);
  EXPECT_EQ(ContrastWindowWidth(50), 128);
  EXPECT_EQ(ContrastWindowWidth(100), 1);
  EXPECT_EQ(BrightnessPercent(-100), 0);
  EXPECT_EQ(BrightnessPercent(100), 200);

  // Contrast 0, centroid 128: green is the identity, red trunc(e x 255 / 256);
  // centroids 20 and 240 are shifted to the same window.
  for (int c : {128, 20, 240}) {
    const Tables t = TablesOf(c, 0, 0);
    for (int e = 0; e < 256; ++e) {
      EXPECT_EQ(t.green[std::size_t(e)], e) << c;
      EXPECT_EQ(t.red[std::size_t(e)], e * 255 / 256) << c;
    }
  }
  // Contrast 50, centroid 100: window 36..164.
  int lo = 0, hi = 0;
  ContrastWindow(100, 128, &lo, &hi);
  EXPECT_EQ(lo, 36);
  EXPECT_EQ(hi, 164);
  Tables t = TablesOf(100, 50, 0);
  for (int e = 0; e <= 36; ++e) EXPECT_EQ(t.green[std::size_t(e)], 0) << e;
  EXPECT_EQ(t.green[100], 128);
  for (int e = 164; e < 256; ++e) EXPECT_EQ(t.green[std::size_t(e)], 255) << e;
  EXPECT_EQ(t.red[100], 127);
  // Contrast 100: a step at the centroid.
  t = TablesOf(100, 100, 0);
  for (int e = 0; e < 256; ++e) EXPECT_EQ(t.green[std::size_t(e)], e <= 100 ? 0 : 255) << e;
  // Brightness -100: black; +100 doubles before clamping.
  t = TablesOf(128, 0, -100);
  for (BYTE v : t.green) EXPECT_EQ(v, 0);
  t = TablesOf(128, 0, 100);
  EXPECT_EQ(t.green[60], 120);
  EXPECT_EQ(t.green[128], 255);
  // Keep RGB Balance: 60, 128, 200 with W = 64 span 28..232.
  int los[3], his[3];
  const int centres[3] = {60, 128, 200};
  for (int c = 0; c < 3; ++c) ContrastWindow(centres[c], 64, &los[c], &his[c]);
  EXPECT_EQ(std::min({los[0], los[1], los[2]}), 28);
  EXPECT_EQ(std::max({his[0], his[1], his[2]}), 232);
}

TEST(ContrastHistograms, SmoothingCentroidsAndSmallImages) {
  std::array<std::uint32_t, 10> in = {7, 7, 7, 70, 0, 0, 0, 14, 14, 14};
  std::array<std::uint32_t, 10> out{};
  SmoothHistogram(out.data(), in.data(), 10, 7);
  EXPECT_EQ(out, (std::array<std::uint32_t, 10>{7, 7, 7, 13, 14, 15, 16, 14, 14, 14}));
  SmoothHistogram(out.data(), in.data(), 10, 5);
  EXPECT_EQ(out[2], 18u);  // (7 + 7 + 7 + 70 + 0) / 5
  EXPECT_EQ(out[8], 14u);
  SmoothHistogram(out.data(), in.data(), 10, 3);
  EXPECT_EQ(out, in);

  // Sums in 64 bits: four billion pixels at 255.
  Histogram256 h{};
  h[255] = 4000000000u;
  EXPECT_EQ(HistogramCentroid(h, 4000000000ull), 255);
  EXPECT_EQ(HistogramCentroid(h, 0), 128);

  // The border of 8 pixels is left out; an image of 16 or less is counted whole.
  std::vector<BYTE> image(20 * 20 * 3, 10);
  for (int y = 8; y < 12; ++y)
    for (int x = 8; x < 12; ++x) image[(std::size_t(y) * 20 + x) * 3 + 2] = 250;
  Histogram256 r{}, g{}, b{};
  EXPECT_EQ(CountHistograms(image.data(), 20, 20, r, g, b), 16u);
  EXPECT_EQ(r[250], 16u);
  EXPECT_EQ(r[10], 0u);
  std::vector<BYTE> small(16 * 5 * 3, 99);
  EXPECT_EQ(CountHistograms(small.data(), 16, 5, r, g, b), 80u);
  EXPECT_EQ(HistogramCentroid(g, 80), 99);
  EXPECT_EQ(CountHistograms(small.data(), 0, 5, r, g, b), 0u);
}

class BrightnessContrastTest : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    CreateForms();
    ASSERT_NE(HighResImageBuffer, nullptr);
    form_ = FormBrightnessAndContrast;
    ASSERT_NE(form_, nullptr);
  }
  // A still image, blue 60, green 128, red 200, with a few saturated pixels
  // inside; Start takes its unprocessed copy through the filter engine.
  void Still(int w, int h) {
    SetStillImageSize(w, h);
    BYTE* p = HighResImageBuffer;
    for (int i = 0; i < w * h; ++i) {
      p[3 * i] = 60;
      p[3 * i + 1] = 128;
      p[3 * i + 2] = 200;
    }
    for (int i = 0; i < 40; ++i) {
      const int at = ((h / 2) * w + w / 2 + i % 10 + (i / 10) * w) * 3;
      p[at] = p[at + 1] = p[at + 2] = 255;
    }
  }
  int Ticks() {
    int n = 0;
    while (form_->TimerArrowMove->isActive() && n < 100) {
      form_->TimerArrowMoveTimer();
      ++n;
    }
    return n;
  }
  TFormBrightnessAndContrast* form_ = nullptr;
};

// Start: centroids without the ignored bins, the read-outs, and the still
// image mapped through the tables at once.
TEST_F(BrightnessContrastTest, StartMeasuresAndApplies) {
  Still(100, 80);
  form_->Start();
  // The saturated pixels are ignored, and lower the centroids (same divisor).
  const int pixels = (100 - 16) * (80 - 16);
  EXPECT_EQ(CentroidBlue, 60 * (pixels - 40) / pixels);
  EXPECT_EQ(CentroidRed, 200 * (pixels - 40) / pixels);
  EXPECT_EQ(form_->LabelCentroid->text().toStdString(),
            "RGB Centroid : " + std::to_string(CentroidRed) + ":" + std::to_string(CentroidGreen) +
                ":" + std::to_string(CentroidBlue));
  EXPECT_EQ(form_->LabelContrastWidth->text().toStdString(), "Contrast (W,H) : (256,1.00)");
  EXPECT_EQ(form_->LabelRGBMinMax->text().toStdString(), "RGBMinMax : 0->255  0->255  0->255");
  EXPECT_EQ(HighResImageBuffer[1], 128);  // green identity
  EXPECT_EQ(HighResImageBuffer[2], 199);  // red 200 x 255 / 256
  EXPECT_EQ(InputHistogramGreen[128], 256u);  // scaled for display
}

// A change starts the animation: the first tick applies, the thirteenth ends
// it; a contrast of 100 gives a step at the centroid.
TEST_F(BrightnessContrastTest, ChangesApplyThroughTheAnimation) {
  Still(60, 40);
  form_->Start();
  form_->CheckBoxKeepRGBBalance->setChecked(false);
  form_->ScrollBarContrast->setValue(100);
  EXPECT_EQ(form_->GroupBoxContrast->title().toStdString(), " Contrast : 100");
  EXPECT_TRUE(form_->TimerArrowMove->isActive());
  EXPECT_EQ(HighResImageBuffer[1], 128);
  form_->TimerArrowMoveTimer();
  // Green: the centroid is just below 128 (the ignored pixels), so 128 lies above the step.
  EXPECT_EQ(HighResImageBuffer[1], 255);
  EXPECT_EQ(Ticks(), 12);
  EXPECT_TRUE(form_->ImageArrow1->isHidden());
  EXPECT_EQ(ArrowMoveCount, 0);
  // Cancel gives the image back as it was before Start.
  form_->BitBtnCancelClick();
  EXPECT_EQ(HighResImageBuffer[1], 128);
  EXPECT_EQ(HighResImageBuffer[2], 200);
}

// "Ignore Under" changes the centroids only when the input histogram is built
// again (a double click on the input chart).
TEST_F(BrightnessContrastTest, IgnoredBinsNeedARebuild) {
  Still(40, 40);
  form_->Start();
  const int before = CentroidRed;
  form_->CheckBoxOverSaturate->setChecked(false);
  form_->ScheduleUpdate();
  Ticks();
  EXPECT_EQ(CentroidRed, before);
  form_->Chart1MouseDown(true);
  EXPECT_GT(CentroidRed, before);
}

// Presses on the charts: only a double click rebuilds the input histogram
// (input chart) or applies the tables again (output chart); showing the window
// schedules an update.
TEST_F(BrightnessContrastTest, ChartDoubleClicksAndShow) {
  Still(40, 40);
  form_->Start();
  form_->show();
  QCoreApplication::processEvents();
  Ticks();
  auto press = [](QChart* chart, QEvent::Type type) {
    QGraphicsView* view = chart->scene()->views().value(0);
    ASSERT_NE(view, nullptr);
    const QPointF at(10, 10);
    QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &event);
  };
  const int before = CentroidRed;
  form_->CheckBoxOverSaturate->setChecked(false);
  press(form_->Chart1, QEvent::MouseButtonPress);
  EXPECT_EQ(CentroidRed, before);
  press(form_->Chart1, QEvent::MouseButtonDblClick);
  EXPECT_GT(CentroidRed, before);

  const BYTE mapped = HighResImageBuffer[2];
  HighResImageBuffer[2] = BYTE(mapped ^ 0xFF);
  press(form_->Chart2, QEvent::MouseButtonPress);
  EXPECT_EQ(HighResImageBuffer[2], BYTE(mapped ^ 0xFF));
  press(form_->Chart2, QEvent::MouseButtonDblClick);
  EXPECT_EQ(HighResImageBuffer[2], ContrastLutRed[FilterLastCopy[2]]);

  form_->hide();
  ASSERT_FALSE(form_->TimerArrowMove->isActive());
  form_->show();
  EXPECT_TRUE(form_->TimerArrowMove->isActive());
  form_->hide();
}

// The output chart: the histograms of the ticked channels, but the transfer
// functions of all three; the input chart follows the ticks as well.
TEST_F(BrightnessContrastTest, OutputViewsAndChannelTicks) {
  Still(40, 40);
  form_->Start();
  form_->CheckBoxRed->setChecked(false);
  form_->RadioGroupOutputViewItems->button(1)->click();
  EXPECT_EQ(form_->Chart2->title().toStdString(), "Output Image LUT");
  Ticks();
  for (int c = 0; c < 3; ++c) ASSERT_EQ(form_->OutputSeries[std::size_t(c)]->count(), 256) << c;
  EXPECT_EQ(form_->OutputSeries[0]->at(128).y(), ContrastLutRed[128]);
  EXPECT_EQ(form_->OutputSeries[2]->at(200).y(), ContrastLutBlue[200]);
  form_->RadioGroupOutputViewItems->button(0)->click();
  EXPECT_EQ(form_->Chart2->title().toStdString(), "Output Image Histogram");
  Ticks();
  EXPECT_EQ(form_->OutputSeries[0]->count(), 0);
  EXPECT_EQ(form_->OutputSeries[1]->count(), 256);
  form_->Chart1MouseDown(true);
  EXPECT_EQ(form_->InputSeries[0]->count(), 0);
  EXPECT_EQ(form_->InputSeries[2]->count(), 256);
}

}  // namespace
