/*
 * Two thread-local slots, a numeric code and a worded write failure, are touched by the calling
 * thread alone, so no lock is needed. They are independent: recording a write failure leaves the
 * code behind GetLastError() as it was, and win32FromErrno() only translates, storing nothing.
 */
#include "platform/win/Errors.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace {
thread_local DWORD lastError = 0;
thread_local platform::win::WriteFailure lastFailure;
}

DWORD GetLastError() {
  return lastError;
}
void SetLastError(DWORD code) {
  lastError = code;
}

namespace platform::win {

LONG win32FromErrno(int err, LONG fallback) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case EBUSY:
    case ETXTBSY:
      return ERROR_BUSY;
    case EIO:
      return ERROR_WRITE_FAULT;
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOSYS:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    // An errno value without a case, such as EXDEV, gives the caller's own code, so the result
    // still fits the operation that failed.
    default:
      return fallback;
  }
}

void recordWriteFailure(int err) {
  // Callers often pass errno and read it again for their return code; wording the error may change
  // it, so it is put back.
  const int saved = errno;
  char buffer[256];
  // GNU strerror_r: the text may or may not be in the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  lastFailure = {text ? text : "error " + std::to_string(err), false};
  errno = saved;
}

void recordWriteFailure(std::string reason, bool told) {
  lastFailure = {std::move(reason), told};
}

void clearWriteFailure() {
  lastFailure = {};
}

WriteFailure lastWriteFailure() {
  return lastFailure;
}

}  // namespace platform::win
