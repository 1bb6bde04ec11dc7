// The colour kernels' vector loops for SSSE3 (this file is compiled for that set).
#include "colour_filter/SimdKernels.h"

namespace colour_filter::simd {
const Table kSsse3 = MakeTable<Ssse3>();
}  // namespace colour_filter::simd
