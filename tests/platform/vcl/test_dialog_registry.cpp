// A file dialog that lists the folder of the settings database leaves the
// process's locks on the database in place: another process that opens and
// closes the database afterwards neither hides this process's later writes
// nor loses its own when this process closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/vcl/Dialogs.h"
#include "tests/support/RunProgram.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr int kGenerousMs = 120000;
const char* const kKey = "HKCU\\Software\\Quenfor";

bool PumpUntil(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

quenfor::test::ProgramResult Tool(std::vector<std::string> args) {
  args.insert(args.begin(), QUENFOR_REG_TOOL);
  return quenfor::test::RunProgram(args);
}

// The value as the tool reads it, or nothing when it finds none.
std::optional<std::string> ReadOutside(const std::string& name) {
  const auto r = Tool({"query", kKey, "/v", name});
  if (r.status != 0) return std::nullopt;
  const std::string marker = "REG_SZ    ";
  const auto at = r.out.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto end = r.out.find('\n', at);
  return r.out.substr(at + marker.size(), end - at - marker.size());
}

class DialogBesideRegistry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_vcl_dialog_registry";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quenfor-dialog-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    if (const char* v = std::getenv("QUENFOR_REGISTRY")) saved_ = v;
    ::setenv("QUENFOR_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
    reg::reset();
  }
  void TearDown() override {
    reg::reset();
    if (saved_)
      ::setenv("QUENFOR_REGISTRY", saved_->c_str(), 1);
    else
      ::unsetenv("QUENFOR_REGISTRY");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Opens the suite's file dialog on `folder` and waits until its model has
  // listed every file there with its type and icon, as its view shows them.
  static void ListInFileDialog(const std::string& folder, std::size_t files) {
    bool listed = false;
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, &listed, &folder, files] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      timer->stop();
      timer->deleteLater();
      auto* model = dialog->findChild<QFileSystemModel*>();
      if (model) {
        const QModelIndex root = model->index(QString::fromStdString(folder));
        listed = PumpUntil([&] {
          if (model->canFetchMore(root)) model->fetchMore(root);
          if (std::size_t(model->rowCount(root)) < files) return false;
          for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex i = model->index(row, 0, root);
            model->data(i, Qt::DecorationRole);
            if (model->type(i).isEmpty()) return false;
          }
          return true;
        });
      }
      dialog->reject();
    });
    timer->start();
    vcl::FileDialog dialog;
    dialog.kind = vcl::FileDialog::Kind::Open;
    dialog.initialDir = folder;
    dialog.filter = "All files (*.*)|*";
    EXPECT_FALSE(dialog.Execute());
    EXPECT_TRUE(listed) << "the dialog did not list " << folder;
  }

  std::string dir_;
  std::optional<std::string> saved_;
};

TEST_F(DialogBesideRegistry, ListingTheDatabaseFolderKeepsTheDatabaseShared) {
  ASSERT_EQ(reg::writeString(reg::Root::CurrentUser, "Software\\Quenfor", "Before", "1"),
            ERROR_SUCCESS);
  for (const char* suffix : {"", "-wal", "-shm"})
    ASSERT_TRUE(fs::exists(dir_ + "/registry.db" + suffix)) << suffix;
  ListInFileDialog(dir_, 3);

  // Another process opens and closes the database.
  ASSERT_EQ(ReadOutside("Before"), std::optional<std::string>("1"));
  // This process's write reaches it.
  ASSERT_EQ(reg::writeString(reg::Root::CurrentUser, "Software\\Quenfor", "After", "2"),
            ERROR_SUCCESS);
  EXPECT_EQ(ReadOutside("After"), std::optional<std::string>("2"));
  // Its write survives this process closing the database.
  ASSERT_EQ(Tool({"add", kKey, "/v", "Outside", "/d", "3", "/f"}).status, 0);
  reg::reset();
  EXPECT_EQ(ReadOutside("Outside"), std::optional<std::string>("3"));
  EXPECT_EQ(ReadOutside("After"), std::optional<std::string>("2"));
  std::string value;
  EXPECT_EQ(reg::readString(reg::Root::CurrentUser, "Software\\Quenfor", "Outside", &value),
            ERROR_SUCCESS);
  EXPECT_EQ(value, "3");
}

}  // namespace
