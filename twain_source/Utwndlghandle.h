// The data source's dialog-handle list: the window handles whose messages
// MSG_PROCESSEVENT offers to the source's windows, and the stand-in for the
// window system's dialog-message test.
#pragma once

#include "platform/twain/Twain.h"

inline constexpr int DialogHandleSlots = 64;

struct TDialogHandleList {
  TW_HANDLE Handles[DialogHandleSlots];
  int Count;
};

extern TDialogHandleList DialogHandleList;

// Appends a window handle. Changed: a full list stays as it is and the call
// answers false.
bool AddDialogHandle(TW_HANDLE window);
// Changed: takes a window's handle out of the list again (a destroyed window
// leaves no handles behind).
void RemoveDialogHandle(TW_HANDLE window);

// How a window takes a message addressed to one of its handles.
using TDialogMessageProc = bool (*)(void* window, const TW_WINDOWMSG& msg);

// The window system's dialog-message test: true when the message is for that
// window (its hwnd is the handle) and the window takes it.
bool IsDialogMessageA(TW_HANDLE window, const TW_WINDOWMSG* msg);

// The handles of one window: each is registered with the window's message
// procedure and added to DialogHandleList; all leave both when this object
// is destroyed, also when the window's construction fails half-way.
class TWindowHandles {
 public:
  TWindowHandles() = default;
  ~TWindowHandles();
  TWindowHandles(const TWindowHandles&) = delete;
  TWindowHandles& operator=(const TWindowHandles&) = delete;

  void Add(TW_HANDLE handle, TDialogMessageProc proc, void* window);

 private:
  TW_HANDLE handles_[3] = {nullptr, nullptr, nullptr};
  int count_ = 0;
};
