// Settings profiles: the name table, flat profiles (writer, loader and its line
// state machine) and hive save and restore with their messages.
#include <algorithm>
#include <cctype>
#include <map>

#include "tests/viewer/frame/RegistryFixture.h"

namespace reg = platform::registry;

namespace {

// Shared by the two checks of the flat loader's refusals below, so the wording has one place to
// change. The hive restore has its own text, which carries an error code.
const std::string kWrongFormat = "File has wrong format, profile can not be restored.";
// Compared as one value, so a message box with a flag too many or too few fails. The verbose
// announcement of a restore uses the same flags as the errors do.
constexpr UINT kErrorBox = vcl::MB_OK | vcl::MB_ICONERROR | vcl::MB_TOPMOST;

TEST(SettingsNames, TableOrderDuplicatesAndTheAnsiByte) {
  EXPECT_EQ(SettingsNameTable.front(), "ActuatorMaxPWM");
  EXPECT_EQ(SettingsNameTable[SettingsNameCount - 1], "WarnLoadingNonPersistentCal");
  // The table holds one entry more than SettingsNameCount: an empty name that ends it. It is the
  // sole empty entry, so loops bounded by SettingsNameCount never handle an empty name.
  EXPECT_EQ(SettingsNameTable[SettingsNameCount], "");
  EXPECT_EQ(std::count(SettingsNameTable.begin(), SettingsNameTable.end(), ""), 1);

  // Counts just the first SettingsNameCount entries, which leaves the end marker out. The map is
  // sorted, so the names collected from it come out in alphabetical order and the expected list
  // has to follow that order.
  std::map<std::string_view, int> seen;
  for (int i = 0; i < SettingsNameCount; ++i) ++seen[SettingsNameTable[i]];
  std::vector<std::string_view> twice;
  for (const auto& [name, n] : seen)
    if (n > 1) twice.push_back(name);
  // A name listed twice is not harmless to the file format: the flat writer goes through the table
  // entry by entry and gives such a name two lines.
  EXPECT_EQ(twice, (std::vector<std::string_view>{"FileSaveProfileName", "HfAllowResampling",
                                                  "MagnificationCalLength"}));

  // The single byte 0xC1, not a UTF-8 sequence.
  const auto it =
      std::find(SettingsNameTable.begin(), SettingsNameTable.end(), "ptFastSave\xC1utoClose");
  // An assertion that stops the test, because the lines below dereference the iterator and its
  // neighbours.
  ASSERT_NE(it, SettingsNameTable.end());
  // Ten bytes of "ptFastSave", the byte 0xC1 and eight bytes of "utoClose" make 19, which puts the
  // odd byte at index 10. If the source were re-encoded as UTF-8 the byte would become two and the
  // size 20.
  EXPECT_EQ(it->size(), 19u);
  EXPECT_EQ(static_cast<unsigned char>((*it)[10]), 0xC1);
  EXPECT_EQ(*(it - 1), "ptFastSaveFileId");
  EXPECT_EQ(*(it + 1), "ptFastSaveEnabled");
  // Bytes of 0x80 and above are allowed in this one entry alone. The entry is recognised by its
  // address, so another name with such a byte fails the check.
  for (int i = 0; i < SettingsNameCount; ++i)
    for (char c : SettingsNameTable[i])
      EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80 || &*it == &SettingsNameTable[i]);

  // Every excluded name is in the table, so the exclusion is what keeps it out.
  for (const char* name : {"TwainAcquire", "TwainCloseDS", "TwainDsReady", "TwainCommandToApp",
                           "ApplicatiomsRunning", "ZentheXKey", "FTPPassword"}) {
    EXPECT_TRUE(IsProfileExcludedName(name)) << name;
    EXPECT_EQ(seen.count(name), 1u) << name;
  }
  // The exclusion ignores case, and it matches whole names: "TwainTx" shares its prefix with
  // excluded names and is still exported.
  EXPECT_TRUE(IsProfileExcludedName("twainacquire"));
  EXPECT_FALSE(IsProfileExcludedName("TwainTx"));
}

