// The colour kernels' vector loops for SSE2 (this file is compiled for that set).
#include "imaging/SimdKernels.h"

namespace imaging::simd {
const Table kSse2 = MakeTable<Sse2>();
}  // namespace imaging::simd
