/*
 * Runs the snapshot settings window: sliders become an exposure and a gain, which can be derived
 * from the live preview, checked against it and used for a still capture. The slider handlers keep
 * SnapshotExposureMs and SnapshotGainValue current, and both the derivation and the camera record
 * read these globals, not the widgets. A capture first derives parameters if asked, then checks
 * compliance, switches the sensor clock, grabs the image and puts the clock back. The arithmetic
 * sits in free functions that touch no widget. The main window's handlers at the end show and hide
 * the window and keep its switches in step.
 */
#include "viewer/camera/Unitsnapshot.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"
#include "viewer/camera/Camerasettings.h"
#include "viewer/camera/Unitframecallback.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/still/Unitsuperimage.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"

// Holds the exposure after snapping to the light frequency, so it can differ from what the slider
// position alone would give.
float SnapshotExposureMs = 10.0f;
float SnapshotGainValue = 1.0f;
// Set when the user cancels the compliance message; from then on CheckCompliance passes without
// reading the camera.
bool SnapshotComplianceSuppressed = false;
TFormSnapshot* FormSnapshot = nullptr;

namespace {

// Serves as both the highest slider position and the longest exposure in milliseconds, since the
// position formula maps the maximum to itself.
constexpr int kExposureMaximum = 60000;
constexpr const char* kNotCompliant =
    "Parameters are not compliant with preview settings.\nOn the Snapshot panel, use the arrow "
    "button to calculate compliant parameters.\n\nNote: Autoexposure must be disabled.\n\nClick "
    "Cancel to suppress this message in the future.";

}  // namespace

// ---- Pure logic ----------------------------------------------------------------------------

float SnapToHalfPeriods(float ms, int lightFrequency) {
  // Mains light pulses twice per period, so exposures of whole half periods collect even light.
  // Any other frequency value turns the snapping off.
  if (lightFrequency != 50 && lightFrequency != 60) return ms;
  const double half = 1000.0 / (2.0 * lightFrequency);
  // At least one half period is kept, then the value is rounded to the nearest multiple. At 50 Hz
  // a half period is 10 ms: 3 ms becomes 10, 14 ms becomes 10 and 15 ms becomes 20.
  const double e = std::max(double(ms), half);
  return float(std::trunc((e + half * 0.5) / half) * half);
}

// The exponent has to stay the same as in SnapshotPositionOfExposure, which works in the other
// direction; otherwise derived positions would not give the intended exposures.
float SnapshotExposureOfPosition(int position, int maximum) {
  return GammaCurve(float(position), float(maximum), 0.25f);
}

// The fourth root spreads short exposures over more of the slider: with a maximum of 60000, 60 ms
// lands at 60000 x 0.001^0.25 = 10669 after truncation.
int SnapshotPositionOfExposure(double ms, int maximum) {
  // Written as a negated comparison so that NaN also ends here and yields 0.
  if (!(ms > 0) || maximum <= 0) return 0;
  const double p = double(maximum) * std::pow(ms / double(maximum), 0.25);
  return std::isfinite(p) ? int(std::min(std::trunc(p), 2.0e9)) : 0;
}

// Keeps gain x exposure x size factor squared constant between preview and snapshot. The size
// factor is linear, multiplying both width and height in the record, so its square is the ratio of
// pixel counts. A target that the chosen favour does not derive keeps the initial value from
// SnapshotTargets, and the caller must not use it.
SnapshotTargets SnapshotTargetsFor(SnapshotFavor favor, double liveGain, double liveExposureMs,
                                   unsigned sizeFactor, double snapshotGain,
                                   double snapshotExposureMs, int exposureMaximum) {
  SnapshotTargets t;
  const double f = double(sizeFactor);
  // Gain positions are tenths, so a gain of 1.5 is position 15. The clamp keeps the conversion to
  // int defined for huge values, and a value that is not finite gives 0.
  auto gainPosition = [](double gain) {
    const double p = std::trunc(gain * 10.0);
    return std::isfinite(p) ? int(std::clamp(p, -2.0e9, 2.0e9)) : 0;
  };
  switch (favor) {
    case SnapshotFavor::AsPreview:
      t.gainPosition = gainPosition(liveGain);
      t.exposurePosition = SnapshotPositionOfExposure(liveExposureMs, exposureMaximum);
      break;
    // Live gain 2 at 30 ms with size factor 1 and snapshot gain 1 asks for 60 ms; with size factor
    // 2 it asks for 240 ms.
    case SnapshotFavor::Quality:  // keep the snapshot gain, adapt the exposure
      if (snapshotGain > 0)
        t.exposurePosition = SnapshotPositionOfExposure(
            liveGain * liveExposureMs * f * f / snapshotGain, exposureMaximum);
      break;
    // Live gain 2 at 30 ms with size factor 1 and a snapshot exposure of 20 ms asks for gain 3,
    // which is position 30.
    case SnapshotFavor::Speed:  // keep the snapshot exposure, adapt the gain
      if (snapshotExposureMs > 0)
        t.gainPosition = gainPosition(liveGain * liveExposureMs * f * f / snapshotExposureMs);
      break;
  }
  return t;
}