// The parser reports no syntax errors. "<" switches to the name, "(" to the value, ">" drops what
// follows until the next opener and ")" ends the line. In "<A>(1)<B>(2)" the first ")" therefore
// ends the parse with A and 1, and the second pair is not looked at.
TEST(ProfileLine, StateMachine) {
  const struct {
    const char* piece;
    const char* name;
    const char* value;
  } cases[] = {
      {"<Zoom> = (3)\n", "Zoom", "3"},
      {"<Zoom> = (3)", "Zoom", "3"},
      {"no brackets at all\n", "", ""},
      {"\n", "", ""},
      {"", "", ""},
      {"<Zoom> = (a)b)\n", "Zoom", "a"},      // ")" ends the value
      {"<Zoom> = (a>b(c)\n", "Zoom", "ac"},   // ">" drops up to the next "("
      {"<Zoom> = (a<b>c)\n", "Zoomb", "a<"},  // "<" stays and switches to the name
      {"<Zo(om> = (3)\n", "Zo(", "om3"},      // "(" inside the name
      {"<<Zoom> = ((3)\n", "<Zoom", "(3"},    // repeated openers are kept
      {"<FileId> = (121260)\r\n", "FileId", "121260"},
      {"<Zoom> = (3\n", "Zoom", "3\n"},  // unterminated value keeps the line end
      {"<> = ()\n", "", ""},
      {"<A>(1)<B>(2)\n", "A", "1"},
  };
  // No case here sets the overlong flag, also not the malformed ones: a caller cannot tell a badly
  // formed line from the flag, it just gets whatever the states collected, possibly two empty
  // fields.
  for (const auto& c : cases) {
    const ProfileLine line = ParseProfileLine(c.piece);
    EXPECT_EQ(line.name, c.name) << c.piece;
    EXPECT_EQ(line.value, c.value) << c.piece;
    EXPECT_FALSE(line.overlong) << c.piece;
  }
}

// A field keeps its first 63 bytes; the 64th sets the overlong flag and is dropped. The parser
// still returns the shortened text, so the decision to skip such a line lies with the caller, as
// the loader test below shows for StaticText.
TEST(ProfileLine, FieldsAreBoundedAt63Bytes) {
  const std::string n63(63, 'n'), v63(63, 'v');
  ProfileLine ok = ParseProfileLine("<" + n63 + "> = (" + v63 + ")\n");
  EXPECT_FALSE(ok.overlong);
  EXPECT_EQ(ok.name, n63);
  EXPECT_EQ(ok.value, v63);
  ProfileLine longName = ParseProfileLine("<" + n63 + "x> = (1)\n");
  EXPECT_TRUE(longName.overlong);
  EXPECT_EQ(longName.name, n63);
  ProfileLine longValue = ParseProfileLine("<Zoom> = (" + std::string(1000, 'v') + ")\n");
  EXPECT_TRUE(longValue.overlong);
  EXPECT_EQ(longValue.value, v63);
}

class FlatProfile : public RegistryFixture {};

