// The colour kernels' vector loops for AVX2 (this file is compiled for that set).
#include "colour_filter/SimdKernels.h"

namespace colour_filter::simd {
const Table kAvx2 = MakeTable<Avx2>();
}  // namespace colour_filter::simd
