// Runs this program's kernel tests on the SSSE3 copies of the loops.
#include <gtest/gtest.h>

#include "imaging/InstructionSet.h"

namespace {

class Limit : public ::testing::Environment {
 public:
  void SetUp() override { imaging::LimitInstructionSet(imaging::InstructionSet::Ssse3); }
};

[[maybe_unused]] auto* const kLimit = ::testing::AddGlobalTestEnvironment(new Limit);

TEST(InstructionSet, LimitedForThisProgram) {
  EXPECT_LE(imaging::ActiveInstructionSet(), imaging::InstructionSet::Ssse3);
}

}  // namespace