TEST_F(FlatProfile, WritesExactlyTheTableValuesWithCrLf) {
  // Written in the opposite order to the expected file, which shows that the lines follow the
  // table and not the order of the writes.
  TFormRegistry::WriteString("Zoom", "3");
  TFormRegistry::WriteString("FileSaveProfileName", "a.qvx");
  const std::string file = path("Profile.qvx");
  ASSERT_TRUE(TFormRegistry::SaveFlatProfile(file));
  // FileSaveProfileName appears twice because the table lists it twice. The leading FileId line is
  // the tag that the loader demands before it accepts a file.
  EXPECT_EQ(readFile(file),
            "<FileId> = (121260)\r\n"
            "<FileSaveProfileName> = (a.qvx)\r\n"
            "<FileSaveProfileName> = (a.qvx)\r\n"
            "<Zoom> = (3)\r\n");
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

// The tag line is loaded like any other line once it has passed the check, so loading a profile
// leaves a FileId value in the settings. Here it is the sole value, hence the count of 1.
TEST_F(FlatProfile, EmptyKeyGivesTheFirstLineOnlyAndLoadsBackAsFileId) {
  const std::string file = path("empty.qvx");
  ASSERT_TRUE(TFormRegistry::SaveFlatProfile(file));
  EXPECT_EQ(readFile(file), "<FileId> = (121260)\r\n");
  ASSERT_TRUE(TFormRegistry::LoadFlatProfile(file));
  EXPECT_EQ(settingsValueCount(), 1u);
  EXPECT_EQ(TFormRegistry::ReadString("FileId"), "121260");
}

TEST_F(FlatProfile, SkipsEmptyNaExcludedAndUnlistedValues) {
  // The writer treats the text "na" like an empty value, so a setting that really holds "na" does
  // not survive a save and load.
  TFormRegistry::WriteString("Zoom", "na");
  TFormRegistry::WriteString("UserName", "");
  // The writer asks the store for the names of the table and does not enumerate the key, so a
  // value under another name is never exported.
  TFormRegistry::WriteString("RunCnt1234", "5");  // not in the table
  for (const char* name : {"TwainAcquire", "TwainCloseDS", "TwainDsReady", "TwainCommandToApp",
                           "ApplicatiomsRunning", "ZentheXKey", "FTPPassword"})
    TFormRegistry::WriteString(name, "1");
  TFormRegistry::WriteString("TwainTx", "1");
  const std::string file = path("p.qvx");
  ASSERT_TRUE(TFormRegistry::SaveFlatProfile(file));
  EXPECT_EQ(readFile(file), "<FileId> = (121260)\r\n<TwainTx> = (1)\r\n");
}

TEST_F(FlatProfile, RoundTripOfEveryTableName) {
  std::map<std::string, std::string> written;
  for (int i = 0; i < SettingsNameCount; ++i) {
    const std::string name(SettingsNameTable[i]);
    // The value is made from the table index. For a name listed twice the later index overwrites
    // the earlier one in both the map and the store, so both of its lines in the file carry the
    // same value and the order of loading them does not matter.
    written[name] = "v" + std::to_string(i);
    TFormRegistry::WriteString(name, written[name]);
  }
  const std::string file = path("all.qvx");
  ASSERT_TRUE(TFormRegistry::SaveFlatProfile(file));
  const std::string text = readFile(file);
  // One line per table entry that is not excluded, duplicates twice, all CR LF.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + SettingsNameCount - 7);
  // One tag line plus one line per table entry, less the seven excluded names, each of which is in
  // the table once. A new exclusion of a listed name changes the 7 here and in the count above.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 1 + SettingsNameCount - 7);
  EXPECT_NE(text.find("<ptFastSave\xC1utoClose> = ("), std::string::npos);

  // Clears the store first, so a value found afterwards can have come from the file alone. Without
  // this the check would pass even if the loader wrote nothing.
  TFormRegistry::DeleteSettings();
  ASSERT_TRUE(TFormRegistry::LoadFlatProfile(file));
  for (const auto& [name, value] : written) {
    // The excluded names were written above but not exported, so after the deletion they must read
    // as empty.
    if (IsProfileExcludedName(name))
      EXPECT_EQ(TFormRegistry::ReadString(name), "") << name;
    else
      EXPECT_EQ(TFormRegistry::ReadString(name), value) << name;
  }
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

TEST_F(FlatProfile, LoaderWritesLinesAndKeepsWhatTheFileDoesNotName) {
  // Each value set here has its own fate in the load: UserName is not in the file and stays, Zoom
  // is overwritten, TwainAcquire is excluded and StaticText is too long. The old contents make a
  // skipped line distinguishable from one that wrote something.
  TFormRegistry::WriteString("UserName", "kept");
  TFormRegistry::WriteString("Zoom", "1");
  TFormRegistry::WriteString("TwainAcquire", "0");
  TFormRegistry::WriteString("StaticText", "old");
  const std::string file = path("in.qvx");
  writeFile(file,
            "<FileId> = (121260)\r\n"
            "<Zoom> = (3)\r\n"
            "<TwainAcquire> = (3)\r\n"    // a capture request is never replayed
            "<zenthexkey> = (1)\r\n"      // nor the lock state, in any case
            "<FTPPassword> = (secret)\n"  // nor a secret
            "<StaticText> = (" +
                std::string(64, 'x') +
                ")\r\n"                   // overlong: not written
                "<MagicBase> = (a)\n"     // LF alone
                "<VievFinderOn> = (1)");  // no line end at all
  // True although four lines were skipped: an excluded name or an overlong field is passed over
  // silently and does not count as a failed load.
  ASSERT_TRUE(TFormRegistry::LoadFlatProfile(file));
  EXPECT_EQ(TFormRegistry::ReadString("Zoom"), "3");
  EXPECT_EQ(TFormRegistry::ReadString("UserName"), "kept");
  EXPECT_EQ(TFormRegistry::ReadString("TwainAcquire"), "0");
  EXPECT_EQ(TFormRegistry::ReadString("ZentheXKey"), "");
  EXPECT_EQ(TFormRegistry::ReadString("FTPPassword"), "");
  EXPECT_EQ(TFormRegistry::ReadString("StaticText"), "old");
  EXPECT_EQ(TFormRegistry::ReadString("MagicBase"), "a");
  EXPECT_EQ(TFormRegistry::ReadString("VievFinderOn"), "1");
  EXPECT_EQ(TFormRegistry::ReadString("FileId"), "121260");
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

// A line with no brackets parses to an empty name and an empty value, and the loader does not
// filter that out. It ends up in the key's unnamed value.
TEST_F(FlatProfile, LineWithoutBracketsWritesTheUnnamedValue) {
  const std::string file = path("in.qvx");
  writeFile(file, "<FileId> = (121260)\r\nplain text\r\n");
  ASSERT_TRUE(TFormRegistry::LoadFlatProfile(file));
  reg::Key key;
  ASSERT_EQ(key.open(reg::Root::CurrentUser, SettingsSubKey), 0);
  DWORD type = 0;
  // Starts with one byte in the buffer, so that finding it empty proves the query replaced the
  // contents. The empty text is stored as zero bytes, without a terminator.
  std::vector<std::uint8_t> data{1};
  ASSERT_EQ(key.queryValue("", &type, &data), 0);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(settingsValueCount(), 2u);
}

TEST_F(FlatProfile, LongLinesAreReadIn255CharacterPieces) {
  // The 256th character starts a new piece, handled as a line of its own.
  std::string first = "<Junk> = (x)";
  // "<Junk> = (x)" has 12 characters, so 243 blanks fill the piece up to 255. The text after it,
  // "<Zoom> = (7)", then begins exactly at the start of the next piece and is read although no
  // line end comes before it.
  first += std::string(255 - first.size(), ' ');
  ASSERT_EQ(first.size(), 255u);
  // A value that spans two pieces is overlong and not written.
  const std::string spanning = "<StaticText> = (" + std::string(300, 'y') + ")";
  const std::string file = path("long.qvx");
  // The spanning line puts 16 characters of name and opener and 239 of the 300 "y" into its first
  // piece, far above the 63 allowed. The second piece has the remaining 61 and no opener, so it
  // cannot add to StaticText. Binning after it shows that reading goes on normally.
  writeFile(file, "<FileId> = (121260)\r\n" + first + "<Zoom> = (7)\r\n" + spanning +
                      "\r\n<Binning> = (2)\r\n");
  // Set beforehand to tell a skipped line from one written with a shortened value.
  TFormRegistry::WriteString("StaticText", "old");
  ASSERT_TRUE(TFormRegistry::LoadFlatProfile(file));
  EXPECT_EQ(TFormRegistry::ReadString("Junk"), "x");
  EXPECT_EQ(TFormRegistry::ReadString("Zoom"), "7");
  EXPECT_EQ(TFormRegistry::ReadString("StaticText"), "old");
  EXPECT_EQ(TFormRegistry::ReadString("Binning"), "2");
}

TEST_F(FlatProfile, WrongFirstLineIsRefusedAndNothingWritten) {
  // The tag must match in value, in the case of its name and in its position as the first line.
  // Apart from the empty file, each case also has a well-formed Zoom line that must not reach the
  // store.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"other tag", "<FileId> = (121261)\r\n<Zoom> = (3)\r\n"},
      {"other name", "<FileID> = (121260)\r\n<Zoom> = (3)\r\n"},
      {"tag not first", "<Zoom> = (3)\r\n<FileId> = (121260)\r\n"},
      {"empty file", ""},
      {"hive file", "not a flat profile\n<Zoom> = (3)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case expects exactly one message, so those of the case before have to go first.
    vcl::ClearRecordedMessages();
    const std::string file = path("bad.qvx");
    writeFile(file, c.bytes);
    EXPECT_FALSE(TFormRegistry::LoadFlatProfile(file));
    // The tag is checked before anything is written, so a refused file leaves no partial import.
    EXPECT_EQ(settingsValueCount(), 0u);
    const auto m = vcl::RecordedMessages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].text, kWrongFormat);
    EXPECT_EQ(m[0].caption, " QvxView ");
    EXPECT_EQ(m[0].flags, kErrorBox);
  }
  // A hive offered to the flat loader is refused the same way.
  TFormRegistry::WriteString("Zoom", "3");
  ASSERT_EQ(TFormRegistry::SaveKeyToFile(SettingsSubKey, path("hive.qvx")), 0);
  vcl::ClearRecordedMessages();
  EXPECT_FALSE(TFormRegistry::LoadFlatProfile(path("hive.qvx")));
  ASSERT_EQ(vcl::RecordedMessages().size(), 1u);
  EXPECT_EQ(vcl::RecordedMessages()[0].text, kWrongFormat);
}

TEST_F(FlatProfile, AFailedWriteIsReported) {
  const std::string file = path("in.qvx");
  writeFile(file, "<FileId> = (121260)\r\n<Zoom> = (3)\r\n");
  // The key cannot be opened: false, and the load stops there.
  reg::injectFailure(reg::Op::Create, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(TFormRegistry::LoadFlatProfile(file));
  EXPECT_EQ(settingsValueCount(), 0u);
  // A write refused once the key is open raises the registry error.
  reg::injectFailure(reg::Op::Set, ERROR_ACCESS_DENIED);
  // The two kinds of failure reach the caller differently: a key that cannot be opened gives
  // false, a refused write gives an exception. A caller that looks at the result alone misses the
  // second.
  EXPECT_THROW(TFormRegistry::LoadFlatProfile(file), ERegistryException);
  // The exception left the loader before Zoom was written; lines after the refused one are not
  // tried.
  EXPECT_EQ(TFormRegistry::ReadString("Zoom"), "");
  EXPECT_TRUE(vcl::RecordedMessages().empty());
  // Nothing refused: the whole file.
  EXPECT_TRUE(TFormRegistry::LoadFlatProfile(file));
  EXPECT_EQ(TFormRegistry::ReadString("Zoom"), "3");
}

// A missing file gives false in silence, while an existing but empty one gives the wrong-format
// message. A caller that wants the user to know about a missing file has to say so itself.
TEST_F(FlatProfile, MissingFileIsFalseWithoutMessage) {
  EXPECT_FALSE(TFormRegistry::LoadFlatProfile(path("none.qvx")));
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

TEST_F(FlatProfile, FailedSaveLeavesNoFileAndKeepsTheOldOne) {
  TFormRegistry::WriteString("Zoom", "3");
  EXPECT_FALSE(TFormRegistry::SaveFlatProfile(path("no-such-folder/p.qvx")));
  EXPECT_FALSE(TFormRegistry::SaveFlatProfile(dir_.string()));  // a folder, not a file
  EXPECT_EQ(strayFiles(), 0u);

  // An existing profile is replaced whole.
  const std::string file = path("p.qvx");
  // Longer than the new profile, so a save that overwrote the beginning without cutting off the
  // rest would leave a tail of "z" behind.
  writeFile(file, std::string(1000, 'z'));
  ASSERT_TRUE(TFormRegistry::SaveFlatProfile(file));
  EXPECT_EQ(readFile(file), "<FileId> = (121260)\r\n<Zoom> = (3)\r\n");

  // A value that cannot be read raises the registry error; the old file stays.
  reg::Key key;
  ASSERT_EQ(key.open(reg::Root::CurrentUser, SettingsSubKey), 0);
  // The writer reads settings as text, and a DWORD under a listed name raises the registry error
  // in the middle of the save.
  ASSERT_EQ(key.setDword("Binning", 2), 0);
  EXPECT_THROW(TFormRegistry::SaveFlatProfile(file), ERegistryException);
  EXPECT_EQ(readFile(file), "<FileId> = (121260)\r\n<Zoom> = (3)\r\n");
  // The one file is p.qvx itself: a save broken off by the exception must not leave a partial file
  // beside it.
  EXPECT_EQ(strayFiles(), 1u);
}

// Prepares settings that a hive can carry and a flat profile cannot: a subkey and a DWORD besides
// the two texts. The tests save, call changeSettings, restore and then call
// expectOriginalSettings.
class HiveProfile : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    TFormRegistry::WriteString("Zoom", "3");
    TFormRegistry::WriteString("UserName", "Ann");
    reg::Key sub;
    // The last argument creates the subkey if it is missing; without it the key has to exist, as
    // in the check below.
    ASSERT_EQ(sub.open(reg::Root::CurrentUser, "Software\\Quenfor\\Sub", true), 0);
    ASSERT_EQ(sub.setDword("Typed", 77), 0);
  }
  void expectOriginalSettings() {
    EXPECT_EQ(TFormRegistry::ReadString("Zoom"), "3");
    EXPECT_EQ(TFormRegistry::ReadString("UserName"), "Ann");
    // Added is written by changeSettings after the save. It has to be gone, because a restore
    // replaces the key's contents and does not merge the file into them.
    EXPECT_EQ(TFormRegistry::ReadString("Added"), "");
    reg::Key sub;
    // A failed assertion leaves this helper alone; the test that called it carries on.
    ASSERT_EQ(sub.open(reg::Root::CurrentUser, "Software\\Quenfor\\Sub"), 0);
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(sub.queryValue("Typed", &type, &data), 0);
    EXPECT_EQ(type, REG_DWORD);
    // The DWORD 77 as its four raw bytes, lowest first.
    EXPECT_EQ(data, (std::vector<std::uint8_t>{77, 0, 0, 0}));
  }
  // Changes one value, adds one and removes a subkey, so a restore has to undo all three kinds of
  // difference.
  void changeSettings() {
    TFormRegistry::WriteString("Zoom", "8");
    TFormRegistry::WriteString("Added", "new");
    reg::deleteKeyTree(reg::Root::CurrentUser, "Software\\Quenfor\\Sub");
  }
};

TEST_F(HiveProfile, SaveAndRestoreRoundTrip) {
  const std::string file = path("Profile.qvx");
  ASSERT_EQ(TFormRegistry::SaveKeyToFile(SettingsSubKey, file), 0);
  // The callers delete the file first: an existing one is refused.
  EXPECT_EQ(TFormRegistry::SaveKeyToFile(SettingsSubKey, file), ERROR_ALREADY_EXISTS);
  changeSettings();
  EXPECT_EQ(TFormRegistry::RestoreKeyFromFile(SettingsSubKey, file, false), 0);
  expectOriginalSettings();
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

TEST_F(HiveProfile, VerboseRestoreAnnouncesKeyAndFile) {
  const std::string file = path("Profile.qvx");
  ASSERT_EQ(TFormRegistry::SaveKeyToFile(SettingsSubKey, file), 0);
  changeSettings();
  // The last argument turns on the announcement. The box appears for a restore that succeeds, so a
  // recorded message alone does not mean failure here.
  EXPECT_EQ(TFormRegistry::RestoreSettingsFromFile(file, true), 0);
  expectOriginalSettings();
  const auto m = vcl::RecordedMessages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].text, "Restoring registry entry \"Software\\Quenfor\" from \"" + file + "\"");
  EXPECT_EQ(m[0].caption, " QvxView ");
  EXPECT_EQ(m[0].flags, kErrorBox);
}

