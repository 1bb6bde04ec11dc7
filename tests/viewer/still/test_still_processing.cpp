// The filter engine in the viewer: undo copies, the custom filter window, the
// processing commands and batch steps of the still-image window, the option
// items, the Marlo Ext filter from its stored settings, and the stamps and
// scale bar burnt into the still image.
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFont>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <algorithm>
#include <cstring>
#include <random>

#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/still/Marloext.h"
#include "viewer/still/UnitMarloExt.h"
#include "viewer/still/Unitfiltertest.h"
#include "viewer/still/Unitsuperimage.h"

namespace {

class StillProcessingTest : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    CreateForms();
    ASSERT_NE(FormSuperImage, nullptr);
    ASSERT_NE(FormFilterTest, nullptr);
    ASSERT_NE(HighResImageBuffer, nullptr);
  }
  void TearDown() override {
    AllocateFilterCopy = savedAllocator_;
    ViewerFixture::TearDown();
  }

  // A still image of the given size: flat, or noise when seed is not 0.
  static void SetImage(int w, int h, BYTE level, unsigned seed = 0) {
    SetStillImageSize(w, h);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < std::size_t(w) * h * 3; ++i)
      HighResImageBuffer[i] = seed ? BYTE(rng()) : level;
    FormSuperImage->RefreshImage();
  }
  static std::vector<BYTE> Image() {
    return {HighResImageBuffer,
            HighResImageBuffer + std::size_t(HighResImageWidth) * HighResImageHeight * 3};
  }
  static BYTE At(int x, int y, int c) {
    return HighResImageBuffer[(std::size_t(y) * HighResImageWidth + x) * 3 + std::size_t(c)];
  }
  static std::vector<std::string> Log() { return FormApplicationInfo->Memo1->Lines(); }

  BYTE* (*savedAllocator_)(std::size_t) = AllocateFilterCopy;
};

TEST_F(StillProcessingTest, UndoLastTwiceAndUndoAll) {
  SetImage(40, 30, 20);
  const auto original = Image();
  FormSuperImage->EdgeDetect1->trigger();
  EXPECT_EQ(At(10, 10, 0), 30);
  EXPECT_TRUE(FormSuperImage->Last1->isEnabled());
  const auto edged = Image();
  FormSuperImage->Emboss1->trigger();
  EXPECT_EQ(At(10, 10, 1), 128);
  // Undo last twice: both times the image before Emboss.
  FormSuperImage->Last1->trigger();
  EXPECT_EQ(Image(), edged);
  EXPECT_FALSE(FormSuperImage->Last1->isEnabled());
  FormFilterTest->ApplyFilter(29);
  EXPECT_EQ(Image(), edged);
  // Undo all: the image before the first filter.
  FormSuperImage->All1->trigger();
  EXPECT_EQ(Image(), original);
  EXPECT_FALSE(FormSuperImage->Last1->isEnabled());
}

TEST_F(StillProcessingTest, ReleasedOrDroppedCopies) {
  SetImage(40, 30, 20);
  FormFilterTest->ApplyFilter(4);
  // Released: the next filter takes the image as it is now as the start.
  FormFilterTest->ApplyFilter(31);
  const auto start = Image();
  FormFilterTest->ApplyFilter(11);
  FormSuperImage->MarloImage1->trigger();  // "Marlo Still Image" is undo all
  EXPECT_EQ(Image(), start);

  // Another image arrives: the copies are dropped and undo changes nothing.
  FormFilterTest->ApplyFilter(11);
  SetImage(24, 16, 77);
  FormFilterTest->DropUndoCopies();
  const auto fresh = Image();
  FormFilterTest->ApplyFilter(29);
  FormFilterTest->ApplyFilter(30);
  EXPECT_EQ(HighResImageWidth, 24);
  EXPECT_EQ(Image(), fresh);
}

