// The camera tool windows' logic without a camera: slider scales, colour
// templates, the colour offset, modes, the gain read-back search, the restore
// rule, the histogram's sampling and profiles and the histogram window's
// curves and axis.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/camera/Camerawindows.h"
#include "viewer/camera/Histogramdata.h"
#include "viewer/camera/Unithistogram.h"
#include "viewer/frame/Unitmain.h"

namespace {

// ---- Floating camera window ------------------------------------------------------------------

TEST(FloatSliderSetupTest, RangesAndDefaultsFromTheCamerasRange) {
  // The camera's minimum, maximum and default come in as floats in its own unit, while the wanted
  // positions are integers in thousandths of it. Brightness -1 .. 1 therefore becomes -1000 ..
  // 1000.
  struct Case {
    FloatSlider slider;
    float min, max, def;
    int model;
    SliderSetup want;
  };
  // Not every row uses all three camera numbers. The gain takes its range from them but not its
  // default: 3 goes in and 1000 is wanted. Gamma ignores all three: 5, 6 and 7 still give 100,
  // 3000 and 1000. In the second contrast row the default of 100000 is kept although it lies
  // beyond the maximum of 2000.
  const Case cases[] = {
      // The contrast ends at 2000 whatever the camera's maximum.
      {FloatSlider::Contrast, 0, 4, 1, 160, {0, 2000, 1000}},
      {FloatSlider::Contrast, 0.5f, 200, 100, 160, {500, 2000, 100000}},
      {FloatSlider::Brightness, -1, 1, 0, 160, {-1000, 1000, 0}},
      // The hue reaches half of the camera's range; its default is not halved.
      {FloatSlider::Hue, -180, 180, 10, 160, {-90000, 90000, 10000}},
      {FloatSlider::Saturation, 0, 2, 1, 160, {0, 2000, 1000}},
      {FloatSlider::Gain, 1, 15, 3, 160, {1000, 15000, 1000}},
      // Model 439 starts at 2.0 and never goes below 1.5.
      {FloatSlider::Gain, 1, 15, 3, HighGainModel, {1500, 15000, 2000}},
      {FloatSlider::Gamma, 5, 6, 7, 160, {100, 3000, 1000}},
  };
  for (const Case& c : cases) {
    const SliderSetup s = FloatSliderSetup(c.slider, c.min, c.max, c.def, c.model);
    EXPECT_EQ(s.minimum, c.want.minimum) << int(c.slider);
    EXPECT_EQ(s.maximum, c.want.maximum) << int(c.slider);
    EXPECT_EQ(s.defaultPosition, c.want.defaultPosition) << int(c.slider);
  }
  // The way back from a position divides by 1000, the same scale as in the table above.
  EXPECT_FLOAT_EQ(SliderValue(1500), 1.5f);
}

TEST(FloatSliderSetupTest, LabelsShowTheValue) {
  // The expected texts contain ".", and the C library takes its decimal separator from this
  // category. The setting holds for the whole process and is not put back afterwards.
  std::setlocale(LC_NUMERIC, "C");
  // The text up to and including the colon stays and everything after it is replaced, so a label
  // that still says NA and one that already shows a number are handled alike.
  EXPECT_EQ(LabelWithValue("Gain : NA", SliderValue(1500)), "Gain :1.500");
  EXPECT_EQ(LabelWithValue("Gamma :0.500", 2.0f), "Gamma :2.000");
  // Plain rounding to three decimals would give -12.346. The label wants -12.350, so the value is
  // rounded more coarsely first and then filled up with a zero.
  EXPECT_EQ(LabelWithValue("Hue : NA", -12.3456f), "Hue :-12.350");
  EXPECT_FLOAT_EQ(GammaCurve(64, 256, 1), 64);
  // With gamma 2 the curve is 256 * (64 / 256)^(1/2) = 256 * 0.5 = 128; with gamma 1 it is the
  // identity, as the line before checks.
  EXPECT_NEAR(GammaCurve(64, 256, 2), 128, 1e-3);
}

// ---- Colour matrix window --------------------------------------------------------------------

TEST(ColorModesTest, ItemsModesAndWhatIsSent) {
  // The index is the item's place in the list and the value is its mode. The order is not
  // numerical, so both conversions are checked against this one table and must change together.
  const int modes[6] = {5, 2, 1, 0, 101, 100};
  for (int item = 0; item < 6; ++item) {
    EXPECT_EQ(ColorModeOfItem(item), modes[item]);
    EXPECT_EQ(ColorItemOfMode(modes[item]), item);
    EXPECT_TRUE(IsKnownColorMode(modes[item]));
  }
  EXPECT_EQ(ColorModeOfItem(6), -1);
  EXPECT_EQ(ColorModeOfItem(-1), -1);
  // Modes 3 and 4 have no item in the list but still count as known in the next check. A caller
  // must therefore be ready for -1 even when the mode is a known one.
  for (int mode : {3, 4, 7, 15, 99, 102, -1}) EXPECT_EQ(ColorItemOfMode(mode), -1) << mode;
  for (int mode : {3, 4}) EXPECT_TRUE(IsKnownColorMode(mode));
  for (int mode : {6, 7, 15, 99, 117, -1}) EXPECT_FALSE(IsKnownColorMode(mode)) << mode;
  // The templates run on the custom matrix; every other mode is sent as it is.
  EXPECT_EQ(ColorModeSent(100), 15);
  EXPECT_EQ(ColorModeSent(101), 15);
  // Mode 15 maps to itself, so converting an already converted mode changes nothing.
  for (int mode : {0, 1, 2, 3, 5, 7, 15}) EXPECT_EQ(ColorModeSent(mode), mode);
}

TEST(ColorOffsetTest, SliderToOffsetAndTheOffsetMatrix) {
  // The middle of the slider is zero and the two ends are a tenth either way: (position - middle)
  // / range * 0.2. Position 750 gives 250 / 1000 * 0.2 = 0.05, and 100 gives -400 / 1000 * 0.2 =
  // -0.08.
  EXPECT_FLOAT_EQ(ColorOffsetAmount(500, 0, 1000), 0.0f);
  EXPECT_FLOAT_EQ(ColorOffsetAmount(1000, 0, 1000), 0.1f);
  EXPECT_FLOAT_EQ(ColorOffsetAmount(0, 0, 1000), -0.1f);
  EXPECT_FLOAT_EQ(ColorOffsetAmount(750, 0, 1000), 0.05f);  // not an integer division
  EXPECT_FLOAT_EQ(ColorOffsetAmount(100, 0, 1000), -0.08f);

  // The matrix is stored row by row, so the first column is at indexes 0, 3 and 6 and the third at
  // 2, 5 and 8. On the identity only the corners 0 and 8 can show the offset.
  const ColorMatrix warm = OffsetColorMatrix(IdentityColorMatrix, IdentityColorMatrix, 0.1f);
  const ColorMatrix want = {1.1f, 0, 0, 0, 1, 0, 0, 0, 0.9f};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(warm[i], want[i]) << i;
  // First column x (1 + x), third x (1 - x) of the base; the middle column is the current one.
  const ColorMatrix base = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The middle column is negative and the outer ones are zero, so a column taken from the wrong
  // matrix shows up at once.
  const ColorMatrix current = {0, -2, 0, 0, -5, 0, 0, -8, 0};
  // A negative amount turns the effect round: 1, 4, 7 shrink by 0.9 to 0.9, 3.6, 6.3 and 3, 6, 9
  // grow by 1.1 to 3.3, 6.6, 9.9.
  const ColorMatrix cool = OffsetColorMatrix(base, current, -0.1f);
  const ColorMatrix coolWant = {0.9f, -2, 3.3f, 3.6f, -5, 6.6f, 6.3f, -8, 9.9f};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(cool[i], coolWant[i], 1e-5) << i;
  EXPECT_EQ(OffsetColorMatrix(base, base, 0), base);
}

TEST(ColorTemplateTest, NamedLampWithCommentsAndMarkers) {
  // The first character of a line decides its kind: ">" starts the name, "/" a comment, and a
  // value stands behind a one-character marker, here a space. A "/" further along cuts off the
  // rest of a value line.
  const std::string text =
      ">Lab lamp\n"
      "/ a comment line\n"
      " 1.5\n"
      " 0\n"
      " 0 / a trailing comment\n"
      " 0\n"
      " 1\n"
      " 0\n"
      " 0\n"
      " 0\n"
      " 1\n"
      " 7\n";  // a tenth value is ignored
  // The second argument is the matrix to start from. The last one asks for the values as well as
  // the name.
  const ColorTemplate t = ParseColorTemplate(text, IdentityColorMatrix, true);
  ASSERT_TRUE(t.valid);
  EXPECT_TRUE(t.named);
  EXPECT_EQ(t.name, "Lab lamp");
  EXPECT_EQ(t.values, 9);
  const ColorMatrix want = {1.5f, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(t.matrix, want);
}

TEST(ColorTemplateTest, MarkersLineEndsAndShortFiles) {
  struct Case {
    const char* text;
    std::vector<float> first;  // the leading coefficients read
    bool named;
    const char* name;
  };
  const Case cases[] = {
      // A value without a marker loses its first character.
      {"12.5\n", {2.5f}, false, ""},
      {"x-0.25\n", {-0.25f}, false, ""},
      {"-0.25\n", {0.25f}, false, ""},
      // Windows line ends, blank lines and a last line without its end.
      {">Halogen lamp\r\n 2\r\n\r\n 3", {2, 3}, true, "Halogen lamp"},
      // The last name line counts; "." is the decimal point, exponents and a sign work.
      {">A\n>B\n +1.25e1\n", {12.5f}, true, "B"},
  };
  // Nines occur in none of the cases, so a coefficient that was wrongly overwritten or reset to
  // the identity can be told from one left alone.
  const ColorMatrix start = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  for (const Case& c : cases) {
    const ColorTemplate t = ParseColorTemplate(c.text, start, true);
    ASSERT_TRUE(t.valid) << c.text;
    EXPECT_EQ(t.named, c.named) << c.text;
    EXPECT_EQ(t.name, c.name) << c.text;
    ASSERT_EQ(t.values, int(c.first.size())) << c.text;
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_FLOAT_EQ(t.matrix[i], c.first[i]);
    // Fewer than nine values leave the rest as they were.
    for (std::size_t i = c.first.size(); i < 9; ++i) EXPECT_FLOAT_EQ(t.matrix[i], 9.0f);
  }
}

TEST(ColorTemplateTest, LongLinesAreReadWhole) {
  // A name and a comment far longer than any read size are one line each.
  const std::string longName(300, 'n');
  // If a line were read in pieces, the tail of the name or the run of nines could pass for further
  // values. The count of exactly two below rules that out.
  const std::string text = ">" + longName + "\n 1.5 /" + std::string(200, '9') + "\n 2\n";
  const ColorTemplate t = ParseColorTemplate(text, IdentityColorMatrix, true);
  ASSERT_TRUE(t.valid);
  EXPECT_EQ(t.name, longName);
  EXPECT_EQ(t.values, 2);
  EXPECT_FLOAT_EQ(t.matrix[0], 1.5f);
  EXPECT_FLOAT_EQ(t.matrix[1], 2.0f);
}

TEST(ColorTemplateTest, ValuesThatAreNotNumbersAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    int line;
    const char* value;
  };
  const Case cases[] = {
      {">Lamp\n 1\n abc\n 1\n", 3, "abc"}, {" 1,5\n", 1, "1,5"},  // only "." is the decimal point
      {"/ c\n 1\n 2 3\n", 3, "2 3"},       {" \n", 1, ""},       {" nan\n", 1, "nan"},
      {" 1.5x / comment\n", 1, "1.5x"},
  };
  for (const Case& c : cases) {
    const ColorTemplate t = ParseColorTemplate(c.text, IdentityColorMatrix, true);
    EXPECT_FALSE(t.valid) << c.text;
    EXPECT_EQ(t.errorLine, c.line) << c.text;
    EXPECT_EQ(t.errorValue, c.value) << c.text;
    EXPECT_EQ(t.matrix, IdentityColorMatrix) << c.text;
  }
  const ColorTemplate bad = ParseColorTemplate(">L\n 1\n zz\n", IdentityColorMatrix, true);
  // The parser does not know the file name, so the caller supplies it; the line and the value come
  // from the failed result.
  EXPECT_EQ(TemplateErrorText("option1.cm.txt", bad),
            "Colour template \"option1.cm.txt\", line 3: 'zz' is not a number.\n"
            "The colour matrix is left as it was.");
  // Reading only the name checks no value.
  const ColorTemplate nameOnly = ParseColorTemplate(">L\n zz\n", IdentityColorMatrix, false);
  EXPECT_TRUE(nameOnly.valid);
  EXPECT_EQ(nameOnly.name, "L");
}

TEST(ColorTemplateTest, ShippedTemplatesAreWholeAndKeepGreyGrey) {
  // The test needs this variable to point at the source tree, and fails when it is unset.
  const char* source = std::getenv("QUENFOR_TEST_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  for (const char* file : {TemplateFile1, TemplateFile2}) {
    // Binary mode hands the line ends to the parser exactly as they are stored.
    std::ifstream in(std::string(source) + "/data/" + file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const ColorTemplate t = ParseColorTemplate(text, IdentityColorMatrix, true);
    ASSERT_TRUE(t.valid) << file;
    EXPECT_TRUE(t.named) << file;
    EXPECT_FALSE(t.name.empty()) << file;
    EXPECT_EQ(t.values, 9) << file;
    // Each row must add up to 1: a grey pixel has three equal channels v, and v * (a + b + c)
    // gives v back only then. The tolerance allows for decimal fractions that a float cannot hold
    // exactly.
    for (int row = 0; row < 3; ++row)
      EXPECT_NEAR(t.matrix[3 * row] + t.matrix[3 * row + 1] + t.matrix[3 * row + 2], 1.0f, 1e-5)
          << file << " row " << row;
  }
}

// ---- Colour gain window ----------------------------------------------------------------------

// A camera whose gains are held in steps of 1/400: the read-back of a written
// value is the nearest step.
struct SteppedGain {
  float value = 0;
  // Keeps every written value in order, so that a test can check which positions were probed as
  // well as which one was kept.
  std::vector<float> writes;
  void Write(float v) {
    writes.push_back(v);
    // For example 1.234 * 400 = 493.6 rounds to 494 and reads back as 1.235, while 1.233 * 400 =
    // 493.2 rounds to 493 and reads back as 1.2325.
    value = std::round(v * 400.0f) / 400.0f;
  }
};

TEST(GainSearchTest, ProbesAroundTheCameraGainAndKeepsTheClosestReadBack) {
  SteppedGain camera;
  // The search knows the camera only through these two calls, one that writes a gain and one that
  // reads it back. Its result is a slider position in thousandths, not a gain.
  const int kept = ClosestGainPosition(
      1.2345f, [&](float v) { camera.Write(v); }, [&] { return camera.value; });
  ASSERT_EQ(camera.writes.size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(camera.writes[std::size_t(i)], (1230 + i) / 1000.0f);
  // 1.234, 1.235 and 1.236 all read back 1.235, the step closest to 1.2345:
  // the earliest of them stays.
  EXPECT_EQ(kept, 1234);

  struct Case {
    float x;
    int first;
    int kept;
    std::size_t probes;
  };
  // The probes reach about four thousandths to either side. A target on a whole position gets
  // eight of them, while 1.2345 lies between two positions and gets nine, 1230 .. 1238. For 1.5,
  // position 1499 gives 599.6 steps, which rounds to 600 and reads back as 1.5.
  const Case cases[] = {
      {1.0f, 996, 999, 8},    // 996 .. 1003; 0.999 is the first to read back 1.0
      {1.5f, 1496, 1499, 8},  // 1496 .. 1503
  };
  for (const Case& c : cases) {
    // A fresh camera for each row, because the number of writes is checked.
    SteppedGain cam;
    EXPECT_EQ(ClosestGainPosition(
                  c.x, [&](float v) { cam.Write(v); }, [&] { return cam.value; }),
              c.kept)
        << c.x;
    EXPECT_EQ(cam.writes.size(), c.probes) << c.x;
    EXPECT_FLOAT_EQ(cam.writes.front(), c.first / 1000.0f) << c.x;
  }
  // No camera: every read gives 0 and the first probe stays.
  EXPECT_EQ(ClosestGainPosition(
                0, [](float) {}, [] { return 0.0f; }),
            -4);
}

TEST(GainSearchTest, DigitalFactorsAndRestoredGains) {
  // The factor of position 1000 lies half a millionth above 1. The loop below checks that going to
  // a factor and back returns the same position.
  EXPECT_DOUBLE_EQ(DigitalFactorOfPosition(1000), 1.0000005);
  for (int p : {500, 999, 1000, 1001, 1234, 2000})
    EXPECT_EQ(DigitalPositionOfFactor(DigitalFactorOfPosition(p)), p);
  EXPECT_EQ(DigitalPositionOfFactor(1.25), 1250);
  struct Case {
    float stored;
    float want;
  };
  // Stored gains below 1 are raised to 1, and so is a NaN, which an ordinary "less than 1" test
  // would let through.
  const Case cases[] = {{0.8f, 1.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.7f, 1.7f}, {NAN, 1.0f}};
  for (const Case& c : cases) EXPECT_EQ(RestoredGain(true, c.stored), c.want) << c.stored;
  // Nothing stored: the camera keeps its own gain.
  EXPECT_FALSE(RestoredGain(false, 2.0f).has_value());
}

// ---- Histogram -------------------------------------------------------------------------------

// A B, G, R image whose pixel (x, y) is (x, y, x + y) modulo 256.
std::vector<BYTE> Ramp(unsigned width, unsigned height) {
  // Three bytes a pixel and no padding between rows, so pixel (x, y) starts at (y * width + x) *
  // 3.
  std::vector<BYTE> image(std::size_t(width) * height * 3);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      BYTE* p = &image[(std::size_t(y) * width + x) * 3];
      p[0] = BYTE(x);
      p[1] = BYTE(y);
      p[2] = BYTE(x + y);
    }
  return image;
}

TEST(HistogramDataTest, SamplesEveryEighthPixelOfEveryEighthRow) {
  struct Case {
    unsigned width, height;
  };
  // 17 x 9 goes one pixel past a multiple of 8 both ways and gives 3 * 2 samples. 1 x 1 still
  // gives one. At 640 x 480 the coordinates pass 255, so the ramp wraps and several columns share
  // a bin.
  for (const Case c : {Case{16, 16}, Case{17, 9}, Case{1, 1}, Case{640, 480}, Case{23, 41}}) {
    const std::vector<BYTE> image = Ramp(c.width, c.height);
    HistogramBins bins;
    SampleHistogram(image.data(), c.width, c.height, bins);
    // The counting below relies on new bins starting at zero.
    HistogramBins want;
    for (unsigned y = 0; y < c.height; y += 8)
      for (unsigned x = 0; x < c.width; x += 8) {
        ++want.blue[x & 0xFF];
        ++want.green[y & 0xFF];
        ++want.red[(x + y) & 0xFF];
      }
    EXPECT_EQ(bins.red, want.red) << c.width << "x" << c.height;
    EXPECT_EQ(bins.green, want.green) << c.width << "x" << c.height;
    EXPECT_EQ(bins.blue, want.blue) << c.width << "x" << c.height;
  }
  // 16 x 16: the pixels (0,0), (8,0), (0,8), (8,8).
  const std::vector<BYTE> image = Ramp(16, 16);
  HistogramBins bins;
  SampleHistogram(image.data(), 16, 16, bins);
  EXPECT_EQ(bins.blue[0], 2u);
  EXPECT_EQ(bins.blue[8], 2u);
  // Red holds x + y, so the four samples are 0, 8, 8 and 16, which is why bin 8 counts two.
  EXPECT_EQ(bins.red[0], 1u);
  EXPECT_EQ(bins.red[8], 2u);
  EXPECT_EQ(bins.red[16], 1u);
}

TEST(HistogramDataTest, ProfilesAlongTheMiddleColumnAndRow) {
  const std::vector<BYTE> image = Ramp(30, 20);
  ColourProfile vertical;
  // One entry per row, taken at column 30 / 2 = 15. The horizontal profile below has one per
  // column, taken at row 20 / 2 = 10. No sum reaches 256, so nothing wraps.
  VerticalProfile(image.data(), 30, 20, vertical);
  ASSERT_EQ(vertical.red.size(), 20u);
  for (unsigned y = 0; y < 20; ++y) {
    EXPECT_EQ(vertical.blue[y], 15);
    EXPECT_EQ(vertical.green[y], y);
    EXPECT_EQ(vertical.red[y], 15 + y);
  }
  ColourProfile horizontal;
  HorizontalProfile(image.data(), 30, 20, horizontal);
  ASSERT_EQ(horizontal.green.size(), 30u);
  for (unsigned x = 0; x < 30; ++x) {
    EXPECT_EQ(horizontal.blue[x], x);
    EXPECT_EQ(horizontal.green[x], 10);
    EXPECT_EQ(horizontal.red[x], x + 10);
  }
  // The profile still holds 30 entries from the call before. An empty image must clear them and
  // must not touch the null pointer.
  HorizontalProfile(nullptr, 0, 0, horizontal);
  EXPECT_TRUE(horizontal.red.empty());
}

class HistogramWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before any widget is built, so this call comes before the
    // form is created.
    TestApplication();
    MonoCamera = false;
    form = new TFormHistogram;
  }
  void TearDown() override {
    delete form;
    // The flag is global and outlives the form, so a test that sets it must not pass it on to the
    // next one.
    MonoCamera = false;
  }
  TFormHistogram* form = nullptr;
};

