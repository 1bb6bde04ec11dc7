// TFormMain: operations of frame and capture features that the creation and
// start-up call but that are not built yet (tool windows, button bar, access
// levels, TWAIN hand-over, capture modes, minimise hooks). Each has the
// smallest body that claims nothing and is completed by its feature.
#include <QAction>

#include "viewer/frame/Unitmain.h"

// Capture modes: the index is only reported, never changed.
int TFormMain::SetCaptureResolution(int /*index*/) {
  return ResolutionIndex;
}

void TFormMain::UpdateCaptureModeCaptions() {}

void TFormMain::WorkerJobDone(int /*job*/) {}

// The tool windows do not exist yet.
void TFormMain::ShowSnapshotToolbar(bool /*show*/) {}

// The TWAIN data source is not installed by this viewer yet.
bool TFormMain::TwainSourceInstalled() {
  return false;
}

void TFormMain::TimerTWAINTimer() {}


// The magnification calibration dialog comes with the optics feature: a ruler
// is never accepted.
int TFormMain::CalibrateMagnification(double /*length*/) {
  return 0;
}

// The one-shot spot comes with the white-balance feature: nothing is measured.
void TFormMain::PlaceWhiteBalanceSpot(int /*imageX*/, int /*imageY*/) {
  if (PlaceABWPointHere) PlaceABWPointHere->setChecked(false);
}
