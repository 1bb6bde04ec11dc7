/*
 * Exercises a Win32-style library loader running on ELF: which file a name resolves to, what last
 * error and failure text a refusal leaves, and how damaged images are classified. The fixture
 * gives each of its tests a fresh installation folder through QVXDIR. Tests place copies of one
 * prebuilt module there or nearby under other names, and calling a function of the loaded module
 * confirms the load. The malformed-header cases need no file: they damage a copy of the module in
 * memory and hand it to the image check together with a claimed file size.
 */
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "platform/win/ElfImage.h"
#include "platform/win/Library.h"
#include "platform/win/Paths.h"
#include "tests/support/CutLibrary.h"
#include "tests/support/Unprivileged.h"

namespace fs = std::filesystem;
using namespace platform::win;

namespace {

using AnswerFn = int (*)();

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quenfor-lib-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so the final name is known only after this
    // call and dir_ has to be copied from tmpl afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    inst_ = dir_ + "/inst";
    fs::create_directories(inst_);
    // The value is copied before setenv below, which may invalidate the pointer that getenv
    // returned.
    if (const char* v = std::getenv("QVXDIR")) savedQvx_ = v;
    setenv("QVXDIR", inst_.c_str(), 1);
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    // A test may have moved the process into dir_. Going back first keeps the working directory
    // from being deleted under the tests that follow.
    fs::current_path(cwd_);
    if (savedQvx_)
      setenv("QVXDIR", savedQvx_->c_str(), 1);
    else
      unsetenv("QVXDIR");
    fs::remove_all(dir_);
  }
  // Gives -1 when the symbol is missing, so a comparison with 42 fails cleanly instead of calling
  // through a null pointer.
  static int call(HMODULE h) {
    auto fn = reinterpret_cast<AnswerFn>(GetProcAddress(h, "quenfor_test_answer"));
    return fn ? fn() : -1;
  }

  std::string dir_, inst_;
  fs::path cwd_;
  // Empty means QVXDIR was not set at all; TearDown then unsets it, which differs from setting it
  // to an empty string.
  std::optional<std::string> savedQvx_;
};

TEST_F(LibraryTest, BareNamesResolveBesideTheExecutable) {
  // The bare-name lookups below rely on the module being built into the folder of the test
  // program, so this is checked first.
  ASSERT_EQ(fs::path(QUENFOR_TEST_MODULE).parent_path(), fs::path(executableFolder()));
  for (const char* name : {"quenfor_test_module", "quenfor_test_module.dll",
                           "QUENFOR_TEST_MODULE.DLL", "libquenfor_test_module.so"}) {
    SCOPED_TRACE(name);
    // An arbitrary non-zero marker: the check for ERROR_SUCCESS below then proves that a
    // successful load resets the error, not that it was zero already.
    SetLastError(12345);
    HMODULE h = LoadLibraryA(name);
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(call(h), 42);
    EXPECT_EQ(FreeLibrary(h), TRUE_);
  }
  // The order matters, as the name with the lib prefix is the first candidate. A .dll ending is
  // exchanged for .so, while another ending such as .ax is kept and yields a single candidate.
  EXPECT_EQ(libraryFileNames("qvcamapi.dll"),
            (std::vector<std::string>{"libqvcamapi.so", "qvcamapi.so"}));
  EXPECT_EQ(libraryFileNames("qvcamapi")[0], "libqvcamapi.so");
  EXPECT_EQ(libraryFileNames("brtf.ax"), std::vector<std::string>{"brtf.ax"});
}

