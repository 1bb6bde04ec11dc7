// The colour kernels' vector loops for SSSE3 (this file is compiled for that set).
#include "imaging/SimdKernels.h"

namespace imaging::simd {
const Table kSsse3 = MakeTable<Ssse3>();
}  // namespace imaging::simd
