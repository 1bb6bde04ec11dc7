/*
 * Runs an FTP client window: its edits supply host, login, file name and directory, and its
 * buttons and UploadFile drive the client object NMFTP1. Wire ties widget signals and client
 * events to methods of the form, where the events end up as log lines, counters or a new caption
 * on the connect button. FormCreate then loads the stored values with loading_ set, so that the
 * change handlers do not write them back. Plain settings go to the registry as they are edited,
 * the password to the secret store. UploadFile is a complete run of its own, from the checks to
 * the disconnect.
 */
#include "viewer/still/Unitftp.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "platform/registry/Registry.h"
#include "platform/secrets/Secrets.h"
#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Unitsuperimage.h"

using platform::ftp::Command;

TFormFTP* FormFTP = nullptr;

namespace {

// The name of a setting and the text shown when nothing, or an empty text, is stored under it.
struct SettingOfEdit {
  const char* name;
  const char* def;
};
constexpr SettingOfEdit kHost{"FTPHost", ""};
constexpr SettingOfEdit kUser{"FTPUserID", ""};
constexpr SettingOfEdit kFileName{"FTPFileName", "FtpImage.jpg"};
constexpr SettingOfEdit kDirectory{"FTPFileDirectory", "public_html"};

// Asks for the current store at each use and keeps no reference to it.
platform::secrets::SecretStore& Secrets() {
  return platform::secrets::CurrentStore();
}

}  // namespace

// The words used in the log, which differ from the enumerators in places: UpRestore reads
// "UploadRestore". There is no default case, so a compiler can warn about a missing enumerator; a
// value outside the enumeration gives empty text.
std::string FtpCommandText(Command command) {
  switch (command) {
    case Command::ChangeDir: return "ChangeDir";
    case Command::MakeDir: return "MakeDir";
    case Command::Delete: return "Delete";
    case Command::RemoveDir: return "RemoveDir";
    case Command::List: return "List";
    case Command::Rename: return "Rename";
    case Command::UpRestore: return "UploadRestore";
    case Command::DownRestore: return "DownloadRestore";
    case Command::Download: return "Download";
    case Command::Upload: return "Upload";
    case Command::Append: return "UploadAppend";
    case Command::ReInit: return "Reinitialize";
    case Command::Allocate: return "Allocate";
    case Command::NList: return "NList";
    case Command::DoCommand: return "DoCommand";
    case Command::CurrentDir: return "CurrentDir";
  }
  return {};
}

// Lets a stored alias stand for the real password: if the field holds exactly the alias, the
// password stored for it is sent, otherwise the field itself. The alias must not be empty, or an
// empty field would match a missing alias.
std::string FtpLoginPassword(const std::string& field, const std::string& alias,
                             const std::string& aliasPassword) {
  if (!alias.empty() && !aliasPassword.empty() && field == alias) return aliasPassword;
  return field;
}

// Cuts after the last separator of either kind: "shots/a.jpg" gives "a.jpg", a bare name comes
// back whole, and "shots/" gives empty text.
std::string FtpFileNamePart(std::string_view remoteName) {
  const std::size_t cut = remoteName.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? remoteName : remoteName.substr(cut + 1));
}

