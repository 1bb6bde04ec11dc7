// The camera binding against a stand-in library beside this test program:
// loading once by name, exports looked up by name, the binding's own logic
// (handle 0, exposure snapping, id remapping, even windows, error texts) and
// its call log.
#include <cmath>
#include <type_traits>

#include "tests/viewer/camera/Fakeqvcamapi.h"
#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Unitapplicationinfo.h"

// The camera library's own declarations, kept apart from the binding's records.
namespace camlib_abi {
#include "camlib/qvcamapi.h"
}  // namespace camlib_abi

namespace {

// The static_asserts stop the build on a mismatch, so just the default values at the end are
// checked at run time. The namespace camlib_abi lets two sets of declarations with the same names
// live in one file.
TEST(BindingRecords, LayoutsMatchTheCameraLibrary) {
  static_assert(sizeof(QvcamHandle) == sizeof(camlib_abi::QvcamHandle));
  static_assert(sizeof(QvcamFrameFormat) == sizeof(camlib_abi::QvcamFrameFormat));
  static_assert(offsetof(QvcamFrameFormat, pixelFormat) ==
                offsetof(camlib_abi::QvcamFrameFormat, pixelFormat));
  static_assert(offsetof(QvcamFrameFormat, flagsX) ==
                offsetof(camlib_abi::QvcamFrameFormat, flagsX));
  static_assert(sizeof(QvcamSnapshotSettings) == sizeof(camlib_abi::QvcamSnapshotSettings));
  static_assert(offsetof(QvcamSnapshotSettings, timeout) ==
                offsetof(camlib_abi::QvcamSnapshotSettings, timeout));
  static_assert(offsetof(QvcamSnapshotSettings, reserved) ==
                offsetof(camlib_abi::QvcamSnapshotSettings, reserved));
  static_assert(sizeof(QvcamVersionInfo) == sizeof(camlib_abi::QvcamVersionInfo));
  static_assert(offsetof(QvcamVersionInfo, driver) ==
                offsetof(camlib_abi::QvcamVersionInfo, driver));
  static_assert(sizeof(QvcamConversionParams) == sizeof(camlib_abi::QvcamConversionParams));
  // An export found by name carries no type, so a changed argument list would otherwise show up
  // only as a bad call at run time.
  static_assert(std::is_same_v<camlib_abi::PFN_QvcamFpgaWrite, BOOL (*)(ULONG, ULONG, ULONG)>);
  // A zeroed record reads as the library's defaults where the binding gives them.
  const QvcamFrameFormat format;
  EXPECT_EQ(format.subSampleX, 1);
  EXPECT_EQ(QvcamConversionParams{}.correctionMatrix, -1);
}

class BindingTest : public ViewerFixture {
 protected:
  // The order matters: CreateForms makes WrapBrcam, loading fills CameraLibraryModule, and then
  // the state block can be looked up in that module. The block is set back to its defaults because
  // the library can still be loaded from an earlier test, and the memo is cleared last to drop
  // what loading logged.
  void SetUp() override {
    ViewerFixture::SetUp();
    CreateForms();
    ASSERT_TRUE(WrapBrcam->LoadCameraLibrary());
    // The lookup goes through the module the binding itself loaded, so the test and the binding
    // share one state object.
    auto block = reinterpret_cast<FakeQvcamState* (*)()>(
        GetProcAddress(CameraLibraryModule, "FakeQvcamStateBlock"));
    ASSERT_NE(block, nullptr);
    fake = block();
    *fake = FakeQvcamState{};
    WrapBrcam->Memo1->Clear();
  }
  std::vector<std::string> Log() const { return WrapBrcam->Memo1->Lines(); }
  FakeQvcamState* fake = nullptr;
};

// One half period is 1000 / (2 * frequency) ms, so 10 ms at 50 Hz. There 23 is 2.3 periods and
// goes to 20, 25 is 2.5 and rounds up to 30, while 3 and 0 are raised to one whole period. At 60
// Hz, 20 / 8.333 = 2.4 gives two periods, 16.667. The frequencies 0 and 55 pass the value through.
TEST(BindingLogic, ExposureSnapsToMainsHalfPeriods) {
  const struct {
    int frequency;
    float in;
    float out;
  } cases[] = {{50, 3, 10},
               {50, 23, 20},
               {50, 25, 30},
               {50, 0, 10},
               {50, 27, 30},
               {60, 20, 1000.0f / 120 * 2},
               {60, 1, 1000.0f / 120},
               {0, 27, 27},
               {0, 3, 3},
               {55, 3, 3}};
  // Compared with a tolerance because 1000 / 120 has no exact float value.
  for (const auto& c : cases)
    EXPECT_NEAR(SnapExposureToMains(c.in, c.frequency), c.out, 1e-4)
        << c.frequency << " Hz, " << c.in << " ms";
}

// The ids 162 to 165 move up by 16, 394 and 437 both join 181, and 230 becomes 186. An id that is
// already a target, such as 179, stays as it is, and so do 0 and 0x1A0.
TEST(BindingLogic, VariantIdsAreRemapped) {
  const std::pair<ULONG, ULONG> cases[] = {{162, 178}, {163, 179}, {164, 180},    {165, 181},
                                           {394, 181}, {437, 181}, {230, 186},    {160, 160},
                                           {179, 179}, {0, 0},     {0x1A0, 0x1A0}};
  for (auto [raw, mapped] : cases) EXPECT_EQ(RemapCameraId(raw), mapped) << raw;
}

// The flag comes back false for codes 48 and 19 and true for 7 and 42; a caller that wants the
// text alone may pass null. The cancel text stands without its code, while the other texts checked
// here end with it in brackets.
TEST(BindingLogic, ErrorTexts) {
  bool show = false;
  EXPECT_EQ(LastErrorText(48, &show), "Capture was canceled by user!");
  EXPECT_FALSE(show);
  EXPECT_EQ(LastErrorText(19, &show), "Error: Timeout! [19]");
  EXPECT_FALSE(show);
  EXPECT_EQ(LastErrorText(7, &show), "Error: Unknown [7]");
  EXPECT_TRUE(show);
  EXPECT_EQ(LastErrorText(42, &show),
            "Error: Capture failed!\nReason probably not enough CPU resources. [42]");
  EXPECT_TRUE(show);
  EXPECT_EQ(LastErrorText(66, nullptr),
            "Error: The position is too light to perform white balance! [66]");
  EXPECT_EQ(LastErrorText(43, nullptr), "Error: An Error occured in module qv.dll! [43]");
}

// A version word is read byte by byte from the top, each byte in decimal: 0xFF000A00 gives 255, 0,
// 10, 0. HexText pads nothing, so 0 is a single digit, and ULONG(-1) giving eight digits also
// shows that ULONG has 32 bits.
TEST(BindingLogic, VersionWordsAndHex) {
  EXPECT_EQ(VersionWordToText(0x01020304), "1.2.3.4");
  EXPECT_EQ(VersionWordToText(0xFF000A00), "255.0.10.0");
  EXPECT_EQ(HexText(0), "0");
  EXPECT_EQ(HexText(1), "1");
  EXPECT_EQ(HexText(ULONG(-1)), "FFFFFFFF");
}

TEST_F(BindingTest, LibraryIsLoadedOnceAndKept) {
  const HMODULE module = CameraLibraryModule;
  // Debug Print is switched on first, so that a second load would leave a line in the log that the
  // empty check below would catch.
  WrapBrcam->SetDebugPrint(true);
  EXPECT_EQ(WrapBrcam->NumCameras(), 1);
  EXPECT_EQ(WrapBrcam->NumCameras(), 1);
  EXPECT_EQ(CameraLibraryModule, module);
  // Loaded before: no "DLL: Loaded......" line now.
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(WrapBrcam->IsLibraryUsable());
}

// Handle 0 stands for CurrentCameraHandle, while a handle such as 0x77 is passed on as given. The
// expected values follow the snapping rule: 23 ms at 50 Hz arrives as 20, and 20 ms at 60 Hz as
// two periods of 8.333 ms.
TEST_F(BindingTest, ExposureReachesTheCameraSnapped) {
  CurrentCameraHandle = 0x51;
  LightFrequency = 50;
  ASSERT_TRUE(WrapBrcam->SetProperty(0, camprop::Exposure, 23.0f, camprop::FlagAuto));
  EXPECT_EQ(fake->lastHandle, 0x51u);
  EXPECT_FLOAT_EQ(fake->lastValue, 20.0f);
  EXPECT_EQ(fake->lastFlags, camprop::FlagAuto);
  // Other properties are never changed.
  ASSERT_TRUE(WrapBrcam->SetProperty(0, camprop::Gain, 3.0f, 0));
  EXPECT_FLOAT_EQ(fake->lastValue, 3.0f);
  LightFrequency = 60;
  ASSERT_TRUE(WrapBrcam->SetProperty(0x77, camprop::Exposure, 20.0f, 0));
  EXPECT_EQ(fake->lastHandle, 0x77u);
  EXPECT_NEAR(fake->lastValue, 16.666666f, 1e-4);
  // Frequency 0 switches the snapping off, so 3 ms arrives unchanged instead of being raised to a
  // half period.
  LightFrequency = 0;
  ASSERT_TRUE(WrapBrcam->SetProperty(0, camprop::Exposure, 3.0f, 0));
  EXPECT_FLOAT_EQ(fake->lastValue, 3.0f);
}

// With neither an explicit nor a current handle, the binding has to return before it reaches the
// library. The call count proves this, since the fake counts each camera export whatever it
// answers.
TEST_F(BindingTest, HandleZeroWithoutCameraCallsNothing) {
  CurrentCameraHandle = 0;
  float value = 0;
  LONG flags = 0;
  EXPECT_FALSE(WrapBrcam->GetProperty(0, camprop::Gain, &value, &flags));
  EXPECT_FALSE(WrapBrcam->SetProperty(0, camprop::Exposure, 10.0f, 0));
  EXPECT_FALSE(WrapBrcam->OneShotAutoWhiteBalance(0, 0, 0, 10, 10));
  EXPECT_FALSE(WrapBrcam->FpgaWrite(0, 2, 1));
  WrapBrcam->CameraClose(0);
  EXPECT_EQ(fake->calls, 0);
  EXPECT_TRUE(Log().empty());
}

// The closed handle 0x99 differs from the current 0x51 on purpose: the current one is reset to 0
// all the same. Code that closes another handle must therefore expect to lose the current camera.
TEST_F(BindingTest, CloseOfAnExplicitHandleClearsTheCurrentCamera) {
  CurrentCameraHandle = 0x51;
  WrapBrcam->CameraClose(0x99);
  EXPECT_EQ(fake->lastHandle, 0x99u);
  EXPECT_EQ(CurrentCameraHandle, 0u);
  EXPECT_EQ(Log(), std::vector<std::string>{"QvcamCameraClose = 1"});
}

// Each of the four values loses its lowest bit, position and size alike: 101, 51, 33, 17 become
// 100, 50, 32, 16. Both white-balance calls do this.
TEST_F(BindingTest, MeasuringWindowsAreRoundedDownToEvenValues) {
  CurrentCameraHandle = 0x51;
  ASSERT_TRUE(WrapBrcam->OneShotAutoWhiteBalance(0, 101, 51, 33, 17));
  EXPECT_EQ(std::vector<std::uint32_t>(fake->window, fake->window + 4),
            (std::vector<std::uint32_t>{100, 50, 32, 16}));
  ASSERT_TRUE(WrapBrcam->OneShotAutoWhiteBalanceEx(0, 1.0f, 1.0f, 7, 9, 11, 13));
  EXPECT_EQ(std::vector<std::uint32_t>(fake->window, fake->window + 4),
            (std::vector<std::uint32_t>{6, 8, 10, 12}));
  // The exposure window is passed as it is.
  ASSERT_TRUE(WrapBrcam->OneShotAutoExposure(0, 200, 101, 51, 33, 17));
  EXPECT_EQ(fake->lastByte, 200);
  EXPECT_EQ(fake->window[0], 101u);
}

// GetCameraId gives the remapped id, 394 as 181, while the flag is read from the raw one. 0x1A0
// and 0xA0 differ in the bit 0x100 alone, so that bit decides the flag.
TEST_F(BindingTest, CameraIdIsRemappedAndTheFlagReadRaw) {
  ULONG id = 0;
  fake->rawId = 394;
  EXPECT_TRUE(WrapBrcam->GetCameraId(0x51, &id));
  EXPECT_EQ(id, 181u);
  fake->rawId = 163;
  EXPECT_TRUE(WrapBrcam->GetCameraId(0x51, &id));
  EXPECT_EQ(id, 179u);
  // A failed call still remaps what the variable holds.
  fake->getIdResult = 0;
  // The fake stores 164 although it answers 0, and the caller still finds 180 in the variable, so
  // the result has to be checked before the id is used.
  fake->rawId = 164;
  EXPECT_FALSE(WrapBrcam->GetCameraId(0x51, &id));
  EXPECT_EQ(id, 180u);
  fake->rawId = 0x1A0;
  EXPECT_TRUE(WrapBrcam->GetCameraIdFlag(0x51));
  fake->rawId = 0xA0;
  EXPECT_FALSE(WrapBrcam->GetCameraIdFlag(0x51));
}

// Handle 0 from QvcamCameraOpen makes the binding try QvcamCameraOpenExt, which the fake does not
// export. The result is one message box, a returned handle of 0 and no current camera.
TEST_F(BindingTest, FailedOpenFallsBackAndReportsAMissingExport) {
  fake->openHandle = 0;
  EXPECT_EQ(WrapBrcam->CameraOpen(1), 0u);
  EXPECT_EQ(CurrentCameraHandle, 0u);
  const auto messages = vcl::RecordedMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "'QvcamCameraOpenExt' not found!");
  EXPECT_EQ(messages[0].caption, " QvxView ");
  EXPECT_EQ(messages[0].flags, vcl::MB_ICONERROR);
  // Reported at every use; with Debug Print as a log line instead.
  WrapBrcam->SetDebugPrint(true);
  // QvcamAskModeExt is not exported either. The box count staying at 1 shows that the log line
  // replaces the box rather than joining it.
  EXPECT_EQ(WrapBrcam->AskModeExt(), 0u);
  EXPECT_EQ(Log(), std::vector<std::string>{"DLL: \"QvcamAskModeExt\" not found!"});
  EXPECT_EQ(vcl::RecordedMessages().size(), 1u);
}

