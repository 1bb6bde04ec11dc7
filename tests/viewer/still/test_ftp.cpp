// The FTP client window against a loopback FTP server: uploads, refusals,
// failures, settings and where the password is kept.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/secrets/Secrets.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PeerTool.h"
#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/still/Unitftp.h"
#include "viewer/still/Unitremotefilename.h"
#include "viewer/still/Unitsuperimage.h"

namespace fs = std::filesystem;
namespace secrets = platform::secrets;

namespace {

TEST(FtpTexts, CommandsAliasAndNames) {
  EXPECT_EQ(FtpCommandText(platform::ftp::Command::ChangeDir), "ChangeDir");
  EXPECT_EQ(FtpCommandText(platform::ftp::Command::UpRestore), "UploadRestore");
  EXPECT_EQ(FtpCommandText(platform::ftp::Command::Append), "UploadAppend");
  EXPECT_EQ(FtpCommandText(platform::ftp::Command::ReInit), "Reinitialize");
  EXPECT_EQ(FtpCommandText(platform::ftp::Command::CurrentDir), "CurrentDir");
  EXPECT_EQ(FtpLoginPassword("abcde", "abcde", "the-real-one!!"), "the-real-one!!");
  EXPECT_EQ(FtpLoginPassword("abcdf", "abcde", "the-real-one!!"), "abcdf");
  EXPECT_EQ(FtpLoginPassword("abcde", "abcde", ""), "abcde");
  EXPECT_EQ(FtpLoginPassword("", "", "x"), "");
  EXPECT_EQ(FtpFileNamePart("dir/sub\\Slide.jpg"), "Slide.jpg");
  EXPECT_EQ(FtpFileNamePart("Slide.jpg"), "Slide.jpg");
}

class FtpWindowTest : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    secrets::SetStoreForTesting(&store_);
    root_ = dir_ / "ftproot";
    fs::create_directories(root_ / "public_html");
    local_ = path("filetoftp.jpg");
    for (int i = 0; i < 70000; ++i) payload_.push_back(char((i * 13 + i / 251) & 0xFF));
    std::ofstream(local_, std::ios::binary).write(payload_.data(), std::streamsize(payload_.size()));
  }
  void TearDown() override {
    form_.reset();
    server_.Stop();
    secrets::SetStoreForTesting(nullptr);
    ViewerFixture::TearDown();
  }
  void StartServer() {
    QUENFOR_REQUIRE_PEER(quenfor::test::FtpServer::Available(),
                         "/usr/bin/python3 with python3-pyftpdlib");
    ASSERT_TRUE(server_.Start(root_.string(), "alice", "pa55word"));
  }
  // The window with the server's settings typed in.
  void Window(const std::string& password = "pa55word") {
    form_ = std::make_unique<TFormFTP>();
    form_->EditFTPHost->setText(QString::fromStdString(server_.Host()));
    form_->EditFTPUserID->setText("alice");
    form_->EditFTPPassword->setText(QString::fromStdString(password));
  }
  std::vector<std::string> Log() const { return form_->MemoFTP->Lines(); }
  bool Logged(const std::string& line) const {
    const auto log = Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  static std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  secrets::MemorySecretStore store_;
  quenfor::test::FtpServer server_;
  std::unique_ptr<TFormFTP> form_;
  fs::path root_;
  std::string local_;
  std::vector<char> payload_;
};

// The still image's upload: byte for byte into the configured directory under
// the typed name, which the file-name field then shows; disconnected afterwards.
TEST_F(FtpWindowTest, UploadArrivesInTheDirectory) {
  StartServer();
  Window();
  ASSERT_TRUE(form_->UploadFile(local_, "Slide 7.jpg")) << ::testing::PrintToString(Log());
  EXPECT_EQ(ReadAll(root_ / "public_html" / "Slide 7.jpg"),
            std::string(payload_.begin(), payload_.end()));
  EXPECT_EQ(form_->EditFTPFileName->text().toStdString(), "Slide 7.jpg");
  EXPECT_FALSE(form_->NMFTP1.Connected());
  EXPECT_TRUE(Logged("Connected"));
  EXPECT_TRUE(Logged("Upload success"));
  EXPECT_TRUE(Logged("Disconnected"));
  EXPECT_EQ(form_->StatusBar1->PanelText(1), "Tx : " + std::to_string(payload_.size()));
  EXPECT_EQ(form_->BitBtnConnect->text().toStdString(), "Connect");
  EXPECT_TRUE(MessageTexts().empty());
}

// Connected by hand: the upload keeps that connection and closes it afterwards;
// an empty directory field stays where the session is.
TEST_F(FtpWindowTest, UploadOverAnOpenConnection) {
  StartServer();
  Window();
  form_->EditFTPDirectory->setText("");
  form_->BitBtnConnectClick();
  ASSERT_TRUE(form_->NMFTP1.Connected());
  EXPECT_EQ(form_->BitBtnConnect->text().toStdString(), "Disconnect");
  form_->BitBtnNLIstClick();
  EXPECT_TRUE(Logged(">> public_html"));
  EXPECT_TRUE(Logged("NList success"));
  ASSERT_TRUE(form_->UploadFile(local_, "top.jpg"));
  EXPECT_TRUE(fs::exists(root_ / "top.jpg"));
  EXPECT_FALSE(form_->NMFTP1.Connected());
}

