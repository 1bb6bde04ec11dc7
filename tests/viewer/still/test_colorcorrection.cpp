// The colour-correction window: bar positions, still tables, debounce,
// presets, settings and the application to the still image.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <cstring>
#include <vector>

#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/still/Stilllaterforms.h"
#include "viewer/still/Unitfiltertest.h"
#include "viewer/still/Unitcolorcorrection.h"
#include "viewer/still/Unitrawlut.h"
#include "viewer/still/Unitsuperimage.h"

namespace {

class ColorCorrectionTest : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    ResetRawLUTs();
  }
  void TearDown() override {
    if (ownCopy_) {
      delete[] FilterLastCopy;
      FilterLastCopy = nullptr;
      FilterLastWidth = FilterLastHeight = 0;
    }
    ResetRawLUTs();
    ViewerFixture::TearDown();
  }
  // Runs the debounce timer's ticks by hand; the number run until it stopped.
  static int TicksUntilApplied(TFormColorCorrection& form) {
    int ticks = 0;
    while (form.TimerRunColorCorrect->isActive() && ticks < 100) {
      form.TimerRunColorCorrectTimer();
      ++ticks;
    }
    return ticks;
  }
  bool ownCopy_ = false;  // FilterLastCopy allocated by the test itself
};

// The bars' scales: gain 4.1 at the top to 0.1, gamma 4.9 to 0.1, offset -p.
TEST(ColorCorrectionBars, Scales) {
  EXPECT_DOUBLE_EQ(ColorGainOfPosition(0), 4.1);
  EXPECT_NEAR(ColorGainOfPosition(31), 1.0, 1e-12);
  EXPECT_NEAR(ColorGainOfPosition(40), 0.1, 1e-12);
  EXPECT_NEAR(ColorGammaOfPosition(41), 1.0, 1e-12);
  EXPECT_NEAR(ColorGammaOfPosition(31), 2.0, 1e-12);
  EXPECT_NEAR(ColorGammaOfPosition(2), 4.9, 1e-12);
  EXPECT_NEAR(ColorGammaOfPosition(50), 0.1, 1e-12);
  EXPECT_EQ(ColorOffsetOfPosition(-63), 63);
}

// At creation: live tables at gamma 2.0, the "1 : 1" still tables, offsets
// limited to -63..63, settings read and clamped by the bars.
TEST_F(ColorCorrectionTest, CreationAndSettings) {
  TFormRegistry::WriteInteger("GammaRed", 99);    // beyond the bar: clamped
  TFormRegistry::WriteInteger("GainGreen", 21);   // gain 2.0
  TFormRegistry::WriteInteger("BlueOffset", -63);
  TFormColorCorrection form;
  EXPECT_EQ(form.windowTitle().toStdString(), " QvxView Gamma and Color Correction");
  EXPECT_EQ(RawLutGamma, 2.0);
  const auto live = LiveRawLuts.Current();
  ASSERT_NE(live, nullptr);
  for (const auto& [index, value] : {std::pair{0, 0}, {1, 15}, {64, 127}, {128, 180}, {192, 220},
                                    {255, 254}})
    EXPECT_EQ(live->green[std::size_t(index)], value) << index;
  EXPECT_EQ(form.ScrollBarRedOffset->minimum(), -63);
  EXPECT_EQ(form.ScrollBarGammaRed->value(), 50);
  EXPECT_EQ(form.ScrollBarGainGreen->value(), 21);
  EXPECT_EQ(form.ScrollBarGammaGreen->value(), ColorGammaOnePosition);
  // Red: gamma 0.1; green: gain 2; blue: offset +63 (entry 0 is 63).
  EXPECT_EQ(StillLutGreen[64], 127);
  EXPECT_EQ(StillLutGreen[128], 255);
  EXPECT_EQ(StillLutBlue[0], 63);
  EXPECT_EQ(StillLutBlue[192], 254);
  EXPECT_EQ(StillLutBlue[193], 255);
  EXPECT_EQ(StillLutRed[255], LutEntry(255, 0.1, 1.0, 0));
  EXPECT_EQ(form.ValueLabels[1]->text().toStdString(), "2");
  EXPECT_EQ(form.ValueLabels[5]->text().toStdString(), "63");
  // OK stores the nine positions.
  form.ScrollBarGainRed->setValue(0);
  form.BitBtnOKClick();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("GainRed", -1), 0);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("GammaRed", -1), 50);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("BlueOffset", -1), -63);
  form.ScrollBarGammaRed->setValue(ColorGammaOnePosition);
  EXPECT_EQ(StillLutRed[63], 255);  // gain 4.1 reaches 255 from index 63
  EXPECT_EQ(StillLutRed[62], 253);
}