// colourGains must arrive in the order red, blue, green 1, green 2, as FillSnapshotRecord reads
// them.
QvcamSnapshotSettings SnapshotRecordOf(float exposureMs, float gain, const float colourGains[4],
                                       int imageWidth, int imageHeight, unsigned sizeFactor) {
  QvcamSnapshotSettings r;
  r.exposure = exposureMs;
  r.gain = gain;
  r.gainRed = colourGains[0];
  r.gainBlue = colourGains[1];
  r.gainGreen1 = colourGains[2];
  r.gainGreen2 = colourGains[3];
  r.control0 = 0;
  r.control1 = 0.0f;
  r.control2 = 0;
  // The wait grows with the exposure and has a fixed reserve: an exposure of 100 gives 5200.
  r.timeout = 2 * exposureMs + 5000;
  r.format.xOffset = 0;
  r.format.yOffset = 0;
  // A negative size is raised to 0 first, because the conversion to an unsigned type would turn it
  // into a huge one.
  r.format.width = ULONG(std::max(imageWidth, 0)) * sizeFactor;
  r.format.height = ULONG(std::max(imageHeight, 0)) * sizeFactor;
  r.format.pixelFormat = 0;
  r.format.subSampleX = 1;
  r.format.flagsX = 0;
  r.format.subSampleY = 1;
  r.format.flagsY = 0;
  for (ULONG& w : r.reserved) w = 0;
  return r;
}

// ---- Window --------------------------------------------------------------------------------

