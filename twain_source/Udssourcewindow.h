// What the TWAIN layer needs of the source window. The layer creates the
// window at MSG_OPENDS (CreateSourceWindow), shows and hides it at
// MSG_ENABLEDS and MSG_DISABLEDS, and closes and frees it at MSG_CLOSEDS. The
// window holds the capability table (TSourceCaps) and reports to the layer
// through its notification slots, which the layer binds after creating it.
#pragma once

#include <functional>
#include <memory>

#include "platform/twain/Twain.h"
#include "twain_source/Udscapabilities.h"

enum TCloseAction { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };

class TSourceWindow : public TSourceCaps {
 public:
  TSourceWindow() = default;
  ~TSourceWindow() override = default;
  TSourceWindow(const TSourceWindow&) = delete;
  TSourceWindow& operator=(const TSourceWindow&) = delete;

  // The close action the window hands back when it is closed.
  TCloseAction CloseAction = caFree;

  // Notification slots; the window invokes a slot only when it is bound.
  std::function<void()> NotifyXferReady;
  std::function<void()> NotifyCloseDSReq;
  std::function<void(const TW_DEVICEEVENT&)> NotifyDeviceEvent;

  // A copy of the application's identity.
  virtual void SetAppIdentity(const TW_IDENTITY& identity) = 0;
  // Shows or hides the window when its visibility differs.
  virtual void ShowSource(bool visible) = 0;
  // Drops any image the window holds.
  virtual void ResetImage() = 0;
  // Runs the window's close handling and answers its close action.
  virtual TCloseAction Close() = 0;
  virtual TW_HANDLE Handle() const = 0;
};

// The window of this data source module, or null when it cannot be made.
// Each module that links the TWAIN layer defines it.
std::unique_ptr<TSourceWindow> CreateSourceWindow();

// The current source window, null while the source is not open.
extern TSourceWindow* FormSource;
