// A process that uses the settings store the way the viewer does: its own copy
// of the registry code connects first, then it loads libqvcamapi.so (beside
// this program) and opens the first camera, so that the library's hidden copy
// connects too. It then answers commands from stdin, one line each:
//
//   write NAME VALUE   -> "ok" or "error <code>"
//   read NAME          -> "value <text>" or "error <code>"
//   quit               -> closes the camera and exits
//
// It prints "ready" (or "error <what>") once the camera is open.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "camlib/qvcamapi.h"
#include "platform/registry/Registry.h"

namespace reg = platform::registry;

namespace {

const char* const kSettings = "Software\\Quenfor";

void answer(const std::string& line) {
  std::cout << line << std::endl;
}

}  // namespace

int main() {
  std::string first;
  if (const LONG rc = reg::readString(reg::Root::CurrentUser, kSettings, "DirPWMXYZ", &first);
      rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    answer("error registry " + std::to_string(rc));
    return 1;
  }
  const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  void* lib = dlopen((folder / "libqvcamapi.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    answer(std::string("error dlopen ") + dlerror());
    return 1;
  }
  auto open = reinterpret_cast<PFN_QvcamCameraOpen>(dlsym(lib, "QvcamCameraOpen"));
  auto close = reinterpret_cast<PFN_QvcamCameraClose>(dlsym(lib, "QvcamCameraClose"));
  const QvcamHandle camera = open && close ? open(1) : 0;
  if (!camera) {
    answer("error no camera");
    return 1;
  }
  answer("ready");

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, name, value;
    in >> command >> name >> value;
    if (command == "write") {
      const LONG rc = reg::writeString(reg::Root::CurrentUser, kSettings, name, value);
      answer(rc == ERROR_SUCCESS ? "ok" : "error " + std::to_string(rc));
    } else if (command == "read") {
      const LONG rc = reg::readString(reg::Root::CurrentUser, kSettings, name, &value);
      answer(rc == ERROR_SUCCESS ? "value " + value : "error " + std::to_string(rc));
    } else if (command == "quit") {
      break;
    } else {
      answer("error unknown command");
    }
  }
  const bool closed = close(camera) != 0;
  dlclose(lib);
  return closed ? 0 : 1;
}