TFormSnapshot::TFormSnapshot(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("FormSnapshot");
  setWindowTitle("Snapshot Settings");
  auto* layout = new QVBoxLayout(this);

  auto* buttons = new QHBoxLayout;
  BitBtnCapture = new QPushButton("Capture", this);
  BitBtnCapture->setObjectName("BitBtnCapture");
  BitBtnCapture->setToolTip("Capture still image using Shapshot Settings");
  BitBtnGetParameters = new QPushButton(style()->standardIcon(QStyle::SP_ArrowDown), "", this);
  BitBtnGetParameters->setObjectName("BitBtnGetParameters");
  BitBtnGetParameters->setToolTip("Calculate Exposure and Gain");
  buttons->addWidget(BitBtnCapture);
  buttons->addWidget(BitBtnGetParameters);
  layout->addLayout(buttons);

  // Builds one titled slider. The title is more than decoration: the change handlers pass the
  // current title to LabelWithValue to form the new one. Positions start at 1, so the slider
  // cannot select an exposure of zero.
  auto trackGroup = [&](QGroupBox*& box, QSlider*& bar, const char* boxName, const char* caption,
                        const char* barName, int maximum) {
    box = new QGroupBox(caption, this);
    box->setObjectName(boxName);
    auto* inner = new QVBoxLayout(box);
    bar = new QSlider(Qt::Horizontal, box);
    bar->setObjectName(barName);
    bar->setRange(1, maximum);
    bar->setValue(1);
    inner->addWidget(bar);
    layout->addWidget(box);
  };
  trackGroup(GroupBoxSnapshotExp, TrackBarExposure, "GroupBoxSnapshotExp",
             " Snapshot  Exposure : ", "TrackBarExposure", kExposureMaximum);
  // This upper limit holds only until SetGainRange supplies the camera's own range.
  trackGroup(GroupBoxSnapshotGain, TrackBarGain, "GroupBoxSnapshotGain",
             " Snapshot Gain : ", "TrackBarGain", 10000);

  CheckBoxAutoGetParameters = new QCheckBox("Auto Get", this);
  CheckBoxAutoGetParameters->setObjectName("CheckBoxAutoGetParameters");
  CheckBoxUseSnapShot = new QCheckBox("Use Snapshot", this);
  CheckBoxUseSnapShot->setObjectName("CheckBoxUseSnapShot");
  CheckBoxUseSnapShot->setChecked(true);
  CheckBoxSaltAndPepper = new QCheckBox("Autofix Hotspots", this);
  CheckBoxSaltAndPepper->setObjectName("CheckBoxSaltAndPepper");
  for (QCheckBox* box : {CheckBoxAutoGetParameters, CheckBoxUseSnapShot, CheckBoxSaltAndPepper})
    layout->addWidget(box);

  RadioGroupOptions = new QGroupBox(" Favor ", this);
  RadioGroupOptions->setObjectName("RadioGroupOptions");
  RadioGroupOptionsItems = new QButtonGroup(this);
  auto* favor = new QVBoxLayout(RadioGroupOptions);
  const char* const choices[] = {"As preview", "Qulality", "Speed"};
  for (int i = 0; i < 3; ++i) {
    auto* choice = new QRadioButton(choices[i], RadioGroupOptions);
    // The button ids are what Favor() decodes, so reordering the choices means changing it as
    // well.
    RadioGroupOptionsItems->addButton(choice, i);
    favor->addWidget(choice);
  }
  RadioGroupOptionsItems->button(1)->setChecked(true);
  layout->addWidget(RadioGroupOptions);

  GroupBox1 = new QGroupBox(" Dark Frame ", this);
  GroupBox1->setObjectName("GroupBox1");
  auto* dark = new QHBoxLayout(GroupBox1);
  BitBtnBlackFrameCapture = new QPushButton("Capture", GroupBox1);
  BitBtnBlackFrameCapture->setObjectName("BitBtnBlackFrameCapture");
  BitBtnBlackFrameCapture->setToolTip("Shield camera - then capture...");
  CheckBoxBlackFrameCompSnapshot = new QCheckBox("Compensation", GroupBox1);
  CheckBoxBlackFrameCompSnapshot->setObjectName("CheckBoxBlackFrameCompSnapshot");
  // Stays locked until the dark frame button has been used.
  CheckBoxBlackFrameCompSnapshot->setEnabled(false);
  dark->addWidget(BitBtnBlackFrameCapture);
  dark->addWidget(CheckBoxBlackFrameCompSnapshot);
  layout->addWidget(GroupBox1);

  RadioGroupSnapshotOptions = new QGroupBox(" Options ", this);
  RadioGroupSnapshotOptions->setObjectName("RadioGroupSnapshotOptions");
  auto* options = new QVBoxLayout(RadioGroupSnapshotOptions);
  for (const char* o : {"2x2 Bin", "4x4 Bin", "8x8 Bin"})
    options->addWidget(new QRadioButton(o, RadioGroupSnapshotOptions));
  RadioGroupSnapshotOptions->setEnabled(false);
  layout->addWidget(RadioGroupSnapshotOptions);

  ComboBoxClock = new QComboBox(this);
  ComboBoxClock->setObjectName("ComboBoxClock");
  ComboBoxClock->addItems({"Fastest Sensor Clock", "Normal Sensor Clock",
                           "Slower Sensor Clock - Less Noise",
                           "Slowest Sensor Clock - Min. Noise"});
  layout->addWidget(ComboBoxClock);

  // Connected only after the controls have their starting values, so building the window does not
  // overwrite the stored settings.
  QObject::connect(TrackBarExposure, &QSlider::valueChanged, [this] { TrackBarExposureChange(); });
  QObject::connect(TrackBarGain, &QSlider::valueChanged, [this] { TrackBarGainChange(); });
  // The check boxes act on every change of their state, also one made by the program.
  QObject::connect(CheckBoxUseSnapShot, &QCheckBox::toggled,
                   [this] { CheckBoxUseSnapShotClick(); });
  QObject::connect(CheckBoxSaltAndPepper, &QCheckBox::toggled,
                   [this] { CheckBoxSaltAndPepperClick(); });
  QObject::connect(CheckBoxAutoGetParameters, &QCheckBox::toggled,
                   [this] { CheckBoxAutoGetParametersClick(); });
  QObject::connect(CheckBoxBlackFrameCompSnapshot, &QCheckBox::toggled,
                   [](bool on) { LiveFrame.BlackFrameCompSnapshot.store(on); });
  QObject::connect(BitBtnGetParameters, &QPushButton::clicked,
                   [this] { BitBtnGetParametersClick(); });
  QObject::connect(BitBtnCapture, &QPushButton::clicked, [this] { BitBtnCaptureClick(); });
  QObject::connect(BitBtnBlackFrameCapture, &QPushButton::clicked,
                   [this] { BitBtnBlackFrameCaptureClick(); });

  // Needs all controls and connections in place, since loading the settings runs the slider
  // handlers, which rewrite the group titles.
  FormCreate();
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  if (FormMain) {
    // The size must be settled before centring, because the move uses the centre of this window's
    // own rectangle.
    adjustSize();
    move(FormMain->frameGeometry().center() - rect().center());
    vcl::KeepOnScreen(this);
  }
}

