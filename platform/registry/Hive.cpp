// Hive files: a key's subtree in a versioned text format of our own.
//
//   QUENFOR-REGISTRY-HIVE 1
//   origin HKEY_CURRENT_USER :Software\Quenfor
//   key :
//   value :Zoom 1 :3
//   key :Sub
//   value :Colour 4 :%FF%00%00%00
//   end 4 <CRC-32, 8 hex digits>
//
// Every name and data field starts with ':' and holds its bytes as they are
// for '!'..'~' except '%', and as %XX otherwise, so that every byte survives.
// Key paths are relative to the saved key (components joined by '\'), parents
// before children; values follow their key in creation order. The end line
// counts the key and value lines and carries the CRC-32 of every byte before
// it, so that a truncated or damaged file is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>

#include "platform/registry/Database.h"
#include "platform/registry/Registry.h"
#include "platform/win/Errors.h"
#include "platform/win/Paths.h"

namespace platform::registry {

using namespace detail;

namespace {

constexpr std::string_view kMagic = "QUENFOR-REGISTRY-HIVE ";
constexpr int kVersion = 1;
// The limit is 268,435,456 bytes (256 MiB), inclusive: a file of exactly this size passes both
// checks in readFile.
constexpr off_t kMaxHiveSize = off_t(256) << 20;

// The table is built once, on the first call, and static initialisation keeps that step
// thread-safe. Starting from all ones and inverting at the end gives the usual CRC-32, so
// "123456789" yields cbf43926 and empty input yields 0. saveKey and parseHive must both use this
// function, as any change to it makes existing hive files fail their check.
std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Appends to out without clearing it. Space and newline always come out as %20 and %0A, so an
// encoded field can't contain the separators the parser splits at: "A b%" becomes ":A%20b%25". An
// empty string becomes a lone ":", which keeps the field present.
void encode(std::string& out, std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  out += ':';
  // Going through unsigned char keeps b >> 4 within 0..15 for bytes from 0x80 up; a negative char
  // would index outside the digit table.
  for (unsigned char b : bytes) {
    if (b > 0x20 && b < 0x7F && b != '%') {
      out += char(b);
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The inverse of encode, except that it also takes lower-case hex digits. On failure out may hold
// the part decoded so far, so it counts only when the result is true.
bool decode(std::string_view field, std::string* out) {
  if (field.empty() || field[0] != ':') return false;
  out->clear();
  for (size_t i = 1; i < field.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c == '%') {
      // Both digits must lie inside the field. In ":%4" the '%' is at 1 and 1 + 2 reaches the size
      // 3, so it is refused; ":%41" has size 4 and gives 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= field.size()) return false;
      const int hi = hexDigit(field[i + 1]), lo = hexDigit(field[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(char(hi * 16 + lo));
      i += 2;
    } else if (c > 0x20 && c < 0x7F) {
      out->push_back(char(c));
    } else {
      return false;
    }
  }
  return true;
}

// Unlike splitPath, this keeps empty fields, so a doubled or trailing space changes the field
// count and the callers' exact counts refuse the line. An empty line still gives one empty field,
// which is why fields[0] can be read without a check. The views point into the line's text and
// must not outlive it.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i <= line.size()) {
    size_t j = line.find(' ', i);
    if (j == std::string_view::npos) j = line.size();
    fields.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  return fields;
}

// The entire string has to be a number in range: empty text, a leading space or '+', trailing
// characters and overflow all fail. With "12x", *v is already 12 when false is returned, so
// callers must not use it after a failure.
template <typename T>
bool parseNumber(std::string_view s, T* v, int base = 10) {
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *v, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parseRootName(std::string_view s, Root* root) {
  for (Root r : {Root::ClassesRoot, Root::CurrentUser, Root::LocalMachine})
    if (s == rootName(r)) {
      *root = r;
      return true;
    }
  return false;
}

struct HiveValue {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

struct HiveKey {
  std::vector<std::string> parts;  // relative to the saved key
  std::vector<HiveValue> values;
};

// After a successful parseHive, keys[0] is the saved key itself with empty parts, and each later
// key comes after its parent. restoreKey depends on that order.
struct Hive {
  Root root = Root::CurrentUser;
  std::string path;
  std::vector<HiveKey> keys;
};

LONG readFile(const std::string& file, std::string* text) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::win::win32FromErrno(errno, ERROR_CANTREAD);
  struct stat st;
  LONG rc = ERROR_SUCCESS;
  // Checking the open descriptor instead of the name means that the file examined is the one read
  // below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    rc = ERROR_NOT_REGISTRY_FILE;
  else if (st.st_size > kMaxHiveSize)
    rc = ERROR_REGISTRY_CORRUPT;
  text->clear();
  char buf[65536];
  while (rc == ERROR_SUCCESS) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = ERROR_CANTREAD;
    } else if (n == 0) {
      break;
    } else {
      text->append(buf, size_t(n));
      // The size is checked again while reading because the file can grow after fstat. The text
      // passes the limit by at most one buffer before the loop stops.
      if (off_t(text->size()) > kMaxHiveSize) rc = ERROR_REGISTRY_CORRUPT;
    }
  }
  ::close(fd);
  return rc;
}

// The magic line and the origin line.
LONG parseHeader(std::string_view text, Hive* hive, size_t* pos) {
  const auto nl = text.find('\n');
  // The magic is tested before the missing newline, so a foreign file is reported as not a hive
  // and a hive cut off in its first line as corrupt. The magic contains no newline, so nl lies at
  // or beyond its end and the length computed for the version can't wrap around.
  if (!text.starts_with(kMagic)) return ERROR_NOT_REGISTRY_FILE;
  if (nl == std::string_view::npos) return ERROR_REGISTRY_CORRUPT;
  int version = 0;
  if (!parseNumber(text.substr(kMagic.size(), nl - kMagic.size()), &version))
    return ERROR_NOT_REGISTRY_FILE;
  if (version != kVersion) return ERROR_NOT_REGISTRY_FILE;  // a format we do not know
  const auto nl2 = text.find('\n', nl + 1);
  if (nl2 == std::string_view::npos) return ERROR_REGISTRY_CORRUPT;
  const auto fields = splitFields(text.substr(nl + 1, nl2 - nl - 1));
  if (fields.size() != 3 || fields[0] != "origin" || !parseRootName(fields[1], &hive->root) ||
      !decode(fields[2], &hive->path))
    return ERROR_REGISTRY_CORRUPT;
  *pos = nl2 + 1;
  return ERROR_SUCCESS;
}

// The checksum is known to match only once the end line is reached, so hive may be partly filled
// when an error is returned and must then be discarded.
LONG parseHive(std::string_view text, Hive* hive) {
  size_t pos = 0;
  if (LONG rc = parseHeader(text, hive, &pos); rc != ERROR_SUCCESS) return rc;
  std::map<std::string, size_t> keyIndex;  // folded relative path -> index
  std::set<std::string> valueNames;        // folded names of the current key
  std::uint64_t records = 0;
  while (true) {
    const auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return ERROR_REGISTRY_CORRUPT;  // truncated
    const std::string_view line = text.substr(pos, nl - pos);
    const auto fields = splitFields(line);
    if (fields[0] == "end") {
      std::uint64_t count = 0;
      std::uint32_t crc = 0;
      if (fields.size() != 3 || !parseNumber(fields[1], &count) || fields[2].size() != 8 ||
          !parseNumber(fields[2], &crc, 16))
        return ERROR_REGISTRY_CORRUPT;
      // pos is still the start of the end line, so the CRC covers the two header lines and every
      // record with its newline, the same bytes saveKey hashed. The last test refuses anything
      // after the end line.
      if (count != records || crc != crc32(text.substr(0, pos)) || nl + 1 != text.size())
        return ERROR_REGISTRY_CORRUPT;
      break;
    }
    // Counted after the test for "end", so neither that line nor the header is included; this
    // matches the count dumpKey keeps.
    ++records;
    if (fields[0] == "key") {
      std::string rel;
      if (fields.size() != 2 || !decode(fields[1], &rel)) return ERROR_REGISTRY_CORRUPT;
      HiveKey key;
      key.parts = splitPath(rel);
      // splitPath drops empty components, so "A\\B" with two backslashes rejoins with one and no
      // longer equals rel.
      if (joinPath(key.parts) != rel) return ERROR_REGISTRY_CORRUPT;  // empty components
      const std::string folded = fold(rel);
      // The first key must have the empty path and no later one may. "Sub" as first key compares
      // true with false, a second empty path false with true, and both are refused. Folding also
      // makes "Sub" and "sub" duplicates, as they are in the database.
      if (hive->keys.empty() != rel.empty() || keyIndex.count(folded))
        return ERROR_REGISTRY_CORRUPT;
      if (!key.parts.empty()) {
        // For "Sub" the parent is the empty path, entered by the first key; for "A\B" it is "a".
        // Without this check the lookup of the parent in restoreKey would throw.
        std::vector<std::string> parent(key.parts.begin(), key.parts.end() - 1);
        if (!keyIndex.count(fold(joinPath(parent)))) return ERROR_REGISTRY_CORRUPT;
      }
      keyIndex.emplace(folded, hive->keys.size());
      hive->keys.push_back(std::move(key));
      // Value names have to be unique only within one key, so the set starts afresh with each key
      // line.
      valueNames.clear();
    } else if (fields[0] == "value") {
      HiveValue v;
      if (hive->keys.empty() || fields.size() != 4 || !decode(fields[1], &v.name) ||
          !parseNumber(fields[2], &v.type) || !decode(fields[3], &v.data))
        return ERROR_REGISTRY_CORRUPT;
      // Without this, upsertValue would silently let the second of two names differing only in
      // case replace the first.
      if (!valueNames.insert(fold(v.name)).second) return ERROR_REGISTRY_CORRUPT;
      hive->keys.back().values.push_back(std::move(v));
    } else {
      return ERROR_REGISTRY_CORRUPT;
    }
    pos = nl + 1;
  }
  // Reached with no keys when the end line directly follows the header with a count of 0.
  if (hive->keys.empty()) return ERROR_REGISTRY_CORRUPT;
  return ERROR_SUCCESS;
}

// Appends key `id` (at relative path rel) and its subtree, parents first.
LONG dumpKey(Connection& c, std::int64_t id, const std::string& rel, std::string& out,
             std::uint64_t* records) {
  out += "key ";
  encode(out, rel);
  out += '\n';
  ++*records;
  {
    // Ascending ids are creation order. restoreKey inserts in file order, so an enumeration of the
    // restored values follows the same order.
    Stmt s(c, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
    if (!s.ok()) return fromSqlite(s.prepareError());
    s.bind(1, id);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      out += "value ";
      encode(out, s.blob(0));
      out += ' ';
      out += std::to_string(DWORD(s.integer(1)));
      out += ' ';
      encode(out, s.blob(2));
      out += '\n';
      ++*records;
    }
    if (rc != SQLITE_DONE) return fromSqlite(rc);
  }
  // The children are collected before descending because Connection caches one prepared statement
  // per SQL literal. A recursive call made while stepping would rebind and reset the very
  // statement this level is still reading.
  std::vector<std::pair<std::int64_t, std::string>> children;
  {
    Stmt s(c, "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY id");
    if (!s.ok()) return fromSqlite(s.prepareError());
    s.bind(1, id);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) children.emplace_back(s.integer(0), s.blob(1));
    if (rc != SQLITE_DONE) return fromSqlite(rc);
  }
  for (const auto& [child, name] : children)
    if (LONG rc = dumpKey(c, child, rel.empty() ? name : rel + "\\" + name, out, records);
        rc != ERROR_SUCCESS)
      return rc;
  return ERROR_SUCCESS;
}

}  // namespace

LONG saveKey(Root root, std::string_view path, const std::string& file) {
  if (!validRoot(root)) return ERROR_INVALID_HANDLE;
  if (file.empty()) return ERROR_INVALID_PARAMETER;
  if (LONG rc = injected(Op::Save); rc != ERROR_SUCCESS) return rc;
  struct stat st;
  // lstat doesn't follow links, so even a dangling symbolic link counts as an existing file.
  if (lstat(file.c_str(), &st) == 0) return ERROR_ALREADY_EXISTS;
  const auto parts = splitPath(path);
  std::string text(kMagic);
  text += std::to_string(kVersion) + "\norigin " + rootName(root) + " ";
  // The path is written in normalised form, without leading, trailing or doubled backslashes.
  encode(text, joinPath(parts));
  text += '\n';
  std::uint64_t records = 0;
  {
    // The lock is held only while the text is gathered in memory, not during the file write. The
    // transaction is declared later and so ends, by rollback, before the lock is released.
    std::lock_guard g(lock());
    Connection& c = connection();
    if (LONG rc = c.ensureOpen(); rc != ERROR_SUCCESS) return rc;
    Txn t(c, false);  // one snapshot of the whole subtree
    if (t.begun() != ERROR_SUCCESS) return t.begun();
    std::int64_t id = 0;
    if (LONG rc = findKey(c, root, parts, &id); rc != ERROR_SUCCESS) return rc;
    if (LONG rc = dumpKey(c, id, "", text, &records); rc != ERROR_SUCCESS) return rc;
  }
  char crc[16];
  // The CRC is taken before the end line is appended, since it must not cover itself. Zero padding
  // matters because parseHive insists on exactly eight digits.
  std::snprintf(crc, sizeof crc, "%08x", crc32(text));
  text += "end " + std::to_string(records) + " " + crc + "\n";
  // Settings stay readable by their user only; the name appears only when whole.
  return platform::win::writeFileAtomic(
      file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), false,
      0600);
}

// Replaces everything below the target key with the file's content, except that the values named
// in keep stay as they are in the database. The target is the caller's root and path; the origin
// in the file is not consulted.
LONG restoreKey(Root root, std::string_view path, const std::string& file,
                std::span<const std::string_view> keep) {
  if (!validRoot(root)) return ERROR_INVALID_HANDLE;
  if (LONG rc = injected(Op::Restore); rc != ERROR_SUCCESS) return rc;
  std::string text;
  if (LONG rc = readFile(file, &text); rc != ERROR_SUCCESS) return rc;
  Hive hive;
  // The file is parsed in full before the database is touched, so a damaged one changes nothing.
  if (LONG rc = parseHive(text, &hive); rc != ERROR_SUCCESS) return rc;
  const auto parts = splitPath(path);
  std::lock_guard g(lock());
  Connection& c = connection();
  if (LONG rc = c.ensureOpen(); rc != ERROR_SUCCESS) return rc;
  // Reading, deleting and inserting share one write transaction. Any early return below rolls it
  // back, which also undoes keys that ensureKey created.
  Txn t(c, true);
  if (t.begun() != ERROR_SUCCESS) return t.begun();
  std::int64_t top = 0;
  if (LONG rc = ensureKey(c, root, parts, &top); rc != ERROR_SUCCESS) return rc;
  // The kept values have to be read before deleteBelow removes them. A name with no value is not
  // an error and simply adds nothing here.
  std::vector<HiveValue> kept;
  for (const std::string_view name : keep) {
    Stmt s(c, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
    if (!s.ok()) return fromSqlite(s.prepareError());
    s.bind(1, top);
    s.bindBlob(2, fold(name));
    const int rc = s.step();
    if (rc == SQLITE_ROW)
      kept.push_back({s.blob(0), DWORD(s.integer(1)), s.blob(2)});
    else if (rc != SQLITE_DONE)
      return fromSqlite(rc);
  }
  // The target's own row stays, so its id remains valid. Subkeys are created anew under other ids,
  // and keyAlive reports ERROR_KEY_DELETED for the old ones.
  if (LONG rc = deleteBelow(c, top, false); rc != ERROR_SUCCESS) return rc;
  std::map<std::string, std::int64_t> ids;  // folded relative path -> key id
  for (const auto& key : hive.keys) {
    std::int64_t id = top;
    if (!key.parts.empty()) {
      std::vector<std::string> parent(key.parts.begin(), key.parts.end() - 1);
      const std::int64_t parentId = ids.at(fold(joinPath(parent)));
      if (LONG rc = ensureChild(c, parentId, key.parts.back(), &id); rc != ERROR_SUCCESS) return rc;
    }
    // The saved key enters here under the empty path with the id top, which is what its direct
    // subkeys look up as their parent.
    ids[fold(joinPath(key.parts))] = id;
    for (const auto& v : key.values)
      if (LONG rc = upsertValue(
              c, id, v.name, v.type,
              std::span(reinterpret_cast<const std::uint8_t*>(v.data.data()), v.data.size()));
          rc != ERROR_SUCCESS)
        return rc;
  }
  // The file's version of a kept name goes even if the database had none, so absence is preserved
  // too. With "Zoom" in keep, a stored 2 wins over 1 in the file, and no stored value means none
  // afterwards.
  for (const std::string_view name : keep) {
    Stmt s(c, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    if (!s.ok()) return fromSqlite(s.prepareError());
    s.bind(1, top);
    s.bindBlob(2, fold(name));
    if (const int rc = s.step(); rc != SQLITE_DONE) return fromSqlite(rc);
  }
  // Inserted as new rows after the deletion, so these values keep their stored spelling but move
  // to the end of the enumeration.
  for (const auto& v : kept)
    if (LONG rc = upsertValue(
            c, top, v.name, v.type,
            std::span(reinterpret_cast<const std::uint8_t*>(v.data.data()), v.data.size()));
        rc != ERROR_SUCCESS)
      return rc;
  return t.commit();
}

// Parses the whole file, checksum included, so a damaged hive yields no origin. Either output
// pointer may be null, and both are left untouched on failure.
LONG readHiveOrigin(const std::string& file, Root* root, std::string* path) {
  std::string text;
  if (LONG rc = readFile(file, &text); rc != ERROR_SUCCESS) return rc;
  Hive hive;
  if (LONG rc = parseHive(text, &hive); rc != ERROR_SUCCESS) return rc;
  if (root) *root = hive.root;
  if (path) *path = hive.path;
  return ERROR_SUCCESS;
}

}  // namespace platform::registry
