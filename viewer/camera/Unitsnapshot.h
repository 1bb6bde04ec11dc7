// TFormSnapshot (global FormSnapshot, "Snapshot Settings"): the still
// capture's own exposure, gain and sensor clock for cameras with a snapshot
// path, derived from the live settings on request, checked against them before
// a capture, and written into the camera library's still-capture record.
#pragma once

#include <QWidget>
#include <string>
#include <string_view>

#include "platform/win/WinTypes.h"
#include "viewer/camera/Camerawindows.h"
#include "viewer/camera/Qvcamrecords.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QSlider;
class QButtonGroup;

// ---- Module state
extern float SnapshotExposureMs;  // 10 ms at start
extern float SnapshotGainValue;   // 1.0 at start
extern bool SnapshotComplianceSuppressed;

// ---- Pure logic (GammaCurve and LabelWithValue: Camerawindows.h)
// The exposure snapped to whole mains half-periods at 50 or 60 Hz (at least
// one, an exact half rounds up); any other frequency leaves it.
float SnapToHalfPeriods(float ms, int lightFrequency);
// Exposure of a track-bar position: max x (p / max)^4 ms.
float SnapshotExposureOfPosition(int position, int maximum);
// The position of an exposure: trunc(max x (e / max)^(1/4)).
int SnapshotPositionOfExposure(double ms, int maximum);

// The " Favor " choices of the derivation.
enum class SnapshotFavor { AsPreview = 0, Quality = 1, Speed = 2 };
struct SnapshotTargets {
  int exposurePosition = 0;
  int gainPosition = 0;
};
// Track-bar positions the derivation aims at from the live gain and exposure,
// the binning factor of the live view and the current snapshot values.
SnapshotTargets SnapshotTargetsFor(SnapshotFavor favor, double liveGain, double liveExposureMs,
                                   unsigned sizeFactor, double snapshotGain,
                                   double snapshotExposureMs, int exposureMaximum);
// The record of a still capture: gains red, blue, green 1, green 2; the live
// frame size times the factor; 2 x exposure + 5000 ms time-out.
QvcamSnapshotSettings SnapshotRecordOf(float exposureMs, float gain, const float colourGains[4],
                                       int imageWidth, int imageHeight, unsigned sizeFactor);

class TFormSnapshot : public QWidget {
 public:
  explicit TFormSnapshot(QWidget* parent = nullptr);

  void FormCreate();
  void LoadSettings();
  void SetGainRange(ULONG property, float min, float max);
  bool FillSnapshotRecord(QvcamSnapshotSettings* out);
  bool CheckCompliance();
  bool CalculateParameters(bool apply);
  bool Capture();
  void SetExposure(float milliseconds);

  void TrackBarExposureChange();
  void TrackBarGainChange();
  void CheckBoxUseSnapShotClick();
  void CheckBoxSaltAndPepperClick();
  void CheckBoxAutoGetParametersClick();
  void BitBtnGetParametersClick();
  void BitBtnCaptureClick();
  void BitBtnBlackFrameCaptureClick();

  QPushButton* BitBtnCapture = nullptr;
  QPushButton* BitBtnGetParameters = nullptr;
  QGroupBox* GroupBoxSnapshotExp = nullptr;
  QSlider* TrackBarExposure = nullptr;
  QGroupBox* GroupBoxSnapshotGain = nullptr;
  QSlider* TrackBarGain = nullptr;
  QCheckBox* CheckBoxAutoGetParameters = nullptr;
  QCheckBox* CheckBoxUseSnapShot = nullptr;
  QCheckBox* CheckBoxSaltAndPepper = nullptr;
  QGroupBox* RadioGroupOptions = nullptr;  // " Favor "
  QButtonGroup* RadioGroupOptionsItems = nullptr;
  QGroupBox* GroupBox1 = nullptr;  // " Dark Frame "
  QPushButton* BitBtnBlackFrameCapture = nullptr;
  QCheckBox* CheckBoxBlackFrameCompSnapshot = nullptr;
  QGroupBox* RadioGroupSnapshotOptions = nullptr;
  QComboBox* ComboBoxClock = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Sets a track bar from the program: its change handler runs once.
  void SetTrackBar(QSlider* bar, int position);
  SnapshotFavor Favor() const;
};

extern TFormSnapshot* FormSnapshot;
