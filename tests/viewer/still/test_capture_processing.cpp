// What the still-image processing does to captured images on the simulated
// cameras: the batch steps, the scale bar and the static-text stamp burnt in
// after a capture, and the undo copies that another image drops.
#include <gtest/gtest.h>

#include <QAction>
#include <cstring>

#include "tests/viewer/still/CaptureFixture.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/still/Unitfiltertest.h"

namespace {

class CaptureProcessingTest : public CaptureFixture {
 protected:
  static std::vector<BYTE> Image() {
    return {HighResImageBuffer,
            HighResImageBuffer + std::size_t(HighResImageWidth) * HighResImageHeight * 3};
  }
  static bool IsColour(int x, int y, COLORREF c) {
    const BYTE* p = HighResImageBuffer + (std::size_t(y) * HighResImageWidth + x) * 3;
    return p[0] == GetBValue(c) && p[1] == GetGValue(c) && p[2] == GetRValue(c);
  }
  static int CountColour(int x0, int y0, int x1, int y1, COLORREF c) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, HighResImageHeight); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, HighResImageWidth); ++x) n += IsColour(x, y, c);
    return n;
  }
  static int CountLines(const std::string& line) {
    const auto lines = FormApplicationInfo->Memo1->Lines();
    return int(std::count(lines.begin(), lines.end(), line));
  }
};

TEST_F(CaptureProcessingTest, BatchStepsRunOnEveryNewImageAndUndoAllKeepsIt) {
  TFormRegistry::WriteInteger("BatchProcessTask", 0x1 | 0x10);
  StartOn("160c:1234567");
  FormSuperImage->LoadBatchTask();
  for (int index : {0, 2}) {
    SCOPED_TRACE(index);
    FormApplicationInfo->Memo1->Clear();
    ASSERT_TRUE(Grab(index));
    EXPECT_EQ(CountLines("Post: Contrast Min/Max"), 1);
    EXPECT_EQ(CountLines("Post: Sharpen Normal..."), 1);
  }
  // The build released the starting image after its steps: undo all keeps it.
  const auto built = Image();
  FormSuperImage->MarloImage1->trigger();
  EXPECT_EQ(Image(), built);
}

TEST_F(CaptureProcessingTest, ScaleBarAndStampAfterACapture) {
  TFormRegistry::WriteInteger("MagCalInsert", 2);
  TFormRegistry::WriteString("MagnificationCalFactor", "0.5");
  TFormRegistry::WriteString("OpticsCalMagnification", "1");
  TFormRegistry::WriteInteger("StaticFeatures", 1);
  TFormRegistry::WriteString("StaticText", "Sample");
  TFormRegistry::WriteInteger("RulerTextColor", int(RGB(255, 0, 255)));
  StartOn("160c:1234567");
  FormSuperImage->FormCreate();  // the ruler colour as stored
  ASSERT_TRUE(Grab(4));
  ASSERT_EQ(HighResImageWidth, 640);
  // Size factor 4: 50 units over 400 pixels (100 would pass 500 pixels); a
  // still image's bar is not held to half its width.
  const int y = 480 - 8;
  const COLORREF magenta = RGB(255, 0, 255);
  EXPECT_TRUE(IsColour(530, y - 3, magenta));
  EXPECT_TRUE(IsColour(231, y - 3, magenta));
  EXPECT_TRUE(IsColour(230, y - 3, RGB(255, 255, 255)));
  EXPECT_FALSE(IsColour(229, y - 3, magenta));
  // The stamp lies in the lower left, inside the image.
  EXPECT_GT(CountColour(20, 480 - 40, 200, 480, magenta), 0);
  EXPECT_EQ(CountColour(0, 0, 640, 480 - 60, magenta), 0);
}

TEST_F(CaptureProcessingTest, AnotherImageDropsTheUndoCopies) {
  StartOn("160c:1234567");
  ASSERT_TRUE(Grab(0));
  FormSuperImage->Emboss1->trigger();
  ASSERT_TRUE(FormSuperImage->Last1->isEnabled());
  ASSERT_TRUE(Grab(2));
  EXPECT_FALSE(FormSuperImage->Last1->isEnabled());
  const auto fresh = Image();
  FormFilterTest->ApplyFilter(29);
  EXPECT_EQ(Image(), fresh);
  EXPECT_EQ(HighResImageWidth, 320);
}

}  // namespace
