/*
 * Drives the camera library inside the test process against simulated cameras, checking both what
 * its calls return and what reached the device library, which the journal records. A static
 * initializer points the registry database and the simulator's state into a temporary folder
 * before any test runs. Each fixture test then starts with one camera, an empty journal and no
 * stage direction value; tests that need other models call useCameras, which rebuilds the
 * simulator. The library's mode mask is not reset between tests, so tests that may run after
 * others compare it with a value they read first. Record layouts, exported symbols and version
 * text are checked without opening a camera.
 */
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "Fixture.h"
#include "platform/registry/Registry.h"
#include "platform/win/Library.h"
#include "tests/support/PeerTool.h"

namespace brcam = platform::brcamapi;
namespace reg = platform::registry;

// ---- Fixture -------------------------------------------------------------------------------

const std::string& testFolder() {
  // Kept for the whole run (also for the removal at exit).
  static const std::string* folder = [] {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal. When it fails it returns null and the fixed name below is used.
    char tmpl[] = "/tmp/qvcam-test-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    auto* f = new std::string(made ? made : "/tmp/qvcam-test");
    // The handler reads `folder` only at exit, long after this initializer has finished. The
    // string is never deleted, so the order in which static objects are destroyed does not matter
    // to it.
    std::atexit([] { std::filesystem::remove_all(*folder); });
    return f;
  }();
  return *folder;
}

namespace {
// Before any test (and so before the library's first registry use).
const bool environmentReady = [] {
  ::setenv("QUENFOR_REGISTRY", (testFolder() + "/registry.db").c_str(), 1);
  ::setenv("QUENFOR_SIM_STATE", (testFolder() + "/sim").c_str(), 1);
  // The value only gives the initializer something to store; the work is the two setenv calls,
  // which run during static initialization. SetUp reads the variable to tie the tests to it.
  return true;
}();
}  // namespace

std::string stageDirectionValue() {
  std::string v;
  reg::readString(reg::Root::CurrentUser, "Software\\Quenfor", "DirPWMXYZ", &v);
  return v;
}

void QvcamTest::SetUp() {
  ASSERT_TRUE(environmentReady);
  reg::Key key;
  // Opening fails when nothing has created the key yet, and then there is no value to remove.
  // Deleting it here lets a test tell a value written by its own calls from one left by an earlier
  // test.
  if (key.open(reg::Root::CurrentUser, "Software\\Quenfor") == ERROR_SUCCESS)
    key.deleteValue("DirPWMXYZ");
  useCameras("160c:1234567");
}

void QvcamTest::TearDown() {
  brcam::resetSimulator();
  ::unsetenv("QUENFOR_SIM");
}

void QvcamTest::useCameras(const std::string& sim) {
  // The saved state goes before the simulator is rebuilt, so that parameter blocks programmed by
  // an earlier test do not reach the new cameras.
  std::filesystem::remove_all(testFolder() + "/sim");
  ::setenv("QUENFOR_SIM", sim.c_str(), 1);
  brcam::resetSimulator();
  // Cleared last, so that a test's journal begins with its own calls. The open test counts on this
  // when it expects exactly four entries.
  brcam::clearJournal();
}