TEST_F(StillProcessingTest, FailedUndoAllocationRefusesTheFilter) {
  AllocateFilterCopy = [](std::size_t) -> BYTE* { return nullptr; };
  // A fresh engine has no copies yet.
  delete FormFilterTest;
  FormFilterTest = new TFormFilterTest;
  SetImage(40, 30, 0, 3);
  const auto before = Image();
  EXPECT_FALSE(FormFilterTest->ApplyFilter(4));
  EXPECT_EQ(Image(), before);
  EXPECT_TRUE(HasMessageStartingWith("Could not allocate memory"));
  EXPECT_FALSE(ApplicationTerminateRequested);
  // The commands that take the undo copy themselves refuse as well.
  for (QAction* item : {FormSuperImage->X1, FormSuperImage->Y1, FormSuperImage->XY1,
                        FormSuperImage->Invert1, FormSuperImage->Forcemono1,
                        FormSuperImage->Contrast11, FormSuperImage->Contrast21}) {
    item->trigger();
    EXPECT_EQ(Image(), before) << item->objectName().toStdString();
  }
}

TEST_F(StillProcessingTest, CustomFilterWindow) {
  SetImage(30, 20, 0, 5);
  const auto before = Image();
  // Default then Try: the identity.
  FormFilterTest->BitBtnUserFilterReset->click();
  EXPECT_EQ(FormFilterTest->EditUserFilterDivisor->text(), "1");
  FormFilterTest->BitBtnTryFilter->click();
  EXPECT_EQ(Image(), before);
  EXPECT_TRUE(FormFilterTest->BitBtnUserFilterUndo->isEnabled());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("UserFilterCoef33", 0), 1);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("UserFilterDiv", 0), 1);

  // The grid shows the kernel's rows as columns: cell (column 4, row 3) weighs
  // the pixel one row below.
  FormFilterTest->SetCellText(3, 3, "0");
  FormFilterTest->SetCellText(4, 3, "1");
  FormFilterTest->EditUserFilterDivisor->setText("0");  // counts as 1
  FormFilterTest->BitBtnTryFilter->click();
  EXPECT_EQ(At(10, 5, 0), before[(std::size_t(6) * 30 + 10) * 3]);
  FormFilterTest->BitBtnUserFilterUndo->click();
  EXPECT_EQ(Image(), before);
  EXPECT_FALSE(FormFilterTest->BitBtnUserFilterUndo->isEnabled());

  // A cell that is not an integer in range: not stored, and the filter refuses.
  FormFilterTest->SetCellText(0, 0, "1.5");
  FormFilterTest->SetCellText(1, 0, "40000");
  EXPECT_EQ(TFormRegistry::ReadString("UserFilterCoef00"), "0");
  EXPECT_EQ(TFormRegistry::ReadString("UserFilterCoef10"), "40000");
  FormSuperImage->Execute1->trigger();
  EXPECT_EQ(Image(), before);
  EXPECT_TRUE(HasMessageStartingWith("Custom filter: every cell"));

  // SharpenNormal: filter 12's kernel and divisor 8.
  FormFilterTest->BitBtnSharpenNormal->click();
  EXPECT_EQ(FormFilterTest->CellText(3, 3), "8");
  EXPECT_EQ(FormFilterTest->CellText(1, 1), "-1");
  EXPECT_EQ(FormFilterTest->CellText(0, 0), "0");
  EXPECT_EQ(FormFilterTest->EditUserFilterDivisor->text(), "8");
}

TEST_F(StillProcessingTest, RefusedTryLeavesUndoAsItWas) {
  SetImage(30, 20, 0, 6);
  FormSuperImage->Emboss1->trigger();
  const auto embossed = Image();
  ASSERT_FALSE(FormFilterTest->BitBtnUserFilterUndo->isEnabled());
  // A refused kernel: nothing to undo, so "Undo" cannot reach the copy the
  // earlier, unrelated filter left.
  FormFilterTest->SetCellText(2, 2, "x");
  FormFilterTest->BitBtnTryFilter->click();
  EXPECT_TRUE(HasMessageStartingWith("Custom filter: every cell"));
  EXPECT_EQ(Image(), embossed);
  EXPECT_FALSE(FormFilterTest->BitBtnUserFilterUndo->isEnabled());

  // After a try that ran, a refused one keeps "Undo" for the try that ran.
  FormFilterTest->BitBtnUserFilterResetClick();
  FormFilterTest->SetCellText(3, 3, "2");
  FormFilterTest->BitBtnTryFilter->click();
  ASSERT_NE(Image(), embossed);
  ASSERT_TRUE(FormFilterTest->BitBtnUserFilterUndo->isEnabled());
  FormFilterTest->SetCellText(2, 2, "x");
  FormFilterTest->BitBtnTryFilter->click();
  EXPECT_TRUE(FormFilterTest->BitBtnUserFilterUndo->isEnabled());
  FormFilterTest->BitBtnUserFilterUndo->click();
  EXPECT_EQ(Image(), embossed);
}

