// The calling thread's last error (Win32 GetLastError) and the mapping of
// errno values to Win32 error codes.
#pragma once

#include "platform/win/WinTypes.h"

// Per thread, as on Windows. Set by LoadLibrary, GetProcAddress, FreeLibrary.
DWORD GetLastError();
void SetLastError(DWORD code);

namespace platform::win {

// The Win32 code that stands for an errno value (ENOENT -> ERROR_FILE_NOT_FOUND,
// ENOSPC -> ERROR_DISK_FULL, EACCES -> ERROR_ACCESS_DENIED, ...). Unknown values
// give `fallback`.
LONG win32FromErrno(int err, LONG fallback = ERROR_INVALID_FUNCTION);

}  // namespace platform::win
