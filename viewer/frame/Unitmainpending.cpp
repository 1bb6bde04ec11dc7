// TFormMain: operations of frame and capture features that the creation and
// start-up call but that are not built yet (tool windows, button bar, access
// levels, minimise hooks). Each has the
// smallest body that claims nothing and is completed by its feature.
#include "viewer/frame/Unitmain.h"

// The AVI recorder window does not exist yet.
void TFormMain::ShowVideoToolbar(bool /*show*/) {}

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