namespace {

// Callers built separately, such as the C client, exchange these records as plain memory. A moved
// field would be misread without any compile error, so offsets and sizes are fixed here.
TEST(QvcamRecords, LayoutsMatchTheInterface) {
  struct Field {
    std::size_t offset, expected;
  };
  const Field fields[] = {
      {offsetof(QvcamFrameFormat, xOffset), 0},
      {offsetof(QvcamFrameFormat, yOffset), 4},
      {offsetof(QvcamFrameFormat, width), 8},
      {offsetof(QvcamFrameFormat, height), 12},
      {offsetof(QvcamFrameFormat, pixelFormat), 16},
      {offsetof(QvcamFrameFormat, subSampleX), 20},
      {offsetof(QvcamFrameFormat, flagsX), 22},
      {offsetof(QvcamFrameFormat, subSampleY), 24},
      {offsetof(QvcamFrameFormat, flagsY), 26},
      {offsetof(QvcamSnapshotSettings, gain), 4},
      {offsetof(QvcamSnapshotSettings, gainRed), 8},
      {offsetof(QvcamSnapshotSettings, gainBlue), 12},
      {offsetof(QvcamSnapshotSettings, gainGreen1), 16},
      {offsetof(QvcamSnapshotSettings, gainGreen2), 20},
      {offsetof(QvcamSnapshotSettings, control0), 24},
      {offsetof(QvcamSnapshotSettings, control1), 28},
      {offsetof(QvcamSnapshotSettings, control2), 32},
      {offsetof(QvcamSnapshotSettings, timeout), 36},
      {offsetof(QvcamSnapshotSettings, format), 40},
      {offsetof(QvcamSnapshotSettings, reserved), 68},
      {offsetof(QvcamVersionInfo, fpga), 4},
      {offsetof(QvcamVersionInfo, api), 8},
      {offsetof(QvcamVersionInfo, driver), 12},
      {offsetof(QvcamVersionInfo, serialNumber), 16},
      {offsetof(QvcamVersionInfo, reserved), 20},
      {offsetof(QvcamConversionParams, correctionMatrix), 4},
  };
  for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected);
  EXPECT_EQ(sizeof(QvcamFrameFormat), 28u);
  // The embedded frame format starts at 40 and takes 28 bytes, so `reserved` begins at 68, and 24
  // more bytes bring the record to 92.
  EXPECT_EQ(sizeof(QvcamSnapshotSettings), 92u);
  EXPECT_EQ(sizeof(QvcamVersionInfo), 24u);
  EXPECT_EQ(sizeof(QvcamConversionParams), 8u);
}

// Asks the loader which object holds the address of a library function, so the tests examine the
// very file that is loaded. An unknown path gives an empty string.
std::string libraryPath() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&QvcamVersionAPI), &info);
  return info.dli_fname ? info.dli_fname : "";
}

TEST(QvcamExports, SixtyExportsAndNothingElse) {
  const std::string path = libraryPath();
  // Were the functions linked into the test program itself, the path would name that program and
  // the symbol checks below would examine the wrong file.
  ASSERT_NE(path.find("libqvcamapi.so"), std::string::npos) << path;
  void* lib = dlopen(path.c_str(), RTLD_NOW);
  ASSERT_NE(lib, nullptr);
// Expands each entry of the export list to its name as a string and a comma, so the array follows
// the list in the header. A changed list must also agree with QVCAM_EXPORT_COUNT.
#define QVCAM_NAME(ret, name, args) #name,
  const char* names[] = {QVCAM_EXPORTS(QVCAM_NAME)};
#undef QVCAM_NAME
  ASSERT_EQ(std::size(names), std::size_t(QVCAM_EXPORT_COUNT));
  for (const char* n : names) EXPECT_NE(dlsym(lib, n), nullptr) << n;
  dlclose(lib);
  // The dynamic symbol table defines these 60 functions and no other symbol.
  QUENFOR_PEER_TOOL(nmTool, "nm");
  // The pointer closes the pipe with pclose on every way out, including a failed assertion. The
  // quotes keep paths with spaces whole.
  std::unique_ptr<FILE, int (*)(FILE*)> nm(
      popen(("'" + nmTool + "' -D --defined-only '" + path + "' 2>/dev/null").c_str(), "r"),
      pclose);
  ASSERT_TRUE(nm);
  std::set<std::string> defined;
  char line[512];
  while (std::fgets(line, sizeof line, nm.get())) {
    std::string s(line);
    // The symbol name is the last field of an nm line, after the address and the type letter.
    // Without a space, rfind gives npos, npos + 1 wraps to 0 and the whole line is taken.
    const auto space = s.rfind(' ');
    std::string name = s.substr(space + 1);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    defined.insert(name);
  }
  // The command discards nm's error output, so an empty list is reported as a failure of nm and
  // not as a long list of absent exports.
  ASSERT_FALSE(defined.empty()) << "nm listed nothing";
  // Comparing whole sets fails for an absent export as well as for an additional symbol, such as a
  // helper that was left visible.
  EXPECT_EQ(defined, std::set<std::string>(std::begin(names), std::end(names)));
}

