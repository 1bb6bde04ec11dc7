// A fresh settings database and a dialog responder for every test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/registry/Registry.h"
#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Unitregistry.h"

// Gives each test its own temporary folder with a settings database in it, and undoes the
// process-wide state afterwards. SetUp points QUENFOR_REGISTRY at that folder before it resets the
// registry layer, and TearDown resets the layer again before the folder is deleted. The helpers
// read and write test files or inspect what a test left behind.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quenfor-frame-XXXXXX").string();
    // mkdtemp fills in the six X's in place, so pattern names the real folder only after this
    // call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("QUENFOR_REGISTRY", (dir_ / "registry.db").c_str(), 1);
    platform::registry::reset();
    vcl::InstallResponder({});
  }
  void TearDown() override {
    vcl::RemoveResponder();
    platform::registry::clearInjectedFailures();
    platform::registry::reset();
    std::filesystem::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static std::string readFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void writeFile(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }

  // Number of values directly under the settings key (0 when it is missing).
  static DWORD settingsValueCount() {
    platform::registry::Key key;
    if (key.open(platform::registry::Root::CurrentUser, SettingsSubKey) != ERROR_SUCCESS) return 0;
    DWORD n = 0;
    key.countValues(&n);
    return n;
  }

  // Files in the test folder other than the database.
  std::size_t strayFiles() const {
    std::size_t n = 0;
    // rfind from position 0 can match only a prefix, so registry.db-journal is skipped just like
    // registry.db.
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string().rfind("registry.db", 0) != 0) ++n;
    return n;
  }

  std::filesystem::path dir_;
};
