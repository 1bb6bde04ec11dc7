// The vector instruction sets the colour kernels have copies for, and the
// run-time choice between them: the best the processor has, unless limited
// (benchmarks compare the copies, tests run each one).
#pragma once

#include <cstdint>

namespace imaging {

enum class InstructionSet : std::uint8_t { Sse2, Ssse3, Avx2 };

// The best set the processor has.
InstructionSet ProcessorInstructionSet();
// The set the kernels use now: the processor's, or less when limited.
InstructionSet ActiveInstructionSet();
// Uses at most `limit` from now on (never more than the processor has).
void LimitInstructionSet(InstructionSet limit);

const char* InstructionSetName(InstructionSet set);

// Frame outputs larger than this many bytes are written past the caches (by
// default three quarters of this core's share of the last-level cache); a
// negative value restores the default.
void SetStreamingThreshold(std::int64_t bytes);

}  // namespace imaging
