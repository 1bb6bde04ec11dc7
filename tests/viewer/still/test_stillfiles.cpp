// Open and save of the still image in every format, unique names, the print
// hand-over and what a cancelled or declined save leaves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "platform/win/Paths.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PeerTool.h"
#include "tests/viewer/still/CaptureFixture.h"
#include "viewer/still/Unitdatadicom.h"
#include "viewer/still/Unitfiltertest.h"
#include "viewer/still/Unitftp.h"
#include "viewer/still/Unitprintimage.h"
#include "viewer/still/Unitremotefilename.h"
#include "viewer/still/Unitsavequality.h"
#include "viewer/still/Unitworkingjpeg2000.h"

namespace {

class StillFilesTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    Cameras("none");
    CreateForms();
    ASSERT_NE(HighResImageBuffer, nullptr);
    // The modal windows of a save are answered with their OK buttons.
    modalTimer_ = new QTimer;
    modalTimer_->setInterval(5);
    QObject::connect(modalTimer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      if (whileModal_) whileModal_();
      for (const char* name : {"BitBtnOK", "BitBtn2"})
        if (auto* button = modal->findChild<QPushButton*>(name)) {
          ++modalsAnswered_;
          button->click();
          return;
        }
    });
    modalTimer_->start();
  }
  void TearDown() override {
    delete modalTimer_;
    CaptureFixture::TearDown();
  }

  // A still image whose channels are smooth, different gradients.
  static std::vector<BYTE> FillImage(int width, int height) {
    std::vector<BYTE> image(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        BYTE* p = &image[(std::size_t(y) * width + x) * 3];
        p[0] = BYTE(x * 255 / (width - 1));
        p[1] = BYTE(y * 255 / (height - 1));
        p[2] = BYTE(60 + (x + y) % 120);
      }
    std::memcpy(HighResImageBuffer, image.data(), image.size());
    SetStillImageSize(width, height);
    return image;
  }

  // The next file dialog answers with this name and type.
  void AnswerDialog(const std::string& name, int filterIndex) {
    responder_.onFileDialog = [name, filterIndex](vcl::FileDialog& d) {
      d.fileName = name;
      d.filterIndex = filterIndex;
      return true;
    };
    vcl::InstallResponder(responder_);
  }
  void CancelDialogs() {
    responder_.onFileDialog = [](vcl::FileDialog&) { return false; };
    vcl::InstallResponder(responder_);
  }
  std::string Work(const std::string& name) const { return (dir_ / "work" / name).string(); }
  // The texts of the message boxes (not of the file dialogs).
  static std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const vcl::Message& m : vcl::RecordedMessages())
      if (m.kind == vcl::Message::Kind::MessageBox) texts.push_back(m.text);
    return texts;
  }

  QTimer* modalTimer_ = nullptr;
  int modalsAnswered_ = 0;
  std::function<void()> whileModal_;  // runs before a modal window is answered
};

TEST_F(StillFilesTest, SaveAndOpenRoundTripInEveryFormat) {
  struct Case {
    int filterIndex;
    const char* file;  // written: the typed name with the type's extension
    int tolerance;     // largest mean difference per byte after the round trip
    int modals;        // quality window, DICOM data window
  };
  const Case cases[] = {{1, "round.bmp", 0, 0},
                        {2, "round.jpg", 6, 1},
                        {3, "round.jp2", 6, 1},
                        {4, "round.tif", 0, 0},
                        {5, "round.dcm", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<BYTE> image = FillImage(120, 90);
    HighResImageDpi = 300;
    AnswerDialog(Work("round.bmp"), c.filterIndex);
    modalsAnswered_ = 0;
    ASSERT_TRUE(FormSuperImage->SaveImage(true, false));
    EXPECT_EQ(modalsAnswered_, c.modals);
    ASSERT_TRUE(std::filesystem::exists(Work(c.file)));
    EXPECT_EQ(TFormRegistry::ReadString("HiResFileSaveName"), Work(c.file));
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("FileFilterIndex", 0), c.filterIndex);

    std::memset(HighResImageBuffer, 0, image.size());
    SetStillImageSize(7, 7);
    AnswerDialog(Work(c.file), c.filterIndex);
    ASSERT_TRUE(FormSuperImage->OpenImage());
    EXPECT_EQ(TFormRegistry::ReadString("HiResFileOpenName"), Work(c.file));
    ASSERT_EQ(HighResImageWidth, 120);
    ASSERT_EQ(HighResImageHeight, 90);
    EXPECT_EQ(HighResViewWidth, 120);
    EXPECT_EQ(HighResView.Width, 120);  // redrawn
    double difference = 0;
    for (std::size_t i = 0; i < image.size(); ++i)
      difference += std::abs(int(HighResImageBuffer[i]) - int(image[i]));
    EXPECT_LE(difference / double(image.size()), c.tolerance);
    if (c.tolerance == 0) {
      EXPECT_EQ(std::memcmp(HighResImageBuffer, image.data(), image.size()), 0);
    }
  }
}

