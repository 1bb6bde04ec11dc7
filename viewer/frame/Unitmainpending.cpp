// TFormMain: operations of frame and capture features that the creation and
// start-up call but that are not built yet (tool windows, button bar, access
// levels, minimise hooks). Each has the
// smallest body that claims nothing and is completed by its feature.
#include <QToolButton>

#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/still/Unitvideocapture.h"

// The menu items of the AVI recorder's tool window are not built yet: the tool
// button and the setting follow, and the window is placed and shown or hidden.
void TFormMain::ShowVideoToolbar(bool show) {
  if (ToolButtonViodeoCaptureToolbarVisible) ToolButtonViodeoCaptureToolbarVisible->setChecked(show);
  TFormRegistry::WriteInteger("VideoCaptureToolbarVisible", show ? 1 : 0);
  ShowVideoCaptureWindow(show);
}

// The designed tool bar stays as it is.
void TFormMain::UpdateButtonBar(int /*bits*/, bool /*setMode*/, bool /*on*/, bool /*store*/) {}

// The engineering menus stay hidden.
void TFormMain::ApplyAccessLevelMenus() {}

void TFormMain::AppMinimize() {}
void TFormMain::AppRestore() {}

// The sound player is not built yet: nothing is played.
bool TFormMain::PlayEventSound(unsigned /*kind*/, bool /*keepPlaying*/) {
  return false;
}
