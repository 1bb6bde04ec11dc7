// Pure logic of the sensor-shift service windows: no camera, no window.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "sensorshift/EepromImage.h"
#include "sensorshift/Extended80.h"
#include "viewer/camera/Unitwrapqvdll.h"
#include "viewer/service/Calibrationimage.h"
#include "viewer/service/Unitcameraserialno.h"
#include "viewer/service/Uniteeprom.h"
#include "viewer/service/Unitlowlevelregisterstuff.h"

namespace ss = sensorshift;
namespace cal = sensorshift::calib;

namespace {

// Feeds fixed inputs to the pure helpers behind the service windows and compares the exact numbers
// and texts they return. The fixture sets the C numeric locale before each test, because the
// expected texts contain decimal points. ReportImage builds the filled calibration record that the
// report, backup and restore tests start from, each changing its own copy. The backup test also
// works on disk, in a temporary folder of its own. The flicker and embedded-record tests build
// their pixel buffers with Uniform, three bytes per pixel.
class ServiceUnits : public ::testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_NUMERIC, "C"); }
};

// ---- EEPROM window -----------------------------------------------------------------------

TEST_F(ServiceUnits, EditNumbersAndDelays) {
  // The second argument is the fallback for text that is not a whole number. Surrounding spaces
  // are accepted, but "12a" gives -100 rather than 12, so a partly numeric text is rejected
  // entirely.
  EXPECT_EQ(EditInteger("170", 0), 170);
  EXPECT_EQ(EditInteger(" -100 ", 0), -100);
  EXPECT_EQ(EditInteger("", 70), 70);
  EXPECT_EQ(EditInteger("12a", -100), -100);
  EXPECT_EQ(EditInteger("1.5", 3), 3);
  // D0 and D01 keep 16 bits and stop at 31,250.
  EXPECT_EQ(LimitDelay(40000), 31250);
  EXPECT_EQ(LimitDelay(31250), 31250);
  EXPECT_EQ(LimitDelay(300), 300);
  // A negative delay ends at the upper stop, not at zero: the low 16 bits of -5 are 65,531, which
  // lies above 31,250.
  EXPECT_EQ(LimitDelay(-5), 31250);
  // One count of D0 is 0.05 ms, so 300 counts read 15 ms; D01 below uses a different step.
  EXPECT_EQ(DelayD0LabelText(300), "D0=15ms (x2)");
}

