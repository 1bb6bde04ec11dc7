// quenfor-reg: query, add, delete, export and import registry values from the
// command line, in the manner of the Windows reg tool.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"

namespace reg = platform::registry;

namespace {

// Splits a command line into an operation, a key and switches, and carries the operation out
// through platform::registry, ending with exit status 0 or 1. main has parseOptions sort the
// arguments into an Options and then picks the operation's function. That function checks the
// argument count and switches before it touches the registry, and the ones that take a key have
// parseKey split it into root and path. Text becomes stored bytes in parseData and goes back to
// text in formatData. Registry errors that end an operation pass through fail, and a question
// answered with no ends in cancelled.
constexpr const char* kUsage =
    "quenfor-reg OPERATION [parameters]\n"
    "\n"
    "  quenfor-reg query KEY [/v NAME | /ve] [/s]\n"
    "  quenfor-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  quenfor-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  quenfor-reg export KEY FILE [/y]\n"
    "  quenfor-reg import FILE\n"
    "\n"
    "  KEY    ROOT\\SubKey, ROOT one of HKCU, HKLM, HKCR (or HKEY_CURRENT_USER,\n"
    "         HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT)\n"
    "  TYPE   REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
    "         REG_BINARY, REG_NONE\n"
    "  DATA   text; a number (decimal or 0x hex) for REG_DWORD and REG_QWORD;\n"
    "         hex digits for REG_BINARY and REG_NONE; strings separated by \\0 for\n"
    "         REG_MULTI_SZ\n"
    "  /f     no question before overwriting or deleting\n"
    "  /y     export over an existing file without asking\n"
    "\n"
    "export writes a hive file of the key and its subkeys; import replaces the key\n"
    "the hive was exported from with the hive's contents.\n";

constexpr const char* kNotFound =
    "The system was unable to find the specified registry key or value.";

// Returns 1 so that a caller can report the error and end the operation in one return statement,
// as with fail and cancelled.
int syntaxError() {
  std::fprintf(stderr, "ERROR: Invalid syntax.\nType \"quenfor-reg /?\" for usage.\n");
  return 1;
}

// A code without a case of its own still reaches the user as a number: 5000 gives "The operation
// failed (error 5000)."
std::string errorText(LONG code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_KEY_DELETED:
      return kNotFound;
    case ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return "Cannot create a file when that file already exists.";
    case ERROR_DISK_FULL:
      return "There is not enough space on the disk.";
    case ERROR_NOT_REGISTRY_FILE:
      return "The file is not a registry hive file.";
    case ERROR_REGISTRY_CORRUPT:
      return "The registry hive file is damaged.";
    case ERROR_INVALID_DATATYPE:
      return "The data type of the value is not valid.";
    case ERROR_BUSY:
      return "The registry database is busy.";
    case ERROR_BADDB:
      return "The registry database is damaged.";
    default:
      return "The operation failed (error " + std::to_string(code) + ").";
  }
}

int fail(LONG code) {
  std::fprintf(stderr, "ERROR: %s\n", errorText(code).c_str());
  return 1;
}

// Folds only A to Z, byte by byte and without regard to the locale, so any other byte has to match
// exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// After parseKey, path has neither the root nor a trailing backslash, and it is empty when the key
// is a root itself. rootName holds the long form even if the short one was typed, so display shows
// HKCU\Foo as HKEY_CURRENT_USER\Foo.
struct KeyName {
  reg::Root root = reg::Root::CurrentUser;
  std::string rootName;
  std::string path;
  std::string display() const { return path.empty() ? rootName : rootName + "\\" + path; }
};

// Everything before the first backslash must name a root; the rest is the path.
// "hklm\Software\Foo\" gives LocalMachine and "Software\Foo", while "HKCU" and "HKCU\" both give
// an empty path. On false the key is left as it was.
bool parseKey(std::string_view text, KeyName* key) {
  const auto slash = text.find('\\');
  // Without a backslash slash is npos, and substr then takes the whole text as the root.
  const std::string_view root = text.substr(0, slash);
  if (equalsNoCase(root, "HKCU") || equalsNoCase(root, "HKEY_CURRENT_USER")) {
    key->root = reg::Root::CurrentUser;
    key->rootName = "HKEY_CURRENT_USER";
  } else if (equalsNoCase(root, "HKLM") || equalsNoCase(root, "HKEY_LOCAL_MACHINE")) {
    key->root = reg::Root::LocalMachine;
    key->rootName = "HKEY_LOCAL_MACHINE";
  } else if (equalsNoCase(root, "HKCR") || equalsNoCase(root, "HKEY_CLASSES_ROOT")) {
    key->root = reg::Root::ClassesRoot;
    key->rootName = "HKEY_CLASSES_ROOT";
  } else {
    return false;
  }
  std::string path = slash == std::string_view::npos ? "" : std::string(text.substr(slash + 1));
  while (!path.empty() && path.back() == '\\') path.pop_back();
  key->path = path;
  return true;
}

