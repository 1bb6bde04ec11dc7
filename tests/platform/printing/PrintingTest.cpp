// The printing kit: page measurements, banded drawing with its stop, the abort
// dialog and print jobs to PDF.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <filesystem>

#include "platform/printing/Printing.h"
#include "tests/support/PeerTool.h"
#include "tests/support/RunProgram.h"

namespace fs = std::filesystem;
using namespace platform::printing;

namespace {

int argc = 1;
char arg0[] = "test_printing";
char* argv[] = {arg0, nullptr};

class Printing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quenfor-print-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A BMP whose left half is red and right half blue.
  std::string HalvesBmp(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) img.setPixel(x, y, x < width / 2 ? 0xFFFF0000 : 0xFF0000FF);
    const std::string path = (dir_ / "halves.bmp").string();
    EXPECT_TRUE(img.save(QString::fromStdString(path), "BMP"));
    return path;
  }

  fs::path dir_;
};

// The margin is the largest of the four; the printable area is the paper less
// twice that margin, and the origin moves from the printable corner to it.
TEST_F(Printing, PageHasEqualMargins) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setResolution(254);  // 10 device pixels per millimetre
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Portrait);
  printer.setPageMargins(QMarginsF(5, 10, 15, 20), QPageLayout::Millimeter);
  const PageInfo page = QueryPage(printer);
  EXPECT_NEAR(page.printableWidth, 2100 - 400, 4);  // A4 is 595 x 842 points
  EXPECT_NEAR(page.printableHeight, 2970 - 400, 4);
  EXPECT_NEAR(page.originX, 200 - 50, 2);
  EXPECT_NEAR(page.originY, 200 - 100, 2);
  EXPECT_EQ(page.pixelsPerInchY, 254);
  printer.setPageOrientation(QPageLayout::Landscape);
  const PageInfo landscape = QueryPage(printer);
  EXPECT_GT(landscape.printableWidth, landscape.printableHeight);
}

// Drawing scales the source into the destination, stays inside the clip, and
// stops when the progress callback says so.
TEST_F(Printing, DrawBitmapScalesClipsAndStops) {
  Bitmap bitmap;
  ASSERT_FALSE(bitmap.Load((dir_ / "missing.bmp").string()));
  ASSERT_TRUE(bitmap.Load(HalvesBmp(40, 20)));
  EXPECT_EQ(bitmap.Width(), 40);
  QImage canvas(200, 100, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  {
    QPainter painter(&canvas);
    long long lastDone = 0, total = 0;
    const int rc = DrawBitmap(painter, {0, 0, 200, 100}, {0, 0, 40, 20}, bitmap, {0, 0, 150, 100},
                              [&](long long done, long long all) {
                                lastDone = done;
                                total = all;
                                return 1;
                              });
    EXPECT_EQ(rc, kDrawn);
    EXPECT_EQ(lastDone, total);
  }
  EXPECT_EQ(canvas.pixel(10, 50), 0xFFFF0000u);   // left half: red, 5 times larger
  EXPECT_EQ(canvas.pixel(120, 90), 0xFF0000FFu);  // right half: blue
  EXPECT_EQ(canvas.pixel(160, 50), 0xFFFFFFFFu);  // clipped away

  QPainter painter(&canvas);
  int calls = 0;
  EXPECT_EQ(DrawBitmap(painter, {0, 0, 200, 1000}, {0, 0, 40, 20}, bitmap, {0, 0, 200, 1000},
                       [&](long long, long long) { return ++calls < 2 ? 1 : 0; }),
            kUserAbortOrOtherError);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(DrawBitmap(painter, {0, 0, 0, 10}, {0, 0, 40, 20}, bitmap, {0, 0, 10, 10}, {}),
            kBadParameter);
  EXPECT_EQ(DrawBitmap(painter, {0, 0, 10, 10}, {0, 0, 41, 20}, bitmap, {0, 0, 10, 10}, {}),
            kBadParameter);
}

TEST_F(Printing, AbortDialog) {
  AbortDialog dialog;
  dialog.Show();
  dialog.SetText("Printing Page 1:1 - 50%");
  EXPECT_EQ(dialog.Text(), "Printing Page 1:1 - 50%");
  EXPECT_FALSE(dialog.CancelPressed());
  dialog.PressCancel();
  EXPECT_TRUE(dialog.CancelPressed());
}

// A job to PDF: its pages are in the file; an aborted job leaves no file.
TEST_F(Printing, JobsToPdf) {
  QUENFOR_PEER_TOOL(pdfinfo, "pdfinfo");
  const std::string pdf = (dir_ / "out.pdf").string();
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  printer.setPageOrientation(QPageLayout::Landscape);
  {
    PrintJob job(printer);
    ASSERT_TRUE(job.Begin());
    job.Painter().drawLine(0, 0, 100, 100);
    EXPECT_TRUE(job.NewPage());
    job.Painter().drawLine(0, 0, 100, 100);
    EXPECT_TRUE(job.End());
  }
  const auto info = quenfor::test::RunProgram({pdfinfo, pdf});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Pages:           2\n"), std::string::npos) << info.out;

  const std::string aborted = (dir_ / "aborted.pdf").string();
  printer.setOutputFileName(QString::fromStdString(aborted));
  {
    PrintJob job(printer);
    ASSERT_TRUE(job.Begin());
    job.Painter().drawLine(0, 0, 100, 100);
    job.Abort();
  }
  EXPECT_FALSE(fs::exists(aborted));
}

}  // namespace
