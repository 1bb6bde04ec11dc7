#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/win/Library.h"
#include "platform/win/Paths.h"

namespace fs = std::filesystem;
using namespace platform::win;

namespace {

using AnswerFn = int (*)();

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quenfor-lib-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    inst_ = dir_ + "/inst";
    fs::create_directories(inst_);
    if (const char* v = std::getenv("QVXDIR")) savedQvx_ = v;
    setenv("QVXDIR", inst_.c_str(), 1);
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(cwd_);
    if (savedQvx_)
      setenv("QVXDIR", savedQvx_->c_str(), 1);
    else
      unsetenv("QVXDIR");
    fs::remove_all(dir_);
  }
  static int call(HMODULE h) {
    auto fn = reinterpret_cast<AnswerFn>(GetProcAddress(h, "quenfor_test_answer"));
    return fn ? fn() : -1;
  }

  std::string dir_, inst_;
  fs::path cwd_;
  std::optional<std::string> savedQvx_;
};

TEST_F(LibraryTest, BareNamesResolveBesideTheExecutable) {
  ASSERT_EQ(fs::path(QUENFOR_TEST_MODULE).parent_path(), fs::path(executableFolder()));
  for (const char* name : {"quenfor_test_module", "quenfor_test_module.dll",
                           "QUENFOR_TEST_MODULE.DLL", "libquenfor_test_module.so"}) {
    SCOPED_TRACE(name);
    SetLastError(12345);
    HMODULE h = LoadLibraryA(name);
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(call(h), 42);
    EXPECT_EQ(FreeLibrary(h), TRUE_);
  }
  EXPECT_EQ(libraryFileNames("qvcamapi.dll"),
            (std::vector<std::string>{"libqvcamapi.so", "qvcamapi.so"}));
  EXPECT_EQ(libraryFileNames("qvcamapi")[0], "libqvcamapi.so");
  EXPECT_EQ(libraryFileNames("brtf.ax"), std::vector<std::string>{"brtf.ax"});
}

TEST_F(LibraryTest, ExecutableFolderComesBeforeTheInstallationFolder) {
  fs::copy_file(QUENFOR_TEST_MODULE, inst_ + "/libquenfor_test_module.so");
  EXPECT_EQ(resolveLibrary("quenfor_test_module"), std::string(QUENFOR_TEST_MODULE));
  fs::copy_file(QUENFOR_TEST_MODULE, inst_ + "/libquenfor_only_installed.so");
  EXPECT_EQ(resolveLibrary("quenfor_only_installed.dll"), inst_ + "/libquenfor_only_installed.so");
  HMODULE h = LoadLibrary("quenfor_only_installed");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(call(h), 42);
  FreeLibrary(h);
}

TEST_F(LibraryTest, CurrentDirectoryAndSearchPathAreNeverUsed) {
  const std::string here = dir_ + "/here";
  fs::create_directories(here);
  fs::copy_file(QUENFOR_TEST_MODULE, here + "/libquenfor_cwd_only.so");
  fs::current_path(here);
  const char* oldLd = std::getenv("LD_LIBRARY_PATH");
  const std::string savedLd = oldLd ? oldLd : "";
  setenv("LD_LIBRARY_PATH", here.c_str(), 1);
  for (const char* name :
       {"quenfor_cwd_only", "quenfor_cwd_only.dll", "libquenfor_cwd_only.so",
        "./libquenfor_cwd_only.so", ".\\quenfor_cwd_only.dll", "../here/libquenfor_cwd_only.so"}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr);
    EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS));
  }
  EXPECT_EQ(LoadLibraryA("quenfor_cwd_only"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  if (oldLd)
    setenv("LD_LIBRARY_PATH", savedLd.c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
  // Once the folder is the installation folder, the same name loads.
  setenv("QVXDIR", here.c_str(), 1);
  HMODULE h = LoadLibraryA("quenfor_cwd_only");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(call(h), 42);
  FreeLibrary(h);
}

TEST_F(LibraryTest, AbsolutePathsAreTakenAsGiven) {
  const std::string elsewhere = dir_ + "/elsewhere.ax";
  fs::copy_file(QUENFOR_TEST_MODULE, elsewhere);
  HMODULE h = LoadLibraryA(elsewhere.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(call(h), 42);
  FreeLibrary(h);
  EXPECT_EQ(LoadLibraryA((dir_ + "/missing.so").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST_F(LibraryTest, FailuresSetTheLastError) {
  EXPECT_EQ(LoadLibraryA("quenfor_no_such_library"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  std::ofstream(inst_ + "/libnotalibrary.so") << "not an ELF file";
  EXPECT_EQ(LoadLibraryA("notalibrary"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));

  HMODULE h = LoadLibraryA("quenfor_test_module");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetProcAddress(h, "quenfor_no_such_function"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(h, reinterpret_cast<const char*>(10)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(FreeLibrary(h), TRUE_);

  EXPECT_EQ(GetProcAddress(nullptr, "quenfor_test_answer"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(FreeLibrary(nullptr), FALSE_);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(LibraryTest, LastErrorIsPerThread) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  DWORD seen = 99;
  std::thread([&] {
    seen = GetLastError();
    SetLastError(ERROR_ACCESS_DENIED);
  }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

}  // namespace
