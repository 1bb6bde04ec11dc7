// Runs this program's kernel tests on the SSE2 copies of the loops.
#include <gtest/gtest.h>

#include "imaging/InstructionSet.h"

namespace {

class Limit : public ::testing::Environment {
 public:
  void SetUp() override { imaging::LimitInstructionSet(imaging::InstructionSet::Sse2); }
};

[[maybe_unused]] auto* const kLimit = ::testing::AddGlobalTestEnvironment(new Limit);

TEST(InstructionSet, LimitedForThisProgram) {
  EXPECT_LE(imaging::ActiveInstructionSet(), imaging::InstructionSet::Sse2);
}

}  // namespace
