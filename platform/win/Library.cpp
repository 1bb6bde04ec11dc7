/*
 * Turns a library name into one checked file path and hands that path to dlopen. LoadLibraryA()
 * goes through checkLibraryFile(), which calls resolveLibrary() to find the file and
 * checkElfFile() to inspect it, and only then lets the loader map it. On the way, failures pass
 * through failLoad(), which sets the numeric last error and the worded reason together; both are
 * per thread. GetProcAddress() and FreeLibrary() set only the numeric code, and leave it untouched
 * on success.
 */
#include "platform/win/Library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/win/ElfImage.h"
#include "platform/win/Paths.h"

namespace platform::win {

namespace {

std::string toLower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Keeps the first place of a name: for a base already in lower case the last two candidates equal
// the first two and are dropped.
void addUnique(std::vector<std::string>& list, std::string name) {
  for (const auto& n : list)
    if (n == name) return;
  list.push_back(std::move(name));
}

}  // namespace

// For "sub\Cam.DLL" the list is sub/libCam.so, sub/Cam.so, sub/libcam.so, sub/cam.so; only the
// base is lowered, not the folder. A name that ends in a slash, or is just ".dll", gives an empty
// list, which resolveLibrary() reports as ERROR_MOD_NOT_FOUND.
std::vector<std::string> libraryFileNames(std::string_view name) {
  std::string n(name);
  for (char& c : n)
    if (c == '\\') c = '/';
  const auto slash = n.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : n.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? n : n.substr(slash + 1);
  std::vector<std::string> names;
  if (file.empty()) return names;
  const auto dot = file.find_last_of('.');
  const bool dll = dot != std::string::npos && toLower(file.substr(dot)) == ".dll";
  if (dot == std::string::npos || dll) {
    const std::string base = dll ? file.substr(0, dot) : file;
    if (base.empty()) return names;
    addUnique(names, folder + "lib" + base + ".so");
    addUnique(names, folder + base + ".so");
    addUnique(names, folder + "lib" + toLower(base) + ".so");
    addUnique(names, folder + toLower(base) + ".so");
  } else {
    addUnique(names, folder + file);
  }
  return names;
}

std::string resolveLibrary(std::string_view name, LONG* error) {
  auto fail = [&](LONG code) {
    if (error) *error = code;
    return std::string();
  };
  // An embedded zero would cut the path short at c_str(), so the file tested would not be the one
  // named.
  if (name.empty() || name.find('\0') != std::string_view::npos)
    return fail(ERROR_INVALID_PARAMETER);
  if (name[0] == '/') {
    std::string path(name);
    for (char& c : path)
      if (c == '\\') c = '/';
    if (!isRegularFile(path)) return fail(ERROR_MOD_NOT_FOUND);
    if (error) *error = ERROR_SUCCESS;
    return path;
  }
  std::vector<std::string> folders;
  if (std::string exe = executableFolder(); !exe.empty()) folders.push_back(exe);
  // installationFolder() can answer a relative path such as "."; that is skipped, since it would
  // depend on the current directory. A folder equal to the executable's is not searched twice.
  if (std::string inst = installationFolder();
      !inst.empty() && inst[0] == '/' && (folders.empty() || folders[0] != inst))
    folders.push_back(inst);
  const auto names = libraryFileNames(name);
  // The folder is the outer loop: any spelling found beside the executable wins over a better
  // spelling in the installation folder.
  for (const auto& folder : folders) {
    for (const auto& file : names) {
      // "..": a bare name may not climb out of the allowed folders.
      if (file == ".." || file.starts_with("../") || file.find("/../") != std::string::npos)
        return fail(ERROR_INVALID_PARAMETER);
      std::string path = folder + "/" + file;
      if (isRegularFile(path)) {
        if (error) *error = ERROR_SUCCESS;
        return path;
      }
    }
  }
  return fail(ERROR_MOD_NOT_FOUND);
}

}  // namespace platform::win

namespace {

thread_local std::string lastLoadFailureText;

HMODULE failLoad(LONG code, std::string reason) {
  lastLoadFailureText = std::move(reason);
  SetLastError(DWORD(code));
  return nullptr;
}

std::string systemReason(int err) {
  char buffer[256];
  // GNU strerror_r: the text may or may not be in the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return text ? text : "error " + std::to_string(err);
}

}  // namespace

std::string platform::win::checkLibraryFile(const char* fileName) {
  if (!fileName) {
    failLoad(ERROR_INVALID_PARAMETER, "no library name");
    return {};
  }
  LONG rc = ERROR_SUCCESS;
  std::string path = platform::win::resolveLibrary(fileName, &rc);
  if (path.empty()) {
    // resolveLibrary() fails with just two codes, so whatever is not ERROR_MOD_NOT_FOUND is a
    // malformed name.
    failLoad(rc, rc == ERROR_MOD_NOT_FOUND ? "not found" : "not a valid library name");
    return {};
  }
  // A file the loader would map past its end (truncated) faults inside
  // dlopen; it is refused as a file that is no library of this machine. A
  // file that cannot be read is refused with the system's reason.
  int readError = 0;
  switch (platform::win::checkElfFile(path.c_str(), &readError)) {
    case platform::win::ElfCheck::Ok:
      break;
    case platform::win::ElfCheck::Unreadable:
      // EIO is singled out because win32FromErrno() maps it to ERROR_WRITE_FAULT, which would be
      // misleading for a read.
      failLoad(readError == EIO ? ERROR_READ_FAULT
                                : platform::win::win32FromErrno(readError, ERROR_READ_FAULT),
               systemReason(readError));
      return {};
    default:
      failLoad(ERROR_BAD_EXE_FORMAT, "not a whole library of this machine");
      return {};
  }
  lastLoadFailureText.clear();
  SetLastError(ERROR_SUCCESS);
  return path;
}

HMODULE LoadLibraryA(const char* fileName) {
  const std::string path = platform::win::checkLibraryFile(fileName);
  if (path.empty()) return nullptr;
  // The path always holds a '/', so dlopen does no search of its own.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror() hands over its message once and then forgets it, so it is fetched a single time
    // and kept.
    const char* why = dlerror();
    return failLoad(ERROR_BAD_EXE_FORMAT, why ? why : "refused by the loader");
  }
  // Set again although checkLibraryFile() did so: dlopen runs the library's initializers on this
  // thread, and they may have changed either value.
  lastLoadFailureText.clear();
  SetLastError(ERROR_SUCCESS);
  return static_cast<HMODULE>(handle);
}

std::string platform::win::lastLoadFailure() {
  return lastLoadFailureText;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Besides ordinals this catches a null name, which must not reach dlsym.
  if (reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(static_cast<void*>(module), procName);
  // A symbol that exists with a null address also counts as not found.
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  if (dlclose(static_cast<void*>(module)) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  return TRUE_;
}
