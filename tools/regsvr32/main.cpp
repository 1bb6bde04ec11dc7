// regsvr32 [/u] [/s] LIBRARY
//
// Loads a COM server library and calls its DllRegisterServer (or, with /u,
// DllUnregisterServer). LIBRARY is an absolute path, or a bare name looked up
// beside this program and in the installation folder; never through a shell,
// the current folder or the library path. /s prints nothing.
// Exit status: 0 done, 1 bad arguments, 3 the library did not load, 4 it has
// no such entry point, 5 the entry point failed.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/Library.h"

namespace {

using EntryPoint = std::int32_t (*)();  // returns an HRESULT

int Usage() {
  std::fprintf(stderr, "usage: regsvr32 [/u] [/s] LIBRARY\n");
  return 1;
}

bool IsSwitch(const char* arg, char letter) {
  return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter - 'a' + 'A') &&
         arg[2] == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, silent = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (IsSwitch(argv[i], 'u'))
      unregister = true;
    else if (IsSwitch(argv[i], 's'))
      silent = true;
    else if (argv[i][0] == '-' || (argv[i][0] == '/' && std::strlen(argv[i]) == 2))
      return Usage();  // an unknown switch
    else if (!library)
      library = argv[i];
    else
      return Usage();
  }
  if (!library || !*library) return Usage();
  // A path with folders must be absolute; a bare name is found by LoadLibrary's rules.
  if (std::strchr(library, '/') && library[0] != '/') {
    if (!silent) std::fprintf(stderr, "regsvr32: \"%s\" is not an absolute path.\n", library);
    return 1;
  }

  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  HMODULE module = LoadLibraryA(library);
  if (!module) {
    if (!silent)
      std::fprintf(stderr, "The module \"%s\" failed to load: %s (error %u).\n", library,
                   platform::win::lastLoadFailure().c_str(), unsigned(GetLastError()));
    return 3;
  }
  auto call = reinterpret_cast<EntryPoint>(GetProcAddress(module, entry));
  if (!call) {
    if (!silent)
      std::fprintf(stderr,
                   "The module \"%s\" was loaded but the entry-point %s was not found.\n", library,
                   entry);
    return 4;
  }
  // The library stays loaded until the process ends: libraries it brought in
  // may keep memory that only their own exit handlers release.
  const std::int32_t hr = call();
  if (hr < 0) {
    if (!silent)
      std::fprintf(stderr,
                   "The module \"%s\" was loaded but the call to %s failed with error code "
                   "0x%08X.\n",
                   library, entry, unsigned(hr));
    return 5;
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entry, library);
  return 0;
}