// Each bar has its own change handler, which rebuilds the tables and labels,
// and moving the bar runs it.
TEST_F(ColorCorrectionTest, EachBarRunsItsChangeHandler) {
  TFormColorCorrection form;
  using Handler = void (TFormColorCorrection::*)();
  const struct {
    QScrollBar* bar;
    Handler change;
    std::size_t label;
    int handled, moved;
    const char *handledText, *movedText;
  } cases[] = {
      {form.ScrollBarGainRed, &TFormColorCorrection::ScrollBarGainRedChange, 0, 21, 11, "2", "3"},
      {form.ScrollBarGainGreen, &TFormColorCorrection::ScrollBarGainGreenChange, 1, 21, 11, "2",
       "3"},
      {form.ScrollBarGainBlue, &TFormColorCorrection::ScrollBarGainBlueChange, 2, 21, 11, "2", "3"},
      {form.ScrollBarRedOffset, &TFormColorCorrection::ScrollBarRedOffsetChange, 3, -5, 7, "5",
       "-7"},
      {form.ScrollBarGreenOffset, &TFormColorCorrection::ScrollBarGreenOffsetChange, 4, -5, 7, "5",
       "-7"},
      {form.ScrollBarBlueOffset, &TFormColorCorrection::ScrollBarBlueOffsetChange, 5, -5, 7, "5",
       "-7"},
      {form.ScrollBarGammaRed, &TFormColorCorrection::ScrollBarGammaRedChange, 6, 31, 21, "2", "3"},
      {form.ScrollBarGammaGreen, &TFormColorCorrection::ScrollBarGammaGreenChange, 7, 31, 21, "2",
       "3"},
      {form.ScrollBarGammaBlue, &TFormColorCorrection::ScrollBarGammaBlueChange, 8, 31, 21, "2",
       "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bar->objectName().toStdString());
    QLabel* label = form.ValueLabels[c.label];
    const std::string before = label->text().toStdString();
    {
      const QSignalBlocker quiet(c.bar);
      c.bar->setValue(c.handled);
    }
    EXPECT_EQ(label->text().toStdString(), before);
    (form.*c.change)();
    EXPECT_EQ(label->text().toStdString(), c.handledText);
    c.bar->setValue(c.moved);
    EXPECT_EQ(label->text().toStdString(), c.movedText);
  }
  form.ScrollBarGammaRed->setValue(ColorGammaOnePosition);
  form.ScrollBarGainRed->setValue(ColorGainOnePosition);
  form.ScrollBarRedOffset->setValue(0);
  EXPECT_EQ(StillLutRed[255], 254);
}

// The presets set the bars (and the engineering grids' texts).
TEST_F(ColorCorrectionTest, Presets) {
  TFormColorCorrection form;
  form.BitBtnGammaDefaultClick();
  EXPECT_EQ(form.ScrollBarGammaBlue->value(), ColorGammaDefaultPosition);
  EXPECT_EQ(form.ScrollBarGainBlue->value(), ColorGainOnePosition);
  EXPECT_EQ(form.StringGridCoefficients->item(1, 1)->text().toStdString(), "1,727");
  EXPECT_EQ(form.StringGridCoefficients->item(3, 3)->text().toStdString(), "1,4");
  EXPECT_EQ(form.StringGridCoefficients->item(0, 2)->text().toStdString(), "x Green");
  EXPECT_EQ(form.StringGridCoefficients->item(2, 0)->text().toStdString(), "Green=");
  EXPECT_EQ(StillLutRed[128], LutEntry(128, 2.0, 1.0, 0));
  form.BitBtnGamma121Click();
  EXPECT_EQ(form.ScrollBarGammaRed->value(), ColorGammaOnePosition);
  EXPECT_EQ(form.StringGridCoefficients->item(2, 2)->text().toStdString(), "1,0");
  EXPECT_EQ(form.StringGridCoefficients->item(2, 1)->text().toStdString(), "0,0");
  for (const auto& [index, value] :
       {std::pair{0, 0}, {64, 63}, {128, 127}, {192, 191}, {255, 254}})
    EXPECT_EQ(StillLutRed[std::size_t(index)], value) << index;
  EXPECT_FALSE(form.GroupBoxMatrix->isVisibleTo(&form));  // engineering only
}

// Several changes in a row apply the tables once, at the fourth tick after the
// last; the still image is mapped from its unprocessed copy, and a copy of
// another size is left alone.
TEST_F(ColorCorrectionTest, DebounceAndApplication) {
  CreateForms();
  ASSERT_NE(HighResImageBuffer, nullptr);
  const int w = 20, h = 10;
  SetStillImageSize(w, h);
  FilterLastCopy = new BYTE[std::size_t(w) * h * 3];
  ownCopy_ = true;
  FilterLastWidth = w;
  FilterLastHeight = h;
  for (int i = 0; i < w * h * 3; ++i) FilterLastCopy[i] = BYTE(i % 256);
  TFormColorCorrection form;
  TicksUntilApplied(form);
  std::memset(HighResImageBuffer, 7, std::size_t(w) * h * 3);
  for (int p : {30, 25, 21}) form.ScrollBarGainGreen->setValue(p);  // gain 2.0
  form.ScrollBarRedOffset->setValue(-10);                           // offset +10
  for (int t = 0; t < 3; ++t) form.TimerRunColorCorrectTimer();
  EXPECT_EQ(HighResImageBuffer[0], 7);  // not yet
  EXPECT_EQ(TicksUntilApplied(form), 1);
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(HighResImageBuffer[3 * i], StillLutBlue[FilterLastCopy[3 * i]]);
    EXPECT_EQ(HighResImageBuffer[3 * i + 1], LutEntry(FilterLastCopy[3 * i + 1], 1.0, 2.0, 0));
    EXPECT_EQ(HighResImageBuffer[3 * i + 2], LutEntry(FilterLastCopy[3 * i + 2], 1.0, 1.0, 10));
  }
  // The still image changed size since the copy was taken: untouched.
  SetStillImageSize(w, h - 1);
  std::memset(HighResImageBuffer, 7, std::size_t(w) * h * 3);
  form.ScrollBarGainGreen->setValue(31);
  TicksUntilApplied(form);
  EXPECT_EQ(HighResImageBuffer[1], 7);
}

