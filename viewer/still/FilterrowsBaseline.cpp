// The still-image filters' row loops for the baseline x86-64 set.
#include "viewer/still/FilterrowsImpl.h"

namespace filterkernels::rows {
const Table kBaseline = MakeTable();
}  // namespace filterkernels::rows
