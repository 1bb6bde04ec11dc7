#include "platform/registry/Database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/win/Errors.h"
#include "platform/win/Paths.h"

namespace platform::registry {

namespace detail {

namespace {

constexpr int kBusyTimeoutMs = 15000;
// Once the log has grown past kWalLimitBytes, a write waits for the readers'
// queries under way to let it be truncated; it gives up when the checkpoint
// has not moved on for this long.
constexpr int kCheckpointWaitMs = 15000;
// WAL file: a 32-byte header, then frames of a 24-byte header and a page.
constexpr std::int64_t kWalHeaderBytes = 32, kWalFrameHeaderBytes = 24;
constexpr int kSchemaVersion = 1;
const char kEmpty[] = "";

std::string envVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new, empty database file (an empty file is a valid database), mode 0600
// from the start. It is written under a name of its own and moved into place
// without replacing, so the descriptor closed on the way belongs to a file
// nobody else has opened yet; one another process made meanwhile stays.
LONG createDatabaseFile(const std::string& path) {
  platform::win::AtomicFile file(path);
  LONG rc = file.open(0600);
  if (rc == ERROR_SUCCESS) rc = file.commit(false);
  return rc == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : rc;
}

// Makes sure the database file exists as a regular file of this user, mode
// 0600 (SQLite gives its -wal and -shm files the same mode). The file is
// never opened here: closing any descriptor of it would drop every POSIX lock
// the process holds on it, SQLite's included, and another copy of this code
// in the process (the camera library has one) may hold a connection.
LONG prepareFile(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return platform::win::win32FromErrno(errno, ERROR_CANTOPEN);
    if (LONG rc = createDatabaseFile(path); rc != ERROR_SUCCESS) return rc;
    if (lstat(path.c_str(), &st) != 0) return platform::win::win32FromErrno(errno, ERROR_CANTOPEN);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != getuid()) return ERROR_ACCESS_DENIED;
  if ((st.st_mode & 0777) != 0600 && chmod(path.c_str(), 0600) != 0)
    return platform::win::win32FromErrno(errno, ERROR_ACCESS_DENIED);
  return ERROR_SUCCESS;
}

struct InjectedFailure {
  LONG code = ERROR_SUCCESS;
  int count = 0;  // < 0: until cleared
};

std::atomic<std::uint64_t> openings{0};

std::mutex injectionMutex;
std::map<Op, InjectedFailure> injections;

}  // namespace

std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::string joinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

bool validRoot(Root root) {
  return root == Root::ClassesRoot || root == Root::CurrentUser || root == Root::LocalMachine;
}

std::int64_t rootId(Root root) {
  return std::int64_t(root) + 1;
}

const char* rootName(Root root) {
  switch (root) {
    case Root::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case Root::CurrentUser:
      return "HKEY_CURRENT_USER";
    case Root::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
  }
  return "";
}

LONG fromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_IOERR:
      return ERROR_REGISTRY_IO_FAILED;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

LONG injected(Op op) {
  std::lock_guard g(injectionMutex);
  auto it = injections.find(op);
  if (it == injections.end()) return ERROR_SUCCESS;
  const LONG code = it->second.code;
  if (it->second.count > 0 && --it->second.count == 0) injections.erase(it);
  return code;
}

// Stmt

Stmt::Stmt(Connection& c, const char* sql) : c_(c) {
  s_ = c.statement(sql, &err_);
}

Stmt::~Stmt() {
  if (s_) {
    c_.addSteps(std::uint64_t(sqlite3_stmt_status(s_, SQLITE_STMTSTATUS_VM_STEP, 1)));
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
}

void Stmt::bind(int i, std::int64_t v) {
  sqlite3_bind_int64(s_, i, v);
}

void Stmt::bindBlob(int i, std::string_view v) {
  sqlite3_bind_blob64(s_, i, v.empty() ? kEmpty : v.data(), v.size(), SQLITE_TRANSIENT);
}

void Stmt::bindBlob(int i, std::span<const std::uint8_t> v) {
  sqlite3_bind_blob64(s_, i, v.empty() ? static_cast<const void*>(kEmpty) : v.data(), v.size(),
                      SQLITE_TRANSIENT);
}

void Stmt::bindNull(int i) {
  sqlite3_bind_null(s_, i);
}

int Stmt::step() {
  return sqlite3_step(s_);
}

std::int64_t Stmt::integer(int col) {
  return sqlite3_column_int64(s_, col);
}

std::string Stmt::blob(int col) {
  const void* p = sqlite3_column_blob(s_, col);
  const int n = sqlite3_column_bytes(s_, col);
  return p && n > 0 ? std::string(static_cast<const char*>(p), size_t(n)) : std::string();
}

bool Stmt::isNull(int col) {
  return sqlite3_column_type(s_, col) == SQLITE_NULL;
}

// Connection

Connection::~Connection() {
  close();
}

void Connection::close() {
  if (!db_) return;
  if (pid_ != getpid()) {
    // Inherited through fork: the parent still owns it; leave it alone.
    db_ = nullptr;
    stmts_.clear();
    return;
  }
  for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
  stmts_.clear();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

LONG Connection::ensureOpen() {
  if (db_ && pid_ == getpid()) return ERROR_SUCCESS;
  close();
  const LONG rc = open();
  if (rc != ERROR_SUCCESS) close();
  return rc;
}

sqlite3_stmt* Connection::statement(const char* sql, int* err) {
  *err = SQLITE_OK;
  if (auto it = stmts_.find(sql); it != stmts_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  *err = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (*err != SQLITE_OK) {
    sqlite3_finalize(s);
    return nullptr;
  }
  stmts_.emplace(sql, s);
  return s;
}

LONG Connection::exec(const char* sql) {
  return fromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

std::int64_t Connection::walBytes(int frames) const {
  return frames <= 0 ? 0 : kWalHeaderBytes + frames * (pageSize_ + kWalFrameHeaderBytes);
}

int Connection::checkpointNow(int* frames, int* done) {
  sqlite3_busy_timeout(db_, 0);
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, frames, done);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  return rc;
}

void Connection::afterWrite() {
  ++written_;
  const std::int64_t bytes = walBytes(walFrames_);
  if (!scrubPending_ && bytes <= kWalLimitBytes / 4) return;
  // First without waiting: a reader holding an older snapshot leaves the
  // checkpoint partial (SQLITE_BUSY), and a later write tries again.
  int frames = -1, done = -1;
  int rc = checkpointNow(&frames, &done);
  if ((rc & 0xFF) == SQLITE_BUSY && walBytes(frames) > std::max(waitAbove_, kWalLimitBytes)) {
    // Readers release their snapshot when their query ends, and new readers
    // read the checkpointed database, so the checkpoint gets through once
    // the queries under way have ended. It is tried afresh until then: one
    // call with a busy time-out keeps waiting for the lock of the snapshot
    // it first met, which readers that never pause take up again with the
    // newest snapshot and never leave free. Only a snapshot held without
    // the checkpoint moving on for kCheckpointWaitMs (a stopped reader) ends
    // the wait.
    using Clock = std::chrono::steady_clock;
    auto moved = Clock::now();
    int lastFrames = frames, lastDone = done;
    int pauseUs = 500;
    while ((rc & 0xFF) == SQLITE_BUSY &&
           Clock::now() - moved < std::chrono::milliseconds(kCheckpointWaitMs)) {
      usleep(useconds_t(pauseUs));
      pauseUs = std::min(pauseUs * 2, 16000);
      rc = checkpointNow(&frames, &done);
      if (done > lastDone || (frames >= 0 && frames < lastFrames)) {
        moved = Clock::now();
        pauseUs = 500;
      }
      lastFrames = frames;
      lastDone = std::max(lastDone, done);
    }
    if ((rc & 0xFF) == SQLITE_BUSY) waitAbove_ = walBytes(frames) + kWalLimitBytes;
  }
  if (rc == SQLITE_OK) {
    walFrames_ = 0;
    waitAbove_ = 0;
    scrubPending_ = false;
  }
}

LONG Connection::version(EnumCursor* into) {
  Stmt s(*this, "PRAGMA data_version");
  if (!s.ok()) return fromSqlite(s.prepareError());
  const int rc = s.step();
  if (rc != SQLITE_ROW) return fromSqlite(rc);
  into->dataVersion = s.integer(0);
  into->epoch = epoch_;
  into->written = written_;
  return ERROR_SUCCESS;
}

LONG Connection::open() {
  const std::string path = databasePath();
  const std::string folder = parentOf(path);
  const bool defaultPath = envVar("QUENFOR_REGISTRY").empty();
  if (LONG rc = platform::win::createFolders(folder); rc != ERROR_SUCCESS) return rc;
  if (defaultPath) {
    // Our own folder under the configuration home: readable by this user only.
    struct stat st;
    if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        (st.st_mode & 077) != 0)
      chmod(folder.c_str(), 0700);
  }
  if (LONG rc = prepareFile(path); rc != ERROR_SUCCESS) return rc;

  const int orc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  pid_ = getpid();
  epoch_ = ++openings;
  walFrames_ = 0;
  waitAbove_ = 0;
  scrubPending_ = false;
  if (orc != SQLITE_OK) return fromSqlite(orc);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Counts the log's frames after each commit; checkpoints are ours
  // (afterWrite) instead of SQLite's automatic passive ones.
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3*, const char*, int frames) {
        static_cast<Connection*>(self)->walFrames_ = frames;
        return SQLITE_OK;
      },
      this);
  if (LONG rc = initialise(); rc != ERROR_SUCCESS) return rc;
  refreshCpuName();
  return ERROR_SUCCESS;
}

LONG Connection::initialise() {
  // Switching a new database to WAL needs it to itself for a moment; another
  // process opening it at the same time makes us try again.
  for (int attempt = 0;; ++attempt) {
    int rc;
    std::string mode;
    {
      Stmt s(*this, "PRAGMA journal_mode=WAL");
      if (!s.ok()) return fromSqlite(s.prepareError());
      rc = s.step();
      if (rc == SQLITE_ROW) mode = fold(s.blob(0));
    }
    if (rc == SQLITE_ROW && mode == "wal") break;
    const bool busy = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED ||
                      (rc == SQLITE_ROW && mode != "wal");
    if (!busy) return fromSqlite(rc);
    if (attempt >= 100) return ERROR_BUSY;
    usleep(20000);
  }
  if (LONG rc = exec("PRAGMA synchronous=NORMAL"); rc != ERROR_SUCCESS) return rc;
  // Freed records are overwritten, so that a deleted or replaced value (a
  // password moved out of the settings) is not left readable in the files.
  if (LONG rc = exec("PRAGMA secure_delete=ON"); rc != ERROR_SUCCESS) return rc;
  {
    const std::string limit = "PRAGMA journal_size_limit=" + std::to_string(kWalLimitBytes);
    if (LONG rc = exec(limit.c_str()); rc != ERROR_SUCCESS) return rc;
  }
  {
    Stmt s(*this, "PRAGMA page_size");
    if (s.ok() && s.step() == SQLITE_ROW && s.integer(0) > 0) pageSize_ = s.integer(0);
  }
  std::int64_t version = 0;
  {
    Stmt s(*this, "PRAGMA user_version");
    if (!s.ok()) return fromSqlite(s.prepareError());
    if (s.step() != SQLITE_ROW) return ERROR_BADDB;
    version = s.integer(0);
  }
  if (version == kSchemaVersion) return ensureOrderIndexes();
  if (version > kSchemaVersion) return ERROR_BADDB;  // written by a newer build
  Txn t(*this, true);
  if (t.begun() != ERROR_SUCCESS) return t.begun();
  static const char* const schema =
      "CREATE TABLE IF NOT EXISTS keys("
      "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
      "  parent INTEGER,"
      "  name BLOB NOT NULL,"
      "  fold BLOB NOT NULL);"
      "CREATE UNIQUE INDEX IF NOT EXISTS keys_child ON keys(parent, fold);"
      "CREATE TABLE IF NOT EXISTS vals("
      "  id INTEGER PRIMARY KEY,"
      "  key INTEGER NOT NULL,"
      "  name BLOB NOT NULL,"
      "  fold BLOB NOT NULL,"
      "  type INTEGER NOT NULL,"
      "  data BLOB NOT NULL);"
      "CREATE UNIQUE INDEX IF NOT EXISTS vals_name ON vals(key, fold);"
      "CREATE INDEX IF NOT EXISTS vals_order ON vals(key);"
      "CREATE INDEX IF NOT EXISTS keys_order ON keys(parent);"
      "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
      "  (1, NULL, CAST('HKEY_CLASSES_ROOT' AS BLOB), CAST('hkey_classes_root' AS BLOB)),"
      "  (2, NULL, CAST('HKEY_CURRENT_USER' AS BLOB), CAST('hkey_current_user' AS BLOB)),"
      "  (3, NULL, CAST('HKEY_LOCAL_MACHINE' AS BLOB), CAST('hkey_local_machine' AS BLOB));"
      "PRAGMA user_version=1;";
  if (LONG rc = exec(schema); rc != ERROR_SUCCESS) return rc;
  return t.commit();
}

// Indexes that list a key's values and subkeys in creation order, so that an
// enumeration continues from where it stopped; created in a database made
// before them (builds without them keep working with it).
LONG Connection::ensureOrderIndexes() {
  {
    Stmt s(*this,
           "SELECT count(*) FROM sqlite_schema "
           "WHERE type = 'index' AND name IN ('vals_order', 'keys_order')");
    if (!s.ok()) return fromSqlite(s.prepareError());
    const int rc = s.step();
    if (rc != SQLITE_ROW) return fromSqlite(rc);
    if (s.integer(0) == 2) return ERROR_SUCCESS;
  }
  Txn t(*this, true);
  if (t.begun() != ERROR_SUCCESS) return t.begun();
  if (LONG rc = exec("CREATE INDEX IF NOT EXISTS vals_order ON vals(key);"
                     "CREATE INDEX IF NOT EXISTS keys_order ON keys(parent);");
      rc != ERROR_SUCCESS)
    return rc;
  return t.commit();
}

// HKEY_LOCAL_MACHINE\HARDWARE\DESCRIPTION\System\CentralProcessor\0
// "ProcessorNameString" follows /proc/cpuinfo.
void Connection::refreshCpuName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, name;
  static const char* const fields[] = {"model name", "Processor", "cpu model", "Hardware"};
  std::map<std::string, std::string> found;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string field = line.substr(0, colon);
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.pop_back();
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    if (!value.empty() && !found.count(field)) found.emplace(field, value);
  }
  for (const char* f : fields)
    if (auto it = found.find(f); it != found.end()) {
      name = it->second;
      break;
    }
  if (name.empty()) return;
  const std::vector<std::string> parts = {"HARDWARE", "DESCRIPTION", "System", "CentralProcessor",
                                          "0"};
  const char* const valueName = "ProcessorNameString";
  std::int64_t id = 0;
  {
    Txn t(*this, false);
    if (t.begun() == ERROR_SUCCESS &&
        findKey(*this, Root::LocalMachine, parts, &id) == ERROR_SUCCESS) {
      Stmt s(*this, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
      if (s.ok()) {
        s.bind(1, id);
        s.bindBlob(2, fold(valueName));
        if (s.step() == SQLITE_ROW && DWORD(s.integer(0)) == REG_SZ && s.blob(1) == name) return;
      }
    }
  }
  Txn t(*this, true);
  if (t.begun() != ERROR_SUCCESS) return;
  if (ensureKey(*this, Root::LocalMachine, parts, &id) != ERROR_SUCCESS) return;
  if (upsertValue(*this, id, valueName, REG_SZ,
                  std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())) !=
      ERROR_SUCCESS)
    return;
  t.commit();
}

