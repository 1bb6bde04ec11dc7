// A module with its own copy of the global-memory code, as a data source has.
#include "platform/win/GlobalMemory.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT HGLOBAL CopyGlobalAlloc(UINT flags, SIZE_T bytes) {
  return GlobalAlloc(flags, bytes);
}
EXPORT void* CopyGlobalLock(HGLOBAL h) {
  return GlobalLock(h);
}
EXPORT BOOL CopyGlobalUnlock(HGLOBAL h) {
  return GlobalUnlock(h);
}
EXPORT HGLOBAL CopyGlobalFree(HGLOBAL h) {
  return GlobalFree(h);
}
EXPORT SIZE_T CopyGlobalSize(HGLOBAL h) {
  return GlobalSize(h);
}
// The address of this module's own GlobalAlloc.
EXPORT void* CopyGlobalAllocAddress() {
  return reinterpret_cast<void*>(&GlobalAlloc);
}
