// Helpers of the data source tests: the scripted module held loaded by the
// test, and an application on the source manager.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/twain/SourceManager.h"
#include "platform/twain/TwainApp.h"
#include "tests/twain_source/ScriptedSource.h"

// The scripted data source, loaded once more by the test so that its state
// and switches survive the manager's unloading at MSG_CLOSEDS.
class ScriptedModule {
 public:
  explicit ScriptedModule(const char* path = QUENFOR_SCRIPTED_SOURCE) {
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    probe_ = reinterpret_cast<ScriptedProbeProc>(dlsym(handle_, "ScriptedGetProbe"));
    mode_ = reinterpret_cast<ScriptedSetWindowModeProc>(dlsym(handle_, "ScriptedSetWindowMode"));
    image_ = reinterpret_cast<ScriptedVoidProc>(dlsym(handle_, "ScriptedGiveImage"));
    detach_ = reinterpret_cast<ScriptedVoidProc>(dlsym(handle_, "ScriptedDetach"));
    attach_ = reinterpret_cast<ScriptedVoidProc>(dlsym(handle_, "ScriptedAttach"));
    entry_ = reinterpret_cast<DSENTRYPROC>(dlsym(handle_, "DS_Entry"));
  }
  ~ScriptedModule() {
    if (handle_) dlclose(handle_);
  }
  bool ok() const { return handle_ && probe_ && mode_ && image_ && detach_ && attach_ && entry_; }

  ScriptedProbe probe() const {
    ScriptedProbe p{};
    probe_(&p);
    return p;
  }
  void setWindowMode(int mode) { mode_(mode); }
  void giveImage() { image_(); }
  void detach() { detach_(); }
  void attach() { attach_(); }
  // DS_Entry called directly, without the manager.
  TW_UINT16 entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    return entry_(origin, dg, dat, msg, data);
  }

 private:
  void* handle_ = nullptr;
  ScriptedProbeProc probe_ = nullptr;
  ScriptedSetWindowModeProc mode_ = nullptr;
  ScriptedVoidProc image_ = nullptr;
  ScriptedVoidProc detach_ = nullptr;
  ScriptedVoidProc attach_ = nullptr;
  DSENTRYPROC entry_ = nullptr;
};

// Makes `path` the only data source the manager knows.
inline ::testing::AssertionResult UseSource(const char* path) {
  auto& m = platform::twain::SourceManager::instance();
  m.forgetSources();
  std::string error;
  if (!m.addSource(path, &error)) return ::testing::AssertionFailure() << error;
  return ::testing::AssertionSuccess();
}

// A window message for MSG_PROCESSEVENT.
inline TW_WINDOWMSG WindowMessage(TW_HANDLE hwnd, TW_UINT32 message, std::uintptr_t wParam = 0) {
  TW_WINDOWMSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  return m;
}