// "Saving JPEG2000" shows over the middle of the still window, wherever that is.
TEST_F(StillFilesTest, SavingJpeg2000WindowShowsOverTheStillWindow) {
  ASSERT_NE(FormWorkingJPEG2000, nullptr);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QSize size(640, 480);
  ASSERT_GE(area.width(), size.width() + 40);
  ASSERT_GE(area.height(), size.height() + 40);
  FillImage(120, 90);
  FormSuperImage->resize(size);
  FormSuperImage->show();
  const QPoint places[] = {area.topLeft() + QPoint(10, 10),
                           area.bottomRight() - QPoint(size.width() + 10, size.height() + 10)};
  for (const QPoint place : places) {
    SCOPED_TRACE(std::to_string(place.x()) + ", " + std::to_string(place.y()));
    FormSuperImage->move(place);
    ASSERT_TRUE(PumpUntil([&] { return FormSuperImage->frameGeometry().topLeft() == place; }));
    QRect shown;
    whileModal_ = [&] {
      if (FormWorkingJPEG2000->isVisible()) shown = FormWorkingJPEG2000->frameGeometry();
    };
    AnswerDialog(Work("centred.jp2"), 3);
    ASSERT_TRUE(FormSuperImage->SaveImage(true, false));
    whileModal_ = nullptr;
    EXPECT_FALSE(FormWorkingJPEG2000->isVisible());
    ASSERT_FALSE(shown.isNull()) << "shown while the file was written";
    const QPoint offset = shown.center() - FormSuperImage->frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << ", " << offset.y();
    EXPECT_TRUE(FormSuperImage->frameGeometry().contains(shown));
  }
}

TEST_F(StillFilesTest, InventedNamesAreNumbered) {
  FillImage(16, 16);
  FormMain->InvenFileNameWhenSavingImage1->setChecked(true);
  ASSERT_TRUE(FormMain->Autosuggestfilename1->isChecked());
  CancelDialogs();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(FormSuperImage->SaveImage(true, false)) << i;
  EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"OutputImage#0.bmp", "OutputImage#1.bmp",
                                                   "OutputImage#2.bmp", "OutputImage.bmp"}));
  EXPECT_TRUE(MessageTexts().empty());  // no dialog, no question
  EXPECT_EQ(TFormRegistry::ReadString("HiResFileSaveName"), "OutputImage#2.bmp");
}