// Every failure returns false with a message and a log line; nothing arrives.
TEST_F(FtpWindowTest, FailuresAreReported) {
  StartServer();
  struct Case {
    const char* name;
    std::string local, remote, password, directory;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"folder in name", local_, "../up.jpg", "pa55word", "public_html", nullptr},
      {"control character", local_, "a\r\nDELE b.jpg", "pa55word", "public_html", nullptr},
      {"missing file", path("none.jpg"), "x.jpg", "pa55word", "public_html", nullptr},
      {"wrong password", local_, "x.jpg", "wrong", "public_html", "Authentification Failed!"},
      {"missing directory", local_, "x.jpg", "pa55word", "no_such_dir", "ChangeDir failure"},
  };
  for (const Case& c : cases) {
    vcl::ClearRecordedMessages();
    Window(c.password);
    form_->EditFTPDirectory->setText(QString::fromStdString(c.directory));
    EXPECT_FALSE(form_->UploadFile(c.local, c.remote)) << c.name;
    EXPECT_EQ(vcl::RecordedMessages().size(), 1u) << c.name;
    EXPECT_FALSE(Log().empty()) << c.name;
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged)) << c.name << ::testing::PrintToString(Log());
    }
  }
  EXPECT_TRUE(fs::is_empty(root_ / "public_html"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
  // The server gone.
  const std::string host = server_.Host();
  server_.Stop();
  Window();
  form_->EditFTPHost->setText(QString::fromStdString(host));
  EXPECT_FALSE(form_->UploadFile(local_, "late.jpg"));
  EXPECT_TRUE(Logged("Connection Failed!")) << ::testing::PrintToString(Log());
  for (const std::string& line : Log()) EXPECT_EQ(line.find("pa55word"), std::string::npos);
}

// The password goes to the secret store, never to the settings; a password
// that older settings held in clear moves there and leaves the settings.
TEST_F(FtpWindowTest, PasswordLivesInTheSecretStore) {
  TFormRegistry::WriteString("FTPPassword", "old-clear-text");
  form_ = std::make_unique<TFormFTP>();
  EXPECT_EQ(form_->EditFTPPassword->text().toStdString(), "old-clear-text");
  EXPECT_EQ(store_.Lookup("FTPPassword"), "old-clear-text");
  EXPECT_EQ(TFormRegistry::ReadString("FTPPassword"), "");
  form_->EditFTPPassword->setText("n3w");
  EXPECT_EQ(store_.Lookup("FTPPassword"), "n3w");
  form_->EditFTPHost->setText("ftp.example.org");
  EXPECT_EQ(TFormRegistry::ReadString("FTPHost"), "ftp.example.org");
  // The next window finds it again; no setting holds it.
  form_ = std::make_unique<TFormFTP>();
  EXPECT_EQ(form_->EditFTPPassword->text().toStdString(), "n3w");
  EXPECT_EQ(form_->EditFTPHost->text().toStdString(), "ftp.example.org");
  EXPECT_EQ(TFormRegistry::ReadString("FTPPassword"), "");
  // Without a secret service nothing is remembered, and the log says so once.
  store_.refuse = true;
  form_->EditFTPPassword->setText("a");
  form_->EditFTPPassword->setText("ab");
  const auto log = Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("secret service") != l.npos; }),
            1);
  EXPECT_EQ(store_.Lookup("FTPPassword"), "n3w");
  // "Keep settings" off: nothing stored.
  store_.refuse = false;
  form_->CheckBoxStoreFTPStuff->setChecked(false);
  form_->CheckBoxStoreFTPStuffClick();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("KeepFTPSettings", 1), 0);
  form_->EditFTPPassword->setText("unsaved");
  form_->EditFTPHost->setText("other.example.org");
  EXPECT_EQ(store_.Lookup("FTPPassword"), "n3w");
  EXPECT_EQ(TFormRegistry::ReadString("FTPHost"), "ftp.example.org");
}

