// Pure parts of the main window: the button-bar mask, the lock's encoding and
// password check, the processor load from /proc/stat samples, the mouse
// mapping and read-out, the correction files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/registry/Registry.h"
#include "viewer/camera/Correctionfile.h"
#include "viewer/frame/Buttonbar.h"
#include "viewer/frame/Unitcpuloadthread.h"
#include "viewer/frame/Unitlockapp.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"

namespace {

// Gives each test its own empty folder with a registry file path inside it, so stored settings
// cannot leak from one test to the next or into the user's own registry. Tests that read or write
// a setting need this fixture; the purely arithmetic ones use plain TEST.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quenfor-mainunits-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string,
    // and afterwards it holds the real folder name. If the call fails, the assertion ends SetUp
    // and dir_ stays empty.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The path is set before the reset, so that a registry opened after it finds the new folder.
    setenv("QUENFOR_REGISTRY", (dir_ / "registry.db").c_str(), 1);
    platform::registry::reset();
  }
  void TearDown() override {
    platform::registry::reset();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown. With an empty
    // dir_ it removes nothing.
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

// ---- Button-bar mask ----

TEST(ButtonBarMask, DefaultShowsTheDesignedElements) {
  std::vector<int> shown;
  // The bits are visited in rising order and the vectors are compared in order, so the expected
  // list must be sorted by bit number.
  for (int bit = 0; bit < ButtonBarBits; ++bit)
    if (ButtonBarShows(DefaultButtonBarMask, bit)) shown.push_back(bit);
  const std::vector<int> expected = {bbGrabAndProcess, bbCameraToolbar,   bbHighResolutionStillImage,
                                     bbAutoExposure,   bbWhiteBalanceSpot, bbMainMenu,
                                     bbButtonToolbar,  bbLivePreview,     bbExposureGroup,
                                     bbStatusBar,      bbFocusGroup,      bbMenuButton};
  EXPECT_EQ(shown, expected);
  // Without bbAutoHide the countdown is -1, which means no hiding; adding that one bit to the same
  // mask gives 4.
  EXPECT_EQ(ButtonBarHideCountdown(DefaultButtonBarMask), -1);
  EXPECT_EQ(ButtonBarHideCountdown(DefaultButtonBarMask | ButtonBarBit(bbAutoHide)), 4);
}

TEST(ButtonBarMask, Changes) {
  const std::uint32_t m = DefaultButtonBarMask;
  // With setMode false the bits are flipped: bit 2 is clear in the default mask, so 4 is added,
  // and bit 0 is set, so 1 is removed. A write needs both store and at least one bit to flip. With
  // setMode true the bits are cleared or set according to on, and write stays false. Model 439
  // loses bit 27 in either toggle case, but that loss alone causes no write.
  struct Case {
    const char* what;
    std::uint32_t stored, bits;
    bool setMode, on, store;
    int model;
    std::uint32_t mask;
    bool write;
  } cases[] = {
      {"apply only", m, 0, false, false, true, 160, m, false},
      {"toggle on", m, ButtonBarBit(2), false, false, true, 160, m | 4u, true},
      {"toggle off", m, 1, false, false, true, 160, m & ~1u, true},
      {"toggle without store", m, 2, false, false, false, 160, m & ~2u, false},
      {"model 439 clears FastFocus", m | ButtonBarBit(27), 0, false, false, true, 439, m, false},
      {"model 439 toggle stores it cleared", m | ButtonBarBit(27), 4, false, false, true, 439,
       m | 4u, true},
      {"set mode off clears", m, AllButtonBarBits, true, false, false, 160, 0, false},
      {"set mode on without store applies the stored", m, AllButtonBarBits, true, true, false, 160,
       m, false},
      {"set mode on with store sets, never writes", m, ButtonBarBit(5), true, true, true, 160,
       m | ButtonBarBit(5), false},
  };
  for (const Case& c : cases) {
    const ButtonBarChange change =
        ChangeButtonBarMask(c.stored, c.bits, c.setMode, c.on, c.store, c.model);
    EXPECT_EQ(change.mask, c.mask) << c.what;
    EXPECT_EQ(change.write, c.write) << c.what;
  }
  // Toggling twice gives the stored value back exactly.
  for (int bit = 0; bit < ButtonBarBits; ++bit) {
    // The second call starts from the first one's result, as if it had been stored. Running over
    // every bit covers those set in the default mask as well as those clear in it.
    const auto once = ChangeButtonBarMask(m, ButtonBarBit(bit), false, false, true, 160);
    const auto twice = ChangeButtonBarMask(once.mask, ButtonBarBit(bit), false, false, true, 160);
    EXPECT_EQ(twice.mask, m) << bit;
  }
}

// ---- Engineering lock ----

TEST_F(TempFolder, LockEncodingRoundTripsAndHidesTheCode) {
  // Zero, the negative value and both ends of the 32-bit range are included because an encoding
  // that overflowed or lost the sign would fail there first.
  for (std::int32_t code : {0, 1, -1, DefaultEngineeringCode, 123456789, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(DecodeAccessLevel(EncodeAccessLevel(code)), code) << code;
  }
  EXPECT_NE(EncodeAccessLevel(DefaultEngineeringCode), DefaultEngineeringCode);
  // Neither encoded state may coincide with the value for an absent integer, nor with the other
  // state, or the open and locked states could not be told apart once stored.
  EXPECT_NE(EncodeAccessLevel(DefaultEngineeringCode), AbsentInteger);
  EXPECT_NE(EncodeAccessLevel(LockedCode), AbsentInteger);
  EXPECT_NE(EncodeAccessLevel(LockedCode), EncodeAccessLevel(DefaultEngineeringCode));

  // Absent: locked. Stored engineering code: open. Anything else: locked.
  EXPECT_EQ(TFormLockApp::GetAccessLevel(), LockedCode);
  EXPECT_NE(TFormLockApp::GetAccessLevel(), int(EngineeringCode));
  TFormRegistry::WriteInteger("ZentheXKey", EncodeAccessLevel(DefaultEngineeringCode));
  EXPECT_EQ(TFormLockApp::GetAccessLevel(), int(EngineeringCode));
  // The stored number is decoded before it is compared, so the plain code turns into some other
  // number and does not open the lock.
  TFormRegistry::WriteInteger("ZentheXKey", DefaultEngineeringCode);  // the code in clear
  EXPECT_NE(TFormLockApp::GetAccessLevel(), int(EngineeringCode));
  // Text where an integer is expected gives the same locked result as a missing value.
  TFormRegistry::WriteString("ZentheXKey", "garbage");
  EXPECT_EQ(TFormLockApp::GetAccessLevel(), LockedCode);
}

TEST_F(TempFolder, EngineeringCodeIsASettingWithTheDefault) {
  EXPECT_EQ(ReadEngineeringCode(), DefaultEngineeringCode);
  TFormRegistry::WriteInteger("EngineeringCode", 4242);
  // Converting EngineeringCode to int gives the setting as it stands now, so the value just
  // written shows at once.
  EXPECT_EQ(int(EngineeringCode), 4242);
  // The locked code can never become the engineering code.
  TFormRegistry::WriteInteger("EngineeringCode", LockedCode);
  // If LockedCode were accepted here, a locked program's access level would equal the engineering
  // code and count as open. The default is used instead.
  EXPECT_EQ(int(EngineeringCode), DefaultEngineeringCode);
  // A stored open state belongs to the code it was written with.
  TFormRegistry::WriteInteger("ZentheXKey", EncodeAccessLevel(DefaultEngineeringCode));
  TFormRegistry::WriteInteger("EngineeringCode", 4242);
  // The stored state still decodes to the default code, while the setting is now 4242, so the
  // comparison fails and the lock stays closed.
  EXPECT_NE(TFormLockApp::GetAccessLevel(), int(EngineeringCode));
}

// ---- Processor load ----

TEST(CpuLoad, FromTwoProcStatSamples) {
  // user nice system idle iowait irq softirq steal
  const std::string first = "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 50 0 50 400 0 0 0 0 0 0\n";
  // For cpu0, user grows by 30 and system by 10, against 60 idle ticks: 40 of 100. The total line
  // would give 50 percent, so the expected 40 shows which line is used.
  const std::string second = "cpu  175 0 125 900 0 0 0 0 0 0\ncpu0 80 0 60 460 0 0 0 0 0 0\n";
  CpuUsage usage;
  EXPECT_EQ(usage.LoadPercent(), 0);
  ASSERT_TRUE(usage.Collect(first));
  EXPECT_EQ(usage.LoadPercent(), 0) << "one sample gives no load";
  ASSERT_TRUE(usage.Collect(second));
  // Processor 0: busy 40 of 100 ticks (all processors together: 100 of 200).
  EXPECT_EQ(usage.LoadPercent(), 40);
  // The same sample again: no time passed.
  ASSERT_TRUE(usage.Collect(second));
  // With no ticks between the samples there is nothing to divide by. The result is 0, not the
  // earlier 40.
  EXPECT_EQ(usage.LoadPercent(), 0);
  // Truncated, not rounded: 2 of 3 ticks busy.
  ASSERT_TRUE(usage.Collect("cpu  177 0 125 901 0 0 0 0 0 0\ncpu0 82 0 60 461 0 0 0 0 0 0\n"));
  // User grows from 80 to 82 and idle from 460 to 461, so 200 / 3 is cut to 66.
  EXPECT_EQ(usage.LoadPercent(), 66);
  // A text without processor 0's line leaves the samples.
  EXPECT_FALSE(usage.Collect("cpu  200 0 200 1000 0 0 0 0 0 0\nintr 1 2 3\n"));
  EXPECT_EQ(usage.LoadPercent(), 66);
}

// ---- Mouse mapping and read-out ----

TEST(MouseMapping, ZoomedPanelToImage) {
  // In the first row x is 100 / 4 + 10 = 35. Image rows count from the bottom, so y is (536 - 36)
  // / 4 + 20 = 145. In the last row 7 / 2 gives 3 and 535 / 2 gives 267.
  struct Case {
    int x, y, zoom, panelHeight, srcX, srcY, ix, iy;
  } cases[] = {
      {100, 36, 4, 536, 10, 20, 35, 145},  // the worked example
      {100, 36, 4, 536, -5, 20, 25, 145},  // a negative source x is not added
      {0, 536, 1, 536, 0, 0, 0, 0},        // bottom-left corner is row 0
      {7, 0, 2, 535, 0, 0, 3, 267},        // truncation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZoomedImageX(c.x, c.zoom, c.srcX), c.ix);
    EXPECT_EQ(ZoomedImageY(c.y, c.zoom, c.panelHeight, c.srcY), c.iy);
  }
}

TEST(MouseMapping, Readout) {
  EXPECT_EQ(PixelReadoutText(12, 7, 640, 480, 255, 0, 34), "  XY(12,7)=RGB(255:0:34)");
  // Each position lies one pixel outside a different edge: valid x runs from 0 to 639 and valid y
  // from 0 to 479. Outside, the text is empty.
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {640, 0}, {0, 480}})
    EXPECT_EQ(PixelReadoutText(x, y, 640, 480, 1, 2, 3), "") << x << "," << y;
}

