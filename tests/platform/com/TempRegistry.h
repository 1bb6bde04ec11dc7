// A registry database of its own for a test, in a temporary folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/registry/Registry.h"

namespace test_support {

class TempRegistry {
 public:
  TempRegistry() {
    char pattern[] = "/tmp/quenfor-com-XXXXXX";
    if (mkdtemp(pattern)) dir_ = pattern;
    setenv("QUENFOR_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
    platform::registry::reset();
  }
  ~TempRegistry() {
    platform::registry::reset();
    std::filesystem::remove_all(dir_);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// One database for the whole test program: a server library loaded into the
// process keeps its own connection to the database it first opened. The
// folder is removed at exit.
inline const std::string& ProcessRegistry() {
  struct Folder {
    std::string dir;
    Folder() {
      char pattern[] = "/tmp/quenfor-com-XXXXXX";
      if (mkdtemp(pattern)) dir = pattern;
      setenv("QUENFOR_REGISTRY", (dir + "/registry.db").c_str(), 1);
      platform::registry::reset();
    }
    ~Folder() { std::filesystem::remove_all(dir); }
  };
  static Folder folder;
  return folder.dir;
}

}  // namespace test_support