TEST_F(StillFilesTest, TypeForcesTheExtensionAndExistingNamesAreAskedAbout) {
  FillImage(16, 16);
  AnswerDialog(Work("picture.bmp"), 2);
  ASSERT_TRUE(FormSuperImage->SaveImage(true, false));
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"picture.jpg"});

  // Saving over an existing name asks first; No writes nothing.
  FormMain->PromptWhenRenamingFiles1->setChecked(true);
  AnswerDialog(Work("picture.jpg"), 2);
  SetAnswer([](const vcl::Message&) { return vcl::IDNO; });
  vcl::ClearRecordedMessages();
  EXPECT_FALSE(FormSuperImage->SaveImage(true, false));
  const std::string question =
      "File " + Work("picture.jpg") + " exists,\nsave as " + Work("picture#0.jpg") + " ?";
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{question});
  EXPECT_EQ(FlagsOf(question), vcl::MB_TOPMOST | vcl::MB_ICONQUESTION | vcl::MB_YESNO);
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"picture.jpg"});
  // Yes takes the numbered name.
  SetAnswer([](const vcl::Message&) { return vcl::IDYES; });
  AnswerDialog(Work("picture.jpg"), 2);
  EXPECT_TRUE(FormSuperImage->SaveImage(true, false));
  EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"picture#0.jpg", "picture.jpg"}));
}

TEST_F(StillFilesTest, CancelledSaveWritesNothing) {
  FillImage(16, 16);
  TFormRegistry::WriteString("HiResFileSaveName", Work("kept.bmp"));
  CancelDialogs();
  EXPECT_FALSE(FormSuperImage->SaveImage(true, false));
  EXPECT_EQ(TFormRegistry::ReadString("HiResFileSaveName"), "OutputImage");
  EXPECT_TRUE(WorkFiles().empty());
  // The dialog offered the stored name and type.
  const auto messages = vcl::RecordedMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "Save Image as");
  EXPECT_EQ(messages[0].fileName, Work("kept.bmp"));
  EXPECT_EQ(messages[0].filter, StillFileFilter);
  EXPECT_EQ(messages[0].filterIndex, 1);
}

TEST_F(StillFilesTest, OpenRefusesUnknownContentAndKeepsTheImage) {
  FillImage(16, 16);
  for (const char* name : {"scan.DCM", "scan.dcm", "notes.bmp"}) {
    SCOPED_TRACE(name);
    std::ofstream(Work(name)) << "not an image at all";
    AnswerDialog(Work(name), 1);
    vcl::ClearRecordedMessages();
    EXPECT_FALSE(FormSuperImage->OpenImage());
    EXPECT_EQ(HighResImageWidth, 16);
    // The ".dcm" test is case-sensitive: only that name goes to the DICOM reader, silently.
    if (std::string(name) == "scan.dcm") {
      EXPECT_TRUE(BoxTexts().empty());
    } else {
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Sorry, this file format can't be opened!"});
    }
  }
  // A cancelled open changes nothing.
  CancelDialogs();
  EXPECT_FALSE(FormSuperImage->OpenImage());
  EXPECT_EQ(HighResImageWidth, 16);
}

TEST_F(StillFilesTest, UndoAfterAnOpenGivesBackTheImageBeforeWithItsSize) {
  ASSERT_NE(FormFilterTest, nullptr);
  const std::vector<BYTE> small = FillImage(40, 30);
  AnswerDialog(Work("small.bmp"), 1);
  ASSERT_TRUE(FormSuperImage->SaveImage(true, false));
  const std::vector<BYTE> large = FillImage(90, 70);
  AnswerDialog(Work("large.bmp"), 1);
  ASSERT_TRUE(FormSuperImage->SaveImage(true, false));
  auto shows = [](const std::vector<BYTE>& image, int width, int height) {
    return HighResImageWidth == width && HighResImageHeight == height &&
           HighResViewWidth == width && HighResView.Width == width &&
           std::equal(image.begin(), image.end(), HighResImageBuffer);
  };

  // A processed image, then a smaller file: "Last operation" brings back the
  // image before the filter, with its size.
  FillImage(60, 50);
  const std::vector<BYTE> processed(HighResImageBuffer, HighResImageBuffer + 60 * 50 * 3);
  ASSERT_TRUE(FormFilterTest->ApplyFilter(11));
  const std::vector<BYTE> embossed(HighResImageBuffer, HighResImageBuffer + 60 * 50 * 3);
  AnswerDialog(Work("small.bmp"), 1);
  ASSERT_TRUE(FormSuperImage->OpenImage());
  ASSERT_TRUE(shows(small, 40, 30));
  EXPECT_TRUE(FormSuperImage->Last1->isEnabled());
  FormSuperImage->Last1->trigger();
  EXPECT_TRUE(shows(processed, 60, 50));
  EXPECT_NE(processed, embossed);

  // A larger file, processed: the copies grow and still hold the starting
  // image, so undo all goes back past the open to it.
  AnswerDialog(Work("large.bmp"), 1);
  ASSERT_TRUE(FormSuperImage->OpenImage());
  ASSERT_TRUE(shows(large, 90, 70));
  ASSERT_TRUE(FormFilterTest->ApplyFilter(11));
  FormSuperImage->Last1->trigger();
  EXPECT_TRUE(shows(large, 90, 70));
  FormFilterTest->ApplyFilter(30);
  EXPECT_TRUE(shows(processed, 60, 50));
}