void TFormSnapshot::FormCreate() {
  LoadSettings();
  // The list index is itself the value Capture sends as the sensor clock, so the order of the
  // entries matters.
  ComboBoxClock->setCurrentIndex(1);
  CheckBoxSaltAndPepper->hide();
  if (TFormLockApp::GetAccessLevel() == EngineeringCode) ComboBoxClock->setEnabled(true);
}

void TFormSnapshot::CheckBoxSaltAndPepperClick() {
  TFormRegistry::WriteInteger("SnapshotFixHotspot", CheckBoxSaltAndPepper->isChecked() ? 1 : 0);
}

void TFormSnapshot::CheckBoxAutoGetParametersClick() {
  TFormRegistry::WriteInteger("SnapshotAutoGetParams",
                              CheckBoxAutoGetParameters->isChecked() ? 1 : 0);
}

void TFormSnapshot::BitBtnGetParametersClick() {
  CalculateParameters(true);
}

void TFormSnapshot::BitBtnCaptureClick() {
  Capture();
}

// Goes through SetTrackBar so that the exposure and gain globals and both titles are set even when
// a stored position equals the slider's present one.
void TFormSnapshot::LoadSettings() {
  SetTrackBar(TrackBarExposure, TFormRegistry::ReadIntegerDef("SnapshotExposure", 10));
  SetTrackBar(TrackBarGain, TFormRegistry::ReadIntegerDef("SnapshotGain", 10));
  CheckBoxSaltAndPepper->setChecked(TFormRegistry::ReadIntegerDef("SnapshotFixHotspot", 0) != 0);
  CheckBoxSaltAndPepper->setEnabled(CheckBoxUseSnapShot->isChecked());
  CheckBoxAutoGetParameters->setChecked(TFormRegistry::ReadIntegerDef("SnapshotAutoGetParams", 1) !=
                                        0);
}

// QSlider signals only a real change, so the signal is blocked and the handler called directly: it
// runs exactly once, whether or not the position moved. The slider clamps positions outside its
// range, and the handler reads back the clamped one.
void TFormSnapshot::SetTrackBar(QSlider* bar, int position) {
  {
    const QSignalBlocker quiet(bar);
    bar->setValue(position);
  }
  if (bar == TrackBarExposure)
    TrackBarExposureChange();
  else
    TrackBarGainChange();
}

// Any id other than 0 or 2, including -1 for no choice, counts as Quality.
SnapshotFavor TFormSnapshot::Favor() const {
  const int id = RadioGroupOptionsItems->checkedId();
  return id == 0   ? SnapshotFavor::AsPreview
         : id == 2 ? SnapshotFavor::Speed
                   : SnapshotFavor::Quality;
}

// Takes the range in gain units and stores tenths: 1.0 to 15.5 becomes 10 to 155. If the present
// position falls outside the new range, the slider moves it and TrackBarGainChange then updates
// the gain and its stored value.
void TFormSnapshot::SetGainRange(ULONG property, float min, float max) {
  if (property != camprop::Gain) return;
  TrackBarGain->setRange(int(std::trunc(min * 10)), int(std::trunc(max * 10)));
}

void TFormSnapshot::TrackBarExposureChange() {
  const int p = TrackBarExposure->value();
  // The registry keeps the slider position, not milliseconds, so stored values depend on the
  // slider's maximum and curve.
  TFormRegistry::WriteInteger("SnapshotExposure", p);
  SnapshotExposureMs = SnapshotExposureOfPosition(p, TrackBarExposure->maximum());
  SetExposure(SnapshotExposureMs);
}

