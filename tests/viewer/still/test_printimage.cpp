// The print window: its layout arithmetic, and print jobs to PDF checked with
// pdfinfo (page count, orientation) and pdftoppm (what each page shows).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QPrinter>
#include <QRadioButton>
#include <QSpinBox>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/printing/Printing.h"
#include "tests/support/PeerTool.h"
#include "tests/support/RunProgram.h"
#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/still/Unitprintimage.h"

namespace {

TEST(PrintLayout, Examples) {
  // One page, unscaled, centred: one printer pixel per image pixel in the middle.
  PrintLayout l = ComputePrintLayout(1000, 800, 4800, 3600, 1, 1, false, true, false);
  EXPECT_EQ(l.drawnWidth, 1000);
  EXPECT_EQ(l.drawnHeight, 800);
  EXPECT_EQ(l.offsetX, 1900);
  EXPECT_EQ(l.offsetY, 1400);
  // Larger than the page: centred and cut (negative offsets).
  l = ComputePrintLayout(6000, 4000, 4800, 3600, 1, 1, false, true, false);
  EXPECT_EQ(l.offsetX, -600);
  EXPECT_EQ(l.offsetY, -200);
  // Not centred: at the corner.
  l = ComputePrintLayout(1000, 800, 4800, 3600, 1, 1, false, false, false);
  EXPECT_EQ(l.offsetX, 0);
  EXPECT_EQ(l.offsetY, 0);
  // Two across, scaled, wider than high: fills both widths, centred vertically.
  l = ComputePrintLayout(2000, 500, 4800, 3600, 2, 1, false, true, true);
  EXPECT_EQ(l.drawnWidth, 9600);
  EXPECT_EQ(l.drawnHeight, 2400);
  EXPECT_EQ(l.offsetX, 0);
  EXPECT_EQ(l.offsetY, 600);
  EXPECT_EQ(PrintTileX(l, 2, 4800), -4800);
  // Higher than wide: fills the height, centred horizontally.
  l = ComputePrintLayout(500, 2000, 4800, 3600, 1, 1, false, true, true);
  EXPECT_EQ(l.drawnHeight, 3600);
  EXPECT_EQ(l.drawnWidth, 900);
  EXPECT_EQ(l.offsetX, 1950);
  // Auto page: the integer quotient plus one, also for an exact fit.
  EXPECT_EQ(ComputePrintLayout(5000, 100, 4800, 3600, 1, 1, true, true, false).pagesAcross, 2);
  EXPECT_EQ(ComputePrintLayout(4800, 100, 4800, 3600, 1, 1, true, true, false).pagesAcross, 2);
  EXPECT_EQ(ComputePrintLayout(4799, 100, 4800, 3600, 1, 1, true, true, false).pagesAcross, 1);

  EXPECT_EQ(PrintPageText(false, "Slide", true, 2, 1), "  (2/1)");
  EXPECT_EQ(PrintPageText(true, "Slide", true, 1, 3), "Slide  (1/3)");
  EXPECT_EQ(PrintPageText(true, "Slide", false, 1, 3), "Slide");
  EXPECT_EQ(PrintProgressText(2, 1, 1, 3), "Printing Page 2:1 - 33%");
  EXPECT_EQ(PrintErrorText(-5), "USER_ABORT_OR_OTHER_ERROR!");
  EXPECT_EQ(PrintErrorText(-1), "BAD_PARAMETER");
  EXPECT_EQ(PrintErrorText(-9), "");
}

class PrintImageTest : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    form_ = std::make_unique<TFormPrintImage>();
    pdf_ = path("print.pdf");
    form_->Printer->setOutputFormat(QPrinter::PdfFormat);
    form_->Printer->setOutputFileName(QString::fromStdString(pdf_));
    form_->Printer->setResolution(300);
  }
  void TearDown() override {
    form_.reset();
    ViewerFixture::TearDown();
  }

  // The hand-over file: left half red, right half blue.
  void HandOver(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) img.setPixel(x, y, x < width / 2 ? 0xFFFF0000 : 0xFF0000FF);
    ASSERT_TRUE(img.save(QString::fromStdString(TFormPrintImage::HandOverPath()), "BMP"));
  }

  std::string PdfInfo() {
    const std::string pdfinfo = quenfor::test::FindPeerTool("pdfinfo");
    const auto r = quenfor::test::RunProgram({pdfinfo, pdf_});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  int Pages() {
    const std::string info = PdfInfo();
    const auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
  }
  // Page width > height.
  bool Landscape() {
    const std::string info = PdfInfo();
    const auto at = info.find("Page size:");
    if (at == std::string::npos) return false;
    double w = 0, h = 0;
    std::sscanf(info.c_str() + at + 10, "%lf x %lf", &w, &h);
    return w > h;
  }
  // The page rendered at 20 dpi.
  QImage Page(int number) {
    const std::string pdftoppm = quenfor::test::FindPeerTool("pdftoppm");
    const std::string prefix = path("page");
    const auto r = quenfor::test::RunProgram({pdftoppm, "-r", "20", "-f", std::to_string(number),
                                              "-l", std::to_string(number), "-singlefile", "-png",
                                              pdf_, prefix});
    EXPECT_EQ(r.status, 0) << r.err;
    return QImage(QString::fromStdString(prefix + ".png")).convertToFormat(QImage::Format_RGB32);
  }
  // Counts of clearly red and clearly blue pixels, and the red pixels' centre.
  struct Colours {
    int red = 0, blue = 0;
    double centreX = 0, centreY = 0;
  };
  static Colours Count(const QImage& page) {
    Colours c;
    for (int y = 0; y < page.height(); ++y)
      for (int x = 0; x < page.width(); ++x) {
        const QRgb p = page.pixel(x, y);
        if (qRed(p) > 200 && qBlue(p) < 60 && qGreen(p) < 60) {
          ++c.red;
          c.centreX += x;
          c.centreY += y;
        }
        if (qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60) ++c.blue;
      }
    if (c.red) c.centreX /= c.red, c.centreY /= c.red;
    return c;
  }

  std::unique_ptr<TFormPrintImage> form_;
  std::string pdf_;
};

