// LoadLibrary / GetProcAddress / FreeLibrary over dlopen. The Win32 names are
// global, as the system's code calls them unqualified.
//
// A bare name ("qvcamapi", "qvcamapi.dll", "brtf.ax") is looked up in the
// folder of the running executable first, then in the installation folder
// ("QVXDIR", see Paths.h), and nowhere else: never the current directory, the
// system's library path or LD_LIBRARY_PATH. A name without an extension or
// ending in ".dll" (any case) names "lib<name>.so" (also tried as "<name>.so"
// and in lower case); any other name is taken as it is. A relative name with
// folders ("sub\x.dll") is looked up in the same two folders; an absolute path
// is loaded as given.
//
// Failures return null/FALSE and set the thread's last error (Errors.h):
// ERROR_MOD_NOT_FOUND (no such file in those folders), the code of the
// system's reason for a file that cannot be read (ERROR_ACCESS_DENIED, ...),
// ERROR_BAD_EXE_FORMAT (a file that is no whole library of this machine,
// checked before the loader maps it (ElfImage.h), or that dlopen refuses),
// ERROR_PROC_NOT_FOUND, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER.
// lastLoadFailure() words the reason of a failed LoadLibraryA.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/WinTypes.h"

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using HINSTANCE = HMODULE;
// Cast to the function's real type before calling, as on Windows.
using FARPROC = void (*)();

HMODULE LoadLibraryA(const char* fileName);
inline HMODULE LoadLibrary(const char* fileName) {
  return LoadLibraryA(fileName);
}
// Names only: an ordinal (a "name" below 0x10000) is not supported and gives
// ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);

namespace platform::win {

// The file names a library name stands for, in the order they are tried
// ("qvcamapi.dll" -> libqvcamapi.so, qvcamapi.so).
std::vector<std::string> libraryFileNames(std::string_view name);
// The file LoadLibraryA would load, or "" with *error set
// (ERROR_MOD_NOT_FOUND, ERROR_INVALID_PARAMETER).
std::string resolveLibrary(std::string_view name, LONG* error = nullptr);
// What LoadLibraryA checks before the loader maps the file: the name
// resolves to a readable file that is a whole library of this machine. The
// file's path, or "" with the thread's last error and lastLoadFailure() set
// as LoadLibraryA sets them.
std::string checkLibraryFile(const char* fileName);
// Why the calling thread's last LoadLibraryA failed, in words: the system's
// reason for a file that cannot be read ("Permission denied"), "not a whole
// library of this machine", the loader's own message, "not found"; empty
// after a load that succeeded.
std::string lastLoadFailure();

}  // namespace platform::win
