// What the still-image processing does to captured images on the simulated
// cameras: the batch steps, the scale bar and the static-text stamp burnt in
// after a capture, and the undo copies across captures.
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

// A built image is the new starting image; "Last operation" is greyed after the build.
TEST_F(CaptureProcessingTest, ABuildIsTheNewStartingImage) {
  StartOn("160c:1234567");
  ASSERT_TRUE(Grab(0));
  FormSuperImage->Emboss1->trigger();
  ASSERT_TRUE(FormSuperImage->Last1->isEnabled());
  ASSERT_TRUE(Grab(2));
  EXPECT_FALSE(FormSuperImage->Last1->isEnabled());
  EXPECT_EQ(HighResImageWidth, 320);
  const auto built = Image();
  FormSuperImage->Emboss1->trigger();
  FormSuperImage->All1->trigger();
  EXPECT_EQ(Image(), built);
  EXPECT_EQ(HighResImageWidth, 320);
}

// A still image of its own size, unlike any camera frame.
static std::vector<BYTE> SetSmallStill(int w, int h) {
  SetStillImageSize(w, h);
  for (std::size_t i = 0; i < std::size_t(w) * h * 3; ++i) HighResImageBuffer[i] = BYTE(i * 7);
  FormSuperImage->RefreshImage();
  return {HighResImageBuffer, HighResImageBuffer + std::size_t(w) * h * 3};
}

// "Camera Still Image" takes the undo snapshot first: "Last operation" brings the
// previous still back, with its size.
TEST_F(CaptureProcessingTest, CameraStillImageCanBeUndone) {
  StartOn("160c:1234567");
  const auto previous = SetSmallStill(24, 16);
  FormSuperImage->InputImage->trigger();
  ASSERT_EQ(HighResImageWidth, int(ImageWidth));
  ASSERT_EQ(HighResImageHeight, int(ImageHeight));
  ASSERT_TRUE(FormSuperImage->Last1->isEnabled());
  FormSuperImage->Last1->trigger();
  EXPECT_EQ(HighResImageWidth, 24);
  EXPECT_EQ(HighResImageHeight, 16);
  EXPECT_EQ(HighResViewWidth, 24);
  EXPECT_EQ(HighResViewHeight, 16);
  EXPECT_EQ(Image(), previous);
}

// The batch steps of the larger new still grow the undo copies; the starting
// image (the previous still) survives, so undo all still gives it back.
TEST_F(CaptureProcessingTest, GrownUndoCopiesKeepTheStartingImage) {
  TFormRegistry::WriteInteger("BatchProcessTask", 0x10);
  StartOn("160c:1234567");
  FormSuperImage->LoadBatchTask();
  const auto previous = SetSmallStill(24, 16);
  FormSuperImage->InputImage->trigger();
  ASSERT_EQ(HighResImageWidth, int(ImageWidth));
  // The sharpening step took its own snapshot: undo last gives the unsharpened still.
  FormSuperImage->Last1->trigger();
  EXPECT_EQ(HighResImageWidth, int(ImageWidth));
  FormSuperImage->All1->trigger();
  EXPECT_EQ(HighResImageWidth, 24);
  EXPECT_EQ(HighResImageHeight, 16);
  EXPECT_EQ(Image(), previous);
}

}  // namespace