// One landscape page, unscaled and centred: the image at one printer pixel per
// image pixel in the middle of the page.
TEST_F(PrintImageTest, OnePageCentred) {
  QUENFOR_PEER_TOOL(pdfinfo, "pdfinfo");
  QUENFOR_PEER_TOOL(pdftoppm, "pdftoppm");
  HandOver(600, 300);  // 2 x 1 inches at 300 dpi
  EXPECT_TRUE(form_->PrintImage());
  EXPECT_EQ(Pages(), 1);
  EXPECT_TRUE(Landscape());
  const QImage page = Page(1);
  const Colours c = Count(page);
  // 20 dpi: 40 x 20 pixels of image, the left half red.
  EXPECT_NEAR(c.red, 20 * 20, 60);
  EXPECT_NEAR(c.blue, 20 * 20, 60);
  EXPECT_NEAR(c.centreX, page.width() / 2.0 - 10, 3);
  EXPECT_NEAR(c.centreY, page.height() / 2.0, 3);
  EXPECT_TRUE(MessageTexts().empty());
}

// Two pages across, scale switched on by the second page: each page shows its
// half of the picture; page numbers on every page; portrait orientation.
TEST_F(PrintImageTest, TwoPagesAcrossEachShowItsHalf) {
  QUENFOR_PEER_TOOL(pdfinfo, "pdfinfo");
  QUENFOR_PEER_TOOL(pdftoppm, "pdftoppm");
  HandOver(400, 100);
  form_->OrientationPortrait->setChecked(true);
  form_->CheckBoxpageNumbers->setChecked(true);
  form_->CSpinEditWidthPages->setValue(2);
  EXPECT_TRUE(form_->CheckBoxScale->isChecked());
  form_->BitBtn1Click();
  EXPECT_EQ(CountMessages("Printing multipage images is very slow!\nContinue anyway?"), 1);
  EXPECT_EQ(Pages(), 2);
  EXPECT_FALSE(Landscape());
  const Colours first = Count(Page(1));
  const Colours second = Count(Page(2));
  EXPECT_GT(first.red, 1000);
  EXPECT_LT(first.blue, first.red / 50);
  EXPECT_GT(second.blue, 1000);
  EXPECT_LT(second.red, second.blue / 50);
}

