// The data source QuenforTwainDS: the TWAIN layer with its window.
#include "twain_source/Udsheadless.h"
#include "twain_source/Udssourcewindow.h"

std::unique_ptr<TSourceWindow> CreateSourceWindow() {
  return std::make_unique<THeadlessSourceWindow>();
}