TEST_F(StillProcessingTest, CustomFilterWindowReadsItsSettings) {
  TFormRegistry::WriteInteger("UserFilterCoef25", -3);
  TFormRegistry::WriteInteger("UserFilterDiv", 4);
  TFormRegistry::WriteInteger("UserFilterBias", 9);
  delete FormFilterTest;
  FormFilterTest = new TFormFilterTest;
  EXPECT_EQ(FormFilterTest->CellText(2, 5), "-3");
  EXPECT_EQ(FormFilterTest->CellText(3, 3), "1");
  EXPECT_EQ(FormFilterTest->CellText(0, 0), "0");
  EXPECT_EQ(FormFilterTest->EditUserFilterDivisor->text(), "4");
  EXPECT_EQ(FormFilterTest->EditUserFilterBias->text(), "9");
  // Creating the window writes nothing.
  EXPECT_EQ(TFormRegistry::ReadString("UserFilterCoef00"), "");
}

TEST_F(StillProcessingTest, BatchStepsInOrder) {
  TFormRegistry::WriteInteger("BatchProcessTask", 0x211);
  FormSuperImage->LoadBatchTask();
  EXPECT_TRUE(FormSuperImage->MinMax1->isChecked());
  EXPECT_TRUE(FormSuperImage->Normal2->isChecked());
  EXPECT_TRUE(FormSuperImage->UserFilter1->isChecked());
  EXPECT_FALSE(FormSuperImage->Clarify2->isChecked());
  SetImage(30, 20, 0, 3);
  FormApplicationInfo->Memo1->Clear();
  FormSuperImage->RunBatchProcess();
  EXPECT_EQ(Log(), (std::vector<std::string>{"Post: Contrast Min/Max", "Post: Sharpen Normal..."}));
  EXPECT_EQ(FormSuperImage->StatusBarSuperImage->PanelText(1), "");

  // Checking one item of a group unchecks the others; each change is stored.
  FormSuperImage->StdDev1->trigger();
  EXPECT_FALSE(FormSuperImage->MinMax1->isChecked());
  FormSuperImage->EvenMore2->trigger();
  FormSuperImage->Clarify2->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("BatchProcessTask", 0), 0x2 | 0x40 | 0x100 | 0x200);
  FormApplicationInfo->Memo1->Clear();
  FormSuperImage->RunBatchProcess();
  EXPECT_EQ(Log(), (std::vector<std::string>{"Post: Contrast StdDev", "Post: Sharpen Even More...",
                                             "Post: Clarify"}));
}

TEST_F(StillProcessingTest, FlipsInvertAndGreyTakeAnUndoCopy) {
  SetImage(9, 7, 0, 8);
  const auto before = Image();
  struct Case {
    QAction* item;
  } cases[] = {{FormSuperImage->X1}, {FormSuperImage->Y1}, {FormSuperImage->XY1},
               {FormSuperImage->Invert1}, {FormSuperImage->Forcemono1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item->objectName().toStdString());
    c.item->trigger();
    EXPECT_NE(Image(), before);
    FormSuperImage->Last1->trigger();
    EXPECT_EQ(Image(), before);
  }
  FormSuperImage->X1->trigger();
  EXPECT_EQ(At(0, 0, 0), before[8 * 3]);
  FormSuperImage->Invert1->trigger();
  FormSuperImage->Invert1->trigger();
  FormSuperImage->X1->trigger();
  EXPECT_EQ(Image(), before);
}