struct TypeName {
  DWORD type;
  const char* name;
};
// typeName and parseType both search this table. A type added here can be typed and printed at
// once, but its data is treated as hex digits until formatData and parseData get a case for it.
constexpr TypeName kTypes[] = {
    {REG_NONE, "REG_NONE"},     {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

// A type that is not in the table prints as its number, so 12 shows as 0xc.
std::string typeName(DWORD type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.name;
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%x", unsigned(type));
  return buf;
}

bool parseType(std::string_view text, DWORD* type) {
  for (const auto& t : kTypes)
    if (equalsNoCase(text, t.name)) {
      *type = t.type;
      return true;
    }
  return false;
}

std::string hex(const std::vector<std::uint8_t>& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (auto b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Starts at the last byte, the most significant one, so 01 02 00 00 gives 0x201. More than eight
// bytes would push the high ones out; formatData checks the size before it calls.
std::uint64_t littleEndian(const std::vector<std::uint8_t>& data) {
  std::uint64_t v = 0;
  for (size_t i = data.size(); i-- > 0;) v = (v << 8) | data[i];
  return v;
}

// Never fails: data that does not fit its type is still shown in some form, since a stored value
// can hold any bytes under any type.
std::string formatData(DWORD type, const std::vector<std::uint8_t>& data) {
  char buf[32];
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::string s(data.begin(), data.end());
      // Text ends at the first NUL; if there is none, find returns npos and substr keeps the whole
      // string.
      return s.substr(0, s.find('\0'));
    }
    case REG_MULTI_SZ: {
      // The closing NULs are dropped before the separators are written out, so the bytes 61 00 62
      // 00 00 print as a\0b, which parseData turns back into the same bytes.
      std::string s(data.begin(), data.end());
      while (!s.empty() && s.back() == '\0') s.pop_back();
      std::string out;
      for (char c : s) out += c == '\0' ? std::string("\\0") : std::string(1, c);
      return out;
    }
    case REG_DWORD:
      // A number of the wrong size is printed as its raw bytes rather than as a misleading value.
      if (data.size() != 4) return hex(data);
      std::snprintf(buf, sizeof buf, "0x%x", unsigned(littleEndian(data)));
      return buf;
    case REG_QWORD:
      if (data.size() != 8) return hex(data);
      std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(littleEndian(data)));
      return buf;
    default:
      return hex(data);
  }
}

bool parseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t* out) {
  // strtoull would skip a leading space and would accept a minus sign by wrapping, turning "-1"
  // into the largest number, so such text is refused before the call.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // Three checks for three cases: errno catches numbers beyond 64 bits, *end catches trailing text
  // as in "12x", and max catches 0x100000000 for a REG_DWORD.
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// On false data must not be used, as the hex case may already have added some bytes. Empty text is
// valid for the string and hex types but not for the two number types, because parseUnsigned
// refuses it.
bool parseData(DWORD type, const std::string& text, std::vector<std::uint8_t>* data) {
  data->clear();
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      data->assign(text.begin(), text.end());
      return true;
    case REG_MULTI_SZ: {
      std::string s;
      for (size_t i = 0; i < text.size(); ++i) {
        // Only a backslash followed by the digit 0 is a separator; any other backslash, including
        // one at the very end, stays in the text, so C:\dir needs no escaping.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '0') {
          s += '\0';
          ++i;
        } else {
          s += text[i];
        }
      }
      // Each string needs its own NUL and the list one more. "a\0b" becomes 61 00 62 00 00; a
      // separator typed at the end already closes the last string and is not doubled. Empty text
      // gives a single NUL.
      if (!s.empty() && s.back() != '\0') s += '\0';
      s += '\0';
      data->assign(s.begin(), s.end());
      return true;
    }
    case REG_DWORD:
    case REG_QWORD: {
      std::uint64_t v = 0;
      const bool dword = type == REG_DWORD;
      if (!parseUnsigned(text, dword ? 0xFFFFFFFFull : ~0ull, &v)) return false;
      // Lowest byte first, the order littleEndian reads: 0x201 as a REG_DWORD is stored as 01 02
      // 00 00.
      for (int i = 0; i < (dword ? 4 : 8); ++i) data->push_back(std::uint8_t(v >> (8 * i)));
      return true;
    }
    default: {
      // Two digits make one byte, so an odd count cannot be split; "0aFF" gives 0A FF.
      if (text.size() % 2) return false;
      for (size_t i = 0; i < text.size(); i += 2) {
        auto digit = [](char c) {
          if (c >= '0' && c <= '9') return c - '0';
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          if (c >= 'A' && c <= 'F') return c - 'A' + 10;
          return -1;
        };
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        data->push_back(std::uint8_t(hi * 16 + lo));
      }
      return true;
    }
  }
}

