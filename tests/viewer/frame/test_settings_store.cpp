// The settings store: value encodings and the typed reads and writes.
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "tests/viewer/frame/RegistryFixture.h"

namespace reg = platform::registry;

namespace {

// There is no separate error result: whatever cannot be parsed comes back as AbsentInteger, which
// is 2147483647. That number can thus not be stored as a setting, and 2147483646 is the largest
// usable one. Blanks around the digits are refused, unlike in the float parser.
TEST(SettingEncodings, IntegerParsing) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+5", 5},
      {"007", 7},
      {"-2147483648", INT32_MIN},
      {"2147483646", 2147483646},
      {"2147483647", AbsentInteger},  // the absent marker itself
      {"2147483648", AbsentInteger},
      {"-2147483649", AbsentInteger},
      {"99999999999999999999", AbsentInteger},
      {"12abc", AbsentInteger},
      {"", AbsentInteger},
      {"-", AbsentInteger},
      {" 5", AbsentInteger},
      {"5 ", AbsentInteger},
      {"0x10", AbsentInteger},
      {"1.0", AbsentInteger},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseSettingInteger(c.text), c.value) << '"' << c.text << '"';
}

// The float is widened to double and written with 15 significant digits, so 0.1f shows its binary
// error as 0.100000001490116. Trailing zeros and the sign of a negative zero are dropped, and the
// exponent has neither padding nor a plus sign. 16777217 does not fit the 24-bit significand and
// is already 16777216 before formatting. In the tie case the 16 digits 1239776611328125 end in 5
// and become 123977661132813; rounding to even would give 812.
TEST(SettingEncodings, FloatFormatting) {
  const struct {
    float value;
    const char* sep;
    const char* text;
  } cases[] = {
      {0.1f, ".", "0.100000001490116"},
      {1.3f, ".", "1.29999995231628"},
      {2.5f, ".", "2.5"},
      {2.5f, ",", "2,5"},
      {1.3f, ",", "1,29999995231628"},
      {-2.5f, ".", "-2.5"},
      {1.0f, ".", "1"},
      {100.0f, ".", "100"},
      {0.0f, ".", "0"},
      {-0.0f, ".", "0"},
      {123.456f, ".", "123.456001281738"},
      {16777217.0f, ".", "16777216"},
      // Fixed down to 0.00001, where printf's %G already turns scientific.
      {0.0001f, ".", "0.0000999999974737875"},
      {0.00002f, ".", "0.0000199999994947575"},
      {0.00001f, ".", "9.99999974737875E-6"},  // the float lies just below 0.00001
      // Up to 15 digits before the separator.
      {1e15f, ".", "999999986991104"},
      {1e16f, ".", "1.00000002725642E16"},
      {3.4e38f, ".", "3.39999995214436E38"},
      {1e-30f, ",", "1,00000000317108E-30"},
      // A tie at the 16th digit rounds away from zero.
      {0.0001239776611328125f, ".", "0.000123977661132813"},
      {-0.0001239776611328125f, ".", "-0.000123977661132813"},
      {std::nanf(""), ".", "NAN"},
      {INFINITY, ".", "INF"},
      {-INFINITY, ".", "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSettingFloat(c.value, c.sep), c.text) << c.text;
}

// Accepts just the separator it is given: "2,5" under "." is an error and not 2 or 25. Outer
// blanks and a missing digit on one side of the separator are allowed, an exponent without digits
// is not.
TEST(SettingEncodings, FloatParsing) {
  const struct {
    const char* text;
    const char* sep;
    bool ok;
    float value;
  } cases[] = {
      {"0.100000001490116", ".", true, 0.1f},
      {"2,5", ",", true, 2.5f},
      {"2,5", ".", false, 0},
      {"2.5", ",", false, 0},
      {"-3", ".", true, -3.0f},
      {"+3", ".", true, 3.0f},
      {" 1.5 ", ".", true, 1.5f},
      {"1.", ".", true, 1.0f},
      {".5", ".", true, 0.5f},
      {"9.99999974737875E-6", ".", true, 0.00001f},
      {"1e3", ".", true, 1000.0f},
      {"1E+3", ".", true, 1000.0f},
      {"1E", ".", false, 0},
      {"", ".", false, 0},
      {".", ".", false, 0},
      {"abc", ".", false, 0},
      {"1.5x", ".", false, 0},
      {"1.2.3", ".", false, 0},
      {"1e39", ".", false, 0},  // beyond single precision
      {"1e400", ".", false, 0},
      {"-INF", ".", true, -INFINITY},
  };
  for (const auto& c : cases) {
    float v = 0;
    EXPECT_EQ(ParseSettingFloat(c.text, c.sep, v), c.ok) << c.text;
    // The value is compared just for accepted text; what a refused one leaves behind is not laid
    // down here.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // Kept out of the table because NaN is not equal to itself, so the comparison in the loop would
  // fail.
  float v = 0;
  EXPECT_TRUE(ParseSettingFloat("NAN", ".", v));
  EXPECT_TRUE(std::isnan(v));
}

TEST(SettingEncodings, EveryFloatReadsBackExactly) {
  // The fixed seed gives the same floats on each run, so a failure can be repeated. The generator
  // runs on between the two separators, which therefore test different numbers.
  std::mt19937 random(1234);
  for (const char* sep : {".", ","}) {
    for (int i = 0; i < 20000; ++i) {
      const std::uint32_t bits = random();
      float f;
      // Copying the bits reaches negative numbers, tiny subnormals and huge exponents alike;
      // memcpy does it without breaking the aliasing rules.
      std::memcpy(&f, &bits, sizeof f);
      // NaN would fail the comparison below even after a correct round trip, and the infinities
      // have cases of their own above.
      if (!std::isfinite(f)) continue;
      const std::string text = FormatSettingFloat(f, sep);
      float back = 0;
      ASSERT_TRUE(ParseSettingFloat(text, sep, back)) << text;
      // Exact equality holds because nine significant digits identify a float and the text has up
      // to 15. A negative zero comes back as plain zero, which compares equal.
      ASSERT_EQ(back, f) << text;
    }
  }
}

class SettingsStore : public RegistryFixture {};

TEST_F(SettingsStore, DefaultsOnAnEmptyOrDeletedKey) {
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 3), 3);
  EXPECT_EQ(TFormRegistry::ReadString("Zoom"), "");
  EXPECT_TRUE(TFormRegistry::WriteInteger("Zoom", 5));
  EXPECT_TRUE(TFormRegistry::WriteString("UserName", "Ann"));
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 3), 5);
  TFormRegistry::DeleteSettings();
  // The key itself is removed, not just its values, and the reads below have to cope with that by
  // giving their defaults.
  EXPECT_FALSE(reg::keyExists(reg::Root::CurrentUser, SettingsSubKey));
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 3), 3);
  EXPECT_EQ(TFormRegistry::ReadStringDef("UserName", "na"), "na");
  TFormRegistry::DeleteSettings();  // a missing key is no error
}