TEST_F(StillProcessingTest, MarloOptionsAndFilterFromItsWindow) {
  FormSuperImage->MoreAvgItems[2]->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("MarloOption", -1), 3);
  EXPECT_TRUE(FormSuperImage->MoreAvgItems[2]->isChecked());
  EXPECT_TRUE(FormSuperImage->More->menuAction()->isChecked());
  FormSuperImage->Fakecolor1->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("MarloOption", -1), 109);

  // Kernel 1 x 1 with 2 in the corner cell: a flat image is class 0 (x 1.125).
  FormMarloExt->RadioGroupKernelSizeItems->button(1)->setChecked(true);
  FormMarloExt->SetCellText(0, 0, "2,0");
  SetImage(12, 10, 80);
  FormSuperImage->KelvoPolate1->trigger();
  EXPECT_EQ(At(5, 5, 0), 90);
  EXPECT_EQ(At(0, 0, 0), 80);
  EXPECT_EQ(FormFilterTest->PixelClass(5, 5, false), 0);
  // A cell that is no number stops the filter before it changes the image.
  FormMarloExt->SetCellText(1, 2, "two");
  const auto before = Image();
  FormSuperImage->KelvoPolate1->trigger();
  EXPECT_EQ(Image(), before);
  EXPECT_TRUE(HasMessageStartingWith("'two'"));
  FormSuperImage->KelvoPolate3x31->trigger();
  EXPECT_GE(CountMessages("FILTER_KELVOPOLATION_3x3 not supported..."), 1);
}