// Writes by length and without a format, so a percent sign or a NUL inside a name or value comes
// out unchanged.
void writeRaw(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}

void printValue(const std::string& name, DWORD type, const std::vector<std::uint8_t>& data) {
  writeRaw("    " + (name.empty() ? std::string("(Default)") : name) + "    " + typeName(type) +
           "    " + formatData(type, data) + "\n");
}

// Only the first character of the answer counts, and the end of input is a no, so a script without
// input cannot confirm by accident; it has to pass the switch that skips the question.
bool confirm(const std::string& question) {
  std::fputs(question.c_str(), stdout);
  std::fputs(" (Yes/No)? ", stdout);
  // The question has no newline at its end, so it could otherwise stay in the buffer while fgets
  // waits.
  std::fflush(stdout);
  char line[64];
  if (!std::fgets(line, sizeof line, stdin)) return false;
  return line[0] == 'y' || line[0] == 'Y';
}

int cancelled() {
  std::printf("The operation was cancelled.\n");
  return 1;
}

// The has flags tell an absent switch from one with empty text: hasName with an empty name means
// the default value, as /ve sets it, while hasName false means that no value was named.
struct Options {
  std::vector<std::string> positional;
  bool hasName = false;
  std::string name;
  bool hasType = false;
  std::string type;
  bool hasData = false;
  std::string data;
  bool force = false;
  bool yes = false;
  bool recurse = false;
  bool allValues = false;
};

bool isSwitch(const std::string& arg, const char* name) {
  return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') && equalsNoCase(arg.substr(1), name);
}

// Starts at 2 because main has already taken argv[1] as the operation. False means a switch
// without its argument or a second name, type or data; whether a switch suits the operation is
// left to the do functions.
bool parseOptions(int argc, char** argv, Options* o) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the following argument whatever it looks like and moves i past it, so "/d /f" stores
    // the text /f instead of setting force.
    auto next = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (isSwitch(arg, "v")) {
      if (o->hasName || !next(&o->name)) return false;
      o->hasName = true;
    } else if (isSwitch(arg, "ve")) {
      // /v and /ve share hasName, so giving both is an error, as is giving either one twice.
      if (o->hasName) return false;
      o->hasName = true;
      o->name.clear();
    } else if (isSwitch(arg, "t")) {
      if (o->hasType || !next(&o->type)) return false;
      o->hasType = true;
    } else if (isSwitch(arg, "d")) {
      if (o->hasData || !next(&o->data)) return false;
      o->hasData = true;
    } else if (isSwitch(arg, "f")) {
      o->force = true;
    } else if (isSwitch(arg, "y")) {
      o->yes = true;
    } else if (isSwitch(arg, "s")) {
      o->recurse = true;
    } else if (isSwitch(arg, "va")) {
      o->allValues = true;
    } else {
      // An unknown switch cannot be told from a file path such as /tmp/a.hive, so it lands here
      // too; an extra one then fails the argument count in the do functions.
      o->positional.push_back(arg);
    }
  }
  return true;
}

std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The value's name as stored (names match without regard to ASCII case).
std::string storedName(const reg::Key& key, const std::string& name) {
  const std::string wanted = fold(name);
  for (DWORD i = 0;; ++i) {
    // Folding keeps the length, so a matching name always fits in a buffer of this size. A longer
    // name gives ERROR_MORE_DATA, cannot be the match and is passed over.
    std::vector<char> buf(name.size() + 1);
    DWORD size = DWORD(buf.size());
    const LONG rc = key.enumValue(i, buf.data(), &size, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS || (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA)) break;
    if (rc == ERROR_SUCCESS && fold(std::string_view(buf.data(), size)) == wanted)
      return std::string(buf.data(), size);
  }
  // Reached when nothing matched or the listing failed; the name as typed is then good enough, as
  // the result is only printed.
  return name;
}

