// Internals of the registry: the connection, statements and key lookup.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry/Registry.h"

namespace platform::registry::detail {

// ASCII case folding, bytes >= 0x80 unchanged.
std::string fold(std::string_view s);
// "a\\b\\c" -> {"a", "b", "c"}; empty components are dropped.
std::vector<std::string> splitPath(std::string_view path);
std::string joinPath(const std::vector<std::string>& parts);
std::int64_t rootId(Root root);
bool validRoot(Root root);
const char* rootName(Root root);

LONG fromSqlite(int rc);
// The injected failure for op, if any (consumes one).
LONG injected(Op op);

class Connection;

// A cached prepared statement, reset when it goes out of scope so that no read
// snapshot outlives one operation.
class Stmt {
 public:
  Stmt(Connection& c, const char* sql);
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();
  bool ok() const { return s_ != nullptr; }
  int prepareError() const { return err_; }
  void bind(int i, std::int64_t v);
  void bindBlob(int i, std::string_view v);
  void bindBlob(int i, std::span<const std::uint8_t> v);
  void bindNull(int i);
  int step();
  std::int64_t integer(int col);
  std::string blob(int col);
  bool isNull(int col);

 private:
  sqlite3_stmt* s_ = nullptr;
  int err_ = SQLITE_OK;
};

class Connection {
 public:
  ~Connection();
  LONG ensureOpen();
  void close();
  sqlite3* handle() const { return db_; }
  sqlite3_stmt* statement(const char* sql, int* err);
  LONG exec(const char* sql);

 private:
  LONG open();
  LONG initialise();
  void refreshCpuName();
  sqlite3* db_ = nullptr;
  pid_t pid_ = 0;
  std::unordered_map<const char*, sqlite3_stmt*> stmts_;
};

// The process's connection; hold the lock while using it.
std::mutex& lock();
Connection& connection();

// A transaction: a write one starts with BEGIN IMMEDIATE so that the busy
// time-out covers it. Rolled back unless committed.
class Txn {
 public:
  Txn(Connection& c, bool write);
  ~Txn();
  LONG begun() const { return rc_; }
  LONG commit();

 private:
  Connection& c_;
  LONG rc_ = ERROR_SUCCESS;
  bool active_ = false;
};

// Key lookup by path below a root; ERROR_FILE_NOT_FOUND when missing.
LONG findKey(Connection& c, Root root, const std::vector<std::string>& parts, std::int64_t* id);
// Creates the missing keys (inside a write transaction).
LONG ensureKey(Connection& c, Root root, const std::vector<std::string>& parts, std::int64_t* id);
LONG ensureChild(Connection& c, std::int64_t parent, const std::string& name, std::int64_t* id);
// ERROR_SUCCESS when the key row exists, else ERROR_KEY_DELETED.
LONG keyAlive(Connection& c, std::int64_t id);
LONG upsertValue(Connection& c, std::int64_t key, std::string_view name, DWORD type,
                 std::span<const std::uint8_t> data);
// Deletes the values and subkeys of key (and the key itself when withKey).
LONG deleteBelow(Connection& c, std::int64_t key, bool withKey);

}  // namespace platform::registry::detail