// Every run takes its parameters from the coefficient window as it stands.
TEST_F(StillProcessingTest, MarloExtRunsWithWhatItsWindowShows) {
  struct Case {
    const char* name;
    int kernelSize;
    bool multiBank;
    bool fakeColour;
    int lowPassBanks;
    float grid[4][4];  // [column][row]
  };
  const Case cases[] = {
      {"form values", 2, true, false, 0, {{1.6f, -0.3f}, {-0.3f, 0}}},
      {"one bank", 2, false, false, 0, {{1.6f, -0.3f}, {-0.3f, 0}}},
      {"fake colour", 3, true, true, 0, {{1.2f}, {0, 0, -0.1f}, {0.1f}}},
      {"low-pass banks", 3, true, false, 8, {{1.2f}, {0, 0, -0.1f}, {0.1f}}},
      {"five low-pass banks, 4 x 4", 4, true, false, 5, {{1.1f}, {0, 0.1f}, {0, 0, -0.2f}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    marlo::MarloExtSettings expected;
    expected.kernelSize = c.kernelSize;
    expected.multiBank = c.multiBank;
    expected.fakeColour = c.fakeColour;
    expected.banksToLowPass = c.lowPassBanks;
    FormMarloExt->RadioGroupKernelSizeItems->button(c.kernelSize)->setChecked(true);
    FormMarloExt->CheckBoxMultiBank->setChecked(c.multiBank);
    FormMarloExt->CheckBoxFakeCol->setChecked(c.fakeColour);
    FormMarloExt->CSpinEditBanksToLP->setValue(c.lowPassBanks);
    for (int col = 0; col < 4; ++col)
      for (int row = 0; row < 4; ++row) {
        expected.grid[std::size_t(col)][std::size_t(row)] = c.grid[col][row];
        FormMarloExt->SetCellText(col, row, MarloCellText(c.grid[col][row]));
      }
    SetImage(48, 36, 0, 7);
    std::vector<BYTE> want = Image();
    marlo::MarloExtFilter(want.data(), 48, 36, expected);
    FormMarloExt->BitBtn1->click();
    EXPECT_EQ(Image(), want);
  }
}

// The filter reads cell (column c, row r) where the editor stores it, from the
// window or from the settings the window wrote.
TEST_F(StillProcessingTest, MarloExtReadsTheGridAsTheEditorWritesIt) {
  // Only the pixel one column to the left: every row repeats its column 1.
  FormMarloExt->CheckBoxMultiBank->setChecked(false);
  FormMarloExt->RadioGroupKernelSizeItems->button(2)->setChecked(true);
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row)
      FormMarloExt->SetCellText(col, row, MarloCellText(col == 1 && row == 0 ? 1.0 : 0.0));
  FormMarloExt->CheckCoefficients();
  ASSERT_EQ(TFormRegistry::ReadStringDef(MarloSettingName(1, 0), ""), "1.0");
  TFormMarloExt* window = FormMarloExt;
  for (const bool fromWindow : {true, false}) {
    SCOPED_TRACE(fromWindow ? "window" : "settings");
    FormMarloExt = fromWindow ? window : nullptr;
    SetStillImageSize(10, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x)
        for (int ch = 0; ch < 3; ++ch)
          HighResImageBuffer[(std::size_t(y) * 10 + x) * 3 + std::size_t(ch)] = BYTE(10 * y + x);
    // Without the window the filter runs with the window's start values.
    marlo::MarloExtSettings expected;
    expected.multiBank = !fromWindow;
    expected.grid[1][0] = 1.0f;
    std::vector<BYTE> want = Image();
    marlo::MarloExtFilter(want.data(), 10, 8, expected);
    FormFilterTest->ApplyFilter(23);
    EXPECT_EQ(Image(), want);
    if (fromWindow) {
      EXPECT_EQ(At(5, 5, 1), 10 * 5 + 1);  // row 5 repeats its column 1
    }
  }
  FormMarloExt = window;
}

// Shift + pointer over the still image: the class read-outs of the window.
TEST_F(StillProcessingTest, MarloExtPixelClassReadOuts) {
  FormMarloExt->RadioGroupKernelSizeItems->button(2)->setChecked(true);
  SetImage(20, 16, 0, 3);
  const marlo::PixelClassReadout r =
      marlo::MarloPixelClass(HighResImageBuffer, 20, 16, 2, 6, 5);
  ASSERT_GT(r.meanRange, 0);
  FormSuperImage->ShowMarloClassification(6, 5);
  EXPECT_EQ(FormMarloExt->StatusBar1->currentMessage().toStdString(), marlo::PixelClassRangeText(r));
  EXPECT_EQ(FormMarloExt->StatusBar2->currentMessage().toStdString(), marlo::PixelClassPixelText(r));
  EXPECT_EQ(FormMarloExt->ProgressBarDynamic->value(), std::min(r.meanRange, 100));
}

TEST_F(StillProcessingTest, ScaleBarInTheStillImage) {
  TFormRegistry::WriteString("MagnificationCalFactor", "0.5");
  TFormRegistry::WriteString("OpticsCalMagnification", "10");
  TFormRegistry::WriteInteger("MagCalInsert", 2);
  RulerTextColour = RGB(255, 0, 0);
  RulerFontHeight = -12;
  SetImage(1280, 1024, 0);
  FormSuperImage->InsertScaleBar(1, 10.0f);
  // 250 units over 500 pixels, from column 770 to 1270, rows 1010 .. 1015.
  const int y = 1024 - 8;
  EXPECT_EQ(At(1000, y - 3, 2), 255);
  EXPECT_EQ(At(1000, y - 3, 0), 0);
  EXPECT_EQ(At(770, y - 3, 1), 255);  // white outline
  EXPECT_EQ(At(769, y - 3, 2), 0);
  EXPECT_EQ(At(1000, y - 7, 2), 0);
  // The label lies above the bar, within the image.
  int labelPixels = 0;
  for (int yy = y - 6 - 12 - 4; yy < y - 6; ++yy)
    for (int x = 770; x < 1280; ++x) labelPixels += At(x, yy, 2) == 255 && At(x, yy, 0) == 0;
  EXPECT_GT(labelPixels, 0);

  // A small opened image, calibration factor 0: nothing beyond the image, no division.
  SetImage(30, 12, 0);
  FormSuperImage->InsertScaleBar(1, 10.0f);
  TFormRegistry::WriteString("MagnificationCalFactor", "0");
  SetImage(30, 12, 0);
  const auto before = Image();
  FormSuperImage->InsertScaleBar(1, 0.0f);
  EXPECT_EQ(Image(), before);
}

// Only a snapshot's bar is held to half the image's width; a still image's bar
// only has to fit.
TEST_F(StillProcessingTest, ScaleBarHalfWidthLimitOnlyInSnapshots) {
  TFormRegistry::WriteString("MagnificationCalFactor", "0.5");
  TFormRegistry::WriteString("OpticsCalMagnification", "1");
  TFormRegistry::WriteInteger("MagCalInsert", 2);
  RulerTextColour = RGB(255, 0, 0);
  RulerFontHeight = -12;
  const int y = 600 - 8 - 3;
  auto red = [](const BYTE* p) { return p[2] == 255 && p[1] == 0 && p[0] == 0; };

  // Still image, 800 wide: 250 units over 500 pixels, columns 290 .. 790.
  SetImage(800, 600, 0);
  FormSuperImage->InsertScaleBar(1, 1.0f);
  EXPECT_TRUE(red(&HighResImageBuffer[(std::size_t(y) * 800 + 300) * 3]));
  EXPECT_FALSE(red(&HighResImageBuffer[(std::size_t(y) * 800 + 280) * 3]));

  // Snapshot of the same width: 100 units over 200 pixels, columns 590 .. 790.
  std::vector<BYTE> snapshot(std::size_t(800) * 600 * 3, 0);
  FormSuperImage->InsertScaleBarInto(snapshot.data(), 800, 600, 1, 1.0f);
  EXPECT_TRUE(red(&snapshot[(std::size_t(y) * 800 + 600) * 3]));
  EXPECT_FALSE(red(&snapshot[(std::size_t(y) * 800 + 580) * 3]));
  EXPECT_FALSE(red(&snapshot[(std::size_t(y) * 800 + 300) * 3]));
}

TEST_F(StillProcessingTest, StaticTextStampAndDpi) {
  TFormRegistry::WriteInteger("StaticFeatures", 6);
  EXPECT_EQ(FormSuperImage->StaticStampText().rfind(" - ", 0), 0u);
  TFormRegistry::WriteInteger("StaticFeatures", 1);
  TFormRegistry::WriteString("StaticText", "Sample 42");
  EXPECT_EQ(FormSuperImage->StaticStampText(), "Sample 42");
  RulerTextColour = RGB(0, 255, 0);
  RulerFontHeight = 12;
  SetImage(200, 60, 0);
  FormSuperImage->InsertStaticText();
  int stamped = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) stamped += At(x, y, 1) == 255;
  EXPECT_GT(stamped, 0);
  for (int y = 0; y < 60 - 12 - 4; ++y) EXPECT_EQ(At(100, y, 1), 0) << y;

  TFormRegistry::WriteInteger("MagnificationCalDPIx100", 5080000);
  TFormRegistry::WriteString("OpticsCalMagnification", "20");
  EXPECT_EQ(FormSuperImage->MagnificationToDpi(2, 20.0f), 101600.0f);
  EXPECT_EQ(HighResImageDpi, 101600);
  TFormRegistry::WriteString("OpticsCalMagnification", "0");
  EXPECT_EQ(FormSuperImage->MagnificationToDpi(1, 2.0f), 101600.0f);
}

