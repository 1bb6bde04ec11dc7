// Saving, copying and printing the live image from the main window, and the
// viewer's minimal BMP writer.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPushButton>
#include <QToolButton>
#include <cstring>

#include "platform/win/Paths.h"
#include "viewer/frame/Unitregistry.h"
#include "tests/viewer/still/CaptureFixture.h"
#include "viewer/camera/Unitsnapshot.h"
#include "viewer/still/Unitftp.h"
#include "viewer/still/Unitprintimage.h"

namespace {

class SnapshotTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    Cameras("none");
    CreateForms();
    // The quality window of JPEG saves is answered with its OK button.
    modalTimer_ = new QTimer;
    modalTimer_->setInterval(5);
    QObject::connect(modalTimer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* ok = modal ? modal->findChild<QPushButton*>("BitBtn2") : nullptr) {
        ++qualityAsked_;
        ok->click();
      }
    });
    modalTimer_->start();
  }
  void TearDown() override {
    delete modalTimer_;
    ImageWidth = ImageHeight = 0;
    CaptureFixture::TearDown();
  }

  // A live image, bottom-up as the renderer leaves it: the bottom half of the
  // picture is in the first memory rows; red marks the picture's top.
  void LiveImage(int width, int height) {
    ImageWidth = width;
    ImageHeight = height;
    PreviewDisplay.TopDown = false;
    for (int row = 0; row < height; ++row)
      for (int x = 0; x < width; ++x) {
        BYTE* p = &PreviewRgbBuffer[(std::size_t(row) * width + x) * 3];
        const bool top = row >= height / 2;
        p[0] = top ? 0 : 200;   // blue below
        p[1] = BYTE(x);
        p[2] = top ? 220 : 0;  // red above
      }
  }
  void AnswerDialog(const std::string& name, int filterIndex) {
    responder_.onFileDialog = [name, filterIndex](vcl::FileDialog& d) {
      d.fileName = name;
      d.filterIndex = filterIndex;
      return true;
    };
    vcl::InstallResponder(responder_);
  }
  std::string Work(const std::string& name) const { return (dir_ / "work" / name).string(); }
  // The picture's top row is red in a file read back upright.
  static bool UprightRedTop(const QImage& image) {
    return !image.isNull() && qRed(image.pixel(1, 0)) > 180 && qBlue(image.pixel(1, 0)) < 40 &&
           qBlue(image.pixel(1, image.height() - 1)) > 160;
  }

  QTimer* modalTimer_ = nullptr;
  int qualityAsked_ = 0;
};

TEST(StoreLittleEndian, LowBytesFirst) {
  BYTE b[4] = {9, 9, 9, 9};
  TFormMain::StoreLittleEndian(b, 0x12345678, 3);
  EXPECT_EQ(b[0], 0x78);
  EXPECT_EQ(b[1], 0x56);
  EXPECT_EQ(b[2], 0x34);
  EXPECT_EQ(b[3], 9);
}

