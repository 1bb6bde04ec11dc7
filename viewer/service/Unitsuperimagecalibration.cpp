// The calibration-image check: methods of the still-image window over the
// still image (HighResImageBuffer).
#include "platform/vcl/Dialogs.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/service/Calibrationimage.h"
#include "viewer/service/Unitautocalibration.h"
#include "viewer/still/Unitsuperimage.h"

// Measures the flicker of the still image against a limit that depends on the contrast estimate,
// and returns whether it passes. With logOnly no box appears and nothing is saved. Either output
// pointer may be null.
bool TFormSuperImage::CheckCalibrationImage(bool logOnly, int* flickerH, int* flickerV) {
  const ULONG cameraSerial = FormMain ? FormMain->CameraSerialNumber() : 0;
  int contrast = 0, serial = 0;
  TFormAutoCalibration::GetContrastEstimate(contrast, serial);
  // An estimate taken with another camera is replaced by 0, so FlickerLimit(0) sets the limit.
  // With logOnly this comparison is skipped and the estimate is used as it is.
  if (!logOnly && ULONG(serial) != cameraSerial) {
    contrast = 0;
    vcl::MessageBox("Most recenty calibrated camera had serialnumber " + std::to_string(serial) +
                        "\nConnected camera has serial number " + std::to_string(cameraSerial) +
                        "\n\nUsing default contast information!",
                    vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
  }
  const unsigned limit = FlickerLimit(contrast);
  const int width = HighResImageWidth, height = HighResImageHeight;
  const FlickerFigures figures = MeasureFlicker(HighResImageBuffer, width, height);
  const bool ok = FlickerPasses(figures, limit);
  // Filled before the branch below, so both modes deliver the figures.
  if (flickerH) *flickerH = int(figures.horz);
  if (flickerV) *flickerV = int(figures.vert);
  const std::string qx = FlickerLineQX(figures, limit);
  const std::string qy = FlickerLineQY(figures, limit);
  if (logOnly) {
    LogLine(qx);
    LogLine(qy);
    return ok;
  }
  const int answer = vcl::MessageBox(
      "Analyzing the test image indicates that the calibration is " +
          FlickerStatusText(figures, ok, width, height) + "\n\n" + qx + "\n" + qy +
          "\n\nSave the test image?",
      vcl::kViewerCaption,
      vcl::MB_TOPMOST | vcl::MB_YESNO | (ok ? vcl::MB_ICONINFORMATION : vcl::MB_ICONWARNING));
  if (answer == vcl::IDYES) {
    // The record has to be in the buffer before SaveImage for the file to carry it, and the
    // figures were measured before it went in. Serial number 1234 gives the name
    // calibration-1234.bmp.
    EmbedCalibrationResult(cameraSerial, ok, int(figures.horz), int(figures.vert), int(limit));
    TFormRegistry::WriteString("HiResFileSaveName",
                               "calibration-" + std::to_string(cameraSerial) + ".bmp");
    TFormRegistry::WriteInteger("FileFilterIndex", 1);
    SaveImage(true, false);
  }
  return ok;
}

// Writes into the window's own buffer, so ShowEmbeddedInformation can find the record there
// without loading the file.
void TFormSuperImage::EmbedCalibrationResult(ULONG serial, bool ok, int flickerH, int flickerV,
                                             int limit) {
  CalibrationCheckRecord record;
  record.serial = std::uint32_t(serial);
  record.ok = ok;
  record.flickerHorz = std::uint32_t(flickerH);
  record.flickerVert = std::uint32_t(flickerV);
  record.limit = std::uint32_t(limit);
  EmbedCalibrationRecord(HighResImageBuffer, HighResImageWidth, HighResImageHeight, record);
}

void TFormSuperImage::ShowEmbeddedInformation() {
  // Three bytes per pixel: 1000 x 800 gives 2,400,000. Widening each factor first keeps the
  // product from overflowing int. With no buffer or an empty size the reader gets 0 bytes.
  const std::size_t bytes =
      HighResImageBuffer && HighResImageWidth > 0 && HighResImageHeight > 0
          ? std::size_t(HighResImageWidth) * std::size_t(HighResImageHeight) * 3
          : 0;
  vcl::MessageBox(EmbeddedInformationText(ReadCalibrationRecord(HighResImageBuffer, bytes)),
                  vcl::kViewerCaption, vcl::MB_ICONINFORMATION);
}