TFormFTP::TFormFTP(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("FormFTP");
  setWindowTitle("FTP Client");

  GroupBoxFTP = new QGroupBox(" FTP Stuff ", this);
  GroupBoxFTP->setObjectName("GroupBoxFTP");
  auto edit = [this](QLineEdit*& e, const char* name) {
    e = new QLineEdit(GroupBoxFTP);
    e->setObjectName(name);
  };
  edit(EditFTPHost, "EditFTPHost");
  edit(EditFTPUserID, "EditFTPUserID");
  edit(EditFTPPassword, "EditFTPPassword");
  EditFTPPassword->setEchoMode(QLineEdit::Password);
  EditFTPPassword->setStyleSheet("lineedit-password-character: 35");  // '#'
  edit(EditFTPFileName, "EditFTPFileName");
  edit(EditFTPDirectory, "EditFTPDirectory");
  CheckBoxStoreFTPStuff = new QCheckBox("Keep settings in Registry", GroupBoxFTP);
  CheckBoxStoreFTPStuff->setObjectName("CheckBoxStoreFTPStuff");
  CheckBoxStoreFTPStuff->setChecked(true);
  LabelPassword = new QLabel("Password :", GroupBoxFTP);
  LabelPassword->setObjectName("LabelPassword");
  // QLabel has no signal for a double click, so the form watches the label's events in
  // eventFilter.
  LabelPassword->installEventFilter(this);
  auto* grid = new QGridLayout(GroupBoxFTP);
  grid->addWidget(new QLabel("Host :", GroupBoxFTP), 0, 0);
  grid->addWidget(EditFTPHost, 0, 1);
  grid->addWidget(new QLabel("User ID : ", GroupBoxFTP), 1, 0);
  grid->addWidget(EditFTPUserID, 1, 1);
  grid->addWidget(LabelPassword, 2, 0);
  grid->addWidget(EditFTPPassword, 2, 1);
  grid->addWidget(new QLabel("FileName :", GroupBoxFTP), 3, 0);
  grid->addWidget(EditFTPFileName, 3, 1);
  grid->addWidget(new QLabel("Directory : ", GroupBoxFTP), 4, 0);
  grid->addWidget(EditFTPDirectory, 4, 1);
  grid->addWidget(CheckBoxStoreFTPStuff, 5, 0, 1, 2);

  auto button = [this](QPushButton*& b, const char* name, const char* text) {
    b = new QPushButton(text, this);
    b->setObjectName(name);
  };
  button(BitBtnConnect, "BitBtnConnect", "Connect");
  button(BitBtnNLIst, "BitBtnNLIst", "Dir");
  button(BitBtnChangeDir, "BitBtnChangeDir", "Change");
  button(BitBtnAbort, "BitBtnAbort", "Abort");
  button(BitBtnClear, "BitBtnClear", "Clear");
  button(BitBtnUpLoad, "BitBtnUpLoad", "UpLoad");
  BitBtnUpLoad->setEnabled(false);
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b :
       {BitBtnConnect, BitBtnNLIst, BitBtnChangeDir, BitBtnAbort, BitBtnClear, BitBtnUpLoad})
    buttons->addWidget(b);
  buttons->addStretch();

  MemoFTP = new TMemo(this);
  MemoFTP->setObjectName("MemoFTP");
  MemoFTP->setStyleSheet("QPlainTextEdit { background-color: #ffffe1; }");
  MemoFTP->OnDblClick = [this] { MemoFTPDblClick(); };

  StatusBar1 = new TStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->SetPanelWidths({150, 150, 50, 0, 0, 0, 0, 0});
  for (int panel = 0; panel < 3; ++panel) StatusBar1->SetPanelAlignment(panel, Qt::AlignCenter);

  auto* top = new QHBoxLayout;
  top->addWidget(GroupBoxFTP, 1);
  top->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(MemoFTP, 1);
  layout->addWidget(StatusBar1);
  resize(487, 280);

  // The handlers are connected before the values are loaded, so FormCreate depends on loading_ to
  // keep them quiet.
  Wire();
  FormCreate();
}

TFormFTP::~TFormFTP() {
  // NMFTP1 is a member and outlives this body. Its callbacks capture this, so they are removed
  // first; a late event could otherwise reach a form that is half destroyed.
  NMFTP1.Events = {};
  if (FormFTP == this) FormFTP = nullptr;
}

void TFormFTP::Wire() {
  QObject::connect(BitBtnConnect, &QPushButton::clicked, [this] { BitBtnConnectClick(); });
  QObject::connect(BitBtnNLIst, &QPushButton::clicked, [this] { BitBtnNLIstClick(); });
  QObject::connect(BitBtnChangeDir, &QPushButton::clicked, [this] { BitBtnChangeDirClick(); });
  QObject::connect(BitBtnAbort, &QPushButton::clicked, [this] { BitBtnAbortClick(); });
  QObject::connect(BitBtnClear, &QPushButton::clicked, [this] { BitBtnClearClick(); });
  QObject::connect(EditFTPHost, &QLineEdit::textChanged, [this] { EditFTPHostChange(); });
  QObject::connect(EditFTPUserID, &QLineEdit::textChanged, [this] { EditFTPUserIDChange(); });
  QObject::connect(EditFTPPassword, &QLineEdit::textChanged, [this] { EditFTPPasswordChange(); });
  QObject::connect(EditFTPFileName, &QLineEdit::textChanged, [this] { EditFTPFileNameChange(); });
  QObject::connect(EditFTPDirectory, &QLineEdit::textChanged,
                   [this] { EditFTPDirectoryChange(); });
  QObject::connect(CheckBoxStoreFTPStuff, &QCheckBox::clicked,
                   [this] { CheckBoxStoreFTPStuffClick(); });

  // These callbacks capture this and are removed again in the destructor.
  auto& e = NMFTP1.Events;
  e.onConnect = [this] { NMFTP1Connect(); };
  e.onDisconnect = [this] { NMFTP1Disconnect(); };
  e.onError = [this](int n, const std::string& m) { NMFTP1Error(n, m); };
  e.onPacketSent = [this](std::uint64_t) { NMFTP1PacketSent(); };
  e.onPacketRecvd = [this](std::uint64_t, std::uint64_t) { NMFTP1PacketRecvd(); };
  e.onTransactionStart = [this] { NMFTP1TransactionStart(); };
  e.onTransactionStop = [this] { NMFTP1TransactionStop(); };
  e.onInvalidHost = [this] { NMFTP1InvalidHost(); };
  e.onAuthenticationFailed = [this] { NMFTP1AuthenticationFailed(); };
  e.onAuthenticationNeeded = [this] { NMFTP1AuthenticationNeeded(); };
  e.onConnectionFailed = [this] { NMFTP1ConnectionFailed(); };
  e.onConnectionRequired = [this] { NMFTP1ConnectionRequired(); };
  e.onHostResolved = [this] { NMFTP1HostResolved(); };
  e.onListItem = [this](const std::string& line) { NMFTP1ListItem(line); };
  e.onFailure = [this](Command c) { NMFTP1Failure(c); };
  e.onSuccess = [this](Command c) { NMFTP1Success(c); };
  // The window stays responsive (Abort) while a transfer runs.
  e.onBusy = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); };
}