TEST_F(BindingTest, OpenStoresTheCurrentCamera) {
  EXPECT_EQ(WrapBrcam->CameraOpen(1), 0x51u);
  EXPECT_EQ(CurrentCameraHandle, 0x51u);
  EXPECT_TRUE(vcl::RecordedMessages().empty());
}

// Two failed calls without Debug Print leave a single line. With it, each call logs its name and
// result first, and a failure line follows directly after the call it belongs to.
TEST_F(BindingTest, CallLogFollowsDebugPrint) {
  fake->boolResult = 0;
  EXPECT_FALSE(WrapBrcam->CameraReset(0x51));
  EXPECT_FALSE(WrapBrcam->SetFormat(0x51, nullptr, 12.0f));
  // Without Debug Print only the lines that are always written.
  EXPECT_EQ(Log(), std::vector<std::string>{"> FAILED"});
  WrapBrcam->Memo1->Clear();
  WrapBrcam->SetDebugPrint(true);
  EXPECT_FALSE(WrapBrcam->CameraReset(0x51));
  fake->boolResult = 1;
  EXPECT_TRUE(WrapBrcam->SetFormat(0x51, nullptr, 12.0f));
  // A callback id of -1 counts as failure, and ids are logged in hexadecimal, so it reads
  // FFFFFFFF.
  fake->callbackId = -1;
  EXPECT_EQ(WrapBrcam->AddStreamingCallback(0x51, nullptr, nullptr), -1);
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"QvcamCameraReset = 0", "> FAILED", "QvcamSetFormat = 1",
                                      "QvcamAddStreamingCallback = FFFFFFFF", "> FAILED"}));
}