TEST_F(SettingsStore, IntegersAreDecimalTextAndTheMarkerIsAbsent) {
  EXPECT_TRUE(TFormRegistry::WriteInteger("Binning", -12));
  // Read through the registry layer, past TFormRegistry, to pin down the stored form and not just
  // the round trip.
  std::string stored;
  ASSERT_EQ(reg::readString(reg::Root::CurrentUser, SettingsSubKey, "Binning", &stored), 0);
  EXPECT_EQ(stored, "-12");

  const struct {
    const char* text;
    bool present;
    int out;
    int def;
  } cases[] = {
      {"-12", true, -12, -12},
      {"2147483647", false, 0, 5},
      {"12abc", false, 0, 7},
      {"", false, 0, 7},
  };
  for (const auto& c : cases) {
    TFormRegistry::WriteString("Binning", c.text);
    // A start value that no case expects, so it shows that a failed ReadInteger sets its output to
    // 0. With "2147483647" stored it gives false and 0, and ReadIntegerDef gives the default 5.
    int out = 99;
    EXPECT_EQ(TFormRegistry::ReadInteger("Binning", out), c.present) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
    EXPECT_EQ(TFormRegistry::ReadIntegerDef("Binning", c.def), c.present ? c.out : c.def);
  }
  int out = 99;
  EXPECT_FALSE(TFormRegistry::ReadInteger("Missing", out));
  EXPECT_EQ(out, 0);
}

