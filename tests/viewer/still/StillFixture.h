// A Qt application for the whole program, and a fixture with its own settings
// database, temporary folder and message responder for every test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/imagefiles/ImageLibraries.h"
#include "platform/registry/Registry.h"
#include "platform/vcl/Dialogs.h"

namespace stilltest {

inline QApplication* App() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// B, G, R test image: three different gradients, so an exchange of B and R
// shows.
inline std::vector<std::uint8_t> TestImage(int width, int height) {
  std::vector<std::uint8_t> img(std::size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &img[(std::size_t(y) * width + x) * 3];
      p[0] = std::uint8_t(x * 255 / (width > 1 ? width - 1 : 1));
      p[1] = std::uint8_t(y * 255 / (height > 1 ? height - 1 : 1));
      p[2] = std::uint8_t((x + y) * 255 / (width + height));
    }
  return img;
}

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program whose arguments are our own temporary paths.
inline ToolResult RunTool(const std::string& dir, const std::vector<std::string>& argv) {
  std::string cmd;
  for (const auto& a : argv) cmd += "'" + a + "' ";
  const std::string out = dir + "/tool.out", err = dir + "/tool.err";
  cmd += ">'" + out + "' 2>'" + err + "'";
  ToolResult r;
  const int status = std::system(cmd.c_str());
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto o = ReadFile(out), e = ReadFile(err);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  return r;
}

class StillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenfor-still-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    setenv("QUENFOR_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
    platform::registry::reset();
    platform::imagefiles::resetTestHooks();
    vcl::ClearRecordedMessages();
    vcl::InstallResponder({});
  }
  void TearDown() override {
    vcl::RemoveResponder();
    vcl::ClearRecordedMessages();
    platform::imagefiles::resetTestHooks();
    platform::registry::reset();
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The files in the test folder other than the settings database.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string n = e.path().filename();
      if (n.rfind("registry.db", 0) != 0 && n.rfind("tool.", 0) != 0) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs fn once the next modal loop is running.
  static void WhenModal(std::function<void()> fn) { QTimer::singleShot(0, std::move(fn)); }

  std::string dir_;
};

}  // namespace stilltest
