// TFormMain: operations of other features that the capture flow calls but that
// are not built yet. Each has the smallest body that claims nothing.
#include "viewer/frame/Unitmain.h"

// Snapshot saving: no bitmap is written.
bool TFormMain::WriteBitmapFile(unsigned /*bitsPerPixel*/, const std::string& /*fileName*/,
                                const BYTE* /*buffer*/, int /*width*/, int /*height*/) {
  return false;
}
