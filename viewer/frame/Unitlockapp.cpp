/*
 * Keeps the engineering lock: it encodes the stored access level, checks a typed password against
 * the digest file, runs the lock window and adapts the main menu. Typing runs PasswordMatches,
 * which enables the two buttons; the key button then writes the new level to the registry setting
 * and has the main window apply it. The setting is the shared state, since both GetAccessLevel and
 * ApplyAccessLevelMenus read it afresh. It therefore has to be written before the menus are
 * updated.
 */
#include "viewer/frame/Unitlockapp.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <bit>
#include <charconv>
#include <fstream>

#include "viewer/frame/Toolicons.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/ViewerMenus.h"

TFormLockApp* FormLockApp = nullptr;

namespace {

constexpr std::uint32_t kMix = 0x6D2B79F5u;
constexpr std::uint32_t kMultiplier = 0x9E3779B1u;  // odd: invertible modulo 2^32

// Needs an odd argument, since an even number has no inverse modulo 2^32. An odd number times
// itself is 1 modulo 8, so the start value has 3 correct bits; the steps give 6, 12, 24, 48, so
// five of them cover 32 bits with one to spare.
constexpr std::uint32_t InverseOf(std::uint32_t odd) {
  std::uint32_t x = odd;  // Newton's iteration doubles the correct bits each step
  for (int i = 0; i < 5; ++i) x *= 2u - odd * x;
  return x;
}
static_assert(kMultiplier * InverseOf(kMultiplier) == 1u);

}  // namespace

// A stored 0 falls back to the default, because an engineering code equal to LockedCode would make
// a closed lock look open.
int ReadEngineeringCode() {
  const int code = TFormRegistry::ReadIntegerDef("EngineeringCode", DefaultEngineeringCode);
  return code == LockedCode ? DefaultEngineeringCode : code;
}

// Each step can be undone: XOR with a constant, rotation, multiplication by an odd number, and
// folding the upper half into the lower. Unsigned arithmetic keeps the overflow of the product
// well defined. Changing a constant or a step makes levels stored earlier decode to something
// else.
std::int32_t EncodeAccessLevel(std::int32_t code) {
  std::uint32_t u = std::uint32_t(code) ^ kMix;
  u = std::rotl(u, 11);
  u *= kMultiplier;
  u ^= u >> 16;
  return std::int32_t(u);
}

// Undoes the steps of EncodeAccessLevel in reverse order. The fold is its own inverse: it leaves
// the upper 16 bits alone, so XORing them into the lower half a second time cancels the first.
std::int32_t DecodeAccessLevel(std::int32_t stored) {
  std::uint32_t u = std::uint32_t(stored);
  u ^= u >> 16;
  u *= InverseOf(kMultiplier);
  u = std::rotr(u, 11);
  return std::int32_t(u ^ kMix);
}

std::uint32_t PasswordDigest(std::string_view text) {
  const QByteArray hash = QCryptographicHash::hash(
      QByteArrayView(text.data(), qsizetype(text.size())), QCryptographicHash::Sha256);
  std::uint32_t digest = 0;
  // Hash bytes 12 34 56 78 give 0x12345678. The cast keeps a byte of 0x80 or more from being
  // sign-extended over the bytes before it.
  for (int i = 0; i < 4; ++i) digest = digest << 8 | std::uint8_t(hash[i]);
  return digest;
}

std::optional<std::uint32_t> ParsePasswordDigest(std::string_view content) {
  std::optional<std::uint32_t> digest;
  while (!content.empty()) {
    // Without a further newline the rest of the text is the last line, and the content becomes
    // empty to end the loop.
    const auto end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    std::uint32_t value = 0;
    const auto [at, error] = std::from_chars(line.data(), line.data() + line.size(), value, 16);
    // Refuses a second digest line, a length other than 8 and a parse that stops early: "12g45678"
    // ends at the "g". Eight hex digits always fit 32 bits.
    if (digest || line.size() != 8 || error != std::errc() || at != line.data() + line.size())
      return std::nullopt;
    digest = value;
  }
  return digest;
}

