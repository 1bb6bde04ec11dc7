/*
 * Turns the TWAIN layer into a module that tests can steer from outside. The layer gets its window
 * from CreateSourceWindow, which follows the mode set through ScriptedSetWindowMode, so a mode
 * acts on windows made later, or on the next identity given. Messages to the window's handles
 * become image, close and device event notifications, and the probe copies the layer's state out.
 * Mode and counters are file-wide and outlast each window while the module stays loaded.
 */
#include "tests/twain_source/ScriptedSource.h"

#include <dlfcn.h>

#include <stdexcept>

#include "twain_source/Twainsource.h"
#include "twain_source/Udsheadless.h"
#include "twain_source/Utwndlghandle.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int windowMode = kWindowNormal;
int windowsCreated = 0;
int windowsDestroyed = 0;
int closeCalls = 0;
int lastCloseAction = -1;

class TScriptedWindow : public THeadlessSourceWindow {
 public:
  TScriptedWindow() {
    // Thrown before the count: a window whose constructor fails gets no destructor call either, so
    // created and destroyed still match.
    if (windowMode == kWindowThrowsOnCreate) throw std::runtime_error("window");
    ++windowsCreated;
  }
  ~TScriptedWindow() override { ++windowsDestroyed; }

  void SetAppIdentity(const TW_IDENTITY& identity) override {
    if (windowMode == kWindowThrowsOnIdentity) throw std::runtime_error("identity");
    THeadlessSourceWindow::SetAppIdentity(identity);
  }
  TCloseAction Close() override {
    ++closeCalls;
    // Taken before the base class runs, so the probe shows the action that Close was entered with.
    lastCloseAction = CloseAction;
    return THeadlessSourceWindow::Close();
  }
  // A small 24-bit image of a gradient.
  void GiveImage() {
    TDibBitmap b;
    b.Create(8, 6, 24);
    // The largest byte is 7 * 30 + 5 * 5 + 2 = 237, so no value wraps.
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x)
        for (int c = 0; c < 3; ++c) b.Row(y)[x * 3 + c] = std::uint8_t(x * 30 + y * 5 + c);
    SetSourceBitmap(std::move(b));
  }

 protected:
  bool DialogMessage(const TW_WINDOWMSG& msg) override {
    switch (msg.message) {
      case kScriptImageReady:
        GiveImage();
        // The image is in place before the notice, so whoever reacts to it finds one.
        if (NotifyXferReady) NotifyXferReady();
        break;
      case kScriptCloseRequest:
        if (NotifyCloseDSReq) NotifyCloseDSReq();
        break;
      case kScriptDeviceEvent:
        if (NotifyDeviceEvent) {
          TW_DEVICEEVENT event{};
          event.Event = TW_UINT32(msg.wParam);
          event.BatteryPercentage = 42;
          NotifyDeviceEvent(event);
        }
        break;
      case kScriptThrow:
        throw std::runtime_error("handler");
      default:
        break;
    }
    return true;
  }
};

void* instance() {
  // The address of a function in this module leads dladdr to the module's own load base.
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&instance), &info);
  return info.dli_fbase;
}

}  // namespace

std::unique_ptr<TSourceWindow> CreateSourceWindow() {
  if (windowMode == kWindowNotCreated) return nullptr;
  return std::make_unique<TScriptedWindow>();
}

EXPORT void ScriptedGetProbe(ScriptedProbe* p) {
  *p = ScriptedProbe{};
  p->loaded = TWAINSource != nullptr;
  if (TWAINSource) {
    p->state = TWAINSource->State;
    p->condition = TWAINSource->ConditionCode;
    p->owner = TWAINSource->AppIdentity.Id;
    p->dsId = TWAINSource->DsIdentity.Id;
    p->queuedEvents = int(TWAINSource->DeviceEvents.size());
    p->capabilities = TWAINSource->Capabilities.GetCount();
  }
  // Without a window the cast gives null and the window fields keep the zeros set above.
  if (auto* w = dynamic_cast<TScriptedWindow*>(FormSource)) {
    p->window = true;
    p->visible = w->Visible();
    p->hasImage = w->HasImage();
    p->handles[0] = w->Handle();
    p->handles[1] = w->MenuHandle();
    p->handles[2] = w->ToolbarHandle();
    p->windowAppId = w->AppIdentity().Id;
  }
  p->dialogHandles = DialogHandleList.Count;
  p->windowsCreated = windowsCreated;
  p->windowsDestroyed = windowsDestroyed;
  p->closeCalls = closeCalls;
  p->lastCloseAction = lastCloseAction;
}

EXPORT void ScriptedSetWindowMode(int mode) {
  windowMode = mode;
}

EXPORT void ScriptedGiveImage() {
  if (auto* w = dynamic_cast<TScriptedWindow*>(FormSource)) w->GiveImage();
}

EXPORT void ScriptedDetach() {
  DllEntryPoint(instance(), DllProcessDetach, nullptr);
}

EXPORT void ScriptedAttach() {
  DllEntryPoint(instance(), DllProcessAttach, nullptr);
}