// Snaps the value and shows it, but leaves the slider where it is.
void TFormSnapshot::SetExposure(float milliseconds) {
  SnapshotExposureMs = SnapToHalfPeriods(milliseconds, LightFrequency);
  // Tested after snapping: at 50 Hz, 996 ms becomes 1000 and is therefore shown in seconds.
  const bool seconds = SnapshotExposureMs >= 1000;
  const std::string caption = GroupBoxSnapshotExp->title().toStdString();
  GroupBoxSnapshotExp->setTitle(QString::fromStdString(
      LabelWithValue(caption, seconds ? SnapshotExposureMs / 1000 : SnapshotExposureMs) +
      (seconds ? "s" : "ms")));
}

void TFormSnapshot::TrackBarGainChange() {
  const int p = TrackBarGain->value();
  TFormRegistry::WriteInteger("SnapshotGain", p);
  SnapshotGainValue = float(p) * 0.1f;
  GroupBoxSnapshotGain->setTitle(QString::fromStdString(
      LabelWithValue(GroupBoxSnapshotGain->title().toStdString(), SnapshotGainValue)));
}

// Disabling the clock list has a further effect: Capture then leaves the sensor clock alone.
void TFormSnapshot::CheckBoxUseSnapShotClick() {
  const bool on = CheckBoxUseSnapShot->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{TrackBarExposure, TrackBarGain, ComboBoxClock,
                                                    CheckBoxSaltAndPepper})
    w->setEnabled(on);
}

// ---- Derivation, compliance, record --------------------------------------------------------

bool TFormSnapshot::CalculateParameters(bool apply) {
  // With apply false this only compares slider positions with the targets and changes nothing;
  // with apply true it moves the sliders. A target outside a slider's range is clamped when
  // applied, so a later comparison still reports a mismatch. Failure to read the live gain or
  // exposure returns false, which CheckCompliance treats like a mismatch.
  float gain = 0;
  float exposure = 0;
  LONG flags = 0;
  if (!WrapBrcam || !WrapBrcam->GetProperty(0, camprop::Gain, &gain, &flags) ||
      !WrapBrcam->GetProperty(0, camprop::Exposure, &exposure, &flags))
    return false;
  const SnapshotFavor favor = Favor();
  const SnapshotTargets t =
      SnapshotTargetsFor(favor, gain, exposure, SnapshotSizeFactor, SnapshotGainValue,
                         SnapshotExposureMs, TrackBarExposure->maximum());
  switch (favor) {
    case SnapshotFavor::AsPreview:
      if (!apply)
        return TrackBarGain->value() == t.gainPosition &&
               TrackBarExposure->value() == t.exposurePosition;
      SetTrackBar(TrackBarGain, t.gainPosition);
      SetTrackBar(TrackBarExposure, t.exposurePosition);
      // Taking the preview's values locks the snapshot controls through the check box's handler;
      // the other two favours unlock them again below.
      CheckBoxUseSnapShot->setChecked(false);
      return true;
    case SnapshotFavor::Quality:
      if (!apply) return TrackBarExposure->value() == t.exposurePosition;
      SetTrackBar(TrackBarExposure, t.exposurePosition);
      break;
    case SnapshotFavor::Speed:
      if (!apply) return TrackBarGain->value() == t.gainPosition;
      SetTrackBar(TrackBarGain, t.gainPosition);
      break;
  }
  CheckBoxUseSnapShot->setChecked(true);
  CheckBoxSaltAndPepper->setEnabled(true);
  return true;
}

bool TFormSnapshot::CheckCompliance() {
  // The suppression flag is tested first, so no camera read happens once the message has been
  // switched off.
  if (SnapshotComplianceSuppressed || CalculateParameters(false)) return true;
  const int answer = vcl::MessageBox(kNotCompliant, vcl::kViewerCaption,
                                     vcl::MB_OKCANCEL | vcl::MB_ICONINFORMATION | vcl::MB_TOPMOST);
  // Cancel accepts the present parameters for this capture and later ones, while OK stops the
  // capture so that they can be adjusted.
  if (answer == vcl::IDCANCEL) {
    SnapshotComplianceSuppressed = true;
    return true;
  }
  return false;
}

