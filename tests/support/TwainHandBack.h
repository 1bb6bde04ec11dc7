// What a data source hands back to the application after a call (a capability's
// container, a native transfer's bitmap) belongs to the application: frees it.
// `data` is the call's data block, `mine` the container the application passed in.
#pragma once

#include <cstring>

#include "platform/twain/Twain.h"
#include "platform/win/GlobalMemory.h"

inline void FreeWhatTheSourceHandedBack(TW_UINT16 dat, TW_UINT16 msg, const void* pointer,
                                        void* data, TW_HANDLE mine) {
  if (!pointer || msg == MSG_PROCESSEVENT) return;
  if (dat == DAT_CAPABILITY) {
    auto* cap = static_cast<TW_CAPABILITY*>(data);
    if (cap->hContainer && cap->hContainer != mine) GlobalFree(cap->hContainer);
  }
  if (dat == DAT_IMAGENATIVEXFER) {
    TW_HANDLE h;
    std::memcpy(&h, data, sizeof h);
    if (h) GlobalFree(h);
  }
}
