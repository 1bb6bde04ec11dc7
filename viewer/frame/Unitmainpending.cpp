// TFormMain: operations of frame and capture features that the creation and
// start-up call but that are not built yet (tool windows, button bar, access
// levels, TWAIN hand-over, capture modes, minimise hooks). Each has the
// smallest body that claims nothing and is completed by its feature.
#include "viewer/frame/Unitmain.h"

// Capture modes: the index is only reported, never changed.
int TFormMain::SetCaptureResolution(int /*index*/) {
  return ResolutionIndex;
}

void TFormMain::UpdateCaptureModeCaptions() {}

void TFormMain::WorkerJobDone(int /*job*/) {}

// The tool windows do not exist yet.
void TFormMain::ShowCameraToolbar(bool /*show*/) {}
void TFormMain::ShowVideoToolbar(bool /*show*/) {}

// The designed tool bar stays as it is.
void TFormMain::UpdateButtonBar(int /*bits*/, bool /*setMode*/, bool /*on*/, bool /*store*/) {}

// The engineering menus stay hidden.
void TFormMain::ApplyAccessLevelMenus() {}

// The TWAIN data source is not installed by this viewer yet.
bool TFormMain::TwainSourceInstalled() {
  return false;
}

void TFormMain::TimerTWAINTimer() {}

void TFormMain::AppMinimize() {}
void TFormMain::AppRestore() {}

// The sound player is not built yet: nothing is played.
bool TFormMain::PlayEventSound(unsigned /*kind*/, bool /*keepPlaying*/) {
  return false;
}