TEST_F(HistogramWindowTest, UniformImageGivesOnePeakPerColour) {
  std::vector<BYTE> image(std::size_t(64) * 48 * 3);
  for (std::size_t i = 0; i < image.size(); i += 3) {
    image[i] = 10;
    image[i + 1] = 20;
    image[i + 2] = 30;
  }
  // Off: nothing is drawn.
  form->Update(image.data(), 64, 48);
  EXPECT_TRUE(form->ChartHistogram->Series1.values.empty());

  // This goes through the button's own signal and so also checks the connection; some of the other
  // tests call the handler directly.
  form->BitBtnImg->click();
  EXPECT_EQ(form->HistogramMode, 1);
  EXPECT_EQ(form->windowTitle(), "Image Histogram");
  EXPECT_TRUE(form->CheckBoxR->isEnabled());
  form->Update(image.data(), 64, 48);
  // One pixel in eight each way: 64 / 8 = 8 columns and 48 / 8 = 6 rows. The image is uniform, so
  // all 48 samples fall into one bin per colour.
  const double sampled = 8 * 6;
  // The series are held by reference, so the table shows what the last update drew.
  const struct {
    const THistogramChart::TLineSeries& series;
    int peak;
    int colour;
  } curves[] = {{form->ChartHistogram->Series1, 30, HistogramRed},
                {form->ChartHistogram->Series2, 20, HistogramGreen},
                {form->ChartHistogram->Series3, 10, HistogramBlue}};
  for (const auto& c : curves) {
    ASSERT_EQ(c.series.values.size(), 256u);
    EXPECT_EQ(c.series.colour, c.colour);
    for (int i = 0; i < 256; ++i)
      EXPECT_EQ(c.series.values[std::size_t(i)], i == c.peak ? sampled : 0);
  }
  EXPECT_TRUE(form->ChartHistogram->AutomaticMaximum);
  EXPECT_EQ(form->ChartHistogram->AxisMaximum(), sampled);

  // An unticked channel is not drawn.
  form->CheckBoxG->setChecked(false);
  // The tick is looked at when a frame is drawn, so a new update is needed here before the green
  // curve is expected to be gone.
  form->Update(image.data(), 64, 48);
  EXPECT_TRUE(form->ChartHistogram->Series2.values.empty());
  EXPECT_EQ(form->ChartHistogram->Series1.values.size(), 256u);

  form->BitBtnOff->click();
  EXPECT_EQ(form->HistogramMode, 0);
  EXPECT_EQ(form->windowTitle(), "[Disabled]");
  EXPECT_FALSE(form->CheckBoxR->isEnabled());
}

