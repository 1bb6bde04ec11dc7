// TFormFTP (global FormFTP): the "FTP Client" window. Keeps the connection
// settings, offers a small manual client (connect, list, change directory,
// abort) with a log, and uploads files for the still-image window
// (UploadFile).
//
// The password lives in the desktop's secret store, never in the settings, a
// profile or the log; where no secret service runs it is kept for this run
// only. There is no built-in server, account or password.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ftp/Ftp.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TMemo;
class TStatusBar;

// Names under which the secrets are kept in the secret store.
inline constexpr const char* FtpPasswordSecret = "FTPPassword";
inline constexpr const char* FtpAliasSecret = "FTPAlias";
inline constexpr const char* FtpAliasPasswordSecret = "FTPAliasPassword";

// The failure and success texts of a command ("ChangeDir", "Upload", ...).
std::string FtpCommandText(platform::ftp::Command command);
// The password a login sends: the alias password when the field holds the
// alias and both are set, else the field's text.
std::string FtpLoginPassword(const std::string& field, const std::string& alias,
                             const std::string& aliasPassword);
// The last path component of `remoteName` ('/' and '\' both separate).
std::string FtpFileNamePart(std::string_view remoteName);

class TFormFTP : public QWidget {
 public:
  explicit TFormFTP(QWidget* parent = nullptr);
  ~TFormFTP() override;

  void FormCreate();
  void Show();
  // Sends `localFile` under `remoteName` with the window's settings; false,
  // with a message and a log line, when the name is refused, the file is
  // missing, or the connection, the directory or the transfer fails.
  bool UploadFile(const std::string& localFile, const std::string& remoteName);
  void Log(const std::string& text);

  void BitBtnConnectClick();
  void BitBtnNLIstClick();
  void BitBtnChangeDirClick();
  void BitBtnAbortClick();
  void BitBtnClearClick();
  void EditFTPHostChange();
  void EditFTPUserIDChange();
  void EditFTPPasswordChange();
  void EditFTPFileNameChange();
  void EditFTPDirectoryChange();
  void CheckBoxStoreFTPStuffClick();
  void LabelPasswordDblClick();
  void MemoFTPDblClick();

  // The client's events.
  void NMFTP1Connect();
  void NMFTP1Disconnect();
  void NMFTP1Error(int number, const std::string& message);
  void NMFTP1PacketSent();
  void NMFTP1PacketRecvd();
  void NMFTP1TransactionStart();
  void NMFTP1TransactionStop();
  void NMFTP1InvalidHost();
  void NMFTP1AuthenticationFailed();
  void NMFTP1AuthenticationNeeded();
  void NMFTP1ConnectionFailed();
  void NMFTP1ConnectionRequired();
  void NMFTP1HostResolved();
  void NMFTP1ListItem(const std::string& line);
  void NMFTP1Failure(platform::ftp::Command command);
  void NMFTP1Success(platform::ftp::Command command);

  platform::ftp::FtpClient NMFTP1;

  QGroupBox* GroupBoxFTP = nullptr;  // " FTP Stuff "
  QLineEdit* EditFTPHost = nullptr;
  QLineEdit* EditFTPUserID = nullptr;
  QLineEdit* EditFTPPassword = nullptr;
  QLineEdit* EditFTPFileName = nullptr;
  QLineEdit* EditFTPDirectory = nullptr;
  QLabel* LabelPassword = nullptr;
  QCheckBox* CheckBoxStoreFTPStuff = nullptr;
  QPushButton* BitBtnConnect = nullptr;
  QPushButton* BitBtnNLIst = nullptr;
  QPushButton* BitBtnChangeDir = nullptr;
  QPushButton* BitBtnAbort = nullptr;
  QPushButton* BitBtnClear = nullptr;
  QPushButton* BitBtnUpLoad = nullptr;
  TMemo* MemoFTP = nullptr;
  TStatusBar* StatusBar1 = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Wire();
  bool loading_ = false;
  bool passwordNoticeShown_ = false;
};

extern TFormFTP* FormFTP;