// The BMP writer: header fields, the grey palette, rows padded to four bytes
// in memory order; depths other than 8, 16, 24 refused.
TEST_F(SnapshotTest, BitmapWriter) {
  struct Case {
    unsigned bits;
    int width, height;
    std::size_t rowSize, palette;
  };
  std::vector<BYTE> pixels(1280 * 3 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = BYTE(1 + i % 250);
  for (const Case c : {Case{8, 6, 3, 8, 1024}, Case{24, 1280, 2, 3840, 0}, Case{16, 5, 2, 12, 0},
                       Case{24, 3, 2, 12, 0}}) {
    const std::string file = Work("b" + std::to_string(c.bits) + ".bmp");
    ASSERT_TRUE(FormMain->WriteBitmapFile(c.bits, file, pixels.data(), c.width, c.height)) << c.bits;
    const std::string bytes = readFile(file);
    auto u32 = [&](std::size_t at) {
      return std::uint32_t(BYTE(bytes[at])) | std::uint32_t(BYTE(bytes[at + 1])) << 8 |
             std::uint32_t(BYTE(bytes[at + 2])) << 16 | std::uint32_t(BYTE(bytes[at + 3])) << 24;
    };
    const std::size_t imageSize = c.rowSize * std::size_t(c.height);
    ASSERT_EQ(bytes.size(), 54 + c.palette + imageSize);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(u32(2), 54 + c.palette + imageSize);
    EXPECT_EQ(u32(10), 54 + c.palette);
    EXPECT_EQ(u32(18), std::uint32_t(c.width));
    EXPECT_EQ(u32(22), std::uint32_t(c.height));
    EXPECT_EQ(u32(34), imageSize);
    EXPECT_EQ(u32(46), c.bits == 8 ? 256u : 0u);
    if (c.bits == 8) {
      EXPECT_EQ(u32(54 + 4 * 200), 0x00C8C8C8u);
    }
    const std::size_t rowBytes = std::size_t(c.width) * c.bits / 8;
    for (int y = 0; y < c.height; ++y) {
      const std::size_t at = 54 + c.palette + std::size_t(y) * c.rowSize;
      EXPECT_EQ(std::memcmp(bytes.data() + at, pixels.data() + y * rowBytes, rowBytes), 0);
      for (std::size_t pad = rowBytes; pad < c.rowSize; ++pad) EXPECT_EQ(bytes[at + pad], 0);
    }
  }
  EXPECT_FALSE(FormMain->WriteBitmapFile(32, Work("b32.bmp"), pixels.data(), 4, 4));
  EXPECT_FALSE(std::filesystem::exists(Work("b32.bmp")));
}

// The file type follows the extension (case-sensitive); the snapshot comes out
// upright; the caller's buffer is not changed.
TEST_F(SnapshotTest, SaveSnapshotFileByExtension) {
  LiveImage(64, 48);
  const std::vector<BYTE> before(PreviewRgbBuffer, PreviewRgbBuffer + 64 * 48 * 3);
  ASSERT_TRUE(FormMain->SaveSnapshotFile(Work("s.bmp"), PreviewRgbBuffer, 64, 48, 24, 0, 0, true));
  EXPECT_TRUE(UprightRedTop(QImage(QString::fromStdString(Work("s.bmp")))));
  ASSERT_TRUE(FormMain->SaveSnapshotFile(Work("s.jpg"), PreviewRgbBuffer, 64, 48, 24, 0, 0, true));
  EXPECT_EQ(qualityAsked_, 1);
  EXPECT_TRUE(UprightRedTop(QImage(QString::fromStdString(Work("s.jpg")))));
  EXPECT_FALSE(FormMain->SaveSnapshotFile(Work("s.BMP"), PreviewRgbBuffer, 64, 48, 24, 0, 0, true));
  EXPECT_FALSE(FormMain->SaveSnapshotFile(Work("s.png"), PreviewRgbBuffer, 64, 48, 24, 0, 0, true));
  EXPECT_FALSE(std::filesystem::exists(Work("s.BMP")));
  EXPECT_EQ(std::vector<BYTE>(PreviewRgbBuffer, PreviewRgbBuffer + 64 * 48 * 3), before);
}

// "MagCalInsert" 0 leaves the snapshot as it is; a style burns the still
// window's scale bar into the copy (its bottom rows), never into the caller's buffer.
TEST_F(SnapshotTest, ScaleBarFollowsMagCalInsert) {
  LiveImage(200, 120);
  const std::vector<BYTE> before(PreviewRgbBuffer, PreviewRgbBuffer + 200 * 120 * 3);
  TFormRegistry::WriteString("MagnificationCalFactor", "0.5");
  TFormRegistry::WriteInteger("MagCalInsert", 0);
  ASSERT_TRUE(FormMain->SaveSnapshotFile(Work("plain.bmp"), PreviewRgbBuffer, 200, 120, 24, 0, 0, true));
  TFormRegistry::WriteInteger("MagCalInsert", 2);
  ASSERT_TRUE(FormMain->SaveSnapshotFile(Work("bar.bmp"), PreviewRgbBuffer, 200, 120, 24, 0, 0, true));
  const QImage plain(QString::fromStdString(Work("plain.bmp")));
  const QImage bar(QString::fromStdString(Work("bar.bmp")));
  ASSERT_FALSE(plain.isNull());
  ASSERT_FALSE(bar.isNull());
  int changedBottom = 0, changedTop = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x)
      if (plain.pixel(x, y) != bar.pixel(x, y)) ++(y >= 60 ? changedBottom : changedTop);
  EXPECT_GT(changedBottom, 0);
  EXPECT_EQ(changedTop, 0);
  EXPECT_EQ(std::vector<BYTE>(PreviewRgbBuffer, PreviewRgbBuffer + 200 * 120 * 3), before);
}