void TFormFTP::FormCreate() {
  // setText fires textChanged, and without the flag every loaded value would be written straight
  // back.
  loading_ = true;
  MemoFTP->Clear();
  StatusBar1->SetPanelText(1, "Tx : 0");
  StatusBar1->SetPanelText(0, "Rx : 0 / 0");
  auto load = [](QLineEdit* edit, const SettingOfEdit& s) {
    const std::string stored = TFormRegistry::ReadString(s.name);
    // Empty counts as not stored: a user who clears the directory finds "public_html" there at the
    // next start.
    edit->setText(QString::fromStdString(stored.empty() ? s.def : stored));
  };
  load(EditFTPHost, kHost);
  load(EditFTPUserID, kUser);
  load(EditFTPFileName, kFileName);
  load(EditFTPDirectory, kDirectory);
  int keep = 1;
  // Without a stored flag the box stays checked, as the constructor left it. setChecked does not
  // emit clicked, so nothing is written back.
  if (TFormRegistry::ReadInteger("KeepFTPSettings", keep)) CheckBoxStoreFTPStuff->setChecked(keep != 0);
  // A password that older settings kept in clear moves to the secret store and
  // leaves the settings.
  std::string password;
  // The old setting takes precedence over the secret store: if it is there, its value replaces
  // what the store holds.
  const std::string legacy = TFormRegistry::ReadString(FtpPasswordSecret);
  if (!legacy.empty()) {
    password = legacy;
    Secrets().Store(FtpPasswordSecret, legacy);
    platform::registry::Key key;
    if (key.open(platform::registry::Root::CurrentUser, SettingsSubKey) == ERROR_SUCCESS)
      key.deleteValue(FtpPasswordSecret);
  } else if (auto kept = Secrets().Lookup(FtpPasswordSecret)) {
    password = *kept;
  }
  EditFTPPassword->setText(QString::fromStdString(password));
  loading_ = false;
}

void TFormFTP::Show() {
  show();
  raise();
}

// One line goes to three places: the third panel, the memo, and the still window's status bar if
// that window exists. The panels show the latest line, the memo keeps the sequence.
void TFormFTP::Log(const std::string& text) {
  StatusBar1->SetPanelText(2, text);
  MemoFTP->Add(text);
  if (FormSuperImage && FormSuperImage->StatusBarSuperImage)
    FormSuperImage->StatusBarSuperImage->SetPanelText(3, "FTP : " + text);
}