// D01 in milliseconds in the plain general format, all its digits.
TEST_F(ServiceUnits, DelayD01Label) {
  // One count of D01 is 0.016 ms: 12,345 x 0.016 = 197.52. Trailing zeros are dropped, yet 10,001
  // must still show 160.016, so rounding to fewer than six significant digits would fail here.
  const struct {
    std::uint16_t value;
    const char* text;
  } cases[] = {
      {0, "D01=0ms"},          {1, "D01=0.016ms"},        {3, "D01=0.048ms"},
      {7, "D01=0.112ms"},      {625, "D01=10ms"},         {9999, "D01=159.984ms"},
      {10000, "D01=160ms"},    {10001, "D01=160.016ms"},  {12345, "D01=197.52ms"},
      {31249, "D01=499.984ms"}, {31250, "D01=500ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(DelayD01LabelText(c.value), c.text) << c.value;
}

TEST_F(ServiceUnits, GridCellsRoundTripThroughRows) {
  // The cells do not follow the field order of the row: the first two fields, 10000 and 300, come
  // last and swapped. Six different values make any mix-up between columns visible.
  const ss::PwmTableRow row{10000, 300, 1050, 7, 1000, 65535};
  const std::vector<std::string> cells = RowCells(row);
  EXPECT_EQ(cells, (std::vector<std::string>{"1050", "7", "1000", "65535", "300", "10000"}));
  EXPECT_EQ(CellsToRow(cells), row);
  // Text that is not a number is 0; numbers keep 16 bits.
  const ss::PwmTableRow typed = CellsToRow({"abc", "70000", "", "-1", "5"});
  // 70000 becomes 70000 - 65536 = 4464 and -1 becomes 65535. Only five cells were passed, so the
  // missing sixth, which feeds the first field, also counts as 0.
  EXPECT_EQ(typed, (ss::PwmTableRow{0, 5, 0, std::uint16_t(70000), 0, 65535}));
  // The first cell is six hex digits, the second four hex digits ('u' is 0x75) and the third is
  // decimal.
  EXPECT_EQ(DescriptorCells({0x21, 'u', 196}),
            (std::vector<std::string>{"000021", "0075", "196"}));
}

TEST_F(ServiceUnits, MovementDirectionsAndTheirTexts) {
  struct Case {
    std::uint16_t x[3];
    std::uint16_t y[3];
    int flags;
  };
  // Bit 1 reports X and bit 2 reports Y. The cases fit X being compared between rows 0 and 1, and
  // Y between rows 0 and 2: the last case has X falling from row 1 to row 2 and still expects 0.
  const Case cases[] = {
      {{100, 0, 100}, {0, 0, 100}, 1},   // X decreasing, Y increasing
      {{0, 100, 0}, {100, 100, 0}, 2},   // Y decreasing
      {{100, 0, 100}, {100, 0, 0}, 3},   // both
      {{50, 50, 50}, {50, 50, 50}, 0},   // equal values count as increasing
      {{0, 100, 0}, {0, 0, 100}, 0},
  };
  for (const Case& c : cases) {
    ss::EepromImage image;
    for (int r = 0; r < 3; ++r) {
      ss::PwmTableRow row;
      row.x1 = c.x[r];
      row.y1 = c.y[r];
      image.setRow(r, row);
    }
    EXPECT_EQ(MovementDirectionFlags(image), c.flags) << c.x[0] << "," << c.y[0];
  }
  EXPECT_EQ(ScrutinizeLines(1), (std::vector<std::string>{"EEPROM Scrutinize ....",
                                                          "  PWMX is Decreasing",
                                                          "  PWMY is Increasing"}));
  const std::string tail =
      "\n\nIMPORTANT:\nIt is highly recommended that you backup\nthe camera calibration data "
      "before\nrunning the optimization.\n\nRun optimization now?";
  EXPECT_EQ(MovementSchemeQuestion(1), "Horizontal movement scheme can be optimized." + tail);
  EXPECT_EQ(MovementSchemeQuestion(2), "Vertical movement scheme can be optimized." + tail);
  EXPECT_EQ(MovementSchemeQuestion(3),
            "Movement scheme can be optimized.Horizontal movement scheme can be "
            "optimized.Vertical movement scheme can be optimized." +
                tail);
}

// A calibration record with known values.
ss::EepromImage ReportImage() {
  ss::EepromImage image;
  image.setCalibrationDate("14.05.2008 09:12:33");
  // Five characters are copied so that the terminating null of "1.11" goes into the record too.
  std::copy_n("1.11", 5, image.bytes.begin() + cal::SwVersion);
  image.setF32(cal::QX, 0.99876f);
  image.setF32(cal::QY, -1.0f);
  // The small coefficients exercise rounding to five decimals in the report: -0.000126 prints as
  // -0.00013 and 1.5e-7 as 0.00000.
  const double pfx[5] = {-12.5, 0.25, -0.000126, 1.5e-7, 0};
  image.setPfx(pfx);
  image.setF64(cal::LmsXSlope, 0.08);
  image.setF64(cal::LmsXIntercept, -3.25);
  // With a slope of zero the expected report has no factor line after LMS Y, while the X slope of
  // 0.08 is followed by a CFX line.
  image.setF64(cal::LmsYSlope, 0.0);
  image.setI16(cal::CX2Y, 1200);
  image.setI16(cal::CY2X, -35);
  // These two are converted before printing, unlike CX2Y and CY2X: 7 and -7 must read 116 and
  // -116, so the result is cut symmetrically about zero.
  image.setI16(cal::EX2Y, 7);
  image.setI16(cal::EY2X, -7);
  image.setI16(cal::MBX, 50);
  image.setI16(cal::MBY, 45);
  image.setI16(cal::MAX, 170);
  image.setI16(cal::MAY, 100);
  image.setU16(cal::PwmXMin, 50);
  image.setU16(cal::PwmXMax, 716);
  image.setU16(cal::PwmYMin, 48);
  image.setU16(cal::PwmYMax, 701);
  image.setU16(cal::Valid, 1);
  image.setFastModes(0x001F);
  return image;
}

TEST_F(ServiceUnits, CalibrationReportLines) {
  ss::EepromImage image = ReportImage();
  int next = 0;
  const auto random = [&] { return next++; };
  const std::vector<std::string> lines = CalibrationReportLines(image, 300, 10000, false, random);
  const std::vector<std::string> expected = {
      "Last Camera Calibration : 14.05.2008 09:12:33",
      " SW : 1.11",
      " Q(x:y) : (0.9988:-1.0000)",
      " PFX : -12.50000  0.25000  -0.00013  0.00000  0.00000",
      " PFY : 0.00000  0.00000  0.00000  0.00000  0.00000",
      " LMS X Calibration : 0.08000  -3.25000",
      " CFX = 250.00000",
      " LMS Y Calibration : 0.00000  0.00000",
      " CX2Y = 1200ppm CY2X = -35ppm",
      " EX2Y = 116ppm EY2X = -116ppm",
      " MBX = 50pct MBY = 45pct",
      " MAX = 170pct MAY = 100pct",
      " PWMX = [50..716]",
      " PWMY = [48..701]",
      " Valid = 1",
      " D0  = 15ms (0x012C)",
      " D01 = 160ms (0x2710)",
      " FastModes = 0x001F",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(next, 0);  // no extra lines asked for

  // Extra lines: six values each from the generator; the mask 12,345 is left out.
  image.setFastModes(12345);
  const std::vector<std::string> extra = CalibrationReportLines(image, 300, 10000, true, random);
  // Two lines are added after PFY and the FastModes line is dropped: 18 + 2 - 1 = 19.
  ASSERT_EQ(extra.size(), expected.size() + 1);
  EXPECT_EQ(extra[5], " SSX : 0.00000  1.00000  2.00000  3.00000  4.00000  5.00000");
  EXPECT_EQ(extra[6], " SSY : 6.00000  7.00000  8.00000  9.00000  10.00000  11.00000");
  EXPECT_EQ(extra.back(), " D01 = 160ms (0x2710)");
}

TEST_F(ServiceUnits, ReportCutsAnUnterminatedVersionText) {
  ss::EepromImage image = ReportImage();
  // Eight characters without a null leave the text unterminated, and the report must stop after
  // seven.
  std::copy_n("ABCDEFGH", 8, image.bytes.begin() + cal::SwVersion);
  // No generator is needed as long as the extra lines are switched off.
  const auto lines = CalibrationReportLines(image, 300, 10000, false, nullptr);
  EXPECT_EQ(lines[1], " SW : ABCDEFG");
  // The report receives a modifiable image, so the byte is checked in the image itself after the
  // call, not just in the returned line.
  EXPECT_EQ(image.bytes[1795], 0);
}

TEST_F(ServiceUnits, InformationFileText) {
  const std::vector<std::vector<std::string>> pwm = {{"Idx", "x0"}, {"0", "12"}};
  const std::vector<std::vector<std::string>> desc = {{"Idx", "Cmd"}, {"0", "000001"}};
  const std::string rule(67, '-');
  const std::string with = InformationText("Zenthe X", std::vector<std::string>{"A", " B"},
                                           "camera%0Ainfo", pwm, desc);
  // The report lines come between two rules, "%0A" in the camera text turns into a line break, and
  // each table cell is followed by two spaces, the last in a row included.
  EXPECT_EQ(with, "Zenthe X\r\n" + rule + "\r\nA\r\n B\r\ncamera\r\ninfo\r\n" + rule +
                      "\r\n\r\nPWM Table\r\nIdx  x0  \r\n0  12  \r\n" + rule +
                      "\r\n\r\nDesc Table\r\nIdx  Cmd  \r\n0  000001  \r\n" + rule);
  // Another model: no report, no rule before the camera text.
  const std::string without = InformationText("Other", std::nullopt, "info", pwm, desc);
  // rfind with position 0 can match only at the start, so this checks the beginning of the text
  // and ignores the tables after it.
  EXPECT_EQ(without.rfind("Other\r\ninfo\r\n" + rule, 0), 0u);
}

TEST_F(ServiceUnits, BackupRenameKeepsTheFolderAndIsBounded) {
  // The number is appended to the file stem as two upper-case hex digits, and the extension
  // becomes CFG in capitals.
  EXPECT_EQ(BackupRenameName("/data/cal/eeprom123.cfg", 0), "/data/cal/eeprom12300.CFG");
  EXPECT_EQ(BackupRenameName("eeprom123.cfg", 0x1A), "eeprom1231A.CFG");
  std::set<std::string> existing = {"/d/eeprom123.cfg", "/d/eeprom12300.CFG"};
  auto exists = [&](const std::string& n) { return existing.count(n) > 0; };
  EXPECT_EQ(FreeBackupRenameName("/d/eeprom123.cfg", exists), "/d/eeprom12301.CFG");
  // Two hex digits allow 256 names. Once all are taken the search must end with no name rather
  // than loop or reuse one.
  for (int i = 0; i < 256; ++i) existing.insert(BackupRenameName("/d/eeprom123.cfg", i));
  EXPECT_EQ(FreeBackupRenameName("/d/eeprom123.cfg", exists), std::nullopt);
}

TEST_F(ServiceUnits, BackupFilesAreWrittenWholeOrNotAtAll) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "quenfor-backup-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable string and the
  // folder path is taken from it afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  auto entries = [&] {
    return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  };
  ss::EepromImage image = ReportImage();
  const std::string file = (dir / "eeprom123.cfg").string();
  ASSERT_TRUE(SaveEepromBackupFile(file, image));
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  const auto encoded = ss::EncodeBackupFile(image);
  // The four-iterator form also compares the lengths, and the cast is needed because char may be
  // signed, which would make bytes above 127 differ.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), encoded.begin(), encoded.end(),
                         [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }));
  EXPECT_EQ(entries(), 1);  // no temporary left beside it
  // Saving again replaces the file whole.
  ss::EepromImage other;
  ASSERT_TRUE(SaveEepromBackupFile(file, other));
  // Starting from the first image means the comparison below can succeed only if loading really
  // replaces the contents.
  ss::EepromImage loaded = image;
  EXPECT_EQ(ss::LoadImageFromFile(file, loaded), ss::BackupStatus::Ok);
  EXPECT_EQ(loaded, other);
  // Failures leave nothing: no folder, or a folder in the way of the name.
  EXPECT_FALSE(SaveEepromBackupFile((dir / "no-such-folder" / "x.cfg").string(), image));
  // The folder is given a child because a folder that is not empty cannot be replaced by renaming
  // a file over it.
  fs::create_directories(dir / "taken.cfg" / "inside");
  EXPECT_FALSE(SaveEepromBackupFile((dir / "taken.cfg").string(), image));
  // The two entries are the good backup and the blocking folder, so neither failed save left a
  // temporary file.
  EXPECT_EQ(entries(), 2);
  fs::remove_all(dir);
}

