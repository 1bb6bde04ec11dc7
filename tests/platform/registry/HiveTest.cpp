/*
 * Saves registry keys to text hive files, restores them, and compares the result with the key's
 * earlier state through dump(). Whole round trips start from the settings that fill() writes,
 * while refusal cases use hives built by hand with a valid count and checksum, so that only the
 * intended defect can cause the refusal. A refused restore must leave its target unchanged, so
 * those tests take a dump first and compare it again after the bad files.
 */
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <sstream>

#include "RegistryFixture.h"

namespace regtest {
namespace {

constexpr Root CU = Root::CurrentUser;
const char* const kSettings = "Software\\Quenfor";
// The newline belongs to the constant, so a prefix match covers the whole first line. The number
// counts too: a file starting with the same words and 2 is refused as not being a hive.
const char* const kMagicLine = "QUENFOR-REGISTRY-HIVE 1\n";

// Binary mode keeps \r\n and high bytes as they are. A file that cannot be opened reads as an
// empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces earlier content. The temporary stream closes at the end of the statement, so the text
// is in the file before the caller's next step.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Bitwise reflected CRC-32, starting from all ones and inverted at the end; empty input gives 0.
// It is computed here apart from the registry code, so the accepted control hive shows that both
// agree on the checksum.
std::uint32_t crc32(const std::string& data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// A hive with a valid end line around the given records.
std::string sealed(const std::string& records, int count) {
  // The checksum covers the format line, the origin line and the records, but not the end line.
  // The count takes in key and value lines alike: "key :" plus one value line is 2. A deliberately
  // wrong count therefore still gets a matching checksum.
  std::string text =
      std::string(kMagicLine) + "origin HKEY_CURRENT_USER :Software\\Quenfor\n" + records;
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", crc32(text));
  return text + "end " + std::to_string(count) + " " + crc + "\n";
}

// Replaces the first match only, and the text must occur, since replace() throws on npos. The end
// line is left as it was, so a sealed hive no longer fits its checksum.
std::string changed(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// An ASSERT that fails inside fill() returns from fill() only; the calling test carries on with
// partly written settings.
class HiveTest : public RegistryTest {
 protected:
  // Settings with every kind of value and name.
  void fill() {
    Key key;
    ASSERT_EQ(key.open(CU, kSettings, true), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("Zoom", "3"), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("ptFastSave\xC1utoClose", "\xC1\xFF text"), ERROR_SUCCESS);
    // Space, percent sign and line break have a meaning in the hive text, so the name survives
    // only if it is escaped. The backslash in a value name must not create a subkey.
    ASSERT_EQ(key.setString("a b%c\n:d\\e", " spaced value \r\n"), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("", "default"), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("Empty", ""), ERROR_SUCCESS);
    ASSERT_EQ(key.setDword("Dword", 0xDEADBEEF), ERROR_SUCCESS);
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = std::uint8_t(i);
    ASSERT_EQ(key.setValue("AllBytes", REG_BINARY, all), ERROR_SUCCESS);
    // The explicit length keeps the embedded zero bytes; without it the string would end after
    // "a".
    ASSERT_EQ(key.setValue("Multi", REG_MULTI_SZ, bytes(std::string("a\0b\0\0", 5))),
              ERROR_SUCCESS);
    ASSERT_EQ(key.setValue("Qword", REG_QWORD, bytes(std::string("\1\2\3\4\5\6\7\x80", 8))),
              ERROR_SUCCESS);
    // A type number outside the named ones must come back unchanged.
    ASSERT_EQ(key.setValue("Odd type", 0x1234, bytes("?")), ERROR_SUCCESS);
    ASSERT_EQ(key.setValue("NoData", REG_NONE, {}), ERROR_SUCCESS);
    ASSERT_EQ(writeString(CU, "Software\\Quenfor\\Sub key\\Deeper \xC1", "v", "1"), ERROR_SUCCESS);
    ASSERT_EQ(writeString(CU, "Software\\Quenfor\\Another", "w", "2"), ERROR_SUCCESS);
    Key empty;
    // The name holds a literal %20. If the percent sign were not escaped on saving, the key would
    // come back with a space in its name.
    ASSERT_EQ(empty.open(CU, "Software\\Quenfor\\Sub key\\Empty%20", true), ERROR_SUCCESS);
  }
};

TEST_F(HiveTest, RoundTripKeepsEveryByteAndTheOrder) {
  fill();
  const std::string file = dir_ + "/profile.qvx";
  ASSERT_EQ(saveKey(CU, kSettings, file), ERROR_SUCCESS);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(readFile(file).rfind(kMagicLine, 0), 0u);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the hive is left in the folder.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.path() != dir_ + "/config";
  EXPECT_EQ(entries, 1);

  // The target differs from the origin noted in the file: the origin is information and does not
  // bind the restore.
  ASSERT_EQ(restoreKey(CU, "Software\\Copy", file), ERROR_SUCCESS);
  const auto original = dump(CU, kSettings);
  EXPECT_EQ(dump(CU, "Software\\Copy"), original);
  EXPECT_EQ(original.size(), 18u);  // 5 keys, 13 values

  // And back over the original after it changed.
  ASSERT_EQ(writeString(CU, kSettings, "Zoom", "7"), ERROR_SUCCESS);
  ASSERT_EQ(deleteKeyTree(CU, "Software\\Quenfor\\Another"), ERROR_SUCCESS);
  ASSERT_EQ(restoreKey(CU, kSettings, file), ERROR_SUCCESS);
  EXPECT_EQ(dump(CU, kSettings), original);

  // Starts with a different root, so the check below passes only if the call really sets it.
  Root root = Root::LocalMachine;
  std::string path;
  ASSERT_EQ(readHiveOrigin(file, &root, &path), ERROR_SUCCESS);
  EXPECT_EQ(root, CU);
  EXPECT_EQ(path, kSettings);
}

TEST_F(HiveTest, RestoreReplacesTheSubtree) {
  ASSERT_EQ(writeString(CU, "Software\\Source", "kept", "1"), ERROR_SUCCESS);
  const std::string file = dir_ + "/source.hive";
  ASSERT_EQ(saveKey(CU, "Software\\Source", file), ERROR_SUCCESS);

  fill();
  Key open;
  ASSERT_EQ(open.open(CU, kSettings), ERROR_SUCCESS);
  // Both handles are opened before the restore, one on the key itself and one on a subkey that the
  // file does not contain.
  Key stale;
  ASSERT_EQ(stale.open(CU, "Software\\Quenfor\\Another"), ERROR_SUCCESS);
  ASSERT_EQ(restoreKey(CU, kSettings, file), ERROR_SUCCESS);
  EXPECT_EQ(dump(CU, kSettings), (std::vector<std::string>{"key ", "value kept type 1 data 1"}));
  // The restored key's handle still works; its old subkeys are gone.
  EXPECT_EQ(open.setString("after", "x"), ERROR_SUCCESS);
  EXPECT_EQ(stale.queryValue("w", nullptr, nullptr), ERROR_KEY_DELETED);
  // A missing key is created by the restore.
  ASSERT_EQ(restoreKey(CU, "Software\\Brand\\New", file), ERROR_SUCCESS);
  EXPECT_EQ(dump(CU, "Software\\Brand\\New"),
            (std::vector<std::string>{"key ", "value kept type 1 data 1"}));
}

TEST_F(HiveTest, RestoreKeepsTheNamedLiveValuesOfTheKey) {
  Key key;
  ASSERT_EQ(key.open(CU, kSettings, true), ERROR_SUCCESS);
  for (const char* name : {"Both", "FileOnly", "Zoom"})
    ASSERT_EQ(key.setString(name, "file"), ERROR_SUCCESS);
  ASSERT_EQ(writeString(CU, "Software\\Quenfor\\Sub", "Both", "file"), ERROR_SUCCESS);
  const std::string file = dir_ + "/profile.qvx";
  ASSERT_EQ(saveKey(CU, kSettings, file), ERROR_SUCCESS);

  ASSERT_EQ(key.deleteValue("FileOnly"), ERROR_SUCCESS);
  // Names match without regard to case, so this overwrites "Both" and the first spelling stays, as
  // the final dump shows.
  ASSERT_EQ(key.setValue("BOTH", REG_BINARY, bytes("live")), ERROR_SUCCESS);
  ASSERT_EQ(key.setString("LiveOnly", "live"), ERROR_SUCCESS);
  ASSERT_EQ(key.setString("Zoom", "live"), ERROR_SUCCESS);
  // The list covers four situations: in file and live, only in the file, only live, and in
  // neither. Zoom is left out, so its live text gives way to "file".
  const std::string_view keep[] = {"both", "FileOnly", "LiveOnly", "Missing"};
  ASSERT_EQ(restoreKey(CU, kSettings, file, keep), ERROR_SUCCESS);
  // Kept with its live type, data and spelling; absent stays absent; the rest
  // (also a subkey's value of a kept name) comes from the file.
  EXPECT_EQ(dump(CU, kSettings), (std::vector<std::string>{
                                     "key ",
                                     "value Zoom type 1 data file",
                                     "value Both type 3 data live",
                                     "value LiveOnly type 1 data live",
                                     "key \\Sub",
                                     "value Both type 1 data file",
                                 }));
}

TEST_F(HiveTest, SaveRefusesAnExistingFileAndAMissingKey) {
  fill();
  const std::string file = dir_ + "/exists.qvx";
  writeFile(file, "keep me");
  EXPECT_EQ(saveKey(CU, kSettings, file), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(readFile(file), "keep me");

  const std::string other = dir_ + "/other.qvx";
  EXPECT_EQ(saveKey(CU, "Software\\Missing", other), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(saveKey(CU, kSettings, dir_ + "/no/such/folder.qvx"), ERROR_PATH_NOT_FOUND);
  // After three failed saves only exists.qvx may remain beside config.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.path() != dir_ + "/config";
  EXPECT_EQ(entries, 1) << "a temporary file was left behind";
}

TEST_F(HiveTest, FilesThatAreNotHivesAreRefusedAndTheKeyKept) {
  fill();
  const auto before = dump(CU, kSettings);
  const std::string file = dir_ + "/bad";
  struct Case {
    const char* what;
    std::string text;
    LONG rc;
  };
  // A wrong first line gives ERROR_NOT_REGISTRY_FILE; once that line fits, any later defect gives
  // ERROR_REGISTRY_CORRUPT. The type 4294967296 is 2^32, one more than 32 bits can hold.
  const Case cases[] = {
      {"flat profile", "<FileId> = (121260)\r\n<Zoom> = (3)\r\n", ERROR_NOT_REGISTRY_FILE},
      {"empty file", "", ERROR_NOT_REGISTRY_FILE},
      {"binary junk", std::string("\0\1\2\3regf", 8), ERROR_NOT_REGISTRY_FILE},
      {"newer format", "QUENFOR-REGISTRY-HIVE 2\norigin HKEY_CURRENT_USER :\nkey :\nend 1 0\n",
       ERROR_NOT_REGISTRY_FILE},
      // Control: a hand-made hive is accepted (restored elsewhere).
      {"sealed hive", sealed("key :\nvalue :Zoom 1 :3\n", 2), ERROR_SUCCESS},
      {"changed after sealing", changed(sealed("key :\nvalue :Zoom 1 :3\n", 2), ":3", ":4"),
       ERROR_REGISTRY_CORRUPT},
      {"orphan key", sealed("key :\nkey :a\\b\n", 2), ERROR_REGISTRY_CORRUPT},
      {"value before any key", sealed("value :Zoom 1 :3\nkey :\n", 2), ERROR_REGISTRY_CORRUPT},
      {"same value twice", sealed("key :\nvalue :Zoom 1 :3\nvalue :ZOOM 1 :4\n", 3),
       ERROR_REGISTRY_CORRUPT},
      {"same key twice", sealed("key :\nkey :A\nkey :a\n", 3), ERROR_REGISTRY_CORRUPT},
      {"bad escape", sealed("key :\nvalue :Zo%G0 1 :3\n", 2), ERROR_REGISTRY_CORRUPT},
      {"short escape", sealed("key :\nvalue :Zoom 1 :3%4\n", 2), ERROR_REGISTRY_CORRUPT},
      {"raw space in a field", sealed("key :\nvalue :Zo om 1 :3\n", 2), ERROR_REGISTRY_CORRUPT},
      {"type out of range", sealed("key :\nvalue :Zoom 4294967296 :3\n", 2),
       ERROR_REGISTRY_CORRUPT},
      {"wrong count", sealed("key :\nvalue :Zoom 1 :3\n", 3), ERROR_REGISTRY_CORRUPT},
      {"unknown record", sealed("key :\nlink :x\n", 2), ERROR_REGISTRY_CORRUPT},
      {"no root key", sealed("", 0), ERROR_REGISTRY_CORRUPT},
      {"text after the end", sealed("key :\n", 1) + "key :x\n", ERROR_REGISTRY_CORRUPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file, c.text);
    // The control hive succeeds and would replace the settings, so it goes to another key and the
    // comparison with the earlier dump holds for every case.
    const std::string target = c.rc == ERROR_SUCCESS ? "Software\\Control" : kSettings;
    EXPECT_EQ(restoreKey(CU, target, file), c.rc);
    EXPECT_EQ(dump(CU, kSettings), before);
  }
  EXPECT_EQ(restoreKey(CU, kSettings, dir_ + "/missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(restoreKey(CU, kSettings, dir_), ERROR_NOT_REGISTRY_FILE);  // a folder
  EXPECT_EQ(dump(CU, kSettings), before);
  // A refused restore into a missing key does not create it.
  writeFile(file, "not a hive");
  EXPECT_EQ(restoreKey(CU, "Software\\NotThere", file), ERROR_NOT_REGISTRY_FILE);
  EXPECT_FALSE(keyExists(CU, "Software\\NotThere"));
}

TEST_F(HiveTest, TruncatedOrDamagedHivesAreRefused) {
  fill();
  const std::string good = dir_ + "/good.hive";
  ASSERT_EQ(saveKey(CU, kSettings, good), ERROR_SUCCESS);
  const std::string text = readFile(good);
  ASSERT_EQ(writeString(CU, "Software\\Target", "mine", "1"), ERROR_SUCCESS);
  const auto before = dump(CU, "Software\\Target");
  const std::string file = dir_ + "/damaged.hive";
  int accepted = 0;
  // Every truncation.
  for (size_t len = 0; len < text.size(); ++len) {
    writeFile(file, text.substr(0, len));
    const LONG rc = restoreKey(CU, "Software\\Target", file);
    if (rc != ERROR_NOT_REGISTRY_FILE && rc != ERROR_REGISTRY_CORRUPT) {
      ADD_FAILURE() << "truncated at " << len << " gave " << rc;
      ++accepted;
    }
  }
  // Every single changed byte (a bit flipped).
  for (size_t i = 0; i < text.size(); ++i) {
    std::string damaged = text;
    // Flipping one bit changes every byte, yet often leaves plausible text: '1' (0x31) becomes '5'
    // (0x35). In the end line, which the checksum does not cover, the count or checksum comparison
    // has to catch this.
    damaged[i] = char(damaged[i] ^ 0x04);
    writeFile(file, damaged);
    const LONG rc = restoreKey(CU, "Software\\Target", file);
    // ADD_FAILURE does not stop the loop, so one run reports all offending positions. The counter
    // takes in any unexpected code, not just success.
    if (rc != ERROR_NOT_REGISTRY_FILE && rc != ERROR_REGISTRY_CORRUPT) {
      ADD_FAILURE() << "byte " << i << " changed gave " << rc;
      ++accepted;
    }
  }
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(dump(CU, "Software\\Target"), before);
}

}  // namespace
}  // namespace regtest
