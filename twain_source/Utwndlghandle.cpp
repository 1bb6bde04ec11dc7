/*
 * Two tables run side by side: the public handle list and a private one that pairs a handle with
 * its message procedure and window object. TWindowHandles fills both in Add and clears both in its
 * destructor. IsDialogMessageA looks only at the private table, so a handle added through
 * AddDialogHandle alone is not taken.
 */
#include "twain_source/Utwndlghandle.h"

TDialogHandleList DialogHandleList{};

namespace {

struct Registration {
  TW_HANDLE handle;
  TDialogMessageProc proc;
  void* window;
};

// Plain storage without a destructor: windows may still unregister while the
// module unloads.
Registration registrations[DialogHandleSlots];
int registrationCount = 0;

}  // namespace

bool AddDialogHandle(TW_HANDLE window) {
  if (DialogHandleList.Count < 0 || DialogHandleList.Count >= DialogHandleSlots) return false;
  DialogHandleList.Handles[DialogHandleList.Count++] = window;
  return true;
}

// Compacts in place and keeps the order. Duplicates go together: A, B, A without A leaves B and a
// Count of 1.
void RemoveDialogHandle(TW_HANDLE window) {
  int kept = 0;
  for (int i = 0; i < DialogHandleList.Count; ++i)
    if (DialogHandleList.Handles[i] != window)
      DialogHandleList.Handles[kept++] = DialogHandleList.Handles[i];
  for (int i = kept; i < DialogHandleList.Count; ++i) DialogHandleList.Handles[i] = nullptr;
  DialogHandleList.Count = kept;
}

bool IsDialogMessageA(TW_HANDLE window, const TW_WINDOWMSG* msg) {
  if (!window || !msg || msg->hwnd != window) return false;
  for (int i = 0; i < registrationCount; ++i)
    if (registrations[i].handle == window)
      return registrations[i].proc && registrations[i].proc(registrations[i].window, *msg);
  return false;
}

TWindowHandles::~TWindowHandles() {
  for (int i = 0; i < count_; ++i) {
    RemoveDialogHandle(handles_[i]);
    int kept = 0;
    for (int k = 0; k < registrationCount; ++k)
      if (registrations[k].handle != handles_[i]) registrations[kept++] = registrations[k];
    registrationCount = kept;
  }
}

void TWindowHandles::Add(TW_HANDLE handle, TDialogMessageProc proc, void* window) {
  // A null handle, a fourth handle for one window or a full table is dropped silently.
  if (!handle || count_ >= 3 || registrationCount >= DialogHandleSlots) return;
  registrations[registrationCount++] = {handle, proc, window};
  handles_[count_++] = handle;
  AddDialogHandle(handle);
}