// "No" to the multi-page question prints nothing.
TEST_F(PrintImageTest, MultiPageQuestionNoPrintsNothing) {
  HandOver(100, 100);
  form_->CSpinEditWidthPages->setValue(2);
  form_->CSpinEditHeightPages->setValue(2);
  SetAnswer([](const vcl::Message&) { return vcl::IDNO; });
  form_->BitBtn1Click();
  EXPECT_FALSE(std::filesystem::exists(pdf_));
}

// Cancel while page 3 is drawn stops the kit at its next report: the job is
// aborted, nothing is printed, the window is enabled again. Cancel after the
// last report of page 2 is seen before page 3 begins: "Printing Aborted!".
TEST_F(PrintImageTest, CancelAbortsTheJob) {
  // The abort dialog has gone and the window is enabled when the message shows.
  std::vector<std::string> atMessage;
  SetAnswer([this, &atMessage](const vcl::Message&) {
    for (const QDialog* d : form_->findChildren<QDialog*>())
      if (d->isVisible()) atMessage.push_back("visible: " + d->windowTitle().toStdString());
    if (!form_->isEnabled()) atMessage.push_back("window disabled");
    return vcl::IDOK;
  });
  HandOver(200, 200);
  form_->CSpinEditWidthPages->setValue(2);
  form_->CSpinEditHeightPages->setValue(2);
  form_->OnProgress = [this](long long, long long) {
    if (form_->CurrentColumn == 1 && form_->CurrentRow == 2) form_->AbortDialog->PressCancel();
  };
  EXPECT_FALSE(form_->PrintImage());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"USER_ABORT_OR_OTHER_ERROR!"});
  EXPECT_FALSE(std::filesystem::exists(pdf_));
  EXPECT_TRUE(form_->isEnabled());
  EXPECT_EQ(form_->AbortDialog, nullptr);

  vcl::ClearRecordedMessages();
  form_->OnProgress = [this](long long done, long long total) {
    if (form_->CurrentColumn == 2 && form_->CurrentRow == 1 && done == total)
      form_->AbortDialog->PressCancel();
  };
  EXPECT_FALSE(form_->PrintImage());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Printing Aborted!"});
  EXPECT_FALSE(std::filesystem::exists(pdf_));
  EXPECT_EQ(atMessage, std::vector<std::string>{});
}

// The progress callback reports the page and percentage in the abort dialog
// and tells the drawing to stop once Cancel was pressed.
TEST_F(PrintImageTest, ProgressCallbackReportsAndStopsOnCancel) {
  platform::printing::AbortDialog dialog(form_.get());
  form_->AbortDialog = &dialog;
  form_->CurrentColumn = 2;
  form_->CurrentRow = 1;
  EXPECT_EQ(form_->PrintProgressCallback(1, 3), 1);
  EXPECT_EQ(dialog.Text(), "Printing Page 2:1 - 33%");
  dialog.PressCancel();
  EXPECT_EQ(form_->PrintProgressCallback(3, 3), 0);
  EXPECT_EQ(dialog.Text(), "Printing Page 2:1 - 100%");
  form_->AbortDialog = nullptr;
  form_->CurrentColumn = form_->CurrentRow = 0;

  // During a job the dialog shows the page being drawn.
  HandOver(200, 200);
  form_->CSpinEditWidthPages->setValue(2);
  std::vector<std::string> shown;
  form_->OnProgress = [&](long long, long long) { shown.push_back(form_->AbortDialog->Text()); };
  EXPECT_TRUE(form_->PrintImage());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front().rfind("Printing Page 1:1 - ", 0), 0u) << shown.front();
  EXPECT_EQ(shown.back(), "Printing Page 2:1 - 100%");
}

