// quenfor-reg against the store: what one writes, the other reads.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "RegistryFixture.h"

namespace regtest {
namespace {

constexpr Root CU = Root::CurrentUser;
// The store takes this path without a root, while the tool gets the same key as
// HKCU\Software\Quenfor.
const char* const kSettings = "Software\\Quenfor";

// rc stays -1 when the pipes cannot be made or the child is ended by a signal, a value no exit
// code (0 to 255) can equal.
struct Result {
  int rc = -1;
  std::string out;
  std::string err;
};

// Reads until read returns 0, which on a pipe happens only once each copy of its write end is
// closed. The caller must therefore close its own copy first, or this blocks forever.
std::string slurp(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  return s;
}

// Runs the tool with args (no shell) and the given standard input.
Result run(std::vector<std::string> args, const std::string& input = "") {
  // args is taken by value so that the tool's path can go in front. It serves both as argv[0] and
  // as the file execv starts.
  args.insert(args.begin(), QUENFOR_REG_TOOL);
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The standard descriptors now hold the child's ends, so the originals go. A copy of in[1]
    // kept here would stop the tool from ever seeing the end of its own input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change before execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers it inherited from the test process.
    _exit(127);
  }
  // The parent drops the child's ends; with out[1] or err[1] still open here, slurp would never
  // see the end of the output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  // Closing marks the end of input. With an empty input string the tool meets end of file at its
  // first read, which is how a question left unanswered is tested.
  close(in[1]);
  Result r;
  // The output is drained before waitpid, since a child blocked on a full pipe would not exit.
  r.out = slurp(out[0]);
  r.err = slurp(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

const std::string kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.\n";

class QuenforRegTest : public RegistryTest {};

// The heading spells the root out in full but repeats the rest of the path as typed, so
// software\quenfor stays in lower case there while the value name comes from the store.
TEST_F(QuenforRegTest, ValueWrittenThroughTheStoreIsShown) {
  ASSERT_EQ(writeString(CU, kSettings, "Name", "some value"), ERROR_SUCCESS);
  const Result r = run({"query", "HKCU\\Software\\Quenfor", "/v", "Name"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "\nHKEY_CURRENT_USER\\Software\\Quenfor\n    Name    REG_SZ    some value\n\n");
  // The name matches without regard to case and is shown as stored.
  EXPECT_EQ(run({"query", "HKCU\\software\\quenfor", "/v", "NAME"}).out,
            "\nHKEY_CURRENT_USER\\software\\quenfor\n    Name    REG_SZ    some value\n\n");

  // A missing value prints no key heading either: the output stays empty and the message goes to
  // the error stream.
  const Result missing = run({"query", "HKCU\\Software\\Quenfor", "/v", "Other"});
  EXPECT_EQ(missing.rc, 1);
  EXPECT_EQ(missing.err, kNotFound);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(run({"query", "HKCU\\Software\\Missing"}).rc, 1);
}

TEST_F(QuenforRegTest, ValueAddedByTheToolIsReadByTheStore) {
  const Result r =
      run({"add", "HKCU\\Software\\Quenfor", "/v", "Name", "/d", "from the tool", "/f"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "The operation completed successfully.\n");
  std::string v;
  ASSERT_EQ(readString(CU, kSettings, "Name", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, "from the tool");
}

// Each case follows one value through three forms: the text given to /d, the raw bytes in the
// store and the text that query prints.
TEST_F(QuenforRegTest, TypesAndTheirData) {
  struct Case {
    const char* type;
    const char* data;
    DWORD expectedType;
    // Numbers are stored with the lowest byte first, so 0x10ff becomes ff 10 00 00. Data with zero
    // bytes need the explicit length, because a std::string built from a plain literal stops at
    // the first zero.
    std::string stored;
    // Query prints one fixed form whatever was typed: decimal 4294967295 comes back as 0xffffffff
    // and 00ff10 as 00FF10.
    const char* shown;
  };
  const Case cases[] = {
      {"REG_SZ", "text with spaces", REG_SZ, "text with spaces", "text with spaces"},
      {"reg_sz", "", REG_SZ, "", ""},
      {"REG_EXPAND_SZ", "%HOME%", REG_EXPAND_SZ, "%HOME%", "%HOME%"},
      {"REG_DWORD", "0x10ff", REG_DWORD, std::string("\xff\x10\0\0", 4), "0x10ff"},
      {"REG_DWORD", "4294967295", REG_DWORD, "\xff\xff\xff\xff", "0xffffffff"},
      {"REG_QWORD", "0x100000000", REG_QWORD, std::string("\0\0\0\0\1\0\0\0", 8), "0x100000000"},
      {"REG_BINARY", "00ff10", REG_BINARY, std::string("\0\xff\x10", 3), "00FF10"},
      {"REG_MULTI_SZ", "a\\0b", REG_MULTI_SZ, std::string("a\0b\0\0", 5), "a\\0b"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.data);
    // A new name for each case means that add never meets an existing value, so it has nothing to
    // ask although /f is not given.
    const std::string name = "V" + std::to_string(n++);
    const Result r =
        run({"add", "HKCU\\Software\\Quenfor", "/v", name, "/t", c.type, "/d", c.data});
    ASSERT_EQ(r.rc, 0) << r.err;
    Key key;
    ASSERT_EQ(key.open(CU, kSettings), ERROR_SUCCESS);
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(key.queryValue(name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.expectedType);
    // Comparing as std::string checks the length and any zero bytes too, so a missing terminator
    // in the REG_MULTI_SZ data would show.
    EXPECT_EQ(std::string(data.begin(), data.end()), c.stored);
    const Result q = run({"query", "HKCU\\Software\\Quenfor", "/v", name});
    // The type is accepted in any case, as reg_sz shows, but printed in capitals.
    std::string upper = c.type;
    // The cast matters because toupper is undefined for negative values other than EOF, and char
    // may be signed.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(q.out, "\nHKEY_CURRENT_USER\\Software\\Quenfor\n    " + name + "    " + upper +
                         "    " + c.shown + "\n\n");
  }
  // Data that do not fit the type are refused and nothing is written.
  for (const auto& [type, data] :
       std::vector<std::pair<const char*, const char*>>{{"REG_DWORD", "12abc"},
                                                        {"REG_DWORD", "4294967296"},
                                                        {"REG_DWORD", "-1"},
                                                        {"REG_BINARY", "0g"},
                                                        {"REG_BINARY", "abc"},
                                                        {"REG_WHATEVER", "1"}}) {
    SCOPED_TRACE(std::string(type) + " " + data);
    // 4294967296 is 2^32, one more than a REG_DWORD holds, and -1 must not wrap round to
    // 0xffffffff. The three digits of abc do not make whole bytes.
    EXPECT_EQ(run({"add", "HKCU\\Software\\Quenfor", "/v", "Bad", "/t", type, "/d", data}).rc, 1);
    std::string v;
    // All cases share the name Bad, so a single one that wrote its value would be caught here.
    EXPECT_EQ(readString(CU, kSettings, "Bad", &v), ERROR_FILE_NOT_FOUND);
  }
}

// Writes through each spelling and reads back through the matching Root, which shows that the tool
// picked the right tree and not just that it accepted the word.
TEST_F(QuenforRegTest, RootSpellings) {
  const std::pair<const char*, Root> cases[] = {
      {"HKCU", Root::CurrentUser},
      {"HKEY_CURRENT_USER", Root::CurrentUser},
      {"hkcu", Root::CurrentUser},
      {"HKLM", Root::LocalMachine},
      {"HKEY_LOCAL_MACHINE", Root::LocalMachine},
      {"HKCR", Root::ClassesRoot},
      {"HKEY_CLASSES_ROOT", Root::ClassesRoot},
  };
  int n = 0;
  for (const auto& [spelling, root] : cases) {
    SCOPED_TRACE(spelling);
    // Several spellings lead to the same key. With one shared name, a value left by an earlier
    // spelling could hide a failure of a later one.
    const std::string name = "R" + std::to_string(n++);
    ASSERT_EQ(run({"add", std::string(spelling) + "\\Software\\Quenfor", "/v", name, "/d", "x"}).rc,
              0);
    std::string v;
    EXPECT_EQ(readString(root, kSettings, name, &v), ERROR_SUCCESS);
  }
  EXPECT_EQ(run({"query", "HKXX\\Software"}).rc, 1);
  // The loop has already created Software\Quenfor under the current user, so a tool that assumed
  // that root for a bare path would succeed here.
  EXPECT_EQ(run({"query", "Software\\Quenfor"}).rc, 1);
}

TEST_F(QuenforRegTest, NamesKeepTheirBytes) {
  // The hex escape ends at the u, which is no hex digit, so the name holds the single byte C1.
  // That byte never occurs in valid UTF-8, so any conversion of names on the way would damage it.
  const std::string name = "ptFastSave\xC1utoClose";
  ASSERT_EQ(run({"add", "HKCU\\Software\\Quenfor", "/v", name, "/d", "1"}).rc, 0);
  std::string v;
  ASSERT_EQ(readString(CU, kSettings, name, &v), ERROR_SUCCESS);
  // The name with a plain A must stay a different one.
  EXPECT_EQ(readString(CU, kSettings, "ptFastSaveAutoClose", &v), ERROR_FILE_NOT_FOUND);
  const Result q = run({"query", "HKCU\\Software\\Quenfor"});
  EXPECT_NE(q.out.find("    " + name + "    REG_SZ    1\n"), std::string::npos) << q.out;
}

TEST_F(QuenforRegTest, QueryListsValuesThenSubkeys) {
  ASSERT_EQ(writeString(CU, kSettings, "Zoom", "3"), ERROR_SUCCESS);
  // The empty name is the key's default value, which query shows as (Default).
  ASSERT_EQ(writeString(CU, kSettings, "", "default"), ERROR_SUCCESS);
  Key key;
  ASSERT_EQ(key.open(CU, kSettings), ERROR_SUCCESS);
  ASSERT_EQ(key.setDword("Count", 10), ERROR_SUCCESS);
  ASSERT_EQ(writeString(CU, "Software\\Quenfor\\Sub", "Inner", "i"), ERROR_SUCCESS);
  Result r = run({"query", "HKEY_CURRENT_USER\\Software\\Quenfor"});
  EXPECT_EQ(r.rc, 0);
  // Values appear in the order they were written, not sorted: Zoom, the default, then Count with
  // 10 shown as 0xa. Without /s the subkey appears by its path alone, and Inner is left out.
  EXPECT_EQ(r.out,
            "\nHKEY_CURRENT_USER\\Software\\Quenfor\n"
            "    Zoom    REG_SZ    3\n"
            "    (Default)    REG_SZ    default\n"
            "    Count    REG_DWORD    0xa\n"
            "\nHKEY_CURRENT_USER\\Software\\Quenfor\\Sub\n");
  r = run({"query", "HKCU\\Software\\Quenfor", "/s"});
  EXPECT_EQ(r.out,
            "\nHKEY_CURRENT_USER\\Software\\Quenfor\n"
            "    Zoom    REG_SZ    3\n"
            "    (Default)    REG_SZ    default\n"
            "    Count    REG_DWORD    0xa\n"
            "\nHKEY_CURRENT_USER\\Software\\Quenfor\\Sub\n"
            "    Inner    REG_SZ    i\n");
}

// The second argument of run is the user's answer. Each refusal is followed by a step that relies
// on the old state still being there.
TEST_F(QuenforRegTest, OverwriteAndDeleteAskFirst) {
  ASSERT_EQ(writeString(CU, kSettings, "Name", "old"), ERROR_SUCCESS);
  std::string v;
  Result r = run({"add", "HKCU\\Software\\Quenfor", "/v", "Name", "/d", "new"}, "n\n");
  EXPECT_EQ(r.rc, 1);
  ASSERT_EQ(readString(CU, kSettings, "Name", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, "old");
  r = run({"add", "HKCU\\Software\\Quenfor", "/v", "Name", "/d", "new"});  // no answer at all
  EXPECT_EQ(r.rc, 1);
  r = run({"add", "HKCU\\Software\\Quenfor", "/v", "Name", "/d", "new"}, "yes\n");
  EXPECT_EQ(r.rc, 0);
  ASSERT_EQ(readString(CU, kSettings, "Name", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, "new");

  EXPECT_EQ(run({"delete", "HKCU\\Software\\Quenfor", "/v", "Name"}, "no\n").rc, 1);
  EXPECT_EQ(readString(CU, kSettings, "Name", &v), ERROR_SUCCESS);
  // The name is given in lower case on purpose: delete must find Name regardless of case, and /f
  // drops the question.
  EXPECT_EQ(run({"delete", "HKCU\\Software\\Quenfor", "/v", "name", "/f"}).rc, 0);
  EXPECT_EQ(readString(CU, kSettings, "Name", &v), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(run({"delete", "HKCU\\Software\\Quenfor", "/v", "Name", "/f"}).err, kNotFound);

  // Writing the subkey's value gives the key a tree below it, so the next steps can show that
  // deleting without /v takes the whole tree or, after a refusal, none of it.
  ASSERT_EQ(writeString(CU, "Software\\Quenfor\\Sub", "x", "1"), ERROR_SUCCESS);
  EXPECT_EQ(run({"delete", "HKCU\\Software\\Quenfor"}, "n\n").rc, 1);
  EXPECT_TRUE(keyExists(CU, "Software\\Quenfor\\Sub"));
  EXPECT_EQ(run({"delete", "HKCU\\Software\\Quenfor"}, "y\n").rc, 0);
  EXPECT_FALSE(keyExists(CU, kSettings));
  EXPECT_TRUE(keyExists(CU, "Software"));
  // A root itself cannot be deleted, not even with /f.
  EXPECT_EQ(run({"delete", "HKCU", "/f"}).rc, 1);
}

TEST_F(QuenforRegTest, ExportAndImport) {
  ASSERT_EQ(writeString(CU, kSettings, "Zoom", "3"), ERROR_SUCCESS);
  ASSERT_EQ(writeString(CU, "Software\\Quenfor\\Sub", "ptFastSave\xC1utoClose", "1"),
            ERROR_SUCCESS);
  const auto before = dump(CU, kSettings);
  const std::string file = dir_ + "/settings.hive";
  Result r = run({"export", "HKCU\\Software\\Quenfor", file});
  ASSERT_EQ(r.rc, 0) << r.err;

  ASSERT_EQ(writeString(CU, kSettings, "Zoom", "9"), ERROR_SUCCESS);
  ASSERT_EQ(writeString(CU, kSettings, "Extra", "x"), ERROR_SUCCESS);
  r = run({"import", file});
  ASSERT_EQ(r.rc, 0) << r.err;
  // Import replaces the key's contents instead of merging them: Zoom is back at 3 and Extra,
  // written after the export, is gone.
  EXPECT_EQ(dump(CU, kSettings), before);

  // An existing file is replaced only when the user agrees.
  ASSERT_EQ(writeString(CU, kSettings, "Zoom", "5"), ERROR_SUCCESS);
  // The store holds 5 and the file 3. Importing after the refused export must bring back 3, which
  // proves that the file was left alone.
  EXPECT_EQ(run({"export", "HKCU\\Software\\Quenfor", file}, "n\n").rc, 1);
  EXPECT_EQ(run({"import", file}).rc, 0);
  std::string v;
  ASSERT_EQ(readString(CU, kSettings, "Zoom", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, "3");
  ASSERT_EQ(writeString(CU, kSettings, "Zoom", "5"), ERROR_SUCCESS);
  // With /y the file now takes the 5. The store is then set to 6 so that the import has something
  // to change back.
  EXPECT_EQ(run({"export", "HKCU\\Software\\Quenfor", file, "/y"}).rc, 0);
  ASSERT_EQ(writeString(CU, kSettings, "Zoom", "6"), ERROR_SUCCESS);
  EXPECT_EQ(run({"import", file}).rc, 0);
  ASSERT_EQ(readString(CU, kSettings, "Zoom", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, "5");

  // A file that is not a hive changes nothing.
  const std::string flat = dir_ + "/flat.qvx";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool opens it.
  std::ofstream(flat, std::ios::binary) << "<FileId> = (121260)\r\n<Zoom> = (1)\r\n";
  r = run({"import", flat});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("not a registry hive"), std::string::npos) << r.err;
  ASSERT_EQ(readString(CU, kSettings, "Zoom", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, "5");
  EXPECT_EQ(run({"export", "HKCU\\Software\\Missing", dir_ + "/missing.hive"}).rc, 1);
  // A failed export must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(dir_ + "/missing.hive"));
}

TEST_F(QuenforRegTest, BadCommandLinesAreRefused) {
  // Among these are /v without a name, a type and data without /v, a value placed directly under a
  // root, and /v together with /va, which exclude each other.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus", "HKCU\\Software"},
      {"query"},
      {"query", "HKCU\\Software", "extra"},
      {"add", "HKCU\\Software\\Quenfor", "/v"},
      {"add", "HKCU\\Software\\Quenfor", "/t", "REG_SZ", "/d", "x"},
      {"add", "HKCU", "/v", "x", "/d", "y"},
      {"delete", "HKCU\\Software", "/v", "x", "/va"},
      {"export", "HKCU\\Software"},
      {"import"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Result r = run(args);
    EXPECT_EQ(r.rc, 1);
    // rfind with position 0 can match only at the start, so this tests how the message begins and
    // allows more text after it.
    EXPECT_EQ(r.err.rfind("ERROR: Invalid syntax.", 0), 0u) << r.err;
  }
  EXPECT_EQ(run({"/?"}).rc, 0);
}

}  // namespace
}  // namespace regtest