// Prints a key's values, then its subkeys (recursing with /s).
LONG queryKey(const KeyName& name, bool recurse) {
  reg::Key key;
  if (LONG rc = key.open(name.root, name.path); rc != ERROR_SUCCESS) return rc;
  writeRaw("\n" + name.display() + "\n");
  for (DWORD i = 0;; ++i) {
    // The first enumValue call offers no room and serves to learn the sizes; ERROR_MORE_DATA is
    // therefore its normal answer. The second call fetches the name, with one byte added for its
    // NUL, and the data.
    DWORD nameSize = 0, dataSize = 0, type = 0;
    char dummy[1];
    LONG rc = key.enumValue(i, dummy, &nameSize, &type, nullptr, &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_MORE_DATA && rc != ERROR_SUCCESS) return rc;
    std::vector<char> nameBuf(nameSize + 1);
    std::vector<std::uint8_t> data(dataSize);
    nameSize = DWORD(nameBuf.size());
    rc = key.enumValue(i, nameBuf.data(), &nameSize, &type, data.data(), &dataSize);
    if (rc == ERROR_MORE_DATA) {
      // At index 0 the unsigned i wraps round, and the loop's ++i brings it back to 0, so the same
      // value is asked for again.
      --i;  // changed in between: ask again
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    data.resize(dataSize);
    // The string types come with their NUL; show what is stored.
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && !data.empty() && data.back() == 0)
      data.pop_back();
    printValue(std::string(nameBuf.data(), nameSize), type, data);
  }
  // The names are gathered in full before any output, as the listing below needs to know whether
  // there are any and the recursion works from a fixed list.
  std::vector<std::string> subkeys;
  for (DWORD i = 0;; ++i) {
    std::string sub;
    const LONG rc = key.enumKey(i, &sub);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return rc;
    subkeys.push_back(sub);
  }
  if (!recurse) {
    if (!subkeys.empty()) writeRaw("\n");
    for (const auto& sub : subkeys) writeRaw(name.display() + "\\" + sub + "\n");
    return ERROR_SUCCESS;
  }
  for (const auto& sub : subkeys) {
    KeyName child = name;
    // The root's own path is empty, and joining with a backslash there would give "\Software"
    // instead of "Software".
    child.path = name.path.empty() ? sub : name.path + "\\" + sub;
    // A subkey deleted after it was listed is skipped; any other error stops the whole query, with
    // the output so far already printed.
    if (LONG rc = queryKey(child, true); rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
      return rc;
  }
  return ERROR_SUCCESS;
}

int doQuery(const Options& o) {
  KeyName name;
  if (o.positional.size() != 1 || !parseKey(o.positional[0], &name) || o.hasType || o.hasData ||
      o.force || o.allValues)
    return syntaxError();
  if (!o.hasName) {
    const LONG rc = queryKey(name, o.recurse);
    return rc == ERROR_SUCCESS ? 0 : fail(rc);
  }
  reg::Key key;
  LONG rc = key.open(name.root, name.path);
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  if (rc == ERROR_SUCCESS) rc = key.queryValue(o.name, &type, &data);
  if (rc != ERROR_SUCCESS) return fail(rc);
  writeRaw("\n" + name.display() + "\n");
  // queryValue accepts the name in any case, so the stored spelling is looked up for the output.
  printValue(storedName(key, o.name), type, data);
  writeRaw("\n");
  return 0;
}

int doAdd(const Options& o) {
  KeyName name;
  if (o.positional.size() != 1 || !parseKey(o.positional[0], &name) || o.recurse || o.allValues)
    return syntaxError();
  if (name.path.empty()) return syntaxError();
  DWORD type = REG_SZ;
  if (o.hasType && !parseType(o.type, &type)) return syntaxError();
  std::vector<std::uint8_t> data;
  // Without /v or /ve only the key itself is made, so a type or data would have nowhere to go.
  if (!o.hasName && (o.hasType || o.hasData)) return syntaxError();
  // Done before the key is opened, so that bad data does not leave a new, empty key behind. A
  // missing /d counts as empty text, which REG_DWORD and REG_QWORD refuse.
  if (!parseData(type, o.hasData ? o.data : std::string(), &data)) {
    std::fprintf(stderr, "ERROR: Invalid data for %s.\n", typeName(type).c_str());
    return 1;
  }
  reg::Key key;
  if (LONG rc = key.open(name.root, name.path, true); rc != ERROR_SUCCESS) return fail(rc);
  if (o.hasName) {
    // queryValue with null outputs only tests whether the value exists; the question is asked only
    // when something would be overwritten.
    if (!o.force && key.queryValue(o.name, nullptr, nullptr) == ERROR_SUCCESS &&
        !confirm("Value " + (o.name.empty() ? std::string("(Default)") : o.name) +
                 " exists, overwrite"))
      return cancelled();
    if (LONG rc = key.setValue(o.name, type, data); rc != ERROR_SUCCESS) return fail(rc);
  }
  std::printf("The operation completed successfully.\n");
  return 0;
}

// Has three scopes: one value with /v or /ve, all values of the key with /va, or, with neither,
// the key and its whole tree. The target is looked up before the question, so nobody is asked
// about a key or value that is not there.
int doDelete(const Options& o) {
  KeyName name;
  if (o.positional.size() != 1 || !parseKey(o.positional[0], &name) || o.hasType || o.hasData ||
      o.recurse || (o.hasName && o.allValues))
    return syntaxError();
  if (o.hasName) {
    reg::Key key;
    LONG rc = key.open(name.root, name.path);
    if (rc == ERROR_SUCCESS) rc = key.queryValue(o.name, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return fail(rc);
    if (!o.force && !confirm("Delete the registry value " +
                             (o.name.empty() ? std::string("(Default)") : o.name)))
      return cancelled();
    if (rc = key.deleteValue(o.name); rc != ERROR_SUCCESS) return fail(rc);
  } else if (o.allValues) {
    reg::Key key;
    if (LONG rc = key.open(name.root, name.path); rc != ERROR_SUCCESS) return fail(rc);
    if (!o.force && !confirm("Delete all values under the registry key " + name.display()))
      return cancelled();
    // All names are collected before the first deletion, because removing values during the
    // listing would shift the indexes and skip some.
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      DWORD size = 0;
      char dummy[1];
      LONG rc = key.enumValue(i, dummy, &size, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      std::vector<char> buf(size + 1);
      size = DWORD(buf.size());
      rc = key.enumValue(i, buf.data(), &size, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) return fail(rc);
      names.emplace_back(buf.data(), size);
    }
    // A value that has vanished since the listing counts as deleted. Any other error stops the
    // loop, and the values already deleted stay deleted.
    for (const auto& n : names)
      if (LONG rc = key.deleteValue(n); rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        return fail(rc);
  } else {
    // An empty path means a whole root, which is refused even with /f.
    if (name.path.empty()) return fail(ERROR_ACCESS_DENIED);
    if (!reg::keyExists(name.root, name.path)) return fail(ERROR_FILE_NOT_FOUND);
    if (!o.force && !confirm("Permanently delete the registry key " + name.display()))
      return cancelled();
    if (LONG rc = reg::deleteKeyTree(name.root, name.path); rc != ERROR_SUCCESS) return fail(rc);
  }
  std::printf("The operation completed successfully.\n");
  return 0;
}

int doExport(const Options& o) {
  KeyName name;
  if (o.positional.size() != 2 || !parseKey(o.positional[0], &name) || o.hasName || o.hasType ||
      o.hasData || o.recurse || o.allValues)
    return syntaxError();
  const std::string& file = o.positional[1];
  if (access(file.c_str(), F_OK) == 0) {
    if (!o.yes && !o.force && !confirm("File " + file + " already exists. Overwrite"))
      return cancelled();
    // The old file is removed so that saveKey finds the name free; if that fails, saveKey is not
    // called.
    if (unlink(file.c_str()) != 0) return fail(ERROR_ACCESS_DENIED);
  }
  if (LONG rc = reg::saveKey(name.root, name.path, file); rc != ERROR_SUCCESS) return fail(rc);
  std::printf("The operation completed successfully.\n");
  return 0;
}

int doImport(const Options& o) {
  if (o.positional.size() != 1 || o.hasName || o.hasType || o.hasData || o.recurse || o.allValues)
    return syntaxError();
  const std::string& file = o.positional[0];
  reg::Root root;
  std::string path;
  // The target key comes from the hive file itself, not from the command line. Reading it first
  // also means that a file without a readable origin ends here, before restoreKey changes
  // anything.
  if (LONG rc = reg::readHiveOrigin(file, &root, &path); rc != ERROR_SUCCESS) return fail(rc);
  if (LONG rc = reg::restoreKey(root, path, file); rc != ERROR_SUCCESS) return fail(rc);
  std::printf("The operation completed successfully.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return syntaxError();
  const std::string op = argv[1];
  // Help is checked before parseOptions, so it works whatever arguments follow.
  if (op == "/?" || op == "-?" || op == "--help" || op == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  if (!parseOptions(argc, argv, &o)) return syntaxError();
  if (equalsNoCase(op, "query")) return doQuery(o);
  if (equalsNoCase(op, "add")) return doAdd(o);
  if (equalsNoCase(op, "delete")) return doDelete(o);
  if (equalsNoCase(op, "export")) return doExport(o);
  if (equalsNoCase(op, "import")) return doImport(o);
  return syntaxError();
}