// Printing to a file never writes over an earlier print unasked: a print whose
// file exists asks for the name, offering the next free one of the series;
// a cancelled question prints nothing and leaves the files as they were.
TEST_F(PrintImageTest, EveryPrintGoesToItsOwnFile) {
  HandOver(60, 30);
  ASSERT_TRUE(form_->PrintImage());
  EXPECT_TRUE(MessageTexts().empty()) << "a new file is written without a question";
  const std::string first = readFile(pdf_);
  ASSERT_FALSE(first.empty());

  std::vector<std::string> offered;
  responder_.onFileDialog = [&offered](vcl::FileDialog& d) {
    offered.push_back(d.fileName);
    return true;  // the name offered
  };
  vcl::InstallResponder(responder_);
  for (int print = 0; print < 2; ++print) ASSERT_TRUE(form_->PrintImage()) << print;
  EXPECT_EQ(offered, (std::vector<std::string>{path("print#0.pdf"), path("print#1.pdf")}));
  EXPECT_FALSE(readFile(path("print#0.pdf")).empty());
  EXPECT_FALSE(readFile(path("print#1.pdf")).empty());
  EXPECT_EQ(readFile(pdf_), first);

  responder_.onFileDialog = [](vcl::FileDialog&) { return false; };
  vcl::InstallResponder(responder_);
  const std::string last = readFile(path("print#1.pdf"));
  EXPECT_FALSE(form_->PrintImage());
  EXPECT_FALSE(std::filesystem::exists(path("print#2.pdf")));
  EXPECT_EQ(readFile(path("print#1.pdf")), last);
  EXPECT_EQ(readFile(pdf_), first);
}

// The hand-over file lives as long as its prints: the open window prints it
// as often as asked, and closing the window ends it. A print that the window
// is not shown for (the one after a capture) ends it at once, also when the
// multi-page question is answered No.
TEST_F(PrintImageTest, HandOverFileGoesWhenItsPrintsAreOver) {
  const std::string handOver = TFormPrintImage::HandOverPath();
  HandOver(60, 30);
  form_->Show();
  responder_.onFileDialog = [this](vcl::FileDialog& d) {
    d.fileName = path("again.pdf");
    return true;
  };
  vcl::InstallResponder(responder_);
  form_->BitBtn1Click();
  form_->BitBtn1Click();
  EXPECT_FALSE(readFile(pdf_).empty());
  EXPECT_FALSE(readFile(path("again.pdf")).empty()) << "the second print found no file";
  EXPECT_TRUE(std::filesystem::exists(handOver));
  form_->close();
  EXPECT_FALSE(std::filesystem::exists(handOver));

  const struct {
    const char* name;
    int pagesAcross;
    int answer;
    bool prints;
  } unshown[] = {
      {"one page", 1, vcl::IDYES, true},
      {"two pages, No to the question", 2, vcl::IDNO, false},
  };
  for (const auto& c : unshown) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pdf_);
    form_->Printer->setOutputFileName(QString::fromStdString(pdf_));
    HandOver(60, 30);
    form_->CSpinEditWidthPages->setValue(c.pagesAcross);
    SetAnswer([&c](const vcl::Message&) { return c.answer; });
    ASSERT_FALSE(form_->isVisible());
    form_->BitBtn1Click();
    EXPECT_EQ(std::filesystem::exists(pdf_), c.prints);
    EXPECT_FALSE(std::filesystem::exists(handOver));
  }
}

// No hand-over file: nothing happens. An unreadable one: "Bad Load".
TEST_F(PrintImageTest, MissingOrBadHandOver) {
  std::filesystem::remove(TFormPrintImage::HandOverPath());
  EXPECT_FALSE(form_->PrintImage());
  EXPECT_TRUE(MessageTexts().empty());
  std::ofstream(TFormPrintImage::HandOverPath()) << "not a bitmap";
  EXPECT_FALSE(form_->PrintImage());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Bad Load"});
  EXPECT_FALSE(std::filesystem::exists(pdf_));
}

}  // namespace
