// Win32 global memory (GlobalAlloc, GlobalLock, GlobalUnlock, GlobalFree,
// GlobalSize, GlobalHandle) as self-describing blocks.
//
// A block is one allocation of the C library: a header (magic, lock count,
// size) followed by the data. The handle is the address of the header, the
// data pointer is what GlobalLock returns. Because everything a call needs is
// in the block itself, an application and a TWAIN data source that each link
// their own copy of this code can lock and free each other's handles.
//
// Every block behaves as a moveable one: a handle is never the data pointer,
// and GMEM_FIXED blocks also need GlobalLock. GMEM_ZEROINIT gives data of
// zeros (a large block as untouched pages); other flags are accepted and ignored. A block of 0 bytes is a valid
// handle whose GlobalLock answers null, as a discarded block does on Windows.
//
// Handles are checked for null, alignment and the header's magic, which
// catches a data pointer or a stray block passed as a handle. Using a handle
// after GlobalFree is undefined, as on Windows.
// Failures set the thread's last error (Errors.h).
#pragma once

#include <cstddef>

#include "platform/win/WinTypes.h"

using HGLOBAL = void*;
using SIZE_T = std::size_t;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// A new block of `bytes` bytes, or null (ERROR_NOT_ENOUGH_MEMORY).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's data with the lock count raised by one; null for an invalid
// handle (ERROR_INVALID_HANDLE) or a block of 0 bytes.
void* GlobalLock(HGLOBAL mem);
// Lowers the lock count. Nonzero while the block stays locked; FALSE_ when the
// count reached 0 (last error ERROR_SUCCESS), or for a block that was not
// locked (ERROR_NOT_LOCKED) or an invalid handle (ERROR_INVALID_HANDLE).
BOOL GlobalUnlock(HGLOBAL mem);
// Frees the block, locked or not. Null on success; the handle itself when it
// is invalid (ERROR_INVALID_HANDLE). GlobalFree(nullptr) does nothing and
// answers null.
HGLOBAL GlobalFree(HGLOBAL mem);
// The size asked of GlobalAlloc; 0 for an invalid handle (ERROR_INVALID_HANDLE).
SIZE_T GlobalSize(HGLOBAL mem);
// The handle of the block whose data GlobalLock answered as `data`; null
// (ERROR_INVALID_HANDLE) when the header before it is not a live block's.
// Like GlobalSize, meant only for pointers this code handed out.
HGLOBAL GlobalHandle(const void* data);

namespace platform::win {

inline constexpr LONG ERROR_NOT_LOCKED = 158;

// The block's lock count, or -1 for an invalid handle (for tests and checks).
int globalLockCount(HGLOBAL mem);

}  // namespace platform::win