TEST_F(ServiceUnits, RestoredImagesAreChecked) {
  ss::EepromImage image = ReportImage();
  ss::PwmTableRow row;
  row.x1 = 1023;
  row.y1 = 900;
  image.setRow(5, row);
  image.setRow(ss::kPwmRowCount - 1, row);
  // The checksum is stored after the rows are set; the other way round it would no longer fit the
  // data. The value 1023 is the highest one accepted.
  ss::StoreChecksum(image);
  EXPECT_EQ(RestoredImageFault(image), "");

  ss::EepromImage damaged = image;
  damaged.bytes[100] ^= 0x40;
  EXPECT_NE(RestoredImageFault(damaged).find("checksum"), std::string::npos);

  // A final value beyond 1023, in table 2 (which the checksum does not cover).
  ss::EepromImage beyond = image;
  row.y1 = 1024;
  // X keeps its allowed 1023, so the 1024 in Y alone has to cause the fault.
  beyond.setRow(ss::kTable2FirstRow + 3, row);
  EXPECT_EQ(RestoredImageFault(beyond), "Row 199 moves to PWM (1023,1024), beyond 1023.");
}

// ---- FPGA register tool ------------------------------------------------------------------

TEST_F(ServiceUnits, RegisterToolNumbers) {
  EXPECT_EQ(HexEditValue("2B"), 0x2B);
  EXPECT_EQ(HexEditValue("ff"), 0xFF);
  EXPECT_EQ(HexEditValue("zz"), std::nullopt);
  EXPECT_EQ(HexEditValue(""), std::nullopt);
  struct Case {
    int position;
    bool invert;
    int value;
  };
  // The inverted value is 1023 minus the position. A result of 103 is moved to 104, with or
  // without inversion: 1023 - 920 = 103 gives 104, while 102 stays as it is.
  for (const Case& c : {Case{103, false, 104}, Case{0, true, 1023}, Case{1023, true, 0},
                        Case{920, true, 104}, Case{500, true, 523}, Case{102, false, 102}})
    EXPECT_EQ(RegisterPosition(c.position, c.invert), c.value) << c.position << c.invert;
  // The left pair shows the scroll-bar positions in hex, with at least two digits, and the right
  // pair the resulting register values in decimal.
  EXPECT_EQ(PositionLabelText(103, 0, 104, 0), "(0x67,0x00) = (104,0)");
  EXPECT_EQ(PositionLabelText(1023, 5, 0, 5), "(0x3FF,0x05) = (0,5)");
}