TEST_F(BindingTest, LastErrorIsLoggedAndTurnedIntoText) {
  fake->lastError = 19;
  bool show = true;
  int code = 0;
  EXPECT_EQ(WrapBrcam->GetLastErrorText(&show, &code), "Error: Timeout! [19]");
  EXPECT_FALSE(show);
  EXPECT_EQ(code, 19);
  EXPECT_EQ(Log(), std::vector<std::string>{"> BrcamGetLastError() = 19"});
  // Code 0 adds no line: the one still counted is from the call with code 19.
  fake->lastError = 0;
  EXPECT_EQ(WrapBrcam->GetLastError(), 0u);
  EXPECT_EQ(Log().size(), 1u);
}

TEST_F(BindingTest, VersionQueryRewritesTheCameraMemo) {
  CurrentCameraHandle = 0x51;
  FormApplicationInfo->MemoCameraInfo->Add("old line");
  QvcamVersionInfo info;
  ASSERT_TRUE(WrapBrcam->QueryVersion(0, &info));
  EXPECT_EQ(info.serialNumber, 16000001u);
  EXPECT_EQ(FormApplicationInfo->MemoCameraInfo->Lines(),
            (std::vector<std::string>{
                "Camera SN: 16000001  [00F42401]", "Driver   : 16842754  [1.1.0.2]",
                "API      : 16778755  [1.0.6.3]", "FPGA     : 33882272  [2.5.0.160]",
                "Firmware : 16908291  [1.2.0.3]"}));
  // A failed query leaves the memo as it was.
  fake->boolResult = 0;
  // The fake fills the record even now, so it is the result that keeps the memo from being
  // rewritten.
  EXPECT_FALSE(WrapBrcam->QueryVersion(0, &info));
  EXPECT_EQ(FormApplicationInfo->MemoCameraInfo->LineCount(), 5);
}