// ---- Correction files ----

std::shared_ptr<CorrectionData> Pattern(ULONG mean) {
  auto data = MakeCorrectionData(mean);
  // Because 7 is odd, the bytes run through all 256 values before repeating, so a table shifted by
  // a few bytes would not compare equal.
  for (std::size_t i = 0; i < CorrectionTableBytes; ++i) data->table[i] = BYTE(i * 7 + 3);
  return data;
}

TEST_F(TempFolder, CorrectionFileRoundTrip) {
  const auto table = Pattern(117);
  const std::string file = path("Shading Correction.scx");
  ASSERT_EQ(WriteCorrectionFile(file, table.get()), ERROR_SUCCESS);
  // 12 header bytes and a table of 20971520 bytes.
  EXPECT_EQ(std::filesystem::file_size(file), 20971532u);
  std::ifstream in(file, std::ios::binary);
  unsigned char header[12];
  in.read(reinterpret_cast<char*>(header), 12);
  // Three 32-bit fields, low byte first: the file mark, version 1 and the mean, here 117.
  const unsigned char expected[12] = {0x61, 0x12, 0x12, 0, 1, 0, 0, 0, 117, 0, 0, 0};
  EXPECT_EQ(std::memcmp(header, expected, 12), 0);

  std::shared_ptr<CorrectionData> read;
  ASSERT_EQ(ReadCorrectionFile(file, read), CorrectionFileResult::Ok);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mean, 117u);
  EXPECT_EQ(std::memcmp(read->table.get(), table->table.get(), CorrectionTableBytes), 0);

  // No table yet: zeros with mean 0.
  ASSERT_EQ(WriteCorrectionFile(file, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(ReadCorrectionFile(file, read), CorrectionFileResult::Ok);
  EXPECT_EQ(read->mean, 0u);
  // The pattern read before has 146 at this index (12345 * 7 + 3, modulo 256), so a zero shows
  // that the old table was replaced.
  EXPECT_EQ(read->table[12345], 0);
}

TEST_F(TempFolder, CorrectionFileRefusals) {
  const std::string good = path("good.scx");
  ASSERT_EQ(WriteCorrectionFile(good, Pattern(90).get()), ERROR_SUCCESS);
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto writeFile = [&](const std::string& name, std::string content) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  };
  std::string wrongMagic = bytes;
  std::memset(wrongMagic.data(), 0, 4);
  std::string wrongVersion = bytes;
  // Byte 4 is the low byte of the version field, so this turns version 1 into 2 and leaves the
  // size and mark valid.
  wrongVersion[4] = 2;
  // Each damaged copy differs from the good file in one respect, which ties each result to one
  // check. An empty file has no mark to read and is reported like a missing one, not as a wrong
  // size.
  struct Case {
    std::string file;
    CorrectionFileResult result;
    std::string message;
  } cases[] = {
      {writeFile("short.scx", bytes.substr(0, bytes.size() - 1)), CorrectionFileResult::WrongSize,
       " is wrong size...."},
      {writeFile("magic.scx", wrongMagic), CorrectionFileResult::NotCorrectionFile,
       " is not a Shading Correction file type...."},
      {writeFile("version.scx", wrongVersion), CorrectionFileResult::WrongVersion,
       " is wrong version...."},
      {writeFile("empty.scx", ""), CorrectionFileResult::NotCorrectionFile,
       " is not a Shading Correction file type...."},
      {path("missing.scx"), CorrectionFileResult::NotCorrectionFile,
       " is not a Shading Correction file type...."},
  };
  for (const Case& c : cases) {
    auto kept = Pattern(5);
    std::shared_ptr<CorrectionData> out = kept;
    EXPECT_EQ(ReadCorrectionFile(c.file, out), c.result) << c.file;
    // This compares the pointers, not the contents: a refused read must leave the caller's pointer
    // on the same object.
    EXPECT_EQ(out, kept) << "a refused file leaves the table: " << c.file;
    EXPECT_EQ(CorrectionFileMessage(c.file, c.result), c.file + c.message);
  }
}

