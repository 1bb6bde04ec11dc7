// The colour kernels' vector loops for AVX2 (this file is compiled for that set).
#include "imaging/SimdKernels.h"

namespace imaging::simd {
const Table kAvx2 = MakeTable<Avx2>();
}  // namespace imaging::simd