// ---- Serial-number confirmation ----------------------------------------------------------

TEST_F(ServiceUnits, SerialNumbersMatch) {
  struct Case {
    const char* typed;
    std::optional<unsigned long> camera;
    bool match;
  };
  // Empty or non-numeric text counts as 0 and so matches a camera whose number is 0. A camera
  // without a number matches nothing, not even "0", and "-1" must not wrap round to 4294967295.
  const Case cases[] = {{"16000001", 16000001ul, true}, {" 16000001 ", 16000001ul, true},
                        {"16000002", 16000001ul, false}, {"", 16000001ul, false},
                        {"", 0ul, true},                 {"abc", 0ul, true},
                        {"0", std::nullopt, false},      {"-1", std::nullopt, false},
                        {"-1", 4294967295ul, false}};
  for (const Case& c : cases) EXPECT_EQ(SerialNumberMatches(c.typed, c.camera), c.match) << c.typed;
}

// ---- Calibration-image check -------------------------------------------------------------

std::vector<std::uint8_t> Uniform(int w, int h, std::uint8_t v) {
  return std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h) * 3, v);
}

TEST_F(ServiceUnits, FlickerOfUniformAndStripedImages) {
  const auto grey = Uniform(800, 600, 128);
  const FlickerFigures flat = MeasureFlicker(grey.data(), 800, 600);
  EXPECT_TRUE(flat.measured);
  EXPECT_EQ(flat.horz, 0u);
  EXPECT_EQ(flat.vert, 0u);
  EXPECT_TRUE(FlickerPasses(flat, 19));

  // Columns alternating black and white in every channel: inner width 736.
  auto striped = Uniform(800, 600, 0);
  for (int y = 0; y < 600; ++y)
    for (int x = 1; x < 800; x += 2)
      for (int c = 0; c < 3; ++c) striped[(std::size_t(y) * 800 + std::size_t(x)) * 3 + std::size_t(c)] = 255;
  const FlickerFigures f = MeasureFlicker(striped.data(), 800, 600);
  // Neighbouring columns differ by 255 in each channel, and the total is 3 x 255 = 765. Every
  // column is constant from top to bottom, so the vertical figures stay 0.
  EXPECT_EQ(f.horizontal[0], 255u);
  EXPECT_EQ(f.horizontal[1], 255u);
  EXPECT_EQ(f.horizontal[2], 255u);
  EXPECT_EQ(f.horz, 765u);
  EXPECT_EQ(f.vert, 0u);
  EXPECT_FALSE(FlickerPasses(f, 19));
  EXPECT_EQ(FlickerLineQX(f, 19), " Image QX is 255+255+255, limit 19");
  EXPECT_EQ(FlickerLineQY(f, 19), " Image QY is 0+0+0, limit 19");
  EXPECT_EQ(FlickerStatusText(f, false, 800, 600),
            "NOT OK!\nIt is recommended that the camera is inspected and repaired.");
}

