// TFormMain: operations of frame and capture features that the creation and
// start-up call but that are not built yet (the magnification ruler). Each has
// the smallest body that claims nothing and is completed by its feature.
#include "viewer/frame/Unitmain.h"

// The magnification calibration dialog comes with the optics feature: a ruler
// is never accepted.
int TFormMain::CalibrateMagnification(double /*length*/) {
  return 0;
}