bool TFormFTP::eventFilter(QObject* watched, QEvent* event) {
  if (watched == LabelPassword && event->type() == QEvent::MouseButtonDblClick) {
    LabelPasswordDblClick();
    // True ends the handling of the double click here; all other events take the normal way.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Settings --------------------------------------------------------------------------------

void TFormFTP::EditFTPHostChange() {
  // Runs at every change of the text, so the setting follows each keystroke. With the box
  // unchecked the edit still serves for connecting, but the stored value stays at its last state.
  // The next three handlers work alike.
  if (!loading_ && CheckBoxStoreFTPStuff->isChecked())
    TFormRegistry::WriteString(kHost.name, EditFTPHost->text().toStdString());
}
void TFormFTP::EditFTPUserIDChange() {
  if (!loading_ && CheckBoxStoreFTPStuff->isChecked())
    TFormRegistry::WriteString(kUser.name, EditFTPUserID->text().toStdString());
}
void TFormFTP::EditFTPFileNameChange() {
  if (!loading_ && CheckBoxStoreFTPStuff->isChecked())
    TFormRegistry::WriteString(kFileName.name, EditFTPFileName->text().toStdString());
}
void TFormFTP::EditFTPDirectoryChange() {
  if (!loading_ && CheckBoxStoreFTPStuff->isChecked())
    TFormRegistry::WriteString(kDirectory.name, EditFTPDirectory->text().toStdString());
}

void TFormFTP::EditFTPPasswordChange() {
  // The same conditions as for the other edits, but the text goes to the secret store and not to
  // the registry.
  if (loading_ || !CheckBoxStoreFTPStuff->isChecked()) return;
  const std::string password = EditFTPPassword->text().toStdString();
  // An emptied field removes the secret instead of storing an empty one.
  const bool kept = password.empty() ? Secrets().Clear(FtpPasswordSecret)
                                     : Secrets().Store(FtpPasswordSecret, password);
  // This handler runs for each character typed, so the notice is limited to once per form;
  // otherwise the log would gain a line per keystroke.
  if (!kept && !passwordNoticeShown_) {
    passwordNoticeShown_ = true;
    Log("No secret service: the password is kept until the program ends.");
  }
}

void TFormFTP::CheckBoxStoreFTPStuffClick() {
  // Stores the flag alone. Values saved earlier are not erased, and texts typed while the box was
  // off are not saved until they change again.
  TFormRegistry::WriteInteger("KeepFTPSettings", CheckBoxStoreFTPStuff->isChecked() ? 1 : 0);
}

void TFormFTP::LabelPasswordDblClick() {
  // Showing the password in clear is reserved for the engineering access level; for others the
  // double click does nothing.
  if (TFormLockApp::GetAccessLevel() != EngineeringCode) return;
  EditFTPPassword->setEchoMode(EditFTPPassword->echoMode() == QLineEdit::Password
                                   ? QLineEdit::Normal
                                   : QLineEdit::Password);
}

// ---- Manual client ---------------------------------------------------------------------------

void TFormFTP::BitBtnConnectClick() {
  // One button for both directions. Its caption is changed by the connect and disconnect events,
  // so it follows the client's state and not the click.
  if (NMFTP1.Connected()) {
    NMFTP1.Disconnect();
    return;
  }
  // Blanks around the host are dropped; user ID and password are passed on exactly as typed, since
  // a blank may belong to them.
  NMFTP1.Host = EditFTPHost->text().trimmed().toStdString();
  NMFTP1.UserID = EditFTPUserID->text().toStdString();
  // A secret that is not stored becomes empty text, and FtpLoginPassword then returns the field
  // unchanged.
  NMFTP1.Password =
      FtpLoginPassword(EditFTPPassword->text().toStdString(),
                       Secrets().Lookup(FtpAliasSecret).value_or(""),
                       Secrets().Lookup(FtpAliasPasswordSecret).value_or(""));
  NMFTP1.Connect();  // the events have logged a failure
}

void TFormFTP::BitBtnNLIstClick() {
  if (!NMFTP1.Connected()) return;
  // Cleared before the request, because the names arrive one by one through NMFTP1ListItem while
  // the list is read.
  MemoFTP->Clear();
  NMFTP1.Nlist();
}

void TFormFTP::BitBtnChangeDirClick() {
  if (!NMFTP1.Connected()) return;
  std::string directory;
  // Nothing is sent when the user cancels the question.
  if (vcl::InputQuery("Change directory", "Directory name?", directory))
    NMFTP1.ChangeDir(directory);
}

void TFormFTP::BitBtnAbortClick() {
  // Can be clicked during a transfer because onBusy handles window events meanwhile.
  NMFTP1.Abort();
}

void TFormFTP::BitBtnClearClick() {
  MemoFTP->Clear();
}

void TFormFTP::MemoFTPDblClick() {
  MemoFTP->Clear();
}

// ---- Events ----------------------------------------------------------------------------------

void TFormFTP::NMFTP1Connect() {
  Log("Connected");
  BitBtnConnect->setText("Disconnect");
}

void TFormFTP::NMFTP1Disconnect() {
  Log("Disconnected");
  BitBtnConnect->setText("Connect");
}

void TFormFTP::NMFTP1Error(int number, const std::string& message) {
  Log("FTP Error(" + std::to_string(number) + ")" + message);
}

void TFormFTP::NMFTP1PacketSent() {
  // The counter is read from the client; the numbers passed with the event are dropped in Wire.
  StatusBar1->SetPanelText(1, "Tx : " + std::to_string(NMFTP1.BytesSent()));
}

void TFormFTP::NMFTP1PacketRecvd() {
  // Received and expected bytes, for example "Rx : 512 / 2048".
  StatusBar1->SetPanelText(0, "Rx : " + std::to_string(NMFTP1.BytesRecvd()) + " / " +
                                  std::to_string(NMFTP1.BytesTotal()));
}

void TFormFTP::NMFTP1TransactionStart() {
  Log("Transaction Start");
}

void TFormFTP::NMFTP1TransactionStop() {
  Log("Transaction Stop");
}

void TFormFTP::NMFTP1InvalidHost() {
  // This handler and the ones down to NMFTP1HostResolved just report. They neither disconnect nor
  // try again; the caller learns the outcome from the client's return value.
  Log("Invalid Host!");
}

void TFormFTP::NMFTP1AuthenticationFailed() {
  Log("Authentification Failed!");
}

void TFormFTP::NMFTP1AuthenticationNeeded() {
  Log("Authentification Needed!");
}

void TFormFTP::NMFTP1ConnectionFailed() {
  Log("Connection Failed!");
}

void TFormFTP::NMFTP1ConnectionRequired() {
  Log("Connection Required!");
}

void TFormFTP::NMFTP1HostResolved() {
  Log("Host resolved...");
}

void TFormFTP::NMFTP1ListItem(const std::string& line) {
  // Goes to the memo without Log, so a long listing does not overwrite the last message in the two
  // status bars.
  MemoFTP->Add(">> " + line);
}

void TFormFTP::NMFTP1Failure(Command command) {
  // Gives lines such as "Upload failure", with the word from FtpCommandText.
  Log(FtpCommandText(command) + " failure");
}

void TFormFTP::NMFTP1Success(Command command) {
  Log(FtpCommandText(command) + " success");
}

// ---- Upload ----------------------------------------------------------------------------------

bool TFormFTP::UploadFile(const std::string& localFile, const std::string& remoteName) {
  // Logs the reason, shows it in a message box and returns false, so each failing step can be a
  // single return. The box holds up the caller until it is closed.
  auto fail = [this](const std::string& text) {
    Log(text);
    vcl::MessageBox(text, vcl::kViewerCaption, vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST);
    return false;
  };
  // Checked before any traffic: the name must stay inside the directory chosen below and must not
  // carry control characters into a command.
  if (!platform::ftp::IsSafeRemoteName(remoteName))
    return fail("FTP upload refused: the remote file name \"" + remoteName +
                "\" holds a folder or a control character.");
  std::error_code ec;
  // The error_code form reports a missing file without throwing. The size is needed again for
  // Allocate.
  const auto size = std::filesystem::file_size(localFile, ec);
  if (ec) return fail("FTP upload failed: the file " + localFile + " does not exist.");
  // An open connection is used as it is, with the login it was made with; the edits for host, user
  // and password count only for a new one.
  if (!NMFTP1.Connected()) {
    NMFTP1.Host = EditFTPHost->text().trimmed().toStdString();
    NMFTP1.UserID = EditFTPUserID->text().toStdString();
    NMFTP1.Password = EditFTPPassword->text().toStdString();
    // Shows the name in the window. This fires EditFTPFileNameChange, which also stores it when
    // the settings are kept.
    EditFTPFileName->setText(QString::fromStdString(FtpFileNamePart(remoteName)));
    if (!NMFTP1.Connect())
      return fail("FTP upload failed: no connection to " + NMFTP1.Host + ".");
  }
  const std::string directory = EditFTPDirectory->text().toStdString();
  // An empty directory means no change: the file goes to wherever the session stands at that
  // moment.
  if (!directory.empty() && !NMFTP1.ChangeDir(directory)) {
    return fail("FTP upload failed: the directory " + directory + " could not be opened.");
  }
  NMFTP1.Mode(2);
  // The result is not looked at; whether the run succeeded is decided by Upload alone.
  NMFTP1.Allocate(size);
  const bool sent = NMFTP1.Upload(localFile, remoteName);
  // Ends the session in either case, even one the user had opened by hand. It comes before the
  // error message, so the connection is not held open while the box waits for an answer.
  if (NMFTP1.Connected()) NMFTP1.Disconnect();
  if (!sent) return fail("FTP upload of " + remoteName + " failed.");
  return true;
}
