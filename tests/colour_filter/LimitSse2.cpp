// Runs this program's kernel tests on the SSE2 copies of the loops.
#include <gtest/gtest.h>

#include "colour_filter/InstructionSet.h"

namespace {

class Limit : public ::testing::Environment {
 public:
  void SetUp() override { colour_filter::LimitInstructionSet(colour_filter::InstructionSet::Sse2); }
};

[[maybe_unused]] auto* const kLimit = ::testing::AddGlobalTestEnvironment(new Limit);

TEST(InstructionSet, LimitedForThisProgram) {
  EXPECT_LE(colour_filter::ActiveInstructionSet(), colour_filter::InstructionSet::Sse2);
}

}  // namespace