// The live tables: factors per channel, and a gamma of 0 (the track bar's
// left end) taken as the smallest step.
TEST_F(ColorCorrectionTest, LiveTablesThroughTheWindow) {
  TFormColorCorrection form;
  form.SetRawRGBFactors(2.0, 1.0, 0.5);
  double r = 0, g = 0, b = 0;
  form.GetRawRGBFactors(&r, &g, &b);
  EXPECT_EQ(r, 2.0);
  EXPECT_EQ(b, 0.5);
  form.BuildRawLUTs(1.0, 1.0, 0);
  EXPECT_EQ(LiveRawLuts.Current()->red[100], LutEntry(100, 1.0, 2.0, 0));
  EXPECT_EQ(LiveRawLuts.Current()->blue[100], LutEntry(100, 1.0, 0.5, 0));
  form.BuildRawLUTs(0.0, 1.0, 0);
  EXPECT_EQ(RawLutGamma, RawLutMinimumGamma);
  const auto zero = LiveRawLuts.Current();
  form.BuildRawLUTs(RawLutMinimumGamma, 1.0, 0);
  EXPECT_EQ(zero->green, LiveRawLuts.Current()->green);
}

// Start takes the undo copy through the filter engine; the adjustments apply
// to the still image, and Cancel gives back the image exactly as it was.
TEST_F(ColorCorrectionTest, CancelRestoresTheStillImage) {
  CreateForms();
  ASSERT_NE(FormFilterTest, nullptr);
  const int w = 16, h = 12;
  SetStillImageSize(w, h);
  const std::size_t bytes = std::size_t(w) * h * 3;
  for (std::size_t i = 0; i < bytes; ++i) HighResImageBuffer[i] = BYTE(i * 7 % 251);
  const std::vector<BYTE> original(HighResImageBuffer, HighResImageBuffer + bytes);
  TFormColorCorrection& form = *FormColorCorrection;
  form.Start();
  ASSERT_NE(FilterLastCopy, nullptr);
  TicksUntilApplied(form);
  form.ScrollBarGammaRed->setValue(ColorGammaDefaultPosition);
  form.ScrollBarGreenOffset->setValue(-40);
  TicksUntilApplied(form);
  EXPECT_NE(std::vector<BYTE>(HighResImageBuffer, HighResImageBuffer + bytes), original);
  EXPECT_EQ(HighResImageBuffer[1], LutEntry(original[1], 1.0, 1.0, 40));
  form.BitBtnCancelClick();
  EXPECT_EQ(std::vector<BYTE>(HighResImageBuffer, HighResImageBuffer + bytes), original);
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