// The -1 filling shows which elements were written. A request for 4 leaves rates[4] alone; a
// request for 8 reaches the library as 5, so the binding itself limits the count and rates[5]
// stays -1.
TEST_F(BindingTest, FrameRatesAreCopiedUpToFive) {
  float rates[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_TRUE(WrapBrcam->EnumAvailableFrameRates(0x51, 4, rates));
  EXPECT_EQ(fake->lastCount, 4u);
  EXPECT_FLOAT_EQ(rates[3], 3.75f);
  EXPECT_FLOAT_EQ(rates[4], -1);
  EXPECT_TRUE(WrapBrcam->EnumAvailableFrameRates(0x51, 8, rates));
  EXPECT_EQ(fake->lastCount, 5u);
  EXPECT_FLOAT_EQ(rates[4], 1.875f);
  EXPECT_FLOAT_EQ(rates[5], -1);
}

TEST_F(BindingTest, CameraReportWithoutCamera) {
  CurrentCameraHandle = 0;
  CameraModelId = 0;
  const std::string report = FormMain->CameraInformationText();
  const std::string dashes(67, '-');
  // rfind with position 0 can match at the start alone, so this tests a prefix. The report
  // separates its lines with the text %0A and must hold no real line break, as the last check
  // confirms.
  EXPECT_EQ(
      report.rfind("%0A" + dashes + "%0ACamera information:%0A  Camera is not connected now...", 0),
      0u);
  EXPECT_NE(report.find("%0A  qv : ?"), std::string::npos);
  EXPECT_NE(report.find("%0A  Camera is Unknown%0A  USB is standard"), std::string::npos);
  EXPECT_NE(report.find("%0ASystem:%0A  "), std::string::npos);
  EXPECT_EQ(report.find('\n'), std::string::npos);
}

TEST_F(BindingTest, CameraReportWithCamera) {
  CurrentCameraHandle = 0x51;
  CameraModelId = 160;
  // The raw id is set apart from the model id 160: the report prints it unmapped as 0x1A0, while
  // the model name is the one that belongs to 160.
  fake->rawId = 0x1A0;
  fake->propertyValue = 1;  // colour
  const std::string report = FormMain->CameraInformationText();
  EXPECT_NE(report.find("%0A  Serial number : 16000001%0A  Driver : 1.1.0.2%0A  API : "
                        "1.0.6.3%0A  FPGA : 2.5.0.160%0A  Firmware : 1.2.0.3%0A  GUI SW : "
                        "1.11%0A  CameraId : 0x1A0"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("%0A  Camera is Zenthe X%0A  USB is fast"), std::string::npos);
}

TEST_F(BindingTest, ModelNamesAndSnapshotModels) {
  EXPECT_EQ(FormMain->CameraModelName(160, false), "Zenthe X");
  EXPECT_EQ(FormMain->CameraModelName(999, false), "Unknown");
  EXPECT_EQ(FormMain->CameraModelName(0, false), "Unknown");
  EXPECT_EQ(FormMain->CameraModelName(439, false), "QV 450");
  // The monochrome mark needs an open camera whose colour format reads 0.
  CurrentCameraHandle = 0;
  EXPECT_EQ(FormMain->CameraModelName(178, true), "QV 250");
  CurrentCameraHandle = 0x51;
  // The colour format is read from the camera at each naming: 0 adds the M, but a read that fails
  // adds nothing, even though the fake still delivers 0.
  fake->propertyValue = 0;
  EXPECT_EQ(FormMain->CameraModelName(178, true), "QV 250M");
  EXPECT_EQ(fake->lastProperty, camprop::ColorFormat);
  fake->boolResult = 0;
  EXPECT_EQ(FormMain->CameraModelName(178, true), "QV 250");

  EXPECT_FALSE(FormMain->HasSnapshotMode(179));
  EXPECT_TRUE(FormMain->HasSnapshotMode(180));
  // Model id 0 means the current CameraModelId, so the answer for 0 changes from true with 423 to
  // false with 160.
  CameraModelId = 423;
  EXPECT_TRUE(FormMain->HasSnapshotMode(0));
  CameraModelId = 160;
  EXPECT_FALSE(FormMain->HasSnapshotMode(0));
}

// Without a camera the serial number is 0 and the memo is not touched. With one, the number comes
// from the version record, as in QueryVersion.
TEST_F(BindingTest, SerialNumberWithoutCameraLeavesTheMemo) {
  CurrentCameraHandle = 0;
  FormApplicationInfo->MemoCameraInfo->Add("kept");
  EXPECT_EQ(FormMain->CameraSerialNumber(), 0u);
  EXPECT_EQ(FormApplicationInfo->MemoCameraInfo->Lines(), std::vector<std::string>{"kept"});
  CurrentCameraHandle = 0x51;
  EXPECT_EQ(FormMain->CameraSerialNumber(), 16000001u);
}

// Three passes over the same call, each starting from what the last one left: no camera, a camera
// whose reset fails, then one whose reset works. The close and the restart of the timer depend on
// the reset, so a failure must leave the handle usable.
TEST_F(BindingTest, ReconnectStopsResetsClosesAndRestartsTheSequence) {
  TFormRegistry::WriteInteger("ApplicatiomsRunning", 1);
  // No camera: only the running mark is cleared.
  CurrentCameraHandle = 0;
  FormMain->ReconnectCamera();
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("ApplicatiomsRunning", -1), 0);
  EXPECT_EQ(fake->calls, 0);
  EXPECT_FALSE(FormMain->TimerWhenEverythingRuns->isActive());
  // A reset that fails leaves the camera open and the timer off.
  CurrentCameraHandle = 0x51;
  fake->boolResult = 0;
  FormMain->ReconnectCamera();
  EXPECT_EQ(CurrentCameraHandle, 0x51u);
  EXPECT_EQ(fake->closeCalls, 0);
  EXPECT_FALSE(FormMain->TimerWhenEverythingRuns->isActive());
  fake->boolResult = 1;
  // The buffer address is kept to show that a reconnect does not allocate the image buffer anew;
  // code that holds the pointer relies on that.
  const BYTE* buffer = HighResImageBuffer;
  FormMain->ReconnectCamera();
  EXPECT_EQ(CurrentCameraHandle, 0u);
  EXPECT_EQ(fake->closeCalls, 1);
  EXPECT_TRUE(FormMain->TimerWhenEverythingRuns->isActive());
  EXPECT_EQ(HighResImageBuffer, buffer);
}

}  // namespace