TEST_F(HiveProfile, SaveFailuresGiveTheErrorCode) {
  reg::injectFailure(reg::Op::Create, ERROR_ACCESS_DENIED);
  EXPECT_EQ(TFormRegistry::SaveKeyToFile(SettingsSubKey, path("a.qvx")), ERROR_ACCESS_DENIED);
  reg::injectFailure(reg::Op::Save, ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_EQ(TFormRegistry::SaveKeyToFile(SettingsSubKey, path("a.qvx")), ERROR_PRIVILEGE_NOT_HELD);
  // Checks for any nonzero code, because no failure is injected and the file system decides which
  // one comes back.
  EXPECT_NE(TFormRegistry::SaveKeyToFile(SettingsSubKey, path("no-such-folder/a.qvx")), 0);
  // A leftover file would do harm later, since a save to an existing file is refused with
  // ERROR_ALREADY_EXISTS.
  EXPECT_EQ(strayFiles(), 0u);
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

// The TWAIN mailbox, the engineering lock and the running flag live outside
// profiles: a workspace restore keeps what they hold now, also their absence.
TEST_F(HiveProfile, RestoreKeepsTheLiveMailboxLockAndRunningFlag) {
  const std::vector<std::string> live = {
      "ApplicatiomsRunning",  "ZentheXKey",          "TwainDsReady",      "TwainAcquire",
      "TwainAcquireProgress", "TwainAcquireProcess", "TwainCommandToApp", "TwainCloseDS",
      "TwainSzStr",           "TwainCameraType",     "TwainDrive",        "EngineeringCode",
      "TwainAcquireOwner"};
  for (const std::string& name : live) {
    // Puts "saved" into the hive for each of these names, so a restore that simply took over the
    // file would bring it back and be noticed.
    TFormRegistry::WriteString(name, "saved");
    EXPECT_TRUE(IsProfileExcludedName(name)) << name;
  }
  TFormRegistry::WriteString("TwainTx", "0");  // an option, restored like any setting
  const std::string file = path("Profile.qvx");
  ASSERT_EQ(TFormRegistry::SaveKeyToFile(SettingsSubKey, file), 0);

  // Now: every other name holds a live value, spelled in another case for
  // some; the rest are absent.
  reg::Key key;
  // The same handle reads the values after the restore, so it has to stay usable across it.
  ASSERT_EQ(key.open(reg::Root::CurrentUser, SettingsSubKey), 0);
  std::map<std::string, std::string> expected;
  for (std::size_t i = 0; i < live.size(); ++i) {
    // All thirteen names are deleted and those with an even index set again. Index 0 becomes
    // "applicatiomsrunning" with "live0", index 1 stays absent, and index 2 keeps its spelling
    // with "live2". That gives seven live values, four of them in lower case, and six absent
    // names.
    ASSERT_EQ(key.deleteValue(live[i]), 0);
    if (i % 2 == 0) {
      std::string spelled = live[i];
      if (i % 4 == 0)
        for (char& c : spelled) c = char(std::tolower(static_cast<unsigned char>(c)));
      ASSERT_EQ(key.setString(spelled, "live" + std::to_string(i)), 0);
      expected[live[i]] = "live" + std::to_string(i);
    }
  }
  TFormRegistry::WriteString("TwainTx", "1");
  changeSettings();

  EXPECT_EQ(TFormRegistry::RestoreSettingsFromFile(file, false), 0);
  expectOriginalSettings();
  EXPECT_EQ(TFormRegistry::ReadString("TwainTx"), "0");
  for (const std::string& name : live) {
    std::vector<std::uint8_t> data;
    DWORD type = 0;
    const LONG rc = key.queryValue(name, &type, &data);
    // Looked up in the original spelling, which also finds the values stored in lower case. A name
    // that was absent must give the not-found code, so neither "saved" nor an empty text may
    // appear in its place.
    if (expected.count(name)) {
      EXPECT_EQ(rc, 0) << name;
      EXPECT_EQ(std::string(data.begin(), data.end()), expected[name]) << name;
    } else {
      EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND) << name;
    }
  }
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

// A refused or damaged file leaves the settings as they were, with the
// message of the failing step.
TEST_F(HiveProfile, FailedRestoreKeepsTheSettings) {
  const std::string good = path("good.qvx");
  ASSERT_EQ(TFormRegistry::SaveKeyToFile(SettingsSubKey, good), 0);
  const std::string text = readFile(good);
  const std::string flat = path("flat.qvx"), damaged = path("damaged.qvx");
  // Holds Zoom 9, so a restore that accepted the flat file would show up in
  // expectOriginalSettings, which wants 3.
  writeFile(flat, "<FileId> = (121260)\r\n<Zoom> = (9)\r\n");
  // Cuts the last 12 bytes off a good hive, so the damage lies at the end and the beginning still
  // looks right.
  writeFile(damaged, text.substr(0, text.size() - 12));

  const struct {
    const char* what;
    std::string file;
    // Used when code is nonzero; in the first three rows the operation has no effect.
    reg::Op inject;
    LONG code;  // injected, or 0 for the file's own failure
    const char* call;
  } cases[] = {
      {"flat file", flat, reg::Op::Open, 0, "RegRestoreKey"},
      {"damaged hive", damaged, reg::Op::Open, 0, "RegRestoreKey"},
      {"missing file", path("none.qvx"), reg::Op::Open, 0, "RegRestoreKey"},
      {"restore refused", good, reg::Op::Restore, ERROR_PRIVILEGE_NOT_HELD, "RegRestoreKey"},
      {"key refused", good, reg::Op::Create, ERROR_ACCESS_DENIED, "RegCreateKeyEx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vcl::ClearRecordedMessages();
    if (c.code) reg::injectFailure(c.inject, c.code);
    const int rc = TFormRegistry::RestoreSettingsFromFile(c.file, false);
    EXPECT_NE(rc, 0);
    if (c.code) {
      EXPECT_EQ(rc, c.code);
    }
    // Compared as a std::string, since == on two character pointers would compare addresses.
    if (std::string(c.what) == "flat file") {
      EXPECT_EQ(rc, ERROR_NOT_REGISTRY_FILE);
    }
    // No case resets the settings, so this check also guarantees the next case its starting state.
    expectOriginalSettings();
    const auto m = vcl::RecordedMessages();
    ASSERT_EQ(m.size(), 1u);
    // Built from the returned code, so the number shown to the user and the one given to the
    // caller have to agree. The call named is the step that failed: RegCreateKeyEx when the key is
    // refused, RegRestoreKey when the file or the restore is.
    EXPECT_EQ(m[0].text, "Can't restore profile.\n[" + std::string(c.call) +
                             "(...) reason = " + std::to_string(rc) + "]");
    EXPECT_EQ(m[0].caption, " QvxView ");
    EXPECT_EQ(m[0].flags, kErrorBox);
  }
}

}  // namespace