TEST_F(HistogramWindowTest, MonochromeDrawsOneGreyCurve) {
  // The form was built in colour mode by the fixture, so the flag has to take effect on the later
  // click and update.
  MonoCamera = true;
  const std::vector<BYTE> image = Ramp(32, 32);
  form->BitBtnVerClick();
  EXPECT_FALSE(form->CheckBoxR->isEnabled());
  form->Update(image.data(), 32, 32);
  EXPECT_TRUE(form->ChartHistogram->Series1.values.empty());
  EXPECT_TRUE(form->ChartHistogram->Series2.values.empty());
  // The third series, blue in a colour image, carries the grey curve. A vertical profile has one
  // value per row, hence 32.
  ASSERT_EQ(form->ChartHistogram->Series3.values.size(), 32u);
  EXPECT_EQ(form->ChartHistogram->Series3.colour, HistogramGrey);
  EXPECT_EQ(form->ChartHistogram->Series3.values[5], 16);  // the blue byte of (16, 5)
  form->BitBtnImgClick();
  form->Update(image.data(), 32, 32);
  ASSERT_EQ(form->ChartHistogram->Series3.values.size(), 256u);
  EXPECT_EQ(form->ChartHistogram->Series3.values[8], 4);  // x = 8 in rows 0, 8, 16, 24
}

