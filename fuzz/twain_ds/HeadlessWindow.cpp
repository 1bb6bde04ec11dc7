// The data source's window in the harness: the headless one, as the real
// module has.
#include "twain_source/Udsheadless.h"
#include "twain_source/Udssourcewindow.h"

std::unique_ptr<TSourceWindow> CreateSourceWindow() {
  return std::make_unique<THeadlessSourceWindow>();
}