TEST_F(ServiceUnits, VerticalFlickerWeighsRedAndBlue) {
  // Rows alternating in red only (B, G, R order): 255 x 8 / 10 = 204.
  auto rows = Uniform(200, 100, 0);
  for (int y = 1; y < 100; y += 2)
    for (int x = 0; x < 200; ++x) rows[(std::size_t(y) * 200 + std::size_t(x)) * 3 + 2] = 255;
  const FlickerFigures f = MeasureFlicker(rows.data(), 200, 100);
  // Red is byte 2 of a pixel but index 0 of the figures, so the figures run in the opposite order
  // to the bytes.
  EXPECT_EQ(f.vertical[0], 204u);
  EXPECT_EQ(f.vertical[1], 0u);
  EXPECT_EQ(f.vert, 204u);
  EXPECT_EQ(f.horz, 0u);
}

TEST_F(ServiceUnits, LimitsAndSmallImages) {
  // The limit grows with the argument, 297 giving 19 and 594 giving twice that, and zero or
  // negative values fall back to 19.
  EXPECT_EQ(FlickerLimit(0), 19u);
  EXPECT_EQ(FlickerLimit(297), 19u);
  EXPECT_EQ(FlickerLimit(594), 38u);
  EXPECT_EQ(FlickerLimit(-5), 19u);
  // No inner region: nothing measured, not passed, and said why.
  for (const auto& [w, h] : {std::pair{64, 600}, std::pair{800, 64}, std::pair{10, 10}}) {
    // A border of 64 pixels in total is taken off each dimension, so a size of 64 in either one
    // leaves nothing to measure.
    const auto image = Uniform(w, h, 128);
    const FlickerFigures f = MeasureFlicker(image.data(), w, h);
    EXPECT_FALSE(f.measured) << w << "x" << h;
    EXPECT_FALSE(FlickerPasses(f, 19));
  }
  // 65 x 65 leaves a single inner pixel and is the smallest size measured. The temporary buffer
  // lives until the end of the full expression, so its pointer stays valid during the call.
  EXPECT_TRUE(MeasureFlicker(Uniform(65, 65, 1).data(), 65, 65).measured);
  EXPECT_EQ(FlickerStatusText(FlickerFigures{}, false, 64, 48),
            "NOT OK!\nThe test image of 64 x 48 pixels is too small to be checked.");
}