TEST_F(TempFolder, FailedCorrectionWriteLeavesNoFile) {
  // A folder that is a file cannot take the file, whoever runs the test.
  std::ofstream(path("plain")) << "x";
  // The first target has a plain file as its parent and the second has missing parent folders,
  // which the write does not create. Neither case depends on permissions, which would not stop a
  // root user.
  for (const std::string& target : {path("plain/Shading Correction.scx"), path("no/such/x.scx")}) {
    EXPECT_NE(WriteCorrectionFile(target, Pattern(1).get()), ERROR_SUCCESS) << target;
    EXPECT_FALSE(std::filesystem::exists(target)) << target;
  }
}

// A free name comes back unchanged. Otherwise # and a number, counted from 0, go before the
// extension until a name is free; the test creates each file itself to force the next step.
TEST_F(TempFolder, FreeCorrectionFileName) {
  const std::string file = path("Shading Correction.scx");
  EXPECT_EQ(FreeCorrectionFileName(file), file);
  std::ofstream(file) << "x";
  EXPECT_EQ(FreeCorrectionFileName(file), path("Shading Correction#0.scx"));
  std::ofstream(path("Shading Correction#0.scx")) << "x";
  EXPECT_EQ(FreeCorrectionFileName(file), path("Shading Correction#1.scx"));
}

}  // namespace
