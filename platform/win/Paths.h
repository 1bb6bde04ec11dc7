// Where the suite keeps its files on Linux, and how Windows paths map there.
//
// - The private folder: $XDG_RUNTIME_DIR/quenfor, else /tmp/quenfor-<uid>,
//   created with mode 0700. An existing folder is used only when it is a real
//   directory (not a symlink) owned by this user with no group or other
//   permission bits; anything else is refused (ERROR_ACCESS_DENIED). The fixed
//   hand-over files ("twswp.bmp", "prswp.bmp", "cb.bmp", "filetoftp.jpg", ...)
//   live there.
// - The installation folder ("QVXDIR"): $QVXDIR, else the executable's folder
//   when it holds data/, else its parent when that holds data/, else the
//   executable's folder.
// - The per-user data folder: ${XDG_DATA_HOME:-~/.local/share}/quenfor. Files
//   the suite writes for its user that the system kept beside the program or
//   in the installation folder (the factory backup) go there.
// - The Windows folder ("windir"): $windir, else <per-user data folder>/windows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"

namespace platform::win {

// $HOME, else this user's home from the password database; "" when neither.
std::string homeFolder();

// The running program's file (/proc/self/exe) and its folder, "" if unknown.
std::string executablePath();
std::string executableFolder();

// "QVXDIR" and "windir" as described above; no trailing slash. Neither is
// created here.
std::string installationFolder();
std::string windowsFolder();
std::string userDataFolder();
// A per-user file by its plain name: the per-user data folder's when it is
// there, else the one an older version left in installFolder; "" when neither
// exists (or the name is not a plain file name).
std::string findUserFile(std::string_view name, const std::string& installFolder);

// Creates path and its missing parents with mode 0700; ERROR_SUCCESS when it
// is (now) a directory.
LONG createFolders(const std::string& path);

// Creates or checks the private folder; ERROR_SUCCESS with *path set, or the
// error code (ERROR_ACCESS_DENIED for a symlink, a foreign owner or a folder
// that others can reach).
LONG privateFolder(std::string* path);
// privateFolder() + "/" + name; "" when the folder is refused or the name is
// not a plain file name (empty, ".", "..", or holding '/').
std::string privateFile(std::string_view name);

// Maps a Windows path that the system spells out to a Linux path:
// - "<drive>\temp\<rest>" and "\temp\<rest>" (any drive letter, any case of
//   "temp") -> <private folder>/<rest>: the hand-over folder is the private
//   folder itself;
// - any other rooted Windows path, "c:\<rest>" or "\<rest>" -> <private
//   folder>/<rest> (so "c:\twain.bmp" -> <private folder>/twain.bmp);
// - a Linux absolute path or a relative path: unchanged except that
//   backslashes become '/'.
// Gives "" for a path it refuses: ".." components in a rooted Windows path,
// UNC paths ("\\server\share"), or a refused private folder. Folders below the
// private folder are not created.
std::string mapWindowsPath(std::string_view path);

// A file written where nobody sees it and given its final name by commit():
// an unnamed file in the final folder (O_TMPFILE) linked to the name, or,
// where the file system has no unnamed files, a temporary file
// "<name>.~<pid>.<random>" in the folder renamed into place. Without commit()
// nothing is left, and a process killed before commit() leaves no unnamed
// file; a named temporary left by a process that is gone is removed by the
// next open() for the same final name. A file that fails half-way is never
// left under the final name.
class AtomicFile {
 public:
  explicit AtomicFile(std::string path);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Creates the temporary file with `mode` (less the umask).
  LONG open(unsigned mode = 0666);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // A path that opens the temporary file, for code that writes by name: the
  // named temporary, or "/proc/self/fd/<fd>" for an unnamed file.
  const std::string& tempPath() const { return temp_; }
  LONG write(std::span<const std::uint8_t> data);
  // Flushes to disk and gives the file its final name. With replace = false
  // an existing file is kept and ERROR_ALREADY_EXISTS returned.
  LONG commit(bool replace = true);
  void discard();

 private:
  LONG nameUnnamed(bool replace);
  LONG renameNamed(bool replace);
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool unnamed_ = false;
};

// For tests: `beforeName` runs in commit() once the data are on disk, just
// before the file gets its name; `unnamedFiles` = false makes AtomicFile use
// named temporaries as on a file system without unnamed files.
void setAtomicFileTestHooks(void (*beforeName)(), bool unnamedFiles = true);

// One-call form of AtomicFile.
LONG writeFileAtomic(const std::string& path, std::span<const std::uint8_t> data,
                     bool replace = true, unsigned mode = 0666);

}  // namespace platform::win