TEST_F(StillFilesTest, PrintAndTwainHandOverFilesLiveInThePrivateFolder) {
  FillImage(40, 30);
  FormSuperImage->PrintImage1->trigger();
  const std::string print = platform::win::privateFile("prswp.bmp");
  ASSERT_FALSE(print.empty());
  EXPECT_EQ(readFile(print).size(), 54u + 40u * 30u * 3u);
  EXPECT_EQ(FormSuperImage->PrintHandOverPath(), print);
  // The TWAIN hand-over: the same folder, under its own name.
  ASSERT_TRUE(FormSuperImage->SaveImage(false, true));
  EXPECT_EQ(readFile(platform::win::privateFile("twswp.bmp")).size(), 54u + 40u * 30u * 3u);
  EXPECT_TRUE(WorkFiles().empty());
  // No temporary files are left beside them.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "run" / "quenfor"))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"prswp.bmp", "twswp.bmp"}));
}

// The upload's local copy goes once the upload is over, whether the server
// took the image or refused the directory.
TEST_F(StillFilesTest, UploadCopyGoesOnceTheUploadIsOver) {
  QUENFOR_REQUIRE_PEER(quenfor::test::FtpServer::Available(),
                       "/usr/bin/python3 with python3-pyftpdlib");
  const std::filesystem::path root = dir_ / "ftproot";
  std::filesystem::create_directories(root / "public_html");
  quenfor::test::FtpServer server;
  ASSERT_TRUE(server.Start(root.string(), "alice", "pa55word"));
  FormFTP->EditFTPHost->setText(QString::fromStdString(server.Host()));
  FormFTP->EditFTPUserID->setText("alice");
  FormFTP->EditFTPPassword->setText("pa55word");
  const std::string copy = FormSuperImage->FtpHandOverPath();
  ASSERT_FALSE(copy.empty());
  const struct {
    const char* directory;
    bool uploaded;
  } cases[] = {{"public_html", true}, {"no such folder", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    FormFTP->EditFTPDirectory->setText(c.directory);
    FormRemoteFileName->EditRemFileName->setText("Slide 7");
    FillImage(40, 30);
    EXPECT_EQ(FormSuperImage->SaveImage(false, false), c.uploaded);
    EXPECT_EQ(std::filesystem::exists(root / "public_html" / "Slide 7.jpg"), c.uploaded);
    EXPECT_FALSE(std::filesystem::exists(copy));
    std::filesystem::remove(root / "public_html" / "Slide 7.jpg");
  }
}

// Every save path whose file cannot be written tells the user once, naming the
// file and the system's reason; nothing is left under the final name (nor a
// temporary file beside it), and nothing that follows a save happens. The
// targets: a name below a plain file (the folder cannot exist), or a fixed
// hand-over name in the private folder that a folder holds already.
TEST_F(StillFilesTest, FailedSavesAreReportedOnceWithNameAndReason) {
  const std::string blocker = Work("blocker");
  std::ofstream(blocker) << "a plain file, not a folder";
  const std::string run = platform::win::privateFile("x");
  const std::string privateDir = run.substr(0, run.size() - 2);
  auto held = [&privateDir](const char* name) { return privateDir + "/" + name; };
  ASSERT_NE(FormRemoteFileName, nullptr);
  FormRemoteFileName->EditRemFileName->setText("remote");

  struct Case {
    const char* name;
    std::string target;  // the file that cannot be written
    int reason;          // errno of the failure
    std::function<bool()> save;        // the save's own result (commands without one: false)
    std::function<bool()> sideEffect;  // what only a successful save does
  };
  auto still = [this](int filterIndex, const std::string& name) {
    return [this, filterIndex, name] {
      AnswerDialog(name, filterIndex);
      return FormSuperImage->SaveImage(true, false);
    };
  };
  auto noEffect = [] { return false; };
  auto storedName = [] {
    return TFormRegistry::ReadStringDef("ShadingCorrectionFileName", "").find("blocker") !=
           std::string::npos;
  };
  const Case cases[] = {
      {"still BMP", blocker + "/still.bmp", ENOTDIR, still(1, blocker + "/still.bmp"),
       noEffect},
      {"still JPEG", blocker + "/still.jpg", ENOTDIR, still(2, blocker + "/still.bmp"),
       noEffect},
      {"still JPEG 2000", blocker + "/still.jp2", ENOTDIR, still(3, blocker + "/still.bmp"),
       noEffect},
      {"still TIFF", blocker + "/still.tif", ENOTDIR, still(4, blocker + "/still.bmp"),
       noEffect},
      {"still DICOM", blocker + "/still.dcm", ENOTDIR, still(5, blocker + "/still.bmp"),
       noEffect},
      {"FTP upload copy", held("filetoftp.jpg"), EISDIR,
       [] { return FormSuperImage->SaveImage(false, false); }, noEffect},
      {"TWAIN hand-over", held("twswp.bmp"), EISDIR,
       [] { return FormSuperImage->SaveImage(false, true); }, noEffect},
      {"still print hand-over", held("prswp.bmp"), EISDIR,
       [] {
         FormSuperImage->PrintImage1->trigger();
         return false;
       },
       [] { return FormPrintImage->isVisible(); }},
      {"snapshot", blocker + "/snap.bmp", ENOTDIR,
       [this, blocker] {
         AnswerDialog(blocker + "/snap.bmp", 1);
         FormMain->SavePreview1->trigger();
         return false;
       },
       noEffect},
      {"snapshot print hand-over", held("prswp.bmp"), EISDIR,
       [] {
         FormMain->Print1->trigger();
         return false;
       },
       [] { return FormPrintImage->isVisible(); }},
      {"shading correction", blocker + "/shade.scx", ENOTDIR,
       [this, blocker] {
         AnswerDialog(blocker + "/shade.scx", 1);
         FormMain->SaveShadeCorrection->trigger();
         return false;
       },
       storedName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FillImage(32, 24);
    ImageWidth = 32;
    ImageHeight = 24;
    std::memset(PreviewRgbBuffer, 90, 32 * 24 * 3);
    FormPrintImage->hide();
    std::filesystem::create_directories(held("filetoftp.jpg"));
    std::filesystem::create_directories(held("twswp.bmp"));
    std::filesystem::create_directories(held("prswp.bmp"));
    vcl::ClearRecordedMessages();
    const bool saved = c.save();
    EXPECT_FALSE(saved);
    std::vector<std::string> errors;
    for (const vcl::Message& m : vcl::RecordedMessages())
      if (m.kind == vcl::Message::Kind::MessageBox && (m.flags & vcl::MB_ICONERROR)) {
        errors.push_back(m.text);
        EXPECT_EQ(m.caption, "Error");
      }
    EXPECT_EQ(errors, std::vector<std::string>{"Could not save " + c.target + ": " +
                                               std::strerror(c.reason)});
    EXPECT_FALSE(std::filesystem::is_regular_file(c.target));
    EXPECT_FALSE(c.sideEffect());
    // No temporary file is left beside a hand-over name.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(privateDir))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filetoftp.jpg", "prswp.bmp", "twswp.bmp"}));
  }
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"blocker"});
  ImageWidth = ImageHeight = 0;
}

}  // namespace