// The window measures and draws text in the render font, and the rasteriser
// burns exactly what DrawTextAt draws, inside the rectangle of MeasureText.
TEST_F(StillProcessingTest, TextIsMeasuredAndDrawnInTheRenderFont) {
  RenderFontName = "DejaVu Sans";
  RenderFontHeight = 14;
  const std::string text = "Lp 1/2";
  const QRect box = FormSuperImage->MeasureText(nullptr, 10, 5, text);
  EXPECT_EQ(box.topLeft(), QPoint(10, 5));
  ASSERT_GT(box.width(), 0);
  ASSERT_GT(box.height(), 0);
  EXPECT_GT(FormSuperImage->MeasureText(nullptr, 10, 5, text + text).width(), box.width());
  RenderFontHeight = -28;
  const QRect large = FormSuperImage->MeasureText(nullptr, 0, 0, text);
  EXPECT_GT(large.height(), box.height());
  RenderFontHeight = 28;
  EXPECT_EQ(FormSuperImage->MeasureText(nullptr, 0, 0, text), large) << "the sign does not count";
  RenderFontHeight = 14;

  constexpr int w = 120, h = 40;
  const COLORREF colour = RGB(255, 0, 0);
  QImage drawn(w, h, QImage::Format_RGB32);
  drawn.fill(Qt::black);
  {
    QPainter painter(&drawn);
    const QFont font("Serif", 31);
    painter.setFont(font);
    painter.setPen(Qt::green);
    painter.setBackgroundMode(Qt::OpaqueMode);
    EXPECT_TRUE(FormSuperImage->DrawTextAt(painter, 10, 5, text, colour));
    EXPECT_EQ(painter.font(), font);
    EXPECT_EQ(painter.pen().color(), QColor(Qt::green));
    EXPECT_EQ(painter.backgroundMode(), Qt::OpaqueMode);
  }
  std::vector<BYTE> buffer(std::size_t(w) * h * 3, 0);
  ASSERT_TRUE(
      FormSuperImage->RenderTextIntoBuffer(10, 5, text, colour, buffer.data(), w, h, false, false));
  int lit = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inDrawn = drawn.pixel(x, y) != qRgb(0, 0, 0);
      const BYTE* p = &buffer[(std::size_t(y) * w + x) * 3];
      const bool inBuffer = p[2] == 255;
      ASSERT_EQ(inDrawn, inBuffer) << x << ", " << y;
      if (inDrawn) {
        ++lit;
        EXPECT_EQ(drawn.pixel(x, y), qRgb(255, 0, 0)) << "one colour, transparent background";
        EXPECT_TRUE(box.contains(x, y)) << x << ", " << y;
      }
    }
  EXPECT_GT(lit, 0);
}

