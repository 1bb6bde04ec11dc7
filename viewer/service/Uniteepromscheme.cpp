// The movement-direction check and the movement-scheme upgrade of the EEPROM window.
#include <QCheckBox>
#include <QLabel>

#include "sensorshift/MovementTables.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Unitinfo.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/service/Uniteeprom.h"

namespace ss = sensorshift;

// Bit 0 is set when x1 falls from row 0 to row 1, bit 1 when y1 falls from row 0 to row 2, so the
// result is 0 to 3. Equal values count as increasing: x1 of 600 then 400, with equal y1, gives 1.
int MovementDirectionFlags(const ss::EepromImage& image) {
  const ss::PwmTableRow r0 = image.row(0), r1 = image.row(1), r2 = image.row(2);
  return (r0.x1 > r1.x1 ? 1 : 0) + (r0.y1 > r2.y1 ? 2 : 0);
}

std::vector<std::string> ScrutinizeLines(int flags) {
  return {"EEPROM Scrutinize ....",
          (flags & 1) ? "  PWMX is Decreasing" : "  PWMX is Increasing",
          (flags & 2) ? "  PWMY is Decreasing" : "  PWMY is Increasing"};
}

std::string MovementSchemeQuestion(int flags) {
  std::string text;
  if ((flags & 3) == 3) text += "Movement scheme can be optimized.";
  if (flags & 1) text += "Horizontal movement scheme can be optimized.";
  if (flags & 2) text += "Vertical movement scheme can be optimized.";
  text +=
      "\n\nIMPORTANT:\nIt is highly recommended that you backup\nthe camera calibration data "
      "before\nrunning the optimization.\n\nRun optimization now?";
  return text;
}

// Returns -1 when the upload fails, which keeps it apart from 0, the answer for two increasing
// directions. The stored setting changes only after a successful upload.
int TFormEEPROM::Scrutinize() {
  // The window's previous image says nothing about the camera.
  if (!UploadFromCamera()) return -1;
  ShowTables();
  const int flags = MovementDirectionFlags(EepromImage);
  for (const std::string& line : ScrutinizeLines(flags)) Memo1->Add(line);
  TFormRegistry::WriteInteger(ss::kSettingDirPWMXY, flags);
  return flags;
}

// Returns 1 on every path, whether or not the camera was changed. Nothing is built or downloaded
// unless the user confirms with OK.
int TFormEEPROM::CheckMovementScheme() {
  // Without a camera there is nothing to check.
  if (!CurrentCameraHandle) return 1;
  const int flags = Scrutinize();
  if (flags < 0) return 1;
  if (flags == 0) {
    vcl::MessageBox("Movement scheme is already optimal.", vcl::kViewerCaption,
                    vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION);
    return 1;
  }
  if (!FormInfo) return 1;
  FormInfo->LabelInfo->setText(QString::fromStdString(MovementSchemeQuestion(flags)));
  if (FormInfo->ShowModal() != vcl::IDOK) return 1;
  // Both inversions are switched off before the table is built.
  CheckBoxInvX->setChecked(false);
  CheckBoxInvY->setChecked(false);
  BuildPwmTable();
  ShowTables();
  DownloadToCamera(false, true, false);
  // What the camera holds now, downloaded or not, decides the stored direction.
  Scrutinize();
  return 1;
}

// Starts from the camera's own image, without asking the user. A failed upload ends it before
// anything is calculated or downloaded.
bool TFormEEPROM::RecalculateAndDownload() {
  if (!UploadFromCamera()) return false;
  ShowTables();
  CalculateAndShow();
  return DownloadToCamera(false, true, false);
}
