// The colour kernels' vector loops for SSE2 (this file is compiled for that set).
#include "colour_filter/SimdKernels.h"

namespace colour_filter::simd {
const Table kSse2 = MakeTable<Sse2>();
}  // namespace colour_filter::simd
