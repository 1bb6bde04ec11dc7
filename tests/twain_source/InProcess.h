// The TWAIN layer linked into the test program: DS_Entry is called directly,
// with the source window the test makes, in folders of the test's own (the
// current folder, the private folder and the settings database).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "twain_source/Twainsource.h"
#include "twain_source/Udsheadless.h"

// The window CreateSourceWindow makes next; a plain headless one when unset.
extern std::function<std::unique_ptr<TSourceWindow>()> MakeTestWindow;

// An image whose every byte tells where it is: rows of distinct values, and
// for 8 bits or fewer a colour table of the given kind (grey or coloured).
inline TDibBitmap Gradient(int width, int height, unsigned bits, bool greyTable = true) {
  TDibBitmap b;
  b.Create(width, height, bits);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = b.Row(y);
    for (std::uint64_t i = 0; i < b.RowBytes(); ++i) row[i] = std::uint8_t(y * 7 + i * 13 + 1);
  }
  if (!greyTable && !b.PaletteData().empty()) b.PaletteData()[4] = 200;  // entry 1 made blue
  return b;
}

class InProcessSource : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenfor-ds-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    oldDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    for (const char* name : {"XDG_RUNTIME_DIR", "QUENFOR_REGISTRY", "QVXDIR"})
      saved_.emplace_back(name, std::getenv(name) ? std::getenv(name) : "");
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("QUENFOR_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
    unsetenv("QVXDIR");
    platform::registry::reset();
    app_.Id = 41;
    // A freshly loaded layer for every test.
    ASSERT_NE(TWAINSource, nullptr);
    void* instance = TWAINSource->Instance;
    DllEntryPoint(instance, DllProcessDetach, nullptr);
    DllEntryPoint(instance, DllProcessAttach, nullptr);
    ASSERT_NE(TWAINSource, nullptr);
  }
  void TearDown() override {
    if (TWAINSource && TWAINSource->State >= 400) {
      TW_IDENTITY ds{};
      DS_Entry(&app_, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &ds);
    }
    MakeTestWindow = nullptr;
    platform::registry::reset();
    std::filesystem::current_path(oldDir_);
    for (const auto& [name, value] : saved_)
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }

  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return DS_Entry(&app_, dg, dat, msg, data);
  }
  TW_UINT16 Condition() {
    TW_STATUS s{};
    DS_Entry(&app_, DG_CONTROL, DAT_STATUS, MSG_GET, &s);
    return s.ConditionCode;
  }
  void Open() {
    TW_IDENTITY ds{};
    ds.Id = 42;
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &ds), TWRC_SUCCESS);
  }
  void Enable(bool showUI = true) {
    TW_USERINTERFACE ui{};
    ui.ShowUI = showUI;
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  }
  // Open, enabled, with the image in the window and the transfer ready (state 6).
  void Ready(TDibBitmap image) {
    Open();
    Enable(true);
    FormSource->SetSourceBitmap(std::move(image));
    TWAINSource->OnNotifyXferReady();
    ASSERT_EQ(TWAINSource->State, 600);
  }
  void EndXfer() {
    TW_PENDINGXFERS p{};
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
  }
  // A capability's one value set as the application sets it.
  void SetCapNumber(TW_UINT16 cap, double value) {
    TTwnContainer* c = TWAINSource->Capability(cap);
    ASSERT_NE(c, nullptr);
    c->SetCurrentValue(TwnValue(value));
    FormSource->CapabilityChanged(&TWAINSource->Capabilities, cap);
  }

  static std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string Private(const std::string& name) const { return dir_ + "/quenfor/" + name; }

  std::string dir_;
  std::filesystem::path oldDir_;
  std::vector<std::pair<std::string, std::string>> saved_;
  TW_IDENTITY app_{};
};
