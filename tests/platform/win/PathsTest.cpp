/*
 * Checks where the program keeps its files and how it writes them: the private per-user folder,
 * the mapping of Windows paths into it, the installation and per-user data folders, and files that
 * appear under their name only when complete. The fixture saves the environment variables that
 * steer these lookups, points the runtime folder at a fresh temporary one, and restores them all
 * afterwards. The atomic-write tests switch between two ways of writing through a process-wide
 * hook and reset it when done. Killed writers run in forked children, so that the parent can
 * inspect what they left behind.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win/Errors.h"
#include "platform/win/Paths.h"

namespace fs = std::filesystem;
using namespace platform::win;

namespace {

// A fresh folder, with the environment variables the paths module reads
// pointed into it and restored afterwards.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quenfor-paths-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Variables that are not set are recorded too, so that TearDown can remove one that a test has
    // added.
    for (const char* name : {"XDG_RUNTIME_DIR", "QVXDIR", "windir", "XDG_DATA_HOME", "HOME"})
      if (const char* v = std::getenv(name))
        saved_.emplace_back(name, v);
      else
        saved_.emplace_back(name, std::nullopt);
    // Puts the private folder at dir_/quenfor, the path that priv() returns. It is not created
    // here.
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    // Gives the owner full rights again, since remove_all cannot empty a folder it may not read or
    // write.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  std::string priv() const { return dir_ + "/quenfor"; }
  // A missing file reads as an empty string, just like an empty one, so tests check existence
  // separately where the difference matters.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Names come in whatever order the file system gives; sort them before comparing with a fixed
  // list of more than one.
  static std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    return names;
  }

  std::string dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PathsTest, PrivateFolderIsCreatedForThisUserOnly) {
  std::string folder;
  ASSERT_EQ(privateFolder(&folder), ERROR_SUCCESS);
  EXPECT_EQ(folder, priv());
  struct stat st;
  // lstat does not follow links, so a symlink in place of the folder would fail the S_ISDIR check.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
  // A second call accepts the folder it made.
  EXPECT_EQ(privateFolder(&folder), ERROR_SUCCESS);
  EXPECT_EQ(privateFile("twswp.bmp"), priv() + "/twswp.bmp");
}

TEST_F(PathsTest, PrivateFolderFallsBackToTmpWithoutRuntimeDir) {
  unsetenv("XDG_RUNTIME_DIR");
  std::string folder;
  // This path lies outside the fixture's folder and may already exist in a state that is refused,
  // so the name is checked only on success. For user 1000 it is /tmp/quenfor-1000.
  const LONG rc = privateFolder(&folder);
  if (rc == ERROR_SUCCESS) {
    EXPECT_EQ(folder, "/tmp/quenfor-" + std::to_string(getuid()));
  }
}

TEST_F(PathsTest, UnsafePrivateFolderIsRefused) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture and get their paths as arguments. A
    // failing ASSERT inside one leaves only that lambda, not the test.
    void (*make)(const std::string& folder, const std::string& base);
  };
  const Case cases[] = {
      {"symlink to a private folder",
       [](const std::string& f, const std::string& base) {
         // The folder behind the link is itself private and our own, so the link is the only
         // reason left to refuse it.
         ASSERT_EQ(mkdir((base + "/elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(symlink((base + "/elsewhere").c_str(), f.c_str()), 0);
       }},
      {"mode 0755",
       [](const std::string& f, const std::string&) {
         ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
         // The mode given to mkdir is reduced by the umask, while chmod sets the bits exactly.
         ASSERT_EQ(chmod(f.c_str(), 0755), 0);
       }},
      {"mode 0710",
       [](const std::string& f, const std::string&) {
         ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
         // One execute bit for the group, or in the next case for others, is already enough for a
         // refusal.
         ASSERT_EQ(chmod(f.c_str(), 0710), 0);
       }},
      {"mode 0701",
       [](const std::string& f, const std::string&) {
         ASSERT_EQ(mkdir(f.c_str(), 0700), 0);
         ASSERT_EQ(chmod(f.c_str(), 0701), 0);
       }},
      {"a plain file", [](const std::string& f, const std::string&) { std::ofstream(f) << "x"; }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A base folder of its own for each case keeps the object made at quenfor from colliding with
    // the one of the previous case.
    const std::string base = dir_ + "/case" + std::to_string(n++);
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
    c.make(base + "/quenfor", base);
    // A marker: a refusal must leave the caller's string untouched.
    std::string folder = "unchanged";
    EXPECT_EQ(privateFolder(&folder), ERROR_ACCESS_DENIED);
    EXPECT_EQ(folder, "unchanged");
    // The refusal carries through to the functions built on the folder, which return an empty path
    // and not one inside the refused folder.
    EXPECT_EQ(privateFile("cb.bmp"), "");
    EXPECT_EQ(mapWindowsPath("c:\\temp\\twswp.bmp"), "");
    struct stat st;
    ASSERT_EQ(lstat((base + "/quenfor").c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      // The group and other bits must still be there, which shows that the folder was refused and
      // not quietly repaired. The link and the plain file do not reach this check.
      EXPECT_NE(st.st_mode & 077, 0u) << "left as it was";
    }
  }
}

TEST_F(PathsTest, PrivateFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by another user";
  // Mode 0700 is what the check asks for, so the owner set below is the only thing wrong.
  ASSERT_EQ(mkdir(priv().c_str(), 0700), 0);
  ASSERT_EQ(chown(priv().c_str(), 65534, 65534), 0);
  // The output pointer may be null when only the verdict is wanted.
  EXPECT_EQ(privateFolder(nullptr), ERROR_ACCESS_DENIED);
}

TEST_F(PathsTest, PrivateFileTakesPlainNamesOnly) {
  // The empty name and the dots would name a folder rather than a file in it, and a slash would
  // lead elsewhere.
  for (const char* bad : {"", ".", "..", "a/b", "../x", "/etc/passwd"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(privateFile(bad), "");
  }
  EXPECT_EQ(privateFile("filetoftp.jpg"), priv() + "/filetoftp.jpg");
}

TEST_F(PathsTest, WindowsPathsMapIntoThePrivateFolder) {
  const std::string p = priv();
  // Drive and root paths lose the drive letter and a leading temp in either case, and the rest
  // goes under the private folder: D:\TEMP\sub\x.bmp becomes sub/x.bmp there. Paths that start
  // with a forward slash or are relative stay where they are and only have their backslashes
  // turned.
  const std::pair<const char*, std::string> cases[] = {
      {"c:\\twain.bmp", p + "/twain.bmp"},
      {"C:\\temp\\twswp.bmp", p + "/twswp.bmp"},
      {"\\temp\\twswp.bmp", p + "/twswp.bmp"},
      {"D:\\TEMP\\sub\\x.bmp", p + "/sub/x.bmp"},
      {"c:\\temp", p},
      {"c:\\temp\\", p},
      {"c:\\data\\x.txt", p + "/data/x.txt"},
      {"c:\\a\\.\\b", p + "/a/b"},
      {"/home/u/quenfor\\twain_32\\Quenfor", "/home/u/quenfor/twain_32/Quenfor"},
      {"data\\optics.txt", "data/optics.txt"},
      {"Profile.qvx", "Profile.qvx"},
      // Refused: climbing out, network paths, drive-relative paths, nothing.
      {"c:\\..\\etc\\passwd", ""},
      {"c:\\temp\\..\\..\\x", ""},
      {"\\\\server\\share\\x", ""},
      {"c:x.bmp", ""},
      {"c:", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(mapWindowsPath(in), out);
  }
}

TEST_F(PathsTest, InstallationAndWindowsFolders) {
  setenv("QVXDIR", "/opt/quenfor/", 1);
  // The trailing slash is dropped, so callers can append "/name" without doubling it.
  EXPECT_EQ(installationFolder(), "/opt/quenfor");
  unsetenv("QVXDIR");
  const std::string exeDir = executableFolder();
  ASSERT_FALSE(exeDir.empty());
  EXPECT_EQ(exeDir.front(), '/');
  const std::string inst = installationFolder();
  // Without QVXDIR: the executable's folder, or its parent when that holds data/.
  EXPECT_TRUE(inst == exeDir ||
              (inst == fs::path(exeDir).parent_path().string() && fs::is_directory(inst + "/data")))
      << inst;

  // Each variable is unset in turn to uncover the next source: windir is used as it stands, then
  // XDG_DATA_HOME, then HOME, the last two with a subfolder added.
  setenv("windir", "/srv/win", 1);
  EXPECT_EQ(windowsFolder(), "/srv/win");
  unsetenv("windir");
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(windowsFolder(), "/data/home/quenfor/windows");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(windowsFolder(), "/home/someone/.local/share/quenfor/windows");
}

TEST_F(PathsTest, InstallationFolderFindsDataBesideTheExecutable) {
  // A program in <prefix>/bin with <prefix>/data, and one with data/ beside it.
  for (const std::string& prefix : {dir_ + "/inst", dir_ + "/flat"}) {
    const bool split = prefix.ends_with("/inst");
    const std::string bin = split ? prefix + "/bin" : prefix;
    fs::create_directories(bin);
    fs::create_directories(prefix + "/data");
    // The answer depends on where the running program lies, so the probe has to be copied into
    // each layout. In inst it sits one level below data/, in flat right beside it, and both must
    // print the prefix.
    fs::copy_file(QUENFOR_PATHS_PROBE, bin + "/probe");
    const std::string out = dir_ + "/out.txt";
    // env -u removes QVXDIR for the probe, as it would otherwise decide the answer. Error output
    // goes to the same file, so a failed run shows its message in the assertion.
    const std::string cmd = "env -u QVXDIR '" + bin + "/probe' > '" + out + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read(out);
    EXPECT_EQ(read(out), "installation=" + prefix + "\n");
  }
}

// Both ways of writing: an unnamed file, and the named temporary of file
// systems without unnamed files.
const bool kUnnamedAndNamed[] = {true, false};

TEST_F(PathsTest, AtomicFileAppearsOnlyWhenCommitted) {
  for (bool unnamed : kUnnamedAndNamed) {
    SCOPED_TRACE(unnamed ? "unnamed file" : "named temporary");
    setAtomicFileTestHooks(nullptr, unnamed);
    const std::string target = dir_ + "/out.bin";
    {
      AtomicFile f(target);
      ASSERT_EQ(f.open(), ERROR_SUCCESS);
      const std::uint8_t data[] = {'a', 'b', 'c'};
      ASSERT_EQ(f.write(data), ERROR_SUCCESS);
      EXPECT_FALSE(fs::exists(target));
      // The path must lead to the data even when the folder holds no name for them; the writer
      // that opens it by path below depends on this.
      EXPECT_TRUE(fs::exists(f.tempPath()));
      if (unnamed) {
        EXPECT_EQ(listing(dir_).size(), 0u) << "an unnamed file has no name in the folder";
      } else {
        // A rename works only within one file system, and staying in the target's folder
        // guarantees that.
        EXPECT_EQ(fs::path(f.tempPath()).parent_path(), fs::path(dir_));
      }
      // Dropped without commit: nothing is left.
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(listing(dir_).size(), 0u);

    const std::uint8_t first[] = {'1'};
    const std::uint8_t second[] = {'2', '2'};
    ASSERT_EQ(writeFileAtomic(target, first, true, 0600), ERROR_SUCCESS);
    EXPECT_EQ(read(target), "1");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // With the third argument false an existing file is an error and keeps its content; with true
    // it is replaced.
    EXPECT_EQ(writeFileAtomic(target, second, false), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(read(target), "1");
    ASSERT_EQ(writeFileAtomic(target, second, true), ERROR_SUCCESS);
    EXPECT_EQ(read(target), "22");
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"out.bin"});

    // Written by another writer that opens the temporary file by its path.
    {
      AtomicFile f(target);
      ASSERT_EQ(f.open(), ERROR_SUCCESS);
      FILE* byName = std::fopen(f.tempPath().c_str(), "wb");
      ASSERT_NE(byName, nullptr);
      std::fputs("by name", byName);
      // Closing flushes the stdio buffer; a commit before this could publish a file without the
      // text.
      ASSERT_EQ(std::fclose(byName), 0);
      ASSERT_EQ(f.commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(read(target), "by name");
    EXPECT_EQ(listing(dir_), std::vector<std::string>{"out.bin"});

    EXPECT_EQ(writeFileAtomic(dir_ + "/missing/x.bin", first), ERROR_PATH_NOT_FOUND);
    // A path that ends in a slash has no file name to write to.
    EXPECT_EQ(writeFileAtomic(dir_ + "/", first), ERROR_INVALID_NAME);
    // The next round expects an empty folder at first, so the target must go.
    fs::remove(target);
  }
  setAtomicFileTestHooks(nullptr);
}

TEST_F(PathsTest, AWriterKilledBeforeTheNameLeavesNoFile) {
  const std::string target = dir_ + "/picture.bmp";
  const std::string other = dir_ + "/other.bmp";
  const std::uint8_t old[] = {'o', 'l', 'd'};
  // A bystander in the same folder: neither the killed writer nor the cleanup after it may touch
  // this file.
  ASSERT_EQ(writeFileAtomic(other, old), ERROR_SUCCESS);
  struct Case {
    bool unnamed;
    bool targetExists;
  } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unnamed ? "unnamed" : "named") +
                 (c.targetExists ? ", replacing" : ", new"));
    fs::remove(target);
    if (c.targetExists) {
      ASSERT_EQ(writeFileAtomic(target, old), ERROR_SUCCESS);
    }
    // Taken after the target has been set up, so any difference later comes from the killed child.
    const auto before = listing(dir_);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Killed once the data are written and flushed, before the name.
      setAtomicFileTestHooks([] { raise(SIGKILL); }, c.unnamed);
      const std::vector<std::uint8_t> data(100000, 'n');
      writeFileAtomic(target, data, true);
      // Reached only if the hook did not fire; the signal check in the parent then fails. _exit
      // skips destructors and exit handlers, so the child does not run the parent's cleanup.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // A killed writer cannot clean up, so the named way may leave its temporary behind, and only
    // the unnamed way is held to an unchanged folder.
    if (c.unnamed) {
      EXPECT_EQ(listing(dir_), before) << "the killed writer left a file";
    }
    if (c.targetExists) {
      EXPECT_EQ(read(target), "old");
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    // The next write of the same file leaves nothing else behind either way.
    const std::uint8_t next[] = {'x'};
    // The hook was set in the child alone, so this write completes. It must also clear a temporary
    // of the killed writer, whose process is gone since waitpid.
    ASSERT_EQ(writeFileAtomic(target, next), ERROR_SUCCESS);
    auto expected = std::vector<std::string>{"other.bmp", "picture.bmp"};
    auto names = listing(dir_);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(read(other), "old");
  }
}

TEST_F(PathsTest, StaleNamedTemporariesGoWithTheNextWriteOfTheirFile) {
  // A process that is gone.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  // Until it is waited for, an ended child still occupies its process number and would look alive.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  // The parent's number serves as a process that surely runs but is not this one.
  const std::string dead = std::to_string(gone), alive = std::to_string(getppid());
  struct Entry {
    // A temporary is named after its target, then ".~", the writer's process number, a dot and a
    // non-empty suffix. For a dead process 4242, out.bin.~4242.x goes when out.bin is written,
    // while out.bin.~4242. and out.bin.~4242 stay.
    std::string name;
    bool folder;
    bool stays;
  } entries[] = {
      {"out.bin.~" + dead + ".abcdefgh", false, false},
      {"out.bin.~" + dead + ".x", false, false},
      {"out.bin.~" + alive + ".abcdefgh", false, true},       // its writer may still be at work
      {"out.bin.~" + std::to_string(getpid()) + ".q", false, true},  // ours
      {"out.bin.~" + dead + ".folder", true, true},           // not a file
      {"out.bin.~" + dead, false, true},                      // not our form
      {"out.bin.~abc.defghijk", false, true},
      {"out.bin.~.abcdefgh", false, true},
      {"out.bin.~" + dead + ".", false, true},
      {"other.bin.~" + dead + ".abcdefgh", false, true},      // another file's
      {"out.bin.bak", false, true},
  };
  for (bool unnamed : kUnnamedAndNamed) {
    SCOPED_TRACE(unnamed ? "unnamed file" : "named temporary");
    setAtomicFileTestHooks(nullptr, unnamed);
    // Made anew in each round, because the write in the previous one removed some of them.
    for (const auto& e : entries) {
      if (e.folder)
        fs::create_directory(dir_ + "/" + e.name);
      else
        std::ofstream(dir_ + "/" + e.name) << "left";
    }
    const std::uint8_t data[] = {'d'};
    ASSERT_EQ(writeFileAtomic(dir_ + "/out.bin", data), ERROR_SUCCESS);
    for (const auto& e : entries)
      EXPECT_EQ(fs::exists(dir_ + "/" + e.name), e.stays) << e.name;
    EXPECT_EQ(read(dir_ + "/out.bin"), "d");
    // Removing a name that is already gone is no error, so the swept entries need no special case.
    for (const auto& e : entries) fs::remove(dir_ + "/" + e.name);
  }
  setAtomicFileTestHooks(nullptr);
}

TEST_F(PathsTest, AtomicFileReportsAFullDisk) {
  // A write that fails keeps the earlier file and leaves no temporary behind.
  if (!fs::exists("/dev/full")) GTEST_SKIP();
  const std::string target = dir_ + "/keep.txt";
  const std::uint8_t old[] = {'o', 'l', 'd'};
  ASSERT_EQ(writeFileAtomic(target, old), ERROR_SUCCESS);
  AtomicFile f(target);
  ASSERT_EQ(f.open(), ERROR_SUCCESS);
  // Swap the temporary file's descriptor for /dev/full.
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // dup2 keeps the descriptor number that f holds and changes what it refers to, so f writes to
  // /dev/full without noticing, and each write there fails with ENOSPC.
  ASSERT_GE(dup2(full, f.fd()), 0);
  ::close(full);
  std::vector<std::uint8_t> data(1 << 16, 'x');
  // Clears any earlier record, so the reason checked below must come from this write.
  clearWriteFailure();
  EXPECT_EQ(f.write(data), ERROR_DISK_FULL);
  EXPECT_EQ(lastWriteFailure().reason, std::strerror(ENOSPC));
  // f lives until the end of the test, so its temporary is dropped explicitly before the folder is
  // listed.
  f.discard();
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"keep.txt"});
}

// A write that fails records the system's reason for the message that tells
// the user; nothing is left under the final name.
TEST_F(PathsTest, FailedWritesRecordTheSystemsReason) {
  std::ofstream(dir_ + "/plain") << "a file, not a folder";
  fs::create_directories(dir_ + "/taken.bin");  // a folder holds the final name
  struct Case {
    std::string target;
    int reason;
  };
  // Three ways to fail: a plain file used as a folder, a folder that does not exist, and a final
  // name already held by a folder.
  const Case cases[] = {{dir_ + "/plain/x.bin", ENOTDIR},
                        {dir_ + "/missing/x.bin", ENOENT},
                        {dir_ + "/taken.bin", EISDIR}};
  const std::uint8_t data[] = {'x'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    clearWriteFailure();
    EXPECT_NE(writeFileAtomic(c.target, data), ERROR_SUCCESS);
    EXPECT_EQ(lastWriteFailure().reason, std::strerror(c.reason));
    // Recording a failure does not by itself mark it as told to the user.
    EXPECT_FALSE(lastWriteFailure().told);
    EXPECT_FALSE(fs::is_regular_file(c.target));
  }
  // A folder that cannot be made says why.
  clearWriteFailure();
  EXPECT_NE(createFolders(dir_ + "/plain/a/b"), ERROR_SUCCESS);
  EXPECT_EQ(lastWriteFailure().reason, std::strerror(ENOTDIR));
  // Only the two entries made at the start remain, so no failed write left a temporary.
  EXPECT_EQ(listing(dir_).size(), 2u);
}

// Per-user files live in ${XDG_DATA_HOME:-~/.local/share}/quenfor; a reader
// takes the per-user file first, else the one an older version left in the
// installation folder.
TEST_F(PathsTest, PerUserFilesAndTheirReaders) {
  // The trailing slash must not appear doubled in the result.
  setenv("XDG_DATA_HOME", (dir_ + "/data/").c_str(), 1);
  EXPECT_EQ(userDataFolder(), dir_ + "/data/quenfor");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(userDataFolder(), "/home/someone/.local/share/quenfor");

  setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  const std::string user = dir_ + "/data/quenfor";
  const std::string install = dir_ + "/install";
  fs::create_directories(user);
  fs::create_directories(install);
  struct Case {
    const char* name;
    bool inUserFolder, inInstallFolder;
    // The path expected back; empty when neither folder has the file. For both.cfg the per-user
    // copy wins.
    std::string found;
  };
  const Case cases[] = {{"both.cfg", true, true, user + "/both.cfg"},
                        {"user.cfg", true, false, user + "/user.cfg"},
                        {"old.cfg", false, true, install + "/old.cfg"},
                        {"none.cfg", false, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.inUserFolder) std::ofstream(user + "/" + c.name) << "user";
    if (c.inInstallFolder) std::ofstream(install + "/" + c.name) << "install";
    EXPECT_EQ(findUserFile(c.name, install), c.found);
  }
  // Plain names only; a folder of that name is no file.
  EXPECT_EQ(findUserFile("../install/old.cfg", user), "");
  // Existing under the right name is not enough: the search skips a folder and, with no such file
  // in install either, finds nothing.
  fs::create_directories(user + "/folder.cfg");
  EXPECT_EQ(findUserFile("folder.cfg", install), "");
}

}  // namespace
