/*
 * Picks the SIMD table that suits the processor and decides by output size whether to stream.
 * Detection runs once and is cached, while a process-wide limit can lower the result at each
 * lookup. Limit and threshold are independent relaxed atomics, so changing them orders no other
 * memory.
 */
#include "imaging/InstructionSet.h"

#include <immintrin.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "imaging/SimdRows.h"

#include <algorithm>

namespace imaging {
namespace {

InstructionSet Detect() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return InstructionSet::Avx2;
  if (__builtin_cpu_supports("ssse3")) return InstructionSet::Ssse3;
  return InstructionSet::Sse2;
}

std::atomic<InstructionSet> limit{InstructionSet::Avx2};
std::atomic<std::int64_t> streamingThreshold{-1};

std::int64_t DefaultStreamingThreshold() {
  static const std::int64_t threshold = [] {
    const long cache = sysconf(_SC_LEVEL3_CACHE_SIZE);
    // hardware_concurrency may return 0, which would divide by zero below.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Three quarters of one core's share: 32 MiB over 8 cores gives 3 MiB; an unknown size (0 or
    // -1) gives 4 MiB.
    return cache > 0 ? std::int64_t(cache) / cores * 3 / 4 : std::int64_t(4) << 20;
  }();
  return threshold;
}

}  // namespace

InstructionSet ProcessorInstructionSet() {
  static const InstructionSet best = Detect();
  return best;
}

InstructionSet ActiveInstructionSet() {
  const InstructionSet best = ProcessorInstructionSet(), l = limit.load(std::memory_order_relaxed);
  // Relies on enumerators ascending by capability; a limit above the processor's set changes
  // nothing.
  return l < best ? l : best;
}

void LimitInstructionSet(InstructionSet set) {
  limit.store(set, std::memory_order_relaxed);
}

void SetStreamingThreshold(std::int64_t bytes) {
  streamingThreshold.store(bytes, std::memory_order_relaxed);
}

const char* InstructionSetName(InstructionSet set) {
  switch (set) {
    case InstructionSet::Sse2:
      return "SSE2";
    case InstructionSet::Ssse3:
      return "SSSE3";
    default:
      return "AVX2";
  }
}

namespace simd {

bool StreamOutput(std::int64_t bytes) {
  const std::int64_t set = streamingThreshold.load(std::memory_order_relaxed);
  // A setting of 0 streams any non-empty output; a negative one selects the default.
  return bytes > (set >= 0 ? set : DefaultStreamingThreshold());
}

void StoreFence() {
  // Streaming stores are weakly ordered; the fence orders them before later stores, such as a
  // completion flag.
  _mm_sfence();
}

const Table& Active() {
  switch (ActiveInstructionSet()) {
    case InstructionSet::Avx2:
      return kAvx2;
    case InstructionSet::Ssse3:
      return kSsse3;
    default:
      return kSse2;
  }
}

}  // namespace simd
}  // namespace imaging
