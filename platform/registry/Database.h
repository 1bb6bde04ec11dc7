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
  Connection& c_;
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
  // Called when a write transaction has committed. Once the log has grown
  // past a quarter of kWalLimitBytes, or after a write that freed data,
  // moves the log into the database and truncates it when no reader holds a
  // snapshot in it, without waiting; past kWalLimitBytes, waits for the
  // readers' current queries to end, however busy the readers are (a reader
  // that holds one snapshot for long only raises the limit, see waitAbove_).
  void afterWrite();
  // The write in progress deletes data: the log that still holds the old
  // records is truncated after it (the database's own copies are zeroed by
  // secure_delete).
  void freedData() { scrubPending_ = true; }
  // The database's version inside the current transaction, stored into the
  // cursor: it changes with every write of this connection or another one,
  // and when the connection is reopened.
  LONG version(EnumCursor* into);
  // Virtual machine steps of the statements run through Stmt so far.
  std::uint64_t steps() const { return steps_; }
  void addSteps(std::uint64_t n) { steps_ += n; }

 private:
  LONG open();
  LONG initialise();
  LONG ensureOrderIndexes();
  void refreshCpuName();
  std::int64_t walBytes(int frames) const;
  // One truncating checkpoint without waiting for locks; the SQLite result,
  // the log's frames and how many of them are in the database.
  int checkpointNow(int* frames, int* done);
  sqlite3* db_ = nullptr;
  pid_t pid_ = 0;
  std::uint64_t epoch_ = 0;    // which opening of the database in this process
  std::uint64_t written_ = 0;  // write transactions committed by this connection
  std::int64_t pageSize_ = 4096;
  // A log larger than this makes a write wait for the readers; raised after a
  // wait that did not help (a reader kept one snapshot throughout), so that a
  // stuck reader costs one wait per kWalLimitBytes written, not one per write.
  std::int64_t waitAbove_ = 0;
  int walFrames_ = 0;  // in the log after the last commit
  std::uint64_t steps_ = 0;
  bool scrubPending_ = false;
  std::unordered_map<const char*, sqlite3_stmt*> stmts_;
};

// The size the write-ahead log is kept under (but for one transaction's
// pages) while readers let it be truncated.
constexpr std::int64_t kWalLimitBytes = 4 << 20;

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
  bool write_ = false;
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