TEST_F(HistogramWindowTest, ProfileAxisIsFixedUnlessLogarithmic) {
  const std::vector<BYTE> image = Ramp(40, 30);
  // The middle row is 30 / 2 = 15, so the red curve is x + 15 and runs from 15 to 54.
  form->BitBtnHorClick();
  EXPECT_EQ(form->windowTitle(), "Horisontal Profile");
  form->Update(image.data(), 40, 30);
  EXPECT_FALSE(form->ChartHistogram->AutomaticMaximum);
  EXPECT_EQ(form->ChartHistogram->AxisMaximum(), 256);
  ASSERT_EQ(form->ChartHistogram->Series1.values.size(), 40u);
  EXPECT_EQ(form->ChartHistogram->Series1.values[3], 3 + 15);

  form->CheckBoxLogarithmic->click();
  EXPECT_TRUE(form->ChartHistogram->Logarithmic);
  EXPECT_TRUE(form->ChartHistogram->AutomaticMaximum);
  form->Update(image.data(), 40, 30);
  // The automatic axis ends at the largest value drawn, the red one in the last column, x = 39.
  EXPECT_EQ(form->ChartHistogram->AxisMaximum(), 39 + 15);
  // Unticking brings the fixed 256 back at once, without waiting for another frame.
  form->CheckBoxLogarithmic->click();
  EXPECT_FALSE(form->ChartHistogram->Logarithmic);
  EXPECT_EQ(form->ChartHistogram->AxisMaximum(), 256);
  // In the histogram mode the axis stays automatic.
  form->BitBtnImgClick();
  // Once on and once off again: switching off restores the fixed axis only for a profile.
  form->CheckBoxLogarithmic->click();
  form->CheckBoxLogarithmic->click();
  EXPECT_TRUE(form->ChartHistogram->AutomaticMaximum);
}

TEST_F(HistogramWindowTest, FramesAreTakenOnlyWhileShownAndOn) {
  const std::vector<BYTE> image = Ramp(16, 16);
  form->BitBtnImgClick();
  form->FrameOffered(image.data(), 16, 16);  // hidden
  EXPECT_TRUE(form->ChartHistogram->Series1.values.empty());
  form->show();  // showing selects the image histogram
  EXPECT_EQ(form->HistogramMode, 1);
  form->FrameOffered(image.data(), 16, 16);
  EXPECT_EQ(form->ChartHistogram->Series1.values.size(), 256u);
  form->BitBtnOffClick();
  // The curves of the accepted frame are removed first, so that an empty series afterwards shows
  // that the next frame was not taken.
  form->ChartHistogram->ClearSeries();
  form->FrameOffered(image.data(), 16, 16);
  EXPECT_TRUE(form->ChartHistogram->Series1.values.empty());
}

}  // namespace