TEST_F(LibraryTest, ExecutableFolderComesBeforeTheInstallationFolder) {
  // The same file name now exists in both folders, so the path that comes back shows which folder
  // is searched first.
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
  // Kept as both pointer and copy: the pointer is used later only to tell whether the variable was
  // set, the copy supplies the text.
  const char* oldLd = std::getenv("LD_LIBRARY_PATH");
  const std::string savedLd = oldLd ? oldLd : "";
  setenv("LD_LIBRARY_PATH", here.c_str(), 1);
  for (const char* name :
       {"quenfor_cwd_only", "quenfor_cwd_only.dll", "libquenfor_cwd_only.so",
        "./libquenfor_cwd_only.so", ".\\quenfor_cwd_only.dll", "../here/libquenfor_cwd_only.so"}) {
    SCOPED_TRACE(name);
    // Cleared before each name so that an error left by the previous round cannot satisfy the
    // check. The forms with a folder part need only some error; the exact code is checked for the
    // bare name after the loop.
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
  // This name has just failed in the same process, so the load works only if QVXDIR is read again
  // and the earlier miss is not remembered.
  HMODULE h = LoadLibraryA("quenfor_cwd_only");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(call(h), 42);
  FreeLibrary(h);
}

TEST_F(LibraryTest, AbsolutePathsAreTakenAsGiven) {
  // This folder is neither the program's nor the installation folder, so only the full path can
  // lead to the file.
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
  // A null or empty name is a bad argument, reported differently from a well-formed name that no
  // file matches.
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LoadLibraryA(""), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  EXPECT_EQ(lastLoadFailure(), "not a valid library name");

  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before the load reads it.
  std::ofstream(inst_ + "/libnotalibrary.so") << "not an ELF file";
  EXPECT_EQ(LoadLibraryA("notalibrary"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(lastLoadFailure(), "not a whole library of this machine");
  // A new failure replaces the text of the one before, here the complaint about the bad file.
  EXPECT_EQ(LoadLibraryA("quenfor_no_such_library"), nullptr);
  EXPECT_EQ(lastLoadFailure(), "not found");

  HMODULE h = LoadLibraryA("quenfor_test_module");
  ASSERT_NE(h, nullptr);
  // Success clears the text, so a caller cannot show a stale reason.
  EXPECT_EQ(lastLoadFailure(), "");
  EXPECT_EQ(GetProcAddress(h, "quenfor_no_such_function"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  // Win32 lets a small integer stand in the name argument as an ordinal. The value 10 must be
  // recognised as such before anything reads it as a string.
  EXPECT_EQ(GetProcAddress(h, reinterpret_cast<const char*>(10)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(FreeLibrary(h), TRUE_);

  EXPECT_EQ(GetProcAddress(nullptr, "quenfor_test_answer"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(FreeLibrary(nullptr), FALSE_);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// Copies raw characters, whitespace included. A file that cannot be opened yields an empty vector,
// which the caller catches by checking the size.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(LibraryTest, TruncatedLibrariesAreRefusedBeforeTheLoaderMapsThem) {
  // Cut inside its segments, a library would fault in the loader (SIGBUS).
  const std::string whole = quenfor::test::ReadWholeFile(QUENFOR_TEST_MODULE);
  const auto cuts = quenfor::test::CutsInsideSegments(whole);
  // A cut at zero would leave an empty file, which is a different case from a library that ends
  // inside a segment.
  ASSERT_GT(cuts.early, 0u);
  for (std::size_t keep : {cuts.early, cuts.late}) {
    SCOPED_TRACE(keep);
    const std::string cut = inst_ + "/libquenfor_cut.so";
    quenfor::test::WriteCut(whole, keep, cut);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(cut.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
    // The same file by its bare name: the folder search must report the damaged file it found, not
    // say that nothing was found.
    EXPECT_EQ(LoadLibraryA("quenfor_cut"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
  }
  EXPECT_EQ(checkElfFile(QUENFOR_TEST_MODULE), ElfCheck::Ok);
  // A folder is classed as NotElf, whereas a path that is not there is Unreadable and passes the
  // system's errno out through the second argument.
  EXPECT_EQ(checkElfFile(inst_.c_str()), ElfCheck::NotElf) << "a folder";
  int err = 0;
  EXPECT_EQ(checkElfFile((inst_ + "/missing.so").c_str(), &err), ElfCheck::Unreadable);
  EXPECT_EQ(err, ENOENT);
}

TEST_F(LibraryTest, AnUnreadableLibraryIsRefusedWithTheSystemsReason) {
  // Mode 000, in folders the unprivileged user may pass through.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // mkdtemp makes dir_ with mode 0700, so without execute rights on both folders another user
  // could not even reach the file.
  fs::permissions(inst_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string locked = inst_ + "/liblocked.so";
  fs::copy_file(QUENFOR_TEST_MODULE, locked);
  fs::permissions(locked, fs::perms::none);
  // Root can read a file of mode 000, so the lambda must run without root's rights. It packs its
  // findings into one string, and the expectations are checked out here.
  const auto seen = quenfor::test::RunWhereFileModesApply([&] {
    // F_OK asks only whether the file can be reached. Without this step, a closed folder would
    // give the same refusal as the locked file.
    if (access(locked.c_str(), F_OK) != 0) return std::string("the folder is closed to this user");
    std::string out;
    int err = 0;
    const ElfCheck check = checkElfFile(locked.c_str(), &err);
    out += "check " + std::to_string(int(check)) + " " + std::to_string(err) + "\n";
    for (const char* name : {locked.c_str(), "locked"}) {
      SetLastError(0);
      const HMODULE h = LoadLibraryA(name);
      out += std::string(h ? "loaded" : "refused") + " " + std::to_string(GetLastError()) + " " +
             lastLoadFailure() + "\n";
    }
    return out;
  });
  ASSERT_TRUE(seen.has_value()) << "the check could not run without root's rights";
  // 5 is ERROR_ACCESS_DENIED. The two equal lines are for the full path and the bare name.
  EXPECT_EQ(*seen, "check " + std::to_string(int(ElfCheck::Unreadable)) + " " +
                       std::to_string(EACCES) + "\n" +
                       "refused 5 Permission denied\n"
                       "refused 5 Permission denied\n");
}

// The ELF header and program headers of a library in a byte image, to damage.
struct Image {
  // The pointers from header(), segment() and of() point into this vector, so resizing it makes
  // them invalid.
  std::vector<std::uint8_t> bytes;
  // Held apart from bytes.size() because the check accepts just the start of a file together with
  // the size of the whole.
  std::uint64_t fileSize;
  ElfW(Ehdr) * header() { return reinterpret_cast<ElfW(Ehdr)*>(bytes.data()); }
  // Trusts e_phoff without a range check, so it may be used only while the header is still intact.
  ElfW(Phdr) * segment(std::size_t i) {
    return reinterpret_cast<ElfW(Phdr)*>(bytes.data() + header()->e_phoff) + i;
  }
  // The i-th segment of a type, from the last when i < 0.
  ElfW(Phdr) * of(std::uint32_t type, int i = 0) {
    std::vector<ElfW(Phdr)*> found;
    for (std::size_t k = 0; k < header()->e_phnum; ++k)
      if (segment(k)->p_type == type) found.push_back(segment(k));
    if (found.empty()) return nullptr;
    // For i = -1 and three matches, the conversion to unsigned wraps and 3 + (2^64 - 1) gives 2,
    // the last index. An i beyond the number of matches is not caught.
    return i < 0 ? found[found.size() + std::size_t(i)] : found[std::size_t(i)];
  }
};

TEST(ElfImageCheck, MalformedHeadersAndSegments) {
  const auto whole = fileBytes(QUENFOR_TEST_MODULE);
  ASSERT_GT(whole.size(), sizeof(ElfW(Ehdr)));
  const std::uint64_t size = whole.size();
  // Used to make sums overflow: in 64 bits, an offset of huge - 8 plus one 56-byte program header
  // wraps to 47, which looks like a place inside the file.
  const std::uint64_t huge = ~std::uint64_t(0);
  // Picks a processor the module was not built for, whichever of the two the tests run on.
  const std::uint16_t otherMachine =
      Image{whole, size}.header()->e_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  struct Case {
    const char* what;
    std::function<void(Image&)> damage;
    ElfCheck expected;
  } cases[] = {
      {"as built", [](Image&) {}, ElfCheck::Ok},
      {"no magic", [](Image& m) { m.bytes[1] = 'X'; }, ElfCheck::NotElf},
      {"shorter than a header",
       [](Image& m) {
         // An ELF header takes 52 or 64 bytes depending on the word size, so 40 is too short for
         // both.
         m.bytes.resize(40);
         m.fileSize = 40;
       },
       ElfCheck::NotElf},
      {"empty",
       [](Image& m) {
         m.bytes.clear();
         m.fileSize = 0;
       },
       ElfCheck::NotElf},
      {"other word size",
       [](Image& m) { m.header()->e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64; },
       ElfCheck::WrongClass},
      {"other byte order",
       [](Image& m) {
         m.header()->e_ident[EI_DATA] =
             m.header()->e_ident[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
       },
       ElfCheck::WrongClass},
      {"unknown version", [](Image& m) { m.header()->e_ident[EI_VERSION] = 7; },
       ElfCheck::WrongClass},
      {"other processor", [&](Image& m) { m.header()->e_machine = otherMachine; },
       ElfCheck::WrongMachine},
      {"an executable", [](Image& m) { m.header()->e_type = ET_EXEC; }, ElfCheck::NotLibrary},
      {"an object file", [](Image& m) { m.header()->e_type = ET_REL; }, ElfCheck::NotLibrary},
      {"odd entry size", [](Image& m) { m.header()->e_phentsize = 32; }, ElfCheck::BadHeaderTable},
      {"no program headers", [](Image& m) { m.header()->e_phnum = 0; },
       ElfCheck::BadHeaderTable},
      {"extended count", [](Image& m) { m.header()->e_phnum = PN_XNUM; },
       ElfCheck::BadHeaderTable},
      {"table past the end", [&](Image& m) { m.header()->e_phoff = size - 8; },
       ElfCheck::BadHeaderTable},
      {"table offset wraps", [&](Image& m) { m.header()->e_phoff = ElfW(Off)(huge - 8); },
       ElfCheck::BadHeaderTable},
      {"table cut short",
       [](Image& m) {
         // Worked out before the resize, while the header may still be read. Dropping a single
         // byte leaves the last table entry incomplete.
         const std::size_t end =
             m.header()->e_phoff + std::size_t(m.header()->e_phnum) * sizeof(ElfW(Phdr));
         m.bytes.resize(end - 1);
         m.fileSize = end - 1;
       },
       ElfCheck::BadHeaderTable},
      {"segment starts past the end", [&](Image& m) { m.of(PT_LOAD)->p_offset = size + 4096; },
       ElfCheck::SegmentOutsideFile},
      {"segment ends one byte past the end",
       [&](Image& m) {
         auto* p = m.of(PT_LOAD, -1);
         // With a size of 16000 and an offset of 12000 this gives 4001, so the segment ends at
         // 16001. The case after it uses 4000, ends exactly at 16000 and must pass.
         p->p_filesz = size - p->p_offset + 1;
         // A segment may not be smaller in memory than in the file; raising p_memsz leaves the
         // file's end as the only thing wrong.
         p->p_memsz = std::max<std::uint64_t>(p->p_memsz, p->p_filesz);
       },
       ElfCheck::SegmentOutsideFile},
      {"segment ends at the end",
       [&](Image& m) {
         auto* p = m.of(PT_LOAD, -1);
         p->p_filesz = size - p->p_offset;
         p->p_memsz = std::max<std::uint64_t>(p->p_memsz, p->p_filesz);
       },
       ElfCheck::Ok},
      {"segment size wraps",
       [&](Image& m) {
         auto* p = m.of(PT_LOAD, -1);
         // Offset plus size comes to 2^64 + 1, which wraps to 1, so comparing the plain sum with
         // the file size would accept it.
         p->p_filesz = ElfW(Xword)(huge - p->p_offset + 2);
       },
       ElfCheck::SegmentOutsideFile},
      {"nothing to load",
       [](Image& m) {
         while (auto* p = m.of(PT_LOAD)) p->p_type = PT_NULL;
       },
       ElfCheck::NoLoadableSegment},
      {"dynamic section outside the segments",
       [](Image& m) { m.of(PT_DYNAMIC)->p_vaddr += 0x100000; }, ElfCheck::SegmentOutsideFile},
      {"dynamic section past the end",
       [&](Image& m) { m.of(PT_DYNAMIC)->p_offset = size; }, ElfCheck::SegmentOutsideFile},
      {"cut to 4 KB",
       [](Image& m) {
         m.bytes.resize(4096);
         m.fileSize = 4096;
       },
       ElfCheck::SegmentOutsideFile},
      {"headers given, the rest cut",
       [](Image& m) {
         // Only the headers are given, but the claimed size is 8192, so the segments have to be
         // judged against that size and not against the bytes at hand.
         m.bytes.resize(std::size_t(elfHeadersEnd(m.bytes)));
         m.fileSize = 8192;
       },
       ElfCheck::SegmentOutsideFile},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so no damage carries over to the next.
    Image m{whole, size};
    c.damage(m);
    EXPECT_EQ(checkElfImage(m.bytes, m.fileSize), c.expected) << c.what;
  }
  // Only the header and table need to be given.
  Image m{whole, size};
  EXPECT_EQ(elfHeadersEnd(whole),
            m.header()->e_phoff + std::uint64_t(m.header()->e_phnum) * sizeof(ElfW(Phdr)));
  const std::size_t headersEnd = std::size_t(elfHeadersEnd(whole));
  EXPECT_EQ(checkElfImage(std::span(whole).first(headersEnd), size), ElfCheck::Ok);
  // 20 bytes cannot hold the header, so the end of the table is unknown and 0 is returned.
  EXPECT_EQ(elfHeadersEnd(std::span(whole).first(20)), 0u);
}

TEST_F(LibraryTest, LastErrorIsPerThread) {
  SetLastError(ERROR_MOD_NOT_FOUND);
  // Neither of the expected values, so it would show if the thread had not stored its reading.
  DWORD seen = 99;
  std::thread([&] {
    seen = GetLastError();
    // The join makes it valid to read seen afterwards, and the error set inside the thread must
    // not show up in this one.
    SetLastError(ERROR_ACCESS_DENIED);
  }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

}  // namespace
