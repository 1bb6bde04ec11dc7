// TFormSuperImage: operations of the stamps and scale bar, the batch steps and
// the Marlo filters, which are features of their own and not built yet. Each
// has the smallest body that claims nothing.
#include "viewer/still/Unitsuperimage.h"

// No batch step is defined yet.
void TFormSuperImage::RunBatchProcess() {}

// No scale bar or static text is burnt in.
void TFormSuperImage::InsertScaleBar(int /*sizeFactor*/, float /*magnification*/) {}
void TFormSuperImage::InsertStaticText() {}

// Without the magnification calibration the resolution stays as it is.
float TFormSuperImage::MagnificationToDpi(int /*sizeFactor*/, float /*magnification*/) {
  return float(HighResImageDpi);
}

// The image is left as it was built.
void TFormSuperImage::ConvertToGrey() {}

// No classification is shown.
void TFormSuperImage::ShowMarloClassification(int /*x*/, int /*y*/) {}
void TFormSuperImage::MarloImage1Click() {}