std::optional<std::uint32_t> ExpectedPasswordDigest() {
  const std::string path = InstallationDataFile(PasswordDigestFile);
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  constexpr std::streamsize kMaxBytes = 4096;  // a digest and a few comment lines
  std::string content(std::size_t(kMaxBytes) + 1, '\0');
  // Asks for one byte more than the limit, so a file of exactly 4096 bytes passes and a longer one
  // is noticed. A shorter file sets the stream's end and fail flags, which is why just bad()
  // counts as an error.
  in.read(content.data(), kMaxBytes + 1);
  if (in.bad() || in.gcount() > kMaxBytes) return std::nullopt;
  content.resize(std::size_t(in.gcount()));
  return ParsePasswordDigest(content);
}

// Reads the digest file at each call, so a replaced file counts from the next typed character.
// Without an expected digest the answer is false.
bool PasswordMatches(std::string_view text) {
  const std::optional<std::uint32_t> expected = ExpectedPasswordDigest();
  return expected && PasswordDigest(text) == *expected;
}

int TFormLockApp::GetAccessLevel() {
  int stored = 0;
  if (!TFormRegistry::ReadInteger("ZentheXKey", stored)) return LockedCode;
  return DecodeAccessLevel(stored);
}

TFormLockApp::TFormLockApp(QWidget* parent) : QDialog(parent) {
  setObjectName("FormLockApp");
  setWindowTitle("Restricted Engineering");
  setWindowFlags(Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(190, 125);
  auto* grid = new QGridLayout(this);
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(ToolIcon("lock-closed").pixmap(32, 32));
  Image2 = new QLabel(this);
  Image2->setObjectName("Image2");
  Image2->setPixmap(ToolIcon("lock-open").pixmap(32, 32));
  Label1 = new QLabel("Closed", this);
  Label1->setObjectName("Label1");
  EditPassword = new QLineEdit(this);
  EditPassword->setObjectName("EditPassword");
  EditPassword->setEchoMode(QLineEdit::Password);
  EditPassword->setStyleSheet("lineedit-password-character: 35");  // '#'
  BitBtnKey = new QPushButton(ToolIcon("key"), QString(), this);
  BitBtnKey->setObjectName("BitBtnKey");
  BitBtnKey->setToolTip("Unlock / Lock");
  BitBtn1 = new QPushButton(ToolIcon("flush"), QString(), this);
  BitBtn1->setObjectName("BitBtn1");
  BitBtn1->setToolTip("Flush registry");
  CheckBoxAutoClear = new QCheckBox("Clear", this);
  CheckBoxAutoClear->setObjectName("CheckBoxAutoClear");
  CheckBoxAutoClear->setChecked(true);
  CheckBoxAutoClear->hide();
  grid->addWidget(Image1, 0, 0);
  grid->addWidget(Image2, 0, 0);
  grid->addWidget(Label1, 0, 1);
  grid->addWidget(EditPassword, 1, 0, 1, 3);
  grid->addWidget(BitBtnKey, 0, 2);
  grid->addWidget(BitBtn1, 2, 2);
  QObject::connect(EditPassword, &QLineEdit::textChanged, [this] { EditPasswordChange(); });
  QObject::connect(BitBtnKey, &QPushButton::clicked, [this] { BitBtnKeyClick(); });
  // The filter acts on the press and swallows it, so the button does not go on to a click of its
  // own.
  BitBtn1->installEventFilter(this);  // any mouse button runs it
  FormCreate();
}

void TFormLockApp::ShowPicture(bool open) {
  openShown_ = open;
  Image1->setVisible(!open);
  Image2->setVisible(open);
  Label1->setText(open ? "Open" : "Closed");
}

// An open lock enables both buttons at once: closing it again needs no password.
void TFormLockApp::FormCreate() {
  ShowPicture(GetAccessLevel() == EngineeringCode);
  BitBtnKey->setEnabled(openShown_);
  BitBtn1->setEnabled(openShown_);
}

void TFormLockApp::EditPasswordChange() {
  const bool match = PasswordMatches(EditPassword->text().toStdString());
  BitBtnKey->setEnabled(match);
  BitBtn1->setEnabled(match);
}

void TFormLockApp::BitBtnKeyClick() {
  if (openShown_) {
    TFormRegistry::WriteInteger("ZentheXKey", EncodeAccessLevel(LockedCode));
  } else if (PasswordMatches(EditPassword->text().toStdString())) {
    TFormRegistry::WriteInteger("ZentheXKey", EncodeAccessLevel(EngineeringCode));
  }
  ShowPicture(!openShown_);
  if (CheckBoxAutoClear->isChecked()) {
    // An empty field changes nothing and signals nothing: disable here.
    EditPassword->clear();
    BitBtnKey->setEnabled(false);
    BitBtn1->setEnabled(false);
  }
  // Runs after the write above, because the menus are set from the stored level.
  if (FormMain) FormMain->ApplyAccessLevelMenus();
  close();
}

void TFormLockApp::BitBtn1MouseDown() {
  if (FormMain) FormMain->Flushregistry1Click();
  TFormRegistry::WriteInteger("CameraMDI", 1);
  close();
}

bool TFormLockApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == BitBtn1 && event->type() == QEvent::MouseButtonPress && BitBtn1->isEnabled()) {
    BitBtn1MouseDown();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// ---- The main window's menus for the access level ---------------------------------------------

namespace {
void Show(QAction* item, bool visible) {
  if (item) item->setVisible(visible);
}
void Enable(QAction* item, bool enabled) {
  if (item) item->setEnabled(enabled);
}
QAction* ActionOf(QMenu* menu) {
  return menu ? menu->menuAction() : nullptr;
}
// Gives a key that two items of hidden menus share to `to`: `from` stays in its
// menu, where the key does not reach it.
void RouteSharedKey(QWidget* window, QAction* from, QAction* to) {
  if (!from || !to) return;
  window->removeAction(from);
  window->addAction(to);
}
}  // namespace

// First sets the state of a closed lock and then, at the engineering level, opens the items on top
// of it. It can therefore be called again after each change of the lock.
void TFormMain::ApplyAccessLevelMenus() {
  // Items of features built elsewhere are found by name; a missing one is skipped.
  auto named = [this](const char* name) { return findChild<QAction*>(name); };
  QAction* const JPEG2k1 = named("JPEG2k1");
  QAction* const Grabnonthreaded1 = named("Grabnonthreaded1");
  QAction* const Saveintermediatefiles1 = named("Saveintermediatefiles1");
  QAction* const CalibrateCameraFast1 = named("CalibrateCameraFast1");
  QAction* const HelpFile = named("HelpFile");
  QAction* const CalibrateCamera2 = named("CalibrateCamera2");
  // Alt+Backspace is "Who"'s and the engineering override "3 Images x2"'s: the
  // override has it while the Engineering menu is enabled.
  QAction* const Override3Images = named("QVLOW2HIGHIMG3B1");
  // The closed state gives the key to Who1; the engineering branch below hands it over to the
  // override.
  RouteSharedKey(this, Override3Images, Who1);
  Show(EEPROM1, false);
  for (QAction* item : {JPEG2k1, Grabnonthreaded1, Saveintermediatefiles1}) Enable(item, false);
  Show(ActionOf(Enginnering1), false);
  EnableMenu(Enginnering1, false);
  Show(ActionOf(Calibrate1), false);
  if (TFormLockApp::GetAccessLevel() != EngineeringCode) return;
  Enable(CalibrateCameraFast1, true);
  Show(ActionOf(Tools1), true);
  Enable(HelpFile, true);
  Show(EEPROM1, true);
  Enable(FPGA1, true);
  for (QAction* item : {JPEG2k1, Grabnonthreaded1, Saveintermediatefiles1}) Enable(item, true);
  Show(ActionOf(Enginnering1), true);
  EnableMenu(Enginnering1, true);
  RouteSharedKey(this, Who1, Override3Images);
  Show(ActionOf(Calibrate1), true);
  for (QAction* item : {CalibrateCamera2, Swapfile1, Bayer1, None2}) Show(item, true);
}
