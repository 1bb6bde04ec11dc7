// The still-image filters' row loops for AVX2 (this file is compiled for that set).
#include "viewer/still/FilterrowsImpl.h"

namespace filterkernels::rows {
const Table kAvx2 = MakeTable();
}  // namespace filterkernels::rows