TEST_F(SettingsStore, FloatsFollowTheDecimalSeparator) {
  // The expected texts below contain ".", so under another separator the test stops here with a
  // clear reason.
  ASSERT_EQ(LocaleDecimalSeparator(), ".");  // tests run in the C locale
  EXPECT_TRUE(TFormRegistry::WriteFloat("GainRed", 0.1f));
  EXPECT_EQ(TFormRegistry::ReadString("GainRed"), "0.100000001490116");
  float f = 0;
  EXPECT_TRUE(TFormRegistry::ReadFloat("GainRed", f));
  EXPECT_EQ(f, 0.1f);

  // Written under a "," setting, read under ".".
  TFormRegistry::WriteString("GainRed", "0,100000001490116");
  // The 7 shows whether the output was touched. Text that is present but cannot be parsed sets it
  // to 0.
  f = 7;
  EXPECT_FALSE(TFormRegistry::ReadFloat("GainRed", f));
  EXPECT_EQ(f, 0);

  // Missing or empty: false and the value untouched.
  f = 7;
  // Here the 7 stays. A caller that puts its default into the variable beforehand thus keeps it
  // for a missing or empty value, but gets 0 for a malformed one. ReadInteger differs and sets 0
  // for a missing value too.
  EXPECT_FALSE(TFormRegistry::ReadFloat("GainBlue", f));
  EXPECT_EQ(f, 7);
  TFormRegistry::WriteString("GainBlue", "");
  EXPECT_FALSE(TFormRegistry::ReadFloat("GainBlue", f));
  EXPECT_EQ(f, 7);
}

// A real locale with "," as separator, built for the test when the system can.
TEST_F(SettingsStore, FloatsUseTheLocaleOfTheUser) {
  const std::string locales = path("locales");
  std::filesystem::create_directories(locales);
  const std::string cmd =
      "localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE";
  // Has to come before setlocale, which looks in this folder for the locale just built.
  setenv("LOCPATH", locales.c_str(), 1);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "locale not usable";
  EXPECT_EQ(LocaleDecimalSeparator(), ",");
  EXPECT_TRUE(TFormRegistry::WriteFloat("GainRed", 1.3f));
  EXPECT_EQ(TFormRegistry::ReadString("GainRed"), "1,29999995231628");
  float f = 0;
  EXPECT_TRUE(TFormRegistry::ReadFloat("GainRed", f));
  EXPECT_EQ(f, 1.3f);
  // The reverse of the mixed-up separator above: text with "." is refused under a "," locale.
  TFormRegistry::WriteString("GainRed", "2.5");
  EXPECT_FALSE(TFormRegistry::ReadFloat("GainRed", f));
  EXPECT_EQ(f, 0);
  // The locale belongs to the whole process, and other tests count on ".". The checks before this
  // line are all EXPECT, so a failed one does not skip the reset.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
}

TEST_F(SettingsStore, TextDefaultsAndKeyCreation) {
  EXPECT_FALSE(reg::keyExists(reg::Root::CurrentUser, SettingsSubKey));
  EXPECT_EQ(TFormRegistry::ReadStringDef("UserName", "na"), "na");
  // Even an empty text creates the key, yet ReadStringDef then treats the empty value like a
  // missing one and gives the default.
  EXPECT_TRUE(TFormRegistry::WriteString("UserName", ""));
  EXPECT_TRUE(reg::keyExists(reg::Root::CurrentUser, SettingsSubKey));
  EXPECT_EQ(TFormRegistry::ReadStringDef("UserName", "na"), "na");
  // Names compare without case; bytes are kept as they are.
  EXPECT_TRUE(TFormRegistry::WriteString("USERNAME", "J\xF6rg"));
  EXPECT_EQ(TFormRegistry::ReadString("username"), "J\xF6rg");
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  reg::Key key;
  ASSERT_EQ(key.open(reg::Root::CurrentUser, SettingsSubKey), 0);
  ASSERT_EQ(key.queryValue("UserName", &type, &data), 0);
  EXPECT_EQ(type, REG_SZ);
}

