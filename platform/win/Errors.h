// The calling thread's last error (Win32 GetLastError) and the mapping of
// errno values to Win32 error codes.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

// Per thread, as on Windows. Set by LoadLibrary, GetProcAddress, FreeLibrary.
DWORD GetLastError();
void SetLastError(DWORD code);

namespace platform::win {

// The Win32 code that stands for an errno value (ENOENT -> ERROR_FILE_NOT_FOUND,
// ENOSPC -> ERROR_DISK_FULL, EACCES -> ERROR_ACCESS_DENIED, ...). Unknown values
// give `fallback`.
LONG win32FromErrno(int err, LONG fallback = ERROR_INVALID_FUNCTION);

// Why the calling thread's last file write failed, kept for the message that
// tells the user. Writers record it where they fail: an errno value (worded by
// the system) or a library's own reason. `told` marks a failure the user has
// been told about already (by a message of the writer's own) or that the user
// chose (a cancelled dialog): no second message then.
struct WriteFailure {
  std::string reason;
  bool told = false;
};
void recordWriteFailure(int err);
void recordWriteFailure(std::string reason, bool told = false);
void clearWriteFailure();
WriteFailure lastWriteFailure();

}  // namespace platform::win
