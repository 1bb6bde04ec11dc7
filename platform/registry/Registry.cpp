/*
 * Implements the registry calls as short SQLite operations. Public calls check their arguments,
 * mostly consult injected() for a test failure, and then run a lambda through withConnection,
 * which holds the lock for the whole database step. Writes run in one Txn from the key check to
 * commit(). A Key keeps only a row id, a path and two enumeration cursors, so its calls look the
 * row up again and notice when the key has been deleted. Results are collected under the lock, and
 * the buffer forms then adjust string terminators and check sizes before copying to the caller.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/registry/Database.h"

namespace platform::registry {

using namespace detail;

namespace {

// The largest size a DWORD can report. Sizes are compared with it before they are narrowed.
constexpr std::uint64_t kMaxSize = 0xFFFFFFFFull;

// Other types, REG_MULTI_SZ included, are treated as raw bytes: no NUL is added or dropped, and
// the journal shows them in hex.
bool isString(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ;
}

// What the buffer forms of the queries hand out: strings with their NUL.
std::vector<std::uint8_t> withTerminator(DWORD type, std::vector<std::uint8_t> data) {
  // Only the last byte is looked at. "abc" becomes 4 bytes, an empty string becomes a single NUL,
  // and data already ending in NUL stay as they are.
  if (isString(type) && (data.empty() || data.back() != 0)) data.push_back(0);
  return data;
}

// Borrows the characters without a terminator; the span is valid only as long as the string behind
// s.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> toBytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Runs f with the connection open and the lock held.
template <typename F>
LONG withConnection(F&& f) {
  // The guard outlives the call to f, so statements and transactions that are locals of f are
  // destroyed before the lock is released.
  std::lock_guard g(lock());
  Connection& c = connection();
  // When the database cannot be opened f does not run, so variables it would have filled keep
  // their initial values.
  if (LONG rc = c.ensureOpen(); rc != ERROR_SUCCESS) return rc;
  return f(c);
}

// The settings journal: with $QUENFOR_REGISTRY_JOURNAL set, every value
// written is appended there as "<pid> <key>\<name>=<value>" (strings as text
// with control bytes escaped, other types in hex). The line is written while
// the write transaction holds the database, so the journal's order is the
// order of the writes across processes.
void journal(std::string_view key, std::string_view name, DWORD type,
             std::span<const std::uint8_t> data) {
  const char* path = std::getenv("QUENFOR_REGISTRY_JOURNAL");
  // Only an absolute path turns the journal on; an empty or relative one is ignored.
  if (!path || path[0] != '/') return;
  std::string line = std::to_string(::getpid()) + " " + std::string(key) + "\\" +
                     std::string(name) + "=";
  static const char hex[] = "0123456789ABCDEF";
  for (std::uint8_t b : data) {
    // The backslash is escaped too, so a "\x" in the data part of a string always starts an
    // escape. A string of "a" and a newline gives a\x0A, while the REG_DWORD 1 gives 01000000.
    if (isString(type) && b >= 0x20 && b != '\\') {
      line += char(b);
    } else {
      line += isString(type) ? "\\x" : "";
      line += hex[b >> 4];
      line += hex[b & 15];
    }
  }
  line += '\n';
  // O_APPEND puts each write at the current end of the file, and the line goes out in a single
  // write, so processes sharing the journal do not overwrite each other's lines.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // The journal is best effort: failing to open it does not fail the registry write.
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

// Steps `s` to the entry at position `index` of a key's values or subkeys (in
// row order; column 0 is the row id), following `cursor` when the previous
// call of the same enumeration stopped right before it and the database has
// not changed since, else counting from the first entry. `next` takes
// (key, row after which to start); `byOffset` takes (key, offset). Call inside
// a transaction. SQLITE_ROW, SQLITE_DONE past the end, or an error.
int stepToEntry(Connection& c, EnumCursor& cursor, std::int64_t key, DWORD index,
                Stmt& next, Stmt& byOffset, Stmt** found, LONG* error) {
  EnumCursor now;
  if (LONG rc = c.version(&now); rc != ERROR_SUCCESS) {
    *error = rc;
    // Here SQLITE_ERROR only means "look at *error". *found is not set on this path, so callers
    // must check the result before they use the statement.
    return SQLITE_ERROR;
  }
  // The version must match because a deletion shifts positions. With rows 10, 11 and 12, index 0
  // returns row 10. If row 10 is then deleted, index 1 is row 12, but continuing with "id > 10"
  // would give row 11.
  const bool follows = index > 0 && cursor.next == index && cursor.epoch == now.epoch &&
                       cursor.written == now.written && cursor.dataVersion == now.dataVersion;
  // Index 0 needs no offset: `next` with the smallest possible row id starts at the first entry.
  // Repeating or skipping an index goes through byOffset.
  Stmt& s = follows || index == 0 ? next : byOffset;
  if (!s.ok()) {
    *error = fromSqlite(s.prepareError());
    return SQLITE_ERROR;
  }
  // Parameter 1 is the key in both statements; parameter 2 is a row id for `next` and a count of
  // entries to skip for byOffset.
  s.bind(1, key);
  if (&s == &next)
    s.bind(2, follows ? cursor.last : std::numeric_limits<std::int64_t>::min());
  else
    s.bind(2, std::int64_t(index));
  const int rc = s.step();
  // Cleared first, so that after the end or an error the next call counts from the start instead
  // of trusting an old position.
  cursor = {};
  if (rc == SQLITE_ROW) {
    cursor = now;
    // For the largest DWORD this wraps to 0, which reads as "no cursor".
    cursor.next = index + 1;
    cursor.last = s.integer(0);
  }
  *found = &s;
  *error = rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : fromSqlite(rc);
  return rc;
}

// The key check and the write share one write transaction, so no other process can delete the key
// between them. An early return skips commit().
LONG storeValue(Connection& c, std::int64_t key, std::string_view keyPath, std::string_view name,
                DWORD type, std::span<const std::uint8_t> data) {
  Txn t(c, true);
  if (t.begun() != ERROR_SUCCESS) return t.begun();
  if (LONG rc = keyAlive(c, key); rc != ERROR_SUCCESS) return rc;
  if (LONG rc = upsertValue(c, key, name, type, data); rc != ERROR_SUCCESS) return rc;
  journal(keyPath, name, type, data);
  return t.commit();
}

}  // namespace

// The row id and the cursors are plain values, so moving them only copies them. Closing the source
// makes sure that just one of the two objects is left open on the key.
Key::Key(Key&& o) noexcept
    : root_(o.root_),
      path_(std::move(o.path_)),
      open_(o.open_),
      id_(o.id_),
      values_(o.values_),
      subkeys_(o.subkeys_) {
  o.close();
}

Key& Key::operator=(Key&& o) noexcept {
  // Without this test, assigning a key to itself would end in o.close() and close it.
  if (this != &o) {
    root_ = o.root_;
    path_ = std::move(o.path_);
    open_ = o.open_;
    id_ = o.id_;
    values_ = o.values_;
    subkeys_ = o.subkeys_;
    o.close();
  }
  return *this;
}

// There is nothing to release: a Key holds no statement, transaction or connection.
Key::~Key() = default;

LONG Key::open(Root root, std::string_view path, bool create) {
  // Closing first means that a failed open leaves the key closed, even if it was open on another
  // key before.
  close();
  if (!validRoot(root)) return ERROR_INVALID_HANDLE;
  if (LONG rc = injected(create ? Op::Create : Op::Open); rc != ERROR_SUCCESS) return rc;
  const auto parts = splitPath(path);
  std::int64_t id = 0;
  const LONG rc = withConnection([&](Connection& c) -> LONG {
    // Only a creating open asks for a write transaction; a plain open just reads.
    Txn t(c, create);
    if (t.begun() != ERROR_SUCCESS) return t.begun();
    LONG r = create ? ensureKey(c, root, parts, &id) : findKey(c, root, parts, &id);
    if (r != ERROR_SUCCESS) return r;
    return t.commit();
  });
  if (rc != ERROR_SUCCESS) return rc;
  // The members are set only after the transaction has succeeded, so open_ is never true with an
  // id that was not found or created.
  root_ = root;
  // Rebuilt from the parts, so path() and the journal show the path without leading, trailing or
  // doubled backslashes.
  path_ = joinPath(parts);
  id_ = id;
  open_ = true;
  return ERROR_SUCCESS;
}

// The cursors must be reset here because they do not record which key they belong to; otherwise an
// enumeration after reopening could continue from a row of the former key. root_ keeps its value.
void Key::close() {
  open_ = false;
  id_ = 0;
  path_.clear();
  values_ = {};
  subkeys_ = {};
}

LONG Key::queryValue(std::string_view name, DWORD* type, std::vector<std::uint8_t>* data) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (LONG rc = injected(Op::Query); rc != ERROR_SUCCESS) return rc;
  return withConnection([&](Connection& c) -> LONG {
    // One statement: one snapshot of key and value.
    Stmt s(c,
           "SELECT v.type, v.data FROM keys k LEFT JOIN vals v ON v.key = k.id AND v.fold = ?2 "
           "WHERE k.id = ?1");
    if (!s.ok()) return fromSqlite(s.prepareError());
    s.bind(1, id_);
    s.bindBlob(2, fold(name));
    const int rc = s.step();
    // The LEFT JOIN separates the cases: no row means the key itself is gone, and a row with a
    // NULL type means the key exists but has no such value.
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return fromSqlite(rc);
    if (s.isNull(0)) return ERROR_FILE_NOT_FOUND;
    if (type) *type = DWORD(s.integer(0));
    if (data) *data = toBytes(s.blob(1));
    return ERROR_SUCCESS;
  });
}

LONG Key::queryValue(std::string_view name, DWORD* type, void* data, DWORD* size) const {
  // A buffer without a size has no known capacity. Leaving out both is allowed and checks just the
  // value's existence and type.
  if (data && !size) return ERROR_INVALID_PARAMETER;
  DWORD t = REG_NONE;
  std::vector<std::uint8_t> bytes;
  if (LONG rc = queryValue(name, &t, &bytes); rc != ERROR_SUCCESS) return rc;
  bytes = withTerminator(t, std::move(bytes));
  // Set before the size checks, so the caller learns the type along with ERROR_MORE_DATA as well.
  if (type) *type = t;
  // Checked after the NUL is added: a string of 0xFFFFFFFF bytes would need 0x100000000, which
  // narrows to 0.
  if (bytes.size() > kMaxSize) return ERROR_INVALID_DATA;
  const DWORD needed = DWORD(bytes.size());
  if (!size) return ERROR_SUCCESS;
  // The stored string "abc" needs 4 bytes. With *size 3 nothing is copied and *size becomes 4;
  // with null data the call skips this test and succeeds with *size 4.
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given even for a length
  // of 0.
  if (data && needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG Key::setValue(std::string_view name, DWORD type, std::span<const std::uint8_t> data) {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (data.size() > kMaxSize) return ERROR_INVALID_PARAMETER;
  if (LONG rc = injected(Op::Set); rc != ERROR_SUCCESS) return rc;
  // Strings are kept without their terminating NUL.
  if (isString(type) && !data.empty() && data.back() == 0) data = data.first(data.size() - 1);
  return withConnection(
      [&](Connection& c) { return storeValue(c, id_, path_, name, type, data); });
}

LONG Key::setString(std::string_view name, std::string_view value) {
  return setValue(name, REG_SZ, bytes(value));
}

LONG Key::setDword(std::string_view name, DWORD value) {
  // Shifts give little-endian bytes whatever the byte order of the host: 0x12345678 is stored as
  // 78 56 34 12.
  const std::uint8_t le[4] = {std::uint8_t(value), std::uint8_t(value >> 8),
                              std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
  return setValue(name, REG_DWORD, le);
}

LONG Key::deleteValue(std::string_view name) {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (LONG rc = injected(Op::DeleteValue); rc != ERROR_SUCCESS) return rc;
  return withConnection([&](Connection& c) -> LONG {
    Txn t(c, true);
    if (t.begun() != ERROR_SUCCESS) return t.begun();
    // The DELETE alone would change no rows for a deleted key and for a missing value alike; this
    // check tells them apart.
    if (LONG rc = keyAlive(c, id_); rc != ERROR_SUCCESS) return rc;
    c.freedData();
    Stmt s(c, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    if (!s.ok()) return fromSqlite(s.prepareError());
    s.bind(1, id_);
    s.bindBlob(2, fold(name));
    if (int rc = s.step(); rc != SQLITE_DONE) return fromSqlite(rc);
    // sqlite3_changes reports on the connection's latest finished INSERT, UPDATE or DELETE, so it
    // has to be read before another one runs.
    if (sqlite3_changes(c.handle()) == 0) return ERROR_FILE_NOT_FOUND;
    return t.commit();
  });
}

LONG Key::enumValue(DWORD index, char* name, DWORD* nameSize, DWORD* type, void* data,
                    DWORD* dataSize) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (!name || !nameSize || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  if (LONG rc = injected(Op::Enum); rc != ERROR_SUCCESS) return rc;
  std::string valueName;
  DWORD valueType = REG_NONE;
  std::vector<std::uint8_t> valueData;
  const LONG rc = withConnection([&](Connection& c) -> LONG {
    // The transaction makes the version check, the key check and the row fetch see the same state
    // of the database.
    Txn t(c, false);
    if (t.begun() != ERROR_SUCCESS) return t.begun();
    if (LONG r = keyAlive(c, id_); r != ERROR_SUCCESS) return r;
    // Both statements must select the same columns in the same order, because the code below reads
    // whichever one stepToEntry picked.
    Stmt next(c,
              "SELECT id, name, type, data FROM vals WHERE key = ?1 AND id > ?2 "
              "ORDER BY id LIMIT 1");
    Stmt byOffset(c,
                  "SELECT id, name, type, data FROM vals WHERE key = ?1 "
                  "ORDER BY id LIMIT 1 OFFSET ?2");
    Stmt* s = nullptr;
    LONG error = ERROR_SUCCESS;
    const int r = stepToEntry(c, values_, id_, index, next, byOffset, &s, &error);
    if (r == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (r != SQLITE_ROW) return error;
    valueName = s->blob(1);
    valueType = DWORD(s->integer(2));
    valueData = toBytes(s->blob(3));
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  valueData = withTerminator(valueType, std::move(valueData));
  // The name is tested with >= because its NUL is not counted yet, while the data already include
  // theirs.
  if (valueName.size() >= kMaxSize || valueData.size() > kMaxSize) return ERROR_INVALID_DATA;
  if (type) *type = valueType;
  const DWORD neededName = DWORD(valueName.size());
  const DWORD neededData = DWORD(valueData.size());
  LONG result = ERROR_SUCCESS;
  // "Path" has length 4 and needs a capacity of 5; with 4 the call fails and sets *nameSize to 4,
  // so the caller has to add one. The cursor has already moved on, so a retry with the same index
  // is found by offset.
  if (*nameSize <= neededName) {
    // No room for the name and its NUL: nothing is copied.
    *nameSize = neededName;
    if (dataSize) *dataSize = neededData;
    return ERROR_MORE_DATA;
  }
  std::memcpy(name, valueName.data(), neededName);
  name[neededName] = '\0';
  *nameSize = neededName;
  // The name has been copied by now, so data that do not fit lose only the data. A null data
  // pointer with dataSize just asks for the size.
  if (dataSize) {
    if (data && *dataSize < neededData)
      result = ERROR_MORE_DATA;
    else if (data && neededData)
      std::memcpy(data, valueData.data(), neededData);
    *dataSize = neededData;
  }
  return result;
}

LONG Key::enumKey(DWORD index, std::string* name) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (!name) return ERROR_INVALID_PARAMETER;
  if (LONG rc = injected(Op::Enum); rc != ERROR_SUCCESS) return rc;
  return withConnection([&](Connection& c) -> LONG {
    Txn t(c, false);
    if (t.begun() != ERROR_SUCCESS) return t.begun();
    if (LONG r = keyAlive(c, id_); r != ERROR_SUCCESS) return r;
    Stmt next(c, "SELECT id, name FROM keys WHERE parent = ?1 AND id > ?2 ORDER BY id LIMIT 1");
    Stmt byOffset(c, "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
    Stmt* s = nullptr;
    LONG error = ERROR_SUCCESS;
    // Subkeys have their own cursor, so listing values and subkeys of one Key in turn does not
    // make either lose its place.
    const int r = stepToEntry(c, subkeys_, id_, index, next, byOffset, &s, &error);
    if (r == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (r != SQLITE_ROW) return error;
    *name = s->blob(1);
    return ERROR_SUCCESS;
  });
}

LONG Key::countValues(DWORD* values) const {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (!values) return ERROR_INVALID_PARAMETER;
  if (LONG rc = injected(Op::Enum); rc != ERROR_SUCCESS) return rc;
  return withConnection([&](Connection& c) -> LONG {
    // The outer SELECT on keys returns a row only while the key exists, so an empty key counts 0
    // and a deleted one gives no row.
    Stmt s(c, "SELECT (SELECT count(*) FROM vals WHERE key = k.id) FROM keys k WHERE k.id = ?1");
    if (!s.ok()) return fromSqlite(s.prepareError());
    s.bind(1, id_);
    const int r = s.step();
    if (r == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (r != SQLITE_ROW) return fromSqlite(r);
    *values = DWORD(s.integer(0));
    return ERROR_SUCCESS;
  });
}

LONG deleteKeyTree(Root root, std::string_view path) {
  if (!validRoot(root)) return ERROR_INVALID_HANDLE;
  const auto parts = splitPath(path);
  if (parts.empty()) return ERROR_ACCESS_DENIED;  // a root stays
  if (LONG rc = injected(Op::DeleteKey); rc != ERROR_SUCCESS) return rc;
  return withConnection([&](Connection& c) -> LONG {
    // Finding the key and deleting its subtree share one write transaction, so no other process
    // can add a subkey in between.
    Txn t(c, true);
    if (t.begun() != ERROR_SUCCESS) return t.begun();
    std::int64_t id = 0;
    if (LONG rc = findKey(c, root, parts, &id); rc != ERROR_SUCCESS) return rc;
    if (LONG rc = deleteBelow(c, id, true); rc != ERROR_SUCCESS) return rc;
    return t.commit();
  });
}

// Every failure reads as false, including a database that cannot be opened or stays locked, so
// false does not prove that the key is missing.
bool keyExists(Root root, std::string_view path) {
  if (!validRoot(root)) return false;
  const auto parts = splitPath(path);
  return withConnection([&](Connection& c) -> LONG {
           Txn t(c, false);
           if (t.begun() != ERROR_SUCCESS) return t.begun();
           std::int64_t id = 0;
           return findKey(c, root, parts, &id);
         }) == ERROR_SUCCESS;
}

// Opening and querying are two separate transactions, so the key can disappear between them. A
// null out still checks that the value exists and is a string.
LONG readString(Root root, std::string_view path, std::string_view name, std::string* out) {
  Key key;
  LONG rc = key.open(root, path, false);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
  rc = key.queryValue(name, &type, &data);
  if (rc == ERROR_KEY_DELETED) return ERROR_FILE_NOT_FOUND;  // deleted between the two steps
  if (rc != ERROR_SUCCESS) return rc;
  if (!isString(type)) return ERROR_INVALID_DATATYPE;
  if (out) {
    // A string ends at its first NUL, as the C side reads it.
    const auto nul = std::find(data.begin(), data.end(), std::uint8_t(0));
    out->assign(data.begin(), nul);
  }
  return ERROR_SUCCESS;
}

namespace {

// A string write of writeString and replaceString: the checks and failure
// injections of a write, then body(connection, key path parts) in one write
// transaction, committed when it succeeds.
template <class F>
LONG writeStringTransaction(Root root, std::string_view path, F&& body) {
  if (!validRoot(root)) return ERROR_INVALID_HANDLE;
  if (LONG rc = injected(Op::Create); rc != ERROR_SUCCESS) return rc;
  if (LONG rc = injected(Op::Set); rc != ERROR_SUCCESS) return rc;
  const auto parts = splitPath(path);
  return withConnection([&](Connection& c) -> LONG {
    Txn t(c, true);
    if (t.begun() != ERROR_SUCCESS) return t.begun();
    // A body that decides to write nothing returns ERROR_SUCCESS and the transaction is still
    // committed; callers that need to know track it in a flag of their own.
    if (LONG rc = body(c, parts); rc != ERROR_SUCCESS) return rc;
    return t.commit();
  });
}

// Call inside a write transaction, as the journal's order depends on it. There is no Key here, so
// the path is rebuilt from the parts.
LONG upsertString(Connection& c, std::int64_t key, const std::vector<std::string>& parts,
                  std::string_view name, std::string_view value) {
  if (LONG rc = upsertValue(c, key, name, REG_SZ, bytes(value)); rc != ERROR_SUCCESS) return rc;
  journal(joinPath(parts), name, REG_SZ, bytes(value));
  return ERROR_SUCCESS;
}

}  // namespace

LONG writeString(Root root, std::string_view path, std::string_view name, std::string_view value) {
  // The key and its value are committed together, so other processes do not see a newly created
  // key without the value.
  return writeStringTransaction(root, path, [&](Connection& c, const auto& parts) -> LONG {
    std::int64_t id = 0;
    if (LONG rc = ensureKey(c, root, parts, &id); rc != ERROR_SUCCESS) return rc;
    return upsertString(c, id, parts, name, value);
  });
}

LONG replaceString(Root root, std::string_view path, std::string_view name,
                   std::string_view expected, std::string_view value, bool* replaced) {
  // Set up front so that every failure path leaves a defined answer.
  if (replaced) *replaced = false;
  bool matched = false;
  const LONG result =
      writeStringTransaction(root, path, [&](Connection& c, const auto& parts) -> LONG {
        std::int64_t id = 0;
        // findKey rather than ensureKey: a missing key counts as a mismatch and must not be
        // created by the attempt.
        if (LONG rc = findKey(c, root, parts, &id); rc != ERROR_SUCCESS)
          return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
        {
          Stmt s(c, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
          if (!s.ok()) return fromSqlite(s.prepareError());
          s.bind(1, id);
          s.bindBlob(2, fold(name));
          const int rc = s.step();
          if (rc == SQLITE_DONE) return ERROR_SUCCESS;
          if (rc != SQLITE_ROW) return fromSqlite(rc);
          if (!isString(DWORD(s.integer(0)))) return ERROR_SUCCESS;
          // A string ends at its first NUL, as readString gives it.
          const std::string data = s.blob(1);
          // Without a NUL, find gives npos and substr takes the whole string. Stored bytes "on",
          // NUL, "x" compare as "on". The comparison is exact, including case.
          if (std::string_view(data).substr(0, data.find('\0')) != expected) return ERROR_SUCCESS;
        }
        // A REG_EXPAND_SZ value can match as well, and is then written back as REG_SZ.
        matched = true;
        return upsertString(c, id, parts, name, value);
      });
  // matched is set before the write and the commit, so it counts only together with a successful
  // result.
  if (result == ERROR_SUCCESS && matched && replaced) *replaced = true;
  return result;
}

LONG createString(Root root, std::string_view path, std::string_view name, std::string_view value,
                  bool* created) {
  if (created) *created = false;
  bool absent = false;
  const LONG result =
      writeStringTransaction(root, path, [&](Connection& c, const auto& parts) -> LONG {
        std::int64_t id = 0;
        if (LONG rc = ensureKey(c, root, parts, &id); rc != ERROR_SUCCESS) return rc;
        {
          Stmt s(c, "SELECT 1 FROM vals WHERE key = ?1 AND fold = ?2");
          if (!s.ok()) return fromSqlite(s.prepareError());
          s.bind(1, id);
          s.bindBlob(2, fold(name));
          const int rc = s.step();
          // A value of any type blocks the write and is left untouched; the call still succeeds,
          // with *created false.
          if (rc == SQLITE_ROW) return ERROR_SUCCESS;
          if (rc != SQLITE_DONE) return fromSqlite(rc);
        }
        absent = true;
        return upsertString(c, id, parts, name, value);
      });
  // As in replaceString, the flag alone is not enough: the upsert or the commit may have failed
  // after it was set.
  if (result == ERROR_SUCCESS && absent && created) *created = true;
  return result;
}

}  // namespace platform::registry