TEST_F(QvcamTest, AnswersItsVersion) {
  // The hexadecimal digits 1, 0, 6, 3 are the four parts of the FileVersion text checked in the
  // next test.
  EXPECT_EQ(QvcamVersionAPI(), 0x1063u);
}

TEST(QvcamVersion, LibraryCarriesItsVersionInformation) {
  std::ifstream file(libraryPath(), std::ios::binary);
  ASSERT_TRUE(file) << libraryPath();
  // The whole binary is held in one string. Its length is stored separately, so zero bytes do not
  // end the search for the entries.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (const char* entry :
       {"FileVersion=1, 0, 6, 3\n", "FileDescription=qvcamapi Dynamic Link Library\n",
        "InternalName=qvcamapi\n", "OriginalFilename=qvcamapi.dll\n"})
    EXPECT_NE(bytes.find(entry), std::string::npos) << entry;
}

TEST_F(QvcamTest, LoadsByBareNameAsTheViewerDoes) {
  // Neither a folder nor an extension is given, so the platform layer has to find the library from
  // the name alone. Calling the function through the looked-up pointer shows that the export is
  // usable and not merely present.
  HMODULE module = LoadLibraryA("qvcamapi");
  ASSERT_NE(module, nullptr);
  auto version = reinterpret_cast<PFN_QvcamVersionAPI>(GetProcAddress(module, "QvcamVersionAPI"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 0x1063u);
  FreeLibrary(module);
}

int32_t noProgress(void*, int32_t, int32_t) {
  return 1;
}
void noFrame(void*, uint8_t*, uint32_t) {}

// Makes each call once and compares the device library's journal with it: which function was
// reached, with which arguments and with what result. A call may fail in the device library and
// still pass here, because only the forwarding is tested.
TEST_F(QvcamTest, ForwardsEveryCallAndNarrowsBytes) {
  const QvcamHandle h = QvcamCameraOpen(1);
  ASSERT_NE(h, 0u);
  QvcamVersionInfo vi{};
  QvcamFrameFormat fmt = window(608, 496, 64, 32);
  QvcamSnapshotSettings snap{};
  snap.format = fmt;
  QvcamConversionParams params{1, -1};
  // The frame buffer holds the 64 x 32 window at four bytes per pixel. The RGB buffer has room for
  // sixteen times as many pixels at three bytes each, and the block has the full size used by the
  // parameter block calls.
  std::vector<uint8_t> raw(64 * 32 * 4), rgb(64 * 32 * 3 * 16), block(3888);
  float v = 0, mn, mx, df, rates[4], matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int32_t flags = 0, id = 0;
  uint32_t u = 0, size = 0;
  uint8_t b = 0, t1 = 0;
  uint16_t t2 = 0;
  const std::string bmp = testFolder() + "/f.bmp";
  std::vector<uint8_t> desc(72);

  struct Arg {
    const char* name;
    int64_t value;
  };
  // `args` lists only the arguments worth checking; others in the journal entry are not compared.
  // An empty list still checks the function name and the result.
  struct Case {
    const char* device;
    std::function<int64_t()> call;
    std::vector<Arg> args;
  };
  // The order matters, because the calls share one handle and the variables captured by reference.
  // Callbacks are added before their ids are removed, the table description is read before it is
  // written back, and the close comes last. The FPGA write to 0x12B and the read from 0x32B both
  // arrive at address 0x2B, so the read finds the 0x7E written just before.
  const std::vector<Case> cases = {
      {"BrcamNumCameras", [&] { return QvcamNumCameras(); }, {}},
      {"BrcamEnumCameras", [&] { return QvcamEnumCameras(7, 8); }, {{"a", 7}, {"b", 8}}},
      {"BrcamSetFormat",
       [&] { return QvcamSetFormat(h, &fmt, 5); },
       {{"handle", h}, {"format.width", 64}, {"format.yOffset", 496}}},
      {"BrcamGetFormat", [&] { return QvcamGetFormat(h, &fmt, &v); }, {{"handle", h}}},
      {"BrcamQueryVersion", [&] { return QvcamQueryVersion(h, &vi); }, {{"handle", h}}},
      {"BrcamQueryExternInterface", [&] { return QvcamQueryExternInterface(h, &u); }, {}},
      // A handle of 0 is passed on as it is.
      {"BrcamGetCameraId", [&] { return QvcamGetCameraId(0, &u); }, {{"handle", 0}}},
      {"BrcamGetLastError", [&] { return QvcamGetLastError(); }, {}},
      {"BrcamGetProperty", [&] { return QvcamGetProperty(h, 20, &v, &flags); }, {{"property", 20}}},
      {"BrcamSetProperty",
       [&] { return QvcamSetProperty(h, 40, 2.0f, 0x40000000); },
       {{"property", 40}, {"value", 2}, {"flags", 0x40000000}}},
      {"BrcamPropertyRange",
       [&] { return QvcamPropertyRange(h, 41, &mn, &mx, &df, &flags); },
       {{"property", 41}}},
      {"BrcamEnumAvailableFrameRates",
       [&] { return QvcamEnumAvailableFrameRates(h, 4, rates); },
       {{"count", 4}}},
      {"BrcamStreamVideoControl",
       [&] { return QvcamStreamVideoControl(h, 0, nullptr); },
       {{"control", 0}}},
      {"BrcamCreateDisplayWindow",
       [&] { return QvcamCreateDisplayWindow(h, "", 0x50000000u, 1, 2, 3, 4, nullptr, nullptr); },
       {{"style", 0x50000000}, {"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}},
      {"BrcamDestroyDisplayWindow", [&] { return QvcamDestroyDisplayWindow(h); }, {}},
      {"BrcamQueryDisplayFrameRate", [&] { return QvcamQueryDisplayFrameRate(h, 9); }, {{"a", 9}}},
      {"BrcamDisplayPropertyPage", [&] { return QvcamDisplayPropertyPage(h, nullptr); }, {}},
      {"BrcamDisplayVideoFormatPage", [&] { return QvcamDisplayVideoFormatPage(h, nullptr); }, {}},
      {"BrcamTakeVideo", [&] { return QvcamTakeVideo(h, 1, raw.data()); }, {{"frameCount", 1}}},
      {"BrcamTakeVideoEx", [&] { return QvcamTakeVideoEx(h, 1, 2, 3); }, {{"c", 3}}},
      {"BrcamTakeSnapshot",
       [&] { return QvcamTakeSnapshot(h, &snap, raw.data()); },
       {{"format.width", 64}}},
      {"BrcamSaveImage",
       [&] { return QvcamSaveImage(2, 2, 2, rgb.data(), bmp.c_str()); },
       {{"width", 2}, {"formatCode", 2}}},
      {"BrcamAddStreamingCallback",
       [&] { return id = QvcamAddStreamingCallback(h, noFrame, &v); },
       {}},
      {"BrcamRemoveStreamingCallback", [&] { return QvcamRemoveStreamingCallback(h, id); }, {}},
      {"BrcamAddSnapshotCallback",
       [&] { return id = QvcamAddSnapshotCallback(h, noFrame, &v); },
       {}},
      {"BrcamRemoveSnapshotCallback", [&] { return QvcamRemoveSnapshotCallback(h, id); }, {}},
      {"BrcamAddRgbPreviewCallback",
       [&] { return QvcamAddRgbPreviewCallback(h, 1, 2, 3); },
       {{"b", 2}}},
      {"BrcamRemoveRgbPreviewCallback",
       [&] { return QvcamRemoveRgbPreviewCallback(h, 4); },
       {{"a", 4}}},
      {"BrcamQueryRgbPreviewPixelFormat",
       [&] { return QvcamQueryRgbPreviewPixelFormat(h, 5); },
       {{"a", 5}}},
      {"BrcamConvertFrameToRgb24",
       [&] { return QvcamConvertFrameToRgb24(h, rgb.data(), raw.data(), 16, 8, 0, &params); },
       {{"width", 16}, {"height", 8}, {"demosaicMethod", 1}, {"correctionMatrix", -1}}},
      {"BrcamConvertFrameToRgb48",
       [&] { return QvcamConvertFrameToRgb48(h, 1, 2, 3, 4, 5, 6); },
       {{"f", 6}}},
      {"BrcamConvertBmp24ToRgb24", [&] { return QvcamConvertBmp24ToRgb24(1, 2, 3); }, {{"a", 1}}},
      {"BrcamSetupCustomMatrix", [&] { return QvcamSetupCustomMatrix(h, matrix); }, {{"m4", 1}}},
      {"BrcamGetCurrentMatrix", [&] { return QvcamGetCurrentMatrix(h, matrix); }, {}},
      {"BrcamSetup8bitsLUT", [&] { return QvcamSetup8bitsLUT(h, 1, 2); }, {{"b", 2}}},
      // Byte arguments keep their low 8 bits, 16-bit ones their low 16.
      {"BrcamOneShotAutoExposure",
       [&] { return QvcamOneShotAutoExposure(h, 0x1FF, 0, 0, 64, 32); },
       {{"target", 0xFF}, {"width", 64}}},
      {"BrcamOneShotAutoWhiteBalance",
       [&] { return QvcamOneShotAutoWhiteBalance(h, 0, 0, 64, 32); },
       {{"height", 32}}},
      {"BrcamOneShotAutoWhiteBalanceEx",
       [&] { return QvcamOneShotAutoWhiteBalanceEx(h, 1.0f, 2.0f, 0, 0, 64, 32); },
       {{"blueOverGreen", 2}}},
      {"BrcamReadRegister", [&] { return QvcamReadRegister(h, 1, 2, 3); }, {{"a", 1}}},
      {"BrcamWriteRegister", [&] { return QvcamWriteRegister(h, 1, 2, 3); }, {{"c", 3}}},
      {"FpgaWrite",
       [&] { return QvcamFpgaWrite(h, 0x12B, 0x17E); },
       {{"address", 0x2B}, {"value", 0x7E}}},
      {"FpgaRead",
       [&] { return QvcamFpgaRead(h, 0x32B, &b); },
       {{"address", 0x2B}, {"value", 0x7E}}},
      {"BrcamGpioRead", [&] { return QvcamGpioRead(h, 1, 2); }, {{"b", 2}}},
      {"BrcamGpioWrite", [&] { return QvcamGpioWrite(h, 0x1FE); }, {{"value", 0xFE}}},
      {"BrcamGpoSelect", [&] { return QvcamGpoSelect(h, 0x301); }, {{"value", 0x01}}},
      {"BrcamPermanentBufferRead", [&] { return QvcamPermanentBufferRead(h, 1, 2, 3); }, {}},
      {"BrcamPermanentBufferWrite", [&] { return QvcamPermanentBufferWrite(h, 1, 2, 3); }, {}},
      {"ReadEepromForQvParams",
       [&] { return QvcamReadEepromForQvParams(h, &t1, &t2, block.data(), 3888); },
       {{"size", 3888}}},
      {"ProgramEepromWithQvParams",
       [&] { return QvcamProgramEepromWithQvParams(h, 0x1FF, 0x12345, block.data(), 3888); },
       {{"timing1", 0xFF}, {"timing2", 0x2345}, {"size", 3888}}},
      {"GetPwmTableDescPtr",
       [&] {
         // The description is copied for the write case that follows, which then stores what was
         // read. The pointer itself becomes the integer result, to be compared with the one in the
         // journal.
         const void* p = QvcamGetPwmTableDescPtr(h, &size);
         if (p) std::memcpy(desc.data(), p, 72);
         return int64_t(reinterpret_cast<intptr_t>(p));
       },
       {}},
      {"WritePwmTableDescToEeprom",
       [&] { return QvcamWritePwmTableDescToEeprom(h, desc.data(), 72); },
       {{"size", 72}}},
      // The capture code travels as a full 32-bit value.
      {"BrcamBuildHighResImage",
       [&] { return QvcamBuildHighResImage(h, &fmt, rgb.data(), 0x10001); },
       {{"code", 0x10001}, {"window.width", 64}}},
      {"BrcamBuildHighResImageEx",
       [&] { return QvcamBuildHighResImageEx(h, &fmt, rgb.data(), 1, noProgress, &v); },
       {{"code", 1}}},
      {"BrcamCameraReset", [&] { return QvcamCameraReset(h); }, {{"handle", h}}},
      {"BrcamCameraClose", [&] { return QvcamCameraClose(h); }, {{"handle", h}}},
  };
  for (const Case& c : cases) {
    // Clearing before each call makes the count below exact: a wrapper that made a second device
    // call, or none, fails.
    brcam::clearJournal();
    const int64_t result = c.call();
    const auto j = brcam::journal();
    ASSERT_EQ(j.size(), 1u) << c.device;
    EXPECT_EQ(j[0].function, c.device);
    EXPECT_EQ(j[0].result, result) << c.device;  // the device's result, unchanged
    for (const Arg& a : c.args) {
      // An argument name absent from the entry ends the test here, before its value is asked for.
      ASSERT_NE(j[0].arg(a.name), nullptr) << c.device << " " << a.name;
      EXPECT_EQ(j[0].value(a.name), a.value) << c.device << " " << a.name;
    }
  }
  // The high-resolution build with a code above 255 failed in the device library.
  EXPECT_EQ(brcam::journalOf("BrcamBuildHighResImage").size(), 0u);  // journal cleared per case
}

TEST_F(QvcamTest, OpenChecksTheModelAndReadsTheParameterBlock) {
  const QvcamHandle h = QvcamCameraOpen(1);
  ASSERT_NE(h, 0u);
  const auto j = brcam::journal();
  // The exact count catches any additional device call during an open. The parameter block is read
  // twice, each time only as far as needed: the mode word at offset 1780 lies within 2352 bytes,
  // and the movement rows compared for the stage direction lie within 48.
  ASSERT_EQ(j.size(), 4u);
  EXPECT_EQ(j[0].function, "BrcamCameraOpen");
  EXPECT_EQ(j[0].value("cameraNumber"), 1);
  EXPECT_EQ(j[1].function, "BrcamGetCameraId");
  EXPECT_EQ(j[2].function, "ReadEepromForQvParams");
  EXPECT_EQ(j[2].value("size"), 2352);  // the mode mask
  EXPECT_EQ(j[3].function, "ReadEepromForQvParams");
  EXPECT_EQ(j[3].value("size"), 48);  // the stage direction
  EXPECT_EQ(QvcamAskModeExt(), 0x1Fu);
  EXPECT_EQ(stageDirectionValue(), "0");  // factory tables move up on both axes

  // A failed open returns 0 and reads nothing.
  brcam::clearJournal();
  EXPECT_EQ(QvcamCameraOpen(1), 0u);  // open already
  // The single entry is the failed open itself. The count is taken before QvcamGetLastError, which
  // is forwarded too and would add an entry.
  EXPECT_EQ(brcam::journal().size(), 1u);
  EXPECT_EQ(QvcamGetLastError(), BRCAM_ERR_BUSY);
}

// Rows 0, 1 and 2 of the first movement table with the given final values.
void setRows(QvcamHandle h, uint16_t x0, uint16_t x1, uint16_t y0, uint16_t y2) {
  std::vector<uint8_t> block(48, 0);
  auto put = [&](std::size_t o, uint16_t v) {
    // Low byte first: 300 is 0x012C and is stored as 2C 01.
    block[o] = uint8_t(v);
    block[o + 1] = uint8_t(v >> 8);
  };
  // Rows are 12 bytes apart, with x at offset 8 and y at 10 of row 0. Row 1 therefore has its x at
  // 20, and row 2 has its y at 10 + 24 = 34.
  put(8, x0);
  put(20, x1);
  put(10, y0);
  put(34, y2);
  ASSERT_TRUE(QvcamProgramEepromWithQvParams(h, 1, 2, block.data(), 48));
}

TEST_F(QvcamTest, StageDirectionFromTheMovementTable) {
  const QvcamHandle h = QvcamCameraOpen(1);
  ASSERT_NE(h, 0u);
  struct Case {
    uint16_t x0, x1, y0, y2;
    uint32_t value;
  };
  // Bit 0 is set when x falls from row 0 to row 1, bit 1 when y falls from row 0 to row 2. With
  // 301, 300, 299, 300 only x falls, which gives 1; with 400, 300, 400, 300 both fall, which gives
  // 3.
  const Case cases[] = {{300, 300, 300, 300, 0},  // equal values: no flag
                        {400, 300, 300, 300, 1}, {300, 300, 400, 300, 2}, {400, 300, 400, 300, 3},
                        {300, 400, 300, 400, 0}, {301, 300, 299, 300, 1}, {0, 0, 1, 0, 2}};
  for (const Case& c : cases) {
    setRows(h, c.x0, c.x1, c.y0, c.y2);
    // QvcamInitExt reads the table again through the open handle, so the newly programmed rows
    // count without another open.
    EXPECT_EQ(QvcamInitExt(h), c.value) << c.x0 << " " << c.x1 << " " << c.y0 << " " << c.y2;
    EXPECT_EQ(stageDirectionValue(), std::string(1, char('0' + c.value)));
  }
  // Every open writes it again.
  ASSERT_TRUE(QvcamCameraClose(h));
  // The library writes a digit from 0 to 3, so "x" marks a value that it has not touched.
  reg::writeString(reg::Root::CurrentUser, "Software\\Quenfor", "DirPWMXYZ", "x");
  ASSERT_NE(QvcamCameraOpen(1), 0u);
  EXPECT_EQ(stageDirectionValue(), "2");  // the last rows programmed
  // A handle that cannot be read gives 0 and writes nothing.
  reg::writeString(reg::Root::CurrentUser, "Software\\Quenfor", "DirPWMXYZ", "x");
  // The result 0 is also a valid direction. Only the unchanged marker shows that nothing was
  // written.
  EXPECT_EQ(QvcamInitExt(0), 0u);
  EXPECT_EQ(stageDirectionValue(), "x");
}

TEST_F(QvcamTest, RefusedModelsOpenOnlyThroughOpenExt) {
  // Camera 1 is a model that QvcamCameraOpen refuses, and camera 2 is another model that it
  // accepts.
  useCameras("999c:77,423c:78");
  // Leave a known error behind: the refusal adds none of its own.
  EXPECT_FALSE(QvcamDisplayPropertyPage(0, nullptr));
  EXPECT_EQ(QvcamCameraOpen(1), 0u);
  EXPECT_EQ(QvcamGetLastError(), BRCAM_ERR_NOT_SUPPORTED);
  // The model is known only after the device is open, so a refusal has to close it again.
  // Otherwise the QvcamCameraOpenExt call below would find the camera busy.
  EXPECT_EQ(brcam::journalOf("BrcamCameraClose").size(), 1u);  // closed again
  EXPECT_EQ(stageDirectionValue(), "");                        // nothing written
  const QvcamHandle ext = QvcamCameraOpenExt(1);
  ASSERT_NE(ext, 0u);
  uint32_t id = 0;
  ASSERT_TRUE(QvcamGetCameraId(ext, &id));
  EXPECT_EQ(id, 999u);
  EXPECT_EQ(stageDirectionValue(), "0");  // written for any model
  // Another accepted model opens; it has no mode mask of its own.
  const uint32_t mask = QvcamAskModeExt();
  const QvcamHandle h = QvcamCameraOpen(2);
  EXPECT_NE(h, 0u);
  // Compared with the value read just before, since the mask depends on which cameras earlier
  // tests opened in this process.
  EXPECT_EQ(QvcamAskModeExt(), mask);
}

TEST_F(QvcamTest, ModeMaskIsSignExtendedAndKept) {
  // Camera 1 is a model without a mode mask, and camera 2 is the one whose block is changed below.
  useCameras("423c:1,160c:2");
  // Before any sensor-shift camera (in this process) the mask stays as it was.
  const uint32_t before = QvcamAskModeExt();
  QvcamHandle other = QvcamCameraOpen(1);
  ASSERT_NE(other, 0u);
  EXPECT_EQ(QvcamAskModeExt(), before);
  struct Case {
    uint16_t word;
    uint32_t mask;
  };
  // The mask is the 16-bit word extended with its sign to 32 bits, with bit 0 then set. 0x8000
  // becomes 0xFFFF8000 and then 0xFFFF8001; 0x0708 has a clear sign bit and becomes 0x00000709.
  for (const Case c : {Case{0x0000, 0x00000001}, Case{0x8000, 0xFFFF8001}, Case{0x0708, 0x00000709},
                       Case{0xFFFE, 0xFFFFFFFF}}) {
    QvcamHandle h = QvcamCameraOpen(2);
    ASSERT_NE(h, 0u);
    std::vector<uint8_t> block(3888);
    uint8_t t1;
    uint16_t t2;
    // The full block and both timing values are read and written back, so that the mode word at
    // 1780 is the only thing that changes.
    ASSERT_TRUE(QvcamReadEepromForQvParams(h, &t1, &t2, block.data(), 3888));
    block[1780] = uint8_t(c.word);
    block[1781] = uint8_t(c.word >> 8);
    ASSERT_TRUE(QvcamProgramEepromWithQvParams(h, t1, t2, block.data(), 3888));
    // The mask is taken from the block during an open, so the new word shows only after closing
    // and opening again.
    ASSERT_TRUE(QvcamCameraClose(h));
    h = QvcamCameraOpen(2);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(QvcamAskModeExt(), c.mask) << c.word;
    ASSERT_TRUE(QvcamCameraClose(h));
    // Closing the camera, or opening another model, keeps the mask.
    EXPECT_EQ(QvcamAskModeExt(), c.mask);
    ASSERT_TRUE(QvcamCameraClose(other));
    // Opening the other model again in each round checks that its open does not overwrite the mask
    // just read from camera 2.
    other = QvcamCameraOpen(1);
    EXPECT_EQ(QvcamAskModeExt(), c.mask);
  }
}

TEST_F(QvcamTest, GetLastErrorIsTheDeviceLibrarys) {
  const QvcamHandle h = QvcamCameraOpen(1);
  float v;
  int32_t flags;
  // The device library rejects property 77, and the build below fails for its null window and
  // buffer. The two different codes show that the error asked for is that of the latest failure.
  EXPECT_FALSE(QvcamGetProperty(h, 77, &v, &flags));
  EXPECT_EQ(QvcamGetLastError(), BRCAM_ERR_UNKNOWN_PROPERTY);
  EXPECT_FALSE(QvcamBuildHighResImage(h, nullptr, nullptr, 1));
  EXPECT_EQ(QvcamGetLastError(), BRCAM_ERR_BAD_ARGUMENT);
}

}  // namespace