bool TFormSnapshot::FillSnapshotRecord(QvcamSnapshotSettings* out) {
  if (!out) return false;
  const ULONG ids[4] = {camprop::RedGain, camprop::BlueGain, camprop::Green1Gain,
                        camprop::Green2Gain};
  // A gain the camera does not report stays 0 in the record; the call still succeeds.
  float gains[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    float value = 0;
    LONG flags = 0;
    if (WrapBrcam && WrapBrcam->GetProperty(0, ids[i], &value, &flags)) gains[i] = value;
  }
  *out = SnapshotRecordOf(SnapshotExposureMs, SnapshotGainValue, gains, ImageWidth, ImageHeight,
                          SnapshotSizeFactor);
  // The snapshot's frames are processed with their own size.
  LiveFrame.SetSnapshotFrameSize(int(out->format.width), int(out->format.height));
  return true;
}

// ---- Capture -------------------------------------------------------------------------------

bool TFormSnapshot::Capture() {
  // The clock chosen, and the parameters worked out when asked for.
  const int clock = ComboBoxClock->currentIndex();
  // Must come before the compliance check, which would otherwise judge the old slider positions.
  if (CheckBoxAutoGetParameters->isChecked()) CalculateParameters(true);
  // Settings the camera cannot take stop here.
  if (!CheckCompliance()) return false;
  // The sensor clock for the capture.
  bool clockChanged = false;
  float oldClock = 0;
  LONG oldFlags = 0;
  // The old value and flags are read first, since without them the clock could not be put back; if
  // that read fails, the clock is not touched.
  if (ComboBoxClock->isEnabled() && WrapBrcam &&
      WrapBrcam->GetProperty(0, camprop::SensorClock, &oldClock, &oldFlags)) {
    WrapBrcam->SetProperty(0, camprop::SensorClock, float(clock), oldFlags);
    float readBack = 0;
    LONG readFlags = 0;
    WrapBrcam->GetProperty(0, camprop::SensorClock, &readBack, &readFlags);
    // Set whatever the outcome of the write, so the old clock is written back even if the switch
    // failed.
    clockChanged = true;
  }
  // Without the still-image window nothing is captured.
  const bool captured = FormSuperImage && FormSuperImage->GrabStillImage(false);
  // The previous sensor clock comes back.
  bool restored = true;
  // Runs also after a failed grab. A failed restore makes the whole capture return false, even
  // when an image was taken.
  if (clockChanged) restored = WrapBrcam->SetProperty(0, camprop::SensorClock, oldClock, oldFlags);
  return captured && restored;
}

void TFormSnapshot::BitBtnBlackFrameCaptureClick() {
  // The request has to be placed before the capture that is meant to serve as the dark frame.
  RequestSnapshotBlackFrame();
  Capture();
  CheckBoxBlackFrameCompSnapshot->setEnabled(true);
}

void TFormSnapshot::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // At program exit the toggle is skipped, so the stored visibility is not changed to hidden
  // merely because the windows close.
  if (ApplicationClosing) return;
  // Closing the window by its frame takes the same path as the menu, so the ticks and the stored
  // state follow.
  if (FormMain && FormMain->SnapshotSettings1)
    FormMain->ShowSnapshotToolbar(!FormMain->SnapshotSettings1->isChecked());
}

// ---- The main window's switch of the window ------------------------------------------------

void TFormMain::SnapshotSettings1Click() {
  ShowSnapshotToolbar(!SnapshotSettings1->isChecked());
}

// Reads the tick of SnapshotSettings1 rather than its own, so every switch toggles from one shared
// state.
void TFormMain::SnapshotSettingsPopUp2Click() {
  ShowSnapshotToolbar(!SnapshotSettings1->isChecked());
}

void TFormMain::ToolButtonSnapshotSettingsClick() {
  ShowSnapshotToolbar(!SnapshotSettings1->isChecked());
}

// Sets the three ticks, the stored flag and the window together; changing one of them elsewhere
// would make the next click toggle from a wrong state.
void TFormMain::ShowSnapshotToolbar(bool show) {
  SnapshotSettings1->setChecked(show);
  SnapshotSettingsPopUp2->setChecked(show);
  ToolButtonSnapshotSettings->setChecked(show);
  TFormRegistry::WriteInteger("ToolbarSnapshotVisible", show ? 1 : 0);
  ShowToolWindow(FormSnapshot, show);
}
