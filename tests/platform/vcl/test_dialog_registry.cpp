// A folder list that shows the folder of the settings database leaves the
// process's locks on the database in place: another process that opens and
// closes the database afterwards neither hides this process's later writes
// nor loses its own when this process closes. The lists: the suite's file
// dialog, a file-name completer in a dialog (as the print dialog has), and a
// file dialog that Qt opens by itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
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
#include "tests/support/PumpUntil.h"
#include "tests/support/RunProgram.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

const char* const kKey = "HKCU\\Software\\Quenfor";

using test_support::PumpUntil;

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

bool WriteHere(const char* name, const char* value) {
  return reg::writeString(reg::Root::CurrentUser, "Software\\Quenfor", name, value) ==
         ERROR_SUCCESS;
}

// Once the next modal dialog is up: waits until its folder list has listed
// every file of `folder` with its type and icon, as a view shows them, then
// closes the dialog. `listed` tells whether it did.
void ListWhenShown(const std::string& folder, std::size_t files, bool& listed) {
  listed = false;
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, &listed, folder, files] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    if (auto* model = dialog->findChild<QFileSystemModel*>()) {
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
    if (const char* v = std::getenv("QUENFOR_REGISTRY")) saved_ = v;
  }
  void TearDown() override {
    reg::reset();
    if (saved_)
      ::setenv("QUENFOR_REGISTRY", saved_->c_str(), 1);
    else
      ::unsetenv("QUENFOR_REGISTRY");
    for (const auto& dir : dirs_) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }
  // A database of its own in a fresh folder; gives the folder.
  std::string FreshDatabase() {
    reg::reset();
    std::string tmpl = (fs::temp_directory_path() / "quenfor-dialog-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    dirs_.push_back(tmpl);
    ::setenv("QUENFOR_REGISTRY", (tmpl + "/registry.db").c_str(), 1);
    return tmpl;
  }

  std::optional<std::string> saved_;
  std::vector<std::string> dirs_;
};

TEST_F(DialogBesideRegistry, ListingTheDatabaseFolderKeepsTheDatabaseShared) {
  const struct {
    const char* name;
    std::function<void(const std::string& folder)> list;
  } lists[] = {
      {"the suite's file dialog",
       [](const std::string& folder) {
         vcl::FileDialog dialog;
         dialog.kind = vcl::FileDialog::Kind::Open;
         dialog.initialDir = folder;
         dialog.filter = "All files (*.*)|*";
         EXPECT_FALSE(dialog.Execute());
       }},
      {"a file-name completer in a dialog",
       [](const std::string& folder) {
         QDialog dialog;
         auto* edit = new QLineEdit(&dialog);
         auto* model = new QFileSystemModel(edit);
         model->setRootPath(QString::fromStdString(folder));
         edit->setCompleter(new QCompleter(model, edit));
         vcl::ExecModal(&dialog);
       }},
      {"a file dialog of Qt's own",
       [](const std::string& folder) {
         vcl::ListFilesByName(true);  // as the viewer does
         QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open"),
                                      QString::fromStdString(folder));
       }},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(l.name);
    const std::string folder = FreshDatabase();
    ASSERT_TRUE(WriteHere("Before", "1"));
    for (const char* suffix : {"", "-wal", "-shm"})
      ASSERT_TRUE(fs::exists(folder + "/registry.db" + suffix)) << suffix;
    bool listed = false;
    ListWhenShown(folder, 3, listed);
    l.list(folder);
    EXPECT_TRUE(listed) << "nothing listed " << folder;

    // Another process opens and closes the database.
    ASSERT_EQ(ReadOutside("Before"), std::optional<std::string>("1"));
    // This process's write reaches it.
    ASSERT_TRUE(WriteHere("After", "2"));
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
}

}  // namespace