std::mutex& lock() {
  static std::mutex m;
  return m;
}

Connection& connection() {
  static Connection c;
  return c;
}

// Txn

Txn::Txn(Connection& c, bool write) : c_(c), write_(write) {
  rc_ = c_.exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
  active_ = rc_ == ERROR_SUCCESS;
}

Txn::~Txn() {
  if (active_) c_.exec("ROLLBACK");
}

LONG Txn::commit() {
  if (!active_) return rc_ != ERROR_SUCCESS ? rc_ : ERROR_INVALID_FUNCTION;
  const LONG rc = c_.exec("COMMIT");
  if (rc == ERROR_SUCCESS) {
    active_ = false;
    if (write_) c_.afterWrite();
  }
  return rc;
}

// Keys and values

LONG findKey(Connection& c, Root root, const std::vector<std::string>& parts, std::int64_t* id) {
  std::int64_t cur = rootId(root);
  for (const auto& part : parts) {
    Stmt s(c, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
    if (!s.ok()) return fromSqlite(s.prepareError());
    s.bind(1, cur);
    s.bindBlob(2, fold(part));
    const int rc = s.step();
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return fromSqlite(rc);
    cur = s.integer(0);
  }
  *id = cur;
  return ERROR_SUCCESS;
}

LONG ensureChild(Connection& c, std::int64_t parent, const std::string& name, std::int64_t* id) {
  {
    Stmt s(c, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
    if (!s.ok()) return fromSqlite(s.prepareError());
    s.bind(1, parent);
    s.bindBlob(2, fold(name));
    const int rc = s.step();
    if (rc == SQLITE_ROW) {
      *id = s.integer(0);
      return ERROR_SUCCESS;
    }
    if (rc != SQLITE_DONE) return fromSqlite(rc);
  }
  Stmt ins(c, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
  if (!ins.ok()) return fromSqlite(ins.prepareError());
  ins.bind(1, parent);
  ins.bindBlob(2, name);
  ins.bindBlob(3, fold(name));
  const int rc = ins.step();
  if (rc != SQLITE_DONE) return fromSqlite(rc);
  *id = sqlite3_last_insert_rowid(c.handle());
  return ERROR_SUCCESS;
}

LONG ensureKey(Connection& c, Root root, const std::vector<std::string>& parts, std::int64_t* id) {
  std::int64_t cur = rootId(root);
  for (const auto& part : parts)
    if (LONG rc = ensureChild(c, cur, part, &cur); rc != ERROR_SUCCESS) return rc;
  *id = cur;
  return ERROR_SUCCESS;
}

LONG keyAlive(Connection& c, std::int64_t id) {
  Stmt s(c, "SELECT 1 FROM keys WHERE id = ?1");
  if (!s.ok()) return fromSqlite(s.prepareError());
  s.bind(1, id);
  const int rc = s.step();
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  return fromSqlite(rc);
}

LONG upsertValue(Connection& c, std::int64_t key, std::string_view name, DWORD type,
                 std::span<const std::uint8_t> data) {
  // A value keeps its first spelling and its place in the enumeration.
  Stmt s(c,
         "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
         "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  if (!s.ok()) return fromSqlite(s.prepareError());
  s.bind(1, key);
  s.bindBlob(2, name);
  s.bindBlob(3, fold(name));
  s.bind(4, std::int64_t(type));
  s.bindBlob(5, data);
  const int rc = s.step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : fromSqlite(rc);
}

LONG deleteBelow(Connection& c, std::int64_t key, bool withKey) {
  c.freedData();
  // The subtree, then its values, then its keys.
  {
    Stmt s(c,
           "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
           "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
           "DELETE FROM vals WHERE key IN sub");
    if (!s.ok()) return fromSqlite(s.prepareError());
    s.bind(1, key);
    if (int rc = s.step(); rc != SQLITE_DONE) return fromSqlite(rc);
  }
  Stmt s(c,
         "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
         "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
         "DELETE FROM keys WHERE id IN sub AND (?2 OR id <> ?1)");
  if (!s.ok()) return fromSqlite(s.prepareError());
  s.bind(1, key);
  s.bind(2, withKey ? 1 : 0);
  const int rc = s.step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : fromSqlite(rc);
}

}  // namespace detail

std::string databasePath() {
  std::string path = detail::envVar("QUENFOR_REGISTRY");
  if (!path.empty()) return path;
  std::string config = detail::envVar("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') config = platform::win::homeFolder() + "/.config";
  while (config.size() > 1 && config.back() == '/') config.pop_back();
  return config + "/quenfor/registry.db";
}

std::uint64_t statementSteps() {
  std::lock_guard g(detail::lock());
  return detail::connection().steps();
}

void reset() {
  std::lock_guard g(detail::lock());
  detail::connection().close();
}

void injectFailure(Op op, LONG code, int count) {
  std::lock_guard g(detail::injectionMutex);
  if (count == 0)
    detail::injections.erase(op);
  else
    detail::injections[op] = {code, count};
}

void clearInjectedFailures() {
  std::lock_guard g(detail::injectionMutex);
  detail::injections.clear();
}

}  // namespace platform::registry
