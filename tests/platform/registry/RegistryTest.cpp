/*
 * Runs the registry store through its public calls and checks what comes back, what is stored and
 * what reaches the disk. A typical test writes through a Key or a path-based helper and reads the
 * result by another route, often as a dump of a whole subtree. The store takes its location from
 * the environment, so tests that move, damage or loosen the database use reset() to have it opened
 * afresh. Injected failures are used up by the operations they name, so they are set just before
 * the call under test. Table-driven tests reuse one database for all their rows and clean up
 * between rows where it matters.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "RegistryFixture.h"

namespace regtest {
namespace {

constexpr Root CU = Root::CurrentUser;
const char* const kSettings = "Software\\Quenfor";

// Stores two names, looks them up in several spellings, and then writes through further spellings
// to see which ones meet an existing value and which add a new one.
TEST_F(RegistryTest, NamesMatchWithoutAsciiCaseAndKeepTheirBytes) {
  Key key;
  ASSERT_EQ(key.open(CU, kSettings, true), ERROR_SUCCESS);
  ASSERT_EQ(key.setString("ZoomLevel", "1"), ERROR_SUCCESS);
  // The hex escape ends at the u, which is no hex digit, so the name holds the single byte C1
  // followed by "utoClose".
  ASSERT_EQ(key.setString("ptFastSave\xC1utoClose", "byte C1"), ERROR_SUCCESS);

  struct Case {
    const char* name;
    const char* expected;  // null: not found
  };
  const Case cases[] = {
      {"ZoomLevel", "1"},
      {"zoomlevel", "1"},
      {"ZOOMLEVEL", "1"},
      {"ptFastSave\xC1utoClose", "byte C1"},
      {"PTFASTSAVE\xC1UTOCLOSE", "byte C1"},
      {"ptFastSave\xE1utoClose", nullptr},  // no folding above 0x7F
      {"ptFastSaveAutoClose", nullptr},
      {"ptFastSave\xC3\x81utoClose", nullptr},  // the UTF-8 spelling is another name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string value;
    // The path is spelled in another case than the one it was created with, so each lookup also
    // tests the matching of key names.
    const LONG rc = readString(CU, "SOFTWARE\\quenfor", c.name, &value);
    if (c.expected) {
      EXPECT_EQ(rc, ERROR_SUCCESS);
      EXPECT_EQ(value, c.expected);
    } else {
      EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    }
  }

  // A second spelling replaces the value but not its stored name.
  ASSERT_EQ(key.setString("ZOOMLEVEL", "2"), ERROR_SUCCESS);
  // C1 and E1 differ by 0x20, just as A and a do. Folding that reached beyond ASCII would
  // overwrite the C1 value here instead of adding another.
  ASSERT_EQ(key.setString("ptFastSave\xE1utoClose", "byte E1"), ERROR_SUCCESS);
  // The rewritten value stays in first place under its first spelling with the new data 2. Type 1
  // is REG_SZ.
  EXPECT_EQ(dump(CU, kSettings), (std::vector<std::string>{
                                     "key ",
                                     "value ZoomLevel type 1 data 2",
                                     "value ptFastSave\xC1utoClose type 1 data byte C1",
                                     "value ptFastSave\xE1utoClose type 1 data byte E1",
                                 }));

  // Key names too: one key whatever the spelling, stored as first written.
  Key other;
  // Case and the outer backslashes make no difference to the path. Had this made a second key, the
  // enumeration below would find an item at index 1.
  ASSERT_EQ(other.open(CU, "\\software\\QUENFOR\\", true), ERROR_SUCCESS);
  Key software;
  ASSERT_EQ(software.open(CU, "Software"), ERROR_SUCCESS);
  std::string sub;
  EXPECT_EQ(software.enumKey(0, &sub), ERROR_SUCCESS);
  EXPECT_EQ(sub, "Quenfor");
  EXPECT_EQ(software.enumKey(1, &sub), ERROR_NO_MORE_ITEMS);
}

// Writes one value of each kind and compares the raw bytes from queryValue with the verdict of
// readString, which accepts only text.
TEST_F(RegistryTest, ValuesAreTyped) {
  Key key;
  ASSERT_EQ(key.open(CU, kSettings, true), ERROR_SUCCESS);
  // The number is stored with its lowest byte first, so 0x12345678 is read back as 78 56 34 12.
  ASSERT_EQ(key.setDword("Dword", 0x12345678), ERROR_SUCCESS);
  const std::uint8_t binary[] = {0, 1, 0, 0xFF, 0};
  ASSERT_EQ(key.setValue("Binary", REG_BINARY, binary), ERROR_SUCCESS);
  // The closing NUL is not part of the data that the vector form of queryValue returns: a, b, 0
  // comes back as a, b.
  const std::uint8_t withNul[] = {'a', 'b', 0};
  ASSERT_EQ(key.setValue("WithNul", REG_SZ, withNul), ERROR_SUCCESS);
  ASSERT_EQ(key.setString("", "default value"), ERROR_SUCCESS);
  ASSERT_EQ(key.setString("Empty", ""), ERROR_SUCCESS);

  struct Case {
    const char* name;
    DWORD type;
    std::vector<std::uint8_t> data;
    LONG readStringResult;
  };
  const Case cases[] = {
      {"Dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, ERROR_INVALID_DATATYPE},
      {"Binary", REG_BINARY, {0, 1, 0, 0xFF, 0}, ERROR_INVALID_DATATYPE},
      {"WithNul", REG_SZ, {'a', 'b'}, ERROR_SUCCESS},
      {"", REG_SZ, bytes("default value"), ERROR_SUCCESS},
      {"Empty", REG_SZ, {}, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD type = 0;
    // The two nines have to disappear. The Empty row shows it best, where a call that left the
    // vector alone would return them as data.
    std::vector<std::uint8_t> data{9, 9};
    ASSERT_EQ(key.queryValue(c.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
    std::string text;
    // The binary and number rows fail here although queryValue has just read them, so the error
    // comes from the type and not from a missing value.
    EXPECT_EQ(readString(CU, kSettings, c.name, &text), c.readStringResult);
  }

  // A value can change its type.
  ASSERT_EQ(key.setString("Dword", "now text"), ERROR_SUCCESS);
  std::string text;
  // The value was a number until the line above. Reading it as text now works, so the type was
  // replaced together with the data.
  EXPECT_EQ(readString(CU, kSettings, "dword", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "now text");
  // A string read stops at an embedded NUL.
  const std::uint8_t embedded[] = {'x', 0, 'y'};
  ASSERT_EQ(key.setValue("Embedded", REG_SZ, embedded), ERROR_SUCCESS);
  EXPECT_EQ(readString(CU, kSettings, "Embedded", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "x");
}

// The size argument goes both ways: the caller passes the room in the buffer and gets back the
// bytes the value needs, even when it did not fit.
TEST_F(RegistryTest, QueryBufferAnswers) {
  Key key;
  ASSERT_EQ(key.open(CU, kSettings, true), ERROR_SUCCESS);
  ASSERT_EQ(key.setString("Text", "abc"), ERROR_SUCCESS);
  const std::uint8_t bin[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(key.setValue("Bin", REG_BINARY, bin), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  // Without a buffer the call only reports type and size, and that counts as success.
  EXPECT_EQ(key.queryValue("Text", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 4u);  // with the NUL

  char small[3] = {'#', '#', '#'};
  size = sizeof small;
  // Three bytes would hold the letters but not the NUL. The call fails and still reports 4, so a
  // caller can enlarge the buffer and try again.
  EXPECT_EQ(key.queryValue("Text", &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);

  char exact[4];
  size = sizeof exact;
  EXPECT_EQ(key.queryValue("Text", &type, exact, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  // Comparing four bytes includes the NUL after "abc".
  EXPECT_EQ(std::memcmp(exact, "abc", 4), 0);

  std::uint8_t out[5] = {};
  size = sizeof out;
  // Binary data gets no added NUL, so five stored bytes fit a buffer of exactly five.
  EXPECT_EQ(key.queryValue("Bin", &type, out, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::memcmp(out, bin, 5), 0);

  size = 5;
  EXPECT_EQ(key.queryValue("Missing", &type, out, &size), ERROR_FILE_NOT_FOUND);
  // A buffer without a size is refused, since the call could not know how much room it has.
  EXPECT_EQ(key.queryValue("Bin", &type, out, nullptr), ERROR_INVALID_PARAMETER);
}

// Replaces, deletes and adds again to show that the order is that of creation, neither sorted by
// name nor changed by a rewrite.
TEST_F(RegistryTest, EnumerationFollowsCreationOrder) {
  Key key;
  ASSERT_EQ(key.open(CU, kSettings, true), ERROR_SUCCESS);
  for (const char* n : {"b", "a", "c"}) ASSERT_EQ(key.setString(n, n), ERROR_SUCCESS);
  ASSERT_EQ(key.setString("A", "again"), ERROR_SUCCESS);  // keeps its place
  ASSERT_EQ(key.deleteValue("b"), ERROR_SUCCESS);
  ASSERT_EQ(key.setString("B", "new"), ERROR_SUCCESS);  // goes to the end
  // Step by step: b, a, c are created; A rewrites a in place; deleting b leaves a, c; B then
  // matches nothing, so it is a new value at the end with its new spelling.
  EXPECT_EQ(dump(CU, kSettings), (std::vector<std::string>{
                                     "key ",
                                     "value a type 1 data again",
                                     "value c type 1 data c",
                                     "value B type 1 data new",
                                 }));
  DWORD count = 0;
  EXPECT_EQ(key.countValues(&count), ERROR_SUCCESS);
  EXPECT_EQ(count, 3u);

  for (const char* n : {"z", "a", "m"}) {
    Key sub;
    // Each handle closes at the end of its round, and the subkey stays in the store.
    ASSERT_EQ(sub.open(CU, std::string(kSettings) + "\\" + n, true), ERROR_SUCCESS);
  }
  std::vector<std::string> subs;
  std::string name;
  // Stops at the first index that gives no key, so the list holds what was found before it.
  for (DWORD i = 0; key.enumKey(i, &name) == ERROR_SUCCESS; ++i) subs.push_back(name);
  EXPECT_EQ(subs, (std::vector<std::string>{"z", "a", "m"}));
}

// Covers the room for name and data separately. Sizes reported for the name leave out its NUL,
// while those for text data include it.
TEST_F(RegistryTest, EnumerationBufferAnswers) {
  Key key;
  ASSERT_EQ(key.open(CU, kSettings, true), ERROR_SUCCESS);
  ASSERT_EQ(key.setString("Name5", "xy"), ERROR_SUCCESS);  // 5 name bytes, 3 data bytes

  // nameCap and dataCap are the room offered; nameOut and dataOut are the sizes expected back. The
  // last two flags say which buffer the call may have written.
  struct Case {
    const char* what;
    DWORD nameCap;
    bool withData;
    DWORD dataCap;
    LONG rc;
    DWORD nameOut;
    DWORD dataOut;
    bool nameCopied;
    bool dataCopied;
  };
  // "Name5" needs 6 bytes with its NUL. With 5 the call fails and copies neither part; with 6 but
  // only 2 bytes for the data, the name is already copied when it fails. All rows report the full
  // sizes 5 and 3.
  const Case cases[] = {
      {"name without room for its NUL", 5, true, 16, ERROR_MORE_DATA, 5, 3, false, false},
      {"name fits", 6, true, 16, ERROR_SUCCESS, 5, 3, true, true},
      {"data too small", 6, true, 2, ERROR_MORE_DATA, 5, 3, true, false},
      {"data exactly", 6, true, 3, ERROR_SUCCESS, 5, 3, true, true},
      {"size only", 6, false, 0, ERROR_SUCCESS, 5, 3, true, false},
      {"no room at all", 0, false, 0, ERROR_MORE_DATA, 5, 3, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char name[16];
    // The filler shows whether a buffer was touched: where nothing should be copied, its first
    // byte must still be a #.
    std::memset(name, '#', sizeof name);
    char data[16];
    std::memset(data, '#', sizeof data);
    DWORD nameSize = c.nameCap, dataSize = c.dataCap, type = 0;
    // The data size is passed in every row, even without a data buffer, so the needed size can be
    // checked on failure too.
    EXPECT_EQ(key.enumValue(0, name, &nameSize, &type, c.withData ? data : nullptr, &dataSize),
              c.rc);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(nameSize, c.nameOut);
    EXPECT_EQ(dataSize, c.dataOut);
    // The length 6 makes the comparison include the NUL. A std::string built from the literal
    // alone would stop before it.
    EXPECT_EQ(std::string(name, c.nameCopied ? 6 : 1),
              c.nameCopied ? std::string("Name5\0", 6) : std::string("#"));
    EXPECT_EQ(std::string(data, c.dataCopied ? 3 : 1),
              c.dataCopied ? std::string("xy\0", 3) : std::string("#"));
  }
  char name[16];
  DWORD nameSize = sizeof name;
  // The key holds one value, so index 1 is past the end. Index 0 with a null name is an error in
  // the argument, although the value exists.
  EXPECT_EQ(key.enumValue(1, name, &nameSize, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(key.enumValue(0, nullptr, &nameSize, nullptr, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
}

// Follows keys from missing to created, deleted and created again, and checks that a deletion
// takes the whole subtree and nothing beside it.
TEST_F(RegistryTest, KeysOpenCreateAndDeleteWithTheirSubtree) {
  Key key;
  EXPECT_EQ(key.open(CU, kSettings), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(key.isOpen());
  // The failed open leaves the handle closed, so a write through it reports a bad handle and not a
  // missing key.
  EXPECT_EQ(key.setString("x", "y"), ERROR_INVALID_HANDLE);

  // Writing by path creates the missing keys on the way, which is why Software and Deep exist
  // below without having been opened.
  ASSERT_EQ(writeString(CU, "Software\\Quenfor\\Deep\\Deeper", "v", "1"), ERROR_SUCCESS);
  ASSERT_EQ(writeString(CU, kSettings, "top", "1"), ERROR_SUCCESS);
  // This path begins with the same text as the key to be deleted. Choosing the subtree by plain
  // text prefix, without the separator, would delete it as well.
  ASSERT_EQ(writeString(CU, "Software\\Quenfor2", "sibling", "1"), ERROR_SUCCESS);
  EXPECT_TRUE(keyExists(CU, "Software"));
  EXPECT_TRUE(keyExists(CU, "software\\quenfor\\deep"));
  EXPECT_FALSE(keyExists(Root::LocalMachine, kSettings));  // roots are apart

  EXPECT_EQ(deleteKeyTree(CU, kSettings), ERROR_SUCCESS);
  EXPECT_FALSE(keyExists(CU, kSettings));
  EXPECT_FALSE(keyExists(CU, "Software\\Quenfor\\Deep\\Deeper"));
  EXPECT_TRUE(keyExists(CU, "Software\\Quenfor2"));
  EXPECT_EQ(deleteKeyTree(CU, kSettings), ERROR_FILE_NOT_FOUND);
  // A root itself cannot be deleted. A lone backslash names the root just as the empty path does.
  EXPECT_EQ(deleteKeyTree(CU, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(deleteKeyTree(CU, "\\"), ERROR_ACCESS_DENIED);

  // Created again, the key is empty.
  ASSERT_EQ(key.open(CU, kSettings, true), ERROR_SUCCESS);
  EXPECT_EQ(dump(CU, kSettings), std::vector<std::string>{"key "});
}

// Keeps two handles open while an ancestor is deleted, then tries the operations on them. They
// must report the deletion and must not bring the key back.
TEST_F(RegistryTest, AKeyDeletedWhileOpenStaysDeleted) {
  Key key, sub;
  ASSERT_EQ(key.open(CU, kSettings, true), ERROR_SUCCESS);
  ASSERT_EQ(sub.open(CU, "Software\\Quenfor\\Sub", true), ERROR_SUCCESS);
  ASSERT_EQ(key.setString("v", "1"), ERROR_SUCCESS);
  // The deletion names the parent, so both open keys go as part of its subtree.
  ASSERT_EQ(deleteKeyTree(CU, "Software"), ERROR_SUCCESS);

  char name[8];
  DWORD nameSize = sizeof name, count = 0;
  std::string s;
  EXPECT_EQ(key.queryValue("v", nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(key.setString("v", "2"), ERROR_KEY_DELETED);
  EXPECT_EQ(key.deleteValue("v"), ERROR_KEY_DELETED);
  EXPECT_EQ(key.enumValue(0, name, &nameSize, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(key.enumKey(0, &s), ERROR_KEY_DELETED);
  EXPECT_EQ(key.countValues(&count), ERROR_KEY_DELETED);
  EXPECT_EQ(sub.setString("v", "2"), ERROR_KEY_DELETED);
  EXPECT_FALSE(keyExists(CU, kSettings)) << "a write through a stale handle created it";

  // A new key of the same name is another key.
  ASSERT_EQ(writeString(CU, kSettings, "v", "3"), ERROR_SUCCESS);
  // The handle belongs to the key it opened and not to the path. The path now holds a value again,
  // yet the old handle still answers that its key is deleted.
  EXPECT_EQ(key.queryValue("v", nullptr, nullptr), ERROR_KEY_DELETED);
  Key again;
  ASSERT_EQ(again.open(CU, kSettings), ERROR_SUCCESS);
  std::vector<std::uint8_t> data;
  EXPECT_EQ(again.queryValue("v", nullptr, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, bytes("3"));
  // A moved handle carries the key.
  Key moved = std::move(again);
  // The moved-from handle is used on purpose here: it must count as closed, so that only one
  // handle holds the key.
  EXPECT_FALSE(again.isOpen());
  EXPECT_EQ(moved.queryValue("v", nullptr, nullptr), ERROR_SUCCESS);
}

// Makes each kind of operation fail once, twice and without limit, and checks that the chosen
// error comes out, that the store is unchanged after a failure and that the operation works again
// afterwards.
TEST_F(RegistryTest, InjectedFailuresReachEveryOperation) {
  // This file is written before any failure is set, as the restore case reads it in every run.
  const std::string hive = dir_ + "/saved.hive";
  ASSERT_EQ(writeString(CU, kSettings, "v", "1"), ERROR_SUCCESS);
  ASSERT_EQ(saveKey(CU, kSettings, hive), ERROR_SUCCESS);
  // Counts attempts, refused ones included, so that each run of the save case gets a file name of
  // its own.
  int fileNo = 0;

  // run has to be repeatable: it is called nine times per row, and has to succeed whenever no
  // failure is pending.
  struct Case {
    Op op;
    const char* what;
    std::function<LONG()> run;
  };
  // writeString stands under both Create and Set and readString under Open, because a helper has
  // to pass on a failure from any step it goes through.
  const Case cases[] = {
      {Op::Open, "open",
       [] {
         Key k;
         return k.open(CU, kSettings);
       }},
      {Op::Open, "readString",
       [] {
         std::string s;
         return readString(CU, kSettings, "v", &s);
       }},
      {Op::Create, "create",
       [] {
         Key k;
         return k.open(CU, "Software\\New", true);
       }},
      {Op::Create, "writeString", [] { return writeString(CU, kSettings, "v", "1"); }},
      {Op::Query, "query",
       [] {
         Key k;
         // The result is not looked at, as the failure of this row is meant for the query and not
         // for the opening.
         k.open(CU, kSettings);
         return k.queryValue("v", nullptr, nullptr);
       }},
      {Op::Set, "set",
       [] {
         Key k;
         k.open(CU, kSettings);
         return k.setString("v", "1");
       }},
      {Op::Set, "writeString", [] { return writeString(CU, kSettings, "v", "1"); }},
      {Op::DeleteValue, "delete value",
       [] {
         Key k;
         k.open(CU, kSettings);
         // The result of the deletion is kept before the value is written back for the next run.
         // After a refused deletion the write stores the same text again, so the dump still
         // matches.
         const LONG rc = k.deleteValue("v");
         k.setString("v", "1");
         return rc;
       }},
      {Op::DeleteKey, "delete key",
       [] {
         // Same order as above: delete first, keep the result, then create the key again so that
         // the next run has something to delete.
         const LONG rc = deleteKeyTree(CU, "Software\\Quenfor\\Gone");
         writeString(CU, "Software\\Quenfor\\Gone", "x", "1");
         return rc;
       }},
      {Op::Enum, "enum",
       [] {
         Key k;
         k.open(CU, kSettings);
         char n[8];
         DWORD size = sizeof n;
         return k.enumValue(0, n, &size, nullptr, nullptr, nullptr);
       }},
      {Op::Save, "save",
       [&] { return saveKey(CU, kSettings, dir_ + "/save-" + std::to_string(fileNo++)); }},
      {Op::Restore, "restore", [&] { return restoreKey(CU, "Software\\Restored", hive); }},
  };
  // The first successful deletion needs this key; without it the delete key row would get a
  // not-found error.
  writeString(CU, "Software\\Quenfor\\Gone", "x", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // dump() itself opens, enumerates and queries, so it must run before the failure is set or it
    // would use it up. The second dump comes after the single failure has been spent.
    const auto before = dump(CU, "Software");
    injectFailure(c.op, ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(c.run(), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(dump(CU, "Software"), before) << "a failed call changed the store";
    EXPECT_EQ(c.run(), ERROR_SUCCESS) << "one failure only";

    // The third argument is the number of failures, so the third run succeeds.
    injectFailure(c.op, ERROR_ACCESS_DENIED, 2);
    EXPECT_EQ(c.run(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(c.run(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(c.run(), ERROR_SUCCESS);

    // A count of -1 has no end: the failure stays until it is cleared.
    injectFailure(c.op, ERROR_DISK_FULL, -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.run(), ERROR_DISK_FULL);
    clearInjectedFailures();
    EXPECT_EQ(c.run(), ERROR_SUCCESS);
  }
  // Failed saves wrote nothing; the three successful ones each wrote their file.
  int saved = 0;
  // rfind with position 0 tests only the start of the name. The file saved.hive has no hyphen
  // there, so it is not counted.
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().filename().string().rfind("save-", 0) == 0) ++saved;
  // The loop runs each case 2, 3 and 4 times, which makes 9 attempts. One in each group succeeds,
  // which makes 3 files.
  EXPECT_EQ(fileNo, 9);
  EXPECT_EQ(saved, 3);
}

// Checks the modes of the folder, the database and its side files, then what opening does with a
// loosened file and with a link.
TEST_F(RegistryTest, DatabaseIsPrivateToItsUser) {
  ASSERT_EQ(writeString(CU, kSettings, "v", "1"), ERROR_SUCCESS);
  struct stat st;
  ASSERT_EQ(stat(db_.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ + "/config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* suffix : {"-wal", "-shm"}) {
    // SQLite keeps its log and shared memory beside the database while it is in use, so they are
    // checked before reset(). The log can hold the same data as the database and needs the same
    // mode.
    const std::string side = db_ + suffix;
    ASSERT_EQ(stat(side.c_str(), &st), 0) << side;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << side;
  }
  // Nothing else is left beside them.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ + "/config"))
    names.push_back(e.path().filename().string());
  // The order of a directory listing is not defined, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"registry.db", "registry.db-shm", "registry.db-wal"}));

  // A database that others could read is tightened when opened.
  reset();
  // The mode is changed after reset(), so that the read below has to open the file again, which is
  // when the mode is corrected.
  ASSERT_EQ(chmod(db_.c_str(), 0644), 0);
  std::string v;
  EXPECT_EQ(readString(CU, kSettings, "v", &v), ERROR_SUCCESS);
  ASSERT_EQ(stat(db_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A symlink in place of the database is refused.
  reset();
  const std::string link = dir_ + "/link.db";
  // The link leads to a database that could be read a moment ago, so the refusal must come from
  // the link itself.
  ASSERT_EQ(symlink(db_.c_str(), link.c_str()), 0);
  setenv("QUENFOR_REGISTRY", link.c_str(), 1);
  EXPECT_EQ(readString(CU, kSettings, "v", &v), ERROR_ACCESS_DENIED);
}

// Removes the variables one by one: without QUENFOR_REGISTRY the folder in XDG_CONFIG_HOME is
// used, and without that the .config folder below HOME.
TEST_F(RegistryTest, DatabaseLocation) {
  unsetenv("QUENFOR_REGISTRY");
  setenv("XDG_CONFIG_HOME", (dir_ + "/xdg").c_str(), 1);
  EXPECT_EQ(databasePath(), dir_ + "/xdg/quenfor/registry.db");
  reset();
  ASSERT_EQ(writeString(CU, kSettings, "v", "1"), ERROR_SUCCESS);
  struct stat st;
  // The folder did not exist before the write, so its mode is the one the store gave it.
  ASSERT_EQ(stat((dir_ + "/xdg/quenfor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ + "/xdg/quenfor/registry.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  reset();
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/someone", 1);
  // Only the path is compared here; the test reads and writes nothing below this made-up home.
  EXPECT_EQ(databasePath(), "/home/someone/.config/quenfor/registry.db");
}

TEST_F(RegistryTest, DamagedDatabaseIsReportedNotTrusted) {
  fs::create_directories(dir_ + "/config");
  // 8192 letters x lack the header of an SQLite file. The folder has to be made by hand first, as
  // nothing has opened the store in this test.
  std::ofstream(db_, std::ios::binary) << std::string(8192, 'x');
  chmod(db_.c_str(), 0600);
  std::string v;
  EXPECT_EQ(readString(CU, kSettings, "v", &v), ERROR_BADDB);
  // A write must fail like the read, and not start a new database in place of the damaged one.
  EXPECT_EQ(writeString(CU, kSettings, "v", "1"), ERROR_BADDB);
}

// Reads the name from the system itself and expects the store to offer the same, without the test
// having written it.
TEST_F(RegistryTest, ProcessorNameComesFromCpuinfo) {
  std::ifstream in("/proc/cpuinfo");
  std::string line, expected;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) {
      // Takes the text after the first colon and trims blanks at both ends, so "model name : Some
      // CPU" gives "Some CPU".
      expected = line.substr(line.find(':') + 1);
      expected.erase(0, expected.find_first_not_of(" \t"));
      while (!expected.empty() && expected.back() == ' ') expected.pop_back();
      // The file repeats the line for each processor; the first one belongs to key 0, which is
      // read below.
      break;
    }
  // Not every architecture lists a model name, so there may be nothing to compare with.
  if (expected.empty()) GTEST_SKIP() << "no model name in /proc/cpuinfo";
  std::string name;
  EXPECT_EQ(readString(Root::LocalMachine, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                       "ProcessorNameString", &name),
            ERROR_SUCCESS);
  EXPECT_EQ(name, expected);
  // A stale name is corrected when the database is opened again.
  ASSERT_EQ(writeString(Root::LocalMachine, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                        "ProcessorNameString", "stale"),
            ERROR_SUCCESS);
  // The name is put right on opening, so the stale text has to be written first and the database
  // opened again after it.
  reset();
  EXPECT_EQ(readString(Root::LocalMachine, "hardware\\description\\system\\centralprocessor\\0",
                       "processornamestring", &name),
            ERROR_SUCCESS);
  EXPECT_EQ(name, expected);
}

// A value whose every byte says which write it came from.
std::string pattern(int writer, int seq) {
  // The head stands at both ends, so a value put together from two writes does not pass.
  const std::string head = std::to_string(writer) + ":" + std::to_string(seq) + ":";
  // Length and letter change with the write: writer 1, seq 2 gives "1:2:", then 1500 + 39 = 1539
  // letters d, then ":1:2:".
  return head + std::string(1500 + (writer * 37 + seq) % 500, char('a' + (writer + seq) % 26)) +
         ":" + head;
}

// Reads writer and number from the front, builds the whole value again and compares, so a wrong
// length, letter or tail is found.
bool wellFormed(const std::string& v) {
  int w = 0, s = 0;
  if (std::sscanf(v.c_str(), "%d:%d:", &w, &s) != 2) return false;
  return v == pattern(w, s);
}

// Four threads write and read the same key at once. The key does not exist beforehand, so they
// also compete to create it.
TEST_F(RegistryTest, ThreadsShareTheStore) {
  constexpr int kThreads = 4, kRounds = 150;
  // The threads only count their failures; the total is checked once, after they have ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      // Only this thread writes this value, so a read must return the number just written.
      // "Shared" may come from any thread, so there only its wholeness can be checked.
      const std::string own = "T" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        if (writeString(CU, kSettings, own, std::to_string(i)) != ERROR_SUCCESS) ++failures;
        if (writeString(CU, kSettings, "Shared", pattern(t, i)) != ERROR_SUCCESS) ++failures;
        std::string v;
        if (readString(CU, kSettings, own, &v) != ERROR_SUCCESS || v != std::to_string(i))
          ++failures;
        if (readString(CU, kSettings, "Shared", &v) != ERROR_SUCCESS || !wellFormed(v)) ++failures;
      }
    });
  // All threads must have ended before the counter and the final values are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string v;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(readString(CU, kSettings, "T" + std::to_string(t), &v), ERROR_SUCCESS);
    // The last round writes 149, so any other number would be a lost or late write.
    EXPECT_EQ(v, std::to_string(kRounds - 1));
  }
}

}  // namespace
}  // namespace regtest

namespace regtest {

// Makes accepted, refused and unjournalled writes and compares the journal line by line with the
// accepted ones.
TEST_F(RegistryTest, TheJournalListsEveryWriteInOrder) {
  const std::string journalFile = dir_ + "/journal.txt";
  // The variable is set and later removed without a reset(), so it has to take effect from one
  // write to the next.
  setenv("QUENFOR_REGISTRY_JOURNAL", journalFile.c_str(), 1);
  ASSERT_EQ(writeString(Root::CurrentUser, "Software\\Quenfor", "TwainAcquire", "1"), ERROR_SUCCESS);
  Key key;
  ASSERT_EQ(key.open(Root::CurrentUser, "Software\\Quenfor"), ERROR_SUCCESS);
  // The backslash and the line break have to be escaped in the journal; a raw line break would
  // split one write over two lines.
  ASSERT_EQ(key.setString("Text", "a\\b\nc"), ERROR_SUCCESS);
  ASSERT_EQ(key.setDword("Word", 0x01020304), ERROR_SUCCESS);
  // A refused write leaves no line.
  injectFailure(Op::Set, ERROR_ACCESS_DENIED);
  EXPECT_NE(key.setString("Refused", "x"), ERROR_SUCCESS);
  unsetenv("QUENFOR_REGISTRY_JOURNAL");
  ASSERT_EQ(key.setString("Unjournalled", "x"), ERROR_SUCCESS);
  std::ifstream in(journalFile);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A line begins with the process id and the key's path. The root is not named.
  const std::string pid = std::to_string(::getpid()) + " Software\\Quenfor\\";
  // Text is logged with its escapes and a number as the hex of its stored bytes, lowest first:
  // 0x01020304 becomes 04030201.
  EXPECT_EQ(lines, (std::vector<std::string>{pid + "TwainAcquire=1", pid + "Text=a\\x5Cb\\x0Ac",
                                             pid + "Word=04030201"}));
}

}  // namespace regtest

namespace regtest {
namespace {

constexpr Root kCU = Root::CurrentUser;

// Value i of a filled key: the types in turn, data that names the value.
DWORD typeOf(int i) {
  // Value0 is text, Value1 a number, Value2 binary, and Value3 is text again.
  static const DWORD types[] = {REG_SZ, REG_DWORD, REG_BINARY};
  return types[i % 3];
}
// A number holds i itself, lowest byte first: 301 gives 2D 01 00 00. The other types hold a text
// with i in it, without a NUL.
std::vector<std::uint8_t> dataOf(int i) {
  const std::string text = "data of " + std::to_string(i);
  if (typeOf(i) == REG_DWORD)
    return {std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(i >> 16), std::uint8_t(i >> 24)};
  return {text.begin(), text.end()};
}

// Returns void because ASSERT_EQ needs that. A failure ends only this function, and the calling
// test goes on.
void fill(const std::string& path, int count) {
  Key key;
  ASSERT_EQ(key.open(kCU, path, true), ERROR_SUCCESS);
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(key.setValue("Value" + std::to_string(i), typeOf(i), dataOf(i)), ERROR_SUCCESS);
}

// Enumerates every value, checking each against fill(); the statements' work.
std::uint64_t enumerateChecked(const std::string& path, int count) {
  Key key;
  EXPECT_EQ(key.open(kCU, path), ERROR_SUCCESS);
  // Taken after the key is opened, so the difference covers only the enumeration, with the last
  // call that finds the end.
  const std::uint64_t before = statementSteps();
  // Mismatches are counted and reported once, so that a fault does not print thousands of
  // messages.
  int bad = 0;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::uint8_t data[32];
    DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
    // 32 bytes are enough for the largest fill: "Value9999" and "data of 9999" both fit with their
    // NUL.
    if (key.enumValue(DWORD(i), name, &nameSize, &type, data, &dataSize) != ERROR_SUCCESS ||
        std::string(name, nameSize) != "Value" + std::to_string(i) || type != typeOf(i)) {
      ++bad;
      continue;
    }
    auto expected = dataOf(i);
    // enumValue adds a NUL to text, which dataOf() does not include.
    if (type == REG_SZ) expected.push_back(0);
    if (std::vector<std::uint8_t>(data, data + dataSize) != expected) ++bad;
  }
  EXPECT_EQ(bad, 0) << path;
  char name[32];
  DWORD nameSize = sizeof name;
  EXPECT_EQ(key.enumValue(DWORD(count), name, &nameSize, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  return statementSteps() - before;
}

// Compares counted statement steps and not time, so the result does not depend on the machine's
// speed or load.
TEST_F(RegistryTest, TenThousandValuesEnumerateWithTheSameWorkPerValueAsAThousand) {
  fill("Software\\Quenfor\\Small", 1000);
  fill("Software\\Quenfor\\Large", 10000);
  // Values of other keys in between must not be walked either.
  fill("Software\\Other", 500);
  // Dividing by the number of values makes the two sizes comparable: if each index continues from
  // the one before, the share stays about the same.
  const double small = double(enumerateChecked("Software\\Quenfor\\Small", 1000)) / 1000;
  const double large = double(enumerateChecked("Software\\Quenfor\\Large", 10000)) / 10000;
  // Counting from the first value at each index makes this ratio about 10.
  EXPECT_LT(large, 1.5 * small) << small << " steps per value at 1000, " << large << " at 10000";
  // So does the subkeys' enumeration.
  {
    Key key;
    ASSERT_EQ(key.open(kCU, "Software\\Many", true), ERROR_SUCCESS);
    for (int i = 0; i < 1000; ++i) {
      Key sub;
      ASSERT_EQ(sub.open(kCU, "Software\\Many\\Sub" + std::to_string(i), true), ERROR_SUCCESS);
    }
    // Returns the average steps per subkey, or -1 if a name is missing or out of order. Both
    // returns are double, as the lambda's return type is deduced from them.
    auto stepsPerKey = [&](int count) {
      const std::uint64_t before = statementSteps();
      std::string name;
      for (int i = 0; i < count; ++i) {
        if (key.enumKey(DWORD(i), &name) != ERROR_SUCCESS) return -1.0;
        if (name != "Sub" + std::to_string(i)) return -1.0;
      }
      return double(statementSteps() - before) / count;
    };
    const double first = stepsPerKey(100);
    // Starts again from index 0 on the same handle, after the first run has left off at index 99.
    const double all = stepsPerKey(1000);
    ASSERT_GT(first, 0);
    EXPECT_LT(all, 1.5 * first);
    std::string name;
    EXPECT_EQ(key.enumKey(1000, &name), ERROR_NO_MORE_ITEMS);
  }
}

// What index i means when the key changes between two calls: the i-th value
// it holds at the time of the call, as if counted from the first.
TEST_F(RegistryTest, EnumerationAfterAChangeBetweenCalls) {
  const std::string path = "Software\\Quenfor\\Enum";
  // Each row runs change after the values 0 to 4 have been read, then asks for index. With Value2
  // deleted the key holds 0, 1, 3, 4, 5, 6 and so on, so index 5 is Value6; a position merely
  // carried on from Value4 would give Value5.
  struct Case {
    const char* what;
    std::function<void(Key&)> change;
    DWORD index;
    LONG rc;
    const char* name;
  } cases[] = {
      {"nothing changed", [](Key&) {}, 5, ERROR_SUCCESS, "Value5"},
      {"the same index again", [](Key&) {}, 4, ERROR_SUCCESS, "Value4"},
      {"going back", [](Key&) {}, 1, ERROR_SUCCESS, "Value1"},
      {"skipping ahead", [](Key&) {}, 8, ERROR_SUCCESS, "Value8"},
      {"an earlier value deleted",
       [](Key& k) { ASSERT_EQ(k.deleteValue("Value2"), ERROR_SUCCESS); }, 5, ERROR_SUCCESS,
       "Value6"},
      {"the last value returned deleted",
       [](Key& k) { ASSERT_EQ(k.deleteValue("Value4"), ERROR_SUCCESS); }, 4, ERROR_SUCCESS,
       "Value5"},
      {"a later value deleted",
       [](Key& k) { ASSERT_EQ(k.deleteValue("Value5"), ERROR_SUCCESS); }, 5, ERROR_SUCCESS,
       "Value6"},
      {"a value added at the end", [](Key& k) { ASSERT_EQ(k.setString("New", "x"), ERROR_SUCCESS); },
       10, ERROR_SUCCESS, "New"},
      {"a value replaced", [](Key& k) { ASSERT_EQ(k.setString("Value1", "y"), ERROR_SUCCESS); }, 5,
       ERROR_SUCCESS, "Value5"},
      {"an earlier value deleted through another handle",
       [&](Key&) {
         // The enumerating handle takes no part in this deletion, so it can't rely on its own
         // calls to notice a change.
         Key other;
         ASSERT_EQ(other.open(kCU, path), ERROR_SUCCESS);
         ASSERT_EQ(other.deleteValue("Value0"), ERROR_SUCCESS);
       },
       5, ERROR_SUCCESS, "Value6"},
      {"an earlier value deleted by another process",
       [&](Key&) {
         const pid_t pid = fork();
         ASSERT_GE(pid, 0);
         if (pid == 0) {
           // A failed check in the child would not reach the parent's test result, so the child
           // reports only through its exit status.
           Key other;
           const bool ok = other.open(kCU, path) == ERROR_SUCCESS &&
                           other.deleteValue("Value1") == ERROR_SUCCESS;
           reset();
           // _exit ends the child without running the rest of the test program or its exit
           // handlers, which belong to the parent.
           _exit(ok ? 0 : 1);
         }
         int status = 0;
         // Waiting makes sure that the deletion is finished before the parent goes on enumerating.
         ASSERT_EQ(waitpid(pid, &status, 0), pid);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
       },
       5, ERROR_SUCCESS, "Value6"},
      {"the database reopened", [](Key&) { reset(); }, 5, ERROR_SUCCESS, "Value5"},
      {"the last values deleted",
       [](Key& k) {
         for (int i = 5; i < 10; ++i)
           ASSERT_EQ(k.deleteValue("Value" + std::to_string(i)), ERROR_SUCCESS);
       },
       5, ERROR_NO_MORE_ITEMS, ""},
      {"the key deleted", [&](Key&) { ASSERT_EQ(deleteKeyTree(kCU, path), ERROR_SUCCESS); }, 5,
       ERROR_KEY_DELETED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result is ignored, because there is no key to delete in the first round.
    deleteKeyTree(kCU, path);
    fill(path, 10);
    Key key;
    ASSERT_EQ(key.open(kCU, path), ERROR_SUCCESS);
    char name[32];
    DWORD nameSize = 0;
    // Reads the first five values, so that the handle has a position which the change can upset.
    for (DWORD i = 0; i < 5; ++i) {
      nameSize = sizeof name;
      ASSERT_EQ(key.enumValue(i, name, &nameSize, nullptr, nullptr, nullptr), ERROR_SUCCESS);
      ASSERT_EQ(std::string(name, nameSize), "Value" + std::to_string(i));
    }
    c.change(key);
    // nameSize now holds 6, the length of "Value4". Left like that, the next name would not fit
    // with its NUL.
    nameSize = sizeof name;
    EXPECT_EQ(key.enumValue(c.index, name, &nameSize, nullptr, nullptr, nullptr), c.rc);
    if (c.rc == ERROR_SUCCESS) {
      EXPECT_EQ(std::string(name, nameSize), c.name);
    }
  }
  // Subkeys the same way.
  deleteKeyTree(kCU, path);
  for (const char* n : {"a", "b", "c", "d"}) {
    Key sub;
    ASSERT_EQ(sub.open(kCU, path + "\\" + n, true), ERROR_SUCCESS);
  }
  Key key;
  ASSERT_EQ(key.open(kCU, path), ERROR_SUCCESS);
  std::string name;
  ASSERT_EQ(key.enumKey(0, &name), ERROR_SUCCESS);
  ASSERT_EQ(key.enumKey(1, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "b");
  // Leaves b, c, d, so index 2 is now d, where it would have been c before.
  ASSERT_EQ(deleteKeyTree(kCU, path + "\\a"), ERROR_SUCCESS);
  ASSERT_EQ(key.enumKey(2, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "d");
  EXPECT_EQ(key.enumKey(3, &name), ERROR_NO_MORE_ITEMS);
}

// Reads the file as raw bytes. A file that does not exist gives an empty text, so a search also
// works when there is no log.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Searches the raw files for a stored text before and after its deletion, as a deleted row could
// otherwise leave its bytes in a page or in the log.
TEST_F(RegistryTest, ADeletedValueLeavesNoBytesInTheDatabaseFiles) {
  const std::string secret = "Zq7#password-that-must-go#" + std::string(40, 'k') + "#end";
  Key key;
  ASSERT_EQ(key.open(kCU, kSettings, true), ERROR_SUCCESS);
  // Neighbours on the same page keep it from being rebuilt when the value goes.
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(key.setString("Before" + std::to_string(i), std::string(60, 'b')), ERROR_SUCCESS);
  ASSERT_EQ(key.setString("FtpPassword", secret), ERROR_SUCCESS);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(key.setString("After" + std::to_string(i), std::string(60, 'a')), ERROR_SUCCESS);
  const std::string db = db_, wal = db_ + "-wal";
  // Proves first that the search can find the text at all. Without this the later checks would
  // also pass if the store never wrote it in plain form.
  ASSERT_NE((fileText(db) + fileText(wal)).find(secret), std::string::npos)
      << "the value is written in the files";
  ASSERT_EQ(key.deleteValue("FtpPassword"), ERROR_SUCCESS);
  EXPECT_EQ(fileText(db).find(secret), std::string::npos) << "in the database";
  EXPECT_EQ(fileText(wal).find(secret), std::string::npos) << "in the log";
  // A deleted key's values the same way.
  ASSERT_EQ(writeString(kCU, "Software\\Quenfor\\Ftp", "Password", secret), ERROR_SUCCESS);
  // The value is not deleted by name here; it goes with its key, and its bytes have to go as well.
  ASSERT_EQ(deleteKeyTree(kCU, "Software\\Quenfor\\Ftp"), ERROR_SUCCESS);
  EXPECT_EQ((fileText(db) + fileText(wal)).find(secret), std::string::npos);
}

}  // namespace
}  // namespace regtest

namespace regtest {
namespace {

// Stores a value, asks for "3" to be replaced by "5", and checks both the answer and what is
// stored afterwards.
TEST_F(RegistryTest, ReplaceWritesOnlyOverTheExpectedText) {
  const char* const path = "Software\\Quenfor";
  struct Case {
    const char* what;
    std::optional<std::vector<std::uint8_t>> stored;  // REG_SZ data; none: no value
    DWORD type;
    bool replaced;
  };
  // Text is compared up to its first NUL, so 3, 0, x matches "3". An expandable string counts as
  // text; a binary value does not, even with equal bytes.
  const Case cases[] = {
      {"the expected text", bytes("3"), REG_SZ, true},
      {"another text", bytes("1"), REG_SZ, false},
      {"a longer text", bytes("33"), REG_SZ, false},
      {"the text before a NUL", std::vector<std::uint8_t>{'3', 0, 'x'}, REG_SZ, true},
      {"an expandable string", bytes("3"), REG_EXPAND_SZ, true},
      {"a binary value of those bytes", bytes("3"), REG_BINARY, false},
      {"no value", std::nullopt, REG_SZ, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    deleteKeyTree(Root::CurrentUser, path);  // the case before's
    Key key;
    ASSERT_EQ(key.open(Root::CurrentUser, path, true), ERROR_SUCCESS);
    if (c.stored) {
      ASSERT_EQ(key.setValue("TwainAcquire", c.type, *c.stored), ERROR_SUCCESS);
    }
    // Starts with the wrong answer, so the call must set the flag in both outcomes.
    bool replaced = !c.replaced;
    // A value that does not match is no error: the call succeeds and only the flag tells that
    // nothing was written.
    EXPECT_EQ(replaceString(Root::CurrentUser, path, "twainacquire", "3", "5", &replaced),
              ERROR_SUCCESS);
    EXPECT_EQ(replaced, c.replaced);
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> now;
    const LONG rc = key.queryValue("TwainAcquire", &type, &now);
    if (c.replaced) {
      // The new value is plain REG_SZ even where an expandable string stood before, and nothing
      // remains of data after a NUL.
      EXPECT_EQ(type, DWORD(REG_SZ));
      EXPECT_EQ(now, bytes("5"));
    } else if (c.stored) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(now, *c.stored);
    } else {
      EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
    }
  }
  // No key: nothing is created.
  ASSERT_EQ(deleteKeyTree(Root::CurrentUser, path), ERROR_SUCCESS);
  bool replaced = true;
  // The expected text is empty, which must not match a value that is missing.
  EXPECT_EQ(replaceString(Root::CurrentUser, path, "TwainAcquire", "", "5", &replaced),
            ERROR_SUCCESS);
  EXPECT_FALSE(replaced);
  EXPECT_FALSE(keyExists(Root::CurrentUser, path));
  // A refused write says so and writes nothing.
  ASSERT_EQ(writeString(Root::CurrentUser, path, "TwainAcquire", "3"), ERROR_SUCCESS);
  injectFailure(Op::Set, ERROR_ACCESS_DENIED);
  EXPECT_EQ(replaceString(Root::CurrentUser, path, "TwainAcquire", "3", "5", &replaced),
            ERROR_ACCESS_DENIED);
  EXPECT_FALSE(replaced);
  std::string v;
  ASSERT_EQ(readString(Root::CurrentUser, path, "TwainAcquire", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, "3");
}

// Tries to create a value over each kind of existing one and over none. Only the last may write.
TEST_F(RegistryTest, CreateWritesOnlyWhereNoValueIs) {
  const char* const path = "Software\\Quenfor";
  struct Case {
    const char* what;
    std::optional<std::vector<std::uint8_t>> stored;  // none: no value
    DWORD type;
  };
  // An empty text is still a value, and so is one of another type; neither may be overwritten.
  const Case cases[] = {
      {"no value", std::nullopt, REG_SZ},
      {"a text", bytes("1:2:3"), REG_SZ},
      {"an empty text", bytes(""), REG_SZ},
      {"a value of another type", bytes("x"), REG_BINARY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    deleteKeyTree(Root::CurrentUser, path);
    Key key;
    ASSERT_EQ(key.open(Root::CurrentUser, path, true), ERROR_SUCCESS);
    if (c.stored) {
      ASSERT_EQ(key.setValue("TwainAcquireOwner", c.type, *c.stored), ERROR_SUCCESS);
    }
    // Starts with the wrong answer here too: true where a value exists and false where none does.
    bool created = !!c.stored;
    EXPECT_EQ(createString(Root::CurrentUser, path, "twainacquireowner", "4:5:6", &created),
              ERROR_SUCCESS);
    EXPECT_EQ(created, !c.stored);
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> now;
    ASSERT_EQ(key.queryValue("TwainAcquireOwner", &type, &now), ERROR_SUCCESS);
    // An existing value keeps its type as well as its data.
    EXPECT_EQ(type, c.stored ? c.type : DWORD(REG_SZ));
    EXPECT_EQ(now, c.stored ? *c.stored : bytes("4:5:6"));
  }
  // No key: it is created with the value.
  ASSERT_EQ(deleteKeyTree(Root::CurrentUser, path), ERROR_SUCCESS);
  bool created = false;
  EXPECT_EQ(createString(Root::CurrentUser, path, "TwainAcquireOwner", "7", &created),
            ERROR_SUCCESS);
  EXPECT_TRUE(created);
  std::string v;
  ASSERT_EQ(readString(Root::CurrentUser, path, "TwainAcquireOwner", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, "7");
  // A refused write says so and writes nothing.
  ASSERT_EQ(deleteKeyTree(Root::CurrentUser, path), ERROR_SUCCESS);
  // created is still true from the call before, so the refused call has to clear it.
  injectFailure(Op::Set, ERROR_ACCESS_DENIED);
  EXPECT_EQ(createString(Root::CurrentUser, path, "TwainAcquireOwner", "7", &created),
            ERROR_ACCESS_DENIED);
  EXPECT_FALSE(created);
  // The key is missing beforehand, so creating it and writing the value must succeed or fail
  // together; an empty key left behind would show here.
  EXPECT_FALSE(keyExists(Root::CurrentUser, path));
}

}  // namespace
}  // namespace regtest