TEST_F(StillProcessingTest, FontAndColourItemsStoreTheirSettings) {
  responder_.onFontDialog = [](vcl::FontDialog& d) {
    d.name = "DejaVu Sans";
    d.height = -16;
    d.colour = RGB(1, 2, 3);
    return true;
  };
  responder_.onColorDialog = [](vcl::ColorDialog& d) {
    d.colour = RGB(9, 8, 7);
    return true;
  };
  vcl::InstallResponder(responder_);
  FormSuperImage->RulerFont1->trigger();
  EXPECT_EQ(TFormRegistry::ReadString("RulerTextFont"), "DejaVu Sans");
  EXPECT_EQ(TFormRegistry::ReadString("RulerTextHeight"), "-16");
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("RulerTextColor", 0), int(RGB(1, 2, 3)));
  EXPECT_EQ(RulerFontHeight, -16);
  EXPECT_EQ(RendererStampStyle.fontHeight, -16);
  FormSuperImage->Color1->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("AnnotateTextColor", 0), int(RGB(9, 8, 7)));
  EXPECT_EQ(AnnotateTextColour, RGB(9, 8, 7));
  FormSuperImage->Color2->trigger();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("AnnotateFreehandColor", 0), int(RGB(9, 8, 7)));
  // The main window's items reach the still-image window's.
  responder_.onColorDialog = [](vcl::ColorDialog& d) {
    d.colour = RGB(4, 4, 4);
    return true;
  };
  vcl::InstallResponder(responder_);
  FormMain->MagCalGraphicsColor1->trigger();
  EXPECT_EQ(AnnotateTextColour, RGB(4, 4, 4));
}

// Ctrl + Shift (black clamping) shows the move cursor over the image itself,
// and any key released afterwards brings the hand point back.
TEST_F(StillProcessingTest, CtrlShiftCursorShowsOverTheImage) {
  auto key = [](QEvent::Type type, int code, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(type, code, modifiers);
    QCoreApplication::sendEvent(FormSuperImage, &event);
  };
  auto shapes = [] {
    return std::pair{FormSuperImage->cursor().shape(),
                     FormSuperImage->PanelPreview->cursor().shape()};
  };
  key(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier);
  EXPECT_EQ(shapes(), std::pair(Qt::PointingHandCursor, Qt::PointingHandCursor));
  key(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(shapes(), std::pair(Qt::SizeAllCursor, Qt::SizeAllCursor));
  key(QEvent::KeyRelease, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(shapes(), std::pair(Qt::PointingHandCursor, Qt::PointingHandCursor));
}

}  // namespace
