// The engineering lock's password: its digest, the installation's digest file,
// and the lock window's buttons around a key click.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/frame/Unitlockapp.h"

namespace {

// Follows a typed password from its digest to the access level that a key click grants. The first
// test checks the digest and the digest file's parser on their own. The window tests install a
// digest file, create the forms, type into the lock window and read whether its two buttons are
// enabled; where the click matters, they then call its handler and read the access level. The file
// can lie in the install folder or in its data subfolder, so the cases clear both.
TEST(EngineeringPassword, DigestAndDigestFile) {
  // The first 8 hex digits `sha256sum` prints.
  EXPECT_EQ(PasswordDigest("5903718"), 0xfd91e235u);
  EXPECT_EQ(PasswordDigest(""), 0xe3b0c442u);
  EXPECT_EQ(PasswordDigest("abc"), 0xba7816bfu);

  const struct {
    const char* content;
    // The optional keeps a digest of zero apart from no digest: "00000000" gives 0u, while an
    // empty or malformed file gives nullopt.
    std::optional<std::uint32_t> digest;
  } files[] = {
      {"fd91e235\n", 0xfd91e235u},
      {"fd91e235", 0xfd91e235u},
      {"# comment\n\n  FD91E235 \r\n# more\n", 0xfd91e235u},
      {"00000000\n", 0u},
      {"", std::nullopt},
      {"# only a comment\n", std::nullopt},
      {"fd91e23\n", std::nullopt},
      {"fd91e2355\n", std::nullopt},
      {"fd91e23g\n", std::nullopt},
      {"0xfd91e2\n", std::nullopt},
      {"fd91 e235\n", std::nullopt},
      {"-d91e235\n", std::nullopt},
      {"fd91e235\nfd91e235\n", std::nullopt},  // two digests: none
      {"5903718\n", std::nullopt},             // a password, not a digest
  };
  for (const auto& f : files)
    EXPECT_EQ(ParsePasswordDigest(f.content), f.digest) << f.content;
}

class EngineeringLockTest : public ViewerFixture {
 protected:
  // The key and flush buttons as the window shows them after typing `text`.
  static bool Accepts(const std::string& text) {
    // QLineEdit signals a change only when the text differs. Going through text + "x" forces a
    // change to the final text even if the field already held it, as with the empty text in a new
    // window.
    FormLockApp->EditPassword->setText(QString::fromStdString(text) + "x");
    FormLockApp->EditPassword->setText(QString::fromStdString(text));
    const bool key = FormLockApp->BitBtnKey->isEnabled();
    // The two buttons must agree; a mismatch is reported here, and the caller still gets the key
    // button's state.
    EXPECT_EQ(FormLockApp->BitBtn1->isEnabled(), key) << text;
    return key;
  }
  // remove_all also deletes a folder of that name, which one case creates, and accepts that
  // nothing is there.
  void RemoveDigestFiles() {
    std::filesystem::remove_all(dir_ / "install" / PasswordDigestFile);
    std::filesystem::remove_all(dir_ / "install" / "data" / PasswordDigestFile);
  }
  // Writes the text as given, so a case can install a file that holds no valid digest.
  void WriteDigestFile(const std::string& content) {
    std::ofstream(dir_ / "install" / PasswordDigestFile) << content;
  }
};

TEST_F(EngineeringLockTest, PasswordIsTheOneWhoseDigestTheInstallationHolds) {
  // The forms are created once, before any case installs its file. The cases can pass only if the
  // digest is looked up again after that, not kept from the window's creation.
  CreateForms();
  const struct {
    const char* what;
    std::function<void()> install;
    const char* typed;
    bool opens;
  } cases[] = {
      {"shipped password", [this] { InstallEngineeringPassword("5903718"); }, "5903718",
       true},
      {"one more character", [this] { InstallEngineeringPassword("5903718"); },
       "59037180", false},
      {"empty field", [this] { InstallEngineeringPassword("5903718"); }, "", false},
      {"another password", [this] { InstallEngineeringPassword("s3cret pass"); },
       "s3cret pass", true},
      {"the code under another password",
       [this] { InstallEngineeringPassword("s3cret pass"); }, "5903718", false},
      {"in data/", [this] { InstallEngineeringPassword("data pass", "data"); },
       "data pass", true},
      {"the folder's own file first",
       [this] {
         // Both places hold a file here. The password of data/ is refused because the file
         // directly in the install folder takes precedence.
         InstallEngineeringPassword("data pass", "data");
         InstallEngineeringPassword("root pass");
       },
       "data pass", false},
      {"no file", [] {}, "5903718", false},
      {"no file, empty field", [] {}, "", false},
      {"no digest in the file", [this] { WriteDigestFile("5903718\n"); }, "5903718", false},
      {"a folder by the name",
       [this] { std::filesystem::create_directories(dir_ / "install" / PasswordDigestFile); },
       "5903718", false},
  };
  for (const auto& c : cases) {
    // A file left by the previous case could otherwise decide this one.
    RemoveDigestFiles();
    c.install();
    EXPECT_EQ(Accepts(c.typed), c.opens) << c.what;
  }

  // The file the suite ships holds the digest of the password it always had.
  const char* source = std::getenv("QUENFOR_TEST_SOURCE_DIR");
  // The last case leaves a folder under the file's name in install/. Clearing both places makes
  // the copy in data/ the only candidate, and copy_file would fail on an existing target.
  RemoveDigestFiles();
  std::filesystem::copy_file(std::string(source ? source : ".") + "/data/" + PasswordDigestFile,
                             dir_ / "install" / "data" / PasswordDigestFile);
  EXPECT_TRUE(Accepts("5903718"));
  FormLockApp->BitBtnKeyClick();
  EXPECT_EQ(TFormLockApp::GetAccessLevel(), int(EngineeringCode));
}

TEST_F(EngineeringLockTest, EngineeringCodeSettingLeavesThePassword) {
  InstallEngineeringPassword("5903718");
  // The setting changes the level a key click grants, not the password: typing 4242 is refused,
  // while the installed password opens the lock at level 4242.
  TFormRegistry::WriteInteger("EngineeringCode", 4242);
  CreateForms();
  EXPECT_FALSE(Accepts("4242"));
  EXPECT_TRUE(Accepts("5903718"));
  FormLockApp->BitBtnKeyClick();
  EXPECT_EQ(TFormLockApp::GetAccessLevel(), 4242);
}

// The emptied field after a key click leaves both buttons disabled, also when
// it was empty already (the lock of a run that started open).
TEST_F(EngineeringLockTest, KeyClickLeavesBothButtonsDisabled) {
  InstallEngineeringPassword("5903718");
  // The stored value encodes the engineering level, so the window created next starts open, with
  // an empty field and an enabled key button.
  TFormRegistry::WriteInteger("ZentheXKey", EncodeAccessLevel(DefaultEngineeringCode));
  CreateForms();
  auto* lock = FormLockApp;
  ASSERT_TRUE(lock->OpenShown());
  ASSERT_TRUE(lock->EditPassword->text().isEmpty());
  ASSERT_TRUE(lock->BitBtnKey->isEnabled());

  // Clearing a field that is already empty makes QLineEdit signal nothing, so the buttons must
  // become disabled without the help of a text change.
  lock->BitBtnKeyClick();  // lock with the empty field
  EXPECT_NE(TFormLockApp::GetAccessLevel(), int(EngineeringCode));
  EXPECT_FALSE(lock->OpenShown());
  EXPECT_EQ(lock->Label1->text().toStdString(), "Closed");
  EXPECT_FALSE(lock->BitBtnKey->isEnabled());
  EXPECT_FALSE(lock->BitBtn1->isEnabled());

  // The same handler now goes the other way, from closed to open. The field is emptied again, so
  // the buttons end up disabled although the lock is open, unlike at the start of the test.
  lock->EditPassword->setText("5903718");
  lock->BitBtnKeyClick();  // unlock with the password
  EXPECT_EQ(TFormLockApp::GetAccessLevel(), int(EngineeringCode));
  EXPECT_TRUE(lock->OpenShown());
  EXPECT_EQ(lock->Label1->text().toStdString(), "Open");
  EXPECT_TRUE(lock->EditPassword->text().isEmpty());
  EXPECT_FALSE(lock->BitBtnKey->isEnabled());
  EXPECT_FALSE(lock->BitBtn1->isEnabled());
}

}  // namespace