TEST_F(SettingsStore, ValueOfAnotherTypeRaisesTheRegistryError) {
  reg::Key key;
  ASSERT_EQ(key.open(reg::Root::CurrentUser, SettingsSubKey, true), 0);
  ASSERT_EQ(key.setDword("Zoom", 3), 0);
  try {
    TFormRegistry::ReadString("Zoom");
    // Reached when ReadString returns normally; without it the test would pass if nothing were
    // thrown.
    FAIL() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'Zoom'");
  }
  EXPECT_THROW(TFormRegistry::ReadIntegerDef("Zoom", 1), ERegistryException);
  EXPECT_THROW(TFormRegistry::ReadStringDef("Zoom", "na"), ERegistryException);
  EXPECT_THROW(TFormRegistry::ReadStringFromKey(reg::Root::CurrentUser, RegistryKeyPath, "Zoom"),
               ERegistryException);
  // The 5 shows that the output is set to 0, as for text that cannot be parsed.
  float f = 5;
  EXPECT_FALSE(TFormRegistry::ReadFloat("Zoom", f));  // ReadFloat alone catches it
  EXPECT_EQ(f, 0);
}

TEST_F(SettingsStore, RegistryFailures) {
  TFormRegistry::WriteString("Zoom", "2");
  // The key cannot be opened or created: false, nothing written.
  reg::injectFailure(reg::Op::Create, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(TFormRegistry::WriteString("Zoom", "4"));
  EXPECT_EQ(TFormRegistry::ReadString("Zoom"), "2");
  reg::injectFailure(reg::Op::Create, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(TFormRegistry::WriteFloat("GainRed", 1.0f));
  // Refused once the key is open: the class library's error.
  reg::injectFailure(reg::Op::Set, ERROR_ACCESS_DENIED);
  try {
    TFormRegistry::WriteInteger("Zoom", 4);
    FAIL() << "no exception";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'Zoom'");
  }
  EXPECT_EQ(TFormRegistry::ReadString("Zoom"), "2");
  // Reads that fail count as absent.
  reg::injectFailure(reg::Op::Open, ERROR_ACCESS_DENIED);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 9), 9);
  reg::injectFailure(reg::Op::Query, ERROR_ACCESS_DENIED);
  EXPECT_EQ(TFormRegistry::ReadStringDef("Zoom", "na"), "na");
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("Zoom", 9), 2);
}

TEST_F(SettingsStore, ReadsUnderAnyRootAndPath) {
  ASSERT_EQ(reg::writeString(reg::Root::CurrentUser, "Software\\Other\\Deep", "Name", "x"), 0);
  // A leading backslash in the path is accepted and leads to the same key as the path without it.
  EXPECT_EQ(
      TFormRegistry::ReadStringFromKey(reg::Root::CurrentUser, "\\Software\\Other\\Deep", "Name"),
      "x");
  EXPECT_EQ(TFormRegistry::ReadStringFromKeyDef(reg::Root::CurrentUser, "Software\\Other\\Deep",
                                                "Missing", "def"),
            "def");
  EXPECT_EQ(TFormRegistry::ReadStringFromKeyDef(reg::Root::LocalMachine, "SOFTWARE\\Nowhere",
                                                "Name", "def"),
            "def");
  // Reading a default must not create the key it looked for.
  EXPECT_FALSE(reg::keyExists(reg::Root::LocalMachine, "SOFTWARE\\Nowhere"));
  // Nothing is cached: a write by another writer is read at once.
  TFormRegistry::WriteString("TwainAcquire", "0");
  // Written past TFormRegistry, so a cached "0" would show up in the read that follows.
  ASSERT_EQ(reg::writeString(reg::Root::CurrentUser, SettingsSubKey, "TwainAcquire", "3"), 0);
  EXPECT_EQ(TFormRegistry::ReadIntegerDef("TwainAcquire", 0), 3);
}

}  // namespace
