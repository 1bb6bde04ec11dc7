// Each test gets its own registry database in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace regtest {

namespace fs = std::filesystem;
using namespace platform::registry;

// Points the store at a database below a new temporary folder before each test; afterwards it puts
// the environment back and deletes the folder.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quenfor-reg-XXXXXX").string();
    // mkdtemp writes the folder's final name over the six X in place, so it needs a writable
    // string, and dir_ is taken from it only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // An unset variable is kept as nullopt, so that TearDown unsets it again instead of leaving it
    // set to an empty text.
    for (const char* name : {"QUENFOR_REGISTRY", "XDG_CONFIG_HOME", "HOME"})
      if (const char* v = getenv(name))
        saved_.emplace_back(name, v);
      else
        saved_.emplace_back(name, std::nullopt);
    db_ = dir_ + "/config/registry.db";
    setenv("QUENFOR_REGISTRY", db_.c_str(), 1);
    reset();
    clearInjectedFailures();
  }
  void TearDown() override {
    reset();
    clearInjectedFailures();
    for (const auto& [name, value] : saved_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    fs::remove_all(dir_);
  }

  static std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

  // Every key below root\path with its values, in enumeration order, as text
  // lines that keep every byte.
  static std::vector<std::string> dump(Root root, const std::string& path) {
    std::vector<std::string> out;
    dumpInto(root, path, "", out);
    return out;
  }

  std::string dir_;
  std::string db_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;

 private:
  // Walks depth first. rel is the path as printed and starts empty, so the top key's line is "key
  // " with nothing after it. A key that can't be opened gives a "missing" line, which lets two
  // dumps be compared even when the key is absent.
  static void dumpInto(Root root, const std::string& path, const std::string& rel,
                       std::vector<std::string>& out) {
    Key key;
    if (key.open(root, path) != ERROR_SUCCESS) {
      out.push_back("missing " + rel);
      return;
    }
    out.push_back("key " + rel);
    for (DWORD i = 0;; ++i) {
      char name[1024];
      DWORD nameSize = sizeof name, type = 0, dataSize = 0;
      // The null buffer asks for the size only; the bytes come from queryValue below, whatever
      // their length.
      LONG rc = key.enumValue(i, name, &nameSize, &type, nullptr, &dataSize);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      std::vector<std::uint8_t> data;
      EXPECT_EQ(key.queryValue(std::string_view(name, nameSize), &type, &data), ERROR_SUCCESS);
      out.push_back("value " + std::string(name, nameSize) + " type " + std::to_string(type) +
                    " data " + std::string(data.begin(), data.end()));
    }
    for (DWORD i = 0;; ++i) {
      std::string sub;
      if (key.enumKey(i, &sub) != ERROR_SUCCESS) break;
      dumpInto(root, path + "\\" + sub, rel + "\\" + sub, out);
    }
  }
};

}  // namespace regtest