TEST_F(ServiceUnits, EmbeddedRecordRoundTrip) {
  auto image = Uniform(200, 100, 77);
  EXPECT_EQ(ReadCalibrationRecord(image.data(), image.size()), std::nullopt);
  EXPECT_EQ(EmbeddedInformationText(std::nullopt), "Image contains no embedded information....");

  // The values are the serial number, the status, the horizontal and vertical figures and the
  // limit, as the text below shows.
  EmbedCalibrationRecord(image.data(), 200, 100, {16000001u, false, 765, 3, 19});
  const auto record = ReadCalibrationRecord(image.data(), image.size());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->serial, 16000001u);
  EXPECT_FALSE(record->ok);
  EXPECT_EQ(EmbeddedInformationText(record),
            "Embedded information:\n  SerialNo : 16000001\n  Status   : Not Ok\n  FlickerHorz : "
            "765\n  FlickerVert : 3\n  Limit       : 19");
  // Bytes 9 ... 11 keep their values; the red square covers columns 31 ... 62 of rows 32 ... 63.
  EXPECT_EQ(image[9], 77);
  auto pixel = [&](int x, int y) { return &image[(std::size_t(y) * 200 + std::size_t(x)) * 3]; };
  // Two opposite corners of the square are checked, then pixels just outside its left, right and
  // lower edges, which must keep 77.
  EXPECT_EQ(pixel(31, 32)[2], 255);
  EXPECT_EQ(pixel(31, 32)[1], 0);
  EXPECT_EQ(pixel(62, 63)[2], 255);
  EXPECT_EQ(pixel(30, 32)[2], 77);
  EXPECT_EQ(pixel(63, 40)[0], 77);
  EXPECT_EQ(pixel(40, 64)[1], 77);

  // A second record overwrites the first, and a good status turns the square green.
  EmbedCalibrationRecord(image.data(), 200, 100, {5, true, 1, 2, 38});
  EXPECT_EQ(pixel(40, 40)[1], 255);
  EXPECT_EQ(pixel(40, 40)[2], 0);
  EXPECT_TRUE(ReadCalibrationRecord(image.data(), image.size())->ok);
  // Too small for the record: nothing written.
  std::vector<std::uint8_t> tiny(21, 9);
  // Seven pixels hold only 21 bytes, so the writer must check the size before touching the buffer.
  EmbedCalibrationRecord(tiny.data(), 7, 1, {5, true, 1, 2, 38});
  EXPECT_EQ(tiny, std::vector<std::uint8_t>(21, 9));
}

// ---- Engineering panels ------------------------------------------------------------------

TEST_F(ServiceUnits, QvCaptureCodeNames) {
  EXPECT_EQ(QvCaptureCodeName(2), "QV_LOW2HIGH_X4");
  EXPECT_EQ(QvCaptureCodeName(39), "QV_LOW2HIGH_IMG16A");
  EXPECT_EQ(QvCaptureCodeName(71), "QV_LOW2HIGH_IMG9B");
  // A code without a name gives an empty text.
  EXPECT_EQ(QvCaptureCodeName(3), "");
}

}  // namespace
