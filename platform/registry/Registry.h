// The registry: roots, keys and typed values, kept in one SQLite database per
// user ($QUENFOR_REGISTRY, else ${XDG_CONFIG_HOME:-~/.config}/quenfor/registry.db).
//
// Key paths use backslashes ("Software\\Quenfor"; leading, trailing and doubled
// backslashes are ignored). Keys and value names compare case-insensitively
// (ASCII folding, as Windows does) and are stored byte for byte. Every call
// opens what it needs and sees the last whole value written, also by another
// process; calls are safe from any thread. Results are Win32 error codes
// (ERROR_SUCCESS = 0); ERROR_BUSY when the database stayed locked by another
// process beyond the busy time-out.
//
// HKEY_LOCAL_MACHINE "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"
// "ProcessorNameString" is set from /proc/cpuinfo whenever the database is opened.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/WinTypes.h"

namespace platform::registry {

enum class Root : std::uint8_t { ClassesRoot, CurrentUser, LocalMachine };

namespace detail {
// Where an enumeration of a key's values or subkeys stopped: the position
// that follows it, the entry's row and the database's version then.
struct EnumCursor {
  DWORD next = 0;  // 0: none
  std::int64_t last = 0;
  std::uint64_t epoch = 0, written = 0;
  std::int64_t dataVersion = 0;
};
}  // namespace detail

// An open key. Opening checks that the key exists (or creates it with its
// parents); later calls fail with ERROR_KEY_DELETED if it has been deleted since.
class Key {
 public:
  Key() = default;
  Key(Key&&) noexcept;
  Key& operator=(Key&&) noexcept;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key();

  LONG open(Root root, std::string_view path, bool create = false);
  void close();
  bool isOpen() const { return open_; }
  Root root() const { return root_; }
  const std::string& path() const { return path_; }

  // ERROR_FILE_NOT_FOUND when the value does not exist.
  LONG queryValue(std::string_view name, DWORD* type, std::vector<std::uint8_t>* data) const;
  // RegQueryValueEx semantics: data may be null to ask for the size; a buffer
  // that is too small gives ERROR_MORE_DATA with *size set to the needed size.
  // REG_SZ and REG_EXPAND_SZ data come with a terminating NUL (counted in the
  // size), as for a string written with its NUL on Windows; the vector form
  // gives the stored bytes.
  LONG queryValue(std::string_view name, DWORD* type, void* data, DWORD* size) const;
  // Replaces the value whole; a new value goes to the end of the enumeration, a
  // replaced one keeps its place and its first spelling. One trailing NUL of
  // REG_SZ / REG_EXPAND_SZ data is dropped.
  LONG setValue(std::string_view name, DWORD type, std::span<const std::uint8_t> data);
  LONG setString(std::string_view name, std::string_view value);  // REG_SZ, stored without the NUL
  LONG setDword(std::string_view name, DWORD value);
  LONG deleteValue(std::string_view name);

  // RegEnumValue semantics, values in the order they were first created:
  // index i is the i-th value the key holds at the time of the call. Calls
  // with indexes 0, 1, 2, ... in turn continue from the previous one (no scan
  // from the first value) while the database does not change between them.
  // *nameSize and *dataSize are capacities in, lengths out (name without its
  // NUL); ERROR_MORE_DATA when either is too small, ERROR_NO_MORE_ITEMS past
  // the end. type, data and dataSize may be null. When the name does not fit
  // (it needs *nameSize > its length) nothing is copied and *nameSize is its
  // length; when only the data do not fit, the name is copied and *dataSize
  // is the size needed. Strings come with their NUL as in queryValue.
  LONG enumValue(DWORD index, char* name, DWORD* nameSize, DWORD* type, void* data,
                 DWORD* dataSize) const;
  // Subkey names (last path element), in creation order.
  LONG enumKey(DWORD index, std::string* name) const;
  LONG countValues(DWORD* values) const;

 private:
  Root root_ = Root::CurrentUser;
  std::string path_;
  bool open_ = false;
  std::int64_t id_ = 0;  // the key's row; a deleted key never comes back under the same id
  mutable detail::EnumCursor values_, subkeys_;
};

// Whole-key operations.
// The key and all below it; ERROR_FILE_NOT_FOUND when missing, a root itself
// (empty path) is refused with ERROR_ACCESS_DENIED.
LONG deleteKeyTree(Root root, std::string_view path);
bool keyExists(Root root, std::string_view path);

// Saves root\path with its subtree to a hive file of our own format (mode
// 0600, written under a temporary name and renamed); a file that exists is
// refused (ERROR_ALREADY_EXISTS) as RegSaveKey does, a missing key gives
// ERROR_FILE_NOT_FOUND.
LONG saveKey(Root root, std::string_view path, const std::string& file);
// Replaces the subtree of root\path with the hive's contents in one
// transaction (creating the key if needed); a file that is not a hive gives
// ERROR_NOT_REGISTRY_FILE and leaves the key as it was. A hive that is
// truncated or damaged gives ERROR_REGISTRY_CORRUPT, also with the key
// untouched. The key keeps its handle; handles to its old subkeys see
// ERROR_KEY_DELETED. Values of the key itself named in `keep` (compared like
// value names) keep their contents across the restore, whatever the file
// holds; one that is absent stays absent.
LONG restoreKey(Root root, std::string_view path, const std::string& file,
                std::span<const std::string_view> keep = {});
// Where a hive file was saved from (for an import that names no key).
LONG readHiveOrigin(const std::string& file, Root* root, std::string* path);

// Convenience for REG_SZ values. readString also takes REG_EXPAND_SZ (up to
// its first NUL) and gives ERROR_INVALID_DATATYPE for a value of another type;
// writeString creates the key and its parents.
LONG readString(Root root, std::string_view path, std::string_view name, std::string* out);
LONG writeString(Root root, std::string_view path, std::string_view name, std::string_view value);
// Writes the REG_SZ value only while it reads as `expected` (as readString
// gives it), in one write transaction: no other writer, in this process or
// another, comes between the comparison and the write. *replaced tells
// whether it was written; a missing key or value, or another type, is not
// `expected` (ERROR_SUCCESS, nothing written). writeString's failure
// injections apply.
LONG replaceString(Root root, std::string_view path, std::string_view name,
                   std::string_view expected, std::string_view value, bool* replaced);
// Writes the REG_SZ value only while the key holds no value of that name (of
// any type), creating the key and its parents, in one write transaction as
// replaceString does. *created tells whether it was written.
LONG createString(Root root, std::string_view path, std::string_view name, std::string_view value,
                  bool* created);

// The database in use ($QUENFOR_REGISTRY or the XDG default).
std::string databasePath();
// Closes the connections so that the next call reopens the database from
// databasePath() (tests point $QUENFOR_REGISTRY elsewhere between cases).
void reset();

// For tests: the virtual machine steps of the database statements this
// process has run so far, a count of the work the calls did.
std::uint64_t statementSteps();

// Failure injection for tests: the next `count` calls of `op` fail with `code`
// (count < 0: every call until cleared; 0: clears op). Open and Create are
// Key::open without and with create; writeString checks Create, then Set;
// readString checks Open, then Query; Enum covers enumValue, enumKey and
// countValues. Injections are per process.
enum class Op { Open, Create, Query, Set, DeleteValue, DeleteKey, Enum, Save, Restore };
void injectFailure(Op op, LONG code, int count = 1);
void clearInjectedFailures();

}  // namespace platform::registry