// No built-in server or account: a fresh window's fields are empty but for
// the file name and directory.
TEST_F(FtpWindowTest, NoBuiltInAccount) {
  form_ = std::make_unique<TFormFTP>();
  EXPECT_EQ(form_->EditFTPHost->text().toStdString(), "");
  EXPECT_EQ(form_->EditFTPUserID->text().toStdString(), "");
  EXPECT_EQ(form_->EditFTPPassword->text().toStdString(), "");
  EXPECT_EQ(form_->EditFTPFileName->text().toStdString(), "FtpImage.jpg");
  EXPECT_EQ(form_->EditFTPDirectory->text().toStdString(), "public_html");
  EXPECT_TRUE(form_->CheckBoxStoreFTPStuff->isChecked());
  EXPECT_EQ(form_->EditFTPPassword->echoMode(), QLineEdit::Password);
  // "Dir" and "Change" do nothing while disconnected.
  form_->BitBtnNLIstClick();
  form_->BitBtnChangeDirClick();
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

// The password shows a "#" for every character; the three status panels
// (received, sent, last log line) are centred.
TEST_F(FtpWindowTest, PasswordMaskAndStatusPanels) {
  form_ = std::make_unique<TFormFTP>();
  QLineEdit* edit = form_->EditFTPPassword;
  EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), '#');
  EXPECT_EQ(form_->StatusBar1->PanelText(0), "Rx : 0 / 0");
  EXPECT_EQ(form_->StatusBar1->PanelText(1), "Tx : 0");
  for (int panel = 0; panel < 3; ++panel) {
    const auto* label = form_->StatusBar1->findChild<QLabel*>(QString("Panel%1").arg(panel));
    ASSERT_NE(label, nullptr) << panel;
    EXPECT_TRUE(label->alignment() & Qt::AlignHCenter) << panel;
  }
}

// The alias typed in the password field logs in with the alias password from
// the Connect button; the still image's upload sends the alias itself.
TEST_F(FtpWindowTest, AliasPassword) {
  StartServer();
  store_.Store("FTPAlias", "guest");
  store_.Store("FTPAliasPassword", "pa55word");
  Window("guest");
  form_->BitBtnConnectClick();
  EXPECT_TRUE(form_->NMFTP1.Connected()) << ::testing::PrintToString(Log());
  form_->BitBtnConnectClick();
  EXPECT_FALSE(form_->NMFTP1.Connected());
  EXPECT_FALSE(form_->UploadFile(local_, "alias.jpg"));
  EXPECT_TRUE(Logged("Authentification Failed!"));
}

// The client's events that tell of a step or a problem each log their text
// through the window's handler; a double click on the log clears it.
TEST_F(FtpWindowTest, ClientEventsAreLoggedAndTheLogCleared) {
  form_ = std::make_unique<TFormFTP>();
  auto& e = form_->NMFTP1.Events;
  const struct {
    std::function<void()>* event;
    void (TFormFTP::*handler)();
    const char* text;
  } cases[] = {
      {&e.onTransactionStart, &TFormFTP::NMFTP1TransactionStart, "Transaction Start"},
      {&e.onTransactionStop, &TFormFTP::NMFTP1TransactionStop, "Transaction Stop"},
      {&e.onInvalidHost, &TFormFTP::NMFTP1InvalidHost, "Invalid Host!"},
      {&e.onAuthenticationFailed, &TFormFTP::NMFTP1AuthenticationFailed,
       "Authentification Failed!"},
      {&e.onAuthenticationNeeded, &TFormFTP::NMFTP1AuthenticationNeeded,
       "Authentification Needed!"},
      {&e.onConnectionFailed, &TFormFTP::NMFTP1ConnectionFailed, "Connection Failed!"},
      {&e.onConnectionRequired, &TFormFTP::NMFTP1ConnectionRequired, "Connection Required!"},
      {&e.onHostResolved, &TFormFTP::NMFTP1HostResolved, "Host resolved..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    form_->MemoFTP->Clear();
    ASSERT_TRUE(*c.event);
    (*c.event)();
    (form_.get()->*c.handler)();
    EXPECT_EQ(Log(), (std::vector<std::string>{c.text, c.text}));
    EXPECT_EQ(form_->StatusBar1->PanelText(2), c.text);
  }
  ASSERT_FALSE(Log().empty());
  QWidget* viewport = form_->MemoFTP->viewport();
  const QPointF at(5, 5);
  QMouseEvent twice(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &twice);
  EXPECT_TRUE(Log().empty());
  form_->Log("again");
  form_->MemoFTPDblClick();
  EXPECT_TRUE(Log().empty());
}

// The log also reaches the still-image window's status bar.
TEST_F(FtpWindowTest, LogReachesTheStillWindow) {
  CreateForms();
  ASSERT_NE(FormFTP, nullptr);
  FormFTP->Log("Connected");
  EXPECT_EQ(FormSuperImage->StatusBarSuperImage->PanelText(3), "FTP : Connected");
  EXPECT_EQ(FormFTP->StatusBar1->PanelText(2), "Connected");
}

// The remote-name window closes with OK and gives what was typed.
TEST_F(FtpWindowTest, RemoteFileNameWindow) {
  TFormRemoteFileName window;
  EXPECT_EQ(window.windowTitle().toStdString(), "Remote File");
  EXPECT_EQ(window.EditRemFileName->text().toStdString(), "FtpImage");
  QTimer::singleShot(0, [&] {
    window.EditRemFileName->setText("Slide 9");
    window.BitBtn2->click();
  });
  EXPECT_EQ(window.ShowModal(), QDialog::Accepted);
  EXPECT_EQ(window.EditRemFileName->text().toStdString(), "Slide 9");
}

}  // namespace