// The snapshot dialog: the type forces the extension, an existing name gets a
// number, and the names are remembered.
TEST_F(SnapshotTest, SnapshotDialog) {
  LiveImage(32, 24);
  AnswerDialog(Work("snap.jpg"), 1);
  FormMain->SavePreview1->trigger();
  EXPECT_TRUE(std::filesystem::exists(Work("snap.bmp")));
  FormMain->SavePreview1->trigger();
  EXPECT_TRUE(std::filesystem::exists(Work("snap#0.bmp")));
  EXPECT_EQ(TFormRegistry::ReadString("FileSaveName"), Work("snap#0.bmp"));
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("FileFilterIndex", 0), 1);
  bool titled = false;
  for (const vcl::Message& m : vcl::RecordedMessages())
    titled |= m.kind == vcl::Message::Kind::FileDialog && m.text == "Save Snapshot as";
  EXPECT_TRUE(titled);
}

// The clipboard gets the image upright and no "cb.bmp" is left behind; with
// nothing to copy the message says so.
TEST_F(SnapshotTest, CopyToClipboard) {
  LiveImage(40, 30);
  FormMain->CopyToClipboard->trigger();
  const QImage copied = QApplication::clipboard()->image();
  EXPECT_EQ(copied.width(), 40);
  EXPECT_TRUE(UprightRedTop(copied));
  EXPECT_FALSE(std::filesystem::exists(platform::win::privateFile("cb.bmp")));
  EXPECT_TRUE(MessageTexts().empty());
  ImageWidth = ImageHeight = 0;
  FormMain->CopyToClipboard->trigger();
  EXPECT_EQ(CountMessages("Failed to copy image to clipboard!"), 1);
}

// Print writes the hand-over file and shows the print window; a failed write
// prints nothing (the window stays hidden, the old file is not printed).
TEST_F(SnapshotTest, PrintOnlyWhatWasWritten) {
  LiveImage(40, 30);
  FormMain->Print1->trigger();
  EXPECT_TRUE(FormPrintImage->isVisible());
  EXPECT_TRUE(UprightRedTop(QImage(QString::fromStdString(TFormPrintImage::HandOverPath()))));
  FormPrintImage->hide();
  ImageWidth = ImageHeight = 0;
  FormMain->Print1->trigger();
  EXPECT_FALSE(FormPrintImage->isVisible());
  EXPECT_EQ(CountMessages("The image could not be written for printing."), 1);
}

// The tool buttons click "Save Image" and "Print  Image"; the snapshot dialog
// opens above the main window.
TEST_F(SnapshotTest, ToolButtonsClickTheFileItems) {
  LiveImage(40, 30);
  ASSERT_NE(FormMain->ToolButtonSaveSnapshot, nullptr);
  ASSERT_NE(FormMain->ToolButtonPrintSnapshot, nullptr);
  AnswerDialog(Work("tool.bmp"), 1);
  FormMain->ToolButtonSaveSnapshot->click();
  EXPECT_TRUE(std::filesystem::exists(Work("tool.bmp")));
  int dialogs = 0;
  for (const vcl::Message& m : vcl::RecordedMessages())
    if (m.kind == vcl::Message::Kind::FileDialog) {
      ++dialogs;
      EXPECT_EQ(m.text, "Save Snapshot as");
      EXPECT_EQ(m.parent, FormMain);
    }
  EXPECT_EQ(dialogs, 1);
  FormPrintImage->hide();
  FormMain->ToolButtonPrintSnapshot->click();
  EXPECT_TRUE(FormPrintImage->isVisible());
}

// The engineering item "SnapShot" shows the snapshot settings window, with
// the window's menu check and setting.
TEST_F(SnapshotTest, EngineeringSnapShotShowsTheSettingsWindow) {
  ASSERT_NE(FormSnapshot, nullptr);
  ASSERT_NE(FormMain->SnapShot1, nullptr);
  EXPECT_TRUE(FormMain->Enginnering1->actions().contains(FormMain->SnapShot1));
  EXPECT_EQ(FormMain->SnapShot1->text(), "SnapShot");
  FormSnapshot->hide();
  FormMain->SnapShot1->trigger();
  EXPECT_TRUE(FormSnapshot->isVisible());
  EXPECT_TRUE(FormMain->SnapshotSettings1->isChecked());
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ToolbarSnapshotVisible", -1), 1);
  // Shown once more, it stays shown.
  FormMain->SnapShot1->trigger();
  EXPECT_TRUE(FormSnapshot->isVisible());
  FormSnapshot->hide();
}

// Settings > "FTP" opens the FTP client window.
TEST_F(SnapshotTest, SettingsFtpShowsClient) {
  ASSERT_NE(FormFTP, nullptr);
  EXPECT_FALSE(FormFTP->isVisible());
  FormMain->FTP1->trigger();
  EXPECT_TRUE(FormFTP->isVisible());
  FormFTP->hide();
}

}  // namespace
