/*
 * Checks how a camera's colour matrices are read from the registry into numbered slots and then
 * used in the colour computation. Each test writes values under a camera's key in a registry of
 * its own, loads them and looks at which slots were filled. Loading takes values in the order they
 * were written and stops at the first one it cannot place, so several tests write a good value
 * after a bad one and expect its slot to stay empty.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "colour_filter/RegistryMatrices.h"
#include "platform/registry/Registry.h"

namespace colour_filter {
namespace {

namespace reg = platform::registry;
using imaging::ColorSettings;
using imaging::ComputeColorMatrix;
using imaging::Q12Matrix;
using imaging::RegistryMatrices;

class RegistryMatricesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quenfor-colour-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("QUENFOR_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
    reg::reset();
  }
  void TearDown() override {
    reg::reset();
    std::filesystem::remove_all(dir_);
  }

  // Nine words as stored: blue, green, red output rows.
  static std::vector<std::uint8_t> Data(std::initializer_list<int> words) {
    std::vector<std::uint8_t> d;
    for (int w : words) {
      // Low byte first, negative numbers in two's complement: 4096 is stored as 00 10 and -5 as FB
      // FF.
      d.push_back(std::uint8_t(w & 0xFF));
      d.push_back(std::uint8_t((w >> 8) & 0xFF));
    }
    return d;
  }
  // The path comes from the function under test, so a wrong path would go unnoticed here; the key
  // path test compares it with literal text. A failed assertion ends only this helper, not the
  // test that called it.
  void Put(std::uint32_t id, const std::string& name, const std::vector<std::uint8_t>& data,
           DWORD type = REG_BINARY) {
    reg::Key key;
    ASSERT_EQ(key.open(reg::Root::LocalMachine, RegistryMatrixKeyPath(id), true), ERROR_SUCCESS);
    ASSERT_EQ(key.setValue(name, type, data), ERROR_SUCCESS);
  }

  std::string dir_;
};

// Eighteen bytes, the size that loads, for tests where the numbers themselves do not matter.
const std::vector<std::uint8_t> kNine = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0};

TEST_F(RegistryMatricesTest, KeyPathUsesLowSixteenBitsInUpperCaseHex) {
  EXPECT_EQ(RegistryMatrixKeyPath(0x97), "Software\\Brantel Corporation\\Brcam\\Matrices\\0097");
  EXPECT_EQ(RegistryMatrixKeyPath(0x1234ABCD),
            "Software\\Brantel Corporation\\Brcam\\Matrices\\ABCD");
}

TEST_F(RegistryMatricesTest, LoadsSlotsByFirstCharacterInQ12Layout) {
  // Only the first character picks the slot, as a hexadecimal digit in either case: "2 daylight"
  // goes to slot 2, "a" to 10 and "F" to 15.
  Put(0x97, "2 daylight", Data({4096, -1, 2, 3, 4096, -5, 6, 7, -32768}));
  Put(0x97, "a", kNine, REG_NONE);
  Put(0x97, "F", kNine, REG_SZ);  // any type
  RegistryMatrices slots;
  LoadRegistryMatrices(0x10097, &slots);  // only the low 16 bits count
  ASSERT_TRUE(slots[2]);
  // Each stored row of three gets a zero as its fourth element, and the rows keep their order.
  const Q12Matrix want = {4096, -1, 2, 0, 3, 4096, -5, 0, 6, 7, -32768, 0};
  EXPECT_EQ(*slots[2], want);
  EXPECT_TRUE(slots[10]);
  EXPECT_TRUE(slots[15]);
  int filled = 0;
  for (auto& s : slots) filled += s.has_value();
  EXPECT_EQ(filled, 3);

  // Other cameras have their own key.
  RegistryMatrices other;
  LoadRegistryMatrices(0x98, &other);
  for (auto& s : other) EXPECT_FALSE(s);
}

// "1" and "1b" both name slot 1. The first one stays, and the second stops the loading before "3"
// is reached.
TEST_F(RegistryMatricesTest, SecondValueForASlotEndsTheLoading) {
  Put(0x97, "0", kNine);
  Put(0x97, "1", kNine);
  Put(0x97, "1b", kNine);
  Put(0x97, "3", kNine);
  RegistryMatrices slots;
  LoadRegistryMatrices(0x97, &slots);
  EXPECT_TRUE(slots[0]);
  EXPECT_TRUE(slots[1]);
  EXPECT_FALSE(slots[3]);
}

// The first value meets a slot that is already filled, so the old matrix is kept and "4" is never
// loaded.
TEST_F(RegistryMatricesTest, FilledSlotsStayAndStopALaterLoad) {
  Put(0x97, "0", kNine);
  Put(0x97, "4", kNine);
  RegistryMatrices slots;
  slots[0] = Q12Matrix{};  // filled by an earlier load
  LoadRegistryMatrices(0x97, &slots);
  EXPECT_EQ(*slots[0], Q12Matrix{});
  EXPECT_FALSE(slots[4]);
}

TEST_F(RegistryMatricesTest, ValuesThatDoNotFitEndTheLoading) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"G", kNine},                         // not a hexadecimal digit
      {"", kNine},                          // default value
      {"5" + std::string(50, 'x'), kNine},  // name too long for the buffer
      {"5", std::vector<std::uint8_t>(kNine.begin(), kNine.end() - 1)},  // 17 bytes
      {"5", std::vector<std::uint8_t>(4, 1)},                            // 4 bytes
      {"5",
       [] {
         auto d = kNine;
         d.push_back(0);
         return d;
       }()},  // 19 bytes
  };
  // Each case has its own camera id and so its own key; values of an earlier case cannot stop a
  // later one.
  std::uint32_t id = 0x100;
  for (const Case& c : cases) {
    ++id;
    Put(id, "1", kNine);
    Put(id, c.name, c.data);
    Put(id, "7", kNine);
    RegistryMatrices slots;
    LoadRegistryMatrices(id, &slots);
    EXPECT_TRUE(slots[1]) << c.name.size();
    EXPECT_FALSE(slots[5]) << c.name.size();
    // An empty slot 7 shows that the bad value ended the loading and was not merely skipped.
    EXPECT_FALSE(slots[7]) << c.name.size();
  }
  // A 50-character name still fits.
  Put(0x200, "6" + std::string(49, 'y'), kNine);
  RegistryMatrices slots;
  LoadRegistryMatrices(0x200, &slots);
  EXPECT_TRUE(slots[6]);
}

TEST_F(RegistryMatricesTest, MissingKeyLoadsNothingAndBuiltInsApply) {
  RegistryMatrices slots;
  LoadRegistryMatrices(0x4242, &slots);
  for (auto& s : slots) EXPECT_FALSE(s);
  ColorSettings settings;
  settings.registryMatrices = &slots;
  Q12Matrix q{};
  ASSERT_TRUE(ComputeColorMatrix(settings, &q));
  // With no slot filled, the default settings still give a matrix, built from the built-in one.
  EXPECT_EQ(q[0], 7458);
}

TEST_F(RegistryMatricesTest, LoadedMatrixBecomesTheBaseOfItsIndex) {
  // 4096 is 1.0 in Q12, so this is the identity, and the default settings should leave it as it
  // is.
  Put(0x97, "2", Data({4096, 0, 0, 0, 4096, 0, 0, 0, 4096}));
  RegistryMatrices slots;
  LoadRegistryMatrices(0x97, &slots);
  ColorSettings settings;
  settings.registryMatrices = &slots;
  settings.matrixIndex = 2;
  Q12Matrix q{};
  ASSERT_TRUE(ComputeColorMatrix(settings, &q));
  for (int i = 0; i < 12; ++i) {
    // Rows are four elements wide, which puts the diagonal at 0, 5 and 10. Only there is a
    // rounding difference of 1 allowed.
    const bool diagonal = i == 0 || i == 5 || i == 10;
    if (diagonal)
      EXPECT_NEAR(q[i], 4096, 1) << i;
    else
      EXPECT_EQ(q[i], 0) << i;
  }
}

}  // namespace
}  // namespace colour_filter
