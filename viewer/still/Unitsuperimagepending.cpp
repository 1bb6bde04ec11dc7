// TFormSuperImage: operations of features that are not built yet. Each has the
// smallest body that claims nothing.
#include "viewer/still/Unitsuperimage.h"

// The calibration-image check reads the embedded record; until it exists
// nothing is shown (neither a record nor its absence).
void TFormSuperImage::ShowEmbeddedInformation() {}
